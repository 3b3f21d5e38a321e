/*
 * Runs one set of behaviour checks against whichever SQL store the suite is instantiated with. A
 * test usually prepares its tables through raw(), which reaches the database beside the store,
 * then works through a Backend and its cursors, and reads the outcome back with plain SQL, so what
 * the store reports is checked against what is really stored. Values read through a cursor are
 * compared with Repr, blank padding included, while texts read by SQL go through StoredText,
 * because stores may hand them out differently. The tests that need several processes are built
 * only under FIRMA_HAVE_FORK and order their steps with Signal objects made before the fork.
 */
#include "firma/tests/support/sql_store_suite.h"

#include <gmock/gmock.h>
#include <signal.h>

#include "firma/common/object.h"
#include "firma/host/definitions.h"
#include "firma/tests/support/store_session.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {

// GoogleTest makes this part of the full test name, so the names must be non-empty, unique within
// an instantiation and made of letters and digits.
std::string SqlStoreName(const ::testing::TestParamInfo<SqlStoreParam>& info) {
  return info.param.name;
}

void SqlStoreTest::SetUp() {
  database_ = GetParam().make();
  // GTEST_SKIP returns from SetUp and keeps the test body from running, which is why the bodies
  // may use raw() without a null check. TearDown still runs, and resetting the empty pointer there
  // does nothing.
  if (!database_) GTEST_SKIP() << "this store is not available here";
}

// The caller owns the store. Calling this twice gives a test two stores that compete for the same
// records; one that expects a refusal passes a short lock_wait, since the default is ten seconds.
std::unique_ptr<host::Backend> SqlStoreTest::Store(int64_t year,
                                                   std::chrono::milliseconds lock_wait) {
  return database_->Store(year, lock_wait);
}

std::unique_ptr<host::Cursor> SqlStoreTest::Open(host::Backend& store, std::string_view table) {
  return OpenTable(store, table);
}

std::string SqlStoreTest::Text(const std::string& sql) { return database_->Text(sql); }

int64_t SqlStoreTest::Number(const std::string& sql) { return database_->Int(sql); }

void SqlStoreTest::ExpectNoHeldLocks() {
  // A database that cannot count its locks answers nullopt and nothing is checked, so a pass
  // proves something only where HeldLocks is overridden.
  if (std::optional<int64_t> held = database_->HeldLocks()) {
    EXPECT_EQ(*held, 0);
  }
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// ---- Cursors: order and positioning, writes and record locks within one process ----

TEST_P(SqlStoreTest, OpensOnTheFirstRowAndMovesInRowKeyOrder) {
  raw().CreateTable("Towary", "\"KOD\" CHAR(4), \"ILE\" NUMERIC(3)");
  // The keys are inserted out of order and with gaps, so a cursor that followed insertion order or
  // counted rows 1, 2, 3 would fail below.
  raw().Exec(
      "INSERT INTO \"Towary\" (rowid, \"KOD\", \"ILE\") VALUES (5, 'B', 2), (2, 'A', 1), "
      "(9, 'C', 3)");
  auto store = Store();
  auto c = Open(*store, "TOWARY");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->table(), "Towary");
  // Column names match without regard to case, positions count from 0, and an unknown name gives
  // -1 rather than an error.
  EXPECT_EQ(c->ColumnIndex("ile"), 1);
  EXPECT_EQ(c->ColumnIndex("CENA"), -1);
  EXPECT_EQ(c->ColumnIndex("rowid"), -1);  // the row key is no column of the table

  // Each entry joins the record number and both values: the row with key 2 becomes 2:"A   ",1, its
  // text padded to the four places of CHAR(4).
  std::vector<std::string> seen;
  for (; !c->Eof(); c->Skip()) {
    seen.push_back(std::to_string(c->RecordNumber()) + ":" + Repr(c->Get(0)) + "," +
                   Repr(c->Get(1)));
  }
  EXPECT_THAT(seen, ElementsAre("2:\"A   \",1", "5:\"B   \",2", "9:\"C   \",3"));
  // Past the last row: no record, blank values, and moving on changes nothing.
  c->Skip();
  EXPECT_TRUE(c->Eof());
  EXPECT_EQ(c->RecordNumber(), 0);
  EXPECT_EQ(Repr(c->Get(0)), "\"    \"");
  EXPECT_EQ(Repr(c->Get(1)), "0");
}

