// NSMenu and NSMenuItem over GTK 3: every menu is a record of its items and
// settings, and, once GTK runs, a GtkMenu (or the application's GtkMenuBar)
// whose widgets follow the record. Titles are shown literally (no mnemonic,
// no markup); key equivalents are named with the Linux keys (Command and
// Control as Ctrl, Option as Alt), and the Mac's full-screen chord is F11
// here. Separators with nothing shown between them show as one, and none
// leads or ends a menu. Linux has no global menu bar: the main
// menu's items live in one GtkMenuBar that the window layer places above
// the content of the focused titled window (MainMenuBar).
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/names.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

constexpr unsigned long kCommand = 1ul << 20, kControl = 1ul << 18, kOption = 1ul << 19, kShift = 1ul << 17;
constexpr unsigned long kKeyMask = kCommand | kControl | kOption | kShift;

struct MenuImpl;

struct ItemImpl : Impl {
  std::string title;
  SEL action = nullptr;
  id target = nullptr;  // not retained, as AppKit does
  std::string key;
  unsigned long mask = kCommand;
  long tag = 0;
  bool enabled = true;
  bool hidden = false;
  bool separator = false;
  bool keyWhenHidden = false;
  long state = 0;
  std::string toolTip;
  id submenu = nullptr;  // retained
  id menu = nullptr;     // the menu holding it, not retained
  GtkWidget* widget = nullptr;  // a reference of our own
  ~ItemImpl() override;
};

struct MenuImpl : Impl {
  std::string title;
  std::vector<id> items;  // retained
  bool autoenables = true;
  long direction = 0;
  id supermenu = nullptr;  // not retained
  GtkWidget* shell = nullptr;  // a GtkMenu of our own reference, or the bar
  bool isMain = false;
  ~MenuImpl() override;
};

Class menuClass, itemClass;
GtkWidget* bar = nullptr;  // the application's menu bar
id mainMenu = nullptr;     // retained

ItemImpl& item(id self) { return as<ItemImpl>(self, "NSMenuItem"); }
MenuImpl& menu(id self) { return as<MenuImpl>(self, "NSMenu"); }

// ---- widgets ----

guint keyval(const std::string& key) {
  if (key.empty()) return 0;
  gunichar c = g_utf8_get_char_validated(key.c_str(), static_cast<gssize>(key.size()));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return 0;
  switch (c) {
    case 0x0D: return GDK_KEY_Return;
    case 0x09: return GDK_KEY_Tab;
    case 0x20: return GDK_KEY_space;
    case 0x08: return GDK_KEY_BackSpace;
    case 0x1B: return GDK_KEY_Escape;
    case 0xF728: return GDK_KEY_Delete;
    case 0xF700: return GDK_KEY_Up;
    case 0xF701: return GDK_KEY_Down;
    case 0xF702: return GDK_KEY_Left;
    case 0xF703: return GDK_KEY_Right;
    case 0xF729: return GDK_KEY_Home;
    case 0xF72B: return GDK_KEY_End;
    case 0xF72C: return GDK_KEY_Page_Up;
    case 0xF72D: return GDK_KEY_Page_Down;
    case 0xF727: return GDK_KEY_Insert;
    case 0xF72E: return GDK_KEY_Print;
    default: break;
  }
  if (c >= 0xF704 && c <= 0xF71B) return GDK_KEY_F1 + (c - 0xF704);
  return gdk_unicode_to_keyval(g_unichar_tolower(c));
}

// Set while a pop-up opened over a view that takes control keys raw (a
// terminal) is up: there Command is typed as Ctrl+Shift, so its items show
// their Command shortcuts with Shift.
bool rawShortcuts = false;

GdkModifierType gdkMods(unsigned long mask) {
  int m = 0;
  if (mask & (kCommand | kControl)) m |= GDK_CONTROL_MASK;
  if (rawShortcuts && (mask & kCommand)) m |= GDK_SHIFT_MASK;
  if (mask & kOption) m |= GDK_MOD1_MASK;
  if (mask & kShift) m |= GDK_SHIFT_MASK;
  return static_cast<GdkModifierType>(m);
}

