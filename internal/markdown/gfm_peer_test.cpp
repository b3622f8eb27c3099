// GFM against libcmark-gfm as an oracle: documents from a seeded generator
// (nested quotes and lists, tabs, fences, emphasis runs, links and
// references, entities, tables, task items, bare links) are parsed by both,
// and the trees are compared in one canonical form.
//
// cmark-gfm implements CommonMark 0.29; the generator keeps to ASCII (so the
// 0.31 change to punctuation in flanking does not show) and writes no HTML
// (so the changed HTML block starts do not either). Table rows are written
// with the header's cell count, since cmark-gfm cuts and pads rows where we
// keep the cells as written.
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmark-gfm-extension_api.h>
#include <gtest/gtest.h>

#include "internal/markdown/htmlwriter_for_test.h"
#include "internal/markdown/parser.h"

namespace nadro::markdown {
namespace {

// Known differences left in the generator's reach (cmark-gfm 0.29 against
// CommonMark 0.31): a blank line after a thematic break or heading that ends
// a list item makes the list loose in 0.31 but not in cmark-gfm; tabs partly
// taken by a list item's indentation inside fenced code; a task box after a
// second list marker on the same line.

// Canonical tokens: "(kind attrs", ")" and "T<text>"; adjacent texts merge.
struct Canon {
  std::vector<std::string> toks;
  void open(std::string s) { toks.push_back("(" + std::move(s)); }
  void close() { toks.push_back(")"); }
  void text(std::string_view s) {
    if (s.empty()) return;
    if (!toks.empty() && toks.back().rfind("T<", 0) == 0) {
      toks.back().insert(toks.back().size() - 1, s);
      return;
    }
    toks.push_back("T<" + std::string(s) + ">");
  }
  std::string str() const {
    std::string out;
    for (const auto& t : toks) {
      if (t == ")") out += ")";
      else out += (out.empty() ? "" : " ") + t;
    }
    return out;
  }
};

std::string cmarkCanon(cmark_node* root) {
  Canon c;
  cmark_node* n = root;
  bool descend = true;
  auto str = [](const char* s) { return std::string(s ? s : ""); };
  while (n) {
    std::string type = cmark_node_get_type_string(n);
    if (descend) {
      if (type == "text") c.text(str(cmark_node_get_literal(n)));
      else if (type == "softbreak") c.text("\n");
      else if (type == "linebreak") c.open("br");
      else if (type == "code") c.open("code " + str(cmark_node_get_literal(n)));
      else if (type == "html_inline") c.open("html " + str(cmark_node_get_literal(n)));
      else if (type == "heading") c.open("heading " + std::to_string(cmark_node_get_heading_level(n)));
      else if (type == "list") {
        bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        c.open(std::string("list ") + (ordered ? "ordered " + std::to_string(cmark_node_get_list_start(n)) : "bullet") +
               (cmark_node_get_list_tight(n) ? " tight" : " loose"));
      } else if (type == "tasklist") {
        c.open(std::string("item task ") + (cmark_gfm_extensions_get_tasklist_item_checked(n) ? "x" : " "));
      } else if (type == "code_block") {
        c.open("code_block " + str(cmark_node_get_fence_info(n)) + "|" + str(cmark_node_get_literal(n)));
      } else if (type == "html_block") {
        c.open("html_block " + str(cmark_node_get_literal(n)));
      } else if (type == "link" || type == "image") {
        c.open(type + " " + str(cmark_node_get_url(n)) + "|" + str(cmark_node_get_title(n)));
      } else if (type == "table") {
        std::string al;
        uint8_t* a = cmark_gfm_extensions_get_table_alignments(n);
        for (uint16_t i = 0; i < cmark_gfm_extensions_get_table_columns(n); i++) al += a && a[i] ? char(a[i]) : '-';
        c.open("table " + al);
      } else if (type == "table_header") {
        c.open("row header");
      } else if (type == "table_row") {
        c.open("row");
      } else {
        c.open(type);
      }
      bool leaf = type == "text" || type == "softbreak";
      if (!leaf && cmark_node_first_child(n)) {
        n = cmark_node_first_child(n);
        continue;
      }
    }
    std::string t2 = cmark_node_get_type_string(n);
    if (t2 != "text" && t2 != "softbreak") c.close();
    if (n == root) break;
    if (cmark_node_next(n)) {
      n = cmark_node_next(n);
      descend = true;
    } else {
      n = cmark_node_parent(n);
      descend = false;
    }
  }
  return c.str();
}

// cmark-gfm's canonical form of a text parsed with the named extensions.
std::string cmarkOf(std::string_view text, std::initializer_list<const char*> extensions) {
  cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* e : extensions) cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(e));
  cmark_parser_feed(p, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(p);
  std::string canon = cmarkCanon(doc);
  cmark_node_free(doc);
  cmark_parser_free(p);
  return canon;
}

std::string ourCanon(const Tree& t) {
  Canon c;
  Arena* arenaForPads = t.Nodes.get();
  std::string_view src = t.Source;
  auto linesOf = [&](const Node* n) {
    std::string s;
    for (const auto& l : n->B->Lines) s += SegmentText(src, l);
    return s;
  };
  auto hasOwnClose = [](const Node* x) { return x->Kind != kind::Text && x->Kind != kind::String && x->Kind != kind::TaskCheckbox; };
  auto enter = [&](const Node* n) {
    switch (n->Kind) {
      case kind::Document: c.open("document"); break;
      case kind::Paragraph: c.open("paragraph"); break;
      case kind::Heading: c.open("heading " + std::to_string(n->Level)); break;
      case kind::Blockquote: c.open("block_quote"); break;
      case kind::ThematicBreak: c.open("thematic_break"); break;
      case kind::List: {
        bool ordered = n->B->List.Marker == '.' || n->B->List.Marker == ')';
        c.open(std::string("list ") + (ordered ? "ordered " + std::to_string(n->B->List.Start) : "bullet") +
               (n->B->List.Tight ? " tight" : " loose"));
        break;
      }
      case kind::ListItem: {
        c.open(n->B->List.Task ? std::string("item task ") + (n->B->List.Task == 2 ? "x" : " ") : "item");
        break;
      }
      case kind::CodeBlock: c.open("code_block |" + linesOf(n)); break;
      case kind::FencedCodeBlock: c.open("code_block " + std::string(n->Literal) + "|" + linesOf(n)); break;
      case kind::HTMLBlock: {
        std::string s = linesOf(n);
        if (n->B->HTML.HasClosure) s += SegmentText(src, n->B->HTML.Closure);
        c.open("html_block " + s);
        break;
      }
      case kind::Table: {
        std::string al;
        for (uint8_t a : n->B->Aligns) al += a == 1 ? 'l' : a == 2 ? 'c' : a == 3 ? 'r' : '-';
        c.open("table " + al);
        break;
      }
      case kind::TableRow: {
        // cmark-gfm cuts and pads rows to the header's cell count where
        // we keep the cells as written: compare in its shape.
        c.open(n->B->Header ? "row header" : "row");
        size_t want = n->Parent->B->Aligns.size(), have = 0;
        for (const Node* cell = n->First; cell; cell = cell->Next) have++;
        while (have > want) {
          const Node* lastCell = n->Last;
          const_cast<Node*>(lastCell)->Unlink();
          have--;
        }
        for (; have < want; have++) {
          Node* pad = arenaForPads->New(kind::TableCell);
          const_cast<Node*>(n)->AppendChild(pad);
        }
        break;
      }
      case kind::TableCell: c.open("table_cell"); break;
      case kind::Text:
        c.text(Unescape(SegmentText(src, n->Seg)));
        if (n->Break == LineBreak::Soft) c.text("\n");
        if (n->Break == LineBreak::Hard) {
          c.open("br");
          c.close();
        }
        break;
      case kind::String: c.text(n->Literal); break;
      case kind::CodeSpan: c.open("code " + std::string(n->Literal)); break;
      case kind::Emphasis: c.open(n->Level == 1 ? "emph" : "strong"); break;
      case kind::Strikethrough: c.open("strikethrough"); break;
      case kind::Link: c.open("link " + std::string(n->L->Dest) + "|" + std::string(n->L->Title)); break;
      case kind::Image: c.open("image " + std::string(n->L->Dest) + "|" + std::string(n->L->Title)); break;
      case kind::AutoLink: {
        std::string d(n->L->Dest);
        if (n->LinkKind == AutoLinkKind::Email) d = "mailto:" + d;
        c.open("link " + d + "|");
        c.text(n->Literal);
        break;
      }
      case kind::RawHTML: c.open("html " + std::string(n->Literal)); break;
      case kind::TaskCheckbox: break;
      default: c.open(std::string(NodeKindName(n->Kind))); break;
    }
  };
  testing::WalkTree(t.Root, enter, [&](const Node* n) {
    if (hasOwnClose(n)) c.close();
  });
  return c.str();
}

// The seeded generator.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  std::string doc() {
    std::string out;
    int blocks = 1 + pick(6);
    for (int i = 0; i < blocks; i++) {
      out += block(pick(3));
      out += pick(3) ? "\n" : "";
    }
    if (pick(3) == 0) out += "\n[ref]: /r" + word() + (pick(2) ? " \"t\"" : "") + "\n";
    return out;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  template <size_t N>
  const char* of(const char* const (&a)[N]) { return a[pick(static_cast<int>(N))]; }

