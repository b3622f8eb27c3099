// The desktop around the application, from GTK, GIO and freedesktop
// services: NSWorkspace's opening, revealing and default-handler queries,
// NSFileManager's trash, the displays (GDK monitors, XRandR rotation), the
// appearance (the portal's colour scheme, else the GTK theme), colours and
// the accessibility settings, NSBeep and the CoreGraphics display queries.
// URLs and paths reach GIO as single arguments; nothing goes through a
// shell.
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"

#include <X11/extensions/Xrandr.h>

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

constexpr const char* kAqua = "NSAppearanceNameAqua";
constexpr const char* kDarkAqua = "NSAppearanceNameDarkAqua";
constexpr const char* kCoreGraphicsPath = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";

// Filled in by defineWorkspace. The functions below that make objects read these variables, so
// defineWorkspace has to run before any of them.
Class appearanceClass, colorClass, colorSpaceClass, fileManagerClass;

// ---- paths and launching ----

std::string urlText(id url) { return url ? foundation::StringText(send<id>(url, sel("absoluteString"))) : ""; }

// Whether a path lies inside one of the XDG application folders.
bool inApplicationFolder(const std::string& path) {
  // realpath resolves links and ".." first, so a link inside an application folder that points
  // elsewhere is judged by its target. A path that does not exist gives null and counts as
  // outside.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return false;
  std::string r = real;
  free(real);
  std::vector<std::string> dirs{std::string(g_get_user_data_dir()) + "/applications/"};
  for (const char* const* d = g_get_system_data_dirs(); *d; d++) dirs.push_back(std::string(*d) + "/applications/");
  // Each folder ends in a slash, so the prefix test cannot match a sibling:
  // /usr/share/applications-old/x.desktop does not start with /usr/share/applications/.
  for (const std::string& d : dirs)
    if (r.compare(0, d.size(), d) == 0) return true;
  return false;
}

bool openURL(id, SEL, id url) {
  std::string uri = urlText(url);
  if (uri.empty()) return false;
  // A desktop entry runs a program: only those installed in the
  // application folders are launched; any other opens as a document.
  if (send<bool>(url, sel("isFileURL"))) {
    std::string path = foundation::StringText(send<id>(url, sel("path")));
    // ".desktop" is 8 characters long, so the size test both keeps the subtraction from wrapping
    // and asks for at least one character before the suffix.
    if (path.size() > 8 && path.compare(path.size() - 8, 8, ".desktop") == 0 && inApplicationFolder(path)) {
      GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(path.c_str());
      if (!app) return false;
      bool ok = g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, nullptr);
      g_object_unref(app);
      return ok;
    }
  }
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

GDBusConnection* bus() {
  // Checked on every call, before GIO is asked: without an address GIO may try to launch a bus of
  // its own. The connection is attempted once and its result, null included, is kept in the
  // static.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!addr || !*addr) return nullptr;
  static GDBusConnection* b = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return b;
}

// The file manager's ShowItems; without one, the parent folder opens.
void revealURLs(id, SEL, id urls) {
  // Collected up front because the URIs serve twice: all of them go to the file manager, while the
  // fallback uses the first one alone.
  std::vector<std::string> uris;
  unsigned long n = urls ? send<unsigned long>(urls, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) uris.push_back(urlText(send<id>(urls, sel("objectAtIndex:"), i)));
  if (uris.empty()) return;
  if (GDBusConnection* b = bus()) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& u : uris) g_variant_builder_add(&list, "s", u.c_str());
    // The call consumes the floating variant and the builder, so neither is freed here. A missing
    // service, an error or 2000 ms without an answer all give null, and control falls through to
    // opening the parent folder.
    GVariant* r = g_dbus_connection_call_sync(b, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              2000, nullptr, nullptr);
    if (r) {
      g_variant_unref(r);
      return;
    }
  }
  GFile* f = g_file_new_for_uri(uris[0].c_str());
  GFile* parent = g_file_get_parent(f);
  // A URI at the root of its file system has no parent, and then nothing opens.
  if (parent) {
    char* uri = g_file_get_uri(parent);
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
    g_object_unref(parent);
  }
  g_object_unref(f);
}

