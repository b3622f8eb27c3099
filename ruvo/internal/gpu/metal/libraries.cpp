/*
 * Joins the code of effects and custom shaders to the renderer's Metal source, and turns the
 * result into pipelines. PrecompileShader enters a source in a process-wide table and compiles it
 * on a thread pool; sharedShader later finds it by the same text, waits for the compile if it is
 * still running and hands out retained references. Renderer::effectPipeline is the consumer: it
 * tries that table for custom shaders, then compiled data supplied with the effect, then a compile
 * on the spot. It remembers the outcome for each effect, failures included.
 */
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/thread_pool.h"
#include "ruvo/internal/gpu/metal/metal.h"

namespace ruvo::gpu::metal {
namespace {

// What joins an effect's code to the renderer's shader: the head declares
// what an effect reads, the tail is the fragment function that runs it.
constexpr std::string_view kEffectText = R"msl(// What an effect reads of its instance and of the frame behind it.
struct Effect {
  float4 rect;    // x, y, width, height in pixels
  float4 radii;   // top-left, top-right, bottom-right, bottom-left
  float4 p0, p1, p2, p3, p4;
  float4 area;    // where the backdrop starts in the frame, its size in texels
  float down;     // the size of the squares the backdrop averages
  bool wide;      // the target keeps colours outside sRGB
  float4 transform0, transform1, transform2;
};

// A point of the effect's space in the frame.
float2 framePoint(float2 p, Effect e) {
  float3 h = float3(e.transform0.x * p.x + e.transform0.y * p.y + e.transform0.z,
                    e.transform1.x * p.x + e.transform1.y * p.y + e.transform1.z,
                    e.transform2.x * p.x + e.transform2.y * p.y + (1.0f - 2.0f * e.transform2.z));
  return h.xy / h.z;
}

// A backdrop texel at an integer position clamped into the area.
float4 backdropAt(texture2d<float> b, Effect e, int2 q) {
  int2 hi = max(int2(e.area.zw) - int2(1), int2(0));
  return b.read(uint2(clamp(q, int2(0), hi)));
}

// The premultiplied backdrop at a frame point, bilinear between texel
// centres.
float4 sampleBackdrop(texture2d<float> b, Effect e, float2 s) {
  float2 t = (s - e.area.xy) / max(e.down, 1.0f) - float2(0.5f);
  float2 f = floor(t);
  float2 w = t - f;
  int2 q = int2(f);
  float4 top = mix(backdropAt(b, e, q), backdropAt(b, e, q + int2(1, 0)), w.x);
  float4 bottom = mix(backdropAt(b, e, q + int2(0, 1)), backdropAt(b, e, q + int2(1, 1)), w.x);
  return mix(top, bottom, w.y);
}
// effect
struct EffectOut {
  float4 c0 [[color(0), index(0)]];
  float4 c1 [[color(0), index(1)]];
};

fragment EffectOut effect_ps(VOut in [[stage_in]], device const Instance* inst [[buffer(0)]],
                             constant Globals& g [[buffer(1)]], texture2d<float> backdrop [[texture(3)]],
                             texture2d<float> clipMask [[texture(4)]], sampler smp [[sampler(0)]]) {
  device const Instance& i = inst[in.inst];
  Frag f = fragOf(in, i);
  Effect e;
  e.rect = i.rect;
  e.radii = abs(i.radii);
  e.p0 = i.inner;
  e.p1 = i.color;
  e.p2 = i.color2;
  e.p3 = i.border;
  e.p4 = i.grad;
  e.area = i.uv;
  e.down = i.params.z;
  e.wide = g.target.z > 0.5f;
  e.transform0 = i.t0;
  e.transform1 = i.t1;
  e.transform2 = i.t2;
  float4 c = effect(f.s, e, backdrop);
  float k = localCoverage(i, f, i.rect, e.radii) * clipCoverage(i, f, clipMask, smp) * i.params.w;
  EffectOut o;
  o.c0 = c * k;
  o.c1 = float4(o.c0.w);
  return o;
}
)msl";

// The ending for custom shaders, whose code supplies Uniforms and shaderMain. It returns two
// colours for one target: the premultiplied colour times coverage, and that result's alpha in all
// four channels, as dual-source blending needs. For a glyph the colour is divided by its alpha
// before textCoverage sees it, with zero alpha giving black to avoid dividing by zero.
constexpr std::string_view kShaderTail = R"msl(struct ShaderOut {
  float4 c0 [[color(0), index(0)]];
  float4 c1 [[color(0), index(1)]];
};

