/*
 * Checks the table that turns a source name into an engine, and the shared operations on the
 * reducer state. The table tests create engines by name and tell them apart by dynamic_cast, since
 * the interface does not say which reader it is. The state tests need no engine: they call the
 * shared functions directly on a bare TranscriptReducerStateBase and watch the rows and the
 * Generation counter. Echo times come from the clock, so the echo test puts its own clock in place
 * first and sets it before each call.
 */
#include "hook/transcript/engine.h"

#include <gtest/gtest.h>

#include "hook/transcript/claude.h"
#include "hook/transcript/codex.h"
#include "hook/transcript/cursor.h"
#include "hook/transcript/grok.h"
#include "hook/transcript/hermes.h"
#include "hook/transcript/kimi.h"
#include "hook/transcript/opencode.h"
#include "hook/transcript/pi.h"
#include "hook/transcript/tools.h"

namespace hook::transcript {
namespace {

// Milliseconds, read by TestNow at each call, so a test moves time by assigning to it.
int64_t g_now = 1700000000000;
int64_t TestNow() { return g_now; }

// Puts the test clock in place for its lifetime and the previous one back at the end, also when a
// failed assertion leaves the test early; other tests in the process then see no fixed time.
class Clock {
 public:
  Clock() : old_(SetNowMillis(&TestNow)) { g_now = 1700000000000; }
  ~Clock() { SetNowMillis(old_); }