// The desktop entry of the default handler of the URL's scheme (of a file
// URL: of the file's type), as a file URL.
id applicationForURL(id, SEL, id url) {
  std::string uri = urlText(url);
  // Null for text without a scheme, which also covers a null URL, since urlText turns that into an
  // empty string.
  char* scheme = g_uri_parse_scheme(uri.c_str());
  if (!scheme) return nullptr;
  GAppInfo* app = nullptr;
  if (g_ascii_strcasecmp(scheme, "file") == 0) {
    GFile* f = g_file_new_for_uri(uri.c_str());
    app = g_file_query_default_handler(f, nullptr, nullptr);
    g_object_unref(f);
  } else {
    app = g_app_info_get_default_for_uri_scheme(scheme);
  }
  g_free(scheme);
  if (!app) return nullptr;
  // The file name belongs to app, so app is released only after the URL has been built. A handler
  // that is not backed by a desktop entry has no file and gives null.
  const char* file = G_IS_DESKTOP_APP_INFO(app) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app)) : nullptr;
  id out = nullptr;
  if (file) {
    id path = foundation::NewString(file);
    out = send<id>(cls("NSURL"), sel("fileURLWithPath:"), path);
    objc_release(path);
  }
  g_object_unref(app);
  return out;
}

// Builds an NSError whose user info holds just the localized description. The domain, message and
// dictionary are this function's own references and are released once the error has been made.
id error(const char* domain, long code, const std::string& message) {
  id d = foundation::NewString(domain);
  id m = foundation::NewString(message);
  const void* k[] = {NSLocalizedDescriptionKey};
  const void* v[] = {m};
  id info = foundation::newDictionary(k, v, 1);
  id e = send<id>(cls("NSError"), sel("errorWithDomain:code:userInfo:"), d, code, info);
  objc_release(d);
  objc_release(m);
  objc_release(info);
  return e;
}

// ---- icons from the GTK icon theme ----

id iconOf(GIcon* icon) {
  // The icon is borrowed: iconOf never releases it. In iconForFile it belongs to the file info,
  // which must therefore outlive this call; iconForFileType holds its own reference and drops it
  // afterwards.
  if (!icon || !gtkReady()) return nullptr;
  // FORCE_SIZE scales whatever the theme offers to 256 pixels, so a theme with only small icons
  // still gives an image of that size.
  GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, 256,
                                                     GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return nullptr;
  GdkPixbuf* pb = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (!pb) return nullptr;
  id img = imageFromPixbuf(pb);
  g_object_unref(pb);
  return img;
}

id iconForFile(id, SEL, id pathObj) {
  std::string path = foundation::StringText(pathObj);
  GFile* f = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(f);
  if (!info) return nullptr;
  id img = iconOf(g_file_info_get_icon(info));
  g_object_unref(info);
  return img;
}

id iconForFileType(id, SEL, id extObj) {
  // The type is guessed from a made-up name alone, with no file read: "png" becomes "file.png",
  // which GIO maps to the PNG content type.
  std::string name = "file." + foundation::StringText(extObj);
  char* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
  GIcon* icon = type ? g_content_type_get_icon(type) : nullptr;
  g_free(type);
  id img = iconOf(icon);
  if (icon) g_object_unref(icon);
  return img;
}

// ---- NSFileManager ----

id defaultManager(id, SEL) {
  static id m = foundation::makeObject(fileManagerClass, new Impl);
  return m;
}

bool trashItem(id, SEL, id url, id* resulting, id* err) {
  if (resulting) *resulting = nullptr;
  std::string path = url ? foundation::StringText(send<id>(url, sel("path"))) : "";
  GFile* f = g_file_new_for_path(path.c_str());
  GError* e = nullptr;
  bool ok = g_file_trash(f, nullptr, &e);
  g_object_unref(f);
  // The GError is read before it is freed below. The caller's error pointer is optional and is
  // written only on failure.
  if (!ok && err) *err = error("NSCocoaErrorDomain", e ? e->code : 0, e ? e->message : "cannot move to trash");
  if (e) g_error_free(e);
  return ok;
}

