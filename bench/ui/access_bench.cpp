// The accessibility tree of a chat-like window of 10,000 elements: a
// log of messages (each an article with an avatar, the author, a bubble of
// text, a time stamp and a reply button), a status line and a toolbar. One
// message arrives per frame. Reports the frame with assistive technology
// attached (tree, live regions and the hand-over) beside the same frame
// without it and with the tree held back (the commit's marks alone), the tree with its live regions built anew for the caller, and
// one frame's update of the tree kept for sending after nothing, one name,
// the log's place or one message in and one out changed, beside the same
// tree built anew.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "compat/appkit/access.h"
#include "ruvo/internal/darwin/surface.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/headless.h"
#include "testing/darwin/backend.h"

namespace {

using namespace ruvo::ui;
namespace P = ruvo::platform;

constexpr int kMessages = 1110;  // 10,000 elements with the window root

const char* const kWords[] = {"the", "build", "passed", "on", "main", "agent", "opened", "a", "pull", "request",
                              "for", "review", "tests", "are", "green", "and", "the", "diff", "looks", "small"};

std::string message(int i) {
  std::string s;
  for (int k = 0; s.size() < 60; k++) {
    if (!s.empty()) s += ' ';
    s += kWords[size_t(i * 7 + k * 3) % std::size(kWords)];
  }
  return s;
}

struct Chat {
  std::unique_ptr<ruvo::text::System> sys = ruvo::text::newTestSystem().first;
  std::unique_ptr<Tester> t;
  std::deque<int> shown;
  int next = 0;
  int elements = 0;
  // The message shown with another text, and the log's top padding.
  int edited = -1;
  float pad = 0;

  Chat() {
    for (; next < kMessages; next++) shown.push_back(next);
    t = NewTester([this](Context& c) { view(c); }, 1000, 800, sys.get());
    for (int i = 0; i < 3; i++) t->Frame();
  }

  // The oldest message leaves, a new one arrives.
  void arrive() {
    shown.pop_front();
    shown.push_back(next++);
  }

  // The i-th frame after a change of a kind BM_AccessUpdate names.
  void changeFrame(int change, int i) {
    switch (change) {
      case 1: edited = i % 2 ? shown[shown.size() / 2] : -1; break;
      case 2: pad = float(i % 2) * 3; break;
      case 3: arrive(); break;
      default: break;
    }
    t->Frame();
  }

  // Assistive technology attached, the tree kept for sending updated by
  // the benchmark alone, from the last tree or built anew.
  void holdUpdated(const enginePeer& peer, bool anew) {
    peer.noAccessCache(anew);
    peer.accessibilityOn();
    peer.holdAccessTree(true);
  }

