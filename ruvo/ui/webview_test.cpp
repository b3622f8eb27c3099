/*
 * Checks where web views end up in a window's frame, what covers them, and how their keys come
 * back to the element tree. Most tests build a small tree with Window::frame, using web views that
 * record, and then read host().webViews, the placements the frame left there. Rounding and corner
 * radii are also checked by calling snapPixels and holeRadii directly. The choice between live and
 * inert places is tested by filling the peer's list by hand. Input tests pass a surface event to
 * w.t and call settle before they look at the result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "testing/platform/recording.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
namespace keys = platform::keys;

std::shared_ptr<testkit::platform::RecordingWebView> newView() {
  return std::make_shared<testkit::platform::RecordingWebView>(platform::WindowOptions{}, nullptr);
}

// The expected rectangles follow from rounding each scaled edge on its own and taking the size as
// the difference. In the first case the left edge 10.25 × 2 = 20.5 gives 21 and the right edge
// 60.5 × 2 = 121, so the width is 100. In the last case the edges 0.4 and 0.6 round to 0 and 1, so
// a box of 0.2 still gets a whole pixel.
TEST(WebViewPlace, SnapPixelsRoundsEdges) {
  struct tc {
    float x, y, w, h, s;
    Rect want;
  } cases[] = {
      {10.25f, 10.25f, 50.25f, 20.25f, 2, {21, 21, 100, 40}},  // rounded width would be 101
      {-0.25f, 0, 1, 1, 2, {-1, 0, 3, 2}},                      // halves away from zero
      {0.4f, 0.4f, 0.2f, 0.2f, 1, {0, 0, 1, 1}},
  };
  for (const tc& c : cases) EXPECT_EQ(snapPixels(c.x, c.y, c.w, c.h, c.s), c.want) << c.x;
}

TEST(WebViewPlace, FramesRadiiAndClips) {
  struct tc {
    const char* name;
    float scale;
    std::function<void(Element)> outer;  // the web view's parent
    bool placed;
    Rect frame;
    std::array<float, 2> size;
    std::array<float, 4> radii;
  } cases[] = {
      {"fractional, snapped by its edges", 2, [](Element) {}, true, {12.5f, 12.5f, 50, 20}, {50, 20}, {6, 6, 6, 6}},
      {"scaled: radii kept, size before the scale", 1, [](Element e) { e.Scale(2, 2).TransformOrigin(0, 0); },
       true, {24.5f, 24.5f, 100, 40}, {50, 20}, {6, 6, 6, 6}},
      {"rotated: square corners", 1, [](Element e) { e.Rotate(10); }, true, {}, {}, {0, 0, 0, 0}},
      {"outside its clip", 1, [](Element e) { e.Height(5).ClipY(); }, false, {}, {}, {}},
  };
  for (const tc& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(300, 200);
    // The scale is set before the frame is built because snapping depends on it: the content box
    // starts at 12.25, which at scale 2 is 24.5 pixels, rounds to 25 and comes back as 12.5.
    w.host().scale = k.scale;
    auto v = newView();
    auto view = [&](Context& c) {
      Element outer = Box(c).AlignItems(AlignStart);
      k.outer(outer);
      outer.Children([&] {
        Box(c).Padding({10.25f, 0, 0, 10.25f}).AlignItems(AlignStart).Children([&] {
          // Border 1 and padding 1 on each side: the content box is 2 in.
          WebView(c, v).Size(54.25f, 24.25f).Radius({8}).Border(1, RGB(0, 0, 0)).Padding({1});
        });
      });
    };
    w.frame(view);
    auto& got = w.host().webViews;
    if (!k.placed) {
      // A view that is clipped away may either be left out of the list or be sent with an empty
      // clip; both count as not placed.
      if (!got.empty()) {
        EXPECT_FALSE(got[0].clip.W > 0 && got[0].clip.H > 0);
      }
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    // A zero frame width in the table means that the case checks the radii alone, as the rotated
    // one does.
    if (k.frame.W > 0) {
      EXPECT_EQ(got[0].frame, k.frame);
      EXPECT_EQ(got[0].size, k.size);
    }
    EXPECT_EQ(got[0].radii, k.radii);
  }
}

TEST(WebViewPlace, HoleRadiiFitTheContentBox) {
  Window w(200, 100);
  uint64_t id = 0;
  w.frame([&](Context& c) {
    id = Box(c).Size(40, 20).Radius({10, 30, 0, 4}).Border(2, RGB(0, 0, 0)).Padding({3}).ID();
  });
  node* n = nullptr;
  // The box is built at the top level, so it is a direct child of the root and walking the
  // siblings finds it.
  for (node* x = w.rt().c.root->first; x; x = x->next)
    if (x->id == id) n = x;
  ASSERT_NE(n, nullptr);
  // At scale 2: radii 20, 60, 0, 8 fitted to 80 × 40 (the right edge asks
  // 60 of 40: all × 2/3), less the 10 device pixels of border and padding
  // (3.33, 30, 0, 0), fitted to the 60 × 20 inner box (30 of 20: × 2/3).
  auto r = holeRadii(n, 2);
  // 20 × 2/3 is 13.33, less 10 is 3.33, and × 2/3 again is 20/9.
  EXPECT_NEAR(r[0], 20.0f / 9, 1e-4);
  EXPECT_NEAR(r[1], 20, 1e-4);
  EXPECT_FLOAT_EQ(r[2], 0);
  EXPECT_FLOAT_EQ(r[3], 0);  // 8 − 10 stops at 0
}

TEST(WebViewPlace, ContentOverAViewMakesOneCover) {
  Window w(300, 200);
  auto v = newView();
  bool open = true;
  auto view = [&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] {
      WebView(c, v).Size(200, 100);
      // The anchor at 250, 150 lies outside the 200 × 100 page, so the open popover is not
      // expected to add a cover of its own.
      Element anchor = Box(c).Absolute().Top(150).Left(250).Size(20, 10);
      // A panel over the page, with a smaller clickable element inside it.
      Box(c).Absolute().Top(20).Left(30).Size(60, 30).OnClick([] {}).Children([&] {
        Box(c).Size(20, 10).OnClick([] {});
      });
      PopoverBase(c, anchor, &open, [&](Element panel) { panel.Size(10, 10); });
    });
  };
  w.frame(view);
  w.frame(view);
  auto& got = w.host().webViews;
  // One entry after two frames also shows that the list is replaced by a frame, not added to.
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].covers.size(), 1u);
  EXPECT_EQ(got[0].covers[0], (Rect{30, 20, 60, 30}));  // the inner element adds none
  // A press in the page is a press outside the popover: it closes.
  EXPECT_TRUE(open);
  platform::SurfaceEvent e;
  e.Kind = K::WebViewPress;
  // The point lies in the page but clear of the panel, which spans 30 to 90 across and 20 to 50
  // down.
  e.X = 150, e.Y = 80;
  w.t->Event(e);
  w.t->settle();
  EXPECT_FALSE(open);
}

// Several views side by side, with content between them in paint order:
// each view is covered by the regions committed after it only.
TEST(WebViewPlace, EachViewIsCoveredByTheRegionsAfterIt) {
  Window w(400, 200);
  auto a = newView(), b = newView(), cv = newView();
  auto view = [&](Context& c) {
    Box(c).Size(400, 200).Children([&] {
      WebView(c, a).Absolute().Left(0).Top(0).Size(100, 100);
      Box(c).Absolute().Left(90).Top(10).Size(20, 10).OnClick([] {});  // over a and b
      WebView(c, b).Absolute().Left(100).Top(0).Size(100, 100);
      Box(c).Absolute().Left(50).Top(50).Size(200, 10).OnClick([] {});  // over all three
      WebView(c, cv).Absolute().Left(200).Top(0).Size(100, 100);
      Box(c).Absolute().Left(250).Top(80).Size(100, 10).OnClick([] {});  // over c and beyond
      Box(c).Absolute().Left(20).Top(150).Size(300, 10).OnClick([] {});  // under none
    });
  };
  w.frame(view);
  w.frame(view);
  auto& got = w.host().webViews;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].v, a);
  // Covers are cut to the view: the box from 90 to 110 leaves 90 to 100 on this one, and the box
  // from 50 to 250 leaves 50 to 100.
  EXPECT_THAT(got[0].covers, ::testing::ElementsAre(Rect{90, 10, 10, 10}, Rect{50, 50, 50, 10}));
  EXPECT_EQ(got[1].v, b);
  // The first box also overlaps this view, from 100 to 110, but it was built before the view and
  // so lies beneath it.
  EXPECT_THAT(got[1].covers, ::testing::ElementsAre(Rect{100, 50, 100, 10}));
  EXPECT_EQ(got[2].v, cv);
  EXPECT_THAT(got[2].covers, ::testing::ElementsAre(Rect{250, 80, 50, 10}));
}

TEST(WebViewPlace, LivePlaceWinsOverInert) {
  Window w(300, 200);
  auto a = newView(), b = newView();
  w.frame([](Context& c) { Box(c).Size(10, 10); });
  enginePeer peer = w.peer();
  struct place {
    std::shared_ptr<platform::WebView> v;
    bool inert;
    float x;
  };
  // A view that appears in several places is sent once. In the last case the live place keeps its
  // own position in the order and does not move up to that of the inert one it replaces, hence 5
  // before 2.
  struct tc {
    const char* name;
    std::vector<place> in;
    std::vector<float> want;  // x of each placement sent, in order
    std::vector<bool> covered;
  } cases[] = {
      {"inert then live: the live one", {{a, true, 1}, {a, false, 2}}, {2}, {false}},
      {"live then inert: the live one", {{a, false, 1}, {a, true, 2}}, {1}, {false}},
      {"two live: the first", {{a, false, 1}, {a, false, 2}}, {1}, {false}},
      {"two inert: the first, covered whole", {{a, true, 1}, {a, true, 2}}, {1}, {true}},
      {"other views keep their order", {{a, true, 1}, {b, false, 5}, {a, false, 2}}, {5, 2}, {false, false}},
  };
  for (const tc& k : cases) {
    SCOPED_TRACE(k.name);
    // Writing the places straight into the peer's list allows combinations to be tested without
    // building a tree for each.
    auto& places = peer.webPlaces();
    places.clear();
    for (const place& p : k.in) {
      webPlace q;
      q.v = p.v;
      q.frame = q.clip = {p.x, 0, 50, 50};
      q.inert = p.inert;
      q.hit = 1000;
      places.push_back(q);
    }
    auto out = peer.webViewPlacements();
    ASSERT_EQ(out.size(), k.want.size());
    for (size_t i = 0; i < out.size(); i++) {
      EXPECT_EQ(out[i].frame.X, k.want[i]);
      EXPECT_EQ(!out[i].covers.empty(), k.covered[i]);
      if (k.covered[i]) {
        // An inert view is covered by its whole clip.
        EXPECT_EQ(out[i].covers[0], out[i].clip);
      }
    }
  }
}

TEST(WebViewInput, KeysAndTabComeBackIntoTheTree) {
  Window w(300, 200);
  auto v = newView();
  int closes = 0;
  uint64_t after = 0, web = 0;
  auto view = [&](Context& c) {
    c.OnShortcut(platform::ModCommand, platform::Key(keys::A + 22), [&] { closes++; });
    Box(c).Children([&] {
      web = WebView(c, v).Size(100, 50).ID();
      after = Box(c).Size(20, 20).Focusable().ID();
    });
  };
  w.frame(view);
  auto send = [&](K kind, platform::Modifiers m, platform::Key k) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.WebView = v;
    e.Mods = m;
    e.Key = k;
    w.t->Event(e);
    w.t->settle();
  };
  send(K::WebViewUnhandledKey, platform::ModCommand, platform::Key(keys::A + 22));
  EXPECT_EQ(closes, 1);
  // A key the page did not handle runs the shortcut and also leaves the focus on the web view's
  // element.
  EXPECT_EQ(w.rt().focus.focused, web);
  send(K::WebViewUnhandledKey, 0, keys::Tab);
  EXPECT_EQ(w.rt().focus.focused, web);  // Tab is not taken back
  send(K::WebViewTabOut, 0, 0);
  EXPECT_EQ(w.rt().focus.focused, after);
  // Another web view's key is ignored.
  w.peer().focus(after);
  // This event names a web view that is not in the tree. Focus was put on the other element first,
  // so that the check below would notice if the key pulled it back to the page.
  platform::SurfaceEvent e;
  e.Kind = K::WebViewUnhandledKey;
  e.WebView = newView();
  e.Mods = platform::ModCommand;
  e.Key = platform::Key(keys::A + 22);
  w.t->Event(e);
  w.t->settle();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(w.rt().focus.focused, after);
}

}  // namespace
}  // namespace ruvo::ui
