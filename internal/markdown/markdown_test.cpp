#include "internal/markdown/markdown.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/markdown/math.h"
#include "internal/markdown/parser.h"
#include "internal/markdown/show_for_test.h"

namespace nadro::markdown {
namespace {

using testing::Show;

struct Case {
  const char* name;
  std::string in;
  std::string want;
  bool split = false;
};

void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Show(ParseWith(c.in, c.split)), c.want) << c.name << "\n--- input\n" << c.in;
  }
}

TEST(ParseWith, ModelEdgeCases) {
  runCases({
      {"sole image", "![alt *x*](/a.png)\n", "img(/a.png,alt x)"},
      {"sole image with blank text", "  ![a](b)  ", "img(b,a)"},
      {"image beside text is linked alt text", "see ![alt](/i.png) now",
       "p(\"see \",\"alt\"{16}</i.png>,\" now\")"},
      {"image without alt beside text adds nothing", "a ![](/i.png) b", "p(\"a  b\")"},
      {"two images", "![a](x)![b](y)", "p(\"a\"{16}<x>,\"b\"{16}<y>)"},
      {"mermaid", "```mermaid\ngraph TD\n```", "mermaid\"graph TD\""},
      {"mermaid with more words", "```mermaid theme dark\nA\n```", "mermaid\"A\""},
      {"Mermaid is code", "```Mermaid\nA\n```", "code:Mermaid\"A\""},
      {"fence without info", "```\nx\n\n```", "code:\"x\\n\""},
      {"indented code", "    a\n    b\n", "code:\"a\\nb\""},
      {"soft break", "a\nb", "p(\"a b\")"},
      {"hard break by spaces", "a  \nb", "p(\"a\\nb\")"},
      {"hard break by backslash", "a\\\nb", "p(\"a\\nb\")"},
      {"strong ending in emphasis", "**bold *it***", "p(\"bold \"{1},\"it\"{3})"},
      {"escapes and references stay as written", "\\*a\\* &amp; &copy;", "p(\"\\*a\\* &amp; &copy;\")"},
      {"code span", "a `b*c` d", "p(\"a \",\"b*c\"{8},\" d\")"},
      {"strikethrough", "~~gone~~ ~x~", "p(\"gone\"{4},\" \",\"x\"{4})"},
      {"link keeps target, drops title", "[a *b*](/u \"t\")", "p(\"a \"{16}</u>,\"b\"{18}</u>)"},
      {"reference link", "[x][r]\n\n[r]: /dest", "p(\"x\"{16}</dest>)"},
      {"destination resolved", "[a](/p\\)q&amp;)", "p(\"a\"{16}</p)q&>)"},
      {"bare link then full stop", "see https://a.com/x.", "p(\"see \",\"https://a.com/x\"{16}<https://a.com/x>,\".\")"},
      {"bare link closing a remark", "(at https://a.com/x)",
       "p(\"(at \",\"https://a.com/x\"{16}<https://a.com/x>,\")\")"},
      {"bare link keeps matched paren", "https://a.com/f(x)", "p(\"https://a.com/f(x)\"{16}<https://a.com/f(x)>)"},
      {"bare link loses a reference", "https://a.com/?a=1&amp;",
       "p(\"https://a.com/?a=1\"{16}<https://a.com/?a=1>,\"&amp;\")"},
      {"local server", "http://localhost:8080/x ok",
       "p(\"http://localhost:8080/x\"{16}<http://localhost:8080/x>,\" ok\")"},
      {"www form", "go www.a.com now", "p(\"go \",\"www.a.com\"{16}<http://www.a.com>,\" now\")"},
      {"split off: whole match", "https://a.com/x`y",
       "p(\"https://a.com/x`y\"{16}<https://a.com/x`y>)"},
      {"split on: cut at backquote", "https://a.com/x`y",
       "p(\"https://a.com/x\"{16}<https://a.com/x>,\"`y\")", true},
      {"split on: cut at brace of www", "www.a.com/{y}",
       "p(\"www.a.com/\"{16}<http://www.a.com/>,\"{y}\")", true},
      {"email autolink", "mail a@b.co now", "p(\"mail \",\"a@b.co\"{16}<mailto:a@b.co>,\" now\")"},
      {"email with underscores", "to a_b_c@d.co now", "p(\"to \",\"a_b_c@d.co\"{16}<mailto:a_b_c@d.co>,\" now\")"},
      {"email in link text stays the link's text", "[security@python.org](mailto:security@python.org)",
       "p(\"security@python.org\"{16}<mailto:security@python.org>)"},
      {"email inside link text", "[see me@ex.com here](/x)", "p(\"see me@ex.com here\"{16}</x>)"},
      {"email as a reference link's label", "[me@ex.com]\n\n[me@ex.com]: /y", "p(\"me@ex.com\"{16}</y>)"},
      {"email in brackets that are no link", "[me@ex.com]", "p(\"[\",\"me@ex.com\"{16}<mailto:me@ex.com>,\"]\")"},
      {"emphasis around an email", "_me@ex.com_", "p(\"me@ex.com\"{18}<mailto:me@ex.com>)"},
      {"strong around an email", "**me@ex.com**", "p(\"me@ex.com\"{17}<mailto:me@ex.com>)"},
      {"underscores inside a word are the address's", "x_me@ex.co_", "p(\"x_me@ex.co_\")"},
      {"escaped underscore in the local part", "a\\_b@ex.co", "p(\"a_b@ex.co\"{16}<mailto:a_b@ex.co>)"},
      {"email across a soft break", "a\nme@ex.co\nb", "p(\"a \",\"me@ex.co\"{16}<mailto:me@ex.co>,\" b\")"},
      {"second @ in the domain", "a@b.co@c.co", "p(\"a@\",\"b.co@c.co\"{16}<mailto:b.co@c.co>)"},
      {"angle email autolink", "<a@b.co>", "p(\"a@b.co\"{16}<mailto:a@b.co>)"},
      {"mailto once", "<mailto:a@b.co>", "p(\"mailto:a@b.co\"{16}<mailto:a@b.co>)"},
      {"task items", "- [ ] open\n- [x] done\n- plain", "ul[[ ] p(\"open\") | [x] p(\"done\") | p(\"plain\")]"},
      {"task box only first", "- a [ ] b\n- text\n  [x] later", "ul[p(\"a [ ] b\") | p(\"text [x] later\")]"},
      {"html block", "<div>\n*a*\n</div>\n\nb", "p(\"<div>\\n*a*\\n</div>\") p(\"b\")"},
      {"html comment block", "<!--\nx\n-->\n", "p(\"<!--\\nx\\n-->\")"},
      {"one-line html comment block", "<!-- x -->\n", "p(\"<!-- x -->\")"},
      {"inline html is text", "a <b>c</b>", "p(\"a <b>c</b>\")"},
      {"ordered list start", "3. a\n4. b", "ol3[p(\"a\") | p(\"b\")]"},
      {"loose list is not kept", "- a\n\n- b", "ul[p(\"a\") | p(\"b\")]"},
      {"quote", "> # h\n> text", "q(h1(\"h\") p(\"text\"))"},
      {"table", "| a | b |\n|:-|-:|\n| 1 | *2* |", "table(13;\"a\"|\"b\";\"1\"|\"2\"{2})"},
      {"table rows keep their cells", "a|b\n-|-\n1|2|3\n4", "table(00;\"a\"|\"b\";\"1\"|\"2\"|\"3\";\"4\")"},
      {"thematic break", "a\n\n---", "p(\"a\") hr"},
      {"setext", "T\n===", "h1(\"T\")"},
      {"visual", "x\n::nadro-visual{file=\"/h/.nadro/visuals/a.html\" title=\"T\"}\ny",
       "p(\"x\") visual(/h/.nadro/visuals/a.html,T) p(\"y\")"},
      {"visual with bad path stays text", "::nadro-visual{file=\"a.html\"}",
       "p(\"::nadro-visual{file=\\\"a.html\\\"}\")"},
      {"NUL becomes U+FFFD", std::string("a\0b", 3), "p(\"a\xEF\xBF\xBD" "b\")"},
      {"invalid UTF-8 passes", "a\xFF" "b", "p(\"a\xFF" "b\")"},
  });
}

