// Translation of the app's visible texts: message keys looked up in the
// embedded catalogs of the current language (then English, then the
// built-in desktop table), "{{name}}" placeholders filled from named
// arguments, plural forms picked by "count", inline markup split into
// tagged segments, and the language preference with its subscribers.
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/i18n/locale.h"
#include "internal/logic/storage.h"
#include "ruvo/ui/ui.h"

namespace nadro::i18n {

// A number kept as its decimal text.
struct Number {
  std::string Text;
};

class Var;
// The named arguments of one translation.
using Vars = std::map<std::string, Var, std::less<>>;

// One argument value: nothing, true/false, an integer, a float, a text, a
// decimal-text number, a list or nested arguments.
class Var {
 public:
  enum class Kind : uint8_t { kNone, kBool, kInt, kUint, kFloat, kText, kNumber, kList, kMap };
  using List = std::vector<Var>;

  Var() = default;
  Var(std::nullptr_t) {}
  Var(bool b) : kind_(Kind::kBool), b_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Var(I i) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kInt;
      i_ = int64_t(i);
    } else {
      kind_ = Kind::kUint;
      u_ = uint64_t(i);
    }
  }
  Var(float f) : kind_(Kind::kFloat), d_(double(f)) {}
  Var(double d) : kind_(Kind::kFloat), d_(d) {}
  Var(const char* s) : kind_(Kind::kText), s_(s ? s : "") {}
  Var(std::string s) : kind_(Kind::kText), s_(std::move(s)) {}
  Var(std::string_view s) : kind_(Kind::kText), s_(s) {}
  Var(Number n) : kind_(Kind::kNumber), s_(std::move(n.Text)) {}
  Var(Vars m);
  Var(List l);

  Kind kind() const { return kind_; }
  bool boolean() const { return b_; }
  int64_t integer() const { return i_; }
  uint64_t unsignedInteger() const { return u_; }
  double floating() const { return d_; }
  const std::string& text() const { return s_; }  // a text or a number's digits
  const List* list() const { return list_.get(); }
  const Vars* map() const { return map_.get(); }

 private:
  Kind kind_ = Kind::kNone;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  std::shared_ptr<const List> list_;
  std::shared_ptr<const Vars> map_;
};

// The store of the language preference: the settings file in the app.
using Prefs = logic::KV;

// The settings key of the language preference.
inline constexpr std::string_view kLanguageKey = "nadro.language";

// Keeps the store (may be null) and, when given, the locale source; reads the
// stored preference and resolves the language. Subscribers are not told.
void Init(Prefs* prefs, LocaleSource source = nullptr);
// Keeps and stores pref ("auto" deletes the key), resolves the language and
// runs every subscriber once on this thread.
void SetLanguagePref(std::string_view pref);
// "auto" or the code the user chose.
std::string LanguagePref();
// Resolves the preference again, for when the system's language has become
// known (the framework's locale exists only once it runs) or changed; runs
// every subscriber once on this thread when the language changed.
void Refresh();
// The current language: always a supported code.
std::string Language();
// Adds a callback run after each language change; the returned function
// removes it (again is harmless).
std::function<void()> Subscribe(std::function<void()> callback);

// The text of key in the current language with its placeholders filled.
std::string T(std::string_view key);
std::string T(std::string_view key, const Vars& vars);
// The same in language; the key itself when no language has it.
std::string Translate(std::string_view language, std::string_view key, const Vars* vars);
// Whether the current language (or English, or the desktop table) has key.
bool Exists(std::string_view key);

// Every "{{name}}" whose name is in vars replaced by the value's text, in one
// pass: an inserted value is never read again.
std::string interpolate(std::string_view text, const Vars* vars);
// The text form of an argument value.
std::string makeString(const Var& v);

// One piece of a marked-up text: its text and its innermost tag ("" for
// plain text).
struct Segment {
  std::string Text;
  std::string Tag;
  bool operator==(const Segment&) const = default;
};
// Splits "<cmd>", "</cmd>" and "<br/>" style tags out of text.
std::vector<Segment> Segments(std::string_view text);
// The segments of key's text in the current language, each filled from vars
// after splitting: a value holding markup stays plain text.
std::vector<Segment> TransSegments(std::string_view key, const Vars* vars);

// Builds the element of one tagged segment from its text.
using Component = std::function<ruvo::ui::Element(ruvo::ui::Context&, const std::string&)>;
// A rich-text element of key's segments: a segment whose tag has a component
// is built by it (an untagged one by the component under ""), any other
// non-empty segment is a plain text element.
ruvo::ui::Element Trans(ruvo::ui::Context& c, std::string_view key, const Vars* vars,
                        const std::map<std::string, Component, std::less<>>& components);

}  // namespace nadro::i18n
