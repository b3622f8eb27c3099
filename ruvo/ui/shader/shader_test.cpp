/*
 * Tests the shader compiler's errors, entry point detection, uniform layout and Metal text, then
 * runs the CPU evaluator on ops built by hand. The evaluator tests write float bits into a word
 * list with SetUniform, bind it with Begin, and compare Color with results worked out from the
 * shader's formula. The GPU hooks are shared by the whole process, so the test that replaces them
 * puts the old ones back. The last test calls Color from several threads, as drawing in bands
 * does.
 */
#include "ruvo/ui/shader/shader.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <thread>

#include "ruvo/internal/gpu/metal/metal.h"

namespace ruvo::ui::shader {
namespace {

const std::string kFrag = "package main\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn vec4(1)\n}\n";

// The cases fail at different stages: two entry points and image3 already in kindOf, image2 beside
// the backdrop only after the source has compiled, and a missing entry point in CompileFragment,
// because kindOf lets it pass as a fragment shader.
TEST(Compile, ErrorTexts) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"package main\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn vec4(1)\n}\n"
       "func LayerEffect(p vec2) vec4 {\n\treturn vec4(0)\n}\n",
       "shader: Fragment and LayerEffect: a shader has one entry point"},
      {"package main\nfunc ColorEffect(p vec2, c vec4) vec4 {\n\treturn image3At(p)\n}\n",
       "shader: an effect's shader reads image0 to image2: image3 is its content (layerAt, layerSample)"},
      {"package main\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn backdropSample(pos) * image2Size().x\n}\n",
       "shader: a shader reading its backdrop reads image2 no more: it holds the backdrop (backdropAt, backdropSample)"},
      {"package main\nfunc Other() vec4 {\n\treturn vec4(1)\n}\n", "shader: no entry point Fragment"},
  };
  for (const Case& c : cases) {
    auto r = Compile(c.src);
    ASSERT_FALSE(r.ok()) << c.src;
    // Compared as a whole, so any change of wording shows up here.
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // Front-end errors come back unchanged, with their positions.
  auto r = Compile("package main\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn x\n}\n");
  ASSERT_FALSE(r.ok());
  // The undeclared x stands on the source's third line, so the message must contain "3:".
  EXPECT_NE(r.error().Message().find("3:"), std::string::npos) << r.error().Message();
}

TEST(Compile, KindsAndFlags) {
  // image3At in a plain fragment shader is allowed; a method named Fragment
  // is no entry point.
  auto a = Compile("package main\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn image3At(pos)\n}\n");
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->Kind(), kind::Fragment);
  EXPECT_FALSE(a->Backdrop());
  // Reading the backdrop rules out image2 alone; image1 stays available beside it.
  auto b = Compile("package main\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn backdropSample(pos) + image1At(pos)\n}\n");
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_TRUE(b->Backdrop());
  // The flag has to reach the scene effect too, not only the Shader.
  EXPECT_TRUE(b->Effect()->Backdrop);
  auto c = Compile("package main\nfunc ColorEffect(p vec2, c vec4) vec4 {\n\treturn c.bgra\n}\n");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Kind(), kind::ColorEffect);
  auto d = Compile("package main\nfunc DistortionEffect(p vec2) vec2 {\n\treturn p + 1\n}\n");
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->Kind(), kind::DistortionEffect);
}

