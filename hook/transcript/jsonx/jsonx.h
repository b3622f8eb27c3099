// Ordered JSON values: an object that keeps the order of its keys, a decoder
// that keeps it, and a writer that gives exactly what ECMAScript's
// JSON.stringify gives for the same value (no indentation).
//
// Values are shared like the original's: lists, tables and objects are held
// through shared pointers, so copying a Value is cheap and copies see the
// same container. A null pointer stands for an absent list, table or object
// (written as null).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace hook::transcript::jsonx {

class Value;
class Object;

using List = std::vector<Value>;
// A generic table: text keys to values, without a key order of its own
// (kept in byte order here, which is the order the writer needs anyway).
using Table = std::map<std::string, Value, std::less<>>;
using ListPtr = std::shared_ptr<List>;
using TablePtr = std::shared_ptr<Table>;
using ObjectPtr = std::shared_ptr<Object>;

// Any other record a value may hold: written with the record codec, then
// read again with Decode and written by the JSON.stringify rules.
class RecordHolder {
 public:
  virtual ~RecordHolder() = default;
  // The record's text with the record codec (Go's rules).
  virtual void EncodeTo(base::json::Encoder& e) const = 0;
  // The record's type name, for messages.
  virtual std::string TypeName() const = 0;
  // The held record's type and address (nullptr for an absent reference).
  virtual const std::type_info& Type() const = 0;
  virtual const void* Get() const = 0;
};

template <class T>
class RecordOf final : public RecordHolder {
 public:
  explicit RecordOf(std::shared_ptr<const T> v) : v_(std::move(v)) {}
  void EncodeTo(base::json::Encoder& e) const override {
    if (!v_) {
      e.out += "null";
      return;
    }
    base::json::detail::EncodeValue(e, *v_);
  }
  std::string TypeName() const override { return base::json::TypeName<T>(); }
  const std::type_info& Type() const override { return typeid(T); }
  const void* Get() const override { return v_.get(); }

 private:
  std::shared_ptr<const T> v_;
};

// A machine integer: written with its decimal digits exactly.
struct Int {
  int64_t v = 0;
  bool operator==(const Int&) const = default;
};
// A 64-bit integer: written as the nearest double.
struct Int64 {
  int64_t v = 0;
  bool operator==(const Int64&) const = default;
};
// A 32-bit float: widened to a double when written.
struct Float32 {
  float v = 0;
  bool operator==(const Float32&) const = default;
};
// A number held as its decimal text: converted to a double when written.
struct NumberText {
  std::string text;
  bool operator==(const NumberText&) const = default;
};
// A long string, held once: copies of the value share it (strings are never
// changed in place), so a text kept by a record and by the rows made from it
// is stored once.
struct SharedString {
  std::shared_ptr<const std::string> s;
  bool operator==(const SharedString& o) const { return *s == *o.s; }
};

class Value {
 public:
  enum class Kind : uint8_t {
    kNull,
    kBool,
    kInt,
    kInt64,
    kFloat32,
    kDouble,
    kNumberText,
    kString,
    kList,
    kObject,
    kTable,
    kRecord,
  };

  Value() = default;  // absent (JSON null)
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(Int{i}) {}
  Value(long i) : v_(Int{i}) {}
  Value(long long i) : v_(Int{static_cast<int64_t>(i)}) {}
  Value(double d) : v_(d) {}
  Value(Int i) : v_(i) {}
  Value(Int64 i) : v_(i) {}
  Value(Float32 f) : v_(f) {}
  Value(NumberText n) : v_(std::move(n)) {}
  Value(const char* s) { SetString(std::string(s)); }
  Value(std::string s) { SetString(std::move(s)); }
  Value(std::string_view s) { SetString(std::string(s)); }
  Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
  Value(ListPtr l) : v_(std::move(l)) {}
  Value(Table t) : v_(std::make_shared<Table>(std::move(t))) {}
  Value(TablePtr t) : v_(std::move(t)) {}
  Value(ObjectPtr o) : v_(std::move(o)) {}

