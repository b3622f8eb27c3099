// A real toolkit window on Xvfb given a theme's widget theme: the window's
// background, read back from the X server, is the theme's chrome colour.
// The window runs in a second process of this program (NADRO_THEME_WINDOW
// set to a theme's identifier) that draws nothing but the theme.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/window.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::theme {
namespace {

namespace window = testkit::window;

unsigned long rgb(const Color& c) {
  return static_cast<unsigned long>(c.R) << 16 | static_cast<unsigned long>(c.G) << 8 | c.B;
}

// The window's side; runs only in the child process, until killed.
TEST(ThemeWindowApp, Run) {
  const char* id = std::getenv("NADRO_THEME_WINDOW");
  if (!id) GTEST_SKIP() << "the window side of ThemeWindow";
  testkit::darwin::WindowApp app("theme-window");
  const Theme& th = Lookup(id);
  ruvo::WindowOptions o;
  o.Title = std::string("theme window ") + id;
  o.Width = 320, o.Height = 200;
  o.X = 40, o.Y = 40;
  EXPECT_FALSE(app.Run(o, [&th](ruvo::ui::Context& c) { c.SetTheme(&th.UI()); }));
}

class ThemeWindow : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  }
  window::Child app;
};

TEST_P(ThemeWindow, TheBackgroundIsTheChromeColour) {
  const Theme& th = Lookup(GetParam());
  ASSERT_EQ(th.ID, GetParam());
  ASSERT_EQ(th.Chrome.A, 255) << "an opaque chrome is what the window shows as is";
  ASSERT_EQ(app.Start("ThemeWindowApp.Run", {{"NADRO_THEME_WINDOW", GetParam()}}), "");
  ASSERT_TRUE(app.WaitLine("ready")) << "the window never opened";
  unsigned long xid = 0;
  std::string title = std::string("theme window ") + GetParam();
  ASSERT_TRUE(app.Until([&] { return (xid = window::WindowTitled(title)) != 0; })) << "no window " << title;
  const unsigned long want = rgb(th.Chrome);
  if (th.ID == "nadro") {
    EXPECT_EQ(want, 0x111311u);
  }
  // The centre and a corner: nothing is drawn over the background.
  for (auto [x, y] : {std::pair{160, 100}, std::pair{6, 194}}) {
    EXPECT_TRUE(app.Until([&] { return static_cast<unsigned long>(window::PixelAt(xid, x, y)) == want; }))
        << std::hex << window::PixelAt(xid, x, y) << " want " << want << " at " << std::dec << x << "," << y;
  }
  window::Screenshot(xid, std::string("theme-window-") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeWindow, ::testing::Values("nadro", "nadro-light", "dracula", "github-light"),
                         [](const auto& i) {
                           std::string n = i.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace nadro::theme