  void view(Context& c) {
    int n = 0;
    Column(c).Children([&] {
      n++;
      Row(c).Role(RoleToolbar).Label("Session").Children([&] {
        n++;
        for (const char* b : {"Stop", "Retry", "Share"}) {
          n++;
          Box(c).Focusable().Role(RoleButton).Label(b).Size(40, 20);
        }
      });
      Scroll(c).Height(700).Children([&] {
        n++;
        Column(c).Role(RoleLog).Label("Messages").Gap(4).PaddingY(pad).Children([&] {
          n++;
          for (int i : shown) {
            n += 9;
            Column(c).Key(int64_t(i)).Role(RoleArticle).Children([&] {
              Row(c).Gap(4).Children([&] {
                Box(c).Label("avatar").Role(RoleImage).Size(16, 16);
                Text(c, i % 3 ? "Agent" : "You").FontSize(10);
              });
              Box(c).Padding({4}).Children([&] { Text(c, i == edited ? "edited" : message(i)).FontSize(10); });
              Row(c).Gap(4).Children([&] {
                Text(c, "12:34").FontSize(8);
                Box(c).Focusable().Role(RoleButton).Label("Reply").Size(30, 12);
              });
            });
          }
        });
      });
      n += 2;
      Box(c).Role(RoleStatus).Children([&] { Text(c, std::to_string(next) + " messages"); });
    });
    elements = n + 1;  // and the window's root
  }
};

void BM_ChatFrame(benchmark::State& state) {
  Chat chat;
  enginePeer peer(*chat.t);
  // 1: attached; 2: attached with the tree held back after frames, so the
  // frame pays only for the commit noting what changed.
  bool access = state.range(0) != 0;
  if (access) peer.accessibilityOn();
  if (state.range(0) == 2) peer.holdAccessTree(true);
  for (int i = 0; i < 3; i++) {
    chat.arrive();
    chat.t->Frame();
  }
  for (auto _ : state) {
    chat.arrive();
    chat.t->Frame();
  }
  state.counters["elements"] = chat.elements;
  if (access) state.counters["records"] = double(chat.t->h->access->Nodes.size());
}
BENCHMARK(BM_ChatFrame)->Arg(0)->Arg(1)->Arg(2)->ArgName("access")->Unit(benchmark::kMillisecond);

// The tree and its live regions alone, after each frame's new message.
void BM_AccessTreeLive(benchmark::State& state) {
  Chat chat;
  enginePeer peer(*chat.t);
  // Built into the records of the tree before, as the window sends them.
  P::AccessTree tree;
  peer.accessTreeInto(tree);
  peer.liveRegions(tree, false);
  size_t spoken = 0;
  for (auto _ : state) {
    state.PauseTiming();
    chat.arrive();
    chat.t->Frame();
    state.ResumeTiming();
    peer.accessTreeInto(tree);
    peer.liveRegions(tree, true);
    spoken += tree.Announcements.size();
    benchmark::DoNotOptimize(tree);
  }
  state.counters["elements"] = chat.elements;
  state.counters["announcements/frame"] = double(spoken) / double(state.iterations());
}
BENCHMARK(BM_AccessTreeLive)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The same tree again without a frame between: the walk and comparison
// alone, with the element records warm.
void BM_AccessTreeSteady(benchmark::State& state) {
  Chat chat;
  enginePeer peer(*chat.t);
  P::AccessTree tree;
  peer.accessTreeInto(tree);
  peer.liveRegions(tree, false);
  for (auto _ : state) {
    peer.accessTreeInto(tree);
    peer.liveRegions(tree, true);
    benchmark::DoNotOptimize(tree);
  }
  state.counters["elements"] = chat.elements;
}
BENCHMARK(BM_AccessTreeSteady)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One frame's update of the tree kept for sending, after the frame (not
// timed) made one change: 0 nothing, 1 the text of a message in the middle
// of the log, 2 the log's top padding (every message moves), 3 the oldest
// message left and a new one arrived. Updated from the last tree, or built
// anew (anew:1), with live regions evaluated as after every frame.
// BM_AccessHandOver adds the hand-over of each tree to a surface of the
// macOS back end (its native elements and their ATK signals), as the
// window sends it.
void BM_AccessUpdate(benchmark::State& state) {
  Chat chat;
  enginePeer peer(*chat.t);
  int change = int(state.range(0));
  chat.holdUpdated(peer, state.range(1) != 0);
  auto step = [&](int i) { chat.changeFrame(change, i); };
  for (int i = 0; i < 3; i++) {
    step(i);
    peer.updateAccessTree(true);
  }
  size_t spoken = 0;
  int i = 3;
  for (auto _ : state) {
    state.PauseTiming();
    step(i++);
    state.ResumeTiming();
    peer.updateAccessTree(true);
    spoken += peer.facts().access.tree.Announcements.size();
  }
  state.counters["elements"] = chat.elements;
  state.counters["records"] = double(peer.facts().access.tree.Nodes.size());
  state.counters["announcements/frame"] = double(spoken) / double(state.iterations());
}
BENCHMARK(BM_AccessUpdate)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"change", "anew"})
    ->Iterations(40)  // each iteration also runs a frame of the 10,000 elements, untimed
    ->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A window of the macOS back end whose surface takes the trees.
struct Surface {
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  testkit::platform::RecordingWindowHandler h;
  std::shared_ptr<P::Window> win;
  ruvo::darwin::surface* s = nullptr;
  Surface() {
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("DISPLAY");
    if (b.Init(&app, {})) std::abort();
    P::WindowOptions o;
    o.Width = 1000, o.Height = 800;
    o.Surface = true;
    auto r = b.NewWindow(o, &h);
    if (!r.ok()) std::abort();
    win = *r;
    s = dynamic_cast<ruvo::darwin::surface*>(win->Surface());
    h.surfaceHandled = true;
  }
};

Surface& surfaceOnce() {
  static Surface* f = new Surface;
  return *f;
}

// One tree updated and handed over, with the ATK signals of its changes
// (out of line, so that instruction counts can be taken of it alone).
[[gnu::noinline]] void updateAndHandOver(const enginePeer& peer, ruvo::darwin::surface* s) {
  peer.updateAccessTree(true);
  s->UpdateAccessibility(peer.facts().access.tree);
  compat::appkit::FlushAccessibility();
}

void BM_AccessHandOver(benchmark::State& state) {
  Surface& f = surfaceOnce();
  Chat chat;
  enginePeer peer(*chat.t);
  int change = int(state.range(0));
  chat.holdUpdated(peer, state.range(1) != 0);
  auto step = [&](int i) { chat.changeFrame(change, i); };
  ruvo::darwin::destroyAccess(f.s);
  for (int i = 0; i < 3; i++) {
    step(i);
    peer.updateAccessTree(true);
    f.s->UpdateAccessibility(peer.facts().access.tree);
  }
  int i = 3;
  uint64_t changes = f.s->changesApplied;
  for (auto _ : state) {
    state.PauseTiming();
    step(i++);
    state.ResumeTiming();
    updateAndHandOver(peer, f.s);
  }
  state.counters["elements"] = double(f.s->elements.size());
  // The hand-overs applied as changes (the others went whole).
  state.counters["as changes"] = double(f.s->changesApplied - changes) / double(state.iterations());
  ruvo::darwin::destroyAccess(f.s);
  compat::appkit::FlushAccessibility();
}
BENCHMARK(BM_AccessHandOver)
    ->ArgsProduct({{0, 3}, {0, 1}})
    ->ArgNames({"change", "anew"})
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
