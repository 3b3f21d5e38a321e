// The real host as a long-running application uses it: one host through changes of the
// accounting year, today's date by the local calendar, and a thousand selections whose traces,
// reports and changes are taken as they go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "firma/common/cp852.h"
#include "firma/common/error.h"
#include "firma/common/object.h"
#include "firma/host/call_log.h"
#include "firma/host/clock.h"
#include "firma/host/host_wrapper.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/integration/integration_support.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;
using ::testing::Contains;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Sets TZ for the scope and puts the one before back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* was = getenv("TZ")) before_ = was;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> before_;
};

TEST(Today, IsTheLocalCalendarDate) {
  using std::chrono::December;
  using std::chrono::June;
  using std::chrono::year;
  struct Case {
    const char* zone;
    std::chrono::system_clock::time_point at;
    Date expected;
  };
  // 23:30 UTC on New Year's Eve is 00:30 on 1 January in Warsaw; 22:30 UTC in June is 00:30
  // of the next day under summer time.
  auto new_years_eve = sys_days{year(2024) / December / 31} + 23h + 30min;
  auto june = sys_days{year(2024) / June / 14} + 22h + 30min;
  const Case cases[] = {
      {"Europe/Warsaw", new_years_eve, Date::FromYmd(2025, 1, 1)},
      {"Europe/Warsaw", june, Date::FromYmd(2024, 6, 15)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", new_years_eve, Date::FromYmd(2025, 1, 1)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", june, Date::FromYmd(2024, 6, 15)},
      {"UTC", new_years_eve, Date::FromYmd(2024, 12, 31)},
      {"UTC", june, Date::FromYmd(2024, 6, 14)},
  };
  TempDir dir;
  host::WriteDemoDataSet(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    TimeZone zone(c.zone);
    EXPECT_EQ(host::LocalDate(c.at).ToIso(), c.expected.ToIso());
    auto h = host::DataSetHost::Open({.root = dir.path(), .clock = [&] { return c.at; }});
    EXPECT_EQ(h->Today().ToIso(), c.expected.ToIso());
  }
}

// The application changes RokKsiegowy and KatalogDanych and selects again on the same host:
// every step of the second selection reaches the new year, and the objects the application
// keeps stay the same objects.
class YearChange : public ::testing::TestWithParam<Store> {};

