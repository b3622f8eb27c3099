/*
 * Turns one shader source into a Shader that draws through the interpreter on the CPU and through
 * Metal on the GPU. Compile finds the entry point, wraps an effect in a generated Fragment, checks
 * that the built-in uniforms come first, and gives each uniform its word offset. It then builds a
 * scene effect with a factory for CPU evaluators and a complete Metal source, which is compiled
 * ahead through the hooks. For each op Begin binds uniforms and images, after which Color may run
 * on several threads until the next Begin. Hooks and compile cache share one mutex.
 */
#include "ruvo/ui/shader/shader.h"

#include <fmt/format.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/gpu/metal/metal.h"

#include "ruvo/internal/shader/shader.h"
#include "ruvo/internal/shader/syntax/syntax.h"
#include "ruvo/internal/shaderir/msl/msl.h"

namespace ruvo::ui::shader {

namespace interp = shaderir::interp;

namespace {

// Indexed by kind, like the bodies below, so both must keep the order of the enum.
const char* kEntries[] = {"Fragment", "ColorEffect", "DistortionEffect", "LayerEffect"};
// Last statements of the generated Fragment, where q is the position in the layer. A colour effect
// is also handed the layer's colour there, a distortion returns the position to sample, and a
// layer effect does its own reading. Fragment needs no wrapper, so its entry is empty.
const char* kBodies[] = {"", "return ColorEffect(q, layerAt(q))", "return layerSample(DistortionEffect(q))",
                         "return LayerEffect(q)"};

// The fixed first words of the built-in uniforms.
struct bridgeWord {
  const char* name;
  int word;
};
// Each entry starts where the one before ends: four image sizes of two words fill 0 to 7, so
// __rectSize is at 8. The last takes four words from 19, which puts a shader's first own uniform
// at word 23.
const bridgeWord kBridge[] = {{"__imageSizes", 0}, {"__rectSize", 8},      {"__scale", 10},
                              {"__layerInset", 11}, {"__backdropRow0", 13}, {"__backdropRow1", 16},
                              {"__backdropArea", 19}};

// U2 is the uniform at index 2, __scale, so the position passed here is the one pixels::Color
// computes: offset from the rectangle, divided by the scale.
const char* kWrapper =
    "\nfloat4 shaderMain(constant Uniforms& uniforms, texture2d<float> T0, texture2d<float> T1, "
    "texture2d<float> T2, texture2d<float> T3, float2 p, float4 rect) {\n"
    "\treturn shaderFragment(uniforms, T0, T1, T2, T3, float4(p, 0.0f, 1.0f), (p - rect.xy) / uniforms.U2);\n"
    "}\n";

// Searches the plain text of the source, so a name inside a comment counts as well.
bool mentions(const std::string& src, const char* pattern) {
  return std::regex_search(src, std::regex(pattern));
}

// The word boundaries keep longer identifiers that merely contain such a name from matching.
std::string imageCall(int n) { return fmt::format("\\bimage{}(At|Sample|Size)\\b", n); }

base::Result<kind> kindOf(const std::string& src) {
  ruvo::shader::syntax::File file("", src);
  auto parsed = ruvo::shader::syntax::ParseFile(file, src);
  // A source that does not parse passes as a fragment shader, so that CompileFragment reports the
  // error with its position.
  if (!parsed.ok()) return kind::Fragment;
  std::vector<std::pair<std::string, kind>> found;
  for (const ruvo::shader::syntax::Node* d : parsed.value()->Decls) {
    // Declarations with x set are methods, and a method named like an entry point is not one.
    if (!d || d->kind != ruvo::shader::syntax::NodeKind::FuncDecl || d->x || !d->y) continue;
    for (int k = 0; k < 4; k++)
      if (d->y->name == kEntries[k]) found.emplace_back(d->y->name, kind(k));
  }
  // No entry point is not an error yet; CompileFragment then reports the missing Fragment.
  if (found.empty()) return kind::Fragment;
  if (found.size() >= 2)
    return base::Errorf("shader: {} and {}: a shader has one entry point", found[0].first, found[1].first);
  kind k = found[0].second;
  // In an effect slot 3 holds the content, so image3 is refused there, while a plain fragment
  // shader may read it.
  if (k != kind::Fragment && mentions(src, imageCall(3).c_str()))
    return base::Errorf(
        "shader: an effect's shader reads image0 to image{}: image{} is its content (layerAt, layerSample)", 2, 3);
  return k;
}

std::string list(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) s += " ";
    s += v[i];
  }
  return s + "]";
}

