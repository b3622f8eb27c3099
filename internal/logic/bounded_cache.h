// A least-recently-used cache bounded by an entry count and, optionally, by a
// budget on the summed sizes of its entries (twice the UTF-16 length of each
// value's JSON text). No lock: one owner uses it from one thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/json/json.h"

namespace nadro::logic {

// Twice the UTF-16 length of JSON text written with <, > and & unescaped.
int64_t jsonTextUTF16Bytes(std::string_view json);

// The size of a value: twice the UTF-16 length of its JSON text (with <, >
// and & left unescaped); 0 when it cannot be encoded.
template <class V>
int64_t jsonUTF16Bytes(const V& v) {
  auto text = base::json::Marshal(v);
  if (!text.ok()) return 0;
  return jsonTextUTF16Bytes(*text);
}

template <class K, class V, class Hash = std::hash<K>>
class BoundedCache {
 public:
  // maxBytes below 1 means no byte budget.
  BoundedCache(int maxEntries, int64_t maxBytes)
      : maxEntries_(maxEntries),
        maxBytes_(maxBytes < 1 ? std::numeric_limits<double>::infinity()
                               : static_cast<double>(maxBytes)) {}

  // The value and true on a hit (the entry becomes the most recently used);
  // a value-initialised V and false on a miss.
  std::pair<V, bool> Get(const K& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return {V{}, false};
    order_.splice(order_.end(), order_, it->second);
    return {it->second->value, true};
  }

  // Stores value as the most recently used entry, then evicts the least
  // recently used entries until both bounds hold. A value larger than the
  // whole budget is not stored (and the key's older entry is gone).
  void Set(const K& key, V value) {
    Delete(key);
    int64_t size = std::isinf(maxBytes_) ? 0 : jsonUTF16Bytes(value);
    if (static_cast<double>(size) > maxBytes_) return;
    order_.push_back(Entry{key, std::move(value), size});
    entries_.emplace(key, std::prev(order_.end()));
    bytes_ += size;
    while (!order_.empty() && (static_cast<int64_t>(entries_.size()) > maxEntries_ ||
                               static_cast<double>(bytes_) > maxBytes_)) {
      bytes_ -= order_.front().bytes;
      entries_.erase(order_.front().key);
      order_.pop_front();
    }
  }

  // Removes the key's entry and hands its value over without a copy;
  // nothing on a miss.
  std::optional<V> Take(const K& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::optional<V> v(std::move(it->second->value));
    Delete(key);
    return v;
  }

  void Delete(const K& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    bytes_ -= it->second->bytes;
    order_.erase(it->second);
    entries_.erase(it);
  }

  void Clear() {
    order_.clear();
    entries_.clear();
    bytes_ = 0;
  }

  int Size() const { return static_cast<int>(entries_.size()); }
  // The summed sizes of the entries held.
  int64_t Bytes() const { return bytes_; }

 private:
  struct Entry {
    K key;
    V value;
    int64_t bytes;  // fixed when stored
  };
  int maxEntries_;
  double maxBytes_;
  std::list<Entry> order_;  // least recently used first
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> entries_;
  int64_t bytes_ = 0;
};

}  // namespace nadro::logic
