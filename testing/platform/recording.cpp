/*
 * Plays the desktop's part in memory: it keeps what the program asks for, so that tests can read
 * it back and act as the user. State is guarded by mutexes, and the callbacks that may come back
 * into these objects, such as a clipboard owner's release or a function injected into the loop,
 * run after the lock is let go. The back end creates the windows and ties their focus together
 * through a hook. Its loop sleeps on one condition variable that signals, injected functions and
 * requests to end all notify.
 */
#include "testing/platform/recording.h"

#include <cstdio>

namespace testkit::platform {

// ---- surface ----

base::Result<std::shared_ptr<rp::WebView>> RecordingSurface::NewWebView(
    const rp::WindowOptions& options, rp::WindowHandler* handler) {
  auto wv = std::make_shared<RecordingWebView>(options, handler);
  webViews.push_back(wv);
  return std::shared_ptr<rp::WebView>(wv);
}

void RecordingSurface::PresentPixels(const uint8_t* pixels, size_t len, int64_t stride,
                                     int64_t width, int64_t height) {
  // Sizes that fail this check leave no frame, so the product below is formed from accepted
  // values.
  if (!rp::PixelsPresentable(len, stride, width, height)) return;
  // Whole rows are copied, padding included: a stride of 16 and a height of 2 give 32 bytes. The
  // frame owns its copy, so the caller may reuse the buffer.
  size_t n = static_cast<size_t>(stride) * static_cast<size_t>(height);
  frames.push_back({width, height, stride, std::vector<uint8_t>(pixels, pixels + n)});
}

// ---- window ----

RecordingWindow::RecordingWindow(rp::WindowOptions o, rp::WindowHandler* h)
    : options(std::move(o)), handler(h) {
  // The parameter o has been moved from by now, so the values are read from the options member.
  title = options.Title;
  bounds = {options.X, options.Y, options.Width, options.Height};
  contentBounds = bounds;
  opacity = options.Opacity;
  minSize = options.MinSize;
  maxSize = options.MaxSize;
  traits = {{"Resizable", options.Resizable},     {"Movable", options.Movable},
            {"Minimizable", options.Minimizable}, {"Maximizable", options.Maximizable},
            {"Closable", options.Closable},       {"AlwaysOnTop", options.AlwaysOnTop},
            {"HasShadow", options.HasShadow},     {"SkipTaskbar", options.SkipTaskbar},
            {"AutoHideMenu", options.AutoHideMenu}};
  if (options.Surface) surface = std::make_unique<RecordingSurface>();
}

// Acts as the user's close button: the handler may refuse through ShouldClose, and false means
// that it did. A window that is closed already answers true without asking. Calling Close directly
// skips the question.
bool RecordingWindow::UserClose() {
  if (get(closed)) return true;
  if (handler && !handler->ShouldClose()) return false;
  Close();
  return true;
}

void RecordingWindow::Blur() {
  // Read before the flag is cleared, so that the handler hears of a real loss of focus and not of
  // a repeated call, which is still logged.
  bool was = get(focused);
  set(focused, false);
  call("blur");
  if (was && handler) handler->Blurred();
}

// Takes effect once: closed is tested and set in one hold of the mutex, so of two racing calls one
// reaches the handler. The handler runs after the unlock, so it can query the window, and hears
// Blurred, if the window had the focus, before Closed.
void RecordingWindow::Close() {
  bool wasFocused;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    closed = true;
    visible = false;
    wasFocused = focused;
    focused = false;
    calls.push_back("close");
  }
  if (wasFocused && handler) handler->Blurred();
  if (handler) handler->Closed();
}

void RecordingWindow::Focus() {
  if (get(closed)) return;
  // Runs before this window is marked focused, so the window losing the focus hears Blurred before
  // this one hears Focused.
  if (focusing) focusing(this);
  bool was = get(focused);
  set(focused, true);
  call("focus");
  if (!was && handler) handler->Focused();
}

