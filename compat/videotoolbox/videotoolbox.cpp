/*
 * Decodes H.264 with libavcodec behind functions that carry CoreMedia and VideoToolbox names.
 * Parameter sets become a format description, a sample joins a block of bytes to a format, and a
 * session decodes a sample, copies the picture into a pixel buffer and calls the client back
 * before the decode call returns. Handles are Objective-C objects around an Impl, which implAs
 * checks and unwraps. Install only registers openers; the first open of either framework path
 * binds CoreVideo's functions and registers the symbols.
 */
#include "compat/videotoolbox/videotoolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/metal/metal.h"
#include "compat/objc/dl.h"

namespace compat::videotoolbox {
namespace {

namespace fd = compat::foundation;

// Status codes of the two frameworks.
constexpr int32_t kNoErr = 0;
constexpr int32_t kBlockStructureAllocationFailed = -12700;
constexpr int32_t kBlockBadCustomBlockSource = -12702;
constexpr int32_t kBlockBadOffset = -12703;
constexpr int32_t kBlockBadLength = -12704;
constexpr int32_t kFormatInvalidParameter = -12710;
constexpr int32_t kSampleRequiredParameterMissing = -12731;
constexpr int32_t kSampleInvalidEntryCount = -12738;
constexpr int32_t kVTParameter = -12902;
constexpr int32_t kVTInvalidSession = -12903;
constexpr int32_t kVTAllocationFailed = -12904;
constexpr int32_t kVTUnsupportedDataFormat = -12910;
constexpr uint32_t k420v = 875704438;

// Goes up when a session is made and down in its destructor, so a session that fails halfway
// through creation is counted out again.
std::atomic<int64_t> liveSessions{0};
// In pixels, over all sessions; it only grows.
std::atomic<int64_t> largestPicture{0};

struct FormatImpl : fd::Impl {
  std::vector<uint8_t> avcc;  // the decoder configuration record
  SPSInfo sps;
  // Bytes in the length prefix before each NAL unit: 1, 2 or 4.
  int nal = 4;
};

// A decode makes one block buffer and one sample buffer per frame. Their
// records and the block's bytes are kept for the next frame rather than
// handed back to the allocator, so steady playback allocates nothing here.
template <class T, size_t N>
class spares {
 public:
  bool take(T& out) {
    std::lock_guard l(mu_);
    // When nothing is kept, out is left as it was and the caller has to allocate.
    if (n_ == 0) return false;
    out = std::move(slots_[--n_]);
    return true;
  }
  bool give(T& in) {
    std::lock_guard l(mu_);
    // When all slots are taken, in is not moved from, so the caller still owns it and must free
    // it.
    if (n_ == N) return false;
    slots_[n_++] = std::move(in);
    return true;
  }

