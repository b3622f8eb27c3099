// Constant typing from context, unsigned marking and 32-bit range checks.
#include <fmt/format.h>

#include <functional>

#include "ruvo/internal/shader/compile.h"

namespace ruvo::shader {

using ir::BasicType;
using ir::ExprType;
using ir::StmtType;
using constant::Kind;

namespace {

// Answers type queries by index for expressions inside one block. It keeps a reference to the
// compile state and pointers to the variables' types, so it must not outlive them or be used after
// a visible block's variable list has changed.
class BlockEnv : public ir::TypeEnv {
 public:
  BlockEnv(const CompileState& cs, const Block& b) : cs_(cs) {
    std::vector<const Block*> chain;
    // The chain is gathered from the inside out and then walked backwards, which gives outer
    // variables the lower indices. With two variables outside and one inside, the inner one has
    // index 2.
    for (const Block* cur = &b; cur; cur = cur->outer) chain.push_back(cur);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      for (const Variable& v : (*it)->vars) locals_.push_back(&v.typ);
  }
  ir::Type FuncReturn(int index) const override {
    // Here and in the two lookups below, an index out of range gives a default type instead of
    // reading past the end.
    if (index < 0 || static_cast<size_t>(index) >= cs_.funcs.size()) return ir::Type();
    return cs_.funcs[static_cast<size_t>(index)].ir.Return;
  }
  ir::Type LocalType(int index) const override {
    if (index < 0 || static_cast<size_t>(index) >= locals_.size()) return ir::Type();
    return *locals_[static_cast<size_t>(index)];
  }
  ir::Type UniformType(int index) const override {
    if (index < 0 || static_cast<size_t>(index) >= cs_.ir.Uniforms.size()) return ir::Type();
    return cs_.ir.Uniforms[static_cast<size_t>(index)];
  }
  const CompileState& cs() const { return cs_; }

 private:
  const CompileState& cs_;
  std::vector<const ir::Type*> locals_;
};

// Decides which integer constants and expressions are uint. mark pushes the type expected by the
// context down the tree, while own uses the expression's own scalar type. Both write the Unsigned
// flags in place.
class UnsignedMarker {
 public:
  explicit UnsignedMarker(const BlockEnv& env) : env_(env) {}

  BasicType scalarOf(const ir::Expr& e) const { return ir::TypeOf(e, env_).Scalar(); }

  void mark(ir::Expr& e, BasicType want) {
    switch (e.Type) {
      case ExprType::ConstExpr:
        // A constant takes its type from context, so it returns early and skips the type-based
        // assignment at the end. The flag is only ever set here, not cleared.
        if (want == BasicType::Uint && e.Const.kind() == Kind::Int) e.Unsigned = true;
        return;
      case ExprType::UnaryExpr:
        if (!e.Exprs.empty()) mark(e.Exprs[0], e.Op == ir::Op::Not ? BasicType::Bool : want);
        break;
      case ExprType::BinaryExpr:
        if (e.Exprs.size() >= 2) {
          if (e.Op == ir::Op::Shl || e.Op == ir::Op::Shr) {
            // The shift count has no influence on the result type, so it is settled separately
            // with Int as its fallback. The left operand follows the context.
            operands(e.Exprs, 0, 1, want);
            operands(e.Exprs, 1, 2, BasicType::Int);
          } else {
            operands(e.Exprs, 0, 2, want);
          }
        }
        break;
      case ExprType::SelectExpr:
        if (e.Exprs.size() >= 3) {
          mark(e.Exprs[0], BasicType::Bool);
          operands(e.Exprs, 1, 3, want);
        }
        break;
      case ExprType::CallExpr: call(e); break;
      case ExprType::FieldExpr:
        // The type wanted for the selected component says nothing about the whole operand, which
        // is therefore marked by its own type. Indexed values below are treated the same way.
        if (!e.Exprs.empty()) own(e.Exprs[0]);
        break;
      case ExprType::IndexExpr:
        if (e.Exprs.size() >= 2) {
          own(e.Exprs[0]);
          mark(e.Exprs[1], BasicType::Int);
        }
        break;
      default: break;
    }
    // Comes after the operands, so the node's type is worked out once its children carry their
    // flags.
    e.Unsigned = scalarOf(e) == BasicType::Uint;
  }

  void own(ir::Expr& e) { mark(e, scalarOf(e)); }

 private:
  // A constant already marked unsigned counts as typed and so can decide the type of its
  // neighbours in operands.
  static bool untyped(const ir::Expr& e) {
    return (e.Type == ExprType::ConstExpr && !e.Unsigned) || e.Untyped;
  }

  // The first typed operand overrides the wanted type for the untyped ones. In u + 1 with a uint
  // u, the 1 becomes unsigned whatever the context asks for; in 1 + 2 both follow the context.
  void operands(std::vector<ir::Expr>& list, size_t from, size_t to, BasicType want) {
    for (size_t i = from; i < to; i++)
      if (!untyped(list[i])) {
        want = scalarOf(list[i]);
        break;
      }
    for (size_t i = from; i < to; i++) {
      if (untyped(list[i])) {
        mark(list[i], want);
      } else {
        own(list[i]);
      }
    }
  }

