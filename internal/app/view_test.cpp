#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/app.h"
#include "internal/i18n/i18n.h"
#include "internal/app/app_test_fixture.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/memkv_test.h"
#include "internal/theme/fonts.h"
#include "testing/ui_queue.h"

namespace nadro::app {
namespace {

using namespace std::chrono_literals;
using kit::Win;
using logic::testkv::MapStorage;

// The shared App window, with motion unless told, optionally empty.
struct Fixture : testapp::Fixture {
  explicit Fixture(bool reduceMotion = false, bool empty = false)
      : testapp::Fixture(reduceMotion, [empty](Options& o) { o.Empty = empty; }) {}
  // The centre's "New terminal" button (the local sidebar has a row of
  // that name too).
  std::optional<ruvo::platform::AccessNode> centreNewTerminal() {
    for (const auto& n : w.nodes(ui::RoleButton, "New terminal"))
      if (n.Bounds.X >= app->sidebarWidth()) return n;
    return std::nullopt;
  }
};

TEST(View, MaximizeBecomesRestorePanels) {
  Fixture f;
  ASSERT_TRUE(f.has(ui::RoleButton, "Maximize"));
  EXPECT_FALSE(f.has(ui::RoleButton, "Restore panels"));
  f.w.clickNode(ui::RoleButton, "Maximize");
  EXPECT_TRUE(f.app->maximized());
  EXPECT_TRUE(f.has(ui::RoleButton, "Restore panels"));
  EXPECT_FALSE(f.has(ui::RoleButton, "Maximize"));
  f.w.clickNode(ui::RoleButton, "Restore panels");
  EXPECT_FALSE(f.app->maximized());
  EXPECT_TRUE(f.has(ui::RoleButton, "Maximize"));
}

TEST(View, LocalCentre) {
  {
    SCOPED_TRACE("a session opens at construction");
    Fixture f;
    EXPECT_EQ(f.app->active(), 1);
    EXPECT_FALSE(f.centreNewTerminal());
  }
  {
    SCOPED_TRACE("empty: no session and nothing in its place");
    Fixture f(false, true);
    EXPECT_EQ(f.app->active(), 0);
    EXPECT_TRUE(f.sessions.List().empty());
    EXPECT_FALSE(f.centreNewTerminal());
  }
  {
    SCOPED_TRACE("the last session closed: a button opens another");
    Fixture f;
    f.app->closeSession(1);
    f.w.settle();
    EXPECT_EQ(f.app->active(), 0);
    auto b = f.centreNewTerminal();
    ASSERT_TRUE(b);
    f.w.click(float(b->Bounds.X + b->Bounds.W / 2), float(b->Bounds.Y + b->Bounds.H / 2));
    EXPECT_EQ(f.app->active(), 2);
    EXPECT_TRUE(f.app->focusTerm());
    EXPECT_FALSE(f.centreNewTerminal());
  }
}

// Without a session block, a preview in the centre's place keeps the local
// header above it, with its title and maximise button.
TEST(View, ThePreviewKeepsTheLocalHeader) {
  Fixture f(true);
  f.app->OpenEmbed({"markdown", "notes.md", "", "notes.md", "", "# Notes"});
  f.w.settle();
  ASSERT_TRUE(f.app->Embeds().Current());
  ASSERT_FALSE(f.app->Embeds().Split());
  EXPECT_TRUE(f.has(ui::RoleText, "attached")) << "no session state";
  ASSERT_TRUE(f.has(ui::RoleButton, "Maximize"));
  f.w.clickNode(ui::RoleButton, "Maximize");
  EXPECT_TRUE(f.app->maximized());
}

// Without a session block, Focus Input gives the local terminal the
// keyboard on the next frame.
TEST(View, FocusInputWithoutABlockFocusesTheTerminal) {
  // Empty: no terminal opened at construction, which asks for the keyboard.
  Fixture f(true, true);
  f.w.settle();
  ASSERT_FALSE(f.app->focusTerm());
  ASSERT_TRUE(f.app->Do("focusInput"));
  EXPECT_TRUE(f.app->focusTerm());
}

// A web preview's "open in browser" hands its address to the App's
// OpenExternal.
TEST(View, AWebPreviewOpensInTheBrowser) {
  std::vector<std::string> opened;
  testapp::Fixture f(true, [&](Options& o) { o.OpenExternal = [&](const std::string& u) { opened.push_back(u); }; });
  f.app->OpenEmbed({"web", "shop", "http://127.0.0.1:9/shop", "", "", ""});
  f.w.settle();
  f.w.clickNode(ui::RoleButton, i18n::T("embed.openInBrowser"));
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:9/shop"});
}

TEST(Sessions, CloseAndSelect) {
  Fixture f;
  f.app->newSession();
  f.app->newSession();
  ASSERT_EQ(f.app->active(), 3);
  f.app->closeSession(1);  // not the active one
  EXPECT_EQ(f.app->active(), 3);
  f.app->closeSession(3);  // the active one: the last remaining takes over
  EXPECT_EQ(f.app->active(), 2);
  f.app->closeSession(2);
  EXPECT_EQ(f.app->active(), 0);
}

// Selecting sessions is history: back and forward return to them.
TEST(Sessions, SelectingIsHistory) {
  Fixture f;
  f.app->newSession();  // 2, active; no entry of its own
  size_t start = f.app->history().stack().size();
  f.app->selectSession(2);
  f.app->selectSession(1);
  f.app->selectSession(1);
  EXPECT_EQ(f.app->history().stack().size(), start + 2);
  f.w.wait(1s);
  f.app->back();
  EXPECT_EQ(f.app->active(), 2);
  EXPECT_EQ(f.app->settle(), 3);
  f.app->forward();
  EXPECT_EQ(f.app->active(), 1);
  // Stepping to a session that was closed meanwhile keeps the active one.
  f.app->closeSession(2);
  f.app->back();
  EXPECT_EQ(f.app->active(), 1);
}

// The strip's actions reach the App through the registry: back and forward
// step the history, a new tab without a live store is a local terminal.
TEST(Strip, ActionsAndKeys) {
  Fixture f;
  f.app->newSession();  // 2
  f.app->selectSession(2);
  f.app->selectSession(1);
  f.w.settle();
  EXPECT_TRUE(f.app->Do("back"));
  EXPECT_EQ(f.app->active(), 2);
  EXPECT_TRUE(f.app->Do("forward"));
  EXPECT_EQ(f.app->active(), 1);
  // The same through the keys of the window.
  f.w.key(ui::keys::LeftBracket, ui::ModCommand);
  EXPECT_EQ(f.app->active(), 2);
  f.w.key(ui::keys::RightBracket, ui::ModCommand);
  EXPECT_EQ(f.app->active(), 1);

  EXPECT_TRUE(f.app->Do("newTab"));
  EXPECT_EQ(f.app->active(), 3);
  f.w.key(ui::KeyboardKey(ui::keys::A + ('t' - 'a')), ui::ModCommand);
  EXPECT_EQ(f.app->active(), 4);
}

// The drawer and the rail animate over 220 ms; while they move the layout
// counts as moving, and when it settles three frames follow 16 ms apart.
TEST(Motion, DrawerAnimatesThenSettles) {
  struct Case {
    const char* action;
    bool reduce;
  } cases[] = {{"toggleSidebar", false}, {"toggleSidebar", true}, {"maximize", false}, {"maximize", true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.action) + (tc.reduce ? " reduced" : ""));
    Fixture f(tc.reduce);
    // The first frames of a new App are settle frames too.
    for (int i = 0; i < 3; ++i) f.w.wait(kSettleStep);
    ASSERT_EQ(f.app->settle(), 0);
    EXPECT_EQ(f.w.host().afterAt - f.w.t->Now(), kIdleRedraw);
    EXPECT_FLOAT_EQ(f.app->drawerValue(), 1);

    f.app->Do(tc.action);
    f.w.settle();
    if (tc.reduce) {
      EXPECT_FALSE(f.app->layoutMoving());
      EXPECT_FLOAT_EQ(f.app->drawerValue(), 0);
      continue;
    }
    EXPECT_TRUE(f.app->layoutMoving());
    f.w.wait(110ms);
    float mid = f.app->drawerValue();
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 1);
    EXPECT_TRUE(f.app->layoutMoving());
    // The settle frames: the frame that sees the motion end asks for one
    // 16 ms on, and so on until three have run.
    f.w.wait(110ms);
    EXPECT_FALSE(f.app->layoutMoving());
    EXPECT_FLOAT_EQ(f.app->drawerValue(), 0);
    EXPECT_EQ(f.app->settle(), 2);
    EXPECT_EQ(f.w.host().afterAt - f.w.t->Now(), kSettleStep);
    f.w.wait(kSettleStep);
    f.w.wait(kSettleStep);
    EXPECT_EQ(f.app->settle(), 0);
    // The frame the last one asked for; then only the idle redraw.
    f.w.wait(kSettleStep);
    EXPECT_EQ(f.w.host().afterAt - f.w.t->Now(), kIdleRedraw);
  }
}

