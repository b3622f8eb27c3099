#include "compat/appkit/keytrace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace compat::appkit::keytrace {
namespace {

struct Marks {
  int64_t keyIn = 0, dispatched = 0, handled = 0;
  Wake wake = Wake::Nothing;
  int64_t wokeAt = 0;
  int64_t flushStart = 0, flushEnd = 0;
  int64_t paintAsked = 0;
};
Marks marks;  // main thread only
int enabled = -1;  // -1: as RUVO_KEY_TRACE says

const char* wakeName(Wake w) {
  switch (w) {
    case Wake::Post:
      return "post";
    case Wake::Timer:
      return "timer";
    case Wake::Link:
      return "link";
    case Wake::Nothing:
      break;
  }
  return "nothing";
}

}  // namespace

bool On() {
  if (enabled < 0) {
    const char* v = std::getenv("RUVO_KEY_TRACE");
    enabled = v && *v && std::strcmp(v, "0") != 0;
  }
  return enabled != 0;
}

void Enable(bool on) {
  enabled = on;
  marks = Marks{};
}

int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The first press since the last put opens the key's record; a second one
// (keys faster than frames) keeps the first's times.
void KeyIn() {
  if (On() && !marks.keyIn) marks.keyIn = Now();
}
void KeyDispatched() {
  if (On() && marks.keyIn && !marks.dispatched) marks.dispatched = Now();
}
void KeyHandled() {
  if (On() && marks.dispatched && !marks.handled) marks.handled = Now();
}
void Woken(Wake kind) {
  if (!On()) return;
  marks.wake = kind;
  marks.wokeAt = Now();
}
void Flushed(int64_t start, int64_t end) {
  if (!On()) return;
  marks.flushStart = start;
  marks.flushEnd = end;
}

void Put(int64_t start, int rects, uint64_t px, bool synced) {
  if (!On()) return;
  const int64_t end = Now();
  std::fprintf(stderr,
               "appkit: put %lld %lld rects %d px %llu sync %d wake %s %lld key %lld %lld %lld flush %lld %lld\n",
               (long long)start, (long long)end, rects, (unsigned long long)px, synced ? 1 : 0, wakeName(marks.wake),
               (long long)marks.wokeAt, (long long)marks.keyIn, (long long)marks.dispatched,
               (long long)marks.handled, (long long)marks.flushStart, (long long)marks.flushEnd);
  marks = Marks{};
}

void Ticked(int64_t start, bool paused) {
  if (!On()) return;
  std::fprintf(stderr, "appkit: tick %lld %lld paused %d\n", (long long)start, (long long)Now(), paused ? 1 : 0);
}

void PaintAsked() {
  if (On() && !marks.paintAsked) marks.paintAsked = Now();
}

// The same record as a put's: the paint's start and end, the time the
// paint was asked for in place of rects (0 for a paint GTK asked for).
void Painted(int64_t start) {
  if (!On()) return;
  const int64_t end = Now();
  std::fprintf(stderr,
               "appkit: painted %lld %lld asked %lld wake %s %lld key %lld %lld %lld flush %lld %lld\n",
               (long long)start, (long long)end, (long long)marks.paintAsked, wakeName(marks.wake),
               (long long)marks.wokeAt, (long long)marks.keyIn, (long long)marks.dispatched,
               (long long)marks.handled, (long long)marks.flushStart, (long long)marks.flushEnd);
  marks = Marks{};
}

}  // namespace compat::appkit::keytrace
