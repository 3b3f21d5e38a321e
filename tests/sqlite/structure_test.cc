// Structure updates of SQL tables, and databases that are missing, damaged or locked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "firma/host/definitions.h"
#include "firma/tests/sqlite/sqlite_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Gives "name type" for each column in table order, with the type as declared; an unknown table
// gives an empty list.
std::vector<std::string> TableInfo(RawDb& raw, const std::string& table) {
  std::vector<std::string> out;
  for (auto& row : raw.Rows("SELECT name, type FROM pragma_table_info('" + table + "')")) {
    out.push_back(row[0] + " " + row[1]);
  }
  return out;
}

TEST_F(SqliteTest, AnUpdateAddsTheMissingColumnsAndKeepsEverything) {
  Create(
      "CREATE TABLE MAGAZYN (MAGAZYN CHAR(10), EXTRA CHAR(5));"
      "INSERT INTO MAGAZYN VALUES ('GL', 'x'), ('HURT', 'y');");
  auto store = Store();
  // The name comes as a full Windows path, and the table updated is its last part.
  store->UpdateStructure("C:\\Firmy\\Test\\2024\\MAGAZYN");
  RawDb raw(db_path());
  // The columns already there keep their places, EXTRA included, though the definition adds
  // nothing for it; the missing ones follow at the end.
  EXPECT_THAT(TableInfo(raw, "MAGAZYN"),
              ElementsAre("MAGAZYN CHAR(10)", "EXTRA CHAR(5)", "OPIS CHAR(40)", "TYP NUMERIC(1)"));
  // Old rows get an empty text and 0 in the new columns. A NULL would show here as "NULL".
  EXPECT_THAT(raw.Rows("SELECT * FROM MAGAZYN"),
              ElementsAre(ElementsAre("GL", "x", "", "0"), ElementsAre("HURT", "y", "", "0")));
  auto c = Open(*store, "MAGAZYN");
  EXPECT_EQ(Repr(c->Get(c->ColumnIndex("TYP"))), "0");
  // The store pads a text to its column's width on reading: 'x' in CHAR(5) comes back with four
  // spaces, while the raw rows above hold it bare.
  EXPECT_EQ(Repr(c->Get(c->ColumnIndex("EXTRA"))), "\"x    \"");
}