// Puts the file at withURL in the place of the one at url in one step:
// rename(2), or across file systems a copy beside the target, synced, then
// renamed over it; the replacement then goes.
bool replaceItem(id, SEL, id url, id withURL, id, unsigned long, id* resulting, id* err) {
  if (resulting) *resulting = nullptr;
  std::string target = url ? foundation::StringText(send<id>(url, sel("path"))) : "";
  std::string from = withURL ? foundation::StringText(send<id>(withURL, sel("path"))) : "";
  // Takes the error number by value, so errno is read before the calls that build the NSError can
  // change it. It returns false so that callers can return its result directly.
  auto fail = [&](int e) {
    if (err) *err = error("NSPOSIXErrorDomain", e, std::strerror(e));
    return false;
  };
  if (target.empty() || from.empty()) return fail(EINVAL);
  if (::rename(from.c_str(), target.c_str()) == 0) return true;
  // Only a rename across file systems goes on to the copy. Any other failure ends here with both
  // files untouched.
  if (errno != EXDEV) return fail(errno);
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno);
  struct stat st;
  if (fstat(in, &st) != 0) {
    // errno is saved first because close may overwrite it.
    int e = errno;
    ::close(in);
    return fail(e);
  }
  // The copy handles the contents of one regular file, so a directory or special file is refused
  // before anything is created.
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return fail(EISDIR);
  }
  // The temporary file must be on the target's file system for the final rename to work, so it
  // goes in the same folder: "/a/b.txt" gives "/a/". Without a slash rfind returns npos, npos + 1
  // wraps to 0, and dir is empty, meaning the current directory.
  std::string dir = target.substr(0, target.rfind('/') + 1);
  std::string tmp = dir + ".replace-XXXXXX";
  // mkstemp replaces the X's in tmp with the name it chose, so the later rename and unlink use the
  // real name.
  int out = mkstemp(tmp.data());
  if (out < 0) {
    int e = errno;
    ::close(in);
    return fail(e);
  }
  // mkstemp creates the file readable and writable by its owner alone, so the source's permission
  // bits are copied on to it.
  bool ok = fchmod(out, st.st_mode & 07777) == 0;
  char buf[65536];
  int e = 0;
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { e = errno; ok = false; }
    if (n <= 0) break;
    // write may take fewer bytes than asked. With n = 65536 and a first write of 4096, off becomes
    // 4096 and the next round writes the remaining 61440.
    for (ssize_t off = 0; ok && off < n;) {
      ssize_t w = ::write(out, buf + off, size_t(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) { e = errno ? errno : EIO; ok = false; }
      else off += w;
    }
  }
  ::close(in);
  // The data must reach the disk before the rename. Otherwise a crash could leave the target's
  // name on a file whose contents were never written.
  if (ok && fsync(out) != 0) { e = errno; ok = false; }
  // close comes first in the condition so that the descriptor is closed even after an earlier
  // failure. Its own error, which can be a late write error, counts only if nothing failed before.
  if (::close(out) != 0 && ok) { e = errno; ok = false; }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) { e = errno; ok = false; }
  // Until the rename succeeds the target still holds its old contents, so a failure only needs the
  // temporary file removed. EIO stands in when no error number was recorded.
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(e ? e : EIO);
  }
  // Syncing the folder makes the rename itself last through a crash. It is best effort: the new
  // contents are already in place, so a failure here does not change the result.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  ::unlink(from.c_str());
  return true;
}

id displayName(id, SEL, id pathObj) {
  std::string path = foundation::StringText(pathObj);
  // An entry that cannot be loaded falls through to the plain file name, as for any other path:
  // "/a/notes.txt" gives "notes.txt".
  if (path.size() > 8 && path.compare(path.size() - 8, 8, ".desktop") == 0) {
    if (GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(path.c_str())) {
      id name = foundation::NewString(g_app_info_get_display_name(G_APP_INFO(app)));
      g_object_unref(app);
      return objc_autorelease(name);
    }
  }
  char* base = g_path_get_basename(path.c_str());
  id name = foundation::NewString(base);
  g_free(base);
  return objc_autorelease(name);
}

