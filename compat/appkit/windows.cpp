// NSWindow and NSPanel over GtkWindow: each window is a toplevel holding a
// slot for the main menu bar above one GtkDrawingArea that paints the
// content view's layers with cairo. Frames are kept here in AppKit's screen
// coordinates and follow the X window's configure events; the delegate hears
// of moves, resizes, key changes, miniaturising, zooming, full screen and
// occlusion as AppKit tells it. Also the display link (the toplevel's
// GdkFrameClock), NSTimer over GLib timeouts, the run-loop observers that
// fire before the main loop waits, tracking areas and toolbars.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/appkit/keytrace.h"
#include "compat/foundation/foundation.h"
#include "compat/metal/metal.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"
#include "compat/quartz/quartz.h"
#include "compat/system/runloop.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

constexpr unsigned long kTitled = 1, kMiniaturizable = 4, kResizable = 8, kNonactivating = 128,
                        kFullScreen = 16384, kFullSizeContent = 32768;

struct WindowImpl : Impl {
  id self = nullptr;
  GtkWidget* gtk = nullptr;   // GtkWindow
  GtkWidget* slot = nullptr;  // GtkBox for the menu bar
  GtkWidget* area = nullptr;  // GtkDrawingArea
  // A deferred window's widgets lie in this GtkOffscreenWindow until the
  // window is first shown: unlike a never-shown toplevel it lays its
  // content out at every new size.
  GtkWidget* offscreen = nullptr;
  Rect frame{};               // AppKit screen coordinates
  unsigned long style = 0;
  id contentView = nullptr;     // retained
  id delegate = nullptr;        // not retained
  id firstResponder = nullptr;  // not retained
  id background = nullptr;      // retained NSColor
  id toolbar = nullptr;         // retained
  std::string title;
  Point minSize{0, 0}, maxSize{3.4028234663852886e38, 3.4028234663852886e38};
  bool releasedWhenClosed = true, movable = true, hasShadow = true, opaque = true, hidesOnDeactivate = false;
  bool visible = false, key = false, miniaturized = false, zoomed = false, fullScreen = false;
  bool ignoresMouse = false, closing = false;
  bool shaped = false;            // an input shape of rectangles is set
  std::vector<Rect> inputRects;   // content coordinates, origin top left
  unsigned long occlusion = 0;
  int paints = 0, directPaints = 0;
  bool painting = false;          // GTK is drawing the content now
  long level = 0, number = 0, sharingType = 1, collection = 0;
  double alpha = 1;
  id parent = nullptr;          // not retained
  std::vector<id> children;     // not retained
  id appearance = nullptr;      // retained NSAppearance, or nil
  bool blurBehind = false;      // an effect view is in the window
  // The screen that held the window's centre (retained) while its frame was
  // screenFor and the screens' epoch screenAt: a display link asks at every
  // frame.
  id screen = nullptr;
  Rect screenFor{};
  uint64_t screenAt = 0;
  ~WindowImpl() override {
    objc_release(screen);
    objc_release(appearance);
    objc_release(contentView);
    objc_release(background);
    objc_release(toolbar);
    if (offscreen) gtk_widget_destroy(offscreen);
    if (gtk) gtk_widget_destroy(gtk);
  }
};

Class windowClass, panelClass;
long nextNumber = 0;
std::map<long, id>& byNumber() {
  static auto* m = new std::map<long, id>;
  return *m;
}

WindowImpl& win(id self) { return as<WindowImpl>(self, "NSWindow"); }
void applyInputShape(WindowImpl& w);
void applyXProperties(WindowImpl& w);
WindowImpl* winOf(id obj) { return obj ? dynamic_cast<WindowImpl*>(foundation::implOf(obj)) : nullptr; }

void notify(id self, const char* selector, const char* name) {
  WindowImpl& w = win(self);
  if (!w.delegate) return;
  SEL s = sel(selector);
  if (!send<bool>(w.delegate, sel("respondsToSelector:"), s)) return;
  void* pool = objc_autoreleasePoolPush();
  id n = send<id>(reinterpret_cast<id>(objc_getClass("NSNotification")), sel("notificationWithName:object:"),
                  objc_autorelease(foundation::NewString(name)), self);
  send<void>(w.delegate, s, n);
  objc_autoreleasePoolPop(pool);
}

// Whether the window shows the main menu bar above its content.
bool bearsMenu(const WindowImpl& w) { return (w.style & kTitled) && !(w.style & kFullSizeContent); }

double menuHeight(unsigned long style) {
  if (!(style & kTitled) || (style & kFullSizeContent) || !gtkReady()) return 0;
  auto* bar = static_cast<GtkWidget*>(MainMenuBar());
  if (!bar) return 0;
  GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
  bool any = items != nullptr;
  g_list_free(items);
  if (!any) return 0;
  int natural = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &natural);
  return natural;
}

Rect contentRectFor(Rect frame, unsigned long style) {
  double m = menuHeight(style);
  return Rect{frame.origin, {frame.size.x, std::max(0.0, frame.size.y - m)}};
}
Rect frameRectFor(Rect content, unsigned long style) {
  double m = menuHeight(style);
  return Rect{content.origin, {content.size.x, content.size.y + m}};
}

// Whether the window looks dark: by its appearance when it has one, else
// by its background colour when that is not clear (the backdrop of its
// content, which the application paints in its own theme), else by the
// application's appearance.
bool looksDark(const WindowImpl& w) {
  auto darkName = [](id a) { return a && foundation::StringText(send<id>(a, sel("name"))).find("Dark") != std::string::npos; };
  if (w.appearance) return darkName(w.appearance);
  if (w.background && send<bool>(w.background, sel("respondsToSelector:"), sel("getRed:green:blue:alpha:"))) {
    double r = 0, g = 0, b = 0, a = 0;
    send<void>(w.background, sel("getRed:green:blue:alpha:"), &r, &g, &b, &a);
    if (a > 0) return 0.2126 * r + 0.7152 * g + 0.0722 * b < 0.5;
  }
  return darkName(send<id>(application(), sel("effectiveAppearance")));
}

bool holdsMenuBar(const WindowImpl& w) {
  auto* bar = gtkReady() ? static_cast<GtkWidget*>(MainMenuBar()) : nullptr;
  return bar && w.slot && gtk_widget_get_parent(bar) == w.slot;
}

// GTK draws the menu bar in its theme's variant for the window holding it.
void followLook(const WindowImpl& w) {
  if (holdsMenuBar(w)) setGtkDark(looksDark(w));
}

// The menu bar moves into the key window's slot; the other windows keep
// room of its height, so that their content does not jump.
void placeMenuBar(WindowImpl& w) {
  if (!w.slot || !bearsMenu(w)) return;
  auto* bar = static_cast<GtkWidget*>(MainMenuBar());
  if (!bar) return;
  GtkWidget* parent = gtk_widget_get_parent(bar);
  if (parent == w.slot) return;
  g_object_ref(bar);
  if (parent) gtk_container_remove(GTK_CONTAINER(parent), bar);
  gtk_box_pack_start(GTK_BOX(w.slot), bar, TRUE, TRUE, 0);
  gtk_widget_show_all(bar);
  g_object_unref(bar);
  followLook(w);
}
// An empty slot takes no room at all (an empty box would still take a
// pixel).
void sizeSlot(WindowImpl& w) {
  if (!w.slot) return;
  int h = static_cast<int>(menuHeight(w.style));
  gtk_widget_set_size_request(w.slot, -1, h);
  gtk_widget_set_visible(w.slot, h > 0);
}

void applyGeometryHints(WindowImpl& w) {
  if (!w.gtk) return;
  GdkGeometry g{};
  double m = menuHeight(w.style);
  g.min_width = static_cast<int>(std::max(1.0, w.minSize.x));
  g.min_height = static_cast<int>(std::max(1.0, w.minSize.y));
  g.max_width = w.maxSize.x >= 1e9 ? G_MAXSHORT : static_cast<int>(w.maxSize.x);
  g.max_height = w.maxSize.y >= 1e9 ? G_MAXSHORT : static_cast<int>(w.maxSize.y);
  (void)m;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.gtk), nullptr, &g,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void resizeContent(WindowImpl& w) {
  if (!w.contentView) return;
  Rect c = contentRectFor(w.frame, w.style);
  send<void>(w.contentView, sel("setFrameSize:"), c.size);
}

// Moves and sizes the X window to the frame (the top-left of the client
// area: the window has static gravity).
void applyFrame(WindowImpl& w) {
  if (!w.gtk) return;
  int x = static_cast<int>(std::lround(w.frame.origin.x));
  int y = static_cast<int>(std::lround(primaryHeight() - w.frame.origin.y - w.frame.size.y));
  gtk_window_move(GTK_WINDOW(w.gtk), x, y);
  gtk_window_resize(GTK_WINDOW(w.gtk), std::max(1, static_cast<int>(std::lround(w.frame.size.x))),
                    std::max(1, static_cast<int>(std::lround(w.frame.size.y))));
  if (w.offscreen)
    gtk_widget_set_size_request(w.offscreen, std::max(1, static_cast<int>(std::lround(w.frame.size.x))),
                                std::max(1, static_cast<int>(std::lround(w.frame.size.y))));
}

// A deferred window's widgets move into its toplevel when it is first
// shown; the pages among them keep their state.
void undefer(WindowImpl& w) {
  if (!w.offscreen) return;
  GtkWidget* top = gtk_bin_get_child(GTK_BIN(w.offscreen));
  if (top) {
    g_object_ref(top);
    gtk_container_remove(GTK_CONTAINER(w.offscreen), top);
    gtk_container_add(GTK_CONTAINER(w.gtk), top);
    g_object_unref(top);
  }
  gtk_widget_destroy(w.offscreen);
  g_object_unref(w.offscreen);
  w.offscreen = nullptr;
}

void setFrameAndTell(id self, Rect f) {
  WindowImpl& w = win(self);
  bool moved = f.origin.x != w.frame.origin.x || f.origin.y != w.frame.origin.y;
  bool resized = f.size.x != w.frame.size.x || f.size.y != w.frame.size.y;
  w.frame = f;
  if (resized) resizeContent(w);
  if (resized) notify(self, "windowDidResize:", "NSWindowDidResizeNotification");
  if (moved) notify(self, "windowDidMove:", "NSWindowDidMoveNotification");
}

// Finding the monitor that shows a window asks the X server where the
// window lies: a round trip, too slow for a display link's every refresh.
// The links keep the rate they found until a window is placed again (any
// configure event) or the monitors change, which this counts.
uint64_t monitorsMoved = 1;
void onMonitorsMoved() { monitorsMoved++; }

