/*
 * Helpers for delimited fields, command-line switches and executable paths. The path work is
 * handed to the platform layer. The switch lookup reads the process's parameters unless it is
 * given a list, and lower-cases both sides before comparing.
 */
#include "base/helpers.h"

#include "base/errors.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zp {

std::string ExtractField(std::string_view aText, int aIndex, char aSeparator, bool aToEnd) {
  // A non-positive index selects no field: the whole text with aToEnd, otherwise an empty string.
  if (aIndex <= 0) return aToEnd ? std::string(aText) : std::string();
  int count = 0;
  std::string out;
  // count is the number of separators seen so far, and characters are kept while it equals
  // aIndex-1. For "a,b,c" with index 2 this gives "b", or "b,c" with aToEnd, which keeps the
  // separators once the field has begun.
  for (char c : aText) {
    if (aToEnd) {
      if (count >= aIndex - 1) {
        out.push_back(c);
        continue;
      }
    } else if (count > aIndex - 1) {
      break;
    }
    if (c == aSeparator) {
      ++count;
    } else if (count == aIndex - 1) {
      out.push_back(c);
    }
  }
  return out;
}

std::string GetCommandLineSwitch(std::string_view aSwitch, bool aWhole,
                                 const std::vector<std::string>& aParameters) {
  const std::string sw = text::LowerCase(aSwitch);
  for (const std::string& param : aParameters) {
    const std::string lower = text::LowerCase(param);
    if (lower.size() < sw.size() || lower.compare(0, sw.size(), sw) != 0) continue;
    // A bare prefix does not match: "/portx" is not the switch "/port"; only the exact switch, or
    // the switch followed by ':' or '=', counts. The first matching parameter wins.
    if (lower.size() != sw.size() && lower[sw.size()] != ':' && lower[sw.size()] != '=') continue;
    if (aWhole) return param;
    // The value after the switch and its ':' or '=' (the switch counted in characters).
    const std::u16string units = text::Utf8ToUtf16(param);
    // The skip is counted in UTF-16 units of the switch because lower-casing may change byte
    // lengths. With the switch "/port", the parameter "/Port=COM3" skips 6 units and gives "COM3".
    const std::size_t skip = text::Utf16Length(aSwitch) + 1;
    return skip >= units.size() ? std::string() : text::Utf16ToUtf8(units.substr(skip));
  }
  return {};
}

std::string GetCommandLineSwitch(std::string_view aSwitch, bool aWhole) {
  return GetCommandLineSwitch(aSwitch, aWhole, platform::CommandLineParameters());
}

std::string DirectoryOfPath(std::string_view aPath) {
  return platform::ExtractFilePath(aPath);
}

std::string BaseNameOfPath(std::string_view aPath) {
  const std::string name = platform::ExtractFileName(aPath);
  // Only the last dot of the file name counts, never one in the directory: "a.b.exe" gives "a.b",
  // and a name without a dot comes back whole.
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ApplicationDirectory() {
  return DirectoryOfPath(platform::ExecutablePath());
}

std::string ApplicationBaseName() {
  return BaseNameOfPath(platform::ExecutablePath());
}

std::string JoinPath(std::string_view aDirectory, std::string_view aFileName) {
  auto invalid = [](std::string_view s) {
    for (char c : s)
      if (platform::IsInvalidPathChar(c)) return true;
    return false;
  };
  // Both parts are checked before the empty-part shortcuts, so invalid characters raise even when
  // the other part is empty.
  if (invalid(aDirectory) || invalid(aFileName)) throw EZPError("Invalid characters in path");
  if (aDirectory.empty()) return std::string(aFileName);
  if (aFileName.empty()) return std::string(aDirectory);
  if (platform::IsAbsolutePath(aFileName)) return std::string(aFileName);
  std::string out(aDirectory);
  // A delimiter is added only when the directory does not already end with one.
  if (!platform::IsPathDelimiter(out.back())) out.push_back(platform::kPathDelimiter);
  out.append(aFileName);
  return out;
}

}  // namespace zp
