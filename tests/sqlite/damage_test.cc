// Damaged databases: pages of a table changed on disk as a failing disk or a crashed program
// leaves them. Each is an error naming the database and the table, never a loop without end,
// another company or year, or a second company row of the year.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "firma/host/sqlite/sqlite_connection.h"
#include "firma/tests/sqlite/sqlite_fixture.h"

namespace fl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kCompanyRows =
    "CREATE TABLE FIRMA (ROK NUMERIC(4), NAZWASKR CHAR(40));"
    "CREATE UNIQUE INDEX FIRMA_ROK ON FIRMA (ROK);"
    "INSERT INTO FIRMA VALUES (2023, 'Alfa'), (2024, 'Beta');"
    "CREATE TABLE USTAW (TERMIN_PL NUMERIC(3)); INSERT INTO USTAW VALUES (14);";

// A table whose row keys fall answers "the next row after 1" with 0, and "after 0" with 1: the
// walk over its rows ends with an error instead of going round for ever.
TEST_F(SqliteTest, RowKeysThatDoNotRiseAreADamagedTable) {
  Create("CREATE TABLE DOKUMENTY (NUMER CHAR(10)); INSERT INTO DOKUMENTY VALUES ('A'), ('B');");
  DatabaseFile file(db_path());
  file.SetRowKey("DOKUMENTY", 1, 0);
  file.Write();
  auto store = Store();
  auto c = Open(*store, "DOKUMENTY");
  ASSERT_TRUE(c);
  Error e = RaisedBy([&] {
    for (int walked = 0; !c->Eof(); c->Skip()) {
      ASSERT_LT(++walked, 10) << "the walk does not end";
    }
  });
  EXPECT_EQ(e.kind, ErrorKind::kCorrupt);
  EXPECT_EQ(e.Message(), "DBSKIP DOKUMENTY: database " + db_path() +
                             " is damaged: table DOKUMENTY gives record 0 after record 1");
  EXPECT_TRUE(c->Eof());
}

// The small tables every selection relies on are checked whole when the database is opened.
TEST_F(SqliteTest, ADamagedSmallTableIsRefusedWhenTheDatabaseIsOpened) {
  struct Case {
    const char* name;
    const char* table;
    std::function<void(DatabaseFile&)> damage;
  };
  const Case cases[] = {
      {"row keys out of order", "FIRMA", [](DatabaseFile& f) { f.SetRowKey("FIRMA", 1, 0); }},
      {"the index of years lost an entry", "FIRMA",
       [](DatabaseFile& f) { f.SetCellCount("FIRMA_ROK", 1); }},
      {"the page of company rows lost one", "FIRMA",
       [](DatabaseFile& f) { f.SetCellCount("FIRMA", 1); }},
      {"the settings record runs past its page", "USTAW",
       [](DatabaseFile& f) { f.SetFirstRowLength("USTAW", 0x7f); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Create(std::string("DROP TABLE IF EXISTS FIRMA; DROP TABLE IF EXISTS USTAW;") + kCompanyRows);
    DatabaseFile file(db_path());
    tc.damage(file);
    file.Write();
    const std::string damaged = FileContents(db_path());
    Error e = RaisedBy([&] { Store(); });
    EXPECT_EQ(e.kind, ErrorKind::kCorrupt);
    EXPECT_EQ(e.operation, "open");
    EXPECT_EQ(e.table, tc.table);
    EXPECT_EQ(e.description, "database " + db_path() + " is damaged: table " + tc.table +
                                 " fails SQLite's integrity check");
    EXPECT_NE(e.detail, "");
    EXPECT_THAT(e.detail, Not(HasSubstr("***")));
    EXPECT_EQ(FileContents(db_path()), damaged);
  }
}

// The year's row is looked for among the rows themselves: an index of years that lost the
// year's entry after the database was opened makes no room for a second row of the year.
TEST_F(SqliteTest, AnAppendNeverAddsASecondRowOfTheYear) {
  Create(kCompanyRows);
  auto store = Store(2024);
  DatabaseFile file(db_path());
  file.SetCellCount("FIRMA_ROK", 1);
  file.Write();
  std::unique_ptr<host::Cursor> c = store->Query("#SELECT * FROM FIRMA");
  c->Append();
  EXPECT_EQ(c->RecordNumber(), 2);
  EXPECT_EQ(Repr(c->Get(1)), "\"Beta" + std::string(36, ' ') + "\"");
  c->Unlock();
  c.reset();
  store.reset();
  RawDb raw(db_path());
  EXPECT_EQ(raw.Text("SELECT group_concat(rowid || ':' || ROK) FROM FIRMA NOT INDEXED"),
            "1:2023,2:2024");
}

TEST(SqliteErrors, DamageCodesAreCorruptDatabases) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  const Case cases[] = {
      {SQLITE_CORRUPT, ErrorKind::kCorrupt},          {SQLITE_CORRUPT_INDEX, ErrorKind::kCorrupt},
      {SQLITE_CORRUPT_SEQUENCE, ErrorKind::kCorrupt}, {SQLITE_CORRUPT_VTAB, ErrorKind::kCorrupt},
      {SQLITE_NOTADB, ErrorKind::kCorrupt},           {SQLITE_IOERR_CORRUPTFS, ErrorKind::kCorrupt},
      {SQLITE_IOERR_SHORT_READ, ErrorKind::kIo},      {SQLITE_IOERR, ErrorKind::kIo},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.code);
    Error e = host::sqlite::StoreError("/data/firma.db", {"DBSKIP", "FIRMA", ""},
                                       {tc.code, 0, "what SQLite says", ""});
    EXPECT_EQ(ErrorKindName(e.kind), ErrorKindName(tc.kind));
    if (tc.kind == ErrorKind::kCorrupt) {
      EXPECT_EQ(e.Message(),
                "DBSKIP FIRMA: database /data/firma.db is damaged (what SQLite says, code " +
                    std::to_string(tc.code) + ")");
    }
  }
}

}  // namespace
}  // namespace fl::testing
