// The writer: Go's string escaping and float text, raw values, generic
// values, compaction.
#include <charconv>

#include "base/json/escape.h"
#include "base/json/json.h"
#include "base/strconv.h"
#include "base/utf/utf.h"

namespace base::json {
namespace {

// Turns values into JSON text by appending to a caller's string, and rewrites existing JSON in
// compact or indented form. Failures in the Encoder functions do not stop the output: a
// placeholder such as null or 0 is written and the error is recorded on the Encoder. The Writer
// methods run such an Encoder over their own buffer and keep the first error, which Finish returns
// in place of the text. Compact and Indent check the whole input with a Decoder first, and their
// byte-by-byte loops rely on that check.
constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII other than '"', '\\', '<', '>'
// and '&' (DEL included, as in Go).
constexpr std::array<bool, 256> MakeSafe() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}
// Entries from 0x80 up are false but never consulted, because appendString sends those bytes to
// the UTF-8 decoder instead.
constexpr std::array<bool, 256> kSafe = MakeSafe();
constexpr std::array<bool, 256> kSafeKeepingHTML = [] {
  std::array<bool, 256> t = MakeSafe();
  t['<'] = t['>'] = t['&'] = true;
  return t;
}();

void AppendU4(std::string& out, unsigned v) {
  char b[6] = {'\\',        'u', kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15],
               kHex[v & 15]};
  out.append(b, 6);
}

// Bytes that need no change are not copied one by one: start marks the first byte not yet written,
// and the run from start to p is flushed when an escape interrupts it and once more at the end.
// After each escape start must move past the replaced bytes, or they would be written twice.
void appendString(std::string& out, std::string_view s, const std::array<bool, 256>& safe) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* start = p;
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      if (safe[c]) {
        ++p;
        continue;
      }
      out.append(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: AppendU4(out, c);  // control characters, <, >, &
      }
      start = ++p;
      continue;
    }
    utf::Rune r = utf::DecodeRune(
        s, static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s.data())));
    if (r.size == 1 || r.r == 0x2028 || r.r == 0x2029) {
      out.append(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p));
      AppendU4(out, r.size == 1 ? 0xFFFD : static_cast<unsigned>(r.r));
      p += r.size;
      start = p;
      continue;
    }
    p += r.size;
  }
  out.append(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p));
  out += '"';
}

}  // namespace

void AppendString(std::string& out, std::string_view s) { appendString(out, s, kSafe); }

void AppendString(std::string& out, std::string_view s, HTML html) {
  appendString(out, s, html == HTML::kEscape ? kSafe : kSafeKeepingHTML);
}

