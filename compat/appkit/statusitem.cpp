// Status-bar items as StatusNotifierItems on the session bus: the icon goes
// out as IconPixmap (18 and 36 px, templates tinted for the appearance),
// the attached menu through libdbusmenu-glib, and the host's Activate and
// ContextMenu come back as left and right mouse-up events (NSApp's
// currentEvent) sent to the button's action. Each item registers with the
// StatusNotifierWatcher, again whenever a watcher appears. While no watcher
// is on the bus (or there is no bus), each item is a GtkStatusIcon in the
// display's XEmbed tray instead, whose clicks come back the same way. The
// button's window is the icon's square at the last click.
#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/names.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr double kIconSide = 24;

Class barClass, itemClass, buttonClass, fontClass, windowClass;

// The frame is in AppKit's screen coordinates, with the origin at the bottom left and y growing
// upwards; placeWindow converts X's points to it.
struct WindowImpl : Impl {
  Rect frame{};
};

struct Observer {
  id observer;
  void* context;
};

// State behind one NSStatusBarButton. The item retains the button and the button points back
// without retaining, which avoids a cycle; ItemImpl's destructor clears the back pointer, so code
// that reaches the item from a button has to check it for null first.
struct ButtonImpl : Impl {
  id item = nullptr;  // not retained
  id target = nullptr;
  SEL action = nullptr;
  // A mask with one bit per event type, 1 << type; it starts empty, so clicks send no action until
  // sendActionOn: sets it.
  unsigned long sendOn = 0;
  id image = nullptr;  // retained
  std::string title, toolTip;
  id window = nullptr;  // retained, after the first click
  std::vector<Observer> observers;
  bool dark = false;
  ~ButtonImpl() override {
    objc_release(image);
    objc_release(window);
  }
};

// State behind one NSStatusItem, which shows itself in one of two ways: exported on the bus at
// path, with registration and menuServer set, or as the fallback icon. With a bus but no watcher
// it has both, so a watcher that turns up later can take it at once.
struct ItemImpl : Impl {
  id button = nullptr;  // retained
  id menu = nullptr;    // retained
  std::string autosaveName;
  int number = 0;
  std::string path;
  guint registration = 0;
  DbusmenuServer* menuServer = nullptr;
  GtkStatusIcon* fallback = nullptr;  // while no watcher takes the item
  bool removed = false;
  ~ItemImpl() override;
};

std::vector<id> items;  // live status items (not retained)
int itemCount = 0;
guint watcherWatch = 0;
bool watcherUp = false;  // a StatusNotifierWatcher owns its name
GDBusNodeInfo* introspection = nullptr;

ItemImpl& item(id self) { return as<ItemImpl>(self, "NSStatusItem"); }
ButtonImpl& btn(id self) { return as<ButtonImpl>(self, "NSStatusBarButton"); }

GDBusConnection* bus() {
  // The address is looked at on each call, but the connection is made once: a failed first attempt
  // leaves b null for the rest of the run, and items then use the fallback.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!addr || !*addr) return nullptr;
  static GDBusConnection* b = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return b;
}

bool appDark() {
  id a = send<id>(application(), sel("effectiveAppearance"));
  id dark = foundation::NewString("NSAppearanceNameDarkAqua");
  id aqua = foundation::NewString("NSAppearanceNameAqua");
  id names = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 2ul);
  send<void>(names, sel("addObject:"), aqua);
  send<void>(names, sel("addObject:"), dark);
  bool out = foundation::StringText(send<id>(a, sel("bestMatchFromAppearancesWithNames:"), names)) ==
             "NSAppearanceNameDarkAqua";
  objc_release(dark);
  objc_release(aqua);
  return out;
}

// ---- the icon ----

