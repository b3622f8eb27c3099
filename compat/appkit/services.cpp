// The application-wide services of NSApplication over GTK 3 and freedesktop
// services: GTK start, actions along the responder chain, hiding, the
// dock tile (badge and attention go out as a LauncherEntry update), the
// application icon, the About panel, images (NSImage over GdkPixbuf) and
// recent documents (NSDocumentController over GtkRecentManager).
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/bundle.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/names.h"
#include "compat/system/runloop.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

// Not retained: SetKeyResponder only stores the pointer, so it has to be replaced before the
// object goes away, as targetForAction sends messages to it.
id keyResponder = nullptr;
id currentEvent = nullptr;  // retained
// Can be true while hiddenWindows is empty, when hide found no window to minimise.
bool hidden = false;
std::vector<GtkWidget*> hiddenWindows;  // referenced
// The last request number given out, and the request still pending, with 0 for none.
long attentionID = 0, attentionActive = 0;
id iconImage = nullptr;  // retained
GtkWidget* about = nullptr;
std::string badge;
std::string desktopID;
Class imageClass, tileClass, documentsClass;

// Owns one reference to its pixbuf. Width and height start as the pixel size, but setSize: changes
// them alone and leaves the pixels unscaled.
struct ImageImpl : Impl {
  GdkPixbuf* pixbuf = nullptr;
  double width = 0, height = 0;
  bool isTemplate = false;
  ~ImageImpl() override {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

ImageImpl& image(id self) { return as<ImageImpl>(self, "NSImage"); }

// ---- the LauncherEntry ----

// The desktop entry the launcher knows the application by.
std::string appURI() {
  std::string id = desktopID;
  if (id.empty()) {
    const char* prg = g_get_prgname();
    id = std::string(prg ? prg : "ruvo") + ".desktop";
  }
  return "application://" + id;
}

GDBusConnection* sessionBus() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!addr || !*addr) return nullptr;  // no bus: nothing to tell (and no auto-launch)
  // The connection is tried once; if that fails, the null stays for the life of the process and
  // launcher updates are dropped.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Sends the whole state each time, the count and urgent flags even when off, so a cleared badge or
// a cancelled request also reaches the launcher.
void launcherUpdate() {
  GDBusConnection* bus = sessionBus();
  if (!bus) return;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  char* end = nullptr;
  long long count = badge.empty() ? 0 : std::strtoll(badge.c_str(), &end, 10);
  // The launcher's count is a number, so the badge counts only if strtoll reads it to its end:
  // "12" shows 12, while "3 new" stops at the space and shows no count. The drawn tile still gets
  // the text as it is.
  bool numeric = !badge.empty() && end && *end == 0;
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(numeric ? count : 0));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(numeric));
  g_variant_builder_add(&props, "{sv}", "urgent", g_variant_new_boolean(attentionActive != 0));
  // An empty string is no valid D-Bus object path, so the key is left out when there is no
  // quicklist.
  std::string quicklist = quicklistPath();
  if (!quicklist.empty())
    g_variant_builder_add(&props, "{sv}", "quicklist", g_variant_new_object_path(quicklist.c_str()));
  // No destination name makes this a broadcast. Building the "(sa{sv})" value uses up the builder,
  // so props needs no clearing.
  g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/ruvo",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", appURI().c_str(), &props), nullptr);
  // Emitting only queues the signal; the flush waits until it is written, so an update sent just
  // before exit is not lost.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Returns borrowed pointers: GTK's list holds no references, and only the list itself is freed.
// Popups are left out by their window type. Empty when GTK is not running.
std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> out;
  if (!gtkReady()) return out;
  GList* all = gtk_window_list_toplevels();
  // A hidden window's offscreen holder is never shown, so never hidden.
  for (GList* l = all; l; l = l->next)
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL && !GTK_IS_OFFSCREEN_WINDOW(l->data))
      out.push_back(GTK_WINDOW(l->data));
  g_list_free(all);
  return out;
}

// ---- NSApplication ----

void setMainMenuM(id, SEL, id m) { setMainMenu(m); }
id mainMenuM(id, SEL) { return currentMainMenu(); }