// The document's blocks and its lists' items go to the model as each
// closes; a definition may come after its uses, in a later block, item or
// quote, and still holds for them, and the first of two with one label wins.
TEST(ParseWith, DefinitionsHoldBeforeThemWhereverTheyStand) {
  const std::string filler = [] {
    std::string s;
    while (s.size() < 70000) s += "filler words here\n\n";
    return s;
  }();
  runCases({
      {"item before a definition after the list", "- [a][r]\n- b\n\n[r]: /d",
       "ul[p(\"a\"{16}</d>) | p(\"b\")]"},
      {"definition in a later item", "- [a]\n- [a]: /in\n  text", "ul[p(\"a\"{16}</in>) | p(\"text\")]"},
      {"definition in a later quote", "[x]\n\n> [x]: /q", "p(\"x\"{16}</q>) q()"},
      {"first of two definitions wins", "[x]\n\n[x]: /one\n[x]: /two", "p(\"x\"{16}</one>)"},
      {"definitions alone between items end the list", "- [y]\n\n[y]: /z\n- b",
       "ul[p(\"y\"{16}</z>)] ul[p(\"b\")]"},
      {"table cell before the definition", "a|b\n-|-\n[c]|d\n\n[c]: /t", "table(00;\"a\"|\"b\";\"c\"{16}</t>|\"d\")"},
      {"heading before it", "# [h]\n[h]: /hd", "h1(\"h\"{16}</hd>)"},
  });
  // A long text is read for definitions and counts first.
  const Doc d = ParseWith("- [l]\n- m\n\n" + filler + "[l]: /late\n", false);
  ASSERT_EQ(d.Blocks.size(), 1 + 70000 / 19 + 1);
  EXPECT_EQ(Show(d.Blocks[0]), "ul[p(\"l\"{16}</late>) | p(\"m\")]");
  EXPECT_EQ(Show(d.Blocks[1]), "p(\"filler words here\")");
  EXPECT_EQ(Show(d.Blocks.back()), "p(\"filler words here\")");
}

