// Programs, registers, compilation, statements and expressions.
#include "ruvo/internal/shaderir/interp/interp.h"

#include <algorithm>

#include "base/scope_exit.h"
#include "ruvo/internal/shaderir/interp/internal.h"

namespace ruvo::shaderir::interp {

namespace {
// Limit on the rounds of one loop execution, 1,048,576. A loop that reaches it simply ends, and
// the statements after it run as usual.
constexpr int kLoopCap = 1 << 20;

// Copies n lanes; runs never overlap except when identical.
inline void copyLanes(state& s, int dst, int src, int n) {
  if (n > 0 && dst != src) std::memmove(&s.r[size_t(dst)], &s.r[size_t(src)], size_t(n) * 4);
}

inline void zero(state& s, int off, int n) {
  if (n > 0) std::memset(&s.r[size_t(off)], 0, size_t(n) * 4);
}

// Needs count of at least 1: with 0 it would return -1. The callers reject types without elements
// before they build a step that uses it.
int64_t clampIndex(int64_t i, int64_t count) {
  if (i < 0) return 0;
  if (i > count - 1) return count - 1;
  return i;
}

// Signedness decides which end a wrapped index clamps to. The word 0xFFFFFFFF reads as -1 when
// signed and ends at element 0; read as unsigned it is 4294967295 and ends at the last element.
inline int64_t indexAt(const state& s, int reg, bool u) {
  uint32_t w = s.r[size_t(reg)];
  return u ? int64_t(w) : int64_t(int32_t(w));
}

BasicType scalarKind(const Type& t) { return t.Scalar(); }

}  // namespace

// Size of a type in registers, and equally in uniform words. Values are packed without padding: a
// struct of a float, a Vec3 and a Mat2 takes 1 + 3 + 4 = 8 lanes. A texture takes one lane for its
// index.
int lanes(const Type& t) {
  switch (t.Main) {
    case BasicType::None: return 0;
    case BasicType::Bool: case BasicType::Int: case BasicType::Float: case BasicType::Uint:
    case BasicType::Texture: return 1;
    case BasicType::Vec2: case BasicType::IVec2: case BasicType::UVec2: return 2;
    case BasicType::Vec3: case BasicType::IVec3: case BasicType::UVec3: return 3;
    case BasicType::Vec4: case BasicType::IVec4: case BasicType::UVec4: case BasicType::Mat2: return 4;
    case BasicType::Mat3: return 9;
    case BasicType::Mat4: return 16;
    case BasicType::Array:
      if (t.Sub.empty() || t.Length <= 0) return 0;
      return t.Length * lanes(t.Sub[0]);
    case BasicType::Struct: {
      int n = 0;
      for (const Type& m : t.Sub) n += lanes(m);
      return n;
    }
  }
  return 0;
}

// Number of parts an index can select, or -1 for a type that cannot be indexed. A Mat3 has 3 parts
// of 3 lanes each, so part 2 starts at lane 6.
int elements(const Type& t) {
  switch (t.Main) {
    case BasicType::Vec2: case BasicType::IVec2: case BasicType::UVec2: case BasicType::Mat2: return 2;
    case BasicType::Vec3: case BasicType::IVec3: case BasicType::UVec3: case BasicType::Mat3: return 3;
    case BasicType::Vec4: case BasicType::IVec4: case BasicType::UVec4: case BasicType::Mat4: return 4;
    case BasicType::Array: return t.Length;
    default: return -1;
  }
}

// Sums the lanes of the members before i. For a float, a Vec3 and a Mat2, member 2 starts at lane
// 4.
int memberOffset(const Type& t, int i) {
  int off = 0;
  for (int j = 0; j < i && j < int(t.Sub.size()); j++) off += lanes(t.Sub[size_t(j)]);
  return off;
}

int stride(const Type& t) { return lanes(t) == 1 ? 0 : 1; }

std::vector<int> UniformWords(const shaderir::Program& p) {
  std::vector<int> out;
  out.reserve(p.Uniforms.size());
  for (const Type& t : p.Uniforms) out.push_back(lanes(t));
  return out;
}

// Swallows the control value, so a return in the callee does not also end the caller. A discard
// travels through s.discard instead: the caller's statement finishes, then its own block sees the
// flag and stops.
control function::run(state& s) const {
  for (const stmtFn& st : body) {
    control c = st(s);
    if (c != controlNext || s.discard) break;
  }
  return controlNext;
}

// Passes the first control value other than controlNext outward. A discard raised inside a called
// function becomes controlReturn here, which also unwinds the loops and blocks around it.
control runBlock(state& s, const std::vector<stmtFn>& b) {
  for (const stmtFn& st : b) {
    control c = st(s);
    if (c != controlNext) return c;
    if (s.discard) return controlReturn;
  }
  return controlNext;
}

// Turns a constant into its register word at compile time. Only a Bool target rejects a value of
// another kind; for numbers, a constant that cannot be converted becomes 0.
uint32_t constBits(const constant::Value& c, BasicType kind) {
  using constant::Kind;
  if (kind == BasicType::Bool) {
    if (c.kind() == Kind::Bool) return c.BoolVal() ? 1 : 0;
    if (!c.present() || c.kind() == Kind::Unknown) return 0;
    fail("{} not a Bool", c.String());
  }
  if (kind == BasicType::Float) {
    constant::Value f = constant::ToFloat(c);
    if (f.kind() != Kind::Float && f.kind() != Kind::Int) return 0;
    return W(float(f.Float64Val()));
  }
  constant::Value i = constant::ToInt(c);
  if (i.kind() != Kind::Int) return 0;
  auto [v, exact] = i.Int64Val();
  // Keeps the low 32 bits: -1 becomes 0xFFFFFFFF, and 4294967301 becomes 5. Integers too large for
  // int64 take the unsigned path below.
  if (exact) return uint32_t(uint64_t(v));
  return uint32_t(i.Uint64Val().first);
}

// ---- environment ----

Type env::FuncReturn(int index) const {
  auto it = c_->funcs.find(index);
  if (it == c_->funcs.end()) return Type();
  return it->second->f->Return;
}

// Throws compileError for an unknown index, whereas the other two lookups return an empty Type.
Type env::LocalType(int index) const { return c_->local(fn_, index).t; }

Type env::UniformType(int index) const {
  if (index < 0 || size_t(index) >= c_->p->Uniforms.size()) return Type();
  return c_->p->Uniforms[size_t(index)];
}

// ---- compiler ----

slot compiler::alloc(const Type& t) {
  slot s{size, lanes(t), t};
  size += s.n;
  return s;
}

// Reserves the parameter and return registers without touching the body, which is all that call
// needs to know about a callee. Because there is one set per function, two activations of the same
// function cannot be live at once.
std::unique_ptr<function> compiler::declare(const Func& f) {
  auto fn = std::make_unique<function>();
  fn->f = &f;
  for (const Type& t : f.InParams) fn->params.push_back(alloc(t));
  for (const Type& t : f.OutParams) fn->params.push_back(alloc(t));
  if (f.Return.Main != BasicType::None) fn->ret = alloc(f.Return);
  return fn;
}

// Searches from the innermost scope outwards, then the parameters, whose indices start at 0 with
// the in-parameters before the out-parameters.
slot compiler::local(function* fn, int index) {
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    auto f = it->find(index);
    if (f != it->end()) return f->second;
  }
  if (index >= 0 && size_t(index) < fn->params.size()) return fn->params[size_t(index)];
  fail("no local {}", index);
}

