/*
 * Turns shader functions into Metal pipelines and picks one for each batch. makePipelines must
 * come first: it loads the library, makes the general pipelines of a format and starts the worker,
 * which reads the library without a lock. From then on pipeFor looks in ready_, then in the
 * process-wide cache, and otherwise queues the key and hands back a general pipeline. The worker
 * takes keys in order and buildPipeline publishes each result to the cache and to ready_. mu_
 * guards the queue and the result sets, cacheMu the cache, and no code path holds both at once.
 */
#include "ruvo/internal/gpu/metal/pipeline.h"

#include <cstdio>

namespace ruvo::gpu::metal {
namespace {

// In a set of classes, bit c stands for class c. A set with this bit asks for the unspecialised
// shader, whatever other bits it has.
constexpr uint32_t kGeneralBit = 1u << ClassGeneral;
constexpr size_t kWorkCapacity = 128;
constexpr uint64_t kDataTypeBool = 53;

// Every renderer of a device shares the pipelines built for a key; they are
// never released, so the map is never destroyed either (an exit-time
// destructor would drop the only references to them).
std::mutex cacheMu;
std::map<std::pair<id, pipeKey>, id>& cache() {
  static auto* m = new std::map<std::pair<id, pipeKey>, id>;
  return *m;
}

// The caller borrows the result: the cache keeps the reference, so callers must not release it.
id cached(id device, const pipeKey& k) {
  std::lock_guard lock(cacheMu);
  auto it = cache().find({device, k});
  return it == cache().end() ? nullptr : it->second;
}

id newFunction(id library, std::string_view name) {
  return reinterpret_cast<id>(send(library, "newFunctionWithName:", nsString(name)));
}

// One source factor serves both colour and alpha; only the destination factors differ between the
// two.
struct factors {
  bool blending;
  uint64_t src, dstRGB, dstAlpha;
};
factors factorsOf(int mode) {
  switch (mode) {
    case blendHole: return {true, 0, 16, 18};
    case blendOpaque: return {false, 1, 0, 0};
    default: return {true, 1, 16, 18};
  }
}

}  // namespace

// Returns an owned function. Constant 0 is on only for the general set, constant 1 follows cont,
// and constants 2 to 7 stand for classes 1 to 6. For example, classes 0x0A (bits 1 and 3) without
// cont turns on constants 2 and 4 alone.
std::pair<id, base::Error> specialized(id library, std::string_view name, uint32_t classes, bool cont) {
  // A general function without constants can be used as it is. One that has them is dropped and
  // made again below with all eight switched on, so cont makes no difference to a general
  // pipeline.
  if (classes & kGeneralBit) {
    id fn = newFunction(library, name);
    if (!fn) return {nullptr, {}};
    id dict = sendID(fn, "functionConstantsDictionary");
    if (!dict || send(dict, "count") == 0) return {fn, {}};
    release(fn);
  }
  id values = sendID(sendID(cls("MTLFunctionConstantValues"), "alloc"), "init");
  for (uint64_t i = 0; i < 8; i++) {
    bool on = (classes & kGeneralBit) != 0 || (i == 1 && cont);
    for (uint32_t c = 1; c <= 6 && !on; c++)
      if ((classes & (1u << c)) && i == c + 1) on = true;
    send(values, "setConstantValue:type:atIndex:", &on, kDataTypeBool, i);
  }
  id err = nullptr;
  id fn = reinterpret_cast<id>(
      send(library, "newFunctionWithName:constantValues:error:", nsString(name), values, &err));
  release(values);
  if (!fn) return {nullptr, base::Error::New(describe(err))};
  return {fn, {}};
}

namespace {

std::pair<id, base::Error> buildState(id device, id desc, std::string_view name) {
  id err = nullptr;
  id p = reinterpret_cast<id>(send(device, "newRenderPipelineStateWithDescriptor:error:", desc, &err));
  if (!p) return {nullptr, base::Errorf("metal: cannot create the {} pipeline: {}", name, describe(err))};
  return {p, {}};
}

}  // namespace

// Returns a pipeline the caller owns. The descriptor and both functions are released on the way
// out, whether or not the build worked.
std::pair<id, base::Error> newClassPipeline(id device, id library, std::string_view name, uint64_t format,
                                            int mode, uint32_t classes, bool cont) {
  id vs = newFunction(library, "vs");
  auto [fs, ferr] = specialized(library, name, classes, cont);
  // Either function may be missing while the other was made, so both are released. A function
  // missing by name alone carries no error, hence the null description.
  if (!vs || !fs) {
    release(vs);
    release(fs);
    return {nullptr, base::Errorf("metal: the shader has no vs or {}: {}", name,
                                  ferr ? ferr.Message() : describe(nullptr))};
  }
  id desc = sendID(sendID(cls("MTLRenderPipelineDescriptor"), "alloc"), "init");
  send(desc, "setVertexFunction:", vs);
  send(desc, "setFragmentFunction:", fs);
  id att = reinterpret_cast<id>(send(sendID(desc, "colorAttachments"), "objectAtIndexedSubscript:", 0));
  factors f = factorsOf(mode);
  send(att, "setPixelFormat:", format);
  send(att, "setBlendingEnabled:", f.blending);
  // An opaque pipeline overwrites its target, so its factors are never sent.
  if (f.blending) {
    send(att, "setSourceRGBBlendFactor:", f.src);
    send(att, "setDestinationRGBBlendFactor:", f.dstRGB);
    send(att, "setSourceAlphaBlendFactor:", f.src);
    send(att, "setDestinationAlphaBlendFactor:", f.dstAlpha);
  }
  auto out = buildState(device, desc, name);
  release(desc);
  release(vs);
  release(fs);
  return out;
}

std::pair<id, base::Error> passPipeline(id device, id library, std::string_view name, uint64_t format) {
  id vs = newFunction(library, "passVS");
  id fs = newFunction(library, name);
  if (!vs || !fs) {
    release(vs);
    release(fs);
    return {nullptr, base::Errorf("metal: the shader has no passVS or {}", name)};
  }
  id desc = sendID(sendID(cls("MTLRenderPipelineDescriptor"), "alloc"), "init");
  send(desc, "setVertexFunction:", vs);
  send(desc, "setFragmentFunction:", fs);
  id att = reinterpret_cast<id>(send(sendID(desc, "colorAttachments"), "objectAtIndexedSubscript:", 0));
  send(att, "setPixelFormat:", format);
  send(att, "setBlendingEnabled:", false);
  auto out = buildState(device, desc, name);
  release(desc);
  release(vs);
  release(fs);
  return out;
}

// Null means only that these bytes cannot be used here; makePipelines then compiles the source
// instead.
id libraryFromData(id device, std::span<const uint8_t> bytes) {
  const api& f = fns();
  if (!f.dataCreate || !f.dispatchRelease || !respondsTo(device, "newLibraryWithData:error:")) return nullptr;
  void* data = f.dataCreate(bytes.data(), bytes.size(), nullptr, nullptr);
  if (!data) return nullptr;
  id err = nullptr;
  id lib = reinterpret_cast<id>(send(device, "newLibraryWithData:error:", data, &err));
  f.dispatchRelease(data);
  return lib;
}

// Comparing digests keeps a library built from an older shader source from being used with the
// current one.
id compiledLibraryFrom(id device, std::span<const uint8_t> bytes, std::string_view sum) {
  if (sum.size() != 64 || bytes.empty() || SourceSum(ShaderSource()) != sum) return nullptr;
  return libraryFromData(device, bytes);
}

namespace {

// The library made at build time and the digest of the source it was made
// from (kCompiledLibrary, kCompiledSum).
#include "shader_library.inc"

id compiledLibrary(id device) {
  // The size of kCompiledSum is cut by one to leave out the string's terminating zero, which would
  // break the length check.
  return compiledLibraryFrom(device, {kCompiledLibrary, sizeof kCompiledLibrary},
                             {kCompiledSum, sizeof kCompiledSum - 1});
}

}  // namespace

// The order counts, since the worker builds first what is queued first. The 8-bit format gets 20
// keys: eight sets with and without cont, plus opaque variants of 0x02 and 0x04. The wide format
// gets at most 16, so both together fit the queue's capacity.
std::vector<pipeKey> warmSet(uint64_t format, bool canSpecialize) {
  std::vector<pipeKey> out;
  if (!canSpecialize) return out;
  bool wide = format == kFormatWide;
  for (uint32_t set : {0x02u, 0x10u, 0x40u, 0x04u, 0x08u, 0x20u, 0x0Au, 0x12u})
    for (bool cont : {false, true}) {
      if (!wide || !(set & (1u << ClassShadow))) out.push_back({format, set, cont, blendNormal});
      if (!wide && (set == 0x02 || set == 0x04)) out.push_back({format, set, cont, blendOpaque});
    }
  return out;
}

pipeState::pipeState(id device, bool canSpecialize) : device_(device), canSpecialize_(canSpecialize) {}

pipeState::~pipeState() {
  // The worker uses library_ while it builds, so it has to be joined before the library is
  // released.
  stopPipelines();
  release(library_);
}

void pipeState::releaseFormat(formatState& f) {
  release(f.pipeline);
  release(f.holePipe);
  release(f.opaquePipe);
  release(f.downPipe);
  release(f.blurPipe);
}

base::Error pipeState::makePipelines(formatState& f) {
  if (!library_) {
    library_ = compiledLibrary(device_);
    if (!library_) {
      id err = nullptr;
      std::string_view src = ShaderSource();
      library_ = reinterpret_cast<id>(
          send(device_, "newLibraryWithSource:options:error:", nsString(src), nullptr, &err));
      if (!library_) return base::Errorf("metal: cannot compile the shader: {}", describe(err));
    }
  }
  base::Error err;
  // Keeps the first error. Pipelines made after it are released at once instead of being stored.
  auto take = [&](std::pair<id, base::Error> r, id& field) {
    if (err) {
      release(r.first);
      return;
    }
    if (r.second) err = r.second;
    else field = r.first;
  };
  take(newClassPipeline(device_, library_, "ps", f.format, blendNormal, kGeneralBit, true), f.pipeline);
  take(newClassPipeline(device_, library_, "ps", f.format, blendHole, kGeneralBit, true), f.holePipe);
  if (!err) {
    if (f.format != kFormatWide && canSpecialize_)
      take(newClassPipeline(device_, library_, "ps", f.format, blendOpaque, kGeneralBit, true), f.opaquePipe);
    else
      f.opaquePipe = reinterpret_cast<id>(send(f.pipeline, "retain"));
  }
  take(passPipeline(device_, library_, "down", f.format), f.downPipe);
  take(passPipeline(device_, library_, "blur", f.format), f.blurPipe);
  if (err) {
    releaseFormat(f);
    return err;
  }
  startPipelines(f);
  return {};
}

// A key passes from queued_ to ready_ or failed_ under one lock and never leaves those two, so it
// is accepted, built and logged at most once. This holds while it is being built too, because it
// stays in queued_ until the build ends.
bool pipeState::offer(const pipeKey& k) {
  if (queued_.count(k) || ready_.count(k) || failed_.count(k)) return false;
  if (work_.size() >= kWorkCapacity) return false;  // the next frame asks again
  work_.push_back(k);
  queued_.insert(k);
  log_.push_back(k);
  cv_.notify_one();
  return true;
}

void pipeState::startPipelines(const formatState& f) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (!started_) {
    started_ = true;
    thread_ = std::thread([this] { worker(); });
  }
  // Each format is warmed once per pipeState; later calls for it queue nothing.
  bool& warmed = warmed_[f.format == kFormatWide ? 1 : 0];
  if (warmed) return;
  warmed = true;
  for (const pipeKey& k : warmSet(f.format, canSpecialize_)) offer(k);
}

