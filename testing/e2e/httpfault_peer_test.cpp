// Single requests the daemon answers with a broken reply (one that stalls
// after its head, a short body, a bad chunk) in the running app: while the
// daemon keeps doing so the place of the feature says what failed, and the
// feature comes back once the daemon answers again: the composer's model
// chip, the rail's Diff tab and the host's name. A diff start the daemon
// refuses shows its reason and is asked again only when the tab opens again.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "testing/daemon/gitdiff.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/e2e/transcript_rows.h"
#include "testing/temp_dir.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using Fault = daemon::Reply::Fault;


// Two models, the first current.
constexpr char kOptions[] =
    R"({"source":"claude","sessionId":"s1","supported":true,"current":{"model":"m0"},)"
    R"("models":[{"id":"m0","label":"Model zero","options":null},{"id":"m1","label":"Model one","options":null}],)"
    R"("modelApply":{"enabled":true,"mode":"command","command":"/model {value}"}})";

// A reply broken by `fault` while `broken` holds, else `good`.
daemon::Handler Flaky(std::shared_ptr<std::atomic<bool>> broken, Fault fault, daemon::Reply good) {
  return [broken, fault, good](const daemon::Request&) {
    return broken->load() ? daemon::Reply::Faulty(fault, good.body) : good;
  };
}

class HttpFaultRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    dir.WriteFile("work/README.md", "hello\n");
    root = fs::canonical(dir.Path("work")).string();
  }
  int git(const std::string& args) const {
    return std::system(("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.com "
                        "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com git -C " +
                        daemon::ShellQuote(root) + " " + args + " >/dev/null 2>&1")
                           .c_str());
  }
  // The app with the agent's chat open; `more` scripts the daemon first.
  std::unique_ptr<App> start(std::function<void(PortDaemon&)> more) {
    Options o;
    o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"RUVO_FRAME_STATS", "all"}};
    o.Daemon = DaemonChoice::Scripted;
    o.Prepare = [this, more](PortDaemon& d) {
      d.Events().Greeting({kGateway, folderTree("Tidy the folder", root)});
      EXPECT_TRUE(d.Events().SetAgentStatus(R"({"source":"claude","session":"s1","status":"idle","cwd":")" + root +
                                            R"("})"));
      more(d);
    };
    auto app = std::make_unique<App>(home, std::move(o));
    if (!app->StartError().empty() || app->WaitWindow() == 0) {
      ADD_FAILURE() << app->StartError() << app->Stderr();
      return nullptr;
    }
    if (!app->WaitFor("table row", "Tidy the folder") || !app->WaitStill("table row", "Tidy the folder") ||
        !PickChat(*app, "Tidy the folder") || !app->WaitFor("entry", "Message")) {
      ADD_FAILURE() << app->Tree();
      return nullptr;
    }
    return app;
  }
  void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  bool treeHas(App& app, const std::string& text) { return app.Tree().find(text) != std::string::npos; }

  Home home;
  TempDir dir{"e2e-httpfault"};
  std::string root;
};

// The session's model options stall after their head: each fetch ends at
// its time-out, the chip says the model is unavailable, and the model's
// name comes once the daemon answers.
TEST_F(HttpFaultRunning, TheModelChipSaysItFailedAndComesBack) {
  auto broken = std::make_shared<std::atomic<bool>>(true);
  auto app = start([&](PortDaemon& d) {
    d.Scripts().Handle("/v1/session/options",
                       Flaky(broken, Fault::kStallAfterHead, daemon::Reply::Json(200, kOptions)));
  });
  ASSERT_TRUE(app);
  PortDaemon& d = *app->Daemon();
  // The chip's text is the button's description.
  auto chip = [&] { return internal::Description(app->Pid(), "push button", "Model options").value_or(""); };
  ASSERT_TRUE(app->WaitFor("push button", "Model options")) << app->Tree();
  ASSERT_TRUE(Eventually([&] { return chip() == "model unavailable"; })) << chip() << "\n" << app->Tree();
  app->Screenshot("httpfault-model-unavailable");
  // It is asked again while it fails, and says so meanwhile.
  const size_t asked = d.Scripts().Requests("/v1/session/options").size();
  ASSERT_TRUE(Eventually([&] { return d.Scripts().Requests("/v1/session/options").size() > asked; }))
      << app->Tree();
  EXPECT_EQ(chip(), "model unavailable");

  broken->store(false);
  d.Scripts().Release();  // the stalled replies end cut short
  ASSERT_TRUE(Eventually([&] { return chip() == "m0"; })) << chip() << "\n" << app->Tree();
  app->Screenshot("httpfault-model-back");
  quit(*app);
}

