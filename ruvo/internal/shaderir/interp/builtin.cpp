// Built-in functions: elementary float kernels, geometry, constructors and
// conversions, and the texel read.
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "ruvo/internal/shaderir/interp/internal.h"

namespace ruvo::shaderir::interp {

namespace {

using f1 = double (*)(double);
using f2 = double (*)(double, double);

// Compiles a call to a built-in function into an operand whose run closure computes the result in
// registers. compiler::builtin does the checking up front: it compiles the arguments, reserves
// result registers, and settles kernels, lane offsets and conversions, failing on unsupported
// calls. The closures then evaluate the arguments they use, read 32-bit words from s.r and write
// the result lanes. Those words carry no type, so F and W move between words and floats, and
// minMax and convert select a kernel by scalar type.
const std::unordered_map<std::string, f1>& float1() {
  static const std::unordered_map<std::string, f1> t = {
      {"sin", [](double x) { return std::sin(x); }},
      {"cos", [](double x) { return std::cos(x); }},
      {"tan", [](double x) { return std::tan(x); }},
      {"asin", [](double x) { return std::asin(x); }},
      {"acos", [](double x) { return std::acos(x); }},
      {"atan", [](double x) { return std::atan(x); }},
      {"exp", [](double x) { return std::exp(x); }},
      {"log", [](double x) { return std::log(x); }},
      {"exp2", [](double x) { return std::exp2(x); }},
      {"log2", [](double x) { return std::log2(x); }},
      {"sqrt", [](double x) { return std::sqrt(x); }},
      {"inversesqrt", [](double x) { return 1 / std::sqrt(x); }},
      {"floor", [](double x) { return std::floor(x); }},
      {"ceil", [](double x) { return std::ceil(x); }},
      {"fract", [](double x) { return x - std::floor(x); }},
      {"radians", [](double x) { return (x * std::numbers::pi) / 180; }},
      {"degrees", [](double x) { return (x * 180) / std::numbers::pi; }},
      {"dfdx", [](double) { return 0.0; }},
      {"dfdy", [](double) { return 0.0; }},
      {"fwidth", [](double) { return 0.0; }},
  };
  return t;
}

// mod computes x - y * floor(x / y) with a fused last step, so the result follows the sign of y:
// mod(-1, 3) is -1 + 3 = 2. step gives 1 when x equals the edge.
const std::unordered_map<std::string, f2>& float2() {
  static const std::unordered_map<std::string, f2> t = {
      {"atan2", [](double y, double x) { return std::atan2(y, x); }},
      {"pow", [](double x, double y) { return std::pow(x, y); }},
      {"mod", [](double x, double y) { return std::fma(-y, std::floor(x / y), x); }},
      {"step", [](double e, double x) { return x < e ? 0.0 : 1.0; }},
  };
  return t;
}

// a and b are the first of n consecutive registers. A product of two floats is exact in double,
// and the sum stays in double, so callers round to float just once at the end.
double dot(const state& s, int a, int b, int n) {
  double acc = 0;
  for (int i = 0; i < n; i++) acc = std::fma(double(F(s.r[size_t(b + i)])), double(F(s.r[size_t(a + i)])), acc);
  return acc;
}

inline float lf(const state& s, int reg) { return F(s.r[size_t(reg)]); }

// A NaN operand loses to the other one. On a tie the first operand's word is returned unchanged,
// which decides between +0 and -0.
uint32_t minF(uint32_t a, uint32_t b) {
  float l = F(a), r = F(b);
  if (std::isnan(l)) return b;
  if (std::isnan(r)) return a;
  return r < l ? b : a;
}
uint32_t maxF(uint32_t a, uint32_t b) {
  float l = F(a), r = F(b);
  if (std::isnan(l)) return b;
  if (std::isnan(r)) return a;
  return l < r ? b : a;
}
// The same word orders differently by type: 0xffffffff is -1 here, below 1, but 4294967295 in
// minU.
uint32_t minI(uint32_t a, uint32_t b) { return int32_t(b) < int32_t(a) ? b : a; }
uint32_t maxI(uint32_t a, uint32_t b) { return int32_t(a) < int32_t(b) ? b : a; }
uint32_t minU(uint32_t a, uint32_t b) { return b < a ? b : a; }
uint32_t maxU(uint32_t a, uint32_t b) { return a < b ? b : a; }

// The unused second parameter gives conversions the same signature as the two-operand kernels, so
// both fit arithFn.
uint32_t same(uint32_t a, uint32_t) { return a; }
uint32_t nonZero(uint32_t a, uint32_t) { return a != 0 ? 1 : 0; }
// Testing the word would be wrong for floats: -0.0 is stored as 0x80000000, yet it must convert to
// false.
uint32_t floatNonZero(uint32_t a, uint32_t) { return F(a) != 0 ? 1 : 0; }
uint32_t boolToFloat(uint32_t a, uint32_t) { return W(a != 0 ? 1.0f : 0.0f); }
uint32_t intToFloat(uint32_t a, uint32_t) { return W(float(int32_t(a))); }
uint32_t uintToFloat(uint32_t a, uint32_t) { return W(float(a)); }
// Clamping comes before the cast because converting an out-of-range value is undefined in C++.
// Thus 3e9 gives 2147483647, -1.9 truncates to -1 and NaN gives 0.
uint32_t floatToInt(uint32_t a, uint32_t) {
  double v = F(a);
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -2147483648.0, 2147483647.0);
  return uint32_t(int32_t(v));
}
// Negative values go through the signed conversion and keep its bits, so -1.0 becomes 0xffffffff;
// 5e9 saturates at 4294967295.
uint32_t floatToUint(uint32_t a, uint32_t) {
  double v = F(a);
  if (std::isnan(v)) return 0;
  if (v >= 0) return uint32_t(std::min(v, 4294967295.0));
  return floatToInt(a, 0);
}

bool basic(BasicType k) {
  return k == BasicType::Bool || k == BasicType::Int || k == BasicType::Uint || k == BasicType::Float;
}

}  // namespace