TEST_F(SqliteTest, AWidenedTableKeepsItsConstraintsIndexesRowsAndRowKeys) {
  // SQLite widens a column by making the table again: nothing else of it may change.
  Create(
      "CREATE TABLE \"FIRMA\" (\"ROK\" NUMERIC(4) NOT NULL CHECK (\"ROK\" > 1900),"
      " \"NAZWASKR\" CHAR(5) DEFAULT 'x' /* short, (old) */, \"NAZWAPELNA\" CHAR(120));"
      "CREATE UNIQUE INDEX \"FIRMA_ROK\" ON \"FIRMA\" (\"ROK\");"
      "CREATE INDEX \"BY_NAME\" ON \"FIRMA\" (\"NAZWASKR\");"
      "CREATE TABLE \"LOG\" (\"ROK\" NUMERIC(4));"
      "CREATE TRIGGER \"LOGGED\" AFTER INSERT ON \"FIRMA\" BEGIN"
      " INSERT INTO \"LOG\" VALUES (new.\"ROK\"); END;"
      "CREATE VIEW \"YEARS\" AS SELECT \"ROK\" FROM \"FIRMA\";"
      "INSERT INTO \"FIRMA\" (rowid, \"ROK\", \"NAZWASKR\") VALUES (3, 2023, 'Alfa'),"
      " (8, 2024, 'Beta');");
  auto store = Store(2024);
  // NAZWASKR grows from 5 to 40 characters. The comma and the brackets in the SQL comment after
  // its default are there to trip a rewrite that splits the declaration at such signs.
  host::StructureChange change = store->UpdateStructure("FIRMA");
  EXPECT_THAT(change.widened, ElementsAre("NAZWASKR"));

  RawDb raw(db_path());
  EXPECT_EQ(raw.Text("SELECT type FROM pragma_table_info('FIRMA') WHERE name = 'NAZWASKR'"),
            "CHAR(40)");
  // The row keys 3 and 8 leave gaps on purpose: rows copied without their keys would be numbered 1
  // and 2.
  EXPECT_THAT(raw.Rows("SELECT rowid, \"ROK\", \"NAZWASKR\" FROM \"FIRMA\" ORDER BY rowid"),
              ElementsAre(ElementsAre("3", "2023", "Alfa"), ElementsAre("8", "2024", "Beta")));
  EXPECT_THAT(raw.Rows("SELECT name, \"unique\" FROM pragma_index_list('FIRMA') ORDER BY name"),
              ElementsAre(ElementsAre("BY_NAME", "0"), ElementsAre("FIRMA_ROK", "1")));
  // The constraints still hold: a second row of a year, a year out of range, the default.
  struct Refused {
    const char* insert;
    const char* why;
  };
  // The year 2024 collides with row 8 in the unique index; 1800 is new to the table but breaks the
  // check that ROK is over 1900.
  for (const Refused& tc : {Refused{"(2024, 'Gamma')", "UNIQUE constraint failed: FIRMA.ROK"},
                            Refused{"(1800, 'Gamma')", "CHECK constraint failed"}}) {
    SCOPED_TRACE(tc.insert);
    char* message = nullptr;
    EXPECT_NE(sqlite3_exec(
                  raw.get(),
                  (std::string("INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\") VALUES ") + tc.insert)
                      .c_str(),
                  nullptr, nullptr, &message),
              SQLITE_OK);
    // The message stays null if the insert went through, and a std::string must not be made from
    // null.
    EXPECT_THAT(std::string(message ? message : ""), ::testing::HasSubstr(tc.why));
    sqlite3_free(message);
  }
  // Leaves NAZWASKR out, so the 'x' read back can come from nowhere but the default. This is also
  // the third row that the log and the view are checked for below.
  raw.Exec("INSERT INTO \"FIRMA\" (\"ROK\") VALUES (2025)");
  EXPECT_EQ(raw.Text("SELECT \"NAZWASKR\" FROM \"FIRMA\" WHERE \"ROK\" = 2025"), "x");
  // The trigger still fires (and did not for the rows moved), the view still reads the table.
  EXPECT_THAT(raw.Rows("SELECT \"ROK\" FROM \"LOG\""),
              ElementsAre(ElementsAre("2023"), ElementsAre("2024"), ElementsAre("2025")));
  EXPECT_EQ(raw.Int("SELECT count(*) FROM \"YEARS\""), 3);

  // The company row of the year takes a name of 14 characters now.
  auto c = Open(*store, "FIRMA");
  ASSERT_TRUE(c);
  // The store was opened for 2024, whose row has key 8: record numbers are row keys, so an update
  // that renumbered rows would shift them for its users.
  EXPECT_EQ(c->RecordNumber(), 8);
  ASSERT_TRUE(c->Lock());
  c->Put(c->ColumnIndex("NAZWASKR"), Str("Beta Sp. z o.o"));
  c->Unlock();
  // Read through the other connection after Unlock, so it shows what was stored and not what the
  // cursor holds.
  EXPECT_EQ(raw.Text("SELECT \"NAZWASKR\" FROM \"FIRMA\" WHERE rowid = 8"), "Beta Sp. z o.o");
}

TEST_F(SqliteTest, AnotherUsersUpdateIsSeenByTheNextOpen) {
  Create("CREATE TABLE MAGAZYN (MAGAZYN CHAR(10)); INSERT INTO MAGAZYN VALUES ('GL');");
  auto store = Store();
  auto before = Open(*store, "MAGAZYN");
  // ColumnIndex answers -1 for a column the cursor does not have.
  EXPECT_EQ(before->ColumnIndex("TYP"), -1);
  // A second store on the same file plays the other user; it is gone again at the end of the
  // statement, while the first store and its cursor stay open.
  Store()->UpdateStructure("MAGAZYN");
  // A cursor keeps the columns it was opened with; the next one has the new ones.
  EXPECT_EQ(before->ColumnIndex("TYP"), -1);
  EXPECT_EQ(Repr(before->Get(0)), "\"GL        \"");
  auto after = Open(*store, "MAGAZYN");
  // MAGAZYN is 0, and the update appended OPIS as 1 and TYP as 2.
  EXPECT_EQ(after->ColumnIndex("TYP"), 2);
  EXPECT_EQ(Repr(after->Get(2)), "0");
}

