/*
 * Runs the application's life on the main loop: start-up, readiness, quit, relaunch and forced
 * stop. Back-end callbacks enter through Handler, which fires listeners or calls whichever
 * services are installed. A quit first passes prepareQuit, where listeners and windows can refuse,
 * then stops the loop under a grace timer; a session end skips the refusals. Run's return,
 * forceStop and terminating all converge on finish, whose body runs once. The mutex guards the
 * state other threads touch, while the quit flags belong to the main thread.
 */
#include "ruvo/application.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/thread_pool.h"
#include "ruvo/launch.h"

namespace ruvo {

class Application::Handler final : public platform::AppHandler {
 public:
  explicit Handler(Application& a) : a_(a) {}

  void Activated(bool hasVisibleWindows) override { a_.onActivate.fire(hasVisibleWindows); }
  void DidBecomeActive() override {
    // Cleared before the listeners run, so a window they show may already activate.
    a_.clearStartInactive();
    a_.onDidBecomeActive.fire();
  }
  void DidResignActive() override { a_.onDidResignActive.fire(); }
  void Dispatch() override { a_.loop_.drain(); }
  void DisplaysChanged() override { a_.onDisplaysChanged.fire(); }
  void HotkeyPressed(int64_t id) override {
    if (a_.services_.hotkeyPressed) a_.services_.hotkeyPressed(id);
  }
  void LocaleChanged() override {
    // Posted rather than run inside the back end's callback.
    auto f = a_.services_.systemLocaleChanged;
    if (f) a_.loop_.post(f);
  }
  void MediaCommand(platform::MediaCommand c, platform::Duration pos) override {
    if (a_.services_.mediaCommand) a_.services_.mediaCommand(c, pos);
  }
  void MenuItemClicked(int64_t id) override {
    if (!a_.services_.menuItemClicked) return;
    ruvo::Window* w = a_.services_.focusedWindow ? a_.services_.focusedWindow() : nullptr;
    a_.services_.menuItemClicked(id, w);
  }
  void NetworkChanged(platform::NetworkStatus s) override {
    if (a_.services_.networkChanged) a_.services_.networkChanged(s);
  }
  void NotificationClicked(const std::string& id) override {
    if (a_.services_.notificationClicked) a_.services_.notificationClicked(id);
  }
  void OpenFiles(const std::vector<std::string>& paths) override {
    for (const auto& p : paths) a_.onOpenFile.fire(p);
  }
  void OpenURLs(const std::vector<std::string>& urls) override {
    for (const auto& u : urls) a_.onOpenURL.fire(u);
  }
  void PowerEvent(const std::string& name) override {
    if (a_.services_.powerEvent) a_.services_.powerEvent(name);
  }
  bool QuitRequested() override { return a_.quitRequested(); }
  void Ready() override { a_.handleReady(); }
  void Terminating() override { a_.terminating(); }
  void ThemeChanged() override {
    if (a_.services_.themeChanged) a_.services_.themeChanged();
  }

