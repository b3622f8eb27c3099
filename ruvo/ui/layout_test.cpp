#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/layout.h"

namespace ruvo::ui {
namespace {

constexpr float kAuto = INFINITY;

// The window box of an element after a frame, from its committed state.
Rect boxOf(const node* n) {
  auto [x, y] = n->st->world.Point(0, 0);
  return {x, y, n->st->w, n->st->h};
}

// Marks elements of a pass; their nodes stay readable until the next build.
struct Marks {
  std::vector<node*> v;
  void push_back(const Element& e) { v.push_back(nodeOf(e)); }
  size_t size() const { return v.size(); }
  void clear() { v.clear(); }
};

// One frame of a view that records the elements it wants measured.
struct Laid {
  Window w;
  Marks marked;
  explicit Laid(int width = 400, int height = 300) : w(width, height) {}
  void frame(const std::function<void(Context&, Marks&)>& v) {
    w.frame([&](Context& c) {
      marked.clear();
      v(c, marked);
    });
  }
  Rect operator[](size_t i) const { return boxOf(marked.v.at(i)); }
};

// A box whose min-content and max-content widths are both w.
Element sized(Context& c, float w, float h = 10) {
  return Box(c).Children([&] { Box(c).Size(w, h); });
}

void expectNear(Rect got, Rect want, const std::string& what) {
  EXPECT_NEAR(got.X, want.X, 1.0 / 64) << what;
  EXPECT_NEAR(got.Y, want.Y, 1.0 / 64) << what;
  EXPECT_NEAR(got.W, want.W, 1.0 / 64) << what;
  EXPECT_NEAR(got.H, want.H, 1.0 / 64) << what;
}

// Rows and columns in a 400 × 300 window; each case marks elements and
// names the boxes they must get.
struct FlexCase {
  std::string name;
  std::function<void(Context&, Marks&)> view;
  std::vector<Rect> want;
};

TEST(Flex, EdgeTable) {
  std::vector<FlexCase> cases = {
      {"shrink by basis",
       [](Context& c, Marks& m) {
         Row(c).Width(200).Height(10).AlignItems(AlignStretch).Children([&] {
           m.push_back(Box(c).Basis(100));
           m.push_back(Box(c).Basis(300));
         });
       },
       {{0, 0, 50, 10}, {50, 0, 150, 10}}},
      {"shrink weighted by the inner base",
       [](Context& c, Marks& m) {
         Row(c).Width(200).Height(10).AlignItems(AlignStretch).Children([&] {
           m.push_back(Box(c).Basis(100).PaddingX(10));
           m.push_back(Box(c).Basis(300));
         });
       },
       // 100 over: weights 80 and 300.
       {{0, 0, 100 - 200 * 80.0f / 380, 10}, {100 - 200 * 80.0f / 380, 0, 300 - 200 * 300.0f / 380, 10}}},
      {"grow below 1 takes all the space",
       [](Context& c, Marks& m) {
         Row(c).Width(300).Height(10).AlignItems(AlignStretch).Children([&] { m.push_back(Box(c).Basis(100).Grow(0.5f)); });
       },
       {{0, 0, 300, 10}}},
      {"Grow(1) shares from a zero basis",
       [](Context& c, Marks& m) {
         Row(c).Width(300).Height(10).AlignItems(AlignStretch).Children([&] {
           m.push_back(sized(c, 40).Grow(1));
           m.push_back(sized(c, 60).Grow(1));
         });
       },
       {{0, 0, 150, 10}, {150, 0, 150, 10}}},
      {"a maximum freezes and the rest goes on",
       [](Context& c, Marks& m) {
         Row(c).Width(300).Height(10).AlignItems(AlignStretch).Children([&] {
           m.push_back(Box(c).Grow(1).MaxWidth(120));
           m.push_back(Box(c).Grow(1));
         });
       },
       {{0, 0, 120, 10}, {120, 0, 180, 10}}},
      {"a fixed width is its own automatic minimum",
       [](Context& c, Marks& m) {
         Row(c).Width(100).Height(10).AlignItems(AlignStretch).Children([&] { m.push_back(Box(c).Width(150)); });
       },
       {{0, 0, 150, 10}}},
      {"in a column only growing items shrink below their content",
       [](Context& c, Marks& m) {
         Column(c).Size(50, 100).Children([&] {
           m.push_back(Box(c).Children([&] { Box(c).Height(80); }));
           m.push_back(Box(c).Grow(1).Children([&] { Box(c).Height(80); }));
         });
       },
       {{0, 0, 50, 80}, {0, 80, 50, 20}}},
      {"centred lines overflow on both sides",
       [](Context& c, Marks& m) {
         Row(c).Size(100, 100).Wrap().AlignContent(AlignCenter).AlignItems(AlignStart).Children([&] {
           m.push_back(Box(c).Size(100, 80));
           m.push_back(Box(c).Size(100, 80));
         });
       },
       {{0, -30, 100, 80}, {0, 50, 100, 80}}},
      {"justification never goes negative",
       [](Context& c, Marks& m) {
         Row(c).Size(100, 20).Justify(AlignEnd).Children([&] {
           m.push_back(Box(c).Size(80, 20));
           m.push_back(Box(c).Size(80, 20));
         });
       },
       {{0, 0, 80, 20}, {80, 0, 80, 20}}},
      {"cross end alignment may go negative",
       [](Context& c, Marks& m) {
         Row(c).Size(100, 50).AlignItems(AlignEnd).Children([&] { m.push_back(Box(c).Size(20, 80)); });
       },
       {{0, -30, 20, 80}}},
      {"a left auto margin pushes to the end and turns justify off",
       [](Context& c, Marks& m) {
         Row(c).Size(200, 20).Justify(AlignCenter).Children([&] {
           m.push_back(Box(c).Size(20, 20));
           m.push_back(Box(c).Size(30, 20).Margin({0, 0, 0, kAuto}));
         });
       },
       {{0, 0, 20, 20}, {170, 0, 30, 20}}},
      {"right to left starts at the right",
       [](Context& c, Marks& m) {
         Row(c).Size(200, 20).Direction(Direction::RightToLeft).Children([&] {
           m.push_back(Box(c).Size(20, 20));
           m.push_back(Box(c).Size(30, 20));
         });
       },
       {{180, 0, 20, 20}, {150, 0, 30, 20}}},
      {"right to left reversed is back at the left",
       [](Context& c, Marks& m) {
         Row(c).Size(200, 20).Direction(Direction::RightToLeft).Reverse().Children([&] {
           m.push_back(Box(c).Size(20, 20));
           m.push_back(Box(c).Size(30, 20));
         });
       },
       {{0, 0, 20, 20}, {20, 0, 30, 20}}},
      {"wrap reverse never aligns baselines",
       [](Context& c, Marks& m) {
         Row(c).Size(200, 40).WrapReverse().AlignItems(AlignBaseline).Children([&] {
           m.push_back(Box(c).Size(20, 10));
           m.push_back(Box(c).Size(20, 30));
         });
       },
       // One line, stacked from the bottom; the items sit at its start.
       {{0, 30, 20, 10}, {20, 10, 20, 30}}},
      {"baselines line up in a row",
       [](Context& c, Marks& m) {
         Row(c).Size(200, 60).AlignItems(AlignBaseline).Children([&] {
           m.push_back(Box(c).Size(20, 10));
           m.push_back(Box(c).Size(20, 30));
         });
       },
       // Boxes without a baseline use their bottom edge.
       {{0, 20, 20, 10}, {20, 0, 20, 30}}},
      {"an empty container measures 0 × 0",
       [](Context& c, Marks& m) {
         Row(c).Size(200, 60).AlignItems(AlignStart).Children([&] { m.push_back(Box(c)); });
       },
       {{0, 0, 0, 0}}},
      {"gaps between items and lines",
       [](Context& c, Marks& m) {
         Row(c).Size(100, 100).Wrap().Gap(10).AlignItems(AlignStart).Children([&] {
           for (int i = 0; i < 3; i++) m.push_back(Box(c).Size(40, 20));
         });
       },
       {{0, 0, 40, 20}, {50, 0, 40, 20}, {0, 30, 40, 20}}},
      {"space between, around and evenly",
       [](Context& c, Marks& m) {
         Column(c).Children([&] {
           for (Align a : {AlignSpaceBetween, AlignSpaceAround, AlignSpaceEvenly})
             Row(c).Size(100, 10).Justify(a).Children([&] {
               m.push_back(Box(c).Size(20, 10));
               m.push_back(Box(c).Size(20, 10));
             });
         });
       },
       {{0, 0, 20, 10}, {80, 0, 20, 10}, {15, 10, 20, 10}, {65, 10, 20, 10}, {20, 20, 20, 10}, {60, 20, 20, 10}}},
  };
  for (const FlexCase& k : cases) {
    Laid l;
    l.frame([&](Context& c, Marks& m) { Box(c).AlignItems(AlignStart).Children([&] { k.view(c, m); }); });
    ASSERT_EQ(l.marked.size(), k.want.size()) << k.name;
    for (size_t i = 0; i < k.want.size(); i++) expectNear(l[i], k.want[i], k.name + " #" + std::to_string(i));
  }
}

TEST(BoxModel, EdgeTable) {
  std::vector<FlexCase> cases = {
      {"minimum wins over maximum",
       [](Context& c, Marks& m) { m.push_back(Box(c).Height(5).MinWidth(200).MaxWidth(100)); },
       {{0, 0, 200, 5}}},
      {"no box is narrower than its padding and border",
       [](Context& c, Marks& m) {
         m.push_back(Box(c).Size(10, 10).Padding({8}).BorderWidth({4}));
       },
       {{0, 0, 24, 24}}},
      {"a percent width in a horizontal scroller fits its content",
       [](Context& c, Marks& m) {
         ScrollHorizontal(c).Size(200, 50).Children([&] {
           m.push_back(Box(c).WidthPercent(50).AlignSelf(AlignStart).Children([&] { Box(c).Size(30, 10); }));
         });
       },
       {{0, 0, 30, 10}}},
      {"relative offset: left wins left to right",
       [](Context& c, Marks& m) {
         Row(c).Size(200, 20).Children([&] { m.push_back(Box(c).Size(20, 20).Left(10).Right(20)); });
       },
       {{10, 0, 20, 20}}},
      {"relative offset: right wins right to left",
       [](Context& c, Marks& m) {
         Row(c).Size(200, 20).Direction(Direction::RightToLeft).Children([&] { m.push_back(Box(c).Size(20, 20).Left(10).Right(20)); });
       },
       {{160, 0, 20, 20}}},
      {"narrow content of a right-to-left horizontal scroller sits at the right",
       [](Context& c, Marks& m) {
         ScrollHorizontal(c).Size(200, 50).Direction(Direction::RightToLeft).Children([&] {
           m.push_back(Box(c).Size(30, 10).AlignSelf(AlignStart));
         });
       },
       {{170, 0, 30, 10}}},
      {"absolute: both insets and auto margins centre",
       [](Context& c, Marks& m) {
         Box(c).Size(300, 50).Children([&] {
           m.push_back(Box(c).Absolute().Left(10).Right(10).Width(100).Height(10).Margin({0, kAuto, 0, kAuto}));
         });
       },
       {{100, 0, 100, 10}}},
      {"absolute right to left: by the right inset, or against the right side",
       [](Context& c, Marks& m) {
         Box(c).Size(300, 50).Direction(Direction::RightToLeft).Children([&] {
           m.push_back(Box(c).Absolute().Right(20).Size(50, 10));
           m.push_back(Box(c).Absolute().Size(50, 10));
         });
       },
       {{230, 0, 50, 10}, {250, 0, 50, 10}}},
      {"absolute with top and bottom stretches, bottom alone places from below",
       [](Context& c, Marks& m) {
         Box(c).Size(300, 100).Children([&] {
           m.push_back(Box(c).Absolute().Top(10).Bottom(20).Width(5));
           m.push_back(Box(c).Absolute().Bottom(5).Size(5, 10));
         });
       },
       {{0, 10, 5, 70}, {0, 85, 5, 10}}},
  };
  for (const FlexCase& k : cases) {
    Laid l;
    l.frame([&](Context& c, Marks& m) { Box(c).AlignItems(AlignStart).Children([&] { k.view(c, m); }); });
    ASSERT_EQ(l.marked.size(), k.want.size()) << k.name;
    for (size_t i = 0; i < k.want.size(); i++) expectNear(l[i], k.want[i], k.name + " #" + std::to_string(i));
  }
}

// An absolute child keeps its place while its container scrolls; an in-flow
// child moves with the content, and the offset is clamped to the range.
TEST(BoxModel, ScrollOffsetsMoveOnlyTheFlow) {
  Laid l;
  ScrollState s;
  s.Y = 30;
  auto view = [&](Context& c, Marks& m) {
    Box(c).AlignItems(AlignStart).Children([&] {
      Scroll(c).Size(100, 100).TrackScroll(&s).Children([&] {
        m.push_back(Box(c).Size(100, 300));
        m.push_back(Box(c).Absolute().Top(5).Size(10, 10));
      });
    });
  };
  l.frame(view);
  expectNear(l[0], {0, -30, 100, 300}, "in flow");
  expectNear(l[1], {0, 5, 10, 10}, "absolute");
  EXPECT_EQ(s.MaxY, 200);
  s.Y = 500;
  l.frame(view);
  expectNear(l[0], {0, -200, 100, 300}, "clamped");
  EXPECT_EQ(s.Y, 200);
}

// An element that follows another's horizontal scrolling moves its
// children with that offset (a table header over its scrolled body).
TEST(BoxModel, FollowsAnotherScroller) {
  Laid l;
  ScrollState s;
  s.X = 40;
  l.frame([&](Context& c, Marks& m) {
    Box(c).AlignItems(AlignStart).Children([&] {
      Element body = ScrollHorizontal(c).Size(100, 50).TrackScroll(&s).Children([&] { Box(c).Size(300, 10); });
      Row(c).Size(100, 10).ScrollWith(body).Children([&] { m.push_back(Box(c).Size(300, 10)); });
    });
  });
  EXPECT_EQ(l[0].X, -40);
}

// Positions are window coordinates relative to their parents, so a hidden
// element's children are never moved.
TEST(BoxModel, HiddenTakesNoPart) {
  Laid l;
  l.frame([&](Context& c, Marks& m) {
    Row(c).Children([&] {
      Box(c).Size(50, 10).Hidden(true);
      m.push_back(Box(c).Size(20, 10));
    });
  });
  EXPECT_EQ(l[0].X, 0);
}

// Intrinsic widths of element kinds.
TEST(Intrinsic, Widths) {
  Window w;
  node *fixed = nullptr, *pct = nullptr, *scroller = nullptr, *input = nullptr, *row = nullptr, *wrap = nullptr;
  w.frame([&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] {
      fixed = nodeOf(Box(c).Width(120).Children([&] { Box(c).Size(300, 5); }));
      pct = nodeOf(Box(c).WidthPercent(50).Children([&] { Box(c).Size(30, 5); }));
      scroller = nodeOf(ScrollHorizontal(c).Padding({3}).Children([&] { Box(c).Size(300, 5); }));
      std::string v;
      input = nodeOf(TextInputBase(c, &v).Padding({2}));
      auto three = [&](Element r) {
        return r.GapX(5).PaddingX(2).Children([&] {
          for (float x : {10.0f, 20.0f, 30.0f}) Box(c).Size(x, 5);
        });
      };
      row = nodeOf(three(Row(c)));
      wrap = nodeOf(three(Row(c).Wrap()));
    });
    // Measured inside the view: the nodes are of this pass.
    EXPECT_EQ(intrinsic(fixed, true), 120);
    EXPECT_EQ(intrinsic(fixed, false), 120);
    EXPECT_EQ(intrinsic(pct, true), 30);
    EXPECT_EQ(intrinsic(scroller, false), 6);
    EXPECT_EQ(autoMinWidth(scroller), 6);
    EXPECT_EQ(intrinsic(input, true), 204);
    EXPECT_EQ(intrinsic(input, false), 4);
    EXPECT_EQ(intrinsic(row, true), 74);
    EXPECT_EQ(intrinsic(wrap, false), 34);
  });
}