// Guards the hooks and the set of compiled sources. hooks() returns a reference to shared state,
// so callers hold this mutex while they use it.
std::mutex gpuMu;
// The Metal renderer's texts and background compilation, unless a test
// sets others.
gpuHooks& hooks() {
  static gpuHooks h{std::string(gpu::ShaderSource()), std::string(gpu::metal::EffectHead()),
                    std::string(gpu::metal::ShaderTail()), gpu::metal::PrecompileShader};
  return h;
}

}  // namespace

gpuHooks SetGPUHooks(gpuHooks h) {
  std::lock_guard<std::mutex> l(gpuMu);
  // After the swap h holds the previous hooks, which the caller can pass back later to restore
  // them.
  std::swap(hooks(), h);
  return h;
}

std::string ShaderSource(const std::string& library) {
  std::lock_guard<std::mutex> l(gpuMu);
  const gpuHooks& h = hooks();
  // The order matters: a define only affects the text after it, so EFFECT has to precede the
  // renderer's source.
  return "#define EFFECT\n" + h.rendererSource + "\n" + h.effectHead + "\n" + library + "\n" + h.customTail;
}

void PrecompileShader(const std::string& source) {
  std::function<void(const std::string&)> compile;
  {
    std::lock_guard<std::mutex> l(gpuMu);
    static std::set<std::string> cache;
    // Without a device (no compile hook) nothing is compiled.
    if (!hooks().compile) return;
    // Entered before compiling, so two threads with the same source compile it once, and a failed
    // compilation is not tried again.
    if (!cache.insert(source).second) return;
    // The hook is copied out and called without the mutex; otherwise a slow compilation would
    // block other callers, and a hook that calls back into ShaderSource would deadlock.
    compile = hooks().compile;
  }
  compile(source);
}

const uniform* Shader::Uniform(const std::string& name) const {
  auto it = uniforms.find(name);
  return it == uniforms.end() ? nullptr : &it->second;
}

bool Shader::SetUniform(std::span<uint32_t> dst, const std::string& name, std::span<const uint32_t> values) const {
  const uniform* u = Uniform(name);
  // The list must have room for the whole uniform, even when fewer values are given.
  if (!u || dst.size() < size_t(u->word) + size_t(u->n)) return false;
  // Missing values leave the remaining words as they were; surplus values are ignored.
  for (size_t i = 0; i < size_t(u->n) && i < values.size(); i++) dst[size_t(u->word) + i] = values[i];
  return true;
}

base::Result<Shader> Compile(const std::string& source) {
  auto k = kindOf(source);
  if (!k.ok()) return k.error();
  std::string full = source;
  if (*k != kind::Fragment) {
    // Appended after the source, so positions in error messages still match what was written. The
    // inset is divided by the pixel scale to bring it into the units of pos: an inset of 20 at
    // scale 2 moves q by 10.
    full += "\nfunc Fragment(dst vec4, pos vec2) vec4 {\n\tq := pos - __layerInset/pixelScale()\n\t";
    full += kBodies[int(*k)];
    full += "\n}\n";
  }
  auto compiled = ruvo::shader::CompileFragment(full);
  if (!compiled.ok()) return compiled.error();
  const shaderir::Program& p = *compiled;
  std::vector<std::string> want;
  for (const bridgeWord& b : kBridge) want.push_back(b.name);
  // The size is compared first because std::equal reads as many names from the program as want
  // holds.
  bool prefix = p.UniformNames.size() >= want.size() &&
                std::equal(want.begin(), want.end(), p.UniformNames.begin());
  if (!prefix)
    return base::Errorf("shader: the uniforms start with {}, not {}", list(p.UniformNames), list(want));
  bool backdrop = mentions(source, "\\bbackdrop(At|Sample)\\b");
  if (backdrop && mentions(source, imageCall(2).c_str()))
    return base::Errorf(
        "shader: a shader reading its backdrop reads image{} no more: it holds the backdrop (backdropAt, "
        "backdropSample)",
        2);
  auto prog = interp::New(p);
  if (!prog.ok()) return prog.error();

  Shader s;
  s.prog = *prog;
  s.kind = *k;
  s.backdrop = backdrop;
  std::vector<int> counts = interp::UniformWords(p);
  int w = 0;
  for (size_t i = 0; i < counts.size(); i++) {
    // Built-in uniforms are addressed by fixed word, as Begin does with word 10, so a shifted
    // layout would make it read a different value.
    if (i < std::size(kBridge) && w != kBridge[i].word)
      return base::Errorf("shader: the bridge's {} at word {}, not {}", p.UniformNames[i], w, kBridge[i].word);
    s.uniforms[p.UniformNames[i]] = uniform{p.Uniforms[i], w, counts[i]};
    w += counts[i];
  }
  s.words = w;

  auto fx = std::make_shared<scene::Effect>();
  fx->Name = "shader";
  fx->Backdrop = backdrop;
  // The factory owns the program, not the Shader, so the effect can outlive the Shader. Each call
  // makes a separate evaluator with its own inputs and backdrop state.
  fx->Pixels = [prog = s.prog, backdrop]() -> std::unique_ptr<scene::EffectPixels> {
    return std::make_unique<pixels>(prog, backdrop);
  };
  std::string lib = shaderir::msl::Fragment(p, "shaderFragment") + kWrapper;
  fx->Metal.Source = ShaderSource(lib);
  PrecompileShader(fx->Metal.Source);
  // Metal aligns vectors, so a uniform's place there can differ from its packed CPU word; Lanes
  // holds the place for each word.
  auto [lanes, size] = shaderir::msl::UniformLanes(p);
  auto layout = std::make_shared<scene::ShaderLayout>();
  layout->Size = size;
  layout->Lanes.assign(lanes.begin(), lanes.end());
  fx->Shader = std::move(layout);
  s.fx = std::move(fx);
  return s;
}