TEST(Motion, RailCollapsesToItsStripAfterTheSlotShrinks) {
  Fixture f;
  f.w.settle();
  auto [full, content] = f.app->railSlot();
  EXPECT_FLOAT_EQ(full, 280 + 6);
  EXPECT_FLOAT_EQ(content, 280 + 6);
  EXPECT_EQ(f.app->railKey(), "full");

  f.app->Do("toggleRail");
  f.w.settle();
  EXPECT_EQ(f.app->railKey(), "strip");
  EXPECT_FALSE(f.app->railStrip());
  f.w.wait(110ms);
  float mid = f.app->railSlot().first;
  EXPECT_LT(mid, full);
  EXPECT_GT(mid, kRailStripWidth);
  EXPECT_FALSE(f.app->railStrip());
  f.w.wait(120ms);
  EXPECT_TRUE(f.app->railStrip());
  EXPECT_EQ(f.app->railSlot(), std::make_pair(kRailStripWidth, kRailStripWidth));

  // Expanding shows the full rail at once and animates the slot.
  f.app->Do("toggleRail");
  f.w.settle();
  EXPECT_FALSE(f.app->railStrip());
  EXPECT_LT(f.app->railSlot().first, full);
  EXPECT_FLOAT_EQ(f.app->railSlot().second, full);
  f.w.wait(220ms);
  EXPECT_FLOAT_EQ(f.app->railSlot().first, full);
}

