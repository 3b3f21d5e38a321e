// The commands that only read a data set (`settings list`, `settings get`, `select --dry-run`)
// store nothing, also where loading would repair values, and say what a real run would write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/real/demo_data_set.h"
#include "tests/cli/cli_test_support.h"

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
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(TakeSnapshot(dir / "data") == before) << "reading the settings stored something";
      if (c.args.back() == "--json") {
        Json doc = run.Document();
        std::vector<std::string> columns;
        for (const Json& w : doc["written"]) columns.push_back(w["column"].get<std::string>());
        EXPECT_EQ(columns, (std::vector<std::string>{"EDEKPODK", "EDEKPODR"}));
      } else {
        std::vector<std::string> lines;
        std::istringstream text(run.out);
        for (std::string line; std::getline(text, line);) {
          if (line.rfind("Loading would write back", 0) == 0) lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 1u) << run.out;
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

}  // namespace
}  // namespace fl::cli::testing