// The scope is open only while the block's statements are compiled; the steps keep the register
// offsets they looked up. A null block yields an empty list, which runs as a no-op.
std::vector<stmtFn> compiler::block(function* fn, const Block* b) {
  std::vector<stmtFn> out;
  if (!b) return out;
  scopes.emplace_back();
  // Neighbouring slots are merged to save calls: a Vec3 at register 10 and a float at 13 become
  // one run of 4 lanes from 10. The zeroing is the block's first step, so locals start at zero on
  // every entry, including each round of a loop body.
  std::vector<std::pair<int, int>> zeroRuns;
  for (size_t i = 0; i < b->LocalVars.size(); i++) {
    int idx = b->LocalVarIndexOffset + int(i);
    const Type& t = b->LocalVars[i];
    if (t.Main != BasicType::None) {
      slot s = alloc(t);
      scopes.back()[idx] = s;
      if (s.n > 0) {
        if (!zeroRuns.empty() && zeroRuns.back().first + zeroRuns.back().second == s.off)
          zeroRuns.back().second += s.n;
        else
          zeroRuns.emplace_back(s.off, s.n);
      }
      continue;
    }
    // A variable with no type of its own is the counter of a loop in this block and takes its type
    // from that statement. It needs no zeroing, since the loop sets it first. If no loop claims
    // the index, it gets a slot of zero lanes.
    const Stmt* loopStmt = nullptr;
    for (const Stmt& st : b->Stmts)
      if (st.Type == StmtType::ForStmt && st.ForVarIndex == idx) loopStmt = &st;
    scopes.back()[idx] = loopStmt ? alloc(loopStmt->ForVarType) : alloc(Type());
  }
  if (!zeroRuns.empty()) {
    out.push_back([zeroRuns](state& s) {
      for (auto [off, n] : zeroRuns) zero(s, off, n);
      return controlNext;
    });
  }
  for (const Stmt& st : b->Stmts) {
    stmtFn f = stmt(fn, st, *b);
    // stmt returns an empty function for a statement that does nothing at run time.
    if (f) out.push_back(std::move(f));
  }
  scopes.pop_back();
  return out;
}

