// The selectable units of real documents against libcmark-gfm's tree: one
// unit per paragraph, heading, code block and table cell, in document order,
// keyed by its nesting, with the node's text. The documents are the GFM
// reference text shipped with cmark-gfm, the README of nlohmann-json3-dev
// and the CommonMark 0.31.2 examples that cmark-gfm itself reads as the
// examples say.
//
// Where the model reads a node otherwise on purpose, the reference walk
// follows the model: a paragraph of one image (and blanks) is an image
// block, a "mermaid" fence a diagram, neither has text; soft breaks are
// spaces, hard breaks newlines; inline code stands between its padding
// (marked as the unit's pads); an
// HTML block is text without its trailing newlines; a text keeps its
// backslash escapes and character references as written, so texts are
// compared with them resolved. Examples with math
// (dollars, or backslash-bracket pairs the app reads as math) are left out:
// cmark-gfm has no math.
#include <cstdio>
#include <string>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmark-gfm-extension_api.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/utf/utf.h"
#include "internal/logic/links.h"
#include "internal/markdown/parser.h"
#include "internal/markdown/selectable.h"
#include "testing/paths.h"
#include "testing/shell.h"

namespace nadro::markdown {
namespace {

std::string str(const char* s) { return s ? s : ""; }
std::string type(cmark_node* n) { return cmark_node_get_type_string(n); }

// The text of an inline subtree as the renderer draws it, and the offsets
// of the padding around its code spans.
void inlineText(cmark_node* n, std::string& out, std::vector<int>& pads) {
  const std::string pad(kCodePad);
  for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
    std::string t = type(c);
    if (t == "text" || t == "html_inline") out += str(cmark_node_get_literal(c));
    else if (t == "softbreak") out += " ";
    else if (t == "linebreak") out += "\n";
    else if (t == "code") {
      std::string lit = str(cmark_node_get_literal(c));
      if (lit.empty()) continue;
      pads.push_back(int(base::utf::RuneCount(out)));
      out += pad + lit;
      pads.push_back(int(base::utf::RuneCount(out)));
      out += pad;
    } else inlineText(c, out, pads);
  }
}

bool soleImage(cmark_node* para) {
  int images = 0;
  for (cmark_node* c = cmark_node_first_child(para); c; c = cmark_node_next(c)) {
    std::string t = type(c);
    if (t == "image") images++;
    else if (t == "softbreak" || t == "linebreak") continue;
    else if (t == "text") {
      if (str(cmark_node_get_literal(c)).find_first_not_of(" \t\n\r\f\v") != std::string::npos) return false;
    } else return false;
  }
  return images == 1;
}

// A unit of the reference, and whether its text is code (taken literally).
struct refUnit {
  Unit u;
  bool code = false;
};

void walk(cmark_node* parent, const std::string& key, std::vector<refUnit>& out) {
  int i = 0;
  for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n), i++) {
    std::string k = key + "." + std::to_string(i);
    std::string t = type(n);
    if (t == "paragraph" || t == "heading") {
      if (t == "paragraph" && soleImage(n)) continue;
      refUnit r{{k, "", ""}};
      inlineText(n, r.u.Text, r.u.Pads);
      out.push_back(std::move(r));
    } else if (t == "code_block") {
      std::string info = str(cmark_node_get_fence_info(n));
      if (info.substr(0, info.find(' ')) == "mermaid") continue;
      std::string lit = str(cmark_node_get_literal(n));
      if (!lit.empty() && lit.back() == '\n') lit.pop_back();
      out.push_back({{k, lit, ""}, true});
    } else if (t == "html_block") {
      std::string lit = str(cmark_node_get_literal(n));
      while (!lit.empty() && lit.back() == '\n') lit.pop_back();
      out.push_back({{k, lit, ""}, true});
    } else if (t == "block_quote") {
      walk(n, k, out);
    } else if (t == "list") {
      int j = 0;
      for (cmark_node* item = cmark_node_first_child(n); item; item = cmark_node_next(item), j++)
        walk(item, k + "." + std::to_string(j), out);
    } else if (t == "table") {
      int r = 0;
      for (cmark_node* row = cmark_node_first_child(n); row; row = cmark_node_next(row)) {
        bool header = type(row) == "table_header";
        int j = 0;
        for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell), j++) {
          std::string ck = header ? k + ".h" + std::to_string(j) : k + ".r" + std::to_string(r) + "." + std::to_string(j);
          refUnit u{{ck, "", j > 0 ? "\t" : header ? "" : "\n"}};
          inlineText(cell, u.u.Text, u.u.Pads);
          out.push_back(std::move(u));
        }
        if (!header) r++;
      }
    }
    // Thematic breaks have no text but take their index.
  }
}