void RecordingWindow::Hide() {
  set(visible, false);
  call("hide");
}

// Tells the handler at each call, even if the window is maximized already, unlike Focus and
// SetFullScreen, which report changes. Minimize, Restore and Unmaximize do the same.
void RecordingWindow::Maximize() {
  set(maximized, true);
  call("maximize");
  if (handler) handler->Maximized();
}

void RecordingWindow::Minimize() {
  set(minimized, true);
  call("minimize");
  if (handler) handler->Minimized();
}

void RecordingWindow::PlaceFlyout(const rp::Flyout& f, rp::Size size) {
  if (!options.Flyout || get(closed)) return;
  // A fixed work area at the origin makes the placement independent of the machine's screens.
  rp::Rect work{0, 0, 1440, 900};
  set(bounds, f.Place(f.Anchor, size, work).Frame);
  call("place-flyout");
}

// Undoes minimizing alone; a window that was maximized before stays so.
void RecordingWindow::Restore() {
  set(minimized, false);
  call("restore");
  if (handler) handler->Restored();
}

// Logs each request but reports changes alone: asking for full screen twice gives two log entries
// and one EnteredFullScreen.
void RecordingWindow::SetFullScreen(bool on) {
  bool was = get(fullscreen);
  set(fullscreen, on);
  call(on ? "fullscreen" : "leave-fullscreen");
  if (was == on || !handler) return;
  if (on) {
    handler->EnteredFullScreen();
  } else {
    handler->LeftFullScreen();
  }
}

void RecordingWindow::Show() {
  set(visible, true);
  call("show");
  // Showing takes the focus too, which logs "focus" after "show". On a closed window Focus returns
  // early and just "show" is logged.
  Focus();
}

void RecordingWindow::ShowInactive() {
  set(visible, true);
  call("show-inactive");
}

void RecordingWindow::Unmaximize() {
  set(maximized, false);
  call("unmaximize");
  if (handler) handler->Unmaximized();
}

// ---- clipboard ----

namespace tr = ruvo::transfer;

// Swaps in new contents and tells the previous owner that its data is gone. The old callback is
// taken out under the lock and run after it, so it may use the clipboard itself, and the exchange
// keeps it from running a second time.
void RecordingClipboard::replace(tr::Data d, bool conceal, std::function<void()> released) {
  std::function<void()> old;
  {
    std::lock_guard lock(mu);
    data_ = std::move(d);
    concealed_ = conceal;
    old = std::exchange(released_, std::move(released));
  }
  if (old) old();
}

// Returns by value, so callers can read or materialize the data without holding the lock.
tr::Data RecordingClipboard::contents() {
  std::lock_guard lock(mu);
  return data_;
}

bool RecordingClipboard::concealed() {
  std::lock_guard lock(mu);
  return concealed_;
}

// Names the three common types by their macOS type identifiers and passes others through; Formats
// gives the names as they were written.
std::vector<std::string> RecordingClipboard::AvailableFormats() {
  std::vector<std::string> out;
  for (const auto& f : contents().Formats()) {
    if (f == "text/plain")
      out.push_back("public.utf8-plain-text");
    else if (f == "text/html")
      out.push_back("public.html");
    else if (f == "image/png")
      out.push_back("public.png");
    else
      out.push_back(f);
  }
  return out;
}

void RecordingClipboard::Clear() {
  {
    // The block ends before replace is called because replace takes the same mutex.
    std::lock_guard lock(mu);
    ++clears;
  }
  replace({}, false, nullptr);
}

void RecordingClipboard::Close() {
  {
    std::lock_guard lock(mu);
    closed = true;
  }
  // Dropping the data also runs the last owner's release callback.
  replace({}, false, nullptr);
}

