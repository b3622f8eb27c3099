// Carbon's global hot keys over X11: a registration grabs the key on the
// root window (also with Caps Lock and Num Lock, which X counts as
// modifiers), and a grabbed press reaches the installed handler as a
// hot-key event on the main thread. Carbon key codes name key positions;
// they become X key codes by that position (the evdev key there), whatever
// the layout types on it. Command becomes Ctrl, as the application layer treats the
// Ctrl key as Command.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <vector>

#include "compat/objc/dl.h"
#include "compat/system/carbon.h"
#include "compat/system/keycodes.h"
#include "compat/system/runloop.h"

namespace compat::system {
namespace {

constexpr const char* kCarbonPath = "/System/Library/Frameworks/Carbon.framework/Carbon";
constexpr OSStatus kHotKeyExists = -9878;  // eventHotKeyExistsErr
constexpr OSStatus kHotKeyInvalid = -9879;  // eventHotKeyInvalidErr
constexpr OSStatus kParamErr = -50;
constexpr OSStatus kParamNotFound = -9870;  // eventParameterNotFoundErr
constexpr uint32_t kKeyboardClass = 0x6b657962;  // 'keyb'
constexpr uint32_t kHotKeyPressed = 5;
constexpr uint32_t kDirectObject = 0x2d2d2d2d;  // '----'
constexpr uint32_t kTypeHotKeyID = 0x686b6964;  // 'hkid'

constexpr uint32_t kCmd = 256, kShift = 512, kOption = 2048, kControl = 4096;

struct HotKey {
  EventHotKeyID hkid;
  unsigned keycode;  // X
  unsigned mods;     // X
};

struct Handler {
  EventHandlerUPP fn;
  void* data;
};

// A reference is a counter value cast to a pointer. Counting starts at 1 and never reuses a value,
// so a live reference is never null and a stale one finds nothing.
std::map<uintptr_t, HotKey> keys;  // by reference
uintptr_t nextRef = 1;
std::vector<Handler> handlers;
bool filterInstalled = false;
int target;  // the application event target's address

// The X display, or null off the main thread and when GDK runs on another backend such as Wayland.
// Callers must take null as "no hot keys here".
Display* xdisplay() {
  if (!pthread_main_np()) return nullptr;
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return gdk_x11_display_get_xdisplay(d);
}

// The lock modifiers a grab must also cover.
const unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

bool badAccess = false;
// Stands in for GDK's handler only around a grab. It must record the failure and return, since
// Xlib reports errors through this callback and not through XGrabKey's result.
int catchErrors(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) badAccess = true;
  return 0;
}

// What an EventRef really points to. It lives on filter's stack, so a handler may read it through
// GetEventParameter only until it returns.
struct HotKeyEvent {
  EventHotKeyID hkid;
};

// Sees the X events GDK receives, passes on whatever matches no registration, and swallows a
// matching press even when no handler is installed.
GdkFilterReturn filter(GdkXEvent* xev, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != KeyPress) return GDK_FILTER_CONTINUE;
  // Drops the lock bits so that the state can equal the stored mods: Ctrl+Shift with Caps Lock on
  // arrives as 4|1|2 = 7 and becomes 5. Super (Mod4) stays in, so a press with it held matches
  // nothing.
  unsigned state = e->xkey.state & ~(LockMask | Mod2Mask) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
  for (const auto& [ref, k] : keys) {
    if (k.keycode != e->xkey.keycode || k.mods != state) continue;
    HotKeyEvent ev{k.hkid};
    // A handler may install another one, which could reallocate the vector, so the loop runs over
    // a copy. It may also unregister this key: the id is already copied into ev, and neither k nor
    // the map iterator is used afterwards.
    std::vector<Handler> hs = handlers;
    for (const Handler& h : hs) h.fn(nullptr, reinterpret_cast<EventRef>(&ev), h.data);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

// X matches a grab's modifiers exactly, so one hot key takes four grabs, one per lock combination.
// Release must go through the same four.
void grab(Display* dpy, const HotKey& k, bool on) {
  Window root = DefaultRootWindow(dpy);
  for (unsigned lock : kLocks) {
    if (on)
      XGrabKey(dpy, static_cast<int>(k.keycode), k.mods | lock, root, False, GrabModeAsync, GrabModeAsync);
    else
      XUngrabKey(dpy, static_cast<int>(k.keycode), k.mods | lock, root);
  }
}

}  // namespace

void InstallCarbon() {
  auto reg = [](const char* name, void* fn) { objc::RegisterSymbol(kCarbonPath, name, fn); };
  reg("GetApplicationEventTarget", reinterpret_cast<void*>(&GetApplicationEventTarget));
  reg("InstallEventHandler", reinterpret_cast<void*>(&InstallEventHandler));
  reg("RegisterEventHotKey", reinterpret_cast<void*>(&RegisterEventHotKey));
  reg("UnregisterEventHotKey", reinterpret_cast<void*>(&UnregisterEventHotKey));
  reg("GetEventParameter", reinterpret_cast<void*>(&GetEventParameter));
}

}  // namespace compat::system