 private:
  NowMillisFunc old_;
};

// Row identifiers in timeline order, so a comparison checks the order as well as the rows.
std::vector<std::string> Ids(const TranscriptReducerStateBase& s) {
  std::vector<std::string> out;
  for (const auto& m : s.Messages) out.push_back(m->MessageID());
  return out;
}

// Eight names share one engine type, and a non-null task catalog goes with it. The look-up is
// exact: "Claude" with a capital gives nullptr.
TEST(EngineTable, ClaudeFormatNames) {
  for (const char* name : {"claude", "qoder", "devin", "copilot", "amp", "droid", "jcode", "goose"}) {
    std::unique_ptr<TranscriptEngine> e = CreateTranscriptEngine(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_NE(dynamic_cast<claudeTranscriptEngine*>(e.get()), nullptr) << name;
    EXPECT_NE(e->TaskCatalog(), nullptr) << name;
    EXPECT_TRUE(e->State().Messages.empty());
    EXPECT_EQ(e->State().Generation, 0);
  }
  EXPECT_EQ(CreateTranscriptEngine("Claude"), nullptr);
  EXPECT_EQ(CreateTranscriptEngine(""), nullptr);
  // Two engines never share state.
  auto a = CreateTranscriptEngine("claude"), b = CreateTranscriptEngine("claude");
  a->AppendLocalEcho("x");
  EXPECT_TRUE(b->State().Messages.empty());
}

// Each source name gives its family's engine (and the Pi family its variant).
TEST(EngineTable, OtherFamilies) {
  // Gives "not pi" for an engine of another type, so one comparison per case covers both kinds of
  // source.
  auto pi_source = [](TranscriptEngine* e) {
    auto* p = dynamic_cast<piFamilyTranscriptEngine*>(e);
    return p ? p->Source() : std::string("not pi");
  };
  const struct {
    const char* name;
    bool (*is)(TranscriptEngine*);
    const char* pi;
  } cases[] = {
      {"codex", [](TranscriptEngine* e) { return dynamic_cast<codexTranscriptEngine*>(e) != nullptr; }, "not pi"},
      {"pi", [](TranscriptEngine* e) { return dynamic_cast<piFamilyTranscriptEngine*>(e) != nullptr; }, "pi"},
      {"omo", [](TranscriptEngine* e) { return dynamic_cast<piFamilyTranscriptEngine*>(e) != nullptr; }, "pi"},
      {"omp", [](TranscriptEngine* e) { return dynamic_cast<piFamilyTranscriptEngine*>(e) != nullptr; }, "omp"},
      {"opencode", [](TranscriptEngine* e) { return dynamic_cast<openCodeTranscriptEngine*>(e) != nullptr; }, "not pi"},
      {"kimi", [](TranscriptEngine* e) { return dynamic_cast<kimiTranscriptEngine*>(e) != nullptr; }, "not pi"},
      {"cursor", [](TranscriptEngine* e) { return dynamic_cast<cursorTranscriptEngine*>(e) != nullptr; }, "not pi"},
      {"antigravity", [](TranscriptEngine* e) { return dynamic_cast<cursorTranscriptEngine*>(e) != nullptr; }, "not pi"},
      {"grok", [](TranscriptEngine* e) { return dynamic_cast<grokTranscriptEngine*>(e) != nullptr; }, "not pi"},
      {"hermes", [](TranscriptEngine* e) { return dynamic_cast<hermesTranscriptEngine*>(e) != nullptr; }, "not pi"},
  };
  // A source name need not equal the engine's own: "omo" reports "pi", and "antigravity" is served
  // by the cursor engine.
  for (const auto& c : cases) {
    std::unique_ptr<TranscriptEngine> e = CreateTranscriptEngine(c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_TRUE(c.is(e.get())) << c.name;
    EXPECT_EQ(pi_source(e.get()), c.pi) << c.name;
    EXPECT_EQ(e->TaskCatalog(), nullptr) << c.name;
    EXPECT_TRUE(e->State().Messages.empty()) << c.name;
  }
  // Near misses in case, trailing space and hyphen all fail, so a name is neither trimmed nor
  // folded.
  for (const char* name : {"Codex", "pi ", "open-code"}) EXPECT_EQ(CreateTranscriptEngine(name), nullptr) << name;
}

// The table holds exactly the 18 source names.
TEST(EngineTable, AllNames) {
  const std::vector<std::string> want = {"amp",  "antigravity", "claude", "codex", "copilot", "cursor",
                                         "devin", "droid",      "goose",  "grok",  "hermes",  "jcode",
                                         "kimi", "omo",         "omp",    "opencode", "pi",   "qoder"};
  // The order counts too: a new source belongs in the list at its sorted place.
  EXPECT_EQ(TranscriptSources(), want);
  for (const std::string& name : want) EXPECT_NE(CreateTranscriptEngine(name), nullptr) << name;
}

TEST(LocalEcho, Reconcile) {
  Clock clock;
  // The echoes are appended at their own times, then one real row arrives. `now_at_real` is the
  // clock at that moment and matters where `real_at` is 0; `left` names the echoes that must
  // survive.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> echoes;  // text, time
    std::string real;
    int64_t real_at;
    int64_t now_at_real;
    std::vector<std::string> left;
  };
  // In the second case the real row is at 20000: "old" at 2000 is 18 s older and goes, then "same"
  // matches and goes, which leaves none.
  const Case cases[] = {
      {"the newer of two equal echoes goes",
       {{"same", 1000}, {"same", 2000}}, "same", 3000, 0, {"local-echo-1"}},
      {"a newer non-matching echo past 15 s goes too",
       {{"same", 1000}, {"old", 2000}}, "same", 20000, 0, {}},
      {"the walk stops at the match: older expired echoes stay",
       {{"old", 1000}, {"same", 20000}}, "same", 20000, 0, {"local-echo-1"}},
      {"an echo exactly 15 s older stays",
       {{"old", 5000}, {"x", 19000}}, "y", 20000, 0, {"local-echo-1", "local-echo-2"}},
      {"expired echoes both go when none matches",
       {{"a", 1000}, {"b", 2000}}, "c", 40000, 0, {}},
      {"a row without a time is compared with the clock",
       {{"a", 1000}}, "c", 0, 40000, {}},
      {"a row without a time: clock close to the echo",
       {{"a", 1000}}, "c", 0, 2000, {"local-echo-1"}},
      {"typographic quotes, dashes and runs of spaces match",
       {{"don\u2019t  stop \u2014 \u201Cnow\u201D\u2026", 1000}}, "don't stop - \"now\"...", 1000, 0, {}},
  };
  for (const Case& c : cases) {
    TranscriptReducerStateBase s;
    for (const auto& [text, at] : c.echoes) {
      // An echo takes its time from the clock when appended, so the clock is set before each one.
      g_now = at;
      AppendLocalEchoMessage(s, text);
    }
    g_now = c.now_at_real;
    const int64_t gen = s.Generation;
    ReconcileLocalEcho(s, c.real, c.real_at);
    EXPECT_EQ(Ids(s), c.left) << c.name;
    // Generation must rise exactly when an echo was removed.
    EXPECT_EQ(s.Generation > gen, c.left.size() < c.echoes.size()) << c.name;
  }
  // Counting goes on after removals.
  TranscriptReducerStateBase s;
  // The first echo is gone before the second is made, yet the second is numbered 2: a removed
  // echo's identifier is not given out again.
  AppendLocalEchoMessage(s, "a");
  ReconcileLocalEcho(s, "a", 0);
  AppendLocalEchoMessage(s, "b");
  EXPECT_EQ(Ids(s), (std::vector<std::string>{"local-echo-2"}));
  EXPECT_EQ(s.LocalEchoCounter, 2);
}

TEST(SharedState, ModelNameFinalizeAndTimes) {
  TranscriptReducerStateBase s;
  // The ideographic space U+3000 is trimmed like ASCII white space.
  RecordModelName(s, jsonx::Value("  opus \u3000"));
  EXPECT_EQ(s.ModelName, "opus");
  EXPECT_EQ(s.Generation, 1);
  // The same name, a number and a blank string each leave both the name and Generation alone.
  RecordModelName(s, jsonx::Value("opus"));
  RecordModelName(s, jsonx::Value(3.0));
  RecordModelName(s, jsonx::Value(" \t"));
  EXPECT_EQ(s.Generation, 1);

  auto call = [](const char* state) {
    auto row = std::make_shared<TranscriptToolCallMessage>();
    row->Tool = TranscriptToolCall{};
    row->Tool->State = state;
    return row;
  };
  auto done = call("completed"), failed = call("error"), running = call("running");
  // Calls already completed or failed are no change, so Generation stays at 1.
  FinalizeRunningToolCalls(s, {done.get(), failed.get()});
  EXPECT_EQ(s.Generation, 1);
  // Just the running call is completed and has its Rev raised; Generation rises once for the whole
  // call.
  FinalizeRunningToolCalls(s, {done.get(), running.get()});
  EXPECT_EQ(running->Tool->State, "completed");
  EXPECT_EQ(running->Tool->Rev, 1);
  EXPECT_EQ(done->Tool->Rev, 0);
  EXPECT_EQ(s.Generation, 2);

  // A date without a time reads as midnight UTC. Empty text, and a number even when it is a
  // plausible time, read as 0.
  EXPECT_EQ(ParseTimestamp(jsonx::Value("2024-03-05")), 1709596800000);
  EXPECT_EQ(ParseTimestamp(jsonx::Value("")), 0);
  EXPECT_EQ(ParseTimestamp(jsonx::Value(1709596800000.0)), 0);
  EXPECT_EQ(ParseTimestamp(jsonx::Value("+275761-01-01")), 0);  // beyond the time range
}

}  // namespace
}  // namespace hook::transcript
