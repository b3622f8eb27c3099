#include "internal/screens/hostsheet/sheet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/runner.h"
#include "base/thread_pool.h"
#include "base/update_runner.h"
#include "internal/screens/hostsheet/hostsheet_test.h"

namespace nadro::screens::hostsheet {
namespace {

using testing::English;
using testing::HasText;
using testing::Labels;
using testing::MemKV;
using namespace std::chrono_literals;
namespace rp = ruvo::platform;

bool disabled(const std::optional<rp::AccessNode>& n) { return n && (n->States & rp::AccessDisabled); }

logic::IntegrationRow row(std::string target, std::string status, bool notInstalled = false) {
  logic::IntegrationRow r;
  r.Target = std::move(target);
  r.Status = std::move(status);
  r.NotInstalled = notInstalled;
  return r;
}

// A gate a call of the fake daemon waits at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  int waiting = 0;
  void pass(const base::Context& ctx) {
    std::unique_lock lock(mu);
    waiting++;
    cv.notify_all();
    while (closed && !ctx.Done()) cv.wait_for(lock, 5ms);
    waiting--;
  }
  void open() {
    std::lock_guard lock(mu);
    closed = false;
    cv.notify_all();
  }
  // Waits until n calls are held.
  bool held(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return waiting >= n; });
  }
};

// The active host's daemon, scripted per call and recording each one.
class fakeDaemon final : public Daemon {
 public:
  std::mutex mu;
  std::vector<std::string> calls;  // "install claude,codex", "install *" for all, ...
  base::Result<std::vector<logic::IntegrationRow>> list = std::vector<logic::IntegrationRow>{};
  std::function<base::Result<InstallReply>(const std::string& op, const std::optional<std::vector<std::string>>&)>
      install;
  std::string settingsRaw;
  base::Error settingsErr;
  std::function<base::Result<std::string>(const std::string&, const std::string&)> saveReply;
  base::Error restartErr;
  base::Error applyErr;
  bool doctorReport = false;
  Gate listGate, saveGate, doctorGate, restartPollGate;
  int polls = 0;

  void note(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  int count(std::string_view prefix) {
    int n = 0;
    for (const auto& c : Calls())
      if (c.starts_with(prefix)) n++;
    return n;
  }

  base::Result<std::vector<logic::IntegrationRow>> Integrations(const base::Context& ctx) override {
    note("integrations");
    listGate.pass(ctx);
    std::lock_guard lock(mu);
    return list;
  }
  base::Result<InstallReply> op(const std::string& name, const std::optional<std::vector<std::string>>& targets) {
    std::string s = name;
    if (!targets) {
      s += " *";
    } else {
      s += " ";
      for (size_t i = 0; i < targets->size(); i++) s += (i ? "," : "") + (*targets)[i];
    }
    note(s);
    return install(name, targets);
  }
  base::Result<InstallReply> InstallIntegrations(const base::Context& ctx,
                                                 const std::optional<std::vector<std::string>>& t) override {
    listGate.pass(ctx);
    return op("install", t);
  }
  base::Result<InstallReply> UninstallIntegrations(const base::Context& ctx,
                                                   const std::optional<std::vector<std::string>>& t) override {
    listGate.pass(ctx);
    return op("uninstall", t);
  }
  base::Result<std::string> HookSettings(const base::Context& ctx) override {
    int n;
    {
      std::lock_guard lock(mu);
      n = ++polls;
    }
    note("settings");
    if (n > 1) restartPollGate.pass(ctx);
    std::lock_guard lock(mu);
    if (settingsErr) return settingsErr;
    return settingsRaw;
  }
  base::Result<std::string> SaveHookSetting(const base::Context& ctx, const std::string& name,
                                            const std::string& value) override {
    note("save " + name + "=" + value);
    saveGate.pass(ctx);
    return saveReply(name, value);
  }
  base::Error RestartHook(const base::Context&) override {
    note("restart");
    std::lock_guard lock(mu);
    polls = 1;
    return restartErr;
  }
  base::Error CheckHookUpdate(const base::Context&) override {
    note("check");
    return {};
  }
  base::Error ApplyHookUpdate(const base::Context&) override {
    note("apply");
    return applyErr;
  }
  bool RequestDoctorRefresh(const base::Context& ctx, std::chrono::nanoseconds) override {
    note("doctor");
    doctorGate.pass(ctx);
    return doctorReport;
  }
};

std::string settingsJSON(const std::vector<std::tuple<std::string, bool, bool>>& opts, std::string mode = "ask") {
  std::string s = R"({"options":[)";
  for (size_t i = 0; i < opts.size(); i++) {
    auto [name, value, pending] = opts[i];
    if (i) s += ",";
    s += R"({"name":")" + name + R"(","summary":"The )" + name + R"( option","value":)" +
         (value ? "true" : "false") + R"(,"default":false)" + (pending ? R"(,"pending":true)" : "") + "}";
  }
  return s + R"(],"autoUpdate":")" + mode + R"("})";
}

// A sheet in a headless window whose Update queues; the test thread runs
// the queue as the UI thread.
struct Harness {
  English en;
  MemKV kv;
  base::FakeClock clock;
  std::shared_ptr<fakeDaemon> daemon = std::make_shared<fakeDaemon>();
  bool connected = true;
  live::View liveView;
  // The runner of the integrations store and the update check.
  base::Runner checks{base::BackgroundPool(), nullptr};
  std::unique_ptr<logic::IntegrationsStatus> shared =
      logic::NewIntegrationsStatus(logic::IntegrationsFetcher{nullptr, nullptr}, checks);
  std::unique_ptr<logic::UpdateCheck> feed;
  kit::Win w{900, 800};
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
  std::unique_ptr<base::Runner> runner;
  std::unique_ptr<Sheet> sheet;