TEST_P(SqlStoreTest, AWriteNeedsTheLockOfTheCurrentRecord) {
  raw().CreateTable("T", "\"KOD\" CHAR(5)");
  raw().Exec("INSERT INTO \"T\" (\"KOD\") VALUES ('A'), ('B')");
  auto store = Store();
  auto c = Open(*store, "T");
  Error unlocked = RaisedBy([&] { c->Put(0, Str("Z")); });
  EXPECT_EQ(unlocked.Message(), "REPLACE T.KOD: record 1 is not locked");
  // The lock stays with its record when the cursor moves on.
  ASSERT_TRUE(c->Lock());
  c->Skip();
  Error moved = RaisedBy([&] { c->Put(0, Str("Z")); });
  EXPECT_EQ(moved.Message(), "REPLACE T.KOD: record 2 is not locked");
  c->Skip();
  Error eof = RaisedBy([&] { c->Put(0, Str("Z")); });
  EXPECT_EQ(eof.Message(), "REPLACE T.KOD: no current record");
  // Locking past the end raises an error instead of returning false, because false is the answer
  // for a record that someone else holds.
  Error lock_at_eof = RaisedBy([&] { (void)c->Lock(); });
  EXPECT_EQ(lock_at_eof.Message(), "RECLOCK T: no current record to lock");
  // Closing a cursor stores what it still holds, so the table is compared only afterwards: a
  // refused Z that had been kept by mistake would show up here.
  c.reset();
  EXPECT_THAT(
      raw().Rows("SELECT \"KOD\" FROM \"T\" ORDER BY rowid"),
      ElementsAre(ElementsAre(raw().StoredText("A", 5)), ElementsAre(raw().StoredText("B", 5))));
}

TEST_P(SqlStoreTest, WritesUnderALockAreStoredTogetherAtUnlock) {
  raw().CreateTable("T", "\"KOD\" CHAR(5), \"ILE\" NUMERIC(3)");
  raw().Exec("INSERT INTO \"T\" (\"KOD\", \"ILE\") VALUES ('A', 1)");
  auto store = Store();
  auto c = Open(*store, "T");
  ASSERT_TRUE(c->Lock());
  c->Put(0, Str("B"));
  c->Put(1, Int(2));
  // The cursor already reads its own new value, while the SQL below still finds A and 1. Nothing
  // is visible outside until Unlock, and then both columns appear together.
  EXPECT_EQ(Repr(c->Get(0)), "\"B    \"");
  const std::string kod = "SELECT \"KOD\", \"ILE\" FROM \"T\"";
  EXPECT_THAT(raw().Rows(kod), ElementsAre(ElementsAre(raw().StoredText("A", 5), "1")));
  c->Unlock();
  EXPECT_THAT(raw().Rows(kod), ElementsAre(ElementsAre(raw().StoredText("B", 5), "2")));
  EXPECT_EQ(Repr(c->Get(1)), "2");
  ExpectNoHeldLocks();

  // Closing the cursor stores what it holds too.
  ASSERT_TRUE(c->Lock());
  c->Put(1, Int(3));
  c.reset();
  EXPECT_THAT(raw().Rows(kod), ElementsAre(ElementsAre(raw().StoredText("B", 5), "3")));
  ExpectNoHeldLocks();
}

TEST_P(SqlStoreTest, AWriteThatDoesNotFitIsRefusedAndNothingIsWritten) {
  raw().CreateTable("T",
                    "\"KOD\" CHAR(5), \"ILE\" NUMERIC(4), \"CENA\" NUMERIC(6,2), \"OK\" BOOLEAN, "
                    "\"DZIEN\" DATE");
  raw().Exec(
      "INSERT INTO \"T\" (\"KOD\", \"ILE\", \"CENA\", \"OK\", \"DZIEN\")"
      " VALUES ('X', 1, 1.5, true, '2024-01-02')");
  // The description doubles as the expected end of the error message, so it must match the store's
  // wording exactly.
  struct Misfit {
    int column;
    Value value;
    const char* description;
  };
  // The width counts the sign and the decimal point as places. -1000 needs five where N(4) has
  // four, and 1234.50 needs seven where N(6,2) has six. SQL counts digits only and would accept
  // 1234.50 in NUMERIC(6,2), so the refusal cannot be left to the database.
  const Misfit cases[] = {
      {0, Str("ABCDEF"), "a string of 6 characters does not fit C(5)"},
      {1, Int(12345), "12345 does not fit N(4)"},
      {1, Int(-1000), "-1000 does not fit N(4)"},
      {2, Dec(1234.5), "1234.5 does not fit N(6,2)"},
      {1, Str("12"), "expected number, got string"},
      {3, Str("T"), "expected logical, got string"},
      {4, Int(20240101), "expected date, got number"},
      {0, Bool(true), "expected string, got logical"},
  };
  // Taken before the store is opened, so opening the table, locking, the refused writes and
  // closing must all leave the database as it was.
  const std::string before = raw().Snapshot();
  auto store = Store();
  {
    auto c = Open(*store, "T");
    ASSERT_TRUE(c->Lock());
    // One lock serves all the cases: a refused write must neither give up the lock nor disturb the
    // row for the case after it.
    for (const Misfit& tc : cases) {
      SCOPED_TRACE(tc.description);
      Error e = RaisedBy([&] { c->Put(tc.column, tc.value); });
      EXPECT_EQ(e.kind, ErrorKind::kArgument);
      // For the third case this gives "REPLACE T.ILE: record 1: -1000 does not fit N(4)".
      EXPECT_EQ(e.Message(), "REPLACE T." + c->columns()[size_t(tc.column)].name +
                                 ": record 1: " + tc.description);
      EXPECT_EQ(Repr(c->Get(0)), "\"X    \"");
    }
    c->Unlock();
  }
  EXPECT_EQ(raw().Snapshot(), before);
  // Trailing blanks are the column's own padding, not part of the width.
  auto c = Open(*store, "T");
  ASSERT_TRUE(c->Lock());
  c->Put(0, Str("ABCDE   "));
  c->Unlock();
  EXPECT_EQ(Text("SELECT \"KOD\" FROM \"T\""), raw().StoredText("ABCDE", 5));
  // A fresh cursor reads the stored row, which shows that writing KOD alone left the other columns
  // with their values.
  auto after = Open(*store, "T");
  EXPECT_EQ(Repr(after->Get(1)) + " " + Repr(after->Get(2)) + " " + Repr(after->Get(3)),
            "1 1.5 .T.");
}

