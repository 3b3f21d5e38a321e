#include "firma/tests/support/backend_contract.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/host/composed_host.h"
#include "firma/host/memory/memory_host.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {

// The scope is built on the store's host, so the store comes first. A factory that returns null
// marks a store that cannot run here: the skip returns at once with no scope made, and the test
// body does not run.
void BackendContract::SetUp() {
  store_ = GetParam().make();
  if (!store_) GTEST_SKIP() << "this store is not available here";
  scope_ = std::make_unique<host::HostScope>(store_->host());
}

void AppendRecords(host::Backend& store, std::string_view table,
                   const std::vector<std::vector<Value>>& rows) {
  host::Opened opened = store.Open(table);
  std::unique_ptr<host::Cursor> cursor = std::move(opened.cursor);
  ASSERT_NE(cursor, nullptr) << opened.absent.Message();
  for (const std::vector<Value>& values : rows) {
    cursor->Append();
    for (size_t c = 0; c < values.size(); ++c) cursor->Put(int(c), values[c]);
    cursor->Unlock();
  }
}

// The host gets a plain pointer to the backend, which this object owns. The backend is therefore
// in place before the host is made, and must outlive it.
BackendUser::BackendUser(std::unique_ptr<host::Backend> backend) : backend_(std::move(backend)) {
  auto memory = host::MemoryHost::New(nullptr, backend_.get());
  // A short wait, so that tests which expect a refused lock do not stall.
  memory->set_lock_wait(std::chrono::milliseconds(20));
  host_ = std::move(memory);
}

// The host goes before the store it works on.
BackendUser::~BackendUser() { host_.reset(); }

host::Host& BackendUser::host() { return *host_; }

// GoogleTest puts this name into the test's name, so it must be unique among the parameters and
// made of letters, digits and underscores.
std::string ContractName(const ::testing::TestParamInfo<ContractParam>& info) {
  return info.param.name;
}

// The reverse of SetUp: the scope refers to the store's host and must go first. It also runs after
// a skip, when both pointers are empty and resetting them does nothing.
void BackendContract::TearDown() {
  scope_.reset();
  store_.reset();
}

namespace {

// Each entry is name, kind, width and decimals. ILOSC and CENA are both numbers, but without
// decimals a column reads as whole numbers and with them as decimals. The width of CENA includes
// the point and the decimals, so 99999.99 is the largest value that fits.
const std::vector<host::ColumnDef> kColumns = {{"KOD", 'C', 6, 0},
                                               {"ILOSC", 'N', 5, 0},
                                               {"CENA", 'N', 8, 2},
                                               {"AKTYWNY", 'L', 1, 0},
                                               {"DATA", 'D', 8, 0}};

// Text is given at its full width of 6, as it reads back. The second row has an empty date, and
// the apostrophe in the third code would break any SQL text it was pasted into unquoted.
std::vector<std::vector<Value>> Rows() {
  return {
      {Str("A1    "), Int(1), Dec(1.5), Bool(true), Value::OfDate(Date::FromYmd(2024, 1, 2))},
      {Str("B2    "), Int(2), Dec(2.25), Bool(false), Value::OfDate(Date())},
      {Str("C'3   "), Int(3), Dec(0.0), Bool(true), Value::OfDate(Date::FromYmd(2023, 12, 31))},
  };
}

// For text values only, since it asks the value for its string.
std::string Trimmed(const Value& v) { return std::string(TrimTrailingBlanks(v.AsString())); }

// A value with its kind, so that 1 and 1.0 differ: "number whole 1", "number decimal 1.23".
std::string Shown(const Value& v) {
  std::string out(KindName(v.kind()));
  if (v.IsWhole()) out += " whole";
  if (v.IsDecimal()) out += " decimal";
  return out + " " + Repr(v);
}

// The codes of the table's live records, read through a work area of its own.
std::vector<std::string> Codes(host::Host& h, std::string_view table, std::string_view column) {
  // Opening selects a new area, so the caller's area is remembered and selected again at the end;
  // its position and locks are not touched. Text comes back trimmed and other kinds as Repr shows
  // them, so ILOSC gives "1", "2", "3".
  int before = h.SELECT();
  h.OTWORZZBIOR(table);
  std::vector<std::string> out;
  for (; !h.Eof(); h.DBSKIP()) {
    Value v = h.ReadColumn(column);
    out.push_back(v.IsString() ? Trimmed(v) : Repr(v));
  }
  h.ZAMKNIJZBIOR();
  h.DBSELECTAREA(before);
  return out;
}

// Closes the areas a case opened (a refused write leaves nothing to store).
void CloseAreas(host::Host& h) {
  // Covers areas 1 to 4, more than a case here opens, and leaves area 1 selected. Closing an area
  // with nothing open must therefore be harmless.
  for (int area = 1; area <= 4; ++area) {
    h.DBSELECTAREA(area);
    h.ZAMKNIJZBIOR();
  }
  h.DBSELECTAREA(1);
}

TEST_P(BackendContract, OpenScanAndEndOfFile) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  std::vector<std::string> codes;
  while (!h().Eof()) {
    // The name is in lower case on purpose: columns are found whatever the case.
    codes.push_back(Trimmed(h().ReadColumn("kod")));
    h().DBSKIP();
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"A1", "B2", "C'3"}));
  h().DBSKIP();  // past the end nothing moves
  EXPECT_TRUE(h().Eof());
  h().ZAMKNIJZBIOR();
}

// Past the last record, and in a table without records, every column reads as its blank
// value, of the column's own kind.
TEST_P(BackendContract, EndOfFileReadsTheBlankRecord) {
  const std::vector<std::pair<const char*, Value>> blanks = {{"KOD", Str("      ")},
                                                             {"ILOSC", Int(0)},
                                                             {"CENA", Dec(0.0)},
                                                             {"AKTYWNY", Bool(false)},
                                                             {"DATA", Value::OfDate(Date())}};
  // End of file is reached in two ways: by skipping past three records, and at once in an empty
  // table, where there is no earlier record to take kinds from.
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "table without records" : "past the last record");
    store().CreateTable("TOWARY", kColumns, empty ? std::vector<std::vector<Value>>{} : Rows());
    h().OTWORZZBIOR("TOWARY");
    while (!h().Eof()) h().DBSKIP();
    for (size_t i = 0; i < blanks.size(); ++i) {
      SCOPED_TRACE(blanks[i].first);
      EXPECT_EQ(Shown(h().ReadColumn(blanks[i].first)), Shown(blanks[i].second));
      // Positions count from 1, the loop from 0.
      EXPECT_EQ(Shown(h().FIELDGET(int(i) + 1)), Shown(blanks[i].second));
    }
    h().ZAMKNIJZBIOR();
  }
}

