// Input events: every GDK event of a window's drawing area (pointer,
// wheel, crossing) or of its toplevel (keys) becomes an NSEvent in
// NSApplication's queue; the others go on to GTK at once. NSApp's
// sendEvent: runs the local monitors and hands the event to its window,
// whose sendEvent: routes it as AppKit does: presses to the view under the
// pointer (drags and the release to the view that took the press), keys to
// the first responder after the main menu's key equivalents. X key codes
// map by evdev position to macOS key codes; the physical Ctrl key is
// Command and Alt is Option, for keys and pointer events alike, so a
// Ctrl-click is a Command-click (it toggles a list row as on Linux) and
// never a Control-click (a secondary click). A focused input that takes
// control keys raw (a terminal) gets Ctrl as Control and Ctrl+Shift as
// Command; pointer events keep Ctrl as Command there too.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/appkit/keytrace.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"
#include "compat/system/keycodes.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::method;
using foundation::send;

constexpr uint64_t kLeftMouseDown = 1, kLeftMouseUp = 2, kRightMouseDown = 3, kRightMouseUp = 4, kMouseMoved = 5,
                   kLeftMouseDragged = 6, kRightMouseDragged = 7, kMouseEntered = 8, kMouseExited = 9,
                   kKeyDown = 10, kKeyUp = 11, kFlagsChanged = 12, kScrollWheel = 22, kOtherMouseDown = 25,
                   kOtherMouseUp = 26, kOtherMouseDragged = 27, kMagnify = 30, kSwipe = 31;
constexpr uint64_t kCapsLock = 1 << 16, kShift = 1 << 17, kControl = 1 << 18, kOption = 1 << 19,
                   kCommand = 1 << 20;

int macKeyCode(unsigned evdev) { return compat::system::MacKeyCode(evdev); }

// The modifier a macOS key code stands for, with its device bit.
struct ModKey {
  int code;
  uint64_t flag, device;
};
const ModKey* modifierKey(int code) {
  static const ModKey keys[] = {
      {56, kShift, 0x2},   {60, kShift, 0x4},     {55, kCommand, 0x8}, {54, kCommand, 0x10},
      {58, kOption, 0x20}, {61, kOption, 0x40},   {59, kControl, 0x1}, {62, kControl, 0x2000},
      {57, kCapsLock, 0},
  };
  for (const ModKey& k : keys)
    if (k.code == code) return &k;
  return nullptr;
}

// Device bits of the modifier keys held now.
uint64_t heldDevice = 0;

// The modifier flags of a GDK state: Ctrl is Command, Alt is Option.
uint64_t stateFlags(guint state) {
  uint64_t f = 0;
  if (state & GDK_SHIFT_MASK) f |= kShift;
  if (state & GDK_LOCK_MASK) f |= kCapsLock;
  if (state & GDK_CONTROL_MASK) f |= kCommand;
  if (state & GDK_MOD1_MASK) f |= kOption;
  return f;
}
uint64_t keyFlags(guint state) { return heldDevice | stateFlags(state); }
uint64_t pointerFlags(guint state) { return stateFlags(state); }

std::string utf8(gunichar c) {
  if (c == 0) return "";
  char buf[8];
  int n = g_unichar_to_utf8(c, buf);
  return std::string(buf, n);
}

// Characters of a key for AppKit: the function keys' private-use
// characters, else the keyval's character.
std::string keyText(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return "\r";
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return "\t";
    case GDK_KEY_BackSpace: return "\x7f";
    case GDK_KEY_Escape: return "\x1b";
    case GDK_KEY_Up: return utf8(0xF700);
    case GDK_KEY_Down: return utf8(0xF701);
    case GDK_KEY_Left: return utf8(0xF702);
    case GDK_KEY_Right: return utf8(0xF703);
    case GDK_KEY_Delete: return utf8(0xF728);
    case GDK_KEY_Home: return utf8(0xF729);
    case GDK_KEY_End: return utf8(0xF72B);
    case GDK_KEY_Page_Up: return utf8(0xF72C);
    case GDK_KEY_Page_Down: return utf8(0xF72D);
    default: break;
  }
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) return utf8(0xF704 + (keyval - GDK_KEY_F1));
  return utf8(gdk_keyval_to_unicode(keyval));
}

