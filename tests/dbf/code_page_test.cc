// Tables in the code pages other programs write: texts read and written in the table's code
// page and given to the library in code page 852, the code page decided from the header's
// byte, a .cpg file and the data set, refusals that name what they refuse, and the same texts
// as Debian's python3-dbfread reads with the matching Python codec.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "firma/common/cp852.h"
#include "firma/host/dbf/dbf_code_page.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

using host::Cursor;
using host::dbf::CodePage;
using host::dbf::Place;
using host::dbf::TableText;

std::unique_ptr<Cursor> OpenOk(host::Backend& b, std::string_view name) {
  host::Opened opened = b.Open(name);
  std::unique_ptr<Cursor> c = std::move(opened.cursor);
  EXPECT_NE(c, nullptr) << opened.absent.Message();
  return c;
}

// The table's bytes with the header's code page byte set to `driver`.
std::string Marked(uint8_t driver, std::string table) {
  table[29] = char(driver);
  return table;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", unsigned(uint8_t(b)));
    out += buf;
  }
  return out;
}

const Place kAt{"FIELD", "T", "/d/T.dbf", 3};

// The eighteen Polish letters, and their bytes in each code page that has them.
const char* const kPolish[] = {"ą", "ć", "ę", "ł", "ń", "ó", "ś", "ź", "ż",
                               "Ą", "Ć", "Ę", "Ł", "Ń", "Ó", "Ś", "Ź", "Ż"};

TEST(CodePageCharts, EveryPolishLetterBothWays) {
  struct Case {
    CodePage page;
    std::vector<std::string> stored;  // in the order of kPolish
  };
  auto bytes = [](std::initializer_list<int> list) {
    std::vector<std::string> out;
    for (int b : list) out.push_back(std::string(1, char(b)));
    return out;
  };
  std::vector<std::string> utf8(std::begin(kPolish), std::end(kPolish));
  const Case cases[] = {
      {CodePage::k852, bytes({0xA5, 0x86, 0xA9, 0x88, 0xE4, 0xA2, 0x98, 0xAB, 0xBE,  //
                              0xA4, 0x8F, 0xA8, 0x9D, 0xE3, 0xE0, 0x97, 0x8D, 0xBD})},
      {CodePage::k1250, bytes({0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C, 0x9F, 0xBF,  //
                               0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0x8F, 0xAF})},
      {CodePage::kMazovia, bytes({0x86, 0x8D, 0x91, 0x92, 0xA4, 0xA2, 0x9E, 0xA6, 0xA7,  //
                                  0x8F, 0x95, 0x90, 0x9C, 0xA5, 0xA3, 0x98, 0xA0, 0xA1})},
      {CodePage::kUtf8, utf8},
  };
  for (const Case& c : cases) {
    TableText text(c.page);
    for (size_t i = 0; i < std::size(kPolish); ++i) {
      SCOPED_TRACE(std::string(host::dbf::CodePageName(c.page)) + " " + kPolish[i]);
      EXPECT_EQ(text.Read(c.stored[i], kAt, "NAZWA"), CP852(kPolish[i]));
      EXPECT_EQ(text.Write(CP852(kPolish[i]), kAt, "NAZWA"), c.stored[i]);
      EXPECT_EQ(text.StoredForm(CP852(kPolish[i]), kAt, "NAZWA"), c.stored[i]);
    }
  }
}

