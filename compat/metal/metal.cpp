/*
 * Answers Metal's calls with Objective-C classes built at run time, which draw nothing and write
 * down what they were asked. Install sets them up and registers the function that gives out the
 * device; from there the device makes libraries, pipelines and textures, and its queue makes
 * command buffers. Each object wraps a shared C++ record in a Holder, encoders append commands to
 * their buffer's pass, and commit files the buffer in the Recording. One non-recursive mutex
 * guards that Recording, so a helper that locks must not be called with it held.
 */
#include "compat/metal/metal.h"

#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <regex>

#include "compat/coretext/ctapi.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"
#include "compat/system/runloop.h"

namespace compat::metal {

void presentedByCommandBuffer(const void* drawable);
void markPendingPresent(const void* drawable, bool on);

namespace {

namespace fd = compat::foundation;
using fd::method;

// Woken when Complete finishes held command buffers and when the recording device is switched;
// cbWaitCompleted sleeps on it.
std::condition_variable& completion() {
  static std::condition_variable cv;
  return cv;
}

// Counts one message and tells whether the test asked it to answer nil.
bool answersNil(const char* sel) {
  std::lock_guard lock(Mutex());
  // The message counts even when the answer will be nil. The lock ends with this function, so
  // callers can take it again afterwards.
  Rec().messages++;
  return Rec().nil.count(sel) != 0;
}
void counted() {
  std::lock_guard lock(Mutex());
  Rec().messages++;
}

template <typename T>
struct Holder : fd::Impl {
  // Shared so that the Recording, and other records that refer to this one, can keep it after the
  // Objective-C object has been released.
  std::shared_ptr<T> v = std::make_shared<T>();
};

template <typename T>
std::shared_ptr<T> of(id obj) {
  if (!obj) return nullptr;
  // The cast checks the kind at run time: an object of another kind gives null, just as nil does,
  // so the callers need one test for both.
  auto* h = dynamic_cast<Holder<T>*>(fd::implOf(obj));
  return h ? h->v : nullptr;
}

// alloc gives an empty box; init fills it.
template <typename T>
id initHolder(id self, SEL) {
  counted();
  auto* b = reinterpret_cast<fd::Box*>(self);
  // Calling init again keeps the record that is already there, along with what was set in it.
  if (!b->impl) b->impl = new Holder<T>;
  return self;
}

template <typename T>
id make(Class cls, std::shared_ptr<T> v = nullptr) {
  // Without a record passed in, the default one the Holder builds is kept. The caller owns the one
  // reference to the result, so methods that should not give ownership away autorelease it.
  auto* h = new Holder<T>;
  if (v) h->v = std::move(v);
  return fd::makeObject(cls, h);
}

size_t bytesPerPixel(uint64_t format) {
  // Sizes both pixel memory and row checks. A format that is not listed counts as 4 bytes, so a
  // new format of another size needs a line here, or its uploads would be measured wrongly.
  switch (format) {
    case 10: return 1;    // R8Unorm
    case 30: return 2;    // RG8Unorm
    case 115: return 8;   // RGBA16Float
    case 125: return 16;  // RGBA32Float
    default: return 4;
  }
}

// Serves pipeline and pass descriptors alike: a pipeline reads the blend part, a pass the texture,
// the load and store actions and the clear colour. The clear colour starts as opaque black.
struct Attachment {
  Blend blend;
  std::shared_ptr<Texture> texture;
  uint64_t load = 0, store = 0;
  std::array<double, 4> clear{0, 0, 0, 1};
};
struct PipelineDescriptor {
  std::shared_ptr<const Function> vertex, fragment;
  // Held by pointer because each colorAttachments call wraps this same record in new objects. What
  // is set through such a wrapper must reach the descriptor, which a copy would prevent.
  std::shared_ptr<Attachment> color = std::make_shared<Attachment>();
};
struct PassDescriptor {
  std::shared_ptr<Attachment> color = std::make_shared<Attachment>();
};
struct Attachments {
  std::shared_ptr<Attachment> first;
};
struct ConstantValues {
  // Pairs of index and value. setConstant keeps at most one pair for an index.
  std::vector<std::pair<uint64_t, bool>> values;
};
struct TextureDescriptor {
  uint64_t format = 0, w = 0, h = 0, usage = 1, storage = 0;
};
struct SamplerDescriptor {
  uint64_t minFilter = 0, magFilter = 0;
};
// Devices and queues carry no state of their own; what they do goes into the Recording.
struct Device {};
struct Queue {};
struct Encoder {
  std::shared_ptr<CommandBuffer> cb;
  // An index and not a pointer, since the buffer's list of passes may move in memory when another
  // encoder adds one.
  size_t pass = 0;
  bool ended = false;
};
struct Count {
  uint64_t n = 0;
};

struct Classes {
  Class device, queue, library, function, constantValues, pipelineDescriptor, attachments, attachment, pipeline,
      samplerDescriptor, sampler, textureDescriptor, texture, buffer, commandBuffer, passDescriptor, encoder,
      count;
};
const Classes& cls();

id error(long code, const char* text) {
  const void* key = NSLocalizedDescriptionKey;
  id value = fd::NewString(text);
  const void* valueRef = value;
  id domain = fd::NewString("MTLLibraryErrorDomain");
  // The dictionary retains the text through the standard callbacks, and the error keeps what it
  // needs of its arguments. That is why the three local references can be dropped once the error
  // exists.
  CFDictionaryRef info = CFDictionaryCreate(nullptr, &key, &valueRef, 1,
                                                    &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks);
  id e = fd::send<id, id, long, const void*>(reinterpret_cast<id>(objc_getClass("NSError")),
                                    sel_registerName("errorWithDomain:code:userInfo:"), domain, code, info);
  objc_release(value);
  objc_release(domain);
  CFRelease(info);
  return e;
}

void setError(id* out, long code, const char* text) {
  // The caller may pass no place for the error. The error is autoreleased, so a caller who wants
  // to keep it has to retain it.
  if (out) *out = error(code, text);
}

// Device.

id deviceNewCommandQueue(id, SEL) {
  // answersNil has let go of the mutex by the time it returns, so taking it on the next line does
  // not deadlock. The other makers follow the same order.
  if (answersNil("newCommandQueue")) return nullptr;
  std::lock_guard lock(Mutex());
  Rec().queues++;
  return make<Queue>(cls().queue);
}

std::vector<std::string> entriesOf(const std::string& src) {
  // Finds entry points by their text: a stage word, a return type, then a name before a
  // parenthesis. From "fragment float4 fs_main(" it captures fs_main. The expression is compiled
  // once and reused.
  static const std::regex re(R"(\b(?:vertex|fragment|kernel)\s+[\w:<>, ]+?\s+(\w+)\s*\()");
  std::vector<std::string> out;
  for (std::sregex_iterator it(src.begin(), src.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

id newLibrary(std::shared_ptr<Library> lib, id* err) {
  {
    std::lock_guard lock(Mutex());
    const std::string& fail = Rec().failCompile;
    // The empty test matters, because searching for an empty string succeeds in any text and would
    // refuse every library. A library from data leaves source empty, so this setting does not
    // refuse it.
    if (!fail.empty() && lib->source.find(fail) != std::string::npos) {
      setError(err, 3, "program_source: error: the recording device refuses this source");
      return nullptr;
    }
    // The Recording keeps a reference of its own, so the source can still be read after the
    // renderer releases the library.
    Rec().libraries.push_back(lib);
  }
  return make<Library>(cls().library, std::move(lib));
}

id deviceNewLibraryWithSource(id, SEL, id source, id, id* err) {
  if (answersNil("newLibraryWithSource:options:error:")) {
    setError(err, 1, "no library");
    return nullptr;
  }
  auto lib = std::make_shared<Library>();
  lib->source = fd::StringText(source);
  lib->entries = entriesOf(lib->source);
  // Whether the source declares function constants at all; functionConstants turns this into its
  // count.
  lib->constants = lib->source.find("function_constant(") != std::string::npos;
  return newLibrary(std::move(lib), err);
}

// A library from data answers the entries of the source it was made from,
// when the bytes are that source's text; otherwise none.
id deviceNewLibraryWithData(id, SEL, const void* data, id* err) {
  if (answersNil("newLibraryWithData:error:")) {
    setError(err, 1, "no library");
    return nullptr;
  }
  auto lib = std::make_shared<Library>();
  auto* bytes = static_cast<const uint8_t*>(CFDataGetBytePtr(static_cast<CFDataRef>(data)));
  // The bytes are copied, so the caller's data may go away afterwards. The text made from them is
  // used for the search and then dropped.
  lib->data.assign(bytes, bytes + CFDataGetLength(static_cast<CFDataRef>(data)));
  std::string text(lib->data.begin(), lib->data.end());
  lib->entries = entriesOf(text);
  lib->constants = text.find("function_constant(") != std::string::npos;
  return newLibrary(std::move(lib), err);
}

id deviceNewPipeline(id, SEL, id desc, id* err) {
  if (answersNil("newRenderPipelineStateWithDescriptor:error:")) {
    setError(err, 2, "no pipeline");
    return nullptr;
  }
  auto d = of<PipelineDescriptor>(desc);
  // A function of the wrong kind was already stored as null by the setters, so this refuses it in
  // the same way as a missing one.
  if (!d || !d->vertex || !d->fragment) {
    setError(err, 2, "a pipeline needs a vertex and a fragment function");
    return nullptr;
  }
  auto p = std::make_shared<Pipeline>();
  p->vertex = d->vertex;
  p->fragment = d->fragment;
  // The blend state is copied by value. Changing the descriptor afterwards and using it for the
  // next pipeline leaves this one as it was.
  p->blend = d->color->blend;
  std::lock_guard lock(Mutex());
  Rec().pipelines.push_back(p);
  return make<Pipeline>(cls().pipeline, std::const_pointer_cast<Pipeline>(p));
}

id deviceNewSampler(id, SEL, id desc) {
  if (answersNil("newSamplerStateWithDescriptor:")) return nullptr;
  auto d = of<SamplerDescriptor>(desc);
  auto s = std::make_shared<Sampler>();
  // Without a usable descriptor the sampler is still made, with the filters a fresh Sampler has.
  if (d) s->minFilter = d->minFilter, s->magFilter = d->magFilter;
  return make<Sampler>(cls().sampler, s);
}

std::shared_ptr<Texture> textureFrom(const TextureDescriptor& d) {
  // Fills in the description but no pixels, because the three callers differ: one allocates zeroed
  // memory, one copies a surface plane and one refers to a buffer.
  auto t = std::make_shared<Texture>();
  t->format = d.format;
  t->w = d.w;
  t->h = d.h;
  t->usage = d.usage;
  t->storage = d.storage;
  t->bpp = bytesPerPixel(d.format);
  return t;
}

id deviceNewTexture(id, SEL, id desc) {
  if (answersNil("newTextureWithDescriptor:")) return nullptr;
  auto d = of<TextureDescriptor>(desc);
  // Checked before the allocation below, which multiplies these sizes. A side of 16384 is accepted
  // and 16385 is refused.
  if (!d || d->w == 0 || d->h == 0 || d->w > 16384 || d->h > 16384) return nullptr;
  auto t = textureFrom(*d);
  t->pix.assign(t->bpp * d->w * d->h, 0);
  std::lock_guard lock(Mutex());
  Rec().textures.push_back(t);
  return make<Texture>(cls().texture, t);
}

id deviceNewTextureOnSurface(id, SEL, id desc, const void* surface, uint64_t plane) {
  if (answersNil("newTextureWithDescriptor:iosurface:plane:")) return nullptr;
  auto d = of<TextureDescriptor>(desc);
  if (!d || !surface || d->w == 0 || d->h == 0) return nullptr;
  auto t = textureFrom(*d);
  t->surface = surface;
  t->plane = plane;
  // The texture reads the plane's memory as it is now, row by row; rows
  // the plane does not hold stay zero.
  size_t len = 0, rowBytes = 0;
  const uint8_t* bytes = SurfacePlane(surface, plane, &len, &rowBytes);
  size_t row = size_t(t->bpp * d->w);
  t->pix.assign(row * size_t(d->h), 0);
  // Each copy is the least of the texture's row, the plane's row and the bytes left. With 100-byte
  // texture rows, 128-byte plane rows and 960 bytes in all, row 7 starts at 896 and copies the
  // last 64 bytes; the loop stops at row 8, as 1024 is past the end.
  for (size_t y = 0; bytes && y < size_t(d->h) && y * rowBytes < len; y++)
    std::memcpy(t->pix.data() + y * row, bytes + y * rowBytes, std::min({row, rowBytes, len - y * rowBytes}));
  std::lock_guard lock(Mutex());
  Rec().textures.push_back(t);
  return make<Texture>(cls().texture, t);
}

id deviceNewBuffer(id, SEL, uint64_t length, uint64_t) {
  if (answersNil("newBufferWithLength:options:")) return nullptr;
  auto b = std::make_shared<Buffer>();
  // The length is fixed here. Nothing below resizes the bytes, so the pointer that contents gives
  // stays good while the record lives.
  b->bytes.assign(length, 0);
  return make<Buffer>(cls().buffer, b);
}

id deviceNewBufferWithBytes(id, SEL, const void* bytes, uint64_t length, uint64_t) {
  if (answersNil("newBufferWithBytes:length:options:")) return nullptr;
  auto b = std::make_shared<Buffer>();
  auto* p = static_cast<const uint8_t*>(bytes);
  // Copied at once, so the caller can reuse its memory as soon as this returns.
  b->bytes.assign(p, p + length);
  return make<Buffer>(cls().buffer, b);
}

uint64_t deviceAlignment(id, SEL, uint64_t) {
  counted();
  // The same answer for each pixel format: the alignment a caller has to keep for rows of a
  // texture laid over a buffer.
  return 256;
}

id bufferNewTexture(id self, SEL, id desc, uint64_t offset, uint64_t pitch) {
  if (answersNil("newTextureWithDescriptor:offset:bytesPerRow:")) return nullptr;
  auto b = of<Buffer>(self);
  auto d = of<TextureDescriptor>(desc);
  if (!b || !d || d->w == 0 || d->h == 0) return nullptr;
  auto t = textureFrom(*d);
  // The order matters. The first test makes pitch at least one pixel wide, so the division cannot
  // be by zero, and the second keeps the subtraction from wrapping. With 1024 bytes, offset 256
  // and pitch 256, 768 / 256 = 3 rows fit, so a height of 4 is refused.
  if (pitch < t->bpp * d->w || offset > b->bytes.size() || (b->bytes.size() - offset) / pitch < d->h) return nullptr;
  // The texture gets no pixels of its own. It shares the buffer's record, which therefore outlives
  // the buffer object if the texture is still held.
  t->buffer = b;
  t->pitch = pitch;
  std::lock_guard lock(Mutex());
  Rec().textures.push_back(t);
  return make<Texture>(cls().texture, t);
}

bool deviceSupportsFamily(id, SEL, long) {
  // Has to finish before the lock below, as it takes the same mutex. The family asked for makes no
  // difference: one setting answers for all.
  counted();
  std::lock_guard lock(Mutex());
  return Rec().supportsFamily;
}
bool deviceUnified(id, SEL) {
  counted();
  std::lock_guard lock(Mutex());
  return Rec().unifiedMemory;
}

// Libraries and functions.

id libraryNewFunction(id self, SEL, id name) {
  if (answersNil("newFunctionWithName:")) return nullptr;
  auto lib = of<Library>(self);
  std::string n = fd::StringText(name);
  // The name must match an entry found in the library's text exactly; anything else is nil, as is
  // a receiver without a library record.
  if (!lib || std::find(lib->entries.begin(), lib->entries.end(), n) == lib->entries.end()) return nullptr;
  auto f = std::make_shared<Function>();
  f->name = n;
  // Keeps the library's record alive through the function, so a pipeline in the Recording still
  // leads back to its source.
  f->library = lib;
  return make<Function>(cls().function, f);
}

id libraryNewFunctionWithConstants(id self, SEL, id name, id values, id* err) {
  if (answersNil("newFunctionWithName:constantValues:error:")) {
    setError(err, 1, "no function");
    return nullptr;
  }
  auto lib = of<Library>(self);
  std::string n = fd::StringText(name);
  if (!lib || std::find(lib->entries.begin(), lib->entries.end(), n) == lib->entries.end()) {
    setError(err, 1, "no such function");
    return nullptr;
  }
  auto f = std::make_shared<Function>();
  f->name = n;
  f->library = lib;
  // The pairs are copied, so setting more constants on the same object afterwards does not change
  // this function.
  if (auto v = of<ConstantValues>(values)) f->constants = v->values;
  return make<Function>(cls().function, f);
}

id functionConstants(id self, SEL) {
  counted();
  auto f = of<Function>(self);
  auto c = std::make_shared<Count>();
  // The count is 8 or 0. It tells whether the library declares function constants, not how many
  // there are.
  c->n = f && f->library && f->library->constants ? 8 : 0;
  return objc_autorelease(make<Count>(cls().count, c));
}

uint64_t countOf(id self, SEL) {
  counted();
  auto c = of<Count>(self);
  return c ? c->n : 0;
}

void setConstant(id self, SEL, const void* value, uint64_t, uint64_t index) {
  counted();
  auto v = of<ConstantValues>(self);
  if (!v || !value) return;
  // Reads one bool whatever type is passed, so value must point to a bool.
  bool b = *static_cast<const bool*>(value);
  for (auto& [i, x] : v->values)
    if (i == index) {
      // Setting an index again replaces its value: 3 = true and then 3 = false leaves the single
      // pair (3, false).
      x = b;
      return;
    }
  v->values.emplace_back(index, b);
}

// Pipeline descriptors and their colour attachments.

void pdSetVertex(id self, SEL, id fn) {
  counted();
  // Stores the function's record, not the object, so the caller may release the function right
  // after setting it.
  if (auto d = of<PipelineDescriptor>(self)) d->vertex = of<Function>(fn);
}
void pdSetFragment(id self, SEL, id fn) {
  counted();
  if (auto d = of<PipelineDescriptor>(self)) d->fragment = of<Function>(fn);
}
id attachmentsOf(std::shared_ptr<Attachment> a) {
  auto h = std::make_shared<Attachments>();
  h->first = std::move(a);
  return objc_autorelease(make<Attachments>(cls().attachments, h));
}
id pdColorAttachments(id self, SEL) {
  counted();
  auto d = of<PipelineDescriptor>(self);
  return d ? attachmentsOf(d->color) : nullptr;
}
id passColorAttachments(id self, SEL) {
  counted();
  auto d = of<PassDescriptor>(self);
  return d ? attachmentsOf(d->color) : nullptr;
}
id attachmentAt(id self, SEL, uint64_t i) {
  counted();
  auto a = of<Attachments>(self);
  // Any other index gives nil, and messages sent to nil do nothing, so settings for further
  // targets are dropped.
  if (!a || i != 0) return nullptr;  // one colour target is all the renderer uses
  return objc_autorelease(make<Attachment>(cls().attachment, a->first));
}

// Each setter writes straight into the shared attachment and so into the descriptor it came from.
// These writes take no lock; the call to counted has already let go of it.
#define ATTACH_SETTER(fn, field)            \
  void fn(id self, SEL, uint64_t v) {       \
    counted();                              \
    if (auto a = of<Attachment>(self)) a->field = v; \
  }
ATTACH_SETTER(atSetPixelFormat, blend.format)
ATTACH_SETTER(atSetSrcRGB, blend.srcRGB)
ATTACH_SETTER(atSetDstRGB, blend.dstRGB)
ATTACH_SETTER(atSetSrcAlpha, blend.srcAlpha)
ATTACH_SETTER(atSetDstAlpha, blend.dstAlpha)
ATTACH_SETTER(atSetLoad, load)
ATTACH_SETTER(atSetStore, store)
#undef ATTACH_SETTER
void atSetBlending(id self, SEL, bool on) {
  counted();
  if (auto a = of<Attachment>(self)) a->blend.enabled = on;
}
void atSetTexture(id self, SEL, id tex) {
  counted();
  // An object that is not a texture clears the target, and cbEncoder then refuses to open a pass
  // with this descriptor.
  if (auto a = of<Attachment>(self)) a->texture = of<Texture>(tex);
}
// Passed by value as {MTLClearColor=dddd}, so it must remain four doubles in the order red, green,
// blue, alpha.
struct ClearColor {
  double r, g, b, a;
};
void atSetClear(id self, SEL, ClearColor c) {
  counted();
  if (auto a = of<Attachment>(self)) a->clear = {c.r, c.g, c.b, c.a};
}

// Samplers and texture descriptors.

void sdSetMin(id self, SEL, uint64_t v) {
  counted();
  if (auto d = of<SamplerDescriptor>(self)) d->minFilter = v;
}
void sdSetMag(id self, SEL, uint64_t v) {
  counted();
  if (auto d = of<SamplerDescriptor>(self)) d->magFilter = v;
}

id texture2D(id, SEL, uint64_t format, uint64_t w, uint64_t h, bool) {
  if (answersNil("texture2DDescriptorWithPixelFormat:width:height:mipmapped:")) return nullptr;
  // Usage and storage keep their defaults until the caller sets them. The mipmapped flag is not
  // recorded.
  auto d = std::make_shared<TextureDescriptor>();
  d->format = format;
  d->w = w;
  d->h = h;
  return objc_autorelease(make<TextureDescriptor>(cls().textureDescriptor, d));
}
void tdSetUsage(id self, SEL, uint64_t v) {
  counted();
  if (auto d = of<TextureDescriptor>(self)) d->usage = v;
}
void tdSetStorage(id self, SEL, uint64_t v) {
  counted();
  if (auto d = of<TextureDescriptor>(self)) d->storage = v;
}

// Textures.

struct Region {
  uint64_t x, y, z, w, h, d;
};
void textureReplace(id self, SEL, Region r, uint64_t, const void* bytes, uint64_t bytesPerRow) {
  counted();
  auto t = of<Texture>(self);
  if (!t || !bytes) return;
  std::lock_guard lock(Mutex());
  // Out-of-range regions are a fault of the caller; the device ignores them
  // rather than write outside the texture.
  if (r.x > t->w || r.y > t->h || r.w > t->w - r.x || r.h > t->h - r.y || bytesPerRow < r.w * t->bpp) return;
  // Counted before the countOnly test, so upload totals are kept even when no pixels are copied.
  Rec().uploadedBytes += r.w * r.h * t->bpp;
  if (Rec().countOnly) return;
  auto* src = static_cast<const uint8_t*>(bytes);
  // Source rows are bytesPerRow apart and texture rows are packed. At 4 bytes a pixel in a texture
  // 256 wide, a region at x = 10, y = 2 starts at (2 * 256 + 10) * 4 = 2088.
  for (uint64_t row = 0; row < r.h; row++)
    std::memcpy(t->pix.data() + ((r.y + row) * t->w + r.x) * t->bpp, src + row * bytesPerRow, r.w * t->bpp);
  t->uploads.push_back({r.x, r.y, r.w, r.h});
  t->uploadedBytes += r.w * r.h * t->bpp;
}
uint64_t textureWidth(id self, SEL) {
  counted();
  auto t = of<Texture>(self);
  return t ? t->w : 0;
}
uint64_t textureHeight(id self, SEL) {
  counted();
  auto t = of<Texture>(self);
  return t ? t->h : 0;
}
void textureDealloc(id self, SEL) {
  if (auto t = of<Texture>(self)) {
    std::lock_guard lock(Mutex());
    // The record may live on in the Recording, so this flag is how a reader learns that the
    // renderer has let the texture object go.
    t->released = true;
  }
  delete reinterpret_cast<fd::Box*>(self)->impl;
  reinterpret_cast<fd::Box*>(self)->impl = nullptr;
  object_dispose(self);
}

void* bufferContents(id self, SEL) {
  counted();
  auto b = of<Buffer>(self);
  // Points into the record's own bytes, so what the renderer writes there is what a later bind
  // copies.
  return b ? b->bytes.data() : nullptr;
}
uint64_t bufferLength(id self, SEL) {
  counted();
  auto b = of<Buffer>(self);
  return b ? b->bytes.size() : 0;
}

// Command queues, command buffers and passes.

id queueCommandBuffer(id, SEL) {
  if (answersNil("commandBuffer")) return nullptr;
  {
    std::lock_guard lock(Mutex());
    Rec().commandBuffers++;
  }
  return objc_autorelease(make<CommandBuffer>(cls().commandBuffer));
}

id passDescriptor(id, SEL) {
  if (answersNil("renderPassDescriptor")) return nullptr;
  return objc_autorelease(make<PassDescriptor>(cls().passDescriptor));
}

id cbEncoder(id self, SEL, id desc) {
  if (answersNil("renderCommandEncoderWithDescriptor:")) return nullptr;
  auto cb = of<CommandBuffer>(self);
  auto d = of<PassDescriptor>(desc);
  // A pass without a colour texture gets no encoder, and nothing is added to the command buffer.
  if (!cb || !d || !d->color->texture) return nullptr;
  std::lock_guard lock(Mutex());
  Pass p;
  // The settings are copied when the encoder opens. The renderer can then change the same
  // descriptor for its next pass without altering this one.
  p.target = d->color->texture;
  p.load = d->color->load;
  p.store = d->color->store;
  p.clear = d->color->clear;
  cb->passes.push_back(std::move(p));
  auto e = std::make_shared<Encoder>();
  e->cb = cb;
  e->pass = cb->passes.size() - 1;
  return objc_autorelease(make<Encoder>(cls().encoder, e));
}

void cbCommit(id self, SEL) {
  counted();
  auto cb = of<CommandBuffer>(self);
  if (!cb) return;
  std::vector<const void*> show;
  {
    std::lock_guard lock(Mutex());
    // Emptying the list means a second commit has no drawables left to show or release.
    show.swap(cb->drawables);
    // Needs the lock held, while showing the drawables below needs it free, hence the two steps.
    // The buffer still holds its references in between, so no drawable can be destroyed after its
    // flag is cleared and before it is shown.
    for (const void* d : show) markPendingPresent(d, false);
  }
  for (const void* d : show) {
    presentedByCommandBuffer(d);
    objc_release(static_cast<id>(const_cast<void*>(d)));
  }
  std::lock_guard lock(Mutex());
  cb->committed = true;
  if (!Rec().countOnly) Rec().committed.push_back(cb);
  // While completion is held the buffer stays at 2, and Complete moves it on later. Its drawables
  // have been shown by then, as showing does not wait for completion.
  if (Rec().holdCompletion) {
    cb->status = 2;
    return;
  }
  // 5 is the status for which cbError answers an error; 4 is a finish without one. Both satisfy
  // the test for 4 or more in cbWaitCompleted.
  cb->status = Rec().failCode ? 5 : 4;
  cb->errorCode = Rec().failCode;
}

void cbPresent(id self, SEL, id drawable) {
  counted();
  auto cb = of<CommandBuffer>(self);
  if (!cb || !drawable) return;
  // Asked before the lock is taken, because the drawable's texture method counts a message and so
  // locks Mutex() itself.
  id tex = fd::send<id>(drawable, sel_registerName("texture"));
  // This reference is held in the buffer's list and released by cbCommit once the drawable has
  // been shown.
  objc_retain(drawable);
  std::lock_guard lock(Mutex());
  cb->presented = of<Texture>(tex);
  cb->drawables.push_back(drawable);
  markPendingPresent(drawable, true);
}

void cbWaitScheduled(id, SEL) { counted(); }
void cbWaitCompleted(id self, SEL) {
  counted();
  auto cb = of<CommandBuffer>(self);
  if (!cb) return;
  std::unique_lock lock(Mutex());
  // A buffer that was never committed returns at once, since nothing would ever finish it. A held
  // one sleeps until Complete sets its status.
  completion().wait(lock, [&] { return !cb->committed || cb->status >= 4; });
}
uint64_t cbStatus(id self, SEL) {
  counted();
  auto cb = of<CommandBuffer>(self);
  std::lock_guard lock(Mutex());
  return cb ? cb->status : 0;
}
id cbError(id self, SEL) {
  counted();
  auto cb = of<CommandBuffer>(self);
  long code;
  {
    std::lock_guard lock(Mutex());
    if (!cb || cb->status != 5) return nullptr;
    // The code is read under the lock, but the error is built after it, so no Foundation calls are
    // made with the mutex held.
    code = cb->errorCode;
  }
  return error(code, code == 2 ? "Caused GPU Timeout Error" : "Command buffer failed");  // autoreleased
}

// Render encoders.

Command* push(id self, Command::Kind k) {
  // The caller holds Mutex(). The result points into the pass's list and is good until the next
  // command is added, so callers fill it in under that same lock. After the end of encoding,
  // commands are neither counted nor recorded.
  auto e = of<Encoder>(self);
  if (!e || e->ended) return nullptr;
  Rec().messages++;
  if (k == Command::Draw) Rec().draws++;
  if (Rec().countOnly) {
    // encEnd sets this flag only when it gets a command back. With nothing recorded there is none,
    // so the end has to be marked here.
    if (k == Command::End) e->ended = true;
    return nullptr;
  }
  auto& cmds = e->cb->passes[e->pass].commands;
  Command c;
  c.kind = k;
  cmds.push_back(std::move(c));
  return &cmds.back();
}

void encPipeline(id self, SEL, id p) {
  std::lock_guard lock(Mutex());
  if (auto* c = push(self, Command::SetPipeline)) c->pipeline = of<Pipeline>(p);
}
void encBytes(id self, Command::Kind k, const void* bytes, uint64_t len, uint64_t index) {
  std::lock_guard lock(Mutex());
  if (auto* c = push(self, k)) {
    c->index = index;
    auto* p = static_cast<const uint8_t*>(bytes);
    // With null bytes the command is still recorded with its index, but without content.
    if (p) c->bytes.assign(p, p + len);
  }
}
void encVertexBytes(id self, SEL, const void* bytes, uint64_t len, uint64_t index) {
  encBytes(self, Command::VertexBytes, bytes, len, index);
}
void encFragmentBytes(id self, SEL, const void* bytes, uint64_t len, uint64_t index) {
  encBytes(self, Command::FragmentBytes, bytes, len, index);
}
void encBuffer(id self, Command::Kind k, id buf, uint64_t offset, uint64_t index) {
  // Looked up once here; a null result, as for nil, still records the bind with its index and
  // offset.
  auto b = of<Buffer>(buf);
  std::lock_guard lock(Mutex());
  if (auto* c = push(self, k)) {
    c->index = index;
    c->offset = offset;
    // The content as it is when bound; the renderer fills a buffer before
    // binding it and does not touch it again in that frame.
    if (b && offset <= b->bytes.size()) c->bytes.assign(b->bytes.begin() + offset, b->bytes.end());
  }
}
void encVertexBuffer(id self, SEL, id buf, uint64_t offset, uint64_t index) {
  encBuffer(self, Command::VertexBuffer, buf, offset, index);
}
void encFragmentBuffer(id self, SEL, id buf, uint64_t offset, uint64_t index) {
  encBuffer(self, Command::FragmentBuffer, buf, offset, index);
}
void encTexture(id self, SEL, id tex, uint64_t index) {
  auto t = of<Texture>(tex);
  std::lock_guard lock(Mutex());
  if (auto* c = push(self, Command::FragmentTexture)) {
    c->index = index;
    c->texture = t;
  }
}
void encSampler(id self, SEL, id s, uint64_t index) {
  auto v = of<Sampler>(s);
  std::lock_guard lock(Mutex());
  if (auto* c = push(self, Command::FragmentSampler)) {
    c->index = index;
    c->sampler = v;
  }
}
void encScissors(id self, SEL, const uint64_t* rects, uint64_t count) {
  std::lock_guard lock(Mutex());
  // Each rectangle is four 64-bit numbers, so rectangle 1 is read from positions 4 to 7. A null
  // array records the command with no rectangles.
  if (auto* c = push(self, Command::Scissors))
    for (uint64_t i = 0; rects && i < count; i++)
      c->scissors.push_back({rects[4 * i], rects[4 * i + 1], rects[4 * i + 2], rects[4 * i + 3]});
}
void encDrawBase(id self, SEL, uint64_t prim, uint64_t start, uint64_t count, uint64_t instances, uint64_t base) {
  std::lock_guard lock(Mutex());
  if (auto* c = push(self, Command::Draw)) {
    c->primitive = prim;
    c->start = start;
    c->count = count;
    c->instances = instances;
    c->base = base;
  }
}
void encDraw(id self, SEL s, uint64_t prim, uint64_t start, uint64_t count, uint64_t instances) {
  // The short form is recorded as the same Draw command with base instance 0, so a reader of the
  // recording handles one kind.
  encDrawBase(self, s, prim, start, count, instances, 0);
}
void encEnd(id self, SEL) {
  std::lock_guard lock(Mutex());
  // push has found the encoder and returned a command, so looking it up again cannot give null
  // here.
  if (push(self, Command::End)) of<Encoder>(self)->ended = true;
}

const Classes& cls() {
  // Built on first use and never freed, since registered classes last as long as the process.
  // Foundation is installed first, as the classes derive from the NSObject looked up below.
  static const Classes* c = [] {
    fd::Install();
    auto* out = new Classes;
    Class root = objc_getClass("NSObject");
    out->device = fd::defineClass("MTLRecordingDevice", root);
    // The encoding gives the return type, the size of the arguments and each argument's type and
    // offset. It has to agree with the C++ function, because the runtime does not check the two
    // against each other.
    method(out->device, "newCommandQueue", deviceNewCommandQueue, "@16@0:8");
    method(out->device, "newLibraryWithSource:options:error:", deviceNewLibraryWithSource, "@40@0:8@16@24^@32");
    method(out->device, "newLibraryWithData:error:", deviceNewLibraryWithData, "@32@0:8@16^@24");
    method(out->device, "newRenderPipelineStateWithDescriptor:error:", deviceNewPipeline, "@32@0:8@16^@24");
    method(out->device, "newSamplerStateWithDescriptor:", deviceNewSampler, "@24@0:8@16");
    method(out->device, "newTextureWithDescriptor:", deviceNewTexture, "@24@0:8@16");
    method(out->device, "newTextureWithDescriptor:iosurface:plane:", deviceNewTextureOnSurface, "@40@0:8@16^v24Q32");
    method(out->device, "newBufferWithLength:options:", deviceNewBuffer, "@32@0:8Q16Q24");
    method(out->device, "newBufferWithBytes:length:options:", deviceNewBufferWithBytes, "@40@0:8^v16Q24Q32");
    method(out->device, "supportsFamily:", deviceSupportsFamily, "B24@0:8q16");
    method(out->device, "hasUnifiedMemory", deviceUnified, "B16@0:8");
    method(out->device, "minimumLinearTextureAlignmentForPixelFormat:", deviceAlignment, "Q24@0:8Q16");

    out->queue = fd::defineClass("MTLRecordingCommandQueue", root);
    method(out->queue, "commandBuffer", queueCommandBuffer, "@16@0:8");

    out->library = fd::defineClass("MTLRecordingLibrary", root);
    method(out->library, "newFunctionWithName:", libraryNewFunction, "@24@0:8@16");
    method(out->library, "newFunctionWithName:constantValues:error:", libraryNewFunctionWithConstants,
           "@40@0:8@16@24^@32");
    out->function = fd::defineClass("MTLRecordingFunction", root);
    method(out->function, "functionConstantsDictionary", functionConstants, "@16@0:8");
    out->count = fd::defineClass("MTLRecordingConstants", root);
    method(out->count, "count", countOf, "Q16@0:8");

    // Plain Metal names are used for classes the renderer looks up by name to create or message.
    // The MTLRecording names are for objects it receives from other calls.
    out->constantValues = fd::defineClass("MTLFunctionConstantValues", root);
    method(out->constantValues, "init", initHolder<ConstantValues>, "@16@0:8");
    method(out->constantValues, "setConstantValue:type:atIndex:", setConstant, "v40@0:8^v16Q24Q32");

    out->pipelineDescriptor = fd::defineClass("MTLRenderPipelineDescriptor", root);
    method(out->pipelineDescriptor, "init", initHolder<PipelineDescriptor>, "@16@0:8");
    method(out->pipelineDescriptor, "setVertexFunction:", pdSetVertex, "v24@0:8@16");
    method(out->pipelineDescriptor, "setFragmentFunction:", pdSetFragment, "v24@0:8@16");
    method(out->pipelineDescriptor, "colorAttachments", pdColorAttachments, "@16@0:8");
    out->attachments = fd::defineClass("MTLRecordingColorAttachments", root);
    method(out->attachments, "objectAtIndexedSubscript:", attachmentAt, "@24@0:8Q16");
    out->attachment = fd::defineClass("MTLRecordingColorAttachment", root);
    method(out->attachment, "setPixelFormat:", atSetPixelFormat, "v24@0:8Q16");
    method(out->attachment, "setBlendingEnabled:", atSetBlending, "v20@0:8B16");
    method(out->attachment, "setSourceRGBBlendFactor:", atSetSrcRGB, "v24@0:8Q16");
    method(out->attachment, "setDestinationRGBBlendFactor:", atSetDstRGB, "v24@0:8Q16");
    method(out->attachment, "setSourceAlphaBlendFactor:", atSetSrcAlpha, "v24@0:8Q16");
    method(out->attachment, "setDestinationAlphaBlendFactor:", atSetDstAlpha, "v24@0:8Q16");
    method(out->attachment, "setTexture:", atSetTexture, "v24@0:8@16");
    method(out->attachment, "setLoadAction:", atSetLoad, "v24@0:8Q16");
    method(out->attachment, "setStoreAction:", atSetStore, "v24@0:8Q16");
    method(out->attachment, "setClearColor:", atSetClear, "v48@0:8{MTLClearColor=dddd}16");
    out->pipeline = fd::defineClass("MTLRecordingRenderPipelineState", root);

    out->samplerDescriptor = fd::defineClass("MTLSamplerDescriptor", root);
    method(out->samplerDescriptor, "init", initHolder<SamplerDescriptor>, "@16@0:8");
    method(out->samplerDescriptor, "setMinFilter:", sdSetMin, "v24@0:8Q16");
    method(out->samplerDescriptor, "setMagFilter:", sdSetMag, "v24@0:8Q16");
    out->sampler = fd::defineClass("MTLRecordingSamplerState", root);

    out->textureDescriptor = fd::defineClass("MTLTextureDescriptor", root);
    method(out->textureDescriptor, "texture2DDescriptorWithPixelFormat:width:height:mipmapped:", texture2D,
           "@44@0:8Q16Q24Q32B40", true);
    method(out->textureDescriptor, "setUsage:", tdSetUsage, "v24@0:8Q16");
    method(out->textureDescriptor, "setStorageMode:", tdSetStorage, "v24@0:8Q16");
    out->texture = fd::defineClass("MTLRecordingTexture", root);
    method(out->texture, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", textureReplace,
           "v80@0:8{MTLRegion=QQQQQQ}16Q64^v72Q80");
    method(out->texture, "width", textureWidth, "Q16@0:8");
    method(out->texture, "height", textureHeight, "Q16@0:8");
    method(out->texture, "dealloc", textureDealloc, "v16@0:8");
    out->buffer = fd::defineClass("MTLRecordingBuffer", root);
    method(out->buffer, "contents", bufferContents, "^v16@0:8");
    method(out->buffer, "length", bufferLength, "Q16@0:8");
    method(out->buffer, "newTextureWithDescriptor:offset:bytesPerRow:", bufferNewTexture, "@40@0:8@16Q24Q32");

    out->commandBuffer = fd::defineClass("MTLRecordingCommandBuffer", root);
    method(out->commandBuffer, "renderCommandEncoderWithDescriptor:", cbEncoder, "@24@0:8@16");
    method(out->commandBuffer, "commit", cbCommit, "v16@0:8");
    method(out->commandBuffer, "presentDrawable:", cbPresent, "v24@0:8@16");
    method(out->commandBuffer, "waitUntilScheduled", cbWaitScheduled, "v16@0:8");
    method(out->commandBuffer, "waitUntilCompleted", cbWaitCompleted, "v16@0:8");
    method(out->commandBuffer, "status", cbStatus, "Q16@0:8");
    method(out->commandBuffer, "error", cbError, "@16@0:8");

    out->passDescriptor = fd::defineClass("MTLRenderPassDescriptor", root);
    method(out->passDescriptor, "init", initHolder<PassDescriptor>, "@16@0:8");
    // The last argument makes this a class method: the renderer sends it to
    // MTLRenderPassDescriptor itself, while the line above covers alloc and init.
    method(out->passDescriptor, "renderPassDescriptor", passDescriptor, "@16@0:8", true);
    method(out->passDescriptor, "colorAttachments", passColorAttachments, "@16@0:8");

    out->encoder = fd::defineClass("MTLRecordingRenderCommandEncoder", root);
    method(out->encoder, "setRenderPipelineState:", encPipeline, "v24@0:8@16");
    method(out->encoder, "setVertexBytes:length:atIndex:", encVertexBytes, "v40@0:8^v16Q24Q32");
    method(out->encoder, "setFragmentBytes:length:atIndex:", encFragmentBytes, "v40@0:8^v16Q24Q32");
    method(out->encoder, "setVertexBuffer:offset:atIndex:", encVertexBuffer, "v40@0:8@16Q24Q32");
    method(out->encoder, "setFragmentBuffer:offset:atIndex:", encFragmentBuffer, "v40@0:8@16Q24Q32");
    method(out->encoder, "setFragmentTexture:atIndex:", encTexture, "v32@0:8@16Q24");
    method(out->encoder, "setFragmentSamplerState:atIndex:", encSampler, "v32@0:8@16Q24");
    method(out->encoder, "setScissorRects:count:", encScissors, "v32@0:8^v16Q24");
    method(out->encoder, "drawPrimitives:vertexStart:vertexCount:instanceCount:", encDraw, "v48@0:8Q16Q24Q32Q40");
    method(out->encoder, "drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:", encDrawBase,
           "v56@0:8Q16Q24Q32Q40Q48");
    method(out->encoder, "endEncoding", encEnd, "v16@0:8");

    // Classes are registered after their methods have been added. A class defined above has to be
    // listed here too, or the runtime will not know it by name.
    for (Class k : {out->device, out->queue, out->library, out->function, out->count, out->constantValues,
                    out->pipelineDescriptor, out->attachments, out->attachment, out->pipeline,
                    out->samplerDescriptor, out->sampler, out->textureDescriptor, out->texture, out->buffer,
                    out->commandBuffer, out->passDescriptor, out->encoder})
      objc_registerClassPair(k);
    return out;
  }();
  return *c;
}

}  // namespace

std::mutex& Mutex() {
  // Created on first use, so it is ready even when called during static initialisation. It is not
  // recursive: locking it twice on one thread deadlocks.
  static std::mutex mu;
  return mu;
}

Recording& Rec() {
  // Read and written with Mutex() held. UseRecordingDevice replaces the whole value, so a
  // reference to something inside it must not be kept beyond the lock.
  static Recording r;
  return r;
}

// The default device is one object while the recording device is on, as
// on the real platform; each call hands out one more reference.
id& defaultDevice() {
  // The reference stored here belongs to this variable, apart from those handed to callers.
  // Mutex() is held around each use.
  static id d = nullptr;
  return d;
}

void UseRecordingDevice(bool on) {
  Install();
  id old;
  {
    std::lock_guard lock(Mutex());
    // Starts afresh on every call, whether switching on or off: counts, recorded objects and the
    // settings for failures and holds all go back to their defaults.
    Rec() = Recording{};
    Rec().deviceOn = on;
    old = defaultDevice();
    // Kept while on, so that a device made before stays the default one.
    // A device switched off is kept too, so that no later device takes its
    // address (caches keyed by device stay apart).
    if (!on && old) {
      // Never destroyed: the devices in it are never released.
      static auto* kept = new std::vector<id>;
      kept->push_back(old);
      defaultDevice() = nullptr;
    }
    completion().notify_all();
  }
}

void Complete() {
  std::lock_guard lock(Mutex());
  for (auto& cb : Rec().committed)
    if (cb->status == 2) {
      cb->status = Rec().failCode ? 5 : 4;
      cb->errorCode = Rec().failCode;
    }
  // Buffers committed after this finish at once, until the hold is set again.
  Rec().holdCompletion = false;
  completion().notify_all();
}

// Lets the layer code count its messages. It takes Mutex(), so it must not be called with the lock
// held.
void CountMessage() { counted(); }

// Makes a new object on each call, even for the same record, and the caller owns it. nextDrawable
// keeps the result for each slot, so its texture stays the same object.
void* WrapTexture(std::shared_ptr<Texture> t) { return make<Texture>(cls().texture, std::move(t)); }

std::shared_ptr<Texture> TextureOf(const void* texture) { return of<Texture>(static_cast<id>(const_cast<void*>(texture))); }

namespace {


extern "C" id MTLCreateSystemDefaultDevice() {
  std::lock_guard lock(Mutex());
  // With the recording device off there is no device at all, and the call is not counted.
  if (!Rec().deviceOn) return nullptr;
  Rec().devices++;
  if (!defaultDevice()) defaultDevice() = make<Device>(cls().device);
  // The caller gets a reference of its own, as for any function with Create in its name. Releasing
  // it leaves the stored one, so the next call answers the same object.
  return objc_retain(defaultDevice());
}

}  // namespace

void installSurfaces();
void installExtras();
void installCoreVideo();
void installLayers();

void Install() {
  static std::once_flag once;
  // Runs once even when several threads arrive together; the others wait for it. None of the steps
  // may call Install() again, as NewLayer does, because entering the same call_once from inside it
  // deadlocks.
  std::call_once(once, [] {
    fd::Install();
    coretext::Install();
    system::Install();
    // Comes after Foundation and before the device function is registered, so a device found
    // through that symbol has its classes ready.
    cls();
    objc::RegisterSymbol(kMetalPath, "MTLCreateSystemDefaultDevice",
                         reinterpret_cast<void*>(&MTLCreateSystemDefaultDevice));
    installSurfaces();
    installCoreVideo();
    installExtras();
    installLayers();
  });
}

}  // namespace compat::metal
