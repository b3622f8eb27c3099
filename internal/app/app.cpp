#include "internal/app/app.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "base/json/json.h"
#include "internal/screens/session/pool.h"
#include "internal/screens/session/route.h"
#include "internal/session/plugin.h"
#include "internal/platform/analytics/analytics.h"
#include "internal/shell/shell.h"
#include "internal/store/fonts.h"
#include "internal/theme/fonts.h"
#include "internal/wire/live_adapters.h"

namespace nadro::app {

std::string hostnameOf(std::string_view system) {
  std::string h(system.substr(0, system.find('.')));
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  return h.empty() ? "localhost" : h;
}

std::string hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return hostnameOf(buf);
}

// The host tabs call it from the thread that switches tab; it only posts
// the route to the UI thread.
class App::tabNavigator final : public logic::TabNavigator {
 public:
  // The switch is shown through the App's runner, so it is dropped once
  // the App has closed; without an Update it is not shown at all.
  explicit tabNavigator(App& app) : app_(app) {
    if (app.opts_.Update) send_ = app.tasks_->Sender();
  }
  void AfterUnmount() override {}
  void Invalidate() override {}
  void Navigate(const std::string& route) override {
    if (send_) send_([&app = app_, route] { app.ShowRoute(route); });
  }

 private:
  App& app_;
  std::function<bool(std::function<void()>)> send_;
};

App::App(Options opts) : opts_(std::move(opts)), host_(hostname()) {
  if (!opts_.Client && opts_.Live) opts_.Client = opts_.Live->Client();
  if (opts_.Live) stripStore_ = wire::StripStore(*opts_.Live);
  tasks_ = opts_.Runner->Scope();
}

std::unique_ptr<App> App::New(Options opts) {
  std::unique_ptr<App> a(new App(std::move(opts)));
  a->initDialogs();
  a->initEmbeds();
  a->encodeFontFaces();
  const auto& themes = *a->dlg_.themes;
  a->th_ = a->opts_.Theme.empty() ? &themes.Theme() : &theme::Lookup(a->opts_.Theme, *themes.Custom());
  if (!a->opts_.Host.empty()) a->host_ = a->opts_.Host;
  a->initRail();
  a->initSidebar();
  a->shareWithBlock();
  a->registerDefaults();
  if (!a->opts_.Empty) a->newSession();
  a->loadLayout();
  a->initHistory();
  return a;
}

App::~App() { Close(); }

void App::shareWithBlock() {
  if (!opts_.Session) return;
  // The App's shortcuts and surface memory are the block's, and the
  // sidebar's preferences and agent names, so that a rename or a preference
  // shows in the header at once and a surface the block remembers is the one
  // the sidebar and the palette recall for that node.
  screens::session::Block::Shared sh{
      .Shortcuts = std::shared_ptr<logic::Shortcuts>(std::shared_ptr<void>(), dlg_.shortcuts),
      .Surfaces = dlg_.surfaces};
  if (side_) {
    const auto& st = side_->Stores();
    sh.SidebarPrefs = st.Prefs;
    sh.AgentNames = st.Names;
  }
  opts_.Session->Share(std::move(sh));
  // A key the terminal gets while the strip waits for a chord's second key
  // belongs to the chord. The session screen may outlive the App: the App's
  // context is done once it has gone (or closed), and keys then stay with
  // the terminal.
  opts_.Session->SetTakeKey([this, ctx = tasks_->Ctx()](ruvo::ui::Modifiers m, ruvo::ui::KeyboardKey k) {
    return !ctx.Done() && tabs_.ChordKey(chromeEnv(), m, k);
  });
}

void App::update(std::function<void()> fn) {
  if (opts_.Update) opts_.Update(std::move(fn));
}

void App::Start() {
  std::function<void()> unLive = [] {}, unIntegrations = [] {};
  if (opts_.Live && opts_.Update) {
    unLive = opts_.Live->Subscribe([update = opts_.Update] { update({}); });
    unIntegrations = dlg_.integrations->Subscribe([update = opts_.Update] { update({}); });
  }
  cancel_ = [unLive, unIntegrations] {
    unLive();
    unIntegrations();
  };
  // The git refresh: at once, then every 4 s until Close stops the ticks.
  tickGit();
}

void App::tickGit() {
  refreshGit();
  gitTick_.AfterFunc(kGitTick, [this] { tickGit(); });
}