fragment ShaderOut shader_ps(VOut in [[stage_in]], device const Instance* inst [[buffer(0)]],
                             constant Globals& g [[buffer(1)]], constant Uniforms& u [[buffer(2)]],
                             texture2d<float> maskAtlas [[texture(0)]], texture2d<float> clipMask [[texture(4)]],
                             texture2d<float> image0 [[texture(5)]], texture2d<float> image1 [[texture(6)]],
                             texture2d<float> image2 [[texture(7)]], texture2d<float> image3 [[texture(8)]],
                             sampler smp [[sampler(0)]]) {
  device const Instance& i = inst[in.inst];
  Frag f = fragOf(in, i);
  float4 c;
  float k;
  if (i.params.y > 0.5f) {
    // A glyph masks the shader: the run's origin, the cell's size.
    c = shaderMain(u, image0, image1, image2, image3, f.s, float4(i.grad.xy, i.rect.zw));
    float a = sampleLocal(i, f, maskAtlas, smp, in.uv).x;
    float3 st = c.w > 0.0f ? c.xyz / c.w : float3(0.0f);
    float cell = f.moved ? localCoverage(i, f, i.rect, float4(0.0f)) : 1.0f;
    k = textCoverage(a, st, i.inner.x, i.inner.y, i.radii) * cell;
  } else {
    c = shaderMain(u, image0, image1, image2, image3, f.s, i.rect);
    k = localCoverage(i, f, i.rect, abs(i.radii));
  }
  k *= clipCoverage(i, f, clipMask, smp) * i.params.w;
  ShaderOut o;
  o.c0 = c * k;
  o.c1 = float4(o.c0.w);
  return o;
}
)msl";

// The text is cut at a line reading exactly "// effect", and that line must stay in the literal
// for both halves to be found. The head ends before its leading newline; the tail starts 11
// characters later, nine for the words and two for the newlines.
std::string_view head() { return kEffectText.substr(0, kEffectText.find("\n// effect\n")); }
std::string_view tail() { return kEffectText.substr(kEffectText.find("\n// effect\n") + 11); }

// The order matters: the define has to come before the renderer's source to affect it, the head
// declares what the code uses, and the ending calls the function that the code defines. The result
// also serves as a lookup key and is compared by checksum, so any change to the text, even white
// space, makes it a different shader.
std::string joined(std::string_view code, std::string_view end) {
  std::string s = "#define EFFECT\n";
  s += gpu::ShaderSource();
  s += "\n";
  s += head();
  s += "\n";
  s += code;
  s += "\n";
  s += end;
  return s;
}

// One compile and its outcome. lib, pipe and err are written by the compiling thread before done
// is set under mu, so a thread that has seen done under the same lock may read them. The entry
// keeps its own references, and those given out are retained separately.
struct shaderEntry {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  id lib = nullptr, pipe = nullptr;
  base::Error err;
};

// mu guards the table alone. Each entry has a lock of its own, so waiting for one compile does not
// hold up lookups of others.
struct precompiler {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<shaderEntry>, std::less<>> table;
  // Compiles run here, as many at a time as leave one core free.
  std::unique_ptr<base::ThreadPool> compiles;
  id device = nullptr;
};

precompiler& pre() {
  // Allocated and not destroyed, so a compile still running while the process ends finds the table
  // and the device in place.
  static precompiler* p = [] {
    auto* p = new precompiler;
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may answer 0 when it does not know. 0, 1 and 2 give one thread, 8 gives
    // seven.
    p->compiles = std::make_unique<base::ThreadPool>(n < 3 ? 1 : n - 1);
    // When loading fails the device stays null, and then PrecompileShader does nothing and
    // sharedShader finds nothing.
    if (!load()) pool([&] { p->device = fns().device(); });
    return p;
  }();
  return *p;
}

// Must run inside an autorelease pool, because the source string and the error are autoreleased. A
// library whose pipeline fails is still kept, so lib can be set while pipe is null, and the caller
// then builds a pipeline from it.
void make(shaderEntry& e, id device, const std::string& source) {
  id err = nullptr;
  id lib = reinterpret_cast<id>(send(device, "newLibraryWithSource:options:error:", nsString(source), nullptr, &err));
  if (!lib) {
    e.err = base::Errorf("metal: cannot compile the shader: {}", describe(err));
    return;
  }
  e.lib = lib;
  // Built for kFormat8 only; for another target format just the library can be shared.
  auto [p, perr] = newClassPipeline(device, lib, "shader_ps", kFormat8, blendNormal, 1u << ClassGeneral, true);
  if (!perr) e.pipe = p;
}

}  // namespace

