/*
 * Decodes H.264 pictures with VideoToolbox and copies each result into an NV12 frame from the
 * caller's allocator. load() binds the framework functions once into the shared table vt, and
 * newDecoder registers each decoder under a number. Configure turns an avcC record into a format
 * description and a session. Decode wraps one picture in a sample buffer and submits it, and the
 * session answers through output(), which looks the decoder up by its number and calls deliver().
 * Configure must succeed before Decode, and Decode waits for the callback before it returns.
 */
#include "internal/simplayer/decoder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/simplayer/formats.h"
#include "ruvo/internal/darwin/loader.h"

namespace nadro::simplayer {
namespace {

namespace dw = ruvo::darwin;

// Darwin's own flag values, 2 | 8, written out as a number.
constexpr int kOpenNowGlobal = 10;  // RTLD_NOW | RTLD_GLOBAL
constexpr int32_t kPixelFormat420v = 875704438;
constexpr long kNumberSInt32 = 3;
constexpr uint64_t kLockReadOnly = 1;

using Ref = const void*;

// Has the memory layout of Core Media's CMTime: 8 + 4 + 4 + 8 = 24 bytes without padding. The
// callback receives two of these by value, so a different size would break its calling convention.
struct cmTime {
  int64_t Value;
  int32_t Timescale;
  uint32_t Flags;
  int64_t Epoch;
};
static_assert(sizeof(cmTime) == 24);

using outputCallback = void (*)(void* refCon, void* frameRefCon, int32_t status, uint32_t infoFlags, Ref imageBuffer,
                                cmTime pts, cmTime duration);
struct outputCallbackRecord {
  outputCallback callback;
  void* refCon;
};

// The bound functions and constants.
struct api {
  int32_t (*CMVideoFormatDescriptionCreateFromH264ParameterSets)(Ref, size_t, const uint8_t* const*, const size_t*,
                                                                 int, Ref*);
  struct dimensions {
    int32_t width, height;
  };
  dimensions (*CMVideoFormatDescriptionGetDimensions)(Ref);
  int32_t (*CMBlockBufferCreateWithMemoryBlock)(Ref, void*, size_t, Ref, Ref, size_t, size_t, uint32_t, Ref*);
  int32_t (*CMBlockBufferReplaceDataBytes)(const void*, Ref, size_t, size_t);
  int32_t (*CMSampleBufferCreateReady)(Ref, Ref, Ref, long, long, const void*, long, const size_t*, Ref*);
  int32_t (*VTDecompressionSessionCreate)(Ref, Ref, Ref, Ref, const outputCallbackRecord*, Ref*);
  int32_t (*VTDecompressionSessionDecodeFrame)(Ref, Ref, uint32_t, void*, uint32_t*);
  int32_t (*VTDecompressionSessionWaitForAsynchronousFrames)(Ref);
  void (*VTDecompressionSessionInvalidate)(Ref);
  uint8_t (*VTDecompressionSessionCanAcceptFormatDescription)(Ref, Ref);
  int32_t (*CVPixelBufferLockBaseAddress)(Ref, uint64_t);
  int32_t (*CVPixelBufferUnlockBaseAddress)(Ref, uint64_t);
  size_t (*CVPixelBufferGetPlaneCount)(Ref);
  void* (*CVPixelBufferGetBaseAddressOfPlane)(Ref, size_t);
  size_t (*CVPixelBufferGetBytesPerRowOfPlane)(Ref, size_t);
  size_t (*CVPixelBufferGetHeightOfPlane)(Ref, size_t);
  size_t (*CVPixelBufferGetWidth)(Ref);
  size_t (*CVPixelBufferGetHeight)(Ref);
  Ref* kCVPixelBufferPixelFormatTypeKey;
  Ref (*CVBufferCopyAttachment)(Ref, Ref, uint32_t*);
  // Stay null when the system lacks the symbol; matrixOf checks each one before use.
  Ref matrixKey = nullptr, matrix601 = nullptr, matrix2020 = nullptr;
  void (*CFRelease)(Ref);
  uint8_t (*CFEqual)(Ref, Ref);
  Ref (*CFDictionaryCreateMutable)(Ref, long, const void*, const void*);
  void (*CFDictionarySetValue)(Ref, const void*, const void*);
  Ref (*CFNumberCreate)(Ref, long, const void*);
  const void* kCFTypeDictionaryKeyCallBacks;
  const void* kCFTypeDictionaryValueCallBacks;
  // The pixel buffer attributes asking for 420v output, made once in load() and shared by every
  // session.
  Ref destination = nullptr;
};

// Filled inside load()'s call_once and read without a lock afterwards. That holds because decoders
// are made after load() has returned without an error.
api vt;
base::Error loadErr;

class vtDecoder;
// Guards the map, not the decoders in it. It must not be held while waiting for a session, since
// output() takes it too.
std::mutex decodersMu;
std::unordered_map<uintptr_t, vtDecoder*>& decoders() {
  // Allocated and never destroyed, so a decoder closed during program exit still finds the map.
  static auto* m = new std::unordered_map<uintptr_t, vtDecoder*>;
  return *m;
}
std::atomic<uintptr_t> nextID{0};

// Declared ahead because Configure takes its address, while its body needs the complete vtDecoder.
void output(void* refCon, void*, int32_t status, uint32_t, Ref image, cmTime, cmTime);

// The outcome of the first call is final: call_once does not run again after an error, so later
// calls return the same loadErr.
base::Error load() {
  static std::once_flag once;
  std::call_once(once, [] {
    dw::installSystemLayer();
    void* libs[4];
    const char* names[4] = {"CoreFoundation", "CoreMedia", "CoreVideo", "VideoToolbox"};
    for (int i = 0; i < 4; i++) {
      const std::string path = std::string("/System/Library/Frameworks/") + names[i] + ".framework/" + names[i];
      libs[i] = dw::loaderOpen(path, kOpenNowGlobal);
      if (!libs[i]) {
        loadErr = base::Error::New(dw::loaderError());
        return;
      }
    }
    const auto sym = [&](void* lib, const char* name, auto& out) {
      // After one missing symbol the remaining lookups are skipped, so the error names the first
      // failure.
      if (loadErr) return;
      void* p = dw::loaderSymbol(lib, name);
      if (!p) {
        loadErr = base::Wrap(base::Error::New(dw::loaderError()), "simplayer");
        return;
      }
      out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(p);
    };
    void *cf = libs[0], *cm = libs[1], *cv = libs[2], *vtb = libs[3];
    sym(cm, "CMVideoFormatDescriptionCreateFromH264ParameterSets", vt.CMVideoFormatDescriptionCreateFromH264ParameterSets);
    sym(cm, "CMVideoFormatDescriptionGetDimensions", vt.CMVideoFormatDescriptionGetDimensions);
    sym(cm, "CMBlockBufferCreateWithMemoryBlock", vt.CMBlockBufferCreateWithMemoryBlock);
    sym(cm, "CMBlockBufferReplaceDataBytes", vt.CMBlockBufferReplaceDataBytes);
    sym(cm, "CMSampleBufferCreateReady", vt.CMSampleBufferCreateReady);
    sym(vtb, "VTDecompressionSessionCreate", vt.VTDecompressionSessionCreate);
    sym(vtb, "VTDecompressionSessionDecodeFrame", vt.VTDecompressionSessionDecodeFrame);
    sym(vtb, "VTDecompressionSessionWaitForAsynchronousFrames", vt.VTDecompressionSessionWaitForAsynchronousFrames);
    sym(vtb, "VTDecompressionSessionInvalidate", vt.VTDecompressionSessionInvalidate);
    sym(vtb, "VTDecompressionSessionCanAcceptFormatDescription", vt.VTDecompressionSessionCanAcceptFormatDescription);
    sym(cv, "CVPixelBufferLockBaseAddress", vt.CVPixelBufferLockBaseAddress);
    sym(cv, "CVPixelBufferUnlockBaseAddress", vt.CVPixelBufferUnlockBaseAddress);
    sym(cv, "CVPixelBufferGetPlaneCount", vt.CVPixelBufferGetPlaneCount);
    sym(cv, "CVPixelBufferGetBaseAddressOfPlane", vt.CVPixelBufferGetBaseAddressOfPlane);
    sym(cv, "CVPixelBufferGetBytesPerRowOfPlane", vt.CVPixelBufferGetBytesPerRowOfPlane);
    sym(cv, "CVPixelBufferGetHeightOfPlane", vt.CVPixelBufferGetHeightOfPlane);
    sym(cv, "CVPixelBufferGetWidth", vt.CVPixelBufferGetWidth);
    sym(cv, "CVPixelBufferGetHeight", vt.CVPixelBufferGetHeight);
    sym(cv, "kCVPixelBufferPixelFormatTypeKey", vt.kCVPixelBufferPixelFormatTypeKey);
    sym(cf, "CFRelease", vt.CFRelease);
    sym(cf, "CFEqual", vt.CFEqual);
    sym(cf, "CFDictionaryCreateMutable", vt.CFDictionaryCreateMutable);
    sym(cf, "CFDictionarySetValue", vt.CFDictionarySetValue);
    sym(cf, "CFNumberCreate", vt.CFNumberCreate);
    sym(cf, "kCFTypeDictionaryKeyCallBacks", vt.kCFTypeDictionaryKeyCallBacks);
    sym(cf, "kCFTypeDictionaryValueCallBacks", vt.kCFTypeDictionaryValueCallBacks);
    if (loadErr) return;
    // The matrix attachment is optional: without it every picture is BT.709.
    if (void* copy = dw::loaderSymbol(cv, "CVBufferCopyAttachment")) {
      vt.CVBufferCopyAttachment = reinterpret_cast<decltype(vt.CVBufferCopyAttachment)>(copy);
      const auto constant = [&](const char* name) -> Ref {
        // The symbol is the address of a variable holding the string reference, hence the one
        // dereference.
        auto* p = static_cast<Ref*>(dw::loaderSymbol(cv, name));
        return p ? *p : nullptr;
      };
      vt.matrixKey = constant("kCVImageBufferYCbCrMatrixKey");
      vt.matrix601 = constant("kCVImageBufferYCbCrMatrix_ITU_R_601_4");
      vt.matrix2020 = constant("kCVImageBufferYCbCrMatrix_ITU_R_2020");
    }
    Ref dict = vt.CFDictionaryCreateMutable(nullptr, 0, vt.kCFTypeDictionaryKeyCallBacks,
                                            vt.kCFTypeDictionaryValueCallBacks);
    const int32_t format = kPixelFormat420v;
    Ref number = vt.CFNumberCreate(nullptr, kNumberSInt32, &format);
    vt.CFDictionarySetValue(dict, *vt.kCVPixelBufferPixelFormatTypeKey, number);
    // The dictionary retains the number through its value callbacks, so the local reference is
    // given up here.
    vt.CFRelease(number);
    vt.destination = dict;
  });
  return loadErr;
}

class vtDecoder final : public decoder {
 public:
  uintptr_t id = 0;
  Ref format = nullptr;
  Ref session = nullptr;
  int nal = 0;
  // Set while Decode runs and null otherwise. It points at the caller's allocator, which need not
  // outlive that call.
  const FrameAllocator* buffer = nullptr;
  std::unique_ptr<Frame> out;
  base::Error err;

