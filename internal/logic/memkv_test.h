// A map-backed Storage for the tests of this package, counting writes.
#pragma once

#include <map>
#include <string>

#include "internal/logic/storage.h"

namespace nadro::logic::testkv {

class MapStorage final : public Storage {
 public:
  void Delete(std::string_view key) override {
    ++deletes;
    m.erase(std::string(key));
  }
  std::pair<std::string, bool> Get(std::string_view key) const override {
    auto it = m.find(std::string(key));
    if (it == m.end()) return {"", false};
    return {it->second, true};
  }
  void Set(std::string_view key, std::string_view value) override {
    ++sets;
    m[std::string(key)] = std::string(value);
  }
  std::vector<std::string> Keys(std::string_view prefix) const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : m)
      if (k.compare(0, prefix.size(), prefix) == 0) out.push_back(k);
    return out;
  }
  std::map<std::string, std::string> m;
  int sets = 0;
  int deletes = 0;
};

}  // namespace nadro::logic::testkv
