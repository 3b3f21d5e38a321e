// Record locks and appends between processes and between work areas of one process.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "firma/host/store_errors.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

std::unique_ptr<host::Cursor> OpenOk(host::Backend& b, std::string_view name) {
  host::Opened opened = b.Open(name);
  auto c = std::move(opened.cursor);
  EXPECT_NE(c, nullptr) << opened.absent.Message();
  return c;
}

#if FIRMA_HAVE_FORK
// A child process that runs `body` with its own backend (its own open files, so its own
// locks) and talks to the parent through two pipes.
class Child {
 public:
  template <typename Body>
  Child(const DataSetDir& dir, Body body) {
    if (::pipe(to_child_) != 0 || ::pipe(to_parent_) != 0) std::abort();
    pid_ = Fork([&] {
      auto backend = host::dbf::NewDbfBackend(dir.Options());
      return body(*backend, *this);
    });
    if (pid_ < 0) std::abort();
  }
  ~Child() {
    if (pid_ > 0) Wait();
  }
  // Child side.
  void Tell(char c) { (void)!::write(to_parent_[1], &c, 1); }
  char Hear() {
    char c = 0;
    return ::read(to_child_[0], &c, 1) == 1 ? c : '\0';
  }
  // Parent side.
  void Say(char c) { (void)!::write(to_child_[1], &c, 1); }
  char Listen() {
    char c = 0;
    return ::read(to_parent_[0], &c, 1) == 1 ? c : '\0';
  }
  int Wait() { return testing::Wait(std::exchange(pid_, -1)); }

 private:
  int to_child_[2];
  int to_parent_[2];
  pid_t pid_ = -1;
};
#endif

std::string Records() {
  return RawTable({{"KOD", 'C', 4}, {"ILE", 'N', 4}}, {{"A", "1"}, {"B", "2"}});
}

#if FIRMA_HAVE_FORK
TEST(DbfLocks, TwoProcessesContendForOneRecord) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", Records());
  Child child(dir, [](host::Backend& b, Child& self) {
    auto c = OpenOk(b, "T");
    if (!c->Lock()) return 1;
    self.Tell('L');
    self.Hear();  // the parent has tried
    c->Put(1, Int(77));
    c->Unlock();
    self.Tell('U');
    self.Hear();
    return 0;
  });
  ASSERT_EQ(child.Listen(), 'L');
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "T");
  EXPECT_TRUE(Equal(c->Get(1), Int(1)));
  EXPECT_FALSE(c->Lock());
  ExpectRaises(ErrorKind::kLocked, "FORCERECLOCK T: record 1 of table T is locked by another user",
               [&] { c->LockWait(std::chrono::milliseconds(30)); });
  c->Skip();
  EXPECT_TRUE(c->Lock());  // the other record is free
  c->Unlock();
  child.Say('t');
  ASSERT_EQ(child.Listen(), 'U');
  // The child's write is there once its lock is released.
  c->LockWait(std::chrono::milliseconds(30));
  c->Skip();
  EXPECT_TRUE(c->Eof());
  auto fresh = OpenOk(*backend, "T");
  ASSERT_TRUE(fresh->Lock());
  EXPECT_TRUE(Equal(fresh->Get(1), Int(77)));
  child.Say('q');
  EXPECT_EQ(child.Wait(), 0);
}

TEST(DbfLocks, LockReadsTheRecordAgain) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", Records());
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "T");
  EXPECT_TRUE(Equal(c->Get(1), Int(1)));  // read into this cursor's block
  Child child(dir, [](host::Backend& b, Child& self) {
    auto w = OpenOk(b, "T");
    if (!w->Lock()) return 1;
    w->Put(1, Int(42));
    w->Unlock();
    self.Tell('W');
    return 0;
  });
  ASSERT_EQ(child.Listen(), 'W');
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_TRUE(c->Lock());
  EXPECT_TRUE(Equal(c->Get(1), Int(42)));
}
#endif

// The running system's Env as one that cannot test a lock without taking it: a test of a lock
// is a failure of the test.
class WithoutLockTests final : public host::EnvWrapper {
 public:
  WithoutLockTests() : EnvWrapper(host::Env::Default()) {}
  bool CanTestLocks() const override { return false; }
  int TestLock(host::Handle, int64_t, int64_t, bool*) override {
    ADD_FAILURE() << "a lock was tested where the system cannot test one";
    return ENOTSUP;
  }
};