// ---- displays ----

int rotationOf(GdkMonitor* m) {
  GdkDisplay* d = gdk_monitor_get_display(m);
  if (!GDK_IS_X11_DISPLAY(d)) return 0;
  Display* dpy = gdk_x11_display_get_xdisplay(d);
  int evBase, errBase;
  if (!XRRQueryExtension(dpy, &evBase, &errBase)) return 0;
  // The Current variant returns what the X server already knows and does not probe the outputs
  // again, which would be slow.
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
  if (!res) return 0;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  int scale = gdk_monitor_get_scale_factor(m);
  int out = 0;
  for (int i = 0; i < res->ncrtc; i++) {
    XRRCrtcInfo* c = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
    if (!c) continue;
    // RandR counts device pixels and GDK scaled ones, so a monitor at x = 1920 with scale 2
    // matches the CRTC at 3840. A disabled CRTC has no outputs and is skipped, as its zero
    // position could match the monitor at the origin.
    if (c->noutput > 0 && c->x == g.x * scale && c->y == g.y * scale) {
      if (c->rotation & RR_Rotate_90) out = 90;
      if (c->rotation & RR_Rotate_180) out = 180;
      if (c->rotation & RR_Rotate_270) out = 270;
    }
    XRRFreeCrtcInfo(c);
  }
  XRRFreeScreenResources(res);
  return out;
}

void screensChanged(GdkScreen*, gpointer) {
  id center = send<id>(cls("NSNotificationCenter"), sel("defaultCenter"));
  id name = foundation::NewString("NSApplicationDidChangeScreenParametersNotification");
  send<void>(center, sel("postNotificationName:object:"), name, application());
  objc_release(name);
}

// ---- appearance ----

struct AppearanceImpl : Impl {
  std::string name;
};

std::string forced;       // the application's own appearance name, or empty
int portalScheme = -1;    // the portal's colour scheme (1 dark), -1 unknown
bool watching = false;
bool ownWrite = false;      // the layer is setting GTK's dark preference itself
bool systemPrefersDark = false;  // GTK's dark preference before the layer set it

id appearanceNamed(id, SEL, id name) {
  std::string n = foundation::StringText(name);
  // Just the two names above are known; any other gives null rather than an object that systemDark
  // and setAppAppearance could not tell light from dark.
  if (n != kAqua && n != kDarkAqua) return nullptr;
  auto* a = new AppearanceImpl;
  a->name = n;
  return objc_autorelease(foundation::makeObject(appearanceClass, a));
}
id appearanceName(id self, SEL) {
  return objc_autorelease(foundation::NewString(as<AppearanceImpl>(self, "NSAppearance").name));
}
id bestMatch(id self, SEL, id names) {
  const std::string& mine = as<AppearanceImpl>(self, "NSAppearance").name;
  unsigned long n = names ? send<unsigned long>(names, sel("count")) : 0;
  // The first entry equal to this appearance's name wins, and the caller's own string object is
  // returned. With no equal entry, or a null array, the answer is null.
  for (unsigned long i = 0; i < n; i++) {
    id s = send<id>(names, sel("objectAtIndex:"), i);
    if (foundation::StringText(s) == mine) return s;
  }
  return nullptr;
}

id currentAppearanceSlot = nullptr;  // retained
id currentAppearance(id, SEL) { return currentAppearanceSlot; }
void setCurrentAppearance(id, SEL, id a) {
  // Retained before the old one is released, so that setting the same object again cannot free it
  // in between.
  objc_retain(a);
  objc_release(currentAppearanceSlot);
  currentAppearanceSlot = a;
}