void activated(GtkMenuItem* w, gpointer data);

// The key an item is typed with here. The Mac's full-screen chord
// (Control-Command-F) cannot be typed on Linux, where Ctrl is Command; F11
// is the Linux key for full screen and stands for it.
struct Chord {
  std::string key;
  unsigned long mask;
};
Chord linuxChord(const ItemImpl& it) {
  if ((it.key == "f" || it.key == "F") && (it.mask & kKeyMask) == (kControl | kCommand)) return {"\uF70E", 0};
  return {it.key, it.mask};
}

bool wantsCheck(const ItemImpl& it) { return it.state != 0; }

// The parts of the item's widget, each following its record.
void applyLabel(ItemImpl& it) {
  if (!it.widget || it.separator) return;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(it.widget));
  if (GTK_IS_LABEL(label) && it.title != gtk_label_get_text(GTK_LABEL(label)))
    gtk_label_set_text(GTK_LABEL(label), it.title.c_str());
}
void applyAccel(ItemImpl& it) {
  if (!it.widget || it.separator) return;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(it.widget));
  Chord c = linuxChord(it);
  if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval(c.key), gdkMods(c.mask));
}
void applyCheck(ItemImpl& it) {
  if (!it.widget || !GTK_IS_CHECK_MENU_ITEM(it.widget)) return;
  g_signal_handlers_block_matched(it.widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(activated),
                                  nullptr);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it.widget), it.state != 0);
  g_signal_handlers_unblock_matched(it.widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                    reinterpret_cast<gpointer>(activated), nullptr);
}
void applyToolTip(ItemImpl& it) {
  if (!it.widget || it.separator) return;
  if (it.toolTip.empty() && !gtk_widget_get_has_tooltip(it.widget)) return;
  gtk_widget_set_tooltip_text(it.widget, it.toolTip.empty() ? nullptr : it.toolTip.c_str());
}
void applySubmenu(ItemImpl& it) {
  if (!it.widget || it.separator) return;
  GtkWidget* sub = it.submenu ? menu(it.submenu).shell : nullptr;
  if (gtk_menu_item_get_submenu(GTK_MENU_ITEM(it.widget)) != sub) gtk_menu_item_set_submenu(GTK_MENU_ITEM(it.widget), sub);
}
// Shows the menu's shown items and, of its separators, those with a shown
// item before them (since the last separator shown) and one after them.
void tidy(MenuImpl& m) {
  bool content = false;          // a shown item since the last separator shown
  bool waiting = false;          // a separator waits for an item after it
  GtkWidget* pending = nullptr;  // its widget
  for (id i : m.items) {
    ItemImpl& it = item(i);
    if (it.separator) {
      if (it.widget) gtk_widget_set_visible(it.widget, FALSE);
      if (!it.hidden && content) {
        waiting = true;
        pending = it.widget;
        content = false;
      }
      continue;
    }
    if (it.widget) gtk_widget_set_visible(it.widget, !it.hidden);
    if (it.hidden) continue;
    if (waiting && pending) gtk_widget_set_visible(pending, TRUE);
    waiting = false;
    content = true;
  }
}

void applyVisible(ItemImpl& it) {
  if (it.menu)
    tidy(menu(it.menu));
  else if (it.widget)
    gtk_widget_set_visible(it.widget, !it.hidden);
}

// Makes the item's widget agree with its record.
void sync(ItemImpl& it) {
  applyLabel(it);
  applyAccel(it);
  applyCheck(it);
  applyToolTip(it);
  applySubmenu(it);
  applyVisible(it);
}

GtkWidget* newWidget(ItemImpl& it, id self) {
  GtkWidget* w;
  if (it.separator) {
    w = gtk_separator_menu_item_new();
  } else {
    w = wantsCheck(it) ? gtk_check_menu_item_new_with_label(it.title.c_str())
                       : gtk_menu_item_new_with_label(it.title.c_str());
    g_signal_connect(w, "activate", G_CALLBACK(activated), self);
  }
  g_object_ref_sink(w);
  return w;
}

