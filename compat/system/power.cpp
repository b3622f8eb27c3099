// Power on a Linux desktop: sleep, wake and the screen lock from logind
// (PrepareForSleep, the session's LockedHint) posted as the workspace's and
// the distributed centre's notifications; NSProcessInfo's activities as a
// logind "sleep:idle" inhibitor (with the screen saver's Inhibit when the
// display is to stay on too; an activity that only keeps the process
// running has nothing to hold on Linux and is recorded); IOKit's providing
// power source from UPower's OnBattery; the time since the last input from
// the X screen saver extension.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"
#include "compat/system/power.h"

namespace compat::system {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

constexpr const char* kIOKitPath = "/System/Library/Frameworks/IOKit.framework/IOKit";
constexpr const char* kCoreGraphicsPath = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr int kCallTimeoutMs = 2000;

// Bit 20 asks for logind's inhibitor and bit 40 for the screen saver's. beginActivity tests each
// bit by itself, so options with neither hold nothing.
constexpr uint64_t kIdleSystemSleepDisabled = 0x100000;
constexpr uint64_t kIdleDisplaySleepDisabled = 0x10000000000;

// With no session address set, GLib would look for a session bus or try to launch one itself;
// returning null first prevents that. The variable is not consulted for the system bus. A failed
// connection also gives null.
GDBusConnection* busOf(GBusType type, const char* env) {
  const char* addr = std::getenv(env);
  if (type == G_BUS_TYPE_SESSION && (!addr || !*addr)) return nullptr;
  return g_bus_get_sync(type, nullptr, nullptr);
}
GDBusConnection* systemBus() {
  // Looked up once and kept for the process, a null result included, so each caller has to test
  // for null.
  static GDBusConnection* b = busOf(G_BUS_TYPE_SYSTEM, "DBUS_SYSTEM_BUS_ADDRESS");
  return b;
}
GDBusConnection* sessionBus() {
  static GDBusConnection* b = busOf(G_BUS_TYPE_SESSION, "DBUS_SESSION_BUS_ADDRESS");
  return b;
}

// ---- events ----

void post(id center, const char* name) {
  // workspaceCenter gives null while no NSWorkspace class is defined, and the event is then
  // dropped.
  if (!center) return;
  // The signal handlers are called from GLib, where no autorelease pool need be in place, so the
  // post brings its own.
  void* pool = objc_autoreleasePoolPush();
  id n = foundation::NewString(name);
  send<void>(center, sel("postNotificationName:object:"), n, nullptr);
  objc_release(n);
  objc_autoreleasePoolPop(pool);
}
id workspaceCenter() {
  id ws = cls("NSWorkspace") ? send<id>(cls("NSWorkspace"), sel("sharedWorkspace")) : nullptr;
  return ws ? send<id>(ws, sel("notificationCenter")) : nullptr;
}
id distributedCenter() { return send<id>(cls("NSDistributedNotificationCenter"), sel("defaultCenter")); }

void prepareForSleep(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                     gpointer) {
  // logind sends true just before the system sleeps and false once it has resumed.
  gboolean sleeping = FALSE;
  g_variant_get(params, "(b)", &sleeping);
  post(workspaceCenter(), sleeping ? "NSWorkspaceWillSleepNotification" : "NSWorkspaceDidWakeNotification");
}

// The last known LockedHint, shared by watchLock, which sets the starting value, and
// sessionChanged, which posts on a difference. With false here, a hint of true posts
// screenIsLocked, and a second true posts nothing.
bool locked = false;

void sessionChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                    gpointer) {
  const char* iface = nullptr;
  GVariant* changed = nullptr;
  // iface is borrowed from params, while changed is a new reference that must be dropped below.
  // The list of invalidated properties is skipped.
  g_variant_get(params, "(&s@a{sv}@as)", &iface, &changed, nullptr);
  gboolean hint = FALSE;
  // The dictionary carries just the properties that changed, so the lookup fails, and the state
  // stays as it is, when LockedHint is not among them.
  if (g_strcmp0(iface, "org.freedesktop.login1.Session") == 0 && g_variant_lookup(changed, "LockedHint", "b", &hint) &&
      bool(hint) != locked) {
    locked = hint;
    post(distributedCenter(), locked ? "com.apple.screenIsLocked" : "com.apple.screenIsUnlocked");
  }
  g_variant_unref(changed);
}

