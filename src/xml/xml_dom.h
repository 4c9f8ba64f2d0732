// A small DOM over pugixml.  Nodes are cheap handles passed by value; a document owns
// its tree.  Parse failures and misuse raise EZPError with a readable message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace zp::xml {

// Whether aName is an XML 1.0 name (an element or attribute name), UTF-8.
bool IsValidName(std::string_view aName);

// Raises EZPError unless aText (UTF-8, whatever its declaration says) is a well-formed
// XML 1.0 document without a document type declaration.  The message names the fault
// and its line and column: "XML parse error: <fault> at line L, column C", or
// "XML document has no root element", or "XML parse error: DTD is prohibited at ...".
void CheckWellFormed(std::string_view aText);
// The same verdict from expat alone, without the fast check in front of it (tests and
// fuzzing compare the two).
void ExpatCheckWellFormed(std::string_view aText);

class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(pugi::xml_node aNode) : fNode(aNode) {}

  bool IsNull() const { return !fNode; }
  explicit operator bool() const { return static_cast<bool>(fNode); }
  std::string Name() const { return fNode.name(); }

  // First direct child element whose name equals aName exactly (letter case included).
  XmlNode Child(std::string_view aName) const;
  std::vector<XmlNode> ChildElements() const;

  // The element's text: nullopt for an element without content; the concatenated text of
  // an element that holds only text.  An element that holds elements has no text value:
  // reading it raises.
  std::optional<std::string> Text() const;
  // Replaces the content by one text node.
  void SetText(std::string_view aText);

  std::optional<std::string> Attribute(std::string_view aName) const;
  void SetAttribute(std::string_view aName, std::string_view aValue);

  // Appends a new element as the last child and returns it; raises EZPError for a name
  // that is not an XML name.
  XmlNode AppendElement(std::string_view aName);

  pugi::xml_node Raw() const { return fNode; }

 private:
  pugi::xml_node fNode;
};

class XmlDocument {
 public:
  XmlDocument();
  // Parses UTF-8 text; raises EZPError (CheckWellFormed) for text that is not a
  // well-formed document or that holds a document type declaration.  Whitespace-only
  // text is kept as text.
  static XmlDocument Parse(std::string_view aText);

  XmlNode Root() const;
  XmlNode CreateRoot(std::string_view aName);
  // Adds <?xml version="1.0" encoding="utf-8"?> in front when serialised.
  void AddDeclaration();

  // The document as text: compact (no indentation, no line breaks) or indented.
  std::string Serialize(bool aIndent = false) const;

 private:
  std::unique_ptr<pugi::xml_document> fDoc;
};

}  // namespace zp::xml
