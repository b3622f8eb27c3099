#include "compat/appkit/keytrace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace kt = compat::appkit::keytrace;

// The numbers of a put line, in its order: start, flushed, rects, px, sync,
// wake time, key in, dispatched, handled, flush start, flush end; and the
// wake's name.
struct Line {
  long long v[11] = {};
  std::string wake;
};
std::vector<Line> lines(const std::string& out) {
  std::vector<Line> got;
  size_t at = 0;
  while ((at = out.find("appkit: put ", at)) != std::string::npos) {
    Line l;
    char wake[16] = {};
    int n = std::sscanf(out.c_str() + at, "appkit: put %lld %lld rects %lld px %lld sync %lld wake %15s %lld key %lld %lld %lld flush %lld %lld",
                        &l.v[0], &l.v[1], &l.v[2], &l.v[3], &l.v[4], wake, &l.v[5], &l.v[6], &l.v[7], &l.v[8], &l.v[9],
                        &l.v[10]);
    EXPECT_EQ(n, 12) << out.substr(at, 200);
    l.wake = wake;
    got.push_back(l);
    at++;
  }
  return got;
}

// Each case runs its marks, then two puts: the first put holds the key's
// record, the second (no key since) none.
TEST(KeyTrace, APutHoldsTheKeySinceTheLastPut) {
  struct Case {
    const char* what;
    std::function<void()> marks;
    bool key, dispatched, handled;
    const char* wake;
  } cases[] = {
      {"a press taken by keyDown:",
       [] {
         kt::KeyIn();
         kt::KeyDispatched();
         kt::KeyHandled();
         kt::Woken(kt::Wake::Post);
       },
       true, true, true, "post"},
      {"a press the frame clock's tick drew", [] {
         kt::KeyIn();
         kt::KeyDispatched();
         kt::KeyHandled();
         kt::Woken(kt::Wake::Link);
       },
       true, true, true, "link"},
      {"a modifier's press, no keyDown:", [] { kt::KeyIn(); }, true, false, false, "nothing"},
      {"a keyDown: posted by code, no press", [] {
         kt::KeyDispatched();
         kt::KeyHandled();
         kt::Woken(kt::Wake::Timer);
       },
       false, false, false, "timer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt::Enable(true);
    testing::internal::CaptureStderr();
    const long long before = kt::Now();
    c.marks();
    const long long start = kt::Now();
    kt::Put(start, 2, 640, false);
    kt::Put(kt::Now(), 1, 10, true);
    std::vector<Line> got = lines(testing::internal::GetCapturedStderr());
    kt::Enable(false);
    ASSERT_EQ(got.size(), 2u);
    const Line& first = got[0];
    EXPECT_EQ(first.v[0], start);
    EXPECT_GE(first.v[1], first.v[0]);
    EXPECT_EQ(first.v[2], 2);
    EXPECT_EQ(first.v[3], 640);
    EXPECT_EQ(first.v[4], 0);
    EXPECT_EQ(first.wake, c.wake);
    // Stamps in the order they happened, each between the case's start and
    // the put's; 0 for what did not happen.
    long long last = before;
    for (auto [i, on] : {std::pair{6, c.key}, {7, c.dispatched}, {8, c.handled}}) {
      if (!on) {
        EXPECT_EQ(first.v[i], 0) << i;
        continue;
      }
      EXPECT_GE(first.v[i], last) << i;
      EXPECT_LE(first.v[i], start) << i;
      last = first.v[i];
    }
    const Line& second = got[1];
    EXPECT_EQ(second.v[4], 1);
    EXPECT_EQ(second.wake, "nothing");
    for (int i : {5, 6, 7, 8}) EXPECT_EQ(second.v[i], 0) << i;
  }
}

// A second press before the frame's put (keys faster than frames) keeps
// the first's times: the key waited from then.
TEST(KeyTrace, TheFirstPressSinceThePutIsKept) {
  kt::Enable(true);
  testing::internal::CaptureStderr();
  kt::KeyIn();
  kt::KeyDispatched();
  kt::KeyHandled();
  const long long between = kt::Now();
  kt::KeyIn();
  kt::KeyDispatched();
  kt::KeyHandled();
  kt::Put(kt::Now(), 1, 1, false);
  std::vector<Line> got = lines(testing::internal::GetCapturedStderr());
  kt::Enable(false);
  ASSERT_EQ(got.size(), 1u);
  for (int i : {6, 7, 8}) {
    EXPECT_GT(got[0].v[i], 0) << i;
    EXPECT_LE(got[0].v[i], between) << i;
  }
}

// Off, nothing is written.
TEST(KeyTrace, OffWritesNothing) {
  kt::Enable(false);
  testing::internal::CaptureStderr();
  kt::KeyIn();
  kt::Put(kt::Now(), 1, 1, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
