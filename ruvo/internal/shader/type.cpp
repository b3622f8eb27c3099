// Type expressions, value compatibility rules and constructor checks.
#include <fmt/format.h>

#include <map>

#include "ruvo/internal/shader/compile.h"

namespace ruvo::shader {

using ir::BasicType;
using constant::Kind;

// ---------------------------------------------------------------------------
// Value compatibility

ir::Type toDefaultType(const Value& c) {
  // Kinds with no scalar counterpart, such as String and Unknown, give the default-constructed
  // type. typeString then drops its "untyped" wording for them.
  switch (c.kind()) {
    case Kind::Bool: return BasicType::Bool;
    case Kind::Int: return BasicType::Int;
    case Kind::Float: return BasicType::Float;
    default: return ir::Type();
  }
}

// The "untyped" form is used only when the expression has no type of its own but carries a
// constant; the type is then derived from the constant's kind. Otherwise t is printed as it
// stands, even for a constant.
std::string typeString(const ir::Type& t, const Value& c) {
  if (t.Main == BasicType::None && c) {
    ir::Type d = toDefaultType(c);
    if (d.Main != BasicType::None) return "untyped " + d.String();
  }
  return t.String();
}

// Nothing is cut off here: the test is whether ToInt can represent the constant. 2.0 passes
// because its fraction has denominator 1, while 2.5 gives Unknown and fails.
bool canTruncateToInteger(const Value& c) { return constant::ToInt(c).kind() != Kind::Unknown; }
bool canTruncateToFloat(const Value& c) { return constant::ToFloat(c).kind() != Kind::Unknown; }

// Rules run from cheap to specific: equal types, then an untyped expression going to uint, then
// constants. A source that is neither equal, untyped nor constant is refused, so there is no
// implicit conversion between typed values.
bool canAssign(const ir::Type& target, const ir::Type& source, const ir::Expr& e) {
  if (target.Equal(source)) return true;
  if (e.Untyped && target.Main == BasicType::Uint) return true;
  if (!e.Const) return false;
  // A constant that already has a type no longer adapts to the target. An int-typed constant 1 is
  // refused for a float target, while a typeless 1 is accepted.
  if (source.Main != BasicType::None) return false;
  switch (target.Main) {
    case BasicType::Bool: return e.Const.kind() == Kind::Bool;
    case BasicType::Int:
    // Only integrality matters at this stage; whether the number fits 32 bits is tested later, in
    // typeConsts.
    case BasicType::Uint: return canTruncateToInteger(e.Const);
    case BasicType::Float: return canTruncateToFloat(e.Const);
    default: return false;
  }
}

// Covers 0 and 0.0 alike. A null Value and the non-numeric kinds count as not zero.
bool isConstZero(const Value& c) {
  if (!c) return false;
  if (c.kind() != Kind::Int && c.kind() != Kind::Float) return false;
  return c.Sign() == 0;
}

// On success the constant is replaced in place by its Int form, so 4.0 becomes 4 and later code
// can rely on Kind::Int. On failure the error is recorded and the expression keeps its old
// constant. A null constant fails too, since ToInt gives Unknown for it.
bool CompileState::forceToIntAt(Pos pos, ir::Expr* e) {
  Value v = constant::ToInt(e->Const);
  if (v.kind() != Kind::Int) {
    addError(pos, fmt::format("constant {} truncated to integer", e->Const.String()));
    return false;
  }
  e->Const = v;
  return true;
}

bool CompileState::forceToInt(const Node* node, ir::Expr* e) {
  return forceToIntAt(syntax::StartPos(node), e);
}

bool CompileState::checkLocalVariableType(Pos pos, const ir::Type& t) {
  if (t.Main == BasicType::Texture) {
    addError(pos, "a texture cannot be assigned to a variable");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Type expressions

std::pair<ir::Type, bool> CompileState::parseType(Block& b, const std::string& fname, Node* e) {
  // Built once on the first call and shared by later ones. Texture has no entry, so a type
  // expression that names it ends in the "unexpected type" error.
  static const std::map<std::string, BasicType, std::less<>> names = {
      {"bool", BasicType::Bool},   {"int", BasicType::Int},     {"float", BasicType::Float},
      {"vec2", BasicType::Vec2},   {"vec3", BasicType::Vec3},   {"vec4", BasicType::Vec4},
      {"ivec2", BasicType::IVec2}, {"ivec3", BasicType::IVec3}, {"ivec4", BasicType::IVec4},
      {"mat2", BasicType::Mat2},   {"mat3", BasicType::Mat3},   {"mat4", BasicType::Mat4},
      {"uint", BasicType::Uint},   {"uvec2", BasicType::UVec2}, {"uvec3", BasicType::UVec3},
      {"uvec4", BasicType::UVec4}};
  const std::pair<ir::Type, bool> fail{ir::Type(), false};
  switch (e->kind) {
    case NodeKind::Ident: {
      auto it = names.find(e->name);
      if (it != names.end()) return {ir::Type(it->second), true};
      addError(e->pos, fmt::format("unexpected type: {}", e->name));
      return fail;
    }
    case NodeKind::ArrayType: {
      // The length node may be absent, so this test has to come before its kind is read below.
      if (!e->x) {
        addError(e->pos, "array length must be specified");
        return fail;
      }
      // Must be caught before parseExpr, which would otherwise be handed the ellipsis as if it
      // were a length expression.
      if (e->x->kind == NodeKind::Ellipsis) {
        addError(e->pos, "invalid use of [...] array (outside a composite literal)");
        return fail;
      }
      // A failed parse is passed up with no further message from here. The tests that follow
      // narrow the result step by step: one expression, constant, Int kind, then within 64 bits.
      ExprResult r = parseExpr(b, fname, e->x, true);
      if (!r.ok) return fail;
      if (r.exprs.size() != 1) {
        addError(e->pos, "invalid length of array");
        return fail;
      }
      if (r.exprs[0].Type != ir::ExprType::ConstExpr) {
        addError(e->pos, "length of array must be a constant number");
        return fail;
      }
      const Value& c = r.exprs[0].Const;
      // No ToInt conversion is tried here, so a constant still held as a Float, such as 4.0, is
      // refused as a length.
      if (c.kind() != Kind::Int) {
        addError(e->pos, fmt::format("invalid array length {}", c.String()));
        return fail;
      }
      // When the value does not fit, Int64Val returns 0 with a false flag. The message therefore
      // prints the constant itself and not n.
      auto [n, exact] = c.Int64Val();
      if (!exact) {
        addError(e->pos, fmt::format("invalid array length {}", c.String()));
        return fail;
      }
      return parseArrayType(b, fname, e, n);
    }
    case NodeKind::StructType:
      addError(e->pos, "struct is not implemented");
      return fail;
    default:
      addError(syntax::StartPos(e), fmt::format("unexpected type: {}", syntax::ExprString(e)));
      return fail;
  }
}

// Validates the length before resolving the element type in e->y through parseType, so a bad
// length is the only error reported for that array. The two functions call each other for nested
// arrays: the inner one of [2][3]int resolves first, and the outer one then refuses it.
std::pair<ir::Type, bool> CompileState::parseArrayType(Block& b, const std::string& fname, Node* e,
                                                       int64_t length) {
  const std::pair<ir::Type, bool> fail{ir::Type(), false};
  if (length < 1) {
    addError(e->pos, fmt::format("invalid array length {}", length));
    return fail;
  }
  // The upper bound also keeps the later cast of the length to int lossless.
  if (length > 4096) {
    addError(e->pos, fmt::format("array length {} exceeds the limit {}", length, 4096));
    return fail;
  }
  auto [elem, ok] = parseType(b, fname, e->y);
  if (!ok) return fail;
  if (elem.Main == BasicType::Array) {
    addError(e->pos, "array of array is forbidden");
    return fail;
  }
  return {ir::Type::ArrayOf(elem, static_cast<int>(length)), true};
}

// ---------------------------------------------------------------------------
// Constructor checks

namespace {

using Args = std::vector<ir::Expr>;
using Types = std::vector<ir::Type>;

// A constant counts when its value converts, whatever type it carries, so the integer constant 1
// can fill a float slot. A non-constant must already be Float.
bool isFloat(const ir::Expr& e, const ir::Type& t) {
  if (t.Main == BasicType::Float) return true;
  return e.Const && canTruncateToFloat(e.Const);
}

bool isInt(const ir::Expr& e, const ir::Type& t) {
  if (t.Main == BasicType::Int) return true;
  return e.Const && canTruncateToInteger(e.Const);
}

// Stricter than isFloat and isInt: a constant with a type other than Uint is refused even if its
// value would fit. A typeless 1 or 1.0 is accepted, an int-typed constant 1 is not.
bool isUint(const ir::Expr& e, const ir::Type& t) {
  if (!e.Const) return t.Main == BasicType::Uint;
  if (t.Main == BasicType::Uint) return true;
  if (t.Main != BasicType::None) return false;
  return canTruncateToInteger(e.Const);
}

std::string typeList(const Args& args, const Types& types) {
  std::string s;
  for (size_t i = 0; i < types.size(); i++) {
    if (i) s += ", ";
    s += typeString(types[i], i < args.size() ? args[i].Const : Value());
  }
  return s;
}

// The constructor checks index types with positions taken from args, so they call this first. As
// with the checks themselves, an empty string means acceptance.
std::string countMismatch(const Args& args, const Types& types) {
  if (args.size() == types.size()) return "";
  return fmt::format("the number of arguments and types doesn't match: {} vs {}", args.size(),
                     types.size());
}

using Pred = bool (*)(const ir::Expr&, const ir::Type&);

// Whether the arguments add up to n components with at least two pieces:
// scalars by `scalar`, vectors of exactly the family's types.
bool piecesFit(int n, const Args& args, const Types& types, Pred scalar, BasicType vec2) {
  // A single argument follows different rules and is judged in checkVecFamily.
  if (args.size() < 2) return false;
  int sum = 0;
  for (size_t i = 0; i < args.size(); i++) {
    if (scalar(args[i], types[i])) {
      sum += 1;
      continue;
    }
    // Relies on the family's two- and three-component enumerators being consecutive. For a vec4
    // built from a vec2 and two scalars, k is 0 and adds 2, the scalars add 1 each, and the sum is
    // 4. Types of another family fall outside 0..1 and fail.
    int k = static_cast<int>(types[i].Main) - static_cast<int>(vec2);
    if (k >= 0 && k <= 1) {  // vec2 or vec3 pieces (vec4 is never a piece)
      sum += k + 2;
      continue;
    }
    return false;
  }
  return sum == n;
}

std::string checkVecFamily(const char* name, int n, const Args& args, const Types& types, Pred scalar,
                           BasicType vec2) {
  if (auto m = countMismatch(args, types); !m.empty()) return m;
  if (args.empty() || static_cast<int>(args.size()) > n)
    return fmt::format("invalid number of arguments for {}", name);
  // One argument is either a scalar or a vector with n elements. The vector test compares the
  // element count alone, not the family, so an ivec3 is accepted for vec3 even though it could not
  // serve as one of several pieces.
  if (args.size() == 1) {
    if (scalar(args[0], types[0]) || types[0].VectorElementCount() == n) return "";
  } else if (piecesFit(n, args, types, scalar, vec2)) {
    return "";
  }
  return fmt::format("invalid arguments for {}: ({})", name, typeList(args, types));
}

}  // namespace

std::string checkArgsForBoolBuiltinFunc(const Args& args, const Types& types) {
  if (auto m = countMismatch(args, types); !m.empty()) return m;
  if (args.size() != 1) return fmt::format("number of bool's arguments must be 1 but {}", args.size());
  if (types[0].Main == BasicType::Bool || (args[0].Const && args[0].Const.kind() == Kind::Bool)) return "";
  return fmt::format("invalid arguments for bool: ({})", typeList(args, types));
}

namespace {
// A typed int, float or uint is accepted without looking at its value. Other arguments need a
// constant that converts under floatRule: a typeless 1.5 is accepted for float but refused for int
// and uint.
std::string checkNumericScalar(const char* name, const Args& args, const Types& types, bool floatRule) {
  if (auto m = countMismatch(args, types); !m.empty()) return m;
  if (args.size() != 1) return fmt::format("number of {}'s arguments must be 1 but {}", name, args.size());
  BasicType m = types[0].Main;
  if (m == BasicType::Int || m == BasicType::Float || m == BasicType::Uint) return "";
  if (args[0].Const && (floatRule ? canTruncateToFloat(args[0].Const) : canTruncateToInteger(args[0].Const)))
    return "";
  return fmt::format("invalid arguments for {}: ({})", name, typeList(args, types));
}
}  // namespace

std::string checkArgsForIntBuiltinFunc(const Args& args, const Types& types) {
  return checkNumericScalar("int", args, types, false);
}
std::string checkArgsForUintBuiltinFunc(const Args& args, const Types& types) {
  return checkNumericScalar("uint", args, types, false);
}
std::string checkArgsForFloatBuiltinFunc(const Args& args, const Types& types) {
  return checkNumericScalar("float", args, types, true);
}

std::string checkArgsForVecBuiltinFunc(int n, const Args& args, const Types& types) {
  return checkVecFamily(n == 2 ? "vec2" : n == 3 ? "vec3" : "vec4", n, args, types, isFloat,
                        BasicType::Vec2);
}

std::string checkArgsForIVecBuiltinFunc(int n, const Args& args, const Types& types) {
  return checkVecFamily(n == 2 ? "ivec2" : n == 3 ? "ivec3" : "ivec4", n, args, types, isInt,
                        BasicType::IVec2);
}

// Kept apart from checkVecFamily because isUint refuses typed non-uint constants and pieces are
// recognised by IsUintVector. A uvec2 and one uint sum to 3 and fit uvec3. A uvec4 among several
// pieces already gives at least 5 and so matches no n. With no arguments the final error is
// returned.
std::string checkArgsForUVecBuiltinFunc(int n, const Args& args, const Types& types) {
  if (auto m = countMismatch(args, types); !m.empty()) return m;
  if (args.size() == 1 && (types[0].VectorElementCount() == n || isUint(args[0], types[0]))) return "";
  if (args.size() >= 2) {
    int sum = 0;
    bool failed = false;
    for (size_t i = 0; i < args.size() && !failed; i++) {
      if (isUint(args[i], types[i])) {
        sum += 1;
      } else if (types[i].IsUintVector()) {
        sum += types[i].VectorElementCount();
      } else {
        failed = true;
      }
    }
    if (!failed && sum == n) return "";
  }
  return fmt::format("invalid arguments for uvec{}: ({})", n, typeList(args, types));
}

std::string checkArgsForMatBuiltinFunc(int n, const Args& args, const Types& types) {
  if (auto m = countMismatch(args, types); !m.empty()) return m;
  std::string name = fmt::format("mat{}", n);
  size_t cnt = args.size();
  size_t nn = static_cast<size_t>(n);
  // The count selects the form: mat3 takes 1, 3 or 9 arguments. The three counts differ for n from
  // 2 to 4, so the branches below cannot overlap.
  if (cnt != 1 && cnt != nn && cnt != nn * nn)
    return fmt::format("invalid number of arguments for {}", name);
  // Offsets into the enumeration require Mat2 to Mat4, and likewise Vec2 to Vec4, to be
  // consecutive. For n = 3 both land one past their first member.
  BasicType mat = static_cast<BasicType>(static_cast<int>(BasicType::Mat2) + n - 2);
  BasicType vec = static_cast<BasicType>(static_cast<int>(BasicType::Vec2) + n - 2);
  bool ok = true;
  if (cnt == 1) {
    // A lone matrix must have the same size as the result; otherwise the argument has to be a
    // scalar.
    ok = isFloat(args[0], types[0]) || types[0].Main == mat;
  } else if (cnt == nn) {
    // With n arguments each must be a float vector of n components. Two scalars for mat2 are
    // refused here rather than being padded.
    for (size_t i = 0; i < cnt; i++)
      if (types[i].Main != vec) ok = false;
  } else {
    for (size_t i = 0; i < cnt; i++)
      if (!isFloat(args[i], types[i])) ok = false;
  }
  if (ok) return "";
  return fmt::format("invalid arguments for {}: ({})", name, typeList(args, types));
}

// These fixed-size forms bind n, which leaves all constructor checks with the same two-parameter
// signature.
std::string checkArgsForVec2BuiltinFunc(const Args& a, const Types& t) { return checkArgsForVecBuiltinFunc(2, a, t); }
std::string checkArgsForVec3BuiltinFunc(const Args& a, const Types& t) { return checkArgsForVecBuiltinFunc(3, a, t); }
std::string checkArgsForVec4BuiltinFunc(const Args& a, const Types& t) { return checkArgsForVecBuiltinFunc(4, a, t); }
std::string checkArgsForIVec2BuiltinFunc(const Args& a, const Types& t) { return checkArgsForIVecBuiltinFunc(2, a, t); }
std::string checkArgsForIVec3BuiltinFunc(const Args& a, const Types& t) { return checkArgsForIVecBuiltinFunc(3, a, t); }
std::string checkArgsForIVec4BuiltinFunc(const Args& a, const Types& t) { return checkArgsForIVecBuiltinFunc(4, a, t); }
std::string checkArgsForMat2BuiltinFunc(const Args& a, const Types& t) { return checkArgsForMatBuiltinFunc(2, a, t); }
std::string checkArgsForMat3BuiltinFunc(const Args& a, const Types& t) { return checkArgsForMatBuiltinFunc(3, a, t); }
std::string checkArgsForMat4BuiltinFunc(const Args& a, const Types& t) { return checkArgsForMatBuiltinFunc(4, a, t); }

}  // namespace ruvo::shader