// The diff viewer's start is answered with a bad chunk, then with a short
// body: the Diff tab shows the failure, and the changed file once the
// daemon answers.
TEST_F(HttpFaultRunning, TheDiffTabShowsTheFailedStartAndComesBack) {
  ASSERT_EQ(git("init -q"), 0);
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -qm one"), 0);
  dir.WriteFile("work/README.md", "hello again\n");
  auto broken = std::make_shared<std::atomic<bool>>(true);
  auto fault = std::make_shared<std::atomic<Fault>>(Fault::kBadChunk);
  std::unique_ptr<daemon::GitDiff> viewer;
  auto app = start([&](PortDaemon& d) {
    viewer = std::make_unique<daemon::GitDiff>(d.Scripts(), "/diff/1/", root);
    d.Scripts().Handle("/v1/diff/start", [broken, fault](const daemon::Request&) {
      const std::string body = R"({"url":"/diff/1/","git":true})";
      return broken->load() ? daemon::Reply::Faulty(fault->load(), body) : daemon::Reply::Json(200, body);
    });
  });
  ASSERT_TRUE(app);
  PortDaemon& d = *app->Daemon();
  ASSERT_TRUE(app->WaitFor("page tab", "Diff")) << app->Tree();
  ASSERT_TRUE(app->Click("page tab", "Diff"));
  const std::string unreachable = "could not reach the gateway";
  ASSERT_TRUE(app->WaitFor("", unreachable)) << app->Tree();
  app->Screenshot("httpfault-diff-failed");

  // Tried again, now cut short, and still said so.
  fault->store(Fault::kShortBody);
  const size_t asked = d.Scripts().Requests("/v1/diff/start").size();
  ASSERT_TRUE(Eventually([&] { return d.Scripts().Requests("/v1/diff/start").size() > asked; })) << app->Tree();
  EXPECT_TRUE(treeHas(*app, unreachable)) << app->Tree();
  EXPECT_FALSE(treeHas(*app, "README.md")) << app->Tree();

  broken->store(false);
  ASSERT_TRUE(app->WaitFor("", "README.md")) << app->Tree();
  EXPECT_FALSE(treeHas(*app, unreachable)) << app->Tree();
  // The tab listens to the viewer's events again.
  EXPECT_TRUE(Eventually([&] { return !d.Scripts().Requests("/diff/1/api/events").empty(); })) << app->Tree();
  app->Screenshot("httpfault-diff-back");
  quit(*app);
}

