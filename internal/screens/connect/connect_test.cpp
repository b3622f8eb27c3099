// The machines screen's state over the live store, with scripted version
// checks and gates whose replies the tests may hold.
#include "internal/screens/connect/connect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "base/update_runner.h"
#include "internal/screens/connect/connect_test.h"
#include "testing/eventually.h"
#include "testing/paths.h"
#include "testing/platform/mainloop.h"

namespace nadro::screens::connect {
namespace {

// Runs a real Screen against the live store and a UI queue, while lambdas stand in for the version
// check and the remote gate. Each request is recorded under mu, may then block on a Gate, and
// returns the answer scripted for its host. The screen's results wait in the queue until a test
// runs it, so the state changes at points the test picks. A test scripts answers and holds first,
// then calls make, then operates the screen and settles it. The records and the store outlast a
// screen, so a test that makes several has to allow for leftovers.
class ScreenTest : public ::testing::Test {
 protected:
  struct Call {
    std::string host;
    base::Context ctx;
    int index = 0;
  };

  ~ScreenTest() override {
    // Held replies end with the screen's runner.
    screen.reset();
  }

  // May be called again within a test: the new screen is built before the old one is destroyed,
  // and both use the same store, runner and records. Nothing is cleared here, so call indexes go
  // on counting from the earlier screens.
  void make(bool withConnect = true) {
    Deps d;
    d.Hosts = s.hosts.get();
    d.Runner = runner.get();
    d.Check = [this](const base::Context& ctx, const std::string& host) {
      std::shared_ptr<Gate> h;
      // A host without an entry in answers is healthy by default; a test scripts only the hosts
      // that should differ.
      HostVersionCheck r{"ok", "0.9.0", "", ""};
      int index;
      {
        std::lock_guard lock(mu);
        index = int(checks.size());
        checks.push_back({host, ctx, index});
        // The gate is copied under the lock, so a call keeps waiting on the one that was set when
        // it came in, even when the test puts a new gate into holdChecks meanwhile.
        h = holdChecks;
        if (auto it = answers.find(host); it != answers.end()) r = it->second;
      }
      // Comes after the record and before the hold, so a test that waits for a number of calls can
      // go on while the reply is still held back.
      ui.Poke();
      // Wait is false when the request's context ended before a release; the "held" detail marks
      // such a reply as cancelled rather than scripted.
      if (h && !h->Wait(ctx)) return HostVersionCheck{"unreachable", "", "", "held"};
      // An ok answer without a detail carries its call's index, so a test can tell which request
      // an entry in versions came from: the 21st call answers "20". Scripted details and failures
      // stay as they are.
      if (r.Detail.empty() && r.State == "ok") r.Detail = std::to_string(index);
      return r;
    };
    // A host without an entry in gates gets a default gate, which counts as a pass.
    d.Guard = [this](const base::Context& ctx, const std::string& host) {
      std::shared_ptr<Gate> h;
      logic::HostSwitchGate g;
      {
        std::lock_guard lock(mu);
        guards.push_back({host, ctx, int(guards.size())});
        h = holdGuards;
        if (auto it = gates.find(host); it != gates.end()) g = it->second;
      }
      ui.Poke();
      if (h && !h->Wait(ctx)) return logic::HostSwitchGate{false, "unreachable", "", "held"};
      return g;
    };
    // Takes no lock, unlike the two above: the screen hands a host over on the UI thread, which is
    // the thread the test reads connected from.
    if (withConnect) d.Connect = [this](const std::string& host) { connected.push_back(host); };
    screen = New(std::move(d));
  }

  // Locks mu itself, and std::mutex is not recursive, so the caller must not hold it. The argument
  // is checks or guards, passed by reference and read only under the lock.
  std::vector<std::string> hostsOf(const std::vector<Call>& calls) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.host);
    return out;
  }
  size_t count(const std::vector<Call>& calls) {
    std::lock_guard lock(mu);
    return calls.size();
  }
  // Runs posted work until the screen has the version of every host.
  void settleProbes(size_t n) {
    // n counts this machine too, whose key is the empty host. A failed ASSERT leaves only this
    // helper, not the test that called it, so code relying on the size has to check it again.
    ASSERT_TRUE(ui.RunUntil([&] { return screen->versions.size() == n; }));
  }
  void settleConnect() {
    // Fits refusals and stale results only. A current pass leaves connecting set until the shell
    // leaves the screen, so waiting here for one would fail.
    ASSERT_TRUE(ui.RunUntil([&] { return !screen->connecting.has_value(); }));
  }

