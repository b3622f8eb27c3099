/*
 * Reads JSON text into jsonx values. ReadValue is the recursive core: in ordered mode it builds
 * Objects, which Decode uses, and otherwise Tables, which the record codec uses. Failures travel
 * two ways, either recorded in the decoder or, for a number out of range in ordered mode, through
 * the err pointer. Decode tells them apart afterwards and lets EndOfInput choose the wording when
 * the text simply stopped.
 */
#include <string>

#include "base/strconv.h"
#include "hook/transcript/jsonx/jsonx.h"

namespace hook::transcript::jsonx {

namespace json = base::json;

namespace detail {

// v is assigned only when true is returned, so a half-read container is dropped. err must be
// non-null when ordered is true.
bool ReadValue(json::Decoder& d, Value& v, bool ordered, base::Error* err) {
  switch (d.Peek()) {
    case '{': {
      if (ordered) {
        auto obj = std::make_shared<Object>();
        bool ok = d.ReadObject([&](std::string_view key) {
          // The key may live in the decoder's buffer, which nested keys reuse.
          std::string k(key);
          Value member;
          if (!ReadValue(d, member, ordered, err)) return false;
          obj->Set(std::move(k), std::move(member));
          return true;
        });
        if (ok) v = Value(std::move(obj));
        return ok;
      }
      auto table = std::make_shared<Table>();
      bool ok = d.ReadObject([&](std::string_view key) {
        std::string k(key);
        Value member;
        if (!ReadValue(d, member, ordered, err)) return false;
        // A repeated key replaces the earlier value: {"a":1,"a":2} leaves 2.
        table->insert_or_assign(std::move(k), std::move(member));
        return true;
      });
      if (ok) v = Value(std::move(table));
      return ok;
    }
    case '[': {
      auto list = std::make_shared<List>();
      bool ok = d.ReadArray([&] {
        // The element is added first and then filled in place. The reference stays valid because
        // nested reads grow their own lists, not this one.
        list->emplace_back();
        return ReadValue(d, list->back(), ordered, err);
      });
      if (ok) v = Value(std::move(list));
      return ok;
    }
    case '"': {
      std::string s;
      if (!d.ReadString(s)) return false;
      v = Value(std::move(s));
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!d.ReadBool(b)) return false;
      v = Value(b);
      return true;
    }
    case 'n':
      if (d.ConsumeNull()) {
        v = Value();
        return true;
      }
      // Not null: let the validator report the broken literal.
      d.Skip();
      return false;
    default: {
      char c = d.Peek();
      if (c != '-' && (c < '0' || c > '9')) return d.Unexpected("looking for beginning of value");
      std::string_view tok;
      if (!d.ReadNumber(tok)) return false;
      double x = 0;
      if (!json::detail::ParseFloat(tok, x)) {
        // For a number such as 1e999 the unordered mode records a type error, stores null and
        // reads on, whereas the ordered mode stops at once.
        if (!ordered) {
          d.TypeError("number " + std::string(tok), "float64");
          v = Value();
          return true;
        }
        // Parsed again for the error it carries; should this parse succeed, a range error is made
        // up instead.
        base::Result<double> r = base::ParseFloat(tok, 64);
        *err = r.ok() ? base::Errorf("strconv.ParseFloat: parsing {}: value out of range",
                                     base::Quote(tok))
                      : r.error();
        return false;
      }
      v = Value(x);
      return true;
    }
  }
}

}  // namespace detail

namespace {

// The token reader reports the end of input between tokens as "EOF" and
// inside a token (a string, number or literal cut short) as
// "unexpected EOF". data is well-formed up to its end.
base::Error EndOfInput(std::string_view data) {
  size_t i = 0;
  const size_t n = data.size();
  bool cut = false;
  while (i < n) {
    char c = data[i];
    // A backslash skips two bytes, so an escaped quote does not end the string. That step can pass
    // the end, hence the >= test.
    if (c == '"') {
      ++i;
      while (i < n && data[i] != '"') i += data[i] == '\\' ? 2 : 1;
      if (i >= n) {
        cut = true;
        break;
      }
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      size_t start = i;
      while (i < n && data[i] != ',' && data[i] != ']' && data[i] != '}' && data[i] != ' ' &&
             data[i] != '\t' && data[i] != '\n' && data[i] != '\r' && data[i] != ':')
        ++i;
      // Only a token touching the end can be cut: "tru", "1." and "-" are, while "true" and "12"
      // count as whole.
      if (i >= n) {
        std::string_view tok = data.substr(start);
        char last = tok.back();
        if (c >= 'a' && c <= 'z')
          cut = tok != "true" && tok != "false" && tok != "null";
        else
          cut = last < '0' || last > '9';
      }
      continue;
    }
    ++i;
  }
  return base::Error::New(cut ? "unexpected EOF" : "EOF");
}

}  // namespace

base::Result<Value> Decode(std::string_view data) {
  json::Decoder d(data);
  d.SkipSpace();
  Value v;
  base::Error err;
  if (!detail::ReadValue(d, v, /*ordered=*/true, &err)) {
    // The decoder has recorded nothing, so the failure is the range error that ReadValue put in
    // err.
    if (!d.failed()) return err;
    base::Error syntax = d.Finish();
    // A syntax error found at the end of the input is the input ending.
    const json::SyntaxError* se = base::As<json::SyntaxError>(syntax);
    if (syntax.Message() == "unexpected end of JSON input" || (se && se->offset >= data.size()))
      return EndOfInput(data);
    return syntax;
  }
  d.SkipSpace();
  // Exactly one value is allowed: "1 2" fails here, trailing blanks do not.
  if (!d.AtEnd()) return base::Error::New("jsonx: trailing data after JSON value");
  return v;
}

}  // namespace hook::transcript::jsonx