 private:
  Application& a_;
};

Application::Application(MainLoop& loop, base::Clock& clock, AppServices services)
    : loop_(loop),
      clock_(clock),
      services_(std::move(services)),
      handler_(std::make_unique<Handler>(*this)) {
  startInactive_ = launchRecord().background;
}

Application::~Application() {
  // Both timer callbacks capture this, so neither may be left pending past destruction.
  graceTimer_.Stop();
  secretGraceTimer_.Stop();
}

platform::AppHandler& Application::handler() { return *handler_; }

base::Error Application::Run() {
  // Generation mode returns before the thread check and before the back end is initialized, so it
  // needs no event loop.
  if (const char* gen = std::getenv("RUVO_GENERATE"); gen && *gen) {
    if (services_.writeClient) return services_.writeClient(gen);
    return {};
  }
  if (!backend().IsMainThread())
    return base::Error::New(
        "ruvo: App.Run must be called from the main thread (the thread that runs main)");
  {
    std::lock_guard lock(mu_);
    if (running_) return base::Error::New("ruvo: App.Run called twice");
    running_ = true;
  }
  if (services_.cleanUpdateLeftovers) base::BackgroundPool().Submit(services_.cleanUpdateLeftovers);

  platform::AppOptions opts;
  opts.Name = Name();
  opts.ActivationPolicy = ActivationPolicy();
  {
    std::lock_guard lock(mu_);
    opts.DMABUFRenderer = dmabuf_;
  }
  opts.Background = launchRecord().background;
  // A failed Init returns without finish(), so onQuit does not fire; running_ stays set and a
  // later Run is refused.
  if (base::Error err = backend().Init(handler_.get(), opts)) return err;
  initialized_ = true;

  if (services_.applyThemeSource) services_.applyThemeSource();
  if (services_.startLocale) services_.startLocale();
  if (auto dock = Dock.Menu(); dock && services_.snapshotMenu)
    backend().App().SetDockMenu(services_.snapshotMenu(dock));
  if (services_.watchSignals) services_.watchSignals();

  backend().Signal();
  base::Error err = backend().Run();
  // Does nothing if terminating already ran the same clean-up.
  finish();
  return err;
}

void Application::WhenReady(std::function<void()> f) {
  {
    // The check and the push share one lock with handleReady's swap, so a callback is either in
    // the swapped queue or posted below, never lost between them.
    std::lock_guard lock(mu_);
    if (!ready_) {
      whenReady_.push_back(std::move(f));
      return;
    }
  }
  loop_.post(std::move(f));
}

bool Application::IsReady() const {
  std::lock_guard lock(mu_);
  return ready_;
}

// Must not be called on the main thread before readiness: handleReady runs there and would never
// get to set ready_.
void Application::waitReady() {
  std::unique_lock lock(mu_);
  readyCv_.wait(lock, [&] { return ready_; });
}

void Application::Quit() {
  loop_.post([this] { quitStep(); });
}

void Application::Relaunch(std::vector<std::string> args) {
  loop_.post([this, args = std::move(args)]() mutable { relaunchStep(std::move(args)); });
}

void Application::SetName(std::string name) {
  std::lock_guard lock(mu_);
  name_ = std::move(name);
}

void Application::SetVersion(std::string version) {
  std::lock_guard lock(mu_);
  version_ = std::move(version);
}

void Application::SetActivationPolicy(std::string policy) {
  std::lock_guard lock(mu_);
  policy_ = std::move(policy);
}

std::string Application::ActivationPolicy() const {
  std::lock_guard lock(mu_);
  return policy_.empty() ? "regular" : policy_;
}

PackageInfo Application::packageInfo() const {
  // pkg_ is not written again after this call, so it can be copied without mu_.
  std::call_once(pkgOnce_, [this] { pkg_ = packageInfoFrom(loop_.backend(), buildSettings()); });
  return pkg_;
}

// Tries the set name, then the package name, then the executable's file name. For "/opt/notes.exe"
// the last slash is at 4, substr(5) gives "notes.exe", and dropping four characters leaves
// "notes". Without a slash, npos + 1 wraps to 0 and the whole path is used.
std::string Application::Name() const {
  {
    std::lock_guard lock(mu_);
    if (!name_.empty()) return name_;
  }
  PackageInfo p = packageInfo();
  if (p.known && !p.Name.empty()) return p.Name;
  const LaunchRecord& lr = launchRecord();
  if (lr.exeErr || lr.exePath.empty()) return "Ruvo";
  std::string base = lr.exePath.substr(lr.exePath.find_last_of('/') + 1);
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".exe") == 0) base.resize(base.size() - 4);
  return base;
}

std::string Application::Version() const {
  {
    std::lock_guard lock(mu_);
    if (!version_.empty()) return version_;
  }
  PackageInfo p = packageInfo();
  return p.known ? p.Version : "";
}

void Application::SetMenu(std::shared_ptr<ruvo::Menu> menu) {
  bool ready;
  {
    std::lock_guard lock(mu_);
    menu_ = menu;
    // Set even for a null menu, so that choosing no menu also suppresses the default one. Before
    // readiness the menu is only stored; handleReady installs it.
    menuSet_ = true;
    ready = ready_;
  }
  if (ready) loop_.onMain([this, menu] { installMenu(menu); });
}

std::shared_ptr<ruvo::Menu> Application::Menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}

void Application::installMenu(const std::shared_ptr<ruvo::Menu>& menu) {
  std::shared_ptr<const platform::Menu> snap;
  if (menu && services_.snapshotMenu) snap = services_.snapshotMenu(menu);
  backend().SetApplicationMenu(snap);
}

