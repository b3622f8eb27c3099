#include "internal/screens/composer/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "internal/screens/composer/composer_test_fixture.h"

namespace nadro::screens::composer {
namespace {

// A history whose writes wait behind a gate, as a database waits for
// another writer.
class SlowHistory final : public logic::SentHistory {
 public:
  Gate gate, writing;
  logic::MemSentHistory mem;
  std::vector<std::string> Recent(std::string_view s) override { return mem.Recent(s); }
  void Record(std::string_view s, std::string_view t) override {
    writing.Open();
    gate.Wait();
    mem.Record(s, t);
  }
  std::vector<std::string> Search(std::string_view s, std::string_view q) override { return mem.Search(s, q); }
};

TEST(WriteBehind, ShowsTextsBeforeTheirWriteLands) {
  auto slow = std::make_shared<SlowHistory>();
  slow->mem.Record("a", "old one");
  slow->mem.Record("b", "other session fix");
  auto runner = base::UpdateRunner([](std::function<void()>) {});
  WriteBehind h(slow, *runner);
  h.Record("a", "fix the build");  // returns although the write waits
  h.Record("a", "fix the build");
  h.Record("b", "fix tests elsewhere");
  // The reads come while the first write is under way and held: they must
  // not wait for it. Run aside, so a read that waits fails the test instead
  // of hanging it.
  slow->writing.Wait();
  auto reads = std::async(std::launch::async, [&] { return std::make_pair(h.Recent("a"), h.Search("a", "FIX")); });
  bool answered = reads.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  slow->gate.Open();
  ASSERT_TRUE(answered) << "the reads waited for the write";
  auto [recent, found] = reads.get();
  EXPECT_EQ(recent, (std::vector<std::string>{"old one", "fix the build"}));
  EXPECT_EQ(found, (std::vector<std::string>{"fix the build", "other session fix", "fix tests elsewhere"}));
  h.Flush();
  EXPECT_EQ(slow->mem.Recent("a"), (std::vector<std::string>{"old one", "fix the build"}));
  EXPECT_EQ(h.Recent("a"), (std::vector<std::string>{"old one", "fix the build"}));
  EXPECT_EQ(h.Search("b", "fix"),
            (std::vector<std::string>{"fix tests elsewhere", "other session fix", "fix the build"}));
}

// A history whose reads are held after (or before) they look, so writes can
// land while one is under way.
class HeldReads final : public logic::SentHistory {
 public:
  bool lookFirst = true;
  Gate reading, release, writes;
  logic::MemSentHistory mem;
  std::vector<std::string> Recent(std::string_view s) override {
    std::vector<std::string> seen;
    if (lookFirst) seen = mem.Recent(s);
    reading.Open();
    release.Wait();
    return lookFirst ? seen : mem.Recent(s);
  }
  void Record(std::string_view s, std::string_view t) override {
    writes.Wait();
    mem.Record(s, t);
  }
  std::vector<std::string> Search(std::string_view s, std::string_view q) override { return mem.Search(s, q); }
};

// Texts whose writes land while a read is under way are shown once each,
// whether the read saw them or not.
TEST(WriteBehind, WritesLandingDuringARead) {
  struct {
    const char* name;
    bool lookFirst;
    std::vector<std::string> texts;
  } cases[] = {
      {"one, read before it lands", true, {"new"}},
      {"one, read after it lands", false, {"new"}},
      {"two, read before they land", true, {"one", "two"}},
      {"two, read after they land", false, {"one", "two"}},
      {"the same twice, read after", false, {"same", "same"}},
      {"the stored one again, read before", true, {"old", "next"}},
      {"the stored one again, read after", false, {"old", "next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<HeldReads>();
    held->lookFirst = c.lookFirst;
    held->mem.Record("a", "old");
    auto runner = base::UpdateRunner([](std::function<void()>) {});
    WriteBehind h(held, *runner);
    for (const auto& t : c.texts) h.Record("a", t);
    h.Record("b", "elsewhere");
    auto read = std::async(std::launch::async, [&] { return h.Recent("a"); });
    held->reading.Wait();
    held->writes.Open();
    h.Flush();
    held->release.Open();
    auto got = read.get();
    EXPECT_EQ(got, held->mem.Recent("a"));
    EXPECT_EQ(got, h.Recent("a"));
  }
}

// A history that notes the order its writes reach it in.
class NotingHistory final : public logic::SentHistory {
 public:
  std::vector<std::string> Recent(std::string_view) override { return {}; }
  void Record(std::string_view s, std::string_view t) override {
    std::lock_guard lock(mu);
    written.push_back(std::string(s) + ":" + std::string(t));
  }
  std::vector<std::string> Search(std::string_view, std::string_view) override { return {}; }
  std::mutex mu;
  std::vector<std::string> written;
};

// The writes reach the history one at a time in the order they were made,
// also those its runner no longer ran (it closed first): the end writes them.
TEST(WriteBehind, WritesInOrderAlsoAfterItsRunnerClosed) {
  struct {
    const char* name;
    bool closeBefore, closeAfter;
  } cases[] = {{"runner open", false, false},
               {"runner closed before the records", true, false},
               {"runner closed after the records", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto noted = std::make_shared<NotingHistory>();
    auto runner = base::UpdateRunner([](std::function<void()>) {});
    std::vector<std::string> want;
    {
      WriteBehind h(noted, *runner);
      if (c.closeBefore) (void)runner->Close();
      for (int i = 0; i < 40; i++) {
        std::string s = i % 3 ? "a" : "b", t = "text " + std::to_string(i);
        h.Record(s, t);
        want.push_back(s + ":" + t);
      }
      if (c.closeAfter) (void)runner->Close();
    }
    std::lock_guard lock(noted->mu);
    EXPECT_EQ(noted->written, want);
  }
}

}  // namespace
}  // namespace nadro::screens::composer
