/*
 * Runs the application side of the macOS back end: it starts and stops the NSApplication loop,
 * turns delegate calls and system notifications into calls on the platform::AppHandler, and brings
 * work from other threads to the main one. Init publishes the back end in current, and the
 * delegate functions find it there, so Init comes before Run. Posted functions wait in one
 * process-wide queue; Signal fires a run loop source whose callback drains that queue and then
 * calls Dispatch. appController acts on the same NSApplication object for the badge, Dock menu,
 * icon and similar requests.
 */
#include "ruvo/internal/darwin/app.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "base/scope_exit.h"
#include "ruvo/internal/darwin/cf.h"
#include "ruvo/internal/darwin/menu.h"
#include "ruvo/internal/darwin/surface.h"

namespace ruvo::darwin {
namespace {

// Set by Init. The destructor clears it only while it still points to the back end being
// destroyed.
std::atomic<Backend*> current{nullptr};
// Held by postToCurrent while it uses the current back end, and by the back
// end's destructor while it stops being current, so a thread that found it
// finishes its post before the back end goes.
std::mutex currentUse;

// The main-thread queue.
std::mutex mainQueueLock;
std::deque<std::function<void()>> mainQueue;
// The drains in progress on the main thread, innermost last, each with the
// number of functions it may still run (guarded by mainQueueLock).
std::vector<size_t*> drains;

const std::map<std::string, std::string>& powerEvents() {
  static const std::map<std::string, std::string> m = {
      {"NSWorkspaceWillSleepNotification", "suspend"},
      {"NSWorkspaceDidWakeNotification", "resume"},
      {"com.apple.screenIsLocked", "lock-screen"},
      {"com.apple.screenIsUnlocked", "unlock-screen"},
  };
  return m;
}

// Runs queued functions in order, one at a time and with the lock released, so a function may post
// or start a nested loop that drains again. With boundDrain set, a pass covers what was queued at
// its start plus what the main thread posts meanwhile. For example, with 3 queued and 1 more
// posted from another thread, it runs 3, signals, and leaves the fourth for the next turn. Without
// boundDrain it goes on until the queue is empty.
void drain(Backend* b) {
  size_t allowance;
  {
    std::lock_guard lock(mainQueueLock);
    allowance = mainQueue.size();
    drains.push_back(&allowance);
  }
  // Declared after allowance, so it runs first on the way out and no pointer to a dead local stays
  // in drains.
  base::ScopeExit pop([] {
    std::lock_guard lock(mainQueueLock);
    drains.pop_back();
  });
  for (;;) {
    std::function<void()> fn;
    bool more;
    {
      std::lock_guard lock(mainQueueLock);
      // The queue can be empty with allowance left, because a nested drain may have taken the
      // functions counted here. The return unlocks mainQueueLock before pop locks it again.
      if (mainQueue.empty()) return;
      if (b->boundDrain && allowance == 0) {
        // What remains was posted from other threads meanwhile: the next
        // turn runs it, after the events that wait.
        more = true;
        fn = nullptr;
      } else {
        fn = std::move(mainQueue.front());
        mainQueue.pop_front();
        // Without boundDrain the loop continues past 0, and the unsigned count must not wrap.
        if (allowance > 0) allowance--;
        more = !mainQueue.empty();
      }
    }
    // Signals before running fn: if fn enters a nested run loop, the functions still queued can
    // run there instead of waiting for fn to return.
    if (more) b->Signal();
    if (!fn) return;
    fn();
  }
}

void performSource(void*) {
  Backend* b = current.load();
  // The run loop keeps its own reference to the source, so this can still be called after the back
  // end that added it is gone.
  if (!b) return;
  withPool([b] {
    drain(b);
    if (b->h) b->h->Dispatch();
  });
}

// Does not check for null: be and handler may be used only between Init and the destructor.
Backend& be() { return *current.load(); }
platform::AppHandler& handler() { return *be().h; }

// ---- the application delegate ----

void printOperationDidRun(id, SEL, id, bool success, void* context) {
  // The context pointer is used only as a number, the job's key in printJobs, and is never
  // dereferenced.
  auto key = reinterpret_cast<uintptr_t>(context);
  be().runOnMain([key, success] {
    auto& jobs = printJobs();
    auto it = jobs.find(key);
    if (it == jobs.end()) return;
    // The callback is moved out and the job erased before the call, so the callback can change
    // printJobs freely. A second report for the same key finds nothing and is ignored.
    auto done = std::move(it->second.done);
    jobs.erase(it);
    if (done) done(success);
  });
}

constexpr uint32_t kAEventClass = 0x61657674;  // 'aevt'
constexpr uint32_t kAEQuit = 0x71756974;       // 'quit'
constexpr uint32_t kErrorNumber = 0x6572726e;  // 'errn'
constexpr int32_t kUserCanceled = -128;

void willFinishLaunching(id self, SEL, id) {
  id mgr = sendID(reinterpret_cast<id>(objcClass("NSAppleEventManager")), "sharedAppleEventManager");
  // Replaces AppKit's own handler for the quit event, so a quit sent from outside arrives in
  // handleQuitEvent, which can answer the sender, and not in shouldTerminate.
  send(mgr, "setEventHandler:andSelector:forEventClass:andEventID:", self,
       sel("ruvoHandleQuitEvent:withReplyEvent:"), kAEventClass, kAEQuit);
  be().openedAtLogin = launchedAsLoginItem();
}

void didFinishLaunching(id, SEL, id) {
  Backend& b = be();
  // Policy 0 is a regular app with a Dock icon. Accessory and prohibited apps, and those started
  // in the background, do not take the focus at launch.
  if (sendInt(b.app, "activationPolicy") == 0 && !b.background)
    send(b.app, "activateIgnoringOtherApps:", boolArg(true));
  handler().Ready();
}

// Answering with NSTerminateNow would make AppKit exit the process, and Run would not return to
// its caller.
uint64_t shouldTerminate(id, SEL, id) {
  if (handler().QuitRequested()) be().Quit();
  return 0;  // NSTerminateCancel: the loop ends only through Quit
}

void powerNotification(id, SEL, id note) {
  std::string name = stringFromNS(sendID(note, "name"));
  auto it = powerEvents().find(name);
  // Names missing from the table are ignored.
  if (it != powerEvents().end()) handler().PowerEvent(it->second);
}

void handleQuitEvent(id, SEL, id, id reply) {
  if (handler().QuitRequested()) {
    be().Quit();
    return;
  }
  if (!reply) return;
  withPool([reply] {
    // Writes -128 under the 'errn' keyword of the reply, which tells the sender that the quit was
    // cancelled rather than carried out.
    id d = sendID(reinterpret_cast<id>(objcClass("NSAppleEventDescriptor")), "descriptorWithInt32:", kUserCanceled);
    send(reply, "setParamDescriptor:forKeyword:", d, kErrorNumber);
  });
}

void willTerminate(id, SEL, id) { handler().Terminating(); }

id dockMenu(id, SEL, id) { return be().dockMenu; }

bool shouldHandleReopen(id, SEL, id, bool hasVisibleWindows) {
  handler().Activated(hasVisibleWindows);
  // True lets AppKit go on with its default reopen handling after the handler has been told.
  return true;
}

void didBecomeActive(id, SEL, id) { handler().DidBecomeActive(); }
void didResignActive(id, SEL, id) { handler().DidResignActive(); }

// One request may mix both kinds: file URLs are passed on as plain paths, the rest as full URL
// strings. Files are reported first, and a kind with no entries causes no call.
void openURLs(id, SEL, id, id urls) {
  std::vector<std::string> files, others;
  for (id u : arrayItems(urls)) {
    if (sendBool(u, "isFileURL"))
      files.push_back(stringFromNS(sendID(u, "path")));
    else
      others.push_back(stringFromNS(sendID(u, "absoluteString")));
  }
  if (!files.empty()) handler().OpenFiles(files);
  if (!others.empty()) handler().OpenURLs(others);
}

bool supportsSecureRestorableState(id, SEL, id) { return true; }
// Closing the last window leaves the app running.
bool shouldTerminateAfterLastWindowClosed(id, SEL, id) { return false; }

void observeValue(id, SEL, id keyPath, id, id, void*) {
  if (stringFromNS(keyPath) != "effectiveAppearance") return;
  // The backings are refreshed before the handler hears of the change, so its reaction comes after
  // them.
  be().refreshSystemBackings();
  handler().ThemeChanged();
}

void screensChanged(id, SEL, id) {
  screensMoved();
  handler().DisplaysChanged();
}

void preferencesChanged(id, SEL, id) {
  be().refreshSystemBackings();
  handler().ThemeChanged();
}

void localeChanged(id, SEL, id) { handler().LocaleChanged(); }

}  // namespace

// Takes no lock, so nothing here keeps the back end alive while the caller uses the pointer. Other
// threads that only want to queue work have postToCurrent.
Backend* currentBackend() { return current.load(); }

// Returns false, with fn dropped and not run, when there is no current back end. The lock order is
// currentUse, then mainQueueLock inside post; code holding mainQueueLock must not call this.
bool postToCurrent(std::function<void()> fn) {
  std::lock_guard lock(currentUse);
  Backend* b = current.load();
  if (!b) return false;
  b->post(std::move(fn));
  return true;
}

// The selector strings must match those used to register the quit handler and the observers, since
// they are looked up by name at run time. The argument lists of the functions must fit the
// selectors too.
void registerAppDelegate() {
  classDef("RuvoAppDelegate", "NSObject", {"NSApplicationDelegate"},
           {
               method("ruvoPrintOperationDidRun:success:contextInfo:", printOperationDidRun),
               method("applicationWillFinishLaunching:", willFinishLaunching),
               method("applicationDidFinishLaunching:", didFinishLaunching),
               method("applicationShouldTerminate:", shouldTerminate),
               method("ruvoPowerNotification:", powerNotification),
               method("ruvoHandleQuitEvent:withReplyEvent:", handleQuitEvent),
               method("applicationWillTerminate:", willTerminate),
               method("applicationDockMenu:", dockMenu),
               method("applicationShouldHandleReopen:hasVisibleWindows:", shouldHandleReopen),
               method("applicationDidBecomeActive:", didBecomeActive),
               method("applicationDidResignActive:", didResignActive),
               method("application:openURLs:", openURLs),
               method("applicationSupportsSecureRestorableState:", supportsSecureRestorableState),
               method("applicationShouldTerminateAfterLastWindowClosed:", shouldTerminateAfterLastWindowClosed),
               method("observeValueForKeyPath:ofObject:change:context:", observeValue),
               method("screensChanged:", screensChanged),
               method("preferencesChanged:", preferencesChanged),
               method("localeChanged:", localeChanged),
           });
}

void registerClasses() {
  // Objective-C class names are registered once per process, so a second back end reuses the
  // classes of the first.
  static std::once_flag once;
  std::call_once(once, [] {
    registerAppDelegate();
    registerWindowClasses();
    registerSurfaceClass();
    registerMenuTarget();
    registerTrayTarget();
    registerClipboardClass();
    registerNotificationDelegate();
  });
}

// The constant's value differs from its name, so it is read from Foundation, with the value
// spelled out as the fallback.
id currentLocaleDidChange() {
  if (id name = constString(foundationLib, "NSCurrentLocaleDidChangeNotification")) return name;
  return nsString("kCFLocaleCurrentLocaleDidChangeNotification");
}

Backend::Backend() { load(); }

Backend::~Backend() {
  {
    std::lock_guard lock(currentUse);
    // A failed exchange overwrites its first argument, hence the local copy. If a newer back end
    // has become current, the exchange fails and that one stays.
    Backend* self = this;
    current.compare_exchange_strong(self, nullptr);
  }
  if (void* s = source.load()) CFRelease(s);
  // Without a delegate, Init has not got as far as registering anything, and there is nothing to
  // undo.
  if (!delegate) return;
  withPool([&] {
    // NSApplication does not retain its delegate, and the key-value observation must end before
    // the observer dies, so all of this comes before the release. The delegate is cleared only if
    // it is still this one.
    if (sendID(app, "delegate") == delegate) send(app, "setDelegate:", nullptr);
    send(app, "removeObserver:forKeyPath:", delegate, nsString("effectiveAppearance"));
    for (const char* c : {"NSNotificationCenter", "NSDistributedNotificationCenter"})
      send(sendID(reinterpret_cast<id>(objcClass(c)), "defaultCenter"), "removeObserver:", delegate);
    id workspace = sendID(reinterpret_cast<id>(objcClass("NSWorkspace")), "sharedWorkspace");
    send(sendID(workspace, "notificationCenter"), "removeObserver:", delegate);
  });
  release(delegate);
  release(menuTarget);
}

std::string Backend::Name() { return "darwin/wkwebview"; }

bool Backend::IsMainThread() { return pthreadMainNP() != 0; }

base::Error Backend::Init(platform::AppHandler* handler, const platform::AppOptions& options) {
  // The handler is stored before current is set, and current before any delegate is installed,
  // because callbacks reach the handler through current.
  h = handler;
  background = options.Background;
  current.store(this);
  registerClasses();
  withPool([&] {
    id defaults = sendID(reinterpret_cast<id>(objcClass("NSUserDefaults")), "standardUserDefaults");
    id values = nsArray({nsBool(false), nsBool(false)});
    id keys = nsArray({nsString("NSAutoFillHeuristicControllerEnabled"), nsString("NSAutoFillHeuristicsEnabled")});
    // Registered defaults have the lowest priority: a value the user or app has set for either key
    // still wins. Values and keys pair up by position.
    send(defaults, "registerDefaults:",
         sendID(reinterpret_cast<id>(objcClass("NSDictionary")), "dictionaryWithObjects:forKeys:", values, keys));

    app = sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication");
    // Any name other than the two below, the empty one included, leaves the regular policy, 0.
    int64_t policy = 0;
    if (options.ActivationPolicy == "accessory") policy = 1;
    if (options.ActivationPolicy == "prohibited") policy = 2;
    send(app, "setActivationPolicy:", policy);
    send(reinterpret_cast<id>(objcClass("NSWindow")), "setAllowsAutomaticWindowTabbing:", boolArg(false));

    delegate = alloc("RuvoAppDelegate");
    send(app, "setDelegate:", delegate);
    if (!menuTarget) menuTarget = alloc("RuvoMenuTarget");
    attachNotificationDelegate();

    mainLoop = CFRunLoopGetMain();
    CFRunLoopSourceContext ctx;
    ctx.perform = performSource;
    void* s = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    // The common modes include modal panels and event tracking, so posted functions keep running
    // while a dialog or menu is open.
    CFRunLoopAddSource(mainLoop, s, kCFRunLoopCommonModes);
    // Stored last, with release order, to pair with the acquire load in Signal: a thread that sees
    // the source also sees mainLoop.
    source.store(s, std::memory_order_release);

    send(app, "addObserver:forKeyPath:options:context:", delegate, nsString("effectiveAppearance"), 1, nullptr);

    id center = sendID(reinterpret_cast<id>(objcClass("NSNotificationCenter")), "defaultCenter");
    auto observe = [&](id c, const char* selector, id name) {
      // The null object means notifications with this name are taken from any sender.
      send(c, "addObserver:selector:name:object:", delegate, sel(selector), name, nullptr);
    };
    observe(center, "screensChanged:", nsString("NSApplicationDidChangeScreenParametersNotification"));
    observe(center, "preferencesChanged:", nsString("NSSystemColorsDidChangeNotification"));
    id workspace = sendID(reinterpret_cast<id>(objcClass("NSWorkspace")), "sharedWorkspace");
    // NSWorkspace posts its notifications to its own center, not to the default one.
    observe(sendID(workspace, "notificationCenter"), "preferencesChanged:",
            nsString("NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification"));
    observe(center, "localeChanged:", currentLocaleDidChange());
    // The distributed center carries notifications between processes, which is how preference
    // changes made outside the app arrive.
    id distributed = sendID(reinterpret_cast<id>(objcClass("NSDistributedNotificationCenter")), "defaultCenter");
    for (const char* n : {"AppleLanguagePreferencesChangedNotification", "AppleTimePreferencesChangedNotification",
                          "AppleDatePreferencesChangedNotification"})
      observe(distributed, "localeChanged:", nsString(n));
  });
  return {};
}

// Blocks until Quit stops the loop.
base::Error Backend::Run() {
  send(app, "run");
  return {};
}

void Backend::Quit() {
  // During a modal session stop: would end that session and not the app's loop. The session is
  // aborted instead, and quitAfterModal records that the quit is still owed.
  if (sendID(app, "modalWindow")) {
    quitAfterModal = true;
    send(app, "abortModal");
    return;
  }
  send(app, "stop:", nullptr);
  // stop: takes effect only after the loop has handled an event, so one is posted; otherwise an
  // idle app would stay in Run until the next real event.
  withPool([this] { postEvent(0); });
}

void Backend::Signal() {
  void* s = source.load(std::memory_order_acquire);
  // Before Init has stored the source there is nothing to signal, and a posted function stays
  // queued until a later signal.
  if (!s) return;
  CFRunLoopSourceSignal(s);
  // Signalling only marks the source as ready; a sleeping loop has to be woken as well. Signals
  // given before the source runs merge into one call, which is why drain handles more than one
  // function.
  CFRunLoopWakeUp(mainLoop);
}

// Handles at most one event, waiting up to half a second for it. Wake ends the wait early with an
// event that is taken off the queue here and not sent on.
void Backend::Step() {
  withPool([this] {
    id date = sendTyped<id, double>(reinterpret_cast<id>(objcClass("NSDate")), sel("dateWithTimeIntervalSinceNow:"),
                                    0.5);
    id mode = nsString("kCFRunLoopDefaultMode");
    id e = sendID(app, "nextEventMatchingMask:untilDate:inMode:dequeue:", ~uint64_t{0}, date, mode, boolArg(true));
    if (!e) return;
    if (static_cast<uint64_t>(sendInt(e, "type")) == kEventTypeApplicationDefined &&
        static_cast<int16_t>(sendInt(e, "subtype")) == kWakeSubtype)
      return;
    send(app, "sendEvent:", e);
  });
}

void Backend::Wake() {
  if (!app) return;
  withPool([this] { postEvent(kWakeSubtype); });
}

void Backend::postEvent(int16_t subtype) {
  // The argument types are spelled out because the point and the timestamp are passed as
  // floating-point values, and the call must match the method's real signature.
  id e = sendTyped<id, uint64_t, NSPoint, uint64_t, double, int64_t, id, int16_t, int64_t, int64_t>(
      reinterpret_cast<id>(objcClass("NSEvent")),
      sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"),
      kEventTypeApplicationDefined, NSPoint{0, 0}, 0, 0.0, 0, nullptr, subtype, 0, 0);
  // Placed at the front of the queue, so it is seen before events already waiting.
  send(app, "postEvent:atStart:", e, boolArg(true));
}

// On the main thread fn runs at once, ahead of anything queued, and has finished on return. From
// other threads it is queued, and the call returns without waiting.
void Backend::runOnMain(std::function<void()> fn) {
  if (pthreadMainNP()) {
    fn();
    return;
  }
  post(std::move(fn));
}

void Backend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mainQueueLock);
    mainQueue.push_back(std::move(fn));
    // Raises the allowance of the innermost drain, so work posted by a running function belongs to
    // the same pass. If 1 is left and the function posts 2, the allowance becomes 3. Posts from
    // other threads add nothing, so they cannot keep a bounded drain going.
    if (!drains.empty() && pthreadMainNP()) ++*drains.back();
  }
  Signal();
}

