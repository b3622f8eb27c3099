#include "internal/logic/memory_storage.h"

namespace nadro::logic {

std::pair<std::string, bool> MemoryStorage::Get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = vals_.find(key);
  if (it == vals_.end()) return {"", false};
  return {it->second, true};
}

void MemoryStorage::Set(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  vals_.insert_or_assign(std::string(key), std::string(value));
}

void MemoryStorage::Delete(std::string_view key) {
  std::lock_guard lock(mu_);
  if (auto it = vals_.find(key); it != vals_.end()) vals_.erase(it);
}

std::vector<std::string> MemoryStorage::Keys(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // The map is ordered by bytes (std::string compares as unsigned char), so
  // the keys with the prefix form one run that starts at lower_bound.
  for (auto it = vals_.lower_bound(prefix); it != vals_.end() && it->first.starts_with(prefix); ++it)
    out.push_back(it->first);
  return out;
}

}  // namespace nadro::logic
