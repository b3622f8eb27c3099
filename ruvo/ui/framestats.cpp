/*
 * Times the phases of an engine's frames and logs the slow ones, and separately keeps process-wide
 * frame counts for a signal handler to write. A frame goes through begin, then lap as phases
 * finish, then end, all working on the engine's own frameStats; an engine without one is not
 * timed. The report in end is built from the clock, laps and counters gathered since begin, and
 * leaves through logLine. The counts live in atomics outside any engine, so the handler can read
 * them without a lock.
 */
#include "ruvo/ui/framestats.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/strconv.h"
#include "ruvo/launch.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

// Built on first use, so a line logged during static initialisation finds the mutex ready.
std::mutex& sinkMu() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}
std::function<memCounters()>& counterSource() {
  static std::function<memCounters()> f;
  return f;
}

std::string trimLower(std::string_view v) {
  size_t a = 0, b = v.size();
  while (a < b && (v[a] == ' ' || v[a] == '\t' || v[a] == '\n' || v[a] == '\r')) a++;
  while (b > a && (v[b - 1] == ' ' || v[b - 1] == '\t' || v[b - 1] == '\n' || v[b - 1] == '\r')) b--;
  std::string s(v.substr(a, b - a));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string ms(int64_t ns) { return fmt::format("{:.1f}", double(ns) / 1e6); }

// Steps are timed on the machine's monotonic clock, not the engine's: a
// window driven by a fake clock (tests, benchmarks) still spends real time.
frameStats::Time stepNow() { return std::chrono::steady_clock::now(); }

std::atomic<bool> counting{false};
std::atomic<uint64_t> builtCount{0}, repaintedCount{0};

// Appends n in decimal; allocates nothing (the signal handler uses it).
char* putNumber(char* at, uint64_t n) {
  // Twenty digits hold the largest 64-bit value. They come out lowest first and are copied back in
  // reverse; the do loop makes 0 print as one digit.
  char digits[20];
  int k = 0;
  do {
    digits[k++] = char('0' + n % 10);
    n /= 10;
  } while (n);
  while (k) *at++ = digits[--k];
  return at;
}
char* putText(char* at, const char* s) {
  while (*s) *at++ = *s++;
  return at;
}
// The tally's line with its newline into buf (room for 96 bytes); its length.
size_t formatTally(char* buf, frameTally t) {
  // The fixed text takes 43 bytes and two numbers at most 40, so 83 of the 96 are used at worst.
  // No terminating zero is written.
  char* at = putText(buf, "ruvo: frames drawn: ");
  at = putNumber(at, t.built);
  at = putText(at, " built, ");
  at = putNumber(at, t.repainted);
  at = putText(at, " painted again\n");
  return size_t(at - buf);
}

// Runs as a signal handler, so it keeps to a stack buffer, atomic loads and write, and bypasses
// logLine with its lock and allocations. errno is put back because the interrupted code may be
// about to read it.
void writeTally(int) {
  const int saved = errno;
  char buf[96];
  size_t n = formatTally(buf, countedFrames());
  for (size_t done = 0; done < n;) {
    ssize_t w = ::write(STDERR_FILENO, buf + done, n - done);
    if (w <= 0) break;
    done += size_t(w);
  }
  errno = saved;
}

}  // namespace

frameTally countedFrames() {
  return {builtCount.load(std::memory_order_relaxed), repaintedCount.load(std::memory_order_relaxed)};
}

std::string tallyLine(frameTally t) {
  char buf[96];
  size_t n = formatTally(buf, t);
  return std::string(buf, n - 1);
}