// The blocks of quotes and items, the items of every list and the rows of
// long tables go to the model as each closes, inside containers still
// open; what is read back is
// the same as the whole container at once, in a short text and in a long
// one, which is read first for counts (its large containers are made at
// their size, smaller ones trimmed when they close).
TEST(ParseWith, ContainersReadBackTheSameHandedOnAsTheyClose) {
  std::string quotedItems, quotedItemsWant = "q(ul[";
  for (int i = 0; i < 40; i++) {
    quotedItems += "> - i" + std::to_string(i) + "\n";
    quotedItemsWant += (i ? " | p(\"i" : "p(\"i") + std::to_string(i) + "\")";
  }
  quotedItemsWant += "])";
  std::string itemBlocks = "- a\n", itemBlocksWant = "ul[p(\"a\")";
  std::string quoteBlocks, quoteBlocksWant = "q(";
  for (int i = 0; i < 40; i++) {
    itemBlocks += "\n  b" + std::to_string(i) + "\n";
    itemBlocksWant += " p(\"b" + std::to_string(i) + "\")";
    quoteBlocks += "> p" + std::to_string(i) + "\n>\n";
    quoteBlocksWant += (i ? " p(\"p" : "p(\"p") + std::to_string(i) + "\")";
  }
  itemBlocksWant += "]";
  quoteBlocksWant += ")";
  // Long tables hand on their rows while open, inside containers too.
  std::string quotedTable = "> a|b\n> -|-\n", quotedTableWant = "q(table(00;\"a\"|\"b\"";
  std::string itemTable = "- x\n\n  a|b\n  :-|-:\n", itemTableWant = "ul[p(\"x\") table(13;\"a\"|\"b\"";
  for (int i = 0; i < 150; i++) {
    std::string r = std::to_string(i);
    quotedTable += "> " + r + "|*" + r + "*\n";
    quotedTableWant += ";\"" + r + "\"|\"" + r + "\"{2}";
    itemTable += "  " + r + (i % 3 ? "|c\n" : "\n");
    itemTableWant += ";\"" + r + "\"" + (i % 3 ? "|\"c\"" : "");
  }
  quotedTable += ">\n> after\n";
  quotedTableWant += ") p(\"after\"))";
  itemTableWant += ")]";
  struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"blank lines in an item that has content", "- a\n\n\n  b", "ul[p(\"a\") p(\"b\")]"},
      {"the same in a quote", "> - a\n>\n>\n>   b", "q(ul[p(\"a\") p(\"b\")])"},
      {"an item begun blank ends at a blank line", "-\n\n  a", "ul[] p(\"a\")"},
      {"an item begun blank takes the next line", "-\n  a\n\n  b", "ul[p(\"a\") p(\"b\")]"},
      {"task box of a nested item", "> 1. [x] a\n>    - [ ] b\n>\n>      c",
       "q(ol1[[x] p(\"a\") ul[[ ] p(\"b\") p(\"c\")]])"},
      {"task box after a definition", "- [ ] [d]: /u\n  t [d]", "ul[[ ] p(\"t \",\"d\"{16}</u>)]"},
      {"nested quotes and lists", "> a\n>\n> > - b\n> >   > c\n> > - d\n>\n> e\n\nf",
       "q(p(\"a\") q(ul[p(\"b\") q(p(\"c\")) | p(\"d\")]) p(\"e\")) p(\"f\")"},
      {"empty quotes", ">\n\n> \n", "q() q()"},
      {"one quote holding a long list", quotedItems, quotedItemsWant},
      {"one item holding many blocks", itemBlocks, itemBlocksWant},
      {"one quote holding many blocks", quoteBlocks, quoteBlocksWant},
      {"one quote holding a long table", quotedTable, quotedTableWant},
      {"one item holding a long table", itemTable, itemTableWant},
  };
  std::string filler;
  while (filler.size() < 70000) filler += "filler words here\n\n";
  for (const auto& c : cases) {
    const Doc alone = ParseWith(c.in, false);
    EXPECT_EQ(Show(alone), c.want) << c.name << "\n--- input\n" << c.in;
    // After a long text, so that the first reading counts it.
    const Doc d = ParseWith(filler + c.in, false);
    ASSERT_GE(d.Blocks.size(), alone.Blocks.size()) << c.name;
    EXPECT_EQ(Show(std::span<const Block>(d.Blocks).last(alone.Blocks.size())), c.want) << c.name << " (long text)";
  }
}