cmark_node* parseGFM(const std::string& text, bool extensions) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
  if (extensions)
    for (const char* e : {"table", "strikethrough", "tasklist", "autolink"})
      cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(e));
  cmark_parser_feed(p, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(p);
  cmark_parser_free(p);
  return doc;
}

std::vector<refUnit> referenceUnits(const std::string& text) {
  cmark_node* doc = parseGFM(text, true);
  std::vector<refUnit> out;
  walk(doc, "K", out);
  cmark_node_free(doc);
  return out;
}

// Counts of list items and table rows by cmark-gfm, and the widest row.
struct Shape {
  int items = 0, rows = 0;
};
Shape cmarkShape(const std::string& text) {
  cmark_node* doc = parseGFM(text, true);
  Shape s;
  cmark_iter* it = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    std::string t = type(cmark_iter_get_node(it));
    if (t == "item" || t == "tasklist") s.items++;
    else if (t == "table_row" || t == "table_header") s.rows++;
  }
  cmark_iter_free(it);
  cmark_node_free(doc);
  return s;
}

void countModel(std::span<const Block> blocks, Shape& s, std::vector<std::string>& badRows) {
  for (const Block& b : blocks) {
    if (b.Kind == blockkind::List) {
      s.items += int(b.Items().size());
      for (const Item& it : b.Items()) countModel(it.Blocks, s, badRows);
    } else if (b.Kind == blockkind::Quote) {
      countModel(b.Blocks(), s, badRows);
    } else if (b.Kind == blockkind::Table && b.Table()) {
      const TableData& t = *b.Table();
      s.rows += 1 + int(t.Rows.size());
      if (int(t.Header.size()) != t.cols()) badRows.push_back("header of " + std::to_string(t.Header.size()));
    }
  }
}

std::string readCommand(const std::string& cmd) { return testkit::ShellOutput(cmd + " 2>/dev/null"); }

void expectSameUnits(const std::string& name, const std::string& text) {
  std::vector<refUnit> ref = referenceUnits(text);
  std::vector<Unit> want;
  for (const refUnit& r : ref) want.push_back(r.u);
  std::vector<Unit> got = TextUnits(ParseWith(text, false), "K", true);
  // The model keeps a text's backslash escapes and character references as
  // written, where cmark-gfm's text has them resolved (and its code spans
  // not): outside code blocks, texts that differ are compared with both
  // sides' escapes and references resolved, and then, as resolving moves
  // the code spans, their pads by number.
  for (size_t i = 0; i < got.size() && i < want.size(); i++)
    if (!ref[i].code && got[i].Text != want[i].Text) {
      std::string resolved = Unescape(got[i].Text);
      if (resolved == want[i].Text || resolved == Unescape(want[i].Text)) {
        got[i].Text = want[i].Text;
        if (got[i].Pads.size() == want[i].Pads.size()) got[i].Pads = want[i].Pads;
      }
    }
  size_t n = std::min(want.size(), got.size());
  for (size_t i = 0; i < n; i++) {
    if (got[i] == want[i]) continue;
    auto pads = [](const Unit& u) {
      std::string s;
      for (int p : u.Pads) s += " " + std::to_string(p);
      return s;
    };
    ADD_FAILURE() << name << ": unit " << i << " differs\n--- cmark-gfm " << want[i].Key << " sep '" << want[i].Sep
                  << "' pads" << pads(want[i]) << "\n"
                  << want[i].Text << "\n--- ours " << got[i].Key << " sep '" << got[i].Sep << "' pads"
                  << pads(got[i]) << "\n"
                  << got[i].Text;
    return;
  }
  EXPECT_EQ(got.size(), want.size()) << name;
}

