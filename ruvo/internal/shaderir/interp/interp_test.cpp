/*
 * Checks the shader interpreter by running small fragment programs one pixel at a time and
 * comparing the colour with values worked out beforehand. Most programs start as source text: the
 * front end turns the text into IR, New compiles that IR, and the result is kept with a buffer of
 * uniform words that tests fill by name before each run. Programs that source text cannot express
 * are assembled by hand from IR nodes and passed straight to New. Several tests run one compiled
 * program repeatedly in a chosen order, so that a value left in a register by an earlier pixel
 * would show up in a later one.
 */
#include "ruvo/internal/shaderir/interp/interp.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "ruvo/internal/shader/shader.h"
#include "testing/paths.h"

namespace ruvo::shaderir::interp {
namespace {

using Color4 = std::array<float, 4>;

// A shader compiled from a body of Fragment(dst vec4, pos vec2) vec4, with
// its uniform words addressable by name.
struct Shader {
  // Kept after compiling because word() looks names up in it; a name's position there is also its
  // slot in first.
  shaderir::Program ir;
  std::shared_ptr<const Program> prog;
  // The uniform buffer passed to each run. It starts as all zeros, so a uniform that a test never
  // sets reads as zero.
  std::vector<uint32_t> words;
  // The first word of each uniform by slot, as a running sum of the word counts: counts 8, 2, 1
  // give 0, 8, 10.
  std::vector<int> first;

  int word(const std::string& name) const {
    for (size_t i = 0; i < ir.UniformNames.size(); i++)
      if (ir.UniformNames[i] == name) return first[i];
    // A wrong name is recorded as a test failure and the lookup carries on with word 0, so any
    // values checked afterwards mean nothing.
    ADD_FAILURE() << "no uniform " << name;
    return 0;
  }
  // Stores the bit pattern of each float in consecutive words from the uniform's first one. The
  // count is not compared with the uniform's size, so a longer list runs on into the next uniform.
  void setF(const std::string& name, std::vector<float> v) {
    int w = word(name);
    for (size_t i = 0; i < v.size(); i++) words[size_t(w) + i] = std::bit_cast<uint32_t>(v[i]);
  }
  // Serves int and uint uniforms alike by keeping the low 32 bits: -1 and 4294967295 both become
  // 0xffffffff, and only the shader's declared type tells them apart.
  void setI(const std::string& name, std::vector<int64_t> v) {
    int w = word(name);
    for (size_t i = 0; i < v.size(); i++) words[size_t(w) + i] = uint32_t(uint64_t(v[i]));
  }
  // Gives the same x and y to the position and to the two varying lanes, so dst.xy and pos.xy
  // agree in a shader run this way. Tests that need them to differ call Color directly.
  std::pair<Color4, bool> run(float x = 0.5f, float y = 0.5f, std::vector<const Image*> images = {}) const {
    Inputs in;
    // Only a view of words, which must not be resized while Color runs.
    in.Uniforms = words;
    in.Images = std::move(images);
    float v[2] = {x, y};
    return prog->Color(in, {x, y, 0, 1}, v);
  }
  // For pixels that must produce a colour; a discarded pixel or a short uniform buffer fails the
  // test here.
  Color4 color(float x = 0.5f, float y = 0.5f) const {
    auto [c, ok] = run(x, y);
    EXPECT_TRUE(ok);
    return c;
  }
};

// On a front end or interpreter error the failure is recorded and a Shader with a null prog comes
// back, so callers that go on to run it test prog first or stop.
Shader compileSource(const std::string& src) {
  Shader s;
  auto r = shader::CompileFragment(src);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().Message() << "\n" << src;
    return s;
  }
  s.ir = std::move(r).value();
  auto p = New(s.ir);
  if (!p.ok()) {
    ADD_FAILURE() << p.error().Message();
    return s;
  }
  // The buffer layout has to follow UniformWords, in slot order and without gaps, since the
  // program finds its uniforms by word position.
  s.prog = p.value();
  int w = 0;
  for (int n : UniformWords(s.ir)) {
    s.first.push_back(w);
    w += n;
  }
  s.words.assign(size_t(w), 0);
  return s;
}

Shader compile(const std::string& decls, const std::string& body) {
  return compileSource("package main\n" + decls + "\nfunc Fragment(dst vec4, pos vec2) vec4 {\n" + body + "\n}\n");
}

// Locals share one numbering: in the entry, 0 is the position, then come the varyings, then block
// locals. In a called function the in-parameters come first, then the out-parameters.
Expr local(int i) {
  Expr e;
  e.Type = ExprType::LocalExpr;
  e.Index = i;
  return e;
}
Expr func(int i) {
  Expr e;
  e.Type = ExprType::FuncExpr;
  e.Index = i;
  return e;
}
Expr builtinNamed(const std::string& name) {
  Expr e;
  e.Type = ExprType::BuiltinExpr;
  e.BuiltinFunc = name;
  return e;
}
// A call node keeps the callee in Exprs[0] and the arguments after it, for functions and built-ins
// alike.
Expr callOf(Expr callee, std::vector<Expr> args) {
  Expr e;
  e.Type = ExprType::CallExpr;
  e.Exprs.push_back(std::move(callee));
  for (Expr& a : args) e.Exprs.push_back(std::move(a));
  return e;
}
Expr floatConst(double v) {
  Expr e;
  e.Type = ExprType::ConstExpr;
  // Seventeen significant digits let any finite double survive the trip through text. ToFloat
  // keeps a whole number such as 180 a float constant.
  e.Const = constant::ToFloat(constant::Value::MakeFromLiteral(fmt::format("{:.17g}", v), constant::LitKind::Float));
  return e;
}
// A fragment program returning vec4(name(args...)) over float constants,
// for built-ins and conversions the front end refuses in source form.
Color4 builtinIR(const std::string& name, std::vector<double> args) {
  shaderir::Program p;
  p.FragmentFunc.Block = std::make_shared<Block>();
  std::vector<Expr> as;
  for (double a : args) as.push_back(floatConst(a));
  Expr inner = callOf(builtinNamed(name), as);
  Stmt ret;
  ret.Type = StmtType::ReturnStmt;
  // A bool result is passed through float before it reaches vec4, so true is read back as 1 and
  // false as 0.
  ret.Exprs = {callOf(builtinNamed("vec4"), {name == "bool" ? callOf(builtinNamed("float"), {inner}) : inner})};
  p.FragmentFunc.Block->Stmts = {ret};
  auto r = New(p);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().Message();
    return {};
  }
  // The hand-built program declares no uniforms, images or varyings, so empty inputs are enough.
  Inputs in;
  return r.value()->Color(in, {0, 0, 0, 1}, {}).first;
}

