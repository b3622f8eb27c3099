// String helpers that treat only ASCII bytes as special.
#pragma once

#include <string>
#include <string_view>

namespace base {

// ASCII white space: space, \t, \n, \v, \f, \r (what isspace takes in the
// C locale, whatever the process locale is).
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// s without leading and trailing ASCII white space; other bytes, non-ASCII
// spaces included, are kept.
inline std::string_view TrimAsciiSpaceView(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}
// s with A-Z mapped to a-z; every other byte kept.
inline std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// a and b are equal when A-Z are taken as a-z; every other byte, NUL and
// non-ASCII included, must match exactly.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline std::string TrimAsciiSpace(std::string_view s) { return std::string(TrimAsciiSpaceView(s)); }

}  // namespace base
