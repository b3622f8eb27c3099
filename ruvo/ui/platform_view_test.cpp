/*
 * Checks when PlatformView makes, reuses, replaces and drops an embedding. The fixture gives two
 * connections a recording surface each, and the Embedder's hook notes what it was asked and keeps
 * what it made, so the tests can look at closed embeddings and run leave callbacks by hand. The
 * hook is global state, so each test installs its own and TearDown removes it.
 */
#include "ruvo/ui/platform_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "testing/platform/recording.h"

namespace ruvo::ui {
namespace {

namespace rp = ruvo::platform;
using testkit::platform::RecordingSurface;
using testkit::platform::RecordingWebView;

// A hook that embeds by making a recorded web view, refusing when told,
// and keeps each leave callback.
struct Embedder {
  bool refuse = false;
  std::vector<std::pair<rp::Surface*, rp::NativeHandle>> calls;
  std::vector<std::function<void()>> leaves;
  std::vector<std::shared_ptr<RecordingWebView>> made;
  EmbedHook hook() {
    // The lambda keeps a plain pointer to this Embedder, so the hook must be removed before the
    // Embedder is destroyed.
    return [this](rp::Surface* s, rp::NativeHandle h, std::function<void()> leave) -> std::shared_ptr<rp::WebView> {
      calls.push_back({s, h});
      // A refusal is counted in calls but adds nothing to leaves or made, so those two share their
      // indexes while calls can run ahead of them.
      if (refuse) return nullptr;
      leaves.push_back(std::move(leave));
      made.push_back(std::make_shared<RecordingWebView>(rp::WindowOptions{}, nullptr));
      return made.back();
    };
  }
};

class PlatformViews : public ::testing::Test {
 protected:
  void SetUp() override {
    a.Surface = &sa;
    b.Surface = &sb;
  }
  // Runs before the fixture's members are destroyed, while the Embedder the hook points to still
  // exists.
  void TearDown() override { SetEmbedHook(nullptr); }
  RecordingSurface sa, sb;
  surface::Conn a, b;
  Embedder e;
};

TEST_F(PlatformViews, EmbedsOncePerConnection) {
  auto v = std::make_shared<PlatformView>(rp::NativeHandle(0x1234));
  EXPECT_EQ(v->SurfaceWebView(&a), nullptr) << "no hook installed: nothing to place";
  SetEmbedHook(e.hook());
  auto first = v->SurfaceWebView(&a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(v->SurfaceWebView(&a), first) << "the same connection keeps its embedding";
  ASSERT_EQ(e.calls.size(), 1u);
  EXPECT_EQ(e.calls[0].first, &sa);
  EXPECT_EQ(e.calls[0].second, rp::NativeHandle(0x1234));

  auto second = v->SurfaceWebView(&b);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(e.made[0]->closed) << "moving to another window closes the old embedding";
  EXPECT_FALSE(e.made[1]->closed);

  v->TabInto(true);
  v->Focus();
  EXPECT_EQ(e.made[1]->tabIns, std::vector<bool>{true});
  EXPECT_TRUE(e.made[1]->focused);
}

TEST_F(PlatformViews, AFailedEmbeddingPlacesNothingAndKeepsTheOldOne) {
  SetEmbedHook(e.hook());
  auto v = std::make_shared<PlatformView>(rp::NativeHandle(7));
  auto first = v->SurfaceWebView(&a);
  ASSERT_NE(first, nullptr);
  e.refuse = true;
  EXPECT_EQ(v->SurfaceWebView(&b), nullptr);
  EXPECT_FALSE(e.made[0]->closed);
  // The refused move to b left the view tied to a, so this returns the stored embedding without
  // asking the hook, which would still refuse.
  EXPECT_EQ(v->SurfaceWebView(&a), first);
}

TEST_F(PlatformViews, LeavingMarksTheViewGone) {
  SetEmbedHook(e.hook());
  auto v = std::make_shared<PlatformView>(rp::NativeHandle(9));
  ASSERT_NE(v->SurfaceWebView(&a), nullptr);
  e.leaves[0]();
  EXPECT_TRUE(v->Gone());
  EXPECT_TRUE(e.made[0]->closed);
  EXPECT_EQ(v->SurfaceWebView(&a), nullptr);
  EXPECT_EQ(v->SurfaceWebView(&b), nullptr);
  EXPECT_EQ(e.calls.size(), 1u) << "a gone view is never embedded again";
  // A leave after the view itself went is harmless.
  std::function<void()> late = e.leaves[0];
  // This drops the last owner, so the callback's weak reference no longer locks and the late call
  // does nothing.
  v.reset();
  late();
}

}  // namespace
}  // namespace ruvo::ui
