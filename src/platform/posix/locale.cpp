/*
 * Maps single code points between upper and lower case and reads the user's regional formats from
 * the POSIX locale. Case mapping beyond ASCII goes through one shared C.UTF-8 locale, made lazily
 * by CaseLocale and held in an atomic pointer until ReleaseCaseMapping frees it. CaseMappingHeld
 * tells whether that locale is held right now. ReadRegionalSettings builds a fresh locale from the
 * environment on each call. It parses that locale's strftime date and time formats and its numeric
 * separators into a RegionalSettings, then frees the locale.
 */
#include "platform/locale.h"
#include "platform/shared/regional_source.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace zp::platform {
namespace {

// The locale of case mapping, made on first use and freed by ReleaseCaseMapping at
// unload (a plain atomic pointer: constant-initialised, see the library's load order).
std::atomic<locale_t> gCaseLocale{static_cast<locale_t>(nullptr)};

// Returns nullptr when C.UTF-8 cannot be made; nothing is stored then, so the next call tries
// again.
locale_t CaseLocale() {
  locale_t loc = gCaseLocale.load(std::memory_order_acquire);
  if (loc != static_cast<locale_t>(nullptr)) return loc;
  locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (made == static_cast<locale_t>(nullptr)) return made;
  // Two threads may each make a locale. On failure the compare-exchange writes the stored pointer
  // into loc, so the losing thread frees its own locale and returns the winner's.
  if (!gCaseLocale.compare_exchange_strong(loc, made, std::memory_order_acq_rel)) {
    freelocale(made);  // another thread made it first
    return loc;
  }
  return made;
}

// Reads the order and separator of the short date from a strftime date format such as
// "%d/%m/%Y" or "%m/%d/%y".
void ParseDateFormat(const char* aFormat, RegionalSettings& aOut) {
  // order gets one letter per day, month or year directive, in the order met. sep is the first
  // non-space character after the first directive: "%d/%m/%Y" gives "DMY" and '/'.
  std::string order;
  char sep = 0;
  for (const char* p = aFormat; *p != 0; ++p) {
    if (*p == '%' && p[1] != 0) {
      ++p;
      // The E and O modifiers and the '-', '_' and '0' flags are skipped, so "%-d" still counts as
      // a day.
      while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0')
        ++p;
      switch (*p) {
        case 'd':
        case 'e':
          order += 'D';
          break;
        case 'm':
          order += 'M';
          break;
        case 'y':
        case 'Y':
          order += 'Y';
          break;
        case 'F':
          order += "YMD";
          // %F is %Y-%m-%d, so it supplies '-' unless a separator was already found; %D below does
          // the same with '/'.
          sep = sep ? sep : '-';
          break;
        case 'D':
          order += "MDY";
          sep = sep ? sep : '/';
          break;
        default:
          break;
      }
    } else if (sep == 0 && !order.empty() && *p != ' ') {
      sep = *p;
    }
  }
  // Only the start of order counts. "%Y.%m.%d" gives YMD, and an order with no recognised
  // directive falls to MDY.
  if (order.rfind("DMY", 0) == 0) {
    aOut.dateOrder = DateOrder::DMY;
  } else if (order.rfind("YMD", 0) == 0) {
    aOut.dateOrder = DateOrder::YMD;
  } else {
    aOut.dateOrder = DateOrder::MDY;
  }
  // With no separator found, dateSeparator keeps the value it already had.
  if (sep != 0) aOut.dateSeparator = sep;
}

char ParseTimeSeparator(const char* aFormat) {
  // The character after the first hour directive ("%H:%M:%S" -> ':').
  for (const char* p = aFormat; *p != 0; ++p) {
    if (*p == '%' && (p[1] == 'H' || p[1] == 'I' || p[1] == 'k' || p[1] == 'l')) {
      // "%H.%M" gives '.'; a directive directly after the hour, as in "%H%M", or the end of the
      // string keeps the scan going.
      if (p[2] != 0 && p[2] != '%') return p[2];
    }
    if (*p == '%' && p[1] == 'T') return ':';
    if (*p == '%' && p[1] == 'R') return ':';
  }
  return ':';
}

}  // namespace

char32_t ToLowerCodePoint(char32_t aChar) {
  // ASCII is mapped without the locale, so it works even when C.UTF-8 is missing; other code
  // points come back unchanged then.
  if (aChar < 0x80) return (aChar >= 'A' && aChar <= 'Z') ? aChar + 32 : aChar;
  locale_t loc = CaseLocale();
  if (loc == static_cast<locale_t>(nullptr)) return aChar;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(aChar), loc));
}

char32_t ToUpperCodePoint(char32_t aChar) {
  if (aChar < 0x80) return (aChar >= 'a' && aChar <= 'z') ? aChar - 32 : aChar;
  locale_t loc = CaseLocale();
  if (loc == static_cast<locale_t>(nullptr)) return aChar;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(aChar), loc));
}

void ReleaseCaseMapping() {
  // The exchange empties the pointer before freeing, so a second call frees nothing. A later
  // CaseLocale makes a new locale.
  const locale_t loc = gCaseLocale.exchange(static_cast<locale_t>(nullptr));
  if (loc != static_cast<locale_t>(nullptr)) freelocale(loc);
}

bool CaseMappingHeld() {
  return gCaseLocale.load() != static_cast<locale_t>(nullptr);
}

std::shared_ptr<const RegionalSettings> ReadRegionalSettings() {
  auto s = std::make_shared<RegionalSettings>();
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) {
    // A locale named in the environment that is not installed: fall back per category.
    loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const char* names[] = {"LC_ALL", "LC_TIME", "LANG"};
    for (const char* n : names) {
      const char* v = getenv(n);
      if (v == nullptr || *v == 0) continue;
      locale_t t = newlocale(LC_TIME_MASK, v, loc);
      if (t != static_cast<locale_t>(nullptr)) loc = t;
      break;
    }
  }
  // When even "C" cannot be made, the settings keep their defaults.
  if (loc == static_cast<locale_t>(nullptr)) return s;
  ParseDateFormat(nl_langinfo_l(D_FMT, loc), *s);
  s->timeSeparator = ParseTimeSeparator(nl_langinfo_l(T_FMT, loc));
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  // An empty radix keeps the default decimal separator, whereas an empty thousands separator, as
  // the C locale has, is stored as empty.
  if (radix != nullptr && *radix != 0) s->decimalSeparator = radix;
  const char* thousands = nl_langinfo_l(THOUSEP, loc);
  if (thousands != nullptr) s->thousandSeparator = thousands;
  freelocale(loc);
  return s;
}

}  // namespace zp::platform