 private:
  std::mutex mu_;
  std::array<T, N> slots_{};
  size_t n_ = 0;
};

// Never destroyed: records may be released during exit.
template <class T>
spares<void*, 4>& recordSpares() {
  // T does not appear in the body, but it gives each record type a list of its own, so memory of
  // different sizes never mixes.
  static auto* s = new spares<void*, 4>;
  return *s;
}
spares<std::vector<uint8_t>, 4>& byteSpares() {
  static auto* s = new spares<std::vector<uint8_t>, 4>;
  return *s;
}

// T is the class that derives from this one. Its destructor has already run when memory reaches
// the list, so what is kept is raw storage and new constructs a fresh object in it.
template <class T>
struct recycled : fd::Impl {
  static void* operator new(size_t n) {
    void* p = nullptr;
    // The size test sends a class derived further from T, which may be larger, to the global
    // allocator.
    if (n == sizeof(T) && recordSpares<T>().take(p)) return p;
    return ::operator new(n);
  }
  static void operator delete(void* p, size_t n) {
    if (n == sizeof(T) && recordSpares<T>().give(p)) return;
    ::operator delete(p);
  }
};

struct BlockImpl : recycled<BlockImpl> {
  std::vector<uint8_t> bytes;
  // Bytes of n zeros, in a kept buffer when one is at hand; a buffer grows
  // to a power of two so that later frames of similar sizes fit.
  explicit BlockImpl(size_t n) {
    byteSpares().take(bytes);
    // Clearing first spares reserve from copying the old frame's bytes. For n = 5000 the capacity
    // becomes 8192.
    if (bytes.capacity() < n) {
      bytes.clear();
      bytes.reserve(std::bit_ceil(n));
    }
    // Sets the size to n and overwrites what the previous frame left in a kept buffer.
    bytes.assign(n, 0);
  }
  // If the list is full, bytes keeps its memory and the vector frees it as usual.
  ~BlockImpl() override { byteSpares().give(bytes); }
};

// Owns a reference to its block and its format, so the client may release both as soon as the
// sample exists.
struct SampleImpl : recycled<SampleImpl> {
  const void* block = nullptr;
  const void* format = nullptr;
  // How many of the block's bytes belong to the sample; never more than the block holds.
  size_t size = 0;
  ~SampleImpl() override {
    if (block) CFRelease(block);
    if (format) CFRelease(format);
  }
};

// Passed by value to the client's callback, so the order and width of the fields are part of the
// calling convention.
struct CMTime {
  int64_t value;
  int32_t timescale;
  uint32_t flags;
  int64_t epoch;
};
using OutputCallback = void (*)(void* refCon, void* frameRefCon, int32_t status, uint32_t infoFlags,
                                const void* imageBuffer, CMTime pts, CMTime duration);
struct OutputCallbackRecord {
  OutputCallback callback;
  void* refCon;
};

// Owns the libavcodec objects and one reference to each kept pixel buffer. Invalidation frees them
// while the object itself lives until its last release, so decoding has to check invalid before it
// touches ctx.
struct SessionImpl : fd::Impl {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SPSInfo sps;
  int nal = 4;
  OutputCallbackRecord out{};
  std::vector<uint8_t> data;  // the sample with the padding libavcodec reads past its end
  // Pixel buffers given out before; one that only the session holds again
  // is written anew, so steady decoding makes no new buffers.
  std::vector<const void*> buffers;
  bool invalid = false;

