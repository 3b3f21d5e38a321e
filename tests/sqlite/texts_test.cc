// Texts in the SQLite database: stored in UTF-8 as SQLite and other programs read them, read in
// the library's code page, refused by column when they cannot be; databases of version 0.1.0
// (code page 852, no mark) read as they are and converted at their first write, and
// unmarked databases of other programs told apart from them by their texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "firma/common/cp852.h"
#include "firma/host/sqlite/sqlite_texts.h"
#include "firma/tests/sqlite/sqlite_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;

const std::string kMark = std::to_string(host::sqlite::kTextMark);

std::string Python() {
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// Runs the script; its standard and error output, and the exit status in `status`.
std::string RunPython(const std::string& dir, const std::string& script, int* status) {
  const std::string file = dir + "/script.py";
  std::ofstream(file) << script;
  FILE* pipe = ::popen((Python() + " -W ignore " + file + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  *status = ::pclose(pipe);
  return out;
}

// The hex of every value of column A of T, in row order.
std::vector<std::string> StoredA(RawDb& raw) {
  std::vector<std::string> out;
  for (auto& row : raw.Rows("SELECT hex(A) FROM T ORDER BY rowid")) out.push_back(row[0]);
  return out;
}

// Values of column A of T as the store reads them, in row order.
std::vector<std::string> ReadA(host::Backend& store) {
  std::vector<std::string> out;
  for (auto c = OpenTable(store, "T"); !c->Eof(); c->Skip()) {
    out.push_back(std::string(TrimTrailingBlanks(c->Get(0).AsString())));
  }
  return out;
}

// Writes N of the first row of T through the store: the store's first write to the database.
void WriteN(host::Backend& store, int64_t n) {
  auto c = OpenTable(store, "T");
  ASSERT_TRUE(c->Lock());
  c->Put(1, Int(n));
  c->Unlock();
}

TEST_F(SqliteTest, TextsAreStoredInUtf8AndOtherProgramsReadThem) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  Create("CREATE TABLE T (A CHAR(20), N NUMERIC(3));");
  {
    auto store = Store();
    auto c = Open(*store, "T");
    c->Append();
    c->Put(0, Str(CP852("Łódź Żółć")));
    c->Unlock();
  }
  RawDb raw(db_path());
  EXPECT_THAT(StoredA(raw), ElementsAre("C581C3B364C5BA20C5BBC3B3C582C487"));
  EXPECT_EQ(raw.Text("PRAGMA application_id"), kMark);
  int status = 0;
  const std::string out = RunPython(dir(), R"(
import sqlite3
db = sqlite3.connect(')" + db_path() + R"(')
print(db.execute('SELECT A FROM T').fetchone()[0])
)",
                                    &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "Łódź Żółć\n");
  auto again = Store();
  EXPECT_THAT(ReadA(*again), ElementsAre(CP852("Łódź Żółć")));
}

// An unmarked database is read as its texts say, until the store's first write converts it
// where it holds code page 852 and marks it; a lookup by value finds its row before and after.
TEST_F(SqliteTest, AnUnmarkedDatabaseIsReadAsItsTextsSayAndMarkedAtTheFirstWrite) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;  // hex of the texts in column A
    std::vector<std::string> read;    // as the library holds them (written in UTF-8 here)
    std::vector<std::string> after;   // hex after the first write
  };
  const Case cases[] = {
      {"ASCII only", {"4B72616B6F77", "41"}, {"Krakow", "A"}, {"4B72616B6F77", "41"}},
      {"UTF-8, as another program writes it",
       {"C581C3B364C5BA20C5BBC3B3C582C487", "4B72616BC3B377"},
       {"Łódź Żółć", "Kraków"},
       {"C581C3B364C5BA20C5BBC3B3C582C487", "4B72616BC3B377"}},
      {"code page 852, as version 0.1.0 wrote it",
       {"9DA264AB20BDA28886", "4B72616BA277"},
       {"Łódź Żółć", "Kraków"},
       {"C581C3B364C5BA20C5BBC3B3C582C487", "4B72616BC3B377"}},
      // "ńął" in code page 852 is valid UTF-8 by chance, of a character code page 852 lacks.
      {"code page 852 with a text valid UTF-8 by chance",
       {"E4A588", "5A61BEA28886"},
       {"ńął", "Zażółć"},
       {"C584C485C582", "5A61C5BCC3B3C582C487"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string sql =
        "DROP TABLE IF EXISTS T; PRAGMA application_id = 0;"
        "CREATE TABLE T (A CHAR(20), N NUMERIC(3));";
    for (const std::string& hex : tc.stored) {
      sql += "INSERT INTO T VALUES (CAST(X'" + hex + "' AS TEXT), 0);";
    }
    Create(sql);
    std::vector<std::string> read;
    for (const std::string& text : tc.read) read.push_back(CP852(text));
    const std::string before = FileContents(db_path());
    {
      auto store = Store();
      EXPECT_EQ(ReadA(*store), read);
      EXPECT_NE(store->Query("FROM T WHERE A={1}", Str(read.back())), nullptr);
      // Reading writes nothing.
      EXPECT_EQ(FileContents(db_path()), before);
      WriteN(*store, 7);
      EXPECT_EQ(ReadA(*store), read);
      EXPECT_NE(store->Query("FROM T WHERE A={1}", Str(read.back())), nullptr);
    }
    RawDb raw(db_path());
    EXPECT_EQ(StoredA(raw), tc.after);
    EXPECT_EQ(raw.Text("PRAGMA application_id"), kMark);
    EXPECT_EQ(raw.Text("SELECT N FROM T WHERE rowid = 1"), "7");
    auto again = Store();
    EXPECT_EQ(ReadA(*again), read);
  }
}

// A database as version 0.1.0 left it: the store's tables and index, code page 852 texts,
// no mark. Every value reads the same before and after its conversion; a first write that
// fails takes the conversion with it.
TEST_F(SqliteTest, AFirstReleaseDatabaseKeepsEveryValueThroughItsConversion) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  Create(
      "CREATE TABLE \"FIRMA\" (\"ROK\" NUMERIC(4) DEFAULT 0, \"NAZWASKR\" CHAR(40) DEFAULT '',"
      " \"NAZWAPELNA\" CHAR(120) DEFAULT '', \"WVAT\" BOOLEAN DEFAULT 0, \"ROZR_OODO\" DATE,"
      " \"WSP_SPVAT\" NUMERIC(6,2) DEFAULT 0.0);"
      "CREATE UNIQUE INDEX \"FIRMA_ROK\" ON \"FIRMA\" (\"ROK\");"
      "CREATE TABLE \"USTAW\" (\"FORMA_PL\" CHAR(20) DEFAULT '',"
      " \"TERMIN_PL\" NUMERIC(3) DEFAULT 0 CHECK (\"TERMIN_PL\" < 500));"
      "CREATE TABLE \"MAGAZYN\" (\"MAGAZYN\" CHAR(10) DEFAULT '', \"OPIS\" CHAR(40) DEFAULT '');"
      "CREATE INDEX \"MAGAZYN_MAGAZYN\" ON \"MAGAZYN\" (\"MAGAZYN\");"
      // "Biuro Łąka", "Biuro Rachunkowe Łąka Sp. z o.o.", "przelew", "GŁÓWNY",
      // "Magazyn główny" in code page 852.
      "INSERT INTO FIRMA VALUES (2023, CAST(X'426975726F209DA56B61' AS TEXT),"
      " CAST(X'426975726F2052616368756E6B6F7765209DA56B612053702E207A206F2E6F2E' AS TEXT), 1,"
      " '2023-03-31', 12.5);"
      "INSERT INTO FIRMA VALUES (2024, CAST(X'426975726F209DA56B61' AS TEXT), '', 0, NULL, 0.0);"
      "INSERT INTO USTAW VALUES ('przelew', 14);"
      "INSERT INTO MAGAZYN VALUES (CAST(X'479DE0574E59' AS TEXT),"
      " CAST(X'4D6167617A796E206788A2776E79' AS TEXT));");
  // Every value of every table, as the store reads them.
  auto dump = [&](host::Backend& store) {
    std::vector<std::string> out;
    for (const char* table : {"FIRMA", "USTAW", "MAGAZYN"}) {
      // FIRMA opens on the accounting year's row: each year's row through its own store.
      auto c = OpenTable(store, table);
      for (; !c->Eof(); c->Skip()) {
        std::string row = table;
        for (int i = 0; i < int(c->columns().size()); ++i) row += " " + Repr(c->Get(i));
        out.push_back(row);
      }
    }
    return out;
  };
  const std::vector<std::string> expected = {
      "FIRMA 2024 \"" + CP852("Biuro Łąka") + std::string(30, ' ') + "\" \"" +
          std::string(120, ' ') + "\" .F. CTOD(\"\") 0.0",
      "USTAW \"przelew" + std::string(13, ' ') + "\" 14",
      "MAGAZYN \"" + CP852("GŁÓWNY") + "    \" \"" + CP852("Magazyn główny") +
          std::string(26, ' ') + "\"",
  };
  const std::string before = FileContents(db_path());
  {
    auto store = Store(2024);
    EXPECT_EQ(dump(*store), expected);
    auto y2023 = Store(2023);
    auto firma = OpenTable(*y2023, "FIRMA");
    EXPECT_EQ(Repr(firma->Get(2)),
              "\"" + CP852("Biuro Rachunkowe Łąka Sp. z o.o.") + std::string(88, ' ') + "\"");
    EXPECT_EQ(Repr(firma->Get(4)), "2023-03-31");
    EXPECT_NE(store->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str(CP852("GŁÓWNY"))), nullptr);

    // The constraint refuses the first write: the conversion goes with it.
    auto ustaw = OpenTable(*store, "USTAW");
    ASSERT_TRUE(ustaw->Lock());
    ustaw->Put(1, Int(999));
    Error refused = RaisedBy([&] { ustaw->Unlock(); });
    EXPECT_EQ(refused.kind, ErrorKind::kDatabase);
    EXPECT_EQ(FileContents(db_path()), before);

    ASSERT_TRUE(ustaw->Lock());
    ustaw->Put(0, Str(CP852("gotówka")));
    ustaw->Unlock();
  }
  RawDb raw(db_path());
  EXPECT_EQ(raw.Text("PRAGMA application_id"), kMark);
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  EXPECT_THAT(raw.Rows("SELECT rowid, ROK, hex(NAZWASKR), typeof(ROZR_OODO), WSP_SPVAT FROM FIRMA"),
              ElementsAre(ElementsAre("1", "2023", "426975726F20C581C4856B61", "text", "12.5"),
                          ElementsAre("2", "2024", "426975726F20C581C4856B61", "null", "0")));
  auto store = Store(2024);
  std::vector<std::string> now = expected;
  now[1] = "USTAW \"" + CP852("gotówka") + std::string(13, ' ') + "\" 14";
  EXPECT_EQ(dump(*store), now);
  EXPECT_NE(store->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str(CP852("GŁÓWNY"))), nullptr);
  int status = 0;
  const std::string out = RunPython(dir(), R"(
import sqlite3
db = sqlite3.connect(')" + db_path() + R"(')
for table in ('FIRMA', 'USTAW', 'MAGAZYN'):
    for row in db.execute('SELECT * FROM ' + table + ' ORDER BY rowid'):
        print(table, row)
)",
                                    &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "FIRMA (2023, 'Biuro Łąka', 'Biuro Rachunkowe Łąka Sp. z o.o.', 1, '2023-03-31', "
            "12.5)\n"
            "FIRMA (2024, 'Biuro Łąka', '', 0, None, 0)\n"
            "USTAW ('gotówka', 14)\n"
            "MAGAZYN ('GŁÓWNY', 'Magazyn główny')\n");
}