TEST(Compile, WordsLayoutAndMetal) {
  auto r = Compile("package main\nvar A float\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn vec4(A)\n}\n");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const char* names[] = {"__imageSizes", "__rectSize", "__scale", "__layerInset", "__backdropRow0",
                         "__backdropRow1", "__backdropArea", "A"};
  // The distance between neighbours is the word count of the earlier uniform: __scale takes one
  // word, from 10 to 11. A follows the last built-in one at 19 + 4 = 23, for 24 words in total.
  int words[] = {0, 8, 10, 11, 13, 16, 19, 23};
  for (int i = 0; i < 8; i++) {
    const uniform* u = r->Uniform(names[i]);
    ASSERT_NE(u, nullptr) << names[i];
    EXPECT_EQ(u->word, words[i]) << names[i];
  }
  EXPECT_EQ(r->Words(), 24);
  const scene::Effect& fx = *r->Effect();
  EXPECT_EQ(fx.Name, "shader");
  ASSERT_TRUE(fx.Shader);
  // Packed, A would sit at byte 23 * 4 = 92. Metal aligns two-component vectors to 8 bytes and
  // larger ones to 16, which moves A to 112 and rounds the struct up to 128.
  EXPECT_EQ(fx.Shader->Size, 128);
  ASSERT_EQ(fx.Shader->Lanes.size(), 24u);
  EXPECT_EQ(fx.Shader->Lanes[23], 112);
  // No padding comes before __scale, so word 10 is still at byte 40.
  EXPECT_EQ(fx.Shader->Lanes[10], 40);
  const std::string& src = fx.Metal.Source;
  // rfind with position 0 can match only at the very start, so this checks the prefix.
  EXPECT_EQ(src.rfind("#define EFFECT\n", 0), 0u);
  // Spelled out again here, so an accidental edit of the wrapper in the compiler makes the test
  // fail.
  std::string wrapper =
      "\nfloat4 shaderMain(constant Uniforms& uniforms, texture2d<float> T0, texture2d<float> T1, "
      "texture2d<float> T2, texture2d<float> T3, float2 p, float4 rect) {\n"
      "\treturn shaderFragment(uniforms, T0, T1, T2, T3, float4(p, 0.0f, 1.0f), (p - rect.xy) / uniforms.U2);\n"
      "}\n";
  EXPECT_EQ(wrapper.size(), 261u);
  // The wrapper must directly follow the closing brace of the emitted function it calls.
  EXPECT_NE(src.find("}\n" + wrapper), std::string::npos);
  EXPECT_NE(src.find("float4 shaderFragment(constant Uniforms& uniforms"), std::string::npos);
}

TEST(Compile, LibrarySourceIsTheMetalRenderers) {
  // With the default hooks the joined text must equal the Metal renderer's own, character for
  // character.
  EXPECT_EQ(ShaderSource("struct Uniforms {};"), gpu::metal::ShaderSource("struct Uniforms {};"));
}

TEST(Compile, PrecompilesEachSourceOnce) {
  int calls = 0;
  // Only the compile hook is set; the three texts stay empty, so the source is little more than
  // the library itself.
  gpuHooks h;
  // Captures the local counter by reference, so these hooks must not stay installed after the test
  // ends.
  h.compile = [&](const std::string& s) {
    calls++;
    EXPECT_NE(s.find("shaderMain"), std::string::npos);
  };
  gpuHooks old = SetGPUHooks(h);
  // The set of compiled sources lasts as long as the process, so a count of 1 needs a source that
  // was not compiled before.
  std::string src = "package main\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn vec4(0.125)\n}\n";
  ASSERT_TRUE(Compile(src).ok());
  ASSERT_TRUE(Compile(src).ok());
  // The second Compile builds the same text and finds it in the set.
  EXPECT_EQ(calls, 1);
  SetGPUHooks(old);
}

struct evaluator {
  Shader s;
  std::unique_ptr<scene::EffectPixels> px;
  std::vector<uint32_t> words;
  scene::EffectOp op;
};

