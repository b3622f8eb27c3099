/*
 * Tests the outdated-daemon advice from the version request to the clicks in its dialog, using
 * canned hosts, in-memory settings and a test window. Harness wires an Outdated to a queue, and
 * its check method waits for the posted answer, runs it on the test thread and redraws. Calling
 * start again imitates a restart: settings and hosts stay, the prompted set and the Outdated are
 * new. Two tables cover who is advised and what each way of closing records; the other tests cover
 * a missing client, a newer daemon, the copy button and a second host.
 */
#include "internal/screens/hostsheet/outdated.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>

#include "base/update_runner.h"
#include "internal/logic/doctor.h"
#include "internal/screens/hostsheet/hostsheet_test.h"

namespace nadro::screens::hostsheet {
namespace {

using testing::English;
using testing::HasText;
using testing::MemKV;
using namespace std::chrono_literals;

// Gives the same answer to every request and counts the requests, so a test can tell a silent
// answer from a daemon that was not asked.
class fakeHost final : public HostClient {
 public:
  explicit fakeHost(VersionCheck v) : v(std::move(v)) {}
  VersionCheck CheckHostVersion(const base::Context&) override {
    asked++;
    return v;
  }
  VersionCheck v;
  // Atomic because the request raises it inside the runner's work while the test thread reads it.
  std::atomic<int> asked{0};
};

// An Outdated whose Update queues; the test thread stands for the UI
// thread and runs what was queued.
struct Harness {
  English en;
  MemKV kv;
  kit::Win w{800, 600};
  // A host without an entry gets a null client, which is how a test asks for a host that cannot be
  // checked.
  std::map<std::string, std::shared_ptr<fakeHost>> hosts;
  // Guards posted, which the Update function fills and the test thread empties.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
  int switched = 0;
  std::vector<std::string> copies;
  std::unique_ptr<base::Runner> runner;
  std::unique_ptr<Outdated> o;

  explicit Harness(bool desktop = true, bool withSwitch = true, bool withCopy = true) {
    resetPrompted();
    start(desktop, withSwitch, withCopy);
  }
  // The Outdated goes first, while the runner it took its scope from and the queue its answers are
  // posted to still exist.
  ~Harness() { o.reset(); }
  // A new run of the app over the same settings.
  void start(bool desktop = true, bool withSwitch = true, bool withCopy = true) {
    // The old Outdated must be gone before its parent runner is replaced further down.
    o.reset();
    // The prompted set outlives any single Outdated, so without this a host advised in an earlier
    // test or run would stay silent.
    resetPrompted();
    OutdatedDeps d;
    d.Storage = &kv;
    d.Desktop = desktop;
    d.Client = [this](const std::string& host) -> std::shared_ptr<HostClient> {
      auto it = hosts.find(host);
      return it == hosts.end() ? nullptr : it->second;
    };
    d.Update = [this](std::function<void()> f) {
      std::lock_guard lock(mu);
      posted.push_back(std::move(f));
      cv.notify_all();
    };
    if (withSwitch) d.SwitchMachine = [this] { switched++; };
    if (withCopy) d.Copy = [this](const std::string& s) { copies.push_back(s); };
    // Built from d.Update before d is moved into the Outdated, and kept in the harness because the
    // Outdated holds just a plain pointer to it.
    runner = base::UpdateRunner(d.Update);
    d.Runner = runner.get();
    o = std::make_unique<Outdated>(std::move(d));
    // Reads o through this on each pass, so the window draws whichever Outdated is current.
    w.view = [this](ui::Context& c) { o->View(c); };
    w.t->Frame();
    w.settle();
  }
  // Replaces an earlier fake for the same host, so its request count starts again at 0.
  void serve(const std::string& host, std::string state, std::string version) {
    hosts[host] = std::make_shared<fakeHost>(VersionCheck{std::move(state), std::move(version), "", ""});
  }
  // Checks the host and runs its answer on this thread.
  void check(const std::string& host) {
    int before = hosts.count(host) ? hosts[host]->asked.load() : 0;
    o->Check(host);
    // Nothing will be posted for an unknown or already prompted host, and waiting would run into
    // the timeout. Testing Prompted after Check is sound, since the host is marked only when the
    // queued answer runs below.
    if (!hosts.count(host) || Prompted(host)) return;
    std::unique_lock lock(mu);
    // The limit turns a lost answer into a failed test instead of a hang. The assertion leaves
    // only this helper, so the calling test goes on.
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return !posted.empty(); })) << "no answer for " << host;
    auto f = std::move(posted.front());
    posted.pop_front();
    // Released before the answer runs: anything it posted through Update would lock mu again, and
    // std::mutex cannot be locked twice by one thread.
    lock.unlock();
    EXPECT_EQ(hosts[host]->asked.load(), before + 1);
    f();
    w.t->Frame();
    w.settle();
  }
  std::optional<std::string> record() {
    auto [v, ok] = kv.Get(logic::kHookNagKey);
    if (!ok) return std::nullopt;
    return v;
  }
};

