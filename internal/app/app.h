// The main window's content once the local daemon has been found: the App
// composes the title-bar row, the sidebar drawer, the centre column and the
// side rail, owns the action registry through which menus, shortcuts and
// callbacks reach it, the navigation history, the panel layout with its
// motion, the theme of the window and the appearance preferences.
//
// Every operation runs on the UI thread. Work from other threads reaches
// the App only through Options::Update.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runner.h"
#include "base/timers.h"
#include "internal/app/history.h"
#include "internal/app/mediacache.h"
#include "internal/gateway/client.h"
#include "internal/live/store.h"
#include "internal/logic/host_tabs.h"
#include "internal/logic/integrations.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/sidebar_prefs.h"
#include "internal/logic/storage.h"
#include "internal/logic/surface_memory.h"
#include "internal/logic/terminal_prefs.h"
#include "internal/logic/update.h"
#include "internal/logic/window_glass.h"
#include "internal/icons/icons.h"
#include "internal/kit/slide.h"
#include "internal/motion/motion.h"
#include "internal/screens/palette/palette.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/rail/rail.h"
#include "internal/screens/settings/sheet.h"
#include "internal/screens/settings/theme_store.h"
#include "internal/screens/chrome/strip.h"
#include "internal/screens/codeview/review.h"
#include "internal/screens/embed/embed.h"
#include "internal/screens/mdpreview/mdpreview.h"
#include "internal/screens/mdpreview/media.h"
#include "internal/screens/extras/speech.h"
#include "internal/screens/hostsheet/outdated.h"
#include "internal/screens/hostsheet/sheet.h"
#include "internal/screens/hostsheet/whatsnew.h"
#include "internal/screens/session/block.h"
#include "internal/screens/session/route.h"
#include "internal/screens/sidebar/sidebar.h"
#include "internal/screens/simview/simview.h"
#include "internal/screens/update/dialog.h"
#include "internal/session/session.h"
#include "internal/theme/theme.h"
#include "internal/workspace/workspace.h"
#include "ruvo/ui/ui.h"

namespace nadro::platform::analytics {
class Tracker;
}
namespace nadro::store {
class ImportedFonts;
}
namespace nadro::gateway {
class Hub;
}

