// Resources of the library's own module: the string table (release information from
// entry 10000) and raw-data resources such as MESSAGES.  Compiled into the library on
// POSIX; a Windows build reads the same entries from its .rc.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zp::platform {

struct ResourceTable {
  std::map<int, std::string> strings;
  std::map<std::string, std::string> raw;
};

// The string with that identifier; nullopt when absent.
std::optional<std::string> LoadResourceString(int aId);
// The bytes of the raw-data resource of that name; nullopt when absent.
std::optional<std::string> LoadRawResource(const std::string& aName);

// Replaces the module's table (tests); nullptr restores the compiled-in one.
void SetResourceTable(const ResourceTable* aTable);

}  // namespace zp::platform
