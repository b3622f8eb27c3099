// Global hot keys on a real X display: xdotool presses them, another X
// client holds one.
#include <glib.h>

#include <gtest/gtest.h>

#include <chrono>

#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"

// Xlib's macros (None, Bool, ...) come after every header that could use
// those names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

class Keys final : public testkit::platform::QuietAppHandler {
 public:
  std::vector<int64_t> pressed;
  void HotkeyPressed(int64_t id) override { pressed.push_back(id); }
};

// Presses keys with xdotool and runs the loop until n presses have been
// reported or a second has passed.
void Press(Keys& k, const std::string& keys, size_t n) {
  testkit::display::Shared().Run("xdotool key " + keys);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (k.pressed.size() < n && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

class HotKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&h, {}));
  }
  testkit::darwin::Backend b;
  Keys h;
};

TEST_F(HotKeys, PressesReachTheHandlerByID) {
  ASSERT_FALSE(b.RegisterHotkey(7, "CmdOrCtrl+Shift+Space"));
  ASSERT_FALSE(b.RegisterHotkey(8, "Alt+Plus"));  // the = key with Shift
  Press(h, "ctrl+shift+space", 1);
  Press(h, "alt+shift+equal", 2);
  Press(h, "ctrl+space", 3);  // not registered
  EXPECT_EQ(h.pressed, (std::vector<int64_t>{7, 8}));

  // Registering an id again moves it: the old combination is free.
  ASSERT_FALSE(b.RegisterHotkey(7, "CmdOrCtrl+Shift+F5"));
  ASSERT_FALSE(b.RegisterHotkey(9, "CmdOrCtrl+Shift+Space"));
  Press(h, "ctrl+shift+space", 3);
  Press(h, "ctrl+shift+F5", 4);
  EXPECT_EQ(h.pressed, (std::vector<int64_t>{7, 8, 9, 7}));

  b.UnregisterHotkey(7);
  b.UnregisterHotkey(7);  // unknown now: nothing
  Press(h, "ctrl+shift+F5", 5);
  EXPECT_EQ(h.pressed.size(), 4u);
  b.UnregisterHotkey(8);
  b.UnregisterHotkey(9);
}

TEST_F(HotKeys, TakenCombinationsAndUnusableKeysFail) {
  // Another X client holds Ctrl+Alt+K.
  Display* other = XOpenDisplay(testkit::display::Shared().Display().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  base::Error err = b.RegisterHotkey(1, "CmdOrCtrl+Alt+K");
  EXPECT_EQ(err.Message(),
            "ruvo: cannot register shortcut CmdOrCtrl+Alt+K, it may be used by another application (-9878)");
  XCloseDisplay(other);
  // Now free.
  EXPECT_FALSE(b.RegisterHotkey(1, "CmdOrCtrl+Alt+K"));
  // One combination, one id.
  EXPECT_EQ(b.RegisterHotkey(2, "CmdOrCtrl+Alt+K").Message(),
            "ruvo: cannot register shortcut CmdOrCtrl+Alt+K, it may be used by another application (-9878)");
  b.UnregisterHotkey(2);  // never registered: the first id keeps its key
  Press(h, "ctrl+alt+k", 1);
  EXPECT_EQ(h.pressed, (std::vector<int64_t>{1}));
  b.UnregisterHotkey(1);

  EXPECT_EQ(b.RegisterHotkey(3, "Ctrl+F21").Message(), "ruvo: key \"F21\" cannot be used in a global shortcut");
  EXPECT_EQ(b.RegisterHotkey(3, "Ctrl+CapsLock").Message(),
            "ruvo: key \"CapsLock\" cannot be used in a global shortcut");
}

// Hot keys name key positions: under a German layout (Y and Z swapped,
// the digits' row shifted) Command+Z is the key that types "y" there, and
// the key that types "z" is not it. Each row registers after the layout
// changed, then presses the keysym that lies at the registered place.
TEST_F(HotKeys, KeysAreTakenByPositionNotByWhatTheyType) {
  testkit::display::Session& d = testkit::display::Shared();
  if (d.Run("setxkbmap -layout de") != 0) GTEST_SKIP() << "setxkbmap cannot load the de layout";
  struct Case {
    const char* accelerator;
    const char* atPlace;   // what de types at the registered key's place
    const char* elsewhere;  // the same letter elsewhere on de
  };
  const Case cases[] = {
      {"CmdOrCtrl+Z", "ctrl+y", "ctrl+z"},
      {"CmdOrCtrl+Y", "ctrl+z", "ctrl+y"},
      {"CmdOrCtrl+Alt+-", "ctrl+alt+ssharp", "ctrl+alt+minus"},
  };
  int64_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accelerator);
    h.pressed.clear();
    base::Error err = b.RegisterHotkey(id, c.accelerator);
    ASSERT_FALSE(err) << err.Message();
    Press(h, c.elsewhere, 1);
    EXPECT_TRUE(h.pressed.empty());
    Press(h, c.atPlace, 1);
    EXPECT_EQ(h.pressed, (std::vector<int64_t>{id}));
    b.UnregisterHotkey(id++);
  }
  d.Run("setxkbmap -layout us");
}

}  // namespace
}  // namespace ruvo::darwin
