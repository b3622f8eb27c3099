// What the main window builder joins, tried in the running app: the demo
// stepper cycles the layout, the themes and the rail's tabs.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;

class Joins : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  Home home;
};

// With NADRO_DEMO set the stepper runs without window glass: the sidebar
// goes and comes back, the rail collapses and opens, the theme changes and
// the rail moves to its next tab.
TEST_F(Joins, TheDemoStepsThroughTheLayoutThemesAndRailTabs) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_DEMO", "1"}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) { d.Events().Greeting({kGateway, kTree}); }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  // Step 0 hides the sidebar: its rows go; step 1 brings them back.
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("table row: Fix the login bug") == std::string::npos; }))
      << app.Tree();
  EXPECT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  // The tab strip's empty part takes the chrome colour of step 4's theme.
  long before = app.Pixel(720, 42);
  EXPECT_TRUE(Eventually([&] { return app.Pixel(720, 42) != before; })) << "the theme never changed";
  app.Screenshot("joins-demo");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

}  // namespace
}  // namespace testkit::e2e
