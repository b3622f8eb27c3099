// The advice to update a host's daemon that works but is older than the
// version this app is built for: asked once per run and host, with the
// commands to run and a switch that stops asking for that daemon version.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/runner.h"
#include "internal/logic/storage.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::hostsheet {

namespace ui = ruvo::ui;

// The daemon version a host reports: State "ok", "outdated" (below the
// minimum that works) or "unreachable".
struct VersionCheck {
  std::string State;
  std::string Version;
  std::string Hostname;
  std::string Detail;
};

// A host's daemon, as the outdated-daemon advice asks it.
class HostClient {
 public:
  virtual ~HostClient() = default;
  virtual VersionCheck CheckHostVersion(const base::Context& ctx) = 0;
};

inline constexpr std::string_view kRecommendedHook = "0.4.38";
inline constexpr std::string_view kHookUpdateCommand = "nadro-hook update";

struct OutdatedDeps {
  logic::KV* Storage = nullptr;
  // A client for a host ("" is this machine); none means no check.
  std::function<std::shared_ptr<HostClient>(const std::string& host)> Client{};
  // Runs a state change on the UI thread and redraws; absent: posted to
  // the main loop.
  std::function<void(std::function<void()>)> Update{};
  // The window's runner (required): the check's work runs on a scope of it.
  base::Runner* Runner = nullptr;
  // This machine's advice says to relaunch the app.
  bool Desktop = false;
  // Opens the choice of another machine; absent hides that button.
  std::function<void()> SwitchMachine{};
  // Copies a text; absent: the window's clipboard.
  std::function<void(const std::string&)> Copy{};
};

class Outdated {
 public:
  explicit Outdated(OutdatedDeps d);
  ~Outdated();
  Outdated(const Outdated&) = delete;
  Outdated& operator=(const Outdated&) = delete;

  // Asks the host's daemon for its version in the background and opens the
  // dialog when it is behind the recommended one, unless this host was
  // prompted in this run or the user chose not to be asked again.
  void Check(const std::string& host);
  // Opens the dialog for host and version, switch off, without a test.
  void Show(const std::string& host, const std::string& version);
  bool IsOpen() const { return !version_.empty(); }
  void View(ui::Context& c);

  const std::string& host() const { return host_; }
  const std::string& version() const { return version_; }

 private:
  // Records the dismissal when the switch is on, then closes.
  void finish();
  void decide(const std::string& host, const VersionCheck& v);

  OutdatedDeps d_;
  std::string host_;
  std::string version_;
  bool remember_ = false;
  ui::Time copiedAt_{};
  bool copied_ = false;
  bool focus_ = false;
  std::shared_ptr<Outdated*> self_ = std::make_shared<Outdated*>(this);
  std::unique_ptr<base::Runner> runner_;
};

// Whether the dialog was raised for host in this run (process-wide).
bool Prompted(const std::string& host);
// Forgets every prompted host, as a new run starts with none (tests).
void resetPrompted();

}  // namespace nadro::screens::hostsheet
