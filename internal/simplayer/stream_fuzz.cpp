// Fuzz target: random and mutated simulator streams through the chunk,
// avcC and MJPEG readers, the decoder's Configure and Decode, and the JPEG
// decoder. Every input must end in an error or a frame within the size
// limits, never a crash; every frame handed out must hold its size.
//
// The first byte picks the stream kind: even bytes an H.264 chunk stream,
// odd ones an MJPEG stream with the boundary "frame".
//
// Build (by hand; the package build skips *_fuzz.cpp) with clang 15 or
// later (the toolkit header needs std::source_location), after building
// internal_simplayer_peer_test. The readers, the decoder and the VideoToolbox
// layer are compiled here with the sanitizers; the rest of the program comes
// from the build folder's libraries. The decoder calls the layer through
// pointers of its own declared types, as it would the system's framework, so
// clang's -fsanitize=function check is left out. From the build folder, with
// CXXFLAGS the -I, -isystem and -D flags of any package's compile command:
//   F="-std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize=function $CXXFLAGS"
//   for f in ../internal/simplayer/{decoder,formats,frame,jpeg,pool,fit,endpoints}.cpp \
//            ../compat/videotoolbox/{sps,videotoolbox}.cpp; do
//     clang++-15 $F -fsanitize=fuzzer-no-link -c $f -o fz_$(basename $f .cpp).o; done
//   clang++-15 $F -fsanitize=fuzzer -c ../internal/simplayer/stream_fuzz.cpp -o fz_main.o
//   clang++-15 -fsanitize=fuzzer,address,undefined fz_*.o -Wl,--start-group \
//     $(find . -name '*.a' | grep -vE 'internal/simplayer/|compat/videotoolbox/|_test|bench') \
//     -Wl,--end-group <the libraries of internal_simplayer_peer_test's link line> -o stream_fuzz
// Run with LSAN_OPTIONS=suppressions=../scripts/lsan.supp (fontconfig's
// caches live until exit) and a seed corpus of one chunk stream (first byte
// 0) and one multipart MJPEG stream (first byte 1).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compat/videotoolbox/videotoolbox.h"
#include "internal/simplayer/decoder.h"
#include "internal/simplayer/formats.h"
#include "internal/simplayer/jpeg.h"

namespace {

namespace sp = nadro::simplayer;

void check(bool ok) {
  if (!ok) std::abort();
}

sp::ByteReader bytes(const uint8_t* data, size_t size) {
  return [data, size, pos = size_t(0)](char* buf, size_t len) mutable -> base::Result<size_t> {
    // Short reads of varying length exercise the refills.
    size_t n = std::min({len, size - pos, size_t(1) + pos % 97});
    std::memcpy(buf, data + pos, n);
    pos += n;
    return n;
  };
}

std::unique_ptr<sp::Frame> alloc(int64_t w, int64_t h, bool rgba) {
  check(!sp::checkFrameSize(w, h));
  return sp::newFrame(w, h, rgba);
}

void checkFrame(const sp::Frame& f) {
  auto [w, h] = f.Size();
  check(!sp::checkFrameSize(w, h));
  if (f.RGBA) {
    check(f.RGBA->Pix.size() == size_t(4 * w * h));
    return;
  }
  check(f.YUV.Planes[0].size() >= size_t(f.YUV.Strides[0]) * size_t(h));
  check(f.YUV.Strides[1] % 2 == 0 && f.YUV.Planes[1].size() >= size_t(f.YUV.Strides[1]) * size_t((h + 1) / 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool installed = (compat::videotoolbox::Install(), true);
  (void)installed;
  const bool mjpeg = data[0] & 1;
  data++, size--;
  if (mjpeg) {
    sp::readMJPEG(bytes(data, size), "frame", [](std::span<const uint8_t> part) {
      auto f = sp::decodeJPEG(part, [](int64_t w, int64_t h) { return alloc(w, h, true); });
      if (f.ok()) checkFrame(**f);
      return base::Error();
    });
    return 0;
  }
  auto dec = sp::newDecoder();
  check(dec.ok());
  sp::FrameAllocator yuv = [](int64_t w, int64_t h) { return alloc(w, h, false); };
  sp::readChunks(bytes(data, size), [&](uint8_t type, std::span<const uint8_t> payload) -> base::Error {
    if (type == 1) {
      (void)sp::parameterSets(payload);
      return (*dec)->Configure(payload);
    }
    if (type == 2 || type == 3) {
      sp::Decoded d = (*dec)->Decode(payload, yuv);
      if (d.frame) checkFrame(*d.frame);
    }
    return base::Error();
  });
  (*dec)->Close();
  return 0;
}
