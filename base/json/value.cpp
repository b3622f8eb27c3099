// The generic value.
#include "base/json/json.h"

namespace base::json {
namespace {
const std::string kEmptyString;
const Value::Array kEmptyArray;
const Value::Object kEmptyObject;
}  // namespace

Value Value::Bool(bool b) {
  Value v;
  v.v_ = b;
  return v;
}

Value Value::Float(double d) {
  Value v;
  std::string text;
  AppendFloat(text, d);  // leaves the text empty for NaN and infinities
  v.v_ = Num{std::move(text), d};
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  std::string text;
  AppendInt(text, i);
  v.v_ = Num{std::move(text), static_cast<double>(i)};
  return v;
}

Value Value::Uint(uint64_t u) {
  Value v;
  std::string text;
  AppendUint(text, u);
  v.v_ = Num{std::move(text), static_cast<double>(u)};
  return v;
}

std::optional<Value> Value::NumberText(std::string_view text) {
  double d;
  if (!IsNumber(text) || !detail::ParseFloat(text, d)) return std::nullopt;
  Value v;
  v.v_ = Num{std::string(text), d};
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.v_ = std::move(s);
  return v;
}

Value Value::MakeArray(Array a) {
  Value v;
  v.v_ = std::move(a);
  return v;
}

Value Value::MakeObject(Object o) {
  Value v;
  v.v_ = std::move(o);
  return v;
}

bool Value::bool_value() const {
  const bool* b = std::get_if<bool>(&v_);
  return b && *b;
}

double Value::number() const {
  const Num* n = std::get_if<Num>(&v_);
  return n ? n->value : 0;
}

const std::string& Value::number_text() const {
  const Num* n = std::get_if<Num>(&v_);
  return n ? n->text : kEmptyString;
}

const std::string& Value::string() const {
  const std::string* s = std::get_if<std::string>(&v_);
  return s ? *s : kEmptyString;
}

const Value::Array& Value::array() const {
  const Array* a = std::get_if<Array>(&v_);
  return a ? *a : kEmptyArray;
}

const Value::Object& Value::object() const {
  const Object* o = std::get_if<Object>(&v_);
  return o ? *o : kEmptyObject;
}

Value::Array& Value::array() {
  if (!is_array()) v_ = Array();
  return std::get<Array>(v_);
}

Value::Object& Value::object() {
  if (!is_object()) v_ = Object();
  return std::get<Object>(v_);
}

const Value* Value::Find(std::string_view key) const {
  const Object* o = std::get_if<Object>(&v_);
  if (!o) return nullptr;
  for (const auto& m : *o)
    if (m.first == key) return &m.second;
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

void Value::Set(std::string key, Value v) {
  if (Value* m = Find(key)) {
    *m = std::move(v);
    return;
  }
  object().emplace_back(std::move(key), std::move(v));
}

void Value::Push(Value v) { array().push_back(std::move(v)); }

bool Value::operator==(const Value& o) const {
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::kNull: return true;
    case Kind::kBool: return bool_value() == o.bool_value();
    case Kind::kNumber: return number() == o.number();
    case Kind::kString: return string() == o.string();
    case Kind::kArray: return array() == o.array();
    case Kind::kObject: return object() == o.object();
  }
  return false;
}

}  // namespace base::json
