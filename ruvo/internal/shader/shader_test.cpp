/*
 * Drives CompileFragment from end to end and checks the program it returns, the texts and
 * positions of its errors, and its behaviour with several threads and with damaged input. Sources
 * are inline strings or the glass shader, which ReadGlass loads from the package's test data. Many
 * error texts are compared in full with line and column, so rewording a message or moving a
 * reported position breaks tests here. The tests share no mutable state, and the random edits come
 * from a fixed seed unless the environment gives another.
 */
#include "ruvo/internal/shader/shader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include "testing/paths.h"

namespace ruvo::shader {
namespace {

// Gives the assertions a text to print. A successful result yields an empty string, because
// error() is read only after the ok() check.
std::string Errors(const base::Result<shaderir::Program>& r) {
  if (r.ok()) return "";
  return r.error().Message();
}

TEST(Prelude, CompilesWithAMinimalFragment) {
  auto r = CompileFragment("package main\n\nfunc Fragment() vec4 {\n\treturn vec4(1)\n}\n");
  ASSERT_TRUE(r.ok()) << Errors(r);
}

// If the file cannot be opened, nothing reaches the stream and the result is an empty string
// rather than a failure, so the glass test asserts that the text is not empty before compiling it.
std::string ReadGlass() {
  std::ifstream in(std::string(NADRO_PACKAGE_DIR) + "/testdata/glass_panes.kage");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Glass, PanesShaderCompilesToIR) {
  std::string src = ReadGlass();
  ASSERT_FALSE(src.empty());
  auto r = CompileFragment(src);
  ASSERT_TRUE(r.ok()) << Errors(r);
  const shaderir::Program& p = r.value();
  // The prelude is appended after the source, yet the seven names with two leading underscores are
  // expected ahead of the shader's own, so Count sits at index 7 and Rects at index 8.
  const std::vector<std::string> want = {
      "__imageSizes", "__rectSize", "__scale", "__layerInset", "__backdropRow0", "__backdropRow1",
      "__backdropArea", "Count", "Rects", "Radii", "Merge", "Bezel", "Refraction", "Rim",
      "RimWidth", "Low", "High", "Curve", "Saturation", "Tint", "Light"};
  EXPECT_EQ(p.UniformNames, want);
  EXPECT_EQ(p.Uniforms[8].String(), "[8]vec4");
  EXPECT_EQ(p.Uniforms[0].String(), "[4]vec2");
  EXPECT_EQ(p.TextureCount, 4);
  ASSERT_EQ(p.Attributes.size(), 2u);
  ASSERT_EQ(p.Varyings.size(), 1u);
  EXPECT_EQ(p.Varyings[0].String(), "vec2");
  EXPECT_EQ(p.FragmentSource, src);
  // FragmentSource holds the caller's text alone, while the ID is taken over the source plus the
  // prelude and so depends on both.
  EXPECT_EQ(p.SourceID, shaderir::CalcSourceID(src + Prelude()));
  ASSERT_TRUE(p.FragmentFunc.Block);
  ASSERT_TRUE(p.VertexFunc.Block);
  // The user's five functions come first, then the prelude's nineteen.
  EXPECT_EQ(p.Funcs.size(), 5u + 19u);
  for (size_t i = 0; i < p.Funcs.size(); i++) EXPECT_EQ(p.Funcs[i].Index, static_cast<int>(i));
  // The fragment entry reaches the panes' helpers and the backdrop sampler.
  auto lib = p.FragmentLibrary();
  EXPECT_TRUE(lib.hasEntry);
  EXPECT_GE(lib.funcs.size(), 8u);
  // The vertex entry writes its results, not its attributes.
  EXPECT_EQ(p.AssignedAttributes(), (std::vector<bool>{false, false}));
  EXPECT_EQ(p.LocalVariableType(p.FragmentFunc.Block.get(), p.FragmentFunc.Block.get(), 0).String(), "vec4");
  EXPECT_EQ(p.LocalVariableType(p.FragmentFunc.Block.get(), p.FragmentFunc.Block.get(), 1).String(), "vec2");
  // Neither entry reads __rectSize (words 8-9) or __layerInset (words 11-12).
  int words = 0;
  for (const auto& t : p.Uniforms) words += t.DwordCount();
  // Filling with 7 makes a cleared word visible: unread words must become 0 and the others stay 7.
  // __imageSizes takes 4 * 2 = 8 words, so __rectSize starts at word 8 and __scale is word 10.
  std::vector<uint32_t> w(static_cast<size_t>(words), 7);
  p.FilterUniformVariables(w);
  for (int i = 0; i < words; i++) {
    bool unread = i == 8 || i == 9 || i == 11 || i == 12;
    EXPECT_EQ(w[static_cast<size_t>(i)], unread ? 0u : 7u) << i;
  }
}

TEST(Prelude, LayoutAndDirectives) {
  const std::string& p = Prelude();
  // With a start position of 0, rfind can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(p.rfind("\n//kage:internalregion begin\n\nvar __imageSizes [4]vec2\n", 0), 0u);
  EXPECT_NE(p.find("\n\n//kage:internalregion end\n"), std::string::npos);
  EXPECT_EQ(p.back(), '\n');
}

TEST(Compile, ParseErrorFormatAndPositions) {
  auto r = CompileFragment("package p\nvar lower float\nfunc Fragment(dst vec2) vec4 {\n\treturn vec4(0)\n}\n");
  ASSERT_FALSE(r.ok());
  const ParseError* pe = base::As<ParseError>(r.error());
  ASSERT_NE(pe, nullptr);
  ASSERT_EQ(pe->errs.size(), 2u);
  EXPECT_EQ(pe->Error(), "2:5: global variables must be exposed: lower\n3:15: fragment argument dst must be vec4 but was vec2");
  auto pos = pe->Positions();
  EXPECT_EQ(pos[0].Offset, 14);
  EXPECT_EQ(pos[0].Line, 2);
  EXPECT_EQ(pos[1].Column, 15);
  // A syntax error is the parser's own error value, not a ParseError.
  auto s = CompileFragment("package p\nfunc Fragment() vec4 {\n\treturn vec4(\n}\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(base::As<ParseError>(s.error()), nullptr);
  EXPECT_NE(base::As<syntax::ErrorList>(s.error()), nullptr);
  ParseError unknown{{CompileError{syntax::Position{}, "x"}, CompileError{syntax::Position{"", 3, 7, 0}, "y"}}};
  EXPECT_EQ(unknown.Error(), "-: x\n7: y");
}

TEST(Compile, ConcurrentCompilationsAreIndependent) {
  std::string glass = ReadGlass();
  const std::string bad = "package p\nfunc Fragment() vec4 {\n\tx := 1\n\treturn vec4(0)\n}\n";
  auto ref = CompileFragment(glass);
  ASSERT_TRUE(ref.ok());
  std::string refDump = shaderir::DumpBlock(*ref.value().FragmentFunc.Block);
  std::vector<std::thread> threads;
  // The vector gets its full size before the threads start and thread t writes only slot t, so no
  // lock is needed; the counts are read after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; i++) {
        auto g = CompileFragment(glass);
        if (!g.ok() || shaderir::DumpBlock(*g.value().FragmentFunc.Block) != refDump) failures[static_cast<size_t>(t)]++;
        auto e = CompileFragment(bad);
        if (e.ok() || e.error().Message() != "3:2: local variable x is not used") failures[static_cast<size_t>(t)]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(Compile, HostileInputGivesErrorsNotCrashes) {
  auto fragWith = [](const std::string& expr) {
    return "package p\nfunc Fragment() vec4 {\n\tx := " + expr + "\n\t_ = x\n\treturn vec4(0)\n}\n";
  };
  std::string chain = "1";
  for (int i = 0; i < 100000; i++) chain += "+1";
  std::string parens = std::string(100000, '(') + "1" + std::string(100000, ')');
  std::string unary(100000, '!');
  unary += "true";
  std::string blocks = "package p\nfunc Fragment() vec4 {\n" + std::string(50000, '{') + std::string(50000, '}') +
                       "\n\treturn vec4(0)\n}\n";
  std::string elses = "package p\nfunc Fragment() vec4 {\n\tif true {\n\t}";
  for (int i = 0; i < 20000; i++) elses += " else if true {\n\t}";
  elses += "\n\treturn vec4(0)\n}\n";
  for (const std::string& src : {fragWith(chain), fragWith(parens), fragWith(unary), blocks, elses}) {
    auto r = CompileFragment(src);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find("exceeded max nesting depth"), std::string::npos) << r.error().Message();
  }
  // Nesting well inside the limit still compiles.
  std::string ok = "1";
  for (int i = 0; i < 300; i++) ok = "(" + ok + "+1)";
  auto r = CompileFragment(fragWith(ok));
  ASSERT_TRUE(r.ok()) << Errors(r);
  // Huge literals and texture names with very long digit strings.
  auto big = CompileFragment(fragWith("1" + std::string(400000, '0')));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "3:7: constant overflow: 1" + std::string(400000, '0'));
  auto tex = CompileFragment("package p\nfunc Fragment() vec4 {\n\treturn __texelAt(__t" + std::string(5000, '9') +
                             ", vec2(0))\n}\n");
  ASSERT_FALSE(tex.ok());
  EXPECT_EQ(tex.error().Message(), "3:19: texture index out of range: __t" + std::string(5000, '9'));
}

TEST(Compile, MutatedSourcesNeverCrash) {
  // Many errors in the very first token, then random edits of a real shader:
  // every compilation returns a program or an error.
  auto first = CompileFragment("\"" + std::string(40, 'x') + std::string(30, '\\') + "q\\q\\q\\q\\q\\q\\q\\q\\q\\q\\q\\q\"");
  EXPECT_FALSE(first.ok());
  std::string glass = ReadGlass();
  const std::string alphabet = "(){}[];:=+-*/%&|^<>!.,_ \n\tx1e0\"'`vecfunc";
  // SHADER_FUZZ_SEED runs a longer campaign from another seed.
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  int rounds = 3000;
  if (const char* env = std::getenv("SHADER_FUZZ_SEED")) {
    // Setting the low bit keeps the seed from being zero, a state the xorshift below would never
    // leave. A value of 0 therefore runs as 1.
    seed = std::strtoull(env, nullptr, 10) | 1;
    rounds = 200000;
  }
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int compiled = 0;
  for (int round = 0; round < rounds; round++) {
    std::string src = glass;
    int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; e++) {
      // Positions are drawn from the current length, and erase stops at the end of the string.
      // Four edits of at most 8 bytes remove no more than 32 bytes from a round's copy.
      size_t at = next() % src.size();
      switch (next() % 3) {
        case 0: src.erase(at, 1 + next() % 8); break;
        case 1: src.insert(at, 1, alphabet[next() % alphabet.size()]); break;
        default: src[at] = alphabet[next() % alphabet.size()]; break;
      }
    }
    auto r = CompileFragment(src);
    if (r.ok()) {
      compiled++;
    } else {
      EXPECT_FALSE(r.error().Message().empty());
    }
  }
  // At least one edited source has to compile, otherwise the loop would have exercised only the
  // error path.
  EXPECT_GT(compiled, 0);
}

}  // namespace
}  // namespace ruvo::shader
