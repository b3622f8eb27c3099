// JSON reading and writing with the rules of Go's encoding/json, which the
// daemon's wire records follow:
//  - reading matches member names exactly first, then without regard to
//    letter case; unknown members are skipped; left-out members keep their
//    value; null leaves non-optional members unchanged (it clears optionals,
//    lists and maps); a fraction or exponent in an integer member, or a
//    number out of range, fails the record; invalid UTF-8 inside strings
//    becomes U+FFFD per bad byte; duplicate keys: the last one wins;
//  - writing keeps the declared member order, honours omitempty, escapes
//    <, >, &, U+2028, U+2029 and invalid UTF-8 as Go does and writes floats
//    as Go's encoder does; NaN and infinities are refused.
//
// A record describes its members once, for both directions:
//
//   struct Row {
//     std::string id;
//     int64_t count = 0;
//     std::optional<std::vector<std::string>> tags;
//     static constexpr auto JsonMembers() {
//       return json::Fields("Row", json::Field("id", &Row::id),
//                           json::Field("count", &Row::count, json::omitempty),
//                           json::Field("tags", &Row::tags, json::omitempty));
//     }
//   };
//
// Supported member types: bool, integers, float, double, std::string,
// std::vector<T>, std::optional<T>, std::map<std::string, T>, records,
// RawMessage, Number, Value, enums with an EnumNames<E> table, and any type
// with a Codec<T> specialisation (base/json/time.h has base::Time's).
//
// Go's types map as: a pointer *T is std::optional<T>; a slice that may be
// nil is std::optional<std::vector<T>> (null and a missing member give
// nullopt, [] an empty list; under omitempty both nullopt and empty are left
// out, as Go leaves out nil and empty slices); a plain std::vector<T> is
// written [] when empty. Options: omitempty (Go's), omitzero (Go's, with an
// IsZero() method when the type has one), omitabsent (left out only when
// nullopt, so an empty list is still written as []).
//
// Errors carry Go's texts: syntax errors ("invalid character 'x' looking for
// beginning of value", "unexpected end of JSON input"; payload SyntaxError)
// and type errors ("json: cannot unmarshal number 1.5 into Go struct field
// Row.count of type int64"; payload UnmarshalTypeError, where the type is
// spelled as Go would: int64, []string, map[string]int, the record's name).
// As in Go, a type error does not stop decoding (the rest is still filled)
// and a syntax error anywhere outranks it.
//
// Depth: text nested deeper than kMaxDepth arrays/objects is refused as in Go
// ("invalid character '[' exceeded max depth"). Decoding into records and
// generic values recurses on the native stack, so it stops earlier, at
// kMaxDecodeDepth (the same message); validating, skipping unknown members
// and raw messages do not recurse and allow Go's full depth.
//
// On a failed decode the target may be partly filled.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace base::json {

inline constexpr int kMaxDepth = 10000;
inline constexpr int kMaxDecodeDepth = 1000;

// Payloads of the errors (found with base::As<T>).
struct SyntaxError {
  std::string message;
  size_t offset = 0;  // bytes read before the error
};
struct UnmarshalTypeError {
  std::string value;  // "string", "number", "number 1.5", "object", ...
  std::string type;   // the target type, in Go's spelling
  size_t offset = 0;
  std::string struct_name;  // innermost record holding the member, if any
  std::string field;        // dotted member path, if any
};
struct UnsupportedValueError {
  std::string value;  // "NaN", "+Inf", ...
};

// The exact bytes of one JSON value, decoded later. Empty means absent: it is
// written as null and left out under omitempty.
struct RawMessage {
  std::string bytes;
  bool empty() const { return bytes.empty(); }
  bool operator==(const RawMessage&) const = default;
};

// A JSON number kept as its text (Go's json.Number). An empty text is
// written as 0.
struct Number {
  std::string text;
  Result<int64_t> Int64() const;
  Result<double> Float64() const;
  bool operator==(const Number&) const = default;
};