TEST(ParseWith, MathEdgeCases) {
  runCases({
      {"single dollars never math", "costs $5 and $6", "p(\"costs $5 and $6\")"},
      {"block of two", "$$\nx^2\ny\n$$", "math\"x^2\\ny\""},
      {"text after opener dropped", "$$ note\nx\n$$", "math\"x\""},
      {"one line is inline", "$$x$$", "p(\"x\"{32})"},
      {"three closes two", "$$\nx\n$$$", "math\"x\""},
      {"two does not close three", "$$$\nx\n$$\ny", "math\"x\\n$$\\ny\""},
      {"indented closer is content", "$$\nx\n    $$\n$$", "math\"x\\n    $$\""},
      {"followed closer is content", "$$\nx\n$$ y\n$$", "math\"x\\n$$ y\""},
      {"fence ends a paragraph", "text\n$$\nx\n$$", "p(\"text\") math\"x\""},
      {"unclosed block ends with its container", "> $$\n> x\n\nafter", "q(math\"x\") p(\"after\")"},
      {"unclosed at end", "$$\na\n\nb", "math\"a\\n\\nb\""},
      {"inline runs of exactly n", "$$a$$$b$$", "p(\"a$$$b\"{32})"},
      {"inline not closed by longer run", "$$a$$$ b", "p(\"$$a$$$ b\")"},
      {"inline over a soft break", "x $$a\nb$$ y", "p(\"x \",\"a b\"{32},\" y\")"},
      {"trimMath one space each side", "$$ a $$", "p(\"a\"{32})"},
      {"only spaces kept", "$$   $$", "p(\"   \"{32})"},
      {"a run of four and text opens a block", "$$$$ x", "math\"\""},
      {"dollar in code span", "`$$x$$`", "p(\"$$x$$\"{8})"},
      {"dollar in fenced code", "```\n$$\n```", "code:\"$$\""},
      {"latex display mid-line", "a \\[x\\] b", "p(\"a\") math\"x\" p(\"b\")"},
      {"latex inline", "a \\(x\\) b", "p(\"a \",\"x\"{32},\" b\")"},
      {"latex in code untouched", "`\\(x\\)`", "p(\"\\(x\\)\"{8})"},
      {"math inside a link", "[$$x$$](/u)", "p(\"x\"{48}</u>)"},
      {"math fence indented in item", "- $$\n  a\n   b\n  $$", "ul[math\"a\\n b\"]"},
  });
}

TEST(ParseWith, MathRunFlagsAndEmpty) {
  Doc d = ParseWith("a $$ $$ b", false);
  ASSERT_EQ(d.Blocks.size(), 1u);
  const Inline& in = d.Blocks[0].Inline();
  EXPECT_TRUE(in.Math);
  EXPECT_FALSE(in.Links);
  ASSERT_EQ(in.Runs.size(), 3u);
  EXPECT_EQ(in.Runs[1].Text, " ");
  // A math run is never merged with its neighbour.
  Doc two = ParseWith("$$a$$$$b$$", false);
  EXPECT_EQ(Show(two), "p(\"a$$$$b\"{32})");
  Doc adj = ParseWith("$$a$$ $$b$$", false);
  EXPECT_EQ(Show(adj), "p(\"a\"{32},\" \",\"b\"{32})");
}

// Texts of every length around the in-place limit, with NUL and high bytes,
// read back the same from the text, its copies and what it was moved to;
// moved-from texts are empty, and equal texts are equal whether kept in
// place or apart.
TEST(SharedText, TextsOfEveryLengthReadBackThroughCopiesAndMoves) {
  for (size_t n = 0; n <= SharedText::kInPlace + 2; n++) {
    std::string want;
    for (size_t i = 0; i < n; i++) want += static_cast<char>(i == 1 ? '\0' : i == 2 ? '\xFF' : 'a' + i);
    SharedText t(want);
    EXPECT_EQ(t.view(), want) << n;
    EXPECT_EQ(t.size(), n);
    EXPECT_EQ(t.empty(), n == 0);
    SharedText copy = t;
    SharedText assigned("other text");
    assigned = copy;
    assigned = assigned;
    SharedText moved = std::move(copy);
    EXPECT_TRUE(copy.empty()) << n;
    for (const SharedText* x : {&t, &assigned, &moved}) {
      EXPECT_EQ(x->view(), want) << n;
      EXPECT_TRUE(*x == t && x->SameAs(t)) << n;
    }
    SharedText again(want);
    EXPECT_TRUE(again == t) << n;
    EXPECT_EQ(again.SameAs(t), n <= SharedText::kInPlace) << n;
    std::string longer = want + "x";
    EXPECT_FALSE(SharedText(longer) == t) << n;
    // The text outlives the object it was copied from.
    SharedText kept;
    {
      SharedText gone(want);
      kept = gone;
    }
    EXPECT_EQ(kept.view(), want) << n;
  }
}

