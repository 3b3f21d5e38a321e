// Which tables the database holds, the library's "#" statements, and the two-argument lookups
// with their bound values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sqlite/sqlite_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;

// The MAGAZYN rows get record numbers 1 to 7 in the order of insertion, and the tests below name
// them by these numbers: 1 'GL', 2 'HURT' padded, 3 'gl', 4 'GL2', 5 'GL' with a tab, 6 empty, 7
// 'GL' padded. Adding or moving a row shifts the expected results.
class QueryTest : public SqliteTest {
 protected:
  QueryTest() {
    Create(
        "CREATE TABLE FIRMA (ROK NUMERIC(4) DEFAULT 0, NAZWASKR CHAR(10) DEFAULT '');"
        "INSERT INTO FIRMA VALUES (2023, 'Stara'), (2024, 'Nowa');"
        "CREATE TABLE Ustaw (EDEKPODR NUMERIC(4));"
        "CREATE TABLE MAGAZYN (MAGAZYN CHAR(10) DEFAULT '', OPIS CHAR(20) DEFAULT '');"
        "CREATE INDEX MAGAZYN_KOD ON MAGAZYN (MAGAZYN);"
        // Stored as another program left them: padded, other case, longer, a tab, empty.
        "INSERT INTO MAGAZYN VALUES ('GL', 'Glowny'), ('HURT      ', 'Hurtownia'), ('gl', 'maly'),"
        " ('GL2', 'drugi'), ('GL' || char(9), 'tab'), ('', 'pusty'), ('GL   ', 'Glowny 2');");
  }
};

TEST_F(QueryTest, TheCatalogueTellsWhichTablesAreSql) {
  auto store = Store();
  // Letter case does not matter, so the table created as Ustaw is found as USTAW. Of a path only
  // the last part counts. SQLite's own sqlite_master is not reported as a table, and neither is an
  // empty name.
  const std::pair<const char*, bool> cases[] = {
      {"FIRMA", true},     {"firma", true},
      {"USTAW", true},     {"C:\\Firmy\\Test\\2024\\Tabele\\Ustaw", true},
      {"WSPOLNIK", false}, {"sqlite_master", false},
      {"", false},
  };
  for (const auto& [table, sql] : cases) {
    SCOPED_TRACE(table);
    EXPECT_EQ(store->IsSqlTable(table), sql);
  }
}

TEST_F(QueryTest, LibraryStatementsRunOnTheDatabase) {
  struct Case {
    const char* statement;
    std::vector<int64_t> rows;
  };
  // Comparing with 'GL' ignores trailing blanks and nothing else: records 1 and 7 match, while 3
  // (case), 4 (longer) and 5 (tab) do not. A doubled quote inside a literal stands for one quote.
  const Case cases[] = {
      {"#SELECT * FROM FIRMA", {1, 2}},
      {"#SELECT * FROM FIRMA WHERE ROK=2024", {2}},
      {"#select * from firma where rok = 2023", {1}},
      {"#SELECT * FROM FIRMA WHERE ROK=2030", {}},
      {"#SELECT * FROM USTAW WHERE 1=1", {}},
      {"#SELECT * FROM MAGAZYN WHERE MAGAZYN='GL'", {1, 7}},
      {"#SELECT * FROM MAGAZYN WHERE OPIS='it''s'", {}},
  };
  auto store = Store();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.statement);
    // Exists must agree with what Query finds for the same statement.
    EXPECT_EQ(store->Exists(tc.statement), !tc.rows.empty());
    std::vector<int64_t> rows;
    // A "#" statement without matches still gives a cursor, already at its end; the two-argument
    // Query gives a null pointer instead.
    for (auto c = store->Query(tc.statement); !c->Eof(); c->Skip())
      rows.push_back(c->RecordNumber());
    EXPECT_EQ(rows, tc.rows);
  }
}

TEST_F(QueryTest, TextsOfOtherShapesAreRefusedAndRunNothing) {
  // Only SELECT * with at most one simple condition passes. The last text is refused just for its
  // missing "#".
  const char* texts[] = {
      "#DELETE FROM MAGAZYN",
      "#SELECT * FROM MAGAZYN; DROP TABLE MAGAZYN",
      "#SELECT OPIS FROM MAGAZYN",
      "#UPDATE FIRMA SET ROK=1",
      "#SELECT * FROM FIRMA WHERE ROK=2024 OR 1=1",
      "SELECT * FROM FIRMA",
  };
  // Read before the store is opened, so the comparison at the end also covers anything that
  // opening it would write.
  const std::string before = FileBytes(db_path());
  auto store = Store();
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Both entry points refuse the text; the prefix of the message tells which one was called.
    Error exists = RaisedBy([&] { store->Exists(text); });
    EXPECT_EQ(exists.kind, ErrorKind::kArgument);
    EXPECT_EQ(exists.Message(), std::string("XQLEXISTS: query of an unknown shape: ") + text);
    Error query = RaisedBy([&] { store->Query(text); });
    EXPECT_EQ(query.Message(), std::string("XQL: query of an unknown shape: ") + text);
  }
  EXPECT_EQ(FileBytes(db_path()), before);
}

