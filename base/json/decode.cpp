// The single-pass reader: strings, numbers, literals, skipping, generic
// values, and Go's error texts.
#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/json/json.h"
#include "base/strconv.h"
#include "base/utf/utf.h"

namespace base::json {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Bit 7 of each byte of the result is set where the byte of w is b (exact
// for the lowest such byte).
inline uint64_t BytesEqual(uint64_t w, uint8_t b) {
  uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}
inline uint64_t BytesBelow20(uint64_t w) { return (w - kOnes * 0x20) & ~w & kHighs; }

template <bool stop_high>
[[gnu::noinline]] const char* ScanPlainTail(const char* p, const char* end);

// First byte at or after p that is '"', '\\', a control byte or (when
// stop_high) a byte >= 0x80; end when there is none.
template <bool stop_high>
inline const char* ScanPlain(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(v, below), v));  // bytes < 0x20
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
    if constexpr (stop_high) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  return ScanPlainTail<stop_high>(p, end);
}

// ScanPlain's last 15 bytes before the end of input (or all of it without
// vectors), kept out of line.
template <bool stop_high>
const char* ScanPlainTail(const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t w = Load8(p);
    uint64_t m = BytesEqual(w, '"') | BytesEqual(w, '\\') | BytesBelow20(w);
    if constexpr (stop_high) m |= w & kHighs;
    if (m) return p + (__builtin_ctzll(m) >> 3);
    p += 8;
  }
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (stop_high && c >= 0x80)) return p;
  }
  return p;
}

// Length of the valid UTF-8 sequence at p (whose first byte is >= 0x80), or
// 0 when the byte starts no valid sequence.
// Per lead byte: the sequence length (0: none starts here) and the range
// of the byte after it.
struct leadTable {
  uint8_t len[256] = {}, lo[256] = {}, hi[256] = {};
  constexpr leadTable() {
    for (int c = 0; c < 256; ++c) lo[c] = 1;  // empty range: nothing follows
    for (int c = 0xC2; c < 0xF5; ++c) {
      len[c] = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      lo[c] = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      hi[c] = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    }
  }
};
constexpr leadTable kLead;

inline int Utf8Len(const unsigned char* p, const unsigned char* end) {
  unsigned c = p[0];
  if (end - p >= 4) {
    // One test of all four bytes: the second in its range, the third and
    // fourth (as far as the sequence goes) continuation bytes.
    static constexpr uint32_t kMask[5] = {0, 0, 0, 0x00C00000u, 0xC0C00000u};
    static constexpr uint32_t kWant[5] = {0, 0, 0, 0x00800000u, 0x80800000u};
    uint32_t w;
    std::memcpy(&w, p, 4);
    unsigned n = kLead.len[c], second = (w >> 8) & 0xFF;
    bool ok = second >= kLead.lo[c] && second <= kLead.hi[c] && (w & kMask[n]) == kWant[n];
    return ok ? int(n) : 0;
  }
  auto cont = [&](int i, unsigned lo, unsigned hi) {
    return end - p > i && p[i] >= lo && p[i] <= hi;
  };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c < 0xF0) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c < 0xF5) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

inline int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The values of hex digits, -1 for other bytes.
struct hexTable {
  int8_t v[256] = {};
  constexpr hexTable() {
    for (int c = 0; c < 256; ++c) v[c] = -1;
    for (int c = '0'; c <= '9'; ++c) v[c] = int8_t(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) v[c] = int8_t(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) v[c] = int8_t(c - 'A' + 10);
  }
};
constexpr hexTable kHex;

// The value of the four hex digits at p, negative when one is not a hex
// digit (a -1 keeps its sign through the products and ors).
inline int32_t Hex4(const char* p) {
  auto at = [&](int i) { return int32_t{kHex.v[static_cast<unsigned char>(p[i])]}; };
  return (at(0) * 4096) | (at(1) * 256) | (at(2) * 16) | at(3);
}

