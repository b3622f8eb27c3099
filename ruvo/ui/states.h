// The engine's states by element id: an open-addressing table (linear
// probing, at most half full), so a lookup in a frame of thousands of
// elements touches one array slot instead of a bucket and a list node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ruvo::ui {

struct state;

class stateTable {
 public:
  struct slot {
    uint64_t first = 0;
    state* second = nullptr;
  };

  state* find(uint64_t id) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = index(id);; i = (i + 1) & mask()) {
      const slot& s = slots_[i];
      if (!s.second) return nullptr;
      if (s.first == id) return s.second;
    }
  }
  size_t count(uint64_t id) const { return find(id) ? 1 : 0; }
  state* operator[](uint64_t id) const { return find(id); }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

  // Adds a state under an id that is not in the table.
  void insert(uint64_t id, state* st) {
    if (2 * (n_ + 1) > slots_.size()) grow();
    size_t i = index(id);
    while (slots_[i].second) i = (i + 1) & mask();
    slots_[i] = {id, st};
    n_++;
  }

  bool erase(uint64_t id) {
    if (slots_.empty()) return false;
    size_t i = index(id);
    while (slots_[i].second && slots_[i].first != id) i = (i + 1) & mask();
    if (!slots_[i].second) return false;
    // Backward-shift deletion keeps every probe run unbroken.
    size_t hole = i;
    for (size_t j = (i + 1) & mask(); slots_[j].second; j = (j + 1) & mask()) {
      size_t home = index(slots_[j].first);
      bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = {};
    n_--;
    return true;
  }

  void clear() {
    slots_.clear();
    n_ = 0;
  }

  // Iteration over the occupied slots, as (id, state) pairs.
  class iterator {
   public:
    iterator(const slot* p, const slot* end) : p_(p), end_(end) { skip(); }
    const slot& operator*() const { return *p_; }
    const slot* operator->() const { return p_; }
    iterator& operator++() {
      ++p_;
      skip();
      return *this;
    }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }
    bool operator==(const iterator& o) const { return p_ == o.p_; }

   private:
    void skip() {
      while (p_ != end_ && !p_->second) ++p_;
    }
    const slot *p_, *end_;
  };
  iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

 private:
  size_t mask() const { return slots_.size() - 1; }
  size_t index(uint64_t id) const { return size_t((id * 0x9e3779b97f4a7c15ULL) >> 20) & mask(); }
  void grow() {
    std::vector<slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, slot{});
    n_ = 0;
    for (const slot& s : old)
      if (s.second) insert(s.first, s.second);
  }

  std::vector<slot> slots_;
  size_t n_ = 0;
};

}  // namespace ruvo::ui
