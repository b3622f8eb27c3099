#include "internal/shell/shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_pool.h"
#include "base/update_runner.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/live/store.h"
#include "internal/logic/memkv_test.h"
#include "internal/logic/tasks.h"
#include "internal/wire/live_adapters.h"
#include "testing/daemon/daemon.h"
#include "testing/temp_dir.h"

namespace nadro::shell {
namespace {

using namespace std::chrono_literals;
namespace boot = platform::boot;
using testkit::daemon::Reply;
using screens::connect::Blocked;

// The UI thread's queue: what the shell hands to Update waits here until
// the test runs it, in order, on the test's own thread.
class UIQueue {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    q_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Waits (generously) for the next posted function and runs it.
  bool runNext() {
    std::function<void()> fn;
    {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, 30s, [&] { return !q_.empty(); })) return false;
      fn = std::move(q_.front());
      q_.pop_front();
    }
    fn();
    return true;
  }
  // Runs posted functions until done holds (generously).
  bool runUntil(const std::function<bool()>& done) {
    while (!done())
      if (!runNext()) return false;
    return true;
  }
  size_t pending() {
    std::lock_guard lk(mu_);
    return q_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

boot::Result failed(std::string diagnostic) {
  boot::Result r;
  r.Diagnostic = std::move(diagnostic);
  return r;
}
boot::Result succeeded() {
  boot::Result r;
  r.OK = true;
  r.Spawned = true;
  r.Binary = "/usr/local/bin/nadro-hook";
  return r;
}

// Hands out its results in turn (the last one repeats).
class ScriptedBooter final : public Booter {
 public:
  explicit ScriptedBooter(std::vector<boot::Result> results) : results_(std::move(results)) {}
  boot::Result Boot(const base::Context&) override {
    std::lock_guard lk(mu_);
    size_t i = std::min(size_t(calls_), results_.size() - 1);
    calls_++;
    return results_[i];
  }
  int calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<boot::Result> results_;
  int calls_ = 0;
};

// Holds its boot until the context ends (or 30 s pass), then fails.
class WaitingBooter final : public Booter {
 public:
  boot::Result Boot(const base::Context& ctx) override {
    started.Fire();
    cancelled = ctx.WaitFor(30s);
    return failed("no daemon");
  }
  logic::Signal started;
  std::atomic<bool> cancelled{false};
};

class ScriptedTabs final : public Tabs {
 public:
  std::map<std::string, logic::HostSwitchGate> gates;  // OK for others
  std::vector<logic::HostTarget> opened;
  logic::HostSwitchGate OpenTabAndActivate(const logic::HostTarget& t) override {
    std::lock_guard lk(mu);
    opened.push_back(t);
    auto it = gates.find(t.Host);
    return it == gates.end() ? logic::HostSwitchGate{} : it->second;
  }
  logic::HostTarget TargetForHost(const std::string& host) override { return {host, "zellij"}; }
  std::mutex mu;
};

class FakeApp final : public App {
 public:
  const theme::Theme& Theme() const override { return theme::Lookup("nadro-light"); }
  void Handle(const std::string& id, std::function<void()> fn) override { actions[id] = std::move(fn); }
  void ShowRoute(const std::string& route) override { routes.push_back(route); }
  void PageView(const std::string& path, const std::string& location) override {
    views.emplace_back(path, location);
  }
  std::string Location() const override { return "/session/%7?view=term"; }
  void View(ui::Context& c) override {
    ui::Box(c).Fill().Background(ui::Hex("#123456")).Role(ui::RoleGroup).Label("main content");
  }

  std::map<std::string, std::function<void()>> actions;
  std::vector<std::string> routes;
  std::vector<std::pair<std::string, std::string>> views;
};

const char kBridgeError[] = "could not start the desktop bridge: listen tcp 127.0.0.1:0: too many open files";

// One shell with scripted neighbours and a loopback daemon behind its
// client: /v1/version answers per host.
struct Rig {
  UIQueue ui;
  std::unique_ptr<base::Runner> runner = base::UpdateRunner([this](std::function<void()> fn) { ui.post(std::move(fn)); });
  FakeApp app;
  base::FakeClock clock;
  logic::testkv::MapStorage settings;
  testkit::daemon::Daemon daemon;
  // The live store (its own daemon a closed port) holds the recent hosts.
  live::testhub::FakeHub hub;
  live::fixtures::LockedStorage kv;
  std::unique_ptr<live::Store> store =
      std::make_unique<live::Store>(live::fixtures::TestDeps("127.0.0.1:1", &hub, &kv));
  std::unique_ptr<screens::connect::Hosts> hosts = wire::ConnectHosts(*store);
  std::shared_ptr<ScriptedBooter> booter;
  std::shared_ptr<ScriptedTabs> tabs = std::make_shared<ScriptedTabs>();
  std::string activeHost;
  int booted = 0;
  std::mutex heldMu;
  std::condition_variable heldCv;
  int held = 0;
  Options opts;
  std::unique_ptr<Shell> shell;

  // remoteOnly: absent, succeeding ("") or failing with that text.
  Rig(std::vector<boot::Result> boots, std::optional<std::string> remoteOnly = std::nullopt, bool withTabs = true,
      bool withSettings = true) {
    booter = std::make_shared<ScriptedBooter>(std::move(boots));
    daemon.Handle("/v1/version", [this](const testkit::daemon::Request& r) {
      if (r.host == "old") return Reply::Json(200, R"({"version":"0.2.0","hostname":"old.lan"})");
      if (r.host == "far") return Reply::Error(502, "hosts: far unreachable (ssh: connect refused)");
      if (r.host == "slow") {
        std::lock_guard lk(heldMu);
        held++;
        heldCv.notify_all();
        return Reply::Hold();
      }
      return Reply::Json(200, R"({"version":"0.9.0","hostname":"box"})");
    });
    Options& o = opts;
    o.App = &app;
    o.Boot = booter;
    o.Hosts = hosts.get();
    if (withTabs) o.Tabs = tabs;
    o.ActiveHost = [this] { return activeHost; };
    o.Client.Addr = daemon.addr();
    o.Runner = runner.get();
    o.OnBooted = [this] { booted++; };
    if (remoteOnly) {
      std::string text = *remoteOnly;
      o.RemoteOnly = [text] { return text.empty() ? base::Error() : base::Error::New(text); };
    }
    o.Clock = &clock;
    if (withSettings) o.Settings = &settings;
    shell = New(opts);
  }
  // A new shell from the rig's options changed by edit.
  void rebuild(const std::function<void(Options&)>& edit) {
    edit(opts);
    shell = New(opts);
  }
  ~Rig() {
    shell.reset();
    daemon.Stop();
    base::BackgroundPool().Wait();
  }
  // Runs UI work until a switch has come back: the main content, or a
  // host marked blocked.
  bool switched() {
    return ui.runUntil([this] { return shell->route() == RouteMain || shell->Connect().blocked.has_value(); });
  }
  // The version requests the daemon got for host.
  size_t versionRequests(const std::string& host) {
    size_t n = 0;
    for (const auto& r : daemon.Requests("/v1/version")) n += r.host == host;
    return n;
  }
  // Waits until the daemon holds a version request of "slow" unanswered.
  bool holding() {
    std::unique_lock lk(heldMu);
    return heldCv.wait_for(lk, 30s, [&] { return held > 0; });
  }
  // Starts and runs the boot outcome.
  void boot() {
    shell->Begin(nullptr);
    ASSERT_TRUE(ui.runNext()) << "the boot never reported";
  }
  // Booted on a probe that answered.
  void probed() { shell->Begin([] { return true; }); }
};

// Start-up: the probe, the boot task and the remote-only fallback.
TEST(Shell, StartUp) {
  struct Case {
    const char* name;
    std::optional<bool> probe;  // absent: none given
    std::vector<boot::Result> boots;
    std::optional<std::string> remoteOnly;
    // Expected.
    int bootCalls;
    Route route;
    bool remote;
    int onBooted;
    std::string diagnostic;
  } cases[] = {
      {"probe answers", true, {failed("unused")}, std::nullopt, 0, RouteMain, false, 1, ""},
      {"probe silent, boot succeeds", false, {succeeded()}, std::nullopt, 1, RouteMain, false, 1, ""},
      {"no probe, boot succeeds", std::nullopt, {succeeded()}, "", 1, RouteMain, false, 1, ""},
      {"boot fails without remote-only", std::nullopt, {failed("nadro-hook not found")}, std::nullopt, 1,
       RouteRecovery, false, 0, "nadro-hook not found"},
      {"boot fails, remote-only fails", false, {failed("nadro-hook not found")}, kBridgeError, 1, RouteRecovery,
       false, 0, std::string("nadro-hook not found; ") + kBridgeError},
      {"boot fails, remote-only starts: the local machine needs the machines screen", std::nullopt,
       {failed("nadro-hook not found")}, "", 1, RouteConnect, true, 1, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r(k.boots, k.remoteOnly);
    EXPECT_EQ(r.shell->route(), RouteSplash);
    if (k.probe && *k.probe) {
      r.shell->Begin([] { return true; });
      // Same call, no background task.
      EXPECT_EQ(r.shell->route(), k.route);
      EXPECT_EQ(r.ui.pending(), 0u);
    } else {
      if (k.probe)
        r.shell->Begin([] { return false; });
      else
        r.shell->Begin();
      EXPECT_TRUE(r.shell->Recovery().Retrying);
      EXPECT_EQ(r.shell->route(), RouteSplash);
      ASSERT_TRUE(r.ui.runNext());
    }
    EXPECT_EQ(r.booter->calls(), k.bootCalls);
    EXPECT_EQ(r.shell->route(), k.route) << String(r.shell->route());
    EXPECT_EQ(r.shell->RemoteOnly(), k.remote);
    EXPECT_EQ(r.booted, k.onBooted);
    EXPECT_EQ(r.shell->booted(), k.onBooted == 1);
    EXPECT_FALSE(r.shell->Recovery().Retrying);
    EXPECT_EQ(r.shell->Recovery().Diagnostic, k.diagnostic);
    // The machines screen's visit is recorded as a page view.
    if (k.route == RouteConnect) {
      EXPECT_EQ(r.shell->Connect().gen, 1);
      EXPECT_EQ(r.app.views, (std::vector<std::pair<std::string, std::string>>{{"/", "/"}}));
    } else {
      EXPECT_TRUE(r.app.views.empty());
    }
  }
}

// The quit closes the shell, or the shell is destroyed: the boot under way is
// cancelled and ends without an outcome, so neither the recovery screen nor
// the remote-only fallback follows. Its end waits for the boot.
TEST(Shell, EndsWhileItsBootRuns) {
  for (bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "closed");
    Rig r({failed("unused")}, "");
    auto waiting = std::make_shared<WaitingBooter>();
    r.rebuild([&](Options& o) { o.Boot = waiting; });
    r.shell->Begin();
    ASSERT_TRUE(waiting->started.WaitFor(30s));
    if (destroyed) {
      r.shell.reset();
      EXPECT_TRUE(waiting->cancelled);
    } else {
      r.shell->Close();
      r.runner->Wait();
      EXPECT_TRUE(waiting->cancelled);
      EXPECT_EQ(r.shell->route(), RouteSplash);
      EXPECT_FALSE(r.shell->RemoteOnly());
    }
    EXPECT_EQ(r.ui.pending(), 0u);
    EXPECT_EQ(r.booted, 0);
  }
}

// Retrying from the recovery screen: a success boots (once) and restores;
// a failure replaces the diagnostic.
TEST(Shell, Retry) {
  struct Case {
    const char* name;
    std::vector<boot::Result> boots;
    Route route;
    int onBooted;
    std::string diagnostic;
    std::vector<std::string> restored;
  } cases[] = {
      {"succeeds", {failed("first"), succeeded()}, RouteMain, 1, "first", {"/session/%3?view=chat"}},
      {"fails again", {failed("first"), failed("second")}, RouteRecovery, 0, "second", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r(k.boots);
    r.settings.m[std::string(kLastSessionPath)] = "/session/%3?view=chat";
    r.boot();
    ASSERT_EQ(r.shell->route(), RouteRecovery);
    EXPECT_EQ(r.shell->Recovery().Diagnostic, "first");
    r.shell->Recovery().Hint = "Diagnostics copied.";
    // The screen's Retry is the shell's Start.
    ASSERT_TRUE(r.shell->Recovery().OnRetry);
    r.shell->Recovery().OnRetry();
    EXPECT_TRUE(r.shell->Recovery().Retrying);
    ASSERT_TRUE(r.ui.runNext());
    EXPECT_FALSE(r.shell->Recovery().Retrying);
    EXPECT_EQ(r.shell->route(), k.route);
    EXPECT_EQ(r.booted, k.onBooted);
    EXPECT_EQ(r.shell->Recovery().Diagnostic, k.diagnostic);
    EXPECT_EQ(r.app.routes, k.restored);
    EXPECT_EQ(r.booter->calls(), 2);
  }
}

// The stored session route is shown once per shell, on the first successful
// boot outcome, even when it is empty; later successes leave it.
TEST(Shell, RestoresTheLastRouteOnce) {
  struct Case {
    const char* name;
    bool withSettings;
    std::optional<std::string> stored;
    std::vector<std::string> shown;
  } cases[] = {
      {"no settings", false, "/session/%1", {}},
      {"nothing stored", true, std::nullopt, {}},
      {"empty", true, "", {""}},
      {"a session", true, "/session/%12?view=term&node=n1", {"/session/%12?view=term&node=n1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r({succeeded()}, std::nullopt, true, k.withSettings);
    if (k.stored) r.settings.m[std::string(kLastSessionPath)] = *k.stored;
    r.probed();
    EXPECT_EQ(r.app.routes, k.shown);
    // Booting again (a retry that succeeds) restores nothing more.
    r.settings.m[std::string(kLastSessionPath)] = "/session/%99";
    r.shell->Start();
    ASSERT_TRUE(r.ui.runNext());
    EXPECT_EQ(r.shell->route(), RouteMain);
    EXPECT_EQ(r.app.routes, k.shown);
    EXPECT_EQ(r.booted, 1);
  }
}

// A remote active host is guarded at restore: a daemon that is too old, one
// that cannot be reached and one that never answers (the guard's 16 s on
// the fake clock) each land on the machines screen with the host blocked.
TEST(Shell, RestoreGuard) {
  struct Case {
    const char* name;
    std::string host;
    bool timesOut;
    Blocked blocked;
    std::string state;
    std::string version, detail;
  } cases[] = {
      {"outdated", "old", false, {"old", "outdated", "0.2.0", ""}, "outdated", "0.2.0", ""},
      {"unreachable", "far", false, {"far", "unreachable", "", "ssh: connect refused"}, "unreachable", "",
       "ssh: connect refused"},
      {"no answer", "slow", true, {"slow", "unreachable", "", ""}, "unreachable", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r({succeeded()});
    r.activeHost = k.host;
    r.probed();
    EXPECT_EQ(r.shell->route(), RouteMain);
    if (k.timesOut) {
      // The request is out and the guard's 16 s wait (with the shell's own
      // 20 s limit) is armed.
      ASSERT_TRUE(r.holding());
      ASSERT_TRUE(r.clock.WaitForTimers(2));
      r.clock.Advance(16s);
    }
    ASSERT_TRUE(r.ui.runNext());
    EXPECT_EQ(r.shell->route(), RouteConnect);
    ASSERT_TRUE(r.shell->Connect().blocked);
    EXPECT_EQ(*r.shell->Connect().blocked, k.blocked);
    EXPECT_FALSE(r.shell->Connect().localSetup);
    ASSERT_EQ(r.shell->Connect().versions.size(), 1u);
    const screens::connect::HostVersionCheck& v = r.shell->Connect().versions.at(k.host);
    EXPECT_EQ(v.State, k.state);
    EXPECT_EQ(v.Version, k.version);
    EXPECT_EQ(v.Hostname, "");
    EXPECT_EQ(v.Detail, k.detail);
    EXPECT_EQ(r.versionRequests(k.host), 1u);
  }
}

// A remote host whose daemon is current keeps the main content, and the
// local machine is not guarded at all.
TEST(Shell, RestoreGuardPasses) {
  for (const char* host : {"box", ""}) {
    SCOPED_TRACE(host);
    Rig r({succeeded()});
    r.activeHost = host;
    r.probed();
    base::BackgroundPool().Wait();
    EXPECT_EQ(r.ui.pending(), 0u);
    EXPECT_EQ(r.shell->route(), RouteMain);
    EXPECT_EQ(r.daemon.Requests("/v1/version").size(), *host ? 1u : 0u);
  }
}

// A guard result that arrives after the user left the main content is
// dropped.
TEST(Shell, LateGuardResultIsDropped) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> leave;
    Route route;
  } cases[] = {
      {"to the machines screen", [](Rig& r) { r.app.actions.at("connect")(); }, RouteConnect},
      {"to the recovery screen",
       [](Rig& r) {
         r.shell->Start();
         ASSERT_TRUE(r.ui.runNext());
       },
       RouteRecovery},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r({failed("daemon went away")});
    r.activeHost = "slow";
    r.probed();
    ASSERT_TRUE(r.holding());
    ASSERT_TRUE(r.clock.WaitForTimers(2));
    k.leave(r);
    ASSERT_EQ(r.shell->route(), k.route);
    // The machines screen's probe of this machine lands first.
    if (k.route == RouteConnect) {
      ASSERT_TRUE(r.ui.runUntil([&] { return r.shell->Connect().versions.count("") == 1; }));
    }
    int gen = r.shell->Connect().gen;
    r.clock.Advance(16s);
    ASSERT_TRUE(r.ui.runNext());
    EXPECT_EQ(r.shell->route(), k.route);
    EXPECT_FALSE(r.shell->Connect().blocked);
    EXPECT_EQ(r.shell->Connect().versions.count("slow"), 0u);
    EXPECT_EQ(r.shell->Connect().gen, gen);
  }
}

// Picking a host on the machines screen: the tab opens and the main content
// returns, or the host is shown blocked on a fresh visit.
TEST(Shell, SwitchTo) {
  struct Case {
    const char* name;
    bool withTabs;
    std::string host;
    std::optional<logic::HostSwitchGate> gate;  // absent: OK
    Route route;
    std::optional<Blocked> blocked;
    std::optional<std::string> state;
    bool localSetup;
  } cases[] = {
      {"no tabs", false, "box", std::nullopt, RouteMain, std::nullopt, std::nullopt, false},
      {"opened", true, "box", std::nullopt, RouteMain, std::nullopt, std::nullopt, false},
      {"outdated", true, "old", logic::HostSwitchGate{false, "outdated", "0.1.9", ""}, RouteConnect,
       Blocked{"old", "outdated", "0.1.9", ""}, "outdated", false},
      {"unreachable", true, "far", logic::HostSwitchGate{false, "unreachable", "", "no route to host"},
       RouteConnect, Blocked{"far", "unreachable", "", "no route to host"}, "unreachable", false},
      {"any other reason is unreachable", true, "far", logic::HostSwitchGate{false, "refused", "1.0.0", "bad key"},
       RouteConnect, Blocked{"far", "unreachable", "", "bad key"}, "unreachable", false},
      {"this machine unreachable", true, "", logic::HostSwitchGate{false, "unreachable", "", "connection refused"},
       RouteConnect, Blocked{"", "unreachable", "", "connection refused"}, "unreachable", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r({succeeded()}, std::nullopt, k.withTabs);
    if (k.gate) r.tabs->gates[k.host] = *k.gate;
    r.probed();
    r.shell->ShowConnect();
    ASSERT_EQ(r.shell->route(), RouteConnect);
    r.app.views.clear();
    r.shell->switchTo(k.host);
    if (k.withTabs) {
      ASSERT_TRUE(r.switched());
    }
    EXPECT_EQ(r.shell->route(), k.route);
    EXPECT_EQ(r.shell->Connect().blocked, k.blocked);
    EXPECT_EQ(r.shell->Connect().localSetup, k.localSetup);
    if (k.state) {
      ASSERT_EQ(r.shell->Connect().versions.count(k.host), 1u);
      EXPECT_EQ(r.shell->Connect().versions.at(k.host).State, *k.state);
      // A failed switch starts a new visit.
      EXPECT_EQ(r.shell->Connect().gen, 2);
    }
    if (k.withTabs) {
      EXPECT_EQ(r.tabs->opened, (std::vector<logic::HostTarget>{{k.host, "zellij"}}));
    }
    using Views = std::vector<std::pair<std::string, std::string>>;
    if (k.withTabs && !k.gate)
      EXPECT_EQ(r.app.views, (Views{{"/session/$paneId", "/session/%7?view=term"}}));
    else
      EXPECT_TRUE(r.app.views.empty());
  }
}

// A failed switch forgets what the earlier visit showed: only the newly
// blocked host is marked.
TEST(Shell, SwitchFailureStartsAFreshVisit) {
  Rig r({succeeded()});
  r.tabs->gates["a"] = {false, "outdated", "0.1.0", ""};
  r.tabs->gates["b"] = {false, "unreachable", "", "timeout"};
  r.probed();
  r.shell->ShowConnect();
  r.shell->switchTo("a");
  ASSERT_TRUE(r.switched());
  r.shell->switchTo("b");
  ASSERT_TRUE(r.ui.runUntil([&] { return r.shell->Connect().blocked->host == "b"; }));
  EXPECT_EQ(r.shell->Connect().blocked, (Blocked{"b", "unreachable", "", "timeout"}));
  EXPECT_EQ(r.shell->Connect().versions.count("a"), 0u);
  EXPECT_EQ(r.shell->Connect().versions.count("b"), 1u);
}

// The machines screen reaches hosts through copies of the shell's client:
// its probe of this machine reads the daemon's version, and a picked host
// is guarded first; one that passes goes through the shell's switch to its
// tab, one that fails stays on the screen blocked without a tab. A key ssh
// must not see never reaches the daemon.
TEST(Shell, MachinesScreenThroughTheClient) {
  struct Case {
    const char* name;
    std::string host;
    Route route;
    std::optional<Blocked> blocked;
    size_t requests;  // version requests for the host
  } cases[] = {
      {"passes", "box", RouteMain, std::nullopt, 1},
      {"outdated", "old", RouteConnect, Blocked{"old", "outdated", "0.2.0", ""}, 1},
      {"unreachable", "far", RouteConnect, Blocked{"far", "unreachable", "", "ssh: connect refused"}, 1},
      {"an option as host", "-oProxyCommand=touch x", RouteConnect,
       Blocked{"-oProxyCommand=touch x", "unreachable", "", "not a valid SSH host"}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r({succeeded()});
    r.probed();
    r.shell->ShowConnect();
    screens::connect::Screen& screen = r.shell->Connect();
    ASSERT_TRUE(r.ui.runUntil([&] { return screen.versions.count("") == 1; }));
    EXPECT_EQ(screen.versions.at(""), (screens::connect::HostVersionCheck{"ok", "0.9.0", "box", ""}));
    screen.connect(k.host);
    ASSERT_TRUE(r.switched());
    EXPECT_EQ(r.shell->route(), k.route);
    EXPECT_EQ(screen.blocked, k.blocked);
    EXPECT_EQ(r.versionRequests(k.host), k.requests);
    std::vector<logic::HostTarget> opened;
    if (k.route == RouteMain) opened = {{k.host, "zellij"}};
    EXPECT_EQ(r.tabs->opened, opened);
  }
}

// The daemon bootstrapper itself behind the shell: a daemon that answers
// its probe boots; none to find fails with the bootstrapper's diagnostic,
// "; " and the bridge's error.
TEST(Shell, WithTheDaemonBootstrapper) {
  for (bool up : {true, false}) {
    SCOPED_TRACE(up ? "answers" : "nothing to start");
    testkit::TempDir home("shell-boot");
    testkit::daemon::Daemon hook;
    boot::Options bo;
    bo.URL = "http://" + hook.addr() + "/v1/version";
    bo.Home = home.path().string();
    bo.PATH = "/nonexistent";
    if (!up) hook.Stop();
    auto b = boot::New(bo);
    Rig r({failed("unused")}, kBridgeError);
    r.rebuild([&](Options& o) { o.Boot = BooterOf(*b); });
    r.boot();
    EXPECT_EQ(r.shell->route(), up ? RouteMain : RouteRecovery);
    EXPECT_EQ(r.booted, up ? 1 : 0);
    const std::string& diag = r.shell->Recovery().Diagnostic;
    if (!up) {
      EXPECT_EQ(diag.rfind("nadro-hook not found in " + home.path().string() + "/.local/bin/nadro-hook", 0), 0u)
          << diag;
      EXPECT_TRUE(diag.ends_with(std::string("; ") + kBridgeError)) << diag;
    }
    EXPECT_EQ(r.booter->calls(), 0);
  }
}

// The host tabs behind the shell: a picked host gets its tab (with the
// host's remembered multiplexer) and becomes active; a host the tabs'
// guard refuses keeps the machines screen with the host blocked.
TEST(Shell, SwitchesThroughTheHostTabs) {
  class gateway final : public logic::HostTabsGateway {
   public:
    std::string ActiveHost() override { return active; }
    std::string ActiveMux() override { return "tmux"; }
    std::string ActiveMuxFor(const std::string& host) override { return host == "box" ? "zellij" : ""; }
    logic::HostSwitchGate GuardHostSwitch(const std::string& host, const base::Context&) override {
      if (host == "old") return {false, "outdated", "0.3.0", ""};
      return {};
    }
    bool HasWarmEventsConnection(const std::string&, const std::string&) override { return false; }
    void ReleaseEventsConnection(const std::string&, const std::string&) override {}
    void SelectHost(const std::string& host) override { active = host; }
    void SetActiveMuxFor(const std::string&, const std::string&) override {}
    void SwitchToHost(const std::string& host, const std::string&) override { active = host; }
    std::string active;
  };
  struct Case {
    const char* name;
    std::string host;
    Route route;
    std::string activeTab;
    std::optional<Blocked> blocked;
  } cases[] = {
      {"opens", "box", RouteMain, "box|zellij", std::nullopt},
      {"refused", "old", RouteConnect, "", Blocked{"old", "outdated", "0.3.0", ""}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    logic::testkv::MapStorage stored;
    gateway gw;
    logic::HostTabs tabs(stored, gw);
    Rig r({succeeded()});
    r.rebuild([&](Options& o) { o.Tabs = TabsOf(tabs); });
    r.probed();
    r.shell->ShowConnect();
    r.shell->switchTo(k.host);
    ASSERT_TRUE(r.switched());
    EXPECT_EQ(r.shell->route(), k.route);
    EXPECT_EQ(r.shell->Connect().blocked, k.blocked);
    EXPECT_EQ(tabs.State()->ActiveID, k.activeTab);
    EXPECT_EQ(gw.active, k.route == RouteMain ? k.host : "");
  }
}

// The "connect" action does nothing before the first successful boot.
TEST(Shell, ShowConnectNeedsABoot) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> to;
    Route route;
  } cases[] = {
      {"splash", [](Rig&) {}, RouteSplash},
      {"recovery", [](Rig& r) { r.boot(); }, RouteRecovery},
      {"main", [](Rig& r) { r.probed(); }, RouteConnect},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r({failed("no daemon")});
    k.to(r);
    ASSERT_EQ(r.app.actions.count("connect"), 1u);
    r.app.actions.at("connect")();
    EXPECT_EQ(r.shell->route(), k.route);
    EXPECT_EQ(r.shell->Connect().gen, k.route == RouteConnect ? 1 : 0);
    EXPECT_EQ(r.app.views.size(), k.route == RouteConnect ? 1u : 0u);
  }
}

// Each route draws its own screen: the splash a window-filling BgDeep
// surface, the connect route the machines screen under the App's theme
// (its top strip moves the window), the main route the App, the recovery
// route the recovery screen in the palette the Dark option gives, asked
// every frame.
TEST(Shell, ViewByRoute) {
  const theme::Theme& light = theme::Lookup("nadro-light");
  ASSERT_NE(light.BgDeep, theme::Default().BgDeep);
  auto px = [](kit::Win& w, double x, double y) {
    ui::RGBAImage img = w.host().image();
    const uint8_t* p = &img.Pix[size_t(int64_t(y) * img.Stride + int64_t(x) * 4)];
    return ui::Color(p[0], p[1], p[2], p[3]);
  };
  struct Case {
    const char* name;
    std::function<void(Rig&)> to;
    Route route;
    std::optional<bool> dark;  // the Dark option; absent: not given
    std::optional<ui::Color> corner;  // the bottom left corner
    double dragY;                     // where a press is tried on the window drag
    bool drags;
  } cases[] = {
      {"splash", [](Rig&) {}, RouteSplash, std::nullopt, light.BgDeep, 690, true},
      {"main", [](Rig& r) { r.probed(); }, RouteMain, std::nullopt, ui::Hex("#123456"), 690, false},
      {"connect",
       [](Rig& r) {
         r.probed();
         r.shell->ShowConnect();
       },
       RouteConnect, std::nullopt, std::nullopt, 10, true},
      {"recovery, always dark", [](Rig& r) { r.boot(); }, RouteRecovery, std::nullopt, ui::Hex("#0a0a0b"), 690,
       false},
      {"recovery, light", [](Rig& r) { r.boot(); }, RouteRecovery, false, ui::Hex("#f4f4f2"), 690, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    bool dark = k.dark.value_or(true);
    Rig r({failed("nadro-hook not found")});
    if (k.dark) r.rebuild([&](Options& o) { o.Dark = [&dark] { return dark; }; });
    k.to(r);
    ASSERT_EQ(r.shell->route(), k.route);
    kit::Win w(900, 700);
    const theme::Theme* seen = nullptr;
    w.show([&](ui::Context& c) {
      r.shell->View(c);
      seen = &theme::Of(c);
    });
    if (k.corner) {
      EXPECT_EQ(px(w, 3, 690), *k.corner);
    }
    EXPECT_EQ(bool(w.node(ui::RoleGroup, "main content")), k.route == RouteMain);
    EXPECT_EQ(bool(w.node(ui::RoleButton, "Copy diagnostics")), k.route == RouteRecovery);
    EXPECT_EQ(bool(w.node(ui::RoleButton, "Connect over SSH")), k.route == RouteConnect);
    if (k.route == RouteConnect) { EXPECT_EQ(seen, &light); }
    // A double press on a window-drag area is the title bar's.
    w.move(450, k.dragY);
    for (int clicks : {1, 2}) {
      ruvo::platform::SurfaceEvent e;
      e.X = 450, e.Y = k.dragY, e.Button = 0, e.Clicks = clicks;
      e.Kind = ruvo::platform::SurfaceEventKind::PointerPress;
      w.send(e);
      e.Kind = ruvo::platform::SurfaceEventKind::PointerRelease;
      w.send(e);
    }
    EXPECT_EQ(w.host().titleDoubles, k.drags ? 1 : 0);
    if (k.route == RouteRecovery && k.dark) {
      dark = true;
      w.t->Frame();
      EXPECT_EQ(px(w, 3, 690), ui::Hex("#0a0a0b"));
    }
  }
}

}  // namespace
}  // namespace nadro::shell