TEST_P(SqlStoreTest, TwoCursorsExcludeEachOtherFromARecord) {
  raw().CreateTable("T", "\"KOD\" CHAR(5)");
  raw().Exec("INSERT INTO \"T\" (\"KOD\") VALUES ('A'), ('B')");
  auto store = Store();
  auto first = Open(*store, "T");
  // Both cursors belong to one store, so a lock is owned by a cursor and not by the store or the
  // process.
  auto second = Open(*store, "T");
  ASSERT_TRUE(first->Lock());
  EXPECT_TRUE(first->Lock());  // held already
  EXPECT_FALSE(second->Lock());
  // Lock reports a held record by returning false; LockWait has no result to test and raises
  // kLocked when its time runs out.
  Error e = RaisedBy([&] { second->LockWait(20ms); });
  EXPECT_EQ(e.kind, ErrorKind::kLocked);
  EXPECT_EQ(e.Message(), "FORCERECLOCK T: record 1 of table T is locked by another user");

  // Taking another record's lock gives up the first.
  first->Skip();
  // The first cursor now holds record 2. The second still stands on record 1, which has become
  // free, and is refused again once it moves to record 2.
  ASSERT_TRUE(first->Lock());
  EXPECT_TRUE(second->Lock());
  second->Skip();
  EXPECT_FALSE(second->Lock());
  second->Unlock();
  // Closing a cursor releases its lock.
  first.reset();
  EXPECT_TRUE(second->Lock());
}

TEST_P(SqlStoreTest, TakingALockReadsTheRecordAgain) {
  raw().CreateTable("T", "\"KOD\" CHAR(5)");
  raw().Exec("INSERT INTO \"T\" (\"KOD\") VALUES ('old')");
  auto store = Store();
  auto c = Open(*store, "T");
  // This goes past the store, and the cursor keeps showing the values it read when it came to the
  // row. Only taking the lock refreshes them, so code that decides on a value and then writes must
  // lock before it reads.
  raw().Exec("UPDATE \"T\" SET \"KOD\" = 'new'");
  EXPECT_EQ(Repr(c->Get(0)), "\"old  \"");
  ASSERT_TRUE(c->Lock());
  EXPECT_EQ(Repr(c->Get(0)), "\"new  \"");

  // Plain SQL can delete the row even while the cursor holds its record lock: the lock binds the
  // store's cursors, not other programs.
  raw().Exec("DELETE FROM \"T\"");
  c->Unlock();
  // Both ways of locking must tell a vanished row from a busy one: kNotFound, not false and not a
  // timeout.
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    Error gone = RaisedBy([&] {
      if (wait) {
        c->LockWait(20ms);
      } else {
        (void)c->Lock();
      }
    });
    EXPECT_EQ(gone.kind, ErrorKind::kNotFound);
    EXPECT_EQ(gone.Message(), std::string(wait ? "FORCERECLOCK" : "RECLOCK") +
                                  " T: record 1 of table T no longer exists in database " +
                                  database());
  }
  // An attempt on a row that is gone must not leave a lock behind for its number.
  ExpectNoHeldLocks();
}

