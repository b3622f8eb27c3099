// Scene types that refer to pixels outside the op list: shader effects and
// their per-frame uses, backdrops, shared images and video frames.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/scene/affine.h"
#include "ruvo/internal/scene/geom.h"

namespace ruvo::scene {

struct Scene;
struct Image;
struct EffectOp;
struct BackdropImage;

// An effect's code in one shading language.
struct EffectCode {
  std::string Source;
  std::vector<uint8_t> Compiled;
  std::string Sum;
};

// The uniform layout of a custom shader: byte offset of each uniform word.
struct ShaderLayout {
  std::vector<int32_t> Lanes;
  int Size = 0;

  // A buffer of exactly Size bytes (reusing buf), zero except word i written
  // little-endian at Lanes[i]; bytes at or past Size are dropped.
  std::vector<uint8_t> Pack(std::vector<uint8_t> buf, std::span<const uint32_t> words) const;
};

// The CPU colour function of an effect.
class EffectPixels {
 public:
  virtual ~EffectPixels() = default;
  // Once per effect op before any Color call of that op; words is the
  // scene's word list, in which the op's uniform range lies.
  virtual void Begin(const EffectOp& op, std::span<const uint32_t> words, const Rect& r,
                     const std::array<float, 4>& radii) = 0;
  // Premultiplied RGBA at (x, y) of the op's space; b is the backdrop copy
  // or null. Called from several threads at once after Begin.
  virtual std::array<float, 4> Color(float x, float y, const BackdropImage* b) const = 0;
};

// One shader effect, made once and shared by every frame that uses it.
struct Effect {
  std::string Name;
  bool Backdrop = false;
  bool Contained = false;
  // Color(x, y, b) reads the backdrop only through b's bilinear sample at
  // (x, y): a change of the backdrop shows only near where it lies.
  bool SamplesInPlace = false;
  EffectCode Metal;
  EffectCode HLSL;
  std::string GLSL;
  std::function<std::unique_ptr<EffectPixels>()> Pixels;
  std::shared_ptr<const ShaderLayout> Shader;
};

// A range of the scene's Words list.
struct WordRange {
  uint32_t Start = 0, Len = 0;
  bool Empty() const { return Len == 0; }
  // The words the range names, or nothing when it lies outside the list.
  std::span<const uint32_t> In(std::span<const uint32_t> words) const {
    if (uint64_t(Start) + Len > words.size()) return {};
    return words.subspan(Start, Len);
  }
  friend bool operator==(const WordRange&, const WordRange&) = default;
};

// One use of an effect in one frame.
struct EffectOp {
  std::shared_ptr<const struct Effect> Effect;
  float Blur = 0;
  std::array<std::array<float, 4>, 5> Params{};
  WordRange Uniforms;  // into the scene's Words
  std::array<std::shared_ptr<Image>, 4> Images;
  WordRange WideUniforms;  // into the scene's Words
  std::array<int32_t, 2> Glyphs{};
  std::array<float, 2> Origin{};

  bool Masked() const { return Glyphs[0] < Glyphs[1]; }
  // Same effect, parameters and uniforms (words resolved in each op's own
  // word list); ops holding images never count as the same.
  bool Same(const EffectOp& o, std::span<const uint32_t> words,
            std::span<const uint32_t> owords) const;
};

enum class GPUAPI : uint8_t { Metal = 1 };

// The source of an image whose pixels live in a native GPU texture.
class GPUSource {
 public:
  virtual ~GPUSource() = default;
  virtual uintptr_t GPUTexture(GPUAPI api, uintptr_t device) = 0;
};

// What an effect or a blurred image reads.
struct Backdrop {
  IntRect Area;
  int Down = 1;
  float Sigma = 0;
  int Radius = 0;

