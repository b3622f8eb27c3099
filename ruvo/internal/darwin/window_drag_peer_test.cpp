// Window drags on a real X display: a drag that content starts after the
// pointer moved is followed by the back end itself, which keeps the top
// edge in the work area and takes the drag events from the content.
#include "ruvo/internal/darwin/window_drag.h"
#include "ruvo/internal/darwin/window_fixture_test.h"

namespace ruvo::darwin {
namespace {

using namespace testwin;

rp::WindowOptions Frameless(int64_t x, int64_t y, int64_t w, int64_t h) {
  rp::WindowOptions o = SurfaceWindow(w, h);
  o.X = x, o.Y = y;
  o.Frameless = true;
  return o;
}

TEST_F(WindowsOnX, ADragStartedAfterThePointerMovedIsFollowed) {
  Painter& p = painter();
  auto w = open(p, Frameless(300, 300, 200, 150));
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  pumpFor(200);
  int movesAfterStart = 0;
  bool started = false;
  p.onEvent = [&](const rp::SurfaceEvent& e) {
    if (e.Kind != rp::SurfaceEventKind::PointerMove) return;
    if (started) {
      movesAfterStart++;
      return;
    }
    // The first move away from the pressed spot (50, 50); on a loaded
    // machine the move that led to the press can still arrive after it.
    if (e.Button == 0 && theWindowDrag().state == windowDrag::pressed && (e.X != 50 || e.Y != 50)) {
      started = true;
      w->StartDrag();
    }
  };
  xdo("mousemove 350 350 mousedown 1 sleep 0.1 mousemove 360 340 sleep 0.1");
  ASSERT_TRUE(started) << "no drag reached the content";
  EXPECT_EQ(theWindowDrag().state, windowDrag::following);
  // The window jumped so that the pressed spot is under the pointer.
  EXPECT_EQ(w->Bounds().X, 310);
  EXPECT_EQ(w->Bounds().Y, 290);
  xdo("mousemove 420 330 sleep 0.1");
  EXPECT_EQ(w->Bounds().X, 370);
  EXPECT_EQ(w->Bounds().Y, 280);
  // Upwards past the screen's top: the top edge stops at the work area's.
  xdo("mousemove 430 20 sleep 0.1 mousemove 440 5 sleep 0.1");
  rp::Rect at = w->Bounds();
  EXPECT_EQ(at.X, 390);
  EXPECT_EQ(at.Y, rp::WorkAreaFor(at, b.Screen().Displays()).Y);
  // To the left edge and past it: not limited.
  xdo("mousemove 10 200 sleep 0.1");
  EXPECT_EQ(w->Bounds().X, -40);
  EXPECT_EQ(movesAfterStart, 0) << "the content saw drags the back end took";
  int releases = heard(p, rp::SurfaceEventKind::PointerRelease);
  xdo("mouseup 1");
  EXPECT_EQ(heard(p, rp::SurfaceEventKind::PointerRelease), releases + 1);
  EXPECT_EQ(theWindowDrag().state, windowDrag::idle);
  // A later drag without StartDrag moves nothing and reaches the content.
  rp::Rect before = w->Bounds();
  started = true;
  xdo("mousemove 60 220 mousedown 1 sleep 0.1 mousemove 90 240 sleep 0.1 mouseup 1");
  EXPECT_EQ(w->Bounds(), before);
  EXPECT_GT(movesAfterStart, 0);
}

TEST_F(WindowsOnX, StartDragNeedsAPressOfThatWindow) {
  Painter& p = painter();
  auto w = open(p, Frameless(300, 300, 200, 150));
  Painter& q = painter();
  auto other = open(q, Frameless(600, 300, 200, 150));
  w->Show();
  other->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible() && other->IsVisible(); }));
  pumpFor(200);
  rp::Rect before = w->Bounds();
  w->StartDrag();  // no press at all
  xdo("mousemove 650 350 mousedown 1 sleep 0.1 mousemove 700 360 sleep 0.1");
  w->StartDrag();  // the press was the other window's
  xdo("mousemove 720 380 sleep 0.1 mouseup 1");
  EXPECT_EQ(w->Bounds(), before);
  EXPECT_EQ(theWindowDrag().state, windowDrag::idle);
  // An unmovable window does not move either.
  w->SetMovable(false);
  p.onEvent = [&](const rp::SurfaceEvent& e) {
    if (e.Kind == rp::SurfaceEventKind::PointerMove) w->StartDrag();
  };
  xdo("mousemove 350 350 mousedown 1 sleep 0.1 mousemove 380 380 sleep 0.1 mousemove 400 400 sleep 0.1 mouseup 1");
  EXPECT_EQ(w->Bounds(), before);
  // Closing the pressed window forgets the press.
  xdo("mousemove 350 350 mousedown 1 sleep 0.1");
  EXPECT_EQ(theWindowDrag().state, windowDrag::pressed);
  w->Close();
  EXPECT_EQ(theWindowDrag().state, windowDrag::idle);
  xdo("mouseup 1");
}

}  // namespace
}  // namespace ruvo::darwin