  // manifest: the daemon feed's JSON, or "" for no feed at all.
  explicit Harness(std::string manifest = "", std::string daemonVersion = "") {
    Deps d;
    d.Client = [this]() -> std::shared_ptr<Daemon> {
      if (!connected) return nullptr;
      return daemon;
    };
    d.Update = [this](std::function<void()> f) {
      std::lock_guard lock(mu);
      posted.push_back(std::move(f));
      cv.notify_all();
    };
    d.View = [this] { return liveView; };
    d.LocalLabel = [] { return std::string("this laptop"); };
    d.Integrations = shared.get();
    d.Clock = &clock;
    if (!manifest.empty()) {
      logic::UpdateCheckDeps fd;
      fd.Storage = &kv;
      fd.FetchManifest = [manifest](const base::Context&, std::string_view, bool) -> base::Result<base::json::Value> {
        return base::json::Parse(manifest);
      };
      fd.CheckHostVersion = [daemonVersion](const base::Context&, const std::string&) { return std::make_pair(daemonVersion, true); };
      fd.ActiveHost = [] { return std::string(); };
      feed = std::make_unique<logic::UpdateCheck>(fd, checks);
      EXPECT_TRUE(feed->Refresh()->WaitFor(30s));
      d.Feed = feed.get();
    }
    daemon->install = [](const std::string&, const std::optional<std::vector<std::string>>&) {
      return base::Result<InstallReply>(base::Error::New("not scripted"));
    };
    daemon->saveReply = [](const std::string&, const std::string&) {
      return base::Result<std::string>(base::Error::New("not scripted"));
    };
    runner = base::UpdateRunner(d.Update);
    d.Runner = runner.get();
    sheet = std::make_unique<Sheet>(std::move(d));
    w.view = [this](ui::Context& c) { sheet->View(c); };
  }
  ~Harness() {
    daemon->listGate.open();
    daemon->saveGate.open();
    daemon->doctorGate.open();
    daemon->restartPollGate.open();
    sheet.reset();
    if (feed) feed->Close();
  }
  void frame() {
    w.t->Frame();
    w.settle();
  }
  // Runs posted functions until pred holds; fails after a generous deadline.
  void waitFor(const std::function<bool()>& pred, const char* what = "") {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    frame();
    while (!pred()) {
      std::function<void()> f;
      {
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
  // Runs everything posted until the queue stays empty for a moment.
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, 200ms, [&] { return !posted.empty(); })) break;
        f = std::move(posted.front());
        posted.pop_front();
      }
      if (f) f();
    }
    frame();
  }
  void open(const Tab& tab = "integrations") {
    sheet->OpenAt(tab);
    frame();
  }
  // A host that can restart the daemon.
  void canRestart() {
    auto g = std::make_shared<live::gw::GatewayInfo>();
    g->Capabilities = std::vector<std::string>{"restart"};
    liveView.Gateway = g;
  }
  // The Options tab of a host that can restart, with option "a" waiting for
  // a restart, once its restart button shows.
  void openRestartable() {
    canRestart();
    daemon->settingsRaw = settingsJSON({{"a", true, true}});
    open("options");
    waitFor([&] { return button("Restart nadro-hook").has_value(); });
  }
  bool text(const std::string& s) { return HasText(w, s); }
  std::optional<rp::AccessNode> button(const std::string& name) { return w.node(ui::RoleButton, name); }
  void click(const std::string& name) { w.clickNode(ui::RoleButton, name); }
  // The row targets in display order, by their names.
  std::vector<std::string> order(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& l : Labels(w, ui::RoleText))
      for (const auto& n : names)
        if (l == n) out.push_back(n);
    return out;
  }
};

// ---- frame ----

TEST(Sheet, OpeningResetsAllButTabNotesAndScroll) {
  Harness h;
  h.daemon->list = std::vector<logic::IntegrationRow>{row("claude", "stale")};
  h.open();
  h.waitFor([&] { return h.text("Claude Code"); }, "the list");
  h.click("Uninstall hooks Claude Code");
  h.waitFor([&] { return h.daemon->count("uninstall") == 1 && !h.button("Uninstalling…"); });
  h.sheet->notes().Parses = 7;
  h.sheet->Close();
  EXPECT_FALSE(h.sheet->IsOpen());
  EXPECT_FALSE(h.sheet->rows());
  EXPECT_EQ(h.sheet->tab(), "integrations");
  EXPECT_EQ(h.sheet->notes().Parses, 7) << "the notes' state outlives the opening";

  // A reply held over a closing and a reopening changes nothing.
  h.daemon->listGate.closed = true;
  h.sheet->OpenAt("integrations");
  ASSERT_TRUE(h.daemon->listGate.held(1));
  h.daemon->list = std::vector<logic::IntegrationRow>{row("codex", "current")};
  h.sheet->Close();
  h.sheet->OpenAt("options");
  h.daemon->listGate.open();
  h.drain();
  EXPECT_FALSE(h.sheet->rows()) << "a reply to an earlier opening landed";
  EXPECT_FALSE(h.text("Codex"));
}

