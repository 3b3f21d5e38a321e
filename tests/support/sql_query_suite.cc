// The queries every SQL table store answers alike: which tables the database holds, the
// library's "#" statements, and the two-argument lookups with their values bound.
#include <gmock/gmock.h>

#include "firma/tests/support/sql_store_suite.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

// Two company rows, an empty settings table and warehouses stored as another program left
// them: padded, in another case, longer, with a tab, empty.
void CreateQueryTables(SqlDatabase& raw) {
  // The inserts give the record numbers that the tests expect: 2023 is record 1 and 2024 is record
  // 2.
  raw.CreateTable("FIRMA", "\"ROK\" NUMERIC(4) DEFAULT 0, \"NAZWASKR\" CHAR(10) DEFAULT ''");
  raw.Exec("INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\") VALUES (2023, 'Stara'), (2024, 'Nowa')");
  // The stored name is in mixed case, so a lookup of USTAW succeeds only if the store ignores the
  // case of table names.
  raw.CreateTable("Ustaw", "\"EDEKPODR\" NUMERIC(4)");
  raw.CreateTable("MAGAZYN", "\"MAGAZYN\" CHAR(10) DEFAULT '', \"OPIS\" CHAR(20) DEFAULT ''");
  raw.Exec("CREATE INDEX \"MAGAZYN_KOD\" ON \"MAGAZYN\" (\"MAGAZYN\")");
  // The order fixes the record numbers: GL 1, HURT 2, gl 3, GL2 4, GL with a tab 5, the empty code
  // 6, and GL with three blanks 7. A new row belongs at the end, or the expected lists below
  // shift.
  raw.Exec(
      "INSERT INTO \"MAGAZYN\" (\"MAGAZYN\", \"OPIS\") VALUES ('GL', 'Glowny'),"
      " ('HURT      ', 'Hurtownia'), ('gl', 'maly'), ('GL2', 'drugi'), ('GL\t', 'tab'),"
      " ('', 'pusty'), ('GL   ', 'Glowny 2')");
}

TEST_P(SqlStoreTest, TheCatalogueTellsWhichTablesAreSql) {
  CreateQueryTables(raw());
  auto store = Store();
  // Names match in either case, and of a path just the last part counts. A defined table that the
  // database lacks, an empty name and a system catalogue are answered with false, not with an
  // error.
  const std::pair<const char*, bool> cases[] = {
      {"FIRMA", true},          {"firma", true},
      {"USTAW", true},          {"C:\\Firmy\\Test\\2024\\Tabele\\Ustaw", true},
      {"WSPOLNIK", false},      {"", false},
      {"sqlite_master", false}, {"pg_class", false},  // the databases' own catalogues
  };
  for (const auto& [table, sql] : cases) {
    SCOPED_TRACE(table);
    EXPECT_EQ(store->IsSqlTable(table), sql);
  }
}

TEST_P(SqlStoreTest, LibraryStatementsRunOnTheDatabase) {
  CreateQueryTables(raw());
  struct Case {
    const char* statement;
    std::vector<int64_t> rows;
  };
  // Comparing with 'GL' finds records 1 and 7: trailing blanks do not count, while case, a further
  // character and a tab do. The doubled quote in 'it''s' is part of a valid literal, so that
  // statement runs and finds nothing.
  const Case cases[] = {
      {"#SELECT * FROM FIRMA", {1, 2}},
      {"#SELECT * FROM FIRMA WHERE ROK=2024", {2}},
      {"#select * from firma where rok = 2023", {1}},
      {"#SELECT * FROM FIRMA WHERE ROK=2030", {}},
      {"#SELECT * FROM USTAW WHERE 1=1", {}},
      {"#SELECT * FROM MAGAZYN WHERE MAGAZYN='GL'", {1, 7}},
      {"#SELECT * FROM MAGAZYN WHERE OPIS='it''s'", {}},
      {"#SELECT * FROM MAGAZYN WHERE OPIS='tab'", {5}},
  };
  auto store = Store();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.statement);
    EXPECT_EQ(store->Exists(tc.statement), !tc.rows.empty());
    std::vector<int64_t> rows;
    // A "#" statement without matches still gives a cursor, one already at its end, so the loop
    // needs no null check. The two-argument form below returns nullptr instead.
    for (auto c = store->Query(tc.statement); !c->Eof(); c->Skip()) {
      rows.push_back(c->RecordNumber());
    }
    EXPECT_EQ(rows, tc.rows);
  }
}

TEST_P(SqlStoreTest, TextsOfOtherShapesAreRefusedAndRunNothing) {
  CreateQueryTables(raw());
  const char* texts[] = {
      "#DELETE FROM MAGAZYN",
      "#SELECT * FROM MAGAZYN; DROP TABLE MAGAZYN",
      "#SELECT * FROM MAGAZYN; DROP TABLE \"MAGAZYN\"",
      "#SELECT OPIS FROM MAGAZYN",
      "#UPDATE FIRMA SET ROK=1",
      "#SELECT * FROM FIRMA WHERE ROK=2024 OR 1=1",
      "SELECT * FROM FIRMA",
  };
  // Taken before the first refused text and compared after the last, so that a DROP, DELETE or
  // UPDATE that ran in spite of the error would show.
  const std::string before = raw().Snapshot();
  auto store = Store();
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Error exists = RaisedBy([&] { store->Exists(text); });
    EXPECT_EQ(exists.kind, ErrorKind::kArgument);
    // Both operations refuse the same text, and the message starts with the one that was called:
    // XQLEXISTS for Exists, XQL for Query.
    EXPECT_EQ(exists.Message(), std::string("XQLEXISTS: query of an unknown shape: ") + text);
    Error query = RaisedBy([&] { store->Query(text); });
    EXPECT_EQ(query.Message(), std::string("XQL: query of an unknown shape: ") + text);
  }
  EXPECT_EQ(raw().Snapshot(), before);
}

