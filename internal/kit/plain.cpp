/*
 * Filters text one code point at a time, dropping control characters and re-encoding the rest
 * until the byte cap is passed.
 */
#include "internal/kit/plain.h"

#include <algorithm>

#include "base/utf/utf.h"

namespace nadro::kit {

bool IsBidiControl(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

bool IsControl(char32_t r) {
  return r < 0x20 || (r >= 0x7f && r < 0xa0) || r == 0x2028 || r == 0x2029 || IsBidiControl(r);
}

std::string WithoutControls(std::string_view text, size_t cap, bool keepSpace) {
  std::string out;
  out.reserve(std::min(text.size(), cap));
  size_t fits = 0;  // bytes of out that are within cap
  bool cut = false;
  for (size_t i = 0; i < text.size();) {
    const base::utf::Rune r = base::utf::DecodeRune(text, i);
    i += size_t(r.size);
    const bool space =
        keepSpace && (r.r == '\t' || r.r == '\n' || r.r == '\f' || r.r == '\r' || r.r == 0x2028 || r.r == 0x2029);
    // Dropped characters never count towards cap, so controls after text that just fits add no
    // "…".
    if (IsControl(r.r) && !space) continue;
    base::utf::AppendRune(out, r.r);
    // With cap 4, "abcé" grows to 5 bytes at "é"; fits stays 3, giving "abc…", so the result can
    // exceed cap by the ellipsis.
    if (out.size() <= cap) {
      fits = out.size();
    } else {
      cut = true;
      break;
    }
  }
  if (cut) {
    out.resize(fits);
    out += "…";
  }
  return out;
}

std::string Name(std::string_view text) { return WithoutControls(text, 1024, false); }

}  // namespace nadro::kit
