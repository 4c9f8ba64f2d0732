#include "xml/xml_quick_check.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zp::xml {
namespace {

// Byte classes.  Name characters are ASCII only: expat classifies non-ASCII name
// characters by an older table than the current XML edition, so such names are left to
// it.
enum : std::uint8_t {
  kNameStart = 1,  // A-Z a-z _
  kName = 2,       // name start, digits, - . :
  kSpace = 4,      // space, tab, CR, LF
  kPlain = 8,      // a byte that text may hold as it is: printable ASCII except < & ] > " '
  kText = 16,      // a byte element text may hold as it is: plain, " and '
};

constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c)
    t[static_cast<std::size_t>(c)] = kPlain;
  for (const char c : std::string_view("<&]>\"'"))
    t[static_cast<unsigned char>(c)] = 0;
  for (int c = 'A'; c <= 'Z'; ++c)
    t[static_cast<std::size_t>(c)] |= kNameStart | kName;
  for (int c = 'a'; c <= 'z'; ++c)
    t[static_cast<std::size_t>(c)] |= kNameStart | kName;
  t['_'] |= kNameStart | kName;
  t[':'] |= kName;
  for (int c = '0'; c <= '9'; ++c)
    t[static_cast<std::size_t>(c)] |= kName;
  t['-'] |= kName;
  t['.'] |= kName;
  for (const char c : std::string_view(" \t\r\n"))
    t[static_cast<unsigned char>(c)] = kSpace | kPlain;
  for (std::size_t c = 0; c < 256; ++c)
    if ((t[c] & kPlain) != 0 || c == '"' || c == '\'') t[c] |= kText;
  return t;
}();

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

class Checker {
 public:
  explicit Checker(std::string_view aText)
      : p_(reinterpret_cast<const std::uint8_t*>(aText.data())), end_(p_ + aText.size()) {}

  bool Document() {
    if (Starts("<?xml") && p_ + 5 < end_ && (kClass[p_[5]] & kSpace) != 0) {
      p_ += 5;
      if (!XmlDeclaration()) return false;
    }
    bool sawRoot = false;
    while (true) {
      SkipSpace();
      if (p_ == end_) return sawRoot;
      if (*p_ != '<') return false;  // text outside the root element
      if (Starts("<!--")) {
        if (!Comment()) return false;
      } else if (Starts("<?")) {
        if (!ProcessingInstruction()) return false;
      } else if (!sawRoot && p_ + 1 < end_ && (kClass[p_[1]] & kNameStart) != 0) {
        if (!Element()) return false;
        sawRoot = true;
      } else {
        return false;  // a second root, a document type declaration, or junk
      }
    }
  }

 private:
  bool Starts(std::string_view aPrefix) const {
    return static_cast<std::size_t>(end_ - p_) >= aPrefix.size() &&
           std::string_view(reinterpret_cast<const char*>(p_), aPrefix.size()) == aPrefix;
  }

  void SkipSpace() {
    while (p_ < end_ && (kClass[*p_] & kSpace) != 0)
      ++p_;
  }

