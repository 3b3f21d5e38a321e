// A data set whose company, settings and warehouse tables live on the PostgreSQL server,
// selected through the real host as the firma command runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/common/object.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/host/real/postgres_loader.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/postgres/pg_fixture.h"

namespace fl::testing {
namespace {

class PostgresDataSet : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // A skip in the base SetUp only returns from it. Without this check conninfo() would go
    // through a schema that was never made.
    if (IsSkipped()) return;
    host::WriteDemoDataSet(dir_, {.postgres = conninfo()});
  }

  // One selection on a host of its own; the changes it wrote.
  std::vector<std::string> Select(std::vector<Error>* reports = nullptr,
                                  std::optional<int64_t> year = std::nullopt) {
    // Each call opens a new host, so nothing held in memory carries over from one selection to the
    // next; only what was stored does.
    auto h = host::DataSetHost::Open({.root = dir_, .year = year});
    // Declared after the host, so the scope ends before the host is destroyed.
    host::HostScope scope(*h);
    ProvideApplicationGlobals(*h, {.month = 6});
    WYBIERZTAFIRME();
    if (reports) *reports = h->reports();
    std::vector<std::string> out;
    for (const host::Change& c : h->changes()) {
      // A changed column reads "FIRMA.GOSP_MAG", an appended row "KONTRSPEC +".
      out.push_back(c.table + (c.appended ? " +" : "." + c.column));
    }
    return out;
  }

  // Must stay above dir_, whose initializer reads it.
  TempDir scratch_;
  // The data set is made where nothing is yet.
  std::string dir_ = scratch_ / "firma";
};

TEST_F(PostgresDataSet, FirstSelectionRepairsAndTheSecondWritesNothing) {
  std::vector<Error> reports;
  std::vector<std::string> first = Select(&reports);
  EXPECT_THAT(reports, ::testing::IsEmpty());
  EXPECT_THAT(first, ::testing::IsSupersetOf(
                         {"FIRMA.FORMAT_FSZ", "FIRMA.GOSP_MAG", "USTAW.EDEKPODR", "KONTRSPEC +"}));
  EXPECT_THAT(Select(), ::testing::IsEmpty());
  EXPECT_THAT(host::DataSetYears(dir_), ::testing::ElementsAre(2023, 2024));
}

// A selection of a company in use (the first one made its repairs) connects once, then asks
// for the catalogue with the company and settings tables in one round trip, and for the
// warehouse the application remembers and then, as it is not there, the warehouse list, as
// the library asks: no table is asked twice for what one answer held. Whether the year is
// found or given, the company table is read once.
TEST_F(PostgresDataSet, ARunConnectsOnceAndTakesThreeRoundTripsWhetherItFindsTheYearOrIsGivenIt) {
  Select();
  struct Case {
    const char* name;
    std::optional<int64_t> year;
  };
  for (const Case& c : {Case{"the last year found", std::nullopt}, Case{"a year given", 2024}}) {
    SCOPED_TRACE(c.name);
    const host::PostgresCounters before = host::PostgresProcessCounters();
    std::vector<Error> reports;
    EXPECT_THAT(Select(&reports, c.year), ::testing::IsEmpty());
    EXPECT_THAT(reports, ::testing::IsEmpty());
    const host::PostgresCounters after = host::PostgresProcessCounters();
    EXPECT_EQ(after.connections - before.connections, 1);
    // The connection counts as one round trip of its own.
    EXPECT_EQ(after.round_trips - before.round_trips, 1 + 3);
    // The session's settings, the catalogue's three statements, FIRMA and USTAW; the two
    // statements of MAGAZYN.
    EXPECT_EQ(after.statements - before.statements, 8);
  }
}

// Finding the years (as `check` does before it selects each) reads the company table with the
// catalogue, and nothing else.
TEST_F(PostgresDataSet, TheYearsComeWithTheCatalogueInOneRoundTrip) {
  const host::PostgresCounters before = host::PostgresProcessCounters();
  EXPECT_THAT(host::DataSetYears(dir_), ::testing::ElementsAre(2023, 2024));
  const host::PostgresCounters after = host::PostgresProcessCounters();
  EXPECT_EQ(after.connections - before.connections, 1);
  EXPECT_EQ(after.round_trips - before.round_trips, 1 + 1);
  // The session's settings, the catalogue's three statements and FIRMA.
  EXPECT_EQ(after.statements - before.statements, 5);
}

TEST_F(PostgresDataSet, TheDemoIsNotWrittenOverAnotherCompany) {
  // SetUp has already filled this schema's FIRMA table. The new directory is different but the
  // database is the same, and the rows in it are what must stop the demo.
  ExpectRaises(ErrorKind::kArgument,
               "demo " + scratch_ / "other" +
                   ": the database already holds table FIRMA with rows; the demo is written "
                   "only into a database without them",
               [&] { host::WriteDemoDataSet(scratch_ / "other", {.postgres = conninfo()}); });
}

}  // namespace
}  // namespace fl::testing
