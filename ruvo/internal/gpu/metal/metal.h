// The Metal renderer of one window: it adds a Metal layer under the
// window's layer, and draws each frame's scene with the instance builder's
// batches, redrawing only what changed when a drawable's history allows it.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdint>
#include <map>
#include <tuple>
#include <span>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/gpu/metal/call.h"
#include "ruvo/internal/gpu/metal/pipeline.h"
#include "ruvo/internal/scene/differ.h"
#include "ruvo/internal/scene/scene.h"

namespace ruvo::gpu::metal {

// One plane of a video frame filled from memory.
struct plane {
  id tex = nullptr;
  id buf = nullptr;  // the shared buffer behind tex on unified memory
  uint8_t* mem = nullptr;
  size_t memLen = 0;
  uint64_t pitch = 0, n = 0, w = 0, h = 0;
  void fill(std::span<const uint8_t> src, size_t stride);
};

// One GPU copy of an atlas, image, stops list or scratch target.
struct texture {
  id tex = nullptr;
  id chroma = nullptr;
  // The video-cache textures tex and chroma belong to when they wrap a
  // decoder's buffer (CVMetalTextureRef).
  std::array<const void*, 2> cv{};
  std::array<plane, 2> planes{};
  uint64_t w = 0, h = 0;
  uint64_t gen = 0, ver = 0;
  uint64_t lastFrame = 0;
  bool gpu = false;
};

// A builder with its per-slot instance buffers and stops textures.
struct drawState {
  Builder b;
  std::array<id, 2> instBufs{};
  std::array<int64_t, 2> instCaps{};
  std::array<texture, 2> stops{};
  std::vector<id> pipes;
  void release();
};

struct canvasTexture {
  texture t;
  std::unique_ptr<drawState> d = std::make_unique<drawState>();
  std::weak_ptr<scene::Image> canvas;
};

// Fetches the layer's next drawable on a thread of its own, so that the UI
// thread does not block in nextDrawable between asynchronously presented
// frames.
class presenter {
 public:
  ~presenter();
  // Asks for the next drawable, unless a fetch is under way or one is held.
  void start(id layer);
  // True when no fetch is under way; else f runs once when it ends.
  bool ready(std::function<void()> f);
  void wait();
  // The fetched drawable (retained; the caller owns it), after any fetch
  // under way has ended.
  id take();
  void drain();
  void stop();

 private:
  void run();
  std::mutex mu_;
  std::condition_variable done_, token_;
  id layer_ = nullptr;
  int tokens_ = 0;
  bool closed_ = false;
  id drawable_ = nullptr;
  bool fetching_ = false;
  std::function<void()> wake_;
  bool started_ = false;
  std::thread thread_;
};

// A frame encoded but for its final pass, waiting for a drawable.
struct pendingFrame {
  id cb = nullptr;
  scene::Scene size;
  bool whole = false;
};

// A spinner or pulsing fill found in a frame (pixels).
struct spinnerAt {
  size_t op = 0;
  scene::Rect box, clip;
  std::vector<scene::Rect> shown;
};

// What a spinner's layers show (points).
struct spinnerLook {
  uint8_t kind = 0;
  scene::Rect clip, box;
  float width = 0, radius = 0;
  scene::Color color;
  float opacity = 0;
  bool hidden = false;
  friend bool operator==(const spinnerLook& a, const spinnerLook& b) {
    auto same = [](const scene::Rect& x, const scene::Rect& y) {
      return x.X == y.X && x.Y == y.Y && x.W == y.W && x.H == y.H;
    };
    return a.kind == b.kind && same(a.clip, b.clip) && same(a.box, b.box) && a.width == b.width &&
           a.radius == b.radius && a.color.R == b.color.R && a.color.G == b.color.G && a.color.B == b.color.B &&
           a.color.A == b.color.A && a.opacity == b.opacity && a.hidden == b.hidden;
  }
};

struct spinnerLayer {
  id clip = nullptr, shape = nullptr, mask = nullptr;
  spinnerLook shows;
  std::vector<scene::Rect> shown;
  std::array<float, 3> anim{};
};

// The rectangles with c's area removed.
void subtract(std::vector<scene::Rect>& rects, const scene::Rect& c);

class Renderer {
 public:
  ~Renderer();
  base::Error Render(const scene::Scene& s);
  void Release();
  bool SetWide(bool on);
  bool TimedOut() const { return timeout_; }
  std::string FrameInfo() const;
  // The host's way to run work on the UI thread; with it, a frame that
  // finds the drawable still being fetched is kept pending, not waited for.
  void SetPost(std::function<void(std::function<void()>)> post);
  // True when no frame is pending; else wake runs once the pending frame
  // has been presented or dropped.
  bool Ready(std::function<void()> wake);
  // Spinners and pulsing fills become animated layers of the renderer's.
  bool AnimatesSpinners();
  const std::vector<spinnerLayer>& Spinners() const { return spinners_; }