  // Any other record (a copy of it), or a shared one (which may be absent).
  template <class T>
  static Value Record(T v) {
    return RecordRef(std::make_shared<const T>(std::move(v)));
  }
  template <class T>
  static Value RecordRef(std::shared_ptr<const T> v) {
    Value out;
    out.v_ = std::shared_ptr<const RecordHolder>(std::make_shared<RecordOf<T>>(std::move(v)));
    return out;
  }

  Kind kind() const {
    const size_t i = v_.index();
    return i == kSharedIndex ? Kind::kString : static_cast<Kind>(i);
  }
  bool is_null() const { return kind() == Kind::kNull; }

  const bool* bool_if() const { return std::get_if<bool>(&v_); }
  const double* double_if() const { return std::get_if<double>(&v_); }
  const std::string* string_if() const {
    if (const auto* s = std::get_if<std::string>(&v_)) return s;
    if (const auto* s = std::get_if<SharedString>(&v_)) return s->s.get();
    return nullptr;
  }
  const Int* int_if() const { return std::get_if<Int>(&v_); }
  const Int64* int64_if() const { return std::get_if<Int64>(&v_); }
  const Float32* float32_if() const { return std::get_if<Float32>(&v_); }
  const NumberText* number_text_if() const { return std::get_if<NumberText>(&v_); }
  // The held pointer when the value is of that kind (the pointer itself may
  // be null: an absent list, table or object).
  const ListPtr* list_ptr_if() const { return std::get_if<ListPtr>(&v_); }
  const TablePtr* table_ptr_if() const { return std::get_if<TablePtr>(&v_); }
  const ObjectPtr* object_ptr_if() const { return std::get_if<ObjectPtr>(&v_); }
  // The container when the value is one and it is present, else nullptr.
  const List* list() const {
    auto* p = list_ptr_if();
    return p ? p->get() : nullptr;
  }
  const Table* table() const {
    auto* p = table_ptr_if();
    return p ? p->get() : nullptr;
  }
  const Object* object() const {
    auto* p = object_ptr_if();
    return p ? p->get() : nullptr;
  }
  const RecordHolder* record() const {
    auto* p = std::get_if<std::shared_ptr<const RecordHolder>>(&v_);
    return p ? p->get() : nullptr;
  }
  // The held record when it is a present T, else nullptr.
  template <class T>
  const T* record_if() const {
    const RecordHolder* r = record();
    if (!r || r->Type() != typeid(T)) return nullptr;
    return static_cast<const T*>(r->Get());
  }

  // Structural equality: same kind and equal contents (objects compare their
  // members in order, tables by key, records by identity).
  bool operator==(const Value& o) const;

  // Strings longer than this are held shared (SharedString); shorter ones
  // in place, where a shared copy would cost more than it saves.
  static constexpr size_t kShareStringsFrom = 128;

 private:
  static constexpr size_t kSharedIndex = 12;
  void SetString(std::string s) {
    if (s.size() >= kShareStringsFrom)
      v_ = SharedString{std::make_shared<const std::string>(std::move(s))};
    else
      v_ = std::move(s);
  }

  std::variant<std::monostate, bool, Int, Int64, Float32, double, NumberText, std::string,
               ListPtr, ObjectPtr, TablePtr, std::shared_ptr<const RecordHolder>, SharedString>
      v_;
};

struct Member {
  std::string Key;
  ::hook::transcript::jsonx::Value Value;
  bool operator==(const Member&) const = default;
};

// Whether key is the canonical decimal form of an integer from 0 to
// 4294967294 (an ECMAScript array index).
bool IsArrayIndex(std::string_view key);

// An ordered JSON object. Keys are unique; Entries gives them in the order in
// which ECMAScript enumerates an object's own keys: array-index keys in
// ascending order, then the others in insertion order.
class Object {
 public:
  Object() = default;

