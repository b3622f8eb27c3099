#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "base/update_runner.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/connect/connect_test.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/settings/sheet.h"

namespace nadro::screens::settings {

// Reaches the Connections section's state and actions.
struct ConnProbe {
  static Sheet::ConnState& st(Sheet& s) { return s.conn_; }
  static void refresh(Sheet& s) { s.refreshConnections(); }
  static void switchTo(Sheet& s, const std::string& h) { s.switchTo(h); }
  static std::string saveForm(Sheet& s) { return s.saveForm(); }
  static void forget(Sheet& s, const std::string& h) { s.forgetHost(h); }
  static void rename(Sheet& s, const std::string& h) { s.startRename(h); }
  static void commitRename(Sheet& s) { s.commitRename(); }
  static void setTransport(Sheet& s, const std::string& h, const std::string& tr) { s.setTransport(h, tr, nullptr); }
  static std::vector<kit::MenuItem> menu(Sheet& s, const std::string& h) {
    kit::Menu m;
    s.machineMenu(h, m);
    return m.Items();
  }
};

namespace {

using namespace std::chrono_literals;
using connect::HostVersionCheck;
namespace rp = ruvo::platform;

base::Result<std::vector<std::string>> englishSystem() { return std::vector<std::string>{"en-US"}; }

// A sheet with scripted connection services. Update queues; the test
// drains the queue on its own thread, which stands for the UI thread.
struct Conn {
  Conn() {
    i18n::Init(&kv, englishSystem);
    for (std::string h : {"alpha", "beta", "gamma"}) hosts.hosts->AddHost(h);
    ConnectionsDeps cd;
    cd.Machines = hosts.hosts.get();
    cd.Check = [this](const base::Context& ctx, const std::string& host) {
      std::function<HostVersionCheck(const base::Context&, const std::string&)> f;
      {
        std::lock_guard lock(mu);
        checks.push_back(host);
        f = check;
      }
      cv.notify_all();
      return f(ctx, host);
    };
    cd.Latency = [this](const base::Context&, const std::string& host) {
      std::lock_guard lock(mu);
      latencies.push_back(host);
      return std::pair{std::chrono::nanoseconds(12ms), true};
    };
    cd.Switch = [this](const base::Context& ctx, const std::string& host) {
      switchesHeld++;
      if (!switchGate.Wait(ctx)) {
        switchEnded = true;
        return logic::HostSwitchGate{false, "unreachable", "", ctx.Err().Message()};
      }
      return host == "beta" ? logic::HostSwitchGate{false, "outdated", "", ""} : logic::HostSwitchGate{};
    };
    cd.Active = [] { return std::string("gamma"); };
    cd.Tivra = &tivra;
    Deps d;
    d.Update = [this](std::function<void()> f) {
      std::lock_guard lock(mu);
      posted.push_back(std::move(f));
      cv.notify_all();
    };
    d.Connections = cd;
    runner = base::UpdateRunner(d.Update);
    d.Runner = runner.get();
    sheet = std::make_unique<Sheet>(std::move(d));
    w.view = [this](ui::Context& c) { sheet->View(c); };
  }
  ~Conn() {
    switchGate.Release();
    sheet.reset();
    i18n::Init(nullptr, englishSystem);
  }

  // Runs posted functions until pred holds; fails after a generous deadline.
  void waitFor(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
      std::function<void()> f;
      {
        std::unique_lock lock(mu);
        if (!cv.wait_until(lock, deadline, [&] { return !posted.empty(); })) {
          ADD_FAILURE() << "nothing was posted in time";
          return;
        }
        f = std::move(posted.front());
        posted.pop_front();
      }
      if (f) f();
    }
  }
  // Waits until n checks have begun (nothing is posted meanwhile).
  void waitChecks(size_t n) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return checks.size() >= n; })) << "only " << checks.size() << " checks";
  }
  size_t checkCount() {
    std::lock_guard lock(mu);
    return checks.size();
  }
  auto& st() { return ConnProbe::st(*sheet); }

  logic::MemoryStorage kv;
  connect::StoreHosts hosts;
  connect::ScriptedTivra tivra;
  connect::Gate switchGate;
  std::atomic<bool> switchEnded{false};  // a held switch saw its context end
  std::atomic<int> switchesHeld{0};      // switches that reached the gate
  std::function<HostVersionCheck(const base::Context&, const std::string&)> check =
      [](const base::Context&, const std::string& host) {
        if (host == "beta") return HostVersionCheck{"unreachable", "", "", "ssh: connect refused"};
        return HostVersionCheck{"ok", "0.9.0", host.empty() ? "box" : "", ""};
      };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> checks, latencies;
  std::deque<std::function<void()>> posted;
  std::unique_ptr<base::Runner> runner;
  std::unique_ptr<Sheet> sheet;
  kit::Win w{900, 1400};
};

