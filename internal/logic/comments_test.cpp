/*
 * Pins down the exact texts and numbers that the comment helpers produce, from diff rows to
 * labels, quotes and page pins. Sample builds the small diff that the row and range checks share;
 * the other tests make their own input. Several cases go past a limit, such as NaN offsets,
 * indexes outside a list or a range beyond the end of a file, and expect a plain fallback instead
 * of a failure.
 */
#include "internal/logic/comments.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nadro::logic {
namespace {

// One context line, then one deletion and two additions. The stored lines end in LF, CRLF or
// nothing, so the expected rows also show that line endings are dropped.
DiffLines Sample() {
  DiffLines d;
  d.AdditionLines = {"ctx\n", "add1\r\n", "add2"};
  d.DeletionLines = {"ctx", "del\n"};
  DiffLinesHunk h;
  h.AdditionStart = 10;
  h.DeletionStart = 8;
  // After the type come Lines, Additions, AdditionLineIndex, Deletions and DeletionLineIndex: the
  // change takes two additions from index 1 and one deletion from index 1.
  h.HunkContent = {{"context", 1, 0, 0, 0, 0}, {"change", 0, 2, 1, 1, 1}};
  d.Hunks = {h};
  return d;
}

TEST(Comments, DiffRowsAndRanges) {
  auto rows = DiffRows(Sample());
  EXPECT_EQ(rows, (std::vector<DiffRow>{{' ', 8, 10, "ctx"}, {'-', 9, 0, "del"}, {'+', 0, 11, "add1"},
                                         {'+', 0, 12, "add2"}}));
  auto r = ResolveRange(Sample(), 12, "", 9, "deletions");
  ASSERT_TRUE(r.OK);
  EXPECT_EQ(r.FirstSide, "deletions");
  EXPECT_EQ(r.FirstLine, 9);
  EXPECT_EQ(r.LastSide, "additions");
  EXPECT_EQ(r.LastLine, 12);
  EXPECT_EQ(r.Rows.size(), 3u);
  EXPECT_FALSE(ResolveRange(Sample(), 99, "", 10, "").OK);
  // An index outside the line lists gives an empty text, not a crash.
  DiffLines bad = Sample();
  // Only the indexes change, not the counts, so the three changed rows must still appear.
  bad.Hunks[0].HunkContent[1].AdditionLineIndex = 1000;
  bad.Hunks[0].HunkContent[1].DeletionLineIndex = -5;
  int changed = 0;
  for (const auto& row : DiffRows(bad)) {
    if (row.Kind != ' ') {
      changed++;
      EXPECT_EQ(row.Text, "");
    }
  }
  EXPECT_EQ(changed, 3) << "the deletion and both additions";
}

TEST(Comments, Labels) {
  EXPECT_EQ(CodeLocationLabel("a.txt", "additions", 12, "additions", 12), "a.txt:12");
  EXPECT_EQ(CodeLocationLabel("a.txt", "additions", 12, "additions", 14), "a.txt:12-14");
  EXPECT_EQ(CodeLocationLabel("a.txt", "deletions", 5, "deletions", 5), "a.txt:old 5");
  EXPECT_EQ(CodeLocationLabel("a.txt", "deletions", 3, "additions", 5), "a.txt:old 3 \u2192 5");
}

TEST(Comments, CodeAndFileComments) {
  std::vector<DiffRow> rows;
  // Sixty-one rows are one more than the quote shows, so the last one is replaced by a count line.
  for (int i = 0; i < 61; ++i) rows.push_back({'+', 0, i + 1, "l"});
  auto q = NewCodeComment("u", "dir/a.go", "0123456789abcdef", "commit", "additions", 1, "additions", 61,
                          rows, "  look ");
  // The quote cuts the ref to eight characters, while Code keeps it whole.
  EXPECT_NE(q.Quote.find("File: dir/a.go:1-61\nDiff: commit 01234567\n```diff\n+l\n"), std::string::npos);
  EXPECT_NE(q.Quote.find("+l\n\u2026 1 more lines\n```"), std::string::npos);
  EXPECT_EQ(q.Comment, "look");
  ASSERT_TRUE(q.Code);
  EXPECT_EQ(q.Code->Ref, "0123456789abcdef");
  // The card shows the full path, the chip only the file name.
  EXPECT_EQ(AnchoredCommentDisplay(q),
            (CommentDisplay{"dir/a.go:1-61", "look", "a.go:1-61", "look"}));
  EXPECT_NE(NewCodeComment("u", "a", "", "staged", "additions", 1, "additions", 1, {}, "").Quote.find(
                "Diff: staged changes"),
            std::string::npos);
  // An empty ref must leave no trailing space after the section name.
  EXPECT_NE(NewCodeComment("u", "a", "", "commit", "additions", 1, "additions", 1, {}, "").Quote.find(
                "Diff: commit\n"),
            std::string::npos);

  auto f = NewFileComment("u", "a.txt", 7, 3, "1\r\n2\r3\n4\n5\n6\n7\n8", "text", "");
  EXPECT_EQ(f.Quote, "File: a.txt:3-7\n```\n3\n4\n5\n6\n7\n```");
  EXPECT_EQ(f.Code->Start.Line, 3);
  EXPECT_EQ(f.Code->End.Line, 7);
  EXPECT_EQ(f.Code->Section, "file");
  // Past the end of the file the label keeps the requested range and the fence stays empty.
  auto beyond = NewFileComment("u", "a.txt", 50, 60, "x\ny", "go", "");
  EXPECT_EQ(beyond.Quote, "File: a.txt:50-60\n```go\n```");
}

TEST(Comments, PreviewSourceAndPage) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://localhost:5173/src/App.tsx:12:5", "src/App.tsx:12:5"},
      {"http://localhost:5173/@fs/Users/me/x.ts", "/Users/me/x.ts"},
      {"file:///tmp/a.ts", "/tmp/a.ts"},
      {"/src/x.ts:3", "/src/x.ts:3"},
      {"src/x.ts", "src/x.ts"},
      {"a\tb", ""},
      {"data:text/plain", ""},
      {"JavaScript:alert(1)", ""},
      {"http://[bad", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PreviewSourceLocation(c.in), c.want) << c.in;
  // Overlong input is refused outright, while 600 characters are cut to 500.
  EXPECT_EQ(PreviewSourceLocation(std::string(1001, 'a')), "");
  EXPECT_EQ(PreviewSourceLocation(std::string(600, 'a')).size(), 500u);

