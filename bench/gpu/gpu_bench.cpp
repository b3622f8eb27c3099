// Build of a chat-like 2880 × 1800 frame of 10,000 operations (2,500 glyph
// runs of 20,000 glyphs, 4,000 fills, 1,000 shadows, 500 images, 1,000
// clips) in steady frames: instances, batches, bytes to upload and heap
// allocations per frame, beside a memcpy of the instance bytes and the
// software renderer's frame with 8 workers. The Metal renderer's UI-thread
// cost of a frame over a device that only counts: a whole frame, one changed
// rectangle and an unchanged frame, with the Objective-C messages and bytes
// uploaded per frame, beside the differ alone and as many plain message
// sends.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <vector>

#include "bench/ui/alloc_count.h"
#include "compat/metal/metal.h"
#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/gpu/metal/metal.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/scene/atlas.h"
#include "ruvo/internal/scene/scene.h"

namespace {

using namespace ruvo;
using scene::Op;
using scene::Rect;

constexpr int64_t kW = 2880, kH = 1800;

struct rng {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint32_t next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return uint32_t(s >> 11);
  }
  float unit() { return float(next() % 1000000) / 1000000.0f; }
};

scene::Scene chatScene() {
  rng g;
  scene::Scene s;
  s.Width = kW, s.Height = kH;
  s.Clear = {250, 250, 250, 255};
  s.MaskAtlas = scene::NewAtlas(1, 1024);
  s.ColorAtlas = scene::NewAtlas(4, 1024);
  for (size_t i = 0; i < s.MaskAtlas->Pix.size(); i++) s.MaskAtlas->Pix[i] = uint8_t(i * 7);
  std::vector<std::shared_ptr<scene::Image>> images;
  for (int i = 0; i < 20; i++)
    images.push_back(
        scene::NewImageRGBA(64, 64, std::vector<uint8_t>(64 * 64 * 4, uint8_t(i * 10))));
  int fills = 0, shadows = 0, images_ = 0, runs = 0, clips = 0;
  // 500 message rows, each: a clip holding a shadow, two fills, an image,
  // five glyph runs and five more fills; two rows in one clip.
  for (int row = 0; row < 500; row++) {
    float y = float(row % 60) * 30, x = float(row / 60) * 320;
    if (row % 1 == 0 && clips < 1000) {
      Op c;
      c.Kind = scene::KindPushClip;
      c.Rect = {x, y, 310, 28};
      c.Radii = row % 3 == 0 ? std::array<float, 4>{8, 8, 8, 8} : std::array<float, 4>{};
      // Every 25th row is turned a little: its clip is drawn through a mask.
      if (row % 25 == 0)
        c.Transform = scene::Affine::Translation(x + 155, y + 14)
                          .Mul(scene::Affine::Rotation(2))
                          .Mul(scene::Affine::Translation(-x - 155, -y - 14));
      s.Ops.push_back(c);
      clips++;
    }
    for (int k = 0; k < 2; k++) {
      Op sh;
      sh.Kind = scene::KindShadow;
      sh.Rect = {x + 4 + float(k) * 150, y + 2, 140, 24};
      sh.Cast = sh.Rect;
      sh.Blur = 4;
      sh.Radii = {6, 6, 6, 6};
      sh.CastRadii = sh.Radii;
      sh.Color = {0, 0, 0, 60};
      s.Ops.push_back(sh);
      shadows++;
    }
    for (int k = 0; k < 8; k++) {
      Op f;
      f.Kind = scene::KindFill;
      f.Rect = {x + 4 + float(k) * 38, y + 3 + g.unit(), 34, 22};
      f.Radii = {float(k % 4) * 3, float(k % 4) * 3, float(k % 4) * 3, float(k % 4) * 3};
      f.Color = {uint8_t(g.next()), uint8_t(g.next()), uint8_t(g.next()),
                 uint8_t(k % 2 ? 255 : 200)};
      if (k == 3) {
        f.Border = {1, 1, 1, 1};
        f.BorderColor = {0, 0, 0, 255};
      }
      s.Ops.push_back(f);
      fills++;
    }
    Op im;
    im.Kind = scene::KindImage;
    im.Rect = {x + 280, y + 4, 20, 20};
    im.Image = images[size_t(row % 20)];
    im.Src = {0, 0, 64, 64};
    im.Radii = {10, 10, 10, 10};
    s.Ops.push_back(im);
    images_++;
    for (int k = 0; k < 5; k++) {
      Op run;
      run.Kind = scene::KindGlyphs;
      run.Start = int32_t(s.Glyphs.size());
      for (int j = 0; j < 8; j++) {
        scene::Glyph gl;
        gl.X = x + 8 + float(k * 8 + j) * 7, gl.Y = y + 8;
        gl.U = uint16_t((j * 13) % 1000), gl.V = uint16_t((k * 17) % 1000), gl.UW = 7, gl.VH = 12;
        gl.Color = {20, 20, 20, 255};
        s.Glyphs.push_back(gl);
      }
      run.End = int32_t(s.Glyphs.size());
      s.Ops.push_back(run);
      runs++;
    }
    // Pop after every row; the second clip of the row is opened and
    // closed around nothing but keeps the count.
    s.Ops.push_back(Op{});
    s.Ops.back().Kind = scene::KindPopClip;
    Op c2;
    c2.Kind = scene::KindPushClip;
    c2.Rect = {x, y, 310, 28};
    s.Ops.push_back(c2);
    clips++;
    s.Ops.push_back(Op{});
    s.Ops.back().Kind = scene::KindPopClip;
  }
  (void)fills, (void)shadows, (void)images_, (void)runs;
  return s;
}

