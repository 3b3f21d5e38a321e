// What every Env promises (env.h), asked of the running system's: the same cases over the POSIX
// Env and the Windows one. A case that needs what a system may lack (a lock test that takes
// nothing, symbolic links, names without regard to case, an interrupt sent to itself) asks the
// system whether it has it and is skipped where it does not. The program is also its own worker:
// started with --env-contract-worker=NAME it runs that worker (a system that cannot copy a
// process starts this program again), as a copied process runs it where the system can.
//
// Map of the cases:
//   OpenCreate        the three ways of creating, truncation, a directory asked for
//   Transfers         bytes at offsets, binary, the end of the file, a gap
//   Sync              a file's data, the file, a directory
//   Identity          names and handles of one file and of two, by the system's identity
//   Locks             two handles of one process: exclusive and shared, release as taken,
//                     close; the lock test where the system has one
//   Directories       listings, renames with and without replacing, the replace of a file held
//                     open, removals
//   Beneath           a path beneath a directory: its parts, "..", a link
//   Temporary         the system's directory and a private one in it
//   Workers           output through the pipe, a status, a timeout, a kill, a crash
//   Clock             the wall clock, the monotonic one, a sleep
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "firma/host/env/env.h"
#include "firma/tests/support/test_helpers.h"

#ifdef _WIN32
#include <windows.h>
// The system's macro would rename the Env's call.
#undef ReplaceFile
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace fl::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view kWorkerOption = "--env-contract-worker=";

// Bytes that a text mode would change: the DBF end-of-file mark, a line end, a zero.
const std::string kBinary = std::string(
    "A\x1A"
    "B\r\nC\nD\0E",
    10);

// ---- the system's plumbing, not its behaviour ----

// Sends this process the user's interrupt; false where the system gives no way to.
bool InterruptSelf() {
#ifdef _WIN32
  return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
#else
  return ::kill(::getpid(), SIGINT) == 0;
#endif
}

// ---- the workers ----

int RunWorker(std::string_view name, Handle output) {
  Env& env = Env::Default();
  if (name == "echo") return WriteAll(env, output, kBinary) == 0 ? 0 : 1;
  if (name == "status") return 3;
  if (name == "sleep") {
    env.Sleep(std::chrono::minutes(5));
    return 0;
  }
  if (name == "crash") __builtin_trap();
  return 2;
}

WorkerStart Worker(std::string name) {
  return WorkerStart{.run = [name](Handle output) { return RunWorker(name, output); },
                     .arguments = {std::string(kWorkerOption) + name}};
}

// ---- the fixture ----

std::string Error(int err) { return err == 0 ? "0" : std::strerror(err); }
#define EXPECT_OK(call) EXPECT_EQ(Error(call), "0") << #call
#define ASSERT_OK(call) ASSERT_EQ(Error(call), "0") << #call

class EnvContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(env_.OpenPath(dir_.path(), OpenOptions{.directory = true}, &root_));
    owned_root_ = OwnedHandle(env_, root_);
  }

  // A file of the scratch directory, written as given.
  void Put(const std::string& name, std::string_view bytes) {
    std::ofstream out(fs::u8path(dir_ / name), std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::string Get(const std::string& name) { return testing::FileContents(dir_ / name); }

  OwnedHandle Open(const std::string& name, OpenOptions options = {}) {
    Handle h = Handle::kNone;
    int err = env_.OpenAt(root_, name, options, &h);
    EXPECT_OK(err) << " opening " << name;
    return err == 0 ? OwnedHandle(env_, h) : OwnedHandle();
  }
  OwnedHandle OpenReadWrite(const std::string& name) {
    return Open(name, OpenOptions{.access = OpenOptions::Access::kReadWrite});
  }

  // Whether names that differ in case only name one file here.
  bool NamesIgnoreCase() {
    Put("case-probe", "x");
    Handle h = Handle::kNone;
    bool one = env_.OpenAt(root_, "CASE-PROBE", {}, &h) == 0;
    if (one) env_.Close(h);
    return one;
  }

  // Whether this system lets a test make a symbolic link (and makes it).
  bool MakeLink(const std::string& target, const std::string& name, bool directory) {
    std::error_code error;
    const fs::path link = fs::u8path(dir_ / name);
    if (directory) {
      fs::create_directory_symlink(fs::u8path(target), link, error);
    } else {
      fs::create_symlink(fs::u8path(target), link, error);
    }
    return !error && fs::is_symlink(fs::symlink_status(link, error));
  }

  Env& env_ = Env::Default();
  testing::TempDir dir_;
  Handle root_ = Handle::kNone;
  OwnedHandle owned_root_;
};

// ---- files ----

TEST_F(EnvContract, OpenCreate) {
  using Create = OpenOptions::Create;
  struct Case {
    const char* what;
    bool exists;
    Create create;
    bool truncate;
    int error;
    std::string after;  // the file's bytes afterwards
  };
  const Case cases[] = {
      {"existing, there", true, Create::kExisting, false, 0, "old"},
      {"existing, missing", false, Create::kExisting, false, ENOENT, ""},
      {"if missing, there", true, Create::kIfMissing, false, 0, "old"},
      {"if missing, missing", false, Create::kIfMissing, false, 0, ""},
      {"new, there", true, Create::kNew, false, EEXIST, "old"},
      {"new, missing", false, Create::kNew, false, 0, ""},
      {"existing, truncated", true, Create::kExisting, true, 0, ""},
      {"if missing, truncated", true, Create::kIfMissing, true, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "f" + std::to_string(n++);
    if (c.exists) Put(name, "old");
    Handle h = Handle::kNone;
    const int err = env_.OpenAt(
        root_, name,
        OpenOptions{
            .access = OpenOptions::Access::kReadWrite, .create = c.create, .truncate = c.truncate},
        &h);
    EXPECT_EQ(Error(err), Error(c.error));
    if (err == 0) {
      FileInfo info;
      EXPECT_OK(env_.Stat(h, &info));
      EXPECT_EQ(info.type, FileType::kFile);
      EXPECT_OK(env_.Close(h));
    }
    EXPECT_EQ(Get(name), c.after);
  }
}

TEST_F(EnvContract, OpenAsksForWhatItFinds) {
  Put("file", "x");
  ASSERT_OK(env_.MakeDirectory(root_, "sub", 0777));
  Handle h = Handle::kNone;
  EXPECT_EQ(Error(env_.OpenAt(root_, "file", OpenOptions{.directory = true}, &h)), Error(ENOTDIR));
  EXPECT_EQ(Error(env_.OpenAt(root_, "missing", {}, &h)), Error(ENOENT));
  EXPECT_EQ(Error(env_.MakeDirectory(root_, "sub", 0777)), Error(EEXIST));
  // A directory's handle reaches what lies in it.
  OwnedHandle sub = Open("sub", OpenOptions{.directory = true});
  ASSERT_TRUE(sub.valid());
  EXPECT_OK(env_.OpenAt(
      sub.get(), "inner",
      OpenOptions{.access = OpenOptions::Access::kWrite, .create = OpenOptions::Create::kNew}, &h));
  EXPECT_OK(env_.Close(h));
  EXPECT_TRUE(fs::exists(fs::u8path(dir_ / "sub/inner")));
}

TEST_F(EnvContract, Transfers) {
  OwnedHandle f = Open("data", OpenOptions{.access = OpenOptions::Access::kReadWrite,
                                           .create = OpenOptions::Create::kNew});
  ASSERT_TRUE(f.valid());
  size_t done = 0;
  // Written out of order, with a gap the system fills with zeros.
  ASSERT_OK(env_.WriteAt(f.get(), kBinary.data(), kBinary.size(), 20, &done));
  EXPECT_EQ(done, kBinary.size());
  ASSERT_OK(env_.WriteAt(f.get(), kBinary.data(), kBinary.size(), 0, &done));
  EXPECT_EQ(done, kBinary.size());

  FileInfo info;
  ASSERT_OK(env_.Stat(f.get(), &info));
  EXPECT_EQ(info.size, 30u);
  EXPECT_EQ(Get("data"), kBinary + std::string(10, '\0') + kBinary);

  struct Case {
    int64_t offset;
    size_t size;
    std::string bytes;
  };
  const Case cases[] = {
      {0, 10, kBinary},
      {1, 4, kBinary.substr(1, 4)},  // past the end-of-file mark
      {25, 10, kBinary.substr(5)},   // fewer at the end
      {30, 10, ""},                  // at the end
      {100, 10, ""},                 // past it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string buffer(c.size, '?');
    ASSERT_OK(env_.ReadAt(f.get(), buffer.data(), buffer.size(), c.offset, &done));
    EXPECT_EQ(buffer.substr(0, done), c.bytes);
  }
  // The handle's position is not used: a read from it starts where the system left it, not
  // where the transfers at offsets were.
  OwnedHandle again = Open("data");
  std::string all;
  ASSERT_OK(ReadToEnd(env_, again.get(), &all));
  EXPECT_EQ(all.size(), 30u);
}

TEST_F(EnvContract, Sync) {
  OwnedHandle f = Open("synced", OpenOptions{.access = OpenOptions::Access::kWrite,
                                             .create = OpenOptions::Create::kNew});
  ASSERT_TRUE(f.valid());
  ASSERT_OK(WriteAll(env_, f.get(), "record"));
  EXPECT_OK(env_.SyncData(f.get()));
  EXPECT_OK(env_.Sync(f.get()));
  // A directory's entries, as a replace or a new file needs them on the disk.
  EXPECT_OK(env_.Sync(root_));
  EXPECT_EQ(Get("synced"), "record");
}

TEST_F(EnvContract, Identity) {
  Put("one", "1");
  Put("two", "2");
  auto id = [&](const std::string& name) {
    FileInfo info;
    OwnedHandle h = Open(name);
    EXPECT_OK(env_.Stat(h.get(), &info));
    return info.id;
  };
  auto id_by_name = [&](const std::string& name) {
    FileInfo info;
    EXPECT_OK(env_.StatAt(root_, name, false, &info));
    return info.id;
  };
  // Two handles and the name of one file are one file; two files never are (a system whose
  // numbers of files are all zero would make every pair one).
  EXPECT_EQ(id("one"), id("one"));
  EXPECT_EQ(id("one"), id_by_name("one"));
  EXPECT_NE(id("one"), id("two"));
  EXPECT_NE(id_by_name("one"), id_by_name("two"));
  if (NamesIgnoreCase()) {
    EXPECT_EQ(id("one"), id("ONE"));
  }
  // A second name of the file, where the system lets a test make one.
  std::error_code error;
  fs::create_hard_link(fs::u8path(dir_ / "one"), fs::u8path(dir_ / "also-one"), error);
  if (!error) {
    EXPECT_EQ(id("also-one"), id("one"));
    EXPECT_NE(id("also-one"), id("two"));
  }
  FileInfo dir_info;
  ASSERT_OK(env_.Stat(root_, &dir_info));
  EXPECT_EQ(dir_info.type, FileType::kDirectory);
  EXPECT_NE(dir_info.id, id("one"));
}

// ---- locks ----

TEST_F(EnvContract, LocksBetweenTwoHandlesOfOneProcess) {
  Put("table", "x");
  constexpr int64_t kBase = 1'000'000'000;  // far past the data, as the tables lock
  struct Case {
    const char* what;
    LockMode first;
    int64_t first_start, first_length;
    LockMode second;
    int64_t second_start, second_length;
    bool granted;
  };
  const Case cases[] = {
      {"exclusive excludes exclusive", LockMode::kExclusive, kBase, 1, LockMode::kExclusive, kBase,
       1, false},
      {"exclusive excludes shared", LockMode::kExclusive, kBase, 1, LockMode::kShared, kBase, 1,
       false},
      {"shared excludes exclusive", LockMode::kShared, kBase, 1, LockMode::kExclusive, kBase, 1,
       false},
      {"shared beside shared", LockMode::kShared, kBase, 1, LockMode::kShared, kBase, 1, true},
      {"a part of a region", LockMode::kExclusive, kBase, 1'000'000, LockMode::kShared,
       kBase + 500'000, 1, false},
      {"the next byte", LockMode::kExclusive, kBase, 1, LockMode::kExclusive, kBase + 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedHandle a = OpenReadWrite("table");
    OwnedHandle b = OpenReadWrite("table");
    ASSERT_OK(env_.Lock(a.get(), c.first_start, c.first_length, c.first));
    const int err = env_.Lock(b.get(), c.second_start, c.second_length, c.second);
    if (c.granted) {
      EXPECT_OK(err);
    } else {
      EXPECT_TRUE(err == EAGAIN || err == EACCES) << Error(err);
    }
    if (env_.CanTestLocks()) {
      bool held = false;
      OwnedHandle c_handle = OpenReadWrite("table");
      EXPECT_OK(env_.TestLock(c_handle.get(), c.second_start, c.second_length, &held));
      EXPECT_TRUE(held);
    }
    // Released as taken, the range is free for the other handle.
    EXPECT_OK(env_.Unlock(a.get(), c.first_start, c.first_length));
    if (!c.granted) {
      EXPECT_OK(env_.Lock(b.get(), c.second_start, c.second_length, c.second));
    }
  }
}

TEST_F(EnvContract, LocksReleasedOneByOneAndWithTheirHandle) {
  Put("table", "x");
  constexpr int64_t kBase = 1'000'000'000;
  OwnedHandle a = OpenReadWrite("table");
  OwnedHandle b = OpenReadWrite("table");
  // Two neighbouring locks of one handle, each released by a call of its own: the other stays.
  ASSERT_OK(env_.Lock(a.get(), kBase + 1, 1, LockMode::kExclusive));
  ASSERT_OK(env_.Lock(a.get(), kBase + 2, 1, LockMode::kExclusive));
  ASSERT_OK(env_.Unlock(a.get(), kBase + 1, 1));
  EXPECT_OK(env_.Lock(b.get(), kBase + 1, 1, LockMode::kExclusive));
  EXPECT_NE(Error(env_.Lock(b.get(), kBase + 2, 1, LockMode::kExclusive)), "0");
  // A third handle's locks are its own: closing the first frees what it held, and only that.
  OwnedHandle c = OpenReadWrite("table");
  a.Reset();
  EXPECT_OK(env_.Lock(c.get(), kBase + 2, 1, LockMode::kExclusive));
  EXPECT_NE(Error(env_.Lock(c.get(), kBase + 1, 1, LockMode::kExclusive)), "0");
  // Data far below the locks is read and written through any handle.
  size_t done = 0;
  EXPECT_OK(env_.WriteAt(c.get(), "y", 1, 0, &done));
  char byte = 0;
  EXPECT_OK(env_.ReadAt(b.get(), &byte, 1, 0, &done));
  EXPECT_EQ(byte, 'y');
}

TEST_F(EnvContract, LockTestTakesNothing) {
  Put("table", "x");
  if (!env_.CanTestLocks()) {
    bool held = false;
    OwnedHandle a = OpenReadWrite("table");
    EXPECT_EQ(Error(env_.TestLock(a.get(), 0, 1, &held)), Error(ENOTSUP));
    GTEST_SKIP() << "this system cannot test a lock without taking it";
  }
  OwnedHandle a = OpenReadWrite("table");
  OwnedHandle b = OpenReadWrite("table");
  bool held = true;
  ASSERT_OK(env_.TestLock(a.get(), 5, 1, &held));
  EXPECT_FALSE(held);
  // The test took nothing: another handle still gets the byte exclusively.
  EXPECT_OK(env_.Lock(b.get(), 5, 1, LockMode::kExclusive));
  ASSERT_OK(env_.TestLock(a.get(), 5, 1, &held));
  EXPECT_TRUE(held);
}

// ---- directories ----

TEST_F(EnvContract, ListsNamesAsTheSystemKeepsThem) {
  const std::string polish = "\xC5\xBB\xC3\xB3\xC5\x82w.dbf";  // "Żółw.dbf" in UTF-8
  Put("a.dbf", "");
  Put(polish, "");
  ASSERT_OK(env_.MakeDirectory(root_, "sub", 0777));
  std::vector<std::string> names;
  ASSERT_OK(env_.List(root_, &names));
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"a.dbf", "sub", polish};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The name listed opens the file, and the file is the one written under it.
  Put(polish, "turtle");
  OwnedHandle f = Open(polish);
  std::string bytes;
  ASSERT_OK(ReadToEnd(env_, f.get(), &bytes));
  EXPECT_EQ(bytes, "turtle");
  EXPECT_TRUE(fs::exists(fs::u8path(dir_ / polish)));
}

TEST_F(EnvContract, Renames) {
  struct Case {
    const char* what;
    bool target_exists;
    bool replace;
    int error;
    std::string target_after;
  };
  const Case cases[] = {
      {"to a free name", false, false, 0, "new"},
      {"onto a file, not replacing", true, false, EEXIST, "old"},
      {"onto a file, replacing", true, true, 0, "new"},
      {"to a free name, replacing", false, true, 0, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("from", "new");
    std::error_code ignored;
    fs::remove(fs::u8path(dir_ / "to"), ignored);
    if (c.target_exists) Put("to", "old");
    EXPECT_EQ(Error(env_.Rename(root_, "from", root_, "to", c.replace)), Error(c.error));
    EXPECT_EQ(Get("to"), c.target_after);
    EXPECT_EQ(fs::exists(fs::u8path(dir_ / "from")), c.error != 0);
  }
  // Into another directory.
  ASSERT_OK(env_.MakeDirectory(root_, "sub", 0777));
  OwnedHandle sub = Open("sub", OpenOptions{.directory = true});
  Put("from", "moved");
  EXPECT_OK(env_.Rename(root_, "from", sub.get(), "there", false));
  EXPECT_EQ(Get("sub/there"), "moved");
}

TEST_F(EnvContract, ReplaceFile) {
  struct Case {
    const char* what;
    bool hold;
    bool lock;
  };
  const Case cases[] = {
      {"target closed", false, false},
      {"target held open", true, false},
      {"target held open and locked", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("table", "old");
    Put("table.tmp", "new");
    OwnedHandle held;
    if (c.hold) held = OpenReadWrite("table");
    if (c.lock) {
      ASSERT_OK(env_.Lock(held.get(), 1'000'000'000, 1, LockMode::kExclusive));
    }
    ASSERT_OK(env_.ReplaceFile(root_, "table.tmp", "table", c.hold ? held.Slot() : nullptr));
    EXPECT_EQ(Get("table"), "new");
    EXPECT_FALSE(fs::exists(fs::u8path(dir_ / "table.tmp")));
    // A handle left open still reads the old file; one the system had to close is gone.
    if (held.valid()) {
      char bytes[3] = {};
      size_t done = 0;
      EXPECT_OK(env_.ReadAt(held.get(), bytes, 3, 0, &done));
      EXPECT_EQ(std::string(bytes, done), "old");
    }
    // Whatever happened to the handle, the new file's lock is free.
    OwnedHandle fresh = OpenReadWrite("table");
    EXPECT_OK(env_.Lock(fresh.get(), 1'000'000'000, 1, LockMode::kExclusive));
  }
}

TEST_F(EnvContract, Removes) {
  Put("file", "x");
  ASSERT_OK(env_.MakeDirectory(root_, "empty", 0777));
  ASSERT_OK(env_.MakeDirectory(root_, "full", 0777));
  Put("full/inner", "x");
  struct Case {
    const char* name;
    bool directory;
    std::vector<int> errors;  // any of them
  };
  const Case cases[] = {
      {"file", false, {0}},
      {"empty", true, {0}},
      {"full", true, {ENOTEMPTY, EEXIST}},
      {"missing", false, {ENOENT}},
      {"missing", true, {ENOENT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int err = env_.Remove(root_, c.name, c.directory);
    EXPECT_TRUE(std::find(c.errors.begin(), c.errors.end(), err) != c.errors.end()) << Error(err);
    EXPECT_EQ(fs::exists(fs::u8path(dir_ / c.name)), err != 0 && err != ENOENT);
  }
}

// ---- beneath a directory ----

TEST_F(EnvContract, Beneath) {
  ASSERT_OK(env_.MakeDirectory(root_, "a", 0777));
  ASSERT_OK(env_.MakeDirectory(root_, "a/b", 0777));
  Put("a/b/table", "inside");
  Put("outside", "outside");
  struct Case {
    const char* relative;
    int error;
  };
  const Case cases[] = {
      {"a/b/table", 0},
      {"a/b/missing", ENOENT},
      // Out of the directory, at once or on the way.
      {"../outside", EXDEV},
      {"a/../../outside", EXDEV},
      {"a/b/../../../outside", EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    Handle h = Handle::kNone;
    const int err = env_.OpenBeneath(root_, c.relative, {}, &h);
    EXPECT_EQ(Error(err), Error(c.error));
    if (err == 0) {
      std::string bytes;
      EXPECT_OK(ReadToEnd(env_, h, &bytes));
      EXPECT_EQ(bytes, "inside");
      env_.Close(h);
    }
  }
  Handle dir = Handle::kNone;
  ASSERT_OK(env_.OpenBeneath(root_, "a/b", OpenOptions{.directory = true}, &dir));
  OwnedHandle owned(env_, dir);
  Handle made = Handle::kNone;
  EXPECT_OK(env_.OpenBeneath(
      root_, "a/b/new",
      OpenOptions{.access = OpenOptions::Access::kWrite, .create = OpenOptions::Create::kNew},
      &made));
  env_.Close(made);
  EXPECT_TRUE(fs::exists(fs::u8path(dir_ / "a/b/new")));
}

TEST_F(EnvContract, BeneathRefusesLinks) {
  ASSERT_OK(env_.MakeDirectory(root_, "real", 0777));
  Put("real/table", "inside");
  Put("outside", "outside");
  if (!MakeLink(dir_ / "real", "dirlink", true) || !MakeLink(dir_ / "outside", "filelink", false)) {
    GTEST_SKIP() << "this system does not let a test make symbolic links";
  }
  struct Case {
    const char* relative;
    bool directory;
  };
  const Case cases[] = {
      {"dirlink/table", false},
      {"filelink", false},
      {"dirlink", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    Handle h = Handle::kNone;
    EXPECT_EQ(Error(env_.OpenBeneath(root_, c.relative, OpenOptions{.directory = c.directory}, &h)),
              Error(ELOOP));
  }
  Handle h = Handle::kNone;
  EXPECT_EQ(Error(env_.OpenAt(root_, "filelink", {}, &h)), Error(ELOOP));
  FileInfo info;
  ASSERT_OK(env_.StatAt(root_, "filelink", false, &info));
  EXPECT_EQ(info.type, FileType::kLink);
  ASSERT_OK(env_.StatAt(root_, "filelink", true, &info));
  EXPECT_EQ(info.type, FileType::kFile);
}

// ---- temporary directories ----

TEST_F(EnvContract, Temporary) {
  const std::string parent = env_.TemporaryDirectory();
  ASSERT_FALSE(parent.empty());
  EXPECT_TRUE(fs::is_directory(fs::u8path(parent)));
  std::string first, second;
  ASSERT_OK(env_.MakeTemporaryDirectory(dir_.path(), "work-", &first));
  ASSERT_OK(env_.MakeTemporaryDirectory(dir_.path(), "work-", &second));
  EXPECT_NE(first, second);
  for (const std::string& made : {first, second}) {
    SCOPED_TRACE(made);
    EXPECT_TRUE(fs::is_directory(fs::u8path(made)));
    EXPECT_EQ(fs::u8path(made).filename().string().rfind("work-", 0), 0u);
    EXPECT_EQ(fs::u8path(made).parent_path(), fs::u8path(dir_.path()));
    // The running user works in it.
    std::ofstream(fs::u8path(made) / "file") << "x";
    EXPECT_TRUE(fs::exists(fs::u8path(made) / "file"));
  }
}

// ---- workers ----

// The worker's whole output and how it ended, read as the command reads its workers.
struct Finished {
  std::string output;
  ProcessEnd end;
};

Finished RunToEnd(Env& env, const WorkerStart& start) {
  Finished f;
  WorkerProcess w;
  EXPECT_OK(env.StartWorker(start, &w));
  if (w.id < 0) return f;
  OwnedHandle pipe(env, w.output);
  while (true) {
    EXPECT_OK(env.WaitForOutput({pipe.get()}, std::chrono::seconds(60)));
    char buffer[4096];
    size_t n = 0;
    int err = env.Read(pipe.get(), buffer, sizeof buffer, &n);
    if (err == EAGAIN || err == EINTR) continue;
    EXPECT_OK(err);
    if (err != 0 || n == 0) break;
    f.output.append(buffer, n);
  }
  std::optional<ProcessEnd> end;
  EXPECT_OK(env.WaitProcess(w.id, milliseconds::max(), &end));
  if (end) f.end = *end;
  return f;
}

TEST_F(EnvContract, WorkerOutputAndStatus) {
  Finished echo = RunToEnd(env_, Worker("echo"));
  EXPECT_EQ(echo.output, kBinary);
  EXPECT_FALSE(echo.end.signalled);
  EXPECT_EQ(echo.end.code, 0);

  Finished status = RunToEnd(env_, Worker("status"));
  EXPECT_EQ(status.output, "");
  EXPECT_FALSE(status.end.signalled);
  EXPECT_EQ(status.end.code, 3);
}

TEST_F(EnvContract, WorkerCrashes) {
  Finished crash = RunToEnd(env_, Worker("crash"));
  EXPECT_TRUE(crash.end.signalled);
  EXPECT_FALSE(crash.end.signal_name.empty());
}

TEST_F(EnvContract, WorkerTimeoutAndKill) {
  WorkerProcess w;
  ASSERT_OK(env_.StartWorker(Worker("sleep"), &w));
  OwnedHandle pipe(env_, w.output);
  // Nothing to read yet, and the reading end does not wait.
  char byte = 0;
  size_t n = 0;
  EXPECT_EQ(Error(env_.Read(pipe.get(), &byte, 1, &n)), Error(EAGAIN));
  std::optional<ProcessEnd> end;
  ASSERT_OK(env_.WaitProcess(w.id, milliseconds(0), &end));
  EXPECT_FALSE(end.has_value());
  ASSERT_OK(env_.WaitProcess(w.id, milliseconds(20), &end));
  EXPECT_FALSE(end.has_value());
  EXPECT_TRUE(env_.ProcessExists(w.id));

  ASSERT_OK(env_.Kill(w.id));
  ASSERT_OK(env_.WaitProcess(w.id, milliseconds::max(), &end));
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->signalled);
  // The pipe ends with its writer.
  EXPECT_OK(env_.WaitForOutput({pipe.get()}, std::chrono::seconds(60)));
  EXPECT_OK(env_.Read(pipe.get(), &byte, 1, &n));
  EXPECT_EQ(n, 0u);
}

TEST_F(EnvContract, Interrupts) {
  {
    InterruptScope scope(env_);
    EXPECT_FALSE(env_.Interrupted());
    if (!InterruptSelf()) GTEST_SKIP() << "this process cannot send itself an interrupt";
    // The interrupt is noted, not obeyed.
    for (int i = 0; i < 1000 && !env_.Interrupted(); ++i) env_.Sleep(milliseconds(1));
    EXPECT_TRUE(env_.Interrupted());
  }
}

// ---- the clock ----

TEST_F(EnvContract, Clock) {
  const auto wall = std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(env_.Now() - wall), std::chrono::minutes(1));
  const auto before = env_.Monotonic();
  env_.Sleep(milliseconds(2));
  const auto after = env_.Monotonic();
  EXPECT_GE(after - before, milliseconds(2));
  EXPECT_GE(env_.ProcessId(), 0);
  EXPECT_TRUE(env_.ProcessExists(env_.ProcessId()));
  std::string program;
  ASSERT_OK(env_.ProgramPath(&program));
  EXPECT_TRUE(fs::exists(fs::u8path(program)));
}

}  // namespace
}  // namespace fl::host

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).rfind(fl::host::kWorkerOption, 0) == 0) {
    return fl::host::RunWorker(
        std::string_view(argv[1]).substr(fl::host::kWorkerOption.size()),
        fl::host::Env::Default().Standard(fl::host::StandardStream::kOutput));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