// Linux has no Services menu: NSApp answers no servicesMenu, so none is
// offered.
id helpMenu = nullptr, windowsMenu = nullptr;  // retained
// Retains before releasing: when v is already in the slot and the slot holds its last reference,
// the other order would free it. A null v clears the slot.
void setRetained(id& slot, id v) {
  objc_retain(v);
  objc_release(slot);
  slot = v;
}
void setHelpMenu(id, SEL, id m) { setRetained(helpMenu, m); }
id getHelpMenu(id, SEL) { return helpMenu; }
void setWindowsMenu(id, SEL, id m) { setRetained(windowsMenu, m); }
id getWindowsMenu(id, SEL) { return windowsMenu; }

bool sendActionM(id, SEL, SEL action, id target, id sender) { return sendAction(action, target, sender); }
id targetForActionM(id, SEL, SEL action, id, id) { return targetForAction(action); }
id currentEventM(id, SEL) { return currentEvent; }

// Linux has no hidden applications: hiding minimises every shown window,
// so each keeps its entry in the taskbar, and showing the application
// brings them back. The application counts as hidden until then, or until
// the user restores one of those windows.
bool iconified(GtkWidget* w) {
  // A widget not yet realised has no GdkWindow and counts as not minimised.
  GdkWindow* g = gtk_widget_get_window(w);
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
}
gboolean hiddenWindowState(GtkWidget*, GdkEventWindowState* e, gpointer);
// Ends the hidden state for all the windows at once, without restoring any. The handler has to
// come off before the reference is dropped, since the window may go with it. Also runs from inside
// that handler, when the user restores a window.
void forgetHidden() {
  for (GtkWidget* w : hiddenWindows) {
    g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(hiddenWindowState), nullptr);
    g_object_unref(w);
  }
  hiddenWindows.clear();
  hidden = false;
}
gboolean hiddenWindowState(GtkWidget*, GdkEventWindowState* e, gpointer) {
  // Acts only on the change from minimised to not minimised. The event that hide itself causes has
  // the bit set in both masks and is passed over.
  if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && !(e->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
    forgetHidden();
  return FALSE;
}
void hide(id, SEL, id) {
  // A second hide must not list the windows and connect their handlers again.
  if (hidden) return;
  for (GtkWindow* w : toplevels()) {
    // Windows already minimised are skipped, so unhide does not bring up those the user had put
    // away before.
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || iconified(GTK_WIDGET(w))) continue;
    // The reference keeps the pointer usable even if the window is destroyed while the application
    // is hidden.
    g_object_ref(w);
    hiddenWindows.push_back(GTK_WIDGET(w));
    g_signal_connect(w, "window-state-event", G_CALLBACK(hiddenWindowState), nullptr);
    gtk_window_iconify(w);
  }
  hidden = true;
}
void unhide(id, SEL, id) {
  if (!hidden) return;
  // Works on a copy with its own references, because forgetHidden empties the list and drops the
  // ones held there. That call comes first so that the handlers are gone before the windows are
  // restored.
  std::vector<GtkWidget*> windows = hiddenWindows;
  for (GtkWidget* w : windows) g_object_ref(w);
  forgetHidden();
  for (GtkWidget* w : windows) {
    // A window closed or hidden since then is no longer visible, and must not be brought back.
    if (gtk_widget_get_visible(w)) {
      gtk_window_deiconify(GTK_WINDOW(w));
      gtk_window_present(GTK_WINDOW(w));
    }
    g_object_unref(w);
  }
}
bool isHidden(id, SEL) { return hidden; }

// The kind of request is ignored. A new request replaces the pending one: after two calls
// returning 1 and 2, cancelling 1 does nothing and cancelling 2 clears the hint.
long requestAttention(id, SEL, unsigned long) {
  attentionActive = ++attentionID;
  for (GtkWindow* w : toplevels()) gtk_window_set_urgency_hint(w, TRUE);
  launcherUpdate();
  return attentionActive;
}
void cancelAttention(id, SEL, long request) {
  // The second test covers request 0 with nothing pending, which would otherwise match.
  if (request != attentionActive || !attentionActive) return;
  attentionActive = 0;
  for (GtkWindow* w : toplevels()) gtk_window_set_urgency_hint(w, FALSE);
  launcherUpdate();
}

id tileContent();