TEST_F(SqliteTest, LookupColumnsGetAnIndex) {
  Create(
      "CREATE TABLE MAGAZYN (MAGAZYN CHAR(10), OPIS CHAR(40), TYP NUMERIC(1));"
      "INSERT INTO MAGAZYN VALUES ('GL', 'Magazyn', 1)");
  auto store = Store();
  store->UpdateStructure("MAGAZYN");
  // The test made no KONTRSPEC, so the update has to create the table as well as its index.
  store->UpdateStructure("KONTRSPEC");
  RawDb raw(db_path());
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                    "name IN ('MAGAZYN_MAGAZYN', 'KONTRSPEC_NAZWA')"),
            2);
  // The lookup is answered through the index, not by reading the table.
  std::string plan;
  // The range from 'GL' up to but not including 'GM' finds the texts that begin with GL. The
  // plan's cells are joined into one string, so the check does not depend on which column names
  // the index.
  for (const auto& row : raw.Rows(
           "EXPLAIN QUERY PLAN SELECT * FROM MAGAZYN WHERE MAGAZYN >= 'GL' AND MAGAZYN < 'GM'")) {
    for (const std::string& cell : row) plan += cell + " ";
  }
  EXPECT_NE(plan.find("MAGAZYN_MAGAZYN"), std::string::npos) << plan;
  EXPECT_EQ(raw.Int("SELECT count(*) FROM MAGAZYN"), 1);
}

TEST_F(SqliteTest, AColumnOfAnotherKindStopsTheUpdateBeforeAnyChange) {
  // OPIS is missing too, so an update that added columns before it had checked them all would
  // change the file and fail the comparison of bytes below.
  Create(
      "CREATE TABLE MAGAZYN (MAGAZYN CHAR(10), TYP CHAR(1)); INSERT INTO MAGAZYN VALUES ('GL', "
      "'A');");
  const std::string before = FileContents(db_path());
  auto store = Store();
  Error e = RaisedBy([&] { store->UpdateStructure("MAGAZYN"); });
  EXPECT_EQ(e.kind, ErrorKind::kCorrupt);
  EXPECT_EQ(e.Message(), "XDLSTRUCTUREUPDATE MAGAZYN.TYP: database " + db_path() +
                             ": the column is declared CHAR(1), the definition makes it N(1); "
                             "nothing was changed");
  EXPECT_EQ(FileContents(db_path()), before);

  // The path is again cut down to its last part, and the error names TOWARY alone.
  Error undefined = RaisedBy([&] { store->UpdateStructure("C:\\Dane\\TOWARY"); });
  EXPECT_EQ(undefined.kind, ErrorKind::kNotFound);
  EXPECT_EQ(undefined.Message(),
            "XDLSTRUCTUREUPDATE TOWARY: the application defines no table "
            "TOWARY for database " +
                db_path() + "; nothing was changed");
  EXPECT_EQ(FileContents(db_path()), before);
}

// ---- Bad databases ----

TEST_F(SqliteTest, AMissingOrForeignFileIsNoDatabase) {
  // Built by hand because the fixture's Store() sets create, with which a missing file would not
  // be an error.
  host::SqliteOptions options;
  options.database = db_path();
  Error missing = RaisedBy([&] { host::NewSqliteBackend(options); });
  EXPECT_EQ(missing.kind, ErrorKind::kNotFound);
  EXPECT_EQ(missing.Message(),
            "open: database " + db_path() + " does not exist (No such file or directory)");

  // Two pages' worth of 'x' has no SQLite header. SQLite reports that as code 26, SQLITE_NOTADB,
  // and the file must be left as it was, not made into a new database.
  std::ofstream(db_path()) << std::string(8192, 'x');
  const std::string before = FileContents(db_path());
  Error foreign = RaisedBy([&] { host::NewSqliteBackend(options); });
  EXPECT_EQ(foreign.kind, ErrorKind::kCorrupt);
  EXPECT_EQ(foreign.Message(),
            "open: database " + db_path() + " is damaged (file is not a database, code 26)");
  EXPECT_EQ(FileContents(db_path()), before);
}

