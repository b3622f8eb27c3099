// Key to pixels in the composer: the whole program (nadro-desk) with a
// 2,000-row chat open, against the loopback test daemon on the fixed port,
// beside GTK's own text entry (bench_keys_entrywindow) measured alike in
// the same run, on the end-to-end harness's display (Xvfb 1920x1080 with
// openbox and the accessibility bus).
//
// The chat is the harness's rich transcript: prompts, thinking, file and
// shell cards with diffs, replies with code blocks and tables, and pictures
// served by the daemon. The composer is clicked, and once the window has
// stopped drawing each key (letters, a space after every five) is pressed
// with XTest; the time runs from the XFlush that sends the press to the
// first XDamage report on the window after which the typing field's pixels
// differ from before the key (a report that changed nothing there is
// counted in the counter other_damage and waited past; first_* counters
// time the first report whatever it changed). The key is released then.
// Before each key the window has reported no damage for 50 ms, so the
// frames of one key (its press and its release) are over before the next.
// After every 50 keys the field is emptied (Ctrl+A, BackSpace; untimed),
// so the text stays on one line.
//
// Goal: p99 under 8.3 ms (one frame at 120 Hz). Reported per benchmark: the
// manual time is the p99; counters p50_ms, p95_ms, p99_ms, max_ms (and the
// same of first_*), window_w and window_h (the window's size in pixels).
//
// NADRO_BENCH_FRAME_STATS=<ms|all> runs the program with RUVO_FRAME_STATS
// set to it and prints the program's frame lines (build, layout, paint and
// present times of each frame over the threshold) on standard error after
// its benchmark, then the frames logged while the keys were typed summed
// up per step (p50, p95, p99, max), grouped by their build passes. It also
// sets RUVO_KEY_TRACE, and prints where each key's time went: from the
// send to the program's GDK event, its keyDown:, the dispatch that ran its
// frame, the frame's put of the pixels and its flush (the program's own
// timestamps, compat/appkit/keytrace.h) to the damage report; and for the
// GtkEntry from the send to its key-press-event and on to the damage.
//
// The daemon's port is taken under the harness's machine-wide lock, held
// until the bench ends: the bench may wait for end-to-end tests of other
// runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"
#include "testing/window/x11.h"

// Xlib last: its macros clash with the names above.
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
namespace e2e = testkit::e2e;