// Every byte a single-byte code page maps into code page 852 comes back as itself, and every
// code page 852 byte the code page holds likewise; the rest are refused, never replaced.
TEST(CodePageCharts, EveryByteRoundTripsOrIsRefused) {
  struct Case {
    CodePage page;
    int shared;  // characters both code pages hold (Python's codecs count the same)
  };
  const Case cases[] = {
      {CodePage::k852, 256},  {CodePage::k1250, 227}, {CodePage::kMazovia, 195},
      {CodePage::k437, 182},  {CodePage::k850, 199},  {CodePage::k866, 160},
      {CodePage::k1252, 174},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::dbf::CodePageName(c.page));
    TableText text(c.page);
    int read = 0;
    int written = 0;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, char(b));
      std::optional<Error> refused = RaisedIfAny([&] {
        std::string library = text.Read(byte, kAt, "NAZWA");
        ASSERT_EQ(library.size(), 1u);
        EXPECT_EQ(text.Write(library, kAt, "NAZWA"), byte) << b;
        ++read;
      });
      if (refused) {
        EXPECT_EQ(refused->kind, ErrorKind::kCorrupt) << b;
      }
      refused = RaisedIfAny([&] {
        std::string stored = text.Write(byte, kAt, "NAZWA");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(text.Read(stored, kAt, "NAZWA"), byte) << b;
        ++written;
      });
      if (refused) {
        EXPECT_EQ(refused->kind, ErrorKind::kArgument) << b;
        EXPECT_EQ(text.StoredForm(byte, kAt, "NAZWA"), std::nullopt) << b;
      }
    }
    EXPECT_EQ(read, c.shared);
    EXPECT_EQ(written, c.shared);
  }
}

TEST(CodePageCharts, ConversionErrorsNameTheCharacter) {
  struct Case {
    CodePage page;
    std::string stored;
    std::string message;
  };
  const Case reads[] = {
      {CodePage::k1250, "Cena 10\x80",
       "FIELD T.NAZWA: /d/T.dbf: record 3: U+20AC (byte 8, 0x80 in code page 1250) is not in "
       "code page 852"},
      {CodePage::k1250, "\x84Nowak\x94",
       "FIELD T.NAZWA: /d/T.dbf: record 3: U+201E (byte 1, 0x84 in code page 1250) is not in "
       "code page 852"},
      {CodePage::k1250, "ab\x81",
       "FIELD T.NAZWA: /d/T.dbf: record 3: byte 3 (0x81) is not a character of code page 1250"},
      {CodePage::k1252, "x\x8D",
       "FIELD T.NAZWA: /d/T.dbf: record 3: byte 2 (0x8D) is not a character of code page 1252"},
      {CodePage::k866, "\xE0",
       "FIELD T.NAZWA: /d/T.dbf: record 3: U+0440 (byte 1, 0xE0 in code page 866) is not in "
       "code page 852"},
      {CodePage::kUtf8, "ab\xFF",
       "FIELD T.NAZWA: /d/T.dbf: record 3: not valid UTF-8 (byte 3 is 0xFF)"},
      {CodePage::kUtf8, "10 \xE2\x82\xAC",
       "FIELD T.NAZWA: /d/T.dbf: record 3: U+20AC (byte 4) is not in code page 852"},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.message);
    ExpectRaises(ErrorKind::kCorrupt, c.message,
                 [&] { TableText(c.page).Read(c.stored, kAt, "NAZWA"); });
  }
  const Place replace{"REPLACE", "T", "/d/T.dbf", 3};
  const Case writes[] = {
      {CodePage::k437, CP852("Łódź"),
       "REPLACE T.NAZWA: record 3: U+0141 (byte 1) is not in code page 437"},
      {CodePage::k1250, CP852("a░"),
       "REPLACE T.NAZWA: record 3: U+2591 (byte 2) is not in code page 1250"},
  };
  for (const Case& c : writes) {
    SCOPED_TRACE(c.message);
    ExpectRaises(ErrorKind::kArgument, c.message,
                 [&] { TableText(c.page).Write(c.stored, replace, "NAZWA"); });
  }
}

