// Every OS call of a whole selection and of a settings set failing in turn, on files and on
// SQLite: for the tables in files each call of the store's Env, for SQLite each
// method of its VFS or each system call of the VFS below, with EIO, ENOSPC, EACCES, EINTR, or
// cut short; once, or from that call on. The run may end in an error or a report, never in a
// crash, a hang or an internal error; afterwards every table reads whole, every change the
// host's journal lists is stored (it lists a change once the store has accepted it, so the one
// the failure interrupted is listed only where the store had it whole), and the same run made
// again without failures completes. The calls go through the power-loss layers too, which
// must bear them failing.
//
// FIRMA_DURABILITY_FULL=1 fails every call; by default every call of a settings set and a
// sample of a selection's, spread over the run.
// FIRMA_DURABILITY_VERBOSE=1 prints how each run ended.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "firma/host/env/cp852_env.h"
#include "firma/tests/dbf/dbf_test_support.h"
#include "firma/tests/durability/durability_support.h"
#include "firma/tests/sqlite/disk_vfs.h"
#include "firma/tests/support/fault_kinds.h"
#include "firma/tests/support/simulated_disk.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;

// The calls of a selection a default run fails, of some thousands; a settings set fails each
// of its calls.
constexpr int kSampledPoints = 24;

struct Case {
  Store store;
  Scenario scenario;
  int failure;
  bool persistent = false;
  // Files: the kind of call counted. SQLite: the level.
  OsCall call = OsCall::kAny;
  DiskVfs::Level level = DiskVfs::Level::kMethod;
};

std::string CaseName(const Case& c) {
  std::string name = Name(c.store) + Name(c.scenario);
  std::string failure = FailureName(c.failure);
  for (char& ch : failure) {
    if (ch == ' ') ch = '_';
  }
  name += "_" + failure;
  if (c.store == Store::kSqlite) {
    name += c.level == DiskVfs::Level::kMethod ? "_Methods" : "_SystemCalls";
  } else if (c.call == OsCall::kPwrite) {
    name += "_Writes";
  }
  if (c.persistent) name += "_FromThenOn";
  return name;
}

void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

class FaultInjection : public ::testing::TestWithParam<Case> {};

