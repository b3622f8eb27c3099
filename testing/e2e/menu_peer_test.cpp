// The menu bar and the window as a Linux user meets them in the running
// app: the application menu hides the window by minimising it and offers no
// Mac-only items, F11 toggles full screen, the About box names the app with
// its version, text and icon, and the menu bar is drawn in the dark or light
// variant of the app's theme, following a change of theme. Screenshots of
// each state go to NADRO_SCREENSHOT_DIR.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/atspi/atspi.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/window/x11.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The X properties of a window, as xprop prints them.
std::string Props(unsigned long xid, const std::string& names) {
  return testkit::display::Shared().Output("xprop -id " + std::to_string(xid) + " " + names + " 2>&1");
}
bool Iconic(unsigned long xid) { return Props(xid, "WM_STATE").find("window state: Iconic") != std::string::npos; }
bool Normal(unsigned long xid) { return Props(xid, "WM_STATE").find("window state: Normal") != std::string::npos; }
// Whether the window manager has made the window the active one (it has
// the keyboard).
bool Active(unsigned long xid) {
  std::string out = testkit::display::Shared().Output("xprop -root _NET_ACTIVE_WINDOW");
  size_t at = out.find("# 0x");
  return at != std::string::npos && std::stoul(out.substr(at + 2), nullptr, 16) == xid;
}
bool FullScreen(unsigned long xid) {
  return Props(xid, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
}

// Whether an element of that role and name is shown (a hidden menu item
// stays in the tree, not shown).
bool Showing(const App& app, const std::string& role, const std::string& name) {
  for (const atspi::Ref& a : atspi::All(app.Pid(), atspi::Named(name))) {
    if (atspi::RoleName(a.get()) != role) continue;
    if (atspi::HasState(a.get(), ATSPI_STATE_SHOWING) && atspi::HasState(a.get(), ATSPI_STATE_VISIBLE)) return true;
  }
  return false;
}

// How light a pixel is, 0 to 255.
int Luma(long rgb) { return int((299 * ((rgb >> 16) & 255) + 587 * ((rgb >> 8) & 255) + 114 * (rgb & 255)) / 1000); }

class MenuRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    fs::create_directories(data);
  }
  // Starts the app with the theme stored and waits for its window and its
  // menu bar.
  std::unique_ptr<App> start(const std::string& theme = "nadro") {
    std::ofstream(data / "settings.json") << R"({"nadro.theme": ")" << theme << R"("})";
    Options o;
    o.Env = {{"NADRO_DATA_DIR", data.string()}, {"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""},
             {"LANGUAGE", ""}};
    o.Daemon = DaemonChoice::Scripted;
    auto app = std::make_unique<App>(home, o);
    EXPECT_EQ(app->StartError(), "");
    xid = app->WaitWindow();
    EXPECT_NE(xid, 0u) << app->Stderr();
    EXPECT_TRUE(app->WaitFor("menu", "Nadro Desk")) << app->Tree();
    return app;
  }
  void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  // The whole screen as a screenshot (a pop-up menu is a window of its own
  // over the app's), once the open menu's item is painted.
  void menuShot(App& app, const std::string& item, const std::string& name) {
    unsigned long root = std::stoul(
        testkit::display::Shared().Output("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'"), nullptr,
        16);
    EXPECT_TRUE(Eventually([&] {
      auto b = app.Shown("menu item", item);
      return b && testkit::window::PixelAt(root, b->x + 2, b->y + b->h / 2) > 0;
    }, 30s)) << "the menu was not painted";
    testkit::window::Screenshot(root, name);
  }
  // Chooses an item of the open menu as a user does: points at it, sees it
  // highlighted, clicks.
  bool pick(App& app, const std::string& item) {
    auto selected = [&] {
      for (const atspi::Ref& a : atspi::All(app.Pid(), atspi::Named(item, ATSPI_ROLE_MENU_ITEM)))
        if (atspi::HasState(a.get(), ATSPI_STATE_SELECTED)) return true;
      return false;
    };
    if (!app.Hover("menu item", item)) return false;
    if (!Eventually(selected, 30s)) {
      std::fprintf(stderr, "%s was not highlighted under the pointer\n%s", item.c_str(), app.Tree().c_str());
      return false;
    }
    return testkit::window::Xdo("click 1").empty();
  }
  bool openAppMenu(App& app) {
    return app.Click("menu", "Nadro Desk") && Eventually([&] { return Showing(app, "menu item", "Hide Nadro Desk"); });
  }

  Home home;
  fs::path data = home.Path("data");
  unsigned long xid = 0;
};