// A surrogate r: a high one followed by an escaped low one ("\\uXXXX", six
// bytes at p when room says so) makes one rune and steps p past the escape;
// anything else is U+FFFD and the next escape is read anew.
inline char32_t JoinSurrogate(char32_t r, const char*& p, bool room) {
  if (!room || r >= 0xDC00 || p[0] != '\\' || p[1] != 'u') return utf::kReplacement;
  int32_t r2 = Hex4(p + 2);
  if (r2 < 0xDC00 || r2 >= 0xE000) return utf::kReplacement;
  p += 6;
  return 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool Decoder::SyntaxFail(std::string message) {
  if (!syntax_) {
    size_t off = Offset();
    syntax_ = Error::WithPayload(SyntaxError{message, off}, message);
  }
  p_ = end_;
  return false;
}

bool Decoder::Unexpected(std::string_view context) {
  if (p_ >= end_) return SyntaxFail("unexpected end of JSON input");
  return SyntaxFail("invalid character " + QuoteRune(static_cast<unsigned char>(*p_)) + " " +
                    std::string(context));
}

// Inside a token, the end of input reads as a space (as Go's scanner does),
// so a cut literal, number or escape is "invalid character ' ' ...".
bool Decoder::UnexpectedInToken(std::string_view context) {
  if (p_ >= end_) return SyntaxFail("invalid character ' ' " + std::string(context));
  return SyntaxFail("invalid character " + QuoteRune(static_cast<unsigned char>(*p_)) + " " +
                    std::string(context));
}

void Decoder::TypeError(std::string value, std::string_view type) {
  if (type_ || syntax_) return;
  UnmarshalTypeError t{std::move(value), std::string(type), Offset(), "", ""};
  std::string msg;
  if (ctx_) {
    t.struct_name = std::string(ctx_->type_name);
    std::vector<std::string_view> names;
    for (const FieldContext* c = ctx_; c; c = c->parent) names.push_back(c->name);
    for (size_t i = names.size(); i-- > 0;) {
      t.field += names[i];
      if (i) t.field += '.';
    }
    msg = fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", t.value,
                      t.struct_name, t.field, t.type);
  } else {
    msg = fmt::format("json: cannot unmarshal {} into Go value of type {}", t.value, t.type);
  }
  type_ = Error::WithPayload(std::move(t), std::move(msg));
}

void Decoder::Fail(Error err) {
  if (!fatal_ && err) fatal_ = std::move(err);
}

bool Decoder::Mismatch(std::string_view type) {
  const char* what = nullptr;
  switch (Peek()) {
    case '"': what = "string"; break;
    case '{': what = "object"; break;
    case '[': what = "array"; break;
    case 't':
    case 'f': what = "bool"; break;
    case 'n': what = "null"; break;  // only reached for a bad literal
    default:
      if (Peek() == '-' || IsDigit(Peek())) what = "number";
  }
  if (!Skip()) return false;
  TypeError(what, type);
  return true;
}

Error Decoder::Finish() {
  if (syntax_) return syntax_;
  SkipSpace();
  if (p_ < end_) {
    Unexpected("after top-level value");
    return syntax_;
  }
  return fatal_ ? fatal_ : type_;
}

namespace {

// What a backslash and the byte after it stand for; 0: no simple escape.
struct escapeTable {
  char v[256] = {};
  constexpr escapeTable() {
    v[int('"')] = '"', v[int('\\')] = '\\', v[int('/')] = '/', v[int('b')] = '\b';
    v[int('f')] = '\f', v[int('n')] = '\n', v[int('r')] = '\r', v[int('t')] = '\t';
  }
};
constexpr escapeTable kEscapes;

// The decoded text of a string with escapes, written with a cursor into
// the caller's buffer kept at least kSlack bytes longer than the text: short
// stretches are copied in whole 16-byte moves, with no call and no branch
// on their length.
class stringOut {
 public:
  static constexpr size_t kSlack = 32;
  stringOut(std::string& buf, size_t expect) : buf_(buf) {
    buf_.resize(std::max(buf_.capacity(), expect + kSlack));
  }
  // Makes room for n more bytes (and the slack).
  [[gnu::always_inline]] char* room(size_t n) {
    if (buf_.size() - len_ < n + kSlack) buf_.resize(std::max(2 * buf_.size(), len_ + n + kSlack));
    return buf_.data() + len_;
  }
  // Appends [a, b); bytes up to `limit` may be read past b.
  [[gnu::always_inline]] void append(const char* a, const char* b, const char* limit) {
    size_t n = static_cast<size_t>(b - a);
    char* w = room(n);
    if (static_cast<size_t>(limit - a) >= n + 16) {
      for (size_t i = 0; i < n; i += 16) std::memcpy(w + i, a + i, 16);
    } else {
      std::memcpy(w, a, n);
    }
    len_ += n;
  }
  // Copies plain bytes from p up to the next '"', '\\', control or (when
  // stop_high) non-ASCII byte, as ScanPlain finds it, and returns that stop:
  // each 16-byte block is stored before it is tested, so the copy costs
  // one store.
  template <bool stop_high>
  const char* copyPlain(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(room(16)), v);
      __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(v, below), v));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
      if constexpr (stop_high) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
      if (mask) {
        unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
        len_ += k;
        return p + k;
      }
      len_ += 16;
      p += 16;
    }
#endif
    const char* q = ScanPlain<stop_high>(p, end);
    append(p, q, end);
    return q;
  }
  void put(char c) {
    room(1)[0] = c;
    ++len_;
  }
  void rune(char32_t r) {
    char* w = room(4);
    if (r < 0x80) {
      w[0] = char(r);
      len_ += 1;
    } else if (r < 0x800) {
      w[0] = char(0xC0 | (r >> 6)), w[1] = char(0x80 | (r & 0x3F));
      len_ += 2;
    } else if (r < 0x10000) {
      w[0] = char(0xE0 | (r >> 12)), w[1] = char(0x80 | ((r >> 6) & 0x3F)), w[2] = char(0x80 | (r & 0x3F));
      len_ += 3;
    } else {
      w[0] = char(0xF0 | (r >> 18)), w[1] = char(0x80 | ((r >> 12) & 0x3F));
      w[2] = char(0x80 | ((r >> 6) & 0x3F)), w[3] = char(0x80 | (r & 0x3F));
      len_ += 4;
    }
  }
  // The text written so far.
  std::string_view text() const { return {buf_.data(), len_}; }

 private:
  std::string& buf_;
  size_t len_ = 0;
};

