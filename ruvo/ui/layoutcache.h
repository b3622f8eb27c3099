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

// The layout style as a record keeps it: a bit for each 32-bit word of the
// style's plain part (the fields before text) that differs from that word
// of a default style, then the lengths of the text, the ellipsis and the
// spans, then the differing words in order and the bytes of the three
// strings. Equal keys hold equal bytes, so they lay out alike. Most elements
// set a few fields and short texts: their key fits the record's inline
// lines; a longer one is kept on the heap.
inline constexpr size_t kStylePlain = 216;  // bytes before layoutStyle::text
inline constexpr size_t kStyleWords = kStylePlain / 4;
inline constexpr size_t kStyleKeyHead = 8 + 3 * 4;
inline constexpr size_t kStyleKeyInline = 128;

// The record's first line holds what every comparison reads and the size
// reuse checks; the next holds the measurements, which layout takes back
// only when it reads them (pullMeasured), then the style's key, so the
// marking of an unchanged element with a short key reads its record's first
// and third lines. The box fields of reuse fill the line after
// the key; the long keys, the text key and the tracks, which most elements
// never have, come last.
struct alignas(64) layoutRecord {
  uint64_t layout = 0;
  bool ok = false, sized = false, boxed = false, hidden = false, measuredOK = false;
  uint8_t intrOK = 0;
  bool tracks = false;  // cols or rows is not empty
  int32_t index = 0, nchild = 0;
  uint32_t flags = 0;
  uint32_t tsSet = 0;  // ts.set, read here so that most elements never touch ts
  uint64_t parent = 0;
  std::array<float, 2> media{};
  float w = 0, h = 0;
  uint32_t keySize = 0;  // bytes of the style's key (0: none kept)
  alignas(64) ui::measured measured;
  alignas(64) unsigned char key[kStyleKeyInline];  // the key when keySize <= kStyleKeyInline
  alignas(64) Rect box;
  double contentW = 0, contentH = 0;
  text::LayoutPtr tl;
  std::string keyHeap;  // the key when longer
  textLayoutKey ts;
  std::vector<Track> cols, rows;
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

// Whether the record's text properties equal those of the style.
bool same(const textLayoutKey& rec, const textStyle* style);
textLayoutKey layoutOfText(const textStyle* style);

}  // namespace ruvo::ui
