#include "internal/logic/bounded_cache.h"

namespace nadro::logic {

int64_t jsonTextUTF16Bytes(std::string_view s) {
  int64_t units = 0;
  size_t backslashes = 0;  // run of backslashes just before i
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The encoder escapes <, > and & as \u003c, \u003e and \u0026; each
    // counts as the one character it stands for.
    // The backslash already counted stands for the character.
    if (c == 'u' && backslashes % 2 == 1 && i + 4 < s.size() && s.substr(i + 1, 2) == "00" &&
        (s.substr(i + 3, 2) == "3c" || s.substr(i + 3, 2) == "3e" || s.substr(i + 3, 2) == "26")) {
      i += 4;
      backslashes = 0;
      continue;
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;
  }
  return units * 2;
}

}  // namespace nadro::logic
