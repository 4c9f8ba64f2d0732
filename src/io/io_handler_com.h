// kIOHandler_Com: the transport of connection type Com.  It carries nothing: it exists so
// that such a connection can be configured and logged; its operations are inert, its
// Write reports failure and the reads that cannot be answered raise "Unsupported".
#pragma once

#include "io/io_handler.h"

namespace zp {

class kIOHandler_Com : public kIOHandler {
 public:
  using kIOHandler::kIOHandler;

  std::string ClassName() const override { return "kIOHandler_Com"; }
  bool Connected() override { return true; }
  bool Disconnect() override { return true; }
  void ClearBuffers() override {}
  bool Write(const std::string&) override { return false; }
  std::string ReadUpTo(const std::vector<std::uint8_t>&) override { return {}; }
  std::string ReadChars(std::int32_t) override { return {}; }
  std::string ReadAll() override;
  std::string DecodeError(std::int32_t) override { return {}; }
  bool InputBufferContainsData() override;
  void SetParameter(const std::string&, const std::string&) override {}
};

}  // namespace zp
