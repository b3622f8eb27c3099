/*
 * Drives the daemon sheet through real gateway calls against a scripted loopback daemon, and
 * checks both the text on screen and the requests the daemon received. The tests script the
 * replies first, then open the sheet, click nodes by role and name, and wait for the outcome.
 * Results of background work are queued by the harness and run on the test thread, with a frame
 * drawn after each one. The last test leaves the sheet out and asks the host client directly.
 */
#include "internal/wire/hostsheet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/clock.h"
#include "base/update_runner.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"
#include "testing/eventually.h"

namespace nadro::wire {
namespace {

namespace hs = screens::hostsheet;
namespace ui = ruvo::ui;
using testkit::daemon::Reply;
using namespace std::chrono_literals;

// A preference store in memory. Its methods take the lock, so it may be called from several
// threads.
class memKV final : public logic::KV {
 public:
  void Delete(std::string_view k) override {
    std::lock_guard l(mu);
    m.erase(std::string(k));
  }
  std::pair<std::string, bool> Get(std::string_view k) const override {
    std::lock_guard l(mu);
    auto it = m.find(std::string(k));
    // The flag tells a missing key from one that was stored with an empty value.
    return it == m.end() ? std::pair<std::string, bool>{"", false} : std::pair{it->second, true};
  }
  void Set(std::string_view k, std::string_view v) override {
    std::lock_guard l(mu);
    m[std::string(k)] = std::string(v);
  }
  // Mutable because Get is const and still has to lock.
  mutable std::mutex mu;
  std::map<std::string, std::string> m;
};

// A fixed system language, so that the English labels the tests look for do not depend on the
// machine running them.
base::Result<std::vector<std::string>> englishSystem() { return std::vector<std::string>{"en-US"}; }

// The daemon sheet against the loopback test daemon as the active host.
// Update queues; the test thread runs the queue as the UI thread.
struct Harness {
  memKV prefs;
  testkit::daemon::Daemon d;
  // The sheet's time moves when a test advances it; the waits in waitFor use the real clock
  // instead.
  base::FakeClock clock;
  live::View liveView;
  kit::Win w{900, 800};
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
  std::unique_ptr<base::Runner> runner;
  std::unique_ptr<hs::Sheet> sheet;

  Harness() {
    i18n::Init(&prefs, englishSystem);
    hs::Deps deps;
    // A new client is built per call, with the address the test daemon is listening on.
    deps.Client = [this] {
      gateway::Client c;
      c.Addr = d.addr();
      return NewHostDaemon(c);
    };
    deps.Update = [this](std::function<void()> f) { post(std::move(f)); };
    deps.View = [this] { return liveView; };
    deps.Clock = &clock;
    // The runner has to be made before deps is moved into the sheet. The sheet receives a bare
    // pointer to it, so the harness keeps ownership; as runner is declared before sheet, it is
    // also destroyed after it.
    runner = base::UpdateRunner(deps.Update);
    deps.Runner = runner.get();
    sheet = std::make_unique<hs::Sheet>(std::move(deps));
    w.view = [this](ui::Context& c) { sheet->View(c); };
  }
  // The daemon stops first, and the sheet goes while the queue it posts to still exists. The last
  // call replaces the pointer to prefs that i18n was given, since prefs dies with this harness.
  ~Harness() {
    d.Stop();
    sheet.reset();
    i18n::Init(nullptr, englishSystem);
  }
  // Called from whichever thread finishes the work, hence the lock; the notification wakes a
  // waitFor that found the queue empty.
  void post(std::function<void()> f) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(f));
    cv.notify_all();
  }
  void frame() {
    w.t->Frame();
    w.settle();
  }
  // Runs posted work one function at a time and draws a frame before testing pred again, so pred
  // sees the screen as it stands after that function. A change that nobody posts is not noticed.
  // The 30 seconds cover the whole wait, not one step. Running out of time records a failure and
  // returns normally, so the calling test goes on to its next line.
  void waitFor(const std::function<bool()>& pred, const std::string& what) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    frame();
    while (!pred()) {
      std::function<void()> f;
      {
        // The lock covers just the queue. The function is moved out and runs after this block, so
        // it can post more work without deadlocking on mu.
        std::unique_lock lock(mu);
        if (!cv.wait_until(lock, deadline, [&] { return !posted.empty(); })) {
          ADD_FAILURE() << "nothing was posted in time: " << what;
          return;
        }
        f = std::move(posted.front());
        posted.pop_front();
      }
      if (f) f();
      frame();
    }
  }
  bool text(const std::string& s) { return w.node(ui::RoleText, s).has_value(); }
  // Method and body are joined by a space, so a request without a body reads "GET " or "POST "
  // with the space at the end, which the expected lists below rely on.
  std::vector<std::string> bodies(std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : d.Requests(path)) out.push_back(r.method + " " + r.body);
    return out;
  }
};

