// Memo columns through the command: a setting kept as a memo shown and saved by `firma settings`,
// and the selection reading a company attribute from a memo and writing its repair into one,
// except in a dry run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "firma/common/cp852.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A DBF file taken apart: the first 32 bytes, the field descriptors, the records and what
// follows the descriptors' terminator in the header.
struct DbfParts {
  std::string first;
  std::vector<std::string> descriptors;
  std::vector<std::string> records;  // the deletion flag first
  std::string tail;

  static int Width(const std::string& d) {
    return d[11] == 'C' ? uint8_t(d[16]) | uint8_t(d[17]) << 8 : uint8_t(d[16]);
  }
  size_t Offset(size_t column) const {
    size_t offset = 1;
    for (size_t i = 0; i < column; ++i) offset += size_t(Width(descriptors[i]));
    return offset;
  }
  size_t Column(const std::string& name) const {
    for (size_t i = 0; i < descriptors.size(); ++i) {
      if (std::string(descriptors[i].c_str()) == name) return i;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }

  static DbfParts Of(const std::string& bytes) {
    DbfParts p;
    p.first = bytes.substr(0, 32);
    size_t at = 32;
    for (; bytes[at] != '\x0D'; at += 32) p.descriptors.push_back(bytes.substr(at, 32));
    const size_t header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
    const size_t length = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
    const size_t count = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8;
    p.tail = bytes.substr(at + 1, header - at - 1);
    for (size_t r = 0; r < count; ++r)
      p.records.push_back(bytes.substr(header + r * length, length));
    return p;
  }

  std::string Bytes() const {
    std::string out = first;
    size_t length = 1;
    for (const std::string& d : descriptors) length += size_t(Width(d));
    const size_t header = 32 + 32 * descriptors.size() + 1 + tail.size();
    out[8] = char(header & 0xFF);
    out[9] = char(header >> 8);
    out[10] = char(length & 0xFF);
    out[11] = char(length >> 8);
    for (const std::string& d : descriptors) out += d;
    out += '\x0D';
    out += tail;
    for (const std::string& r : records) out += r;
    return out + '\x1A';
  }

  // The column becomes a memo column (M, ten digits) whose records point to `pointers`: a
  // dBase III table with memo.
  void ToMemo(const std::string& name, const std::vector<std::string>& pointers) {
    size_t column = Column(name);
    const size_t offset = Offset(column);
    const size_t width = size_t(Width(descriptors[column]));
    descriptors[column][11] = 'M';
    descriptors[column][16] = 10;
    descriptors[column][17] = 0;
    for (size_t r = 0; r < records.size(); ++r) records[r].replace(offset, width, pointers[r]);
    first[0] = '\x83';
  }
  void AddMemo(const std::string& name, const std::vector<std::string>& pointers) {
    std::string d(32, '\0');
    std::memcpy(d.data(), name.data(), name.size());
    d[11] = 'C';
    d[16] = char(pointers.at(0).size());
    descriptors.push_back(d);
    for (size_t r = 0; r < records.size(); ++r) records[r] += std::string(pointers[0].size(), ' ');
    ToMemo(name, pointers);
  }
};

// A dBase III memo file with the texts, each from a block of its own; block 1 is the first.
std::string Dbase3Memo(const std::vector<std::string>& texts) {
  std::string out(512, '\0');
  for (const std::string& text : texts) {
    std::string block = text + "\x1A\x1A";
    block.resize((block.size() + 511) / 512 * 512, '\0');
    out += block;
  }
  uint32_t next = uint32_t(out.size() / 512);
  std::memcpy(out.data(), &next, 4);
  return out;
}

std::string Pointer(int block) {
  std::string digits = std::to_string(block);
  return std::string(10 - digits.size(), ' ') + digits;
}

void Rewrite(const std::string& path, const std::function<void(DbfParts&)>& change) {
  DbfParts parts = DbfParts::Of(FileContents(path));
  change(parts);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << parts.Bytes();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const std::string kNote = "Pierwsza notatka: klient płaci w euro";

// A settled demo data set whose settings table has the memo column NOTATKI.
void DataSetWithMemoSetting(const std::string& root) {
  host::WriteDemoDataSet(root, {});
  FirmaRun run = Firma({"select", "--data", root});
  ASSERT_EQ(run.status, 0) << run.err;
  Rewrite(root + "/2024/Tabele/Ustaw.dbf", [](DbfParts& p) { p.AddMemo("NOTATKI", {Pointer(1)}); });
  WriteFile(root + "/2024/Tabele/Ustaw.dbt", Dbase3Memo({Utf8ToCp852(kNote)}));
}

TEST(MemoCommand, AMemoSettingIsShownAndSavedAsANewBlock) {
  TempDir dir;
  const std::string root = dir / "data";
  DataSetWithMemoSetting(root);
  const std::string memo_path = root + "/2024/Tabele/Ustaw.dbt";
  const std::string memo = FileContents(memo_path);

  FirmaRun get = Firma({"settings", "get", "NOTATKI", "--data", root});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, kNote + "\n");
  FirmaRun list = Firma({"settings", "list", "--data", root});
  EXPECT_THAT(list.out, HasSubstr("NOTATKI    = " + kNote + "\n"));

  // Any text, longer than a character column could hold.
  const std::string text = "Druga notatka, dłuższa: " + std::string(300, '*');
  FirmaRun set = Firma({"settings", "set", "NOTATKI", text, "--data", root});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.err, "NOTATKI: \"" + kNote + "\" -> \"" + text + "\"\n");
  const std::string after = FileContents(memo_path);
  EXPECT_EQ(after.substr(4, memo.size() - 4), memo.substr(4)) << "the old block changed";
  EXPECT_EQ(after.substr(memo.size()), Dbase3Memo({Utf8ToCp852(text)}).substr(512));
  DbfParts ustaw = DbfParts::Of(FileContents(root + "/2024/Tabele/Ustaw.dbf"));
  size_t column = ustaw.Column("NOTATKI");
  EXPECT_EQ(ustaw.records[0].substr(ustaw.Offset(column), 10), Pointer(2));