  size_t Len() const { return members_.size(); }
  // The member's value, or nullptr when there is none.
  const Value* Get(std::string_view key) const;
  // Replaces the value in place when the key exists, else appends.
  void Set(std::string key, Value v);
  // Removes the member; the following ones move one place forward.
  void Delete(std::string_view key);
  // A new list in output order.
  std::vector<Member> Entries() const;
  std::vector<std::string> Keys() const;
  // A new object with copies of the member list and index (values shared).
  ObjectPtr Clone() const;
  // The members in insertion order.
  const std::vector<Member>& Members() const { return members_; }

  // JSON.stringify of the object.
  base::Result<std::string> MarshalJSON() const;
  // Decode; the result must be an object, else "jsonx: not a JSON object".
  // On failure the object is left unchanged.
  base::Error UnmarshalJSON(std::string_view data);

  bool operator==(const Object& o) const { return members_ == o.members_; }

 private:
  // Small objects are searched directly; the index is kept from this size on.
  static constexpr size_t kIndexFrom = 8;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  size_t Find(std::string_view key) const;  // members_.size() when missing
  void BuildIndex();

  std::vector<Member> members_;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

// Absent-tolerant forms: an absent object reads as an empty one.
inline size_t Len(const ObjectPtr& o) { return o ? o->Len() : 0; }
inline const Value* Get(const ObjectPtr& o, std::string_view key) {
  return o ? o->Get(key) : nullptr;
}
// A new object; a new empty one for an absent object.
ObjectPtr Clone(const ObjectPtr& o);

// JSON text to a value: objects become ordered Objects, numbers doubles.
// A repeated key keeps its first place and takes its last value. Anything
// but white space after the value fails with
// "jsonx: trailing data after JSON value".
base::Result<Value> Decode(std::string_view data);

// The members of an Object, or of a generic table (keys in byte order, then
// array-index keys moved to the front in ascending order); empty for
// anything else.
std::vector<Member> Entries(const Value& v);
// The values, in the order of Entries.
std::vector<Value> Values(const Value& v);
// Each Object becomes a generic table, recursively (also inside lists); an
// absent Object becomes absent; other values come back unchanged.
Value Plain(const Value& v);

// JSON.stringify of the value (see the rules in stringify.cpp).
base::Result<std::string> Stringify(const Value& v);
// Appends the JSON.stringify text of s (a string) to out.
void AppendQuoted(std::string& out, std::string_view s);

// ECMAScript's Number-to-String (String(x)).
std::string FormatNumber(double x);

namespace detail {
// Reads one value at the decoder's position: ordered objects when `ordered`,
// generic tables otherwise. Numbers that do not fit a double stop decoding
// with the conversion error in *err (ordered) or are recorded as a type
// error (generic, as the record codec reads into an untyped value).
bool ReadValue(base::json::Decoder& d, Value& v, bool ordered, base::Error* err);
}  // namespace detail

}  // namespace hook::transcript::jsonx

namespace base::json {

// Record codec forms: a Value is written as the record codec writes an
// untyped value (Go's rules: tables with sorted keys, floats as Go writes
// them, HTML characters escaped) and read as one (objects as generic
// tables); an Object is written as its JSON.stringify text made compact and
// HTML-escaped, and read with its UnmarshalJSON.
template <>
struct Codec<hook::transcript::jsonx::Value> {
  static constexpr std::string_view kTypeName = "interface {}";
  static bool Decode(Decoder& d, hook::transcript::jsonx::Value& v);
  static void Encode(Encoder& e, const hook::transcript::jsonx::Value& v);
  static bool IsEmpty(const hook::transcript::jsonx::Value& v) { return v.is_null(); }
};

template <>
struct Codec<hook::transcript::jsonx::ObjectPtr> {
  static constexpr std::string_view kTypeName = "*jsonx.Object";
  static bool Decode(Decoder& d, hook::transcript::jsonx::ObjectPtr& v);
  static void Encode(Encoder& e, const hook::transcript::jsonx::ObjectPtr& v);
  static bool IsEmpty(const hook::transcript::jsonx::ObjectPtr& v) { return v == nullptr; }
};

}  // namespace base::json
