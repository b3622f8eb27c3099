// Metal, the Metal parts of Core Animation, and IOSurface for Linux. There is
// no GPU here: MTLCreateSystemDefaultDevice answers nil unless a test switches
// on the recording device, which keeps every object it makes and every call
// made on them (uploaded bytes, pipeline descriptors, passes, bindings,
// scissors, draws) so that tests can check, and replay, what was encoded.
// A library "compiles" by recording its source and answering the functions it
// declares. Tests can also make messages answer nil, compiles fail, command
// buffers end in error, and completion wait.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace compat::metal {

inline constexpr const char* kMetalPath = "/System/Library/Frameworks/Metal.framework/Metal";
inline constexpr const char* kQuartzCorePath = "/System/Library/Frameworks/QuartzCore.framework/QuartzCore";
inline constexpr const char* kIOSurfacePath = "/System/Library/Frameworks/IOSurface.framework/IOSurface";
inline constexpr const char* kCoreVideoPath = "/System/Library/Frameworks/CoreVideo.framework/CoreVideo";

// Defines the classes and enters the symbols (Metal, QuartzCore, IOSurface,
// the dispatch data and run-loop timer functions, and the colour space
// names) into the loader shim, together with the Foundation, CoreFoundation
// and CoreGraphics layers they need. Idempotent, any thread.
void Install();

struct Library {
  std::string source;          // empty for a library made from data
  std::vector<uint8_t> data;   // the bytes of a library made from data
  std::vector<std::string> entries;
  bool constants = false;      // declares function constants
};

struct Function {
  std::string name;
  std::shared_ptr<const Library> library;
  // Boolean constant values by index; empty when made without constants.
  std::vector<std::pair<uint64_t, bool>> constants;
};

struct Blend {
  uint64_t format = 0;
  bool enabled = false;
  uint64_t srcRGB = 1, dstRGB = 0, srcAlpha = 1, dstAlpha = 0;
  friend bool operator==(const Blend&, const Blend&) = default;
};

struct Pipeline {
  std::shared_ptr<const Function> vertex, fragment;
  Blend blend;
};

struct Texture {
  uint64_t format = 0, w = 0, h = 0, usage = 0, storage = 0;
  size_t bpp = 4;
  std::vector<uint8_t> pix;  // rows of bpp × w bytes
  // Each upload's region (x, y, w, h) and bytes taken from the caller.
  std::vector<std::array<uint64_t, 4>> uploads;
  uint64_t uploadedBytes = 0;
  const void* surface = nullptr;  // the IOSurface it shows, if any
  // The shared buffer it reads rows from (pitch bytes apart), if any.
  std::shared_ptr<struct Buffer> buffer;
  uint64_t pitch = 0;
  uint64_t plane = 0;
  bool released = false;
  bool drawable = false;
};

struct Buffer {
  std::vector<uint8_t> bytes;
};

struct Sampler {
  uint64_t minFilter = 0, magFilter = 0;
};

// One encoder call. The fields used depend on the kind.
struct Command {
  enum Kind {
    SetPipeline,        // pipeline
    VertexBytes,        // index, bytes
    VertexBuffer,       // index, offset, bytes (the buffer's content then)
    FragmentBytes,      // index, bytes
    FragmentBuffer,     // index, offset, bytes
    FragmentTexture,    // index, texture (null for nil)
    FragmentSampler,    // index, sampler
    Scissors,           // scissors
    Draw,               // primitive, start, count, instances, base
    End,
  } kind = End;
  uint64_t index = 0, offset = 0;
  std::vector<uint8_t> bytes;
  std::shared_ptr<const Pipeline> pipeline;
  std::shared_ptr<const Texture> texture;
  std::shared_ptr<const Sampler> sampler;
  std::vector<std::array<uint64_t, 4>> scissors;  // x, y, w, h
  uint64_t primitive = 0, start = 0, count = 0, instances = 0, base = 0;
};

struct Pass {
  std::shared_ptr<Texture> target;
  uint64_t load = 0, store = 0;
  std::array<double, 4> clear{0, 0, 0, 1};
  std::vector<Command> commands;
};

struct CommandBuffer {
  std::vector<Pass> passes;
  std::vector<const void*> drawables;  // to present at commit (retained)
  std::shared_ptr<Texture> presented;  // the drawable's texture
  bool committed = false;
  uint64_t status = 0;  // 0 not enqueued, 2 committed, 4 completed, 5 error
  long errorCode = 0;
};

// What the recording device saw, and the faults tests ask for. Guarded by
// Mutex(); the lists only grow until Reset.
struct Recording {
  bool deviceOn = false;
  bool unifiedMemory = true;
  bool supportsFamily = true;
  // Selector names whose sends answer nil (new…, nextDrawable, …).
  std::set<std::string> nil;
  // Library sources containing this text fail to compile ("" = none).
  std::string failCompile;
  // Command buffers committed from now on end with status 5 and this
  // error code (0 = they complete).
  long failCode = 0;
  // While set, committed buffers stay scheduled until Complete().
  bool holdCompletion = false;
  // While set, nextDrawable waits (until ReleaseDrawables).
  bool holdDrawables = false;
  // Only count: encoder calls and uploads are counted, not kept.
  bool countOnly = false;
  uint64_t uploadedBytes = 0;
  int64_t draws = 0;

  std::vector<std::shared_ptr<const Library>> libraries;
  std::vector<std::shared_ptr<const Pipeline>> pipelines;
  std::vector<std::shared_ptr<Texture>> textures;
  std::vector<std::shared_ptr<CommandBuffer>> committed;
  int64_t devices = 0, queues = 0, commandBuffers = 0, transactions = 0;
  // CoreVideo: texture caches made, video textures alive, cache flushes.
  int64_t videoCaches = 0, videoTextures = 0, videoFlushes = 0;
  // Objective-C messages sent to the layer's objects.
  int64_t messages = 0;
};

