/*
 * Pairs the grapheme clusters of a new text layout with glyphs of the old one, so that a morph can
 * move what both share and fade the rest. prepare drives it: it flattens the old layout into from,
 * then pair lists the new clusters and fills pairs and taken, which hold indexes into from and are
 * what eachMorphGlyph reads. When a running morph is cut short, snapMorphFrom puts the glyphs as
 * drawn into from instead, and prepare then pairs against those. restMorph clears all but the
 * shown spans, which the next change needs as its old ones.
 */
#include "ruvo/ui/morph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/richtext.h"

namespace ruvo::ui {

void clustersOf(const text::Layout& l, std::vector<morphCluster>& out, std::vector<int32_t>& at) {
  const int32_t runes = int32_t(std::min(l.Runes.size(), size_t(INT32_MAX)));
  at.assign(size_t(runes), -1);
  out.clear();
  for (const text::Line& line : l.Lines)
    for (const text::Glyph& g : line.Glyphs) {
      // The first glyph of a cluster makes its entry; further glyphs find at already filled and
      // are skipped.
      if (g.Object || g.Runes <= 0 || g.Cluster < 0 || g.Cluster >= runes || at[size_t(g.Cluster)] >= 0) continue;
      at[size_t(g.Cluster)] = int32_t(out.size());
      out.push_back({g.Cluster, std::min(g.Runes, runes - g.Cluster), line.X + g.X, line.Baseline, g.Size});
    }
}

void glyphsOf(const text::Layout& l, std::vector<morphGlyph>& out, float x, float y, Color c, const spanPaint* plan) {
  const int32_t runes = int32_t(std::min(l.Runes.size(), size_t(INT32_MAX)));
  // Entries are overwritten in place so their rune lists keep their storage.
  size_t i = 0;
  int last = -1;
  bool any = false;
  for (const text::Line& line : l.Lines) {
    // The line's reference to the glyphs' font, looked up once a run: the
    // old glyphs keep their fonts past their layout.
    const text::Font* lent = nullptr;
    const text::FontPtr* font = &line.Glyphs.Owner(nullptr);
    for (const text::Glyph& g : line.Glyphs) {
      if (g.Object) continue;
      if (g.Font != lent) lent = g.Font, font = &line.Glyphs.Owner(g.Font);
      if (i == out.size()) out.emplace_back();
      morphGlyph& m = out[i++];
      if (m.font != *font) m.font = *font;
      m.id = g.ID;
      m.fontSize = m.size = g.Size;
      m.x = line.X + g.X + x;
      m.y = line.Baseline + y;
      m.color = spanColorAt(plan, g.Cluster, c);
      m.alpha = 1;
      m.runes.clear();
      // Only the first of a run of glyphs sharing a cluster gets the code points. The others stay
      // empty, which same never matches, so they fade instead of travelling.
      if (g.Runes > 0 && (!any || g.Cluster != last) && g.Cluster >= 0 && g.Cluster < runes) {
        auto from = l.Runes.begin() + g.Cluster;
        m.runes.assign(from, from + std::min(g.Runes, runes - g.Cluster));
        last = g.Cluster;
        any = true;
      }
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
  // Sized before the limit check, because eachMorphGlyph indexes both lists even when nothing was
  // paired.
  pairs.assign(n, -1);
  taken.assign(m, false);
  // 64-bit products: in 32 bits a long text wraps past the limits.
  const uint64_t nm = uint64_t(n) * uint64_t(m);
  if (nm > kMorphMost || !layout) return;
  if (nm <= kMorphLCS) common();
  nearest();
}

// Reads the code points from cur, so curC must have been built from that same layout, as pair
// does.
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
  // The extra row and column stay zero, so looking one past the last glyph or cluster needs no
  // bounds check.
  lcs.assign((m + 1) * w, 0);
  auto L = [&](size_t k, size_t j) -> int32_t& { return lcs[k * w + j]; };
  for (size_t k = m; k-- > 0;)
    for (size_t j = n; j-- > 0;)
      L(k, j) = same(j, k) ? L(k + 1, j + 1) + 1 : std::max(L(k + 1, j), L(k, j + 1));
  size_t k = 0, j = 0;
  // From "Hello" to "Help" this pairs H, e and l with old glyphs 0, 1 and 2; p matches nothing and
  // keeps -1, and old glyphs 3 and 4 stay untaken.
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
      // With 4 new clusters and 8 old glyphs, cluster 2 scores 12 against glyph 1 (|4 - 16|) and 4
      // against glyph 5 (|20 - 16|), so glyph 5 wins. On a tie the earlier glyph stays.
      if (best < 0 || d < bestD) best = int64_t(k), bestD = d;
    }
    if (best >= 0) {
      pairs[j] = int32_t(best);
      taken[size_t(best)] = true;
    }
  }
}

Color spanColorAt(const spanPaint* plan, int cluster, Color c) {
  if (!plan || !plan->spans || !plan->styles) return c;
  return plan->color(plan->index(cluster), c);
}

uint8_t morphLevel(Color c) { return colorLevel(c); }