// Updating one integration names its target in the body, while "Install all" sends an empty
// object. The 404 case checks that a daemon without the uninstall route leads to advice and not to
// a bare error.
TEST(HostSheetGateway, IntegrationOperationsPostTheirBodies) {
  struct Case {
    const char* name;
    std::string list;  // the daemon's integrations
    std::string button;
    std::string path;
    Reply reply;
    std::string body, text;
  };
  const Case cases[] = {
      {"update one", R"([{"target":"codex","status":"stale"}])", "Update Codex", "/v1/integrations/install",
       Reply::Json(200, R"({"integrations":[{"target":"codex","status":"current"}],)"
                        R"("results":[{"target":"codex","action":"installed"}]})"),
       R"({"targets":["codex"]})", "Hooks installed for Codex."},
      {"install all", R"([{"target":"claude","status":"stale","notInstalled":true}])", "Install all",
       "/v1/integrations/install",
       Reply::Json(200, R"({"integrations":[{"target":"claude","status":"current"}],)"
                        R"("results":[{"target":"claude","action":"installed"}]})"),
       "{}", "Hooks installed for Claude Code."},
      {"uninstall on an old daemon", R"([{"target":"codex","status":"current"}])", "Uninstall hooks Codex",
       "/v1/integrations/uninstall", Reply::Error(404, "not found"), R"({"targets":["codex"]})",
       "This host's nadro-hook can't uninstall from here yet — update it, or run `nadro-hook uninstall` in a "
       "terminal."},
  };
  for (const Case& c : cases) {
    // A harness per case gives each its own daemon, so the request counts below start at zero.
    Harness h;
    h.d.Script("/v1/integrations", Reply::Json(200, R"({"integrations":)" + c.list + "}"));
    h.d.Script(c.path, c.reply);
    h.sheet->Open();
    // The buttons come from the loaded rows, so the click has to wait for the list to arrive.
    h.waitFor([&] { return h.sheet->rows().has_value(); }, c.name);
    h.w.clickNode(ui::RoleButton, c.button);
    h.waitFor([&] { return h.text(c.text); }, c.name);
    EXPECT_EQ(h.bodies(c.path), std::vector<std::string>{"POST " + c.body}) << c.name;
    auto req = h.d.Requests(c.path);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].Header("Content-Type"), "application/json") << c.name;
  }
}

TEST(HostSheetGateway, OptionSwitchPostsItsValue) {
  Harness h;
  // Load and save share one path, so the replies are told apart by order: the first answers the
  // GET and the second the POST. The switch starts at true, so clicking it must send "off".
  h.d.ScriptSequence("/v1/settings",
                     {Reply::Json(200, R"({"settings":{"options":[{"name":"inline-visuals","summary":"s",)"
                                       R"("value":true,"default":true}],"autoUpdate":"ask"}})"),
                      Reply::Json(200, R"({"settings":{"options":[{"name":"inline-visuals","summary":"s",)"
                                       R"("value":false,"default":true,"pending":true}],"autoUpdate":"ask"}})")});
  h.sheet->OpenAt("options");
  h.waitFor([&] { return h.sheet->settings().has_value(); }, "settings");
  h.w.clickNode(ui::RoleSwitch, "inline-visuals");
  h.waitFor([&] { return h.text("Saved. Restart nadro-hook on the host to apply:"); }, "pending");
  EXPECT_EQ(h.bodies("/v1/settings"),
            (std::vector<std::string>{"GET ", R"(POST {"name":"inline-visuals","value":"off"})"}));
  EXPECT_TRUE(h.text("nadro-hook service restart")) << "no restart capability: the command";
}

