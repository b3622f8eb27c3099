/*
 * Turns syntax tree nodes into source positions and text. StartPos and EndPos work out a node's
 * extent from its children where the node's own fields do not settle it. ExprString renders an
 * expression on one line through WriteExpr, which recurses together with the field list, signature
 * and list helpers, all appending to one caller-owned string. DebugString builds on these pieces:
 * it takes its label from NodeKindName, its general position from StartPos and its expression text
 * from ExprString.
 */
#include <fmt/format.h>

#include "ruvo/internal/shader/syntax/syntax.h"

namespace ruvo::shader::syntax {

const char* NodeKindName(NodeKind k) {
  // Indexed by the enumerator's numeric value, so the order here must match NodeKind exactly. A
  // kind inserted in the enum but not here shifts the names that follow it.
  static const char* names[] = {
      "BadExpr", "Ident", "Ellipsis", "BasicLit", "FuncLit", "CompositeLit", "ParenExpr",
      "SelectorExpr", "IndexExpr", "IndexListExpr", "SliceExpr", "TypeAssertExpr", "CallExpr",
      "StarExpr", "UnaryExpr", "BinaryExpr", "KeyValueExpr", "ArrayType", "StructType",
      "FuncType", "InterfaceType", "MapType", "ChanType", "BadStmt", "DeclStmt", "EmptyStmt",
      "LabeledStmt", "ExprStmt", "SendStmt", "IncDecStmt", "AssignStmt", "GoStmt", "DeferStmt",
      "ReturnStmt", "BranchStmt", "BlockStmt", "IfStmt", "CaseClause", "SwitchStmt",
      "TypeSwitchStmt", "CommClause", "SelectStmt", "ForStmt", "RangeStmt", "BadDecl",
      "GenDecl", "FuncDecl", "ImportItem", "ValueItem", "TypeItem", "Field", "FieldList"};
  // The unsigned cast lets one comparison reject both ends: a negative value wraps to a huge index
  // and yields "?".
  auto i = static_cast<size_t>(k);
  if (i >= sizeof(names) / sizeof(names[0])) return "?";
  return names[i];
}

Pos StartPos(const Node* n) {
  // Iterative: a long chain of binary operators nests deeply on its left.
  while (n) {
    // Inside this switch, continue restarts the while loop with the new n. For a + b + c the walk
    // goes from the outer BinaryExpr to the inner one to Ident a, whose pos is returned by the
    // default case.
    switch (n->kind) {
      case NodeKind::FuncLit:
      case NodeKind::SelectorExpr:
      case NodeKind::IndexExpr:
      case NodeKind::IndexListExpr:
      case NodeKind::SliceExpr:
      case NodeKind::TypeAssertExpr:
      case NodeKind::CallExpr:
      case NodeKind::BinaryExpr:
      case NodeKind::KeyValueExpr:
      case NodeKind::ExprStmt:
      case NodeKind::SendStmt:
      case NodeKind::IncDecStmt:
      case NodeKind::LabeledStmt:
      case NodeKind::DeclStmt:
      case NodeKind::TypeItem:
        n = n->x;
        continue;
      case NodeKind::CompositeLit:
        // A literal with no type in front, such as an inner {1, 2}, has no x to start from, so
        // pos2 supplies the position.
        if (!n->x) return n->pos2;
        n = n->x;
        continue;
      case NodeKind::AssignStmt:
        if (n->list.empty()) return n->pos2;
        n = n->list[0];
        continue;
      case NodeKind::FuncType:
        // Position 0 counts as unset. A signature without its own position falls back to that of
        // its parameter list z.
        if (n->pos) return n->pos;
        return n->z ? n->z->pos : 0;
      case NodeKind::FuncDecl: return n->z ? n->z->pos : 0;
      case NodeKind::ImportItem:
        // The optional first child wins when present; otherwise the item starts at y.
        n = n->x ? n->x : n->y;
        continue;
      case NodeKind::ValueItem:
        if (n->list.empty()) return 0;
        n = n->list[0];
        continue;
      case NodeKind::Field:
        // Names come before the type, so an unnamed field starts at its type x.
        n = n->list.empty() ? n->x : n->list[0];
        continue;
      case NodeKind::FieldList:
        if (n->pos) return n->pos;
        if (n->list.empty()) return 0;
        n = n->list[0];
        continue;
      default: return n->pos;
    }
  }
  // Reached when the walk steps onto a null child, or when the caller passes null; 0 stands for no
  // position.
  return 0;
}

// For the kinds that compute an end, the result is exclusive, one past the last character: an
// Ident "abc" at 10 gives 13. Null gives 0.
Pos EndPos(const Node* n) {
  if (!n) return 0;
  switch (n->kind) {
    case NodeKind::Ident: return n->pos + static_cast<int>(n->name.size());
    case NodeKind::BasicLit: return n->pos + static_cast<int>(n->name.size());
    case NodeKind::Ellipsis: return n->x ? EndPos(n->x) : n->pos + 3;
    case NodeKind::FuncLit: return EndPos(n->y);
    case NodeKind::CompositeLit:
    case NodeKind::ParenExpr:
    case NodeKind::IndexExpr:
    case NodeKind::IndexListExpr:
    case NodeKind::SliceExpr:
    case NodeKind::TypeAssertExpr:
    case NodeKind::CallExpr:
    case NodeKind::BlockStmt:
      // end holds the position of the closing delimiter itself, so adding 1 steps past that
      // one-byte character.
      return n->end + 1;
    case NodeKind::SelectorExpr: return EndPos(n->y);
    case NodeKind::StarExpr:
    case NodeKind::UnaryExpr:
      return EndPos(n->x);
    case NodeKind::BinaryExpr:
    case NodeKind::KeyValueExpr:
    case NodeKind::ArrayType:
    case NodeKind::MapType:
      return EndPos(n->y);
    case NodeKind::ChanType: return EndPos(n->x);
    case NodeKind::StructType:
    case NodeKind::InterfaceType:
      return n->z ? n->z->end + 1 : n->pos;
    case NodeKind::FuncType: return n->w ? EndPos(n->w) : EndPos(n->z);
    case NodeKind::FieldList: return n->end ? n->end + 1 : n->pos;
    case NodeKind::IncDecStmt: return n->pos2 + 2;
    case NodeKind::ExprStmt: return EndPos(n->x);
    case NodeKind::AssignStmt: return n->list2.empty() ? n->pos2 : EndPos(n->list2.back());
    // A bare return ends after its keyword, which is 6 characters long.
    case NodeKind::ReturnStmt: return n->list.empty() ? n->pos + 6 : EndPos(n->list.back());
    default: return n->pos;
  }
}

namespace {

void WriteExpr(std::string& out, const Node* n);

// Names within a field are joined by commas and followed by their shared type, while sep goes
// between fields. With "; " two fields give "a, b int; c string". A field without names prints
// just its type. A null list writes nothing, but the entries themselves are dereferenced and must
// not be null.
void WriteFieldList(std::string& out, const Node* fl, const char* sep) {
  if (!fl) return;
  for (size_t i = 0; i < fl->list.size(); i++) {
    if (i) out += sep;
    const Node* f = fl->list[i];
    for (size_t k = 0; k < f->list.size(); k++) {
      if (k) out += ", ";
      out += f->list[k]->name;
    }
    if (!f->list.empty()) out += " ";
    WriteExpr(out, f->x);
  }
}

void WriteSignature(std::string& out, const Node* ft) {
  out += "(";
  WriteFieldList(out, ft->z, ", ");
  out += ")";
  const Node* res = ft->w;
  if (!res || res->list.empty()) return;
  out += " ";
  // A single unnamed result goes without parentheses, as in "(a int) string". A named one, or
  // several, needs them: "(a int) (n int)".
  if (res->list.size() == 1 && res->list[0]->list.empty()) {
    WriteExpr(out, res->list[0]->x);
    return;
  }
  out += "(";
  WriteFieldList(out, res, ", ");
  out += ")";
}

void WriteList(std::string& out, const std::vector<Node*>& list) {
  for (size_t i = 0; i < list.size(); i++) {
    if (i) out += ", ";
    WriteExpr(out, list[i]);
  }
}

// Null writes nothing, and several cases rely on this for optional children: a missing length
// gives "[]T" and missing bounds give "s[:]".
void WriteExpr(std::string& out, const Node* n) {
  if (!n) return;
  switch (n->kind) {
    case NodeKind::Ident: out += n->name; break;
    case NodeKind::BasicLit: out += n->name; break;
    case NodeKind::Ellipsis:
      out += "...";
      WriteExpr(out, n->x);
      break;
    case NodeKind::FuncLit:
      out += "(func";
      WriteSignature(out, n->x);
      out += " literal)";
      break;
    case NodeKind::CompositeLit:
      WriteExpr(out, n->x);
      out += "{";
      // Elements are elided to keep the text short, so T{1, 2} prints as "T{…}" while an empty
      // literal prints as "T{}".
      if (!n->list.empty()) out += "…";
      out += "}";
      break;
    case NodeKind::ParenExpr:
      out += "(";
      WriteExpr(out, n->x);
      out += ")";
      break;
    case NodeKind::SelectorExpr:
      WriteExpr(out, n->x);
      out += ".";
      WriteExpr(out, n->y);
      break;
    case NodeKind::IndexExpr:
      WriteExpr(out, n->x);
      out += "[";
      WriteExpr(out, n->y);
      out += "]";
      break;
    case NodeKind::IndexListExpr:
      WriteExpr(out, n->x);
      out += "[";
      WriteList(out, n->list);
      out += "]";
      break;
    case NodeKind::SliceExpr:
      WriteExpr(out, n->x);
      out += "[";
      WriteExpr(out, n->y);
      out += ":";
      WriteExpr(out, n->z);
      // The second colon depends on flag, not on w, so the three-index form is kept apart from the
      // two-index one.
      if (n->flag) {
        out += ":";
        WriteExpr(out, n->w);
      }
      out += "]";
      break;
    case NodeKind::TypeAssertExpr:
      WriteExpr(out, n->x);
      out += ".(";
      if (n->y) {
        WriteExpr(out, n->y);
      } else {
        // A null y denotes the x.(type) form used in type switches.
        out += "type";
      }
      out += ")";
      break;
    case NodeKind::CallExpr:
      WriteExpr(out, n->x);
      out += "(";
      WriteList(out, n->list);
      if (n->pos3) out += "...";
      out += ")";
      break;
    case NodeKind::StarExpr:
      out += "*";
      WriteExpr(out, n->x);
      break;
    case NodeKind::UnaryExpr:
      out += TokenString(n->tok);
      WriteExpr(out, n->x);
      break;
    case NodeKind::BinaryExpr:
      // No parentheses are added for precedence; grouping comes from ParenExpr nodes. A tree that
      // multiplies a + b by c without one prints as "a + b * c".
      WriteExpr(out, n->x);
      out += " ";
      out += TokenString(n->tok);
      out += " ";
      WriteExpr(out, n->y);
      break;
    case NodeKind::KeyValueExpr:
      WriteExpr(out, n->x);
      out += ": ";
      WriteExpr(out, n->y);
      break;
    case NodeKind::ArrayType:
      out += "[";
      WriteExpr(out, n->x);
      out += "]";
      WriteExpr(out, n->y);
      break;
    case NodeKind::StructType:
      out += "struct{";
      WriteFieldList(out, n->z, "; ");
      out += "}";
      break;
    case NodeKind::FuncType:
      out += "func";
      WriteSignature(out, n);
      break;
    case NodeKind::InterfaceType:
      out += "interface{";
      WriteFieldList(out, n->z, "; ");
      out += "}";
      break;
    case NodeKind::MapType:
      out += "map[";
      WriteExpr(out, n->x);
      out += "]";
      WriteExpr(out, n->y);
      break;
    case NodeKind::ChanType:
      // The two flags place the arrow: flag2 alone gives "<-chan T", flag alone "chan<- T", and
      // neither "chan T".
      if (n->flag2) out += "<-";
      out += "chan";
      if (n->flag) out += "<-";
      out += " ";
      WriteExpr(out, n->x);
      break;
    default:
      // Statements, declarations and bad expressions land here, so the output still names the
      // kind.
      out += fmt::format("(bad {})", NodeKindName(n->kind));
      break;
  }
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      // Other bytes pass through unchanged, which keeps multi-byte UTF-8 such as the "…" from
      // composite literals intact.
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string ExprString(const Node* n) {
  std::string out;
  WriteExpr(out, n);
  return out;
}

// Prints one level of the tree. An ExprStmt at 5 holding the call f(1), with no token set, gives
// &ast.ExprStmt{Pos:5, X:"f(1)"}.
std::string DebugString(const Node* n) {
  if (!n) return "nil";
  std::string out = fmt::format("&ast.{}{{", NodeKindName(n->kind));
  std::vector<std::string> fields;
  switch (n->kind) {
    case NodeKind::Ident:
      fields.push_back(fmt::format("NamePos:{}", n->pos));
      fields.push_back("Name:" + Quote(n->name));
      break;
    case NodeKind::BasicLit:
      fields.push_back(fmt::format("ValuePos:{}", n->pos));
      fields.push_back(fmt::format("Kind:{}", TokenString(n->tok)));
      fields.push_back("Value:" + Quote(n->name));
      break;
    default: {
      fields.push_back(fmt::format("Pos:{}", StartPos(n)));
      // ILLEGAL serves as the mark for a node that carries no token.
      if (n->tok != Token::ILLEGAL) fields.push_back(fmt::format("Tok:{}", TokenString(n->tok)));
      // This comparison relies on enum order: expression kinds must all come before BadStmt, and
      // the other kinds from it onwards.
      if (n->kind < NodeKind::BadStmt) fields.push_back("Expr:" + Quote(ExprString(n)));
      auto child = [&](const char* name, const Node* c) {
        // Expression children appear as quoted source, others as a bare kind name, so nested
        // statements are not expanded.
        if (c) fields.push_back(fmt::format("{}:{}", name, c->kind < NodeKind::BadStmt
                                                             ? Quote(ExprString(c))
                                                             : std::string("&ast.") +
                                                                   NodeKindName(c->kind)));
      };
      if (n->kind >= NodeKind::BadStmt) {
        child("X", n->x);
        child("Y", n->y);
        // Only the element count is shown, not the elements.
        if (!n->list.empty()) fields.push_back(fmt::format("List:{}", n->list.size()));
      }
      break;
    }
  }
  for (size_t i = 0; i < fields.size(); i++) {
    if (i) out += ", ";
    out += fields[i];
  }
  return out + "}";
}

}  // namespace ruvo::shader::syntax
