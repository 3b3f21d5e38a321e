// `firma select` on a company record whose year is not the accounting year: a record of another
// year (a year directory copied) is reported once per selection, whichever paths of the run open
// the company table again; a blank year, as the structure update adds the column to an old
// table, is no other year and is never reported.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

constexpr const char* kOtherYear =
    "OTWORZZBIOR FIRMA.ROK: the company record is of the year 2023, the accounting year is 2024";

size_t Le16(const std::string& b, size_t at) {
  return uint8_t(b[at]) | size_t(uint8_t(b[at + 1])) << 8;
}

size_t Le32(const std::string& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

struct Field {
  size_t descriptor;  // where its descriptor starts in the header
  size_t offset;      // where its bytes start in a record
  size_t width;
};

// The field of the DBF table's bytes named `column`; a failed expectation when there is none.
Field FindField(const std::string& bytes, const std::string& column) {
  size_t offset = 1;  // after the deletion flag
  for (size_t at = 32; at + 32 <= bytes.size() && bytes[at] != '\r'; at += 32) {
    const size_t width = uint8_t(bytes[at + 16]);
    if (std::string(bytes.data() + at, strnlen(bytes.data() + at, 11)) == column) {
      return {at, offset, width};
    }
    offset += width;
  }
  ADD_FAILURE() << "no column " << column;
  return {0, 0, 0};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes the number `text`, right-aligned as numbers are stored, into the column of the first
// record of the DBF table at `path`.
void SetNumber(const std::string& path, const std::string& column, const std::string& text) {
  std::string bytes = FileContents(path);
  Field f = FindField(bytes, column);
  ASSERT_GT(f.width, 0u);
  ASSERT_LE(text.size(), f.width);
  const std::string field = std::string(f.width - text.size(), ' ') + text;
  bytes.replace(Le16(bytes, 8) + f.offset, f.width, field);
  WriteBytes(path, bytes);
}

// Removes the column from the DBF table at `path`, its descriptor and its bytes in every
// record, as a table of an older version of the application lacks it.
void DropColumn(const std::string& path, const std::string& column) {
  const std::string bytes = FileContents(path);
  Field f = FindField(bytes, column);
  ASSERT_GT(f.width, 0u);
  const size_t header = Le16(bytes, 8), record = Le16(bytes, 10), count = Le32(bytes, 4);
  std::string out =
      bytes.substr(0, f.descriptor) + bytes.substr(f.descriptor + 32, header - f.descriptor - 32);
  out[8] = char((header - 32) & 0xFF);
  out[9] = char((header - 32) >> 8);
  out[10] = char((record - f.width) & 0xFF);
  out[11] = char((record - f.width) >> 8);
  for (size_t i = 0; i < count; ++i) {
    std::string r = bytes.substr(header + i * record, record);
    out += r.erase(f.offset, f.width);
  }
  out += '\x1a';
  WriteBytes(path, out);
}

// The run's reports about the company record's year.
std::vector<std::string> YearReports(const FirmaRun& run) {
  std::vector<std::string> out;
  Json doc = run.Document();
  for (const Json& r : doc["reports"]) {
    if (r["column"] == "ROK") out.push_back(r["message"].get<std::string>());
  }
  return out;
}

struct RunCase {
  const char* name;
  std::vector<std::string> options;
  bool decides_warehouse;  // the run stores the warehouse decision, opening FIRMA once more
};

const std::vector<RunCase>& RunCases() {
  static const std::vector<RunCase> cases = {
      {"with the warehouse decision", {}, true},
      {"without the warehouse check", {"--no-warehouse-check"}, false},
      {"dry run", {"--dry-run"}, false},
  };
  return cases;
}

FirmaRun Select(const std::string& root, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"select", "--data", root, "--json", "--month", "6"};
  args.insert(args.end(), options.begin(), options.end());
  return Firma(args);
}

TEST(CompanyYear, RecordOfAnotherYearIsReportedOncePerSelection) {
  for (const RunCase& c : RunCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir / "data";
    host::WriteDemoDataSet(root);
    SetNumber(root + "/2024/FIRMA.dbf", "ROK", "2023");
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      FirmaRun r = Select(root, c.options);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(YearReports(r), std::vector<std::string>{kOtherYear});
    }
    // The decision was stored, so its service did open the company record again; the
    // record keeps its year.
    Value decided = StoredColumn(root, "FIRMA", "GOSP_MAG");
    EXPECT_EQ(decided.IsNumber() && decided.AsNumber() != 0, c.decides_warehouse) << Repr(decided);
    EXPECT_TRUE(Equal(StoredColumn(root, "FIRMA", "ROK"), Int(2023)));
  }
}

TEST(CompanyYear, BlankYearOfAnOldCompanyTableIsNoOtherYear) {
  for (const RunCase& c : RunCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir / "data";
    host::WriteDemoDataSet(root);
    DropColumn(root + "/2024/FIRMA.dbf", "ROK");
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      FirmaRun r = Select(root, c.options);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(YearReports(r), std::vector<std::string>{});
    }
    if (c.options != std::vector<std::string>{"--dry-run"}) {
      // The structure update added the column, blank.
      EXPECT_TRUE(Equal(StoredColumn(root, "FIRMA", "ROK"), Int(0)));
    }
  }
}

}  // namespace
}  // namespace fl::cli::testing
