// Window creation, the process's window list, operations, events, closing,
// the drawn active state and flyouts.
#include "ruvo/window.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/path/path.h"
#include "ruvo/launch.h"
#include "ruvo/menu.h"
#include "ruvo/page.h"
#include "ruvo/protocol.h"
#include "ruvo/session.h"
#include "ruvo/window_internal.h"
#include "ruvo/window_unlisted.h"

namespace ruvo {

// ---- process-wide state ----

windowGlobals& globals() {
  // Created on first use. Its mutex guards the window lists, the focused window, the id counter
  // and every window's list of web views. The pending flag and the nested destroy count are used
  // without it and belong to the main thread.
  static windowGlobals g;
  return g;
}

Application& app() { return currentApp(); }
MainLoop& loop() { return currentApp().loop(); }
platform::Backend& backendOf() { return currentApp().loop().backend(); }

// Returns a copy, so a caller can loop over it while windows open or close. A window in the copy
// may be destroyed by the time it is reached.
std::vector<WindowPtr> Windows() {
  auto& g = globals();
  std::lock_guard lock(g.mu);
  return g.list;
}

std::vector<WindowPtr> UnlistedWindows() {
  auto& g = globals();
  std::lock_guard lock(g.mu);
  return g.unlisted;
}

// Moves a window out of the ordinary list. It then no longer counts toward the last window
// closing, and loops over Windows() pass it by.
void Unlist(const WindowPtr& w) {
  if (!w || w->IsDestroyed()) return;
  auto& g = globals();
  {
    std::lock_guard lock(g.mu);
    // Stops a second call from adding the window twice and registering another quit hook.
    if (std::find(g.list.begin(), g.list.end(), w) == g.list.end()) return;
    std::erase(g.list, w);
    g.unlisted.push_back(w);
  }
  // Closed with the application, after its listed windows.
  std::weak_ptr<Window> weak = w;
  // A weak pointer, so that the hook does not keep a closed window's record alive until the
  // application quits.
  app().OnQuit([weak] {
    if (auto w = weak.lock(); w && !w->IsDestroyed()) w->Destroy();
  });
}

WindowPtr FocusedWindow() {
  auto& g = globals();
  std::lock_guard lock(g.mu);
  return g.focused;
}

void resetWindowsForTest() {
  auto& g = globals();
  {
    std::lock_guard lock(g.mu);
    g.list.clear();
    g.unlisted.clear();
    g.focused.reset();
    // The next window created gets id 1 again.
    g.nextID = 0;
  }
  g.activePending = false;
  g.nestedDestroy = 0;
  g.drag.reset();
  resetWindowStatesForTest();
}

// Makes 26 characters of 5 random bits each, 130 bits in all. The alphabet has 32 letters and 256
// is a multiple of 32, so masking a byte favours no letter: 33 & 31 is 1, giving B, and 255 & 31
// is 31, giving 7.
std::string randomToken() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  uint8_t buf[26];
  size_t got = 0;
  while (got < sizeof buf) {
    // The call may fill only part of the buffer or be interrupted by a signal, so it is repeated
    // until all 26 bytes are there. Other failures throw, and no token is made from unfilled
    // bytes.
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("ruvo: the system's secure random source failed");
    }
    got += static_cast<size_t>(n);
  }
  std::string out(26, 'A');
  for (size_t i = 0; i < 26; ++i) out[i] = kAlphabet[buf[i] & 31];
  return out;
}

// A marker of 1 decides before the environment is looked at. Otherwise the variable must be
// exactly "production"; unset or anything else gives false. platformOptions uses the answer as the
// default for developer tools.
bool productionBuild() {
  if (buildSettings().Marker == "1") return true;
  const char* env = std::getenv("RUVO_ENV");
  return env && std::string_view(env) == "production";
}

// ---- the native window's callbacks ----

class windowHandler final : public platform::WindowHandler {
 public:
  // A plain pointer is enough because the window owns this handler through handler_.
  explicit windowHandler(Window* w) : w(w) {}
  Window* w;