gboolean onConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  id self = static_cast<id>(data);
  WindowImpl& w = win(self);
  GdkWindow* gw = gtk_widget_get_window(widget);
  // The window may now lie on another monitor.
  onMonitorsMoved();
  if (!gw) return FALSE;
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  double width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
  Rect f{{static_cast<double>(x), primaryHeight() - y - height}, {width, height}};
  objc_retain(self);
  setFrameAndTell(self, f);
  objc_release(self);
  (void)w;
  return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  id self = static_cast<id>(data);
  WindowImpl& w = win(self);
  objc_retain(self);
  bool mini = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  bool zoomed = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  bool full = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  // Zooming resizes the window: the delegate hears of it with the new
  // state, whether the size arrives before or after it.
  bool zoomChanged = zoomed != w.zoomed;
  w.zoomed = zoomed;
  if (zoomChanged) notify(self, "windowDidResize:", "NSWindowDidResizeNotification");
  if (mini != w.miniaturized) {
    w.miniaturized = mini;
    notify(self, mini ? "windowDidMiniaturize:" : "windowDidDeminiaturize:",
           mini ? "NSWindowDidMiniaturizeNotification" : "NSWindowDidDeminiaturizeNotification");
  }
  if (full != w.fullScreen) {
    w.fullScreen = full;
    if (full) {
      notify(self, "windowWillEnterFullScreen:", "NSWindowWillEnterFullScreenNotification");
      w.style |= kFullScreen;
      notify(self, "windowDidEnterFullScreen:", "NSWindowDidEnterFullScreenNotification");
    } else {
      w.style &= ~kFullScreen;
      notify(self, "windowDidExitFullScreen:", "NSWindowDidExitFullScreenNotification");
    }
  }
  objc_release(self);
  return FALSE;
}

void setOcclusion(id self, unsigned long state) {
  WindowImpl& w = win(self);
  if (w.occlusion == state) return;
  w.occlusion = state;
  notify(self, "windowDidChangeOcclusionState:", "NSWindowDidChangeOcclusionStateNotification");
}

gboolean onVisibility(GtkWidget*, GdkEventVisibility* e, gpointer data) {
  setOcclusion(static_cast<id>(data), e->state == GDK_VISIBILITY_FULLY_OBSCURED ? 0 : 2);
  return FALSE;
}
gboolean onUnmap(GtkWidget*, GdkEvent*, gpointer data) {
  setOcclusion(static_cast<id>(data), 0);
  return FALSE;
}

gboolean onFocus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  id self = static_cast<id>(data);
  WindowImpl& w = win(self);
  bool in = e->in != 0;
  if (in == w.key) return FALSE;
  objc_retain(self);
  w.key = in;
  if (in) {
    sizeSlot(w);
    placeMenuBar(w);
    SetKeyResponder(w.firstResponder ? w.firstResponder : self);
    if (w.firstResponder && send<bool>(w.firstResponder, sel("respondsToSelector:"), sel("ruvoWindowKeyChanged")))
      send<void>(w.firstResponder, sel("ruvoWindowKeyChanged"));
    notify(self, "windowDidBecomeKey:", "NSWindowDidBecomeKeyNotification");
  } else {
    notify(self, "windowDidResignKey:", "NSWindowDidResignKeyNotification");
  }
  objc_release(self);
  return FALSE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  id self = static_cast<id>(data);
  send<void>(self, sel("performClose:"), nullptr);
  return TRUE;
}

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const int64_t traceStart = keytrace::On() ? keytrace::Now() : 0;
  id self = static_cast<id>(data);
  WindowImpl& w = win(self);
  objc_retain(self);
  directFramesDone(w.gtk);
  if (w.blurBehind) {
    // The desktop shows through (blurred where the compositor does so);
    // only the content paints.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  } else if (w.background) {
    RGBA c = colorOf(w.background);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  w.painting = true;
  if (w.contentView) drawContent(cr, w.contentView, gtk_widget_get_allocated_height(widget));
  w.painting = false;
  w.paints++;
  objc_release(self);
  if (traceStart) keytrace::Painted(traceStart);
  return TRUE;
}

void makeWidgets(id self, bool deferred) {
  WindowImpl& w = win(self);
  if (!gtkReady()) return;
  watchGdkEvents();
  bool popup = !(w.style & kTitled) && (w.style & kNonactivating);
  w.gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(w.gtk);
  if (popup) {
    gtk_window_set_decorated(GTK_WINDOW(w.gtk), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(w.gtk), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.gtk), TRUE);
  }
  gtk_window_set_gravity(GTK_WINDOW(w.gtk), GDK_GRAVITY_STATIC);
  // Where the screen composites, windows can be see-through: they take the
  // screen's visual with alpha (chosen before the window exists on the
  // server), and effect views exist.
  defineEffectViews();
  GdkScreen* screen = gtk_widget_get_screen(w.gtk);
  if (gdk_screen_is_composited(screen))
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.gtk, rgba);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  w.slot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  w.area = gtk_drawing_area_new();
  gtk_widget_set_hexpand(w.area, TRUE);
  gtk_widget_set_vexpand(w.area, TRUE);
  gtk_widget_set_can_focus(w.area, TRUE);
  gtk_widget_add_events(w.area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK |
                                    GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                    GDK_TOUCHPAD_GESTURE_MASK);
  gtk_widget_add_events(w.gtk, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
  gtk_box_pack_start(GTK_BOX(box), w.slot, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w.area, TRUE, TRUE, 0);
  if (deferred) {
    w.offscreen = gtk_offscreen_window_new();
    g_object_ref_sink(w.offscreen);
    gtk_container_add(GTK_CONTAINER(w.offscreen), box);
    gtk_widget_show_all(w.offscreen);
  } else {
    gtk_container_add(GTK_CONTAINER(w.gtk), box);
    gtk_widget_show_all(box);
  }
  sizeSlot(w);
  g_signal_connect(w.gtk, "configure-event", G_CALLBACK(onConfigure), self);
  g_signal_connect(w.gtk, "window-state-event", G_CALLBACK(onWindowState), self);
  g_signal_connect(w.gtk, "visibility-notify-event", G_CALLBACK(onVisibility), self);
  g_signal_connect(w.gtk, "unmap-event", G_CALLBACK(onUnmap), self);
  g_signal_connect(w.gtk, "focus-in-event", G_CALLBACK(onFocus), self);
  g_signal_connect(w.gtk, "focus-out-event", G_CALLBACK(onFocus), self);
  g_signal_connect(w.gtk, "delete-event", G_CALLBACK(onDelete), self);
  g_signal_connect(w.area, "draw", G_CALLBACK(onDraw), self);
  g_object_set_data(G_OBJECT(w.gtk), "ruvo-nswindow", self);
  g_object_set_data(G_OBJECT(w.area), "ruvo-nswindow", self);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.gtk),
                                   send<long>(application(), sel("activationPolicy")) != 0 || popup);
}

// ---- NSWindow ----

id initWindow(id self, SEL, Rect content, unsigned long style, unsigned long, bool deferred) {
  auto* w = new WindowImpl;
  w->self = self;
  w->style = style;
  w->number = ++nextNumber;
  reinterpret_cast<foundation::Box*>(self)->impl = w;
  byNumber()[w->number] = self;
  makeWidgets(self, deferred);
  w->frame = frameRectFor(content, style);
  id view = send<id>(send<id>(reinterpret_cast<id>(objc_getClass("NSView")), sel("alloc")),
                     sel("initWithFrame:"), Rect{{0, 0}, content.size});
  send<void>(self, sel("setContentView:"), view);
  objc_release(view);
  if (w->gtk) {
    gtk_window_set_default_size(GTK_WINDOW(w->gtk), std::max(1, static_cast<int>(w->frame.size.x)),
                                std::max(1, static_cast<int>(w->frame.size.y)));
    applyFrame(*w);
  }
  return self;
}

void deallocWindow(id self, SEL) {
  forgetWindowEvents(self);
  if (WindowImpl* w = winOf(self)) {
    byNumber().erase(w->number);
    if (w->contentView) setViewWindow(w->contentView, nullptr);
    if (w->parent)
      if (WindowImpl* p = winOf(w->parent)) std::erase(p->children, self);
    for (id c : w->children)
      if (WindowImpl* cw = winOf(c)) cw->parent = nullptr;
  }
  delete foundation::implOf(self);
  reinterpret_cast<foundation::Box*>(self)->impl = nullptr;
  object_dispose(self);
}

Rect classContentRect(id, SEL, Rect frame, unsigned long style) { return contentRectFor(frame, style); }
Rect classFrameRect(id, SEL, Rect content, unsigned long style) { return frameRectFor(content, style); }
Rect contentRectForFrame(id self, SEL, Rect frame) { return contentRectFor(frame, win(self).style); }
Rect frameRectForContent(id self, SEL, Rect content) { return frameRectFor(content, win(self).style); }
Rect contentLayoutRect(id self, SEL) {
  Rect c = contentRectFor(win(self).frame, win(self).style);
  return Rect{{0, 0}, c.size};
}

void setReleasedWhenClosed(id self, SEL, bool on) { win(self).releasedWhenClosed = on; }
void setDelegate(id self, SEL, id d) { win(self).delegate = d; }
id getDelegate(id self, SEL) { return win(self).delegate; }
void setTitle(id self, SEL, id t) {
  WindowImpl& w = win(self);
  w.title = foundation::StringText(t);
  if (w.gtk) gtk_window_set_title(GTK_WINDOW(w.gtk), w.title.c_str());
}
id getTitle(id self, SEL) { return objc_autorelease(foundation::NewString(win(self).title)); }
void ignoreLong(id, SEL, long) {}
void ignoreBool(id, SEL, bool) {}
void ignoreObject(id, SEL, id) {}
// Only the window manager's title bar exists here: the standard buttons are
// not ours to lay out.
id standardWindowButton(id, SEL, unsigned long) { return nullptr; }
void setToolbar(id self, SEL, id t) {
  WindowImpl& w = win(self);
  objc_retain(t);
  objc_release(w.toolbar);
  w.toolbar = t;
}
id getToolbar(id self, SEL) { return win(self).toolbar; }
void setMinSize(id self, SEL, Point s) {
  win(self).minSize = s;
  applyGeometryHints(win(self));
}
void setMaxSize(id self, SEL, Point s) {
  win(self).maxSize = s;
  applyGeometryHints(win(self));
}
Point getMinSize(id self, SEL) { return win(self).minSize; }
Point getMaxSize(id self, SEL) { return win(self).maxSize; }
void setMovable(id self, SEL, bool on) { win(self).movable = on; }
bool isMovable(id self, SEL) { return win(self).movable; }
void setHidesOnDeactivate(id self, SEL, bool on) { win(self).hidesOnDeactivate = on; }
void setCollectionBehavior(id self, SEL, unsigned long b) { win(self).collection = static_cast<long>(b); }
unsigned long collectionBehavior(id self, SEL) { return static_cast<unsigned long>(win(self).collection); }
void setLevel(id self, SEL, long level) {
  WindowImpl& w = win(self);
  w.level = level;
  if (w.gtk) gtk_window_set_keep_above(GTK_WINDOW(w.gtk), level > 0);
}
long getLevel(id self, SEL) { return win(self).level; }

