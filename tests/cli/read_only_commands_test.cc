// The commands that only read a data set (`settings list`, `settings get`, `select --dry-run`)
// store nothing, also where loading would repair values, and say what a real run would write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A fresh demo data set: its settings record has EDEKPODR empty, so loading fills it.
TEST(ReadOnlyCommands, SettingsReadsReportTheRepairsAndStoreNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"list", {"settings", "list"}},
      {"list json", {"settings", "list", "--json"}},
      {"get", {"settings", "get", "EDEKPODR"}},
      {"get json", {"settings", "get", "EDEKPODR", "--json"}},
  };
  for (bool sql : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sql ? " SQLite" : " files"));
      TempDir dir;
      host::WriteDemoDataSet(dir / "data", {.sql = sql});
      Snapshot before = TakeSnapshot(dir / "data");
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--data", dir / "data"});
      FirmaRun run = Firma(args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(TakeSnapshot(dir / "data") == before) << "reading the settings stored something";
      if (c.args.back() == "--json") {
        EXPECT_EQ(run.err, "");
        Json doc = run.Document();
        std::vector<std::string> columns;
        for (const Json& w : doc["written"]) columns.push_back(w["column"].get<std::string>());
        EXPECT_EQ(columns, (std::vector<std::string>{"EDEKPODK", "EDEKPODR"}));
      } else {
        std::vector<std::string> lines;
        // A note on the error stream, not part of what was asked for.
        EXPECT_EQ(run.out.find("Loading would write back"), std::string::npos) << run.out;
        std::istringstream text(run.err);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_THAT(lines[0], HasSubstr("Loading would write back 2 values (not stored): USTAW "
                                        "record 1 EDEKPODK: "));
        EXPECT_THAT(lines[0], HasSubstr("; USTAW record 1 EDEKPODR: 0 -> "));
      }
    }
  }
}

// A dry run needs no temporary space (TMPDIR names no directory here) and names the data set
// itself: its root is KatalogKorzenia.
TEST(ReadOnlyCommands, DryRunNeedsNoTemporarySpaceAndNamesTheDataSet) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "data");
  Snapshot before = TakeSnapshot(dir / "data");
  FirmaRun run = Firma({"select", "--data", dir / "data", "--json", "--dry-run"},
                       {.tmpdir = dir / "no-such-directory"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(TakeSnapshot(dir / "data") == before);
  Json doc = run.Document();
  EXPECT_EQ(doc["globals"]["KatalogKorzenia"], fs::weakly_canonical(dir / "data").string());
  EXPECT_EQ(doc["globals"]["KatalogDanych"],
            (fs::weakly_canonical(dir / "data") / "2024").string());
  EXPECT_FALSE(fs::exists(dir / "no-such-directory"));
}

// A data set whose every table is damaged: a clear error naming the table, and nothing of it
// changed; no temporary space is asked for before the data set is read.
TEST(ReadOnlyCommands, EveryTableDamagedIsAClearErrorAndChangesNothing) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "data");
  for (const auto& entry : fs::recursive_directory_iterator(dir / "data")) {
    if (entry.path().extension() == ".dbf") std::ofstream(entry.path(), std::ios::trunc) << "xx";
  }
  Snapshot before = TakeSnapshot(dir / "data");
  struct Case {
    std::vector<std::string> args;
    std::string table;  // the damaged table the message names
  };
  const Case cases[] = {
      {{"select", "--data", dir / "data", "--year", "2024", "--dry-run"}, "FIRMA"},
      {{"settings", "list", "--data", dir / "data", "--year", "2024"}, "USTAW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    FirmaRun run = Firma(c.args, {.tmpdir = dir / "no-such-directory"});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.table));
    EXPECT_THAT(run.err, HasSubstr("truncated: 2 bytes is no DBF header"));
    EXPECT_TRUE(TakeSnapshot(dir / "data") == before);
  }
}

// Another user holds the company record and the settings record: the dry run lists both as
// held, with what it did about each (the forced repair of the company record refused, the
// warehouse decision and the settings repair skipped), and `check` shows them; nothing of the
// data set changes and the other user's locks stay theirs.
TEST(ReadOnlyCommands, RecordsAnotherUserHoldsAreListedAsHeld) {
  struct Case {
    const char* name;
    bool sql;
    int firma_record;  // the company record of 2024: its row key in SQLite
  };
  const Case cases[] = {{"files", false, 1}, {"SQLite", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir / "data";
    host::WriteDemoDataSet(root, {.sql = c.sql});
    auto other = host::DataSetHost::Open({.root = root});
    for (const char* table : {"FIRMA", "USTAW"}) {
      other->OTWORZZBIOR(table);
      ASSERT_TRUE(other->RECLOCK()) << table;
    }
    Snapshot before = TakeSnapshot(root);
    const std::string firma = std::to_string(c.firma_record);
    const std::vector<std::string> lines = {
        "record " + firma +
            " of table FIRMA is locked by another user: FORCERECLOCK refused, RECLOCK skipped",
        "record 1 of table USTAW is locked by another user: RECLOCK skipped"};

    FirmaRun json = Firma({"select", "--data", root, "--json", "--dry-run"});
    EXPECT_EQ(json.status, 0) << json.err;
    Json held = Json::array();
    for (auto [table, record, operation] :
         {std::tuple{"FIRMA", c.firma_record, "FORCERECLOCK"},
          std::tuple{"FIRMA", c.firma_record, "RECLOCK"}, std::tuple{"USTAW", 1, "RECLOCK"}}) {
      held.push_back({{"table", table}, {"record", record}, {"operation", operation}});
    }
    EXPECT_EQ(json.Document()["held"], held);

    FirmaRun summary = Firma({"select", "--data", root, "--dry-run"});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_THAT(summary.out, HasSubstr("Held by another user (2):\n  " + lines[0] + "\n  " +
                                       lines[1] + "\nSelection completed.\n"));

    FirmaRun check = Firma({"check", "--format", "jsonl", root});
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_EQ(check.Document()["held"], Json(lines)) << check.out;

    EXPECT_TRUE(TakeSnapshot(root) == before) << "a dry run changed the data set";
    auto third = host::DataSetHost::Open({.root = root});
    for (const char* table : {"FIRMA", "USTAW"}) {
      third->OTWORZZBIOR(table);
      EXPECT_FALSE(third->RECLOCK()) << table << " is no longer the other user's";
    }
  }
}

}  // namespace
}  // namespace fl::cli::testing
