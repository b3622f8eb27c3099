// String helpers that treat only ASCII bytes as special.
#pragma once

#include <string>
#include <string_view>

namespace base {

// s without leading and trailing ASCII white space (space, \t, \n, \r, \v,
// \f); other bytes, non-ASCII spaces included, are kept.
inline std::string_view TrimAsciiSpaceView(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}
// s with A-Z mapped to a-z; every other byte kept.
inline std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string TrimAsciiSpace(std::string_view s) { return std::string(TrimAsciiSpaceView(s)); }

}  // namespace base