  StoreHosts s;
  UIQueue ui;
  // Built from the queue's update function, so ui has to be declared above it.
  std::unique_ptr<base::Runner> runner = base::UpdateRunner(ui.Update());
  std::mutex mu;
  std::vector<Call> checks, guards;
  std::map<std::string, HostVersionCheck> answers;
  std::map<std::string, logic::HostSwitchGate> gates;
  std::shared_ptr<Gate> holdChecks, holdGuards;
  std::vector<std::string> connected;
  // Declared last and therefore destroyed first among the members, before the runner, queue and
  // hosts it holds plain pointers to.
  std::unique_ptr<Screen> screen;
};

TEST_F(ScreenTest, OpenStartsAVisitOverAndKeepsTheRest) {
  s.hosts->AddHost("a");
  make();
  Screen& sc = *screen;
  sc.form.Host = "typed";
  sc.form.Editing = "a";
  sc.connecting = "a";
  sc.blocked = Blocked{"a", "unreachable", "", "x"};
  sc.setupHost = "a";
  sc.localSetup = true;
  // An entry for a host that is not in the list: no probe could write it again, so its absence
  // later shows that Open cleared the map.
  sc.versions["gone"] = {};
  sc.brewOpen = true;
  sc.copied = ui::Time(std::chrono::seconds(5));
  sc.born = ui::Time(std::chrono::seconds(3));
  int gen = sc.gen;
  sc.Open();
  EXPECT_EQ(sc.gen, gen + 1);
  EXPECT_EQ(sc.form.Host, "");
  EXPECT_FALSE(sc.form.Editing);
  EXPECT_FALSE(sc.connecting);
  EXPECT_FALSE(sc.blocked);
  EXPECT_EQ(sc.setupHost, "");
  EXPECT_FALSE(sc.localSetup);
  EXPECT_FALSE(sc.versions.count("gone"));
  EXPECT_EQ(sc.hosts, std::vector<std::string>{"a"});
  // These three outlive a visit: the opened brew section, the time of the last copy and the
  // screen's birth time.
  EXPECT_TRUE(sc.brewOpen);
  EXPECT_EQ(sc.copied, ui::Time(std::chrono::seconds(5)));
  EXPECT_EQ(sc.born, ui::Time(std::chrono::seconds(3)));
}

TEST_F(ScreenTest, ProbesThisMachineAndEachRecentHost) {
  struct Case {
    std::vector<std::string> saved;
    std::set<std::string> probed;
  } cases[] = {{{}, {""}}, {{"a", "b#2222"}, {"", "a", "b#2222"}}};
  for (const Case& k : cases) {
    // Saved hosts stay in the store for later rounds, so the case without any has to come first.
    for (const std::string& h : k.saved) s.hosts->AddHost(h);
    make();
    {
      std::lock_guard lock(mu);
      checks.clear();
    }
    screen->Open();
    settleProbes(k.probed.size());
    auto got = hostsOf(checks);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), k.probed);
    // The set above hides duplicates; the plain count catches a host that was probed twice.
    EXPECT_EQ(got.size(), k.probed.size());
    EXPECT_EQ(screen->versions[""].State, "ok");
  }
}