// Where the system cannot test a lock, a store that only reads takes the record's byte without
// waiting and lets it go at once: it sees another user's record lock, and leaves none behind.
TEST(DbfLocks, WithoutALockTestARecordIsTakenAndReleasedToTellItHeld) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", Records());
  auto writer = host::dbf::NewDbfBackend(dir.Options());
  auto w = OpenOk(*writer, "T");
  static WithoutLockTests env;
  host::dbf::DbfOptions options = dir.Options(&env);
  options.read_only = true;
  auto reader = host::dbf::NewDbfBackend(options);
  auto r = OpenOk(*reader, "T");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : "again");
    EXPECT_FALSE(r->HeldByOther());
    ASSERT_TRUE(w->Lock());
    EXPECT_TRUE(r->HeldByOther());
    w->Unlock();
  }
  EXPECT_FALSE(r->HeldByOther());
  EXPECT_TRUE(w->Lock());
  w->Unlock();
}

// The lock wait uses the Env's clock, so the bound is reached without waiting.
int64_t fake_now = 0;

// The running system's Env with a clock of milliseconds that only its sleeps move, each sleep
// running `slept` after.
class FakeClockEnv final : public host::EnvWrapper {
 public:
  FakeClockEnv() : EnvWrapper(host::Env::Default()) {}
  std::chrono::steady_clock::time_point Monotonic() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fake_now));
  }
  void Sleep(std::chrono::nanoseconds duration) override {
    fake_now += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    if (slept) slept();
  }
  std::function<void()> slept;
};

TEST(DbfLocks, ForcedLockWaitsUntilGrantedOrTheBound) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", Records());
  static FakeClockEnv calls;
  auto backend = host::dbf::NewDbfBackend(dir.Options(&calls));
  auto holder = OpenOk(*backend, "T");
  ASSERT_TRUE(holder->Lock());
  auto waiter = OpenOk(*backend, "T");
  fake_now = 0;
  ExpectRaises(ErrorKind::kLocked, "FORCERECLOCK T: record 1 of table T is locked by another user",
               [&] { waiter->LockWait(std::chrono::seconds(10)); });
  EXPECT_EQ(fake_now, 10000);  // it waited exactly the bound, on the fake clock

  // Released during the wait: the waiter gets the lock.
  static host::Cursor* to_release;
  to_release = holder.get();
  calls.slept = [] {
    if (fake_now > 100) to_release->Unlock();
  };
  fake_now = 0;
  waiter->LockWait(std::chrono::seconds(10));
  EXPECT_LT(fake_now, 10000);
  EXPECT_FALSE(holder->Lock());
  waiter->Put(1, Int(5));
  waiter.reset();  // closing releases
  EXPECT_TRUE(holder->Lock());
}

// The clock of the bounded waits below, and another user's lock that goes once the clock
// passes a point: each wait is played out without waiting.
int64_t clock_now = 0;
int64_t release_at = -1;  // -1: never
int others_fd = -1;       // the other user's descriptor, which holds its lock

void ReleaseOthersLock() {
  if (others_fd >= 0) ::close(others_fd);
  others_fd = -1;
}

host::Env& ClockedCalls() {
  struct ClockedEnv final : host::EnvWrapper {
    ClockedEnv() : EnvWrapper(host::Env::Default()) {}
    std::chrono::steady_clock::time_point Monotonic() override {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_now));
    }
    void Sleep(std::chrono::nanoseconds duration) override {
      clock_now += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
      if (release_at >= 0 && clock_now >= release_at) ReleaseOthersLock();
    }
  };
  static ClockedEnv calls;
  return calls;
}