TEST(Motion, ReducedMotionRailJumps) {
  Fixture f(true);
  f.app->Do("toggleRail");
  f.w.settle();
  EXPECT_FALSE(f.app->layoutMoving());
  EXPECT_TRUE(f.app->railStrip());
  EXPECT_FLOAT_EQ(f.app->railSlot().first, kRailStripWidth);
  f.app->Do("maximize");
  f.w.settle();
  EXPECT_EQ(f.app->railKey(), "hidden");
  EXPECT_FLOAT_EQ(f.app->railSlot().first, 0);
}

// The rail's width follows the stored width the rail keeps.
TEST(Motion, StoredRailWidth) {
  MapStorage kv;
  kv.m["nadro.rail.width"] = "400";
  Options o;
  o.Settings = &kv;
  o.Empty = true;
  auto app = testapp::New(o);
  Win w(1200, 700);
  w.show([&](ui::Context& c) { app->View(c); });
  EXPECT_FLOAT_EQ(app->railSlot().first, 406);
}

// Every motion of a drag on the rail's handle draws the slot at the dragged
// width; the width is stored on release and read by the next App.
TEST(View, TheRailSlotFollowsItsHandleWhileDragged) {
  for (bool reduce : {true, false}) {
    SCOPED_TRACE(reduce ? "reduced motion" : "motion");
    Fixture f(reduce);
    f.w.settle();
    // The rail's handle: the rightmost upright splitter.
    auto handle = [&]() -> std::optional<kit::platform::AccessNode> {
      std::optional<kit::platform::AccessNode> edge;
      for (const auto& n : f.w.nodes(ui::RoleSplitter))
        if (n.Bounds.H > n.Bounds.W && (!edge || n.Bounds.X > edge->Bounds.X)) edge = n;
      return edge;
    };
    auto start = handle();
    ASSERT_TRUE(start);
    const float x = float(start->Bounds.X + start->Bounds.W / 2), y = 400;
    f.w.press(x, y);
    for (float dx : {-30.0f, -60.0f, -100.0f}) {
      f.w.move(x + dx, y);
      auto now = handle();
      ASSERT_TRUE(now) << dx;
      EXPECT_NEAR(now->Bounds.X, start->Bounds.X + dx, 0.5) << dx;
      EXPECT_FLOAT_EQ(f.app->railSlot().first, 280 - dx + 6) << dx;
    }
    EXPECT_FALSE(f.kv.Get("nadro.rail.width").second);
    f.w.release(x - 100, y);
    EXPECT_EQ(f.stored("nadro.rail.width"), "380");
    EXPECT_NEAR(handle()->Bounds.X, start->Bounds.X - 100, 0.5);

    Options o;
    o.Settings = &f.kv;
    o.Empty = true;
    auto next = testapp::New(o);
    Win w(1200, 700, reduce);
    w.show([&](ui::Context& c) { next->View(c); });
    EXPECT_FLOAT_EQ(next->railSlot().first, 380 + 6);
  }
}