// The keyval of a hardware key with only Shift (and the group) applied.
guint plainKeyval(GdkEventKey* k) {
  guint keyval = 0;
  GdkKeymap* map = gdk_keymap_get_for_display(gdk_window_get_display(k->window));
  gdk_keymap_translate_keyboard_state(map, k->hardware_keycode, static_cast<GdkModifierType>(k->state & GDK_SHIFT_MASK),
                                      k->group, &keyval, nullptr, nullptr, nullptr);
  return keyval;
}

// Clicks are counted here: GDK stops at three.
struct ClickState {
  guint32 time = 0;
  double x = 0, y = 0;
  guint button = 0;
  long count = 0;
} clickState;

long countClick(GdkEventButton* b) {
  GtkSettings* s = gtk_settings_get_default();
  int interval = 400, distance = 5;
  if (s) g_object_get(s, "gtk-double-click-time", &interval, "gtk-double-click-distance", &distance, nullptr);
  bool same = b->button == clickState.button && b->time - clickState.time <= static_cast<guint32>(interval) &&
              std::abs(b->x_root - clickState.x) <= distance && std::abs(b->y_root - clickState.y) <= distance;
  clickState.count = same ? clickState.count + 1 : 1;
  clickState.time = b->time;
  clickState.x = b->x_root;
  clickState.y = b->y_root;
  clickState.button = b->button;
  return clickState.count;
}

std::set<unsigned>& keysDown() {
  static auto* s = new std::set<unsigned>;
  return *s;
}

// The GDK button's AppKit number: 1 left 0, 3 right 1, 2 middle 2, the
// side buttons 8 and 9 are 3 and 4.
long buttonNumber(guint b) {
  switch (b) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    case 8: return 3;
    case 9: return 4;
    default: return static_cast<long>(b) - 1;
  }
}
guint heldButtons = 0;  // bit per AppKit button number

EventImpl* baseEvent(id window, double x, double y, guint32 time) {
  auto* e = new EventImpl;
  e->window = window;
  e->windowNumber = send<long>(window, sel("windowNumber"));
  e->timestamp = time / 1000.0;
  id content = send<id>(window, sel("contentView"));
  double h = content ? view(content).frame.size.y : 0;
  e->location = {x, h - y};
  return e;
}

// A pen's events are tablet points (subtype 1) with the pen's pressure.
void markPen(EventImpl* e, GdkEvent* ev) {
  GdkDevice* dev = gdk_event_get_source_device(ev);
  GdkInputSource src = dev ? gdk_device_get_source(dev) : GDK_SOURCE_MOUSE;
  if (src != GDK_SOURCE_PEN && src != GDK_SOURCE_ERASER) return;
  e->subtype = 1;
  double p = 0;
  if (gdk_event_get_axis(ev, GDK_AXIS_PRESSURE, &p)) e->pressure = static_cast<float>(p);
}

// Touchpad gestures: a pinch's scale so far, a swipe's travel so far.
double pinchScale = 1, swipeTravel = 0;

