// The table engine under the rules of a system whose locks and replaces are stricter than
// POSIX's, as Windows' are: a lock of a handle conflicts with the handle's own where one of them
// is exclusive, a range is released only as it was taken, no lock can be tested without taking
// it, and a file held open cannot be replaced (the replace closes the caller's handle first).
// An Env wrapper applies those rules over the running system's Env, so that every system runs
// the engine as Windows runs it. A kill at every step of a structure update, under both rules,
// leaves one whole table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "firma/host/dbf/dbf_file.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;

// A pid that no process has: the updates this Env makes are a killed process's.
constexpr int64_t kDeadPid = 99999999;

struct Range {
  int64_t start;
  int64_t length;
  host::LockMode mode;
  bool Overlaps(int64_t s, int64_t l) const { return s < start + length && start < s + l; }
};

class WindowsRules : public host::EnvWrapper {
 public:
  // `strict`: Windows' rules; otherwise the system's own, with only the kills and the pid.
  explicit WindowsRules(bool strict) : EnvWrapper(host::Env::Default()), strict_(strict) {}

  int Lock(host::Handle file, int64_t start, int64_t length, host::LockMode mode) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (strict_) {
      for (const Range& r : held_[file]) {
        if (r.Overlaps(start, length) &&
            (r.mode == host::LockMode::kExclusive || mode == host::LockMode::kExclusive)) {
          return EAGAIN;
        }
      }
    }
    int err = target().Lock(file, start, length, mode);
    if (err == 0) held_[file].push_back({start, length, mode});
    return err;
  }
  int Unlock(host::Handle file, int64_t start, int64_t length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Range>& ranges = held_[file];
    auto it = std::find_if(ranges.begin(), ranges.end(),
                           [&](const Range& r) { return r.start == start && r.length == length; });
    if (it == ranges.end()) {
      ++refused_unlocks_;
      if (strict_) return ENOLCK;
      return target().Unlock(file, start, length);
    }
    ranges.erase(it);
    return target().Unlock(file, start, length);
  }
  bool CanTestLocks() const override { return !strict_ && target().CanTestLocks(); }
  int TestLock(host::Handle file, int64_t start, int64_t length, bool* held) override {
    if (strict_) return ENOTSUP;
    return target().TestLock(file, start, length, held);
  }
  int Close(host::Handle handle) override {
    Step();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      held_.erase(handle);
    }
    return target().Close(handle);
  }
  int ReplaceFile(host::Handle dir, std::string_view replacement, std::string_view to,
                  host::Handle* held) override {
    Step();
    if (!strict_) return target().ReplaceFile(dir, replacement, to, held);
    if (held != nullptr && *held != host::Handle::kNone) {
      (void)Close(*held);
      *held = host::Handle::kNone;
    }
    Step();
    return target().Rename(dir, replacement, dir, to, true);
  }

  // Every call that changes a file or a name is a step a kill may come before.
  int OpenAt(host::Handle dir, std::string_view name, const host::OpenOptions& options,
             host::Handle* out) override {
    if (options.create != host::OpenOptions::Create::kExisting || options.truncate) Step();
    return target().OpenAt(dir, name, options, out);
  }
  int OpenBeneath(host::Handle dir, std::string_view relative, const host::OpenOptions& options,
                  host::Handle* out) override {
    if (options.create != host::OpenOptions::Create::kExisting || options.truncate) Step();
    return target().OpenBeneath(dir, relative, options, out);
  }
  int WriteAt(host::Handle file, const void* buffer, size_t size, int64_t offset,
              size_t* done) override {
    Step();
    return target().WriteAt(file, buffer, size, offset, done);
  }
  int Sync(host::Handle handle) override {
    Step();
    return target().Sync(handle);
  }
  int SyncData(host::Handle file) override {
    Step();
    return target().SyncData(file);
  }
  int Rename(host::Handle from_dir, std::string_view from, host::Handle to_dir, std::string_view to,
             bool replace) override {
    Step();
    return target().Rename(from_dir, from, to_dir, to, replace);
  }
  int Remove(host::Handle dir, std::string_view name, bool directory) override {
    Step();
    return target().Remove(dir, name, directory);
  }
  int64_t ProcessId() override { return kDeadPid; }

  // Before the `step`th step from now, `snapshot` is called: the files as a kill there leaves
  // them. 0: never.
  void KillAt(int step, std::function<void()> snapshot) {
    steps_ = 0;
    kill_at_ = step;
    snapshot_ = std::move(snapshot);
  }
  int steps() const { return steps_; }
  int refused_unlocks() const { return refused_unlocks_; }
  // The ranges held now, the open bytes of the tables left out.
  std::vector<Range> HeldBeyondOpenBytes() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Range> out;
    for (const auto& [handle, ranges] : held_) {
      for (const Range& r : ranges) {
        if (r.start != host::dbf::kOpenLockByte) out.push_back(r);
      }
    }
    return out;
  }

 private:
  void Step() {
    if (++steps_ == kill_at_ && snapshot_) snapshot_();
  }

  const bool strict_;
  std::mutex mutex_;
  std::map<host::Handle, std::vector<Range>> held_;
  int refused_unlocks_ = 0;
  int steps_ = 0;
  int kill_at_ = 0;
  std::function<void()> snapshot_;
};

std::unique_ptr<host::Cursor> OpenOk(host::Backend& b, std::string_view name) {
  host::Opened opened = b.Open(name);
  auto c = std::move(opened.cursor);
  EXPECT_NE(c, nullptr) << opened.absent.Message();
  return c;
}

