// Regional settings of the process and character case mapping.
#pragma once

#include <memory>
#include <string>

namespace zp::platform {

char32_t ToLowerCodePoint(char32_t aChar);
char32_t ToUpperCodePoint(char32_t aChar);
// Frees what case mapping made on first use (at unload; a later use makes it again).
void ReleaseCaseMapping();
// Whether case mapping holds such an object now.
bool CaseMappingHeld();

enum class DateOrder { DMY, MDY, YMD };

// The few regional settings the system follows: the order and separator of a short date,
// the time separator, and the decimal and thousands separators.
struct RegionalSettings {
  DateOrder dateOrder = DateOrder::MDY;
  char dateSeparator = '/';
  char timeSeparator = ':';
  std::string decimalSeparator = ".";
  std::string thousandSeparator;  // empty where the locale groups no digits (C, POSIX)
};

// The settings of the locale named by the process environment (LC_ALL, LC_TIME,
// LC_NUMERIC, LANG), read on first use.  Cheap to call; thread-safe.
std::shared_ptr<const RegionalSettings> Regional();
// Reads the environment again (after a change of LC_ALL or LANG).
void ReloadRegionalSettings();

}  // namespace zp::platform
