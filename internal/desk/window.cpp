// The main window builder and the functions through which the screens reach
// the window (glass).
#include <fmt/format.h>

#include <cstdio>

#include "base/path/path.h"
#include "internal/desk/dialogs.h"
#include "internal/desk/display.h"
#include "internal/desk/feed.h"
#include "internal/desk/program.h"
#include "internal/desk/previews.h"
#include "internal/desk/terminal.h"
#include "internal/desk/visuals.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/plain.h"
#include "internal/logic/window_glass.h"
#include "internal/markdown/diagrams.h"
#include "internal/platform/glass/glass.h"
#include "internal/screens/update/dialog.h"
#include "internal/webview/policy.h"
#include "internal/wire/session.h"
#include "internal/wire/tivra.h"
#include "base/thread_pool.h"
#include "ruvo/clipboard.h"
#include "internal/theme/theme.h"
#include "internal/wire/live_adapters.h"
#include "ruvo/mainloop.h"
#include "ruvo/modules.h"
#include "ruvo/single_instance.h"
#include "ruvo/ui/ui.h"
#include "ruvo/ui/window.h"

namespace nadro::desk {

namespace {

std::string hex(const ruvo::ui::Color& c) { return fmt::format("#{:02x}{:02x}{:02x}", c.R, c.G, c.B); }

// The theme the window is drawn in: the App's once it exists (it follows
// the theme override when one is given).
const theme::Theme& windowTheme(const Program& p) { return p.main ? p.main->Theme() : theme::Lookup(p.theme); }

// The App as the shell router sees it.
class MainFace final : public shell::App {
 public:
  explicit MainFace(app::App& a) : a_(a) {}
  const theme::Theme& Theme() const override { return a_.Theme(); }
  void Handle(const std::string& id, std::function<void()> fn) override { a_.Handle(id, std::move(fn)); }
  void ShowRoute(const std::string& route) override { a_.ShowRoute(route); }
  void PageView(const std::string& path, const std::string&) override { a_.TrackPageView(path); }
  std::string Location() const override { return a_.history().href; }
  void View(ruvo::ui::Context& c) override { a_.View(c); }

 private:
  app::App& a_;
};

// A handle to an object the program owns for longer than the holder.
template <typename T>
std::shared_ptr<T> borrowed(T* p) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), p);
}

// Read-aloud for a chat: the engine bound to the scope the chat shows.
class ChatSpeech final : public chat::Speech {
 public:
  ChatSpeech(screens::extras::Speech& e, std::function<screens::session::SpeechScope()> scope)
      : s_(e, [scope = std::move(scope)] {
          auto s = scope();
          return screens::extras::ChatScope{s.Host, s.Mux, s.Source, s.SessionID, s.Label};
        }) {}
  void Play(const std::string& id, const std::vector<std::string>& blocks) override { s_.Play(id, blocks); }
  bool Ready() override { return s_.Ready(); }
  void SpeakText(const std::string& text) override { s_.SpeakText(text); }
  bool Speaking() override { return s_.Speaking(); }
  std::pair<bool, bool> State(const std::string& id) override { return s_.State(id); }
  void StopText() override { s_.StopText(); }

 private:
  screens::extras::ChatSpeech s_;
};