  // Runs from the client's call or from the destructor, whichever comes first; the flag makes the
  // second one do nothing. The libavcodec free functions accept null pointers, so a half-built
  // session can be torn down here too.
  void invalidate() {
    if (invalid) return;
    invalid = true;
    avcodec_free_context(&ctx);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    for (const void* b : buffers) CFRelease(b);
    buffers.clear();
  }
  ~SessionImpl() override {
    invalidate();
    liveSessions--;
  }
};

// CoreVideo's functions, bound from its table.
struct CoreVideo {
  size_t (*GetWidth)(const void*);
  size_t (*GetHeight)(const void*);
  int32_t (*Lock)(const void*, uint64_t);
  int32_t (*Unlock)(const void*, uint64_t);
  void* (*BaseOfPlane)(const void*, size_t);
  size_t (*BytesPerRowOfPlane)(const void*, size_t);
  void (*SetAttachment)(const void*, const void*, const void*, uint32_t);
};
// The pointers are null until installSymbols binds them, which it does before it registers the
// functions that call through them.
CoreVideo cv;

template <typename F>
void bindCV(F& f, const char* name) {
  // The cast takes the field's type on trust: the compiler cannot tell whether it matches the
  // function of that name.
  f = reinterpret_cast<F>(objc::Symbol(objc::Open(metal::kCoreVideoPath, 10), name));
}

// A class name can be registered with the runtime only once. The functions below therefore keep
// the result in a local static, which C++ initialises once even when threads race.
Class defined(const char* name) {
  Class k = fd::defineClass(name, objc_getClass("NSObject"));
  objc_registerClassPair(k);
  return k;
}
Class formatClass() {
  static Class c = defined("CMVideoFormatDescription");
  return c;
}
Class blockClass() {
  static Class c = defined("CMBlockBuffer");
  return c;
}
Class sampleClass() {
  static Class c = defined("CMSampleBuffer");
  return c;
}
Class sessionClass() {
  static Class c = defined("VTDecompressionSession");
  return c;
}

// Gives null for a null handle and for an Impl of another type, so a function can refuse, say, a
// format passed where a sample belongs.
template <typename T>
T* implAs(const void* obj) {
  return obj ? dynamic_cast<T*>(fd::implOf(obj)) : nullptr;
}

// A '420v' pixel buffer of w × h, reused when only the session holds it.
const void* pixelBuffer(SessionImpl& s, int w, int h) {
  for (const void* b : s.buffers) {
    // A count of 1 is the session's own reference. A buffer the client has retained counts higher
    // and is left alone, so a picture it still shows is not overwritten.
    if (CFGetRetainCount(b) != 1) continue;
    if (int(cv.GetWidth(b)) == w && int(cv.GetHeight(b)) == h) return b;
  }
  const void* surface = metal::NewVideoSurface(w, h);
  if (!surface) return nullptr;
  const void* b = metal::NewPixelBuffer(surface);
  CFRelease(surface);
  if (!b) return nullptr;
  // Keeps at most four, dropping the oldest. A dropped buffer that the client still holds lives
  // until the client releases it.
  if (s.buffers.size() >= 4) {
    CFRelease(s.buffers.front());
    s.buffers.erase(s.buffers.begin());
  }
  s.buffers.push_back(b);
  // The reference belongs to the session; the caller gets a borrowed pointer.
  return b;
}

// Maps full range 0 to 255 onto 16 to 235, and adding 127 rounds to the nearest step: 0 gives 16
// and 255 gives 16 + 219 = 235.
uint8_t toVideoLuma(uint8_t v) { return uint8_t(16 + (v * 219 + 127) / 255); }
// Maps 0 to 255 onto 16 to 240. Neutral chroma stays neutral: 128 gives 16 + 28799 / 255 = 16 +
// 112 = 128.
uint8_t toVideoChroma(uint8_t v) { return uint8_t(16 + (v * 224 + 127) / 255); }

// Writes a decoded 4:2:0 picture into the pixel buffer's two planes.
void writeNV12(const AVFrame* f, const void* buf) {
  // Full range shows up in two ways in libavcodec: as the older J pixel format or as the frame's
  // colour range.
  const bool full = f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
  // Chroma sizes round up, so a picture 5 wide has 3 chroma samples per row.
  const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  // The plane addresses are asked for only while the buffer is locked.
  cv.Lock(buf, 0);
  auto* y = static_cast<uint8_t*>(cv.BaseOfPlane(buf, 0));
  auto* uv = static_cast<uint8_t*>(cv.BaseOfPlane(buf, 1));
  const size_t ys = cv.BytesPerRowOfPlane(buf, 0), uvs = cv.BytesPerRowOfPlane(buf, 1);
  for (int r = 0; r < h; r++) {
    // Rows are copied one at a time because source and target strides differ. The offset is
    // signed, since libavcodec allows a negative linesize.
    const uint8_t* src = f->data[0] + ptrdiff_t(r) * f->linesize[0];
    uint8_t* dst = y + size_t(r) * ys;
    if (full)
      for (int x = 0; x < w; x++) dst[x] = toVideoLuma(src[x]);
    else
      std::memcpy(dst, src, size_t(w));
  }
  for (int r = 0; r < ch; r++) {
    const uint8_t* cb = f->data[1] + ptrdiff_t(r) * f->linesize[1];
    const uint8_t* cr = f->data[2] + ptrdiff_t(r) * f->linesize[2];
    uint8_t* dst = uv + size_t(r) * uvs;
    for (int x = 0; x < cw; x++) {
      // The decoder has Cb and Cr in separate planes; the pixel buffer wants them in turn in one
      // plane, Cb first.
      dst[2 * x] = full ? toVideoChroma(cb[x]) : cb[x];
      dst[2 * x + 1] = full ? toVideoChroma(cr[x]) : cr[x];
    }
  }
  cv.Unlock(buf, 0);
}

const char* matrixName(AVColorSpace cs) {
  switch (cs) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return "kCVImageBufferYCbCrMatrix_ITU_R_601_4";
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return "kCVImageBufferYCbCrMatrix_ITU_R_2020";
    // Also taken when the stream does not name its matrix.
    default:
      return "kCVImageBufferYCbCrMatrix_ITU_R_709_2";
  }
}

extern "C" {

// Sorts the sets by NAL type, so the client may pass them in any order, and packs them into the
// configuration record that later becomes the decoder's extradata.
int32_t CMVideoFormatDescriptionCreateFromH264ParameterSets(const void*, size_t count, const uint8_t* const* sets,
                                                            const size_t* sizes, int nalHeaderLength,
                                                            const void** out) {
  if (!out) return kFormatInvalidParameter;
  *out = nullptr;
  // A format needs at least one SPS and one PPS, hence two sets or more.
  if (count < 2 || !sets || !sizes || (nalHeaderLength != 1 && nalHeaderLength != 2 && nalHeaderLength != 4))
    return kFormatInvalidParameter;
  std::vector<std::pair<const uint8_t*, size_t>> sps, pps;
  for (size_t i = 0; i < count; i++) {
    // The record stores each length in 16 bits.
    if (!sets[i] || sizes[i] == 0 || sizes[i] > 0xFFFF) return kFormatInvalidParameter;
    const int type = sets[i][0] & 31;
    if (type == 7) sps.emplace_back(sets[i], sizes[i]);
    else if (type == 8) pps.emplace_back(sets[i], sizes[i]);
    else return kFormatInvalidParameter;
  }
  // The record has five bits for the number of SPSs and eight for the number of PPSs.
  if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255) return kFormatInvalidParameter;
  auto* f = new FormatImpl;
  if (!ParseSPS(sps[0].first, sps[0].second, &f->sps) || sps[0].second < 4) {
    // No object owns f yet, so it is deleted by hand.
    delete f;
    return kFormatInvalidParameter;
  }
  f->nal = nalHeaderLength;
  auto& a = f->avcc;
  // Version 1, then profile, constraint flags and level straight from the first SPS. With 4-byte
  // prefixes and one SPS the last two bytes are 0xFC | 3 = 0xFF and 0xE0 | 1 = 0xE1.
  a = {1, sps[0].first[1], sps[0].first[2], sps[0].first[3], uint8_t(0xFC | (nalHeaderLength - 1)),
       uint8_t(0xE0 | sps.size())};
  const auto put = [&](const std::pair<const uint8_t*, size_t>& s) {
    // High byte first: a set of 300 bytes is preceded by 01 2C.
    a.push_back(uint8_t(s.second >> 8));
    a.push_back(uint8_t(s.second));
    a.insert(a.end(), s.first, s.first + s.second);
  };
  for (auto& s : sps) put(s);
  a.push_back(uint8_t(pps.size()));
  for (auto& s : pps) put(s);
  *out = fd::makeObject(formatClass(), f);
  return kNoErr;
}

// The coded size of the format's first SPS (after its cropping); 0 × 0 for
// anything that is not a format description.
struct CMVideoDimensions {
  int32_t width, height;
};
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(const void* format) {
  const auto* f = implAs<FormatImpl>(format);
  if (!f) return {0, 0};
  return {f->sps.width, f->sps.height};
}

int32_t CMBlockBufferCreateWithMemoryBlock(const void*, void* memoryBlock, size_t blockLength, const void*,
                                           const void* customBlockSource, size_t offsetToData, size_t dataLength,
                                           uint32_t, const void** out) {
  if (!out) return kBlockStructureAllocationFailed;
  *out = nullptr;
  // Only blocks the buffer allocates itself.
  if (memoryBlock || customBlockSource) return kBlockBadCustomBlockSource;
  // Tested before the length, so that blockLength - offsetToData cannot wrap. With a block of 100
  // and an offset of 10, a length of 95 is refused because only 90 remain.
  if (offsetToData > blockLength) return kBlockBadOffset;
  if (dataLength > blockLength - offsetToData || blockLength > (size_t(1) << 31)) return kBlockBadLength;
  // Only the data range is stored, so offsets given to CMBlockBufferReplaceDataBytes count from
  // its start.
  auto* b = new BlockImpl(dataLength);
  *out = fd::makeObject(blockClass(), b);
  return kNoErr;
}

int32_t CMBlockBufferReplaceDataBytes(const void* source, const void* dest, size_t offset, size_t length) {
  auto* b = implAs<BlockImpl>(dest);
  // A null source is accepted when there is nothing to copy.
  if (!b || (!source && length > 0)) return kBlockBadCustomBlockSource;
  // Checking the offset first keeps the subtraction from wrapping.
  if (offset > b->bytes.size() || length > b->bytes.size() - offset) return kBlockBadLength;
  if (length > 0) std::memcpy(b->bytes.data() + offset, source, length);
  return kNoErr;
}

int32_t CMSampleBufferCreateReady(const void*, const void* block, const void* format, long numSamples,
                                  long numTimingEntries, const void*, long numSizeEntries, const size_t* sizes,
                                  const void** out) {
  if (!out) return kSampleRequiredParameterMissing;
  *out = nullptr;
  auto* b = implAs<BlockImpl>(block);
  if (!b || !implAs<FormatImpl>(format)) return kSampleRequiredParameterMissing;
  // One sample per buffer. Timing entries are accepted but not stored; the callback gets zero
  // times.
  if (numSamples != 1 || numTimingEntries < 0 || numSizeEntries > 1 || numSizeEntries < 0) return kSampleInvalidEntryCount;
  auto* s = new SampleImpl;
  s->block = CFRetain(block);
  s->format = CFRetain(format);
  // Without a size entry the whole block counts. A given size is cut to what the block holds, so
  // the copy in the decode call stays inside it.
  s->size = numSizeEntries == 1 && sizes ? std::min(sizes[0], b->bytes.size()) : b->bytes.size();
  *out = fd::makeObject(sampleClass(), s);
  return kNoErr;
}

int32_t VTDecompressionSessionCreate(const void*, const void* format, const void*, const void* destAttributes,
                                     const OutputCallbackRecord* callback, const void** out) {
  if (!out) return kVTParameter;
  *out = nullptr;
  auto* f = implAs<FormatImpl>(format);
  if (!f || !callback || !callback->callback) return kVTParameter;
  if (destAttributes) {
    const void* key = metal::CoreVideoConstant("kCVPixelBufferPixelFormatTypeKey");
    const void* v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(destAttributes), key);
    int32_t pf = 0;
    // A dictionary without this key is accepted; a value that is not a number or names another
    // format is not.
    if (v && (!CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &pf) || uint32_t(pf) != k420v))
      return kVTUnsupportedDataFormat;
  }
  // writeNV12 reads chroma planes of half width and half height, which is 4:2:0 only.
  if (f->sps.chromaFormat != 1) return kVTUnsupportedDataFormat;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return kVTUnsupportedDataFormat;
  auto* s = new SessionImpl;
  liveSessions++;
  // Wrapped before the allocations, so each failure below needs just one CFRelease: the destructor
  // frees what exists and corrects the count.
  const void* obj = fd::makeObject(sessionClass(), s);
  s->ctx = avcodec_alloc_context3(codec);
  s->pkt = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->ctx || !s->pkt || !s->frame) {
    CFRelease(obj);
    return kVTAllocationFailed;
  }
  // avcodec_free_context frees extradata itself, so it must come from libavcodec's allocator. The
  // zeroed padding is there because the parser may read past the end.
  s->ctx->extradata = static_cast<uint8_t*>(av_mallocz(f->avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!s->ctx->extradata) {
    CFRelease(obj);
    return kVTAllocationFailed;
  }
  std::memcpy(s->ctx->extradata, f->avcc.data(), f->avcc.size());
  s->ctx->extradata_size = int(f->avcc.size());
  // Frame threads hold pictures back; slice threads keep one in, one out.
  s->ctx->thread_type = FF_THREAD_SLICE;
  // Zero lets libavcodec choose the number of threads.
  s->ctx->thread_count = 0;
  s->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // The configuration's size is the caller's to check; a parameter set
  // inside a frame is checked here, before the decoder takes memory.
  s->ctx->max_pixels = kMaxPicturePixels;
  if (int r = avcodec_open2(s->ctx, codec, nullptr); r < 0) {
    CFRelease(obj);
    // The client gets libavcodec's negative error code unchanged.
    return r;
  }
  s->sps = f->sps;
  s->nal = f->nal;
  // The record is copied, so the client's own need not outlive this call.
  s->out = *callback;
  *out = obj;
  return kNoErr;
}

