/*
 * Checks the element-building calls for transforms, writing direction, grid, masks, painting and
 * scrolling by running passes in a test Window and reading the fields they leave behind. Setter
 * tests go through onNode, which hands a lambda one fresh box inside a pass, so they see stored
 * values before layout. Geometry tests go through frameWith, which runs a whole frame and returns
 * the node and its state, so they see positions, visible boxes and hits. Calls that must stop the
 * program are wrapped in misuse, whose returned text is compared with the expected message.
 * Pointers taken from a frame are read before the same window runs another one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "testing/platform/recording.h"

namespace ruvo::ui {
namespace {

// NaN compares false with every number, so a range comparison alone can let it through. The checks
// are therefore tried with NaN as well as with infinities.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs f on a fresh box of a pass.
void onNode(const std::function<void(node*)>& f) {
  Window w;
  int ran = 0;
  // A frame may run its view more than once, so f can run once per pass, each time on a new box.
  // Lambdas given to onNode must not count on a single run.
  w.frame([&](Context& c) {
    ran++;
    f(nodeOf(Box(c)));
  });
  // The expectations of a caller sit inside f. Without this line a view that was not run would
  // make the test pass with nothing checked.
  EXPECT_GT(ran, 0) << "the view ran";
}


// Takes a pair because Affine::Point and state::local return one. The tolerance of 0.001 absorbs
// float rounding from composed matrices.
void expectPoint(std::pair<float, float> got, float x, float y) {
  EXPECT_NEAR(got.first, x, 1e-3f);
  EXPECT_NEAR(got.second, y, 1e-3f);
}

// ---- transform values ----

TEST(GeomTransform, IdentitiesAndExactRotations) {
  // A full turn has to count as the identity exactly. Set stays false for it, as it does for a
  // default Transform, and flattening must not turn an unset matrix into a set one.
  for (const Transform& t : {Translation(0, 0), Scaling(1, 1), Rotation(360), Skewing(0, 0), Transform{}}) {
    EXPECT_FALSE(t.m.Set);
    EXPECT_FALSE(t.d3);
    EXPECT_FALSE(t.flat().Set);
  }
  // The comparisons are exact on purpose: a computed cosine of 90 degrees is a tiny non-zero
  // number, so quarter turns have to come out as whole 0, 1 and -1. Minus 270 degrees must reach
  // the same matrix.
  scene::Affine r90 = Rotation(90).m;
  EXPECT_EQ(r90.A, 0);
  EXPECT_EQ(r90.B, 1);
  EXPECT_EQ(r90.C, -1);
  EXPECT_EQ(r90.D, 0);
  EXPECT_EQ(Rotation(-270).m, r90);
  // A zero z shift leaves the same 2D matrix as Translation, while a z of 5 sets d3 although x and
  // y do not move.
  EXPECT_EQ(Translation3D(3, 4, 0).m, Translation(3, 4).m);
  EXPECT_TRUE(Translation3D(0, 0, 5).d3);
}

TEST(GeomTransform, ChecksStopTheProgram) {
  const std::string finite = "ui: transform values must be finite";
  // An empty want means that the call must not stop. The overflow cases start from finite inputs:
  // 3e38 times 10 is beyond the float maximum of about 3.4e38, so the product itself has to be
  // checked, in the 2D and the 3D path. Perspective of NaN expects the finite message, so that
  // check has to win over the one for a positive distance.
  struct {
    const char* name;
    std::function<void()> f;
    std::string want;
  } cases[] = {
      {"Translation NaN", [] { Translation(kNaN, 0); }, finite},
      {"Translation3D inf z", [] { Translation3D(0, 0, kInf); }, finite},
      {"Scaling inf", [] { Scaling(1, kInf); }, finite},
      {"Rotation NaN", [] { Rotation(kNaN); }, finite},
      {"Skewing to 90 degrees is fine", [] { Skewing(45, 0); }, ""},
      {"RotationX NaN", [] { RotationX(kNaN); }, finite},
      {"RotationY inf", [] { RotationY(-kInf); }, finite},
      {"Perspective 0", [] { Perspective(0); }, "ui: Perspective's distance must be positive"},
      {"Perspective -5", [] { Perspective(-5); }, "ui: Perspective's distance must be positive"},
      {"Perspective NaN", [] { Perspective(kNaN); }, finite},
      {"Then overflows", [] { Scaling(3e38f, 1).Then(Scaling(10, 1)); }, finite},
      {"Then overflows in 3D", [] { Scaling(3e38f, 1).Then(RotationY(0).Then(Scaling(10, 1))); }, finite},
  };
  for (auto& c : cases) EXPECT_EQ(misuse(c.f), c.want) << c.name;
}

TEST(GeomTransform, ThenAppliesInOrder) {
  // Translate then scale: the translation is scaled too.
  expectPoint(Translation(10, 0).Then(Scaling(2, 2)).m.Point(0, 0), 20, 0);
  // The reverse order gives 0 × 2 + 10 = 10, against (0 + 10) × 2 = 20 above, so the two
  // expectations together fix the order of composition.
  expectPoint(Scaling(2, 2).Then(Translation(10, 0)).m.Point(0, 0), 10, 0);
  // Through the 3D path the order holds as well.
  Transform t = Translation3D(0, 0, 1).Then(Translation(10, 0)).Then(Scaling(2, 2));
  // The z shift of 1 is there to force the 3D form. Without this assertion the next check could
  // pass through the 2D path and prove nothing new.
  ASSERT_TRUE(t.d3);
  expectPoint(t.flat().Point(0, 0), 20, 0);
}

TEST(GeomTransform, FlatteningAndBackface) {
  const double rad30 = M_PI / 6;
  // Turning first gives points a depth that the perspective can act on: G is sin 30° / 800 =
  // 0.000625 and A is cos 30°, about 0.866.
  scene::Affine trapezoid = RotationY(30).Then(Perspective(800)).flat();
  EXPECT_TRUE(trapezoid.Set);
  EXPECT_NEAR(trapezoid.G, std::sin(rad30) / 800, 1e-7);
  EXPECT_NEAR(trapezoid.A, std::cos(rad30), 1e-6);
  // With the perspective first, the box is still flat at z = 0 and is not changed by it. The later
  // turn then only narrows the box, so G is exactly 0.
  scene::Affine plain = Perspective(800).Then(RotationY(30)).flat();
  EXPECT_EQ(plain.G, 0);
  EXPECT_NEAR(plain.A, std::cos(rad30), 1e-6);
  // Wholly behind the viewer: nothing is visible.
  EXPECT_EQ(Translation3D(0, 0, 1000).Then(Perspective(800)).flat(), scene::Affine::Collapsed());

  // Facing away is about the turn in depth and not about mirroring: a 2D scale of -1 flips the
  // picture but still faces the viewer. Turning by 30 degrees stays in front, 150 is past the edge
  // at 90, and two half turns cancel.
  struct {
    const char* name;
    Transform t;
    bool away;
  } cases[] = {
      {"none", {}, false},
      {"2D mirror", Scaling(-1, 1), false},
      {"RotateY 30", RotationY(30), false},
      {"RotateY 150", RotationY(150), true},
      {"RotateY 180", RotationY(180), true},
      {"RotateX 180", RotationX(180), true},
      {"RotateY 180 twice", RotationY(180).Then(RotationY(180)), false},
  };
  for (auto& c : cases) EXPECT_EQ(c.t.facesAway(), c.away) << c.name;
}

// ---- element transforms through real frames ----

struct placed {
  // Plain pointers that own nothing. The tests read them while the Window that ran the frame is
  // still in scope.
  node* n = nullptr;
  state* st = nullptr;
};

// One frame with a 100 × 50 box at (20, 10) of the window, set up by f.
placed frameWith(Window& w, const std::function<void(Element)>& f,
                 const std::function<void(Context&, Element)>& g = nullptr) {
  placed p;
  w.frame([&](Context& c) {
    // The padding order is top, right, bottom, left, so the inner box starts at x = 20 and y = 10.
    // The expected window coordinates below build on that.
    Box(c).Padding({10, 0, 0, 20}).Children([&] {
      Element e = Box(c).Size(100, 50);
      // f sets up the element before g may add children to it, so g sees the element with its
      // settings in place.
      f(e);
      if (g) g(c, e);
      // Written again on each pass, so after the frame it is the node of the last pass.
      p.n = nodeOf(e);
    });
  });
  p.st = p.n->st;
  return p;
}

TEST(GeomElement, TranslateAndScaleMapThroughTheFrame) {
  Window w(400, 300);
  // Calls compose in the order written, about the centre (70, 35) by default. For "translate then
  // scale" the left edge is at -50 from the centre, moves to -40, doubles to -80 and lands at 70 -
  // 80 = -10. For "scale then translate" it goes to -100, then -90, and lands at -20. Percentages
  // refer to the box's own size: 25 + 25 percent of 100 moves x by 50, and 10 + 10 percent of 50
  // moves y by 10.
  struct {
    const char* name;
    std::function<void(Element)> f;
    // Where the local corners (0, 0) and (100, 50) land in the window.
    float x0, y0, x1, y1;
  } cases[] = {
      {"untransformed", [](Element) {}, 20, 10, 120, 60},
      {"translate", [](Element e) { e.Translate(5, 7); }, 25, 17, 125, 67},
      // About the centre (70, 35): corners move out by half the growth.
      {"scale", [](Element e) { e.Scale(2, 2); }, -30, -15, 170, 85},
      {"translate then scale", [](Element e) { e.Translate(10, 0).Scale(2, 2); }, -10, -15, 190, 85},
      {"scale then translate", [](Element e) { e.Scale(2, 2).Translate(10, 0); }, -20, -15, 180, 85},
      {"origin top-left", [](Element e) { e.TransformOrigin(0, 0).Scale(2, 2); }, 20, 10, 220, 110},
      {"percent", [](Element e) { e.TranslatePercent(50, 0); }, 70, 10, 170, 60},
      {"percent adds up", [](Element e) { e.TranslatePercent(25, 10).TranslatePercent(25, 10); }, 70, 20, 170, 70},
      {"Transform discards percent", [](Element e) { e.TranslatePercent(50, 0).Transform(Translation(1, 1)); }, 21, 11, 121, 61},
  };
  for (auto& c : cases) {
    // The same window serves every case, so a transform left over from the previous frame would
    // show up as a wrong corner here.
    placed p = frameWith(w, c.f);
    Point a = p.n->LocalToWindow(0, 0), b = p.n->LocalToWindow(100, 50);
    EXPECT_NEAR(a.X, c.x0, 1e-3) << c.name;
    EXPECT_NEAR(a.Y, c.y0, 1e-3) << c.name;
    EXPECT_NEAR(b.X, c.x1, 1e-3) << c.name;
    EXPECT_NEAR(b.Y, c.y1, 1e-3) << c.name;
    // And back again.
    for (Point q : {Point{0, 0}, Point{37, 12}, Point{100, 50}}) {
      // A round trip through the window tests the inverse without a second table of numbers. The
      // inner point (37, 12) catches errors that the two corners could hide.
      Point win = p.n->LocalToWindow(q.X, q.Y);
      auto [lx, ly, ok] = p.n->WindowToLocal(win.X, win.Y);
      EXPECT_TRUE(ok) << c.name;
      EXPECT_NEAR(lx, q.X, 1e-3) << c.name;
      EXPECT_NEAR(ly, q.Y, 1e-3) << c.name;
      // The state keeps its own way from window to local coordinates, and it has to agree with the
      // node's.
      expectPoint(p.st->local(win.X, win.Y), q.X, q.Y);
    }
    // The layout box is the untransformed one.
    EXPECT_EQ(p.n->LayoutBounds(), (Rect{20, 10, 100, 50})) << c.name;
  }
}

TEST(GeomElement, WindowToLocalWithoutInverse) {
  Window w(400, 300);
  placed p = frameWith(w, [](Element e) { e.Scale(0, 0); });
  // Scaling by 0 squeezes the box to a point, so no inverse exists. The coordinates come back as
  // 0, and ok is what tells this from a real hit on the local origin.
  auto [x, y, ok] = p.n->WindowToLocal(50, 30);
  EXPECT_FALSE(ok);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // state::local has no success flag, so its answer without an inverse is just (0, 0).
  expectPoint(p.st->local(50, 30), 0, 0);
}

TEST(GeomElement, QueriesOnAClosedEngineAreZero) {
  Window w(400, 300);
  placed p = frameWith(w, [](Element e) { e.Translate(5, 5); });
  w.peer().closedFlag(true);
  // While open, the engine would map (1, 1) to (26, 16). Once closed, the same node must answer
  // with zero values instead of its last layout.
  EXPECT_EQ(p.n->LocalToWindow(1, 1), (Point{}));
  EXPECT_EQ(p.n->LayoutBounds(), (Rect{}));
  EXPECT_FALSE(std::get<2>(p.n->WindowToLocal(1, 1)));
  // The flag is put back before the window goes out of scope.
  w.peer().closedFlag(false);
}

// Compares state pointers against the hits listed by the last frame, so it has to be called before
// the window runs another one.
bool hitListed(Window& w, const state* st) {
  for (const hit& h : w.rt().hits)
    if (h.st == st) return true;
  return false;
}

TEST(GeomElement, TransformedVisibleBoxAndHits) {
  Window w(400, 300);
  // Scaled about its centre: the visible box is the transformed box.
  placed p = frameWith(w, [](Element e) { e.Scale(2, 2); });
  // Scaled by 2 about (70, 35), the box spans -30 to 170 across and -15 to 85 down. Cut at the
  // window's edges, that leaves 170 × 85 starting at (0, 0).
  EXPECT_NEAR(p.st->vx, 0, 1e-3);  // −30 clipped by the window
  EXPECT_NEAR(p.st->vy, 0, 1e-3);
  EXPECT_NEAR(p.st->vw, 170, 1e-3);
  EXPECT_NEAR(p.st->vh, 85, 1e-3);
  EXPECT_TRUE(hitListed(w, p.st));

  // Turned away with its back face hidden: invisible and not hit.
  p = frameWith(w, [](Element e) { e.RotateY(180).BackfaceHidden(); });
  // Three things have to agree for a hidden back face: the invisible mark, an empty visible box
  // and no entry among the hits. An entry left behind would let an unseen element take input.
  EXPECT_TRUE(p.st->invisible);
  EXPECT_EQ(p.st->vw, 0);
  EXPECT_EQ(p.st->vh, 0);
  EXPECT_FALSE(hitListed(w, p.st));

  // Turned away but drawn: mirrored about its pivot.
  p = frameWith(w, [](Element e) { e.RotateY(180); });
  EXPECT_FALSE(p.st->invisible);
  // Half a turn about the centre x = 70 maps 20 to 120 and 120 to 20. The visible box is therefore
  // unchanged, and it is the local origin, now at 120, that shows the mirroring.
  EXPECT_NEAR(p.st->vx, 20, 1e-3);
  EXPECT_NEAR(p.st->vw, 100, 1e-3);
  EXPECT_NEAR(p.n->LocalToWindow(0, 0).X, 120, 1e-3);
  EXPECT_TRUE(hitListed(w, p.st));
}

TEST(GeomElement, FocusedElementTurnedAwayLosesFocus) {
  Window w(400, 300);
  placed p = frameWith(w, [](Element e) { e.Focusable(); });
  // The focus is set between the two frames, so the second frame has a focused element to take the
  // focus from. An id of 0 stands for no focus.
  w.peer().focus(p.n->id);
  p = frameWith(w, [](Element e) { e.Focusable().RotateY(180).BackfaceHidden(); });
  EXPECT_EQ(w.rt().focus.focused, 0u);
}

TEST(GeomElement, SelfClipLimitsTheChildren) {
  Window w(400, 300);
  node* child = nullptr;
  // The insets are top 5, right 10, bottom 15, left 20, and the negative radius must be stored as
  // 0. The clip is then x = 20, y = 5, width 100 - 20 - 10 = 70 and height 50 - 5 - 15 = 30, in
  // the box's own coordinates.
  placed p = frameWith(w, [](Element e) { e.ClipInset(5, 10, 15, 20, -3); },
                       [&](Context& c, Element e) { e.Children([&] { child = nodeOf(Box(c).Size(100, 50)); }); });
  EXPECT_TRUE(p.st->selfClips);
  EXPECT_EQ(p.st->selfClip, (Rect{20, 5, 70, 30}));
  EXPECT_EQ(p.st->selfRadius, 0);
  // The child fills the box, so its visible part is the clip moved to the window: 20 + 20 = 40 and
  // 10 + 5 = 15.
  EXPECT_NEAR(child->st->vx, 40, 1e-3);
  EXPECT_NEAR(child->st->vy, 15, 1e-3);
  EXPECT_NEAR(child->st->vw, 70, 1e-3);
  EXPECT_NEAR(child->st->vh, 30, 1e-3);

  // Each percentage is taken of its own axis, 10 of the width of 100 and 5 of the height of 50,
  // which leaves 80 × 40. The radius of 4 is not a percentage and stays as given.
  p = frameWith(w, [](Element e) { e.ClipInsetPercent(10, 10, 10, 10, 4); });
  EXPECT_EQ(p.st->selfClip, (Rect{10, 5, 80, 40}));
  EXPECT_EQ(p.st->selfRadius, 4);

  // A mask alone clips to the box; no clip record at all clips nothing.
  p = frameWith(w, [](Element e) { e.MaskLinearGradient({}); });
  EXPECT_EQ(p.st->selfClip, (Rect{0, 0, 100, 50}));
  p = frameWith(w, [](Element e) { e.Masks({}); });
  EXPECT_FALSE(p.st->selfClips);
}

// ---- writing direction ----

TEST(GeomDirection, LogicalSidesSwapWithTheDirection) {
  Window w(400, 300);
  node *parent = nullptr, *inherits = nullptr, *own = nullptr, *grand = nullptr;
  w.frame([&](Context& c) {
    // These calls run before any direction is chosen, so the logical sides are first stored as
    // left to right. The direction set after the children then has to move them.
    Element p = Box(c).PaddingStart(5).MarginEnd(3).BorderStartWidth(2).Start(7).PaddingY(1).MarginX(0);
    p.Children([&] {
      inherits = nodeOf(Box(c).PaddingStart(4).Padding({1, 2, 3, 9}).Children([&] { grand = nodeOf(Box(c).EndPercent(10)); }));
      own = nodeOf(Box(c).Direction(Direction::LeftToRight).PaddingStart(6));
    });
    parent = nodeOf(p);
    // Left to right so far.
    EXPECT_EQ(parent->ls.pad[3], 5);
    // EndPercent was stored on the right, index 1, because sides are listed as top, right, bottom,
    // left.
    EXPECT_EQ(grand->ls.inset[1], (length{10, unit::percent}));
    // Set last on purpose: the children already exist, so the call has to swap the parent's
    // logical sides and also reach down to the descendants that inherit.
    p.Direction(Direction::RightToLeft);
  });
  // MarginX made the margin physical again: its sides stay.
  EXPECT_EQ(parent->ls.dir, 0x3);
  // The start padding of 5 went from left to right, while the 1 above and below came from PaddingY
  // and has no side to swap.
  EXPECT_EQ(parent->ls.pad, (std::array<float, 4>{1, 5, 1, 0}));
  EXPECT_EQ(parent->ls.margin, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(parent->ls.border, (std::array<float, 4>{0, 2, 0, 0}));
  EXPECT_EQ(parent->ls.inset[1], (length{7, unit::points}));
  // The swap must also empty the old side, or the element would be pinned at both edges.
  EXPECT_EQ(parent->ls.inset[3], (length{}));
  // A child without its own direction follows, and so does its child; the
  // child's Padding after PaddingStart made its padding physical.
  EXPECT_EQ(inherits->ls.dir, 0x1);
  EXPECT_EQ(inherits->ls.pad, (std::array<float, 4>{1, 2, 3, 9}));
  EXPECT_EQ(grand->ls.dir, 0x1);
  EXPECT_EQ(grand->ls.inset[3], (length{10, unit::percent}));
  EXPECT_EQ(grand->ls.inset[1], (length{}));
  // A child with its own direction keeps it.
  EXPECT_EQ(own->ls.dir, 0x2);
  // The parent's swap has to stop at a child with its own direction, so its start padding remains
  // on the left.
  EXPECT_EQ(own->ls.pad[3], 6);
}

TEST(GeomDirection, SidesChosenAtTheCall) {
  onNode([](node* n) {
    // With the direction known first, start is written straight to the right side, index 1, and
    // end to the left, index 3.
    n->Direction(ui::Direction::RightToLeft)->PaddingStart(1)->PaddingEnd(2)->MarginStart(3)->BorderEndWidth(4)->End(5);
    EXPECT_EQ(n->ls.pad, (std::array<float, 4>{0, 1, 0, 2}));
    EXPECT_EQ(n->ls.margin[1], 3);
    EXPECT_EQ(n->ls.border[3], 4);
    EXPECT_EQ(n->ls.inset[3], (length{5, unit::points}));
    // One bit for each of the five logical calls above. These marks are what lets a later change
    // of direction tell sides to swap from sides set physically.
    EXPECT_EQ(n->ls.logical, 0x1 | 0x2 | 0x4 | 0x20 | 0x80);
    // Setting the same direction again swaps nothing.
    n->Direction(ui::Direction::RightToLeft);
    EXPECT_EQ(n->ls.pad, (std::array<float, 4>{0, 1, 0, 2}));
    // A real change swaps the pair: the start value 1 returns to the left and the end value 2 to
    // the right.
    n->Direction(ui::Direction::LeftToRight);
    EXPECT_EQ(n->ls.pad, (std::array<float, 4>{0, 2, 0, 1}));
  });
}

TEST(GeomDirection, LaterChildrenTakeTheDirection) {
  Window w;
  node* child = nullptr;
  w.frame([&](Context& c) {
    // Here the direction comes before the children, so the child has to pick it up when it is
    // built, the opposite order to LogicalSidesSwapWithTheDirection.
    Box(c).Direction(Direction::RightToLeft).Children([&] { child = nodeOf(Box(c)); });
  });
  EXPECT_EQ(child->ls.dir, 0x1);
  EXPECT_TRUE(child->st->rtl);
}

// ---- grid ----

TEST(GeomGrid, Placement) {
  onNode([](node* n) {
    // Start lines below 1 are raised to 1, but spans are stored as given, even 0 and -1, so
    // whatever reads a span has to cope with such values.
    n->ColumnStart(0)->RowStart(-4)->ColumnSpan(0)->RowSpan(-1);
    EXPECT_EQ(n->ls.cell.col, 1);
    EXPECT_EQ(n->ls.cell.row, 1);
    EXPECT_EQ(n->ls.cell.colSpan, 0);
    EXPECT_EQ(n->ls.cell.rowSpan, -1);
    n->ColumnStart(3)->ColumnSpan(2);
    EXPECT_EQ(n->ls.cell.col, 3);
    EXPECT_EQ(n->ls.cell.colSpan, 2);

    n->Columns(3);
    // Taken after Columns has made sure the record exists, since sideOf gives null for a plain
    // box. The reference is then used across later setters, which have to change the same record
    // in place.
    const nodeGeom& g = *n->sideOf<nodeGeom>();
    EXPECT_EQ(g.cols, (std::vector<Track>(3, Track{2, false, 1, 0})));
    // A count of 0 or less clears the tracks instead of failing.
    n->Columns(0);
    EXPECT_TRUE(g.cols.empty());
    n->GridRows(-2);
    EXPECT_TRUE(g.rows.empty());
    Track fixed{1, false, 40, 0};
    // A negative minimum is stored as 0. Min and MinContent can be chained, and the third track
    // ends up as {2, true, 1, 12}.
    n->ColumnTracks({fixed, Track{}.Min(-3), Track{2, false, 1, 0}.Min(12).MinContent()});
    ASSERT_EQ(g.cols.size(), 3u);
    EXPECT_EQ(g.cols[0], fixed);
    EXPECT_EQ(g.cols[1].min, 0);
    EXPECT_EQ(g.cols[2], (Track{2, true, 1, 12}));
    // On a track whose first field is 1, MinContent leaves the flag false, even though this one
    // started out with it true.
    EXPECT_FALSE((Track{1, true, 5, 0}.MinContent().minContent));
    n->RowTracks({fixed});
    EXPECT_EQ(g.rows, std::vector<Track>{fixed});
    n->JustifyItems(AlignEnd)->JustifySelf(AlignStretch);
    EXPECT_EQ(n->ls.justifyItems, AlignEnd);
    EXPECT_EQ(n->ls.justifySelf, AlignStretch);
  });
}

TEST(GeomGrid, GridOnARowResetsItsCentring) {
  onNode([](node* n) {
    // Row brings its own cross-axis centring, which Grid has to undo, or the cells would be
    // centred without anyone having asked for it. The second half shows that an explicit
    // AlignItems must survive the same call.
    n->Row()->Grid();
    EXPECT_TRUE(n->ls.grid);
    EXPECT_FALSE(n->ls.row);
    EXPECT_EQ(n->ls.align, AlignUnset);
  });
  // A column asked to centre keeps it.
  onNode([](node* n) {
    n->AlignItems(AlignCenter)->Grid();
    EXPECT_EQ(n->ls.align, AlignCenter);
  });
}

TEST(GeomGrid, TracksAreGoneInTheNextPass) {
  Window w;
  const nodeGeom* g = nullptr;
  // The pointer belongs to this frame's node, so the track count is checked before the next frame
  // runs.
  w.frame([&](Context& c) { g = nodeOf(Box(c).Columns(4))->sideOf<nodeGeom>(); });
  ASSERT_TRUE(g);
  EXPECT_EQ(g->cols.size(), 4u);
  node* n = nullptr;
  w.frame([&](Context& c) { n = nodeOf(Box(c)); });
  // A box that sets no geometry has no record at all. Code that reads one has to expect null.
  EXPECT_EQ(n->sideOf<nodeGeom>(), nullptr);
}

// ---- clips, masks and painting extras ----

TEST(GeomMask, Masks) {
  onNode([](node* n) {
    LinearGradient lin;
    lin.From = {1, 2, 3, 255};
    lin.Angle = 90;
    const clipping* c = nullptr;
    // Fetches the clipping record again after a setter and refreshes c. The checks that use c
    // directly rely on the record staying where it was at the last read.
    auto read = [&] { return c = n->sideOf<nodeGeom>()->clippingOf(); };

    n->MaskLinearGradient(lin);
    ASSERT_TRUE(read());
    EXPECT_EQ(c->mask, 1);
    // A single mask on a box other than the default cannot be kept as a plain gradient, so it is
    // stored as a layer list: mask is 4 with one layer.
    n->Masks({Mask{lin, CompositeAdd, PaddingBox}});
    EXPECT_EQ(read()->mask, 4);
    EXPECT_EQ(c->layers.size(), 1u);
    EXPECT_TRUE(geomInstalled(n).maskLayers);
    // Going back to a single gradient must also drop the layer list, or stale layers would stay
    // next to the new kind.
    n->MaskRadialGradient({});
    EXPECT_EQ(read()->mask, 2);
    EXPECT_TRUE(c->layers.empty());

    // In mask, 0 is none, 1 linear, 2 radial, 3 conic and 4 a layer list. A lone gradient on the
    // default box is reduced to its plain kind, whatever its composite mode, as there is no other
    // layer to combine it with. A mask without an image counts as none.
    struct {
      const char* name;
      std::function<void()> set;
      uint8_t mask;
      size_t layers;
    } cases[] = {
        {"none", [&] { n->Masks({}); }, 0, 0},
        {"one without image", [&] { n->Masks({Mask{}}); }, 0, 0},
        {"one linear", [&] { n->Masks({Mask{lin, CompositeExclude}}); }, 1, 0},
        {"one conic", [&] { n->Masks({Mask{ConicGradient{}}}); }, 3, 0},
        {"one content box", [&] { n->Masks({Mask{lin, CompositeAdd, ContentBox}}); }, 4, 1},
        {"two", [&] { n->Masks({Mask{lin}, Mask{RadialGradient{}, CompositeIntersect}}); }, 4, 2},
    };
    for (auto& k : cases) {
      // Starts each case from kind 3, so a setter that fails to write the kind is noticed in every
      // case that expects another one.
      n->MaskConicGradient({});
      k.set();
      EXPECT_EQ(read()->mask, k.mask) << k.name;
      EXPECT_EQ(c->layers.size(), k.layers) << k.name;
    }
    n->Masks({Mask{lin, CompositeExclude}});
    // Reducing the list to a plain gradient has to carry the gradient's own values over, not just
    // its kind.
    EXPECT_EQ(read()->linear.From, lin.From);

    // Unlike a transform value, a NaN radius does not stop the program; it is stored as 0. The
    // insets are kept in the order given.
    n->ClipInset(1, 2, 3, 4, kNaN);
    EXPECT_EQ(c->inset, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(c->radius, 0);
    EXPECT_FALSE(c->percent);
    n->ClipInsetPercent(1, 2, 3, 4, 6);
    EXPECT_TRUE(c->percent);
    EXPECT_EQ(c->radius, 6);
    EXPECT_TRUE(c->insetSet);
  });
}

class testEffect : public Effect {
 public:
  // Does nothing, because the test compares the stored pointer and does not paint.
  void PaintEffect(Painter&, Rect, const Bitmap&, Point) override {}
};

TEST(GeomPaint, Extras) {
  onNode([](node* n) {
    auto fx = std::make_shared<testEffect>();
    n->Effect(fx)->Cache()->Grayscale()->Fit(FitScaleDown);
    const nodeGeom& g = *n->sideOf<nodeGeom>();
    EXPECT_EQ(g.effect, fx);
    EXPECT_TRUE(g.cache);
    EXPECT_TRUE(g.gray);
    EXPECT_EQ(g.fit, FitScaleDown);
    n->ObjectPosition(0.5f, 0.5f);
    // The position is stored as an offset from the centre: 0.5 becomes 0, 0 becomes -0.5 and 1
    // becomes 0.5. A zeroed record therefore already means centred.
    EXPECT_EQ(g.objectPos, (std::array<float, 2>{0, 0}));
    n->ObjectPosition(0, 1);
    EXPECT_EQ(g.objectPos, (std::array<float, 2>{-0.5f, 0.5f}));
    // The element setters have to make the same checks, with the same messages, as the free
    // transform functions.
    EXPECT_EQ(misuse([&] { n->ObjectPosition(kNaN, 0); }), "ui: transform values must be finite");
    EXPECT_EQ(misuse([&] { n->TransformOrigin(0, kInf); }), "ui: transform values must be finite");
    EXPECT_EQ(misuse([&] { n->TranslatePercent(kNaN, 0); }), "ui: transform values must be finite");
    EXPECT_EQ(misuse([&] { n->Rotate(kNaN); }), "ui: transform values must be finite");
    EXPECT_EQ(misuse([&] { n->Perspective(0); }), "ui: Perspective's distance must be positive");
    EXPECT_EQ(misuse([&] { n->Translate(1, kNaN); }), "ui: transform values must be finite");
  });
}

TEST(GeomPaint, ZIndex) {
  Window w;
  node *a = nullptr, *b = nullptr, *quiet = nullptr;
  w.frame([&](Context& c) {
    Box(c).Children([&] {
      // 2^40 does not fit the stored 32-bit index, so it has to be held at the limit. Plain
      // truncation would give 0 and lose the order.
      a = nodeOf(Box(c).ZIndex(int64_t(1) << 40));
      b = nodeOf(Box(c).ZIndex(-(int64_t(1) << 40)));
    });
    Box(c).Children([&] { quiet = nodeOf(Box(c).ZIndex(0)); });
  });
  EXPECT_EQ(a->zIndex, 2147483647);
  // Written as a subtraction because 2147483648 is too large for an int literal.
  EXPECT_EQ(b->zIndex, -2147483647 - 1);
  EXPECT_TRUE(a->parent->zOrder);
  // An index of 0 changes no order, so the parent is not marked as needing a sorted walk of its
  // children.
  EXPECT_FALSE(quiet->parent->zOrder);
  EXPECT_TRUE(geomInstalled(a).zOrder);
}

TEST(GeomPaint, ChildrenCommitInZOrder) {
  Window w(300, 200);
  state *low = nullptr, *mid = nullptr, *high = nullptr, *abs = nullptr;
  w.frame([&](Context& c) {
    Box(c).Size(300, 200).Children([&] {
      high = nodeOf(Box(c).Size(10, 10).ZIndex(5))->st;
      abs = nodeOf(Box(c).Size(10, 10).Absolute())->st;
      low = nodeOf(Box(c).Size(10, 10))->st;
      mid = nodeOf(Box(c).Size(10, 10).ZIndex(2))->st;
    });
  });
  std::vector<state*> order;
  for (const hit& h : w.rt().hits)
    if (h.st == low || h.st == mid || h.st == high || h.st == abs) order.push_back(h.st);
  // The build order was high, abs, low, mid. Among equal indices the absolute box follows the one
  // in the flow although it was built first; after that the higher index comes later. Later hits
  // belong to boxes committed later.
  EXPECT_EQ(order, (std::vector<state*>{low, abs, mid, high}));
}

// ---- scrolling ----

TEST(GeomScroll, SnapSettings) {
  onNode([](node* n) {
    // The cast makes a value outside the enum, which the type system would otherwise keep out.
    EXPECT_EQ(misuse([&] { n->ScrollSnap(Snap(3)); }), "ui: ScrollSnap takes SnapNone, SnapMandatory or SnapProximity");
    EXPECT_EQ(misuse([&] { n->SnapAlign(AlignStretch); }), "ui: snap alignments are Start, Center or End");
    EXPECT_EQ(misuse([&] { n->SnapAlignY(AlignUnset); }), "ui: snap alignments are Start, Center or End");
    n->ScrollSnap(SnapProximity)->SnapAlignX(AlignEnd)->SnapAlignY(AlignStart);
    const nodeGeom& g = *n->sideOf<nodeGeom>();
    // Both axes share one byte: the low four bits hold x and the high four bits y, with 1 for
    // start, 2 for centre and 3 for end. End across and start down give 0x13.
    EXPECT_EQ(g.snapAlign, 0x13);
    EXPECT_EQ(g.snap, SnapProximity);
    EXPECT_TRUE(geomInstalled(n).snap);
    n->SnapAlign(AlignCenter);
    EXPECT_EQ(g.snapAlign, 0x22);
    n->SnapAlignX(AlignStart);
    // Setting one axis must keep the other: from 0x22, a new x of 1 leaves the 2 of y in place.
    EXPECT_EQ(g.snapAlign, 0x21);
  });
}

TEST(GeomScroll, RowWidth) {
  onNode([](node* n) {
    n->RowWidth(120);
    EXPECT_EQ(n->sideOf<nodeGeom>()->rowMinW, 120);
    EXPECT_TRUE(n->flags & flagScrollX);
    // A negative width counts as 0, and it also has to take back the scroll flag that the earlier
    // width of 120 set.
    n->RowWidth(-5);
    EXPECT_EQ(n->sideOf<nodeGeom>()->rowMinW, 0);
    EXPECT_FALSE(n->flags & flagScrollX);
  });
}

TEST(GeomScroll, ScrollIntoViewQueuesByID) {
  Window w;
  uint64_t a = 0, b = 0;
  ScrollIntoViewOptions centre{ScrollCenter, ScrollEnd, nullptr};
  w.frame([&](Context& c) {
    Element ea = Box(c), eb = Box(c);
    a = ea.ID(), b = eb.ID();
    EXPECT_EQ(misuse([&] { ea.ScrollIntoView(centre, centre); }),
              "ui: ScrollIntoView takes at most one ScrollIntoViewOptions");
    EXPECT_EQ(misuse([&] { ea.ScrollIntoView(ScrollIntoViewOptions{ScrollAlign(4), ScrollNearest, nullptr}); }),
              "ui: ScrollIntoView alignments are ScrollNearest, ScrollStart, ScrollCenter or ScrollEnd");
    EXPECT_EQ(misuse([&] { ea.ScrollIntoView(ScrollIntoViewOptions{ScrollNearest, ScrollAlign(9), nullptr}); }),
              "ui: ScrollIntoView alignments are ScrollNearest, ScrollStart, ScrollCenter or ScrollEnd");
    ea.ScrollIntoView(centre);
    eb.ScrollIntoView();
    ea.ScrollIntoView();  // default options leave the queued ones
    // Each accepted call appends an entry, so two elements have three here, and the rejected calls
    // added none. Merging by id happens later, which is why two remain after the frame.
    EXPECT_EQ(w.rt().c.reveal.size(), 3u);
  });
  // The layout took the queue as the pass left it.
  ASSERT_EQ(w.rt().geom.revealRun.size(), 2u);
  // A merged request keeps the place of its first call, so a comes before b.
  EXPECT_EQ(w.rt().geom.revealRun[0].id, a);
  EXPECT_EQ(w.rt().geom.revealRun[0].o.Block, ScrollCenter);
  EXPECT_EQ(w.rt().geom.revealRun[0].o.Inline, ScrollEnd);
  EXPECT_EQ(w.rt().geom.revealRun[1].id, b);
  EXPECT_TRUE(w.rt().c.reveal.empty());
  EXPECT_TRUE(w.rt().geom.revealIDs.empty());

  // Options that are not the defaults replace the queued ones: a request
  // queued by one pass takes those of the next pass of the frame.
  w.frame([&](Context& c) {
    Element e = Box(c);
    // The branches make the two passes of one frame ask for different things, and anotherPass
    // makes sure that there is a second.
    if (w.rt().pass == 0) {
      e.ScrollIntoView(ScrollIntoViewOptions{ScrollEnd, ScrollEnd, nullptr});
      Box(c).ScrollIntoView();
      w.peer().anotherPass();
    } else {
      e.ScrollIntoView(ScrollIntoViewOptions{ScrollStart, ScrollNearest, nullptr});
    }
  });
  // Both are served once, by the layout that follows the passes.
  ASSERT_EQ(w.rt().geom.revealRun.size(), 2u);
  EXPECT_EQ(w.rt().geom.revealRun[0].id, a);
  EXPECT_EQ(w.rt().geom.revealRun[0].o.Block, ScrollStart);
  EXPECT_EQ(w.rt().geom.revealRun[0].o.Inline, ScrollNearest);
  // The box of b was built and requested in the first pass only. Its request still has to outlast
  // the second pass, which does not mention it.
  EXPECT_EQ(w.rt().geom.revealRun[1].id, b);
  EXPECT_TRUE(w.rt().geom.revealIDs.empty());
}

TEST(GeomScroll, EngineRevealKeepsQueuedOptions) {
  Window w;
  uint64_t a = 0;
  // A request queued by the first pass, then the engine's own requests in
  // the second.
  w.frame([&](Context& c) {
    Element e = Box(c);
    a = e.ID();
    if (w.rt().pass == 0) {
      e.ScrollIntoView(ScrollIntoViewOptions{ScrollEnd, ScrollEnd, nullptr});
      w.peer().anotherPass();
    } else {
      // A request from the engine carries default options, so it must not overwrite the ScrollEnd
      // queued for a. The two requests for 77 have to merge into one entry with ScrollNearest.
      w.peer().reveal(a);
      w.peer().reveal(77);
      w.peer().reveal(77);
    }
  });
  ASSERT_EQ(w.rt().geom.revealRun.size(), 2u);
  EXPECT_EQ(w.rt().geom.revealRun[0].o.Block, ScrollEnd);
  EXPECT_EQ(w.rt().geom.revealRun[1].id, 77u);
  EXPECT_EQ(w.rt().geom.revealRun[1].o.Block, ScrollNearest);
  // Between frames a request asks for a frame.
  w.host().requested = false;
  w.peer().reveal(a);
  EXPECT_TRUE(w.host().requested);
}

TEST(GeomScroll, ScrollWithTakesOnlyElementsOfTheSameEngine) {
  Window other;
  Element stranger;
  // Keeps a handle to an element of another window. That window is declared first and so outlives
  // the one under test.
  other.frame([&](Context& c) { stranger = Box(c); });
  Window w;
  node *n = nullptr, *header = nullptr;
  w.frame([&](Context& c) {
    Element rows = Box(c);
    Element h = Box(c).ScrollWith(rows);
    header = nodeOf(h);
    n = nodeOf(rows);
    Element lone = Box(c).ScrollWith(stranger);
    // A foreign element is ignored without an error: the link stays null, so no pointer into
    // another engine's nodes is kept.
    EXPECT_EQ(nodeOf(lone)->sideOf<nodeGeom>()->followX, nullptr);
  });
  EXPECT_EQ(header->sideOf<nodeGeom>()->followX, n);
}

TEST(GeomScroll, TrackScrollAdoptsThePosition) {
  Window w;
  ScrollState s;
  s.Y = 30;
  int passes = 0;
  state* st = nullptr;
  w.frame([&](Context& c) {
    passes++;
    Element e = Scroll(c).Children([&] { Box(c).Size(10, 500); });
    // Called after the children on purpose. Content already built at the old position is what
    // makes the second pass necessary, unlike the childless case at the end.
    e.TrackScroll(&s);
    st = nodeOf(e)->st;
    EXPECT_EQ(nodeOf(e)->sideOf<nodeGeom>()->track, &s);
  });
  EXPECT_EQ(st->scrollY, 30);
  EXPECT_EQ(passes, 2);  // the adoption consumed input: one more pass
  passes = 0;
  w.frame([&](Context& c) {
    passes++;
    Scroll(c).Children([&] { Box(c).Size(10, 500); }).TrackScroll(&s);
  });
  // The state already holds 30, so nothing is adopted and the frame settles in one pass. An
  // adoption repeated each frame would cost an extra pass every time.
  EXPECT_EQ(passes, 1);
  // Without children the position is adopted without another pass.
  s.Y = 40;
  passes = 0;
  w.frame([&](Context& c) {
    passes++;
    st = nodeOf(Scroll(c).TrackScroll(&s))->st;
  });
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(st->scrollY, 40);
}

TEST(GeomScroll, ScrollbarStyleResolves) {
  Theme t = LightTheme();
  t.ScrollbarStyle = {};
  t.Scrollbar = {9, 9, 9, 255};
  // A width of 0 means unset, so the built-in sizes apply: a thumb of 6 in a track of 12, with a
  // radius of half the thumb, 3.
  t.ScrollbarWidth = 0;
  ScrollbarStyle r = ScrollbarStyle{}.Resolve(&t);
  EXPECT_EQ(r.ThumbWidth, 6);
  EXPECT_EQ(r.TrackWidth, 12);
  EXPECT_EQ(r.Radius, 3);
  EXPECT_EQ(r.MinLength, 24);
  EXPECT_EQ(r.Thumb, t.Scrollbar);
  EXPECT_EQ(r.Hover, t.Scrollbar);
  EXPECT_EQ(r.Active, t.Scrollbar);
  EXPECT_EQ(r.Track, Color{});

  ScrollbarStyle s;
  s.ThumbWidth = 20;
  s.TrackWidth = 10;
  s.Square = true;
  s.Hover = {1, 1, 1, 255};
  r = s.Resolve(&t);
  EXPECT_EQ(r.ThumbWidth, 10);  // never wider than the track
  EXPECT_EQ(r.Radius, 0);
  EXPECT_EQ(r.Hover, (Color{1, 1, 1, 255}));
  // An unset Active colour falls back to the theme's colour and not to the Hover colour set above.
  EXPECT_EQ(r.Active, t.Scrollbar);
  // An explicit radius wins over Square; the theme's width is the default.
  t.ScrollbarWidth = 8;
  ScrollbarStyle q;
  q.Radius = 2;
  t.ScrollbarStyle.Square = true;
  r = q.Resolve(&t);
  EXPECT_EQ(r.Radius, 2);
  // The radius of 2 comes from the element and Square from the theme. The resolved style must not
  // keep both, so Square is cleared.
  EXPECT_FALSE(r.Square);
  EXPECT_EQ(r.ThumbWidth, 8);
  // Without a theme there is no colour to fall back on. Resolve still has to accept null and
  // return the zero colour.
  EXPECT_EQ(ScrollbarStyle{}.Resolve(nullptr).Thumb, Color{});
}

TEST(GeomScroll, CommitResolvesTheBarStyle) {
  Window w;
  Theme dark = DarkTheme();
  state* st = nullptr;
  w.frame([&](Context& c) {
    ScrollbarStyle s;
    s.MinLength = 40;
    st = nodeOf(Scroll(c).ScrollbarStyle(s))->st;
  });
  ASSERT_TRUE(st->barStyle);
  // The element's own value has to survive the merge with the theme's style at commit.
  EXPECT_EQ(st->barStyle->MinLength, 40);
  // The theme's style leaves the thumb unset: the theme's Scrollbar colour.
  EXPECT_EQ(w.rt().c.theme->ScrollbarStyle.Thumb, Color{});
  EXPECT_EQ(st->barStyle->Thumb, w.rt().c.theme->Scrollbar);
  EXPECT_GT(st->barStyle->Radius, 0);
}

// ---- constructors ----

constexpr std::string_view kWideSVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="24" height="12"/></svg>)";

class testFrames : public ImageSource, public Frames {
 public:
  // Null is a valid answer, meaning that no frame is ready. An image element must be buildable
  // from the size alone.
  std::shared_ptr<scene::Image> Frame(const void*, std::function<void()>) override { return nullptr; }
  std::pair<float, float> Size() const override { return {30, 10}; }
};

TEST(GeomBuild, ImageSizeOfEachSource) {
  auto img = std::make_shared<scene::Image>();
  // The size is set without any pixels, which is enough for code that reads just the dimensions.
  img->W = 40, img->H = 10;
  class plain : public ImageSource {};
  struct Case {
    const char* name;
    std::shared_ptr<ImageSource> src;
    std::pair<float, float> want;
  } cases[] = {
      {"bitmap: its pixels", NewBitmap(img), {40, 10}},
      {"picture: its size", MustParseSVG(kWideSVG), {24, 12}},
      {"frame source: its size", std::make_shared<testFrames>(), {30, 10}},
      {"any other source", std::make_shared<plain>(), {0, 0}},
      {"none", nullptr, {0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ImageSize(k.src.get()), k.want);
  }
}

TEST(GeomBuild, IconImageAndWebView) {
  auto pic = MustParseSVG(kWideSVG);
  EXPECT_EQ(pic->Size(), (std::pair<float, float>{24, 12}));
  auto second = MustParseSVG(kWideSVG);
  // The same text parsed twice gives two pictures with different ids, so an id names a parsed
  // object and not its content.
  EXPECT_NE(pic->id, second->id);
  // rfind with position 0 tests for a prefix. The rest of the message is the parser's own text and
  // is left open here.
  EXPECT_EQ(misuse([] { MustParseSVG("<nope"); }).rfind("ui: ", 0), 0u);
  EXPECT_FALSE(ParseSVG("<nope").ok());

  auto img = std::make_shared<scene::Image>();
  img->W = 40, img->H = 10;
  auto bm = NewBitmap(img);
  auto frames = std::make_shared<testFrames>();
  std::shared_ptr<platform::WebView> view =
      std::make_shared<testkit::platform::RecordingWebView>(platform::WindowOptions{}, nullptr);

  Window w;
  node *icon = nullptr, *bitmap = nullptr, *picture = nullptr, *live = nullptr, *web = nullptr;
  w.frame([&](Context& c) {
    icon = nodeOf(Icon(c, pic).Rotate(30));
    bitmap = nodeOf(Image(c, bm));
    picture = nodeOf(Image(c, pic));
    live = nodeOf(Image(c, frames));
    web = nodeOf(WebView(c, view));
  });
  EXPECT_EQ(icon->ls.kind, kindIcon);
  // Each source has a different ratio, so a mix-up would show: 24 / 12 = 2 for the picture, 40 /
  // 10 = 4 for the bitmap and 30 / 10 = 3 for the frames.
  EXPECT_EQ(icon->ls.aspect, 2);
  EXPECT_EQ(icon->sideOf<nodeGeom>()->svg, pic);
  EXPECT_EQ(icon->sideOf<nodeGeom>()->rotate, 30);
  EXPECT_FALSE(icon->sideOf<nodeGeom>()->transform.m.Set);  // the picture turns, not the box
  EXPECT_EQ(bitmap->ls.kind, kindImage);
  EXPECT_EQ(bitmap->ls.aspect, 4);
  EXPECT_EQ(bitmap->sideOf<nodeGeom>()->image, bm);
  EXPECT_EQ(picture->sideOf<nodeGeom>()->svg, pic);
  EXPECT_EQ(picture->ls.aspect, 2);
  EXPECT_EQ(live->sideOf<nodeGeom>()->texture, frames);
  EXPECT_EQ(live->ls.aspect, 3);
  EXPECT_EQ(web->webView, view);
  EXPECT_EQ(web->ls.self, AlignStretch);
  // Masking with both flags checks that both are set while ignoring any others the element may
  // carry.
  EXPECT_EQ(web->flags & (flagFocusable | flagNoFocusRing), flagFocusable | flagNoFocusRing);
}

TEST(GeomBuild, NoAspectWithoutHeight) {
  auto flat = MustParseSVG(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="0"></svg>)");
  Window w;
  node* n = nullptr;
  w.frame([&](Context& c) { n = nodeOf(Icon(c, flat)); });
  // Dividing 24 by a height of 0 would give infinity. The aspect stays 0 instead, the same as when
  // none is set.
  EXPECT_EQ(n->ls.aspect, 0);
  // Outside a frame nothing is built.
  Element none = Icon(*w.rt().pub, flat);
  EXPECT_FALSE(none.Valid());
}

TEST(GeomBuild, RotateComposesOnOtherElements) {
  onNode([](node* n) {
    n->Rotate(90);
    const nodeGeom& g = *n->sideOf<nodeGeom>();
    // On a plain box the angle goes into the transform and rotate stays 0, the reverse of what an
    // icon does with the same call.
    EXPECT_EQ(g.transform.m, Rotation(90).m);
    EXPECT_EQ(g.rotate, 0);
  });
}

}  // namespace
}  // namespace ruvo::ui
