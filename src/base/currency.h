// Currency: a signed 64-bit count of ten-thousandths.  Never floating point for money.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zp {

class Currency {
 public:
  static constexpr std::int64_t kScale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromRaw(std::int64_t aTenThousandths) {
    Currency c;
    c.fValue = aTenThousandths;
    return c;
  }
  constexpr std::int64_t Raw() const { return fValue; }

  // Optional sign, digits, optional decimal point and decimals, blanks around; rounded to
  // the nearest ten-thousandth (halves away from zero).  No grouping, no exponent.
  static std::optional<Currency> TryParse(std::string_view aText,
                                          std::string_view aDecimalPoint = ".");
  // As TryParse with "."; raises "'text' is not a valid currency value".
  static Currency Parse(std::string_view aText);

  // Shortest plain decimal with "." (12.5, 10, 0.0001, -3.25).
  std::string ToString() const;
  // Exactly aDecimals decimals with "." (halves rounded away from zero).
  std::string ToFixed(int aDecimals) const;

  // Raises "Currency overflow" when the sum leaves the 64-bit range.
  Currency operator+(Currency aOther) const;
  constexpr auto operator<=>(const Currency&) const = default;

 private:
  std::int64_t fValue = 0;
};

}  // namespace zp