TEST_P(SqlStoreTest, ARefusedWriteOnAnAppendedRowLeavesNoRow) {
  raw().CreateTable("T", "\"KOD\" CHAR(3) DEFAULT '', \"ILE\" NUMERIC(3) DEFAULT 0");
  raw().Exec("INSERT INTO \"T\" (\"KOD\", \"ILE\") VALUES ('A', 1)");
  struct Case {
    int column;
    Value value;
    std::string operation;  // the message's start, before " record <n>: "
    std::string refusal;    // and its end
  };
  const Case cases[] = {
      {0, Str("ABCD"), "REPLACE T.KOD:", "a string of 4 characters does not fit C(3)"},
      {1, Int(1000), "REPLACE T.ILE:", "1000 does not fit N(3)"},
      {1, Str("x"), "REPLACE T.ILE:", "expected number, got string"}};
  auto store = Store();
  for (const Case& tc : cases) {
    SCOPED_TRACE(Repr(tc.value));
    auto c = Open(*store, "T");
    c->Append();
    // Held until it is unlocked: nobody sees the row before.
    EXPECT_EQ(Number("SELECT count(*) FROM \"T\""), 1);
    // No Lock call comes first, because a row just appended can be written by the cursor that
    // appended it.
    Error e = RaisedBy([&] { c->Put(tc.column, tc.value); });
    EXPECT_EQ(e.kind, ErrorKind::kArgument);
    // The number an append that was withdrawn had is the store's own: a sequence of the
    // server does not give numbers back.
    EXPECT_THAT(e.Message(), ::testing::AllOf(::testing::StartsWith(tc.operation + " record "),
                                              ::testing::EndsWith(": " + tc.refusal)));
    // The refused write withdraws the whole appended row, not just the one value. The cursor is
    // left without a record, and the Unlock that follows has nothing to store.
    EXPECT_TRUE(c->Eof());
    c->Unlock();
    c.reset();
    EXPECT_EQ(Number("SELECT count(*) FROM \"T\""), 1);
    ExpectNoHeldLocks();
  }
  // A write that fits is stored with the row at unlock.
  auto c = Open(*store, "T");
  c->Append();
  c->Put(0, Str("B"));
  c->Unlock();
  EXPECT_EQ(Number("SELECT count(*) FROM \"T\""), 2);
}

TEST_P(SqlStoreTest, AWholeNumberBeyondTheRangeIsAConversionErrorOfItsColumn) {
  raw().CreateTable("T", "\"ILE\" NUMERIC(20)");
  struct Case {
    const char* stored;
    const char* read;  // nullptr: a conversion error
  };
  // 9223372036854775807 is the largest signed 64-bit number and must be read exactly; one more
  // must be refused rather than wrapped or rounded. On the negative side the smallest accepted
  // value tried is one above the 64-bit minimum.
  const Case cases[] = {
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775807", "-9223372036854775807"},
      {"9223372036854775808", nullptr},
      {"99999999999999999999", nullptr},
      {"-99999999999999999999", nullptr},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.stored);
    raw().Exec("DELETE FROM \"T\"");
    raw().Exec(std::string("INSERT INTO \"T\" (\"ILE\") VALUES (") + tc.stored + ")");
    auto store = Store();
    auto c = Open(*store, "T");
    if (tc.read != nullptr) {
      EXPECT_EQ(Repr(c->Get(0)), tc.read);
      continue;
    }
    // The table opens even though the row holds such a number. The error comes when the value is
    // asked for, and it carries the column's name.
    Error e = RaisedBy([&] { (void)c->Get(0); });
    EXPECT_EQ(e.kind, ErrorKind::kCorrupt);
    EXPECT_EQ(e.column, "ILE");
    // How the stored number is shown, and the row's number, are the store's own.
    EXPECT_THAT(
        e.Message(),
        ::testing::AllOf(::testing::StartsWith("FIELD T.ILE: database " + database() + ", record "),
                         ::testing::EndsWith(" is beyond the whole numbers this store can read")));
  }
}

#if FIRMA_HAVE_FORK
// Eight processes at once look for the one row of a table and append it when there is none,
// many times: exactly one row each time.
TEST_P(SqlStoreTest, SerialisedFindOrCreateAppendsOneRowAmongManyProcesses) {
  raw().CreateTable("USTAW", "\"EDEKPODR\" NUMERIC(4) DEFAULT 0");
  constexpr int kProcesses = 8;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    raw().Exec("DELETE FROM \"USTAW\"");
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      // The lambda runs in the child and its return value becomes the exit status that Wait
      // reports, so 0 means success. Each child makes its own store after the fork instead of
      // sharing one with the others.
      children.push_back(Fork([&] {
        auto store = Store(2024, 30s);
        // This first look is not serialised, so several children can find no row and go on. It
        // only spares the latecomers the wait.
        if (store->Exists("#SELECT * FROM USTAW WHERE 1=1")) return 0;
        auto q = store->Query("#SELECT * FROM USTAW");
        // The query was made before the callback gets its turn, so Eof must be asked in here and
        // must reflect rows added meanwhile. One child finds none and appends; the others lock the
        // row that is now there.
        q->SerializeAppends(30s, [&] {
          if (q->Eof()) {
            q->Append();
          } else {
            q->LockWait(30s);
          }
        });
        // Stores the row for the child that appended it, and for the others gives up the lock that
        // their siblings may be waiting for.
        q->Unlock();
        return 0;
      }));
    }
    // All the children must have ended before the count, and the next round's DELETE, can mean
    // anything.
    for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
    EXPECT_EQ(Number("SELECT count(*) FROM \"USTAW\""), 1);
  }
}

