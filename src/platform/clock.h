// Local wall clock with milliseconds, a monotonic clock and sleeping.
#pragma once

#include <cstdint>

namespace zp::platform {

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};

LocalTime LocalNow();
std::int64_t MonotonicMs();
void SleepMs(int aMilliseconds);

}  // namespace zp::platform
