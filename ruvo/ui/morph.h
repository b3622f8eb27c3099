// Text morphs: when the text of an element with a morphing content
// transition changes, every grapheme cluster of the new text that also
// occurs in the old one is paired with a glyph of the old text, so that the
// pair can travel from the old place to the new one while the rest fades.
#pragma once

#include <cstdint>
#include <vector>

#include "ruvo/internal/text/text.h"
#include "ruvo/ui/color.h"

namespace ruvo::ui {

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
// The glyphs of l drawn at (x, y) in colour c, into out.
void glyphsOf(const text::Layout& l, std::vector<morphGlyph>& out, float x, float y, Color c);

// The pairing limits: combinations up to kMorphLCS are paired by common
// subsequence; above kMorphMost nothing is paired.
inline constexpr uint64_t kMorphLCS = 65536, kMorphMost = 1048576;

}  // namespace ruvo::ui
