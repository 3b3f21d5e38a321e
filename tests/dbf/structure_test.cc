// Structure updates: created, extended, widened, untouched when current, refused while open,
// and safe against failing OS calls and a kill in the middle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "host/definitions.h"
#include "tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

std::vector<std::string> Names(host::Cursor& c) {
  std::vector<std::string> out;
  for (const host::ColumnDef& d : c.columns()) out.push_back(d.name);
  return out;
}

std::unique_ptr<host::Cursor> OpenOk(host::Backend& b, std::string_view name) {
  Error why;
  auto c = b.Open(name, &why);
  EXPECT_NE(c, nullptr) << why.Message();
  return c;
}

// An old MAGAZYN: OPIS narrower than defined, TYP missing, a column the definition does not
// know, and a deleted record.
std::string OldWarehouses() {
  return RawTable({{"MAGAZYN", 'C', 10}, {"OPIS", 'C', 12}, {"STARE", 'N', 3, 1}},
                  {{"GL", "Glowny", "1.5"}, {"*", "DEL", "Usuniety", "2.0"}, {"HURT", "Hurt", ""}});
}

TEST(DbfStructure, MissingTablesAreCreatedFromTheirDefinitions) {
  DataSetDir dir;
  auto b = host::dbf::NewDbfBackend(dir.Options());
  for (const char* path : {"\\Tabele\\Ustaw", "\\FIRMA"}) {
    host::StructureChange made = b->UpdateStructure(dir.year() + path);
    EXPECT_TRUE(made.created) << path;
    EXPECT_TRUE(made.added.empty() && made.widened.empty()) << path;
  }
  EXPECT_THAT(ListDirectory(dir.year()), ::testing::ElementsAre("FIRMA.dbf", "Tabele"));
  EXPECT_THAT(ListDirectory(dir.year() + "/Tabele"), ::testing::ElementsAre("Ustaw.dbf"));
  for (const char* table : {"USTAW", "FIRMA"}) {
    SCOPED_TRACE(table);
    auto c = OpenOk(*b, table);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->columns(), host::FindDefinition(table)->columns);
    EXPECT_TRUE(c->Eof());
  }
  std::string file = ReadFile(dir.year() + "/Tabele/Ustaw.dbf");
  EXPECT_EQ(uint8_t(file[0]), 0x03);
  EXPECT_EQ(uint8_t(file[29]), 0x64);  // code page 852
  EXPECT_EQ(file.back(), '\x1A');
  auto undefined = Raised([&] { b->UpdateStructure(dir.year() + "\\NIEZNANA"); });
  ASSERT_TRUE(undefined);
  EXPECT_EQ(undefined->kind, ErrorKind::kNotFound);
  EXPECT_EQ(undefined->Message(),
            "XDLSTRUCTUREUPDATE NIEZNANA: the application defines no table NIEZNANA");
  auto no_year = Raised([&] { b->UpdateStructure(dir.root() + "\\2031\\Tabele\\Ustaw"); });
  ASSERT_TRUE(no_year);
  EXPECT_EQ(no_year->kind, ErrorKind::kNotFound);
}

TEST(DbfStructure, ColumnsAreAddedAndWidenedAndEveryRecordIsKept) {
  DataSetDir dir;
  std::string path = dir.Put("2024/Magazyn.DBF", OldWarehouses());
  auto b = host::dbf::NewDbfBackend(dir.Options());
  host::StructureChange made = b->UpdateStructure(dir.year() + "\\MAGAZYN");
  EXPECT_EQ(made.table, "MAGAZYN");
  EXPECT_FALSE(made.created);
  EXPECT_THAT(made.added, ::testing::ElementsAre("TYP"));
  EXPECT_THAT(made.widened, ::testing::ElementsAre("OPIS"));
  EXPECT_THAT(ListDirectory(dir.year()), ::testing::ElementsAre("Magazyn.DBF"));
  auto c = OpenOk(*b, "MAGAZYN");
  EXPECT_THAT(Names(*c), ::testing::ElementsAre("MAGAZYN", "OPIS", "STARE", "TYP"));
  EXPECT_EQ(c->columns()[1].width, 40);
  EXPECT_EQ(c->columns()[2], (host::ColumnDef{"STARE", 'N', 3, 1}));
  EXPECT_THAT(Dump(*c),
              ::testing::ElementsAre(
                  ::testing::ElementsAre("\"GL        \"", "\"Glowny" + std::string(34, ' ') + "\"",
                                         "1.5", "0"),
                  ::testing::ElementsAre("\"HURT      \"", "\"Hurt" + std::string(36, ' ') + "\"",
                                         "0.0", "0")));
  // The deleted record is still there, still deleted.
  std::string file = ReadFile(path);
  uint32_t count = 0;
  std::memcpy(&count, file.data() + 4, 4);
  EXPECT_EQ(count, 3u);
  size_t header = 32 + 4 * 32 + 1;
  size_t record = 1 + 10 + 40 + 3 + 1;
  EXPECT_EQ(file[header + record], '*');
  EXPECT_EQ(file.substr(header + record + 1, 10), "DEL       ");
  EXPECT_EQ(file.size(), header + 3 * record + 1);
}