  std::string word() {
    static const char* const w[] = {"a", "foo", "bar", "x1", "b_c", "it's", "end.", "(p)", "q!", "u,v"};
    return of(w);
  }

  std::string inlineAtom() {
    switch (pick(22)) {
      case 0: return "*";
      case 1: return "**";
      case 2: return "_";
      case 3: return "__";
      case 4: return "~~";
      case 5: return "~";
      case 6: return "`" + word() + "`";
      case 7: return "``" + word() + " ` x``";
      case 8: return "[" + word() + "](/u" + word() + (pick(2) ? " \"ti\"" : "") + ")";
      case 9: return "[" + word() + "][ref]";
      case 10: return "[ref]";
      case 11: return of({"&amp;", "&copy;", "&#35;", "&#x41;", "&bogus;", "&"});
      case 12: return of({"\\*", "\\_", "\\[", "\\`", "\\\\", "\\a"});
      case 13: return of({"www.example.com", "http://x.org/p", "https://a.b/c?d=1.", "mail@ex.com", "(www.a.org/b)"});
      case 14: return "![" + word() + "](/i.png)";
      case 15: return "*" + word() + "*";
      case 16: return "**" + word() + " *" + word() + "***";
      case 17: return "[";
      case 18: return "]";
      case 19: return "\t";
      default: return word();
    }
  }

