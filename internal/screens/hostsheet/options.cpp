// The Options tab with the daemon restart, and the Update tab.
#include <condition_variable>
#include <mutex>

#include "base/json/json.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/settings.h"
#include "internal/logic/version.h"
#include "internal/screens/connect/connect.h"
#include "internal/screens/hostsheet/sheet.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::hostsheet {

using i18n::T;
using theme::FS;
using namespace std::chrono_literals;

namespace {

// Draws the daemon's options, its restart button and its update state, and sends the user's
// changes to the daemon in background jobs. A job returns a closure that writes the result into
// the sheet, or null when there is nothing to write. Both tabs share settings_ and saveFailed_:
// save shows a change at once and takes it back if the daemon does not confirm it. A restart is
// followed by polling at this interval until no option is pending. An update is followed through
// the status in the daemon's report, with requested_ bridging the time until that status reacts.
constexpr auto kRestartPoll = 500ms;

// The daemon's raw settings as a HookSettings; none when unreadable.
std::optional<logic::HookSettings> parseSettings(const std::string& raw) {
  // Text that is not JSON ends here, before ParseHookSettings is asked.
  auto v = base::json::Parse(raw);
  if (!v.ok()) return std::nullopt;
  return logic::ParseHookSettings(*v);
}

// Waits d on clk; false when ctx ended first.
bool sleep(const base::Context& ctx, base::Clock& clk, base::Clock::duration d) {
  struct waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  // Shared with both callbacks, so one that runs late still finds a live mutex after this function
  // has returned.
  auto w = std::make_shared<waiter>();
  auto wake = [w] {
    std::lock_guard lock(w->mu);
    w->fired = true;
    w->cv.notify_all();
  };
  base::Timer timer = clk.AfterFunc(d, wake);
  // The timer and the end of the context use the same wake function, so whichever comes first ends
  // the wait.
  auto stop = ctx.AfterDone(wake);
  {
    std::unique_lock lock(w->mu);
    // Testing fired covers a wake that came before the wait began, and it ignores spurious
    // wakeups.
    w->cv.wait(lock, [&] { return w->fired; });
  }
  timer.Stop();
  stop();
  // Asks the context and not the waiter: if the time ran out and the context ended as well, the
  // result is false.
  return !ctx.Done();
}

// id is the value saved to the daemon and compared with AutoUpdate. label and hint are translation
// keys, looked up at each draw so that they follow a change of language.
struct mode {
  const char* id;
  const char* label;
  const char* hint;
};
const mode kModes[] = {
    {"ask", "hookSheet.autoUpdate.ask", "hookSheet.autoUpdate.askHint"},
    {"auto", "hookSheet.autoUpdate.auto", "hookSheet.autoUpdate.autoHint"},
    {"off", "hookSheet.autoUpdate.off", "hookSheet.autoUpdate.offHint"},
};

// The states in which the daemon is working on an update. updateStatus takes any of them as proof
// that a request was picked up.
bool busyState(std::string_view s) { return s == "waiting" || s == "installing" || s == "restarting"; }

}  // namespace

void codeChip(ui::Context& c, const std::string& text) {
  const auto& t = theme::Of(c);
  ui::Row(c)
      .AlignSelf(ui::AlignStart)
      .Padding({4, 8})
      .Radius({4})
      .Border(1, t.Line)
      .Background(t.BgTerm)
      .Children([&] { ui::Text(c, text).Font("JetBrains Mono").FontSize(FS(11)).SingleLine().TextColor(t.Ink); });
}

// ---- Options ----

std::string OptionHint(const logic::HookOption& o) {
  // A key lookup: T would answer an unknown key with the key itself. The
  // daemon's summary is plain text.
  std::string key = "hookSheet.option." + o.Name + ".about";
  return i18n::Exists(key) ? T(key) : connect::plainText(o.Summary, false);
}

