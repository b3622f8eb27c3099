/*
 * Draws scenes into a Metal layer, redrawing only the damaged parts where it can. Render first
 * settles any pending frame, fits the layer, asks diff_ what changed, and then either stashes the
 * frame or draws it through drawFrame. Both ways use prepare, which waits for a free slot, syncs
 * the atlases and has build turn the scene into batches with instances and pipelines; drawBuilt
 * then encodes those. Two slots, indexed by slot_ and inUse_, bound the frames in flight and own
 * the instance buffers. A timer trims textures and drawables after two idle seconds, and the next
 * Render restores the layer's size.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ruvo/internal/gpu/metal/metal.h"
#include "ruvo/internal/scene/atlas.h"

namespace ruvo::gpu::metal {
namespace {

constexpr uint64_t kFormatR8 = 10, kFormatRGBA8 = 70, kFormatStops = 125;
// A target's usage is 5, shader read (1) plus render target (4), because passes here also sample
// what earlier ones drew.
constexpr uint64_t kUsageRead = 1, kUsageTarget = 5;
constexpr uint64_t kLoadDontCare = 0, kLoadLoad = 1, kLoadClear = 2, kStoreStore = 1;
constexpr uint64_t kStrip = 4;
// In seconds. Parking puts the timer some 31 years ahead, which keeps it valid without firing.
constexpr double kTrimAfter = 2, kParked = 1e9;
constexpr int64_t kMaxSide = 16384;

// Guards the map and the counter. The timer carries a handle instead of an address, so a callback
// arriving after Release has erased the entry finds no renderer. Handles start at 1 and are not
// reused.
std::mutex handlesMu;
uint64_t nextHandle = 0;
std::map<uint64_t, Renderer*>& handles() {
  static std::map<uint64_t, Renderer*> m;
  return m;
}

void trimCallback(void*, void* info) {
  Renderer* r = nullptr;
  {
    std::lock_guard lock(handlesMu);
    auto it = handles().find(reinterpret_cast<uintptr_t>(info));
    if (it != handles().end()) r = it->second;
  }
  if (r) r->trimIfIdle();
}

// Groups layer changes so that they appear together. Disabling actions matters because Core
// Animation would otherwise animate a new frame or scale.
void transaction(const std::function<void()>& f) {
  static id tx = cls("CATransaction");
  send(tx, "begin");
  send(tx, "setDisableActions:", true);
  f();
  send(tx, "commit");
}

double now() { return fns().absoluteTime(); }

bool sceneHasHoles(const scene::Scene& s) {
  for (const auto& op : s.Ops)
    if (op.Kind == scene::KindHole) return true;
  return false;
}

// Red 255 with alpha 128 gives a = 0.502 and the color {0.502, 0, 0, 0.502}.
std::array<float, 4> premultiplied(scene::Color c) {
  float a = float(c.A) / 255.0f;
  return {float(c.R) / 255.0f * a, float(c.G) / 255.0f * a, float(c.B) / 255.0f * a, a};
}

// Sides are capped at INT32_MAX before they are narrowed to the scissor's 32 bits. The result can
// be empty, which callers test for.
Scissor clampTo(const Scissor& s, int64_t w, int64_t h) {
  return s.Intersect({0, 0, int32_t(std::min<int64_t>(w, INT32_MAX)), int32_t(std::min<int64_t>(h, INT32_MAX))});
}

}  // namespace

// The variable is read once, at the first call. Only the exact value 0 turns partial redraws off;
// unset or any other text leaves them on.
bool partialOn() {
  static const bool on = [] {
    const char* v = std::getenv("RUVO_PARTIAL");
    return !(v && std::strcmp(v, "0") == 0);
  }();
  return on;
}

void drawState::release() {
  for (auto& b : instBufs) metal::release(b);
  // Zeroed with the buffers, so the next build with instances allocates again instead of writing
  // to a released buffer.
  instCaps = {};
  for (auto& t : stops) metal::release(t.tex);
  b.Release();
  b = Builder{};
  pipes.clear();
  stops = {};
}

Renderer::Renderer() {
  diff_.Reach = 2;
  // ages_ knows targets only by address. Each address stands for one retain, made in partIn or
  // finishPending when the target was first seen, and this gives it back.
  ages_.Forget = [](uintptr_t t) {
    id ref = reinterpret_cast<id>(t);
    release(ref);
  };
  ds_.b.Opaque = true;
  formats_[0].format = kFormat8;
  formats_[1].format = kFormatWide;
}

Renderer::~Renderer() { Release(); }

// load must succeed before the renderer is made, because all later calls go through its function
// table. On failure nothing is returned but the error.
std::pair<std::unique_ptr<Renderer>, base::Error> New(id layer) {
  if (!layer) return {nullptr, base::Error::New("metal: no layer")};
  if (auto err = load()) return {nullptr, err};
  std::unique_ptr<Renderer> r(new Renderer());
  base::Error err;
  pool([&] { err = r->init(); });
  if (!err) pool([&] { err = r->makeLayer(layer); });
  if (err) {
    // The destructor calls Release again, which returns at once because released_ is set.
    r->Release();
    return {nullptr, err};
  }
  return {std::move(r), base::Error()};
}

base::Error Renderer::init() {
  device_ = fns().device();
  if (auto err = need(device_, "Metal device",
                      {"newCommandQueue", "newLibraryWithSource:options:error:",
                       "newRenderPipelineStateWithDescriptor:error:", "newSamplerStateWithDescriptor:",
                       "newTextureWithDescriptor:", "newBufferWithLength:options:"}))
    return err;
  // The selector is checked first because sending an unknown one raises an exception. The mask
  // keeps the low byte, the only part of the register that a BOOL result defines. The answer
  // decides both how the builder sorts batches and whether pipelines are specialised.
  canSpecialize_ = respondsTo(device_, "supportsFamily:") && (send(device_, "supportsFamily:", 2002) & 0xff);
  ds_.b.Classes = canSpecialize_;
  pipes_ = std::make_unique<pipeState>(device_, canSpecialize_);
  return {};
}

base::Error Renderer::makeLayer(id superlayer) {
  id k = cls("CAMetalLayer");
  if (!k) return base::Error::New("metal: no CAMetalLayer");
  id l = sendID(sendID(k, "alloc"), "init");
  // Every required selector is checked before the layer is configured, so an unsuitable one is
  // released while still detached.
  if (auto err = need(l, "CAMetalLayer",
                      {"setDevice:", "setPixelFormat:", "setFramebufferOnly:", "setPresentsWithTransaction:",
                       "setColorspace:", "setDrawableSize:", "setContentsScale:", "setFrame:",
                       "setAutoresizingMask:", "nextDrawable"})) {
    release(l);
    return err;
  }
  send(l, "setDevice:", device_);
  send(l, "setPixelFormat:", kFormat8);
  // readBackdrop samples the frame's own texture, which a framebuffer-only drawable does not
  // allow.
  send(l, "setFramebufferOnly:", false);
  if (respondsTo(l, "setMaximumDrawableCount:")) send(l, "setMaximumDrawableCount:", 3);
  send(l, "setPresentsWithTransaction:", true);
  // Mirrors the layer's setting, so that drawFrame sends the selector only when it changes.
  synced_ = true;
  send(l, "setColorspace:", fns().srgb);
  send(l, "setOpaque:", false);
  send(l, "setAutoresizingMask:", 18);
  send(superlayer, "addSublayer:", l);
  // Stored only once the layer is attached; Render, trim and Release take a null layer_ to mean
  // there is none.
  layer_ = l;
  superlayer_ = superlayer;
  return {};
}

// Runs at the first frame rather than in init. A non-null queue_ marks it as done, which is why
// the queue is given up too when the sampler or texture fails.
base::Error Renderer::initGPU() {
  if (queue_) return {};
  queue_ = sendID(device_, "newCommandQueue");
  if (!queue_) return base::Error::New("metal: no command queue");
  id desc = sendID(sendID(cls("MTLSamplerDescriptor"), "alloc"), "init");
  send(desc, "setMinFilter:", 1);
  send(desc, "setMagFilter:", 1);
  sampler_ = desc ? reinterpret_cast<id>(send(device_, "newSamplerStateWithDescriptor:", desc)) : nullptr;
  release(desc);
  uint8_t zero[4] = {};
  // One transparent texel, bound wherever a draw has no texture of its own for a slot.
  empty_ = newTexture(1, 1, kFormatRGBA8, kUsageRead, zero, 4);
  if (!sampler_ || !empty_) {
    release(sampler_);
    release(empty_);
    release(queue_);
    return base::Error::New("metal: cannot create a texture");
  }
  return {};
}

// Tells beforehand whether setLayerWide or fit will change the layer, without touching it. Render
// needs the answer early, to settle the pending frame and the running fetch first. Keep its
// conditions in step with those two.
bool Renderer::layerChanges(int64_t w, int64_t h, double scale) {
  if (wide_ != layerWide_ || w != w_ || h != h_ || scale != scale_ || trimmed_) return true;
  cgRect b = bounds(superlayer_);
  return b.X != bounds_.X || b.Y != bounds_.Y || b.W != bounds_.W || b.H != bounds_.H;
}

// Returns whether the layer was changed. After a trim it acts even when all sizes are equal,
// because the drawable was shrunk to 1 by 1.
bool Renderer::fit(int64_t w, int64_t h, double scale) {
  cgRect b = bounds(superlayer_);
  if (w == w_ && h == h_ && scale == scale_ && b.X == bounds_.X && b.Y == bounds_.Y && b.W == bounds_.W &&
      b.H == bounds_.H && !trimmed_)
    return false;
  transaction([&] {
    setFrame(layer_, b);
    setContentsScale(layer_, scale);
    setDrawableSize(layer_, {double(w), double(h)});
  });
  w_ = w;
  h_ = h;
  scale_ = scale;
  bounds_ = b;
  trimmed_ = false;
  return true;
}

bool Renderer::setLayerWide(bool on) {
  if (on == layerWide_ || !layer_) return false;
  // Pixel format and color space belong together, so both change in one transaction.
  transaction([&] {
    send(layer_, "setPixelFormat:", on ? kFormatWide : kFormat8);
    send(layer_, "setColorspace:", on ? fns().extendedSRGB : fns().srgb);
  });
  layerWide_ = on;
  return true;
}

// Returns whether wide color is really on. The pipelines are tried once and a failure is
// remembered, so later calls neither retry nor print again. The layer itself switches at the next
// Render.
bool Renderer::SetWide(bool on) {
  if (on && !formats_[1].pipeline && !wideTried_) {
    wideTried_ = true;
    // Stands as the result when there is no such color space; otherwise makePipelines overwrites
    // it.
    wideErr_ = base::Error::New("metal: no extended sRGB color space");
    if (fns().extendedSRGB) pool([&] { wideErr_ = pipes_->makePipelines(formats_[1]); });
    if (wideErr_) std::fprintf(stderr, "%s: drawing the nearest sRGB colors\n", wideErr_.Message().c_str());
  }
  wide_ = on && !wideErr_;
  return wide_;
}

base::Error Renderer::Render(const scene::Scene& s) {
  // Once a frame has failed on the GPU, or a posted pending frame could not be finished, every
  // later call returns that error.
  if (err_) return err_;
  if (s.Width <= 0 || s.Height <= 0 || !layer_) return {};
  if (s.Width > kMaxSide || s.Height > kMaxSide) return {};
  base::Error result;
  pool([&] {
    double scale = s.Scale > 0 ? s.Scale : 1;
    // With Scale 2 and Zoom 2 the layer's contents scale becomes 1.
    if (s.Zoom > 0) scale /= s.Zoom;
    bool changed = layerChanges(s.Width, s.Height, scale);
    bool hole = sceneHasHoles(s);
    if (pending_.cb) {
      // The older frame goes out first. A new fetch starts with it only if this frame leaves the
      // layer alone and has no holes, since a synced frame could not use the drawable.
      if (auto err = finishPending(!changed && !hole && !holes_)) {
        result = err;
        return;
      }
    }
    // The layer must not be changed while the other thread is inside nextDrawable.
    if (changed) pre_.wait();
    cur_ = wide_ ? &formats_[1] : &formats_[0];
    bool b = setLayerWide(wide_);
    bool c = fit(s.Width, s.Height, scale);
    // A synced frame is presented with the Core Animation transaction, so its content appears
    // together with the layer changes. holes_ still describes the previous frame here, so the
    // frame that removes the last hole is synced too.
    bool sync = b || c || hole || holes_;
    holes_ = hole;
    if (placeSpinners(s, scale)) sync = true;
    // Synced frames fetch their own drawable, so one fetched ahead is returned to the layer.
    if (sync) pre_.drain();
    if (b || c) {
      // Targets of another size or format hold nothing that could be kept, so the whole frame is
      // drawn.
      ages_.Reset();
      diff_.Invalidate();
    }
    diff_.Wide = wide_;
    auto [d, ok] = diff_.Diff(s);
    // The diff is valid and empty, so nothing is drawn and the last image stays; 2 makes FrameInfo
    // say unchanged.
    if (ok && d.empty() && !sync) {
      redrew_ = 2;
      return;
    }
    std::vector<scene::IntRect> damage(d.begin(), d.end());
    // Only with SetPost in use is there a callback to finish the frame later. Without one,
    // drawFrame waits for the fetch in prefetched.
    if (!sync && fetched_ && !pre_.ready(fetched_)) {
      result = stash(s, std::move(damage), ok);
      return;
    }
    id cb = nullptr, drawable = nullptr;
    if (auto err = drawFrame(s, std::move(damage), ok, sync, cb, drawable)) {
      result = err;
      return;
    }
    if (!cb) return;
    if (drawable) {
      if (!sync) {
        send(cb, "presentDrawable:", drawable);
        send(cb, "commit");
        pre_.start(layer_);
      } else {
        send(cb, "commit");
        // With presentsWithTransaction on, Metal wants the commands scheduled before the drawable
        // is presented directly, not through the command buffer.
        send(cb, "waitUntilScheduled");
        send(drawable, "present");
      }
    } else {
      // Without a drawable the commands still run, as they may hold canvas and blur passes that
      // were already encoded.
      send(cb, "commit");
    }
    // The slot's own reference, which waitSlot waits on and releases before the slot is used
    // again. Slots alternate 0, 1, 0.
    inflight_[inUse_] = reinterpret_cast<id>(send(cb, "retain"));
    slot_ = (inUse_ + 1) % 2;
    if (drawable) {
      lastRender_ = now();
      armTrim();
      // With swept_ at 0, the first sweep comes at frame 120.
      if (frame_ - swept_ >= 120) {
        swept_ = frame_;
        sweep();
      }
    }
  });
  return result;
}

// Leaves cb set and drawable null when the layer has no drawable, which is no error: the caller
// still commits.
base::Error Renderer::drawFrame(const scene::Scene& s, std::vector<scene::IntRect> damage, bool ok, bool sync,
                                id& cb, id& drawable) {
  cb = nullptr;
  drawable = nullptr;
  auto [built, err] = prepare(nullptr, s);
  cb = cb_;
  if (err) {
    ages_.Reset();
    diff_.Invalidate();
    return err;
  }
  damage = pipelines_.Damage(
      ds_.b, [&](size_t j) { return j < ds_.pipes.size() ? uint64_t(reinterpret_cast<uintptr_t>(ds_.pipes[j])) : 0; },
      diff_, std::move(damage), ok);
  ages_.Add(damage, !ok);
  if (synced_ != sync) {
    send(layer_, "setPresentsWithTransaction:", sync);
    synced_ = sync;
  }
  if (!sync) drawable = prefetched();
  if (!drawable) drawable = sendID(layer_, "nextDrawable");
  id target = drawable ? sendID(drawable, "texture") : nullptr;
  if (!target) {
    drawable = nullptr;
    // The scene is not remembered, so the next one is compared with the last that was.
    return {};
  }
  const Part* part = partIn(built->Width, built->Height, target, *built);
  if (auto e = drawBuilt(cb, *built, target, ds_, part)) {
    ages_.Reset();
    diff_.Invalidate();
    drawable = nullptr;
    return e;
  }
  diff_.Remember(s);
  pipelines_.Remember();
  return {};
}

// Null means the whole target is redrawn: nothing reliable is recorded for it, partial redraws are
// off, or Part refuses the rectangles. Targets seen for the first time are retained, to match the
// release in ages_.Forget.
const Part* Renderer::partIn(int64_t w, int64_t h, id target, const scene::Scene& s) {
  uintptr_t t = reinterpret_cast<uintptr_t>(target);
  if (!ages_.Has(t)) send(target, "retain");
  auto [rects, ok] = ages_.Take(t);
  redrew_ = 0;
  if (!ok || !partialOn()) return nullptr;
  // A backdrop samples what lies under it, so damage beneath one has to grow to cover it.
  Part::Grow grow = [&](std::vector<scene::IntRect> d) { return diff_.AddBackdrops(s, std::move(d)); };
  if (!part_.Set(rects, w, h, grow)) return nullptr;
  redrew_ = 1;
  return &part_;
}

// The order matters. GPU objects and pipelines come first, then the wait for the slot, whose
// instance buffer build is about to overwrite, and last the command buffer with the canvases. cb_
// stays null if anything fails before that buffer is checked.
std::pair<const scene::Scene*, base::Error> Renderer::prepare(id, const scene::Scene& s) {
  cb_ = nullptr;
  if (auto err = initGPU()) return {nullptr, err};
  if (!cur_->pipeline)
    if (auto err = pipes_->makePipelines(*cur_)) return {nullptr, err};
  inUse_ = slot_;
  waitSlot(slot_);
  if (err_) return {nullptr, err_};
  frame_++;
  if (auto err = syncAtlas(mask_, s.MaskAtlas.get(), kFormatR8)) return {nullptr, err};
  if (auto err = syncAtlas(color_, s.ColorAtlas.get(), kFormatRGBA8)) return {nullptr, err};
  pipes_->fallbacks = 0;
  used_ = 0;
  id cb = sendID(queue_, "commandBuffer");
  // The selectors are checked on the first buffer only.
  if (!checkedCB_) {
    if (auto err = need(cb, "command buffer",
                        {"renderCommandEncoderWithDescriptor:", "commit", "presentDrawable:", "waitUntilScheduled",
                         "waitUntilCompleted", "status"}))
      return {nullptr, err};
    checkedCB_ = true;
  }
  cb_ = cb;
  base::Error canvasErr;
  // Canvases are encoded ahead of the frame in the same command buffer. After the first error the
  // rest are skipped.
  s.EachCanvas([&](const std::shared_ptr<scene::Image>& img) {
    if (!canvasErr) canvasErr = drawCanvas(cb, img);
  });
  if (canvasErr) return {nullptr, canvasErr};
  ds_.b.Wide = cur_ == &formats_[1];
  return build(cb, s, ds_);
}

// Blocks until the GPU has finished the slot's frame; this is what limits frames in flight to two.
// Status 5 is a buffer that ended in an error, and only the first such error is kept.
void Renderer::waitSlot(int i) {
  if (id cb = inflight_[i]) {
    send(cb, "waitUntilCompleted");
    if (send(cb, "status") == 5 && !err_) {
      id e = sendID(cb, "error");
      err_ = base::Errorf("metal: a frame failed: {}", describe(e));
      timeout_ = e && send(e, "code") == 2;
    }
    release(inflight_[i]);
  }
  // Nothing of that slot is in flight any more.
  releaseHeld(i);
}

void Renderer::WaitPipelines() {
  if (!pipes_) return;
  // The result is not reported here: while the pipeline is missing, prepare tries again and
  // returns the error.
  if (!formats_[0].pipeline) pool([&] { pipes_->makePipelines(formats_[0]); });
  pipes_->waitBuilt();
}

// The timer is made once and then only moved. While it is armed, later frames just update
// lastRender_, and trimIfIdle works out the remaining time.
void Renderer::armTrim() {
  if (trimArmed_) return;
  if (!trimTimer_) {
    {
      std::lock_guard lock(handlesMu);
      trimHandle_ = ++nextHandle;
    }
    // Has the layout of CFRunLoopTimerContext, which Core Foundation copies, so a local will do.
    struct {
      long version;
      void* info;
      void *retain, *release, *copyDescription;
    } ctx{0, reinterpret_cast<void*>(uintptr_t(trimHandle_)), nullptr, nullptr, nullptr};
    trimTimer_ = fns().timerCreate(nullptr, now() + kParked, kParked, 0, 0, trimCallback, &ctx);
    if (!trimTimer_) return;
    {
      std::lock_guard lock(handlesMu);
      handles()[trimHandle_] = this;
    }
    fns().addTimer(fns().mainRunLoop(), trimTimer_, fns().commonModes);
  }
  fns().timerSetNext(trimTimer_, now() + kTrimAfter);
  trimArmed_ = true;
}

// If frames were drawn at 10.0 and 11.5, the timer fires at 12.0, finds 0.5 seconds of idleness
// and moves itself 1.5 seconds on, to 13.5. It stays armed meanwhile.
void Renderer::trimIfIdle() {
  double since = now() - lastRender_;
  if (since < kTrimAfter) {
    fns().timerSetNext(trimTimer_, now() + (kTrimAfter - since));
    return;
  }
  trimArmed_ = false;
  fns().timerSetNext(trimTimer_, now() + kParked);
  trim();
}

// The pending frame is committed first, because that puts it in a slot, and both slots are then
// waited for before their textures go.
void Renderer::trim() {
  if (!layer_ || trimmed_) return;
  pool([&] { dropPending(); });
  pre_.drain();
  pool([&] {
    waitSlot((slot_ + 1) % 2);
    waitSlot(slot_);
    releaseTextures();
    ages_.Reset();
    float reach = diff_.Reach;
    bool wide = diff_.Wide;
    diff_.Release();
    // A fresh Differ forgets the last scene; only its two settings are carried over.
    diff_ = scene::Differ{};
    diff_.Reach = reach;
    diff_.Wide = wide;
    // A tiny drawable size lets the layer give up its full-size ones. trimmed_ then makes the next
    // Render set the real size again.
    transaction([&] { setDrawableSize(layer_, {1, 1}); });
  });
  trimmed_ = true;
}

// Can be called repeatedly. The order keeps every user ahead of what it uses: posted callbacks are
// cut off, the fetching thread and the timer stop, background pipeline builds end, the GPU
// finishes, and only then are objects released.
void Renderer::Release() {
  if (released_) return;
  released_ = true;
  alive_.reset();
  if (fns().msgSend) pool([&] { dropPending(); });
  pre_.stop();
  if (trimTimer_) {
    fns().timerInvalidate(trimTimer_);
    fns().cfRelease(trimTimer_);
    std::lock_guard lock(handlesMu);
    handles().erase(trimHandle_);
    trimTimer_ = nullptr;
  }
  if (pipes_) pipes_->stopPipelines();
  // Without this function the Objective-C runtime was not loaded, and no message can be sent.
  if (!fns().msgSend) return;
  pool([&] {
    waitSlot((slot_ + 1) % 2);
    waitSlot(slot_);
    releaseSpinners();
    if (layer_) {
      transaction([&] { send(layer_, "removeFromSuperlayer"); });
      release(layer_);
    }
    releaseTextures();
    releaseVideo();
    ages_.Reset();
    release(empty_);
    release(sampler_);
    for (auto& f : formats_) {
      pipeState::releaseFormat(f);
      for (auto& [e, ep] : f.effects) release(ep.pipe);
      f.effects.clear();
      for (auto& b : f.backdrop) release(b);
      release(f.clear);
    }
    pipes_.reset();
    release(queue_);
    release(device_);
  });
}

std::string Renderer::FrameInfo() const {
  std::string s = ds_.b.Summary();
  // redrew_ is 1 after a partial redraw, 2 when nothing changed and 0 for a whole frame.
  std::string out = redrew_ == 1 ? fmt::format("redrew {}, {}", part_.String(), s) : redrew_ == 2 ? "unchanged" : s;
  if (pipes_ && pipes_->fallbacks > 0)
    out += fmt::format(", {} batches awaiting specialized pipelines", pipes_->fallbacks);
  return out;
}

// ---- Encoding ----

std::pair<const scene::Scene*, base::Error> Renderer::build(id cb, const scene::Scene& s, drawState& d) {
  // Makes everything drawBuilt needs: batches, gradient stops, the instance buffer, backdrop
  // textures and a pipeline for each batch. Image blurs are encoded into cb along the way, so no
  // encoder may be open on it.
  Builder& b = d.b;
  b.ClipSkip = true;
  b.SplitCorners();
  b.BlurredImage = [this, cb](const std::shared_ptr<scene::Image>& img, const scene::Backdrop& bd) {
    return blurImage(cb, img, bd);
  };
  b.Chroma = [this](const std::shared_ptr<scene::Image>& img) -> Texture {
    auto it = img ? images_.find(img->ID()) : images_.end();
    return it == images_.end() ? 0 : reinterpret_cast<Texture>(it->second.chroma);
  };
  TextureLookup lookup = [this](const std::shared_ptr<scene::Image>& img) { return imageTexture(img); };
  const scene::Scene& built = b.Build(s, lookup);
  // The callbacks were meant for this build alone; the first captures cb, which is not valid for
  // later frames.
  b.BlurredImage = nullptr;
  b.Chroma = nullptr;
  if (auto err = syncStops(d)) return {nullptr, err};
  size_t n = b.Instances.size();
  // One buffer per slot, so this frame's data never overwrites what the GPU still reads for the
  // other.
  id& buf = d.instBufs[inUse_];
  int64_t& cap = d.instCaps[inUse_];
  if (cap < int64_t(n)) {
    release(buf);
    // 100 instances get room for 1024, and 1000 get room for 1500. The slack spares a new buffer
    // each time a scene grows a little.
    int64_t c = 3 * int64_t(n) < 2048 ? 1024 : 3 * int64_t(n) / 2;
    buf = reinterpret_cast<id>(send(device_, "newBufferWithLength:options:", uint64_t(c) * sizeof(Instance), 0));
    // Zero after a failure, so the next build does not trust a missing buffer.
    cap = buf ? c : 0;
    if (!buf) return {nullptr, base::Error::New("metal: cannot create the instance buffer")};
  }
  if (n > 0) std::memcpy(reinterpret_cast<void*>(send(buf, "contents")), b.Instances.data(), n * sizeof(Instance));
  // Must happen before encoding, as replacing the textures between passes would lose them halfway
  // through a frame.
  if (auto err = fitBackdrop(d)) return {nullptr, err};
  d.pipes.assign(b.Batches.size(), nullptr);
  for (size_t i = 0; i < b.Batches.size(); i++) {
    const Batch& bt = b.Batches[i];
    // Empty or fully clipped batches keep a null pipeline, by which drawBuilt skips them.
    if (bt.Count == 0 || clampTo(bt.Scissor, built.Width, built.Height).Empty()) continue;
    d.pipes[i] = bt.Effect ? effectPipeline(bt.Effect) : pipes_->batchPipe(*cur_, bt);
  }
  return {&built, {}};
}

// The casts to unsigned would turn a negative edge or an inverted rectangle into a huge value, so
// s must lie within the target.
void Renderer::setScissor(id enc, const Scissor& s) {
  mtlScissorRect r{uint64_t(s.Left), uint64_t(s.Top), uint64_t(s.Right - s.Left), uint64_t(s.Bottom - s.Top)};
  scissor_ = r;
  sendTyped<void, const mtlScissorRect*, uint64_t>(enc, fns().setScissors, &scissor_, 1);
}

// Opens an encoder with the state all batches share. A new encoder inherits no bindings, so
// drawBuilt calls this again after each backdrop read. Fragment textures are 0 and 1 for the
// atlases, 2 image, 3 backdrop, 4 clip mask, 5 to 8 custom shaders, 9 gradient stops and 10
// chroma.
std::pair<id, base::Error> Renderer::begin(id cb, id target, uint64_t load, const scene::Scene& s,
                                           const drawState& d) {
  id pass = sendID(fns().renderPassDescriptorClass, "renderPassDescriptor");
  id att = reinterpret_cast<id>(send(sendID(pass, "colorAttachments"), "objectAtIndexedSubscript:", 0));
  send(att, "setTexture:", target);
  send(att, "setLoadAction:", load);
  send(att, "setStoreAction:", kStoreStore);
  auto c = premultiplied(s.Clear);
  setClearColor(att, {c[0], c[1], c[2], c[3]});
  id enc = reinterpret_cast<id>(send(cb, "renderCommandEncoderWithDescriptor:", pass));
  if (!checkedEnc_) {
    if (auto err = need(enc, "render encoder",
                        {"setRenderPipelineState:", "setVertexBytes:length:atIndex:",
                         "setVertexBuffer:offset:atIndex:", "setFragmentBuffer:offset:atIndex:",
                         "setFragmentBytes:length:atIndex:", "setFragmentTexture:atIndex:",
                         "setFragmentSamplerState:atIndex:", "setScissorRects:count:",
                         "drawPrimitives:vertexStart:vertexCount:instanceCount:",
                         "drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:", "endEncoding"})) {
      // Metal does not allow an encoder to be dropped without endEncoding.
      if (enc) send(enc, "endEncoding");
      return {nullptr, err};
    }
    checkedEnc_ = true;
  }
  sendTyped<void, id>(enc, fns().setPipeline, cur_->pipeline);
  float globals[4] = {float(s.Width), float(s.Height), d.b.Wide ? 1.0f : 0.0f, 0};
  send(enc, "setVertexBytes:length:atIndex:", globals, sizeof globals, 1);
  send(enc, "setFragmentBytes:length:atIndex:", globals, sizeof globals, 1);
  send(enc, "setFragmentSamplerState:atIndex:", sampler_, 0);
  auto tex = [&](id t, uint64_t i) { sendTyped<void, id, uint64_t>(enc, fns().setFragmentTexture, t ? t : empty_, i); };
  tex(mask_.tex, 0);
  tex(color_.tex, 1);
  tex(empty_, 2);
  tex(empty_, 3);
  tex(stopsTex_, 9);
  tex(empty_, 10);
  return {enc, {}};
}

void Renderer::bindInstances(id enc, id buf) {
  send(enc, "setVertexBuffer:offset:atIndex:", buf, 0, 0);
  send(enc, "setFragmentBuffer:offset:atIndex:", buf, 0, 0);
}

// Fills a 1 by 1 texture with the clear color through the load action alone, without a draw. It
// opens its own encoder, so it has to run before begin.
void Renderer::clearTexel(id cb, const scene::Scene& s) {
  if (!cur_->clear) cur_->clear = newTexture(1, 1, cur_->format, kUsageTarget, nullptr, 0);
  if (!cur_->clear) return;
  id pass = sendID(fns().renderPassDescriptorClass, "renderPassDescriptor");
  id att = reinterpret_cast<id>(send(sendID(pass, "colorAttachments"), "objectAtIndexedSubscript:", 0));
  send(att, "setTexture:", cur_->clear);
  send(att, "setLoadAction:", kLoadClear);
  send(att, "setStoreAction:", kStoreStore);
  auto c = premultiplied(s.Clear);
  setClearColor(att, {c[0], c[1], c[2], c[3]});
  id enc = reinterpret_cast<id>(send(cb, "renderCommandEncoderWithDescriptor:", pass));
  if (enc) send(enc, "endEncoding");
}

// A load action would clear the whole target, so single rectangles are cleared by drawing that
// texel over them. This replaces the pipeline, the scissor and fragment buffer 0, which the caller
// must account for; texture 0 is put back here.
void Renderer::clearArea(id enc, const Scissor& r) {
  sendTyped<void, id>(enc, fns().setPipeline, cur_->downPipe);
  sendTyped<void, id, uint64_t>(enc, fns().setFragmentTexture, cur_->clear ? cur_->clear : empty_, 0);
  gpu::Pass p{};
  p.Down = 1;
  send(enc, "setFragmentBytes:length:atIndex:", &p, sizeof p, 0);
  setScissor(enc, r);
  send(enc, "drawPrimitives:vertexStart:vertexCount:instanceCount:", kStrip, 0, 4, 1);
  sendTyped<void, id, uint64_t>(enc, fns().setFragmentTexture, mask_.tex ? mask_.tex : empty_, 0);
}

// Draws src over the top left w by h of dst, which may be larger. The rest of dst is undefined
// afterwards, since its old content is not loaded.
void Renderer::pass(id cb, id pipeline, id src, id dst, uint64_t w, uint64_t h, const gpu::Pass& p) {
  id desc = sendID(fns().renderPassDescriptorClass, "renderPassDescriptor");
  id att = reinterpret_cast<id>(send(sendID(desc, "colorAttachments"), "objectAtIndexedSubscript:", 0));
  send(att, "setTexture:", dst);
  send(att, "setLoadAction:", kLoadDontCare);
  send(att, "setStoreAction:", kStoreStore);
  id enc = reinterpret_cast<id>(send(cb, "renderCommandEncoderWithDescriptor:", desc));
  if (!enc) return;
  sendTyped<void, id>(enc, fns().setPipeline, pipeline);
  sendTyped<void, id, uint64_t>(enc, fns().setFragmentTexture, src, 0);
  send(enc, "setFragmentBytes:length:atIndex:", &p, sizeof p, 0);
  mtlScissorRect r{0, 0, w, h};
  sendTyped<void, const mtlScissorRect*, uint64_t>(enc, fns().setScissors, &r, 1);
  send(enc, "drawPrimitives:vertexStart:vertexCount:instanceCount:", kStrip, 0, 4, 1);
  send(enc, "endEncoding");
}

// Copies an area of the target, reduced by down, into backdrop[0] and blurs it there. Sizes round
// up: 101 pixels with down 4 give (101 + 3) / 4 = 26.
void Renderer::readBackdrop(id cb, id target, const scene::IntRect& area, int down, int radius, float sigma) {
  down = std::max(down, 1);
  uint64_t w = uint64_t((area.Dx() + down - 1) / down), h = uint64_t((area.Dy() + down - 1) / down);
  gpu::Pass p{};
  p.Origin = {int32_t(area.Min.X), int32_t(area.Min.Y)};
  p.Limit = {int32_t(area.Max.X - 1), int32_t(area.Max.Y - 1)};
  p.Down = down;
  pass(cb, cur_->downPipe, target, cur_->backdrop[0], w, h, p);
  if (radius > 0) {
    gpu::Pass q{};
    q.Limit = {int32_t(w) - 1, int32_t(h) - 1};
    q.Dir = {1, 0};
    q.Radius = radius;
    q.Sigma = sigma;
    // Across into the second texture, then down and back into the first, so the result ends in
    // backdrop[0] with or without a blur.
    pass(cb, cur_->blurPipe, cur_->backdrop[0], cur_->backdrop[1], w, h, q);
    q.Dir = {0, 1};
    pass(cb, cur_->blurPipe, cur_->backdrop[1], cur_->backdrop[0], w, h, q);
  }
}

base::Error Renderer::fitBackdrop(const drawState& d) {
  auto [W, H] = d.b.BackdropSize();
  if (W == 0) return {};
  id first = cur_->backdrop[0];
  uint64_t ow = first ? send(first, "width") : 0, oh = first ? send(first, "height") : 0;
  if (first && ow >= uint64_t(W) && oh >= uint64_t(H)) return {};
  // A need of 400 allocates 500, and neither side shrinks below the old one. Both textures share a
  // size, so checking the first is enough.
  uint64_t nw = std::max<uint64_t>(uint64_t(W + W / 4), ow), nh = std::max<uint64_t>(uint64_t(H + H / 4), oh);
  for (auto& t : cur_->backdrop) {
    release(t);
    t = newTexture(nw, nh, cur_->format, kUsageTarget, nullptr, 0);
    if (!t) return base::Error::New("metal: cannot create a backdrop texture");
  }
  return {};
}

void Renderer::bindShader(id enc, const Batch& b) {
  const scene::ShaderLayout* layout = b.Effect && b.Effect->Shader ? &*b.Effect->Shader : nullptr;
  size_t size = layout && layout->Size > 0 ? size_t(layout->Size) : 0;
  if (shaderBytes_.size() < size) shaderBytes_.resize(size);
  // Bytes that no lane covers reach the shader as zero, not as leftovers of the previous batch.
  std::fill(shaderBytes_.begin(), shaderBytes_.begin() + size, 0);
  if (layout)
    for (size_t i = 0; i < layout->Lanes.size() && i < b.Uniforms.size(); i++) {
      // Each word is written low byte first at its lane's byte offset: 0x3f800000 at offset 16
      // puts 00 00 80 3f into bytes 16 to 19.
      uint32_t w = b.Uniforms[i];
      int64_t at = layout->Lanes[i];
      // Lanes outside the buffer are dropped byte by byte.
      for (int k = 0; k < 4; k++)
        if (at + k >= 0 && size_t(at + k) < size) shaderBytes_[size_t(at + k)] = uint8_t(w >> (8 * k));
    }
  // Metal takes at most 4 KB of inline bytes, so larger blocks need a buffer. The command buffer
  // retains what is bound, so it can be released right away.
  if (size > 4096) {
    id buf = reinterpret_cast<id>(send(device_, "newBufferWithBytes:length:options:", shaderBytes_.data(), size, 0));
    if (buf) {
      send(enc, "setFragmentBuffer:offset:atIndex:", buf, 0, 2);
      release(buf);
    }
  } else if (size > 0) {
    send(enc, "setFragmentBytes:length:atIndex:", shaderBytes_.data(), size, 2);
  }
  for (int i = 0; i < 4; i++) {
    id t = reinterpret_cast<id>(b.Textures[i]);
    if (i == 2 && b.Backdrop) t = cur_->backdrop[0];
    sendTyped<void, id, uint64_t>(enc, fns().setFragmentTexture, t ? t : empty_, 5 + i);
  }
}

// Encodes the built batches in order. With a part, the old content is loaded and only the part's
// rectangles are cleared and drawn; without one, the whole target is cleared.
base::Error Renderer::drawBuilt(id cb, const scene::Scene& s, id target, drawState& d, const Part* part) {
  id buf = d.instBufs[inUse_];
  uint64_t load = part ? kLoadLoad : kLoadClear;
  if (part && !part->Rects.empty()) clearTexel(cb, s);
  auto [enc, err] = begin(cb, target, load, s, d);
  if (err) return err;
  bindInstances(enc, buf);
  id boundPipe = cur_->pipeline;
  Texture boundImage = reinterpret_cast<Texture>(empty_);
  // No clipped scissor has negative edges, so the first comparison always sets one. The bound
  // values track the encoder's state to skip repeated calls.
  Scissor sentinel{-1, -1, -1, -1};
  Scissor boundScissor = sentinel;
  Texture boundMask = 0;
  if (part && !part->Rects.empty()) {
    for (const Scissor& r : part->Rects) clearArea(enc, r);
    // clearArea changed these, so the tracked state follows and the instances are bound to the
    // fragment stage again.
    boundPipe = cur_->downPipe;
    boundScissor = part->Rects.back();
    send(enc, "setFragmentBuffer:offset:atIndex:", buf, 0, 0);
  }
  std::vector<Scissor> R = part ? part->Rects
                                : std::vector<Scissor>{{0, 0, int32_t(s.Width), int32_t(s.Height)}};
  const Builder& b = d.b;
  for (size_t i = 0; i < b.Batches.size(); i++) {
    const Batch& bt = b.Batches[i];
    id p = i < d.pipes.size() ? d.pipes[i] : nullptr;
    Scissor k = clampTo(bt.Scissor, s.Width, s.Height);
    if (bt.Count == 0 || k.Empty() || !p) continue;
    bool any = false;
    for (const Scissor& r : R) any = any || !r.Intersect(k).Empty();
    if (!any) continue;
    // Backdrop counts from 1, and 0 means none.
    if (bt.Backdrop > 0 && size_t(bt.Backdrop) <= b.Backdrops.size()) {
      const scene::Backdrop& bd = b.Backdrops[size_t(bt.Backdrop - 1)];
      // The target cannot be sampled while it is being drawn to. The pass is ended, the area read,
      // and a new pass loads what was drawn so far.
      send(enc, "endEncoding");
      readBackdrop(cb, target, bd.Area, bd.Down, bd.Radius, bd.Sigma);
      auto [again, e2] = begin(cb, target, kLoadLoad, s, d);
      if (e2) return e2;
      enc = again;
      sendTyped<void, id, uint64_t>(enc, fns().setFragmentTexture, cur_->backdrop[0], 3);
      bindInstances(enc, buf);
      // The new encoder has only begin's bindings, so the tracked state returns to those.
      boundPipe = cur_->pipeline;
      boundImage = reinterpret_cast<Texture>(empty_);
      boundScissor = sentinel;
      boundMask = 0;
    }
    if (p != boundPipe) sendTyped<void, id>(enc, fns().setPipeline, p);
    if (bt.Image && bt.Image != boundImage) {
      sendTyped<void, id, uint64_t>(enc, fns().setFragmentTexture, reinterpret_cast<id>(bt.Image), 2);
      if (bt.Chroma) sendTyped<void, id, uint64_t>(enc, fns().setFragmentTexture, reinterpret_cast<id>(bt.Chroma), 10);
      boundImage = bt.Image;
    }
    Texture m = bt.ClipMask ? bt.ClipMask : reinterpret_cast<Texture>(empty_);
    if (m != boundMask) {
      sendTyped<void, id, uint64_t>(enc, fns().setFragmentTexture, reinterpret_cast<id>(m), 4);
      boundMask = m;
    }
    if (bt.Shader) bindShader(enc, bt);
    // One draw for each redrawn rectangle the batch touches; the base instance picks its run from
    // the shared buffer.
    for (const Scissor& r : R) {
      Scissor t = r.Intersect(k);
      if (t.Empty()) continue;
      if (!(t == boundScissor)) {
        setScissor(enc, t);
        boundScissor = t;
      }
      sendTyped<void, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t>(enc, fns().drawBase, kStrip, 0, 4,
                                                                        uint64_t(bt.Count), uint64_t(bt.Start));
    }
    boundPipe = p;
  }
  send(enc, "endEncoding");
  return {};
}

// Always draws the whole target. The target needs the pixel format of cur_, whose pipelines are
// used.
base::Error Renderer::drawInto(id cb, const scene::Scene& s, id target, drawState& d) {
  auto [built, err] = build(cb, s, d);
  if (err) return err;
  return drawBuilt(cb, *built, target, d, nullptr);
}

// Returns a blurred copy of an image, or 0 if it cannot be made. It uses the 8-bit pipelines even
// in a wide frame, so they may have to be created here.
Texture Renderer::blurImage(id cb, const std::shared_ptr<scene::Image>& img, const scene::Backdrop& bd) {
  Texture src = imageTexture(img);
  if (!src) return 0;
  int down = std::max(bd.Down, 1);
  int64_t w = (bd.Area.Dx() + down - 1) / down, h = (bd.Area.Dy() + down - 1) / down;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return 0;
  if (!formats_[0].pipeline && pipes_->makePipelines(formats_[0])) return 0;
  // The intermediate textures only need to be large enough and never shrink, unlike the result
  // below, which must match exactly.
  for (auto& t : blurTmp_)
    if (t.w < uint64_t(w) || t.h < uint64_t(h)) {
      uint64_t nw = std::max(t.w, uint64_t(w)), nh = std::max(t.h, uint64_t(h));
      release(t.tex);
      t = texture{};
      t.tex = newTexture(nw, nh, kFormat8, kUsageTarget, nullptr, 0);
      if (!t.tex) return 0;
      t.w = nw;
      t.h = nh;
    }
  // prepare resets used_, so the entries are reused in order of request from frame to frame, and a
  // matching size saves an allocation.
  if (used_ == blurred_.size()) blurred_.emplace_back();
  texture& e = blurred_[used_++];
  if (e.w != uint64_t(w) || e.h != uint64_t(h) || !e.tex) {
    release(e.tex);
    e = texture{};
    e.tex = newTexture(uint64_t(w), uint64_t(h), kFormat8, kUsageTarget, nullptr, 0);
    if (!e.tex) return 0;
    e.w = uint64_t(w);
    e.h = uint64_t(h);
  }
  gpu::Pass p{};
  p.Origin = {int32_t(bd.Area.Min.X), int32_t(bd.Area.Min.Y)};
  p.Limit = {int32_t(bd.Area.Max.X - 1), int32_t(bd.Area.Max.Y - 1)};
  p.Down = down;
  p.Mode = 1;
  const formatState& f = formats_[0];
  id s = reinterpret_cast<id>(src);
  if (bd.Radius > 0) {
    pass(cb, f.downPipe, s, blurTmp_[0].tex, uint64_t(w), uint64_t(h), p);
    pass(cb, f.blurPipe, blurTmp_[0].tex, blurTmp_[1].tex, uint64_t(w), uint64_t(h), ImageBlurPass(bd, {1, 0}));
    pass(cb, f.blurPipe, blurTmp_[1].tex, e.tex, uint64_t(w), uint64_t(h), ImageBlurPass(bd, {0, 1}));
  } else {
    pass(cb, f.downPipe, s, e.tex, uint64_t(w), uint64_t(h), p);
  }
  return reinterpret_cast<Texture>(e.tex);
}

}  // namespace ruvo::gpu::metal
