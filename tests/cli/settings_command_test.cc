// `firma settings list|get|set` on data sets of files and of SQLite: values of each kind
// saved and read back, refusals that change nothing, and a record held by another user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The value doubles as the sql flag of WriteDemoDataSet. Tests that loop over it make a new
// TempDir for each store, so nothing written under one is seen by the other.
constexpr bool kStores[] = {false, true};
const char* StoreName(bool sql) { return sql ? "SQLite" : "files"; }

// A demo data set that a selection has settled, so that the loading's own repairs are behind
// it (reading the settings stores nothing).
void SettledDataSet(const std::string& root, bool sql) {
  host::WriteDemoDataSet(root, {.sql = sql});
  // ASSERT_EQ can only stand in a function returning void, so the helper leaves its result in the
  // directory under root and returns nothing.
  FirmaRun run = Firma({"select", "--data", root});
  ASSERT_EQ(run.status, 0) << run.err;
}

// The stored settings, through a fresh host: the table's bytes for files, every column for
// SQLite.
std::string StoredSettings(const std::string& root, bool sql) {
  // The whole file is taken, header and record bytes alike, so a write that alters anything in the
  // table shows up as a difference. The path fixes the year directory 2024, so the data set under
  // root must have that year.
  if (!sql) return FileContents(root + "/2024/Tabele/Ustaw.dbf");
  auto h = host::DataSetHost::Open({.root = root});
  h->OTWORZZBIOR("USTAW");
  std::string out;
  Value structure = h->DBSTRUCT();
  // Items of the structure are arrays whose element 0 is the column's name, which is then read by
  // that name. The "|" after each value keeps neighbours apart: without it "1", "23" and "12", "3"
  // would give the same text.
  for (const Value& column : *structure.AsArray()) {
    out += Repr(h->ReadColumn(column.AsArray()->at(0).AsString())) + "|";
  }
  h->ZAMKNIJZBIOR();
  return out;
}

TEST(SettingsCommand, ValuesOfEachKindAreSavedAndReadBack) {
  struct Case {
    std::string name;
    std::string text;
    Value stored;          // what the column holds afterwards
    std::string readable;  // what `settings get` prints
  };
  const Case cases[] = {
      {"FORMA_PL", "gotówka", Str(CP852("gotówka") + std::string(13, ' ')), "gotówka"},
      {"TERMIN_PL", "-5", Int(-5), "-5"},
      {"ZAOKR_VAT", "T", Bool(true), "true"},
      {"DRUK_KOPIA", "0", Bool(false), "false"},
      {"UWAGI_FV", "", Str(std::string(100, ' ')), ""},
  };
  for (bool sql : kStores) {
    SCOPED_TRACE(StoreName(sql));
    TempDir dir;
    SettledDataSet(dir / "data", sql);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " = \"" + c.text + "\"");
      FirmaRun set = Firma({"settings", "set", c.name, c.text, "--data", dir / "data", "--json"});
      ASSERT_EQ(set.status, 0) << set.err;
      Json saved = set.Document();
      EXPECT_EQ(saved["name"], c.name);
      ASSERT_EQ(saved["written"].size(), 1u);
      EXPECT_EQ(saved["written"][0]["table"], "USTAW");
      EXPECT_EQ(saved["written"][0]["column"], c.name);
      ExpectJsonValue(saved["written"][0]["new"], c.stored, "written.new");

      Value stored = StoredColumn(dir / "data", "USTAW", c.name);
      EXPECT_EQ(stored.kind(), c.stored.kind());
      EXPECT_TRUE(Equal(stored, c.stored)) << Repr(stored);

      FirmaRun get = Firma({"settings", "get", c.name, "--data", dir / "data"});
      ASSERT_EQ(get.status, 0) << get.err;
      EXPECT_EQ(get.out, c.readable + "\n");
      FirmaRun get_json = Firma({"settings", "get", c.name, "--data", dir / "data", "--json"});
      ExpectJsonValue(get_json.Document()["value"], c.stored, "get.value");

      // What get prints, set takes back, and nothing changes.
      std::string before = StoredSettings(dir / "data", sql);
      FirmaRun again = Firma({"settings", "set", c.name, c.readable, "--data", dir / "data"});
      ASSERT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.out, "");
      EXPECT_EQ(again.err,
                c.name + ": " + (c.stored.IsString() ? "\"" + c.readable + "\"" : c.readable) +
                    " -> " + (c.stored.IsString() ? "\"" + c.readable + "\"" : c.readable) + "\n");
      EXPECT_TRUE(StoredSettings(dir / "data", sql) == before) << "the settings changed";
    }
    FirmaRun list = Firma({"settings", "list", "--data", dir / "data", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    Json doc = list.Document();
    EXPECT_THAT(doc["written"], IsEmpty());
    for (const Case& c : cases) {
      ASSERT_TRUE(doc["ustawienia"].contains(c.name)) << c.name;
      ExpectJsonValue(doc["ustawienia"][c.name], c.stored, "list." + c.name);
    }
  }
}