// The NSEvent of a GDK event of one of our windows; null for events that
// are not turned into NSEvents.
EventImpl* translate(id window, GdkEvent* ev) {
  switch (ev->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      GdkEventButton* b = &ev->button;
      if (b->button >= 4 && b->button <= 7) return nullptr;
      long n = buttonNumber(b->button);
      bool down = ev->type == GDK_BUTTON_PRESS;
      EventImpl* e = baseEvent(window, b->x, b->y, b->time);
      e->buttonNumber = n;
      e->modifierFlags = pointerFlags(b->state);
      if (n == 0) e->type = down ? kLeftMouseDown : kLeftMouseUp;
      else if (n == 1) e->type = down ? kRightMouseDown : kRightMouseUp;
      else e->type = down ? kOtherMouseDown : kOtherMouseUp;
      e->clickCount = down ? countClick(b) : clickState.count;
      if (down)
        heldButtons |= 1u << n;
      else
        heldButtons &= ~(1u << n);
      e->pressure = down ? 1 : 0;
      markPen(e, ev);
      return e;
    }
    case GDK_MOTION_NOTIFY: {
      GdkEventMotion* m = &ev->motion;
      EventImpl* e = baseEvent(window, m->x, m->y, m->time);
      e->modifierFlags = pointerFlags(m->state);
      if (heldButtons & 1) e->type = kLeftMouseDragged;
      else if (heldButtons & 2) e->type = kRightMouseDragged;
      else if (heldButtons) e->type = kOtherMouseDragged;
      else e->type = kMouseMoved;
      markPen(e, ev);
      return e;
    }
    case GDK_TOUCHPAD_PINCH: {
      GdkEventTouchpadPinch* p = &ev->touchpad_pinch;
      if (p->phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) pinchScale = 1;
      if (p->phase != GDK_TOUCHPAD_GESTURE_PHASE_UPDATE || pinchScale <= 0) return nullptr;
      // AppKit's magnification is the change since the last event.
      EventImpl* e = baseEvent(window, p->x, p->y, p->time);
      e->type = kMagnify;
      e->magnification = p->scale / pinchScale - 1;
      e->modifierFlags = pointerFlags(p->state);
      pinchScale = p->scale;
      return e;
    }
    case GDK_TOUCHPAD_SWIPE: {
      GdkEventTouchpadSwipe* w = &ev->touchpad_swipe;
      if (w->phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) swipeTravel = 0;
      if (w->phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE) swipeTravel += w->dx;
      if (w->phase != GDK_TOUCHPAD_GESTURE_PHASE_END || std::abs(swipeTravel) < 1) return nullptr;
      // One swipe at its end: 1 to the left, -1 to the right.
      EventImpl* e = baseEvent(window, w->x, w->y, w->time);
      e->type = kSwipe;
      e->deltaX = swipeTravel < 0 ? 1 : -1;
      e->modifierFlags = pointerFlags(w->state);
      swipeTravel = 0;
      return e;
    }
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: {
      GdkEventCrossing* c = &ev->crossing;
      if (c->detail == GDK_NOTIFY_INFERIOR) return nullptr;
      EventImpl* e = baseEvent(window, c->x, c->y, c->time);
      e->type = ev->type == GDK_ENTER_NOTIFY ? kMouseEntered : kMouseExited;
      e->modifierFlags = pointerFlags(c->state);
      return e;
    }
    case GDK_SCROLL: {
      GdkEventScroll* s = &ev->scroll;
      EventImpl* e = baseEvent(window, s->x, s->y, s->time);
      e->type = kScrollWheel;
      e->modifierFlags = pointerFlags(s->state);
      GdkDevice* dev = gdk_event_get_source_device(ev);
      bool touchpad = dev && gdk_device_get_source(dev) == GDK_SOURCE_TOUCHPAD;
      switch (s->direction) {
        case GDK_SCROLL_UP: e->scrollY = 1; break;
        case GDK_SCROLL_DOWN: e->scrollY = -1; break;
        case GDK_SCROLL_LEFT: e->scrollX = 1; break;
        case GDK_SCROLL_RIGHT: e->scrollX = -1; break;
        case GDK_SCROLL_SMOOTH:
          if (s->is_stop) {
            delete e;
            return nullptr;
          }
          // A wheel click is one line; a touchpad's deltas are points.
          e->scrollX = -s->delta_x * (touchpad ? 10 : 1);
          e->scrollY = -s->delta_y * (touchpad ? 10 : 1);
          e->precise = touchpad;
          break;
      }
      return e;
    }
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      GdkEventKey* k = &ev->key;
      bool down = ev->type == GDK_KEY_PRESS;
      int code = macKeyCode(k->hardware_keycode >= 8 ? k->hardware_keycode - 8 : 0);
      EventImpl* e = baseEvent(window, 0, 0, k->time);
      e->location = {0, 0};
      e->keyCode = static_cast<unsigned short>(code < 0 ? 0xFFFF : code);
      e->hardwareKeycode = k->hardware_keycode;
      if (const ModKey* m = code >= 0 ? modifierKey(code) : nullptr) {
        // Caps Lock changes once per press, as AppKit reports it.
        if (m->flag == kCapsLock && !down) {
          delete e;
          return nullptr;
        }
        // A modifier key: the flags after the change.
        e->type = kFlagsChanged;
        if (down)
          heldDevice |= m->device;
        else
          heldDevice &= ~m->device;
        uint64_t f = keyFlags(k->state) & ~(kShift | kCommand | kOption | kControl);
        for (uint64_t bit : {uint64_t{0x2}, uint64_t{0x4}})
          if (heldDevice & bit) f |= kShift;
        for (uint64_t bit : {uint64_t{0x8}, uint64_t{0x10}})
          if (heldDevice & bit) f |= kCommand;
        for (uint64_t bit : {uint64_t{0x20}, uint64_t{0x40}})
          if (heldDevice & bit) f |= kOption;
        for (uint64_t bit : {uint64_t{0x1}, uint64_t{0x2000}})
          if (heldDevice & bit) f |= kControl;
        if (m->flag == kCapsLock) {
          if (down) f ^= kCapsLock;
        }
        e->modifierFlags = f;
        return e;
      }
      e->type = down ? kKeyDown : kKeyUp;
      e->modifierFlags = keyFlags(k->state);
      if (takesControlKeysRaw(window)) std::tie(e->modifierFlags, e->rawShift) = rawControlFlags(e->modifierFlags);
      e->characters = keyText(k->keyval);
      if (k->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) {
        // With Command held AppKit's characters ignore it too.
        e->characters = keyText(plainKeyval(k));
      }
      e->charactersIgnoringModifiers = keyText(plainKeyval(k));
      if (down) {
        e->repeat = !keysDown().insert(k->hardware_keycode).second;
      } else {
        keysDown().erase(k->hardware_keycode);
      }
      return e;
    }
    default:
      return nullptr;
  }
}

