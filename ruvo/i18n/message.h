// Messages in the ICU MessageFormat dialect: parsing into a tree once and
// formatting the tree with named argument values for a locale.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "ruvo/i18n/plural.h"

namespace ruvo::i18n {

// A value that offers a text form.
class Stringer {
 public:
  virtual ~Stringer() = default;
  virtual std::string String() const = 0;
};

// An argument value. Texts are borrowed for the duration of the call
// (TextValue owns its text).
class Value {
 public:
  struct Float32 {
    float v;
  };
  struct OwnedText {
    std::string s;
  };
  struct Other {  // anything else, by its default text form
    std::string text;
  };
  using Variant = std::variant<std::monostate, int64_t, uint64_t, double, Float32,
                               std::string_view, OwnedText, bool, base::Time, Operands,
                               base::Error, std::shared_ptr<const Stringer>, Other>;

  Value() = default;
  Value(int v) : v_(int64_t(v)) {}
  Value(long v) : v_(int64_t(v)) {}
  Value(long long v) : v_(int64_t(v)) {}
  Value(signed char v) : v_(int64_t(v)) {}
  Value(short v) : v_(int64_t(v)) {}
  Value(unsigned v) : v_(uint64_t(v)) {}
  Value(unsigned long v) : v_(uint64_t(v)) {}
  Value(unsigned long long v) : v_(uint64_t(v)) {}
  Value(unsigned char v) : v_(uint64_t(v)) {}
  Value(unsigned short v) : v_(uint64_t(v)) {}
  Value(double v) : v_(v) {}
  Value(float v) : v_(Float32{v}) {}
  Value(bool v) : v_(v) {}
  Value(const char* s) : v_(std::string_view(s)) {}
  Value(std::string_view s) : v_(s) {}
  Value(const std::string& s) : v_(std::string_view(s)) {}
  Value(base::Time t) : v_(t) {}
  Value(Operands o) : v_(o) {}
  Value(base::Error e) : v_(std::move(e)) {}
  template <typename T, typename = std::enable_if_t<std::is_base_of_v<Stringer, T>>>
  Value(std::shared_ptr<T> s) : v_(std::shared_ptr<const Stringer>(std::move(s))) {}
  static Value Text(std::string s) { return Value(OwnedText{std::move(s)}); }
  static Value Default(std::string text) { return Value(Other{std::move(text)}); }

  const Variant& get() const { return v_; }

 private:
  explicit Value(OwnedText t) : v_(std::move(t)) {}
  explicit Value(Other o) : v_(std::move(o)) {}
  Variant v_;
};

struct NamedArg {
  std::string_view name;
  Value value;
};

// The named arguments of one formatting call: a view of pairs that live at
// least as long as the call.
class ArgMap {
 public:
  ArgMap() = default;
  // The list lives until the end of the full expression that holds the
  // call, so a braced list is passed straight to the call.
  ArgMap(std::initializer_list<NamedArg> l) : list_(l) {}
  ArgMap(const std::vector<NamedArg>& v) : p_(v.data()), n_(v.size()) {}
  const Value* find(std::string_view name) const {
    const NamedArg* p = p_ ? p_ : list_.begin();
    size_t n = size();
    for (size_t i = 0; i < n; i++)
      if (p[i].name == name) return &p[i].value;
    return nullptr;
  }
  size_t size() const { return p_ ? n_ : list_.size(); }
  bool empty() const { return size() == 0; }

 private:
  std::initializer_list<NamedArg> list_;
  const NamedArg* p_ = nullptr;
  size_t n_ = 0;
};

struct SyntaxError {
  std::string Message;
  int64_t Offset = 0;
  std::string Err;
  std::string Error() const;
};

struct Arg {
  std::string Name;
  std::string Kind;
  bool operator==(const Arg&) const = default;
};

enum class NodeKind : uint8_t {
  kText = 0,
  kSimple = 1,
  kNumberSign = 2,
  kNumber = 3,
  kDate = 4,
  kTime = 5,
  kPlural = 6,
  kSelectOrdinal = 7,
  kSelect = 8,
};

struct MsgCase;

struct Node {
  NodeKind kind = NodeKind::kText;
  std::string text;
  std::string style;
  int64_t offset = 0;
  std::vector<MsgCase> cases;
};

struct MsgCase {
  std::string key;
  Operands exact;
  std::vector<Node> nodes;
};

class Transformer;

class Message {
 public:
  const std::string& String() const { return source_; }
  // Formats with the formatting locale = locale and the message language =
  // locale ("en" for a pseudo-locale).
  std::string Format(std::string_view locale, ArgMap args = {}) const;
  std::vector<Arg> Args() const;
  std::vector<std::string> Cases(std::string_view name) const;

  // The common entry: formatting locale, message language.
  std::string format(std::string_view locale, std::string_view lang, ArgMap args) const;
  void formatTo(std::string& out, std::string_view locale, std::string_view lang,
                ArgMap args) const;
  // As formatTo with the pseudo-locale kind of locale already known
  // (a PseudoKind value).
  void formatToKind(std::string& out, std::string_view locale, std::string_view lang,
                    ArgMap args, int pseudoKind) const;

  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  friend base::Result<Message> parseMessage(std::string_view text);
  std::string source_;
  std::vector<Node> nodes_;
};

// Parses a message; the error carries a SyntaxError payload (base::As).
base::Result<Message> parseMessage(std::string_view text);

// Hook for a locale-aware date formatter (formatting locale, time, kind,
// style); none by default, and the RFC 3339 text is written.
using DateFormatter = std::string (*)(std::string_view locale, const base::Time& t,
                                      std::string_view kind, std::string_view style);
void SetDateFormatter(DateFormatter f);

}  // namespace ruvo::i18n