void startCounting() {
  // The exchange lets only the first caller install the handler.
  if (counting.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_handler = writeTally;
  sigemptyset(&sa.sa_mask);
  // Slow system calls interrupted by the signal are restarted where the system allows it, rather
  // than failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
}

// The sink runs with the mutex held, so it must not call logLine or setLogSink itself. An empty
// sink sends lines to standard error.
void logLine(const std::string& line) {
  std::lock_guard<std::mutex> g(sinkMu());
  if (sink()) {
    sink()(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void setLogSink(std::function<void(const std::string&)> s) {
  std::lock_guard<std::mutex> g(sinkMu());
  sink() = std::move(s);
}

// Takes no lock, unlike setLogSink, so install the source before other threads time frames.
void setMemoryCounters(std::function<memCounters()> f) { counterSource() = std::move(f); }

memCounters readCounters() {
  if (counterSource()) return counterSource()();
  return {};
}

// Words are matched before numbers, so "1" means on at 8 ms, while "1.0" is a threshold of 1 ms
// and "16.5" becomes 16,500,000 ns.
statsSetting frameStatsSetting(std::string_view v) {
  std::string s = trimLower(v);
  if (s.empty() || s == "0" || s == "no" || s == "off" || s == "false") return {0, false};
  if (s == "1" || s == "on" || s == "yes" || s == "true") return {8'000'000, true};
  if (s == "all") return {0, true};
  if (s == "count") return {0, false, true};
  size_t a = 0, b = v.size();
  while (a < b && (v[a] == ' ' || v[a] == '\t' || v[a] == '\n' || v[a] == '\r')) a++;
  while (b > a && (v[b - 1] == ' ' || v[b - 1] == '\t' || v[b - 1] == '\n' || v[b - 1] == '\r')) b--;
  auto r = base::ParseFloat(std::string(v.substr(a, b - a)), 64);
  // The upper bound keeps the nanoseconds within int64_t before the cast; negative values and NaN
  // fail the comparisons too.
  if (r.ok() && *r >= 0 && *r * 1e6 < 9.2e18) return {int64_t(*r * 1'000'000), true};
  logLine("ruvo: RUVO_FRAME_STATS=" + base::Quote(v) +
          " is not a number of milliseconds: logging frames over 8 ms");
  return {8'000'000, true};
}

const statsSetting& frameStatsConfig() {
  // The environment is read on the first call only, which may also start the counting.
  static const statsSetting s = [] {
    const char* v = std::getenv("RUVO_FRAME_STATS");
    statsSetting r = frameStatsSetting(v ? v : "");
    if (r.counting) startCounting();
    return r;
  }();
  return s;
}

void frameStats::begin(engine* e) {
  if (!e->stats) return;
  frameStats& f = *e->stats;
  f.before = readCounters();
  f.layouts = e->text->LayoutsMade();
  f.laps = {};
  f.passes = 0;
  // The clock is read last, so reading the counters is not charged to the frame.
  f.start = f.last = stepNow();
}

// The index must be 0 to 3: build, layout, paint, present, as end prints them. Time since the
// previous mark is added, so a phase repeated in several passes sums up.
void frameStats::lap(engine* e, int i) {
  if (!e->stats) return;
  frameStats& f = *e->stats;
  Time n = stepNow();
  f.laps[size_t(i)] += (n - f.last).count();
  f.last = n;
}

void frameStats::end(engine* e, bool built) {
  // Counting comes before the stats check because it works for engines that are not timed.
  if (counting.load(std::memory_order_relaxed))
    (built ? builtCount : repaintedCount).fetch_add(1, std::memory_order_relaxed);
  if (!e->stats) return;
  frameStats& f = *e->stats;
  Time n = stepNow();
  int64_t total = (n - f.start).count();
  bool uncapped = uncappedFrames();
  // The rate is fed before the threshold return, so fast frames count towards it.
  if (uncapped) f.rate(f.start, n);
  if (total < f.threshold) return;
  memCounters after = readCounters();
  memCounters d;
  for (size_t i = 0; i < d.size(); i++) d[i] = after[i] - f.before[i];
  // What no lap covered: 12 ms in total with laps of 5, 2, 3 and 1 leaves 1.
  int64_t other = total - f.laps[0] - f.laps[1] - f.laps[2] - f.laps[3];
  std::string path;
  if (auto* p = dynamic_cast<framePather*>(e->h)) path = p->framePath();
  if (path.empty()) path = "not shown";
  if (uncapped) path += ", uncapped";
  std::string passNote;
  if (f.passes == 0)
    passNote = " (painted again)";
  else if (f.passes > 1)
    passNote = fmt::format(" ({} passes)", f.passes);
  std::string gc = d[3] == 0 && d[4] == 0
                       ? "no GC"
                       : fmt::format("GC: {:.0f} cycles ended, {:.1f} ms of assists", d[3], d[4] * 1000);
  // A frame after which nothing asks for another says so: a watcher that
  // waits for the window to settle learns it has, without waiting for
  // frames that will not come.
  bool rest = !e->asked && !e->redraw && !e->held && !e->animating && !e->repainting;
  logLine(fmt::format(
      "ruvo: frame {} took {} ms: build {}{}, layout {}, paint {}, present {} ({}), other {}; "
      "meanwhile the process made about {:.0f} allocations, {:.1f} KB, {} text layouts; {}{}",
      e->frame, ms(total), ms(f.laps[0]), passNote, ms(f.laps[1]), ms(f.laps[2]), ms(f.laps[3]), path,
      ms(other), d[0] + d[1], d[2] / 1024, e->text->LayoutsMade() - f.layouts, gc, rest ? "; at rest" : ""));
}

// A frame longer than 250 ms is left out and restarts the measurement at its end; a longer pause
// between frames restarts it at the new frame's start, so idle time does not lower the rate.
void frameStats::rate(Time from, Time to) {
  using std::chrono::milliseconds;
  if (to - from > milliseconds(250)) {
    rateFrom = rateLast = to;
    rateFrames = 0;
    rateOpen = true;
    return;
  }
  if (!rateOpen || from - rateLast > milliseconds(250)) {
    rateFrom = from;
    rateFrames = 0;
    rateOpen = true;
  }
  rateFrames++;
  rateLast = to;
  // At 120 frames in exactly one second this logs 120 and 8.33 ms. The frame was counted above, so
  // the division never meets zero.
  if (to - rateFrom >= std::chrono::seconds(1)) {
    double secs = double((to - rateFrom).count()) / 1e9;
    logLine(fmt::format("ruvo: {:.0f} frames a second, uncapped: {:.2f} ms a frame", double(rateFrames) / secs,
                        secs * 1000 / double(rateFrames)));
    rateFrom = to;
    rateFrames = 0;
  }
}

}  // namespace ruvo::ui