TEST(New, NoFragmentEntry) {
  shaderir::Program p;
  auto r = New(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "interp: the program has no fragment entry point");
}

TEST(New, CompileErrorsAreWrapped) {
  // A call of a built-in outside the interpreter's table.
  shaderir::Program p;
  // This program is changed in place and compiled again for the later cases, each New call
  // starting afresh from the current IR.
  p.FragmentFunc.Block = std::make_shared<Block>();
  Stmt ret;
  ret.Type = StmtType::ReturnStmt;
  Expr call;
  call.Type = ExprType::CallExpr;
  Expr callee;
  callee.Type = ExprType::BuiltinExpr;
  callee.BuiltinFunc = "len";
  Expr arg;
  arg.Type = ExprType::LocalExpr;
  arg.Index = 0;
  call.Exprs = {callee, arg};
  ret.Exprs = {call};
  p.FragmentFunc.Block->Stmts.push_back(ret);
  auto r = New(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "interp: built-in function len is not supported");

  // Bool constants: the invalid kind passes (as false), an integer is
  // refused; a Bool counter has no addition for its step.
  {
    shaderir::Program q;
    q.FragmentFunc.Block = std::make_shared<Block>();
    Stmt loop;
    loop.Type = StmtType::ForStmt;
    loop.ForVarType = BasicType::Bool;
    // Local 0 is the position and there are no varyings, so 1 is the first index free for the
    // counter.
    loop.ForVarIndex = 1;
    loop.ForInit = constant::Value::MakeUnknown();
    loop.ForEnd = constant::Value::MakeBool(true);
    loop.ForOp = Op::NotEqual;
    loop.ForDelta = constant::Value::MakeBool(true);
    loop.Blocks = {std::make_shared<Block>()};
    q.FragmentFunc.Block->LocalVars = {Type()};
    q.FragmentFunc.Block->LocalVarIndexOffset = 1;
    Stmt rv;
    rv.Type = StmtType::ReturnStmt;
    rv.Exprs = {callOf(builtinNamed("vec4"), {floatConst(1)})};
    q.FragmentFunc.Block->Stmts = {loop, rv};
    auto ok = New(q);
    // The result must be an error even though both loop bounds are accepted: what fails is adding
    // ForDelta to a Bool counter. The message gives the operator and the type as numbers.
    ASSERT_FALSE(ok.ok());
    EXPECT_EQ(ok.error().Message(), "interp: unexpected operator 0 on 1");
    // The step is still the one refused above, yet the error is now about the constant, so the
    // bounds are converted before the step is compiled.
    q.FragmentFunc.Block->Stmts[0].ForEnd = constant::Value::MakeInt64(3);
    auto bad = New(q);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Message(), "interp: 3 not a Bool");
  }

  // A local that no scope holds.
  arg.Index = 7;
  // The return value becomes a bare read of local 7, while this entry has only the position, local
  // 0.
  p.FragmentFunc.Block->Stmts[0].Exprs[0] = arg;
  r = New(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "interp: no local 7");

  // An assignment to something that is not assignable.
  Stmt as;
  as.Type = StmtType::AssignStmt;
  Expr c;
  c.Type = ExprType::ConstExpr;
  c.Const = constant::Value::MakeInt64(1);
  as.Exprs = {c, c};
  p.FragmentFunc.Block->Stmts = {as};
  r = New(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "interp: cannot assign to expression 1");
}