// ARGB32 in network byte order, as IconPixmap carries it.
GVariant* pixmap(GdkPixbuf* src, int side, bool tint, bool dark) {
  GdkPixbuf* pb = gdk_pixbuf_scale_simple(src, side, side, GDK_INTERP_BILINEAR);
  if (!pb) return nullptr;
  // The loop reads four bytes a pixel; an image without alpha has three, so an opaque alpha
  // channel is added first.
  if (!gdk_pixbuf_get_has_alpha(pb)) {
    GdkPixbuf* a = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    pb = a;
  }
  int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  std::vector<guchar> out(static_cast<size_t>(side) * side * 4);
  guchar ink = dark ? 255 : 0;
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      // Rows may be padded, so the source steps by stride while the output is packed: at side 18
      // it is 18 * 18 * 4 = 1296 bytes.
      const guchar* p = px + y * stride + x * 4;
      guchar* o = &out[(static_cast<size_t>(y) * side + x) * 4];
      // RGBA becomes ARGB: 10, 20, 30, 200 goes out as 200, 10, 20, 30, or as 200, 255, 255, 255
      // for a template in a dark appearance. The alpha carries a template's shape, so tinting
      // leaves it alone.
      o[0] = p[3];
      o[1] = tint ? ink : p[0];
      o[2] = tint ? ink : p[1];
      o[3] = tint ? ink : p[2];
    }
  g_object_unref(pb);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, out.data(), out.size(), 1);
  return g_variant_new("(ii@ay)", side, side, bytes);
}

GVariant* iconPixmaps(const ButtonImpl& b) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (b.image) {
    auto* pb = static_cast<GdkPixbuf*>(imagePixbuf(b.image));
    bool tint = send<bool>(b.image, sel("isTemplate"));
    for (int side : {18, 36})
      if (pb)
        if (GVariant* v = pixmap(pb, side, tint, b.dark)) g_variant_builder_add_value(&list, v);
  }
  return g_variant_builder_end(&list);
}

// ---- the menu over dbusmenu ----

void itemActivated(DbusmenuMenuitem*, guint, gpointer data) { performMenuItem(static_cast<id>(data)); }

