// The start-up sequence of nadro-desk, the quit handler and the end of the
// process.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

#include "base/os/file.h"
#include "base/thread_pool.h"
#include "base/path/path.h"
#include "internal/desk/display.h"
#include "internal/desk/folder.h"
#include "internal/desk/log.h"
#include "internal/desk/program.h"
#include "internal/desk/feed.h"
#include "internal/i18n/catalog.h"
#include "internal/i18n/framework.h"
#include "internal/screens/recovery/recovery.h"
#include "internal/screens/settings/sheet.h"
#include "internal/session/session.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/tasks.h"
#include "internal/theme/fonts.h"
#include "internal/tivra/tivra.h"
#include "internal/tivrahost/identity.h"
#include "internal/tivrahost/live_store.h"
#include "internal/wire/turns.h"
#include "internal/workspace/workspace.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/context_menu.h"
#include "ruvo/menu.h"
#include "ruvo/modules.h"
#include "ruvo/page.h"
#include "ruvo/secrets.h"
#include "ruvo/single_instance.h"
#include "ruvo/ui/fonts.h"
#include "ruvo/ui/ui.h"
#include "ruvo/ui/window.h"

#ifndef NADRO_DESK_VERSION
#define NADRO_DESK_VERSION ""
#endif

namespace nadro::desk {

std::string AppVersion() { return NADRO_DESK_VERSION; }

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The shell log as the booter and the remote-only mode write it; closed by
// the entry point after the run loop ended (later lines are dropped).
class ShellLog final : public platform::boot::Writer {
 public:
  explicit ShellLog(std::shared_ptr<platform::boot::Writer> w) : w_(std::move(w)) {}
  void Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (w_) w_->Write(bytes);
  }
  void Close() {
    std::lock_guard lock(mu_);
    w_.reset();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<platform::boot::Writer> w_;
};

// Moves the per-session sent lists older versions kept in the settings into
// the history database, or holds them in memory when it does not open.
void openHistory(Program& p) {
  auto lists = logic::StoredSentLists(*p.settings);
  auto db = store::sentdb::DB::Open(base::path::Join(p.userData, "history.db"));
  if (!db) {
    Logf("sent history: {}", db.error().Message());
    auto mem = std::make_shared<logic::MemSentHistory>();
    (void)mem->Import(lists);
    p.history = mem;
    return;
  }
  p.historyDB = *db;
  p.history = *db;
  if (base::Error e = (*db)->Import(lists)) {
    Logf("sent history: importing from settings: {}", e.Message());
    return;
  }
  if (lists.empty()) return;
  for (const auto& [id, texts] : lists) p.settings->Delete("nadro.sent." + id);
  if (base::Error e = p.settings->Flush()) Logf("settings: {}", e.Message());
  Logf("sent history: moved {} sessions' lists from settings", lists.size());
}

// A fatal start-up failure once a display is known: its line on standard
// error, then the window on the recovery screen with that text, drawn with
// the system's fonts when the embedded ones failed. Retry starts the program
// again; closing the window ends it with 1.
int recover(ruvo::Application& app, const std::string& message, bool systemFonts) {
  Log(message);
  static screens::recovery::Screen screen;
  static ruvo::WindowPtr window;
  screen.Diagnostic = message;
  screen.Fatal = true;
  screen.SystemFonts = systemFonts;
  screen.OnRetry = [&app] { app.Relaunch(); };
  app.WhenReady([&app] {
    screen.Dark = ruvo::Theme.IsDark();
    const auto& page = (screen.Dark ? screens::recovery::DarkPalette() : screens::recovery::LightPalette())
        [screens::recovery::Palette::Page];
    ruvo::WindowOptions o;
    o.Title = kAppName;
    o.Width = 1440, o.Height = 900;
    o.MinWidth = 1000, o.MinHeight = 560;
    o.BackgroundColor = fmt::format("#{:02x}{:02x}{:02x}", page.R, page.G, page.B);
    auto view = ruvo::ui::View([](ruvo::ui::Context& c) { screen.View(c); });
    o.Content = std::make_shared<ruvo::ui::WindowContent>(*view);
    window = ruvo::NewWindow(o);
    window->OnClosed([&app] { ruvo::post([&app] { app.Quit(); }); });
  });
  if (base::Error e = app.Run()) Log(e.Message());
  return 1;
}

// Runs f on the background pool and hands back its result; when the pool
// refuses (its shutdown began), f runs here.
template <class F>
auto onPool(F f) -> std::future<std::invoke_result_t<F&>> {
  auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F&>()>>(std::move(f));
  auto result = task->get_future();
  if (!base::BackgroundPool().Submit([task] { (*task)(); })) (*task)();
  return result;
}

// Read-aloud speech over the engine's back end (none when the engine is
// missing), told of every finished turn by the sound engine.
void makeSpeech(Program& p) {
  p.speechPrefs = p.speechPrefsOpening.get();
  MakeRunner(p);
  p.speech = std::make_unique<screens::extras::Speech>(screens::extras::SpeechOptions{
      .Prefs = p.speechPrefs.get(),
      .Backend = p.speechBackend.get(),
      .OnChange = p.update.Redraw(),
      .Active = [&p] {
        std::string host = p.hub->ActiveHost();
        return logic::SoundTarget{host, p.hub->MuxFor(host)};
      },
      .Turns = [&p](const std::string& host, const std::string& mux, const std::string& source,
                    const std::string& session) -> std::shared_ptr<screens::extras::TurnSession> {
        std::string tab = p.live->Tabs().State()->ActiveID;
        // The agent's own transcript: the last argument names a subagent.
        auto s = p.transcripts->For(tab, host, mux, source, session, "");
        return s ? std::make_shared<wire::TranscriptTurns>(std::move(s)) : nullptr;
      },
      .Runner = p.runner.get(),
  });
  (void)p.live->Sound().RegisterDoneListener(
      [speech = p.speech.get()](const logic::SoundTarget& t, const logic::SoundNode& n) {
        return speech->OnAgentDone(t, n);
      });
}

}  // namespace

