// Column kinds and table dialects of other programs: the binary kinds of Visual FoxPro and
// dBase 7 read and written as values, the nulls and lengths of _NullFlags, kinds not read
// refused by name, FoxBASE and dBase 7 headers, two columns of one name, and a table of no
// columns. Every fixture is written byte by byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>

#include "firma/host/memory/memory_host.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

using host::Cursor;
using ::testing::ElementsAre;

constexpr uint8_t kVisualFoxPro = 0x30;
constexpr uint8_t kDbase3 = 0x03;
constexpr uint8_t kDbase7 = 0x04;
constexpr uint8_t kNullable = 0x02;
// The Julian day number of 2024-01-01.
constexpr int32_t kNewYear2024 = 2460311;
constexpr int32_t kMsPerHour = 3600 * 1000;

const RawField kNullFlags{"_NullFlags", '0', 1, 0, 0x05};

std::unique_ptr<Cursor> OpenOk(host::Backend& b, std::string_view name) {
  host::Opened opened = b.Open(name);
  std::unique_ptr<Cursor> c = std::move(opened.cursor);
  EXPECT_NE(c, nullptr) << opened.absent.Message();
  return c;
}

// A value with its kind, so that 1 and 1.0 differ.
std::string Shown(const Value& v) {
  std::string out(KindName(v.kind()));
  if (v.IsWhole()) out += " whole";
  if (v.IsDecimal()) out += " decimal";
  return out + " " + Repr(v);
}

Value Day(int year, int month, int day) { return Value::OfDate(Date::FromYmd(year, month, day)); }

std::vector<std::string> Names(const Cursor& c) {
  std::vector<std::string> out;
  for (const host::ColumnDef& d : c.columns()) out.push_back(d.name);
  return out;
}

// The bytes of the file's first record (after the deletion flag).
std::string FirstRecord(const std::string& path, size_t header_length, size_t record_length,
                        int64_t record = 1) {
  return FileContents(path).substr(header_length + size_t(record - 1) * record_length + 1,
                                   record_length - 1);
}

struct ReadCase {
  const char* name;
  uint8_t version;
  RawField field;
  std::string bytes;
  Value expected;
};

TEST(DbfKinds, BinaryKindsReadAsValues) {
  const std::string blanks(8, ' ');
  const ReadCase cases[] = {
      {"IntegerPositive", kVisualFoxPro, {"ILE", 'I', 4}, Le32Bytes(250), Int(250)},
      {"IntegerNegative", kVisualFoxPro, {"ILE", 'I', 4}, Le32Bytes(-5), Int(-5)},
      {"IntegerLargest", kVisualFoxPro, {"ILE", 'I', 4}, Le32Bytes(INT32_MAX), Int(INT32_MAX)},
      {"IntegerLeast", kVisualFoxPro, {"ILE", 'I', 4}, Le32Bytes(INT32_MIN), Int(INT32_MIN)},
      // Other programs put little-endian integers into dBase III tables too.
      {"IntegerInDbase3", kDbase3, {"ILE", 'I', 4}, Le32Bytes(250), Int(250)},
      {"CurrencyTenThousandths",
       kVisualFoxPro,
       {"CENA", 'Y', 8, 4},
       Le64Bytes(123456),
       Dec(12.3456)},
      {"CurrencyNegative", kVisualFoxPro, {"CENA", 'Y', 8, 4}, Le64Bytes(-1), Dec(-0.0001)},
      {"CurrencyZero", kVisualFoxPro, {"CENA", 'Y', 8, 4}, Le64Bytes(0), Dec(0.0)},
      {"CurrencyLargest",
       kVisualFoxPro,
       {"CENA", 'Y', 8, 4},
       Le64Bytes(INT64_MAX),
       Dec(922337203685477.5807)},
      {"Double", kVisualFoxPro, {"KURS", 'B', 8, 2}, DoubleBytes(3.25), Dec(3.25)},
      {"DoubleNegative", kVisualFoxPro, {"KURS", 'B', 8, 2}, DoubleBytes(-0.1), Dec(-0.1)},
      // A date-time is its date; the time of day is dropped.
      {"DateTime",
       kVisualFoxPro,
       {"KIEDY", 'T', 8},
       DateTimeBytes(kNewYear2024, 13 * kMsPerHour),
       Day(2024, 1, 1)},
      {"DateTimeAtMidnight",
       kVisualFoxPro,
       {"KIEDY", 'T', 8},
       DateTimeBytes(2440588, 0),
       Day(1970, 1, 1)},
      {"DateTimeRoundedToTheNextDay",
       kVisualFoxPro,
       {"KIEDY", 'T', 8},
       DateTimeBytes(kNewYear2024, 24 * kMsPerHour),
       Day(2024, 1, 2)},
      {"DateTimeEmpty",
       kVisualFoxPro,
       {"KIEDY", 'T', 8},
       DateTimeBytes(0, 0),
       Value::OfDate(Date())},
      {"DateTimeBlank", kVisualFoxPro, {"KIEDY", 'T', 8}, blanks, Value::OfDate(Date())},
      {"Dbase7Long", kDbase7, {"ILE", 'I', 4}, Dbase7LongBytes(250), Int(250)},
      {"Dbase7LongNegative", kDbase7, {"ILE", 'I', 4}, Dbase7LongBytes(-5), Int(-5)},
      {"Dbase7LongEmpty", kDbase7, {"ILE", 'I', 4}, std::string(4, '\0'), Int(0)},
      {"Dbase7Autoincrement", kDbase7, {"ID", '+', 4}, Dbase7LongBytes(17), Int(17)},
      // The text kinds of a Visual FoxPro table read as in every other table.
      {"TextInVisualFoxPro", kVisualFoxPro, {"NAZWA", 'C', 4}, "Ab  ", Str("Ab  ")},
      {"NumberInVisualFoxPro", kVisualFoxPro, {"KWOTA", 'N', 6, 2}, "  1.25", Dec(1.25)},
      {"DateInVisualFoxPro", kVisualFoxPro, {"DATA", 'D', 8}, "20240229", Day(2024, 2, 29)},
      {"LogicalInDbase7", kDbase7, {"OK", 'L', 1}, "T", Bool(true)},
      {"TextInDbase7", kDbase7, {"NAZWA_DLUGA_KOLUMNY", 'C', 3}, "abc", Str("abc")},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    dir.Put("2024/t.dbf", RawDialectTable(c.version, {c.field}, {{c.bytes}}));
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto cursor = OpenOk(*backend, "T");
    ASSERT_NE(cursor, nullptr);
    EXPECT_THAT(Names(*cursor), ElementsAre(c.field.name));
    EXPECT_EQ(Shown(cursor->Get(0)), Shown(c.expected));
    // The filter of a lookup reads the value as the cursor does.
    std::unique_ptr<Cursor> found =
        backend->Query("FROM T WHERE " + c.field.name + "={1}", c.expected);
    EXPECT_NE(found, nullptr) << "a lookup of " << Repr(c.expected);
  }
}