TEST(Uniforms, WordsAndTooFewWords) {
  Shader s = compile("var A float\nvar B vec3\nvar C mat2", "return vec4(A, B.z, C[1][0], 1)");
  // Seven uniforms that the source does not declare come first and take 8 + 2 + 1 + 2 + 3 + 3 + 4
  // = 23 words. A is therefore at 23, B at 24 and C at 27, and C's four words bring the total to
  // 31.
  std::vector<int> w = UniformWords(s.ir);
  ASSERT_EQ(w.size(), 10u);
  EXPECT_EQ((std::vector<int>{2 * 4, 2, 1, 2, 3, 3, 4, 1, 3, 4}), w);
  EXPECT_EQ(s.prog->Words(), 31);
  EXPECT_EQ(s.word("A"), 23);
  EXPECT_EQ(s.word("B"), 24);
  EXPECT_EQ(s.word("C"), 27);
  s.setF("A", {2});
  s.setF("B", {0, 0, 3});
  // Matrices are stored column by column, so C[1][0] is the third word, the 5.
  s.setF("C", {0, 0, 5, 0});
  EXPECT_EQ(s.color(), (Color4{2, 3, 5, 1}));
  // One word short: nothing runs.
  std::vector<uint32_t> shortWords(s.words.begin(), s.words.end() - 1);
  Inputs in;
  in.Uniforms = shortWords;
  float v[2] = {0, 0};
  auto [c, ok] = s.prog->Color(in, {0, 0, 0, 1}, v);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c, (Color4{0, 0, 0, 0}));
  // An extra word is ignored.
  s.words.push_back(0xffffffff);
  EXPECT_EQ(s.color(), (Color4{2, 3, 5, 1}));
}

TEST(Uniforms, ArrayAndStructLanes) {
  Type arr = Type::ArrayOf(BasicType::Vec2, 3);
  Type st(BasicType::Struct);
  st.Sub = {Type(BasicType::Float), Type(BasicType::Vec3)};
  // Lanes are packed without padding: three vec2 take 3 × 2 = 6, and a float followed by a vec3
  // takes 1 + 3 = 4.
  EXPECT_EQ(lanes(arr), 6);
  EXPECT_EQ(lanes(st), 4);
  EXPECT_EQ(lanes(Type(BasicType::Mat3)), 9);
  EXPECT_EQ(lanes(Type(BasicType::None)), 0);
}

TEST(Color, PositionAndVaryings) {
  Shader s = compile("", "return vec4(dst.x, dst.y, pos.x, pos.y)");
  Inputs in;
  in.Uniforms = s.words;
  // The shader's only varying is a vec2, so the third value, 9, has no lane to go to and is
  // ignored.
  float three[3] = {7, 8, 9};
  EXPECT_EQ(s.prog->Color(in, {1, 2, 0, 1}, three).first, (Color4{1, 2, 7, 8}));
  // Lanes without a value read zero, not the last pixel's value.
  float one[1] = {5};
  // Must follow the run above, which left 8 in the lane of pos.y; a lane that was not cleared
  // would return 8 here instead of 0.
  EXPECT_EQ(s.prog->Color(in, {1, 2, 0, 1}, one).first, (Color4{1, 2, 5, 0}));
  EXPECT_EQ(s.prog->Color(in, {1, 2, 0, 1}, {}).first, (Color4{1, 2, 0, 0}));
}

// The expected values can be traced by hand. The float loop adds 0.5 + 1 + 1.5 = 3, and the
// downward loop visits 10, 7, 4, 1, four passes. In v.wzyx = v the right side is read in full
// before any lane is written, which gives (4, 3, 2, 1) rather than a mix of old and new lanes.
TEST(Statements, LoopsLocalsAndControl) {
  struct Case {
    std::string decls, body;
    Color4 want;
  } cases[] = {
      // The iteration cap ends a loop that would run longer.
      {"", "n := 0\nfor i := 0; i < 2000000; i++ {\n\tn++\n}\nreturn vec4(float(n), 0, 0, 1)",
       {1048576, 0, 0, 1}},
      // A local declared in a loop body starts at zero every iteration.
      {"", "s := 0.0\nfor i := 0; i < 3; i++ {\n\tvar x float\n\tx += 2\n\ts += x\n}\nreturn vec4(s, 0, 0, 1)",
       {6, 0, 0, 1}},
      // break, continue (the step still applies) and return inside loops.
      {"", "n := 0\nfor i := 0; i < 10; i++ {\n\tif i == 2 {\n\t\tcontinue\n\t}\n\tif i == 5 {\n\t\tbreak\n\t}\n\tn += i\n}\nreturn vec4(float(n), 0, 0, 1)",
       {0 + 1 + 3 + 4, 0, 0, 1}},
      {"", "for i := 0; i < 10; i++ {\n\tif i == 3 {\n\t\treturn vec4(float(i))\n\t}\n}\nreturn vec4(-1)", {3, 3, 3, 3}},
      // Float counters step in single precision.
      {"", "s := 0.0\nfor x := 0.5; x < 2.0; x += 0.5 {\n\ts += x\n}\nreturn vec4(s)", {3, 3, 3, 3}},
      {"", "n := 0\nfor i := 10; i > 0; i -= 3 {\n\tn++\n}\nreturn vec4(float(n))", {4, 4, 4, 4}},
      // Swizzle writes and swaps.
      {"", "v := vec4(1, 2, 3, 4)\nv.yx = vec2(7, 8)\nreturn v", {8, 7, 3, 4}},
      {"", "v := vec4(1, 2, 3, 4)\nv.xy = v.yx\nreturn v", {2, 1, 3, 4}},
      {"", "v := vec4(1, 2, 3, 4)\nv.wzyx = v\nreturn v", {4, 3, 2, 1}},
      // Nested targets: an element of an array of vectors.
      {"", "var a [2]vec2\na[1].y = 5\na[0] = a[1].yx\nreturn vec4(a[0], a[1])", {5, 0, 0, 5}},
      // Matrix columns by index.
      {"", "m := mat2(1)\nm[1] = vec2(3, 4)\nreturn vec4(m[0], m[1])", {1, 0, 3, 4}},
  };
  for (const Case& c : cases) {
    Shader s = compile(c.decls, c.body);
    // A failed compile has already been reported, and running a null program would crash the
    // remaining cases.
    if (!s.prog) continue;
    EXPECT_EQ(s.color(), c.want) << c.body;
  }
}