TEST_P(BackendContract, ValuesKeepTheirKinds) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  EXPECT_EQ(Shown(h().ReadColumn("KOD")), Shown(Str("A1    ")));
  EXPECT_EQ(Shown(h().ReadColumn("ILOSC")), Shown(Int(1)));
  EXPECT_EQ(Shown(h().ReadColumn("CENA")), Shown(Dec(1.5)));
  EXPECT_EQ(Shown(h().ReadColumn("AKTYWNY")), Shown(Bool(true)));
  EXPECT_EQ(h().ReadColumn("DATA").AsDate(), Date::FromYmd(2024, 1, 2));
  h().DBSKIP();
  // The second row's empty date must come back as an empty date, not as nil or some default day.
  EXPECT_TRUE(h().ReadColumn("DATA").AsDate().empty());
}

// A memo column holds a text of any length as it was written, trailing blanks included; nil
// stores the empty text, and a value of another kind is refused.
TEST_P(BackendContract, MemoColumnsHoldTextsOfAnyLength) {
  const std::vector<host::ColumnDef> columns = {{"KOD", 'C', 6, 0}, {"NOTATKI", 'M', 10, 0}};
  const std::string long_text = std::string(3000, 'x') + " \xA5\x86 koniec  ";
  store().CreateTable(
      "UWAGI", columns,
      {{Str("A"), Str(long_text)}, {Str("B"), Str("")}, {Str("C"), Str("kr\xA2tki")}});
  EXPECT_EQ(Codes(h(), "UWAGI", "NOTATKI"),
            (std::vector<std::string>{Trimmed(Str(long_text)), "", "kr\xA2tki"}));
  h().OTWORZZBIOR("UWAGI");
  EXPECT_EQ(Shown(h().ReadColumn("NOTATKI")), Shown(Str(long_text)));
  ASSERT_TRUE(h().RECLOCK());
  h().WriteColumn("NOTATKI", Str("zmieniony "));
  EXPECT_EQ(Shown(h().ReadColumn("NOTATKI")), Shown(Str("zmieniony "))) << "while locked";
  ExpectRaises(ErrorKind::kArgument, "REPLACE UWAGI.NOTATKI: record 1: expected string, got number",
               [&] { h().WriteColumn("NOTATKI", Int(7)); });
  h().DBSKIP();
  h().DBSKIP();
  ASSERT_TRUE(h().RECLOCK());
  h().WriteColumn("NOTATKI", Value());
  h().RECUNLOCK();
  h().ZAMKNIJZBIOR();
  h().OTWORZZBIOR("UWAGI");
  EXPECT_EQ(Shown(h().ReadColumn("NOTATKI")), Shown(Str("zmieniony "))) << "stored";
  h().ZAMKNIJZBIOR();
  EXPECT_EQ(Codes(h(), "UWAGI", "NOTATKI"), (std::vector<std::string>{"zmieniony", "", ""}));
}

TEST_P(BackendContract, ColumnsByPositionAndStructure) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  // Positions count from 1, so CENA is 3, and 0 means there is no such column.
  EXPECT_EQ(h().FIELDPOS("cena"), 3);
  EXPECT_EQ(h().FIELDPOS("BRAK"), 0);
  EXPECT_TRUE(Equal(h().FIELDGET(2), Int(1)));
  // Position 0 is what FIELDPOS answers for an unknown column, so a write to it passes quietly
  // even without a lock. A position past the last column is an error, at least when reading: see
  // PositionOutOfRange below.
  h().FIELDPUT(0, Int(9));  // writes nothing and raises nothing
  // One entry per column, each an array that starts with the column's name.
  Value s = h().DBSTRUCT();
  ASSERT_EQ(s.AsArray()->size(), kColumns.size());
  EXPECT_EQ(Trimmed(s.AsArray()->at(0).AsArray()->at(0)), "KOD");
  EXPECT_EQ(Trimmed(s.AsArray()->at(4).AsArray()->at(0)), "DATA");
}

// Every store refuses the same things with the same kind of error in the same words.
struct ErrorCase {
  const char* name;
  // Runs with TOWARY open on record 1 and nothing locked, and must end in the expected error.
  std::function<void(host::Host&)> act;
  ErrorKind kind;
  std::string message;
};

