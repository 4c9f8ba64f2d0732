/*
 * Loads the release information from numbered string-table entries. Each KEY=VALUE entry either
 * sets a top-level field or, once a $VERSION entry has opened a history record, fills that record.
 * Release dates are read by position from dd?mm?yyyy text and are formatted back through the
 * regional short-date layout.
 */
#include "app/application_info.h"

#include "base/helpers.h"
#include "base/text.h"
#include "platform/resources.h"

namespace zp {
namespace {

// dd?mm?yyyy: day 1-2, month 4-5, year 7-10; a part that is not a number counts as 1.
TDateTime ReadReleaseDate(const std::string& aValue) {
  // Positions count UTF-16 units, so a non-ASCII separator still takes one position. Example:
  // "15/03/2021" gives day 15, month 3, year 2021, while "15/03" gives year 1 because the year
  // part starts past the end.
  const std::u16string u = text::Utf8ToUtf16(aValue);
  auto part = [&](std::size_t aFrom, std::size_t aCount) {
    const std::string s = aFrom < u.size() ? text::Utf16ToUtf8(u.substr(aFrom, aCount)) : "";
    return TryParseInt32(s).value_or(1);
  };
  return EncodeDate(part(6, 4), part(3, 2), part(0, 2));
}

}  // namespace

void tZP_ApplicationInfo::Load() {
  tZP_ApplicationHistory* current = nullptr;
  int misses = 0;
  // A non-empty entry resets misses, so gaps of up to ten identifiers are skipped and the eleventh
  // miss in a row ends the loop. History is never cleared, so a second Load appends the records
  // again.
  for (int id = kFirstId; misses <= 10; ++id) {
    // A string-table read into a buffer of 1024 characters keeps at most 1023.
    const std::string entry = text::Utf16Left(platform::LoadResourceString(id).value_or(""), 1023);
    if (entry.empty()) {
      ++misses;
      continue;
    }
    misses = 0;
    // Keys compare in upper case, so $version and $VERSION are the same key.
    const std::string key = text::UpperCase(ExtractField(entry, 1, '=', false));
    const std::string value = ExtractField(entry, 2, '=', true);
    if (key == "$APPDESCRIPTION") {
      Description = value;
    } else if (key == "$COPYRIGHT") {
      Copyright = value;
    } else if (key == "$VERSION") {
      Version = value;
      // Each $VERSION opens a new history record and also overwrites Version, so after loading
      // Version holds the last one read.
      History.push_back(std::make_unique<tZP_ApplicationHistory>());
      current = History.back().get();
      current->Version = value;
    } else if (current == nullptr) {
      continue;  // release details before any version are ignored
    } else if (key == "$AUTHOR") {
      current->Author = value;
    } else if (key == "$RELEASEDATE") {
      // ReleaseDate likewise ends as the last date read. An impossible date such as 31/02 throws
      // from EncodeDate and leaves the records read so far in place.
      ReleaseDate = ReadReleaseDate(value);
      current->ReleaseDate = ReleaseDate;
    } else if (key == "$PTEXT" || key == "$TEXT") {
      // $PTEXT and $TEXT both append one line to the current record.
      current->Text.push_back(value);
    }
  }
}

std::string tZP_ApplicationInfo::VersionString() const {
  return "[" + Version + " - " + FormatShortDate(ReleaseDate, *platform::Regional()) + "]";
}

}  // namespace zp