void onGdkEvent(GdkEvent* ev, gpointer) {
  if (ev->type == GDK_KEY_PRESS) keytrace::KeyIn();
  GtkWidget* widget = gtk_get_event_widget(ev);
  id window = widget ? static_cast<id>(g_object_get_data(G_OBJECT(widget), "ruvo-nswindow")) : nullptr;
  bool keys = ev->type == GDK_KEY_PRESS || ev->type == GDK_KEY_RELEASE;
  // Keys reach the toplevel; the pointer only counts over the drawing area
  // (the menu bar in the slot is GTK's).
  if (window && !keys && widget != static_cast<GtkWidget*>(windowArea(window))) window = nullptr;
  if (window && keys && gtk_window_get_focus(GTK_WINDOW(widget)) &&
      gtk_window_get_focus(GTK_WINDOW(widget)) != static_cast<GtkWidget*>(windowArea(window)))
    window = nullptr;
  EventImpl* e = window ? translate(window, ev) : nullptr;
  if (!e) {
    gtk_main_do_event(ev);
    return;
  }
  e->gdk = gdk_event_copy(ev);
  id event = foundation::makeObject(objc_getClass("NSEvent"), e);
  send<void>(application(), sel("postEvent:atStart:"), event, false);
  objc_release(event);
}

// ---- local monitors ----

struct Monitor {
  uint64_t mask;
  void* block;  // copied
  id token;
};
std::vector<Monitor>& monitors() {
  static auto* v = new std::vector<Monitor>;
  return *v;
}

id addLocalMonitor(id, SEL, uint64_t mask, void* block) {
  id token = send<id>(send<id>(reinterpret_cast<id>(objc_getClass("NSObject")), sel("alloc")), sel("init"));
  monitors().push_back({mask, _Block_copy(block), token});
  return objc_autorelease(objc_retain(token));
}
// ---- global monitors: presses and motion that go to other applications ----

// They come from XInput 2's raw events on the root window, which the X
// server sends whichever client the pointer is over; those over one of our
// own windows are left out, as they reach the windows themselves. Keys
// are never watched.
std::vector<Monitor>& globalMonitors() {
  static auto* v = new std::vector<Monitor>;
  return *v;
}
int xiOpcode = -1;
bool rawMotion = false;

