/*
 * Evaluates constant expressions from source text with a small recursive-descent parser and a
 * string-literal decoder. enumValues walks the groups, finds the type and values that apply to
 * each name and passes the expression to evalConst, which takes the string or the integer path by
 * the base type. A helper that fails returns an empty optional, which its callers pass on, and a
 * single failure makes enumValues return an empty list instead of a partial one.
 */
#include "ruvo/internal/tsgen/consts.h"

#include <algorithm>

#include "base/utf/utf.h"
#include "ruvo/internal/tsgen/names.h"

namespace ruvo::tsgen {

namespace {

// 99 is above every radix used here, so one comparison with the radix rejects both non-digits and
// digits too large for it.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool identChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An integer literal token; none for a malformed one, a float or overflow.
std::optional<int64_t> integerLiteral(std::string_view t) {
  int radix = 10;
  size_t i = 0;
  bool prefixed = false;  // an "_" may follow the prefix
  if (t.size() >= 2 && t[0] == '0') {
    const char p = t[1];
    if (p == 'x' || p == 'X') {
      radix = 16, i = 2, prefixed = true;
    } else if (p == 'o' || p == 'O') {
      radix = 8, i = 2, prefixed = true;
    } else if (p == 'b' || p == 'B') {
      radix = 2, i = 2, prefixed = true;
    } else {
      // A plain leading zero also means octal, with scanning from the next character: "017" gives
      // 1 * 8 + 7 = 15, and "08" fails because 8 is not below the radix.
      radix = 8, i = 1, prefixed = true;
    }
  }
  uint64_t v = 0;
  // prevDigit is true where an underscore may come next, after a digit or a prefix: "0x_1F" and
  // "1_000" pass, "1__0" fails.
  bool digits = false, prevDigit = prefixed;
  for (; i < t.size(); i++) {
    if (t[i] == '_') {
      if (!prevDigit) return std::nullopt;
      prevDigit = false;
      continue;
    }
    const int d = digitValue(t[i]);
    if (d >= radix) return std::nullopt;
    if (__builtin_mul_overflow(v, static_cast<uint64_t>(radix), &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(d), &v))
      return std::nullopt;
    digits = prevDigit = true;
  }
  // A bare "0" is decimal; a trailing "_" is not allowed.
  if (t == "0") return 0;
  // A prefix without digits, such as "0x", fails here, as does a value that fits the unsigned v
  // but not int64_t.
  if (!digits || !prevDigit || v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

// sum calls product, product calls unary, unary calls primary, and a parenthesis leads back to
// sum, so the nesting of calls is the operator precedence. On success each level leaves pos at the
// first character it did not use, and its caller decides whether that is an error.
struct intParser {
  std::string_view s;
  int64_t counter;
  size_t pos = 0;

  void skip() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) pos++;
  }
  bool eat(std::string_view op) {
    skip();
    if (s.substr(pos, op.size()) != op) return false;
    pos += op.size();
    return true;
  }
  // Precedence 4: + - | (not "||").
  std::optional<int64_t> sum() {
    auto v = product();
    // Folds from the left: "10 - 3 - 2" becomes 7 and then 5.
    for (;;) {
      if (!v) return v;
      skip();
      if (pos >= s.size()) return v;
      const char c = s[pos];
      if (c == '|' && s.substr(pos, 2) == "||") return std::nullopt;
      if (c != '+' && c != '-' && c != '|') return v;
      pos++;
      auto r = product();
      if (!r) return r;
      int64_t out;
      if (c == '+') {
        if (__builtin_add_overflow(*v, *r, &out)) return std::nullopt;
      } else if (c == '-') {
        if (__builtin_sub_overflow(*v, *r, &out)) return std::nullopt;
      } else {
        out = *v | *r;
      }
      v = out;
    }
  }
  // Precedence 5: * and <<.
  std::optional<int64_t> product() {
    auto v = unary();
    for (;;) {
      if (!v) return v;
      skip();
      if (pos >= s.size()) return v;
      if (s[pos] == '*') {
        pos++;
        auto r = unary();
        if (!r) return r;
        int64_t out;
        if (__builtin_mul_overflow(*v, *r, &out)) return std::nullopt;
        v = out;
      } else if (s.substr(pos, 2) == "<<") {
        pos += 2;
        auto r = unary();
        // The shift is done as a checked multiplication, so bits that would be lost count as
        // overflow and a negative left side works: 3 << 4 is 3 * 16 = 48. The limit of 62 keeps
        // the power of two positive in int64_t.
        if (!r || *r < 0 || *r > 62) return std::nullopt;
        int64_t out;
        if (__builtin_mul_overflow(*v, int64_t{1} << *r, &out)) return std::nullopt;
        v = out;
      } else {
        return v;
      }
    }
  }
  std::optional<int64_t> unary() {
    skip();
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      const char c = s[pos++];
      // The recursion accepts repeated signs, and a sign binds before any binary operator: "-2 <<
      // 3" is -16.
      auto v = unary();
      if (!v) return v;
      if (c == '-') {
        // The negative of INT64_MIN does not fit in int64_t.
        if (*v == INT64_MIN) return std::nullopt;
        return -*v;
      }
      return v;
    }
    return primary();
  }
  std::optional<int64_t> primary() {
    skip();
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == '(') {
      pos++;
      auto v = sum();
      if (!v || !eat(")")) return std::nullopt;
      return v;
    }
    // Dots are taken into the token, so "1.5" reaches integerLiteral whole and fails there.
    const size_t start = pos;
    while (pos < s.size() && (identChar(s[pos]) || s[pos] == '.')) pos++;
    const std::string_view t = s.substr(start, pos - start);
    if (t.empty()) return std::nullopt;
    if (t == "iota") return counter;
    if (t[0] >= '0' && t[0] <= '9') return integerLiteral(t);
    return std::nullopt;  // another constant's name, a conversion, …
  }
};