// The layout flags reach the settings through the frames.
TEST(View, FramesSaveTheLayout) {
  Fixture f;
  f.app->Do("toggleSidebar");
  f.w.settle();
  EXPECT_EQ(f.kv.Get(kSidebarHiddenKey), std::make_pair(std::string("1"), true));
  EXPECT_FALSE(f.kv.Get(kRailCollapsedKey).second);
}

// The rail draws in its slot: its tabs beside the centre, its strip's
// buttons when collapsed (a click on one expands it on that tab), nothing
// while the centre is maximised.
TEST(View, RailInItsSlot) {
  Fixture f(true);
  for (const char* tab : {"Web", "Files", "Diff"}) EXPECT_TRUE(f.has(ui::RoleTab, tab)) << tab;
  EXPECT_TRUE(f.app->Do("toggleRail"));
  f.w.settle();
  EXPECT_FALSE(f.has(ui::RoleTab, "Files"));
  ASSERT_TRUE(f.has(ui::RoleButton, "Files"));
  f.w.clickNode(ui::RoleButton, "Files");
  f.w.settle();
  EXPECT_FALSE(f.app->railCollapsed());
  EXPECT_EQ(f.app->Rail().Tab(), "files");
  EXPECT_TRUE(f.has(ui::RoleTab, "Files"));
  EXPECT_TRUE(f.app->Do("maximize"));
  f.w.settle();
  EXPECT_FALSE(f.has(ui::RoleTab, "Files"));
  EXPECT_FALSE(f.has(ui::RoleButton, "Files"));
}

// A web view that counts the theme it is given.
struct CountingView final : screens::embed::WebView {
  std::vector<std::string> css;
  void Close() override {}
  void Navigate(const std::string&) override {}
  void OpenComment(const std::string&) override {}
  void Reload() override {}
  void SetAnchors(const std::vector<screens::embed::Anchor>&) override {}
  void SetBackground(ui::Color) override {}
  void SetCSS(const std::string& c) override { css.push_back(c); }
  void SetCommentMode(bool) override {}
  void SetLabels(const std::map<std::string, std::string>&) override {}
  ui::Element View(ui::Context& c) override { return ui::Box(c).Grow(1); }
};

// The preview replaces the session in the centre; Escape closes it, but not
// while the palette is open.
TEST(View, EscapeClosesThePreview) {
  Fixture f(true);
  f.app->OpenEmbed({"markdown", "notes.md", "", "notes.md", "", "# Notes"});
  f.w.settle();
  ASSERT_TRUE(f.app->Embeds().Current());
  f.app->Palette().Open();
  f.w.settle();
  f.w.key(ui::keys::Escape);
  f.w.settle();
  EXPECT_TRUE(f.app->Embeds().Current()) << "the palette took the Escape";
  f.app->Palette().Close();
  f.w.settle();
  f.w.key(ui::keys::Escape);
  f.w.settle();
  EXPECT_FALSE(f.app->Embeds().Current());
  EXPECT_TRUE(f.app->focusTerm());
}

