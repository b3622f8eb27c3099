/*
 * Drives textures through Present and Frame with surfaces from the compat Metal layer, whose live,
 * use and retain counts show who still holds a surface. The cases cover waking and image versions,
 * the release of replaced surfaces, the dropping of idle watchers, pixel and GPU access by format
 * and interface, and registry lookup. Present takes over the one reference of each new surface, so
 * the tests do not release surfaces themselves.
 */
#include "ruvo/internal/texture/texture.h"

#include <gtest/gtest.h>

#include "compat/metal/metal.h"
#include "compat/objc/dl.h"
#include "compat/objc/runtime.h"

namespace ruvo::texture {
namespace {

constexpr uint32_t kBGRA = 0x42475241;

// Fills the bytes with a running count, so the first pixel holds 0, 1, 2, 3 in memory order and
// the second 4, 5, 6, 7.
const void* surface(int w, int h, uint32_t format = kBGRA) {
  const void* s = compat::metal::NewSurface(w, h, format);
  uint8_t* b = compat::metal::SurfaceBytes(s);
  for (int i = 0; i < w * h * 4; i++) b[i] = uint8_t(i);
  return s;
}

// The retain count, which is separate from the use count that SurfaceUseCount reports.
int64_t refs(const void* s) { return int64_t(objc_retainCount(static_cast<id>(const_cast<void*>(s)))); }

TEST(Texture, FrameBeforePresentRegistersTheWatcher) {
  ASSERT_TRUE(SurfacesLoaded());
  auto t = New();
  int woken = 0;
  // There is no image yet, but the call has stored the wake that the first Present runs.
  EXPECT_EQ(t->Frame(this, [&] { woken++; }), nullptr);
  EXPECT_EQ(t->Size(), (std::pair<float, float>{0, 0}));
  const void* s = surface(3, 2);
  t->Present(const_cast<void*>(s));
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(t->Size(), (std::pair<float, float>{3, 2}));
  auto img = t->Frame(this, [&] { woken++; });
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->W, 3);
  EXPECT_EQ(img->H, 2);
  // The CPU renderer reads the surface through Restore, BGRA turned RGBA.
  const auto& px = img->Pixels();
  ASSERT_EQ(px.size(), 24u);
  EXPECT_EQ((std::vector<uint8_t>(px.begin(), px.begin() + 8)), (std::vector<uint8_t>{2, 1, 0, 3, 6, 5, 4, 7}));
  // The same frame again: the same image at the same version.
  uint64_t v = img->Version();
  // A null wake is allowed: the watcher stays registered and Present passes over it.
  EXPECT_EQ(t->Frame(this, nullptr), img);
  EXPECT_EQ(img->Version(), v);
}

TEST(Texture, SurfaceReferencesThroughPendingShownAndPast) {
  // Counted relative to the start, so surfaces that are already alive do not matter.
  int64_t live = compat::metal::LiveSurfaces();
  {
    auto t = New();
    // Two presents between frames: the first is released unseen.
    const void* a = surface(1, 1);
    const void* b = surface(1, 1);
    t->Present(const_cast<void*>(a));
    EXPECT_EQ(compat::metal::SurfaceUseCount(a), 1);
    t->Present(const_cast<void*>(b));
    EXPECT_EQ(compat::metal::LiveSurfaces(), live + 1);
    auto img = t->Frame(this, nullptr);
    EXPECT_EQ(refs(b), 2);  // presented and shown
    EXPECT_EQ(compat::metal::SurfaceUseCount(b), 2);
    // Each later surface pushes the shown one into the past, which keeps
    // three; the fourth falls out.
    std::vector<const void*> later;
    // After three rounds past holds b, later[0] and later[1]; the fourth round releases b to make
    // room for later[2].
    for (int i = 0; i < 4; i++) {
      later.push_back(surface(2, 1));
      uint64_t v = img->Version();
      t->Present(const_cast<void*>(later.back()));
      EXPECT_EQ(t->Frame(this, nullptr), img);
      EXPECT_EQ(img->Version(), v + 1);
      EXPECT_TRUE(img->Pix.empty());
    }
    // b and later[0..3]: b fell out of past, later[0..2] are past,
    // later[3] shown (and still pending).
    EXPECT_EQ(compat::metal::LiveSurfaces(), live + 4);
    EXPECT_EQ(refs(later[3]), 2);
    // Only past holds it now: its pending reference went when later[1] was presented.
    EXPECT_EQ(refs(later[0]), 1);
  }
  // Leaving the block destroys the state, which releases the pending, shown and past surfaces.
  EXPECT_EQ(compat::metal::LiveSurfaces(), live);
}

TEST(Texture, WatcherThatStopsAskingIsDroppedAfter128Presents) {
  auto t = New();
  int quiet = 0, busy = 0;
  t->Frame(&quiet, [&] { quiet++; });
  // Only busy calls Frame in the loop, so the lag of quiet grows by one per round: 128 at present
  // 128, which still wakes it, and 129 at the next, which drops it.
  for (int i = 1; i <= 129; i++) {
    t->Present(const_cast<void*>(surface(1, 1)));
    t->Frame(&busy, [&] { busy++; });
    EXPECT_EQ(quiet, std::min(i, 128)) << i;
  }
  EXPECT_EQ(busy, 128);  // the busy watcher registered after the first
}

TEST(Texture, ReadAndGPUTextureEdges) {
  compat::metal::UseRecordingDevice(true);
  struct row {
    const char* name;
    uint32_t format;
    scene::GPUAPI api;
    bool wantTexture;
    // The first byte out is the third byte in, 2, for BGRA, and 0 for a format that is not read.
    uint8_t firstByte;
  } rows[] = {
      {"BGRA on Metal", kBGRA, scene::GPUAPI::Metal, true, 2},
      {"other format reads transparent", 0x52474241, scene::GPUAPI::Metal, true, 0},
      {"another interface", kBGRA, scene::GPUAPI(2), false, 2},
  };
  void* (*device)() = nullptr;
  device = reinterpret_cast<void* (*)()>(compat::objc::Symbol(nullptr, "MTLCreateSystemDefaultDevice"));
  ASSERT_NE(device, nullptr);
  void* dev = device();
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto t = New();
    t->Present(const_cast<void*>(surface(4, 4, r.format)));
    auto img = t->Frame(this, nullptr);
    EXPECT_EQ(img->Pixels().at(0), r.firstByte);
    // The pool frees the autoreleased descriptor made inside GPUTexture; the returned texture is
    // owned here and lives until objc_release.
    void* pool = objc_autoreleasePoolPush();
    uintptr_t tex = img->GPU->GPUTexture(r.api, uintptr_t(dev));
    objc_autoreleasePoolPop(pool);
    EXPECT_EQ(tex != 0, r.wantTexture);
    if (tex) {
      auto rec = compat::metal::TextureOf(reinterpret_cast<void*>(tex));
      EXPECT_EQ(rec->format, 80u);
      EXPECT_EQ(rec->usage, 1u);
      EXPECT_EQ(rec->w, 4u);
      EXPECT_NE(rec->surface, nullptr);
      objc_release(reinterpret_cast<id>(tex));
    }
    EXPECT_EQ(img->GPU->GPUTexture(r.api, 0), 0u);  // no device
  }
  objc_release(static_cast<id>(dev));
}

TEST(Registry, LookupFindsOnlyLiveTextures) {
  auto t = New();
  uint64_t id = t->ID();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(Lookup(id), t);
  // The temporary texture dies at the end of this statement and removes only its own entry.
  EXPECT_NE(New()->ID(), id);
  t.reset();
  EXPECT_EQ(Lookup(id), nullptr);
  EXPECT_EQ(Lookup(0), nullptr);
}

}  // namespace
}  // namespace ruvo::texture