// Copies an NSMenu into dbusmenu items under parent, calling itself for submenus. It is a copy of
// the menu at this moment: titles, states and enabled flags are read here and not followed
// afterwards.
void fillMenu(DbusmenuMenuitem* parent, id menu) {
  long n = send<long>(menu, sel("numberOfItems"));
  for (long i = 0; i < n; i++) {
    id it = send<id>(menu, sel("itemAtIndex:"), i);
    DbusmenuMenuitem* m = dbusmenu_menuitem_new();
    if (send<bool>(it, sel("isSeparatorItem"))) {
      dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      std::string title = foundation::StringText(send<id>(it, sel("title")));
      // dbusmenu labels take '_' as a mnemonic mark: doubled, it shows as itself.
      std::string label;
      for (char c : title) {
        label.push_back(c);
        if (c == '_') label.push_back('_');
      }
      dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      dbusmenu_menuitem_property_set_bool(m, DBUSMENU_MENUITEM_PROP_ENABLED, menuItemEnabled(it));
      long state = send<long>(it, sel("state"));
      // A non-zero state, the mixed one (-1) included, shows as a check mark.
      if (state != 0) {
        dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(m, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
      }
      // An item with a submenu opens it and gets no activation handler; a leaf performs its action
      // through itemActivated.
      if (id sub = send<id>(it, sel("submenu"))) {
        dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        fillMenu(m, sub);
      } else {
        g_signal_connect(m, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(itemActivated), it);
      }
    }
    dbusmenu_menuitem_property_set_bool(m, DBUSMENU_MENUITEM_PROP_VISIBLE, !send<bool>(it, sel("isHidden")));
    dbusmenu_menuitem_child_append(parent, m);
    g_object_unref(m);
  }
}

// Called at export and again from setMenu:. The server is made once per export and stays at the
// item's Menu path, while each call gives it a fresh root; an item without a menu gets an empty
// root, which clears what an earlier menu left there.
void publishMenu(ItemImpl& it) {
  if (!bus()) return;
  if (!it.menuServer) it.menuServer = dbusmenu_server_new((it.path + "/Menu").c_str());
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  if (it.menu) fillMenu(root, it.menu);
  dbusmenu_server_set_root(it.menuServer, root);
  g_object_unref(root);
}

// ---- the StatusNotifierItem ----

void emit(const ItemImpl& it, const char* signal) {
  // Sent without arguments, which fits the NewIcon, NewTitle and NewToolTip signals that callers
  // pass. A host then reads the property again through getProperty.
  if (GDBusConnection* b = bus())
    g_dbus_connection_emit_signal(b, nullptr, it.path.c_str(), kItemInterface, signal, nullptr, nullptr);
}

id itemByPath(const char* path) {
  for (id i : items)
    if (item(i).path == path) return i;
  return nullptr;
}

// The button's window becomes the icon's square around a screen point (X's
// coordinates, top left).
void placeWindow(ButtonImpl& b, int x, int y) {
  // X counts y down from the top and AppKit up from the bottom. On a screen 1080 high, a click at
  // (1900, 10) becomes (1900, 1070), and the 24-unit square around it has its origin at (1888,
  // 1058).
  double h = primaryHeight();
  Point at{static_cast<double>(x), h - y};
  if (!b.window) {
    b.window = foundation::makeObject(windowClass, new WindowImpl);
  }
  as<WindowImpl>(b.window, "NSWindow").frame = Rect{{at.x - kIconSide / 2, at.y - kIconSide / 2}, {kIconSide, kIconSide}};
}

// A click at a screen point: the button's window is placed there, the
// event a mouse-up in it.
void click(id self, int x, int y, unsigned long type) {
  ItemImpl& it = item(self);
  ButtonImpl& b = btn(it.button);
  placeWindow(b, x, y);
  // Types 2 and 4 are the left and right mouse-up events, and their mask bits are 1 << 2 = 4 and 1
  // << 4 = 16.
  unsigned long mask = type == 2 ? 4 : 16;
  void* pool = objc_autoreleasePoolPush();
  // The event's place comes from the real pointer, not from x and y, and is relative to the
  // window: a pointer at (1895, 1065) over a window at (1888, 1058) gives (7, 7).
  Point pointer = send<Point>(cls("NSEvent"), sel("mouseLocation"));
  const Rect& f = as<WindowImpl>(b.window, "NSWindow").frame;
  id event = mouseEvent(type, pointer.x - f.origin.x, pointer.y - f.origin.y, 0, b.window);
  setCurrentEvent(event);
  // The action may remove the item and so let the button go; the extra reference keeps the sender
  // alive until the call returns.
  id sender = objc_retain(it.button);
  if (b.action && (b.sendOn & mask)) sendAction(b.action, b.target, sender);
  objc_release(sender);
  setCurrentEvent(nullptr);
  objc_autoreleasePoolPop(pool);
}

// ---- the fallback: a GtkStatusIcon in the XEmbed tray ----

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The item's image at side pixels (templates tinted for the appearance);
// a clear square for an item without one.
GdkPixbuf* fallbackPixbuf(const ButtonImpl& b, int side) {
  auto* src = b.image ? static_cast<GdkPixbuf*>(imagePixbuf(b.image)) : nullptr;
  GdkPixbuf* pb = src ? gdk_pixbuf_scale_simple(src, side, side, GDK_INTERP_BILINEAR) : nullptr;
  // No image, no pixbuf behind it or a failed scaling all end here; filling with 0 makes each
  // pixel fully transparent. The caller owns the result on both paths.
  if (!pb) {
    pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    gdk_pixbuf_fill(pb, 0);
    return pb;
  }
  if (!gdk_pixbuf_get_has_alpha(pb)) {
    GdkPixbuf* a = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    pb = a;
  }
  // b.image is set here, as pb came from it. The scaled copy is tinted in place, so the image
  // itself keeps its own pixels for the next appearance.
  if (send<bool>(b.image, sel("isTemplate"))) {
    guchar ink = b.dark ? 255 : 0;
    int stride = gdk_pixbuf_get_rowstride(pb);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) {
        guchar* p = px + y * stride + x * 4;
        p[0] = p[1] = p[2] = ink;
      }
  }
  return pb;
}

// The fallback icon's rectangle on the screen, in GDK's coordinates: the
// tray's window for it as the X server has it (GTK learns of the tray's
// sizing and moves later, and may not know them at a first click), else
// where GTK places it.
GdkRectangle fallbackArea(GtkStatusIcon* icon) {
  GdkRectangle area{};
  guint32 xid = gtk_status_icon_get_x11_window_id(icon);
  GdkDisplay* gd = gdk_display_get_default();
  if (xid && GDK_IS_X11_DISPLAY(gd)) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    XWindowAttributes wa{};
    int x = 0, y = 0;
    ::Window child = 0;
    // The tray can destroy its window between these calls; without the trap, the X error would end
    // the process.
    gdk_x11_display_error_trap_push(gd);
    bool ok = XGetWindowAttributes(dpy, xid, &wa) && wa.map_state == IsViewable &&
              XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    if (gdk_x11_display_error_trap_pop(gd) == 0 && ok && wa.width > 0 && wa.height > 0) {
      // X measures in device pixels, GDK in scaled units: at scale 2 a 48-pixel icon at x 3800
      // becomes 24 wide at x 1900.
      int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
      return GdkRectangle{x / scale, y / scale, wa.width / scale, wa.height / scale};
    }
  }
  gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
  return area;
}