  void AudibleChanged(bool audible) override { pageAudibleChanged(*w, audible); }
  platform::AuthResponse AuthRequested(const platform::AuthRequest& r) override { return pageAuthRequested(*w, r); }
  void Blurred() override {
    // Keeps the window alive while its listeners run, since one of them may drop the last other
    // reference.
    auto self = w->shared_from_this();
    {
      auto& g = globals();
      std::lock_guard lock(g.mu);
      // Clears the entry only if it is still this window. When the next window has reported its
      // focus first, that entry stays.
      if (g.focused.get() == w) g.focused.reset();
    }
    requestActiveUpdate();
    w->onBlur.fire();
  }
  void CaptureStateChanged(platform::CaptureKind kind, platform::CaptureState state) override {
    pageCaptureStateChanged(*w, kind, state);
  }
  bool CertificateError(const platform::CertificateError& e) override { return pageCertificateError(*w, e); }
  platform::ClientCertificateResponse ClientCertificateRequested(
      const platform::ClientCertificateRequest& r) override {
    return pageClientCertificateRequested(*w, r);
  }
  void Closed() override {
    // A web view's record has a shorter path: it owns no windows and does not count as the last
    // window.
    if (w->webView_) {
      w->destroyWebView();
    } else {
      w->teardown();
    }
  }
  // A page script closing its window; a web view's page cannot.
  void ClosedByPage() override {
    if (!w->webView_) w->close();
  }
  platform::ContextMenuResponse ContextMenu(const platform::ContextMenu& m) override {
    return pageContextMenu(*w, m);
  }
  void DownloadFinished(const std::string& url, const std::string& path, base::Error err) override {
    pageDownloadFinished(*w, url, path, err);
  }
  std::string DownloadStarted(const std::string& url, const std::string& suggestedName) override {
    return pageDownloadStarted(*w, url, suggestedName);
  }
  void EnteredFullScreen() override {
    w->stateChanged();
    w->onEnterFullScreen.fire();
  }
  void Focused() override {
    auto self = w->shared_from_this();
    // From here on, show no longer turns ordinary shows into inactive ones on the application's
    // behalf.
    app().clearStartInactive();
    {
      auto& g = globals();
      std::lock_guard lock(g.mu);
      g.focused = self;
    }
    // Until this is set, drawnActive treats the window as active, because nothing has yet been
    // learned about its focus.
    w->focusKnown_ = true;
    requestActiveUpdate();
    w->onFocus.fire();
  }
  bool HandlesCertificateErrors() override { return pageHandlesCertificateErrors(*w); }
  bool HandlesClientCertificates() override { return pageHandlesClientCertificates(*w); }
  bool HandlesContextMenu() override { return pageHandlesContextMenu(*w); }
  void LeftFullScreen() override {
    w->stateChanged();
    w->onLeaveFullScreen.fire();
  }
  void LoadFailed(const std::string& url, int64_t code, const std::string& description) override {
    w->loadFailed(url, code, description);
  }
  void LoadFinished() override { w->loadFinished(); }
  void Maximized() override {
    w->stateChanged();
    w->onMaximize.fire();
  }
  void MenuItemClicked(int64_t id) override {
    // A click can arrive after the window is gone; it is dropped.
    if (!w->native_) return;
    if (auto& f = app().services().menuItemClicked) f(id, w);
  }
  void Message(const std::string& text) override { w->handleMessage(text); }
  void Minimized() override {
    w->stateChanged();
    w->onMinimize.fire();
  }
  void Moved() override {
    w->stateChanged();
    // Flyouts follow the window before the listeners hear of the move, so a listener sees them in
    // their new place.
    w->placeFlyouts();
    w->onMove.fire();
  }
  void NavigationCommitted(const std::string& url) override { w->navigationCommitted(url); }
  void NavigationStarted(const std::string&) override {}
  std::shared_ptr<platform::Window> NewWindow(const platform::NewWindowRequest& r) override {
    return w->newWindowRequested(r);
  }
  bool PermissionRequested(const std::vector<std::string>& permissions, const std::string& origin) override {
    return pagePermissionRequested(*w, permissions, origin);
  }
  void RenderProcessGone(const std::string& reason) override { w->onRenderGone.fire(reason); }
  void Resized() override {
    w->stateChanged();
    w->placeFlyouts();
    w->onResize.fire();
  }
  void Restored() override {
    w->stateChanged();
    w->onRestore.fire();
  }
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(const platform::SchemeRequest& r) override { Protocol().serve(w->shared_from_this(), r); }
  // Asked by the back end before it closes the window. False keeps it open. closeState waits until
  // no listener has refused, and runs while the native window still exists, as it does in destroy.
  bool ShouldClose() override {
    CloseEvent e;
    e.Window = w;
    w->onClose.fire(&e);
    if (e.DefaultPrevented()) return false;
    w->closeState();
    return true;
  }
  bool SurfaceEvent(const platform::SurfaceEvent& e) override { return w->surfaceEvent(e); }
  void TitleBarChanged() override {
    w->sendTitleBar();
    if (w->conn_ && w->conn_->TitleBarChanged) w->conn_->TitleBarChanged();
  }
  void TitleChanged(const std::string& title) override { w->titleChanged(title); }
  void Unmaximized() override {
    w->stateChanged();
    w->onUnmaximize.fire();
  }
  bool WillNavigate(const platform::Navigation& n) override { return w->willNavigate(n); }
};

std::unique_ptr<platform::WindowHandler> newWindowHandler(Window* w) {
  return std::make_unique<windowHandler>(w);
}

// ---- creation ----

Window::Window(token) {}
// Stops the timer so that it does not fire for a record that is gone.
Window::~Window() { stateTimer_.Stop(); }

// Empty text means no colour. Bad text throws here, on the creation path, whereas the setters
// return it as an error.
std::optional<Background> backgroundOption(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto b = parseBackground(text);
  if (!b.ok()) throw std::logic_error(b.error().Message());
  return *b;
}

// The dark colour is used only if the background follows the theme and the theme is dark. A fixed
// background has its colour in light and keeps it under either theme.
std::optional<platform::Color> forTheme(const std::optional<Background>& b) {
  if (!b) return std::nullopt;
  if (b->follows() && backendOf().Theme().IsDark()) return b->dark;
  return b->light;
}

namespace {

// x, y centring a width by height inside r, kept inside the work area of the
// display holding r.
std::pair<int64_t, int64_t> overFlyout(platform::Rect r, int64_t width, int64_t height) {
  // With r at 100, 100 and 200 by 100 in size, a 400 by 300 window centres at 0, 0. In a work area
  // starting at 0, 25 and 1440 by 875 in size, it is then moved down to 0, 25.
  int64_t x = r.X + (r.Width - width) / 2, y = r.Y + (r.Height - height) / 2;
  platform::Rect area = platform::WorkAreaFor(r, backendOf().Screen().Displays());
  if (area.Width > 0 && area.Height > 0) {
    // The lower bound is applied last, so a window larger than the work area keeps its top left
    // corner visible and runs over the far edges.
    x = std::max(std::min(x, area.X + area.Width - width), area.X);
    y = std::max(std::min(y, area.Y + area.Height - height), area.Y);
  }
  return {x, y};
}

int64_t nonNegative(int64_t v) { return v < 0 ? 0 : v; }

}  // namespace

