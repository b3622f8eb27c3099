// A diff review opened through the App in a real toolkit window on Xvfb:
// this program, with NADRO_APP_PREVIEW_URL set to a diff viewer's address
// on the loopback daemon at NADRO_APP_PREVIEW_ADDR, shows an App whose
// preview panel opens the working-tree diff of a.txt; this process reads it
// through libatspi.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/gateway/diff.h"
#include "internal/logic/memory_storage.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/gitdiff.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::app {
namespace {

namespace window = testkit::window;

std::string numbered(int n, int changed = 0) {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i == changed ? "CHANGED " : "line ") + std::to_string(i) + "\n";
  return s;
}

// The window's side; runs only in the child process, until killed.
TEST(AppPreviewWindowApp, Run) {
  const char* url = std::getenv("NADRO_APP_PREVIEW_URL");
  if (!url) GTEST_SKIP() << "the window side of AppPreviewWindow";
  testkit::darwin::WindowApp wa("app-preview-window");
  logic::MemoryStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  Options o;
  o.Settings = &kv;
  o.Sessions = &sessions;
  o.Empty = true;
  gateway::Client client;
  client.Addr = std::getenv("NADRO_APP_PREVIEW_ADDR");
  o.Client = client;
  o.Update = [&wa](std::function<void()> f) { wa.Update(std::move(f)); };
  auto app = testapp::New(o);
  ruvo::WindowOptions wo;
  wo.Title = "app preview window";
  wo.Width = 1100, wo.Height = 640;
  wo.X = 20, wo.Y = 40;
  EXPECT_FALSE(wa.Run(
      wo, [&](ui::Context& c) { app->View(c); },
      [&, u = std::string(url)] { app->OpenEmbed({"diff-file", "a.txt", u, "a.txt", "", ""}); }));
}

// The user's side: the App's preview panel shows the diff list of the
// changed file, read from the daemon.
TEST(AppPreviewWindow, DiffReviewOpensThroughTheApp) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  testkit::ScopedEnv global{"GIT_CONFIG_GLOBAL", "/dev/null"}, system{"GIT_CONFIG_NOSYSTEM", "1"};
  testkit::TempDir dir{"app-preview-window"};
  testkit::daemon::Daemon d;
  testkit::daemon::GitDiff git{d, "/diff/1/", dir.path().string()};
  git.Git("init -q");
  git.Git("config user.email t@example.com");
  git.Git("config user.name T");
  dir.WriteFile("a.txt", numbered(60));
  git.Git("add -A");
  git.Git("commit -qm one");
  dir.WriteFile("a.txt", numbered(60, 30));
  gateway::Client c;
  c.Addr = d.addr();
  auto started = gateway::StartDiff(c, base::Context::Background(), dir.path().string());
  ASSERT_TRUE(started.ok());

  window::Child app;
  ASSERT_EQ(app.Start("AppPreviewWindowApp.Run",
                      {{"NADRO_APP_PREVIEW_URL", started->URL}, {"NADRO_APP_PREVIEW_ADDR", d.addr()}}),
            "");
  ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
  ASSERT_TRUE(testkit::atspi::Init());
  // The rail's "Diff" tab is a small button; the review's list fills the
  // preview panel.
  testkit::atspi::Box list;
  EXPECT_TRUE(app.Until([&] {
    for (const auto& r : testkit::atspi::All(app.Pid(), testkit::atspi::Named("Diff"))) {
      testkit::atspi::Box b = testkit::atspi::Extents(r.get());
      if (b.found() && b.w > 300) list = b;
    }
    return list.found();
  })) << "no diff list";
  EXPECT_FALSE(d.Requests("/diff/1/api/state").empty());
  app.Settle(300);
  window::Screenshot(window::WindowOf(app.Pid()), "app-diff-review");
}

}  // namespace
}  // namespace nadro::app