base::Error RecordingClipboard::Flush() {
  tr::Data d;
  {
    std::lock_guard lock(mu);
    ++flushes;
    d = data_;
  }
  if (d.empty()) return {};
  // Works on the copy with the lock released, since producing data may run code that comes back
  // here. If it fails, data_ keeps what it had. released_ is not touched, so the owner is still
  // told when the data is replaced later.
  auto m = d.Materialize(d.Formats());
  if (!m.ok()) return m.error();
  std::lock_guard lock(mu);
  data_ = std::move(*m);
  return {};
}

std::vector<tr::Format> RecordingClipboard::Formats() { return contents().Formats(); }

base::Result<tr::Data> RecordingClipboard::ReadData(const std::vector<tr::Format>& formats) {
  tr::Data d = contents();
  auto m = d.Materialize(formats);
  // Having none of the wanted formats is no failure here: it gives empty data, while other errors
  // pass through.
  if (!m.ok() && base::Is(m.error(), tr::ErrUnavailable())) return tr::Data();
  return m;
}

std::string RecordingClipboard::readString(const tr::Format& f) {
  auto b = contents().Read(f);
  // A read error and stored empty text look the same to the caller.
  if (!b.ok()) return "";
  return std::string(b->begin(), b->end());
}

std::string RecordingClipboard::ReadHTML() { return readString("text/html"); }

rp::Bytes RecordingClipboard::ReadImage() {
  auto b = contents().Read("image/png");
  return b.ok() ? *b : rp::Bytes{};
}

std::string RecordingClipboard::ReadText() { return readString("text/plain"); }

base::Error RecordingClipboard::WriteData(const tr::Data& data, bool conceal,
                                          std::function<void()> released) {
  std::function<void()> during;
  std::function<void()> old;
  {
    std::lock_guard lock(mu);
    // Fails before anything changes: the old contents stay, the write is not counted, and the
    // released passed in is not called.
    if (writeErr) return writeErr;
    ++writes;
    data_ = data;
    concealed_ = conceal;
    old = std::exchange(released_, std::move(released));
    during = duringWrite;
  }
  // Runs with the new data in place, the lock free and the old owner not yet told, so a test can
  // act in the middle of a write. If it writes again, this write's own released is called before
  // the old one.
  if (during) during();
  if (old) old();
  return {};
}

// Goes through replace and not WriteData, as do WriteImage and WriteText, so writes is not raised
// and writeErr and duringWrite play no part.
void RecordingClipboard::WriteHTML(const std::string& h) {
  replace(tr::NewData({tr::NewItem({tr::MakeBytes("text/html", h)})}), false, nullptr);
}

base::Error RecordingClipboard::WriteImage(const rp::Bytes& png) {
  replace(tr::NewData({tr::NewItem({tr::MakeBytes("image/png", png)})}), false, nullptr);
  return {};
}

void RecordingClipboard::WriteText(const std::string& t) { replace(tr::TextData(t), false, nullptr); }

// ---- application controller ----

base::Error RecordingApp::AddRecentDocument(const std::string& path) {
  std::lock_guard lock(mu);
  recentDocuments.push_back(path);
  return {};
}

std::string RecordingApp::Badge() {
  std::lock_guard lock(mu);
  return badge;
}

base::Error RecordingApp::ClearRecentDocuments() {
  std::lock_guard lock(mu);
  recentDocuments.clear();
  return {};
}

std::pair<rp::PackageInfo, bool> RecordingApp::Package() {
  std::lock_guard lock(mu);
  // Counted whether or not a package is set; calls("Package") reads the number back.
  ++counts["Package"];
  if (package) return {*package, true};
  return {{}, false};
}

std::vector<std::string> RecordingApp::PreferredLanguages() {
  std::lock_guard lock(mu);
  return preferredLanguages;
}

rp::Region RecordingApp::Region() {
  std::lock_guard lock(mu);
  return region;
}

bool RecordingApp::SaveLocale(const std::string& tag) {
  std::lock_guard lock(mu);
  savedLocale = tag;
  // Tells a saved empty tag from no saved tag at all.
  hasSavedLocale = true;
  return true;
}

