// Link detection on the screen's text: URLs and file paths found in the
// rows of the viewport, joined over soft wraps and over lines the program
// broke itself, never across a box-drawing border between panes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ruvo::plugins::terminal {

// One viewport row as the finder sees it.
struct linkRow {
  std::vector<uint32_t> text;  // code points
  std::vector<int> cols;       // the column of each, ascending
  bool wrap = false;           // soft-wrapped into the next row

  // The first code point at a column; U+0020 when the column has none.
  uint32_t at(int c) const;
  bool has(int c) const;
  // The column after the cell that starts at c.
  int past(int c, int width) const;
};

struct linkSpan {
  int row = 0, x0 = 0, x1 = 0;
  bool operator==(const linkSpan&) const = default;
};

struct linkMatch {
  std::string text;
  int64_t first = 0, end = 0;  // positions: the first and the one after the last
};
// Finds a link in a logical line's code points, each with its position, at
// the hovered position.
using linkMatcher = std::function<std::optional<linkMatch>(const std::vector<uint32_t>& text,
                                                           const std::vector<int64_t>& pos, int64_t hovered)>;

std::optional<linkMatch> urlAt(const std::vector<uint32_t>& text, const std::vector<int64_t>& pos, int64_t hovered);
std::optional<linkMatch> pathAt(const std::vector<uint32_t>& text, const std::vector<int64_t>& pos, int64_t hovered);

// The pane around a hovered cell.
class linkBlock {
 public:
  const std::vector<linkRow>* rows = nullptr;
  int width = 0, x0 = 0, x1 = 0, textEnd = 0;

  struct Found {
    std::string text;
    std::vector<linkSpan> spans;
  };
  std::optional<Found> find(const linkMatcher& m, bool joinHardBreaks, int col, int row) const;
  // Whether a run ending before column f on the row goes on at the start of
  // the next row.
  bool runsOn(int row, int f) const;

  // Exposed for tests.
  int end(int row) const;
  bool wrapped(int row) const;
  bool joins(int row) const;

 private:
  bool blank(int row, int c) const;
  bool samePane(int row) const;
  std::pair<std::vector<uint32_t>, int> token(int row) const;
};

std::optional<linkBlock> newLinkBlock(const std::vector<linkRow>& rows, int width, int col, int row);

}  // namespace ruvo::plugins::terminal