// A session goes on with a new format when picture size, profile and prefix length all match its
// own; otherwise the client has to make a new one.
uint8_t VTDecompressionSessionCanAcceptFormatDescription(const void* session, const void* format) {
  auto* s = implAs<SessionImpl>(session);
  auto* f = implAs<FormatImpl>(format);
  if (!s || !f || s->invalid) return 0;
  return f->sps.width == s->sps.width && f->sps.height == s->sps.height && f->sps.profile == s->sps.profile &&
         f->nal == s->nal;
}

// Works synchronously whatever the flags ask for: the callback runs at most once, on the caller's
// thread, before this returns. It is called only when the decoder delivered a picture; earlier
// errors come back as the result alone.
int32_t VTDecompressionSessionDecodeFrame(const void* session, const void* sample, uint32_t, void* frameRefCon,
                                          uint32_t* infoOut) {
  if (infoOut) *infoOut = 0;
  auto* s = implAs<SessionImpl>(session);
  if (!s || s->invalid) return kVTInvalidSession;
  auto* smp = implAs<SampleImpl>(sample);
  if (!smp) return kVTParameter;
  // A sample is only made around a valid block and keeps it retained, so the cast cannot give
  // null.
  const auto& bytes = implAs<BlockImpl>(smp->block)->bytes;
  const size_t n = smp->size;
  // Grown to a power of two, so that frames a little larger than the
  // largest so far rarely grow it again.
  if (s->data.size() < n + AV_INPUT_BUFFER_PADDING_SIZE) s->data.resize(std::bit_ceil(n + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(s->data.data(), bytes.data(), n);
  // data is reused, so without this the padding could hold bytes of an earlier, longer frame.
  std::memset(s->data.data() + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  av_packet_unref(s->pkt);
  // The packet points at the session's own memory and has no reference-counted buffer. libavcodec
  // copies such data when it must keep it, so data may be overwritten by the next frame.
  s->pkt->data = s->data.data();
  s->pkt->size = int(n);
  int r = avcodec_send_packet(s->ctx, s->pkt);
  av_packet_unref(s->pkt);
  if (r < 0) return r;
  r = avcodec_receive_frame(s->ctx, s->frame);
  if (r == AVERROR(EAGAIN)) return kNoErr;  // no picture from this sample
  if (r < 0) return r;
  const CMTime none{0, 0, 0, 0};
  AVFrame* f = s->frame;
  const int64_t pixels = int64_t(f->width) * f->height;
  // A failed exchange loads the current value into was, so the loop ends once pixels is stored or
  // another thread has stored something at least as large.
  for (int64_t was = largestPicture.load(); pixels > was && !largestPicture.compare_exchange_weak(was, pixels);) {
  }
  int32_t status = kNoErr;
  const void* buf = nullptr;
  // From here on a failure goes to the callback as a status with a null image, while the call
  // itself returns success.
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) status = kVTUnsupportedDataFormat;
  else if (!(buf = pixelBuffer(*s, f->width, f->height))) status = kVTAllocationFailed;
  if (buf) {
    writeNV12(f, buf);
    // Set for each frame, because a reused buffer still carries the matrix of the picture before.
    cv.SetAttachment(buf, metal::CoreVideoConstant("kCVImageBufferYCbCrMatrixKey"),
                          metal::CoreVideoConstant(matrixName(f->colorspace)), 1);
  }
  // The pixels are copied by now, so the decoder gets its picture back before client code runs.
  av_frame_unref(f);
  // The image is lent for the length of the callback. A client that wants it longer must retain
  // it, which also keeps pixelBuffer from reusing it.
  s->out.callback(s->out.refCon, frameRefCon, status, 0, status == kNoErr ? buf : nullptr, none, none);
  return kNoErr;
}

// Decoding ends inside the decode call, so there is never anything to wait for.
int32_t VTDecompressionSessionWaitForAsynchronousFrames(const void* session) {
  auto* s = implAs<SessionImpl>(session);
  return s && !s->invalid ? kNoErr : kVTInvalidSession;
}

void VTDecompressionSessionInvalidate(const void* session) {
  if (auto* s = implAs<SessionImpl>(session)) s->invalidate();
}

}  // extern "C"

// The order matters: metal is installed before bindCV opens its CoreVideo path, and the cv table
// is filled before any function that uses it can be looked up.
void installSymbols() {
  fd::Install();
  metal::Install();
  bindCV(cv.GetWidth, "CVPixelBufferGetWidth");
  bindCV(cv.GetHeight, "CVPixelBufferGetHeight");
  bindCV(cv.Lock, "CVPixelBufferLockBaseAddress");
  bindCV(cv.Unlock, "CVPixelBufferUnlockBaseAddress");
  bindCV(cv.BaseOfPlane, "CVPixelBufferGetBaseAddressOfPlane");
  bindCV(cv.BytesPerRowOfPlane, "CVPixelBufferGetBytesPerRowOfPlane");
  bindCV(cv.SetAttachment, "CVBufferSetAttachment");
// The symbol is registered under the function's own name in the source, so renaming a function
// changes what a lookup finds.
#define CM(name) objc::RegisterSymbol(kCoreMediaPath, #name, reinterpret_cast<void*>(&name))
  CM(CMVideoFormatDescriptionCreateFromH264ParameterSets);
  CM(CMVideoFormatDescriptionGetDimensions);
  CM(CMBlockBufferCreateWithMemoryBlock);
  CM(CMBlockBufferReplaceDataBytes);
  CM(CMSampleBufferCreateReady);
#undef CM
#define VT(name) objc::RegisterSymbol(kVideoToolboxPath, #name, reinterpret_cast<void*>(&name))
  VT(VTDecompressionSessionCreate);
  VT(VTDecompressionSessionDecodeFrame);
  VT(VTDecompressionSessionWaitForAsynchronousFrames);
  VT(VTDecompressionSessionInvalidate);
  VT(VTDecompressionSessionCanAcceptFormatDescription);
#undef VT
}

}  // namespace

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Either path's first open enters both tables (and those they need).
    for (const char* path : {kCoreMediaPath, kVideoToolboxPath})
      objc::RegisterOpener(path, [] {
        // Both paths share this one lambda and so this one flag: opening the second path finds the
        // work done.
        static std::once_flag symbols;
        std::call_once(symbols, installSymbols);
        return true;
      });
  });
}

// Counts sessions until they are destroyed; one that is invalidated but still referenced is
// included.
int64_t LiveSessions() { return liveSessions.load(); }
int64_t LargestPicture() { return largestPicture.load(); }

}  // namespace compat::videotoolbox
