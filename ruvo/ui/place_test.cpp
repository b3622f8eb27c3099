/*
 * Runs whole frames in a test window and checks which web views and native glass areas its host
 * was handed. A page lambda builds the elements, `w.frame` runs it, and the assertions then read
 * the lists and call counters on `w.host()`. Those counters run on from frame to frame, so the web
 * view test depends on the order of its frames. The glass test takes a new window for each case
 * instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "testing/platform/recording.h"

namespace ruvo::ui {
namespace {

// Web views are placed after presenting: once while shown, once more with
// an empty list when they go, then not at all.
TEST(Place, WebViewsSentWhileShownAndOnceWhenGone) {
  Window w;
  auto view = std::make_shared<testkit::platform::RecordingWebView>(platform::WindowOptions{}, nullptr);
  // The inner lambda copies `show` and `invisible`, since it runs after this call has returned and
  // its parameters are gone.
  auto page = [&](bool show, bool invisible) {
    return [=](Context& c) {
      Box(c).Padding({10}).Children([&] {
        if (!show) return;
        Element e = WebView(c, view).Size(80, 40).Radius({4});
        if (invisible) e.Invisible();
      });
    };
  };
  w.frame(page(true, false));
  ASSERT_EQ(w.host().webViewCalls, 1);
  ASSERT_EQ(w.host().webViews.size(), 1u);
  // A reference into the host's list, so it is read before the next frame empties that list.
  const placedWebView& p = w.host().webViews[0];
  EXPECT_EQ(p.v, view);
  EXPECT_EQ(p.frame, (Rect{10, 10, 80, 40}));
  EXPECT_EQ(p.size, (std::array<float, 2>{80, 40}));
  EXPECT_EQ(p.radii, (std::array<float, 4>{4, 4, 4, 4}));

  w.frame(page(true, true));  // not visible: left out, which hides it
  EXPECT_EQ(w.host().webViewCalls, 2);
  EXPECT_TRUE(w.host().webViews.empty());
  w.frame(page(false, false));
  w.frame(page(false, false));
  EXPECT_EQ(w.host().webViewCalls, 2);  // nothing shown before, nothing to say
}

class Glass final : public NativeGlassMaterial {
 public:
  std::optional<NativeGlassSpec> look;
  void PaintMaterial(Painter&, Rect, Radii) override {}
  std::optional<NativeGlassSpec> NativeGlass() override { return look; }
};

TEST(Place, NativeGlassOnlyWhereTheWindowOffersIt) {
  // One material serves all four cases, so `look` must be set before each frame.
  auto glass = std::make_shared<Glass>();
  auto page = [&](Context& c) { Box(c).Size(50, 30).Radius({3, 12, 5, 0}).Material(glass); };
  struct Case {
    bool offered, reduce, specified;
    size_t placed;
  };
  // The first case meets all three conditions; each later one breaks just one, showing that any of
  // them alone prevents placement.
  for (const Case& k : {Case{true, false, true, 1}, Case{false, false, true, 0}, Case{true, true, true, 0},
                        Case{true, false, false, 0}}) {
    Window w;
    w.host().glassOffered = k.offered;
    w.host().prefs.ReduceTransparency = k.reduce;
    w.peer().themeChanged();  // the window's preferences changed
    // A wide tint reaches the host as its 8-bit colour.
    Color tint{1, 2, 3, 4};
    tint.wide.R = 9000;
    glass->look = k.specified ? std::optional<NativeGlassSpec>(NativeGlassSpec{2, tint}) : std::nullopt;
    w.frame(page);
    EXPECT_EQ(w.host().glass.size(), k.placed) << k.offered << k.reduce << k.specified;
    if (k.placed) {
      const platform::GlassPlacement& g = w.host().glass[0];
      EXPECT_EQ(g.ID, w.rt().c.root->first->id);
      EXPECT_EQ(g.Frame.W, 50);
      EXPECT_EQ(g.Frame.H, 30);
      EXPECT_EQ(g.Radii, (std::array<double, 4>{3, 12, 5, 0}));
      EXPECT_EQ(g.CornerRadius, 12) << "the largest corner";
      EXPECT_EQ(g.Style, 2);
      ASSERT_TRUE(g.Tint);
      EXPECT_EQ(*g.Tint, (platform::Color{1, 2, 3, 4}));
    } else {
      // Not even an empty list is sent, as this window had no glass before.
      EXPECT_EQ(w.host().glassCalls, 0);
    }
  }
}

}  // namespace
}  // namespace ruvo::ui