TEST(DbfStructure, CurrentTableIsNotTouched) {
  DataSetDir dir;
  auto b = host::dbf::NewDbfBackend(dir.Options());
  b->UpdateStructure(dir.year() + "\\MAGAZYN");
  std::string path = dir.year() + "/MAGAZYN.dbf";
  {
    auto c = OpenOk(*b, "MAGAZYN");
    c->Append();
    c->Put(0, Str("GL"));
  }
  std::string before = ReadFile(path);
  int64_t mtime = ModifiedNs(path);
  ::usleep(20000);  // so that a rewrite would show in the modification time
  EXPECT_TRUE(b->UpdateStructure(dir.year() + "\\magazyn").Empty());
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(ModifiedNs(path), mtime);
  // A current table is not refused even while it is open.
  auto open = OpenOk(*b, "MAGAZYN");
  b->UpdateStructure(dir.year() + "\\MAGAZYN");
}

TEST(DbfStructure, RefusedWhileTheTableIsOpenAnywhere) {
  DataSetDir dir;
  std::string path = dir.Put("2024/magazyn.dbf", OldWarehouses());
  auto b = host::dbf::NewDbfBackend(dir.Options());
  const std::string message =
      "XDLSTRUCTUREUPDATE MAGAZYN: table MAGAZYN is open in another work area or by another "
      "user; its structure is not updated";
  {
    auto open = OpenOk(*b, "MAGAZYN");
    auto err = Raised([&] { b->UpdateStructure(dir.year() + "\\MAGAZYN"); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, ErrorKind::kLocked);
    EXPECT_EQ(err->Message(), message);
  }
  // Another process holds it open.
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto cb = host::dbf::NewDbfBackend(dir.Options());
    Error why;
    auto c = cb->Open("MAGAZYN", &why);
    char go = c ? 'o' : 'x';
    (void)!::write(to_parent[1], &go, 1);
    (void)!::read(to_child[0], &go, 1);
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(to_parent[0], &got, 1), 1);
  ASSERT_EQ(got, 'o');
  auto err = Raised([&] { b->UpdateStructure(dir.year() + "\\MAGAZYN"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), message);
  EXPECT_EQ(ReadFile(path), OldWarehouses());
  ASSERT_EQ(::write(to_child[1], "q", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  b->UpdateStructure(dir.year() + "\\MAGAZYN");  // now nobody has it open
  EXPECT_EQ(OpenOk(*b, "MAGAZYN")->columns().size(), 4u);
}

// Whatever OS call fails, the table holds all its data in the old or the new structure and
// nothing is left beside it.
TEST(DbfStructure, EveryFailingCallLeavesTheDataWhole) {
  const OsCall calls[] = {OsCall::kOpen,   OsCall::kPread, OsCall::kPwrite, OsCall::kFsync,
                          OsCall::kRename, OsCall::kFcntl, OsCall::kFstat,  OsCall::kClose};
  int failures = 0;
  for (OsCall call : calls) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("call " + std::to_string(int(call)) + " #" + std::to_string(nth));
      DataSetDir dir;
      std::string path = dir.Put("2024/magazyn.dbf", OldWarehouses());
      auto b = host::dbf::NewDbfBackend(dir.Options(&FaultyCalls()));
      ArmFault({call, nth, false});
      auto err = Raised([&] { b->UpdateStructure(dir.year() + "\\MAGAZYN"); });
      bool fired = FaultFired();
      ArmFault({});
      if (err) {
        ++failures;
        EXPECT_TRUE(fired) << err->Message();
        EXPECT_TRUE(err->kind == ErrorKind::kIo || err->kind == ErrorKind::kLocked)
            << err->Message();
      }
      EXPECT_THAT(ListDirectory(dir.year()), ::testing::ElementsAre("magazyn.dbf"));
      auto check = host::dbf::NewDbfBackend(dir.Options());
      auto c = OpenOk(*check, "MAGAZYN");
      ASSERT_NE(c, nullptr);
      auto rows = Dump(*c);
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0][0], "\"GL        \"");
      EXPECT_EQ(rows[0][2], "1.5");
      EXPECT_EQ(rows[1][0], "\"HURT      \"");
      if (!fired) break;  // every call of this kind was failed once
    }
  }
  EXPECT_GT(failures, 8);
}

// A kill between writing the new file and renaming it leaves the old table whole.
TEST(DbfStructure, KillBeforeTheRenameLeavesTheOldTable) {
  DataSetDir dir;
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 5000; ++i) records.push_back({"M" + std::to_string(i), "Opis", "1.0"});
  std::string old =
      RawTable({{"MAGAZYN", 'C', 10}, {"OPIS", 'C', 12}, {"STARE", 'N', 3, 1}}, records);
  std::string path = dir.Put("2024/magazyn.dbf", old);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static int signal_fd;
    signal_fd = ready[1];
    static host::dbf::OsCalls calls = host::dbf::SystemCalls();
    calls.rename = [](const char*, const char*) -> int {
      (void)!::write(signal_fd, "r", 1);
      while (true) ::pause();
    };
    auto b = host::dbf::NewDbfBackend(dir.Options(&calls));
    b->UpdateStructure(dir.year() + "\\MAGAZYN");
    ::_exit(3);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(path), old);
  auto b = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*b, "MAGAZYN");
  EXPECT_EQ(Dump(*c).size(), 5000u);
  c.reset();
  // The next update completes the work.
  b->UpdateStructure(dir.year() + "\\MAGAZYN");
  c = OpenOk(*b, "MAGAZYN");
  EXPECT_EQ(Names(*c).back(), "TYP");
  auto rows = Dump(*c);
  ASSERT_EQ(rows.size(), 5000u);
  EXPECT_EQ(rows[4999][0], "\"M4999     \"");
}

}  // namespace
}  // namespace fl::testing