// ---- the application controller ----

const base::Error& errInvalidImage() {
  static const base::Error e = base::Errorf("ruvo: invalid image data");
  return e;
}

bool Backend::WebViewAvailable() { return hasClass("WKWebView"); }

void appController::SetActivationPolicy(const std::string& name) {
  int64_t policy = 0;
  if (name == "accessory") policy = 1;
  if (name == "prohibited") policy = 2;
  send(b->app, "setActivationPolicy:", policy);
  // Only the exact name "regular" also brings the app forward; an unknown name sets policy 0
  // without activating.
  if (name == "regular") send(b->app, "activateIgnoringOtherApps:", boolArg(true));
}

void appController::Activate() { send(b->app, "activateIgnoringOtherApps:", boolArg(true)); }
void appController::AllowForeground() {}
// The token is ignored and fn runs before this returns.
void appController::WithActivationToken(const std::string&, const std::function<void()>& fn) { fn(); }
void appController::Hide() { send(b->app, "hide:", nullptr); }
void appController::Unhide() { send(b->app, "unhide:", nullptr); }
bool appController::IsHidden() { return sendBool(b->app, "isHidden"); }
bool appController::IsActive() { return sendBool(b->app, "isActive"); }

void appController::SetBadge(const std::string& text) {
  // A null label removes the badge, so empty text clears it.
  withPool([&] { send(sendID(b->app, "dockTile"), "setBadgeLabel:", text.empty() ? nullptr : nsString(text)); });
}