// Texture values are image ids; counts the mask pixels whose version
// changed since the last lookup, as a renderer would upload them.
struct uploads {
  std::map<uint64_t, uint64_t> seen;
  int64_t maskBytes = 0;
  gpu::TextureLookup lookup;
  uploads() {
    lookup = [this](const std::shared_ptr<scene::Image>& img) -> gpu::Texture {
      if (!img) return 0;
      auto [it, fresh] = seen.try_emplace(img->ID(), img->Version());
      if (fresh || it->second != img->Version()) {
        it->second = img->Version();
        if (!img->Scene && img->Pix.size() == size_t(img->W) * size_t(img->H) * 4)
          maskBytes += int64_t(img->Pix.size());
      }
      return gpu::Texture(img->ID());
    };
  }
};

void BM_Build(benchmark::State& st) {
  static const scene::Scene s = chatScene();
  gpu::Builder b;
  b.Classes = true;
  b.Opaque = true;
  b.ClipSkip = true;
  b.SplitCorners();
  uploads up;
  b.Build(s, up.lookup);
  int64_t first = up.maskBytes;
  b.Build(s, up.lookup);
  up.maskBytes = 0;
  uint64_t allocs = gAllocs.load();
  int64_t frames = 0;
  for (auto _ : st) {
    b.Build(s, up.lookup);
    benchmark::DoNotOptimize(b.Instances.data());
    frames++;
  }
  double per = frames ? double(gAllocs.load() - allocs) / double(frames) : 0;
  st.counters["ops"] = double(s.Ops.size());
  st.counters["instances"] = double(b.Instances.size());
  st.counters["batches"] = double(b.Batches.size());
  st.counters["instance_bytes"] = double(b.Instances.size() * sizeof(gpu::Instance));
  st.counters["stop_bytes"] = double(b.Stops.size() * sizeof(float));
  st.counters["mask_bytes_per_frame"] = frames ? double(up.maskBytes) / double(frames) : 0;
  st.counters["mask_bytes_first_frame"] = double(first);
  st.counters["mask_slots"] = double(b.maskSlots.size());
  st.counters["allocs_per_frame"] = per;
  st.counters["culled"] = double(b.Culled);
  st.SetLabel(b.Summary());
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_MemcpyInstances(benchmark::State& st) {
  static const scene::Scene s = chatScene();
  gpu::Builder b;
  b.Classes = true;
  b.Opaque = true;
  b.SplitCorners();
  uploads up;
  b.Build(s, up.lookup);
  std::vector<gpu::Instance> dst(b.Instances.size());
  for (auto _ : st) {
    std::memcpy(static_cast<void*>(dst.data()), b.Instances.data(),
                b.Instances.size() * sizeof(gpu::Instance));
    benchmark::ClobberMemory();
  }
  st.counters["bytes"] = double(b.Instances.size() * sizeof(gpu::Instance));
}
BENCHMARK(BM_MemcpyInstances)->Unit(benchmark::kMillisecond);

void BM_CPUFrame(benchmark::State& st) {
  static const scene::Scene s = chatScene();
  raster::Renderer r;
  r.SetProcessors(8);
  for (auto _ : st) {
    r.Invalidate();
    r.Render(s);
    benchmark::DoNotOptimize(r.Image.Pix.data());
  }
}
BENCHMARK(BM_CPUFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace metalbench {

namespace mtl = ruvo::gpu::metal;

struct counts {
  int64_t messages = 0, draws = 0;
  uint64_t uploaded = 0;
};
counts now() {
  std::lock_guard lock(compat::metal::Mutex());
  auto& r = compat::metal::Rec();
  return {r.messages, r.draws, r.uploadedBytes};
}

// 0: every frame whole (the clear colour alternates), 1: one fill's colour
// alternates, 2: the same scene every frame.
void BM_MetalRender(benchmark::State& st) {
  static const scene::Scene base = chatScene();
  int mode = int(st.range(0));
  if (mtl::load()) {
    st.SkipWithError("no Metal layer");
    return;
  }
  compat::metal::UseRecordingDevice(true);
  {
    std::lock_guard lock(compat::metal::Mutex());
    compat::metal::Rec().countOnly = true;
  }
  void* layer = compat::metal::NewLayer(double(kW), double(kH));
  auto [r, err] = mtl::New(static_cast<mtl::id>(layer));
  if (err) {
    st.SkipWithError(err.Message().c_str());
    return;
  }
  scene::Scene a = base, b = base;
  if (mode == 0) b.Clear = {240, 240, 240, 255};
  if (mode == 1)
    for (auto& op : b.Ops)
      if (op.Kind == scene::KindFill) {
        op.Color.R ^= 0x40;
        break;
      }
  // Warm up: pipelines built, textures uploaded, every drawable drawn once.
  for (int i = 0; i < 8; i++) r->Render(i % 2 ? b : a);
  counts c0 = now();
  int64_t frames = 0;
  for (auto _ : st) {
    if (auto e = r->Render(frames % 2 ? b : a)) {
      st.SkipWithError(e.Message().c_str());
      break;
    }
    frames++;
  }
  counts c1 = now();
  double n = frames ? double(frames) : 1;
  st.counters["messages_per_frame"] = double(c1.messages - c0.messages) / n;
  st.counters["draws_per_frame"] = double(c1.draws - c0.draws) / n;
  st.counters["uploaded_bytes_per_frame"] = double(c1.uploaded - c0.uploaded) / n;
  st.counters["batches"] = double(r->Window().b.Batches.size());
  if (c1.draws > c0.draws)
    st.counters["messages_per_draw"] = double(c1.messages - c0.messages) / double(c1.draws - c0.draws);
  st.SetLabel(r->FrameInfo().substr(0, 60));
  r->Release();
  mtl::release(layer);
  compat::metal::UseRecordingDevice(false);
}
BENCHMARK(BM_MetalRender)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DiffUnchanged(benchmark::State& st) {
  static const scene::Scene s = chatScene();
  scene::Differ d;
  d.Reach = 2;
  d.Diff(s);
  d.Remember(s);
  for (auto _ : st) benchmark::DoNotOptimize(d.Diff(s).second);
}
BENCHMARK(BM_DiffUnchanged)->Unit(benchmark::kMillisecond);

// Plain sends of a message that answers at once, 1000 per iteration.
void BM_MsgSend1000(benchmark::State& st) {
  if (mtl::load()) return;
  mtl::id obj = mtl::nsString("x");
  mtl::SEL s = mtl::sel("self");
  using fn = mtl::id (*)(mtl::id, mtl::SEL);
  auto f = reinterpret_cast<fn>(mtl::fns().msgSend);
  for (auto _ : st)
    for (int i = 0; i < 1000; i++) benchmark::DoNotOptimize(f(obj, s));
}
BENCHMARK(BM_MsgSend1000);

}  // namespace metalbench

}  // namespace