constexpr int kKeys = 300;
constexpr int kLine = 50;  // keys between two emptyings of the field

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// The bench's own X connection: damage reports of one window, XTest input.
class Watch {
 public:
  // Empty when the connection has DAMAGE and XTEST; else why not.
  std::string Open() {
    if (!e2e::DisplayUp()) return "no Xvfb";
    x_ = XOpenDisplay(testkit::display::Shared().Display().c_str());
    if (!x_) return "cannot open " + testkit::display::Shared().Display();
    int evBase = 0, errBase = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(x_, &damageEvent_, &errBase) ||
        !XTestQueryExtension(x_, &evBase, &errBase, &major, &minor))
      return "no DAMAGE or XTEST extension";
    // The watched window may go while a request about it is under way.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    return "";
  }
  ~Watch() {
    if (x_) XCloseDisplay(x_);
  }

  // Watches the window's damage; field is the box (window pixels) whose
  // change shows that a key arrived.
  void Attach(::Window w, Box field) {
    win_ = w;
    field_ = field;
    damage_ = XDamageCreate(x_, win_, XDamageReportNonEmpty);
    XSync(x_, False);
  }

  Box Whole() {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x_, win_, &a)) return {};
    return {0, 0, a.width, a.height};
  }

  // Clicks at a point of the window (window pixels).
  void Click(int wx, int wy) {
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(x_, win_, DefaultRootWindow(x_), wx, wy, &rx, &ry, &child);
    XTestFakeMotionEvent(x_, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XSync(x_, False);
  }

  // Waits until the window has reported no damage for 50 ms (at most
  // limit): the frames of the last key are over. False when it kept
  // drawing.
  bool Quiet(std::chrono::milliseconds limit = 2000ms) {
    drain();
    auto last = Clock::now();
    return watch(
        last + limit, [&](Clock::time_point at) { return last = at, false; },
        [&] { return Clock::now() - last >= 50ms; });
  }

  // Presses the key (with Control held when ctrl) and waits for the first
  // damage report after which the field's pixels differ from before the
  // key; the milliseconds from the press's send to that report, or a
  // negative value past the limit. The key is released after that, as a
  // hand lifts it after it saw the letter. others counts the reports that
  // changed nothing in the field.
  double Press(KeySym sym, bool ctrl = false, std::chrono::milliseconds limit = 2000ms) {
    KeyCode code = XKeysymToKeycode(x_, sym), control = XKeysymToKeycode(x_, XK_Control_L);
    const std::string before = grab(field_);
    drain();
    if (ctrl) XTestFakeKeyEvent(x_, control, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, True, CurrentTime);
    XFlush(x_);
    auto t0 = Clock::now();
    double ms = -1;
    first = -1;
    sentAt = t0, firstAt = fieldAt = {};
    watch(
        t0 + limit,
        [&](Clock::time_point at) {
          double t = std::chrono::duration<double, std::milli>(at - t0).count();
          if (first < 0) first = t, firstAt = at;
          if (grab(field_) == before) return others++, false;
          ms = t, fieldAt = at;
          return true;
        },
        [] { return false; });
    XTestFakeKeyEvent(x_, code, False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(x_, control, False, CurrentTime);
    XFlush(x_);
    return ms;
  }

  int others = 0;
  // The milliseconds from the last key's send to the first damage report
  // after it, whatever it changed; negative without one.
  double first = -1;
  // The last key's send, its first damage report and the report that
  // changed the field (steady_clock: CLOCK_MONOTONIC).
  Clock::time_point sentAt, firstAt, fieldAt;

 private:
  // The box's pixels (clipped to the window).
  std::string grab(Box b) {
    Box w = Whole();
    int x0 = std::max(b.x, 0), y0 = std::max(b.y, 0);
    int x1 = std::min(b.x + b.w, w.w), y1 = std::min(b.y + b.h, w.h);
    if (x1 <= x0 || y1 <= y0) return {};
    XImage* img = XGetImage(x_, win_, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    if (!img) return {};
    std::string out(img->data, size_t(img->bytes_per_line) * size_t(img->height));
    XDestroyImage(img);
    return out;
  }
  template <class OnDamage, class Done>
  bool watch(Clock::time_point end, OnDamage onDamage, Done done) {
    return benchcommon::WatchDamage(x_, damageEvent_, damage_, end, 5, onDamage, done);
  }
  // Takes the damage reported so far.
  void drain() {
    XSync(x_, False);
    while (XPending(x_)) {
      XEvent e;
      XNextEvent(x_, &e);
    }
    XDamageSubtract(x_, damage_, None, None);
    XSync(x_, False);
  }

  ::Display* x_ = nullptr;
  int damageEvent_ = 0;
  ::Window win_ = 0;
  Damage damage_ = 0;
  Box field_;
};

// Sets <prefix>p50_ms, p95_ms, p99_ms and max_ms from times in ms (sorts
// them); the p99.
double percentiles(benchmark::State& state, const std::string& prefix, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](size_t pc) { return ms[std::min(ms.size() - 1, ms.size() * pc / 100)]; };
  state.counters[prefix + "p50_ms"] = at(50);
  state.counters[prefix + "p95_ms"] = at(95);
  state.counters[prefix + "p99_ms"] = at(99);
  state.counters[prefix + "max_ms"] = ms.back();
  return at(99);
}

// The program's frame lines (RUVO_FRAME_STATS) logged while the keys were
// typed, by build passes: per step (total, build, layout, paint, present,
// other) the p50, p95 and p99 in ms, on standard error. A key's frame and
// its release's frame are told apart by their passes when they differ.
void frameSteps(const std::string& log) {
  static const char* names[] = {"total", "build", "layout", "paint", "present", "other"};
  static const char* after[] = {" took ", ": build ", ", layout ", ", paint ", ", present ", ", other "};
  std::map<int, std::vector<std::array<double, 6>>> byPasses;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ruvo: frame", 0) != 0) continue;
    std::array<double, 6> v{};
    bool ok = true;
    for (size_t i = 0; i < v.size() && ok; i++) {
      size_t at = line.find(after[i]);
      ok = at != std::string::npos;
      if (ok) v[i] = std::strtod(line.c_str() + at + std::strlen(after[i]), nullptr);
    }
    if (!ok) continue;
    int passes = 1;
    if (size_t at = line.find(" passes)"); at != std::string::npos) {
      size_t from = line.rfind('(', at);
      passes = std::atoi(line.c_str() + from + 1);
    } else if (line.find("(painted again)") != std::string::npos) {
      passes = 0;
    }
    byPasses[passes].push_back(v);
  }
  for (auto& [passes, frames] : byPasses) {
    std::fprintf(stderr, "frames of %d build pass%s while typing: %zu\n", passes, passes == 1 ? "" : "es",
                 frames.size());
    for (size_t i = 0; i < 6; i++) {
      std::vector<double> col;
      for (const auto& f : frames) col.push_back(f[i]);
      std::sort(col.begin(), col.end());
      auto at = [&](size_t pc) { return col[std::min(col.size() - 1, col.size() * pc / 100)]; };
      std::fprintf(stderr, "  %-8s p50 %5.1f  p95 %5.1f  p99 %5.1f  max %5.1f ms\n", names[i], at(50), at(95), at(99),
                   col.back());
    }
  }
}

