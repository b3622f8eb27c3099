// The shader compiled with EFFECT defined is the start of every effect
// library: records, vertex stage, coverage, clips, sampling and text
// coverage, without the renderer's own paints and passes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ruvo/internal/gpu/gpu.h"
#include "testing/gpu/msl.h"

namespace testkit::gpu::effectprefix {
using namespace testkit::gpu::msl;
using Tex = texture2d<float>;
#define EFFECT 1
#include "ruvo/internal/gpu/shader.metal"
#include "testing/paths.h"
#undef EFFECT

namespace {

TEST(EffectPrefix, CoverageWithoutTheRenderersPart) {
  // A square-cornered rectangle from 10.25: area coverage.
  EXPECT_FLOAT_EQ(rectCoverage(float2(10.5f, 5.0f), float4(10.25f, 0, 10, 10), float4(0.0f)),
                  0.75f);
  // Inside a rounded corner the distance decides.
  EXPECT_FLOAT_EQ(rectCoverage(float2(0.5f, 0.5f), float4(0, 0, 20, 20), float4(8.0f)), 0.0f);
}

TEST(EffectPrefix, EmbeddedBytesAreTheFile) {
  std::ifstream f(NADRO_SOURCE_DIR + "/ruvo/internal/gpu/shader.metal", std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(ruvo::gpu::ShaderSource(), text.str());
  EXPECT_EQ(ruvo::gpu::SourceSum(ruvo::gpu::ShaderSource()), ruvo::gpu::SourceSum(text.str()));
}

}  // namespace
}  // namespace testkit::gpu::effectprefix