// Turns the public options into the back end's form and fills in defaults. Colours, flyout, data
// store and the final user scripts depend on the window record, so newWindow and NewWebView set
// them afterwards.
platform::WindowOptions platformOptions(const WindowOptions& o) {
  platform::WindowOptions p;
  p.Title = o.Title.empty() ? app().Name() : o.Title;
  p.X = o.X;
  p.Y = o.Y;
  p.Width = o.Width == 0 ? 800 : o.Width;
  p.Height = o.Height == 0 ? 600 : o.Height;
  // Zero for both coordinates counts as no position, so a window asked for at 0, 0 is centred. One
  // at 0, 10 stays where it was asked for.
  p.Center = o.X == 0 && o.Y == 0;
  p.UseContentSize = o.UseContentSize;
  p.Hidden = o.Hidden;
  p.MinSize = {o.MinWidth, o.MinHeight};
  p.MaxSize = {o.MaxWidth, o.MaxHeight};
  p.Resizable = !o.DisableResize;
  p.Movable = !o.DisableMove;
  p.Minimizable = !o.DisableMinimize;
  p.Maximizable = !o.DisableMaximize;
  p.Closable = !o.DisableClose;
  p.Fullscreenable = !o.DisableFullScreen;
  p.HasShadow = !o.DisableShadow;
  p.Focusable = true;
  p.AlwaysOnTop = o.AlwaysOnTop;
  p.FullScreen = o.FullScreen;
  p.Maximized = o.Maximized;
  p.SkipTaskbar = o.SkipTaskbar;
  p.Frameless = o.Frameless;
  p.Transparent = o.Transparent;
  p.Modal = o.Modal;
  p.Panel = o.Panel;
  p.HideWindowButtons = o.HideWindowButtons;
  p.AutoHideMenu = o.AutoHideMenuBar;
  p.TitleBarStyle = o.TitleBarStyle;
  p.TitleBarHeight = nonNegative(o.TitleBarHeight);
  p.CornerRadius = nonNegative(o.CornerRadius);
  if (o.TrafficLightPosition) p.TrafficLightPosition = platform::Point{o.TrafficLightPosition->X, o.TrafficLightPosition->Y};
  p.Vibrancy = o.Vibrancy;
  // Zero, the unset value, gives a fully opaque window, as do negative values, NaN and values
  // above 1. Use SetOpacity to reach 0.
  p.Opacity = (o.Opacity > 0 && o.Opacity <= 1) ? o.Opacity : 1;
  if (o.Parent) p.Parent = windowAccess::native(*o.Parent);
  p.UserAgent = o.Page.UserAgent;
  // Space at both ends is trimmed, so a suffix of nothing but spaces becomes empty.
  std::string_view ua = o.Page.UserAgentSuffix;
  while (!ua.empty() && std::isspace(static_cast<unsigned char>(ua.front()))) ua.remove_prefix(1);
  while (!ua.empty() && std::isspace(static_cast<unsigned char>(ua.back()))) ua.remove_suffix(1);
  p.UserAgentSuffix = std::string(ua);
  p.Zoom = o.Page.ZoomFactor > 0 ? o.Page.ZoomFactor : 1;
  p.TabFocusesLinks = !o.Page.SafariTabFocus;
  p.NoBackgroundThrottling = o.Page.BackgroundThrottling == 1;
  p.Autoplay = o.Page.Autoplay == 1;
  p.SwipeNavigation = o.Page.SwipeNavigation;
  p.PinchZoom = o.Page.PinchZoom;
  p.PictureInPicture = o.Page.PictureInPicture;
  // Zero leaves the choice to the build, 1 turns the tools on and any other value turns them off.
  p.DevTools = o.Page.DevTools == 0 ? !productionBuild() : o.Page.DevTools == 1;
  p.Schemes = Protocol().schemes();
  p.UserScripts = pageScripts(o.Page);
  // Runs after the options are copied, so these panel rules win over what the caller asked for.
  if (o.Panel) {
    p.Minimizable = p.Maximizable = p.Fullscreenable = false;
    p.AlwaysOnTop = p.SkipTaskbar = true;
  }
  // An unplaced child of a flyout is centred over that flyout instead of on the screen. It needs
  // the parent's native bounds, so a parent already destroyed leaves p.Center set.
  if (o.Parent && o.Parent->IsFlyout() && p.Center && p.Parent) {
    p.Center = false;
    std::tie(p.X, p.Y) = overFlyout(p.Parent->Bounds(), p.Width, p.Height);
  }
  return p;
}