TEST_P(BackendContract, ErrorsHaveOneKindAndWording) {
  // The cases that use this hold a reference to it, so it has to live as long as the list.
  auto at_end = [](host::Host& h) {
    while (!h.Eof()) h.DBSKIP();
  };
  const std::vector<ErrorCase> cases = {
      {"MissingColumn", [](host::Host& h) { h.ReadColumn("BRAK"); }, ErrorKind::kNotFound,
       "FIELD TOWARY.BRAK: table TOWARY has no column BRAK"},
      {"PositionOutOfRange", [](host::Host& h) { h.FIELDGET(6); }, ErrorKind::kArgument,
       "FIELDGET TOWARY: column position 6 out of range 1..5"},
      {"WriteWithoutTheLock", [](host::Host& h) { h.WriteColumn("ILOSC", Int(5)); },
       ErrorKind::kRuntime, "REPLACE TOWARY.ILOSC: record 1 is not locked"},
      {"WriteAtEndOfFile",
       [&](host::Host& h) {
         // No lock is held here either, yet the message speaks of the record: the position is
         // checked before the lock.
         at_end(h);
         h.WriteColumn("ILOSC", Int(5));
       },
       ErrorKind::kRuntime, "REPLACE TOWARY.ILOSC: no current record"},
      {"WrongKind",
       [](host::Host& h) {
         // The lock comes first, or the write would be refused for lack of it and not for the
         // value's kind. If the assertion fails it leaves only this lambda, and the missing error
         // then fails the case.
         ASSERT_TRUE(h.RECLOCK());
         h.WriteColumn("AKTYWNY", Str("T"));
       },
       ErrorKind::kArgument, "REPLACE TOWARY.AKTYWNY: record 1: expected logical, got string"},
      {"TextTooLong",
       [](host::Host& h) {
         ASSERT_TRUE(h.RECLOCK());
         // Seven characters, none of them a trailing blank that could be dropped to make the text
         // fit.
         h.WriteColumn("KOD", Str("ABCDEFG"));
       },
       ErrorKind::kArgument,
       "REPLACE TOWARY.KOD: record 1: a string of 7 characters does not fit C(6)"},
      {"WholeNumberTooWide",
       [](host::Host& h) {
         ASSERT_TRUE(h.RECLOCK());
         h.WriteColumn("ILOSC", Int(123456));
       },
       ErrorKind::kArgument, "REPLACE TOWARY.ILOSC: record 1: 123456 does not fit N(5)"},
      {"DecimalTooWide",
       [](host::Host& h) {
         ASSERT_TRUE(h.RECLOCK());
         // With two decimals the value is 123456.50, nine characters for a width of 8. A write by
         // position reports the column by name, under REPLACE, just as WriteColumn does.
         h.FIELDPUT(3, Dec(123456.5));
       },
       ErrorKind::kArgument, "REPLACE TOWARY.CENA: record 1: 123456.5 does not fit N(8,2)"},
      {"LockAtEndOfFile",
       [&](host::Host& h) {
         // RECLOCK answers false when someone else holds the record, but having no record at all
         // is an error.
         at_end(h);
         (void)h.RECLOCK();
       },
       ErrorKind::kRuntime, "RECLOCK TOWARY: no current record to lock"},
      {"ForcedLockAtEndOfFile",
       [&](host::Host& h) {
         at_end(h);
         h.FORCERECLOCK();
       },
       ErrorKind::kRuntime, "FORCERECLOCK TOWARY: no current record to lock"},
      {"ForcedLockHeldByAnotherArea",
       [](host::Host& h) {
         ASSERT_TRUE(h.RECLOCK());
         // The second area opens on record 1 as well, which the first area still holds. Areas of
         // one host shut each other out just as separate users do.
         h.OTWORZZBIOR("TOWARY");
         h.FORCERECLOCK();
       },
       ErrorKind::kLocked,
       "FORCERECLOCK TOWARY: record 1 of table TOWARY is locked by another user"},
      {"LookupOfUnknownShape",
       [](host::Host& h) { h.XQL("SELECT * FROM TOWARY WHERE KOD={1}", Str("A1")); },
       ErrorKind::kArgument, "XQL: query of an unknown shape: SELECT * FROM TOWARY WHERE KOD={1}"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new table, so no value or lock carries over from the one before.
    store().CreateTable("TOWARY", kColumns, Rows());
    h().OTWORZZBIOR("TOWARY");
    ExpectRaises(c.kind, c.message, [&] { c.act(h()); });
    // A case may leave a second area selected or a record locked, so the areas are closed before
    // the table is read again.
    CloseAreas(h());
    // Nothing of a refused value was stored.
    EXPECT_EQ(Codes(h(), "TOWARY", "KOD"), (std::vector<std::string>{"A1", "B2", "C'3"}));
    EXPECT_EQ(Codes(h(), "TOWARY", "ILOSC"), (std::vector<std::string>{"1", "2", "3"}));
  }
}

TEST_P(BackendContract, WritesNeedTheLockAndSurviveReopening) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  ASSERT_TRUE(h().RECLOCK());
  h().WriteColumn("ILOSC", Int(5));
  h().FIELDPUT(3, Dec(9.75));
  // Blanks past the width are the column's own padding: a value padded wider still fits.
  h().WriteColumn("KOD", Str("B2" + std::string(10, ' ')));
  h().RECUNLOCK();
  h().ZAMKNIJZBIOR();
  // Reopening makes the checks read what was stored, not what the old area held.
  h().OTWORZZBIOR("TOWARY");
  // "B2" came with ten blanks, twelve characters in all, and reads back at the column's width of
  // 6.
  EXPECT_EQ(h().ReadColumn("KOD").AsString(), "B2    ");
  EXPECT_EQ(Shown(h().ReadColumn("ILOSC")), Shown(Int(5)));
  EXPECT_EQ(Shown(h().ReadColumn("CENA")), Shown(Dec(9.75)));
  // A column that was not written keeps its value when the record is stored.
  EXPECT_EQ(Shown(h().ReadColumn("AKTYWNY")), Shown(Bool(true)));
}

// Every character of code page 852 is kept as it was written, whatever the store keeps its
// texts in (code page 852 files, UTF-8 databases): each printable byte, Polish letters and
// box drawing among them, in a text column and in a memo.
TEST_P(BackendContract, EveryCharacterOfCodePage852IsKept) {
  std::string all;
  for (int b = 0x21; b <= 0xFF; ++b) {
    if (b != 0x7F) all += char(b);
  }
  const std::vector<host::ColumnDef> columns = {{"TEKST", 'C', 254, 0}, {"NOTATKI", 'M', 10, 0}};
  store().CreateTable("ZNAKI", columns, {{Str(""), Str("")}});
  h().OTWORZZBIOR("ZNAKI");
  ASSERT_TRUE(h().RECLOCK());
  h().WriteColumn("TEKST", Str(all));
  h().WriteColumn("NOTATKI", Str(all));
  h().RECUNLOCK();
  h().ZAMKNIJZBIOR();
  h().OTWORZZBIOR("ZNAKI");
  EXPECT_EQ(std::string(TrimTrailingBlanks(h().ReadColumn("TEKST").AsString())), all);
  EXPECT_EQ(h().ReadColumn("NOTATKI").AsString(), all);
  h().ZAMKNIJZBIOR();
}

// A value is stored as the column holds it: rounded to the column's decimals, halves away from
// zero, a rounded zero without sign, nil as the blank value.
struct FitCase {
  const char* name;
  const char* column;
  Value given;
  // Expected twice: straight after the write and again after reopening the table.
  Value read;
};

TEST_P(BackendContract, WritesAreFittedToTheColumn) {
  const std::vector<FitCase> cases = {
      {"DecimalsRoundedDown", "CENA", Dec(1.234), Dec(1.23)},
      {"DecimalsRoundedUp", "CENA", Dec(1.236), Dec(1.24)},
      {"ExactTieAwayFromZero", "CENA", Dec(0.125), Dec(0.13)},
      {"NegativeRounded", "CENA", Dec(-7.005001), Dec(-7.01)},
      {"RoundedZeroHasNoSign", "CENA", Dec(-0.004), Dec(0.0)},
      {"WholeIntoDecimals", "CENA", Int(7), Dec(7.0)},
      {"HalfAwayFromZero", "ILOSC", Dec(2.5), Int(3)},
      {"NegativeHalfAwayFromZero", "ILOSC", Dec(-2.5), Int(-3)},
      {"DecimalIntoWhole", "ILOSC", Dec(12.4), Int(12)},
      {"TextPadded", "KOD", Str("AB"), Str("AB    ")},
      {"NilText", "KOD", Value(), Str("      ")},
      {"NilNumber", "CENA", Value(), Dec(0.0)},
      {"NilLogical", "AKTYWNY", Value(), Bool(false)},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    store().CreateTable("TOWARY", kColumns, Rows());
    h().OTWORZZBIOR("TOWARY");
    ASSERT_TRUE(h().RECLOCK());
    h().WriteColumn(c.column, c.given);
    EXPECT_EQ(Shown(h().ReadColumn(c.column)), Shown(c.read)) << "while locked";
    h().RECUNLOCK();
    h().ZAMKNIJZBIOR();
    h().OTWORZZBIOR("TOWARY");
    EXPECT_EQ(Shown(h().ReadColumn(c.column)), Shown(c.read)) << "stored";
    h().ZAMKNIJZBIOR();
  }
}

