// Read-only runs of the real host on every store: the selection writes what a real run would
// write, and later reads of the run see it, while no file, modification time or database row
// of the data set changes and no lock is taken.
//
// The map of this file: snapshots of a data set (files and database rows); a selection run
// both ways; the demo as it is, and with each kind of structure change to make (columns added
// and widened, tables created) on every store; scripts of host operations compared; numbers
// rounded; records held by another user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "firma/common/cp852.h"
#include "firma/common/globals.h"
#include "firma/common/host_globals.h"
#include "firma/common/object.h"
#include "firma/common/value.h"
#include "firma/host/real/data_set_host.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/integration/integration_support.h"
#include "firma/tests/postgres/pg_fixture.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;

// Every file of the data set with its bytes and modification time, and every row of its
// database: equal snapshots mean nothing of the data set was changed.
std::string SqliteRows(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "unreadable";
  }
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1,
                     &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  for (const std::string& t : tables) {
    out += "table " + t + "\n";
    sqlite3_prepare_v2(db, ("SELECT rowid, * FROM \"" + t + "\" ORDER BY rowid").c_str(), -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* text = sqlite3_column_text(st, i);
        out += (text ? reinterpret_cast<const char*>(text) : "NULL") + std::string("|");
      }
      out += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

std::string Snapshot(const DataSet& ds) {
  std::string out;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(ds.root())) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string what = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (entry.is_regular_file()) what += " " + FileContents(entry.path().string());
    files[entry.path().string()] = what;
  }
  for (const auto& [path, what] : files) out += path + " " + what + "\n";
  if (ds.store() == Store::kSqlite) out += SqliteRows(ds.root() + "/firma.db");
  if (ds.store() == Store::kPostgres) out += RawDb(ds.conninfo()).Snapshot();
  return out;
}

std::string ChangeText(const host::Change& c) {
  return c.table + " " + std::to_string(c.record) + " " + c.column + " " + Repr(c.old_value) +
         " -> " + Repr(c.new_value) + (c.appended ? " appended" : "") + " " + c.structure;
}

std::vector<std::string> ChangeTexts(const std::vector<host::Change>& changes) {
  std::vector<std::string> out;
  for (const host::Change& c : changes) out.push_back(ChangeText(c));
  return out;
}

struct Selection {
  bool completed = false;
  std::vector<std::string> changes;
  std::vector<std::string> reports;
  std::string company;
};

Selection Select(const std::string& root, bool read_only) {
  auto h = host::DataSetHost::Open(
      {.root = root, .today = Date::FromYmd(2024, 6, 14), .read_only = read_only});
  host::HostScope scope(*h);
  ProvideApplicationGlobals(*h, {.month = 6});
  Selection out;
  try {
    WYBIERZTAFIRME();
    out.completed = true;
  } catch (const ErrorException& e) {
    ADD_FAILURE() << e.error().Message();
  }
  out.changes = ChangeTexts(h->changes());
  for (const Error& e : h->TakeReports()) out.reports.push_back(e.Message());
  out.company = Repr(h->globals().Get("Firma"));
  return out;
}

class ReadOnlyRun : public ::testing::TestWithParam<Store> {};

