// Writes every field of the model ParseWith makes, for documents from a
// seeded generator, for files named on the command line (gzip ones
// unpacked), and for large generated documents; two builds of the parser
// are compared by comparing what they write.
//   bench_markdown_dump gen FIRST COUNT   generated documents, seeds FIRST..
//   bench_markdown_dump files PATH...     each file, both link settings
//   bench_markdown_dump big               the large documents

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "bench/markdown/read_file.h"
#include "internal/markdown/markdown.h"

namespace md = nadro::markdown;

namespace {

// The byte length comes first, so text that holds newlines or looks like a field name cannot be
// mistaken for the dump's own structure: "ab" becomes 2:ab, an empty string 0:, and "é" in UTF-8
// counts as 2.
void put(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out += s;
}

void dumpInline(std::string& out, const md::Inline& in) {
  out += "inline links=" + std::to_string(in.Links) + " math=" + std::to_string(in.Math) +
         " runs=" + std::to_string(in.Runs.size()) + "\n";
  for (const md::Run& r : in.Runs) {
    out += " run style=" + std::to_string(r.Style) + " text=";
    put(out, r.Text);
    out += " url=";
    put(out, r.URL.view());
    out += "\n";
  }
}

// Declared ahead because dumpBlock and dumpBlocks call each other.
void dumpBlocks(std::string& out, std::span<const md::Block> bs, int depth);

// Writes the fields without looking at the kind, so a value set on a block that should not carry
// it still shows as a difference. It recurses through items and child blocks, so stack use grows
// with the nesting of the document.
void dumpBlock(std::string& out, const md::Block& b, int depth) {
  out += std::string(static_cast<size_t>(depth), '.');
  out += "block kind=" + std::to_string(b.Kind) + " level=" + std::to_string(b.Level) +
         " ordered=" + std::to_string(b.Ordered()) + " start=" + std::to_string(b.Start()) + " code=";
  put(out, b.Code().view());
  out += " lang=";
  put(out, b.Lang().view());
  out += " src=";
  put(out, b.Src().view());
  out += " alt=";
  put(out, b.Alt().view());
  out += "\n";
  dumpInline(out, b.Inline());
  out += "items=" + std::to_string(b.Items().size()) + "\n";
  for (const md::Item& it : b.Items()) {
    out += "item task=" + std::to_string(it.Task) + "\n";
    dumpBlocks(out, it.Blocks, depth + 1);
  }
  out += "blocks\n";
  dumpBlocks(out, b.Blocks(), depth + 1);
  // Table() tests false for a block without a table; the else branch records that too, so gaining
  // or losing a table changes the dump.
  if (b.Table()) {
    const md::TableData& t = *b.Table();
    out += "table cols=" + std::to_string(t.cols()) + " align=";
    for (auto a : t.Align) out += std::to_string(a) + ",";
    out += " header=" + std::to_string(t.Header.size()) + "\n";
    for (const md::Inline& c : t.Header) dumpInline(out, c);
    out += "rows=" + std::to_string(t.Rows.size()) + "\n";
    for (const auto& row : t.Rows) {
      // The cell count is written per row, so a row whose length differs from the column count is
      // visible.
      out += "row cells=" + std::to_string(row.size()) + "\n";
      for (const md::Inline& c : row) dumpInline(out, c);
    }
  } else {
    out += "no table\n";
  }
}

void dumpBlocks(std::string& out, std::span<const md::Block> bs, int depth) {
  out += "list " + std::to_string(bs.size()) + "\n";
  for (const md::Block& b : bs) dumpBlock(out, b, depth);
  out += "end\n";
}

void dumpDoc(std::string_view name, std::string_view text) {
  for (bool split : {false, true}) {
    md::Doc d = md::ParseWith(text, split);
    std::string out = "== " + std::string(name) + " split=" + std::to_string(split) + "\n";
    dumpBlocks(out, d.Blocks, 0);
    out += "plainline=";
    // The cut is at 200 bytes, not characters, so it can fall inside a multi-byte character;
    // shorter text is passed whole.
    put(out, md::PlainLine(text.substr(0, 200)));
    out += "\n";
    // Written by length, so NUL bytes in a document reach the output. Flushing after each parse
    // means only one dump is held in memory at a time.
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
}

// Builds Markdown from random draws, mixing valid constructs with broken ones. All choices come
// from rng_, so adding, removing or reordering a draw, or changing the length of a list, changes
// the documents that existing seeds give; dumps are comparable only when made with the same
// generator.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  std::string doc() {
    std::string out;
    int n = 1 + pick(7);
    // One to seven blocks. A third of the time no blank line is added after a block, so neighbours
    // can run into each other.
    for (int i = 0; i < n; i++) out += block(3) + (pick(3) ? "\n" : "");
    // Only one document in three defines ref, so the [ref] links from atom() are tested both
    // resolved and unresolved. The capital in [Other] tests that labels match without regard to
    // case.
    if (pick(3) == 0) out += "\n[ref]: /r" + word() + (pick(2) ? " \"t\"" : "") + "\n";
    if (pick(5) == 0) out += "[Other]: <https://x.org/" + word() + ">\n";
    return out;
  }

