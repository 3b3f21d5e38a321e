// Tables written by the engine read back with Debian's python3-dbf and python3-dbfread, and
// tables written by python3-dbf read by the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

const std::vector<RawColumn> kColumns = {
    {"NAZWA", 'C', 10}, {"ILE", 'N', 5}, {"KWOTA", 'N', 8, 2}, {"OK", 'L', 1}, {"DATA", 'D', 8}};

TEST(DbfInterop, EngineTablesReadWithPythonLibraries) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  DataSetDir dir;
  std::string path = dir.Put("2024/t.dbf", RawTable(kColumns, {{"*", "usuniety", "1"}}));
  {
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    Error why;
    auto c = backend->Open("T", &why);
    ASSERT_NE(c, nullptr) << why.Message();
    c->Append();
    c->Put(0, Str("Krak\xA2w"));  // "Kraków" in code page 852
    c->Put(1, Int(42));
    c->Put(2, Dec(12.5));
    c->Put(3, Bool(true));
    c->Put(4, Value::OfDate(Date::FromYmd(2024, 2, 29)));
    c->Append();
    c->Put(0, Str("x"));
    c->Put(1, Int(-7));
    c->Put(2, Dec(-0.25));
    c->Put(3, Bool(false));
  }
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
  Error why;
  auto c = backend->Open("WSPOLNIK", &why);
  ASSERT_NE(c, nullptr) << why.Message();
  EXPECT_EQ(c->columns()[2], (host::ColumnDef{"KWOTA", 'N', 8, 2}));
  EXPECT_THAT(Dump(*c),
              ::testing::ElementsAre(
                  ::testing::ElementsAre("\"Krak\xA2w    \"", "42", "12.5", ".T.", "2024-02-29"),
                  ::testing::ElementsAre("\"\x9D\xA2\x64\xAB      \"", "-7", "-0.25", ".F.",
                                         "CTOD(\"\")")));
}

}  // namespace
}  // namespace fl::testing