// The value of a single interpreted ("…") or raw (`…`) string literal.
std::optional<std::string> stringLiteral(std::string_view e) {
  while (!e.empty() && (e.front() == ' ' || e.front() == '\t')) e.remove_prefix(1);
  while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.remove_suffix(1);
  // Without this test a lone quote would count as both the opening and the closing one.
  if (e.size() < 2) return std::nullopt;
  if (e.front() == '`') {
    if (e.back() != '`') return std::nullopt;
    std::string out;
    for (char c : e.substr(1, e.size() - 2)) {
      if (c == '`') return std::nullopt;
      // Raw strings drop carriage returns, so the value is the same with either style of line
      // ending.
      if (c != '\r') out += c;
    }
    return out;
  }
  if (e.front() != '"' || e.back() != '"') return std::nullopt;
  std::string out;
  const std::string_view body = e.substr(1, e.size() - 2);
  for (size_t i = 0; i < body.size(); i++) {
    const char c = body[i];
    // An unescaped quote inside means more than one literal, so "a" + "b" does not evaluate.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    const char k = body[i];
    // Reads n digits after i and leaves i on the last of them, for the loop's own i++ to step
    // past. i is below body.size() here, so the subtraction cannot wrap.
    auto hex = [&](size_t n) -> std::optional<uint32_t> {
      if (body.size() - (i + 1) < n) return std::nullopt;
      uint32_t v = 0;
      for (size_t j = 1; j <= n; j++) {
        const int d = digitValue(body[i + j]);
        if (d > 15) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d);
      }
      i += n;
      return v;
    };
    switch (k) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        auto v = hex(2);
        if (!v) return std::nullopt;
        // Appends one raw byte, whereas the u and U escapes append a checked code point through
        // AppendRune.
        out += static_cast<char>(*v);
        break;
      }
      case 'u':
      case 'U': {
        auto v = hex(k == 'u' ? 4 : 8);
        if (!v || !base::utf::ValidRune(static_cast<char32_t>(*v))) return std::nullopt;
        base::utf::AppendRune(out, static_cast<char32_t>(*v));
        break;
      }
      default: {
        // k is the first of exactly three octal digits: 101 gives 64 + 0 + 1 = 65, while 400 is
        // 256 and fails.
        if (k < '0' || k > '7' || body.size() - i < 3) return std::nullopt;
        uint32_t v = 0;
        for (size_t j = 0; j < 3; j++) {
          const char d = body[i + j];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + static_cast<uint32_t>(d - '0');
        }
        if (v > 255) return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
      }
    }
  }
  return out;
}

}  // namespace

std::optional<int64_t> evalInt(std::string_view expr, int64_t counter) {
  intParser p{expr, counter};
  auto v = p.sum();
  p.skip();
  // sum may stop early, as after the 1 in "1 2"; anything left over makes the whole expression
  // fail.
  if (!v || p.pos != expr.size()) return std::nullopt;
  return v;
}

std::optional<std::string> evalConst(std::string_view expr, int64_t counter, constBase base) {
  switch (base) {
    case constBase::String: {
      auto s = stringLiteral(expr);
      if (!s) return std::nullopt;
      return quote(*s);
    }
    case constBase::Int:
    case constBase::Uint:
    case constBase::Float: {
      auto v = evalInt(expr, counter);
      if (!v) return std::nullopt;
      return std::to_string(*v);
    }
    default:
      return std::nullopt;
  }
}

std::vector<std::string> enumValues(const std::vector<constGroup>& groups, std::string_view typeName,
                                    constBase base) {
  std::vector<const constGroup*> order;
  for (const constGroup& g : groups) order.push_back(&g);
  // The stable sort keeps the groups of one file in the order they were given.
  std::stable_sort(order.begin(), order.end(), [](const constGroup* a, const constGroup* b) { return a->file < b->file; });
  std::vector<std::string> out;
  for (const constGroup* g : order) {
    const constLine* last = nullptr;  // the last line with values
    for (size_t k = 0; k < g->lines.size(); k++) {
      const constLine& line = g->lines[k];
      if (!line.values.empty()) last = &line;
      const constLine* from = line.values.empty() ? last : &line;
      if (!from || from->type != typeName) continue;
      for (size_t l = 0; l < line.names.size(); l++) {
        // A blank name adds nothing and its expression is not evaluated, but its line still
        // advances the counter.
        if (line.names[l] == "_") continue;
        if (from->values.size() < l + 1) return {};
        auto text = evalConst(from->values[l], static_cast<int64_t>(k), base);
        if (!text) return {};
        // Duplicates are found by text, so two names with the same value leave one entry, at the
        // place of the first.
        if (std::find(out.begin(), out.end(), *text) == out.end()) out.push_back(std::move(*text));
      }
    }
  }
  return out;
}

}  // namespace ruvo::tsgen
