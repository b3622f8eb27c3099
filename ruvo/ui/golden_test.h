// Layout trees laid out both by the toolkit and by headless Chromium: the
// trees, their HTML form, and the golden table of Chromium's boxes
// (testdata/layout_golden.txt).
//
// Where the toolkit differs from CSS on purpose, the HTML form neutralises
// the difference: no grow sums below 1; growing column items get no
// automatic minimum (min-height: 0); justification never goes negative
// (`safe`); a fixed main size is the item's own automatic minimum; unset
// alignContent is flex-start; direction and align-items are
// always written out; fractions are minmax(0, Nfr); no spanning grid area
// meets distributed space; every absolute child has insets on both axes;
// no percentages inside scroll containers.
#pragma once

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui::golden {

// Marks a length the case leaves out: build and html skip any field equal to it, so 0 still counts
// as a given size. Insets use NaN instead, tested with isnan, which leaves -1 free as a real
// inset.
inline constexpr float kUnset = -1;
inline const float kAutoMargin = INFINITY;

// One box of a tree, read by both build and html. A new field has to be handled in both, or the
// two sides lay out different trees. The four-value arrays run top, right, bottom, left.
struct gnode {
  bool row = false, wrap = false, wrapReverse = false, reverse = false, grid = false, absolute = false;
  float w = kUnset, h = kUnset;
  float grow = 0, shrink = 1, basis = kUnset;
  float minW = kUnset, maxW = kUnset, minH = kUnset, maxH = kUnset;
  std::array<float, 4> pad{}, margin{};
  std::array<float, 4> inset{NAN, NAN, NAN, NAN};
  float gapX = 0, gapY = 0;
  Align justify = AlignUnset, align = AlignUnset, self = AlignUnset, alignContent = AlignUnset;
  std::vector<Track> cols, rows;
  // Grid lines count from 1 and 0 means placed automatically. A span of 0 is written as one track,
  // and a negative span reaches to the grid's last line.
  int col = 0, rowStart = 0, colSpan = 0, rowSpan = 0;
  std::vector<gnode> kids;
};

// The name is the key of the golden table, so two cases with the same name would collapse into one
// entry. It also goes unescaped into an HTML attribute and must hold no double quote.
struct gcase {
  std::string name;
  gnode root;
};

inline gnode leaf(float w, float h) {
  gnode n;
  n.w = w;
  n.h = h;
  return n;
}
// A box whose content is w × h wide and high.
inline gnode holding(float w, float h) {
  // The outer box keeps its own size unset and gets it from the child, while a leaf has a fixed
  // size and the automatic minimum html writes for it. The child is a box too, so each use adds
  // two boxes to the case's list.
  gnode n;
  n.kids.push_back(leaf(w, h));
  return n;
}
inline gnode rowOf(float w, float h, std::vector<gnode> kids, Align align = AlignStretch) {
  gnode n;
  n.row = true;
  n.w = w;
  n.h = h;
  n.align = align;
  n.kids = std::move(kids);
  return n;
}
inline gnode columnOf(float w, float h, std::vector<gnode> kids, Align align = AlignStretch) {
  // Passing kUnset as w or h, here or in rowOf, leaves that side to be sized by content or by the
  // parent.
  gnode n = rowOf(w, h, std::move(kids), align);
  n.row = false;
  return n;
}
// Edits its own copy of the node and returns it, so a whole tree can be written as one nested
// expression.
template <class F>
gnode with(gnode n, F f) {
  f(n);
  return n;
}

// Kind 2 is the one track writes as a fraction and kind 1 as pixels; any other kind comes out as
// auto.
inline Track fr(float v) { return Track{2, false, v, 0}; }
inline Track px(float v) { return Track{1, false, v, 0}; }

// The cases; each is also laid out right to left.
inline std::vector<gcase> baseCases() {
  // The positions worked out in the comments below are for left to right, relative to the case's
  // root.
  std::vector<gcase> c;
  // The bases add up to 400 in a width of 200. The missing 200 is taken in proportion to the
  // bases, 50 and 150, which leaves 50 and 150.
  c.push_back({"shrink", rowOf(200, 50, {with(gnode{}, [](gnode& n) { n.basis = 100; }),
                                         with(gnode{}, [](gnode& n) { n.basis = 300; })})});
  // Shrinking is weighted by the basis without padding: 80 against 300. The first box loses 200 *
  // 80 / 380, about 42.1, and ends near 57.9; the second ends near 142.1.
  c.push_back({"shrink-padding", rowOf(200, 50, {with(gnode{}, [](gnode& n) {
                                                   n.basis = 100;
                                                   n.pad = {0, 10, 0, 10};
                                                 }),
                                                 with(gnode{}, [](gnode& n) { n.basis = 300; })})});
  // Growing items start from 0 and not from their content, so both end at 150. Starting from the
  // contents would give 140 and 160.
  c.push_back({"grow-from-zero", rowOf(300, 50, {with(holding(40, 10), [](gnode& n) { n.grow = 1; }),
                                                 with(holding(60, 10), [](gnode& n) { n.grow = 1; })})});
  // The item that does not grow is raised from 30 to its minimum of 50 first. The other 250 is
  // split 1 to 2 into about 83.3 and 166.7, with the first below its maximum of 120.
  c.push_back({"grow-bounded", rowOf(300, 20, {with(gnode{}, [](gnode& n) {
                                                 n.grow = 1;
                                                 n.maxW = 120;
                                               }),
                                               with(gnode{}, [](gnode& n) { n.grow = 2; }),
                                               with(leaf(30, 10), [](gnode& n) { n.minW = 50; })})});
  // Each fixed width is also a minimum, so nothing shrinks and the row overflows by 70.
  c.push_back({"fixed-width-minimum", rowOf(100, 20, {leaf(150, 10), leaf(20, 10)})});
  // A minimum beats a smaller maximum: the box is 200 wide.
  c.push_back({"min-over-max", rowOf(300, 20, {with(gnode{}, [](gnode& n) {
                                                 n.minW = 200;
                                                 n.maxW = 100;
                                               })})});
  // Two boxes and a gap take 90 of 100, and a third does not fit. The lines are 30, 20 and 10
  // high, so with gapY they start at 0, 35 and 60.
  c.push_back({"wrap-gaps", with(rowOf(100, 100, {leaf(40, 20), leaf(40, 30), leaf(40, 20), leaf(70, 10)},
                                       AlignStart),
                                 [](gnode& n) {
                                   n.wrap = true;
                                   n.gapX = 10;
                                   n.gapY = 5;
                                 })});
  // The enum's number becomes part of the name, so renumbering Align changes the keys of the
  // golden table. Each 60 wide box gets a line of its own; the lines take 70 of 120 and the 50
  // left is what alignContent hands out, for example 25 between lines for space-between.
  for (Align a : {AlignCenter, AlignEnd, AlignSpaceBetween, AlignSpaceAround, AlignSpaceEvenly, AlignStretch})
    c.push_back({"wrap-content-" + std::to_string(int(a)),
                 with(rowOf(100, 120, {leaf(60, 20), leaf(60, 30), leaf(60, 20)}, AlignStart), [a](gnode& n) {
                   n.wrap = true;
                   n.alignContent = a;
                 })});
  // Unlike justification, alignContent is written without safe, so it may go negative: 160 of
  // lines in 100 start at -30.
  c.push_back({"wrap-overflow-center", with(rowOf(100, 100, {leaf(100, 80), leaf(100, 80)}, AlignStart),
                                            [](gnode& n) {
                                              n.wrap = true;
                                              n.alignContent = AlignCenter;
                                            })});
  // The boxes take 40 of 100. The 60 left puts the first box at 30 for center, 15 for space-around
  // and 20 for space-evenly.
  for (Align a : {AlignCenter, AlignEnd, AlignSpaceBetween, AlignSpaceAround, AlignSpaceEvenly})
    c.push_back({"justify-" + std::to_string(int(a)),
                 with(rowOf(100, 10, {leaf(20, 10), leaf(20, 10)}), [a](gnode& n) { n.justify = a; })});
  // The boxes cannot shrink below 80 and overflow by 60. With safe justification the first stays
  // at 0 instead of moving to -60.
  c.push_back({"justify-end-overflow",
               with(rowOf(100, 20, {leaf(80, 20), leaf(80, 20)}), [](gnode& n) { n.justify = AlignEnd; })});
  // Item alignment is not made safe either: the 80 high box in a row of 50 sits at -15 when
  // centred and at -30 at the end.
  for (Align a : {AlignStart, AlignCenter, AlignEnd})
    c.push_back({"align-" + std::to_string(int(a)), rowOf(100, 50, {leaf(20, 80), leaf(20, 10)}, a)});
  // The 120 left over is shared by three automatic side margins, 40 each, which puts the second
  // box at x 60 and the third at 130. Vertically, the second's automatic top margin pushes it down
  // to y 20, while the third keeps its top margin of 5.
  c.push_back({"auto-margins", rowOf(200, 40, {leaf(20, 20), with(leaf(30, 20), [](gnode& n) {
                                                 n.margin = {kAutoMargin, 0, 0, kAutoMargin};
                                               }),
                                               with(leaf(30, 20), [](gnode& n) {
                                                 n.margin = {5, kAutoMargin, kAutoMargin, kAutoMargin};
                                               })})});
  // Padding leaves 182 by 44 inside. The first box takes 30 with its margins, so the growing one
  // is 152 wide at x 40, its own padding included.
  c.push_back({"margins-padding", with(rowOf(200, 60, {with(leaf(20, 20), [](gnode& n) { n.margin = {3, 4, 5, 6}; }),
                                                       with(gnode{}, [](gnode& n) {
                                                         n.pad = {2, 3, 4, 5};
                                                         n.grow = 1;
                                                       })}),
                                       [](gnode& n) { n.pad = {7, 8, 9, 10}; })});
  c.push_back({"self", rowOf(100, 50, {with(leaf(20, 10), [](gnode& n) { n.self = AlignEnd; }),
                                       with(gnode{}, [](gnode& n) { n.w = 20; }),
                                       with(leaf(20, 10), [](gnode& n) { n.self = AlignCenter; })},
                             AlignStart)});
  // A box without text has its baseline at its bottom edge. The deepest is 30 below the top, so
  // the boxes start at y 20, 0 and 15, the margin of 6 counting towards the third's height above
  // the baseline.
  c.push_back({"baselines", rowOf(200, 60, {leaf(20, 10), leaf(20, 30),
                                            with(leaf(20, 15), [](gnode& n) { n.margin = {6, 0, 0, 0}; })},
                                  AlignBaseline)});
  c.push_back({"reverse", with(rowOf(200, 20, {leaf(20, 20), leaf(30, 20)}), [](gnode& n) { n.reverse = true; })});
  // Lines stack from the bottom: the first starts at y 60 and the second at 30. Both flags are set
  // because build makes a call for each, while html writes wrap-reverse alone.
  c.push_back({"wrap-reverse", with(rowOf(100, 80, {leaf(60, 20), leaf(60, 30)}, AlignStart), [](gnode& n) {
                 n.wrapReverse = true;
                 n.wrap = true;
               })});
  // The first box keeps the 80 of its content. The growing one has no automatic minimum and gets
  // the remaining 20, its content overflowing it.
  c.push_back({"column", columnOf(50, 100, {holding(10, 80), with(holding(10, 80), [](gnode& n) { n.grow = 1; })})});
  c.push_back({"column-align", with(columnOf(100, 100, {leaf(20, 10), with(leaf(30, 10), [](gnode& n) {
                                                          n.self = AlignEnd;
                                                        }),
                                                        with(gnode{}, [](gnode& n) { n.h = 10; })},
                                             AlignCenter),
                                    [](gnode& n) {
                                      n.justify = AlignEnd;
                                      n.gapY = 4;
                                    })});
  c.push_back({"column-wrap", with(columnOf(100, 50, {leaf(20, 20), leaf(30, 20), leaf(20, 20)}, AlignStart),
                                   [](gnode& n) {
                                     n.wrap = true;
                                     n.gapX = 6;
                                   })});
  c.push_back({"nested", columnOf(200, 100, {rowOf(kUnset, 30, {leaf(20, 10), with(gnode{}, [](gnode& n) {
                                                                  n.grow = 1;
                                                                })},
                                                   AlignCenter),
                                             with(rowOf(kUnset, kUnset, {holding(30, 20), holding(40, 25)}),
                                                  [](gnode& n) { n.pad = {5, 5, 5, 5}; })})});
  // The insets count from the root's padding edge, so its padding of 4 does not shift these boxes.
  // The first is centred by its automatic margins at x 100, the second lands at 230, 75, and the
  // third, with no size, is stretched by its insets to 230 by 70.
  c.push_back({"absolute", with(rowOf(300, 100, {leaf(20, 20),
                                                 with(gnode{}, [](gnode& n) {
                                                   n.absolute = true;
                                                   n.inset = {5, 10, NAN, 10};
                                                   n.w = 100;
                                                   n.h = 10;
                                                   n.margin = {0, kAutoMargin, 0, kAutoMargin};
                                                 }),
                                                 with(gnode{}, [](gnode& n) {
                                                   n.absolute = true;
                                                   n.inset = {NAN, 20, 15, NAN};
                                                   n.w = 50;
                                                   n.h = 10;
                                                 }),
                                                 with(gnode{}, [](gnode& n) {
                                                   n.absolute = true;
                                                   n.inset = {10, 30, 20, 40};
                                                 })}),
                                [](gnode& n) { n.pad = {4, 4, 4, 4}; })});
  // Two gaps leave 300 for three columns of 100. Five children need two rows; none are declared,
  // so the automatic rows stretch to share the height, 28 each.
  c.push_back({"grid-fractions", with(gnode{}, [](gnode& n) {
                 n.grid = true;
                 n.w = 310;
                 n.h = 60;
                 n.gapX = 5;
                 n.gapY = 4;
                 n.cols = {fr(1), fr(1), fr(1)};
                 for (int i = 0; i < 5; i++) n.kids.push_back(gnode{});
               })});
  c.push_back({"grid-auto-start", with(gnode{}, [](gnode& n) {
                 n.grid = true;
                 n.w = 300;
                 n.h = 40;
                 n.justify = AlignStart;
                 n.cols = {Track{}, Track{}, px(40)};
                 n.kids = {holding(50, 10), holding(80, 20), gnode{}};
               })});
  // The first child is pinned to row 1, column 2. The others flow around it into columns 1 and 3
  // of that row, then column 1 of the next.
  c.push_back({"grid-placement", with(gnode{}, [](gnode& n) {
                 n.grid = true;
                 n.w = 300;
                 n.h = 100;
                 n.cols = {fr(1), fr(1), fr(1)};
                 n.rows = {fr(1), fr(1)};
                 n.kids = {with(gnode{}, [](gnode& k) {
                             k.rowStart = 1;
                             k.col = 2;
                           }),
                           gnode{}, gnode{}, gnode{}};
               })});
  c.push_back({"grid-span-to-end", with(gnode{}, [](gnode& n) {
                 n.grid = true;
                 n.w = 400;
                 n.h = 20;
                 n.cols = {fr(1), fr(1), fr(1), fr(1)};
                 n.kids = {with(gnode{}, [](gnode& k) {
                   k.col = 2;
                   k.colSpan = -1;
                 })};
               })});
  // Content 200 wide does not widen its fraction: the columns stay at about 33.3 and 66.7.
  c.push_back({"grid-fraction-no-min", with(gnode{}, [](gnode& n) {
                 n.grid = true;
                 n.w = 100;
                 n.h = 20;
                 n.cols = {fr(1), fr(2)};
                 n.kids = {holding(200, 10), gnode{}};
               })});
  // The tracks take 120 by 60 of 200 by 100, so the grid starts at 40, 40. In a row 30 high the 10
  // high leaves sit at y 50 when centred and at 60 at the end.
  c.push_back({"grid-align", with(gnode{}, [](gnode& n) {
                 n.grid = true;
                 n.w = 200;
                 n.h = 100;
                 n.cols = {px(60), px(60)};
                 n.rows = {px(30), px(30)};
                 n.justify = AlignCenter;
                 n.alignContent = AlignEnd;
                 n.kids = {with(leaf(20, 10), [](gnode& k) { k.self = AlignCenter; }),
                           with(leaf(20, 10), [](gnode& k) { k.self = AlignEnd; }), gnode{}};
               })});
  return c;
}

// Every case left to right, then right to left.
inline std::vector<std::pair<gcase, bool>> allCases() {
  std::vector<std::pair<gcase, bool>> all;
  for (const gcase& k : baseCases()) all.push_back({k, false});
  // The tree itself is unchanged. The direction is set on a wrapper by layOut and page, and the
  // suffix keeps the names apart.
  for (const gcase& k : baseCases()) all.push_back({gcase{k.name + "/rtl", k.root}, true});
  return all;
}

// ---- the toolkit's layout ----

inline void build(Context& c, const gnode& g) {
  // Most setters are called only for fields the case gives, so the toolkit's own defaults are
  // compared with Chromium's as well.
  Element e = g.grid ? Grid(c) : Box(c);
  if (!g.grid) g.row ? e.Row() : e.Column();
  if (g.w != kUnset) e.Width(g.w);
  if (g.h != kUnset) e.Height(g.h);
  if (g.grow != 0) e.Grow(g.grow);
  e.Shrink(g.shrink);
  if (g.basis != kUnset) e.Basis(g.basis);
  if (g.minW != kUnset) e.MinWidth(g.minW);
  if (g.maxW != kUnset) e.MaxWidth(g.maxW);
  if (g.minH != kUnset) e.MinHeight(g.minH);
  if (g.maxH != kUnset) e.MaxHeight(g.maxH);
  e.Padding({g.pad[0], g.pad[1], g.pad[2], g.pad[3]});
  e.Margin({g.margin[0], g.margin[1], g.margin[2], g.margin[3]});
  e.GapX(g.gapX).GapY(g.gapY);
  if (g.row) e.AlignItems(g.align == AlignUnset ? AlignStretch : g.align);
  if (g.wrap) e.Wrap();
  if (g.wrapReverse) e.WrapReverse();
  if (g.reverse) e.Reverse();
  if (g.justify != AlignUnset) e.Justify(g.justify);
  if (!g.row && g.align != AlignUnset) e.AlignItems(g.align);
  if (g.self != AlignUnset) e.AlignSelf(g.self);
  if (g.alignContent != AlignUnset) e.AlignContent(g.alignContent);
  if (g.absolute) e.Absolute();
  if (!std::isnan(g.inset[0])) e.Top(g.inset[0]);
  if (!std::isnan(g.inset[1])) e.Right(g.inset[1]);
  if (!std::isnan(g.inset[2])) e.Bottom(g.inset[2]);
  if (!std::isnan(g.inset[3])) e.Left(g.inset[3]);
  if (g.grid) {
    // The tracks go straight into the node's geometry record, so a default Track reaches the
    // layout unchanged.
    node* n = nodeOf(e);
    n->sideFor<nodeGeom>().cols = g.cols;
    n->sideFor<nodeGeom>().rows = g.rows;
  }
  if (g.col) e.ColumnStart(g.col);
  if (g.rowStart) e.RowStart(g.rowStart);
  if (g.colSpan) e.ColumnSpan(g.colSpan);
  if (g.rowSpan) e.RowSpan(g.rowSpan);
  e.Children([&] {
    for (const gnode& k : g.kids) build(c, k);
  });
}

// Boxes of the case's elements in document order, relative to its root.
inline std::vector<Rect> layOut(const gnode& root, bool rtl) {
  Window w(1000, 800);
  w.frame([&](Context& c) {
    // Both wrappers align to the start so that the case's root is not stretched across the window.
    Box(c).AlignItems(AlignStart).Children([&] {
      Box(c).Direction(rtl ? Direction::RightToLeft : Direction::LeftToRight).AlignItems(AlignStart).Children([&] { build(c, root); });
    });
  });
  // One step each for the outer box, the direction box and the case's root; it has to follow any
  // change to the nesting above.
  const node* r = w.rt().c.root->first->first->first;
  auto [ox, oy] = r->st->world.Point(0, 0);
  std::vector<Rect> out;
  std::vector<const node*> todo{r};
  while (!todo.empty()) {
    const node* n = todo.back();
    todo.pop_back();
    auto [x, y] = n->st->world.Point(0, 0);
    out.push_back({x - ox, y - oy, n->w, n->h});
    std::vector<const node*> kids;
    for (const node* k = n->first; k; k = k->next) kids.push_back(k);
    // Pushed last to first so that the first child is popped first. This gives the order of the
    // page's querySelectorAll, and differences pairs boxes by index.
    for (size_t i = kids.size(); i-- > 0;) todo.push_back(kids[i]);
  }
  return out;
}

// ---- the HTML form ----

inline std::string cssAlign(Align a, bool content) {
  switch (a) {
    case AlignStart:
      return "flex-start";
    case AlignCenter:
      return content ? "center" : "center";
    case AlignEnd:
      return "flex-end";
    case AlignStretch:
      return "stretch";
    case AlignSpaceBetween:
      return "space-between";
    case AlignSpaceAround:
      return "space-around";
    case AlignSpaceEvenly:
      return "space-evenly";
    case AlignBaseline:
      return "baseline";
    // AlignUnset ends here; html replaces it or leaves the property out before calling.
    default:
      return "";
  }
}

inline std::string num(float v) {
  // Stream formatting keeps six significant digits and drops trailing zeros: 120 stays "120" and
  // 0.5 stays "0.5".
  std::ostringstream o;
  o << v;
  return o.str();
}

inline std::string side(float v) { return std::isinf(v) ? "auto" : num(v) + "px"; }

inline std::string track(const Track& t) {
  if (t.kind == 1) return num(t.v) + "px";
  // A bare fr has an automatic minimum, which would let wide content stretch the track.
  if (t.kind == 2) return "minmax(0, " + num(t.v) + "fr)";
  return "auto";
}

// Writes one box and its subtree. The parent decides which item properties apply and is null for
// the case's root, which then gets neither automatic minimums nor a grid area.
inline void html(std::ostream& o, const gnode& g, const gnode* parent) {
  o << "<div style=\"box-sizing:border-box;";
  // Relative position makes each box the containing block of its absolute children.
  o << (g.absolute ? "position:absolute;" : "position:relative;");
  if (g.grid) {
    o << "display:grid;grid-template-columns:";
    if (g.cols.empty()) o << "auto";
    for (size_t i = 0; i < g.cols.size(); i++) o << (i ? " " : "") << track(g.cols[i]);
    o << ";";
    if (!g.rows.empty()) {
      o << "grid-template-rows:";
      for (size_t i = 0; i < g.rows.size(); i++) o << (i ? " " : "") << track(g.rows[i]);
      o << ";";
    }
    o << "column-gap:" << num(g.gapX) << "px;row-gap:" << num(g.gapY) << "px;";
    if (g.justify != AlignUnset) o << "justify-content:" << cssAlign(g.justify, true) << ";";
    // An unset alignContent means stretch in a grid, but flex-start in the flex branch below.
    o << "align-content:" << (g.alignContent == AlignUnset ? "stretch" : cssAlign(g.alignContent, true)) << ";";
    o << "align-items:" << cssAlign(g.align == AlignUnset ? AlignStretch : g.align, false) << ";";
    o << "justify-items:stretch;";
  } else {
    o << "display:flex;flex-direction:" << (g.row ? "row" : "column") << (g.reverse ? "-reverse" : "") << ";";
    o << "flex-wrap:" << (g.wrapReverse ? "wrap-reverse" : g.wrap ? "wrap" : "nowrap") << ";";
    o << "column-gap:" << num(g.gapX) << "px;row-gap:" << num(g.gapY) << "px;";
    Align j = g.justify == AlignUnset ? AlignStart : g.justify;
    bool positional = j == AlignStart || j == AlignCenter || j == AlignEnd;
    // CSS accepts safe only before positional values; in front of space-between it would make the
    // whole declaration invalid.
    o << "justify-content:" << (positional ? "safe " : "") << cssAlign(j, true) << ";";
    o << "align-items:" << cssAlign(g.align == AlignUnset ? AlignStretch : g.align, false) << ";";
    o << "align-content:" << (g.alignContent == AlignUnset ? "flex-start" : cssAlign(g.alignContent, true)) << ";";
  }
  if (g.w != kUnset) o << "width:" << num(g.w) << "px;";
  if (g.h != kUnset) o << "height:" << num(g.h) << "px;";
  if (g.minW != kUnset) o << "min-width:" << num(g.minW) << "px;";
  if (g.maxW != kUnset) o << "max-width:" << num(g.maxW) << "px;";
  if (g.minH != kUnset) o << "min-height:" << num(g.minH) << "px;";
  if (g.maxH != kUnset) o << "max-height:" << num(g.maxH) << "px;";
  o << "flex-grow:" << num(g.grow) << ";flex-shrink:" << num(g.shrink) << ";";
  // Without this a growing item would start from its content size, as flex-basis is auto by
  // default.
  if (g.basis != kUnset)
    o << "flex-basis:" << num(g.basis) << "px;";
  else if (g.grow != 0)
    o << "flex-basis:0%;";
  // Growing column items have no automatic minimum here; a fixed main size
  // is its own automatic minimum.
  bool flexItem = parent && !parent->grid && !g.absolute;
  if (flexItem && !parent->row && g.grow > 0 && g.minH == kUnset) o << "min-height:0;";
  // CSS would take the smaller of the width and the content as the minimum, which is 0 for an
  // empty leaf. A minimum given by the case wins, as with the 30 wide leaf in grow-bounded.
  if (flexItem && parent->row && g.w != kUnset && g.minW == kUnset) o << "min-width:" << num(g.w) << "px;";
  if (flexItem && !parent->row && g.grow == 0 && g.h != kUnset && g.minH == kUnset)
    o << "min-height:" << num(g.h) << "px;";
  o << "padding:" << num(g.pad[0]) << "px " << num(g.pad[1]) << "px " << num(g.pad[2]) << "px " << num(g.pad[3])
    << "px;";
  o << "margin:" << side(g.margin[0]) << " " << side(g.margin[1]) << " " << side(g.margin[2]) << " "
    << side(g.margin[3]) << ";";
  if (g.self != AlignUnset) o << "align-self:" << cssAlign(g.self, false) << ";";
  const char* names[] = {"top", "right", "bottom", "left"};
  for (int i = 0; i < 4; i++)
    if (!std::isnan(g.inset[size_t(i)])) o << names[i] << ":" << num(g.inset[size_t(i)]) << "px;";
  if (parent && parent->grid) {
    if (g.col || g.colSpan) {
      // A column of 2 alone gives "2 / span 1"; with a span of -1 it gives "2 / -1".
      o << "grid-column:" << (g.col ? std::to_string(g.col) : "auto") << " / ";
      o << (g.colSpan < 0 ? std::string("-1") : "span " + std::to_string(g.colSpan ? g.colSpan : 1)) << ";";
    }
    if (g.rowStart || g.rowSpan) {
      o << "grid-row:" << (g.rowStart ? std::to_string(g.rowStart) : "auto") << " / ";
      o << (g.rowSpan < 0 ? std::string("-1") : "span " + std::to_string(g.rowSpan ? g.rowSpan : 1)) << ";";
    }
  }
  o << "\">";
  for (const gnode& k : g.kids) html(o, k, &g);
  o << "</div>";
}

// One page holding every case; its script writes each case's boxes into
// the element with id "out".
inline std::string page() {
  std::ostringstream o;
  o << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">";
  int i = 0;
  for (const auto& [k, rtl] : allCases()) {
    // Cases are set 1000 pixels apart to keep them from overlapping. The offset drops out of the
    // results, since the script subtracts the root's position.
    o << "<div class=\"case\" data-name=\"" << k.name << "\" style=\"position:absolute;left:0;top:" << i++ * 1000
      << "px;direction:" << (rtl ? "rtl" : "ltr") << "\">";
    html(o, k.root, nullptr);
    o << "</div>";
  }
  o << "<pre id=\"out\"></pre><script>\n"
       "const out = [];\n"
       "for (const c of document.querySelectorAll('.case')) {\n"
       "  const root = c.firstElementChild, r0 = root.getBoundingClientRect();\n"
       "  out.push('case ' + c.dataset.name);\n"
       "  for (const e of [root, ...root.querySelectorAll('div')]) {\n"
       "    const r = e.getBoundingClientRect();\n"
       "    out.push([r.x - r0.x, r.y - r0.y, r.width, r.height].join(' '));\n"
       "  }\n"
       "}\n"
       "document.getElementById('out').textContent = out.join('\\n');\n"
       "</script></body></html>\n";
  return o.str();
}

// ---- the table ----

using table = std::map<std::string, std::vector<Rect>>;

// Reads "case NAME" lines, each followed by "x y w h" lines; '#' starts a comment.
inline table parse(std::istream& in) {
  table t;
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("case ", 0) == 0) {
      current = line.substr(5);
      // Creates the entry even if no boxes follow, so an empty case still counts in the table's
      // size.
      t[current];
      continue;
    }
    std::istringstream s(line);
    Rect r;
    // A line that does not begin with four numbers is skipped.
    if (s >> r.X >> r.Y >> r.W >> r.H) t[current].push_back(r);
  }
  return t;
}