TEST(Outdated, WhoIsAdvised) {
  struct Case {
    const char* name;
    std::string host, state, version;
    bool desktop;
    std::string title, how;  // empty title: nothing opens
    bool switchButton;
  };
  // Rows with an empty host are about this machine: they never offer another machine, and the
  // desktop flag chooses between relaunching the app and restarting the server.
  const Case cases[] = {
      {"remote behind", "box", "ok", "0.4.37", true, "box runs nadro-hook 0.4.37",
       "On box, run one of these and restart nadro serve:", true},
      {"remote recommended", "box", "ok", "0.4.38", true, "", "", false},
      {"remote newer", "box", "ok", "0.5.0", true, "", "", false},
      {"remote dev", "box", "ok", "dev", true, "", "", false},
      {"local behind, in the app", "", "ok", "0.4.0", true, "This machine runs nadro-hook 0.4.0",
       "In a terminal, run one of these, then relaunch Nadro:", false},
      {"local behind, no app", "", "ok", "0.4.0", false, "This machine runs nadro-hook 0.4.0",
       "In a terminal, run one of these and restart nadro serve:", false},
      {"too old to work", "box", "outdated", "0.3.0", true, "", "", false},
      {"unreachable", "box", "unreachable", "", true, "", "", false},
  };
  for (const Case& c : cases) {
    // A new harness for each row brings empty settings and an empty prompted set, so rows cannot
    // influence each other.
    Harness h(c.desktop);
    h.serve(c.host, c.state, c.version);
    h.check(c.host);
    EXPECT_EQ(h.o->IsOpen(), !c.title.empty()) << c.name;
    if (c.title.empty()) {
      // Not prompted: the next check asks the daemon again.
      EXPECT_FALSE(Prompted(c.host)) << c.name;
      continue;
    }
    EXPECT_TRUE(h.w.node(ui::RoleHeading, c.title)) << c.name;
    // Marked parts of a translated text are built as elements of their own, so the labels are
    // joined before the sentence is searched for.
    std::string how;
    auto ns = h.w.nodes(ui::RoleText);
    for (const auto& n : ns) how += n.Label;
    EXPECT_NE(how.find(c.how.substr(0, 12)), std::string::npos) << c.name << ": " << how;
    EXPECT_EQ(h.w.node(ui::RoleButton, "Choose another machine").has_value(), c.switchButton) << c.name;
    auto copy = h.w.node(ui::RoleButton, "nadro-hook update");
    ASSERT_TRUE(copy) << c.name;
    // The switch stays inside the panel, whose content the copy button spans.
    auto box = h.w.node(ui::RoleCheckbox, "Don't ask again for " + c.version);
    ASSERT_TRUE(box) << c.name;
    // Half a unit of slack allows for rounding in the layout.
    EXPECT_LE(box->Bounds.X + box->Bounds.W, copy->Bounds.X + copy->Bounds.W + 0.5) << c.name;
    EXPECT_GE(box->Bounds.X, copy->Bounds.X - 0.5) << c.name;
  }
}

// No host is served, so the client is null and Check returns before it starts any work.
TEST(Outdated, WithoutAClientNothingIsAsked) {
  Harness h;
  h.o->Check("nobody");
  h.w.settle();
  EXPECT_FALSE(h.o->IsOpen());
  std::lock_guard lock(h.mu);
  EXPECT_TRUE(h.posted.empty());
}

