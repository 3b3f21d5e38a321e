// Record locks and appends between processes and between work areas of one process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

std::unique_ptr<host::Cursor> OpenOk(host::Backend& b, std::string_view name) {
  Error why;
  auto c = b.Open(name, &why);
  EXPECT_NE(c, nullptr) << why.Message();
  return c;
}

// A child process that runs `body` with its own backend (its own open files, so its own
// locks) and talks to the parent through two pipes.
class Child {
 public:
  template <typename Body>
  Child(const DataSetDir& dir, Body body) {
    if (::pipe(to_child_) != 0 || ::pipe(to_parent_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      int code = 0;
      try {
        auto backend = host::dbf::NewDbfBackend(dir.Options());
        code = body(*backend, *this);
      } catch (const ErrorException& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        code = 100;
      }
      ::_exit(code);
    }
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
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int to_child_[2];
  int to_parent_[2];
  pid_t pid_ = -1;
};

std::string Records() {
  return RawTable({{"KOD", 'C', 4}, {"ILE", 'N', 4}}, {{"A", "1"}, {"B", "2"}});
}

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
  auto err = Raised([&] { c->LockWait(std::chrono::milliseconds(30)); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ErrorKind::kLocked);
  EXPECT_EQ(err->Message(), "FORCERECLOCK T: record 1 of table T is locked by another user");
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

// The lock wait uses the OS table's clock, so the bound is reached without waiting.
int64_t fake_now = 0;

TEST(DbfLocks, ForcedLockWaitsUntilGrantedOrTheBound) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", Records());
  static host::dbf::OsCalls calls = host::dbf::SystemCalls();
  calls.monotonic_ms = [] { return fake_now; };
  calls.sleep_ms = [](int64_t ms) { fake_now += ms; };
  auto backend = host::dbf::NewDbfBackend(dir.Options(&calls));
  auto holder = OpenOk(*backend, "T");
  ASSERT_TRUE(holder->Lock());
  auto waiter = OpenOk(*backend, "T");
  fake_now = 0;
  auto err = Raised([&] { waiter->LockWait(std::chrono::seconds(10)); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ErrorKind::kLocked);
  EXPECT_EQ(err->Message(), "FORCERECLOCK T: record 1 of table T is locked by another user");
  EXPECT_EQ(fake_now, 10000);  // it waited exactly the bound, on the fake clock

  // Released during the wait: the waiter gets the lock.
  static host::Cursor* to_release;
  to_release = holder.get();
  calls.sleep_ms = [](int64_t ms) {
    fake_now += ms;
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

  std::string file = ReadFile(path);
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

TEST(DbfLocks, FailedAppendWritesLeaveTheTableConsistent) {
  for (int nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    DataSetDir dir;
    std::string path = dir.Put("2024/t.dbf", Records());
    auto backend = host::dbf::NewDbfBackend(dir.Options(&FaultyCalls()));
    auto c = OpenOk(*backend, "T");
    ArmFault({OsCall::kPwrite, nth, false});
    auto err = Raised([&] { c->Append(); });
    ArmFault({});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, ErrorKind::kIo);
    EXPECT_THAT(err->Message(), ::testing::StartsWith("RECAPPEND T: " + path + ": write failed"));
    c.reset();
    auto check = host::dbf::NewDbfBackend(dir.Options());
    auto d = OpenOk(*check, "T");
    EXPECT_EQ(Dump(*d).size(), 2u);
    // Neither the append lock nor the new record's lock is left behind.
    d->Append();
    EXPECT_EQ(d->RecordNumber(), 3);
  }
}

}  // namespace
}  // namespace fl::testing