// A generic JSON value; objects keep their member order (a duplicate key
// keeps its first place and takes the last value).
class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Float(double d);  // written as Go writes a float64
  static Value Int(int64_t i);
  static Value Uint(uint64_t u);
  // A number from its JSON text; nullopt when the text is not a JSON number
  // or does not fit a double.
  static std::optional<Value> NumberText(std::string_view text);
  static Value String(std::string s);
  static Value MakeArray(Array a = {});
  static Value MakeObject(Object o = {});

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Accessors for the held kind; a wrong kind gives false / 0 / empty.
  bool bool_value() const;
  double number() const;
  const std::string& number_text() const;  // the number as written
  const std::string& string() const;
  const Array& array() const;
  const Object& object() const;
  Array& array();    // makes the value an array when it is not one
  Object& object();  // makes the value an object when it is not one

  // The member with exactly this key, or nullptr (also when not an object).
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Replaces the member's value, or appends the member.
  void Set(std::string key, Value v);
  void Push(Value v);

  // Structural equality; numbers compare by value, objects in order.
  bool operator==(const Value& o) const;

 private:
  struct Num {
    std::string text;
    double value = 0;
  };
  std::variant<std::monostate, bool, Num, std::string, Array, Object> v_;
  friend class Decoder;
};

// ---------------------------------------------------------------------------
// Member tables.

inline constexpr unsigned omitempty = 1u;   // left out when empty (Go's omitempty)
inline constexpr unsigned omitabsent = 2u;  // left out only when nullopt
inline constexpr unsigned omitzero = 4u;    // left out when zero (Go's omitzero)

template <class T, class M>
struct FieldDesc {
  std::string_view name;
  M T::*ptr;
  unsigned options;
};

template <class T, class M>
constexpr FieldDesc<T, M> Field(std::string_view name, M T::*ptr, unsigned options = 0) {
  return {name, ptr, options};
}

namespace detail {
// The members of a table: a flat list instead of std::tuple, whose recursive
// layout and constrained constructors cost every file that declares records.
template <size_t I, class F>
struct FieldLeaf {
  F field;
};
template <size_t I, class F>
constexpr const F& LeafAt(const FieldLeaf<I, F>& leaf) {
  return leaf.field;
}
template <class Seq, class... Fs>
struct FieldListImpl;
template <size_t... I, class... Fs>
struct FieldListImpl<std::index_sequence<I...>, Fs...> : FieldLeaf<I, Fs>... {
  constexpr explicit FieldListImpl(Fs... f) : FieldLeaf<I, Fs>{f}... {}
  // Calls fn on each member in declared order.
  template <class Fn>
  constexpr void Each(Fn&& fn) const {
    (fn(static_cast<const FieldLeaf<I, Fs>&>(*this).field), ...);
  }
};
}  // namespace detail

template <class... Fs>
struct FieldList : detail::FieldListImpl<std::index_sequence_for<Fs...>, Fs...> {
  static constexpr size_t kSize = sizeof...(Fs);
  constexpr explicit FieldList(Fs... f)
      : detail::FieldListImpl<std::index_sequence_for<Fs...>, Fs...>(f...) {}
  template <size_t I>
  constexpr const auto& Get() const {
    return detail::LeafAt<I>(*this);
  }
};

template <class T, class... Fs>
struct MemberTable {
  std::string_view type_name;  // used in error messages
  FieldList<Fs...> fields;
};

template <class T, class... M>
constexpr MemberTable<T, FieldDesc<T, M>...> Fields(std::string_view type_name,
                                                    FieldDesc<T, M>... f) {
  return {type_name, FieldList<FieldDesc<T, M>...>(f...)};
}

template <class T>
concept Record = requires {
  T::JsonMembers();
};

// Enums written as strings: specialise with
//   static constexpr std::pair<E, std::string_view> kNames[] = {...};
//   static constexpr std::string_view kTypeName = "Kind";
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::kNames;
};

// Custom codecs: specialise with
//   static bool Decode(Decoder&, T&);      (see Decoder for the protocol)
//   static void Encode(Encoder&, const T&);
//   static bool IsEmpty(const T&);         (optional, for omitempty)
//   static constexpr std::string_view kTypeName = "...";  (optional)
template <class T>
struct Codec {
  static constexpr bool kUnspecialised = true;
};

template <class T>
concept CustomCodec = !requires {
  Codec<T>::kUnspecialised;
};

// A record whose codec is compiled once instead of in every file that reads
// or writes it: BASE_JSON_EXTERN_RECORD(ns::T) at global scope after the
// record (before any use of its codec), BASE_JSON_DEFINE_RECORD(ns::T) in one
// .cpp file. The record reads and writes exactly as without them.
#define BASE_JSON_EXTERN_RECORD(T)                                          \
  template <>                                                               \
  struct base::json::Codec<T> {                                             \
    static bool Decode(::base::json::Decoder& d, T& v);                     \
    static void Encode(::base::json::Encoder& e, const T& v);               \
  };