// Runs read back as they were put in: texts, styles, and each target the
// very object given (a target run after run is stored once).
TEST(RunList, ReadsBackWhatWasPut) {
  const SharedText a("/a"), b("/b"), b2("/b"), none;
  struct Put {
    const char* text;
    uint8_t style;
    const SharedText* url;
  } puts[] = {{"x", 0, &none},  {"y", style::Link, &a}, {"z", style::Strong | style::Link, &a},
              {" ", 0, &none},  {"w", style::Link, &a}, {"v", style::Link, &b},
              {"u", style::Link, &b2}, {"", style::Math, &none}, {"t", style::Link, &b2}};
  RunList l;
  for (const Put& p : puts) l.push_back({p.text, p.style, *p.url});
  l.AppendToLast("s");
  ASSERT_EQ(l.size(), std::size(puts));
  for (size_t i = 0; i < l.size(); i++) {
    std::string want = std::string(puts[i].text) + (i + 1 == l.size() ? "s" : "");
    EXPECT_EQ(l[i].Text, want) << i;
    EXPECT_EQ(l[i].Style, puts[i].style) << i;
    EXPECT_TRUE(l[i].URL.SameAs(*puts[i].url) || (puts[i].url->empty() && l[i].URL.empty())) << i;
  }
  // Equal values are equal lists, whatever objects carry the targets.
  RunList copy;
  for (const markdown::Run& r : l) copy.push_back({r.Text, r.Style, r.URL.empty() ? none : SharedText(std::string(r.URL.view()))});
  EXPECT_TRUE(copy == l);
  // Taking runs off the end takes their text and targets with them.
  for (int k = 0; k < 4; k++) l.pop_back();
  l.push_back({"q", style::Link, b2});
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[4].URL, "/a");
  EXPECT_TRUE(l[5].URL.SameAs(b2));
  EXPECT_EQ(l[5].Text, "q");
  EXPECT_FALSE(copy == l);
}

TEST(TrimMath, Table) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{" a ", "a"}, {"a\r\nb", "a b"}, {"\na\n", "a"}, {"  ", "  "}, {" ", " "}, {" a", " a"}, {"", ""}};
  for (auto& c : cases) EXPECT_EQ(trimMath(c.in), c.want) << c.in;
}

TEST(PlainLine, Table) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"**Hi** there", "Hi there"},
      {"- first *item*\n- second", "first item"},
      {"> quoted `code`", "quoted code"},
      {"```\ncode here\n```", "```\ncode here\n```"},
      {"  # Title  ", "Title"},
      {"-\n", "-"},
      {"", ""},
      {"[a](b) c", "a c"},
  };
  for (auto& c : cases) EXPECT_EQ(PlainLine(c.in), c.want) << c.in;
}

TEST(TableData, ColsIsTheWidestRow) {
  Doc d = ParseWith("a|b\n-|-\n1|2|3|4\n5", false);
  ASSERT_EQ(d.Blocks.size(), 1u);
  ASSERT_TRUE(d.Blocks[0].Table());
  EXPECT_EQ(d.Blocks[0].Table()->cols(), 4);
  EXPECT_EQ(d.Blocks[0].Table()->Header.size(), 2u);
}

// Rows read back with their cells whether all have the first row's width
// (kept without ends) or not, and rows equal by their cells however made.
TEST(TableRows, RowsReadBackWhateverTheirWidths) {
  auto cell = [](const char* t) {
    Inline in;
    in.Runs.push_back(markdown::Run{t, 0, SharedText()});
    return in;
  };
  const std::vector<std::vector<const char*>> shapes[] = {
      {{"a", "b"}, {"c", "d"}, {"e", "f"}},
      {{"a", "b"}, {"c"}, {"d", "e", "f"}, {"g", "h"}},
      {{"a"}, {}, {"b"}},
      {{}, {}, {"x"}},
  };
  for (const auto& shape : shapes) {
    TableRows rows, other;
    rows.reserve(shape.size(), 4);
    for (const auto& r : shape) {
      for (const char* t : r) rows.AddCell(cell(t));
      rows.EndRow();
      std::vector<Inline> v;
      for (const char* t : r) v.push_back(cell(t));
      other.push_back(std::move(v));
    }
    ASSERT_EQ(rows.size(), shape.size());
    for (size_t i = 0; i < shape.size(); i++) {
      ASSERT_EQ(rows[i].size(), shape[i].size()) << i;
      for (size_t j = 0; j < shape[i].size(); j++) EXPECT_EQ(Plain(rows[i][j]), shape[i][j]) << i << " " << j;
      EXPECT_THROW(rows[i].at(shape[i].size()), std::out_of_range);
    }
    EXPECT_THROW(rows.at(shape.size()), std::out_of_range);
    EXPECT_TRUE(rows == other);
    TableRows fewer = rows;
    fewer.clear();
    for (size_t i = 0; i + 1 < shape.size(); i++) {
      for (const char* t : shape[i]) fewer.AddCell(cell(t));
      fewer.EndRow();
    }
    EXPECT_FALSE(fewer == rows);
  }
}

