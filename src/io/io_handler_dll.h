// kIOHandler_Dll: another dynamic library, loaded for the transport's lifetime, whose
// exported functions a driver calls directly.  The stream operations are inert.
#pragma once

#include "io/io_handler.h"
#include "platform/dynlib.h"

namespace zp {

class kIOHandler_Dll : public kIOHandler {
 public:
  // Loads aConnection's LibraryName (the system's search order applies to a bare name);
  // raises "Unable to Load Library <name>. <loader message> [<code>]".
  kIOHandler_Dll(const kConnection* aConnection, const std::string& aDirectory,
                 const std::string& aFileName);
  // Unloads the library, logging before and after.
  ~kIOHandler_Dll() override;

  // The address of the exported function aProcName, for the caller to cast to the type it
  // expects; valid while the transport lives.  Raises
  // "Unable to get address for procedure <name>".
  void* GetAddress(const std::string& aProcName);
  platform::LibraryHandle LibraryHandle() const { return fLibraryHandle; }

  std::string ClassName() const override { return "kIOHandler_Dll"; }
  bool Connected() override { return true; }
  bool Disconnect() override { return true; }
  void ClearBuffers() override {}
  bool Write(const std::string&) override { return true; }
  std::string ReadUpTo(const std::vector<std::uint8_t>&) override { return {}; }
  std::string ReadChars(std::int32_t) override { return {}; }
  std::string ReadAll() override;
  std::string DecodeError(std::int32_t) override { return {}; }
  bool InputBufferContainsData() override;
  void SetParameter(const std::string&, const std::string&) override {}

 private:
  platform::LibraryHandle fLibraryHandle = nullptr;
};

}  // namespace zp
