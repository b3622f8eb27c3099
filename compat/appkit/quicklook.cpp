// Quick Look over the desktop's file previewer: the GNOME previewer's
// org.gnome.NautilusPreviewer on the session bus. The framework loads only
// when the previewer is there (running, or started by the bus on demand);
// QLPreviewPanel then shows its data source's first item there, over the
// key window.
#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

constexpr const char* kQuickLookPath = "/System/Library/Frameworks/QuickLook.framework/QuickLook";
constexpr const char* kPreviewer = "org.gnome.NautilusPreviewer";

// The session bus, kept for the process (GIO's shared connection goes
// when its last reference does, with calls still queued on it).
GDBusConnection* bus() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!addr || !*addr) return nullptr;
  static GDBusConnection* b = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return b;
}

// Whether the bus names kPreviewer among its owned or startable names.
bool previewerThere(GDBusConnection* b) {
  for (const char* call : {"NameHasOwner", "ListActivatableNames"}) {
    bool owner = std::string(call) == "NameHasOwner";
    GVariant* r = g_dbus_connection_call_sync(b, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", call,
                                              owner ? g_variant_new("(s)", kPreviewer) : nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) continue;
    bool found = false;
    if (owner) {
      gboolean has = FALSE;
      g_variant_get(r, "(b)", &has);
      found = has;
    } else {
      GVariantIter* it = nullptr;
      const char* name = nullptr;
      g_variant_get(r, "(as)", &it);
      while (g_variant_iter_next(it, "&s", &name))
        if (std::string(name) == kPreviewer) found = true;
      g_variant_iter_free(it);
    }
    g_variant_unref(r);
    if (found) return true;
  }
  return false;
}

struct PanelImpl : Impl {
  id dataSource = nullptr;  // not retained, as AppKit keeps it
};
Class panelClass;

PanelImpl& previewPanel(id self) { return as<PanelImpl>(self, "QLPreviewPanel"); }

id sharedPreviewPanel(id, SEL) {
  static id p = foundation::makeObject(panelClass, new PanelImpl);
  return p;
}
void setDataSource(id self, SEL, id source) { previewPanel(self).dataSource = source; }
id dataSource(id self, SEL) { return previewPanel(self).dataSource; }
// The previewer asks for nothing later: each showing reads the source.
void reloadData(id, SEL) {}

// Shows the data source's first item in the previewer, over the key
// window. The previewer takes a URI, never a command line.
void makeKeyAndOrderFront(id self, SEL, id) {
  id source = previewPanel(self).dataSource;
  if (!source) return;
  long n = send<long>(source, sel("numberOfPreviewItemsInPreviewPanel:"), self);
  if (n <= 0) return;
  id item = send<id>(source, sel("previewPanel:previewItemAtIndex:"), self, 0l);
  if (!item) return;
  std::string uri = foundation::StringText(send<id>(item, sel("absoluteString")));
  GDBusConnection* b = bus();
  if (!b || uri.empty()) return;
  id key = send<id>(application(), sel("keyWindow"));
  auto xid = static_cast<gint32>(key ? WindowXID(key) : 0);
  g_dbus_connection_call(b, kPreviewer, "/org/gnome/NautilusPreviewer", kPreviewer, "ShowFile",
                         g_variant_new("(sib)", uri.c_str(), xid, FALSE), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
}

void defineQuickLook() {
  Class root = objc_getClass("NSObject");
  panelClass = foundation::defineClass("QLPreviewPanel", root);
  method(panelClass, "sharedPreviewPanel", sharedPreviewPanel, "@16@0:8", true);
  method(panelClass, "setDataSource:", setDataSource, "v24@0:8@16");
  method(panelClass, "dataSource", dataSource, "@16@0:8");
  method(panelClass, "reloadData", reloadData, "v16@0:8");
  method(panelClass, "makeKeyAndOrderFront:", makeKeyAndOrderFront, "v24@0:8@16");
  objc_registerClassPair(panelClass);
  objc_registerProtocol(objc_allocateProtocol("QLPreviewPanelDataSource"));
}

}  // namespace

void installQuickLook() {
  objc::RegisterOpener(kQuickLookPath, [] {
    GDBusConnection* b = bus();
    if (!b) return false;
    if (!previewerThere(b)) return false;
    defineQuickLook();
    objc::HideLibrary(kQuickLookPath, false);
    return true;
  });
}

}  // namespace compat::appkit