TEST_P(YearChange, OneHostFollowsTheYearTheApplicationNames) {
  DataSet data(GetParam());
  if (data.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  const std::string& root = data.root();
  {
    // The year before is told apart by its short name.
    auto h = host::DataSetHost::Open({.root = root, .year = 2023});
    h->OTWORZZBIOR("FIRMA");
    ASSERT_TRUE(h->RECLOCK());
    h->WriteColumn("NAZWASKR", Str("Rok 2023"));
    h->RECUNLOCK();
    h->ZAMKNIJZBIOR();
  }
  auto h =
      host::DataSetHost::Open({.root = root, .year = 2024, .today = Date::FromYmd(2024, 6, 14)});
  host::CallLog log;
  host::HostWrapper logged(*h, &log);
  host::HostScope scope(logged);
  ProvideApplicationGlobals(*h, {.month = 6});
  WYBIERZTAFIRME();
  EXPECT_EQ(TrimTrailingBlanks(h->globals().Get("Firma").AsString()), "Demo Handel");
  Value firma = h->globals().Get("oFirma");
  Value settings = h->globals().Get("oUstawieniaFirmy");

  h->globals().Set("RokKsiegowy", Int(2023));
  h->globals().Set("KatalogDanych", Str(Utf8ToCp852(root + "/2023")));
  log.Clear();
  WYBIERZTAFIRME();
  EXPECT_EQ(TrimTrailingBlanks(h->globals().Get("Firma").AsString()), "Rok 2023");
  EXPECT_EQ(h->year(), 2023);
  EXPECT_EQ(h->data_dir(), root + "/2023");
  EXPECT_EQ(h->globals().Get("oFirma").AsObject().get(), firma.AsObject().get());
  EXPECT_EQ(h->globals().Get("oUstawieniaFirmy").AsObject().get(), settings.AsObject().get());
  EXPECT_EQ(TrimTrailingBlanks(GetAttr(firma, "nazwaSkrocona").AsString()), "Rok 2023");
  if (GetParam() != Store::kFiles) {
    EXPECT_THAT(log.Filter({"XQLEXISTS(\"#SELECT * FROM FIRMA"}),
                Contains("XQLEXISTS(\"#SELECT * FROM FIRMA WHERE ROK=2023\")"));
    EXPECT_THAT(log.Filter({"XQL(\"#SELECT * FROM FIRMA\")"}), IsEmpty())
        << "the year's row was there";
  }
  // The stores of 2024 saw nothing of the 2023 selection.
  EXPECT_EQ(TrimTrailingBlanks(CompanyColumn(root, 2024, "NAZWASKR").AsString()), "Demo Handel");
}

// A table of the year left stays open on that year's store while the host serves the new
// year: it reads and stores into its own year, and a host closed with it still open closes it
// before the store it came from.
TEST_P(YearChange, TablesOfTheYearLeftStayOnTheirOwnYear) {
  DataSet data(GetParam());
  if (data.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  const std::string& root = data.root();
  {
    auto h = host::DataSetHost::Open({.root = root, .year = 2024});
    h->OTWORZZBIOR("FIRMA");
    const int left = h->SELECT();
    h->globals().Set("RokKsiegowy", Int(2023));
    h->globals().Set("KatalogDanych", Str(Utf8ToCp852(root + "/2023")));
    h->OTWORZZBIOR("FIRMA");
    EXPECT_EQ(h->year(), 2023);
    ASSERT_TRUE(h->RECLOCK());
    h->WriteColumn("NAZWASKR", Str("Rok 2023"));
    h->RECUNLOCK();
    h->ZAMKNIJZBIOR();
    h->DBSELECTAREA(left);
    EXPECT_EQ(TrimTrailingBlanks(h->ReadColumn("NAZWASKR").AsString()), "Demo Handel");
    ASSERT_TRUE(h->RECLOCK());
    h->WriteColumn("NAZWASKR", Str("Rok 2024"));
    h->RECUNLOCK();
    // The host goes with the table of 2024 open.
  }
  EXPECT_EQ(TrimTrailingBlanks(CompanyColumn(root, 2023, "NAZWASKR").AsString()), "Rok 2023");
  EXPECT_EQ(TrimTrailingBlanks(CompanyColumn(root, 2024, "NAZWASKR").AsString()), "Rok 2024");
}

TEST_P(YearChange, NewYearDirectoryMustStayInsideTheDataSet) {
  DataSet data(GetParam());
  if (data.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
  TempDir outside;
  fs::copy(data.root() + "/2024", outside.path() + "/2024", fs::copy_options::recursive);
  auto h = host::DataSetHost::Open({.root = data.root(), .year = 2024});
  host::HostScope scope(*h);
  ProvideApplicationGlobals(*h, {.month = 6});
  h->globals().Set("KatalogDanych", Str(Utf8ToCp852(outside.path() + "/2024")));
  ExpectRaises(ErrorKind::kArgument,
               "DBF " + outside.path() + "/2024: path leaves the data set " + data.root(),
               [] { WYBIERZTAFIRME(); });
  EXPECT_EQ(h->data_dir(), data.root() + "/2024");
  EXPECT_EQ(FileContents(outside.path() + "/2024/FIRMA.dbf"),
            FileContents(data.root() + "/2024/FIRMA.dbf"));
}

INSTANTIATE_TEST_SUITE_P(Storage, YearChange,
                         ::testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         [](const auto& info) { return StoreName(info.param); });

// What a selection leaves with the host is taken after it: the thousandth selection leaves as
// much as the first, not a thousand times as much.
TEST(LongRunningHost, ThousandSelectionsLeaveOnlyTheirOwnTracesAndChanges) {
  TempDir dir;
  host::WriteDemoDataSet(dir.path());
  std::ofstream(dir.path() + "/2024/FAKTURAO.dbf", std::ios::trunc) << "not a table";
  auto h = host::DataSetHost::Open({.root = dir.path(), .year = 2024});
  host::HostScope scope(*h);
  ProvideApplicationGlobals(*h, {.month = 6});
  size_t traces = 0, reports = 0, events = 0, first_changes = 0;
  for (int i = 0; i < 1000; ++i) {
    WYBIERZTAFIRME();
    if (i == 0) {
      traces = h->traces().size();
      reports = h->reports().size();
      events = h->events().size();
      first_changes = h->changes().size();
    } else {
      ASSERT_EQ(h->traces().size(), traces) << "selection " << i;
      ASSERT_EQ(h->reports().size(), reports) << "selection " << i;
      ASSERT_EQ(h->events().size(), events) << "selection " << i;
      ASSERT_EQ(h->changes().size(), 0u) << "selection " << i << " repaired again";
    }
    EXPECT_EQ(h->TakeTraces().size(), traces);
    EXPECT_EQ(h->TakeReports().size(), reports);
    EXPECT_EQ(h->TakeEvents().size(), events);
    h->TakeNotifications();
    h->TakeChanges();
    ASSERT_TRUE(h->traces().empty() && h->reports().empty() && h->events().empty() &&
                h->notifications().empty() && h->changes().empty());
  }
  EXPECT_EQ(traces, 3u);
  EXPECT_EQ(reports, 1u);  // the damaged remarks table
  EXPECT_GT(first_changes, 0u);
}

}  // namespace
}  // namespace fl::testing