// Another user's exclusive lock of one byte of the file, through a descriptor of its own.
void HoldAsAnotherUser(const std::string& path, off_t byte) {
  others_fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(others_fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(others_fd, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
}

// Each lock the store waits for (a record's, the append lock, the open byte that a structure
// update holds) is asked for again and again, pausing 1 ms and then twice as long each time up
// to 50 ms, until it is granted or the bound has passed on the Env's clock. The longest
// bound the options can hold is waited for as long as the clock counts.
TEST(DbfLocks, EveryBoundedWaitPollsUntilGrantedOrItsBound) {
  using std::chrono::milliseconds;
  struct Lock {
    std::string name;
    off_t byte;
    std::function<void(host::Backend&, milliseconds)> wait;
    std::string refused;  // the message when the bound has passed, after the table's path
  };
  const Lock locks[] = {
      {"FORCERECLOCK", 1'000'000'001,
       [](host::Backend& b, milliseconds bound) { OpenOk(b, "T")->LockWait(bound); },
       "FORCERECLOCK T: record 1 of table T is locked by another user"},
      {"RECAPPEND", 1'000'000'000, [](host::Backend& b, milliseconds) { OpenOk(b, "T")->Append(); },
       "RECAPPEND T: table T is being appended to by another user"},
      {"OTWORZZBIOR", 999'999'999, [](host::Backend& b, milliseconds) { (void)b.Open("T"); },
       "OTWORZZBIOR T: @: the table is being restructured by another user"},
  };
  struct Bound {
    std::string name;
    milliseconds bound;
    int64_t released_after;  // -1: never
    int64_t waited;          // on the Env's clock
  };
  const Bound bounds[] = {
      {"held past the bound", milliseconds(10'000), -1, 10'000},
      // Pauses of 1, 2, 4, 8, 16, 32 and 50 ms: granted at the first ask after 100 ms.
      {"released during the wait", milliseconds(10'000), 100, 113},
      {"the longest bound, released during the wait", milliseconds::max(), 100, 113},
  };
  for (const Lock& l : locks) {
    for (const Bound& b : bounds) {
      SCOPED_TRACE(l.name + ", " + b.name);
      DataSetDir dir;
      const std::string path = dir.Put("2024/t.dbf", Records());
      host::dbf::DbfOptions options = dir.Options(&ClockedCalls());
      options.lock_wait = b.bound;
      auto backend = host::dbf::NewDbfBackend(options);
      HoldAsAnotherUser(path, l.byte);
      clock_now = 1000;
      release_at = b.released_after < 0 ? -1 : clock_now + b.released_after;
      if (b.released_after < 0) {
        std::string refused = l.refused;
        if (size_t at = refused.find('@'); at != std::string::npos) refused.replace(at, 1, path);
        ExpectRaises(ErrorKind::kLocked, refused, [&] { l.wait(*backend, b.bound); });
      } else {
        l.wait(*backend, b.bound);
        EXPECT_EQ(others_fd, -1);
      }
      EXPECT_EQ(clock_now - 1000, b.waited);
      ReleaseOthersLock();
      release_at = -1;
    }
  }
}

// Another user's append: the record first, then the header's count. The table is opened in
// between the size taken and the header read; the count the header then names is the
// appender's, and the open must take the table as it now is, not as damaged.
std::string* appended_to = nullptr;
void AppendAsAnotherUser(const std::string& path, std::string_view record) {
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char head[12];
  ASSERT_EQ(::pread(fd, head, sizeof head, 0), ssize_t(sizeof head));
  uint32_t count = head[4] | head[5] << 8 | head[6] << 16 | uint32_t(head[7]) << 24;
  off_t at = off_t(head[8] | head[9] << 8) + off_t(count) * off_t(head[10] | head[11] << 8);
  std::string bytes = " " + std::string(record) + "\x1A";
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
  ++count;
  unsigned char le[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16),
                         uint8_t(count >> 24)};
  ASSERT_EQ(::pwrite(fd, le, 4, 4), 4);
  ::close(fd);
}

TEST(DbfLocks, AnOpenDuringAnotherUsersAppendSeesTheTableWhole) {
  DataSetDir dir;
  std::string path = dir.Put("2024/t.dbf", RawTable({{"KOD", 'C', 4}}, {{"A"}}));
  appended_to = &path;
  struct AppendingEnv final : host::EnvWrapper {
    AppendingEnv() : EnvWrapper(host::Env::Default()) {}
    int ReadAt(host::Handle fd, void* buffer, size_t size, int64_t offset, size_t* done) override {
      if (appended_to != nullptr && offset == 0) {
        AppendAsAnotherUser(*appended_to, "B   ");
        appended_to = nullptr;
      }
      return EnvWrapper::ReadAt(fd, buffer, size, offset, done);
    }
  } calls;
  auto backend = host::dbf::NewDbfBackend(dir.Options(&calls));
  auto c = OpenOk(*backend, "T");
  EXPECT_EQ(appended_to, nullptr);  // the append came between the size and the header
  EXPECT_THAT(Dump(*c), ::testing::ElementsAre(::testing::ElementsAre("\"A   \""),
                                               ::testing::ElementsAre("\"B   \"")));
}

#if FIRMA_HAVE_FORK
TEST(DbfLocks, ConcurrentAppendsLoseNothing) {
  DataSetDir dir;
  std::string path = dir.Put("2024/t.dbf", RawTable({{"KTO", 'C', 2}, {"NR", 'N', 6}}, {}));
  constexpr int kEach = 400;
  auto appender = [](char who) {
    return [who](host::Backend& b, Child& self) {
      auto c = OpenOk(b, "T");
      self.Tell('R');
      self.Hear();
      for (int i = 0; i < kEach; ++i) {
        c->Append();
        c->Put(0, Str(std::string(1, who)));
        c->Put(1, Int(i));
        c->Unlock();
      }
      return 0;
    };
  };
  Child a(dir, appender('A'));
  Child b(dir, appender('B'));
  ASSERT_EQ(a.Listen(), 'R');
  ASSERT_EQ(b.Listen(), 'R');
  a.Say('g');
  b.Say('g');
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);

  std::string file = FileContents(path);
  uint32_t count = 0;
  std::memcpy(&count, file.data() + 4, 4);
  EXPECT_EQ(count, uint32_t(2 * kEach));
  EXPECT_EQ(file.size(), 32 + 2 * 32 + 1 + size_t(count) * 9 + 1);
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "T");
  std::set<std::string> seen;
  std::map<std::string, int> next = {{"A ", 0}, {"B ", 0}};
  for (; !c->Eof(); c->Skip()) {
    std::string who = c->Get(0).AsString();
    int64_t nr = c->Get(1).AsWhole();
    ASSERT_TRUE(next.count(who)) << who;
    EXPECT_EQ(nr, next[who]) << who;  // each process's records in its order
    next[who] = int(nr) + 1;
    seen.insert(who + std::to_string(nr));
  }
  EXPECT_EQ(seen.size(), size_t(2 * kEach));
}
#endif

TEST(DbfLocks, FailedAppendWritesLeaveTheTableConsistent) {
  for (int nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    DataSetDir dir;
    std::string path = dir.Put("2024/t.dbf", Records());
    auto backend = host::dbf::NewDbfBackend(dir.Options(&FaultyCalls()));
    auto c = OpenOk(*backend, "T");
    ArmFault({OsCall::kPwrite, nth, false});
    // The appended record is written when it is unlocked.
    ExpectRaises(ErrorKind::kIo, "RECAPPEND T: " + path + ": write failed (Input/output error)",
                 [&] {
                   c->Append();
                   c->Unlock();
                 });
    ArmFault({});
    EXPECT_TRUE(c->Eof());  // the append was withdrawn
    host::dbf::DbfOptions no_wait = dir.Options();
    no_wait.lock_wait = std::chrono::milliseconds(0);
    auto check = host::dbf::NewDbfBackend(no_wait);
    auto d = OpenOk(*check, "T");
    EXPECT_EQ(Dump(*d).size(), 2u);
    // Neither the append lock nor the new record's lock is left behind, even while the cursor
    // that failed is still open.
    d->Append();
    EXPECT_EQ(d->RecordNumber(), 3);
    d->Unlock();
  }
}

host::dbf::DbfOptions NoWait(const DataSetDir& dir) {
  host::dbf::DbfOptions o = dir.Options();
  o.lock_wait = std::chrono::milliseconds(0);
  return o;
}

uint32_t CountInHeader(const std::string& path) {
  std::string file = FileContents(path);
  uint32_t count = 0;
  std::memcpy(&count, file.data() + 4, 4);
  return count;
}

// An appended record reaches the file only when it is unlocked; a value it refuses withdraws
// it, so no blank record is ever left behind and the next append takes its number.
TEST(DbfLocks, AppendIsHeldUntilUnlockAndWithdrawnByARefusedPut) {
  struct Put {
    int column;
    Value value;
  };
  struct Case {
    std::string name;
    std::vector<Put> puts;
    std::string refused;  // the message of the last Put, refused; empty when every Put is stored
  };
  const Case cases[] = {
      {"stored at unlock", {{0, Str("C")}, {1, Int(3)}}, ""},
      {"refused first",
       {{0, Str("ZADLUGI")}},
       "REPLACE T.KOD: record 3: a string of 7 characters does not fit C(4)"},
      {"refused after a stored column",
       {{0, Str("C")}, {1, Int(12345)}},
       "REPLACE T.ILE: record 3: 12345 does not fit N(4)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DataSetDir dir;
    std::string path = dir.Put("2024/t.dbf", Records());
    const std::string before = FileContents(path);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto others = host::dbf::NewDbfBackend(NoWait(dir));
    auto c = OpenOk(*backend, "T");
    c->Append();
    EXPECT_EQ(c->RecordNumber(), 3);
    for (size_t i = 0; i < k.puts.size(); ++i) {
      const Put& p = k.puts[i];
      if (i + 1 == k.puts.size() && !k.refused.empty()) {
        ExpectRaises(ErrorKind::kArgument, k.refused, [&] { c->Put(p.column, p.value); });
      } else {
        c->Put(p.column, p.value);
      }
    }
    // Nothing of the record is in the file yet, nor seen by another user.
    EXPECT_EQ(FileContents(path), before);
    EXPECT_EQ(Dump(*OpenOk(*others, "T")).size(), 2u);
    if (k.refused.empty()) {
      EXPECT_TRUE(Equal(c->Get(0), Str("C   ")));
      c->Unlock();
      EXPECT_EQ(CountInHeader(path), 3u);
      EXPECT_THAT(Dump(*OpenOk(*others, "T")).back(), ::testing::ElementsAre("\"C   \"", "3"));
      continue;
    }
    EXPECT_TRUE(c->Eof());
    EXPECT_EQ(c->RecordNumber(), 0);
    c->Unlock();
    EXPECT_EQ(FileContents(path), before);
    // The append lock went with the append: another user appends at once, as record 3.
    auto d = OpenOk(*others, "T");
    d->Append();
    EXPECT_EQ(d->RecordNumber(), 3);
    d->Unlock();
    EXPECT_EQ(CountInHeader(path), 3u);
  }
}

// An append writes its record once when it is unlocked, whatever the number of columns
// written: the append lock, the count read under it, the new record's lock, the record, a
// sync, the header's date and count, a sync, and both locks released together. The record is
// on the disk before the count that takes it in can be, and the count before the append is
// reported stored.
TEST(DbfLocks, AnAppendIsTheRecordSyncedThenTheCountSynced) {
  DataSetDir dir;
  dir.Put(
      "2024/wpisy.dbf",
      RawTable({{"NUMER", 'C', 6}, {"OPIS", 'C', 10}, {"KWOTA", 'N', 8, 2}, {"REJESTR", 'N', 2}},
               {{"A", "x", "1.00", "1"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options(&LoggedCalls()));
  auto c = OpenOk(*backend, "WPISY");
  TakeCallLog();  // the open's own calls
  // Record 1 is 27 bytes after a header of 32 + 4 * 32 + 1 = 161; record 2 starts at 188.
  const std::vector<std::string> expected = {"Lock write 1000000000+1",
                                             "ReadAt 4 at 4",
                                             "Lock write 1000000002+1",
                                             "WriteAt 28 at 188",
                                             "SyncData",
                                             "WriteAt 7 at 1",
                                             "SyncData",
                                             "Unlock 1000000000+1",
                                             "Unlock 1000000002+1"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("append " + std::to_string(round + 1));
    c->Append();
    c->Put(0, Str("NOWY"));
    c->Put(1, Str("opis"));
    c->Put(2, Dec(2.5));
    c->Put(3, Int(3));
    c->Unlock();
    std::vector<std::string> log = TakeCallLog();
    if (round == 0) {
      // The first write of the cursor looks for index files of other programs first, and its
      // first text for a .cpg file naming the table's code page, before anything is written.
      // The table's directory is opened beneath the root and listed from it.
      ASSERT_GE(log.size(), 2u);
      EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 2),
                  ::testing::ElementsAre("OpenBeneath 2024", "List"));
      log.erase(log.begin(), log.begin() + 2);
      std::vector<std::string> first = expected;
      first.insert(first.begin() + 3,
                   {"StatAt 2024", "StatAt wpisy.cpg", "OpenBeneath 2024", "List"});
      EXPECT_EQ(log, first);
    } else {
      std::vector<std::string> next = expected;
      next[2] = "Lock write 1000000003+1";
      next[3] = "WriteAt 28 at 215";
      next[8] = "Unlock 1000000003+1";
      EXPECT_EQ(log, next);
    }
  }
  c.reset();
  auto again = OpenOk(*backend, "WPISY");
  EXPECT_THAT(
      Dump(*again),
      ::testing::ElementsAre(::testing::ElementsAre("\"A     \"", "\"x         \"", "1.0", "1"),
                             ::testing::ElementsAre("\"NOWY  \"", "\"opis      \"", "2.5", "3"),
                             ::testing::ElementsAre("\"NOWY  \"", "\"opis      \"", "2.5", "3")));
}

// The lock calls of the cursor's operations, in their order: what each takes and when it lets
// each go, one release for each lock taken.
TEST(DbfLocks, EachOperationTakesAndReleasesItsLocksInOrder) {
  using Cursor = std::unique_ptr<host::Cursor>;
  const std::string records = Records();
  const std::string memos =
      RawTable({{"KOD", 'C', 4}, {"NOTATKI", 'M', 10}}, {{"A", MemoPointer(1)}});
  const std::string accounts = RawTable({{"KONTO", 'C', 12}}, {{"11 1111"}});
  auto stop = [] { host::RaiseFor(ErrorKind::kRuntime, "TEST", "T", "", "the body gave up"); };
  struct Case {
    std::string name;
    std::string table;  // T, or KONTAB for the accounts
    const std::string& bytes;
    std::function<void(Cursor&)> body;
    std::vector<std::string> locks;
  };
  const Case cases[] = {
      {"a write under RECLOCK, stored at RECUNLOCK",
       "T",
       records,
       [](Cursor& c) {
         ASSERT_TRUE(c->Lock());
         c->Put(1, Int(5));
         c->Unlock();
       },
       {"Lock write 1000000001+1", "Unlock 1000000001+1"}},
      {"the lock moved to the next record, the first write stored on the way",
       "T",
       records,
       [](Cursor& c) {
         ASSERT_TRUE(c->Lock());
         c->Put(1, Int(5));
         c->Skip();
         ASSERT_TRUE(c->Lock());
         c->Put(1, Int(6));
         c->Unlock();
       },
       {"Lock write 1000000001+1", "Lock write 1000000002+1", "Unlock 1000000001+1",
        "Unlock 1000000002+1"}},
      {"a cursor closed with a write held",
       "T",
       records,
       [](Cursor& c) {
         ASSERT_TRUE(c->Lock());
         c->Put(1, Int(5));
         c.reset();
       },
       {"Lock write 1000000001+1", "Unlock 1000000001+1"}},
      {"a memo text written under RECLOCK, with the append lock",
       "T",
       memos,
       [](Cursor& c) {
         ASSERT_TRUE(c->Lock());
         c->Put(1, Str("nowy"));
         c->Unlock();
       },
       {"Lock write 1000000001+1", "Lock write 1000000000+1", "Unlock 1000000001+1",
        "Unlock 1000000000+1"}},
      {"an append, both locks released one by one",
       "T",
       records,
       [](Cursor& c) {
         c->Append();
         c->Put(0, Str("C"));
         c->Unlock();
       },
       {"Lock write 1000000000+1", "Lock write 1000000003+1", "Unlock 1000000000+1",
        "Unlock 1000000003+1"}},
      {"an append withdrawn by a refused write",
       "T",
       records,
       [](Cursor& c) {
         c->Append();
         EXPECT_TRUE(RaisedIfAny([&] { c->Put(0, Str("ZADLUGI")); }));
         c->Unlock();
       },
       {"Lock write 1000000000+1", "Lock write 1000000003+1", "Unlock 1000000003+1",
        "Unlock 1000000000+1"}},
      {"an append whose account is listed already",
       "KONTAB",
       accounts,
       [](Cursor& c) {
         c->Append();
         c->Put(0, Str("11 1111"));
         c->Unlock();
         EXPECT_TRUE(c->ListedAlready());
       },
       {"Lock write 1000000000+1", "Lock write 1000000002+1", "Unlock 1000000002+1",
        "Unlock 1000000000+1"}},
      {"a find-or-create that appends: the record stays locked",
       "T",
       records,
       [](Cursor& c) {
         c->SerializeAppends(std::chrono::seconds(5), [&] {
           c->Append();
           c->Put(0, Str("C"));
         });
         c->Unlock();
       },
       {"Lock write 1000000000+1", "Lock write 1000000003+1", "Unlock 1000000000+1",
        "Unlock 1000000003+1"}},
      {"a find-or-create that finds",
       "T",
       records,
       [](Cursor& c) {
         c->SerializeAppends(std::chrono::seconds(5), [&] {
           ASSERT_TRUE(c->Lock());
           c->Put(1, Int(5));
           c->Unlock();
         });
       },
       {"Lock write 1000000000+1", "Lock write 1000000001+1", "Unlock 1000000001+1",
        "Unlock 1000000000+1"}},
      {"a serialised body that gave up while appending: the append lock stays until RECUNLOCK",
       "T",
       records,
       [&stop](Cursor& c) {
         EXPECT_TRUE(RaisedIfAny([&] {
           c->SerializeAppends(std::chrono::seconds(5), [&] {
             c->Append();
             c->Put(0, Str("C"));
             stop();
           });
         }));
         c->Unlock();
       },
       {"Lock write 1000000000+1", "Lock write 1000000003+1", "Unlock 1000000000+1",
        "Unlock 1000000003+1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DataSetDir dir;
    dir.Put("2024/" + k.table + ".dbf", k.bytes);
    if (&k.bytes == &memos) {
      dir.Put("2024/T.dbt", RawMemoFile(RawMemoLayout::kDbase3, {"stary"}).bytes);
    }
    auto backend = host::dbf::NewDbfBackend(dir.Options(&LoggedCalls()));
    Cursor c = OpenOk(*backend, k.table);
    TakeCallLog();
    k.body(c);
    std::vector<std::string> locks;
    for (std::string& call : TakeCallLog()) {
      if (call.starts_with("Lock ") || call.starts_with("Unlock ")) locks.push_back(call);
    }
    EXPECT_EQ(locks, k.locks);
  }
}

TEST(DbfLocks, ForcedLockWithoutACurrentRecordNamesItsOperation) {
  struct Case {
    std::string name;
    std::function<void(host::Cursor&)> lock;
    std::string message;
  };
  const Case cases[] = {
      {"RECLOCK", [](host::Cursor& c) { (void)c.Lock(); }, "RECLOCK T: no current record to lock"},
      {"FORCERECLOCK", [](host::Cursor& c) { c.LockWait(std::chrono::milliseconds(0)); },
       "FORCERECLOCK T: no current record to lock"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DataSetDir dir;
    dir.Put("2024/t.dbf", RawTable({{"KOD", 'C', 4}}, {}));
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto c = OpenOk(*backend, "T");
    ExpectRaises(ErrorKind::kRuntime, k.message, [&] { k.lock(*c); });
  }
}

// Inside SerializeAppends the cursor sees the table as it is now, from its first live record;
// no other user appends until what the body appended is stored; the body's own appends go on.
TEST(DbfLocks, SerializedAppendsSeeTheTableAsItIsAndHoldOffOtherAppenders) {
  DataSetDir dir;
  std::string path =
      dir.Put("2024/t.dbf", RawTable({{"KOD", 'C', 4}, {"ILE", 'N', 4}}, {{"*", "DEL", "1"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto others = host::dbf::NewDbfBackend(NoWait(dir));
  auto c = OpenOk(*backend, "T");
  ASSERT_TRUE(c->Eof());
  {
    auto w = OpenOk(*others, "T");
    w->Append();
    w->Put(0, Str("A"));
    w->Unlock();
  }
  auto other = OpenOk(*others, "T");
  bool ran = false;
  c->SerializeAppends(std::chrono::seconds(5), [&] {
    ran = true;
    ASSERT_FALSE(c->Eof());
    EXPECT_EQ(c->RecordNumber(), 2);
    EXPECT_TRUE(Equal(c->Get(0), Str("A   ")));
    const std::string refused = "RECAPPEND T: table T is being appended to by another user";
    ExpectRaises(ErrorKind::kLocked, refused, [&] { other->Append(); });
    c->Append();
    c->Put(0, Str("B"));
    c->Unlock();  // stored; appends stay serialised
    c->Append();
    c->Put(0, Str("C"));
    ExpectRaises(ErrorKind::kLocked, refused, [&] { other->Append(); });
  });
  ASSERT_TRUE(ran);
  // The last record was stored at the end, and stays current and locked.
  EXPECT_EQ(CountInHeader(path), 4u);
  EXPECT_EQ(c->RecordNumber(), 4);
  c->Put(1, Int(7));
  other->Append();  // appends are free again
  EXPECT_EQ(other->RecordNumber(), 5);
  other->Unlock();
  c->Unlock();
  EXPECT_THAT(Dump(*OpenOk(*others, "T")),
              ::testing::ElementsAre(::testing::ElementsAre("\"A   \"", "0"),
                                     ::testing::ElementsAre("\"B   \"", "0"),
                                     ::testing::ElementsAre("\"C   \"", "7"),
                                     ::testing::ElementsAre("\"    \"", "0")));
}

#if FIRMA_HAVE_FORK
// KONTAB's records are told apart by their account. Whether an appended account is listed
// already is judged on the live records as they are when it is stored: a deleted record lists
// none, and a record another user changed since this cursor read it counts as changed.
TEST(DbfLocks, AppendedAccountIsJudgedOnTheLiveRecordsAsTheyAreNow) {
  DataSetDir dir;
  dir.Put("2024/kontab.dbf", RawTable({{"KONTO", 'C', 12}}, {{"*", "11 1111"}, {"22 2222"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "KONTAB");
  ASSERT_TRUE(Equal(c->Get(0), Str("22 2222     ")));  // read, and kept in the cursor
  // Another process changes it, unseen by this one.
  Child other(dir, [](host::Backend& b, Child&) {
    auto o = OpenOk(b, "KONTAB");
    if (!o->Lock()) return 1;
    o->Put(0, Str("33 3333"));
    o->Unlock();
    return 0;
  });
  ASSERT_EQ(other.Wait(), 0);
  const std::pair<const char*, bool> appends[] = {
      {"33 3333", true}, {"11 1111", false}, {"22 2222", false}, {"22 2222", true}};
  for (const auto& [account, listed] : appends) {
    SCOPED_TRACE(account);
    c->Append();
    c->Put(0, Str(account));
    c->Unlock();
    EXPECT_EQ(c->ListedAlready(), listed);
    EXPECT_EQ(c->Eof(), listed);
  }
  EXPECT_THAT(Dump(*OpenOk(*backend, "KONTAB")),
              ::testing::ElementsAre(::testing::ElementsAre("\"33 3333     \""),
                                     ::testing::ElementsAre("\"11 1111     \""),
                                     ::testing::ElementsAre("\"22 2222     \"")));
}

// Sixteen processes at once look for the account, and append it when they find none, without
// serialising their appends, as the selection lists the company's account: the store keeps
// one record of it.
TEST(DbfLocks, RacingAppendsOfOneAccountLeaveOneRecord) {
  constexpr int kProcesses = 16;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    DataSetDir dir;
    dir.Put("2024/kontab.dbf", RawTable({{"KONTO", 'C', 12}}, {{"99 0000"}}));
    std::vector<std::unique_ptr<Child>> children;
    for (int who = 1; who <= kProcesses; ++who) {
      children.push_back(std::make_unique<Child>(dir, [](host::Backend& b, Child& self) {
        auto c = OpenOk(b, "KONTAB");
        self.Tell('R');
        self.Hear();
        for (; !c->Eof(); c->Skip()) {
          if (Equal(c->Get(0), Str("12 3456     "))) return 0;
        }
        c->Append();
        c->Put(0, Str("12 3456"));
        c->Unlock();
        return 0;
      }));
    }
    for (auto& child : children) ASSERT_EQ(child->Listen(), 'R');
    for (auto& child : children) child->Say('g');
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    EXPECT_THAT(Dump(*OpenOk(*backend, "KONTAB")),
                ::testing::ElementsAre(::testing::ElementsAre("\"99 0000     \""),
                                       ::testing::ElementsAre("\"12 3456     \"")));
  }
}

// Eight processes at once each look for a record and append it when there is none, or append
// the next number: under SerializeAppends the look and the append are one step.
TEST(DbfLocks, RacingFindOrCreateLeavesExactlyWhatOneUserAtATimeWould) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 15;
  struct Case {
    std::string name;
    // Runs in each process with its number.
    std::function<void(host::Cursor&, int)> body;
    size_t records;
    bool numbered;  // the records' NR are 1, 2, ... in some order
  };
  auto find_or_create = [](host::Cursor& c, int who) {
    for (; !c.Eof(); c.Skip()) {
      if (c.Get(0).AsString() == "X ") return;
    }
    c.Append();
    c.Put(0, Str("X"));
    c.Put(1, Int(who));
  };
  auto next_number = [](host::Cursor& c, int) {
    int64_t last = 0;
    for (; !c.Eof(); c.Skip()) last = std::max(last, c.Get(1).AsWhole());
    c.Append();
    c.Put(0, Str("N"));
    c.Put(1, Int(last + 1));
  };
  const Case cases[] = {
      {"find or create", find_or_create, 1, false},
      {"next number", next_number, kProcesses, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      DataSetDir dir;
      dir.Put("2024/t.dbf", RawTable({{"KTO", 'C', 2}, {"NR", 'N', 6}}, {}));
      std::vector<std::unique_ptr<Child>> children;
      for (int who = 1; who <= kProcesses; ++who) {
        children.push_back(std::make_unique<Child>(dir, [&k, who](host::Backend& b, Child& self) {
          auto c = OpenOk(b, "T");
          self.Tell('R');
          self.Hear();
          c->SerializeAppends(std::chrono::seconds(30), [&] { k.body(*c, who); });
          c->Unlock();
          return 0;
        }));
      }
      for (auto& child : children) ASSERT_EQ(child->Listen(), 'R');
      for (auto& child : children) child->Say('g');
      for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
      auto backend = host::dbf::NewDbfBackend(dir.Options());
      std::set<int64_t> numbers;
      size_t records = 0;
      auto c = OpenOk(*backend, "T");
      for (; !c->Eof(); c->Skip(), ++records) numbers.insert(c->Get(1).AsWhole());
      EXPECT_EQ(records, k.records);
      if (k.numbered) {
        EXPECT_EQ(numbers.size(), k.records);
        EXPECT_EQ(*numbers.begin(), 1);
        EXPECT_EQ(*numbers.rbegin(), int64_t(k.records));
      }
    }
  }
}
#endif

}  // namespace
}  // namespace fl::testing
