/*
 * Runs the application's event loop on the main GLib context and answers for NSApplication,
 * NSEvent, NSScreen and NSWorkspace. postEvent puts an event in a locked queue and wakes the
 * context; nextEvent takes a matching one out, turning the context while there is none; sendEvent
 * passes it through the monitors and dragging to its window. run and runModalForWindow share one
 * loop and differ in the flag that ends it. Modal runs form a stack, and a stop request goes to
 * its top. The classes are built once by classes(), and their methods read the state kept in the
 * Impl behind the object.
 */
#include "compat/appkit/appkit.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "compat/appkit/internal.h"
#include "compat/appkit/keytrace.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"
#include "compat/system/runloop.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

struct NSPoint {
  double x, y;
};

constexpr uint64_t kTypeApplicationDefined = 15;
constexpr long kModalResponseStop = -1000;
constexpr long kModalResponseAbort = -1001;
constexpr unsigned long kTerminateNow = 1;

// One modal run in progress. runModalForWindow pushes and pops it, while stop and endModal mark it
// ended and leave the response for that run to return. The window is a plain pointer, not retained
// here.
struct Modal {
  id window;
  bool ended = false;
  long response = 0;
};

// The one application. The event queue may be touched from any thread; the
// rest only on the main thread.
struct AppImpl : Impl {
  // Guards the event queue. It is not recursive, so it must not be held while the main context
  // turns or an event is sent: either may call postEvent, which locks it again.
  std::mutex mu;
  std::deque<id> events;  // retained

  id delegate = nullptr;  // not retained, as AppKit does
  // From 0 to 2, as setActivationPolicy refuses other values.
  long policy = 0;
  bool active = false;
  id launchedDelegate = nullptr;  // the delegate that was told of the launch
  // True for the length of run, launch notifications included. Outside a modal run, stop counts
  // only while this is true.
  bool running = false;
  bool stopRequested = false;
  // The innermost run is the last one.
  std::vector<Modal> modals;
  struct Observer {
    id observer;
    std::string keyPath;
    void* context;
  };
  // Observers and contexts are plain pointers, so an observer must be removed before it is freed.
  std::vector<Observer> observers;
  std::function<void(id)> monitor;
};

struct Classes {
  Class application, event, window, workspace, screen;
};

struct ScreenImpl : Impl {
  ScreenInfo info{};
  // A screen of the display reads its visible frame (the monitor's work
  // area, a few round trips to the X server) each time it is asked for,
  // as the desktop's panels may change it at any time; one that SetScreens
  // made holds its own.
  bool fromDisplay = false;
};

std::mutex screensMu;
std::vector<ScreenFrame> screenFrames;
bool screensSet = false;  // SetScreens was called: its frames, not the display's
// Grows when the screens may have changed. Only a difference from a value read earlier has
// meaning, not its size; starting at 1 leaves 0 free for "not read yet".
std::atomic<uint64_t> screensEpoch{1};

// AppKit's exported NSApp variable.
id nsAppStorage = nullptr;

const Classes& classes();

AppImpl& app(id self) { return as<AppImpl>(self, "NSApplication"); }

id sharedApplication(id, SEL);

// The context behind the main CFRunLoop. nextEvent turns it and postEvent wakes it, so both must
// use this same one.
GMainContext* mainContext() {
  return static_cast<GMainContext*>(system::RunLoopContext(CFRunLoopGetMain()));
}

// Sends a delegate method taking a notification, when the delegate has it.
// The notification lives in a pool of its own, as run sends the launch
// notifications before its loop's first pool.
void tellDelegate(AppImpl& a, id self, const char* selector, const char* note) {
  if (!a.delegate) return;
  SEL s = sel(selector);
  // The delegate's methods are optional, and sending one it lacks would fail.
  if (!send<bool>(a.delegate, sel("respondsToSelector:"), s)) return;
  void* pool = objc_autoreleasePoolPush();
  id name = objc_autorelease(foundation::NewString(note));
  id n = send<id>(reinterpret_cast<id>(objc_getClass("NSNotification")), sel("notificationWithName:object:"), name,
                  self);
  send<void>(a.delegate, s, n);
  objc_autoreleasePoolPop(pool);
}