void Program::OnBooted() {
  if (booted_) return;
  booted_ = true;
  live->Start();
  StartHookFeed({
      .SubscribeCheck = [this](std::function<void()> f) { (void)hookFeed->Subscribe(std::move(f)); },
      .SubscribeStore = [this](std::function<void()> f) { (void)live->Subscribe(std::move(f)); },
      .ActiveHost = [this] { return live->Snapshot().ActiveHost; },
      .ActiveHostChanged = [this] { hookFeed->ActiveHostChanged(); },
      .Redraw = update.Redraw(),
  });
}

void Program::AwaitHistory() {
  if (historyOpening.valid()) historyOpening.get();
}

void Program::AwaitStartupTasks() {
  AwaitHistory();
  if (speechBackend.valid()) speechBackend.wait();
  if (speechPrefsOpening.valid()) speechPrefsOpening.wait();
  if (catalogsDecoding.valid()) catalogsDecoding.wait();
}

void Program::Quit() {
  // A boot under way is cancelled: its outcome would start the live store
  // while the quit closes it, and nothing joins the pool's task later.
  if (shell) shell->Close();
  // The start-up's own tasks end first: the history's may still write the
  // settings, and none may outlive the objects it uses.
  AwaitStartupTasks();
  if (demo) demo->Close();
  // The App closes the session screen, which disposes its attaches; then
  // no background work of the screens may outlive what it uses.
  if (main) main->Close();
  if (runner) {
    (void)runner->Close();
    // Work that ignores the cancel must not hold up the quit for ever. The
    // wait runs on a thread of its own holding the runner; when it is given
    // up that thread is detached to end with the work (it holds nothing but
    // the runner and its signal), and the process's exit names the
    // background pool's tasks still running.
    auto ended = std::make_shared<logic::Signal>();
    std::thread waiter([r = runner, ended] {
      r->Wait();
      ended->Fire();
    });
    if (ended->WaitFor(kQuitWait)) {
      waiter.join();
    } else {
      Logf("quit: background work did not end within {}s, left running", kQuitWait.count());
      waiter.detach();
    }
  }
  if (tivra) tivra->Close();
  if (speech) speech->Close();
  if (live) live->Close();
  // The update checks' fetches are cancelled and joined: this object is
  // never destroyed, so nothing joins their threads later.
  auto report = [](bool ended, const char* name) {
    if (!ended) Logf("quit: the {} did not end within {}s, left running", name, kQuitWait.count());
  };
  if (hookFeed) report(hookFeed->ShutdownWithin(kQuitWait), "daemon update check");
  if (desktopUpdate) report(desktopUpdate->ShutdownWithin(kQuitWait), "desktop update check");
  if (analytics) analytics->Close();
  if (menu) menu->Stop();
  if (settings) (void)settings->Flush();
  if (booter)
    if (base::Error e = booter->Stop()) Logf("boot: {}", e.Message());
  if (remoteOnly) remoteOnly->Close();
}