// Sixteen processes at once look for the company's account in KONTAB and append it when they
// find none, without serialising, as the selection does: the store keeps one row of it.
TEST_P(SqlStoreTest, RacingAppendsOfOneAccountLeaveOneRow) {
  raw().CreateTable("KONTAB", "\"KONTO\" CHAR(12) DEFAULT ''");
  constexpr int kProcesses = 16;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    raw().Exec("DELETE FROM \"KONTAB\"");
    Signal go;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      children.push_back(Fork([&] {
        auto store = Store(2024, 30s);
        // The table is opened before the start signal, so that as little as possible lies between
        // the signal and the search and the children really collide.
        auto c = Open(*store, "KONTAB");
        go.KeepReceiving();
        if (!go.Receive()) return 3;
        for (; !c->Eof(); c->Skip()) {
          // Get returns the text padded to the column's twelve places: seven characters and five
          // blanks. Put below takes it without the padding.
          if (Equal(c->Get(0), Str("12 3456     "))) return 0;
        }
        // Several children can get here in the same round. The losers must still finish with 0, so
        // the store has to settle the duplicate without failing their append.
        c->Append();
        c->Put(0, Str("12 3456"));
        c->Unlock();
        return 0;
      }));
    }
    go.KeepSending();
    for (int i = 0; i < kProcesses; ++i) go.Send();  // every process looks at once
    // After Close a child that got no signal sees Receive return false and exits with 3, instead
    // of waiting for ever and blocking Wait.
    go.Close();
    for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
    EXPECT_EQ(Number("SELECT count(*) FROM \"KONTAB\""), 1);
  }
}
#endif

// ---- The company table ----

// The company table of a store's database with the rows of two earlier years.
void CreateCompanyTable(SqlDatabase& raw) {
  raw.CreateTable("FIRMA", "\"ROK\" NUMERIC(4) DEFAULT 0" + raw.YearConstraint() +
                               ", \"NAZWASKR\" CHAR(10) DEFAULT ''");
  // The rows take the keys 1 and 2, with the later year first. The next row added is therefore
  // record 3, which the tests below rely on.
  raw.Exec("INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\") VALUES (2023, 'Stara'), (2022, 'Dawna')");
}

std::string RowsOf(int year) {
  return "SELECT count(*) FROM \"FIRMA\" WHERE \"ROK\" = " + std::to_string(year);
}

TEST_P(SqlStoreTest, OpeningTheCompanyTableGivesTheRowOfTheAccountingYear) {
  CreateCompanyTable(raw());
  raw().Exec("INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\") VALUES (2024, 'Nowa'), (2025, 'P')");
  auto store = Store(2024);
  auto c = Open(*store, "FIRMA");
  EXPECT_EQ(c->RecordNumber(), 3);
  EXPECT_EQ(Repr(c->Get(1)), "\"Nowa      \"");
  // The row of 2025 follows as record 4, yet the cursor is at its end: it shows only the row of
  // the store's own year.
  c->Skip();
  EXPECT_TRUE(c->Eof());

  // A year without a row: the table has no current record.
  auto none = Store(2030);
  EXPECT_TRUE(Open(*none, "FIRMA")->Eof());
}

TEST_P(SqlStoreTest, AnAppendWaitsBoundedForTheLockOfTheExistingCompanyRow) {
  CreateCompanyTable(raw());
  raw().Exec("INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\") VALUES (2024, 'Nowa')");
  auto holder_store = Store(2024);
  auto holder = Open(*holder_store, "FIRMA");
  ASSERT_TRUE(holder->Lock());
  // The store's own wait limits Append, which takes no time itself. With the default the test
  // would stand for ten seconds before the refusal.
  auto store = Store(2024, 20ms);
  auto q = store->Query("#SELECT * FROM FIRMA");
  // The year already has its row, so Append tries to lock that one instead of adding another, and
  // the lock held through the other store stops it.
  Error e = RaisedBy([&] { q->Append(); });
  EXPECT_EQ(e.kind, ErrorKind::kLocked);
  EXPECT_EQ(e.Message(), "RECAPPEND FIRMA: record 3 of table FIRMA is locked by another user");
  EXPECT_EQ(Number(RowsOf(2024)), 1);
}

