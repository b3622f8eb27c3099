// Dotted-name lookup in nested maps, shared by the catalogs and the
// arguments. A map type M and value type V provide
//   const V* findIn(const M&, std::string_view) and const M* asMap(const V&).
#pragma once

#include <string_view>
#include <vector>

namespace nadro::i18n {

// Each "."-separated part of key taken as a member of the map reached so far.
template <class M, class V>
const V* getPath(const M& top, std::string_view key) {
  const M* cur = &top;
  const V* v = nullptr;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string_view part = key.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!cur) return nullptr;
    v = findIn(*cur, part);
    if (!v) return nullptr;
    if (dot == std::string_view::npos) return v;
    cur = asMap(*v);
    start = dot + 1;
  }
}

// For keys whose member names hold "." themselves: the whole key, else a
// walk from the left that takes the shortest run of parts found at each
// level, descending through maps, until a run that ends with the last part.
template <class M, class V>
const V* deepFind(const M& top, std::string_view key) {
  if (const V* v = findIn(top, key)) return v;
  // ends[k]: the offset just after part k.
  std::vector<size_t> starts{0}, ends;
  for (size_t p = key.find('.'); p != std::string_view::npos; p = key.find('.', p + 1)) {
    ends.push_back(p);
    starts.push_back(p + 1);
  }
  ends.push_back(key.size());
  const size_t n = starts.size();
  const M* cur = &top;
  size_t i = 0;
  while (i < n) {
    bool descended = false;
    for (size_t j = i + 1; j <= n; ++j) {
      const V* v = findIn(*cur, key.substr(starts[i], ends[j - 1] - starts[i]));
      if (!v) continue;
      if (j == n) return v;
      if (const M* m = asMap(*v)) {
        cur = m;
        i = j;
        descended = true;
        break;
      }
    }
    if (!descended) return nullptr;
  }
  return nullptr;
}

template <class M, class V>
const V* findPath(const M& top, std::string_view key) {
  if (const V* v = getPath<M, V>(top, key)) return v;
  return deepFind<M, V>(top, key);
}

}  // namespace nadro::i18n