// An item's blocks, none, one (kept in place) or several, survive copies,
// moves and assignments with its task state, which lives beside them.
TEST(BlockList, ItemsKeepTheirBlocksAndTaskThroughCopiesAndMoves) {
  auto para = [](const char* t) {
    Block b;
    b.text().Runs.push_back(markdown::Run{t, 0, SharedText()});
    return b;
  };
  const char* const texts[] = {"one", "a longer text than fits", "three"};
  for (size_t n : {0u, 1u, 2u, 3u}) {
    Item it;
    it.Task = 2;
    it.Blocks.reserve(n);
    for (size_t i = 0; i < n; i++) it.Blocks.push_back(para(texts[i]));
    auto check = [&](const Item& got, const char* what) {
      EXPECT_EQ(got.Task, 2) << n << " " << what;
      ASSERT_EQ(got.Blocks.size(), n) << what;
      for (size_t i = 0; i < n; i++) EXPECT_EQ(Plain(got.Blocks[i].Inline()), texts[i]) << n << " " << what << " " << i;
      EXPECT_THROW(got.Blocks.at(n), std::out_of_range);
    };
    check(it, "built");
    Item copy = it;
    check(copy, "copy");
    EXPECT_TRUE(copy == it);
    Item moved = std::move(copy);
    check(moved, "moved");
    Item assigned;
    assigned.Task = 1;
    assigned.Blocks.push_back(para("old"));
    assigned = moved;
    check(assigned, "assigned");
    Item target;
    target.Task = 1;
    target.Blocks.push_back(para("x"));
    target.Blocks.push_back(para("y"));
    target = std::move(assigned);
    check(target, "move-assigned");
    // Moving the list alone leaves the task state of both items as it was.
    Item other;
    other.Task = 1;
    other.Blocks = std::move(target.Blocks);
    EXPECT_EQ(other.Task, 1);
    EXPECT_EQ(target.Task, 2);
    EXPECT_EQ(other.Blocks.size(), n);
    EXPECT_TRUE(target.Blocks.empty());
    std::vector<Item> many(5, it);
    many.resize(40, it);
    for (const Item& m : many) check(m, "in a vector");
  }
}

// A block's fields by kind read back, copy deep and compare; a block given
// another kind's fields no longer has the first kind's.
TEST(Block, KindFieldsReadBackCopyAndReplaceEachOther) {
  const Doc d = ParseWith("```go\nf()\n```\n\n3. a\n4. b\n\n> q\n\n![i](/p.png)\n\n|h|\n|-|\n|c|\n", false);
  ASSERT_EQ(Show(d), "code:go\"f()\" ol3[p(\"a\") | p(\"b\")] q(p(\"q\")) img(/p.png,i) table(0;\"h\";\"c\")");
  for (const Block& b : d.Blocks) {
    Block c = b;
    EXPECT_TRUE(c == b) << Show(b);
    EXPECT_EQ(Show(c), Show(b));
    Block moved = std::move(c);
    EXPECT_EQ(Show(moved), Show(b));
    Block assigned;
    assigned.code().Code = SharedText("x");
    assigned = moved;
    EXPECT_TRUE(assigned == b) << Show(b);
  }
  Block b;
  b.Kind = blockkind::Code;
  b.code().Code = SharedText("c");
  b.code().Lang = SharedText("go");
  EXPECT_EQ(b.Code(), "c");
  b.Kind = blockkind::List;
  b.list().Start = 4;
  EXPECT_EQ(b.Start(), 4);
  EXPECT_TRUE(b.Code().empty());
  EXPECT_TRUE(b.Lang().empty());
  EXPECT_FALSE(b.Table());
  b.table().Header.push_back(Inline{});
  ASSERT_TRUE(b.Table());
  EXPECT_EQ(b.Start(), 0);
  EXPECT_TRUE(b.Items().empty() && b.Blocks().empty() && b.Src().empty() && b.Alt().empty());
}