  // The size of the downsampled copy.
  IntPoint Size() const;
  // Where a frame rectangle lies in the downsampled copy.
  Rect ImageSrc(const Rect& r) const;
  // The texels (columns and rows of the copy) averaged from frame pixels
  // that meet r; empty when r misses the area.
  IntRect TexelsOf(const IntRect& r) const;
  // The frame pixels texels t are averaged from.
  IntRect BlocksOf(const IntRect& t) const;
  // The pixels of `within` whose bilinear sample of the blurred copy (at
  // the pixel's centre, untransformed) reads a texel that texels t feed
  // through the blur: where a change of texels t can show. A texel on the
  // copy's edge is read by every pixel beyond it.
  IntRect ShownBy(const IntRect& t, const IntRect& within) const;
  friend bool operator==(const Backdrop&, const Backdrop&) = default;
};

// A CPU copy of a backdrop.
struct BackdropImage : Backdrop {
  Affine Transform;
  int W = 0, H = 0;
  std::vector<float> Pix;  // W × H texels of premultiplied R, G, B, A

  // Premultiplied R, G, B at (x, y) of the op's space, bilinear.
  std::array<float, 3> Sample(float x, float y) const;
};

Backdrop BackdropOf(int64_t w, int64_t h, const Rect& r, float blur);
float BlurWeight(int i, float sigma);
IntRect ImageArea(int64_t w, int64_t h, Rect r);
float SDRoundRect(const Rect& r, float x, float y, const std::array<float, 4>& radii);

enum class SurfaceFormat : uint8_t { NV12 = 0, BGRA = 1 };

enum class YUVMatrix : uint8_t {
  BT601 = 0, BT709 = 1, BT2020 = 2, BT601Full = 3, BT709Full = 4, BT2020Full = 5,
};

std::array<float, 3> YUVToRGB(YUVMatrix m, float y, float cb, float cr);

struct Plane {
  std::vector<uint8_t> Pix;
  int Stride = 0;
};

// A frame of video.
struct Surface {
  SurfaceFormat Format = SurfaceFormat::NV12;
  YUVMatrix Matrix = YUVMatrix::BT601;
  std::array<Plane, 2> Planes;
  uintptr_t Native = 0;
  uint64_t NativeID = 0;

  // Whether the planes hold every sample a w × h frame of this format
  // addresses through their strides.
  bool Fits(int w, int h) const;
  // The frame as 8-bit RGBA of w × h pixels (4w bytes per row), in buf when
  // large enough; empty without planes, for a non-positive size, or when
  // the planes are shorter than the size needs.
  std::vector<uint8_t> RGBA(std::vector<uint8_t> buf, int w, int h) const;
};

// A checked video frame: the planes must hold what w × h needs.
base::Result<std::shared_ptr<Surface>> NewSurface(SurfaceFormat format, YUVMatrix matrix, int w,
                                                  int h, std::array<Plane, 2> planes);

// A picture shared by the toolkit and the renderers.
struct Image {
  int W = 0, H = 0;
  std::vector<uint8_t> Pix;  // premultiplied RGBA, rows of exactly 4W bytes
  std::shared_ptr<struct Scene> Scene;
  uint64_t PixVersion = 0;
  bool Transient = false;
  std::function<std::vector<uint8_t>()> Restore;
  std::function<void()> Dropped;
  std::shared_ptr<GPUSource> GPU;
  std::shared_ptr<struct Surface> Surface;

  uint64_t ID() const { return id_; }
  uint64_t Version() const { return version_; }
  void Changed() { version_++; }
  // Pix, restored through Restore when it was dropped.
  const std::vector<uint8_t>& Pixels();
  void Uploaded() {
    if (Dropped) Dropped();
  }
  void Resize(int w, int h);
  // Whether Pix holds all 4 × W × H bytes.
  bool HasPixels() const;

  Image();  // takes the next id; version 1

 private:
  uint64_t id_;
  uint64_t version_ = 1;
};

std::shared_ptr<Image> NewImage(Picture picture);
std::shared_ptr<Image> NewImageRGBA(int w, int h, std::vector<uint8_t> pixels);
std::shared_ptr<Image> NewCanvas(int w, int h);
// A video frame image of w × h whose planes are checked against that size.
base::Result<std::shared_ptr<Image>> NewVideoImage(int w, int h, std::shared_ptr<struct Surface> s);

}  // namespace ruvo::scene
