// A data set in files whose disk fails a write: the selection's journal names exactly what the
// tables hold afterwards, and the failure is told, as a report, the error that ended the
// selection or an error its silent steps swallowed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "firma/common/object.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/dbf/dbf_test_support.h"
#include "firma/tests/support/journal_replay.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

struct Outcome {
  std::vector<host::Change> journal;
  std::optional<Error> error;  // what reached the caller
  std::vector<Error> reports;
  std::vector<Error> suppressed;

  // Every error the run shows, one line each.
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    if (error) out.push_back("error " + error->Message());
    for (const Error& e : reports) out.push_back("report " + e.Message());
    for (const Error& e : suppressed) out.push_back("suppressed " + e.Message());
    return out;
  }
};

// One selection of 2024 on the data set, its files written through `os` (quiet: without the
// warehouse check); the tables the run left open are closed, as the application's table pool
// is, before the journal is taken.
Outcome Select(const std::string& root, host::Env* os, bool quiet = false) {
  Outcome run;
  std::unique_ptr<host::DataSetHost> host;
  run.error = RaisedIfAny([&] {
    host = host::DataSetHost::Open(
        {.root = root, .year = 2024, .today = Date::FromYmd(2024, 6, 14), .os = os});
  });
  if (!host) return run;
  host::HostScope scope(*host);
  ProvideApplicationGlobals(*host, {.month = 6});
  try {
    Value lcicho = Bool(quiet);
    WYBIERZTAFIRME(Args(&lcicho, 1));
  } catch (const ErrorException& e) {
    run.error = e.error();
  } catch (const Abandoned& a) {
    run.error = a.error;
  }
  (void)RaisedIfAny([&] { Send(host->PULAZBIOROW(), "zamknijWszystkie"); });
  run.journal = host->TakeChanges();
  if (run.error) host->ReachedCaller(*run.error);
  run.reports = host->TakeReports();
  run.suppressed = host->TakeSuppressed();
  return run;
}

StoredTables StoredIn(const std::string& root) {
  auto files = host::dbf::NewDbfBackend({.root = root, .data_dir = root + "/2024"});
  return Stored({files.get()});
}

class FullDiskTest : public ::testing::Test {
 protected:
  FullDiskTest() { host::WriteDemoDataSet(demo_); }
  ~FullDiskTest() override { ArmFault({}); }

  // A fresh copy of the demo data set.
  std::string Copy() {
    fs::remove_all(run_);
    fs::copy(demo_, run_, fs::copy_options::recursive);
    return run_;
  }

  TempDir dir_;
  std::string demo_ = dir_ / "demo";
  std::string run_ = dir_ / "run";
};

std::string Lines(const std::vector<host::Change>& journal) {
  std::string out;
  for (const host::Change& c : journal) {
    out += c.table + " " + std::to_string(c.record) + " " +
           (c.appended            ? "appended"
            : c.structure.empty() ? c.column
                                  : c.structure) +
           "\n";
  }
  return out;
}

// Each write of the selection fails in turn, once (a write refused for a moment) or from then
// on (a disk that is full), with "No space left on device".
TEST_F(FullDiskTest, TheJournalNamesWhatTheTablesHoldWhicheverWriteFails) {
  int writes = 0;
  for (bool full : {false, true}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(full ? "full from write #" : "write #") + std::to_string(nth));
      std::string root = Copy();
      StoredTables before = StoredIn(root);
      ArmFault({OsCall::kPwrite, nth, full, ENOSPC});
      Outcome run = Select(root, &FaultyCalls());
      const bool fired = FaultFired();
      ArmFault({});
      EXPECT_TRUE(HoldsTheJournal(before, run.journal, StoredIn(root))) << Lines(run.journal);
      if (fired) {
        // The write that failed is never passed over in silence.
        EXPECT_THAT(run.Shown(), Contains(HasSubstr("No space left on device")));
      }
      if (!fired) break;
      writes = std::max(writes, nth);
    }
  }
  // The demo's selection repairs the company record, lists its account, creates and fills
  // the special counterparties and the settings: every one of them fails once here.
  EXPECT_GE(writes, 10);
}

// The tables the selection's silent steps create (the special counterparties') cannot be
// made on a full disk: the steps go on without them, as they must, and the host keeps the
// error. (Without the warehouse check, whose decision cannot be stored either and ends the
// selection before.)
TEST_F(FullDiskTest, ATableThatCannotBeCreatedIsAnErrorSuppressedNotForgotten) {
  std::string root = Copy();
  ArmFault({OsCall::kPwrite, 1, true, ENOSPC});
  Outcome run = Select(root, &FaultyCalls(), /*quiet=*/true);
  ArmFault({});
  EXPECT_THAT(run.Shown(), Contains(MatchesRegex("suppressed XDLSTRUCTUREUPDATE KONTRSPEC: .*"
                                                 "KONTRSPEC.dbf.*: write failed \\(No space left "
                                                 "on device\\)")));
  for (const Error& e : run.suppressed) {
    EXPECT_EQ(e.kind, ErrorKind::kIo) << e.Message();
    EXPECT_EQ(e.detail, "No space left on device");
  }
  EXPECT_FALSE(fs::exists(root + "/2024/KONTRSPEC.dbf"));
}

}  // namespace
}  // namespace fl::testing
