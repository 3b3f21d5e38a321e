// Two processes on one table: one holds a record lock, the append lock or the table open, and
// the other is refused the record, the append or the structure update; killed, the holder
// leaves nothing locked. The holder is this program's own worker (started with
// --process-worker=NAME ROOT where the system cannot copy a process), so that the same cases
// run wherever the table engine runs, under Wine as two Windows processes of one server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/env/env.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;
using host::Env;
using host::Handle;

constexpr std::string_view kWorkerOption = "--process-worker=";

// A dBase III table of warehouses, byte by byte: MAGAZYN C(10), and OPIS C(12), narrower than
// the application defines it (a structure update widens it and adds TYP).
std::string OldWarehouses(int records) {
  const std::vector<std::pair<std::string, int>> columns = {{"MAGAZYN", 10}, {"OPIS", 12}};
  const int record_length = 1 + 10 + 12;
  const int header_length = 32 + 32 * int(columns.size()) + 1;
  std::string out(32, '\0');
  out[0] = 0x03;
  out[1] = char(124);  // 2024-01-01
  out[2] = 1;
  out[3] = 1;
  for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = char((records >> (8 * i)) & 0xFF);
  out[8] = char(header_length & 0xFF);
  out[9] = char(header_length >> 8);
  out[10] = char(record_length);
  out[29] = 0x64;  // code page 852
  for (const auto& [name, width] : columns) {
    std::string d(32, '\0');
    std::memcpy(d.data(), name.data(), name.size());
    d[11] = 'C';
    d[16] = char(width);
    out += d;
  }
  out += '\x0D';
  for (int r = 0; r < records; ++r) {
    std::string code = "M" + std::to_string(r);
    out += ' ' + code + std::string(size_t(10) - code.size(), ' ') + "Opis" + std::string(8, ' ');
  }
  out += '\x1A';
  return out;
}

std::string Year(const std::string& root) { return root + "/2024"; }

std::unique_ptr<host::Backend> Store(const std::string& root) {
  host::dbf::DbfOptions options;
  options.root = root;
  options.data_dir = Year(root);
  // A lock another process holds for good is waited for this long only.
  options.lock_wait = std::chrono::milliseconds(200);
  return host::dbf::NewDbfBackend(options);
}

std::unique_ptr<host::Cursor> OpenOk(host::Backend& b) {
  host::Opened opened = b.Open("MAGAZYN");
  EXPECT_NE(opened.cursor, nullptr) << opened.absent.Message();
  return std::move(opened.cursor);
}

// ---- the holder's side ----

// Tells the other process it holds what it was asked to, and waits to be killed.
[[noreturn]] void HoldUntilKilled(Handle output) {
  (void)host::WriteAll(Env::Default(), output, "H");
  while (true) Env::Default().Sleep(std::chrono::seconds(1));
}

int RunWorker(std::string_view name, const std::string& root, Handle output) {
  auto store = Store(root);
  auto c = OpenOk(*store);
  if (c == nullptr) return 2;
  if (name == "record") {
    if (!c->Lock()) return 3;
    HoldUntilKilled(output);
  }
  if (name == "append") {
    c->SerializeAppends(std::chrono::seconds(10), [&] { HoldUntilKilled(output); });
  }
  if (name == "open") HoldUntilKilled(output);
  return 4;
}

// ---- the other side ----

// Starts the holder and waits until it holds; its id.
int64_t StartHolder(const std::string& name, const std::string& root) {
  Env& env = Env::Default();
  host::WorkerProcess w;
  const host::WorkerStart start{.run = [=](Handle output) { return RunWorker(name, root, output); },
                                .arguments = {std::string(kWorkerOption) + name, root}};
  EXPECT_EQ(env.StartWorker(start, &w), 0);
  host::OwnedHandle pipe(env, w.output);
  std::string said;
  for (int i = 0; i < 600 && said.empty(); ++i) {
    (void)env.WaitForOutput({pipe.get()}, std::chrono::milliseconds(100));
    char byte = 0;
    size_t n = 0;
    int err = env.Read(pipe.get(), &byte, 1, &n);
    if (err == 0 && n == 0) break;  // ended without holding
    if (err == 0) said += byte;
  }
  EXPECT_EQ(said, "H") << "the holder of " << name << " never said it holds";
  return w.id;
}

void Kill(int64_t id) {
  Env& env = Env::Default();
  ASSERT_EQ(env.Kill(id), 0);
  std::optional<host::ProcessEnd> end;
  ASSERT_EQ(env.WaitProcess(id, std::chrono::milliseconds::max(), &end), 0);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->signalled);
}

TEST(TwoProcesses, ExcludeEachOtherAndAKilledOneLeavesNothingLocked) {
  struct Case {
    const char* holds;
    std::function<void(host::Backend&, const std::string& root)> refused;
    std::function<void(host::Backend&, const std::string& root)> granted;
  };
  const Case cases[] = {
      {"record",
       [](host::Backend& b, const std::string&) {
         auto c = OpenOk(b);
         EXPECT_TRUE(c->HeldByOther());
         EXPECT_FALSE(c->Lock());
       },
       [](host::Backend& b, const std::string&) {
         auto c = OpenOk(b);
         EXPECT_FALSE(c->HeldByOther());
         EXPECT_TRUE(c->Lock());
         c->Unlock();
       }},
      {"append",
       [](host::Backend& b, const std::string&) {
         auto c = OpenOk(b);
         ExpectRaises(ErrorKind::kLocked,
                      "RECAPPEND MAGAZYN: table MAGAZYN is being appended to by another user",
                      [&] { c->Append(); });
       },
       [](host::Backend& b, const std::string&) {
         auto c = OpenOk(b);
         c->Append();
         c->Put(0, Str("NOWY"));
         c->Unlock();
         c = OpenOk(b);
         int records = 0;
         for (; !c->Eof(); c->Skip()) ++records;
         EXPECT_EQ(records, 4);
       }},
      {"open",
       [](host::Backend& b, const std::string& root) {
         ExpectRaises(ErrorKind::kLocked,
                      "XDLSTRUCTUREUPDATE MAGAZYN: table MAGAZYN is open in another work area or "
                      "by another user; its structure is not updated",
                      [&] { b.UpdateStructure(Year(root) + "\\MAGAZYN"); });
       },
       [](host::Backend& b, const std::string& root) {
         host::StructureChange change = b.UpdateStructure(Year(root) + "\\MAGAZYN");
         EXPECT_FALSE(change.added.empty());
         auto c = OpenOk(b);
         EXPECT_GT(c->columns().size(), 2u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holds);
    TempDir root;
    fs::create_directories(fs::u8path(Year(root.path())));
    std::ofstream(fs::u8path(Year(root.path()) + "/magazyn.dbf"), std::ios::binary)
        << OldWarehouses(3);
    int64_t holder = StartHolder(c.holds, root.path());
    {
      auto store = Store(root.path());
      c.refused(*store, root.path());
    }
    Kill(holder);
    auto store = Store(root.path());
    c.granted(*store, root.path());
  }
}

}  // namespace
}  // namespace fl::testing

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]).rfind(fl::testing::kWorkerOption, 0) == 0) {
    return fl::testing::RunWorker(
        std::string_view(argv[1]).substr(fl::testing::kWorkerOption.size()), argv[2],
        fl::host::Env::Default().Standard(fl::host::StandardStream::kOutput));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