std::string EffectSource(std::string_view code) { return joined(code, tail()); }
std::string ShaderSource(std::string_view code) { return joined(code, kShaderTail); }
std::string_view EffectHead() { return head(); }
std::string_view ShaderTail() { return kShaderTail; }

void PrecompileShader(const std::string& source) {
  precompiler& p = pre();
  if (!p.device) return;
  std::shared_ptr<shaderEntry> e;
  {
    std::lock_guard lock(p.mu);
    // A source already in the table is not queued again, whether its compile is waiting, finished
    // or failed. The entry goes in before the compile starts, so a frame arriving meanwhile finds
    // it and waits.
    if (p.table.count(source)) return;
    e = std::make_shared<shaderEntry>();
    p.table.emplace(source, e);
  }
  // The entry and the source are captured by value because the job may run after this function has
  // returned.
  auto compile = [e, source] {
    precompiler& p = pre();
    pool([&] { make(*e, p.device, source); });
    {
      // Setting done under the lock closes the gap between a waiter's check and its sleep, in
      // which the notification would be lost.
      std::lock_guard lock(e->mu);
      e->done = true;
    }
    e->cv.notify_all();
  };
  // Compiled here when the pool has shut down (the process is ending).
  if (!p.compiles->Submit(compile)) compile();
}

// Answers library, pipeline and whether anything was found. The caller owns both references and
// must release them. Metal objects belong to the device that made them, so another device gets
// nothing.
std::tuple<id, id, bool> sharedShader(id device, const std::string& source, uint64_t format) {
  precompiler& p = pre();
  if (!device || device != p.device) return {nullptr, nullptr, false};
  std::shared_ptr<shaderEntry> e;
  {
    std::lock_guard lock(p.mu);
    auto it = p.table.find(source);
    if (it == p.table.end()) return {nullptr, nullptr, false};
    e = it->second;
  }
  // The table's lock has been given up by now; only this entry's lock is used for the wait.
  std::unique_lock lock(e->mu);
  e->cv.wait(lock, [&] { return e->done; });
  // A failed compile counts as not found, so the caller compiles the source itself and gets an
  // error to report.
  if (!e->lib) return {nullptr, nullptr, false};
  id lib = reinterpret_cast<id>(send(e->lib, "retain"));
  id pipe = format == kFormat8 && e->pipe ? reinterpret_cast<id>(send(e->pipe, "retain")) : nullptr;
  return {lib, pipe, true};
}

id Renderer::effectPipeline(const scene::Effect* eff) {
  auto it = cur_->effects.find(eff);
  if (it != cur_->effects.end()) return it->second.pipe;
  // The entry is made before the attempt, so a failure leaves a null pipe behind and later calls
  // return it without compiling again.
  effectPipe& ep = cur_->effects[eff];
  bool custom = eff->Shader != nullptr;
  // A custom shader brings its complete source, while an effect brings only its function and is
  // joined here.
  std::string source = custom ? eff->Metal.Source : EffectSource(eff->Metal.Source);
  std::string_view fn = custom ? "shader_ps" : "effect_ps";
  id lib = nullptr;
  if (custom) {
    auto [l, p, found] = sharedShader(device_, source, cur_->format);
    if (found && p) {
      // A finished pipeline no longer needs the library, so that reference is dropped and the
      // pipeline's passes to the cache.
      release(l);
      ep.pipe = p;
      return p;
    }
    if (found) lib = l;
  }
  // Compiled data is used only when the checksum shows it was made from exactly this text. For an
  // effect the text includes the renderer's own source, so a change there also leads back to
  // compiling.
  if (!lib && !eff->Metal.Compiled.empty() && SourceSum(source) == eff->Metal.Sum)
    lib = libraryFromData(device_, eff->Metal.Compiled);
  if (!lib) {
    id err = nullptr;
    lib = reinterpret_cast<id>(send(device_, "newLibraryWithSource:options:error:", nsString(source), nullptr, &err));
    if (!lib) ep.err = base::Errorf("metal: cannot compile the effect {}: {}", eff->Name, describe(err));
  }
  if (lib) {
    auto [p, perr] = newClassPipeline(device_, lib, fn, cur_->format, blendNormal, 1u << ClassGeneral, true);
    ep.pipe = p;
    ep.err = perr;
    // Each route above leaves one owned reference in lib, and it is given back whether or not the
    // pipeline was built.
    release(lib);
  }
  // Reached once for each cached effect, so a broken one does not print on every frame. Nothing is
  // printed when the renderer already holds an error.
  if (ep.err && !err_) std::fprintf(stderr, "%s\n", ep.err.Message().c_str());
  return ep.pipe;
}

}  // namespace ruvo::gpu::metal
