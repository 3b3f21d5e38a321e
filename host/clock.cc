#include "firma/host/clock.h"

#include <ctime>
#include <mutex>

namespace fl::host {

Date LocalDate(std::chrono::system_clock::time_point at) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  bool broken_down;
  {
    // The time zone is the process's: hosts asking for their dates in two threads at once take
    // turns at it, whether or not the C library locks it itself.
    static std::mutex time_zone;
    std::lock_guard<std::mutex> turn(time_zone);
    // localtime_r need not read TZ again; tzset makes a changed TZ count.
    tzset();
    broken_down = localtime_r(&seconds, &local) != nullptr;
  }
  if (!broken_down) {
    // A time the C library cannot break down: the UTC day, which is never far off.
    auto days = std::chrono::floor<std::chrono::days>(at);
    return Date::FromDays(int32_t(days.time_since_epoch().count()));
  }
  return Date::FromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

Date LocalToday() { return LocalDate(std::chrono::system_clock::now()); }

}  // namespace fl::host