// The session screen of the centre: the agent chat and its terminal,
// attached through the local daemon's gateway, their background work on the
// program's one runner and their results on the UI thread.
void buildSession(Program& p, std::shared_ptr<markdown::Diagrams> diagrams) {
  MakeRunner(p);
  screens::session::pool::Deps d;
  d.dialPTY = wire::NewPTYDialer(p.client);
  d.writeClipboard = [](std::string text) { ruvo::Clipboard.WriteText(text); };
  d.notify = p.update.Redraw();
  d.tabOpen = [&p](const std::string& tab) {
    auto st = p.live->Tabs().State();
    if (!st) return true;
    for (const auto& t : st->Tabs)
      if (t && t->ID == tab) return true;
    return false;
  };
  // Socket closes must run to their end even while the program quits, so
  // they go to the pool directly, not through the cancellable runner.
  d.go = [](std::function<void()> f) { base::BackgroundPool().Submit(std::move(f)); };
  // Terminals of hosts with a roaming link run over it.
  d.tivraLink = [&p](const std::string& host) { return p.tivra ? p.tivra->Link(host) : nullptr; };
  d.attachCommand = wire::NewAttachCommand(p.client);
  d.onTivraStats = [&p](const std::string& host, std::chrono::nanoseconds rtt, const std::string& text) {
    if (p.tivra) p.tivra->SetRTT(host, rtt, text);
  };
  p.pool = screens::session::pool::Make(std::move(d));

  screens::session::Options o;
  o.Client = wire::NewSessionGateway(p.client);
  o.Live = wire::SessionLive(*p.live);
  o.Settings = borrowed<logic::Storage>(p.settings.get());
  o.Prefs = borrowed(p.terminalPrefs.get());
  o.Shortcuts = borrowed(p.shortcuts.get());
  o.Transcripts = wire::NewSessionTranscripts(*p.transcripts);
  o.Pool = p.pool;
  o.Update = p.update.Func();
  o.OnSwitchMachine = [&p] {
    if (p.shell) p.shell->ShowConnect();
  };
  o.Tasks = p.runner.get();
  // Chat pictures: saved through the window's save dialog (its answer
  // brought to the UI thread) and copied as PNG.
  o.SavePath = [&p](const std::string& name, std::function<void(const std::string&)> save) {
    PickDownloadPath(p.window.get(), name, [&p, save](std::string path) {
      p.update([save, path] { save(path); });
    });
  };
  o.WriteImage = [](const std::string& png) {
    return ruvo::Clipboard.WriteImage(ruvo::transfer::Bytes(png.begin(), png.end()));
  };
  auto readImage = [] {
    ruvo::transfer::Bytes png = ruvo::Clipboard.ReadImage();
    return std::string(png.begin(), png.end());
  };
  o.ReadImage = readImage;
  o.History = p.history;
  o.Attachments.Dir = base::path::Join(p.userData, "draft-attachments");
  o.PickFiles = [&p] { return PickAttachments(p.window.get()); };
  o.NewVisual = NewVisualMaker();
  o.Diagrams = std::move(diagrams);
  // A terminal's file paste reads the copied files, picture or text.
  o.Clipboard.Files = [] {
    auto files = ruvo::Clipboard.ReadFiles();
    return files.ok() ? *files : std::vector<std::string>{};
  };
  o.Clipboard.Image = readImage;
  o.Clipboard.Text = [] { return ruvo::Clipboard.ReadText(); };
  // File links of the chat and the terminals open in the rail's preview,
  // and a quote chip at its anchor.
  o.OpenFile = [&p](const std::string& path) {
    if (p.main) p.main->OpenFile(path);
  };
  o.OnOpenAnchoredQuote = [&p](const logic::QuoteComment& q) {
    if (p.main) p.main->OpenAnchoredQuote(q);
  };
  if (p.speech)
    o.Speech = [&p](std::function<screens::session::SpeechScope()> scope) {
      return std::make_shared<ChatSpeech>(*p.speech, std::move(scope));
    };
  p.session = std::make_unique<screens::session::Block>(std::move(o));
}

// Steps the App's demo every 900 ms: 0, 1, 2, ... through the window's
// update step, until the timers close at quit.
void startDemo(Program& p) {
  p.demo = std::make_unique<base::Timers>();
  auto step = std::make_shared<std::function<void(int64_t)>>();
  *step = [&p, step](int64_t n) {
    p.demo->AfterFunc(std::chrono::milliseconds(900), [&p, step, n] {
      p.update([&p, n] {
        if (p.main) p.main->DemoStep(n);
      });
      (*step)(n + 1);
    });
  };
  (*step)(0);
}

// Applies window glass preferences; any thread, the native window is touched
// on the main thread only.
void applyGlass(Program& p, const logic::WindowGlassPrefs& g) {
  ruvo::WindowPtr w = p.window;
  if (!w) return;
  p.glass = g.Enabled;
  const theme::Theme& t = windowTheme(p);
  if (!g.Enabled) (void)w->SetBackgroundColor(hex(t.Chrome));
  bool dark = t.Mode == "dark";
  ruvo::onMain([w, g, dark] {
    auto handle = reinterpret_cast<id>(w->NativeHandle());
    if (handle) platform::glass::apply(handle, g.Enabled, g.Style, dark);
  });
  w->Invalidate();
}

}  // namespace

