#include "internal/screens/rail/graph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "internal/theme/theme.h"
#include "testing/paths.h"

namespace nadro::screens::rail {
namespace {

using hook::gatewayapi::BranchInfo;
using hook::gatewayapi::BranchList;
using hook::gatewayapi::HistoryEntry;

HistoryEntry E(std::string ref, std::vector<std::string> parents) {
  HistoryEntry e;
  e.Ref = std::move(ref);
  e.ShortRef = e.Ref;
  e.Parents = std::move(parents);
  return e;
}

using Lanes = std::vector<std::string_view>;

struct rowWant {
  int column;
  Lanes before, after;
  std::vector<GraphSeg> segs;  // with a row below, unless it is the last
  int width, dot;
};

void Check(const std::vector<HistoryEntry>& h, bool working, const std::vector<rowWant>& want,
           const std::string& name) {
  auto rows = BuildGraphRows(h, working);
  ASSERT_EQ(rows.size(), want.size()) << name;
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(name + " row " + h[i].Ref);
    EXPECT_EQ(rows[i].Column, want[i].column);
    EXPECT_EQ(rows[i].LanesBefore, want[i].before);
    EXPECT_EQ(rows[i].LanesAfter, want[i].after);
    GraphCell cell = GraphRailLayout(rows[i], i + 1 < rows.size());
    EXPECT_EQ(cell.Segs, want[i].segs);
    EXPECT_EQ(cell.Width, want[i].width);
    EXPECT_EQ(cell.Dot, want[i].dot);
  }
}

GraphSeg Above(int c, int lane) { return {SegAbove, c, c, lane}; }
GraphSeg Below(int c, int lane) { return {SegBelow, c, c, lane}; }
GraphSeg Join(int f, int t, int lane) { return {SegJoin, f, t, lane}; }
GraphSeg Fork(int f, int t, int lane) { return {SegFork, f, t, lane}; }

TEST(Graph, WorkedExamples) {
  Check({E("M", {"C", "F"}), E("C", {"A"}), E("F", {"A"}), E("A", {})}, false,
        {
            {0, {""}, {"C", "F"}, {Below(0, 0), Fork(0, 1, 1)}, 2, 0},
            {0, {"C", "F"}, {"A", "F"}, {Above(0, 0), Above(1, 1), Below(0, 0), Below(1, 1)}, 2, 0},
            {1, {"A", "F"}, {"A", "A"}, {Above(0, 0), Above(1, 1), Below(0, 0), Below(1, 1)}, 2, 1},
            {0, {"A", "A"}, {}, {Above(0, 0), Join(1, 0, 1)}, 2, 0},
        },
        "merge");
  Check({E("X", {"A"}), E("Y", {"A"}), E("A", {})}, false,
        {
            {0, {""}, {"A"}, {Below(0, 0)}, 1, 0},
            {1, {"A", ""}, {"A", "A"}, {Above(0, 0), Below(0, 0), Below(1, 1)}, 2, 1},
            {0, {"A", "A"}, {}, {Above(0, 0), Join(1, 0, 1)}, 2, 0},
        },
        "two tips on one parent");
  Check({E("C", {"B"}), E("B", {"A"}), E("A", {})}, true,
        {
            {0, {"C"}, {"B"}, {Above(0, 0), Below(0, 0)}, 1, 0},
            {0, {"B"}, {"A"}, {Above(0, 0), Below(0, 0)}, 1, 0},
            {0, {"A"}, {}, {Above(0, 0)}, 1, 0},
        },
        "working tree");
  // A merge in lane 2 whose new parent lane 3 shares display column 2: a
  // straight line below in lane 3's colour, after lane 2's.
  Check({E("T0", {"a"}), E("T1", {"b"}), E("M", {"c", "d"}), E("P", {"a"})}, false,
        {
            {0, {""}, {"a"}, {Below(0, 0)}, 1, 0},
            {1, {"a", ""}, {"a", "b"}, {Above(0, 0), Below(0, 0), Below(1, 1)}, 2, 1},
            {2, {"a", "b", ""}, {"a", "b", "c", "d"}, {Above(0, 0), Above(1, 1), Below(0, 0), Below(1, 1),
                                                       Below(2, 2), Below(2, 3)}, 3, 2},
            {4, {"a", "b", "c", "d", ""}, {"a", "b", "c", "d", "a"},
             {Above(0, 0), Above(1, 1), Above(2, 2), Above(2, 3)}, 3, 2},
        },
        "more than three lanes");
}

TEST(Graph, EdgeCases) {
  EXPECT_TRUE(BuildGraphRows({}, true).empty());
  // Two lanes awaiting one commit: the lower takes it, the other joins and
  // is free below (kept in the middle, reused by the next tip).
  Check({E("M", {"B", "C"}), E("N", {"C"}), E("C", {"R"}), E("T", {"R"}), E("R", {})}, false,
        {
            {0, {""}, {"B", "C"}, {Below(0, 0), Fork(0, 1, 1)}, 2, 0},
            {2, {"B", "C", ""}, {"B", "C", "C"}, {Above(0, 0), Above(1, 1), Below(0, 0), Below(1, 1), Below(2, 2)},
             3, 2},
            {1, {"B", "C", "C"}, {"B", "R"}, {Above(0, 0), Above(1, 1), Join(2, 1, 2), Below(0, 0), Below(1, 1)}, 3,
             1},
            {2, {"B", "R", ""}, {"B", "R", "R"}, {Above(0, 0), Above(1, 1), Below(0, 0), Below(1, 1), Below(2, 2)}, 3,
             2},
            {1, {"B", "R", "R"}, {"B"}, {Above(0, 0), Above(1, 1), Join(2, 1, 2)}, 3, 1},
        },
        "converging lanes");
  // A second parent already awaited opens no lane and draws no fork; a
  // root ends its lane, and a free middle lane is reused.
  Check({E("A", {"P"}), E("B", {"Q"}), E("M", {"P", "Q"}), E("Q", {}), E("N", {"P"})}, false,
        {
            {0, {""}, {"P"}, {Below(0, 0)}, 1, 0},
            {1, {"P", ""}, {"P", "Q"}, {Above(0, 0), Below(0, 0), Below(1, 1)}, 2, 1},
            {2, {"P", "Q", ""}, {"P", "Q", "P"}, {Above(0, 0), Above(1, 1), Below(0, 0), Below(1, 1), Below(2, 2)}, 3,
             2},
            {1, {"P", "Q", "P"}, {"P", "", "P"}, {Above(0, 0), Above(1, 1), Above(2, 2), Below(0, 0), Below(2, 2)}, 3,
             1},
            {1, {"P", "", "P"}, {"P", "P", "P"}, {Above(0, 0), Above(2, 2)}, 3, 1},
        },
        "awaited parent, root, reuse");
}

TEST(Graph, ThousandsOfParentsShareHashes) {
  std::vector<std::string> parents;
  for (int i = 0; i < 3000; i++) parents.push_back("p" + std::to_string(i));
  std::vector<HistoryEntry> h{E("octo", parents), E("p0", {})};
  auto rows = BuildGraphRows(h, false);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].LanesAfter.size(), 3000u);
  // The lanes view the entry's own strings.
  EXPECT_EQ(rows[0].LanesAfter[2999].data(), (*h[0].Parents)[2999].data());
  EXPECT_EQ(rows[1].LanesBefore[1].data(), (*h[0].Parents)[1].data());
  GraphCell c = GraphRailLayout(rows[0], true);
  EXPECT_EQ(c.Width, 3);
  // Lanes beyond 2 fork into column 2 only when the dot is elsewhere.
  EXPECT_EQ(c.Segs.size(), 1u + 2999u);
}

