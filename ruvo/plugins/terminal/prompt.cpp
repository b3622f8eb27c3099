/*
 * Turns a click into arrow keys by counting characters, not columns. promptClick finds the block
 * of rows around the cursor and records each row's character columns, text end and wrap;
 * promptArrows then counts the characters before click and cursor and emits one key per character
 * of difference.
 */
#include "ruvo/plugins/terminal/prompt.h"

#include <algorithm>

namespace ruvo::plugins::terminal {

namespace {

// Characters before the position: whole rows above y (their line breaks
// counted when not wrapped), then the characters of row y left of x.
int64_t position(const std::vector<promptRow>& rows, const std::vector<int>& limits, int x, int y) {
  int64_t n = 0;
  for (int r = 0; r < y && r < int(rows.size()); r++) {
    for (int c : rows[r].cols)
      if (c < limits[r]) n++;
    if (!rows[r].wrap) n++;
  }
  if (y >= 0 && y < int(rows.size()))
    for (int c : rows[y].cols)
      if (c < limits[y] && c < x) n++;
  return n;
}

}  // namespace

std::string promptArrows(const std::vector<promptRow>& rows, int curX, int curY, int clickX, int clickY,
                         bool appKeys) {
  std::vector<int> limits(rows.size());
  for (size_t r = 0; r < rows.size(); r++) {
    if (rows[r].wrap) {
      // A wrapped row runs on into the next, so its trailing spaces count too.
      limits[r] = INT32_MAX;
      continue;
    }
    limits[r] = rows[r].end;
    // Spaces typed before the cursor lie past the last non-space: with end 4, cursor 6 and a click
    // at 3 in single-width text, this gives three lefts, not one.
    if (int(r) == curY) limits[r] = std::max(limits[r], curX);
  }
  int64_t p = position(rows, limits, clickX, clickY);
  int64_t c = position(rows, limits, curX, curY);
  std::string key = appKeys ? "\x1bO" : "\x1b[";
  key += p > c ? 'C' : 'D';
  std::string out;
  // Equal positions give an empty string.
  for (int64_t i = 0; i < (p > c ? p - c : c - p); i++) out += key;
  return out;
}

std::optional<std::string> promptClick(const vt::Terminal& t, int col, int row) {
  if (t.AltScreen() || !t.AtBottom()) return std::nullopt;
  auto [cx, cy] = t.Cursor();
  if (t.Row(cy).first == 0) return std::nullopt;
  int rows = t.Size().second;
  int first = cy, last = cy;
  while (first > 0 && t.Row(first).first == PROMPT_CONTINUATION) first--;
  while (last + 1 < rows && t.Row(last + 1).first == PROMPT_CONTINUATION) last++;
  if (row < first || row > last) return std::nullopt;
  std::vector<promptRow> block;
  for (int r = first; r <= last; r++) {
    auto [text, cols] = t.RowText(r);
    promptRow pr;
    pr.cols = std::move(cols);
    for (size_t i = text.size(); i-- > 0;) {
      if (text[i] != ' ' && i < pr.cols.size()) {
        pr.end = pr.cols[i] + 1;
        break;
      }
    }
    pr.wrap = t.Row(r).second;
    block.push_back(std::move(pr));
  }
  // Rows become relative to the block's first, matching the indices of `block`.
  return promptArrows(block, cx, cy - first, col, row - first, t.Mode(1));
}

}  // namespace ruvo::plugins::terminal