// Runs on the main thread, carried there by createWindow. It fills the record, settles the
// platform options, creates the native window, attaches content or loads the page, and arranges
// the first show. Failures throw std::logic_error.
WindowPtr newWindow(std::optional<Background> bg, std::optional<Background> tint,
                    platform::NativeHandle nativeHandle, std::optional<platform::Flyout> flyout,
                    std::unique_ptr<fitContent> fit, const WindowOptions& o) {
  auto w = std::make_shared<Window>(Window::token{});
  auto& g = globals();
  {
    std::lock_guard lock(g.mu);
    w->id_ = ++g.nextID;
  }
  w->secret_ = randomToken();
  w->resetPage();
  w->parent_ = o.Parent;
  w->trustedOrigins_ = o.Page.TrustedOrigins;
  w->untrusted_ = o.Page.Untrusted;
  w->frameNavs_ = o.Page.FrameNavigations;
  w->stateKey_ = o.StateKey;
  w->background_ = bg;
  w->vibrancyTint_ = tint;
  w->content_ = o.Content != nullptr;
  w->panel_ = o.Panel && !flyout;
  // Starts as active, so setActive tells the content or page only when updateActive decides
  // otherwise.
  w->active_ = true;
  // A flyout uses the fitting rules its caller passed in. A page window that asks for fitting gets
  // rules built from its own size limits, and a window with native content gets none.
  if (flyout) {
    w->fit_ = std::move(fit);
  } else if (!w->content_ && o.FitContent) {
    w->fit_ = std::make_unique<fitContent>();
    w->fit_->min = {o.MinWidth, o.MinHeight};
    w->fit_->max = {o.MaxWidth, o.MaxHeight};
  }
  w->hiddenTitleBar_ = !o.Frameless && (o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset");

  platform::WindowOptions p = platformOptions(o);
  if (w->fit_) w->fit_->zoom = p.Zoom;
  p.BackgroundColor = forTheme(w->background_);
  p.VibrancyTint = forTheme(w->vibrancyTint_);
  if (!w->content_) p.UserScripts = w->userScripts(o.Page);
  p.Surface = w->content_;
  p.Native = nativeHandle;
  // The back end already has the colour in p. Forgetting it here keeps sendBackgrounds from
  // painting over a transparent window when the theme changes.
  if (o.Transparent) w->background_.reset();
  if (flyout) {
    if (flyout->Tray && flyout->Tray->Destroyed()) throw std::logic_error("ruvo: NewFlyout: the tray was destroyed");
    w->flyout_ = flyout;
    w->flyoutSize_ = {o.Width, o.Height};
    p.Flyout = flyout;
    p.Focusable = flyout->Focusable;
    // A flyout is placed by its anchor, so the centring that platformOptions chose for a missing
    // position is turned off.
    p.Center = false;
  }
  w->devTools_ = p.DevTools;
  if (!w->stateKey_.empty()) restoreWindowState(w->stateKey_, p);
  w->title_ = p.Title;

  if (!w->content_ && o.Page.Session) {
    auto store = o.Page.Session->attach();
    if (!store.ok()) throw std::logic_error("ruvo: cannot create window: " + store.error().Message());
    // Remembered only when attach yields a store; leaveSession detaches whatever is remembered
    // here.
    if (*store) w->session_ = o.Page.Session;
    p.DataStore = *store;
  }

  // The handler must exist first because the back end receives a plain pointer to it. Callbacks
  // made during NewWindow find native_ still null.
  w->handler_ = std::make_unique<windowHandler>(w.get());
  auto made = backendOf().NewWindow(p, w->handler_.get());
  if (!made.ok()) {
    // Detached by hand, as teardown returns at once for a window that never had a native side.
    w->leaveSession();
    throw std::logic_error("ruvo: cannot create window: " + made.error().Message());
  }
  w->native_ = *made;
  if (!w->content_ && !o.Page.ContentRules.empty()) applyContentRules(*w->native_, o.Page.ContentRules);
  if (!w->stateKey_.empty()) w->initState(p);
  if (o.Content) w->attachContent(o.Content);
  {
    std::lock_guard lock(g.mu);
    // Listed only after creation has succeeded, so a window whose creation threw is not found by
    // Windows().
    g.list.push_back(w);
  }
  // Fires before the page is loaded, so listeners added here are in place for the first
  // navigation.
  app().onWindowCreated.fire(w.get());
  if (!w->content_) w->loadPage(o.Page.SessionState, o.URL);
  if (!o.Hidden) {
    if (w->content_) {
      // Native content is shown on a later turn. An operation that goes through do_ or get_ shows
      // it sooner, unless framing_ is set.
      w->showLater_ = true;
      loop().post([w] { w->settleShow(); });
    } else {
      w->show(false);
    }
  }
  return w;
}

WindowPtr createWindow(const char* op, WindowOptions o, std::optional<platform::Flyout> flyout,
                       std::unique_ptr<fitContent> fit) {
  // Colours are parsed on the calling thread, so bad text throws to the caller before any waiting
  // or thread change.
  auto bg = backgroundOption(o.BackgroundColor);
  auto tint = backgroundOption(o.VibrancyTint);
  Application& a = app();
  bool onMainThread = a.loop().isMainThread();
  // Another thread can block until the application is ready. The main thread cannot, as it would
  // be waiting for itself, so there an early call throws.
  if (!onMainThread) {
    a.waitReady();
  } else if (!a.IsReady()) {
    throw std::logic_error(std::string("ruvo: ") + op +
                           " called before the application is ready; create windows in App.WhenReady");
  }
  WindowPtr w;
  a.loop().onMain([&] {
    w = newWindow(bg, tint, 0, flyout, std::move(fit), o);
    // A caller on another thread does not wait for the posted show, so the window is shown before
    // the call returns.
    if (!onMainThread && w->showLater_ && !w->framing_) w->show(false);
  });
  // If the main loop did not run the function, the caller still gets a window, marked destroyed.
  // Its operations find no native window and do nothing.
  if (!w) {
    w = std::make_shared<Window>(Window::token{});
    w->destroyed_ = true;
    w->tasksClosed_ = true;
  }
  return w;
}

WindowPtr NewWindow(WindowOptions options) {
  return createWindow("NewWindow", std::move(options), std::nullopt, nullptr);
}

WindowPtr NewFlyout(WindowOptions options, platform::Flyout flyout, std::unique_ptr<fitContent> fit) {
  return createWindow("NewFlyout", std::move(options), std::move(flyout), std::move(fit));
}

// ---- carriers ----

void Window::do_(const std::function<void(platform::Window&)>& f) {
  // Holds the record for the whole call. onMain returns after the function has run, which is why
  // the lambda can capture by reference.
  auto self = shared_from_this();
  loop().onMain([&] {
    // A show still pending is carried out first, so the operation acts on a window already on
    // screen.
    settleShow();
    if (native_) f(*native_);
  });
}

// Reads a value on the main thread. Without a native window the result is the empty value of T:
// false, 0 or an empty string.
template <typename T>
T Window::get_(const std::function<T(platform::Window&)>& f) {
  auto self = shared_from_this();
  T out{};
  loop().onMain([&] {
    settleShow();
    if (native_) out = f(*native_);
  });
  return out;
}

void Window::settleShow() {
  if (showLater_ && !framing_) show(false);
}

void Window::show(bool inactive) {
  // While the application starts inactive, an ordinary show becomes one that does not take focus.
  // The first window to gain focus ends that.
  if (!inactive && app().startInactive()) inactive = true;
  // Cleared before the native call, so that a callback using do_ does not start the pending show
  // again.
  showLater_ = false;
  if (!native_) return;
  bool was = native_->IsVisible();
  if (inactive) {
    native_->ShowInactive();
  } else {
    native_->Show();
  }
  shown_ = true;
  // A window first shown without focus will not report losing it. Marking the focus as known lets
  // drawnActive draw it inactive.
  if (inactive && !focusKnown_) {
    focusKnown_ = true;
    requestActiveUpdate();
  }
  // Showing a window that is already visible fires nothing.
  if (!was) onShow.fire();
}

// ---- operations ----

#define RUVO_DO(name, call) \
  void Window::name() { do_([](platform::Window& n) { n.call(); }); }
// Each of these goes through do_, so it can be called from any thread and does nothing after the
// window is destroyed. The getters below go through get_ in the same way and then return false.
RUVO_DO(Focus, Focus)
RUVO_DO(Blur, Blur)
RUVO_DO(Minimize, Minimize)
RUVO_DO(Maximize, Maximize)
RUVO_DO(Unmaximize, Unmaximize)
RUVO_DO(Restore, Restore)
RUVO_DO(Center, Center)
#undef RUVO_DO

#define RUVO_GET(name) \
  bool Window::name() { return get_<bool>([](platform::Window& n) { return n.name(); }); }
RUVO_GET(IsFocused)
RUVO_GET(IsMinimized)
RUVO_GET(IsMaximized)
RUVO_GET(IsFullScreen)
RUVO_GET(IsVisible)
RUVO_GET(IsResizable)
RUVO_GET(IsMovable)
RUVO_GET(IsMinimizable)
RUVO_GET(IsMaximizable)
RUVO_GET(IsClosable)
RUVO_GET(IsAlwaysOnTop)
RUVO_GET(HasShadow)
#undef RUVO_GET

#define RUVO_SET(name) \
  void Window::name(bool on) { do_([on](platform::Window& n) { n.name(on); }); }
RUVO_SET(SetFullScreen)
RUVO_SET(SetResizable)
RUVO_SET(SetMovable)
RUVO_SET(SetMinimizable)
RUVO_SET(SetMaximizable)
RUVO_SET(SetClosable)
RUVO_SET(SetAlwaysOnTop)
RUVO_SET(SetHasShadow)
RUVO_SET(SetIgnoreMouseEvents)
RUVO_SET(SetContentProtection)
RUVO_SET(SetSkipTaskbar)
RUVO_SET(SetVisibleOnAllWorkspaces)
RUVO_SET(FlashFrame)
#undef RUVO_SET

void Window::SetAutoHideMenuBar(bool on) {
  do_([on](platform::Window& n) { n.SetAutoHideMenu(on); });
}

// The test and the change happen in one main-thread call, so two threads toggling at once do not
// act on the same reading.
void Window::ToggleMaximize() {
  do_([](platform::Window& n) {
    if (n.IsMaximized()) {
      n.Unmaximize();
    } else {
      n.Maximize();
    }
  });
}

void Window::ToggleFullScreen() {
  do_([](platform::Window& n) { n.SetFullScreen(!n.IsFullScreen()); });
}

void Window::SetTitle(const std::string& title) {
  do_([this, &title](platform::Window& n) {
    title_ = title;
    n.SetTitle(title);
  });
}

// Answers from title_ and does not ask the native window. After destruction the result is empty,
// because get_ skips the function.
std::string Window::Title() {
  return get_<std::string>([this](platform::Window&) { return title_; });
}

void Window::SetRepresentedFile(const std::string& path) {
  std::string p = path;
  // A relative path is resolved against the working directory at the time of the call: notes.txt
  // in /home/me becomes /home/me/notes.txt. If the directory cannot be read, the path is passed on
  // as given.
  if (!p.empty() && !base::path::IsAbs(p)) {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      p = base::path::Join(std::string(cwd), p);
      std::free(cwd);
    }
  }
  do_([this, &p](platform::Window& n) {
    representedFile_ = p;
    n.SetRepresentedFile(p);
  });
}

