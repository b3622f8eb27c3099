// Carbon's global hot keys over X11: a registration grabs the key on the
// root window (also with Caps Lock and Num Lock, which X counts as
// modifiers), and a grabbed press reaches the installed handler as a
// hot-key event on the main thread. Carbon key codes name key positions;
// they become X key codes through the keysym of the key at that position on
// the US layout. Command becomes Ctrl, as the application layer treats the
// Ctrl key as Command.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstdint>
#include <map>
#include <vector>

#include "compat/objc/dl.h"
#include "compat/system/carbon.h"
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

std::map<uintptr_t, HotKey> keys;  // by reference
uintptr_t nextRef = 1;
std::vector<Handler> handlers;
bool filterInstalled = false;
int target;  // the application event target's address

const std::map<uint32_t, unsigned long>& keysyms() {
  static const std::map<uint32_t, unsigned long> m = {
      {0, XK_a},   {1, XK_s},   {2, XK_d},   {3, XK_f},   {4, XK_h},   {5, XK_g},   {6, XK_z},
      {7, XK_x},   {8, XK_c},   {9, XK_v},   {11, XK_b},  {12, XK_q},  {13, XK_w},  {14, XK_e},
      {15, XK_r},  {16, XK_y},  {17, XK_t},  {18, XK_1},  {19, XK_2},  {20, XK_3},  {21, XK_4},
      {22, XK_6},  {23, XK_5},  {24, XK_equal}, {25, XK_9}, {26, XK_7}, {27, XK_minus}, {28, XK_8},
      {29, XK_0},  {30, XK_bracketright}, {31, XK_o}, {32, XK_u}, {33, XK_bracketleft}, {34, XK_i},
      {35, XK_p},  {36, XK_Return}, {37, XK_l}, {38, XK_j}, {39, XK_apostrophe}, {40, XK_k},
      {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma}, {44, XK_slash}, {45, XK_n}, {46, XK_m},
      {47, XK_period}, {48, XK_Tab}, {49, XK_space}, {50, XK_grave}, {51, XK_BackSpace}, {53, XK_Escape},
      {64, XK_F17}, {65, XK_KP_Decimal}, {67, XK_KP_Multiply}, {69, XK_KP_Add},
      {72, XF86XK_AudioRaiseVolume}, {73, XF86XK_AudioLowerVolume}, {74, XF86XK_AudioMute},
      {75, XK_KP_Divide}, {78, XK_KP_Subtract}, {79, XK_F18}, {80, XK_F19}, {82, XK_KP_0},
      {83, XK_KP_1}, {84, XK_KP_2}, {85, XK_KP_3}, {86, XK_KP_4}, {87, XK_KP_5}, {88, XK_KP_6},
      {89, XK_KP_7}, {90, XK_F20}, {91, XK_KP_8}, {92, XK_KP_9}, {96, XK_F5}, {97, XK_F6},
      {98, XK_F7}, {99, XK_F3}, {100, XK_F8}, {101, XK_F9}, {103, XK_F11}, {105, XK_F13},
      {106, XK_F16}, {107, XK_F14}, {109, XK_F10}, {111, XK_F12}, {113, XK_F15}, {114, XK_Insert},
      {115, XK_Home}, {116, XK_Page_Up}, {117, XK_Delete}, {118, XK_F4}, {119, XK_End},
      {120, XK_F2}, {121, XK_Page_Down}, {122, XK_F1}, {123, XK_Left}, {124, XK_Right},
      {125, XK_Down}, {126, XK_Up},
  };
  return m;
}

Display* xdisplay() {
  if (!pthread_main_np()) return nullptr;
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return gdk_x11_display_get_xdisplay(d);
}

// The lock modifiers a grab must also cover.
const unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

bool badAccess = false;
int catchErrors(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) badAccess = true;
  return 0;
}

struct HotKeyEvent {
  EventHotKeyID hkid;
};

GdkFilterReturn filter(GdkXEvent* xev, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != KeyPress) return GDK_FILTER_CONTINUE;
  unsigned state = e->xkey.state & ~(LockMask | Mod2Mask) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
  for (const auto& [ref, k] : keys) {
    if (k.keycode != e->xkey.keycode || k.mods != state) continue;
    HotKeyEvent ev{k.hkid};
    std::vector<Handler> hs = handlers;
    for (const Handler& h : hs) h.fn(nullptr, reinterpret_cast<EventRef>(&ev), h.data);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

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
  if (out) *out = nullptr;
  auto sym = keysyms().find(keyCode);
  if (sym == keysyms().end()) return kHotKeyInvalid;
  Display* dpy = xdisplay();
  if (!dpy) return kHotKeyInvalid;
  HotKey k{hkid, XKeysymToKeycode(dpy, sym->second), 0};
  if (k.keycode == 0) return kHotKeyInvalid;
  if (modifiers & (kCmd | kControl)) k.mods |= ControlMask;
  if (modifiers & kShift) k.mods |= ShiftMask;
  if (modifiers & kOption) k.mods |= Mod1Mask;
  for (const auto& [ref, other] : keys)
    if (other.keycode == k.keycode && other.mods == k.mods) return kHotKeyExists;
  if (!filterInstalled) {
    gdk_window_add_filter(nullptr, filter, nullptr);
    filterInstalled = true;
  }
  XSync(dpy, False);
  badAccess = false;
  XErrorHandler previous = XSetErrorHandler(catchErrors);
  grab(dpy, k, true);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  if (badAccess) {
    // Another client holds it: give back what was grabbed.
    XSetErrorHandler(catchErrors);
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
  auto* e = reinterpret_cast<HotKeyEvent*>(event);
  *static_cast<EventHotKeyID*>(data) = e->hkid;
  if (actualType) *actualType = kTypeHotKeyID;
  if (actualSize) *actualSize = sizeof(EventHotKeyID);
  return 0;
}

}  // extern "C"