TEST(Graph, Colours) {
  auto hex = [](ui::Color c) {
    char buf[16];
    snprintf(buf, sizeof buf, "#%02x%02x%02x/%d", c.R, c.G, c.B, c.A);
    return std::string(buf);
  };
  EXPECT_EQ(hex(hsl(212, 0.6, 0.56)), "#4b8ad2/255");  // 75, 138, 210
  const theme::Theme& t = theme::Default();
  struct {
    int lane;
    std::string want;
  } cases[] = {{1, "#d28a4b/255"}, {2, "#8a4bd2/255"}, {3, "#4bd2b7/255"}, {4, "#d24ba5/255"},
               {5, "#4b8ad2/255"}, {10, "#4b8ad2/255"}, {6, "#d28a4b/255"}};
  for (const auto& c : cases) EXPECT_EQ(hex(laneColor(t, c.lane)), c.want) << c.lane;
  EXPECT_EQ(laneColor(t, 0), t.SyntaxBlue);
  EXPECT_EQ(hex(hsl(0, 0, 1)), "#ffffff/255");
  EXPECT_EQ(hex(hsl(-60, 1, 0.5)), "#ff00ff/255");
}

TEST(Graph, BranchMap) {
  auto B = [](std::string name, std::string ref) {
    BranchInfo b;
    b.Name = std::move(name);
    b.ShortRef = std::move(ref);
    return b;
  };
  struct {
    std::string name;
    std::vector<BranchInfo> branches;
    std::string current;
    BranchMap want;
  } cases[] = {
      {"all",
       {B("main", "a1"), B("origin/main", "a1"), B("origin/HEAD", "a1"), B("feature", "b2"),
        B("origin/feature", "c3")},
       "main",
       {{"a1", {"main", "origin/main"}}, {"b2", {"feature"}}, {"c3", {"origin/feature"}}}},
      {"local beside its remote",
       {B("main", "a1"), B("origin/main", "a1"), B("feature", "c3"), B("origin/feature", "c3")},
       "main",
       {{"a1", {"main", "origin/main"}}, {"c3", {"origin/feature"}}}},
      {"main not current", {B("main", "a1"), B("origin/main", "a1")}, "", {{"a1", {"origin/main"}}}},
      {"no short ref", {B("<b>x</b>", ""), B("\x1b[31mred", "d4")}, "", {{"d4", {"\x1b[31mred"}}}},
  };
  for (const auto& c : cases) {
    BranchList l;
    l.Branches = c.branches;
    l.Current = c.current;
    EXPECT_EQ(BuildBranchMap(l), c.want) << c.name;
  }
  EXPECT_TRUE(BuildBranchMap(std::nullopt).empty());
  EXPECT_TRUE(BuildBranchMap(BranchList{}).empty());
}

