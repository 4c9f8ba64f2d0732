// Named inter-process mutex, taken without waiting.
#pragma once

#include <cstdint>
#include <string>

namespace zp::platform {

// Takes the mutex of that name if no other holder has it (a holder that died without
// releasing it no longer counts).  Returns the handle, or 0 when another holder has it.
std::uintptr_t TryAcquireNamedMutex(const std::string& aName);
void ReleaseNamedMutex(std::uintptr_t aHandle);

}  // namespace zp::platform