constexpr uint64_t kMotionTypes = (1u << kMouseMoved) | (1u << kLeftMouseDragged) | (1u << kRightMouseDragged) |
                                  (uint64_t{1} << kOtherMouseDragged);

void selectRawEvents() {
  if (xiOpcode < 0) return;
  uint64_t want = 0;
  for (const Monitor& m : globalMonitors()) want |= m.mask;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  rawMotion = (want & kMotionTypes) != 0;
  if (rawMotion) XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XFlush(dpy);
}

// The pointer and what lies under it, as the server has them now.
struct PointerNow {
  int x = 0, y = 0;
  unsigned state = 0;
  ::Window child = 0;
};
PointerNow queryPointer(Display* dpy) {
  PointerNow p;
  ::Window root = 0;
  int wx = 0, wy = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &p.child, &p.x, &p.y, &wx, &wy, &p.state);
  return p;
}

// Whether the pointer at (x, y) on the root lies in the X window's own
// rectangle, as the server has it now (the embedder sizes the window).
bool pointerInside(Display* dpy, ::Window xid, int x, int y) {
  int wx = 0, wy = 0;
  ::Window root = 0, child = 0;
  int gx = 0, gy = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(dpy, xid, &root, &gx, &gy, &w, &h, &border, &depth)) return false;
  if (!XTranslateCoordinates(dpy, DefaultRootWindow(dpy), xid, x, y, &wx, &wy, &child)) return false;
  return wx >= 0 && wy >= 0 && wx < static_cast<int>(w) && wy < static_cast<int>(h);
}

// Whether the pointer's child of the root is one of this process's windows
// (or a window manager's frame around one). A window embedded in another
// program's window (a tray icon in the desktop's panel) is ours only over
// its own rectangle: the rest of that window is the other program's.
bool ownTopLevel(Display* dpy, const PointerNow& p) {
  if (!p.child) return false;
  bool own = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !own; l = l->next) {
    if (GTK_IS_OFFSCREEN_WINDOW(l->data)) continue;  // not on the screen
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(l->data));
    if (!gw || !gdk_window_is_visible(gw) || topLevelOf(GDK_WINDOW_XID(gw)) != p.child) continue;
    own = !GTK_IS_PLUG(l->data) || pointerInside(dpy, GDK_WINDOW_XID(gw), p.x, p.y);
  }
  g_list_free(all);
  return own;
}

void runGlobalMonitors(id event) {
  uint64_t type = as<EventImpl>(event, "NSEvent").type;
  std::vector<Monitor> ms = globalMonitors();
  for (const Monitor& m : ms) {
    if (!(m.mask & (uint64_t{1} << type))) continue;
    // A monitor removed by an earlier handler is not called.
    auto& live = globalMonitors();
    if (std::none_of(live.begin(), live.end(), [&](const Monitor& l) { return l.token == m.token; })) continue;
    auto* b = static_cast<Block_layout*>(m.block);
    void* pool = objc_autoreleasePoolPush();
    reinterpret_cast<void (*)(void*, id)>(b->invoke)(b, event);
    objc_autoreleasePoolPop(pool);
  }
}

gboolean deliverGlobal(gpointer data) {
  id event = static_cast<id>(data);
  runGlobalMonitors(event);
  objc_release(event);
  return G_SOURCE_REMOVE;
}

