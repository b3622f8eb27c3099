#include "hook/gatewayapi/codec.h"

#include <algorithm>
#include <cstdlib>

namespace hook::gatewayapi {
namespace {

base::json::Value GoForm(base::json::Value v) {
  using base::json::Value;
  switch (v.kind()) {
    case Value::Kind::kNumber:
      return Value::Float(v.number());
    case Value::Kind::kArray:
      for (Value& x : v.array()) x = GoForm(std::move(x));
      return v;
    case Value::Kind::kObject: {
      // Keys are unique already (a repeated key keeps its last value).
      Value::Object& members = v.object();
      for (auto& m : members) m.second = GoForm(std::move(m.second));
      std::sort(members.begin(), members.end(),
                [](const Value::Member& a, const Value::Member& b) { return a.first < b.first; });
      return v;
    }
    default:
      return v;
  }
}

}  // namespace

AnyValue::AnyValue(base::json::Value v) : base::json::Value(GoForm(std::move(v))) {}

}  // namespace hook::gatewayapi

namespace base::json {

bool Codec<hook::gatewayapi::AnyValue>::Decode(Decoder& d, hook::gatewayapi::AnyValue& v) {
  Value x;
  if (!d.ReadValue(x)) return false;
  v = hook::gatewayapi::AnyValue(std::move(x));
  return true;
}

void Codec<hook::gatewayapi::AnyValue>::Encode(Encoder& e, const hook::gatewayapi::AnyValue& v) {
  // Values are in the daemon's form from construction on, unless changed
  // in place through Value's mutable accessors: bring them back on writing.
  detail::EncodeGeneric(e, hook::gatewayapi::AnyValue(static_cast<const Value&>(v)));
}

bool Codec<hook::gatewayapi::LoadAverages>::Decode(Decoder& d, hook::gatewayapi::LoadAverages& v) {
  char c = d.Peek();
  if (c == 'n' && d.ConsumeNull()) return true;
  if (c != '[') return d.Mismatch(kTypeName);
  size_t i = 0;
  bool ok = d.ReadArray([&] {
    if (i >= v.size()) {
      ++i;
      return d.Skip();  // elements past the third are dropped unread
    }
    return detail::DecodeValue(d, v[i++]);
  });
  for (; i < v.size(); ++i) v[i] = 0;
  return ok;
}

void Codec<hook::gatewayapi::LoadAverages>::Encode(Encoder& e,
                                                   const hook::gatewayapi::LoadAverages& v) {
  e.out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) e.out += ',';
    EncodeFloat(e, v[i]);
  }
  e.out += ']';
}

}  // namespace base::json
