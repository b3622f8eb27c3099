// The Shortcuts section in a real toolkit window on Xvfb: this program, with
// NADRO_SHORTCUTS_WINDOW set, shows the settings sheet on "shortcuts" over
// the macOS back end; this process presses real X keys with xdotool and
// reads the sheet through libatspi. The window says on standard output
// when the jump binding changes and when the sheet closes. With
// NADRO_SCREENSHOT_DIR set, the window is saved there as PNG.
#include <gtest/gtest.h>

#include <string>

#include "base/update_runner.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/settings/sheet.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/atspi/peer.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::screens::settings {
namespace {

namespace window = testkit::window;
namespace atspi = testkit::atspi;
using testkit::darwin::Say;

constexpr std::string_view kJump = "Jump to workspace, tab, pane, or machine";

// The window's side; runs only in the child process, until killed.
TEST(ShortcutsWindowApp, Run) {
  if (!std::getenv("NADRO_SHORTCUTS_WINDOW")) GTEST_SKIP() << "the window side of ShortcutsWindow";
  testkit::darwin::WindowApp app("shortcuts-window");
  logic::MemoryStorage kv;
  i18n::Init(&kv, [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{"en-US"}); });
  auto store = logic::NewShortcuts(kv);
  auto off = store->Subscribe([&] {
    std::string parts;
    for (const std::string& p : logic::FormatChord(store->Bindings()->at("jump")))
      parts += (parts.empty() ? "" : "+") + p;
    Say("jump " + parts);
  });
  Deps d;
  d.Shortcuts = store.get();
  d.Apple = true;
  d.Update = [&app](std::function<void()> f) { app.Update(std::move(f)); };
  auto runner = base::UpdateRunner(d.Update);
  d.Runner = runner.get();
  Sheet sheet(std::move(d));
  sheet.OpenAt("shortcuts");
  bool saidClosed = false;
  ruvo::WindowOptions wo{.Title = "shortcuts window", .Width = 900, .Height = 700, .X = 20, .Y = 40};
  EXPECT_FALSE(app.Run(wo, [&](ui::Context& c) {
    const theme::Theme& th = theme::Lookup("nadro");
    c.SetTheme(&th.UI());
    ui::Column(c).Fill().Children([&] { sheet.View(c); });
    if (!sheet.IsOpen() && !saidClosed) {
      saidClosed = true;
      Say("closed");
    }
  }));
  off();
}

// ---- the user's side ----

class ShortcutsWindow : public atspi::WindowPeer<> {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    start("ShortcutsWindowApp.Run", {{"NADRO_SHORTCUTS_WINDOW", "1"}});
  }
  void TearDown() override { testkit::display::Shared().Run("setxkbmap us"); }
  // The jump chord button, whatever its chord.
  atspi::Box jumpButton() {
    atspi::Box b;
    app.Until([&] {
      auto found = atspi::First(app.Pid(), [](AtspiAccessible* a) {
        return atspi::Name(a).rfind(std::string(kJump) + ": ", 0) == 0;
      });
      return (b = atspi::Extents(found.get())).found();
    });
    return b;
  }
};

TEST_F(ShortcutsWindow, RealKeysWhileRecordingJump) {
  atspi::Box jump = jumpButton();
  ASSERT_TRUE(jump.found()) << tree();
  shot("settings-shortcuts");
  ASSERT_EQ(click(jump), "");
  ASSERT_TRUE(listed("Press the new shortcut — esc cancels.")) << tree();

  // Chords the app or the desktop keep are refused with their owner; the
  // window neither quits nor closes. Each row's text differs from the
  // row's before it, so each is read anew.
  struct {
    std::string keys, problem;
  } refused[] = {
      {"ctrl+q", "Already used by: the app or the terminal"},
      {"ctrl+w", "Already used by: Close host tab"},
      {"ctrl+b", "Already used by: Show / hide the right panel"},
      {"ctrl+alt+Left", "Already used by: Previous tab on this machine"},
      // Super is no main modifier: Super+K is a bare K, not the jump's own
      // Ctrl+K (which would end the recording).
      {"super+k", "Include Ctrl — bare keys would type into the terminal."},
      {"ctrl+b", "Already used by: Show / hide the right panel"},
      {"k", "Include Ctrl — bare keys would type into the terminal."},
  };
  for (const auto& r : refused) {
    ASSERT_EQ(window::Xdo("key " + r.keys), "");
    EXPECT_TRUE(listed(r.problem)) << r.keys << "\n" << tree();
  }
  shot("settings-shortcuts-refused");

  // Digits by position: on a French keyboard the key that types "&" is the
  // 1 key, so Ctrl with it is Ctrl+1.
  ASSERT_EQ(testkit::display::Shared().Run("setxkbmap fr"), 0) << "setxkbmap (x11-xkb-utils) could not switch layouts";
  ASSERT_EQ(window::Xdo("key ctrl+ampersand"), "");
  EXPECT_TRUE(listed("Already used by: Switch host tab")) << tree();
  ASSERT_EQ(testkit::display::Shared().Run("setxkbmap us"), 0);

  // Accepted: the store has it and the button names it.
  ASSERT_EQ(window::Xdo("key ctrl+shift+k"), "");
  EXPECT_TRUE(app.WaitLine("jump Ctrl+Shift+K"));
  EXPECT_TRUE(listed(std::string(kJump) + ": CtrlShiftK")) << tree();

  // Escape cancels a recording and leaves the sheet; the next closes it.
  ASSERT_EQ(click(jumpButton()), "");
  ASSERT_TRUE(listed("Press the new shortcut — esc cancels."));
  ASSERT_EQ(window::Xdo("key Escape"), "");
  EXPECT_TRUE(listed("Click a shortcut to change it. Shortcuts are saved on this computer."));
  EXPECT_TRUE(listed(std::string(kJump) + ": CtrlShiftK"));
  ASSERT_EQ(window::Xdo("key Escape"), "");
  EXPECT_TRUE(app.WaitLine("closed"));
}

}  // namespace
}  // namespace nadro::screens::settings
