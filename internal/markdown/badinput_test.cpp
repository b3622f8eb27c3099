// Hostile input: deep nesting, bracket and delimiter floods, long lines and
// shared destinations. Each case checks the structure that comes out; the
// times are measured in bench/markdown.
#include <gtest/gtest.h>

#include <functional>

#include "internal/markdown/markdown.h"
#include "internal/markdown/parser.h"

namespace nadro::markdown {
namespace {

std::string rep(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// The depth of nested quotes and list items, following last children.
struct Nesting {
  int depth = 0;
  const Block* innermost = nullptr;
};

Nesting nesting(const Doc& d) {
  Nesting n;
  std::span<const Block> bs = d.Blocks;
  while (!bs.empty()) {
    const Block& b = bs.back();
    if (b.Kind == blockkind::Quote) {
      n.depth++;
      bs = b.Blocks();
    } else if (b.Kind == blockkind::List && !b.Items().empty()) {
      n.depth++;
      bs = b.Items().back().Blocks;
    } else {
      n.innermost = &b;
      break;
    }
  }
  return n;
}

TEST(BadInput, ContainersNestAtMost64) {
  struct Case {
    const char* name;
    std::string in;
    std::string innerText;  // the innermost paragraph's text starts with this
  } cases[] = {
      {"quote markers on one line", rep(">", 100000), ">>>"},
      {"quote markers with spaces", rep("> ", 100000) + "x", "> > "},
      {"list markers on one line", rep("- ", 100000) + "a", "- - "},
      {"quote lines each one deeper", [] {
         std::string s;
         for (int i = 1; i <= 1500; i++) s += rep(">", static_cast<size_t>(i)) + " q\n";
         return s;
       }(), "q"},
      {"list lines indented two more each", [] {
         std::string s;
         for (int i = 0; i < 1500; i++) s += rep("  ", static_cast<size_t>(i)) + "- a\n";
         return s;
       }(), "a"},
  };
  for (auto& c : cases) {
    Doc d = ParseWith(c.in, false);
    Nesting n = nesting(d);
    EXPECT_EQ(n.depth, MaxContainerDepth) << c.name;
    ASSERT_NE(n.innermost, nullptr) << c.name;
    ASSERT_EQ(n.innermost->Kind, blockkind::Paragraph) << c.name;
    EXPECT_EQ(Plain(n.innermost->Inline()).substr(0, c.innerText.size()), c.innerText) << c.name;
    // Past the limit a marker is text, and no text is lost.
    if (std::string(c.name) == "quote markers on one line") {
      EXPECT_EQ(Plain(n.innermost->Inline()).size(), 100000u - MaxContainerDepth);
    }
  }
}

TEST(BadInput, BracketFloodsStayText) {
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"open brackets", rep("[", 100000)},
      {"close, paren, open", rep("]([", 50000)},
      {"unclosed pointy destinations", rep("[a](<b", 50000)},
      {"space in destination", rep("[ (](", 20000)},
      {"empty angle pairs", rep("<>", 40000)},
      {"comment openers", rep("<!-- a", 30000)},
      {"processing openers", rep("<?x", 30000)},
      {"attribute quotes", rep("<a b='", 30000)},
  };
  for (auto& c : cases) {
    Doc d = ParseWith(c.in, false);
    ASSERT_EQ(d.Blocks.size(), 1u) << c.name;
    const Inline& in = d.Blocks[0].Inline();
    EXPECT_FALSE(in.Links) << c.name;
    EXPECT_EQ(Plain(in), c.in) << c.name;
  }
  // Lines of "](" over soft breaks keep every byte, a space per break.
  std::string lines = rep("]([\n", 50000);
  Doc d = ParseWith(lines, false);
  ASSERT_EQ(d.Blocks.size(), 1u);
  EXPECT_EQ(Plain(d.Blocks[0].Inline()).size(), lines.size() - 1);
}

TEST(BadInput, NestedImagesAndLimits) {
  // Nested images: each closes on its own "](u)"; the whole is one image.
  std::string nested = rep("![", 50000) + "a" + rep("](u)", 50000);
  Doc d = ParseWith(nested, false);
  ASSERT_EQ(d.Blocks.size(), 1u);
  EXPECT_EQ(d.Blocks[0].Kind, blockkind::Image);
  EXPECT_EQ(d.Blocks[0].Alt(), "a");

  struct Case {
    const char* name;
    std::string in;
    bool link;
  } cases[] = {
      {"label of 999", "[" + rep("a", 999) + "]\n\n[" + rep("a", 999) + "]: /u", true},
      {"label of 1000", "[" + rep("a", 1000) + "]\n\n[" + rep("a", 1000) + "]: /u", false},
      {"parentheses 32 deep", "[a](" + rep("(", 32) + "x" + rep(")", 32) + ")", true},
      {"parentheses 33 deep", "[a](" + rep("(", 33) + "x" + rep(")", 33) + ")", false},
  };
  for (auto& c : cases) {
    Doc dd = ParseWith(c.in, false);
    ASSERT_FALSE(dd.Blocks.empty()) << c.name;
    EXPECT_EQ(dd.Blocks[0].Inline().Links, c.link) << c.name;
  }
}

TEST(BadInput, EmphasisFloods) {
  // 100k openers, a letter, 100k closers: strong all the way, one run.
  Doc d = ParseWith(rep("*", 100000) + "a" + rep("*", 100000), false);
  ASSERT_EQ(d.Blocks.size(), 1u);
  ASSERT_EQ(d.Blocks[0].Inline().Runs.size(), 1u);
  EXPECT_EQ(d.Blocks[0].Inline().Runs[0].Text, "a");
  EXPECT_EQ(d.Blocks[0].Inline().Runs[0].Style, style::Strong);

  struct Case {
    const char* name;
    std::string in;
    size_t letters;
  } cases[] = {
      {"alternating", rep("*a **a ", 30000), 60000},
      {"multiples of three", rep("***a ", 30000) + rep("a*** ", 30000), 60000},
      {"closers without openers", rep("a* ", 50000) + rep("a_ ", 50000), 100000},
      {"underscores inside words", rep("a_b ", 50000), 50000},
      {"underscores before an address", rep("a_", 50000) + "a@b.co", 50001},
      {"tildes", rep("~~a ", 30000) + rep("a~ ", 30000), 60000},
  };
  for (auto& c : cases) {
    Doc dd = ParseWith(c.in, false);
    ASSERT_EQ(dd.Blocks.size(), 1u) << c.name;
    std::string p = Plain(dd.Blocks[0].Inline());
    EXPECT_EQ(static_cast<size_t>(std::count(p.begin(), p.end(), 'a')), c.letters) << c.name;
    // Neighbouring runs always differ in style or target.
    const auto& runs = dd.Blocks[0].Inline().Runs;
    for (size_t i = 1; i < runs.size(); i++)
      ASSERT_FALSE(runs[i].Style == runs[i - 1].Style && runs[i].URL == runs[i - 1].URL && !(runs[i].Style & style::Math))
          << c.name << " at " << i;
  }
}

// A run's value, to write what a text should give.
struct Piece {
  std::string text;
  uint8_t style = 0;
  SharedText url;
};

// The runs of n repetitions of a unit whose runs are `unit`: runs that meet
// with equal style and target join, and the text's last trailing space goes.
Inline repeated(const std::vector<Piece>& unit, size_t n) {
  std::vector<Piece> runs;
  for (size_t i = 0; i < n; i++)
    for (const Piece& r : unit) {
      if (!runs.empty() && runs.back().style == r.style && runs.back().url == r.url && !(r.style & style::Math))
        runs.back().text += r.text;
      else
        runs.push_back(r);
    }
  std::string& last = runs.back().text;
  if (!last.empty() && last.back() == ' ') last.pop_back();
  if (last.empty()) runs.pop_back();
  Inline in;
  for (const Piece& r : runs) {
    in.Runs.push_back({r.text, r.style, r.url});
    if (!r.url.empty()) in.Links = true;
    if (r.style & style::Math) in.Math = true;
  }
  return in;
}

// Where two inlines first differ, for the failure message.
std::string firstDifference(const Inline& a, const Inline& b) {
  if (a.Links != b.Links || a.Math != b.Math) return "flags";
  for (size_t i = 0; i < std::min(a.Runs.size(), b.Runs.size()); i++)
    if (!(a.Runs[i] == b.Runs[i]))
      return "run " + std::to_string(i) + ": \"" + std::string(a.Runs[i].Text.substr(0, 40)) + "\" style " +
             std::to_string(a.Runs[i].Style) + " <" + std::string(a.Runs[i].URL.view()) + ">";
  return "run count " + std::to_string(a.Runs.size()) + " vs " + std::to_string(b.Runs.size());
}

// Texts long enough to be read while they are parsed: what they give is the
// model a short text gives, repeated, whatever the parse let go of early.
TEST(BadInput, LongTextsKeepTheirModel) {
  const SharedText u("/u");
  const Inline emphases = repeated({{"a", style::Emphasis, {}}, {" ", 0, {}}}, 20000);
  struct Case {
    const char* name;
    std::string in;
    std::function<const Inline*(const Doc&)> at;  // the inline to check
    Inline want;
  } cases[] = {
      {"emphases", rep("_a_ ", 20000), [](const Doc& d) { return &d.Blocks.at(0).Inline(); }, emphases},
      {"soft breaks join one run", rep("a\n", 40000), [](const Doc& d) { return &d.Blocks.at(0).Inline(); },
       repeated({{"a ", 0, {}}}, 40000)},
      {"strong, code and links",
       rep("**b** `c` [d](/u) ", 8000),
       [](const Doc& d) { return &d.Blocks.at(0).Inline(); },
       repeated({{"b", style::Strong, {}}, {" ", 0, {}}, {"c", style::Code, {}}, {" ", 0, {}},
                 {"d", style::Link, u}, {" ", 0, {}}},
                8000)},
      {"math", rep("$$x$$ _a_ ", 10000), [](const Doc& d) { return &d.Blocks.at(0).Inline(); },
       repeated({{"x", style::Math, {}}, {" ", 0, {}}, {"a", style::Emphasis, {}}, {" ", 0, {}}}, 10000)},
      {"hard breaks", rep("a  \n", 20000) + "b", [](const Doc& d) { return &d.Blocks.at(0).Inline(); },
       repeated({{std::string(rep("a\n", 20000)) + "b", 0, {}}}, 1)},
      {"heading", "# " + rep("_a_ ", 20000), [](const Doc& d) { return &d.Blocks.at(0).Inline(); }, emphases},
      {"table cell", "a|b\n-|-\n" + rep("_a_ ", 20000) + "|x",
       [](const Doc& d) { return &d.Blocks.at(0).Table()->Rows.at(0).at(0); }, emphases},
      {"task item", "- [ ] " + rep("_a_ ", 20000),
       [](const Doc& d) { return &d.Blocks.at(0).Items().at(0).Blocks.at(0).Inline(); }, emphases},
      {"an opener that closes at the end", "*" + rep("_a_ ", 20000) + "_a_*",
       [](const Doc& d) { return &d.Blocks.at(0).Inline(); }, repeated({{"a ", style::Emphasis, {}}}, 20001)},
      {"a link around it all", "[" + rep("_a_ ", 20000) + "](/u)",
       [](const Doc& d) { return &d.Blocks.at(0).Inline(); },
       [&] {
         Inline in = repeated({{"a", style::Emphasis | style::Link, u}, {" ", style::Link, u}}, 20000);
         in.Runs.push_back({" ", style::Link, u});
         return in;
       }()},
      {"an image, then empty lines, then text", "![x](/u)" + rep("\\\n", 40000) + "y",
       [](const Doc& d) { return &d.Blocks.at(0).Inline(); },
       [&] {
         Inline in;
         in.Runs = {{"x", style::Link, u}, {rep("\n", 40000) + "y", 0, {}}};
         in.Links = true;
         return in;
       }()},
      // Addresses are found in the finished text, across the text pieces
      // an emphasis left ("a._" stays an unmatched opener).
      {"addresses", rep("**a._b@ex.com** ", 5000) + "x_", [](const Doc& d) { return &d.Blocks.at(0).Inline(); },
       [&] {
         SharedText mail("mailto:a._b@ex.com");
         Inline in = repeated({{"a._b@ex.com", style::Strong | style::Link, mail}, {" ", 0, {}}}, 5000);
         in.Runs.push_back({" x_", 0, {}});  // the last unit's space and the closer left
         return in;
       }()},
  };
  for (auto& c : cases) {
    ASSERT_GE(c.in.size(), Parser::LongInline) << c.name;
    Doc d = ParseWith(c.in, false);
    const Inline* got = c.at(d);
    EXPECT_TRUE(*got == c.want) << c.name << ": " << firstDifference(*got, c.want);
    if (std::string_view(c.name) == "task item") {
      EXPECT_EQ(d.Blocks[0].Items()[0].Task, 1) << c.name;
    }
  }

  // Empty lines and one image, as long as they are, are still one image.
  Doc d = ParseWith(rep("\\\n", 40000) + "![x](/u)", false);
  ASSERT_EQ(d.Blocks.size(), 1u);
  EXPECT_EQ(d.Blocks[0].Kind, blockkind::Image);
  EXPECT_EQ(d.Blocks[0].Src(), "/u");
  EXPECT_EQ(d.Blocks[0].Alt(), "x");
}

TEST(BadInput, RunsWithoutClosersStayText) {
  std::string ticks, dollars;
  for (size_t n = 1; n < 400; n++) {
    ticks += rep("`", n) + "x ";
    dollars += rep("$", n + 1) + "x ";
  }
  for (std::string in : {ticks, "a " + dollars}) {
    in.pop_back();  // a paragraph's trailing space is not kept
    Doc d = ParseWith(in, false);
    ASSERT_EQ(d.Blocks.size(), 1u);
    EXPECT_EQ(Plain(d.Blocks[0].Inline()), in);
    EXPECT_FALSE(d.Blocks[0].Inline().Math);
  }
  // A link ending in 100k ")" keeps none of them.
  std::string paren = "see https://a.com/x" + rep(")", 100000);
  Doc d = ParseWith(paren, false);
  const auto& runs = d.Blocks.at(0).Inline().Runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].URL, "https://a.com/x");
  EXPECT_EQ(runs[2].Text.size(), 100000u);
}