TEST(UnitsPeer, SmallDocumentsMatchCmarkGFM) {
  const char* docs[] = {
      "```\na\n```\n\n\n<!-- x -->\n",
      "p\n\n\n<!-- x -->\n",
      "p\n\n<!-- x -->\n",
      "<!-- x -->\n",
      "> q\n>\n> - a\n>   - b\n\n| h | i |\n|---|---|\n| `c` | **d** |\n",
      "1. a\n\n   b\n2. c\n\n        code\n",
  };
  for (const char* d : docs) expectSameUnits(d, d);
}

TEST(UnitsPeer, GFMReferenceTextMatchesCmarkGFM) {
  std::string text = readCommand("zcat $(dpkg -L cmark-gfm | grep '^/usr/share/doc/cmark-gfm/[^/]*\\.txt\\.gz$')");
  ASSERT_GT(text.size(), 100000u) << "cmark-gfm's reference text is missing (scripts/setup installs cmark-gfm)";
  expectSameUnits("GFM reference", text);
}

TEST(UnitsPeer, NlohmannReadmeMatchesCmarkGFM) {
  std::string text = readCommand("zcat /usr/share/doc/nlohmann-json3-dev/README.md.gz");
  ASSERT_GT(text.size(), 10000u) << "nlohmann-json3-dev's README is missing";
  expectSameUnits("nlohmann README", text);
}

TEST(UnitsPeer, ItemsAndTableRowsAsCmarkGFMCountsThem) {
  struct Doc {
    const char* name;
    std::string text;
  } docs[] = {
      {"GFM reference", readCommand("zcat $(dpkg -L cmark-gfm | grep '^/usr/share/doc/cmark-gfm/[^/]*\\.txt\\.gz$')")},
      {"nlohmann README", readCommand("zcat /usr/share/doc/nlohmann-json3-dev/README.md.gz")},
      {"lists and a table", "- a\n- [ ] b\n  1. c\n  2. d\n> - e\n\n| x | y |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n"},
  };
  for (const auto& d : docs) {
    SCOPED_TRACE(d.name);
    ASSERT_FALSE(d.text.empty());
    Shape want = cmarkShape(d.text), got;
    std::vector<std::string> bad;
    countModel(ParseWith(d.text, false).Blocks, got, bad);
    EXPECT_GT(want.items, 0);
    EXPECT_EQ(got.items, want.items);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_TRUE(bad.empty()) << bad.front();
  }
}

struct Example {
  std::string markdown, html;
  int number = 0;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Example", json::Field("markdown", &Example::markdown), json::Field("html", &Example::html),
                        json::Field("number", &Example::number));
  }
};

std::string cmarkHTML(const std::string& text, bool extensions) {
  cmark_node* doc = parseGFM(text, extensions);
  char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT, nullptr);
  std::string s = html;
  free(html);
  cmark_node_free(doc);
  return s;
}

TEST(UnitsPeer, CommonMarkExamplesCmarkGFMReadsAsWritten) {
  std::string dir = std::string(NADRO_SOURCE_DIR) + "/third_party/commonmark-0.31.2";
  std::string js =
      "const s=require(process.argv[1]);"
      "process.stdout.write(JSON.stringify(s.tests.map(t=>({markdown:t.markdown.replace(/\\u2192/g,'\\t'),"
      "html:t.html.replace(/\\u2192/g,'\\t'),number:t.number}))));";
  std::vector<Example> examples;
  ASSERT_FALSE(base::json::Unmarshal(readCommand("node -e \"" + js + "\" '" + dir + "/index.js'"), examples));
  ASSERT_GT(examples.size(), 600u) << "run scripts/setup to fetch the CommonMark 0.31.2 examples";
  int compared = 0;
  for (const auto& e : examples) {
    // Only examples cmark-gfm reads as the examples say, and whose reading
    // the extensions do not change.
    std::string plain = cmarkHTML(e.markdown, false);
    if (plain != e.html || cmarkHTML(e.markdown, true) != plain) continue;
    // Math is the app's own: dollars and \( \) or \[ \] pairs.
    if (e.markdown.find('$') != std::string::npos || logic::NormalizeMathDelimiters(e.markdown) != e.markdown) continue;
    compared++;
    expectSameUnits("example " + std::to_string(e.number) + "\n" + e.markdown, e.markdown);
  }
  std::printf("CommonMark examples compared: %d of %zu\n", compared, examples.size());
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace nadro::markdown
