#pragma once

#include <cstddef>
#include <string_view>

namespace zp::xml {

// A fast single-pass check for the documents this library exchanges every day: true only
// when the UTF-8 text is a well-formed XML document built from the common constructs
// (an optional `<?xml version="1.0" ...?>` declaration, elements with ASCII names,
// attributes, text, the five predefined entities, character references, CDATA sections,
// comments and processing instructions) and nothing else.  False means "not shown
// well-formed here": the caller then asks expat, which gives the verdict and the exact
// message.  It must never say true for a text that expat refuses; anything unusual (a
// document type declaration, a byte order mark, non-ASCII names, an unusual declaration)
// answers false.
bool QuickWellFormed(std::string_view aText);

// The code point of the well-formed UTF-8 sequence at aText[aPos] (no overlong form, no
// surrogate, nothing above U+10FFFF) and the sequence's length; length 0 when none starts
// there.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};
Utf8Char Utf8CharAt(std::string_view aText, std::size_t aPos);

}  // namespace zp::xml