std::string appController::Badge() {
  std::string out;
  withPool([&] { out = stringFromNS(sendID(sendID(b->app, "dockTile"), "badgeLabel")); });
  return out;
}

int64_t appController::Bounce(bool critical) {
  // 0 is AppKit's critical request, which bounces until the app is activated; 10 is the
  // informational one, which bounces once. The result is the id that CancelBounce takes.
  return sendInt(b->app, "requestUserAttention:", uint64_t{critical ? 0u : 10u});
}

void appController::CancelBounce(int64_t id) { send(b->app, "cancelUserAttentionRequest:", id); }

void appController::SetDockMenu(std::shared_ptr<const platform::Menu> menu) {
  // 0 means no owner yet; the number made on first use serves all later Dock menus.
  if (b->dockMenuOwner == 0) b->dockMenuOwner = newOwner();
  withPool([&] {
    // Comes before buildMenu because both use the same owner number; afterwards it would apply to
    // the new menu too.
    dropOwner(b->dockMenuOwner);
    if (b->dockMenu) {
      release(b->dockMenu);
      b->dockMenu = nullptr;
    }
    // Retained because the delegate's dockMenu hands it to AppKit later. A null menu leaves the
    // field null, so there is no custom Dock menu.
    if (menu) b->dockMenu = retain(buildMenu(menu.get(), "", b->dockMenuOwner));
  });
}