// The table's file under the package folder.
inline std::string goldenPath(const std::string& packageDir) { return packageDir + "/testdata/layout_golden.txt"; }

// Compares boxes at 1/64 point; a message per difference.
inline std::vector<std::string> differences(const table& want, const table& got) {
  std::vector<std::string> out;
  // Walks want only, so a name found just in got is not reported here; the golden test compares
  // the table sizes first.
  for (const auto& [name, boxes] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      out.push_back(name + ": missing");
      continue;
    }
    // With different counts the indexes no longer pair the same boxes, so one message stands for
    // the whole case.
    if (it->second.size() != boxes.size()) {
      out.push_back(name + ": " + std::to_string(it->second.size()) + " boxes, want " + std::to_string(boxes.size()));
      continue;
    }
    for (size_t i = 0; i < boxes.size(); i++) {
      const Rect &a = boxes[i], &b = it->second[i];
      // A difference of exactly 1/64 still passes. The index in the message is the box's place in
      // document order, 0 being the root.
      if (std::fabs(a.X - b.X) > 1.0f / 64 || std::fabs(a.Y - b.Y) > 1.0f / 64 || std::fabs(a.W - b.W) > 1.0f / 64 ||
          std::fabs(a.H - b.H) > 1.0f / 64) {
        std::ostringstream o;
        o << name << " #" << i << ": got " << b.X << " " << b.Y << " " << b.W << " " << b.H << ", want " << a.X << " "
          << a.Y << " " << a.W << " " << a.H;
        out.push_back(o.str());
      }
    }
  }
  return out;
}

}  // namespace ruvo::ui::golden
