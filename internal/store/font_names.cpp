/*
 * Finds the name table in raw font bytes and turns its best matching record into UTF-8 text.
 * ReadFontNames asks FontNameEntry for up to two entries per name; that one locates the table,
 * ranks the records and decodes the winner. The functions keep no state, and offsets taken from
 * the file are checked against its size before they are used.
 */
#include "internal/store/font_names.h"

#include <unicode/ucnv.h>

#include <cstdint>
#include <vector>

#include "base/unicode.h"
#include "base/utf/utf.h"

namespace nadro::store {

namespace {

// Reads n bytes as a big-endian number, n being at most 4; the caller has to make sure they lie
// inside s. The cast to uint8_t keeps a byte such as 0xE9 from being sign-extended into the higher
// bits.
uint32_t be(std::string_view s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | uint8_t(s[at + size_t(i)]);
  return v;
}

// The name table of the font (the first font of a collection); none when
// the bytes are not an sfnt or the table is missing or out of bounds.
std::optional<std::string_view> nameTable(std::string_view f) {
  if (f.size() < 12) return std::nullopt;
  size_t base = 0;
  if (f.substr(0, 4) == "ttcf") {
    if (f.size() < 16) return std::nullopt;
    base = be(f, 12, 4);
    // Compares by subtraction after the first test, so a huge offset neither wraps nor passes.
    if (base > f.size() || f.size() - base < 12) return std::nullopt;
  }
  uint32_t version = be(f, base, 4);
  if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
    return std::nullopt;
  size_t tables = be(f, base + 4, 2);
  for (size_t i = 0; i < tables; i++) {
    size_t rec = base + 12 + 16 * i;
    if (rec + 16 > f.size()) return std::nullopt;
    if (f.substr(rec, 4) != "name") continue;
    // Table offsets count from the start of the file even within a collection, so base is not
    // added.
    size_t off = be(f, rec + 8, 4), len = be(f, rec + 12, 4);
    if (off > f.size() || len > f.size() - off) return std::nullopt;
    return f.substr(off, len);
  }
  return std::nullopt;
}

std::string utf16be(std::string_view b) {
  std::u16string u;
  // An odd last byte is dropped.
  for (size_t i = 0; i + 1 < b.size(); i += 2) u.push_back(char16_t(be(b, i, 2)));
  return base::utf::FromUTF16(u);
}

std::string macRoman(std::string_view b) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cv = ucnv_open("macintosh", &err);
  if (U_FAILURE(err)) return base::utf::ToValid(b);
  std::u16string u(b.size() * 2 + 1, u'\0');
  int32_t n = ucnv_toUChars(cv, reinterpret_cast<UChar*>(u.data()), int32_t(u.size()), b.data(), int32_t(b.size()), &err);
  ucnv_close(cv);
  if (U_FAILURE(err)) return base::utf::ToValid(b);
  u.resize(size_t(n));
  return base::utf::FromUTF16(u);
}

}  // namespace

std::optional<std::string> FontNameEntry(std::string_view font, int nameID) {
  auto t = nameTable(font);
  if (!t || t->size() < 6) return std::nullopt;
  std::string_view n = *t;
  size_t count = be(n, 2, 2), storage = be(n, 4, 2);
  struct Pick {
    int rank = 0;  // 3 Windows English, 2 any Unicode, 1 Mac Roman
    std::string_view bytes;
    bool unicode = false;
  } best;
  for (size_t i = 0; i < count; i++) {
    size_t r = 6 + 12 * i;
    // A table cut short still offers the records before the cut.
    if (r + 12 > n.size()) break;
    uint32_t platform = be(n, r, 2), encoding = be(n, r + 2, 2), language = be(n, r + 4, 2), id = be(n, r + 6, 2);
    size_t len = be(n, r + 8, 2), off = storage + be(n, r + 10, 2);
    if (int(id) != nameID || off > n.size() || len > n.size() - off) continue;
    bool windowsUnicode = platform == 3 && (encoding == 1 || encoding == 10);
    int rank = 0;
    if (windowsUnicode && language == 0x0409) rank = 3;
    else if (windowsUnicode || platform == 0) rank = 2;
    else if (platform == 1 && encoding == 0) rank = 1;
    // Strictly greater, so among records of equal rank the first one wins.
    if (rank > best.rank) best = {rank, n.substr(off, len), rank >= 2};
  }
  if (best.rank == 0) return std::nullopt;
  return best.unicode ? utf16be(best.bytes) : macRoman(best.bytes);
}

FontNames ReadFontNames(std::string_view font, std::string_view fallback) {
  auto first = [&](int a, int b) -> std::string {
    for (int id : {a, b})
      if (auto s = FontNameEntry(font, id)) {
        auto trimmed = base::TrimSpace(*s);
        if (!trimmed.empty()) return std::string(trimmed);
      }
    return "";
  };
  FontNames out{first(16, 1), first(17, 2)};
  // Only the family has a fallback; a style found in neither entry stays empty.
  if (out.Family.empty()) out.Family = fallback;
  return out;
}

}  // namespace nadro::store
