#include "ruvo/ui/document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/utf/utf.h"

namespace ruvo::ui {
namespace {

using Pair = std::pair<int64_t, int64_t>;

// The same text in plain mode and in snapshot mode over a rope.
struct twoModes {
  buffer plain, snap;
  explicit twoModes(std::string_view text) {
    plain.set(text);
    TextBuffer tb;
    tb.Set(text);
    snap.setSnapshot(tb.Snapshot());
  }
};

TEST(Document, EmptyAndTrailingBreak) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "snapshot" : "plain");
    twoModes m("");
    buffer& b = indexed ? m.snap : m.plain;
    EXPECT_EQ(b.paras.size(), 1u);
    EXPECT_EQ(b.wordAt(0), (Pair{0, 0}));
    EXPECT_EQ(b.next(0), (Pair{0, 0}));
    twoModes t("ab\n");
    buffer& c = indexed ? t.snap : t.plain;
    ASSERT_EQ(c.paras.size(), 2u);
    EXPECT_EQ(c.start(1), 3);
    EXPECT_EQ(c.text(1), "");
    EXPECT_EQ(c.text(0), "ab");
    EXPECT_EQ(c.para(3), 1);
    EXPECT_EQ(c.para(2), 0);
  }
}

TEST(Document, OffsetsRoundTripInBothModes) {
  // ASCII, two-byte letters and a character above U+FFFF across paragraphs.
  std::string text = "ab\nçé\U0001F600x\n\nplain";
  twoModes m(text);
  for (buffer* b : {&m.plain, &m.snap}) {
    SCOPED_TRACE(b->indexed ? "snapshot" : "plain");
    EXPECT_EQ(b->n, int64_t(base::utf::RuneCount(text)));
    EXPECT_EQ(b->units, int64_t(base::utf::UTF16Len(text)));
    for (int64_t r = 0; r <= b->n; r++) {
      int64_t u = b->utf16At(r);
      EXPECT_EQ(u, int64_t(base::utf::UTF16OffsetOfByte(text, size_t(b->byteOf(r))))) << r;
      EXPECT_EQ(b->runeAtUTF16(u), r) << r;
    }
    // The second unit of the emoji maps back to its start.
    EXPECT_EQ(b->utf16At(5), 5);
    EXPECT_EQ(b->runeAtUTF16(6), 5);
    EXPECT_EQ(b->runeAtUTF16(7), 6);
    EXPECT_EQ(b->runeAtUTF16(-1), 0);
    EXPECT_EQ(b->runeAtUTF16(1000), b->n);
    EXPECT_EQ(b->slice(5, 3), "çé");
    EXPECT_EQ(b->text(1), "çé\U0001F600x");
    EXPECT_EQ(b->string(), text);
  }
}

TEST(Document, ReplaceSplitsAndShiftsParagraphs) {
  twoModes m("one\ntwo\nthree");
  for (buffer* b : {&m.plain, &m.snap}) {
    SCOPED_TRACE(b->indexed ? "snapshot" : "plain");
    b->paras[2].h = 17;
    uint64_t v = b->version;
    buffer::replaced r = b->replace(5, 6, "\U0001F600\n\né");  // "t|w|o" -> "t😀\n\néo"
    EXPECT_EQ(b->version, v + 1);
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.old.size(), 1u);
    EXPECT_EQ(r.count, 3);
    ASSERT_EQ(b->paras.size(), 5u);
    EXPECT_EQ(b->string(), "one\nt\U0001F600\n\néo\nthree");
    EXPECT_EQ(b->start(2), 7);
    EXPECT_EQ(b->start(3), 8);
    EXPECT_EQ(b->start(4), 11);
    EXPECT_EQ(b->text(4), "three");
    EXPECT_EQ(b->paras[4].h, 17);  // later slots survive
    EXPECT_EQ(b->utf16At(11), 12);
    EXPECT_EQ(b->byteOf(11), 15);
    EXPECT_EQ(b->n, 16);
    EXPECT_EQ(b->units, 17);
    // Joining paragraphs gives one paragraph back for the five replaced.
    r = b->replace(3, 11, "");
    EXPECT_EQ(r.old.size(), 5u);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(b->string(), "onethree");
    EXPECT_EQ(b->paras.size(), 1u);
  }
}

// A run of edits keeps plain mode and snapshot mode answering alike.
TEST(Document, ModesAgreeAfterEdits) {
  twoModes m("alpha beta\ngamma\n");
  struct Edit {
    int64_t a, b;
    const char* text;
  };
  const Edit edits[] = {{0, 0, "\U0001F600\n"}, {3, 9, "é"}, {2, 2, "x\ny\nz"}, {20, 99, "tail\n\n"}, {0, 4, ""}};
  for (const Edit& e : edits) {
    m.plain.replace(e.a, e.b, e.text);
    m.snap.replace(e.a, e.b, e.text);
    SCOPED_TRACE(m.plain.string());
    ASSERT_EQ(m.plain.string(), m.snap.string());
    ASSERT_EQ(m.plain.paras.size(), m.snap.paras.size());
    EXPECT_EQ(m.plain.units, m.snap.units);
    for (int64_t i = 0; i < int64_t(m.plain.paras.size()); i++) {
      EXPECT_EQ(m.plain.start(i), m.snap.start(i));
      EXPECT_EQ(m.plain.next(i), m.snap.next(i));
      EXPECT_EQ(m.plain.text(i), m.snap.text(i));
    }
    for (int64_t r = 0; r <= m.plain.n; r++) {
      EXPECT_EQ(m.plain.para(r), m.snap.para(r));
      EXPECT_EQ(m.plain.utf16At(r), m.snap.utf16At(r));
      EXPECT_EQ(m.plain.byteOf(r), m.snap.byteOf(r));
    }
  }
}

