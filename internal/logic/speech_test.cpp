/*
 * Pins the speech text functions to exact outputs on small hand-made inputs: which transcript rows
 * are spoken or name a reply, how Markdown is flattened, where long text is cut, and what language
 * and reply key come out. The tests share no state. User and Agent build the transcript rows, and
 * Repeat builds texts of known length, so that a limit can be checked to the unit.
 */
#include "internal/logic/speech.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/utf/utf.h"

namespace nadro::logic {
namespace {

namespace tr = hook::transcript;

tr::TranscriptMessagePtr User(std::string id) {
  auto m = std::make_shared<tr::TranscriptUserTextMessage>();
  m->ID = std::move(id);
  m->Text = "q";
  return m;
}
tr::TranscriptMessagePtr Agent(std::string id, std::string text, bool thinking = false) {
  auto m = std::make_shared<tr::TranscriptAgentTextMessage>();
  m->ID = std::move(id);
  m->Text = std::move(text);
  m->IsThinking = thinking;
  return m;
}

// Rows t and sp come last in their replies yet may not name them: t is thinking and sp is only
// white space, so the anchors fall back to a2 and a3.
TEST(Speech, TurnBlocksAndAnchors) {
  TranscriptRows rows = {Agent("a0", "before"), User("u1"),          Agent("a1", "one"),
                         Agent("a2", "two"),    Agent("t", "x", true), User("u2"),
                         Agent("a3", "three"),  Agent("sp", " \n"),    User("u3"),
                         Agent("a4", " four ")};
  // The block keeps its outer spaces.
  EXPECT_EQ(TurnTextBlocks(rows), std::vector<std::string>{" four "});
  EXPECT_EQ(ReplyAnchorIDs(rows, false), (std::vector<std::string>{"a0", "a2", "a3"}));
  // No user row follows a4, so its reply is still open and counts only with includeLast.
  EXPECT_EQ(ReplyAnchorIDs(rows, true), (std::vector<std::string>{"a0", "a2", "a3", "a4"}));
  TranscriptRows noUser = {Agent("a", "x"), Agent("b", "y", true), Agent("c", "z")};
  EXPECT_EQ(TurnTextBlocks(noUser), (std::vector<std::string>{"x", "z"}));
}

// A fence of three backticks is not closed by a line of four, so the y after it is swallowed as in
// an unclosed fence. Emphasis is matched within one line: "*a" and "b*" keep their stars although
// the two lines are then joined.
TEST(Speech, MarkdownToSpeechTable) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Before\n```go\nx := 1\n```\nAfter", "Before CODE After"},
      {"Before\n```\nnever closed\nmore", "Before CODE"},
      {"Text\n   ```\ncode\n   ```\nend", "Text CODE end"},
      {"no fence ```", "no fence `"},  // `` is an empty code span
      {"```only line", "`only line"},
      {"a\n```\nx\n````\ny", "a CODE"},
      {"a<BR>b <b class=\"x\">bold</b> <my-el>c</my-el> <div>d</div><img src=x />",
       "a b bold <my-el>c</my-el> d"},
      {"use `<br>` here", "use <br> here"},
      {"<!-- hidden\nacross -->shown", "shown"},
      {"![alt text](a.png) and [link](http://x)", "alt text and link"},
      {"text\n[ref]: http://x \"t\"\nmore", "text\n\nmore"},  // the line stays, empty
      {"| a | b |\n|---|---|\na | b\n--- | ---", "a | b"},
      {"# Title\n> quoted\n- item\n1. num\n2) other\n- [x] done\n---\nend",
       "Title quoted item num other done\n\nend"},
      {"**bold** *it* _it2_ ~~gone~~ my_var_name 2*3*4 a * b", "bold it it2 gone my_var_name 2*3*4 a * b"},
      {"line one\nline two\n\n\n\npara two", "line one line two\n\npara two"},
      {"\\# x \\[y\\] \\_z", "# x [y] _z"},
      {"a\r\nb\rc", "a b c"},
      {"  spaced\t\tout  ", "spaced out"},
      {"*a\nb*", "*a b*"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkdownToSpeech(c.in, "CODE"), c.want) << c.in;
  EXPECT_EQ(MarkdownToSpeech("x\n```\ny\n```", ""), "x Code omitted.");
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Speech, SplitForSpeech) {
  EXPECT_EQ(SplitForSpeech("One. Two! Three?", 0), std::vector<std::string>{"One. Two! Three?"});
  // Next sentence would pass the limit counting the joining space.
  std::string a = Repeat("a", 100) + ".";
  std::string b = Repeat("b", 118) + ".";  // 101 + 1 + 119 = 221 > 220
  EXPECT_EQ(SplitForSpeech(a + " " + b, 0), (std::vector<std::string>{a, b}));
  std::string b2 = Repeat("b", 117) + ".";  // exactly 220
  EXPECT_EQ(SplitForSpeech(a + " " + b2, 0), (std::vector<std::string>{a + " " + b2}));
  // A blank line forces a cut even though both paragraphs, 3 + 1 + 3 units, would fit in one
  // piece.
  EXPECT_EQ(SplitForSpeech("p1.\n\np2.", 0), (std::vector<std::string>{"p1.", "p2."}));

  auto hard = SplitForSpeech(Repeat("x", 500), 0);
  // ASSERT ends the test on a wrong count, so the indexing below stays in range.
  ASSERT_EQ(hard.size(), 3u);
  EXPECT_EQ(hard[0].size(), 220u);
  EXPECT_EQ(hard[1].size(), 220u);
  EXPECT_EQ(hard[2].size(), 60u);

  std::string comma = Repeat("x", 100) + ", " + Repeat("y", 398);
  auto c = SplitForSpeech(comma, 0);
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[0], Repeat("x", 100) + ",");

  // The space after 50 units comes too early to be used as a cut, unlike the comma above: the
  // first piece runs on to the full 220 units.
  std::string early = Repeat("x", 50) + " " + Repeat("y", 449);
  auto e = SplitForSpeech(early, 0);
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(base::utf::UTF16Len(e[0]), 220u);

  // A full-width stop ends a sentence with no space after it. Joining adds a space, so 6 units
  // become 7; with a limit of 4 each 3-unit sentence stands alone.
  EXPECT_EQ(SplitForSpeech("你好。再见。", 0), (std::vector<std::string>{"你好。 再见。"}));
  EXPECT_EQ(SplitForSpeech("你好。再见。", 4), (std::vector<std::string>{"你好。", "再见。"}));
  // The stop inside "e.g." ends no sentence. "see e.g." takes 8 units, and " this" would make 13,
  // over the limit of 9.
  EXPECT_EQ(SplitForSpeech("see e.g. this", 9), (std::vector<std::string>{"see e.g.", "this"}));
}

TEST(Speech, DetectLangAndKey) {
  // The text mixes Han characters with kana, and must still not come out as "zh".
  EXPECT_EQ(DetectSpeechLang("日本語のテキストです"), "ja");
  EXPECT_EQ(DetectSpeechLang("안녕하세요 세계"), "ko");
  EXPECT_EQ(DetectSpeechLang("你好世界，这是中文"), "zh");
  EXPECT_EQ(DetectSpeechLang("Привет, мир"), "ru");
  EXPECT_EQ(DetectSpeechLang("Hello world"), "");
  EXPECT_EQ(DetectSpeechLang("12345"), "");
  EXPECT_EQ(SpeechReplyKey("h", "m", "s", "x\"\n", "7"), "[\"h\",\"m\",\"s\",\"x\\\"\\n\",\"7\"]");
}

}  // namespace
}  // namespace nadro::logic
