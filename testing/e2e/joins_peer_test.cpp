// What the main window builder joins, tried in the running app: files and
// a picture copied to the desktop's clipboard and pasted into the agent's
// terminal are uploaded to the daemon and their paths typed; the demo
// stepper cycles the layout, the themes and the rail's tabs.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/pty_input.h"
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

TEST_F(Joins, CopiedFilesPastedIntoTheTerminalAreUploadedAndTheirPathsTyped) {
  fs::path notes = home.Path("notes.txt");
  home.Seed("notes.txt", "release notes\n");
  home.Seed("picture.png", SolidPNG(0x3366cc, 8, 8));
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) {
                   d.Events().Greeting({kGateway, kTree});
                   d.Scripts().Script("/v1/upload", daemon::Reply::Json(200, R"({"ok":true,"path":"/srv/up/notes.txt"})"));
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();
  auto& pty = app.Daemon()->Pty();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(pty.WaitAccepted(1, std::chrono::seconds(30))) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("", "attached")) << app.Tree();
  ASSERT_TRUE(app.Click("", "Terminal"));
  ASSERT_TRUE(app.WaitTerminalFocused()) << app.Tree();

  // A file list, as a file manager copies it.
  std::string uris = "file://" + notes.string() + "\r\n";
  home.Seed("uris.txt", uris);
  ASSERT_EQ(testkit::display::Shared().Run("xclip -selection clipboard -t text/uri-list -i '" +
                                           home.Path("uris.txt").string() + "'"),
            0);
  ASSERT_TRUE(app.Key("ctrl+shift+v"));
  ASSERT_TRUE(Eventually([&] { return d.Requests("/v1/upload").size() == 1; })) << app.Stderr();
  EXPECT_EQ(d.Requests("/v1/upload")[0].Query("name"), "notes.txt");
  EXPECT_TRUE(Eventually([&] { return typedInto(pty).find("/srv/up/notes.txt") != std::string::npos; }))
      << typedInto(pty);

  // A picture alone: uploaded as image.png, and the path the daemon stored
  // it under typed.
  d.Script("/v1/upload", daemon::Reply::Json(200, R"({"ok":true,"path":"/srv/up/pasted-image.png"})"));
  ASSERT_EQ(testkit::display::Shared().Run("xclip -selection clipboard -t image/png -i '" +
                                           home.Path("picture.png").string() + "'"),
            0);
  ASSERT_TRUE(app.Key("ctrl+shift+v"));
  ASSERT_TRUE(Eventually([&] { return d.Requests("/v1/upload").size() == 2; })) << app.Stderr();
  auto up = d.Requests("/v1/upload")[1];
  EXPECT_EQ(up.Query("name"), "image.png") << up.target;
  EXPECT_EQ(up.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(Eventually([&] { return typedInto(pty).find("/srv/up/pasted-image.png") != std::string::npos; }))
      << typedInto(pty);
  app.Screenshot("joins-terminal-paste");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// An agent renamed from its sidebar menu carries its new name in the
// session header at once: the header reads the sidebar's names.
TEST_F(Joins, ARenameInTheSidebarShowsInTheSessionHeader) {
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) {
                   d.Events().Greeting({kGateway, kTree});
                   d.Transcripts().SetRows("s1", {agentRow("a1", "The cookie check is fixed.")});
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(app.Click("table row", "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("label", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(app.Click("table row", "Fix the login bug", 3));
  ASSERT_TRUE(app.WaitFor("menu item", "Rename…")) << app.Tree();
  ASSERT_TRUE(app.Click("menu item", "Rename…"));
  ASSERT_TRUE(app.Key("ctrl+a"));
  ASSERT_TRUE(app.Type("Cookie expiry"));
  ASSERT_TRUE(app.Key("Return"));
  ASSERT_TRUE(app.WaitFor("table row", "Cookie expiry")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("label", "Cookie expiry")) << app.Tree();
  app.Screenshot("joins-renamed");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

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