// A quote's sole block lives in a slab of its parse: quotes of every kind of
// sole block (and quotes of two blocks and none, which keep their own) read
// back the same through copies and moves, after their Doc is gone, in any
// order of ending, when given more blocks or another kind's fields, and when
// ended on another thread. Thousands of quotes fill slabs of every size.
TEST(Block, QuotedBlocksReadBackThroughCopiesAndMovesAfterTheirDocEnds) {
  std::string many;
  for (int i = 0; i < 3000; i++) many += "> q" + std::to_string(i) + "\n\n";
  const std::pair<const char*, std::string> cases[] = {
      {"paragraph", "> a\n"},
      {"long paragraph", "> a longer paragraph [with](/link) and *style*\n"},
      {"heading", "> # h\n"},
      {"code", "> ```go\n> f()\n> ```\n"},
      {"list", "> - a\n> - b\n"},
      {"table", "> |h|\n> |-|\n> |c|\n"},
      {"nested", "> > > a\n"},
      {"nested in a list", "- > a\n\n  > b\n"},
      {"two blocks", "> a\n>\n> b\n"},
      {"empty", ">\n"},
      {"between others", "a\n\n> b\n\nc\n\n> d\n"},
      {"many", many},
  };
  for (const auto& [name, text] : cases) {
    std::vector<Block> kept;
    std::string want;
    std::vector<std::string> each;
    {
      Doc d = ParseWith(text, false);
      want = Show(d);
      for (const Block& b : d.Blocks) each.push_back(Show(b));
      Doc copy = d;
      EXPECT_TRUE(copy.Blocks == d.Blocks) << name;
      for (Block& b : d.Blocks) kept.push_back(std::move(b));
      EXPECT_EQ(Show(copy), want) << name;
    }
    ASSERT_EQ(Show(kept), want) << name;
    ASSERT_EQ(kept.size(), each.size()) << name;
    // Copies of kept blocks, then every other block ended, then the rest read.
    std::vector<Block> copies(kept.begin(), kept.end());
    for (size_t i = 0; i < kept.size(); i += 2) kept[i] = Block();
    for (size_t i = 1; i < kept.size(); i += 2) EXPECT_EQ(Show(kept[i]), each[i]) << name << " " << i;
    EXPECT_EQ(Show(copies), want) << name;
    // A quote given one more block keeps its first; one made a list keeps
    // nothing of the quote; each as parsed and as copied.
    Doc grown = ParseWith(text, false), relisted = ParseWith(text, false);
    for (size_t i = 0; i < each.size(); i++) {
      if (copies[i].Kind != blockkind::Quote) continue;
      for (Block* q : {&grown.Blocks[i], &copies[i]}) {
        size_t had = q->Blocks().size();
        Block z;
        z.text().Runs.push_back(markdown::Run{"z", 0, SharedText()});
        q->quote().Blocks.push_back(std::move(z));
        ASSERT_EQ(q->Blocks().size(), had + 1) << name << " " << i;
        EXPECT_EQ(Show(q->Blocks().back()), "p(\"z\")") << name;
        if (had) { EXPECT_EQ("q(" + Show(q->Blocks().first(had)) + ")", each[i]) << name << " " << i; }
      }
      Block other = std::move(relisted.Blocks[i]);
      other.list().Start = 2;
      EXPECT_TRUE(other.Blocks().empty()) << name;
      EXPECT_EQ(other.Start(), 2) << name;
    }
    // The copies end on another thread while the kept blocks end here.
    std::thread t([c = std::move(copies)]() mutable { c.clear(); });
    kept.clear();
    t.join();
  }
}

TEST(AutolinkEnd, Table) {
  struct {
    const char* in;
    size_t want;
  } cases[] = {{"a.com/x.", 7}, {"a.com/x?!.", 7}, {"a.com/(x)", 9}, {"a.com/x)", 7},
               {"a.com/x))", 7}, {"a.com/x&amp;", 7}, {"a.com/x;", 7}, {"a.com/x&;", 8},
               {"a.com/x'\"", 7}, {"a.com/x*_~", 7}};
  for (auto& c : cases) EXPECT_EQ(autolinkEnd(c.in), c.want) << c.in;
}

TEST(Visual, ParseAndPathRule) {
  struct {
    const char* line;
    bool valid;
    const char* file;
    const char* title;
  } cases[] = {
      {"::nadro-visual{file=\"/a/.nadro/visuals/x.html\"}", true, "/a/.nadro/visuals/x.html", ""},
      {"  ::nadro-visual{ file=\"/a/.nadro/visuals/x.html\" title=\"T\" }  ", true, "/a/.nadro/visuals/x.html", "T"},
      {"::nadro-visual{file=\"/a/.nadro/visuals/x.html\"\ntitle=\"T\"}", true, "/a/.nadro/visuals/x.html", "T"},
      {"::nadro-visual{file=\"/a/x.html\" file=\"/a/.nadro/visuals/y.html\"}", true, "/a/.nadro/visuals/y.html", ""},
      {"::nadro-visual{width=\"3\" file=\"/a/.nadro/visuals/y.html\"}", true, "/a/.nadro/visuals/y.html", ""},
      {"::nadro-visual{file=\"a/.nadro/visuals/x.html\"}", false, "a/.nadro/visuals/x.html", ""},
      {"::nadro-visual{file=\"/a/../.nadro/visuals/x.html\"}", false, "/a/../.nadro/visuals/x.html", ""},
      {"::nadro-visual{file=\"/a//.nadro/visuals/x.html\"}", false, "/a//.nadro/visuals/x.html", ""},
      {"::nadro-visual{file=\"/a/.nadro/visuals/x.HTML\"}", false, "/a/.nadro/visuals/x.HTML", ""},
      {"::nadro-visual{file=\"/a/.nadro/visuals/d/x.html\"}", false, "/a/.nadro/visuals/d/x.html", ""},
      {"::nadro-visual{file=/a/.nadro/visuals/x.html}", false, "", ""},
      {"x ::nadro-visual{file=\"/a/.nadro/visuals/x.html\"}", false, "", ""},
  };
  for (auto& c : cases) {
    VisualLine v = ParseVisualLine(c.line);
    EXPECT_EQ(v.Valid, c.valid) << c.line;
    EXPECT_EQ(v.File, c.file) << c.line;
    EXPECT_EQ(v.Title, c.title) << c.line;
  }
}