stmtFn compiler::stmt(function* fn, const Stmt& st, const Block&) {
  auto exprAt = [&](size_t i) -> const Expr& {
    if (i >= st.Exprs.size()) fail("unexpected statement {}", int(st.Type));
    return st.Exprs[i];
  };
  switch (st.Type) {
    case StmtType::ExprStmt: {
      operand o = expr(fn, exprAt(0));
      // Without a run step the expression only names existing registers, so evaluating it has no
      // effect.
      if (!o.run) return nullptr;
      return [run = o.run](state& s) {
        run(s);
        return controlNext;
      };
    }
    case StmtType::BlockStmt: {
      auto b = block(fn, st.Blocks.empty() ? nullptr : st.Blocks[0].get());
      return [b = std::move(b)](state& s) { return runBlock(s, b); };
    }
    case StmtType::AssignStmt:
      return assign(fn, exprAt(0), exprAt(1));
    case StmtType::InitStmt: {
      slot l = local(fn, st.InitIndex);
      return [off = l.off, n = l.n](state& s) {
        zero(s, off, n);
        return controlNext;
      };
    }
    case StmtType::IfStmt: {
      operand c = expr(fn, exprAt(0));
      auto th = block(fn, st.Blocks.size() > 0 ? st.Blocks[0].get() : nullptr);
      auto el = block(fn, st.Blocks.size() > 1 ? st.Blocks[1].get() : nullptr);
      return [c = std::move(c), th = std::move(th), el = std::move(el)](state& s) {
        eval(s, c);
        return runBlock(s, s.r[size_t(c.off)] != 0 ? th : el);
      };
    }
    case StmtType::ForStmt:
      return loop(fn, st);
    case StmtType::ContinueStmt:
      return [](state&) { return controlContinue; };
    case StmtType::BreakStmt:
      return [](state&) { return controlBreak; };
    case StmtType::ReturnStmt: {
      if (st.Exprs.empty()) return [](state&) { return controlReturn; };
      operand o = expr(fn, st.Exprs[0]);
      // The value is left in the function's ret registers, where call or Color picks it up once
      // the body has ended.
      int n = std::min(fn->ret.n, lanes(o.t));
      return [o = std::move(o), dst = fn->ret.off, n](state& s) {
        eval(s, o);
        copyLanes(s, dst, o.off, n);
        return controlReturn;
      };
    }
    case StmtType::DiscardStmt:
      return [](state& s) {
        s.discard = true;
        return controlReturn;
      };
  }
  fail("unexpected statement {}", int(st.Type));
}

