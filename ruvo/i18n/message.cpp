/*
 * Parses message text with nested arguments into a tree of nodes and writes that tree out with
 * values filled in for a locale. parseMessage runs a recursive Parser over the text; a Failure
 * thrown at any depth ends the parse and becomes a SyntaxError with a byte offset. Formatting
 * walks the nodes with a Writer, which turns values into decimal text, picks plural and select
 * cases and appends to one output string. Pseudo locales take the same walk, but through a
 * Transformer and a separate buffer. The date formatter is the one hook shared by all messages,
 * and times are written as RFC 3339 while none is set.
 */
#include "ruvo/i18n/message.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf/utf.h"
#include "ruvo/i18n/number.h"
#include "ruvo/i18n/pseudo.h"

namespace ruvo::i18n {
namespace {

// The outermost body has depth 0, so 32 levels of cases may nest inside it. The limit bounds the
// recursion of the parser and, since the tree is no deeper, that of the later walks.
constexpr int kMaxDepth = 32;

// A no-break space (U+00A0) is not in this set, so it is not skipped around names and becomes part
// of a word.
bool patternSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0x200E || r == 0x200F ||
         r == 0x2028 || r == 0x2029;
}

// These characters end a word. The dot is one of them and the underscore is not, so {user_name}
// parses while {user.name} stops after "user" and fails.
bool patternSyntax(char32_t r) { return u_hasBinaryProperty(UChar32(r), UCHAR_PATTERN_SYNTAX); }

// The empty result for a simple argument matters: collectArgs takes an empty kind as "not known
// yet".
const char* kindName(NodeKind k) {
  switch (k) {
    case NodeKind::kNumber: return "number";
    case NodeKind::kDate: return "date";
    case NodeKind::kTime: return "time";
    case NodeKind::kPlural: return "plural";
    case NodeKind::kSelectOrdinal: return "selectordinal";
    case NodeKind::kSelect: return "select";
    default: return "";
  }
}

// Thrown inside the parser and caught in parseMessage, so it does not reach callers. The offset
// counts bytes, not characters.
struct Failure {
  std::string err;
  size_t offset;
};

// Works on a view, so the text must outlive the parser. An instance is good for one pass, since
// the position only moves forward.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Parses a body; stops at the end or at an unconsumed "}".
  void body(int depth, bool plural, std::vector<Node>& out) {
    if (depth > kMaxDepth) fail("arguments nest too deep");
    std::string pending;
    // Plain text and unescaped quotes gather in pending, so neighbouring pieces end up in one text
    // node. The clear is needed because a moved-from string has unspecified content.
    auto flush = [&] {
      if (!pending.empty()) {
        Node n;
        n.kind = NodeKind::kText;
        n.text = std::move(pending);
        out.push_back(std::move(n));
        pending.clear();
      }
    };
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // The caller decides what the brace means: argument() consumes it as the end of a case, and
      // parseMessage reports it as unmatched at the top level.
      if (c == '}') break;
      if (c == '\'') {
        quote(plural, pending);
      } else if (c == '{') {
        flush();
        pos_++;
        argument(depth, out);
      } else if (c == '#' && plural) {
        flush();
        pos_++;
        Node n;
        n.kind = NodeKind::kNumberSign;
        out.push_back(std::move(n));
      } else {
        // Copying byte by byte keeps UTF-8 intact, because no byte of a multi-byte character
        // equals one of the ASCII marks tested above.
        pending += c;
        pos_++;
      }
    }
    flush();
  }

  bool atEnd() const { return pos_ >= s_.size(); }
  size_t pos() const { return pos_; }

  [[noreturn]] void fail(std::string err) { failAt(std::move(err), pos_); }
  [[noreturn]] void failAt(std::string err, size_t off) { throw Failure{std::move(err), off}; }

 private:
  // An apostrophe quotes only in front of a character that has a meaning here. So "it's" stays as
  // it is, two in a row give one, and '{x}' in quotes gives the literal text {x}.
  void quote(bool plural, std::string& pending) {
    size_t i = pos_;
    if (i + 1 >= s_.size()) {
      pending += '\'';
      pos_ = s_.size();
      return;
    }
    char n = s_[i + 1];
    if (n == '\'') {
      pending += '\'';
      pos_ = i + 2;
      return;
    }
    // "#" is special only directly inside a plural case. In a select case it is plain text, even
    // when that select sits inside a plural.
    if (n == '{' || n == '}' || (n == '#' && plural)) {
      pos_ = i + 1;
      while (pos_ < s_.size()) {
        if (s_[pos_] == '\'') {
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
            pending += '\'';
            pos_ += 2;
            continue;
          }
          pos_++;
          return;
        }
        pending += s_[pos_++];
      }
      // A quote that is not closed runs to the end of the text and is no error in itself; inside a
      // case the caller then fails on the missing brace.
      return;
    }
    pending += '\'';
    pos_ = i + 1;
  }

  void skipSpace() {
    while (pos_ < s_.size()) {
      auto r = base::utf::DecodeRune(s_, pos_);
      if (!patternSpace(r.r)) return;
      pos_ += size_t(r.size);
    }
  }

  // Returns an empty view without moving when the next character is a space or syntax, so callers
  // must test for that. The view points into the parsed text.
  std::string_view word() {
    size_t start = pos_;
    while (pos_ < s_.size()) {
      auto r = base::utf::DecodeRune(s_, pos_);
      if (patternSpace(r.r) || patternSyntax(r.r)) break;
      pos_ += size_t(r.size);
    }
    return s_.substr(start, pos_ - start);
  }

  // Names are either numbers without a leading zero or start with a letter or underscore: "0" and
  // "12" pass, "01" and "1a" do not. Only the first character of a name needs a test, since word()
  // has already ended at spaces and syntax.
  static bool validName(std::string_view n) {
    if (n.empty()) return false;
    if (n[0] >= '0' && n[0] <= '9') {
      if (!std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
      return n.size() == 1 || n[0] != '0';
    }
    auto r = base::utf::DecodeRune(n, 0);
    return r.r == '_' || u_isalpha(UChar32(r.r));
  }

  // Entered just after the opening brace and left just after the matching closing one. The node is
  // appended only once it is complete.
  void argument(int depth, std::vector<Node>& out) {
    skipSpace();
    std::string name(word());
    if (name.empty()) fail("an argument has no name");
    if (!validName(name)) fail(base::Quote(name) + " is not an argument name");
    skipSpace();
    if (atEnd()) fail("unclosed argument {" + name);
    Node n;
    n.text = name;
    if (s_[pos_] == '}') {
      pos_++;
      n.kind = NodeKind::kSimple;
      out.push_back(std::move(n));
      return;
    }
    if (s_[pos_] != ',') fail("expected , or } after the argument name " + base::Quote(name));
    pos_++;
    skipSpace();
    std::string type(word());
    skipSpace();
    if (type.empty()) fail("the argument " + base::Quote(name) + " has no type");
    if (type == "number") n.kind = NodeKind::kNumber;
    else if (type == "date") n.kind = NodeKind::kDate;
    else if (type == "time") n.kind = NodeKind::kTime;
    else if (type == "plural") n.kind = NodeKind::kPlural;
    else if (type == "selectordinal") n.kind = NodeKind::kSelectOrdinal;
    else if (type == "select") n.kind = NodeKind::kSelect;
    else
      fail("unknown argument type " + base::Quote(type) +
           " (want number, date, time, plural, selectordinal or select)");
    if (n.kind == NodeKind::kNumber || n.kind == NodeKind::kDate || n.kind == NodeKind::kTime) {
      if (!atEnd() && s_[pos_] == ',') {
        pos_++;
        n.style = style();
        // {n, number, } is refused instead of being read as {n, number}.
        if (n.style.empty())
          fail("the " + type + " argument " + base::Quote(name) + " has an empty style");
      }
      if (atEnd() || s_[pos_] != '}') fail("unclosed argument {" + name + ", " + type);
      pos_++;
      out.push_back(std::move(n));
      return;
    }
    if (atEnd() || s_[pos_] != ',') fail("expected , after " + type);
    pos_++;
    skipSpace();
    bool plural = n.kind != NodeKind::kSelect;
    // The offset must come before the first case and have its colon attached; "offset :1" would be
    // read as a case named offset and refused.
    if (plural && s_.size() - pos_ >= 7 && s_.substr(pos_, 7) == "offset:") {
      pos_ += 7;
      skipSpace();
      size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') pos_++;
      size_t nd = pos_ - start;
      // At most 15 digits, so the value fits in int64_t and strtoll cannot overflow. The digits
      // are copied first because strtoll needs a terminated string, which a view does not give.
      if (nd == 0 || nd > 15) fail("offset: needs a number");
      n.offset = int64_t(std::strtoll(std::string(s_.substr(start, nd)).c_str(), nullptr, 10));
    }
    bool hasOther = false;
    for (;;) {
      skipSpace();
      if (atEnd()) fail("unclosed " + type + " argument " + base::Quote(name));
      if (s_[pos_] == '}') {
        pos_++;
        // Requiring "other" gives plural and select a case to fall back on when nothing else
        // matches.
        if (!hasOther) fail("the " + type + " argument " + base::Quote(name) + " has no other case");
        break;
      }
      MsgCase c;
      // "=" is a syntax character, so in a select it yields an empty word and the error below.
      if (!plural || s_[pos_] != '=') {
        std::string key(word());
        if (key.empty()) fail("expected a case of the " + type + " argument " + base::Quote(name));
        if (plural && key != "zero" && key != "one" && key != "two" && key != "few" &&
            key != "many" && key != "other")
          fail(base::Quote(key) + " is not a plural category (zero, one, two, few, many, other)");
        c.key = key;
      } else {
        pos_++;
        size_t start = pos_;
        while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.'))
          pos_++;
        std::string run(s_.substr(start, pos_ - start));
        auto ops = parseOperands(run);
        // The scan takes digits and dots only, so "=-1" leaves an empty run and fails, as do "=.5"
        // and "=1.".
        if (run.empty() || run.front() == '.' || run.back() == '.' || !ops.ok())
          fail("=" + run + " is not a number");
        c.key = "=" + run;
        c.exact = *ops;
      }
      // Keys are compared as spelled, so =1 and =1.0 do not count as the same case here.
      for (const auto& o : n.cases)
        if (o.key == c.key)
          fail("the " + type + " argument " + base::Quote(name) + " has the case " + c.key +
               " twice");
      if (c.key == "other") hasOther = true;
      skipSpace();
      if (atEnd() || s_[pos_] != '{') fail("expected { after the case " + c.key);
      pos_++;
      body(depth + 1, plural, c.nodes);
      // body() returns either at the end or on a closing brace, so after this check the next byte
      // must be that brace.
      if (atEnd()) fail("unclosed case " + c.key);
      pos_++;
      n.cases.push_back(std::move(c));
    }
    out.push_back(std::move(n));
  }

  // Returns the raw style with its quotes kept, and stops on the closing brace without consuming
  // it. Inner braces must balance, but a quoted part is skipped whole, so a brace inside it does
  // not count.
  std::string style() {
    size_t start = pos_;
    int level = 0;
    for (;;) {
      if (atEnd()) fail("unclosed style");
      char c = s_[pos_];
      if (c == '\'') {
        size_t close = s_.find('\'', pos_ + 1);
        // The position has not moved yet, so the error points at the opening quote and not at the
        // end of the text.
        if (close == std::string_view::npos) failAt("unclosed quote in a style", pos_);
        pos_ = close + 1;
        continue;
      }
      if (c == '{') {
        level++;
      } else if (c == '}') {
        if (level == 0) break;
        level--;
      }
      pos_++;
    }
    std::string_view st = s_.substr(start, pos_ - start);
    // Trims by character and not by byte, as some pattern spaces take several bytes. Spaces inside
    // the style stay.
    while (!st.empty()) {
      auto r = base::utf::DecodeRune(st, 0);
      if (!patternSpace(r.r)) break;
      st.remove_prefix(size_t(r.size));
    }
    while (!st.empty()) {
      auto r = base::utf::DecodeLastRune(st);
      if (!patternSpace(r.r)) break;
      st.remove_suffix(size_t(r.size));
    }
    return std::string(st);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// ---- formatting --------------------------------------------------------------

std::atomic<DateFormatter> dateFormatter{nullptr};

// With exact set, the digits were given by the caller as text or operands and trailing zeros
// count. With ok false, text must not be used as a number.
struct Number {
  std::string text;
  bool exact = false;
  bool ok = false;
};

// Accepts "-1.50" but not "+1", ".5", "1.", "1e3" or an empty text, so a string that passes has at
// least one digit on each side of any dot.
bool isDecimal(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') i++;
  size_t d = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
  if (i == d) return false;
  if (i == t.size()) return true;
  if (t[i] != '.') return false;
  i++;
  size_t f = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
  return i > f && i == t.size();
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  out.append(buf, size_t(n));
}
void appendUint(std::string& out, uint64_t v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  out.append(buf, size_t(n));
}

std::string operandsText(const Operands& o) {
  std::string s;
  appendUint(s, o.I);
  if (o.V > 0) {
    std::string f;
    appendUint(f, o.F);
    s += '.';
    // F is a number and has lost its leading zeros, so they are put back up to V digits: I=1, V=2,
    // F=5 gives "1.05", not "1.5".
    if (int64_t(f.size()) < o.V) s.append(size_t(o.V) - f.size(), '0');
    s += f;
  }
  return s;
}

// Booleans, times, errors and text that is no plain decimal leave ok false, and so do NaN and
// infinity.
Number toNumber(const Value& v) {
  Number n;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, int64_t>) {
          appendInt(n.text, x), n.ok = true;
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          appendUint(n.text, x), n.ok = true;
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isfinite(x)) n.text = base::FormatFloat(x, 'f', -1, 64), n.ok = true;
        } else if constexpr (std::is_same_v<T, Value::Float32>) {
          if (std::isfinite(x.v)) n.text = base::FormatFloat(double(x.v), 'f', -1, 32), n.ok = true;
        } else if constexpr (std::is_same_v<T, std::string_view> ||
                             std::is_same_v<T, Value::OwnedText>) {
          std::string_view s;
          if constexpr (std::is_same_v<T, std::string_view>) s = x;
          else s = x.s;
          s = base::TrimSpace(s);
          if (isDecimal(s)) n.text = s, n.exact = n.ok = true;
        } else if constexpr (std::is_same_v<T, Operands>) {
          n.text = operandsText(x), n.exact = n.ok = true;
        }
      },
      v.get());
  return n;
}

