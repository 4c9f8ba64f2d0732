// A stand-in for src/platform/posix/clock.cpp in the fuzz builds (see virtual_clock.h).
// The local time and sleeping are the machine's; the monotonic clock carries an offset.
#include "virtual_clock.h"

#include <time.h>

#include <atomic>

#include "platform/clock.h"

namespace zp::fuzz {
namespace {

std::atomic<std::int64_t> gOffsetMs{0};

}  // namespace

void AdvanceClock(std::int64_t aMs) {
  if (aMs > 0) gOffsetMs.fetch_add(aMs, std::memory_order_relaxed);
}

}  // namespace zp::fuzz

namespace zp::platform {

LocalTime LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Log lines come many a second: each thread keeps the last conversion.
  thread_local time_t cachedSecond = -1;
  thread_local tm t{};
  if (ts.tv_sec != cachedSecond) {
    localtime_r(&ts.tv_sec, &t);
    cachedSecond = ts.tv_sec;
  }
  return LocalTime{t.tm_year + 1900,
                   t.tm_mon + 1,
                   t.tm_mday,
                   t.tm_hour,
                   t.tm_min,
                   t.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 +
         fuzz::gOffsetMs.load(std::memory_order_relaxed);
}

void SleepMs(int aMilliseconds) {
  if (aMilliseconds <= 0) return;
  timespec ts{aMilliseconds / 1000, static_cast<long>(aMilliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace zp::platform