TEST(Connections, OpeningProbesEveryMachineAndMeasuresOnlyReachableRemotes) {
  Conn h;
  h.sheet->OpenAt("connections");
  h.waitFor([&] { return h.st().versions.size() == 4 && h.st().latency.size() == 2; });
  std::multiset<std::string> checked(h.checks.begin(), h.checks.end());
  EXPECT_EQ(checked, (std::multiset<std::string>{"", "alpha", "beta", "gamma"}));
  EXPECT_EQ(h.st().versions[""].Version, "0.9.0");
  EXPECT_EQ(h.st().versions["beta"].State, "unreachable");
  EXPECT_EQ(h.st().latency.count("beta"), 0u);
  EXPECT_EQ(h.st().latency.count(""), 0u);
  EXPECT_EQ(h.st().latency["alpha"], 12ms);
  EXPECT_EQ(h.hosts.hosts->LocalHostname(), "box");
  std::lock_guard lock(h.mu);
  std::set<std::string> measured(h.latencies.begin(), h.latencies.end());
  EXPECT_EQ(measured, (std::set<std::string>{"alpha", "gamma"}));
}

TEST(Connections, CheckAgainCancelsTheOlderProbesAndKeepsOnlyNewResults) {
  Conn h;
  // The first generation's checks hang until their context ends.
  std::atomic<int> stopped{0};
  h.check = [&](const base::Context& ctx, const std::string&) {
    connect::Gate never;
    // Counted only when cancelled, not when the probe's limit ran out.
    if (!never.Wait(ctx) && base::Is(ctx.Err(), base::Canceled)) stopped++;
    return HostVersionCheck{"ok", "0.1.0", "", ""};
  };
  h.sheet->OpenAt("connections");
  h.waitChecks(4);
  {
    std::lock_guard lock(h.mu);
    h.check = [](const base::Context&, const std::string&) { return HostVersionCheck{"ok", "0.9.0", "", ""}; };
  }
  ConnProbe::refresh(*h.sheet);
  EXPECT_TRUE(h.st().versions.empty());
  h.waitFor([&] { return h.st().versions.size() == 4 && h.st().latency.size() == 3; });
  for (const auto& [host, r] : h.st().versions) EXPECT_EQ(r.Version, "0.9.0") << host;
  // The old checks ended through their cancelled contexts.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (stopped.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(stopped.load(), 4);
}

TEST(Connections, ASwitchReportOfAnOlderGenerationStillEndsTheSwitch) {
  Conn h;
  h.sheet->OpenAt("connections");
  ConnProbe::switchTo(*h.sheet, "beta");
  ASSERT_EQ(h.st().switching, std::optional<std::string>("beta"));
  ConnProbe::switchTo(*h.sheet, "alpha");  // refused while one runs
  EXPECT_EQ(h.st().switching, std::optional<std::string>("beta"));
  ConnProbe::refresh(*h.sheet);
  h.switchGate.Release();
  h.waitFor([&] { return !h.st().switching; });
  EXPECT_FALSE(h.st().blocked);  // the older refusal is not shown
  EXPECT_TRUE(h.sheet->IsOpen());
}

