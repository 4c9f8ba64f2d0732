// The part of the components service that is the same on every platform: the registry
// of factories a process provides for class identifiers, the identifier's form, and the
// readers of variant-like values.  The platform's file adds how a class the process does
// not provide is created, and the system's text of an error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/components.h"

namespace zp::platform {

// The identifier in upper case, the registry's key; raises kInvalidClassString for
// anything but {8-4-4-4-12 hexadecimal digits}.
std::string ComClassKey(std::string_view aClassId);
// The factory registered for that key, or an empty one.
ComFactory FindComFactory(const std::string& aKey);
// The text of the codes the components service raises itself; empty for any other code.
std::string_view OwnComponentErrorText(std::int32_t aCode);

}  // namespace zp::platform