void Sheet::fetchSettings() {
  // Settings already present are not fetched again. After a failure they are still missing, so a
  // later call tries once more.
  if (settings_) return;
  std::shared_ptr<Daemon> cl = client();
  if (!cl) {
    // Marks the attempt as finished, so settingsStatus says unavailable and not loading.
    settingsLoaded_ = true;
    return;
  }
  async([this, cl](const base::Context& ctx) -> std::function<void()> {
    auto res = cl->HookSettings(ctx);
    std::optional<logic::HookSettings> s;
    if (res.ok()) s = parseSettings(*res);
    bool ok = res.ok();
    return [this, s, ok] {
      settingsLoaded_ = true;
      // A failed call leaves settings_ alone, while an answer that cannot be read sets it to none.
      if (ok) settings_ = s;
    };
  });
}

// show is the complete settings as they should look after the change; it is displayed before the
// daemon has answered. name and value are what is sent.
void Sheet::save(const std::string& name, const std::string& value, logic::HookSettings show) {
  std::shared_ptr<Daemon> cl = client();
  if (!cl) return;
  // Must be copied before the next line replaces it, because the closure needs it to undo the
  // change.
  std::optional<logic::HookSettings> prev = settings_;
  settings_ = std::move(show);
  saveFailed_ = false;
  async([this, cl, name, value, prev](const base::Context& ctx) -> std::function<void()> {
    auto res = cl->SaveHookSetting(ctx, name, value);
    std::optional<logic::HookSettings> s;
    if (res.ok()) s = parseSettings(*res);
    return [this, s, prev] {
      // The daemon's own answer replaces the assumed one. A failed call and an unreadable answer
      // both end in the other branch, which restores the old settings and shows the failure line.
      if (s) {
        settings_ = s;
      } else {
        settings_ = prev;
        saveFailed_ = true;
      }
    };
  });
}

void Sheet::settingsStatus(ui::Context& c) {
  ui::Text(c, T(settingsLoaded_ ? "hookSheet.settingsUnavailable" : "common.loading"))
      .FontSize(FS(11.5f))
      .TextColor(theme::Of(c).InkDim);
}

void Sheet::saveFailedLine(ui::Context& c) {
  if (saveFailed_) ui::Text(c, T("hookSheet.saveFailed")).FontSize(FS(11.5f)).TextColor(theme::Of(c).Danger);
}

// True when a gateway is known and lists the "restart" capability. Otherwise options shows the
// command to type in place of the button.
bool Sheet::canRestart() const {
  auto g = view().Gateway;
  return g && g->HasCapability("restart");
}

void Sheet::options(ui::Context& c) {
  if (!settings_) {
    settingsStatus(c);
    return;
  }
  const auto& t = theme::Of(c);
  ui::Column(c).Gap(16).Children([&] {
    kit::SettingsCard(c, [&] {
      // Loops by index and reads settings_ afresh each turn, because save replaces the whole
      // object in the middle of the loop.
      for (size_t i = 0; i < settings_->Options.size(); i++) {
        const logic::HookOption& o = settings_->Options[i];
        std::string hint = OptionHint(o);
        auto [on, changed] =
            kit::SettingsSwitchRow(c, connect::plainText(o.Name, false), hint, o.Value, false);
        if (changed) {
          // The change shows at once; the rows after this one read the
          // settings it put in place.
          logic::HookSettings copy = *settings_;
          copy.Options[i].Value = on;
          // Copied first: o refers into the settings that save is about to replace.
          std::string name = o.Name;
          save(name, on ? "on" : "off", std::move(copy));
        }
      }
    });
    if (settings_ && settings_->Pending()) {
      ui::Column(c).Gap(6).Children([&] {
        ui::Text(c, T("hookSheet.restartToApply")).FontSize(FS(11)).TextColor(t.InkDim);
        if (canRestart())
          restartButton(c);
        else
          codeChip(c, "nadro-hook service restart");
      });
    }
    saveFailedLine(c);
  });
}