// The windows' icon: the dock tile when there is anything to draw.
void redrawTile() {
  // With no content view, icon or badge, the icons drawn earlier are removed from the default list
  // and from each window.
  id content = tileContent();
  if (content || iconImage || !badge.empty()) {
    drawTile(content, iconImage, badge);
    return;
  }
  if (!gtkReady()) return;
  gtk_window_set_default_icon_list(nullptr);
  for (GtkWindow* w : toplevels()) gtk_window_set_icon(w, nullptr);
}

void setIconImage(id, SEL, id img) {
  setRetained(iconImage, img);
  redrawTile();
}
id iconImageM(id, SEL) { return iconImage; }

// The option's value as text, empty when the key is missing. A value that answers to string, as an
// attributed string does, is reduced to its plain text first.
std::string text(id dict, const char* key) {
  id k = foundation::NewString(key);
  id v = send<id>(dict, sel("objectForKey:"), k);
  objc_release(k);
  if (!v) return "";
  if (send<bool>(v, sel("respondsToSelector:"), sel("string"))) v = send<id>(v, sel("string"));
  return foundation::StringText(v);
}

std::string appName();

// The application's desktop entry: the main bundle's, else the one beside
// the program (a build tree).
const foundation::DesktopEntry& appEntry() {
  // The entry beside the program is looked up once, while the main bundle's is asked for on each
  // call. If the link can't be read, the entry is empty.
  static const foundation::DesktopEntry own = [] {
    char* exe = g_file_read_link("/proc/self/exe", nullptr);
    foundation::DesktopEntry e = exe ? foundation::OwnEntry(exe) : foundation::DesktopEntry{};
    g_free(exe);
    return e;
  }();
  const foundation::DesktopEntry& main = foundation::MainEntry();
  return main.path.empty() ? own : main;
}

// The entry's icon at 128 pixels: a file, or a name in the icon theme,
// which also searches the icons of the entry's own data folder.
GdkPixbuf* entryIcon(const foundation::DesktopEntry& e) {
  // Returns a reference the caller must drop, or null when there is no icon or it can't be loaded.
  constexpr int kSide = 128;
  if (e.icon.empty()) return nullptr;
  if (e.icon[0] == '/') return gdk_pixbuf_new_from_file_at_size(e.icon.c_str(), kSide, kSide, nullptr);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  std::string own = foundation::DataFolder(e);
  if (!own.empty()) {
    own += "/icons";
    gchar** paths = nullptr;
    gtk_icon_theme_get_search_path(theme, &paths, nullptr);
    // The search path belongs to the shared theme and lasts, so the folder is added only if
    // absent; otherwise each opening of the panel could add it again.
    bool known = false;
    for (gchar** p = paths; p && *p; p++) known = known || own == *p;
    g_strfreev(paths);
    if (!known) gtk_icon_theme_append_search_path(theme, own.c_str());
  }
  return gtk_icon_theme_load_icon(theme, e.icon.c_str(), kSide, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
}

// The options left out are the bundle's own: on Linux its desktop entry's
// name, comment and icon, and its metainfo's newest release.
void aboutPanel(id, SEL, id options) {
  if (!gtkReady()) return;
  // One dialog serves every call. Both handlers hide it instead of destroying it, which keeps this
  // pointer valid. Since it remembers its fields, each one is set again below, to null where there
  // is no value.
  if (!about) {
    about = gtk_about_dialog_new();
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_hide), nullptr);
    g_signal_connect(about, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  }
  GtkAboutDialog* d = GTK_ABOUT_DIALOG(about);
  const foundation::DesktopEntry& entry = appEntry();
  std::string name = options ? text(options, "ApplicationName") : "";
  if (name.empty()) name = entry.name;
  if (name.empty()) name = appName();
  std::string appVersion = options ? text(options, "ApplicationVersion") : "";
  if (appVersion.empty()) appVersion = foundation::ReleaseVersion(entry);
  std::string version = options ? text(options, "Version") : "";
  // Release "2.1" with Version "45" gives "2.1 (45)"; Version alone gives "45".
  if (!version.empty()) appVersion += appVersion.empty() ? version : " (" + version + ")";
  gtk_about_dialog_set_program_name(d, name.c_str());
  gtk_about_dialog_set_version(d, appVersion.empty() ? nullptr : appVersion.c_str());
  std::string copyright = options ? text(options, "Copyright") : "";
  gtk_about_dialog_set_copyright(d, copyright.empty() ? nullptr : copyright.c_str());
  std::string credits = options ? text(options, "Credits") : "";
  if (credits.empty()) credits = entry.comment;
  gtk_about_dialog_set_comments(d, credits.empty() ? nullptr : credits.c_str());
  // Both branches yield a reference of their own, so the single unref below fits either.
  GdkPixbuf* icon = iconImage ? GDK_PIXBUF(g_object_ref(image(iconImage).pixbuf)) : entryIcon(entry);
  if (icon) {
    gtk_about_dialog_set_logo(d, icon);
    g_object_unref(icon);
  } else {
    gtk_about_dialog_set_logo_icon_name(d, nullptr);
  }
  gtk_window_present(GTK_WINDOW(about));
}
void aboutPanelPlain(id self, SEL, id) { aboutPanel(self, nullptr, nullptr); }