  ~vtDecoder() override { Close(); }

  // Drains the session before removing the id, so callbacks of pending pictures still find this
  // decoder, and does so without the lock that output() needs. A second call does nothing, which
  // the destructor relies on after an explicit Close.
  void Close() override {
    closeSession();
    std::lock_guard lock(decodersMu);
    decoders().erase(id);
  }

  // The checks up to the frame size leave the current session and format untouched, so a refused
  // record does not end the earlier configuration.
  base::Error Configure(std::span<const uint8_t> avcc) override {
    auto sets = parameterSets(avcc);
    if (!sets.ok()) return sets.error();
    // Decode passes pictures on unchanged, and the format description below is told 4-byte
    // lengths. A fifth avcC byte of 0xFD, for example, means 2-byte lengths and is refused.
    if (sets->nalLength != 4) return base::Errorf("simplayer: {}-byte NAL lengths", sets->nalLength);
    std::vector<const uint8_t*> ptrs;
    std::vector<size_t> sizes;
    // Entry i of ptrs belongs to entry i of sizes, with the SPS entries first and the PPS entries
    // after them.
    for (const auto* list : {&sets->sps, &sets->pps})
      for (const auto& s : *list) {
        // A set of zero bytes cannot be handed to the decoder.
        if (s.empty()) return base::Error::New("simplayer: empty parameter set");
        ptrs.push_back(s.data());
        sizes.push_back(s.size());
      }
    Ref desc = nullptr;
    int32_t st = vt.CMVideoFormatDescriptionCreateFromH264ParameterSets(nullptr, ptrs.size(), ptrs.data(),
                                                                        sizes.data(), 4, &desc);
    if (st != 0 || !desc) return base::Errorf("simplayer: format description failed ({})", st);
    // The coded size comes from the stream: a session for a picture too
    // large to show is never made, so the decoder takes no memory for it.
    const auto dim = vt.CMVideoFormatDescriptionGetDimensions(desc);
    if (base::Error e = checkFrameSize(dim.width, dim.height)) {
      vt.CFRelease(desc);
      return e;
    }
    // Keeping a session that accepts the new format keeps its reference pictures, so a following
    // non-key frame still decodes. The format is swapped because later samples are made with it.
    if (session && vt.VTDecompressionSessionCanAcceptFormatDescription(session, desc)) {
      if (format) vt.CFRelease(format);
      format = desc;
      return {};
    }
    // From here a failure leaves no session, and Decode answers "not configured" until a later
    // Configure succeeds.
    closeSession();
    // Stored before the session is made, so closeSession releases it even if creation fails.
    format = desc;
    // The callback gets the id in place of a pointer, so a call for a decoder already removed
    // finds no entry and is dropped.
    const outputCallbackRecord record{&output, reinterpret_cast<void*>(id)};
    Ref s = nullptr;
    st = vt.VTDecompressionSessionCreate(nullptr, format, nullptr, vt.destination, &record, &s);
    if (st != 0 || !s) return base::Errorf("simplayer: decompression session failed ({})", st);
    session = s;
    nal = 4;
    return {};
  }