// restart_ has four values: 0 for idle, 1 while a restart runs, 2 when the daemon refused because
// it is busy, and 3 when it failed. In states 2 and 3 the button works again, with a line of
// explanation under it.
void Sheet::restartButton(ui::Context& c) {
  const auto& t = theme::Of(c);
  ui::Column(c).Gap(6).Children([&] {
    ui::Row(c).Justify(ui::AlignStart).Children([&] {
      std::string label = T(restart_ == 1 ? "desktopHookRestart.restarting" : "desktopHookRestart.button");
      if (secondary(c, label, icons::RefreshArrows, restart_ == 1, t.Ink, t.Ink.Alpha(0.05f))) restartHook();
    });
    if (restart_ == 2) ui::Text(c, T("desktopHookRestart.busy")).FontSize(FS(11)).TextColor(t.Warn);
    if (restart_ == 3) ui::Text(c, T("desktopHookRestart.failed")).FontSize(FS(11)).TextColor(t.Danger);
  });
}

void Sheet::restartHook() {
  std::shared_ptr<Daemon> cl = client();
  if (!cl) return;
  restart_ = 1;
  // Fetched here so the job needs just the pointer; the clock has to outlive the job.
  base::Clock* clk = &clock();
  async([this, cl, clk](const base::Context& ctx) -> std::function<void()> {
    // A refused restart ends the job at once, with no polling.
    if (base::Error err = cl->RestartHook(ctx)) {
      int state = base::Is(err, ErrHookBusy) ? 2 : 3;
      return [this, state] { restart_ = state; };
    }
    // The daemon comes back without pending options once restarted.
    while (sleep(ctx, *clk, kRestartPoll)) {
      auto res = cl->HookSettings(ctx);
      // Errors are expected while the daemon is down, so they just lead to the next try.
      if (!res.ok()) continue;
      std::optional<logic::HookSettings> s = parseSettings(*res);
      // Settings that still have pending options mean the restart has not taken effect yet, so
      // polling goes on.
      if (s && !s->Pending())
        return [this, s] {
          settings_ = s;
          restart_ = 0;
          saveFailed_ = false;
        };
    }
    // Reached only when the context ended during a wait.
    return [this] { restart_ = 3; };
  });
}

// ---- Update ----

void Sheet::checkUpdate() {
  if (updateChecked_) return;
  // Set before anything else, so repeated calls do one check, even if there was no client the
  // first time.
  updateChecked_ = true;
  // Comes before the client test because the feed is refreshed even without a daemon.
  refreshFeed();
  std::shared_ptr<Daemon> cl = client();
  if (!cl) return;
  // The answer is not used, so the job neither captures the sheet nor returns a closure. The
  // status is read from the Doctor report by daemonUpdate.
  async([cl](const base::Context& ctx) -> std::function<void()> {
    (void)cl->CheckHookUpdate(ctx);
    return nullptr;
  });
}

std::optional<logic::HookUpdateStatus> Sheet::daemonUpdate() const {
  auto r = view().Doctor;
  if (!r) return std::nullopt;
  return r->Update;
}

void Sheet::apply() {
  std::shared_ptr<Daemon> cl = client();
  if (!cl) return;
  auto st = daemonUpdate();
  // Holds the error that was already there when the user asked, or an empty string. Having a value
  // at all means a request is under way, and the text lets updateStatus tell a new error from the
  // old one.
  requested_ = st ? st->Error.value_or("") : "";
  applyFailed_.reset();
  async([this, cl](const base::Context& ctx) -> std::function<void()> {
    base::Error err = cl->ApplyHookUpdate(ctx);
    // On success requested_ stays set; updateStatus clears it once the daemon's status moves.
    if (!err) return nullptr;
    const ApplyError* ae = base::As<ApplyError>(err);
    // Errors of other types give an empty message, which is drawn as the general failure text.
    std::string msg = ae ? ae->Message : "";
    return [this, msg] {
      requested_.reset();
      applyFailed_ = msg;
    };
  });
}