GdkFilterReturn rawFilter(GdkXEvent* xev, GdkEvent*, gpointer) {
  auto* cookie = &static_cast<XEvent*>(xev)->xcookie;
  if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !cookie->data) return GDK_FILTER_CONTINUE;
  if (cookie->evtype != XI_RawButtonPress && cookie->evtype != XI_RawButtonRelease && cookie->evtype != XI_RawMotion)
    return GDK_FILTER_CONTINUE;
  if (globalMonitors().empty()) return GDK_FILTER_REMOVE;
  auto* raw = static_cast<XIRawEvent*>(cookie->data);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  PointerNow p = queryPointer(dpy);
  if (ownTopLevel(dpy, p)) return GDK_FILTER_REMOVE;
  uint64_t type = 0;
  long number = 0;
  if (cookie->evtype == XI_RawMotion) {
    if (p.state & Button1Mask) type = kLeftMouseDragged;
    else if (p.state & Button3Mask) type = kRightMouseDragged;
    else if (p.state & (Button2Mask | Button4Mask | Button5Mask)) type = kOtherMouseDragged;
    else type = kMouseMoved;
  } else {
    // Buttons 4 to 7 are the wheel's.
    if (raw->detail >= 4 && raw->detail <= 7) return GDK_FILTER_REMOVE;
    number = buttonNumber(static_cast<guint>(raw->detail));
    bool down = cookie->evtype == XI_RawButtonPress;
    if (number == 0) type = down ? kLeftMouseDown : kLeftMouseUp;
    else if (number == 1) type = down ? kRightMouseDown : kRightMouseUp;
    else type = down ? kOtherMouseDown : kOtherMouseUp;
  }
  bool wanted = false;
  for (const Monitor& m : globalMonitors()) wanted = wanted || (m.mask & (uint64_t{1} << type));
  if (!wanted) return GDK_FILTER_REMOVE;
  auto* e = new EventImpl;
  e->type = type;
  e->buttonNumber = number;
  e->clickCount = type == kMouseMoved ? 0 : 1;
  e->timestamp = raw->time / 1000.0;
  // Without a window the location is in screen coordinates.
  e->location = {static_cast<double>(p.x), primaryHeight() - p.y};
  e->modifierFlags = pointerFlags(p.state);
  id event = foundation::makeObject(objc_getClass("NSEvent"), e);
  // Handlers run from the main loop, not inside GDK's event translation.
  g_idle_add_full(G_PRIORITY_DEFAULT, deliverGlobal, event, nullptr);
  return GDK_FILTER_REMOVE;
}

id addGlobalMonitor(id, SEL, uint64_t mask, void* block) {
  if (!gtkReady()) return nullptr;
  if (xiOpcode < 0) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    int event = 0, error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &xiOpcode, &event, &error)) {
      xiOpcode = -1;
      return nullptr;
    }
    gdk_window_add_filter(nullptr, rawFilter, nullptr);
  }
  id token = send<id>(send<id>(reinterpret_cast<id>(objc_getClass("NSObject")), sel("alloc")), sel("init"));
  globalMonitors().push_back({mask, _Block_copy(block), token});
  if (!rawMotion || !(mask & kMotionTypes)) selectRawEvents();
  return objc_autorelease(objc_retain(token));
}

void removeMonitor(id, SEL, id token) {
  for (auto* list : {&monitors(), &globalMonitors()})
    for (auto it = list->begin(); it != list->end(); ++it)
      if (it->token == token) {
        _Block_release(it->block);
        objc_release(it->token);
        list->erase(it);
        if (list == &globalMonitors()) selectRawEvents();
        return;
      }
}

// ---- NSWindow's event routing ----

// The view that took the press, which gets the drags and the release.
id pressedView = nullptr;  // retained

id hitView(id window, id event) {
  id content = send<id>(window, sel("contentView"));
  if (!content) return nullptr;
  const EventImpl& e = as<EventImpl>(event, "NSEvent");
  Point p{e.location.x, e.location.y};
  return send<id>(content, sel("hitTest:"), p);
}

// The views with tracking areas, the content view's tree in order.
void trackingViews(id v, std::vector<id>& out) {
  ViewImpl& impl = view(v);
  if (!impl.trackingAreas.empty()) out.push_back(v);
  for (id s : impl.subviews) trackingViews(s, out);
}

void tell(id target, const char* selector, id event) {
  if (target && send<bool>(target, sel("respondsToSelector:"), sel(selector))) send<void>(target, sel(selector), event);
}

// F1 to F35: AppKit's function-key characters U+F704 to U+F726.
bool functionKey(const std::string& chars) {
  if (chars.size() != 3) return false;
  gunichar c = g_utf8_get_char_validated(chars.c_str(), 3);
  return c >= 0xF704 && c <= 0xF726;
}