// Appending the year's company row adds it when the year has none, and otherwise adds nothing
// and says so, the row of the year current and locked instead.
TEST_P(SqlStoreTest, AnAppendOfTheYearsRowThatExistsAddsNothingAndSaysSo) {
  CreateCompanyTable(raw());
  auto store = Store(2024);
  auto first = store->Query("#SELECT * FROM FIRMA");
  first->Append();
  EXPECT_FALSE(first->ListedAlready());
  const int64_t row = first->RecordNumber();
  // Unlock stores the new row and frees it. Without this the second Append would have no stored
  // row to find, or would meet the first cursor's lock.
  first->Unlock();
  auto second = store->Query("#SELECT * FROM FIRMA");
  second->Append();
  EXPECT_TRUE(second->ListedAlready());
  EXPECT_EQ(second->RecordNumber(), row);
  second->Unlock();
  EXPECT_EQ(Number(RowsOf(2024)), 1);
}

TEST_P(SqlStoreTest, ACompanyTableWithoutYearsCannotBeOpened) {
  raw().CreateTable("FIRMA", "\"NAZWASKR\" CHAR(10)");
  auto store = Store(2024);
  // The table exists: that it cannot be read is an error, not a missing table.
  Error open = RaisedBy([&] { (void)store->Open("FIRMA"); });
  EXPECT_EQ(open.kind, ErrorKind::kCorrupt);
  EXPECT_EQ(open.Message(), "OTWORZZBIOR FIRMA.ROK: database " + database() +
                                ": the company table has no column ROK to tell the years apart");
}

TEST_P(SqlStoreTest, ARowOfACompanyTableWithoutYearsCannotBeAppended) {
  raw().CreateTable("FIRMA", "\"NAZWASKR\" CHAR(10)");
  auto store = Store(2024);
  // Making the query raises nothing here; the missing ROK column is reported only by Append, under
  // that operation's name.
  auto q = store->Query("#SELECT * FROM FIRMA");
  Error append = RaisedBy([&] { q->Append(); });
  EXPECT_EQ(append.kind, ErrorKind::kCorrupt);
  EXPECT_EQ(append.Message(), "RECAPPEND FIRMA.ROK: database " + database() +
                                  ": the company table has no column ROK to tell the years apart");
  EXPECT_EQ(raw().Rows("SELECT count(*) FROM \"FIRMA\"").at(0).at(0), "0");
}

// ---- Record locks between processes ----

#if FIRMA_HAVE_FORK
TEST_P(SqlStoreTest, ALockHeldByAnotherProcessIsRefusedUntilItIsReleased) {
  raw().CreateTable("T", "\"KOD\" CHAR(5)");
  raw().Exec("INSERT INTO \"T\" (\"KOD\") VALUES ('A')");
  // Each Signal goes one way and is made before the fork, so that parent and child share it. Both
  // sides first declare which end they keep.
  Signal locked, release, released;
  pid_t child = Fork([&] {
    locked.KeepSending();
    release.KeepReceiving();
    released.KeepSending();
    auto store = Store();
    auto c = Open(*store, "T");
    if (!c->Lock()) return 2;
    c->Put(0, Str("B"));
    locked.Send();
    if (!release.Receive()) return 3;
    c->Unlock();
    released.Send();
    // This second wait keeps the child and its cursor alive while the parent takes the lock, so
    // the lock must have been freed by Unlock and not by the process ending. Closing the signal
    // makes Receive return false, hence 0 for the expected end and 4 for an unexpected signal.
    return release.Receive() ? 4 : 0;
  });
  locked.KeepReceiving();
  release.KeepSending();
  released.KeepReceiving();
  ASSERT_TRUE(locked.Receive());

  auto store = Store();
  auto c = Open(*store, "T");
  EXPECT_FALSE(c->Lock());
  Error e = RaisedBy([&] { c->LockWait(20ms); });
  EXPECT_EQ(e.kind, ErrorKind::kLocked);
  EXPECT_EQ(e.Message(), "FORCERECLOCK T: record 1 of table T is locked by another user");
  // The child has put B but not unlocked, so this process still reads A.
  EXPECT_EQ(Repr(c->Get(0)), "\"A    \"");

  release.Send();
  // Lock does not wait for a holder to finish, so it may be tried only once the child has said
  // that its Unlock is done.
  ASSERT_TRUE(released.Receive());
  // The lock is ours now, and the record is read again with the other process's write.
  ASSERT_TRUE(c->Lock());
  EXPECT_EQ(Repr(c->Get(0)), "\"B    \"");
  release.Close();  // ends the child's last wait
  EXPECT_EQ(Wait(child), 0);
}

