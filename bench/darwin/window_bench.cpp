// A software frame of 2880x1800 pixels (a 1440x900 window at GDK_SCALE=2)
// from PresentPixels until the X server holds it (the window painted, then
// XSync), beside XShmPutImage of the same buffer into a bare X window in the
// same run. Each frame waits 20 ms after the last, as frames at 50 Hz do,
// so the frame clock is idle when it comes. Reported: median and worst in
// ms. Goals: median under 8 ms, worst under 16 ms, within 2x the reference.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/surface.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/platform/recording.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

using namespace ruvo::darwin;
namespace rp = ruvo::platform;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1440, kH = 900, kScale = 2;

// The display and scale are chosen before GTK starts.
bool prepared = [] {
  setenv("GDK_SCALE", "2", 1);
  setenv("NADRO_XVFB_SCREEN", "3000x2000x24", 1);
  return true;
}();

struct World {
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  testkit::platform::RecordingWindowHandler h;
  std::shared_ptr<rp::Window> w;
  surface* s = nullptr;
  bool ok = false;
  World() {
    if (!testkit::display::Shared().Ok() || b.Init(&app, {})) return;
    rp::WindowOptions o;
    o.Width = kW, o.Height = kH, o.UseContentSize = true, o.Surface = true;
    auto r = b.NewWindow(o, &h);
    if (!r.ok()) return;
    w = *r;
    s = static_cast<surface*>(w->Surface());
    w->Show();
    ok = pump([&] { return compat::appkit::WindowPaints(s->w->win) > 0; });
  }
  template <typename F>
  bool pump(F done) {
    auto end = Clock::now() + std::chrono::seconds(5);
    while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    return done();
  }
};

World& world() {
  static World* w = new World;
  return *w;
}

std::vector<uint8_t> frame(int variant) {
  std::vector<uint8_t> px(size_t(kW) * kScale * kH * kScale * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = uint8_t(i / 4 + variant), px[i + 1] = uint8_t(i / 8), px[i + 2] = uint8_t(variant * 40);
    px[i + 3] = 255;
  }
  return px;
}

// The first frames write into memory fresh from the system (the shared
// segment; the frame's copy and the one still shown), and every first
// write to a page of it is a page fault: on a virtual machine under load
// 20 MB of them take 100 ms and more, in this process and in the
// reference alike. Later frames reuse that memory.
constexpr int kWarmUp = 2;

// One frame's time: all of it, and the part spent in the last XSync
// waiting for the X server to finish what it was sent.
struct Timing {
  double ms = 0, serverMs = 0;
  int index = 0;
};

// Median and worst; for the worst frame, how much of it was the wait for
// the server, and the worst time any frame spent in this process (outside
// that wait).
void report(benchmark::State& state, std::vector<Timing>& t) {
  if (t.empty()) return;
  std::sort(t.begin(), t.end(), [](const Timing& a, const Timing& b) { return a.ms < b.ms; });
  state.counters["median_ms"] = t[t.size() / 2].ms;
  state.counters["worst_ms"] = t.back().ms;
  state.counters["worst_in_server_ms"] = t.back().serverMs;
  state.counters["worst_frame"] = t.back().index;
  double client = 0, later = 0;
  for (const Timing& x : t) {
    client = std::max(client, x.ms - x.serverMs);
    if (x.index >= kWarmUp) later = std::max(later, x.ms);
  }
  state.counters["worst_client_ms"] = client;
  state.counters["worst_after_warmup_ms"] = later;
}

void BM_PresentPixelsToServer(benchmark::State& state) {
  World& wd = world();
  if (!wd.ok) {
    state.SkipWithError("no display");
    return;
  }
  std::vector<uint8_t> frames[2] = {frame(0), frame(1)};
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  std::vector<Timing> ms;
  int n = 0;
  const int direct = compat::appkit::WindowDirectPaints(wd.s->w->win);
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto& px = frames[n++ % 2];
    int before = compat::appkit::WindowPaints(wd.s->w->win);
    auto t0 = Clock::now();
    wd.s->PresentPixels(px.data(), px.size(), int64_t(kW) * kScale * 4, kW * kScale, kH * kScale);
    wd.pump([&] { return compat::appkit::WindowPaints(wd.s->w->win) > before; });
    auto t1 = Clock::now();
    XSync(dpy, False);
    auto t2 = Clock::now();
    Timing t{std::chrono::duration<double, std::milli>(t2 - t0).count(),
             std::chrono::duration<double, std::milli>(t2 - t1).count(), n - 1};
    ms.push_back(t);
    state.SetIterationTime(t.ms / 1000);
  }
  report(state, ms);
  // How many of the frames went over shared memory (the rest through GTK).
  state.counters["direct"] = compat::appkit::WindowDirectPaints(wd.s->w->win) - direct;
}
BENCHMARK(BM_PresentPixelsToServer)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// The reference: the same pixels put into a plain X window over shared
// memory.
void BM_XShmPutImageReference(benchmark::State& state) {
  World& wd = world();
  if (!wd.ok) {
    state.SkipWithError("no display");
    return;
  }
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int screen = DefaultScreen(dpy);
  const int w = kW * kScale, h = kH * kScale;
  Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, w, h, 0, 0, 0);
  XMapWindow(dpy, win);
  XSync(dpy, False);
  XShmSegmentInfo shm{};
  XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr, &shm, w, h);
  if (!img) {
    state.SkipWithError("no MIT-SHM");
    return;
  }
  shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * h, IPC_CREAT | 0600);
  shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  XShmAttach(dpy, &shm);
  XSync(dpy, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  std::vector<uint8_t> frames[2] = {frame(0), frame(1)};
  std::vector<Timing> ms;
  int n = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto& px = frames[n++ % 2];
    auto t0 = Clock::now();
    std::memcpy(img->data, px.data(), std::min(px.size(), size_t(img->bytes_per_line) * h));
    XShmPutImage(dpy, win, gc, img, 0, 0, 0, 0, w, h, False);
    auto t1 = Clock::now();
    XSync(dpy, False);
    auto t2 = Clock::now();
    Timing t{std::chrono::duration<double, std::milli>(t2 - t0).count(),
             std::chrono::duration<double, std::milli>(t2 - t1).count(), n - 1};
    ms.push_back(t);
    state.SetIterationTime(t.ms / 1000);
  }
  report(state, ms);
  XShmDetach(dpy, &shm);
  img->data = nullptr;  // the shared memory is not malloc's
  XDestroyImage(img);
  shmdt(shm.shmaddr);
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, win);
  XSync(dpy, False);
}
BENCHMARK(BM_XShmPutImageReference)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