// A text that has no code page 852 form is an error of its column, naming the database, the
// record and the fault; the row's other columns are read, and a database whose texts cannot be
// told apart is not written.
TEST_F(SqliteTest, ATextThatCannotBeReadIsAnErrorOfItsColumn) {
  struct Case {
    const char* name;
    bool marked;
    std::vector<std::string> stored;  // hex of A, row by row; the last row is read
    std::string error;                // after "FIELD T.A: database DB, record N: "
  };
  const Case cases[] = {
      {"not UTF-8", true, {"5A61BE"}, "not valid UTF-8 (byte 3 is 0xBE)"},
      {"a character code page 852 lacks",
       true,
       {"6B61727461E282AC"},
       "U+20AC (byte 6) is not in code page 852"},
      {"code page 852 and UTF-8 in a database without a mark",
       false,
       {"9DA264AB", "C581C3B364C5BA"},
       "the database has no mark of how it holds its texts, and holds texts in code page 852 (T "
       "record 1 A) and in UTF-8 (T record 2 A), so this one cannot be read"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string sql =
        "DROP TABLE IF EXISTS T; PRAGMA application_id = " + std::string(tc.marked ? kMark : "0") +
        "; CREATE TABLE T (A CHAR(20), N NUMERIC(3));";
    for (const std::string& hex : tc.stored) {
      sql += "INSERT INTO T VALUES (CAST(X'" + hex + "' AS TEXT), 5);";
    }
    Create(sql);
    const std::string before = FileContents(db_path());
    auto store = Store();
    auto c = Open(*store, "T");
    for (size_t i = 1; i < tc.stored.size(); ++i) c->Skip();
    Error e = RaisedBy([&] { c->Get(0); });
    EXPECT_EQ(e.kind, ErrorKind::kCorrupt);
    EXPECT_EQ(e.Message(), "FIELD T.A: database " + db_path() + ", record " +
                               std::to_string(tc.stored.size()) + ": " + tc.error);
    EXPECT_EQ(Repr(c->Get(1)), "5");
    if (!tc.marked) {
      ASSERT_TRUE(c->Lock());
      c->Put(1, Int(6));
      Error write = RaisedBy([&] { c->Unlock(); });
      EXPECT_EQ(write.kind, ErrorKind::kCorrupt);
      EXPECT_EQ(write.Message(),
                "RECUNLOCK T: database " + db_path() +
                    " has no mark of how it holds its texts, and holds texts in code page 852 (T "
                    "record 1 A) and in UTF-8 (T record 2 A); nothing is written to it");
      EXPECT_EQ(FileContents(db_path()), before);
    }
  }
}

}  // namespace
}  // namespace fl::testing