// The room to make for the decoded text of the string whose text starts at
// start, found from q (inside it) on: its written length up to the first
// quote not right after a backslash. That is the closing quote or lies past
// it (after an escaped backslash), and escapes never decode longer than
// they are written, so valid text fits without growing; a bad byte (three
// bytes once replaced) grows it.
size_t TextBound(const char* start, const char* q, const char* end) {
  const char* p = q;
  unsigned carry = 0;  // the byte before the block is a backslash
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    unsigned slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    unsigned ends = quotes & ~((slashes << 1) | carry);
    if (ends) return static_cast<size_t>(p + __builtin_ctz(ends) - start);
    carry = slashes >> 15;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '"' && !carry) break;
    carry = *p == '\\';
  }
  return static_cast<size_t>(p - start);
}

}  // namespace


namespace {

// Bits of the 64 bytes at p: set where the byte is '"', '\\' or a control
// byte.
inline uint64_t Stops64(const char* p) {
  uint64_t m = 0;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i s = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    s = _mm_or_si128(s, _mm_cmpeq_epi8(_mm_min_epu8(v, below), v));
    m |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(s))) << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) m |= uint64_t{1} << i;
  }
#endif
  return m;
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] inline uint64_t Stops64Avx2(const char* p) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i below = _mm256_set1_epi8(0x1F);
  uint64_t m = 0;
  for (int i = 0; i < 2; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    __m256i s = _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash));
    s = _mm256_or_si256(s, _mm256_cmpeq_epi8(_mm256_min_epu8(v, below), v));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(s))) << (32 * i);
  }
  return m;
}
#endif

// Copies n bytes in whole 32-byte moves: up to 31 bytes past both ends are
// read and written.
[[gnu::always_inline]] inline void CopyBlocks(char* o, const char* p, size_t n) {
  std::memcpy(o, p, 32);
  for (size_t i = 32; i < n; i += 32) std::memcpy(o + i, p + i, 32);
}

// Writes r as UTF-8 at o; returns the byte after it.
[[gnu::always_inline]] inline char* PutRune(char* o, char32_t r) {
  if (r < 0x80) {
    *o = char(r);
    return o + 1;
  }
  if (r < 0x800) {
    o[0] = char(0xC0 | (r >> 6)), o[1] = char(0x80 | (r & 0x3F));
    return o + 2;
  }
  if (r < 0x10000) {
    o[0] = char(0xE0 | (r >> 12)), o[1] = char(0x80 | ((r >> 6) & 0x3F)), o[2] = char(0x80 | (r & 0x3F));
    return o + 3;
  }
  o[0] = char(0xF0 | (r >> 18)), o[1] = char(0x80 | ((r >> 12) & 0x3F));
  o[2] = char(0x80 | ((r >> 6) & 0x3F)), o[3] = char(0x80 | (r & 0x3F));
  return o + 4;
}

// Room kept free after the write cursor while a 64-byte window of input is
// decoded: the window's text and an escape reaching past it (no escape
// decodes longer than it is written), and the overshoot of the block moves.
constexpr size_t kWindowRoom = 64 + 12 + 32;
// Input needed after a window's start: the window, an escape reaching past
// it and the overshoot of block moves and loads.
constexpr ptrdiff_t kWindowInput = 64 + 12 + 32;

// Makes buf (the room for decoded text, whose size only grows) at least
// need bytes. The first time it takes what the rest of the input could
// hold (its text is never longer), up to 16 KB, so that a string of a small
// document is decoded without growing the room again and again.
inline void GrowRoom(std::string& buf, size_t need, size_t most) {
  if (buf.size() >= need) return;
  buf.resize(std::max({need, 2 * buf.size(), std::min(most, size_t{16} << 10)}));
}