TEST(Statements, ClampedIndexes) {
  // Each index is clamped to the size of what it indexes: I = 7 selects v[3] but A[2]. The type
  // matters too, since the bits 0xffffffff mean -1 as an int and select element 0, but as a uint
  // they select the last element.
  Shader s = compile("var I int\nvar U uint\nvar A [3]float",
                     "v := vec4(1, 2, 3, 4)\nv[I] = 9\nreturn vec4(v[I], v[U], A[I], v.w)");
  s.setF("A", {10, 20, 30});
  struct Case {
    int64_t i;
    int64_t u;
    Color4 want;
  } cases[] = {
      {-1, 0, {9, 9, 10, 4}},         // -1 selects element 0
      {7, 4294967295, {9, 9, 30, 9}},  // past the end selects the last
      {1, 2, {9, 3, 20, 4}},
      {-2147483648, 3, {9, 4, 10, 4}},
  };
  for (const Case& c : cases) {
    s.setI("I", {c.i});
    s.setI("U", {c.u});
    EXPECT_EQ(s.color(), c.want) << c.i << " " << c.u;
  }
  // A constant index past the end of an array reads its last element.
  Shader k = compile("var A [3]float", "var b [3]float\nb[2] = 7\nreturn vec4(A[2], b[2], 0, 1)");
  k.setF("A", {1, 2, 3});
  EXPECT_EQ(k.color(), (Color4{3, 7, 0, 1}));
}

TEST(Statements, Discard) {
  // Varying x decides: 0.5 passes through and 2 is discarded, which must give both a false flag
  // and a zero colour.
  Shader s = compile("", "if pos.x > 1 {\n\tdiscard()\n}\nreturn vec4(1)");
  EXPECT_EQ(s.run(0.5f, 0).first, (Color4{1, 1, 1, 1}));
  auto [c, ok] = s.run(2, 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c, (Color4{0, 0, 0, 0}));
  // Discard inside a called function (only hand-built IR has one): the
  // call completes, then the run ends without a pixel.
  shaderir::Program p;
  // With a vec2 varying, local 0 is the position and local 1 the varying, which is why the block's
  // own local starts at index 2 below.
  p.Varyings = {Type(BasicType::Vec2)};
  Func f;
  f.Index = 0;
  f.Return = Type(BasicType::Float);
  f.Block = std::make_shared<Block>();
  Stmt d;
  d.Type = StmtType::DiscardStmt;
  f.Block->Stmts = {d};
  p.Funcs = {f};
  p.FragmentFunc.Block = std::make_shared<Block>();
  Block& b = *p.FragmentFunc.Block;
  b.LocalVars = {Type(BasicType::Float)};
  b.LocalVarIndexOffset = 2;
  Stmt as;
  as.Type = StmtType::AssignStmt;
  // The discard happens while this assignment is being evaluated, and the vec4 built from local 2
  // afterwards must not come out as the pixel's colour.
  as.Exprs = {local(2), callOf(func(0), {})};
  Stmt ret;
  ret.Type = StmtType::ReturnStmt;
  ret.Exprs = {callOf(builtinNamed("vec4"), {local(2)})};
  b.Stmts = {as, ret};
  auto r = New(p);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  Inputs in;
  float v[2] = {0, 0};
  auto [dc, dok] = r.value()->Color(in, {0, 0, 0, 1}, v);
  EXPECT_FALSE(dok);
  EXPECT_EQ(dc, (Color4{0, 0, 0, 0}));
}