// Gives the item a widget of the right kind (a check item once it has a
// state), keeping its place in the menu's shell.
void realize(id self) {
  ItemImpl& it = item(self);
  if (!gtkReady()) return;
  bool check = it.widget && GTK_IS_CHECK_MENU_ITEM(it.widget);
  if (it.widget && (it.separator || check == wantsCheck(it))) {
    sync(it);
    return;
  }
  GtkWidget* old = it.widget;
  GtkWidget* parent = old ? gtk_widget_get_parent(old) : nullptr;
  int pos = -1;
  if (parent) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(parent));
    pos = g_list_index(kids, old);
    g_list_free(kids);
  }
  if (old) gtk_menu_item_set_submenu(GTK_MENU_ITEM(old), nullptr);
  it.widget = newWidget(it, self);
  sync(it);
  if (parent) {
    gtk_container_remove(GTK_CONTAINER(parent), old);
    gtk_menu_shell_insert(GTK_MENU_SHELL(parent), it.widget, pos);
  }
  if (old) g_object_unref(old);
}

// ---- validation and actions ----

// Whether the item can be chosen now: in an auto-enabling menu its action
// must find a target, which may veto it with validateMenuItem:.
bool validate(id self) {
  ItemImpl& it = item(self);
  bool autoenables = it.menu && menu(it.menu).autoenables;
  if (!autoenables || !it.action) return it.enabled;
  id target = it.target ? it.target : targetForAction(it.action);
  if (!target || !send<bool>(target, sel("respondsToSelector:"), it.action)) return false;
  if (send<bool>(target, sel("respondsToSelector:"), sel("validateMenuItem:")))
    return send<bool>(target, sel("validateMenuItem:"), self);
  return true;
}

void validateMenu(id m) {
  for (id i : menu(m).items) {
    ItemImpl& it = item(i);
    if (it.widget && !it.separator) gtk_widget_set_sensitive(it.widget, validate(i));
  }
}

void menuShown(GtkWidget*, gpointer data) { validateMenu(static_cast<id>(data)); }

bool perform(id self) {
  ItemImpl& it = item(self);
  if (!it.action) return false;
  return sendAction(it.action, it.target, self);
}

void activated(GtkMenuItem* w, gpointer data) {
  id self = static_cast<id>(data);
  ItemImpl& it = item(self);
  if (it.submenu) return;
  // GTK has toggled a check item; its state is the owner's to set.
  if (GTK_IS_CHECK_MENU_ITEM(w)) sync(it);
  void* pool = objc_autoreleasePoolPush();
  objc_retain(self);
  perform(self);
  objc_release(self);
  objc_autoreleasePoolPop(pool);
}

ItemImpl::~ItemImpl() {
  objc_release(submenu);
  if (widget) {
    if (GTK_IS_MENU_ITEM(widget) && !separator) {
      g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                           reinterpret_cast<gpointer>(activated), nullptr);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), nullptr);
    }
    if (GtkWidget* p = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(p), widget);
    g_object_unref(widget);
  }
}

MenuImpl::~MenuImpl() {
  for (id i : items) {
    item(i).menu = nullptr;
    objc_release(i);
  }
  if (shell && shell != bar) {
    if (GTK_IS_MENU(shell) && gtk_menu_get_attach_widget(GTK_MENU(shell))) gtk_menu_detach(GTK_MENU(shell));
    gtk_widget_destroy(shell);
    g_object_unref(shell);
  }
}

GtkWidget* newShell(id self) {
  GtkWidget* m = gtk_menu_new();
  g_object_ref_sink(m);
  g_signal_connect(m, "show", G_CALLBACK(menuShown), self);
  return m;
}

// ---- NSMenuItem ----

id itemInit(id self, SEL, id title, SEL action, id key) {
  auto* it = new ItemImpl;
  it->title = foundation::StringText(title);
  it->action = action;
  it->key = foundation::StringText(key);
  reinterpret_cast<foundation::Box*>(self)->impl = it;
  realize(self);
  return self;
}

