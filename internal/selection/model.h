// The selection across the rows of a document, named by row key and
// code-point offset; case-insensitive find over row texts; and the cache of
// shaped and wrapped rows of one selectable surface.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "internal/logic/quotes.h"
#include "internal/selection/layout.h"
#include "internal/selection/pieces.h"

namespace nadro::selection {

using logic::TranscriptAnchor;
using logic::TranscriptPoint;

// The selectable text of one row: its units joined by their separators.
// Pads are the offsets (code points, ascending) of characters that are
// drawn but not part of the text, such as the padding around inline code:
// a copy leaves them out.
struct RowText {
  std::string Text{};
  int Runes = 0;
  std::vector<int> Bases{};
  std::vector<int> Pads{};
};

// The rows of one selectable document, in display order.
class Doc {
 public:
  virtual ~Doc() = default;
  virtual std::pair<int, bool> Index(std::string_view key) const = 0;
  virtual std::string Key(int row) const = 0;
  virtual int Len() const = 0;
  virtual RowText Text(int row) const = 0;
  // The code points of Text(row).Text, pads included.
  virtual int Runes(int row) const { return Text(row).Runes; }
};

struct Point {
  std::string Row;
  int Off = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Range {
  int A = 0, B = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Hit {
  std::string Row;
  Range R;
  friend bool operator==(const Hit&, const Hit&) = default;
};

struct Ends {
  Point start, end;
  int si = 0, ei = 0;
};

struct Selection {
  Point Anchor, Focus;
  bool Active = false;
  friend bool operator==(const Selection&, const Selection&) = default;

  bool Empty() const;
  // The ends in document order; none when empty or a row is missing.
  std::optional<Ends> Ordered(const Doc& d) const;
  struct Part {
    int a = 0, b = 0;
  };
  // The selected part of one row.
  std::optional<Part> In(const Doc& d, int row) const;
  std::string SelectedText(const Doc& d) const;
  std::optional<TranscriptAnchor> AnchorOf(const Doc& d) const;
};

// Document order of two points: -1, 0 or 1 (0 also when a row is missing).
int Compare(const Doc& d, const Point& p, const Point& q);
// The text from start to end, rows joined by a blank line; rows without
// text add nothing, and no row's pads are in it.
std::string Text(const Doc& d, const Point& start, const Point& end);
// The length in code points of the rows' text from start to end, pads
// included (so it measures offsets), the blank lines between rows counted;
// -1 when a row is missing or the end row precedes the start row.
int TextLen(const Doc& d, const Point& start, const Point& end);
Selection SelectAll(const Doc& d);
// The anchor as an active selection while the text between its ends still
// has the stored length.
std::optional<Selection> Resolve(const Doc& d, const TranscriptAnchor& a);
// to moved back over trailing white space, across rows, never before from.
Point LastText(const Doc& d, const Point& from, const Point& to);

// The case-folded form used for matching; keeps the code-point count (each
// invalid byte becomes one U+FFFD).
std::string Fold(std::string_view text);
// All non-overlapping matches of needle in haystack, in code points.
std::vector<Range> FindAll(std::string_view haystack, std::string_view needle);
// The part of a sorted, non-overlapping range list that overlaps [a, b).
std::span<const Range> findIn(std::span<const Range> ranges, int a, int b);

// The code points [lo, hi) of text (cut at its end), invalid bytes as U+FFFD,
// leaving out those at the offsets in skip (ascending).
std::string cutRunes(std::string_view text, int lo, int hi, std::span<const int> skip = {});

// A block as laid out for drawing: one layout, or for a block longer than
// kPieceRunes its pieces.
struct Laid {
  LayoutPtr One;
  LongPtr Many;
};

// The shaped and wrapped text of each row of a surface, by row key. What it
// keeps is bounded: past kCacheBytes of shaping and wrapping held, the rows
// least recently asked for are forgotten, never those asked for in this
// frame or the one before (Frame), so rows on screen are not shaped again
// each frame.
// The rows kept are those near the view: a row scrolled far away is shaped
// again when it comes back.
inline constexpr size_t kCacheBytes = size_t(6) << 20;

class Cache {
 public:
  std::shared_ptr<selection::Shaper> Shaper;

  LayoutPtr Layout(const std::string& key, const Block& block, const Style& style, float width);
  // As Layout, but a block longer than kPieceRunes comes in pieces, none of
  // them shaped yet.
  Laid Text(const std::string& key, const Block& block, const Style& style, float width);
  // Whether the row under key was laid out from this block (same Id and
  // objects, when it has an Id) and style: then Text takes it without its
  // spans.
  bool Holds(const std::string& key, const Block& block, const Style& style) const;
  // Takes the pieces of the row under key made elsewhere (on another
  // thread, from the block and style Text would be given): Text and Holds
  // know them as their own, and they shape with this cache's Shaper.
  void Adopt(const std::string& key, LongPtr pieces);
  // How many blocks Text and Extent cut into pieces themselves.
  uint64_t Cuts() const { return cuts; }
  // Estimated for a block longer than kPieceRunes.
  std::pair<float, float> Extent(const std::string& key, const Block& block, const Style& style);
  void Reset();
  // Forgets the row under key: its shaping and its wrapping.
  void Drop(const std::string& key);
  // Forgets every row whose key gone names.
  void DropIf(const std::function<bool(const std::string&)>& gone);
  // Starts a frame: the rows asked for in it and in the frame before stay
  // (an owner that never calls it has every row but the newest forgotten
  // past the bound).
  void Frame() { frame++; }
  // How many rows are shaped.
  size_t Len() const { return rows ? rows->size() : 0; }
  // The memory of the shaping and wrapping kept (Shaped::Bytes,
  // Layout::Bytes, Long::KeptBytes), as of the last call.
  size_t Bytes() const { return total; }

 private:
  // A row's shaping and its last wrapping (of that shaping), or its pieces,
  // found by one lookup of the key.
  struct row {
    ShapedPtr shaped;
    LayoutPtr laid;
    LongPtr pieces;
    size_t cost = 0;
    // The memory of shaped and of laid, taken as each is made.
    size_t shapedBytes = 0, laidBytes = 0;
    uint64_t used = 0;  // the frame it was last asked for in
    std::list<std::string>::iterator at;
  };
  row& shape(const std::string& key, const Block& block, const Style& style);
  row& find(const std::string& key);
  void erase(std::unordered_map<std::string, row>::iterator it);
  // Counts the row's cost again and forgets the least recently used rows
  // (never r, nor one asked for in this frame or the last) while over the
  // bound.
  void account(row& r);
  std::optional<std::unordered_map<std::string, row>> rows;
  std::list<std::string> order;  // most recently used first
  size_t total = 0;
  uint64_t frame = 0;  // none yet: the bound spares no row but the one asked for
  uint64_t cuts = 0;
};

}  // namespace nadro::selection
