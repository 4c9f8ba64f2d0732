/*
 * Implements the shared HTTP text helpers and the header setter common to both clients, with all
 * case handling in ASCII through tolower on unsigned bytes. SetHeader keeps one entry per header
 * name regardless of case: a repeated name replaces the value in place, so the first spelling and
 * position are kept.
 */
#include "platform/shared/http_text.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/http_client.h"

namespace zp::platform {
namespace http {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

std::string CharsetOf(std::string_view aContentType) {
  // The search runs on a lowered copy of the same length, so the offset also fits the original and
  // the value keeps its own case: text/html; Charset="UTF-8" gives UTF-8.
  const std::size_t at = Lower(aContentType).find("charset=");
  if (at == std::string::npos) return {};
  std::string_view v = aContentType.substr(at + 8);
  const std::size_t end = v.find_first_of("; \t");
  if (end != std::string_view::npos) v = v.substr(0, end);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace http

void HttpClient::SetHeader(const std::string& aName, const std::string& aValue) {
  // Separators and whitespace in a name, or a line break in a value, would end the header line
  // early, so they are rejected with std::invalid_argument.
  if (aName.empty() || aName.find_first_of(":\r\n \t") != std::string::npos)
    throw std::invalid_argument("Invalid header name \"" + aName + "\"");
  if (aValue.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("Invalid value of header " + aName + ": line break");
  for (auto& [name, value] : fHeaders) {
    if (http::SameName(name, aName)) {
      value = aValue;
      return;
    }
  }
  fHeaders.emplace_back(aName, aValue);
}

}  // namespace zp::platform