void readPortal(GVariant* value) {
  // The value arrives as v or v(v(u)) depending on the call.
  GVariant* v = g_variant_ref(value);
  // Peels one variant layer per round: v(v(u)) takes two rounds to reach the number. A value of
  // another type leaves portalScheme as it was.
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) portalScheme = static_cast<int>(g_variant_get_uint32(v));
  if (v) g_variant_unref(v);
}

bool systemDark();

void portalChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The "&s" strings point into params and are not freed, while "v" hands out a new reference that
  // must be released whether or not the key matches.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, "org.freedesktop.appearance") == 0 && std::strcmp(key, "color-scheme") == 0) {
    // Taken before readPortal overwrites the scheme. A change from 0 to 2 is light both times and
    // notifies nobody; 0 to 1 does, unless the application has forced its own appearance.
    bool before = systemDark();
    readPortal(value);
    if (forced.empty() && systemDark() != before) notifyKeyPath("effectiveAppearance");
  }
  g_variant_unref(value);
}

void themeChanged(GObject* o, GParamSpec* param, gpointer) {
  // g_object_set emits the notification before it returns, so setGtkDark's own write arrives here.
  // Without this test that write would be recorded as the system's preference.
  if (ownWrite) return;
  if (std::strcmp(param->name, "gtk-application-prefer-dark-theme") == 0) {
    gboolean prefer = FALSE;
    g_object_get(o, "gtk-application-prefer-dark-theme", &prefer, nullptr);
    systemPrefersDark = prefer;
  }
  // Once the portal has given a scheme it decides the appearance, so a theme change alone cannot
  // alter it. The system colours may still differ, so their notification goes out in either case.
  if (forced.empty() && portalScheme < 0) notifyKeyPath("effectiveAppearance");
  id center = send<id>(cls("NSNotificationCenter"), sel("defaultCenter"));
  id name = foundation::NewString("NSSystemColorsDidChangeNotification");
  send<void>(center, sel("postNotificationName:object:"), name, nullptr);
  objc_release(name);
}

void watch() {
  if (watching) return;
  // Set before the work starts, so the signals are connected once however many callers come
  // through here.
  watching = true;
  if (GDBusConnection* b = bus()) {
    GVariant* r = g_dbus_connection_call_sync(
        b, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, nullptr);
    if (r) {
      // The reply is a tuple, so the value is its first child, a new reference that is released
      // separately from the reply.
      GVariant* v = g_variant_get_child_value(r, 0);
      readPortal(v);
      g_variant_unref(v);
      g_variant_unref(r);
    }
    g_dbus_connection_signal_subscribe(b, nullptr, "org.freedesktop.portal.Settings", "SettingChanged",
                                       "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       portalChanged, nullptr, nullptr);
  }
  if (gtkReady()) {
    GtkSettings* s = gtk_settings_get_default();
    gboolean prefer = FALSE;
    g_object_get(s, "gtk-application-prefer-dark-theme", &prefer, nullptr);
    // Must be read before the layer writes this setting for the first time, which is why
    // setGtkDark calls watch() ahead of its write.
    systemPrefersDark = prefer;
    g_signal_connect(s, "notify::gtk-theme-name", G_CALLBACK(themeChanged), nullptr);
    g_signal_connect(s, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(themeChanged), nullptr);
    g_signal_connect(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(screensChanged), nullptr);
  }
}

bool systemDark() {
  // A known portal scheme settles the matter: 1 is dark, any other value light.
  if (portalScheme >= 0) return portalScheme == 1;
  if (!gtkReady()) return false;
  char* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  bool dark = systemPrefersDark;
  if (theme) {
    std::string t = theme;
    g_free(theme);
    for (char& c : t) c = static_cast<char>(g_ascii_tolower(c));
    // The suffix can only turn the answer dark: "Adwaita-dark" is dark whatever the preference
    // says, while plain "Adwaita" leaves the preference to decide.
    if (t.size() >= 5 && t.compare(t.size() - 5, 5, "-dark") == 0) dark = true;
  }
  return dark;
}

// Each call makes a new object, so callers have to compare names, not pointers. A forced name
// comes before the system's look.
id effectiveAppearance(id, SEL) {
  watch();
  std::string name = !forced.empty() ? forced : (systemDark() ? kDarkAqua : kAqua);
  auto* a = new AppearanceImpl;
  a->name = name;
  return objc_autorelease(foundation::makeObject(appearanceClass, a));
}
id appAppearance(id, SEL) {
  if (forced.empty()) return nullptr;
  auto* a = new AppearanceImpl;
  a->name = forced;
  return objc_autorelease(foundation::makeObject(appearanceClass, a));
}
void setAppAppearance(id, SEL, id a) {
  // The portal and GTK must have been read before the old look is computed, or the comparison
  // below would start from an unknown scheme.
  watch();
  bool before = forced.empty() ? systemDark() : forced == kDarkAqua;
  // Null clears the forced name and the application follows the system again. On a dark system,
  // forcing dark gives the same look before and after, so no change is notified; forcing light
  // does notify.
  forced = a ? as<AppearanceImpl>(a, "NSAppearance").name : "";
  bool after = forced.empty() ? systemDark() : forced == kDarkAqua;
  // GTK's own widgets (menus, dialogs) follow, and the menu bar its window.
  setGtkDark(after);
  followMenuBarLook();
  if (before != after) notifyKeyPath("effectiveAppearance");
}

}  // namespace