TEST(Visual, IsolateAndStrip) {
  const std::string d = "::nadro-visual{file=\"/a/.nadro/visuals/x.html\"}";
  EXPECT_EQ(isolateVisualLines("a\n" + d + "\nb"), "a\n\n" + d + "\n\nb");
  EXPECT_EQ(isolateVisualLines("````\n" + d + "\n```\n" + d + "\n````"), "````\n" + d + "\n```\n" + d + "\n````");
  EXPECT_EQ(isolateVisualLines("  ~~~\n" + d + "\n  ~~~"), "  ~~~\n" + d + "\n  ~~~");
  EXPECT_EQ(StripVisualLines("a\n\n" + d + "\n\nb"), "a\n\nb");
  EXPECT_EQ(StripVisualLines("a\n" + d), "a");
  EXPECT_EQ(StripVisualLines("```\n" + d + "\n```"), "```\n" + d + "\n```");
  EXPECT_EQ(StripVisualLines("no directive\n"), "no directive\n");
  // Over two lines: not isolated, but a visual block when blank lines stand around it.
  Doc two = ParseWith("a\n\n::nadro-visual{file=\"/a/.nadro/visuals/x.html\"\ntitle=\"T\"}\n\nb", false);
  EXPECT_EQ(Show(two), "p(\"a\") visual(/a/.nadro/visuals/x.html,T) p(\"b\")");
  Doc withText = ParseWith("::nadro-visual{file=\"/a/.nadro/visuals/x.html\"\ntitle=\"T\"}\nmore", false);
  EXPECT_EQ(withText.Blocks.at(0).Kind, blockkind::Paragraph);
}

TEST(Dump, MathNodesShowTeX) {
  Parser p;
  mathExt::Extend(p);
  Tree t = p.Parse("$$\na\n$$\n\nx $$ b $$");
  std::string d = Dump(t.Root, t.Source);
  EXPECT_NE(d.find("MathBlock {"), std::string::npos) << d;
  EXPECT_NE(d.find("RawText: \"a\\n\""), std::string::npos) << d;
  EXPECT_NE(d.find("MathInline {\n            TeX: \"b\""), std::string::npos) << d;
}

// A copied model is equal and owns its own table and link targets: changing
// the copy leaves the parse as it was.
TEST(ParseWith, CopiedDocIsDeepAndEqual) {
  const std::string text = "[a](/x) b\n\n| h | [l](/y) |\n|--|:-:|\n| c | d |\n\n```go\nf()\n```\n\n![alt](/i.png)\n";
  const Doc d = ParseWith(text, false);
  const std::string shown = Show(d);
  Doc c = d;
  ASSERT_EQ(c.Blocks.size(), d.Blocks.size());
  EXPECT_TRUE(c.Blocks == d.Blocks);
  EXPECT_EQ(Show(c), shown);
  ASSERT_TRUE(c.Blocks[1].Table());
  EXPECT_NE(&*c.Blocks[1].Table(), &*d.Blocks[1].Table());
  c.Blocks[1].table().Rows.clear();
  c.Blocks[1].table().Header[1].Runs.pop_back();
  c.Blocks[0].text().Runs.pop_back();
  c.Blocks[0].text().Runs.pop_back();
  const SharedText other("/other");
  c.Blocks[0].text().Runs.push_back(markdown::Run{"z", style::Link, other});
  EXPECT_FALSE(c.Blocks == d.Blocks);
  EXPECT_EQ(Show(d), shown);
  // A block without a table is unequal to one with an empty table.
  Block noTable, emptyTable;
  emptyTable.table() = TableData{};
  EXPECT_FALSE(noTable == emptyTable);
  EXPECT_TRUE(emptyTable == Block(emptyTable));
}

// Run lists of no, one and several runs survive copies, moves and removals
// with the same runs (a single run is kept in place, more on the heap).
TEST(RunList, CopiesMovesAndRemovalsKeepTheRuns) {
  const SharedText u("/u");
  for (size_t n : {0u, 1u, 2u, 3u, 9u}) {
    RunList l;
    std::vector<std::string> texts;
    for (size_t i = 0; i < n; i++) {
      texts.push_back(std::string(i + 1, static_cast<char>('a' + i)));
      l.push_back(markdown::Run{texts.back(), static_cast<uint8_t>(i % 2 ? style::Link : 0), i % 2 ? u : SharedText()});
    }
    auto check = [&](const RunList& got, size_t count, const char* what) {
      ASSERT_EQ(got.size(), count) << n << " " << what;
      for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(got[i].Text, texts[i]) << n << " " << what << " " << i;
        EXPECT_EQ(got[i].URL.view(), i % 2 ? "/u" : "") << n << " " << what << " " << i;
      }
    };
    check(l, n, "built");
    RunList copy = l;
    check(copy, n, "copy");
    EXPECT_TRUE(copy == l);
    RunList moved = std::move(copy);
    check(moved, n, "moved");
    RunList assigned;
    assigned.push_back(markdown::Run{"old", 0, SharedText()});
    assigned = moved;
    check(assigned, n, "assigned");
    assigned = std::move(moved);
    check(assigned, n, "move-assigned");
    for (size_t k = n; k > 0; k--) {
      assigned.pop_back();
      check(assigned, k - 1, "popped");
    }
    assigned.push_back(markdown::Run{"z", 0, SharedText()});
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned[0].Text, "z");
    check(l, n, "original");
  }
}

}  // namespace
}  // namespace nadro::markdown