// With exactly two expressions, start and bound are computed at run time; otherwise they come from
// the constants ForInit and ForEnd. The step is a constant in both cases.
stmtFn compiler::loop(function* fn, const Stmt& st) {
  slot counter = local(fn, st.ForVarIndex);
  operand start, bound;
  if (st.Exprs.size() == 2) {
    start = expr(fn, st.Exprs[0]);
    bound = expr(fn, st.Exprs[1]);
  } else {
    start = constant(st.ForInit, st.ForVarType);
    bound = constant(st.ForEnd, st.ForVarType);
  }
  operand step = constant(st.ForDelta, st.ForVarType);
  BasicType k = scalarKind(st.ForVarType);
  arithFn add = arith(Op::Add, k);
  compareFn cmp = compare(st.ForOp, k);
  auto body = block(fn, st.Blocks.empty() ? nullptr : st.Blocks[0].get());
  // Rejects a counter without lanes, since the steps below read and write its first register.
  if (counter.n < 1) fail("no local {}", st.ForVarIndex);
  return [=, body = std::move(body)](state& s) {
    eval(s, start);
    eval(s, step);
    uint32_t& c = s.r[size_t(counter.off)];
    c = s.r[size_t(start.off)];
    for (int i = 0; i < kLoopCap; i++) {
      // The bound is evaluated before each round, so the body can change it; start and step are
      // evaluated once.
      eval(s, bound);
      if (!cmp(s.r[size_t(counter.off)], s.r[size_t(bound.off)])) break;
      control r = runBlock(s, body);
      if (r == controlBreak) break;
      // Break ends only this loop, while return, which also stands for a discard, has to reach the
      // enclosing function.
      if (r == controlReturn) return controlReturn;
      // A continue lands here too, so the counter still advances. It is read from its register
      // again because the body may have assigned to it.
      s.r[size_t(counter.off)] = add(s.r[size_t(counter.off)], s.r[size_t(step.off)]);
    }
    return controlNext;
  };
}

// A local target takes the lanes directly. Any other target goes through a temporary, because v
// may be a view of a local, and storing evaluates base and index expressions whose calls can
// change that local through out-parameters.
stmtFn compiler::assign(function* fn, const Expr& target, const Expr& value) {
  operand v = expr(fn, value);
  int m = lanes(v.t);
  if (target.Type == ExprType::LocalExpr) {
    slot l = local(fn, target.Index);
    int n = std::min(m, l.n);
    return [v = std::move(v), dst = l.off, n](state& s) {
      eval(s, v);
      copyLanes(s, dst, v.off, n);
      return controlNext;
    };
  }
  slot tmp = alloc(v.t);
  storeFn store = lvalue(fn, target);
  return [v = std::move(v), tmp, m, store = std::move(store)](state& s) {
    eval(s, v);
    copyLanes(s, tmp.off, v.off, m);
    store(s, tmp.off);
    return controlNext;
  };
}

storeFn compiler::lvalue(function* fn, const Expr& target) {
  switch (target.Type) {
    case ExprType::LocalExpr: {
      slot l = local(fn, target.Index);
      return [off = l.off, n = l.n](state& s, int src) { copyLanes(s, off, src, n); };
    }
    case ExprType::FieldExpr: {
      if (target.Exprs.size() < 2) fail("cannot assign to expression {}", int(target.Type));
      operand base = expr(fn, target.Exprs[0]);
      slot tmp = alloc(base.t);
      storeFn inner = lvalue(fn, target.Exprs[0]);
      std::vector<int> sel = selection(fn, target.Exprs[1], base.t);
      return [base = std::move(base), tmp, inner = std::move(inner), sel = std::move(sel)](state& s,
                                                                                          int src) {
        eval(s, base);
        copyLanes(s, tmp.off, base.off, tmp.n);
        for (size_t i = 0; i < sel.size(); i++) s.r[size_t(tmp.off + sel[i])] = s.r[size_t(src) + i];
        inner(s, tmp.off);
      };
    }
    case ExprType::IndexExpr: {
      if (target.Exprs.size() < 2) fail("cannot assign to expression {}", int(target.Type));
      Type rt = typeOf(fn, target);
      int c = lanes(rt);
      operand base = expr(fn, target.Exprs[0]);
      int d = elements(base.t);
      // With this check, any index clamped to 0..d-1 selects c lanes that lie inside the base.
      if (d < 1 || c * d > lanes(base.t)) fail("cannot assign to expression {}", int(target.Type));
      operand idx = expr(fn, target.Exprs[1]);
      bool u = scalarKind(idx.t) == BasicType::Uint;
      storeFn inner = lvalue(fn, target.Exprs[0]);
      slot tmp = alloc(base.t);
      return [base = std::move(base), idx = std::move(idx), inner = std::move(inner), tmp, c, d,
              u](state& s, int src) {
        eval(s, base);
        eval(s, idx);
        copyLanes(s, tmp.off, base.off, tmp.n);
        // For an array of four Vec3, index 7 clamps to 3 and the store hits lanes 9 to 11.
        int64_t i = clampIndex(indexAt(s, idx.off, u), d);
        copyLanes(s, tmp.off + int(c * i), src, c);
        inner(s, tmp.off);
      };
    }
    default:
      fail("cannot assign to expression {}", int(target.Type));
  }
}