// The work area of the primary monitor, in AppKit coordinates.
Rect primaryVisible() {
  std::vector<ScreenInfo> s = displayScreens();
  if (s.empty()) return Rect{};
  return s[0].visible;
}
void center(id self, SEL) {
  WindowImpl& w = win(self);
  Rect v = primaryVisible();
  Rect f = w.frame;
  f.origin.x = std::round(v.origin.x + (v.size.x - f.size.x) / 2);
  // AppKit puts a centred window a little above the middle.
  f.origin.y = std::round(v.origin.y + (v.size.y - f.size.y) * 2 / 3);
  setFrameAndTell(self, f);
  applyFrame(w);
}
Rect getFrame(id self, SEL) { return win(self).frame; }
void setFrameDisplay(id self, SEL, Rect f, bool) {
  WindowImpl& w = win(self);
  f.size.x = std::clamp(f.size.x, w.minSize.x, w.maxSize.x);
  f.size.y = std::clamp(f.size.y, w.minSize.y, w.maxSize.y);
  setFrameAndTell(self, f);
  applyFrame(w);
}
void setFrameOrigin(id self, SEL, Point p) {
  Rect f = win(self).frame;
  f.origin = p;
  setFrameDisplay(self, nullptr, f, true);
}
void setHasShadow(id self, SEL, bool on) { win(self).hasShadow = on; }
bool hasShadow(id self, SEL) { return win(self).hasShadow; }
void setAlphaValue(id self, SEL, double a) {
  WindowImpl& w = win(self);
  w.alpha = a;
  if (w.gtk) gtk_widget_set_opacity(w.gtk, a);
}
double alphaValue(id self, SEL) { return win(self).alpha; }
void setOpaque(id self, SEL, bool on) { win(self).opaque = on; }
bool isOpaque(id self, SEL) { return win(self).opaque; }
void setBackgroundColor(id self, SEL, id c) {
  WindowImpl& w = win(self);
  objc_retain(c);
  objc_release(w.background);
  w.background = c;
  if (w.area) gtk_widget_queue_draw(w.area);
  followLook(w);
}
id backgroundColor(id self, SEL) { return win(self).background; }

bool makeFirstResponder(id self, SEL, id r) {
  WindowImpl& w = win(self);
  if (r == w.firstResponder) return true;
  if (w.firstResponder && send<bool>(w.firstResponder, sel("respondsToSelector:"), sel("resignFirstResponder")) &&
      !send<bool>(w.firstResponder, sel("resignFirstResponder")))
    return false;
  if (r && send<bool>(r, sel("respondsToSelector:"), sel("acceptsFirstResponder")) &&
      !send<bool>(r, sel("acceptsFirstResponder")))
    r = nullptr;
  if (r && send<bool>(r, sel("respondsToSelector:"), sel("becomeFirstResponder")) &&
      !send<bool>(r, sel("becomeFirstResponder")))
    r = nullptr;
  w.firstResponder = r;
  if (w.key) SetKeyResponder(r ? r : self);
  return true;
}
id firstResponder(id self, SEL) { return win(self).firstResponder; }
// Key-view selection: the view after (or before) the given one in the
// key-view loop becomes first responder; while it takes the focus, the
// window says from which direction (1 forwards, 2 backwards).
long keyViewDirection = 0;
void selectKeyView(id self, id target, long direction) {
  if (!target) return;
  keyViewDirection = direction;
  send<bool>(self, sel("makeFirstResponder:"), target);
  keyViewDirection = 0;
}
void selectFollowing(id self, SEL, id v) { selectKeyView(self, v ? send<id>(v, sel("nextKeyView")) : nullptr, 1); }
void selectPreceding(id self, SEL, id v) { selectKeyView(self, v ? send<id>(v, sel("previousKeyView")) : nullptr, 2); }
long keyViewSelectionDirection(id, SEL) { return keyViewDirection; }

void setContentView(id self, SEL, id v) {
  WindowImpl& w = win(self);
  if (v == w.contentView) return;
  if (w.contentView) {
    setViewWindow(w.contentView, nullptr);
    objc_release(w.contentView);
  }
  w.contentView = objc_retain(v);
  if (v) {
    setViewWindow(v, self);
    Rect c = contentRectFor(w.frame, w.style);
    send<void>(v, sel("setFrame:"), Rect{{0, 0}, c.size});
  }
  if (w.area) gtk_widget_queue_draw(w.area);
}
id contentView(id self, SEL) { return win(self).contentView; }
unsigned long styleMask(id self, SEL) { return win(self).style; }
void setStyleMask(id self, SEL, unsigned long s) {
  WindowImpl& w = win(self);
  bool menuBefore = bearsMenu(w);
  w.style = (s & ~kFullScreen) | (w.style & kFullScreen);
  if (w.gtk) {
    gtk_window_set_resizable(GTK_WINDOW(w.gtk), (s & kResizable) != 0);
    gtk_window_set_deletable(GTK_WINDOW(w.gtk), (s & 2) != 0);
    if (bearsMenu(w) != menuBefore) sizeSlot(w);
  }
}

// Ordering a window in does not make it key (makeKeyWindow does): the
// window manager is asked not to focus it on map.
void showWidget(WindowImpl& w) {
  w.visible = true;
  if (!w.gtk) return;
  if (!gtk_widget_get_visible(w.gtk)) {
    undefer(w);
    gtk_window_set_focus_on_map(GTK_WINDOW(w.gtk), FALSE);
    applyFrame(w);
    gtk_widget_show(w.gtk);
    applyFrame(w);
    applyInputShape(w);
    applyXProperties(w);
  }
}
// The X properties that ask the desktop for a look: blur behind the
// window while an effect view shows (for compositors that blur), and the
// theme variant of the window's appearance.
void applyXProperties(WindowImpl& w) {
  GdkWindow* gw = w.gtk ? gtk_widget_get_window(w.gtk) : nullptr;
  if (!gw) return;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ::Window x = GDK_WINDOW_XID(gw);
  Atom blur = XInternAtom(dpy, "_KDE_NET_WM_BLUR_BEHIND_REGION", False);
  if (w.blurBehind)
    XChangeProperty(dpy, x, blur, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
  else
    XDeleteProperty(dpy, x, blur);
  Atom variant = XInternAtom(dpy, "_GTK_THEME_VARIANT", False);
  std::string name = w.appearance ? foundation::StringText(send<id>(w.appearance, sel("name"))) : "";
  if (name.empty()) {
    XDeleteProperty(dpy, x, variant);
  } else {
    const char* v = name.find("Dark") != std::string::npos ? "dark" : "light";
    XChangeProperty(dpy, x, variant, XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(v), static_cast<int>(std::strlen(v)));
  }
  XFlush(dpy);
}
void setWindowAppearance(id self, SEL, id a) {
  WindowImpl& w = win(self);
  objc_retain(a);
  objc_release(w.appearance);
  w.appearance = a;
  applyXProperties(w);
  followLook(w);
}
id windowAppearance(id self, SEL) { return win(self).appearance; }
void invalidateShadow(id, SEL) {}

// The child of the root that holds an X window (a window manager's frame,
// or the window itself). The window manager may destroy a frame at any
// moment (a window it unmaps leaves its frame): a frame gone meanwhile
// ends the walk instead of an X error, which would end the program.
::Window topOf(Display* dpy, ::Window x) {
  ::Window root = GDK_ROOT_WINDOW();
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  for (int depth = 0; depth < 8; depth++) {
    ::Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, x, &r, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    if (parent == root || parent == 0) break;
    x = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gd);
  return x;
}
// Position in the root's stacking (bottom 0); -1 when not there.
int stackIndex(Display* dpy, ::Window top) {
  ::Window r = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  int at = -1;
  if (XQueryTree(dpy, GDK_ROOT_WINDOW(), &r, &parent, &kids, &n))
    for (unsigned i = 0; i < n; i++)
      if (kids[i] == top) at = static_cast<int>(i);
  if (kids) XFree(kids);
  return at;
}

// A window manager frames a window it maps on its own time, and stacks it
// then: a window just mapped is waited for until it is on the screen in its
// frame, so that it can be stacked after that. A manager that frames it
// after the wait puts it on top of what was ordered meanwhile, so the bound
// is one a loaded machine keeps (a manager is quick when idle: a few ms).
void awaitManaged(::Window x) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  if (XGetSelectionOwner(dpy, XInternAtom(dpy, "WM_S0", False)) == 0) return;
  const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) {
    XSync(dpy, False);
    ::Window top = topOf(dpy, x);
    XWindowAttributes wa{};
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    // The window itself, not its frame: a window hidden a moment ago can
    // still sit in the frame of its last mapping, shown, until the manager
    // has let it go; the manager then frames it anew and stacks it on its
    // own time.
    bool shown = XGetWindowAttributes(dpy, x, &wa) && wa.map_state == IsViewable;
    // Managed: in the manager's frame, or marked by a manager that frames
    // nothing (WM_STATE).
    bool managed = top != x;
    if (shown && !managed) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      Atom state = XInternAtom(dpy, "WM_STATE", False);
      managed = XGetWindowProperty(dpy, x, state, 0, 2, False, state, &type, &format, &n, &after, &data) == Success &&
                type == state && n > 0;
      if (data) XFree(data);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    if (shown && managed) return;
    g_usleep(2000);
  }
}