// Every store rounds a number with more decimals than its column has by one rule: half away
// from zero, on the decimal the number was written as (the double of 2.675 lies a little below
// it). Read back, while locked and once stored, it is the same value of the same kind on every
// store; one whose rounding no longer fits the width is refused and nothing is stored.
struct RoundingCase {
  const char* name;
  const char* column;
  Value given;
  Value read;           // when it fits
  std::string refusal;  // when it does not
};

TEST_P(BackendContract, NumbersAreRoundedHalfAwayFromZero) {
  const std::vector<host::ColumnDef> columns = {
      {"CALK", 'N', 3, 0}, {"KWOTA", 'N', 8, 2}, {"WSP", 'F', 10, 3}};
  const std::vector<Value> stored = {Int(7), Dec(7.5), Dec(0.25)};
  const std::string kRefused = "REPLACE LICZBY.";
  const std::vector<RoundingCase> cases = {
      {"WholeUp", "CALK", Dec(2.7), Int(3), ""},
      {"WholeDown", "CALK", Dec(2.4), Int(2), ""},
      {"WholeHalfNegative", "CALK", Dec(-2.5), Int(-3), ""},
      {"WholeHalf", "CALK", Dec(0.5), Int(1), ""},
      {"DecimalsDoubleAbove", "KWOTA", Dec(1.235), Dec(1.24), ""},
      {"DecimalsNegative", "KWOTA", Dec(-1.235), Dec(-1.24), ""},
      {"DecimalsDoubleBelow", "KWOTA", Dec(2.675), Dec(2.68), ""},
      {"CentUp", "KWOTA", Dec(1.005), Dec(1.01), ""},
      {"Float", "WSP", Dec(2.0005), Dec(2.001), ""},
      {"FloatNegative", "WSP", Dec(-2.0005), Dec(-2.001), ""},
      {"WholeIntoFloat", "WSP", Int(2), Dec(2.0), ""},
      {"WholeRoundedPastTheWidth", "CALK", Dec(999.5), Value(),
       kRefused + "CALK: record 1: 999.5 rounded to 1000 does not fit N(3)"},
      {"DecimalsRoundedPastTheWidth", "KWOTA", Dec(99999.995), Value(),
       kRefused + "KWOTA: record 1: 99999.995 rounded to 100000.00 does not fit N(8,2)"},
  };
  for (const RoundingCase& c : cases) {
    SCOPED_TRACE(c.name);
    store().CreateTable("LICZBY", columns, {stored});
    h().OTWORZZBIOR("LICZBY");
    ASSERT_TRUE(h().RECLOCK());
    if (!c.refusal.empty()) {
      ExpectRaises(ErrorKind::kArgument, c.refusal, [&] { h().WriteColumn(c.column, c.given); });
      CloseAreas(h());
      h().OTWORZZBIOR("LICZBY");
      for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(Shown(h().FIELDGET(int(i) + 1)), Shown(stored[i])) << "nothing is stored";
      }
      h().ZAMKNIJZBIOR();
      continue;
    }
    h().WriteColumn(c.column, c.given);
    EXPECT_EQ(Shown(h().ReadColumn(c.column)), Shown(c.read)) << "while locked";
    h().RECUNLOCK();
    h().ZAMKNIJZBIOR();
    h().OTWORZZBIOR("LICZBY");
    EXPECT_EQ(Shown(h().ReadColumn(c.column)), Shown(c.read)) << "stored";
    h().ZAMKNIJZBIOR();
  }
}

// A structure update widens a column narrower than the application's definition and adds the
// columns the table lacks; every record keeps its values.
TEST_P(BackendContract, StructureUpdateWidensAndKeepsValues) {
  // KONTO is made with width 12 where the definition has 32, and BANK is missing.
  store().CreateTable("KONTAB", {{"KONTO", 'C', 12, 0}},
                      {{Str("PL61 1090")}, {Str("PL02 114020")}});
  h().XDLSTRUCTUREUPDATE("KONTAB");
  h().OTWORZZBIOR("KONTAB");
  Value s = h().DBSTRUCT();
  std::vector<std::string> structure;
  for (const Value& entry : *s.AsArray()) {
    const Array& e = *entry.AsArray();
    // An entry holds the name, the kind and the width, in that order.
    structure.push_back(Trimmed(e.at(0)) + " " + e.at(1).AsString() + " " + Repr(e.at(2)));
  }
  EXPECT_EQ(structure, (std::vector<std::string>{"KONTO C 32", "BANK C 40"}));
  // Nine characters of text and 23 blanks make up the new width of 32.
  EXPECT_EQ(h().ReadColumn("KONTO").AsString(), "PL61 1090" + std::string(23, ' '));
  EXPECT_EQ(h().ReadColumn("BANK").AsString(), std::string(40, ' '));
  h().ZAMKNIJZBIOR();
  EXPECT_EQ(Codes(h(), "KONTAB", "KONTO"), (std::vector<std::string>{"PL61 1090", "PL02 114020"}));
}

