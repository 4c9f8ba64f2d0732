// The size rule of the log files' appends, the same on every platform.
#include "platform/files.h"

namespace zp::platform {

std::size_t LinesWithinSizeLimit(std::int64_t aSize, const std::vector<std::size_t>& aLineEnds,
                                 std::int64_t aSizeLimit) {
  if (aSizeLimit < 0) return aLineEnds.size();
  std::size_t lines = 0;
  std::size_t start = 0;  // where the next line starts in the data
  while (lines < aLineEnds.size() && aSize + static_cast<std::int64_t>(start) <= aSizeLimit)
    start = aLineEnds[lines++];
  return lines;
}

}  // namespace zp::platform