TEST(Sheet, DismissalIsClose) {
  Harness h;
  h.daemon->list = std::vector<logic::IntegrationRow>{row("claude", "current")};
  h.open();
  h.waitFor([&] { return h.sheet->rows().has_value(); });
  h.w.key(ui::keys::Escape);
  EXPECT_FALSE(h.sheet->IsOpen());
  EXPECT_FALSE(h.sheet->rows());
  EXPECT_FALSE(h.text("Claude Code"));
}

TEST(Sheet, UnknownTabAndNoFeed) {
  Harness h;
  h.connected = false;
  h.open("nonsense");
  EXPECT_TRUE(h.w.node(ui::RoleHeading, "")) << "the title is empty";
  EXPECT_TRUE(h.text("Couldn't load release notes."));
  for (const auto& ti : h.sheet->tabs())
    if (ti.id == "update") { EXPECT_FALSE(ti.dot); }
  // No active host: the local label names the machine.
  EXPECT_TRUE(h.text("These settings apply to the host you're connected to — this laptop."));
}

TEST(Sheet, WhatsNewTabShowsTheFeedWithBadges) {
  Harness h(R"({"latest":"0.5.0","releases":[{"version":"0.5.0","notes":"Fifth"},{"version":"0.4.0","notes":"Fourth"}]})",
            "0.4.0");
  h.open("whatsnew");
  EXPECT_TRUE(h.w.node(ui::RoleHeading, "What's New"));
  EXPECT_TRUE(h.text("Fifth"));
  EXPECT_TRUE(h.text("Fourth"));
  EXPECT_EQ(h.w.nodes(ui::RoleText, "NEW").size(), 1u);
  bool dot = false;
  for (const auto& ti : h.sheet->tabs())
    if (ti.id == "update") dot = ti.dot;
  EXPECT_TRUE(dot) << "the feed reports an update";
}

TEST(Sheet, IntegrationsDotFromTheSharedStoreUntilItsOwnList) {
  Harness h;
  auto dot = [&] {
    for (const auto& ti : h.sheet->tabs())
      if (ti.id == "integrations") return ti.dot;
    return false;
  };
  h.shared->SetRows({row("claude", "stale")});
  h.daemon->listGate.closed = true;
  h.open();
  EXPECT_TRUE(dot()) << "from the shared store";
  EXPECT_EQ(h.w.node(ui::RoleButton, "Integrations")->Description, "needs update");
  h.daemon->list = std::vector<logic::IntegrationRow>{row("claude", "current")};
  h.daemon->listGate.open();
  h.waitFor([&] { return h.sheet->rows().has_value(); });
  EXPECT_FALSE(dot()) << "from the sheet's own list";
  EXPECT_FALSE(h.shared->Stale()) << "the sheet's list was shared";
}

// ---- integrations ----