// Mode 1 above, -1 below the other window (number 0: all), 0 out. As in
// AppKit the order holds when the call returns: a window manager restacks
// on its own time, so the stacking is awaited (briefly).
void orderWindow(id self, SEL, long mode, long other) {
  WindowImpl& w = win(self);
  if (mode == 0) {
    w.visible = false;
    if (w.gtk) gtk_widget_hide(w.gtk);
    setOcclusion(self, 0);
    return;
  }
  bool mapping = w.gtk && !gtk_widget_get_visible(w.gtk);
  showWidget(w);
  GdkWindow* gw = w.gtk ? gtk_widget_get_window(w.gtk) : nullptr;
  if (!gw) return;
  if (mapping) awaitManaged(GDK_WINDOW_XID(gw));
  auto it = byNumber().find(other);
  WindowImpl* o = it == byNumber().end() ? nullptr : winOf(it->second);
  GdkWindow* ogw = o && o->gtk ? gtk_widget_get_window(o->gtk) : nullptr;
  if (ogw && gdk_window_is_visible(ogw))
    gdk_window_restack(gw, ogw, mode > 0);
  else if (mode > 0)
    gdk_window_raise(gw);
  else
    gdk_window_lower(gw);
  if (!ogw || !gdk_window_is_visible(ogw)) return;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  for (int i = 0; i < 25; i++) {
    XSync(dpy, False);
    ::Window self = GDK_WINDOW_XID(gw), them = GDK_WINDOW_XID(ogw);
    ::Window top = topOf(dpy, self), otherTop = topOf(dpy, them);
    int a = stackIndex(dpy, top), b = stackIndex(dpy, otherTop);
    if (a < 0 || b < 0 || (mode > 0 ? a > b : a < b)) break;
    // A window manager stacks a window it maps again where it likes, and
    // may not follow a restack request for it: its frame (or the window
    // itself) is restacked directly once it is on the screen.
    if (top != self || otherTop != them) {
      XWindowAttributes wa{};
      gdk_x11_display_error_trap_push(gdk_display_get_default());
      if (XGetWindowAttributes(dpy, top, &wa) && wa.map_state == IsViewable) {
        // The other window keeps its place; this one goes next to it.
        XWindowChanges ch{};
        ch.sibling = otherTop;
        ch.stack_mode = mode > 0 ? Above : Below;
        XConfigureWindow(dpy, top, CWSibling | CWStackMode, &ch);
      }
      gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    }
    g_usleep(2000);
  }
}
void orderFront(id self, SEL, id) { send<void>(self, sel("orderWindow:relativeTo:"), 1L, 0L); }
void orderBack(id self, SEL, id) { send<void>(self, sel("orderWindow:relativeTo:"), -1L, 0L); }
void orderOut(id self, SEL, id) { send<void>(self, sel("orderWindow:relativeTo:"), 0L, 0L); }
void orderFrontRegardless(id self, SEL) { orderFront(self, nullptr, nullptr); }
bool canBecomeKey(id self, SEL) {
  const WindowImpl& w = win(self);
  return (w.style & kTitled) || !(w.style & kNonactivating);
}
void makeKeyWindow(id self, SEL) {
  WindowImpl& w = win(self);
  if (!w.gtk || !send<bool>(self, sel("canBecomeKeyWindow"))) return;
  gtk_window_present(GTK_WINDOW(w.gtk));
  if (GdkWindow* gw = gtk_widget_get_window(w.gtk))
    gdk_window_focus(gw, gtk_get_current_event_time());
}
void makeKeyAndOrderFront(id self, SEL, id) {
  orderFront(self, nullptr, nullptr);
  makeKeyWindow(self, nullptr);
}
bool isKeyWindow(id self, SEL) { return win(self).key; }
bool isVisible(id self, SEL) {
  const WindowImpl& w = win(self);
  return w.visible && !w.miniaturized;
}
void miniaturize(id self, SEL, id) {
  WindowImpl& w = win(self);
  if (w.gtk) gtk_window_iconify(GTK_WINDOW(w.gtk));
}
void deminiaturize(id self, SEL, id) {
  WindowImpl& w = win(self);
  if (!w.gtk) return;
  w.visible = true;
  gtk_window_deiconify(GTK_WINDOW(w.gtk));
  gtk_window_present(GTK_WINDOW(w.gtk));
}
bool isMiniaturized(id self, SEL) { return win(self).miniaturized; }
void zoom(id self, SEL, id) {
  WindowImpl& w = win(self);
  if (!w.gtk) return;
  if (w.zoomed)
    gtk_window_unmaximize(GTK_WINDOW(w.gtk));
  else
    gtk_window_maximize(GTK_WINDOW(w.gtk));
}
bool isZoomed(id self, SEL) { return win(self).zoomed; }
void toggleFullScreen(id self, SEL, id) {
  WindowImpl& w = win(self);
  if (!w.gtk) return;
  if (w.fullScreen)
    gtk_window_unfullscreen(GTK_WINDOW(w.gtk));
  else
    gtk_window_fullscreen(GTK_WINDOW(w.gtk));
}
void close(id self, SEL) {
  WindowImpl& w = win(self);
  if (w.closing) return;
  w.closing = true;
  objc_retain(self);
  notify(self, "windowWillClose:", "NSWindowWillCloseNotification");
  {
    void* pool = objc_autoreleasePoolPush();
    id center = send<id>(reinterpret_cast<id>(objc_getClass("NSNotificationCenter")), sel("defaultCenter"));
    send<void>(center, sel("postNotificationName:object:"),
               objc_autorelease(foundation::NewString("NSWindowWillCloseNotification")), self);
    objc_autoreleasePoolPop(pool);
  }
  orderOut(self, nullptr, nullptr);
  w.closing = false;
  if (w.releasedWhenClosed) objc_release(self);
  objc_release(self);
}
void performClose(id self, SEL, id) {
  WindowImpl& w = win(self);
  if (w.delegate && send<bool>(w.delegate, sel("respondsToSelector:"), sel("windowShouldClose:")) &&
      !send<bool>(w.delegate, sel("windowShouldClose:"), self))
    return;
  send<void>(self, sel("close"));
}
void performZoom(id self, SEL, id s) { zoom(self, nullptr, s); }
void performMiniaturize(id self, SEL, id s) { miniaturize(self, nullptr, s); }
unsigned long occlusionState(id self, SEL) { return win(self).occlusion; }
double backingScaleFactor(id self, SEL) {
  WindowImpl& w = win(self);
  return w.gtk ? gtk_widget_get_scale_factor(w.gtk) : 1;
}
bool sameRect(const Rect& a, const Rect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.x == b.size.x && a.size.y == b.size.y;
}
// The screen that holds the window's centre, else the first; nil without
// screens. Listed again only once the window or the screens have moved.
id windowScreen(id self, SEL) {
  WindowImpl& w = win(self);
  const uint64_t epoch = screenEpoch();
  if (w.screenAt == epoch && sameRect(w.screenFor, w.frame)) return w.screen;
  const Rect f = w.frame;
  double cx = f.origin.x + f.size.x / 2, cy = f.origin.y + f.size.y / 2;
  id all = send<id>(reinterpret_cast<id>(objc_getClass("NSScreen")), sel("screens"));
  unsigned long n = send<unsigned long>(all, sel("count"));
  id found = n ? send<id>(all, sel("objectAtIndex:"), 0UL) : nullptr;
  for (unsigned long i = 0; i < n; i++) {
    id sc = send<id>(all, sel("objectAtIndex:"), i);
    Rect r{};
    reinterpret_cast<void (*)(Rect*, id, SEL)>(objc_msgSend_stret)(&r, sc, sel("frame"));
    if (cx >= r.origin.x && cx < r.origin.x + r.size.x && cy >= r.origin.y && cy < r.origin.y + r.size.y) {
      found = sc;
      break;
    }
  }
  objc_retain(found);
  objc_release(w.screen);
  w.screen = found;
  w.screenFor = f;
  w.screenAt = epoch;
  return found;
}
// The monitor's refresh rate as the X server's RandR reports it, in whole
// frames a second; 0 when unknown.
long screenFramesPerSecond(id self, SEL) {
  if (!gtkReady()) return 0;
  long n = screenNumber(self);
  GdkMonitor* m = n > 0 ? gdk_display_get_monitor(gdk_display_get_default(), static_cast<int>(n - 1)) : nullptr;
  return m ? std::lround(gdk_monitor_get_refresh_rate(m) / 1000.0) : 0;
}
void setSharingType(id self, SEL, unsigned long t) { win(self).sharingType = static_cast<long>(t); }
// The X input shape: empty while the window ignores the mouse, else the
// input rectangles (below the menu slot) when they are set, else all.
void applyInputShape(WindowImpl& w) {
  GdkWindow* gw = w.gtk ? gtk_widget_get_window(w.gtk) : nullptr;
  if (!gw) return;
  if (!w.ignoresMouse && !w.shaped) {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    return;
  }
  cairo_region_t* r = cairo_region_create();
  if (!w.ignoresMouse) {
    int top = w.slot && gtk_widget_get_visible(w.slot) ? gtk_widget_get_allocated_height(w.slot) : 0;
    for (const Rect& q : w.inputRects) {
      cairo_rectangle_int_t c{static_cast<int>(std::floor(q.origin.x)), static_cast<int>(std::floor(q.origin.y)) + top,
                              static_cast<int>(std::ceil(q.size.x)), static_cast<int>(std::ceil(q.size.y))};
      if (c.width > 0 && c.height > 0) cairo_region_union_rectangle(r, &c);
    }
  }
  gdk_window_input_shape_combine_region(gw, r, 0, 0);
  cairo_region_destroy(r);
}
void setIgnoresMouseEvents(id self, SEL, bool on) {
  WindowImpl& w = win(self);
  w.ignoresMouse = on;
  applyInputShape(w);
}
// Takes the mouse only inside these rectangles (x, y, width, height
// quadruples in content points, origin top left); a negative count takes
// it everywhere again. The X server's input shape does what following the
// pointer does on other systems.
void setInputShape(id self, SEL, const double* xywh, long count) {
  WindowImpl& w = win(self);
  w.shaped = count >= 0;
  w.inputRects.clear();
  for (long i = 0; i < count; i++)
    w.inputRects.push_back(Rect{{xywh[4 * i], xywh[4 * i + 1]}, {xywh[4 * i + 2], xywh[4 * i + 3]}});
  applyInputShape(w);
}
bool ignoresMouseEvents(id self, SEL) { return win(self).ignoresMouse; }
long windowNumber(id self, SEL) { return win(self).number; }
void addChildWindow(id self, SEL, id child, long) {
  WindowImpl& w = win(self);
  WindowImpl* c = winOf(child);
  if (!c || c->parent == self) return;
  if (c->parent)
    if (WindowImpl* p = winOf(c->parent)) std::erase(p->children, child);
  c->parent = self;
  w.children.push_back(child);
  if (c->gtk && w.gtk) gtk_window_set_transient_for(GTK_WINDOW(c->gtk), GTK_WINDOW(w.gtk));
}
void removeChildWindow(id self, SEL, id child) {
  WindowImpl& w = win(self);
  WindowImpl* c = winOf(child);
  if (!c || c->parent != self) return;
  c->parent = nullptr;
  std::erase(w.children, child);
  if (c->gtk) gtk_window_set_transient_for(GTK_WINDOW(c->gtk), nullptr);
}
id parentWindow(id self, SEL) { return win(self).parent; }
id childWindows(id self, SEL) {
  id arr = send<id>(reinterpret_cast<id>(objc_getClass("NSMutableArray")), sel("arrayWithCapacity:"), 0UL);
  for (id c : win(self).children) send<void>(arr, sel("addObject:"), c);
  return arr;
}
// Window coordinates are the content's, from the frame's bottom left.
Rect toScreen(id self, SEL, Rect r) {
  const Rect& f = win(self).frame;
  return Rect{{r.origin.x + f.origin.x, r.origin.y + f.origin.y}, r.size};
}
Rect fromScreen(id self, SEL, Rect r) {
  const Rect& f = win(self).frame;
  return Rect{{r.origin.x - f.origin.x, r.origin.y - f.origin.y}, r.size};
}
// The numbers of our windows on screen, front to back: the X stacking
// order of the root's children (a window manager's frames stand for the
// windows they hold).
id windowNumbers(id, SEL, unsigned long) {
  id arr = send<id>(reinterpret_cast<id>(objc_getClass("NSMutableArray")), sel("arrayWithCapacity:"), 0UL);
  if (!gtkReady()) return arr;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ::Window root = GDK_ROOT_WINDOW();
  std::map<::Window, long> tops;
  for (auto& [number, obj] : byNumber()) {
    WindowImpl* w = winOf(obj);
    GdkWindow* gw = w && w->gtk && w->visible ? gtk_widget_get_window(w->gtk) : nullptr;
    if (!gw) continue;
    tops[topOf(dpy, GDK_WINDOW_XID(gw))] = number;
  }
  ::Window r = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, root, &r, &parent, &kids, &n)) return arr;
  for (unsigned i = n; i-- > 0;) {
    auto it = tops.find(kids[i]);
    if (it == tops.end()) continue;
    id num = send<id>(reinterpret_cast<id>(objc_getClass("NSNumber")), sel("numberWithLongLong:"),
                      static_cast<long long>(it->second));
    send<void>(arr, sel("addObject:"), num);
  }
  if (kids) XFree(kids);
  return arr;
}
// NSApp's key window: the one of ours that holds the keyboard, or nil.
id appKeyWindow(id, SEL) {
  for (auto& [number, obj] : byNumber())
    if (WindowImpl* w = winOf(obj); w && w->key) return obj;
  return nullptr;
}
id windowWithNumber(id, SEL, long number) {
  auto it = byNumber().find(number);
  return it == byNumber().end() ? nullptr : it->second;
}
// The window manager's move drag from a press.
void performWindowDrag(id self, SEL, id event) {
  WindowImpl& w = win(self);
  auto* e = event ? dynamic_cast<EventImpl*>(foundation::implOf(event)) : nullptr;
  if (!w.gtk || !e || !e->gdk) return;
  auto* g = static_cast<GdkEvent*>(e->gdk);
  if (g->type != GDK_BUTTON_PRESS) return;
  gtk_window_begin_move_drag(GTK_WINDOW(w.gtk), static_cast<gint>(g->button.button), static_cast<gint>(g->button.x_root),
                             static_cast<gint>(g->button.y_root), g->button.time);
}
bool panelBecomesMain(id, SEL) { return false; }
bool windowBecomesMain(id, SEL) { return true; }
void cancelOperation(id, SEL, id) {}

