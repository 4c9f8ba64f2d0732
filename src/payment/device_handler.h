// kDeviceHandler: the request envelope (driver, handle, log identifier, connection block,
// free-form parameters); it writes the envelope back as a document and creates the
// transport the connection block names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/connection.h"
#include "io/io_handler.h"
#include "xml/xml_dom.h"

namespace zp {

class kDeviceHandler {
 public:
  kDeviceHandler() = default;
  virtual ~kDeviceHandler() = default;
  kDeviceHandler(const kDeviceHandler&) = delete;
  kDeviceHandler& operator=(const kDeviceHandler&) = delete;

  // Parses the request and reads the envelope; returns the document for the body.
  xml::XmlDocument Deserialize(const std::string& aXml);
  std::string Serialize() const;

  // Parameter lookups ignore letter case; "" when absent.
  std::string GetParameter(const std::string& aName) const;
  bool ParameterExists(const std::string& aName) const;
  // Sets or adds name=value (the name as given); an empty value removes the parameter.
  void SetParameter(const std::string& aName, const std::string& aValue);
  const std::vector<std::string>& Parameters() const { return fParameters; }

  // The transport of the connection type, logging to aLogDir as Driver_LogId.
  std::unique_ptr<kIOHandler> CreateIOHandler(const std::string& aLogDir) const;

  std::string Type;
  std::string Driver;
  std::string Method;
  std::int32_t DeviceHandle = 0;
  std::string LogId;
  kConnection& Connection() { return *fConnection; }
  const kConnection& Connection() const { return *fConnection; }

 private:
  const std::string* FindParameterLine(const std::string& aName) const;

  std::unique_ptr<kConnection> fConnection = std::make_unique<kConnection>();
  std::vector<std::string> fParameters;  // name=value, name lower-cased when read
};

}  // namespace zp