 private:
  // Gives 0 to n - 1; n must be positive, since 0 would divide by zero.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // N is deduced from the array or braced list, so lists can grow without a count to update. The
  // result points at a string literal and stays valid after a temporary list is gone.
  template <size_t N>
  const char* of(const char* const (&a)[N]) { return a[pick(static_cast<int>(N))]; }
  std::string word() {
    static const char* const w[] = {"a", "foo", "bar", "x1", "b_c", "it's", "end.", "(p)", "q!", "u,v", "é", "longer words here"};
    return of(w);
  }
  std::string atom() {
    // Draws 24 to 29 fall to the default, so one atom in five is a plain word. The lone delimiters
    // and brackets may pair up with later atoms or stay unmatched.
    switch (pick(30)) {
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
      case 10: return of({"[ref]", "[other]", "[ref][]"});
      case 11: return of({"&amp;", "&copy;", "&#35;", "&#x41;", "&bogus;", "&"});
      case 12: return of({"\\*", "\\_", "\\[", "\\`", "\\\\", "\\a", "\\$"});
      case 13: return of({"www.example.com", "http://x.org/p", "https://a.b/c?d=1.", "mail@ex.com", "(www.a.org/b)",
                          "https://github.com/o/r/pull/1).", "<https://auto.link/x>", "<me@mail.org>"});
      case 14: return "![" + word() + "](/i" + word() + ".png)";
      case 15: return "*" + word() + "*";
      case 16: return "**" + word() + " *" + word() + "***";
      case 17: return "[";
      case 18: return "]";
      case 19: return "\t";
      case 20: return of({"$x^2$", "$$a+b$$", "\\(y\\)", "$ not $", "$$", "\\[z\\]"});
      case 21: return "<span>" + word() + "</span>";
      case 22: return "~~" + word() + "~~";
      case 23: return "[**" + word() + "** `c`](https://ex.com/" + word() + ")";
      default: return word();
    }
  }
  // Joins one to nine atoms, mostly with one space, sometimes with two or none, so that delimiters
  // also touch words. Pass multi as false where a newline would end the construct, as in headings
  // and table cells.
  std::string inlines(bool multi) {
    std::string s;
    int n = 1 + pick(9);
    for (int i = 0; i < n; i++) {
      if (i) s += pick(4) ? " " : pick(2) ? "" : "  ";
      s += atom();
      // One atom in eight is followed by a line break: two spaces, a backslash or a bare newline,
      // a third of the time each.
      if (multi && pick(8) == 0) s += pick(3) == 0 ? "  \n" : pick(2) ? "\\\n" : "\n";
    }
    return s;
  }
  // Puts first before the opening line and rest before the others, blank lines included: "a\nb\n"
  // with "- " and two spaces gives "- a\n  b\n". A missing final newline is added, and an empty
  // body gives an empty string, without the marker.
  std::string prefix(const std::string& body, const std::string& first, const std::string& rest) {
    std::string out;
    size_t st = 0;
    bool firstLine = true;
    while (st < body.size()) {
      size_t e = body.find('\n', st);
      if (e == std::string::npos) e = body.size();
      out += (firstLine ? first : rest) + body.substr(st, e - st) + "\n";
      firstLine = false;
      st = e + 1;
    }
    return out;
  }
  std::string block(int depth) {
    // Above depth 0, draws 10 to 15 build a quote or list from blocks of depth - 1; at depth 0
    // draws 10 and 11 give the plain paragraph at the end. Depth falls at each call, so block(3)
    // nests at most three containers.
    int k = depth > 0 ? pick(16) : pick(12);
    switch (k) {
      // One to seven marks; seven is one more than a heading may have, so that case must come out
      // as text.
      case 0: return std::string(static_cast<size_t>(1 + pick(7)), '#') + " " + inlines(false) + "\n";
      case 1: return inlines(true) + "\n" + (pick(2) ? "===" : "---") + "\n";
      case 2: {
        std::string f = pick(2) ? "```" : "~~~";
        // One fence in five is left unclosed, so the code runs on into whatever follows in its
        // container.
        return f + of({"", "js", "py x", "mermaid", " mermaid ", "c++ {a}"}) + "\n" + inlines(true) + "\n" +
               (pick(5) ? f + "\n" : "");
      }
      case 3: {
        int cols = 1 + pick(4);
        std::string s, d;
        for (int i = 0; i < cols; i++) {
          s += "| " + word() + " ";
          d += std::string("|") + of({"---", ":--", "--:", ":-:"});
        }
        s += (pick(2) ? "|" : "") + std::string("\n") + d + "|\n";
        int rows = pick(5);
        for (int r = 0; r < rows; r++) {
          // Rows have one cell fewer than the header, the same number or one more: 2, 3 or 4 for
          // three columns. With one column c can be 0, which leaves a row of a single pipe.
          int c = cols + pick(3) - 1;
          for (int i = 0; i < c; i++) s += "| " + inlines(false) + " ";
          s += "|\n";
        }
        return s;
      }
      case 4: return of({"***\n", "- - -\n", "___\n"});
      case 5: return "    code " + word() + "\n\tmore\n";
      case 6: return "$$\n" + inlines(true) + "\n$$\n";
      case 7: return of({"<div>\n" , "<!-- c -->\n", "<pre>\nx\n</pre>\n", "<p>a\n\n"});
      case 8: return "::nadro-visual{file=\"" + std::string(of({"a.svg", "d/b.png", "../x", ""})) + "\" title=\"" + word() + "\"}\n";
      case 9: return "![" + word() + "](" + of({"/p.png", "<a b.png>", "x.svg \"t\""}) + ")\n";
      default: break;
    }
    if (depth > 0) {
      std::string inner = block(depth - 1);
      if (pick(2)) inner += (pick(2) ? "\n" : "") + block(depth - 1);
      if (pick(3) == 0) return prefix(inner, ">", pick(2) ? "> " : ">");
      int items = 1 + pick(4);
      std::string out;
      bool ordered = pick(3) == 0;
      int start = pick(3) ? 1 : pick(100);
      for (int i = 0; i < items; i++) {
        // The delimiter is drawn per item, and a change of bullet or of "." to ")" starts a new
        // list in CommonMark, so one run of items can parse as several lists.
        std::string marker = ordered ? std::to_string(start + i) + (pick(5) ? "." : ")") : std::string(pick(4) ? "-" : "*");
        std::string task = pick(4) == 0 ? of({"[ ] ", "[x] ", "[X] "}) : "";
        // Continuation lines are indented to the item's text so that they stay inside it: "10."
        // needs four spaces. It is worked out per item because the number can gain a digit, as
        // from 99 to 100.
        std::string pad(marker.size() + 1, ' ');
        // The first item uses the content already drawn above; the later ones draw their own.
        std::string body = i == 0 ? inner : block(depth - 1);
        out += prefix(task + body, marker + " ", pad);
        // A blank line between items makes the list loose.
        if (pick(4) == 0) out += "\n";
      }
      return out;
    }
    return inlines(true) + "\n";
  }
  std::mt19937 rng_;
};

