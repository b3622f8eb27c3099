// Single requests the daemon answers with a broken reply (one that stalls
// after its head, a short body, a bad chunk) in the running app: while the
// daemon keeps doing so the place of the feature says what failed, and the
// feature comes back once the daemon answers again: the composer's model
// chip, the rail's Diff tab and the host's name.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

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
  app->Screenshot("httpfault-name-missing");

  broken->store(false);
  ASSERT_TRUE(app->WaitFor("push button", "devbox.example.com")) << app->Tree();
  app->Screenshot("httpfault-name-back");
  quit(*app);
}

}  // namespace
}  // namespace testkit::e2e
