// Card data that must not leave the library whole: the card number (PAN) of a result and
// card numbers or magnetic-stripe track data inside texts that are logged.
#pragma once

#include <string>
#include <string_view>

namespace zp {

// What replaces track data in a text.
inline constexpr std::string_view kTrackDataMarker = "[track data]";

// Keeps the first six and the last four digits of aPan and puts '*' in place of every
// other digit; other characters stay as they are.  A value of ten digits or fewer, or one
// already masked that way, comes back unchanged.
std::string MaskCardNumber(std::string_view aPan);

// True when aDigits (digits only) passes the Luhn check.
bool LuhnValid(std::string_view aDigits);

// In aText, a run of 13 to 19 digits (no digit right before or after it) that passes the
// Luhn check is a card number and is masked as by MaskCardNumber; a card number followed
// by "=" and digits is track data and is replaced, "=" and digits included, by
// kTrackDataMarker.  False, with aOut untouched, when aText holds neither (the usual case,
// which costs one pass over the text and no allocation).
bool MaskCardData(std::string_view aText, std::string& aOut);
// The same, always returning the text (masked or as it was).
std::string MaskCardData(std::string_view aText);

}  // namespace zp