// Whether the innermost loop (a modal run, else the main run) was asked to end.
bool loopEnding(AppImpl& a) {
  // While a modal run is open its own flag decides alone, so a pending stop of the main run waits
  // until the modal runs are over.
  if (!a.modals.empty()) return a.modals.back().ended;
  return a.running && a.stopRequested;
}

// Returns the first queued event the mask allows, or nil once the date has passed or the innermost
// loop is ending. Between looks at the queue it turns the main context, which is where timers,
// GTK's sources and work from other threads get to run. The mode is not read.
id nextEvent(id self, SEL, uint64_t mask, id untilDate, id, bool dequeue) {
  AppImpl& a = app(self);
  static SEL since1970 = sel("timeIntervalSince1970");
  // Without a date the deadline lies in the infinite past: the queue is looked at, the context
  // turned once without waiting, and the queue looked at again.
  double deadline = untilDate ? send<double>(untilDate, since1970) : -INFINITY;
  GMainContext* ctx = mainContext();
  bool lastTurn = false;
  for (;;) {
    {
      // Held for the scan alone and dropped before the context turns, as a source that runs there
      // may post an event.
      std::lock_guard lock(a.mu);
      for (auto it = a.events.begin(); it != a.events.end(); ++it) {
        // Bit n of the mask allows type n: a mask of 32768 (1 << 15) allows type 15. Shifting by
        // 64 or more is undefined, so types from 64 up skip the test and match whatever the mask.
        uint64_t type = as<EventImpl>(*it, "NSEvent").type;
        if (type < 64 && !(mask & (uint64_t{1} << type))) continue;
        id e = *it;
        // The backend's posted work (its frames among it) runs from here.
        if (type == kTypeApplicationDefined && dequeue) keytrace::Woken(keytrace::Wake::Post);
        // A dequeued event hands the queue's own reference to the autorelease pool. One left in
        // the queue needs a second reference for the pool to drop.
        if (dequeue)
          a.events.erase(it);
        else
          objc_retain(e);
        return objc_autorelease(e);
      }
    }
    // Tested after the scan, so an event already waiting is still returned when the time is up or
    // the loop is ending.
    if (lastTurn || loopEnding(a)) return nullptr;
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    double remain = deadline - now;
    if (remain <= 0) {
      // One turn without waiting, so that ready sources still run.
      g_main_context_iteration(ctx, FALSE);
      lastTurn = true;
      continue;
    }
    // A deadline a day or more away (the main loop's distant future) needs
    // no timer of its own: the turn ends with whatever source ran, and a
    // source made and dropped at every turn costs each wake its setting up.
    if (remain > 86400) {
      g_main_context_iteration(ctx, TRUE);
      continue;
    }
    // Rounded up: 0.0004 s left becomes 1 ms, where 0 ms would spin until the deadline. The branch
    // above keeps the value to 86,400,000 at most, which fits a guint.
    guint ms = static_cast<guint>(std::ceil(remain * 1000));
    GSource* timeout = g_timeout_source_new(ms);
    g_source_set_callback(timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timeout, ctx);
    g_main_context_iteration(ctx, TRUE);
    // Another source may have ended the turn before the timer fired, and the timer would then stay
    // attached and wake a later turn. Destroying it detaches it, and the unref drops the reference
    // from its creation.
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
}

// Local monitors first (one that answers nil swallows the event), then the
// event's window.
void sendEvent(id self, SEL, id event) {
  AppImpl& a = app(self);
  // The monitor set with SetEventMonitor comes before the local ones, so it also sees events they
  // swallow.
  if (a.monitor && event) a.monitor(event);
  event = runLocalMonitors(event);
  if (!event || dragTakesEvent(event)) return;
  // The event may be another one than came in, as the local monitors' answer takes its place. One
  // without a window, such as those otherEvent makes, ends here.
  if (id w = static_cast<EventImpl*>(foundation::implOf(event))->window) send<void>(w, sel("sendEvent:"), event);
}

void postEvent(id self, SEL, id event, bool atStart) {
  if (!event) return;
  AppImpl& a = app(self);
  {
    std::lock_guard lock(a.mu);
    // The queue's reference, given up by nextEvent on dequeuing or by forgetWindowEvents.
    objc_retain(event);
    if (atStart)
      a.events.push_front(event);
    else
      a.events.push_back(event);
  }
  // Ends a wait in nextEvent on the main thread. If that thread has scanned the queue but not yet
  // begun to wait, GLib makes its next iteration return at once, so an event posted in between is
  // not left lying.
  g_main_context_wakeup(mainContext());
}

// One loop: events are taken and dispatched until ended() says so.
template <typename Ended>
void runLoop(id self, const char* mode, Ended ended) {
  // Retained because the static outlives the pool that the date was autoreleased into.
  static id distantFuture = objc_retain(
      send<id>(reinterpret_cast<id>(objc_getClass("NSDate")), sel("distantFuture")));
  id modeName = foundation::NewString(mode);
  // Tested before an event is taken and again after each one is handled. nextEvent also returns
  // nil when the loop is ending, which brings control back here without an event.
  while (!ended()) {
    // A pool for each turn: the event lives in it through sendEvent, and what its handlers
    // autorelease goes before the next wait instead of piling up for the whole run.
    void* pool = objc_autoreleasePoolPush();
    id e = nextEvent(self, nullptr, ~uint64_t{0}, distantFuture, modeName, true);
    if (e) sendEvent(self, nullptr, e);
    objc_autoreleasePoolPop(pool);
  }
  objc_release(modeName);
}

void run(id self, SEL) {
  AppImpl& a = app(self);
  // Set before the launch notifications, so that a delegate calling stop: from one of them is
  // heard.
  a.running = true;
  // Each delegate hears of the launch once, at its first run.
  if (a.delegate && a.delegate != a.launchedDelegate) {
    // Recorded before telling, so a run started from within these notifications does not send them
    // again.
    a.launchedDelegate = a.delegate;
    tellDelegate(a, self, "applicationWillFinishLaunching:", "NSApplicationWillFinishLaunchingNotification");
    tellDelegate(a, self, "applicationDidFinishLaunching:", "NSApplicationDidFinishLaunchingNotification");
  }
  // If stop: came during the launch, the loop ends before taking an event.
  runLoop(self, "kCFRunLoopDefaultMode", [&] { return a.stopRequested; });
  a.running = false;
  // Cleared on the way out, or the next run would end at once.
  a.stopRequested = false;
}

// Ends the innermost loop after the event being handled.
void stop(id self, SEL, id) {
  AppImpl& a = app(self);
  // Modal runs come first: with one open inside run, stop: ends the modal run and the main loop
  // goes on. With neither open the call does nothing.
  if (!a.modals.empty()) {
    a.modals.back().ended = true;
    a.modals.back().response = kModalResponseStop;
  } else if (a.running) {
    a.stopRequested = true;
  }
}

long runModalForWindow(id self, SEL, id window) {
  AppImpl& a = app(self);
  a.modals.push_back(Modal{window});
  size_t depth = a.modals.size();
  // Looks its entry up by index at each test. A handler may start another modal run, whose push
  // can move the vector's storage and leave a reference dangling; the first run's index 0 stays
  // right.
  runLoop(self, "NSModalPanelRunLoopMode", [&] { return a.modals[depth - 1].ended; });
  // Runs nest on the call stack, so those started inside this one have already popped their
  // entries and the last entry is this run's own.
  long response = a.modals.back().response;
  a.modals.pop_back();
  return response;
}

void endModal(id self, long response) {
  AppImpl& a = app(self);
  // Ending without a modal run open is allowed and changes nothing.
  if (a.modals.empty()) return;
  a.modals.back().ended = true;
  a.modals.back().response = response;
}

void abortModal(id self, SEL) { endModal(self, kModalResponseAbort); }
void stopModal(id self, SEL) { endModal(self, kModalResponseStop); }

id modalWindow(id self, SEL) {
  AppImpl& a = app(self);
  return a.modals.empty() ? nullptr : a.modals.back().window;
}

// An accessory application keeps its windows out of the taskbar.
bool setActivationPolicy(id self, SEL, long policy) {
  // A refused value leaves the earlier policy in place.
  if (policy < 0 || policy > 2) return false;
  app(self).policy = policy;
  if (gtkReady()) {
    // Reaches the toplevel windows that exist now, skipping popups and offscreen ones. Both 1 and
    // 2 set the hint and 0 clears it. The list is the caller's to free, but the windows in it are
    // not.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL && !GTK_IS_OFFSCREEN_WINDOW(l->data))
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(l->data), policy != 0);
    g_list_free(all);
  }
  return true;
}
long activationPolicy(id self, SEL) { return app(self).policy; }

