// Calls the library's operations the way a host does: the request as an OLE string in,
// the fragment and error text as OLE strings out, released after reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/exports.h"
#include "platform/ole_string.h"
#include "xml/xml_dom.h"

namespace zp::test {

struct CallResult {
  std::int16_t status = 0;
  std::string output;
  std::string error;
  bool outputNull = true;
  bool errorNull = true;
};

inline CallResult Call(ExportOperation aOperation, const std::string& aRequest) {
  BSTR in = ToBstr(aRequest);
  BSTR out = reinterpret_cast<BSTR>(0x1);  // the export must overwrite the slots
  BSTR err = reinterpret_cast<BSTR>(0x1);
  CallResult r;
  r.status = RunExport(aOperation, in, &out, &err);
  r.outputNull = out == nullptr;
  r.errorNull = err == nullptr;
  r.output = FromBstr(out);
  r.error = FromBstr(err);
  platform::OleFreeString(in);
  platform::OleFreeString(out);
  platform::OleFreeString(err);
  return r;
}

// The elements of a fragment, in order, as (name, text) pairs.
inline std::vector<std::pair<std::string, std::string>> Elements(const std::string& aFragment) {
  const xml::XmlDocument doc = xml::XmlDocument::Parse("<F>" + aFragment + "</F>");
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : doc.Root().ChildElements())
    out.emplace_back(e.Name(), e.Text().value_or(""));
  return out;
}

inline std::string Element(const std::string& aFragment, const std::string& aName) {
  for (const auto& [n, v] : Elements(aFragment))
    if (n == aName) return v;
  return "(absent)";
}

}  // namespace zp::test
