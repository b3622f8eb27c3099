// Native modules: dynamic libraries exporting a fixed set of C entry points
// ("ruvo_" + symbol + "_" + entry). A module is loaded on first use; its
// objects are created, called (synchronously, asynchronously with
// cancellation, or directly with machine words) and closed here, and calls
// that must run on the application's main thread are kept there. The module
// calls back into the host through one callback.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ruvo/internal/platform/menu.h"
#include "ruvo/native/record.h"

namespace ruvo::platform {
class Surface;
class WebView;
}  // namespace ruvo::platform

namespace ruvo::native {

using Flags = int;
// The object's calls, closing and release run on the main thread.
inline constexpr Flags MainThread = 1;

struct Loaded;

// The most words a direct call passes after the handle.
inline constexpr size_t kMaxDirectWords = 16;

// One static record per module, declared by its binding.
struct Module {
  std::string Name{}, Symbol{}, Dir{};
  std::vector<std::string> Langs{};
  std::string MinMacOS{};
  std::vector<base::Error> Errors{};
  std::vector<std::string> Deps{};

  // The one load attempt.
  std::once_flag loadOnce{};
  std::shared_ptr<Loaded> loaded{};
  base::Error loadErr{};
};

// Records the module under its name so others can name it in Deps.
void Register(Module& m);

// Loads the module once; later calls repeat the outcome.
base::Error Load(Module& m);

class Object {
 public:
  Object() = default;  // no object

  base::Result<Decoder> Call(std::string_view method, Flags flags = 0, EncoderPtr enc = nullptr) const;
  base::Result<Decoder> CallContext(const base::Context& ctx, std::string_view method, Flags flags = 0,
                                    EncoderPtr enc = nullptr) const;
  // A direct call with the handle followed by up to kMaxDirectWords plain
  // words: 0 when it cannot be made (also for more words).
  Word Direct(std::string_view name, std::initializer_list<Word> words = {}) const;
  // Opens a subscription object; its Close closes the subscription.
  Object Subscribe(std::string_view method, Flags flags, EncoderPtr enc, base::Error* err,
                   std::vector<uint64_t> hostValues = {}) const;
  // Only the first close acts.
  base::Error Close() const;

  uint64_t View() const;    // the handle while open, else 0
  uint64_t Handle() const;  // the handle, 0 for no object
  Module* module() const;
  explicit operator bool() const { return s_ != nullptr; }

  struct State;

 private:
  explicit Object(std::shared_ptr<State> s) : s_(std::move(s)) {}
  friend base::Result<Object> New(Module& m, std::string_view kind, Flags flags);
  friend Object ObjectFor(Module& m, uint64_t handle, Flags flags);
  std::shared_ptr<State> s_;
};

// Creates a module object of that kind ("new_" + kind).
base::Result<Object> New(Module& m, std::string_view kind, Flags flags = 0);
// An object for a handle the host already has; none for handle 0. Its
// release is arranged as for New.
Object ObjectFor(Module& m, uint64_t handle, Flags flags = 0);

// A host function exposed to modules under an id. A module's notification
// for it (callback kind 3) is queued and run later, in order, on the main
// thread once the app is ready (before that on the queue's own worker).
using HostFunc = std::function<void(Decoder&)>;
uint64_t Expose(HostFunc f);
// Removes host values exposed to modules; notifications already queued for
// them are dropped.
void Forget(std::initializer_list<uint64_t> ids);
void Forget(const std::vector<uint64_t>& ids);

// What the protocol asks of the running application; by default the current
// application and its main-thread queue. Tests install their own.
struct Host {
  std::function<bool()> ready;
  // Runs f on the main thread and waits; false when the queue took no work.
  std::function<bool(std::function<void()>)> onMain;
  std::function<void(std::function<void()>)> whenReady;
};
Host DefaultHost();
void SetHost(Host h);

// The toolkit's embed hook: places a module object's native view into a
// window surface, recording the leave action under the view's handle.
std::shared_ptr<platform::WebView> EmbedNativeView(platform::Surface* surface, platform::NativeHandle view,
                                                   std::function<void()> leave);

// The callback handed to every module (exposed for tests).
extern "C" Word ruvoNativeCallback(Word kind, Word a, Word b, Word data, Word len);

}  // namespace ruvo::native