  get = Firma({"settings", "get", "NOTATKI", "--data", root, "--json"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.Document()["value"], text);
  EXPECT_EQ(get.Document()["written"].size(), 0u);
}

// The demo data set with FIRMA's PODZWO_F kept as a memo with its text, and M_KAS as one that
// points to no memo yet, which the selection fills from the quarters.
std::string DataSetWithCompanyMemos(const std::string& root) {
  host::WriteDemoDataSet(root, {});
  Rewrite(root + "/2024/FIRMA.dbf", [](DbfParts& p) {
    p.ToMemo("PODZWO_F", {Pointer(1)});
    p.ToMemo("M_KAS", {std::string(10, ' ')});
  });
  const std::string memo = root + "/2024/FIRMA.dbt";
  WriteFile(memo,
            Dbase3Memo({Utf8ToCp852("Art. 113 ust. 1 ustawy o VAT (zwolnienie podmiotowe)")}));
  return memo;
}

TEST(MemoCommand, TheSelectionReadsAMemoAndWritesItsRepairIntoOneExceptInADryRun) {
  TempDir dir;
  const std::string root = dir / "data";
  const std::string memo_path = DataSetWithCompanyMemos(root);
  const std::string memo = FileContents(memo_path);
  Snapshot before = TakeSnapshot(root);

  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    std::vector<std::string> args = {"select", "--data", root, "--json"};
    if (dry_run) args.push_back("--dry-run");
    FirmaRun run = Firma(args);
    ASSERT_EQ(run.status, 0) << run.err;
    Json doc = run.Document();
    EXPECT_EQ(doc["firma"]["PodstawaZwolnieniaZVAT"],
              "Art. 113 ust. 1 ustawy o VAT (zwolnienie podmiotowe)");
    EXPECT_EQ(doc["firma"]["MetodaKasowa"], "   TTT   TTT");
    bool repaired = false;
    for (const Json& change : doc["written"]) {
      if (change["column"] == "M_KAS") {
        repaired = true;
        EXPECT_EQ(change["old"], "");
        EXPECT_EQ(change["new"], "   TTT   TTT");
      }
    }
    EXPECT_TRUE(repaired) << run.out;
    for (const Json& report : doc["reports"]) {
      EXPECT_THAT(report["message"].get<std::string>(), ::testing::Not(HasSubstr("FIRMA.dbt")));
    }
    if (dry_run) {
      EXPECT_TRUE(TakeSnapshot(root) == before) << "the dry run changed the data set";
    }
  }
  const std::string after = FileContents(memo_path);
  EXPECT_EQ(after.substr(4, memo.size() - 4), memo.substr(4));
  EXPECT_EQ(after.substr(memo.size()), Dbase3Memo({"   TTT   TTT"}).substr(512));
  DbfParts firma = DbfParts::Of(FileContents(root + "/2024/FIRMA.dbf"));
  EXPECT_EQ(firma.records[0].substr(firma.Offset(firma.Column("M_KAS")), 10), Pointer(2));
}

// A memo file is named from the data set's root as the user gave it, as every path of it.
TEST(MemoCommand, AMissingMemoFileIsNamedFromTheRootAsGiven) {
  TempDir dir;
  DataSetWithMemoSetting(dir / "data");
  fs::remove(dir / "data/2024/Tabele/Ustaw.dbt");
  fs::create_directory_symlink(dir / "data", dir / "link");
  for (const char* given : {"data", "./data/", "link", "../link"}) {
    SCOPED_TRACE(given);
    FirmaRun run =
        FirmaProcess({"settings", "get", "NOTATKI", given},
                     {.cwd = std::string(given) == "../link" ? dir / "data" : dir.path()});
    EXPECT_EQ(run.status, 1);
    std::string shown = std::string(given);
    if (shown.back() == '/') shown.pop_back();
    EXPECT_THAT(run.err, HasSubstr(": " + shown + "/2024/Tabele/Ustaw.dbt: ")) << run.err;
  }
}

}  // namespace
}  // namespace fl::cli::testing