  Decoded Decode(std::span<const uint8_t> picture, const FrameAllocator& alloc) override {
    if (!session || picture.empty()) return {nullptr, base::Error::New("simplayer: not configured")};
    Ref block = nullptr;
    // With no memory passed in, the block allocates its own, and the picture is copied into it
    // below.
    int32_t st = vt.CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, picture.size(), nullptr, nullptr, 0,
                                                       picture.size(), 0, &block);
    if (st != 0 || !block) return {nullptr, base::Errorf("simplayer: block buffer failed ({})", st)};
    // Releases on every return path. It holds a reference to the variable, so a null one is
    // skipped.
    struct releaser {
      Ref& r;
      ~releaser() {
        if (r) vt.CFRelease(r);
      }
    } releaseBlock{block};
    st = vt.CMBlockBufferReplaceDataBytes(picture.data(), block, 0, picture.size());
    if (st != 0) return {nullptr, base::Errorf("simplayer: block copy failed ({})", st)};
    Ref sample = nullptr;
    const size_t size = picture.size();
    // One sample with no timing entries and one size entry, as the block holds a single picture.
    st = vt.CMSampleBufferCreateReady(nullptr, block, format, 1, 0, nullptr, 1, &size, &sample);
    releaser releaseSample{sample};
    if (st != 0 || !sample) return {nullptr, base::Errorf("simplayer: sample buffer failed ({})", st)};
    // Must be in place before the submit, because the callback may run inside that call.
    buffer = &alloc;
    out.reset();
    err = {};
    st = vt.VTDecompressionSessionDecodeFrame(session, sample, 0, nullptr, nullptr);
    // After this no callback for the picture is pending, so out and err can be moved away and the
    // allocator pointer cleared.
    vt.VTDecompressionSessionWaitForAsynchronousFrames(session);
    Decoded d{std::move(out), std::move(err)};
    buffer = nullptr;
    out.reset();
    err = {};
    // A failed submit overrides whatever the callback left, including a frame.
    if (st != 0) return {nullptr, base::Errorf("simplayer: decode failed ({})", st)};
    return d;
  }