int Main(int argc, char** argv) {
  // 1. The command line.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Parsed parsed = ParseFlags(argc > 0 ? argv[0] : "nadro-desk", args);
  if (parsed.Exit >= 0) {
    std::fputs(parsed.Output.c_str(), stderr);
    return parsed.Exit;
  }
  // Without an X display nothing can be shown, not even why: end at once.
  if (std::string why = DisplayProblem(); !why.empty()) {
    Log(why);
    return 1;
  }

  // The macOS back end over our AppKit layer (GTK on X11) runs the windows.
  ruvo::setBackendFactory([] { return std::make_unique<ruvo::darwin::Backend>(); });
  ruvo::setContextMenuHook(ruvo::darwin::installContextMenuHook);
  // WM_CLASS, matched by the desktop entry's StartupWMClass.
  g_set_prgname("nadro-desk");
  ruvo::Application& app = ruvo::App();
  app.SetName(kAppName);
  app.SetVersion(AppVersion());

  // 2. One instance: a later launch hands its command line to the first.
  if (!ruvo::RequestSingleInstanceLock()) return 0;

  static Program* prog = new Program(app);  // lives until the process ends
  Program& p = *prog;
  p.flags = parsed.Flags;
  // Whether the speech engine is there is known only once it started (tens
  // of milliseconds); read-aloud speech takes the answer when it is made.
  // The engine's start sets the process locale for itself (and puts it
  // back): it runs once the toolkit has set the locale from the
  // environment at the framework's start, never beside it. Queued first,
  // it starts before the ready callbacks below that take its answer.
  app.WhenReady([&p] { p.speechBackend = onPool([] { return platform::speech::NewBackend(); }); });
  // The embedded translations (every language) are decoded at the first
  // translation asked for, the menu's at the latest; a task does it first.
  p.catalogsDecoding = onPool([] { (void)i18n::Embedded(); });

  // 3. The workspace folder.
  auto ws = workspace::Open(WorkspaceFolder(p.flags.Dir));
  if (!ws) return recover(app, ws.error().Message(), false);
  p.workspace = std::move(*ws);

  // 4. The login shell, for every shell started later.
  if (std::string sh = session::LoginShell(); !sh.empty()) ::setenv("SHELL", sh.c_str(), 1);

  // 5. The embedded fonts.
  if (base::Error e = theme::RegisterFonts()) return recover(app, e.Message(), true);

  // 6. The user-data folder.
  if (std::string dir = env("NADRO_DATA_DIR"); !dir.empty()) app.SetPath("userData", dir);
  auto userData = app.Path("userData");
  if (!userData) return recover(app, userData.error().Message(), false);
  p.userData = *userData;
  if (base::Error e = base::os::MkdirAll(p.userData, 0700)) return recover(app, e.Message(), false);

  // 7, 8. The settings, with what the previous desktop app had stored.
  auto settings = store::OpenSettings(base::path::Join(p.userData, "settings.json"));
  if (!settings) return recover(app, settings.error().Message(), false);
  p.settings = std::move(*settings);
  if (auto n = p.settings->MigrateFromTauri(store::TauriSettingsPath()); !n)
    Logf("settings: migrating from the Tauri app: {}", n.error().Message());
  else if (*n > 0)
    Logf("settings: migrated {} keys from the Tauri app", *n);

  // 9. The sent-message history. Opening it (a new database is created) and
  // moving the old lists touch only its file and the settings' sent-list
  // keys, so it runs beside the next steps; the window builder, its first
  // user, waits for it.
  p.historyOpening = onPool([&p] { openHistory(p); });

  // 10. Translations.
  i18n::Init(p.settings.get());
  if (base::Error e = i18n::RegisterFrameworkCatalog()) Logf("i18n: {}", e.Message());

  // 11. Imported fonts.
  auto fonts = store::OpenImportedFonts(base::path::Join(p.userData, "fonts"),
                                        [](std::string_view data, std::string_view family) {
                                          return ruvo::ui::RegisterFont(data, family);
                                        });
  if (!fonts) {
    Logf("fonts: {}", fonts.error().Message());
  } else {
    p.fonts = std::move(*fonts);
    if (auto n = p.fonts->MigrateFromTauri(store::TauriFontsPath()); !n)
      Logf("fonts: migrating from the Tauri app: {}", n.error().Message());
    else if (*n > 0)
      Logf("fonts: migrated {} imported fonts from the Tauri app", *n);
  }

  // 12. Analytics, unless NADRO_ANALYTICS is "0".
  if (platform::analytics::Enabled()) {
    std::string version = app.Version();
    p.analytics = platform::analytics::New({
        .MeasurementID = platform::analytics::DefaultMeasurementID(),
        .Settings = p.settings.get(),
        .Version = version.empty() ? "dev" : version,
        .Language = i18n::Language(),
        .OSVersion = platform::analytics::SystemVersion(),
    });
  }

  // 13. The theme override.
  p.theme = env("NADRO_THEME");

  // 14, 15. The shell log and the daemon bootstrapper.
  auto shellLog = std::make_shared<ShellLog>(platform::boot::OpenShellLog(base::path::Join(p.userData, "shell.log")));
  p.shellLog = shellLog;
  p.booter = std::make_unique<platform::boot::Booter>(platform::boot::Options{.Log = p.shellLog});

  // 16. Remote-only mode over the in-process bridge.
  p.remoteOnly = std::make_unique<RemoteOnly>(RemoteOnlyDeps{.Log = p.shellLog});

  // 17. The gateway client, its event hub and the transcript sessions.
  p.hub = gateway::NewHub({.Client = p.client,
                           .Trees = std::make_shared<gateway::TreeCache>(),
                           .ValidDoctor = gateway::validDoctorReport});
  p.transcripts = gateway::NewTranscriptSessions(p.client);

  // 18, 19. Sounds and the live store.
  p.sound = platform::sound::NewPlayer();
  p.live = std::make_unique<live::Store>(live::Deps{
      .Client = p.client,
      .Hub = p.hub.get(),
      .Settings = p.settings.get(),
      .Transcripts = p.transcripts.get(),
      .Player = p.sound.get(),
      .Focused = [&p] { return p.focused.load(); },
  });

  // 20-24. The roaming-link manager.
  if (auto res = app.Path("resources")) tivra::SetResourcesDir(*res);
  ruvo::SecretsModule secrets;
  auto identity = tivrahost::KeychainIdentity({
      .Get = [secrets](const std::string& name) -> base::Result<std::string> {
        auto b = secrets.Get(name);
        if (!b) return b.error();
        return std::string(b->begin(), b->end());
      },
      .Set = [secrets](const std::string& name, const std::string& bytes) {
        return secrets.Set(name, ruvo::platform::Bytes(bytes.begin(), bytes.end()));
      },
      .NotFound = ruvo::ErrSecretNotFound(),
  });
  p.tivra = std::make_unique<tivrahost::Manager>(tivrahost::Deps{
      .Store = std::make_shared<tivrahost::LiveStore>(*p.live),
      .Client = p.client,
      .Identity = identity,
      .Changed = p.update.Redraw(),
  });
  (void)onPool([&p, hosts = p.live->RecentHosts()] { p.tivra->Sync(hosts); });
  p.tivraLoaded = !tivra::Load();

  // 25. Sleep, wake and network changes.
  ruvo::Power.OnSuspend([&p] { p.tivra->Pause(); });
  ruvo::Power.OnResume([&p] { p.tivra->Wake(); });
  ruvo::Network.OnChanged([&p](ruvo::NetworkStatus) { p.tivra->NetworkChanged(); });

  // 26, 27. The release feeds and the two update checks.
  p.feeds = std::make_shared<platform::feeds::Fetcher>();
  p.feeds->URLs = platform::feeds::DefaultURLs();
  auto fetch = [f = p.feeds](const base::Context& ctx, std::string_view path, bool fresh) {
    return f->Fetch(ctx, path, fresh);
  };
  // The checks run on scopes of the program's runner, whose close at the
  // quit cancels them.
  MakeRunner(p);
  p.hookFeed = std::make_unique<logic::UpdateCheck>(
      logic::UpdateCheckDeps{
          .Storage = p.settings.get(),
          .Desktop = true,
          .FetchManifest = fetch,
          .CheckHostVersion = platform::feeds::HookFeed(p.client),
          .ActiveHost = [&p] { return p.live->Snapshot().ActiveHost; },
      },
      *p.runner);
  // A build without a desktop feed lists the releases of its installed
  // AppStream metainfo, so an upgraded package still shows its notes.
  p.metainfo = InstalledMetainfo("/proc/self/exe");
  p.desktopUpdate = std::make_unique<logic::DesktopUpdate>(
      logic::DesktopUpdateDeps{.FetchManifest = WithAppStreamReleases(fetch, p.metainfo)},
      *p.runner);

  // 28. Read-aloud speech, told of every finished turn by the sound engine.
  // It is made when the framework is ready, before the window (registered
  // below) and so before the live store starts: no finished turn is missed.
  // Its preferences store reads the keychain, a round trip to the secret
  // service, meanwhile.
  p.speechPrefsOpening = onPool([&p] {
    return screens::settings::NewSpeechPrefsStore(*p.settings);
  });
  app.WhenReady([&p] { makeSpeech(p); });

  // 29. Shortcuts, terminal preferences and the native menu.
  p.shortcuts = logic::NewShortcuts(*p.settings);
  p.terminalPrefs = logic::NewTerminalPrefsStore(*p.settings);
  // A font setting naming another face of an imported family names its
  // family's own font from now on.
  if (p.fonts) screens::settings::CanonicalFontPrefs(*p.fonts, *p.terminalPrefs);
  // Its click and the menu's actions reach the App's actions, which join
  // with the App.
  // Menu items run the App's actions on the UI thread.
  auto run = [&p](const std::string& id) {
    p.update([&p, id] {
      if (p.main) (void)p.main->Do(id);
    });
  };
  auto checkItem = ruvo::Item({.Label = i18n::T("desktopUpdate.menuItem"),
                               .Click = [run](ruvo::MenuItem&, ruvo::Window*) { run("checkForUpdates"); }});
  logic::Translate tr = [](std::string_view key) { return i18n::T(key); };
  p.menu = platform::menu::StartSync(*p.shortcuts, tr,
                                     {.AppName = app.Name(),
                                      .AppItems = {checkItem},
                                      .OnAction = run});
  i18n::Subscribe([&p, checkItem, tr] {
    checkItem->SetLabel(i18n::T("desktopUpdate.menuItem"));
    p.menu->SetTranslator(tr);
  });

  // 30. The window when ready; the quit handler at the before-quit event.
  app.WhenReady([&p] { BuildWindow(p); });
  app.OnBeforeQuit([&p](ruvo::QuitEvent*) { p.Quit(); });

  // 31. The run loop; then the two files.
  if (base::Error e = app.Run()) {
    Log(e.Message());
    p.AwaitStartupTasks();
    return 1;
  }
  shellLog->Close();
  p.AwaitStartupTasks();
  if (p.historyDB) (void)p.historyDB->Close();
  return 0;
}

}  // namespace nadro::desk