void setGtkDark(bool dark) {
  if (!gtkReady()) return;
  watch();
  GtkSettings* s = gtk_settings_get_default();
  gboolean now = FALSE;
  g_object_get(s, "gtk-application-prefer-dark-theme", &now, nullptr);
  // Skips a write that would change nothing.
  if (static_cast<bool>(now) == dark) return;
  // The flag covers exactly the write, during which themeChanged runs. A notification at any other
  // time is taken as coming from outside.
  ownWrite = true;
  g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
  ownWrite = false;
}

namespace {

// ---- colours ----

struct ColorImpl : Impl {
  double r = 0, g = 0, b = 0, a = 1;
};

id newColor(double r, double g, double b, double a) {
  auto* c = new ColorImpl;
  c->r = r;
  c->g = g;
  c->b = b;
  c->a = a;
  return objc_autorelease(foundation::makeObject(colorClass, c));
}
id colorSRGB(id, SEL, double r, double g, double b, double a) { return newColor(r, g, b, a); }

// The theme's selected background, the accent of GTK themes.
id accentColor(id, SEL) {
  if (!gtkReady()) return nullptr;
  GtkWidget* w = gtk_label_new("");
  // A new widget has a floating reference. Sinking it makes this function the owner, so the unref
  // below destroys the label, which exists only to reach the theme's style.
  g_object_ref_sink(w);
  GtkStyleContext* sc = gtk_widget_get_style_context(w);
  GdkRGBA rgba{};
  bool found = gtk_style_context_lookup_color(sc, "theme_selected_bg_color", &rgba);
  g_object_unref(w);
  if (!found) return nullptr;
  return newColor(rgba.red, rgba.green, rgba.blue, rgba.alpha);
}
// Colours are stored as sRGB components and sRGB is the one space offered here, so the object
// already is its own conversion.
id colorUsing(id self, SEL, id) { return self; }
void colorComponents(id self, SEL, double* r, double* g, double* b, double* a) {
  const ColorImpl& c = as<ColorImpl>(self, "NSColor");
  if (r) *r = c.r;
  if (g) *g = c.g;
  if (b) *b = c.b;
  if (a) *a = c.a;
}
id sRGBSpace(id, SEL) {
  static id s = foundation::makeObject(colorSpaceClass, new Impl);
  return s;
}

// ---- accessibility ----

bool reduceMotion(id, SEL) {
  if (!gtkReady()) return false;
  gboolean anim = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &anim, nullptr);
  // GTK's setting says whether animations are on, so the answer is its opposite.
  return !anim;
}
bool reduceTransparency(id, SEL) { return false; }
bool increaseContrast(id, SEL) {
  if (!gtkReady()) return false;
  char* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  // A substring test, so variants such as HighContrastInverse count too. A null theme name gives
  // false, and g_free accepts null.
  bool hc = theme && std::strstr(theme, "HighContrast");
  g_free(theme);
  return hc;
}

}  // namespace