// ---- the title-bar double click follows GTK's setting ----

// stringForKey: of NSUserDefaults: a string the defaults hold, and for
// "AppleActionOnDoubleClick" (unless set) the desktop's choice from
// gtk-titlebar-double-click.
id defaultsString(id self, SEL, id key) {
  id v = send<id>(self, sel("objectForKey:"), key);
  if (v && send<bool>(v, sel("respondsToSelector:"), sel("UTF8String"))) return v;
  if (foundation::StringText(key) != "AppleActionOnDoubleClick" || !gtkReady()) return nullptr;
  gchar* action = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-titlebar-double-click", &action, nullptr);
  std::string a = action ? action : "";
  g_free(action);
  const char* out = a == "toggle-maximize" ? "Maximize" : a == "minimize" ? "Minimize" : a.empty() ? "" : "None";
  return objc_autorelease(foundation::NewString(out));
}

// ---- NSColor additions ----

id clearColor(id cls, SEL) {
  return send<id>(cls, sel("colorWithSRGBRed:green:blue:alpha:"), 0.0, 0.0, 0.0, 0.0);
}

// ---- NSToolbar ----

struct ToolbarImpl : Impl {
  std::string identifier;
  bool separator = true;
};
id toolbarInit(id self, SEL, id identifier) {
  auto* t = new ToolbarImpl;
  t->identifier = foundation::StringText(identifier);
  reinterpret_cast<foundation::Box*>(self)->impl = t;
  return self;
}
id toolbarIdentifier(id self, SEL) {
  return objc_autorelease(foundation::NewString(as<ToolbarImpl>(self, "NSToolbar").identifier));
}
void toolbarSetSeparator(id self, SEL, bool on) { as<ToolbarImpl>(self, "NSToolbar").separator = on; }
bool toolbarSeparator(id self, SEL) { return as<ToolbarImpl>(self, "NSToolbar").separator; }

// ---- NSTrackingArea ----

struct TrackingImpl : Impl {
  Rect rect{};
  unsigned long options = 0;
  id owner = nullptr;  // not retained
};
id trackingInit(id self, SEL, Rect r, unsigned long options, id owner, id) {
  auto* t = new TrackingImpl;
  t->rect = r;
  t->options = options;
  t->owner = owner;
  reinterpret_cast<foundation::Box*>(self)->impl = t;
  return self;
}
unsigned long trackingOptions(id self, SEL) { return as<TrackingImpl>(self, "NSTrackingArea").options; }

// ---- the display link: ticks of the toplevel's frame clock ----

struct LinkImpl : Impl {
  id view = nullptr;  // not retained, as the target of AppKit's link is not
  SEL action = nullptr;
  bool paused = false, valid = true;
  // The preferred rate (0: every refresh) and the refreshes since the last
  // call of the action: the action runs on every k-th refresh, k the
  // display's rate over the preferred one, so never faster than preferred.
  float preferred = 0;
  long sinceFire = LONG_MAX;
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
  // After a call of the action from the frame clock, the idle that the loop
  // reaches once every source of its priority or higher that was ready has
  // been dispatched; until then refreshes pass without a call. GLib runs
  // only the most urgent ready sources, and the clock's paint runs above
  // idles: actions slower than a refresh would otherwise follow each other
  // with no turn for idles, and a slow main thread would never get to them.
  guint turn = 0;
  // The display's rate, as found for the toplevel rateOf while
  // monitorsMoved was rateAt.
  double rate = 60;
  GdkWindow* rateOf = nullptr;
  uint64_t rateAt = 0;
  // A link that calls on every k-th refresh only (k above 1) waits on its
  // own timer instead of the frame clock: a clock that updates at every
  // refresh wakes the main loop for each one (its phases take a few turns
  // of the loop) to let k - 1 of them pass. The timer is due at dueAt
  // (monotonic µs), k refreshes after the last call was due.
  GSource* timer = nullptr;
  int64_t dueAt = 0;
  ~LinkImpl() override;
};
bool manualLinks = false;
std::vector<id>& links() {
  static auto* v = new std::vector<id>;
  return *v;
}

void unhook(LinkImpl& l) {
  if (l.timer) {
    g_source_destroy(l.timer);
    g_source_unref(l.timer);
    l.timer = nullptr;
  }
  if (!l.clock) return;
  g_signal_handler_disconnect(l.clock, l.handler);
  gdk_frame_clock_end_updating(l.clock);
  g_object_unref(l.clock);
  l.clock = nullptr;
  l.handler = 0;
}
LinkImpl::~LinkImpl() {
  unhook(*this);
  if (turn) g_source_remove(turn);
}

// The refresh rate of the monitor showing the link's view, 60 when unknown.
double linkDisplayRate(LinkImpl& l) {
  ViewImpl* v = viewOf(l.view);
  WindowImpl* w = v ? winOf(v->window) : nullptr;
  GdkWindow* gw = w && w->gtk ? gtk_widget_get_window(w->gtk) : nullptr;
  if (!gw) return 60.0;
  if (l.rateOf == gw && l.rateAt == monitorsMoved) return l.rate;
  GdkDisplay* display = gdk_window_get_display(gw);
  static const bool watched = [display] {
    g_signal_connect(display, "monitor-added", G_CALLBACK(+[](GdkDisplay*, GdkMonitor*) { onMonitorsMoved(); }), nullptr);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(+[](GdkDisplay*, GdkMonitor*) { onMonitorsMoved(); }), nullptr);
    g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed",
                     G_CALLBACK(+[](GdkScreen*) { onMonitorsMoved(); }), nullptr);
    return true;
  }();
  (void)watched;
  GdkMonitor* m = gdk_display_get_monitor_at_window(display, gw);
  int mhz = m ? gdk_monitor_get_refresh_rate(m) : 0;
  l.rate = mhz > 0 ? mhz / 1000.0 : 60.0;
  l.rateOf = gw;
  l.rateAt = monitorsMoved;
  return l.rate;
}

gboolean turnTaken(gpointer data) {
  as<LinkImpl>(static_cast<id>(data), "CADisplayLink").turn = 0;
  return G_SOURCE_REMOVE;
}

// A refresh of the link's display; fair: from the frame clock, the action
// waits for the loop's turn after its last call (a refresh that passes
// meanwhile still counts towards the preferred rate, so the call comes at
// the first refresh after the turn).
// The refreshes from one call of the link's action to the next.
long refreshesPerCall(const LinkImpl& l, double rate) {
  return l.preferred > 0 ? std::max(1L, std::lround(rate / l.preferred)) : 1;
}
long refreshesPerCall(LinkImpl& l) { return l.preferred > 0 ? refreshesPerCall(l, linkDisplayRate(l)) : 1; }