#define BASE_JSON_DEFINE_RECORD(T)                                     \
  bool base::json::Codec<T>::Decode(::base::json::Decoder& d, T& v) {  \
    return ::base::json::detail::DecodeRecord(d, v);                   \
  }                                                                    \
  void base::json::Codec<T>::Encode(::base::json::Encoder& e, const T& v) { \
    ::base::json::detail::EncodeRecord(e, v);                          \
  }

// ---------------------------------------------------------------------------
// Decoder: a single-pass reader over the input.
//
// Protocol for decode functions: they are called with the input positioned at
// the first byte of a value (whitespace skipped; possibly at the end), must
// consume exactly one value and return false only after a syntax error (which
// stops decoding). A value of the wrong type is reported with Mismatch (or
// TypeError after consuming it) and decoding goes on, as in Go; the first
// such error is returned at the end.
class Decoder {
 public:
  explicit Decoder(std::string_view data)
      : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()) {}

  // The next byte (0 at the end of input).
  char Peek() const { return p_ < end_ ? *p_ : 0; }
  bool AtEnd() const { return p_ >= end_; }
  // The input not yet read.
  std::string_view Rest() const { return std::string_view(p_, static_cast<size_t>(end_ - p_)); }
  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }
  // Most values follow their separator directly: one test for that.
  [[gnu::always_inline]] void SkipSpace() {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') [[likely]]
      return;
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  // Consumes null when it comes next.
  bool ConsumeNull() {
    if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
      p_ += 4;
      return true;
    }
    return false;
  }

  // Reads a string value (next byte '"') into out. False on a syntax error.
  bool ReadString(std::string& out) {
    std::string_view v;
    if (!ScanString(v, text_buf_)) return false;
    out.assign(v.data(), v.size());
    return true;
  }
  // Reads a string; `view` points into the input when the string holds no
  // escapes or invalid UTF-8, else into `buf`, which serves as room for the
  // decoded text: its size only grows (the text's length is the view's).
  bool ScanString(std::string_view& view, std::string& buf) {
    if (utf8_ > 0) [[likely]]
      return ScanValidString(view, buf);
    return ScanStringChecked(view, buf);
  }

  // Reads a number token (next byte '-' or a digit).
  bool ReadNumber(std::string_view& token);
  bool ReadBool(bool& b);
  // Validates and skips one value.
  bool Skip();
  // Skips one value and returns its exact bytes.
  bool ReadRaw(std::string_view& raw);

  // Iterates an object (next byte '{'); calls f(key) with the input at the
  // member's value; f must consume it and return false to stop.
  template <class F>
  bool ReadObject(F&& f) {
    if (!Open()) return false;
    SkipSpace();
    if (Peek() == '}') return Close();
    std::string_view key;
    for (;;) {
      if (Peek() != '"') return Unexpected("looking for beginning of object key string");
      if (!ScanString(key, key_buf_)) return false;
      SkipSpace();
      if (Peek() != ':') return Unexpected("after object key");
      ++p_;
      SkipSpace();
      if (!f(key)) return false;
      SkipSpace();
      char c = Peek();
      if (c == ',') {
        ++p_;
        SkipSpace();
        continue;
      }
      if (c == '}') return Close();
      return Unexpected("after object key:value pair");
    }
  }

  // Iterates an array (next byte '['); calls f() at each element.
  template <class F>
  bool ReadArray(F&& f) {
    if (!Open()) return false;
    SkipSpace();
    if (Peek() == ']') return Close();
    for (;;) {
      if (!f()) return false;
      SkipSpace();
      char c = Peek();
      if (c == ',') {
        ++p_;
        SkipSpace();
        continue;
      }
      if (c == ']') return Close();
      return Unexpected("after array element");
    }
  }

  // Records a type error for the next value (described from its first byte)
  // and skips it. Returns false only on a syntax error.
  bool Mismatch(std::string_view type);
  // Records a type error for a value already consumed.
  void TypeError(std::string value, std::string_view type);
  // Records an error that ends decoding in Go (an unmarshaler's failure):
  // it outranks type errors, a syntax error anywhere outranks it. Decoding
  // goes on only to check the rest of the text.
  void Fail(Error err);
  // A syntax error at the current position; always returns false.
  bool SyntaxFail(std::string message);
  // "invalid character 'x' <context>" for the next byte, or the end of input.
  bool Unexpected(std::string_view context);
  bool UnexpectedInToken(std::string_view context);

  bool failed() const { return static_cast<bool>(syntax_); }
  // The result once decoding is over: the syntax error, trailing data, or
  // the first type error.
  Error Finish();

  // The generic value decoder.
  bool ReadValue(Value& v);

  // Member context for error messages.
  struct FieldContext {
    const FieldContext* parent;
    std::string_view name;
    std::string_view type_name;
  };
  const FieldContext* context() const { return ctx_; }
  void set_context(const FieldContext* c) { ctx_ = c; }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  bool Open(int limit = kMaxDecodeDepth) {
    if (depth_ >= limit) return Unexpected("exceeded max depth");
    ++depth_;
    ++p_;
    return true;
  }
  bool Close() {
    ++p_;
    --depth_;
    return true;
  }
  template <bool valid_utf8>
  bool ScanStringIn(std::string_view& view, std::string& buf);
  // ScanString once the rest of the input is known to be valid UTF-8, and
  // before that (it checks the rest first).
  bool ScanValidString(std::string_view& view, std::string& buf);
  bool ScanStringChecked(std::string_view& view, std::string& buf);
  bool SkipString();
  bool ReadLiteral(const char* lit, size_t n);
  bool ReadValueAt(Value& v);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  Error syntax_;
  Error fatal_;
  Error type_;
  const FieldContext* ctx_ = nullptr;
  int8_t utf8_ = -1;  // whether the rest of the input is valid UTF-8; -1: not yet known
  std::string key_buf_;   // decoded keys
  std::string text_buf_;  // decoded string values before they are copied out
  std::vector<char> stack_;
};

