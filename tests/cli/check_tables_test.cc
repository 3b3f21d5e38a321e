// `firma check` as the office's health check: every table of the year that cannot be read is
// named in the row, also where the selection's silent steps skip it or no step reads it at all,
// and such a row is not "ok".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "firma/cli/check_command.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"
#include "firma/tests/dbf/dbf_test_support.h"
#include "firma/tests/sqlite/sqlite_fixture.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using fl::testing::DatabaseFile;
using fl::testing::MemoPointer;
using fl::testing::RawColumn;
using fl::testing::RawMemoFile;
using fl::testing::RawMemoLayout;
using fl::testing::RawTable;
using fl::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The special customers as the host keeps them: three records of 81 bytes after a header of
// 129.
std::string SpecialCustomers() {
  return RawTable({{"ID", 'N', 10}, {"NAZWA", 'C', 60}, {"SKROT", 'C', 10}},
                  {{"1", "Kontrahent incydentalny", "Incyd"},
                   {"2", "Kontrahent anonimowy", "Anonim"},
                   {"3", "Brak kontrahenta", "Brak"}});
}

void SetRecordCount(std::string& table, uint32_t count) {
  for (int i = 0; i < 4; ++i) table[size_t(4 + i)] = char(count >> (8 * i) & 0xFF);
}

// Executes statements on the SQLite database as another program would.
void ExecSqlite(const std::string& db_path, const std::string& sql) {
  fl::testing::RawDb(db_path).Exec(sql);
}

struct DamageCase {
  const char* name;
  bool sql;  // the demo with its SQLite database
  std::function<void(const std::string& root)> damage;
  std::string table;   // named in `unreadable`
  std::string report;  // the row's report about it, after the root; its start for SQLite
};

TEST(CheckTables, EveryTableOfTheYearThatCannotBeReadIsNamedAndTheRowIsNotOk) {
  const std::string memo_table =
      RawTable({{"NUMER", 'C', 10}, {"TRESC", 'M', 10}}, {{"1", MemoPointer(1)}}, /*version=*/0x83);
  const DamageCase cases[] = {
      {"the special customers cut to 97 bytes, which their silent step skips", false,
       [](const std::string& root) {
         WriteFile(root + "/2024/KONTRSPEC.dbf", SpecialCustomers().substr(0, 97));
       },
       "KONTRSPEC",
       "check KONTRSPEC: ROOT/2024/KONTRSPEC.dbf: header length 129 exceeds the file size 97"},
      {"a table no step reads, counting more records than it holds", false,
       [](const std::string& root) {
         std::string table = SpecialCustomers();
         SetRecordCount(table, 5);
         WriteFile(root + "/2024/FAKTURY.dbf", table);
       },
       "FAKTURY",
       "check FAKTURY: ROOT/2024/FAKTURY.dbf: the header counts 5 records of 81 bytes, but the "
       "file has only 373 bytes"},
      {"a table in Tabele that is no table", false,
       [](const std::string& root) {
         WriteFile(root + "/2024/Tabele/Inne.dbf", std::string(64, '\xE8'));
       },
       "INNE", "check INNE: ROOT/2024/Tabele/Inne.dbf: not a DBF table (version byte 0xE8)"},
      {"a memo column whose memo file is missing", false,
       [&](const std::string& root) { WriteFile(root + "/2024/NOTATKI.dbf", memo_table); },
       "NOTATKI", "check NOTATKI.TRESC: ROOT/2024/NOTATKI.dbt: the memo file does not exist"},
      {"a memo file whose header gives no block size", false,
       [&](const std::string& root) {
         std::string table = memo_table;
         table[0] = char(0xF5);  // FoxPro: a .fpt memo file
         WriteFile(root + "/2024/NOTATKI.dbf", table);
         std::string memo = RawMemoFile(RawMemoLayout::kFoxPro, {"notatka"}).bytes;
         memo[6] = memo[7] = '\0';
         WriteFile(root + "/2024/NOTATKI.fpt", memo);
       },
       "NOTATKI",
       "check NOTATKI.TRESC: ROOT/2024/NOTATKI.fpt: the memo file's header gives the block size "
       "0"},
      {"a table of the database, which no step reads, whose index lost an entry", true,
       [](const std::string& root) {
         ExecSqlite(root + "/firma.db",
                    "CREATE TABLE DOKUMENTY (NUMER CHAR(10));"
                    "CREATE INDEX DOKUMENTY_NUMER ON DOKUMENTY (NUMER);"
                    "INSERT INTO DOKUMENTY VALUES ('FV 1'), ('FV 2'), ('FV 3');");
         DatabaseFile file(root + "/firma.db");
         file.SetCellCount("DOKUMENTY_NUMER", 2);
         file.Write();
         // Listed among the tables the database keeps.
         std::string conf = FileContents(root + "/dataset.conf");
         conf.insert(conf.rfind('\n'), " DOKUMENTY");
         std::ofstream(root + "/dataset.conf", std::ios::trunc) << conf;
       },
       "DOKUMENTY",
       "check DOKUMENTY: database ROOT/firma.db is damaged: table DOKUMENTY fails SQLite's "
       "integrity check ("},
  };
  for (const DamageCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string root = dir / "data";
    host::WriteDemoDataSet(root, {.sql = tc.sql});
    {
      // The untouched data set is the control: its row is ok.
      CheckJobResult clean = CheckDataSet({.root = root, .year = 2024});
      ASSERT_TRUE(clean.row);
      EXPECT_EQ(RowStatus(*clean.row), "ok");
    }
    tc.damage(root);
    std::string expected = tc.report;
    expected.replace(expected.find("ROOT"), 4, root);

    CheckJobResult result = CheckDataSet({.root = root, .year = 2024});
    ASSERT_TRUE(result.row);
    const CheckRow& row = *result.row;
    EXPECT_TRUE(row.completed) << row.failure;
    EXPECT_EQ(RowStatus(row), "reports");
    EXPECT_FALSE(RowIsClean(row));
    EXPECT_THAT(row.unreadable, ElementsAre(tc.table));
    // SQLite's own findings follow in parentheses. A silent step that opened the table
    // swallowed the same damage: the row names it among its suppressed errors, once.
    const ::testing::Matcher<std::string> report =
        tc.sql ? ::testing::Matcher<std::string>(StartsWith(expected))
               : ::testing::Matcher<std::string>(::testing::Eq(expected));
    if (row.suppressed.empty()) {
      EXPECT_THAT(row.reports, ElementsAre(report));
    } else {
      EXPECT_THAT(row.reports, IsEmpty());
      const std::string damage = expected.substr(expected.find(": ") + 2);
      EXPECT_THAT(row.suppressed, ElementsAre(::testing::HasSubstr(damage)));
    }
    EXPECT_THAT(row.held, IsEmpty());
  }
}