TEST_P(ReadOnlyRun, SelectionWritesWhatARealRunWritesAndStoresNothing) {
  DataSet ds(GetParam());
  if (ds.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  const std::string before = Snapshot(ds);

  Selection dry = Select(ds.root(), /*read_only=*/true);
  EXPECT_TRUE(dry.completed);
  EXPECT_EQ(Snapshot(ds), before) << "the read-only run changed the data set";
  ASSERT_THAT(dry.changes, Not(IsEmpty()));

  Selection real = Select(ds.root(), /*read_only=*/false);
  EXPECT_TRUE(real.completed);
  EXPECT_EQ(dry.changes, real.changes);
  EXPECT_EQ(dry.reports, real.reports);
  EXPECT_EQ(dry.company, real.company);
  EXPECT_NE(Snapshot(ds), before) << "the real run wrote nothing, so the comparison proves nothing";
}

// What a selection leaves in the globals, the company object and the settings object.
std::string StateText(host::DataSetHost& h) {
  std::string out;
  for (const Globals::Entry& entry : h.globals().entries()) {
    out += entry.name + " = " + Repr(entry.value) + "\n";
  }
  for (std::string_view name : {kOFirma, kOUstawieniaFirmy}) {
    const Value& object = h.globals().Get(name);
    if (!object.IsObject()) continue;
    for (size_t i = 0; i < object.AsObject()->SlotCount(); ++i) {
      out += std::string(name) + "[" + std::to_string(i) +
             "] = " + Repr(object.AsObject()->Slot(i)) + "\n";
    }
  }
  return out;
}

// The structure changes among the changes: "FIRMA WSP_SPVATA added", "KONTRSPEC created".
std::vector<std::string> StructureChanges(const std::vector<host::Change>& changes) {
  std::vector<std::string> out;
  for (const host::Change& c : changes) {
    if (!c.structure.empty()) {
      out.push_back(c.table + (c.column.empty() ? "" : " " + c.column) + " " + c.structure);
    }
  }
  return out;
}

// Rewrites a DBF table without the column (width nullopt), or with the column narrowed to
// `width` (a text keeps its first bytes, a number its last): a table of an older version of the
// application's definitions.
void ReshapeDbfColumn(const std::string& path, const std::string& column,
                      std::optional<int> width) {
  std::string bytes = FileContents(path);
  ASSERT_GT(bytes.size(), 32u) << path;
  auto le16 = [&](size_t at) {
    return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8;
  };
  auto put16 = [](std::string& b, size_t at, size_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8 & 0xFF);
  };
  const size_t header = le16(8);
  const size_t record = le16(10);
  const size_t count = size_t(uint8_t(bytes[4])) | size_t(uint8_t(bytes[5])) << 8 |
                       size_t(uint8_t(bytes[6])) << 16 | size_t(uint8_t(bytes[7])) << 24;
  size_t descriptor = 0;
  size_t offset = 1;  // the deletion flag comes first
  for (size_t at = 32, field_offset = 1; at + 32 <= header && bytes[at] != '\x0D'; at += 32) {
    if (std::string(bytes.c_str() + at) == column) {
      descriptor = at;
      offset = field_offset;
      break;
    }
    field_offset += uint8_t(bytes[at + 16]);
  }
  ASSERT_NE(descriptor, 0u) << path << " has no column " << column;
  const size_t old_width = uint8_t(bytes[descriptor + 16]);
  const size_t new_width = width ? size_t(*width) : 0;
  const bool number = bytes[descriptor + 11] == 'N';
  std::string out = bytes.substr(0, header);
  if (width) {
    out[descriptor + 16] = char(new_width);
  } else {
    out.erase(descriptor, 32);
    put16(out, 8, header - 32);
  }
  put16(out, 10, record - old_width + new_width);
  for (size_t r = 0; r < count; ++r) {
    std::string rec = bytes.substr(header + r * record, record);
    std::string value = rec.substr(offset, old_width);
    value = number ? value.substr(old_width - new_width) : value.substr(0, new_width);
    out += rec.substr(0, offset) + value + rec.substr(offset + old_width);
  }
  out += bytes.substr(std::min(bytes.size(), header + count * record));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

void ExecSqlite(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "") << "\n"
      << sql;
  sqlite3_free(message);
  sqlite3_close(db);
}

// The changes of the structure an older version of the application left, made on a data set
// as another program would make them: what the selection's structure updates then change.
enum class Reshape { kDrop, kNarrow, kRemove };
struct StructureCase {
  const char* name;
  const char* table;
  Reshape reshape;
  std::vector<std::pair<std::string, int>> columns;  // the columns, and a narrowed width
  std::vector<std::string> planned;                  // the structure changes listed
};