// Handles scalars only: the slot has the scalar kind of t and one lane. The word is worked out
// now, but a step still has to write it, as a register file comes with no constants loaded.
operand compiler::constant(const constant::Value& c, const Type& t) {
  BasicType k = scalarKind(t);
  slot s = alloc(Type(k));
  uint32_t w = constBits(c, k);
  operand o;
  o.off = s.off;
  o.t = Type(k);
  o.run = [off = s.off, w](state& st) { st.r[size_t(off)] = w; };
  return o;
}

operand compiler::expr(function* fn, const Expr& e) {
  switch (e.Type) {
    case ExprType::ConstExpr:
      return constant(e.Const, typeOf(fn, e));
    case ExprType::UniformExpr: {
      if (e.Index < 0 || size_t(e.Index) >= p->Uniforms.size()) fail("unexpected expression {}", int(e.Type));
      slot s = alloc(p->Uniforms[size_t(e.Index)]);
      // Color refuses inputs with fewer than words_ words, which keeps this copy within the
      // uniform data.
      int first = uniforms[size_t(e.Index)];
      operand o;
      o.off = s.off;
      o.t = s.t;
      o.run = [s, first](state& st) {
        std::memcpy(&st.r[size_t(s.off)], st.in->Uniforms.data() + first, size_t(s.n) * 4);
      };
      return o;
    }
    case ExprType::TextureExpr: {
      slot s = alloc(Type(BasicType::Texture));
      operand o;
      o.off = s.off;
      o.t = s.t;
      o.run = [off = s.off, w = uint32_t(e.Index)](state& st) { st.r[size_t(off)] = w; };
      return o;
    }
    // No copy and no step: the operand is the local's own registers. A later write to the local
    // therefore shows through it.
    case ExprType::LocalExpr: {
      slot l = local(fn, e.Index);
      operand o;
      o.off = l.off;
      o.t = l.t;
      return o;
    }
    case ExprType::UnaryExpr:
      return unary(fn, e);
    case ExprType::BinaryExpr:
      return binary(fn, e);
    // Both arms are evaluated before the condition picks which one is copied. The result takes the
    // type of the first arm.
    case ExprType::SelectExpr: {
      if (e.Exprs.size() < 3) fail("unexpected expression {}", int(e.Type));
      operand c = expr(fn, e.Exprs[0]);
      operand a = expr(fn, e.Exprs[1]);
      operand b = expr(fn, e.Exprs[2]);
      slot r = alloc(a.t);
      int nb = std::min(r.n, lanes(b.t));
      operand o;
      o.off = r.off;
      o.t = r.t;
      o.run = [c = std::move(c), a = std::move(a), b = std::move(b), r, nb](state& s) {
        eval(s, c);
        eval(s, a);
        eval(s, b);
        if (s.r[size_t(c.off)] != 0)
          copyLanes(s, r.off, a.off, r.n);
        else
          copyLanes(s, r.off, b.off, nb);
      };
      return o;
    }
    case ExprType::CallExpr:
      if (e.Exprs.empty()) fail("unexpected expression {}", int(e.Type));
      if (e.Exprs[0].Type == ExprType::FuncExpr) return call(fn, e);
      return builtin(fn, e);
    case ExprType::FieldExpr:
      return field(fn, e);
    case ExprType::IndexExpr:
      return index(fn, e);
    default:
      break;
  }
  fail("unexpected expression {}", int(e.Type));
}