// GDK measures y downwards from the top, AppKit upwards from the primary screen's lower left
// corner. With a 1920x1080 primary at 0,0, a 1280x720 monitor at 1920,200 has its lower edge at
// 920, so its AppKit origin is 1920, 1080 - 920 = 160.
Rect appKitFrame(int x, int y, int width, int height, int primaryX, int primaryY, int primaryHeight) {
  return Rect{{static_cast<double>(x - primaryX), static_cast<double>((primaryY + primaryHeight) - (y + height))},
              {static_cast<double>(width), static_cast<double>(height)}};
}

std::vector<ScreenInfo> displayScreens(bool workAreas) {
  std::vector<ScreenInfo> out;
  if (!gtkReady()) return out;
  watch();
  GdkDisplay* d = gdk_display_get_default();
  int n = gdk_display_get_n_monitors(d);
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  // Some setups name no primary monitor; the first one then serves as the origin. With no monitors
  // at all the list is empty.
  if (!primary && n > 0) primary = gdk_display_get_monitor(d, 0);
  if (!primary) return out;
  GdkRectangle p;
  gdk_monitor_get_geometry(primary, &p);
  auto toAppKit = [&](const GdkRectangle& r) {
    return appKitFrame(r.x, r.y, r.width, r.height, p.x, p.y, p.height);
  };
  // The primary comes first, as AppKit expects of its screen list, and the others keep GDK's
  // order.
  std::vector<GdkMonitor*> order{primary};
  for (int i = 0; i < n; i++)
    if (gdk_display_get_monitor(d, i) != primary) order.push_back(gdk_display_get_monitor(d, i));
  for (GdkMonitor* m : order) {
    ScreenInfo s;
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    w = g;
    if (workAreas) gdk_monitor_get_workarea(m, &w);
    s.frame = toAppKit(g);
    s.visible = toAppKit(w);
    s.scale = gdk_monitor_get_scale_factor(m);
    // The number is the GDK index plus one, not the place in this list: if the second of two
    // monitors is primary, the list runs 2, 1. Zero is thus never a display's number.
    for (int i = 0; i < n; i++)
      if (gdk_display_get_monitor(d, i) == m) s.number = static_cast<uint32_t>(i + 1);
    const char* model = gdk_monitor_get_model(m);
    const char* maker = gdk_monitor_get_manufacturer(m);
    s.name = model ? model : (maker ? maker : "");
    std::string conn = model ? model : "";
    // These prefixes are connector names of built-in panels, as in "eDP-1"; rfind with position 0
    // tests only the start of the text.
    s.builtin = conn.rfind("eDP", 0) == 0 || conn.rfind("LVDS", 0) == 0 || conn.rfind("DSI", 0) == 0;
    // Rotation needs a round trip to the X server for each CRTC, so it is looked up only along
    // with the work areas.
    s.rotation = workAreas ? rotationOf(m) : 0;
    out.push_back(s);
  }
  return out;
}

