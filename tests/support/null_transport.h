// The smallest transport: the base's shared behaviour with nothing of a medium.
#pragma once

#include "io/io_handler.h"

namespace zp::test {

// Each medium override does nothing and reports success or an empty result, so a test sees only
// the base class's behaviour; Connect alone counts its calls and still takes its result from the
// base.
class kIOHandler_Null : public kIOHandler {
 public:
  using kIOHandler::kIOHandler;
  std::string ClassName() const override { return "kIOHandler_Null"; }
  // Stays false even after a Connect that returned true.
  bool Connected() override { return false; }
  bool Connect() override {
    ++connects;
    return kIOHandler::Connect();
  }
  bool Disconnect() override { return true; }
  void ClearBuffers() override {}
  bool Write(const std::string&) override { return true; }
  std::string ReadUpTo(const std::vector<std::uint8_t>&) override { return {}; }
  std::string ReadChars(std::int32_t) override { return {}; }
  std::string ReadAll() override { return {}; }
  std::string DecodeError(std::int32_t) override { return {}; }
  bool InputBufferContainsData() override { return false; }
  void SetParameter(const std::string&, const std::string&) override {}
  // Counts every Connect call, whatever it returned.
  int connects = 0;
};

}  // namespace zp::test