std::pair<std::string, bool> RecordingApp::SavedLocale() {
  std::lock_guard lock(mu);
  return {savedLocale, hasSavedLocale};
}

void RecordingApp::SetActivationPolicy(const std::string& name) {
  std::lock_guard lock(mu);
  activationPolicy = name;
}

void RecordingApp::SetBadge(const std::string& text) {
  std::lock_guard lock(mu);
  badge = text;
}

void RecordingApp::SetDockMenu(std::shared_ptr<const rp::Menu> menu) {
  std::lock_guard lock(mu);
  dockMenu = std::move(menu);
}

void RecordingApp::SetLanguages(const std::vector<std::string>& tags, bool rtl) {
  std::lock_guard lock(mu);
  languages = tags;
  languagesRTL = rtl;
}

void RecordingApp::WithActivationToken(const std::string& token, const std::function<void()>& fn) {
  {
    std::lock_guard lock(mu);
    activationTokens.push_back(token);
  }
  // Called with the lock released, so fn may use this object.
  fn();
}

int RecordingApp::calls(const std::string& name) {
  std::lock_guard lock(mu);
  // Uses find because operator[] would add an entry for a name that was merely asked about.
  auto it = counts.find(name);
  return it == counts.end() ? 0 : it->second;
}

// ---- services ----

void RecordingServices::ShowMessageBox(rp::Window*, const rp::MessageBoxOptions& o,
                                       std::function<void(rp::MessageBoxResult, base::Error)> done) {
  std::lock_guard lock(mu);
  events.push_back("message-box:" + o.Message);
  // done is not called here; it waits in the list until the test answers the dialog. The open and
  // save dialogs work the same way.
  pendingMessageBoxes.push_back(std::move(done));
}

void RecordingServices::ShowOpenDialog(rp::Window*, const rp::OpenDialogOptions& o,
                                       std::function<void(std::vector<std::string>, base::Error)> done) {
  std::lock_guard lock(mu);
  events.push_back("open-dialog:" + o.Title);
  openDialogs.push_back(o);
  pendingOpenDialogs.push_back(std::move(done));
}

void RecordingServices::ShowSaveDialog(rp::Window*, const rp::SaveDialogOptions& o,
                                       std::function<void(std::string, base::Error)> done) {
  std::lock_guard lock(mu);
  events.push_back("save-dialog:" + o.Title);
  pendingSaveDialogs.push_back(std::move(done));
}

bool RecordingServices::IsDark() {
  std::lock_guard lock(mu);
  // An explicit "dark" or "light" wins over the dark field; another source name falls back to it.
  if (themeSource == "dark") return true;
  if (themeSource == "light") return false;
  return dark;
}

void RecordingServices::SetSource(const std::string& name) {
  std::lock_guard lock(mu);
  themeSource = name;
  events.push_back("theme-source:" + name);
}

rp::ReleaseFunc RecordingServices::KeepAwake(bool, const std::string& reason) {
  record("keep-awake:" + reason);
  // Captures this, so the release function must not be called after the services object is gone.
  return [this, reason] { record("release-awake:" + reason); };
}

rp::ReleaseFunc RecordingServices::KeepRunning(const std::string& reason) {
  record("keep-running:" + reason);
  return [this, reason] { record("release-running:" + reason); };
}

std::vector<rp::Display> RecordingServices::Displays() {
  std::lock_guard lock(mu);
  return displays;
}

base::Error RecordingServices::DeleteSecret(const std::string& service, const std::string& name) {
  if (secretWriteHook) secretWriteHook();
  std::lock_guard lock(mu);
  secrets.erase({service, name});
  return {};
}

base::Result<rp::Bytes> RecordingServices::Secret(const std::string& service, const std::string& name) {
  std::lock_guard lock(mu);
  // Noted before the outcome is known, so failed lookups show their thread as well.
  secretThreads.push_back(std::this_thread::get_id());
  // Comes before the lookup, so a set error hides whether the secret exists.
  if (secretErr) return secretErr;
  auto it = secrets.find({service, name});
  if (it == secrets.end()) return rp::ErrSecretNotFound();
  return it->second;
}

