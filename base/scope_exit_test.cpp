/*
 * Uses captured logs and counters to check that a guard runs its callable once, later guards
 * first, on fall-through, return, continue, break or exception, and not after release.
 */
#include "base/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace base {
namespace {

// A copy would hold its own armed flag and run the callable a second time.
static_assert(!std::is_copy_constructible_v<ScopeExit<void (*)()>>);
static_assert(!std::is_copy_assignable_v<ScopeExit<void (*)()>>);

TEST(ScopeExit, RunsOnceWhenTheScopeEnds) {
  std::string log;
  {
    ScopeExit a([&] { log += "a"; });
    ScopeExit b([&] { log += "b"; });
    log += "-";
  }
  EXPECT_EQ(log, "-ba") << "runs once each, the later guard first";
}

TEST(ScopeExit, RunsOnEveryWayOut) {
  int runs = 0;
  auto early = [&](bool leave) {
    ScopeExit g([&] { ++runs; });
    if (leave) return 1;
    return 2;
  };
  EXPECT_EQ(early(true), 1);
  EXPECT_EQ(early(false), 2);
  EXPECT_EQ(runs, 2);
  EXPECT_THROW(
      {
        ScopeExit g([&] { ++runs; });
        throw std::runtime_error("x");
      },
      std::runtime_error);
  EXPECT_EQ(runs, 3) << "an exception leaving the scope runs it too";
  // Pass 0 falls off the end, 1 continues, 2 breaks; each destroys its own guard, taking runs from
  // 3 to 6.
  for (int i = 0; i < 3; i++) {
    ScopeExit g([&] { ++runs; });
    if (i == 1) continue;
    if (i == 2) break;
  }
  EXPECT_EQ(runs, 6);
}

TEST(ScopeExit, ReleaseKeepsItFromRunning) {
  bool ran = false;
  {
    ScopeExit g([&] { ran = true; });
    g.release();
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace base
