// The firma program on a demo data set whose company, settings and warehouse tables live in
// SQLite: what it stores other programs read, and a damaged database ends every command with
// an error naming it, never a loop without end, a blank company or another year.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "firma/common/cp852.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/host/sqlite/sqlite_texts.h"
#include "firma/tests/cli/cli_test_support.h"
#include "firma/tests/sqlite/sqlite_fixture.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Python() {
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// What python's sqlite3 reads with the statement from the database: the first column of each
// row, one a line; "failed: ..." when it cannot.
std::string ReadByPython(const TempDir& dir, const std::string& database, const std::string& sql) {
  const std::string script = dir / "read.py";
  std::ofstream(script) << "import sqlite3\n"
                        << "try:\n"
                        << "    db = sqlite3.connect('" << database << "')\n"
                        << "    for row in db.execute(\"" << sql << "\"):\n"
                        << "        print(row[0])\n"
                        << "except Exception as e:\n"
                        << "    print('failed:', e)\n";
  FILE* pipe = ::popen((Python() + " -W ignore " + script + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(SqliteDatabase, WhatTheProgramStoresOtherProgramsRead) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  const std::string root = dir / "data";
  ASSERT_EQ(Firma({"demo", root, "--sql"}).status, 0);
  FirmaRun set = Firma({"settings", "set", "FORMA_PL", "gotówka", "--data", root});
  ASSERT_EQ(set.status, 0) << set.err;
  const std::string database = root + "/firma.db";
  EXPECT_EQ(ReadByPython(dir, database, "SELECT FORMA_PL FROM USTAW"), "gotówka\n");
  EXPECT_EQ(ReadByPython(dir, database, "PRAGMA application_id"),
            std::to_string(host::sqlite::kTextMark) + "\n");
  EXPECT_EQ(Firma({"settings", "get", "FORMA_PL", "--data", root}).out, "gotówka\n");
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    out += kDigits[uint8_t(c) >> 4];
    out += kDigits[uint8_t(c) & 0xf];
  }
  return out;
}

// Makes the database what 0.1.0 left: every text in code page 852, and no mark.
void AsFirstRelease(const std::string& database) {
  fl::testing::RawDb raw(database);
  for (auto& table : raw.Rows("SELECT name FROM sqlite_schema WHERE type = 'table'")) {
    const std::string quoted = "\"" + table[0] + "\"";
    for (auto& column : raw.Rows("SELECT name FROM pragma_table_info('" + table[0] + "')")) {
      const std::string c = "\"" + column[0] + "\"";
      for (auto& row : raw.Rows("SELECT rowid, " + c + " FROM " + quoted + " WHERE typeof(" + c +
                                ") = 'text'")) {
        const std::string cp852 = CP852(row[1]);
        if (cp852 == row[1]) continue;
        raw.Exec("UPDATE " + quoted + " SET " + c + " = CAST(X'" + Hex(cp852) +
                 "' AS TEXT) WHERE rowid = " + row[0]);
      }
    }
  }
  raw.Exec("PRAGMA application_id = 0");
}

// A data set whose database 0.1.0 wrote selects as the same data set written now, and its
// first write leaves it as the store writes it now.
TEST(SqliteDatabase, ADataSetOfTheFirstReleaseSelectsAsItDidAndItsFirstWriteConvertsIt) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  const std::string now = dir / "now";
  const std::string old = dir / "old";
  ASSERT_EQ(Firma({"demo", now, "--sql"}).status, 0);
  fs::copy(now, old, fs::copy_options::recursive);
  AsFirstRelease(old + "/firma.db");
  const std::string sql = "SELECT OPIS FROM MAGAZYN ORDER BY rowid";
  ASSERT_THAT(ReadByPython(dir, old + "/firma.db", sql), StartsWith("failed: "));

  FirmaRun on_now = Firma({"select", "--data", now, "--json"});
  FirmaRun on_old = Firma({"select", "--data", old, "--json"});
  ASSERT_EQ(on_now.status, 0) << on_now.err;
  ASSERT_EQ(on_old.status, 0) << on_old.err;
  std::string expected = on_now.out;
  for (size_t at; (at = expected.find(now)) != std::string::npos;)
    expected.replace(at, now.size(), old);
  EXPECT_EQ(on_old.out, expected);
  EXPECT_THAT(on_old.out, HasSubstr("Magazyn główny"));

  EXPECT_EQ(ReadByPython(dir, old + "/firma.db", sql), ReadByPython(dir, now + "/firma.db", sql));
  EXPECT_EQ(ReadByPython(dir, old + "/firma.db", "PRAGMA application_id"),
            std::to_string(host::sqlite::kTextMark) + "\n");
}

// The damage of each case as the commands meet it; every one ends (within the bound the runs
// are given) with the error naming the database and the table, and writes nothing.
TEST(SqliteDatabase, ADamagedCompanyTableEndsEveryCommandWithAnError) {
  struct Case {
    const char* name;
    std::function<void(fl::testing::DatabaseFile&)> damage;
  };
  const Case cases[] = {
      // "The next row after 1" is 0, and after 0 it is 1: the walk over the years went round
      // for ever.
      {"row keys that fall", [](auto& f) { f.SetRowKey("FIRMA", 1, 0); }},
      // The year's row could not be found by the index: a second, blank row of 2024 was
      // appended and selected.
      {"an index of years that lost 2024", [](auto& f) { f.SetCellCount("FIRMA_ROK", 1); }},
      // The page held only the row of 2023: the latest year was taken for 2023.
      {"a page of company rows that lost 2024", [](auto& f) { f.SetCellCount("FIRMA", 1); }},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"settings", "list"}, {"select"}, {"select", "--year", "2024"}, {"select", "--dry-run"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir / "data";
    ASSERT_EQ(Firma({"demo", root, "--sql"}).status, 0);
    const std::string database = root + "/firma.db";
    {
      fl::testing::DatabaseFile file(database);
      c.damage(file);
      file.Write();
    }
    const std::string damaged = FileContents(database);
    const std::string error = "open FIRMA: database " + database +
                              " is damaged: table FIRMA fails SQLite's integrity check (";
    for (std::vector<std::string> args : commands) {
      std::string shown;
      for (const std::string& a : args) shown += (shown.empty() ? "" : " ") + a;
      SCOPED_TRACE(shown);
      args.insert(args.end(), {"--data", root});
      FirmaRun run = FirmaProcess(args, {.timeout_seconds = 30});
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      EXPECT_THAT(run.err, StartsWith("firma: " + root + ": " + error)) << run.err;
    }
    // The failure whole, as the table cuts it to the terminal.
    FirmaRun check = FirmaProcess({"check", "--format", "tsv", root}, {.timeout_seconds = 30});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr(root + ": " + error));
    EXPECT_EQ(FileContents(database), damaged);
  }
}

}  // namespace
}  // namespace fl::cli::testing