// Column names stored in another letter case (a table another program wrote) name the same
// columns: by name, by position, in a lookup and in the structure update. A column the
// table's definition has is listed, and written into the change journal, as the definition
// spells it; one it lacks keeps its stored spelling.
TEST_P(BackendContract, ColumnNamesInAnotherLetterCaseAreTheSameColumns) {
  std::vector<host::Change> journal;
  auto journaled = [&] {
    std::vector<std::string> out;
    for (const host::Change& c : journal) {
      out.push_back((c.structure.empty() ? "written" : c.structure) + " " + c.column);
    }
    journal.clear();
    std::sort(out.begin(), out.end());
    return out;
  };
  auto structure = [&] {
    std::vector<std::string> out;
    Value s = h().DBSTRUCT();
    for (const Value& entry : *s.AsArray()) {
      const Array& e = *entry.AsArray();
      out.push_back(e.at(0).AsString() + " " + e.at(1).AsString() + " " + Repr(e.at(2)));
    }
    return out;
  };
  store().CreateTable("USTAW",
                      {{"termin_pl", 'N', 2, 0}, {"Forma_Pl", 'C', 20, 0}, {"notatki", 'C', 10, 0}},
                      {{Int(14), Str("przelew"), Str("pilne")}});
  // The store's host, once the table is made: a store may give a new one for it.
  auto* work_areas = dynamic_cast<host::ComposedHost*>(&h());
  ASSERT_NE(work_areas, nullptr);
  work_areas->set_journal(&journal);
  h().OTWORZZBIOR("USTAW");
  EXPECT_EQ(structure(),
            (std::vector<std::string>{"TERMIN_PL N 2", "FORMA_PL C 20", "notatki C 10"}));
  EXPECT_EQ(h().FIELDPOS("TERMIN_PL"), 1);
  EXPECT_EQ(h().FIELDPOS("forma_pl"), 2);
  EXPECT_EQ(h().FIELDPOS("NOTATKI"), 3);
  EXPECT_EQ(Shown(h().ReadColumn("TERMIN_PL")), Shown(Int(14)));
  EXPECT_EQ(Trimmed(h().ReadColumn("Notatki")), "pilne");
  ASSERT_TRUE(h().RECLOCK());
  h().WriteColumn("TERMIN_PL", Int(21));
  h().FIELDPUT(h().FIELDPOS("FORMA_PL"), Str("karta"));
  h().WriteColumn("NOTATKI", Str("zwykle"));
  h().RECUNLOCK();
  h().ZAMKNIJZBIOR();
  EXPECT_EQ(journaled(),
            (std::vector<std::string>{"written FORMA_PL", "written TERMIN_PL", "written notatki"}));
  ASSERT_TRUE(h().XQL("FROM USTAW WHERE TERMIN_PL={1}", Int(21)));
  EXPECT_EQ(Trimmed(h().ReadColumn("FORMA_PL")), "karta");
  h().XQLCLOSE();

  // The stored columns are the definition's: none is added again, the narrower one is widened.
  h().XDLSTRUCTUREUPDATE("USTAW");
  std::vector<std::string> changes = journaled();
  EXPECT_THAT(changes, ::testing::Contains("widened TERMIN_PL"));
  EXPECT_THAT(changes, ::testing::Contains("added EDEKPODR"));
  for (const char* column : {"TERMIN_PL", "termin_pl", "FORMA_PL", "Forma_Pl"}) {
    EXPECT_THAT(changes, ::testing::Not(::testing::Contains(std::string("added ") + column)));
  }
  h().OTWORZZBIOR("USTAW");
  std::vector<std::string> updated = structure();
  ASSERT_GE(updated.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(updated.begin(), updated.begin() + 3),
            (std::vector<std::string>{"TERMIN_PL N 3", "FORMA_PL C 20", "notatki C 10"}));
  EXPECT_EQ(std::count_if(
                updated.begin(), updated.end(),
                [](const std::string& c) { return EqualsIgnoreCase(c.substr(0, 9), "TERMIN_PL"); }),
            1);
  EXPECT_EQ(Shown(h().ReadColumn("TERMIN_PL")), Shown(Int(21)));
  h().ZAMKNIJZBIOR();
  work_areas->set_journal(nullptr);
}

TEST_P(BackendContract, TwoAreasExcludeEachOthersLocks) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  int first = h().SELECT();
  ASSERT_TRUE(h().RECLOCK());
  // Opening the table again takes a new area and leaves the first one open with its lock.
  h().OTWORZZBIOR("TOWARY");
  int second = h().SELECT();
  EXPECT_NE(first, second);
  // The new area stands on record 1, which the first area holds, so the lock is refused by a false
  // answer and not by an error.
  EXPECT_FALSE(h().RECLOCK());
  h().DBSKIP();
  EXPECT_TRUE(h().RECLOCK());  // another record is free
  h().RECUNLOCK();
  h().DBSELECTAREA(first);
  h().ZAMKNIJZBIOR();  // closing releases the lock
  h().DBSELECTAREA(second);
  h().ZAMKNIJZBIOR();
  h().OTWORZZBIOR("TOWARY");
  // The first area was closed without an unlock, so this succeeds only if closing gave record 1
  // back.
  EXPECT_TRUE(h().RECLOCK());
  h().ZAMKNIJZBIOR();
}

TEST_P(BackendContract, AppendedRecordIsCurrentLockedAndStored) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  // The appended record is already locked, which is why the write below needs no RECLOCK.
  h().RECAPPEND(Bool(true));
  EXPECT_FALSE(h().Eof());
  // Columns not yet written read as blanks of their own kind, a whole 0 and a decimal 0.0.
  EXPECT_EQ(Shown(h().ReadColumn("ILOSC")), Shown(Int(0)));
  EXPECT_EQ(Shown(h().ReadColumn("CENA")), Shown(Dec(0.0)));
  h().WriteColumn("KOD", Str("D4"));
  h().ZAMKNIJZBIOR();  // closing stores the change and releases the lock
  EXPECT_EQ(Codes(h(), "TOWARY", "KOD"), (std::vector<std::string>{"A1", "B2", "C'3", "D4"}));
}

// A write refused on an appended record withdraws the append: no blank or half-written
// record stays, the area is at end of file, and the next append is stored as usual.
struct WithdrawCase {
  const char* name;
  // Runs on the freshly appended record; its last write is the one refused.
  std::function<void(host::Host&)> writes;
  std::string message;
};

