// A block too long to shape at once (a reply of one 20 MB line, a code block
// of many thousand lines) is cut into pieces of at most kPieceRunes code
// points and each piece is shaped and wrapped only when it shows. Pieces
// that were never laid out have an estimated height (their line count and
// the block's average advance), replaced by the real one once laid out;
// only a bounded number of laid pieces is kept, the least recently used
// going first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/selection/layout.h"

namespace nadro::selection {

// Blocks longer than this are laid out in pieces of at most this length.
inline constexpr int kPieceRunes = 4096;
// Code points of laid pieces one long block keeps beyond those in use since
// the last Begin.
inline constexpr int kLongKeptRunes = 16 * kPieceRunes;

// Where a piece starts: a code point of the block and the same place as a
// span and a byte in it.
struct pieceAt {
  int rune = 0;
  size_t span = 0, byte = 0;
};

// The cut of a block into pieces: starts in order, the first at 0, and the
// block's end last. Cuts go after a line end when there is one in the last
// half of a piece, else after a space, else at a grapheme start; never
// inside a span shown by an object.
struct pieceCut {
  std::vector<pieceAt> at;
  // Per piece: hard lines, and the longest of them in code points.
  std::vector<int> lines, longest;
};
pieceCut cutPieces(const Block& b, int limit = kPieceRunes);
// The code points [a, b) of the block as a block of their own: spans cut,
// objects kept with the spans they show. skel, when given, holds the spans
// without their texts, copied in place of the long ones.
Block pieceBlock(const Block& b, const pieceAt& from, const pieceAt& to,
                 const std::vector<ui::Span>* skel = nullptr);

class Long;
using LongPtr = std::shared_ptr<Long>;

class Long {
 public:
  Long(Block block, Style style, std::shared_ptr<selection::Shaper> shaper);

  const Block& block() const { return block_; }
  const Style& style() const { return given_; }
  BlockKind Kind() const { return block_.Kind; }
  int Len() const { return cut_.at.back().rune; }
  int Pieces() const { return int(cut_.at.size()) - 1; }
  std::pair<int, int> Range(int i) const { return {cut_.at[size_t(i)].rune, cut_.at[size_t(i) + 1].rune}; }
  // The piece holding code point off (the last one for the end).
  int PieceAt(int off) const;

  // Starts a use at a width: heights are for it from now on; laid pieces
  // used before this call may be dropped.
  void Begin(float width);
  float Wrap() const { return width_; }
  float Height();
  // The widest piece (estimated for those not laid out).
  float Width();
  // Where piece i starts, from the block's top.
  float Top(int i);
  // The pieces overlapping [y0, y1] from the block's top.
  std::pair<int, int> PiecesIn(float y0, float y1);
  // Piece i shaped and wrapped, made now when it is not kept.
  LayoutPtr Piece(int i);
  // Forgets every laid piece (their heights stay known).
  void Release();
  // Whether a piece's place or height changed since the last call.
  bool Moved();
  // Code points of the pieces kept, and how many pieces were shaped in all.
  int KeptRunes() const { return keptRunes_; }
  // The memory of the pieces kept, shaping and wrapping.
  size_t KeptBytes() const { return keptBytes_; }
  int Shaped() const { return shapedCount_; }
  // The first piece's text, for the accessible name.
  std::string Label() const;
  // (minimum width, natural width) estimated without shaping.
  std::pair<float, float> Extent();

  // Lays out the pieces near the band painted last (a band's height on
  // either side), so that they have their heights before they show.
  void LayAhead();
  // The band [y0, y1] of the block, from its top, that a paint shows when
  // the block's box starts at top and the visible rectangle spans
  // [visTop, visTop + visH); kept as the band painted last. Empty when none
  // of it shows.
  std::optional<std::pair<float, float>> See(float visTop, float visH, float top, float height);
  // Calls f(i, piece, y) for the pieces of the band [y0, y1] in order, y
  // where each starts from the block's top: the first goes where the band's
  // box was built for, the rest follow by their real heights (one laid out
  // only now may not have its estimated one), as far as the band reaches.
  template <class F>
  void EachIn(float y0, float y1, F&& f) {
    const int first = PiecesIn(y0, y1).first;
    float y = Top(first);
    for (int i = first; i < Pieces() && y <= y1; i++) {
      LayoutPtr l = Piece(i);
      f(i, l, y);
      y += l->Height;
    }
  }

  // The band of the block painted last (from its top), to lay out ahead.
  float seenTop = -1, seenBottom = -1;

 private:
  friend class Cache;  // gives pieces made elsewhere its shaper
  struct slot {
    ShapedPtr shaped;
    LayoutPtr laid;
    uint64_t used = 0;
    size_t bytes = 0;
  };
  float average() const;
  float estimate(int i) const;
  void sum();
  void trim(int keep);

  Block block_;
  std::vector<ui::Span> skel_;
  Style given_;
  std::shared_ptr<selection::Shaper> shaper_;
  pieceCut cut_;
  float lineH_ = 0, size_ = 13;
  float width_ = 0;
  std::vector<float> h_, w_;
  float natural_ = 0;
  std::vector<uint8_t> known_;
  std::vector<double> top_, told_;
  bool dirty_ = true;
  double advSum_ = 0, advRunes_ = 0;
  std::unordered_map<int, slot> kept_;
  int keptRunes_ = 0, shapedCount_ = 0;
  size_t keptBytes_ = 0;
  uint64_t tick_ = 0, begun_ = 0;
};

}  // namespace nadro::selection
