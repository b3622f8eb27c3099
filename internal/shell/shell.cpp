/*
 * Routes one window between four states and carries the results of background work back to the
 * route. Begin or Start leads to outcome, which picks the recovery screen on failure or restore on
 * success; restore then guards the active host and may move on to the machines screen. Tasks get
 * copies or pointers captured at their start, and the route and flags change only in callbacks
 * handed back through the runner. View just draws what the route says, so changing route_ is
 * enough to switch screens.
 */
#include "internal/shell/shell.h"

#include <tuple>
#include <utility>


namespace nadro::shell {

namespace boot = platform::boot;

std::string String(Route r) {
  switch (r) {
    case RouteSplash: return "splash";
    case RouteRecovery: return "recovery";
    case RouteConnect: return "connect";
    case RouteMain: return "main";
  }
  // Reached only by values outside the enumerators, so Route(7) gives "route(7)".
  return "route(" + std::to_string(int(r)) + ")";
}

namespace {

class bootstrapper final : public Booter {
 public:
  explicit bootstrapper(boot::Booter& b) : b_(b) {}
  boot::Result Boot(const base::Context& ctx) override { return b_.Boot(ctx); }

 private:
  boot::Booter& b_;
};

class hostTabs final : public Tabs {
 public:
  explicit hostTabs(logic::HostTabs& t) : t_(t) {}
  logic::HostSwitchGate OpenTabAndActivate(const logic::HostTarget& target) override {
    return t_.OpenTabAndActivate(target);
  }
  logic::HostTarget TargetForHost(const std::string& host) override { return t_.TargetForHost(host); }

