/*
 * Turns outside text and cursor settings into bytes for a terminal; dimLine passes its text
 * through printable, so its result holds no escape sequences but its own.
 */
#include "internal/screens/session/lines.h"

#include "base/utf/utf.h"

namespace nadro::screens::session {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kDimLineMax));
  for (size_t i = 0; i < text.size();) {
    base::utf::Rune r = base::utf::DecodeRune(text, i);
    i += static_cast<size_t>(r.size);
    char32_t c = r.r;
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) c = base::utf::kReplacement;
    // Measured after replacement: past 510 bytes of output an ESC, now three bytes, no longer fits
    // and ends the text.
    if (out.size() + static_cast<size_t>(base::utf::RuneLen(c)) > kDimLineMax) break;
    base::utf::AppendRune(out, c);
  }
  return out;
}

std::string dimLine(std::string_view text) { return "\r\n\x1b[2m" + printable(text) + "\x1b[0m\r\n"; }

std::string cursorShape(std::string_view style, bool blink) {
  int n = style == "underline" ? 3 : style == "bar" ? 5 : 1;
  if (!blink) ++n;
  return "\x1b[" + std::to_string(n) + " q";
}

}  // namespace nadro::screens::session