// The screen ends (is destroyed) while its probes and a gate run, or while
// their results are on their way to the UI thread: its end cancels the
// requests and waits for them, and nothing of them is delivered after.
TEST_F(ScreenTest, EndsWhileItsWorkRuns) {
  for (bool letGo : {false, true}) {
    SCOPED_TRACE(letGo ? "results on their way" : "requests held");
    s.hosts->AddHost("a");
    // A released gate stays open for good, so each round needs new ones.
    holdChecks = std::make_shared<Gate>();
    holdGuards = std::make_shared<Gate>();
    make();
    screen->Open();
    screen->connect("a");
    // Two checks, for this machine and for "a", and one gate. Saving "a" again in the second round
    // adds no second row.
    ASSERT_TRUE(ui.RunUntil([&] { return count(checks) == 2 && count(guards) == 1; }));
    if (letGo) {
      holdChecks->Release();
      holdGuards->Release();
      runner->Wait();  // every result is posted
    }
    std::vector<base::Context> held;
    {
      std::lock_guard lock(mu);
      for (const Call& c : checks) held.push_back(c.ctx);
      for (const Call& c : guards) held.push_back(c.ctx);
    }
    screen.reset();
    // Holds in both rounds: the contexts are ended by the screen's destruction even where the
    // request had already returned.
    for (const base::Context& c : held) EXPECT_TRUE(c.Done());
    // The gate passed when let go: its delivery would connect.
    ui.Drain();
    EXPECT_TRUE(connected.empty());
    std::lock_guard lock(mu);
    checks.clear();
    guards.clear();
  }
}

TEST_F(ScreenTest, OlderGenerationsAreCancelledAndNeverLand) {
  s.hosts->AddHost("a");
  holdChecks = std::make_shared<Gate>();
  make();
  screen->Open();
  ASSERT_TRUE(ui.RunUntil([&] { return count(checks) == 2; }));
  for (size_t i = 1; i <= 10; i++) {
    screen->retryDetection();
    // Open makes calls 0 and 1 and each retry adds two, so after retry i there are 2 * (i + 1).
    // After ten there are 22, and only calls 20 and 21 belong to the current generation.
    ASSERT_TRUE(ui.RunUntil([&] { return count(checks) == 2 * (i + 1); }));
  }
  {
    // No request of an older generation is left waiting.
    std::lock_guard lock(mu);
    std::set<std::string> open;
    for (const Call& c : checks) {
      if (c.index < 20)
        EXPECT_TRUE(c.ctx.Done()) << c.index;
      else
        EXPECT_FALSE(c.ctx.Done()) << c.index;
    }
  }
  holdChecks->Release();
  settleProbes(2);
  ASSERT_EQ(screen->versions.size(), 2u) << "this machine and the saved host";
  // A detail of 20 or 21 proves that the entry came from the last generation. A cancelled call's
  // reply would carry "held", which is no number and fails the test as well.
  for (const auto& [host, v] : screen->versions) EXPECT_GE(std::stoi(v.Detail), 20) << host;
  // A new visit drops the results of the last one.
  holdChecks = std::make_shared<Gate>();
  screen->Open();
  // 22 calls so far plus two of the new visit. Their replies are held, so the empty map below is
  // the work of Open and not of late results.
  ASSERT_TRUE(ui.RunUntil([&] { return count(checks) == 24; }));
  EXPECT_TRUE(screen->versions.empty());
}

TEST_F(ScreenTest, OneConnectAtATime) {
  s.hosts->AddHost("a");
  s.hosts->AddHost("b");
  holdGuards = std::make_shared<Gate>();
  make();
  screen->Open();
  settleProbes(3);
  screen->connect("a");
  screen->connect("b");
  screen->clickLocal();
  screen->form.Host = "c";
  screen->connectCustom();
  ASSERT_TRUE(ui.RunUntil([&] { return count(guards) == 1; }));
  EXPECT_EQ(screen->connecting, "a");
  // The newest host comes first. "c" is missing because a form sent during a connect is not even
  // saved.
  EXPECT_EQ(s.hosts->RecentHosts(), (std::vector<std::string>{"b", "a"}));
  holdGuards->Release();
  ASSERT_TRUE(ui.RunUntil([&] { return connected.size() == 1; }));
  EXPECT_EQ(connected, std::vector<std::string>{"a"});
  // The shell leaves the screen; until then it stays connecting.
  EXPECT_EQ(screen->connecting, "a");
  EXPECT_EQ(hostsOf(guards), std::vector<std::string>{"a"});
}