void Application::handleReady() {
  bool menuSet;
  {
    std::lock_guard lock(mu_);
    menuSet = menuSet_;
  }
  std::shared_ptr<ruvo::Menu> def;
  // Built without holding mu_: the mutex is not recursive, so a builder that asked for Name()
  // would deadlock.
  if (!menuSet && services_.defaultMenu) def = services_.defaultMenu();
  std::vector<std::function<void()>> queued;
  std::shared_ptr<ruvo::Menu> menu;
  {
    std::lock_guard lock(mu_);
    ready_ = true;
    queued.swap(whenReady_);
    // Checked again because SetMenu may have run on another thread while the default was being
    // built; its menu wins.
    if (!menuSet_) menu_ = def;
    menu = menu_;
  }
  readyCv_.notify_all();
  installMenu(menu);
  onReady.fire();
  // Runs outside the lock, after the onReady listeners, so these callbacks may call back into the
  // application.
  for (auto& f : queued) f();
  // Posted so that ready listeners and queued callbacks can register for URLs and files first. The
  // program name is skipped: {"app", "a.txt"} delivers only "a.txt".
  loop_.post([this] {
    const LaunchRecord& lr = launchRecord();
    std::vector<std::string> args;
    if (lr.args.size() > 1) args.assign(lr.args.begin() + 1, lr.args.end());
    deliverArgs(args, lr.workingDir);
  });
}

void Application::deliverArgs(const std::vector<std::string>& args, const std::string& base) {
  for (const auto& u : urlArgs(args)) onOpenURL.fire(u);
  for (const auto& f : fileArgs(args, base)) onOpenFile.fire(f);
}

void Application::quitStep() {
  // The refusable steps are already behind, so a repeated quit only asks the back end again.
  if (stopping_) {
    backend().Quit();
    return;
  }
  if (prepareQuit()) stopLoop();
}

bool Application::prepareQuit() {
  if (quitting_) return false;
  QuitEvent before;
  onBeforeQuit.fire(&before);
  if (before.DefaultPrevented()) {
    onQuitCanceled.fire();
    return false;
  }
  // Set before any window closes, so lastWindowClosed does not treat these closings as a reason to
  // start another quit.
  quitting_ = true;
  std::vector<std::shared_ptr<AppWindow>> wins;
  if (services_.windows) wins = services_.windows();
  for (auto& w : wins) {
    // Windows closed before a refusal stay closed: if the second of three refuses, the first is
    // gone and the third is never asked.
    if (!w->close()) {
      quitting_ = false;
      onQuitCanceled.fire();
      return false;
    }
  }
  QuitEvent will;
  onWillQuit.fire(&will);
  if (will.DefaultPrevented()) {
    quitting_ = false;
    onQuitCanceled.fire();
    return false;
  }
  // Done only after the last point at which the quit can be refused.
  if (services_.flushClipboard) services_.flushClipboard();
  eventLoopStopped_ = true;
  return true;
}

void Application::stopLoop() {
  loopStopping();
  backend().Quit();
}

void Application::loopStopping() {
  stopping_ = true;
  if (kQuitGrace.count() > 0) {
    // The timer callback only posts, so forceStop reads the quit flags on the main thread, where
    // they are written.
    graceTimer_ = clock_.AfterFunc(kQuitGrace, [this] { loop_.post([this] { forceStop(); }); });
  }
}

void Application::forceStop() {
  if (ended_) return;
  // A keychain write under way (on a worker, while the main thread turns
  // the loop waiting for it) is let finish; its end tries the stop again.
  if (!secretGraceOver_) {
    std::unique_lock lock(mu_);
    if (secretWrites_ > 0) {
      // Only the first deferral arms the timer. With a write still pending, forceStop first runs
      // about 3 s after the stop began and gives up about 20 s later, at 23 s.
      bool arm = !stopDeferred_;
      stopDeferred_ = true;
      lock.unlock();
      if (arm)
        secretGraceTimer_ = clock_.AfterFunc(kSecretWriteGrace, [this] {
          loop_.post([this] {
            secretGraceOver_ = true;
            forceStop();
          });
        });
      return;
    }
  }
  if (secretGraceOver_) {
    std::lock_guard lock(mu_);
    if (secretWrites_ > 0)
      std::fprintf(stderr, "ruvo: a keychain write did not finish within %lld s of the quit; it is lost\n",
                   static_cast<long long>((kQuitGrace + kSecretWriteGrace).count()));
  }
  // Must come before the process ends, since _Exit runs no destructors or exit handlers that could
  // save state later.
  finish();
  if (services_.exitProcess) {
    services_.exitProcess(0);
  } else {
    // Ends at once, as the loop would not: no destructors run under the
    // threads that still work.
    std::fflush(nullptr);
    // The flush above is needed because _Exit need not write out buffered stdio.
    std::_Exit(0);
  }
}

