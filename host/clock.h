// Today's date as the user's calendar shows it.
//
// Thread safety: safe from any thread.
#pragma once

#include <chrono>

#include "firma/common/value.h"

namespace fl::host {

// The local calendar date (TZ honoured) at the time point. An office works by its wall
// calendar: just after local midnight it is already the next day, whatever UTC says.
Date LocalDate(std::chrono::system_clock::time_point at);

// LocalDate of now.
Date LocalToday();

}  // namespace fl::host