// A new delegate (even one at a freed one's address) hears of the launch.
void setDelegate(id self, SEL, id d) {
  AppImpl& a = app(self);
  // Setting the same delegate again keeps the record, so a later run does not repeat the launch to
  // it.
  if (d != a.delegate) a.launchedDelegate = nullptr;
  a.delegate = d;
}
id delegate(id self, SEL) { return app(self).delegate; }

void activate(id self, SEL, bool) {
  AppImpl& a = app(self);
  if (a.active) return;
  // Set before telling, so the delegate finds isActive true and an activate call from its handler
  // returns at once.
  a.active = true;
  tellDelegate(a, self, "applicationDidBecomeActive:", "NSApplicationDidBecomeActiveNotification");
}
bool isActive(id self, SEL) { return app(self).active; }

void deactivate(id self, SEL) {
  AppImpl& a = app(self);
  if (!a.active) return;
  a.active = false;
  tellDelegate(a, self, "applicationDidResignActive:", "NSApplicationDidResignActiveNotification");
}

void addObserver(id self, SEL, id observer, id keyPath, unsigned long, void* context) {
  // The same observer and path added twice are told twice. The options are not read.
  app(self).observers.push_back({observer, foundation::StringText(keyPath), context});
}

// Asks the delegate; on "now" the application ends as AppKit's does.
void terminate(id self, SEL, id) {
  AppImpl& a = app(self);
  unsigned long reply = kTerminateNow;
  // Without a delegate, or with one that lacks the method, the reply stays at "now". Another
  // answer returns to the caller with the application still running.
  if (a.delegate && send<bool>(a.delegate, sel("respondsToSelector:"), sel("applicationShouldTerminate:")))
    reply = send<unsigned long>(a.delegate, sel("applicationShouldTerminate:"), self);
  if (reply != kTerminateNow) return;
  tellDelegate(a, self, "applicationWillTerminate:", "NSApplicationWillTerminateNotification");
  std::exit(0);
}

