// Reading ToUnicode maps into flat code-to-text mappings and writing them
// back as bfchar blocks with radicals replaced.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "ruvo/pdf.h"

namespace ruvo {

namespace {

// Both ends are included: the Unicode blocks CJK Radicals Supplement (2E80 to 2EFF) and Kangxi
// Radicals (2F00 to 2FDF) lie side by side.
constexpr uint32_t radicalFirst = 0x2E80, radicalLast = 0x2FDF;

// The second test keeps out <<, the dictionary opener, which starts with the same bracket.
bool isHexToken(const std::string& t) { return t.size() >= 2 && t[0] == '<' && t[1] != '<'; }

// The digits must already be 0-9 or uppercase A-F; another character gives a wrong number, not an
// error. Callers pass at most 8 digits, so the 64-bit result cannot overflow.
uint64_t hexValue(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  return v;
}

// Surrogates are refused because appendUTF16Hex would write one as half a pair. Zero is refused
// too, so a table entry of 0 counts as no replacement.
bool validCodePoint(uint32_t c) { return c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void appendUTF16Hex(std::string& out, uint32_t c) {
  if (c > 0xFFFF) {
    // For 1F600 the remainder is F600: its upper bits, 3D, give D83D and its low ten bits, 200,
    // give DE00.
    c -= 0x10000;
    fmt::format_to(std::back_inserter(out), "{:04X}{:04X}", 0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF));
  } else {
    fmt::format_to(std::back_inserter(out), "{:04X}", c);
  }
}

}  // namespace

// Takes uppercase hex digits, four to a UTF-16 unit. Empty input gives an empty list, and an
// unpaired surrogate is an error, so whatever is accepted here can be written back by
// appendUTF16Hex.
base::Result<std::vector<uint32_t>> pdfUTF16(std::string_view hex) {
  if (hex.size() % 4 != 0) return errUnsupportedPDF;
  std::vector<uint32_t> out;
  out.reserve(hex.size() / 4);
  uint32_t high = 0;
  for (size_t i = 0; i < hex.size(); i += 4) {
    for (size_t j = i; j < i + 4; j++) {
      char c = hex[j];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return errUnsupportedPDF;
    }
    const auto u = static_cast<uint32_t>(hexValue(hex.substr(i, 4)));
    // A high surrogate is never zero, so high serves as its own flag for a pair still waiting for
    // its second half.
    if (high) {
      if (u < 0xDC00 || u > 0xDFFF) return errUnsupportedPDF;
      out.push_back(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
      high = 0;
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return errUnsupportedPDF;
    } else {
      out.push_back(u);
    }
  }
  if (high) return errUnsupportedPDF;
  return out;
}

// Walks the tokens and collects mappings from bfchar and bfrange blocks. Other tokens are passed
// over, but the latest is kept in prev because a block's count stands before its keyword. On
// return first is the offset of the first count and last the end of the last closing keyword: the
// span that rewrite replaces.
base::Result<pdfCMap> readToUnicode(std::string_view data) {
  pdfCMap m;
  // The parser reads this copy, so token offsets index m.data and rewrite can still use them once
  // the caller's bytes are gone.
  m.data = std::string(data);
  pdfParser p{m.data, 0};
  pdfToken prev;
  bool havePrev = false;

  auto add = [&](std::string code, std::string_view dest) -> base::Error {
    if (m.mappings.size() >= pdfMaxMappings) return errUnsupportedPDF;
    auto text = pdfUTF16(dest);
    if (!text) return text.error();
    m.mappings.push_back(pdfMapping{std::move(code), std::move(*text)});
    return {};
  };
  auto hexToken = [&](std::string& digits) -> base::Error {
    auto t = p.token();
    if (!t) return t.error();
    if (!isHexToken(t->text)) return errUnsupportedPDF;
    auto h = pdfHex(t->text);
    if (!h) return h.error();
    digits = std::move(*h);
    return {};
  };

  for (;;) {
    auto t = p.token();
    if (!t) {
      // Running out of data is the normal finish only here, between blocks; inside a block the
      // same error goes to the caller.
      if (base::Is(t.error(), errPDFEnd)) return m;
      return t.error();
    }
    const bool isChar = t->text == "beginbfchar", isRange = t->text == "beginbfrange";
    if (t->text == "endbfchar" || t->text == "endbfrange") return errUnsupportedPDF;
    if (!isChar && !isRange) {
      prev = std::move(*t);
      havePrev = true;
      continue;
    }
    if (!havePrev || prev.text.empty()) return errUnsupportedPDF;
    uint64_t count = 0;
    for (char c : prev.text) {
      if (c < '0' || c > '9') return errUnsupportedPDF;
      count = count * 10 + static_cast<uint64_t>(c - '0');
      // Testing after each digit keeps count small enough that the next multiplication cannot
      // overflow.
      if (count > pdfMaxMappings) return errUnsupportedPDF;
    }
    if (m.first < 0) {
      m.first = static_cast<int64_t>(prev.start);
    } else {
      // Only white space may stand between two blocks, since rewrite drops all that lies between
      // first and last.
      for (size_t i = static_cast<size_t>(m.last); i < prev.start; i++)
        if (!pdfWhite(m.data[i])) return errUnsupportedPDF;
    }
    for (uint64_t e = 0; e < count; e++) {
      if (isChar) {
        std::string src, dst;
        if (base::Error err = hexToken(src)) return err;
        if (base::Error err = hexToken(dst)) return err;
        if (base::Error err = add(std::move(src), dst)) return err;
        continue;
      }
      std::string lo, hi;
      if (base::Error err = hexToken(lo)) return err;
      if (base::Error err = hexToken(hi)) return err;
      // Equal lengths matter because every code of the range is printed with the width of lo.
      // Eight digits at most keep high within 32 bits, so the loops up to and including high end.
      if (lo.size() != hi.size() || lo.size() > 8) return errUnsupportedPDF;
      const uint64_t low = hexValue(lo), high = hexValue(hi);
      if (high < low) return errUnsupportedPDF;
      const uint64_t span = high - low;
      // A range holds span + 1 codes, hence >= and not >. The first test keeps the subtraction
      // from wrapping.
      if (m.mappings.size() >= pdfMaxMappings || span >= pdfMaxMappings - m.mappings.size())
        return errUnsupportedPDF;
      auto codeText = [&](uint64_t c) { return fmt::format("{:0{}X}", c, lo.size()); };
      auto next = p.token();
      if (!next) return next.error();
      if (next->text == "[") {
        for (uint64_t c = low; c <= high; c++) {
          std::string dst;
          if (base::Error err = hexToken(dst)) return err;
          if (base::Error err = add(codeText(c), dst)) return err;
        }
        auto close = p.token();
        if (!close) return close.error();
        if (close->text != "]") return errUnsupportedPDF;
        continue;
      }
      if (!isHexToken(next->text)) return errUnsupportedPDF;
      auto dst = pdfHex(next->text);
      if (!dst) return dst.error();
      if (dst->size() < 2 || dst->size() % 2 != 0) return errUnsupportedPDF;
      const uint64_t lastByte = hexValue(std::string_view(*dst).substr(dst->size() - 2));
      // Only the last byte counts up, and it may not carry: <00FA> with a span of 5 ends at 00FF,
      // while a span of 15 would reach 265 and is refused.
      if (lastByte + span > 255) return errUnsupportedPDF;
      for (uint64_t c = low; c <= high; c++) {
        std::string d = dst->substr(0, dst->size() - 2) + fmt::format("{:02X}", lastByte + (c - low));
        if (base::Error err = add(codeText(c), d)) return err;
      }
    }
    auto end = p.token();
    if (!end) return end.error();
    if (end->text != (isChar ? "endbfchar" : "endbfrange")) return errUnsupportedPDF;
    m.last = static_cast<int64_t>(end->end);
    // Without this reset a following block that lacks a count would be read with the count of this
    // one.
    havePrev = false;
    prev = pdfToken{};
  }
}

// Replaces radicals in m itself, then writes every mapping, expanded ranges included, as bfchar
// lines in reading order between the original head and tail. With no replacement the result is
// empty and marked unchanged.
pdfRewrite rewrite(pdfCMap& m, const RadicalTable* table) {
  bool replaced = false;
  if (table) {
    for (pdfMapping& mp : m.mappings) {
      for (uint32_t& c : mp.text) {
        if (c < radicalFirst || c > radicalLast) continue;
        auto it = table->find(c);
        // A replacement that is no Unicode scalar value could not be written
        // as UTF-16: it is ignored like an absent one.
        if (it == table->end() || !validCodePoint(it->second)) continue;
        c = it->second;
        replaced = true;
      }
    }
  }
  if (!replaced) return {};
  pdfRewrite r;
  r.changed = true;
  // A replacement implies that a block was read, so first and last are set from here on.
  r.bytes.append(m.data, 0, static_cast<size_t>(m.first));
  for (size_t i = 0; i < m.mappings.size(); i += 100) {
    // The CMap format allows at most 100 entries in a block; 150 mappings become blocks of 100 and
    // 50.
    const size_t n = std::min<size_t>(100, m.mappings.size() - i);
    fmt::format_to(std::back_inserter(r.bytes), "{} beginbfchar\n", n);
    for (size_t j = i; j < i + n; j++) {
      r.bytes += '<';
      r.bytes += m.mappings[j].code;
      r.bytes += "> <";
      for (uint32_t c : m.mappings[j].text) appendUTF16Hex(r.bytes, c);
      r.bytes += ">\n";
    }
    r.bytes += "endbfchar\n";
  }
  r.bytes.append(m.data, static_cast<size_t>(m.last));
  return r;
}

}  // namespace ruvo