// due: the call is due now whatever the count of refreshes says (the
// link's timer is).
void fireLink(id link, bool fair, bool due = false) {
  auto& l = as<LinkImpl>(link, "CADisplayLink");
  if (!l.valid || l.paused || !l.view) return;
  if (l.preferred > 0 && !due) {
    long every = refreshesPerCall(l);
    if (l.sinceFire < LONG_MAX) l.sinceFire++;
    if (l.sinceFire < every) return;
  }
  if (fair && l.turn) return;
  if (l.preferred > 0) l.sinceFire = 0;
  objc_retain(link);
  keytrace::Woken(keytrace::Wake::Link);
  const int64_t traceStart = keytrace::On() ? keytrace::Now() : 0;
  send<void>(l.view, l.action, link);
  if (traceStart) keytrace::Ticked(traceStart, l.paused);
  if (fair && l.valid && !l.turn) l.turn = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, turnTaken, link, nullptr);
  objc_release(link);
}

void hook(id link);

void onClockUpdate(GdkFrameClock*, gpointer data) {
  id link = static_cast<id>(data);
  auto& l = as<LinkImpl>(link, "CADisplayLink");
  // The window went to a display whose refreshes come faster than the
  // link wants them: its timer paces it from now on.
  if (l.preferred > 0 && refreshesPerCall(l) > 1) {
    unhook(l);
    hook(link);
    return;
  }
  fireLink(link, true);
}

// The link's timer is due: the action is called unless the loop has not
// yet had its turn after a call that ran late, in which case the call
// comes a refresh later. A call more than a refresh late sets the next one k
// refreshes after it, not after the missed time (no calls back to back).
gboolean linkTimerDue(gpointer data) {
  id link = static_cast<id>(data);
  auto& l = as<LinkImpl>(link, "CADisplayLink");
  const int64_t now = g_get_monotonic_time();
  // The display's rate, read once for the call (it is kept until the
  // window is placed again or the monitors change, neither of which the
  // action's own run sees).
  const double rate = linkDisplayRate(l);
  const double refresh = 1e6 / rate;
  const long every = refreshesPerCall(l, rate);
  if (l.turn) {
    l.dueAt = now + std::llround(refresh);
    g_source_set_ready_time(l.timer, l.dueAt);
    return G_SOURCE_CONTINUE;
  }
  // As the frame clock of a window not shown stands still, so does the
  // link of a view in one.
  ViewImpl* v = viewOf(l.view);
  WindowImpl* w = v ? winOf(v->window) : nullptr;
  GdkWindow* gw = w && w->gtk ? gtk_widget_get_window(w->gtk) : nullptr;
  if (!gw || !gdk_window_is_viewable(gw)) {
    l.dueAt = now + std::llround(refresh * double(every));
    g_source_set_ready_time(l.timer, l.dueAt);
    return G_SOURCE_CONTINUE;
  }
  l.dueAt += std::llround(refresh * double(every));
  if (l.dueAt <= now) l.dueAt = now + std::llround(refresh * double(every));
  g_source_set_ready_time(l.timer, l.dueAt);
  objc_retain(link);
  fireLink(link, false, true);
  // A call that ran past the next one's time would be followed by it at
  // once: the loop takes its turn first. Other calls leave the loop asleep
  // until then, and idles run meanwhile anyway.
  if (l.timer && l.valid && !l.paused && !l.turn && g_get_monotonic_time() >= l.dueAt)
    l.turn = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, turnTaken, link, nullptr);
  // The display's rate or the preferred one changed so that every refresh
  // is wanted: the frame clock paces the link again.
  if (l.timer && l.valid && !l.paused && refreshesPerCall(l, rate) <= 1) {
    unhook(l);
    hook(link);
  }
  objc_release(link);
  return G_SOURCE_CONTINUE;
}

gboolean linkTimerDispatch(GSource*, GSourceFunc fn, gpointer data) { return fn(data); }
GSourceFuncs linkTimerFuncs = {nullptr, nullptr, linkTimerDispatch, nullptr, nullptr, nullptr};

// An unpaused link follows the frame clock of the toplevel showing its
// view, or its own timer where it calls on every k-th refresh only; the
// first call comes at the next refresh either way. The timer runs at the
// frame clock's priority.
void hook(id link) {
  auto& l = as<LinkImpl>(link, "CADisplayLink");
  if (manualLinks || !l.valid || l.paused || l.clock || l.timer) return;
  ViewImpl* v = viewOf(l.view);
  WindowImpl* w = v ? winOf(v->window) : nullptr;
  GdkWindow* gw = w && w->gtk ? gtk_widget_get_window(w->gtk) : nullptr;
  GdkFrameClock* clock = gw ? gdk_window_get_frame_clock(gw) : nullptr;
  if (!clock) return;
  if (refreshesPerCall(l) > 1) {
    l.timer = g_source_new(&linkTimerFuncs, sizeof(GSource));
    g_source_set_priority(l.timer, GDK_PRIORITY_REDRAW);
    g_source_set_callback(l.timer, linkTimerDue, link, nullptr);
    g_source_set_name(l.timer, "CADisplayLink");
    l.dueAt = g_get_monotonic_time() + std::llround(1e6 / linkDisplayRate(l));
    g_source_set_ready_time(l.timer, l.dueAt);
    g_source_attach(l.timer, nullptr);
    return;
  }
  l.clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  l.handler = g_signal_connect(clock, "update", G_CALLBACK(onClockUpdate), link);
  gdk_frame_clock_begin_updating(clock);
}

id displayLink(id self, SEL, id target, SEL action) {
  auto* l = new LinkImpl;
  l->view = target ? target : self;
  l->action = action;
  id link = foundation::makeObject(objc_getClass("CADisplayLink"), l);
  links().push_back(link);
  return objc_autorelease(link);
}
void linkSetPaused(id self, SEL, bool on) {
  auto& l = as<LinkImpl>(self, "CADisplayLink");
  l.paused = on;
  if (on)
    unhook(l);
  else
    hook(self);
}
bool linkPaused(id self, SEL) { return as<LinkImpl>(self, "CADisplayLink").paused; }
struct FrameRateRange {
  float minimum, maximum, preferred;
};
void linkSetPreferredRange(id self, SEL, FrameRateRange r) {
  auto& l = as<LinkImpl>(self, "CADisplayLink");
  float was = l.preferred;
  l.preferred = r.preferred > 0 ? r.preferred : std::max(r.maximum, 0.0f);
  // A running link moves between the frame clock and its timer.
  if (l.preferred != was && (l.clock || l.timer) && (l.timer != nullptr) != (refreshesPerCall(l) > 1)) {
    unhook(l);
    hook(self);
  }
}
FrameRateRange linkPreferredRange(id self, SEL) {
  float p = as<LinkImpl>(self, "CADisplayLink").preferred;
  return {p, p, p};
}
void linkAddToRunLoop(id self, SEL, id, id) { hook(self); }
void linkInvalidate(id self, SEL) {
  auto& l = as<LinkImpl>(self, "CADisplayLink");
  l.valid = false;
  unhook(l);
}
void linkDealloc(id self, SEL) {
  std::erase(links(), self);
  delete foundation::implOf(self);
  reinterpret_cast<foundation::Box*>(self)->impl = nullptr;
  object_dispose(self);
}

// ---- NSTimer and NSRunLoop's timers ----

struct TimerImpl : Impl {
  double interval = 0;
  id target = nullptr;  // retained while scheduled
  SEL action = nullptr;
  id info = nullptr;  // retained
  bool repeats = false, valid = true;
  guint source = 0;
  ~TimerImpl() override {
    if (source) g_source_remove(source);
    objc_release(info);
  }
};

id timerWith(id cls, SEL, double interval, id target, SEL action, id info, bool repeats) {
  auto* t = new TimerImpl;
  t->interval = interval;
  t->target = target;
  t->action = action;
  t->info = objc_retain(info);
  t->repeats = repeats;
  return objc_autorelease(foundation::makeObject(reinterpret_cast<Class>(cls), t));
}
void timerInvalidate(id self, SEL) {
  auto& t = as<TimerImpl>(self, "NSTimer");
  if (!t.valid) return;
  t.valid = false;
  if (t.source) {
    g_source_remove(t.source);
    t.source = 0;
    id target = t.target;
    t.target = nullptr;
    objc_release(target);
    objc_release(self);  // the run loop's reference
  }
}
bool timerValid(id self, SEL) { return as<TimerImpl>(self, "NSTimer").valid; }
id timerInfo(id self, SEL) { return as<TimerImpl>(self, "NSTimer").info; }