// Returns false for NaN and infinities with out untouched, so the caller can choose what to write
// instead.
bool AppendFloat(std::string& out, double f, int bits) {
  if (!std::isfinite(f)) return false;
  char buf[64];
  double a = std::fabs(f);
  bool exp_form;
  if (bits == 32) {
    // The range test uses the value rounded to float, the same value the digits are made from.
    // Formatting as float also keeps the text short: 0.1f gives 0.1, where its double value would
    // give 0.10000000149011612.
    float ff = static_cast<float>(f);
    float fa = std::fabs(ff);
    exp_form = fa != 0 && (fa < 1e-6f || fa >= 1e21f);
  } else {
    exp_form = a != 0 && (a < 1e-6 || a >= 1e21);
  }
  // The shortest digits that read back as f, in scientific form.
  std::to_chars_result r;
  if (bits == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  }
  size_t n = static_cast<size_t>(r.ptr - buf);
  if (exp_form) {
    // to_chars pads the exponent to two digits. For 1e-07, n is 5 and buf[3] is the '0', which the
    // last digit overwrites to leave 1e-7. Positive exponents here are at least 21 and need no
    // trimming.
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      // Go writes e-7, not e-07.
      buf[n - 2] = buf[n - 1];
      --n;
    }
    out.append(buf, n);
    return true;
  }
  // Fixed form from the same digits, padded with zeros (to_chars' own fixed
  // form would print every digit of the exact value).
  std::string_view s(buf, n);
  size_t epos = s.find('e');
  int exp = 0;
  // from_chars does not accept a leading '+', so it is skipped; a '-' is left in to be parsed.
  std::from_chars(buf + epos + (s[epos + 1] == '+' ? 2 : 1), buf + n, exp);
  std::string digits;
  size_t i = 0;
  if (s[0] == '-') {
    out += '-';
    i = 1;
  }
  for (; i < epos; ++i)
    if (s[i] != '.') digits += s[i];
  // Zero has its sign written already, so negative zero comes out as -0.
  if (digits == "0") {
    out += '0';
  } else if (exp >= 0) {
    // The count of digits before the decimal point. 1234.5 arrives as 1.2345e+03, so digits is
    // 12345 and whole is 4, giving 1234.5; 100 arrives as 1e+02, so one digit is padded with two
    // zeros.
    size_t whole = static_cast<size_t>(exp) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      // With a std::string argument, the second parameter is a start position, so this appends
      // everything from whole onward.
      out.append(digits, whole);
    }
  } else {
    out += "0.";
    // 0.00015 arrives as 1.5e-04, so three zeros go between "0." and the digits 15.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  }
  return true;
}

void AppendInt(std::string& out, int64_t i) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion always fits and
  // its error code is not checked.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void AppendUint(std::string& out, uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

void EncodeFloat(Encoder& e, double f, int bits) {
  if (AppendFloat(e.out, f, bits)) return;
  // NaN is tested first because it compares false with 0 and would otherwise be labelled -Inf.
  std::string v = std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf";
  e.out += "null";
  e.Fail(Error::WithPayload(UnsupportedValueError{v}, "json: unsupported value: " + v));
}