TEST_P(BackendContract, RefusedWriteAfterAnAppendLeavesNoRecord) {
  // The messages name record 4 because the table starts with three rows.
  const std::vector<WithdrawCase> cases = {
      {"FirstWriteRefused", [](host::Host& h) { h.WriteColumn("ILOSC", Int(123456)); },
       "REPLACE TOWARY.ILOSC: record 4: 123456 does not fit N(5)"},
      {"RefusedAfterAWrite",
       [](host::Host& h) {
         // This write is accepted, and the refusal that follows must take it back together with
         // the record.
         h.WriteColumn("KOD", Str("D4"));
         h.WriteColumn("AKTYWNY", Str("T"));
       },
       "REPLACE TOWARY.AKTYWNY: record 4: expected logical, got string"},
      {"RefusedByPosition", [](host::Host& h) { h.FIELDPUT(1, Str("TOO LONG")); },
       "REPLACE TOWARY.KOD: record 4: a string of 8 characters does not fit C(6)"},
  };
  for (const WithdrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    store().CreateTable("TOWARY", kColumns, Rows());
    h().OTWORZZBIOR("TOWARY");
    h().RECAPPEND(Bool(true));
    ExpectRaises(ErrorKind::kArgument, c.message, [&] { c.writes(h()); });
    EXPECT_TRUE(h().Eof());
    EXPECT_EQ(Shown(h().ReadColumn("ILOSC")), Shown(Int(0)));
    // Nothing is left to store or release, and unlocking must neither raise an error nor bring the
    // record back.
    h().RECUNLOCK();
    EXPECT_EQ(Codes(h(), "TOWARY", "KOD"), (std::vector<std::string>{"A1", "B2", "C'3"}));
    h().ZAMKNIJZBIOR();
    // A second user reads the store for itself, so a record that was merely hidden in our own area
    // would show up here.
    std::unique_ptr<ContractUser> other = store().OtherUser();
    EXPECT_EQ(Codes(other->host(), "TOWARY", "KOD"), (std::vector<std::string>{"A1", "B2", "C'3"}));
    // The table takes appends as before.
    h().OTWORZZBIOR("TOWARY");
    h().RECAPPEND(Bool(true));
    h().WriteColumn("KOD", Str("E5"));
    h().RECUNLOCK();
    h().ZAMKNIJZBIOR();
    EXPECT_EQ(Codes(h(), "TOWARY", "KOD"), (std::vector<std::string>{"A1", "B2", "C'3", "E5"}));
  }
}

// The work areas journal a change once the store has it: a write at its unlock, an append at
// the close that stores it; an append withdrawn by a refused write leaves no line, nor do the
// writes made to it.
TEST_P(BackendContract, TheJournalListsWhatTheStoreAccepted) {
  store().CreateTable("TOWARY", kColumns, Rows());
  // Some stores make their host anew with a table.
  auto* areas = dynamic_cast<host::ComposedHost*>(&h());
  if (areas == nullptr) GTEST_SKIP() << "the store's host keeps no journal";
  std::vector<host::Change> journal;
  areas->set_journal(&journal);
  auto lines = [&] {
    std::vector<std::string> out;
    for (const host::Change& c : journal) {
      out.push_back(std::to_string(c.record) + " " +
                    (c.appended ? std::string("appended") : c.column + " " + Repr(c.new_value)));
    }
    journal.clear();
    return out;
  };
  h().OTWORZZBIOR("TOWARY");
  ASSERT_TRUE(h().RECLOCK());
  h().WriteColumn("ILOSC", Int(7));
  EXPECT_THAT(lines(), ::testing::IsEmpty()) << "listed before it was stored";
  h().RECUNLOCK();
  EXPECT_THAT(lines(), ::testing::ElementsAre("1 ILOSC 7"));

  h().RECAPPEND(Bool(true));
  h().WriteColumn("KOD", Str("D4"));
  ExpectRaises(ErrorKind::kArgument, "REPLACE TOWARY.ILOSC: record 4: 123456 does not fit N(5)",
               [&] { h().WriteColumn("ILOSC", Int(123456)); });
  h().RECUNLOCK();
  EXPECT_THAT(lines(), ::testing::IsEmpty()) << "a withdrawn append is listed";

  // An SQL row key taken by the withdrawn append is not given again.
  h().RECAPPEND(Bool(true));
  h().WriteColumn("KOD", Str("E5"));
  EXPECT_THAT(lines(), ::testing::IsEmpty());
  h().ZAMKNIJZBIOR();
  std::vector<std::string> appended = lines();
  ASSERT_EQ(appended.size(), 2u) << ::testing::PrintToString(appended);
  const std::string number = appended[0].substr(0, appended[0].find(' '));
  EXPECT_THAT(appended, ::testing::ElementsAre(number + " appended", number + " KOD \"E5    \""));
  EXPECT_GE(std::stoi(number), 4);
  areas->set_journal(nullptr);
}

TEST_P(BackendContract, LookupBindsItsValue) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  int before = h().SELECT();
  // The lookup opens its result in an area of its own and selects it when a record is found;
  // XQLCLOSE returns to the area before. The query starts at FROM: the same text behind SELECT *
  // is refused as an unknown shape.
  ASSERT_TRUE(h().XQL("FROM TOWARY WHERE KOD={1}", Str("B2")));
  EXPECT_TRUE(Equal(h().ReadColumn("ILOSC"), Int(2)));
  h().XQLCLOSE();
  EXPECT_EQ(h().SELECT(), before);
  EXPECT_TRUE(h().XQL("FROM TOWARY WHERE KOD={1}", Str("C'3")));
  h().XQLCLOSE();
  // Pasted into the query text, these would match other rows, delete the table's rows or cut the
  // condition short. As bound values they are just codes that no record has, so the answer is
  // false and the selected area stays.
  for (const char* hostile : {"x' OR '1'='1", "'; DELETE FROM TOWARY; --", "B2' --"}) {
    SCOPED_TRACE(hostile);
    EXPECT_FALSE(h().XQL("FROM TOWARY WHERE KOD={1}", Str(hostile)));
    EXPECT_EQ(h().SELECT(), before);
  }
  EXPECT_FALSE(h().XQL("FROM TOWARY WHERE ILOSC={1}", Int(7)));
  EXPECT_TRUE(h().XQL("FROM TOWARY WHERE ILOSC={1}", Int(3)));
  h().XQLCLOSE();
  h().ZAMKNIJZBIOR();
  // All three records are still there after the value that spelled out a DELETE.
  EXPECT_EQ(Codes(h(), "TOWARY", "KOD").size(), 3u);
}

TEST_P(BackendContract, MissingTables) {
  int before = h().SELECT();
  // With false as the third argument a missing table is answered by -1; the short form below
  // raises an error instead.
  EXPECT_EQ(h().OTWORZZBIOR("BRAK", Value(), Bool(false)), -1);
  EXPECT_EQ(h().SELECT(), before);
  Error e = RaisedBy([&] { h().OTWORZZBIOR("BRAK"); });
  // The kinds are compared by name so that a failure prints words.
  EXPECT_EQ(ErrorKindName(e.kind), ErrorKindName(ErrorKind::kNotFound));
  EXPECT_EQ(e.operation, "OTWORZZBIOR");
  EXPECT_EQ(e.table, "BRAK");
  // Where the table was looked for (a directory, a database) is the store's to say.
  EXPECT_THAT(e.description, ::testing::HasSubstr("does not exist"));
  EXPECT_FALSE(h().XDLISSQLTABLE("BRAK"));
}