  // A name of ASCII name characters; empty when none starts here.
  std::string_view Name() {
    const std::uint8_t* const start = p_;
    if (p_ == end_ || (kClass[*p_] & kNameStart) == 0) return {};
    ++p_;
    while (p_ < end_ && (kClass[*p_] & kName) != 0)
      ++p_;
    return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start)};
  }

  // One non-ASCII character of well-formed UTF-8 that XML allows.
  bool MultiByte() {
    const Utf8Char c =
        Utf8CharAt({reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_)}, 0);
    if (c.length == 0 || !IsXmlChar(c.code)) return false;
    p_ += c.length;
    return true;
  }

  // The characters up to aStop of a comment, processing instruction or CDATA section (the
  // caller found its end): each must be a character XML allows; markup characters are
  // plain text there.
  bool CharsUntil(const std::uint8_t* aStop) {
    while (p_ < aStop) {
      if (*p_ >= 0x80) {
        if (!MultiByte() || p_ > aStop) return false;
      } else if ((kClass[*p_] & kPlain) == 0 && *p_ != '<' && *p_ != '&' && *p_ != ']' &&
                 *p_ != '>' && *p_ != '"' && *p_ != '\'') {
        return false;  // a control character or DEL
      } else {
        ++p_;
      }
    }
    return true;
  }

  const std::uint8_t* Find(std::string_view aNeedle) const {
    const std::string_view rest(reinterpret_cast<const char*>(p_),
                                static_cast<std::size_t>(end_ - p_));
    const std::size_t at = rest.find(aNeedle);
    return at == std::string_view::npos ? nullptr : p_ + at;
  }

  // After "&": one of the five predefined entities or a character reference to a
  // character XML allows.
  bool Reference() {
    ++p_;
    if (p_ < end_ && *p_ == '#') {
      ++p_;
      const bool hex = p_ < end_ && *p_ == 'x';
      if (hex) ++p_;
      std::uint32_t value = 0;
      int digits = 0;
      while (p_ < end_ && *p_ != ';') {
        const std::uint8_t b = *p_;
        std::uint32_t d;
        if (b >= '0' && b <= '9') {
          d = b - '0';
        } else if (hex && b >= 'a' && b <= 'f') {
          d = b - 'a' + 10;
        } else if (hex && b >= 'A' && b <= 'F') {
          d = b - 'A' + 10;
        } else {
          return false;
        }
        value = value * (hex ? 16u : 10u) + d;
        if (value > 0x10FFFF || ++digits > 8) return false;
        ++p_;
      }
      if (p_ == end_ || digits == 0 || !IsXmlChar(value)) return false;
      ++p_;
      return true;
    }
    const std::string_view name = Name();
    if (p_ == end_ || *p_ != ';') return false;
    ++p_;
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
  }

  bool Comment() {
    p_ += 4;
    const std::uint8_t* const close = Find("--");
    if (close == nullptr || close + 2 >= end_ || close[2] != '>') return false;
    if (!CharsUntil(close)) return false;
    p_ = close + 3;
    return true;
  }

  bool ProcessingInstruction() {
    p_ += 2;
    const std::string_view target = Name();
    if (target.empty() || target.size() == 3) {
      // "xml" in any case is reserved; other three-letter targets are rare enough to leave
      // to expat as well.
      return false;
    }
    if (Starts("?>")) {
      p_ += 2;
      return true;
    }
    if (p_ == end_ || (kClass[*p_] & kSpace) == 0) return false;
    const std::uint8_t* const close = Find("?>");
    if (close == nullptr || !CharsUntil(close)) return false;
    p_ = close + 2;
    return true;
  }

  bool CData() {
    p_ += 9;  // <![CDATA[
    const std::uint8_t* const close = Find("]]>");
    if (close == nullptr || !CharsUntil(close)) return false;
    p_ = close + 3;
    return true;
  }

  // After an attribute's name: white space, '=', white space and the opening quote,
  // which is passed back.
  bool OpenValue(std::uint8_t& aQuote) {
    SkipSpace();
    if (p_ == end_ || *p_ != '=') return false;
    ++p_;
    SkipSpace();
    if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
    aQuote = *p_++;
    return true;
  }

  // After "<?xml" and a space: version="1.0", then optionally an encoding and a
  // standalone declaration of the usual forms.
  bool XmlDeclaration() {
    const auto pseudo = [this](std::string_view aName, std::string_view& aValue) {
      SkipSpace();
      if (!Starts(aName)) return false;
      p_ += aName.size();
      std::uint8_t quote = 0;
      if (!OpenValue(quote)) return false;
      const std::uint8_t* const start = p_;
      while (p_ < end_ && *p_ != quote)
        ++p_;
      if (p_ == end_) return false;
      aValue = {reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start)};
      ++p_;
      return true;
    };
    std::string_view value;
    if (!pseudo("version", value) || value != "1.0") return false;
    const std::uint8_t* const afterVersion = p_;
    if (pseudo("encoding", value)) {
      if (value.empty() || (kClass[static_cast<unsigned char>(value[0])] & kNameStart) == 0 ||
          value[0] == '_')
        return false;
      for (const char c : value)
        if ((kClass[static_cast<unsigned char>(c)] & kName) == 0 || c == ':') return false;
    } else {
      p_ = afterVersion;
    }
    const std::uint8_t* const afterEncoding = p_;
    if (pseudo("standalone", value)) {
      if (value != "yes" && value != "no") return false;
    } else {
      p_ = afterEncoding;
    }
    SkipSpace();
    if (!Starts("?>")) return false;
    // Each pseudo-attribute must follow white space, which the loop above allowed to be
    // absent: require it explicitly by checking the characters before each name.
    p_ += 2;
    return SpacedDeclaration(afterVersion, afterEncoding);
  }

  // The declaration's pseudo-attributes were each preceded by white space.
  bool SpacedDeclaration(const std::uint8_t* aAfterVersion,
                         const std::uint8_t* aAfterEncoding) const {
    for (const std::uint8_t* mark : {aAfterVersion, aAfterEncoding}) {
      // A following pseudo-attribute starts with a letter right after mark's spaces; if
      // there were none, the letter touches the closing quote.
      if (mark < end_ && (kClass[*mark] & kNameStart) != 0) return false;
    }
    return true;
  }

  // A start tag with its attributes; on return p_ is past '>' or "/>".
  bool StartTag(std::string_view& aName, bool& aEmpty) {
    ++p_;  // <
    aName = Name();
    attributes_.clear();
    while (true) {
      const std::uint8_t* const beforeSpace = p_;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == '>') {
        ++p_;
        aEmpty = false;
        return true;
      }
      if (*p_ == '/') {
        if (p_ + 1 == end_ || p_[1] != '>') return false;
        p_ += 2;
        aEmpty = true;
        return true;
      }
      if (p_ == beforeSpace) return false;  // an attribute must follow white space
      const std::string_view attribute = Name();
      if (attribute.empty()) return false;
      for (const std::string_view seen : attributes_)
        if (seen == attribute) return false;
      attributes_.push_back(attribute);
      std::uint8_t quote = 0;
      if (!OpenValue(quote)) return false;
      while (true) {
        if (p_ == end_) return false;
        const std::uint8_t b = *p_;
        if (b == quote) {
          ++p_;
          break;
        }
        if ((kClass[b] & kPlain) != 0 || b == ']' || b == '"' || b == '\'') {
          ++p_;
        } else if (b == '>') {
          if (p_[-1] == ']' && p_[-2] == ']') return false;  // ]]> is left to expat
          ++p_;
        } else if (b == '&') {
          if (!Reference()) return false;
        } else if (b >= 0x80) {
          if (!MultiByte()) return false;
        } else {
          return false;  // <, or a control character
        }
      }
    }
  }

  // The root element and everything in it, with an explicit stack of open elements.
  bool Element() {
    std::string_view name;
    bool empty = false;
    if (!StartTag(name, empty)) return false;
    if (empty) return true;
    open_.clear();
    open_.push_back(name);
    while (!open_.empty()) {
      // Text up to the next markup.
      while (p_ < end_) {
        while (p_ < end_ && (kClass[*p_] & kText) != 0)
          ++p_;
        if (p_ == end_) break;
        const std::uint8_t b = *p_;
        if (b == '<') {
          break;
        } else if (b == '&') {
          if (!Reference()) return false;
        } else if (b == '>') {
          if (p_ - begin_ >= 2 && p_[-1] == ']' && p_[-2] == ']') return false;  // ]]>
          ++p_;
        } else if (b == ']') {
          ++p_;
        } else if (b >= 0x80) {
          if (!MultiByte()) return false;
        } else {
          return false;  // a control character
        }
      }
      if (p_ == end_ || p_ + 1 == end_) return false;
      const std::uint8_t next = p_[1];
      if (next == '/') {
        p_ += 2;
        if (Name() != open_.back()) return false;
        SkipSpace();
        if (p_ == end_ || *p_ != '>') return false;
        ++p_;
        open_.pop_back();
      } else if (next == '!') {
        if (Starts("<!--")) {
          if (!Comment()) return false;
        } else if (Starts("<![CDATA[")) {
          if (!CData()) return false;
        } else {
          return false;
        }
      } else if (next == '?') {
        if (!ProcessingInstruction()) return false;
      } else if ((kClass[next] & kNameStart) != 0) {
        if (!StartTag(name, empty)) return false;
        if (!empty) open_.push_back(name);
      } else {
        return false;
      }
    }
    return true;
  }

  const std::uint8_t* p_;
  const std::uint8_t* const end_;
  const std::uint8_t* const begin_ = p_;
  std::vector<std::string_view> open_;
  std::vector<std::string_view> attributes_;
};

}  // namespace

Utf8Char Utf8CharAt(std::string_view aText, std::size_t aPos) {
  const auto b0 = static_cast<unsigned char>(aText[aPos]);
  if (b0 < 0x80) return {b0, 1};
  int extra;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    c = b0 & 0x0Fu;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    c = b0 & 0x07u;
  } else {
    return {};
  }
  if (aText.size() - aPos <= static_cast<std::size_t>(extra)) return {};
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(aText[aPos + static_cast<std::size_t>(i)]);
    if ((b & 0xC0u) != 0x80u) return {};
    c = (c << 6) | (b & 0x3Fu);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, static_cast<std::size_t>(extra) + 1};
}

bool QuickWellFormed(std::string_view aText) {
  Checker checker(aText);
  return checker.Document();
}

}  // namespace zp::xml