// The bench's times of one timed key, in CLOCK_MONOTONIC nanoseconds.
struct KeyTimes {
  int64_t sent = 0, first = 0, field = 0;
};
int64_t nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Prints the p50, p95, p99 and max of each named gap (ms) on standard error.
void printGaps(const char* title, const std::vector<std::pair<std::string, std::vector<double>>>& gaps) {
  std::fprintf(stderr, "%s\n", title);
  for (auto [name, col] : gaps) {
    if (col.empty()) continue;
    std::sort(col.begin(), col.end());
    auto at = [&](size_t pc) { return col[std::min(col.size() - 1, col.size() * pc / 100)]; };
    std::fprintf(stderr, "  %-22s n %3zu  p50 %6.2f  p95 %6.2f  p99 %6.2f  max %6.2f ms\n", name.c_str(), col.size(),
                 at(50), at(95), at(99), col.back());
  }
}

// One direct put of the program's trace (RUVO_KEY_TRACE; see
// compat/appkit/keytrace.h).
struct Put {
  int64_t start = 0, flushed = 0, woke = 0, in = 0, dispatched = 0, handled = 0, flushStart = 0, flushEnd = 0;
  int rects = 0, sync = 0;
  unsigned long long px = 0;
  int64_t asked = 0;  // a GTK paint (rects -1): when the frame asked for it
  // The steps of its frame (the program's next frame line), ms; -1 unknown.
  double build = -1, layout = -1, paint = -1, present = -1;
  std::string wake;
};
std::vector<Put> puts(const std::string& log) {
  std::vector<Put> out;
  std::istringstream in(log);
  bool framed = true;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ruvo: frame", 0) == 0 && !framed) {
      // The frame line comes at the frame's end, after its put.
      framed = true;
      Put& p = out.back();
      auto num = [&](const char* after) {
        size_t at = line.find(after);
        return at == std::string::npos ? -1.0 : std::strtod(line.c_str() + at + std::strlen(after), nullptr);
      };
      p.build = num(": build "), p.layout = num(", layout "), p.paint = num(", paint "), p.present = num(", present ");
      continue;
    }
    if (line.rfind("appkit: put ", 0) != 0 && line.rfind("appkit: painted ", 0) != 0) continue;
    Put p;
    char wake[16] = {};
    long long v[9] = {};
    if (line.rfind("appkit: painted ", 0) == 0) {
      if (std::sscanf(line.c_str(), "appkit: painted %lld %lld asked %lld wake %15s %lld key %lld %lld %lld flush %lld %lld",
                      &v[0], &v[1], &v[8], wake, &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 10)
        continue;
      p.rects = -1;
      p.asked = v[8];
    } else if (std::sscanf(line.c_str(),
                    "appkit: put %lld %lld rects %d px %llu sync %d wake %15s %lld key %lld %lld %lld flush %lld %lld",
                    &v[0], &v[1], &p.rects, &p.px, &p.sync, wake, &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 12) {
      continue;
    }
    p.start = v[0], p.flushed = v[1], p.woke = v[2], p.in = v[3], p.dispatched = v[4], p.handled = v[5];
    p.flushStart = v[6], p.flushEnd = v[7];
    p.wake = wake;
    out.push_back(p);
    framed = false;
  }
  return out;
}