TEST_P(SqlStoreTest, ALockVanishesWithItsProcessAndItsUnstoredWritesWithIt) {
  raw().CreateTable("T", "\"KOD\" CHAR(5)");
  raw().Exec("INSERT INTO \"T\" (\"KOD\") VALUES ('A')");
  // The second Signal is not sent to at all: it holds the child in Receive, with its lock and its
  // pending write, until it is killed.
  Signal locked, never;
  pid_t child = Fork([&] {
    locked.KeepSending();
    never.KeepReceiving();
    auto store = Store();
    auto c = Open(*store, "T");
    if (!c->Lock()) return 2;
    c->Put(0, Str("B"));
    locked.Send();
    never.Receive();  // killed here
    return 3;
  });
  locked.KeepReceiving();
  ASSERT_TRUE(locked.Receive());
  auto store = Store();
  auto c = Open(*store, "T");
  EXPECT_FALSE(c->Lock());

  ::kill(child, SIGKILL);
  // SIGKILL cannot be caught, so the child's cursor is not closed in the normal way and cannot
  // store its B. Wait reports a death by signal as 128 plus the signal's number, here 128 + 9 =
  // 137.
  EXPECT_EQ(Wait(child), 128 + SIGKILL);
  // A server notices the closed connection and ends its session; FORCERECLOCK waits for it.
  c->LockWait(10s);
  EXPECT_EQ(Repr(c->Get(0)), "\"A    \"");
  EXPECT_EQ(Text("SELECT \"KOD\" FROM \"T\""), raw().StoredText("A", 5));
}
#endif

// ---- Structure updates and missing tables ----

TEST_P(SqlStoreTest, MissingTablesAreCreatedFromTheirDefinitions) {
  auto store = Store();
  // Only the last part of the path names the table, and its case is ignored: ...\Tabele\Ustaw
  // becomes USTAW.
  host::StructureChange made = store->UpdateStructure("C:\\Firmy\\Test\\2024\\Tabele\\Ustaw");
  EXPECT_EQ(made.table, "USTAW");
  EXPECT_TRUE(made.created);
  EXPECT_TRUE(store->IsSqlTable("USTAW"));
  for (const host::TableDef& def : host::Definitions()) {
    SCOPED_TRACE(std::string(def.name));
    // USTAW was made above, so it alone must report that nothing was created.
    EXPECT_EQ(store->UpdateStructure(def.name).created, def.name != "USTAW");
    // The definition survives the trip through the column types.
    auto c = Open(*store, def.name);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->columns(), def.columns);
    EXPECT_TRUE(c->Eof());
  }
}

TEST_P(SqlStoreTest, ATableAlreadyCurrentIsNotTouched) {
  {
    auto store = Store();
    for (const host::TableDef& def : host::Definitions()) store->UpdateStructure(def.name);
  }
  // With a row in place, an update that emptied or rebuilt a table would also show in the
  // snapshot.
  raw().Exec("INSERT INTO \"MAGAZYN\" (\"MAGAZYN\") VALUES ('GL')");
  const std::string before = raw().Snapshot();
  auto store = Store();
  for (const host::TableDef& def : host::Definitions()) {
    EXPECT_TRUE(store->UpdateStructure(def.name).Empty()) << def.name;
  }
  EXPECT_EQ(raw().Snapshot(), before);
}

TEST_P(SqlStoreTest, AColumnNarrowerThanItsDefinitionIsWidenedWithItsValuesKept) {
  // MAGAZYN defines OPIS as C(40); the tables were made with it narrower, or as wide.
  struct Case {
    const char* opis;
    std::vector<std::string> widened;
  };
  const Case cases[] = {
      {"CHAR(5)", {"OPIS"}},
      {"VARCHAR(5)", {"OPIS"}},
      {"CHAR(40)", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.opis);
    // All the cases share one database, so the table of the case before has to go first.
    raw().Exec("DROP TABLE IF EXISTS \"MAGAZYN\"");
    raw().CreateTable("MAGAZYN", std::string("\"MAGAZYN\" CHAR(10), \"OPIS\" ") + tc.opis +
                                     ", \"TYP\" NUMERIC(1)");
    // The keys 4 and 9 leave gaps on purpose: a widening that copied the rows and numbered them
    // anew would give 1 and 2.
    raw().Exec(
        "INSERT INTO \"MAGAZYN\" (rowid, \"MAGAZYN\", \"OPIS\", \"TYP\") VALUES "
        "(4, 'GL', 'Hala', 1), (9, 'PO', 'Plac', 2)");
    auto store = Store();
    host::StructureChange change = store->UpdateStructure("MAGAZYN");
    EXPECT_EQ(change.widened, tc.widened);
    EXPECT_FALSE(change.created);
    EXPECT_THAT(change.added, IsEmpty());
    // A second update must find nothing to do, or each start would alter the table again.
    EXPECT_TRUE(store->UpdateStructure("MAGAZYN").Empty());

    // A description of 14 characters fits now, and every row kept its key and its values.
    {
      auto c = Open(*store, "MAGAZYN");
      ASSERT_TRUE(c);
      EXPECT_EQ(host::KindText(c->columns()[1]), "C(40)");
      ASSERT_TRUE(c->Lock());
      c->Put(1, Str("Magazyn glowny"));
      c->Unlock();
    }
    // Another store reads the table, so the values compared come from the database and not from
    // what the first one remembered.
    auto reopened = Store();
    std::vector<std::string> seen;
    for (auto c = Open(*reopened, "MAGAZYN"); c && !c->Eof(); c->Skip()) {
      seen.push_back(std::to_string(c->RecordNumber()) + ":" + Repr(c->Get(0)) + "," +
                     Repr(c->Get(1)) + "," + Repr(c->Get(2)));
    }
    // Eight blanks, which bring the two-letter codes to the ten places of MAGAZYN. In the same way
    // 14 + 26 and 4 + 36 make up the forty places of OPIS.
    const std::string pad10(8, ' ');
    EXPECT_THAT(
        seen, ElementsAre("4:\"GL" + pad10 + "\",\"Magazyn glowny" + std::string(26, ' ') + "\",1",
                          "9:\"PO" + pad10 + "\",\"Plac" + std::string(36, ' ') + "\",2"));
  }
}