// The decoded text of a string of valid UTF-8 with escapes, from its first
// backslash q on, appended to buf[0, len) (buf's size is its room and only
// grows). The input is taken 64 bytes at a time: one mask of the quotes,
// backslashes and control bytes of the window, whose stops are then taken
// in order, the plain bytes between them copied in whole blocks. Returns
// the closing quote and the text's length in len, or nullptr for anything
// out of the ordinary (a bad escape, a control byte, the end of input
// near), which the general reader then reads from the string's start.
template <bool avx2>
inline const char* DecodeEscapedT(const char* q, const char* end, std::string& buf, size_t& len) {
  const char* p = q;
  for (;;) {
    if (end - p < kWindowInput) return nullptr;
    GrowRoom(buf, len + kWindowRoom, len + static_cast<size_t>(end - p) + kWindowRoom);
    char* const base = buf.data();
    char* o = base + len;
    const char* const b = p;
    uint64_t m;
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (avx2)
      m = Stops64Avx2(b);
    else
#endif
      m = Stops64(b);
    for (;;) {
      if (m == 0) {
        // No stop in the rest of the window.
        size_t n = static_cast<size_t>(b + 64 - p);
        CopyBlocks(o, p, n);
        o += n;
        p = b + 64;
        break;
      }
      const char* s = b + __builtin_ctzll(m);
      size_t n = static_cast<size_t>(s - p);
      CopyBlocks(o, p, n);
      o += n;
      if (*s != '\\') {
        if (*s != '"') return nullptr;
        len = static_cast<size_t>(o - base);
        return s;
      }
      unsigned char e = static_cast<unsigned char>(s[1]);
      if (char v = kEscapes.v[e]) {
        *o++ = v;
        p = s + 2;
      } else if (e == 'u') {
        int32_t h = Hex4(s + 2);
        if (h < 0) return nullptr;
        char32_t r = static_cast<char32_t>(h);
        p = s + 6;
        if (r >= 0xD800 && r < 0xE000) r = JoinSurrogate(r, p, true);
        o = PutRune(o, r);
      } else {
        return nullptr;
      }
      size_t done = static_cast<size_t>(p - b);
      if (done >= 64) break;
      m &= ~uint64_t{0} << done;  // stops inside the escape are passed
    }
    len = static_cast<size_t>(o - base);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::flatten]] const char* DecodeEscapedSse2(const char* q, const char* end, std::string& buf,
                                              size_t& len) {
  return DecodeEscapedT<false>(q, end, buf, len);
}
[[gnu::target("avx2"), gnu::flatten]] const char* DecodeEscapedAvx2(const char* q, const char* end,
                                                                 std::string& buf, size_t& len) {
  return DecodeEscapedT<true>(q, end, buf, len);
}
const char* DecodeEscaped(const char* q, const char* end, std::string& buf, size_t& len) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? DecodeEscapedAvx2(q, end, buf, len) : DecodeEscapedSse2(q, end, buf, len);
}
#else
const char* DecodeEscaped(const char* q, const char* end, std::string& buf, size_t& len) {
  return DecodeEscapedT<false>(q, end, buf, len);
}
#endif

}  // namespace