std::string Stock() {
  return RawTable({{"KOD", 'C', 4}, {"ILE", 'N', 4}}, {{"A", "1"}, {"B", "2"}, {"C", "3"}});
}

void AppendOne(host::Cursor& c, const std::string& code) {
  c.Append();
  c.Put(0, Str(code));
  c.Put(1, Int(9));
  c.Unlock();
}

TEST(DbfUnderWindowsRules, EveryLockIsReleasedAsItWasTaken) {
  struct Case {
    const char* what;
    std::function<void(host::Cursor&)> run;
    size_t records;
  };
  const Case cases[] = {
      {"two appends, one after the other",
       [](host::Cursor& c) {
         AppendOne(c, "D");
         AppendOne(c, "E");
       },
       5},
      {"a record locked and stored, then the next",
       [](host::Cursor& c) {
         ASSERT_TRUE(c.Lock());
         c.Put(1, Int(5));
         c.Skip();
         ASSERT_TRUE(c.Lock());
         c.Put(1, Int(6));
         c.Unlock();
       },
       3},
      {"an append, then a record locked",
       [](host::Cursor& c) {
         AppendOne(c, "D");
         ASSERT_TRUE(c.Lock());
         c.Put(1, Int(4));
         c.Unlock();
       },
       4},
      {"appends serialised",
       [](host::Cursor& c) {
         c.SerializeAppends(std::chrono::seconds(10), [&] {
           AppendOne(c, "D");
           AppendOne(c, "E");
         });
       },
       5},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    DataSetDir dir;
    dir.Put("2024/stan.dbf", Stock());
    WindowsRules rules(true);
    auto b = host::dbf::NewDbfBackend(dir.Options(&rules));
    auto c = OpenOk(*b, "STAN");
    ASSERT_NE(c, nullptr);
    test.run(*c);
    EXPECT_EQ(rules.refused_unlocks(), 0);
    EXPECT_TRUE(rules.HeldBeyondOpenBytes().empty());
    // Another user gets every record and the next append.
    auto other_backend = host::dbf::NewDbfBackend(dir.Options());
    auto other = OpenOk(*other_backend, "STAN");
    EXPECT_EQ(Dump(*other).size(), test.records);
    other = OpenOk(*other_backend, "STAN");
    for (; !other->Eof(); other->Skip()) {
      EXPECT_TRUE(other->Lock()) << "record " << other->RecordNumber();
    }
    other->Unlock();
    AppendOne(*other, "Z");
  }
}

// An old warehouse table of many records, which a structure update widens and extends.
std::string OldWarehouses(int records) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < records; ++i) rows.push_back({"M" + std::to_string(i), "Opis", "1.0"});
  return RawTable({{"MAGAZYN", 'C', 10}, {"OPIS", 'C', 12}, {"STARE", 'N', 3, 1}}, rows);
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::copy(fs::path(from), fs::path(to), fs::copy_options::recursive);
}

TEST(DbfUnderWindowsRules, AStructureUpdateKilledAtAnyStepLeavesOneWholeTable) {
  constexpr int kRecords = 300;
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "Windows' rules" : "the system's rules");
    // The steps of one whole update, counted first.
    int steps = 0;
    {
      DataSetDir dir;
      dir.Put("2024/magazyn.dbf", OldWarehouses(kRecords));
      WindowsRules rules(strict);
      auto b = host::dbf::NewDbfBackend(dir.Options(&rules));
      rules.KillAt(0, nullptr);
      b->UpdateStructure(dir.year() + "\\MAGAZYN");
      steps = rules.steps();
    }
    ASSERT_GT(steps, 3);
    int old_tables = 0, new_tables = 0;
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE("killed before step " + std::to_string(step));
      DataSetDir dir;
      dir.Put("2024/magazyn.dbf", OldWarehouses(kRecords));
      TempDir killed;
      const std::string left = killed / "left";
      WindowsRules rules(strict);
      {
        auto b = host::dbf::NewDbfBackend(dir.Options(&rules));
        rules.KillAt(step, [&] { CopyTree(dir.root(), left); });
        b->UpdateStructure(dir.year() + "\\MAGAZYN");
      }
      ASSERT_TRUE(fs::exists(left));
      // What the kill left opens as one whole table, old or new, with every record.
      host::dbf::DbfOptions options = dir.Options();
      options.root = left;
      options.data_dir = left + "/2024";
      auto b = host::dbf::NewDbfBackend(options);
      auto c = OpenOk(*b, "MAGAZYN");
      ASSERT_NE(c, nullptr);
      const bool updated = c->columns().size() == 4;
      ++(updated ? new_tables : old_tables);
      auto rows = Dump(*c);
      ASSERT_EQ(rows.size(), size_t(kRecords));
      const std::string last = "M" + std::to_string(kRecords - 1);
      EXPECT_EQ(rows.back()[0], "\"" + last + std::string(10 - last.size(), ' ') + "\"");
      c.reset();
      // The next update completes the work and takes away what the killed one left.
      b->UpdateStructure(left + "/2024\\MAGAZYN");
      c = OpenOk(*b, "MAGAZYN");
      EXPECT_EQ(c->columns().size(), 4u);
      EXPECT_EQ(Dump(*c).size(), size_t(kRecords));
      EXPECT_EQ(ListDirectory(left + "/2024"), std::vector<std::string>{"magazyn.dbf"});
    }
    // The kills came before the replace and after it.
    EXPECT_GT(old_tables, 0);
    EXPECT_GT(new_tables, 0);
  }
}

}  // namespace
}  // namespace fl::testing
