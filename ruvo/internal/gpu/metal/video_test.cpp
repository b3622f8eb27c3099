/*
 * Renders small scenes on a recording Metal device and checks which textures the last committed
 * frame bound, what bytes they hold and when they are freed. A fixture sets up the device, layer
 * and renderer, videoFrame and nativeFrame make copied and decoder-backed images, and bound()
 * reads the record back. That record is shared with the device, so the tests take its mutex around
 * each direct access.
 */
#include <gtest/gtest.h>

#include "compat/metal/metal.h"
#include "ruvo/internal/gpu/metal/metal.h"

namespace ruvo::gpu::metal {
namespace {

// Makes a two-plane image with tightly packed rows. Chroma rounds up: 1921 by 1081 gives 961 by
// 541 pairs and a stride of 1922. With shortLuma the first plane lacks its last byte.
std::shared_ptr<scene::Image> videoFrame(int w, int h, uint8_t seed, bool shortLuma = false) {
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::array<scene::Plane, 2> planes;
  planes[0].Stride = w;
  planes[0].Pix.resize(size_t(w) * size_t(h) - (shortLuma ? 1 : 0));
  // Neighbouring bytes differ, so reading from a wrong row or column offset shows up in the
  // comparisons.
  for (size_t i = 0; i < planes[0].Pix.size(); i++) planes[0].Pix[i] = uint8_t(i * 7 + seed);
  planes[1].Stride = 2 * cw;
  planes[1].Pix.assign(size_t(2 * cw) * size_t(ch), uint8_t(seed + 1));
  auto s = std::make_shared<scene::Surface>();
  s->Planes = std::move(planes);
  auto img = std::make_shared<scene::Image>();
  img->W = w;
  img->H = h;
  img->Surface = s;
  return img;
}

// Tests pass a new x for each further frame, so the scene differs from the last one even when the
// image does not.
scene::Op imageOp(std::shared_ptr<scene::Image> img, float x = 0) {
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Rect = {x, 0, 40, 30};
  op.Image = std::move(img);
  // Reads the size through op.Image, because img is empty after the move.
  op.Src = {0, 0, float(op.Image->W), float(op.Image->H)};
  return op;
}

struct fixture {
  void* layer;
  std::unique_ptr<Renderer> r;
  explicit fixture(bool unified) {
    compat::metal::UseRecordingDevice(true);
    {
      std::lock_guard lock(compat::metal::Mutex());
      compat::metal::Rec().unifiedMemory = unified;
    }
    layer = compat::metal::NewLayer(200, 100);
    r = New(static_cast<id>(layer)).first;
  }
  // Some tests have already called Release themselves, so it has to bear a second call.
  ~fixture() {
    r->Release();
    release(layer);
  }
  scene::Scene frame(std::vector<scene::Op> ops) {
    scene::Scene s;
    s.Width = 200;
    s.Height = 100;
    s.Ops = std::move(ops);
    return s;
  }
  // The textures bound at 2 and 10 in the last frame.
  std::pair<std::shared_ptr<const compat::metal::Texture>, std::shared_ptr<const compat::metal::Texture>> bound() {
    std::shared_ptr<const compat::metal::Texture> luma, chroma;
    std::lock_guard lock(compat::metal::Mutex());
    // Needs at least one committed frame with a pass. The last match wins, textures one pixel wide
    // are passed over, and a side that was not bound comes back null.
    for (auto& c : compat::metal::Rec().committed.back()->passes.back().commands)
      if (c.kind == compat::metal::Command::FragmentTexture && c.texture && c.texture->w > 1) {
        if (c.index == 2) luma = c.texture;
        if (c.index == 10) chroma = c.texture;
      }
    return {luma, chroma};
  }
};

TEST(Video, PlanesOnUnifiedMemoryAndOff) {
  for (bool unified : {true, false}) {
    SCOPED_TRACE(unified);
    fixture f(unified);
    // Odd sides make both the chroma rounding and the row padding matter.
    auto img = videoFrame(1921, 1081, 3);
    // Render returns an error, so false means that the frame was drawn.
    ASSERT_FALSE(f.r->Render(f.frame({imageOp(img)})));
    auto [luma, chroma] = f.bound();
    ASSERT_TRUE(luma && chroma);
    EXPECT_EQ(luma->format, 10u);
    EXPECT_EQ(chroma->format, 30u);
    EXPECT_EQ(chroma->w, 961u);
    EXPECT_EQ(chroma->h, 541u);
    const auto& src = img->Surface->Planes[0].Pix;
    if (unified) {
      ASSERT_TRUE(luma->buffer);
      EXPECT_EQ(luma->pitch, 2048u);  // 1921 rounded up to 256
      // Row 5, column 17 lies at 10257 in the padded buffer and at 9622 in the packed source.
      EXPECT_EQ(luma->buffer->bytes[2048 * 5 + 17], src[1921 * 5 + 17]);
      EXPECT_EQ(chroma->pitch, 2048u);  // 961 × 2 rounded up
    } else {
      EXPECT_EQ(luma->pix[1921 * 5 + 17], src[1921 * 5 + 17]);
    }
    // A new version at the same size reuses the planes; a new size makes new
    // ones.
    img->Surface->Planes[0].Pix[0] = 99;
    // Without a new version surfaceTexture would answer from its entry and the changed byte would
    // not be copied.
    img->Changed();
    ASSERT_FALSE(f.r->Render(f.frame({imageOp(img, 1)})));
    auto [luma2, chroma2] = f.bound();
    EXPECT_EQ(luma2, luma);
    EXPECT_EQ(unified ? luma2->buffer->bytes[0] : luma2->pix[0], 99);
    auto other = videoFrame(64, 32, 5);
    ASSERT_FALSE(f.r->Render(f.frame({imageOp(other, 2)})));
    EXPECT_NE(f.bound().first, luma);
  }
}

TEST(Video, PlanesThatDoNotFitAreNotRead) {
  fixture f(true);
  // 64 by 32 needs 2048 luma bytes and gets 2047, so surfaceTexture returns 0 and no plane is
  // bound.
  ASSERT_FALSE(f.r->Render(f.frame({imageOp(videoFrame(64, 32, 1, true))})));
  EXPECT_EQ(f.bound().first, nullptr);
}

TEST(Video, ImageSwitchingFromPixelsToPlanesGetsFreshTextures) {
  fixture f(true);
  auto img = std::make_shared<scene::Image>();
  img->W = 4;
  img->H = 4;
  // 4 by 4 pixels of four bytes each.
  img->Pix.assign(64, 200);
  ASSERT_FALSE(f.r->Render(f.frame({imageOp(img)})));
  auto first = f.bound().first;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->format, 70u);
  auto video = videoFrame(4, 4, 1);
  img->Surface = video->Surface;
  img->Changed();
  ASSERT_FALSE(f.r->Render(f.frame({imageOp(img, 1)})));
  auto [luma, chroma] = f.bound();
  ASSERT_TRUE(luma && chroma);
  EXPECT_EQ(luma->format, 10u);
  // The pixel entry has no chroma, so it is dropped rather than refilled.
  EXPECT_TRUE(first->released);
}

// A decoder's buffer as the toolkit gets it: an image whose surface names
// a CoreVideo pixel buffer over an IOSurface.
std::shared_ptr<scene::Image> nativeFrame(const void* buffer, int w, int h, scene::SurfaceFormat format) {
  auto s = std::make_shared<scene::Surface>();
  s->Format = format;
  // Only the address is stored and no reference is taken, so the tests keep the buffer until the
  // image is gone.
  s->Native = reinterpret_cast<uintptr_t>(buffer);
  auto img = std::make_shared<scene::Image>();
  img->W = w;
  img->H = h;
  img->Surface = s;
  return img;
}

// Counts live CoreVideo textures: two for a wrapped NV12 frame, one for BGRA.
int64_t videoTextures() {
  std::lock_guard lock(compat::metal::Mutex());
  return compat::metal::Rec().videoTextures;
}

TEST(Video, DecoderBuffersAreWrappedAndLiveUntilTheirSlotCompleted) {
  // The inner scope ends the fixture before the surfaces are counted again, so a reference the
  // renderer kept would show.
  int64_t surfacesBefore = compat::metal::LiveSurfaces();
  {
    fixture f(true);
    const void* surface = compat::metal::NewVideoSurface(64, 32);
    size_t len = 0, row = 0;
    uint8_t* luma = compat::metal::SurfacePlane(surface, 0, &len, &row);
    ASSERT_TRUE(luma);
    // Written with the surface's own row length, which need not be 64.
    luma[row * 3 + 5] = 77;
    const void* pb = compat::metal::NewPixelBuffer(surface);
    fns().cfRelease(surface);  // the buffer keeps it
    auto img = nativeFrame(pb, 64, 32, scene::SurfaceFormat::NV12);

    ASSERT_FALSE(f.r->Render(f.frame({imageOp(img)})));
    auto [y, uv] = f.bound();
    ASSERT_TRUE(y && uv);
    EXPECT_EQ(y->surface, surface);
    EXPECT_EQ(y->plane, 0u);
    EXPECT_EQ(y->format, 10u);
    EXPECT_EQ(y->w, 64u);
    EXPECT_EQ(y->pix[64 * 3 + 5], 77);  // the surface's bytes, not a copy made by the renderer
    EXPECT_EQ(uv->surface, surface);
    EXPECT_EQ(uv->plane, 1u);
    EXPECT_EQ(uv->format, 30u);
    EXPECT_EQ(uv->w, 32u);
    EXPECT_EQ(uv->h, 16u);
    EXPECT_EQ(videoTextures(), 2);

    // The same frame again wraps nothing new.
    ASSERT_FALSE(f.r->Render(f.frame({imageOp(img, 1)})));
    EXPECT_EQ(f.bound().first, y);
    EXPECT_EQ(videoTextures(), 2);

    // A new frame: the old textures wait for the slot of the frame that
    // dropped them, two frames on, and the cache is flushed then.
    img->Changed();
    int64_t flushes;
    {
      std::lock_guard lock(compat::metal::Mutex());
      flushes = compat::metal::Rec().videoFlushes;
    }
    ASSERT_FALSE(f.r->Render(f.frame({imageOp(img, 2)})));
    EXPECT_NE(f.bound().first, y);
    // Two for the new frame and two held back from the old one.
    EXPECT_EQ(videoTextures(), 4);
    ASSERT_FALSE(f.r->Render(f.frame({imageOp(img, 3)})));
    EXPECT_EQ(videoTextures(), 4);
    // Comes round to the slot that holds the old pair, which is released here.
    ASSERT_FALSE(f.r->Render(f.frame({imageOp(img, 4)})));
    EXPECT_EQ(videoTextures(), 2);
    {
      std::lock_guard lock(compat::metal::Mutex());
      // One flush for the whole list, although two textures were let go.
      EXPECT_EQ(compat::metal::Rec().videoFlushes, flushes + 1);
      EXPECT_EQ(compat::metal::Rec().videoCaches, 1);
    }
    // Even the pair in use now must be gone, before the image and buffer are.
    f.r->Release();
    EXPECT_EQ(videoTextures(), 0);
    img.reset();
    fns().cfRelease(pb);
  }
  EXPECT_EQ(compat::metal::LiveSurfaces(), surfacesBefore);
}

TEST(Video, DecoderBufferFailuresDrawNothingAndAreTriedAgain) {
  // Each row names one call that the device is told to refuse.
  struct row {
    const char* name;
    const char* refuse;
  } rows[] = {
      {"no cache", "CVMetalTextureCacheCreate"},
      {"no texture", "CVMetalTextureCacheCreateTextureFromImage"},
      {"no Metal texture on the surface", "newTextureWithDescriptor:iosurface:plane:"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    fixture f(true);
    const void* surface = compat::metal::NewVideoSurface(16, 16);
    const void* pb = compat::metal::NewPixelBuffer(surface);
    fns().cfRelease(surface);
    auto img = nativeFrame(pb, 16, 16, scene::SurfaceFormat::NV12);
    {
      std::lock_guard lock(compat::metal::Mutex());
      compat::metal::Rec().nil.insert(r.refuse);
    }
    ASSERT_FALSE(f.r->Render(f.frame({imageOp(img)})));
    EXPECT_EQ(f.bound().first, nullptr);
    EXPECT_EQ(videoTextures(), 0) << "a half-made pair is released";
    {
      std::lock_guard lock(compat::metal::Mutex());
      compat::metal::Rec().nil.erase(r.refuse);
    }
    // A failed wrap stores neither a cache nor an entry, so the same unchanged image succeeds once
    // the refusal is lifted.
    ASSERT_FALSE(f.r->Render(f.frame({imageOp(img, 1)})));
    EXPECT_NE(f.bound().first, nullptr);
    f.r->Release();
    img.reset();
    fns().cfRelease(pb);
  }
}

TEST(Video, ABGRADecoderBufferIsOneTexture) {
  fixture f(true);
  const void* surface = compat::metal::NewSurface(16, 8, 0x42475241);
  const void* pb = compat::metal::NewPixelBuffer(surface);
  fns().cfRelease(surface);
  auto img = nativeFrame(pb, 16, 8, scene::SurfaceFormat::BGRA);
  ASSERT_FALSE(f.r->Render(f.frame({imageOp(img)})));
  std::shared_ptr<const compat::metal::Texture> tex;
  {
    std::lock_guard lock(compat::metal::Mutex());
    // Looks for the surface rather than a binding index, since bound() reports only indices 2 and
    // 10.
    for (auto& c : compat::metal::Rec().committed.back()->passes.back().commands)
      if (c.kind == compat::metal::Command::FragmentTexture && c.texture && c.texture->surface == surface) tex = c.texture;
  }
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->format, 80u);
  EXPECT_EQ(tex->w, 16u);
  EXPECT_EQ(tex->h, 8u);
  EXPECT_EQ(videoTextures(), 1);
  f.r->Release();
  img.reset();
  fns().cfRelease(pb);
}

}  // namespace
}  // namespace ruvo::gpu::metal