std::string rep(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

std::string readFile(const char* p) { return nadro::bench::ReadMaybeGzip(p); }

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 4) {
    uint32_t first = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    uint32_t count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    // gen 5 3 dumps seeds 5, 6 and 7, with a new generator for each, so a document does not depend
    // on the range it was asked for in.
    for (uint32_t s = first; s < first + count; s++) dumpDoc("seed " + std::to_string(s), Gen(s).doc());
    return 0;
  }
  if (mode == "files") {
    for (int i = 2; i < argc; i++) dumpDoc(argv[i], readFile(argv[i]));
    return 0;
  }
  if (mode == "big") {
    const size_t n = 1 << 20;
    std::string many;
    for (uint32_t s = 1; many.size() < n; s++) many += Gen(s).doc() + "\n";
    // The generated documents inside one quote, and inside one list item.
    std::string quoted, listed = "- ";
    // Every line gets its prefix, blank ones too, since an empty line without ">" would end the
    // quote. The first line of listed already has its "- ", so only lines with st > 0 are
    // indented.
    for (size_t st = 0; st < many.size();) {
      size_t e = many.find('\n', st);
      if (e == std::string::npos) e = many.size();
      std::string_view line(many.data() + st, e - st);
      quoted += "> " + std::string(line) + "\n";
      listed += (st ? "  " : "") + std::string(line) + "\n";
      st = e + 1;
    }
    // Repeat counts are n divided by about the length of the pattern, which brings most texts near
    // 1 MiB. The two deep ones stop at 200 levels; dumping recurses once per level.
    const std::pair<const char*, std::string> docs[] = {
        {"table_row", "a|b\n-|-\n" + rep("x|", n / 2)},
        {"deep_quotes", rep(">", 200) + " a"},
        {"deep_lists", rep("- ", 200) + "a"},
        {"nested_emphasis", rep("*", n / 2) + "a" + rep("*", n / 2)},
        {"emphasis_run", "a" + rep("*", n) + "a"},
        {"alternating_emphasis", rep("*a **a ", n / 7)},
        {"many_emphases", rep("_a_ ", n / 4)},
        {"table_rows", "a|b\n-|-\n" + rep("x|y\n", n / 4)},
        {"paragraphs", rep("word\n\n", n / 6)},
        {"list_items", rep("- a\n", n / 4)},
        {"many_links", rep("[a](/b) ", n / 8)},
        {"math_blocks", rep("$$\nx\n$$\n\n", n / 10)},
        {"code_blocks", rep("```\nx\n```\n\n", n / 12)},
        {"quotes", rep("> a\n\n", n / 5)},
        {"quoted_list", rep("> - a\n", n / 6)},
        {"quoted_table", "> a|b\n> -|-\n" + rep("> x|y\n", n / 6)},
        {"listed_tables", rep("- a|b\n  -|-\n" + rep("  x|*y*|z\n", 100) + "- q\n", n / 1000)},
        {"nested_lists", rep("- [ ] a\n  - b\n\n    c\n  > d\n", n / 24)},
        {"generated", many},
        {"quoted_generated", quoted},
        {"listed_generated", listed},
    };
    for (const auto& [name, text] : docs) dumpDoc(name, text);
    return 0;
  }
  // Reached for an unknown mode or a gen call without exactly two numbers; the message goes to
  // stderr, so stdout holds only dumps.
  std::fprintf(stderr, "usage: %s gen FIRST COUNT | files PATH... | big\n", argv[0]);
  return 2;
}