// Where each timed key's time went, from the bench's send through the
// program's trace to the damage report that showed it: per gap the
// percentiles, on standard error. A key is matched with the first put that
// took a press after the previous key's (keys are 50 ms apart, and the
// program may read the press before the bench's clock read after its send:
// that gap can be below 0).
void keyGaps(const std::vector<KeyTimes>& keys, const std::string& log) {
  std::vector<Put> all = puts(log);
  std::vector<double> toIn, toDispatch, keyDown, toWake, frame, put, toDamage, toField, total, flushIn, paintWait;
  std::vector<double> toStart, steps, presentToPut;
  // Per key: total, send->key, key->handled, handled->put (and of it
  // build+layout+paint), put+flush, flushed->damage, the tick's wait.
  std::vector<std::array<double, 8>> rows;
  std::map<std::string, int> wakes;
  int synced = 0, unmatched = 0, flushBetween = 0, painted = 0;
  auto ms = [](int64_t a, int64_t b) { return double(b - a) / 1e6; };
  size_t at = 0;
  for (const KeyTimes& k : keys) {
    while (at < all.size() && (!all[at].in || all[at].in < k.sent - 20'000'000)) at++;
    if (at == all.size() || all[at].in > k.field) {
      unmatched++;
      continue;
    }
    const Put& p = all[at++];
    toIn.push_back(ms(k.sent, p.in));
    toDispatch.push_back(ms(p.in, p.dispatched));
    keyDown.push_back(ms(p.dispatched, p.handled));
    // A display-link tick or timer after the key was handled ran its frame.
    if (p.woke > p.handled) toWake.push_back(ms(p.handled, p.woke)), wakes[p.wake]++;
    frame.push_back(ms(p.handled, p.start));
    if (p.build >= 0 && p.layout >= 0 && p.paint >= 0 && p.present >= 0) {
      // The frame's start, from its steps up to the put's flush (to 0.1 ms).
      const double work = p.build + p.layout + p.paint + p.present;
      steps.push_back(p.build + p.layout + p.paint);
      toStart.push_back(std::max(0.0, ms(p.handled, p.flushed) - work));
      presentToPut.push_back(std::max(0.0, ms(p.handled, p.start) - (p.build + p.layout + p.paint)));
    }
    put.push_back(ms(p.start, p.flushed));
    toDamage.push_back(ms(p.flushed, k.first));
    toField.push_back(ms(k.first, k.field));
    total.push_back(ms(k.sent, k.field));
    if (p.rects < 0) painted++;
    rows.push_back({ms(k.sent, k.field), ms(k.sent, p.in), ms(p.in, p.handled), ms(p.handled, p.start),
                    p.build >= 0 ? p.build + p.layout + p.paint : -1, ms(p.start, p.flushed), ms(p.flushed, k.field),
                    p.woke > p.handled ? ms(p.handled, p.woke) : 0});
    if (p.rects < 0 && p.asked) paintWait.push_back(ms(p.asked, p.start));
    synced += p.sync;
    if (p.flushStart > p.in && p.flushStart < p.start) flushBetween++, flushIn.push_back(ms(p.flushStart, p.flushEnd));
  }
  printGaps("composer key gaps (bench send -> program trace -> damage):",
            {{"send->gdk key", toIn},
             {"gdk key->keyDown:", toDispatch},
             {"keyDown: handling", keyDown},
             {"handled->link/timer", toWake},
             {"handled->put", frame},
             {"handled->frame (est.)", toStart},
             {"build+layout+paint", steps},
             {"handled-b-l-p->put", presentToPut},
             {"put+flush", put},
             {"flushed->damage seen", toDamage},
             {"damage->field check", toField},
             {"access flush in gap", flushIn},
             {"paint asked->painted", paintWait},
             {"total", total}});
  std::fprintf(stderr, "  frames run by a tick after the key:");
  for (auto& [kind, n] : wakes) std::fprintf(stderr, " %s %d", kind.c_str(), n);
  std::fprintf(stderr,
               "; puts that waited (XSync) %d; access flushes between key and put %d; GTK paints %d; unmatched keys %d\n",
               synced, flushBetween, painted, unmatched);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0] > b[0]; });
  std::fprintf(stderr, "  slowest keys, ms: total = send->key + key->handled + handled->put (of it build+layout+paint; "
                       "a tick's wait) + put+flush + flushed->field damage\n");
  for (size_t i = 0; i < std::min<size_t>(rows.size(), 6); i++) {
    const auto& r = rows[i];
    std::fprintf(stderr, "    %6.2f = %5.2f + %5.2f + %5.2f (%5.2f; %5.2f) + %5.2f + %5.2f\n", r[0], r[1], r[2], r[3], r[4],
                 r[7], r[5], r[6]);
  }
}

