// The history's lane graph: which lanes run past each commit, the segments
// of one row's cell and their colours and painting; the branch names shown
// on commits and the paragraphs of a commit message.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/gatewayapi/gatewayapi.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/path.h"
#include "ruvo/ui/ui.h"

namespace nadro::theme {
struct Theme;
}

namespace nadro::screens::rail {

namespace ui = ruvo::ui;

// One commit's row. Each lane names the commit it is heading for; empty is a
// free lane. The names view the hashes of the entries the rows were built
// from, which must outlive the rows.
struct GraphRow {
  int Column = 0;
  std::vector<std::string_view> LanesBefore;
  std::vector<std::string_view> LanesAfter;
  bool operator==(const GraphRow&) const = default;
};

enum SegKind : int { SegAbove = 0, SegBelow = 1, SegJoin = 2, SegFork = 3 };

struct GraphSeg {
  SegKind Kind = SegAbove;
  int From = 0, To = 0;
  int Lane = 0;
  bool operator==(const GraphSeg&) const = default;
};

struct GraphCell {
  std::vector<GraphSeg> Segs;  // in paint order
  int Width = 1;               // in columns, 1 to 3
  int Dot = 0;                 // the dot's column, 0 to 2
};

inline constexpr float kGraphColumn = 12;

// The rows of entries, newest first; working starts the first commit's lane
// above it, where the working-tree row sits.
std::vector<GraphRow> BuildGraphRows(const std::vector<hook::gatewayapi::HistoryEntry>& entries, bool working);
// The cell of a row; below: another commit row follows.
GraphCell GraphRailLayout(const GraphRow& row, bool below);

// An opaque colour of hue (degrees), saturation and lightness (0 to 1).
ui::Color hsl(double h, double s, double l);
// Lane 0 is the theme's blue; the others cycle through the lane hues.
ui::Color laneColor(const theme::Theme& t, int lane);

void paintGraphSeg(ui::Painter& p, const GraphSeg& s, ui::Rect cell, ui::Color c);
void paintGraphDot(ui::Painter& p, int col, bool hollow, ui::Rect cell, ui::Color dot, ui::Color ring);
// Builds the graph cell of one commit row into the current parent.
ui::Element graphRail(ui::Context& c, const GraphRow& row, bool below, bool hollow);
// The same from the row's cell and the commit's lane, laid out before.
ui::Element graphRail(ui::Context& c, const GraphCell& cell, int column, bool hollow);
// The paint of that cell for the row itself to draw, the cell at inset
// points from the row's start edge (its right edge when rtl) and as tall
// as the row: the cell without an element of its own.
ui::PaintFunc graphPaint(ui::Context& c, const GraphCell& cell, int column, bool hollow, float inset, bool rtl);

// Short commit hash to the branch names shown on that commit.
using BranchMap = std::map<std::string, std::vector<std::string>, std::less<>>;
BranchMap BuildBranchMap(const std::optional<hook::gatewayapi::BranchList>& list);

// The paragraphs of a commit message, each on one line.
std::vector<std::string> MessageParagraphs(std::string_view message);

}  // namespace nadro::screens::rail
