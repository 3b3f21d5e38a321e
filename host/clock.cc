#include "firma/host/clock.h"

#include <ctime>

namespace fl::host {

Date LocalDate(std::chrono::system_clock::time_point at) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // localtime_r need not read TZ again; tzset makes a changed TZ count.
  tzset();
  if (localtime_r(&seconds, &local) == nullptr) {
    // A time the C library cannot break down: the UTC day, which is never far off.
    auto days = std::chrono::floor<std::chrono::days>(at);
    return Date::FromDays(int32_t(days.time_since_epoch().count()));
  }
  return Date::FromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

Date LocalToday() { return LocalDate(std::chrono::system_clock::now()); }

}  // namespace fl::host