id itemPlainInit(id self, SEL) {
  if (!foundation::implOf(self)) reinterpret_cast<foundation::Box*>(self)->impl = new ItemImpl;
  realize(self);
  return self;
}

id separatorItem(id, SEL) {
  auto* it = new ItemImpl;
  it->separator = true;
  it->enabled = false;
  id self = foundation::makeObject(itemClass, it);
  realize(self);
  return objc_autorelease(self);
}

void setTitle(id self, SEL, id t) {
  item(self).title = foundation::StringText(t);
  applyLabel(item(self));
}
id title(id self, SEL) { return objc_autorelease(foundation::NewString(item(self).title)); }
void setTarget(id self, SEL, id t) { item(self).target = t; }
id target(id self, SEL) { return item(self).target; }
void setAction(id self, SEL, SEL a) { item(self).action = a; }
SEL action(id self, SEL) { return item(self).action; }
void setTag(id self, SEL, long t) { item(self).tag = t; }
long tag(id self, SEL) { return item(self).tag; }
void setEnabled(id self, SEL, bool on) {
  ItemImpl& it = item(self);
  it.enabled = on;
  if (it.widget && !it.separator) gtk_widget_set_sensitive(it.widget, validate(self));
}
bool isEnabled(id self, SEL) { return item(self).enabled; }
void setHidden(id self, SEL, bool on) {
  item(self).hidden = on;
  applyVisible(item(self));
}
bool isHidden(id self, SEL) { return item(self).hidden; }
void setState(id self, SEL, long s) {
  ItemImpl& it = item(self);
  it.state = s;
  if (it.widget && !it.separator && static_cast<bool>(GTK_IS_CHECK_MENU_ITEM(it.widget)) != wantsCheck(it))
    realize(self);
  else
    applyCheck(it);
}
long state(id self, SEL) { return item(self).state; }
void setToolTip(id self, SEL, id t) {
  item(self).toolTip = foundation::StringText(t);
  applyToolTip(item(self));
}
id toolTip(id self, SEL) {
  const std::string& t = item(self).toolTip;
  return t.empty() ? nullptr : objc_autorelease(foundation::NewString(t));
}
void setKeyEquivalent(id self, SEL, id k) {
  item(self).key = foundation::StringText(k);
  applyAccel(item(self));
}
id keyEquivalent(id self, SEL) { return objc_autorelease(foundation::NewString(item(self).key)); }
void setKeyMask(id self, SEL, unsigned long m) {
  item(self).mask = m;
  applyAccel(item(self));
}
unsigned long keyMask(id self, SEL) { return item(self).mask; }
void setKeyWhenHidden(id self, SEL, bool on) { item(self).keyWhenHidden = on; }
bool keyWhenHidden(id self, SEL) { return item(self).keyWhenHidden; }
bool isSeparator(id self, SEL) { return item(self).separator; }
id itemMenu(id self, SEL) { return item(self).menu; }

void setSubmenu(id self, SEL, id sub) {
  ItemImpl& it = item(self);
  if (sub == it.submenu) return;
  if (it.submenu) menu(it.submenu).supermenu = nullptr;
  objc_retain(sub);
  id old = it.submenu;
  it.submenu = sub;
  if (sub) menu(sub).supermenu = it.menu;
  applySubmenu(it);
  objc_release(old);
}
id submenu(id self, SEL) { return item(self).submenu; }
bool hasSubmenu(id self, SEL) { return item(self).submenu != nullptr; }

// ---- NSMenu ----

id menuInit(id self, SEL, id title) {
  auto* m = new MenuImpl;
  m->title = foundation::StringText(title);
  reinterpret_cast<foundation::Box*>(self)->impl = m;
  if (gtkReady()) m->shell = newShell(self);
  return self;
}
id menuPlainInit(id self, SEL) {
  if (foundation::implOf(self)) return self;
  return menuInit(self, nullptr, nullptr);
}

