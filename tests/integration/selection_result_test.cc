// A selection's typed result (firma/selection/selection_result.h) on demo data sets through the
// real host: what it names in UTF-8 without the padding, the reports, changes and held
// records, and a selection that did not complete.
#include "firma/selection/selection_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "firma/dbf/table.h"
#include "firma/host/real/data_set_host.h"
#include "firma/tests/integration/integration_support.h"

namespace fl::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

std::unique_ptr<host::DataSetHost> Open(const std::string& root, bool read_only = false) {
  return host::DataSetHost::Open({.root = root,
                                  .lock_wait = std::chrono::milliseconds(50),
                                  .today = Date::FromYmd(2024, 6, 14),
                                  .read_only = read_only});
}

std::vector<std::string> Names(const std::vector<SelectionResult::Setting>& settings) {
  std::vector<std::string> out;
  for (const auto& s : settings) out.push_back(s.name);
  return out;
}

class SelectionResultTest : public ::testing::TestWithParam<Store> {};

TEST_P(SelectionResultTest, TheCompanyInUtf8WithoutPadding) {
  DataSet data(GetParam());
  if (data.skipped()) GTEST_SKIP() << "no PostgreSQL server to test on";
  auto host = Open(data.root());
  SelectionResult r = Select(*host, {.application = {.month = 14, .default_warehouse = "GL"}});
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.firma, "Demo Handel");
  EXPECT_EQ(r.firma_pelna, "Demo Handel Sp. z o.o.");
  EXPECT_EQ(r.rok_ksiegowy, 2024);
  EXPECT_EQ(r.miesiac_ksiegowy, 12);  // 14 clamped
  EXPECT_TRUE(r.wvat);
  EXPECT_EQ(r.awvat, (std::vector<bool>{false, false, false, true, true, true, true, true, true,
                                        true, true, true}));
  EXPECT_EQ(r.domyslny_magazyn.magazyn, "GL");
  EXPECT_EQ(r.domyslny_magazyn.nazwa, "Magazyn główny");
  EXPECT_EQ(r.domyslny_magazyn.typ, 1);
  ASSERT_EQ(r.awspolnik.size(), 1u);
  EXPECT_EQ(r.awspolnik[0].imie, "Jan");
  EXPECT_EQ(r.awspolnik[0].nazwisko, "Kowalski");
  // The settings in the order of USTAW's columns, texts trimmed.
  EXPECT_EQ(Names(r.ustawienia),
            (std::vector<std::string>{"EDEKPODR", "EDEKPODK", "JPK_WERSJA", "ZAOKR_VAT",
                                      "DRUK_KOPIA", "KOPIE_FV", "TERMIN_PL", "FORMA_PL", "UWAGI_FV",
                                      "LOGO_PLIK", "ARCH_KATAL", "ARCH_DNI"}));
  EXPECT_EQ(r.ustawienia[7].value.AsString(), "przelew");
  EXPECT_EQ(r.ustawienia[8].value.AsString(), "");
  EXPECT_EQ(r.ustawienia[2].value.AsWhole(), 3);
  EXPECT_THAT(r.reports, IsEmpty());
  EXPECT_THAT(r.held, IsEmpty());
  // A change's texts without their padding: a blank column was "".
  bool found = false;
  for (const SelectionResult::Change& c : r.changes) {
    if (c.table != "FIRMA" || c.column != "M_KAS") continue;
    found = true;
    EXPECT_EQ(c.old_value.AsString(), "");
    EXPECT_EQ(c.new_value.AsString(), "   TTT   TTT");
  }
  EXPECT_TRUE(found);
  // The host keeps what it held: the next selection's result lists both until they are taken.
  const size_t first = r.changes.size();
  EXPECT_EQ(host->changes().size(), first);
  host->TakeChanges();
  SelectionResult again = Select(*host);
  EXPECT_TRUE(again.completed);
  EXPECT_LT(again.changes.size(), first);
}

INSTANTIATE_TEST_SUITE_P(Storage, SelectionResultTest,
                         ::testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         [](const auto& info) { return StoreName(info.param); });

TEST(SelectionResult, ASelectionThatDidNotCompleteSaysWhy) {
  DataSet data(Store::kFiles);
  { std::ofstream(data.root() + "/2024/FIRMA.dbf", std::ios::trunc) << "garbage"; }
  auto host = Open(data.root());
  SelectionResult r = Select(*host);
  EXPECT_FALSE(r.completed);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind, ErrorKind::kCorrupt);
  EXPECT_EQ(r.error->operation, "OTWORZZBIOR");
  EXPECT_EQ(r.error->table, "FIRMA");
  EXPECT_EQ(r.error->message, "OTWORZZBIOR FIRMA: " + data.root() +
                                  "/2024/FIRMA.dbf: truncated: 7 bytes is no DBF header");
  EXPECT_EQ(r.firma, "");
  EXPECT_EQ(r.rok_ksiegowy, 2024);
  EXPECT_THAT(r.changes, IsEmpty());
}

TEST(SelectionResult, ReportsOfFailedPhases) {
  DataSet data(Store::kFiles);
  { std::ofstream(data.root() + "/2024/FAKTURAO.dbf", std::ios::trunc) << "\x03xx"; }
  auto host = Open(data.root());
  SelectionResult r = Select(*host);
  EXPECT_TRUE(r.completed);
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0].kind, ErrorKind::kCorrupt);
  EXPECT_EQ(r.reports[0].table, "FAKTURAO");
  EXPECT_EQ(r.reports[0].message, "OTWORZZBIOR FAKTURAO: " + data.root() +
                                      "/2024/FAKTURAO.dbf: truncated: 3 bytes is no DBF header");
}

// A record another user holds, here through the table interface: a real run skips the writes
// under it, a read-only run lists what a real run would find.
TEST(SelectionResult, RecordsHeldByAnotherUser) {
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "real");
    DataSet data(Store::kFiles);
    auto other = dbf::Table::Open(data.root() + "/2024/FIRMA.dbf", {.write = true});
    ASSERT_TRUE(other->Lock());
    auto host = Open(data.root(), read_only);
    SelectionResult r = Select(*host);
    EXPECT_TRUE(r.completed);
    // The phases that wait for the record are reported; those that ask once skip their write.
    std::vector<std::string> held;
    for (const auto& h : r.held)
      held.push_back(h.table + " " + std::to_string(h.record) + " " + h.operation);
    EXPECT_EQ(held, (std::vector<std::string>{"FIRMA 1 FORCERECLOCK", "FIRMA 1 RECLOCK"}));
    ASSERT_FALSE(r.reports.empty());
    EXPECT_EQ(r.reports[0].kind, ErrorKind::kLocked);
    EXPECT_EQ(r.reports[0].message,
              "FORCERECLOCK FIRMA: record 1 of table FIRMA is locked by another user");
    for (const SelectionResult::Change& c : r.changes) {
      SCOPED_TRACE(c.table + " " + c.column);
      EXPECT_FALSE(c.table == "FIRMA" && c.record == 1 && !c.column.empty());
    }
    other->Unlock();
  }
}

}  // namespace
}  // namespace fl::testing
