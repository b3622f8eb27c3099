// The machines screen: shown while no host is connected. It lists this
// machine and the recent hosts, probes each host's daemon version in the
// background, adds, edits, renames and removes hosts, and hands a host to
// the app shell only after its version gate passed. With no daemon here it
// explains how to install one (the local setup dialog).
//
// State lives on the UI thread. Probes, gates and roaming setups run on the
// screen's scope of the window's runner and come back through it; a result of an older
// generation is dropped, and the next Open (or a retry of the detection)
// cancels the probes still running.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/runner.h"
#include "internal/kit/menu.h"
#include "internal/logic/host_tabs.h"
#include "internal/screens/connect/form.h"
#include "ruvo/ui/ui.h"

namespace nadro::live {
class Store;
}

namespace nadro::screens::connect {

inline constexpr std::chrono::seconds kCheckLimit{20};
// How long a copied command block says "Copied.".
inline constexpr std::chrono::milliseconds kCopiedFor{1600};
// Outside texts on screen: the remembered host name, and a failure detail
// (lines, then the tooltip has it all).
inline constexpr size_t kMaxHostnameBytes = 253;
inline constexpr int kMaxDetailLines = 4;

// A host daemon's version probe: State "ok", "outdated" or "unreachable".
struct HostVersionCheck {
  std::string State = "unreachable";
  std::string Version;
  std::string Hostname;
  std::string Detail;
  bool operator==(const HostVersionCheck&) const = default;
};

// The build's install addresses (https only); empty when the build has none.
struct Installers {
  std::string Script;  // the daemon's install script for this platform
  std::string Tap;     // the Homebrew tap
  std::string Tivra;   // the roaming server's install script
};
// The addresses this program was configured with.
Installers BuiltInstallers();

struct Deps {
  connect::Hosts* Hosts = nullptr;  // required
  std::function<HostVersionCheck(const base::Context&, const std::string& host)> Check;      // required
  std::function<logic::HostSwitchGate(const base::Context&, const std::string& host)> Guard;  // required
  std::function<void(const std::string& host)> Connect;  // absent: a pass stays connecting
  // The window's runner, whose post runs a function on the UI thread and
  // redraws: the screen's work runs on a scope of it. Required.
  base::Runner* Runner = nullptr;
  base::Clock* Clock = nullptr;  // absent: the real clock
  bool Windows = false;
  connect::Tivra* Tivra = nullptr;  // absent: no roaming choices
  connect::Installers Installers;
};

// A refusal: reason "outdated" (with the daemon's version, may be empty) or
// "unreachable" (with the failure text, may be empty).
struct Blocked {
  std::string host;
  std::string reason;
  std::string version;
  std::string detail;
  bool operator==(const Blocked&) const = default;
};

class Screen {
 public:
  explicit Screen(Deps d);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // A fresh visit: clears the form, refusal and dialog, reloads the hosts
  // and probes them.
  void Open();
  void View(ui::Context& c);
  // A refusal the shell met switching to host; a pass is ignored.
  void Block(const std::string& host, const logic::HostSwitchGate& gate);

  // ---- operations of the view and the dialog ----
  void connect(const std::string& host);
  void connectCustom();
  void forget(const std::string& host);
  void startEdit(const std::string& host);
  void cancelEdit();
  void clickLocal();
  std::string localLabel();
  void probeVersions();
  // The footer's link: a new generation, probed without clearing versions.
  void retryDetection();
  std::string translate(std::string_view key, const std::map<std::string, std::string>& params) const;

  // ---- state, UI thread only ----
  Deps deps;
  std::vector<std::string> hosts;
  Form form;
  Setups setups;
  std::string setupHost;
  std::optional<std::string> connecting;
  std::map<std::string, HostVersionCheck> versions;
  bool localSetup = false;
  bool brewOpen = false;
  std::optional<ui::Time> copied;  // when a command block was last copied
  std::optional<Blocked> blocked;
  int gen = 0;
  ui::Time born{};

 private:
  HostVersionCheck check(const base::Context& ctx, const std::string& host) const;
  logic::HostSwitchGate gate(const base::Context& ctx, const std::string& host) const;
  void refused(const std::string& host, const logic::HostSwitchGate& g);
  ReachDeps reachDeps();
  base::Clock& clock() const;
  // The view's pieces.
  void card(ui::Context& c);
  void machineRow(ui::Context& c, const std::string& host, bool primary,
                  const std::function<void(ui::Color ink)>& label);
  void hostMenu(const std::string& host, kit::Menu& m);
  void outdatedCallout(ui::Context& c, const Blocked& b);
  void unreachableCallout(ui::Context& c, const Blocked& b);
  void connectButton(ui::Context& c);
  void footer(ui::Context& c);
  void localSetupModal(ui::Context& c);
  void copyBlock(ui::Context& c, const std::string& text);

  std::unique_ptr<base::Runner> runner_;
  // The probes of the current generation, cancelled by the next one.
  std::vector<base::Runner::Task> probes_;
  base::Runner::Task connectTask_;
};

std::unique_ptr<Screen> New(Deps d);

// ---- widgets shared with the settings' Connections section ----
ui::Element HostLabel(ui::Context& c, const std::string& host, const std::string& nickname);
ui::Element TransportChip(ui::Context& c, std::string_view text, bool spinning, ui::Color color);
// clock may be null: the painter's frame time.
ui::Element StatusDot(ui::Context& c, const HostVersionCheck& check, bool found, ui::Time born, base::Clock* clock);
ui::Element VersionTag(ui::Context& c, const HostVersionCheck& check, bool found);
ui::Element Loader(ui::Context& c, float size, ui::Color color);
// A command as one unbreakable run: spaces become U+00A0 and every "-" is
// followed by U+2060.
std::string cmdText(std::string_view text);
// Outside text as the screen shows it: control characters dropped (line
// breaks too unless keepLines), invalid UTF-8 as U+FFFD.
std::string plainText(std::string_view text, bool keepLines);
// At most kMaxDetailLines lines of a failure detail, the last ending "…"
// when more were cut.
std::string detailShown(std::string_view detail);
// "curl -fsSL <address> | sh" (or the Windows form); empty without an
// address.
std::string installCommand(bool windows, std::string_view address);

}  // namespace nadro::screens::connect
