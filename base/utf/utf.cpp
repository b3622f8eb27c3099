/*
 * Converts between UTF-8, code points and UTF-16 around one strict decoder, DecodeRune. The
 * scanning loops advance by the size it returns, which is at least 1 while the index is inside the
 * string, so they end on any input. In the other direction AppendRune is the one encoder:
 * EncodeRune, FromUTF16 and the replacements in ToValid go through it. No state is kept between
 * calls.
 */
#include "base/utf/utf.h"

namespace base::utf {

namespace {
constexpr unsigned char kLocb = 0x80, kHicb = 0xBF;
}

Rune DecodeRune(std::string_view s, size_t i) {
  if (i >= s.size()) return {kReplacement, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t n = s.size() - i;
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  // 80 to BF are continuation bytes, C0 and C1 could only start overlong forms of ASCII, and F5
  // upwards would pass U+10FFFF.
  if (c0 < 0xC2 || c0 > 0xF4) return {kReplacement, 1};
  // Accepted range of the second byte, per lead byte.
  unsigned char lo = kLocb, hi = kHicb;
  int size;
  if (c0 < 0xE0) {
    size = 2;
  } else if (c0 < 0xF0) {
    size = 3;
    // E0 with a second byte below A0 would be an overlong form of a value under 0x800; ED with one
    // above 9F would give a surrogate.
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else {
    size = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  }
  // The length is tested before the byte is read, here and below. A failure consumes one byte even
  // if more of them matched, so the caller resumes at the very next byte.
  if (n < 2 || p[1] < lo || p[1] > hi) return {kReplacement, 1};
  if (size == 2) return {char32_t(c0 & 0x1F) << 6 | (p[1] & 0x3F), 2};
  if (n < 3 || p[2] < kLocb || p[2] > kHicb) return {kReplacement, 1};
  if (size == 3)
    return {char32_t(c0 & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3};
  if (n < 4 || p[3] < kLocb || p[3] > kHicb) return {kReplacement, 1};
  // F0 9F 98 80 gives 0, 0x1F << 12, 0x18 << 6 and 0, together 0x1F600.
  return {char32_t(c0 & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
              char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F),
          4};
}

Rune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kReplacement, 0};
  size_t end = s.size();
  size_t start = end - 1;
  if (static_cast<unsigned char>(s[start]) < 0x80) return {static_cast<unsigned char>(s[start]), 1};
  // A sequence has at most four bytes, so the walk back over continuation bytes goes no further
  // than that.
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
  Rune r = DecodeRune(s, start);
  // The rune found must reach exactly to the end. For 61 9F 98 80 the walk stops at 61, which has
  // size 1 and not 4, so the last byte counts as invalid by itself.
  if (start + r.size != end) return {kReplacement, 1};
  return r;
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

int RuneLen(char32_t r) {
  if (!ValidRune(r)) return 3;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

bool Valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (r.size == 1) return false;  // only invalid bytes decode with size 1 here
    i += r.size;
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kReplacement;
  if (r < 0x80) {
    out.push_back(char(r));
  } else if (r < 0x800) {
    // For 0xE9 this writes 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out.push_back(char(0xC0 | (r >> 6)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(char(0xE0 | (r >> 12)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (r >> 18)));
    out.push_back(char(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRune(char32_t r) {
  std::string s;
  AppendRune(s, r);
  return s;
}

std::string ToValid(std::string_view s) {
  std::string out;
  // A starting size only: each invalid byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    Rune r = DecodeRune(s, i);
    // ASCII was handled above, so size 1 means an invalid byte. A U+FFFD already in the input has
    // size 3 and is copied.
    if (r.size == 1)
      AppendRune(out, kReplacement);
    else
      out.append(s.substr(i, r.size));
    i += r.size;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    // ASCII bytes are one rune each; only the rest need decoding.
    if (static_cast<unsigned char>(s[i]) < 0x80)
      i++;
    else
      i += DecodeRune(s, i).size;
  }
  return n;
}

std::u32string Runes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    out.push_back(r.r);
    i += r.size;
  }
  return out;
}

size_t UTF16Len(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    n += r.r > 0xFFFF ? 2 : 1;
    i += r.size;
  }
  return n;
}

size_t ByteOffsetOfUTF16(std::string_view s, size_t u) {
  size_t units = 0, i = 0;
  while (i < s.size()) {
    Rune r = DecodeRune(s, i);
    size_t w = r.r > 0xFFFF ? 2 : 1;
    // Tested before the rune is added, so i stays at its start: with units 2, w 2 and u 3, 4 > 3
    // stops here.
    if (units + w > u) break;
    units += w;
    i += r.size;
  }
  return i;
}

size_t UTF16OffsetOfByte(std::string_view s, size_t b) {
  size_t units = 0, i = 0;
  while (i < s.size()) {
    Rune r = DecodeRune(s, i);
    if (i + r.size > b) break;
    units += r.r > 0xFFFF ? 2 : 1;
    i += r.size;
  }
  return units;
}

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.r > 0xFFFF) {
      // 0x1F600 leaves v = 0xF600, whose upper ten bits 0x3D give D83D and lower ten 0x200 give
      // DE00.
      char32_t v = r.r - 0x10000;
      out.push_back(char16_t(0xD800 + (v >> 10)));
      out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(char16_t(r.r));
    }
    i += r.size;
  }
  return out;
}

std::string FromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      // Skips the low surrogate; the loop's own step passes the high one.
      i++;
    }
    AppendRune(out, c);  // an unpaired surrogate is not a valid rune: U+FFFD
  }
  return out;
}

}  // namespace base::utf