TEST(Connections, ClosingTheAppEndsASwitchInFlight) {
  Conn h;
  h.sheet->OpenAt("connections");
  ConnProbe::switchTo(*h.sheet, "alpha");
  ASSERT_EQ(h.st().switching, std::optional<std::string>("alpha"));
  // The switch's work is running, held at the gate (work cancelled before
  // it starts never runs at all).
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (h.switchesHeld.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(h.switchesHeld.load(), 1);
  // The sheet goes while the switch is held: its end reaches the switch,
  // so the going does not wait on the host.
  std::atomic<bool> gone{false};
  std::thread closer([&] {
    h.sheet.reset();
    gone = true;
  });
  deadline = std::chrono::steady_clock::now() + 30s;
  while (!gone && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(gone) << "the sheet waited for the held switch";
  h.switchGate.Release();
  closer.join();
  EXPECT_TRUE(h.switchEnded);
}

TEST(Connections, SwitchOutcomes) {
  Conn h;
  h.switchGate.Release();
  h.sheet->OpenAt("connections");
  h.waitFor([&] { return h.st().versions.size() == 4; });
  // A refusal keeps the sheet open with its note and the gate's state.
  ConnProbe::switchTo(*h.sheet, "beta");
  h.waitFor([&] { return !h.st().switching; });
  ASSERT_TRUE(h.st().blocked);
  EXPECT_EQ(h.st().blockedHost, "beta");
  EXPECT_EQ(h.st().versions["beta"].State, "outdated");
  EXPECT_TRUE(h.sheet->IsOpen());
  // Removing the refused host removes its note.
  ConnProbe::forget(*h.sheet, "beta");
  EXPECT_FALSE(h.st().blocked);
  // The active host: the sheet just closes.
  ConnProbe::switchTo(*h.sheet, "gamma");
  EXPECT_FALSE(h.sheet->IsOpen());
  EXPECT_FALSE(h.st().switching);
  // A pass closes the sheet.
  h.sheet->OpenAt("connections");
  ConnProbe::switchTo(*h.sheet, "alpha");
  h.waitFor([&] { return !h.st().switching; });
  EXPECT_FALSE(h.sheet->IsOpen());
}

TEST(Connections, FormRenameAndTransport) {
  Conn h;
  h.sheet->OpenAt("connections");
  auto& form = h.st().form;
  // A bad port changes nothing.
  form.Host = "dev@delta";
  form.Port = "99999";
  EXPECT_EQ(ConnProbe::saveForm(*h.sheet), "");
  EXPECT_EQ(form.Host, "dev@delta");
  auto recent = h.hosts.hosts->RecentHosts();
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "dev@delta"), 0);
  // A good one saves, clears the form and probes the new host.
  form.Port = "";
  EXPECT_EQ(ConnProbe::saveForm(*h.sheet), "dev@delta");
  EXPECT_EQ(form.Host, "");
  h.waitFor([&] { return h.st().versions.count("dev@delta") == 1; });
  // A blank rename clears the nickname.
  h.hosts.hosts->SetHostNickname("alpha", "Build box");
  ConnProbe::rename(*h.sheet, "alpha");
  EXPECT_EQ(h.st().name, "Build box");
  h.st().name = "   ";
  ConnProbe::commitRename(*h.sheet);
  EXPECT_FALSE(h.st().renaming);
  EXPECT_EQ(h.hosts.hosts->HostNicknames().count("alpha"), 0u);
  // Another transport sets up and probes again.
  h.waitFor([&] { return h.st().versions.size() >= 5; });
  size_t before = h.checkCount();
  ConnProbe::setTransport(*h.sheet, "alpha", "auto");
  h.waitFor([&] { return h.checkCount() > before && h.st().versions.count("alpha") == 1; });
  EXPECT_EQ(h.hosts.hosts->HostTransport("alpha"), "auto");
}