TEST(HostSheetGateway, RestartAnswers) {
  // The same click gives different wording by status: a 409 tells the user to try again later, any
  // other failure here, the 500, gets the general message.
  struct Case {
    const char* name;
    Reply reply;
    std::string text;
  };
  const Case cases[] = {
      {"busy", Reply::Error(409, "busy"), "An approval, prompt, or update is in progress. Try again once it's done."},
      {"error", Reply::Error(500, "boom"), "Couldn't restart nadro-hook."},
  };
  for (const Case& c : cases) {
    Harness h;
    auto g = std::make_shared<live::gw::GatewayInfo>();
    // The button needs two things: this capability in the live view and an option marked pending
    // in the settings below.
    g->Capabilities = std::vector<std::string>{"restart"};
    h.liveView.Gateway = g;
    h.d.Script("/v1/settings", Reply::Json(200, R"({"settings":{"options":[{"name":"a","summary":"s",)"
                                                R"("value":true,"default":true,"pending":true}],"autoUpdate":"ask"}})"));
    h.d.Script("/v1/restart", c.reply);
    h.sheet->OpenAt("options");
    h.waitFor([&] { return h.w.node(ui::RoleButton, "Restart nadro-hook").has_value(); }, c.name);
    h.w.clickNode(ui::RoleButton, "Restart nadro-hook");
    h.waitFor([&] { return h.text(c.text); }, c.name);
    EXPECT_EQ(h.bodies("/v1/restart"), std::vector<std::string>{"POST "}) << c.name;
  }
}

TEST(HostSheetGateway, RestartPollsTheSettings) {
  Harness h;
  auto g = std::make_shared<live::gw::GatewayInfo>();
  g->Capabilities = std::vector<std::string>{"restart"};
  h.liveView.Gateway = g;
  // The two answers differ just in the pending mark, which is what the polling watches.
  std::string pending = R"({"settings":{"options":[{"name":"a","summary":"s","value":true,"default":true,)"
                        R"("pending":true}],"autoUpdate":"ask"}})";
  std::string done = R"({"settings":{"options":[{"name":"a","summary":"s","value":true,"default":true}],)"
                     R"("autoUpdate":"ask"}})";
  h.d.ScriptSequence("/v1/settings", {Reply::Json(200, pending), Reply::Json(200, done)});
  h.sheet->OpenAt("options");
  h.waitFor([&] { return h.w.node(ui::RoleButton, "Restart nadro-hook").has_value(); }, "button");
  // The sheet may already have timers running, so the test waits for two more than it had before
  // the click.
  size_t before = h.clock.PendingTimers();
  h.w.clickNode(ui::RoleButton, "Restart nadro-hook");
  ASSERT_TRUE(h.clock.WaitForTimers(before + 2)) << "the time-out and the first 500 ms wait";
  // One request so far, the load from opening the tab. The first poll is held by the fake clock
  // until the 500 ms pass, and brings the count to two.
  EXPECT_EQ(h.d.Requests("/v1/settings").size(), 1u);
  h.clock.Advance(500ms);
  h.waitFor([&] { return h.sheet->restartState() == 0; }, "restart done");
  EXPECT_EQ(h.d.Requests("/v1/settings").size(), 2u);
  EXPECT_EQ(h.bodies("/v1/restart"), std::vector<std::string>{"POST "});
}

