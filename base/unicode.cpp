/*
 * Classifies single code points and builds UTF-8 trimming and lower-casing on top of that.
 * Category tests go through Mask, which turns a code point into a one-bit ICU category mask to be
 * tested against a set of categories, while the white-space tests use fixed lists. The string
 * functions decode one rune at a time, ask a predicate or a case mapping, and step on by the
 * decoded size. The trimmers return views into their argument, so the caller's text must outlive
 * the result.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>

#include "base/utf/utf.h"

namespace base {

namespace {

// ICU's category mask of r; 0 for values that are no code point.
uint32_t Mask(char32_t r) {
  // Checked before the cast, since a large char32_t would turn negative as the signed UChar32.
  if (r > utf::kMaxRune) return 0;
  return U_GET_GC_MASK(static_cast<UChar32>(r));
}

bool IsZs(char32_t r) {
  return r == 0x20 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

template <typename Pred>
std::string_view TrimRunes(std::string_view s, Pred pred) {
  size_t start = 0;
  while (start < s.size()) {
    utf::Rune d = utf::DecodeRune(s, start);
    // An invalid byte decodes as U+FFFD, which no predicate accepts.
    if (!pred(d.r)) break;
    start += static_cast<size_t>(d.size);
  }
  size_t stop = s.size();
  // start bounds the backward pass: on text that is all space the first loop ends at s.size(),
  // this one does not run and the result is empty.
  while (stop > start) {
    utf::Rune d = utf::DecodeLastRune(s.substr(0, stop));
    if (!pred(d.r)) break;
    stop -= static_cast<size_t>(d.size);
  }
  return s.substr(start, stop - start);
}

constexpr uint32_t kGraphicMask =
    U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;

}  // namespace

bool IsPrint(char32_t r) {
  // ASCII is settled without a table lookup; the space has to be let in here, as kGraphicMask
  // holds no separator category.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return (Mask(r) & kGraphicMask) != 0;
}

bool IsGraphic(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return (Mask(r) & (kGraphicMask | U_GC_ZS_MASK)) != 0;
}

bool IsSpace(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      case 0x85: case 0xA0:
        return true;
      default:
        return false;
    }
  }
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

bool IsJSWhiteSpace(char32_t r) {
  return r == '\t' || r == '\v' || r == '\f' || r == 0xFEFF || IsZs(r) || r == '\n' ||
         r == '\r' || r == 0x2028 || r == 0x2029;
}

bool IsLetter(char32_t r) { return (Mask(r) & U_GC_L_MASK) != 0; }
bool IsDigit(char32_t r) { return (Mask(r) & U_GC_ND_MASK) != 0; }
bool IsNumber(char32_t r) { return (Mask(r) & U_GC_N_MASK) != 0; }
bool IsUpper(char32_t r) { return (Mask(r) & U_GC_LU_MASK) != 0; }
bool IsLower(char32_t r) { return (Mask(r) & U_GC_LL_MASK) != 0; }
bool IsTitle(char32_t r) { return (Mask(r) & U_GC_LT_MASK) != 0; }
bool IsPunct(char32_t r) { return (Mask(r) & U_GC_P_MASK) != 0; }
bool IsSymbol(char32_t r) { return (Mask(r) & U_GC_S_MASK) != 0; }
bool IsMark(char32_t r) { return (Mask(r) & U_GC_M_MASK) != 0; }
bool IsControl(char32_t r) { return r <= 0xFF && (Mask(r) & U_GC_CC_MASK) != 0; }

char32_t ToUpper(char32_t r) {
  if (r > utf::kMaxRune) return r;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}
char32_t ToLower(char32_t r) {
  if (r > utf::kMaxRune) return r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}
char32_t ToTitle(char32_t r) {
  if (r > utf::kMaxRune) return r;
  return static_cast<char32_t>(u_totitle(static_cast<UChar32>(r)));
}

std::string ToLower(std::string_view s) {
  std::string out;
  // Only a first guess: an invalid byte grows to the three bytes of U+FFFD, so "A\xff" goes from 2
  // bytes to 4.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    utf::Rune r = utf::DecodeRune(s, i);
    utf::AppendRune(out, ToLower(r.r));
    i += static_cast<size_t>(r.size);
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  return TrimRunes(s, [](char32_t r) { return IsSpace(r); });
}

std::string_view TrimJS(std::string_view s) {
  return TrimRunes(s, [](char32_t r) { return IsJSWhiteSpace(r); });
}

}  // namespace base