TEST(Integrations, ButtonsPerStatus) {
  struct Case {
    logic::IntegrationRow r;
    std::vector<std::string> buttons;  // besides the bulk ones
    std::string status;
  };
  const Case cases[] = {
      {row("claude", "current"), {"Uninstall hooks Claude Code"}, ""},
      {row("claude", "stale"), {"Update Claude Code", "Uninstall hooks Claude Code"}, ""},
      {row("claude", "stale", true), {"Install Claude Code"}, ""},
      {row("claude", "error"), {}, "Error"},
      {row("claude", "weird"), {}, ""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.daemon->list = std::vector<logic::IntegrationRow>{c.r};
    h.open();
    h.waitFor([&] { return h.text("Claude Code"); });
    for (const char* name : {"Uninstall hooks Claude Code", "Update Claude Code", "Install Claude Code"}) {
      bool want = std::find(c.buttons.begin(), c.buttons.end(), name) != c.buttons.end();
      EXPECT_EQ(h.button(name).has_value(), want) << c.r.Status << c.r.NotInstalled << " " << name;
    }
    if (!c.status.empty()) { EXPECT_TRUE(h.text(c.status)) << c.r.Status; }
  }
}

TEST(Integrations, NotFoundRowsAndBulkButtons) {
  using V = std::vector<logic::IntegrationRow>;
  struct Case {
    const char* name;
    V rows;
    bool installAll, updateAll, uninstallAll;
    std::string closing;
  };
  const Case cases[] = {
      {"only not found", V{row("claude", "not_found"), row("codex", "not_found")}, false, false, false,
       "No supported agents found on this host."},
      {"all current", V{row("claude", "current")}, false, false, true, "All detected agents are hooked up."},
      {"one lacks hooks", V{row("claude", "stale", true)}, true, false, false, ""},
      {"one installed is stale", V{row("claude", "stale")}, false, true, true, ""},
      {"both", V{row("claude", "stale"), row("codex", "stale", true)}, true, true, true, ""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.daemon->list = c.rows;
    h.open();
    h.waitFor([&] { return h.sheet->rows().has_value(); });
    EXPECT_EQ(h.button("Install all").has_value(), c.installAll) << c.name;
    EXPECT_EQ(h.button("Update all").has_value(), c.updateAll) << c.name;
    EXPECT_EQ(h.button("Uninstall all").has_value(), c.uninstallAll) << c.name;
    if (!c.closing.empty()) { EXPECT_TRUE(h.text(c.closing)) << c.name; }
  }
  // The not-found group folds.
  Harness h;
  h.daemon->list = V{row("claude", "current"), row("codex", "not_found")};
  h.open();
  h.waitFor([&] { return h.sheet->rows().has_value(); });
  EXPECT_FALSE(h.text("Codex"));
  h.click("Not found (1)");
  EXPECT_TRUE(h.text("Codex"));
  EXPECT_TRUE(h.text("Not found"));
}

TEST(Integrations, OperationsSendTheirTargetsAndKeepTheOrder) {
  Harness h;
  // Sorted: current (gemini), stale installed (claude, codex).
  h.daemon->list = std::vector<logic::IntegrationRow>{row("claude", "stale"), row("codex", "stale"),
                                                      row("gemini", "current")};
  std::vector<std::string> names{"Claude Code", "Codex", "Gemini CLI"};
  h.daemon->install = [&](const std::string&, const std::optional<std::vector<std::string>>& targets) {
    // The daemon now lists them the other way round, all current.
    InstallReply r;
    r.Integrations = {row("gemini", "current"), row("codex", "current"), row("claude", "current")};
    for (const auto& t : targets.value_or(std::vector<std::string>{})) r.Results.push_back({t, "installed"});
    return base::Result<InstallReply>(r);
  };
  h.open();
  h.waitFor([&] { return h.sheet->rows().has_value(); });
  EXPECT_EQ(h.order(names), (std::vector<std::string>{"Gemini CLI", "Claude Code", "Codex"}));
  h.click("Update all");
  h.waitFor([&] { return h.text("Hooks installed for Claude Code, Codex."); });
  EXPECT_EQ(h.daemon->Calls().back(), "install claude,codex");
  EXPECT_EQ(h.order(names), (std::vector<std::string>{"Gemini CLI", "Claude Code", "Codex"}))
      << "the order of the click stays";
  EXPECT_EQ(h.shared->Snapshot().first.size(), 3u) << "the new list was shared";

  h.sheet->Close();
  h.daemon->list = std::vector<logic::IntegrationRow>{row("claude", "current"), row("gemini", "stale"),
                                                      row("codex", "current")};
  h.open();
  h.waitFor([&] { return h.sheet->rows().has_value(); });
  EXPECT_EQ(h.order(names), (std::vector<std::string>{"Claude Code", "Codex", "Gemini CLI"})) << "sorted again";

  h.click("Update Gemini CLI");
  h.waitFor([&] { return h.text("Hooks installed for Gemini CLI."); });
  EXPECT_EQ(h.daemon->Calls().back(), "install gemini");
}

TEST(Integrations, InstallAllSendsNoTargets) {
  Harness h;
  h.daemon->list = std::vector<logic::IntegrationRow>{row("claude", "stale", true)};
  h.daemon->install = [](const std::string&, const std::optional<std::vector<std::string>>&) {
    InstallReply r;
    r.Integrations = {row("claude", "current")};
    r.Results = {{"claude", "installed"}};
    return base::Result<InstallReply>(r);
  };
  h.open();
  h.waitFor([&] { return h.sheet->rows().has_value(); });
  h.click("Install all");
  h.waitFor([&] { return h.text("Hooks installed for Claude Code."); });
  EXPECT_EQ(h.daemon->Calls().back(), "install *");
}

TEST(Integrations, BusyDisablesEveryButton) {
  Harness h;
  h.daemon->list = std::vector<logic::IntegrationRow>{row("claude", "current"), row("codex", "stale")};
  h.daemon->install = [](const std::string&, const std::optional<std::vector<std::string>>&) {
    InstallReply r;
    r.Integrations = {row("codex", "stale")};
    r.Results = {{"claude", "uninstalled"}};
    return base::Result<InstallReply>(r);
  };
  h.open();
  h.waitFor([&] { return h.sheet->rows().has_value(); });
  h.daemon->listGate.closed = true;
  h.click("Uninstall hooks Claude Code");
  ASSERT_TRUE(h.daemon->listGate.held(1));
  h.frame();
  EXPECT_TRUE(h.text("Uninstalling…"));
  for (const char* b : {"Update Codex", "Uninstall hooks Codex", "Uninstall hooks Claude Code", "Update all",
                               "Uninstall all"})
    EXPECT_TRUE(disabled(h.button(b))) << b;
  h.daemon->listGate.open();
  h.waitFor([&] { return h.text("Hooks removed from Claude Code."); });
  EXPECT_FALSE(disabled(h.button("Update Codex")));
}

TEST(Integrations, FailureTexts) {
  struct Case {
    const char* name;
    std::string button;
    base::Result<InstallReply> reply;
    std::string text;
    size_t rowsAfter;
  };
  InstallReply noneInstalled;
  noneInstalled.Integrations = {row("claude", "error"), row("codex", "current")};
  noneInstalled.Results = {{"claude", "failed"}};
  const Case cases[] = {
      {"success without installs", "Update Claude Code", noneInstalled,
       "Install failed — run `nadro-hook install` in a terminal to see details.", 2},
      {"uninstall on an old daemon", "Uninstall hooks Claude Code", ErrHookTooOld,
       "This host's nadro-hook can't uninstall from here yet — update it, or run `nadro-hook uninstall` in a "
       "terminal.",
       1},
      {"uninstall failed", "Uninstall hooks Claude Code", base::Error::New("boom"),
       "Uninstall failed — run `nadro-hook uninstall` in a terminal to see details.", 1},
      {"install on an old daemon", "Update Claude Code", ErrHookTooOld,
       "Install failed — run `nadro-hook install` in a terminal to see details.", 1},
  };
  for (const Case& c : cases) {
    Harness h;
    h.daemon->list = std::vector<logic::IntegrationRow>{row("claude", "stale")};
    auto reply = c.reply;
    h.daemon->install = [reply](const std::string&, const std::optional<std::vector<std::string>>&) { return reply; };
    h.open();
    h.waitFor([&] { return h.sheet->rows().has_value(); });
    h.click(c.button);
    h.waitFor([&] { return h.text(c.text); }, c.name);
    EXPECT_EQ(h.sheet->rows()->size(), c.rowsAfter) << c.name;
  }
}

TEST(Integrations, WithoutAClientOrAList) {
  for (bool connected : {false, true}) {
    Harness h;
    h.connected = connected;
    h.daemon->list = base::Error::New("gateway: 500");
    h.open();
    h.waitFor([&] { return h.text("Hook status is unavailable on this host — update nadro-hook there and retry."); });
  }
}

// ---- options and restart ----

TEST(Options, AToggleShowsAtOnceAndPendingAsksForARestart) {
  for (bool canRestart : {true, false}) {
    Harness h;
    if (canRestart) h.canRestart();
    h.daemon->settingsRaw = settingsJSON({{"inline-visuals", true, false}, {"custom-thing", false, false}});
    h.daemon->saveReply = [](const std::string&, const std::string&) {
      return base::Result<std::string>(
          settingsJSON({{"inline-visuals", false, true}, {"custom-thing", false, false}}));
    };
    h.open("options");
    h.waitFor([&] { return h.sheet->settings().has_value(); });
    h.daemon->saveGate.closed = true;
    h.w.clickNode(ui::RoleSwitch, "inline-visuals");
    ASSERT_TRUE(h.daemon->saveGate.held(1));
    EXPECT_FALSE(h.sheet->settings()->Options[0].Value) << "shown before the reply";
    h.daemon->saveGate.open();
    h.waitFor([&] { return h.text("Saved. Restart nadro-hook on the host to apply:"); });
    EXPECT_EQ(h.daemon->Calls().back(), "save inline-visuals=off");
    EXPECT_EQ(h.button("Restart nadro-hook").has_value(), canRestart);
    EXPECT_EQ(h.text("nadro-hook service restart"), !canRestart);
  }
}

TEST(Options, Hints) {
  English en;
  struct Case {
    std::string name, summary, want;
  };
  const Case cases[] = {
      {"custom-thing", "The <b>daemon's</b> words", "The <b>daemon's</b> words"},
      {"custom-thing", "bell\a here", "bell here"},
      {"inline-visuals", "ignored", i18n::T("hookSheet.option.inline-visuals.about")},
  };
  for (const Case& c : cases) {
    logic::HookOption o;
    o.Name = c.name;
    o.Summary = c.summary;
    EXPECT_EQ(OptionHint(o), c.want) << c.name;
  }
  EXPECT_NE(i18n::T("hookSheet.option.inline-visuals.about"), "hookSheet.option.inline-visuals.about");
}

TEST(Options, TwoQuickTogglesEachRevertToTheirOwnStart) {
  Harness h;
  h.daemon->settingsRaw = settingsJSON({{"a", false, false}, {"b", false, false}});
  std::atomic<int> saves{0};  // the two held saves are let go together, onto two workers
  h.daemon->saveReply = [&](const std::string& name, const std::string&) {
    if (++saves == 1 && name == "a") return base::Result<std::string>(settingsJSON({{"a", true, false}, {"b", false, false}}));
    return base::Result<std::string>(base::Error::New("gateway: 500"));
  };
  h.open("options");
  h.waitFor([&] { return h.sheet->settings().has_value(); });
  h.daemon->saveGate.closed = true;
  h.w.clickNode(ui::RoleSwitch, "a");
  h.w.clickNode(ui::RoleSwitch, "b");
  ASSERT_TRUE(h.daemon->saveGate.held(2));
  EXPECT_TRUE(h.sheet->settings()->Options[0].Value);
  EXPECT_TRUE(h.sheet->settings()->Options[1].Value);
  h.daemon->saveGate.open();
  h.waitFor([&] { return h.text("Couldn't save the setting."); });
  h.drain();
  // The failed save of b went back to what was shown at its click: a on,
  // b off; the success of a (whichever came first) holds a on.
  EXPECT_FALSE(h.sheet->settings()->Options[1].Value);
}

TEST(Options, RestartPollsUntilNothingIsPending) {
  Harness h;
  h.openRestartable();
  size_t timersBefore = h.clock.PendingTimers();
  h.click("Restart nadro-hook");
  ASSERT_TRUE(h.clock.WaitForTimers(timersBefore + 2)) << "the request's time-out and the first wait";
  EXPECT_TRUE(disabled(h.button("Restarting nadro-hook…")));
  EXPECT_EQ(h.daemon->count("settings"), 1) << "no poll before 500 ms";
  h.clock.Advance(499ms);
  EXPECT_EQ(h.daemon->count("settings"), 1);
  h.clock.Advance(1ms);
  // The first poll still finds the option pending and waits again.
  ASSERT_TRUE(h.clock.WaitForTimers(timersBefore + 2));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (h.daemon->count("settings") < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(h.daemon->count("settings"), 2);
  {
    std::lock_guard lock(h.daemon->mu);
    h.daemon->settingsRaw = settingsJSON({{"a", true, false}});
  }
  ASSERT_TRUE(h.clock.WaitForTimers(timersBefore + 2));
  h.clock.Advance(500ms);
  h.waitFor([&] { return h.sheet->restartState() == 0; });
  EXPECT_FALSE(h.text("Saved. Restart nadro-hook on the host to apply:"));
}

TEST(Options, RestartFailures) {
  struct Case {
    const char* name;
    base::Error err;
    std::string text;
  };
  const Case cases[] = {
      {"busy", ErrHookBusy, "An approval, prompt, or update is in progress. Try again once it's done."},
      {"other", base::Error::New("gateway: 500"), "Couldn't restart nadro-hook."},
  };
  for (const Case& c : cases) {
    Harness h;
    h.daemon->restartErr = c.err;
    h.openRestartable();
    h.click("Restart nadro-hook");
    h.waitFor([&] { return h.text(c.text); }, c.name);
    EXPECT_FALSE(disabled(h.button("Restart nadro-hook"))) << c.name;
  }
}

TEST(Options, PendingThatNeverClearsFailsAtThirtySeconds) {
  Harness h;
  h.openRestartable();
  size_t before = h.clock.PendingTimers();
  h.click("Restart nadro-hook");
  for (int i = 0; i < 60; i++) {
    ASSERT_TRUE(h.clock.WaitForTimers(before + 2)) << "poll " << i;
    h.clock.Advance(500ms);
    if (i == 59) break;  // the request's 30 seconds are up
    // Wait until the poll of this step asked and armed its next wait (or
    // ended at the deadline).
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (h.daemon->count("settings") < i + 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  h.waitFor([&] { return h.sheet->restartState() == 3; });
  EXPECT_TRUE(h.text("Couldn't restart nadro-hook."));
  EXPECT_TRUE(h.sheet->settings()->Options[0].Pending.value_or(false)) << "the state from before the restart";
}

TEST(Options, ClosingStopsTheRestartPoll) {
  Harness h;
  h.openRestartable();
  size_t before = h.clock.PendingTimers();
  h.click("Restart nadro-hook");
  ASSERT_TRUE(h.clock.WaitForTimers(before + 2));
  h.sheet->Close();
  // The poll ends with its context and disarms its timers without any time
  // passing.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (h.clock.PendingTimers() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(h.clock.PendingTimers(), before);
  EXPECT_EQ(h.daemon->count("settings"), 1);
}

// ---- update ----

std::shared_ptr<logic::DoctorReport> reportWith(std::optional<logic::HookUpdateStatus> u) {
  auto r = std::make_shared<logic::DoctorReport>();
  r->Version = "0.5.0";
  r->Update = std::move(u);
  return r;
}

TEST(Update, Kinds) {
  struct Case {
    const char* name;
    std::optional<logic::HookUpdateStatus> st;
    std::vector<std::string> texts;
    bool button;
  };
  logic::HookUpdateStatus apply{"0.4.0", "0.5.0", true, "ask", true, "", "idle", std::nullopt};
  logic::HookUpdateStatus manual = apply;
  manual.CanApply = false;
  logic::HookUpdateStatus busy = apply;
  busy.State = "installing";
  logic::HookUpdateStatus current{"0.6.0", "0.6.0", false, "ask", true, "", "idle", std::string("check failed")};
  const Case cases[] = {
      {"apply", apply, {"nadro-hook 0.6.0 is available — this machine runs 0.4.0."}, true},
      {"manual", manual, {"Run this on that machine, then restart the daemon:", "nadro-hook update"}, false},
      {"busy", busy, {"Installing the new release…"}, false},
      {"current", current, {"nadro-hook 0.6.0 is the latest release.", "check failed"}, false},
  };
  for (const Case& c : cases) {
    // The feed knows 0.6.0, newer than the daemon's own latest.
    Harness h(R"({"latest":"0.6.0","releases":[]})", "0.5.0");
    h.liveView.Doctor = reportWith(c.st);
    h.open("update");
    for (const auto& t : c.texts) EXPECT_TRUE(h.text(t)) << c.name << ": " << t;
    EXPECT_EQ(h.button("Update now").has_value(), c.button) << c.name;
  }
}

TEST(Update, StartingUntilTheStatusMoves) {
  Harness h;
  logic::HookUpdateStatus st{"0.4.0", "0.5.0", true, "ask", true, "", "idle", std::nullopt};
  h.liveView.Doctor = reportWith(st);
  h.open("update");
  h.waitFor([&] { return h.daemon->count("check") == 1; });
  h.click("Update now");
  h.waitFor([&] { return h.daemon->count("apply") == 1; });
  h.drain();
  EXPECT_TRUE(h.text("Starting the update…"));
  EXPECT_FALSE(h.button("Update now"));
  // A new error brings the action back with the error under it.
  st.Error = "download failed";
  h.liveView.Doctor = reportWith(st);
  h.frame();
  EXPECT_TRUE(h.button("Update now"));
  EXPECT_TRUE(h.text("download failed"));
  // Progress replaces the starting text.
  h.click("Update now");
  h.drain();
  EXPECT_TRUE(h.text("Starting the update…"));
  st.State = "waiting";
  h.liveView.Doctor = reportWith(st);
  h.frame();
  EXPECT_TRUE(h.text("Waiting for pending approvals and prompts to clear, then updating…"));
  EXPECT_FALSE(h.text("Starting the update…"));
}

TEST(Update, AFailedInstallShowsTheCommand) {
  for (std::string msg : {"", "disk full"}) {
    Harness h;
    h.daemon->applyErr = base::Error::WithPayload(ApplyError{msg}, "apply failed");
    h.liveView.Doctor = reportWith(logic::HookUpdateStatus{"0.4.0", "0.5.0", true, "ask", true, "", "idle", {}});
    h.open("update");
    h.click("Update now");
    std::string want = msg.empty() ? "Couldn't start the update." : msg;
    h.waitFor([&] { return h.text(want); }, msg.c_str());
    EXPECT_TRUE(h.text("nadro-hook update"));
    EXPECT_FALSE(h.button("Update now"));
  }
}

TEST(Update, OneCheckPerOpeningAndModes) {
  Harness h;
  h.daemon->settingsRaw = settingsJSON({}, "ask");
  h.daemon->saveReply = [](const std::string&, const std::string& v) {
    return base::Result<std::string>(settingsJSON({}, v));
  };
  h.open("update");
  h.waitFor([&] { return h.sheet->settings().has_value(); });
  h.click("Options");
  h.click("Update");
  h.drain();
  EXPECT_EQ(h.daemon->count("check"), 1);
  EXPECT_EQ(h.daemon->count("settings"), 1) << "settings load once per opening";
  EXPECT_TRUE(h.text("Check for releases and show them here; nothing installs without you."));
  h.click("Ask");
  h.drain();
  EXPECT_EQ(h.daemon->count("save"), 0) << "the selected mode saves nothing";
  h.click("Auto");
  h.waitFor([&] { return h.sheet->settings()->AutoUpdate == "auto" && h.daemon->count("save") == 1; });
  EXPECT_EQ(h.daemon->Calls().back(), "save auto-update=auto");
  EXPECT_TRUE(h.text("Install new releases and restart when no agent is waiting on you."));
  h.sheet->Close();
  h.open("update");
  h.drain();
  EXPECT_EQ(h.daemon->count("check"), 2) << "a new opening checks again";
}

// ---- doctor ----

logic::DoctorFeature feature(std::string id, std::string status, std::string name = "", std::string detail = "") {
  logic::DoctorFeature f;
  f.ID = std::move(id);
  f.Status = std::move(status);
  f.Name = std::move(name);
  f.Detail = std::move(detail);
  return f;
}

TEST(Doctor, Summaries) {
  struct Case {
    const char* name;
    std::vector<logic::DoctorFeature> features;
    std::string summary;
    bool dot;
  };
  const Case cases[] = {
      {"all ok", {feature("inbox", "ok"), feature("diff", "ok")}, "Everything works", false},
      {"one fail, one warn", {feature("inbox", "fail"), feature("diff", "warn"), feature("usage", "off")},
       "2 features need attention", true},
      {"one warn", {feature("inbox", "warn")}, "1 feature needs attention", true},
  };
  for (const Case& c : cases) {
    Harness h;
    auto r = reportWith(std::nullopt);
    r->Hostname = "box";
    r->Features = c.features;
    h.liveView.Doctor = r;
    h.open();
    EXPECT_TRUE(h.text(c.summary)) << c.name;
    EXPECT_TRUE(h.text("nadro-hook 0.5.0 · box")) << c.name;
    EXPECT_EQ(h.sheet->tabs()[0].dot, c.dot) << c.name;
    auto nav = h.w.node(ui::RoleButton, "Integrations");
    ASSERT_TRUE(nav) << c.name;
    EXPECT_EQ(nav->Description, c.dot ? c.summary : "") << c.name << ": the dot is told to assistive technology";
    // Status texts only off "ok".
    EXPECT_FALSE(h.text("Ready")) << c.name;
  }
}

TEST(Doctor, FeatureRows) {
  Harness h;
  auto r = reportWith(std::nullopt);
  auto agents = feature("inbox", "ok", "Inbox", "same");
  agents.About = "same";
  agents.ReadyAgents = {"claude"};
  agents.NotReadyAgents = {"codex"};
  auto translated = feature("diff", "warn", "Diffs", "same");
  translated.About = "same";
  auto own = feature("teleport", "fail", "<b>Teleport</b>", "Needs a <i>portal</i>");
  r->Features = {agents, translated, own};
  h.liveView.Doctor = r;
  h.open();
  EXPECT_TRUE(h.text("Agent inbox & alerts"));
  EXPECT_TRUE(h.text("Claude Code"));
  EXPECT_TRUE(h.text("Not set up for:"));
  EXPECT_TRUE(h.text("Codex"));
  EXPECT_FALSE(h.text("Notifications, Live Activity, Apple Watch, approvals")) << "agents replace the description";
  EXPECT_TRUE(h.text("Diff viewer"));
  EXPECT_TRUE(h.text("Git changes in the agent's repository"));
  EXPECT_TRUE(h.text("Partial"));
  // An id the app does not know keeps the daemon's texts, as plain text.
  EXPECT_TRUE(h.text("<b>Teleport</b>"));
  EXPECT_TRUE(h.text("Needs a <i>portal</i>"));
  EXPECT_TRUE(h.text("Broken"));
}

TEST(Doctor, CheckGroupsAreRuns) {
  std::vector<logic::DoctorCheck> checks = {{"A", "a1", "ok", "d1", {}},
                                            {"A", "a2", "warn", "d2", {}},
                                            {"B", "b1", "fail", "d3", {}},
                                            {"A", "a3", "ok", "d4", {}}};
  auto runs = CheckRuns(checks);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].size(), 2u);
  EXPECT_EQ(runs[1][0].Subject, "b1");
  EXPECT_EQ(runs[2][0].Subject, "a3");

  Harness h;
  auto r = reportWith(std::nullopt);
  r->Features = {feature("inbox", "ok")};
  r->Checks = checks;
  h.liveView.Doctor = r;
  h.open();
  EXPECT_FALSE(h.text("a1 d1"));
  h.click("Show all checks (4)");
  EXPECT_EQ(h.w.nodes(ui::RoleGroup, "A").size(), 2u);
  EXPECT_EQ(h.w.nodes(ui::RoleGroup, "B").size(), 1u);
  EXPECT_TRUE(h.text("a1 d1"));
  h.click("Hide checks");
  EXPECT_FALSE(h.text("a1 d1"));
}

TEST(Doctor, EmptyReasons) {
  struct Case {
    const char* name;
    live::SocketHealth health;
    std::string daemonVersion;
    bool report;  // the refresh brings one
    std::string title;
    bool refreshButton;
  };
  const Case cases[] = {
      {"offline", live::SocketHealth::Offline, "", false, "Couldn't reach this host", true},
      {"old daemon", live::SocketHealth::Connected, "0.4.3", true, "Update nadro-hook to check this host", true},
      {"refresh without report", live::SocketHealth::Connected, "", false, "Update nadro-hook to check this host",
       true},
  };
  for (const Case& c : cases) {
    std::string manifest = c.daemonVersion.empty() ? "" : R"({"latest":"0.5.0","releases":[]})";
    Harness h(manifest, c.daemonVersion);
    h.liveView.Health = c.health;
    h.daemon->doctorReport = c.report;
    h.open();
    h.waitFor([&] { return h.text(c.title); }, c.name);
    EXPECT_EQ(h.button("Re-check").has_value(), c.refreshButton) << c.name;
    if (c.title.starts_with("Update")) {
      EXPECT_TRUE(h.text("nadro-hook " + (c.daemonVersion.empty() ? std::string("?") : c.daemonVersion) +
                         " on this host can't report which features work. Update it to 0.4.4 or later and "
                         "restart the daemon, then refresh."))
          << c.name;
    }
  }
}

TEST(Doctor, OneRefreshAtATime) {
  Harness h;
  h.daemon->doctorGate.closed = true;
  h.open();
  ASSERT_TRUE(h.daemon->doctorGate.held(1));
  h.frame();
  EXPECT_TRUE(h.text("Checking this host…"));
  EXPECT_FALSE(h.button("Re-check"));
  // Showing the tab again while the refresh runs opens no second one.
  h.click("Options");
  h.click("Integrations");
  h.drain();
  EXPECT_EQ(h.daemon->count("doctor"), 1);
  h.daemon->doctorGate.open();
  h.waitFor([&] { return h.button("Re-check").has_value(); });
  h.click("Re-check");
  h.waitFor([&] { return h.daemon->count("doctor") == 2; });
}

}  // namespace
}  // namespace nadro::screens::hostsheet
