#include "internal/screens/composer/history.h"

#include <gtest/gtest.h>

#include "internal/screens/composer/composer_test_fixture.h"

namespace nadro::screens::composer {
namespace {

// A history whose writes wait behind a gate, as a database waits for
// another writer.
class SlowHistory final : public logic::SentHistory {
 public:
  Gate gate;
  logic::MemSentHistory mem;
  std::vector<std::string> Recent(std::string_view s) override { return mem.Recent(s); }
  void Record(std::string_view s, std::string_view t) override {
    gate.Wait();
    mem.Record(s, t);
  }
  std::vector<std::string> Search(std::string_view s, std::string_view q) override { return mem.Search(s, q); }
};

TEST(WriteBehind, ShowsTextsBeforeTheirWriteLands) {
  auto slow = std::make_shared<SlowHistory>();
  slow->mem.Record("a", "old one");
  slow->mem.Record("b", "other session fix");
  WriteBehind h(slow);
  h.Record("a", "fix the build");  // returns although the write waits
  h.Record("a", "fix the build");
  h.Record("b", "fix tests elsewhere");
  EXPECT_EQ(h.Recent("a"), (std::vector<std::string>{"old one", "fix the build"}));
  EXPECT_EQ(h.Search("a", "FIX"),
            (std::vector<std::string>{"fix the build", "other session fix", "fix tests elsewhere"}));
  slow->gate.Open();
  h.Flush();
  EXPECT_EQ(slow->mem.Recent("a"), (std::vector<std::string>{"old one", "fix the build"}));
  EXPECT_EQ(h.Recent("a"), (std::vector<std::string>{"old one", "fix the build"}));
  EXPECT_EQ(h.Search("b", "fix"),
            (std::vector<std::string>{"fix tests elsewhere", "other session fix", "fix the build"}));
}

}  // namespace
}  // namespace nadro::screens::composer