TEST_F(ScreenTest, ThisMachinesRowBeforeAndAfterItsProbe) {
  struct Case {
    std::string name;
    std::optional<HostVersionCheck> probed;
    bool dialog;
    bool connects;
  } cases[] = {
      {"no result yet", std::nullopt, false, true},
      {"unreachable", HostVersionCheck{"unreachable", "", "", "refused"}, true, false},
      {"ok", HostVersionCheck{"ok", "0.9.0", "", ""}, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    make();
    connected.clear();
    // Written directly instead of through Open, so no running probe can replace the state under
    // test.
    if (k.probed) screen->versions[""] = *k.probed;
    screen->clickLocal();
    EXPECT_EQ(screen->localSetup, k.dialog);
    EXPECT_EQ(screen->connecting.has_value(), k.connects);
    if (k.connects) {
      ASSERT_TRUE(ui.RunUntil([&] { return connected.size() == 1; }));
      EXPECT_EQ(connected[0], "");
    }
  }
  // This machine passes without the remote guard.
  EXPECT_TRUE(hostsOf(guards).empty());
}

TEST_F(ScreenTest, RefusalsOfThisMachineAndOfRemoteHosts) {
  struct Case {
    std::string host;
    HostVersionCheck local;    // this machine's check
    logic::HostSwitchGate gate;  // a remote host's guard
    Blocked blocked;
    HostVersionCheck entry;
    bool dialog;
  } cases[] = {
      {"", {"unreachable", "", "", "connection refused"}, {}, {"", "unreachable", "", "connection refused"},
       {"unreachable", "", "", "connection refused"}, true},
      {"", {"outdated", "0.2.0", "", ""}, {}, {"", "outdated", "0.2.0", ""}, {"outdated", "0.2.0", "", ""}, false},
      {"a", {}, {false, "outdated", "0.3.0", ""}, {"a", "outdated", "0.3.0", ""}, {"outdated", "0.3.0", "", ""}, false},
      {"a", {}, {false, "unreachable", "", "Permission denied (publickey)"},
       {"a", "unreachable", "", "Permission denied (publickey)"},
       {"unreachable", "", "", "Permission denied (publickey)"}, false},
      // Any other reason counts as unreachable.
      {"a", {}, {false, "busy", "", "x"}, {"a", "unreachable", "", "x"}, {"unreachable", "", "", "x"}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host + " " + k.blocked.reason);
    answers[""] = k.local;
    gates["a"] = k.gate;
    make();
    screen->connect(k.host);
    settleConnect();
    EXPECT_EQ(screen->blocked, k.blocked);
    // The refusal also becomes the host's entry in versions. Indexing would create a default entry
    // if none was recorded, but each case expects a version or a detail that a default lacks.
    EXPECT_EQ(screen->versions[k.host], k.entry);
    EXPECT_EQ(screen->localSetup, k.dialog);
    EXPECT_TRUE(connected.empty());
  }
}

TEST_F(ScreenTest, BlockFromTheShell) {
  make();
  screen->Open();
  screen->Block("a", {});
  EXPECT_FALSE(screen->blocked);
  screen->Block("", {false, "unreachable", "", "no daemon"});
  EXPECT_EQ(screen->blocked, (Blocked{"", "unreachable", "", "no daemon"}));
  EXPECT_TRUE(screen->localSetup);
  // The next connect clears it.
  screen->connect("");
  // Checked without running the queue: connect clears the refusal at once, not when its result
  // arrives.
  EXPECT_FALSE(screen->blocked);
}

TEST_F(ScreenTest, TheFormSavesAndConnects) {
  make();
  screen->Open();
  struct Case {
    std::string host, port;
    std::vector<std::string> recent;
    std::vector<std::string> dialled;
  } cases[] = {
      {"box", "65536", {}, {}},
      {"-oProxyCommand=touch x", "", {}, {}},
      {"box", "2222", {"box#2222"}, {"box#2222"}},
  };
  // The rounds share one screen. The first two are refused, for a port above 65535 and for a
  // leading dash, and must leave nothing saved or dialled for the third.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host + "#" + k.port);
    screen->form.Host = k.host;
    screen->form.Port = k.port;
    screen->connectCustom();
    EXPECT_EQ(s.hosts->RecentHosts(), k.recent);
    if (!k.dialled.empty()) {
      ASSERT_TRUE(ui.RunUntil([&] { return !connected.empty(); }));
      EXPECT_EQ(screen->hosts, k.recent);
      EXPECT_EQ(screen->setupHost, "box#2222");
    }
    EXPECT_EQ(hostsOf(guards), k.dialled);
    EXPECT_EQ(connected, k.dialled);
  }
}