// Only four widths are remembered per frame.
TEST(Intrinsic, FourNaturalHeightsRemembered) {
  Window w;
  w.frame([&](Context& c) {
    node* n = nodeOf(Box(c).Children([&] { Text(c, "one two three"); }));
    for (float x : {10.0f, 20.0f, 30.0f, 40.0f, 50.0f}) naturalHeight(n, x, kUnbounded);
    EXPECT_EQ(n->measured.nmeasure, 4);
    EXPECT_EQ(n->measured.measures[3].availW, 40);
  });
}

// Grid starts and spans are 16 bits: out-of-range values clamp instead of
// wrapping to a negative start that would index before the occupancy list.
TEST(Grid, StartAndSpanClampToSixteenBits) {
  Laid l;
  l.frame([&](Context& c, Marks& m) {
    Grid(c).Columns(2).Size(100, 50).Children([&] { m.push_back(Box(c).ColumnStart(40000).RowSpan(-70000)); });
  });
  node* n = l.marked.v[0];
  EXPECT_EQ(n->ls.cell.col, INT16_MAX);
  EXPECT_EQ(n->ls.cell.rowSpan, INT16_MIN);
}

TEST(Grid, EdgeTable) {
  std::vector<FlexCase> cases = {
      {"three fraction columns with gaps",
       [](Context& c, Marks& m) {
         Grid(c).Columns(3).GapX(5).Size(310, 20).Children([&] {
           for (int i = 0; i < 3; i++) m.push_back(Box(c));
         });
       },
       {{0, 0, 100, 20}, {105, 0, 100, 20}, {210, 0, 100, 20}}},
      {"automatic columns share the rest when justify is unset",
       [](Context& c, Marks& m) {
         Grid(c).ColumnTracks({Track{}, Track{}}).Size(300, 20).Children([&] {
           m.push_back(sized(c, 50));
           m.push_back(sized(c, 80));
         });
       },
       {{0, 0, 135, 20}, {135, 0, 165, 20}}},
      {"automatic columns keep their size with justify start",
       [](Context& c, Marks& m) {
         Grid(c).ColumnTracks({Track{}, Track{}}).Justify(AlignStart).Size(300, 20).Children([&] {
           m.push_back(sized(c, 50));
           m.push_back(sized(c, 80));
         });
       },
       {{0, 0, 50, 20}, {50, 0, 80, 20}}},
      {"explicit then automatic placement",
       [](Context& c, Marks& m) {
         Grid(c).Columns(3).GridRows(2).Size(300, 100).Children([&] {
           m.push_back(Box(c).RowStart(1).ColumnStart(2));
           for (int i = 0; i < 3; i++) m.push_back(Box(c));
         });
       },
       {{100, 0, 100, 50}, {0, 0, 100, 50}, {200, 0, 100, 50}, {0, 50, 100, 50}}},
      {"a negative span reaches the last track",
       [](Context& c, Marks& m) {
         Grid(c).Columns(4).Size(400, 10).Children([&] { m.push_back(Box(c).ColumnStart(2).ColumnSpan(-1)); });
       },
       {{100, 0, 300, 10}}},
      {"right to left puts the first column at the right",
       [](Context& c, Marks& m) {
         Grid(c).Columns(2).Direction(Direction::RightToLeft).Size(200, 10).Children([&] { m.push_back(Box(c)); });
       },
       {{100, 0, 100, 10}}},
      {"a fraction without MinContent holds wide content to its share",
       [](Context& c, Marks& m) {
         Grid(c).Columns(1).Size(100, 10).Children([&] { m.push_back(sized(c, 200)); });
       },
       {{0, 0, 100, 10}}},
      {"a fraction with MinContent is at least its content",
       [](Context& c, Marks& m) {
         Grid(c).ColumnTracks({Track{2, false, 1, 0}.MinContent()}).Size(100, 10).Children([&] {
           m.push_back(sized(c, 200));
         });
       },
       {{0, 0, 200, 10}}},
      {"an icon-like item with an aspect ratio is not stretched vertically",
       [](Context& c, Marks& m) {
         Grid(c).Columns(1).Size(100, 100).Children([&] { m.push_back(Box(c).AspectRatio(2)); });
       },
       {{0, 0, 100, 50}}},
      {"an empty grid measures 0 wide",
       [](Context& c, Marks& m) { m.push_back(Grid(c).AlignSelf(AlignStart)); },
       {{0, 0, 0, 0}}},
  };
  for (const FlexCase& k : cases) {
    Laid l;
    l.frame([&](Context& c, Marks& m) { Box(c).AlignItems(AlignStart).Children([&] { k.view(c, m); }); });
    ASSERT_EQ(l.marked.size(), k.want.size()) << k.name;
    for (size_t i = 0; i < k.want.size(); i++) expectNear(l[i], k.want[i], k.name + " #" + std::to_string(i));
  }
}

