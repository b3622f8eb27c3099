// The layout cache's records: what an element's box was computed from, and
// the box, kept in its state so that an unchanged subtree is not laid out
// again in the next frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ruvo/ui/node.h"

namespace ruvo::ui {

// The layout-relevant part of a text style (set bits masked with 0x8866f).
struct textLayoutKey {
  uint32_t set = 0;
  std::string family, features, lang;
  float size = 0, lineHeight = 0, spacing = 0, tabSize = 0;
  int64_t weight = 0;
  bool italic = false, fixedLine = false;
  Align align = AlignStart;
};
inline constexpr uint32_t kLayoutTextBits = 0x8866f;
inline constexpr uint32_t kLayoutFlags = 0x601f0;

// Fields that reuse reads (the box and what the comparison checks first)
// come first, so a reused element touches few cache lines of its record;
// the style starts a line, and the text key's set bits share its last.
struct alignas(64) layoutRecord {
  uint64_t layout = 0;
  bool ok = false, sized = false, boxed = false, hidden = false, measuredOK = false;
  uint8_t intrOK = 0;
  int32_t index = 0, nchild = 0;
  uint32_t flags = 0;
  float w = 0, h = 0;
  Rect box;
  uint64_t parent = 0;
  double contentW = 0, contentH = 0;
  text::LayoutPtr tl;
  std::array<float, 2> media{};
  uint32_t tsSet = 0;  // ts.set, read here so that most elements never touch ts
  alignas(64) layoutStyle style;
  textLayoutKey ts;
  std::vector<Track> cols, rows;
  ui::measured measured;
};

// The engine's counters of the cache.
struct layoutCounters {
  uint64_t layouts = 0;   // passes begun
  uint64_t laySeq = 0;    // stamped on each layoutBox
  uint32_t computed = 0;  // boxes computed rather than reused in the last pass
  int depth = 0;          // the tree's depth, as the last pass found it
  uint64_t layGen = 0;
  bool layGenOK = false;
  bool noLayoutCache = false;
  // The marks of markTree wait for the layout of the pass (epoch) they
  // were made in.
  bool marked = false;
  uint64_t markedEpoch = 0;
};

// Whether two layout styles lay out alike: the plain fields compared as
// bits, then the texts.
bool sameStyle(const layoutStyle& a, const layoutStyle& b);

// Whether the record's text properties equal those of the style.
bool same(const textLayoutKey& rec, const textStyle* style);
textLayoutKey layoutOfText(const textStyle* style);

}  // namespace ruvo::ui
