// The Cursor contract on the SQLite store: order and positioning, the kinds of stored values,
// writes and their checks, record locks within one process, appends and the company row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "firma/tests/sqlite/sqlite_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Where the system cannot test a lock without taking it, the record's lock is taken without
// waiting and let go at once: another user's lock is seen, and none is left behind.
TEST_F(SqliteTest, WithoutALockTestARecordIsTakenAndReleasedToTellItHeld) {
  Create("CREATE TABLE T (KOD CHAR(5)); INSERT INTO T VALUES ('A');");
  struct WithoutLockTests final : host::EnvWrapper {
    WithoutLockTests() : EnvWrapper(host::Env::Default()) {}
    bool CanTestLocks() const override { return false; }
    int TestLock(host::Handle, int64_t, int64_t, bool*) override {
      ADD_FAILURE() << "a lock was tested where the system cannot test one";
      return ENOTSUP;
    }
  } env;
  auto writer = Store();
  auto w = Open(*writer, "T");
  auto reader = host::NewSqliteBackend({.database = db_path(), .year = 2024, .os = &env});
  auto r = Open(*reader, "T");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : "again");
    EXPECT_FALSE(r->HeldByOther());
    ASSERT_TRUE(w->Lock());
    EXPECT_TRUE(r->HeldByOther());
    w->Unlock();
  }
  EXPECT_FALSE(r->HeldByOther());
  EXPECT_TRUE(w->Lock());
  w->Unlock();
}