// Encoder: appends to a string; the first error (NaN, a bad raw message, ...)
// is kept and makes Marshal fail.
class Encoder {
 public:
  explicit Encoder(std::string& out) : out(out) {}
  std::string& out;
  void Fail(Error e) {
    if (!err) err = std::move(e);
  }
  Error err;
};

// Appends s as a JSON string with Go's escaping (HTML characters, U+2028,
// U+2029, control characters, invalid UTF-8 as \ufffd).
void AppendString(std::string& out, std::string_view s);
// Appends f as Go's encoder writes a float64 (bits 64) or float32 (bits 32);
// false (nothing written) for NaN and infinities.
bool AppendFloat(std::string& out, double f, int bits = 64);
void AppendInt(std::string& out, int64_t i);
void AppendUint(std::string& out, uint64_t u);
// Writes f, or records Go's "json: unsupported value: NaN" error.
void EncodeFloat(Encoder& e, double f, int bits = 64);

// Reports whether data is one valid JSON value (surrounding space allowed).
bool Valid(std::string_view data);
// The value without insignificant space; with escape_html, <, >, & and
// U+2028/U+2029 inside strings are escaped as Go's encoder does.
Result<std::string> Compact(std::string_view data, bool escape_html = false);
// Go's json.Indent: each element on a new line beginning with prefix and
// one indent per level (the first line without prefix), "key": value with one
// space, empty arrays and objects as [] and {}; space after the value is kept.
Result<std::string> Indent(std::string_view data, std::string_view prefix,
                           std::string_view indent);
// Whether text is a JSON number.
bool IsNumber(std::string_view text);

// Go's %q of s (base::Quote), for messages.
std::string QuoteGo(std::string_view s);

// Go-spelled type names for messages.
template <class T>
std::string TypeName();

// ---------------------------------------------------------------------------
// Generic writer for values assembled by hand.
class Writer {
 public:
  void BeginObject() { Sep(), out_ += '{', first_ = true; }
  void EndObject() { out_ += '}', first_ = false; }
  void BeginArray() { Sep(), out_ += '[', first_ = true; }
  void EndArray() { out_ += ']', first_ = false; }
  void Key(std::string_view k) {
    Sep();
    AppendString(out_, k);
    out_ += ':';
    after_key_ = true;
  }
  void String(std::string_view s) { Sep(), AppendString(out_, s); }
  void Int(int64_t i) { Sep(), AppendInt(out_, i); }
  void Uint(uint64_t u) { Sep(), AppendUint(out_, u); }
  void Float(double f);
  void Bool(bool b) { Sep(), out_ += b ? "true" : "false"; }
  void Null() { Sep(), out_ += "null"; }
  // A value given as JSON text (compacted and checked).
  void Raw(std::string_view json);
  void Any(const json::Value& v);
  template <class T>
  void Encode(const T& v);

