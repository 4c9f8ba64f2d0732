/*
 * Finds and masks card numbers in text. A scan picks out digit runs of card length that pass the
 * Luhn check. Each one is either masked down to its first six and last four digits or, when '='
 * and digits follow it, replaced whole by the track-data marker.
 */
#include "base/card_data.h"

namespace zp {
namespace {

constexpr std::size_t kMinCardDigits = 13;
constexpr std::size_t kMaxCardDigits = 19;
constexpr std::size_t kVisibleHead = 6;
constexpr std::size_t kVisibleTail = 4;

bool IsDigit(char aChar) {
  return aChar >= '0' && aChar <= '9';
}

std::size_t DigitRun(std::string_view aText, std::size_t aFrom) {
  std::size_t end = aFrom;
  while (end < aText.size() && IsDigit(aText[end]))
    ++end;
  return end - aFrom;
}

// A card number found in a text: where it starts, its length and, for track data, the
// length of the whole track ("=" and the digits after it included).
struct Found {
  std::size_t start = 0;
  std::size_t digits = 0;
  std::size_t track = 0;
};

// The next card number at or after aFrom; false when there is none.
bool FindCardNumber(std::string_view aText, std::size_t aFrom, Found& aFound) {
  std::size_t i = aFrom;
  while (i < aText.size()) {
    if (!IsDigit(aText[i])) {
      ++i;
      continue;
    }
    // The whole digit run is tested as one unit, and a run that fails is skipped entirely, so no
    // card number is found inside a run of 20 or more digits.
    const std::size_t run = DigitRun(aText, i);
    if (run >= kMinCardDigits && run <= kMaxCardDigits && LuhnValid(aText.substr(i, run))) {
      aFound.start = i;
      aFound.digits = run;
      const std::size_t after = i + run;
      // Example: "4111111111111111=2512" gives 16 digits, a run of 4 after '=', and a track length
      // of 16+1+4=21. An '=' with no digit after it leaves track at 0, so only the number is
      // masked.
      const std::size_t discretionary =
          after < aText.size() && aText[after] == '=' ? DigitRun(aText, after + 1) : 0;
      aFound.track = discretionary > 0 ? run + 1 + discretionary : 0;
      return true;
    }
    i += run;
  }
  return false;
}

}  // namespace

bool LuhnValid(std::string_view aDigits) {
  if (aDigits.empty()) return false;
  int sum = 0;
  bool twice = false;
  // Digits are walked from the right and every second one is doubled, with a doubled value above 9
  // reduced by 9. Example: "79927398713" sums to 70 and passes.
  for (std::size_t i = aDigits.size(); i > 0; --i) {
    const char c = aDigits[i - 1];
    if (!IsDigit(c)) return false;
    int d = c - '0';
    if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

std::string MaskCardNumber(std::string_view aPan) {
  std::size_t digits = 0;
  for (const char c : aPan)
    digits += IsDigit(c) ? 1 : 0;
  std::string out(aPan);
  // With ten digits or fewer nothing would be left to hide once six and four are kept.
  if (digits <= kVisibleHead + kVisibleTail) return out;
  std::size_t seen = 0;
  for (char& c : out) {
    if (!IsDigit(c)) continue;
    ++seen;
    // The count of digits seen, not the character position, decides. With 16 digits, digits 7 to
    // 12 become '*', and separators between them stay.
    if (seen > kVisibleHead && seen <= digits - kVisibleTail) c = '*';
  }
  return out;
}

bool MaskCardData(std::string_view aText, std::string& aOut) {
  Found found;
  if (!FindCardNumber(aText, 0, found)) return false;
  std::string out;
  out.reserve(aText.size());
  std::size_t done = 0;
  // done marks the end of what has been copied. Each search resumes there, so the '=' part of a
  // replaced track is never rescanned.
  do {
    out.append(aText.substr(done, found.start - done));
    if (found.track > 0) {
      out.append(kTrackDataMarker);
      done = found.start + found.track;
    } else {
      out.append(MaskCardNumber(aText.substr(found.start, found.digits)));
      done = found.start + found.digits;
    }
  } while (FindCardNumber(aText, done, found));
  out.append(aText.substr(done));
  aOut = std::move(out);
  return true;
}

// When nothing matches, the input is returned as it was.
std::string MaskCardData(std::string_view aText) {
  std::string out;
  return MaskCardData(aText, out) ? out : std::string(aText);
}

}  // namespace zp
