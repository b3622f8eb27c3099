#include "internal/screens/rail/graph.h"

#include <gtest/gtest.h>

#include "internal/theme/theme.h"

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

}  // namespace
}  // namespace nadro::screens::rail
