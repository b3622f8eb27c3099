/*
 * Turns a list of commits into the coloured lane graph drawn beside them, and prepares branch
 * names and message paragraphs for display. BuildGraphRows walks the commits once and records the
 * lanes before and after each; GraphRailLayout reduces such a row to at most three columns of line
 * segments; graphRail and graphPaint turn that cell into painting. Lanes are views into the
 * entries' hashes, so the entries have to outlive the rows. A commit has to come before its
 * parents, or its line never meets them.
 */
#include "internal/screens/rail/graph.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "internal/theme/theme.h"

namespace nadro::screens::rail {

namespace {

// Hues in degrees. laneColor picks one by the lane modulo 5, so the length and that divisor have
// to change together.
constexpr double kLaneHues[] = {212, 28, 268, 168, 320};

// Lanes from the third on share the last column: lane 7 is drawn in column 2.
int displayCol(int i) { return std::min(i, 2); }

// The lane list of the walk, with the hashes awaited and the free lanes
// indexed so that a commit with many parents stays linear.
class lanes {
 public:
  // Each slot holds the hash its lane waits for, or is empty when the lane is free. Between take
  // and set, a slot is empty without being in free_.
  std::vector<std::string_view> v;

  // The index is asked first, so the scan runs only when some lane does hold the hash.
  int lowest(std::string_view h) const {
    if (h.empty() || held_.find(h) == held_.end()) return -1;
    for (size_t i = 0; i < v.size(); i++)
      if (v[i] == h) return int(i);
    return -1;
  }
  bool holds(std::string_view h) const { return !h.empty() && held_.find(h) != held_.end(); }
  // The lowest free lane, appended when none is free.
  int take() {
    if (!free_.empty()) {
      int i = *free_.begin();
      free_.erase(free_.begin());
      return i;
    }
    v.emplace_back();
    return int(v.size() - 1);
  }
  // The old hash is released before the slot is overwritten, which keeps held_ and free_ in step
  // with v.
  void set(int i, std::string_view h) {
    if (!v[i].empty()) drop(v[i]);
    else free_.erase(i);
    v[i] = h;
    if (h.empty()) free_.insert(i);
    else held_[h]++;
  }
  // Only free lanes at the end go; an inner one stays, so that the lanes to its right keep their
  // columns. Their indexes leave free_ too, or take could return one past the end.
  void trim() {
    while (!v.empty() && v.back().empty()) {
      free_.erase(int(v.size() - 1));
      v.pop_back();
    }
  }