// Anchored elements flip when the other side sticks out less and are never
// slid along the axis on which they sit beside their target.
TEST(Anchored, FlipsAndSlides) {
  struct Case {
    std::string name;
    float bx, by;
    Rect want;
    uint8_t flips;
  };
  for (const Case& k : {
           // Below a button 30 above the bottom: flips above it, flips 2.
           Case{"flip up", 100, 270, {75, 170, 100, 100}, 2},
           // Near the right edge: slid left to stay 4 inside, not flipped.
           Case{"slide left", 370, 10, {296, 30, 100, 100}, 0},
       }) {
    Laid l(400, 300);
    l.frame([&](Context& c, Marks& m) {
      Box(c).Children([&] {
        Element b = Box(c).Absolute().Left(k.bx).Top(k.by).Size(50, 20);
        m.push_back(b);
        m.push_back(Box(c).Size(100, 100).AttachTo(b, AnchorBottom, AnchorTop));
      });
    });
    expectNear(l[1], k.want, k.name);
    EXPECT_EQ(l.marked.v[1]->flips, k.flips) << k.name;
  }
}

TEST(Anchored, AlongTargetTable) {
  struct Case {
    float t, ts, tf, sf, s, m, W, edge;
    float pos;
    bool flip;
  };
  for (const Case& k : {
           Case{100, 20, 0.5f, 0.5f, 500, 0, 400, 4, 4, false},    // wider than the window: leading edge wins
           Case{500, 20, 1, 0, 100, 0, 600, 4, 400, true},         // below does not fit: above
           Case{10, 20, 1, 0, 30, 0, 600, 4, 30, false},           // fits below
           Case{590, 20, 1, 0, 100, 0, 600, 4, 490, true},         // never slid beside
       }) {
    auto [pos, flip] = alongTarget(k.t, k.ts, k.tf, k.sf, k.s, k.m, k.W, k.edge);
    EXPECT_EQ(pos, k.pos) << k.t << " " << k.s;
    EXPECT_EQ(flip, k.flip) << k.t << " " << k.s;
  }
}