// DBSTRUCT gives each kind with the width its bytes take.
TEST(DbfKinds, StructureNamesTheBinaryKinds) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", RawDialectTable(kVisualFoxPro,
                                        {{"ILE", 'I', 4},
                                         {"CENA", 'Y', 8, 4},
                                         {"KURS", 'B', 8, 2},
                                         {"KIEDY", 'T', 8},
                                         {"OPIS", 'V', 6},
                                         kNullFlags},
                                        {}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto h = host::MemoryHost::New(nullptr, backend.get());
  host::HostScope scope(*h);
  h->OTWORZZBIOR("T");
  std::vector<std::string> entries;
  const Value structure = h->DBSTRUCT();
  for (const Value& e : *structure.AsArray()) {
    const Array& a = *e.AsArray();
    entries.push_back(a[0].AsString() + " " + a[1].AsString() + " " + Repr(a[2]) + " " +
                      Repr(a[3]));
  }
  EXPECT_THAT(entries,
              ElementsAre("ILE I 4 0", "CENA Y 8 4", "KURS B 8 2", "KIEDY T 8 0", "OPIS V 6 0"));
}

// The _NullFlags field holds one bit per variable-length column and one per nullable column,
// in field order: here NAZWA 0, ILE 1, OPIS 2, KOD 3, BIN 4, DATA 5. It is no column.
TEST(DbfKinds, NullFlagsMarkNullsAndShorterValues) {
  const std::vector<RawField> fields = {{"NAZWA", 'C', 4, 0, kNullable},
                                        {"ILE", 'I', 4, 0, kNullable},
                                        {"OPIS", 'V', 6},
                                        {"KOD", 'V', 6},
                                        {"BIN", 'Q', 4, 0, 0x04},
                                        {"DATA", 'T', 8, 0, kNullable},
                                        kNullFlags};
  const std::string day = DateTimeBytes(kNewYear2024, 0);
  const std::string nothing(8, '\0');
  DataSetDir dir;
  dir.Put("2024/t.dbf", RawDialectTable(kVisualFoxPro, fields,
                                        {{"Ala ", Le32Bytes(7), std::string("abc\0\0\x03", 6),
                                          "abcdef", std::string("\x01\x02\0\x02", 4), day, "\x14"},
                                         {"    ", Le32Bytes(0), std::string(6, '\0'),
                                          std::string("xy\0\0\0\x02", 6),
                                          std::string("\x01\x02\x03\x04", 4), nothing, "\x2F"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "T");
  ASSERT_NE(c, nullptr);
  EXPECT_THAT(Names(*c), ElementsAre("NAZWA", "ILE", "OPIS", "KOD", "BIN", "DATA"));
  EXPECT_EQ(c->ColumnIndex("_NullFlags"), -1);
  EXPECT_THAT(Dump(*c), ElementsAre(ElementsAre("\"Ala \"", "7", "\"abc\"", "\"abcdef\"",
                                                std::string("\"\x01\x02\"", 4), "2024-01-01"),
                                    ElementsAre("NIL", "NIL", "\"\"", "\"xy\"",
                                                std::string("\"\x01\x02\x03\x04\"", 6), "NIL")));
  // A null matches no value in a lookup, not even the blank the field's bytes hold.
  EXPECT_EQ(backend->Query("FROM T WHERE NAZWA={1}", Str("")), nullptr);
  EXPECT_EQ(backend->Query("FROM T WHERE ILE={1}", Int(0)), nullptr);
  std::unique_ptr<Cursor> found = backend->Query("FROM T WHERE OPIS={1}", Str("abc"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->RecordNumber(), 1);

  auto h = host::MemoryHost::New(nullptr, backend.get());
  host::HostScope scope(*h);
  h->OTWORZZBIOR("T");
  EXPECT_EQ(h->DBSTRUCT().AsArray()->size(), 6u);
  EXPECT_EQ(h->FIELDPOS("_NullFlags"), 0);
  ExpectRaises(ErrorKind::kNotFound, "FIELD T._NullFlags: table T has no column _NullFlags",
               [&] { h->ReadColumn("_NullFlags"); });
}

// What a Visual FoxPro table's binary columns are given is written in their own form; a value
// written to a null column clears its null bit and no other; a value of the wrong kind, or
// past what the kind holds, is refused and nothing is written.
TEST(DbfKinds, BinaryKindsAreWrittenInTheirOwnForm) {
  const std::vector<RawField> fields = {{"ILE", 'I', 4},
                                        {"CENA", 'Y', 8, 4},
                                        {"KURS", 'B', 8, 2},
                                        {"KIEDY", 'T', 8},
                                        {"NAZWA", 'C', 4, 0, kNullable},
                                        {"OPIS", 'V', 6},
                                        kNullFlags};
  // NAZWA null (bit 0), OPIS cut to "ab" (bit 1).
  const std::vector<std::string> record = {Le32Bytes(1),
                                           Le64Bytes(10000),
                                           DoubleBytes(1.0),
                                           DateTimeBytes(kNewYear2024, kMsPerHour),
                                           "    ",
                                           std::string("ab\0\0\0\x02", 6),
                                           "\x03"};
  struct Case {
    const char* name;
    const char* column;
    Value given;
    size_t field;       // which field's bytes change
    std::string bytes;  // to these
    Value read;
  };
  const Case cases[] = {
      {"Integer", "ILE", Int(250), 0, Le32Bytes(250), Int(250)},
      {"IntegerRoundedHalfAwayFromZero", "ILE", Dec(-2.5), 0, Le32Bytes(-3), Int(-3)},
      {"CurrencyRoundedToFourDecimals", "CENA", Dec(12.34567), 1, Le64Bytes(123457), Dec(12.3457)},
      {"CurrencyFromAWholeNumber", "CENA", Int(-5), 1, Le64Bytes(-50000), Dec(-5.0)},
      {"Double", "KURS", Dec(0.1), 2, DoubleBytes(0.1), Dec(0.1)},
      {"DoubleFromAWholeNumber", "KURS", Int(3), 2, DoubleBytes(3.0), Dec(3.0)},
      {"DateAsItsMidnight", "KIEDY", Day(2024, 2, 29), 3, DateTimeBytes(kNewYear2024 + 59, 0),
       Day(2024, 2, 29)},
      {"EmptyDate", "KIEDY", Value::OfDate(Date()), 3, std::string(8, '\0'), Value::OfDate(Date())},
      {"NilIsTheBlank", "ILE", Value(), 0, std::string(4, '\0'), Int(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    std::string path = dir.Put("2024/t.dbf", RawDialectTable(kVisualFoxPro, fields, {record}));
    const size_t header_length = 32 + 32 * fields.size() + 1 + 263;
    const size_t record_length = 1 + 4 + 8 + 8 + 8 + 4 + 6 + 1;
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto h = host::MemoryHost::New(nullptr, backend.get());
    host::HostScope scope(*h);
    h->OTWORZZBIOR("T");
    ASSERT_TRUE(h->RECLOCK());
    h->WriteColumn(c.column, c.given);
    EXPECT_EQ(Shown(h->ReadColumn(c.column)), Shown(c.read)) << "while locked";
    h->RECUNLOCK();
    h->ZAMKNIJZBIOR();
    std::vector<std::string> expected = record;
    expected[c.field] = c.bytes;
    std::string joined;
    for (const std::string& b : expected) joined += b;
    EXPECT_EQ(FirstRecord(path, header_length, record_length), joined);
    h->OTWORZZBIOR("T");
    EXPECT_EQ(Shown(h->ReadColumn(c.column)), Shown(c.read)) << "stored";
    EXPECT_EQ(Shown(h->ReadColumn("NAZWA")), Shown(Value())) << "still null";
    h->ZAMKNIJZBIOR();
  }
}

TEST(DbfKinds, ValuesTheBinaryKindsCannotHoldAreRefused) {
  const std::vector<RawField> fields = {
      {"ILE", 'I', 4}, {"CENA", 'Y', 8, 4}, {"KURS", 'B', 8, 2}, {"KIEDY", 'T', 8}};
  const std::vector<std::string> record = {Le32Bytes(1), Le64Bytes(10000), DoubleBytes(1.0),
                                           DateTimeBytes(kNewYear2024, 0)};
  struct Case {
    const char* column;
    Value given;
    std::string message;
  };
  const Case cases[] = {
      {"ILE", Int(3000000000), "REPLACE T.ILE: record 1: 3000000000 does not fit I"},
      {"ILE", Dec(-2147483648.5), "REPLACE T.ILE: record 1: -2147483648.5 does not fit I"},
      {"ILE", Str("7"), "REPLACE T.ILE: record 1: expected number, got string"},
      {"CENA", Dec(1e15), "REPLACE T.CENA: record 1: 1e+15 does not fit Y"},
      {"KURS", Dec(1.0 / 0.0), "REPLACE T.KURS: record 1: inf does not fit B"},
      {"KIEDY", Bool(true), "REPLACE T.KIEDY: record 1: expected date, got logical"},
      {"KIEDY", Str("2024-01-01"), "REPLACE T.KIEDY: record 1: expected date, got string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    DataSetDir dir;
    const std::string bytes = RawDialectTable(kVisualFoxPro, fields, {record});
    std::string path = dir.Put("2024/t.dbf", bytes);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto h = host::MemoryHost::New(nullptr, backend.get());
    host::HostScope scope(*h);
    h->OTWORZZBIOR("T");
    ASSERT_TRUE(h->RECLOCK());
    ExpectRaises(ErrorKind::kArgument, c.message, [&] { h->WriteColumn(c.column, c.given); });
    h->RECUNLOCK();
    h->ZAMKNIJZBIOR();
    EXPECT_EQ(FileContents(path), bytes);
  }
}

// A record appended to a Visual FoxPro table holds each kind's blank: zeros for the binary
// kinds, a variable-length value cut to nothing, no nulls.
TEST(DbfKinds, AppendedRecordHoldsTheBlankOfEachKind) {
  const std::vector<RawField> fields = {{"ILE", 'I', 4},   {"CENA", 'Y', 8, 4},
                                        {"KIEDY", 'T', 8}, {"NAZWA", 'C', 3, 0, kNullable},
                                        {"OPIS", 'V', 4},  kNullFlags};
  DataSetDir dir;
  std::string path = dir.Put("2024/t.dbf", RawDialectTable(kVisualFoxPro, fields, {}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto h = host::MemoryHost::New(nullptr, backend.get());
  host::HostScope scope(*h);
  h->OTWORZZBIOR("T");
  h->RECAPPEND(Bool(true));
  h->RECUNLOCK();
  h->ZAMKNIJZBIOR();
  const size_t header_length = 32 + 32 * fields.size() + 1 + 263;
  EXPECT_EQ(FirstRecord(path, header_length, 1 + 4 + 8 + 8 + 3 + 4 + 1),
            std::string(20, '\0') + "   " + std::string(4, '\0') + "\x02");
  auto c = OpenOk(*backend, "T");
  EXPECT_THAT(Dump(*c), ElementsAre(ElementsAre("0", "0.0", "CTOD(\"\")", "\"   \"", "\"\"")));
}

// A kind this program does not read is refused by name where its column is first read, by
// name, by position and by a lookup; the table opens and its other columns read. (Memo kinds
// are read from their memo files, and binary ones refused there: memo_test.cc.)
TEST(DbfKinds, KindsNotReadAreRefusedByName) {
  struct Case {
    const char* name;
    uint8_t version;
    RawField field;
    std::string what;  // after "column X is of kind 'K'"
  };
  const Case cases[] = {
      {"UnknownKind", kDbase3, {"DZIWNE", 'Z', 2}, ""},
      {"Dbase7Timestamp", kDbase7, {"KIEDY", '@', 8}, ""},
      {"Dbase7Double", kDbase7, {"KURS", 'O', 8}, ""},
      {"AutoincrementOutsideDbase7", kDbase3, {"ID", '+', 4}, ""},
      {"NullFlagsOutsideVisualFoxPro", kDbase3, {"FLAGI", '0', 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    std::string bytes = RawDialectTable(c.version, {{"KOD", 'C', 2}, c.field},
                                        {{"A1", std::string(size_t(c.field.width), '1')}});
    std::string path = dir.Put("2024/t.dbf", bytes);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto h = host::MemoryHost::New(nullptr, backend.get());
    host::HostScope scope(*h);
    h->OTWORZZBIOR("T");
    EXPECT_EQ(h->ReadColumn("KOD").AsString(), "A1");
    const std::string refused = path + ": column " + c.field.name + " is of kind '" +
                                std::string(1, c.field.kind) + "'" + c.what +
                                ", which this program does not read";
    ExpectRaises(ErrorKind::kRuntime, "FIELD T." + c.field.name + ": " + refused,
                 [&] { h->ReadColumn(c.field.name); });
    ExpectRaises(ErrorKind::kRuntime, "FIELD T." + c.field.name + ": " + refused,
                 [&] { h->FIELDGET(2); });
    ExpectRaises(ErrorKind::kRuntime, "XQL T." + c.field.name + ": " + refused,
                 [&] { backend->Query("FROM T WHERE " + c.field.name + "={1}", Str("11")); });
    ASSERT_TRUE(h->RECLOCK());
    ExpectRaises(ErrorKind::kArgument,
                 "REPLACE T." + c.field.name + ": record 1: columns of kind " +
                     std::string(1, c.field.kind) + " are read-only here",
                 [&] { h->FIELDPUT(2, Value()); });
    h->RECUNLOCK();
    h->ZAMKNIJZBIOR();
    EXPECT_EQ(FileContents(path), bytes);
  }
}

// Which of a nullable variable-length column's two bits comes first is not known here: the
// column is refused rather than read with the bits perhaps swapped. The columns after it keep
// their own bits.
TEST(DbfKinds, NullableVariableLengthColumnIsRefused) {
  DataSetDir dir;
  std::string path = dir.Put(
      "2024/t.dbf",
      RawDialectTable(
          kVisualFoxPro,
          {{"OPIS", 'V', 4, 0, kNullable}, {"ILE", 'I', 4, 0, kNullable}, kNullFlags},
          {{std::string("ab\0\x02", 4), Le32Bytes(9), "\x01"}, {"abcd", Le32Bytes(9), "\x04"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "T");
  ExpectRaises(ErrorKind::kRuntime,
               "FIELD T.OPIS: " + path +
                   ": column OPIS is of kind 'V' (variable length, and nullable), which this "
                   "program does not read",
               [&] { c->Get(0); });
  EXPECT_EQ(Shown(c->Get(1)), Shown(Int(9)));
  c->Skip();
  EXPECT_EQ(Shown(c->Get(1)), Shown(Value()));
}

TEST(DbfKinds, DamagedBinaryFieldsAreCorrupt) {
  struct Case {
    const char* name;
    std::vector<RawField> fields;
    std::vector<std::string> record;
    std::string message;  // after "<path>: "
  };
  const Case cases[] = {
      {"DayBeforeTheYearOne",
       {{"KIEDY", 'T', 8}},
       {DateTimeBytes(5, 0)},
       "record 1: bytes 05 00 00 00 00 00 00 00 are not a date-time"},
      {"TimePastTheDay",
       {{"KIEDY", 'T', 8}},
       {DateTimeBytes(kNewYear2024, 25 * kMsPerHour)},
       "record 1: bytes 97 8A 25 00 80 4A 5D 05 are not a date-time"},
      {"DoubleNotFinite",
       {{"KURS", 'B', 8, 2}},
       {DoubleBytes(std::numeric_limits<double>::quiet_NaN())},
       "record 1: bytes 00 00 00 00 00 00 F8 7F are not a finite number"},
      {"LengthPastTheField",
       {{"OPIS", 'V', 3}, kNullFlags},
       {std::string("ab\x03", 3), "\x01"},
       "record 1: bytes 61 62 03 are not a value of variable length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    std::string path = dir.Put("2024/t.dbf", RawDialectTable(kVisualFoxPro, c.fields, {c.record}));
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto cursor = OpenOk(*backend, "T");
    ExpectRaises(ErrorKind::kCorrupt,
                 "FIELD T." + c.fields[0].name + ": " + path + ": " + c.message,
                 [&] { cursor->Get(0); });
  }
}

// Headers whose binary fields or flags disagree are refused at the open, naming the file.
TEST(DbfKinds, DamagedFlagsAndWidthsAreRefusedAtTheOpen) {
  struct Case {
    const char* name;
    std::vector<RawField> fields;
    std::string message;  // after "OTWORZZBIOR T<.column>: <path>: "
  };
  const Case cases[] = {
      {"IntegerOfAnotherWidth", {{"ILE", 'I', 5}}, "field of kind I of width 5 (it takes 4)"},
      {"DateTimeOfAnotherWidth", {{"KIEDY", 'T', 4}}, "field of kind T of width 4 (it takes 8)"},
      {"NullableWithoutNullFlags",
       {{"ILE", 'I', 4, 0, kNullable}},
       "the columns need 1 null or length flags, but the table has no _NullFlags field"},
      {"TooManyFlagsForTheField",
       {{"A", 'V', 2},
        {"B", 'V', 2},
        {"C", 'V', 2},
        {"D", 'V', 2},
        {"E", 'V', 2},
        {"F", 'V', 2},
        {"G", 'V', 2},
        {"H", 'V', 2},
        {"I", 'V', 2},
        kNullFlags},
       "a field of 1 bytes holds fewer than the 9 null or length flags of the columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    std::string path = dir.Put("2024/t.dbf", RawDialectTable(kVisualFoxPro, c.fields, {}));
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    Error e = RaisedBy([&] { (void)backend->Open("T"); });
    EXPECT_EQ(ErrorKindName(e.kind), ErrorKindName(ErrorKind::kCorrupt));
    EXPECT_EQ(e.description, path + ": " + c.message);
  }
}

// The table numbers an autoincrement column itself, which this program does not: it neither
// writes the column nor appends a record without its number.
TEST(DbfKinds, AutoincrementColumnsAreNotWritten) {
  struct Case {
    const char* name;
    uint8_t version;
    RawField field;
    std::string bytes;
  };
  const Case cases[] = {
      {"VisualFoxPro", kVisualFoxPro, {"ID", 'I', 4, 0, 0x0C}, Le32Bytes(7)},
      {"Dbase7", kDbase7, {"ID", '+', 4}, Dbase7LongBytes(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    const std::string bytes =
        RawDialectTable(c.version, {c.field, {"KOD", 'C', 2}}, {{c.bytes, "A1"}});
    std::string path = dir.Put("2024/t.dbf", bytes);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto h = host::MemoryHost::New(nullptr, backend.get());
    host::HostScope scope(*h);
    h->OTWORZZBIOR("T");
    EXPECT_EQ(Shown(h->ReadColumn("ID")), Shown(Int(7)));
    ASSERT_TRUE(h->RECLOCK());
    ExpectRaises(ErrorKind::kArgument,
                 "REPLACE T.ID: record 1: the table numbers column ID itself; it is not written",
                 [&] { h->WriteColumn("ID", Int(8)); });
    h->WriteColumn("KOD", Str("B2"));
    h->RECUNLOCK();
    ExpectRaises(ErrorKind::kRuntime,
                 "RECAPPEND T.ID: " + path +
                     ": the table numbers its records in column ID (autoincrement), which this "
                     "program does not do; nothing was appended",
                 [&] { h->RECAPPEND(Bool(true)); });
    h->ZAMKNIJZBIOR();
    auto check = OpenOk(*backend, "T");
    EXPECT_THAT(Dump(*check), ElementsAre(ElementsAre("7", "\"B2\"")));
  }
}

// FoxBASE marks its tables 0x02 with a dBase III header; dBase II marks its own 0x02 with a
// header of another layout, which is refused with what to do.
TEST(DbfDialects, FoxBaseIsReadAndDbase2IsRefusedWithAReason) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", RawDialectTable(0x02, {{"KOD", 'C', 3}, {"ILE", 'N', 4, 1}},
                                        {{"abc", " 1.5"}, {"*", "xyz", " 2.0"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*backend, "T");
  EXPECT_THAT(Dump(*c), ElementsAre(ElementsAre("\"abc\"", "1.5")));

  // A dBase II header: the count in bytes 1-2, the record length in 6-7, 16-byte descriptors
  // from byte 8.
  std::string dbase2(8, '\0');
  dbase2[0] = 0x02;
  dbase2[1] = 1;
  dbase2[6] = 4;
  std::string descriptor =
      std::string("KOD", 3) + std::string(8, '\0') + "C" + "\x03" + std::string(3, '\0');
  dbase2 += descriptor + std::string(16 * 31, '\0') + "\x0D" + " abc" + "\x1A";
  std::string path = dir.Put("2024/u.dbf", dbase2);
  ExpectRaises(ErrorKind::kCorrupt,
               "OTWORZZBIOR U: " + path + ": header length 20299 exceeds the file size " +
                   std::to_string(dbase2.size()) +
                   " (the version byte 0x02 also marks dBase II tables, which this program does "
                   "not read: save the table as a dBase III table)",
               [&] { (void)backend->Open("U"); });
}

// dBase 7 keeps 68 header bytes, 48-byte descriptors with names of up to 31 characters, and
// field properties after the terminator. Its tables are read and written, their structure
// updated in their own layout with those properties kept.
TEST(DbfDialects, Dbase7TablesAreReadWrittenAndUpdated) {
  const std::string properties = "\x01\x00\x10\x00\x00\x00\x10\x00\x00\x00\x10\x00\x10\x00\x00";
  for (uint8_t version : {uint8_t(0x04), uint8_t(0x8C)}) {
    SCOPED_TRACE(int(version));
    DataSetDir dir;
    std::string path = dir.Put(
        "2024/magazyn.dbf",
        RawDialectTable(version, {{"MAGAZYN", 'C', 10}, {"STAN_MAGAZYNU_NA_DZIEN", 'I', 4}},
                        {{"GL        ", Dbase7LongBytes(-250)}, {"HURT      ", Dbase7LongBytes(3)}},
                        properties));
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    {
      auto h = host::MemoryHost::New(nullptr, backend.get());
      host::HostScope scope(*h);
      h->OTWORZZBIOR("MAGAZYN");
      EXPECT_EQ(Shown(h->ReadColumn("STAN_MAGAZYNU_NA_DZIEN")), Shown(Int(-250)));
      ASSERT_TRUE(h->RECLOCK());
      h->WriteColumn("STAN_MAGAZYNU_NA_DZIEN", Int(1));
      h->RECUNLOCK();
      h->RECAPPEND(Bool(true));
      h->WriteColumn("MAGAZYN", Str("NOWY"));
      h->RECUNLOCK();
      h->ZAMKNIJZBIOR();
    }
    const size_t header_length = 68 + 48 * 2 + 1 + properties.size();
    EXPECT_EQ(FirstRecord(path, header_length, 15),
              "GL        " + std::string("\x80\x00\x00\x01", 4));
    // The blank of an appended record is dBase 7's empty field, zeros.
    EXPECT_EQ(FirstRecord(path, header_length, 15, 3), "NOWY      " + std::string(4, '\0'));

    backend->UpdateStructure(dir.year() + "\\MAGAZYN");
    const std::string updated = FileContents(path);
    EXPECT_EQ(uint8_t(updated[0]), version);
    const size_t updated_length = 68 + 48 * 4 + 1 + properties.size();
    EXPECT_EQ(uint8_t(updated[8]) | uint8_t(updated[9]) << 8, int(updated_length));
    EXPECT_EQ(updated.substr(68 + 48 * 2, 7), "OPIS" + std::string(3, '\0'));
    EXPECT_EQ(updated.substr(updated_length - properties.size(), properties.size()), properties);
    auto c = OpenOk(*backend, "MAGAZYN");
    EXPECT_THAT(Names(*c), ElementsAre("MAGAZYN", "STAN_MAGAZYNU_NA_DZIEN", "OPIS", "TYP"));
    const std::string blank = "\"" + std::string(40, ' ') + "\"";
    EXPECT_THAT(Dump(*c), ElementsAre(ElementsAre("\"GL        \"", "1", blank, "0"),
                                      ElementsAre("\"HURT      \"", "3", blank, "0"),
                                      ElementsAre("\"NOWY      \"", "0", blank, "0")));
  }
}

// A structure update of a Visual FoxPro table adds the columns before _NullFlags, whose bytes
// travel with every record.
TEST(DbfDialects, StructureUpdateKeepsNullFlags) {
  DataSetDir dir;
  std::string path =
      dir.Put("2024/magazyn.dbf",
              RawDialectTable(
                  kVisualFoxPro,
                  {{"MAGAZYN", 'C', 4, 0, kNullable}, {"ILE", 'I', 4, 0, kNullable}, kNullFlags},
                  {{"GL  ", Le32Bytes(0), "\x02"}, {"    ", Le32Bytes(5), "\x01"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  host::StructureChange change = backend->UpdateStructure(dir.year() + "\\MAGAZYN");
  EXPECT_THAT(change.added, ElementsAre("OPIS", "TYP"));
  EXPECT_THAT(change.widened, ElementsAre("MAGAZYN"));
  auto c = OpenOk(*backend, "MAGAZYN");
  EXPECT_THAT(Names(*c), ElementsAre("MAGAZYN", "ILE", "OPIS", "TYP"));
  EXPECT_THAT(Dump(*c), ElementsAre(ElementsAre("\"GL        \"", "NIL", ::testing::_, "0"),
                                    ElementsAre("NIL", "5", ::testing::_, "0")));
  const std::string updated = FileContents(path);
  EXPECT_EQ(updated.substr(32 + 32 * 4, 10), std::string("_NullFlags", 10));
  EXPECT_EQ(uint8_t(updated[32 + 32 * 4 + 18]), 0x05);
}

// Two columns of one name: the table reads, every lookup of the name is refused as ambiguous
// (never answered as a missing column, nor as one of the two), and both read and write by
// position.
TEST(DbfDialects, ColumnNameTwiceIsReadByPosition) {
  DataSetDir dir;
  std::string path =
      dir.Put("2024/t.dbf", RawTable({{"KOD", 'C', 4}, {"kod", 'N', 3}, {"ILE", 'N', 2}},
                                     {{"A", "1", "7"}, {"B", "2", "8"}}));
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  auto h = host::MemoryHost::New(nullptr, backend.get());
  host::HostScope scope(*h);
  h->OTWORZZBIOR("T");
  std::vector<std::string> names;
  const Value structure = h->DBSTRUCT();
  for (const Value& e : *structure.AsArray()) names.push_back(e.AsArray()->at(0).AsString());
  EXPECT_THAT(names, ElementsAre("KOD", "kod", "ILE"));
  const std::string ambiguous =
      ": table T has 2 columns named KOD (at positions 1 and 2), which the name does not tell "
      "apart; they are read by position";
  struct Case {
    const char* operation;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"FIELD", [&] { h->ReadColumn("KOD"); }},
      {"REPLACE", [&] { h->WriteColumn("KOD", Str("C")); }},
      {"FIELDPOS", [&] { h->FIELDPOS("KOD"); }},
      {"XQL", [&] { h->XQL("FROM T WHERE KOD={1}", Str("A")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    ExpectRaises(ErrorKind::kRuntime, std::string(c.operation) + " T.KOD" + ambiguous, c.act);
  }
  EXPECT_EQ(Shown(h->FIELDGET(1)), Shown(Str("A   ")));
  EXPECT_EQ(Shown(h->FIELDGET(2)), Shown(Int(1)));
  EXPECT_EQ(Shown(h->ReadColumn("ILE")), Shown(Int(7)));
  ASSERT_TRUE(h->RECLOCK());
  h->FIELDPUT(2, Int(5));
  h->RECUNLOCK();
  h->ZAMKNIJZBIOR();
  auto c = OpenOk(*backend, "T");
  EXPECT_THAT(Dump(*c),
              ElementsAre(ElementsAre("\"A   \"", "5", "7"), ElementsAre("\"B   \"", "2", "8")));
  EXPECT_EQ(c->ColumnIndex("kOd"), host::kAmbiguousColumn);
}

// A header without columns is a table of zero columns: records of the deletion flag alone.
TEST(DbfDialects, TableOfNoColumns) {
  for (uint8_t version : {kDbase3, kVisualFoxPro, kDbase7}) {
    SCOPED_TRACE(int(version));
    DataSetDir dir;
    std::string path = dir.Put("2024/t.dbf", RawDialectTable(version, {}, {{}, {"*"}, {}}));
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto h = host::MemoryHost::New(nullptr, backend.get());
    host::HostScope scope(*h);
    h->OTWORZZBIOR("T");
    EXPECT_TRUE(h->DBSTRUCT().AsArray()->empty());
    int live = 0;
    for (; !h->Eof(); h->DBSKIP()) ++live;
    EXPECT_EQ(live, 2);
    h->RECAPPEND(Bool(true));
    h->RECUNLOCK();
    h->ZAMKNIJZBIOR();
    const std::string bytes = FileContents(path);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), " \x1A");
    EXPECT_EQ(uint8_t(bytes[4]), 4);
  }
}

}  // namespace
}  // namespace fl::testing