TEST_F(ScreenTest, RemovingTheEditedHostThenSavingAddsItAgain) {
  s.hosts->AddHost("box#2222");
  make();
  screen->Open();
  screen->startEdit("box#2222");
  screen->forget("box#2222");
  EXPECT_TRUE(screen->hosts.empty());
  // Forgetting drops the saved host but leaves the form and its Editing mark alone, so the save
  // below starts from a host that no longer exists.
  EXPECT_EQ(screen->form.Host, "box");
  EXPECT_EQ(screen->form.Editing, "box#2222");
  screen->connectCustom();
  EXPECT_EQ(s.hosts->RecentHosts(), std::vector<std::string>{"box#2222"});
  EXPECT_EQ(screen->hosts, std::vector<std::string>{"box#2222"});
}

// A connect whose result comes after the footer's retry link started a new
// generation only ends the connecting state: a pass hands nothing to the
// shell, a refusal records nothing.
TEST_F(ScreenTest, AStaleConnectResultOnlyEndsConnecting) {
  struct Case {
    std::string name;
    logic::HostSwitchGate gate;
  } cases[] = {
      {"pass", {}},
      {"unreachable", {false, "unreachable", "", "refused"}},
      {"outdated", {false, "outdated", "0.2.0", ""}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gates["a"] = k.gate;
    holdGuards = std::make_shared<Gate>();
    make();
    {
      std::lock_guard lock(mu);
      guards.clear();
    }
    screen->Open();
    // Only this machine is probed, since "a" is not saved. That matters for the end of the test: a
    // probe of "a" would write the very entry that must be missing.
    settleProbes(1);
    screen->connect("a");
    ASSERT_TRUE(ui.RunUntil([&] { return count(guards) == 1; }));
    screen->retryDetection();
    holdGuards->Release();
    // Even the pass ends the connecting state here, because its generation is over; a current pass
    // would keep it.
    settleConnect();
    EXPECT_FALSE(screen->blocked);
    EXPECT_FALSE(screen->versions.count("a"));
    EXPECT_FALSE(screen->localSetup);
    EXPECT_TRUE(connected.empty());
  }
}

TEST_F(ScreenTest, APassWithoutConnectStaysConnecting) {
  make(false);
  screen->Open();
  screen->connect("a");
  // Two deliveries: this machine's probe and the gate's pass.
  ASSERT_TRUE(ui.RunUntil([&] { return ui.Ran() == 2; }));
  // The one entry is this machine's: a passed gate records no version for "a".
  EXPECT_EQ(screen->versions.size(), 1u);
  EXPECT_EQ(screen->connecting, "a");
  EXPECT_FALSE(screen->blocked);
}

TEST_F(ScreenTest, AnUnsafeSavedHostNeverReachesSSH) {
  // A hand-edited settings file.
  s.kv.Set("nadro.recentHosts", R"(["-oProxyCommand=touch x","ok"])");
  make();
  screen->Open();
  settleProbes(3);
  EXPECT_EQ(screen->versions["-oProxyCommand=touch x"],
            (HostVersionCheck{"unreachable", "", "", "not a valid SSH host"}));
  screen->connect("-oProxyCommand=touch x");
  settleConnect();
  EXPECT_EQ(screen->blocked, (Blocked{"-oProxyCommand=touch x", "unreachable", "", "not a valid SSH host"}));
  // The screen gives the refusal itself: neither the check nor the gate is ever called with this
  // host.
  for (const auto& calls : {hostsOf(checks), hostsOf(guards)})
    for (const std::string& h : calls) EXPECT_NE(h, "-oProxyCommand=touch x");
}

TEST_F(ScreenTest, TheLocalHostNameIsRememberedAsPlainText) {
  // Control characters go but the printable rest of an escape sequence stays. The limit is 253
  // bytes and never splits a character: 252 letters and a two-byte "é" make 254, and a cut at 253
  // would halve the "é", so it is dropped whole.
  struct Case {
    std::string reported, remembered;
  } cases[] = {
      {"studio", "studio"},
      {"stu\x1b[31mdio\n", "stu[31mdio"},
      {std::string(300, 'h'), std::string(253, 'h')},
      {std::string(252, 'h') + "é", std::string(252, 'h')},
  };
  for (const Case& k : cases) {
    answers[""] = {"ok", "0.9.0", k.reported, ""};
    make();
    screen->Open();
    settleProbes(1);
    EXPECT_EQ(s.hosts->LocalHostname(), k.remembered);
  }
}

TEST_F(ScreenTest, LocalLabel) {
  make();
  EXPECT_EQ(screen->localLabel(), "This machine");
  s.hosts->RememberLocalHostname("studio");
  EXPECT_EQ(screen->localLabel(), "studio (local)");
  // The empty host is this machine's key. A nickname wins over the remembered host name, which
  // wins over the general text.
  s.hosts->SetHostNickname("", "Desk");
  EXPECT_EQ(screen->localLabel(), "Desk (local)");
}

TEST(Texts, CommandsDetailsAndInstallers) {
  EXPECT_EQ(cmdText("ssh-copy-id user@host"), "ssh-\u2060copy-\u2060id\u00a0user@host");
  struct Case {
    std::string detail, shown;
  } cases[] = {
      {"one", "one"},
      {"a\nb\nc\nd", "a\nb\nc\nd"},
      {"a\nb\nc\nd\ne\nf", "a\nb\nc\nd…"},
      {"bell\a<retry>x</retry>", "bell<retry>x</retry>"},
  };
  // Four lines fit unchanged; of six, the first four stay and the mark joins the fourth without a
  // line break. Text that looks like markup is kept literally.
  for (const Case& k : cases) EXPECT_EQ(detailShown(k.detail), k.shown);
  EXPECT_EQ(installCommand(false, "https://example.invalid/install.sh"),
            "curl -fsSL https://example.invalid/install.sh | sh");
  EXPECT_EQ(installCommand(false, ""), "");
}

// The build's install addresses are checked when the build is configured:
// the check (installers.cmake) run as a script, as configure runs it.
TEST(Installers, ConfigureTakesOnlyPlainHttpsAddresses) {
  struct Case {
    std::string variable, value;
    bool taken;
  } cases[] = {
      {"NADRO_INSTALL_SCRIPT_URL", "", true},
      {"NADRO_INSTALL_SCRIPT_URL", "https://example.invalid/install.sh", true},
      {"NADRO_INSTALL_SCRIPT_URL", "https://example.invalid:8443/nadro/install.sh", true},
      {"NADRO_INSTALL_SCRIPT_URL", "http://example.invalid/install.sh", false},
      {"NADRO_INSTALL_SCRIPT_URL", "https://example.invalid/install.sh; id", false},
      {"NADRO_INSTALL_SCRIPT_URL", "https://example.invalid/$(id)", false},
      {"NADRO_INSTALL_SCRIPT_URL", "https://example.invalid/a\"b", false},
      {"NADRO_TIVRA_INSTALL_URL", "https://example.invalid/tivra.sh", true},
      {"NADRO_TIVRA_INSTALL_URL", "file:///tmp/tivra.sh", false},
      {"NADRO_TIVRA_INSTALL_URL", "https://example.invalid/t.sh | sh", false},
      {"NADRO_HOMEBREW_TAP", "nadro/tap", true},
      {"NADRO_HOMEBREW_TAP", "nadro/tap && id", false},
      {"NADRO_HOMEBREW_TAP", "-v/tap x", false},
      {"NADRO_HOMEBREW_TAP", "tap", false},
  };
  const std::string script = NADRO_PACKAGE_DIR + "/installers.cmake";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.variable + "=" + k.value);
    // No shell is involved: each value is one argument, so characters such as ";" or "$(id)" reach
    // the script as they are. cmake wants the definitions before -P.
    std::vector<std::string> args = {"cmake", "-D" + k.variable + "=" + k.value, "-P", script};
    std::vector<char*> argv;
    // argv points into the strings of args, which must not change or move until the process has
    // been started.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, "cmake", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns the error number itself instead of setting errno.
    ASSERT_EQ(err, 0) << "cmake could not be started";
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A cmake ended by a signal fails the test instead of counting as a refusal.
    ASSERT_TRUE(WIFEXITED(status));
    // Any nonzero exit reads as a refusal, so it is the accepted cases that show the script was
    // found and ran through.
    EXPECT_EQ(WEXITSTATUS(status) == 0, k.taken);
  }
}

}  // namespace
}  // namespace nadro::screens::connect