template <bool valid_utf8>
[[gnu::noinline]] bool Decoder::ScanStringIn(std::string_view& view, std::string& buf) {
  const char* p = p_ + 1;
  const char* start = p;
  if constexpr (valid_utf8) {
    // Text without escapes is the input itself; text with them is decoded
    // in one go into room for its written length.
    const char* q = ScanPlain<false>(p, end_);
    if (q < end_ && *q == '"') {
      view = std::string_view(start, static_cast<size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    if (q < end_ && *q == '\\') {
      size_t len = static_cast<size_t>(q - start);
      GrowRoom(buf, len + kWindowRoom, static_cast<size_t>(end_ - start) + kWindowRoom);
      std::memcpy(buf.data(), start, len);
      if (const char* e = DecodeEscaped(q, end_, buf, len)) {
        view = std::string_view(buf.data(), len);
        p_ = e + 1;
        return true;
      }
    }
  }
  std::optional<stringOut> out;  // set once the text differs from the input
  for (;;) {
    const char* q;
    if (out) {
      q = out->copyPlain<!valid_utf8>(p, end_);
      start = q;
    } else {
      q = ScanPlain<!valid_utf8>(p, end_);
    }
    if (q >= end_) {
      p_ = end_;
      Unexpected("");
      return false;
    }
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      if (out) {
        out->append(start, q, end_);
        view = out->text();
      } else {
        view = std::string_view(start, static_cast<size_t>(q - start));
      }
      p_ = q + 1;
      return true;
    }
    if (!valid_utf8 && c >= 0x80) {
      // Runs of non-ASCII text are checked here without rescanning.
      const auto* u = reinterpret_cast<const unsigned char*>(q);
      const auto* uend = reinterpret_cast<const unsigned char*>(end_);
      int n;
      while ((n = Utf8Len(u, uend)) > 0) {
        u += n;
        if (u >= uend || *u < 0x80) break;
      }
      q = reinterpret_cast<const char*>(u);
      if (n > 0) {
        if (out) {
          out->append(start, q, end_);
          start = q;
        }
        p = q;
        continue;
      }
      if (!out) out.emplace(buf, TextBound(start, q, end_));
      out->append(start, q, end_);
      out->rune(utf::kReplacement);
      p = start = q + 1;
      continue;
    }
    if (c < 0x20) {
      p_ = q;
      Unexpected("in string literal");
      return false;
    }
    // A backslash.
    if (!out) out.emplace(buf, TextBound(start, q, end_));
    out->append(start, q, end_);
    if (end_ - q < 2) {
      p_ = end_;
      UnexpectedInToken("in string escape code");
      return false;
    }
    unsigned char e = static_cast<unsigned char>(q[1]);
    p = q + 2;
    if (char v = kEscapes.v[e]) {
      out->put(v);
    } else if (e == 'u') {
      char32_t r = 0;
      for (int i = 0; i < 4; ++i) {
        if (p + i >= end_) {
          p_ = end_;
          UnexpectedInToken("in \\u hexadecimal character escape");
          return false;
        }
        int h = HexVal(p[i]);
        if (h < 0) {
          p_ = p + i;
          Unexpected("in \\u hexadecimal character escape");
          return false;
        }
        r = r * 16 + static_cast<char32_t>(h);
      }
      p += 4;
      if (r >= 0xD800 && r < 0xE000) {
        // A surrogate: a high one followed by an escaped low one makes a
        // pair; anything else is U+FFFD (the next escape is read anew).
        r = JoinSurrogate(r, p, end_ - p >= 6);
      }
      out->rune(r);
    } else {
      p_ = q + 1;
      Unexpected("in string escape code");
      return false;
    }
    start = p;
  }
}

bool Decoder::ScanValidString(std::string_view& view, std::string& buf) {
  // Most strings are plain: they are found here, in a function small
  // enough to need no saved registers.
  const char* start = p_ + 1;
  const char* q = ScanPlain<false>(start, end_);
  if (q < end_ && *q == '"') [[likely]] {
    view = std::string_view(start, static_cast<size_t>(q - start));
    p_ = q + 1;
    return true;
  }
  return ScanStringIn<true>(view, buf);
}

bool Decoder::ScanStringChecked(std::string_view& view, std::string& buf) {
  // The rest of the input is checked once: when it is all valid UTF-8, no
  // string needs its non-ASCII bytes looked at.
  if (utf8_ < 0) {
    utf8_ = detail::ValidUtf8(Rest()) ? 1 : 0;
    if (utf8_) return ScanStringIn<true>(view, buf);
  }
  return ScanStringIn<false>(view, buf);
}

bool Decoder::SkipString() {
  const char* p = p_ + 1;
  for (;;) {
    const char* q = ScanPlain<false>(p, end_);
    if (q >= end_) {
      p_ = end_;
      return Unexpected("");
    }
    char c = *q;
    if (c == '"') {
      p_ = q + 1;
      return true;
    }
    if (c != '\\') {
      p_ = q;
      return Unexpected("in string literal");
    }
    if (end_ - q < 2) {
      p_ = end_;
      return UnexpectedInToken("in string escape code");
    }
    p = q + 2;
    switch (q[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u':
        for (int i = 0; i < 4; ++i, ++p) {
          if (p >= end_) {
            p_ = end_;
            return UnexpectedInToken("in \\u hexadecimal character escape");
          }
          if (HexVal(*p) < 0) {
            p_ = p;
            return Unexpected("in \\u hexadecimal character escape");
          }
        }
        break;
      default: p_ = q + 1; return Unexpected("in string escape code");
    }
  }
}

bool Decoder::ReadNumber(std::string_view& token) {
  const char* s = p_;
  const char* p = p_;
  auto fail = [&](const char* context) {
    p_ = p;
    return UnexpectedInToken(context);
  };
  if (*p == '-') ++p;
  if (p >= end_) return fail("in numeric literal");
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    ++p;
    while (p < end_ && IsDigit(*p)) ++p;
  } else {
    return fail("in numeric literal");
  }
  if (p < end_ && *p == '.') {
    ++p;
    if (p >= end_) return fail("after decimal point in numeric literal");
    if (!IsDigit(*p)) return fail("after decimal point in numeric literal");
    while (p < end_ && IsDigit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p >= end_) return fail("in exponent of numeric literal");
    if (!IsDigit(*p)) return fail("in exponent of numeric literal");
    while (p < end_ && IsDigit(*p)) ++p;
  }
  token = std::string_view(s, static_cast<size_t>(p - s));
  p_ = p;
  return true;
}

bool Decoder::ReadLiteral(const char* lit, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    if (p_ + i >= end_ || p_[i] != lit[i]) {
      unsigned char c = p_ + i >= end_ ? ' ' : static_cast<unsigned char>(p_[i]);
      p_ += i;
      return SyntaxFail("invalid character " + QuoteRune(c) + " in literal " + lit +
                        " (expecting " + QuoteRune(static_cast<unsigned char>(lit[i])) + ")");
    }
  }
  p_ += n;
  return true;
}

bool Decoder::ReadBool(bool& b) {
  if (Peek() == 't') {
    if (!ReadLiteral("true", 4)) return false;
    b = true;
    return true;
  }
  if (!ReadLiteral("false", 5)) return false;
  b = false;
  return true;
}