std::string timeText(std::string_view locale, const base::Time& t, std::string_view kind,
                     std::string_view style) {
  // Loads the pointer once, so the function tested is the one called even if it is replaced
  // meanwhile.
  if (auto f = dateFormatter.load()) return f(locale, t, kind, style);
  return t.FormatRFC3339();
}

// Text goes out unchanged even when it looks like a number: the string "1234" gets no locale
// formatting in {n}, but does in {n, number}. A null pointer or an empty value adds nothing.
void valueString(const Value* v, std::string_view locale, std::string& out) {
  if (!v) return;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, base::Time>) {
          out += timeText(locale, x, "datetime", "short");
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          out += x;
        } else if constexpr (std::is_same_v<T, Value::OwnedText>) {
          out += x.s;
        } else if constexpr (std::is_same_v<T, base::Error>) {
          if (x) out += x.Message();
          else out += "<nil>";
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Stringer>>) {
          if (x) out += x->String();
          else out += "<nil>";
        } else if constexpr (std::is_same_v<T, Value::Other>) {
          out += x.text;
        } else {
          // Only numeric types get here, so a failed conversion means NaN or infinity, and both
          // are written as "NaN".
          Number n = toNumber(*v);
          if (n.ok) formatNumberTo(locale, n.text, n.exact, "", out);
          else out += "NaN";
        }
      },
      v->get());
}