base::Error RecordingServices::SetSecret(const std::string& service, const std::string& name,
                                         const rp::Bytes& value) {
  // Runs before the lock is taken, so it may block or call this object, and it runs even for a
  // write that secretErr then fails.
  if (secretWriteHook) secretWriteHook();
  std::lock_guard lock(mu);
  secretThreads.push_back(std::this_thread::get_id());
  if (secretErr) return secretErr;
  secrets[{service, name}] = value;
  return {};
}

rp::NetworkStatus RecordingServices::Status() {
  std::lock_guard lock(mu);
  return network;
}

void RecordingServices::Set(const rp::NowPlayingInfo& info) {
  std::lock_guard lock(mu);
  nowPlaying = info;
}

std::vector<std::string> RecordingServices::log() {
  std::lock_guard lock(mu);
  return events;
}

// ---- back end ----

RecordingBackend::RecordingBackend() : mainThread_(std::this_thread::get_id()) {}

base::Error RecordingBackend::Init(rp::AppHandler* handler, const rp::AppOptions& options) {
  // A failing start stores neither the options nor the handler.
  if (initErr) return initErr;
  {
    std::lock_guard lock(mu);
    options_ = options;
  }
  handler_ = handler;
  return {};
}

rp::AppOptions RecordingBackend::options() const {
  // The method is const but locking changes the mutex, hence the cast.
  std::lock_guard lock(const_cast<std::mutex&>(mu));
  return options_;
}

base::Result<std::shared_ptr<rp::Window>> RecordingBackend::NewWindow(const rp::WindowOptions& options,
                                                                      rp::WindowHandler* handler) {
  auto w = std::make_shared<RecordingWindow>(options, handler);
  // The hook holds a plain pointer to the back end, so a window must not take the focus after the
  // back end is gone.
  w->focusing = [this](RecordingWindow* taking) {
    std::vector<std::shared_ptr<RecordingWindow>> others;
    {
      std::lock_guard lock(mu);
      // Works on a copy because Blur calls handlers, and one that opens a window would need mu
      // again.
      others = windows;
    }
    for (auto& o : others)
      if (o.get() != taking && o->IsFocused()) o->Blur();
  };
  std::lock_guard lock(mu);
  windows.push_back(w);
  return std::shared_ptr<rp::Window>(w);
}

void RecordingBackend::PopupMenu(std::shared_ptr<const rp::Menu> menu, rp::Window* window,
                                 std::optional<rp::Point> at) {
  std::lock_guard lock(mu);
  popups.push_back({std::move(menu), window, at});
}

base::Error RecordingBackend::RegisterHotkey(int64_t id, const std::string& accelerator) {
  std::lock_guard lock(mu);
  // Registering an id again replaces its accelerator; two ids may hold the same one.
  hotkeys[id] = accelerator;
  return {};
}

void RecordingBackend::UnregisterHotkey(int64_t id) {
  std::lock_guard lock(mu);
  hotkeys.erase(id);
}

void RecordingBackend::RemoveAllNotifications() {
  std::lock_guard lock(mu);
  notifications.clear();
}

void RecordingBackend::RemoveNotification(const std::string& id) {
  std::lock_guard lock(mu);
  std::erase_if(notifications, [&](const rp::Notification& n) { return n.ID == id; });
}

base::Error RecordingBackend::ReplaceFile(const std::string& target, const std::string& replacement) {
  // On POSIX, rename replaces an existing target in one step, provided both paths are on the same
  // file system.
  if (std::rename(replacement.c_str(), target.c_str()) != 0)
    return base::Errorf("rename {} {}: failed", replacement, target);
  return {};
}

void RecordingBackend::SetApplicationMenu(std::shared_ptr<const rp::Menu> menu) {
  std::lock_guard lock(mu);
  applicationMenus.push_back(std::move(menu));
}