TEST(Calls, OutParametersAndArguments) {
  // An out-parameter written on one path only: a pixel that skips the write
  // reads zero, not the previous pixel's value.
  Shader s = compileSource(
      "package main\nfunc f(x float) (r float) {\n\tif x > 1 {\n\t\tr = x\n\t}\n\treturn\n}\n"
      "func Fragment(dst vec4, pos vec2) vec4 {\n\treturn vec4(f(pos.x))\n}\n");
  ASSERT_TRUE(s.prog);
  // The order matters: this call leaves 5 in the register of r, and the next call skips the write
  // and must still read 0.
  EXPECT_EQ(s.color(5, 0), (Color4{5, 5, 5, 5}));
  EXPECT_EQ(s.color(0.5f, 0), (Color4{0, 0, 0, 0}));
  // The same in hand-built IR, where nothing resets the out-parameter: it
  // still starts at zero on every call.
  {
    shaderir::Program p;
    Func f;
    f.Index = 0;
    // In f, local 0 is the in-parameter and local 1 the out-parameter, so the inner block numbers
    // its locals from 2.
    f.InParams = {Type(BasicType::Float)};
    f.OutParams = {Type(BasicType::Float)};
    f.Block = std::make_shared<Block>();
    Expr cond;
    cond.Type = ExprType::BinaryExpr;
    cond.Op = Op::Greater;
    cond.Exprs = {local(0), floatConst(1)};
    Stmt iff;
    iff.Type = StmtType::IfStmt;
    iff.Exprs = {cond};
    auto then = std::make_shared<Block>();
    then->LocalVarIndexOffset = 2;
    Stmt set;
    set.Type = StmtType::AssignStmt;
    set.Exprs = {local(1), local(0)};
    then->Stmts = {set};
    iff.Blocks = {then};
    f.Block->Stmts = {iff};
    p.Funcs = {f};
    p.FragmentFunc.Block = std::make_shared<Block>();
    Block& b = *p.FragmentFunc.Block;
    b.LocalVars = {Type(BasicType::Float)};
    b.LocalVarIndexOffset = 1;
    // Builds dst.x: a field expression over local 0, the position, with a one-letter swizzle.
    Expr x;
    x.Type = ExprType::FieldExpr;
    Expr sw;
    sw.Type = ExprType::SwizzleExpr;
    sw.Swizzling = "x";
    x.Exprs = {local(0), sw};
    Stmt c;
    c.Type = StmtType::ExprStmt;
    // The out-parameter is passed as a trailing argument, and the call stores its result in that
    // local of the caller.
    c.Exprs = {callOf(func(0), {x, local(1)})};
    Stmt ret;
    ret.Type = StmtType::ReturnStmt;
    ret.Exprs = {callOf(builtinNamed("vec4"), {local(1)})};
    b.Stmts = {c, ret};
    auto r = New(p);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    Inputs in;
    EXPECT_EQ(r.value()->Color(in, {5, 0, 0, 1}, {}).first, (Color4{5, 5, 5, 5}));
    EXPECT_EQ(r.value()->Color(in, {0.5f, 0, 0, 1}, {}).first, (Color4{0, 0, 0, 0}));
  }
  // Arguments are evaluated before any parameter register is written.
  Shader t = compileSource(
      "package main\nfunc g(a, b float) float {\n\treturn a - b\n}\n"
      "func Fragment(dst vec4, pos vec2) vec4 {\n\treturn vec4(g(g(5, 1), g(2, 1)))\n}\n");
  // The inner calls give 4 and 1, hence 3. If the 4 were stored in a's register before the second
  // argument was evaluated, g(2, 1) would overwrite it with 2 and the result would be 1.
  EXPECT_EQ(t.color(), (Color4{3, 3, 3, 3}));
  // Logical operators evaluate both sides; so does a selection... the
  // side effect shows through an out-parameter of the right operand's call.
  Shader u = compileSource(
      "package main\nvar N float\nfunc h(x float) (bool, float) {\n\treturn true, x + 1\n}\n"
      "func Fragment(dst vec4, pos vec2) vec4 {\n\tok, v := h(pos.x)\n\tif pos.x > 100 && ok {\n\t\treturn vec4(0)\n\t}\n\treturn vec4(v)\n}\n");
  EXPECT_EQ(u.color(1, 0), (Color4{2, 2, 2, 2}));
}