TEST_P(SqlStoreTest, AMissingTableCannotBeOpenedAndNothingChanges) {
  raw().CreateTable("MAGAZYN", "\"MAGAZYN\" CHAR(10)");
  const std::string before = raw().Snapshot();
  auto store = Store();
  // A missing table is not raised but handed back in absent beside a null cursor, so a caller can
  // go on without it. The company table without ROK, by contrast, makes Open raise.
  host::Opened opened = store->Open("C:\\Firmy\\Test\\2024\\WSPOLNIK");
  EXPECT_EQ(opened.cursor, nullptr);
  EXPECT_EQ(opened.absent.kind, ErrorKind::kNotFound);
  EXPECT_EQ(opened.absent.Message(),
            "OTWORZZBIOR WSPOLNIK: table WSPOLNIK does not exist in database " + database());
  // A path ending in .dbf asks about a file, and the table MAGAZYN in the database does not make
  // that file exist.
  EXPECT_FALSE(store->FileExists("C:\\Firmy\\Test\\2024\\MAGAZYN.dbf"));
  EXPECT_EQ(raw().Snapshot(), before);
}

// ---- Selections: the company's settings ----

TEST_P(SqlStoreTest, SettingsAreLoadedAndZapiszStoresOne) {
  auto store = Store(2024);
  for (const host::TableDef& def : host::Definitions()) store->UpdateStructure(def.name);
  // The only company row is for 2023 although the store works for 2024, so the KOD-2023 that turns
  // up in USTAW below must have been copied from that row.
  raw().Exec(
      "INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\", \"NAZWAPELNA\", \"GOSP_MAG\", \"EDEKPODK\")"
      " VALUES (2023, 'Test', 'Test Sp. z o.o.', 1, 'KOD-2023');"
      "INSERT INTO \"MAGAZYN\" (\"MAGAZYN\", \"OPIS\", \"TYP\") VALUES ('GL', 'Magazyn', 1);");
  {
    StoreSession session(*store);
    ASSERT_EQ(session.Select(), std::nullopt);
    EXPECT_THAT(session.Reports(), IsEmpty());
    // The settings row was made, and filled from the company row of the last listed year.
    EXPECT_THAT(raw().Rows("SELECT \"EDEKPODR\", \"EDEKPODK\" FROM \"USTAW\""),
                ElementsAre(ElementsAre("2022", raw().StoredText("KOD-2023", 20))));
    EXPECT_EQ(Repr(session.Setting("EDEKPODR")), "2022");
    EXPECT_EQ(Repr(session.Setting("EDEKPODK")), "\"KOD-2023            \"");
    EXPECT_EQ(Repr(session.Setting("FORMA_PL")), "\"" + std::string(20, ' ') + "\"");

    Send(session.host->globals().Get("oUstawieniaFirmy"), "zapisz",
         {Str("FORMA_PL"), Str("przelew")});
    // The running session keeps the value as it was given, without padding. Read back by the next
    // session it has the column's twenty places: 7 characters and 13 blanks.
    EXPECT_EQ(Repr(session.Setting("FORMA_PL")), "\"przelew\"");
    // Storing a setting must close whatever table it opened for the purpose.
    EXPECT_EQ(session.host->OpenAreaCount(), 0);
  }
  EXPECT_THAT(raw().Rows("SELECT \"FORMA_PL\" FROM \"USTAW\""),
              ElementsAre(ElementsAre(raw().StoredText("przelew", 20))));

  // A second session must find the settings row that the first one made; the count at the end
  // shows that it did not add another.
  StoreSession next(*store);
  ASSERT_EQ(next.Select(), std::nullopt);
  EXPECT_EQ(Repr(next.Setting("FORMA_PL")), "\"przelew             \"");
  EXPECT_EQ(Number("SELECT count(*) FROM \"USTAW\""), 1);
}

}  // namespace
}  // namespace fl::testing