bool Decoder::Skip() {
  // Iterative, so that nesting costs no native stack.
  const size_t base = stack_.size();
  for (;;) {
    // At the start of a value.
    switch (Peek()) {
      case '{':
        if (!Open(kMaxDepth)) return false;
        SkipSpace();
        if (Peek() == '}') {
          Close();
          break;
        }
        stack_.push_back('{');
        if (Peek() != '"') return Unexpected("looking for beginning of object key string");
        if (!SkipString()) return false;
        SkipSpace();
        if (Peek() != ':') return Unexpected("after object key");
        ++p_;
        SkipSpace();
        continue;
      case '[':
        if (!Open(kMaxDepth)) return false;
        SkipSpace();
        if (Peek() == ']') {
          Close();
          break;
        }
        stack_.push_back('[');
        continue;
      case '"':
        if (!SkipString()) return false;
        break;
      case 't':
        if (!ReadLiteral("true", 4)) return false;
        break;
      case 'f':
        if (!ReadLiteral("false", 5)) return false;
        break;
      case 'n':
        if (!ReadLiteral("null", 4)) return false;
        break;
      default: {
        char c = Peek();
        if (c == '-' || IsDigit(c)) {
          std::string_view tok;
          if (!ReadNumber(tok)) return false;
          break;
        }
        return Unexpected("looking for beginning of value");
      }
    }
    // After a value: close containers until one continues.
    for (;;) {
      if (stack_.size() == base) return true;
      SkipSpace();
      char top = stack_.back();
      char c = Peek();
      if (c == ',') {
        ++p_;
        SkipSpace();
        if (top == '{') {
          if (Peek() != '"') return Unexpected("looking for beginning of object key string");
          if (!SkipString()) return false;
          SkipSpace();
          if (Peek() != ':') return Unexpected("after object key");
          ++p_;
          SkipSpace();
        }
        break;
      }
      if (c == (top == '{' ? '}' : ']')) {
        Close();
        stack_.pop_back();
        continue;
      }
      return Unexpected(top == '{' ? "after object key:value pair" : "after array element");
    }
  }
}

bool Decoder::ReadRaw(std::string_view& raw) {
  const char* s = p_;
  if (!Skip()) return false;
  raw = std::string_view(s, static_cast<size_t>(p_ - s));
  return true;
}

bool Decoder::ReadValue(Value& v) { return ReadValueAt(v); }

bool Decoder::ReadValueAt(Value& v) {
  switch (Peek()) {
    case '{': {
      Value::Object obj;
      std::unordered_map<std::string, size_t> index;  // for large objects
      bool ok = ReadObject([&](std::string_view key) {
        Value elem;
        std::string k(key);
        if (!ReadValueAt(elem)) return false;
        size_t at = obj.size();
        if (obj.size() < 16) {
          for (size_t i = 0; i < obj.size(); ++i)
            if (obj[i].first == k) {
              at = i;
              break;
            }
        } else {
          if (index.empty())
            for (size_t i = 0; i < obj.size(); ++i) index.emplace(obj[i].first, i);
          auto [it, added] = index.emplace(k, obj.size());
          if (!added) at = it->second;
        }
        if (at < obj.size())
          obj[at].second = std::move(elem);
        else
          obj.emplace_back(std::move(k), std::move(elem));
        return true;
      });
      if (!ok) return false;
      v.v_ = std::move(obj);
      return true;
    }
    case '[': {
      Value::Array arr;
      bool ok = ReadArray([&] {
        arr.emplace_back();
        return ReadValueAt(arr.back());
      });
      if (!ok) return false;
      v.v_ = std::move(arr);
      return true;
    }
    case '"': {
      std::string s;
      if (!ReadString(s)) return false;
      v.v_ = std::move(s);
      return true;
    }
    case 't':
    case 'f': {
      bool b;
      if (!ReadBool(b)) return false;
      v.v_ = b;
      return true;
    }
    case 'n':
      if (!ReadLiteral("null", 4)) return false;
      v.v_ = std::monostate();
      return true;
    default: {
      char c = Peek();
      if (c == '-' || IsDigit(c)) {
        std::string_view tok;
        if (!ReadNumber(tok)) return false;
        double d;
        if (!detail::ParseFloat(tok, d)) {
          TypeError("number " + std::string(tok), "float64");
          v.v_ = std::monostate();
          return true;
        }
        v.v_ = Value::Num{std::string(tok), d};
        return true;
      }
      return Unexpected("looking for beginning of value");
    }
  }
}

