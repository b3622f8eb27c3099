#include "internal/shell/shell.h"

#include <tuple>
#include <utility>

#include "base/thread_pool.h"

namespace nadro::shell {

namespace boot = platform::boot;

std::string String(Route r) {
  switch (r) {
    case RouteSplash: return "splash";
    case RouteRecovery: return "recovery";
    case RouteConnect: return "connect";
    case RouteMain: return "main";
  }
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
  std::tie(root_, cancel_) = base::WithCancel(base::Context::Background());
  if (!opts_.Dark) opts_.Dark = [] { return true; };
  recovery_.OnRetry = [this] { Start(); };
  // The probes and gates run on the screen's own runner with copies of the
  // client; they read nothing else of the shell.
  gateway::Client client = opts_.Client;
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
  d.Update = opts_.Update;
  d.Clock = opts_.Clock;
  d.Windows = false;
  d.Tivra = opts_.Tivra;
  d.Installers = opts_.Installers;
  connect_ = screens::connect::New(std::move(d));
  if (opts_.App) {
    std::weak_ptr<Shell*> weak = self_;
    opts_.App->Handle("connect", [weak] {
      if (auto s = weak.lock()) (*s)->ShowConnect();
    });
  }
}

// The screen goes first: its runner cancels and waits for its work, whose
// results may still call into the shell.
Shell::~Shell() {
  cancel_();
  connect_.reset();
}

void Shell::Close() { cancel_(); }

std::unique_ptr<Shell> New(Options o) { return std::make_unique<Shell>(std::move(o)); }

base::Clock& Shell::clock() const { return opts_.Clock ? *opts_.Clock : base::RealClock(); }

const theme::Theme& Shell::appTheme() const { return opts_.App ? opts_.App->Theme() : theme::Default(); }

void Shell::Begin(const std::function<bool()>& probe) {
  if (probe && probe()) {
    boot::Result ok;
    ok.OK = true;
    outcome(ok);
    return;
  }
  Start();
}

void Shell::Start() {
  recovery_.Retrying = true;
  std::weak_ptr<Shell*> weak = self_;
  auto booter = opts_.Boot;
  auto remoteOnly = opts_.RemoteOnly;
  auto update = opts_.Update;
  base::Context ctx = root_;
  base::BackgroundPool().Submit([weak, booter, remoteOnly, update, ctx] {
    // The bootstrapper applies its own limits; a close ends it sooner, and
    // its result then means nothing.
    boot::Result r = booter->Boot(ctx);
    if (ctx.Done()) return;
    bool remote = false;
    if (!r.OK && remoteOnly) {
      if (base::Error err = remoteOnly()) {
        r.Diagnostic += "; " + err.Message();
      } else {
        r.OK = true;
        remote = true;
      }
    }
    update([weak, r = std::move(r), remote] {
      auto s = weak.lock();
      if (!s) return;
      if (remote) (*s)->remoteOnly_ = true;
      (*s)->outcome(r);
    });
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
    booted_ = true;
    if (opts_.OnBooted) opts_.OnBooted();
  }
  restore();
}

void Shell::restore() {
  route_ = RouteMain;
  if (!restored_ && opts_.App && opts_.Settings) {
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
  std::weak_ptr<Shell*> weak = self_;
  auto update = opts_.Update;
  base::BackgroundPool().Submit([weak, client = std::move(client), clk, host, update] {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kRestoreGuardLimit, *clk);
    gateway::HostSwitchGate gate = client.GuardHostSwitch(ctx, *clk);
    cancel();
    if (gate.OK) return;
    update([weak, host, gate = gateOf(gate)] {
      auto s = weak.lock();
      // The user has moved on since: the result no longer applies.
      if (!s || (*s)->route_ != RouteMain) return;
      (*s)->ShowConnect();
      (*s)->markBlocked(host, gate);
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
  std::weak_ptr<Shell*> weak = self_;
  auto tabs = opts_.Tabs;
  auto update = opts_.Update;
  base::BackgroundPool().Submit([weak, tabs, host, update] {
    logic::HostSwitchGate gate = tabs->OpenTabAndActivate(tabs->TargetForHost(host));
    update([weak, host, gate] {
      auto s = weak.lock();
      if (!s) return;
      Shell& sh = **s;
      if (gate.OK) {
        sh.route_ = RouteMain;
        if (sh.opts_.App) sh.opts_.App->PageView("/session/$paneId", sh.opts_.App->Location());
        return;
      }
      sh.connect_->Open();
      sh.markBlocked(host, gate);
    });
  });
}

void Shell::markBlocked(const std::string& host, const logic::HostSwitchGate& gate) {
  connect_->Block(host, gate);
}

void Shell::View(ui::Context& c) {
  switch (route_) {
    case RouteRecovery:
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
  ui::Box(c).Fill().Background(appTheme().BgDeep).DragWindow();
}

}  // namespace nadro::shell