// A small table of the database that fails its integrity check keeps the data set from
// opening: the row fails, and names the table.
TEST(CheckTables, ADamagedTableThatStopsTheDataSetIsNamed) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root, {.sql = true});
  DatabaseFile file(root + "/firma.db");
  file.SetCellCount("FIRMA_ROK", 1);
  file.Write();
  CheckJobResult result = CheckDataSet({.root = root, .year = 2024});
  ASSERT_TRUE(result.row);
  EXPECT_EQ(RowStatus(*result.row), "failed");
  EXPECT_THAT(result.row->failure, StartsWith(root + ": open FIRMA: database "));
  EXPECT_THAT(result.row->unreadable, ElementsAre("FIRMA"));
}

// A table whose damage a reported phase already names is named once, by that report.
TEST(CheckTables, ATableThatAReportNamesIsNamedOnce) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root);
  WriteFile(root + "/2024/FAKTURAO.dbf", std::string(64, '\xE8'));
  CheckJobResult result = CheckDataSet({.root = root, .year = 2024});
  ASSERT_TRUE(result.row);
  EXPECT_THAT(result.row->unreadable, ElementsAre("FAKTURAO"));
  ASSERT_EQ(result.row->reports.size(), 1u);
  EXPECT_THAT(result.row->reports[0], StartsWith("OTWORZZBIOR FAKTURAO: "));
}

// The command says so too: the row's status, its report, and the exit status.
TEST(CheckTables, TheCommandShowsTheDamagedTableAndExitsWithOne) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root);
  WriteFile(root + "/2024/KONTRSPEC.dbf", SpecialCustomers().substr(0, 97));
  FirmaRun run = Firma({"check", "--format", "jsonl", root});
  EXPECT_EQ(run.status, 1);
  Json row = Json::parse(run.out);
  EXPECT_EQ(row["status"], "reports");
  EXPECT_EQ(row["unreadable"], Json::array({"KONTRSPEC"}));
  // The step that creates the special customers is silent: the damage is its suppressed error.
  EXPECT_EQ(row["report_count"], 0);
  ASSERT_EQ(row["suppressed"].size(), 1u);
  EXPECT_THAT(row["suppressed"][0].get<std::string>(),
              ::testing::HasSubstr("header length 129 exceeds the file size 97"));
}

}  // namespace
}  // namespace fl::cli::testing
