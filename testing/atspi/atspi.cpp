#include "testing/atspi/atspi.h"

namespace testkit::atspi {

namespace {

std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Deep enough for any window's tree; stops a cycle in a broken tree.
constexpr int kMaxDepth = 60;

bool walk(AtspiAccessible* from, int depth, const std::function<bool(AtspiAccessible*, int)>& visit) {
  if (!from || depth > kMaxDepth) return false;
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

Ref ref(AtspiAccessible* a) { return Ref(static_cast<AtspiAccessible*>(g_object_ref(a))); }

// The child-list changes applications have reported to this process. A
// walk asks for a node's children one call at a time, so a list that
// changes between two calls puts the later children in other places: the
// walk can skip one that stayed, or read one twice. An application reports
// a change before it answers any later call, so a walk during which no
// report came in read one tree.
unsigned long changes = 0;

// Hands the reports waiting on this process's bus connection to their
// listeners. Bounded: a source that is always ready would keep it going.
void dispatch() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); i++) {
  }
}

// Walks until one walk ran while no child list changed. A tree that never
// rests gets the last walk's answer. attempt returns true when its answer
// stands whatever changed (an object found was there).
constexpr int kWalks = 8;
void steady(const std::function<bool()>& attempt) {
  for (int i = 0; i < kWalks; i++) {
    dispatch();
    const unsigned long before = changes;
    if (attempt()) return;
    dispatch();
    if (changes == before) return;
  }
}

}  // namespace

bool Init() {
  static const bool ready = [] {
    int r = atspi_init();  // 1: already started
    // A call the app has not answered within the library's default 0.8 s
    // fails, and every read here takes a failed call for "not there": an
    // app busy that long on a loaded machine (or under a sanitizer) would
    // read as an empty tree, so a check that something is still shown fails
    // and one that it went passes without looking. Calls wait up to 20 s,
    // the start-up allowance stays the library's 15 s.
    atspi_set_timeout(20000, 15000);
    // Registered before the first walk: an application sends only the
    // events someone listens for.
    static AtspiEventListener* counter = atspi_event_listener_new(
        [](AtspiEvent* e, void*) {
          changes++;
          g_boxed_free(ATSPI_TYPE_EVENT, e);
        },
        nullptr, nullptr);
    atspi_event_listener_register(counter, "object:children-changed", nullptr);
    return r == 0 || r == 1;
  }();
  return ready;
}

Ref& Ref::operator=(Ref&& o) noexcept {
  if (this != &o) {
    if (a_) g_object_unref(a_);
    a_ = o.a_;
    o.a_ = nullptr;
  }
  return *this;
}

Ref::~Ref() {
  if (a_) g_object_unref(a_);
}

std::string Name(AtspiAccessible* a) { return take(atspi_accessible_get_name(a, nullptr)); }
std::string RoleName(AtspiAccessible* a) { return take(atspi_accessible_get_role_name(a, nullptr)); }

Match Named(std::string name, AtspiRole role) {
  return [name = std::move(name), role](AtspiAccessible* a) {
    return Name(a) == name && (role == ATSPI_ROLE_INVALID || atspi_accessible_get_role(a, nullptr) == role);
  };
}

Match OfRole(AtspiRole role) {
  return [role](AtspiAccessible* a) { return atspi_accessible_get_role(a, nullptr) == role; };
}

Ref App(pid_t pid) {
  if (!Init()) return {};
  AtspiAccessible* desktop = atspi_get_desktop(0);
  Ref found;
  gint n = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < n && !found; i++) {
    Ref a(atspi_accessible_get_child_at_index(desktop, i, nullptr));
    if (a && atspi_accessible_get_process_id(a.get(), nullptr) == guint(pid)) found = std::move(a);
  }
  g_object_unref(desktop);
  return found;
}

Ref First(AtspiAccessible* from, const Match& m) {
  Ref out;
  steady([&] {
    walk(from, 0, [&](AtspiAccessible* a, int) {
      if (!m(a)) return false;
      out = ref(a);
      return true;
    });
    return bool(out);
  });
  return out;
}

std::vector<Ref> All(AtspiAccessible* from, const Match& m) {
  std::vector<Ref> out;
  steady([&] {
    out.clear();
    walk(from, 0, [&](AtspiAccessible* a, int) {
      if (m(a)) out.push_back(ref(a));
      return false;
    });
    return false;
  });
  return out;
}

Ref First(pid_t pid, const Match& m) {
  Ref app = App(pid);
  return app ? First(app.get(), m) : Ref();
}

std::vector<Ref> All(pid_t pid, const Match& m) {
  Ref app = App(pid);
  return app ? All(app.get(), m) : std::vector<Ref>{};
}

Box Extents(AtspiAccessible* a) {
  Box out;
  if (!a) return out;
  if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
    if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      out = {r->x, r->y, r->width, r->height};
      g_free(r);
    }
    g_object_unref(c);
  }
  return out;
}

bool HasState(AtspiAccessible* a, AtspiStateType s) {
  if (!a) return false;
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  bool on = set && atspi_state_set_contains(set, s);
  if (set) g_object_unref(set);
  return on;
}

std::string Tree(pid_t pid) {
  Ref app = App(pid);
  if (!app) return "  (the application is not on the accessibility bus)\n";
  std::string out;
  steady([&] {
    out = "  application: " + Name(app.get()) + "\n";
    walk(app.get(), 0, [&](AtspiAccessible* a, int depth) {
      out += std::string(size_t(depth + 2) * 2, ' ') + RoleName(a) + ": " + Name(a) + "\n";
      return false;
    });
    return false;
  });
  return out;
}

}  // namespace testkit::atspi
