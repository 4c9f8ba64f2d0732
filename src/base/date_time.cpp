/*
 * Converts between calendar parts and TDateTime, a double whose whole part counts days from 30
 * December 1899 and whose fraction is the time of day. It also formats and parses that value in
 * fixed XML, pattern and regional layouts. Dates pass through a day count relative to 1970-01-01,
 * computed by era arithmetic on 400-year cycles, and times are whole milliseconds of a day.
 * Parsing goes through TryParseInt32 and the range checks of TryEncodeDateTime, which reject
 * impossible dates rather than rolling them over.
 */
#include "base/date_time.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "platform/clock.h"

namespace zp {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Days from 0001-01-01 (proleptic Gregorian) to the date; day 0 is 0001-01-01.
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Years are shifted to start in March, so the leap day falls last and needs no special case.
  // January and February count as months 10 and 11 of the previous year.
  y -= m <= 2;
  // An era is a 400-year cycle of 146097 days. Rounding toward minus infinity keeps yoe within 0
  // to 399 for years before year 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // (153 * mp + 2) / 5 gives the days before month mp in a year that starts in March: 0 for March,
  // 31 for April and 306 for January.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Example: 1970-01-01 gives 0 and 1900-01-01 gives -25567.
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

constexpr std::int64_t kEpoch18991230 = -25569;  // 1899-12-30 relative to 1970-01-01

// Works as the inverse of DaysFromCivil. It shifts the count back to the March-based era, finds
// the year of era, the day of year and the month, and turns months 10 and 11 back into January and
// February of the next year.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The subtractions remove leap days, so the year of era stays within 0 to 399 even on the last
  // day of a cycle.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

void Append2(std::string& s, int v) {
  s.push_back(static_cast<char>('0' + (v / 10) % 10));
  s.push_back(static_cast<char>('0' + v % 10));
}

// A start past the end gives an empty string, and a from1 of 0 wraps to a huge value and also
// gives an empty string.
std::string Substr16(std::u16string_view units, std::size_t from1, std::size_t count) {
  // Characters counted from 1, like the positions of the fixed date layouts.
  if (from1 - 1 >= units.size()) return {};
  return text::Utf16ToUtf8(units.substr(from1 - 1, count));
}

}  // namespace

// Years outside 1 to 9999 are rejected. Leap years follow the Gregorian rule, so 1900 has no 29
// February and 2000 does.
bool IsValidDate(int aYear, int aMonth, int aDay) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1) return false;
  const bool leap = (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0;
  return aDay <= kDays[aMonth - 1] + ((aMonth == 2 && leap) ? 1 : 0);
}

std::optional<TDateTime> TryEncodeDate(int aYear, int aMonth, int aDay) {
  if (!IsValidDate(aYear, aMonth, aDay)) return std::nullopt;
  // Subtracting the negative epoch moves the origin to 1899-12-30, so that day encodes as 0 and
  // 1900-01-01 as 2.
  return static_cast<double>(DaysFromCivil(aYear, aMonth, aDay) - kEpoch18991230);
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
  const auto d = TryEncodeDate(aYear, aMonth, aDay);
  if (!d) throw EZPError("Invalid argument to date encode");
  return *d;
}

