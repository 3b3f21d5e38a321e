// A power loss at every point of a whole selection and of a settings set, on files and on
// SQLite: the run goes through file layers that keep every write apart until it is synced
// (SimulatedDisk); then, for each change the run made to the disk, the disk is written out as a
// power loss just before it would leave it, keeping of what was not synced nothing, all of it,
// or an ordered part and a random choice of the rest. Every table must read whole there, and
// every change the host had reported done (its journal of changes, as it stood while no record
// lock or write transaction was held) must be there. The run's last point is its end, when
// the command reports the whole run done.
//
// FIRMA_DURABILITY_FULL=1 takes every point with eight random choices each; by default the
// points are sampled and take one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include "firma/host/env/cp852_env.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/dbf/dbf_test_support.h"
#include "firma/tests/durability/durability_support.h"
#include "firma/tests/sqlite/disk_vfs.h"
#include "firma/tests/support/simulated_disk.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;

// The points a default run takes: every one would take a minute on each store.
constexpr int kSampledPoints = 120;

class PowerLoss : public ::testing::TestWithParam<std::tuple<Store, Scenario>> {};

TEST_P(PowerLoss, EveryTableReadsWholeWithEveryChangeReportedDone) {
  const auto [store, scenario] = GetParam();
  const auto started = std::chrono::steady_clock::now();
  TempDir dir;
  const std::string pristine = dir / "pristine";
  PrepareDataSet(pristine, store, scenario);
  const std::string root = dir / "run";
  CopyDataSet(pristine, root);
  ScratchDir crashes;

  SimulatedDisk disk(root);
  std::optional<DiskVfs> vfs;
  if (store == Store::kSqlite) {
    vfs.emplace();
    vfs->set_disk(&disk);
  }
  host::Env& os = DiskCalls(disk, host::Cp852Env());
  Outcome run = RunScenario(root, scenario, &os, [&](host::DataSetHost* h) {
    if (h == nullptr) {
      disk.set_done(nullptr);
    } else {
      disk.set_done([h] { return h->changes().size(); });
    }
  });
  if (vfs) vfs->set_disk(nullptr);
  ASSERT_TRUE(run.completed) << run.error->Message();
  for (const Error& report : run.reports) ADD_FAILURE() << "reported: " << report.Message();
  if (scenario == Scenario::kSettingsSet) {
    ASSERT_TRUE(run.confirmed);
  }
  ASSERT_FALSE(run.journal.empty());
  // The run's writes went through the layers, or the disks written out below would hold the
  // tables as they were before it and prove nothing: the database's through the test VFS,
  // whatever VFS the store would pick of itself, the tables' through the Env.
  const std::string written = store == Store::kSqlite            ? "firma.db"
                              : scenario == Scenario::kSelection ? "2024/FIRMA.dbf"
                                                                 : "2024/Tabele/Ustaw.dbf";
  EXPECT_GT(disk.WritesTo(root + "/" + written), 0u) << written;

  const int changes = int(disk.changes());
  const int variants = FullRuns() ? 10 : 3;
  int checked = 0;
  int failures = 0;
  for (int point : Sample(changes + 1, kSampledPoints)) {
    const size_t cut = size_t(point - 1);
    const size_t done = cut == size_t(changes) ? run.journal.size() : disk.DoneAt(cut);
    for (int v = 0; v < variants && failures < 5; ++v) {
      Survivors survivors;
      survivors.kind = v == 0   ? Survivors::Kind::kNone
                       : v == 1 ? Survivors::Kind::kAll
                                : Survivors::Kind::kSome;
      survivors.seed = uint32_t(cut * 131 + size_t(v));
      const std::string crashed =
          crashes / ("crash-" + std::to_string(cut) + "-" + std::to_string(v));
      disk.WriteOut(cut, survivors, crashed);
      ::testing::AssertionResult whole =
          ReadsWholeWithTheChanges(crashed, store, run.journal, FirstChanges(done));
      ++checked;
      if (!whole) {
        ++failures;
        ADD_FAILURE() << "power lost before " << disk.DescribeChange(cut) << " (change " << cut
                      << " of " << changes << "), " << Describe(survivors) << ", " << done << " of "
                      << run.journal.size() << " changes reported done:" << whole.message();
      }
      fs::remove_all(crashed);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << Name(store) << " " << Name(scenario) << ": " << changes << " changes to the disk, "
            << checked << " disks after a power loss checked, " << run.journal.size()
            << " changes reported, " << seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PowerLoss,
    ::testing::Combine(::testing::Values(Store::kFiles, Store::kSqlite),
                       ::testing::Values(Scenario::kSelection, Scenario::kSettingsSet)),
    [](const auto& info) { return Name(std::get<0>(info.param)) + Name(std::get<1>(info.param)); });

// What a data set holds, to compare two: each file by its path under the root, a table file by
// its record count, the configuration by its text, the database by its tables' row counts.
std::map<std::string, std::string> Inventory(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string relative = e.path().string().substr(root.size() + 1);
    if (e.is_directory()) {
      out[relative] = "directory";
    } else if (e.path().extension() == ".dbf") {
      std::string bytes = FileContents(e.path().string());
      uint32_t count = 0;
      if (bytes.size() >= 8) std::memcpy(&count, bytes.data() + 4, 4);
      out[relative] = std::to_string(count) + " records";
    } else if (e.path().filename() == "firma.db") {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open(e.path().c_str(), &db), SQLITE_OK);
      std::string counts;
      for (const char* table : {"FIRMA", "USTAW", "MAGAZYN"}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + std::string(table)).c_str(), -1, &st,
                           nullptr);
        counts += std::string(table) + " " +
                  (sqlite3_step(st) == SQLITE_ROW ? std::to_string(sqlite3_column_int(st, 0))
                                                  : std::string(sqlite3_errmsg(db))) +
                  "; ";
        sqlite3_finalize(st);
      }
      sqlite3_close(db);
      out[relative] = counts;
    } else if (e.path().filename() != "firma.db-journal" &&
               e.path().filename() != "firma.db-reclock") {
      out[relative] = FileContents(e.path().string());
    }
  }
  return out;
}