base::Error appController::SetDockIcon(const platform::Bytes& png) {
  base::Error err;
  withPool([&] {
    if (png.empty()) {
      // A null image brings back the app's own icon.
      send(b->app, "setApplicationIconImage:", nullptr);
      return;
    }
    id img = sendID(sendID(reinterpret_cast<id>(objcClass("NSImage")), "alloc"), "initWithData:", nsData(png));
    // Data that cannot be decoded gives the error and leaves the present icon in place.
    if (!img) {
      err = errInvalidImage();
      return;
    }
    send(b->app, "setApplicationIconImage:", img);
    // Balances the alloc; the application holds its own reference to the image.
    release(img);
  });
  return err;
}

void appController::ShowAboutPanel(const platform::AboutPanelOptions& o) {
  withPool([&] {
    id dict = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
    const std::pair<const char*, const std::string*> fields[] = {{"ApplicationName", &o.ApplicationName},
                                                                  {"ApplicationVersion", &o.ApplicationVersion},
                                                                  {"Version", &o.Version},
                                                                  {"Copyright", &o.Copyright}};
    for (const auto& [key, value] : fields)
      if (!value->empty()) send(dict, "setObject:forKey:", nsString(*value), nsString(key));
    if (!o.Credits.empty()) {
      // The panel expects an attributed string for the credits, unlike the plain strings above.
      id credits = sendID(sendID(reinterpret_cast<id>(objcClass("NSAttributedString")), "alloc"), "initWithString:",
                          nsString(o.Credits));
      send(credits, "autorelease");
      send(dict, "setObject:forKey:", credits, nsString("Credits"));
    }
    send(b->app, "activateIgnoringOtherApps:", boolArg(true));
    send(b->app, "orderFrontStandardAboutPanelWithOptions:", dict);
  });
}