// The object path of this process's session: logind's own alias.
std::string sessionPath() {
  GDBusConnection* b = systemBus();
  if (!b) return {};
  const char* id = std::getenv("XDG_SESSION_ID");
  GVariant* r = nullptr;
  // The session is asked for by its id first. If the variable is unset or empty, or that call
  // fails, logind is asked for the session of this process's pid. An empty result means neither
  // answered.
  if (id && *id)
    r = g_dbus_connection_call_sync(b, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    "GetSession", g_variant_new("(s)", id), G_VARIANT_TYPE("(o)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!r)
    r = g_dbus_connection_call_sync(b, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    "GetSessionByPID", g_variant_new("(u)", guint32(getpid())), G_VARIANT_TYPE("(o)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!r) return {};
  const char* path = nullptr;
  g_variant_get(r, "(&o)", &path);
  // path points into r, so it is copied before r is released.
  std::string out = path;
  g_variant_unref(r);
  return out;
}

void watchSleep() {
  // Both sleep and wake names lead here; a second subscription would post each event twice. The
  // flag is set even when there is no bus, so the attempt is made once.
  static bool done = false;
  if (done) return;
  done = true;
  if (GDBusConnection* b = systemBus())
    g_dbus_connection_signal_subscribe(b, kLogin, "org.freedesktop.login1.Manager", "PrepareForSleep",
                                       "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, prepareForSleep,
                                       nullptr, nullptr);
}

void watchLock() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string path = sessionPath();
  GDBusConnection* b = systemBus();
  if (!b || path.empty()) return;
  // Subscribed before the current value is read, so that no change after the reading can be
  // missed.
  g_dbus_connection_signal_subscribe(b, kLogin, "org.freedesktop.DBus.Properties", "PropertiesChanged", path.c_str(),
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, sessionChanged, nullptr, nullptr);
  GVariant* r = g_dbus_connection_call_sync(b, kLogin, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                            nullptr);
  if (!r) return;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  // Sets the starting value without posting: a session that is already locked is not announced,
  // but its unlocking will be. If the call fails, the session counts as unlocked.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(v);
  g_variant_unref(v);
  g_variant_unref(r);
}

// Someone waits for a power notification: start listening for it.
void observed(const std::string& name) {
  if (name == "NSWorkspaceWillSleepNotification" || name == "NSWorkspaceDidWakeNotification") watchSleep();
  if (name == "com.apple.screenIsLocked" || name == "com.apple.screenIsUnlocked") watchLock();
}

// ---- activities ----

Class processInfoClass, activityClass;

// What one activity holds. The destructor calls end, so an activity released without endActivity
// still gives up its inhibitors.
struct ActivityImpl : Impl {
  uint64_t options = 0;
  std::string reason;
  int inhibitor = -1;     // logind's inhibitor: held while open
  uint32_t cookie = 0;    // the screen saver's inhibition
  ~ActivityImpl() override { end(); }
  // May run twice, from endActivity and then from the destructor. Resetting the fields makes the
  // second run do nothing; otherwise it could close a descriptor number that has since been
  // reused.
  void end() {
    if (inhibitor >= 0) close(inhibitor);
    inhibitor = -1;
    if (cookie) {
      // Sent without waiting for a reply, so ending an activity or freeing it does not block on
      // the screen saver.
      if (GDBusConnection* b = sessionBus())
        g_dbus_connection_call(b, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                               "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", cookie), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
      cookie = 0;
    }
  }
};

std::mutex activitiesMu;
// Since the list holds no references, deallocActivity must take an object out before freeing it.
std::vector<id> activities;  // not retained: the ones begun and not ended

id processInfo(id, SEL) {
  static id p = foundation::makeObject(processInfoClass, new Impl);
  return p;
}

std::string programName() {
  const char* n = g_get_prgname();
  return n ? n : "ruvo";
}

// Returns a descriptor the caller must close, or -1 when logind cannot be reached or refuses.
int inhibitSleep(const std::string& why) {
  GDBusConnection* b = systemBus();
  if (!b) return -1;
  GUnixFDList* fds = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      b, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", programName().c_str(), why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, nullptr);
  int fd = -1;
  if (r && fds) {
    gint32 index = 0;
    // The reply holds an index into the descriptor list, not a descriptor. g_unix_fd_list_get
    // duplicates the entry, so the result stays open when the list is released and closes its own
    // copy.
    g_variant_get(r, "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, nullptr);
  }
  if (fds) g_object_unref(fds);
  if (r) g_variant_unref(r);
  return fd;
}

uint32_t inhibitScreenSaver(const std::string& why) {
  GDBusConnection* b = sessionBus();
  if (!b) return 0;
  GVariant* r = g_dbus_connection_call_sync(b, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                            "org.freedesktop.ScreenSaver", "Inhibit",
                                            g_variant_new("(ss)", programName().c_str(), why.c_str()),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                            nullptr);
  // Zero stands for no inhibition, which is how ActivityImpl::end and Activities read it.
  uint32_t cookie = 0;
  if (r) {
    g_variant_get(r, "(u)", &cookie);
    g_variant_unref(r);
  }
  return cookie;
}

id beginActivity(id, SEL, uint64_t options, id reason) {
  auto* a = new ActivityImpl;
  a->options = options;
  a->reason = reason ? foundation::StringText(reason) : "";
  // D-Bus strings must be valid UTF-8, so any other reason is sent as an empty one; the record
  // keeps the text as given.
  std::string why = g_utf8_validate(a->reason.c_str(), -1, nullptr) ? a->reason : "";
  // The two holds are independent: options 0x10000100000 ask for both. A refused one leaves -1 or
  // 0 in its field, and the activity begins all the same.
  if (options & kIdleSystemSleepDisabled) a->inhibitor = inhibitSleep(why);
  if (options & kIdleDisplaySleepDisabled) a->cookie = inhibitScreenSaver(why);
  id obj = foundation::makeObject(activityClass, a);
  {
    std::lock_guard lock(activitiesMu);
    activities.push_back(obj);
  }
  // The caller has to retain the activity to keep it. Otherwise draining the pool frees it, and
  // its inhibitors go with it.
  return objc_autorelease(obj);
}

void endActivity(id, SEL, id activity) {
  if (!activity) return;
  {
    std::lock_guard lock(activitiesMu);
    // Unlisted first, so Activities stops reporting it before its holds are dropped. Ending it
    // again finds nothing to erase and nothing to release.
    std::erase(activities, activity);
  }
  as<ActivityImpl>(activity, "NSProcessInfoActivity").end();
}

void deallocActivity(id self, SEL) {
  {
    std::lock_guard lock(activitiesMu);
    std::erase(activities, self);
  }
  // Deleting the impl runs end. This comes after the unlisting, so Activities, which reads impls
  // under the mutex, cannot meet a deleted one.
  delete reinterpret_cast<foundation::Box*>(self)->impl;
  reinterpret_cast<foundation::Box*>(self)->impl = nullptr;
  object_dispose(self);
}

}  // namespace

std::vector<Activity> Activities() {
  std::lock_guard lock(activitiesMu);
  std::vector<Activity> out;
  for (id a : activities) {
    auto& impl = as<ActivityImpl>(a, "NSProcessInfoActivity");
    // Descriptor 0 is valid, hence the test against zero inclusive, whereas a cookie of 0 means
    // none.
    out.push_back({impl.options, impl.reason, impl.inhibitor >= 0, impl.cookie != 0});
  }
  return out;
}

void InstallPower() {
  static std::once_flag once;
  std::call_once(once, [] {
    Class root = objc_getClass("NSObject");
    processInfoClass = foundation::defineClass("NSProcessInfo", root);
    activityClass = foundation::defineClass("NSProcessInfoActivity", root);
    method(processInfoClass, "processInfo", processInfo, "@16@0:8", true);
    // The encoding gives the argument offsets: self at 0, selector at 8, the 64-bit options at 16
    // and the reason at 24, 32 bytes in all.
    method(processInfoClass, "beginActivityWithOptions:reason:", beginActivity, "@32@0:8Q16@24");
    method(processInfoClass, "endActivity:", endActivity, "v24@0:8@16");
    method(activityClass, "dealloc", deallocActivity, "v16@0:8");
    objc_registerClassPair(processInfoClass);
    objc_registerClassPair(activityClass);
    // The bus subscriptions wait until observed is called with one of the four names it knows.
    foundation::OnObserved(observed);
    objc::RegisterSymbol(kIOKitPath, "IOPSCopyPowerSourcesInfo", reinterpret_cast<void*>(&IOPSCopyPowerSourcesInfo));
    objc::RegisterSymbol(kIOKitPath, "IOPSGetProvidingPowerSourceType",
                         reinterpret_cast<void*>(&IOPSGetProvidingPowerSourceType));
    objc::RegisterSymbol(kCoreGraphicsPath, "CGEventSourceSecondsSinceLastEventType",
                         reinterpret_cast<void*>(&CGEventSourceSecondsSinceLastEventType));
  });
}

}  // namespace compat::system

using namespace compat::system;

extern "C" {

// The snapshot is the providing source's name itself.
CFTypeRef IOPSCopyPowerSourcesInfo(void) {
  GDBusConnection* b = systemBus();
  if (!b) return nullptr;
  GVariant* r = g_dbus_connection_call_sync(b, "org.freedesktop.UPower", "/org/freedesktop/UPower",
                                            "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", "org.freedesktop.UPower", "OnBattery"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                            nullptr);
  if (!r) return nullptr;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  // A reply of another type counts as mains power.
  bool battery = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
  g_variant_unref(v);
  g_variant_unref(r);
  // The caller owns the string, as the Copy in the function's name implies.
  return compat::foundation::NewString(battery ? "Battery Power" : "AC Power");
}

// Hands back the snapshot without a new reference, so the result is valid as long as the snapshot
// is; null stays null.
CFStringRef IOPSGetProvidingPowerSourceType(CFTypeRef snapshot) { return static_cast<CFStringRef>(snapshot); }

// Seconds since the last input of any kind; 0 without a display.
double CGEventSourceSecondsSinceLastEventType(int32_t, uint32_t) {
  // One display connection serves all threads, and the mutex keeps their Xlib calls apart. The
  // connection is tried once; if it fails, each later call returns 0.
  static std::mutex mu;
  static Display* dpy = XOpenDisplay(nullptr);
  std::lock_guard lock(mu);
  if (!dpy) return 0;
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(dpy, &event, &error)) return 0;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  double out = 0;
  // idle is in milliseconds: 2500 gives 2.5 seconds.
  if (info && XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) out = info->idle / 1000.0;
  if (info) XFree(info);
  return out;
}

}  // extern "C"
