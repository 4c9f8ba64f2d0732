// The XML layer and the node readers fed arbitrary text (and the fast well-formedness
// check compared with expat's verdict): parse, walk every element,
// read every child with each typed reader, serialise.  Only the system's own error may
// leave a reader; anything else (and any sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/errors.h"
#include "receipt/zp_receipt.h"
#include "xml/xml_dom.h"
#include "xml/xml_quick_check.h"

namespace {

using zp::EZPError;
using zp::krptUtil;
using zp::xml::XmlNode;

template <typename F>
void Try(F&& aRead) {
  try {
    aRead();
  } catch (const EZPError&) {
  }
}

void Walk(const XmlNode& aNode, int aDepth) {
  if (aDepth > 48) return;
  Try([&] { (void)aNode.Text(); });
  (void)aNode.Attribute("Type");
  for (const XmlNode& child : aNode.ChildElements()) {
    const std::string name = child.Name();
    Try([&] { (void)krptUtil::GetNodeValueAsString(aNode, name); });
    Try([&] { (void)krptUtil::GetNodeValueAsInteger(aNode, name); });
    Try([&] { (void)krptUtil::GetNodeValueAsCurrency(aNode, name); });
    Try([&] { (void)krptUtil::GetNodeValueAsBoolean(aNode, name, false); });
    Try([&] { (void)krptUtil::GetNodeValueAsDate(aNode, name); });
    Try([&] { (void)krptUtil::GetNodeValueAsDateTime(aNode, name); });
    Try([&] { (void)krptUtil::TryGetNodeValueAsDateTime(aNode, name); });
    Try([&] { (void)krptUtil::HasNode(aNode, name); });
    Try([&] { (void)krptUtil::GetAttributeValueAsString(child, "Version"); });
    Walk(child, aDepth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  // The fast check must never pass a text that expat refuses.
  if (zp::xml::QuickWellFormed(text)) {
    try {
      zp::xml::ExpatCheckWellFormed(text);
    } catch (const EZPError&) {
      std::abort();
    }
  }
  try {
    const zp::xml::XmlDocument doc = zp::xml::XmlDocument::Parse(text);
    Walk(doc.Root(), 0);
    (void)doc.Serialize(false);
    (void)doc.Serialize(true);
  } catch (const EZPError&) {
  }
  return 0;
}
