// The fuzz builds replace the platform's TCP sockets with an in-memory terminal: a
// connect always succeeds without touching the network, what the library sends is
// discarded, and what it reads comes from a script of terminal bytes set by the fuzz
// target, delivered in chunks of a chosen size.  Once the script is used up a read ends
// like a read timeout (or, when asked, like a peer that closed the line), at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zp::fuzz {

struct TerminalScript {
  std::vector<std::uint8_t> bytes;
  std::size_t chunk = 64;   // bytes per receive, at least 1
  bool closeAtEnd = false;  // the end reads as a closed line instead of a timeout
};

// Replaces the script; every later connection reads from its start.
void SetTerminalScript(TerminalScript aScript);
// Bytes the library wrote since the script was set.
std::size_t BytesSent();

}  // namespace zp::fuzz
