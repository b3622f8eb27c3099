// Key to pixels: a letter key sent with XTest to a terminal window running
// `cat` (the terminal echoes it), timed until the window's first XDamage
// report after which its pixels differ from before the key (a window may
// report damage without a change: each report is checked), over 200 keys;
// the framework's terminal view and a VteTerminal window
// (bench_terminal_keywindow) measured alike in the same run on the
// benchmarks' private X display. Before each key the window's pixels have
// stayed the same for 50 ms; a Return after every 60 letters (untimed)
// keeps the line short.
//
// Goal: median under 16 ms and within 1.5x of VTE. Reported: the manual
// time is the median; counters p50_ms and p95_ms.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/display/display.h"

// Xlib last: its macros clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include "bench/common/damage_watch.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kKeys = 200;

// A window process and the bench's own X connection to it.
class KeyWindow {
 public:
  explicit KeyWindow(const char* mode) {
    if (!testkit::display::Shared().Ok()) {
      error_ = "no Xvfb";
      return;
    }
    x_ = XOpenDisplay(testkit::display::Shared().Display().c_str());
    int evBase = 0, errBase = 0, major = 0, minor = 0;
    if (!x_) {
      error_ = "cannot open " + testkit::display::Shared().Display();
      return;
    }
    if ( !XDamageQueryExtension(x_, &damageEvent_, &errBase) ||
        !XTestQueryExtension(x_, &evBase, &errBase, &major, &minor)) {
      error_ = "no DAMAGE or XTEST extension";
      return;
    }
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    std::string path = KEY_WINDOW;
    char* program = path.data();
    std::string m = mode;
    char* argv[] = {program, m.data(), nullptr};
    if (posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
      error_ = "cannot start " + std::string(KEY_WINDOW);
      return;
    }
    auto end = Clock::now() + 60s;
    while (!(win_ = titled("key window")) && Clock::now() < end) std::this_thread::sleep_for(20ms);
    if (!win_) {
      error_ = std::string(mode) + ": no window within 60 s";
      return;
    }
    damage_ = XDamageCreate(x_, win_, XDamageReportNonEmpty);
    // A click in the middle gives the terminal the keyboard focus.
    XWindowAttributes a;
    XGetWindowAttributes(x_, win_, &a);
    XSetInputFocus(x_, win_, RevertToParent, CurrentTime);
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(x_, win_, DefaultRootWindow(x_), a.width / 2, a.height / 2, &rx, &ry, &child);
    XTestFakeMotionEvent(x_, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XFlush(x_);
    // The program has started and the window has settled: a key is echoed.
    if (!settle(10000ms)) error_ = std::string(mode) + ": the window never settled";
    else if (press(XK_x, 30s) < 0 || press(XK_Return, 30s) < 0) error_ = std::string(mode) + ": no echo";
  }
  ~KeyWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (x_) XCloseDisplay(x_);
  }
  const std::string& Error() const { return error_; }

  // Waits until the window's pixels stay the same for 50 ms (at most
  // limit); false when they kept changing.
  bool settle(std::chrono::milliseconds limit = 2000ms) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      std::string a = grab();
      std::this_thread::sleep_for(50ms);
      drain();
      if (grab() == a) return true;
    }
    return false;
  }

  // Sends the key and waits for the first damage report after which the
  // window's pixels differ from before the key; the milliseconds from the
  // press to that report, or a negative value past the limit.
  double press(KeySym sym, std::chrono::milliseconds limit = 2000ms) {
    KeyCode code = XKeysymToKeycode(x_, sym);
    const std::string before = grab();
    drain();
    auto t0 = Clock::now();
    XTestFakeKeyEvent(x_, code, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, False, CurrentTime);
    XFlush(x_);
    double ms = -1;
    benchcommon::WatchDamage(
        x_, damageEvent_, damage_, t0 + limit, 1,
        [&](Clock::time_point at) {
          if (grab() == before) return false;
          ms = std::chrono::duration<double, std::milli>(at - t0).count();
          return true;
        },
        [] { return false; });
    return ms;
  }

 private:
  // The window's pixels.
  std::string grab() {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x_, win_, &a)) return {};
    XImage* img = XGetImage(x_, win_, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return {};
    std::string out(img->data, size_t(img->bytes_per_line) * size_t(img->height));
    XDestroyImage(img);
    return out;
  }
  // Takes the damage reported so far.
  void drain() {
    while (XPending(x_)) {
      XEvent e;
      XNextEvent(x_, &e);
    }
    XDamageSubtract(x_, damage_, None, None);
    XSync(x_, False);
  }

  ::Window titled(const std::string& title) {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
      char* name = nullptr;
      if (XFetchName(x_, kids[i], &name) && name) {
        XWindowAttributes a;
        if (title == name && XGetWindowAttributes(x_, kids[i], &a) && a.map_state == IsViewable) found = kids[i];
        XFree(name);
      }
    }
    if (kids) XFree(kids);
    return found;
  }

  ::Display* x_ = nullptr;
  int damageEvent_ = 0;
  pid_t pid_ = -1;
  ::Window win_ = 0;
  Damage damage_ = 0;
  std::string error_;
};

void run(benchmark::State& state, const char* mode) {
  KeyWindow w(mode);
  if (!w.Error().empty()) {
    state.SkipWithError(w.Error().c_str());
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kKeys; i++) {
      if (i > 0 && i % 60 == 0) {
        w.press(XK_Return);
        w.settle();
      }
      if (!w.settle()) {
        state.SkipWithError("the window kept changing");
        return;
      }
      double t = w.press(XK_a + i % 26);
      if (t < 0) {
        state.SkipWithError("a key showed nothing within 2 s");
        return;
      }
      ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    state.SetIterationTime(ms[ms.size() / 2] / 1000);
  }
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_KeyToPixels(benchmark::State& state) { run(state, "ruvo"); }
void BM_VteKeyToPixels(benchmark::State& state) { run(state, "vte"); }

BENCHMARK(BM_KeyToPixels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VteKeyToPixels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