gboolean fireTimer(gpointer data) {
  id self = static_cast<id>(data);
  auto& t = as<TimerImpl>(self, "NSTimer");
  objc_retain(self);
  bool again = t.repeats && t.valid;
  if (!again) t.source = 0;
  void* pool = objc_autoreleasePoolPush();
  keytrace::Woken(keytrace::Wake::Timer);
  if (t.valid && t.target) send<void>(t.target, t.action, self);
  objc_autoreleasePoolPop(pool);
  if (!again && t.valid) {
    t.valid = false;
    id target = t.target;
    t.target = nullptr;
    objc_release(target);
    objc_release(self);  // the run loop's reference
  }
  objc_release(self);
  return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

id mainRunLoop(id cls, SEL) {
  static id loop = foundation::makeObject(reinterpret_cast<Class>(cls), new Impl);
  return loop;
}
void addTimer(id, SEL, id timer, id) {
  auto& t = as<TimerImpl>(timer, "NSTimer");
  if (!t.valid || t.source) return;
  objc_retain(timer);
  objc_retain(t.target);
  guint ms = t.interval <= 0 ? 0 : static_cast<guint>(std::min(86400000.0, std::ceil(t.interval * 1000)));
  GSource* s = g_timeout_source_new(ms);
  g_source_set_priority(s, G_PRIORITY_DEFAULT);
  g_source_set_callback(s, fireTimer, timer, nullptr);
  t.source = g_source_attach(s, static_cast<GMainContext*>(system::RunLoopContext(CFRunLoopGetMain())));
  g_source_unref(s);
}

// ---- run-loop observers: before waiting, from the main context's poll ----

struct ObserverImpl : Impl {
  unsigned long activities = 0;
  bool repeats = false, added = false, valid = true;
  void (*callout)(const void*, unsigned long, void*) = nullptr;
  void* info = nullptr;
};
std::vector<id>& observers() {
  static auto* v = new std::vector<id>;
  return *v;
}
GPollFunc realPoll = nullptr;

constexpr unsigned long kBeforeWaiting = 0x20;

// The main loop is about to sleep: tell the observers that wait for it
// (a one-shot observer goes after its call).
void beforeWaiting() {
  std::vector<id> due;
  for (id o : observers())
    if (as<ObserverImpl>(o, "CFRunLoopObserver").activities & kBeforeWaiting) due.push_back(o);
  for (id o : due) {
    auto& ob = as<ObserverImpl>(o, "CFRunLoopObserver");
    if (!ob.valid) continue;
    if (!ob.repeats) {
      ob.valid = false;
      std::erase(observers(), o);
    }
    ob.callout(o, kBeforeWaiting, ob.info);
    if (!ob.repeats) objc_release(o);
  }
}

gint wrappedPoll(GPollFD* fds, guint n, gint timeout) {
  if (timeout != 0 && !observers().empty()) beforeWaiting();
  return realPoll(fds, n, timeout);
}

struct ObserverContext {
  long version;
  void* info;
};
extern "C" const void* CFRunLoopObserverCreate(const void*, unsigned long activities, bool repeats, long,
                                               void (*callout)(const void*, unsigned long, void*),
                                               ObserverContext* context) {
  auto* o = new ObserverImpl;
  o->activities = activities;
  o->repeats = repeats;
  o->callout = callout;
  o->info = context ? context->info : nullptr;
  static Class k = [] {
    Class c = foundation::defineClass("CFRunLoopObserver", objc_getClass("NSObject"));
    objc_registerClassPair(c);
    return c;
  }();
  return foundation::makeObject(k, o);
}
extern "C" void CFRunLoopAddObserver(const void*, const void* observer, const void*) {
  if (!observer) return;
  auto& o = as<ObserverImpl>(observer, "CFRunLoopObserver");
  if (o.added || !o.valid) return;
  o.added = true;
  id obj = static_cast<id>(const_cast<void*>(observer));
  observers().push_back(objc_retain(obj));
  GMainContext* ctx = static_cast<GMainContext*>(system::RunLoopContext(CFRunLoopGetMain()));
  if (!realPoll) {
    realPoll = g_main_context_get_poll_func(ctx);
    g_main_context_set_poll_func(ctx, wrappedPoll);
  }
}
extern "C" void CFRunLoopObserverInvalidate(const void* observer) {
  if (!observer) return;
  auto& o = as<ObserverImpl>(observer, "CFRunLoopObserver");
  if (!o.valid) return;
  o.valid = false;
  id obj = static_cast<id>(const_cast<void*>(observer));
  auto it = std::find(observers().begin(), observers().end(), obj);
  if (it != observers().end()) {
    observers().erase(it);
    objc_release(obj);
  }
}

}  // namespace

void windowEffectsChanged(id window) {
  WindowImpl* w = winOf(window);
  if (!w) return;
  w->blurBehind = windowHoldsEffect(w->contentView);
  applyXProperties(*w);
  if (w->area) gtk_widget_queue_draw(w->area);
}

void followMenuBarLook() {
  for (const auto& [number, window] : byNumber())
    if (WindowImpl* w = winOf(window); w && holdsMenuBar(*w)) {
      followLook(*w);
      return;
    }
}

void windowNeedsDisplay(id window) {
  if (WindowImpl* w = winOf(window))
    if (w->area) gtk_widget_queue_draw(w->area);
}

namespace {

void paintLayer(cairo_t* cr, id layer, double w, double h) {
  double bg[4];
  if (quartz::LayerBackground(layer, bg)) {
    cairo_set_source_rgba(cr, bg[0], bg[1], bg[2], bg[3]);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
  }
  const void* contents = quartz::LayerContents(layer);
  const quartz::Image* img = quartz::ImageOf(contents);
  if (!img || img->bitsPerPixel != 32 || w <= 0 || h <= 0) return;
  // 0x2002 is cairo's ARGB32 on a little-endian machine (B, G, R, A in
  // memory, premultiplied), 0x2006 its RGB24 (the fourth byte skipped);
  // other layouts are turned into them first.
  bool native = (img->bitmapInfo == 0x2002 || img->bitmapInfo == 0x2006) && img->bytesPerRow % 4 == 0 &&
                img->width <= INT32_MAX && img->height <= INT32_MAX;
  // An opaque picture is copied, not blended: the server's compositing of
  // alpha is the slow part of showing a frame.
  bool opaque = quartz::ImageOpaque(contents);
  std::vector<uint8_t> copy;
  const uint8_t* px = img->bytes;
  size_t stride = img->bytesPerRow;
  if (!native) {
    if (img->width > 1 << 15 || img->height > 1 << 15) return;
    stride = img->width * 4;
    copy.resize(stride * img->height);
    bool rgba = (img->bitmapInfo & 0x7000) != 0x2000;  // byte order: R, G, B, A in memory
    for (size_t y = 0; y < img->height; y++)
      for (size_t x = 0; x < img->width; x++) {
        const uint8_t* s = img->bytes + y * img->bytesPerRow + x * 4;
        uint8_t* d = copy.data() + y * stride + x * 4;
        d[0] = rgba ? s[2] : s[0], d[1] = s[1], d[2] = rgba ? s[0] : s[2], d[3] = s[3];
      }
    px = copy.data();
  }
  cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(px), opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                           static_cast<int>(img->width),
                                                           static_cast<int>(img->height), static_cast<int>(stride));
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_scale(cr, w / img->width, h / img->height);
  cairo_set_source_surface(cr, s, 0, 0);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
  // One image pixel per device pixel: copy, do not filter.
  if (std::abs(img->width - w * sx) < 0.5 && std::abs(img->height - h * sy) < 0.5)
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(s);
}

void drawTree(cairo_t* cr, id v, double x, double y) {
  ViewImpl& impl = view(v);
  if (impl.hidden) return;
  double w = impl.frame.size.x, h = impl.frame.size.y;
  if (impl.needsDisplay) {
    impl.needsDisplay = false;
    if (impl.layer && send<bool>(v, sel("respondsToSelector:"), sel("wantsUpdateLayer")) &&
        send<bool>(v, sel("wantsUpdateLayer")))
      send<void>(v, sel("updateLayer"));
  }
  cairo_save(cr);
  // A layer that masks to its rounded bounds clips the view and its
  // subviews.
  if (auto l = impl.layer ? metal::LayerOf(impl.layer) : nullptr) {
    double r = 0;
    {
      std::lock_guard lock(metal::Mutex());
      if (l->look.masksToBounds) r = std::min({l->look.cornerRadius, w / 2, h / 2});
    }
    if (r > 0) {
      RoundedRectPath(cr, x, y, w, h, r);
      cairo_clip(cr);
    }
  }
  cairo_save(cr);
  cairo_translate(cr, x, y);
  if (impl.layer) paintLayer(cr, impl.layer, w, h);
  cairo_restore(cr);
  bool flipped = send<bool>(v, sel("isFlipped"));
  std::vector<id> subs = impl.subviews;
  for (id s : subs) {
    ViewImpl& si = view(s);
    double sy = flipped ? si.frame.origin.y : h - si.frame.origin.y - si.frame.size.y;
    drawTree(cr, s, x + si.frame.origin.x, y + sy);
  }
  cairo_restore(cr);
}

}  // namespace

void drawContent(void* cairo, id contentView, double height) {
  auto* cr = static_cast<cairo_t*>(cairo);
  ViewImpl& v = view(contentView);
  objc_retain(contentView);
  drawTree(cr, contentView, v.frame.origin.x, height - v.frame.origin.y - v.frame.size.y);
  objc_release(contentView);
}