// The cache: an unchanged frame computes nothing; one changed leaf
// recomputes itself and its ancestors; a colour keeps reuse, a font size
// forces the subtree; an insertion before an element recomputes it.
TEST(LayoutCache, RecomputesOnlyWhatChanged) {
  struct Look {
    std::string leaf = "leaf";
    Color color{0, 0, 0, 1};
    float size = 12;
    bool insert = false;
    float width = 0;    // of the second row, when not 0
    int lines = 0;      // the leaf's line limit (the last plain field of its style)
    bool drop = false;  // the first row left out
  };
  struct Case {
    std::string name;
    Look next;
    uint32_t computed;
  };
  // root > outer > [a > [ta], b > [tb]]: 6 boxes.
  auto view = [](const Look& k) {
    return [k](Context& c) {
      Box(c).Children([&] {
        if (k.insert) Box(c).Size(5, 5);
        if (!k.drop) Row(c).Children([&] { Text(c, "a"); });
        Element b = Row(c).FontSize(k.size).Children([&] { Text(c, k.leaf).TextColor(k.color).MaxLines(k.lines); });
        if (k.width) b.Width(k.width);
      });
    };
  };
  for (const Case& k : {
           Case{"nothing", Look{}, 0},
           Case{"one leaf's text", Look{"other"}, 4},             // tb, b, outer, root
           Case{"a colour", Look{"leaf", Color{1, 0, 0, 1}}, 0},
           Case{"a font size", Look{"leaf", Color{0, 0, 0, 1}, 20}, 4},  // b and tb forced, outer, root
           Case{"an insertion", Look{"leaf", Color{0, 0, 0, 1}, 12, true}, 7},
           Case{"a row's width", Look{.width = 90}, 3},   // b, outer, root; tb keeps its size
           Case{"a line limit", Look{.lines = 1}, 4},     // tb, b, outer, root
           Case{"a removed row", Look{.drop = true}, 4},  // outer, root, b and tb in their new place
       }) {
    Window w(400, 300);
    w.frame(view(Look{}));
    w.frame(view(Look{}));
    EXPECT_EQ(w.rt().lay.computed, 0u) << "steady";
    w.frame(view(k.next));
    EXPECT_EQ(w.rt().lay.computed, k.computed) << k.name;
  }
}

