// Operators: the lane kernels of arithmetic and comparison, unary and binary
// expressions and the matrix product.
#include <cmath>

#include "ruvo/internal/shaderir/interp/internal.h"

namespace ruvo::shaderir::interp {

namespace {

// Turns operator expressions into closures that run over a flat array of 32-bit lanes.
// compiler::unary and compiler::binary compile their operands first, then normally reserve a
// result slot and return an operand whose run evaluates the inputs and fills that slot. The kernel
// is picked once through arith or compare while compiling, so the lane loops no longer look at
// type or operator. Kernels take raw words and reinterpret them as signed or float where the kind
// needs it. Matrix products leave the lane-by-lane path for matrixMul.
inline int32_t I(uint32_t w) { return int32_t(w); }

// Integer arithmetic runs on unsigned words: wrap-around is defined there.
uint32_t addU(uint32_t a, uint32_t b) { return a + b; }
uint32_t subU(uint32_t a, uint32_t b) { return a - b; }
// The low 32 bits of a product are the same for signed and unsigned inputs, so Int and Uint share
// this kernel. 0xffffffff times 2 gives 0xfffffffe, which read as signed is -1 * 2 = -2.
uint32_t mulU(uint32_t a, uint32_t b) { return uint32_t(uint64_t(a) * uint64_t(b)); }
// Division by zero and the one quotient that does not fit, the lowest int by -1, are undefined in
// C++ and may trap, so both yield 0 before the division is reached.
uint32_t divI(uint32_t a, uint32_t b) {
  if (b == 0 || (a == 0x80000000u && b == 0xffffffffu)) return 0;
  return uint32_t(I(a) / I(b));
}
// A divisor of -1 leaves remainder 0 for every dividend, so the early return is exact and also
// avoids the undefined lowest int % -1. Otherwise the sign follows the dividend: -7 % 3 gives -1.
uint32_t modI(uint32_t a, uint32_t b) {
  if (b == 0 || b == 0xffffffffu) return 0;
  return uint32_t(I(a) % I(b));
}
uint32_t divU(uint32_t a, uint32_t b) { return b == 0 ? 0 : a / b; }
uint32_t modU(uint32_t a, uint32_t b) { return b == 0 ? 0 : a % b; }
uint32_t addF(uint32_t a, uint32_t b) { return W(F(a) + F(b)); }
uint32_t subF(uint32_t a, uint32_t b) { return W(F(a) - F(b)); }
uint32_t mulF(uint32_t a, uint32_t b) { return W(F(a) * F(b)); }
uint32_t divF(uint32_t a, uint32_t b) { return W(F(a) / F(b)); }
// Shifting a 32-bit word by 32 or more is undefined, so only the low five bits of the count are
// used: 33 shifts by 1.
uint32_t shl(uint32_t a, uint32_t b) { return a << (b & 31); }
uint32_t shrI(uint32_t a, uint32_t b) {
  // Arithmetic shift written without relying on signed right shifts.
  uint32_t n = b & 31;
  uint32_t r = a >> n;
  // Fills the vacated top bits with the sign. For -8 (0xfffffff8) shifted by 1, r is 0x7ffffffc,
  // the mask is 0x80000000 and the result 0xfffffffc, which is -4.
  if ((a & 0x80000000u) && n) r |= ~(0xffffffffu >> n);
  return r;
}
uint32_t shrU(uint32_t a, uint32_t b) { return a >> (b & 31); }
uint32_t andB(uint32_t a, uint32_t b) { return a & b; }
uint32_t andNot(uint32_t a, uint32_t b) { return a & ~b; }
uint32_t xorB(uint32_t a, uint32_t b) { return a ^ b; }
uint32_t orB(uint32_t a, uint32_t b) { return a | b; }

bool ltI(uint32_t a, uint32_t b) { return I(a) < I(b); }
bool ltF(uint32_t a, uint32_t b) { return F(a) < F(b); }
bool ltU(uint32_t a, uint32_t b) { return a < b; }
// Compares values, not words: 0.0 equals -0.0 though their bits differ, and a NaN equals nothing,
// itself included.
bool eqF(uint32_t a, uint32_t b) { return F(a) == F(b); }
bool eqW(uint32_t a, uint32_t b) { return a == b; }

template <compareFn lt, compareFn eq>
struct cmps {
  static bool less(uint32_t a, uint32_t b) { return lt(a, b); }
  // Built as lt or eq rather than !lt(b, a), which would come out true for a NaN operand.
  static bool lessEq(uint32_t a, uint32_t b) { return lt(a, b) || eq(a, b); }
  static bool greater(uint32_t a, uint32_t b) { return lt(b, a); }
  static bool greaterEq(uint32_t a, uint32_t b) { return lt(b, a) || eq(a, b); }
  static bool equal(uint32_t a, uint32_t b) { return eq(a, b); }
  static bool notEqual(uint32_t a, uint32_t b) { return !eq(a, b); }
  static compareFn pick(Op op) {
    switch (op) {
      case Op::Less: return less;
      case Op::LessEqual: return lessEq;
      case Op::Greater: return greater;
      case Op::GreaterEqual: return greaterEq;
      case Op::Equal: case Op::VecEqual: return equal;
      case Op::NotEqual: case Op::VecNotEqual: return notEqual;
      default: return nullptr;
    }
  }
};

}  // namespace

arithFn arith(Op op, BasicType k) {
  bool isInt = k == BasicType::Int, isF = k == BasicType::Float, isU = k == BasicType::Uint;
  switch (op) {
    case Op::Add: if (isF) return addF; if (isInt || isU) return addU; break;
    case Op::Sub: if (isF) return subF; if (isInt || isU) return subU; break;
    case Op::Mul: case Op::MatMul: if (isF) return mulF; if (isInt || isU) return mulU; break;
    case Op::Div: if (isF) return divF; if (isInt) return divI; if (isU) return divU; break;
    case Op::Mod: if (isInt) return modI; if (isU) return modU; break;
    case Op::Shl: return shl;
    case Op::Shr: return isInt ? shrI : shrU;
    // Bitwise and serves the logical form as long as boolean lanes hold 0 or 1, which is what the
    // comparisons below write. Both sides have been evaluated by then, so nothing short-circuits.
    case Op::BitAnd: case Op::LogicalAnd: return andB;
    case Op::AndNot: return andNot;
    case Op::BitXor: return xorB;
    case Op::BitOr: case Op::LogicalOr: return orB;
    default: break;
  }
  fail("unexpected operator {} on {}", int(op), int(k));
}

// Kinds other than Int and Float, Bool among them, compare as unsigned words.
compareFn compare(Op op, BasicType k) {
  compareFn f = k == BasicType::Int     ? cmps<ltI, eqW>::pick(op)
                : k == BasicType::Float ? cmps<ltF, eqF>::pick(op)
                                        : cmps<ltU, eqW>::pick(op);
  if (!f) fail("unexpected comparison {}", int(op));
  return f;
}

operand compiler::unary(function* fn, const Expr& e) {
  if (e.Exprs.empty()) fail("unexpected unary operator {}", int(e.Op));
  operand x = expr(fn, e.Exprs[0]);
  uint32_t (*k)(uint32_t) = nullptr;
  switch (e.Op) {
    case Op::Add: return x;
    case Op::Sub:
      // A float is negated through its sign bit, so 0.0 becomes -0.0. An integer wraps, and the
      // lowest int negates to itself.
      if (x.t.Scalar() == BasicType::Float)
        k = [](uint32_t w) { return w ^ 0x80000000u; };
      else
        k = [](uint32_t w) { return 0u - w; };
      break;
    case Op::Not: k = [](uint32_t w) { return w ^ 1u; }; break;
    case Op::Complement: k = [](uint32_t w) { return ~w; }; break;
    default: fail("unexpected unary operator {}", int(e.Op));
  }
  slot r = alloc(x.t);
  operand o;
  o.off = r.off;
  o.t = r.t;
  o.run = [x = std::move(x), k, r](state& s) {
    eval(s, x);
    for (int i = 0; i < r.n; i++) s.r[size_t(r.off + i)] = k(s.r[size_t(x.off + i)]);
  };
  return o;
}

operand compiler::binary(function* fn, const Expr& e) {
  if (e.Exprs.size() < 2) fail("unexpected operator {} on {}", int(e.Op), 0);
  operand l = expr(fn, e.Exprs[0]);
  operand r = expr(fn, e.Exprs[1]);
  Type rt = typeOf(fn, e);
  slot res = alloc(rt);
  BasicType k = l.t.Scalar();
  int ln = lanes(l.t), rn = lanes(r.t);
  // A matrix times a scalar fails the lane test and is scaled lane by lane with mulF further down.
  if (e.Op == Op::MatMul && (l.t.IsMatrix() || r.t.IsMatrix()) && ln >= 2 && rn >= 2)
    return matrixMul(std::move(l), std::move(r), res);
  operand o;
  o.off = res.off;
  o.t = rt;
  switch (e.Op) {
    case Op::Less: case Op::LessEqual: case Op::Greater: case Op::GreaterEqual: {
      compareFn c = compare(e.Op, k);
      o.run = [l = std::move(l), r = std::move(r), c, dst = res.off](state& s) {
        eval(s, l);
        eval(s, r);
        s.r[size_t(dst)] = c(s.r[size_t(l.off)], s.r[size_t(r.off)]) ? 1 : 0;
      };
      return o;
    }
    case Op::Equal: case Op::NotEqual: case Op::VecEqual: case Op::VecNotEqual: {
      compareFn eq = compare(Op::Equal, k);
      // Equality wants every lane equal, inequality at least one that differs: (1, 2) against (1,
      // 3) leaves all false, giving 0 for Equal and 1 for NotEqual.
      bool want = e.Op == Op::Equal || e.Op == Op::VecEqual;
      int n = std::min(ln, rn);
      o.run = [l = std::move(l), r = std::move(r), eq, want, n, dst = res.off](state& s) {
        eval(s, l);
        eval(s, r);
        bool all = true;
        for (int i = 0; i < n; i++)
          if (!eq(s.r[size_t(l.off + i)], s.r[size_t(r.off + i)])) all = false;
        s.r[size_t(dst)] = all == want ? 1 : 0;
      };
      return o;
    }
    default:
      break;
  }
  arithFn a = arith(e.Op, k);
  // A stride of 0 rereads a one-lane operand for each result lane. Vec3 times Float has ls 1 and
  // rs 0, so lane 2 combines l.off + 2 with r.off.
  int ls = ln == 1 ? 0 : 1, rs = rn == 1 ? 0 : 1;
  // A result lane never reads past an operand's own lanes.
  int n = res.n;
  if (ls && ln < n) n = ln;
  if (rs && rn < n) n = rn;
  o.run = [l = std::move(l), r = std::move(r), a, ls, rs, n, dst = res.off](state& s) {
    eval(s, l);
    eval(s, r);
    for (int i = 0; i < n; i++)
      s.r[size_t(dst + i)] = a(s.r[size_t(l.off + i * ls)], s.r[size_t(r.off + i * rs)]);
  };
  return o;
}

// Matrices lie column by column, with column i, row j at i * N + j. For two 2x2 matrices, out[1]
// is l[1] * r[0] + l[3] * r[1]. Sizes are checked while compiling, not on each run.
operand compiler::matrixMul(operand l, operand r, slot res) {
  operand o;
  o.off = res.off;
  o.t = res.t;
  if (l.t.IsMatrix() && r.t.IsMatrix()) {
    int N = l.t.MatrixSize();
    if (r.t.MatrixSize() != N || res.n < N * N) fail("unexpected operator {} on {}", int(Op::MatMul), int(BasicType::Float));
    o.run = [l = std::move(l), r = std::move(r), N, dst = res.off](state& s) {
      eval(s, l);
      eval(s, r);
      // The product is gathered here and stored only when complete, so no input lane is
      // overwritten while still needed. Sixteen floats hold the 4x4 case.
      float out[16];
      for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) {
          float acc = 0;
          for (int k = 0; k < N; k++)
            acc = std::fmaf(F(s.r[size_t(l.off + k * N + j)]), F(s.r[size_t(r.off + i * N + k)]), acc);
          out[i * N + j] = acc;
        }
      for (int i = 0; i < N * N; i++) s.r[size_t(dst + i)] = W(out[i]);
    };
    return o;
  }
  bool matLeft = l.t.IsMatrix();
  int N = matLeft ? l.t.MatrixSize() : r.t.MatrixSize();
  int vn = lanes(matLeft ? r.t : l.t);
  if (vn != N || res.n < N) fail("unexpected operator {} on {}", int(Op::MatMul), int(BasicType::Float));
  o.run = [l = std::move(l), r = std::move(r), N, matLeft, dst = res.off](state& s) {
    eval(s, l);
    eval(s, r);
    float out[4];
    for (int i = 0; i < N; i++) {
      float acc = 0;
      for (int j = 0; j < N; j++) {
        // A matrix on the left contributes row i, read N lanes apart; on the right it contributes
        // column i, whose lanes are adjacent.
        if (matLeft)
          acc = std::fmaf(F(s.r[size_t(l.off + j * N + i)]), F(s.r[size_t(r.off + j)]), acc);
        else
          acc = std::fmaf(F(s.r[size_t(l.off + j)]), F(s.r[size_t(r.off + i * N + j)]), acc);
      }
      out[i] = acc;
    }
    for (int i = 0; i < N; i++) s.r[size_t(dst + i)] = W(out[i]);
  };
  return o;
}

}  // namespace ruvo::shaderir::interp