// A press on the fallback icon: an item with a menu opens it at the icon
// (as a status item with a menu does); any other reports the click.
void fallbackClick(id self, unsigned long type) {
  ItemImpl& it = item(self);
  if (!it.fallback) return;
  GdkRectangle area = fallbackArea(it.fallback);
  int x = area.x + area.width / 2, y = area.y + area.height / 2;
  if (!it.menu) {
    click(self, x, y, type);
    return;
  }
  ButtonImpl& b = btn(it.button);
  placeWindow(b, x, y);
  // The call below returns when the menu closes, and a chosen action may set another menu or drop
  // the item; this reference keeps the menu alive meanwhile.
  id menu = objc_retain(it.menu);
  // The icon's bottom left corner in AppKit's coordinates: on a screen 1080 high, an icon at y 0
  // and 24 high gives 1056, so the menu hangs from the icon's lower edge.
  Point at{static_cast<double>(area.x), primaryHeight() - (area.y + area.height)};
  send<bool>(menu, sel("popUpMenuPositioningItem:atLocation:inView:"), nullptr, at, nullptr);
  objc_release(menu);
}

void fallbackActivate(GtkStatusIcon*, gpointer self) { fallbackClick(static_cast<id>(self), 2); }
void fallbackPopup(GtkStatusIcon*, guint, guint, gpointer self) { fallbackClick(static_cast<id>(self), 4); }

// Shows the item's fallback icon while no watcher takes the item, with its
// current image, title and tooltip; removes it otherwise.
void updateFallback(id self) {
  ItemImpl& it = item(self);
  // This test decides between the two ways of showing an item, so callers update removed and
  // watcherUp first and then call here.
  bool want = !it.removed && (!bus() || !watcherUp) && gtkReady();
  if (!want) {
    if (it.fallback) {
      // Disconnected before the release, so that no click still on its way reaches the item
      // through self.
      g_signal_handlers_disconnect_by_data(it.fallback, self);
      gtk_status_icon_set_visible(it.fallback, FALSE);
      g_object_unref(it.fallback);
      it.fallback = nullptr;
    }
    return;
  }
  ButtonImpl& b = btn(it.button);
  if (!it.fallback) {
    it.fallback = gtk_status_icon_new();
    // The tray may sort by name; it is taken when the icon is first shown.
    if (!it.autosaveName.empty()) gtk_status_icon_set_name(it.fallback, it.autosaveName.c_str());
    g_signal_connect(it.fallback, "activate", G_CALLBACK(fallbackActivate), self);
    g_signal_connect(it.fallback, "popup-menu", G_CALLBACK(fallbackPopup), self);
  }
  GdkPixbuf* pb = fallbackPixbuf(b, int(kIconSide));
  gtk_status_icon_set_from_pixbuf(it.fallback, pb);
  g_object_unref(pb);
  gtk_status_icon_set_title(it.fallback, b.title.c_str());
  gtk_status_icon_set_tooltip_text(it.fallback, b.toolTip.empty() ? nullptr : b.toolTip.c_str());
  gtk_status_icon_set_visible(it.fallback, TRUE);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void updateFallbacks() {
  std::vector<id> live = items;
  for (id i : live) updateFallback(i);
}

void methodCall(GDBusConnection*, const char*, const char* path, const char*, const char* name, GVariant* params,
                GDBusMethodInvocation* inv, gpointer) {
  id self = itemByPath(path);
  int x = 0, y = 0;
  // Scroll carries an integer and a string, so its arguments do not match and x and y stay 0; it
  // is answered and otherwise ignored.
  if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ii)"))) g_variant_get(params, "(ii)", &x, &y);
  // Answered before the click is handled: the action can run for long, for instance while a menu
  // is open, and the host would wait for the reply all that time.
  g_dbus_method_invocation_return_value(inv, nullptr);
  if (!self) return;
  std::string m = name;
  if (m == "Activate" || m == "SecondaryActivate") click(self, x, y, 2);
  if (m == "ContextMenu") click(self, x, y, 4);
}