// A host typed in the form is saved only as a plain SSH target with a
// port or none: no user or host that reads as an option, no white space
// inside, no port out of range. A refused one leaves the list and the form
// as they were.
TEST(Connections, TheFormSavesOnlyPlainTargets) {
  struct {
    std::string host, port, saved;
  } cases[] = {
      {"-oProxyCommand=touch /tmp/x", "", ""},
      {"-dev@delta", "", ""},
      {"dev@-oProxyCommand=x", "", ""},
      {"dev box", "", ""},
      {"dev@delta\tx", "", ""},
      {"dev@delta\nx", "", ""},
      {"dev@delta", "99999", ""},
      {"dev@delta", "-1", ""},
      {"dev@delta", "22x", ""},
      {"  dev@delta  ", "", "dev@delta"},
      {"dev@delta", "2222", "dev@delta#2222"},
  };
  for (const auto& tc : cases) {
    Conn h;
    h.sheet->OpenAt("connections");
    auto& form = h.st().form;
    form.Host = tc.host;
    form.Port = tc.port;
    const auto before = h.hosts.hosts->RecentHosts();
    EXPECT_EQ(ConnProbe::saveForm(*h.sheet), tc.saved) << tc.host << " " << tc.port;
    auto after = h.hosts.hosts->RecentHosts();
    if (tc.saved.empty()) {
      EXPECT_EQ(after, before) << tc.host << " " << tc.port;
      EXPECT_EQ(form.Host, tc.host) << "the form was cleared";
    } else {
      EXPECT_EQ(std::count(after.begin(), after.end(), tc.saved), 1) << tc.host << " " << tc.port;
      EXPECT_EQ(form.Host, "");
    }
  }
}

// This machine's row offers only its name; a saved host's row its name,
// its transport, edit and remove. A transport picked again that is the
// host's own starts nothing; another one starts its set-up at once.
TEST(Connections, RowMenusAndTheTransportPickedAgain) {
  Conn h;
  h.sheet->OpenAt("connections");
  auto keys = [&](const std::string& host) {
    std::vector<std::string> out;
    for (const auto& it : ConnProbe::menu(*h.sheet, host)) out.push_back(it.key());
    return out;
  };
  const std::string rename = i18n::T("connect.renameHost"), clear = i18n::T("connect.clearHostName");
  const std::vector<std::string> remote{rename, "transport", i18n::T("connect.editHost"), i18n::T("connect.removeHost")};
  EXPECT_EQ(keys(""), std::vector<std::string>{rename});
  EXPECT_EQ(keys("alpha"), remote);
  h.hosts.hosts->SetHostNickname("", "Desk");
  EXPECT_EQ(keys(""), (std::vector<std::string>{rename, clear}));

  // The roaming transport needs its set-up here, so starting one shows at
  // once as the host's progress.
  h.hosts.hosts->SetHostTransport("alpha", "tivra");
  auto pick = [&](const std::string& id) {
    for (const auto& it : ConnProbe::menu(*h.sheet, "alpha"))
      for (const auto& sub : it.Children)
        if (sub.Key == id) {
          EXPECT_EQ(sub.Checked, id == "tivra") << id;
          sub.Do();
          return;
        }
    ADD_FAILURE() << "no transport " << id;
  };
  auto settingUp = [&] { return h.st().setups.Progress("alpha").second; };
  pick("tivra");
  EXPECT_FALSE(settingUp()) << "the host's own transport started a set-up";
  EXPECT_EQ(h.hosts.hosts->HostTransport("alpha"), "tivra");
  pick("auto");
  EXPECT_TRUE(settingUp());
  EXPECT_EQ(h.hosts.hosts->HostTransport("alpha"), "auto");
  h.waitFor([&] { return !settingUp(); });
  std::lock_guard lock(h.tivra.mu);
  EXPECT_EQ(h.tivra.enrolled, std::vector<std::string>{"alpha"});
}

// This machine's row carries no transport tag; each saved host's does.
TEST(Connections, OnlySavedHostsCarryATransportTag) {
  Conn h;
  h.sheet->OpenAt("connections");
  h.waitFor([&] { return h.st().versions.size() == 4; });
  h.w.settle();
  const std::string ssh = i18n::T("desktopConnections.transportSsh");
  int tags = 0;
  for (const auto& n : h.w.nodes(ui::RoleText)) tags += n.Label == ssh;
  EXPECT_EQ(tags, 3);
}