id sharedApplication(id, SEL) {
  static id shared = [] {
    // Fills the NSApp variable too, which is nil until the first call here.
    nsAppStorage = foundation::makeObject(classes().application, new AppImpl);
    return nsAppStorage;
  }();
  // Outside the static's initializer, so it runs on each call and not just the first.
  gtkReady();
  return shared;
}

// ---- NSEvent ----

id otherEvent(id, SEL, unsigned long type, NSPoint location, unsigned long flags, double timestamp, long windowNumber,
              id, int16_t subtype, long data1, long data2) {
  auto* e = new EventImpl;
  e->type = type;
  e->location = {location.x, location.y};
  e->modifierFlags = flags;
  e->timestamp = timestamp;
  e->windowNumber = windowNumber;
  e->subtype = subtype;
  e->data1 = data1;
  e->data2 = data2;
  return objc_autorelease(foundation::makeObject(classes().event, e));
}

}  // namespace

// Queued events keep their window unretained, as AppKit's do: a window that
// goes takes its waiting events with it, so none reaches it afterwards.
void forgetWindowEvents(id window) {
  // An application not made yet has no queue; testing the variable avoids creating one just to
  // look.
  if (!nsAppStorage || !window) return;
  AppImpl& a = app(nsAppStorage);
  std::vector<id> gone;
  {
    std::lock_guard lock(a.mu);
    std::erase_if(a.events, [&](id e) {
      auto* impl = dynamic_cast<EventImpl*>(foundation::implOf(e));
      if (!impl || impl->window != window) return false;
      // Collected here and released after the lock is dropped, as a last release may run code that
      // posts an event.
      gone.push_back(e);
      return true;
    });
  }
  for (id e : gone) objc_release(e);
}

id mouseEvent(unsigned long type, double x, double y, unsigned long flags, id window) {
  // Unlike otherEvent's, this event names its window, so sendEvent can deliver it.
  auto* e = new EventImpl;
  e->type = type;
  e->location = {x, y};
  e->modifierFlags = flags;
  e->window = window;
  return objc_autorelease(foundation::makeObject(classes().event, e));
}

