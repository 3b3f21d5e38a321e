// What every Env promises its callers, held to the running system's: opens beneath a directory
// that no link leads out of, transfers at offsets, the identity of a file, locks that belong to
// the open file, listings, renames and the replacement of a file, workers and their ends, and
// the names in code page 852.
#include "firma/host/env/env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firma/common/cp852.h"
#include "firma/host/env/cp852_env.h"
#include "firma/host/env/env_posix.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

using host::Env;
using host::FileInfo;
using host::FileType;
using host::Handle;
using host::LockMode;
using host::OpenOptions;
using host::OwnedHandle;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr OpenOptions kReadWrite{.access = OpenOptions::Access::kReadWrite};
constexpr OpenOptions kCreate{.access = OpenOptions::Access::kReadWrite,
                              .create = OpenOptions::Create::kIfMissing};
constexpr OpenOptions kDirectory{.directory = true};

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

OwnedHandle Open(Env& env, const std::string& path, OpenOptions options = kReadWrite) {
  Handle h = Handle::kNone;
  EXPECT_EQ(env.OpenPath(path, options, &h), 0) << path;
  return OwnedHandle(env, h);
}

std::string Read(Env& env, Handle file, size_t size, int64_t offset) {
  std::string out(size, '\0');
  size_t done = 0;
  EXPECT_EQ(env.ReadAt(file, out.data(), size, offset, &done), 0);
  out.resize(done);
  return out;
}

// A directory with a/b/file, a link inside (a/inside -> b), links out (out -> /, a/up -> ..)
// and a link standing for a directory's last part (a/dirlink -> b).
class Tree {
 public:
  Tree() {
    std::filesystem::create_directories(dir_ / "a/b");
    PutFile(dir_ / "a/b/file", "data");
    std::filesystem::create_symlink("b", dir_ / "a/inside");
    std::filesystem::create_symlink("/", dir_ / "out");
    std::filesystem::create_symlink("..", dir_ / "a/up");
  }
  std::string path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// A path beneath a directory is opened only when no link is on it and it stays beneath, on a
// kernel with openat2 and, part by part, on one without or where a filter forbids it.
TEST(EnvFiles, OpenBeneathNeverFollowsALinkNorLeavesTheDirectory) {
  struct Way {
    const char* name;
    Env* env;
  };
  const Way ways[] = {{"openat2", &Env::Default()},
                      {"a kernel without openat2", &host::PosixEnvWithoutOpenat2(ENOSYS)},
                      {"openat2 forbidden", &host::PosixEnvWithoutOpenat2(EPERM)}};
  struct Case {
    const char* relative;
    OpenOptions options;
    int error;
  };
  const Case cases[] = {
      {"a/b/file", {}, 0},
      {"", kDirectory, 0},
      {"a/b", kDirectory, 0},
      {"a/inside/file", {}, ELOOP},
      {"a/inside", kDirectory, ELOOP},
      {"out", kDirectory, ELOOP},
      {"a/up/out", {}, ELOOP},
      {"../x", {}, EXDEV},
      {"a/missing", {}, ENOENT},
      {"a/b/file", kDirectory, ENOTDIR},
  };
  Tree tree;
  for (const Way& way : ways) {
    Env& env = *way.env;
    OwnedHandle root = Open(env, tree.path(), kDirectory);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.relative);
      Handle h = Handle::kNone;
      EXPECT_EQ(env.OpenBeneath(root.get(), c.relative, c.options, &h), c.error);
      if (c.error == 0) {
        EXPECT_EQ(env.Close(h), 0);
      }
    }
  }
}

