#pragma once

#include <memory>

#include "platform/locale.h"

namespace zp::platform {

// The regional settings as the system gives them now (each platform reads its own: the
// locale the environment names on POSIX, the user's locale on Windows).  `Regional`
// keeps what this returned until `ReloadRegionalSettings`.
std::shared_ptr<const RegionalSettings> ReadRegionalSettings();

}  // namespace zp::platform