// Drops whitespace outside strings. With escape_html it also escapes <, >, &, U+2028 and U+2029
// inside strings, leaving existing escapes as they are.
Result<std::string> Compact(std::string_view data, bool escape_html) {
  {
    Decoder d(data);
    d.SkipSpace();
    d.Skip();
    if (Error e = d.Finish()) return e;
  }
  std::string out;
  out.reserve(data.size());
  bool in_string = false;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (in_string) {
      // The backslash and its next byte are copied as a pair, so an escaped quote does not end the
      // string.
      if (c == '\\') {
        out += c;
        out += data[++i];  // valid input: an escape always has its next byte
        continue;
      }
      if (c == '"') in_string = false;
      if (escape_html) {
        if (c == '<' || c == '>' || c == '&') {
          AppendU4(out, static_cast<unsigned char>(c));
          continue;
        }
        // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029. The loop's own increment
        // covers the third byte.
        if (c == '\xE2' && i + 2 < data.size() && data[i + 1] == '\x80' &&
            (data[i + 2] == '\xA8' || data[i + 2] == '\xA9')) {
          AppendU4(out, data[i + 2] == '\xA8' ? 0x2028 : 0x2029);
          i += 2;
          continue;
        }
      }
      out += c;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

Result<std::string> Indent(std::string_view data, std::string_view prefix,
                           std::string_view indent) {
  size_t value_end;
  {
    Decoder d(data);
    d.SkipSpace();
    d.Skip();
    // Read before Finish, so that the bytes after the value can be copied unchanged at the end.
    // Whitespace before the value is dropped.
    value_end = d.Offset();
    if (Error e = d.Finish()) return e;
  }
  std::string out;
  out.reserve(data.size() * 2);
  int depth = 0;
  bool need_indent = false;  // after an opening bracket, unless it closes at once
  auto newline = [&] {
    out += '\n';
    out += prefix;
    for (int i = 0; i < depth; ++i) out += indent;
  };
  bool in_string = false;
  for (size_t i = 0; i < value_end; ++i) {
    char c = data[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += data[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    // Depth grows only when a first element appears, which keeps empty brackets together. With a
    // two-space indent, [1,[]] puts 1 and [] on their own lines at depth 1, and the last bracket
    // returns to depth 0.
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '{':
      case '[':
        need_indent = true;
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      case '}':
      case ']':
        // Still set means nothing came after the opening bracket, so depth was never raised and
        // must not be lowered.
        if (need_indent) {
          need_indent = false;
        } else {
          --depth;
          newline();
        }
        out += c;
        break;
      case '"':
        in_string = true;
        out += c;
        break;
      default: out += c;
    }
  }
  out.append(data.substr(value_end));
  return out;
}

namespace detail {

void EncodeRaw(Encoder& e, const RawMessage& r) {
  if (r.bytes.empty()) {
    e.out += "null";
    return;
  }
  // Compacting into a separate string means a failure leaves no partial text in e.out, only the
  // null written below.
  Result<std::string> c = Compact(r.bytes, true);
  if (!c.ok()) {
    e.out += "null";
    e.Fail(Error::WithCause(
        "json: error calling MarshalJSON for type json.RawMessage: " + c.error().Message(),
        c.error()));
    return;
  }
  e.out += *c;
}

// Valid text is copied verbatim, so digits beyond the precision of a double survive. Empty text
// counts as zero and is not an error.
void EncodeNumber(Encoder& e, const Number& n) {
  if (n.text.empty()) {
    e.out += '0';
    return;
  }
  if (!IsNumber(n.text)) {
    e.out += '0';
    e.Fail(Error::New("json: invalid number literal " + QuoteGo(n.text)));
    return;
  }
  e.out += n.text;
}

// Recurses once per nesting level. A number that cannot be written becomes null and the walk goes
// on, so brackets and commas stay balanced. Object members follow the iteration order of
// v.object(), with no sorting here.
void EncodeGeneric(Encoder& e, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: e.out += "null"; break;
    case Value::Kind::kBool: e.out += v.bool_value() ? "true" : "false"; break;
    case Value::Kind::kNumber:
      // Stored number text takes precedence over the double, so its spelling is kept.
      if (!v.number_text().empty())
        e.out += v.number_text();
      else
        EncodeFloat(e, v.number());
      break;
    case Value::Kind::kString: AppendString(e.out, v.string()); break;
    case Value::Kind::kArray: {
      e.out += '[';
      bool first = true;
      for (const Value& x : v.array()) {
        if (!first) e.out += ',';
        first = false;
        EncodeGeneric(e, x);
      }
      e.out += ']';
      break;
    }
    case Value::Kind::kObject: {
      e.out += '{';
      bool first = true;
      for (const auto& [k, x] : v.object()) {
        if (!first) e.out += ',';
        first = false;
        AppendString(e.out, k);
        e.out += ':';
        EncodeGeneric(e, x);
      }
      e.out += '}';
      break;
    }
  }
}

}  // namespace detail

void Writer::Float(double f) {
  Sep();
  Encoder e(out_);
  EncodeFloat(e, f);
  // Only the first error is kept; later calls still append their text.
  if (e.err && !err_) err_ = e.err;
}

void Writer::Raw(std::string_view json) {
  Sep();
  Encoder e(out_);
  detail::EncodeRaw(e, RawMessage{std::string(json)});
  if (e.err && !err_) err_ = e.err;
}

void Writer::Any(const json::Value& v) {
  Sep();
  Encoder e(out_);
  detail::EncodeGeneric(e, v);
  if (e.err && !err_) err_ = e.err;
}

// Callable only on an rvalue, because the buffer is moved out. After an error the text built so
// far is not returned.
Result<std::string> Writer::Finish() && {
  if (err_) return err_;
  return std::move(out_);
}

std::string QuoteGo(std::string_view s) { return base::Quote(s); }

}  // namespace base::json
