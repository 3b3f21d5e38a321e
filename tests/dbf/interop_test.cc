// Tables written by the engine read back with Debian's python3-dbf and python3-dbfread, tables
// written by python3-dbf read by the engine, and tables of other dialects and kinds read by the
// engine as python3-dbfread reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "firma/common/cp852.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

// The Put calls of the engine test address these columns by position, 0 for NAZWA to 4 for DATA,
// so reordering them means changing those calls and the expected text.
const std::vector<RawColumn> kColumns = {
    {"NAZWA", 'C', 10}, {"ILE", 'N', 5}, {"KWOTA", 'N', 8, 2}, {"OK", 'L', 1}, {"DATA", 'D', 8}};

// The engine adds two records to a table that starts with a deleted one, and two Python libraries
// print what they find. dbfread passes over the deleted record, while dbf counts it, so its length
// is 3.
TEST(DbfInterop, EngineTablesReadWithPythonLibraries) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  DataSetDir dir;
  std::string path = dir.Put("2024/t.dbf", RawTable(kColumns, {{"*", "usuniety", "1"}}));
  {
    // Cursor and backend live only in this block, so both are destroyed before Python opens the
    // file.
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    host::Opened opened = backend->Open("T");
    auto c = std::move(opened.cursor);
    ASSERT_NE(c, nullptr) << opened.absent.Message();
    c->Append();
    c->Put(0, Str("Krak\xA2w"));  // "Kraków" in code page 852
    c->Put(1, Int(42));
    c->Put(2, Dec(12.5));
    c->Put(3, Bool(true));
    c->Put(4, Value::OfDate(Date::FromYmd(2024, 2, 29)));
    // DATA is left unset in this record, and both libraries must read the blank as None.
    c->Append();
    c->Put(0, Str("x"));
    c->Put(1, Int(-7));
    c->Put(2, Dec(-0.25));
    c->Put(3, Bool(false));
  }
  // The path is pasted between single quotes in the Python text, so it must hold no quote or
  // backslash. No encoding is given: the libraries have to take code page 852 from the table's
  // header.
  const std::string script = R"(
import sys, dbf, dbfread
path = ')" + path + R"('
for r in dbfread.DBF(path):
    print('dbfread', '|'.join(repr(r[k]) for k in ('NAZWA', 'ILE', 'KWOTA', 'OK', 'DATA')))
t = dbf.Table(path)
t.open(dbf.READ_ONLY)
print('dbf codepage', t.codepage.name, len(t))
for r in t:
    if dbf.is_deleted(r):
        print('dbf deleted', repr(r.nazwa.rstrip()))
        continue
    print('dbf', '|'.join(repr(v) for v in (r.nazwa.rstrip(), r.ile, r.kwota, r.ok, r.data)))
t.close()
)";
  int status = 0;
  std::string out = RunPython(dir.root(), script, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "dbfread 'Kraków'|42|12.5|True|datetime.date(2024, 2, 29)\n"
            "dbfread 'x'|-7|-0.25|False|None\n"
            "dbf codepage cp852 3\n"
            "dbf deleted 'usuniety'\n"
            "dbf 'Kraków'|42|12.5|True|datetime.date(2024, 2, 29)\n"
            "dbf 'x'|-7|-0.25|False|None\n");
}

// The opposite direction: python3-dbf creates the table, fills it and deletes the middle record,
// and the engine must show the other two.
TEST(DbfInterop, PythonTablesReadByTheEngine) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  DataSetDir dir;
  std::string path = dir.year() + "/wspolnik.dbf";
  const std::string script = R"(
import datetime, dbf
t = dbf.Table(')" + path + R"(', 'NAZWA C(10); ILE N(5,0); KWOTA N(8,2); OK L; DATA D',
              codepage='cp852', dbf_type='db3')
t.open(dbf.READ_WRITE)
t.append(('Kraków', 42, 12.5, True, datetime.date(2024, 2, 29)))
t.append(('usuniety', 1, 1, False, None))
t.append(('Łódź', -7, -0.25, False, None))
dbf.delete(t[1])
t.close()
)";
  int status = 0;
  std::string out = RunPython(dir.root(), script, &status);
  ASSERT_EQ(status, 0) << out;
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  host::Opened opened = backend->Open("WSPOLNIK");
  auto c = std::move(opened.cursor);
  ASSERT_NE(c, nullptr) << opened.absent.Message();
  EXPECT_EQ(c->columns()[2], (host::ColumnDef{"KWOTA", 'N', 8, 2}));
  // Text keeps its padding to the width of 10: Kraków takes 6 bytes and 4 blanks, Łódź 4 bytes and
  // 6 blanks. The d in Łódź is written \x64 because a plain d after \xA2 would be read as another
  // hex digit of that escape.
  EXPECT_THAT(Dump(*c),
              ::testing::ElementsAre(
                  ::testing::ElementsAre("\"Krak\xA2w    \"", "42", "12.5", ".T.", "2024-02-29"),
                  ::testing::ElementsAre("\"\x9D\xA2\x64\xAB      \"", "-7", "-0.25", ".F.",
                                         "CTOD(\"\")")));
}