// Closing is final: keys still waiting are dropped unbuilt, and startPipelines does nothing
// afterwards. Both conditions are notified so that the worker and any waitBuilt caller wake up.
void pipeState::stopPipelines() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    built_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void pipeState::worker() {
  for (;;) {
    pipeKey k;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return closed_ || !work_.empty(); });
      if (closed_) return;
      k = work_.front();
      work_.pop_front();
      // Set under the same lock as the pop, so waitBuilt cannot take an empty work_ for the end of
      // the work.
      building_ = true;
    }
    // Runs without mu_, so pipeFor is not held up for the length of a build.
    pool([&] { buildPipeline(k); });
  }
}

void pipeState::buildPipeline(const pipeKey& k) {
  // Another renderer of the device may have built the key since it was queued.
  id p = cached(device_, k);
  base::Error err;
  if (!p) {
    auto [made, e] = newClassPipeline(device_, library_, "ps", k.format, k.mode, k.classes, k.cont);
    if (e) {
      err = e;
      std::fprintf(stderr, "%s: drawing with the general shader\n", e.Message().c_str());
    } else {
      std::lock_guard lock(cacheMu);
      auto [it, fresh] = cache().emplace(std::pair{device_, k}, made);
      if (!fresh) release(made);  // the first pipeline built for a key wins
      p = it->second;
    }
  }
  std::lock_guard lock(mu_);
  queued_.erase(k);
  building_ = false;
  // A failure is remembered in this pipeState only, so its batches keep the general pipeline,
  // while another renderer may still try the key.
  if (err)
    failed_.insert(k);
  else
    ready_[k] = p;
  built_.notify_all();
}