 private:
  // Hashes are counted because two children may wait for the same parent in different lanes.
  void drop(std::string_view h) {
    auto it = held_.find(h);
    if (it != held_.end() && --it->second == 0) held_.erase(it);
  }
  std::unordered_map<std::string_view, int> held_;
  std::set<int> free_;
};

}  // namespace

// Take M with parents A and B, then A with parent B, then B. M opens lane 0 and leaves A, B. A
// sits in lane 0 and leaves B, B. B also takes lane 0, lane 1 ends there, and no lanes remain.
std::vector<GraphRow> BuildGraphRows(const std::vector<hook::gatewayapi::HistoryEntry>& entries, bool working) {
  std::vector<GraphRow> rows;
  rows.reserve(entries.size());
  lanes L;
  // The first commit then finds a lane already waiting for it, so a line is drawn above its dot.
  if (working && !entries.empty()) L.set(L.take(), entries[0].Ref);
  for (const auto& e : entries) {
    std::string_view ref = e.Ref;
    GraphRow row;
    int col = L.lowest(ref);
    bool tip = col < 0;
    if (tip) {
      col = L.take();
      L.set(col, ref);
    }
    row.Column = col;
    row.LanesBefore = L.v;
    // No earlier row waited for this commit, so nothing may lead into its dot from above.
    if (tip) row.LanesBefore[col] = {};
    // The other lanes waiting for this commit end here. LanesBefore is already saved, so the
    // layout can still draw them joining the dot.
    if (!ref.empty()) {
      for (size_t i = 0; i < L.v.size(); i++)
        if (int(i) != col && L.v[i] == ref) L.set(int(i), {});
    }
    static const std::vector<std::string> none;
    const auto& parents = e.Parents ? *e.Parents : none;
    // The first parent continues in the commit's own lane, even if another lane waits for it too.
    // Without parents the lane becomes free.
    L.set(col, parents.empty() ? std::string_view() : std::string_view(parents[0]));
    for (size_t k = 1; k < parents.size(); k++) {
      std::string_view p = parents[k];
      if (p.empty() || L.holds(p)) continue;
      L.set(L.take(), p);
    }
    L.trim();
    row.LanesAfter = L.v;
    rows.push_back(std::move(row));
  }
  return rows;
}

GraphCell GraphRailLayout(const GraphRow& row, bool below) {
  GraphCell cell;
  const auto& before = row.LanesBefore;
  const auto& after = row.LanesAfter;
  size_t w = std::max({before.size(), after.size(), size_t(std::max(row.Column, 0)) + 1});
  cell.Width = int(std::min<size_t>(w, 3));
  cell.Dot = displayCol(std::max(row.Column, 0));
  // The hash of the commit itself, or empty for a tip, which therefore gets no joins.
  std::string_view target;
  if (row.Column >= 0 && size_t(row.Column) < before.size()) target = before[row.Column];
  for (size_t i = 0; i < before.size(); i++) {
    if (before[i].empty()) continue;
    int ci = displayCol(int(i));
    // A lane folded into the dot's own column has no distance to curve across, so it is drawn as a
    // straight line.
    if (int(i) != row.Column && !target.empty() && before[i] == target && ci != cell.Dot)
      cell.Segs.push_back({SegJoin, ci, cell.Dot, int(i)});
    else
      cell.Segs.push_back({SegAbove, ci, ci, int(i)});
  }
  // Marks the lanes that begin at this row and so curve out of the dot instead of passing straight
  // through.
  std::vector<char> fresh(after.size(), 0);
  for (size_t i = 0; i < after.size(); i++) {
    if (after[i].empty() || int(i) == row.Column) continue;
    if (i < before.size() && before[i] == after[i]) continue;
    if (displayCol(int(i)) == cell.Dot) continue;
    fresh[i] = 1;
  }
  if (below) {
    for (size_t k = 0; k < after.size(); k++) {
      if (after[k].empty() || fresh[k]) continue;
      int ck = displayCol(int(k));
      cell.Segs.push_back({SegBelow, ck, ck, int(k)});
    }
  }
  for (size_t i = 0; i < after.size(); i++)
    if (fresh[i]) cell.Segs.push_back({SegFork, cell.Dot, displayCol(int(i)), int(i)});
  return cell;
}

// Takes the hue in degrees, of any sign, and saturation and lightness from 0 to 1. For 28, 0.6 and
// 0.56, C is 0.528 and m is 0.296, which gives 210, 138, 75.
ui::Color hsl(double h, double s, double l) {
  double hh = std::fmod(h, 360.0);
  if (hh < 0) hh += 360;
  hh /= 60;
  double C = s * (1 - std::fabs(2 * l - 1));
  double X = C * (1 - std::fabs(std::fmod(hh, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  if (hh < 1) r = C, g = X;
  else if (hh < 2) r = X, g = C;
  else if (hh < 3) g = C, b = X;
  else if (hh < 4) g = X, b = C;
  else if (hh < 5) r = X, b = C;
  else r = C, b = X;
  double m = l - C / 2;
  auto ch = [m](double v) {
    double x = std::round((v + m) * 255);
    if (!(x >= 0)) return uint8_t(0);  // NaN too
    return uint8_t(std::min(x, 255.0));
  };
  return ui::Color(ch(r), ch(g), ch(b), 255);
}

// Lane 0 has the theme's blue, so the first hue is reached only at lane 5.
ui::Color laneColor(const theme::Theme& t, int lane) {
  if (lane <= 0) return t.SyntaxBlue;
  return hsl(kLaneHues[lane % 5], 0.6, 0.56);
}

// Each line covers half the cell's height, so those of neighbouring rows meet at the cell's edge.
// The curves are vertical at that edge and horizontal at the dot.
void paintGraphSeg(ui::Painter& p, const GraphSeg& s, ui::Rect cell, ui::Color c) {
  auto x = [&](int col) { return cell.X + float(col) * kGraphColumn + kGraphColumn / 2; };
  float m = cell.Y + cell.H / 2;
  switch (s.Kind) {
    case SegAbove:
      p.Fill({x(s.From) - 0.5f, cell.Y, 1, cell.H / 2}, c);
      break;
    case SegBelow:
      p.Fill({x(s.From) - 0.5f, m, 1, cell.H / 2}, c);
      break;
    case SegJoin: {
      ui::Path path;
      path.MoveTo(x(s.From), cell.Y).QuadTo(x(s.From), m, x(s.To), m);
      p.StrokePath(path, 1, c);
      break;
    }
    case SegFork: {
      ui::Path path;
      path.MoveTo(x(s.From), m).QuadTo(x(s.To), m, x(s.To), cell.Y + cell.H);
      p.StrokePath(path, 1, c);
      break;
    }
  }
}

void paintGraphDot(ui::Painter& p, int col, bool hollow, ui::Rect cell, ui::Color dot, ui::Color ring) {
  float cx = cell.X + float(col) * kGraphColumn + kGraphColumn / 2;
  float m = cell.Y + cell.H / 2;
  p.Fill({cx - 3.5f, m - 3.5f, 7, 7}, dot, 3.5f);
  if (hollow) p.Fill({cx - 2, m - 2, 4, 4}, ring, 2);
}

ui::Element graphRail(ui::Context& c, const GraphRow& row, bool below, bool hollow) {
  return graphRail(c, GraphRailLayout(row, below), row.Column, hollow);
}

namespace {

// The cell's segments and dot in their colours. Placed: the cell is the
// painted box's inset points from its start edge (its right edge when rtl),
// as wide as the cell's columns; else the whole box.
ui::PaintFunc cellPaint(ui::Context& c, const GraphCell& cell, int column, bool hollow, bool placed, float inset,
                        bool rtl) {
  const theme::Theme& t = theme::Of(c);
  struct painted {
    GraphSeg seg;
    ui::Color color;
  };
  // Colours are looked up now and stored by value, so painting needs neither the context nor the
  // theme.
  std::vector<painted> segs;
  segs.reserve(cell.Segs.size());
  for (const GraphSeg& s : cell.Segs) segs.push_back({s, laneColor(t, s.Lane)});
  ui::Color dot = laneColor(t, column), ring = t.BgTerm;
  int dotCol = cell.Dot;
  float w = float(cell.Width) * kGraphColumn;
  return [segs = std::move(segs), dot, ring, dotCol, hollow, placed, inset, rtl, w](ui::Painter& p, ui::Rect b) {
    ui::Rect r = b;
    // Right to left moves the cell as a whole; its columns still run from left to right.
    if (placed) r = {rtl ? b.X + b.W - inset - w : b.X + inset, b.Y, w, b.H};
    for (const painted& s : segs) paintGraphSeg(p, s.seg, r, s.color);
    // The dot is painted last to cover the line ends that meet under it.
    paintGraphDot(p, dotCol, hollow, r, dot, ring);
  };
}

}  // namespace

ui::Element graphRail(ui::Context& c, const GraphCell& cell, int column, bool hollow) {
  return ui::Box(c)
      .Width(float(cell.Width) * kGraphColumn)
      .Shrink(0)
      .AlignSelf(ui::AlignStretch)
      .Draw(cellPaint(c, cell, column, hollow, false, 0, false));
}

ui::PaintFunc graphPaint(ui::Context& c, const GraphCell& cell, int column, bool hollow, float inset, bool rtl) {
  return cellPaint(c, cell, column, hollow, true, inset, rtl);
}

// Maps a commit's short hash to the branch names shown there. A name with a slash counts as
// remote. If main and origin/main share a commit, main is dropped unless it is the current branch.
BranchMap BuildBranchMap(const std::optional<hook::gatewayapi::BranchList>& list) {
  BranchMap out;
  if (!list || !list->Branches) return out;
  std::set<std::string_view> remoteTips;
  for (const auto& b : *list->Branches)
    if (b.Name.find('/') != std::string::npos && !b.ShortRef.empty()) remoteTips.insert(b.ShortRef);
  for (const auto& b : *list->Branches) {
    if (b.ShortRef.empty() || b.Name.ends_with("/HEAD")) continue;
    bool local = b.Name.find('/') == std::string::npos;
    if (local && b.Name != list->Current && remoteTips.count(b.ShortRef)) continue;
    out[b.ShortRef].push_back(b.Name);
  }
  return out;
}

// Two or more line feeds in a row end a paragraph. "Fix\n  typo\n\n\nMore" gives "Fix typo" and
// "More". Spaces without a line feed among them stay as written, and blank paragraphs are dropped.
std::vector<std::string> MessageParagraphs(std::string_view message) {
  auto space = [](char ch) { return ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r' || ch == ' '; };
  std::vector<std::string> out;
  auto piece = [&](std::string_view s) {
    // Runs of white space holding a line feed become one space.
    std::string text;
    size_t i = 0;
    while (i < s.size()) {
      if (!space(s[i])) {
        text += s[i++];
        continue;
      }
      size_t j = i;
      bool lf = false;
      while (j < s.size() && space(s[j])) lf |= s[j++] == '\n';
      text.append(lf ? std::string_view(" ") : s.substr(i, j - i));
      i = j;
    }
    size_t b = 0, e = text.size();
    auto trimmed = [](char ch) { return ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r' || ch == ' '; };
    while (b < e && trimmed(text[b])) b++;
    while (e > b && trimmed(text[e - 1])) e--;
    if (e > b) out.push_back(text.substr(b, e - b));
  };
  size_t start = 0, i = 0;
  while (i < message.size()) {
    if (message[i] == '\n' && i + 1 < message.size() && message[i + 1] == '\n') {
      piece(message.substr(start, i - start));
      while (i < message.size() && message[i] == '\n') i++;
      start = i;
      continue;
    }
    i++;
  }
  piece(message.substr(start));
  return out;
}

}  // namespace nadro::screens::rail