void defineWorkspace(Class application, Class workspace, Class root) {
  // The encodings give the return type, the size of the arguments and each one's offset:
  // "B24@0:8@16" returns bool and takes 24 bytes, with self at 0, the selector at 8 and an object
  // at 16. They must agree with the C++ signatures.
  method(workspace, "openURL:", openURL, "B24@0:8@16");
  method(workspace, "iconForFile:", iconForFile, "@24@0:8@16");
  method(workspace, "iconForFileType:", iconForFileType, "@24@0:8@16");
  method(workspace, "activateFileViewerSelectingURLs:", revealURLs, "v24@0:8@16");
  method(workspace, "URLForApplicationToOpenURL:", applicationForURL, "@24@0:8@16");
  method(workspace, "accessibilityDisplayShouldReduceMotion", reduceMotion, "B16@0:8");
  method(workspace, "accessibilityDisplayShouldReduceTransparency", reduceTransparency, "B16@0:8");
  method(workspace, "accessibilityDisplayShouldIncreaseContrast", increaseContrast, "B16@0:8");
  method(application, "effectiveAppearance", effectiveAppearance, "@16@0:8");
  method(application, "appearance", appAppearance, "@16@0:8");
  method(application, "setAppearance:", setAppAppearance, "v24@0:8@16");
  fileManagerClass = foundation::defineClass("NSFileManager", root);
  // The trailing true marks a class method, called on the class and not on an instance.
  method(fileManagerClass, "defaultManager", defaultManager, "@16@0:8", true);
  method(fileManagerClass, "trashItemAtURL:resultingItemURL:error:", trashItem, "B40@0:8@16^@24^@32");
  method(fileManagerClass, "displayNameAtPath:", displayName, "@24@0:8@16");
  method(fileManagerClass, "replaceItemAtURL:withItemAtURL:backupItemName:options:resultingItemURL:error:", replaceItem,
         "B56@0:8@16@24@32Q40^@48");
  appearanceClass = foundation::defineClass("NSAppearance", root);
  method(appearanceClass, "appearanceNamed:", appearanceNamed, "@24@0:8@16", true);
  method(appearanceClass, "currentAppearance", currentAppearance, "@16@0:8", true);
  method(appearanceClass, "setCurrentAppearance:", setCurrentAppearance, "v24@0:8@16", true);
  method(appearanceClass, "name", appearanceName, "@16@0:8");
  method(appearanceClass, "bestMatchFromAppearancesWithNames:", bestMatch, "@24@0:8@16");
  colorClass = foundation::defineClass("NSColor", root);
  method(colorClass, "colorWithSRGBRed:green:blue:alpha:", colorSRGB, "@48@0:8d16d24d32d40", true);
  method(colorClass, "controlAccentColor", accentColor, "@16@0:8", true);
  method(colorClass, "colorUsingColorSpace:", colorUsing, "@24@0:8@16");
  method(colorClass, "getRed:green:blue:alpha:", colorComponents, "v48@0:8^d16^d24^d32^d40");
  colorSpaceClass = foundation::defineClass("NSColorSpace", root);
  method(colorSpaceClass, "sRGBColorSpace", sRGBSpace, "@16@0:8", true);
  // The classes are registered last, once their methods are in place. application and workspace
  // are not registered here, as they come from the caller.
  for (Class k : {fileManagerClass, appearanceClass, colorClass, colorSpaceClass}) objc_registerClassPair(k);
}

}  // namespace compat::appkit

using namespace compat::appkit;

namespace {

// CoreGraphics' display queries and AppKit's beep.
bool CGDisplayIsBuiltin(uint32_t display) {
  // Looks the display up by the number displayScreens gives it, with the screens listed afresh on
  // each call so that a changed setup is seen. An unknown number counts as not built in.
  for (const ScreenInfo& s : displayScreens())
    if (s.number == display) return s.builtin;
  return false;
}

double CGDisplayRotation(uint32_t display) {
  for (const ScreenInfo& s : displayScreens())
    if (s.number == display) return s.rotation;
  return 0;
}

void NSBeep() {
  // Without GTK there is no display to ring, and the call does nothing.
  if (gtkReady()) gdk_display_beep(gdk_display_get_default());
}

}  // namespace

namespace compat::appkit {

void installWorkspaceSymbols() {
  // Each function is registered under its framework's path and exported name, so its signature
  // must stay the one callers of the real framework use.
  objc::RegisterSymbol(kCoreGraphicsPath, "CGDisplayIsBuiltin", reinterpret_cast<void*>(&CGDisplayIsBuiltin));
  objc::RegisterSymbol(kCoreGraphicsPath, "CGDisplayRotation", reinterpret_cast<void*>(&CGDisplayRotation));
  objc::RegisterSymbol(kAppKitPath, "NSBeep", reinterpret_cast<void*>(&NSBeep));
}

}  // namespace compat::appkit
