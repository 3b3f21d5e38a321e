#include "firma/host/clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "firma/tests/support/test_helpers.h"

namespace fl::host {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year;

// Each time zone is written as both POSIX and Windows' C runtime read TZ: a name and the hours
// west of UTC, without summer time, whose rules the two spell differently. Each case sets TZ
// anew, so a TZ read only once would show.
TEST(LocalDate, IsTheCalendarDateOfTheTimeZone) {
  using std::chrono::December;
  using std::chrono::January;
  using std::chrono::June;
  struct Case {
    const char* zone;
    std::chrono::system_clock::time_point at;
    Date expected;
  };
  const auto new_years_eve = sys_days{year(2024) / December / 31} + 23h + 30min;
  const auto june = sys_days{year(2024) / June / 14} + 22h + 30min;
  const auto new_years_day = sys_days{year(2025) / January / 1} + 3h;
  const Case cases[] = {
      {"UTC0", new_years_eve, Date::FromYmd(2024, 12, 31)},
      {"EET-2", new_years_eve, Date::FromYmd(2025, 1, 1)},
      {"UTC0", june, Date::FromYmd(2024, 6, 14)},
      {"EET-2", june, Date::FromYmd(2024, 6, 15)},
      {"EST+5", new_years_day, Date::FromYmd(2024, 12, 31)},
      {"UTC0", new_years_day, Date::FromYmd(2025, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    testing::EnvironmentVariable zone("TZ", c.zone);
    EXPECT_EQ(LocalDate(c.at).ToIso(), c.expected.ToIso());
  }
}

}  // namespace
}  // namespace fl::host