namespace detail {

namespace {

// A number token of at most 15 digits with no exponent, at most 15 of them
// after the point: its digits are exact in a double and so is 10^k for the
// fraction, so one division rounds it correctly. False for any other token.
inline bool ShortDecimal(const char* p, const char* e, double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (e - p > 17 || p == e) return false;
  bool neg = *p == '-';
  p += neg;
  uint64_t m = 0;
  int digits = 0, frac = -1;
  for (; p < e; ++p) {
    unsigned d = static_cast<unsigned char>(*p) - '0';
    if (d <= 9) {
      m = m * 10 + d;
      ++digits;
    } else if (*p == '.' && frac < 0) {
      frac = digits;
    } else {
      return false;  // an exponent
    }
  }
  if (digits > 15 || digits == 0 || frac == 0 || frac == digits) return false;
  double v = static_cast<double>(m);
  if (frac >= 0) v /= kPow10[digits - frac];
  out = neg ? -v : v;
  return true;
}

template <class F>
bool ParseFloatT(std::string_view tok, F& out) {
  const char* b = tok.data();
  const char* e = b + tok.size();
  if constexpr (std::is_same_v<F, double>) {
    if (ShortDecimal(b, e, out)) return true;
  }
  auto [ptr, ec] = std::from_chars(b, e, out, std::chars_format::general);
  if (ec == std::errc() && ptr == e) return std::isfinite(out);
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: overflow fails (as Go's ParseFloat), underflow is zero.
  const char* p = b;
  bool neg = p < e && *p == '-';
  if (neg) ++p;
  int64_t mag = 0;  // decimal exponent of the first significant digit, roughly
  bool seen = false;
  int64_t int_digits = 0, lead_zeros = 0;
  for (; p < e && IsDigit(*p); ++p) {
    if (*p != '0') seen = true;
    if (seen) ++int_digits;
  }
  if (p < e && *p == '.') {
    for (++p; p < e && IsDigit(*p); ++p) {
      if (!seen && *p == '0')
        ++lead_zeros;
      else
        seen = true;
    }
  }
  mag = int_digits > 0 ? int_digits : -lead_zeros;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = p < e && *p == '-';
    if (p < e && (*p == '+' || *p == '-')) ++p;
    int64_t x = 0;
    for (; p < e && IsDigit(*p); ++p)
      if (x < 1000000000) x = x * 10 + (*p - '0');
    mag += eneg ? -x : x;
  }
  if (!seen) {
    out = neg ? -0.0 : 0.0;
    return true;
  }
  if (mag > 0) return false;
  out = neg ? -0.0 : 0.0;
  return true;
}

}  // namespace

namespace {

// UTF-8 checked a sequence at a time, with ASCII skipped eight bytes at once.
bool ValidUtf8Scalar(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    while (end - p >= 8 && (Load8(reinterpret_cast<const char*>(p)) & kHighs) == 0) p += 8;
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int n = Utf8Len(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// 32 bytes at a time by table lookups on the nibbles of each byte and the
// one before it: each table gives the errors its nibble allows, and a pair
// is wrong where all three agree. Continuations the lookups cannot see (the
// third and fourth bytes of a sequence) are checked against the lead bytes
// two and three places back.
#define JSON_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

constexpr uint8_t kTooShort = 1 << 0;   // lead byte then a non-continuation
constexpr uint8_t kTooLong = 1 << 1;    // ASCII then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF
constexpr uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr uint8_t kTwoConts = 1 << 7;   // a continuation after a continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

JSON_AVX2 __m256i Table16(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t a4, uint8_t a5,
                          uint8_t a6, uint8_t a7, uint8_t a8, uint8_t a9, uint8_t a10,
                          uint8_t a11, uint8_t a12, uint8_t a13, uint8_t a14, uint8_t a15) {
  return _mm256_setr_epi8(char(a0), char(a1), char(a2), char(a3), char(a4), char(a5), char(a6),
                          char(a7), char(a8), char(a9), char(a10), char(a11), char(a12),
                          char(a13), char(a14), char(a15), char(a0), char(a1), char(a2),
                          char(a3), char(a4), char(a5), char(a6), char(a7), char(a8), char(a9),
                          char(a10), char(a11), char(a12), char(a13), char(a14), char(a15));
}

// The input shifted by n bytes, with the last bytes of prev in front.
template <int n>
JSON_AVX2 __m256i Prev(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - n);
}

struct utf8Checker {
  __m256i error, prev_input, prev_incomplete;
  __m256i byte1_high, byte1_low, byte2_high, low_nibbles, incomplete_max;

  [[gnu::target("avx2")]] utf8Checker() {
    error = prev_input = prev_incomplete = _mm256_setzero_si256();
    byte1_high = Table16(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                         kTooLong, kTwoConts, kTwoConts, kTwoConts, kTwoConts,
                         kTooShort | kOverlong2, kTooShort,
                         kTooShort | kOverlong3 | kSurrogate,
                         kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
    byte1_low = Table16(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2,
                        kCarry, kCarry, kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000,
                        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                        kCarry | kTooLarge | kTooLarge1000,
                        kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000);
    byte2_high = Table16(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                         kTooShort, kTooShort,
                         kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
                         kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
                         kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
                         kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort,
                         kTooShort, kTooShort, kTooShort);
    low_nibbles = _mm256_set1_epi8(0x0F);
    // A block ending in the first bytes of a sequence: its last three bytes
    // may not start sequences longer than what is left.
    alignas(32) uint8_t max[32];
    std::memset(max, 0xFF, sizeof max);
    max[29] = 0xF0 - 1, max[30] = 0xE0 - 1, max[31] = 0xC0 - 1;
    incomplete_max = _mm256_load_si256(reinterpret_cast<const __m256i*>(max));
  }

  JSON_AVX2 __m256i High(__m256i v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles); }

  JSON_AVX2 void Check(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {  // all ASCII
      error = _mm256_or_si256(error, prev_incomplete);
      prev_input = input;
    } else {
      Full(input);
    }
  }

  // The checks of a block that is not all ASCII (they hold for any block).
  JSON_AVX2 void Full(__m256i input) {
    __m256i prev1 = Prev<1>(input, prev_input);
    __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(byte1_high, High(prev1)),
                         _mm256_shuffle_epi8(byte1_low, _mm256_and_si256(prev1, low_nibbles))),
        _mm256_shuffle_epi8(byte2_high, High(input)));
    __m256i prev2 = Prev<2>(input, prev_input), prev3 = Prev<3>(input, prev_input);
    __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
    __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
    __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(must23, special));
    prev_incomplete = _mm256_subs_epu8(input, incomplete_max);
    prev_input = input;
  }
};

