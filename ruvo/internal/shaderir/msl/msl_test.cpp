/*
 * Checks the generated Metal text and the byte layout of uniforms against literals written out
 * here. The helpers build expression and statement nodes by hand, and program() wraps statements
 * in a fragment entry that first calls F3, so single forms can be tested without compiling any
 * source. One test compares the whole text byte for byte and the others search for parts of it.
 * The tests that need real uniforms and textures start from shader::CompileFragment.
 */
#include "ruvo/internal/shaderir/msl/msl.h"

#include <gtest/gtest.h>

#include "ruvo/internal/shader/shader.h"

namespace ruvo::shaderir::msl {
namespace {

Expr local(int i) {
  Expr e;
  e.Type = ExprType::LocalExpr;
  e.Index = i;
  return e;
}
// With isFloat set the literal goes through ToFloat, so that even "2" ends up as a float constant;
// the kind is what TypeOf reads to tell Float from Int.
Expr num(const char* lit, bool isFloat, bool isUnsigned = false) {
  Expr e;
  e.Type = ExprType::ConstExpr;
  e.Const = constant::Value::MakeFromLiteral(lit, isFloat ? constant::LitKind::Float : constant::LitKind::Int);
  if (isFloat) e.Const = constant::ToFloat(e.Const);
  e.Unsigned = isUnsigned;
  return e;
}
Expr bin(Op op, Expr a, Expr b) {
  Expr e;
  e.Type = ExprType::BinaryExpr;
  e.Op = op;
  e.Exprs = {std::move(a), std::move(b)};
  return e;
}
// The callee takes Exprs[0] and the arguments follow in order, the shape TypeOf expects when it
// counts Exprs.size() - 1 arguments.
Expr callB(const std::string& name, std::vector<Expr> args) {
  Expr e;
  e.Type = ExprType::CallExpr;
  Expr c;
  c.Type = ExprType::BuiltinExpr;
  c.BuiltinFunc = name;
  e.Exprs.push_back(c);
  for (auto& a : args) e.Exprs.push_back(std::move(a));
  return e;
}
Stmt ret(Expr e) {
  Stmt s;
  s.Type = StmtType::ReturnStmt;
  s.Exprs = {std::move(e)};
  return s;
}

// A program without uniforms or textures whose entry returns e, with an
// extra function F3() float, and the local declarations given.
Program program(std::vector<Stmt> body, std::vector<Type> locals = {}) {
  Program p;
  Func f;
  // An index above 0 shows that names come from Index and not from the position in Funcs: this one
  // prints as F3, and the entry takes the next index and prints as F4.
  f.Index = 3;
  f.Return = BasicType::Float;
  f.Block = std::make_shared<Block>();
  f.Block->Stmts = {ret(num("1", true))};
  p.Funcs = {f};
  p.FragmentFunc.Block = std::make_shared<Block>();
  p.FragmentFunc.Block->LocalVars = std::move(locals);
  // Local 0 is the position input and this program has no varyings, so the block's own locals
  // start at l1.
  p.FragmentFunc.Block->LocalVarIndexOffset = 1;
  Expr call;
  call.Type = ExprType::CallExpr;
  Expr fe;
  fe.Type = ExprType::FuncExpr;
  fe.Index = 3;
  call.Exprs = {fe};
  Stmt use;
  use.Type = StmtType::ExprStmt;
  use.Exprs = {call};
  // FragmentLibrary lists just the functions the entry reaches, so this call is what puts F3 among
  // them. It goes ahead of the body, which is why expected texts have F3(); before a test's first
  // statement.
  p.FragmentFunc.Block->Stmts.push_back(use);
  for (auto& s : body) p.FragmentFunc.Block->Stmts.push_back(std::move(s));
  return p;
}

const char* kPrelude =
    "#include <metal_stdlib>\n\nusing namespace metal;\n\n"
    "constexpr sampler __texelSampler(coord::pixel, filter::nearest, address::clamp_to_zero);\n\n"
    "template<typename T, typename U>\nT mod(T x, U y) {\n\treturn x - y * floor(x/y);\n}\n\n"
    "// Metal defines sign only for floating-point types. These overloads cover int and ivecN arguments.\n"
    "int sign(int x) {\n\treturn int(x > 0) - int(x < 0);\n}\n\n"
    "int2 sign(int2 x) {\n\treturn int2(x > 0) - int2(x < 0);\n}\n\n"
    "int3 sign(int3 x) {\n\treturn int3(x > 0) - int3(x < 0);\n}\n\n"
    "int4 sign(int4 x) {\n\treturn int4(x > 0) - int4(x < 0);\n}";

TEST(Fragment, WholeTextOfASmallProgram) {
  EXPECT_EQ(std::string(kPrelude).size(), 547u);
  Stmt loop;
  loop.Type = StmtType::ForStmt;
  loop.ForVarType = BasicType::Int;
  loop.ForVarIndex = 2;
  loop.ForInit = constant::Value::MakeInt64(0);
  loop.ForEnd = constant::Value::MakeInt64(10);
  loop.ForOp = Op::Less;
  loop.ForDelta = constant::Value::MakeInt64(-2);
  loop.Blocks = {std::make_shared<Block>()};
  // The second local has type None, which yields no declaration; it holds index 2 for the loop
  // counter, which the for statement declares itself.
  Program p = program({loop, ret(callB("vec4", {bin(Op::Add, local(1), num("0.25", true))}))},
                      {Type(BasicType::Float), Type(BasicType::None)});
  std::string want = std::string(kPrelude) +
                     "\n\n"
                     "float F3(void);\n"
                     "float4 F4(float4 l0);\n"
                     "\n"
                     "float F3(void) {\n"
                     "\treturn 1.0;\n"
                     "}\n"
                     "\n"
                     "float4 F4(float4 l0) {\n"
                     "\tfloat l1 = float(0);\n"
                     "\tF3();\n"
                     "\tfor (int l2 = 0; l2 < 10; l2 -= 2) {\n"
                     "\t}\n"
                     "\treturn float4((l1) + (2.5000000000e-01));\n"
                     "}\n"
                     "\n"
                     "float4 main0(float4 position) {\n"
                     "\treturn F4(position);\n"
                     "}\n";
  std::string got = Fragment(p, "main0");
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.find("\n\n\n"), std::string::npos);
}

TEST(Fragment, NoEntryGivesNothing) {
  Program p;
  EXPECT_EQ(Fragment(p, "f"), "");
}

TEST(Fragment, ExpressionForms) {
  // Whole floats such as 2 print as 2.0, but 0.25 and 1e20 use ten decimals and an exponent. An
  // unsigned -1 wraps to 2^32 - 1 = 4294967295, and a min of three arguments nests as two calls of
  // two.
  struct Case {
    Expr e;
    std::string want;
  } cases[] = {
      {num("2", true), "2.0"},
      {num("1e20", true), "1.0000000000e+20"},
      {num("0.25", true), "2.5000000000e-01"},
      {[] { Expr e = num("1", false, true); e.Const = constant::Value::MakeInt64(-1); return e; }(), "4294967295u"},
      {bin(Op::VecNotEqual, local(0), local(1)), "!all((l0) == (l1))"},
      {bin(Op::MatMul, local(0), local(1)), "(l0) * (l1)"},
      {bin(Op::AndNot, local(0), local(1)), "(l0) & ~(l1)"},
      {callB("clamp", {local(0), local(1), local(2)}), "clamp(l0, l1, l2)"},
      {callB("max", {local(0), local(1)}), "max(l0, l1)"},
      {callB("min", {local(0), local(1), local(2)}), "min(min(l0, l1), l2)"},
      {callB("inversesqrt", {local(0)}), "rsqrt(l0)"},
      {callB("int", {local(0)}), "static_cast<int>(l0)"},
      {callB("frontfacing", {}), "(true)"},
  };
  for (const Case& c : cases) {
    Program p = program({ret(callB("vec4", {c.e}))});
    std::string got = Fragment(p, "f");
    EXPECT_NE(got.find("\treturn float4(" + c.want + ");\n"), std::string::npos) << c.want << "\n" << got;
  }
}

TEST(Fragment, LocalsAtDepthAndLoopSteps) {
  Stmt inner;
  inner.Type = StmtType::BlockStmt;
  auto b = std::make_shared<Block>();
  b->LocalVars = {Type(BasicType::Vec3)};
  // The name comes from this offset and not from the nesting: the first local of the block is l4.
  b->LocalVarIndexOffset = 4;
  inner.Blocks = {b};
  Stmt loop;
  loop.Type = StmtType::ForStmt;
  loop.ForVarType = BasicType::Int;
  loop.ForVarIndex = 1;
  loop.ForInit = constant::Value::MakeInt64(0);
  loop.ForEnd = constant::Value::MakeInt64(10);
  loop.ForOp = Op::Less;
  loop.ForDelta = constant::Value::MakeInt64(1);
  loop.Blocks = {std::make_shared<Block>()};
  Program p = program({inner, loop, ret(callB("vec4", {num("0", true)}))}, {Type(BasicType::None)});
  std::string got = Fragment(p, "f");
  EXPECT_NE(got.find("\t{\n\t\tfloat3 l4 = float3(0);\n\t}\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\tfor (int l1 = 0; l1 < 10; l1++) {\n"), std::string::npos) << got;
}

TEST(Fragment, StructuresAndInit) {
  Type st(BasicType::Struct);
  st.Sub = {Type(BasicType::Float), Type(BasicType::Vec2)};
  // An InitStmt resets a local that is already declared, so the zero value is expected twice: in
  // the declaration and again after the F3 call.
  Stmt init;
  init.Type = StmtType::InitStmt;
  init.InitIndex = 1;
  Stmt init2 = init;
  init2.InitIndex = 2;
  Program p = program({init, init2, ret(callB("vec4", {num("0", true)}))}, {st, Type(BasicType::UVec2)});
  std::string got = Fragment(p, "f");
  EXPECT_NE(got.find("int4 sign(int4 x) {\n\treturn int4(x > 0) - int4(x < 0);\n}\n\nstruct S0 {\n\tfloat M0;\n"
                     "\tfloat2 M1;\n};\n\nfloat F3(void);\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("\tS0 l1 = {};\n\tuint2 l2 = uint2(0);\n\tF3();\n\tl1 = {};\n\tl2 = uint2(0);\n"),
            std::string::npos)
      << got;
}

TEST(Fragment, UniformsTexturesAndTheGlassShader) {
  // The source declares one uniform, yet the struct starts with others that are put first, and the
  // pos parameter arrives as the varying v0.
  auto r = shader::CompileFragment(
      "package main\nvar C vec4\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn C + image0At(pos)\n}\n");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  std::string got = Fragment(*r, "shaderFragment");
  EXPECT_NE(got.find("struct Uniforms {\n\tarray<float2, 4> U0;\n\tfloat2 U1;\n\tfloat U2;\n"), std::string::npos);
  EXPECT_NE(got.find("float4 shaderFragment(constant Uniforms& uniforms, texture2d<float> T0, texture2d<float> T1, "
                     "texture2d<float> T2, texture2d<float> T3, float4 position, float2 v0) {\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(".sample(__texelSampler, floor("), std::string::npos);
  EXPECT_EQ(got.back(), '\n');
  EXPECT_NE(got.substr(got.size() - 2), "\n\n");
}

TEST(Layout, PreludeUniformsAndPatterns) {
  auto r = shader::CompileFragment(
      "package main\nvar A float\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn vec4(A)\n}\n");
  ASSERT_TRUE(r.ok());
  auto [offsets, size] = UniformLayout(*r);
  // The leading array of four float2 takes 32 bytes. The two-word uniform after the float at 40
  // moves from 44 to 48, and the three-word one after it from 56 to 64. A lands at 112, and its
  // end at 116 rounds up to 128, a multiple of 16.
  EXPECT_EQ(offsets, (std::vector<int>{0, 32, 40, 48, 64, 80, 96, 112}));
  EXPECT_EQ(size, 128);
  auto [lanes, size2] = UniformLanes(*r);
  EXPECT_EQ(size2, 128);
  EXPECT_EQ(lanes, (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 52, 64, 68, 72, 80, 84, 88, 96,
                                     100, 104, 108, 112}));
  // The first word of every prelude uniform.
  std::vector<int> first;
  // Counts packed words, so it gives positions in the list of lanes and not byte offsets: word 13
  // is the first lane of the uniform at byte 64.
  int w = 0;
  for (const Type& t : r->Uniforms) {
    first.push_back(w);
    w += t.DwordCount();
  }
  EXPECT_EQ(std::vector<int>(first.begin(), first.begin() + 7), (std::vector<int>{0, 8, 10, 11, 13, 16, 19}));

  // A Vec3 after a Float skips to 16, and the columns of a Mat3 are 16 bytes apart, so its fourth
  // word is at 16 and not 12. Three Bools in an array take one byte each, in a buffer of size 3.
  struct Case {
    std::vector<Type> us;
    std::vector<int> lanes;
    int size;
  } cases[] = {
      {{}, {}, 0},
      {{BasicType::Float, BasicType::Vec3}, {0, 16, 20, 24}, 32},
      {{BasicType::Bool, BasicType::Int}, {0, 4}, 8},
      {{BasicType::Mat2}, {0, 4, 8, 12}, 16},
      {{BasicType::Mat3}, {0, 4, 8, 16, 20, 24, 32, 36, 40}, 48},
      {{Type::ArrayOf(BasicType::Vec3, 2)}, {0, 4, 8, 16, 20, 24}, 32},
      {{Type::ArrayOf(BasicType::Bool, 3)}, {0, 1, 2}, 3},
  };
  for (const Case& c : cases) {
    Program p;
    p.Uniforms = c.us;
    auto [l, s] = UniformLanes(p);
    EXPECT_EQ(l, c.lanes);
    EXPECT_EQ(s, c.size);
  }
}

}  // namespace
}  // namespace ruvo::shaderir::msl