TEST(CodePageNames, DriverBytesAndCpgTexts) {
  const std::pair<int, std::optional<CodePage>> drivers[] = {
      {0x64, CodePage::k852},     {0x23, CodePage::k852},  {0xC8, CodePage::k1250},
      {0x69, CodePage::kMazovia}, {0x01, CodePage::k437},  {0x02, CodePage::k850},
      {0x65, CodePage::k866},     {0x03, CodePage::k1252}, {0x00, std::nullopt},
      {0x57, std::nullopt},       {0xC9, std::nullopt},
  };
  for (const auto& [driver, page] : drivers) {
    EXPECT_EQ(host::dbf::CodePageOfDriver(uint8_t(driver)), page) << driver;
  }
  const std::pair<std::string, std::optional<CodePage>> names[] = {
      {"1250", CodePage::k1250},
      {"CP1250", CodePage::k1250},
      {"cp 1250", CodePage::k1250},
      {"ANSI 1250\r\n", CodePage::k1250},
      {"windows-1250", CodePage::k1250},
      {"852", CodePage::k852},
      {"OEM 852", CodePage::k852},
      {"\xEF\xBB\xBFUTF-8\n", CodePage::kUtf8},
      {"utf8", CodePage::kUtf8},
      {"65001", CodePage::kUtf8},
      {"Mazovia", CodePage::kMazovia},
      {"ansi 1252", CodePage::k1252},
      {"IBM437", CodePage::k437},
      {"cp866", CodePage::k866},
      {"", std::nullopt},
      {"ANSI", std::nullopt},
      {"ISO-8859-2", std::nullopt},
      {"12500", std::nullopt},
      {"cp1251", std::nullopt},
  };
  for (const auto& [name, page] : names) {
    EXPECT_EQ(host::dbf::CodePageOfName(name), page) << name;
  }
}

