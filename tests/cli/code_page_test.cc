// The firma program on data sets whose tables other programs wrote in other code pages: the
// company's name selected in its own letters, a setting saved in the table's code page, and
// the data set's code page of unmarked tables named in dataset.conf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "firma/common/cp852.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

// A DBF file edited in place, byte by byte: the header's code page byte and the bytes of a
// field of a record, found from the file's own descriptors.
class DbfBytes {
 public:
  explicit DbfBytes(std::string path) : path_(std::move(path)), bytes_(FileContents(path_)) {}
  ~DbfBytes() { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes_; }

  void SetDriver(uint8_t driver) { bytes_[29] = char(driver); }

  // Puts `stored` (padded with blanks) into the text column `column` of record `record`.
  void PutText(int record, std::string_view column, std::string stored) {
    const size_t header = uint8_t(bytes_[8]) | size_t(uint8_t(bytes_[9])) << 8;
    const size_t length = uint8_t(bytes_[10]) | size_t(uint8_t(bytes_[11])) << 8;
    size_t offset = 1;
    for (size_t d = 32; bytes_[d] != '\x0D'; d += 32) {
      const size_t width = uint8_t(bytes_[d + 16]) | size_t(uint8_t(bytes_[d + 17])) << 8;
      if (std::strncmp(&bytes_[d], std::string(column).c_str(), 11) == 0) {
        ASSERT_LE(stored.size(), width);
        stored.resize(width, ' ');
        bytes_.replace(header + size_t(record - 1) * length + offset, width, stored);
        return;
      }
      offset += width;
    }
    FAIL() << "no column " << column;
  }

 private:
  std::string path_;
  std::string bytes_;
};

// A company table written by another program: the selection takes its name in the code page
// the table says it is in, whatever says it (the header, a .cpg, the data set).
TEST(CodePages, TheCompanysNameIsSelectedInTheTablesCodePage) {
  struct Case {
    std::string name;
    uint8_t driver;
    std::string cpg;     // the .cpg beside FIRMA.dbf; none when empty
    std::string conf;    // dataset.conf; none when empty
    std::string biuro;   // "Biuro Łódź Żółć" as the table holds it
    std::string krakow;  // "Kraków"
  };
  const std::string biuro_1250 = "Biuro \xA3\xF3\x64\x9F \xAF\xF3\xB3\xE6";
  const Case cases[] = {
      {"marked 1250", 0xC8, "", "", biuro_1250, "Krak\xF3w"},
      {"unmarked with a .cpg", 0x00, "ANSI 1250", "", biuro_1250, "Krak\xF3w"},
      {"unmarked in a data set of 1250", 0x00, "", "codepage = 1250\n", biuro_1250, "Krak\xF3w"},
      {"unmarked in a data set of Mazovia", 0x00, "", "# DOS\ncodepage = mazovia\n",
       "Biuro \x9C\xA2\x64\xA6 \xA1\xA2\x92\x8D", "Krak\xA2w"},
      {"marked 852 in a data set of Mazovia", 0x64, "", "codepage = mazovia\n",
       CP852("Biuro Łódź Żółć"), CP852("Kraków")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir / "data";
    host::WriteDemoDataSet(root);
    const std::string firma = root + "/2024/FIRMA.dbf";
    {
      DbfBytes table(firma);
      table.SetDriver(c.driver);
      table.PutText(1, "NAZWASKR", c.biuro);
      table.PutText(1, "MIEJSCE_DZ", c.krakow);
    }
    if (!c.cpg.empty()) std::ofstream(root + "/2024/FIRMA.cpg") << c.cpg;
    if (!c.conf.empty()) std::ofstream(root + "/dataset.conf") << c.conf;

    FirmaRun run = Firma({"select", "--data", root, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json doc = run.Document();
    // Without the blanks the store pads it with, which the library keeps (below).
    EXPECT_EQ(doc["globals"]["Firma"], "Biuro Łódź Żółć");
    EXPECT_EQ(doc["firma"]["nazwaSkrocona"], "Biuro Łódź Żółć");
    EXPECT_THAT(doc["reports"], ::testing::IsEmpty());
    // Inside the library the name is code page 852, as every text.
    std::unique_ptr<host::DataSetHost> host = SelectInProcess(root, {}, {}, true);
    EXPECT_TRUE(
        Equal(host->globals().Get("Firma"), Str(CP852("Biuro Łódź Żółć") + std::string(25, ' '))));
    // The selection's own writes leave the table's texts as they were.
    EXPECT_NE(FileContents(firma).find(c.biuro), std::string::npos);
    EXPECT_EQ(uint8_t(FileContents(firma)[29]), c.driver);
  }
}

// A setting saved on a settings table of code page 1250 is stored in 1250 and read back as
// it was given; one the code page cannot hold is refused and nothing changes.
TEST(CodePages, ASettingIsSavedInTheTablesCodePage) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root);
  FirmaRun settle = Firma({"select", "--data", root});
  ASSERT_EQ(settle.status, 0) << settle.err;
  const std::string ustaw = root + "/2024/Tabele/Ustaw.dbf";
  DbfBytes(ustaw).SetDriver(0xC8);

  FirmaRun set = Firma({"settings", "set", "FORMA_PL", "gotówka", "--data", root});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_NE(FileContents(ustaw).find("got\xF3wka" + std::string(13, ' ')), std::string::npos);
  EXPECT_EQ(FileContents(ustaw).find(CP852("gotówka")), std::string::npos);
  FirmaRun get = Firma({"settings", "get", "FORMA_PL", "--data", root});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "gotówka\n");
  EXPECT_TRUE(
      Equal(StoredColumn(root, "USTAW", "FORMA_PL"), Str(CP852("gotówka") + std::string(13, ' '))));

  // "░" is in code page 852 but not in 1250.
  const std::string before = FileContents(ustaw);
  FirmaRun refused = Firma({"settings", "set", "FORMA_PL", "karta ░", "--data", root});
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_EQ(refused.err, "firma: " + root +
                             ": REPLACE USTAW.FORMA_PL: record 1: U+2591 (byte 7) is not in code "
                             "page 1250\n");
  EXPECT_EQ(FileContents(ustaw), before);
}

// The settings table of a code page the program does not know: its texts are refused by
// name, its numbers read.
TEST(CodePages, ATableOfAnUnknownCodePageIsRefusedByName) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root);
  FirmaRun settle = Firma({"select", "--data", root});
  ASSERT_EQ(settle.status, 0) << settle.err;
  const std::string ustaw = root + "/2024/Tabele/Ustaw.dbf";
  DbfBytes(ustaw).SetDriver(0xC9);
  FirmaRun list = Firma({"settings", "list", "--data", root});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "firma: " + root + ": FIELD USTAW.EDEKPODK: " + ustaw +
                          ": the header names the code page 0xC9, which this program does not "
                          "know, so the table's texts are neither read nor written\n");
}

}  // namespace
}  // namespace fl::cli::testing