  // The text, or the first error (NaN, invalid raw text).
  Result<std::string> Finish() &&;

 private:
  void Sep() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
  bool after_key_ = false;
  Error err_;
};

// ---------------------------------------------------------------------------
// Implementation of the typed codecs.
namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
struct TypeNameOf {
  static std::string Get() {
    if constexpr (CustomCodec<T>) {
      if constexpr (requires { Codec<T>::kTypeName; })
        return std::string(Codec<T>::kTypeName);
      else if constexpr (Record<T>)
        return std::string(T::JsonMembers().type_name);
      else
        return "value";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "bool";
    } else if constexpr (std::is_integral_v<T>) {
      constexpr bool s = std::is_signed_v<T>;
      constexpr size_t n = sizeof(T);
      if constexpr (n == 1)
        return s ? "int8" : "uint8";
      else if constexpr (n == 2)
        return s ? "int16" : "uint16";
      else if constexpr (n == 4)
        return s ? "int" : "uint";
      else
        return s ? "int64" : "uint64";
    } else if constexpr (std::is_same_v<T, float>) {
      return "float32";
    } else if constexpr (std::is_floating_point_v<T>) {
      return "float64";
    } else if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else if constexpr (std::is_same_v<T, RawMessage>) {
      return "json.RawMessage";
    } else if constexpr (std::is_same_v<T, Number>) {
      return "json.Number";
    } else if constexpr (std::is_same_v<T, Value>) {
      return "interface {}";
    } else if constexpr (IsVector<T>::value) {
      return "[]" + TypeNameOf<typename T::value_type>::Get();
    } else if constexpr (IsOptional<T>::value) {
      return TypeNameOf<typename T::value_type>::Get();
    } else if constexpr (IsStringMap<T>::value) {
      return "map[string]" + TypeNameOf<typename T::mapped_type>::Get();
    } else if constexpr (NamedEnum<T>) {
      return std::string(EnumNames<T>::kTypeName);
    } else if constexpr (Record<T>) {
      return std::string(T::JsonMembers().type_name);
    } else {
      static_assert(sizeof(T) == 0, "type without a JSON codec");
    }
  }
};

