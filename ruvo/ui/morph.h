// Text morphs: when the text of an element with a morphing content
// transition changes, every grapheme cluster of the new text that also
// occurs in the old one is paired with a glyph of the old text, so that the
// pair can travel from the old place to the new one while the rest fades.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "ruvo/internal/text/text.h"
#include "ruvo/ui/color.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/spanpaint.h"

namespace ruvo::ui {

struct contentRec;

// One glyph of the old text as it was drawn. runes holds the code points of
// its cluster on the first glyph of a cluster only.
struct morphGlyph {
  std::vector<char32_t> runes;
  text::FontPtr font;
  uint32_t id = 0;
  float fontSize = 0, size = 0;
  float x = 0, y = 0;  // pen x and baseline, absolute
  Color color;
  float alpha = 1;
};

// One grapheme cluster of the new text, relative to the layout's origin.
struct morphCluster {
  int32_t at = 0, n = 0;  // first rune and rune count
  float x = 0, y = 0, size = 0;
};

// The pairing state of one element's morph; its lists keep their storage
// from one pairing to the next.
struct morphPairs {
  text::LayoutPtr old, cur;
  std::vector<morphGlyph> from;
  bool snapped = false;
  std::vector<morphCluster> curC;
  std::vector<int32_t> curAt;   // per rune of the new text: the cluster starting there, else -1
  std::vector<int32_t> pairs;   // per new cluster: the paired old glyph, else -1
  std::vector<bool> taken;      // per old glyph: paired
  std::vector<int32_t> lcs;     // the common-subsequence table
  text::LayoutPtr boxOf;
  float boxX = 0, boxY = 0;
  float toX = 0, toY = 0;
  uint64_t toFrame = 0;
  bool lab = false;
  // The spans of the text shown and their text styles (they become the old
  // spans at the next change), and the old text's spans when they paint.
  std::vector<Span> spans, oldSpans;
  std::vector<text::Span> styles, oldStyles;
  bool oldPlan = false;

  // The old text's span plan, or null when its spans paint nothing.
  const spanPaint* oldPlanOf(spanPaint& buf) const;
  // The plan of the spans shown, or null when they paint nothing.
  const spanPaint* planOf(spanPaint& buf) const;
  // Brings the pairing up to date with the content record: the old glyphs
  // taken again when the text changed again, the new clusters paired when
  // the new layout changed. cur is the new text's span plan (null: none);
  // (ex, ey) the element's position in the frame of the record's old place.
  void prepare(const contentRec& r, const spanPaint* cur, float ex, float ey);
  // Notes the spans shown when they differ from those kept.
  void keepSpans(const spanPaint* cur);