void addItem(id self, SEL, id i) {
  if (!i) return;
  MenuImpl& m = menu(self);
  ItemImpl& it = item(i);
  objc_retain(i);
  m.items.push_back(i);
  it.menu = self;
  if (it.submenu) menu(it.submenu).supermenu = self;
  if (m.shell && it.widget) {
    if (GtkWidget* p = gtk_widget_get_parent(it.widget)) gtk_container_remove(GTK_CONTAINER(p), it.widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(m.shell), it.widget);
  }
  tidy(m);
}

void removeAllItems(id self, SEL) {
  MenuImpl& m = menu(self);
  std::vector<id> items;
  items.swap(m.items);
  for (id i : items) {
    ItemImpl& it = item(i);
    if (it.widget && gtk_widget_get_parent(it.widget))
      gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(it.widget)), it.widget);
    it.menu = nullptr;
    objc_release(i);
  }
}

id itemArray(id self, SEL) {
  const MenuImpl& m = menu(self);
  id arr = send<id>(reinterpret_cast<id>(objc_getClass("NSMutableArray")), sel("arrayWithCapacity:"), m.items.size());
  for (id i : m.items) send<void>(arr, sel("addObject:"), i);
  return arr;
}
long numberOfItems(id self, SEL) { return static_cast<long>(menu(self).items.size()); }
id itemAtIndex(id self, SEL, long i) {
  const MenuImpl& m = menu(self);
  return i >= 0 && static_cast<size_t>(i) < m.items.size() ? m.items[static_cast<size_t>(i)] : nullptr;
}
void setMenuTitle(id self, SEL, id t) { menu(self).title = foundation::StringText(t); }
id menuTitle(id self, SEL) { return objc_autorelease(foundation::NewString(menu(self).title)); }
void setAutoenables(id self, SEL, bool on) { menu(self).autoenables = on; }
bool autoenables(id self, SEL) { return menu(self).autoenables; }
void setDirection(id self, SEL, long d) {
  MenuImpl& m = menu(self);
  m.direction = d;
  if (m.shell) gtk_widget_set_direction(m.shell, d == 1 ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_NONE);
}
long direction(id self, SEL) { return menu(self).direction; }
id supermenu(id self, SEL) { return menu(self).supermenu; }

// Finds an item (also a hidden one that allows it) whose key equivalent
// the key event matches, in this menu and its submenus, and performs it.
bool performKeyEquivalent(id self, SEL, id event) {
  if (!event) return false;
  std::string chars = foundation::StringText(send<id>(event, sel("charactersIgnoringModifiers")));
  unsigned long flags = send<unsigned long>(event, sel("modifierFlags")) & kKeyMask;
  if (chars.empty()) return false;
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    return s;
  };
  std::string want = fold(chars);
  std::vector<id> items = menu(self).items;
  for (id i : items) {
    ItemImpl& it = item(i);
    if (it.separator) continue;
    if (it.submenu) {
      if (!it.hidden && performKeyEquivalent(it.submenu, nullptr, event)) return true;
      continue;
    }
    Chord c = linuxChord(it);
    if (c.key.empty() || fold(c.key) != want || (c.mask & kKeyMask) != flags) continue;
    if (it.hidden && !it.keyWhenHidden) continue;
    if (!validate(i)) return false;
    objc_retain(i);
    bool done = perform(i);
    objc_release(i);
    return done;
  }
  return false;
}

