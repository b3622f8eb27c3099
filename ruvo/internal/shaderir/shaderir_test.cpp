/*
 * Checks the typing rules, text forms, source hashing and program analyses of the shader
 * representation on small hand-built values. Nothing is parsed: the tests assemble expressions,
 * blocks and programs field by field, so they also show the layout the functions expect, such as a
 * callee stored first in a call's Exprs. An empty Type together with a constant stands for an
 * untyped operand, and an empty Value for an operand that is not constant. The typing tests follow
 * the order callers need, in which untyped constants are resolved before a binary operation is
 * typed. The analyses at the end rely on how parameters and locals are numbered.
 */
#include "ruvo/internal/shaderir/shaderir.h"

#include <gtest/gtest.h>

namespace ruvo::shaderir {
namespace {

using B = BasicType;
using constant::LitKind;

// The kind comes from the helper and not from the number, so F("1.0") starts as a Float although
// it has a whole value.
Value I(const char* s) { return Value::MakeFromLiteral(s, LitKind::Int); }
Value F(const char* s) { return Value::MakeFromLiteral(s, LitKind::Float); }

TEST(Type, MethodsAndNames) {
  Type arr3vec3 = Type::ArrayOf(B::Vec3, 3);
  // Three vectors of three dwords make 9; the elements are packed without padding to four.
  EXPECT_EQ(arr3vec3.DwordCount(), 9);
  EXPECT_EQ(Type(B::Mat3).DwordCount(), 9);
  // -1 marks a type that has no size in dwords.
  EXPECT_EQ(Type(B::Texture).DwordCount(), -1);
  EXPECT_EQ(Type(B::None).DwordCount(), -1);
  EXPECT_EQ(Type(B::Mat4).Scalar(), B::Float);
  EXPECT_EQ(Type(B::UVec3).Scalar(), B::Uint);
  EXPECT_EQ(Type(B::Texture).Scalar(), B::Texture);
  // None is the answer for a vector that does not exist, whether the scalar (Bool) or the length
  // (5) is at fault. Length 1 gives the scalar itself.
  EXPECT_EQ(VectorOf(B::Bool, 2), B::None);
  EXPECT_EQ(VectorOf(B::Float, 5), B::None);
  EXPECT_EQ(VectorOf(B::Uint, 1), B::Uint);
  EXPECT_EQ(VectorOf(B::Int, 3), B::IVec3);
  EXPECT_FALSE(Type::ArrayOf(B::Float, 2).Equal(Type::ArrayOf(B::Float, 3)));
  Type s1(B::Struct), s2(B::Struct);
  s1.Sub = {B::Float, B::Vec2};
  s2.Sub = {B::Float, B::Vec2};
  EXPECT_TRUE(s1.Equal(s2));
  EXPECT_EQ(s1.String(), "struct{float,vec2}");
  EXPECT_EQ(Type::ArrayOf(B::Vec2, 4).String(), "[4]vec2");
  // A value outside the enumeration still prints, with its number, so a diagnostic can show it.
  EXPECT_EQ(Type(static_cast<B>(42)).String(), "?(unknown type: 42)");
}

TEST(Swizzle, ValidityAndSourceLetters) {
  EXPECT_TRUE(IsValidSwizzling("xyz"));
  EXPECT_TRUE(IsValidSwizzling("rgba"));
  EXPECT_TRUE(IsValidSwizzling("stpq"));
  // The letters must come from one set: x belongs to xyzw and g to rgba. The length must be 1 to
  // 4.
  EXPECT_FALSE(IsValidSwizzling("xg"));
  EXPECT_FALSE(IsValidSwizzling(""));
  EXPECT_FALSE(IsValidSwizzling("xyzwx"));
  EXPECT_FALSE(IsValidSwizzling("k"));
  Expr e;
  e.Type = ExprType::SwizzleExpr;
  // Swizzling holds the xyzw letters whatever the source used; SwizzlingSet maps them back by
  // position. x and z are places 0 and 2, which gives r and b, or s and p.
  e.Swizzling = "xz";
  e.SwizzlingSet = SwizzlingSet::RGBA;
  EXPECT_EQ(SourceSwizzling(e), "rb");
  e.SwizzlingSet = SwizzlingSet::STPQ;
  EXPECT_EQ(SourceSwizzling(e), "sp");
}

// Outer white space does not count towards the identity. The text form has 26 characters because
// 128 bits at 5 bits each need 26 digits when no padding is added.
TEST(SourceID, TrimsWhiteSpaceAndHashes) {
  EXPECT_EQ(CalcSourceID("  package p\n"), CalcSourceID("package p"));
  EXPECT_NE(CalcSourceID("package p"), CalcSourceID("package q"));
  // FNV-1a 128 of the empty input is its offset basis.
  EXPECT_EQ(SourceIDString(CalcSourceID("")).size(), 26u);
  // The first and last bytes of the basis pin the byte order: the most significant byte comes
  // first.
  SourceID empty = CalcSourceID("");
  EXPECT_EQ(empty[0], 0x6c);
  EXPECT_EQ(empty[15], 0x8d);
  // FNV-1a 128 of "a", as Go's hash/fnv computes it.
  SourceID a = CalcSourceID("a");
  const uint8_t want[16] = {0xd2, 0x28, 0xcb, 0x69, 0x6f, 0x1a, 0x8c, 0xaf,
                            0x78, 0x91, 0x2b, 0x70, 0x4e, 0x4a, 0x89, 0x64};
  for (size_t i = 0; i < 16; i++) EXPECT_EQ(a[i], want[i]) << i;
}

// The operand types choose between operations that share a token: "*" is MatMul once a matrix
// takes part, and "==" is VecEqual for vectors. Tokens that are not binary operators give false in
// the second field.
TEST(Typing, OpFromToken) {
  EXPECT_EQ(OpFromToken("*", B::Mat3, B::Vec3).first, Op::MatMul);
  EXPECT_EQ(OpFromToken("*", B::Vec3, B::Vec3).first, Op::Mul);
  EXPECT_EQ(OpFromToken("==", B::IVec2, B::IVec2).first, Op::VecEqual);
  EXPECT_EQ(OpFromToken("==", B::Float, B::Float).first, Op::Equal);
  EXPECT_FALSE(OpFromToken("+=", B::Float, B::Float).second);
  EXPECT_FALSE(OpFromToken("<-", B::Float, B::Float).second);
}

TEST(Typing, ResolveUntypedConsts) {
  // With both sides untyped, the Int moves to Float so that the kinds agree.
  auto [l, r, ok] = ResolveUntypedConstsForBinaryOp(Op::Add, I("1"), F("2.5"), Type(), Type());
  EXPECT_TRUE(ok);
  EXPECT_EQ(l.kind(), constant::Kind::Float);
  EXPECT_EQ(r.kind(), constant::Kind::Float);
  // 1.5 has no integer value, so it cannot take the Int type of the other side.
  EXPECT_FALSE(std::get<2>(ResolveUntypedConstsForBinaryOp(Op::Add, F("1.5"), Value(), Type(), B::Int)));
  // Resolving 3 against Uint keeps the Int kind, since signedness is not part of a constant's
  // kind.
  auto [l2, r2, ok2] = ResolveUntypedConstsForBinaryOp(Op::Add, I("3"), Value(), Type(), B::Uint);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(l2.kind(), constant::Kind::Int);
  // Shift operands must be whole: 1.0 and 2.0 turn into Int, while 1.5 below is refused.
  auto [l3, r3, ok3] = ResolveUntypedConstsForBinaryOp(Op::Shl, F("1.0"), F("2.0"), Type(), Type());
  EXPECT_TRUE(ok3);
  EXPECT_EQ(l3.kind(), constant::Kind::Int);
  EXPECT_EQ(r3.kind(), constant::Kind::Int);
  EXPECT_FALSE(std::get<2>(ResolveUntypedConstsForBinaryOp(Op::Shl, F("1.5"), I("2"), Type(), Type())));
}

// Pairs the accepted and refused operand types. Order matters in several rows: a matrix may be
// divided by a float but not a float by a matrix, and IVec2 % Int holds while Int % IVec2 does
// not.
TEST(Typing, TypeFromBinaryOpTable) {
  struct Case {
    Op op;
    B l, r;
    bool ok;
    B want;
  } cases[] = {
      {Op::Add, B::Float, B::Vec3, true, B::Vec3},   {Op::Add, B::Vec3, B::Vec2, false, B::None},
      {Op::Add, B::Int, B::Float, false, B::None},   {Op::Add, B::Mat2, B::Float, false, B::None},
      {Op::Div, B::Mat2, B::Float, true, B::Mat2},   {Op::Div, B::Float, B::Mat2, false, B::None},
      {Op::Mod, B::Int, B::IVec2, false, B::None},   {Op::BitAnd, B::Int, B::IVec2, true, B::IVec2},
      {Op::Mod, B::IVec2, B::Int, true, B::IVec2},   {Op::BitAnd, B::Int, B::Uint, false, B::None},
      {Op::Shl, B::Uint, B::Int, true, B::Uint},     {Op::Shl, B::Int, B::IVec2, false, B::None},
      {Op::Less, B::Vec2, B::Vec2, false, B::None},  {Op::Equal, B::Mat2, B::Mat2, false, B::None},
      {Op::VecEqual, B::Vec3, B::Vec3, true, B::Bool}, {Op::MatMul, B::Mat3, B::Vec3, true, B::Vec3},
      {Op::MatMul, B::Vec3, B::Mat3, true, B::Vec3}, {Op::MatMul, B::Mat2, B::Mat3, false, B::None},
      {Op::MatMul, B::Float, B::Mat2, true, B::Mat2}, {Op::Add, B::Bool, B::Bool, false, B::None},
      {Op::LogicalAnd, B::Bool, B::Bool, true, B::Bool}, {Op::Add, B::UVec2, B::Uint, true, B::UVec2},
      {Op::Shl, B::IVec2, B::UVec2, true, B::IVec2}, {Op::Shl, B::IVec2, B::UVec3, false, B::None},
  };
  for (const Case& c : cases) {
    auto [t, ok] = TypeFromBinaryOp(c.op, c.l, c.r, Value(), Value());
    EXPECT_EQ(ok, c.ok) << OpName(c.op) << " " << Type(c.l).String() << " " << Type(c.r).String();
    // The result type has a meaning only on success; refused rows carry None as a filler.
    if (ok) {
      EXPECT_EQ(t.Main, c.want) << OpName(c.op);
    }
  }
  // Untyped on both sides.
  EXPECT_EQ(TypeFromBinaryOp(Op::Less, Type(), Type(), I("1"), I("2")).first.Main, B::Bool);
  EXPECT_FALSE(TypeFromBinaryOp(Op::Mod, Type(), Type(), F("1.5"), F("2.5")).second);
  EXPECT_FALSE(TypeFromBinaryOp(Op::Add, Type(), Type(), Value::MakeBool(true), Value::MakeBool(true)).second);
}

// Skipping the resolving step is a broken invariant and not a user error, so it ends the process
// instead of returning false. Both an untyped side next to a typed one and two untyped sides of
// different kinds count.
TEST(TypingDeathTest, UnresolvedUntypedStops) {
  EXPECT_DEATH(TypeFromBinaryOp(Op::Add, Type(), B::Int, I("1"), Value()),
               "shaderir: cannot resolve untyped values");
  EXPECT_DEATH(TypeFromBinaryOp(Op::Add, Type(), Type(), I("1"), F("1.5")),
               "shaderir: const types for a binary op must be adjusted");
}

// Answers with fixed types for functions and uniforms whatever the index; locals come from the
// list, and at() throws for an index outside it.
struct Env : TypeEnv {
  std::vector<Type> locals;
  Type FuncReturn(int) const override { return B::Vec2; }
  Type LocalType(int i) const override { return locals.at(static_cast<size_t>(i)); }
  Type UniformType(int) const override { return B::Float; }
};

Expr Local(int i) {
  Expr e;
  e.Type = ExprType::LocalExpr;
  e.Index = i;
  return e;
}

TEST(Typing, TypeOf) {
  Env env;
  env.locals = {B::Vec4, B::Mat3, B::Uint};
  Expr sw;
  sw.Type = ExprType::SwizzleExpr;
  sw.Swizzling = "x";
  Expr f;
  f.Type = ExprType::FieldExpr;
  // A field expression holds the base first and the swizzle second. One letter gives a scalar, two
  // give a vec2.
  f.Exprs = {Local(0), sw};
  EXPECT_EQ(TypeOf(f, env).Main, B::Float);
  f.Exprs[1].Swizzling = "xy";
  EXPECT_EQ(TypeOf(f, env).Main, B::Vec2);
  Expr idx;
  idx.Type = ExprType::IndexExpr;
  Expr one;
  one.Type = ExprType::ConstExpr;
  one.Const = I("1");
  // Indexing a matrix yields a vector of its size, so Mat3 gives Vec3.
  idx.Exprs = {Local(1), one};
  EXPECT_EQ(TypeOf(idx, env).Main, B::Vec3);
  one.Unsigned = true;
  EXPECT_EQ(TypeOf(one, env).Main, B::Uint);
  Expr bin;
  bin.Type = ExprType::BinaryExpr;
  bin.Op = Op::Add;
  // Unsigned was set on the original above and is cleared in the copy, so the constant is untyped
  // again and takes Uint from local 2.
  Expr c2 = one;
  c2.Unsigned = false;
  bin.Exprs = {c2, Local(2)};
  EXPECT_EQ(TypeOf(bin, env).Main, B::Uint);
}

TEST(Analyses, FragmentLibraryAndReachability) {
  auto callOf = [](int idx) {
    Expr callee;
    callee.Type = ExprType::FuncExpr;
    callee.Index = idx;
    Expr call;
    call.Type = ExprType::CallExpr;
    call.Exprs = {callee};
    Stmt s;
    s.Type = StmtType::ExprStmt;
    s.Exprs = {call};
    return s;
  };
  Program p;
  p.Varyings = {B::Vec2};
  Func f0, f5;
  f0.Index = 0;
  f0.Block = std::make_shared<Block>();
  // The walk must remember visited functions, or this self-call would not end.
  f0.Block->Stmts.push_back(callOf(0));  // calls itself
  f5.Index = 5;
  f5.Block = std::make_shared<Block>();
  p.Funcs = {f0, f5};
  p.FragmentFunc.Block = std::make_shared<Block>();
  // The block calls 5 before 0, yet the result lists 0 first: the order does not follow the calls.
  p.FragmentFunc.Block->Stmts = {callOf(5), callOf(0)};
  auto reach = p.ReachableFuncsFromBlock(p.FragmentFunc.Block.get());
  ASSERT_EQ(reach.size(), 2u);
  EXPECT_EQ(reach[0]->Index, 0);
  EXPECT_EQ(reach[1]->Index, 5);
  auto lib = p.FragmentLibrary();
  ASSERT_TRUE(lib.hasEntry);
  // The entry gets the index after the highest one in use, 5 + 1, and not the function count,
  // which is 2.
  EXPECT_EQ(lib.entry.Index, 6);
  ASSERT_EQ(lib.funcs.size(), 3u);
  EXPECT_EQ(lib.funcs.back()->Index, 6);
  // Two inputs for one varying: a leading vec4 comes before the varyings.
  EXPECT_EQ(lib.funcs.back()->InParams.size(), 2u);
  EXPECT_FALSE(lib.program.FragmentFunc.Block);
}

TEST(Analyses, LocalVariableTypeAndUniformFilter) {
  Program p;
  p.Varyings = {B::Vec2};
  p.Uniforms = {B::Vec2, B::Float};
  p.FragmentFunc.Block = std::make_shared<Block>();
  auto& top = *p.FragmentFunc.Block;
  // Indices 0 and 1 belong to the leading vec4 and the one varying, so locals start at 2.
  top.LocalVarIndexOffset = 2;
  top.LocalVars = {B::Float, B::Int};
  auto inner = std::make_shared<Block>();
  // Starting at 3 reuses the index of the outer Int, and the lookup from the inner block must find
  // the inner Mat2.
  inner->LocalVarIndexOffset = 3;
  inner->LocalVars = {B::Mat2};
  Stmt bs;
  bs.Type = StmtType::BlockStmt;
  bs.Blocks = {inner};
  Expr u;
  u.Type = ExprType::UniformExpr;
  u.Index = 1;
  Stmt use;
  use.Type = StmtType::ExprStmt;
  use.Exprs = {u};
  top.Stmts = {bs, use};
  EXPECT_EQ(p.LocalVariableType(&top, inner.get(), 0).Main, B::Vec4);
  EXPECT_EQ(p.LocalVariableType(&top, inner.get(), 1).Main, B::Vec2);
  EXPECT_EQ(p.LocalVariableType(&top, inner.get(), 2).Main, B::Float);
  EXPECT_EQ(p.LocalVariableType(&top, inner.get(), 3).Main, B::Mat2);
  // Uniform 0 (vec2) covers words 0 and 1, uniform 1 (float) word 2. The shader reads uniform 1,
  // so word 2 keeps its 3 and the others become zero.
  std::vector<uint32_t> words = {1, 2, 3};
  p.FilterUniformVariables(words);
  EXPECT_EQ(words, (std::vector<uint32_t>{0, 0, 3}));
}

}  // namespace
}  // namespace ruvo::shaderir