GVariant* getProperty(GDBusConnection*, const char*, const char* path, const char*, const char* name, GError** err,
                      gpointer) {
  id self = itemByPath(path);
  if (!self) {
    g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such item");
    return nullptr;
  }
  ItemImpl& it = item(self);
  ButtonImpl& b = btn(it.button);
  std::string p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") {
    std::string id = it.autosaveName.empty() ? "ruvo-" + std::to_string(it.number) : it.autosaveName;
    return g_variant_new_string(id.c_str());
  }
  if (p == "Title" || p == "XAyatanaLabel") return g_variant_new_string(b.title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "IconName") return g_variant_new_string("");
  if (p == "IconPixmap") return iconPixmaps(b);
  // Tells the host to prefer the menu over Activate on a left click, as a status item with a menu
  // behaves.
  if (p == "ItemIsMenu") return g_variant_new_boolean(it.menu != nullptr);
  if (p == "Menu") return g_variant_new_object_path((it.path + "/Menu").c_str());
  if (p == "ToolTip") {
    GVariantBuilder empty;
    g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
    // The fields are icon name, icon pixmaps, title and text; the tooltip goes in as the title,
    // with the rest left empty. g_variant_new consumes the builder.
    return g_variant_new("(sa(iiay)ss)", "", &empty, b.toolTip.c_str(), "");
  }
  g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

const GDBusInterfaceVTable vtable = {methodCall, getProperty, nullptr, {}};