namespace {

id keyEvent(id, SEL, unsigned long type, NSPoint location, unsigned long flags, double timestamp, long windowNumber,
            id, id chars, id charsIgnoring, bool, unsigned short keyCode) {
  auto* e = new EventImpl;
  e->type = type;
  e->location = {location.x, location.y};
  e->modifierFlags = flags;
  e->timestamp = timestamp;
  e->windowNumber = windowNumber;
  e->characters = foundation::StringText(chars);
  e->charactersIgnoringModifiers = foundation::StringText(charsIgnoring);
  e->keyCode = keyCode;
  return objc_autorelease(foundation::makeObject(classes().event, e));
}

const EventImpl& event(id self) { return as<EventImpl>(self, "NSEvent"); }
}  // namespace
// Wraps an event the caller has filled in. The result belongs to the current autorelease pool and
// must be retained, as postEvent does, to outlast it.
id newEvent(EventImpl* e) { return objc_autorelease(foundation::makeObject(classes().event, e)); }
namespace {
id eventCharacters(id self, SEL) { return objc_autorelease(foundation::NewString(event(self).characters)); }
id eventCharactersIgnoring(id self, SEL) {
  return objc_autorelease(foundation::NewString(event(self).charactersIgnoringModifiers));
}
unsigned short eventKeyCode(id self, SEL) { return event(self).keyCode; }
long eventButtonNumber(id self, SEL) { return event(self).buttonNumber; }
long eventClickCount(id self, SEL) { return event(self).clickCount; }
double eventScrollX(id self, SEL) { return event(self).scrollX; }
double eventScrollY(id self, SEL) { return event(self).scrollY; }
bool eventPrecise(id self, SEL) { return event(self).precise; }
unsigned long eventMomentum(id self, SEL) { return event(self).momentumPhase; }
unsigned long eventPhase(id self, SEL) { return event(self).phase; }
bool eventRepeat(id self, SEL) { return event(self).repeat; }
float eventPressure(id self, SEL) { return event(self).pressure; }
double eventDeltaX(id self, SEL) { return event(self).deltaX; }
double eventMagnification(id self, SEL) { return event(self).magnification; }
id eventCGEvent(id, SEL) { return nullptr; }
id eventWindow(id self, SEL) { return event(self).window; }

// The pointer in AppKit's screen coordinates.
NSPoint mouseLocation(id, SEL) {
  if (!gtkReady()) return {0, 0};
  GdkDisplay* d = gdk_display_get_default();
  int x = 0, y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(d)), nullptr, &x, &y);
  // GDK counts y down from the top and AppKit up from the bottom of the primary screen: with a
  // height of 1080, a GDK y of 100 becomes 980.
  return {static_cast<double>(x), primaryHeight() - y};
}

unsigned long pressedMouseButtons(id, SEL) {
  if (!gtkReady()) return 0;
  GdkDisplay* d = gdk_display_get_default();
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_get_default_root_window(), gdk_seat_get_pointer(gdk_display_get_default_seat(d)),
                                 nullptr, nullptr, &mask);
  unsigned long out = 0;
  // X numbers the middle button 2 and the right one 3, while AppKit has left, right, middle as
  // bits 0, 1, 2. Left and right held together give 1 | 2 = 3.
  if (mask & GDK_BUTTON1_MASK) out |= 1;
  if (mask & GDK_BUTTON3_MASK) out |= 2;
  if (mask & GDK_BUTTON2_MASK) out |= 4;
  return out;
}
unsigned long eventType(id self, SEL) { return event(self).type; }
int16_t eventSubtype(id self, SEL) { return event(self).subtype; }
long eventData1(id self, SEL) { return event(self).data1; }
long eventData2(id self, SEL) { return event(self).data2; }
double eventTimestamp(id self, SEL) { return event(self).timestamp; }
unsigned long eventModifierFlags(id self, SEL) { return event(self).modifierFlags; }
NSPoint eventLocation(id self, SEL) { return {event(self).location.x, event(self).location.y}; }

// ---- NSWindow (class settings) and NSWorkspace ----

bool allowsTabbing = true;
void setAllowsTabbing(id, SEL, bool on) { allowsTabbing = on; }
bool getAllowsTabbing(id, SEL) { return allowsTabbing; }

struct WorkspaceImpl : Impl {
  // The workspace's own center, made along with it: observers register here for workspace
  // notifications, apart from the default center.
  id center = nullptr;
};

