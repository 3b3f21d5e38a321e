// What `firma` shows of writes the tables refused: the summary, the JSON document, the dry run
// and check's rows list as written only what the tables hold, and show the errors that the
// selection's silent steps swallowed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
  const char* kNameRefused =
      "REPLACE KONTRSPEC.NAZWA: record 1: a string of 23 characters does not fit C(15)";
  const std::vector<Case> cases = {
      // The special counterparties' names are longer than 15; their step is silent.
      {"KONTRSPEC", {{"ID", 'N', 10, 0}, {"NAZWA", 'C', 15, 0}, {"SKROT", 'C', 20, 0}}, ""},
      // The company's account is longer than 10.
      {"KONTAB",
       {{"KONTO", 'C', 10, 0}, {"BANK", 'C', 40, 0}},
       "REPLACE KONTAB.KONTO: record 1: a string of 32 characters does not fit C(10)"},
      // A kind that files keep but this program does not write (a binary memo): the dry run
      // refuses it as the files do, whatever the value.
      {"KONTAB",
       {{"KONTO", 'G', 32, 0}, {"BANK", 'C', 40, 0}},
       "REPLACE KONTAB.KONTO: record 1: column KONTO is a binary memo (G), which holds no text; "
       "it is neither read nor written here"},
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
    // A refusal reported or swallowed, the row is not clean.
    EXPECT_EQ(check.status, 1);
    FirmaRun real = Firma({"select", "--data", dir / "data", "--json"});
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(RecordCount(table), 0u);
    Json wrote = real.Document();
    EXPECT_THAT(WrittenTo(wrote, c.table), IsEmpty());
    EXPECT_THAT(WrittenTo(dry.Document(), c.table), IsEmpty());
    EXPECT_EQ(dry.Document()["written"], wrote["written"]);
    EXPECT_EQ(dry.Document()["reports"], wrote["reports"]);
    EXPECT_EQ(dry.Document()["suppressed"], wrote["suppressed"]);
    Json row = Json::parse(check.out);
    EXPECT_EQ(row["status"], "reports");
    for (const Json& change : row["writes"]) EXPECT_NE(change["table"], c.table) << change;
    std::vector<std::string> reports;
    for (const Json& r : wrote["reports"]) reports.push_back(r["message"].get<std::string>());
    std::vector<std::string> suppressed;
    for (const Json& s : wrote["suppressed"]) suppressed.push_back(s["message"].get<std::string>());
    if (*c.report != '\0') {
      EXPECT_THAT(reports, ::testing::Contains(c.report));
      EXPECT_THAT(suppressed, IsEmpty());
      EXPECT_EQ(row["suppressed"], Json::array());
    } else {
      // The refusal that the silent step dropped is kept, in the run, the dry run and the row.
      EXPECT_THAT(reports, IsEmpty());
      EXPECT_THAT(suppressed, ::testing::ElementsAre(kNameRefused));
      EXPECT_EQ(wrote["suppressed"][0]["kind"], "argument");
      EXPECT_EQ(row["suppressed"], Json::array({kNameRefused}));
    }

    // The summary of a run of the year again says the same: nothing was added to the table.
    FirmaRun summary = Firma({"select", "--data", dir / "data"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_THAT(summary.out, Not(HasSubstr(std::string(c.table) + " record")));
    if (*c.report == '\0') {
      EXPECT_THAT(summary.out, HasSubstr("\nSuppressed errors (1):\n  " +
                                         std::string(kNameRefused) + "\nNotifications (0)"));
    } else {
      EXPECT_THAT(summary.out, Not(HasSubstr("Suppressed")));
    }
    FirmaRun would = Firma({"select", "--data", dir / "data", "--dry-run"});
    EXPECT_THAT(would.out, Not(HasSubstr(std::string(c.table) + " record")));
    EXPECT_EQ(RecordCount(table), 0u);
  }
}

// The DBF table at `path` without the column, and with `copies` more copies of its first record.
void DropColumnAndGrow(const std::string& path, const std::string& column, int copies) {
  std::string b = FileContents(path);
  auto le16 = [&](size_t at) { return size_t(uint8_t(b[at])) | size_t(uint8_t(b[at + 1])) << 8; };
  const size_t header = le16(8), length = le16(10);
  std::string fields, record;
  const std::string first = b.substr(header, length);
  record += first[0];
  size_t offset = 1;
  for (size_t at = 32; b[at] != '\x0d'; at += 32) {
    std::string field = b.substr(at, 32);
    const size_t width = uint8_t(field[16]);
    if (field.substr(0, field.find('\0')) != column) {
      fields += field;
      record += first.substr(offset, width);
    }
    offset += width;
  }
  std::string out = b.substr(0, 32);
  const size_t new_header = 32 + fields.size() + 1;
  out[8] = char(new_header & 0xFF);
  out[9] = char(new_header >> 8);
  out[10] = char(record.size() & 0xFF);
  out[11] = char(record.size() >> 8);
  const uint32_t count = uint32_t(copies + 1);
  for (int i = 0; i < 4; ++i) out[4 + i] = char((count >> (8 * i)) & 0xFF);
  out += fields + "\x0d";
  for (uint32_t i = 0; i < count; ++i) out += record;
  out += '\x1a';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

// The company table lacks a column, and the disk has no room for the structure update's copy
// of it (a limit on the size of the files written stands for the full disk). The update's
// silent step goes on without it, as the library must; the command shows the error with the
// later failure over the column still missing.
TEST(StoreFailures, AStructureUpdateWithoutRoomIsShownWithTheFailure) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "data");
  const std::string firma = dir / "data/2024/FIRMA.dbf";
  DropColumnAndGrow(firma, "EDEKPODK", 60);
  const size_t limit = FileContents(firma).size();
  for (bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "summary");
    std::vector<std::string> args = {"select", "--data", dir / "data"};
    if (json) args.push_back("--json");
    FirmaRun run = FirmaProcess(args, {.file_size_limit = limit});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string failure = "FIELD FIRMA.EDEKPODK: table FIRMA has no column EDEKPODK";
    EXPECT_THAT(run.ErrorLines(),
                ::testing::ElementsAre("firma: " + dir / "data" +
                                       ": the selection did not complete: " + failure));
    const std::string refused =
        "XDLSTRUCTUREUPDATE FIRMA: " + firma + "\\.[0-9]+\\.tmp: write failed \\(File too large\\)";
    if (json) {
      Json doc = run.Document();
      EXPECT_EQ(doc["error"]["message"], failure);
      ASSERT_EQ(doc["suppressed"].size(), 1u) << doc["suppressed"].dump();
      EXPECT_EQ(doc["suppressed"][0]["kind"], "io");
      EXPECT_EQ(doc["suppressed"][0]["operation"], "XDLSTRUCTUREUPDATE");
      EXPECT_EQ(doc["suppressed"][0]["table"], "FIRMA");
      EXPECT_EQ(doc["suppressed"][0]["detail"], "File too large");
      EXPECT_THAT(doc["suppressed"][0]["message"].get<std::string>(),
                  ::testing::MatchesRegex(refused));
      EXPECT_EQ(doc["reports"], Json::array());
    } else {
      EXPECT_THAT(run.out, ::testing::ContainsRegex("\nSuppressed errors \\(1\\):\n  " + refused +
                                                    "\nNotifications"));
      EXPECT_THAT(run.out, HasSubstr("\nSelection did not complete: " + failure + "\n"));
    }
  }
}

}  // namespace
}  // namespace fl::cli::testing