class DemoPowerLoss : public ::testing::TestWithParam<Store> {};

// Once the demo says it is written, a power loss takes nothing of it: its directories, its
// configuration, every table with every record, and its database are there.
TEST_P(DemoPowerLoss, ADemoReportedWrittenIsWholeAfterAPowerLoss) {
  const Store store = GetParam();
  TempDir dir;
  SimulatedDisk disk(dir.path());
  std::optional<DiskVfs> vfs;
  if (store == Store::kSqlite) {
    vfs.emplace();
    vfs->set_disk(&disk);
  }
  host::Env& os = DiskCalls(disk, host::Cp852Env());
  const std::string written = dir / "data";
  host::WriteDemoDataSet(written, {.sql = store == Store::kSqlite, .os = &os});
  if (vfs) vfs->set_disk(nullptr);
  ScratchDir crashes;
  for (Survivors::Kind kind : {Survivors::Kind::kNone, Survivors::Kind::kSome}) {
    Survivors survivors;
    survivors.kind = kind;
    survivors.seed = 7;
    SCOPED_TRACE(Describe(survivors));
    const std::string lost = crashes / ("lost-" + std::to_string(int(kind)));
    disk.WriteOut(disk.changes(), survivors, lost);
    ASSERT_TRUE(fs::is_directory(lost + "/data"));
    EXPECT_TRUE(ReadsWholeWithTheChanges(lost + "/data", store, {}, {}));
    EXPECT_EQ(Inventory(lost + "/data"), Inventory(written));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, DemoPowerLoss, ::testing::Values(Store::kFiles, Store::kSqlite),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace fl::testing