 private:
  logic::HostTabs& t_;
};

// The gateway's gate in the host tabs' form.
logic::HostSwitchGate gateOf(const gateway::HostSwitchGate& g) {
  logic::HostSwitchGate out;
  out.OK = g.OK;
  // Every failing state other than kOutdated becomes "unreachable"; a passing gate leaves Reason
  // at its default.
  if (!g.OK) out.Reason = g.Reason == gateway::HostVersionState::kOutdated ? "outdated" : "unreachable";
  out.Version = g.Version;
  out.Detail = g.Detail;
  return out;
}

// A version check in the machines screen's form.
screens::connect::HostVersionCheck checkOf(const gateway::HostVersionCheck& r) {
  return {std::string(gateway::HostVersionStateText(r.State)), r.Version, r.Hostname, r.Detail};
}

}  // namespace

std::shared_ptr<Booter> BooterOf(boot::Booter& b) { return std::make_shared<bootstrapper>(b); }
std::shared_ptr<Tabs> TabsOf(logic::HostTabs& t) { return std::make_shared<hostTabs>(t); }

Shell::Shell(Options o) : opts_(std::move(o)), self_(std::make_shared<Shell*>(this)) {
  if (!opts_.Runner) throw ui::Misuse("shell: no runner");
  runner_ = opts_.Runner->Scope();
  if (!opts_.Dark) opts_.Dark = [] { return true; };
  // A retry goes to Start rather than Begin, so the quick probe is not repeated.
  recovery_.OnRetry = [this] { Start(); };
  // The probes and gates run on the screen's own runner with copies of the
  // client; they read nothing else of the shell.
  gateway::Client client = opts_.Client;
  // May be null; the guard below falls back to the real clock when it is called.
  base::Clock* clk = opts_.Clock;
  screens::connect::Deps d;
  d.Hosts = opts_.Hosts;
  d.Check = [client](const base::Context& ctx, const std::string& host) {
    return checkOf(client.For(host).CheckHostVersion(ctx));
  };
  d.Guard = [client, clk](const base::Context& ctx, const std::string& host) {
    return gateOf(client.For(host).GuardHostSwitch(ctx, clk ? *clk : base::RealClock()));
  };
  d.Connect = [this](const std::string& host) { switchTo(host); };
  d.Runner = runner_.get();
  d.Clock = opts_.Clock;
  d.Windows = false;
  d.Tivra = opts_.Tivra;
  d.Installers = opts_.Installers;
  connect_ = screens::connect::New(std::move(d));
  if (opts_.App) {
    // The action stays registered with the App, so it holds only a weak handle: once the shell is
    // destroyed the lock fails and the action does nothing, where a captured `this` would dangle.
    std::weak_ptr<Shell*> weak = self_;
    opts_.App->Handle("connect", [weak] {
      if (auto s = weak.lock()) (*s)->ShowConnect();
    });
  }
}

// The screen goes first: its scope cancels and waits for its work, whose
// results may still call into the shell.
Shell::~Shell() {
  (void)runner_->Close();
  // Members are destroyed in reverse order, so runner_ would go first while connect_ still holds a
  // raw pointer to it; the explicit reset ends the screen before that.
  connect_.reset();
}

void Shell::Close() { (void)runner_->Close(); }

std::unique_ptr<Shell> New(Options o) { return std::make_unique<Shell>(std::move(o)); }

base::Clock& Shell::clock() const { return opts_.Clock ? *opts_.Clock : base::RealClock(); }

const theme::Theme& Shell::appTheme() const { return opts_.App ? opts_.App->Theme() : theme::Default(); }

// A probe that succeeds runs outcome synchronously, so the route has left the splash and OnBooted
// has run by the time this returns.
void Shell::Begin(const std::function<bool()>& probe) {
  if (probe && probe()) {
    boot::Result ok;
    ok.OK = true;
    outcome(ok);
    return;
  }
  Start();
}

// Leaves route_ alone: a first boot keeps the splash up, and a retry keeps the recovery screen
// with its retrying state.
void Shell::Start() {
  recovery_.Retrying = true;
  struct booted {
    boot::Result r;
    bool remote = false;
  };
  runner_->Start(
      [booter = opts_.Boot, remoteOnly = opts_.RemoteOnly](const base::Context& ctx) {
        // The bootstrapper applies its own limits; a close ends it sooner,
        // and its result then means nothing (it is not delivered).
        booted b{booter->Boot(ctx)};
        // The fallback is tried only for a real failure. If the boot reports "A" and remoteOnly
        // fails with "B", the diagnostic becomes "A; B"; if remoteOnly succeeds, the result is
        // turned into a success marked remote.
        if (ctx.Done() || b.r.OK || !remoteOnly) return b;
        if (base::Error err = remoteOnly()) {
          b.r.Diagnostic += "; " + err.Message();
        } else {
          b.r.OK = true;
          b.remote = true;
        }
        return b;
      },
      [this](booted b) {
        // Must precede outcome, because restore reads remoteOnly_ to decide whether an empty host
        // leads to the machines screen.
        if (b.remote) remoteOnly_ = true;
        outcome(b.r);
      });
}

void Shell::outcome(const boot::Result& r) {
  recovery_.Retrying = false;
  if (!r.OK) {
    recovery_.Diagnostic = r.Diagnostic;
    route_ = RouteRecovery;
    return;
  }
  if (!booted_) {
    // Set before restore runs, since ShowConnect returns early while booted_ is false.
    booted_ = true;
    if (opts_.OnBooted) opts_.OnBooted();
  }
  restore();
}

void Shell::restore() {
  route_ = RouteMain;
  if (!restored_ && opts_.App && opts_.Settings) {
    // Set even when nothing is stored, so a later successful boot cannot pull the user back to the
    // saved route.
    restored_ = true;
    auto [path, found] = opts_.Settings->Get(kLastSessionPath);
    // A stored empty route is still the user's last place.
    if (found) opts_.App->ShowRoute(path);
  }
  std::string host = opts_.ActiveHost ? opts_.ActiveHost() : std::string();
  if (host.empty()) {
    // Without a local daemon the local machine cannot be shown.
    if (remoteOnly_) ShowConnect();
    return;
  }
  gateway::Client client = opts_.Client.For(host);
  base::Clock* clk = &clock();
  // A passing guard hands nothing to the UI thread.
  runner_->Start([this, send = runner_->Sender(), client = std::move(client), clk, host](const base::Context& parent) {
    // The deadline covers the guard alone; the main content is already showing while it runs.
    auto [ctx, cancel] = base::WithTimeout(parent, kRestoreGuardLimit, *clk);
    gateway::HostSwitchGate gate = client.GuardHostSwitch(ctx, *clk);
    cancel();
    if (gate.OK) return;
    // `this` is touched only inside the sent function, on the UI thread; the task itself works
    // from its captures.
    send([this, host, gate = gateOf(gate)] {
      // The user has moved on since: the result no longer applies.
      if (route_ != RouteMain) return;
      ShowConnect();
      markBlocked(host, gate);
    });
  });
}

void Shell::ShowConnect() {
  if (!booted_) return;
  connect_->Open();
  route_ = RouteConnect;
  if (opts_.App) opts_.App->PageView("/", "/");
}

void Shell::switchTo(const std::string& host) {
  if (!opts_.Tabs) {
    route_ = RouteMain;
    return;
  }
  // Both the target lookup and the activation run in the task, on a shared copy of Tabs. A refused
  // gate leaves route_ unchanged and shows its reason against the host.
  runner_->Start(
      [tabs = opts_.Tabs, host](const base::Context&) { return tabs->OpenTabAndActivate(tabs->TargetForHost(host)); },
      [this, host](logic::HostSwitchGate gate) {
        if (gate.OK) {
          route_ = RouteMain;
          if (opts_.App) opts_.App->PageView("/session/$paneId", opts_.App->Location());
          return;
        }
        connect_->Open();
        markBlocked(host, gate);
      });
}

void Shell::markBlocked(const std::string& host, const logic::HostSwitchGate& gate) {
  connect_->Block(host, gate);
}

void Shell::View(ui::Context& c) {
  switch (route_) {
    case RouteRecovery:
      // Asked again on every draw, so a changed preference shows at the next redraw; the
      // constructor guarantees the function is set.
      recovery_.Dark = opts_.Dark();
      recovery_.View(c);
      return;
    case RouteConnect:
      c.SetTheme(&appTheme().UI());
      connect_->View(c);
      return;
    case RouteMain:
      if (opts_.App) {
        opts_.App->View(c);
        return;
      }
      break;
    default: break;
  }
  // Reached by the splash, and by the main route when there is no App.
  ui::Box(c).Fill().Background(appTheme().BgDeep).DragWindow();
}

}  // namespace nadro::shell