  // Login, query and fragment are dropped, but the port and the percent escape stay as written.
  EXPECT_EQ(PreviewPageURL("http://u:p@host:8080/a%20b/c?q=1#f"), "http://host:8080/a%20b/c");
  EXPECT_EQ(PreviewPageURL("not a url?x#y"), "not a url");
}

TEST(Comments, PreviewCommentsPinsAndDisplay) {
  PreviewPick pick;
  pick.EmbedURL = "embed";
  pick.PageURL = "http://h/p?x=1";
  pick.Selector = "#b";
  pick.Element = "";
  pick.Component = "\x01\x02";
  pick.OffsetX = 1.7;
  pick.OffsetY = std::nan("");
  pick.Comment = " hi ";
  auto q = NewPreviewComment(pick);
  // The Element line stays although its value is empty, while a component made of control
  // characters adds no line.
  EXPECT_EQ(q.Quote, "Element: \nDOM selector: #b\nWeb preview: http://h/p");
  EXPECT_EQ(q.Preview->OffsetX, 1.0);
  EXPECT_EQ(q.Preview->OffsetY, 0.5);
  EXPECT_EQ(q.Preview->PageURL, "http://h/p");
  pick.OffsetX = -0.2;
  EXPECT_EQ(NewPreviewComment(pick).Preview->OffsetX, 0.0);

  QuoteComment plain{"p", "x", "", {}, {}, {}};
  QuoteComment code{"c", "x", "", {}, CodeLocation{}, {}};
  QuoteComment pv{"v", "x", "note", QuotePreview{"embed", "http://h/p", "#b", 1.7, std::nan(""), "", ""}, {}, {}};
  QuoteComment other{"o", "x", "", QuotePreview{"embed", "http://h/other", "#b", 0, 0, "", ""}, {}, {}};
  QuoteComment noSel{"n", "x", "", QuotePreview{"embed", "http://h/p", "", 0, 0, "", ""}, {}, {}};
  // Only pv gives a pin: two quotes have no preview, one is on another page and one has no
  // selector.
  auto pins = PreviewPins({plain, code, pv, other, noSel}, "embed", "http://h/p");
  ASSERT_EQ(pins.size(), 1u);
  // NaN is replaced here too, but 1.7 stays as stored.
  EXPECT_EQ(pins[0], (PreviewPin{"v", 2, "#b", 1.7, 0.5, "note"}));

  // The preview is empty, so source, element and selector have to be read back from the lines of
  // the quote.
  QuoteComment fromQuote{"q", "Source: src/ui/Button.tsx:4\nElement: button\nDOM selector: #b", "",
                         QuotePreview{}, {}, {}};
  EXPECT_EQ(AnchoredCommentDisplay(fromQuote),
            (CommentDisplay{"src/ui/Button.tsx:4", "button", "Button.tsx:4", "button"}));
  // With a selector as the only known value, it fills all four texts.
  QuoteComment bare{"q", "", "", QuotePreview{"", "", "#sel", 0, 0, "", ""}, {}, {}};
  EXPECT_EQ(PreviewCommentDisplay(bare), (CommentDisplay{"#sel", "#sel", "#sel", "#sel"}));
}

}  // namespace
}  // namespace nadro::logic