TEST(Operators, IntegerRules) {
  // Sums wrap at 32 bits and division truncates toward zero: 7 / -2 is -3, remainder 1. Dividing
  // by zero returns the dividend with remainder 0, and -2147483648 / -1 gives 0. The results pass
  // through float, so 2147483647 is expected as 2147483648.
  Shader s = compile("var A int\nvar B int", "return vec4(float(A+B), float(A/B), float(A%B), float(A-B))");
  Shader sh = compile("var A int\nvar B int", "return vec4(float(A<<B), float(A>>B), float(A*B), float(-A))");
  struct Case {
    int64_t a, b;
    Color4 want;
  } cases[] = {
      {2147483647, 1, {-2147483648.0f, 2147483648.0f, 0, 2147483648.0f}},
      {7, -2, {5, -3, 1, 9}},
      {-7, 2, {-5, -3, -1, -9}},
      {5, 0, {5, 0, 0, 5}},
      {-2147483648, -1, {2147483648.0f, 0, 0, -2147483648.0f}},
      {7, -1, {6, -7, 0, 8}},
  };
  for (const Case& c : cases) {
    s.setI("A", {c.a});
    s.setI("B", {c.b});
    EXPECT_EQ(s.color(), c.want) << c.a << " " << c.b;
  }
  // Only the low five bits of a shift count are used: 33 shifts by 1, while 32 and 65536 shift by
  // 0. A signed right shift copies the sign bit, so -8 >> 1 is -4.
  struct Shift {
    int64_t a, b;
    Color4 want;
  } shifts[] = {
      {1, 33, {2, 0, 33, -1}},
      {-8, 1, {-16, -4, -8, 8}},
      {-8, -1, {0, -1, 8, 8}},  // count -1 shifts by 31
      {-2147483648, 32, {-2147483648.0f, -2147483648.0f, 0, -2147483648.0f}},
      {65536, 65536, {65536, 65536, 0, -65536}},
  };
  for (const Shift& c : shifts) {
    sh.setI("A", {c.a});
    sh.setI("B", {c.b});
    EXPECT_EQ(sh.color(), c.want) << c.a << " << " << c.b;
  }
  Shader u = compile("var A uint\nvar B uint", "return vec4(float(A-B), float(A/B), float(A%B), float(A>>B))");
  u.setI("A", {0});
  u.setI("B", {1});
  EXPECT_EQ(u.color(), (Color4{4294967295.0f, 0, 0, 0}));
  u.setI("A", {7});
  u.setI("B", {0});
  EXPECT_EQ(u.color(), (Color4{7, 0, 0, 7}));
  // This is the bit pattern of -8. As a uint it shifts in a zero, giving 2147483644, which rounds
  // to 2147483648 as a float; a signed shift would give -4.
  u.setI("A", {4294967288});
  u.setI("B", {1});
  EXPECT_EQ(u.color(), (Color4{4294967287.0f, 4294967288.0f, 0, 2147483648.0f}));
}