// The diff viewer's start is answered with a refusal (403 with its reason,
// 404), a failure of the daemon (500) or a reply that stalls: the Diff tab
// shows the reason; a failure or a stall is asked again on its back-off, a
// refusal only when the tab opens again.
TEST_F(HttpFaultRunning, ARefusedDiffStartShowsItsReasonAndWaitsForTheTabToOpenAgain) {
  ASSERT_EQ(git("init -q"), 0);
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -qm one"), 0);
  struct tc {
    const char* name;
    daemon::Reply reply;
    std::string shown;
    bool retried;
  } cases[] = {
      {"forbidden", daemon::Reply::Error(403, "folder is outside the shared roots"), "folder is outside the shared roots",
       false},
      {"not-found", daemon::Reply::Text(404, "404 page not found"), "diff start failed (404)", false},
      {"server-error", daemon::Reply::Error(500, "diff viewer crashed"), "diff viewer crashed", true},
      {"stall", daemon::Reply::Faulty(Fault::kStallAfterHead, R"({"url":"/diff/1/","git":true})"),
       "could not reach the gateway", true},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = start([&](PortDaemon& d) { d.Scripts().Script("/v1/diff/start", c.reply); });
    ASSERT_TRUE(app);
    PortDaemon& d = *app->Daemon();
    auto asked = [&] { return d.Scripts().Requests("/v1/diff/start").size(); };
    ASSERT_TRUE(app->WaitFor("page tab", "Diff")) << app->Tree();
    ASSERT_TRUE(app->Click("page tab", "Diff"));
    ASSERT_TRUE(app->WaitFor("", c.shown)) << app->Tree();
    app->Screenshot(std::string("httpfault-diff-") + c.name);
    const size_t n = asked();
    if (c.retried) {
      d.Scripts().Release();  // a stalled reply ends cut short
      EXPECT_TRUE(Eventually([&] { return asked() > n; })) << app->Tree();
      EXPECT_TRUE(treeHas(*app, c.shown)) << app->Tree();
    } else {
      // Past the first two back-off steps (1 s, then 2 s more) nothing is
      // asked again.
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
      EXPECT_EQ(asked(), n) << "asked again on a timer";
      EXPECT_TRUE(treeHas(*app, c.shown)) << app->Tree();
      ASSERT_TRUE(app->Click("page tab", "Files"));
      ASSERT_TRUE(app->WaitFor("page tab", "Files")) << app->Tree();
      ASSERT_TRUE(app->Click("page tab", "Diff"));
      EXPECT_TRUE(Eventually([&] { return asked() > n; })) << "opened again, the tab asks again\n" << app->Tree();
    }
    quit(*app);
  }
}

// The daemon's version, which names the host, comes with a bad chunk: the
// host's tab goes by this machine's own name meanwhile, and by the
// daemon's host name once it answers.
TEST_F(HttpFaultRunning, TheHostsNameIsAskedAgainUntilTheDaemonAnswers) {
  auto broken = std::make_shared<std::atomic<bool>>(true);
  const std::string version =
      R"({"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"],"hostname":"devbox.example.com"})";
  auto app = start([&](PortDaemon& d) {
    d.Scripts().Handle("/v1/version", Flaky(broken, Fault::kBadChunk, daemon::Reply::Json(200, version)));
  });
  ASSERT_TRUE(app);
  PortDaemon& d = *app->Daemon();
  const size_t asked = d.Scripts().Requests("/v1/version").size();
  ASSERT_TRUE(Eventually([&] { return d.Scripts().Requests("/v1/version").size() > asked; })) << app->Tree();
  EXPECT_FALSE(treeHas(*app, "devbox.example.com")) << app->Tree();
  // This machine's label, under its own name meanwhile, says the name could
  // not be had.
  char own[256] = {};
  ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
  const std::string unreachable = "could not reach the gateway";
  auto says = [&](const std::string& name) {
    return internal::Description(app->Pid(), "push button", name).value_or("").find(unreachable) != std::string::npos;
  };
  EXPECT_TRUE(Eventually([&] { return says(own); })) << internal::Description(app->Pid(), "push button", own).value_or("")
                                                     << "\n" << app->Tree();
  app->Screenshot("httpfault-name-missing");

  broken->store(false);
  ASSERT_TRUE(app->WaitFor("push button", "devbox.example.com")) << app->Tree();
  EXPECT_FALSE(says("devbox.example.com")) << app->Tree();
  app->Screenshot("httpfault-name-back");
  quit(*app);
}

}  // namespace
}  // namespace testkit::e2e
