#pragma once

#include <string>

#include "platform/gui.h"

namespace zp::platform::gui {

// The lines the report sink receives for what a user was shown (the same on every
// platform; Linux has nothing else to show them with).
std::string MessageBoxLine(MessageKind aKind, const std::string& aText);
std::string WaitWindowLine(const std::string& aText);  // CR LF shown as " / "

}  // namespace zp::platform::gui