id sharedWorkspace(id, SEL) {
  static id w = [] {
    auto* impl = new WorkspaceImpl;
    impl->center = foundation::makeObject(foundation::classes().notificationCenter, new foundation::CenterImpl);
    return foundation::makeObject(classes().workspace, impl);
  }();
  return w;
}
id workspaceCenter(id self, SEL) { return as<WorkspaceImpl>(self, "NSWorkspace").center; }

// The same four doubles as a CGRect, which the type strings below declare; the size's x is the
// width and its y the height.
struct NSRect {
  NSPoint origin;
  NSPoint size;
};

id screens(id, SEL) {
  std::vector<ScreenInfo> infos;
  {
    std::lock_guard lock(screensMu);
    if (screensSet) {
      uint32_t n = 0;
      for (const ScreenFrame& f : screenFrames) {
        ScreenInfo i;
        // Frames given to SetScreens have no panels, so the visible frame is the whole one. Their
        // numbers run from 1 in the order given.
        i.frame = i.visible = Rect{{f.x, f.y}, {f.width, f.height}};
        i.number = ++n;
        infos.push_back(i);
      }
    }
  }
  // Most callers want only the frames: the work areas (a few round trips to
  // the X server each) are read when a screen's visible frame is asked for.
  bool fromDisplay = !screensSet;
  if (fromDisplay) infos = displayScreens(false);
  id arr = send<id>(reinterpret_cast<id>(objc_getClass("NSMutableArray")), sel("arrayWithCapacity:"), infos.size());
  for (const ScreenInfo& i : infos) {
    auto* impl = new ScreenImpl;
    impl->info = i;
    impl->fromDisplay = fromDisplay;
    id s = foundation::makeObject(classes().screen, impl);
    send<void>(arr, sel("addObject:"), s);
    // The array holds its own reference, so the one from making the object is dropped.
    objc_release(s);
  }
  return arr;
}

const ScreenInfo& screen(id self) { return as<ScreenImpl>(self, "NSScreen").info; }
NSRect screenFrame(id self, SEL) {
  const Rect& f = screen(self).frame;
  return NSRect{{f.origin.x, f.origin.y}, {f.size.x, f.size.y}};
}
NSRect screenVisibleFrame(id self, SEL) {
  auto& impl = as<ScreenImpl>(self, "NSScreen");
  // The monitor is found again by its number. If it is no longer there, the visible frame last
  // read stays.
  if (impl.fromDisplay)
    for (const ScreenInfo& i : displayScreens())
      if (i.number == impl.info.number) impl.info.visible = i.visible;
  const Rect& f = impl.info.visible;
  return NSRect{{f.origin.x, f.origin.y}, {f.size.x, f.size.y}};
}
double screenScale(id self, SEL) { return screen(self).scale; }
id screenName(id self, SEL) { return objc_autorelease(foundation::NewString(screen(self).name)); }
id screenDescription(id self, SEL) {
  id key = foundation::NewString("NSScreenNumber");
  // Autoreleased, unlike the key, so only the key is released below.
  id num = send<id>(reinterpret_cast<id>(objc_getClass("NSNumber")), sel("numberWithLongLong:"),
                    static_cast<long long>(screen(self).number));
  const void* k[] = {key};
  const void* v[] = {num};
  id d = foundation::newDictionary(k, v, 1);
  objc_release(key);
  return objc_autorelease(d);
}

void removeObserver(id self, SEL, id observer, id keyPath) {
  auto& obs = app(self).observers;
  std::string path = foundation::StringText(keyPath);
  // Takes out every entry with this observer and path, whatever its context; a pair that is not
  // there is no error.
  std::erase_if(obs, [&](const AppImpl::Observer& o) { return o.observer == observer && o.keyPath == path; });
}