void PrintTo(const StructureCase& tc, std::ostream* os) { *os << tc.name; }

const StructureCase kStructureCases[] = {
    {"CompanyColumnsAdded",
     "FIRMA",
     Reshape::kDrop,
     {{"EDEKPODK", 0}, {"WSP_SPVATA", 0}},
     {"FIRMA WSP_SPVATA added", "FIRMA EDEKPODK added"}},
    {"SettingsColumnAdded", "USTAW", Reshape::kDrop, {{"FORMA_PL", 0}}, {"USTAW FORMA_PL added"}},
    {"CompanyColumnWidened", "FIRMA", Reshape::kNarrow, {{"M_KAS", 4}}, {"FIRMA M_KAS widened"}},
    {"SettingsColumnWidened",
     "USTAW",
     Reshape::kNarrow,
     {{"EDEKPODR", 2}},
     {"USTAW EDEKPODR widened"}},
    {"SettingsTableCreated", "USTAW", Reshape::kRemove, {}, {"USTAW created"}},
    {"SpecialCustomersCreated", "KONTRSPEC", Reshape::kRemove, {}, {"KONTRSPEC created"}},
};

std::string DbfPath(const DataSet& ds, std::string_view table) {
  if (table == "USTAW") return ds.root() + "/2024/Tabele/Ustaw.dbf";
  return ds.root() + "/2024/" + std::string(table) + ".dbf";
}

bool InDatabase(const DataSet& ds, std::string_view table) {
  return ds.store() != Store::kFiles && (table == "FIRMA" || table == "USTAW");
}