void registerWithWatcher(const ItemImpl& it) {
  GDBusConnection* b = bus();
  if (!b) return;
  // The path, not a bus name, is sent, since one connection can carry several items. No callback
  // is given, so the reply is not waited for.
  g_dbus_connection_call(b, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", it.path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

// Runs when the watch first finds an owner and again after a restart of the watcher, which knows
// nothing of earlier registrations. The flag is set before updateFallbacks, which reads it to take
// the tray icons down.
void watcherAppeared(GDBusConnection*, const char*, const char*, gpointer) {
  watcherUp = true;
  for (id i : items) registerWithWatcher(item(i));
  updateFallbacks();
}

void watcherVanished(GDBusConnection*, const char*, gpointer) {
  watcherUp = false;
  updateFallbacks();
}

// Whether a watcher owns its name now, asked once before the watch on the
// name first answers, so an item does not show in the tray for a moment.
bool watcherOwned(GDBusConnection* b) {
  // Blocks for at most 2000 ms; a failure or timeout counts as no watcher, and the item can show
  // in the tray until watcherAppeared runs.
  GVariant* r = g_dbus_connection_call_sync(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", kWatcher), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

void exportItem(id self) {
  GDBusConnection* b = bus();
  if (!b) {
    updateFallback(self);
    return;
  }
  ItemImpl& it = item(self);
  if (!introspection)
    introspection = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierItem'>"
        "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
        "<method name='SecondaryActivate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
        "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
        "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
        "<property name='Category' type='s' access='read'/><property name='Id' type='s' access='read'/>"
        "<property name='Title' type='s' access='read'/><property name='Status' type='s' access='read'/>"
        "<property name='IconName' type='s' access='read'/>"
        "<property name='IconPixmap' type='a(iiay)' access='read'/>"
        "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
        "<property name='ItemIsMenu' type='b' access='read'/><property name='Menu' type='o' access='read'/>"
        "<property name='XAyatanaLabel' type='s' access='read'/>"
        "<signal name='NewIcon'/><signal name='NewTitle'/><signal name='NewToolTip'/><signal name='NewStatus'>"
        "<arg type='s'/></signal></interface></node>",
        nullptr);
  // Object and menu are put on the bus before the watcher hears of the item, since a host may read
  // its properties as soon as it is announced.
  it.registration =
      g_dbus_connection_register_object(b, it.path.c_str(), introspection->interfaces[0], &vtable, nullptr, nullptr,
                                        nullptr);
  publishMenu(it);
  // For the first item the watch itself calls watcherAppeared if the name has an owner, and that
  // registers each item in items. After that the watch reports just changes of owner, so further
  // items register themselves.
  if (!watcherWatch) {
    watcherUp = watcherOwned(b);
    watcherWatch = g_bus_watch_name_on_connection(b, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, watcherAppeared,
                                                  watcherVanished, nullptr, nullptr);
  } else {
    registerWithWatcher(it);
  }
  updateFallback(self);
}

// Clears each handle after letting it go, so a second run does nothing: removeStatusItem: calls
// it, and the destructor calls it again.
void unexportItem(ItemImpl& it) {
  if (it.registration)
    if (GDBusConnection* b = bus()) g_dbus_connection_unregister_object(b, it.registration);
  it.registration = 0;
  if (it.menuServer) g_object_unref(it.menuServer);
  it.menuServer = nullptr;
}

ItemImpl::~ItemImpl() {
  unexportItem(*this);
  // The impl has no pointer to its own object, so the handlers are found by function here, not by
  // their data as in updateFallback.
  if (fallback) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(fallback, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_handlers_disconnect_matched(fallback, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(fallbackActivate), nullptr);
    g_signal_handlers_disconnect_matched(fallback, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(fallbackPopup), nullptr);
    g_object_unref(fallback);
  }
  // Someone else may still retain the button; with item null, changed and performClick: return
  // early instead of reaching the freed item.
  if (button) btn(button).item = nullptr;
  objc_release(button);
  objc_release(menu);
}

// ---- classes ----

id systemStatusBar(id, SEL) {
  static id b = foundation::makeObject(barClass, new Impl);
  return b;
}

// The requested length is not used. The button is made and the item listed before exportItem,
// which reads the button for the icon and whose D-Bus callbacks find items through the list. The
// result is autoreleased, so the caller has to retain it to keep the item.
id statusItemWithLength(id, SEL, double) {
  auto* it = new ItemImpl;
  it->number = ++itemCount;
  it->path = "/org/ruvo/StatusItem/" + std::to_string(it->number);
  id self = foundation::makeObject(itemClass, it);
  auto* b = new ButtonImpl;
  b->item = self;
  b->dark = appDark();
  it->button = foundation::makeObject(buttonClass, b);
  items.push_back(self);
  exportItem(self);
  return objc_autorelease(self);
}

void removeStatusItem(id, SEL, id self) {
  if (!self) return;
  ItemImpl& it = item(self);
  // Off the list first, so D-Bus calls no longer find it; removed is set before updateFallback,
  // which then takes the tray icon down. The object itself lives on while the caller retains it.
  std::erase(items, self);
  unexportItem(it);
  it.removed = true;
  updateFallback(self);
}

id itemButton(id self, SEL) { return item(self).button; }
void setItemMenu(id self, SEL, id m) {
  ItemImpl& it = item(self);
  // Retain before release: setting the menu the item already has could otherwise free it.
  objc_retain(m);
  objc_release(it.menu);
  it.menu = m;
  if (!it.removed) publishMenu(it);
}
id itemMenu(id self, SEL) { return item(self).menu; }
void setAutosaveName(id self, SEL, id name) { item(self).autosaveName = foundation::StringText(name); }

// Common end of the button's setters for image, title and tooltip, called after the new value is
// stored because host and fallback read it back from the button. A button whose item is gone or
// removed just keeps the value.
void changed(id buttonObj, const char* signal) {
  ButtonImpl& b = btn(buttonObj);
  if (!b.item || item(b.item).removed) return;
  emit(item(b.item), signal);
  if (item(b.item).fallback) updateFallback(b.item);
}
void setButtonTarget(id self, SEL, id t) { btn(self).target = t; }
id buttonTarget(id self, SEL) { return btn(self).target; }
void setButtonAction(id self, SEL, SEL a) { btn(self).action = a; }
SEL buttonAction(id self, SEL) { return btn(self).action; }
long sendActionOn(id self, SEL, unsigned long mask) {
  unsigned long old = btn(self).sendOn;
  btn(self).sendOn = mask;
  return static_cast<long>(old);
}
void setFont(id, SEL, id) {}
void setButtonImage(id self, SEL, id img) {
  ButtonImpl& b = btn(self);
  objc_retain(img);
  objc_release(b.image);
  b.image = img;
  changed(self, "NewIcon");
}
id buttonImage(id self, SEL) { return btn(self).image; }
void setButtonTitle(id self, SEL, id t) {
  btn(self).title = foundation::StringText(t);
  changed(self, "NewTitle");
}
id buttonTitle(id self, SEL) { return objc_autorelease(foundation::NewString(btn(self).title)); }
void setButtonToolTip(id self, SEL, id t) {
  btn(self).toolTip = foundation::StringText(t);
  changed(self, "NewToolTip");
}
id buttonWindow(id self, SEL) { return btn(self).window; }
id buttonAppearance(id, SEL) { return send<id>(application(), sel("effectiveAppearance")); }
void highlight(id, SEL, bool) {}
// The key path and options are not kept: each observer is told of effectiveAppearance changes,
// whatever it asked for. The observer is not retained, so it has to be removed before it goes
// away.
void addButtonObserver(id self, SEL, id observer, id, unsigned long, void* context) {
  btn(self).observers.push_back({observer, context});
}
void removeButtonObserver(id self, SEL, id observer, id) {
  // Drops each entry of this observer at once, whatever key path or context it was added with.
  std::erase_if(btn(self).observers, [&](const Observer& o) { return o.observer == observer; });
}

// Opens the item's menu at its icon (or the pointer) and returns when it
// closes; without a menu, a left click.
void performClick(id self, SEL, id) {
  ButtonImpl& b = btn(self);
  if (!b.item) return;
  id menu = item(b.item).menu;
  if (!menu) {
    click(b.item, 0, 0, 2);
    return;
  }
  Point at = send<Point>(cls("NSEvent"), sel("mouseLocation"));
  if (b.window) {
    const Rect& f = as<WindowImpl>(b.window, "NSWindow").frame;
    at = Point{f.origin.x, f.origin.y};
  }
  send<bool>(menu, sel("popUpMenuPositioningItem:atLocation:inView:"), nullptr, at, nullptr);
}

Rect windowFrame(id self, SEL) { return as<WindowImpl>(self, "NSWindow").frame; }
// The button fills its window: the icon's square.
Rect buttonBounds(id, SEL) { return Rect{{0, 0}, {kIconSide, kIconSide}}; }
// The button fills its window from (0, 0), so a point has the same numbers in both.
Point buttonConvertPoint(id, SEL, Point p, id) { return p; }
Rect buttonConvertRect(id, SEL, Rect r, id) { return r; }
// Replaces NSWindow's dealloc without calling it, as this object holds a WindowImpl with just a
// frame. The impl is deleted before object_dispose frees the memory that points to it.
void statusWindowDealloc(id self, SEL) {
  delete foundation::implOf(self);
  reinterpret_cast<foundation::Box*>(self)->impl = nullptr;
  object_dispose(self);
}

struct FontImpl : Impl {
  double size = 13;
};
id fontOfSize(id, SEL, double size) {
  auto* f = new FontImpl;
  f->size = size > 0 ? size : 13;
  return objc_autorelease(foundation::makeObject(fontClass, f));
}
id digitFont(id, SEL, double size, double) { return fontOfSize(nullptr, nullptr, size); }
double pointSize(id self, SEL) { return as<FontImpl>(self, "NSFont").size; }

DbusmenuServer* quicklist = nullptr;
DbusmenuMenuitem* quicklistRoot = nullptr;

// The dock menu as the application delegate gives it now.
void fillQuicklist() {
  // Deleting a child changes the root's own list, so the loop walks a copy. The old entries go
  // first, which leaves the menu empty if the delegate has none to give.
  GList* old = g_list_copy(dbusmenu_menuitem_get_children(quicklistRoot));
  for (GList* l = old; l; l = l->next) dbusmenu_menuitem_child_delete(quicklistRoot, DBUSMENU_MENUITEM(l->data));
  g_list_free(old);
  id app = application();
  id d = send<id>(app, sel("delegate"));
  if (!d || !send<bool>(d, sel("respondsToSelector:"), sel("applicationDockMenu:"))) return;
  void* pool = objc_autoreleasePoolPush();
  if (id menu = send<id>(d, sel("applicationDockMenu:"), app)) fillMenu(quicklistRoot, menu);
  objc_autoreleasePoolPop(pool);
}

}  // namespace

std::string quicklistPath() {
  if (!bus()) return "";
  constexpr const char* kPath = "/com/canonical/unity/launcherentry/quicklist";
  if (!quicklist) {
    quicklist = dbusmenu_server_new(kPath);
    quicklistRoot = dbusmenu_menuitem_new();
    // When a host announces that it is about to show the menu, the delegate is asked again, so the
    // entries are up to date. The unary plus turns the lambda into a plain function pointer, which
    // G_CALLBACK can cast.
    g_signal_connect(quicklistRoot, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                     G_CALLBACK(+[](DbusmenuMenuitem*, gpointer) -> gboolean {
                       fillQuicklist();
                       return TRUE;
                     }),
                     nullptr);
    dbusmenu_server_set_root(quicklist, quicklistRoot);
  }
  fillQuicklist();
  return kPath;
}

void statusAppearanceChanged() {
  bool dark = appDark();
  // Observers run application code, which may add or remove items and so change the list during
  // the loop.
  std::vector<id> live = items;
  for (id i : live) {
    id buttonObj = item(i).button;
    ButtonImpl& b = btn(buttonObj);
    if (b.dark == dark) continue;
    b.dark = dark;
    // Other images look the same in both appearances and need no new icon; observers are told
    // either way.
    if (b.image && send<bool>(b.image, sel("isTemplate"))) {
      emit(item(i), "NewIcon");
      if (item(i).fallback) updateFallback(i);
    }
    std::vector<Observer> obs = b.observers;
    id path = foundation::NewString("effectiveAppearance");
    for (const Observer& o : obs)
      send<void>(o.observer, sel("observeValueForKeyPath:ofObject:change:context:"), path, buttonObj, nullptr,
                 o.context);
    objc_release(path);
  }
}

// NSWindow has to be registered before this runs, as the window class is derived from it by name.
// Methods are added before objc_registerClassPair. In the type strings each number is a size or
// byte offset: v24@0:8@16 returns nothing and takes 24 bytes, with self at 0, the selector at 8
// and an object at 16.
void defineStatusItems(Class root) {
  barClass = foundation::defineClass("NSStatusBar", root);
  itemClass = foundation::defineClass("NSStatusItem", root);
  buttonClass = foundation::defineClass("NSStatusBarButton", root);
  fontClass = foundation::defineClass("NSFont", root);
  // The button's window is a window of its own kind: only its frame.
  windowClass = foundation::defineClass("NSStatusBarWindow", objc_getClass("NSWindow"));
  method(windowClass, "frame", windowFrame, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(windowClass, "dealloc", statusWindowDealloc, "v16@0:8");
  objc_registerClassPair(windowClass);
  method(barClass, "systemStatusBar", systemStatusBar, "@16@0:8", true);
  method(barClass, "statusItemWithLength:", statusItemWithLength, "@24@0:8d16");
  method(barClass, "removeStatusItem:", removeStatusItem, "v24@0:8@16");
  method(itemClass, "button", itemButton, "@16@0:8");
  method(itemClass, "setMenu:", setItemMenu, "v24@0:8@16");
  method(itemClass, "menu", itemMenu, "@16@0:8");
  method(itemClass, "setAutosaveName:", setAutosaveName, "v24@0:8@16");
  Class b = buttonClass;
  method(b, "setTarget:", setButtonTarget, "v24@0:8@16");
  method(b, "target", buttonTarget, "@16@0:8");
  method(b, "setAction:", setButtonAction, "v24@0:8:16");
  method(b, "action", buttonAction, ":16@0:8");
  method(b, "sendActionOn:", sendActionOn, "q24@0:8Q16");
  method(b, "setFont:", setFont, "v24@0:8@16");
  method(b, "setImage:", setButtonImage, "v24@0:8@16");
  method(b, "image", buttonImage, "@16@0:8");
  method(b, "setTitle:", setButtonTitle, "v24@0:8@16");
  method(b, "title", buttonTitle, "@16@0:8");
  method(b, "setToolTip:", setButtonToolTip, "v24@0:8@16");
  method(b, "window", buttonWindow, "@16@0:8");
  method(b, "bounds", buttonBounds, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(b, "convertPoint:fromView:", buttonConvertPoint, "{CGPoint=dd}40@0:8{CGPoint=dd}16@32");
  method(b, "convertRect:toView:", buttonConvertRect, "{CGRect={CGPoint=dd}{CGSize=dd}}56@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16@48");
  method(b, "effectiveAppearance", buttonAppearance, "@16@0:8");
  method(b, "highlight:", highlight, "v20@0:8B16");
  method(b, "addObserver:forKeyPath:options:context:", addButtonObserver, "v48@0:8@16@24Q32^v40");
  method(b, "removeObserver:forKeyPath:", removeButtonObserver, "v32@0:8@16@24");
  method(b, "performClick:", performClick, "v24@0:8@16");
  method(fontClass, "menuBarFontOfSize:", fontOfSize, "@24@0:8d16", true);
  method(fontClass, "monospacedDigitSystemFontOfSize:weight:", digitFont, "@32@0:8d16d24", true);
  method(fontClass, "pointSize", pointSize, "d16@0:8");
  for (Class k : {barClass, itemClass, buttonClass, fontClass}) objc_registerClassPair(k);
}

}  // namespace compat::appkit