const Classes& classes() {
  // Built on first use. Nothing called from this initializer may call classes() itself, as
  // entering a static's initializer again on the same thread is undefined.
  static const Classes* c = [] {
    foundation::Install();
    auto* out = new Classes;
    Class root = objc_getClass("NSObject");
    out->application = foundation::defineClass("NSApplication", root);
    out->event = foundation::defineClass("NSEvent", root);
    out->window = foundation::defineClass("NSWindow", root);
    out->workspace = foundation::defineClass("NSWorkspace", root);
    out->screen = foundation::defineClass("NSScreen", root);
    method(out->screen, "screens", screens, "@16@0:8", true);
    method(out->screen, "frame", screenFrame, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
    method(out->screen, "visibleFrame", screenVisibleFrame, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
    method(out->screen, "backingScaleFactor", screenScale, "d16@0:8");
    method(out->screen, "localizedName", screenName, "@16@0:8");
    method(out->screen, "deviceDescription", screenDescription, "@16@0:8");
    Class a = out->application;
    method(a, "sharedApplication", sharedApplication, "@16@0:8", true);
    method(a, "setActivationPolicy:", setActivationPolicy, "B24@0:8q16");
    method(a, "activationPolicy", activationPolicy, "q16@0:8");
    method(a, "setDelegate:", setDelegate, "v24@0:8@16");
    method(a, "delegate", delegate, "@16@0:8");
    method(a, "activateIgnoringOtherApps:", activate, "v20@0:8B16");
    method(a, "isActive", isActive, "B16@0:8");
    method(a, "deactivate", deactivate, "v16@0:8");
    method(a, "run", run, "v16@0:8");
    method(a, "stop:", stop, "v24@0:8@16");
    // The type string must agree with the C function. Here v is the void result and 28 the size of
    // the arguments: self at 0, the selector at 8, the event at 16 and the flag at 24, with 4
    // bytes for it.
    method(a, "postEvent:atStart:", postEvent, "v28@0:8@16B24");
    method(a, "nextEventMatchingMask:untilDate:inMode:dequeue:", nextEvent, "@44@0:8Q16@24@32B40");
    method(a, "sendEvent:", sendEvent, "v24@0:8@16");
    method(a, "runModalForWindow:", runModalForWindow, "q24@0:8@16");
    method(a, "abortModal", abortModal, "v16@0:8");
    method(a, "stopModal", stopModal, "v16@0:8");
    method(a, "modalWindow", modalWindow, "@16@0:8");
    method(a, "addObserver:forKeyPath:options:context:", addObserver, "v48@0:8@16@24Q32^v40");
    method(a, "removeObserver:forKeyPath:", removeObserver, "v32@0:8@16@24");
    method(a, "terminate:", terminate, "v24@0:8@16");
    Class e = out->event;
    method(e,
           "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:",
           otherEvent, "@88@0:8Q16{CGPoint=dd}24Q40d48q56@64s72q76q84", true);
    method(e, "type", eventType, "Q16@0:8");
    method(e, "subtype", eventSubtype, "s16@0:8");
    method(e, "data1", eventData1, "q16@0:8");
    method(e, "data2", eventData2, "q16@0:8");
    method(e, "timestamp", eventTimestamp, "d16@0:8");
    method(e, "modifierFlags", eventModifierFlags, "Q16@0:8");
    method(e, "locationInWindow", eventLocation, "{CGPoint=dd}16@0:8");
    method(e,
           "keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
           "charactersIgnoringModifiers:isARepeat:keyCode:",
           keyEvent, "@88@0:8Q16{CGPoint=dd}24Q40d48q56@64@72@80B88S92", true);
    method(e, "characters", eventCharacters, "@16@0:8");
    method(e, "charactersIgnoringModifiers", eventCharactersIgnoring, "@16@0:8");
    method(e, "keyCode", eventKeyCode, "S16@0:8");
    method(e, "window", eventWindow, "@16@0:8");
    method(e, "buttonNumber", eventButtonNumber, "q16@0:8");
    method(e, "clickCount", eventClickCount, "q16@0:8");
    method(e, "scrollingDeltaX", eventScrollX, "d16@0:8");
    method(e, "scrollingDeltaY", eventScrollY, "d16@0:8");
    method(e, "hasPreciseScrollingDeltas", eventPrecise, "B16@0:8");
    method(e, "momentumPhase", eventMomentum, "Q16@0:8");
    method(e, "phase", eventPhase, "Q16@0:8");
    method(e, "isARepeat", eventRepeat, "B16@0:8");
    method(e, "pressure", eventPressure, "f16@0:8");
    method(e, "deltaX", eventDeltaX, "d16@0:8");
    method(e, "magnification", eventMagnification, "d16@0:8");
    method(e, "CGEvent", eventCGEvent, "@16@0:8");
    method(e, "mouseLocation", mouseLocation, "{CGPoint=dd}16@0:8", true);
    method(e, "pressedMouseButtons", pressedMouseButtons, "Q16@0:8", true);
    method(out->window, "setAllowsAutomaticWindowTabbing:", setAllowsTabbing, "v20@0:8B16", true);
    method(out->window, "allowsAutomaticWindowTabbing", getAllowsTabbing, "B16@0:8", true);
    method(out->workspace, "sharedWorkspace", sharedWorkspace, "@16@0:8", true);
    method(out->workspace, "notificationCenter", workspaceCenter, "@16@0:8");
    // These two add to classes that are still unregistered; the definers after the loop run once
    // the five classes can be found by name.
    defineServices(out->application, out->event, root);
    defineWorkspace(out->application, out->workspace, root);
    for (Class k : {out->application, out->event, out->window, out->workspace, out->screen})
      objc_registerClassPair(k);
    defineMenus(root);
    defineViews(root);
    defineWindows(out->window, root);
    defineEvents(out->event, root);
    defineTextInput(root);
    defineStatusItems(root);
    defineBitmaps(root);
    definePasteboard(root);
    definePanels(root);
    defineAccess(root);
    defineDragging(root);
    definePopovers(root);
    objc_registerProtocol(objc_allocateProtocol("NSApplicationDelegate"));
    return out;
  }();
  return *c;
}

}  // namespace

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    system::Install();
    // Registers the variable's address, not its value, so a caller that looked it up early sees
    // the application once it is made.
    objc::RegisterSymbol(kAppKitPath, "NSApp", &nsAppStorage);
    installWorkspaceSymbols();
    installQuickLook();
    classes();
    // The other frameworks the back end opens at start; their tables fill
    // as their layers are written.
    for (const char* path : {"/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics",
                             "/System/Library/Frameworks/WebKit.framework/WebKit",
                             "/System/Library/Frameworks/Carbon.framework/Carbon",
                             "/System/Library/Frameworks/CoreServices.framework/CoreServices"})
      objc::HideLibrary(path, false);
  });
}