// Keys are not localized, so 1234 gives "1234" in every locale and a case written in the message
// can match it. An empty value gives "", which no parsed case has as its key, so it leads to
// "other".
std::string selectKey(const Value* v) {
  if (!v) return "";
  std::string out;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          out = x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          out = x;
        } else if constexpr (std::is_same_v<T, Value::OwnedText>) {
          out = x.s;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Stringer>>) {
          out = x ? x->String() : "<nil>";
        } else if constexpr (std::is_same_v<T, base::Error>) {
          out = x ? x.Message() : "<nil>";
        } else if constexpr (std::is_same_v<T, Value::Other>) {
          out = x.text;
        } else if constexpr (std::is_same_v<T, base::Time>) {
          out = x.FormatRFC3339();
        } else if constexpr (std::is_same_v<T, std::monostate>) {
        } else {
          Number n = toNumber(*v);
          out = n.ok ? n.text : "NaN";
        }
      },
      v->get());
  return out;
}

// Rounds a plain decimal text half up to 3 fraction digits and drops
// trailing fraction zeros.
std::string round3(std::string_view t) {
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.remove_prefix(1);
  auto dot = t.find('.');
  std::string ip(t.substr(0, dot)), fp(dot == std::string_view::npos ? "" : t.substr(dot + 1));
  if (fp.size() > 3) {
    // Only the fourth digit decides, and the sign is set aside, so halves move away from zero:
    // "-1.0005" becomes "-1.001".
    bool up = fp[3] >= '5';
    fp.resize(3);
    if (up) {
      int i = 2;
      for (; i >= 0; i--) {
        if (fp[size_t(i)] == '9') fp[size_t(i)] = '0';
        else {
          fp[size_t(i)]++;
          break;
        }
      }
      // The carry ran through all three fraction digits. For "1.9996" they turn to "000" and the 1
      // becomes 2, giving "2"; for "9.9996" the integer part is all nines and gains a digit,
      // giving "10".
      if (i < 0) {
        int j = int(ip.size()) - 1;
        for (; j >= 0; j--) {
          if (ip[size_t(j)] == '9') ip[size_t(j)] = '0';
          else {
            ip[size_t(j)]++;
            break;
          }
        }
        if (j < 0) ip.insert(ip.begin(), '1');
      }
    }
  }
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  std::string r = neg ? "-" : "";
  r += ip;
  if (!fp.empty()) r += "." + fp;
  return r;
}

