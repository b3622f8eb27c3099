/*
 * Makes outside text fit to show and cuts it by code points, walking it rune by rune so that no
 * cut falls inside one.
 */
#include "internal/screens/chatcards/text.h"

#include "base/utf/utf.h"
#include "internal/kit/plain.h"

namespace nadro::screens::chatcards {

std::string plain(std::string_view text, bool keepLines, size_t cap) {
  std::string out;
  out.reserve(std::min(text.size(), cap));
  for (size_t i = 0; i < text.size();) {
    const base::utf::Rune r = base::utf::DecodeRune(text, i);
    const std::string_view bytes = text.substr(i, size_t(r.size));
    i += size_t(r.size);
    std::string_view put = bytes;
    if (r.r == '\n')
      put = keepLines ? "\n" : " ";
    else if (r.r == '\t')
      put = " ";
    else if (kit::IsControl(r.r))
      continue;
    else if (r.r == base::utf::kReplacement && r.size == 1)
      put = "\uFFFD";
    // Tested on the replaced bytes, since an invalid byte grows to the three of U+FFFD. A rune
    // that would pass cap is left out whole.
    if (out.size() + put.size() > cap) break;
    out += put;
  }
  return out;
}

std::string_view firstRunes(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) i += size_t(base::utf::DecodeRune(text, i).size);
  return text.substr(0, i);
}

}  // namespace nadro::screens::chatcards