  // For tests: the layer the renderer draws into, and the count of
  // prepared frames.
  id Layer() const { return layer_; }
  uint64_t Frames() const { return frame_; }
  const drawState& Window() const { return ds_; }
  // Makes the general pipelines when none are made yet, then waits until
  // the background worker has built every pipeline queued so far: a
  // test's frames then switch pipelines at the same frames each run.
  void WaitPipelines();
  // The timer callback's work.
  void trimIfIdle();

 private:
  friend std::pair<std::unique_ptr<Renderer>, base::Error> New(id layer);
  Renderer();
  base::Error init();
  base::Error makeLayer(id superlayer);
  base::Error initGPU();
  std::pair<const scene::Scene*, base::Error> prepare(id cb, const scene::Scene& s);
  base::Error drawFrame(const scene::Scene& s, std::vector<scene::IntRect> damage, bool ok, bool sync,
                        id& cb, id& drawable);
  void waitSlot(int i);
  bool fit(int64_t w, int64_t h, double scale);
  bool setLayerWide(bool on);
  bool layerChanges(int64_t w, int64_t h, double scale);
  const Part* partIn(int64_t w, int64_t h, id target, const scene::Scene& s);
  void armTrim();
  void trim();
  id prefetched();
  base::Error stash(const scene::Scene& s, std::vector<scene::IntRect> damage, bool ok);
  base::Error finishPending(bool restart);
  void dropPending();
  void wakeContent();
  bool placeSpinners(const scene::Scene& s, double scale);
  const std::vector<spinnerAt>& findSpinners(const scene::Scene& s);
  void showSpinner(size_t i, const scene::Op& op, const spinnerLook& look, double scale);
  void maskSpinner(spinnerLayer& t, const spinnerLook& look, bool flipped);
  void releaseSpinners();

  // Encoding.
  std::pair<const scene::Scene*, base::Error> build(id cb, const scene::Scene& s, drawState& d);
  base::Error drawBuilt(id cb, const scene::Scene& s, id target, drawState& d, const Part* part);
  base::Error drawInto(id cb, const scene::Scene& s, id target, drawState& d);
  std::pair<id, base::Error> begin(id cb, id target, uint64_t load, const scene::Scene& s, const drawState& d);
  void bindInstances(id enc, id buf);
  void bindShader(id enc, const Batch& b);
  void clearTexel(id cb, const scene::Scene& s);
  void clearArea(id enc, const Scissor& r);
  void readBackdrop(id cb, id target, const scene::IntRect& area, int down, int radius, float sigma);
  void pass(id cb, id pipeline, id src, id dst, uint64_t w, uint64_t h, const gpu::Pass& p);
  base::Error fitBackdrop(const drawState& d);
  void setScissor(id enc, const Scissor& s);
  Texture blurImage(id cb, const std::shared_ptr<scene::Image>& img, const scene::Backdrop& b);