TEST_P(FaultInjection, NeverACrashATornTableOrAChangeClaimedThatIsNotStored) {
  const Case c = GetParam();
  const auto started = std::chrono::steady_clock::now();
  ScratchDir runs;
  const std::string pristine = runs / "pristine";
  PrepareDataSet(pristine, c.store, c.scenario);

  // One run with the fault armed at `nth`; INT_MAX counts the calls of a clean run.
  struct Result {
    Outcome outcome;
    bool fired = false;
    std::string call;
    int seen = 0;
  };
  auto run = [&](int nth, const std::string& root) {
    Result r;
    CopyDataSet(pristine, root);
    SimulatedDisk disk(root);
    std::optional<DiskVfs> vfs;
    if (c.store == Store::kSqlite) {
      vfs.emplace();
      vfs->set_disk(&disk);
    }
    host::Env& below = DiskCalls(disk, host::Cp852Env());
    host::Env& os = c.store == Store::kFiles ? FaultyCallsOver(below) : below;
    if (c.store == Store::kFiles) {
      ArmFault({c.call, nth, c.persistent, c.failure});
    } else {
      vfs->Arm(c.level, nth, c.failure, c.persistent);
    }
    r.outcome = RunScenario(root, c.scenario, &os);
    if (c.store == Store::kFiles) {
      r.fired = FaultFired();
      r.call = FaultedCall();
      r.seen = ArmFault({});
    } else {
      r.fired = vfs->fired();
      r.call = vfs->fired_call();
      r.seen = vfs->seen();
      vfs->Disarm();
      vfs->set_disk(nullptr);
    }
    return r;
  };

  // A change the journal lists is one the store has accepted, so every change it lists is
  // held against the run.
  ASSERT_TRUE(JournalWaitsForTheStore(pristine, runs / "probe"));
  const Result clean = run(INT_MAX, runs / "clean");
  ASSERT_TRUE(clean.outcome.completed) << clean.outcome.error->Message();
  ASSERT_GT(clean.seen, 0);
  fs::remove_all(runs / "clean");

  int points = 0;
  int failed_runs = 0;
  int problems = 0;
  const int bound = c.scenario == Scenario::kSettingsSet ? clean.seen : kSampledPoints;
  for (int nth : Sample(clean.seen, bound)) {
    const std::string root = runs / ("point-" + std::to_string(nth));
    const Result r = run(nth, root);
    if (!r.fired) {
      fs::remove_all(root);
      continue;
    }
    ++points;
    const Outcome& o = r.outcome;
    if (!o.completed || !o.reports.empty()) ++failed_runs;
    const std::string where =
        r.call + " failing with " + FailureName(c.failure) + (c.persistent ? " from then on" : "");
    if (std::getenv("FIRMA_DURABILITY_VERBOSE") != nullptr) {
      std::cout << where << ": "
                << (o.error              ? o.error->Message()
                    : !o.reports.empty() ? "reported " + o.reports.front().Message()
                                         : std::string("ok"))
                << "\n";
    }
    if (o.error) {
      EXPECT_NE(o.error->kind, ErrorKind::kInternal) << where << ": " << o.error->Message();
    }
    for (const Error& report : o.reports) {
      EXPECT_NE(report.kind, ErrorKind::kInternal) << where << ": " << report.Message();
    }
    // The journal lists a change once its store has accepted it: every change it lists is
    // held against the run, the one the failure interrupted too where it got that far.
    const std::vector<size_t> claimed = FirstChanges(o.journal.size());
    ::testing::AssertionResult whole = ReadsWholeWithTheChanges(root, c.store, o.journal, claimed);
    if (!whole) {
      ++problems;
      ADD_FAILURE() << where << " (the run " << (o.completed ? "completed" : "did not complete")
                    << (o.error ? ": " + o.error->Message() : std::string())
                    << "):" << whole.message();
    }
    // The data set stays usable: the same run again, nothing failing, completes and stores
    // what it reports.
    const Outcome again = RunScenario(root, c.scenario, nullptr);
    if (!again.completed || !again.reports.empty()) {
      ++problems;
      ADD_FAILURE() << "after " << where << ", the run again: "
                    << (again.error             ? again.error->Message()
                        : again.reports.empty() ? std::string()
                                                : again.reports.front().Message());
    } else {
      EXPECT_TRUE(ReadsWholeWithTheChanges(root, c.store, again.journal,
                                           FirstChanges(again.journal.size())))
          << "after " << where << ", the run again";
    }
    fs::remove_all(root);
    if (problems >= 5) break;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << CaseName(c) << ": " << clean.seen << " calls, " << points << " failed in turn, "
            << failed_runs << " runs with an error or a report, " << seconds << " s\n";
}

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (Scenario scenario : {Scenario::kSelection, Scenario::kSettingsSet}) {
    for (int failure : kFailures) out.push_back({Store::kFiles, scenario, failure});
    for (int failure : {EIO, ENOSPC, EACCES}) {
      out.push_back(
          {Store::kSqlite, scenario, failure, false, OsCall::kAny, DiskVfs::Level::kMethod});
    }
    for (int failure : {EIO, EINTR, kShortTransfer}) {
      out.push_back(
          {Store::kSqlite, scenario, failure, false, OsCall::kAny, DiskVfs::Level::kSystemCall});
    }
  }
  // A disk that is full from one write on, and one that is gone from one call on.
  out.push_back({Store::kFiles, Scenario::kSelection, ENOSPC, true, OsCall::kPwrite});
  out.push_back({Store::kFiles, Scenario::kSelection, EIO, true, OsCall::kAny});
  out.push_back(
      {Store::kSqlite, Scenario::kSelection, ENOSPC, true, OsCall::kAny, DiskVfs::Level::kMethod});
  out.push_back(
      {Store::kSqlite, Scenario::kSelection, EIO, true, OsCall::kAny, DiskVfs::Level::kSystemCall});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultInjection, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace fl::testing