// ---- the dock tile ----

struct TileImpl : Impl {
  id contentView = nullptr;  // retained
  ~TileImpl() override { objc_release(contentView); }
};
// There is one tile for the process, whatever the receiver, which lets tileContent call this with
// nulls.
id dockTile(id, SEL) {
  static id tile = foundation::makeObject(tileClass, new TileImpl);
  return tile;
}
void setBadgeLabel(id, SEL, id label) {
  // A null label clears the badge. An empty one does the same, and badgeLabel then returns null
  // for both.
  badge = label ? foundation::StringText(label) : "";
  launcherUpdate();
  redrawTile();
}
id badgeLabel(id, SEL) { return badge.empty() ? nullptr : objc_autorelease(foundation::NewString(badge)); }
Point tileSize(id, SEL) { return {128, 128}; }
// Only stores the view. It is drawn at the next redrawTile, which display, a badge change or an
// icon change brings about.
void setContentView(id self, SEL, id v) {
  auto& t = as<TileImpl>(self, "NSDockTile");
  objc_retain(v);
  objc_release(t.contentView);
  t.contentView = v;
}
id contentView(id self, SEL) { return as<TileImpl>(self, "NSDockTile").contentView; }
void tileDisplay(id, SEL) { redrawTile(); }
id tileContent() { return as<TileImpl>(dockTile(nullptr, nullptr), "NSDockTile").contentView; }

// ---- NSImage ----

id imageInitWithData(id self, SEL, id data) {
  auto* impl = new ImageImpl;
  // Attached before decoding, so that the failure path below has only self to release.
  reinterpret_cast<foundation::Box*>(self)->impl = impl;
  if (data) {
    auto* bytes = send<const uint8_t*>(data, sel("bytes"));
    auto n = send<unsigned long>(data, sel("length"));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = n > 0 && gdk_pixbuf_loader_write(loader, bytes, n, nullptr);
    // The close comes first in the expression so that it runs even after a failed or skipped
    // write: a loader has to be closed before its last reference goes.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    if (ok && gdk_pixbuf_loader_get_pixbuf(loader)) {
      // The loader owns the pixbuf, so the image takes its own reference before the loader is
      // dropped.
      impl->pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
      impl->width = gdk_pixbuf_get_width(impl->pixbuf);
      impl->height = gdk_pixbuf_get_height(impl->pixbuf);
    }
    g_object_unref(loader);
  }
  // Null or empty data, or data that can't be decoded, ends here. As is usual for an initialiser,
  // self is released and null returned, so an image made here has a pixbuf.
  if (!impl->pixbuf) {
    objc_release(self);
    return nullptr;
  }
  return self;
}
Point imageSize(id self, SEL) { return {image(self).width, image(self).height}; }
void setImageSize(id self, SEL, Point s) {
  image(self).width = s.x;
  image(self).height = s.y;
}
void setTemplate(id self, SEL, bool on) { image(self).isTemplate = on; }
bool isTemplate(id self, SEL) { return image(self).isTemplate; }

// ---- NSDocumentController ----

std::string appName() {
  const char* n = g_get_application_name();
  return n ? n : "ruvo";
}

GtkRecentManager* recent() {
  static GtkRecentManager* m = gtk_recent_manager_get_default();
  return m;
}

id sharedDocuments(id, SEL) {
  static id d = foundation::makeObject(documentsClass, new Impl);
  return d;
}

