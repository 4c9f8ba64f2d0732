// The message of the system error a call raises, or "(no error)".
#pragma once

#include <functional>
#include <string>

#include "base/errors.h"

namespace zp::test {

inline std::string Message(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EZPError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace zp::test