// What stands where the database is expected and is no database file is refused by name at
// once: a symbolic link is not followed (the store opened on a path), a FIFO or a directory is
// never waited on, and a journal beside it that is a FIFO or a link is named.
TEST_F(SqliteTest, AFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  // A good database is made and moved aside, so that the link in the first case leads to a usable
  // file: it is refused for being a link, not for what it holds.
  Create("CREATE TABLE T (KOD CHAR(4)); INSERT INTO T VALUES ('A');");
  const std::string real = db_path() + ".real";
  std::filesystem::rename(db_path(), real);
  const std::string outside = dir() + "/outside";
  // The target of the journal link. Its text is compared after each case, which would show a
  // journal written or emptied through the link.
  std::ofstream(outside) << "not a journal";
  struct Case {
    const char* name;
    // Puts the odd file in place; it runs when the loop has cleared the path and the journal's.
    std::function<void()> make;
    std::string message;
  };
  const Case cases[] = {
      {"a link to a database", [&] { std::filesystem::create_symlink(real, db_path()); },
       "open: database " + db_path() + " is a symbolic link, which is not followed"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(db_path().c_str(), 0666), 0); },
       "open: database " + db_path() + " is not a regular file"},
      {"a directory", [&] { std::filesystem::create_directory(db_path()); },
       "open: database " + db_path() + " is not a regular file"},
      {"a journal that is a FIFO",
       [&] {
         std::filesystem::copy_file(real, db_path());
         ASSERT_EQ(::mkfifo((db_path() + "-journal").c_str(), 0666), 0);
       },
       "open: database " + db_path() + " cannot be used: " + db_path() +
           "-journal is not a regular file"},
      {"a journal that is a link",
       [&] {
         std::filesystem::copy_file(real, db_path());
         std::filesystem::create_symlink(outside, db_path() + "-journal");
       },
       "open: database " + db_path() + " cannot be used: " + db_path() +
           "-journal is a symbolic link, which is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path may hold a directory by now, hence remove_all. On a link both calls remove the link
    // itself, so the real database and the outside file last through all the cases.
    std::filesystem::remove_all(db_path());
    std::filesystem::remove(db_path() + "-journal");
    c.make();
    // Opening a FIFO for reading blocks until someone writes to it, so the attempt runs under a
    // limit of 20 seconds. The kind of error is put before the message, which lets one comparison
    // check both.
    std::string got = WithinSeconds(20, [&] {
      host::SqliteOptions options;
      options.database = db_path();
      Error e = RaisedBy([&] {
        auto store = host::NewSqliteBackend(options);
        (void)store->Open("T");
      });
      return std::string(e.kind == ErrorKind::kArgument ? "argument: " : "other: ") + e.Message();
    });
    EXPECT_EQ(got, "argument: " + c.message);
    EXPECT_EQ(FileContents(outside), "not a journal");
  }
}