void Application::secretWriteBegan() {
  std::lock_guard lock(mu_);
  secretWrites_++;
}

void Application::secretWriteEnded() {
  bool retry;
  {
    std::lock_guard lock(mu_);
    // Decided under the lock forceStop uses to test the count and set stopDeferred_, so either it
    // sees zero or this sees the deferral. With two writes pending, 2 to 1 does not retry; 1 to 0
    // does.
    retry = --secretWrites_ == 0 && stopDeferred_;
  }
  if (retry) loop_.post([this] { forceStop(); });
}

bool Application::quitRequested() {
  if (stopping_) return true;
  if (!prepareQuit()) return false;
  // Arms the grace timer without calling backend().Quit(), because the back end asked and the true
  // returned here is its answer.
  loopStopping();
  return true;
}

void Application::terminating() {
  // Returns at once if a quit is already in progress; finish still runs.
  endSession();
  finish();
}

void Application::endSession() {
  if (quitting_ || stopping_ || ended_) return;
  // Both flags go up before any listener runs, so a Quit or last-window closing during the session
  // end cannot start the ordinary sequence.
  quitting_ = true;
  stopping_ = true;
  QuitEvent before;
  before.SessionEnding = true;
  // Whether a listener prevented the event is not looked at here or below; SessionEnding tells it
  // that the end is coming regardless.
  onBeforeQuit.fire(&before);
  std::vector<std::shared_ptr<AppWindow>> wins;
  if (services_.windows) wins = services_.windows();
  for (auto& w : wins) {
    // The list is a copy, so an earlier window's listeners may already have destroyed this one.
    if (!w->hasNative()) continue;
    CloseEvent ce;
    ce.Window = w->window();
    w->fireClose(ce);
    w->destroy();
  }
  QuitEvent will;
  will.SessionEnding = true;
  onWillQuit.fire(&will);
  if (services_.flushClipboard) services_.flushClipboard();
  eventLoopStopped_ = true;
}

void Application::finish() {
  // An onQuit listener must not lead back into finish(): re-entering the same call_once deadlocks.
  std::call_once(finished_, [this] {
    ended_ = true;
    eventLoopStopped_ = true;
    if (services_.stopFileWatches) services_.stopFileWatches();
    if (services_.closeClipboard) services_.closeClipboard();
    if (services_.saveWindowStates) services_.saveWindowStates();
    onQuit.fire();
    // Starts the new instance only after window states are saved and onQuit listeners have run.
    // Without explicit arguments it reuses the launch ones: {"app", "--x"} passes {"--x"}.
    if (relaunch_) {
      std::vector<std::string> args = relaunchArgs_;
      if (args.empty()) {
        const LaunchRecord& lr = launchRecord();
        if (lr.args.size() > 1) args.assign(lr.args.begin() + 1, lr.args.end());
      }
      if (services_.relaunchNow) services_.relaunchNow(args);
    }
    loop_.shutdown();
  });
}

void Application::lastWindowClosed() {
  if (quitting_) return;
  // With a listener registered, the decision to quit is left to it; otherwise the last closing
  // quits.
  if (onWindowAllClosed.len() > 0) {
    onWindowAllClosed.fire();
    return;
  }
  Quit();
}

void Application::relaunchStep(std::vector<std::string> args) {
  relaunchArgs_ = std::move(args);
  if (stopping_) {
    // The loop is already ending, so recording the request is enough: finish() reads it.
    relaunch_ = true;
    backend().Quit();
    return;
  }
  relaunch_ = true;
  backend().App().AllowForeground();
  if (prepareQuit()) {
    stopLoop();
  } else {
    // A refused quit drops the request; otherwise a later plain Quit would restart the program.
    relaunch_ = false;
    relaunchArgs_.clear();
  }
}

}  // namespace ruvo