  // The output callback's work, within Decode.
  void deliver(int32_t status, Ref image) {
    // A status of 0 without an image is an error too, reported as "frame failed (0)".
    if (status != 0 || !image) {
      err = base::Errorf("simplayer: frame failed ({})", status);
      return;
    }
    if (!buffer) return;
    if (vt.CVPixelBufferLockBaseAddress(image, kLockReadOnly) != 0) {
      err = base::Error::New("simplayer: pixel buffer lock failed");
      return;
    }
    // Made after the lock succeeded, so each return below unlocks exactly once.
    struct unlocker {
      Ref image;
      ~unlocker() { vt.CVPixelBufferUnlockBaseAddress(image, kLockReadOnly); }
    } unlock{image};
    const int64_t w = int64_t(vt.CVPixelBufferGetWidth(image)), h = int64_t(vt.CVPixelBufferGetHeight(image));
    if (w <= 0 || h <= 0 || vt.CVPixelBufferGetPlaneCount(image) != 2) {
      err = base::Error::New("simplayer: not an NV12 pixel buffer");
      return;
    }
    // The size comes from the stream: refuse it before taking memory.
    if (base::Error e = checkFrameSize(w, h)) {
      err = e;
      return;
    }
    std::unique_ptr<Frame> f = (*buffer)(w, h);
    for (int p = 0; p < 2; p++) {
      // The chroma plane has half the rows, rounded up: a height of 845 gives 423.
      const int64_t rows = p == 0 ? h : (h + 1) / 2;
      const auto* base = static_cast<const uint8_t*>(vt.CVPixelBufferGetBaseAddressOfPlane(image, size_t(p)));
      const size_t stride = vt.CVPixelBufferGetBytesPerRowOfPlane(image, size_t(p));
      const size_t frameStride = size_t(f->YUV.Strides[p]);
      // Each row copy reads frameStride bytes, so the source needs rows at least that long and
      // enough of them.
      if (!base || stride < frameStride || int64_t(vt.CVPixelBufferGetHeightOfPlane(image, size_t(p))) < rows) {
        err = base::Error::New("simplayer: empty pixel buffer");
        return;
      }
      uint8_t* dst = f->YUV.Planes[p].data();
      // Copied row by row because source rows may be padded. With strides of 448 and 390, row 2 is
      // read at offset 896 and written at 780.
      for (int64_t r = 0; r < rows; r++) std::memcpy(dst + size_t(r) * frameStride, base + size_t(r) * stride, frameStride);
    }
    f->YUV.Matrix = matrixOf(image);
    f->YUV.FullRange = false;
    // Handed over last, so a failure in either plane leaves out empty and frees the partly filled
    // frame.
    out = std::move(f);
  }

