/*
 * Converts between text and a fixed-point count of ten-thousandths using integer arithmetic only.
 * Parsing gathers every digit into an unsigned magnitude, pads or rounds it to four decimals and
 * applies the sign last. Both formatters split the magnitude into whole and fractional parts.
 */
#include "base/currency.h"

#include <cstdlib>

#include "base/errors.h"
#include "base/text.h"

namespace zp {

std::optional<Currency> Currency::TryParse(std::string_view aText, std::string_view aDecimalPoint) {
  std::string_view s = text::TrimBlanks(aText);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Accumulate the magnitude in ten-thousandths; 2^63 is the largest (for -2^63).
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(INT64_MAX) + 1;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // push refuses a digit that would take the magnitude above 2^63 and sets overflow instead. Later
  // characters are still consumed, so the rest of the text is still checked.
  auto push = [&](unsigned aDigit) {
    if (magnitude > (kLimit - aDigit) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + aDigit;
  };
  int digits = 0;
  int decimals = 0;
  bool inDecimals = false;
  bool roundUp = false;
  while (!s.empty()) {
    // Only the first decimal point is recognised; a second one is not a digit and fails the parse.
    if (!inDecimals && !aDecimalPoint.empty() && s.starts_with(aDecimalPoint)) {
      inDecimals = true;
      s.remove_prefix(aDecimalPoint.size());
      continue;
    }
    const char c = s.front();
    if (c < '0' || c > '9') return std::nullopt;
    ++digits;
    // Up to four decimals are kept, the fifth alone decides rounding, and any further ones are
    // only checked to be digits. Example: "1.23456" keeps 12345, and the 6 rounds it up to 12346.
    if (!inDecimals || decimals < 4) {
      push(static_cast<unsigned>(c - '0'));
      if (inDecimals) ++decimals;
    } else if (decimals == 4) {
      roundUp = c >= '5';
      ++decimals;
    }
    s.remove_prefix(1);
  }
  // An empty text, a bare sign or a bare decimal point has no digits and is rejected.
  if (digits == 0) return std::nullopt;
  // Fewer than four decimals are padded with zeros, so "2.5" becomes 25000.
  for (int i = decimals < 4 ? decimals : 4; i < 4; ++i)
    push(0);
  if (roundUp) {
    if (magnitude >= kLimit)
      overflow = true;
    else
      ++magnitude;
  }
  // A negative value may reach 2^63 in magnitude, while a positive one stops one below, which
  // matches the int64 range.
  if (overflow || magnitude > (negative ? kLimit : kLimit - 1)) return std::nullopt;
  // 0 - magnitude wraps in unsigned arithmetic, so a magnitude of 2^63 becomes INT64_MIN without
  // signed overflow.
  const std::int64_t value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return FromRaw(value);
}

Currency Currency::Parse(std::string_view aText) {
  const auto c = TryParse(aText);
  if (!c) throw EZPError("'" + std::string(aText) + "' is not a valid currency value");
  return *c;
}

std::string Currency::ToString() const {
  const bool negative = fValue < 0;
  // Negating through unsigned arithmetic keeps INT64_MIN representable.
  const auto magnitude =
      negative ? 0 - static_cast<std::uint64_t>(fValue) : static_cast<std::uint64_t>(fValue);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / kScale);
  auto frac = static_cast<unsigned>(magnitude % kScale);
  if (frac != 0) {
    // Adding kScale forces four digits with leading zeros before the first digit is cut off.
    // Example: 5 becomes "10005", then "0005", and after trailing zeros go the result is ".0005".
    std::string decimals = std::to_string(frac + kScale).substr(1);  // four digits
    while (decimals.back() == '0')
      decimals.pop_back();
    out += '.';
    out += decimals;
  }
  return out;
}

std::string Currency::ToFixed(int aDecimals) const {
  if (aDecimals < 0) aDecimals = 0;
  if (aDecimals > 4) aDecimals = 4;
  const bool negative = fValue < 0;
  auto magnitude =
      negative ? 0 - static_cast<std::uint64_t>(fValue) : static_cast<std::uint64_t>(fValue);
  std::uint64_t unit = 1;
  for (int i = aDecimals; i < 4; ++i)
    unit *= 10;
  // Example: raw 12345 with two decimals gives unit 100, scaled 123, and a remainder of 45*2=90
  // below 100, so the result is "1.23". Raw 12350 rounds up to "1.24".
  std::uint64_t scaled = magnitude / unit;
  if (magnitude % unit * 2 >= unit) ++scaled;  // halves away from zero
  std::uint64_t factor = 1;
  for (int i = 0; i < aDecimals; ++i)
    factor *= 10;
  // A negative value that rounds to zero prints without a sign.
  std::string out = (negative && scaled != 0) ? "-" : "";
  out += std::to_string(scaled / factor);
  if (aDecimals > 0) {
    out += '.';
    out += std::to_string(scaled % factor + factor).substr(1);
  }
  return out;
}

Currency Currency::operator+(Currency aOther) const {
  std::int64_t sum = 0;
  // __builtin_add_overflow is a GCC/Clang builtin that stores the wrapped sum and returns true
  // when the exact sum does not fit.
  if (__builtin_add_overflow(fValue, aOther.fValue, &sum)) throw EZPError("Currency overflow");
  return FromRaw(sum);
}

}  // namespace zp