// The plan points into this object's lists, so it holds only while they are unchanged.
const spanPaint* morphPairs::oldPlanOf(spanPaint& buf) const {
  if (!oldPlan || oldSpans.empty()) return nullptr;
  buf = {&oldSpans, &oldStyles};
  return &buf;
}

const spanPaint* morphPairs::planOf(spanPaint& buf) const {
  if (spans.empty() || !spansPaint(spans)) return nullptr;
  buf = {&spans, &styles};
  return &buf;
}

void morphPairs::keepSpans(const spanPaint* cur) {
  if (!cur || !cur->spans) {
    spans.clear();
    styles.clear();
    return;
  }
  if (spans == *cur->spans) return;
  spans = *cur->spans;
  if (cur->styles)
    styles = *cur->styles;
  else
    styles.clear();
}

void morphPairs::prepare(const contentRec& r, const spanPaint* cur, float ex, float ey) {
  // Tracked apart from old: a snapped record already has old set, yet still needs its box position
  // noted here.
  if (r.oldTL != boxOf) {
    boxOf = r.oldTL;
    boxX = ex, boxY = ey;
  }
  if (r.oldTL != old) {
    // The text changed again: the spans shown so far are the old ones.
    old = r.oldTL;
    this->cur.reset();
    snapped = false;
    from.clear();
    oldPlan = !spans.empty() && spansPaint(spans);
    oldSpans = spans;
    oldStyles = styles;
  }
  // Must follow the copy into oldSpans above, or the new text's spans would be taken for the old
  // ones.
  keepSpans(cur);
  if ((snapped || !from.empty()) && r.tl == this->cur) return;
  // Snapped glyphs are kept when only the new layout changes, since the old layout cannot
  // reproduce them.
  if (!snapped && r.oldTL) {
    spanPaint buf;
    glyphsOf(*r.oldTL, from, r.oldX, r.oldY, r.oldColor, oldPlanOf(buf));
  }
  pair(r.tl);
}

void restMorph(contentRec& r, const spanPaint* cur) {
  if (!r.morph) {
    // Text without spans gets no pairing state until a morph runs.
    if (!cur || !cur->spans) return;
    r.morph = std::make_shared<morphPairs>();
  }
  morphPairs& mp = *r.morph;
  if (mp.old || mp.boxOf) {
    // Everything but the spans is forgotten; the lists keep their storage.
    mp.old.reset(), mp.cur.reset(), mp.boxOf.reset();
    mp.from.clear(), mp.curC.clear(), mp.curAt.clear(), mp.pairs.clear(), mp.taken.clear();
    mp.snapped = false, mp.oldPlan = false;
    mp.oldSpans.clear(), mp.oldStyles.clear();
    mp.boxX = mp.boxY = mp.toX = mp.toY = 0;
    mp.toFrame = 0;
    mp.lab = false;
  }
  mp.keepSpans(cur);
}

bool snapMorphFrom(const contentRec& running, contentRec& next, float bx, float by, float x, float y, Color colour) {
  if (!running.morph || !next.morph || !running.oldTL || !running.tl) return false;
  const morphPairs& rp = *running.morph;
  // The pairs index the clusters of the layout they were made for, so a stale pairing cannot be
  // drawn.
  if (rp.cur != running.tl) return false;
  const double v = running.k.value;
  const float p = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
  spanPaint buf;
  const spanPaint* plan = rp.planOf(buf);
  morphPairs& np = *next.morph;
  // Collected into a list of its own: np may be rp's successor sharing nothing.
  std::vector<morphGlyph> got;
  eachMorphGlyph(rp, *running.tl, plan, [&](const morphDrawn& d) {
    if (!(d.alpha > 0.001f)) return;
    morphGlyph& g = got.emplace_back();
    g.font = *d.font;
    g.id = d.id;
    if (d.runes) g.runes.assign(d.runes, d.runes + d.nrunes);
    g.fontSize = d.size;
    // A glyph of font size 20 drawn at factor 0.75 is kept as fontSize 20 and size 15, from which
    // the next morph gets its starting factor.
    g.size = d.size * d.factor;
    g.x = d.x, g.y = d.y;
    g.color = d.color;
    g.alpha = d.alpha;
  }, bx, by, x, y, 0, 0, p, colour);
  // Reading order: by line when the baselines differ by more than half the
  // smaller size, else by x; an insertion sort keeps equal glyphs in order.
  auto before = [](const morphGlyph& a, const morphGlyph& b) {
    if (std::abs(a.y - b.y) > 0.5f * std::min(a.size, b.size)) return a.y < b.y;
    return a.x < b.x;
  };
  // The order is not transitive: at size 10, baselines 0 and 4 share a line, as do 4 and 8, but 0
  // and 8 do not. std::sort must not be given such a comparison.
  for (size_t i = 1; i < got.size(); i++)
    for (size_t j = i; j > 0 && before(got[j], got[j - 1]); j--) std::swap(got[j], got[j - 1]);
  np.from = std::move(got);
  np.snapped = true;
  // Matching old keeps the next prepare from discarding the frozen glyphs, and the empty cur makes
  // it pair them with the new text.
  np.old = next.oldTL;
  np.cur.reset();
  return true;
}

}  // namespace ruvo::ui
