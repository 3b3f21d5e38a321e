// The summary `firma select` prints without --json, line by line: built on the selection's typed
// result, it names the company, the year and month, the VAT months, the warehouse, the partners,
// the settings, the reports and the records another user held, as the program always did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "firma/dbf/table.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SelectionSummary, LinesOfTheCompany) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root);
  FirmaRun run = Firma({"select", "--data", root, "--month", "6", "--warehouse", "GL"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("Company:       Demo Handel\n"
                                  "Full name:     Demo Handel Sp. z o.o.\n"
                                  "Data set:      " +
                                  root +
                                  "\n"
                                  "Year:          2024\n"
                                  "Month:         6\n"
                                  "VAT payer:     yes, months 4-12\n"
                                  "Warehouse:     GL (Magazyn główny)\n"
                                  "Partners:      Jan Kowalski\n"
                                  "Settings:      12\n"
                                  "Reports (0): none\n"
                                  "Notifications (0): none\n"
                                  "Written back ("));
  EXPECT_THAT(run.out, HasSubstr("\n  FIRMA record 1 M_KAS: \"\" -> \"   TTT   TTT\"\n"));
}

TEST(SelectionSummary, ReportsHeldRecordsAndASelectionThatDidNotComplete) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root);
  { std::ofstream(root + "/2024/EWID.dbf", std::ios::trunc) << "\x03xx"; }
  // Another user holds the company record; a dry run says so without waiting for it.
  auto other = dbf::Table::Open(root + "/2024/FIRMA.dbf", {.write = true});
  ASSERT_TRUE(other->Lock());
  FirmaRun run = Firma({"select", "--data", root, "--dry-run"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string locked =
      "  FORCERECLOCK FIRMA: record 1 of table FIRMA is locked by another user\n";
  EXPECT_THAT(run.out, HasSubstr("\nReports (3):\n" + locked + locked + "  OTWORZZBIOR EWID: " +
                                 root + "/2024/EWID.dbf: truncated: 3 bytes is no DBF header\n"));
  EXPECT_THAT(run.out, HasSubstr("\nHeld by another user (1):\n  record 1 of table FIRMA is locked "
                                 "by another user: FORCERECLOCK refused, RECLOCK skipped\n"
                                 "Selection completed.\n"));
  other->Unlock();

  { std::ofstream(root + "/2024/FIRMA.dbf", std::ios::trunc) << "garbage"; }
  run = Firma({"select", "--data", root});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, StartsWith("Company:       \nFull name:     \n"));
  EXPECT_THAT(run.out, HasSubstr("\nWarehouse:     none\nPartners:      none\nSettings:      0\n"));
  EXPECT_THAT(run.out, HasSubstr("\nSelection did not complete: OTWORZZBIOR FIRMA: " + root +
                                 "/2024/FIRMA.dbf: truncated: 7 bytes is no DBF header\n"));
}

}  // namespace
}  // namespace fl::cli::testing