// The reference's own key times (its key-press handler's, from the file
// the entry window wrote), gaps alike.
void entryGaps(const std::vector<KeyTimes>& keys, const std::string& path) {
  std::vector<int64_t> in;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    long long v = 0;
    while (std::fscanf(f, "key %lld\n", &v) == 1) in.push_back(v);
    std::fclose(f);
  }
  std::vector<double> toIn, toDamage, toField, total;
  size_t at = 0;
  for (const KeyTimes& k : keys) {
    while (at < in.size() && in[at] < k.sent - 20'000'000) at++;
    if (at == in.size() || in[at] > k.field) continue;
    const int64_t t = in[at++];
    toIn.push_back(double(t - k.sent) / 1e6);
    toDamage.push_back(double(k.first - t) / 1e6);
    toField.push_back(double(k.field - k.first) / 1e6);
    total.push_back(double(k.field - k.sent) / 1e6);
  }
  printGaps("GtkEntry key gaps (bench send -> key-press-event -> damage):",
            {{"send->gdk key", toIn}, {"gdk key->damage seen", toDamage}, {"damage->field check", toField},
             {"total", total}});
}

// Types kKeys keys into the watched field and reports the percentiles of
// the time to the field's change, and (first_*) to the first damage report
// whatever it changed; times, when given, gets each timed key's times.
void typeAndReport(benchmark::State& state, Watch& w, std::vector<KeyTimes>* times = nullptr) {
  std::vector<double> ms, first;
  for (auto _ : state) {
    ms.clear();
    first.clear();
    w.others = 0;
    for (int i = 0; i < kKeys; i++) {
      if (i > 0 && i % kLine == 0) {
        w.Press(XK_a, true);
        w.Press(XK_BackSpace);
      }
      if (!w.Quiet()) {
        state.SkipWithError("the window kept drawing");
        return;
      }
      KeySym sym = i % 6 == 5 ? XK_space : KeySym(XK_a + i % 26);
      double t = w.Press(sym);
      if (t < 0) {
        state.SkipWithError("a key showed nothing in the field within 2 s");
        return;
      }
      ms.push_back(t);
      first.push_back(w.first);
      if (times) times->push_back({nanos(w.sentAt), nanos(w.firstAt), nanos(w.fieldAt)});
    }
    state.SetIterationTime(percentiles(state, "", ms) / 1000);
    percentiles(state, "first_", first);
    state.counters["other_damage"] = w.others;
    Box whole = w.Whole();
    state.counters["window_w"] = whole.w;
    state.counters["window_h"] = whole.h;
  }
}

// The app's window size, for the reference window; 0 until the app ran.
int deskW = 0, deskH = 0;