// Lists the lanes, relative to the base, that a swizzle or a struct member selects. The swizzle zx
// gives 2, 0 and xx gives 0, 0; a member gives a consecutive run. A letter beyond the base's lanes
// is a compile error.
std::vector<int> compiler::selection(function* fn, const Expr& sel, const Type& base) {
  (void)fn;
  std::vector<int> out;
  int n = lanes(base);
  if (sel.Type == ExprType::SwizzleExpr) {
    for (char ch : sel.Swizzling) {
      int l = ch == 'x' ? 0 : ch == 'y' ? 1 : ch == 'z' ? 2 : ch == 'w' ? 3 : -1;
      if (l < 0 || l >= n) fail("unexpected expression {}", int(sel.Type));
      out.push_back(l);
    }
    if (out.empty()) fail("unexpected expression {}", int(sel.Type));
    return out;
  }
  if (sel.Type == ExprType::MemberExpr) {
    if (base.Main != BasicType::Struct || sel.Index < 0 || size_t(sel.Index) >= base.Sub.size())
      fail("unexpected expression {}", int(sel.Type));
    int off = memberOffset(base, sel.Index);
    int m = lanes(base.Sub[size_t(sel.Index)]);
    for (int i = 0; i < m; i++) out.push_back(off + i);
    return out;
  }
  fail("unexpected expression {}", int(sel.Type));
}

operand compiler::field(function* fn, const Expr& e) {
  if (e.Exprs.size() < 2) fail("unexpected expression {}", int(e.Type));
  operand base = expr(fn, e.Exprs[0]);
  Type rt = typeOf(fn, e);
  std::vector<int> sel = selection(fn, e.Exprs[1], base.t);
  bool contiguous = true;
  for (size_t i = 1; i < sel.size(); i++)
    if (sel[i] != sel[i - 1] + 1) contiguous = false;
  // Consecutive lanes need no copy: yz of a vector at register 20 is simply the operand at 21.
  // Others, such as zx, are gathered into a slot of their own.
  if (contiguous) {
    operand o;
    o.run = base.run;
    o.off = base.off + (sel.empty() ? 0 : sel[0]);
    o.t = rt;
    return o;
  }
  slot r = alloc(rt);
  operand o;
  o.off = r.off;
  o.t = rt;
  o.run = [base = std::move(base), sel = std::move(sel), r](state& s) {
    eval(s, base);
    for (size_t i = 0; i < sel.size(); i++) s.r[size_t(r.off) + i] = s.r[size_t(base.off + sel[i])];
  };
  return o;
}

operand compiler::index(function* fn, const Expr& e) {
  if (e.Exprs.size() < 2) fail("unexpected expression {}", int(e.Type));
  Type rt = typeOf(fn, e);
  int c = lanes(rt);
  const Expr& be = e.Exprs[0];
  const Expr& ie = e.Exprs[1];
  Type bt = typeOf(fn, be);
  int d = elements(bt);
  if (d < 1 || c * d > lanes(bt)) fail("unexpected expression {}", int(e.Type));
  // An indexed uniform is read straight from the inputs, so only the chosen element is copied and
  // not the whole uniform. With first 8, c 4 and index 2, it reads words 16 to 19.
  if (be.Type == ExprType::UniformExpr) {
    if (be.Index < 0 || size_t(be.Index) >= p->Uniforms.size()) fail("unexpected expression {}", int(be.Type));
    operand idx = expr(fn, ie);
    bool u = scalarKind(idx.t) == BasicType::Uint;
    int first = uniforms[size_t(be.Index)];
    slot r = alloc(rt);
    operand o;
    o.off = r.off;
    o.t = rt;
    o.run = [idx = std::move(idx), u, first, c, d, r](state& s) {
      eval(s, idx);
      int64_t i = clampIndex(indexAt(s, idx.off, u), d);
      std::memcpy(&s.r[size_t(r.off)], s.in->Uniforms.data() + first + c * i, size_t(c) * 4);
    };
    return o;
  }
  // A constant index is clamped at compile time, so the result is a view into the base with no
  // step of its own.
  if (ie.Type == ExprType::ConstExpr) {
    operand base = expr(fn, be);
    constant::Value iv = constant::ToInt(ie.Const);
    int64_t n = 0;
    if (iv.kind() == constant::Kind::Int) {
      auto [v, exact] = iv.Int64Val();
      // An integer too large for int64 saturates by its sign, so that the clamp below still picks
      // the correct end.
      n = exact ? v : (iv.Sign() < 0 ? INT64_MIN : INT64_MAX);
    }
    n = clampIndex(n, d);
    operand o;
    o.run = base.run;
    o.off = base.off + int(c * n);
    o.t = rt;
    return o;
  }
  operand base = expr(fn, be);
  operand idx = expr(fn, ie);
  bool u = scalarKind(idx.t) == BasicType::Uint;
  slot r = alloc(rt);
  operand o;
  o.off = r.off;
  o.t = rt;
  o.run = [base = std::move(base), idx = std::move(idx), u, c, d, r](state& s) {
    eval(s, base);
    eval(s, idx);
    int64_t i = clampIndex(indexAt(s, idx.off, u), d);
    copyLanes(s, r.off, base.off + int(c * i), c);
  };
  return o;
}