// A table that is not checked whole at open (a table of documents, say) shows its damage where
// it is read.
TEST_F(SqliteTest, ADamagedTableIsReportedWithDatabaseAndTable) {
  Create("CREATE TABLE DOKUMENTY (NUMER CHAR(10), OPIS CHAR(40));");
  {
    RawDb raw(db_path());
    // One transaction for the 2000 rows, as each insert would otherwise be committed, and synced,
    // on its own.
    raw.Exec("BEGIN");
    for (int i = 0; i < 2000; ++i) {
      raw.Exec("INSERT INTO DOKUMENTY VALUES ('M" + std::to_string(i) + "', '" +
               std::string(30, 'o') + "')");
    }
    raw.Exec("COMMIT");
  }
  // Garbage over the pages in the middle of the file; the header and catalogue stay intact.
  std::string bytes = FileContents(db_path());
  // Makes sure there is a middle to damage: from 40001 bytes on, the loop covers at least 16384 to
  // 31808, leaving the first 16384 bytes and the last 8192 alone.
  ASSERT_GT(bytes.size(), 40000u);
  // The pattern changes from byte to byte, starting with 0xA5 at 16384, where the low byte of i *
  // 7 is 0.
  for (size_t i = 16384; i < bytes.size() - 8192; ++i) bytes[i] = char(0xA5 ^ (i * 7));
  std::ofstream(db_path(), std::ios::binary | std::ios::trunc) << bytes;

  auto store = Store();
  // The damage may show at the open or at any later row, so the whole walk through the table is
  // inside.
  Error e = RaisedBy([&] {
    auto c = Open(*store, "DOKUMENTY");
    if (c) {
      for (; !c->Eof(); c->Skip()) {
      }
    }
  });
  EXPECT_EQ(e.kind, ErrorKind::kCorrupt);
  EXPECT_EQ(e.table, "DOKUMENTY");
  EXPECT_EQ(e.description, "database " + db_path() + " is damaged");
  // Reading a damaged file must not write to it, so that its remains can still be examined or
  // rescued.
  EXPECT_EQ(FileContents(db_path()), bytes);
}

TEST_F(SqliteTest, ALockedDatabaseIsReportedAndNothingChanges) {
  Create("CREATE TABLE MAGAZYN (MAGAZYN CHAR(10)); INSERT INTO MAGAZYN VALUES ('GL');");
  // Waits 20 ms for a lock instead of the fixture's 10 seconds, since three calls below run into
  // one.
  auto store = Store(2024, 20ms);
  auto c = Open(*store, "MAGAZYN");
  ASSERT_TRUE(c->Lock());
  // Put does not reach the file yet; the new text is written at Unlock, which is why the error is
  // expected there.
  c->Put(0, Str("HURT"));

  RawDb other(db_path());
  // Taken after Put, and it succeeds because the record's lock and the pending change hold no
  // write transaction in the database.
  other.Exec("BEGIN EXCLUSIVE");
  const std::string locked = "database " + db_path() + " is locked by another user";
  Error unlock = RaisedBy([&] { c->Unlock(); });
  EXPECT_EQ(unlock.kind, ErrorKind::kLocked);
  // The error carries the operation, the table and SQLite's own text; code 5 is SQLITE_BUSY.
  EXPECT_EQ(unlock.Message(), "RECUNLOCK MAGAZYN: " + locked + " (database is locked, code 5)");
  // A table that exists but cannot be read now is an error, never a missing table.
  Error open = RaisedBy([&] { (void)store->Open("MAGAZYN"); });
  EXPECT_EQ(open.kind, ErrorKind::kLocked);
  EXPECT_EQ(open.Message(), "OTWORZZBIOR MAGAZYN: " + locked + " (database is locked, code 5)");
  ExpectRaises(ErrorKind::kLocked,
               "XDLSTRUCTUREUPDATE MAGAZYN: " + locked + " (database is locked, code 5)",
               [&] { store->UpdateStructure("MAGAZYN"); });
  // Ends the other user's hold, so that the checks below can read the table and lock the record.
  other.Exec("ROLLBACK");

  // The failed write stored nothing and left the record free.
  EXPECT_EQ(RawDb(db_path()).Text("SELECT MAGAZYN FROM MAGAZYN"), "GL");
  // The first cursor is still open, so this lock succeeds only if the failed Unlock gave the
  // record up. The value read is the old GL, not the HURT that was put.
  auto second = Open(*store, "MAGAZYN");
  EXPECT_TRUE(second->Lock());
  EXPECT_EQ(Repr(second->Get(0)), "\"GL        \"");
}

}  // namespace
}  // namespace fl::testing
