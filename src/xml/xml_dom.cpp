#include "xml/xml_dom.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

#include "base/errors.h"
#include "xml/xml_quick_check.h"

namespace zp::xml {
namespace {

// What the well-formedness check saw: whether the root element started, and the reason
// it stopped the parser itself (a document type declaration).
struct CheckState {
  XML_Parser parser = nullptr;
  bool sawElement = false;
  std::string refusal;
};

std::string Position(XML_Parser aParser) {
  return "line " + std::to_string(XML_GetCurrentLineNumber(aParser)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(aParser) + 1);
}

// XML 1.0 (fifth edition) name characters, by code point.
bool IsNameStartChar(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsValidName(std::string_view aName) {
  std::size_t pos = 0;
  bool first = true;
  while (pos < aName.size()) {
    const Utf8Char c = Utf8CharAt(aName, pos);
    if (c.length == 0 || !(first ? IsNameStartChar(c.code) : IsNameChar(c.code))) return false;
    pos += c.length;
    first = false;
  }
  return !first;
}

namespace {

void RequireName(std::string_view aName, const char* aWhat) {
  if (!IsValidName(aName))
    throw EZPError("Invalid XML " + std::string(aWhat) + " name: [" + std::string(aName) + "]");
}

}  // namespace

namespace {

// Parsers kept for reuse: creating one costs more than checking a small document (its
// tables, and a hash salt read from the system's random source).  Each reused parser is
// reset and gets a salt of its own drawn from one random generator seeded once.
class ParserPool {
 public:
  ~ParserPool() {
    for (XML_Parser p : fFree)
      XML_ParserFree(p);
  }
  XML_Parser Take() {
    std::lock_guard<std::mutex> lock(fLock);
    if (fFree.empty()) return XML_ParserCreate("UTF-8");
    XML_Parser p = fFree.back();
    fFree.pop_back();
    if (XML_ParserReset(p, "UTF-8") != XML_TRUE) {
      XML_ParserFree(p);
      return XML_ParserCreate("UTF-8");
    }
    XML_SetHashSalt(p, static_cast<unsigned long>(fSalt()));
    return p;
  }
  void Give(XML_Parser aParser) {
    std::lock_guard<std::mutex> lock(fLock);
    if (fFree.size() < kKept) {
      fFree.push_back(aParser);
    } else {
      XML_ParserFree(aParser);
    }
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex fLock;
  std::vector<XML_Parser> fFree;
  std::mt19937_64 fSalt{std::random_device{}()};
};

ParserPool& Parsers() {
  static ParserPool pool;
  return pool;
}

}  // namespace

void CheckWellFormed(std::string_view aText) {
  // The everyday documents pass a fast check of their own; expat gives the verdict and
  // the message for everything else.
  if (!QuickWellFormed(aText)) ExpatCheckWellFormed(aText);
}

void ExpatCheckWellFormed(std::string_view aText) {
  // The text is UTF-8 whatever its declaration says (requests arrive as UTF-16 and are
  // converted; terminal payloads are decoded from UTF-8 before they get here).
  XML_Parser parser = Parsers().Take();
  if (parser == nullptr) throw EZPError("XML parser could not be created");
  struct Release {
    XML_Parser p;
    ~Release() { Parsers().Give(p); }
  } release{parser};
  CheckState state;
  state.parser = parser;
  XML_SetUserData(parser, &state);
  XML_SetStartElementHandler(parser, [](void* aData, const XML_Char*, const XML_Char**) {
    static_cast<CheckState*>(aData)->sawElement = true;
  });
  // A document type declaration could define entities that expand without bound or
  // change values: refuse the document where the declaration starts.
  XML_SetStartDoctypeDeclHandler(
      parser, [](void* aData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* s = static_cast<CheckState*>(aData);
        s->refusal = "XML parse error: DTD is prohibited at " + Position(s->parser);
        XML_StopParser(s->parser, XML_FALSE);
      });
  constexpr std::size_t kChunk = 1 << 20;
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kChunk, aText.size() - pos);
    const bool last = pos + n == aText.size();
    if (XML_Parse(parser, aText.data() + pos, static_cast<int>(n), last ? 1 : 0) != XML_STATUS_OK) {
      if (!state.refusal.empty()) throw EZPError(state.refusal);
      const XML_Error code = XML_GetErrorCode(parser);
      if (code == XML_ERROR_NO_ELEMENTS && !state.sawElement)
        throw EZPError("XML document has no root element");
      throw EZPError("XML parse error: " + std::string(XML_ErrorString(code)) + " at " +
                     Position(parser));
    }
    pos += n;
  } while (pos < aText.size());
}

XmlNode XmlNode::Child(std::string_view aName) const {
  // No element name holds a NUL.  A usual name is looked up by pugixml itself (one call
  // instead of three per sibling); it matches any named node, so a match that is not an
  // element (a declaration) sends the lookup through the loop below.
  if (aName.empty() || aName.find('\0') != std::string_view::npos) return {};
  char name[128];
  if (aName.size() < sizeof name) {
    std::memcpy(name, aName.data(), aName.size());
    name[aName.size()] = '\0';
    const pugi::xml_node c = fNode.child(name);
    if (!c) return {};
    if (c.type() == pugi::node_element) return XmlNode(c);
  }
  for (pugi::xml_node c = fNode.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && aName == std::string_view(c.name())) return XmlNode(c);
  }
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
  if (!a) {
    RequireName(aName, "attribute");
    a = fNode.append_attribute(name.c_str());
  }
  a.set_value(std::string(aValue).c_str());
}

XmlNode XmlNode::AppendElement(std::string_view aName) {
  RequireName(aName, "element");
  return XmlNode(fNode.append_child(std::string(aName).c_str()));
}

XmlDocument::XmlDocument() : fDoc(std::make_unique<pugi::xml_document>()) {}

XmlDocument XmlDocument::Parse(std::string_view aText) {
  CheckWellFormed(aText);
  XmlDocument doc;
  // Whitespace-only text is content: only an element without content reads as empty.
  const pugi::xml_parse_result r = doc.fDoc->load_buffer(
      aText.data(), aText.size(),
      pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata, pugi::encoding_utf8);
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
  RequireName(aName, "element");
  return XmlNode(fDoc->append_child(std::string(aName).c_str()));
}

void XmlDocument::AddDeclaration() {
  pugi::xml_node decl = fDoc->prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
}

std::string XmlDocument::Serialize(bool aIndent) const {
  // Written straight into the string (a stream would cost a locale and a second copy).
  struct Writer : pugi::xml_writer {
    std::string text;
    void write(const void* aData, std::size_t aSize) override {
      text.append(static_cast<const char*>(aData), aSize);
    }
  } out;
  const unsigned flags = (aIndent ? pugi::format_indent : pugi::format_raw) |
                         pugi::format_no_empty_element_tags | pugi::format_no_declaration;
  fDoc->save(out, "  ", flags, pugi::encoding_utf8);
  return std::move(out.text);
}

}  // namespace zp::xml
