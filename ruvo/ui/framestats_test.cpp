/*
 * Checks how frames are timed, logged and counted, mostly by driving a test Window and matching
 * the lines it collects in `logged`. A test calls recordStats() first, then frame() to build and
 * draw once, then repaintFrame() to draw the same content again without building. Tests without a
 * Window catch lines through setLogSink instead and must remove that sink before they return. The
 * counting test reads totals shared across the process, so it compares readings from before and
 * after.
 */
#include <signal.h>

#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Surrounding spaces and letter case are ignored, and a number is read as milliseconds but held in
// nanoseconds: "2.5" gives 2'500'000. Negative numbers and unknown words warn once and still
// enable logging, at 8 ms. "Count" turns on counting while `enabled` stays false.
TEST(FrameStats, Setting) {
  std::vector<std::string> logged;
  setLogSink([&](const std::string& l) { logged.push_back(l); });
  struct Case {
    const char* in;
    int64_t threshold;
    bool enabled, warns, counting = false;
  } cases[] = {{"", 0, false, false},           {"off", 0, false, false},        {" On ", 8'000'000, true, false},
               {"2.5", 2'500'000, true, false}, {"all", 0, true, false},         {"-1", 8'000'000, true, true},
               {"fast", 8'000'000, true, true}, {" Count", 0, false, false, true}};
  for (const Case& k : cases) {
    logged.clear();
    statsSetting s = frameStatsSetting(k.in);
    EXPECT_EQ(s.threshold, k.threshold) << k.in;
    EXPECT_EQ(s.enabled, k.enabled) << k.in;
    EXPECT_EQ(s.counting, k.counting) << k.in;
    EXPECT_EQ(logged.size(), k.warns ? 1u : 0u) << k.in;
  }
  frameStatsSetting("fast");
  EXPECT_EQ(logged.back(),
            "ruvo: RUVO_FRAME_STATS=\"fast\" is not a number of milliseconds: logging frames over 8 ms");
  // The sink captures the local vector by reference, so it has to go before the vector does.
  setLogSink(nullptr);
}

TEST(FrameStats, Lines) {
  Window w;
  w.peer().recordStats();
  int pass = 0;
  w.frame([&](Context& c) {
    Box(c);
    // Passes 1 and 2 each ask for another and pass 3 does not, which gives the "3 passes" expected
    // below.
    if (++pass < 3) w.peer().anotherPass();
  });
  ASSERT_EQ(w.logged.size(), 1u);
  EXPECT_THAT(w.logged[0], MatchesRegex("ruvo: frame [0-9]+ took [0-9]+\\.[0-9] ms: build [0-9.]+ \\(3 passes\\), "
                                        "layout [0-9.]+, paint [0-9.]+, present [0-9.]+ \\(drawn in memory\\), "
                                        "other -?[0-9.]+; meanwhile the process made about 0 allocations, 0\\.0 KB, "
                                        "[0-9]+ text layouts; no GC; at rest"));
  // Drawing again runs no build or layout, so both must read exactly 0.0.
  w.peer().repaintFrame(200, 100, 1);
  ASSERT_EQ(w.logged.size(), 2u);
  EXPECT_THAT(w.logged[1], HasSubstr("build 0.0 (painted again), layout 0.0,"));
}

// A frame's line says when nothing asks for another frame after it: not
// while a spinner keeps painting, nor for the frames that paint it again.
TEST(FrameStats, LinesSayWhenTheWindowComesToRest) {
  struct Case {
    const char* name;
    std::function<void(Context&)> view;
    bool rest;
  } cases[] = {
      {"a still box", [](Context& c) { Box(c).Size(50, 20); }, true},
      {"a spinner",
       [](Context& c) {
         Box(c).Size(50, 20).Draw(
             [](Painter& p, Rect) { p.Spinner({4, 4, 12, 12}, 1.5f, {0, 0, 0, 255}, 0, 100, std::chrono::milliseconds(900)); });
       },
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w;
    w.peer().recordStats();
    w.frame(k.view);
    w.peer().repaintFrame(200, 100, 1);
    ASSERT_EQ(w.logged.size(), 2u);
    for (const std::string& l : w.logged) EXPECT_EQ(l.ends_with("; at rest"), k.rest) << l;
  }
}

// Steps are timed on the machine's clock: a window on a fake clock (as in
// tests and benchmarks) whose view takes real time shows it in its line.
TEST(FrameStats, StepsTakeRealTimeUnderAFakeClock) {
  Window w;
  w.peer().recordStats();
  w.frame([&](Context& c) {
    Box(c);
    // A busy wait on the steady clock spends 3 ms of real time that the window's fake clock knows
    // nothing of.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  ASSERT_EQ(w.logged.size(), 1u);
  const std::string& l = w.logged[0];
  const size_t at = l.find(": build ");
  ASSERT_NE(at, std::string::npos) << l;
  // The 8 skips the characters of ": build ", and strtod stops at the first character after the
  // number. The 6 below does the same for " took ".
  EXPECT_GE(std::strtod(l.c_str() + at + 8, nullptr), 3.0) << l;
  const size_t took = l.find(" took ");
  ASSERT_NE(took, std::string::npos) << l;
  EXPECT_GE(std::strtod(l.c_str() + took + 6, nullptr), 3.0) << l;
}

// Counting frames times and logs nothing; SIGUSR1 writes the counts of
// built and painted-again frames so far as one line on standard error.
TEST(FrameStats, Counting) {
  startCounting();
  Window w;
  const frameTally before = countedFrames();
  w.frame([&](Context& c) { Box(c); });
  w.peer().repaintFrame(200, 100, 1);
  w.peer().repaintFrame(200, 100, 1);
  const frameTally after = countedFrames();
  EXPECT_EQ(after.built - before.built, 1u);
  EXPECT_EQ(after.repainted - before.repainted, 2u);
  EXPECT_TRUE(w.logged.empty());
  EXPECT_EQ(tallyLine({12, 3456}), "ruvo: frames drawn: 12 built, 3456 painted again");
  ::testing::internal::CaptureStderr();
  // raise() returns once the handler has run in this thread, so the whole line is captured before
  // it is compared.
  raise(SIGUSR1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), tallyLine(countedFrames()) + "\n");
}

TEST(FrameStats, Rate) {
  std::vector<std::string> logged;
  setLogSink([&](const std::string& l) { logged.push_back(l); });
  frameStats f;
  Time t{};
  auto frame = std::chrono::microseconds(16'600);
  // 61 frames of 16.6 ms cover 1012.6 ms, just over one second, so a single line is due. 1000 /
  // 16.6 is 60.2, shown as 60.
  for (int i = 0; i < 61; i++) {
    f.rate(t, t + frame);
    t += frame;
  }
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], MatchesRegex("ruvo: 60 frames a second, uncapped: 16\\.60 ms a frame"));
  // A stall over 250 ms restarts the count without a line.
  f.rate(t, t + std::chrono::milliseconds(300));
  EXPECT_EQ(f.rateFrames, 0);
  EXPECT_EQ(logged.size(), 1u);
  setLogSink(nullptr);
}

}  // namespace
}  // namespace ruvo::ui
