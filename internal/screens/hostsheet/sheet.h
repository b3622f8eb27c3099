// The daemon sheet: a modal dialog that shows and changes the active host's
// nadro-hook daemon: its agent integrations with a doctor report of what
// works on that host, its options and restart, its self-update, and its
// release notes. The sheet reaches the daemon only through Daemon.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "internal/live/view.h"
#include "internal/logic/doctor.h"
#include "internal/logic/integrations.h"
#include "internal/logic/update.h"
#include "internal/screens/hostsheet/notes.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::hostsheet {

// The daemon lacks the endpoint (it answered 404).
inline const base::Error ErrHookTooOld = base::Error::New("hook-too-old");
// The daemon refused a restart while an approval, prompt or update runs.
inline const base::Error ErrHookBusy = base::Error::New("nadro-hook is busy with an approval, prompt, or update");
// The payload of a failed update install: the daemon's "error" text, empty
// when it sent none or could not be reached.
struct ApplyError {
  std::string Message;
};

struct InstallResult {
  std::string Target;
  std::string Action;  // "installed", "uninstalled", ...
};
struct InstallReply {
  std::vector<logic::IntegrationRow> Integrations;
  std::vector<InstallResult> Results;
};

// The active host's daemon as the sheet uses it. Every call runs off the UI
// thread and ends when ctx does.
class Daemon {
 public:
  virtual ~Daemon() = default;
  virtual base::Result<std::vector<logic::IntegrationRow>> Integrations(const base::Context& ctx) = 0;
  // No targets: all agents. ErrHookTooOld when the daemon lacks the call.
  virtual base::Result<InstallReply> InstallIntegrations(const base::Context& ctx,
                                                         const std::optional<std::vector<std::string>>& targets) = 0;
  virtual base::Result<InstallReply> UninstallIntegrations(
      const base::Context& ctx, const std::optional<std::vector<std::string>>& targets) = 0;
  // The raw JSON of the daemon's settings.
  virtual base::Result<std::string> HookSettings(const base::Context& ctx) = 0;
  // Saves one setting; the raw JSON of the settings after it.
  virtual base::Result<std::string> SaveHookSetting(const base::Context& ctx, const std::string& name,
                                                    const std::string& value) = 0;
  // ErrHookBusy when the daemon is busy.
  virtual base::Error RestartHook(const base::Context& ctx) = 0;
  virtual base::Error CheckHookUpdate(const base::Context& ctx) = 0;
  // A failure carries an ApplyError.
  virtual base::Error ApplyHookUpdate(const base::Context& ctx) = 0;
  // Asks the daemon to re-run its checks; whether a report came before the
  // time-out (zero: the client's default) or the end of ctx.
  virtual bool RequestDoctorRefresh(const base::Context& ctx, std::chrono::nanoseconds timeout) = 0;
};

using Tab = std::string;

struct Deps {
  // The active host's daemon, or none.
  std::function<std::shared_ptr<Daemon>()> Client;
  // Runs a state change on the UI thread and redraws; absent: posted to the
  // framework's main thread.
  std::function<void(std::function<void()>)> Update;
  // The window's runner (required): the sheet's work runs on a scope of it.
  base::Runner* Runner = nullptr;
  // The live store's snapshot; absent: an empty one.
  std::function<live::View()> View;
  // The daemon update check; absent: no information.
  logic::UpdateCheck* Feed = nullptr;
  // The name shown while no host is active; absent: "local machine".
  std::function<std::string()> LocalLabel;
  // Time-out of a doctor refresh; zero: the client's default.
  std::chrono::nanoseconds DoctorTimeout{0};
  // The app-wide integration list.
  logic::IntegrationsStatus* Integrations = nullptr;
  // The clock of request time-outs and the restart poll; absent: real time.
  base::Clock* Clock = nullptr;
};

struct tabInfo {
  Tab id;
  std::string label;
  std::shared_ptr<const ui::SVG> icon;
  bool dot = false;
  // What the dot means, for assistive technology.
  std::string dotHint;
};

struct hooksBusy {
  std::string key;  // a target, "all", "update-all" or "uninstall-all"
  std::string op;   // "install" or "uninstall"
};