void RecordingBackend::ShowNotification(const rp::Notification& n, rp::DoneFunc done) {
  {
    std::lock_guard lock(mu);
    notifications.push_back(n);
  }
  // Reports success at once on the calling thread, after the unlock, so done may show or remove
  // notifications.
  done({});
}

void RecordingBackend::UpdateMenuItem(const rp::MenuItem& item) {
  std::lock_guard lock(mu);
  updatedItems.push_back(item);
}

// The flag is set under loopMu_ so that a loop about to sleep cannot miss the notify. Signals that
// come before the loop looks merge into one Dispatch, while signals_ counts each.
void RecordingBackend::Signal() {
  signals_++;
  {
    std::lock_guard lock(loopMu_);
    signalled_ = true;
  }
  loopCv_.notify_all();
}

// Ends a waiting Step without giving it work. Run does not look at woken_ and goes back to sleep.
void RecordingBackend::Wake() {
  wakes_++;
  {
    std::lock_guard lock(loopMu_);
    woken_ = true;
  }
  loopCv_.notify_all();
}

// Asks Run to end, which it does unless ignoreQuit is set; EndRun ends it either way.
void RecordingBackend::Quit() {
  quits_++;
  {
    std::lock_guard lock(loopMu_);
    quit_ = true;
  }
  loopCv_.notify_all();
}

void RecordingBackend::EndRun() {
  {
    std::lock_guard lock(loopMu_);
    endRun_ = true;
  }
  loopCv_.notify_all();
}

void RecordingBackend::Inject(std::function<void()> fn) {
  {
    std::lock_guard lock(loopMu_);
    injected_.push_back(std::move(fn));
  }
  loopCv_.notify_all();
}

// Expects loopMu_ held and returns with it held, but lets go of it around each injected function
// and Dispatch, so these may call Signal, Inject or Quit. Injected functions go first, in order
// and including those added meanwhile, then at most one Dispatch. True means something was handled
// and the caller should look at the flags afresh.
bool RecordingBackend::runPending(std::unique_lock<std::mutex>& lock) {
  bool did = false;
  while (!injected_.empty()) {
    auto fn = std::move(injected_.front());
    // Removed before the unlock, so a nested Step cannot run the same function again.
    injected_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
    did = true;
  }
  if (signalled_) {
    // Cleared before Dispatch, so a signal raised during it is kept for the next round. Without a
    // handler the signal is used up and nothing is dispatched.
    signalled_ = false;
    rp::AppHandler* h = handler_.load();
    if (h) {
      dispatches_++;
      lock.unlock();
      h->Dispatch();
      lock.lock();
    }
    did = true;
  }
  return did;
}

void RecordingBackend::Step() {
  steps_++;
  std::unique_lock lock(loopMu_);
  if (runPending(lock)) return;
  // Has no time limit. A Wake that came earlier is remembered in woken_ and ends the wait at once.
  loopCv_.wait(lock, [&] { return signalled_ || woken_ || !injected_.empty(); });
  woken_ = false;
  runPending(lock);
}

base::Error RecordingBackend::Run() {
  running_ = true;
  if (readyOnRun) {
    // Called before the lock is taken and the first check for an end, so Ready may post work or
    // quit.
    if (rp::AppHandler* h = handler_.load()) h->Ready();
  }
  std::unique_lock lock(loopMu_);
  for (;;) {
    // Checked ahead of pending work in each round, so what is still queued when the end is seen
    // stays unrun.
    if (endRun_ || (quit_ && !ignoreQuit)) break;
    if (runPending(lock)) continue;
    // The predicate must cover each condition the loop acts on, or Run would sleep through it.
    loopCv_.wait(lock, [&] {
      return signalled_ || !injected_.empty() || endRun_ || (quit_ && !ignoreQuit);
    });
  }
  running_ = false;
  return runErr;
}

}  // namespace testkit::platform
