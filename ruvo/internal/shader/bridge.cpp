// Scopes and name resolution.
#include <fmt/format.h>

#include "ruvo/internal/shader/compile.h"

namespace ruvo::shader {

// Counts this scope and all enclosing ones. The sum is also the flat index that the next variable
// pushed here will get, so callers read it before push_back: with 2 variables outside and 3 here,
// the new one is number 5.
int Block::totalLocalVariableCount() const {
  int n = 0;
  for (const Block* b = this; b; b = b->outer) n += static_cast<int>(b->vars.size());
  return n;
}

std::tuple<int, ir::Type, bool> Block::findLocalVariable(const std::string& name, bool markUsed) {
  // Expression lowering pushes temporaries with an empty name; looking that name up would hit one
  // of them.
  if (name.empty() || name == "_") ir::Fatal("shader: variable name must be non-empty and non-underscore");
  for (Block* b = this; b; b = b->outer) {
    // Numbering runs from the outermost scope inwards. With 3 variables in the outer scopes, the
    // second one here has index 3 + 1 = 4.
    int base = b->outer ? b->outer->totalLocalVariableCount() : 0;
    for (size_t i = 0; i < b->vars.size(); i++) {
      if (b->vars[i].name != name) continue;
      // The key is the position within this block, not the flat index that is returned.
      if (markUsed) b->unusedVars.erase(static_cast<int>(i));
      return {base + static_cast<int>(i), b->vars[i].typ, true};
    }
  }
  return {0, ir::Type(), false};
}

// The innermost match wins. The pointer leads into that scope's consts vector, so it must not be
// kept while constants are still being added there.
const Constant* Block::findConstant(const std::string& name) const {
  if (name.empty() || name == "_") ir::Fatal("shader: constant name must be non-empty and non-underscore");
  for (const Block* b = this; b; b = b->outer)
    for (const Constant& c : b->consts)
      if (c.name == name) return &c;
  return nullptr;
}

std::string ordinal(int n) {
  const char* suffix = "th";
  // 11, 12 and 13 keep "th" in every hundred: 21 gives "21st" but 111 gives "111th".
  int m100 = n % 100;
  if (m100 != 11 && m100 != 12 && m100 != 13) {
    switch (n % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return fmt::format("{}{}", n, suffix);
}

std::string argumentName(const std::string& fname, int index, int count) {
  // With a single argument an ordinal would only be noise, so it is left out.
  if (count < 2) return "argument to " + fname;
  return fmt::format("the {} argument to {}", ordinal(index + 1), fname);
}

// "__t" followed by one or more decimal digits and nothing else. The index
// saturates, so any over-long digit string is simply out of range.
bool isTextureName(std::string_view name, uint64_t* index) {
  if (name.size() < 4 || name.substr(0, 3) != "__t") return false;
  uint64_t v = 0;
  for (size_t i = 3; i < name.size(); i++) {
    char c = name[i];
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since a wrapped product could land on a small, valid index. Once
    // v is at the maximum, each further digit takes this branch again, so it stays there.
    if (v > (UINT64_MAX - d) / 10) {
      v = UINT64_MAX;
    } else {
      v = v * 10 + d;
    }
  }
  *index = v;
  return true;
}

// The order of the lookups is the shadowing rule: locals, constants, user functions, uniforms,
// built-ins, textures, then true and false. Moving one changes which meaning a reused name gets.
std::tuple<ir::Expr, ir::Type, bool> CompileState::parseIdent(Block& b, const Node* id, bool mark) {
  const std::string& n = id->name;
  if (auto [i, t, ok] = b.findLocalVariable(n, mark); ok) return {MakeLocal(i), t, true};
  if (const Constant* c = b.findConstant(n)) {
    ir::Expr e = MakeConst(c->value);
    // MakeConst knows only the value, so the uint marking of the declared type has to be added
    // here.
    e.Unsigned = c->typ.Main == ir::BasicType::Uint;
    return {e, c->typ, true};
  }
  for (size_t i = 0; i < funcs.size(); i++) {
    if (funcs[i].name != n) continue;
    ir::Expr e;
    e.Type = ir::ExprType::FuncExpr;
    // The position in funcs is the function's identity. parseUserCall indexes funcs with it, so
    // entries must not be reordered once calls have been lowered.
    e.Index = static_cast<int>(i);
    return {e, ir::Type(), true};
  }
  for (size_t i = 0; i < ir.UniformNames.size(); i++) {
    if (ir.UniformNames[i] != n) continue;
    ir::Expr e;
    e.Type = ir::ExprType::UniformExpr;
    e.Index = static_cast<int>(i);
    return {e, ir.Uniforms[i], true};
  }
  if (ir::BuiltinFunc f; ir::ParseBuiltinFunc(n, &f)) {
    ir::Expr e;
    e.Type = ir::ExprType::BuiltinExpr;
    e.BuiltinFunc = f;
    return {e, ir::Type(), true};
  }
  if (uint64_t idx; isTextureName(n, &idx)) {
    // Compared as 64-bit unsigned before the cast to int, so a saturated index is rejected instead
    // of being narrowed.
    if (idx < static_cast<uint64_t>(ir.TextureCount)) {
      ir::Expr e;
      e.Type = ir::ExprType::TextureExpr;
      e.Index = static_cast<int>(idx);
      return {e, ir::Type(ir::BasicType::Texture), true};
    }
    addError(id->pos, fmt::format("texture index out of range: {}", n));
    return {ir::Expr(), ir::Type(), false};
  }
  if (n == "true" || n == "false") {
    return {MakeConst(Value::MakeBool(n == "true")), ir::Type(ir::BasicType::Bool), true};
  }
  addError(id->pos, fmt::format("unexpected identifier: {}", n));
  return {ir::Expr(), ir::Type(), false};
}

// Parentheses are peeled off first, so (f)(x) resolves like f(x). The name is looked up with mark
// false, so calling something does not count as using a variable.
std::pair<ir::Expr, bool> CompileState::parseCallee(Block& b, const Node* e) {
  if (e->kind == NodeKind::ParenExpr && e->x) return parseCallee(b, e->x);
  if (e->kind == NodeKind::Ident) {
    if (e->name == "_") {
      addError(e->pos, "cannot use _ as value");
      return {ir::Expr(), false};
    }
    auto [x, t, ok] = parseIdent(b, e, false);
    if (!ok) return {ir::Expr(), false};
    if (x.Type == ir::ExprType::FuncExpr || x.Type == ir::ExprType::BuiltinExpr) return {x, true};
    addError(e->pos, fmt::format("function callee must be a function name but {}", e->name));
    return {ir::Expr(), false};
  }
  addError(syntax::StartPos(e),
           fmt::format("function callee must be a function name but {}", syntax::ExprString(e)));
  return {ir::Expr(), false};
}

// The user function a call names with a bare identifier (first of its name).
const Function* CompileState::userFunction(const Node* call) const {
  if (!call || call->kind != NodeKind::CallExpr || !call->x || call->x->kind != NodeKind::Ident)
    return nullptr;
  // The result points into funcs and is valid only until that vector grows.
  for (const Function& f : funcs)
    if (f.name == call->x->name) return &f;
  return nullptr;
}

}  // namespace ruvo::shader
