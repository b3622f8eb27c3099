#include "ruvo/internal/gpu/metal/pipeline.h"

#include <gtest/gtest.h>

#include "base/scope_exit.h"
#include "compat/metal/metal.h"

namespace ruvo::gpu::metal {
namespace {

// A device of its own, so that pipelines cached for devices of other tests
// are not found.
id newDevice(bool family) {
  EXPECT_TRUE(load().ok());
  compat::metal::UseRecordingDevice(false);
  compat::metal::UseRecordingDevice(true);
  {
    std::lock_guard lock(compat::metal::Mutex());
    compat::metal::Rec().supportsFamily = family;
  }
  return fns().device();
}

bool canSpecialize(id dev) { return send(dev, "supportsFamily:", 2002) & 0xff; }

TEST(Pipelines, WarmSets) {
  EXPECT_EQ(warmSet(kFormat8, true).size(), 20u);
  EXPECT_EQ(warmSet(kFormatWide, true).size(), 12u);
  EXPECT_TRUE(warmSet(kFormat8, false).empty());
  for (auto& k : warmSet(kFormatWide, true)) {
    EXPECT_FALSE(k.classes & (1u << ClassShadow));
    EXPECT_EQ(k.mode, blendNormal);
  }
}

// The general pipelines carry the blend factors of their mode, and the
// specialised ones the function constants of their classes.
TEST(Pipelines, DescriptorsAndConstants) {
  compat::metal::UseRecordingDevice(true);
  id dev = newDevice(true);
  {
    pipeState ps(dev, canSpecialize(dev));
    formatState f;
    base::ScopeExit dropFormat([&] { pipeState::releaseFormat(f); });
    pool([&] { ASSERT_FALSE(ps.makePipelines(f)); });
    ps.waitBuilt();
    std::vector<std::shared_ptr<const compat::metal::Pipeline>> all;
    {
      std::lock_guard lock(compat::metal::Mutex());
      all = compat::metal::Rec().pipelines;
    }
    ASSERT_GE(all.size(), 5u);
    using B = compat::metal::Blend;
    EXPECT_EQ(all[0]->blend, (B{80, true, 1, 16, 1, 18}));  // normal
    EXPECT_EQ(all[1]->blend, (B{80, true, 0, 16, 0, 18}));  // hole
    EXPECT_EQ(all[2]->blend.enabled, false);                // opaque
    EXPECT_EQ(all[3]->fragment->name, "down");
    EXPECT_EQ(all[3]->vertex->name, "passVS");
    EXPECT_EQ(all[4]->fragment->name, "blur");
    EXPECT_EQ(all[0]->fragment->name, "ps");
    // The general function turns every path on.
    ASSERT_EQ(all[0]->fragment->constants.size(), 8u);
    for (auto [i, on] : all[0]->fragment->constants) EXPECT_TRUE(on) << i;
    // Plain fills turn constant 2 on alone; continuous corners add 1.
    for (bool cont : {false, true}) {
      id p = nullptr;
      pool([&] {
        auto [made, err] = newClassPipeline(dev, ps.library(), "ps", kFormat8, blendNormal, 1u << ClassPlain, cont);
        EXPECT_FALSE(err);
        p = made;
      });
      std::shared_ptr<const compat::metal::Pipeline> rec;
      {
        std::lock_guard lock(compat::metal::Mutex());
        rec = compat::metal::Rec().pipelines.back();
      }
      ASSERT_EQ(rec->fragment->constants.size(), 8u);
      for (auto [i, on] : rec->fragment->constants) EXPECT_EQ(on, i == 2 || (cont && i == 1)) << i;
      release(p);
    }
  }
  send(dev, "release");
}

TEST(Pipelines, FallbacksQueueingFailuresAndTheSharedCache) {
  compat::metal::UseRecordingDevice(true);
  id dev = newDevice(true);
  formatState f;
  pipeState first(dev, true);
  pool([&] { ASSERT_FALSE(first.makePipelines(f)); });
  first.waitBuilt();
  uint32_t image_glyph = (1u << ClassImage) | (1u << ClassGlyph);
  // A new combination: the fallback now, built in the background, then ready.
  EXPECT_EQ(first.pipeFor(f, image_glyph, false, blendNormal), f.pipeline);
  EXPECT_EQ(first.fallbacks, 1);
  first.waitBuilt();
  id built = first.pipeFor(f, image_glyph, false, blendNormal);
  EXPECT_NE(built, f.pipeline);
  EXPECT_NE(built, nullptr);
  // Opaque batches of a key whose build fails keep the fallback and are
  // never queued again.
  uint32_t fill_image = (1u << ClassFill) | (1u << ClassImage);
  {
    std::lock_guard lock(compat::metal::Mutex());
    compat::metal::Rec().nil.insert("newRenderPipelineStateWithDescriptor:error:");
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(first.pipeFor(f, fill_image, true, blendOpaque), f.opaquePipe);
  first.waitBuilt();
  EXPECT_EQ(first.pipeFor(f, fill_image, true, blendOpaque), f.opaquePipe);
  first.waitBuilt();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "metal: cannot create the ps pipeline: no pipeline: drawing with the general shader\n");
  auto log = first.queuedLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), pipeKey{80, fill_image, true, blendOpaque}), 1);
  {
    std::lock_guard lock(compat::metal::Mutex());
    compat::metal::Rec().nil.clear();
  }
  // A second renderer of the device finds the first's pipeline from its
  // first frame, without queueing it.
  formatState g;
  pipeState second(dev, true);
  pool([&] { ASSERT_FALSE(second.makePipelines(g)); });
  second.fallbacks = 0;
  EXPECT_EQ(second.pipeFor(g, image_glyph, false, blendNormal), built);
  EXPECT_EQ(second.fallbacks, 0);
  // Wide targets: shadows and opaque batches always take a fallback.
  formatState w;
  w.format = kFormatWide;
  pool([&] { ASSERT_FALSE(second.makePipelines(w)); });
  EXPECT_EQ(second.pipeFor(w, 1u << ClassShadow, false, blendNormal), w.pipeline);
  // Even once plain fills have a specialised wide pipeline, opaque ones
  // keep the general one.
  second.pipeFor(w, 1u << ClassPlain, false, blendNormal);
  second.waitBuilt();
  EXPECT_NE(second.pipeFor(w, 1u << ClassPlain, false, blendNormal), w.pipeline);
  EXPECT_EQ(second.pipeFor(w, 1u << ClassPlain, false, blendOpaque), w.pipeline);
  EXPECT_EQ(w.opaquePipe, w.pipeline);
  second.stopPipelines();
  first.stopPipelines();
  pipeState::releaseFormat(f);
  pipeState::releaseFormat(g);
  pipeState::releaseFormat(w);
  send(dev, "release");
}