void MakeRunner(Program& p) {
  if (p.runner) return;
  p.runner = std::make_shared<base::Runner>(base::BackgroundPool(), [&p](std::function<void()> f) {
    p.update(std::move(f));
    return true;
  });
}

void BuildWindow(Program& p) {
  // The framework's locale exists now that it runs: "auto" follows it.
  i18n::Refresh();
  // The session screen below takes the sent history.
  p.AwaitHistory();

  ruvo::WindowOptions o;
  o.Title = "Nadro Desk — " + kit::Name(p.workspace.Name);
  o.Width = 1440, o.Height = 900;
  o.MinWidth = 1000, o.MinHeight = 560;
  // The default title bar style: on Linux the window manager's title bar
  // stays, so content under it ("hidden") would gain nothing and would lose
  // the application menu bar, which a window with full-size content does not
  // carry here.
  o.StateKey = "main";

  // One diagram service for the chat and the Markdown previews: one
  // offscreen renderer and one image cache.
  auto diagrams = std::make_shared<markdown::Diagrams>();
  buildSession(p, diagrams);
  // The local terminals start in the workspace folder: a shell, or with
  // -mux the daemon's stream of that multiplexer.
  p.sessions = std::make_unique<session::Manager>(
      p.workspace.Root,
      NewTerminalStarter({.Theme = [&p]() -> const theme::Theme& { return p.main ? p.main->Theme() : theme::Lookup("nadro"); },
                          .Mux = p.flags.Mux,
                          .Host = p.flags.Host,
                          .Dial = wire::NewPTYDialer(p.client)}),
      p.update.Func());
  p.sessions->Shell = session::shellName();
  std::string version = p.app.Version();
  if (p.tivra && p.tivraLoaded) p.tivraFace = std::make_unique<wire::TivraFace>(*p.tivra);
  p.main = app::App::New({
      .Workspace = &p.workspace,
      .Sessions = p.sessions.get(),
      .Update = p.update.Func(),
      .Runner = p.runner.get(),
      .Version = version.empty() ? "dev" : version,
      .Theme = p.theme,
      .SystemDark = [] { return ruvo::Theme.IsDark(); },
      .OnTheme = [&p](const theme::Theme& th) {
        if (!p.window) return;
        if (!p.glass) {
          (void)p.window->SetBackgroundColor(hex(th.Chrome));
          return;
        }
        applyGlass(p, logic::NewWindowGlassStore(*p.settings)->Get());
      },
      .Live = p.live.get(),
      .Settings = p.settings.get(),
      .Shortcuts = p.shortcuts.get(),
      .TerminalPrefs = p.terminalPrefs.get(),
      .Analytics = p.analytics.get(),
      .OnTabTitles = [&p](const std::vector<std::string>& titles) {
        if (p.menu) p.menu->SetHostTabs(titles);
      },
      .OnSwitchMachine = [&p] {
        if (p.shell) p.shell->ShowConnect();
      },
      // The address is not logged (it may carry a page's query), nor the
      // refusal that would quote it.
      .OpenExternal = [](const std::string& url) {
        base::Error e = webview::OpenLink(url);
        if (e.ok()) return;
        std::string why = webview::Openable(url) ? ": " + e.Message() : ": not a web, mail or chat address";
        std::fprintf(stderr, "nadro: a link was not opened%s\n", why.c_str());
      },
      .OnShortcutRecording = [&p](bool on) {
        if (p.menu) p.menu->Suspend(on);
      },
      .Extras = {.Speech = p.speech.get(),
                 .Fonts = p.fonts.get(),
                 .PickFonts = [&p] { return PickFonts(p.window.get()); },
                 .ApplyGlass =
                     [&p](bool enabled, const std::string& style, int64_t transparency) {
                       logic::WindowGlassPrefs g;
                       g.Enabled = enabled;
                       g.Style = style;
                       g.Transparency = transparency;
                       applyGlass(p, g);
                     },
                 .GlassAvailable = [] { return CompositingManager(); },
                 .PickUploads = [&p](auto done) { PickUploads(p.window.get(), std::move(done)); },
                 .SaveDownload = [&p](const std::string& name,
                                      auto done) { PickDownloadPath(p.window.get(), name, std::move(done)); }},
      .HookFeed = p.hookFeed.get(),
      .DesktopUpdate = p.desktopUpdate.get(),
      .Updater = InstalledUpdater(screens::update::RuvoUpdater(), p.metainfo,
                                  [version] { return version; }),
      .Tivra = p.tivraFace.get(),
      .Client = p.client,
      .Hub = p.hub,
      .Session = p.session.get(),
      .NewWebView = NewWebViewMaker([&p] { return p.window.get(); }),
      .Diagrams = diagrams,
  });
  // The plain web pane of HTML, file and video previews, made when the
  // first one shows; without one, the App shows why where they would be.
  p.main->AttachWebLater([&p]() -> base::Result<std::unique_ptr<app::WebPane>> {
    return NewWebPane(p.main->Theme().BgTerm);
  });
  p.mainFace = std::make_unique<MainFace>(*p.main);

  // The shell router: splash, recovery, machines screen or main content.
  p.hosts = wire::ConnectHosts(*p.live);
  MakeRunner(p);
  p.shell = shell::New({
      .App = p.mainFace.get(),
      .Boot = shell::BooterOf(*p.booter),
      .Hosts = p.hosts.get(),
      .Tabs = shell::TabsOf(p.live->Tabs()),
      .ActiveHost = [&p] { return p.live->Snapshot().ActiveHost; },
      .Client = p.client,
      .Runner = p.runner.get(),
      .OnBooted = [&p] { p.OnBooted(); },
      .RemoteOnly = [&p] { return p.remoteOnly->Call(); },
      .Dark = [&p] { return p.main->Theme().Dark(); },
      .Settings = p.settings.get(),
      .Tivra = p.tivraFace.get(),
      .Installers = screens::connect::BuiltInstallers(),
  });
  auto view = ruvo::ui::View([&p](ruvo::ui::Context& c) {
    c.SetTheme(&p.main->Theme().UI());
    p.shell->View(c);
  });
  o.Content = std::make_shared<ruvo::ui::WindowContent>(*view);
  // The App's theme (the stored one), which the window shows from its first
  // frame.
  o.BackgroundColor = hex(windowTheme(p).Chrome);
  p.window = ruvo::NewWindow(o);
  ruvo::WindowPtr w = p.window;
  p.update.SetWindow([w] { w->Invalidate(); });

  w->OnFocus([&p] {
    p.focused = true;
    p.live->WindowAttentionChanged();
    (void)p.hookFeed->Focused();
  });
  w->OnBlur([&p] {
    p.focused = false;
    p.live->WindowAttentionChanged();
  });
  // A later launch handed over its command line: bring this window forward.
  ruvo::OnSecondInstance([w](const std::vector<std::string>&, const std::string&) {
    if (w->IsMinimized()) w->Restore();
    w->Show();
    w->Focus();
  });
  // The system appearance changed: the App may follow it.
  ruvo::Theme.OnUpdated([&p] {
    p.update([&p] { p.main->SystemAppearanceChanged(); });
  });
  w->OnResize([&p, w] {
    p.main->Relayout();
    w->Invalidate();
  });

  auto glass = logic::NewWindowGlassStore(*p.settings)->Get();
  if (glass.Enabled) applyGlass(p, glass);

  w->OnClosed([&p] {
    p.main->Close();
    ruvo::post([&p] { p.app.Quit(); });
  });

  p.main->Start();
  (void)p.desktopUpdate->Start(version.empty() ? "dev" : version);
  (void)p.desktopUpdate->Subscribe(p.update.Redraw());

  // The daemon probe stays on the UI thread: a closed port answers at once.
  p.shell->Begin([] {
    return platform::boot::Probe(base::Context::Background(), platform::boot::kDefaultURL,
                                 std::chrono::milliseconds(700));
  });
  w->Invalidate();
  if (const char* demo = std::getenv("NADRO_DEMO"); demo && *demo) startDemo(p);
}

}  // namespace nadro::desk
