#include "internal/highlight/doc.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "testing/eventually.h"

namespace nadro::highlight {
namespace {

TEST(Doc, ExpandTabs) {
  for (auto [in, want] : {std::pair{"\tx", "  x"}, {"a\tb", "a b"}, {"ab\tc", "ab  c"}, {"\xc3\xa4\tb", "\xc3\xa4 b"},
                          {"none", "none"}, {"\t\t", "    "}}) {
    EXPECT_EQ(ExpandTabs(in), want) << in;
  }
}

TEST(Doc, Lines) {
  auto d = NewDoc(LangByName("go"), "a\r\n\tb\n");
  EXPECT_EQ(d->Len(), 3);
  EXPECT_EQ(d->Lines, (std::vector<std::string>{"a", "  b", ""}));
  EXPECT_EQ(d->RawLine(1), "\tb");
  EXPECT_EQ(d->MaxCols, 3);
  EXPECT_EQ(NewDoc(nullptr, "")->Len(), 1);
  // Line ends: "\r\n" is one end, a lone "\r" is text; without tabs the
  // raw lines are the display lines.
  struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"x", {"x"}},
      {"x\n", {"x", ""}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"a\rb\n", {"a\rb", ""}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"\r\n\r\n", {"", "", ""}},
      {"\n\n", {"", "", ""}},
      {"end\r", {"end\r"}},
  };
  for (const auto& c : cases) {
    auto doc = NewDoc(LangByName("go"), c.text);
    EXPECT_EQ(doc->Lines, c.lines) << c.text;
    ASSERT_EQ(doc->Len(), int(c.lines.size())) << c.text;
    for (int i = 0; i < doc->Len(); i++) EXPECT_EQ(doc->RawLine(i), c.lines[size_t(i)]) << c.text;
  }
  // Plain text is final at once.
  auto p = NewDoc(nullptr, "x\ny");
  EXPECT_TRUE(p->Done());
  EXPECT_EQ(p->Ready(), 2);
  EXPECT_TRUE(p->Tokens(0).empty());
}

// Tokens of a line as (end, scope text).
std::vector<std::pair<int, std::string>> show(const std::vector<Tok>& toks) {
  std::vector<std::pair<int, std::string>> out;
  for (const Tok& t : toks) out.emplace_back(t.End, ScopeOf(t.Scope).scope);
  return out;
}

TEST(Doc, PrimeFollowsStatesAcrossLines) {
  auto d = NewDoc(LangByName("c"), "int a; /* one\ntwo */ x\n" + std::string(Doc::kMaxLexedLine + 1, '"') + "\ny");
  EXPECT_EQ(d->Ready(), 0);
  EXPECT_TRUE(d->Tokens(0).empty());
  d->Prime(1);
  EXPECT_GE(d->Ready(), 1);
  EXPECT_EQ(show(d->Tokens(0)), (std::vector<std::pair<int, std::string>>{
                                    {3, "support.type.primitive.c"}, {4, ""}, {5, "variable.other.readwrite.c"},
                                    {6, "punctuation.terminator.statement.c"}, {7, ""}, {13, "comment.c"}}));
  d->Prime(100);
  EXPECT_TRUE(d->Done());
  EXPECT_EQ(show(d->Tokens(1)), (std::vector<std::pair<int, std::string>>{
                                    {6, "comment.c"}, {7, ""}, {8, "variable.other.readwrite.c"}}));
  // The over-long line is not lexed, and lexing goes on after it.
  EXPECT_TRUE(d->Tokens(2).empty());
  EXPECT_EQ(show(d->Tokens(3)), (std::vector<std::pair<int, std::string>>{{1, "variable.other.readwrite.c"}}));
  EXPECT_TRUE(d->Tokens(4).empty());
  EXPECT_TRUE(d->Tokens(-1).empty());
}

std::string bigSource(int lines) {
  std::string s;
  for (int i = 0; i < lines; i++) {
    s += i % 7 == 0 ? "/* c\n" : i % 7 == 1 ? "*/ int x" + std::to_string(i) + " = \"s\";\n" : "f(a, b) + 1;\n";
  }
  return s;
}

// The background thread, Prime on this thread and lock-free readers below
// Ready agree with a document tokenised alone.
TEST(Doc, BackgroundAndPrimeAgree) {
  const std::string src = bigSource(5000);
  auto ref = NewDoc(LangByName("cpp"), src);
  ref->Prime(ref->Len());
  for (int round = 0; round < 4; round++) {
    auto d = NewDoc(LangByName("cpp"), src);
    auto calls = std::make_shared<std::atomic<int>>(0);
    Doc::Start(d, [calls] { (*calls)++; });
    std::thread reader([&] {
      while (!d->Done()) {
        int r = d->Ready();
        if (r > 0) {
          EXPECT_EQ(d->Tokens(r - 1), ref->Tokens(r - 1));
        }
      }
    });
    d->Prime(round * 1000);
    reader.join();
    for (int i = 0; i < d->Len(); i++) ASSERT_EQ(d->Tokens(i), ref->Tokens(i)) << i;
    // The task calls back once at its end; wait for it so it ends before d.
    EXPECT_TRUE(testkit::Eventually([&] { return calls->load() >= 1; }));
  }
}

TEST(Doc, StartOnAFinishedDocCallsBackAtOnce) {
  auto d = NewDoc(nullptr, "x");
  int calls = 0;
  Doc::Start(d, [&] { calls++; });
  EXPECT_EQ(calls, 1);
}

TEST(Doc, TaskStopsWhenItHoldsTheLastReference) {
  auto d = NewDoc(LangByName("cpp"), bigSource(200000));
  std::weak_ptr<Doc> w = d;
  auto calls = std::make_shared<std::atomic<int>>(0);  // outlives the test
  Doc::Start(d, [calls] { (*calls)++; });
  d.reset();
  EXPECT_TRUE(testkit::Eventually([&] { return w.expired(); }));
}

}  // namespace
}  // namespace nadro::highlight