  // Textures.
  id newTexture(uint64_t w, uint64_t h, uint64_t format, uint64_t usage, const void* pix, uint64_t bytesPerRow);
  base::Error syncAtlas(texture& t, const scene::Atlas* a, uint64_t format);
  Texture imageTexture(const std::shared_ptr<scene::Image>& img);
  Texture gpuTexture(const std::shared_ptr<scene::Image>& img);
  Texture surfaceTexture(const std::shared_ptr<scene::Image>& img);
  bool wrapSurface(const std::shared_ptr<scene::Image>& img, const scene::Surface& s);
  void releaseHeld(int slot);
  void releaseVideo();
  id effectPipeline(const scene::Effect* e);
  std::pair<plane, bool> newPlaneTexture(uint64_t w, uint64_t h, uint64_t format, uint64_t bpp);
  void dropTexture(texture& t);
  base::Error drawCanvas(id cb, const std::shared_ptr<scene::Image>& img);
  base::Error syncStops(drawState& d);
  void releaseTextures();
  void sweep();

  id device_ = nullptr, queue_ = nullptr, sampler_ = nullptr, empty_ = nullptr;
  std::vector<uint8_t> shaderBytes_;
  mtlScissorRect scissor_{};
  bool canSpecialize_ = false;
  std::unique_ptr<pipeState> pipes_;
  std::array<formatState, 2> formats_;
  formatState* cur_ = &formats_[0];
  bool wide_ = false, layerWide_ = false;
  base::Error wideErr_;
  bool wideTried_ = false;
  id layer_ = nullptr, superlayer_ = nullptr;
  int64_t w_ = 0, h_ = 0;
  cgRect bounds_{};
  double scale_ = 0;
  bool synced_ = false, holes_ = false;
  texture mask_, color_;
  // Decoder buffers: the video texture cache (made on first use) and the
  // video-cache textures whose release waits for a frame slot.
  struct videoState {
    const void* cache = nullptr;
    std::array<std::vector<const void*>, 2> held;
  } video_;
  std::map<uint64_t, texture> images_;
  std::map<uint64_t, canvasTexture> canvases_;
  std::vector<texture> blurred_;
  size_t used_ = 0;
  std::array<texture, 2> blurTmp_{};
  id stopsTex_ = nullptr;
  uint64_t frame_ = 0, swept_ = 0;
  std::array<id, 2> inflight_{};
  int slot_ = 0, inUse_ = 0;
  base::Error err_;
  bool timeout_ = false, checkedCB_ = false, checkedEnc_ = false;
  double lastRender_ = 0;
  void* trimTimer_ = nullptr;
  uint64_t trimHandle_ = 0;
  bool trimArmed_ = false, trimmed_ = false;
  scene::Differ diff_;
  Ages ages_;
  int8_t redrew_ = 0;
  Part part_;
  Pipelines pipelines_;
  drawState ds_;
  id cb_ = nullptr;  // the command buffer being encoded (for BlurredImage)
  bool released_ = false;
  presenter pre_;
  pendingFrame pending_;
  std::function<void(std::function<void()>)> post_;
  std::function<void()> fetched_, wake_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<spinnerLayer> spinners_;
  std::vector<scene::Rect> spinClips_;
  std::vector<spinnerAt> spinAt_;
  std::vector<scene::Rect> spinShown_;
};

// A renderer over the surface's layer; fails with "metal: no layer" for
// null, with the loading error, or when there is no Metal device.
std::pair<std::unique_ptr<Renderer>, base::Error> New(id layer);

// The library source of an effect's Metal code and of a custom shader's:
// the renderer's shader compiled with EFFECT, the effect head, the code and
// the effect or custom-shader tail.
std::string EffectSource(std::string_view code);
std::string ShaderSource(std::string_view code);
std::string_view EffectHead();
std::string_view ShaderTail();
// Starts compiling a custom shader's library in the background, once per
// source; nothing without a Metal device.
void PrecompileShader(const std::string& source);
// The precompiled library (retained) and, for the 8-bit format, pipeline
// (retained) of a source, waiting for a compilation under way; found is
// false unless the device is the shared one and the source compiled.
std::tuple<id, id, bool> sharedShader(id device, const std::string& source, uint64_t format);

// Whether partial redraw is on (RUVO_PARTIAL is not exactly "0").
bool partialOn();

}  // namespace ruvo::gpu::metal