void ReshapeDataSet(const DataSet& ds, const StructureCase& tc) {
  const std::string table = tc.table;
  if (!InDatabase(ds, table)) {
    const std::string path = DbfPath(ds, table);
    if (tc.reshape == Reshape::kRemove) {
      fs::remove(path);
      return;
    }
    for (const auto& [column, width] : tc.columns) {
      ReshapeDbfColumn(path, column,
                       tc.reshape == Reshape::kDrop ? std::nullopt : std::optional<int>(width));
    }
    return;
  }
  std::string sql;
  if (tc.reshape == Reshape::kRemove) {
    // A table the configuration does not list lives in the year's files, where it is made.
    sql = "DROP TABLE \"" + table + "\";";
    const std::string conf = ds.root() + "/dataset.conf";
    std::string text = FileContents(conf);
    const std::string listed = " " + table;
    text.erase(text.find(listed), listed.size());
    std::ofstream(conf, std::ios::trunc) << text;
  }
  for (const auto& [column, width] : tc.columns) {
    const std::string quoted = "\"" + column + "\"";
    if (tc.reshape == Reshape::kDrop) {
      sql += "ALTER TABLE \"" + table + "\" DROP COLUMN " + quoted + ";";
    } else if (ds.store() == Store::kPostgres) {
      const bool number = column == "EDEKPODR";
      sql += "ALTER TABLE \"" + table + "\" ALTER COLUMN " + quoted + " TYPE " +
             (number ? "numeric(" : "character(") + std::to_string(width) + ");";
    }
  }
  if (ds.store() == Store::kPostgres) {
    RawDb(ds.conninfo()).Exec(sql);
    return;
  }
  const std::string db = ds.root() + "/firma.db";
  if (tc.reshape == Reshape::kNarrow) {
    // SQLite keeps a column's width in its declared type, which only the schema's text holds.
    for (const auto& [column, width] : tc.columns) {
      const bool number = column == "EDEKPODR";
      const std::string kind = number ? "NUMERIC(" : "CHAR(";
      sql += "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, '\"" +
             column + "\" " + kind + (number ? "4)" : "12)") + "', '\"" + column + "\" " + kind +
             std::to_string(width) + ")') WHERE name = '" + table +
             "'; PRAGMA writable_schema = OFF;";
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA schema_version", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const int64_t version = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(raw);
    sql += "PRAGMA schema_version = " + std::to_string(version + 1) + ";";
  }
  ExecSqlite(db, sql);
}

struct Outcome {
  bool completed = false;
  std::optional<Error> error;
  std::vector<std::string> changes;
  std::vector<std::string> structure;
  std::vector<std::string> reports;
  std::string state;
};

Outcome SelectAndKeep(const std::string& root, bool read_only) {
  auto h = host::DataSetHost::Open(
      {.root = root, .today = Date::FromYmd(2024, 6, 14), .read_only = read_only});
  host::HostScope scope(*h);
  ProvideApplicationGlobals(*h, {.month = 6});
  Outcome out;
  out.error = RunSilently([&] { WYBIERZTAFIRME(); });
  out.completed = !out.error;
  out.changes = ChangeTexts(h->changes());
  out.structure = StructureChanges(h->changes());
  for (const Error& e : h->TakeReports()) out.reports.push_back(e.Message());
  out.state = StateText(*h);
  return out;
}

class DryRunStructure : public ::testing::TestWithParam<std::tuple<StructureCase, Store>> {};

// The dry run plans each structure update as the real run makes it: a column it adds reads
// blank and takes the values written to it, a widened one holds the wider values, a table it
// creates is opened and appended to. So both runs report and write the same, in the same order.
TEST_P(DryRunStructure, PlansWhatTheRealRunChanges) {
  const auto& [tc, store] = GetParam();
  DataSet ds(store);
  if (ds.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  ReshapeDataSet(ds, tc);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string before = Snapshot(ds);

  Outcome dry = SelectAndKeep(ds.root(), /*read_only=*/true);
  EXPECT_EQ(Snapshot(ds), before) << "the read-only run changed the data set";
  Outcome real = SelectAndKeep(ds.root(), /*read_only=*/false);

  EXPECT_TRUE(real.completed) << real.error->Message();
  EXPECT_THAT(real.reports, IsEmpty());
  for (const std::string& change : tc.planned) {
    EXPECT_THAT(real.structure, ::testing::Contains(change));
  }
  EXPECT_EQ(dry.completed, real.completed) << (dry.error ? dry.error->Message() : "");
  EXPECT_EQ(dry.reports, real.reports);
  EXPECT_EQ(dry.changes, real.changes);
  EXPECT_EQ(dry.state, real.state);
}

INSTANTIATE_TEST_SUITE_P(Stores, DryRunStructure,
                         ::testing::Combine(::testing::ValuesIn(kStructureCases),
                                            ::testing::Values(Store::kFiles, Store::kSqlite,
                                                              Store::kPostgres)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  StoreName(std::get<1>(info.param));
                         });

// The same operations on a read-only host and then on a real one: what each reads back and
// what each reports as written, as a transcript.
std::string Script(host::DataSetHost& h) {
  host::HostScope scope(h);
  std::string out;
  // The demo's warehouse table lacks OPIS: the update adds it, blank in every record.
  h.XDLSTRUCTUREUPDATE(h.globals().Get("KatalogDanych").AsString() + "\\MAGAZYN");
  h.OTWORZZBIOR("MAGAZYN");
  for (const char* code : {"X1", "X2"}) {
    h.RECAPPEND(Bool(true));
    h.WriteColumn("MAGAZYN", Str(code));
    h.WriteColumn("TYP", Int(1));
    h.RECUNLOCK();
  }
  // A refused write withdraws its append: no blank record is left.
  h.RECAPPEND(Bool(true));
  std::optional<Error> refused =
      RunSilently([&] { h.WriteColumn("MAGAZYN", Str("far too long a code")); });
  out += "refused: " + (refused ? refused->Message() : std::string("nothing")) + "\n";
  h.RECUNLOCK();
  h.ZAMKNIJZBIOR();

  h.OTWORZZBIOR("MAGAZYN");
  for (; !h.Eof(); h.DBSKIP()) {
    out += Repr(h.ReadColumn("MAGAZYN")) + " " + Repr(h.ReadColumn("TYP")) + "\n";
  }
  h.ZAMKNIJZBIOR();
  if (h.XQL(host::QueryTemplate("FROM MAGAZYN WHERE MAGAZYN={1}"), Str("X2"))) {
    out += "found X2, OPIS " + Repr(h.ReadColumn("OPIS")) + "\n";
    if (h.RECLOCK()) h.WriteColumn("OPIS", Str("drugi"));
    h.RECUNLOCK();
    h.XQLCLOSE();
  }
  out += h.XQLEXISTS("#SELECT * FROM MAGAZYN WHERE MAGAZYN='X1'") ? "X1 exists\n" : "no X1\n";
  h.OTWORZZBIOR("MAGAZYN");
  for (; !h.Eof(); h.DBSKIP()) out += Repr(h.ReadColumn("OPIS")) + "\n";
  h.ZAMKNIJZBIOR();
  // Accounts tell KONTAB's records apart: one listed already, the demo's or the run's own, is
  // not appended again.
  h.OTWORZZBIOR("KONTAB");
  for (const char* account : {"98 1140 2004 0000 3102 7654 3210", "11 1111", "11 1111   "}) {
    h.RECAPPEND(Bool(true));
    h.WriteColumn("KONTO", Str(account));
    h.RECUNLOCK();
    out += std::string(account) + (h.Eof() ? ": listed already\n" : ": appended\n");
  }
  h.ZAMKNIJZBIOR();
  h.OTWORZZBIOR("KONTAB");
  for (; !h.Eof(); h.DBSKIP()) out += Repr(h.ReadColumn("KONTO")) + "\n";
  h.ZAMKNIJZBIOR();
  for (const std::string& c : ChangeTexts(h.changes())) out += c + "\n";
  return out;
}

TEST_P(ReadOnlyRun, LaterReadsSeeTheRunsOwnWritesAndAppends) {
  DataSet ds(GetParam());
  if (ds.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  const std::string before = Snapshot(ds);
  const int records = CountRecords(ds.root(), 2024, "MAGAZYN");
  const int accounts = CountRecords(ds.root(), 2024, "KONTAB");

  std::string dry = Script(*host::DataSetHost::Open({.root = ds.root(), .read_only = true}));
  EXPECT_EQ(Snapshot(ds), before) << "the read-only run changed the data set";
  EXPECT_EQ(CountRecords(ds.root(), 2024, "MAGAZYN"), records);

  std::string real = Script(*host::DataSetHost::Open({.root = ds.root()}));
  EXPECT_EQ(dry, real);
  EXPECT_EQ(CountRecords(ds.root(), 2024, "MAGAZYN"), records + 2);
  EXPECT_EQ(CountRecords(ds.root(), 2024, "KONTAB"), accounts + 1);
}

// Numbers with more decimals than their column has are rounded by the store's one rule in a
// read-only run as in a real one: what the run reads back is what the store would hold.
std::string RoundingScript(host::DataSetHost& h) {
  host::HostScope scope(h);
  std::string out;
  h.OTWORZZBIOR("FIRMA");
  EXPECT_TRUE(h.RECLOCK());
  const std::pair<const char*, Value> writes[] = {
      {"PODPIS_F", Dec(2.5)},      {"FORMAT_FSZ", Dec(-2.5)}, {"WSP_SPVAT", Dec(2.675)},
      {"WSP_SPVATA", Dec(-1.235)}, {"PODPIS_F", Dec(9999.5)},
  };
  for (const auto& [column, value] : writes) {
    std::optional<Error> refused = RunSilently([&] { h.WriteColumn(column, value); });
    Value read = h.ReadColumn(column);
    out += std::string(column) + " " + (read.IsWhole() ? "whole " : "decimal ") + Repr(read) +
           (refused ? " refused: " + refused->description : "") + "\n";
  }
  h.RECUNLOCK();
  h.ZAMKNIJZBIOR();
  return out;
}

TEST_P(ReadOnlyRun, NumbersAreRoundedAsTheStoreRoundsThem) {
  DataSet ds(GetParam());
  if (ds.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  const std::string before = Snapshot(ds);
  std::string dry =
      RoundingScript(*host::DataSetHost::Open({.root = ds.root(), .read_only = true}));
  EXPECT_EQ(Snapshot(ds), before) << "the read-only run changed the data set";
  std::string real = RoundingScript(*host::DataSetHost::Open({.root = ds.root()}));
  EXPECT_EQ(dry, real);
  EXPECT_THAT(dry, ::testing::StartsWith("PODPIS_F whole 3\nFORMAT_FSZ whole -3\n"
                                         "WSP_SPVAT decimal 2.68\nWSP_SPVATA decimal -1.24\n"
                                         "PODPIS_F whole 3 refused: record "));
  EXPECT_THAT(dry, ::testing::EndsWith(": 9999.5 rounded to 10000 does not fit N(4)\n"));
}

TEST_P(ReadOnlyRun, RecordHeldByAnotherUserIsSeenHeldAndNothingIsTaken) {
  DataSet ds(GetParam());
  if (ds.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  auto other = host::DataSetHost::Open({.root = ds.root()});
  other->OTWORZZBIOR("USTAW");
  ASSERT_TRUE(other->RECLOCK());

  // A wait of an hour would end the test by its time-out: the answer comes without one.
  auto ro = host::DataSetHost::Open(
      {.root = ds.root(), .lock_wait = std::chrono::hours(1), .read_only = true});
  ro->OTWORZZBIOR("USTAW");
  EXPECT_FALSE(ro->RECLOCK());
  Error e = RaisedBy([&] { ro->FORCERECLOCK(); });
  EXPECT_EQ(e.kind, ErrorKind::kLocked);
  EXPECT_EQ(e.description, "record 1 of table USTAW is locked by another user");

  // Once the other user lets go, the run locks (as far as it is concerned) and takes nothing:
  // a third user gets the lock at once.
  other->RECUNLOCK();
  ASSERT_TRUE(ro->RECLOCK());
  ro->FORCERECLOCK();
  auto third = host::DataSetHost::Open({.root = ds.root()});
  third->OTWORZZBIOR("USTAW");
  EXPECT_TRUE(third->RECLOCK());
  third->RECUNLOCK();
}

// Every record found held is listed once per operation, with the write that asked for it;
// a record the run appended itself, and one nobody holds, are not.
TEST_P(ReadOnlyRun, RecordsFoundHeldAreListedOncePerOperation) {
  DataSet ds(GetParam());
  if (ds.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  auto other = host::DataSetHost::Open({.root = ds.root()});
  other->OTWORZZBIOR("USTAW");
  ASSERT_TRUE(other->RECLOCK());

  auto ro = host::DataSetHost::Open({.root = ds.root(), .read_only = true});
  ro->OTWORZZBIOR("USTAW");
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(ro->RECLOCK());
    RaisedBy([&] { ro->FORCERECLOCK(); });
  }
  ro->OTWORZZBIOR("MAGAZYN");
  EXPECT_TRUE(ro->RECLOCK());
  ro->RECAPPEND(Bool(true));
  EXPECT_TRUE(ro->RECLOCK());
  std::vector<std::string> held;
  for (const host::HeldRecord& h : ro->TakeHeld()) {
    held.push_back(h.table + " " + std::to_string(h.record) + " " + h.operation);
  }
  EXPECT_THAT(held, ::testing::ElementsAre("USTAW 1 RECLOCK", "USTAW 1 FORCERECLOCK"));
  EXPECT_THAT(ro->held(), IsEmpty());
  other->RECUNLOCK();
}

INSTANTIATE_TEST_SUITE_P(Stores, ReadOnlyRun,
                         ::testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         [](const auto& info) { return StoreName(info.param); });

}  // namespace
}  // namespace fl::testing