  // Pairs the clusters of layout with the glyphs of from: first by longest
  // common subsequence (up to 65,536 combinations), then every cluster left
  // with the untaken matching glyph at the nearest relative position. Above
  // 1,048,576 combinations nothing is paired.
  void pair(const text::LayoutPtr& layout);
  // The two passes of pair over curC and from (pairs and taken sized):
  // the common-subsequence pass answers how many it paired.
  size_t common();
  void nearest();
  // Whether new cluster j and old glyph k hold the same code points.
  bool same(size_t j, size_t k) const;
};

// The clusters of l and, per rune, the cluster starting there (-1 elsewhere),
// into the given lists.
void clustersOf(const text::Layout& l, std::vector<morphCluster>& out, std::vector<int32_t>& at);
// The glyphs of l drawn at (x, y) in colour c (or their span's colour
// under plan), into out.
void glyphsOf(const text::Layout& l, std::vector<morphGlyph>& out, float x, float y, Color c,
              const spanPaint* plan = nullptr);

// One glyph of a morph frame as the drawer gets it: the glyph and its
// image size, where it rests and where it is drawn (points), its size
// factor, luminance level, alpha and colour, and its cluster's code points
// (empty when it carries none).
struct morphDrawn {
  const text::FontPtr* font = nullptr;
  uint32_t id = 0;
  float size = 0;
  float restX = 0, restY = 0, x = 0, y = 0;
  float factor = 1;
  uint8_t level = 0;
  float alpha = 0;
  Color color;
  const char32_t* runes = nullptr;
  size_t nrunes = 0;
};

// The colour of the span covering cluster under plan when it sets one, else c.
Color spanColorAt(const spanPaint* plan, int cluster, Color c);
// The luminance level of a colour, 0 (dark) to 3 (light).
uint8_t morphLevel(Color c);

// Calls draw for every glyph of one frame of the morph: the unpaired old glyphs fading where they were (while c < 1), then the new
// glyphs, the paired ones travelling from their old glyph. (ex, ey) is the
// element's position, (x, y) the text origin, (toX, toY) a flight's offset
// to the destination, colour the text's.
template <class Draw>
void eachMorphGlyph(const morphPairs& mp, const text::Layout& neu, const spanPaint* plan, Draw&& draw, float ex,
                    float ey, float x, float y, float toX, float toY, float c, Color colour) {
  const float dx = ex - mp.boxX, dy = ey - mp.boxY;
  if (c < 1)
    for (size_t k = 0; k < mp.from.size(); k++) {
      if (mp.taken[k]) continue;
      const morphGlyph& o = mp.from[k];
      morphDrawn d;
      d.font = &o.font;
      d.id = o.id;
      d.size = o.fontSize;
      d.restX = o.x, d.restY = o.y;
      d.x = o.x + dx, d.y = o.y + dy;
      d.factor = o.fontSize > 0 ? o.size / o.fontSize : 0;
      d.level = morphLevel(o.color);
      d.alpha = o.alpha * (1 - c);
      d.color = o.color;
      d.runes = o.runes.data(), d.nrunes = o.runes.size();
      draw(d);
    }
  const int32_t runes = int32_t(std::min(neu.Runes.size(), size_t(INT32_MAX)));
  const bool pairedNow = mp.cur.get() == &neu;
  for (const text::Line& line : neu.Lines) {
    const text::Font* lent = nullptr;
    const text::FontPtr* font = &line.Glyphs.Owner(nullptr);
    for (const text::Glyph& g : line.Glyphs) {
      if (g.Object) continue;
      if (g.Font != lent) lent = g.Font, font = &line.Glyphs.Owner(g.Font);
      const Color cg = spanColorAt(plan, g.Cluster, colour);
      const uint8_t lg = morphLevel(cg);
      morphDrawn d;
      d.font = font;
      d.id = g.ID;
      d.size = g.Size;
      d.x = x + line.X + g.X, d.y = y + line.Baseline;
      d.restX = d.x + toX, d.restY = d.y + toY;
      int32_t i = -1;
      if (pairedNow && g.Runes > 0 && g.Cluster >= 0 && g.Cluster < runes && size_t(g.Cluster) < mp.curAt.size())
        i = mp.curAt[size_t(g.Cluster)];
      const morphCluster* C = i >= 0 ? &mp.curC[size_t(i)] : nullptr;
      if (C && C->at == g.Cluster && C->x == line.X + g.X) {
        d.runes = neu.Runes.data() + C->at;
        d.nrunes = size_t(C->n);
      }
      const int32_t k = C ? mp.pairs[size_t(i)] : -1;
      if (k < 0) {
        d.factor = 1, d.level = lg, d.alpha = c, d.color = cg;
        draw(d);
        continue;
      }
      const morphGlyph& o = mp.from[size_t(k)];
      // Every glyph of a paired cluster moves by the same offset.
      const float mx = o.x + dx - (C->x + x), my = o.y + dy - (C->y + y);
      d.x += (1 - c) * mx;
      d.y += (1 - c) * my;
      const float r = C->size > 0 ? o.size / C->size : 1;
      // At the end exactly the new glyph: r + (1 - r) need not round to 1.
      const bool end = c >= 1;
      d.factor = end ? 1 : r + c * (1 - r);
      d.level = c < 0.5f ? morphLevel(o.color) : lg;
      d.alpha = end ? 1 : o.alpha + c * (1 - o.alpha);
      d.color = end ? cg : mixPremultiplied(o.color, cg, c, mp.lab);
      draw(d);
    }
  }
}

// Called instead of a morph when none runs: forgets the pairing but keeps
// the spans shown for the next change.
void restMorph(contentRec& r, const spanPaint* cur);
// Freezes the running morph of record running, as drawn at its progress
// with the element at (bx, by) and the text at (x, y) in colour, into the
// old glyphs of record next. Answers whether it did.
bool snapMorphFrom(const contentRec& running, contentRec& next, float bx, float by, float x, float y, Color colour);

class Painter;
struct node;
struct textStyle;
// Paints one frame of the morph of n's content record r at progress c,
// the new text's origin at (x, y) under its span plan (null: none).
void morphFrame(Painter& p, node* n, contentRec& r, const spanPaint* plan, float x, float y, float c,
                const textStyle& ts);
// The size step a glyph image drawn at size factor s is made at: 1 for
// 1, else the nearest quarter octave 2^(k/4).
float morphImageScale(float s);
// Makes text morphing available (the content transitions' hook); whether
// it is.
void installMorph();
bool morphAvailable();

// The pairing limits: combinations up to kMorphLCS are paired by common
// subsequence; above kMorphMost nothing is paired.
inline constexpr uint64_t kMorphLCS = 65536, kMorphMost = 1048576;

}  // namespace ruvo::ui
