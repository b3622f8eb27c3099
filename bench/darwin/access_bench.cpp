// Publishing a 5,000-node access tree on a surface: the first publication
// (every native element and its ATK object made), the same tree again, and
// the tree with one slider value changed, each with the ATK signals of the
// changes emitted; beside them, making and freeing 5,000 plain AtkObjects.
// An ATK object works out what it tells assistive technology when first
// asked; the first publication with every object asked shows that cost too.
// Goals: unchanged under 1 ms, one change under 2 ms, the first within 3x
// of the plain objects.
#include <atk/atk.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "compat/appkit/access.h"
#include "ruvo/internal/darwin/access.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"
#include "testing/darwin/backend.h"
#include "testing/platform/recording.h"

namespace {

using namespace ruvo::darwin;
namespace rp = ruvo::platform;

struct Fixture {
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  testkit::platform::RecordingWindowHandler h;
  std::shared_ptr<rp::Window> win;
  surface* s = nullptr;
  Fixture() {
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("DISPLAY");
    if (b.Init(&app, {})) std::abort();
    rp::WindowOptions o;
    o.Width = 800, o.Height = 600;
    o.Surface = true;
    auto r = b.NewWindow(o, &h);
    if (!r.ok()) std::abort();
    win = *r;
    s = dynamic_cast<surface*>(win->Surface());
    h.surfaceHandled = true;
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

// A root and 500 groups of ten: a button, six texts, a checkbox, a slider
// and a text field.
rp::AccessTree bigTree() {
  rp::AccessTree t;
  rp::AccessNode root;
  root.ID = 1;
  root.Parent = -1;
  t.Nodes.push_back(root);
  uint64_t next = 2;
  for (int g = 0; g < 500; g++) {
    int64_t gi = static_cast<int64_t>(t.Nodes.size());
    rp::AccessNode group;
    group.ID = next++;
    group.Parent = 0;
    group.Bounds = {0, g * 40.0, 800, 40};
    t.Nodes.push_back(group);
    for (int k = 0; k < 9; k++) {
      rp::AccessNode n;
      n.ID = next++;
      n.Parent = gi;
      n.Bounds = {k * 80.0, g * 40.0, 80, 40};
      n.Label = "item " + std::to_string(g) + "." + std::to_string(k);
      n.Role = k == 0 ? 2 : k < 7 ? 1 : k == 7 ? 4 : 7;
      if (k == 0) n.Actions = rp::AccessCanPress;
      if (k == 8) n.Min = 0, n.Max = 100, n.Now = 50;
      t.Nodes.push_back(n);
    }
  }
  return t;
}

// The ATK objects assistive technology would reach, made for every element.
void makeAccessibles(surface* s) {
  for (auto& [k, e] : s->elements) benchmark::DoNotOptimize(compat::appkit::AccessibleOf(e->obj));
}

// Drops every element's published record, untimed, so the next
// publication is a first one.
void forgetAccess(benchmark::State& state, surface* s) {
  state.PauseTiming();
  destroyAccess(s);
  compat::appkit::FlushAccessibility();
  state.ResumeTiming();
}

void BM_UpdateAccessibilityFirst(benchmark::State& state) {
  Fixture& f = fixture();
  rp::AccessTree t = bigTree();
  for (auto _ : state) {
    forgetAccess(state, f.s);
    f.s->UpdateAccessibility(t);
    makeAccessibles(f.s);
    compat::appkit::FlushAccessibility();
  }
  state.counters["nodes"] = static_cast<double>(t.Nodes.size());
}
BENCHMARK(BM_UpdateAccessibilityFirst)->Unit(benchmark::kMillisecond);

// The same with every ATK object asked its role, name and states, as a
// screen reader walking the whole tree does (each object then keeps what it
// answered, to send changes).
void BM_UpdateAccessibilityFirstAllAsked(benchmark::State& state) {
  Fixture& f = fixture();
  rp::AccessTree t = bigTree();
  for (auto _ : state) {
    forgetAccess(state, f.s);
    f.s->UpdateAccessibility(t);
    for (auto& [k, e] : f.s->elements) {
      auto* a = static_cast<AtkObject*>(compat::appkit::AccessibleOf(e->obj));
      benchmark::DoNotOptimize(atk_object_get_role(a));
      benchmark::DoNotOptimize(atk_object_get_name(a));
      g_object_unref(atk_object_ref_state_set(a));
    }
    compat::appkit::FlushAccessibility();
  }
}
BENCHMARK(BM_UpdateAccessibilityFirstAllAsked)->Unit(benchmark::kMillisecond);

// The same before assistive technology has reached any element: the native
// elements alone.
void BM_UpdateAccessibilityFirstElementsOnly(benchmark::State& state) {
  Fixture& f = fixture();
  rp::AccessTree t = bigTree();
  for (auto _ : state) {
    forgetAccess(state, f.s);
    f.s->UpdateAccessibility(t);
  }
}
BENCHMARK(BM_UpdateAccessibilityFirstElementsOnly)->Unit(benchmark::kMillisecond);

void BM_UpdateAccessibilityUnchanged(benchmark::State& state) {
  Fixture& f = fixture();
  rp::AccessTree t = bigTree();
  f.s->UpdateAccessibility(t);
  makeAccessibles(f.s);
  compat::appkit::FlushAccessibility();
  for (auto _ : state) {
    f.s->UpdateAccessibility(t);
    compat::appkit::FlushAccessibility();
  }
}
BENCHMARK(BM_UpdateAccessibilityUnchanged)->Unit(benchmark::kMicrosecond);

void BM_UpdateAccessibilityOneValue(benchmark::State& state) {
  Fixture& f = fixture();
  rp::AccessTree t = bigTree();
  f.s->UpdateAccessibility(t);
  makeAccessibles(f.s);
  compat::appkit::FlushAccessibility();
  rp::AccessNode& slider = t.Nodes[2500 / 10 * 10 + 10];  // a slider in the middle
  int i = 0;
  for (auto _ : state) {
    slider.Now = (i++ % 2) ? 25 : 75;
    f.s->UpdateAccessibility(t);
    compat::appkit::FlushAccessibility();
  }
}
BENCHMARK(BM_UpdateAccessibilityOneValue)->Unit(benchmark::kMicrosecond);

// The reference: 5,000 plain AtkObjects made and freed.
void BM_PlainAtkObjects(benchmark::State& state) {
  std::vector<AtkObject*> objs(5000);
  for (auto _ : state) {
    for (auto& o : objs) {
      o = ATK_OBJECT(g_object_new(ATK_TYPE_OBJECT, nullptr));
      atk_object_initialize(o, nullptr);
    }
    for (auto* o : objs) g_object_unref(o);
  }
}
BENCHMARK(BM_PlainAtkObjects)->Unit(benchmark::kMillisecond);

}  // namespace