void App::refreshGit() {
  if (!opts_.Workspace || !opts_.Update || gitFetch_->running.exchange(true)) return;
  // One fetch at a time: the next tick's waits until this one's status is
  // taken (or found unchanged). An unchanged status is not handed to the UI
  // thread at all. The work may use the runner: the App's end waits for it.
  tasks_->Start([this, ws = *opts_.Workspace, fetch = gitFetch_](const base::Context& ctx) {
    auto [tctx, cancel] = base::WithTimeout(ctx, kGitTimeout);
    auto st = ws.Status(tctx);
    cancel();
    if (!st.ok() || fetch->sent == *st) {
      fetch->running = false;
      return;
    }
    fetch->sent = *st;
    tasks_->Send([this, fetch, st = std::move(*st)]() mutable {
      fetch->running = false;
      git_ = std::move(st);
    });
  });
}

std::shared_ptr<session::Session> App::activeSession() const {
  return opts_.Sessions && active_ ? opts_.Sessions->Get(int(active_)) : nullptr;
}

void App::newSession() {
  if (!opts_.Sessions) return;
  auto s = opts_.Sessions->New();
  if (!s.ok()) {
    err_ = s.error().Message();
    termFailed_ = true;
    return;
  }
  active_ = (*s)->ID;
  focusTerm_ = true;
}

void App::selectSession(int id) {
  active_ = id;
  focusTerm_ = true;
  settle_ = 3;
  history_.push(location());
}

void App::closeSession(int id) {
  if (!opts_.Sessions) return;
  opts_.Sessions->Close(id);
  if (active_ != id) return;
  active_ = 0;
  const auto& list = opts_.Sessions->List();
  if (!list.empty()) {
    active_ = list.back()->ID;
    focusTerm_ = true;
  }
}

void App::Close() {
  std::call_once(closeOnce_, [this] {
    if (cancel_) cancel_();
    gitTick_.Close();
    // The App's work and its screens' (the tab strip's lookups, the
    // palette's file loads, the integrations' fetches under its context)
    // are cancelled with the close, not only when the App is destroyed (the
    // program's App never is); the window's runner waits for what is still
    // running, a bounded time, as the program quits.
    tabs_.Shutdown();
    (void)tasks_->Close();
    // A fetch that ignores the cancel must not hold up the quit for ever.
    if (dlg_.integrations && !dlg_.integrations->ShutdownWithin(kCloseWait))
      std::fprintf(stderr, "app: an integrations fetch did not end within 2s at close, left running\n");
    for (auto& fn : dlg_.unsub)
      if (fn) fn();
    dlg_.unsub.clear();
    if (unregisterNavigator_) unregisterNavigator_();
    if (web_) web_->Close();
    if (rail_) rail_->Close();
    if (embeds_) embeds_->CloseAll();
    if (sim_) {
      sim_->Close();
      sim_.reset();
    }
    if (review_) {
      review_->close();
      review_.reset();
    }
    simGone_.clear();
    reviewGone_.clear();
    media_->close();
    // The block disposes its attaches and its chat before the local
    // terminals go.
    if (opts_.Session) opts_.Session->Close();
    if (opts_.Sessions) opts_.Sessions->CloseAll();
  });
}

void App::Handle(const std::string& id, std::function<void()> fn) {
  if (fn)
    actions_[id] = std::move(fn);
  else
    actions_.erase(id);
}

bool App::Do(const std::string& id) {
  auto it = actions_.find(id);
  if (it == actions_.end()) return false;
  // A copy: the action may replace or remove itself.
  auto fn = it->second;
  fn();
  return true;
}

void App::Send(const std::string& bytes) {
  if (bytes.empty()) return;
  if (opts_.Session) {
    opts_.Session->Send(bytes);
    return;
  }
  if (auto s = activeSession())
    if (auto* t = session::PluginOf(*s)) t->Send(bytes);
}

void App::AttachWeb(std::unique_ptr<WebPane> web) {
  makeWeb_ = nullptr;
  web_ = std::move(web);
  if (web_) webErr_.clear();
}

void App::AttachWebLater(WebPaneMaker make) {
  web_.reset();
  makeWeb_ = std::move(make);
}

void App::WebPaneFailed(std::string text) {
  webErr_ = text;
  err_ = std::move(text);
}

