/*
 * Feeds session text to LineFeed and checks the entries directly or through the rows a Claude
 * transcript engine builds from them. Two tests cut their text at every byte offset, so each kind
 * of torn line is met; the others cover undecodable lines, invalid UTF-8 and a single very long
 * line.
 */
#include "testing/transcriptfeed/feed.h"

#include <gtest/gtest.h>

#include "hook/transcript/claude.h"

namespace testkit::transcriptfeed {
namespace {

namespace transcript = hook::transcript;

// Writes one JSON line per message, so that two engine states can be compared as text.
std::string RowsJSON(const transcript::TranscriptReducerStateBase& s) {
  std::string out;
  for (const auto& m : s.Messages) out += transcript::MarshalTranscriptMessage(*m).value() + "\n";
  return out;
}

// Four records chained by parentUuid, among them tool call t1 and the result that names it. The
// first test expects three rows from these four lines.
const std::string kSession =
    R"({"type":"user","uuid":"u1","parentUuid":null,"message":{"role":"user","content":"hello"}})"
    "\n"
    R"({"type":"assistant","uuid":"a1","parentUuid":"u1","message":{"model":"m","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls"}}]}})"
    "\n"
    R"({"type":"user","uuid":"r1","parentUuid":"a1","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})"
    "\n"
    R"({"type":"assistant","uuid":"a2","parentUuid":"r1","message":{"content":[{"type":"text","text":"done"}]}})"
    "\n";

TEST(LineFeed, TornLinesGiveTheSameRows) {
  auto whole = transcript::createClaudeTranscriptEngine();
  LineFeed one;
  whole->Reduce(one.Push(kSession), "append");
  const std::string want = RowsJSON(whole->State());
  // Without this check, an engine that produced no rows would match itself at every cut.
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 3);
  // Both ends are included, so an empty first piece and an empty second piece are tried too.
  for (size_t cut = 0; cut <= kSession.size(); ++cut) {
    auto e = transcript::createClaudeTranscriptEngine();
    LineFeed feed;
    e->Reduce(feed.Push(kSession.substr(0, cut)), "append");
    // Looks for the last newline inside the first piece; what follows it must be held. With a
    // newline at index 10, a cut at 11 holds 0 bytes and a cut at 15 holds 4.
    const size_t last_nl = kSession.rfind('\n', cut == 0 ? 0 : cut - 1);
    const size_t held = cut == 0 ? 0 : (last_nl == std::string::npos ? cut : cut - last_nl - 1);
    EXPECT_EQ(feed.Held(), held) << cut;
    e->Reduce(feed.Push(kSession.substr(cut)), "append");
    EXPECT_EQ(RowsJSON(e->State()), want) << cut;
    EXPECT_EQ(feed.Skipped(), 0);
  }
}

TEST(LineFeed, BadLinesAreSkippedAndCounted) {
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string ok_deep = std::string(1000, '[') + std::string(1000, ']');
  const std::string lines[] = {
      R"({"type":"user",)",  // bad syntax
      deep,                   // nesting beyond 1,000 levels
      R"({"n":1e400})",       // beyond the double range
      R"({"a":1} x)",         // trailing data
      ok_deep,
      "",
      R"({"type":"user","uuid":"u1","message":{"content":"fine"}})",
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  LineFeed feed;
  std::vector<transcript::TranscriptEntry> entries = feed.Push(text);
  EXPECT_EQ(feed.Skipped(), 4);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Line, 5);
  EXPECT_EQ(entries[1].Line, 7);
  // Objects arrive as plain records, which the reducer reads.
  EXPECT_NE(entries[1].Raw.table(), nullptr);
}

// Each of the two invalid bytes becomes its own U+FFFD, and the parenthesis after the second one
// survives. The progress record gets no row, yet the user record whose parent it is still does.
TEST(LineFeed, InvalidUTF8AndUnknownTypes) {
  const std::string text =
      "{\"type\":\"user\",\"uuid\":\"u1\",\"message\":{\"content\":\"a\xff\xc3(b\"}}\n"
      R"({"type":"progress","uuid":"p1","parentUuid":"u1","message":{"content":"x"}})"
      "\n"
      R"({"type":"user","uuid":"u2","parentUuid":"p1","message":{"content":"under an unknown row"}})"
      "\n";
  auto e = transcript::createClaudeTranscriptEngine();
  LineFeed feed;
  EXPECT_TRUE(e->Reduce(feed.Push(text), "append"));
  EXPECT_EQ(RowsJSON(e->State()),
            "{\"kind\":\"user-text\",\"id\":\"u1\",\"createdAt\":0,\"text\":\"a\xef\xbf\xbd\xef\xbf\xbd(b\"}\n"
            R"({"kind":"user-text","id":"u2","createdAt":0,"text":"under an unknown row"})"
            "\n");
  EXPECT_FALSE(e->ReducerState().Rows.count("p1"));
  // Delivered again, nothing changes.
  LineFeed again;
  // A new feed numbers from 1 again, so the engine is given the very same entries.
  EXPECT_FALSE(e->Reduce(again.Push(text), "append"));
}

// Packed entries are the decoded ones packed: the same lines, numbers,
// skips and held bytes, at every cut of the text.
TEST(LineFeed, PackedEntriesAreTheDecodedOnes) {
  // Twelve lines: four of the session, a blank one, a bad one, one of only blanks, an array, and
  // the session again. That leaves 4 + 1 + 4 = 9 entries and one skip.
  const std::string text = kSession + "\n{\"bad\":\n  \t\r\n[1,\"\xff\"]\r\n" + kSession;
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    LineFeed trees, packed;
    std::vector<transcript::TranscriptEntry> t = trees.Push(text.substr(0, cut));
    std::vector<transcript::PackedTranscriptEntry> p = packed.PushPacked(text.substr(0, cut));
    EXPECT_EQ(packed.Held(), trees.Held()) << cut;
    for (auto& e : trees.Push(text.substr(cut))) t.push_back(std::move(e));
    for (auto& e : packed.PushPacked(text.substr(cut))) p.push_back(std::move(e));
    EXPECT_EQ(packed.Skipped(), 1) << cut;
    EXPECT_EQ(trees.Skipped(), 1) << cut;
    ASSERT_EQ(p.size(), 9u) << cut;
    ASSERT_EQ(t.size(), p.size()) << cut;
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].Line, t[i].Line) << cut;
      EXPECT_TRUE(p[i].Raw.Unpack() == t[i].Raw) << cut << " line " << t[i].Line;
    }
  }
}

TEST(LineFeed, HundredMegabytePrompt) {
  std::string prompt(100 << 20, 'x');
  // Puts a space at index 0 and at each further multiple of 4096. The size is an exact multiple of
  // 4096, so the last byte stays an x and trimming can take only the leading space.
  for (size_t i = 0; i < prompt.size(); i += 4096) prompt[i] = ' ';
  const std::string line = R"({"type":"user","uuid":"big","message":{"content":")" + prompt + "\"}}\n";
  auto e = transcript::createClaudeTranscriptEngine();
  LineFeed feed;
  EXPECT_TRUE(e->Reduce(feed.Push(line), "append"));
  ASSERT_EQ(e->State().Messages.size(), 1u);
  const auto* row = dynamic_cast<const transcript::TranscriptUserTextMessage*>(e->State().Messages[0].get());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Text.size(), prompt.size() - 1);  // the leading space is trimmed
}

}  // namespace
}  // namespace testkit::transcriptfeed
