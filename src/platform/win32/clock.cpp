/*
 * Windows clock: local wall time from GetLocalTime, a monotonic millisecond count from
 * GetTickCount64, and a sleep that skips zero and negative waits.
 */
#include "platform/clock.h"

#include "platform/win32/wide_text.h"

namespace zp::platform {

LocalTime LocalNow() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

std::int64_t MonotonicMs() {
  return static_cast<std::int64_t>(GetTickCount64());
}

void SleepMs(int aMilliseconds) {
  if (aMilliseconds > 0) Sleep(static_cast<DWORD>(aMilliseconds));
}

}  // namespace zp::platform
