// The front end's small shared rules, tested directly.
#include <gtest/gtest.h>

#include "ruvo/internal/shader/compile.h"

namespace ruvo::shader {
namespace {

using B = ir::BasicType;
using constant::LitKind;

// Chooses the literal kind from the spelling, not the value, so C("2") is an untyped int while
// C("2.0") is an untyped float holding a whole number. Several checks below depend on that
// difference.
ir::Expr C(const char* lit) {
  std::string s(lit);
  bool isFloat = s.find_first_of(".eE") != std::string::npos;
  return MakeConst(Value::MakeFromLiteral(s, isFloat ? LitKind::Float : LitKind::Int));
}
// A non-constant operand. Each call gives the same local, so in the constructor checks the
// separate type list alone tells the operands apart.
ir::Expr V() { return MakeLocal(0); }

TEST(Rules, Ordinal) {
  // 11 to 13 take "th" despite their last digit, and the last two digits decide this: 111 gives
  // "111th" but 101 gives "101st".
  const std::pair<int, const char*> cases[] = {{1, "1st"},   {2, "2nd"},    {3, "3rd"},   {4, "4th"},
                                               {11, "11th"}, {12, "12th"}, {13, "13th"}, {21, "21st"},
                                               {22, "22nd"}, {23, "23rd"}, {101, "101st"}, {111, "111th"},
                                               {112, "112th"}, {113, "113th"}};
  for (auto [n, want] : cases) EXPECT_EQ(ordinal(n), want);
  // The index counts from zero, and the ordinal is dropped when the function takes a single
  // argument.
  EXPECT_EQ(argumentName("f", 0, 1), "argument to f");
  EXPECT_EQ(argumentName("f", 1, 2), "the 2nd argument to f");
}

TEST(Rules, TypeStringCanAssignConstZero) {
  EXPECT_EQ(typeString(ir::Type(), C("1").Const), "untyped int");
  EXPECT_EQ(typeString(ir::Type(), C("1.5").Const), "untyped float");
  EXPECT_EQ(typeString(ir::Type(), Value()), "none");
  EXPECT_EQ(typeString(B::Int, C("1").Const), "int");
  EXPECT_TRUE(canAssign(B::Float, ir::Type(), C("1")));
  // An untyped constant is judged by its value: 2.0 is whole and fits int, while 2.5 would lose
  // its fraction.
  EXPECT_TRUE(canAssign(B::Int, ir::Type(), C("2.0")));
  EXPECT_FALSE(canAssign(B::Int, ir::Type(), C("2.5")));
  // The sign is not looked at here. Constant declarations catch a negative uint later, in
  // checkUintConstRange.
  EXPECT_TRUE(canAssign(B::Uint, ir::Type(), MakeConst(Value::MakeInt64(-1))));
  EXPECT_FALSE(canAssign(B::Vec2, ir::Type(), C("1")));
  EXPECT_FALSE(canAssign(B::Float, B::Int, V()));
  ir::Expr untyped = V();
  // The flag lets a non-constant int expression convert to uint, although it has no constant value
  // to judge.
  untyped.Untyped = true;
  EXPECT_TRUE(canAssign(B::Uint, B::Int, untyped));
  // Once a constant has a type, its value no longer helps: a float 1.0 is refused where an untyped
  // 2.0 was accepted.
  EXPECT_FALSE(canAssign(B::Int, B::Float, C("1.0")));
  EXPECT_TRUE(isConstZero(C("0").Const));
  EXPECT_TRUE(isConstZero(C("0.0").Const));
  EXPECT_FALSE(isConstZero(C("1").Const));
  // Zero means a numeric zero, so neither false nor an absent value counts.
  EXPECT_FALSE(isConstZero(Value::MakeBool(false)));
  EXPECT_FALSE(isConstZero(Value()));
  uint64_t idx = 0;
  EXPECT_TRUE(isTextureName("__t0003", &idx));
  EXPECT_EQ(idx, 3u);
  // An index too large for 64 bits saturates instead of wrapping, and the name still counts as a
  // texture name.
  EXPECT_TRUE(isTextureName("__t" + std::string(100, '9'), &idx));
  EXPECT_EQ(idx, UINT64_MAX);
  // At least one digit must follow the prefix, and nothing but digits.
  EXPECT_FALSE(isTextureName("__t", &idx));
  EXPECT_FALSE(isTextureName("__t1a", &idx));
}

TEST(Rules, ConstructorChecksCalledDirectly) {
  using Args = std::vector<ir::Expr>;
  using Types = std::vector<ir::Type>;
  // The scalar constructors' constant rules (the parser folds these first).
  EXPECT_EQ(checkArgsForBoolBuiltinFunc({MakeConst(Value::MakeBool(true))}, {ir::Type()}), "");
  // A default ir::Type marks an argument as untyped, and the messages then name its kind from the
  // constant, as in "untyped float".
  EXPECT_EQ(checkArgsForIntBuiltinFunc({C("2.0")}, {ir::Type()}), "");
  EXPECT_EQ(checkArgsForIntBuiltinFunc({C("2.5")}, {ir::Type()}), "invalid arguments for int: (untyped float)");
  EXPECT_EQ(checkArgsForUintBuiltinFunc({C("3")}, {ir::Type()}), "");
  EXPECT_EQ(checkArgsForFloatBuiltinFunc({MakeConst(Value::MakeBool(true))}, {ir::Type()}),
            "invalid arguments for float: (untyped bool)");
  EXPECT_EQ(checkArgsForBoolBuiltinFunc({V(), V()}, {B::Bool, B::Bool}), "number of bool's arguments must be 1 but 2");
  EXPECT_EQ(checkArgsForVec4BuiltinFunc(Args{V()}, Types{}), "the number of arguments and types doesn't match: 1 vs 0");
  // The accepted shapes of vec4 and the refused ones.
  const std::vector<std::pair<Types, bool>> shapes = {
      {{B::Float, B::Vec3}, true},  {{B::Vec2, B::Vec2}, true},        {{B::Vec3, B::Float}, true},
      {{B::Float, B::Float, B::Vec2}, true}, {{B::Float, B::Vec2, B::Float}, true},
      {{B::Vec2, B::Float, B::Float}, true}, {{B::Float, B::Float, B::Float, B::Float}, true},
      {{B::Vec4}, true}, {{B::IVec4}, true}, {{B::UVec4}, true}, {{B::Vec3}, false},
      {{B::IVec2, B::Vec2}, false}, {{B::Vec2, B::Vec3}, false}, {{B::Int}, false}};
  for (const auto& [types, ok] : shapes) {
    // The argument list must be as long as the type list, or the length check answers before the
    // shape is looked at.
    Args args(types.size(), V());
    EXPECT_EQ(checkArgsForVec4BuiltinFunc(args, types).empty(), ok) << types.size();
  }
  EXPECT_EQ(checkArgsForVec4BuiltinFunc({}, {}), "invalid number of arguments for vec4");
  EXPECT_EQ(checkArgsForIVec3BuiltinFunc({V(), V()}, {B::Int, B::IVec2}), "");
  // The components add up to three, but a vec2 cannot supply the integer ones, so the element type
  // matters as well as the count.
  EXPECT_EQ(checkArgsForIVec3BuiltinFunc({V(), V()}, {B::Int, B::Vec2}), "invalid arguments for ivec3: (int, vec2)");
  for (const Types& t : std::vector<Types>{{B::UVec2, B::UVec2}, {B::Uint, B::UVec3}, {B::UVec3, B::Uint},
                                           {B::UVec2, B::Uint, B::Uint}, {B::Uint, B::UVec2, B::Uint},
                                           {B::Uint, B::Uint, B::UVec2}, {B::Uint, B::Uint, B::Uint, B::Uint}})
    EXPECT_EQ(checkArgsForUVecBuiltinFunc(4, Args(t.size(), V()), t), "");
  EXPECT_EQ(checkArgsForUVecBuiltinFunc(4, {V(), V()}, {B::IVec2, B::IVec2}),
            "invalid arguments for uvec4: (ivec2, ivec2)");
  EXPECT_EQ(checkArgsForMat4BuiltinFunc(Args(4, V()), Types(4, B::Vec4)), "");
  EXPECT_EQ(checkArgsForMat3BuiltinFunc({V()}, {B::Mat4}), "invalid arguments for mat3: (mat4)");
  EXPECT_EQ(checkArgsForMat4BuiltinFunc(Args(16, C("1")), Types(16, ir::Type())), "");
  // Sixteen scalars fill a mat4. Five fail on their number, which has its own message, apart from
  // the one for wrong types.
  EXPECT_EQ(checkArgsForMat4BuiltinFunc(Args(5, C("1")), Types(5, ir::Type())),
            "invalid number of arguments for mat4");
}

TEST(Rules, InternalRegionScan) {
  struct Case {
    const char* src;
    // The text begins with line and column, both counted from 1. The tab-indented directive is
    // still reported at column 1, because the scan records where the line starts.
    const char* want;
  } cases[] = {
      {"package p\n//kage:internalregion end\n//kage:internalregion begin\n",
       "3:1: //kage:internalregion begin and //kage:internalregion end must appear in this order"},
      {"package p\n//kage:internalregion begin\n",
       "2:1: //kage:internalregion begin and //kage:internalregion end must appear in this order"},
      {"package p\n//kage:internalregion end\n//kage:internalregion end\n",
       "3:1: at most one internal region can exist in a shader"},
      {"package p\n\t//kage:internalregion\tbogus\n", "2:1: invalid directive: //kage:internalregion\tbogus"},
      {"package p\n//kage:internalregion\n", "2:1: invalid directive: //kage:internalregion"},
  };
  for (const Case& c : cases) {
    // Calling Compile directly keeps the prelude out, so its own region directives cannot disturb
    // the counts.
    auto r = Compile(c.src, "__vertex", "Fragment", 4);
    ASSERT_FALSE(r.ok()) << c.src;
    EXPECT_EQ(r.error().Message(), c.want) << c.src;
  }
  // A region: "__" uniforms are allowed inside it only.
  auto inside = Compile("package p\n//kage:internalregion begin\nvar __u float\n//kage:internalregion end\n",
                        "__vertex", "Fragment", 4);
  // The source has no entry functions and still compiles, since Compile checks the entry
  // signatures only when it finds them.
  EXPECT_TRUE(inside.ok()) << inside.error().Message();
}

}  // namespace
}  // namespace ruvo::shader