// Reads and writes go to the offset asked, whatever the handle's position; a file has one
// identity under each of its names and a handle of it, and another file another.
TEST(EnvFiles, TransfersAtOffsetsAndTheIdentityOfAFile) {
  Env& env = Env::Default();
  TempDir dir;
  OwnedHandle f = Open(env, dir / "f", kCreate);
  size_t done = 0;
  ASSERT_EQ(env.WriteAt(f.get(), "world", 5, 6, &done), 0);
  EXPECT_EQ(done, 5u);
  ASSERT_EQ(env.WriteAt(f.get(), "hello ", 6, 0, &done), 0);
  EXPECT_EQ(Read(env, f.get(), 64, 0), "hello world");
  EXPECT_EQ(Read(env, f.get(), 5, 6), "world");
  EXPECT_EQ(Read(env, f.get(), 5, 11), "");
  EXPECT_EQ(env.SyncData(f.get()), 0);
  EXPECT_EQ(env.Sync(f.get()), 0);

  ASSERT_EQ(::link((dir / "f").c_str(), (dir / "g").c_str()), 0);
  PutFile(dir / "other", "hello world");
  FileInfo by_handle, by_name, second_name, other;
  ASSERT_EQ(env.Stat(f.get(), &by_handle), 0);
  ASSERT_EQ(env.StatAt(Handle::kWorkingDirectory, dir / "f", false, &by_name), 0);
  ASSERT_EQ(env.StatAt(Handle::kWorkingDirectory, dir / "g", false, &second_name), 0);
  ASSERT_EQ(env.StatAt(Handle::kWorkingDirectory, dir / "other", false, &other), 0);
  EXPECT_EQ(by_handle.type, FileType::kFile);
  EXPECT_EQ(by_handle.size, 11u);
  EXPECT_EQ(by_handle.id, by_name.id);
  EXPECT_EQ(by_handle.id, second_name.id);
  EXPECT_NE(by_handle.id, other.id);
  EXPECT_EQ(other.size, by_handle.size);
}

// A lock belongs to the handle it was taken through: another handle of the same process is
// refused as another process would be, tests it as held, and gets it once it is released or
// its holder closed; the holder's own test finds nothing held by another.
TEST(EnvLocks, TwoHandlesOfOneProcessExcludeEachOther) {
  Env& env = Env::Default();
  TempDir dir;
  PutFile(dir / "t", "");
  OwnedHandle a = Open(env, dir / "t");
  OwnedHandle b = Open(env, dir / "t");
  ASSERT_TRUE(env.CanTestLocks());
  bool held = true;
  ASSERT_EQ(env.TestLock(b.get(), 100, 1, &held), 0);
  EXPECT_FALSE(held);

  ASSERT_EQ(env.Lock(a.get(), 100, 1, LockMode::kExclusive), 0);
  EXPECT_EQ(env.Lock(b.get(), 100, 1, LockMode::kShared), EAGAIN);
  EXPECT_EQ(env.Lock(b.get(), 101, 1, LockMode::kExclusive), 0);
  ASSERT_EQ(env.TestLock(b.get(), 100, 1, &held), 0);
  EXPECT_TRUE(held);
  ASSERT_EQ(env.TestLock(a.get(), 100, 1, &held), 0);
  EXPECT_FALSE(held);

  ASSERT_EQ(env.Unlock(a.get(), 100, 1), 0);
  EXPECT_EQ(env.Lock(b.get(), 100, 1, LockMode::kShared), 0);
  EXPECT_EQ(env.Lock(a.get(), 100, 1, LockMode::kShared), 0);
  EXPECT_EQ(env.Lock(a.get(), 101, 1, LockMode::kShared), EAGAIN);
  b.Reset();
  EXPECT_EQ(env.Lock(a.get(), 101, 1, LockMode::kExclusive), 0);
}

