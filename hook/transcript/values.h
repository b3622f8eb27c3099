// ECMAScript value rules for reading agents' raw records: members, numbers,
// dates, truth; the pattern notation of the readers; and OrderedMap, a map
// that keeps the order in which its keys were first set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hook/transcript/jsonx/jsonx.h"

namespace re2 {
class RE2;
}

namespace hook::transcript {

// One member of an ordered object or string-keyed record: its value, the
// null marker when it is stored as null, absent when missing or when the
// value is no object.
jsonx::Value jsMember(const jsonx::Value& v, std::string_view key);
// One JSON text with jsonx.Decode; a null gives the null marker.
std::pair<jsonx::Value, bool> jsonParse(std::string_view text);
// A raw number as a double: integers, doubles and number texts that parse.
std::pair<bool, double> numberOf(const jsonx::Value& v);
// A string member of a record, or "".
std::string stringField(const jsonx::Value& v, std::string_view key);
// ECMAScript's Number-to-String.
std::string jsNumberString(double x);
// An ECMAScript date-time string (the ISO subset) as Unix milliseconds;
// local times use the process's time zone (TZ), resolving gaps and
// overlaps with the offset in force before the transition. Instants beyond
// ±8.64e15 ms are rejected.
std::pair<int64_t, bool> jsDateParse(std::string_view text);
// ECMAScript truth of a raw value.
bool jsTruthy(const jsonx::Value& v);
// ECMAScript's Number(text) for a string: trimmed; empty reads as 0;
// 0x, 0o and 0b integers rounded once to the nearest double; decimal
// texts and signed Infinity. False for every other text.
std::pair<double, bool> jsStringToNumber(std::string_view text);

// The readers' pattern notation in RE2 syntax: \s and \S are ECMAScript
// white space and its complement (also inside classes), and (?i:...) folds
// only the letters a to z.
std::string TranslatePattern(std::string_view notation);
// Compiles a pattern in the notation; a bad pattern stops the program
// (patterns are fixed texts of the readers).
std::unique_ptr<re2::RE2> CompilePattern(std::string_view notation);
// Compiles an exact RE2 pattern; a bad one stops the program.
std::unique_ptr<re2::RE2> CompileExact(std::string_view pattern);

// Insertion-ordered map keyed by text. Not built on jsonx::Object, whose
// enumeration puts array-index keys first.
template <class V>
class OrderedMap {
 public:
  void Set(const std::string& key, V value) {
    auto it = values_.find(key);
    if (it == values_.end()) {
      keys_.push_back(key);
      values_.emplace(key, std::move(value));
    } else {
      it->second = std::move(value);
    }
  }
  std::pair<V, bool> Get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return {V{}, false};
    return {it->second, true};
  }
  // The stored value, or nullptr.
  V* Find(const std::string& key) {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  bool Delete(const std::string& key) {
    if (values_.erase(key) == 0) return false;
    for (auto it = keys_.begin(); it != keys_.end(); ++it)
      if (*it == key) {
        keys_.erase(it);
        break;
      }
    return true;
  }
  int64_t Len() const { return static_cast<int64_t>(keys_.size()); }
  std::vector<std::string> Keys() const { return keys_; }
  // Calls f(value) in key order until it returns false.
  void Values(const std::function<bool(const V&)>& f) const {
    for (const std::string& k : keys_)
      if (!f(values_.at(k))) return;
  }
  // Calls f(key, value) in key order until it returns false.
  void All(const std::function<bool(const std::string&, const V&)>& f) const {
    for (const std::string& k : keys_)
      if (!f(k, values_.at(k))) return;
  }

 private:
  std::vector<std::string> keys_;
  std::unordered_map<std::string, V> values_;
};

}  // namespace hook::transcript