namespace nadro::app {

namespace ui = ruvo::ui;
using Time = ui::Time;
using Duration = ui::Duration;

// The settings keys of the panel layout.
inline constexpr std::string_view kSidebarHiddenKey = "nadro.sidebar.hidden";
inline constexpr std::string_view kRailCollapsedKey = "nadro.rail.collapsed";

// The main window's plain web pane, attached after construction.
class WebPane {
 public:
  virtual ~WebPane() = default;
  virtual void Close() = 0;
  virtual void LoadFile(const std::string& path) = 0;
  virtual void LoadHTML(const std::string& html) = 0;
  virtual void LoadVideo(const std::string& path) = 0;
  virtual void SetBackground(ui::Color c) = 0;
  virtual ui::Element View(ui::Context& c) = 0;
};

// Font and window-glass extras of the window builder.
struct Extras {
  // Read-aloud speech; absent: no speech pill.
  screens::extras::Speech* Speech = nullptr;
  // The imported fonts; absent: only the built-in UI families.
  store::ImportedFonts* Fonts = nullptr;
  // Asks the user for font files.
  std::function<std::vector<std::string>()> PickFonts;
  // Applies glass preferences to the native window; absent: the window
  // stays opaque and the frame keeps the plain theme.
  std::function<void(bool enabled, const std::string& style, int64_t transparency)> ApplyGlass;
  // Whether window glass can show (on X, only with a compositing manager);
  // absent: it can.
  std::function<bool()> GlassAvailable;
  // The side rail's file dialogs, each calling back from any thread: files
  // to upload (none when cancelled), and where to save a download of the
  // suggested name (empty when cancelled). Absent: no upload picker, and
  // downloads go to the download folder under a free name.
  std::function<void(std::function<void(std::vector<std::string>)>)> PickUploads;
  std::function<void(const std::string&, std::function<void(std::string)>)> SaveDownload;
};

// The construction record; every member but Workspace and Sessions is
// optional.
struct Options {
  // The local workspace folder: root of local terminals and git status.
  const workspace::Workspace* Workspace = nullptr;
  // The local terminal sessions.
  session::Manager* Sessions = nullptr;
  // Runs the function on the UI thread and redraws; an empty function only
  // redraws. Absent: notices are dropped.
  std::function<void(std::function<void()>)> Update;
  // The window's runner (required): the App's background work and that of
  // the screens it builds run on scopes of it, their results posted to the
  // UI thread.
  base::Runner* Runner = nullptr;
  std::string Version;
  // A theme id that overrides the stored preference for this run.
  std::string Theme;
  std::function<bool()> SystemDark;
  // Told after the App's theme changed.
  std::function<void(const theme::Theme&)> OnTheme;
  // The local machine's display name; absent: the system host name.
  std::string Host;
  // No local terminal and no local workspace rows.
  bool Empty = false;
  // The frame clock of all motion; absent: the toolkit's frame time.
  std::function<Time()> Clock;
  live::Store* Live = nullptr;
  // Layout flags, the last session route and every store the App makes;
  // absent: the stores keep their values in memory and the layout flags
  // are neither loaded nor saved.
  logic::Storage* Settings = nullptr;
  logic::Shortcuts* Shortcuts = nullptr;
  logic::TerminalPrefsStore* TerminalPrefs = nullptr;
  platform::analytics::Tracker* Analytics = nullptr;
  std::function<void(float x, float y)> OpenAppMenu;
  // Told when the host-tab titles for the native menu change.
  std::function<void(const std::vector<std::string>&)> OnTabTitles;
  std::function<void()> OnSwitchMachine;
  std::function<void(const std::string&)> OpenExternal;
  std::function<void(bool)> OnShortcutRecording;
  app::Extras Extras;
  // The daemon update check: the host sheet's feed and the footer's dots.
  logic::UpdateCheck* HookFeed = nullptr;
  // The desktop update check: the update dialog's releases and the dots.
  logic::DesktopUpdate* DesktopUpdate = nullptr;
  // Installs desktop updates; absent: the update dialog says updates are
  // unavailable.
  std::shared_ptr<screens::update::Updater> Updater;
  // The roaming-link manager of the settings sheet's connections; absent:
  // no roaming links.
  screens::connect::Tivra* Tivra = nullptr;
  // Told after the palette jumped somewhere.
  std::function<void(const screens::palette::Target&)> OnJump;
  // The base client of every host request, each aimed at one host through
  // a copy; absent: the live store's client, and without a live store no
  // request is made.
  std::optional<gateway::Client> Client;
  // The event hub: a reset of its socket dials the rail's Files and Diff
  // viewers again; absent: they keep the viewers they dialled.
  std::shared_ptr<gateway::Hub> Hub;
  // The agent session screen of the centre; absent: the centre shows the
  // local terminal instead. The App closes it.
  screens::session::Block* Session = nullptr;
  // Told after the App went to a sidebar pick.
  std::function<void(const screens::sidebar::Selection&)> OnSelect;
  // Builds the sidebar's input from the live snapshot and the active keys;
  // absent: the sidebar's own builder with the App's footer dots and label.
  std::function<screens::sidebar::Input(const live::View&, const screens::sidebar::ActiveKeys&)> SidebarInput;
  // The preview panel's body renderers; each absent one shows the panel's
  // own placeholder.
  screens::embed::Renderers Renderers;
  // Makes the live view of a web preview; absent: web previews say why.
  std::function<base::Result<std::shared_ptr<screens::embed::WebView>>(screens::embed::WebConfig)> NewWebView;
  // The web views' font-face rules; absent: the embedded fonts'
  // (theme::FontFaceCSS).
  std::function<std::string()> FontFaceCSS;
  // The session's comments of previews; absent: comments are off.
  std::shared_ptr<screens::embed::QuoteSink> Quotes;
  // The diagram service the Markdown previews share with the chat; absent:
  // the previews make their own on first use.
  std::shared_ptr<markdown::Diagrams> Diagrams;
};

// A menu accelerator ("CmdOrCtrl+Alt+K") as a chord; only one with the
// main modifier first and a key after it.
std::optional<logic::Chord> acceleratorChord(std::string_view accel);

// The preview form of a rail request: the title defaults to the path's last
// element.
screens::embed::Embed embedOf(const std::string& kind, const std::string& title, const std::string& url,
                              const std::string& path, const std::string& ref);

// The identity of a review: kind, address, path, reference and document
// text of its preview joined by NUL characters; the title takes no part.
std::string reviewKey(const screens::embed::Embed& e);

// Where a simulator preview's stream went when the daemon reports a new
// port for its device.
struct SimMove {
  std::string url;         // the address with the new port
  std::string sourceHost;  // the host whose port is to be forwarded; empty: this machine
  int64_t port = 0;
  bool moved = false;
};

// Whether a local session is listed for a search: an empty (trimmed) search
// lists all; otherwise the search, lower-cased, occurs in the lower-cased
// title, a space and the folder.
bool localSessionMatches(const std::string& query, const std::string& title, const std::string& folder);

// The address rewritten to the port the live view reports for the "vesk"
// simulator named by its first "sim" value; not moved when the address does
// not parse, no such simulator reports a port, or the port is already that.
SimMove veskMoved(const std::string& url, const std::vector<live::HostSimulator>& sims);

// The system host name cut at its first "." and lower-cased; "localhost"
// for an empty name.
std::string hostname();
std::string hostnameOf(std::string_view system);

// The width of the rail slot when the rail is shown whole: the rail's width
// plus the 6-point gap before it. Collapsed to its strip, the slot is 54.
inline constexpr float kRailStripWidth = 54;
inline constexpr Duration kLayoutMotion = std::chrono::milliseconds(220);
inline constexpr Duration kPanelFade = std::chrono::milliseconds(180);
inline constexpr Duration kSettleStep = std::chrono::milliseconds(16);
inline constexpr Duration kIdleRedraw = std::chrono::seconds(30);
inline constexpr Duration kGitTick = std::chrono::seconds(4);
inline constexpr Duration kGitTimeout = std::chrono::seconds(10);
// How long closing waits for the background tasks before it leaves them.
inline constexpr std::chrono::seconds kCloseWait{2};

class App {
 public:
  // Builds the App; never fails.
  static std::unique_ptr<App> New(Options opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Runs a function on the UI thread: through Options::Update, else at the
  // start of the next frame (the window asked to draw). What the window's
  // runner posts through. Any thread.
  std::function<void(std::function<void()>)> UIPost() const { return uiUpdate(); }

  // Starts the live-store subscription and the git ticker. Once, after
  // the window exists.
  void Start();
  // Releases everything; only the first call does anything.
  void Close();

  // Registers fn under id, replacing an earlier one; an empty fn removes id.
  void Handle(const std::string& id, std::function<void()> fn);
  // Runs the action registered under id; false when there is none.
  bool Do(const std::string& id);
  // Raw input to the session block's current terminal; nothing without a
  // block or for empty input.
  void Send(const std::string& bytes);

  // The live snapshot taken at the start of the current frame.
  const live::View& Live() const { return lv_; }
  void AttachWeb(std::unique_ptr<WebPane> web);
  // Makes the web pane when a web region first shows, not at start-up: a
  // web view brings the process its GL stack and web context, tens of
  // megabytes most sessions never use. A failure is handled as by
  // WebPaneFailed.
  using WebPaneMaker = std::function<base::Result<std::unique_ptr<WebPane>>()>;
  void AttachWebLater(WebPaneMaker make);
  // The window's web pane could not be made: the text becomes the App's
  // error, and the web regions show it for as long as there is no pane,
  // also once a change of preview has cleared the error.
  void WebPaneFailed(std::string text);
  void SetError(std::string text) { err_ = std::move(text); }
  const std::string& Error() const { return err_; }
  // Renders the next three frames 16 ms apart (after a window resize).
  void Relayout() { settle_ = 3; }

  // Themes and demo stepping.
  const theme::Theme& Theme() const { return *th_; }
  void SetTheme(std::string_view id);
  // Applies the theme store's choice for the new system appearance when
  // the store follows the system.
  void SystemAppearanceChanged();
  void DemoStep(int64_t n);

  // Routes and history.
  // Shows a session route; false when it does not parse.
  bool ShowRoute(const std::string& route);
  void TrackPageView(const std::string& title);
  const History& history() const { return history_; }
  Location location() const;
  std::string place() const;
  void syncHistory();
  // Records the session block's route as the last one (page view, host-tab
  // path, settings); unchanged routes only when forced.
  void recordRoute(bool force);
  void back();
  void forward();

  // The main content, every frame.
  void View(ui::Context& c);

  // The navigation sidebar: made when there is a live store or a sidebar
  // input function, else none.
  screens::sidebar::Sidebar* Side() const { return side_.get(); }
  // The keys of what the centre shows.
  screens::sidebar::ActiveKeys activeKeys() const;
  screens::sidebar::Input sidebarInput(const screens::sidebar::ActiveKeys& keys) const;
  // Goes to a target on a host and multiplexer: through the tab strip's
  // guarded switch first when they are not the active ones.
  void navigate(const std::string& host, const std::string& mux, const screens::session::Target& t);
  // The target last shown, none before the first.
  const std::optional<screens::session::Target>& shown() const { return shown_; }
  const std::optional<screens::sidebar::Selection>& picked() const { return picked_; }
  float sidebarWidth() const { return sidebarW_; }
  int sidebarMode() const { return sidebarMode_; }
  const std::map<std::string, bool>& collapsedRoots() const { return collapsed_; }

  // Local terminal sessions.
  void newSession();
  void closeSession(int id);
  void selectSession(int id);
  int64_t active() const { return active_; }
  bool focusTerm() const { return focusTerm_; }
  const screens::simview::View* simView() const { return sim_.get(); }
  // Asks for the workspace's git status in the background, unless a fetch
  // runs; any thread. The UI hears of the result only when it differs from
  // the last one shown, so an unchanged repository costs no redraw.
  void refreshGit();
  const std::optional<workspace::Status>& git() const { return git_; }
  bool refreshing() const { return gitFetch_->running; }

  // Layout flags.
  bool sidebarHidden() const { return sidebarHidden_; }
  bool railCollapsed() const { return railCollapsed_; }
  bool maximized() const { return maxd_; }
  int settle() const { return settle_; }
  // The rail slot's animated width and the width its content is laid out
  // at.
  std::pair<float, float> railSlot();
  // The drawer's openness this frame, 0 closed to 1 open.
  float drawerValue();
  bool layoutMoving() const { return mo_.layout && mo_.layout->IsMoving(); }
  const std::string& railKey() const { return mo_.railKey; }
  bool railStrip() const { return mo_.railStrip; }
  // Collapses the rail to its strip or expands it; expanding also ends the
  // maximised centre.
  void setRailCollapsed(bool collapsed);
  void loadLayout();
  void saveLayout();

  // Appearance.
  void applyTerminalPrefs();
  std::string uiFamily() const;
  const theme::Theme& frameTheme() const;

  // Whether a host-tab switch is running.
  bool switching() const;
  // A fresh environment for the tab strip, with the values of this moment.
  screens::chrome::Env chromeEnv();
  screens::chrome::Strip& Tabs() { return tabs_; }

  logic::TerminalPrefsStore* TerminalPrefs() const { return dlg_.terminal; }
  logic::WindowGlassStore* Glass() const { return dlg_.glass.get(); }
  // The settings given, else the App's own in-memory store.
  logic::Storage& Prefs() const { return *dlg_.prefs; }
  screens::settings::ThemeStore& Themes() const { return *dlg_.themes; }
  logic::Shortcuts* Shortcuts() const { return dlg_.shortcuts; }
  logic::SidebarPrefsStore* SidebarPrefs() const { return dlg_.sidebar.get(); }
  screens::settings::SpeechPrefsStore* SpeechPrefs() const { return dlg_.speech; }
  live::Store* LiveStore() const { return opts_.Live; }

  // ---- dialogs ----
  screens::settings::Sheet& Settings() const { return *dlg_.settings; }
  screens::palette::Palette& Palette() const { return *dlg_.palette; }
  screens::update::Dialog& UpdateDialog() const { return *dlg_.update; }
  logic::IntegrationsStatus& Integrations() const { return *dlg_.integrations; }
  screens::hostsheet::Sheet& HostSheet() const { return *dlg_.host; }
  screens::hostsheet::WhatsNewDialog& WhatsNew() const { return *dlg_.whatsNew; }
  screens::hostsheet::Outdated& Outdated() const { return *dlg_.outdated; }
  // Closes the palette and both sheets and starts a desktop update check
  // in the update dialog.
  void CheckForUpdates();
  // Replaces the live view of this frame.
  void SetLiveView(live::View v) { lv_ = std::move(v); }
  // Toggles the settings sheet; opening closes the palette and the daemon
  // sheet.
  void openSettings();
  // Closes the palette and the settings sheet and opens the daemon sheet on
  // its integrations tab, reloading it when it is open already.
  void openHostSheet();
  // The daemon of the active host, through a client aimed at it; none
  // without a base client.
  std::shared_ptr<screens::hostsheet::Daemon> activeClient() const;
  // Per frame: once per change of connected host, asks its daemon whether
  // it is outdated and refreshes its agent integrations.
  void checkHost();
  // The integration rows of the active host and of a named one; none when
  // the request failed (an empty list is an answer).
  // Under parent (the integrations store's task) and a time limit.
  std::optional<std::vector<logic::IntegrationRow>> fetchIntegrations(const base::Context& parent) const;
  std::optional<std::vector<logic::IntegrationRow>> fetchIntegrationsOn(const base::Context& parent,
                                                                        const std::string& host) const;
  // The sidebar footer's dots: host attention, update available.
  std::pair<bool, bool> footerDots() const;
  // The local machine's display label.
  std::string localLabel() const;
  // The settings sheet's connection services; none without a live store.
  std::optional<screens::settings::ConnectionsDeps> connectionsDeps();
  // Reports a change of the settings sheet's shortcut recording.
  void syncRecording();
  // A client of the base client aimed at host; none without a base client.
  std::optional<gateway::Client> clientFor(const std::string& host) const;

  // ---- palette ----
  screens::palette::Input paletteInput();
  screens::palette::JumpInput jumpInput() const;
  screens::palette::FileSource paletteFiles() const;
  std::vector<screens::palette::Command> paletteCommands();
  std::vector<screens::palette::Command> generalCommands();
  std::vector<kit::MenuItem> revealingSidebar(const std::vector<kit::MenuItem>& items);
  // The commands of the open preview: copy its path, reveal it in the Files
  // tab (a file of the rail's folder), copy a web page's address, then the
  // preview host's own items.
  std::vector<kit::MenuItem> previewItems(const screens::embed::Embed& e);
  void jump(const screens::palette::Target& t);

  // ---- rail ----
  screens::rail::Rail& Rail() const { return *rail_; }
  // What the rail shows this frame.
  screens::rail::Props railProps() const;
  // The folder of the rail's Files and Diff tabs: the terminal's, the shown
  // node's, the watched agent's, else the local workspace root (only for
  // the local host outside empty mode).
  std::string railCwd() const;
  // The working folder of the node the centre shows; empty when none.
  std::string shownNodeCwd() const;
  // Remembers the rail's request as the preview it asked for last.
  void openRailEmbed(const std::string& kind, const std::string& title, const std::string& url,
                     const std::string& path, const std::string& ref);
  const std::optional<screens::rail::Embed>& railEmbed() const { return railEmbed_; }

  // ---- previews ----
  screens::embed::Host& Embeds() const { return *embeds_; }
  void OpenEmbed(const screens::embed::Embed& e) { embeds_->Open(e); }
  void OpenAnchoredQuote(const logic::QuoteComment& q) { embeds_->OpenAnchoredQuote(q); }
  // Asks the rail to open a file.
  void OpenFile(const std::string& path);
  // Closes the open preview; nothing when none is open.
  void closeEmbed();
  // The preview host's change callback.
  void embedChanged();
  // The key of the surface the centre shows.
  std::string surfaceKey() const;
  // Per frame: Escape closes the open preview when the host allows it and
  // the palette is closed.
  void embedShortcuts(ui::Context& c);
  // Per frame: hands the theme to the preview host when it changed.
  void syncEmbedTheme();
  // At construction: starts the task that makes the web views' font faces.
  void encodeFontFaces();
  // The simulator view for a preview's address: the live one when it has
  // that address, else a new one replacing it; null when the address names
  // no simulator stream.
  screens::simview::View* simFor(const screens::embed::Embed& e);
  // Per frame, after the centre: drops the simulator view unless the open
  // preview is a simulator stream at its address.
  void pruneSim();

  // The live file, diff or Markdown state of one preview.
  struct review {
    std::string key;
    std::unique_ptr<codeview::FileReview> file;
    std::unique_ptr<codeview::DiffReview> diff;
    std::unique_ptr<mdpreview::State> md;
    std::unique_ptr<mdpreview::MediaState> media;
    // Stops the loads, event subscriptions and media probes.
    void close();
  };
  // The review of a preview: the live one when its key matches, else a new
  // one replacing it.
  review* reviewFor(const screens::embed::Embed& e);
  const review* currentReview() const { return review_.get(); }
  // Per frame, after the centre: drops the review unless the open preview
  // has its key.
  void pruneReview();
  // Draws a Markdown document of a review, its relative images read from
  // the open preview's diff viewer.
  ui::Element markdownView(ui::Context& c, review& r, const std::string& path, const std::string& text);
  // Shows HTML or a local file in the web pane; a load only when key, file
  // or the HTML's length changed since the last one.
  ui::Element webRegion(ui::Context& c, const std::string& key, const std::string& html, const std::string& file);
  const std::string& webLoaded() const { return loaded_; }
  // Per frame, after the centre: moves an open simulator preview whose
  // device now streams on another port, forwarding that port from its host
  // first when it is remote.
  void followSim();
  const std::string& simMoving() const { return simMoving_; }
  // The diff viewer at an address, through a client for the active host;
  // without a base client it has none.
  gateway::DiffApp diffApp(const std::string& url) const;

  // ---- shortcuts ----
  // The frame's shortcut dispatch; before any child is built.
  void registryShortcuts(ui::Context& c);
  std::shared_ptr<const logic::Bindings> bindings() const;
  const std::string& host() const { return host_; }

 private:
  explicit App(Options opts);

  struct motionState {
    motion::FrameScheduler sched;
    std::unique_ptr<motion::LayoutMotion> layout;
    Time now{};
    bool still = false;
    motion::Tween drawer;
    bool drawerOpen = false;
    motion::Tween rail;
    std::string railKey;
    bool railStrip = false;
    bool held = false;
    motion::Tween fade;
    // The local terminal's box before a layout motion began.
    ui::Rect termBox;
    bool started = false;
    // Sliding pills of segmented controls, by control key.
    std::map<std::string, kit::SlidingPill> segs;
  };

  void update(std::function<void()> fn);
  // Runs fn on the UI thread: through Update, else at once.
  void post(std::function<void()> fn);
  void initDialogs();
  void initExtras();
  void dialogsView(ui::Context& c);
  void updatePill(ui::Context& c);
  void registerDefaults();
  void registerShortcuts();
  void initHistory();
  void step(int dir);

  Time frameTime(ui::Context& c) const;
  void beginMotion(ui::Context& c);
  void endMotion(ui::Context& c);
  float panelFade(ui::Context& c);
  void stripStep(ui::Context& c);
  void mainRow(ui::Context& c);
  void center(ui::Context& c);
  void sessionSurface(ui::Context& c);
  // The session block's frame of the surface and of its header above a
  // preview in full.
  screens::session::Frame sessionFrame();
  void sessionHeader(ui::Context& c);
  void terminal(ui::Context& c);
  void heldRail(ui::Context& c, float width);
  void railSlotView(ui::Context& c);
  void initRail();
  // Hands the block the stores it shares with the App and the sidebar, and
  // the chord hand-off.
  void shareWithBlock();
  void initEmbeds();
  void initSidebar();
  void onPick(const screens::sidebar::Selection& s);
  void show(const screens::session::Target& t);
  void drawer(ui::Context& c, float d, float fade);
  void workspaceSidebar(ui::Context& c);
  void followActive(ui::Context& c);
  // The local sidebar, drawn without a navigation sidebar, and its pieces.
  void localSidebar(ui::Context& c);
  void brand(ui::Context& c);
  void searchField(ui::Context& c);
  void modeSwitch(ui::Context& c);
  void sectionLabel(ui::Context& c, std::string_view label, const std::function<void()>& trailing);
  void workspaceGroup(ui::Context& c);
  void sessionRow(ui::Context& c, const std::shared_ptr<session::Session>& s);
  void newSessionRow(ui::Context& c);
  void localFooter(ui::Context& c);
  bool footerButton(ui::Context& c, const std::string& label, const std::vector<std::string>& keys,
                    const icons::Icon& icon);
  // The display parts of the chord bound to an action; none when unbound.
  std::vector<std::string> chordOf(std::string_view action) const;
  std::string workspaceRoot() const;
  std::shared_ptr<session::Session> activeSession() const;
  float railWidth() const;

  void toggleSidebar();
  void toggleRail();
  void toggleMaximize();
  void toggleSidebarMode();
  void expandTree(bool expand);
  void focusInput();

  Options opts_;
  // The live store as the strip sees it; before the strip, so that it
  // outlives the strip's background tasks.
  std::unique_ptr<screens::chrome::Store> stripStore_;
  live::View lv_;
  std::unique_ptr<WebPane> web_;
  WebPaneMaker makeWeb_;
  std::string host_;
  const theme::Theme* th_ = nullptr;
  int64_t active_ = 0;
  History history_;
  float sidebarW_ = 260;
  bool sidebarHidden_ = false, railCollapsed_ = false, maxd_ = false;
  // The local sidebar (no navigation sidebar): spaces 0 or agents 1, and
  // the collapsed workspace roots.
  int sidebarMode_ = 0;
  std::map<std::string, bool> collapsed_;
  std::string search_;
  // While the local sidebar's handle is dragged: the width it started at
  // and the distance dragged so far.
  std::optional<std::pair<float, float>> handleDrag_;
  std::optional<workspace::Status> git_;
  // The background side of refreshGit: whether a fetch runs, and the status
  // last handed to the UI (touched only by the one running fetch).
  struct GitFetch {
    std::atomic<bool> running{false};
    std::optional<workspace::Status> sent;
  };
  std::shared_ptr<GitFetch> gitFetch_ = std::make_shared<GitFetch>();
  std::function<void()> cancel_;
  // The git refresh's ticks, closed by Close.
  base::Timers gitTick_;
  void tickGit();
  std::once_flag closeOnce_;
  int settle_ = 3;
  bool focusTerm_ = false;
  std::string err_;
  // A local terminal did not start and the next frame tells it in a toast:
  // with a session screen the centre never shows the local terminal's area.
  bool termFailed_ = false;
  // Why the window has no web pane; empty while it has one or was not told.
  std::string webErr_;
  // The surface key last handed to the preview host to follow: a preview
  // open while the centre shows another surface is about to close.
  std::string followed_;
  motionState mo_;
  ui::Services svc_;
  std::map<std::string, std::function<void()>, std::less<>> actions_;
  screens::chrome::Strip tabs_;
  std::vector<std::string> menuTitles_;
  bool menuTitlesSent_ = false;

  // The navigator the host tabs call when they switch tab.
  class tabNavigator;
  std::function<void()> unregisterNavigator_;

  // The stores, sheets and dialogs of the window, built once by
  // initDialogs. Declared in the order they are made: the dialogs, which
  // run background work against the stores, go before them.
  struct dialogs {
    std::unique_ptr<logic::Storage> ownPrefs;
    logic::Storage* prefs = nullptr;
    std::unique_ptr<screens::settings::ThemeStore> themes;
    std::unique_ptr<logic::TerminalPrefsStore> ownTerminal;
    logic::TerminalPrefsStore* terminal = nullptr;
    std::shared_ptr<logic::SidebarPrefsStore> sidebar;
    std::unique_ptr<logic::WindowGlassStore> glass;
    std::unique_ptr<screens::settings::SpeechPrefsStore> ownSpeech;
    screens::settings::SpeechPrefsStore* speech = nullptr;
    std::unique_ptr<logic::Shortcuts> ownShortcuts;
    logic::Shortcuts* shortcuts = nullptr;
    std::shared_ptr<logic::SurfaceMemoryStore> surfaces;
    std::unique_ptr<logic::SoundEngine> ownSound;
    std::unique_ptr<screens::settings::SoundPref> sound;
    std::unique_ptr<screens::update::Dialog> update;
    std::unique_ptr<screens::settings::Sheet> settings;
    std::unique_ptr<logic::IntegrationsStatus> integrations;
    std::unique_ptr<screens::palette::Palette> palette;
    // After the integrations it shares its rows with: goes first.
    std::unique_ptr<screens::hostsheet::Sheet> host;
    std::unique_ptr<screens::hostsheet::WhatsNewDialog> whatsNew;
    std::unique_ptr<screens::hostsheet::Outdated> outdated;
    // Unsubscribe functions run by Close, in order.
    std::vector<std::function<void()>> unsub;
    // The shortcut-recording state last reported.
    bool recording = false;
  };
  // The live store as the settings sheet's machines.
  std::unique_ptr<screens::connect::Hosts> hosts_;
  dialogs dlg_;
  // The active host last handed to the daemon checks; a NUL byte matches no
  // host, the local one's empty name included.
  std::string outdatedFor_ = std::string(1, '\0');

  // After the stores it reads, so that it goes first.
  std::unique_ptr<screens::rail::Rail> rail_;
  std::optional<screens::rail::Embed> railEmbed_;
  std::unique_ptr<screens::embed::Host> embeds_;
  std::string embedTheme_;
  // The web views' font faces (megabytes of Base64), made once by a task
  // so that no frame waits for them: the task fills the cell, and asks for
  // a redraw when a frame was drawn without them; the frame takes them.
  struct fontFaces {
    std::mutex mu;
    std::optional<std::string> css;
    bool missed = false;
  };
  std::shared_ptr<fontFaces> fontCell_ = std::make_shared<fontFaces>();
  std::optional<std::string> fontCSS_;
  // The one live simulator view; made and dropped on the UI thread.
  std::unique_ptr<screens::simview::View> sim_;
  // The address whose port forward is in flight; empty when none.
  std::string simMoving_;
  std::unique_ptr<review> review_;
  // Closed during a frame whose drawing may still call into them: freed
  // when the next frame starts.
  std::vector<std::unique_ptr<screens::simview::View>> simGone_;
  std::vector<std::unique_ptr<review>> reviewGone_;
  // What the web pane shows: key, file and the HTML's length.
  std::string loaded_;
  std::shared_ptr<markdown::Diagrams> diagrams_;
  // Shared with the media downloads, which may end after the App.
  std::shared_ptr<mediaCache> media_ = std::make_shared<mediaCache>();
  // Work of reviews and media for the UI thread when there is no Update:
  // run at the start of the next frame, the window asked to draw again.
  struct uiQueue {
    std::mutex mu;
    std::vector<std::function<void()>> fns;
    ui::Services window;
  };
  std::shared_ptr<uiQueue> uiq_ = std::make_shared<uiQueue>();
  // Options::Update, else a post into the queue above.
  std::function<void(std::function<void()>)> uiUpdate() const;
  void runQueued(ui::Context& c);
  ui::Element mediaView(ui::Context& c, review& r, const gateway::DiffApp& h, const std::string& path);
  void applySimMove(const std::string& from, const std::string& to);
  std::unique_ptr<screens::sidebar::Sidebar> side_;
  std::optional<screens::sidebar::Selection> picked_;
  screens::sidebar::ActiveKeys drawnKeys_;
  std::optional<screens::session::Target> shown_;
  // The view the palette's last input points into.
  live::View paletteView_;

  // The App's background work and the screens' scopes below it: Close
  // cancels it all; its end waits for the work under way. Last: it ends
  // before the state above goes.
  std::unique_ptr<base::Runner> tasks_;
};

}  // namespace nadro::app