void defineWindows(Class window, Class root) {
  quartz::Install();
  Class w = window;
  method(w, "initWithContentRect:styleMask:backing:defer:", initWindow,
         "@64@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16Q48Q56B64");
  method(w, "dealloc", deallocWindow, "v16@0:8");
  const char* rectT = "{CGRect={CGPoint=dd}{CGSize=dd}}56@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16Q48";
  method(w, "contentRectForFrameRect:styleMask:", classContentRect, rectT, true);
  method(w, "frameRectForContentRect:styleMask:", classFrameRect, rectT, true);
  const char* rect1 = "{CGRect={CGPoint=dd}{CGSize=dd}}48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16";
  method(w, "contentRectForFrameRect:", contentRectForFrame, rect1);
  method(w, "frameRectForContentRect:", frameRectForContent, rect1);
  method(w, "contentLayoutRect", contentLayoutRect, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(w, "setReleasedWhenClosed:", setReleasedWhenClosed, "v20@0:8B16");
  method(w, "setDelegate:", setDelegate, "v24@0:8@16");
  method(w, "delegate", getDelegate, "@16@0:8");
  method(w, "setTitle:", setTitle, "v24@0:8@16");
  method(w, "title", getTitle, "@16@0:8");
  method(w, "setTabbingMode:", ignoreLong, "v24@0:8q16");
  method(w, "setTitleVisibility:", ignoreLong, "v24@0:8q16");
  method(w, "setTitlebarAppearsTransparent:", ignoreBool, "v20@0:8B16");
  method(w, "setRepresentedURL:", ignoreObject, "v24@0:8@16");
  method(w, "setDocumentEdited:", ignoreBool, "v20@0:8B16");
  method(w, "standardWindowButton:", standardWindowButton, "@24@0:8Q16");
  method(w, "setToolbar:", setToolbar, "v24@0:8@16");
  method(w, "toolbar", getToolbar, "@16@0:8");
  method(w, "setMinSize:", setMinSize, "v32@0:8{CGSize=dd}16");
  method(w, "setMaxSize:", setMaxSize, "v32@0:8{CGSize=dd}16");
  method(w, "minSize", getMinSize, "{CGSize=dd}16@0:8");
  method(w, "maxSize", getMaxSize, "{CGSize=dd}16@0:8");
  method(w, "setMovable:", setMovable, "v20@0:8B16");
  method(w, "isMovable", isMovable, "B16@0:8");
  method(w, "setHidesOnDeactivate:", setHidesOnDeactivate, "v20@0:8B16");
  method(w, "setCollectionBehavior:", setCollectionBehavior, "v24@0:8Q16");
  method(w, "collectionBehavior", collectionBehavior, "Q16@0:8");
  method(w, "setLevel:", setLevel, "v24@0:8q16");
  method(w, "level", getLevel, "q16@0:8");
  method(w, "center", center, "v16@0:8");
  method(w, "frame", getFrame, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(w, "setFrame:display:", setFrameDisplay, "v52@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16B48");
  method(w, "setFrameOrigin:", setFrameOrigin, "v32@0:8{CGPoint=dd}16");
  method(w, "setHasShadow:", setHasShadow, "v20@0:8B16");
  method(w, "hasShadow", hasShadow, "B16@0:8");
  method(w, "setAlphaValue:", setAlphaValue, "v24@0:8d16");
  method(w, "alphaValue", alphaValue, "d16@0:8");
  method(w, "setOpaque:", setOpaque, "v20@0:8B16");
  method(w, "isOpaque", isOpaque, "B16@0:8");
  method(w, "setBackgroundColor:", setBackgroundColor, "v24@0:8@16");
  method(w, "backgroundColor", backgroundColor, "@16@0:8");
  method(w, "makeFirstResponder:", makeFirstResponder, "B24@0:8@16");
  method(w, "selectKeyViewFollowingView:", selectFollowing, "v24@0:8@16");
  method(w, "selectKeyViewPrecedingView:", selectPreceding, "v24@0:8@16");
  method(w, "keyViewSelectionDirection", keyViewSelectionDirection, "q16@0:8");
  method(w, "firstResponder", firstResponder, "@16@0:8");
  method(w, "setContentView:", setContentView, "v24@0:8@16");
  method(w, "contentView", contentView, "@16@0:8");
  method(w, "styleMask", styleMask, "Q16@0:8");
  method(w, "setStyleMask:", setStyleMask, "v24@0:8Q16");
  method(w, "orderWindow:relativeTo:", orderWindow, "v32@0:8q16q24");
  method(w, "orderFront:", orderFront, "v24@0:8@16");
  method(w, "orderBack:", orderBack, "v24@0:8@16");
  method(w, "orderOut:", orderOut, "v24@0:8@16");
  method(w, "orderFrontRegardless", orderFrontRegardless, "v16@0:8");
  method(w, "makeKeyWindow", makeKeyWindow, "v16@0:8");
  method(w, "makeKeyAndOrderFront:", makeKeyAndOrderFront, "v24@0:8@16");
  method(w, "canBecomeKeyWindow", canBecomeKey, "B16@0:8");
  method(w, "canBecomeMainWindow", windowBecomesMain, "B16@0:8");
  method(w, "isKeyWindow", isKeyWindow, "B16@0:8");
  method(w, "isVisible", isVisible, "B16@0:8");
  method(w, "miniaturize:", miniaturize, "v24@0:8@16");
  method(w, "deminiaturize:", deminiaturize, "v24@0:8@16");
  method(w, "isMiniaturized", isMiniaturized, "B16@0:8");
  method(w, "zoom:", zoom, "v24@0:8@16");
  method(w, "isZoomed", isZoomed, "B16@0:8");
  method(w, "toggleFullScreen:", toggleFullScreen, "v24@0:8@16");
  method(w, "close", close, "v16@0:8");
  method(w, "performClose:", performClose, "v24@0:8@16");
  method(w, "performZoom:", performZoom, "v24@0:8@16");
  method(w, "performMiniaturize:", performMiniaturize, "v24@0:8@16");
  method(w, "occlusionState", occlusionState, "Q16@0:8");
  method(w, "backingScaleFactor", backingScaleFactor, "d16@0:8");
  method(w, "screen", windowScreen, "@16@0:8");
  method(w, "setSharingType:", setSharingType, "v24@0:8Q16");
  method(w, "setIgnoresMouseEvents:", setIgnoresMouseEvents, "v20@0:8B16");
  method(w, "ignoresMouseEvents", ignoresMouseEvents, "B16@0:8");
  method(w, "ruvoSetInputShape:count:", setInputShape, "v32@0:8^d16q24");
  method(w, "windowNumber", windowNumber, "q16@0:8");
  method(w, "setAppearance:", setWindowAppearance, "v24@0:8@16");
  method(w, "appearance", windowAppearance, "@16@0:8");
  method(w, "invalidateShadow", invalidateShadow, "v16@0:8");
  method(w, "addChildWindow:ordered:", addChildWindow, "v32@0:8@16q24");
  method(w, "removeChildWindow:", removeChildWindow, "v24@0:8@16");
  method(w, "parentWindow", parentWindow, "@16@0:8");
  const char* rr = "{CGRect={CGPoint=dd}{CGSize=dd}}48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16";
  method(w, "convertRectToScreen:", toScreen, rr);
  method(w, "convertRectFromScreen:", fromScreen, rr);
  method(w, "childWindows", childWindows, "@16@0:8");
  method(w, "performWindowDragWithEvent:", performWindowDrag, "v24@0:8@16");
  method(w, "windowNumbersWithOptions:", windowNumbers, "@24@0:8Q16", true);
  method(objc_getClass("NSApplication"), "windowWithWindowNumber:", windowWithNumber, "@24@0:8q16");
  if (!class_respondsToSelector(objc_getClass("NSApplication"), sel("keyWindow")))
    method(objc_getClass("NSApplication"), "keyWindow", appKeyWindow, "@16@0:8");
  windowClass = w;
  panelClass = foundation::defineClass("NSPanel", w);
  method(panelClass, "canBecomeMainWindow", panelBecomesMain, "B16@0:8");
  method(panelClass, "cancelOperation:", cancelOperation, "v24@0:8@16");
  objc_registerClassPair(panelClass);

  method(objc_getClass("NSColor"), "clearColor", clearColor, "@16@0:8", true);
  defineColors();
  if (Class screen = objc_getClass("NSScreen"))
    method(screen, "maximumFramesPerSecond", screenFramesPerSecond, "q16@0:8");
  defineScreenGamut();
  if (!class_respondsToSelector(objc_getClass("NSUserDefaults"), sel("stringForKey:")))
    method(objc_getClass("NSUserDefaults"), "stringForKey:", defaultsString, "@24@0:8@16");

  Class tb = foundation::defineClass("NSToolbar", root);
  method(tb, "initWithIdentifier:", toolbarInit, "@24@0:8@16");
  method(tb, "identifier", toolbarIdentifier, "@16@0:8");
  method(tb, "setShowsBaselineSeparator:", toolbarSetSeparator, "v20@0:8B16");
  method(tb, "showsBaselineSeparator", toolbarSeparator, "B16@0:8");
  objc_registerClassPair(tb);

  Class ta = foundation::defineClass("NSTrackingArea", root);
  method(ta, "initWithRect:options:owner:userInfo:", trackingInit,
         "@56@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16Q48@56@64");
  method(ta, "options", trackingOptions, "Q16@0:8");
  objc_registerClassPair(ta);

  Class dl = foundation::defineClass("CADisplayLink", root);
  method(dl, "setPaused:", linkSetPaused, "v20@0:8B16");
  method(dl, "isPaused", linkPaused, "B16@0:8");
  method(dl, "setPreferredFrameRateRange:", linkSetPreferredRange, "v28@0:8{CAFrameRateRange=fff}16");
  method(dl, "preferredFrameRateRange", linkPreferredRange, "{CAFrameRateRange=fff}16@0:8");
  method(dl, "addToRunLoop:forMode:", linkAddToRunLoop, "v32@0:8@16@24");
  method(dl, "invalidate", linkInvalidate, "v16@0:8");
  method(dl, "dealloc", linkDealloc, "v16@0:8");
  objc_registerClassPair(dl);
  method(objc_getClass("NSView"), "displayLinkWithTarget:selector:", displayLink, "@32@0:8@16:24");

  Class tm = foundation::defineClass("NSTimer", root);
  method(tm, "timerWithTimeInterval:target:selector:userInfo:repeats:", timerWith, "@52@0:8d16@24:32@40B48", true);
  method(tm, "invalidate", timerInvalidate, "v16@0:8");
  method(tm, "isValid", timerValid, "B16@0:8");
  method(tm, "userInfo", timerInfo, "@16@0:8");
  objc_registerClassPair(tm);
  if (!objc_getClass("NSRunLoop")) {
    Class rl = foundation::defineClass("NSRunLoop", root);
    method(rl, "mainRunLoop", mainRunLoop, "@16@0:8", true);
    method(rl, "currentRunLoop", mainRunLoop, "@16@0:8", true);
    method(rl, "addTimer:forMode:", addTimer, "v32@0:8@16@24");
    objc_registerClassPair(rl);
  }
  const char* cf = "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
  objc::RegisterSymbol(cf, "CFRunLoopObserverCreate", reinterpret_cast<void*>(&CFRunLoopObserverCreate));
  objc::RegisterSymbol(cf, "CFRunLoopAddObserver", reinterpret_cast<void*>(&CFRunLoopAddObserver));
  objc::RegisterSymbol(cf, "CFRunLoopObserverInvalidate", reinterpret_cast<void*>(&CFRunLoopObserverInvalidate));
}

void SetManualDisplayLinks(bool on) {
  manualLinks = on;
  for (id l : links()) {
    if (on)
      unhook(as<LinkImpl>(l, "CADisplayLink"));
    else
      hook(l);
  }
}

int TickDisplayLinks() {
  std::vector<id> due;
  for (id l : links()) {
    auto& li = as<LinkImpl>(l, "CADisplayLink");
    if (li.valid && !li.paused) due.push_back(objc_retain(l));
  }
  for (id l : due) {
    fireLink(l, false);
    objc_release(l);
  }
  return static_cast<int>(due.size());
}

void* windowArea(id window) {
  WindowImpl* w = winOf(window);
  return w ? w->area : nullptr;
}

void* WindowWidget(id window) {
  WindowImpl* w = winOf(window);
  return w ? w->gtk : nullptr;
}

void* WindowHolder(id window) {
  WindowImpl* w = winOf(window);
  return w ? (w->offscreen ? w->offscreen : w->gtk) : nullptr;
}

int WindowPaints(id window) {
  WindowImpl* w = winOf(window);
  return w ? w->paints : 0;
}

int WindowDirectPaints(id window) {
  WindowImpl* w = winOf(window);
  return w ? w->directPaints : 0;
}

bool windowPaintTarget(id window, WindowPaintTarget* out) {
  WindowImpl* w = winOf(window);
  if (!w || !w->gtk || !w->area) return false;
  out->top = w->gtk;
  out->area = w->area;
  out->contentView = w->contentView;
  out->seeThrough = w->blurBehind;
  out->painting = w->painting;
  return true;
}

void windowPaintedDirectly(id window) {
  if (WindowImpl* w = winOf(window)) {
    w->paints++;
    w->directPaints++;
  }
}

unsigned long topLevelOf(unsigned long xid) {
  if (!gtkReady() || !xid) return 0;
  return topOf(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), xid);
}

unsigned long WindowXID(id window) {
  WindowImpl* w = winOf(window);
  GdkWindow* gw = w && w->gtk ? gtk_widget_get_window(w->gtk) : nullptr;
  return gw ? GDK_WINDOW_XID(gw) : 0;
}

}  // namespace compat::appkit
