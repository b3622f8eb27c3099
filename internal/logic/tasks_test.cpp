#include "internal/logic/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace nadro::logic {
namespace {

struct NeverEnding {
  std::shared_ptr<std::promise<void>> started;
  void operator()() const {
    started->set_value();
    std::promise<void> never;
    never.get_future().wait();
  }
};

// A bounded wait joins what ends, names what does not and leaves it running
// outside the group, whose own end then waits for nothing.
TEST(TaskGroup, WaitWithinNamesTasksThatDidNotEnd) {
  const struct {
    const char* what;
    int quick, stuck;
  } cases[] = {{"all end", 3, 0}, {"one never ends", 2, 1}, {"two never end", 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> ran{0};
    std::vector<std::future<void>> started;
    {
      TaskGroup g;
      for (int i = 0; i < c.stuck; i++) {
        auto p = std::make_shared<std::promise<void>>();
        started.push_back(p->get_future());
        g.Go(NeverEnding{p});
      }
      for (int i = 0; i < c.quick; i++) g.Go([&ran] { ran++; });
      for (auto& f : started) f.wait();
      std::vector<std::string> names = g.WaitWithin(std::chrono::milliseconds(c.stuck ? 100 : 30000));
      EXPECT_EQ(ran.load(), c.quick);
      ASSERT_EQ(names.size(), size_t(c.stuck));
      for (const auto& n : names) EXPECT_EQ(n, "nadro::logic::(anonymous namespace)::NeverEnding");
      // Nothing is left in the group: a second wait returns at once.
      EXPECT_TRUE(g.WaitWithin(std::chrono::seconds(0)).empty());
    }  // the destructor does not wait for the tasks left running
  }
}

// Tasks started by a task while the group waits are waited for too.
TEST(TaskGroup, WaitWithinWaitsForTasksStartedMeanwhile) {
  TaskGroup g;
  std::atomic<bool> inner{false};
  g.Go([&] { g.Go([&] { inner = true; }); });
  EXPECT_TRUE(g.WaitWithin(std::chrono::seconds(30)).empty());
  EXPECT_TRUE(inner.load());
}

// Whether cond held within 10 s (real time): the group joins an ended
// task's thread on a thread of its own and tells nobody when.
bool Within10s(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A task's thread is joined when the task ends, whatever the group does
// meanwhile: nothing, or a wait held up by an earlier task that has not
// ended. None is left ended but unjoined for a later call of the group.
TEST(TaskGroup, JoinsEachThreadAsItsTaskEnds) {
  const struct {
    const char* what;
    std::vector<bool> held;  // in the order started
    bool waiting;            // a bounded wait runs meanwhile
  } cases[] = {
      {"the first held, later ones end", {true, false, false}, false},
      {"the first held during a wait", {true, false, false}, true},
      {"the middle one held", {false, true, false}, false},
      {"two held during a wait", {true, true, false}, true},
      {"none held, the group idle", {false, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TaskGroup g;
    auto release = std::make_shared<Signal>();
    size_t held = 0;
    for (bool h : c.held) {
      held += h;
      if (h) {
        g.Go([release] { release->Wait(); });
      } else {
        g.Go([] {});
      }
    }
    std::future<std::vector<std::string>> waited;
    if (c.waiting) waited = std::async(std::launch::async, [&g] { return g.WaitWithin(std::chrono::seconds(60)); });
    EXPECT_TRUE(Within10s([&] { return g.running() == held && g.unjoined() == 0; }))
        << g.running() << " running, " << g.unjoined() << " ended and not joined";
    release->Fire();
    if (c.waiting) { EXPECT_TRUE(waited.get().empty()); }
    g.Wait();
    EXPECT_EQ(g.running(), 0u);
    EXPECT_EQ(g.unjoined(), 0u);
  }
}

}  // namespace
}  // namespace nadro::logic