TEST(Graph, MessageParagraphs) {
  struct {
    std::string msg;
    std::vector<std::string> want;
  } cases[] = {
      {"Subject\n\nbody one\nbody two\n\n\nlast", {"Subject", "body one body two", "last"}},
      {" \t\n \n\r\n ", {}},
      {"", {}},
      {"one line", {"one line"}},
      {"a  \t b\r\n  c\n\n", {"a  \t b c"}},
      {"\n\nx\n\n\n\ny  ", {"x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageParagraphs(c.msg), c.want) << c.msg;
}

// The merge example's history (M, C, F, A) drawn at scale 2 as it sits in
// the history: 24-point rows one under the other, the F row selected
// (hollow), on the terminal background.
struct graphPicture {
  static constexpr float kScale = 2, kRow = 24;
  ui::RGBAImage img;
  ui::Color bg, blue, orange;

  graphPicture() {
    const theme::Theme& t = theme::Lookup("nadro");
    bg = t.BgTerm;
    blue = laneColor(t, 0);
    orange = laneColor(t, 1);
    static const std::vector<HistoryEntry> entries = {E("M", {"C", "F"}), E("C", {"A"}), E("F", {"A"}), E("A", {})};
    std::vector<GraphRow> rows = BuildGraphRows(entries, false);
    img = ui::Render(
        [rows](ui::Context& c) {
          c.SetTheme(&theme::Lookup("nadro").UI());
          ui::Column(c).Fill().Background(theme::Of(c).BgTerm).Children([&] {
            for (size_t i = 0; i < rows.size(); i++) {
              c.Key(int64_t(i));
              ui::Row(c).Height(kRow).Shrink(0).Children(
                  [&] { graphRail(c, rows[i], i + 1 < rows.size(), i == 2); });
            }
          });
        },
        36, int(kRow * 4), kScale);
  }
  // The pixel at (x, y) in image pixels.
  ui::Color at(int x, int y) const {
    const uint8_t* p = &img.Pix[size_t(int64_t(y) * img.Stride + int64_t(x) * 4)];
    return ui::Color(p[0], p[1], p[2], p[3]);
  }
  static bool same(ui::Color a, ui::Color b) {
    return std::abs(a.R - b.R) <= 2 && std::abs(a.G - b.G) <= 2 && std::abs(a.B - b.B) <= 2;
  }
  // One character per pixel: '.' background, 'b' lane 0, 'o' lane 1, '+'
  // anything between.
  std::string map() const {
    std::string out;
    for (int y = 0; y < int(img.H); y++) {
      for (int x = 0; x < int(img.W); x++) {
        ui::Color p = at(x, y);
        out += same(p, bg) ? '.' : same(p, blue) ? 'b' : same(p, orange) ? 'o' : '+';
      }
      out += '\n';
    }
    return out;
  }
};

TEST(GraphPaint, LinesMeetCurvesTurnAndTheHollowDotLeavesARing) {
  graphPicture g;
  ASSERT_EQ(g.img.W, 72);
  ASSERT_EQ(g.img.H, 192);
  // Column c's line is 1 point wide around x = c × 12 + 6: pixels 2c·12+11
  // and +12 at scale 2.
  auto line = [](int col) { return col * 24 + 11; };
  constexpr int row = 48;  // one row in pixels
  // Lane 0 runs from M's dot down to A's dot: full colour on both sides of
  // every row edge, so the rows' lines meet.
  for (int edge : {row, 2 * row, 3 * row}) {
    EXPECT_TRUE(graphPicture::same(g.at(line(0), edge - 1), g.blue)) << edge;
    EXPECT_TRUE(graphPicture::same(g.at(line(0) + 1, edge), g.blue)) << edge;
  }
  // Lane 1 leaves C's row at its bottom edge and enters F's row at its top,
  // both vertically in column 1.
  EXPECT_TRUE(graphPicture::same(g.at(line(1), 2 * row - 1), g.orange));
  EXPECT_TRUE(graphPicture::same(g.at(line(1) + 1, 2 * row), g.orange));
  // M's fork leaves the dot's height horizontally: at mid-height it is
  // already on its way to column 1 while the row's top in column 1 is
  // empty; it ends vertical at the bottom edge in column 1.
  EXPECT_TRUE(graphPicture::same(g.at(line(1), 0), g.bg));
  EXPECT_FALSE(graphPicture::same(g.at(20, row / 2), g.bg)) << "the fork runs sideways at mid-height";
  EXPECT_TRUE(graphPicture::same(g.at(20, row / 2 - 6), g.bg)) << "and not above it";
  EXPECT_FALSE(graphPicture::same(g.at(line(1), row - 1), g.bg));
  // A's join comes down from column 1 at the top and turns into the dot
  // at mid-height.
  int a = 3 * row;
  EXPECT_FALSE(graphPicture::same(g.at(line(1), a), g.bg));
  EXPECT_FALSE(graphPicture::same(g.at(20, a + row / 2 - 1), g.bg));
  EXPECT_TRUE(graphPicture::same(g.at(20, a + row / 2 + 6), g.bg));
  // F's hollow dot in column 1: the centre keeps the background, a ring
  // between 2 and 3.5 points from it has the dot's colour.
  int cx = 36, cy = 2 * row + row / 2;
  EXPECT_TRUE(graphPicture::same(g.at(cx, cy), g.bg));
  EXPECT_TRUE(graphPicture::same(g.at(cx - 1, cy - 1), g.bg));
  for (auto [dx, dy] : {std::pair{5, 0}, std::pair{-6, -1}, std::pair{0, 5}, std::pair{-1, -6}})
    EXPECT_TRUE(graphPicture::same(g.at(cx + dx, cy + dy), g.orange)) << dx << "," << dy;
  EXPECT_TRUE(graphPicture::same(g.at(cx + 8, cy), g.bg));
  // C's filled dot: solid to its centre.
  EXPECT_TRUE(graphPicture::same(g.at(12, row + row / 2), g.blue));
}

// The same picture against its golden map; NADRO_UPDATE_GOLDEN=1 rewrites it.
TEST(GraphPaint, MatchesTheGolden) {
  graphPicture g;
  std::string path = NADRO_PACKAGE_DIR + "/graph_golden.txt";
  std::string got = g.map();
  if (std::getenv("NADRO_UPDATE_GOLDEN")) {
    std::ofstream(path) << got;
    GTEST_SKIP() << "golden written";
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << got;
}

}  // namespace
}  // namespace nadro::screens::rail
