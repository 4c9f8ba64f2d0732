// Release information of the library: description, legal notice, version, release date
// and history, read from the string table entries from 10000 on (KEY=VALUE).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/date_time.h"

namespace zp {

class tZP_ApplicationHistory {
 public:
  std::string Version;
  TDateTime ReleaseDate = 0;
  std::string Author;
  std::vector<std::string> Text;
};

class tZP_ApplicationInfo {
 public:
  static constexpr int kFirstId = 10000;

  // Reads entries until 11 identifiers in a row are missing or empty.  Raises "Invalid
  // argument to date encode" for a release date that does not exist.
  void Load();
  // "[" + version + " - " + release date as a regional short date + "]".
  std::string VersionString() const;

  std::string Description;
  std::string Copyright;
  std::string Version;
  TDateTime ReleaseDate = 0;
  std::vector<std::unique_ptr<tZP_ApplicationHistory>> History;
};

}  // namespace zp
