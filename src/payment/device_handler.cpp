/*
 * Reads a request document into the envelope fields, one connection object and a list of
 * name=value parameter lines, and writes them back as a ReceiptPrinterManager document.
 * Deserialize fills the connection with only the fields its type uses. It then reads the
 * parameters, and the DeviceName and ConnectTimeout parameters override what the connection block
 * set, so that order matters. Parameter lookups, updates and the transport factory all work on the
 * same fParameters vector and the single kConnection. Each I/O handler created here gets a pointer
 * to that connection, while this object keeps ownership.
 */
#include "payment/device_handler.h"

#include <unordered_map>

#include "base/date_time.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "base/text.h"
#include "io/io_handler_com.h"
#include "io/io_handler_dll.h"
#include "io/io_handler_http.h"
#include "io/io_handler_opos.h"
#include "io/io_handler_serial.h"
#include "io/io_handler_spool.h"
#include "io/io_handler_tcp.h"
#include "receipt/zp_receipt.h"

namespace zp {
// Returns the parsed document so the caller can read the operation body from it. A throw part way
// through leaves every field assigned before it already changed.
xml::XmlDocument kDeviceHandler::Deserialize(const std::string& aXml) {
  xml::XmlDocument doc = xml::XmlDocument::Parse(aXml);
  const xml::XmlNode root = doc.Root();
  Type = krptUtil::GetNodeValueAsString(root, "Type");
  Driver = krptUtil::GetNodeValueAsString(root, "Driver");
  Method = krptUtil::GetNodeValueAsString(root, "Method");
  DeviceHandle = krptUtil::GetNodeValueAsInteger(root, "Handle");
  LogId = krptUtil::GetNodeValueAsString(root, "LogId");

  // Assumed marks a request with no Connection element; the connection then keeps the values it
  // already holds.
  fConnection->Assumed = !root.Child("Connection");
  if (const xml::XmlNode c = root.Child("Connection")) {
    kConnection& k = *fConnection;
    k.ConnectionType =
        kConnection::ConvertConnectionType(krptUtil::GetNodeValueAsString(c, "Type"));
    k.SetConnectTimeOut(krptUtil::GetNodeValueAsInteger(c, "ConnectTimeout"));
    k.SetReadTimeOut(krptUtil::GetNodeValueAsInteger(c, "ReadTimeout"));
    // Each type reads only its own fields, and the rest keep their prior values. TCP and HTTP read
    // Address, Port and the URL group; Serial reads the serial fields plus the URL group; OPOS
    // reads only DeviceName, DLL only LibraryName and Spool only PrinterName. Com reads nothing
    // beyond the two timeouts.
    const auto type = k.ConnectionType;
    const bool network = type == tkConnectionType::TCP || type == tkConnectionType::HTTP;
    const bool withUrl = network || type == tkConnectionType::Serial;
    if (type == tkConnectionType::OPOS)
      k.DeviceName = krptUtil::GetNodeValueAsString(c, "DeviceName");
    if (network) {
      k.Address = krptUtil::GetNodeValueAsString(c, "Address");
      k.Port = kConnection::CheckPort(krptUtil::GetNodeValueAsInteger(c, "Port"));
    }
    if (type == tkConnectionType::Serial) {
      k.SerialPort = krptUtil::GetNodeValueAsString(c, "SerialPort");
      k.Speed = krptUtil::GetNodeValueAsInteger(c, "Speed");
      k.DataBits = krptUtil::GetNodeValueAsInteger(c, "DataBits");
      k.Parity = kConnection::ConvertParity(krptUtil::GetNodeValueAsString(c, "Parity"));
      k.StopBits = krptUtil::GetNodeValueAsInteger(c, "StopBits");
    }
    if (withUrl) {
      k.URL = krptUtil::GetNodeValueAsString(c, "URL");
      k.AuthType = kConnection::ConvertAuthType(krptUtil::GetNodeValueAsString(c, "AuthType"));
      k.User = krptUtil::GetNodeValueAsString(c, "User");
      k.Password = krptUtil::GetNodeValueAsString(c, "Password");
    }
    if (type == tkConnectionType::DLL)
      k.LibraryName = krptUtil::GetNodeValueAsString(c, "LibraryName");
    if (type == tkConnectionType::Spool)
      k.PrinterName = krptUtil::GetNodeValueAsString(c, "PrinterName");
  }

  if (const xml::XmlNode p = root.Child("Parameters")) {
    // A repeated name repeats the first element's value; lookups find the first line.
    // Each name's first value is read once, so reading is linear in the request's size.
    std::unordered_map<std::string, std::string> firstValues;
    for (const xml::XmlNode& child : p.ChildElements()) {
      std::string name = child.Name();
      auto [it, added] = firstValues.try_emplace(std::move(name));
      if (added) it->second = krptUtil::GetElementValueAsString(child);
      // Names are stored lower-cased while values keep their case. For
      // <Timeout>5</Timeout><timeout>9</timeout> the map keys differ by case, so the lines are
      // timeout=5 and timeout=9, and a lookup returns timeout=5.
      fParameters.push_back(text::LowerCase(it->first) + "=" + it->second);
    }
  }

  // This runs after the Connection block, so a DeviceName parameter replaces the DeviceName that
  // block set, whatever the connection type.
  if (ParameterExists("DeviceName")) fConnection->DeviceName = GetParameter("DeviceName");
  if (ParameterExists("ConnectTimeout")) {
    const std::string v = GetParameter("ConnectTimeout");
    const auto n = TryParseInt32(v);
    // A value TryParseInt32 rejects throws here, failing the whole deserialization rather than
    // being skipped.
    if (!n) throw EZPError("'" + v + "' is not a valid integer value");
    fConnection->SetConnectTimeOut(*n);  // taken only when greater than 0
  }
  return doc;
}

// Writes every connection field whatever the type, so a Serial request also carries Address and
// Port with their current values.
std::string kDeviceHandler::Serialize() const {
  xml::XmlDocument doc;
  doc.AddDeclaration();
  xml::XmlNode root = doc.CreateRoot("ReceiptPrinterManager");
  root.SetAttribute("Version", "1.0");
  krptUtil::AddNode(root, "Type", Type);
  krptUtil::AddNode(root, "Driver", Driver);
  krptUtil::AddNode(root, "Method", Method);
  krptUtil::AddNode(root, "LogId", LogId);
  // The method is compared without letter case, so "Open" or "OPEN" also leaves Handle out.
  if (text::LowerCase(Method) != "open")
    krptUtil::AddNode(root, "Handle", std::to_string(DeviceHandle));
  const kConnection& k = *fConnection;
  xml::XmlNode c = root.AppendElement("Connection");
  krptUtil::AddNode(c, "Type", kConnection::ConnectionTypeToString(k.ConnectionType));
  krptUtil::AddNode(c, "ConnectTimeout", std::to_string(k.ConnectTimeOut()));
  krptUtil::AddNode(c, "ReadTimeout", std::to_string(k.ReadTimeOut()));
  krptUtil::AddNode(c, "Address", k.Address);
  krptUtil::AddNode(c, "Port", std::to_string(k.Port));
  krptUtil::AddNode(c, "URL", k.URL);
  krptUtil::AddNode(c, "AuthType", kConnection::AuthTypeToString(k.AuthType));
  krptUtil::AddNode(c, "User", k.User);
  krptUtil::AddNode(c, "Password", k.Password);
  krptUtil::AddNode(c, "SerialPort", k.SerialPort);
  krptUtil::AddNode(c, "Speed", std::to_string(k.Speed));
  krptUtil::AddNode(c, "DataBits", std::to_string(k.DataBits));
  krptUtil::AddNode(c, "Parity", kConnection::ParityToString(k.Parity));
  krptUtil::AddNode(c, "StopBits", std::to_string(k.StopBits));
  krptUtil::AddNode(c, "DeviceName", k.DeviceName);
  krptUtil::AddNode(c, "LibraryName", k.LibraryName);
  krptUtil::AddNode(c, "PrinterName", k.PrinterName);
  xml::XmlNode p = root.AppendElement("Parameters");
  // Names are written as stored: names read by Deserialize come back lower-cased, while names
  // added by SetParameter keep their case.
  for (const std::string& line : fParameters)
    krptUtil::AddNode(p, ExtractField(line, 1, '=', false), ExtractField(line, 2, '=', true));
  return doc.Serialize(true);
}

namespace {

bool IsAscii(std::string_view aText) {
  for (const char c : aText)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char AsciiLower(char c) {
  // Only A to Z change; adding 32 maps 'A' (65) to 'a' (97). NameMatches calls this only after
  // IsAscii has passed.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Whether aName lower-cased equals aLowerKey; ASCII names are compared in place, so a
// lookup among many parameters allocates nothing.
bool NameMatches(std::string_view aName, const std::string& aLowerKey) {
  // Non-ASCII names fall back to the same library lower-casing that built the key, so both sides
  // are folded alike.
  if (!IsAscii(aName)) return text::LowerCase(aName) == aLowerKey;
  if (aName.size() != aLowerKey.size()) return false;
  for (std::size_t i = 0; i < aName.size(); ++i)
    if (AsciiLower(aName[i]) != aLowerKey[i]) return false;
  return true;
}

}  // namespace

// Returns a pointer into fParameters, valid only until the vector next changes. The name part is
// the text before the first '=', or the whole line when there is none. The key is lower-cased
// once, so each line costs a single comparison.
const std::string* kDeviceHandler::FindParameterLine(const std::string& aName) const {
  const std::string key = text::LowerCase(aName);
  for (const std::string& line : fParameters) {
    const std::string_view name = std::string_view(line).substr(0, line.find('='));
    if (NameMatches(name, key)) return &line;
  }
  return nullptr;
}

std::string kDeviceHandler::GetParameter(const std::string& aName) const {
  const std::string* line = FindParameterLine(aName);
  return line != nullptr ? ExtractField(*line, 2, '=', true) : std::string();
}

bool kDeviceHandler::ParameterExists(const std::string& aName) const {
  return FindParameterLine(aName) != nullptr;
}

void kDeviceHandler::SetParameter(const std::string& aName, const std::string& aValue) {
  const std::string* line = FindParameterLine(aName);
  if (line != nullptr) {
    // The pointer is turned into an index so the line can be erased or replaced at that position.
    // The new line keeps aName's case: SetParameter("HexLog", "true") over hexlog=false stores
    // HexLog=true in the same slot.
    const auto index = static_cast<std::size_t>(line - fParameters.data());
    if (aValue.empty()) {
      fParameters.erase(fParameters.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
      fParameters[index] = aName + "=" + aValue;
    }
  } else if (!aValue.empty()) {
    // An empty value for an absent name adds nothing.
    fParameters.push_back(aName + "=" + aValue);
  }
}

std::unique_ptr<kIOHandler> kDeviceHandler::CreateIOHandler(const std::string& aLogDir) const {
  const std::string stem = Driver + "_" + LogId;
  std::unique_ptr<kIOHandler> handler;
  // Each handler gets fConnection.get(), which stays valid only while this object owns the
  // connection.
  switch (fConnection->ConnectionType) {
    case tkConnectionType::TCP:
      handler = std::make_unique<kIOHandler_TCP>(fConnection.get(), aLogDir, stem);
      break;
    case tkConnectionType::HTTP:
      handler = std::make_unique<kIOHandler_HTTP>(fConnection.get(), aLogDir, stem);
      break;
    case tkConnectionType::Spool:
      handler = std::make_unique<kIOHandler_Spool>(fConnection.get(), aLogDir, stem);
      break;
    case tkConnectionType::OPOS:
      handler = std::make_unique<kIOHandler_OPOS>(fConnection.get(), aLogDir, stem);
      break;
    case tkConnectionType::DLL:
      handler = std::make_unique<kIOHandler_Dll>(fConnection.get(), aLogDir, stem);
      break;
    case tkConnectionType::Com:
      handler = std::make_unique<kIOHandler_Com>(fConnection.get(), aLogDir, stem);
      break;
    case tkConnectionType::Serial:
      handler = std::make_unique<kIOHandler_Serial>(fConnection.get(), aLogDir, stem);
      break;
    default:
      // Any other connection type throws, so this never returns an empty pointer.
      throw EZPError("Connection Type " +
                     kConnection::ConnectionTypeToString(fConnection->ConnectionType) +
                     " is not available in this build");
  }
  // Hex logging is on only for "true" in any letter case; an absent parameter gives "" and leaves
  // it off.
  handler->SetHexLog(text::LowerCase(GetParameter("HexLog")) == "true");
  return handler;
}

}  // namespace zp
