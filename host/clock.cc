#include "firma/host/clock.h"

#include <ctime>
#include <mutex>

namespace fl::host {

namespace {

// The broken-down local time of `seconds` in `local`, the time zone (TZ) read again first, so
// that a changed TZ counts; false when the C library cannot break it down. The thread-safe call
// is localtime_r in POSIX and localtime_s, its arguments the other way round, in Windows' C
// runtime. The time zone is the process's: hosts asking for their dates in two threads at once
// take turns at it, whether or not the C library locks it itself.
bool BreakDownLocal(std::time_t seconds, std::tm& local) {
  static std::mutex time_zone;
  std::lock_guard<std::mutex> turn(time_zone);
#if defined(_WIN32)
  _tzset();
  return localtime_s(&local, &seconds) == 0;
#else
  tzset();
  return localtime_r(&seconds, &local) != nullptr;
#endif
}

}  // namespace

Date LocalDate(std::chrono::system_clock::time_point at) {
  std::tm local{};
  if (!BreakDownLocal(std::chrono::system_clock::to_time_t(at), local)) {
    // A time the C library cannot break down: the UTC day, which is never far off.
    auto days = std::chrono::floor<std::chrono::days>(at);
    return Date::FromDays(int32_t(days.time_since_epoch().count()));
  }
  return Date::FromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

Date LocalToday() { return LocalDate(std::chrono::system_clock::now()); }

}  // namespace fl::host