// Integer parsing of a number token; false when it is not an integer of T.
template <class T>
bool ParseInteger(std::string_view tok, T& out) {
  const char* p = tok.data();
  const char* e = p + tok.size();
  bool neg = false;
  if (p < e && *p == '-') {
    neg = true;
    ++p;
  }
  if (p == e) return false;
  uint64_t v = 0;
  for (; p < e; ++p) {
    unsigned d = static_cast<unsigned char>(*p) - '0';
    if (d > 9) return false;  // fraction or exponent
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  if constexpr (std::is_signed_v<T>) {
    using L = std::numeric_limits<T>;
    if (neg) {
      if (v > static_cast<uint64_t>(L::max()) + 1) return false;
      out = static_cast<T>(-static_cast<int64_t>(v - 1) - 1);
    } else {
      if (v > static_cast<uint64_t>(L::max())) return false;
      out = static_cast<T>(v);
    }
  } else {
    if (neg) return false;  // even -0, as Go's ParseUint
    if (v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
  }
  return true;
}

// Float parsing of a number token with Go's range rules (overflow fails,
// underflow gives zero).
bool ParseFloat(std::string_view tok, double& out);
// The same rounding once to float32 (as Go's ParseFloat(s, 32)).
bool ParseFloat32(std::string_view tok, float& out);

bool FoldEqual(std::string_view name, std::string_view key);

// Whether s is valid UTF-8 (no surrogates, nothing above U+10FFFF, shortest
// forms only).
bool ValidUtf8(std::string_view s);
// Bits of the 64 bytes at p that are '"', '\\' or control bytes, as the
// string reader finds them: with 32-byte vectors when avx2 is set (and the
// processor has them), else 16 bytes at a time.
uint64_t StringStops(const char* p, bool avx2);

template <class T>
bool DecodeValue(Decoder& d, T& v);
template <class T>
void EncodeValue(Encoder& e, const T& v);

template <class T, size_t I>
bool DecodeFieldAt(Decoder& d, T& obj) {
  constexpr auto f = T::JsonMembers().fields.template Get<I>();
  return DecodeValue(d, obj.*(f.ptr));
}

template <class T, size_t... I>
constexpr auto FieldDecoders(std::index_sequence<I...>) {
  using Fn = bool (*)(Decoder&, T&);
  return std::array<Fn, sizeof...(I)>{&DecodeFieldAt<T, I>...};
}

template <class T, size_t... I>
constexpr auto FieldNames(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{
      T::JsonMembers().fields.template Get<I>().name...};
}

// Whether a member name and a key are the same bytes: the lengths first,
// then short names with two overlapping loads from each instead of a call.
[[gnu::always_inline]] inline bool SameName(std::string_view name, std::string_view key) {
  size_t n = name.size();
  if (n != key.size()) return false;
  const char* a = name.data();
  const char* b = key.data();
  auto load8 = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto load4 = [](const char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return ((load8(a) ^ load8(b)) | (load8(a + n - 8) ^ load8(b + n - 8))) == 0;
  }
  if (n >= 4) return ((load4(a) ^ load4(b)) | (load4(a + n - 4) ^ load4(b + n - 4))) == 0;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

template <class T>
bool DecodeRecord(Decoder& d, T& obj) {
  static constexpr auto table = T::JsonMembers();
  constexpr size_t n = decltype(table.fields)::kSize;
  static constexpr auto names = FieldNames<T>(std::make_index_sequence<n>{});
  static constexpr auto fns = FieldDecoders<T>(std::make_index_sequence<n>{});
  char c = d.Peek();
  if (c == 'n' && d.ConsumeNull()) return true;
  if (c != '{') return d.Mismatch(table.type_name);
  size_t hint = 0;
  return d.ReadObject([&](std::string_view key) {
    size_t i = n;
    // Members usually come in declared order: try the one after the last.
    if (hint < n && SameName(names[hint], key)) {
      i = hint;
    } else {
      for (size_t j = 0; j < n; ++j)
        if (SameName(names[j], key)) {
          i = j;
          break;
        }
      if (i == n)
        for (size_t j = 0; j < n; ++j)
          if (FoldEqual(names[j], key)) {
            i = j;
            break;
          }
      if (i == n) return d.Skip();
    }
    hint = i + 1;
    Decoder::FieldContext fc{d.context(), names[i], table.type_name};
    d.set_context(&fc);
    bool ok = fns[i](d, obj);
    d.set_context(fc.parent);
    return ok;
  });
}

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (CustomCodec<T>) {
    if constexpr (requires { Codec<T>::IsEmpty(v); })
      return Codec<T>::IsEmpty(v);
    else
      return false;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value ||
                       IsStringMap<T>::value || std::is_same_v<T, RawMessage>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Number>) {
    return v.text.empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.is_null();
  } else if constexpr (IsOptional<T>::value) {
    // An optional list or map stands for Go's nil-able slice or map, left
    // out when nil or empty; any other optional is a pointer: left out
    // only when nil.
    using U = typename T::value_type;
    if constexpr (IsVector<U>::value || IsStringMap<U>::value)
      return !v || v->empty();
    else
      return !v.has_value();
  } else if constexpr (NamedEnum<T>) {
    for (const auto& [e, name] : EnumNames<T>::kNames)
      if (e == v) return name.empty();
    return false;
  } else {
    return false;  // records are never empty
  }
}

// Go's omitzero: an IsZero() method when the type has one, else equality
// with the default value (an empty list counts as Go's nil slice).
template <class T>
bool IsZero(const T& v) {
  if constexpr (requires { v.IsZero(); }) {
    return v.IsZero();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.is_null();
  } else if constexpr (std::is_floating_point_v<T>) {
    return v == 0 && !std::signbit(v);  // -0 is not Go's zero value
  } else if constexpr (std::equality_comparable<T>) {
    return v == T{};
  } else {
    return false;
  }
}

template <class T, class M>
void EncodeField(Encoder& e, const T& obj, const FieldDesc<T, M>& f, bool& first) {
  const M& v = obj.*(f.ptr);
  if ((f.options & omitempty) && IsEmpty(v)) return;
  if ((f.options & omitzero) && IsZero(v)) return;
  if constexpr (IsOptional<M>::value) {
    if ((f.options & omitabsent) && !v.has_value()) return;
  }
  if (!first) e.out += ',';
  first = false;
  AppendString(e.out, f.name);
  e.out += ':';
  EncodeValue(e, v);
}

template <class T>
void EncodeRecord(Encoder& e, const T& obj) {
  static constexpr auto table = T::JsonMembers();
  e.out += '{';
  bool first = true;
  table.fields.Each([&](const auto& f) { EncodeField(e, obj, f, first); });
  e.out += '}';
}

void EncodeRaw(Encoder& e, const RawMessage& r);
void EncodeNumber(Encoder& e, const Number& n);
void EncodeGeneric(Encoder& e, const Value& v);

template <class T>
bool DecodeValue(Decoder& d, T& v) {
  if constexpr (CustomCodec<T>) {
    return Codec<T>::Decode(d, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    char c = d.Peek();
    if (c == 't' || c == 'f') return d.ReadBool(v);
    if (c == 'n' && d.ConsumeNull()) return true;
    return d.Mismatch("bool");
  } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    char c = d.Peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string_view tok;
      if (!d.ReadNumber(tok)) return false;
      bool ok;
      if constexpr (std::is_integral_v<T>) {
        ok = ParseInteger(tok, v);
      } else {
        if constexpr (std::is_same_v<T, float>) {
          float x;
          ok = ParseFloat32(tok, x);
          if (ok) v = x;
        } else {
          double x;
          ok = ParseFloat(tok, x);
          if (ok) v = static_cast<T>(x);
        }
      }
      if (!ok) d.TypeError("number " + std::string(tok), TypeNameOf<T>::Get());
      return true;
    }
    if (c == 'n' && d.ConsumeNull()) return true;
    return d.Mismatch(TypeNameOf<T>::Get());
  } else if constexpr (std::is_same_v<T, std::string>) {
    char c = d.Peek();
    if (c == '"') return d.ReadString(v);
    if (c == 'n' && d.ConsumeNull()) return true;
    return d.Mismatch("string");
  } else if constexpr (std::is_same_v<T, RawMessage>) {
    std::string_view raw;
    if (!d.ReadRaw(raw)) return false;
    v.bytes.assign(raw.data(), raw.size());
    return true;
  } else if constexpr (std::is_same_v<T, Number>) {
    char c = d.Peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string_view tok;
      if (!d.ReadNumber(tok)) return false;
      v.text.assign(tok.data(), tok.size());
      return true;
    }
    if (c == '"') {
      std::string_view raw = d.Rest();
      std::string s;
      if (!d.ReadString(s)) return false;
      if (!IsNumber(s)) {
        raw = raw.substr(0, raw.size() - d.Rest().size());
        d.Fail(Error::New("json: invalid number literal, trying to unmarshal " +
                          QuoteGo(raw) + " into Number"));
        return true;
      }
      v.text = std::move(s);
      return true;
    }
    if (c == 'n' && d.ConsumeNull()) return true;
    return d.Mismatch("json.Number");
  } else if constexpr (std::is_same_v<T, Value>) {
    return d.ReadValue(v);
  } else if constexpr (IsOptional<T>::value) {
    if (d.Peek() == 'n' && d.ConsumeNull()) {
      v.reset();
      return true;
    }
    if (!v) v.emplace();
    return DecodeValue(d, *v);
  } else if constexpr (IsVector<T>::value) {
    static_assert(!std::is_same_v<typename T::value_type, bool> &&
                      !std::is_same_v<typename T::value_type, uint8_t> &&
                      !std::is_same_v<typename T::value_type, char>,
                  "byte and bool vectors have no JSON codec");
    char c = d.Peek();
    if (c == '[') {
      // As Go: existing elements are decoded into, the rest is dropped.
      size_t i = 0;
      bool ok = d.ReadArray([&] {
        if (i == v.size()) {
          // As Go, a list read into starts with room for four elements.
          if (i < 4 && v.capacity() < 4) v.reserve(4);
          v.emplace_back();
        }
        return DecodeValue(d, v[i++]);
      });
      if (ok) v.resize(i);
      return ok;
    }
    if (c == 'n' && d.ConsumeNull()) {
      v.clear();
      return true;
    }
    return d.Mismatch(TypeNameOf<T>::Get());
  } else if constexpr (IsStringMap<T>::value) {
    char c = d.Peek();
    if (c == '{') {
      // As Go: keys are added to the existing map; each value starts empty.
      return d.ReadObject([&](std::string_view key) {
        // The key may live in the decoder's buffer, which nested keys reuse.
        std::string k(key);
        typename T::mapped_type elem{};
        if (!DecodeValue(d, elem)) return false;
        v.insert_or_assign(std::move(k), std::move(elem));
        return true;
      });
    }
    if (c == 'n' && d.ConsumeNull()) {
      v.clear();
      return true;
    }
    return d.Mismatch(TypeNameOf<T>::Get());
  } else if constexpr (NamedEnum<T>) {
    char c = d.Peek();
    if (c == '"') {
      std::string s;
      if (!d.ReadString(s)) return false;
      for (const auto& [e, name] : EnumNames<T>::kNames)
        if (name == s) {
          v = e;
          return true;
        }
      d.TypeError("string", EnumNames<T>::kTypeName);
      return true;
    }
    if (c == 'n' && d.ConsumeNull()) return true;
    return d.Mismatch(EnumNames<T>::kTypeName);
  } else if constexpr (Record<T>) {
    return DecodeRecord(d, v);
  } else {
    static_assert(sizeof(T) == 0, "type without a JSON codec");
    return false;
  }
}