[[gnu::target("avx2")]] bool ValidUtf8Avx2(const unsigned char* p, const unsigned char* end) {
  utf8Checker c;
  // Four blocks per test of the error: the bytes seldom go wrong. Whether
  // text is all ASCII is asked of the four at once, which mixed text
  // answers the same way nearly every time.
  while (end - p >= 128) {
    __m256i in[4];
    for (int i = 0; i < 4; ++i) in[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    __m256i any = _mm256_or_si256(_mm256_or_si256(in[0], in[1]), _mm256_or_si256(in[2], in[3]));
    if (_mm256_movemask_epi8(any) == 0) {
      c.error = _mm256_or_si256(c.error, c.prev_incomplete);
      c.prev_incomplete = _mm256_setzero_si256();
      c.prev_input = in[3];
    } else {
      for (int i = 0; i < 4; ++i) c.Full(in[i]);
    }
    if (!_mm256_testz_si256(c.error, c.error)) return false;
    p += 128;
  }
  for (; end - p >= 32; p += 32) c.Check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  if (p < end) {
    // The tail padded with ASCII, which ends any sequence left open.
    alignas(32) unsigned char tail[32] = {};
    std::memcpy(tail, p, static_cast<size_t>(end - p));
    c.Check(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  __m256i e = _mm256_or_si256(c.error, c.prev_incomplete);
  return _mm256_testz_si256(e, e);
}
#undef JSON_AVX2
#endif

}  // namespace

bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && s.size() >= 64) return ValidUtf8Avx2(p, end);
#endif
  return ValidUtf8Scalar(p, end);
}

uint64_t StringStops(const char* p, bool avx2) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && has_avx2) return Stops64Avx2(p);
#endif
  (void)avx2;
  return Stops64(p);
}

bool ParseFloat(std::string_view tok, double& out) { return ParseFloatT(tok, out); }
bool ParseFloat32(std::string_view tok, float& out) { return ParseFloatT(tok, out); }

bool FoldEqual(std::string_view name, std::string_view key) {
  size_t j = 0;
  for (char nc : name) {
    if (j >= key.size()) return false;
    unsigned char k = static_cast<unsigned char>(key[j]);
    unsigned char c = static_cast<unsigned char>(nc);
    bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (k == c || (letter && (k | 0x20) == (c | 0x20))) {
      ++j;
      continue;
    }
    // Two non-ASCII runes fold to ASCII letters: KELVIN SIGN and LONG S.
    if ((c | 0x20) == 'k' && key.substr(j, 3) == "\xE2\x84\xAA") {
      j += 3;
      continue;
    }
    if ((c | 0x20) == 's' && key.substr(j, 2) == "\xC5\xBF") {
      j += 2;
      continue;
    }
    return false;
  }
  return j == key.size();
}

}  // namespace detail

Result<Value> Parse(std::string_view data) {
  Decoder d(data);
  d.SkipSpace();
  Value v;
  d.ReadValue(v);
  if (Error e = d.Finish()) return e;
  return v;
}

bool Valid(std::string_view data) {
  Decoder d(data);
  d.SkipSpace();
  d.Skip();
  return !d.Finish();
}

bool IsNumber(std::string_view text) {
  if (text.empty()) return false;
  char c = text[0];
  if (c != '-' && !IsDigit(c)) return false;
  Decoder d(text);
  std::string_view tok;
  return d.ReadNumber(tok) && tok.size() == text.size();
}

// As Go's json.Number: strconv's parsers and their errors.
Result<int64_t> Number::Int64() const { return base::ParseInt(text, 10, 64); }

Result<double> Number::Float64() const { return base::ParseFloat(text, 64); }

}  // namespace base::json
