// A page's context menu: WebKitGTK's context-menu signal hands over the
// menu it is about to show; it becomes an NSMenu whose items carry the
// WKMenuItemIdentifier of their stock action (or the edit selector or
// forwarded tag WebKit uses for it), given to the web view's
// willOpenMenu:withEvent:. What the view leaves in the NSMenu is then
// shown: items that are still WebKit's own keep WebKit's actions (the
// original stock item, or one made from the same stock action when its
// title changed), items the application added perform their NSMenuItem's
// action, and an emptied menu is not shown at all.
#include <gtk/gtk.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/webkit/internal.h"
#include "compat/webkit/webkit.h"

namespace compat::webkit {
namespace {

// How an NSMenuItem names a stock action: an identifier, an edit selector
// or a tag forwarded with forwardContextMenuAction:.
struct StockName {
  WebKitContextMenuAction action;
  const char* identifier;
  const char* selector;
  long tag;
};

const StockName kStock[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "WKMenuItemIdentifierOpenLink", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, "WKMenuItemIdentifierOpenLinkInNewWindow", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "WKMenuItemIdentifierDownloadLinkedFile", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "WKMenuItemIdentifierCopyLink", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, "WKMenuItemIdentifierOpenImageInNewWindow", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "WKMenuItemIdentifierDownloadImage", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "WKMenuItemIdentifierCopyImage", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "WKMenuItemIdentifierCopyImageURL", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, "WKMenuItemIdentifierOpenFrameInNewWindow", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "WKMenuItemIdentifierGoBack", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "WKMenuItemIdentifierGoForward", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, nullptr, nullptr, 11},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "WKMenuItemIdentifierReload", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "WKMenuItemIdentifierCopy", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, nullptr, "cut:", 0},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "WKMenuItemIdentifierPaste", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, nullptr, "delete:", 0},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, nullptr, "selectAll:", 0},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, nullptr, "pasteAsPlainText:", 0},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, nullptr, nullptr, 15},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, nullptr, nullptr, 16},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, nullptr, nullptr, 17},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, nullptr, nullptr, 18},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, nullptr, nullptr, 19},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "WKMenuItemIdentifierInspectElement", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "WKMenuItemIdentifierOpenMediaInNewWindow", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, "WKMenuItemIdentifierOpenMediaInNewWindow", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, "WKMenuItemIdentifierCopyMediaLink", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, "WKMenuItemIdentifierCopyMediaLink", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, "WKMenuItemIdentifierShowHideMediaControls", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP, "WKMenuItemIdentifierToggleMediaLoop", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, "WKMenuItemIdentifierToggleFullScreen", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, "WKMenuItemIdentifierMediaPlay", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, "WKMenuItemIdentifierMediaPause", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, "WKMenuItemIdentifierMediaMute", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "WKMenuItemIdentifierDownloadMedia", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "WKMenuItemIdentifierDownloadMedia", nullptr, 0},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "WKMenuItemIdentifierInsertEmoji", nullptr, 0},
};

const StockName* stockName(WebKitContextMenuAction a) {
  for (const StockName& s : kStock)
    if (s.action == a) return &s;
  return nullptr;
}

// WebKit's menu items are NSMenuItems of this subclass: they answer
// identifier (plain NSMenuItems made by the application do not).
Class itemClass = nullptr;
std::map<id, std::string>& identifiers() {
  static auto* m = new std::map<id, std::string>;
  return *m;
}
id itemIdentifier(id self, SEL) {
  auto it = identifiers().find(self);
  return it == identifiers().end() || it->second.empty() ? nullptr : str(it->second);
}
void itemSetIdentifier(id self, SEL, id v) { identifiers()[self] = text(v); }
void itemDealloc(id self, SEL) {
  identifiers().erase(self);
  struct Super {
    id receiver;
    Class cls;
  } sup{self, objc_getClass("NSMenuItem")};
  reinterpret_cast<void (*)(Super*, SEL)>(objc_msgSendSuper)(&sup, sel("dealloc"));
}
// Selector of WebKit's forwarded menu actions; the items are records of
// the menu WebKit shows, so performing it does nothing here.
void forwardAction(id, SEL, id) {}

// Menu titles without GTK's mnemonic underscores.
std::string plainLabel(const char* label) {
  std::string out;
  if (!label) return out;
  for (const char* p = label; *p; p++) {
    if (*p == '_') {
      if (p[1] == '_') out += *++p;
      continue;
    }
    out += *p;
  }
  return out;
}

