/*
 * Checks the composer helpers at their limits, together with the version comparison that
 * PlanUpload relies on. Most cases sit on both sides of a threshold, such as 999 and 1000
 * characters, 49 and 50 milliseconds, or one byte past the upload limit. Time is passed in or
 * comes from a fake clock and storage is a map in memory, so no result depends on the machine.
 */
#include "internal/logic/composer.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"
#include "internal/logic/version.h"

namespace nadro::logic {
namespace {

// The table expects a missing part to count as zero, a leading v or plus to be accepted, and a
// fourth part to be ignored. "0.x.0" is behind "1.0.0" because the first part already decides,
// while "0.4.x" against "0.4.7" reaches the unreadable part and gives false.
TEST(Version, IsVersionBehind) {
  struct Case {
    const char* cur;
    const char* min;
    bool want;
  } cases[] = {
      {"0.4.6", "0.4.7", true},   {"0.4.7", "0.4.7", false}, {"v0.4.6", "0.4.7", true},
      {"0.4", "0.4.1", true},     {"0.5", "0.4.7", false},   {"dev", "9.9.9", false},
      {"", "0.4.7", false},       {"0.4.x", "0.4.7", false}, {"1.2.3-rc1", "1.2.4", true},
      {"+1.0.0", "1.0.1", true},  {"0.3.9.9", "0.4", true},  {"0.x.0", "1.0.0", true},
      {"1.0.0", "1.0.0.5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsVersionBehind(c.cur, c.min), c.want) << c.cur << " vs " << c.min;
}

TEST(Subagents, ParseOrderTabs) {
  // The first three elements must be dropped: a number, an object without agentId and one with an
  // empty agentId. Five of the eight remain.
  auto list = ParseSubagents(
      R"([1,{"name":"x"},{"agentId":""},{"agentId":"a","status":"done","durationMs":-5,"name":3,"teammate":"true"},)"
      R"({"agentId":"b","status":"completed","updatedAt":"2024-01-01T00:00:01Z","hidden":true,"durationMs":1500.5},)"
      R"({"agentId":"c","status":"idle","startedAt":"2024-01-01T00:00:00Z"},)"
      R"({"agentId":"d","status":"running","startedAt":"2024-01-01T00:00:00Z"},)"
      R"({"agentId":"e","status":"failed","updatedAt":"2024-01-01T00:00:02Z"}])");
  ASSERT_EQ(list.size(), 5u);
  // Sub-agent "a" has a wrong value in four members: the status "done" becomes running, -5 becomes
  // 0, the number 3 gives an empty name, and the text "true" isn't the boolean.
  EXPECT_EQ(list[0].Status, "running");
  EXPECT_EQ(list[0].DurationMs, 0);
  EXPECT_EQ(list[0].Name, "");
  EXPECT_FALSE(list[0].Teammate);
  EXPECT_EQ(list[1].DurationMs, 1500.5);
  EXPECT_TRUE(ParseSubagents("nope").empty());
  // A single object isn't accepted in place of an array.
  EXPECT_TRUE(ParseSubagents(R"({"agentId":"a"})").empty());

  // Among the finished ones, "e" was updated a second after "b" and so comes first.
  auto ordered = OrderSubagents(list);
  std::vector<std::string> ids;
  for (auto& s : ordered) ids.push_back(s.AgentID);
  // a has no start (sorts first); c and d share a start and keep their order.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "d", "e", "b"}));

  auto [visible, hidden] = SubagentTabs(list, "");
  EXPECT_EQ(visible.size(), 4u);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].AgentID, "b");
  // Selecting the hidden "b" moves it to the visible tabs, which then hold all five.
  EXPECT_EQ(SubagentTabs(list, "b").first.size(), 5u);
}

TEST(Subagents, Elapsed) {
  auto now = *base::Time::ParseRFC3339("2024-01-01T00:01:00.5Z");
  TranscriptSubagent s;
  s.Status = "completed";
  // Finished without a duration: there is nothing to count from, so no value is returned.
  EXPECT_FALSE(SubagentElapsedMs(now, s));
  s.DurationMs = 42;
  EXPECT_EQ(SubagentElapsedMs(now, s), 42.0);
  s = {};
  s.Status = "running";
  s.StartedAt = "2024-01-01T00:00:00.25Z";
  // From 0.25 s to 60.5 s is 60.25 s; the fraction must survive the parsing.
  EXPECT_EQ(SubagentElapsedMs(now, s), 60250.0);
  s.StartedAt = "2024-01-01T00:02:00Z";
  // This start is 59.5 seconds after now.
  EXPECT_EQ(SubagentElapsedMs(now, s), 0.0);
  s.StartedAt = "yesterday";
  EXPECT_FALSE(SubagentElapsedMs(now, s));

  EXPECT_EQ(FormatSubagentElapsed(0), "0s");
  EXPECT_EQ(FormatSubagentElapsed(499), "0s");
  EXPECT_EQ(FormatSubagentElapsed(500), "1s");
  EXPECT_EQ(FormatSubagentElapsed(59499), "59s");
  EXPECT_EQ(FormatSubagentElapsed(59500), "1m 0s");
  EXPECT_EQ(FormatSubagentElapsed(3600000), "1h 0m");
  EXPECT_EQ(FormatSubagentElapsed(3725000), "1h 2m");
  // NaN fails every comparison, so this covers the negated test in the formatter.
  EXPECT_EQ(FormatSubagentElapsed(std::nan("")), "0s");
}

TEST(Composer, PastedText) {
  EXPECT_FALSE(ShouldAttachPastedText(std::string(999, 'a')));
  EXPECT_TRUE(ShouldAttachPastedText(std::string(1000, 'a')));
  std::string astral;
  // Each of these four-byte characters takes two UTF-16 units, so 500 of them count as 1000.
  for (int i = 0; i < 500; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(ShouldAttachPastedText(astral));
  // Nine breaks make ten pieces, the last one empty. The next case has eight breaks, so nine
  // pieces, which is still allowed.
  EXPECT_TRUE(ShouldAttachPastedText("1\n2\n3\n4\n5\n6\n7\n8\n9\n"));
  EXPECT_FALSE(ShouldAttachPastedText("1\n2\n3\n4\n5\n6\n7\n8\n"));
  // Mixes CRLF, a lone CR and LF: nine breaks and ten pieces in all.
  EXPECT_TRUE(ShouldAttachPastedText("1\r\n2\r3\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10"));

  testkv::MapStorage kv;
  EXPECT_TRUE(ReadPastedTextDraft(kv, "nadro.draft.k.pasted-text").empty());
  kv.m["k1"] = R"(["a",1])";
  // The valid "a" must not be returned without its neighbour.
  EXPECT_TRUE(ReadPastedTextDraft(kv, "k1").empty());
  kv.m["k2"] = R"(["a","b"])";
  EXPECT_EQ(ReadPastedTextDraft(kv, "k2"), (std::vector<std::string>{"a", "b"}));
  kv.m["k3"] = "{";
  EXPECT_TRUE(ReadPastedTextDraft(kv, "k3").empty());

  EXPECT_EQ(PromptDisplayText("C", {"A", "B"}), "A\n\nB\n\nC");
  // The empty paste and the empty typed text must add no separator.
  EXPECT_EQ(PromptDisplayText("", {"A", "", "B"}), "A\n\nB");
}

TEST(Composer, QuestionKeyAndUploadPlan) {
  hook::gatewayapi::PendingPrompt p;
  p.Questions.resize(2);
  // One question has only an ID and the other only a text, so the key has to mix both.
  p.Questions[0].ID = "q1";
  p.Questions[1].Question = "Which?";
  EXPECT_EQ(QuestionFormKey(p), "q1 | Which?");
  p.ToolUseID = "tu";
  EXPECT_EQ(QuestionFormKey(p), "tu");
  EXPECT_EQ(QuestionFormKey({}), "");

  EXPECT_EQ(PlanUpload("0.4.7", 1LL << 40), std::make_pair(std::string("raw"), 0));
  // "dev" is never behind, so a development daemon gets the raw form at any size.
  EXPECT_EQ(PlanUpload("dev", 1LL << 40), std::make_pair(std::string("raw"), 0));
  // Exactly 47 MiB still goes as JSON; the next case is one byte larger.
  EXPECT_EQ(PlanUpload("0.4.6", 49283072), std::make_pair(std::string("json"), 0));
  EXPECT_EQ(PlanUpload("", 49283073), std::make_pair(std::string("tooLarge"), 47));
}

TEST(Composer, ImeGuard) {
  base::FakeClock clock;
  ImeGuard g([&] { return clock.Now(); });
  EXPECT_FALSE(g.ShouldIgnoreEnter({13, false}));
  // Both of these are ignored although no composition has started, since the key event alone is
  // enough.
  EXPECT_TRUE(g.ShouldIgnoreEnter({229, false}));
  EXPECT_TRUE(g.ShouldIgnoreEnter({13, true}));
  g.OnCompositionStart();
  EXPECT_TRUE(g.Composing());
  EXPECT_TRUE(g.ShouldIgnoreEnter({13, false}));
  g.OnCompositionEnd();
  EXPECT_FALSE(g.Composing());
  // The two steps add up to exactly 50 ms, the first moment at which Enter counts again.
  clock.Advance(std::chrono::milliseconds(49));
  EXPECT_TRUE(g.ShouldIgnoreEnter({13, false}));
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(g.ShouldIgnoreEnter({13, false}));
}

}  // namespace
}  // namespace nadro::logic