// The application menu offers what works on Linux: Hide minimises the
// window, which keeps its place among the desktop's windows and comes back
// when activated; Services, Hide Others and Show All are not there. The
// item's key hides it too.
TEST_F(MenuRunning, HideMinimisesTheWindowAndMacOnlyItemsAreLeftOut) {
  auto app = start();
  ASSERT_NE(xid, 0u);
  ASSERT_TRUE(openAppMenu(*app)) << app->Tree();
  menuShot(*app, "Hide Nadro Desk", "menu-app-menu");
  for (const char* shown : {"About Nadro Desk", "Settings\u2026", "Hide Nadro Desk", "Quit Nadro Desk"})
    EXPECT_TRUE(Showing(*app, "menu item", shown)) << shown << "\n" << app->Tree();
  for (const char* absent : {"Services", "Hide Others", "Show All"})
    EXPECT_FALSE(Showing(*app, "menu item", absent)) << absent << "\n" << app->Tree();

  ASSERT_TRUE(pick(*app, "Hide Nadro Desk"));
  EXPECT_TRUE(Eventually([&] { return Iconic(xid); }, 30s)) << Props(xid, "WM_STATE _NET_WM_STATE");
  EXPECT_NE(Props(xid, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"), std::string::npos);
  // A taskbar activates the window: it is back.
  EXPECT_EQ(testkit::window::Xdo("windowactivate " + std::to_string(xid)), "");
  ASSERT_TRUE(Eventually([&] { return Normal(xid); }, 30s)) << Props(xid, "WM_STATE _NET_WM_STATE");
  ASSERT_TRUE(Eventually([&] { return Active(xid); }, 30s)) << "the window came back without the keyboard";
  app->Screenshot("menu-hide-back");

  // The session's terminal has the keyboard back, where Ctrl+H is the
  // program's and Ctrl+Shift+H the app's Ctrl+H.
  ASSERT_TRUE(app->WaitTerminalFocused());
  ASSERT_TRUE(app->Key("ctrl+shift+h"));
  EXPECT_TRUE(Eventually([&] { return Iconic(xid); }, 30s)) << Props(xid, "WM_STATE _NET_WM_STATE");
  EXPECT_EQ(testkit::window::Xdo("windowactivate " + std::to_string(xid)), "");
  EXPECT_TRUE(Eventually([&] { return Normal(xid); }, 30s)) << Props(xid, "WM_STATE _NET_WM_STATE");
  quit(*app);
}

// F11 turns full screen on and off again; the View menu's item is the same
// action.
TEST_F(MenuRunning, F11TogglesFullScreen) {
  auto app = start();
  ASSERT_NE(xid, 0u);
  ASSERT_FALSE(FullScreen(xid)) << Props(xid, "_NET_WM_STATE");
  ASSERT_TRUE(app->Key("F11"));
  ASSERT_TRUE(Eventually([&] { return FullScreen(xid); }, 30s)) << Props(xid, "_NET_WM_STATE");
  EXPECT_TRUE(Eventually([&] { return testkit::window::Size(xid) == std::make_pair(1920, 1080); }, 30s))
      << testkit::window::Size(xid).first << "x" << testkit::window::Size(xid).second;
  // The app lays itself out over the whole screen: the bottom corners are
  // its own chrome.
  EXPECT_TRUE(Eventually([&] {
    long left = app->Pixel(2, 1077), right = app->Pixel(1917, 1077);
    return left > 0 && left == right;
  }, 30s)) << std::hex << app->Pixel(2, 1077) << " " << app->Pixel(1917, 1077);
  app->Screenshot("menu-fullscreen");
  ASSERT_TRUE(app->Key("F11"));
  ASSERT_TRUE(Eventually([&] { return !FullScreen(xid); }, 30s)) << Props(xid, "_NET_WM_STATE");

  ASSERT_TRUE(app->Click("menu", "View")) << app->Tree();
  ASSERT_TRUE(Eventually([&] { return Showing(*app, "menu item", "Toggle Full Screen"); })) << app->Tree();
  menuShot(*app, "Toggle Full Screen", "menu-view");
  ASSERT_TRUE(pick(*app, "Toggle Full Screen"));
  ASSERT_TRUE(Eventually([&] { return FullScreen(xid); }, 30s)) << Props(xid, "_NET_WM_STATE");
  ASSERT_TRUE(app->Key("F11"));
  EXPECT_TRUE(Eventually([&] { return !FullScreen(xid); }, 30s)) << Props(xid, "_NET_WM_STATE");
  quit(*app);
}

// The About box names the app, its version and what it does, and shows
// its icon (the green mark on its dark tile).
TEST_F(MenuRunning, AboutShowsTheNameVersionTextAndIcon) {
  auto app = start();
  ASSERT_TRUE(openAppMenu(*app)) << app->Tree();
  ASSERT_TRUE(pick(*app, "About Nadro Desk"));
  ASSERT_TRUE(app->WaitFor("dialog", "About Nadro Desk")) << app->Tree();
  EXPECT_TRUE(app->WaitFor("label", "Nadro Desk")) << app->Tree();
  EXPECT_TRUE(app->WaitFor("label", NADRO_DESK_VERSION)) << app->Tree();
  EXPECT_TRUE(app->WaitFor("label",
                           "Watch and steer AI coding agents in terminal multiplexers on this machine and remote hosts"))
      << app->Tree();
  unsigned long about = testkit::window::WindowTitled("About Nadro Desk");
  ASSERT_NE(about, 0u);
  testkit::window::Screenshot(about, "menu-about");
  auto logo = app->Shown("icon", "");
  ASSERT_TRUE(logo) << app->Tree();
  EXPECT_GE(logo->w, 96);
  EXPECT_GE(logo->h, 96);
  // The mark's green inside the logo's box, in the dialog's own pixels.
  testkit::window::Placement at = testkit::window::PlacementOf(about);
  bool green = false;
  for (int y = logo->y; y < logo->y + logo->h && !green; y += 4)
    for (int x = logo->x; x < logo->x + logo->w && !green; x += 4) {
      long p = testkit::window::PixelAt(about, x - at.x, y - at.y);
      green = p >= 0 && ((p >> 8) & 255) > 0xd0 && ((p >> 16) & 255) < 0x40 && (p & 255) < 0x80;
    }
  EXPECT_TRUE(green) << "no green of the app's mark in the About box's logo";
  quit(*app);
}

// The menu bar takes the dark or light variant of the theme the app starts
// in, and follows a theme picked in the settings.
TEST_F(MenuRunning, TheMenuBarFollowsTheThemesDarkness) {
  struct Case {
    const char* theme;
    bool dark;
  } cases[] = {{"dracula", true}, {"nadro", true}, {"nadro-light", false}};
  auto barLuma = [](App& app) {
    auto edit = app.Bounds("menu", "Edit");
    if (!edit) return -1;
    // Inside the bar, beside the title's text.
    return Luma(app.Pixel((*edit)[0] + 2, (*edit)[1] + 2));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    auto app = start(c.theme);
    ASSERT_TRUE(app->WaitFor("menu", "Edit")) << app->Tree();
    EXPECT_TRUE(Eventually([&] {
      int l = barLuma(*app);
      return l >= 0 && (c.dark ? l < 0x60 : l > 0xa0);
    }, 30s)) << "luma " << barLuma(*app);
    app->Screenshot(std::string("menu-bar-") + c.theme);
    if (c.dark) {
      // Picked in the settings: the light theme lightens the bar.
      ASSERT_TRUE(openAppMenu(*app)) << app->Tree();
      ASSERT_TRUE(pick(*app, "Settings\u2026"));
      ASSERT_TRUE(app->WaitFor("push button", "Nadro Light")) << app->Tree();
      ASSERT_TRUE(app->Click("push button", "Nadro Light"));
      ASSERT_TRUE(app->Key("Escape"));
      ASSERT_TRUE(Eventually([&] { return !app->Bounds("push button", "Nadro Light"); })) << app->Tree();
      EXPECT_TRUE(Eventually([&] { return barLuma(*app) > 0xa0; }, 30s)) << "luma " << barLuma(*app);
      app->Screenshot(std::string("menu-bar-") + c.theme + "-then-light");
    }
    quit(*app);
  }
}

}  // namespace
}  // namespace testkit::e2e