// A value as both sides print it: its kind and its text, numbers to 17 digits.
std::string Canonical(const Value& v) {
  char buf[64];
  switch (v.kind()) {
    case Value::Kind::kNil:
      return "None";
    case Value::Kind::kLogical:
      return v.AsLogical() ? "b:T" : "b:F";
    case Value::Kind::kWhole:
      return "i:" + std::to_string(v.AsWhole());
    case Value::Kind::kDecimal:
      // 17 significant digits tell any two different doubles apart, so equal text means equal
      // values; 0.1 comes out as 0.10000000000000001. The longest such number, with sign and
      // exponent, is 24 characters and fits the buffer.
      std::snprintf(buf, sizeof buf, "f:%.17g", v.AsDecimal());
      return buf;
    case Value::Kind::kString:
      return "s:" + Cp852ToUtf8(TrimTrailingBlanks(v.AsString()));
    case Value::Kind::kDate:
      return "d:" + v.AsDate().ToIso();
    default:
      // No branch of the script prints a bare question mark, so an unexpected kind makes the
      // comparison fail.
      return "?";
  }
}

// python3-dbfread reads Visual FoxPro's kinds, FoxBASE, two columns of one name (by position:
// its records as lists of pairs) and a table of no columns. It gives a null's stored bytes and
// the _NullFlags field itself: the script applies the null bits as the engine does, from the
// descriptor flags dbfread gives. It also reads a V value shorter than its field with the bytes
// after it, so V values here fill their fields. dBase 7 tables it does not read (their 48-byte
// descriptors fail it), nor Q columns.
TEST(DbfInterop, DialectsAndKindsReadAsDbfreadReadsThem) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  DataSetDir dir;
  const uint8_t kNullable = 0x02;
  // The length is given because a std::string made from the literal "\0" alone would be empty,
  // leaving the record one byte short.
  const std::string kNotNull(1, '\0');
  struct Table {
    const char* name;
    std::string bytes;
  };
  // In the third vfp record NAZWA, ILE and KIEDY take null bits 0, 1 and 2 and OPIS length bit 3,
  // so 0x07 makes the first three null and leaves OPIS at its full 5 bytes. In the fourth,
  // 86399999 is the last millisecond of the day, which must still give 1970-01-01. Starred records
  // must appear on neither side.
  const Table tables[] = {
      {"vfp",
       RawDialectTable(
           0x30,
           {{"NAZWA", 'C', 6, 0, kNullable},
            {"KWOTA", 'N', 8, 2},
            {"DATA", 'D', 8},
            {"OK", 'L', 1},
            {"ILE", 'I', 4, 0, kNullable},
            {"CENA", 'Y', 8, 4},
            {"KURS", 'B', 8, 2},
            {"KIEDY", 'T', 8, 0, kNullable},
            {"OPIS", 'V', 5},
            {"_NullFlags", '0', 1, 0, 0x05}},
           {{"Krak\xA2w", "   12.50", "20240229", "T", Le32Bytes(250), Le64Bytes(123456),
             DoubleBytes(0.1), DateTimeBytes(2460311, 13 * 3600 * 1000), "abcde", kNotNull},
            {"*", "usuni ", "    1.00", "20240101", "F", Le32Bytes(1), Le64Bytes(1),
             DoubleBytes(1.0), DateTimeBytes(2460311, 0), "xxxxx", kNotNull},
            {"      ", "   -0.25", "        ", "F", Le32Bytes(INT32_MIN), Le64Bytes(-1),
             DoubleBytes(-1e300), std::string(8, '\0'), "12345", "\x07"},
            {"\x9D\xA2\x64\xAB  ", "    0.00", "19991231", "T", Le32Bytes(-5), Le64Bytes(INT64_MAX),
             DoubleBytes(3.0), DateTimeBytes(2440588, 86399999), "zzzzz", kNotNull}})},
      {"foxbase", RawDialectTable(
                      0x02, {{"KOD", 'C', 3}, {"ILE", 'N', 4, 1}, {"OK", 'L', 1}, {"DATA", 'D', 8}},
                      {{"abc", " 1.5", "T", "20240101"}, {"xyz", "-2.0", "F", "        "}})},
      // Two columns of one name, and an integer in a dBase III table.
      {"twice", RawDialectTable(0x03, {{"KOD", 'C', 4}, {"KOD", 'N', 3}, {"ILE", 'I', 4}},
                                {{"A   ", "  1", Le32Bytes(7)}, {"B   ", "  2", Le32Bytes(-7)}})},
      {"none", RawDialectTable(0x03, {}, {{}, {"*"}, {}})},
  };
  std::string engine;
  // The order must match the list of names in the script, since the two outputs are compared as
  // whole texts.
  for (const Table& t : tables) {
    dir.Put("2024/" + std::string(t.name) + ".dbf", t.bytes);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    host::Opened opened = backend->Open(t.name);
    auto c = std::move(opened.cursor);
    ASSERT_NE(c, nullptr) << opened.absent.Message();
    for (; !c->Eof(); c->Skip()) {
      engine += t.name;
      // The engine does not count _NullFlags as a column, so the script leaves it out too. For a
      // table of no columns this loop adds nothing and the line is just the table's name.
      for (size_t i = 0; i < c->columns().size(); ++i) engine += "|" + Canonical(c->Get(int(i)));
      engine += "\n";
    }
  }
  // The script's canon must give the same text as Canonical. It tests bool before int and datetime
  // before date, because in Python the first of each pair is a subclass of the second. A missing
  // date becomes an empty d: like the engine's empty date, unless its null bit is set, which gives
  // None.
  const std::string script = R"(
