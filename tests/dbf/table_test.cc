// The table engine's own interface (firma/dbf/table.h) over tables written byte by byte: the
// structure, typed values of live records, texts as UTF-8 or code page 852 in every code page
// the engine reads, writes and appends under the engine's locks, and errors by kind.
#include "firma/dbf/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/common/cp852.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

using dbf::CodePage;
using dbf::Column;
using dbf::Table;
using dbf::TableOptions;
using dbf::Texts;

// Every live record's values, each as Repr gives it, one row per record.
std::vector<std::vector<std::string>> Rows(Table& t) {
  std::vector<std::vector<std::string>> rows;
  for (; !t.Eof(); t.Skip()) {
    std::vector<std::string> row;
    for (int c = 0; c < int(t.columns().size()); ++c) row.push_back(Repr(t.Get(c)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A table of every kind the library writes, a deleted record among its records; the texts
// and one column's name hold Polish letters (code page 852 bytes).
std::string Ledger() {
  return RawTable({{"NUMER", 'C', 12},
                   {"OPIS", 'C', 20},
                   {"KWOTA", 'N', 10, 2},
                   {"ILO\x97\x8F", 'N', 4},  // ILOŚĆ
                   {"ZAPLACONO", 'L', 1},
                   {"DATA", 'D', 8}},
                  {{"FV/1", "Sprzeda\xBE", "1230.50", "3", "T", "20240115"},
                   {"*", "FV/2", "usuni\xA9ta", "1", "1", "F", "20240116"},
                   {"  FV/3", "Zakupy", "-7", "12", "?", ""}});
}

class TableTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    return data_.Put("2024/" + name, bytes);
  }
  DataSetDir data_;
};

TEST_F(TableTest, StructureAndLiveRecordsAsTypedValues) {
  const std::string path = Write("LEDGER.dbf", Ledger());
  for (Texts texts : {Texts::kUtf8, Texts::kCp852}) {
    SCOPED_TRACE(texts == Texts::kUtf8 ? "UTF-8" : "code page 852");
    const bool utf8 = texts == Texts::kUtf8;
    auto t = Table::Open(path, {.texts = texts});
    EXPECT_EQ(t->name(), "LEDGER");
    const std::string quantity = utf8 ? "ILOŚĆ" : "ILO\x97\x8F";
    const std::vector<Column> columns = {{"NUMER", 'C', 12, 0},    {"OPIS", 'C', 20, 0},
                                         {"KWOTA", 'N', 10, 2},    {quantity, 'N', 4, 0},
                                         {"ZAPLACONO", 'L', 1, 0}, {"DATA", 'D', 8, 0}};
    EXPECT_EQ(t->columns(), columns);
    EXPECT_EQ(t->ColumnIndex(quantity), 3);
    EXPECT_EQ(t->ColumnIndex("opis"), 1);
    EXPECT_EQ(t->ColumnIndex("NOPE"), -1);
    EXPECT_EQ(t->code_page(), CodePage::k852);
    EXPECT_FALSE(t->writable());
    const std::string sale = utf8 ? "Sprzedaż" : "Sprzeda\xBE";
    // Texts without their padding (leading blanks stay), whole numbers where the column has
    // no decimals, a "?" logical as false, a blank date as the empty date; the deleted
    // record is passed over.
    const std::vector<std::vector<std::string>> expected = {
        {"\"FV/1\"", "\"" + sale + "\"", "1230.5", "3", ".T.", "2024-01-15"},
        {"\"  FV/3\"", "\"Zakupy\"", "-7.0", "12", ".F.", "CTOD(\"\")"}};
    EXPECT_EQ(Rows(*t), expected);
    EXPECT_TRUE(t->Eof());
    EXPECT_EQ(t->RecordNumber(), 0);
  }
}

TEST_F(TableTest, ValuesByNameAndRecordNumbers) {
  auto t = Table::Open(Write("LEDGER.dbf", Ledger()));
  EXPECT_EQ(t->RecordNumber(), 1);
  EXPECT_EQ(t->Get("opis").AsString(), "Sprzedaż");
  EXPECT_EQ(t->Get("ILOŚĆ").AsWhole(), 3);
  t->Skip();
  EXPECT_EQ(t->RecordNumber(), 3);
  EXPECT_EQ(t->Get("OPIS").AsString(), "Zakupy");
  EXPECT_EQ(t->Get("KWOTA").AsDecimal(), -7.0);
  // At the end every column reads blank.
  t->Skip();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->Get("OPIS").AsString(), "");
  EXPECT_EQ(t->Get("KWOTA").AsDecimal(), 0.0);
}

// Texts are read from the file's blocks as they are and converted only where they hold a byte
// beyond ASCII: across block boundaries, and with the letter at any place of a long text, they
// read as the engine's own values converted one by one.
TEST_F(TableTest, TextsAcrossBlocksReadAsTheEngineReadsThem) {
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 3000; ++i) {
    std::string text(size_t(i % 40), 'a');
    if (i % 3 != 0 && !text.empty()) text[size_t(i) % text.size()] = '\xA5';  // ą
    records.push_back({text, std::to_string(i)});
  }
  Write("TEXTS.dbf", RawTable({{"T", 'C', 40}, {"N", 'N', 5}}, records));
  auto t = Table::Open(data_.year() + "/TEXTS");
  std::unique_ptr<host::Backend> engine = host::dbf::NewDbfBackend(data_.Options());
  std::unique_ptr<host::Cursor> c = engine->Open("TEXTS").cursor;
  ASSERT_NE(c, nullptr);
  int read = 0;
  for (; !t->Eof(); t->Skip(), c->Skip(), ++read) {
    SCOPED_TRACE(read);
    ASSERT_FALSE(c->Eof());
    EXPECT_EQ(t->Get(0).AsString(), Cp852ToUtf8(TrimTrailingBlanks(c->Get(0).AsString())));
    EXPECT_EQ(t->Get(1).AsWhole(), read);
  }
  EXPECT_EQ(read, 3000);
}