// Whole numbers are subtracted exactly; those outside int64_t, or whose result would be, go
// through double. The count of fraction digits is kept because plural rules can depend on it:
// "3.50" minus 1 gives "2.50". Text that cannot be converted comes back unchanged.
std::string subtractOffset(const std::string& text, int64_t offset) {
  if (text.find('.') == std::string::npos) {
    auto v = base::ParseInt(text, 10, 64);
    int64_t r;
    if (v.ok() && !__builtin_sub_overflow(*v, offset, &r)) {
      std::string s;
      appendInt(s, r);
      return s;
    }
  }
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(d)) return text;
  auto dot = text.find('.');
  int frac = dot == std::string::npos ? 0 : int(text.size() - dot - 1);
  char buf[512];
  // The cap of 100 fraction digits keeps the result in the buffer: a sign, up to 309 integer
  // digits, a dot and 100 more make 411 characters.
  int n = std::snprintf(buf, sizeof buf, "%.*f", std::min(frac, 100), d - double(offset));
  if (n < 0 || size_t(n) >= sizeof buf) return text;
  return std::string(buf, size_t(n));
}

// What "#" stands for within the chosen case: the number after the offset, or the raw value when
// hasNumber is false.
struct PluralContext {
  std::string text;
  bool exact = false;
  bool hasNumber = false;
  const Value* raw = nullptr;
};