// What a plain or shape layer of the spinner trees holds.
struct LayerLook {
  bool masksToBounds = false, hidden = false;
  const void* mask = nullptr;  // the mask layer's object
  const void* path = nullptr;  // the shape's path (a Path record)
  std::array<double, 4> fill{}, stroke{}, background{};
  bool hasStroke = false, hasBackground = false;
  double lineWidth = 0, cornerRadius = 0;
  std::string lineCap, cornerCurve;
  // The animation under "motion": key path, from, to, duration, time
  // offset, autoreverses, repeat count, removed on completion.
  std::string animKeyPath;
  double animFrom = 0, animTo = 0, animDuration = 0, animOffset = 0, animRepeat = 0;
  bool animAutoreverses = false, animRemovedOnCompletion = true;
  int animations = 0;  // animations added so far
  std::vector<const void*> sublayerObjects;
};

// A CGPath: its subpaths as point lists.
struct Path {
  std::vector<std::vector<std::array<double, 2>>> subpaths;
};
std::shared_ptr<Path> PathOf(const void* path);

// A Core Animation layer; the Metal layer's fields too.
struct Layer {
  std::array<double, 4> bounds{}, frame{};
  double scale = 1;
  uint64_t autoresizing = 0;
  bool opaque = true;
  uint64_t pixelFormat = 80;
  bool framebufferOnly = true;
  uint64_t maxDrawables = 3;
  bool displaySync = true;
  bool presentsWithTransaction = false;
  const void* colorspace = nullptr;
  const void* device = nullptr;
  uint64_t drawableW = 0, drawableH = 0;
  int sublayers = 0;
  Layer* superlayer = nullptr;
  const void* object = nullptr;
  // The three drawables: handed out, presented by a command buffer not yet
  // committed, the next to try, and their textures.
  std::array<bool, 3> out{}, pendingPresent{};
  size_t next = 0;
  std::array<std::shared_ptr<Texture>, 3> drawables;
  std::array<const void*, 3> textureObjects{};  // retained, one per drawable
  // Every presented drawable's texture, and a copy of it as presented.
  std::vector<std::shared_ptr<Texture>> presented;
  std::vector<Texture> presentedCopies;
  bool flipped = false;
  LayerLook look;
};

// A new CALayer (retain count one) with the given bounds size.
void* NewLayer(double w, double h);
std::shared_ptr<Layer> LayerOf(const void* layer);
// Gives a layer flipped geometry (y down) or not.
void SetFlipped(const void* layer, bool flipped);
void CountMessage();
// A texture object over a record (retain count one).
void* WrapTexture(std::shared_ptr<Texture> t);

std::mutex& Mutex();
Recording& Rec();
// Switches the recording device on (true) or off, clearing what was
// recorded and every fault. While it stays on, MTLCreateSystemDefaultDevice
// answers the same device; switching off and on again makes a new one.
void UseRecordingDevice(bool on);
// Completes every held command buffer.
void Complete();
// Lets waiting nextDrawable calls go on.
void ReleaseDrawables();

// The texture record behind a texture object (null for nil or another kind).
std::shared_ptr<Texture> TextureOf(const void* texture);

// Runs the callback of every added run-loop timer whose fire date is at or
// before now (CFAbsoluteTime seconds), once; answers how many ran.
int FireTimers(double now);
// Moves CFAbsoluteTimeGetCurrent on by seconds.
void AdvanceTime(double seconds);

// IOSurfaces over memory: a new surface (CF reference count one) of w × h
// pixels of four bytes in the given pixel format ('BGRA' = 0x42475241).
const void* NewSurface(int w, int h, uint32_t format);
// A two-plane video surface ('420v'): w × h bytes of luma, then the
// interleaved chroma pairs of (w + 1) / 2 × (h + 1) / 2 samples.
const void* NewVideoSurface(int w, int h);
// A plane's bytes, its length and bytes per row (plane 0 of a one-plane
// surface is the whole surface); null for a plane the surface lacks.
uint8_t* SurfacePlane(const void* surface, uint64_t plane, size_t* len, size_t* bytesPerRow);
// A plane's size in pixels (0 for a plane the surface lacks).
int SurfacePlaneSize(const void* surface, uint64_t plane, bool height);

// CoreVideo's pixel buffers over IOSurfaces: a new buffer (CF reference
// count one) that retains the surface; null without one.
const void* NewPixelBuffer(const void* surface);
uint8_t* SurfaceBytes(const void* surface);
// Whether bytes begin the memory of a surface made by IOSurfaceCreate that
// lives in a System V segment: then its id, its length, and a serial that
// no other surface of the process has (segment ids are reused).
bool SharedSurfaceMemory(const void* bytes, int* shmid, size_t* len, uint64_t* serial);
// Called (on the locking thread) with the serial of such a surface locked
// for writing, before the lock returns: whoever reads the segment from
// another process waits there for the reads under way.
void OnSharedSurfaceLock(void (*fn)(uint64_t serial));
uint32_t SurfacePixelFormat(const void* surface);
// The value of one of CoreVideo's exported constant strings (attachment keys
// and values), by name; null for a name it does not export.
const void* CoreVideoConstant(const char* name);
int32_t SurfaceUseCount(const void* surface);
// Surfaces alive now (made and not yet freed).
int64_t LiveSurfaces();

}  // namespace compat::metal