  std::string inlines(bool multiline) {
    std::string s;
    int n = 1 + pick(8);
    for (int i = 0; i < n; i++) {
      // Atoms stand apart: a delimiter run that can both open and close
      // meets 0.31's openers_bottom by can-open, which cmark-gfm lacks.
      if (i) s += pick(4) ? " " : "  ";
      s += inlineAtom();
      if (multiline && pick(9) == 0) {
        // cmark-gfm (0.29) also drops tabs before a line end; 0.31 keeps them.
        while (!s.empty() && s.back() == '\t') s.pop_back();
        s += pick(3) == 0 ? "  \n" : "\n";
      }
    }
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    if (s.empty() || s.find_first_not_of(" \t") == std::string::npos) s = "z";
    return s;
  }

  std::string prefixLines(const std::string& body, const std::string& first, const std::string& rest) {
    std::string out;
    size_t st = 0;
    bool firstLine = true;
    while (st <= body.size()) {
      size_t e = body.find('\n', st);
      if (e == std::string::npos) e = body.size();
      std::string line = body.substr(st, e - st);
      if (!line.empty() || firstLine) out += (firstLine ? first : rest) + line;
      out += "\n";
      firstLine = false;
      st = e + 1;
      if (e == body.size()) break;
    }
    return out;
  }