// Numbers and dates follow locale, plural rules follow lang. Without a Transformer the text goes
// straight to out, which is a reference and must outlive the writer.
struct Writer {
  std::string_view locale;
  std::string_view lang;
  ArgMap args;
  Transformer* tr = nullptr;
  std::string& out;

  // Filled-in values pass through here and message text through text(), so a Transformer can treat
  // the two differently.
  void placeholder(std::string_view v) {
    if (tr) tr->placeholder(v, out);
    else out += v;
  }

  void nodes(const std::vector<Node>& ns, const PluralContext* ctx) {
    for (const Node& n : ns) node(n, ctx);
  }

  void node(const Node& n, const PluralContext* ctx) {
    switch (n.kind) {
      case NodeKind::kText:
        if (tr) tr->text(n.text, out);
        else out += n.text;
        return;
      case NodeKind::kNumberSign: {
        if (!ctx) {
          out += '#';
          return;
        }
        std::string t;
        if (ctx->hasNumber) formatNumberTo(locale, ctx->text, ctx->exact, "", t);
        else valueString(ctx->raw, locale, t);
        placeholder(t);
        return;
      }
      default:
        break;
    }
    const Value* v = args.find(n.text);
    if (!v) {
      // A missing argument shows up as its name in braces, whatever its type: a whole plural block
      // without a value for n becomes "{n}".
      out += '{';
      out += n.text;
      out += '}';
      return;
    }
    switch (n.kind) {
      case NodeKind::kSimple: {
        if (!tr) {
          valueString(v, locale, out);
        } else {
          std::string t;
          valueString(v, locale, t);
          placeholder(t);
        }
        return;
      }
      case NodeKind::kNumber: {
        std::string t;
        Number num = toNumber(*v);
        // A value that is no number is written as it is, so "n/a" passed to a number argument
        // stays "n/a".
        if (num.ok) formatNumberTo(locale, num.text, num.exact, n.style, t);
        else valueString(v, locale, t);
        placeholder(t);
        return;
      }
      case NodeKind::kDate:
      case NodeKind::kTime: {
        std::string t;
        if (auto* tm = std::get_if<base::Time>(&v->get()))
          t = timeText(locale, *tm, n.kind == NodeKind::kDate ? "date" : "time", n.style);
        else valueString(v, locale, t);
        placeholder(t);
        return;
      }
      case NodeKind::kPlural:
      case NodeKind::kSelectOrdinal:
        plural(n, v);
        return;
      case NodeKind::kSelect: {
        std::string key = selectKey(v);
        const MsgCase* other = nullptr;
        for (const auto& c : n.cases) {
          if (c.key == key) {
            nodes(c.nodes, ctx);
            return;
          }
          // "other" is only remembered here, as a case that matches exactly may still follow it.
          if (c.key == "other") other = &c;
        }
        if (other) nodes(other->nodes, ctx);
        return;
      }
      default:
        return;
    }
  }