std::optional<TDateTime> TryEncodeDateTime(const DateTimeParts& p) {
  const auto date = TryEncodeDate(p.year, p.month, p.day);
  if (!date || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
      p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
    return std::nullopt;
  // The time is counted in whole milliseconds and divided by the length of a day, so 12:00 gives
  // 0.5.
  const double time =
      static_cast<double>(((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond) /
      static_cast<double>(kMsPerDay);
  // Before 30 December 1899 the time is subtracted, so the fraction stays the time.
  return *date < 0 ? *date - time : *date + time;
}

DateTimeParts DecodeDateTime(TDateTime aValue) {
  DateTimeParts p;
  // Non-finite values and values beyond three million days in magnitude return the parts as
  // default-constructed, so the day count cannot overflow.
  if (!std::isfinite(aValue) || std::fabs(aValue) > 3.0e6) return p;
  std::int64_t days = 0;
  std::int64_t ms = 0;
  if (aValue >= 0) {
    // Rounding to the nearest millisecond comes first, so a value a hair below midnight rolls into
    // the next day instead of reading 23:59:59.999.
    const auto total = static_cast<std::int64_t>(std::llround(aValue * kMsPerDay));
    days = total / kMsPerDay;
    ms = total % kMsPerDay;
  } else {
    // For negative values the whole part counts days into the past and the fraction is still the
    // time, matching TryEncodeDateTime. Example: -1.25 is 29 December 1899 at 06:00.
    days = static_cast<std::int64_t>(std::trunc(aValue));
    ms =
        static_cast<std::int64_t>(std::llround(std::fabs(aValue - std::trunc(aValue)) * kMsPerDay));
    // Rounding can reach a full day here; the result is clamped to the last millisecond because
    // the day is not advanced.
    if (ms >= kMsPerDay) ms = kMsPerDay - 1;
  }
  CivilFromDays(days + kEpoch18991230, p.year, p.month, p.day);
  p.millisecond = static_cast<int>(ms % 1000);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.hour = static_cast<int>(ms / 3600000);
  return p;
}

// A clock reading that fails to encode yields 0, which is 30 December 1899.
TDateTime Now() {
  const platform::LocalTime t = platform::LocalNow();
  return TryEncodeDateTime({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond})
      .value_or(0.0);
}

// Tokens are matched longest first at each position. Text in single quotes is copied verbatim, an
// unclosed quote runs to the end, and any other character is copied as it is. Example: "dd'/'mm"
// on 5 March gives "05/03".
std::string FormatDateTime(std::string_view aPattern, TDateTime aValue) {
  const DateTimeParts p = DecodeDateTime(aValue);
  std::string out;
  out.reserve(aPattern.size() + 4);
  for (std::size_t i = 0; i < aPattern.size();) {
    const std::string_view rest = aPattern.substr(i);
    if (rest[0] == '\'') {
      const auto end = aPattern.find('\'', i + 1);
      const auto stop = end == std::string_view::npos ? aPattern.size() : end;
      out.append(aPattern.substr(i + 1, stop - i - 1));
      i = stop + 1;
    } else if (rest.starts_with("yyyy")) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%04d", p.year);
      out += buf;
      i += 4;
    } else if (rest.starts_with("zzz")) {
      // Milliseconds print as three digits, so 7 becomes "007".
      out.push_back(static_cast<char>('0' + p.millisecond / 100));
      Append2(out, p.millisecond % 100);
      i += 3;
    } else if (rest.starts_with("yy")) {
      // The two-digit year is the year modulo 100, so 2005 gives "05".
      Append2(out, p.year % 100), i += 2;
    } else if (rest.starts_with("mm")) {
      Append2(out, p.month), i += 2;
    } else if (rest.starts_with("dd")) {
      Append2(out, p.day), i += 2;
    } else if (rest.starts_with("hh")) {
      Append2(out, p.hour), i += 2;
    } else if (rest.starts_with("nn")) {
      Append2(out, p.minute), i += 2;
    } else if (rest.starts_with("ss")) {
      Append2(out, p.second), i += 2;
    } else {
      out.push_back(rest[0]);
      ++i;
    }
  }
  return out;
}

// Produces local time with no time-zone suffix, such as "2021-03-15T08:05:09", or with ".042"
// appended when milliseconds are asked for.
std::string FormatXmlDateTime(bool aWithMilliseconds, TDateTime aValue) {
  return FormatDateTime(
      aWithMilliseconds ? "yyyy'-'mm'-'dd'T'hh':'nn':'ss'.'zzz" : "yyyy'-'mm'-'dd'T'hh':'nn':'ss",
      aValue);
}

// Accepts leading blanks or tabs, one sign and then digits only; trailing characters, an empty
// text or a bare sign give nothing. Accumulation stops past 2147483648 so the 64-bit value cannot
// overflow, and that one value is kept only when negative.
std::optional<std::int32_t> TryParseInt32(std::string_view aText) {
  std::size_t i = 0;
  while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) negative = aText[i++] == '-';
  if (i >= aText.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < aText.size(); ++i) {
    if (aText[i] < '0' || aText[i] > '9') return std::nullopt;
    value = value * 10 + (aText[i] - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Reads the fixed positions yyyy?mm?dd, counted in UTF-16 units. Separators are not checked, so
// "2021/03/15" reads the same as "2021-03-15".
TDateTime ParseXmlDate(std::string_view aText) {
  const std::u16string units = text::Utf8ToUtf16(aText);
  const auto y = TryParseInt32(Substr16(units, 1, 4));
  const auto m = TryParseInt32(Substr16(units, 6, 2));
  const auto d = TryParseInt32(Substr16(units, 9, 2));
  std::optional<TDateTime> result;
  if (y && m && d) result = TryEncodeDate(*y, *m, *d);
  if (!result) throw EZPError("Date Format invalid: [" + std::string(aText) + "]");
  return *result;
}

TDateTime ParseXmlDateTime(std::string_view aText) {
  const std::u16string units = text::Utf8ToUtf16(aText);
  const auto y = TryParseInt32(Substr16(units, 1, 4));
  const auto m = TryParseInt32(Substr16(units, 6, 2));
  const auto d = TryParseInt32(Substr16(units, 9, 2));
  const auto h = TryParseInt32(Substr16(units, 12, 2));
  const auto n = TryParseInt32(Substr16(units, 15, 2));
  const auto s = TryParseInt32(Substr16(units, 18, 2));
  // Milliseconds are optional: a missing or non-numeric part gives 0, while every other field must
  // parse. Fewer than three digits read as a plain number, so ".5" gives 5 ms.
  const int ms = TryParseInt32(Substr16(units, 21, 3)).value_or(0);
  std::optional<TDateTime> result;
  if (y && m && d && h && n && s) result = TryEncodeDateTime({*y, *m, *d, *h, *n, *s, ms});
  if (!result) throw EZPError("DateTime Format invalid: [" + std::string(aText) + "]");
  return *result;
}

// The result is the decoded milliseconds since midnight, from 0 to 86399999.
std::int32_t TimeOfDayMs(TDateTime aValue) {
  const DateTimeParts p = DecodeDateTime(aValue);
  return ((p.hour * 3600 + p.minute * 60 + p.second) * 1000) + p.millisecond;
}

// DMY and YMD get their own layouts; MDY and any other order fall through to the month-first
// layout.
std::string FormatShortDate(TDateTime aValue, const platform::RegionalSettings& aSettings) {
  const std::string sep(1, aSettings.dateSeparator);
  switch (aSettings.dateOrder) {
    case platform::DateOrder::DMY:
      return FormatDateTime("dd'" + sep + "'mm'" + sep + "'yyyy", aValue);
    case platform::DateOrder::YMD:
      return FormatDateTime("yyyy'" + sep + "'mm'" + sep + "'dd", aValue);
    case platform::DateOrder::MDY:
      break;
  }
  return FormatDateTime("mm'" + sep + "'dd'" + sep + "'yyyy", aValue);
}

std::optional<TDateTime> TryParseRegionalDateTime(std::string_view aText,
                                                  const platform::RegionalSettings& aSettings) {
  auto digitsOnly = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return !s.empty();
  };
  // num maps a part that fails to parse, including an overlong digit run, to -1, which
  // TryEncodeDateTime then rejects.
  auto num = [](std::string_view s) { return TryParseInt32(s).value_or(-1); };
  // Fourteen digits are read as yyyymmddhhnnss, so "20210315080509" is 15 March 2021 at 08:05:09.
  if (aText.size() == 14 && digitsOnly(aText)) {
    return TryEncodeDateTime({num(aText.substr(0, 4)), num(aText.substr(4, 2)),
                              num(aText.substr(6, 2)), num(aText.substr(8, 2)),
                              num(aText.substr(10, 2)), num(aText.substr(12, 2)), 0});
  }
  // Date: three numbers with the date separator; time: h:n[:s[.zzz]] with the time separator.
  std::string_view s = aText;
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  // The first blank or 'T' splits the date from the time, so with '-' as the date separator both
  // "15-03-2021 08:05" and "2021-03-15T08:05" split.
  const auto blank = s.find_first_of(" T");
  const std::string_view datePart = s.substr(0, blank);
  std::string_view timePart =
      blank == std::string_view::npos ? std::string_view() : s.substr(blank + 1);
  while (!timePart.empty() && timePart.front() == ' ')
    timePart.remove_prefix(1);

  auto split = [](std::string_view v, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // split keeps empty parts, so "1//2" yields three parts with an empty middle one, which
    // digitsOnly then rejects.
    for (std::size_t i = 0; i <= v.size(); ++i) {
      if (i == v.size() || v[i] == sep) {
        parts.push_back(v.substr(start, i - start));
        start = i + 1;
      }
    }
    return parts;
  };
  auto d = split(datePart, aSettings.dateSeparator);
  if (d.size() != 3) return std::nullopt;
  for (auto part : d)
    if (!digitsOnly(part)) return std::nullopt;
  DateTimeParts p;
  if (d[0].size() == 4) {  // a year first is read as year, month, day whatever the order
    p.year = num(d[0]), p.month = num(d[1]), p.day = num(d[2]);
  } else if (aSettings.dateOrder == platform::DateOrder::DMY) {
    p.day = num(d[0]), p.month = num(d[1]), p.year = num(d[2]);
  } else if (aSettings.dateOrder == platform::DateOrder::MDY) {
    p.month = num(d[0]), p.day = num(d[1]), p.year = num(d[2]);
  } else {
    p.year = num(d[0]), p.month = num(d[1]), p.day = num(d[2]);
  }
  // Years under 100 pivot at 50, so 49 becomes 2049 and 50 becomes 1950, unless the first part has
  // four digits.
  if (d[0].size() != 4 && p.year < 100) p.year += p.year < 50 ? 2000 : 1900;
  p.hour = p.minute = p.second = p.millisecond = 0;
  if (!timePart.empty()) {
    std::string_view msPart;
    // A '.' starts the milliseconds, which are read as a plain number of up to three digits, so
    // ".5" gives 5 ms.
    if (const auto dot = timePart.find('.'); dot != std::string_view::npos) {
      msPart = timePart.substr(dot + 1);
      timePart = timePart.substr(0, dot);
    }
    auto t = split(timePart, aSettings.timeSeparator);
    // The time needs hours and minutes and may have seconds; one part or four parts are rejected.
    if (t.size() < 2 || t.size() > 3) return std::nullopt;
    for (auto part : t)
      if (!digitsOnly(part)) return std::nullopt;
    p.hour = num(t[0]);
    p.minute = num(t[1]);
    p.second = t.size() == 3 ? num(t[2]) : 0;
    if (!msPart.empty()) {
      if (!digitsOnly(msPart) || msPart.size() > 3) return std::nullopt;
      p.millisecond = num(msPart);
    }
  }
  // Any part out of range, such as 31 April or hour 24, makes the whole parse fail.
  return TryEncodeDateTime(p);
}

}  // namespace zp
