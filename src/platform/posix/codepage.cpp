#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace zp::platform {
namespace {

iconv_t OpenConverter(int aCodePage) {
  std::vector<std::string> names;
  if (aCodePage >= 28591 && aCodePage <= 28606)
    names.push_back("ISO-8859-" + std::to_string(aCodePage - 28590));
  names.push_back("CP" + std::to_string(aCodePage));
  names.push_back("WINDOWS-" + std::to_string(aCodePage));
  names.push_back("IBM" + std::to_string(aCodePage));
  for (const std::string& n : names) {
    iconv_t cd = iconv_open(n.c_str(), "UTF-8");
    if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
  }
  return reinterpret_cast<iconv_t>(-1);
}

std::size_t Utf8SequenceLength(unsigned char aLead) {
  if (aLead < 0x80) return 1;
  if ((aLead & 0xE0) == 0xC0) return 2;
  if ((aLead & 0xF0) == 0xE0) return 3;
  if ((aLead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Converts with an open converter and closes it.
std::vector<std::uint8_t> Convert(iconv_t cd, std::string_view aUtf8) {
  std::vector<std::uint8_t> out;
  std::string input(aUtf8);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.insert(out.end(), buf, o);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A character the code page lacks (or invalid input): '?' in its place.
      out.push_back('?');
      const std::size_t skip =
          std::min(inLeft, Utf8SequenceLength(static_cast<unsigned char>(*in)));
      in += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* o = buf;
  std::size_t oLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.insert(out.end(), buf, o);
  iconv_close(cd);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodeWithCodePage(int aCodePage, std::string_view aUtf8) {
  if (aCodePage <= 0) return std::nullopt;
  iconv_t cd = OpenConverter(aCodePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  return Convert(cd, aUtf8);
}

// POSIX has no ANSI code page of its own; 8-bit text for printers and serial devices is
// taken to be Western European (Windows-1252), what the receipts of this system are
// written in, so that a written "e acute" is its one ANSI byte (0xE9) whatever the locale.
int DefaultAnsiCodePage() {
  return 1252;
}

std::vector<std::uint8_t> EncodeWithAnsiCodePage(std::string_view aUtf8) {
  return EncodeWithCodePage(DefaultAnsiCodePage(), aUtf8).value_or(std::vector<std::uint8_t>{});
}

}  // namespace zp::platform