std::string Window::RepresentedFile() {
  auto self = shared_from_this();
  // Reads the field without needing a native window, so unlike Title it still answers after
  // destruction.
  return loop().onMainValue([this] { return representedFile_; });
}

void Window::SetDocumentEdited(bool edited) {
  do_([this, edited](platform::Window& n) {
    if (edited == documentEdited_) return;
    documentEdited_ = edited;
    n.SetDocumentEdited(edited);
    // The title is sent again after the edited state, so that the back end applies it with the new
    // state in force.
    n.SetTitle(title_);
  });
}

bool Window::IsDocumentEdited() {
  auto self = shared_from_this();
  return loop().onMainValue([this] { return documentEdited_; });
}

namespace {
platform::Rect toRect(Rectangle r) { return {r.X, r.Y, r.Width, r.Height}; }
Rectangle fromRect(platform::Rect r) { return {r.X, r.Y, r.Width, r.Height}; }
}  // namespace

void Window::SetBounds(Rectangle r) {
  do_([r](platform::Window& n) { n.SetBounds(toRect(r)); });
}
void Window::SetContentBounds(Rectangle r) {
  do_([r](platform::Window& n) { n.SetContentBounds(toRect(r)); });
}
Rectangle Window::Bounds() {
  return get_<Rectangle>([](platform::Window& n) { return fromRect(n.Bounds()); });
}
Rectangle Window::ContentBounds() {
  return get_<Rectangle>([](platform::Window& n) { return fromRect(n.ContentBounds()); });
}
// Both numbers come from a single read of the bounds, so they belong together even while the
// window is being resized.
std::pair<int64_t, int64_t> Window::Size() {
  Rectangle r = Bounds();
  return {r.Width, r.Height};
}
std::pair<int64_t, int64_t> Window::Position() {
  Rectangle r = Bounds();
  return {r.X, r.Y};
}
std::pair<int64_t, int64_t> Window::ContentSize() {
  Rectangle r = ContentBounds();
  return {r.Width, r.Height};
}

