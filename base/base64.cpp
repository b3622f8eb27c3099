/*
 * Turns base64 text into bytes in two passes: line breaks are dropped first, then each group of
 * four characters is packed into 24 bits and split into up to three bytes.
 */
#include "base/base64.h"

#include <cstdint>

namespace base {

std::optional<std::string> DecodeBase64(std::string_view text, bool strict) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string chars;
  for (char c : text)
    if (c != '\r' && c != '\n') chars.push_back(c);
  // Checked after line breaks are gone, so chars[i + k] below stays in range; empty input passes
  // and yields an empty string.
  if (chars.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < chars.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = chars[i + k];
      if (c == '=') {
        // Padding only in the last quantum's final one or two places.
        if (i + 4 != chars.size() || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
        continue;
      }
      // Refuses data after padding within the quantum, as in "Zg=v".
      if (pad) return std::nullopt;
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>(n >> 8));
    if (pad < 1) out.push_back(static_cast<char>(n));
    // "Zh==" gives n = 0x661000: 0x66 is the output, and the leftover 0x1000 makes strict refuse
    // it.
    if (strict && ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff)))) return std::nullopt;
  }
  return out;
}

}  // namespace base