// A listing holds every entry but "." and ".."; a rename replaces or refuses as asked, the
// replacement of a file held open leaves the handle on the old file, and a tree goes whole.
TEST(EnvDirectories, ListingsRenamesAndReplacements) {
  Env& env = Env::Default();
  TempDir dir;
  PutFile(dir / "old", "old");
  PutFile(dir / "new", "new");
  PutFile(dir / "third", "third");
  std::filesystem::create_directories(dir / "sub/deeper");
  PutFile(dir / "sub/deeper/f", "x");
  std::filesystem::create_symlink(dir.path(), dir / "sub/back");
  OwnedHandle d = Open(env, dir.path(), kDirectory);
  std::vector<std::string> names;
  ASSERT_EQ(env.List(d.get(), &names), 0);
  EXPECT_THAT(names, UnorderedElementsAre("old", "new", "third", "sub"));

  EXPECT_EQ(env.Rename(d.get(), "third", d.get(), "new", false), EEXIST);
  EXPECT_EQ(FileContents(dir / "new"), "new");
  Handle held_raw = Handle::kNone;
  ASSERT_EQ(env.OpenAt(d.get(), "old", kReadWrite, &held_raw), 0);
  OwnedHandle held(env, held_raw);
  ASSERT_EQ(env.ReplaceFile(d.get(), "new", "old", held.Slot()), 0);
  EXPECT_EQ(FileContents(dir / "old"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  ASSERT_TRUE(held.valid());
  EXPECT_EQ(Read(env, held.get(), 16, 0), "old");
  EXPECT_EQ(env.Rename(d.get(), "third", d.get(), "old", true), 0);
  EXPECT_EQ(FileContents(dir / "old"), "third");

  std::string made;
  ASSERT_EQ(env.MakeTemporaryDirectory(dir.path(), "firma-", &made), 0);
  EXPECT_EQ(std::filesystem::path(made).parent_path(), std::filesystem::path(dir.path()));
  EXPECT_EQ(std::filesystem::status(made).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(host::RemoveTree(env, dir / "sub"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
  EXPECT_TRUE(std::filesystem::exists(dir / "old"));  // the link back was not followed
  EXPECT_EQ(host::RemoveTree(env, dir / "sub"), 0);
}

// A worker runs, writes into its pipe and ends with the status it returns; one that throws ends
// with 1, one killed says by which signal; while it runs it is not taken for ended.
TEST(EnvProcesses, AWorkerGivesItsOutputAndItsEnd) {
  Env& env = Env::Default();
  struct Case {
    const char* name;
    std::function<int(Handle)> run;
    bool kill;
    std::string output;
    bool signalled;
    int code;
  };
  const Case cases[] = {
      {"exits", [&](Handle out) { return host::WriteAll(env, out, "result\n") == 0 ? 7 : 100; },
       false, "result\n", false, 7},
      {"throws", [](Handle) -> int { throw std::runtime_error("no"); }, false, "", false, 1},
      {"killed",
       [](Handle) {
         while (true) ::pause();
         return 0;
       },
       true, "", true, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::WorkerProcess worker;
    ASSERT_EQ(env.StartWorker({.run = c.run, .arguments = {}}, &worker), 0);
    std::optional<host::ProcessEnd> end;
    if (c.kill) {
      ASSERT_EQ(env.WaitProcess(worker.id, std::chrono::milliseconds(0), &end), 0);
      EXPECT_FALSE(end);
      ASSERT_EQ(env.Kill(worker.id), 0);
    }
    std::string output;
    while (true) {
      ASSERT_EQ(env.WaitForOutput({worker.output}, std::chrono::milliseconds(1000)), 0);
      char buffer[64];
      size_t n = 0;
      int err = env.Read(worker.output, buffer, sizeof buffer, &n);
      if (err == EAGAIN) continue;
      ASSERT_EQ(err, 0);
      if (n == 0) break;
      output.append(buffer, n);
    }
    EXPECT_EQ(env.Close(worker.output), 0);
    ASSERT_EQ(env.WaitProcess(worker.id, std::chrono::milliseconds::max(), &end), 0);
    ASSERT_TRUE(end);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(end->signalled, c.signalled);
    EXPECT_EQ(end->code, c.code);
    if (c.signalled) {
      EXPECT_EQ(end->signal_name, "Killed");
    }
  }
}

// Names in code page 852 reach the system as UTF-8 and come back in code page 852; an entry
// code page 852 cannot write is not listed, and a link's text it cannot write is refused.
TEST(EnvNames, Cp852NamesAreTheSystemsUtf8) {
  Env& env = host::Cp852Env();
  TempDir dir;
  const std::string ksiegi = Utf8ToCp852("Księgi");
  PutFile(dir / "日本", "");
  std::filesystem::create_symlink("日本", dir / "link");
  OwnedHandle d = Open(env, dir.path(), kDirectory);
  ASSERT_EQ(env.MakeDirectory(d.get(), ksiegi, 0700), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Księgi"));
  std::vector<std::string> names;
  ASSERT_EQ(env.List(d.get(), &names), 0);
  EXPECT_THAT(names, UnorderedElementsAre(ksiegi, "link"));
  std::string text;
  EXPECT_EQ(env.ReadLink(d.get(), "link", &text), EILSEQ);
  std::string canonical;
  ASSERT_EQ(env.Canonical(Utf8ToCp852(dir / "Księgi"), &canonical), 0);
  EXPECT_EQ(canonical, Utf8ToCp852(std::filesystem::canonical(dir / "Księgi").string()));
}

}  // namespace
}  // namespace fl::testing
