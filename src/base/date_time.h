// TDateTime: days since 30 December 1899 as a double, the fraction being the time of day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/locale.h"

namespace zp {

using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
};

bool IsValidDate(int aYear, int aMonth, int aDay);
std::optional<TDateTime> TryEncodeDate(int aYear, int aMonth, int aDay);
// Raises "Invalid argument to date encode" for a date that does not exist.
TDateTime EncodeDate(int aYear, int aMonth, int aDay);
std::optional<TDateTime> TryEncodeDateTime(const DateTimeParts& aParts);
DateTimeParts DecodeDateTime(TDateTime aValue);
TDateTime Now();

// Formats with the tokens yyyy, yy, mm (month), dd, hh, nn (minute), ss, zzz and text in
// single quotes; every other character is copied.
std::string FormatDateTime(std::string_view aPattern, TDateTime aValue);

// yyyy-mm-ddThh:nn:ss, with ".zzz" when aWithMilliseconds.
std::string FormatXmlDateTime(bool aWithMilliseconds, TDateTime aValue);
// Fixed positions yyyy?mm?dd; raises "Date Format invalid: [text]".
TDateTime ParseXmlDate(std::string_view aText);
// Fixed positions yyyy?mm?dd?hh?nn?ss?zzz; raises "DateTime Format invalid: [text]".
TDateTime ParseXmlDateTime(std::string_view aText);

// Milliseconds since midnight of the value's day (0 to 86,399,999).
std::int32_t TimeOfDayMs(TDateTime aValue);

// Short date as regional settings write it: two-digit day and month, four-digit year, in
// the locale's order and with its separator (01/03/2024 under day/month/year).
std::string FormatShortDate(TDateTime aValue, const platform::RegionalSettings& aSettings);
// Reads a date with an optional time in the regional format (or in the compact form
// yyyymmddhhnnss); nullopt when the text is neither.
std::optional<TDateTime> TryParseRegionalDateTime(std::string_view aText,
                                                  const platform::RegionalSettings& aSettings);

// Strict decimal integer: optional leading blanks, optional sign, digits, nothing after.
std::optional<std::int32_t> TryParseInt32(std::string_view aText);

}  // namespace zp