TEST(Document, Words) {
  struct Case {
    const char* text;
    int64_t at;
    int64_t next, prev;
    Pair word;
  };
  const Case cases[] = {
      {"hello world", 0, 5, 0, {0, 5}},
      {"hello world", 5, 11, 0, {5, 6}},
      {"hello world", 7, 11, 6, {6, 11}},
      {"hello world", 11, 11, 6, {6, 11}},
      {"a   b", 2, 5, 0, {1, 4}},  // a run of spaces is one unit
      {"foo_bar2 x", 1, 8, 0, {0, 8}},
      {"ab\ncd", 2, 5, 0, {2, 2}},  // on the line break: empty at it
      {"ab\ncd", 3, 5, 0, {3, 5}},
      {"(élan)", 0, 5, 0, {0, 1}},
      {"", 0, 0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.at));
    twoModes m(c.text);
    for (buffer* b : {&m.plain, &m.snap}) {
      EXPECT_EQ(b->nextWord(c.at), c.next);
      EXPECT_EQ(b->prevWord(c.at), c.prev);
      EXPECT_EQ(b->wordAt(c.at), c.word);
    }
  }
}

TEST(Document, GraphemesCrossLineBreaksInOneStep) {
  twoModes m("e\u0301x\r\nab\n\U0001F1EB\U0001F1F7");
  for (buffer* b : {&m.plain, &m.snap}) {
    graphemes g;
    EXPECT_EQ(g.next(*b, 0), 2);  // e + combining acute
    EXPECT_EQ(g.next(*b, 3), 5);  // CR LF is one cluster ending the line
    EXPECT_EQ(g.prev(*b, 5), 3);  // at a paragraph start: before the break
    EXPECT_EQ(g.next(*b, 7), 8);  // end of a line: start of the next
    EXPECT_EQ(g.prev(*b, 8), 7);
    EXPECT_EQ(g.next(*b, 8), 10);  // a flag is one cluster
    EXPECT_EQ(g.prev(*b, 10), 8);
    EXPECT_EQ(g.next(*b, 99), 10);
    EXPECT_EQ(g.prev(*b, 0), 0);
    // The cache follows the buffer's version.
    b->replace(0, 2, "");
    EXPECT_EQ(g.next(*b, 0), 1);
  }
}

// Grapheme steps through a document agree with the Unicode test file.
TEST(Document, GraphemeStepsMatchUnicodeTests) {
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(in) << "unicode-data is needed";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    std::string body = line.substr(0, line.find('#'));
    std::istringstream ss(body);
    std::string tok, text;
    std::vector<int64_t> want;
    int64_t k = 0;
    while (ss >> tok) {
      if (tok == "\u00f7") {
        want.push_back(k);
      } else if (tok != "\u00d7") {
        base::utf::AppendRune(text, char32_t(std::stoul(tok, nullptr, 16)));
        k++;
      }
    }
    if (text.empty()) continue;
    buffer b;
    b.set(text);
    graphemes g;
    std::vector<int64_t> fwd{0};
    while (fwd.back() < b.n) fwd.push_back(g.next(b, fwd.back()));
    std::vector<int64_t> rev{b.n};
    while (rev.back() > 0) rev.push_back(g.prev(b, rev.back()));
    std::reverse(rev.begin(), rev.end());
    EXPECT_EQ(fwd, want) << line;
    EXPECT_EQ(rev, want) << line;
    checked++;
  }
  EXPECT_GT(checked, 500);
}

TEST(Document, Heights) {
  std::vector<paragraph> ps(7);
  heights h;
  h.est = 20;
  h.reset(ps);
  EXPECT_EQ(h.at(45), 2);
  EXPECT_EQ(h.at(-5), 0);
  EXPECT_EQ(h.at(1e9), 6);
  EXPECT_EQ(h.top(3), 60);
  // Measure paragraphs 1 (50) and 4 (5); then drop 1 again.
  h.update(1, 0, 50);
  h.update(4, 0, 5);
  EXPECT_EQ(h.top(2), 70);
  EXPECT_EQ(h.top(5), 115);
  EXPECT_EQ(h.at(69.5), 1);
  EXPECT_EQ(h.at(70), 2);
  EXPECT_EQ(h.at(114), 4);
  EXPECT_EQ(h.at(115), 5);
  h.update(4, 5, 8);  // re-measured
  EXPECT_EQ(h.top(5), 118);
  h.update(1, 50, 0);
  EXPECT_EQ(h.top(5), 88);
  // reset reads the measured heights back from the paragraphs.
  ps[0].h = 10;
  h.reset(ps);
  EXPECT_EQ(h.top(1), 10);
  EXPECT_EQ(h.top(7), 130);
  std::vector<paragraph> one(1);
  h.reset(one);
  EXPECT_EQ(h.at(1000), 0);
}

}  // namespace
}  // namespace ruvo::ui
