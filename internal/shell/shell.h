// The main window's content: a router between the splash, the recovery
// screen, the machines screen and the App's main content. It makes sure the
// local daemon answers (a quick probe, else the bootstrapper on a background
// task), falls back to remote-only mode when no local daemon can be had,
// shows the recovery screen when even that fails, and otherwise shows the
// main content with the session route the user last had.
//
// Everything here runs on the UI thread except three background tasks (the
// boot, the restore guard and the host switch), which run on the shell's
// scope of the window's runner; each reads only what it was handed and
// changes state only in its result, delivered on the UI thread unless the
// shell has closed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "internal/gateway/client.h"
#include "internal/logic/host_tabs.h"
#include "internal/logic/storage.h"
#include "internal/platform/boot/boot.h"
#include "internal/screens/connect/connect.h"
#include "internal/screens/recovery/recovery.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/ui.h"

namespace nadro::shell {

namespace ui = ruvo::ui;

// The screen shown.
enum Route : int {
  RouteSplash = 0,    // a bare BgDeep surface; the initial route
  RouteRecovery = 1,  // the recovery screen
  RouteConnect = 2,   // the machines screen
  RouteMain = 3,      // the App's main content
};
// "splash", "recovery", "connect", "main"; "route(<n>)" for other values.
std::string String(Route r);

inline constexpr std::string_view kLastSessionPath = "nadro.desktop.lastSessionPath";
inline constexpr std::chrono::seconds kRestoreGuardLimit{20};

// What the router uses of the App; the window builder adapts the App to it.
class App {
 public:
  virtual ~App() = default;
  // The App's theme (its BgDeep and its toolkit theme).
  virtual const theme::Theme& Theme() const = 0;
  // Registers an action of the App's action registry under id.
  virtual void Handle(const std::string& id, std::function<void()> fn) = 0;
  // Shows a session route (as restored from the settings).
  virtual void ShowRoute(const std::string& route) = 0;
  // Records a page view; nothing without analytics.
  virtual void PageView(const std::string& path, const std::string& location) = 0;
  // The current history location.
  virtual std::string Location() const = 0;
  // Draws the main content.
  virtual void View(ui::Context& c) = 0;
};

// Finds or starts the local daemon.
class Booter {
 public:
  virtual ~Booter() = default;
  virtual platform::boot::Result Boot(const base::Context& ctx) = 0;
};
// The daemon bootstrapper as a Booter; b must outlive the result.
std::shared_ptr<Booter> BooterOf(platform::boot::Booter& b);

// The host tabs, for switching hosts from the machines screen.
class Tabs {
 public:
  virtual ~Tabs() = default;
  // Opens (or selects) the tab of that target and makes it active, after
  // checking the host; the gate says whether it worked.
  virtual logic::HostSwitchGate OpenTabAndActivate(const logic::HostTarget& target) = 0;
  // The target a switch to that host uses (host and its multiplexer).
  virtual logic::HostTarget TargetForHost(const std::string& host) = 0;
};
// The live store's host tabs as Tabs; t must outlive the result.
std::shared_ptr<Tabs> TabsOf(logic::HostTabs& t);

struct Options {
  shell::App* App = nullptr;             // required
  std::shared_ptr<shell::Booter> Boot;   // required
  // The machines screen's host store (the live store).
  screens::connect::Hosts* Hosts = nullptr;  // required
  std::shared_ptr<shell::Tabs> Tabs;     // absent: a picked host returns to the main content unswitched
  // The active host at restore; the empty string (and an absent function)
  // is the local machine.
  std::function<std::string()> ActiveHost;
  // The template of per-host clients (address and HTTP client are copied).
  gateway::Client Client;
  // The window's runner, whose post runs a function on the UI thread and
  // asks for a redraw: the shell's work and the machines screen's run on
  // scopes of it.
  base::Runner* Runner = nullptr;  // required
  // Called once, the first time the boot succeeds.
  std::function<void()> OnBooted;
  // Starts remote-only mode; absent: a failed boot goes straight to recovery.
  std::function<base::Error()> RemoteOnly;
  // Whether the recovery screen is drawn dark; absent: always dark.
  std::function<bool()> Dark;
  // Times the restore guard and the machines screen; absent: the real
  // clock.
  base::Clock* Clock = nullptr;
  // Read for the last session route; absent: none is restored.
  logic::Storage* Settings = nullptr;
  // The roaming-link manager; absent: roaming links are not offered.
  screens::connect::Tivra* Tivra = nullptr;
  // The build's install addresses the machines screen shows.
  screens::connect::Installers Installers;
};

class Shell {
 public:
  explicit Shell(Options o);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Starts: with a probe that reports true the daemon already answers and
  // the boot succeeds at once, without a background task; otherwise Start.
  void Begin(const std::function<bool()>& probe = nullptr);
  // Marks the recovery screen retrying and starts the boot task. Also the
  // recovery screen's retry action.
  void Start();
  // Cancels the boot under way, for the quit: it ends without an outcome
  // and without the remote-only fallback.
  void Close();
  // Opens the machines screen; nothing before the first successful boot.
  void ShowConnect();
  // Draws the current route.
  void View(ui::Context& c);
  // Whether remote-only mode is on (once on, it stays on).
  bool RemoteOnly() const { return remoteOnly_; }
  // The machines screen's Connect callback: the user picked a host that
  // passed the screen's own checks.
  void switchTo(const std::string& host);

  Route route() const { return route_; }
  bool booted() const { return booted_; }
  screens::recovery::Screen& Recovery() { return recovery_; }
  screens::connect::Screen& Connect() { return *connect_; }

 private:
  void outcome(const platform::boot::Result& r);
  void restore();
  void markBlocked(const std::string& host, const logic::HostSwitchGate& gate);
  const theme::Theme& appTheme() const;
  base::Clock& clock() const;

  Options opts_;
  Route route_ = RouteSplash;
  bool booted_ = false;
  bool remoteOnly_ = false;
  screens::recovery::Screen recovery_;
  std::unique_ptr<screens::connect::Screen> connect_;
  bool restored_ = false;
  // Alive while the shell is: the App's "connect" action checks it.
  std::shared_ptr<Shell*> self_;
  // The background tasks' scope, closed by Close; last, so its end waits
  // for them before the rest goes.
  std::unique_ptr<base::Runner> runner_;
};

std::unique_ptr<Shell> New(Options o);

}  // namespace nadro::shell