// Calls work by copying through the callee's fixed registers. Exprs holds the function, then the
// in-arguments, then the out-arguments, which must be plain locals.
operand compiler::call(function* fn, const Expr& e) {
  auto it = funcs.find(e.Exprs[0].Index);
  if (it == funcs.end()) fail("call of a function not compiled");
  function* callee = it->second;
  size_t k = callee->f->InParams.size();
  struct arg {
    operand o;
    slot tmp;
  };
  std::vector<arg> ins;
  for (size_t i = 1; i <= k && i < e.Exprs.size(); i++) {
    operand o = expr(fn, e.Exprs[i]);
    // Each argument gets its own temporary, since evaluating a later one may call the same
    // function. In f(a, f(b, c)) the inner call overwrites f's parameters, so they may be filled
    // only after all arguments are evaluated.
    slot t = alloc(o.t);
    ins.push_back({std::move(o), t});
  }
  std::vector<std::pair<slot, slot>> outs;  // callee parameter, caller local
  for (size_t i = k + 1; i < e.Exprs.size(); i++) {
    const Expr& a = e.Exprs[i];
    if (a.Type != ExprType::LocalExpr) fail("cannot assign to expression {}", int(a.Type));
    // Skips the function at Exprs[0]: with two in-parameters, Exprs[3] matches params[2], the
    // first out-parameter.
    size_t pi = i - 1;
    if (pi >= callee->params.size()) fail("call of a function not compiled");
    outs.emplace_back(callee->params[pi], local(fn, a.Index));
  }
  slot res;
  if (callee->f->Return.Main != BasicType::None) res = alloc(callee->f->Return);
  std::vector<slot> params(callee->params.begin(), callee->params.begin() + std::min(k, callee->params.size()));
  operand o;
  o.off = res.off;
  o.t = callee->f->Return;
  o.run = [ins = std::move(ins), outs = std::move(outs), params = std::move(params), callee, res](state& s) {
    for (const arg& a : ins) {
      eval(s, a.o);
      copyLanes(s, a.tmp.off, a.o.off, a.tmp.n);
    }
    for (size_t i = 0; i < ins.size() && i < params.size(); i++)
      copyLanes(s, params[i].off, ins[i].tmp.off, std::min(params[i].n, ins[i].tmp.n));
    // Out-parameters start at zero on every call, so a function that does
    // not write one hands back zero rather than a value of an earlier call.
    for (const auto& [p, l] : outs) zero(s, p.off, p.n);
    callee->run(s);
    // The caller's locals change only after the body has ended, so the callee cannot see its own
    // out-writes through them.
    for (const auto& [p, l] : outs) copyLanes(s, l.off, p.off, std::min(p.n, l.n));
    // The result moves to a slot owned by this call site. In f(x) + f(y) the second call
    // overwrites ret, and the first result would be lost without the copy.
    if (res.n > 0) copyLanes(s, res.off, callee->ret.off, std::min(res.n, callee->ret.n));
  };
  return o;
}

// ---- programs ----

Program::Program() = default;
Program::~Program() = default;

