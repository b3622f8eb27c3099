// The main window's content once the local daemon has been found: the App
// composes the title-bar row, the sidebar drawer, the centre column and the
// side rail, owns the action registry through which menus, shortcuts and
// callbacks reach it, the navigation history, the panel layout with its
// motion, the theme of the window and the appearance preferences.
//
// Every operation runs on the UI thread. Work from other threads reaches
// the App only through Options::Update.
#pragma once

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

#include "internal/app/history.h"
#include "internal/gateway/client.h"
#include "internal/live/store.h"
#include "internal/logic/host_tabs.h"
#include "internal/logic/panel_drag.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/sidebar_prefs.h"
#include "internal/logic/storage.h"
#include "internal/logic/surface_memory.h"
#include "internal/logic/terminal_prefs.h"
#include "internal/logic/window_glass.h"
#include "internal/motion/motion.h"
#include "internal/screens/settings/memory.h"
#include "internal/screens/settings/theme_store.h"
#include "internal/screens/chrome/strip.h"
#include "internal/screens/extras/speech.h"
#include "internal/screens/session/route.h"
#include "internal/screens/sidebar/sidebar.h"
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
  // The daemon the navigation sidebar's requests go to, each aimed at one
  // host; absent: the sidebar sends none.
  std::optional<gateway::Client> Client;
  // Told after the App went to a sidebar pick.
  std::function<void(const screens::sidebar::Selection&)> OnSelect;
  // Builds the sidebar's input from the live snapshot and the active keys;
  // absent: the sidebar's own builder with the App's footer dots and label.
  std::function<screens::sidebar::Input(const live::View&, const screens::sidebar::ActiveKeys&)> SidebarInput;
};

// The navigation sidebar's daemon requests over the gateway client: every
// request goes through a copy of the client aimed at the request's host.
class GatewayDaemon final : public screens::sidebar::Daemon {
 public:
  explicit GatewayDaemon(gateway::Client client) : client_(std::move(client)) {}
  base::Error FocusWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                             const logic::WorkspaceFocusBody& body) override;
  base::Error CloseWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                             const logic::WorkspaceCloseBody& body) override;
  base::Error CreateWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                              const logic::WorkspaceCreateBody& body) override;
  base::Error RenameWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                              const logic::WorkspaceRenameBody& body) override;
  base::Error LaunchWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                              const logic::WorkspaceLaunchBody& body) override;
  base::Result<std::vector<logic::IntegrationRow>> Integrations(const base::Context& ctx,
                                                                const std::string& host) override;
  base::Error MoveWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                            const logic::WorkspaceMoveBody& body) override;

 private:
  gateway::Client at(const std::string& host) const;
  const gateway::Client client_;
};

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

class App {
 public:
  // Builds the App; never fails.
  static std::unique_ptr<App> New(Options opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the live-store subscription and the git ticker. Once, after
  // the window exists.
  void Start();
  // Releases everything; only the first call does anything.
  void Close();

  // Registers fn under id, replacing an earlier one; an empty fn removes id.
  void Handle(const std::string& id, std::function<void()> fn);
  // Runs the action registered under id; false when there is none.
  bool Do(const std::string& id);

  // The live snapshot taken at the start of the current frame.
  const live::View& Live() const { return lv_; }
  void AttachWeb(std::unique_ptr<WebPane> web);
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

  // Local terminal sessions.
  void newSession();
  void closeSession(int id);
  void selectSession(int id);
  int64_t active() const { return active_; }
  bool focusTerm() const { return focusTerm_; }
  // Asks for the workspace's git status in the background, unless a fetch
  // runs.
  void refreshGit();
  const std::optional<workspace::Status>& git() const { return git_; }
  bool refreshing() const { return refreshing_; }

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

  logic::TerminalPrefsStore* TerminalPrefs() const { return terminal_; }
  logic::WindowGlassStore* Glass() const { return glass_.get(); }
  // The settings given, else the App's own in-memory store.
  logic::Storage& Prefs() const { return *prefs_; }
  screens::settings::ThemeStore& Themes() const { return *themes_; }
  logic::Shortcuts* Shortcuts() const { return shortcuts_; }
  live::Store* LiveStore() const { return opts_.Live; }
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
    bool started = false;
  };

  void update(std::function<void()> fn);
  void initStores();
  void initExtras();
  void registerDefaultActions();
  void initHistory();
  void step(int dir);

  Time frameTime(ui::Context& c) const;
  void beginMotion(ui::Context& c);
  void endMotion(ui::Context& c);
  float panelFade(ui::Context& c);
  void stripStep(ui::Context& c);
  void mainRow(ui::Context& c);
  void center(ui::Context& c);
  void sessionHeader(ui::Context& c);
  void terminal(ui::Context& c);
  void heldRail(ui::Context& c, float width);
  void initSidebar();
  void onPick(const screens::sidebar::Selection& s);
  void show(const screens::session::Target& t);
  void drawer(ui::Context& c, float d, float fade);
  void workspaceSidebar(ui::Context& c);
  void followActive(ui::Context& c);
  std::shared_ptr<session::Session> activeSession() const;
  float railWidth() const;

  void toggleSidebar();
  void toggleRail();
  void toggleMaximize();

  Options opts_;
  live::View lv_;
  std::unique_ptr<WebPane> web_;
  std::string host_;
  const theme::Theme* th_ = nullptr;
  int64_t active_ = 0;
  History history_;
  float sidebarW_ = 260;
  bool sidebarHidden_ = false, railCollapsed_ = false, maxd_ = false;
  std::optional<workspace::Status> git_;
  bool refreshing_ = false;
  std::function<void()> cancel_;
  std::jthread ticker_;
  // Dropped when the App is destroyed: work posted from other threads
  // checks it before touching the App.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::once_flag closeOnce_;
  int settle_ = 3;
  bool focusTerm_ = false;
  std::string err_;
  motionState mo_;
  ui::Services svc_;
  std::map<std::string, std::function<void()>, std::less<>> actions_;
  screens::chrome::Strip tabs_;
  std::vector<std::string> menuTitles_;
  bool menuTitlesSent_ = false;

  // The navigator the host tabs call when they switch tab.
  class tabNavigator;
  std::function<void()> unregisterNavigator_;

  std::unique_ptr<logic::Storage> ownPrefs_;
  logic::Storage* prefs_ = nullptr;
  std::unique_ptr<screens::settings::ThemeStore> themes_;
  // The stores the App makes over the settings when none are given.
  std::unique_ptr<logic::TerminalPrefsStore> ownTerminal_;
  logic::TerminalPrefsStore* terminal_ = nullptr;
  std::unique_ptr<logic::Shortcuts> ownShortcuts_;
  logic::Shortcuts* shortcuts_ = nullptr;
  std::unique_ptr<logic::WindowGlassStore> glass_;
  std::shared_ptr<logic::SidebarPrefsStore> sidebar_;
  std::shared_ptr<logic::SurfaceMemoryStore> surfaces_;
  std::optional<logic::PanelDrag> railWidth_;
  // Unsubscribe functions run by Close, in order.
  std::vector<std::function<void()>> unsub_;

  // After the stores it reads, so that it goes first.
  std::unique_ptr<screens::sidebar::Sidebar> side_;
  std::optional<screens::sidebar::Selection> picked_;
  screens::sidebar::ActiveKeys drawnKeys_;
  std::optional<screens::session::Target> shown_;
};

}  // namespace nadro::app
