// Read-only runs of the real host on every store: the selection writes what a real run would
// write, and later reads of the run see it, while no file, modification time or database row
// of the data set changes and no lock is taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firma/common/cp852.h"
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