Shader MustCompile(const std::string& source) {
  auto r = Compile(source);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().Message().c_str());
    std::abort();
  }
  return std::move(r).value();
}

std::array<float, 4> sceneImage::At(int x, int y) const {
  // Four bytes per pixel, row by row: in an image of width 2, pixel (1, 0) starts at byte 4.
  // Widening to size_t before multiplying avoids int overflow. x and y must lie within Size().
  size_t i = (size_t(y) * size_t(img->W) + size_t(x)) * 4;
  const auto& p = img->Pix;
  return {p[i] / 255.0f, p[i + 1] / 255.0f, p[i + 2] / 255.0f, p[i + 3] / 255.0f};
}

std::pair<int, int> sceneImage::Size() const { return {img->W, img->H}; }

std::array<float, 4> backdropTexels::At(int x, int y) const {
  size_t i = (size_t(y) * size_t(b->W) + size_t(x)) * 4;
  return {b->Pix[i], b->Pix[i + 1], b->Pix[i + 2], b->Pix[i + 3]};
}

std::pair<int, int> backdropTexels::Size() const {
  // A copy with fewer floats than its size claims reads as empty.
  if (b->W <= 0 || b->H <= 0 || b->Pix.size() < size_t(b->W) * size_t(b->H) * 4) return {0, 0};
  return {b->W, b->H};
}

void pixels::Begin(const scene::EffectOp& op, std::span<const uint32_t> words, const scene::Rect& r,
                        const std::array<float, 4>&) {
  rect = r;
  in.Uniforms = op.Uniforms.In(words);
  // Clears the last op's pointers, including a backdrop that Color put into slot 2.
  in.Images.assign(4, nullptr);
  for (size_t i = 0; i < 4; i++) {
    imgs[i].img = op.Images[i];
    scene::Image* im = op.Images[i].get();
    if (!im) continue;
    // Dropped pixels are restored into the image itself, so the next Begin finds them there. This
    // has to come before the size check, which leaves the slot null when pixels are lacking.
    if (im->Pix.empty() && im->Restore) im->Pix = im->Restore();
    if (im->W <= 0 || im->H <= 0 || im->Pix.size() < size_t(im->W) * size_t(im->H) * 4) continue;
    in.Images[i] = &imgs[i];
  }
  // Makes the next Color call install its own backdrop. Begin must not overlap Color calls on the
  // same evaluator.
  bdDone.store(false);
  // Word 10 is __scale; with a shorter list the scale is 1 and nothing is read past the end.
  scale = in.Uniforms.size() > 10 ? std::bit_cast<float>(in.Uniforms[10]) : 1.0f;
}

std::array<float, 4> pixels::Color(float x, float y, const scene::BackdropImage* b) const {
  // The first call with a backdrop installs it for all calls until the next Begin. The acquire
  // here pairs with the release store below, so a thread that sees the flag set also sees slot 2
  // filled.
  if (backdrop && b && !bdDone.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> l(bdMu);
    // Checked again because another thread may have installed it while this one waited; under the
    // mutex a relaxed load is enough.
    if (!bdDone.load(std::memory_order_relaxed)) {
      bdImg.b = b;
      in.Images[2] = &bdImg;
      bdDone.store(true, std::memory_order_release);
    }
  }
  // With the rectangle at x 10 and scale 2, a pixel at x 14 has position 2.
  float v[2] = {(x - rect.X) / scale, (y - rect.Y) / scale};
  auto [c, ok] = prog->Color(in, {x, y, 0, 1}, v);
  // The program reports false for a discarded pixel or missing uniforms, and both draw as
  // transparent.
  if (!ok) return {0, 0, 0, 0};
  return c;
}

}  // namespace ruvo::ui::shader
