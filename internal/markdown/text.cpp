// Character references, escapes, reference labels and the Unicode classes
// that emphasis flanking uses.
#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/utf/utf.h"
#include "internal/markdown/parser.h"
#include "internal/markdown/text.h"

namespace nadro::markdown {

namespace {

// Resolves escapes and character references, normalizes reference labels and classifies code
// points. Unescape walks a text and hands each unescaped ampersand to DecodeEntity, which appends
// the result and reports how many bytes it used. The ASCII punctuation test serves both backslash
// escapes and the Unicode punctuation class. RuneBefore and RuneAt give a newline at the edges of
// a text, which the whitespace test accepts, so an edge counts as white space.
struct Entity {
  const char* name;
  const char* value;
};

// Must stay sorted by name in byte order, as the lookup is a binary search; names stand without
// the ampersand and semicolon.
const Entity kEntities[] = {
#include "internal/markdown/entities.inc"
};

}  // namespace

bool IsEscapable(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Returns the bytes consumed, semicolon included, or 0 with out untouched when s does not start
// with a reference. "&#65;" appends "A" and returns 5.
size_t DecodeEntity(std::string_view s, std::string& out) {
  if (s.size() < 3 || s[0] != '&') return 0;
  if (s[1] == '#') {
    size_t i = 2;
    bool hex = false;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      hex = true;
      i++;
    }
    size_t digits = 0;
    uint32_t cp = 0;
    // The digit cap also keeps cp from overflowing. With one digit too many, the loop stops on
    // that digit, the semicolon check fails and the text stays literal.
    while (i < s.size() && digits < (hex ? 6u : 7u)) {
      char c = s[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      digits++;
      i++;
    }
    if (digits == 0 || i >= s.size() || s[i] != ';') return 0;
    // Zero, surrogates and values past the Unicode range still consume the reference but yield the
    // replacement character.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    base::utf::AppendRune(out, static_cast<char32_t>(cp));
    return i + 1;
  }
  size_t i = 1;
  while (i < s.size() && i < 40 && std::isalnum(static_cast<unsigned char>(s[i]))) i++;
  if (i == 1 || i >= s.size() || s[i] != ';') return 0;
  std::string_view name = s.substr(1, i - 1);
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  // lower_bound gives the first name not less than the one sought, so equality must still be
  // checked.
  if (it == std::end(kEntities) || std::string_view(it->name) != name) return 0;
  out += it->value;
  return i + 1;
}

std::string Unescape(std::string_view s) {
  if (s.find_first_of("\\&") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    // Skipping both bytes keeps an escaped ampersand from starting a reference: "\&amp;" becomes
    // "&amp;". A backslash before anything else, or at the end, stays.
    if (c == '\\' && i + 1 < s.size() && IsEscapable(static_cast<unsigned char>(s[i + 1]))) {
      out += s[i + 1];
      i += 2;
    } else if (c == '&') {
      size_t n = DecodeEntity(s.substr(i), out);
      if (n) {
        i += n;
      } else {
        out += c;
        i++;
      }
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

// Labels that differ only in case or spacing get the same key: " Foo  BAR " becomes "foo bar". A
// blank label gives an empty string.
std::string NormalizeLabel(std::string_view label) {
  // Collapse runs of white space to one space and trim.
  std::string collapsed;
  collapsed.reserve(label.size());
  bool space = false;
  for (char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    // A space is written only once a later character arrives, which drops trailing blanks; the
    // emptiness check drops leading ones.
    if (space && !collapsed.empty()) collapsed += ' ';
    space = false;
    collapsed += c;
  }
  bool ascii = std::all_of(collapsed.begin(), collapsed.end(), [](char c) { return (c & 0x80) == 0; });
  // For ASCII, lowercasing equals case folding, so both paths agree: "STRASSE" here and "Straße"
  // through ICU both give "strasse".
  if (ascii) {
    for (char& c : collapsed)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return collapsed;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(collapsed.data(), static_cast<int32_t>(collapsed.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool IsUnicodeWhitespace(char32_t r) {
  if (r == '\t' || r == '\n' || r == '\f' || r == '\r' || r == ' ') return true;
  if (r < 0x80) return false;
  return u_charType(static_cast<UChar32>(r)) == U_SPACE_SEPARATOR;
}

bool IsUnicodePunctuation(char32_t r) {
  if (r < 0x80) return IsEscapable(static_cast<unsigned char>(r));
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

char32_t RuneBefore(std::string_view s, size_t i) {
  if (i == 0) return '\n';
  unsigned char c = static_cast<unsigned char>(s[i - 1]);
  if (c < 0x80) return c;
  // A UTF-8 code point takes at most four bytes, so decoding needs only the last four before i.
  size_t st = i >= 4 ? i - 4 : 0;
  return base::utf::DecodeLastRune(s.substr(st, i - st)).r;
}

char32_t RuneAt(std::string_view s, size_t i) {
  if (i >= s.size()) return '\n';
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return c;
  return base::utf::DecodeRune(s, i).r;
}

}  // namespace nadro::markdown
