// The strict PDF object reader.
#include "ruvo/pdf.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

namespace ruvo {

const base::Error errUnsupportedPDF = base::Error::New("ruvo: unsupported PDF");
const base::Error errPDFEnd = base::Error::New("ruvo: end of PDF data");

namespace {

// Bounds the recursion of pdfParser::value, so deeply nested input ends in a refusal instead of
// exhausting the stack. The top value has depth 0, so depth 64 is still read and depth 65 is
// refused.
constexpr int pdfMaxDepth = 64;

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A signed decimal integer; false on anything else or on overflow.
bool parseInteger(std::string_view s, int64_t& out) {
  // from_chars takes a minus but no plus, so the plus is removed here. The second check stops
  // "+-5" from being read as -5.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Both conditions are needed: ec reports overflow or a missing number, and the end pointer
  // catches trailing bytes, as in "12a".
  return ec == std::errc() && p == s.data() + s.size();
}

// A decimal real: sign, digits, at most one point, at least one digit.
bool isReal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  bool digit = false, point = false;
  for (; i < s.size(); i++) {
    if (s[i] >= '0' && s[i] <= '9') {
      digit = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // "-.5" and "5." pass, while "." and "-" fail for want of a digit.
  return digit;
}

}  // namespace

bool pdfWhite(unsigned char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// Tells where a regular token ends; white space counts as well as the punctuation, so token()
// needs just this one test.
bool pdfDelimiter(unsigned char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']':
    case '{': case '}': case '/': case '%':
      return true;
    default:
      return pdfWhite(c);
  }
}

base::Result<std::string> pdfNameText(std::string_view t) {
  if (t.empty() || t[0] != '/') return errUnsupportedPDF;
  std::string out;
  out.reserve(t.size());
  for (size_t i = 1; i < t.size(); i++) {
    if (t[i] != '#') {
      out.push_back(t[i]);
      continue;
    }
    // Two characters must follow the "#". In "/A#42" the "#" is at 2 and 4 < 5, so it decodes to
    // "AB"; "/A#4" has size 4 and is refused.
    if (i + 2 >= t.size()) return errUnsupportedPDF;
    int h = hexDigit(t[i + 1]), l = hexDigit(t[i + 2]);
    if (h < 0 || l < 0) return errUnsupportedPDF;
    out.push_back(static_cast<char>(h * 16 + l));
    i += 2;
  }
  return out;
}

// The result stays text, two characters per byte, and is not turned into bytes: "<4a 4B>" gives
// "4A4B". An odd number of digits is kept as it is, and a string without digits is refused.
base::Result<std::string> pdfHex(std::string_view t) {
  if (t.size() < 2 || t[0] != '<' || t[1] == '<' || t.back() != '>') return errUnsupportedPDF;
  std::string out;
  out.reserve(t.size());
  for (size_t i = 1; i + 1 < t.size(); i++) {
    unsigned char c = t[i];
    if (pdfWhite(c)) continue;
    if (hexDigit(c) < 0) return errUnsupportedPDF;
    out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
  }
  if (out.empty()) return errUnsupportedPDF;
  return out;
}

// Splits the data at pos into tokens without judging whether a name, number or hex string is well
// formed; value() does that. A token's text is never empty, which lets callers look at its first
// character freely. start and end are offsets into data, so a caller can step back by setting pos.
base::Result<pdfToken> pdfParser::token() {
  const size_t n = data.size();
  while (pos < n) {
    unsigned char c = data[pos];
    if (pdfWhite(c)) {
      pos++;
    } else if (c == '%') {
      while (pos < n && data[pos] != '\r' && data[pos] != '\n') pos++;
    } else {
      break;
    }
  }
  if (pos >= n) return errPDFEnd;
  const size_t start = pos;
  const unsigned char c = data[pos];
  size_t end;
  if (c == '(') {
    int level = 0;
    size_t i = pos;
    // Parentheses nest, and a backslash hides the byte after it. In "(a(b)\))" the level goes 1,
    // 2, 1, the escaped parenthesis is skipped, and the last one brings it to 0. An unclosed
    // string runs into the size check and is refused.
    for (;; i++) {
      if (i >= n) return errUnsupportedPDF;
      if (data[i] == '\\') {
        i++;
        continue;
      }
      if (data[i] == '(') level++;
      if (data[i] == ')' && --level == 0) break;
    }
    end = i + 1;
  } else if (c == '[' || c == ']' || c == '{' || c == '}') {
    end = pos + 1;
  } else if (c == '<') {
    if (pos + 1 < n && data[pos + 1] == '<') {
      end = pos + 2;
    } else {
      size_t close = data.find('>', pos + 1);
      if (close == std::string_view::npos) return errUnsupportedPDF;
      end = close + 1;
    }
  } else if (c == '>') {
    if (pos + 1 < n && data[pos + 1] == '>') {
      end = pos + 2;
    } else {
      return errUnsupportedPDF;
    }
  } else if (c == ')') {
    return errUnsupportedPDF;
  } else {
    // The first byte is taken without a test because it may be "/", itself a delimiter.
    // "/Type/Page" therefore gives the two tokens "/Type" and "/Page".
    end = pos + 1;
    while (end < n && !pdfDelimiter(data[end])) end++;
  }
  pos = end;
  return pdfToken{std::string(data.substr(start, end - start)), start, end};
}

base::Result<int64_t> pdfParser::integer() {
  auto t = token();
  if (!t) return t.error();
  int64_t v;
  if (!parseInteger(t->text, v)) return errUnsupportedPDF;
  return v;
}

// Reads one value by its first token and recurses for dictionaries and arrays. On success pos is
// right after the value, which both the raw slice and the callers' next token depend on.
base::Result<pdfValue> pdfParser::value(int depth) {
  if (depth > pdfMaxDepth) return errUnsupportedPDF;
  auto t = token();
  if (!t) return t.error();
  const size_t start = t->start;
  pdfValue v;
  const std::string& s = t->text;
  int64_t num;
  if (s == "<<") {
    v.kind = pdfDictionary;
    for (;;) {
      auto k = token();
      if (!k) return k.error();
      if (k->text == ">>") break;
      if (k->text[0] != '/') return errUnsupportedPDF;
      auto key = pdfNameText(k->text);
      if (!key) return key.error();
      // Keys are compared decoded, so "/AB" and "/A#42" count as duplicates. Refusing them means
      // get() never has to choose between two entries.
      for (const pdfEntry& e : v.entries)
        if (e.key == *key) return errUnsupportedPDF;
      auto val = value(depth + 1);
      if (!val) return val.error();
      v.entries.push_back(pdfEntry{std::move(*key), std::move(k->text), std::move(*val)});
    }
  } else if (s == "[") {
    v.kind = pdfArray;
    for (;;) {
      auto k = token();
      if (!k) return k.error();
      if (k->text == "]") break;
      // The token was read just to look for "]"; going back to its start lets value() read the
      // element from its beginning.
      pos = k->start;
      auto val = value(depth + 1);
      if (!val) return val.error();
      v.list.push_back(std::move(*val));
    }
  } else if (s[0] == '/') {
    if (!pdfNameText(s)) return errUnsupportedPDF;
    v.kind = pdfName;
  } else if (s[0] == '(') {
    v.kind = pdfLiteral;
  } else if (s[0] == '<') {
    if (!pdfHex(s)) return errUnsupportedPDF;
    v.kind = pdfHexString;
  } else if (parseInteger(s, num)) {
    v.kind = pdfInteger;
    v.n = num;
    // An integer may begin a reference, so up to two more tokens are read ahead. "12 0 R" becomes
    // a reference with n = 12 and gen = 0. In "[1 2 3]" the third token is not "R", and pos
    // returns to right after the 1. A failed read ahead, such as the end of the data, also leaves
    // a plain integer.
    const size_t after = pos;
    int64_t gen;
    auto t2 = token();
    if (t2 && parseInteger(t2->text, gen)) {
      auto t3 = token();
      if (t3 && t3->text == "R") {
        if (num < 0 || gen < 0 || gen > 65535) return errUnsupportedPDF;
        v.kind = pdfReference;
        v.gen = gen;
      } else {
        pos = after;
      }
    } else {
      pos = after;
    }
  } else if (s == "true" || s == "false" || s == "null") {
    v.kind = pdfOther;
  } else {
    // Whatever is left must be a real number. Stray closers and keywords, such as the ">>" in
    // "<</K>>", end up here and are refused.
    if (s.find_first_of("eENaInf") != std::string::npos || !isReal(s)) return errUnsupportedPDF;
    v.kind = pdfOther;
  }
  // Depends on pos having been put back after a failed read ahead; otherwise the bytes of
  // following tokens would become part of this value.
  v.raw = std::string(data.substr(start, pos - start));
  return v;
}

const pdfValue* pdfValue::get(std::string_view key) const {
  for (const pdfEntry& e : entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

bool pdfValue::named(std::string_view text) const {
  if (kind != pdfName) return false;
  // Compares decoded text, so "/Fl#61teDecode" matches "FlateDecode".
  auto t = pdfNameText(raw);
  return t && *t == text;
}

// Keys are matched decoded, but the bytes are copied as written, so kept entries do not change
// their spelling. "<</Size 9/Prev 116>>" without Prev gives "<< /Size 9"; the caller can add
// entries before closing it.
std::string pdfValue::dictionaryWithout(std::initializer_list<std::string_view> keys) const {
  std::string out = "<<";
  for (const pdfEntry& e : entries) {
    bool drop = false;
    for (std::string_view k : keys) drop = drop || e.key == k;
    if (drop) continue;
    out += ' ';
    out += e.raw;
    out += ' ';
    out += e.value.raw;
  }
  return out;
}

// Works from the end of the file: the last startxref gives the newest table, and each trailer's
// Prev leads to an older one. Tables are merged with the newest entry winning, then the offsets
// that object() uses as parse limits are collected.
base::Result<pdfFile> readPDF(std::string_view data) {
  if (data.size() < 5 || data.substr(0, 5) != "%PDF-") return errUnsupportedPDF;
  std::string_view cut = data;
  while (!cut.empty() && pdfWhite(cut.back())) cut.remove_suffix(1);
  if (cut.size() < 5 || cut.substr(cut.size() - 5) != "%%EOF") return errUnsupportedPDF;
  const size_t sx = cut.rfind("startxref");
  if (sx == std::string_view::npos) return errUnsupportedPDF;
  pdfFile f;
  f.data = data;
  {
    // 9 is the length of "startxref".
    pdfParser p{cut, sx + 9};
    auto start = p.integer();
    if (!start) return start.error();
    f.start = *start;
    // Compared by hand because token() would skip "%%EOF" as a comment.
    std::string_view rest = cut.substr(p.pos);
    while (!rest.empty() && pdfWhite(rest.front())) rest.remove_prefix(1);
    if (rest != "%%EOF") return errUnsupportedPDF;
  }

  const int64_t size = static_cast<int64_t>(data.size());
  // Offsets of tables already read; a Prev chain that leads back to one of them is refused instead
  // of looping forever.
  std::set<int64_t> visited;
  int64_t at = f.start;
  bool newest = true;
  for (;;) {
    // The range is checked first, since substr throws past the end. The exact match also demands
    // that the keyword begin at the offset itself, where token() alone would skip white space
    // before it.
    if (at < 0 || at >= size || visited.count(at) || data.substr(at, 4) != "xref")
      return errUnsupportedPDF;
    visited.insert(at);
    pdfParser p{data, static_cast<size_t>(at)};
    auto kw = p.token();
    if (!kw) return kw.error();
    // Refuses a longer word that merely starts with "xref".
    if (kw->text != "xref") return errUnsupportedPDF;
    for (;;) {
      auto t = p.token();
      if (!t) return t.error();
      if (t->text == "trailer") break;
      int64_t first;
      if (!parseInteger(t->text, first) || first < 0) return errUnsupportedPDF;
      auto count = p.integer();
      if (!count) return count.error();
      // A table entry takes 20 bytes, so a file of 2000 bytes cannot hold more than 100. This
      // refuses an absurd count before the loop starts.
      if (*count < 0 || *count > size / 20) return errUnsupportedPDF;
      // Keeps first + i below from overflowing.
      if (first > std::numeric_limits<int64_t>::max() - *count) return errUnsupportedPDF;
      for (int64_t i = 0; i < *count; i++) {
        auto off = p.integer();
        if (!off) return off.error();
        auto gen = p.integer();
        if (!gen) return gen.error();
        auto used = p.token();
        if (!used) return used.error();
        if (*off < 0 || *gen < 0 || *gen > 65535) return errUnsupportedPDF;
        if (used->text != "n" && used->text != "f") return errUnsupportedPDF;
        const bool inUse = used->text == "n";
        if (inUse && *off >= size) return errUnsupportedPDF;
        // try_emplace keeps an entry that is already there. Tables are read newest first, so an
        // older one cannot replace a later update, including one that marks the object as free.
        f.xref.try_emplace(first + i, pdfXref{*off, *gen, inUse});
      }
    }
    auto trailer = p.value(0);
    if (!trailer || trailer->kind != pdfDictionary) return errUnsupportedPDF;
    // A hybrid file lists some objects only in a cross-reference stream,
    // which this reader does not read: an update written without that
    // stream would lose them.
    if (trailer->get("XRefStm")) return errUnsupportedPDF;
    const pdfValue* prev = trailer->get("Prev");
    if (prev && (prev->kind != pdfInteger || prev->n < 0)) return errUnsupportedPDF;
    // Copied out before the trailer is moved, because prev points into it.
    const int64_t next = prev ? prev->n : -1;
    if (newest) f.trailer = std::move(*trailer);
    newest = false;
    if (next < 0) break;
    at = next;
  }

  const pdfValue* sz = f.trailer.get("Size");
  if (!sz || sz->kind != pdfInteger || sz->n < 1) return errUnsupportedPDF;
  // Size is one more than the highest object number, so with a Size of 10 the number 9 is the last
  // one accepted.
  if (!f.xref.empty() && f.xref.rbegin()->first >= sz->n) return errUnsupportedPDF;
  if (f.trailer.get("Encrypt")) return errUnsupportedPDF;
  for (const auto& [num, x] : f.xref)
    if (x.used) f.offsets.push_back(x.offset);
  std::sort(f.offsets.begin(), f.offsets.end());
  f.offsets.erase(std::unique(f.offsets.begin(), f.offsets.end()), f.offsets.end());
  return f;
}

// Reads one object through the table and checks that the header at its offset repeats the same
// number and generation. Free entries, a zero offset and a differing generation are refused. The
// returned end is a position in the whole file, ready to be passed to stream().
base::Result<pdfObjectAt> pdfFile::object(int64_t number, int64_t gen) const {
  auto it = xref.find(number);
  if (it == xref.end() || !it->second.used || it->second.offset == 0 || it->second.gen != gen)
    return errUnsupportedPDF;
  const auto at = static_cast<size_t>(it->second.offset);
  // The first offset strictly greater than this one: with offsets 15, 80 and 200, the object at 80
  // is parsed up to 200, and the one at 200 up to the end of the file.
  auto next = std::upper_bound(offsets.begin(), offsets.end(), it->second.offset);
  const size_t limit = next == offsets.end() ? data.size() : static_cast<size_t>(*next);
  // The view is cut at its end but still starts at 0, so token positions remain file offsets.
  pdfParser p{data.substr(0, limit), at};
  scanned += limit - at;
  auto n = p.integer();
  if (!n || *n != number) return errUnsupportedPDF;
  auto g = p.integer();
  if (!g || *g != gen) return errUnsupportedPDF;
  auto obj = p.token();
  if (!obj || obj->text != "obj") return errUnsupportedPDF;
  auto v = p.value(0);
  if (!v) return v.error();
  const size_t end = p.pos;
  auto kw = p.token();
  if (!kw) return errUnsupportedPDF;
  // "stream" may follow only a dictionary. The stream's data is left for stream() to read.
  if (kw->text != "endobj" && !(kw->text == "stream" && v->kind == pdfDictionary))
    return errUnsupportedPDF;
  return pdfObjectAt{std::move(*v), end};
}

// Reads the data that follows a dictionary, where pos is the end that object() returned. Length
// alone decides where the data stops, and "endstream" and "endobj" must follow it. The raw view
// points into the file's bytes and is valid only as long as they are.
base::Result<pdfStreamData> pdfFile::stream(const pdfValue& dict, size_t pos) const {
  const pdfValue* len = dict.get("Length");
  if (!len) return errUnsupportedPDF;
  int64_t length;
  if (len->kind == pdfReference) {
    // One step only: the object must hold the integer itself, so a chain of references is refused
    // and cannot loop.
    auto o = object(len->n, len->gen);
    if (!o) return o.error();
    if (o->value.kind != pdfInteger) return errUnsupportedPDF;
    length = o->value.n;
  } else if (len->kind == pdfInteger) {
    length = len->n;
  } else {
    return errUnsupportedPDF;
  }
  if (length < 0) return errUnsupportedPDF;

  pdfParser p{data, pos};
  auto kw = p.token();
  if (!kw || kw->text != "stream") return errUnsupportedPDF;
  size_t at = kw->end;
  // The keyword must be followed by CR LF or LF. A lone CR is refused, since it would be unclear
  // whether a following LF belongs to the data.
  if (at + 1 < data.size() && data[at] == '\r' && data[at + 1] == '\n') {
    at += 2;
  } else if (at < data.size() && data[at] == '\n') {
    at += 1;
  } else {
    return errUnsupportedPDF;
  }
  // at never passes data.size(), so the subtraction cannot wrap, and length is known not to be
  // negative before the cast.
  if (static_cast<uint64_t>(length) > data.size() - at) return errUnsupportedPDF;
  pdfStreamData out;
  out.raw = data.substr(at, static_cast<size_t>(length));
  p.pos = at + static_cast<size_t>(length);
  auto es = p.token();
  if (!es || es->text != "endstream") return errUnsupportedPDF;
  auto eo = p.token();
  if (!eo || eo->text != "endobj") return errUnsupportedPDF;
  // Without a filter, decoded stays empty and bytes() returns the raw view.
  if (!dict.get("Filter")) return out;

  z_stream z{};
  if (inflateInit(&z) != Z_OK) return errUnsupportedPDF;
  // Fed in pieces that fit zlib's 32-bit counts.
  size_t fed = 0;
  std::string buf;
  char chunk[64 * 1024];
  int rc = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && fed < out.raw.size()) {
      size_t more = std::min<size_t>(out.raw.size() - fed, 1u << 30);
      // next_in is not const in zlib's interface by default, but inflate does not write to its
      // input.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(out.raw.data() + fed));
      z.avail_in = static_cast<uInt>(more);
      fed += more;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = sizeof chunk - z.avail_out;
    // buf never grows past pdfMaxStream, so the subtraction cannot wrap. Checking before the
    // append limits the memory that a small, highly compressed stream can claim. The exits from
    // this loop also call inflateEnd, which frees zlib's state.
    if (got > pdfMaxStream - buf.size()) {
      inflateEnd(&z);
      return errUnsupportedPDF;
    }
    buf.append(chunk, got);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) {
      inflateEnd(&z);
      return errUnsupportedPDF;
    }
    if (got == 0 && z.avail_in == 0 && fed >= out.raw.size()) {
      inflateEnd(&z);
      return errUnsupportedPDF;  // the data ends before the stream does
    }
  }
  if (inflateEnd(&z) != Z_OK) return errUnsupportedPDF;
  out.decoded = std::move(buf);
  out.isDecoded = true;
  return out;
}

}  // namespace ruvo