// What one native item was when described: WebKit's item and the NSMenuItem
// as it was handed to the view.
struct Described {
  WebKitContextMenuItem* item = nullptr;  // ref
  std::string title;
  bool enabled = true;
  long state = 0;
  id submenu = nullptr;  // not retained (the NSMenuItem holds it)
};

// One context menu from its signal until WebKit dismisses it.
struct Open {
  std::map<id, Described> described;  // NSMenuItems (retained) of WebKit's items
  id menu = nullptr;                  // retained
  ~Open() {
    for (auto& [i, d] : described) {
      g_object_unref(d.item);
      objc_release(i);
    }
    objc_release(menu);
  }
};

// The menu of a view last opened, until the next one or its dismissal.
std::map<WebKitWebView*, Open*>& openMenus() {
  static auto* m = new std::map<WebKitWebView*, Open*>;
  return *m;
}
void forget(WebKitWebView* v) {
  auto it = openMenus().find(v);
  if (it == openMenus().end()) return;
  delete it->second;
  openMenus().erase(it);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkAction* gtkActionOf(WebKitContextMenuItem* item) { return webkit_context_menu_item_get_action(item); }
G_GNUC_END_IGNORE_DEPRECATIONS

id describeMenu(WebKitContextMenu* menu, Open* open);

// The NSMenuItem of one of WebKit's items.
id describeItem(WebKitContextMenuItem* item, Open* open) {
  if (webkit_context_menu_item_is_separator(item)) {
    id sep = objc_retain(send<id>(reinterpret_cast<id>(objc_getClass("NSMenuItem")), sel("separatorItem")));
    open->described[sep] = Described{WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)), "", false, 0, nullptr};
    return sep;
  }
  Described d;
  d.item = WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (GtkAction* a = gtkActionOf(item)) {
    d.title = plainLabel(gtk_action_get_label(a));
    d.enabled = gtk_action_get_sensitive(a);
    if (GTK_IS_TOGGLE_ACTION(a) && gtk_toggle_action_get_active(GTK_TOGGLE_ACTION(a))) d.state = 1;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (GAction* ga = webkit_context_menu_item_get_gaction(item)) {
    d.enabled = d.enabled && g_action_get_enabled(ga);
    if (GVariant* st = g_action_get_state(ga)) {
      if (g_variant_is_of_type(st, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(st)) d.state = 1;
      g_variant_unref(st);
    }
  }
  const StockName* name = stockName(webkit_context_menu_item_get_stock_action(item));
  SEL action = nullptr;
  if (name && name->selector) action = sel(name->selector);
  else if (name && name->tag) action = sel("forwardContextMenuAction:");
  id native = send<id>(send<id>(reinterpret_cast<id>(itemClass), sel("alloc")), sel("initWithTitle:action:keyEquivalent:"),
                       str(d.title), action, str(""));
  if (name && name->identifier) send<void>(native, sel("setIdentifier:"), str(name->identifier));
  if (name && name->tag) send<void>(native, sel("setTag:"), name->tag);
  send<void>(native, sel("setEnabled:"), d.enabled);
  send<void>(native, sel("setState:"), d.state);
  if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) {
    id m = describeMenu(sub, open);
    send<void>(m, sel("setTitle:"), str(d.title));
    send<void>(native, sel("setSubmenu:"), m);
    d.submenu = m;
  }
  open->described[native] = d;
  return native;
}

// An autoreleased NSMenu of WebKit's menu.
id describeMenu(WebKitContextMenu* menu, Open* open) {
  id m = objc_autorelease(send<id>(send<id>(reinterpret_cast<id>(objc_getClass("NSMenu")), sel("alloc")),
                                   sel("initWithTitle:"), str("")));
  send<void>(m, sel("setAutoenablesItems:"), false);
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    send<void>(m, sel("addItem:"), describeItem(WEBKIT_CONTEXT_MENU_ITEM(l->data), open));
  return m;
}

std::vector<id> itemsOf(id menu) {
  std::vector<id> out;
  long n = send<long>(menu, sel("numberOfItems"));
  for (long i = 0; i < n; i++) out.push_back(send<id>(menu, sel("itemAtIndex:"), i));
  return out;
}

