// The daemon sheet in the running app, against the test daemon on the
// fixed port: opened from the sidebar footer, its Integrations tab updates
// a stale Codex hook and fills the doctor section from the event socket;
// the Options tab posts a switched option and restarts the daemon, polling
// until nothing is pending; the Update tab's "Update now" posts the apply
// and shows the daemon's error. Every tab is screenshotted in the dark and
// the light theme.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::daemon::Reply;

// The option list with inline-visuals at value, pending or not.
std::string options(bool value, bool pending) {
  return std::string(R"({"settings":{"options":[{"name":"inline-visuals","summary":"Inline HTML visuals",)") +
         R"("value":)" + (value ? "true" : "false") + R"(,"default":true)" + (pending ? R"(,"pending":true)" : "") +
         R"(},{"name":"usage-collection","summary":"Usage","value":true,"default":true}],"autoUpdate":"ask"}})";
}

// The doctor's report: one feature fails, one warns; a newer release can
// be applied.
constexpr char kDoctor[] =
    R"({"type":"doctor","doctor":{"version":"0.9.0","hostname":"devbox","features":[)"
    R"({"id":"inbox","name":"Inbox","about":"a","status":"ok","detail":"d"},)"
    R"({"id":"diff","name":"Diff","about":"a","status":"fail","detail":"git is missing"},)"
    R"({"id":"usage","name":"Usage","about":"a","status":"warn","detail":"no reports yet"}],)"
    R"("checks":[],"fixes":[],)"
    R"("update":{"current":"0.9.0","latest":"0.9.1","available":true,"canApply":true}}})";

// The daemon's option store: a save leaves the option pending, a restart
// applies it (the poll after it sees it applied).
struct OptionStore {
  std::mutex mu;
  bool value = true, pending = false;
};

class HostSheetRunning : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  std::string shot(const std::string& what) const {
    return "hostsheet-" + what + "-" + (std::string(GetParam()) == "nadro" ? "dark" : "light");
  }
  std::vector<std::string> bodies(PortDaemon& d, std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : d.Scripts().Requests(path)) out.push_back(r.method + " " + r.body);
    return out;
  }
  Home home;
  OptionStore store;
};