void windowSendEvent(id self, SEL, id event) {
  const EventImpl& e = as<EventImpl>(event, "NSEvent");
  objc_retain(self);
  objc_retain(event);
  switch (e.type) {
    case kLeftMouseDown:
    case kRightMouseDown:
    case kOtherMouseDown: {
      id v = hitView(self, event);
      objc_retain(v);
      objc_release(pressedView);
      pressedView = v;
      const char* s = e.type == kLeftMouseDown ? "mouseDown:" : e.type == kRightMouseDown ? "rightMouseDown:" : "otherMouseDown:";
      tell(v, s, event);
      break;
    }
    case kLeftMouseUp:
    case kRightMouseUp:
    case kOtherMouseUp: {
      id v = pressedView ? pressedView : hitView(self, event);
      const char* s = e.type == kLeftMouseUp ? "mouseUp:" : e.type == kRightMouseUp ? "rightMouseUp:" : "otherMouseUp:";
      objc_retain(v);
      tell(v, s, event);
      objc_release(v);
      if (heldButtons == 0) {
        objc_release(pressedView);
        pressedView = nullptr;
      }
      break;
    }
    case kLeftMouseDragged:
    case kRightMouseDragged:
    case kOtherMouseDragged: {
      id v = pressedView ? pressedView : hitView(self, event);
      tell(v, e.type == kLeftMouseDragged ? "mouseDragged:" : e.type == kRightMouseDragged ? "rightMouseDragged:"
                                                                                           : "otherMouseDragged:",
           event);
      break;
    }
    case kMouseMoved:
    case kMouseEntered:
    case kMouseExited: {
      std::vector<id> views;
      if (id content = send<id>(self, sel("contentView"))) trackingViews(content, views);
      const char* s = e.type == kMouseMoved ? "mouseMoved:" : e.type == kMouseEntered ? "mouseEntered:" : "mouseExited:";
      for (id v : views) {
        tell(v, s, event);
        if (e.type == kMouseEntered) tell(v, "cursorUpdate:", event);
      }
      break;
    }
    case kScrollWheel:
      tell(hitView(self, event), "scrollWheel:", event);
      break;
    case kMagnify:
      tell(hitView(self, event), "magnifyWithEvent:", event);
      break;
    case kSwipe:
      tell(hitView(self, event), "swipeWithEvent:", event);
      break;
    case kKeyDown: {
      bool done = false;
      // The main menu takes Command chords and function keys (F11 is full
      // screen here) before the first responder sees them.
      if ((e.modifierFlags & kCommand) || functionKey(e.charactersIgnoringModifiers)) {
        id menu = send<id>(application(), sel("mainMenu"));
        // A raw input's Ctrl+Shift chord is an app shortcut with Shift
        // first, then one without.
        if (menu && e.rawShift) {
          auto& m = as<EventImpl>(event, "NSEvent");
          m.modifierFlags |= kShift;
          done = send<bool>(menu, sel("performKeyEquivalent:"), event);
          m.modifierFlags &= ~kShift;
        }
        if (menu && !done) done = send<bool>(menu, sel("performKeyEquivalent:"), event);
      }
      if (!done) {
        keytrace::KeyDispatched();
        tell(send<id>(self, sel("firstResponder")), "keyDown:", event);
        keytrace::KeyHandled();
      }
      break;
    }
    case kKeyUp:
      offerRelease(self, event);
      tell(send<id>(self, sel("firstResponder")), "keyUp:", event);
      break;
    case kFlagsChanged:
      offerRelease(self, event);
      tell(send<id>(self, sel("firstResponder")), "flagsChanged:", event);
      break;
    default:
      break;
  }
  objc_release(event);
  objc_release(self);
}

// The keyboard is an ANSI one whatever the layout: X reports keys by
// position and the ISO key is a key of its own.
uint32_t KBGetLayoutType(int16_t) { return 0x414E5349; }  // 'ANSI'
uint8_t LMGetKbdType() { return 40; }
int64_t CGEventGetIntegerValueField(const void*, uint32_t) { return 0; }

}  // namespace