// Adds the URL under appName(), the name clearRecent later looks for; items added under another
// name would stay in the list.
void noteRecent(id, SEL, id url) {
  if (!url) return;
  std::string uri = foundation::StringText(send<id>(url, sel("absoluteString")));
  std::string name = appName();
  std::string exec = "'" + std::string(g_get_prgname() ? g_get_prgname() : "ruvo") + "' %u";
  // GtkRecentData only borrows its strings, so name and exec must live until the add call returns.
  GtkRecentData data{};
  data.app_name = const_cast<char*>(name.c_str());
  data.app_exec = const_cast<char*>(exec.c_str());
  // Guesses from the name alone, as no file data is passed: a URI ending in .pdf is taken for a
  // PDF whatever it holds.
  char* type = g_content_type_guess(uri.c_str(), nullptr, 0, nullptr);
  char* mime = g_content_type_get_mime_type(type);
  data.mime_type = mime ? mime : const_cast<char*>("application/octet-stream");
  gtk_recent_manager_add_full(recent(), uri.c_str(), &data);
  // Frees mime and not data.mime_type, which may point to the literal.
  g_free(mime);
  g_free(type);
}

// GTK's purge would empty every application's list: remove only what this
// application alone added.
void clearRecent(id, SEL, id) {
  std::string name = appName();
  GList* items = gtk_recent_manager_get_items(recent());
  for (GList* l = items; l; l = l->next) {
    auto* info = static_cast<GtkRecentInfo*>(l->data);
    gsize n = 0;
    char** apps = gtk_recent_info_get_applications(info, &n);
    // The count is tested first because apps[0] is a name only if there is one. An item that
    // another application has added too has n == 2 and stays.
    bool only = n == 1 && name == apps[0];
    g_strfreev(apps);
    // The URI belongs to info, so the removal comes before the unref. Each info in the list
    // carries a reference that must be dropped.
    if (only) gtk_recent_manager_remove_item(recent(), gtk_recent_info_get_uri(info), nullptr);
    gtk_recent_info_unref(info);
  }
  g_list_free(items);
}

}  // namespace

// Takes its own reference, and the caller keeps the one it had. The image comes back autoreleased,
// so it must be retained to be kept. defineServices has to run first, as it sets imageClass.
id imageFromPixbuf(void* pixbuf) {
  auto* pb = static_cast<GdkPixbuf*>(pixbuf);
  if (!pb) return nullptr;
  auto* impl = new ImageImpl;
  impl->pixbuf = GDK_PIXBUF(g_object_ref(pb));
  impl->width = gdk_pixbuf_get_width(pb);
  impl->height = gdk_pixbuf_get_height(pb);
  return objc_autorelease(foundation::makeObject(imageClass, impl));
}

bool gtkReady() {
  // -1 is not tried yet, 0 is unavailable, 1 is running. Once settled, the answer stays and is
  // given on any thread.
  static int state = -1;
  if (state >= 0) return state == 1;
  // GTK is started only on the main thread. A call from another thread before that gets false, but
  // leaves the state open so the main thread can still start it.
  if (!pthread_main_np()) return false;
  const char* display = std::getenv("DISPLAY");
  state = 0;
  if (display && *display) {
    // Must come before gtk_init_check, which opens the display. Other code here uses Xlib calls
    // and X window ids, which need the X11 backend.
    gdk_set_allowed_backends("x11");
    state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
  }
  return state == 1;
}

id application() { return send<id>(cls("NSApplication"), sel("sharedApplication")); }

// Asks the key responder and its nextResponder chain, then the application, then its delegate; the
// first that responds wins. Null if none does.
id targetForAction(SEL action) {
  if (!action) return nullptr;
  auto takes = [&](id o) { return o && send<bool>(o, sel("respondsToSelector:"), action); };
  for (id r = keyResponder; r;) {
    if (takes(r)) return r;
    // An object without nextResponder ends the chain.
    r = send<bool>(r, sel("respondsToSelector:"), sel("nextResponder")) ? send<id>(r, sel("nextResponder")) : nullptr;
  }
  id app = application();
  if (takes(app)) return app;
  id d = send<id>(app, sel("delegate"));
  if (takes(d)) return d;
  return nullptr;
}

bool sendAction(SEL action, id target, id sender) {
  if (!action) return false;
  // A given target is final: if it doesn't respond, the action fails and the responder chain is
  // not tried. True means that the message was sent.
  id t = target ? target : targetForAction(action);
  if (!t || !send<bool>(t, sel("respondsToSelector:"), action)) return false;
  send<void>(t, action, sender);
  return true;
}

