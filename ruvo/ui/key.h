// Key: an element key of any comparable value, compared by type and value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ruvo::ui {

// The per-process seed of key hashes: random, non-zero, fixed for the run.
uint64_t keySeed();
// The SplitMix64 finaliser.
uint64_t mix64(uint64_t x);
// The seeded 64-bit hash of a text.
uint64_t stringHash(std::string_view s);
// The seeded hash of a value hashed by its type's own hash.
uint64_t seededHash(uint64_t h);
// A readable name of a C++ type, for messages and "%T" texts.
std::string typeName(const std::type_info& t);

class Key {
 public:
  enum class Kind : uint8_t { None, Int, Int64, Uint64, String, Other };

  Key() = default;
  Key(int v) : kind_(Kind::Int), bits_(uint64_t(int64_t(v))) {}
  Key(long v) : kind_(Kind::Int64), bits_(uint64_t(v)) {}
  Key(long long v) : kind_(Kind::Int64), bits_(uint64_t(v)) {}
  Key(unsigned long v) : kind_(Kind::Uint64), bits_(v) {}
  Key(unsigned long long v) : kind_(Kind::Uint64), bits_(v) {}
  Key(const char* s) : kind_(Kind::String), str_(s) {}
  Key(std::string s) : kind_(Kind::String), str_(std::move(s)) {}
  Key(std::string_view s) : kind_(Kind::String), str_(s) {}

  // A key of any other type: hashed by std::hash when the type has one and
  // the value equals itself, else by its "%T:%v" text.
  template <class T>
  static Key Of(T v);

  Kind kind() const { return kind_; }
  bool empty() const { return kind_ == Kind::None; }
  int64_t intValue() const { return int64_t(bits_); }
  uint64_t bits() const { return bits_; }
  const std::string& str() const { return str_; }
  // Back to the empty key, keeping the string's storage.
  void clear() {
    kind_ = Kind::None;
    bits_ = 0;
    str_.clear();
    other_.reset();
  }

  // The key's 64-bit hash before it is mixed with a parent id.
  uint64_t hash() const;
  // The key in source-like form: a string quoted, a number as digits.
  std::string GoString() const;

  friend bool operator==(const Key& a, const Key& b);

  struct box {
    virtual ~box() = default;
    virtual const std::type_info& type() const = 0;
    virtual bool hashable() const = 0;   // comparable and equal to itself
    virtual uint64_t valueHash() const = 0;
    virtual bool equal(const box& o) const = 0;
    virtual std::string text() const = 0;  // "%v"
  };

 private:
  Kind kind_ = Kind::None;
  uint64_t bits_ = 0;
  std::string str_;
  std::shared_ptr<const box> other_;
};

namespace detail {
template <class T>
concept StdHashable = requires(const T& v) {
  { std::hash<T>{}(v) } -> std::convertible_to<size_t>;
  { v == v } -> std::convertible_to<bool>;
};

template <class T>
struct keyBox final : Key::box {
  T v;
  explicit keyBox(T x) : v(std::move(x)) {}
  const std::type_info& type() const override { return typeid(T); }
  bool hashable() const override {
    if constexpr (StdHashable<T>)
      return bool(v == v);
    else
      return false;
  }
  uint64_t valueHash() const override {
    if constexpr (StdHashable<T>)
      return seededHash(uint64_t(std::hash<T>{}(v)));
    else
      return 0;
  }
  bool equal(const Key::box& o) const override {
    if (o.type() != typeid(T)) return false;
    if constexpr (requires { v == v; })
      return bool(static_cast<const keyBox&>(o).v == v);
    else
      return false;
  }
  std::string text() const override {
    if constexpr (fmt::is_formattable<T>::value)
      return fmt::format("{}", v);
    else
      return "?";
  }
};
}  // namespace detail

template <class T>
Key Key::Of(T v) {
  if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long> || std::is_same_v<T, long long> ||
                std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long> ||
                std::is_same_v<T, std::string>) {
    return Key(std::move(v));
  } else {
    Key k;
    k.kind_ = Kind::Other;
    k.other_ = std::make_shared<detail::keyBox<T>>(std::move(v));
    return k;
  }
}

}  // namespace ruvo::ui