// How a table's code page is decided from its header's byte, a .cpg file beside it and the
// data set's code page of unmarked tables; a refused code page leaves the numbers readable.
TEST(DbfCodePage, DecidedFromTheHeaderTheCpgAndTheDataSet) {
  struct Case {
    std::string name;
    uint8_t driver;
    std::optional<std::string> cpg;  // the .cpg's text, beside the table as "t.cpg"
    CodePage unmarked;
    std::string stored;   // NAZWA's bytes
    std::string refused;  // after "FIELD T.NAZWA: ", with PATH and CPG for the files
    std::string cpg_file = "t.cpg";
  };
  const std::string lodz_852 = CP852("Łódź");
  const std::string lodz_1250 = "\xA3\xF3\x64\x9F";
  const std::string lodz_mazovia = "\x9C\xA2\x64\xA6";
  const std::string lodz_utf8 = "Łódź";
  const Case cases[] = {
      {"852", 0x64, {}, CodePage::k852, lodz_852, ""},
      {"852 of Polish", 0x23, {}, CodePage::k852, lodz_852, ""},
      {"1250", 0xC8, {}, CodePage::k852, lodz_1250, ""},
      {"Mazovia", 0x69, {}, CodePage::k852, lodz_mazovia, ""},
      {"unmarked", 0x00, {}, CodePage::k852, lodz_852, ""},
      {"unmarked in a 1250 data set", 0x00, {}, CodePage::k1250, lodz_1250, ""},
      {"unmarked in a Mazovia data set", 0x00, {}, CodePage::kMazovia, lodz_mazovia, ""},
      {"marked in a Mazovia data set", 0x64, {}, CodePage::kMazovia, lodz_852, ""},
      {"unmarked with a .cpg", 0x00, "1250", CodePage::kMazovia, lodz_1250, ""},
      {"unmarked with a UTF-8 .cpg", 0x00, "UTF-8\r\n", CodePage::k852, lodz_utf8, ""},
      {"the .cpg found in another case", 0x00, "ANSI 1250", CodePage::k852, lodz_1250, "", "T.CPG"},
      {"byte and .cpg agree", 0xC8, "CP1250", CodePage::k852, lodz_1250, ""},
      {"the writer's Windows code page named by the .cpg", 0x57, "1250", CodePage::k852, lodz_1250,
       ""},
      {"byte and .cpg disagree", 0x64, "ANSI 1250", CodePage::k852, lodz_852,
       "PATH: the header names the code page 852 (0x64) and CPG names 1250 (\"ANSI 1250\"), so "
       "the table's texts are neither read nor written"},
      {"an unknown byte with a .cpg", 0xC9, "1250", CodePage::k852, lodz_1250,
       "PATH: the header names the code page 0xC9 and CPG names 1250 (\"1250\"), so the "
       "table's texts are neither read nor written"},
      {"an unknown byte",
       0xC9,
       {},
       CodePage::k852,
       lodz_852,
       "PATH: the header names the code page 0xC9, which this program does not know, so the "
       "table's texts are neither read nor written"},
      {"the writer's Windows code page without a .cpg",
       0x57,
       {},
       CodePage::k852,
       lodz_1250,
       "PATH: the header names no code page (0x57, the writer's own) and no .cpg file beside "
       "it names one, so the table's texts are neither read nor written"},
      {"an unknown .cpg", 0x00, " KOI8-R\n", CodePage::k852, lodz_852,
       "CPG names the code page \"KOI8-R\", which this program does not know, so the table's "
       "texts are neither read nor written"},
      {"an empty .cpg", 0x00, "", CodePage::k852, lodz_852,
       "CPG names the code page \"\", which this program does not know, so the table's texts "
       "are neither read nor written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    const std::string path = dir.Put(
        "2024/t.dbf",
        Marked(c.driver, RawTable({{"NAZWA", 'C', 8}, {"ILE", 'N', 3}}, {{c.stored, "42"}})));
    std::string cpg;
    if (c.cpg) cpg = dir.Put("2024/" + c.cpg_file, *c.cpg);
    host::dbf::DbfOptions options = dir.Options();
    options.unmarked = c.unmarked;
    auto backend = host::dbf::NewDbfBackend(options);
    auto t = OpenOk(*backend, "T");
    EXPECT_TRUE(Equal(t->Get(1), Int(42)));
    if (c.refused.empty()) {
      EXPECT_TRUE(Equal(t->Get(0), Str(lodz_852 + "    "))) << Repr(t->Get(0));
      continue;
    }
    std::string message = std::regex_replace(c.refused, std::regex("PATH"), path);
    message = std::regex_replace(message, std::regex("CPG"), cpg);
    ExpectRaises(ErrorKind::kCorrupt, "FIELD T.NAZWA: " + message, [&] { t->Get(0); });
    // Writing and comparing texts are refused alike; the numbers stay writable.
    ASSERT_TRUE(t->Lock());
    ExpectRaises(ErrorKind::kCorrupt, "REPLACE T.NAZWA: " + message, [&] { t->Put(0, Str("")); });
    t->Put(1, Int(7));
    t->Unlock();
    ExpectRaises(ErrorKind::kCorrupt, "XQL T.NAZWA: " + message,
                 [&] { backend->Query("FROM T WHERE NAZWA={1}", Str("x")); });
    t.reset();
    EXPECT_TRUE(Equal(OpenOk(*backend, "T")->Get(1), Int(7)));
  }
}

// The .cpg is looked for as the table is: confined to the data set, and a file.
TEST(DbfCodePage, ACpgOutsideTheDataSetOrNotAFileIsRefused) {
  DataSetDir dir;
  TempDir elsewhere;
  const std::string outside = elsewhere / "t.cpg";
  WriteFile(outside, "1250");
  struct Case {
    std::string name;
    std::function<void(const std::string& cpg)> make;
    ErrorKind kind;
    std::string message;  // ROOT and CPG for the paths
  };
  const Case cases[] = {
      {"a link out of the data set",
       [&](const std::string& cpg) { ASSERT_EQ(::symlink(outside.c_str(), cpg.c_str()), 0); },
       ErrorKind::kArgument, "FIELD CPG: path leaves the data set ROOT"},
      {"a directory", [](const std::string& cpg) { std::filesystem::create_directory(cpg); },
       ErrorKind::kArgument, "FIELD T: CPG: not a code page file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Put("2024/t.dbf",
            Marked(0x00, RawTable({{"NAZWA", 'C', 4}, {"ILE", 'N', 3}}, {{"x", "5"}})));
    const std::string cpg = dir.year() + "/t.cpg";
    std::filesystem::remove_all(cpg);
    c.make(cpg);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto t = OpenOk(*backend, "T");
    EXPECT_TRUE(Equal(t->Get(1), Int(5)));
    std::string message = std::regex_replace(c.message, std::regex("ROOT"), dir.root());
    message = std::regex_replace(message, std::regex("CPG"), cpg);
    ExpectRaises(c.kind, message, [&] { t->Get(0); });
  }
}