screens::chrome::Env App::chromeEnv() {
  screens::chrome::Env e;
  e.Frame = kit::Frame{mo_.now, mo_.still};
  e.View = lv_;
  e.Store = stripStore_.get();
  e.Host = host_;
  e.Update = opts_.Update;
  e.Runner = tasks_.get();
  e.Bindings = dlg_.shortcuts->Bindings();
  e.CanBack = history_.canBack();
  e.CanForward = history_.canForward();
  e.Back = [this] { back(); };
  e.Forward = [this] { forward(); };
  e.SidebarShown = !sidebarHidden_ && !maxd_;
  e.ToggleSidebar = [this] { Do("toggleSidebar"); };
  e.RailExpanded = !railCollapsed_ && !maxd_;
  e.ToggleRail = [this] { Do("toggleRail"); };
  if (opts_.OpenAppMenu) e.OpenMenu = [open = opts_.OpenAppMenu](int x, int y) { open(float(x), float(y)); };
  float d = drawerValue();
  e.BlockLeft = sidebarW_ * d + 6 * (1 - d);
  e.TerminalFocused = opts_.Session && opts_.Session->TerminalFocused();
  return e;
}

void App::toggleSidebar() {
  if (maxd_) {
    maxd_ = false;
    sidebarHidden_ = false;
  } else {
    sidebarHidden_ = !sidebarHidden_;
  }
  settle_ = 3;
}

void App::toggleRail() {
  if (maxd_) {
    maxd_ = false;
    railCollapsed_ = false;
  } else {
    railCollapsed_ = !railCollapsed_;
  }
  settle_ = 3;
}

void App::toggleMaximize() {
  maxd_ = !maxd_;
  settle_ = 3;
}

// ---- layout flags ----

void App::loadLayout() {
  if (!opts_.Settings) return;
  sidebarHidden_ = opts_.Settings->Get(kSidebarHiddenKey) == std::pair<std::string, bool>{"1", true};
  railCollapsed_ = opts_.Settings->Get(kRailCollapsedKey) == std::pair<std::string, bool>{"1", true};
}

void App::saveLayout() {
  if (!opts_.Settings) return;
  auto save = [this](std::string_view key, bool on) {
    std::string want = on ? "1" : "0";
    auto [have, ok] = opts_.Settings->Get(key);
    // An absent key is never created to hold the default.
    if (have != want && (ok || on)) opts_.Settings->Set(key, want);
  };
  save(kSidebarHiddenKey, sidebarHidden_);
  save(kRailCollapsedKey, railCollapsed_);
}

// ---- themes ----

void App::SetTheme(std::string_view id) {
  const theme::Theme* next = &theme::Lookup(id, *dlg_.themes->Custom());
  if (next == th_) return;
  th_ = next;
  if (opts_.Sessions)
    for (const auto& s : opts_.Sessions->List())
      if (auto* t = session::PluginOf(*s)) t->SetTheme(screens::session::terminalTheme(*th_), screens::session::terminalTheme(*th_));
  if (opts_.OnTheme) opts_.OnTheme(*th_);
}

void App::SystemAppearanceChanged() {
  if (dlg_.themes->FollowsSystem()) SetTheme(dlg_.themes->Pref());
}

void App::DemoStep(int64_t n) {
  // A negative n leaves a remainder below 0, which takes the last step.
  int64_t r = n % 6;
  if (r == 0 || r == 1) {
    toggleSidebar();
  } else if (r == 2 || r == 3) {
    toggleRail();
  } else if (r == 4) {
    const auto& defs = theme::BuiltinDefinitions();
    size_t at = 0;
    for (size_t i = 0; i < defs.size(); ++i)
      if (defs[i].ID == th_->ID) at = i;
    SetTheme(defs[(at + 1) % defs.size()].ID);
  } else if (rail_) {
    // The rail's next tab; one outside the cycle is followed by the first.
    static const std::vector<std::string> order = {"web", "files", "diff"};
    auto it = std::find(order.begin(), order.end(), rail_->Tab());
    rail_->SetTab(it == order.end() || ++it == order.end() ? order.front() : *it);
  }
  settle_ = 3;
}

// ---- appearance ----

void App::applyTerminalPrefs() {
  auto p = dlg_.terminal->Get();
  theme::SetAppFontSize(int(std::clamp<int64_t>(p.AppFontSize, INT_MIN, INT_MAX)));
  // The local terminals take the font size at once, without a restart.
  if (!opts_.Sessions) return;
  ruvo::plugins::terminal::Font f;
  f.Family = session::kTerminalFont;
  f.Size = float(p.FontSize);
  for (const auto& s : opts_.Sessions->List())
    if (auto* t = session::PluginOf(*s)) t->SetFont(f);
}