TEST(Pixels, ColorPositionScaleAndImages) {
  // The result adds up position, raw pixel x, the uniform C and one texel, so each input shows in
  // a channel. The discard looks at the scaled position: pixel x 500 gives (500 - 10) / 2 = 245,
  // which is over 50.
  auto r = Compile("package main\nvar C vec4\nfunc Fragment(dst vec4, pos vec2) vec4 {\n"
                   "\tif pos.x > 50 {\n\t\tdiscard()\n\t}\n"
                   "\treturn vec4(pos, dst.x, 0) + C + image0At(vec2(1, 0))\n}\n");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto px = r->Effect()->Pixels();
  auto* p = dynamic_cast<pixels*>(px.get());
  ASSERT_NE(p, nullptr);
  // Three extra words come before the op's own, so the test fails if Begin reads from the start of
  // the list and not from the op's range.
  std::vector<uint32_t> words(size_t(r->Words()) + 3, 0);
  scene::EffectOp op;
  op.Uniforms = {3, uint32_t(r->Words())};
  std::span<uint32_t> own(words.data() + 3, size_t(r->Words()));
  auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  uint32_t scale[] = {f(2)};
  ASSERT_TRUE(r->SetUniform(own, "__scale", scale));
  // Two values for a uniform of eight words: they set the size of image 0, and the other sizes
  // stay zero.
  uint32_t sizes[] = {f(2), f(1)};
  ASSERT_TRUE(r->SetUniform(own, "__imageSizes", sizes));
  uint32_t c[] = {f(0), f(0), f(0), f(0.5f)};
  ASSERT_TRUE(r->SetUniform(own, "C", c));
  // A 2 × 1 image whose pixels were dropped and come back through Restore.
  auto img = scene::NewImageRGBA(2, 1, {0, 0, 0, 0, 255, 51, 0, 255});
  // Emptied by hand to force Begin to call Restore.
  img->Pix.clear();
  img->Restore = [] { return std::vector<uint8_t>{0, 0, 0, 0, 255, 51, 0, 255}; };
  op.Images[0] = img;
  p->Begin(op, words, {10, 20, 100, 100}, {});
  auto got = p->Color(14, 30, nullptr);
  EXPECT_FLOAT_EQ(got[0], 2 + 1);    // (14 - 10) / 2, plus the texel's red
  // The texel at (1, 0) is 255, 51, 0, 255, so it adds 1 to red and 51 / 255 = 0.2 to green.
  EXPECT_FLOAT_EQ(got[1], 5 + 0.2f);  // (30 - 20) / 2
  // Blue is dst.x, the pixel position without offset or scale.
  EXPECT_FLOAT_EQ(got[2], 14);
  // C gives 0.5 and the texel 1; the sum is not clamped.
  EXPECT_FLOAT_EQ(got[3], 1.5f);
  // A discarded pixel is transparent.
  EXPECT_EQ(p->Color(500, 30, nullptr), (std::array<float, 4>{0, 0, 0, 0}));
  // Without the scene's word list the program, which needs words, draws
  // nothing rather than reading outside the op.
  p->Begin(op, {}, {10, 20, 100, 100}, {});
  EXPECT_EQ(p->Color(14, 30, nullptr), (std::array<float, 4>{0, 0, 0, 0}));
  // An image without enough pixels reads as transparent.
  img->Restore = nullptr;
  // An earlier Begin restored the pixels into the image, so they have to be cleared again, this
  // time with no way back.
  img->Pix.clear();
  p->Begin(op, words, {10, 20, 100, 100}, {});
  // Only the position remains, without the texel's 1.
  EXPECT_FLOAT_EQ(p->Color(14, 30, nullptr)[0], 2);
}

TEST(Pixels, BackdropGoesIntoSlotTwo) {
  auto r = Compile("package main\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\treturn backdropAt(pos)\n}\n");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto px = r->Effect()->Pixels();
  auto* p = dynamic_cast<pixels*>(px.get());
  std::vector<uint32_t> words(size_t(r->Words()), 0);
  auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  // The rows (1, 0, 0) and (0, 1, 0) form the identity, so a position maps to the backdrop pixel
  // at the same place.
  uint32_t row0[] = {f(1), f(0), f(0)}, row1[] = {f(0), f(1), f(0)}, area[] = {f(0), f(0), f(1), f(0)};
  // Sizes are pairs per slot, so slot 2 uses the fifth and sixth value: 2 by 2.
  uint32_t sizes[] = {0, 0, 0, 0, f(2), f(2)};
  r->SetUniform(words, "__backdropRow0", row0);
  r->SetUniform(words, "__backdropRow1", row1);
  r->SetUniform(words, "__backdropArea", area);
  r->SetUniform(words, "__imageSizes", sizes);
  uint32_t one[] = {f(1)};
  r->SetUniform(words, "__scale", one);
  scene::EffectOp op;
  op.Uniforms = {0, uint32_t(words.size())};
  scene::BackdropImage b;
  b.W = 2;
  b.H = 2;
  // Only pixel (1, 0), floats 4 to 7, is not zero, so a wrong row or column would read as
  // transparent.
  b.Pix = {0, 0, 0, 0, 0.5f, 0.25f, 0.125f, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  p->Begin(op, words, {0, 0, 2, 2}, {});
  // With scale 1, (1.5, 0.5) is the centre of pixel (1, 0). Its floats come back exactly, without
  // the division by 255 that image bytes get.
  EXPECT_EQ(p->Color(1.5f, 0.5f, &b), (std::array<float, 4>{0.5f, 0.25f, 0.125f, 1}));
  // A null backdrop leaves the installed one in place, and its pixel (0, 0) is zero.
  EXPECT_EQ(p->Color(0.5f, 0.5f, nullptr), (std::array<float, 4>{0, 0, 0, 0}));

  // Band workers call Color at once right after Begin: one installs the
  // backdrop, every call sees it.
  p->Begin(op, words, {0, 0, 2, 2}, {});
  // Counted atomically because four threads add to it; it is compared only after they have been
  // joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      // The race to install the backdrop happens in the first rounds; the later ones take the path
      // without the mutex.
      for (int i = 0; i < 200; i++)
        if (p->Color(1.5f, 0.5f, &b) != std::array<float, 4>{0.5f, 0.25f, 0.125f, 1}) bad++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace ruvo::ui::shader