// What a 1250 table stores is its own code page's bytes; what it reads is code page 852.
TEST(DbfCodePage, WritesGoBackInTheTablesCodePage) {
  struct Case {
    uint8_t driver;
    std::optional<std::string> cpg;
    std::string stored;  // "gotówka" as the table holds it
  };
  const Case cases[] = {
      {0xC8, {}, "got\xF3wka"},
      {0x69, {}, "got\xA2wka"},
      {0x64, {}, "got\xA2wka"},
      {0x00, "UTF-8", "got\xC3\xB3wka"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.stored));
    DataSetDir dir;
    const std::string path =
        dir.Put("2024/t.dbf", Marked(c.driver, RawTable({{"FORMA_PL", 'C', 10}}, {{"przelew"}})));
    if (c.cpg) dir.Put("2024/t.cpg", *c.cpg);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    {
      auto t = OpenOk(*backend, "T");
      ASSERT_TRUE(t->Lock());
      t->Put(0, Str(CP852("gotówka")));
      t->Unlock();
      t->Append();
      t->Put(0, Str(CP852("Żółć")));
      t->Unlock();
    }
    std::string bytes = FileContents(path);
    EXPECT_NE(bytes.find(c.stored + std::string(10 - c.stored.size(), ' ')), std::string::npos)
        << Hex(bytes);
    auto t = OpenOk(*backend, "T");
    EXPECT_THAT(Dump(*t),
                ::testing::ElementsAre(::testing::ElementsAre("\"" + CP852("gotówka") + "   \""),
                                       ::testing::ElementsAre("\"" + CP852("Żółć") + "      \"")));
  }
}

// A value the table's code page cannot hold is refused naming the column; nothing is
// written, and an append refused so is withdrawn.
TEST(DbfCodePage, ATextTheTableCannotHoldIsRefusedAndNothingIsWritten) {
  struct Case {
    uint8_t driver;
    std::optional<std::string> cpg;
    std::string value;  // code page 852
    std::string message;
  };
  const Case cases[] = {
      {0x01, {}, CP852("Łódź"), "U+0141 (byte 1) is not in code page 437"},
      {0xC8, {}, CP852("a░"), "U+2591 (byte 2) is not in code page 1250"},
      {0x65, {}, CP852("ó"), "U+00F3 (byte 1) is not in code page 866"},
      {0x00, "utf-8", CP852("Łódź Łódź"), "a text of 15 bytes in UTF-8 does not fit C(10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    DataSetDir dir;
    const std::string path =
        dir.Put("2024/t.dbf", Marked(c.driver, RawTable({{"NAZWA", 'C', 10}}, {{"stara"}})));
    if (c.cpg) dir.Put("2024/t.cpg", *c.cpg);
    const std::string before = FileContents(path);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto t = OpenOk(*backend, "T");
    ASSERT_TRUE(t->Lock());
    ExpectRaises(ErrorKind::kArgument, "REPLACE T.NAZWA: record 1: " + c.message,
                 [&] { t->Put(0, Str(c.value)); });
    t->Unlock();
    t->Append();
    ExpectRaises(ErrorKind::kArgument, "REPLACE T.NAZWA: record 2: " + c.message,
                 [&] { t->Put(0, Str(c.value)); });
    EXPECT_TRUE(t->Eof());
    t.reset();
    EXPECT_EQ(FileContents(path), before);
  }
}

// A query's wanted text is compared in the table's code page.
TEST(DbfCodePage, QueriesCompareInTheTablesCodePage) {
  struct Case {
    uint8_t driver;
    std::optional<std::string> cpg;
    std::string glowny;  // "Główny" as the table holds it
  };
  const Case cases[] = {
      {0xC8, {}, "G\xB3\xF3wny"},
      {0x69, {}, "G\x92\xA2wny"},
      {0x64, {}, CP852("Główny")},
      {0x00, "UTF-8", "Główny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.glowny));
    DataSetDir dir;
    dir.Put("2024/magazyn.dbf", Marked(c.driver, RawTable({{"MAGAZYN", 'C', 10}, {"TYP", 'N', 1}},
                                                          {{"Boczny", "1"}, {c.glowny, "2"}})));
    if (c.cpg) dir.Put("2024/magazyn.cpg", *c.cpg);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto found = backend->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str(CP852("Główny")));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(Equal(found->Get(1), Int(2)));
    EXPECT_TRUE(backend->Exists("#SELECT * FROM MAGAZYN WHERE MAGAZYN='" + CP852("Główny") + "'"));
    // A text the code page cannot hold matches nothing, and is no error.
    EXPECT_EQ(backend->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str(CP852("░"))), nullptr);
    // The same bytes read as code page 852 are another text.
    if (c.driver != 0x64) {
      EXPECT_EQ(backend->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str(c.glowny)), nullptr);
    }
  }
}

