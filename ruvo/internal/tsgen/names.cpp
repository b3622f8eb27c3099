/*
 * Turns names and texts into pieces that can stand in generated TypeScript. IsIdentifier is the
 * shared test: propertyName and eventKey fall back to quote when it fails, while safeName replaces
 * the characters that do not fit, and typeName passes its joined parts through safeName. Nothing
 * is kept between calls; writeDoc alone appends to a buffer of the caller's.
 */
#include "ruvo/internal/tsgen/names.h"

#include <algorithm>
#include <array>

#include "base/utf/utf.h"

namespace ruvo::tsgen {

namespace {

// The search is linear, so the order is free, but the size must match the list: a spare slot would
// hold an empty view and make the empty name reserved.
constexpr std::array<std::string_view, 48> kReserved = {
    "arguments", "await",   "break",   "case",      "catch",     "class",     "const",     "continue",
    "debugger",  "default", "delete",  "do",        "else",      "enum",      "eval",      "export",
    "extends",   "false",   "finally", "for",       "function",  "if",        "implements", "import",
    "in",        "instanceof", "interface", "let",  "new",       "null",      "package",   "private",
    "protected", "public",  "return",  "static",    "super",     "switch",    "this",      "throw",
    "true",      "try",     "typeof",  "var",       "void",      "while",     "with",      "yield",
};

// Taking unsigned char keeps bytes from 0x80 up out of the ranges, so no part of a multi-byte
// character counts as a letter.
bool asciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
char lower(char c) { return upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool separator(char c) {
  return c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); i++) {
    const unsigned char c = name[i];
    if (asciiLetter(c) || c == '_' || c == '$') continue;
    if (asciiDigit(c) && i > 0) continue;
    return false;
  }
  return true;
}

bool reserved(std::string_view name) {
  return std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end();
}

std::string camel(std::string_view name) {
  size_t u = 0;
  while (u < name.size() && upper(name[u])) u++;
  std::string out(name);
  if (u == 0) return out;
  // A longer run of capitals keeps its last one, which begins the next word: HTMLView has u = 5,
  // so four are lowered, giving htmlView. A lone capital or a name all in capitals is lowered
  // whole. A digit ends the run, so UTF8Name has u = 3 and keeps its F.
  const size_t lowered = u == 1 || u == name.size() ? u : u - 1;
  for (size_t i = 0; i < lowered; i++) out[i] = lower(out[i]);
  return out;
}

std::string eventKey(std::string_view name) {
  std::string out;
  bool up = false;
  for (size_t i = 0; i < name.size(); i++) {
    const char c = name[i];
    if (separator(c)) {
      // Separators before the first kept character ask for no capital: "--x" gives x. Several in a
      // row act as one.
      up = !out.empty();
      continue;
    }
    if (up) {
      out += toUpper(c);
      up = false;
    } else {
      // Only the very first byte is lowered; a capital after a leading separator keeps its case.
      out += i == 0 ? lower(c) : c;
    }
  }
  // The fallback quotes the given name, not the joined one, so its separators survive.
  return IsIdentifier(out) ? out : quote(name);
}

std::string safeName(std::string_view name) {
  std::string out;
  if (IsIdentifier(name)) {
    out = name;
  } else {
    // One "_" for every character (not byte) that cannot stand in a name.
    for (size_t i = 0; i < name.size();) {
      const base::utf::Rune r = base::utf::DecodeRune(name, i);
      const unsigned char c = name[i];
      // The size test limits the byte tests to ASCII; "é" is two bytes but one rune, so it gives a
      // single "_".
      out += r.size == 1 && (asciiLetter(c) || asciiDigit(c) || c == '_' || c == '$') ? static_cast<char>(c) : '_';
      i += r.size;
    }
    // Emptiness is tested first, since out[0] is read next: "" gives "_" and "9lives" gives
    // "_9lives".
    if (out.empty() || asciiDigit(out[0])) out.insert(out.begin(), '_');
  }
  if (reserved(out)) out += '_';
  return out;
}

std::string propertyName(std::string_view name) { return IsIdentifier(name) ? std::string(name) : quote(name); }

std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const base::utf::Rune r = base::utf::DecodeRune(s, i);
    const unsigned char c = s[i];
    i += r.size;
    // A continue here goes on with the loop over s; only the default case reaches the code below
    // the switch.
    switch (r.r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      // Before ES2019, U+2028 and U+2029 ended a line inside a JavaScript string literal; escaped,
      // they are valid there too.
      case 0x2028: out += "\\u2028"; continue;
      case 0x2029: out += "\\u2029"; continue;
      default: break;
    }
    if (r.r < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      // The decoded rune is written, not the source bytes, so an invalid byte such as 0xff comes
      // out as U+FFFD.
      base::utf::AppendRune(out, r.r);
    }
  }
  out += '"';
  return out;
}

void writeDoc(std::string& buf, std::string_view indent, std::string_view text) {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (text.empty()) return;
  std::string t;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
      t += "*\\/";
      i++;
    } else {
      t += text[i];
    }
  }
  if (t.find('\n') == std::string::npos) {
    buf.append(indent).append("/** ").append(t).append(" */\n");
    return;
  }
  buf.append(indent).append("/**\n");
  size_t at = 0;
  for (;;) {
    const size_t nl = t.find('\n', at);
    const std::string_view line = std::string_view(t).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    buf.append(indent).append(line.empty() ? " *" : " * ").append(line).append("\n");
    // The exit comes after the append, so the last line, which has no newline behind it, is still
    // written.
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  buf.append(indent).append(" */\n");
}

std::string typeName(std::string_view name) {
  std::string out;
  size_t start = 0;
  // The loop runs one past the end so that the last part is flushed like the others. In
  // Page[pkg/path.Item] the parts are Page, pkg/path.Item (cut to Item) and an empty one after
  // "]", which is skipped.
  for (size_t i = 0; i <= name.size(); i++) {
    if (i < name.size() && std::string_view(" *,[]").find(name[i]) == std::string_view::npos) continue;
    std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (const size_t cut = part.find_last_of("./"); cut != std::string_view::npos) part.remove_prefix(cut + 1);
    if (part.empty()) continue;
    out += toUpper(part[0]);
    out.append(part.substr(1));
  }
  return safeName(out);
}

std::string arrayOf(std::string_view elem) {
  // In TypeScript [] binds tighter than | and &, so without parentheses "string | null" would
  // become a string or an array of null.
  if (elem.find_first_of("|&") != std::string_view::npos || (!elem.empty() && elem[0] == '('))
    return "(" + std::string(elem) + ")[]";
  return std::string(elem) + "[]";
}

std::pair<std::string, std::vector<std::string>> parseTag(std::string_view tag) {
  const size_t comma = tag.find(',');
  std::string_view name = tag.substr(0, comma);
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
  std::vector<std::string> options;
  if (comma != std::string_view::npos) {
    std::string_view rest = tag.substr(comma + 1);
    // Splits on each comma and keeps empty pieces, so "a," gives one empty option while "a" gives
    // none.
    for (;;) {
      const size_t c = rest.find(',');
      options.emplace_back(rest.substr(0, c));
      if (c == std::string_view::npos) break;
      rest.remove_prefix(c + 1);
    }
  }
  return {std::string(name), std::move(options)};
}

}  // namespace ruvo::tsgen
