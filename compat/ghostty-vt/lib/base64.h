// Base64 decoding for OSC 52 clipboards and kitty graphics payloads.
#pragma once

#include <cstdint>
#include <string_view>

namespace ghostty {

// Appends the bytes of standard base64 text to out (a std::string or a
// byte vector), stopping at the first '='; false at a byte outside the
// alphabet.
template <class Bytes>
bool Unbase64(std::string_view in, Bytes& out) {
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == '=') break;
    else return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<typename Bytes::value_type>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

}  // namespace ghostty
