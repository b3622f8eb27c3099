// Test-only: a compact one-line form of a Doc, so tables of cases read as
// text in, model out.
//   paragraph p("text"{style}<url>, ...)   heading h2(...)   quote q(...)
//   list ul[...] / ol3[...] with items separated by " | ", task items
//   prefixed "[ ]" or "[x]"; code:lang"..."  mermaid"..."  math"..."  hr
//   table(aligns; header cells; rows)  img(src,alt)  visual(src,alt)
#pragma once

#include <string>

#include "internal/markdown/markdown.h"

namespace nadro::markdown::testing {

// Turns a parsed document into one line of text that tests can compare as a string. The overloads
// of Show call each other down the tree: a document goes to its block list, each block to its own
// case, and quotes and list items back to the block list until inline runs are reached. Text and
// code pass through the escaping here, which keeps newlines and tabs from breaking the line.
// Nothing is stored between calls.
inline std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out + "\"";
}

inline std::string Show(const Inline& in) {
  std::string s;
  for (size_t i = 0; i < in.Runs.size(); i++) {
    const Run& r = in.Runs[i];
    if (i) s += ",";
    s += Quote(r.Text);
    // Plain runs print no braces, so a run "a" of style 1 linked to u reads "a"{1}<u>, while an
    // unstyled, unlinked one is just "a".
    if (r.Style) s += "{" + std::to_string(r.Style) + "}";
    if (!r.URL.empty()) s += "<" + std::string(r.URL.view()) + ">";
  }
  return s;
}

// Declared ahead because quotes and list items recurse into block lists before the definition
// below.
inline std::string Show(std::span<const Block> bs);

inline std::string Show(const Block& b) {
  switch (b.Kind) {
    case blockkind::Paragraph: return "p(" + Show(b.Inline()) + ")";
    case blockkind::Heading: return "h" + std::to_string(b.Level) + "(" + Show(b.Inline()) + ")";
    case blockkind::Quote: return "q(" + Show(b.Blocks()) + ")";
    case blockkind::List: {
      std::string s = b.Ordered() ? "ol" + std::to_string(b.Start()) + "[" : "ul[";
      for (size_t i = 0; i < b.Items().size(); i++) {
        if (i) s += " | ";
        // Any other Task value prints no prefix.
        if (b.Items()[i].Task == 1) s += "[ ] ";
        if (b.Items()[i].Task == 2) s += "[x] ";
        s += Show(b.Items()[i].Blocks);
      }
      return s + "]";
    }
    case blockkind::Code: return "code:" + std::string(b.Lang().view()) + Quote(b.Code());
    case blockkind::Mermaid: return "mermaid" + Quote(b.Code());
    case blockkind::Math: return "math" + Quote(b.Code());
    case blockkind::ThematicBreak: return "hr";
    case blockkind::Image: return "img(" + std::string(b.Src().view()) + "," + std::string(b.Alt().view()) + ")";
    case blockkind::Visual: return "visual(" + std::string(b.Src().view()) + "," + std::string(b.Alt().view()) + ")";
    case blockkind::Table: {
      std::string s = "table(";
      // Alignments run together as digits without a separator: 0 then 1 gives "table(01;".
      for (auto a : b.Table()->Align) s += std::to_string(a);
      s += ";";
      for (size_t i = 0; i < b.Table()->Header.size(); i++) s += (i ? "|" : "") + Show(b.Table()->Header[i]);
      for (const auto& row : b.Table()->Rows) {
        // The semicolon leads each row, so a table without rows ends right after its header cells.
        s += ";";
        for (size_t i = 0; i < row.size(); i++) s += (i ? "|" : "") + Show(row[i]);
      }
      return s + ")";
    }
  }
  // Reached by a kind without a case above.
  return "?";
}

inline std::string Show(std::span<const Block> bs) {
  std::string s;
  for (size_t i = 0; i < bs.size(); i++) s += (i ? " " : "") + Show(bs[i]);
  return s;
}

inline std::string Show(const Doc& d) { return Show(d.Blocks); }

}  // namespace nadro::markdown::testing