TEST(Outdated, ClosingAndWhatItRecords) {
  struct Case {
    const char* name;
    bool remember;
    std::function<void(kit::Win&)> close;
    bool recorded;
    int switched;
  };
  // Only the ways that pass through finish can record. Switching machine with the switch on leaves
  // no record, and so the host is advised again in the next run.
  const Case cases[] = {
      {"Continue, switch on", true, [](kit::Win& w) { w.clickNode(ui::RoleButton, "Continue"); }, true, 0},
      {"Continue, switch off", false, [](kit::Win& w) { w.clickNode(ui::RoleButton, "Continue"); }, false, 0},
      {"Escape, switch on", true, [](kit::Win& w) { w.key(ui::keys::Escape); }, true, 0},
      {"another machine, switch on", true,
       [](kit::Win& w) { w.clickNode(ui::RoleButton, "Choose another machine"); }, false, 1},
  };
  for (const Case& c : cases) {
    Harness h;
    h.serve("box", "ok", "0.4.20");
    h.check("box");
    ASSERT_TRUE(h.o->IsOpen()) << c.name;
    if (c.remember) h.w.clickNode(ui::RoleCheckbox, "Don't ask again for 0.4.20");
    // Looked up after the click, so the states are those of the redrawn switch.
    auto box = h.w.node(ui::RoleCheckbox, "Don't ask again for 0.4.20");
    ASSERT_TRUE(box) << c.name;
    EXPECT_EQ(bool(box->States & ruvo::platform::AccessChecked), c.remember) << c.name;
    c.close(h.w);
    EXPECT_FALSE(h.o->IsOpen()) << c.name;
    EXPECT_EQ(h.switched, c.switched) << c.name;
    EXPECT_EQ(logic::IsHookNagDismissed("box", "0.4.20", h.kv, "0.4.38"), c.recorded) << c.name;

    // The same run never prompts this host again, the daemon is not asked.
    h.check("box");
    EXPECT_FALSE(h.o->IsOpen()) << c.name;
    // Still 1, because Check returned at the prompted test before it fetched a client.
    EXPECT_EQ(h.hosts["box"]->asked.load(), 1) << c.name;

    // A new run: the record decides.
    h.start();
    h.check("box");
    EXPECT_EQ(h.o->IsOpen(), !c.recorded) << c.name;
  }
}

// A dismissal holds for one daemon version: the record for 0.4.20 does not silence 0.4.37, which
// is also below 0.4.38.
TEST(Outdated, ANewerDaemonStillBehindAsksAgain) {
  Harness h;
  h.serve("box", "ok", "0.4.20");
  h.check("box");
  h.w.clickNode(ui::RoleCheckbox, "Don't ask again for 0.4.20");
  h.w.clickNode(ui::RoleButton, "Continue");
  h.start();
  h.serve("box", "ok", "0.4.37");
  h.check("box");
  EXPECT_TRUE(h.o->IsOpen());
  EXPECT_TRUE(h.w.node(ui::RoleHeading, "box runs nadro-hook 0.4.37"));
}

TEST(Outdated, CopiedForOnePointSixSeconds) {
  // The first pass copies through the Copy function, the second leaves it out and expects the text
  // on the window's clipboard.
  for (bool withCopy : {true, false}) {
    Harness h(true, true, withCopy);
    h.o->Show("box", "0.4.20");
    // Show only sets state, so a frame is needed before the button exists to be clicked.
    h.w.t->Frame();
    h.w.settle();
    h.w.clickNode(ui::RoleButton, "nadro-hook update");
    EXPECT_TRUE(h.w.node(ui::RoleButton, "Copied"));
    if (withCopy)
      EXPECT_EQ(h.copies, std::vector<std::string>{"nadro-hook update"});
    else
      EXPECT_EQ(h.w.host().readClipboard(), "nadro-hook update");
    // 1599 ms is the last whole millisecond with the copied label; the further 1 ms reaches the
    // limit of 1600 ms.
    h.w.wait(1599ms);
    EXPECT_TRUE(h.w.node(ui::RoleButton, "Copied"));
    // Nothing but the clock moves: the view asked to be built again.
    h.w.wait(1ms);
    EXPECT_TRUE(h.w.node(ui::RoleButton, "nadro-hook update"));
  }
}

TEST(Outdated, AnotherHostReplacesTheDialog) {
  Harness h;
  h.serve("a", "ok", "0.4.1");
  h.serve("b", "ok", "0.4.2");
  h.check("a");
  h.w.clickNode(ui::RoleCheckbox, "Don't ask again for 0.4.1");
  // The dialog for "a" is still open and ticked here; the answer for "b" takes it over without a
  // close in between.
  h.check("b");
  EXPECT_TRUE(h.w.node(ui::RoleHeading, "b runs nadro-hook 0.4.2"));
  auto box = h.w.node(ui::RoleCheckbox, "Don't ask again for 0.4.2");
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->States & ruvo::platform::AccessChecked) << "the switch starts off";
}

}  // namespace
}  // namespace nadro::screens::hostsheet