  // Exact cases are tested against the value before the offset, categories against the value after
  // it. With offset:1 and value 1, "=1" matches and "#" writes 0; with value 2 the category is
  // that of 1, which is "one" in English.
  void plural(const Node& n, const Value* v) {
    auto findKey = [&](std::string_view k) -> const MsgCase* {
      for (const auto& c : n.cases)
        if (c.key == k) return &c;
      return nullptr;
    };
    PluralContext ctx;
    ctx.raw = v;
    Number num = toNumber(*v);
    if (!num.ok) {
      if (const MsgCase* c = findKey("other")) nodes(c->nodes, &ctx);
      return;
    }
    const MsgCase* chosen = nullptr;
    // Exact cases cannot be written with a sign, so a negative number goes straight to the
    // categories. The first character exists because text is never empty when ok is set.
    if (num.text[0] != '-') {
      if (auto ops = parseOperands(num.text); ops.ok()) {
        for (const auto& c : n.cases) {
          if (c.key.empty() || c.key[0] != '=') continue;
          if (c.exact.I == ops->I && c.exact.T == ops->T && c.exact.W == ops->W) {
            chosen = &c;
            break;
          }
        }
      }
    }
    std::string text = n.offset != 0 ? subtractOffset(num.text, n.offset) : num.text;
    if (!chosen) {
      // The rounding serves the choice of category alone; "#" still gets the unrounded text. A
      // double of 1.0004 counts as "1" and is "one" in English, while the text "1.0" keeps its
      // visible zero and is "other".
      auto ops = parseOperands(num.exact ? text : round3(text));
      int cat = kOther;
      if (ops.ok())
        cat = n.kind == NodeKind::kPlural ? PluralCategory(lang, *ops) : OrdinalCategory(lang, *ops);
      chosen = findKey(CategoryName(cat));
      if (!chosen) chosen = findKey("other");
    }
    ctx.text = std::move(text);
    ctx.exact = num.exact;
    ctx.hasNumber = true;
    if (chosen) nodes(chosen->nodes, &ctx);
  }
};