using namespace compat::system;

extern "C" {

EventTargetRef GetApplicationEventTarget(void) { return reinterpret_cast<EventTargetRef>(&target); }

// Keeps the handler once if any of the types is a hot-key press. Other event types are accepted
// with success but never delivered.
OSStatus InstallEventHandler(EventTargetRef, EventHandlerUPP handler, uint32_t count, const EventTypeSpec* types,
                             void* userData, EventHandlerRef* out) {
  if (!handler || count == 0 || !types) return kParamErr;
  bool wanted = false;
  for (uint32_t i = 0; i < count; i++)
    if (types[i].eventClass == kKeyboardClass && types[i].eventKind == kHotKeyPressed) wanted = true;
  if (wanted) handlers.push_back({handler, userData});
  if (out) *out = reinterpret_cast<EventHandlerRef>(handler);
  return 0;
}

OSStatus RegisterEventHotKey(uint32_t keyCode, uint32_t modifiers, EventHotKeyID hkid, EventTargetRef, uint32_t,
                             EventHotKeyRef* out) {
  // Cleared first, so that every failure below leaves the caller a null reference.
  if (out) *out = nullptr;
  int evdev = EvdevKeyCode(keyCode);
  if (evdev < 0) return kHotKeyInvalid;
  Display* dpy = xdisplay();
  if (!dpy) return kHotKeyInvalid;
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(dpy, &minCode, &maxCode);
  // X key codes are the evdev codes plus 8: evdev 30 (the A position) becomes 38.
  HotKey k{hkid, unsigned(evdev + 8), 0};
  if (int(k.keycode) < minCode || int(k.keycode) > maxCode) return kHotKeyInvalid;
  // Command and Control both end as Ctrl, so Command+Shift (256|512) gives ControlMask|ShiftMask,
  // and so does Control+Shift. The second of the two to be registered is refused as a duplicate.
  if (modifiers & (kCmd | kControl)) k.mods |= ControlMask;
  if (modifiers & kShift) k.mods |= ShiftMask;
  if (modifiers & kOption) k.mods |= Mod1Mask;
  // X lets one client grab the same key twice without an error, so a duplicate within this process
  // has to be found here.
  for (const auto& [ref, other] : keys)
    if (other.keycode == k.keycode && other.mods == k.mods) return kHotKeyExists;
  if (!filterInstalled) {
    gdk_window_add_filter(nullptr, filter, nullptr);
    filterInstalled = true;
  }
  // Errors arrive asynchronously. This sync lets those of earlier requests reach the previous
  // handler, and the one after the grab brings in the grab's own before the handler is put back.
  XSync(dpy, False);
  badAccess = false;
  XErrorHandler previous = XSetErrorHandler(catchErrors);
  grab(dpy, k, true);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  if (badAccess) {
    // Another client holds it: give back what was grabbed.
    XSetErrorHandler(catchErrors);
    // Some of the four grabs may have succeeded. Ungrabbing touches only this client's grabs, so
    // the other client keeps its own.
    grab(dpy, k, false);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return kHotKeyExists;
  }
  uintptr_t ref = nextRef++;
  keys[ref] = k;
  if (out) *out = reinterpret_cast<EventHotKeyRef>(ref);
  return 0;
}

OSStatus UnregisterEventHotKey(EventHotKeyRef ref) {
  // The reference is only looked up, never dereferenced, so a null or already released one is
  // answered with an error.
  auto it = keys.find(reinterpret_cast<uintptr_t>(ref));
  if (it == keys.end()) return kHotKeyInvalid;
  HotKey k = it->second;
  keys.erase(it);
  if (Display* dpy = xdisplay()) {
    grab(dpy, k, false);
    XFlush(dpy);
  }
  return 0;
}

OSStatus GetEventParameter(EventRef event, uint32_t name, uint32_t type, uint32_t* actualType, unsigned long size,
                           unsigned long* actualSize, void* data) {
  if (!event) return kParamErr;
  if (name != kDirectObject || type != kTypeHotKeyID) return kParamNotFound;
  if (size < sizeof(EventHotKeyID) || !data) return kParamErr;
  // The cast holds only for events made by filter.
  auto* e = reinterpret_cast<HotKeyEvent*>(event);
  *static_cast<EventHotKeyID*>(data) = e->hkid;
  if (actualType) *actualType = kTypeHotKeyID;
  if (actualSize) *actualSize = sizeof(EventHotKeyID);
  return 0;
}

}  // extern "C"
