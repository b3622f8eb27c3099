#include <string>

#include "base/strconv.h"
#include "hook/transcript/jsonx/jsonx.h"

namespace hook::transcript::jsonx {

namespace json = base::json;

namespace detail {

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
        table->insert_or_assign(std::move(k), std::move(member));
        return true;
      });
      if (ok) v = Value(std::move(table));
      return ok;
    }
    case '[': {
      auto list = std::make_shared<List>();
      bool ok = d.ReadArray([&] {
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
        if (!ordered) {
          d.TypeError("number " + std::string(tok), "float64");
          v = Value();
          return true;
        }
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

base::Result<Value> Decode(std::string_view data) {
  json::Decoder d(data);
  d.SkipSpace();
  Value v;
  base::Error err;
  if (!detail::ReadValue(d, v, /*ordered=*/true, &err)) {
    if (d.failed()) return d.Finish();
    return err;
  }
  d.SkipSpace();
  if (!d.AtEnd()) return base::Error::New("jsonx: trailing data after JSON value");
  return v;
}

}  // namespace hook::transcript::jsonx
