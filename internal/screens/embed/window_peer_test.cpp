// The preview panel in a real toolkit window on Xvfb: this program, with
// NADRO_EMBED_WINDOW set, shows a diff-file preview beside a session
// surface; this process drags the divider and presses the header's buttons
// with xdotool, reading the window through libatspi. The window reports
// each stored setting and each change of the open preview on standard
// output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "internal/i18n/i18n.h"
#include "internal/screens/embed/embed.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::screens::embed {
namespace {

namespace window = testkit::window;
using testkit::darwin::Say;

// Settings that report every write.
class sayingStorage final : public logic::Storage {
 public:
  void Delete(std::string_view key) override { m_.erase(std::string(key)); }
  std::pair<std::string, bool> Get(std::string_view key) const override {
    auto it = m_.find(std::string(key));
    if (it == m_.end()) return {"", false};
    return {it->second, true};
  }
  void Set(std::string_view key, std::string_view value) override {
    m_[std::string(key)] = std::string(value);
    Say("set " + std::string(key) + "=" + std::string(value));
  }
  std::vector<std::string> Keys(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> m_;
};

// The window's side; runs only in the child process, until killed.
TEST(EmbedWindowApp, Run) {
  if (!std::getenv("NADRO_EMBED_WINDOW")) GTEST_SKIP() << "the window side of EmbedWindow";
  testkit::darwin::WindowApp app("embed-window");
  auto settings = std::make_shared<sayingStorage>();
  settings->Set(kSplitKey, "1");
  Options o;
  o.Settings = settings;
  o.Translate = [](std::string_view k) { return i18n::T(k); };
  o.Update = [&app](std::function<void()> f) { app.Update(std::move(f)); };
  o.OnChange = [] { Say("changed"); };
  Host host(std::move(o));
  host.Open({"diff-file", "diff · src/a.go", "http://127.0.0.1:9/diff", "src/a.go", "", ""});
  ruvo::WindowOptions wo;
  wo.Title = "embed window";
  wo.Width = 1000, wo.Height = 600;
  wo.X = 20, wo.Y = 40;
  EXPECT_FALSE(app.Run(wo, [&](ui::Context& c) {
    const theme::Theme& th = theme::Lookup("nadro");
    c.SetTheme(&th.UI());
    ui::Row(c).Fill().Children([&] {
      Slots s;
      s.Surface = [](ui::Context& c) { ui::Box(c).Grow(1).Role(ui::RoleGroup).Label("session surface"); };
      host.View(c, s);
    });
    host.Sync(c);
  }));
}

// ---- the user's side ----

class EmbedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(app.Start("EmbedWindowApp.Run", {{"NADRO_EMBED_WINDOW", "1"}}), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(testkit::atspi::Init());
  }
  testkit::atspi::Box box(const std::string& name, AtspiRole role = ATSPI_ROLE_INVALID) {
    testkit::atspi::Box b;
    app.Until([&] {
      return (b = testkit::atspi::Extents(
                  testkit::atspi::First(app.Pid(), testkit::atspi::Named(name, role)).get()))
          .found();
    });
    return b;
  }
  static std::string at(int px, int py) { return std::to_string(px) + " " + std::to_string(py); }

  testkit::window::Child app;
};

TEST_F(EmbedWindow, DividerDragStoresTheFractionAndCloseHidesThePanel) {
  testkit::atspi::Box divider = box("Resize");
  ASSERT_TRUE(divider.found()) << "no divider on the bus:\n" << testkit::atspi::Tree(app.Pid());
  testkit::atspi::Box surface = box("session surface");
  ASSERT_TRUE(surface.found());
  // The first frame gives the panel a fixed width; the next one, once the
  // row was measured, sizes it by the stored fraction. Under load the bus
  // can still show the first, so the split is read once it moved.
  app.Until([&] {
    divider = box("Resize");
    surface = box("session surface");
    return std::abs(divider.x + divider.w - surface.x - 500) <= 1;
  });
  // The preview takes half of the 1000-point row.
  testkit::atspi::Box close = box("Close embed", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(close.found());
  EXPECT_NEAR(divider.x + divider.w - surface.x, 500, 1);
  EXPECT_TRUE(box("Wrap lines", ATSPI_ROLE_PUSH_BUTTON).found());
  EXPECT_TRUE(box("View file", ATSPI_ROLE_PUSH_BUTTON).found());

  const int x = divider.x + divider.w / 2, y = divider.y + divider.h / 2;
  ASSERT_EQ(window::Xdo("mousemove " + at(x, y) + " mousedown 1"), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(x + 50, y)), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(x + 100, y)), "");
  ASSERT_EQ(window::Xdo("mouseup 1"), "");
  ASSERT_TRUE(app.WaitLine("set nadro.embed.split.fraction=0.4000"))
      << (app.Lines().empty() ? "" : app.Lines().back());

  // The panel narrowed: the close button moved with the divider.
  testkit::atspi::Box moved;
  ASSERT_TRUE(app.Until([&] {
    moved = testkit::atspi::Extents(testkit::atspi::First(app.Pid(), testkit::atspi::Named("Resize")).get());
    return moved.found() && moved.x >= divider.x + 99;
  }));
  close = box("Close embed", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_EQ(window::Xdo("mousemove " + at(close.x + close.w / 2, close.y + close.h / 2) + " click 1"), "");
  ASSERT_TRUE(app.WaitLine("changed"));
  ASSERT_TRUE(app.Until([&] {
    return !testkit::atspi::First(app.Pid(), testkit::atspi::Named("Resize")).get();
  })) << "the divider stayed after closing";
}

}  // namespace
}  // namespace nadro::screens::embed