  std::string block(int depth, bool nested = false, bool noTasks = false) {
    int k = depth > 0 ? pick(11) : pick(8);
    // Inside containers: no heading or thematic break (a blank line after
    // one ends an item loose in 0.31, tight in cmark-gfm) and no tabs.
    if (nested && (k == 0 || k == 1 || k == 4 || k == 5)) k = 6;
    switch (k) {
      case 0: return std::string(static_cast<size_t>(1 + pick(6)), '#') + " " + inlines(false) + "\n";
      case 1: return inlines(true) + "\n" + (pick(2) ? "===" : "---") + "\n";
      case 2: {
        std::string f = pick(2) ? "```" : "~~~";
        return f + of({"", "js", "py x", "mermaid"}) + "\n" + inlines(true) + "\n" + (pick(5) ? f + "\n" : "");
      }
      case 3: {
        int cols = 1 + pick(3);
        std::string s, d;
        for (int i = 0; i < cols; i++) {
          s += "| " + word() + " ";
          d += std::string("|") + of({"---", ":--", "--:", ":-:"});
        }
        s += "|\n" + d + "|\n";
        int rows = pick(4);
        for (int r = 0; r < rows; r++) {
          for (int i = 0; i < cols; i++) s += "| " + inlines(false) + " ";
          s += "|\n";
        }
        return s;
      }
      case 4: return of({"***\n", "- - -\n", "___\n"});
      case 5: return "    code " + word() + "\n\tmore\n";
      default: break;
    }
    if (depth > 0 && pick(2)) {
      // A quote or a list around nested blocks.
      std::string inner = block(depth - 1, true, noTasks);
      if (pick(2)) inner += (pick(2) ? "\n" : "") + block(depth - 1, true, noTasks);
      if (pick(3) == 0) {
        // cmark-gfm finds no task box after a quote marker on the line; the
        // quote's content is made without boxes.
        std::string q = block(depth - 1, true, true);
        return prefixLines(q, ">", pick(2) ? "> " : ">");
      }
      int items = 1 + pick(3);
      std::string out;
      bool ordered = pick(3) == 0;
      for (int i = 0; i < items; i++) {
        std::string marker = ordered ? std::to_string(1 + i) + "." : std::string(pick(4) ? "-" : "*");
        std::string task = !noTasks && pick(4) == 0 ? of({"[ ] ", "[x] ", "[X] "}) : "";
        std::string pad(marker.size() + 1, ' ');
        std::string body = i == 0 ? inner : block(depth - 1, true, noTasks);
        out += prefixLines(task + body, marker + " ", pad);
        if (pick(4) == 0) out += "\n";
      }
      return out;
    }
    return inlines(true) + "\n";
  }

  std::mt19937 rng_;
};

// Seeds whose documents differ, each for a reason of cmark-gfm 0.29 (or of
// its task-list extension) that 0.31 and we do not share.
const std::map<uint32_t, const char*> kKnown = {
    {734, "a blank line in a fence inside a list item keeps the item's indentation"},
    {932, "a code span after an unclosed longer backtick run is left as text"},
    {1161, "tabs before a hard line break are dropped"},
    {1678, "a blank line in a fence inside a list item keeps the item's indentation"},
    {1716, "the task box is read after a second list marker"},
    {1824, "the task box is read after a second list marker"},
    {2000, "the task box is read after a second list marker"},
    {2287, "a code span after an unclosed longer backtick run is left as text"},
    {2531, "blank lines after an empty nested item at the end make the list loose"},
    {2598, "the task box is read after a second list marker"},
    {2661, "the task box is read after a second list marker"},
};

TEST(GFMOracle, GeneratedDocumentsMatchCmarkGFM) {
  cmark_gfm_core_extensions_ensure_registered();
  Parser ours;  // tables, strikethrough, task lists, bare links; GFM's URL form
  int same = 0, total = 0;
  for (uint32_t seed = 1; seed <= 3000; seed++) {
    Gen g(seed);
    std::string text = g.doc();
    std::string want = cmarkOf(text, {"table", "strikethrough", "tasklist", "autolink"});
    std::string got = ourCanon(ours.Parse(text));
    total++;
    bool known = kKnown.count(seed) > 0;
    if (got == want) {
      same++;
      EXPECT_FALSE(known) << "seed " << seed << " now matches; drop it from the known list";
    } else if (!known) {
      ADD_FAILURE() << "seed " << seed << "\n--- input\n" << text << "--- cmark-gfm\n" << want << "\n--- ours\n" << got;
    }
  }
  std::printf("GFM oracle: %d of %d generated documents match cmark-gfm; %zu known differences\n", same, total,
              kKnown.size());
}

// E-mail addresses beside links, brackets and emphasis: cmark-gfm finds them
// in the text left between the other nodes, never inside a link.
TEST(GFMOracle, EmailAddressesMatchCmarkGFM) {
  cmark_gfm_core_extensions_ensure_registered();
  Parser ours;
  const char* docs[] = {
      "[security@python.org](mailto:security@python.org)",
      "[see me@ex.com here](/x)",
      "[me@ex.com]\n\n[me@ex.com]: /y",
      "[me@ex.com]",
      "[a me@ex.com",
      "![me@ex.com](/i.png)",
      "[**me@ex.com**](/x) and me@ex.com",
      "_me@ex.com_",
      "*me@ex.com*",
      "__me@ex.com__",
      "x_me@ex.com_",
      "foo_bar@baz.com",
      "a*b*c@d.com",
      "[x](/u)_me@ex.com_",
      "a\\_b@ex.com",
      "a\nme@ex.com\nb",
      "a@b.com@c.com",
      "a@b@c.com",
      "me@ex.com. me@ex..com me@ex.-com me@ex.co1 me@ex.c0m me@-ex.com a.@ex.com me@x_y.com",
      "`c`d@ex.com and d@ex.com`c`",
      "a/b@c.com x@www.ex.com",
  };
  for (const char* text : docs) {
    EXPECT_EQ(ourCanon(ours.Parse(text)), cmarkOf(text, {"autolink"})) << text;
  }
}