std::pair<uint64_t, bool> rawControlFlags(uint64_t f) {
  // Device bits: Ctrl is reported as Command's (0x8 left, 0x10 right);
  // Control's are 0x1 and 0x2000; Shift's 0x2 and 0x4.
  constexpr uint64_t kCmdLeft = 0x8, kCmdRight = 0x10, kCtlLeft = 0x1, kCtlRight = 0x2000, kShiftBits = 0x2 | 0x4;
  if (!(f & kCommand)) return {f, false};
  if (f & kShift) return {f & ~(kShift | kShiftBits), true};
  uint64_t out = (f & ~(kCommand | kCmdLeft | kCmdRight)) | kControl;
  if (f & kCmdLeft) out |= kCtlLeft;
  if (f & kCmdRight) out |= kCtlRight;
  return {out, false};
}

bool takesControlKeysRaw(id window) {
  id r = window ? send<id>(window, sel("firstResponder")) : nullptr;
  return r && send<bool>(r, sel("respondsToSelector:"), sel("ruvoTakesControlKeysRaw")) &&
         send<bool>(r, sel("ruvoTakesControlKeysRaw"));
}

EventImpl::~EventImpl() {
  if (gdk) gdk_event_free(static_cast<GdkEvent*>(gdk));
}

id runLocalMonitors(id event) {
  if (!event || monitors().empty()) return event;
  return runLocalMonitorsOfType(event, as<EventImpl>(event, "NSEvent").type);
}

id runLocalMonitorsOfType(id event, uint64_t type) {
  if (!event || monitors().empty()) return event;
  std::vector<Monitor> ms = monitors();
  for (const Monitor& m : ms) {
    if (type >= 64 || !(m.mask & (uint64_t{1} << type))) continue;
    // A monitor removed by an earlier handler is not called (its block may
    // be gone); one that removes itself keeps its block until it returns.
    auto& live = monitors();
    if (std::none_of(live.begin(), live.end(), [&](const Monitor& l) { return l.token == m.token; })) continue;
    auto* b = static_cast<Block_layout*>(_Block_copy(m.block));
    event = reinterpret_cast<id (*)(void*, id)>(b->invoke)(b, event);
    _Block_release(b);
    if (!event) return nullptr;
  }
  return event;
}

void watchGdkEvents() {
  static bool on = false;
  if (on || !gtkReady()) return;
  on = true;
  gdk_event_handler_set(onGdkEvent, nullptr, nullptr);
}

void defineEvents(Class event, Class) {
  method(event, "addLocalMonitorForEventsMatchingMask:handler:", addLocalMonitor, "@32@0:8Q16@?24", true);
  method(event, "addGlobalMonitorForEventsMatchingMask:handler:", addGlobalMonitor, "@32@0:8Q16@?24", true);
  method(event, "removeMonitor:", removeMonitor, "v24@0:8@16", true);
  method(objc_getClass("NSWindow"), "sendEvent:", windowSendEvent, "v24@0:8@16");
  const char* carbon = "/System/Library/Frameworks/Carbon.framework/Carbon";
  objc::RegisterSymbol(carbon, "KBGetLayoutType", reinterpret_cast<void*>(&KBGetLayoutType));
  objc::RegisterSymbol(carbon, "LMGetKbdType", reinterpret_cast<void*>(&LMGetKbdType));
  objc::RegisterSymbol("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics", "CGEventGetIntegerValueField",
                       reinterpret_cast<void*>(&CGEventGetIntegerValueField));
}

id EventFromGdk(id window, void* gdkEvent, double x, double y) {
  if (!window || !gdkEvent) return nullptr;
  GdkEvent* ev = gdk_event_copy(static_cast<GdkEvent*>(gdkEvent));
  switch (ev->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: ev->button.x = x, ev->button.y = y; break;
    case GDK_MOTION_NOTIFY: ev->motion.x = x, ev->motion.y = y; break;
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: ev->crossing.x = x, ev->crossing.y = y; break;
    case GDK_SCROLL: ev->scroll.x = x, ev->scroll.y = y; break;
    default: break;
  }
  EventImpl* e = translate(window, ev);
  if (!e) {
    gdk_event_free(ev);
    return nullptr;
  }
  e->gdk = ev;
  return objc_autorelease(foundation::makeObject(objc_getClass("NSEvent"), e));
}

}  // namespace compat::appkit
