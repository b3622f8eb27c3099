/*
 * Exposes the compiled-in shader bytes as a string view whose length comes from sizeof, without
 * copying.
 */
#include "ruvo/internal/gpu/gpu.h"

namespace ruvo::gpu {

namespace {
const unsigned char kShader[] = {
#include "shader_bytes.inc"
};
}  // namespace

std::string_view ShaderSource() {
  return std::string_view(reinterpret_cast<const char*>(kShader), sizeof kShader);
}

}  // namespace ruvo::gpu