void Sheet::updateStatus(ui::Context& c) {
  const auto& t = theme::Of(c);
  logic::UpdateInfo f = feed();
  std::optional<logic::HookUpdateStatus> st = daemonUpdate();
  logic::HookUpdateView v = logic::HookUpdateViewOf(st, f.UpdateAvailable, f.Current, f.Latest);
  if (requested_ && st) {
    std::string err = st->Error.value_or("");
    // Three signs end the wait: the daemon is working, it reports a different error, or it is
    // idle, knows the latest version and has nothing to install. If the stored error was "no
    // space", seeing "no space" again keeps waiting, while "no network" ends it.
    if (busyState(st->State) || (!err.empty() && err != *requested_) ||
        (st->State == "idle" && !st->Latest.value_or("").empty() && !st->Available))
      requested_.reset();
  }
  // Versions, states and errors come from the daemon and the feed.
  std::string current = connect::plainText(v.Current, false);
  std::string latest = connect::plainText(v.Latest, false);
  std::string verr = connect::plainText(v.Error, false);
  if (v.Kind == "none") return;
  if (v.Kind == "current") {
    ui::Column(c).Gap(4).Children([&] {
      ui::Text(c, T("settings.upToDate", {{"version", current}})).FontSize(FS(11.5f)).TextColor(t.InkDim);
      if (!verr.empty()) ui::Text(c, verr).FontSize(FS(11)).TextColor(t.InkDim);
    });
    return;
  }
  // A failed request goes before the error in the daemon's status, which is itself hidden while an
  // update runs.
  std::string errLine;
  if (applyFailed_)
    errLine = applyFailed_->empty() ? T("settings.updateApplyFailed") : connect::plainText(*applyFailed_, false);
  else if (v.Kind != "busy")
    errLine = verr;
  ui::Column(c)
      .Gap(6)
      .Padding({10, 12})
      .Radius({6})
      .Border(1, t.Accent.Alpha(0.3f))
      .Background(t.Accent.Alpha(0.06f))
      .Children([&] {
        ui::Text(c, T("settings.updateAvailable", {{"latest", latest.empty() ? "?" : latest},
                                                   {"current", current.empty() ? "?" : current}}))
            .FontSize(12)
            .FontWeight(theme::FW(400))
            .TextColor(t.Ink);
        // A request the daemon has not reacted to yet is shown as "starting", which also keeps the
        // button away so it cannot be pressed twice.
        if (v.Kind == "busy" || requested_) {
          std::string key = v.Kind == "busy" ? "settings.updateState." + v.State : "settings.updateState.starting";
          ui::Text(c, T(key)).FontSize(FS(11)).TextColor(t.InkDim);
        } else if (v.Kind != "apply" || applyFailed_) {
          // The command to type appears when the view offers no direct update, and also after a
          // failed request, in place of the button.
          ui::Text(c, T("settings.updateHow")).FontSize(FS(11)).TextColor(t.InkDim);
          codeChip(c, "nadro-hook update");
        } else if (kit::AccentButton(c, T("settings.updateNow"), false)) {
          apply();
        }
        if (!errLine.empty()) ui::Text(c, errLine).FontSize(FS(11)).TextColor(t.Danger);
      });
}

void Sheet::update(ui::Context& c) {
  ui::Column(c).Gap(16).Children([&] {
    updateStatus(c);
    if (settings_) {
      std::string current = settings_->AutoUpdate;
      std::string hint;
      std::vector<kit::Choice> choices;
      // A mode that is not in the table leaves the hint empty, since no id matches it.
      for (const mode& m : kModes) {
        kit::Choice ch;
        ch.ID = m.id;
        ch.Label = T(m.label);
        choices.push_back(ch);
        if (current == m.id) hint = T(m.hint);
      }
      kit::SettingsCard(c, [&] {
        kit::SettingsRow(c, T("hookSheet.autoUpdateLabel"), hint, [&] {
          auto [id, changed] = kit::SegmentedControl(c, choices, current, theme::Of(c).Ink);
          // Choosing the mode already set sends nothing to the daemon.
          if (changed && id != current) {
            // Works on a copy, because save must still find the old settings in settings_ to be
            // able to restore them.
            logic::HookSettings copy = *settings_;
            copy.AutoUpdate = id;
            save("auto-update", id, std::move(copy));
          }
        });
      });
    } else {
      settingsStatus(c);
    }
    // The flag is shared with the Options tab, so a failed save from there shows here too until
    // another save starts or a restart completes.
    saveFailedLine(c);
  });
}

}  // namespace nadro::screens::hostsheet