TEST_F(TableTest, TextsOfEveryCodePageAsUtf8) {
  struct Case {
    const char* name;
    uint8_t driver;
    const char* cpg;  // nullptr: none
    CodePage unmarked;
    std::string stored;  // "Łódź" in the table's code page
    CodePage page;
  };
  const Case cases[] = {
      {"852", 0x64, nullptr, CodePage::k852, "\x9D\xA2\x64\xAB", CodePage::k852},
      {"1250", 0xC8, nullptr, CodePage::k852, "\xA3\xF3\x64\x9F", CodePage::k1250},
      {"unmarked, Mazovia assumed", 0x00, nullptr, CodePage::kMazovia, "\x9C\xA2\x64\xA6",
       CodePage::kMazovia},
      {"unmarked, .cpg 1250", 0x00, "ANSI 1250", CodePage::k852, "\xA3\xF3\x64\x9F",
       CodePage::k1250},
      {".cpg UTF-8", 0x00, "UTF-8", CodePage::k852, "Łódź", CodePage::kUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = RawTable({{"MIASTO", 'C', 10}}, {{c.stored}});
    table[29] = char(c.driver);
    const std::string path = Write("CITY.dbf", table);
    std::remove((data_.year() + "/CITY.cpg").c_str());
    if (c.cpg != nullptr) Write("CITY.cpg", c.cpg);
    auto utf8 = Table::Open(path, {.unmarked = c.unmarked});
    EXPECT_EQ(utf8->code_page(), c.page);
    EXPECT_EQ(utf8->Get("MIASTO").AsString(), "Łódź");
    auto cp852 = Table::Open(path, {.texts = Texts::kCp852, .unmarked = c.unmarked});
    EXPECT_EQ(cp852->Get("MIASTO").AsString(), "\x9D\xA2\x64\xAB");
  }
  EXPECT_EQ(dbf::CodePageName(CodePage::kMazovia), "Mazovia");
}

TEST_F(TableTest, WritesAndAppendsUnderTheLocksReadBackByTheEngine) {
  const std::string path = Write("LEDGER.dbf", Ledger());
  {
    auto t = Table::Open(path, {.write = true});
    EXPECT_TRUE(t->writable());
    ASSERT_TRUE(t->Lock());
    t->Put("OPIS", Str("Żółć"));
    t->Put(2, Dec(99.5));
    // The record held for writing reads as written, in the caller's form.
    EXPECT_EQ(t->Get("OPIS").AsString(), "Żółć");
    t->Unlock();
    t->Append();
    t->Put("NUMER", Str("FV/4"));
    t->Put("ILOŚĆ", Int(5));
    t->Put("DATA", Value::OfDate(Date::FromYmd(2024, 3, 1)));
    t->Unlock();
    EXPECT_EQ(t->RecordNumber(), 4);
  }
  {
    auto t = Table::Open(path, {.write = true, .texts = Texts::kCp852});
    t->Append();
    t->Put("OPIS", Str("\xA5"));  // ą in code page 852
    t->Unlock();
  }
  // The engine reads the file as the library would: texts in code page 852, padded.
  std::unique_ptr<host::Backend> engine = host::dbf::NewDbfBackend(data_.Options());
  std::unique_ptr<host::Cursor> c = engine->Open("LEDGER").cursor;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(
      Dump(*c),
      (std::vector<std::vector<std::string>>{
          {"\"FV/1        \"", "\"\xBD\xA2\x88\x86                \"", "99.5", "3", ".T.",
           "2024-01-15"},
          {"\"  FV/3      \"", "\"Zakupy              \"", "-7.0", "12", ".F.", "CTOD(\"\")"},
          {"\"FV/4        \"", "\"                    \"", "0.0", "5", ".F.", "2024-03-01"},
          {"\"            \"", "\"\xA5                   \"", "0.0", "0", ".F.", "CTOD(\"\")"}}));
}

// A text the caller gives that code page 852 lacks, or that is not UTF-8, is refused naming
// the column and the fault, and writes nothing: a record being appended for it is withdrawn.
TEST_F(TableTest, TextsThatCodePage852LacksAreRefused) {
  const std::string path = Write("LEDGER.dbf", Ledger());
  auto t = Table::Open(path, {.write = true});
  ASSERT_TRUE(t->Lock());
  ExpectRaises(ErrorKind::kArgument,
               "REPLACE LEDGER.OPIS: record 1: U+20AC (byte 4) is not in code page 852",
               [&] { t->Put("OPIS", Str("10 €")); });
  t->Unlock();
  t->Append();
  ExpectRaises(ErrorKind::kArgument,
               "REPLACE LEDGER.OPIS: record 4: not valid UTF-8 (byte 1 is 0xFF)",
               [&] { t->Put("OPIS", Str("\xFF")); });
  EXPECT_TRUE(t->Eof());
  t->Unlock();
  auto again = Table::Open(path);
  EXPECT_EQ(Rows(*again).size(), 2u);
  EXPECT_EQ(Table::Open(path)->Get("OPIS").AsString(), "Sprzedaż");
}

// Two Tables over one file exclude each other as two users do: the record lock, and the append
// lock an appender holds until its record is stored.
TEST_F(TableTest, TwoTablesExcludeEachOtherThroughTheLocks) {
  const std::string path = Write("LEDGER.dbf", Ledger());
  auto first = Table::Open(path, {.write = true});
  auto second = Table::Open(path, {.write = true, .lock_wait = std::chrono::milliseconds(20)});
  ASSERT_TRUE(first->Lock());
  EXPECT_FALSE(second->Lock());
  ExpectRaises(ErrorKind::kLocked,
               "FORCERECLOCK LEDGER: record 1 of table LEDGER is locked by another user",
               [&] { second->LockWait(); });
  first->Unlock();
  EXPECT_TRUE(second->Lock());
  second->Unlock();

  first->Append();
  ExpectRaises(ErrorKind::kLocked,
               "RECAPPEND LEDGER: table LEDGER is being appended to by another user",
               [&] { second->Append(); });
  first->Unlock();
  second->Append();
  second->Unlock();
  EXPECT_EQ(first->RecordNumber(), 4);
  EXPECT_EQ(second->RecordNumber(), 5);
  // A reader takes no lock and is never kept waiting.
  auto reader = Table::Open(path);
  ASSERT_TRUE(first->Lock());
  EXPECT_EQ(Rows(*reader).size(), 4u);
  first->Unlock();
}

TEST_F(TableTest, ErrorsByKind) {
  const std::string path = Write("LEDGER.dbf", Ledger());
  Write("TWICE.dbf", RawTable({{"A", 'C', 1}, {"A", 'C', 1}}, {{"x", "y"}}));
  Write("BROKEN.dbf", "\x03garbage");
  std::string unknown = RawTable({{"A", 'C', 1}}, {{"x"}});
  unknown[29] = char(0xC9);
  Write("UNKNOWN.dbf", unknown);
  const std::string dir = data_.year();
  auto reader = [&] { return Table::Open(path); };
  struct Case {
    const char* name;
    std::function<void()> body;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"no such table", [&] { Table::Open(dir + "/NONE.dbf"); }, ErrorKind::kNotFound,
       "OTWORZZBIOR NONE: " + Native(dir + "/NONE.dbf") + ": the table does not exist"},
      {"no such directory", [&] { Table::Open(dir + "/none/T.dbf"); }, ErrorKind::kNotFound,
       "OTWORZZBIOR T: " + dir +
           "/none/T.dbf: the table's directory cannot be reached (No such file or directory)"},
      {"a damaged header", [&] { Table::Open(dir + "/BROKEN.dbf"); }, ErrorKind::kCorrupt,
       "OTWORZZBIOR BROKEN: " + Native(dir + "/BROKEN.dbf") +
           ": truncated: 8 bytes is no DBF header"},
      {"a path code page 852 lacks", [&] { Table::Open(dir + "/€.dbf"); }, ErrorKind::kArgument,
       "OTWORZZBIOR: " + dir + "/?.dbf: U+20AC (byte " + std::to_string(dir.size() + 2) +
           ") is not in code page 852"},
      {"no such column", [&] { reader()->Get("NOPE"); }, ErrorKind::kNotFound,
       "FIELD LEDGER.NOPE: table LEDGER has no column NOPE"},
      {"a position outside the table", [&] { reader()->Get(6); }, ErrorKind::kArgument,
       "FIELD LEDGER: no column at position 6: table LEDGER has 6 columns, counted from 0"},
      {"two columns of one name", [&] { Table::Open(dir + "/TWICE.dbf")->Get("A"); },
       ErrorKind::kRuntime,
       "FIELD TWICE.A: table TWICE has 2 columns named A (at positions 1 and 2), which the name "
       "does not tell apart; they are read by position"},
      {"an unknown code page", [&] { Table::Open(dir + "/UNKNOWN.dbf")->code_page(); },
       ErrorKind::kCorrupt,
       "CODEPAGE UNKNOWN: " + Native(dir + "/UNKNOWN.dbf") +
           ": the header names the code page 0xC9, which this program does not "
           "know, so the table's texts are neither read nor written"},
      {"a write to a table open for reading", [&] { (void)reader()->Lock(); }, ErrorKind::kRuntime,
       "RECLOCK LEDGER: the table is open for reading only (TableOptions::write)"},
      {"a write without the record's lock",
       [&] { Table::Open(path, {.write = true})->Put("OPIS", Str("x")); }, ErrorKind::kRuntime,
       "REPLACE LEDGER.OPIS: record 1 is not locked"},
      {"a text too long for its column",
       [&] {
         auto t = Table::Open(path, {.write = true});
         ASSERT_TRUE(t->Lock());
         t->Put("NUMER", Str("FV/0123456789"));
       },
       ErrorKind::kArgument,
       "REPLACE LEDGER.NUMER: record 1: a string of 13 characters does not fit C(12)"},
      {"a value of another kind",
       [&] {
         auto t = Table::Open(path, {.write = true});
         ASSERT_TRUE(t->Lock());
         t->Put("KWOTA", Str("12"));
       },
       ErrorKind::kArgument, "REPLACE LEDGER.KWOTA: record 1: expected number, got string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRaises(c.kind, c.message, c.body);
  }
}

}  // namespace
}  // namespace fl::testing