// A simulator preview has one live view for its address: kept across frames,
// replaced when the address changes, dropped on the first frame without it.
TEST(View, OneSimulatorViewFollowsTheOpenPreview) {
  Fixture f(true);
  // Nothing listens on port 9: the views only try to connect.
  const std::string a = "http://127.0.0.1:9/stream?sim=A", b = "http://127.0.0.1:9/stream?sim=B";
  f.app->OpenEmbed({"simulator", "Phone", a, "", "", ""});
  f.w.settle();
  const auto* first = f.app->simView();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->URL(), a);
  f.w.settle();
  EXPECT_EQ(f.app->simView(), first);
  f.app->OpenEmbed({"simulator", "Phone", b, "", "", ""});
  f.w.settle();
  ASSERT_NE(f.app->simView(), nullptr);
  EXPECT_EQ(f.app->simView()->URL(), b);
  f.app->OpenEmbed({"markdown", "notes.md", "", "notes.md", "", "# Notes"});
  f.w.settle();
  EXPECT_EQ(f.app->simView(), nullptr);
  // An address naming no simulator makes no view.
  f.app->OpenEmbed({"simulator", "Phone", "http://127.0.0.1:9/stream", "", "", ""});
  f.w.settle();
  EXPECT_EQ(f.app->simView(), nullptr);
}

// The preview host's web pages get the theme in the first frame, the font
// faces once they are ready, and both again once per change of theme. The
// font faces are made once, off the thread that builds the frames, which
// never waits for them.
TEST(View, ThemeReachesThePreviewsOncePerChange) {
  MapStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  auto view = std::make_shared<CountingView>();
  std::string made;
  testkit::UiQueue posts;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> encoded{0};
  std::thread::id encoder;
  const std::string fonts = "@font-face{font-family:\"Test\"}";
  Options o;
  o.Settings = &kv;
  o.Sessions = &sessions;
  o.Theme = "gruvbox";
  o.Update = posts.Update();
  o.FontFaceCSS = [&] {
    // Held until the test has drawn frames: a frame that made the font
    // faces itself would wait here until the limit.
    released.wait_for(30s);
    encoder = std::this_thread::get_id();
    ++encoded;
    return fonts;
  };
  o.NewWebView = [&](screens::embed::WebConfig cfg) -> base::Result<std::shared_ptr<screens::embed::WebView>> {
    made = cfg.CSS;
    return std::shared_ptr<screens::embed::WebView>(view);
  };
  auto app = testapp::New(o);
  Win w(1200, 700, true);
  w.show([&](ui::Context& c) { app->View(c); });
  app->OpenEmbed({"web", "site", "http://127.0.0.1:9/", "", "", ""});
  w.settle();
  EXPECT_EQ(made, app->Theme().CSS()) << "the page was made with the theme while the fonts were being made";

  int redraws = posts.Redraws();
  release.set_value();
  ASSERT_TRUE(posts.RunUntil([&] {
    w.settle();
    return !view->css.empty() && view->css.back() == app->Theme().CSS() + fonts;
  }));
  EXPECT_GT(posts.Redraws(), redraws) << "the frames drawn without the fonts asked for a redraw once they came";
  EXPECT_NE(encoder, std::this_thread::get_id());

  size_t n = view->css.size();
  app->SetTheme("dracula");
  w.settle();
  w.settle();
  ASSERT_EQ(view->css.size(), n + 1);
  EXPECT_EQ(view->css.back(), app->Theme().CSS() + fonts);
  EXPECT_EQ(encoded.load(), 1) << "a change of theme reuses the font faces";
  app->Close();
}

// Without an override the pages get the embedded fonts.
TEST(View, PreviewsGetTheEmbeddedFonts) {
  MapStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  auto view = std::make_shared<CountingView>();
  testkit::UiQueue posts;
  Options o;
  o.Settings = &kv;
  o.Sessions = &sessions;
  o.Update = posts.Update();
  std::string made;
  o.NewWebView = [&](screens::embed::WebConfig cfg) -> base::Result<std::shared_ptr<screens::embed::WebView>> {
    made = cfg.CSS;
    return std::shared_ptr<screens::embed::WebView>(view);
  };
  auto app = testapp::New(o);
  Win w(1200, 700, true);
  w.show([&](ui::Context& c) { app->View(c); });
  app->OpenEmbed({"web", "site", "http://127.0.0.1:9/", "", "", ""});
  const std::string want = app->Theme().CSS() + theme::FontFaceCSS();
  // The page's CSS: what it was made with, then what it was given.
  ASSERT_TRUE(posts.RunUntil([&] {
    w.settle();
    return (view->css.empty() ? made : view->css.back()) == want;
  }));
  app->Close();
}

}  // namespace
}  // namespace nadro::app