TEST(BadInput, LongSingleLines) {
  const size_t n = 8 << 20;
  std::string words;
  words.reserve(n);
  while (words.size() < n) words += "word *em* `c` ";
  struct Case {
    const char* name;
    std::string in;
    BlockKind kind;
  } cases[] = {
      {"paragraph", words, blockkind::Paragraph},
      {"bare link", "https://a.com/" + rep("a", n), blockkind::Paragraph},
      {"table row", "a|b\n-|-\n" + rep("x|", n / 2), blockkind::Table},
  };
  for (auto& c : cases) {
    Doc d = ParseWith(c.in, false);
    ASSERT_EQ(d.Blocks.size(), 1u) << c.name;
    EXPECT_EQ(d.Blocks[0].Kind, c.kind) << c.name;
  }
  Doc link = ParseWith("https://a.com/" + rep("a", n), false);
  EXPECT_EQ(link.Blocks[0].Inline().Runs.at(0).URL.size(), n + 14);
}

// A row keeps at most 1,000 cells, so a row of millions costs what a row of
// a thousand does; a delimiter row wider than that makes no table. A body row
// wider than its header still widens the table up to the limit.
TEST(BadInput, TableRowsKeepAThousandCells) {
  struct Case {
    const char* name;
    std::string in;
    BlockKind kind;
    int cols;
    size_t headerCells, firstRowCells;
  } cases[] = {
      {"wide body row", "a|b\n-|-\n" + rep("x|", 2000000), blockkind::Table, 1000, 2, 1000},
      {"row at the limit", "a|b\n-|-\n" + rep("x|", 1000), blockkind::Table, 1000, 2, 1000},
      {"header at the limit", rep("h|", 1000) + "\n" + rep("-|", 1000) + "\n1|2", blockkind::Table, 1000, 1000, 2},
      {"header past the limit", rep("h|", 1001) + "\n" + rep("-|", 1001), blockkind::Paragraph, 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d = ParseWith(c.in, false);
    ASSERT_EQ(d.Blocks.size(), 1u);
    EXPECT_EQ(d.Blocks[0].Kind, c.kind);
    if (c.kind != blockkind::Table) continue;
    ASSERT_TRUE(d.Blocks[0].Table());
    const TableData& t = *d.Blocks[0].Table();
    EXPECT_EQ(t.cols(), c.cols);
    EXPECT_EQ(t.Header.size(), c.headerCells);
    ASSERT_FALSE(t.Rows.empty());
    EXPECT_EQ(t.Rows[0].size(), c.firstRowCells);
  }
}

TEST(BadInput, DestinationsAreSharedNotCopied) {
  std::string dest = "/" + rep("d", 500000);
  // One link over 100k style changes.
  Doc a = ParseWith("[" + rep("*a* b ", 100000) + "](" + dest + ")", false);
  const auto& ra = a.Blocks.at(0).Inline().Runs;
  ASSERT_GE(ra.size(), 200000u);
  for (const auto& r : ra) ASSERT_TRUE(r.URL.SameAs(ra[0].URL));
  // One reference used 100k times.
  Doc b = ParseWith(rep("[r] ", 100000) + "\n\n[r]: " + dest, false);
  const auto& rb = b.Blocks.at(0).Inline().Runs;
  size_t linked = 0;
  for (const auto& r : rb) {
    if (r.URL.empty()) continue;
    ASSERT_TRUE(r.URL.SameAs(rb[0].URL));
    linked++;
  }
  EXPECT_EQ(linked, 100000u);
  EXPECT_EQ(rb[0].URL.size(), dest.size());
  // The same short target written out at each of many links, inline, as a
  // bare link and as an image in the text: one copy, so a run of links
  // needs a single target record.
  for (std::string_view unit : {"[a](/b) ", "<http://x.io/> ", "![a](/b) [c](</b>) "}) {
    Doc c = ParseWith(rep(unit, 1000), false);
    const auto& rc = c.Blocks.at(0).Inline().Runs;
    size_t n = 0;
    for (const auto& r : rc) {
      if (r.URL.empty()) continue;
      ASSERT_TRUE(r.URL.SameAs(rc[0].URL)) << unit;
      n++;
    }
    EXPECT_GE(n, 1000u) << unit;
  }
}

TEST(BadInput, DeepInlineNestingIsWalkedWithoutRecursion) {
  // 50k nested links inside images and emphasis: mapping, Plain and the
  // dump all walk the tree without recursion.
  std::string s = rep("*a ", 50000) + rep("b* ", 50000);
  Parser p;
  Tree t = p.Parse(s);
  std::string dump = Dump(t.Root, t.Source);
  EXPECT_GT(dump.size(), 50000u);
  Doc d = ParseWith(s, false);
  EXPECT_EQ(d.Blocks.size(), 1u);
  EXPECT_EQ(PlainLine(rep("> ", 40) + rep("*", 50000) + "x" + rep("*", 50000)), "x");
}

}  // namespace
}  // namespace nadro::markdown