std::pair<platform::PackageInfo, bool> appController::Package() {
  std::pair<platform::PackageInfo, bool> out{};
  withPool([&] {
    id bundle = sendID(reinterpret_cast<id>(objcClass("NSBundle")), "mainBundle");
    std::string path = stringFromNS(sendID(bundle, "bundlePath"));
    // mainBundle gives an object even for a bare executable, so the path decides whether the app
    // is packaged. If not, the result is empty fields and false.
    if (!isBundlePath(path)) return;
    auto info = [&](const char* key) {
      return stringFromNS(sendID(bundle, "objectForInfoDictionaryKey:", nsString(key)));
    };
    out.second = true;
    out.first.Name = info("CFBundleDisplayName");
    if (out.first.Name.empty()) out.first.Name = info("CFBundleName");
    out.first.Version = info("CFBundleShortVersionString");
    out.first.Identifier = stringFromNS(sendID(bundle, "bundleIdentifier"));
  });
  return out;
}

base::Error appController::AddRecentDocument(const std::string& path) {
  withPool([&] {
    id docs = sendID(reinterpret_cast<id>(objcClass("NSDocumentController")), "sharedDocumentController");
    send(docs, "noteNewRecentDocumentURL:", fileURL(path));
  });
  return {};
}

base::Error appController::ClearRecentDocuments() {
  withPool([&] {
    id docs = sendID(reinterpret_cast<id>(objcClass("NSDocumentController")), "sharedDocumentController");
    send(docs, "clearRecentDocuments:", nullptr);
  });
  return {};
}

// Does nothing here and reports success.
base::Error appController::SetJumpList(const platform::JumpList&) { return {}; }

// Filled in by willFinishLaunching, so it is meaningful only from that point of the launch on.
bool appController::OpenedAtLogin() { return b->openedAtLogin; }

}  // namespace ruvo::darwin
