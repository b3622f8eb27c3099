#include "internal/kit/plain.h"

#include <algorithm>

namespace nadro::kit {

std::string WithoutControls(std::string_view text, size_t cap, bool keepSpace) {
  std::string out;
  out.reserve(std::min(text.size(), cap));
  for (unsigned char ch : text) {
    bool space = keepSpace && (ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r');
    if ((ch < 0x20 && !space) || ch == 0x7f) continue;
    out.push_back(char(ch));
  }
  if (out.size() > cap) {
    size_t n = cap;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) n--;
    out.resize(n);
    out += "…";
  }
  return out;
}

}  // namespace nadro::kit