// Lists each name once, in order of first appearance, including names found only inside cases. A
// plain {n} leaves the kind empty until a typed use fills it, and after that the first kind stays.
void collectArgs(const std::vector<Node>& ns, std::vector<Arg>& out) {
  for (const Node& n : ns) {
    if (n.kind != NodeKind::kText && n.kind != NodeKind::kNumberSign) {
      auto it = std::find_if(out.begin(), out.end(), [&](const Arg& a) { return a.Name == n.text; });
      if (it == out.end()) out.push_back({n.text, kindName(n.kind)});
      else if (it->Kind.empty()) it->Kind = kindName(n.kind);
    }
    for (const auto& c : n.cases) collectArgs(c.nodes, out);
  }
}

// Joins the keys of all plural and select arguments with this name without repeats, and descends
// into the cases of other arguments too, since the name may occur deeper down.
void collectCases(const std::vector<Node>& ns, std::string_view name,
                  std::vector<std::string>& out) {
  for (const Node& n : ns) {
    if ((n.kind == NodeKind::kPlural || n.kind == NodeKind::kSelectOrdinal ||
         n.kind == NodeKind::kSelect) &&
        n.text == name) {
      for (const auto& c : n.cases)
        if (std::find(out.begin(), out.end(), c.key) == out.end()) out.push_back(c.key);
    }
    for (const auto& c : n.cases) collectCases(c.nodes, name, out);
  }
}

}  // namespace

std::string SyntaxError::Error() const {
  return "i18n: " + Err + " at offset " + std::to_string(Offset) + " of " + base::Quote(Message);
}

// The message keeps its own copy of the text and the nodes own their strings, so the caller's view
// may go away after the call.
base::Result<Message> parseMessage(std::string_view text) {
  Message m;
  m.source_ = std::string(text);
  Parser p(text);
  try {
    p.body(0, false, m.nodes_);
    if (!p.atEnd()) p.fail("unmatched }");
  } catch (Failure& f) {
    SyntaxError e{std::string(text), int64_t(f.offset), std::move(f.err)};
    // The message must be built first, because the next line moves out of e the strings it is made
    // from.
    std::string msg = e.Error();
    return base::Error::WithPayload(std::move(e), std::move(msg));
  }
  return m;
}

void SetDateFormatter(DateFormatter f) { dateFormatter.store(f); }

std::string Message::Format(std::string_view locale, ArgMap args) const {
  // A pseudo locale has no plural rules of its own, so English ones are used.
  return format(locale, IsPseudo(locale) ? "en" : locale, args);
}

std::string Message::format(std::string_view locale, std::string_view lang, ArgMap args) const {
  std::string out;
  formatTo(out, locale, lang, args);
  return out;
}

void Message::formatTo(std::string& out, std::string_view locale, std::string_view lang,
                       ArgMap args) const {
  formatToKind(out, locale, lang, args, int(pseudoKind(locale)));
}

// The kind must hold a PseudoKind value; whatever is neither kNone nor kAccents is handled as
// bidi.
void Message::formatToKind(std::string& out, std::string_view locale, std::string_view lang,
                           ArgMap args, int kind) const {
  PseudoKind pk = PseudoKind(kind);
  if (pk == PseudoKind::kNone) {
    Writer w{locale, lang, args, nullptr, out};
    w.nodes(nodes_, nullptr);
    return;
  }
  Accents accents;
  // One Bidi serves all calls, possibly on several threads at once, while Accents is built anew
  // for each message.
  static Bidi bidi;
  Transformer* tr = pk == PseudoKind::kAccents ? static_cast<Transformer*>(&accents) : &bidi;
  // wrap() works on the whole message, so it is collected apart from out, which may already hold
  // earlier text of the caller.
  std::string buf;
  // Passes lang in both places, so numbers and dates are formatted for the real language and not
  // for the pseudo tag.
  Writer w{lang, lang, args, tr, buf};
  w.nodes(nodes_, nullptr);
  out += tr->wrap(std::move(buf));
}

std::vector<Arg> Message::Args() const {
  std::vector<Arg> out;
  collectArgs(nodes_, out);
  return out;
}

std::vector<std::string> Message::Cases(std::string_view name) const {
  std::vector<std::string> out;
  collectCases(nodes_, name, out);
  return out;
}

}  // namespace ruvo::i18n