// A name other than "min" selects the maximum, and a scalar type other than Float or Int selects
// the unsigned kernels.
arithFn minMax(const std::string& name, BasicType k) {
  bool mn = name == "min";
  if (k == BasicType::Float) return mn ? minF : maxF;
  if (k == BasicType::Int) return mn ? minI : maxI;
  return mn ? minU : maxU;
}

// Conversions between Int and Uint keep the bits, so -1 becomes 4294967295. Equal types are
// accepted before the target is checked, so that case also covers types that basic rejects.
arithFn convert(BasicType from, BasicType to) {
  if (from == to) return same;
  if (!basic(to)) fail("cannot convert {} to {}", int(from), int(to));
  switch (from) {
    case BasicType::Bool:
      return to == BasicType::Float ? boolToFloat : same;
    case BasicType::Int:
      return to == BasicType::Bool ? nonZero : to == BasicType::Float ? intToFloat : same;
    case BasicType::Uint:
      return to == BasicType::Bool ? nonZero : to == BasicType::Float ? uintToFloat : same;
    case BasicType::Float:
      return to == BasicType::Bool ? floatNonZero : to == BasicType::Int ? floatToInt : floatToUint;
    default:
      if (to == BasicType::Float) fail("cannot convert {} to {}", int(from), int(to));
      return to == BasicType::Bool ? nonZero : same;
  }
}