void Window::SetSize(int64_t width, int64_t height) {
  do_([this, width, height](platform::Window& n) {
    // A flyout takes its new size through its placement, which keeps it tied to its anchor. Other
    // windows keep their top left corner.
    if (flyout_) {
      setFlyoutSize(width, height);
      return;
    }
    platform::Rect b = n.Bounds();
    n.SetBounds({b.X, b.Y, width, height});
  });
}

void Window::SetContentSize(int64_t width, int64_t height) {
  do_([this, width, height](platform::Window& n) {
    if (flyout_) {
      setFlyoutSize(width, height);
      return;
    }
    platform::Rect b = n.ContentBounds();
    n.SetContentBounds({b.X, b.Y, width, height});
  });
}

void Window::SetPosition(int64_t x, int64_t y) {
  do_([x, y](platform::Window& n) {
    platform::Rect b = n.Bounds();
    n.SetBounds({x, y, b.Width, b.Height});
  });
}

void Window::SetMinimumSize(int64_t width, int64_t height) {
  do_([=](platform::Window& n) { n.SetMinimumSize({width, height}); });
}
void Window::SetMaximumSize(int64_t width, int64_t height) {
  do_([=](platform::Window& n) { n.SetMaximumSize({width, height}); });
}

void Window::SetOpacity(double o) {
  // std::clamp would let NaN through, so it is turned into 0 first. A value of 1.7 becomes 1.
  if (std::isnan(o)) o = 0;
  o = std::clamp(o, 0.0, 1.0);
  do_([o](platform::Window& n) { n.SetOpacity(o); });
}

double Window::Opacity() {
  return get_<double>([](platform::Window& n) { return n.Opacity(); });
}

base::Error Window::SetBackgroundColor(const std::string& text) {
  auto b = parseBackground(text);
  if (!b.ok()) return b.error();
  do_([this, &b](platform::Window& n) {
    // Kept as well as sent, so that sendBackgrounds can choose the other colour when the theme
    // changes.
    background_ = *b;
    if (auto c = forTheme(background_)) n.SetBackgroundColor(*c);
  });
  return {};
}

void Window::SetVibrancy(const ruvo::Vibrancy& material) {
  do_([&material](platform::Window& n) { n.SetVibrancy(material); });
  Invalidate();
}

base::Error Window::SetVibrancyTint(const std::string& text) {
  std::optional<Background> tint;
  // Empty text removes the tint. SetBackgroundColor has no such case and gives empty text to the
  // parser.
  if (!text.empty()) {
    auto b = parseBackground(text);
    if (!b.ok()) return b.error();
    tint = *b;
  }
  do_([this, &tint](platform::Window& n) {
    vibrancyTint_ = tint;
    n.SetVibrancyTint(forTheme(vibrancyTint_));
  });
  return {};
}

void Window::SetInputRegion(const std::optional<std::vector<Rectangle>>& region) {
  std::optional<std::vector<platform::Rect>> rects;
  // No region and an empty region stay distinct: the first is passed on as no value, the second as
  // an empty list. Rectangles without area are dropped, so a region made only of those also
  // becomes an empty list.
  if (region) {
    rects.emplace();
    for (const Rectangle& r : *region)
      if (r.Width > 0 && r.Height > 0) rects->push_back(toRect(r));
  }
  do_([&rects](platform::Window& n) {
    // Has an effect only if the native window offers this interface. The adapter of an embedded
    // web view does not.
    if (auto* ir = dynamic_cast<platform::InputRegionWindow*>(&n)) ir->SetInputRegion(rects);
  });
}

void Window::SetActiveAppearance(bool on) {
  do_([this, on](platform::Window& n) {
    n.SetActiveAppearance(on);
    // drawnActive checks this first, so the window is drawn active whatever has focus.
    keepActive_ = on;
    requestActiveUpdate();
  });
}

void Window::SetWindowButtonsTheme(const std::string& name) {
  do_([&name](platform::Window& n) { n.SetWindowButtonsTheme(name.empty() ? "system" : name); });
}

void Window::SetProgressBar(ProgressBar p) {
  double v = std::isnan(p.Value) ? 0 : std::clamp(p.Value, 0.0, 1.0);
  std::string state = p.State;
  // A value above 0 without a state implies "normal", so setting 0.4 alone shows progress. With 0
  // and no state, the state stays empty.
  if (state.empty() && v > 0) state = "normal";
  do_([&state, v](platform::Window& n) { n.SetProgressBar(state, v); });
}

base::Error Window::SetIcon(const std::vector<uint8_t>& png) {
  // With the window destroyed this returns an empty error, the same as success.
  return get_<base::Error>([&png](platform::Window& n) { return n.SetIcon(png); });
}

void Window::SetMenu(std::shared_ptr<ruvo::Menu> m) {
  auto self = shared_from_this();
  loop().onMain([this, &m] {
    // Stored even without a native window. The back end receives a snapshot of the menu instead of
    // the menu object itself.
    menu_ = m;
    if (native_) native_->SetMenu(m ? snapshot(m) : nullptr);
  });
}

platform::NativeHandle Window::NativeHandle() {
  return get_<platform::NativeHandle>([](platform::Window& n) { return n.Handle(); });
}

void Window::Show() {
  auto self = shared_from_this();
  loop().onMain([this] { show(false); });
}

void Window::ShowInactive() {
  auto self = shared_from_this();
  // Does not go through do_, which would first carry out a pending show as an ordinary one and
  // could take focus.
  loop().onMain([this] { show(true); });
}

void Window::Hide() {
  auto self = shared_from_this();
  loop().onMain([this] {
    // Cancels a pending first show, which would otherwise bring the window up after it was hidden.
    // Going through do_ would show it first for the same reason.
    showLater_ = false;
    if (native_ && native_->IsVisible()) {
      native_->Hide();
      onHide.fire();
    }
  });
}

// ---- closing ----

void Window::Close() {
  auto self = shared_from_this();
  loop().onMain([this] { close(); });
}