TEST(Operators, FloatsVectorsAndMatrices) {
  Shader s = compile("var A float\nvar B float",
                     "v := vec4(A, B, 0, 0)\nx := 0.0\nif v == v {\n\tx = 1\n}\ny := 0.0\nif v != v {\n\ty = 1\n}\n"
                     "return vec4(A/B, -A, x, y)");
  s.setF("A", {1});
  s.setF("B", {0});
  Color4 c = s.color();
  EXPECT_EQ(c[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(c[1], -1);
  EXPECT_EQ(c[2], 1);
  EXPECT_EQ(c[3], 0);
  // One NaN lane is enough to make v == v false and v != v true for the whole vector.
  s.setF("A", {std::numeric_limits<float>::quiet_NaN()});
  s.setF("B", {1});
  c = s.color();
  EXPECT_EQ(c[2], 0);
  EXPECT_EQ(c[3], 1);
  s.setF("A", {0});
  c = s.color();
  // The sign bit is checked because -0 and +0 compare equal.
  EXPECT_TRUE(std::signbit(c[1]));  // -(+0) is -0

  Shader m = compile("var M mat2\nvar V vec2", "a := M * V\nb := V * M\nreturn vec4(a, b)");
  m.setF("M", {1, 2, 3, 4});
  m.setF("V", {5, 6});
  // M has the columns (1, 2) and (3, 4). M * V is (1·5 + 3·6, 2·5 + 4·6) = (23, 34), while V * M
  // takes the dot product with each column: (5 + 12, 15 + 24) = (17, 39).
  EXPECT_EQ(m.color(), (Color4{23, 34, 17, 39}));
  Shader mm = compile("var M mat2", "p := M * M\nreturn vec4(p[0], p[1])");
  mm.setF("M", {1, 2, 3, 4});
  // Each result column is M times a column of the right operand: M * (1, 2) = (7, 10) and M * (3,
  // 4) = (15, 22).
  EXPECT_EQ(mm.color(), (Color4{7, 10, 15, 22}));
  Shader b = compile("", "a := vec2(1, 2) * 3.0\nb := 2.0 - vec2(1, 2)\nreturn vec4(a, b)");
  EXPECT_EQ(b.color(), (Color4{3, 6, 1, 0}));
  Shader z = compile("var A float", "x := 0.0\nif -A == A {\n\tx = 1\n}\nreturn vec4(x)");
  EXPECT_EQ(z.color()[0], 1);  // -0 == +0
}

TEST(Builtins, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Several rows pin down edge cases. max keeps its first operand when the two compare equal, so
  // max(-0, 0) stays -0. min returns the number when one side is NaN. Float to int conversion
  // truncates and saturates: -2.7 gives -2, and 3e9 gives 2147483647, rounded to 2147483648 as a
  // float.
  struct Case {
    std::string expr;  // a vec4
    Color4 want;
  } cases[] = {
      {"vec4(min(1.0, N), min(N, 1.0), max(0.0, Z), max(Z, 0.0))", {1, 1, 0, -0.0f}},
      {"vec4(clamp(5.0, 0, 3), clamp(vec2(-1, 9), 0, 3), 0)", {3, 0, 3, 0}},
      {"vec4(step(0.5, 0.5), step(0.5, N), step(1, 0.5), smoothstep(0, 1, 0.5))", {1, 1, 0, 0.5f}},
      {"vec4(smoothstep(1, 1, 1), mod(-1.0, 3.0), fract(-0.25), sign(Z))", {0, 2, 0.75f, 0}},
      {"vec4(abs(Z), length(vec2(3, 4)), distance(vec2(1, 1), vec2(4, 5)), dot(vec3(1, 2, 3), vec3(4, 5, 6)))",
       {0, 5, 5, 32}},
      {"vec4(refract(vec2(0.6, -0.8), vec2(0, 1), 2.0), dfdx(pos.x), fwidth(pos.y))", {0, 0, 0, 0}},
      {"vec4(cross(vec3(1, 0, 0), vec3(0, 1, 0)), 1)", {0, 0, 1, 1}},
      {"vec4(reflect(vec2(1, -1), vec2(0, 1)), faceforward(vec2(0, 1), vec2(0, 1), vec2(0, 1)))", {1, 1, -0.0f, -1}},
      {"vec4(2.0)", {2, 2, 2, 2}},
      {"vec4(mat2(3.0)[0], mat2(3.0)[1])", {3, 0, 0, 3}},
      {"vec4(vec3(1, 2, 3), 5)", {1, 2, 3, 5}},
      {"vec4(float(int(M27)), float(int(F3e9)), float(uint(F5e9)), float(uint(M1)))",
       {-2, 2147483648.0f, 4294967295.0f, 4294967295.0f}},
      {"vec4(float(int(N)), 0, float(U), mix(2.0, 4.0, 0.25))", {0, 0, 4294967296.0f, 2.5f}},
      {"vec4(transpose(mat2(1, 2, 3, 4))[0], 0, 0)", {1, 3, 0, 0}},
      {"vec4(pow(2, 10), exp2(3), sqrt(16), inversesqrt(4))", {1024, 8, 4, 0.5f}},
      {"vec4(float(min(U, 1)), float(min(-1, 1)), float(abs(IMIN)), float(sign(-5)))",
       {1, -1, -2147483648.0f, -1}},
  };
  for (const Case& c : cases) {
    // Every case declares the same uniforms, so the setters below work for any expression. NaN and
    // -0 arrive this way as exact bit patterns.
    Shader s = compile("var N float\nvar Z float\nvar F3e9 float\nvar F5e9 float\nvar U uint\nvar IMIN int\nvar M27 float\nvar M1 float",
                       "return " + c.expr);
    if (!s.prog) continue;
    s.setF("N", {nan});
    s.setF("Z", {-0.0f});
    s.setF("F3e9", {3e9f});
    s.setF("F5e9", {5e9f});
    s.setI("U", {4294967295});
    s.setI("IMIN", {-2147483648});
    s.setF("M27", {-2.7f});
    s.setF("M1", {-1});
    Color4 got = s.color();
    for (int i = 0; i < 4; i++) {
      // Bits are compared rather than values, because == would accept +0 where -0 is expected.
      EXPECT_EQ(std::bit_cast<uint32_t>(got[size_t(i)]), std::bit_cast<uint32_t>(c.want[size_t(i)]))
          << c.expr << " lane " << i << ": " << got[size_t(i)];
    }
  }
  // Built-ins the source language does not offer directly.
  EXPECT_EQ(builtinIR("radians", {180})[0], 3.14159274f);
  EXPECT_EQ(builtinIR("degrees", {3.141592653589793})[0], 180);
  EXPECT_EQ(builtinIR("bool", {0.5})[0], 1);
  EXPECT_EQ(builtinIR("bool", {0})[0], 0);
  // The vec3 fills only the first three lanes of the outer vec4, so the last of those is the one
  // checked.
  EXPECT_EQ(builtinIR("vec3", {1})[2], 1);
  Shader n = compile("", "return vec4(normalize(vec2(0, 0)), 0, 0)");
  // Normalizing a zero vector divides zero by zero; NaN is unequal even to itself, so isnan is
  // needed.
  EXPECT_TRUE(std::isnan(n.color()[0]));
}

// A w × h image of one colour.
struct flat : Image {
  int w, h;
  Color4 c;
  flat(int w, int h, Color4 c) : w(w), h(h), c(c) {}
  Color4 At(int, int) const override { return c; }
  std::pair<int, int> Size() const override { return {w, h}; }
};

// An image whose texel holds its own coordinates.
struct coords : Image {
  // Alpha is 1 everywhere, which tells texel (0, 0) apart from the all-zero colour of a read that
  // misses the image.
  Color4 At(int x, int y) const override { return {float(x), float(y), 0, 1}; }
  std::pair<int, int> Size() const override { return {4, 3}; }
};

TEST(Builtins, TexelAt) {
  // __t1 reads slot 1, hence the null first entry in the image lists below. Coordinates truncate,
  // so 2.9 reads texel 2, but the range is tested on the float: -0.5 would truncate to 0 and yet
  // must miss.
  Shader s = compile("var P vec2", "return __texelAt(__t1, P)");
  coords img;
  struct Case {
    float x, y;
    std::vector<const Image*> images;
    Color4 want;
  } cases[] = {
      {2.9f, 0.1f, {nullptr, &img}, {2, 0, 0, 1}},
      {3.99f, 2.5f, {nullptr, &img}, {3, 2, 0, 1}},
      {-0.5f, 0, {nullptr, &img}, {0, 0, 0, 0}},
      {4, 0, {nullptr, &img}, {0, 0, 0, 0}},
      {0, 3, {nullptr, &img}, {0, 0, 0, 0}},
      {std::numeric_limits<float>::quiet_NaN(), 0, {nullptr, &img}, {0, 0, 0, 0}},
      {1, 1, {&img}, {0, 0, 0, 0}},            // slot past the images
      {1, 1, {&img, nullptr}, {0, 0, 0, 0}},   // absent image
  };
  for (const Case& c : cases) {
    s.setF("P", {c.x, c.y});
    EXPECT_EQ(s.run(0, 0, c.images).first, c.want) << c.x << "," << c.y;
  }
}

TEST(Color, ConcurrentCallsKeepTheirOwnState) {
  Shader s = compile("", "x := 0.0\nfor i := 0; i < 50; i++ {\n\tx += pos.x\n}\nreturn vec4(x, pos.y, 0, 1)");
  std::vector<std::thread> ts;
  // The threads only count mismatches, and the single check is made after all of them have joined.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop changes it while the threads run; the program and
    // its words are shared and only read.
    ts.emplace_back([&, t] {
      Inputs in;
      in.Uniforms = s.words;
      for (int i = 0; i < 2000; i++) {
        float v[2] = {float(t), float(i)};
        auto [c, ok] = s.prog->Color(in, {0, 0, 0, 1}, v);
        // Exact comparison is fine: the sums are small whole numbers, which a float holds without
        // rounding.
        if (!ok || c[0] != float(t) * 50 || c[1] != float(i)) bad++;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

std::string readGlass() {
  // A file that cannot be opened gives an empty string here, without an error of its own.
  std::ifstream f(std::string(NADRO_SOURCE_DIR) + "/ruvo/internal/shader/testdata/glass_panes.kage");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The glass shader per pixel, against values worked out by hand: one square
// pane (10, 10, 100 × 50) without corner radius over a flat backdrop, with a
// neutral tone curve, so the colour is the backdrop times the coverage, and
// at the rim the backdrop mixed toward white.
TEST(Glass, PixelsByHand) {
  Shader s = compileSource(readGlass());
  ASSERT_TRUE(s.prog);
  // The sizes are pairs by texture slot. The third pair, 200 × 100, belongs to slot 2, where the
  // backdrop is placed in the image list below.
  s.setF("__imageSizes", {0, 0, 0, 0, 200, 100, 0, 0});
  s.setF("__rectSize", {200, 100});
  s.setF("__scale", {1});
  s.setF("__backdropRow0", {1, 0, 0});
  s.setF("__backdropRow1", {0, 1, 0});
  s.setF("__backdropArea", {0, 0, 1, 0});
  s.setI("Count", {1});
  s.setF("Rects", {10, 10, 100, 50});
  s.setF("Low", {0});
  s.setF("High", {1});
  // Rim and Tint are left at zero for the first checks, so only coverage changes the backdrop
  // colour until they are set further down.
  s.setF("Curve", {1});
  s.setF("Saturation", {1});
  s.setF("Light", {0, 1});
  flat bd(200, 100, {0.25f, 0.5f, 0.75f, 1});
  std::vector<const Image*> imgs = {nullptr, nullptr, &bd, nullptr};
  auto near = [](Color4 got, Color4 want, const char* what) {
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 2e-6) << what << " lane " << i;
  };
  // Outside the pane: d = 5, coverage 0.
  auto [out, ok] = s.run(5, 30, imgs);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, (Color4{0, 0, 0, 0}));
  // On the left edge: d = 0, coverage 0.5.
  near(s.run(10, 30, imgs).first, {0.125f, 0.25f, 0.375f, 0.5f}, "edge");
  // A quarter pixel in: d = -0.25, coverage 0.75.
  near(s.run(10.25f, 30, imgs).first, {0.1875f, 0.375f, 0.5625f, 0.75f}, "inside edge");
  // Deep inside: the backdrop.
  near(s.run(60, 35, imgs).first, {0.25f, 0.5f, 0.75f, 1}, "inside");
  // The rim: width 2, strength 1, light straight down. At (50, 10.5) d is
  // -0.5, the gradient (0, -2) gives the normal (0, -1), r = 0.25 and the
  // mix weight exp(-0.0625) toward |dot(n, light)| = 1.
  s.setF("Rim", {1});
  s.setF("RimWidth", {2});
  double w = std::exp(-0.0625);
  // Mixes a channel toward 1 by w, about 0.939, so 0.25 becomes roughly 0.955. Coverage at d =
  // -0.5 is already 1, so alpha stays 1.
  auto rim = [&](double c) { return float((1 - w) * c + w); };
  near(s.run(50, 10.5f, imgs).first, {rim(0.25), rim(0.5), rim(0.75), 1}, "rim");
  // The tint replaces the colour in proportion to its alpha.
  s.setF("Rim", {0});
  s.setF("Tint", {1, 0, 0, 0.5f});
  near(s.run(60, 35, imgs).first, {0.625f, 0.25f, 0.375f, 1}, "tint");
}

}  // namespace
}  // namespace ruvo::shaderir::interp
