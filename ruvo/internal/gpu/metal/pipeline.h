// The renderer's pipelines: the general ones of each target format, and
// pipelines specialised for the classes a batch holds, built by a worker in
// the background and shared by every renderer of a device through a
// process-wide cache. A frame never waits for a build: it draws with the
// general pipeline until the specialised one is ready.
#pragma once

#include <array>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "base/error.h"
#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/gpu/metal/call.h"

namespace ruvo::gpu::metal {

inline constexpr uint64_t kFormat8 = 80;      // BGRA8Unorm
inline constexpr uint64_t kFormatWide = 115;  // RGBA16Float

enum blendMode : int { blendNormal = 0, blendHole = 1, blendOpaque = 2 };

struct pipeKey {
  uint64_t format = 0;
  uint32_t classes = 0;
  bool cont = false;
  int mode = 0;
  auto operator<=>(const pipeKey&) const = default;
};

// An effect's pipeline for one format; none when it could not be made.
struct effectPipe {
  id pipe = nullptr;
  base::Error err;
};

// The pipelines and targets of one pixel format.
struct formatState {
  uint64_t format = kFormat8;
  id pipeline = nullptr, holePipe = nullptr, opaquePipe = nullptr, downPipe = nullptr, blurPipe = nullptr;
  std::array<id, 2> backdrop{};
  id clear = nullptr;
  std::map<const scene::Effect*, effectPipe> effects;
};

// The functions of the shader library as pipelines; the caller owns the
// pipeline it gets.
std::pair<id, base::Error> specialized(id library, std::string_view name, uint32_t classes, bool cont);
std::pair<id, base::Error> newClassPipeline(id device, id library, std::string_view name, uint64_t format,
                                            int mode, uint32_t classes, bool cont);
std::pair<id, base::Error> passPipeline(id device, id library, std::string_view name, uint64_t format);
// A library from precompiled bytes, or null.
id libraryFromData(id device, std::span<const uint8_t> bytes);
// A precompiled library for the embedded shader: only when `sum` is the
// digest of the embedded source and the device takes the bytes; else none,
// and the source is compiled.
id compiledLibraryFrom(id device, std::span<const uint8_t> bytes, std::string_view sum);

// The keys built before any frame asks for them.
std::vector<pipeKey> warmSet(uint64_t format, bool canSpecialize);

class pipeState {
 public:
  pipeState(id device, bool canSpecialize);
  ~pipeState();
  pipeState(const pipeState&) = delete;
  pipeState& operator=(const pipeState&) = delete;

  // Makes the library when needed and f's five pipelines, then starts the
  // worker for f. On failure f holds none of them.
  base::Error makePipelines(formatState& f);
  // The pipeline for a batch of f's targets; never waits.
  id pipeFor(const formatState& f, uint32_t classes, bool cont, int mode);
  id batchPipe(const formatState& f, const Batch& b);
  void startPipelines(const formatState& f);
  // Stops the worker after the build it is running.
  void stopPipelines();
  // Releases f's pipelines (not the process-wide ones).
  static void releaseFormat(formatState& f);

  id library() const { return library_; }
  bool canSpecialize() const { return canSpecialize_; }
  // Batches of the frame being built drawn with a fallback; the UI thread's.
  int64_t fallbacks = 0;

  // Waits until no key is queued or the worker has stopped (tests and
  // benchmarks).
  void waitBuilt();
  // Keys queued since the start, in order (tests).
  std::vector<pipeKey> queuedLog() const;

 private:
  void worker();
  void buildPipeline(const pipeKey& k);
  bool offer(const pipeKey& k);  // under mu_

  id device_;
  bool canSpecialize_;
  id library_ = nullptr;

  mutable std::mutex mu_;
  std::condition_variable cv_, built_;
  std::map<pipeKey, id> ready_;
  std::set<pipeKey> failed_;
  std::set<pipeKey> queued_;
  std::deque<pipeKey> work_;
  std::vector<pipeKey> log_;
  bool started_ = false, closed_ = false, building_ = false;
  std::array<bool, 2> warmed_{};
  std::thread thread_;
};

}  // namespace ruvo::gpu::metal