// A settings table another program wrote with binary columns: an integer, a currency amount,
// a double and a date-time, read as their values and saved in their own form.
TEST(SettingsCommand, BinaryColumnsOfAnotherProgramAreReadAndSaved) {
  using fl::testing::DateTimeBytes;
  using fl::testing::DoubleBytes;
  using fl::testing::Le32Bytes;
  using fl::testing::Le64Bytes;
  TempDir dir;
  SettledDataSet(dir / "data", /*sql=*/false);
  fl::testing::WriteFile(
      dir / "data/2024/Tabele/Ustaw.dbf",
      fl::testing::RawDialectTable(0x30,
                                   {{"EDEKPODR", 'N', 4},
                                    {"LICZBA", 'I', 4},
                                    {"CENA", 'Y', 8, 4},
                                    {"KURS", 'B', 8, 2},
                                    {"KIEDY", 'T', 8}},
                                   {{"2022", Le32Bytes(250), Le64Bytes(123456), DoubleBytes(0.125),
                                     DateTimeBytes(2460311, 3600 * 1000)}}));
  struct Case {
    std::string name;
    std::string shown;  // what `settings get` prints
    std::string text;   // given to `settings set`
    Value stored;
  };
  const Case cases[] = {
      {"LICZBA", "250", "-7", Int(-7)},
      {"CENA", "12.3456", "0.5", Dec(0.5)},
      {"KURS", "0.125", "3.14159", Dec(3.14159)},
      {"KIEDY", "2024-01-01", "2024-02-29", Value::OfDate(Date::FromYmd(2024, 2, 29))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmaRun get = Firma({"settings", "get", c.name, "--data", dir / "data"});
    ASSERT_EQ(get.status, 0) << get.err;
    // The structure update that loading would make is noted on the error stream.
    EXPECT_EQ(get.out, c.shown + "\n");
    EXPECT_THAT(get.err, ::testing::StartsWith("Loading would write back 11 values"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmaRun set = Firma({"settings", "set", c.name, c.text, "--data", dir / "data"});
    ASSERT_EQ(set.status, 0) << set.err;
    Value stored = StoredColumn(dir / "data", "USTAW", c.name);
    EXPECT_EQ(stored.kind(), c.stored.kind());
    EXPECT_TRUE(Equal(stored, c.stored)) << Repr(stored);
    FirmaRun get = Firma({"settings", "get", c.name, "--data", dir / "data"});
    EXPECT_EQ(get.out, c.text + "\n");
  }
  FirmaRun refused = Firma({"settings", "set", "LICZBA", "3000000000", "--data", dir / "data"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "firma: " + dir / "data" + ": USTAW.LICZBA: 3000000000 does not fit I\n");
}

// A settings table with a column twice: the load refuses the name as ambiguous, and a read-only
// run still reads each of the two by position.
TEST(SettingsCommand, ColumnTwiceIsRefusedByNameAndReadByPosition) {
  TempDir dir;
  SettledDataSet(dir / "data", /*sql=*/false);
  const std::string path = dir / "data/2024/Tabele/Ustaw.dbf";
  fl::testing::WriteFile(
      path,
      fl::testing::RawTable({{"EDEKPODR", 'N', 4}, {"TERMIN_PL", 'N', 3}, {"termin_pl", 'N', 3}},
                            {{"2022", "14", "30"}}));
  const std::string before = FileContents(path);
  FirmaRun list = Firma({"settings", "list", "--data", dir / "data"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_THAT(list.err, HasSubstr("USTAW.TERMIN_PL: table USTAW has 2 columns named TERMIN_PL "
                                  "(at positions 2 and 3), which the name does not tell apart"));
  EXPECT_EQ(FileContents(path), before);

  auto h = host::DataSetHost::Open({.root = dir / "data", .read_only = true});
  h->OTWORZZBIOR("USTAW");
  EXPECT_TRUE(Equal(h->FIELDGET(2), Int(14)));
  EXPECT_TRUE(Equal(h->FIELDGET(3), Int(30)));
  h->ZAMKNIJZBIOR();
}

// The settings are read as the application's modules read them, each by its name from the
// settings object: a column named like the attribute the class keeps hidden is a setting like
// any other, listed in its place and read on its own.
TEST(SettingsCommand, SettingNamedLikeTheObjectsHiddenAttributeIsRead) {
  TempDir dir;
  SettledDataSet(dir / "data", /*sql=*/false);
  fl::testing::WriteFile(
      dir / "data/2024/Tabele/Ustaw.dbf",
      fl::testing::RawTable({{"EDEKPODR", 'N', 4}, {"AFIELDS", 'N', 3}, {"TERMIN_PL", 'N', 3}},
                            {{"2022", "7", "14"}}));
  FirmaRun list = Firma({"settings", "list", "--data", dir / "data", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  Json settings = list.Document()["ustawienia"];
  std::vector<std::string> names = Keys(settings);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"EDEKPODR", "AFIELDS", "TERMIN_PL"}));
  EXPECT_EQ(settings["AFIELDS"], 7);
  EXPECT_EQ(settings["TERMIN_PL"], 14);
  FirmaRun get = Firma({"settings", "get", "afields", "--data", dir / "data"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "7\n");
}

TEST(SettingsCommand, RefusalsChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"set", "NIEMA", "1"}, "USTAW has no setting NIEMA\n"},
      {{"set", "termn_pl", "1"}, "USTAW has no setting termn_pl (did you mean TERMIN_PL?)\n"},
      {{"get", "TERMN_PL"}, "USTAW has no setting TERMN_PL (did you mean TERMIN_PL?)\n"},
      {{"set", "TERMIN_PL", "1000"}, "USTAW.TERMIN_PL: 1000 does not fit N(3)\n"},
      {{"set", "ZAOKR_VAT", "tak"},
       "USTAW.ZAOKR_VAT: expected a logical (T, F, true, false, 1 or 0), got \"tak\"\n"},
      {{"set", "FORMA_PL", "karta €"},
       "USTAW.FORMA_PL: \"€\" (U+20AC, byte 7) is not in code page 852\n"},
      {{"set", "FORMA_PL", std::string(21, 'x')},
       "USTAW.FORMA_PL: a string of 21 characters does not fit C(20)\n"},
      {{"set", "TERMIN_PL"}, "VALUE is required"},
  };
  for (bool sql : kStores) {
    SCOPED_TRACE(StoreName(sql));
    TempDir dir;
    SettledDataSet(dir / "data", sql);
    std::string before = StoredSettings(dir / "data", sql);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      std::vector<std::string> args = {"settings"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {"--data", dir / "data"});
      FirmaRun run = Firma(args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
      if (c.message.ends_with("\n")) {
        EXPECT_EQ(run.err, "firma: " + dir / "data" + ": " + c.message);
      } else {
        EXPECT_THAT(run.err, HasSubstr(c.message));
      }
      EXPECT_TRUE(StoredSettings(dir / "data", sql) == before) << "the settings changed";
    }
  }
}

// Gives the settings table's columns the names in lower case, as another program may have
// written them: in the field descriptors of the file, or renamed in the SQLite database.
void LowerSettingsColumns(const std::string& root, bool sql) {
  if (!sql) {
    const std::string path = root + "/2024/Tabele/Ustaw.dbf";
    std::string bytes = FileContents(path);
    for (size_t at = 32; at + 32 <= bytes.size() && bytes[at] != '\x0d'; at += 32) {
      for (size_t i = at; i < at + 11; ++i) bytes[i] = FoldCase(bytes[i]);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root + "/firma.db").c_str(), &db), SQLITE_OK);
  std::vector<std::string> columns;
  sqlite3_stmt* info = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA table_info(\"USTAW\")", -1, &info, nullptr), SQLITE_OK);
  while (sqlite3_step(info) == SQLITE_ROW) {
    columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
  }
  sqlite3_finalize(info);
  for (const std::string& column : columns) {
    std::string lower = column;
    for (char& c : lower) c = FoldCase(c);
    if (lower == column) continue;
    std::string rename =
        "ALTER TABLE \"USTAW\" RENAME COLUMN \"" + column + "\" TO \"" + lower + "\"";
    EXPECT_EQ(sqlite3_exec(db, rename.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
  }
  sqlite3_close(db);
}

// The settings of a table whose columns are stored in lower case are the definition's
// settings, named as the definition spells them; a name is found in any letter case, and the
// table keeps its own spelling.
TEST(SettingsCommand, ColumnsStoredInLowerCaseAreTheSameSettings) {
  for (bool sql : kStores) {
    SCOPED_TRACE(StoreName(sql));
    TempDir dir;
    const std::string root = dir / "data";
    SettledDataSet(root, sql);
    Value old = StoredColumn(root, "USTAW", "TERMIN_PL");
    ASSERT_TRUE(old.IsNumber());
    LowerSettingsColumns(root, sql);

    for (const char* name : {"TERMIN_PL", "termin_pl", "Termin_Pl"}) {
      SCOPED_TRACE(name);
      FirmaRun get = Firma({"settings", "get", name, "--data", root, "--json"});
      ASSERT_EQ(get.status, 0) << get.err;
      EXPECT_EQ(get.Document()["name"], "TERMIN_PL");
      ExpectJsonValue(get.Document()["value"], old, "get.value");
    }
    FirmaRun set = Firma({"settings", "set", "TERMIN_PL", "21", "--data", root});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.err, "TERMIN_PL: " + Repr(old) + " -> 21\n");
    FirmaRun lower = Firma({"settings", "set", "forma_pl", "karta", "--data", root, "--json"});
    ASSERT_EQ(lower.status, 0) << lower.err;
    Json saved = lower.Document();
    EXPECT_EQ(saved["name"], "FORMA_PL");
    ASSERT_EQ(saved["written"].size(), 1u);
    EXPECT_EQ(saved["written"][0]["column"], "FORMA_PL");

    FirmaRun get = Firma({"settings", "get", "TERMIN_PL", "--data", root});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "21\n");
    EXPECT_TRUE(Equal(StoredColumn(root, "USTAW", "termin_pl"), Int(21)));
    FirmaRun list = Firma({"settings", "list", "--data", root, "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    Json listed = list.Document();
    std::vector<std::string> names = Keys(listed["ustawienia"]);
    EXPECT_THAT(names, ::testing::Contains("TERMIN_PL"));
    EXPECT_THAT(names, ::testing::Contains("FORMA_PL"));
    EXPECT_THAT(names, ::testing::Not(::testing::Contains("termin_pl")));
    EXPECT_THAT(listed["written"], IsEmpty());
    if (!sql) {
      EXPECT_THAT(FileContents(root + "/2024/Tabele/Ustaw.dbf"), HasSubstr("termin_pl"));
    }
  }
}

TEST(SettingsCommand, RecordHeldByAnotherUserIsNotChanged) {
  for (bool sql : kStores) {
    SCOPED_TRACE(StoreName(sql));
    TempDir dir;
    SettledDataSet(dir / "data", sql);
    Value old = StoredColumn(dir / "data", "USTAW", "TERMIN_PL");
    // The demo value must differ from 30, or the last check of this test would pass even if
    // nothing had been saved.
    ASSERT_FALSE(Equal(old, Int(30)));
    std::string before = StoredSettings(dir / "data", sql);

    // Another user: a host of its own holding the settings record's lock.
    auto other = host::DataSetHost::Open({.root = dir / "data"});
    other->OTWORZZBIOR("USTAW");
    // The lock stays until RECUNLOCK below, so the first command runs wholly while it is held.
    ASSERT_TRUE(other->RECLOCK());
    FirmaRun refused = FirmaProcess({"settings", "set", "TERMIN_PL", "30", "--data", dir / "data"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "firma: " + dir / "data" +
                  ": USTAW: the settings record is locked by another user; TERMIN_PL was not "
                  "changed\n");
    // This reads the table while the other host still has its lock, so it relies on a locked
    // record staying readable.
    EXPECT_TRUE(StoredSettings(dir / "data", sql) == before) << "the settings changed";

    // Only the lock is given up; the other host keeps the table open. The same command then
    // succeeds, which shows that the lock caused the refusal and not the open table.
    other->RECUNLOCK();
    FirmaRun saved = FirmaProcess({"settings", "set", "TERMIN_PL", "30", "--data", dir / "data"});
    EXPECT_EQ(saved.status, 0) << saved.err;
    other->ZAMKNIJZBIOR();
    other.reset();
    EXPECT_TRUE(Equal(StoredColumn(dir / "data", "USTAW", "TERMIN_PL"), Int(30)));
  }
}

// As the help says: on files each year has a settings record of its own; in an SQL database
// USTAW keeps no year, and its one record is every year's.
TEST(SettingsCommand, YearsShareTheSettingsInSqlAndNotOnFiles) {
  for (bool sql : kStores) {
    SCOPED_TRACE(StoreName(sql));
    TempDir dir;
    SettledDataSet(dir / "data", sql);
    FirmaRun before = Firma({"settings", "get", "TERMIN_PL", dir / "data", "--year", "2023"});
    ASSERT_EQ(before.status, 0) << before.err;
    ASSERT_NE(before.out, "37\n");
    FirmaRun set = Firma({"settings", "set", "TERMIN_PL", "37", dir / "data", "--year", "2024"});
    ASSERT_EQ(set.status, 0) << set.err;
    FirmaRun other = Firma({"settings", "get", "TERMIN_PL", dir / "data", "--year", "2023"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out, sql ? "37\n" : before.out);
  }
}

TEST(SettingsCommand, UnusableDataSet) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"settings", "list", "--data", dir / "none"},
       "firma: " + (dir / "none") + ": no such directory"},
      {{"settings", "get", "EDEKPODR", "--data", dir / "empty"},
       "firma: " + (dir / "empty") + ": no accounting year (years: none)"},
      {{"settings", "list"}, "give the data set as ROOT (or set FIRMA_DATA)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FirmaRun run = Firma(c.args);
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace fl::cli::testing
