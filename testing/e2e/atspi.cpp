#include <atspi/atspi.h>

#include <functional>

#include "testing/e2e/internal.h"

namespace testkit::e2e::internal {

namespace {

std::string str(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// The accessible application of pid (a reference the caller owns), or null.
AtspiAccessible* appOf(pid_t pid) {
  static const bool ready = [] {
    int r = atspi_init();  // 1: already started
    return r == 0 || r == 1;
  }();
  if (!ready) return nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  gint n = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < n && !found; i++) {
    AtspiAccessible* a = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!a) continue;
    if (atspi_accessible_get_process_id(a, nullptr) == guint(pid))
      found = a;
    else
      g_object_unref(a);
  }
  g_object_unref(desktop);
  return found;
}

// Visits from's descendants depth first until visit returns true.
bool walk(AtspiAccessible* from, int depth, const std::function<bool(AtspiAccessible*, int)>& visit) {
  if (!from || depth > 60) return false;
  gint n = atspi_accessible_get_child_count(from, nullptr);
  for (gint i = 0; i < n; i++) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(from, i, nullptr);
    if (!c) continue;
    bool done = visit(c, depth) || walk(c, depth + 1, visit);
    g_object_unref(c);
    if (done) return true;
  }
  return false;
}

}  // namespace

std::optional<Rect> Find(pid_t pid, const std::string& role, const std::string& name) {
  AtspiAccessible* app = appOf(pid);
  if (!app) return std::nullopt;
  std::optional<Rect> out;
  walk(app, 0, [&](AtspiAccessible* a, int) {
    if (str(atspi_accessible_get_name(a, nullptr)) != name) return false;
    if (!role.empty() && str(atspi_accessible_get_role_name(a, nullptr)) != role) return false;
    Rect r;
    if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
      if (AtspiRect* e = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        r = {e->x, e->y, e->width, e->height};
        g_free(e);
      }
      g_object_unref(c);
    }
    out = r;
    return true;
  });
  g_object_unref(app);
  return out;
}

std::string Tree(pid_t pid) {
  AtspiAccessible* app = appOf(pid);
  if (!app) return "  (the application is not on the accessibility bus)\n";
  std::string out = "  application: " + str(atspi_accessible_get_name(app, nullptr)) + "\n";
  walk(app, 0, [&](AtspiAccessible* a, int depth) {
    out += std::string(size_t(depth + 2) * 2, ' ') + str(atspi_accessible_get_role_name(a, nullptr)) + ": " +
           str(atspi_accessible_get_name(a, nullptr)) + "\n";
    return false;
  });
  g_object_unref(app);
  return out;
}

}  // namespace testkit::e2e::internal
