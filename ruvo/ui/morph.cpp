#include "ruvo/ui/morph.h"

#include <algorithm>
#include <cstdlib>

namespace ruvo::ui {

void clustersOf(const text::Layout& l, std::vector<morphCluster>& out, std::vector<int32_t>& at) {
  const int32_t runes = int32_t(std::min(l.Runes.size(), size_t(INT32_MAX)));
  at.assign(size_t(runes), -1);
  out.clear();
  for (const text::Line& line : l.Lines)
    for (const text::Glyph& g : line.Glyphs) {
      if (g.Object || g.Runes <= 0 || g.Cluster < 0 || g.Cluster >= runes || at[size_t(g.Cluster)] >= 0) continue;
      at[size_t(g.Cluster)] = int32_t(out.size());
      out.push_back({g.Cluster, std::min(g.Runes, runes - g.Cluster), g.X, line.Baseline, g.Size});
    }
}

void glyphsOf(const text::Layout& l, std::vector<morphGlyph>& out, float x, float y, Color c) {
  const int32_t runes = int32_t(std::min(l.Runes.size(), size_t(INT32_MAX)));
  // Entries are overwritten in place so their rune lists keep their storage.
  size_t i = 0;
  int last = -1;
  bool any = false;
  for (const text::Line& line : l.Lines)
    for (const text::Glyph& g : line.Glyphs) {
      if (g.Object) continue;
      if (i == out.size()) out.emplace_back();
      morphGlyph& m = out[i++];
      m.font = g.Font;
      m.id = g.ID;
      m.fontSize = m.size = g.Size;
      m.x = g.X + x;
      m.y = line.Baseline + y;
      m.color = c;
      m.alpha = 1;
      m.runes.clear();
      if (g.Runes > 0 && (!any || g.Cluster != last) && g.Cluster >= 0 && g.Cluster < runes) {
        auto from = l.Runes.begin() + g.Cluster;
        m.runes.assign(from, from + std::min(g.Runes, runes - g.Cluster));
        last = g.Cluster;
        any = true;
      }
    }
  out.resize(i);
}

void morphPairs::pair(const text::LayoutPtr& layout) {
  cur = layout;
  curC.clear();
  curAt.clear();
  if (layout) clustersOf(*layout, curC, curAt);
  const size_t n = curC.size(), m = from.size();
  pairs.assign(n, -1);
  taken.assign(m, false);
  // 64-bit products: in 32 bits a long text wraps past the limits.
  const uint64_t nm = uint64_t(n) * uint64_t(m);
  if (nm > kMorphMost || !layout) return;
  if (nm <= kMorphLCS) common();
  nearest();
}

bool morphPairs::same(size_t j, size_t k) const {
  const morphGlyph& g = from[k];
  const morphCluster& c = curC[j];
  if (g.runes.empty() || g.runes.size() != size_t(c.n)) return false;
  return std::equal(g.runes.begin(), g.runes.end(), cur->Runes.begin() + c.at);
}

size_t morphPairs::common() {
  const size_t n = curC.size(), m = from.size();
  size_t made = 0;
  const size_t w = n + 1;
  lcs.assign((m + 1) * w, 0);
  auto L = [&](size_t k, size_t j) -> int32_t& { return lcs[k * w + j]; };
  for (size_t k = m; k-- > 0;)
    for (size_t j = n; j-- > 0;)
      L(k, j) = same(j, k) ? L(k + 1, j + 1) + 1 : std::max(L(k + 1, j), L(k, j + 1));
  size_t k = 0, j = 0;
  while (k < m && j < n) {
    if (same(j, k)) {
      pairs[j] = int32_t(k);
      taken[k] = true;
      made++;
      k++, j++;
    } else if (L(k + 1, j) < L(k, j + 1)) {
      j++;
    } else {
      k++;
    }
  }
  return made;
}

void morphPairs::nearest() {
  const size_t n = curC.size(), m = from.size();
  for (size_t j = 0; j < n; j++) {
    if (pairs[j] >= 0) continue;
    int64_t best = -1;
    uint64_t bestD = 0;
    for (size_t k = 0; k < m; k++) {
      if (taken[k] || !same(j, k)) continue;
      // |n·k − m·j| in 64 bits: the nearest relative position.
      int64_t a = int64_t(n) * int64_t(k), b = int64_t(m) * int64_t(j);
      uint64_t d = uint64_t(a > b ? a - b : b - a);
      if (best < 0 || d < bestD) best = int64_t(k), bestD = d;
    }
    if (best >= 0) {
      pairs[j] = int32_t(best);
      taken[size_t(best)] = true;
    }
  }
}

}  // namespace ruvo::ui