template <class T>
void EncodeValue(Encoder& e, const T& v) {
  if constexpr (CustomCodec<T>) {
    Codec<T>::Encode(e, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    e.out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    AppendInt(e.out, v);
  } else if constexpr (std::is_integral_v<T>) {
    AppendUint(e.out, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    EncodeFloat(e, static_cast<double>(v), std::is_same_v<T, float> ? 32 : 64);
  } else if constexpr (std::is_same_v<T, std::string>) {
    AppendString(e.out, v);
  } else if constexpr (std::is_same_v<T, RawMessage>) {
    EncodeRaw(e, v);
  } else if constexpr (std::is_same_v<T, Number>) {
    EncodeNumber(e, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    EncodeGeneric(e, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v)
      EncodeValue(e, *v);
    else
      e.out += "null";
  } else if constexpr (IsVector<T>::value) {
    e.out += '[';
    bool first = true;
    for (const auto& x : v) {
      if (!first) e.out += ',';
      first = false;
      EncodeValue(e, x);
    }
    e.out += ']';
  } else if constexpr (IsStringMap<T>::value) {
    // std::map keeps keys in byte order, the order Go writes them in.
    e.out += '{';
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) e.out += ',';
      first = false;
      AppendString(e.out, k);
      e.out += ':';
      EncodeValue(e, x);
    }
    e.out += '}';
  } else if constexpr (NamedEnum<T>) {
    for (const auto& [en, name] : EnumNames<T>::kNames)
      if (en == v) {
        AppendString(e.out, name);
        return;
      }
    e.out += "null";
    e.Fail(Error::WithPayload(UnsupportedValueError{fmt::format("{}({})", EnumNames<T>::kTypeName,
                                                                static_cast<int64_t>(v))},
                              fmt::format("json: unsupported value: {}({})",
                                          EnumNames<T>::kTypeName, static_cast<int64_t>(v))));
  } else if constexpr (Record<T>) {
    EncodeRecord(e, v);
  } else {
    static_assert(sizeof(T) == 0, "type without a JSON codec");
  }
}

}  // namespace detail

