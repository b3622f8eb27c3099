// The string key-value interfaces through which models read and write their
// remembered state; the settings store implements both.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nadro::logic {

// Read, write and delete of string values. Get of an absent key gives the
// empty string and false. Set of the value a key already holds does nothing.
// No operation reports an error.
class KV {
 public:
  virtual ~KV() = default;
  virtual void Delete(std::string_view key) = 0;
  virtual std::pair<std::string, bool> Get(std::string_view key) const = 0;
  virtual void Set(std::string_view key, std::string_view value) = 0;
};

// A KV that can also list its keys: Keys gives every key that begins with the
// prefix (the empty prefix gives all of them), in no defined order.
class Storage : public KV {
 public:
  virtual std::vector<std::string> Keys(std::string_view prefix) const = 0;
};

}  // namespace nadro::logic