// Delimiter runs whose possible closers lie far ahead, in another paragraph
// or table cell, inside code, behind an escape or nowhere: emphasis as
// cmark-gfm makes it.
TEST(GFMOracle, EmphasisClosersNearAndFarMatchCmarkGFM) {
  cmark_gfm_core_extensions_ensure_registered();
  Parser ours;
  const char* docs[] = {
      "*a\n\n*b*",
      "_a\n\n_b_ c",
      "*a\n\n# *h*\n\n~~s\n\n~~t~~",
      "| *a | b* |\n|-|-|\n| c | *d* |\n| _e | ~~f~~ |",
      "*a `*` b",
      "*a `b` c*",
      "*a \\**",
      "**a \\*** b",
      "*a _b* c_",
      "_a *b_ c*",
      "*a **b *c **d e*",
      "*a *b *c *d x y z w*",
      "~~a ~~b~~",
      "~a~ ~~~b~~~ ~c",
      "_a_b c_ a_b_",
      "[*a](u) b*",
      "*a [b](u) c*",
      "*a\nb\nc*",
      "*a <b*> c* <http://x.y/*> d*",
      "***a **b *c",
      "a* *b *c* d",
  };
  for (const char* text : docs) {
    EXPECT_EQ(ourCanon(ours.Parse(text)), cmarkOf(text, {"table", "strikethrough", "tasklist", "autolink"})) << text;
  }
}

// The table, strikethrough and autolink examples of the GFM reference text that
// Debian's cmark-gfm package ships, through our tree and the test writer.
TEST(GFMReference, ExtensionExamples) {
  std::string reference;
  {
    // The one compressed text file of the package's documentation.
    FILE* f = popen("zcat $(dpkg -L cmark-gfm | grep '^/usr/share/doc/cmark-gfm/[^/]*\\.txt\\.gz$') 2>/dev/null", "r");
    ASSERT_NE(f, nullptr);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) reference.append(buf, n);
    pclose(f);
  }
  ASSERT_FALSE(reference.empty()) << "cmark-gfm's reference text is missing (scripts/setup installs cmark-gfm)";
  const std::string fence(32, '`');
  // Examples that differ on purpose: rows keep the cells written.
  const std::map<int, const char*> departures = {
      {5, "a row keeps the cells written; cmark-gfm pads it to the header's count"},
      {7, "rows keep the cells written; cmark-gfm pads and cuts them"},
  };
  Parser p;
  int number = 0, ran = 0, passed = 0;
  size_t at = 0;
  for (;;) {
    size_t st = reference.find(fence + " example", at);
    if (st == std::string::npos) break;
    size_t eol = reference.find('\n', st);
    std::string kind = reference.substr(st + fence.size() + 9, eol - st - fence.size() - 9);
    size_t dot = reference.find("\n.\n", eol);
    size_t end = reference.find("\n" + fence, dot);
    at = end + 1;
    std::string md = reference.substr(eol + 1, dot + 1 - eol - 1);
    std::string html = reference.substr(dot + 3, end + 1 - dot - 3);
    if (kind != "table" && kind != "strikethrough" && kind != "autolink") continue;
    number++;
    for (auto* s : {&md, &html}) {
      for (size_t k; (k = s->find("\u2192")) != std::string::npos;) s->replace(k, 3, "\t");
    }
    std::string got = testing::WriteHTML(p.Parse(md));
    ran++;
    bool departs = departures.count(number) > 0;
    if (got == html) {
      passed++;
      EXPECT_FALSE(departs) << "extension example " << number << " now matches";
    } else if (!departs) {
      ADD_FAILURE() << "extension example " << number << " (" << kind << ")\n--- markdown\n" << md << "--- want\n"
                    << html << "--- got\n" << got;
    }
  }
  std::printf("GFM reference: %d of %d table, strikethrough and autolink examples pass\n", passed, ran);
  EXPECT_GT(ran, 20);
}

}  // namespace
}  // namespace nadro::markdown