// Whether the NSMenu still holds exactly WebKit's items as described.
bool untouched(id menu, WebKitContextMenu* wk, const Open* open) {
  std::vector<id> items = itemsOf(menu);
  GList* l = webkit_context_menu_get_items(wk);
  if (items.size() != g_list_length(l)) return false;
  for (id i : items) {
    auto it = open->described.find(i);
    if (it == open->described.end() || it->second.item != l->data) return false;
    const Described& d = it->second;
    if (send<bool>(i, sel("isHidden"))) return false;
    if (!send<bool>(i, sel("isSeparatorItem"))) {
      if (text(send<id>(i, sel("title"))) != d.title || send<bool>(i, sel("isEnabled")) != d.enabled ||
          send<long>(i, sel("state")) != d.state || send<id>(i, sel("submenu")) != d.submenu)
        return false;
      if (d.submenu) {
        WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(d.item);
        if (!sub || !untouched(d.submenu, sub, open)) return false;
      }
    }
    l = l->next;
  }
  return true;
}

// An application item performs its NSMenuItem's action when chosen.
void performItem(GSimpleAction*, GVariant*, gpointer data) {
  id item = static_cast<id>(data);
  SEL action = send<SEL>(item, sel("action"));
  if (!action) return;
  void* pool = objc_autoreleasePoolPush();
  objc_retain(item);
  appkit::sendAction(action, send<id>(item, sel("target")), item);
  objc_release(item);
  objc_autoreleasePoolPop(pool);
}

WebKitContextMenu* rebuild(id menu, Open* open);

// A new item owned by the caller (WebKit's items start floating).
WebKitContextMenuItem* owned(WebKitContextMenuItem* item) {
  return WEBKIT_CONTEXT_MENU_ITEM(g_object_ref_sink(item));
}
// An item with a submenu made from an NSMenu; the item keeps the submenu.
WebKitContextMenuItem* withSubmenu(const std::string& title, id submenu, Open* open) {
  WebKitContextMenu* sub = rebuild(submenu, open);
  WebKitContextMenuItem* item = owned(webkit_context_menu_item_new_with_submenu(title.c_str(), sub));
  g_object_unref(sub);
  return item;
}

// WebKit's menu item for one NSMenuItem the view left in the menu (null for
// one that is not shown); the caller owns it.
WebKitContextMenuItem* itemFor(id i, Open* open) {
  if (send<bool>(i, sel("isHidden"))) return nullptr;
  if (send<bool>(i, sel("isSeparatorItem"))) return owned(webkit_context_menu_item_new_separator());
  std::string title = text(send<id>(i, sel("title")));
  bool enabled = send<bool>(i, sel("isEnabled"));
  id submenu = send<id>(i, sel("submenu"));
  auto it = open->described.find(i);
  if (it != open->described.end()) {
    const Described& d = it->second;
    WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(d.item);
    bool same = title == d.title && enabled == d.enabled && send<long>(i, sel("state")) == d.state;
    if (submenu) {
      WebKitContextMenu* wkSub = webkit_context_menu_item_get_submenu(d.item);
      if (same && submenu == d.submenu && wkSub && untouched(submenu, wkSub, open))
        return WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(d.item));
      return withSubmenu(title, submenu, open);
    }
    if (same) return WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(d.item));
    if (stock != WEBKIT_CONTEXT_MENU_ACTION_CUSTOM && stock != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) {
      WebKitContextMenuItem* n = owned(webkit_context_menu_item_new_from_stock_action_with_label(stock, title.c_str()));
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (GtkAction* a = gtkActionOf(n)) gtk_action_set_sensitive(a, enabled);
      G_GNUC_END_IGNORE_DEPRECATIONS
      return n;
    }
    // A custom item of WebKit's with a changed title: its own action stays.
    return WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(d.item));
  }
  if (submenu) return withSubmenu(title, submenu, open);
  static unsigned counter = 0;
  std::string name = "ruvo-item-" + std::to_string(++counter);
  GSimpleAction* a = g_simple_action_new(name.c_str(), nullptr);
  g_simple_action_set_enabled(a, enabled);
  g_signal_connect_data(a, "activate", G_CALLBACK(performItem), objc_retain(i),
                        [](gpointer d, GClosure*) { objc_release(static_cast<id>(d)); }, GConnectFlags(0));
  WebKitContextMenuItem* n = owned(webkit_context_menu_item_new_from_gaction(G_ACTION(a), title.c_str(), nullptr));
  g_object_unref(a);
  return n;
}

WebKitContextMenu* rebuild(id menu, Open* open) {
  WebKitContextMenu* out = webkit_context_menu_new();
  for (id i : itemsOf(menu))
    if (WebKitContextMenuItem* n = itemFor(i, open)) {
      webkit_context_menu_append(out, n);
      g_object_unref(n);
    }
  return out;
}

