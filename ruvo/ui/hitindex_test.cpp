#include <gtest/gtest.h>

#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;

// Rows of small boxes (some turned, some disabled for hover but still hit),
// a bar laid across them, a clipped box with an oversize child, and an
// element larger than the window: enough regions for the grid, with
// overlaps, wide regions and regions clipped or drawn away.
void scene(Context& c) {
  Column(c).Gap(3).Children([&] {
    for (int r = 0; r < 12; r++)
      Row(c).Gap(2).Children([&] {
        for (int i = 0; i < 20; i++) {
          Element b = Box(c).Size(11, 11).Focusable();
          if ((r + i) % 7 == 0) b.Rotate(30);
        }
      });
  });
  Box(c).Absolute().Top(50).Left(0).Size(300, 8).Focusable();
  Box(c).Absolute().Top(120).Left(200).Size(40, 40).Clip().Children([&] {
    Box(c).Absolute().Top(-30).Left(-30).Size(100, 100).Focusable();
  });
  Box(c).Absolute().Top(170).Left(-50).Size(1000, 1000);
}

// The innermost element under the point by testing every region, topmost
// first, as the hit test does without the grid.
uint64_t expected(Window& w, float x, float y) {
  const auto& hits = w.rt().hits;
  for (size_t i = hits.size(); i-- > 0;) {
    const state* st = hits[i].st;
    if (st && w.peer().containsScrolled(st, false, Rect{0, 0, st->w, st->h}, x, y)) return st->id;
  }
  return 0;
}

uint64_t hovered(Window& w, float x, float y) {
  platform::SurfaceEvent e;
  e.Kind = K::PointerMove;
  e.X = x, e.Y = y;
  w.t->Event(e);
  const auto& hover = w.rt().input.hover;
  return hover.empty() ? 0 : hover.front();
}

TEST(HitGrid, FindsWhatTestingEveryRegionFinds) {
  Window w(300, 200);
  w.view = scene;
  w.t->settle();
  ASSERT_GT(w.rt().hits.size(), 200u);
  int found = 0;
  for (float y = -3.25f; y < 205; y += 1.75f)
    for (float x = -3.25f; x < 305; x += 2.5f) {
      uint64_t want = expected(w, x, y);
      ASSERT_EQ(hovered(w, x, y), want) << "at " << x << ", " << y;
      found += want != 0;
    }
  EXPECT_GT(found, 1000);
  // Edges of the visible rectangles, where the half-point tolerance ends.
  for (const hit& h : std::vector<hit>(w.rt().hits.begin(), w.rt().hits.end())) {
    const state* st = h.st;
    for (float x : {st->vx - 0.5f, st->vx + st->vw + 0.49f, st->vx + st->vw + 0.5f})
      for (float y : {st->vy - 0.5f, st->vy + st->vh + 0.49f}) ASSERT_EQ(hovered(w, x, y), expected(w, x, y));
  }
}

TEST(HitGrid, BuiltAgainAfterACommitOrARepaintFrame) {
  Window w(300, 200);
  bool shifted = false;
  node* moved = nullptr;
  w.view = [&](Context& c) {
    scene(c);
    moved = nodeOf(Box(c).Absolute().Top(shifted ? 100 : 10).Left(260).Size(20, 20));
  };
  w.t->settle();
  uint64_t id = moved->id;
  EXPECT_EQ(hovered(w, 270, 20), id);
  // Laid out elsewhere by the next commit.
  shifted = true;
  w.t->settle();
  EXPECT_NE(hovered(w, 270, 20), id);
  EXPECT_EQ(hovered(w, 270, 110), id);
  // Drawn elsewhere by a repaint-only frame (as a moving pose is).
  state* st = w.rt().states.find(id);
  st->world = scene::Affine::Translation(260, 150);
  st->reposed = true;
  w.peer().repaintFrame(300, 200, 1);
  EXPECT_EQ(hovered(w, 270, 160), id);
}

}  // namespace
}  // namespace ruvo::ui