TEST(Pipelines, WithoutTheFamilyNothingIsSpecialised) {
  compat::metal::UseRecordingDevice(true);
  id dev = newDevice(false);
  ASSERT_FALSE(canSpecialize(dev));
  formatState f;
  pipeState ps(dev, false);
  pool([&] { ASSERT_FALSE(ps.makePipelines(f)); });
  EXPECT_EQ(f.opaquePipe, f.pipeline);
  EXPECT_EQ(ps.pipeFor(f, 1u << ClassPlain, false, blendOpaque), f.pipeline);
  EXPECT_EQ(ps.pipeFor(f, 1u << ClassGlyph, false, blendHole), f.holePipe);
  EXPECT_EQ(ps.fallbacks, 0);
  EXPECT_TRUE(ps.queuedLog().empty());
  ps.stopPipelines();
  pipeState::releaseFormat(f);
  send(dev, "release");
}

TEST(Pipelines, FailuresOfTheGeneralPipelines) {
  struct row {
    const char* name;
    std::string nilSel, failCompile;
    std::string want;
  } rows[] = {
      // The build's library refused, the source is compiled and fails.
      {"compile", "newLibraryWithData:error:", "fragment",
       "metal: cannot compile the shader: program_source: error: the recording device refuses this source"},
      {"no pipeline", "newRenderPipelineStateWithDescriptor:error:", "", "metal: cannot create the ps pipeline: no pipeline"},
      {"no function", "newFunctionWithName:", "", "metal: the shader has no vs or ps: unknown error"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    compat::metal::UseRecordingDevice(true);
    id dev = newDevice(true);
    {
      std::lock_guard lock(compat::metal::Mutex());
      if (!r.nilSel.empty()) compat::metal::Rec().nil.insert(r.nilSel);
      compat::metal::Rec().failCompile = r.failCompile;
    }
    formatState f;
    pipeState ps(dev, true);
    base::Error err;
    pool([&] { err = ps.makePipelines(f); });
    EXPECT_EQ(err.Message(), r.want);
    EXPECT_EQ(f.pipeline, nullptr);
    EXPECT_EQ(f.blurPipe, nullptr);
    send(dev, "release");
  }
}

// The library made at build time is loaded while its digest matches the
// embedded source; otherwise, or when the device refuses it, the source is
// compiled.
TEST(Pipelines, TheBuildsLibraryIsUsedWhenItsDigestMatches) {
  struct row {
    const char* name;
    std::string nilSel;
    bool fromData;
  } rows[] = {
      {"the build's library", "", true},
      {"refused by the device", "newLibraryWithData:error:", false},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    compat::metal::UseRecordingDevice(true);
    id dev = newDevice(true);
    {
      std::lock_guard lock(compat::metal::Mutex());
      if (!r.nilSel.empty()) compat::metal::Rec().nil.insert(r.nilSel);
    }
    formatState f;
    pipeState ps(dev, true);
    base::ScopeExit dropFormat([&] { pipeState::releaseFormat(f); });
    base::Error err;
    pool([&] { err = ps.makePipelines(f); });
    ASSERT_FALSE(err) << err.Message();
    std::lock_guard lock(compat::metal::Mutex());
    ASSERT_FALSE(compat::metal::Rec().libraries.empty());
    const auto& lib = *compat::metal::Rec().libraries.back();
    EXPECT_EQ(!lib.data.empty(), r.fromData);
    EXPECT_EQ(lib.source.empty(), r.fromData);
  }
  compat::metal::UseRecordingDevice(true);
  id dev = newDevice(true);
  std::string_view src = ShaderSource();
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(src.data()), src.size());
  std::string sum = SourceSum(src), other = SourceSum("another source");
  pool([&] {
    id lib = compiledLibraryFrom(dev, bytes, sum);
    EXPECT_NE(lib, nullptr);
    release(lib);
    EXPECT_EQ(compiledLibraryFrom(dev, bytes, other), nullptr);
    EXPECT_EQ(compiledLibraryFrom(dev, bytes, sum.substr(0, 63)), nullptr);
    EXPECT_EQ(compiledLibraryFrom(dev, {}, sum), nullptr);
  });
  send(dev, "release");
}

}  // namespace
}  // namespace ruvo::gpu::metal