// A nickname and a host's fault come from outside (settings, ssh's output):
// the section shows them as plain text, with no control characters.
TEST(Connections, NamesAndDetailsArePlainText) {
  Conn h;
  h.check = [](const base::Context&, const std::string& host) {
    if (host == "beta") return HostVersionCheck{"unreachable", "", "", "ssh: \x1b[2Jrefused\x07\r"};
    return HostVersionCheck{"ok", "0.9.0", host.empty() ? "box" : "", ""};
  };
  h.hosts.hosts->SetHostNickname("alpha", "Build\x1b[31m box\x08\n");
  h.sheet->OpenAt("connections");
  h.waitFor([&] { return h.st().versions.size() == 4; });
  h.w.settle();
  bool named = false;
  ASSERT_TRUE(h.w.host().access);
  for (const auto& n : h.w.host().access->Nodes) {
    for (const std::string* text : {&n.Label, &n.Value, &n.Description})
      for (unsigned char ch : *text) EXPECT_GE(ch, 0x20) << n.Label;
    named = named || n.Label.find("Build[31m box") != std::string::npos;
  }
  EXPECT_TRUE(named) << "the nickname is not shown";
  // ssh's words are the unreachable host's tooltip.
  std::optional<rp::AccessNode> status;
  for (const auto& n : h.w.host().access->Nodes)
    if (n.Label == "unreachable") status = n;
  ASSERT_TRUE(status);
  h.w.move(float(status->Bounds.X + status->Bounds.W / 2), float(status->Bounds.Y + status->Bounds.H / 2));
  h.w.wait(3s);
  std::vector<std::string> tips;
  for (const auto& n : h.w.nodes(ui::RoleTooltip)) tips.push_back(n.Label.empty() ? n.Description : n.Label);
  EXPECT_EQ(tips, std::vector<std::string>{"ssh: [2Jrefused"});
}

TEST(Connections, RowsAndTheRefusalNote) {
  Conn h;
  h.switchGate.Release();
  h.sheet->OpenAt("connections");
  h.waitFor([&] { return h.st().versions.size() == 4 && h.st().latency.size() == 2; });
  h.w.settle();
  auto count = [&](ui::Role role, const std::string& label) {
    int n = 0;
    for (const auto& node : h.w.nodes(role)) n += node.Label == label;
    return n;
  };
  // This machine, alpha and beta; gamma is active and has none.
  EXPECT_EQ(count(ui::RoleButton, "Connect"), 3);
  EXPECT_EQ(count(ui::RoleButton, "More actions"), 4);
  EXPECT_EQ(count(ui::RoleText, "12 ms"), 2);
  // Refused as outdated without a version.
  ConnProbe::switchTo(*h.sheet, "beta");
  h.w.settle();
  EXPECT_EQ(count(ui::RoleButton, "Connecting…"), 1);
  h.waitFor([&] { return !h.st().switching; });
  h.w.settle();
  EXPECT_EQ(count(ui::RoleText, "beta runs nadro-hook < 0.3.1"), 1);
  ConnProbe::forget(*h.sheet, "beta");
  h.w.settle();
  EXPECT_EQ(count(ui::RoleText, "beta runs nadro-hook < 0.3.1"), 0);
}

TEST(Connections, ResultsArrivingAfterTheSheetIsGoneAreDropped) {
  Conn h;
  h.sheet->OpenAt("connections");
  h.waitChecks(4);
  // Wait until every probe has posted its check (and round trip).
  {
    std::unique_lock lock(h.mu);
    ASSERT_TRUE(h.cv.wait_for(lock, 30s, [&] { return h.posted.size() >= 6; }));
  }
  h.sheet.reset();  // waits for the probes still running
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(h.mu);
    left.swap(h.posted);
  }
  for (auto& f : left) f();  // a step reaching the freed sheet fails under ASan
}

TEST(Connections, RoundTripTag) {
  struct {
    std::chrono::nanoseconds d;
    std::string text;
    LatencyLevel level;
  } cases[] = {
      {400us, "1 ms", LatencyLevel::Good},
      {std::chrono::nanoseconds(99'400'000), "99 ms", LatencyLevel::Good},
      {std::chrono::nanoseconds(99'600'000), "100 ms", LatencyLevel::Warn},
      {300ms, "300 ms", LatencyLevel::Warn},
      {301ms, "301 ms", LatencyLevel::Danger},
  };
  for (const auto& tc : cases) {
    LatencyLook l = LatencyOf(tc.d);
    EXPECT_EQ(l.Text, tc.text) << tc.d.count();
    EXPECT_EQ(l.Level, tc.level) << tc.d.count();
  }
}

}  // namespace
}  // namespace nadro::screens::settings
