// The renderer's way to Metal, Core Animation, Core Graphics, Core
// Foundation and libdispatch: the libraries are opened by path at first use,
// their C functions looked up by name, and Objective-C messages sent through
// objc_msgSend cast to each message's exact type.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ruvo::gpu::metal {

using id = void*;
using SEL = const void*;
using Word = uintptr_t;

struct mtlRegion {
  uint64_t X = 0, Y = 0, Z = 0, W = 0, H = 0, D = 1;
};
struct mtlClearColor {
  double R = 0, G = 0, B = 0, A = 0;
};
struct mtlScissorRect {
  uint64_t X = 0, Y = 0, W = 0, H = 0;
};
struct cgSize {
  double W = 0, H = 0;
};
struct cgRect {
  double X = 0, Y = 0, W = 0, H = 0;
};

// The entry points bound by load.
struct api {
  id (*device)() = nullptr;  // MTLCreateSystemDefaultDevice
  void* (*poolPush)() = nullptr;
  void (*poolPop)(void*) = nullptr;
  void* (*colorSpaceWithName)(const void*) = nullptr;
  void* (*dataCreate)(const void*, size_t, void*, void*) = nullptr;
  void (*dispatchRelease)(void*) = nullptr;
  double (*absoluteTime)() = nullptr;
  void* (*timerCreate)(const void*, double, double, unsigned long, long, void (*)(void*, void*), void*) = nullptr;
  void (*timerSetNext)(void*, double) = nullptr;
  void (*addTimer)(void*, void*, const void*) = nullptr;
  void* (*mainRunLoop)() = nullptr;
  void (*timerInvalidate)(void*) = nullptr;
  void (*cfRelease)(const void*) = nullptr;
  const void* commonModes = nullptr;
  void* msgSend = nullptr;
  void* msgSendStret = nullptr;
  id renderPassDescriptorClass = nullptr;
  SEL setPipeline = nullptr, setFragmentTexture = nullptr, setScissors = nullptr, drawBase = nullptr;
  void* srgb = nullptr;          // CGColorSpaceRef, kept for the process
  void* extendedSRGB = nullptr;  // none when wide colour is unavailable
};

// Loads everything once per process; every later call answers the first
// error again.
base::Error load();
// The entry points (valid after a successful load).
const api& fns();

SEL sel(std::string_view name);
id cls(const char* name);

// Sends a message whose arguments and result are pointer-sized words.
Word sendWords(id obj, std::string_view name, std::initializer_list<Word> args);
template <typename... A>
Word send(id obj, std::string_view name, A... args) {
  static_assert(sizeof...(A) <= 8, "at most 8 word arguments");
  return sendWords(obj, name, {Word(args)...});
}
inline id sendID(id obj, std::string_view name) { return reinterpret_cast<id>(send(obj, name)); }

// Typed forms for messages that pass or return records or floats.
template <typename R, typename... A>
R sendTyped(id obj, SEL s, A... args) {
  return reinterpret_cast<R (*)(id, SEL, A...)>(fns().msgSend)(obj, s, args...);
}
void replaceRegion(id texture, const mtlRegion& r, uint64_t level, const void* bytes, uint64_t bytesPerRow);
void setClearColor(id attachment, const mtlClearColor& c);
void setDrawableSize(id layer, const cgSize& s);
void setFrame(id layer, const cgRect& r);
void setContentsScale(id layer, double scale);
cgRect bounds(id layer);

// Runs f inside an autorelease pool, popped on every way out.
void pool(const std::function<void()>& f);
// An autoreleased NSString of the text.
id nsString(std::string_view text);
// The error object's description, or "unknown error".
std::string describe(id err);
// "metal: no <what>" for a null object, "metal: <what> has no <name>" for
// the first message it does not answer.
base::Error need(id obj, std::string_view what, std::initializer_list<std::string_view> names);
bool respondsTo(id obj, std::string_view name);
// Releases ref when set and clears it.
void release(id& ref);

}  // namespace ruvo::gpu::metal