class Sheet {
 public:
  explicit Sheet(Deps d);
  // Cancels the requests in flight and waits for their tasks.
  ~Sheet();
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  void Open() { OpenAt("integrations"); }
  void OpenAt(const Tab& tab);
  void Close();
  bool IsOpen() const { return open_; }
  const Tab& tab() const { return tab_; }
  void View(ui::Context& c);

  // The navigation entries of this frame.
  std::vector<tabInfo> tabs();
  // What the sheet's state holds, for the app and tests.
  const std::optional<std::vector<logic::IntegrationRow>>& rows() const { return rows_; }
  const std::optional<logic::HookSettings>& settings() const { return settings_; }
  int restartState() const { return restart_; }
  bool refreshing() const { return checking_; }
  NotesState& notes() { return md_; }

 private:
  std::shared_ptr<Daemon> client() const { return d_.Client ? d_.Client() : nullptr; }
  live::View view() const { return d_.View ? d_.View() : live::View{}; }
  logic::UpdateInfo feed() const;
  void refreshFeed();
  std::string host() const;
  // Runs request off the UI thread; the function it returns is applied on
  // the UI thread unless the sheet was closed or reopened meanwhile.
  void async(std::function<std::function<void()>(const base::Context&)> request);
  void setTab(const Tab& tab);
  void reset();
  void cancelRequests();
  base::Clock& clock() const { return d_.Clock ? *d_.Clock : base::RealClock(); }

  // Integrations (and the doctor section under them).
  void fetchIntegrations();
  void runHooks(const std::string& op, const std::string& key, std::optional<std::vector<std::string>> targets);
  void freeze(const std::vector<logic::IntegrationRow>& ordered);
  void share();
  void integrations(ui::Context& c);
  void integrationRow(ui::Context& c, const logic::IntegrationRow& row);
  bool integrationsStale() const;
  void recheck();
  void doctorSection(ui::Context& c);
  void doctor(ui::Context& c);
  void checksList(ui::Context& c, const logic::DoctorReport& report);
  bool refreshButton(ui::Context& c);

  // Options, restart and update.
  void fetchSettings();
  void save(const std::string& name, const std::string& value, logic::HookSettings show);
  void settingsStatus(ui::Context& c);
  void saveFailedLine(ui::Context& c);
  void options(ui::Context& c);
  bool canRestart() const;
  void restartButton(ui::Context& c);
  void restartHook();
  void checkUpdate();
  std::optional<logic::HookUpdateStatus> daemonUpdate() const;
  void apply();
  void update(ui::Context& c);
  void updateStatus(ui::Context& c);

  void releaseNotes(ui::Context& c);

  Deps d_;
  bool open_ = false;
  Tab tab_ = "integrations";
  uint64_t gen_ = 0;
  std::optional<std::vector<logic::IntegrationRow>> rows_;
  bool rowsLoaded_ = false;
  std::optional<std::vector<std::string>> frozen_;
  bool showMissing_ = false;
  std::optional<hooksBusy> busy_;
  std::string message_;
  std::optional<logic::HookSettings> settings_;
  bool settingsLoaded_ = false;
  bool saveFailed_ = false;
  int restart_ = 0;  // 0 idle, 1 restarting, 2 busy, 3 failed
  std::optional<std::string> requested_;
  std::optional<std::string> applyFailed_;
  bool updateChecked_ = false;
  bool checking_ = false;
  bool refreshSettled_ = false;
  bool showChecks_ = false;
  NotesState md_;
  ui::ScrollState scroll_;

  std::vector<base::Runner::Task> tasks_;
  std::unique_ptr<base::Runner> runner_;
};

// The tabs' bordered button (text colour, hover background); whether it was
// clicked in this frame.
bool secondary(ui::Context& c, const std::string& label, const std::shared_ptr<const ui::SVG>& icon, bool disabled,
               ui::Color text, ui::Color hover);
// A command shown as code.
void codeChip(ui::Context& c, const std::string& text);

// The hint of an option's switch: the app's description when the
// translations have one for its name, else the daemon's summary.
std::string OptionHint(const logic::HookOption& o);

// Feature ids whose names and descriptions the app translates itself.
bool TranslatedFeature(std::string_view id);
// Consecutive checks of one group, in order: a group that comes back after
// another starts a new run.
std::vector<std::vector<logic::DoctorCheck>> CheckRuns(const std::vector<logic::DoctorCheck>& checks);

}  // namespace nadro::screens::hostsheet
