#include "xml/xml_dom.h"

#include <sstream>

#include "base/errors.h"

namespace zp::xml {
XmlNode XmlNode::Child(std::string_view aName) const {
  const std::string name = std::string(aName);
  for (pugi::xml_node c = fNode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && name == c.name()) return XmlNode(c);
  return {};
}

std::vector<XmlNode> XmlNode::ChildElements() const {
  std::vector<XmlNode> out;
  for (pugi::xml_node c = fNode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.emplace_back(c);
  return out;
}

std::optional<std::string> XmlNode::Text() const {
  std::optional<std::string> text;
  for (pugi::xml_node c = fNode.first_child(); c; c = c.next_sibling()) {
    switch (c.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (!text) text.emplace();
        text->append(c.value());
        break;
      case pugi::node_element:
        throw EZPError("Element " + std::string(fNode.name()) +
                       " holds elements and has no text value");
      default:
        break;
    }
  }
  return text;
}

void XmlNode::SetText(std::string_view aText) {
  while (fNode.first_child())
    fNode.remove_child(fNode.first_child());
  if (!aText.empty()) fNode.append_child(pugi::node_pcdata).set_value(std::string(aText).c_str());
}

std::optional<std::string> XmlNode::Attribute(std::string_view aName) const {
  const pugi::xml_attribute a = fNode.attribute(std::string(aName).c_str());
  if (!a) return std::nullopt;
  return std::string(a.value());
}

void XmlNode::SetAttribute(std::string_view aName, std::string_view aValue) {
  const std::string name = std::string(aName);
  pugi::xml_attribute a = fNode.attribute(name.c_str());
  if (!a) a = fNode.append_attribute(name.c_str());
  a.set_value(std::string(aValue).c_str());
}

XmlNode XmlNode::AppendElement(std::string_view aName) {
  return XmlNode(fNode.append_child(std::string(aName).c_str()));
}

XmlDocument::XmlDocument() : fDoc(std::make_unique<pugi::xml_document>()) {}

XmlDocument XmlDocument::Parse(std::string_view aText) {
  XmlDocument doc;
  const pugi::xml_parse_result r =
      doc.fDoc->load_buffer(aText.data(), aText.size(),
                            pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!r) {
    if (r.status == pugi::status_no_document_element)
      throw EZPError("XML document has no root element");
    throw EZPError("XML parse error: " + std::string(r.description()) + " at offset " +
                   std::to_string(r.offset));
  }
  int roots = 0;
  for (pugi::xml_node c = doc.fDoc->first_child(); c; c = c.next_sibling())
    roots += c.type() == pugi::node_element ? 1 : 0;
  if (roots == 0) throw EZPError("XML document has no root element");
  if (roots > 1) throw EZPError("XML document has more than one root element");
  return doc;
}

XmlNode XmlDocument::Root() const {
  return XmlNode(fDoc->document_element());
}

XmlNode XmlDocument::CreateRoot(std::string_view aName) {
  return XmlNode(fDoc->append_child(std::string(aName).c_str()));
}

void XmlDocument::AddDeclaration() {
  pugi::xml_node decl = fDoc->prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
}

std::string XmlDocument::Serialize(bool aIndent) const {
  std::ostringstream out;
  const unsigned flags = (aIndent ? pugi::format_indent : pugi::format_raw) |
                         pugi::format_no_empty_element_tags | pugi::format_no_declaration;
  fDoc->save(out, "  ", flags, pugi::encoding_utf8);
  return out.str();
}

}  // namespace zp::xml
