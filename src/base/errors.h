// The system's error kinds.  Every failure below the request wrappers is raised as
// EZPError carrying the message the caller will see; the serial port has its own kind.
#pragma once

#include <stdexcept>
#include <string>

namespace zp {

class EZPError : public std::runtime_error {
 public:
  explicit EZPError(const std::string& aMessage) : std::runtime_error(aMessage) {}
};

class EZPSerialError : public EZPError {
 public:
  using EZPError::EZPError;
};

}  // namespace zp