TEST_P(SqlStoreTest, TemplatesFindTheFirstMatchingRowWithTheValueBound) {
  CreateQueryTables(raw());
  struct Case {
    const char* query;
    Value value;
    std::vector<int64_t> rows;  // every match, in order; none: no cursor
  };
  // The value's type matters as well as its content. A number or an empty Value against a text
  // column, or the string "2023" against ROK, matches nothing and raises no error. Dec(2024.0)
  // equals the stored 2024, but 2023.5 is not rounded to a year. Two blanks find record 6, whose
  // code is empty once padding is ignored.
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
      {"FROM FIRMA WHERE ROK={1}", Dec(2023.5), {}},
      {"FROM FIRMA WHERE ROK={1}", Str("2023"), {}},
      {"FROM FIRMA WHERE ROK={1}", Int(2030), {}},
  };
  auto store = Store();
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.query) + " " + Repr(tc.value));
    std::unique_ptr<host::Cursor> c = store->Query(tc.query, tc.value);
    // No match means no cursor. The loop below therefore tests c first, and an empty expected list
    // compares equal to the untouched rows.
    ASSERT_EQ(c != nullptr, !tc.rows.empty());
    std::vector<int64_t> rows;
    for (; c && !c->Eof(); c->Skip()) rows.push_back(c->RecordNumber());
    EXPECT_EQ(rows, tc.rows);
  }
}

TEST_P(SqlStoreTest, AValueHoldingSqlFindsNothingAndChangesNothing) {
  CreateQueryTables(raw());
  // Each string would change the meaning of a statement if it were pasted into one. Bound as a
  // value it is plain text to compare, including the placeholder spellings "$1" and "?1", and no
  // row holds such text.
  const char* values[] = {
      "x' OR '1'='1",
      "GL'; DROP TABLE MAGAZYN; --",
      "GL'; DROP TABLE \"MAGAZYN\"; --",
      "' OR 1=1 --",
      "GL\"); DELETE FROM \"MAGAZYN\"; --",
      "GL' UNION SELECT rowid, name, sql FROM sqlite_master --",
      "GL' UNION SELECT rowid, relname, relname FROM pg_class --",
      "$1",
      "?1",
      "GL'::text); TRUNCATE \"MAGAZYN\"; SELECT ('",
  };
  const std::string before = raw().Snapshot();
  auto store = Store();
  for (const char* value : values) {
    SCOPED_TRACE(value);
    // Two text columns and a numeric one are tried, since the store may bind a string differently
    // for a number column.
    EXPECT_EQ(store->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str(value)), nullptr);
    EXPECT_EQ(store->Query("FROM MAGAZYN WHERE OPIS={1}", Str(value)), nullptr);
    EXPECT_EQ(store->Query("FROM FIRMA WHERE ROK={1}", Str(value)), nullptr);
  }
  EXPECT_EQ(raw().Snapshot(), before);
  // The seven rows from the setup are counted directly, beside the snapshot comparison.
  EXPECT_EQ(Number("SELECT count(*) FROM \"MAGAZYN\""), 7);
}

TEST_P(SqlStoreTest, TemplatesOfOtherShapesOrNamesAreClearErrors) {
  CreateQueryTables(raw());
  auto store = Store();
  struct Case {
    const char* query;
    ErrorKind kind;
    std::string message;
  };
  // A wrong shape is an argument error that quotes the text. A good shape with an unknown table or
  // column is kNotFound and names the database. {2} counts as a wrong shape, because the single
  // value is written {1}.
  const Case cases[] = {
      {"FROM MAGAZYN WHERE MAGAZYN={2}", ErrorKind::kArgument,
       "XQL: query of an unknown shape: FROM MAGAZYN WHERE MAGAZYN={2}"},
      {"FROM MAGAZYN WHERE MAGAZYN={1} OR 1=1", ErrorKind::kArgument,
       "XQL: query of an unknown shape: FROM MAGAZYN WHERE MAGAZYN={1} OR 1=1"},
      {"SELECT * FROM MAGAZYN WHERE MAGAZYN={1}", ErrorKind::kArgument,
       "XQL: query of an unknown shape: SELECT * FROM MAGAZYN WHERE MAGAZYN={1}"},
      {"FROM MAGAZYN WHERE KOD={1}", ErrorKind::kNotFound,
       "XQL MAGAZYN.KOD: table MAGAZYN of database " + database() + " has no column KOD"},
      {"FROM TOWARY WHERE KOD={1}", ErrorKind::kNotFound,
       "XQL TOWARY: table TOWARY does not exist in database " + database()},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.query);
    Error e = RaisedBy([&] { store->Query(tc.query, Str("GL")); });
    EXPECT_EQ(e.kind, tc.kind);
    EXPECT_EQ(e.Message(), tc.message);
  }
  // The "#" statements report unknown names in the same words as the templates, after the prefix
  // of their own operation.
  Error statement = RaisedBy([&] { store->Exists("#SELECT * FROM TOWARY"); });
  EXPECT_EQ(statement.Message(),
            "XQLEXISTS TOWARY: table TOWARY does not exist in database " + database());
  Error column = RaisedBy([&] { store->Query("#SELECT * FROM FIRMA WHERE ROKU=1"); });
  EXPECT_EQ(column.Message(),
            "XQL FIRMA.ROKU: table FIRMA of database " + database() + " has no column ROKU");
}

}  // namespace
}  // namespace fl::testing
