// The App's stores, sheets and dialogs: built once by the constructor,
// opened and closed against each other, drawn above the main row. Also the
// per-frame check of a newly connected host, the agent integrations of a
// host and the sidebar footer's dots.

#include <algorithm>
#include <climits>

#include "internal/app/app.h"
#include "internal/gateway/admin.h"
#include "internal/screens/connect/connect.h"
#include "internal/screens/extras/pill.h"
#include "internal/theme/fonts.h"
#include "internal/wire/live_adapters.h"
#include "internal/wire/hostsheet.h"
#include "internal/wire/integrations.h"

namespace nadro::app {

namespace settings = screens::settings;
namespace hostsheet = screens::hostsheet;

// Hands fn to Options::Update, or runs it at once on the calling thread when there is none.
// Callers can count neither on fn having run when post returns nor on it running later.
void App::post(std::function<void()> fn) {
  if (opts_.Update)
    opts_.Update(std::move(fn));
  else
    fn();
}

std::optional<gateway::Client> App::clientFor(const std::string& host) const {
  if (!opts_.Client) return std::nullopt;
  return opts_.Client->For(host);
}

// Builds the stores first and the sheets after them, because the sheets are given raw pointers to
// them. A store that Options may supply is borrowed when given and otherwise made here and kept
// alive by a member of dlg_. Callbacks look up dlg_ when they run, so they may name a sheet that
// is built further down.
void App::initDialogs() {
  auto& d = dlg_;
  auto postFn = [this](std::function<void()> fn) { post(std::move(fn)); };

  d.prefs = opts_.Settings;
  // The stores made below share this one Storage, so it has to be settled before them; without
  // settings they write to memory.
  if (!d.prefs) {
    d.ownPrefs = std::make_unique<logic::MemoryStorage>();
    d.prefs = d.ownPrefs.get();
  }
  logic::Storage& prefs = *d.prefs;
  d.themes = std::make_unique<settings::ThemeStore>(prefs, opts_.SystemDark);
  d.terminal = opts_.TerminalPrefs;
  if (!d.terminal) {
    d.ownTerminal = logic::NewTerminalPrefsStore(prefs);
    d.terminal = d.ownTerminal.get();
  }
  // AppFontSize is 64 bits wide and is clamped before the cast to int, so 5000000000 becomes
  // 2147483647 instead of being cut to its low bits. This applies the value already stored; the
  // subscription further down handles later changes.
  theme::SetAppFontSize(int(std::clamp<int64_t>(d.terminal->Get().AppFontSize, INT_MIN, INT_MAX)));
  d.sidebar = std::make_shared<logic::SidebarPrefsStore>(prefs);
  d.glass = logic::NewWindowGlassStore(prefs);

  // Without a speech engine nothing reads the service key: the store keeps
  // it for the run only (never in the settings, never in a keyring).
  std::function<std::vector<platform::speech::Voice>()> voices;
  std::function<void()> speakTest;
  // An engine without preferences counts as no engine: voices and speakTest then stay empty
  // functions, and the sheet gets a store owned here.
  if (auto* sp = opts_.Extras.Speech; sp && sp->Prefs()) {
    d.speech = sp->Prefs();
    voices = [sp] { return sp->Voices(); };
    speakTest = [sp] { sp->SpeakTest(); };
  } else {
    d.ownSpeech = settings::NewSpeechPrefsStore(prefs, nullptr);
    d.speech = d.ownSpeech.get();
  }

  d.shortcuts = opts_.Shortcuts;
  if (!d.shortcuts) {
    d.ownShortcuts = logic::NewShortcuts(prefs);
    d.shortcuts = d.ownShortcuts.get();
  }
  d.surfaces = std::make_shared<logic::SurfaceMemoryStore>(prefs);
  logic::SoundEngine* engine = nullptr;
  if (opts_.Live) {
    engine = &opts_.Live->Sound();
  } else {
    d.ownSound = logic::NewSoundEngine(prefs, nullptr, {});
    engine = d.ownSound.get();
  }
  d.sound = settings::SoundPrefOf(*engine);

  std::function<logic::DesktopUpdateInfo()> desktop;
  // Stays an empty function without a desktop updater, which the fallback of the what's-new dialog
  // below tests for.
  if (auto* du = opts_.DesktopUpdate) desktop = [du] { return du->Info(); };

  screens::update::Deps ud;
  ud.Updater = opts_.Updater;
  ud.Runner = tasks_.get();
  ud.Storage = &prefs;
  ud.Current = [v = opts_.Version] { return v; };
  if (auto* du = opts_.DesktopUpdate) {
    ud.Releases = [du] { return du->Info().Releases; };
    ud.RefreshReleases = [du] { (void)du->Refresh(); };
  } else {
    ud.Releases = [] { return std::vector<logic::ReleaseNote>{}; };
    ud.RefreshReleases = [] {};
  }
  ud.Pace = std::chrono::milliseconds(500);
  d.update = std::make_unique<screens::update::Dialog>(std::move(ud));

  settings::Deps sd;
  sd.Themes = d.themes.get();
  sd.Terminal = d.terminal;
  sd.Sidebar = d.sidebar.get();
  sd.Glass = d.glass.get();
  sd.Speech = d.speech;
  sd.Shortcuts = d.shortcuts;
  sd.Sound = d.sound.get();
  sd.ApplyTheme = [this] { SetTheme(dlg_.themes->Pref()); };
  sd.Desktop = desktop;
  // dlg_.settings is not yet set while this function is made; it is assigned below and looked up
  // when the restart is asked for.
  sd.Restart = [this] {
    dlg_.settings->Close();
    dlg_.update->EndInline();
    dlg_.update->InstallUpdate();
  };
  sd.Update = postFn;
  sd.Runner = tasks_.get();
  sd.Apple = true;
  // A missing probe counts as available. A given one is asked here, once, and the sheet is handed
  // that answer.
  sd.GlassAvailable = !opts_.Extras.GlassAvailable || opts_.Extras.GlassAvailable();
  sd.SpeechVoices = voices;
  sd.SpeakTest = speakTest;
  sd.Fonts = opts_.Extras.Fonts;
  sd.PickFonts = opts_.Extras.PickFonts;
  sd.Connections = connectionsDeps();
  d.settings = std::make_unique<settings::Sheet>(std::move(sd));

  d.integrations = logic::NewIntegrationsStatus(
      {
          .Active = [this](const base::Context& ctx) { return fetchIntegrations(ctx); },
          .Host = [this](const base::Context& ctx, const std::string& host) { return fetchIntegrationsOn(ctx, host); },
      },
      *tasks_);

  hostsheet::Deps hd;
  hd.Client = [this] { return activeClient(); };
  hd.Update = postFn;
  hd.Runner = tasks_.get();
  hd.View = [this] { return lv_; };
  hd.Feed = opts_.HookFeed;
  hd.LocalLabel = [this] { return localLabel(); };
  hd.Integrations = d.integrations.get();
  d.host = std::make_unique<hostsheet::Sheet>(std::move(hd));

  screens::palette::Deps pd;
  pd.Input = [this] { return paletteInput(); };
  pd.JumpInput = [this] { return jumpInput(); };
  pd.OnJump = [this](const screens::palette::Target& t) { jump(t); };
  pd.Files = [this] { return paletteFiles(); };
  pd.Post = [this](std::function<void()> fn) { update(std::move(fn)); };
  pd.Runner = tasks_.get();
  pd.Commands = [this] { return paletteCommands(); };
  d.palette = std::make_unique<screens::palette::Palette>(std::move(pd));

  d.whatsNew = std::make_unique<hostsheet::WhatsNewDialog>(
      &prefs, desktop ? desktop : [] { return logic::DesktopUpdateInfo{}; });

  hostsheet::OutdatedDeps od;
  od.Storage = &prefs;
  // Copies of the options: the check runs on the dialog's background task.
  od.Client = [base = opts_.Client](const std::string& host) -> std::shared_ptr<hostsheet::HostClient> {
    if (!base) return nullptr;
    return wire::NewHostClient(base->For(host));
  };
  od.Update = postFn;
  od.Runner = tasks_.get();
  od.Desktop = true;
  od.SwitchMachine = opts_.OnSwitchMachine;
  d.outdated = std::make_unique<hostsheet::Outdated>(std::move(od));

  // The store may be borrowed from Options and outlive the App, so the subscription is kept in
  // unsub to be ended; a later change would otherwise reach a destroyed App.
  d.unsub.push_back(d.terminal->Subscribe([this] { post([this] { applyTerminalPrefs(); }); }));
  initExtras();

  Handle("openPalette", [this] { dlg_.palette->Toggle(); });
  Handle("jump", [this] { dlg_.palette->Toggle(); });
  Handle("commands", [this] { dlg_.palette->OpenCommands(); });
  Handle("openSettings", [this] { openSettings(); });
  Handle("openHostSheet", [this] { openHostSheet(); });
  Handle("checkForUpdates", [this] { CheckForUpdates(); });
}

void App::initExtras() {
  if (opts_.Extras.Fonts) dlg_.unsub.push_back(opts_.Extras.Fonts->Subscribe([this] { update({}); }));
  if (opts_.Extras.ApplyGlass) dlg_.unsub.push_back(dlg_.glass->Subscribe([this] {
      post([this] {
        // Read when the posted function runs and not when the change came, so two changes queued
        // together both apply the latest state.
        auto g = dlg_.glass->Get();
        opts_.Extras.ApplyGlass(g.Enabled, g.Style, g.Transparency);
      });
    }));
}

// Besides filling the deps this sets hosts_, and cd.Machines points to the same object, so hosts_
// has to live as long as the settings sheet uses it.
std::optional<settings::ConnectionsDeps> App::connectionsDeps() {
  if (!opts_.Live) return std::nullopt;
  live::Store* store = opts_.Live;
  hosts_ = wire::ConnectHosts(*store);
  settings::ConnectionsDeps cd;
  cd.Machines = hosts_.get();
  gateway::Client base = store->Client();
  // Captures a copy of the client and not the App, so the check reads no members that the UI
  // thread changes.
  cd.Check = [base](const base::Context& ctx, const std::string& host) {
    auto r = base.For(host).CheckHostVersion(ctx);
    return screens::connect::HostVersionCheck{std::string(gateway::HostVersionStateText(r.State)), r.Version,
                                              r.Hostname, r.Detail};
  };
  cd.Latency = [base](const base::Context& ctx, const std::string& host) {
    auto d = base.For(host).Latency(ctx);
    // A failed measurement gives zero with false; the flag has to be looked at, since zero alone
    // could be read as a very fast host.
    return std::pair<std::chrono::nanoseconds, bool>{d.value_or(std::chrono::nanoseconds(0)), d.has_value()};
  };
  cd.Switch = [store](const base::Context& ctx, const std::string& host) {
    return store->Tabs().OpenTabAndActivate({host, store->ActiveMuxFor(host)}, ctx);
  };
  cd.Active = [this] { return lv_.ActiveHost; };
  cd.Tivra = opts_.Tivra;
  return cd;
}

// ---- opening and closing ----

void App::openSettings() {
  // Works as a toggle: a second call closes the sheet and leaves the palette and the host sheet as
  // they are.
  if (dlg_.settings->IsOpen()) {
    dlg_.settings->Close();
    return;
  }
  dlg_.palette->Close();
  // Drops the sheet's rows; replies still on their way are ignored.
  dlg_.host->Close();
  dlg_.settings->Open();
}

void App::openHostSheet() {
  dlg_.palette->Close();
  dlg_.settings->Close();
  dlg_.host->OpenAt("integrations");
}

// The palette and both sheets are closed first, because dialogsView draws them all in one frame
// and does not choose between them.
void App::CheckForUpdates() {
  dlg_.palette->Close();
  dlg_.settings->Close();
  dlg_.host->Close();
  dlg_.update->CheckForUpdates();
}

std::shared_ptr<hostsheet::Daemon> App::activeClient() const {
  auto client = clientFor(lv_.ActiveHost);
  if (!client) return nullptr;
  return wire::NewHostDaemon(*client);
}

// Calls the hook on a change and not on each frame. IsOpen is part of the test, so closing the
// sheet in the middle of a recording also reports its end.
void App::syncRecording() {
  bool rec = dlg_.settings->IsOpen() && !dlg_.settings->Recording().empty();
  if (rec == dlg_.recording) return;
  dlg_.recording = rec;
  if (opts_.OnShortcutRecording) opts_.OnShortcutRecording(rec);
}

void App::dialogsView(ui::Context& c) {
  screens::extras::SpeechPill(c, opts_.Extras.Speech);
  dlg_.palette->View(c);
  dlg_.settings->View(c);
  dlg_.host->View(c);
  dlg_.whatsNew->View(c);
  dlg_.outdated->View(c);
  dlg_.update->View(c);
  updatePill(c);
  syncRecording();
}

void App::updatePill(ui::Context& c) {
  // Stays empty unless this is a desktop build with an update; the pill is called in both cases.
  std::string version;
  if (opts_.DesktopUpdate) {
    auto info = opts_.DesktopUpdate->Info();
    if (info.IsDesktop && info.UpdateAvailable) version = info.Latest;
  }
  dlg_.update->Pill(c, version);
}

// ---- hosts ----

void App::checkHost() {
  if (!opts_.Live) return;
  if (lv_.Health != live::SocketHealth::Connected) return;
  // Just the last checked host is remembered. Reconnecting to it starts no new check, while going
  // from A to B and back to A checks A twice.
  if (lv_.ActiveHost == outdatedFor_) return;
  outdatedFor_ = lv_.ActiveHost;
  dlg_.outdated->Check(lv_.ActiveHost);
  dlg_.integrations->Refresh();
}

std::optional<std::vector<logic::IntegrationRow>> App::fetchIntegrations(const base::Context& parent) const {
  // A background task: a fresh snapshot, never the frame's copy.
  std::string host = opts_.Live ? opts_.Live->Snapshot().ActiveHost : std::string();
  return fetchIntegrationsOn(parent, host);
}

std::optional<std::vector<logic::IntegrationRow>> App::fetchIntegrationsOn(const base::Context& parent,
                                                                           const std::string& host) const {
  auto client = clientFor(host);
  if (!client) return std::nullopt;
  // The request is limited to ten seconds within parent's own lifetime. cancel is called before
  // the result is looked at, so the failing path releases the context too.
  auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(10));
  auto got = gateway::Integrations(*client, ctx);
  cancel();
  if (!got.ok()) return std::nullopt;
  return wire::IntegrationRows(std::move(*got));
}

// The host dot is worked out before update may be overwritten. With a hook feed update waiting and
// a desktop build that is up to date, the result is {true, false}: the feed still lights the host
// dot, while the desktop's own state decides the update dot.
std::pair<bool, bool> App::footerDots() const {
  bool update = opts_.HookFeed && opts_.HookFeed->Info().UpdateAvailable;
  bool host = update || dlg_.integrations->Stale();
  if (lv_.Doctor)
    for (const auto& f : lv_.Doctor->Features)
      if (f.Status == "fail" || f.Status == "warn") host = true;
  if (opts_.DesktopUpdate) {
    auto info = opts_.DesktopUpdate->Info();
    if (info.IsDesktop) update = info.UpdateAvailable && !dlg_.update->Suppressed(info.Latest);
  }
  return {host, update};
}

// The live store's name for this machine wins over host_ unless it is empty.
std::string App::localLabel() const {
  std::string name = host_;
  if (opts_.Live)
    if (std::string known = opts_.Live->LocalMachineName(); !known.empty()) name = known;
  return screens::chrome::Strip::LocalMachineLabel(name);
}

}  // namespace nadro::app