import datetime, decimal, dbfread
def canon(v, kind):
    if v is None:
        return 'd:' if kind in 'DT' else 'None'
    if isinstance(v, bool):
        return 'b:T' if v else 'b:F'
    if isinstance(v, int):
        return 'i:%d' % v
    if isinstance(v, (float, decimal.Decimal)):
        return 'f:%.17g' % float(v)
    if isinstance(v, datetime.datetime):
        return 'd:' + v.date().isoformat()
    if isinstance(v, datetime.date):
        return 'd:' + v.isoformat()
    return 's:' + v.rstrip(' ')
for name in ('vfp', 'foxbase', 'twice', 'none'):
    t = dbfread.DBF(')" + dir.year() +
                             R"(/' + name + '.dbf', encoding='cp852',
                    recfactory=None, ignore_missing_memofile=True)
    # The bits of _NullFlags, in field order: one per V or Q field, one per nullable one.
    bits, bit = {}, 0
    for i, f in enumerate(t.fields):
        if f.type == '0' or f.reserved1 & 1:
            continue
        if f.type in 'VQ':
            bit += 1
        if f.reserved1 & 2:
            bits[i] = bit
            bit += 1
    for record in t:
        flags = int.from_bytes(dict(record).get('_NullFlags', b''), 'little')
        shown = []
        for i, (f, (key, value)) in enumerate(zip(t.fields, record)):
            if f.type == '0':
                continue
            shown.append('None' if i in bits and flags >> bits[i] & 1 else canon(value, f.type))
        print('|'.join([name] + shown))
)";
  int status = 0;
  std::string out = RunPython(dir.root(), script, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(engine, out);
  // Comparing with literal text as well catches a mistake both readers share. Currency is the
  // stored integer divided by 10000: 123456 gives 12.3456, shown to 17 digits as
  // 12.345599999999999.
  EXPECT_EQ(engine,
            "vfp|s:Kraków|f:12.5|d:2024-02-29|b:T|i:250|f:12.345599999999999|f:0.10000000000000001|"
            "d:2024-01-01|s:abcde\n"
            "vfp|None|f:-0.25|d:|b:F|None|f:-0.0001|f:-1.0000000000000001e+300|None|s:12345\n"
            "vfp|s:Łódź|f:0|d:1999-12-31|b:T|i:-5|f:922337203685477.62|f:3|d:1970-01-01|s:zzzzz\n"
            "foxbase|s:abc|f:1.5|b:T|d:2024-01-01\n"
            "foxbase|s:xyz|f:-2|b:F|d:\n"
            "twice|s:A|i:1|i:7\n"
            "twice|s:B|i:2|i:-7\n"
            "none\n"
            "none\n");
}

}  // namespace
}  // namespace fl::testing