// Exprs[0] names the function and the remaining expressions are its arguments, compiled in order
// before the result registers are reserved. Each branch copies the offsets and lane counts it
// needs before args is moved into the closure; reading args after that move would find it emptied.
operand compiler::builtin(function* fn, const Expr& e) {
  const std::string& name = e.Exprs[0].BuiltinFunc;
  std::vector<operand> args;
  for (size_t i = 1; i < e.Exprs.size(); i++) args.push_back(expr(fn, e.Exprs[i]));
  Type rt = typeOf(fn, e);
  slot res = alloc(rt);
  const int R = res.n;
  const int dst = res.off;
  operand o;
  o.off = dst;
  o.t = rt;
  // Sets a minimum, not an exact count: extra arguments pass, and just the first n are required to
  // have at least one lane.
  auto need = [&](size_t n) {
    if (args.size() < n) fail("built-in function {} is not supported", name);
    for (size_t i = 0; i < n; i++)
      if (lanes(args[i].t) < 1) fail("built-in function {} is not supported", name);
  };
  auto evalAll = [](state& s, const std::vector<operand>& a) {
    for (const operand& x : a) eval(s, x);
  };
  // Lane i of an argument: broadcast for one lane, else lane i (kept inside
  // the argument).
  struct lane {
    int off, n;
    // For a three-lane argument at register 10, lane 1 is register 11 and lane 5 stays at 12; a
    // one-lane argument gives 10 for any i.
    int at(int i) const { return n == 1 ? off : off + std::min(i, n - 1); }
  };
  auto ln = [](const operand& x) { return lane{x.off, lanes(x.t)}; };

  if (auto it = float1().find(name); it != float1().end()) {
    need(1);
    f1 k = it->second;
    lane a = ln(args[0]);
    o.run = [args = std::move(args), k, a, R, dst](state& s) {
      eval(s, args[0]);
      for (int i = 0; i < R; i++) s.r[size_t(dst + i)] = W(float(k(double(lf(s, a.at(i))))));
    };
    return o;
  }
  if (auto it = float2().find(name); it != float2().end()) {
    need(2);
    f2 k = it->second;
    lane a = ln(args[0]), b = ln(args[1]);
    o.run = [args = std::move(args), k, a, b, R, dst](state& s) {
      eval(s, args[0]);
      eval(s, args[1]);
      for (int i = 0; i < R; i++)
        s.r[size_t(dst + i)] = W(float(k(double(lf(s, a.at(i))), double(lf(s, b.at(i))))));
    };
    return o;
  }
  if (name == "min" || name == "max") {
    // One argument is enough, and more are folded from left to right. Scalars broadcast, so min of
    // (4, 5, 6) and 5 gives (4, 5, 5).
    need(1);
    arithFn k = minMax(name, rt.Scalar());
    std::vector<lane> ls;
    for (const operand& a : args) ls.push_back(ln(a));
    o.run = [args = std::move(args), ls, k, R, dst, evalAll](state& s) {
      evalAll(s, args);
      for (int i = 0; i < R; i++) {
        uint32_t acc = s.r[size_t(ls[0].at(i))];
        for (size_t j = 1; j < ls.size(); j++) acc = k(acc, s.r[size_t(ls[j].at(i))]);
        s.r[size_t(dst + i)] = acc;
      }
    };
    return o;
  }
  if (name == "clamp") {
    need(3);
    // The maximum is applied first, so the upper bound wins when the bounds are reversed: clamp(5,
    // 8, 3) goes to 8 and then 3. A float NaN in x is replaced by the lower bound in the first
    // step.
    arithFn mx = minMax("max", rt.Scalar()), mn = minMax("min", rt.Scalar());
    lane x = ln(args[0]), lo = ln(args[1]), hi = ln(args[2]);
    o.run = [args = std::move(args), mx, mn, x, lo, hi, R, dst, evalAll](state& s) {
      evalAll(s, args);
      for (int i = 0; i < R; i++)
        s.r[size_t(dst + i)] = mn(mx(s.r[size_t(x.at(i))], s.r[size_t(lo.at(i))]), s.r[size_t(hi.at(i))]);
    };
    return o;
  }
  if (name == "mix" || name == "smoothstep") {
    need(3);
    lane a = ln(args[0]), b = ln(args[1]), c = ln(args[2]);
    bool mix = name == "mix";
    o.run = [args = std::move(args), a, b, c, mix, R, dst, evalAll](state& s) {
      evalAll(s, args);
      for (int i = 0; i < R; i++) {
        float x = lf(s, a.at(i)), y = lf(s, b.at(i)), z = lf(s, c.at(i));
        float r;
        if (mix) {
          // x and y are the end points and z the weight: mix(2, 6, 0.25) is 0.25 * 6 + 0.75 * 2 =
          // 3.
          r = std::fmaf(z, y, (1 - z) * x);
        } else {
          float t = (z - x) / (y - x);
          // For smoothstep x and y are the edges and z the input. The negated test also catches
          // the NaN from 0 / 0, when both edges equal the input, and turns it into 0.
          if (!(t > 0)) t = 0;
          else if (t > 1) t = 1;
          r = (3 - (t + t)) * (t * t);
        }
        s.r[size_t(dst + i)] = W(r);
      }
    };
    return o;
  }
  if (name == "abs" || name == "sign") {
    need(1);
    lane a = ln(args[0]);
    // The kernels work on raw words. Float abs clears the sign bit; integer abs negates in
    // unsigned arithmetic, so 0x80000000 wraps to itself instead of overflowing. The unary plus
    // turns each lambda into a plain function pointer, giving both arms of the conditional one
    // type.
    bool isF = args[0].t.Scalar() == BasicType::Float;
    uint32_t (*k)(uint32_t);
    if (name == "abs")
      k = isF ? +[](uint32_t w) { return w & 0x7fffffffu; }
              : +[](uint32_t w) { return (w & 0x80000000u) ? 0u - w : w; };
    else
      k = isF ? +[](uint32_t w) { float x = F(w); return W(x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f); }
              : +[](uint32_t w) { int32_t x = int32_t(w); return x > 0 ? 1u : x < 0 ? 0xffffffffu : 0u; };
    o.run = [args = std::move(args), a, k, R, dst](state& s) {
      eval(s, args[0]);
      for (int i = 0; i < R; i++) s.r[size_t(dst + i)] = k(s.r[size_t(a.at(i))]);
    };
    return o;
  }
  if (name == "dot" || name == "length" || name == "distance") {
    bool two = name != "length";
    need(two ? 2 : 1);
    int a = args[0].off, b = two ? args[1].off : args[0].off;
    int n = lanes(args[0].t);
    // There is no broadcasting here, since the loops read n consecutive registers from both
    // offsets. A shorter second argument would make them read past its lanes.
    if (two && lanes(args[1].t) < n) fail("built-in function {} is not supported", name);
    int kind = name == "dot" ? 0 : name == "length" ? 1 : 2;
    o.run = [args = std::move(args), a, b, n, kind, dst, evalAll](state& s) {
      evalAll(s, args);
      double r;
      if (kind == 0) {
        r = dot(s, a, b, n);
      } else if (kind == 1) {
        r = std::sqrt(dot(s, a, a, n));
      } else {
        double acc = 0;
        for (int i = 0; i < n; i++) {
          // Subtracting in double before squaring avoids rounding the difference to float, which
          // matters for points that lie close together.
          double d = double(lf(s, a + i)) - double(lf(s, b + i));
          acc = std::fma(d, d, acc);
        }
        r = std::sqrt(acc);
      }
      s.r[size_t(dst)] = W(float(r));
    };
    return o;
  }
  if (name == "normalize") {
    need(1);
    int a = args[0].off, n = std::min(R, lanes(args[0].t));
    o.run = [args = std::move(args), a, n, dst](state& s) {
      eval(s, args[0]);
      // The reciprocal length is computed once and applied in double. A zero vector makes k
      // infinite, and 0 times infinity yields NaN lanes.
      double k = 1 / std::sqrt(dot(s, a, a, n));
      for (int i = 0; i < n; i++) s.r[size_t(dst + i)] = W(float(double(lf(s, a + i)) * k));
    };
    return o;
  }
  if (name == "cross") {
    need(2);
    if (lanes(args[0].t) < 3 || lanes(args[1].t) < 3 || R < 3) fail("built-in function {} is not supported", name);
    int a = args[0].off, b = args[1].off;
    o.run = [args = std::move(args), a, b, dst, evalAll](state& s) {
      evalAll(s, args);
      // All six inputs are loaded before the first write, so the result stays right even if its
      // registers overlap an operand.
      float a0 = lf(s, a), a1 = lf(s, a + 1), a2 = lf(s, a + 2);
      float b0 = lf(s, b), b1 = lf(s, b + 1), b2 = lf(s, b + 2);
      float r0 = std::fmaf(-a2, b1, a1 * b2);
      float r1 = std::fmaf(-a0, b2, a2 * b0);
      float r2 = std::fmaf(-a1, b0, a0 * b1);
      s.r[size_t(dst)] = W(r0);
      s.r[size_t(dst + 1)] = W(r1);
      s.r[size_t(dst + 2)] = W(r2);
    };
    return o;
  }
  if (name == "faceforward" || name == "reflect" || name == "refract") {
    int kind = name == "faceforward" ? 0 : name == "reflect" ? 1 : 2;
    need(kind == 1 ? 2 : 3);
    int n = R;
    // faceforward needs full width in all three arguments. For refract the third is a ratio read
    // from a single lane, so just the two vectors are checked.
    for (size_t i = 0; i < (kind == 0 ? 3u : 2u); i++)
      if (lanes(args[i].t) < n) fail("built-in function {} is not supported", name);
    int x0 = args[0].off, x1 = args[1].off, x2 = args.size() > 2 ? args[2].off : 0;
    o.run = [args = std::move(args), kind, n, x0, x1, x2, dst, evalAll](state& s) {
      evalAll(s, args);
      if (kind == 0) {  // n, i, nref
        double d = dot(s, x2, x1, n);
        for (int j = 0; j < n; j++) {
          uint32_t w = s.r[size_t(x0 + j)];
          // Flipping the top bit negates a float. A dot product of exactly 0 also takes the
          // negated branch.
          s.r[size_t(dst + j)] = d >= 0 ? w ^ 0x80000000u : w;
        }
      } else if (kind == 1) {  // i, n
        // Computes i - 2 * d * n. With i = (1, -1) and n = (0, 1), d is -1 and the result is (1,
        // 1). The normal is used as given, without normalizing it.
        double d = dot(s, x1, x0, n);
        for (int j = 0; j < n; j++)
          s.r[size_t(dst + j)] = W(float(std::fma(-double(lf(s, x1 + j)), d + d, double(lf(s, x0 + j)))));
      } else {  // i, n, eta
        double d = dot(s, x1, x0, n);
        double e = lf(s, x2);
        double t = std::fma(-d, d, 1.0);
        // k is 1 - eta² * (1 - d²). A negative value means total internal reflection, and the
        // result is the zero vector; returning there also keeps the square root below from seeing
        // a negative number.
        double k = std::fma(-t, e * e, 1.0);
        if (k < 0) {
          for (int j = 0; j < n; j++) s.r[size_t(dst + j)] = 0;
          return;
        }
        double g = std::fma(e, d, std::sqrt(k));
        for (int j = 0; j < n; j++)
          s.r[size_t(dst + j)] = W(float(std::fma(-double(lf(s, x1 + j)), g, double(lf(s, x0 + j)) * e)));
      }
    };
    return o;
  }
  if (name == "transpose") {
    need(1);
    int N = args[0].t.MatrixSize();
    if (N < 2 || R != N * N) fail("built-in function {} is not supported", name);
    int a = args[0].off;
    o.run = [args = std::move(args), N, a, dst](state& s) {
      eval(s, args[0]);
      // Collecting the result in tmp first keeps unread source lanes intact if the registers
      // overlap. For N = 2 the words a, b, c, d come out as a, c, b, d.
      uint32_t tmp[16];
      for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) tmp[j * N + i] = s.r[size_t(a + i * N + j)];
      std::memcpy(&s.r[size_t(dst)], tmp, size_t(N * N) * 4);
    };
    return o;
  }
  if (name == "__texelAt") {
    need(2);
    if (lanes(args[1].t) < 2 || R != 4) fail("built-in function {} is not supported", name);
    int t = args[0].off, p = args[1].off;
    o.run = [args = std::move(args), t, p, dst, evalAll](state& s) {
      evalAll(s, args);
      // The result is cleared first, so the early returns below, for an absent image or a position
      // outside it, leave four zero lanes.
      std::memset(&s.r[size_t(dst)], 0, 16);
      uint32_t slotN = s.r[size_t(t)];
      if (slotN >= s.in->Images.size() || !s.in->Images[slotN]) return;
      const Image* img = s.in->Images[slotN];
      auto [w, h] = img->Size();
      double x = std::floor(double(lf(s, p))), y = std::floor(double(lf(s, p + 1)));
      // Flooring first turns -0.5 into -1, which is rejected, where a plain cast would give texel
      // 0. The negated comparisons also reject NaN, so the casts below receive values inside the
      // image.
      if (!(x >= 0) || !(y >= 0) || !(x < w) || !(y < h)) return;
      std::array<float, 4> c = img->At(int(x), int(y));
      for (int i = 0; i < 4; i++) s.r[size_t(dst + i)] = W(c[size_t(i)]);
    };
    return o;
  }
  if (name == "frontfacing") {
    o.run = [dst](state& s) { s.r[size_t(dst)] = 1; };
    return o;
  }
  static const char* ctors[] = {"bool", "int", "uint", "float", "vec2", "vec3", "vec4", "ivec2",
                                "ivec3", "ivec4", "uvec2", "uvec3", "uvec4", "mat2", "mat3", "mat4"};
  for (const char* c : ctors) {
    if (name != c) continue;
    need(1);
    BasicType k = rt.Scalar();
    // A lone scalar fills all lanes of a scalar or vector, but just the diagonal of a matrix:
    // mat2(3) stores 3, 0, 0, 3, with the diagonal at index i * N + i.
    if (args.size() == 1 && lanes(args[0].t) == 1) {
      arithFn cv = convert(args[0].t.Scalar(), k);
      int N = rt.MatrixSize();
      int a = args[0].off;
      o.run = [args = std::move(args), cv, N, a, R, dst](state& s) {
        eval(s, args[0]);
        uint32_t v = cv(s.r[size_t(a)], 0);
        if (N > 0) {
          std::memset(&s.r[size_t(dst)], 0, size_t(R) * 4);
          for (int i = 0; i < N; i++) s.r[size_t(dst + i * N + i)] = v;
        } else {
          for (int i = 0; i < R; i++) s.r[size_t(dst + i)] = v;
        }
      };
      return o;
    }
    struct part {
      int off, n;
      arithFn cv;
    };
    std::vector<part> parts;
    int total = 0;
    // Arguments are laid end to end until R lanes are filled, and the last one is cut to fit: a
    // vec4 from a vec2, a float and a vec3 takes 2, 1 and 1 lanes. Surplus arguments are not
    // copied, though the closure still evaluates them.
    for (const operand& a : args) {
      if (total >= R) break;
      int n = std::min(lanes(a.t), R - total);
      parts.push_back({a.off, n, convert(a.t.Scalar(), k)});
      total += n;
    }
    o.run = [args = std::move(args), parts = std::move(parts), dst, evalAll](state& s) {
      evalAll(s, args);
      int at = dst;
      for (const part& p : parts)
        for (int i = 0; i < p.n; i++) s.r[size_t(at++)] = p.cv(s.r[size_t(p.off + i)], 0);
    };
    return o;
  }
  // Reached when no branch above claimed the name, so an unknown function is reported while
  // compiling and not when the shader runs.
  fail("built-in function {} is not supported", name);
}

}  // namespace ruvo::shaderir::interp
