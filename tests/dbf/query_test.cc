// Statements and templates over file tables: filter scans, the company table of a year,
// and shapes the files cannot answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

// Gives each test its own data set on disk, so a row appended by one test cannot be seen by
// another. The constructor writes the tables first and then opens the backend over them; the tests
// query through that backend and check the cursors, nulls or raised errors that come back.
class DbfQuery : public ::testing::Test {
 protected:
  DbfQuery() {
    // The first row has a leading "*" that marks it deleted. It holds GL too, so a scan that
    // ignored the mark would stop there; it still takes number 1, leaving GL at 2 and HURT at 3.
    dir.Put("2024/magazyn.dbf",
            RawTable(
                {{"MAGAZYN", 'C', 10}, {"OPIS", 'C', 20}, {"TYP", 'N', 1}},
                {{"*", "GL", "Usuniety", "9"}, {"GL", "Glowny", "1"}, {"HURT", "Hurtownia", "2"}}));
    dir.Put("2024/firma.dbf",
            RawTable({{"ROK", 'N', 4}, {"EDEKPODK", 'C', 10}}, {{"2024", "K24"}}));
    dir.Put("2023/FIRMA.dbf",
            RawTable({{"ROK", 'N', 4}, {"EDEKPODK", 'C', 10}}, {{"2023", "K23"}}));
    backend = host::dbf::NewDbfBackend(dir.Options());
  }
  // Declared before the backend, so the backend is destroyed first, while this object still
  // exists.
  DataSetDir dir;
  std::unique_ptr<host::Backend> backend;
};

TEST_F(DbfQuery, TemplatesFindTheFirstMatchingLiveRecord) {
  auto gl = backend->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str("GL"));
  ASSERT_NE(gl, nullptr);
  EXPECT_EQ(gl->RecordNumber(), 2);
  EXPECT_TRUE(Equal(gl->Get(2), Int(1)));
  gl->Skip();
  EXPECT_TRUE(gl->Eof());  // HURT does not match
  EXPECT_EQ(backend->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str("BRAK")), nullptr);
  // The argument is compared as a plain value. Pasted into the condition, its quotes would close
  // the literal and '1'='1' would match every row.
  EXPECT_EQ(backend->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str("GL' OR '1'='1")), nullptr);
  auto typ = backend->Query("FROM MAGAZYN WHERE TYP={1}", Int(2));
  ASSERT_NE(typ, nullptr);
  EXPECT_EQ(typ->RecordNumber(), 3);
}

// The year given selects which directory's table is read: 2023 finds K23 although the other tests'
// data lies in 2024. A year without a table gives null, but a value that is no year raises.
TEST_F(DbfQuery, CompanyTableOfTheYearAskedFor) {
  struct Case {
    Value year;
    std::string code;  // empty: no row
  };
  const Case cases[] = {
      {Int(2024), "K24"}, {Int(2023), "K23"}, {Dec(2023.0), "K23"}, {Int(2022), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Repr(c.year));
    auto row = backend->Query("FROM FIRMA WHERE ROK={1}", c.year);
    if (c.code.empty()) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::string(TrimTrailingBlanks(row->Get(1).AsString())), c.code);
  }
  ExpectRaises(ErrorKind::kArgument, "XQL FIRMA.ROK: expected an accounting year, got \"..\"",
               [&] { backend->Query("FROM FIRMA WHERE ROK={1}", Str("..")); });
}

TEST_F(DbfQuery, StatementsAreFilterScans) {
  EXPECT_TRUE(backend->Exists("#SELECT * FROM FIRMA WHERE ROK=2024"));
  // A literal statement stays in the current year's table, so 2023 is not found here, unlike with
  // the template.
  EXPECT_FALSE(backend->Exists("#SELECT * FROM FIRMA WHERE ROK=2023"));
  EXPECT_TRUE(backend->Exists("#SELECT * FROM MAGAZYN WHERE 1=1"));
  EXPECT_TRUE(backend->Exists("#SELECT * FROM MAGAZYN WHERE MAGAZYN='HURT'"));
  auto all = backend->Query("#SELECT * FROM MAGAZYN");
  EXPECT_EQ(Dump(*all).size(), 2u);
  // A row appended to a statement's result lands in the table.
  auto rows = backend->Query("#SELECT * FROM MAGAZYN WHERE MAGAZYN='HURT'");
  rows->Append();
  rows->Put(0, Str("NOWY"));
  // The cursor is dropped before the search, so the row must be found in the table itself. NOWY
  // does not meet the HURT filter it was appended through.
  rows.reset();
  EXPECT_TRUE(backend->Exists("#SELECT * FROM MAGAZYN WHERE MAGAZYN='NOWY'"));
}

// A missing table raises even from Exists, so it cannot be mistaken for "no such row".
TEST_F(DbfQuery, UnknownShapesAndMissingThingsAreErrors) {
  struct Case {
    std::function<void()> call;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {[&] { backend->Exists("#SELECT NAZWA FROM MAGAZYN"); }, ErrorKind::kArgument,
       "XQLEXISTS: query of an unknown shape: #SELECT NAZWA FROM MAGAZYN"},
      {[&] { backend->Query("#DELETE FROM MAGAZYN"); }, ErrorKind::kArgument,
       "XQL: query of an unknown shape: #DELETE FROM MAGAZYN"},
      {[&] { backend->Query("FROM MAGAZYN WHERE MAGAZYN LIKE {1}", Str("G")); },
       ErrorKind::kArgument, "XQL: query of an unknown shape: FROM MAGAZYN WHERE MAGAZYN LIKE {1}"},
      {[&] { backend->Query("FROM MAGAZYN WHERE KOLOR={1}", Str("G")); }, ErrorKind::kNotFound,
       "XQL MAGAZYN.KOLOR: table MAGAZYN has no column KOLOR"},
      {[&] { backend->Exists("#SELECT * FROM BRAK"); }, ErrorKind::kNotFound,
       "XQLEXISTS BRAK: " + Native(dir.year() + "/BRAK.dbf") + ": the table does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectRaises(c.kind, c.message, c.call);
  }
}

}  // namespace
}  // namespace fl::testing
