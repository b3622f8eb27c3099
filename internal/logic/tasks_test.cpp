#include "internal/logic/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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

}  // namespace
}  // namespace nadro::logic