TEST_F(QueryTest, TemplatesFindTheFirstMatchingRowWithTheValueBound) {
  struct Case {
    const char* query;
    Value value;
    std::vector<int64_t> rows;  // every match, in order; none: no cursor
  };
  // The type of the value must suit the column: the text "2023" does not match the number 2023,
  // and the number 1 or an empty value matches no text. Blanks alone equal the empty text of
  // record 6. "G" finds nothing, since the whole text is compared and not its beginning.
  const Case cases[] = {
      {"FROM MAGAZYN WHERE MAGAZYN={1}", Str("GL"), {1, 7}},
      {"FROM MAGAZYN WHERE MAGAZYN={1}", Str("GL        "), {1, 7}},
      {"FROM MAGAZYN WHERE MAGAZYN={1}", Str("HURT"), {2}},
      {"FROM MAGAZYN WHERE MAGAZYN={1}", Str("gl"), {3}},
      {"FROM MAGAZYN WHERE MAGAZYN={1}", Str("  "), {6}},
      {"FROM MAGAZYN WHERE MAGAZYN={1}", Str("G"), {}},
      {"FROM MAGAZYN WHERE MAGAZYN={1}", Int(1), {}},
      {"FROM MAGAZYN WHERE MAGAZYN={1}", Value(), {}},
      {"from magazyn where opis = {1}", Str("tab"), {5}},
      {"FROM FIRMA WHERE ROK={1}", Int(2023), {1}},
      {"FROM FIRMA WHERE ROK={1}", Dec(2024.0), {2}},
      {"FROM FIRMA WHERE ROK={1}", Str("2023"), {}},
      {"FROM FIRMA WHERE ROK={1}", Int(2030), {}},
  };
  auto store = Store();
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.query) + " " + Repr(tc.value));
    std::unique_ptr<host::Cursor> c = store->Query(tc.query, tc.value);
    // An ASSERT, because the rows below mean nothing if the pointer is null where matches were
    // expected, or the reverse.
    ASSERT_EQ(c != nullptr, !tc.rows.empty());
    std::vector<int64_t> rows;
    for (; c && !c->Eof(); c->Skip()) rows.push_back(c->RecordNumber());
    EXPECT_EQ(rows, tc.rows);
  }
}

TEST_F(QueryTest, AValueHoldingSqlFindsNothingAndChangesNothing) {
  // Each value would change the meaning of a statement if pasted into it. Bound as a value it is
  // just a text that equals no stored one, so both the text column and the number column give no
  // cursor.
  const char* values[] = {
      "x' OR '1'='1",
      "GL'; DROP TABLE MAGAZYN; --",
      "' OR 1=1 --",
      "GL\"); DELETE FROM MAGAZYN; --",
      "GL' UNION SELECT rowid, name, sql FROM sqlite_master --",
  };
  const std::string before = FileBytes(db_path());
  auto store = Store();
  for (const char* value : values) {
    SCOPED_TRACE(value);
    EXPECT_EQ(store->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str(value)), nullptr);
    EXPECT_EQ(store->Query("FROM FIRMA WHERE ROK={1}", Str(value)), nullptr);
  }
  EXPECT_EQ(FileBytes(db_path()), before);
  // The seven rows inserted by the fixture.
  EXPECT_EQ(RawDb(db_path()).Int("SELECT count(*) FROM MAGAZYN"), 7);
}

TEST_F(QueryTest, TemplatesOfOtherShapesOrNamesAreClearErrors) {
  auto store = Store();
  const std::string database = db_path();
  struct Case {
    const char* query;
    ErrorKind kind;
    std::string message;
  };
  // A wrong shape is an argument error and quotes the query; an unknown name in a good shape is a
  // not-found error and names the table or column. TOWARY has neither table nor column, and the
  // table is the one reported.
  const Case cases[] = {
      {"FROM MAGAZYN WHERE MAGAZYN={2}", ErrorKind::kArgument,
       "XQL: query of an unknown shape: FROM MAGAZYN WHERE MAGAZYN={2}"},
      {"FROM MAGAZYN WHERE MAGAZYN={1} OR 1=1", ErrorKind::kArgument,
       "XQL: query of an unknown shape: FROM MAGAZYN WHERE MAGAZYN={1} OR 1=1"},
      {"SELECT * FROM MAGAZYN WHERE MAGAZYN={1}", ErrorKind::kArgument,
       "XQL: query of an unknown shape: SELECT * FROM MAGAZYN WHERE MAGAZYN={1}"},
      {"FROM MAGAZYN WHERE KOD={1}", ErrorKind::kNotFound,
       "XQL MAGAZYN.KOD: table MAGAZYN of database " + database + " has no column KOD"},
      {"FROM TOWARY WHERE KOD={1}", ErrorKind::kNotFound,
       "XQL TOWARY: table TOWARY does not exist in database " + database},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.query);
    Error e = RaisedBy([&] { store->Query(tc.query, Str("GL")); });
    EXPECT_EQ(e.kind, tc.kind);
    EXPECT_EQ(e.Message(), tc.message);
  }
  // The "#" statements report unknown names in the same words, after the name of the operation
  // called.
  Error statement = RaisedBy([&] { store->Exists("#SELECT * FROM TOWARY"); });
  EXPECT_EQ(statement.Message(),
            "XQLEXISTS TOWARY: table TOWARY does not exist in database " + database);
  Error column = RaisedBy([&] { store->Query("#SELECT * FROM FIRMA WHERE ROKU=1"); });
  EXPECT_EQ(column.Message(),
            "XQL FIRMA.ROKU: table FIRMA of database " + database + " has no column ROKU");
}

}  // namespace
}  // namespace fl::testing