void Window::Destroy() {
  auto self = shared_from_this();
  loop().onMain([this] { destroy(); });
}

// Asks the onClose listeners and destroys the window if none refuses. False means it was refused;
// a window already gone counts as closed.
bool Window::close() {
  if (!native_) return true;
  CloseEvent e;
  e.Window = this;
  onClose.fire(&e);
  if (e.DefaultPrevented()) return false;
  destroy();
  return true;
}

void Window::fireClose(CloseEvent& e) { onClose.fire(&e); }

// Closes without asking the listeners, so it cannot be refused.
void Window::destroy() {
  if (webView_) {
    destroyWebView();
    return;
  }
  if (!native_) return;
  auto self = shared_from_this();
  closeState();
  // The local copy keeps the native window alive through Close. If Close reports Closed at once,
  // teardown runs inside it and empties native_, and the teardown below then returns early.
  auto n = native_;
  n->Close();
  teardown();
}

void Window::leaveSession() {
  // The exchange clears session_ first, so calling this again does not detach twice.
  if (auto s = std::exchange(session_, nullptr)) s->detach();
}

// Takes the window apart once, whether the user, the back end or destroy closed it. The native_
// check stops a second run, and the local reference keeps the record alive after the lists let go
// of it.
void Window::teardown() {
  if (webView_) {
    destroyWebView();
    return;
  }
  if (!native_) return;
  auto self = shared_from_this();
  cancelDataDrag();
  // Views go first, while the host's native window and connection still exist.
  destroyWebViews();
  if (conn_) {
    // The connection is set aside and not freed, since its content may be on the call stack. With
    // conn_ already empty, other code sees no connection while Detach runs.
    retiredConn_ = std::move(conn_);
    if (retiredConn_->Detach) retiredConn_->Detach();
  }
  // The native window may be inside the call that reported the close; it is
  // let go on a later turn.
  std::shared_ptr<platform::Window> n = std::move(native_);
  native_.reset();
  popupMenu_.reset();
  destroyed_ = true;
  loop().post([n] {});
  leaveSession();
  auto& g = globals();
  std::vector<WindowPtr> owned;
  bool wasFocused = false, wasUnlisted = false;
  {
    std::lock_guard lock(g.mu);
    std::erase(g.list, self);
    wasUnlisted = std::erase(g.unlisted, self) > 0;
    if (g.focused == self) {
      g.focused.reset();
      wasFocused = true;
    }
    // The owned windows are gathered under the lock and destroyed after it is released, because
    // each teardown takes the lock itself and changes this list.
    for (const auto& o : g.list)
      if (o->parent_ == self) owned.push_back(o);
  }
  if (wasFocused) requestActiveUpdate();
  // While this is above 0, owned windows do not report the last window closed. For a window with
  // two flyouts, both close at a count of 1, and only the outer teardown, back at 0, can report.
  ++g.nestedDestroy;
  for (const auto& o : owned) o->destroy();
  --g.nestedDestroy;
  cancelPage();
  closeTasks();
  onClosed.fire();
  bool last;
  {
    std::lock_guard lock(g.mu);
    // Checked after onClosed, so a listener that opens a new window keeps the application from
    // seeing the last one close. An unlisted window does not count.
    last = !wasUnlisted && g.nestedDestroy == 0 && g.list.empty();
  }
  if (last) app().lastWindowClosed();
}

// ---- drawn active state ----

void requestActiveUpdate() {
  auto& g = globals();
  // Several requests in one turn share one update: when focus moves, the blur and the focus lead
  // to a single pass that sees the final state.
  if (g.activePending) return;
  g.activePending = true;
  loop().post(updateActive);
}

namespace {
// Decides whether w is drawn active while f has focus. A window kept active wins, a flyout follows
// its parent or is active without one, and panels and windows whose focus is still unknown are
// active.
bool drawnActive(const Window* w, const Window* f) {
  if (windowAccess::keepActive(w)) return true;
  if (w->IsFlyout()) {
    auto p = w->Parent();
    return p ? drawnActive(p.get(), f) : true;
  }
  if (w->IsPanel() || !windowAccess::focusKnown(w)) return true;
  // Walks up from the focused window through flyouts, so focus in a flyout opened from a flyout of
  // w keeps w active. It stops at the first window that is not a flyout, so an ordinary child does
  // not keep its parent active.
  for (const Window* cur = f; cur; cur = cur->Parent().get()) {
    if (cur == w) return true;
    if (!cur->IsFlyout()) break;
  }
  return false;
}
}  // namespace

void updateActive() {
  auto& g = globals();
  // Cleared before the work, so a request made during this pass posts another one.
  g.activePending = false;
  std::vector<WindowPtr> list;
  WindowPtr focused;
  {
    std::lock_guard lock(g.mu);
    list = g.list;
    focused = g.focused;
  }
  for (const auto& w : list)
    if (w->hasNative()) windowAccess::setActive(*w, drawnActive(w.get(), focused.get()));
}

void Window::setActive(bool a) {
  // The content and the page are told only when the state changes.
  if (active_ == a) return;
  active_ = a;
  if (conn_ && conn_->ActiveChanged) conn_->ActiveChanged();
  sendActive();
}

// ---- backgrounds and fan-outs ----

void updateBackgrounds() {
  // Goes through pageWindows so that embedded web views are included; each has a background of its
  // own.
  for (const auto& w : pageWindows()) windowAccess::sendBackgrounds(*w);
}

void Window::sendBackgrounds() {
  if (!native_) return;
  // Fixed colours do not depend on the theme and are not sent again. forTheme has a value here
  // because background_ does, so it can be dereferenced.
  if (background_ && background_->follows()) native_->SetBackgroundColor(*forTheme(background_));
  if (vibrancyTint_ && vibrancyTint_->follows()) native_->SetVibrancyTint(forTheme(vibrancyTint_));
}