 private:
  // Pending callbacks finish first, then the session is invalidated and released. Clearing both
  // references makes a repeated call harmless.
  void closeSession() {
    if (session) {
      vt.VTDecompressionSessionWaitForAsynchronousFrames(session);
      vt.VTDecompressionSessionInvalidate(session);
      vt.CFRelease(session);
      session = nullptr;
    }
    if (format) {
      vt.CFRelease(format);
      format = nullptr;
    }
  }

  // Returns 0 for BT.601, 1 for BT.709 and 2 for BT.2020. A missing or different attachment counts
  // as 1.
  static uint8_t matrixOf(Ref image) {
    if (!vt.CVBufferCopyAttachment || !vt.matrixKey) return 1;
    Ref m = vt.CVBufferCopyAttachment(image, vt.matrixKey, nullptr);
    if (!m) return 1;
    uint8_t r = 1;
    if (vt.matrix601 && vt.CFEqual(m, vt.matrix601)) r = 0;
    else if (vt.matrix2020 && vt.CFEqual(m, vt.matrix2020)) r = 2;
    // The Copy function returned an owned reference, so it is released here.
    vt.CFRelease(m);
    return r;
  }
};

void output(void* refCon, void*, int32_t status, uint32_t, Ref image, cmTime, cmTime) {
  vtDecoder* d = nullptr;
  {
    // The lock covers the lookup alone, so other decoders are not held up while this one copies
    // its picture.
    std::lock_guard lock(decodersMu);
    auto it = decoders().find(reinterpret_cast<uintptr_t>(refCon));
    if (it == decoders().end()) return;
    d = it->second;
  }
  // The decoder is used by one stream task, which waits in Decode while this
  // runs, so it cannot be closed meanwhile.
  d->deliver(status, image);
}

}  // namespace

base::Result<std::unique_ptr<decoder>> newDecoder() {
  if (base::Error e = load()) return e;
  auto d = std::make_unique<vtDecoder>();
  // Ids start at 1, so none equals the field's default of 0.
  d->id = ++nextID;
  std::lock_guard lock(decodersMu);
  // The map holds a plain pointer and the caller owns the decoder. Its Close or destructor removes
  // the entry.
  decoders()[d->id] = d.get();
  return std::unique_ptr<decoder>(std::move(d));
}

}  // namespace nadro::simplayer
