/*
 * Expands message patterns in one pass over the pattern, consuming one argument per conversion.
 * FormatText reads the optional index, '-' flag, width and precision, then picks the argument at
 * the running index and renders it. Integers go through snprintf, floating values through CNumber
 * and then Regionalised, and strings through Utf16Left. Pad then widens each piece. CNumber uses
 * std::to_chars, so numbers don't depend on the C library's locale; Regionalised then puts in the
 * regional separators. Widths and precisions count UTF-16 code units, like the other text rules.
 */
#include "base/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "base/errors.h"
#include "base/text.h"
#include "platform/locale.h"

namespace zp {
namespace {

// Pads with blanks up to aWidth UTF-16 code units, on the right when aLeft; text that is already
// as wide or wider comes back unchanged and is never cut.
std::string Pad(std::string aText, int aWidth, bool aLeft) {
  const auto len = static_cast<int>(text::Utf16Length(aText));
  if (aWidth > len) {
    const std::string fill(static_cast<std::size_t>(aWidth - len), ' ');
    aText = aLeft ? aText + fill : fill + aText;
  }
  return aText;
}

// A number formatted in the C locale ("-1234567.50", "1.5E+03") with the regional
// separators: the decimal separator in place of ".", and for %n the thousands separator
// between groups of three digits of the integer part.
std::string Regionalised(const std::string& aNumber, bool aGrouped) {
  const auto settings = platform::Regional();
  const auto dot = aNumber.find('.');
  std::string intPart = aNumber.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : aNumber.substr(dot + 1);
  if (aGrouped) {
    // The sign is taken off before grouping so that "-123" does not become "-,123".
    const bool neg = !intPart.empty() && intPart[0] == '-';
    if (neg) intPart.erase(0, 1);
    std::string out;
    for (std::size_t i = 0; i < intPart.size(); ++i) {
      // A separator goes before each digit that has a multiple of three digits to its right:
      // "1234567" gets one before "2" and one before "5", giving 1,234,567 with the locale's
      // separator.
      if (i > 0 && (intPart.size() - i) % 3 == 0) out += settings->thousandSeparator;
      out += intPart[i];
    }
    intPart = (neg ? "-" : "") + out;
  }
  return dot == std::string::npos ? intPart : intPart + settings->decimalSeparator + fraction;
}

// printf's %.*f and %.*G, independent of the C library's locale; for 'e' aPrecision
// digits in all ("-d.ddd...E+ddd") with a sign and at least three digits in the exponent.
std::string CNumber(char aType, int aPrecision, double aValue) {
  char buf[512];
  const std::chars_format format = aType == 'e'   ? std::chars_format::scientific
                                   : aType == 'g' ? std::chars_format::general
                                                  : std::chars_format::fixed;
  // to_chars counts scientific precision after the point, so one is taken off to make aPrecision
  // the total digit count; 15 gives 14 decimals.
  const int precision = aType == 'e' ? std::max(aPrecision, 1) - 1 : aPrecision;
  const auto r = std::to_chars(buf, buf + sizeof buf, aValue, format, precision);
  // When to_chars fails, the piece is empty.
  std::string out(buf, r.ec == std::errc() ? r.ptr : buf);
  if (aType == 'e' || aType == 'g')
    for (char& c : out)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto exponent = out.find('E');
  if (aType == 'e' && exponent != std::string::npos && exponent + 2 < out.size()) {
    const std::size_t digits = out.size() - exponent - 2;  // after "E+" or "E-"
    // to_chars writes at least two exponent digits, so "1.5E+03" becomes "1.5E+003".
    if (digits < 3) out.insert(exponent + 2, 3 - digits, '0');
  }
  return out;
}

}  // namespace

std::string FormatText(std::string_view aPattern, const std::vector<tZP_FormatArg>& aArgs) {
  auto fail = [&]() -> EZPError {
    return EZPError("Format '" + std::string(aPattern) + "' invalid or incompatible with argument");
  };
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < aPattern.size(); ++i) {
    if (aPattern[i] != '%') {
      out += aPattern[i];
      continue;
    }
    // A lone '%' at the end of the pattern is an error.
    if (++i >= aPattern.size()) throw fail();
    if (aPattern[i] == '%') {
      out += '%';
      continue;
    }
    // Reads a run of decimal digits at i and returns -1 when there are none; values above 100000
    // raise, which keeps widths and precisions bounded.
    auto number = [&]() {
      int v = -1;
      while (i < aPattern.size() && aPattern[i] >= '0' && aPattern[i] <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (aPattern[i] - '0');
        if (v > 100000) throw fail();
        ++i;
      }
      return v;
    };
    int first = number();
    // Digits followed by ':' are an argument index, not a width, and later conversions continue
    // from it: "%1:s %s" uses arguments 1 and 2.
    if (i < aPattern.size() && aPattern[i] == ':') {
      if (first < 0) throw fail();
      next = static_cast<std::size_t>(first);
      ++i;
      first = -1;
    }
    bool left = false;
    // The '-' flag is only looked for when no digits came first, so it must come before the width.
    if (first < 0 && i < aPattern.size() && aPattern[i] == '-') {
      left = true;
      ++i;
    }
    const int width = first >= 0 ? first : number();
    int precision = -1;
    if (i < aPattern.size() && aPattern[i] == '.') {
      ++i;
      precision = number();
      // A '.' with no digits after it means precision 0.
      if (precision < 0) precision = 0;
    }
    if (i >= aPattern.size() || next >= aArgs.size()) throw fail();
    // Setting bit 0x20 folds ASCII upper-case letters to lower case, so "%D" and "%d" are the same
    // conversion.
    const char type = static_cast<char>(aPattern[i] | 0x20);
    const tZP_FormatArg& arg = aArgs[next++];
    std::string piece;
    char buf[512];
    if (type == 'd' || type == 'u' || type == 'x') {
      const auto* v = std::get_if<std::int64_t>(&arg);
      if (v == nullptr) throw fail();
      if (type == 'x') {
        // %x prints the 64-bit pattern of the value in upper-case hex, so -1 gives
        // FFFFFFFFFFFFFFFF.
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(*v));
      } else {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*v));
      }
      piece = buf;
      // The precision is the least number of digits; zeros go after the sign.
      const std::size_t sign = piece[0] == '-' ? 1 : 0;
      if (precision > 0 && static_cast<int>(piece.size() - sign) < precision)
        piece.insert(sign, static_cast<std::size_t>(precision) - (piece.size() - sign), '0');
    } else if (type == 'f' || type == 'e' || type == 'g' || type == 'n') {
      double v = 0;
      // An integer argument is also accepted here and converted to double.
      if (const auto* d = std::get_if<double>(&arg)) {
        v = *d;
      } else if (const auto* n = std::get_if<std::int64_t>(&arg)) {
        v = static_cast<double>(*n);
      } else {
        throw fail();
      }
      // Without a precision: 2 decimals for %f and %n, 15 digits for %e and %g.
      const int p = precision < 0 ? (type == 'e' || type == 'g' ? 15 : 2) : std::min(precision, 50);
      piece = Regionalised(CNumber(type, p, v), type == 'n');
    } else if (type == 's') {
      const auto* s = std::get_if<std::string>(&arg);
      if (s == nullptr) throw fail();
      // The precision cuts the string to that many UTF-16 code units; ".0" gives an empty piece.
      piece = precision >= 0 ? text::Utf16Left(*s, static_cast<std::size_t>(precision)) : *s;
    } else {
      throw fail();
    }
    out += Pad(piece, width, left);
  }
  return out;
}

}  // namespace zp
