// The host form and what surrounds it: the SSH host, daemon port, icon and
// transport of a machine being added or edited, the checks that keep typed
// hosts from reaching ssh as options, the transport picker and icon picker,
// and the roaming-link setup a saved transport starts (store the transport,
// enrol with the host's roaming service when needed, re-sync the links).
// The machines screen and the settings' Connections section both use them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "internal/kit/settings.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::connect {

namespace ui = ruvo::ui;

inline constexpr int kDefaultDaemonPort = 24543;
// An enrolment may install the roaming server on the host; it still ends.
inline constexpr std::chrono::minutes kEnrollLimit{10};

// The saved machines and their per-host preferences (the live store).
class Hosts {
 public:
  virtual ~Hosts() = default;
  virtual void AddHost(const std::string& host) = 0;
  virtual void ForgetHost(const std::string& host) = 0;
  virtual std::string HostIcon(const std::string& host) = 0;
  virtual std::map<std::string, std::string> HostNicknames() = 0;
  virtual std::string HostTransport(const std::string& host) = 0;
  virtual std::string LocalHostname() = 0;
  virtual bool TivraUseServerIP(const std::string& host) = 0;
  virtual std::vector<std::string> RecentHosts() = 0;
  virtual void RememberLocalHostname(const std::string& name) = 0;
  virtual void RenameHost(const std::string& oldHost, const std::string& newHost) = 0;
  virtual void SetHostIcon(const std::string& host, const std::string& icon) = 0;
  virtual void SetHostNickname(const std::string& host, const std::string& name) = 0;
  virtual void SetHostTransport(const std::string& host, const std::string& transport) = 0;
  virtual void SetTivraUseServerIP(const std::string& host, bool on) = 0;
};

// A roaming link's state: 0 connecting, 1 connected, 2 reconnecting,
// 3 closed.
struct TivraStatus {
  int State = 0;
  std::string Detail;
  std::string Carrier;
  std::chrono::nanoseconds RTT{0};
};

// The roaming-link manager.
class Tivra {
 public:
  virtual ~Tivra() = default;
  virtual base::Error Enroll(const base::Context& ctx, const std::string& host,
                             const std::function<void(const std::string&)>& progress) = 0;
  virtual bool NeedsSetup(const std::string& host) = 0;
  virtual std::pair<TivraStatus, bool> Status(const std::string& host) = 0;
  virtual void Sync(const std::vector<std::string>& hosts) = 0;
};

// Whether a host key may be handed to ssh: [user@]host[:port][#port] of
// the bridge's own rule, with neither part beginning with "-" and no white
// space or control characters anywhere. The empty key (this machine) is
// not a target.
bool SafeHostTarget(std::string_view key);

// The icon names in menu order, and the label key of each.
const std::vector<std::string>& HostIcons();

// "auto", "ssh", "tivra" with their labels.
std::vector<kit::Choice> TransportChoices();
// The label of a transport; anything but "auto" and "tivra" is SSH.
std::string TransportLabel(std::string_view transport);

// How a screen draws the form.
struct FormLook {
  std::string Key;  // prefix of the form's element keys
  float Radius = 0, PadY = 0, PadX = 0;
  std::function<ui::Element(ui::Context&, std::string_view)> Caption;
  // One line of 11.5-point text, the vertical padding and the border.
  float FieldHeight() const;
};

struct Form {
  std::string Host;  // the SSH target as typed
  std::string Port;  // the daemon's port; empty: the default
  std::string Icon;
  std::string Transport;  // "", "tivra" or "auto"
  bool UseServerIP = false;
  std::optional<std::string> Editing;  // the saved host being edited

  // The host key, or empty for a blank host, a bad port or a host that is
  // not a safe SSH target.
  std::string Target() const;
  // The host field holds something that cannot become a target.
  bool HostInvalid() const;
  // The port field holds something that is not a port.
  bool PortInvalid() const;
  void Reset();
  void Edit(Hosts& hosts, const std::string& key);
  // Writes the machines list and gives (target, transport); two empty texts
  // and no change without a target.
  std::pair<std::string, std::string> Save(Hosts& hosts);
  std::string ConnectLabel(bool roaming) const;
  // Draws the fields; the two actions may be absent.
  void Fields(ui::Context& c, const FormLook& look, bool showTransport, const std::function<void()>& onSubmit,
              const std::function<void()>& onEscape);
};

struct ReachDeps {
  connect::Hosts* Hosts = nullptr;  // required
  connect::Tivra* Tivra = nullptr;  // absent: no roaming library
  // Runs a function on the UI thread and redraws.
  std::function<void(std::function<void()>)> Update;
  // Runs the enrolment and the re-sync; its closing cancels a running
  // enrolment. Absent: as without the roaming library.
  base::Runner* Runner = nullptr;
  // Times the enrolment's limit; absent: the real clock.
  base::Clock* Clock = nullptr;
};

// Roaming setups per host: the progress of running ones and the last
// error. Read and written on the UI thread only.
class Setups {
 public:
  Setups() = default;
  Setups(const Setups&) = delete;
  Setups& operator=(const Setups&) = delete;

  std::pair<std::string, bool> Progress(const std::string& host) const;
  base::Error Err(const std::string& host) const;
  // Applies a transport to the host, then runs then (may be absent) unless
  // a roaming-only setup failed or a setup for the host already runs.
  void Reach(const ReachDeps& d, const std::string& host, const std::string& transport, std::function<void()> then);

 private:
  std::optional<std::map<std::string, std::string>> progress_;
  std::optional<std::map<std::string, base::Error>> errs_;
  // Steps posted to the UI thread check it before touching the setups.
  std::shared_ptr<Setups*> self_ = std::make_shared<Setups*>(this);
};

// The transport picker: a button opening the transport menu; on change gets
// "tivra", "auto" or "" (SSH).
ui::Element TransportField(ui::Context& c, const std::string& key, std::string_view transport,
                           const std::function<void(const std::string&)>& onChange);
// The icon picker: a button opening the icon menu.
ui::Element IconButton(ui::Context& c, const std::string& key, std::string_view icon,
                       const std::function<void(const std::string&)>& onPick, float glyphSize, float buttonSize,
                       ui::Color color);

// The user's text of a roaming setup error. installer is the roaming
// server's install script address, named in the "not installed" text; empty
// names none.
std::string TivraErrorText(const base::Error& err, std::string_view installer = {});
std::string describeTivraBuild(std::string_view name, int64_t version, std::string_view ghostty,
                               int64_t snapshot);

}  // namespace nadro::screens::connect
