// The TCP client's input buffer: what is read from it is the same on every platform (and
// for the fuzzers' in-memory terminal); only FillBuffer, which receives into it, is the
// platform's.
#include <algorithm>
#include <cstring>

#include "platform/socket.h"

namespace zp::platform {

std::uint8_t TcpClient::ReadByte() {
  if (InputBufferSize() == 0) FillBuffer();
  return fBuffer[fBufferPos++];
}

void TcpClient::ReadBytes(std::size_t aCount, std::vector<std::uint8_t>& aOut) {
  while (aCount > 0) {
    if (InputBufferSize() == 0) FillBuffer();
    const std::size_t take = std::min(aCount, InputBufferSize());
    aOut.insert(aOut.end(), fBuffer.begin() + static_cast<std::ptrdiff_t>(fBufferPos),
                fBuffer.begin() + static_cast<std::ptrdiff_t>(fBufferPos + take));
    fBufferPos += take;
    aCount -= take;
  }
}

bool TcpClient::ReadBufferedUpTo(const std::vector<std::uint8_t>& aTerminators,
                                 std::vector<std::uint8_t>& aOut) {
  if (InputBufferSize() == 0) FillBuffer();
  std::size_t i = fBufferPos;
  bool found = false;
  if (aTerminators.size() == 1) {
    const void* at =
        std::memchr(fBuffer.data() + i, aTerminators.front(), fBuffer.size() - fBufferPos);
    found = at != nullptr;
    i = found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - fBuffer.data()) + 1
              : fBuffer.size();
  } else {
    for (; i < fBuffer.size() && !found; ++i)
      for (std::uint8_t t : aTerminators)
        if (fBuffer[i] == t) found = true;
  }
  aOut.insert(aOut.end(), fBuffer.begin() + static_cast<std::ptrdiff_t>(fBufferPos),
              fBuffer.begin() + static_cast<std::ptrdiff_t>(i));
  fBufferPos = i;
  return found;
}

void TcpClient::ClearInputBuffer() {
  fBuffer.clear();
  fBufferPos = 0;
}

}  // namespace zp::platform
