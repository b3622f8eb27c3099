// The shell in a real window on Xvfb: this program, with NADRO_SHELL_WINDOW
// set to "dark" or "light", runs a framework window whose content is the
// shell, over a bootstrapper and a remote-only start that both fail; this
// process drives it with xdotool and reads it through libatspi as a screen
// reader does. The child's bootstrapper says "booting" on standard output
// when a retry reaches it and then waits for a line on standard input, so
// the test sees the retrying state for as long as it needs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/update_runner.h"
#include "internal/shell/shell.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::shell {
namespace {

namespace boot = platform::boot;

const char kFirst[] = "nadro-hook found at /opt/nadro/bin/nadro-hook, but its daemon did not start within 10 seconds";
const char kBridge[] = "could not start the desktop bridge: listen tcp 127.0.0.1:0: too many open files";

// The diagnostic of the retry: forty lines, far more than its box shows.
std::string longDiagnostic() {
  std::string s;
  for (int i = 1; i <= 40; i++) s += "[2026-01-02T10:00:" + std::to_string(10 + i) + "Z] waiting for nadro-hook\n";
  return s + "gave up";
}

using testkit::darwin::Say;

// ---- the window side ----

class plainApp final : public App {
 public:
  const theme::Theme& Theme() const override { return theme::Default(); }
  void Handle(const std::string&, std::function<void()>) override {}
  void ShowRoute(const std::string&) override {}
  void PageView(const std::string&, const std::string&) override {}
  std::string Location() const override { return "/"; }
  void View(ui::Context& c) override { ui::Box(c).Fill().Role(ui::RoleGroup).Label("main content"); }
};

// Fails at once the first time; later, says so and waits for the test's
// line before failing with the long diagnostic.
class blockingBooter final : public Booter {
 public:
  boot::Result Boot(const base::Context&) override {
    boot::Result r;
    if (calls_++ == 0) {
      r.Diagnostic = kFirst;
      return r;
    }
    Say("booting");
    std::string line;
    std::getline(std::cin, line);
    r.Diagnostic = longDiagnostic();
    return r;
  }

 private:
  int calls_ = 0;
};

TEST(ShellWindowApp, Run) {
  const char* look = std::getenv("NADRO_SHELL_WINDOW");
  if (!look) GTEST_SKIP() << "the window side of ShellWindow";
  testkit::darwin::WindowApp app("shell-window");
  auto& loop = app.Loop();
  plainApp content;
  auto services = std::make_shared<ui::Services>();
  Options o;
  o.App = &content;
  o.Boot = std::make_shared<blockingBooter>();
  o.RemoteOnly = [] { return base::Error::New(kBridge); };
  o.Dark = [dark = std::string(look) == "dark"] { return dark; };
  auto runner = base::UpdateRunner([&loop, services](std::function<void()> fn) {
    loop.post([fn = std::move(fn), services] {
      fn();
      services->Invalidate();
    });
  });
  o.Runner = runner.get();
  auto sh = New(std::move(o));
  ruvo::WindowOptions wo;
  wo.Title = std::string("shell window ") + look;
  wo.Width = 1000, wo.Height = 760;
  wo.X = 20, wo.Y = 20;
  EXPECT_FALSE(app.Run(
      wo,
      [&](ui::Context& c) {
        *services = c.Services();
        sh->View(c);
      },
      [&] { sh->Begin(nullptr); }));
}

// ---- the user's side ----

namespace atspi = testkit::atspi;
namespace window = testkit::window;
using Box = atspi::Box;

class ShellWindow : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(app.Start("ShellWindowApp.Run", {{"NADRO_SHELL_WINDOW", GetParam()}}, true), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(testkit::atspi::Init());
    std::string title = std::string("shell window ") + GetParam();
    ASSERT_TRUE(app.Until([&] { return (xid = window::WindowTitled(title)) != 0; })) << "no window " << title;
  }

  // ---- the X window ----
  // The window's top-left corner on the screen and its size.
  Box frame() {
    window::Placement p = window::PlacementOf(xid);
    return {p.x, p.y, p.w, p.h};
  }
  // The window's pixel at a screen point (0xRRGGBB).
  unsigned long pixel(int sx, int sy) {
    Box f = frame();
    return static_cast<unsigned long>(window::PixelAt(xid, sx - f.x, sy - f.y));
  }
  static unsigned long rgb(ui::Color c) { return (unsigned long)(c.R) << 16 | (unsigned long)(c.G) << 8 | c.B; }