void SetScreens(std::vector<ScreenFrame> frames) {
  std::lock_guard lock(screensMu);
  screenFrames = std::move(frames);
  // From here on screens() answers with these frames, even if the list is empty, and no longer
  // with the display's.
  screensSet = true;
  screensEpoch++;
}

uint64_t screenEpoch() {
  static bool watched = false;
  // Without a display nothing is marked as watched, so a later call tries again.
  if (!watched && gtkReady()) {
    watched = true;
    GdkDisplay* d = gdk_display_get_default();
    // One change of monitors may raise more than one of these signals and move the count by
    // several, which does no harm as it is compared for difference.
    auto moved = +[] { screensEpoch++; };
    g_signal_connect_swapped(d, "monitor-added", G_CALLBACK(moved), nullptr);
    g_signal_connect_swapped(d, "monitor-removed", G_CALLBACK(moved), nullptr);
    g_signal_connect_swapped(gdk_display_get_default_screen(d), "monitors-changed", G_CALLBACK(moved), nullptr);
  }
  return screensEpoch.load();
}

uint32_t screenNumber(id screen) { return as<ScreenImpl>(screen, "NSScreen").info.number; }

void notifyKeyPath(const char* keyPath) {
  id self = sharedApplication(nullptr, nullptr);
  // A copy, because an observer may add or remove observers while it is being told, which would
  // invalidate the iteration.
  std::vector<AppImpl::Observer> obs = app(self).observers;
  id path = foundation::NewString(keyPath);
  for (const auto& o : obs)
    if (o.keyPath == keyPath)
      send<void>(o.observer, sel("observeValueForKeyPath:ofObject:change:context:"), path, self, nullptr, o.context);
  objc_release(path);
  // Done after the observers, so they have already reacted when the status items are told.
  if (std::strcmp(keyPath, "effectiveAppearance") == 0) statusAppearanceChanged();
}

void SetEventMonitor(std::function<void(id)> monitor) {
  // The classes must exist before the application can be made. A new monitor replaces the earlier
  // one, and an empty function stops the reports.
  Install();
  app(sharedApplication(nullptr, nullptr)).monitor = std::move(monitor);
}

}  // namespace compat::appkit