std::string App::uiFamily() const {
  std::string id = dlg_.terminal->Get().UIFont;
  if (opts_.Extras.Fonts) return opts_.Extras.Fonts->Family(id, false);
  // Without the imported fonts (their folder could not be opened) the
  // built-in families still answer.
  return store::PresetFamily(id, false);
}

const theme::Theme& App::frameTheme() const {
  if (opts_.Extras.ApplyGlass) {
    auto g = dlg_.glass->Get();
    if (g.Enabled) return theme::Glass(*th_, int(std::clamp<int64_t>(g.Transparency, 0, 100)));
  }
  return *th_;
}

// ---- routes and history ----

std::string App::place() const {
  if (!opts_.Live) return {};
  live::View v = opts_.Live->Snapshot();
  std::vector<std::string> p{v.Tabs ? v.Tabs->ActiveID : std::string(), v.ActiveHost, v.ActiveMux};
  auto text = base::json::Marshal(p);
  return text.ok() ? *text : std::string();
}

Location App::location() const {
  Location loc;
  if (opts_.Session) {
    loc.shown = opts_.Session->Target();
    loc.target = screens::session::Href(loc.shown);
  }
  loc.place = place();
  loc.session = active_;
  // A preview of another surface than the one the host follows closes on
  // the next frame (unless it sits beside it): it is not part of this place.
  const auto& open = embeds_->Current();
  if (open && (embeds_->Split() || followed_ == surfaceKey())) {
    loc.embed = *open;
    loc.mode = embeds_->Split() ? 1 : 2;
  }
  return loc;
}

void App::initHistory() {
  history_.push(location());
  if (!opts_.Live) return;
  auto nav = std::make_shared<tabNavigator>(*this);
  unregisterNavigator_ = opts_.Live->Tabs().RegisterTabSwitching(nav, opts_.Live->TabResets());
}

bool App::ShowRoute(const std::string& route) {
  auto [target, ok] = screens::session::ParseHref(route);
  if (!ok) return false;
  // Without a session block only the history entry follows the host tab.
  if (opts_.Session) opts_.Session->Show(target);
  history_.replace(location());
  recordRoute(true);
  return true;
}

void App::syncHistory() {
  Location loc = location();
  const Location* cur = history_.current();
  if (!cur)
    history_.push(loc);
  else if (cur->place != loc.place)
    history_.replace(loc);
  else if (cur->target != loc.target) {
    // A target the block changed by itself (it followed its session)
    // rewrites the entry instead of adding one.
    if (opts_.Session && opts_.Session->TakeReplaced())
      history_.replace(loc);
    else
      history_.push(loc);
  }
  recordRoute(false);
}

void App::recordRoute(bool force) {
  if (!opts_.Session) return;
  std::string route = screens::session::Href(opts_.Session->Target());
  if (route == history_.href && !force) return;
  history_.href = route;
  if (opts_.Analytics) opts_.Analytics->PageView("/session/$paneId", route);
  if (opts_.Live) opts_.Live->Tabs().RecordActiveTabPath(route);
  if (opts_.Settings) {
    auto [have, ok] = opts_.Settings->Get(shell::kLastSessionPath);
    if (!ok || have != route) opts_.Settings->Set(shell::kLastSessionPath, route);
  }
}

void App::TrackPageView(const std::string& title) {
  if (!opts_.Analytics) return;
  opts_.Analytics->PageView(title, title == "/session/$paneId" ? history_.href : title);
}

void App::step(int dir) {
  syncHistory();
  auto loc = history_.step(dir);
  if (!loc) return;
  if (opts_.Sessions && opts_.Sessions->Get(int(loc->session))) active_ = loc->session;
  if (opts_.Session && !(opts_.Session->Target() == loc->shown)) opts_.Session->Show(loc->shown);
  // The entry's preview comes back (or goes) with it, kept on the surface
  // just shown so that the next frame's follow leaves it open.
  followed_ = surfaceKey();
  embeds_->Restore(loc->embed, followed_);
  // The keyboard goes to the surface unless a preview takes its place.
  focusTerm_ = !embeds_->Current() || embeds_->Split();
  settle_ = 3;
  recordRoute(false);
}

void App::back() { step(-1); }
void App::forward() { step(+1); }

bool App::switching() const { return tabs_.Switching() || (opts_.Live && opts_.Live->Tabs().Switching()); }

}  // namespace nadro::app