  // ---- the accessibility tree ----
  bool present(const std::string& want, AtspiRole role = ATSPI_ROLE_INVALID) {
    return bool(atspi::First(app.Pid(), atspi::Named(want, role)));
  }
  // Screen extents of the first object with that name; not found when none.
  Box extents(const std::string& want, AtspiRole role = ATSPI_ROLE_INVALID) {
    return atspi::Extents(atspi::First(app.Pid(), atspi::Named(want, role)).get());
  }
  bool enabled(const std::string& want) {
    return atspi::HasState(atspi::First(app.Pid(), atspi::Named(want, ATSPI_ROLE_PUSH_BUTTON)).get(), ATSPI_STATE_ENABLED);
  }
  void clickAt(const Box& b, int button = 1) {
    ASSERT_TRUE(b.found());
    ASSERT_EQ(window::Xdo("mousemove " + std::to_string(b.x + b.w / 2) + " " + std::to_string(b.y + b.h / 2) +
                  " click " + std::to_string(button)),
              "");
  }
  void clickOn(const std::string& want) {
    Box b;
    ASSERT_TRUE(app.Until([&] { return (b = extents(want, ATSPI_ROLE_PUSH_BUTTON)).found(); })) << "no " << want;
    clickAt(b);
  }

  testkit::window::Child app;
  unsigned long xid = 0;
};

TEST_P(ShellWindow, BootAndRemoteOnlyFailing) {
  const bool dark = std::string(GetParam()) == "dark";
  const std::string first = std::string(kFirst) + "; " + kBridge;
  const std::string second = longDiagnostic() + "; " + kBridge;

  // The recovery screen shows the bootstrapper's diagnostic, "; " and the
  // bridge's error, in its palette.
  ASSERT_TRUE(app.Until([&] { return present(first); })) << "no diagnostic";
  EXPECT_TRUE(present("Nadro couldn’t start"));
  Box win = frame();
  unsigned long page = rgb(ui::Hex(dark ? "#0a0a0b" : "#f4f4f2"));
  unsigned long card = rgb(ui::Hex(dark ? "#111113" : "#ffffff"));
  EXPECT_TRUE(app.Until([&] { return pixel(win.x + 4, win.y + win.h - 4) == page; }))
      << std::hex << pixel(win.x + 4, win.y + win.h - 4) << " want " << page;
  Box retry = extents("Retry", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(retry.found());
  EXPECT_EQ(pixel(retry.x - 10, retry.y + retry.h + 30), card) << std::hex << card;

  // "Copy diagnostics" puts the whole text on the clipboard.
  clickOn("Copy diagnostics");
  std::string copied;
  EXPECT_TRUE(app.Until([&] { return (copied = window::Clipboard()) == first; }, 30000)) << copied;
  EXPECT_TRUE(app.Until([&] { return present("Diagnostics copied."); }));

  // Retry: the button turns into a disabled "Retrying…" while the attempt
  // runs, and a click on it starts nothing.
  clickOn("Retry");
  ASSERT_TRUE(app.Until([&] { return app.Count("booting") == 1; })) << "the retry never reached the bootstrapper";
  ASSERT_TRUE(app.Until([&] { return present("Retrying…", ATSPI_ROLE_PUSH_BUTTON); }));
  EXPECT_FALSE(enabled("Retrying…"));
  EXPECT_FALSE(present("Diagnostics copied.")) << "the hint outlived the retry";
  clickOn("Retrying…");

  // The attempt fails: the long diagnostic replaces the first and Retry is
  // back.
  ASSERT_EQ(write(app.In(), "go\n", 3), 3);
  ASSERT_TRUE(app.Until([&] { return present(second); })) << "no second diagnostic";
  EXPECT_FALSE(present(first));
  ASSERT_TRUE(app.Until([&] { return enabled("Retry"); }));
  EXPECT_EQ(app.Count("booting"), 1) << "the disabled button started an attempt";

  // The long diagnostic scrolls inside a box of at most 120 points.
  Box box = extents("Diagnostic");
  Box text = extents(second);
  ASSERT_TRUE(box.found());
  ASSERT_TRUE(text.found());
  EXPECT_LE(box.h, 120);
  EXPECT_GT(text.h, 3 * box.h);
  Box before = extents("Retry", ATSPI_ROLE_PUSH_BUTTON);
  EXPECT_LT(before.y, box.y + box.h + 40) << "the buttons moved below the whole text";
  ASSERT_EQ(window::Xdo("mousemove " + std::to_string(box.x + box.w / 2) + " " + std::to_string(box.y + box.h / 2) +
                " click --repeat 5 --delay 30 5"),
            "");
  EXPECT_TRUE(app.Until([&] { return extents(second).y < text.y - 30; })) << "the diagnostic did not scroll";
  EXPECT_EQ(extents("Diagnostic").y, box.y);
  EXPECT_EQ(extents("Retry", ATSPI_ROLE_PUSH_BUTTON).y, before.y);
}

INSTANTIATE_TEST_SUITE_P(Palettes, ShellWindow, ::testing::Values("dark", "light"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
}  // namespace nadro::shell
