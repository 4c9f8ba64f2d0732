// The fuzz builds replace the platform's serial devices with an in-memory port: what the
// library writes is counted and discarded, and what it reads comes from a script of bytes
// sent by the far end, with silences (a read that finds nothing waits its timeout) and a
// point where the device fails (as a port whose far end has gone: every read from there
// on fails, and the port cannot be opened again).  Waiting moves the fuzz clock forward
// instead of sleeping (virtual_clock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zp::fuzz {

struct SerialScript {
  std::vector<std::uint8_t> bytes;  // what the far end sends, in order
  // Silences: before the byte at each position (ascending; repeated for a longer one)
  // a read finds nothing and runs out its time.  A silence at bytes.size() comes at the end.
  std::vector<std::size_t> silences;
  std::size_t failAt = static_cast<std::size_t>(-1);  // the device fails before this byte
  int openResult = 0;       // what opening returns: 0, or a platform error code
  bool refuseLine = false;  // the device refuses every set of line parameters
};

// Replaces the script; the port's reading starts again at its beginning.
void SetSerialScript(SerialScript aScript);
// Bytes the library wrote since the script was set.
std::size_t SerialBytesWritten();
// The script's bytes the port has delivered or discarded so far: what a read returned
// is the script from the position before it to the position after it.
std::size_t SerialPosition();

}  // namespace zp::fuzz
