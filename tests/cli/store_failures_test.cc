// What `firma` shows of writes the tables refused: the summary, the JSON document, the dry run
// and check's rows list as written only what the tables hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The record count in the header of the DBF table at `path`.
uint32_t RecordCount(const std::string& path) {
  std::string bytes = FileContents(path);
  if (bytes.size() < 8) return 0;
  return uint32_t(uint8_t(bytes[4])) | uint32_t(uint8_t(bytes[5])) << 8 |
         uint32_t(uint8_t(bytes[6])) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
}

// The written changes of a document that name the table.
std::vector<std::string> WrittenTo(const Json& document, const std::string& table) {
  std::vector<std::string> out;
  for (const Json& change : document["written"]) {
    if (change["table"] == table) out.push_back(change.dump());
  }
  return out;
}

// Tables of the demo narrower than the names the selection writes into them: the appends the
// values do not fit are withdrawn, so no record is added and none is listed, in a real run, a
// dry run and check's row alike.
TEST(StoreFailures, AppendsWithdrawnForAValueThatDoesNotFitAreNotListed) {
  struct Case {
    const char* table;
    std::vector<host::ColumnDef> columns;
    const char* report;  // a report of the refusal, empty when the step is silent
  };
  const std::vector<Case> cases = {
      // The special counterparties' names are longer than 15.
      {"KONTRSPEC", {{"ID", 'N', 10, 0}, {"NAZWA", 'C', 15, 0}, {"SKROT", 'C', 20, 0}}, ""},
      // The company's account is longer than 10.
      {"KONTAB",
       {{"KONTO", 'C', 10, 0}, {"BANK", 'C', 40, 0}},
       "REPLACE KONTAB.KONTO: record 1: a string of 32 characters does not fit C(10)"},
      // A kind that files keep but this program does not write: the dry run refuses it as the
      // files do, whatever the value.
      {"KONTAB",
       {{"KONTO", 'G', 32, 0}, {"BANK", 'C', 40, 0}},
       "REPLACE KONTAB.KONTO: record 1: columns of kind G are read-only here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.columns[0].name + " " + c.columns[0].kind);
    TempDir dir;
    host::WriteDemoDataSet(dir / "data");
    const std::string table = dir / ("data/2024/" + std::string(c.table) + ".dbf");
    WriteEmptyDbf(table, c.columns);

    FirmaRun dry = Firma({"select", "--data", dir / "data", "--json", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    FirmaRun check = Firma({"check", dir / "data", "--format", "jsonl"});
    FirmaRun real = Firma({"select", "--data", dir / "data", "--json"});
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(RecordCount(table), 0u);
    Json wrote = real.Document();
    EXPECT_THAT(WrittenTo(wrote, c.table), IsEmpty());
    EXPECT_THAT(WrittenTo(dry.Document(), c.table), IsEmpty());
    EXPECT_EQ(dry.Document()["written"], wrote["written"]);
    EXPECT_EQ(dry.Document()["reports"], wrote["reports"]);
    Json row = Json::parse(check.out);
    for (const Json& line : row["writes"]) {
      EXPECT_THAT(line.get<std::string>(), Not(HasSubstr(c.table)));
    }
    std::vector<std::string> reports;
    for (const Json& r : wrote["reports"]) reports.push_back(r["message"].get<std::string>());
    if (*c.report != '\0') {
      EXPECT_THAT(reports, ::testing::Contains(c.report));
    } else {
      EXPECT_THAT(reports, IsEmpty());
    }

    // The summary of a run of the year again says the same: nothing was added to the table.
    FirmaRun summary = Firma({"select", "--data", dir / "data"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_THAT(summary.out, Not(HasSubstr(std::string(c.table) + " record")));
    FirmaRun would = Firma({"select", "--data", dir / "data", "--dry-run"});
    EXPECT_THAT(would.out, Not(HasSubstr(std::string(c.table) + " record")));
    EXPECT_EQ(RecordCount(table), 0u);
  }
}

}  // namespace
}  // namespace fl::cli::testing
