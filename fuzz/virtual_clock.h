// The fuzz builds replace the platform clock with one that can be moved forward: the
// monotonic clock is the machine's plus the time the in-memory devices have "waited".
// A stand-in device whose read would block until its timeout moves the clock by that
// timeout instead of sleeping, so that a transport's read timeouts run out at once and
// each input stays fast.  Nothing else moves it: the TCP terminal and the log writer see
// the machine's clock as it is.
#pragma once

#include <cstdint>

namespace zp::fuzz {

// Moves the monotonic clock aMs milliseconds forward (nothing for aMs <= 0).
void AdvanceClock(std::int64_t aMs);

}  // namespace zp::fuzz