TEST(HostSheetGateway, UpdateNowShowsTheDaemonsError) {
  Harness h;
  auto r = std::make_shared<logic::DoctorReport>();
  // An available update in the live view's report is what the tab offers to install, so no doctor
  // answer from the daemon is needed here.
  r->Update = logic::HookUpdateStatus{"0.4.0", "0.5.0", true, "ask", true, "", "idle", std::nullopt};
  h.liveView.Doctor = r;
  h.d.Script("/v1/update/apply", Reply::Error(500, "no space left"));
  h.sheet->OpenAt("update");
  h.frame();
  h.w.clickNode(ui::RoleButton, "Update now");
  // The daemon's own words have to arrive on screen, carried there by the payload that
  // ApplyHookUpdate attaches.
  h.waitFor([&] { return h.text("no space left"); }, "apply error");
  EXPECT_EQ(h.bodies("/v1/update/apply"), std::vector<std::string>{"POST "});
  // The opening's check runs beside the apply, so it may reach the daemon
  // after the apply's answer is shown.
  ASSERT_TRUE(testkit::Eventually([&] { return !h.bodies("/v1/update/check").empty(); })) << "no update check";
  EXPECT_EQ(h.bodies("/v1/update/check"), std::vector<std::string>{"POST "}) << "one check per opening";
}

// Runs the refresh twice, once with a daemon that sends a report and once with one that closes the
// socket without sending anything.
TEST(HostSheetGateway, DoctorRefreshOverTheEventSocket) {
  for (bool report : {true, false}) {
    Harness h;
    std::mutex mu;
    std::condition_variable cv;
    // Holds the handler back until the test has seen the sheet in its checking state; without it
    // the refresh could end before the text is looked for. Guarded by mu, as is sockets.
    bool release = false;
    int sockets = 0;
    h.d.HandleWS("/events", [&](testkit::daemon::WsPeer& p) {
      {
        std::lock_guard lock(mu);
        sockets++;
        cv.notify_all();
      }
      if (!p.Accept()) return;
      {
        std::unique_lock lock(mu);
        // The wait is bounded so that a test that fails before the release does not leave the
        // handler blocked for good.
        cv.wait_for(lock, 30s, [&] { return release; });
      }
      if (report) p.Send(R"({"type":"doctor","doctor":{"version":"0.5.0","features":[]}})");
      p.CloseAndWait();
    });
    h.sheet->Open();
    h.frame();
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return sockets == 1; }));
    }
    EXPECT_TRUE(h.text("Checking this host…"));
    // Showing the tab again while the refresh runs opens no second socket.
    h.w.clickNode(ui::RoleButton, "Options");
    h.w.clickNode(ui::RoleButton, "Integrations");
    {
      std::lock_guard lock(mu);
      release = true;
      cv.notify_all();
    }
    h.waitFor([&] { return !h.sheet->refreshing(); }, "refresh");
    // The report itself reaches the section through the live store; a
    // refresh that brought one leaves the section waiting for it, one that
    // brought none tells the daemon cannot report.
    EXPECT_EQ(h.text("Checking this host…"), report);
    EXPECT_EQ(h.text("Update nadro-hook to check this host"), !report);
    EXPECT_EQ(h.w.node(ui::RoleButton, "Re-check").has_value(), !report);
    // The handler counts under the same lock. This count covers sockets the handler saw, and the
    // request list below confirms it from the daemon's record.
    std::lock_guard lock(mu);
    EXPECT_EQ(sockets, 1) << report;
    auto reqs = h.d.Requests("/events");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].raw_query, "doctor=refresh");
  }
}

// A version that is too low and a daemon without the version route both count as outdated; in the
// second case there is no version to show.
TEST(HostSheetGateway, HostVersions) {
  struct Case {
    Reply reply;
    std::string state, version;
  };
  const Case cases[] = {
      {Reply::Json(200, R"({"version":"0.4.20","hostname":"box.lan"})"), "ok", "0.4.20"},
      {Reply::Json(200, R"({"version":"0.3.0"})"), "outdated", "0.3.0"},
      {Reply::Error(404, "no"), "outdated", ""},
  };
  for (const Case& c : cases) {
    testkit::daemon::Daemon d;
    d.Script("/v1/version", c.reply);
    gateway::Client cl;
    cl.Addr = d.addr();
    // For("box") keeps the address and changes the route, so the request reaches the loopback
    // daemon but carries "box" as its host.
    auto v = NewHostClient(cl.For("box"))->CheckHostVersion(base::Context());
    EXPECT_EQ(v.State, c.state) << c.version;
    EXPECT_EQ(v.Version, c.version);
    auto reqs = d.Requests("/v1/version");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].host, "box") << "asked through the route of the host";
  }
}

}  // namespace
}  // namespace nadro::wire