void setCurrentEvent(id event) {
  objc_retain(event);
  objc_release(currentEvent);
  currentEvent = event;
}

double primaryHeight() {
  if (!gtkReady()) return 0;
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  // X may have no primary monitor set; the first one is then used.
  if (!m) m = gdk_display_get_monitor(d, 0);
  if (!m) return 0;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  // The primary monitor's bottom edge in desktop coordinates: one 1080 high that starts at y = 200
  // gives 1280.
  return r.height + r.y;
}

// Must run before the dock tile, images or shared document controller are used, as they are made
// from the classes set here. Each type string has to match its function: "q24@0:8Q16" is a long
// result, 24 bytes of arguments, self at 0, the selector at 8 and an unsigned long at 16.
void defineServices(Class application, Class, Class root) {
  Class a = application;
  method(a, "setMainMenu:", setMainMenuM, "v24@0:8@16");
  method(a, "mainMenu", mainMenuM, "@16@0:8");
  method(a, "setHelpMenu:", setHelpMenu, "v24@0:8@16");
  method(a, "helpMenu", getHelpMenu, "@16@0:8");
  method(a, "setWindowsMenu:", setWindowsMenu, "v24@0:8@16");
  method(a, "windowsMenu", getWindowsMenu, "@16@0:8");
  method(a, "sendAction:to:from:", sendActionM, "B40@0:8:16@24@32");
  method(a, "targetForAction:to:from:", targetForActionM, "@40@0:8:16@24@32");
  method(a, "currentEvent", currentEventM, "@16@0:8");
  method(a, "hide:", hide, "v24@0:8@16");
  method(a, "unhide:", unhide, "v24@0:8@16");
  method(a, "isHidden", isHidden, "B16@0:8");
  method(a, "requestUserAttention:", requestAttention, "q24@0:8Q16");
  method(a, "cancelUserAttentionRequest:", cancelAttention, "v24@0:8q16");
  method(a, "setApplicationIconImage:", setIconImage, "v24@0:8@16");
  method(a, "applicationIconImage", iconImageM, "@16@0:8");
  method(a, "orderFrontStandardAboutPanelWithOptions:", aboutPanel, "v24@0:8@16");
  method(a, "orderFrontStandardAboutPanel:", aboutPanelPlain, "v24@0:8@16");
  method(a, "dockTile", dockTile, "@16@0:8");
  tileClass = foundation::defineClass("NSDockTile", root);
  method(tileClass, "setBadgeLabel:", setBadgeLabel, "v24@0:8@16");
  method(tileClass, "badgeLabel", badgeLabel, "@16@0:8");
  method(tileClass, "size", tileSize, "{CGSize=dd}16@0:8");
  method(tileClass, "setContentView:", setContentView, "v24@0:8@16");
  method(tileClass, "contentView", contentView, "@16@0:8");
  method(tileClass, "display", tileDisplay, "v16@0:8");
  imageClass = foundation::defineClass("NSImage", root);
  method(imageClass, "initWithData:", imageInitWithData, "@24@0:8@16");
  method(imageClass, "size", imageSize, "{CGSize=dd}16@0:8");
  method(imageClass, "setSize:", setImageSize, "v32@0:8{CGSize=dd}16");
  method(imageClass, "setTemplate:", setTemplate, "v20@0:8B16");
  method(imageClass, "isTemplate", isTemplate, "B16@0:8");
  documentsClass = foundation::defineClass("NSDocumentController", root);
  method(documentsClass, "sharedDocumentController", sharedDocuments, "@16@0:8", true);
  method(documentsClass, "noteNewRecentDocumentURL:", noteRecent, "v24@0:8@16");
  method(documentsClass, "clearRecentDocuments:", clearRecent, "v24@0:8@16");
  // Registered last, once their methods are in place; until then no objects can be made from them.
  for (Class k : {tileClass, imageClass, documentsClass}) objc_registerClassPair(k);
}

void SetKeyResponder(id responder) { keyResponder = responder; }

// Sends nothing itself; the next launcher update uses the new name.
void SetDesktopID(const std::string& id) { desktopID = id; }

// The pointer is borrowed: it is good only while the image lives, unless the caller takes a
// reference.
void* imagePixbuf(id img) { return img ? image(img).pixbuf : nullptr; }

}  // namespace compat::appkit
