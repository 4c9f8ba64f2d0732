// Regional settings from the user's locale (GetLocaleInfoEx), case mapping by the
// system's invariant tables.
#include "platform/locale.h"
#include "platform/shared/regional_source.h"

#include <mutex>
#include <string>

#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

// GetLocaleInfoEx counts the terminating null, so n > 1 means real text and n - 1 drops the null;
// a failure returns 0 and gives an empty string.
std::wstring LocaleInfo(LCTYPE aType) {
  wchar_t buf[128] = {};
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, aType, buf, 128);
  return n > 1 ? std::wstring(buf, static_cast<std::size_t>(n - 1)) : std::wstring();
}

// The order and separator of a Windows short date picture such as "dd/MM/yyyy",
// "M/d/yyyy" or "yyyy-MM-dd"; quoted literals are skipped.
void ParseShortDate(const std::wstring& aPicture, RegionalSettings& aOut) {
  // Runs of one letter collapse to one part, so "dd/MM/yyyy" builds "DMY" and "yyyy-MM-dd" builds
  // "YMD"; the separator is the first other character after a part, skipping spaces and 'g',
  // giving '/' and '-' here.
  std::string order;
  wchar_t sep = 0;
  bool quoted = false;
  for (wchar_t c : aPicture) {
    if (c == L'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    char part = 0;
    if (c == L'd') part = 'D';
    if (c == L'M') part = 'M';
    if (c == L'y') part = 'Y';
    if (part != 0) {
      if (order.empty() || order.back() != part) order += part;
    } else if (sep == 0 && !order.empty() && c != L' ' && c != L'g') {
      sep = c;
    }
  }
  // rfind with position 0 is a prefix test; any order other than DMY or YMD, including an empty
  // one, falls back to MDY.
  if (order.rfind("DMY", 0) == 0) {
    aOut.dateOrder = DateOrder::DMY;
  } else if (order.rfind("YMD", 0) == 0) {
    aOut.dateOrder = DateOrder::YMD;
  } else {
    aOut.dateOrder = DateOrder::MDY;
  }
  // Only an ASCII separator replaces the existing value.
  if (sep > 0 && sep < 0x80) aOut.dateSeparator = static_cast<char>(sep);
}

// The character after the hours of a time picture such as "HH:mm:ss" or "h.mm.ss tt".
char ParseTimeSeparator(const std::wstring& aPicture) {
  // Only the first run of hours is checked: "h.mm.ss tt" gives '.', while a space, a non-ASCII
  // character or no hour letter gives ':'.
  for (std::size_t i = 0; i < aPicture.size(); ++i) {
    if (aPicture[i] != L'H' && aPicture[i] != L'h') continue;
    std::size_t j = i;
    while (j < aPicture.size() && (aPicture[j] == L'H' || aPicture[j] == L'h'))
      ++j;
    if (j < aPicture.size() && aPicture[j] > L' ' && aPicture[j] < 0x80)
      return static_cast<char>(aPicture[j]);
    break;
  }
  return ':';
}

char32_t MapCase(char32_t aChar, DWORD aFlag) {
  wchar_t in[2];
  int n = 1;
  // Code points above the BMP go in as a UTF-16 pair; 0x1F600 gives v = 0xF600, so 0xD83D then
  // 0xDE00.
  if (aChar >= 0x10000) {
    if (aChar > 0x10FFFF) return aChar;
    const char32_t v = aChar - 0x10000;
    in[0] = static_cast<wchar_t>(0xD800 + (v >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    n = 2;
  } else {
    // A lone surrogate cannot be mapped and comes back as it is.
    if (aChar >= 0xD800 && aChar <= 0xDFFF) return aChar;
    in[0] = static_cast<wchar_t>(aChar);
  }
  wchar_t out[4] = {};
  const int m = LCMapStringEx(LOCALE_NAME_INVARIANT, aFlag, in, n, out, 4, nullptr, nullptr, 0);
  // Only a single unit or a surrogate pair is decoded; any other result length keeps the input.
  if (m == 1) return out[0];
  if (m == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF)
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) +
           (static_cast<char32_t>(out[1]) - 0xDC00);
  return aChar;
}

}  // namespace

char32_t ToLowerCodePoint(char32_t aChar) {
  // ASCII is mapped here without a system call.
  if (aChar < 0x80) return (aChar >= 'A' && aChar <= 'Z') ? aChar + 32 : aChar;
  return MapCase(aChar, LCMAP_LOWERCASE);
}

char32_t ToUpperCodePoint(char32_t aChar) {
  if (aChar < 0x80) return (aChar >= 'a' && aChar <= 'z') ? aChar - 32 : aChar;
  return MapCase(aChar, LCMAP_UPPERCASE);
}

// Case mapping on Windows is a system call with nothing made on first use.
void ReleaseCaseMapping() {}

bool CaseMappingHeld() {
  return false;
}

// Fields whose locale query comes back empty keep their defaults, except the thousand separator,
// which may be set to an empty string.
std::shared_ptr<const RegionalSettings> ReadRegionalSettings() {
  auto s = std::make_shared<RegionalSettings>();
  const std::wstring shortDate = LocaleInfo(LOCALE_SSHORTDATE);
  if (!shortDate.empty()) ParseShortDate(shortDate, *s);
  s->timeSeparator = ParseTimeSeparator(LocaleInfo(LOCALE_STIMEFORMAT));
  const std::wstring decimal = LocaleInfo(LOCALE_SDECIMAL);
  if (!decimal.empty()) s->decimalSeparator = win32::Narrow(decimal);
  s->thousandSeparator = win32::Narrow(LocaleInfo(LOCALE_STHOUSAND));
  return s;
}

}  // namespace zp::platform