// The record-lock file lies beside the database; whatever stands there in its place is
// refused and never followed, so no file elsewhere is created or written.
TEST_F(SqliteTest, ARecordLockFileThatIsNoPlainFileIsRefused) {
  Create("CREATE TABLE T (KOD CHAR(5)); INSERT INTO T VALUES ('A');");
  // The path comes from the store's own function, so the test plants its obstacle exactly where
  // Lock will look.
  const std::string lock_file = host::SqliteLockFilePath(db_path());
  const std::string outside = dir() + "/outside";
  struct Case {
    const char* name;
    // An ASSERT inside the lambda leaves only the lambda, so a failed plant is recorded and the
    // case still runs on.
    std::function<void()> plant;
    const char* detail;
  };
  const Case cases[] = {
      {"link to a missing file",
       [&] { ASSERT_EQ(::symlink(outside.c_str(), lock_file.c_str()), 0); },
       "a symbolic link stands there; it is not followed"},
      {"link to a directory", [&] { ASSERT_EQ(::symlink(dir().c_str(), lock_file.c_str()), 0); },
       "a symbolic link stands there; it is not followed"},
      {"directory", [&] { ASSERT_EQ(::mkdir(lock_file.c_str(), 0700), 0); }, "Is a directory"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.plant();
    auto store = Store();
    // Opening the table succeeds with the obstacle in place; the refusal comes only from Lock.
    auto c = Open(*store, "T");
    Error e = RaisedBy([&] { (void)c->Lock(); });
    EXPECT_EQ(e.kind, ErrorKind::kIo);
    EXPECT_EQ(e.Message(), "RECLOCK: record-lock file " + lock_file + " of database " + db_path() +
                               " cannot be used (" + tc.detail + ")");
    // Opening the link to the missing file for creation would have made this file.
    EXPECT_FALSE(std::filesystem::exists(outside));
    // Removes the link itself, not its target, or the empty directory. Without this the next
    // symlink or mkdir would fail because the name is taken.
    std::filesystem::remove(lock_file);
  }
}

TEST_F(SqliteTest, SeesRowsOtherUsersAppendWhileOpen) {
  Create("CREATE TABLE T (KOD CHAR(4)); INSERT INTO T VALUES ('A');");
  auto store = Store();
  auto c = Open(*store, "T");
  // The row arrives after the cursor was opened on record 1, so Skip has to look in the database
  // again; a row list fixed at opening would end here.
  RawDb(db_path()).Exec("INSERT INTO T VALUES ('B')");
  c->Skip();
  ASSERT_FALSE(c->Eof());
  EXPECT_EQ(Repr(c->Get(0)), "\"B   \"");
}

TEST_F(SqliteTest, DeclaredTypesGiveTheColumnKinds) {
  Create(
      "CREATE TABLE T (A CHAR(12), B NUMERIC(4), C NUMERIC(6,2), D FLOAT(10,3), E BOOLEAN,"
      " F DATE, G TEXT, H INTEGER, I varchar(7), J BLOB, K decimal(5, 1))");
  auto store = Store();
  auto c = Open(*store, "T");
  ASSERT_TRUE(c);
  // Each shape reads name, kind, length and decimals. Keywords match in either letter case and a
  // blank after the comma is accepted: decimal(5, 1) gives N 5 1. Types declared without a length
  // get a fixed one, such as N 20 0 for INTEGER and M 10 0 for both TEXT and BLOB.
  EXPECT_THAT(ColumnShapes(*c),
              ElementsAre("A C 12 0", "B N 4 0", "C N 6 2", "D F 10 3", "E L 1 0", "F D 8 0",
                          "G M 10 0", "H N 20 0", "I C 7 0", "J M 10 0", "K N 5 1"));
}

// One value written through the store, then checked twice: raw in the database and as another
// store reads it. hex() of a number works on its text form, so 2024 is expected as 32303234, the
// codes of its four digits.
struct RoundTrip {
  const char* declared;
  Value written;
  const char* stored_type;  // typeof() as another program sees the row
  const char* stored;       // hex() of the stored value
  const char* read;         // Repr of the value read back by another store
};

TEST_F(SqliteTest, ValuesAreStoredInTheirKindsAndReadBack) {
  const RoundTrip cases[] = {
      // Code page 852 texts are stored in UTF-8 ("Zażółć"); the trailing blank is the column's
      // padding.
      {"CHAR(10)", Str("Za\xBE\xA2\x88\x86 "), "text", "5A61C5BCC3B3C582C487",
       "\"Za\xBE\xA2\x88\x86    \""},
      {"CHAR(3)", Value(), "text", "", "\"   \""},
      {"NUMERIC(4)", Int(2024), "integer", "32303234", "2024"},
      {"NUMERIC(4)", Dec(12.6), "integer", "3133", "13"},
      {"NUMERIC(6,2)", Dec(1.25), "real", "312E3235", "1.25"},
      {"NUMERIC(6,2)", Int(7), "integer", "37", "7.0"},
      {"NUMERIC(4,2)", Dec(-0.001), "integer", "30", "0.0"},
      {"BOOLEAN", Bool(true), "integer", "31", ".T."},
      {"BOOLEAN", Bool(false), "integer", "30", ".F."},
      {"DATE", Value::OfDate(Date::FromYmd(2024, 2, 29)), "text", "323032342D30322D3239",
       "2024-02-29"},
      {"DATE", Value::OfDate(Date()), "null", "", "CTOD(\"\")"},
      {"TEXT", Str("a  "), "text", "612020", "\"a  \""},
  };
  for (const RoundTrip& tc : cases) {
    SCOPED_TRACE(std::string(tc.declared) + " " + Repr(tc.written));
    RawDb raw(db_path());
    raw.Exec(std::string("DROP TABLE IF EXISTS T; CREATE TABLE T (V ") + tc.declared +
             "); INSERT INTO T VALUES (NULL);");
    {
      auto store = Store();
      auto c = Open(*store, "T");
      ASSERT_TRUE(c->Lock());
      c->Put(0, tc.written);
      c->Unlock();
    }
    EXPECT_EQ(raw.Text("SELECT typeof(V) FROM T"), tc.stored_type);
    EXPECT_EQ(raw.Text("SELECT hex(V) FROM T"), tc.stored);
    auto other = Store();
    EXPECT_EQ(Repr(Open(*other, "T")->Get(0)), tc.read);
  }
}

// In the test of readable values, read is the Repr of the result; in the test of corrupt ones it
// is the end of the error message.
struct Stored {
  const char* declared;
  const char* value;  // SQL literal inserted by another program
  const char* read;
};

TEST_F(SqliteTest, ValuesOtherProgramsStoredAreReadAsTheColumnKind) {
  // NULL and empty text read as the blank of the column's kind: 0, .F., an empty date or blanks.
  // 2.5 in a column without decimals rounds up to 3. SQLite gives a DATE column numeric affinity,
  // so '20240131' is kept as an integer and must still read as a date. A text longer than its CHAR
  // column comes back whole, not cut to the width.
  const Stored cases[] = {
      {"NUMERIC(4)", "' 12 '", "12"},
      {"NUMERIC(4)", "''", "0"},
      {"NUMERIC(4)", "NULL", "0"},
      {"NUMERIC(6,2)", "3", "3.0"},
      {"NUMERIC(4)", "2.5e0", "3"},
      {"BOOLEAN", "'T'", ".T."},
      {"BOOLEAN", "'n'", ".F."},
      {"BOOLEAN", "NULL", ".F."},
      {"DATE", "'20240131'", "2024-01-31"},
      {"DATE", "''", "CTOD(\"\")"},
      {"CHAR(3)", "NULL", "\"   \""},
      {"CHAR(2)", "'long text'", "\"long text\""},
  };
  for (const Stored& tc : cases) {
    SCOPED_TRACE(std::string(tc.declared) + " " + tc.value);
    Create(std::string("DROP TABLE IF EXISTS T; CREATE TABLE T (V ") + tc.declared +
           "); INSERT INTO T VALUES (" + tc.value + ");");
    auto store = Store();
    EXPECT_EQ(Repr(Open(*store, "T")->Get(0)), tc.read);
  }
}

TEST_F(SqliteTest, AStoredValueOfAnotherKindIsACorruptRecord) {
  // The message quotes a text that does not fit, but a blob only as "a stored value". 2024-13-01
  // has the form of a date and fails on its month.
  const Stored cases[] = {
      {"NUMERIC(4)", "'abc'", "expected a number, got text 'abc'"},
      {"BOOLEAN", "'maybe'", "expected a logical, got text 'maybe'"},
      {"DATE", "'2024-13-01'", "expected a date, got text '2024-13-01'"},
      {"NUMERIC(4)", "x'00'", "expected a number, got a stored value"},
  };
  for (const Stored& tc : cases) {
    SCOPED_TRACE(tc.declared);
    Create(std::string("DROP TABLE IF EXISTS T; CREATE TABLE T (V ") + tc.declared +
           "); INSERT INTO T VALUES (" + tc.value + ");");
    auto store = Store();
    // Opening does not look at the values; the error is raised when the field is read, and names
    // the field and the record.
    auto c = Open(*store, "T");
    Error e = RaisedBy([&] { c->Get(0); });
    EXPECT_EQ(e.kind, ErrorKind::kCorrupt);
    EXPECT_EQ(e.Message(), "FIELD T.V: database " + db_path() + ", record 1: " + tc.read);
  }
}

TEST_F(SqliteTest, AppendGivesABlankLockedRecord) {
  Create(
      "CREATE TABLE T (KOD CHAR(3), ILE NUMERIC(3), OK BOOLEAN); INSERT INTO T VALUES ('A', 5, "
      "1);");
  auto store = Store();
  auto c = Open(*store, "T");
  // A second cursor of the same store, standing on record 1 before the append.
  auto other = Open(*store, "T");
  c->Append();
  EXPECT_EQ(c->RecordNumber(), 2);
  EXPECT_EQ(Repr(c->Get(0)) + Repr(c->Get(1)) + Repr(c->Get(2)), "\"   \"0.F.");
  other->Skip();
  ASSERT_EQ(other->RecordNumber(), 2);
  // The appended record is visible to the other cursor at once but locked by the first, even
  // though both belong to one store.
  EXPECT_FALSE(other->Lock());
  c->Put(0, Str("B"));
  c->Unlock();
  // The fields never written hold 0, not NULL, and KOD is stored without its padding.
  EXPECT_THAT(RawDb(db_path()).Rows("SELECT rowid, KOD, ILE, OK FROM T"),
              ElementsAre(ElementsAre("1", "A", "5", "1"), ElementsAre("2", "B", "0", "0")));
}

// ---- The company table ----

class CompanyRowTest : public SqliteTest {
 protected:
  // Two rows of other years and none of 2024, so the row appended for 2024 gets record number 3.
  CompanyRowTest() {
    Create(
        "CREATE TABLE FIRMA (ROK NUMERIC(4) DEFAULT 0, NAZWASKR CHAR(10) DEFAULT '');"
        "INSERT INTO FIRMA VALUES (2023, 'Stara'), (2022, 'Dawna');");
  }
  // Counts on a direct connection, so the result does not depend on what a store shows.
  int64_t RowsOf(int year) {
    return RawDb(db_path()).Int("SELECT count(*) FROM FIRMA WHERE ROK = " + std::to_string(year));
  }
};

TEST_F(CompanyRowTest, TheAppendedRowBelongsToTheAccountingYearAndIsMadeOnce) {
  auto store = Store(2024);
  EXPECT_FALSE(store->Exists("#SELECT * FROM FIRMA WHERE ROK=2024"));
  {
    auto q = store->Query("#SELECT * FROM FIRMA");
    q->Append();
    // ROK holds the year the store was opened for, not the column's default of 0.
    EXPECT_EQ(Repr(q->Get(0)), "2024");
    q->Unlock();
  }
  EXPECT_TRUE(store->Exists("#SELECT * FROM FIRMA WHERE ROK=2024"));
  auto company = Open(*store, "FIRMA");
  // Opening the table by name stands on the row of the store's year at once, although records 1
  // and 2 come before it.
  EXPECT_EQ(company->RecordNumber(), 3);
  EXPECT_EQ(Repr(company->Get(0)), "2024");
  company.reset();

  // Appending again, as a second selection that missed the row would: the row of the year is
  // made current, locked, and no second one is made.
  auto again = store->Query("#SELECT * FROM FIRMA WHERE ROK=2023");
  // The selection holds only record 1, the row of 2023, yet Append moves the cursor outside it to
  // record 3.
  again->Append();
  EXPECT_EQ(again->RecordNumber(), 3);
  // This cursor also starts on record 3, so its Lock meets the one held by again.
  auto rival = Open(*store, "FIRMA");
  EXPECT_FALSE(rival->Lock());
  again->Unlock();
  EXPECT_EQ(RowsOf(2024), 1);
  EXPECT_EQ(RowsOf(2023), 1);
}

// That such a table cannot be opened is in the suite every SQL store passes.
}  // namespace
}  // namespace fl::testing