// Pops the menu up with its top left at location: a point in the view
// (placed on its window's drawing area, so the window manager's frame is
// allowed for), or on the screen without one (AppKit's coordinates, origin
// bottom left). Runs a nested loop until it closes.
bool popUp(id self, SEL, id, Point location, id view) {
  MenuImpl& m = menu(self);
  if (!m.shell || !GTK_IS_MENU(m.shell)) return false;
  GtkMenu* gm = GTK_MENU(m.shell);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  gulong done = g_signal_connect(gm, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer d) {
                                   g_main_loop_quit(static_cast<GMainLoop*>(d));
                                 }),
                                 loop);
  GdkWindow* over = gdk_get_default_root_window();
  GdkRectangle at{static_cast<int>(location.x), static_cast<int>(primaryHeight() - location.y), 1, 1};
  id window = view ? send<id>(view, sel("window")) : nullptr;
  auto* area = window ? static_cast<GtkWidget*>(windowArea(window)) : nullptr;
  id content = window ? send<id>(window, sel("contentView")) : nullptr;
  if (area && gtk_widget_get_window(area) && content) {
    // Rectangles come back through memory (objc_msgSend_stret).
    Rect inContent{};
    reinterpret_cast<void (*)(Rect*, id, SEL, Rect, id)>(objc_msgSend_stret)(
        &inContent, content, sel("convertRect:fromView:"), Rect{location, {0, 0}}, view);
    over = gtk_widget_get_window(area);
    at = GdkRectangle{static_cast<int>(inContent.origin.x),
                      static_cast<int>(send<bool>(content, sel("isFlipped"))
                                           ? inContent.origin.y
                                           : viewOf(content)->frame.size.y - inContent.origin.y),
                      1, 1};
  }
  rawShortcuts = takesControlKeysRaw(window);
  for (id i : m.items) sync(item(i));
  gtk_menu_popup_at_rect(gm, over, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  if (gtk_widget_get_visible(m.shell)) g_main_loop_run(loop);
  if (std::exchange(rawShortcuts, false))
    for (id i : m.items) applyAccel(item(i));
  // The chosen item's activate comes right after the menu's deactivate;
  // let it run before returning.
  while (g_main_context_pending(nullptr) && g_main_context_iteration(nullptr, FALSE)) {
  }
  g_signal_handler_disconnect(gm, done);
  g_main_loop_unref(loop);
  return true;
}

// NSWindow's pointer position in its own coordinates (origin bottom left),
// where a pop-up over the window without a point opens.
Point mouseInWindow(id self, SEL) {
  Point p = send<Point>(reinterpret_cast<id>(objc_getClass("NSEvent")), sel("mouseLocation"));
  Rect out{};
  reinterpret_cast<void (*)(Rect*, id, SEL, Rect)>(objc_msgSend_stret)(&out, self, sel("convertRectFromScreen:"),
                                                                       Rect{p, {0, 0}});
  return out.origin;
}

}  // namespace