// A reused subtree comes out where a fresh layout puts it.
TEST(LayoutCache, ReusedBoxesMatchComputed) {
  auto view = [](Context& c) {
    Row(c).Padding({3}).Gap(4).Children([&] {
      Box(c).Size(20, 10);
      Column(c).Grow(1).Children([&] {
        Text(c, "one two");
        Box(c).Height(7);
      });
    });
  };
  Window cached(300, 200), fresh(300, 200);
  fresh.peer().noLayoutCache(true);
  for (int i = 0; i < 3; i++) cached.frame(view), fresh.frame(view);
  EXPECT_EQ(cached.rt().lay.computed, 0u);
  std::vector<const node*> a{cached.rt().c.root}, b{fresh.rt().c.root};
  while (!a.empty()) {
    const node *x = a.back(), *y = b.back();
    a.pop_back(), b.pop_back();
    EXPECT_EQ(boxOf(x).X, boxOf(y).X);
    EXPECT_EQ(boxOf(x).Y, boxOf(y).Y);
    EXPECT_EQ(x->w, y->w);
    EXPECT_EQ(x->h, y->h);
    for (const node *p = x->first, *q = y->first; p && q; p = p->next, q = q->next) a.push_back(p), b.push_back(q);
  }
}

// A text laid out at 300, then 280, then 300 again is laid out twice: the
// third frame takes the first layout back.
TEST(LayoutCache, TwoLayoutsHeld) {
  Window w(400, 100);
  std::vector<text::LayoutPtr> seen;
  for (float width : {300.0f, 280.0f, 300.0f}) {
    node* t = nullptr;
    w.frame([&](Context& c) {
      Box(c).AlignItems(AlignStart).Children([&] { t = nodeOf(Text(c, "some words to lay out").Width(width)); });
    });
    seen.push_back(t->tl);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
}

// Text widths: a single-line text has no min-content width, one that does
// not wrap keeps its whole width; a wrapping text's min-content is its
// longest word. Shrink-to-fit lies between them.
TEST(Intrinsic, TextWidths) {
  Window w(400, 100);
  w.frame([&](Context& c) {
    node* plain = nodeOf(Text(c, "aa bbbb c"));
    node* single = nodeOf(Text(c, "aa bbbb c").SingleLine());
    node* nowrap = nodeOf(Text(c, "aa bbbb c").NoWrap());
    auto [mx, mn] = textWidths(plain);
    EXPECT_GT(mx, mn);
    EXPECT_GT(mn, 0);
    EXPECT_EQ(textWidths(single).second, 0);
    EXPECT_EQ(textWidths(nowrap).second, textWidths(nowrap).first);
    EXPECT_EQ(fitWidth(plain, kUnbounded, kUnbounded), mx);
    EXPECT_EQ(fitWidth(plain, 1, kUnbounded), mn);
    EXPECT_EQ(fitWidth(plain, (mx + mn) / 2, kUnbounded), (mx + mn) / 2);
  });
}

// An anchored element follows its target's visual box: a target turned a
// quarter turn about its centre stands upright, and a menu below it opens
// under the turned box.
TEST(Anchored, RotatedTargetByItsVisualBox) {
  Laid l(400, 300);
  l.frame([&](Context& c, Marks& m) {
    Box(c).Children([&] {
      Element b = Box(c).Absolute().Left(100).Top(100).Size(60, 20).Rotate(90);
      m.push_back(b);
      m.push_back(Box(c).Size(40, 10).AttachTo(b, AnchorBottomLeft, AnchorTopLeft));
    });
  });
  // The 60 × 20 box centred at (130, 110) spans x 120..140, y 80..140.
  expectNear(l[1], {120, 140, 40, 10}, "below the turned box");
}

// RUVO_DIRECTION is taken only as exactly "ltr" or "rtl".
TEST(Direction, EnvironmentValues) {
  struct Case {
    const char* v;
    uint8_t want;
  };
  for (const Case& k : {Case{nullptr, 0}, Case{"ltr", 1}, Case{"rtl", 2}, Case{"RTL", 0}, Case{"rtl ", 0},
                        Case{"", 0}})
    EXPECT_EQ(directionFrom(k.v), k.want) << (k.v ? k.v : "(unset)");
}

// Without an override the host's locale answer makes the root right to
// left, and rows follow it.
TEST(Direction, HostAnswerMirrorsRows) {
  if (directionOverride() != 0) GTEST_SKIP() << "RUVO_DIRECTION is set";
  Window w(200, 50);
  w.host().rtl = true;
  node* first = nullptr;
  w.frame([&](Context& c) {
    Row(c).Size(200, 20).Children([&] {
      first = nodeOf(Box(c).Size(20, 20));
      Box(c).Size(20, 20);
    });
  });
  EXPECT_EQ(boxOf(first).X, 180);
}

// A 5,000-deep chain lays out without overflowing the stack.
TEST(Layout, DeepChain) {
  Window w(400, 300);
  std::function<void(Context&, int)> nest = [&](Context& c, int d) {
    if (d == 0) {
      Box(c).Size(10, 10);
      return;
    }
    Box(c).PaddingX(0.5f).Children([&] { nest(c, d - 1); });
  };
  w.frame([&](Context& c) { nest(c, 5000); });
  node* deepest = w.rt().c.root;
  int depth = 0;
  while (deepest->first) deepest = deepest->first, depth++;
  EXPECT_EQ(depth, 5001);
  EXPECT_EQ(deepest->w, 10);
  EXPECT_EQ(deepest->h, 10);
}

// A pass over a deep tree runs on a stack of its own, a shallow one on the
// thread's; either returns to its caller however often it runs, and what it
// throws reaches the caller.
TEST(Layout, DeepPassReturnsAndThrows) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* base = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  auto onThreadStack = [&](const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p), lo = reinterpret_cast<uintptr_t>(base);
    return a >= lo && a < lo + size;
  };
  struct Case {
    int depth;
    bool ownStack;
  };
  for (const Case& k : {Case{5, false}, Case{5000, true}}) {
    int ran = 0;
    for (int i = 0; i < 100; i++)
      runDeep(k.depth, [&] {
        int local = 0;
        EXPECT_EQ(onThreadStack(&local), !k.ownStack) << k.depth;
        ran++;
      });
    EXPECT_EQ(ran, 100) << k.depth;
    try {
      runDeep(k.depth, [] { throw Misuse("ui: thrown in a pass"); });
      ADD_FAILURE() << k.depth << ": nothing thrown";
    } catch (const Misuse& m) {
      EXPECT_STREQ(m.what(), "ui: thrown in a pass") << k.depth;
    }
  }
}

}  // namespace
}  // namespace ruvo::ui