TEST_P(HostSheetRunning, TabsThroughRealClicks) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", GetParam()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [this](PortDaemon& p) {
                   auto& d = p.Scripts();
                   // A daemon that can restart itself on request.
                   d.Script("/v1/version", Reply::Json(200, R"({"version":"0.9.0","protocolVersion":2,)"
                                                            R"("capabilities":["transcripts.v2","restart"],)"
                                                            R"("hostname":"devbox.example.com"})"));
                   d.Script("/v1/integrations",
                            Reply::Json(200, R"({"integrations":[{"target":"claude","status":"current"},)"
                                             R"({"target":"codex","status":"stale"},)"
                                             R"({"target":"gemini","status":"not_found"}]})"));
                   d.Script("/v1/integrations/install",
                            Reply::Json(200, R"({"integrations":[{"target":"claude","status":"current"},)"
                                             R"({"target":"codex","status":"current"},)"
                                             R"({"target":"gemini","status":"not_found"}],)"
                                             R"("results":[{"target":"codex","action":"installed"}]})"));
                   d.Handle("/v1/settings", [this](const testkit::daemon::Request& r) {
                     std::lock_guard lock(store.mu);
                     if (r.method == "POST") {
                       store.value = r.body.find(R"("value":"on")") != std::string::npos;
                       store.pending = true;
                     }
                     return Reply::Json(200, options(store.value, store.pending));
                   });
                   d.Handle("/v1/restart", [this](const testkit::daemon::Request&) {
                     std::lock_guard lock(store.mu);
                     store.pending = false;
                     return Reply::Json(200, "{}");
                   });
                   d.Script("/v1/update/check", Reply::Json(200, R"({"update":{"current":"0.9.0","latest":"0.9.1",)"
                                                                 R"("available":true,"canApply":true}})"));
                   d.Script("/v1/update/apply", Reply::Json(500, R"({"error":"no space left on /usr/local"})"));
                   p.Events().Greeting({R"({"gateway":{"version":"0.9.0","protocolVersion":2,)"
                                        R"("capabilities":["transcripts.v2","restart"]}})"});
                   p.Events().DoctorReply(kDoctor);
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  PortDaemon& d = *app.Daemon();

  // The sheet from the sidebar footer's action.
  ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree();
  ASSERT_TRUE(app.Click("push button", "Integrations"));
  ASSERT_TRUE(app.WaitFor("push button", "Update Codex")) << app.Tree();
  // The sheet asks for a fresh report; the daemon answers it on every event
  // socket, and the doctor section fills.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& r : d.Scripts().Requests("/events"))
      if (r.raw_query == "doctor=refresh") return true;
    return false;
  }));
  d.Events().Push(kDoctor);
  EXPECT_TRUE(app.WaitFor("", "2 features need attention")) << app.Tree();
  app.Screenshot(shot("integrations"));
  ASSERT_TRUE(app.Click("push button", "Update Codex"));
  EXPECT_TRUE(app.WaitFor("", "Hooks installed for Codex.")) << app.Tree();
  EXPECT_EQ(bodies(d, "/v1/integrations/install"), std::vector<std::string>{R"(POST {"targets":["codex"]})"});
  app.Screenshot(shot("integrations-updated"));

  // Options: the switch posts its value, then the restart posts and polls
  // until the option is applied.
  ASSERT_TRUE(app.Click("push button", "Options"));
  ASSERT_TRUE(app.WaitFor("toggle button", "inline-visuals")) << app.Tree();
  app.Screenshot(shot("options"));
  ASSERT_TRUE(app.Click("toggle button", "inline-visuals"));
  ASSERT_TRUE(app.WaitFor("push button", "Restart nadro-hook")) << app.Tree();
  std::vector<std::string> posts;
  for (const auto& b : bodies(d, "/v1/settings"))
    if (b.rfind("POST", 0) == 0) posts.push_back(b);
  EXPECT_EQ(posts, std::vector<std::string>{R"(POST {"name":"inline-visuals","value":"off"})"});
  app.Screenshot(shot("options-restart"));
  size_t before = d.Scripts().Requests("/v1/settings").size();
  ASSERT_TRUE(app.Click("push button", "Restart nadro-hook"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Restart nadro-hook") == std::string::npos; })) << app.Tree();
  EXPECT_EQ(bodies(d, "/v1/restart"), std::vector<std::string>{"POST "});
  EXPECT_GT(d.Scripts().Requests("/v1/settings").size(), before) << "no poll after the restart";

  // Update: "Update now" posts the apply and shows the daemon's error.
  ASSERT_TRUE(app.Click("push button", "Update"));
  ASSERT_TRUE(app.WaitFor("push button", "Update now")) << app.Tree();
  app.Screenshot(shot("update"));
  ASSERT_TRUE(app.Click("push button", "Update now"));
  EXPECT_TRUE(app.WaitFor("", "no space left on /usr/local")) << app.Tree();
  EXPECT_EQ(bodies(d, "/v1/update/apply"), std::vector<std::string>{"POST "});
  app.Screenshot(shot("update-failed"));

  // What's New: this build has no release feed for the daemon, so the tab
  // says its notes could not be loaded.
  ASSERT_TRUE(app.Click("push button", "What's New"));
  ASSERT_TRUE(app.WaitFor("heading", "What's New")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "Couldn't load release notes.")) << app.Tree();
  app.Screenshot(shot("whatsnew"));
  ASSERT_TRUE(app.Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Update now") == std::string::npos; })) << app.Tree();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Themes, HostSheetRunning, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

}  // namespace
}  // namespace testkit::e2e