template <class T>
std::string TypeName() {
  return detail::TypeNameOf<T>::Get();
}

// Decodes data (one JSON value) into v.
template <class T>
Error Unmarshal(std::string_view data, T& v) {
  Decoder d(data);
  d.SkipSpace();
  detail::DecodeValue(d, v);
  return d.Finish();
}

// Decodes data into a new T.
template <class T>
Result<T> Decode(std::string_view data) {
  T v{};
  if (Error e = Unmarshal(data, v)) return e;
  return v;
}

// Parses data into a generic value.
Result<Value> Parse(std::string_view data);

// Appends v's JSON text to out.
template <class T>
Error MarshalTo(std::string& out, const T& v) {
  Encoder e(out);
  detail::EncodeValue(e, v);
  return e.err;
}

template <class T>
Result<std::string> Marshal(const T& v) {
  std::string out;
  if (Error e = MarshalTo(out, v)) return e;
  return out;
}

// Go's json.MarshalIndent.
template <class T>
Result<std::string> MarshalIndent(const T& v, std::string_view prefix, std::string_view indent) {
  Result<std::string> compact = Marshal(v);
  if (!compact.ok()) return compact;
  return Indent(*compact, prefix, indent);
}

template <class T>
void Writer::Encode(const T& v) {
  Sep();
  Encoder e(out_);
  detail::EncodeValue(e, v);
  if (e.err && !err_) err_ = e.err;
}

}  // namespace base::json