void defineMenus(Class root) {
  if (Class window = objc_getClass("NSWindow"))
    method(window, "mouseLocationOutsideOfEventStream", mouseInWindow, "{CGPoint=dd}16@0:8");
  menuClass = foundation::defineClass("NSMenu", root);
  itemClass = foundation::defineClass("NSMenuItem", root);
  Class i = itemClass;
  method(i, "initWithTitle:action:keyEquivalent:", itemInit, "@40@0:8@16:24@32");
  method(i, "init", itemPlainInit, "@16@0:8");
  method(i, "separatorItem", separatorItem, "@16@0:8", true);
  method(i, "setTitle:", setTitle, "v24@0:8@16");
  method(i, "title", title, "@16@0:8");
  method(i, "setTarget:", setTarget, "v24@0:8@16");
  method(i, "target", target, "@16@0:8");
  method(i, "setAction:", setAction, "v24@0:8:16");
  method(i, "action", action, ":16@0:8");
  method(i, "setTag:", setTag, "v24@0:8q16");
  method(i, "tag", tag, "q16@0:8");
  method(i, "setEnabled:", setEnabled, "v20@0:8B16");
  method(i, "isEnabled", isEnabled, "B16@0:8");
  method(i, "setHidden:", setHidden, "v20@0:8B16");
  method(i, "isHidden", isHidden, "B16@0:8");
  method(i, "setState:", setState, "v24@0:8q16");
  method(i, "state", state, "q16@0:8");
  method(i, "setToolTip:", setToolTip, "v24@0:8@16");
  method(i, "toolTip", toolTip, "@16@0:8");
  method(i, "setKeyEquivalent:", setKeyEquivalent, "v24@0:8@16");
  method(i, "keyEquivalent", keyEquivalent, "@16@0:8");
  method(i, "setKeyEquivalentModifierMask:", setKeyMask, "v24@0:8Q16");
  method(i, "keyEquivalentModifierMask", keyMask, "Q16@0:8");
  method(i, "setAllowsKeyEquivalentWhenHidden:", setKeyWhenHidden, "v20@0:8B16");
  method(i, "allowsKeyEquivalentWhenHidden", keyWhenHidden, "B16@0:8");
  method(i, "isSeparatorItem", isSeparator, "B16@0:8");
  method(i, "menu", itemMenu, "@16@0:8");
  method(i, "setSubmenu:", setSubmenu, "v24@0:8@16");
  method(i, "submenu", submenu, "@16@0:8");
  method(i, "hasSubmenu", hasSubmenu, "B16@0:8");
  Class m = menuClass;
  method(m, "initWithTitle:", menuInit, "@24@0:8@16");
  method(m, "init", menuPlainInit, "@16@0:8");
  method(m, "addItem:", addItem, "v24@0:8@16");
  method(m, "removeAllItems", removeAllItems, "v16@0:8");
  method(m, "itemArray", itemArray, "@16@0:8");
  method(m, "numberOfItems", numberOfItems, "q16@0:8");
  method(m, "itemAtIndex:", itemAtIndex, "@24@0:8q16");
  method(m, "setTitle:", setMenuTitle, "v24@0:8@16");
  method(m, "title", menuTitle, "@16@0:8");
  method(m, "setAutoenablesItems:", setAutoenables, "v20@0:8B16");
  method(m, "autoenablesItems", autoenables, "B16@0:8");
  method(m, "setUserInterfaceLayoutDirection:", setDirection, "v24@0:8q16");
  method(m, "userInterfaceLayoutDirection", direction, "q16@0:8");
  method(m, "supermenu", supermenu, "@16@0:8");
  method(m, "performKeyEquivalent:", performKeyEquivalent, "B24@0:8@16");
  method(m, "popUpMenuPositioningItem:atLocation:inView:", popUp, "B48@0:8@16{CGPoint=dd}24@40");
  objc_registerClassPair(menuClass);
  objc_registerClassPair(itemClass);
}

void setMainMenu(id m) {
  if (m == mainMenu) return;
  if (mainMenu) {
    MenuImpl& old = menu(mainMenu);
    old.isMain = false;
    GtkWidget* own = gtkReady() ? newShell(mainMenu) : nullptr;
    for (id i : old.items) {
      ItemImpl& it = item(i);
      if (!it.widget) continue;
      g_object_ref(it.widget);
      if (GtkWidget* p = gtk_widget_get_parent(it.widget)) gtk_container_remove(GTK_CONTAINER(p), it.widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(own), it.widget);
      g_object_unref(it.widget);
    }
    old.shell = own;
  }
  objc_retain(m);
  id previous = mainMenu;
  mainMenu = m;
  if (m && gtkReady()) {
    MenuImpl& mm = menu(m);
    if (!bar) {
      bar = gtk_menu_bar_new();
      g_object_ref_sink(bar);
    }
    GtkWidget* own = mm.shell;
    for (id i : mm.items) {
      ItemImpl& it = item(i);
      if (!it.widget) continue;
      g_object_ref(it.widget);
      if (GtkWidget* p = gtk_widget_get_parent(it.widget)) gtk_container_remove(GTK_CONTAINER(p), it.widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), it.widget);
      g_object_unref(it.widget);
    }
    mm.shell = bar;
    mm.isMain = true;
    if (own) {
      gtk_widget_destroy(own);
      g_object_unref(own);
    }
    gtk_widget_show(bar);
  }
  objc_release(previous);
}

id currentMainMenu() { return mainMenu; }

bool menuItemEnabled(id item) { return validate(item); }

bool performMenuItem(id i) {
  if (!validate(i)) return false;
  void* pool = objc_autoreleasePoolPush();
  objc_retain(i);
  bool done = perform(i);
  objc_release(i);
  objc_autoreleasePoolPop(pool);
  return done;
}

void* MainMenuBar() { return gtkReady() ? (bar ? bar : (bar = GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new())))) : nullptr; }

void* MenuItemWidget(id i) { return item(i).widget; }

}  // namespace compat::appkit
