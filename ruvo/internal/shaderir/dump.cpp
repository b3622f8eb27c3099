// A compact text form of the IR, for tests and diagnostics.
#include <fmt/format.h>

#include "ruvo/internal/shaderir/shaderir.h"

namespace ruvo::shaderir {

namespace {

// Builds text by walking expression and block trees recursively. DumpBlock prints statements in
// order, passing their expressions to DumpExpr and their nested blocks back to itself, while
// DumpExpr recurses into operands and leaves constants to ConstText. Absent operands and null
// blocks become placeholders such as ? and {nil}, so an incomplete tree can still be printed.
std::string ConstText(const Expr& e) {
  const Value& c = e.Const;
  switch (c.kind()) {
    case constant::Kind::Int: return c.ExactString() + (e.Unsigned ? "u" : "");
    case constant::Kind::Float: return c.ExactString() + "f";
    case constant::Kind::Bool: return c.BoolVal() ? "true" : "false";
    default: return "?" + c.String();
  }
}

}  // namespace

std::string DumpExpr(const Expr& e) {
  std::string s;
  switch (e.Type) {
    case ExprType::NoExpr: s = "_"; break;
    // Constants return here and skip the suffixes below; an unsigned integer constant is already
    // marked by ConstText, as in 3u.
    case ExprType::ConstExpr: return ConstText(e);
    case ExprType::UniformExpr: s = fmt::format("u{}", e.Index); break;
    case ExprType::TextureExpr: s = fmt::format("t{}", e.Index); break;
    case ExprType::LocalExpr: s = fmt::format("l{}", e.Index); break;
    case ExprType::MemberExpr: s = fmt::format(".m{}", e.Index); break;
    case ExprType::BuiltinExpr: s = e.BuiltinFunc; break;
    case ExprType::SwizzleExpr: s = "." + SourceSwizzling(e); break;
    case ExprType::FuncExpr: s = fmt::format("f{}", e.Index); break;
    case ExprType::UnaryExpr:
    case ExprType::BinaryExpr:
      s = fmt::format("({}", OpName(e.Op));
      for (const Expr& c : e.Exprs) s += " " + DumpExpr(c);
      s += ")";
      break;
    case ExprType::SelectExpr:
    case ExprType::CallExpr:
      s = e.Type == ExprType::CallExpr ? "(call" : "(select";
      for (const Expr& c : e.Exprs) s += " " + DumpExpr(c);
      s += ")";
      break;
    case ExprType::FieldExpr:
      // The parts are joined without a separator because member and swizzle expressions bring
      // their own dot: local 0 with member 1 prints as l0.m1.
      s = (e.Exprs.empty() ? std::string("?") : DumpExpr(e.Exprs[0])) +
          (e.Exprs.size() > 1 ? DumpExpr(e.Exprs[1]) : std::string());
      break;
    case ExprType::IndexExpr:
      s = (e.Exprs.empty() ? std::string("?") : DumpExpr(e.Exprs[0])) + "[" +
          (e.Exprs.size() > 1 ? DumpExpr(e.Exprs[1]) : std::string()) + "]";
      break;
  }
  if (e.Unsigned) s += ":u";
  if (e.Untyped) s += ":untyped";
  return s;
}

// The text opens with the block's local index offset, so an empty block with offset 2 prints as
// {@2}. Doubled braces in the format string produce one literal brace.
std::string DumpBlock(const Block& b) {
  std::string s = fmt::format("{{@{}", b.LocalVarIndexOffset);
  if (!b.LocalVars.empty()) {
    s += " vars[";
    for (size_t i = 0; i < b.LocalVars.size(); i++) {
      if (i) s += " ";
      s += b.LocalVars[i].String();
    }
    s += "]";
  }
  for (const Stmt& st : b.Stmts) {
    s += " ";
    // Every expression is preceded by a space, so callers append the result directly after a
    // keyword. The start index lets an assignment print its target separately.
    auto exprs = [&](size_t from) {
      std::string r;
      for (size_t i = from; i < st.Exprs.size(); i++) r += " " + DumpExpr(st.Exprs[i]);
      return r;
    };
    auto blocks = [&] {
      std::string r;
      for (const auto& nb : st.Blocks) r += " " + (nb ? DumpBlock(*nb) : std::string("{nil}"));
      return r;
    };
    switch (st.Type) {
      case StmtType::ExprStmt: s += "expr" + exprs(0) + ";"; break;
      case StmtType::BlockStmt: s += "block" + blocks() + ";"; break;
      case StmtType::AssignStmt:
        // Expression 0 is the target and the rest follow the equals sign, as in "l0 = u1;".
        s += (st.Exprs.empty() ? std::string("?") : DumpExpr(st.Exprs[0])) + " =" + exprs(1) + ";";
        break;
      case StmtType::InitStmt: s += fmt::format("init l{};", st.InitIndex); break;
      case StmtType::IfStmt: s += "if" + exprs(0) + blocks() + ";"; break;
      case StmtType::ForStmt: {
        // An absent loop constant prints as a dash, which keeps it distinct from a present
        // constant of kind Unknown.
        auto c = [](const Value& v) { return v ? v.ExactString() : std::string("-"); };
        s += fmt::format("for l{} {} {}..{} {} step {}:{}{};", st.ForVarIndex, st.ForVarType.String(),
                         c(st.ForInit), c(st.ForEnd), OpName(st.ForOp), c(st.ForDelta), exprs(0), blocks());
        break;
      }
      case StmtType::ContinueStmt: s += "continue;"; break;
      case StmtType::BreakStmt: s += "break;"; break;
      case StmtType::ReturnStmt: s += "return" + exprs(0) + ";"; break;
      case StmtType::DiscardStmt: s += "discard;"; break;
    }
  }
  return s + "}";
}

}  // namespace ruvo::shaderir
