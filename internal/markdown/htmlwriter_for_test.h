// Test-only: writes a parse tree as CommonMark's reference HTML, resolving
// escapes and character references as the model does not.
#pragma once

#include <string>
#include <string_view>

#include "internal/markdown/parser.h"

namespace nadro::markdown::testing {

// Works in one pass, so the ampersand of an entity it has just written is not escaped again. The
// quote is escaped in body text too, which lets the same function serve attribute values.
inline std::string EscapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Percent-encodes each byte that is neither alphanumeric nor in keep, but leaves an existing %XX
// as it stands: "a%20b c%" becomes "a%20b%20c%25". '&' passes through, so callers still run
// EscapeHTML on the result.
inline std::string NormalizeURI(std::string_view s) {
  static const char* keep = ";/?:@&=+$,-_.!~*'()#";
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // Unsigned, so a byte from 0x80 up prints as two hex digits instead of a sign-extended value;
    // UTF-8 "é" gives %C3%A9.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) && hex(s[i + 2])) {
      out.append(s.substr(i, 3));
      i += 2;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c < 0x80 && c && std::strchr(keep, c))) {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// Visits the tree under root depth first without recursion: enter(n)
// before a node's children, exit(n) after them. Code spans and autolinks
// are visited as leaves. enter may change n's children. A node standing
// for nested levels (Nest) is entered and left once per level.
template <class Enter, class Exit>
void WalkTree(const Node* root, Enter&& enter, Exit&& exit) {
  // descend is false after climbing back to a parent, whose children are then done: the parent is
  // only exited, not entered again.
  const Node* n = root;
  bool descend = true;
  while (n) {
    if (descend) {
      // "****a****" is one Emphasis node with Level 2 and Nest 2, so two <strong> tags open here
      // and two close below.
      for (uint32_t i = 0; i < n->Nest; i++) enter(n);
      bool leaf = n->Kind == kind::CodeSpan || n->Kind == kind::AutoLink;
      // First is read after enter has run, so children that enter adds or unlinks are taken into
      // account.
      if (n->First && !leaf) {
        n = n->First;
        continue;
      }
    }
    for (uint32_t i = 0; i < n->Nest; i++) exit(n);
    // Tested before Next, so a walk started on a subtree does not run on into its root's siblings.
    if (n == root) break;
    if (n->Next) {
      n = n->Next;
      descend = true;
    } else {
      n = n->Parent;
      descend = false;
    }
  }
}

inline std::string WriteHTML(const Tree& t) {
  std::string out;
  std::string_view src = t.Source;
  int noTags = 0;  // inside an image's alt text
  // Starts a new line unless the output is empty or already at one, so blocks can call it freely
  // without making blank lines.
  auto cr = [&] {
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  auto linesOf = [&](const Node* n) {
    std::string s;
    for (const auto& l : n->B->Lines) s += SegmentText(src, l);
    return s;
  };
  // A paragraph directly in an item of a tight list gets no <p>. Only the grandparent counts:
  // inside a quote in that item, the grandparent is the item and the tags are written. Enter and
  // exit both ask this, which keeps the tags paired.
  auto tightPara = [](const Node* n) {
    const Node* gp = n->Parent ? n->Parent->Parent : nullptr;
    return gp && gp->Kind == kind::List && gp->B->List.Tight;
  };
  auto enter = [&](const Node* n) {
    switch (n->Kind) {
      case kind::Paragraph:
        if (!tightPara(n)) {
          cr();
          out += "<p>";
        }
        break;
      case kind::Heading:
        cr();
        out += "<h" + std::to_string(n->Level) + ">";
        break;
      case kind::ThematicBreak:
        cr();
        out += "<hr />\n";
        break;
      case kind::CodeBlock:
      case kind::FencedCodeBlock: {
        cr();
        out += "<pre><code";
        std::string_view info = n->Kind == kind::FencedCodeBlock ? n->Literal : std::string_view();
        // Only the first word of the info string names the language: "py x" gives language-py.
        size_t sp = info.find_first_of(" \t\n");
        if (sp != std::string_view::npos) info = info.substr(0, sp);
        if (!info.empty()) out += " class=\"language-" + EscapeHTML(info) + "\"";
        out += ">" + EscapeHTML(linesOf(n)) + "</code></pre>\n";
        break;
      }
      case kind::HTMLBlock: {
        cr();
        std::string s = linesOf(n);
        if (n->B->HTML.HasClosure) s += SegmentText(src, n->B->HTML.Closure);
        out += s;
        cr();
        break;
      }
      case kind::Blockquote:
        cr();
        out += "<blockquote>\n";
        break;
      case kind::List:
        cr();
        if (n->B->List.Marker == '.' || n->B->List.Marker == ')')
          out += n->B->List.Start == 1 ? "<ol>\n" : "<ol start=\"" + std::to_string(n->B->List.Start) + "\">\n";
        else
          out += "<ul>\n";
        break;
      case kind::ListItem: out += "<li>"; break;
      case kind::Text:
        // Unescape has to come first: "&amp;" in the source becomes "&" and is then written as
        // "&amp;". The other order would give "&amp;amp;".
        out += EscapeHTML(Unescape(SegmentText(src, n->Seg)));
        if (n->Break == LineBreak::Hard) out += noTags ? "\n" : "<br />\n";
        else if (n->Break == LineBreak::Soft) out += "\n";
        break;
      case kind::String: out += EscapeHTML(n->Literal); break;
      case kind::CodeSpan:
        if (!noTags) out += "<code>";
        out += EscapeHTML(n->Literal);
        if (!noTags) out += "</code>";
        break;
      case kind::Emphasis:
        if (!noTags) out += n->Level == 1 ? "<em>" : "<strong>";
        break;
      case kind::Strikethrough:
        if (!noTags) out += "<del>";
        break;
      case kind::Link:
        if (!noTags) {
          out += "<a href=\"" + EscapeHTML(NormalizeURI(n->L->Dest)) + "\"";
          if (!n->L->Title.empty()) out += " title=\"" + EscapeHTML(n->L->Title) + "\"";
          out += ">";
        }
        break;
      case kind::Image:
        // The tag stays open inside its alt attribute while the children write bare text into it;
        // exit adds the closing quote and the title. noTags is raised after the test, so the
        // outermost image still writes its tag.
        if (!noTags) out += "<img src=\"" + EscapeHTML(NormalizeURI(n->L->Dest)) + "\" alt=\"";
        noTags++;
        break;
      case kind::AutoLink: {
        // The scheme goes into href only; the visible text stays the address as written.
        std::string href = n->LinkKind == AutoLinkKind::Email ? "mailto:" + std::string(n->L->Dest) : std::string(n->L->Dest);
        if (!noTags) out += "<a href=\"" + EscapeHTML(NormalizeURI(href)) + "\">";
        out += EscapeHTML(n->Literal);
        if (!noTags) out += "</a>";
        break;
      }
      case kind::RawHTML:
        if (!noTags) out += n->Literal;
        break;
      case kind::Table: cr(); out += "<table>\n"; break;
      case kind::TableRow:
        // The first row that is not a header opens <tbody>; exit of the table closes it.
        if (n->B->Header) out += "<thead>\n";
        else if (!n->Prev || n->Prev->B->Header) out += "<tbody>\n";
        out += "<tr>\n";
        break;
      case kind::TableCell: {
        const Node* row = n->Parent;
        size_t col = 0;
        // Cells don't store their column, so it is counted from the row's first cell. A cell
        // beyond the header's count has no entry in Aligns and gets no align attribute.
        for (const Node* c = row->First; c != n; c = c->Next) col++;
        const Node* table = row->Parent;
        uint8_t a = col < table->B->Aligns.size() ? table->B->Aligns[col] : 0;
        out += row->B->Header ? "<th" : "<td";
        if (a) out += std::string(" align=\"") + (a == 1 ? "left" : a == 2 ? "center" : "right") + "\"";
        out += ">";
        break;
      }
      case kind::TaskCheckbox:
        out += n->Checked ? "<input type=\"checkbox\" checked=\"\" disabled=\"\" /> "
                          : "<input type=\"checkbox\" disabled=\"\" /> ";
        break;
      default: break;
    }
  };
  auto exit = [&](const Node* n) {
    switch (n->Kind) {
      case kind::Paragraph:
        if (!tightPara(n)) out += "</p>\n";
        break;
      case kind::Heading: out += "</h" + std::to_string(n->Level) + ">\n"; break;
      case kind::Blockquote:
        cr();
        out += "</blockquote>\n";
        break;
      case kind::List:
        cr();
        out += (n->B->List.Marker == '.' || n->B->List.Marker == ')') ? "</ol>\n" : "</ul>\n";
        break;
      case kind::ListItem:
        // No cr() before the tag: a tight item comes out as "<li>a</li>" on one line.
        out += "</li>\n";
        break;
      case kind::Emphasis:
        if (!noTags) out += n->Level == 1 ? "</em>" : "</strong>";
        break;
      case kind::Strikethrough:
        if (!noTags) out += "</del>";
        break;
      case kind::Link:
        if (!noTags) out += "</a>";
        break;
      case kind::Table:
        // A table with only its header row never opened <tbody>, so none is closed.
        if (n->Last && !n->Last->B->Header) out += "</tbody>\n";
        out += "</table>\n";
        break;
      case kind::TableRow:
        out += "</tr>\n";
        if (n->B->Header) out += "</thead>\n";
        break;
      case kind::TableCell: out += n->Parent->B->Header ? "</th>\n" : "</td>\n"; break;
      case kind::Image:
        // Lowered before the test, so only the outermost image finishes a tag. For an image within
        // an image's alt text the count goes 1, 2, 1, 0, and the inner one adds just its text.
        noTags--;
        if (!noTags) {
          out += "\"";
          if (!n->L->Title.empty()) out += " title=\"" + EscapeHTML(n->L->Title) + "\"";
          out += " />";
        }
        break;
      default: break;
    }
  };
  WalkTree(t.Root, enter, exit);
  return out;
}

}  // namespace nadro::markdown::testing
