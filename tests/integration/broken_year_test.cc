// Year directories without their company table on every store: the year is broken, never one
// of the data set's years, named where the years are listed, and never passed over for the
// year before it when no year is asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/real/data_set_host.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/integration/integration_support.h"
#include "firma/tests/postgres/pg_fixture.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Removes the company table of the year as the store keeps it: the file, or the year's row.
void RemoveCompany(const DataSet& ds, int64_t year) {
  const std::string remove = "DELETE FROM \"FIRMA\" WHERE \"ROK\" = " + std::to_string(year);
  switch (ds.store()) {
    case Store::kFiles:
      ASSERT_TRUE(fs::remove(ds.root() + "/" + std::to_string(year) + "/FIRMA.dbf"));
      break;
    case Store::kSqlite: {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((ds.root() + "/firma.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, remove.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_changes(db), 1);
      sqlite3_close(db);
      break;
    }
    case Store::kPostgres:
      RawDb(ds.conninfo()).Exec(remove);
      break;
  }
}

struct BrokenCase {
  const char* name;
  std::function<void(const DataSet&)> damage;
  std::vector<int64_t> years;
  int64_t broken;
};

void PrintTo(const BrokenCase& tc, std::ostream* os) { *os << tc.name; }

const BrokenCase kBrokenCases[] = {
    {"LastYearLostItsCompany", [](const DataSet& ds) { RemoveCompany(ds, 2024); }, {2023}, 2024},
    {"NewYearWithoutItsCompany",
     [](const DataSet& ds) {
       // The year's file tables, as the application copies them into a new year; the company
       // table is not among them.
       fs::copy(ds.root() + "/2024", ds.root() + "/2025", fs::copy_options::recursive);
       fs::remove(ds.root() + "/2025/FIRMA.dbf");
     },
     {2023, 2024},
     2025},
};

class BrokenYear : public ::testing::TestWithParam<std::tuple<BrokenCase, Store>> {};

TEST_P(BrokenYear, IsNamedAndNeverPassedOver) {
  const auto& [tc, store] = GetParam();
  DataSet ds(store);
  if (ds.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  tc.damage(ds);
  if (HasFatalFailure()) return;
  const std::string lacks = store == Store::kFiles ? "has no company table" : "has no company row";
  std::string listed;
  for (int64_t y : tc.years) listed += (listed.empty() ? "" : ", ") + std::to_string(y);
  listed += "; " + std::to_string(tc.broken) + " " + lacks;

  host::AccountingYears found = host::DataSetAccountingYears(ds.root());
  EXPECT_THAT(found.years, ElementsAreArray(tc.years));
  EXPECT_THAT(found.broken, ElementsAre(tc.broken));
  EXPECT_EQ(found.Listed(), listed);
  EXPECT_THAT(host::DataSetYears(ds.root()), ElementsAreArray(tc.years));

  // Without a year asked, the last year directory is the one: it cannot be used, and the
  // year before is not taken instead.
  ExpectRaises(ErrorKind::kNotFound,
               "data set " + ds.root() + ": the last accounting year, " +
                   std::to_string(tc.broken) + ", " + lacks +
                   "; no earlier year is taken in its place (years: " + listed + ")",
               [&] { host::DataSetHost::Open({.root = ds.root()}); });
  ExpectRaises(ErrorKind::kNotFound,
               "data set " + ds.root() + ": no accounting year 2030 (years: " + listed + ")",
               [&] { host::DataSetHost::Open({.root = ds.root(), .year = 2030}); });

  // A year asked for still selects.
  auto h = host::DataSetHost::Open({.root = ds.root(), .year = 2023});
  EXPECT_THAT(h->Years(), ElementsAreArray(tc.years));
  host::HostScope scope(*h);
  ProvideApplicationGlobals(*h, {.month = 6});
  EXPECT_FALSE(RunSilently([] { WYBIERZTAFIRME(); }));
  EXPECT_EQ(h->year(), 2023);
}

INSTANTIATE_TEST_SUITE_P(Stores, BrokenYear,
                         ::testing::Combine(::testing::ValuesIn(kBrokenCases),
                                            ::testing::Values(Store::kFiles, Store::kSqlite,
                                                              Store::kPostgres)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  StoreName(std::get<1>(info.param));
                         });

// In the database a company row whose year directory is gone is a broken year too: the year
// before is not taken for it.
TEST(BrokenYear, ACompanyRowWithoutItsDirectoryIsBroken) {
  DataSet ds(Store::kSqlite);
  fs::remove_all(ds.root() + "/2024");
  host::AccountingYears found = host::DataSetAccountingYears(ds.root());
  EXPECT_THAT(found.years, ElementsAre(2023));
  EXPECT_THAT(found.broken, ElementsAre(2024));
  EXPECT_EQ(found.Listed(), "2023; 2024 has no directory");
  ExpectRaises(ErrorKind::kNotFound,
               "data set " + ds.root() +
                   ": the last accounting year, 2024, has no directory; no earlier year is taken "
                   "in its place (years: 2023; 2024 has no directory)",
               [&] { host::DataSetHost::Open({.root = ds.root()}); });
}

}  // namespace
}  // namespace fl::testing
