/*
 * Holds the rules that shader types, expressions and programs obey: word counts, result types, and
 * walks that collect what a program uses. A binary operator goes through three steps: OpFromToken
 * picks it, ResolveUntypedConstsForBinaryOp gives constants a matching kind, and TypeFromBinaryOp
 * checks the operands, aborting if constants are left unresolved. TypeOf reads types back from a
 * finished tree without checking it. Type None stands both for an untyped constant and for no
 * answer. WalkBlock stays inside one function body, so the analyses that follow calls keep a work
 * list of their own.
 */
#include "ruvo/internal/shaderir/shaderir.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

namespace ruvo::shaderir {

using constant::Kind;

// The callers here use it for broken contracts between functions. It does not return, and they
// rely on that: the code after a call goes on as if the check had passed.
void Fatal(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::abort();
}

// ---------------------------------------------------------------------------
// Types

std::string Type::String() const {
  switch (Main) {
    case BasicType::None: return "none";
    case BasicType::Bool: return "bool";
    case BasicType::Int: return "int";
    case BasicType::Float: return "float";
    case BasicType::Vec2: return "vec2";
    case BasicType::Vec3: return "vec3";
    case BasicType::Vec4: return "vec4";
    case BasicType::IVec2: return "ivec2";
    case BasicType::IVec3: return "ivec3";
    case BasicType::IVec4: return "ivec4";
    case BasicType::Mat2: return "mat2";
    case BasicType::Mat3: return "mat3";
    case BasicType::Mat4: return "mat4";
    case BasicType::Texture: return "texture";
    case BasicType::Uint: return "uint";
    case BasicType::UVec2: return "uvec2";
    case BasicType::UVec3: return "uvec3";
    case BasicType::UVec4: return "uvec4";
    case BasicType::Array:
      return fmt::format("[{}]{}", Length, Sub.empty() ? std::string("none") : Sub[0].String());
    case BasicType::Struct: {
      std::string s = "struct{";
      for (size_t i = 0; i < Sub.size(); i++) {
        if (i) s += ",";
        s += Sub[i].String();
      }
      return s + "}";
    }
  }
  return fmt::format("?(unknown type: {})", static_cast<int>(Main));
}

// Compares structure: element types are compared in order, so two structs with the same field
// types in the same order are equal. Length counts for types other than arrays as well.
bool Type::Equal(const Type& o) const {
  if (Main != o.Main || Length != o.Length || Sub.size() != o.Sub.size()) return false;
  for (size_t i = 0; i < Sub.size(); i++)
    if (!Sub[i].Equal(o.Sub[i])) return false;
  return true;
}

// Counts tightly packed words, with no padding: a Vec3 is 3, a Mat3 is 9, and an array of four
// Vec2 is 4 * 2 = 8. None, textures and structs give -1, which must not be added to an offset.
int Type::DwordCount() const {
  switch (Main) {
    case BasicType::Bool:
    case BasicType::Int:
    case BasicType::Float:
    case BasicType::Uint: return 1;
    case BasicType::Vec2:
    case BasicType::IVec2:
    case BasicType::UVec2: return 2;
    case BasicType::Vec3:
    case BasicType::IVec3:
    case BasicType::UVec3: return 3;
    case BasicType::Vec4:
    case BasicType::IVec4:
    case BasicType::UVec4:
    case BasicType::Mat2: return 4;
    case BasicType::Mat3: return 9;
    case BasicType::Mat4: return 16;
    case BasicType::Array: {
      if (Sub.empty()) return -1;
      int e = Sub[0].DwordCount();
      if (e < 0) return -1;
      return Length * e;
    }
    default: return -1;
  }
}

// These range tests need each family to stay contiguous and in order of width in BasicType;
// VectorOf depends on the same order.
bool Type::IsFloatVector() const { return Main >= BasicType::Vec2 && Main <= BasicType::Vec4; }
bool Type::IsIntVector() const { return Main >= BasicType::IVec2 && Main <= BasicType::IVec4; }
bool Type::IsUintVector() const { return Main >= BasicType::UVec2 && Main <= BasicType::UVec4; }
bool Type::IsIntegerVector() const { return IsIntVector() || IsUintVector(); }
bool Type::IsInteger() const {
  return Main == BasicType::Int || Main == BasicType::Uint || IsIntegerVector();
}
bool Type::IsMatrix() const { return Main >= BasicType::Mat2 && Main <= BasicType::Mat4; }

BasicType Type::Scalar() const {
  if (IsFloatVector() || IsMatrix()) return BasicType::Float;
  if (IsIntVector()) return BasicType::Int;
  if (IsUintVector()) return BasicType::Uint;
  return Main;
}

// A scalar gives -1 and not 1, so callers can use > 0 as the test for a vector.
int Type::VectorElementCount() const {
  switch (Main) {
    case BasicType::Vec2:
    case BasicType::IVec2:
    case BasicType::UVec2: return 2;
    case BasicType::Vec3:
    case BasicType::IVec3:
    case BasicType::UVec3: return 3;
    case BasicType::Vec4:
    case BasicType::IVec4:
    case BasicType::UVec4: return 4;
    default: return -1;
  }
}

int Type::MatrixSize() const {
  switch (Main) {
    case BasicType::Mat2: return 2;
    case BasicType::Mat3: return 3;
    case BasicType::Mat4: return 4;
    default: return -1;
  }
}

BasicType VectorOf(BasicType scalar, int n) {
  if (n == 1) {
    if (scalar == BasicType::Bool) return BasicType::Bool;
    if (scalar == BasicType::Int || scalar == BasicType::Float || scalar == BasicType::Uint)
      return scalar;
    return BasicType::None;
  }
  if (n < 2 || n > 4) return BasicType::None;
  switch (scalar) {
    // Steps through the enum from the two-wide member: Float with n = 3 is Vec2 + 1, which is
    // Vec3.
    case BasicType::Float: return static_cast<BasicType>(static_cast<int>(BasicType::Vec2) + n - 2);
    case BasicType::Int: return static_cast<BasicType>(static_cast<int>(BasicType::IVec2) + n - 2);
    case BasicType::Uint: return static_cast<BasicType>(static_cast<int>(BasicType::UVec2) + n - 2);
    default: return BasicType::None;
  }
}

const char* OpName(Op op) {
  // Indexed by the enum's value, so the names must stay in the order of Op. A new operator also
  // needs the bound below raised, since 23 is the last of the 24 entries.
  static const char* names[] = {"Add", "Sub", "Not", "Complement", "Mul", "MatMul", "Div",
                                "Mod", "Shl", "Shr", "Less", "LessEqual", "Greater",
                                "GreaterEqual", "Equal", "NotEqual", "VecEqual", "VecNotEqual",
                                "BitAnd", "AndNot", "BitXor", "BitOr", "LogicalAnd", "LogicalOr"};
  int i = static_cast<int>(op);
  if (i < 0 || i > 23) return "?";
  return names[i];
}

// ---------------------------------------------------------------------------
// Built-ins and swizzles

bool ParseBuiltinFunc(std::string_view name, BuiltinFunc* out) {
  static const std::set<std::string, std::less<>> names = {
      "bool", "int", "float", "uint", "vec2", "vec3", "vec4", "ivec2", "ivec3", "ivec4",
      "uvec2", "uvec3", "uvec4", "mat2", "mat3", "mat4", "len", "cap", "sin", "cos",
      "tan", "asin", "acos", "atan", "atan2", "pow", "exp", "log", "exp2", "log2",
      "sqrt", "inversesqrt", "abs", "sign", "floor", "ceil", "fract", "mod", "min", "max",
      "clamp", "mix", "step", "smoothstep", "length", "distance", "dot", "cross", "normalize",
      "faceforward", "reflect", "refract", "transpose", "dfdx", "dfdy", "fwidth", "discard",
      "frontfacing", "__texelAt"};
  auto it = names.find(name);
  if (it == names.end()) return false;
  // A null out just asks whether the name is known; on failure out keeps its old value.
  if (out) *out = *it;
  return true;
}

// The first letter picks the set and the rest must stay in it: "xy" and the repeated "xx" pass,
// "xg" fails. The sets share no letter, so the first match settles it. The vector's width is not
// known here, so it is not checked.
bool IsValidSwizzling(std::string_view s) {
  if (s.empty() || s.size() > 4) return false;
  static const std::string_view sets[] = {"xyzw", "rgba", "stpq"};
  for (std::string_view set : sets) {
    if (set.find(s[0]) == std::string_view::npos) continue;
    for (char c : s)
      if (set.find(c) == std::string_view::npos) return false;
    return true;
  }
  return false;
}

// Swizzling is held in xyzw letters and SwizzlingSet records the set to show: "xz" under RGBA
// becomes "rb". A set other than XYZW and RGBA is spelled with stpq.
std::string SourceSwizzling(const Expr& e) {
  if (e.SwizzlingSet == SwizzlingSet::XYZW) return e.Swizzling;
  const char* to = e.SwizzlingSet == SwizzlingSet::RGBA ? "rgba" : "stpq";
  std::string out = e.Swizzling;
  for (char& c : out) {
    switch (c) {
      case 'x': c = to[0]; break;
      case 'y': c = to[1]; break;
      case 'z': c = to[2]; break;
      case 'w': c = to[3]; break;
      default: break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Source IDs

SourceID CalcSourceID(std::string_view src) {
  // Whitespace at both ends is dropped before hashing, so a source with an extra final newline
  // keeps its ID, while inner whitespace still counts.
  auto space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = src.size();
  while (b < e && space(static_cast<unsigned char>(src[b]))) b++;
  while (e > b && space(static_cast<unsigned char>(src[e - 1]))) e--;
  using u128 = unsigned __int128;
  // This is 128-bit FNV-1a, with its offset basis joined from two halves because C++ has no
  // 128-bit literals. Products wrap modulo 2^128. Each byte is mixed in before the multiplication;
  // the other order would change the IDs.
  u128 h = (static_cast<u128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const u128 prime = (static_cast<u128>(1) << 88) + 315;
  for (size_t i = b; i < e; i++) {
    h ^= static_cast<unsigned char>(src[i]);
    h *= prime;
  }
  SourceID id{};
  // Fills from the last byte back, so the ID is big-endian whatever the byte order of the machine.
  for (int i = 15; i >= 0; i--) {
    id[static_cast<size_t>(i)] = static_cast<uint8_t>(h & 0xff);
    h >>= 8;
  }
  return id;
}

// Base32 in lower case without padding. The 16 bytes hold 128 bits, which make 25 full groups of
// five and 3 bits over, so the string has 26 characters.
std::string SourceIDString(const SourceID& id) {
  static const char* alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  uint32_t buf = 0;
  int bits = 0;
  for (uint8_t byte : id) {
    buf = (buf << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      // Used bits are not cleared from buf; the mask drops them here. At most 4 + 8 = 12 unread
      // bits are held at a time, well inside 32.
      out.push_back(alphabet[(buf >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(alphabet[(buf << (5 - bits)) & 31]);
  return out;
}

// ---------------------------------------------------------------------------
// Typing rules

std::pair<Op, bool> OpFromToken(std::string_view tok, const Type& l, const Type& r) {
  // Operand types matter for just three tokens: * turns into MatMul if either side is a matrix,
  // and == and != turn into the Vec forms if either side is a vector. Whether the pair fits is
  // left to TypeFromBinaryOp.
  bool mat = l.IsMatrix() || r.IsMatrix();
  bool vec = l.VectorElementCount() > 0 || r.VectorElementCount() > 0;
  if (tok == "+") return {Op::Add, true};
  if (tok == "-") return {Op::Sub, true};
  if (tok == "*") return {mat ? Op::MatMul : Op::Mul, true};
  if (tok == "/") return {Op::Div, true};
  if (tok == "%") return {Op::Mod, true};
  if (tok == "&") return {Op::BitAnd, true};
  if (tok == "|") return {Op::BitOr, true};
  if (tok == "^") return {Op::BitXor, true};
  if (tok == "<<") return {Op::Shl, true};
  if (tok == ">>") return {Op::Shr, true};
  if (tok == "&^") return {Op::AndNot, true};
  if (tok == "&&") return {Op::LogicalAnd, true};
  if (tok == "||") return {Op::LogicalOr, true};
  if (tok == "==") return {vec ? Op::VecEqual : Op::Equal, true};
  if (tok == "!=") return {vec ? Op::VecNotEqual : Op::NotEqual, true};
  if (tok == "<") return {Op::Less, true};
  if (tok == "<=") return {Op::LessEqual, true};
  if (tok == ">") return {Op::Greater, true};
  if (tok == ">=") return {Op::GreaterEqual, true};
  if (tok == "!") return {Op::Not, true};
  return {Op::Add, false};
}

namespace {

bool FloatLike(const Type& t) {
  return t.Main == BasicType::Float || t.IsFloatVector() || t.IsMatrix();
}
bool IntegerLike(const Type& t) { return t.IsInteger(); }

// Converts an untyped constant for a typed other side.
std::pair<Value, bool> ResolveOne(const Value& c, const Type& other) {
  // A vector or matrix partner asks for its scalar kind, so a constant 2 beside a Vec3 becomes a
  // float. When the flag is false the value may be a failed conversion, so callers go back to the
  // original.
  if (FloatLike(other)) {
    Value v = constant::ToFloat(c);
    return {v, v.kind() == Kind::Float};
  }
  if (IntegerLike(other)) {
    Value v = constant::ToInt(c);
    return {v, v.kind() == Kind::Int};
  }
  if (other.Main == BasicType::Bool) return {c, c.kind() == Kind::Bool};
  return {c, false};
}

bool IsComparison(Op op) { return op >= Op::Less && op <= Op::NotEqual; }

}  // namespace

std::tuple<Value, Value, bool> ResolveUntypedConstsForBinaryOp(Op op, const Value& l,
                                                               const Value& r, const Type& lt,
                                                               const Type& rt) {
  // None marks an untyped constant. A failure returns the original pair with false, never a
  // half-converted one.
  bool lu = lt.Main == BasicType::None;
  bool ru = rt.Main == BasicType::None;
  if (lu && ru) {
    // Comes before the test for equal kinds, because two float constants such as 4.0 and 2.0 must
    // also turn into integers to be shifted.
    if (op == Op::Shl || op == Op::Shr) {
      Value a = constant::ToInt(l);
      Value b = constant::ToInt(r);
      if (a.kind() != Kind::Int || b.kind() != Kind::Int) return {l, r, false};
      return {a, b, true};
    }
    if (l.kind() == r.kind()) return {l, r, true};
    // Float is tried before Int, so 1 and 2.5 become 1.0 and 2.5 and no fraction is lost. A pair
    // that no conversion can match falls through to the failure below.
    if (l.kind() == Kind::Float) {
      Value b = constant::ToFloat(r);
      if (b.kind() == Kind::Float) return {l, b, true};
    }
    if (r.kind() == Kind::Float) {
      Value a = constant::ToFloat(l);
      if (a.kind() == Kind::Float) return {a, r, true};
    }
    if (l.kind() == Kind::Int) {
      Value b = constant::ToInt(r);
      if (b.kind() == Kind::Int) return {l, b, true};
    }
    if (r.kind() == Kind::Int) {
      Value a = constant::ToInt(l);
      if (a.kind() == Kind::Int) return {a, r, true};
    }
    return {l, r, false};
  }
  if (lu) {
    auto [a, ok] = ResolveOne(l, rt);
    if (!ok) return {l, r, false};
    return {a, r, true};
  }
  if (ru) {
    auto [b, ok] = ResolveOne(r, lt);
    if (!ok) return {l, r, false};
    return {l, b, true};
  }
  return {l, r, true};
}

std::pair<Type, bool> TypeFromBinaryOp(Op op, const Type& l, const Type& r, const Value& lc,
                                       const Value& rc) {
  // A None type alone is not a failure: two untyped constants added together also give None, but
  // with true. The flag must be read first.
  const std::pair<Type, bool> fail{Type(), false};
  auto bad = [](const Type& t) {
    return t.Main == BasicType::Bool || t.Main == BasicType::Array || t.Main == BasicType::Texture;
  };
  bool arith = op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::MatMul || op == Op::Div;
  if (arith) {
    if (bad(l) || bad(r)) return fail;
    if ((lc && lc.kind() == Kind::Bool) || (rc && rc.kind() == Kind::Bool)) return fail;
  }
  bool lu = l.Main == BasicType::None;
  bool ru = r.Main == BasicType::None;
  if (lu && ru) {
    // Both constants must be set and of one kind by now, which ResolveUntypedConstsForBinaryOp
    // sees to; 1 and 2.5 passed in directly would abort here.
    if (lc.kind() != rc.kind()) Fatal("shaderir: const types for a binary op must be adjusted");
    switch (op) {
      case Op::LogicalAnd:
      case Op::LogicalOr:
        if (lc.kind() == Kind::Bool) return {Type(BasicType::Bool), true};
        return fail;
      case Op::Mod:
      case Op::Shl:
      case Op::Shr:
      case Op::BitAnd:
      case Op::AndNot:
      case Op::BitXor:
      case Op::BitOr:
        if (lc.kind() == Kind::Int) return {Type(), true};
        return fail;
      default:
        if (IsComparison(op)) return {Type(BasicType::Bool), true};
        return {Type(), true};
    }
  }
  if (lu || ru) Fatal("shaderir: cannot resolve untyped values");

  switch (op) {
    case Op::LogicalAnd:
    case Op::LogicalOr:
      if (l.Main == BasicType::Bool && r.Main == BasicType::Bool) return {Type(BasicType::Bool), true};
      return fail;
    case Op::Less:
    case Op::LessEqual:
    case Op::Greater:
    case Op::GreaterEqual:
      // Ordering works on two scalars of the same type; vectors and mixed Int and Uint are
      // refused.
      if (l.Main == r.Main &&
          (l.Main == BasicType::Int || l.Main == BasicType::Uint || l.Main == BasicType::Float))
        return {Type(BasicType::Bool), true};
      return fail;
    case Op::Equal:
    case Op::NotEqual: {
      auto no = [](const Type& t) {
        return t.IsMatrix() || t.Main == BasicType::Array || t.Main == BasicType::Texture;
      };
      if (no(l) || no(r) || !l.Equal(r)) return fail;
      return {Type(BasicType::Bool), true};
    }
    case Op::VecEqual:
    case Op::VecNotEqual:
      if (l.VectorElementCount() > 0 && l.Equal(r)) return {Type(BasicType::Bool), true};
      return fail;
    case Op::Mod:
    case Op::BitAnd:
    case Op::AndNot:
    case Op::BitXor:
    case Op::BitOr: {
      // Signedness must agree here, so an IVec2 with a Uint fails even though both are integers.
      if (!l.IsInteger() || !r.IsInteger() || l.Scalar() != r.Scalar()) return fail;
      if (l.Equal(r)) return {l, true};
      bool lv = l.IsIntegerVector(), rv = r.IsIntegerVector();
      if (lv && !rv) return {l, true};
      if (!lv && rv) {
        // A scalar may stand on either side of the bit operators, but for % it must be on the
        // right: IVec3 % Int passes and Int % IVec3 does not.
        if (op == Op::Mod) return fail;
        return {r, true};
      }
      return fail;
    }
    case Op::Shl:
    case Op::Shr: {
      if (!l.IsInteger() || !r.IsInteger()) return fail;
      bool lv = l.IsIntegerVector(), rv = r.IsIntegerVector();
      // The left side alone sets the result, and the count may differ in signedness. A vector
      // count needs a left vector of the same width, so Int << IVec2 fails.
      if (!rv) return {l, true};
      if (lv && l.VectorElementCount() == r.VectorElementCount()) return {l, true};
      return fail;
    }
    default:
      break;
  }
  if (!arith) return fail;
  // Must come before the test for equal types, or Mat2 / Mat2 would pass as a matching pair.
  if (op == Op::Div && r.IsMatrix()) return fail;
  if (l.Equal(r)) return {l, true};
  if (op == Op::MatMul) {
    if (l.IsMatrix() && r.Main == BasicType::Float) return {l, true};
    if (l.Main == BasicType::Float && r.IsMatrix()) return {r, true};
    // A matrix and a float vector need the same size, in either order, and the result is the
    // vector: Mat3 by Vec3 gives Vec3, Mat3 by Vec2 fails. Two matrices of different sizes fail
    // too.
    int ls = l.MatrixSize(), rs = r.MatrixSize();
    if (ls > 0 && r.IsFloatVector() && r.VectorElementCount() == ls) return {r, true};
    if (rs > 0 && l.IsFloatVector() && l.VectorElementCount() == rs) return {l, true};
    return fail;
  }
  if (op == Op::Div && l.IsMatrix() && r.Main == BasicType::Float) return {l, true};
  // What is left is a scalar spread over a vector of its own scalar type; a Float beside an IVec2
  // matches no line and fails.
  if (l.IsFloatVector() && r.Main == BasicType::Float) return {l, true};
  if (l.Main == BasicType::Float && r.IsFloatVector()) return {r, true};
  if (l.IsIntVector() && r.Main == BasicType::Int) return {l, true};
  if (l.Main == BasicType::Int && r.IsIntVector()) return {r, true};
  if (l.IsUintVector() && r.Main == BasicType::Uint) return {l, true};
  if (l.Main == BasicType::Uint && r.IsUintVector()) return {r, true};
  return fail;
}

// Takes the tree as already checked and reports no errors: a malformed node gives None. env
// supplies what the tree lacks, the types behind uniform, local and function indexes.
Type TypeOf(const Expr& e, const TypeEnv& env) {
  switch (e.Type) {
    case ExprType::ConstExpr:
      switch (e.Const.kind()) {
        case Kind::Bool: return BasicType::Bool;
        case Kind::Int: return e.Unsigned ? BasicType::Uint : BasicType::Int;
        case Kind::Float: return BasicType::Float;
        default: return Type();
      }
    case ExprType::UniformExpr: return env.UniformType(e.Index);
    case ExprType::TextureExpr: return BasicType::Texture;
    case ExprType::LocalExpr: return env.LocalType(e.Index);
    case ExprType::UnaryExpr:
      if (e.Op == Op::Not) return BasicType::Bool;
      if (e.Exprs.empty()) return Type();
      return TypeOf(e.Exprs[0], env);
    case ExprType::BinaryExpr: {
      if (e.Exprs.size() < 2) return Type();
      Type l = TypeOf(e.Exprs[0], env);
      Type r = TypeOf(e.Exprs[1], env);
      if (e.Op == Op::MatMul) {
        if (l.IsMatrix() && r.IsFloatVector()) return r;
        if (r.IsMatrix() && l.IsFloatVector()) return l;
        if (l.IsMatrix()) return l;
        if (r.IsMatrix()) return r;
        return l;
      }
      if ((e.Op >= Op::Less && e.Op <= Op::VecNotEqual) || e.Op == Op::LogicalAnd ||
          e.Op == Op::LogicalOr)
        return BasicType::Bool;
      if (e.Op == Op::Shl || e.Op == Op::Shr) return l;
      auto scalar = [](const Type& t) {
        return t.Main == BasicType::Bool || t.Main == BasicType::Int ||
               t.Main == BasicType::Float || t.Main == BasicType::Uint;
      };
      bool ls = scalar(l), rs = scalar(r);
      if (ls && !rs) return r;
      if (!ls && rs) return l;
      // Between two scalars or two vectors, a literal yields to the other side: a literal 1 plus a
      // Uint local gives Uint, though the bare literal reads as Int.
      if (e.Exprs[0].Type == ExprType::ConstExpr && e.Exprs[1].Type != ExprType::ConstExpr) return r;
      return l;
    }
    case ExprType::SelectExpr:
      if (e.Exprs.size() < 3) return Type();
      if (e.Exprs[1].Type != ExprType::ConstExpr) return TypeOf(e.Exprs[1], env);
      if (e.Exprs[2].Type != ExprType::ConstExpr) return TypeOf(e.Exprs[2], env);
      return TypeOf(e.Exprs[1], env);
    case ExprType::CallExpr: {
      if (e.Exprs.empty()) return Type();
      const Expr& callee = e.Exprs[0];
      if (callee.Type == ExprType::FuncExpr) return env.FuncReturn(callee.Index);
      if (callee.Type != ExprType::BuiltinExpr) return Type();
      const std::string& n = callee.BuiltinFunc;
      size_t argc = e.Exprs.size() - 1;
      auto arg = [&](size_t i) { return argc > i ? TypeOf(e.Exprs[i + 1], env) : Type(); };
      if (n == "len" || n == "cap" || n == "int") return BasicType::Int;
      if (n == "float" || n == "dot" || n == "length" || n == "distance") return BasicType::Float;
      if (n == "bool" || n == "frontfacing") return BasicType::Bool;
      if (n == "uint") return BasicType::Uint;
      static const std::map<std::string, BasicType> ctors = {
          {"vec2", BasicType::Vec2},   {"vec3", BasicType::Vec3},   {"vec4", BasicType::Vec4},
          {"ivec2", BasicType::IVec2}, {"ivec3", BasicType::IVec3}, {"ivec4", BasicType::IVec4},
          {"uvec2", BasicType::UVec2}, {"uvec3", BasicType::UVec3}, {"uvec4", BasicType::UVec4},
          {"mat2", BasicType::Mat2},   {"mat3", BasicType::Mat3},   {"mat4", BasicType::Mat4}};
      if (auto it = ctors.find(n); it != ctors.end()) return it->second;
      if (n == "cross") return BasicType::Vec3;
      if (n == "__texelAt") return BasicType::Vec4;
      // The choice of argument matters where scalars and vectors mix: the leading edges of step
      // and smoothstep may be scalars, so the last argument carries the type.
      if (n == "min" || n == "max") return arg(0);
      if (n == "step") return arg(1);
      if (n == "smoothstep") return arg(2);
      // For the other built-ins the first argument that is not a literal decides, so mix(0, v, t)
      // has the type of v. With literals alone the first one decides, and with no arguments the
      // result is None.
      for (size_t i = 1; i < e.Exprs.size(); i++)
        if (e.Exprs[i].Type != ExprType::ConstExpr) return TypeOf(e.Exprs[i], env);
      return arg(0);
    }
    case ExprType::FieldExpr: {
      if (e.Exprs.size() < 2) return Type();
      Type b = TypeOf(e.Exprs[0], env);
      const Expr& sel = e.Exprs[1];
      if (sel.Type == ExprType::MemberExpr) {
        if (sel.Index >= 0 && static_cast<size_t>(sel.Index) < b.Sub.size())
          return b.Sub[static_cast<size_t>(sel.Index)];
        return Type();
      }
      if (sel.Type == ExprType::SwizzleExpr) {
        int n = static_cast<int>(sel.Swizzling.size());
        if (n == 1) return b.Scalar();
        if (b.Scalar() == BasicType::Bool) return Type();
        return VectorOf(b.Scalar(), n);
      }
      return Type();
    }
    case ExprType::IndexExpr: {
      if (e.Exprs.empty()) return Type();
      Type b = TypeOf(e.Exprs[0], env);
      if (b.Main == BasicType::Array) return b.Sub.empty() ? Type() : b.Sub[0];
      if (b.IsFloatVector()) return BasicType::Float;
      if (b.IsIntVector()) return BasicType::Int;
      if (b.IsUintVector()) return BasicType::Uint;
      // Indexing a matrix gives a column, as wide as the matrix: a Mat3 yields a Vec3.
      if (b.Main == BasicType::Mat2) return BasicType::Vec2;
      if (b.Main == BasicType::Mat3) return BasicType::Vec3;
      if (b.Main == BasicType::Mat4) return BasicType::Vec4;
      return b;
    }
    default:
      return Type();
  }
}

// ---------------------------------------------------------------------------
// Program analyses

Program::Program(const Program& o)
    : UniformNames(o.UniformNames),
      Uniforms(o.Uniforms),
      TextureCount(o.TextureCount),
      Attributes(o.Attributes),
      Varyings(o.Varyings),
      Funcs(o.Funcs),
      VertexFunc(o.VertexFunc),
      FragmentFunc(o.FragmentFunc),
      SourceID(o.SourceID),
      FragmentSource(o.FragmentSource) {}

// Builds the copy first, then moves it in. The copy constructor leaves out uniformFactors, so the
// mask cached by o does not come along. A move assignment must exist: without it the inner
// assignment would call this operator again without end.
Program& Program::operator=(const Program& o) {
  if (this != &o) {
    Program c(o);
    *this = std::move(c);
  }
  return *this;
}

namespace {

template <typename F>
void WalkExpr(const Expr& e, F& f) {
  f(e);
  for (const Expr& c : e.Exprs) WalkExpr(c, f);
}

// A null block is skipped. References to functions are shown to f but their bodies are not
// entered, so a caller that needs them must queue the blocks itself.
template <typename F>
void WalkBlock(const Block* b, F& f) {
  if (!b) return;
  for (const Stmt& s : b->Stmts) {
    for (const Expr& e : s.Exprs) WalkExpr(e, f);
    for (const auto& nb : s.Blocks) WalkBlock(nb.get(), f);
  }
}

}  // namespace

// Functions come in ascending Index order because seen is an ordered set. The pointers refer to
// elements of Funcs, so they hold until that vector changes.
std::vector<const Func*> Program::ReachableFuncsFromBlock(const shaderir::Block* b) const {
  std::map<int, const Func*> byIndex;
  for (const Func& fn : Funcs) byIndex[fn.Index] = &fn;
  std::set<int> seen;
  std::vector<const Block*> work;
  auto visit = [&](const Expr& e) {
    if (e.Type != ExprType::FuncExpr || seen.count(e.Index)) return;
    // Marked before the body is queued, so a function that calls itself or has two callers is
    // walked once.
    seen.insert(e.Index);
    auto it = byIndex.find(e.Index);
    if (it == byIndex.end()) Fatal(fmt::format("shaderir: function {} not found", e.Index));
    work.push_back(it->second->Block.get());
  };
  WalkBlock(b, visit);
  while (!work.empty()) {
    const Block* nb = work.back();
    work.pop_back();
    WalkBlock(nb, visit);
  }
  std::vector<const Func*> out;
  for (int i : seen) out.push_back(byIndex[i]);
  return out;
}

// Turns the fragment entry into an ordinary function, listed last after the functions it reaches.
// Without an entry block it returns early with the plain copy and adds no functions to the list.
Program::Library Program::FragmentLibrary() const {
  Library lib;
  lib.program = *this;
  if (!FragmentFunc.Block) return lib;
  std::vector<const Func*> reach = ReachableFuncsFromBlock(FragmentFunc.Block.get());
  lib.program.VertexFunc.Block = nullptr;
  lib.program.FragmentFunc.Block = nullptr;
  // Starts at -1 so that a program without functions gives the entry index 0; with 3 as the
  // highest index the entry gets 4.
  int maxIndex = -1;
  for (const Func& f : Funcs) maxIndex = std::max(maxIndex, f.Index);
  Func entry;
  entry.Index = maxIndex + 1;
  // Position first and varyings after it, the numbering that LocalVariableType uses for fragment
  // locals, so the local indexes in the shared body stay right.
  entry.InParams.push_back(BasicType::Vec4);
  for (const Type& t : Varyings) entry.InParams.push_back(t);
  entry.Return = BasicType::Vec4;
  entry.Block = FragmentFunc.Block;
  // Must come before any pointer into lib.program.Funcs is taken, since growing the vector can
  // move its elements.
  lib.program.Funcs.push_back(entry);
  lib.entry = entry;
  lib.hasEntry = true;
  for (const Func* f : reach) {
    for (const Func& c : lib.program.Funcs)
      if (c.Index == f->Index) {
        lib.funcs.push_back(&c);
        break;
      }
  }
  lib.funcs.push_back(&lib.program.Funcs.back());
  return lib;
}

std::vector<bool> Program::AssignedAttributes() const {
  std::vector<bool> flags(Attributes.size(), false);
  std::function<void(const Block*)> walk = [&](const Block* b) {
    if (!b) return;
    for (const Stmt& s : b->Stmts) {
      if (s.Type == StmtType::AssignStmt && !s.Exprs.empty()) {
        const Expr* t = &s.Exprs[0];
        // Peels off fields and indexes to reach the variable written to: assigning to a[1].x marks
        // a.
        while ((t->Type == ExprType::FieldExpr || t->Type == ExprType::IndexExpr) &&
               !t->Exprs.empty())
          t = &t->Exprs[0];
        // Vertex locals are numbered from the attributes on, so a local index below flags.size()
        // is an attribute.
        if (t->Type == ExprType::LocalExpr && t->Index >= 0 &&
            static_cast<size_t>(t->Index) < flags.size())
          flags[static_cast<size_t>(t->Index)] = true;
      }
      for (const auto& nb : s.Blocks) walk(nb.get());
    }
  };
  walk(VertexFunc.Block.get());
  return flags;
}

// Zeroes the words of uniforms that neither entry nor a function reached from them mentions,
// leaving the others as they are.
void Program::FilterUniformVariables(std::vector<uint32_t>& words) const {
  std::lock_guard<std::mutex> lock(uniformFactors->mu);
  if (!uniformFactors->done) {
    std::map<int, const Func*> byIndex;
    for (const Func& fn : Funcs) byIndex[fn.Index] = &fn;
    std::set<int> uniforms, funcs;
    std::vector<const Block*> work;
    auto visit = [&](const Expr& e) {
      if (e.Type == ExprType::UniformExpr) uniforms.insert(e.Index);
      if (e.Type == ExprType::FuncExpr && !funcs.count(e.Index)) {
        funcs.insert(e.Index);
        auto it = byIndex.find(e.Index);
        // A missing function is passed over here, where ReachableFuncsFromBlock would abort.
        if (it != byIndex.end()) work.push_back(it->second->Block.get());
      }
    };
    for (const Block* start : {VertexFunc.Block.get(), FragmentFunc.Block.get()}) {
      WalkBlock(start, visit);
      while (!work.empty()) {
        const Block* b = work.back();
        work.pop_back();
        WalkBlock(b, visit);
      }
    }
    // The mask takes its length from the words of the first call and is kept for later ones. For a
    // Float, a Vec3 and a Float of which just the Vec3 is used it is 0 1 1 1 0.
    std::vector<uint32_t> factors(words.size(), 0);
    size_t pos = 0;
    for (size_t i = 0; i < Uniforms.size(); i++) {
      // A type without a word count gives -1, which is raised to 0 so that pos does not step back.
      int n = std::max(0, Uniforms[i].DwordCount());
      if (uniforms.count(static_cast<int>(i)))
        for (int k = 0; k < n && pos + static_cast<size_t>(k) < factors.size(); k++)
          factors[pos + static_cast<size_t>(k)] = 1;
      pos += static_cast<size_t>(n);
    }
    uniformFactors->factors = std::move(factors);
    uniformFactors->done = true;
  }
  const auto& f = uniformFactors->factors;
  for (size_t i = 0; i < words.size(); i++) words[i] *= i < f.size() ? f[i] : 0;
}

// Numbers run over the inputs first, then over the locals of the blocks from top down to b, so
// each branch below answers for an input or subtracts their count. With one varying in the
// fragment entry, 0 is the position, 1 the varying, and 2 becomes body local 0.
Type Program::LocalVariableType(const shaderir::Block* top, const shaderir::Block* b,
                                int index) const {
  if (index < 0) return Type();
  if (VertexFunc.Block && top == VertexFunc.Block.get()) {
    int na = static_cast<int>(Attributes.size());
    int nv = static_cast<int>(Varyings.size());
    if (index < na) return Attributes[static_cast<size_t>(index)];
    if (index == na) return BasicType::Vec4;
    if (index < na + 1 + nv) return Varyings[static_cast<size_t>(index - na - 1)];
    index -= na + 1 + nv;
  } else if (FragmentFunc.Block && top == FragmentFunc.Block.get()) {
    int nv = static_cast<int>(Varyings.size());
    if (index == 0) return BasicType::Vec4;
    if (index <= nv) return Varyings[static_cast<size_t>(index - 1)];
    index -= 1 + nv;
  } else {
    for (const Func& f : Funcs) {
      if (f.Block.get() != top) continue;
      int ni = static_cast<int>(f.InParams.size());
      int no = static_cast<int>(f.OutParams.size());
      if (index < ni) return f.InParams[static_cast<size_t>(index)];
      if (index < ni + no) return f.OutParams[static_cast<size_t>(index - ni)];
      index -= ni + no;
      break;
    }
  }
  // The path from top down to b.
  std::vector<const Block*> path;
  // Depth-first search that leaves path holding the blocks from top to b; a dead end removes
  // itself again.
  std::function<bool(const Block*)> find = [&](const Block* cur) {
    path.push_back(cur);
    if (cur == b) return true;
    for (const Stmt& s : cur->Stmts)
      for (const auto& nb : s.Blocks)
        if (nb && find(nb.get())) return true;
    path.pop_back();
    return false;
  };
  if (!top || !find(top)) return Type();
  std::vector<Type> visible;
  for (size_t i = 0; i < path.size(); i++) {
    const Block* cur = path[i];
    size_t n = cur->LocalVars.size();
    if (i + 1 < path.size()) {
      // Locals that an outer block declares after the nested block do not count. With an outer
      // offset of 1 and a nested offset of 4, at most the first 4 - 1 = 3 outer locals are
      // visible, and the nested ones follow.
      int k = path[i + 1]->LocalVarIndexOffset - cur->LocalVarIndexOffset;
      n = std::min(n, static_cast<size_t>(std::max(0, k)));
    }
    for (size_t j = 0; j < n; j++) visible.push_back(cur->LocalVars[j]);
  }
  // An index past the last visible local gives None, the same answer as for a block that is not
  // under top.
  if (static_cast<size_t>(index) < visible.size()) return visible[static_cast<size_t>(index)];
  return Type();
}

}  // namespace ruvo::shaderir