void contentThemeChanged() {
  // Connections are looked up on the listed windows. A connection that leaves its callback empty
  // is skipped.
  for (const auto& w : Windows())
    if (auto* c = w->conn(); c && c->ThemeChanged) c->ThemeChanged();
}

void contentLocaleChanged() {
  for (const auto& w : Windows())
    if (auto* c = w->conn(); c && c->LocaleChanged) c->LocaleChanged();
}

// ---- flyouts ----

void Window::placeFlyout() {
  if (flyout_ && native_) native_->PlaceFlyout(*flyout_, flyoutSize_);
}

void Window::placeFlyouts() {
  for (const auto& w : Windows())
    if (w->parent_.get() == this) w->placeFlyout();
}

bool Window::setFlyoutSize(int64_t w, int64_t h) {
  if (!flyout_) return false;
  // Each side is at least 1, so a request for 0 by -5 becomes 1 by 1.
  flyoutSize_ = {std::max<int64_t>(w, 1), std::max<int64_t>(h, 1)};
  placeFlyout();
  return true;
}

void Window::SetAnchor(Rectangle r) {
  auto self = shared_from_this();
  loop().onMain([this, r] {
    if (!flyout_ || !native_) return;
    // Only the anchor changes; the size last set is used again for the new placement.
    flyout_->Anchor = toRect(r);
    placeFlyout();
  });
}

void Window::escape() {
  if (!flyout_ && !panel_) return;
  auto self = shared_from_this();
  // The close is posted because the key press may still be in progress in the window. It goes
  // through close, so a listener can refuse it.
  loop().post([self] { self->close(); });
}

// ---- fit to content ----

void Window::fitContentSize(double w, double h, double sw, double sh) {
  if (!fit_ || !native_) return;
  if (flyout_) {
    auto [fw, fh, ok] = fit_->fit(0, w, h, sw, sh, native_->Zoom());
    if (!ok) return;
    fit_->content = {w, h, sw, sh};
    fit_->told = true;
    platform::Size s{fw, fh};
    if (s == fit_->size) return;
    fit_->size = s;
    // The flyout may already have this size through SetSize, and then no new placement is needed.
    if (!(s == flyoutSize_)) setFlyoutSize(fw, fh);
    return;
  }
  platform::Rect frame = native_->Bounds(), content = native_->ContentBounds();
  platform::Rect area = platform::WorkAreaFor(frame, backendOf().Screen().Displays());
  int64_t maxW = 0, maxH = 0;
  bool limited = area.Width > 0 && area.Height > 0;
  if (limited) {
    // The frame around the content takes its share of the work area. With content 800 by 600, a
    // frame of 800 by 628 and an area of 1440 by 875, the limits are 1440 and 600 + 875 - 628 =
    // 847.
    maxW = std::max<int64_t>(1, content.Width + area.Width - frame.Width);
    maxH = std::max<int64_t>(1, content.Height + area.Height - frame.Height);
  }
  auto [fw, fh, ok] = fit_->fit(maxH, w, h, sw, sh, native_->Zoom());
  if (!ok) return;
  fit_->content = {w, h, sw, sh};
  fit_->told = true;
  if (limited) fw = std::min(fw, maxW);
  platform::Size s{fw, fh};
  // Compared with the last fitted size and not the current bounds, so a size the user chose stays
  // until the content asks for something new.
  if (s == fit_->size) return;
  // Returns before the new size is stored, so the same report is applied if it comes again after
  // the window is restored.
  if (native_->IsMaximized() || native_->IsFullScreen()) return;
  platform::Size prev = fit_->size;
  fit_->size = s;
  platform::Rect next = content;
  // Only the side whose fitted size changed is touched. If the last fit was 400 by 300, the user
  // widened the window to 600 and the new fit is 400 by 350, the result is 600 by 350.
  if (s.Width != prev.Width) next.Width = s.Width;
  if (s.Height != prev.Height) next.Height = s.Height;
  if (next == content) return;
  native_->SetContentBounds(next);
}

// ---- the application's hooks ----

void installWindows(AppServices& s) {
  // These hooks let the application work with windows through plain functions. The window hooks
  // return null when given null.
  s.windows = [] {
    std::vector<std::shared_ptr<AppWindow>> out;
    for (auto& w : Windows()) out.push_back(w);
    return out;
  };
  s.focusedWindow = []() -> ruvo::Window* { return FocusedWindow().get(); };
  s.saveWindowStates = saveWindowStates;
  s.nativeWindow = [](ruvo::Window* w) -> platform::Window* { return w ? w->native() : nullptr; };
  s.hostWindow = [](ruvo::Window* w) -> ruvo::Window* { return w ? w->host().get() : nullptr; };
  // The hook already installed must be read before it is replaced. The new one calls it last,
  // after backgrounds and native content have been updated.
  auto theme = s.themeChanged;
  s.themeChanged = [theme] {
    updateBackgrounds();
    contentThemeChanged();
    if (theme) theme();
  };
  s.contentLocaleChanged = contentLocaleChanged;
  s.pagesLocaleChanged = pagesLocaleChanged;
  RoleWindowOps ops;
  ops.isContent = [](ruvo::Window* w) { return w && w->isContent(); };
  ops.hasConn = [](ruvo::Window* w) { return w && w->conn(); };
  // Gives null when there is no window, no connection or no such function, so the caller must
  // check before calling it.
  ops.connToggleDevTools = [](ruvo::Window* w) -> std::function<void()> {
    return w && w->conn() ? w->conn()->ToggleDevTools : nullptr;
  };
  ops.surfaceEvent = [](ruvo::Window* w, const platform::SurfaceEvent& e) {
    if (w) w->surfaceEvent(e);
  };
  ops.close = [](ruvo::Window* w) {
    // Goes through close and not destroy, so onClose listeners can still refuse.
    if (w) w->close();
  };
  setRoleWindowOps(std::move(ops));
}

}  // namespace ruvo