// A table that exists but cannot be read is an error, never taken for a missing one: the
// three-argument open answers -1 only for a table that does not exist.
TEST_P(BackendContract, DamagedTableIsNotAMissingOne) {
  store().CreateTable("TOWARY", kColumns, Rows());
  // The table has to exist before it can be damaged. False means the store cannot do it, and the
  // test is skipped.
  if (!store().Damage("TOWARY")) GTEST_SKIP() << "this store has no damaged tables";
  int before = h().SELECT();
  for (bool three : {false, true}) {
    SCOPED_TRACE(three ? "three arguments" : "one argument");
    Error e = RaisedBy([&] {
      if (three) {
        (void)h().OTWORZZBIOR("TOWARY", Value(), Bool(false));
      } else {
        h().OTWORZZBIOR("TOWARY");
      }
    });
    EXPECT_EQ(ErrorKindName(e.kind), ErrorKindName(ErrorKind::kCorrupt));
    EXPECT_EQ(e.operation, "OTWORZZBIOR");
    EXPECT_EQ(e.table, "TOWARY");
    // A failed open must leave the area selected before it.
    EXPECT_EQ(h().SELECT(), before);
  }
}

// A null another program stored reads as each store gives it back: nil from a file table's
// null flag, as the library takes a null; the column's blank value from an SQL store, whose NULL
// is also how it keeps an empty date. A lookup finds a null as the value it reads as. The
// in-memory store holds no nulls (nil written stores the blank value), and is skipped.
TEST_P(BackendContract, StoredNullsReadAsTheStoreGivesThem) {
  const std::vector<std::vector<Value>> rows = {
      {Str("A1"), Value(), Value(), Value(), Value()},
      {Value(), Int(2), Dec(2.25), Bool(true), Value::OfDate(Date::FromYmd(2024, 1, 2))},
  };
  if (!store().CreateTableWithNulls("TOWARY", kColumns, rows)) {
    GTEST_SKIP() << "this store holds no nulls";
  }
  const std::string store_name = GetParam().name;
  ASSERT_TRUE(store_name == "Dbf" || store_name == "Sqlite" || store_name == "Postgres")
      << "say what " << store_name << " gives back for a null";
  const bool null_is_nil = store_name == "Dbf";
  h().OTWORZZBIOR("TOWARY");
  for (size_t r = 0; r < rows.size(); ++r, h().DBSKIP()) {
    for (size_t c = 0; c < kColumns.size(); ++c) {
      SCOPED_TRACE(kColumns[c].name + " of record " + std::to_string(r + 1));
      const Value& given = rows[r][c];
      Value expected = !given.IsNil() ? host::FitToColumn(kColumns[c], given).value
                       : null_is_nil  ? Value()
                                      : host::BlankValue(kColumns[c]);
      if (expected.IsString()) expected = Str(std::string(TrimTrailingBlanks(expected.AsString())));
      Value read = h().FIELDGET(int(c) + 1);
      if (read.IsString()) read = Str(std::string(TrimTrailingBlanks(read.AsString())));
      EXPECT_EQ(Shown(read), Shown(expected));
    }
  }
  h().ZAMKNIJZBIOR();
  // A lookup finds a null where it looks for what the null reads as.
  for (const char* query_column : {"ILOSC", "KOD"}) {
    SCOPED_TRACE(query_column);
    const bool found = std::string(query_column) == "ILOSC"
                           ? h().XQL("FROM TOWARY WHERE ILOSC={1}", Int(0))
                           : h().XQL("FROM TOWARY WHERE KOD={1}", Str(""));
    EXPECT_EQ(found, !null_is_nil);
    if (found) h().XQLCLOSE();
  }
  ASSERT_TRUE(h().XQL("FROM TOWARY WHERE ILOSC={1}", Int(2)));
  h().XQLCLOSE();
}

// RECAPPEND on a single-record table (USTAW) makes the record another user appended meanwhile
// current and locked instead of appending a second one, by name and on a query's result.
struct SingleRecordCase {
  const char* name;
  bool query;          // RECAPPEND on "#SELECT * FROM USTAW" instead of the opened table
  bool other_appends;  // the other user appends the record after we opened the table
  // Goes with other_appends: there must be a record to hold. Our RECAPPEND is then refused with a
  // lock error.
  bool other_keeps_lock;
};

TEST_P(BackendContract, SingleRecordTableTakesTheRecordAppendedMeanwhile) {
  const std::vector<host::ColumnDef> columns = {{"TERMIN_PL", 'N', 3, 0}, {"FORMA_PL", 'C', 20, 0}};
  const std::vector<SingleRecordCase> cases = {
      {"NoRecordYet", false, false, false},
      {"NoRecordYetThroughQuery", true, false, false},
      {"AppendedMeanwhile", false, true, false},
      {"AppendedMeanwhileThroughQuery", true, true, false},
      {"AppendedAndStillLocked", false, true, true},
  };
  for (const SingleRecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    store().CreateTable("USTAW", columns, {});
    std::unique_ptr<ContractUser> other = store().OtherUser();
    host::Host& o = other->host();
    if (c.query) {
      h().XQL("#SELECT * FROM USTAW");
    } else {
      h().OTWORZZBIOR("USTAW");
    }
    // We open while the table is empty, before the other user appends. Our area still stands at
    // end of file afterwards, so RECAPPEND has to look at the store again and not trust that
    // position.
    ASSERT_TRUE(h().Eof());
    if (c.other_appends) {
      o.OTWORZZBIOR("USTAW");
      o.RECAPPEND(Bool(true));
      o.WriteColumn("TERMIN_PL", Int(14));
      if (!c.other_keeps_lock) o.RECUNLOCK();
    }
    if (c.other_keeps_lock) {
      ExpectRaises(ErrorKind::kLocked,
                   "RECAPPEND USTAW: record 1 of table USTAW is locked by another user",
                   [&] { h().RECAPPEND(Bool(true)); });
      // Only now is the other user's record released, so that it is stored for the count at the
      // end.
      o.RECUNLOCK();
    } else {
      h().RECAPPEND(Bool(true));
      ASSERT_FALSE(h().Eof());
      // 14 shows that we got the other user's record, 0 that a blank one was appended.
      EXPECT_EQ(Shown(h().ReadColumn("TERMIN_PL")), Shown(Int(c.other_appends ? 14 : 0)));
      // The record is ours to write: the other user cannot lock it.
      o.OTWORZZBIOR("USTAW");
      EXPECT_FALSE(o.RECLOCK());
      o.ZAMKNIJZBIOR();
      h().WriteColumn("FORMA_PL", Str("przelew"));
      h().RECUNLOCK();
    }
    if (c.query) {
      h().XQLCLOSE();
    } else {
      h().ZAMKNIJZBIOR();
    }
    // The other user's areas are closed first, so that Codes reads the table through a fresh one.
    CloseAreas(o);
    // The list must hold exactly one value: a second append would show as another entry.
    EXPECT_EQ(Codes(o, "USTAW", "TERMIN_PL"),
              (std::vector<std::string>{c.other_appends ? "14" : "0"}));
    if (!c.other_keeps_lock) {
      // When the lock was kept we never got to write, so FORMA_PL is checked only in the other
      // cases.
      EXPECT_EQ(Codes(o, "USTAW", "FORMA_PL"), (std::vector<std::string>{"przelew"}));
    }
  }
}