// Field names outside ASCII are read in the table's code page; a name code page 852 cannot
// hold is an error naming its descriptor.
TEST(DbfCodePage, FieldNamesOutsideAsciiAreReadInTheTablesCodePage) {
  DataSetDir dir;
  struct Named {
    uint8_t driver;
    std::optional<std::string> cpg;
    std::string stored;  // "ILOŚĆ" in the table's code page
  };
  const Named named[] = {
      {0xC8, {}, "ILO\x8C\xC6"},
      {0x64, {}, CP852("ILOŚĆ")},
      {0x69, {}, "ILO\x98\x95"},
      {0x00, "UTF-8", "ILOŚĆ"},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(Hex(n.stored));
    dir.Put("2024/t.dbf",
            Marked(n.driver, RawTable({{"NAZWA", 'C', 4}, {n.stored, 'N', 3}}, {{"x", "12"}})));
    std::string cpg = dir.year() + "/t.cpg";
    ::unlink(cpg.c_str());
    if (n.cpg) dir.Put("2024/t.cpg", *n.cpg);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto t = OpenOk(*backend, "T");
    EXPECT_EQ(t->columns()[1].name, CP852("ILOŚĆ"));
    EXPECT_EQ(t->ColumnIndex(CP852("ILOŚĆ")), 1);
    EXPECT_TRUE(Equal(t->Get(1), Int(12)));
  }
  struct Refused {
    uint8_t driver;
    std::string stored;
    std::string message;  // after "OTWORZZBIOR T: PATH: field descriptor 2 has a name that "
  };
  const Refused refused[] = {
      {0xC8, "KWOTA\x80", "U+20AC (byte 6, 0x80 in code page 1250) is not in code page 852"},
      {0xC8, "KWOTA\x98", "byte 6 (0x98) is not a character of code page 1250"},
      {0xC9, "\xC8\xCC\xDF",
       "PATH: the header names the code page 0xC9, which this program does not know, so the "
       "table's texts are neither read nor written"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.message);
    std::string path =
        dir.Put("2024/t.dbf",
                Marked(r.driver, RawTable({{"NAZWA", 'C', 4}, {r.stored, 'N', 3}}, {{"x", "12"}})));
    ::unlink((dir.year() + "/t.cpg").c_str());
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    ExpectRaises(ErrorKind::kCorrupt,
                 "OTWORZZBIOR T: " + path +
                     ": field descriptor 2 has a name that cannot be read: " +
                     std::regex_replace(r.message, std::regex("PATH"), path),
                 [&] { (void)backend->Open("T"); });
  }
}