id pipeState::pipeFor(const formatState& f, uint32_t classes, bool cont, int mode) {
  bool wide = f.format == kFormatWide;
  // Opaque batches on a wide target take the general blended pipeline,
  // never a specialised one: the check reads the mode as asked.
  bool askedOpaque = mode == blendOpaque;
  if (mode == blendOpaque && (wide || !canSpecialize_)) mode = blendNormal;
  id fallback = mode == blendHole ? f.holePipe : mode == blendOpaque ? f.opaquePipe : f.pipeline;
  // Bits above 6 have no shader constant, so such a set cannot be specialised.
  if (!canSpecialize_ || (classes & kGeneralBit) || classes > 127) return fallback;
  if (wide && ((classes & (1u << ClassShadow)) || askedOpaque)) return fallback;
  pipeKey k{f.format, classes, cont, mode};
  {
    std::lock_guard lock(mu_);
    auto it = ready_.find(k);
    if (it != ready_.end()) return it->second;
    if (failed_.count(k) || closed_ || !library_) return fallback;
  }
  // Counted before the cache lookup and taken back on a hit. Keys that failed have returned above,
  // so the count covers batches whose specialised pipeline may still arrive.
  fallbacks++;
  id hit = cached(device_, k);
  std::lock_guard lock(mu_);
  if (hit) {
    ready_[k] = hit;
    fallbacks--;
    return hit;
  }
  offer(k);
  return fallback;
}

id pipeState::batchPipe(const formatState& f, const Batch& b) {
  // Joined is already a set of classes, while Class is a number: class 3 becomes 0x08. The bound
  // keeps the shift within 32 bits.
  uint32_t classes = b.Joined != 0 ? b.Joined : (b.Class < 64 && b.Class < 32 ? 1u << b.Class : 0);
  // Hole takes precedence when a batch is marked both hole and opaque.
  int mode = b.Hole ? blendHole : b.Opaque ? blendOpaque : blendNormal;
  return pipeFor(f, classes, b.Continuous, mode);
}

void pipeState::waitBuilt() {
  std::unique_lock lock(mu_);
  built_.wait(lock, [&] { return closed_ || (queued_.empty() && !building_); });
}

std::vector<pipeKey> pipeState::queuedLog() const {
  std::lock_guard lock(mu_);
  return log_;
}

}  // namespace ruvo::gpu::metal