// The rows of KONTAB are told apart by KONTO. A record appended with an account that a live
// record lists already is withdrawn when it is stored -- nothing of it stays, nothing is
// raised, and the cursor is at end of file -- whether it is stored at its unlock, at the close
// of its table or as serialised appends end, and also when another user listed the account
// after our look. A record with another account, or with none, is stored as any other.
enum class KeyStore { kUnlock, kClose, kSerialised };

struct KeyCase {
  const char* name;
  const char* account;                // written to the appended record
  KeyStore how;                       // where the appended record is stored
  bool other_lists_first;             // another user lists "PL03 3333" after our look
  bool withdrawn;                     // the append is withdrawn: its account is listed already
  std::vector<std::string> accounts;  // the live records' accounts afterwards
};

// The store below the work areas: each store's host is a MemoryHost over it.
host::Backend& Tables(host::Host& h) { return dynamic_cast<host::MemoryHost&>(h).tables(); }

TEST_P(BackendContract, AppendedRecordWithAListedKeyIsWithdrawnAtItsStore) {
  const std::vector<host::ColumnDef> columns = {{"KONTO", 'C', 32, 0}, {"BANK", 'C', 40, 0}};
  const std::vector<std::string> listed = {"PL01 1111", "PL02 2222", ""};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = listed;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<KeyCase> cases = {
      {"ListedAtUnlock", "PL02 2222", KeyStore::kUnlock, false, true, listed},
      {"ListedWithOtherTrailingBlanks", "PL02 2222   ", KeyStore::kUnlock, false, true, listed},
      {"ListedAtClose", "PL02 2222", KeyStore::kClose, false, true, listed},
      {"ListedWhenSerialisedAppendsEnd", "PL01 1111", KeyStore::kSerialised, false, true, listed},
      {"ListedByAnotherUserAfterOurLook", "PL03 3333", KeyStore::kClose, true, true,
       with({"PL03 3333"})},
      {"NewAccount", "PL03 3333", KeyStore::kUnlock, false, false, with({"PL03 3333"})},
      {"NewAccountSerialised", "PL03 3333", KeyStore::kSerialised, false, false,
       with({"PL03 3333"})},
      {"LeadingBlankIsAnotherAccount", " PL02 2222", KeyStore::kUnlock, false, false,
       with({" PL02 2222"})},
      {"NoAccountTellsNothingApart", "", KeyStore::kUnlock, false, false, with({""})},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    store().CreateTable("KONTAB", columns,
                        {{Str("PL01 1111"), Str("Bank A")},
                         {Str("PL02 2222"), Str("Bank B")},
                         {Str(""), Str("Bez konta")}});
    std::unique_ptr<ContractUser> other = store().OtherUser();
    if (c.how == KeyStore::kSerialised) {
      host::Opened opened = Tables(h()).Open("KONTAB");
      std::unique_ptr<host::Cursor> cursor = std::move(opened.cursor);
      ASSERT_NE(cursor, nullptr) << opened.absent.Message();
      cursor->SerializeAppends(std::chrono::seconds(5), [&] {
        cursor->Append();
        cursor->Put(0, Str(c.account));
        cursor->Put(1, Str("Inny bank"));
      });
      EXPECT_EQ(cursor->ListedAlready(), c.withdrawn);
      EXPECT_EQ(cursor->Eof(), c.withdrawn);
      // A record stored as the appends end stays current and locked.
      if (!c.withdrawn) {
        EXPECT_TRUE(Equal(cursor->Get(0), Str(c.account + std::string(23, ' '))));
      }
      cursor->Unlock();
      EXPECT_EQ(cursor->ListedAlready(), c.withdrawn);
      cursor->Append();  // the next append starts afresh
      EXPECT_FALSE(cursor->ListedAlready());
      cursor->Put(0, Str("PL09 9999"));
      cursor->Unlock();
      EXPECT_FALSE(cursor->ListedAlready());
    } else {
      h().OTWORZZBIOR("KONTAB");
      while (!h().Eof()) h().DBSKIP();  // the look: the account is not there yet
      if (c.other_lists_first) {
        host::Host& o = other->host();
        o.OTWORZZBIOR("KONTAB");
        o.RECAPPEND(Bool(true));
        o.WriteColumn("KONTO", Str(c.account));
        o.ZAMKNIJZBIOR();
      }
      h().RECAPPEND(Bool(true));
      h().WriteColumn("KONTO", Str(c.account));
      h().WriteColumn("BANK", Str("Inny bank"));
      if (c.how == KeyStore::kUnlock) {
        h().RECUNLOCK();
        EXPECT_EQ(h().Eof(), c.withdrawn);
      }
      h().ZAMKNIJZBIOR();
    }
    std::vector<std::string> accounts = c.accounts;
    if (c.how == KeyStore::kSerialised) accounts.push_back("PL09 9999");
    EXPECT_EQ(Codes(other->host(), "KONTAB", "KONTO"), accounts);
    // The record that lists the account keeps its own values.
    std::vector<std::string> banks = {"Bank A", "Bank B", "Bez konta"};
    if (c.other_lists_first) banks.push_back("");
    if (!c.withdrawn) banks.push_back("Inny bank");
    if (c.how == KeyStore::kSerialised) banks.push_back("");
    EXPECT_EQ(Codes(other->host(), "KONTAB", "BANK"), banks);
  }
}

}  // namespace
}  // namespace fl::testing
