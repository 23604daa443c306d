// A clock that stands still, for the fuzz targets: a time value of 0 prints "now", and the
// whole output and its cuts of one case must be made at the same instant.
#pragma once

#include "platform/platform.h"

namespace orvex::test {

inline void standing_clock(platform::SystemTime* t) {
  *t = platform::SystemTime{2026, 12, 0, 13, 17, 58, 14, 0};  // a Sunday
}

// Routes both clocks of the call table to it.
inline void stop_the_clocks() {
  platform::sys.GetSystemTime = &standing_clock;
  platform::sys.GetLocalTime = &standing_clock;
}

}  // namespace orvex::test