  void call(ir::Expr& e) {
    if (e.Exprs.empty()) return;
    const ir::Expr& callee = e.Exprs[0];
    if (callee.Type == ExprType::FuncExpr) {
      const auto& funcs = env_.cs().funcs;
      std::vector<ir::Type> params;
      // An unknown function index leaves params empty, and the arguments then fall back to their
      // own types. Exprs[0] is the callee, so argument i belongs to parameter i - 1.
      if (callee.Index >= 0 && static_cast<size_t>(callee.Index) < funcs.size())
        params = funcs[static_cast<size_t>(callee.Index)].ir.InParams;
      for (size_t i = 1; i < e.Exprs.size(); i++) {
        if (i - 1 < params.size()) {
          mark(e.Exprs[i], params[i - 1].Scalar());
        } else {
          own(e.Exprs[i]);
        }
      }
      return;
    }
    const std::string& n = callee.BuiltinFunc;
    BasicType want = BasicType::None;
    bool ctor = true;
    if (n == "int" || n == "ivec2" || n == "ivec3" || n == "ivec4") {
      want = BasicType::Int;
    } else if (n == "uint" || n == "uvec2" || n == "uvec3" || n == "uvec4") {
      want = BasicType::Uint;
    } else if (n == "float" || n == "vec2" || n == "vec3" || n == "vec4" || n == "mat2" || n == "mat3" ||
               n == "mat4") {
      want = BasicType::Float;
    } else if (n == "bool") {
      want = BasicType::Bool;
    } else {
      ctor = false;
    }
    // Untyped arguments adopt the constructor's scalar type and typed ones keep theirs: uint(1)
    // marks the 1 unsigned, float(1) leaves it unmarked.
    if (ctor) {
      for (size_t i = 1; i < e.Exprs.size(); i++) {
        if (untyped(e.Exprs[i])) {
          mark(e.Exprs[i], want);
        } else {
          own(e.Exprs[i]);
        }
      }
      return;
    }
    // Arguments of other builtins are treated as one group sharing a type, with Int when none of
    // them is typed.
    operands(e.Exprs, 1, e.Exprs.size(), BasicType::Int);
  }

  const BlockEnv& env_;
};

void walk(const ir::Expr& e, const std::function<void(const ir::Expr&)>& f) {
  f(e);
  for (const ir::Expr& c : e.Exprs) walk(c, f);
}

}  // namespace

// Works in two passes because the permitted range of a constant depends on the flag set by the
// first. An error does not stop the second pass, so overflows in several statements are reported
// together. Only expressions held directly by these statements are visited.
bool CompileState::typeConsts(Pos pos, Block& b, Stmts& stmts, const ir::Type& returnType) {
  BlockEnv env(*this, b);
  UnsignedMarker m(env);
  for (ir::Stmt& s : stmts) {
    switch (s.Type) {
      case StmtType::ExprStmt:
        if (!s.Exprs.empty()) m.own(s.Exprs[0]);
        break;
      case StmtType::AssignStmt:
        if (s.Exprs.size() >= 2) {
          // The left side fixes the type for both sides, so it is read before any marking.
          BasicType want = ir::TypeOf(s.Exprs[0], env).Scalar();
          m.mark(s.Exprs[0], want);
          m.mark(s.Exprs[1], want);
        }
        break;
      case StmtType::IfStmt:
        if (!s.Exprs.empty()) m.mark(s.Exprs[0], BasicType::Bool);
        break;
      case StmtType::ForStmt:
        for (ir::Expr& e : s.Exprs) m.mark(e, s.ForVarType.Scalar());
        break;
      case StmtType::ReturnStmt:
        for (ir::Expr& e : s.Exprs) m.mark(e, returnType.Scalar());
        break;
      default: break;
    }
  }
  bool ok = true;
  for (ir::Stmt& s : stmts) {
    for (const ir::Expr& e : s.Exprs) {
      walk(e, [&](const ir::Expr& x) {
        if (x.Type != ExprType::ConstExpr || x.Const.kind() != Kind::Int) return;
        if (x.Unsigned) {
          auto [u, exact] = x.Const.Uint64Val();
          // Uint64Val also reports negative numbers as not exact, so they land here. 3000000000
          // passes this test but would fail the signed one below.
          if (!exact || u > 4294967295ULL) {
            addError(pos, fmt::format("constant {} overflows uint", x.Const.String()));
            ok = false;
          }
        } else {
          auto [i, exact] = x.Const.Int64Val();
          if (!exact || i < -2147483648LL || i > 2147483647LL) {
            addError(pos, fmt::format("constant {} overflows int", x.Const.String()));
            ok = false;
          }
        }
      });
    }
    if (s.Type != StmtType::ForStmt) continue;
    bool isUint = s.ForVarType.Main == BasicType::Uint;
    // The step of a uint loop is stored as a magnitude: -2 becomes 2 before the unsigned range
    // check, and the changed value stays in the statement.
    if (isUint && s.ForDelta && s.ForDelta.kind() == Kind::Int && s.ForDelta.Sign() < 0)
      s.ForDelta = constant::UnaryOp(constant::Op::Sub, s.ForDelta, 0);
    for (const Value* v : {&s.ForInit, &s.ForEnd, &s.ForDelta}) {
      // Null bounds and those that are not of Int kind are left out of the range check.
      if (!*v || v->kind() != Kind::Int) continue;
      if (isUint ? !checkUintConstRange(pos, *v) : !checkIntConstRange(pos, *v)) ok = false;
    }
  }
  return ok;
}

}  // namespace ruvo::shader
