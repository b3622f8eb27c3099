// Frame statistics: with RUVO_FRAME_STATS set, every engine times the phases
// of its frames and logs frames slower than a threshold, and the frame rate
// while frames are uncapped. RUVO_FRAME_STATS=count only counts the frames
// of all windows, and writes the counts as one line each time the process
// gets SIGUSR1: a watcher learns the frame rate without paying for a line
// at every frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace ruvo::ui {

struct engine;

// Writes one line to the standard log; tests may catch the lines.
void logLine(const std::string& line);
void setLogSink(std::function<void(const std::string&)> sink);

struct statsSetting {
  int64_t threshold = 0;  // nanoseconds
  bool enabled = false;
  bool counting = false;  // frames counted only, nothing timed or logged
};
// Parses a RUVO_FRAME_STATS value; an unreadable one is logged and gives 8 ms.
statsSetting frameStatsSetting(std::string_view v);
// The setting read at start-up.
const statsSetting& frameStatsConfig();

// The five memory counters: objects allocated, tiny objects allocated,
// bytes allocated, collection cycles, seconds assisting the collector.
using memCounters = std::array<double, 5>;
// Sets the source of the counters (none: all zero).
void setMemoryCounters(std::function<memCounters()> f);

struct frameStats {
  using Time = base::Clock::time_point;
  int64_t threshold = 0;
  Time start{}, last{};
  std::array<int64_t, 4> laps{};
  int passes = 0;
  memCounters before{};
  uint64_t layouts = 0;
  Time rateFrom{}, rateLast{};
  int rateFrames = 0;
  bool rateOpen = false;

  static void begin(engine* e);
  static void lap(engine* e, int i);
  // built: the frame built the window (else it only painted it again).
  static void end(engine* e, bool built);
  void rate(Time from, Time to);
};

memCounters readCounters();

// The frames counted under RUVO_FRAME_STATS=count so far, and the line
// SIGUSR1 writes for them.
struct frameTally {
  uint64_t built = 0, repainted = 0;
};
frameTally countedFrames();
std::string tallyLine(frameTally t);
// Counts from now on and writes the line on SIGUSR1 (the start-up setting
// does this once).
void startCounting();

}  // namespace ruvo::ui