// The NSEvent that opened the menu: a mouse press at its point in the
// window (AppKit coordinates, origin bottom left), or a key press.
id eventOf(id view, GdkEvent* e) {
  if (!e) return nullptr;
  id window = send<id>(view, sel("window"));
  GdkEventType t = gdk_event_get_event_type(e);
  if (t == GDK_BUTTON_PRESS || t == GDK_BUTTON_RELEASE) {
    double x = 0, y = 0;
    gdk_event_get_coords(e, &x, &y);
    guint button = 0;
    gdk_event_get_button(e, &button);
    bool press = t == GDK_BUTTON_PRESS;
    unsigned long type = button == 1 ? (press ? 1 : 2) : button == 3 ? (press ? 3 : 4) : (press ? 25 : 26);
    // The view's bounds in its window: convertRect:toView: nil.
    struct R {
      double x, y, w, h;
    } b{}, r{};
    reinterpret_cast<void (*)(R*, id, SEL)>(objc_msgSend_stret)(&b, view, sel("bounds"));
    reinterpret_cast<void (*)(R*, id, SEL, R, id)>(objc_msgSend_stret)(&r, view, sel("convertRect:toView:"), b, nullptr);
    return appkit::mouseEvent(type, r.x + x, r.y + r.h - y, 0, window);
  }
  if (t == GDK_KEY_PRESS) return appkit::mouseEvent(10, 0, 0, 0, window);
  return nullptr;
}

gboolean onContextMenu(WebKitWebView* v, WebKitContextMenu* wk, GdkEvent* event, WebKitHitTestResult*, gpointer) {
  id view = viewObject(v);
  if (!view || !responds(view, "willOpenMenu:withEvent:")) return FALSE;
  forget(v);
  auto* open = new Open;
  openMenus()[v] = open;
  void* pool = objc_autoreleasePoolPush();
  open->menu = objc_retain(describeMenu(wk, open));
  send<void>(view, sel("willOpenMenu:withEvent:"), open->menu, eventOf(view, event));
  gboolean stop = FALSE;
  if (!untouched(open->menu, wk, open)) {
    WebKitContextMenu* made = rebuild(open->menu, open);
    webkit_context_menu_remove_all(wk);
    for (GList* l = webkit_context_menu_get_items(made); l; l = l->next)
      webkit_context_menu_append(wk, WEBKIT_CONTEXT_MENU_ITEM(l->data));
    g_object_unref(made);
    stop = webkit_context_menu_get_n_items(wk) == 0;
  }
  objc_autoreleasePoolPop(pool);
  if (stop) {
    void* p = objc_autoreleasePoolPush();
    send<void>(view, sel("didCloseMenu:withEvent:"), open->menu, nullptr);
    objc_autoreleasePoolPop(p);
  }
  return stop;
}

void onDismissed(WebKitWebView* v, gpointer) {
  auto it = openMenus().find(v);
  if (it == openMenus().end()) return;
  id view = viewObject(v);
  if (view && responds(view, "didCloseMenu:withEvent:")) {
    void* pool = objc_autoreleasePoolPush();
    send<void>(view, sel("didCloseMenu:withEvent:"), it->second->menu, nullptr);
    objc_autoreleasePoolPop(pool);
  }
}

void willOpenMenu(id, SEL, id, id) {}
void didCloseMenu(id, SEL, id, id) {}
// A menu that was emptied is never shown, so there is nothing to dismiss.
void cancelTracking(id, SEL) {}

}  // namespace

void watchContextMenus(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(view, "context-menu-dismissed", G_CALLBACK(onDismissed), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) { forget(WEBKIT_WEB_VIEW(w)); }), nullptr);
}

void defineContextMenus() {
  itemClass = foundation::defineClass("WKContextMenuItem", objc_getClass("NSMenuItem"));
  method(itemClass, "identifier", itemIdentifier, "@16@0:8");
  method(itemClass, "setIdentifier:", itemSetIdentifier, "v24@0:8@16");
  method(itemClass, "dealloc", itemDealloc, "v16@0:8");
  objc_registerClassPair(itemClass);
  Class view = objc_getClass("WKWebView");
  method(view, "willOpenMenu:withEvent:", willOpenMenu, "v32@0:8@16@24");
  method(view, "didCloseMenu:withEvent:", didCloseMenu, "v32@0:8@16@24");
  method(view, "forwardContextMenuAction:", forwardAction, "v24@0:8@16");
  Class menu = objc_getClass("NSMenu");
  if (!class_respondsToSelector(menu, sel("cancelTrackingWithoutAnimation")))
    method(menu, "cancelTrackingWithoutAnimation", cancelTracking, "v16@0:8");
}

}  // namespace compat::webkit