// Compiles in two passes, first declaring each function and then building the bodies. Failures
// come back as an error result.
base::Result<std::shared_ptr<const Program>> New(const shaderir::Program& p) {
  auto lib = std::make_shared<shaderir::Program::Library>(p.FragmentLibrary());
  if (!lib->hasEntry) return base::Errorf("interp: the program has no fragment entry point");
  std::shared_ptr<Program> out(new Program());
  try {
    compiler c(&lib->program);
    for (int n : UniformWords(lib->program)) {
      // A running sum: uniforms of 4, 16 and 1 words start at 0, 4 and 20, and words ends at 21.
      c.uniforms.push_back(c.words);
      c.words += n;
    }
    std::vector<const Func*> list = lib->funcs;
    // The list's last entry is the library's copy of the entry; keep the
    // entry record alive with the program.
    for (const Func* f : list) {
      auto fn = c.declare(*f);
      // The map borrows the pointer. Moving the unique_ptr into funcs_ afterwards does not move
      // the function itself, so the pointer stays valid.
      c.funcs[f->Index] = fn.get();
      out->funcs_.push_back(std::move(fn));
    }
    // Bodies come after all declarations, so a call may name a function that stands later in the
    // list. Its step keeps a pointer to the callee and reads the body only when it runs.
    for (auto& fn : out->funcs_) fn->body = c.block(fn.get(), fn->f->Block.get());
    out->entry_ = out->funcs_.back().get();
    // Color relies on this: it writes the position into the first parameter and reads four lanes
    // from ret.
    if (out->entry_->params.empty() || out->entry_->ret.n != 4) fail("unexpected entry");
    out->position_ = out->entry_->params[0].off;
    for (size_t i = 1; i < out->entry_->f->InParams.size(); i++)
      out->varyings_.emplace_back(out->entry_->params[i].off, out->entry_->params[i].n);
    out->words_ = c.words;
    // Must follow the last body, because temporaries are still being allocated until then.
    out->regs_ = c.size;
  } catch (const compileError& e) {
    return base::Errorf("interp: {}", e.what());
  } catch (const std::exception& e) {
    // A fault of the compiler itself is reported, not raised.
    return base::Errorf("interp: {}", e.what());
  }
  // The compiled steps refer to the library's functions and types.
  out->lib_ = std::move(lib);
  // Every state of the pool is created with regs_ registers, so the pool can be made only once the
  // final count is known.
  out->pool_ = std::make_unique<statePool>(out->regs_);
  return std::shared_ptr<const Program>(std::move(out));
}

// Runs the entry once for one pixel. The bool is false when the pixel was discarded or the inputs
// hold too few uniform words; the colour is then all zeros.
std::pair<std::array<float, 4>, bool> Program::Color(const Inputs& in,
                                                      const std::array<float, 4>& position,
                                                      std::span<const float> varyings) const {
  std::unique_ptr<state> s = pool_->get();
  // Declared after s, so it runs before s is destroyed, and it returns the state on early exits as
  // well.
  base::ScopeExit giveBack([this, &s] { pool_->put(std::move(s)); });
  if (in.Uniforms.size() < size_t(words_)) return {{0, 0, 0, 0}, false};
  s->in = &in;
  // The state may come from a run that ended in a discard; a flag left set would stop this one
  // after its first statement.
  s->discard = false;
  for (int i = 0; i < 4; i++) s->r[size_t(position_ + i)] = W(position[size_t(i)]);
  // Every varying lane is written on every call: lanes without a value are
  // zero, never left over from an earlier pixel.
  size_t next = 0;
  // Varyings are consumed in parameter order as one flat list: a Vec2 followed by a float takes
  // values 0 and 1, then 2. Surplus values are ignored.
  for (auto [off, n] : varyings_) {
    for (int k = 0; k < n; k++)
      s->r[size_t(off + k)] = next < varyings.size() ? W(varyings[next++]) : 0;
  }
  entry_->run(*s);
  if (s->discard) return {{0, 0, 0, 0}, false};
  std::array<float, 4> c{};
  for (int i = 0; i < 4; i++) c[size_t(i)] = F(s->r[size_t(entry_->ret.off + i)]);
  return {c, true};
}

}  // namespace ruvo::shaderir::interp