void BM_ComposerKeyToPixels(benchmark::State& state) {
  Watch w;
  if (std::string why = w.Open(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const char* stats = std::getenv("NADRO_BENCH_FRAME_STATS");
  e2e::Home home;
  e2e::Options o;
  o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}};
  if (stats && *stats) o.Env["RUVO_FRAME_STATS"] = stats, o.Env["RUVO_KEY_TRACE"] = "1";
  o.Daemon = e2e::DaemonChoice::Scripted;
  o.Prepare = [](e2e::PortDaemon& d) {
    d.Events().Greeting({e2e::kGateway, e2e::kTree});
    d.Scripts().Script("/v1/keys", testkit::daemon::Reply::Json(200, "{}"));
    d.Transcripts().SetRows("s1", e2e::richTranscript());
    const std::string png = e2e::SolidPNG(0x3366cc, 400, 300);
    d.Scripts().Handle("/v1/transcripts/blob", [png](const testkit::daemon::Request& r) {
      if (r.Query("session") != "s1") return testkit::daemon::Reply::Error(404, "no such image");
      return testkit::daemon::Reply::Text(200, png, "image/png");
    });
  };
  e2e::App app(home, o);
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s\n%s\n", why.c_str(), app.Stderr().c_str());
    state.SkipWithError(why.c_str());
  };
  if (!app.StartError().empty()) return fail(app.StartError());
  unsigned long xid = app.WaitWindow();
  if (!xid) return fail("no window");
  // The newest turn's last reply is shown (its row is named by its first
  // 200 characters), and with it the composer.
  const std::string last = std::string(e2e::kRichLastReply).substr(0, 200);
  if (!app.WaitFor("table row", "Fix the login bug") || !app.Click("table row", "Fix the login bug") ||
      !app.WaitFor("table row", last) || !app.WaitFor("entry", "Message"))
    return fail("the chat did not open");
  // The picture among the newest turns was asked for (its drawing is over
  // once the window stops drawing, below).
  auto& scripts = app.Daemon()->Scripts();
  if (!e2e::Eventually([&] { return !scripts.Requests("/v1/transcripts/blob").empty(); }, 30s))
    return fail("no picture was asked for");
  if (!app.Click("entry", "Message")) return fail("the composer could not be clicked");
  auto field = app.Bounds("entry", "Message");
  if (!field) return fail("the composer is not on screen");
  w.Attach(xid, {(*field)[0], (*field)[1], (*field)[2], (*field)[3]});
  Box whole = w.Whole();
  deskW = whole.w, deskH = whole.h;
  if (!w.Quiet(30000ms)) return fail("the window kept changing");
  const size_t before = stats && *stats ? app.Stderr().size() : 0;
  std::vector<KeyTimes> times;
  typeAndReport(state, w, &times);
  app.Screenshot("composer-keys-typed");  // with NADRO_SCREENSHOT_DIR set
  if (stats && *stats) {
    const std::string log = app.Stderr();
    std::istringstream err(log);
    for (std::string line; std::getline(err, line);)
      if (line.rfind("ruvo: frame", 0) == 0 || line.rfind("appkit: ", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
    frameSteps(log.substr(std::min(before, log.size())));
    keyGaps(times, log.substr(std::min(before, log.size())));
  }
  app.Signal(SIGTERM);
  app.Wait(10s);
}

// The GtkEntry window, started with its box read from its standard output.
class EntryWindow {
 public:
  EntryWindow(int width, int height) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      error_ = "no pipe";
      return;
    }
    std::string program = ENTRY_WINDOW, w = std::to_string(width), h = std::to_string(height);
    char* argv[] = {program.data(), w.data(), h.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      error_ = "cannot start " + program;
      return;
    }
    // The first line: the entry's box.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    auto end = Clock::now() + 60s;
    char c = 0;
    while (Clock::now() < end && line.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(out[0], &c, 1) != 1) break;
      line += c;
    }
    ::close(out[0]);
    std::istringstream s(line);
    if (!(s >> box_.x >> box_.y >> box_.w >> box_.h) || box_.w <= 0 || box_.h <= 0) {
      error_ = "the entry window told no box";
      return;
    }
    if (!e2e::Eventually([&] { return (xid_ = testkit::window::WindowOf(pid_)) != 0; }, 60s))
      error_ = "the entry window has no window";
  }
  ~EntryWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Error() const { return error_; }
  unsigned long Xid() const { return xid_; }
  Box Field() const { return box_; }

 private:
  pid_t pid_ = -1;
  unsigned long xid_ = 0;
  Box box_;
  std::string error_;
};

void BM_GtkEntryKeyToPixels(benchmark::State& state) {
  Watch w;
  if (std::string why = w.Open(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const char* stats = std::getenv("NADRO_BENCH_FRAME_STATS");
  const std::string trace = "/tmp/bench-keys-entry-" + std::to_string(::getpid());
  if (stats && *stats) setenv("NADRO_ENTRY_KEY_TRACE", trace.c_str(), 1);
  // The same size as the app's window (its default size when the app has
  // not run in this process).
  EntryWindow win(deskW ? deskW : 1280, deskH ? deskH : 800);
  unsetenv("NADRO_ENTRY_KEY_TRACE");
  if (!win.Error().empty()) {
    state.SkipWithError(win.Error().c_str());
    return;
  }
  Box f = win.Field();
  w.Attach(win.Xid(), f);
  w.Click(f.x + f.w / 2, f.y + f.h / 2);
  if (!w.Quiet(30000ms)) {
    state.SkipWithError("the window kept changing");
    return;
  }
  std::vector<KeyTimes> times;
  typeAndReport(state, w, &times);
  if (stats && *stats) {
    entryGaps(times, trace);
    ::unlink(trace.c_str());
  }
}

BENCHMARK(BM_ComposerKeyToPixels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GtkEntryKeyToPixels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