// A structure update rewrites the table and keeps its code page: the header's byte, the .cpg
// beside it and the stored names of its columns.
TEST(DbfCodePage, TheStructureUpdateKeepsTheCodePage) {
  struct Case {
    uint8_t driver;
    std::optional<std::string> cpg;
    std::string glowny;  // "Główny" in the table's code page
    std::string ilosc;   // "ILOŚĆ"
  };
  const Case cases[] = {
      {0xC8, {}, "G\xB3\xF3wny", "ILO\x8C\xC6"},
      {0x00, "ANSI 1250\r\n", "G\xB3\xF3wny", "ILO\x8C\xC6"},
      {0x00, "UTF-8", "Główny", "ILOŚĆ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.glowny));
    DataSetDir dir;
    const std::string path = dir.Put(
        "2024/magazyn.dbf",
        Marked(c.driver, RawTable({{"MAGAZYN", 'C', 10}, {c.ilosc, 'N', 3}, {"OPIS", 'C', 8}},
                                  {{c.glowny, "5", "opis"}})));
    if (c.cpg) dir.Put("2024/magazyn.cpg", *c.cpg);
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    host::StructureChange change = backend->UpdateStructure(dir.year() + "\\MAGAZYN");
    EXPECT_THAT(change.widened, ::testing::ElementsAre("OPIS"));
    EXPECT_THAT(change.added, ::testing::ElementsAre("TYP"));
    const std::string bytes = FileContents(path);
    EXPECT_EQ(uint8_t(bytes[29]), c.driver);
    EXPECT_EQ(bytes.substr(64, c.ilosc.size() + 1), c.ilosc + std::string(1, '\0'));
    if (c.cpg) {
      EXPECT_EQ(FileContents(dir.year() + "/magazyn.cpg"), *c.cpg);
    }
    auto t = OpenOk(*backend, "MAGAZYN");
    EXPECT_EQ(t->columns()[1].name, CP852("ILOŚĆ"));
    EXPECT_THAT(Dump(*t), ::testing::ElementsAre(
                              ::testing::ElementsAre("\"" + CP852("Główny") + "    \"", "5",
                                                     "\"opis" + std::string(36, ' ') + "\"", "0")));
  }
}

// A new table is a table of code page 852, whatever the data set's unmarked tables are.
TEST(DbfCodePage, NewTablesAreMarked852) {
  DataSetDir dir;
  host::dbf::DbfOptions options = dir.Options();
  options.unmarked = CodePage::kMazovia;
  auto backend = host::dbf::NewDbfBackend(options);
  backend->UpdateStructure(dir.year() + "\\MAGAZYN");
  {
    auto t = OpenOk(*backend, "MAGAZYN");
    t->Append();
    t->Put(0, Str(CP852("Główny")));
    t->Unlock();
  }
  const std::string bytes = FileContents(dir.year() + "/MAGAZYN.dbf");
  EXPECT_EQ(uint8_t(bytes[29]), 0x64);
  EXPECT_NE(bytes.find(CP852("Główny")), std::string::npos);
}

// The interpreter that sees Debian's packages.
std::string Python() {
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

std::string RunPython(const DataSetDir& dir, const std::string& script, int* status) {
  std::string file = dir.Put("script.py", script);
  std::string command = Python() + " -W ignore " + file + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  *status = ::pclose(pipe);
  return out;
}

// A table in each code page, holding every byte from 0x80 to 0xFF (one a record) and a few
// texts, read by the engine and by python3-dbfread with the codec its header names (UTF-8:
// the codec given). Each record is a line: the code page 852 bytes in hex, "U+XXXX" for a
// character code page 852 lacks, "undefined" for a byte the code page leaves undefined.
// Mazovia has no Python codec: its chart is checked against the letters above instead.
TEST(DbfCodePageInterop, EveryByteReadAsPythonsCodecReadsIt) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
  struct Case {
    uint8_t driver;
    std::string codec;
    CodePage page;
    std::vector<std::string> texts;  // as the table stores them
  };
  const Case cases[] = {
      {0xC8, "cp1250", CodePage::k1250, {"Biuro \xA3\xF3\x64\x9F \xAF\xF3\xB3\xE6"}},
      {0x64, "cp852", CodePage::k852, {CP852("Biuro Łódź Żółć")}},
      {0x01, "cp437", CodePage::k437, {"Caf\x82 M\x81nchen"}},
      {0x02, "cp850", CodePage::k850, {"Jo\xC6o \xE0rsted"}},
      {0x65, "cp866", CodePage::k866, {"\x8C\xAE\xE1\xAA\xA2\xA0"}},
      {0x03, "cp1252", CodePage::k1252, {"Caf\xE9 \xD8rsted \x80"}},
      {0x00, "utf-8", CodePage::kUtf8, {"Biuro Łódź Żółć", "Zürich €"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    DataSetDir dir;
    std::vector<std::vector<std::string>> records;
    for (const std::string& text : c.texts) records.push_back({text});
    // UTF-8 has no single bytes above 0x7F; its table holds the texts only.
    if (c.page != CodePage::kUtf8) {
      for (int b = 0x80; b < 0x100; ++b) records.push_back({std::string(1, char(b))});
    }
    const std::string path =
        dir.Put("2024/t.dbf", Marked(c.driver, RawTable({{"NAZWA", 'C', 24}}, records)));
    if (c.page == CodePage::kUtf8) dir.Put("2024/t.cpg", "UTF-8");

    std::vector<std::string> engine;
    auto backend = host::dbf::NewDbfBackend(dir.Options());
    auto t = OpenOk(*backend, "T");
    const std::regex lacking(
        "FIELD T.NAZWA: .*: record [0-9]+: (U\\+[0-9A-F]{4}) \\(byte [0-9]+(, 0x[0-9A-F]{2} in "
        "code page [0-9]+)?\\) is not in code page 852");
    const std::regex undefined(
        "FIELD T.NAZWA: .*: record [0-9]+: byte [0-9]+ \\(0x[0-9A-F]{2}\\) "
        "is not a character of code page [0-9]+");
    for (; !t->Eof(); t->Skip()) {
      std::optional<Error> refused =
          RaisedIfAny([&] { engine.push_back(Hex(TrimTrailingBlanks(t->Get(0).AsString()))); });
      if (!refused) continue;
      std::smatch m;
      std::string message = refused->Message();
      EXPECT_EQ(refused->kind, ErrorKind::kCorrupt);
      if (std::regex_match(message, m, lacking)) {
        engine.push_back(m[1]);
      } else if (std::regex_match(message, undefined)) {
        engine.push_back("undefined");
      } else {
        engine.push_back(message);
      }
    }
    const std::string script = R"(
import codecs, dbfread
codecs.register_error('mark', lambda e: ('\ufffd', e.end))
encoding = ')" + c.codec + R"(' if ')" +
                               c.codec + R"(' == 'utf-8' else None
table = dbfread.DBF(')" + path +
                               R"(', encoding=encoding, char_decode_errors='mark')
print(table.encoding)
for record in table:
    text = record['NAZWA']
    if '\ufffd' in text:
        print('undefined')
        continue
    try:
        print(text.encode('cp852').hex().upper())
    except UnicodeEncodeError as e:
        print('U+%04X' % ord(text[e.start]))
)";
    int status = 0;
    std::string out = RunPython(dir, script, &status);
    ASSERT_EQ(status, 0) << out;
    std::string expected = c.codec + "\n";
    for (const std::string& line : engine) expected += line + "\n";
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace fl::testing
