// CoreMedia and VideoToolbox for Linux: H.264 format descriptions, block and
// sample buffers, and decompression sessions that decode with libavcodec into
// '420v' (NV12, video range) CoreVideo pixel buffers of compat/metal.
//
// A session opens the h264 decoder with slice threads only and low delay, so
// a decode call sends one sample, receives at most one picture and calls the
// output callback before it returns. A session accepts a new format
// description only for the same coded size and profile. The pixel buffer's
// YCbCr matrix attachment follows the stream's colour description; libavcodec
// errors come back as their (negative) codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace compat::videotoolbox {

inline constexpr const char* kCoreMediaPath = "/System/Library/Frameworks/CoreMedia.framework/CoreMedia";
inline constexpr const char* kVideoToolboxPath = "/System/Library/Frameworks/VideoToolbox.framework/VideoToolbox";

// Makes the two framework paths openable; their symbols (and CoreFoundation's
// and CoreVideo's) are entered on the first open. Idempotent, any thread.
void Install();

// Decompression sessions alive now (created and not yet freed).
int64_t LiveSessions();

// The largest picture a session decodes, in pixels (8192 × 4096): a stream
// naming a larger one, even in a parameter set inside a frame, fails that
// decode before memory is taken for it.
inline constexpr int64_t kMaxPicturePixels = int64_t(8192) * 4096;

// The largest picture, in pixels, any session has decoded so far.
int64_t LargestPicture();

// Coded size and profile of an H.264 sequence parameter set (the NAL unit
// with its header byte); false when it does not parse.
struct SPSInfo {
  int width = 0, height = 0, profile = 0, chromaFormat = 1;
};
bool ParseSPS(const uint8_t* nal, size_t len, SPSInfo* out);

}  // namespace compat::videotoolbox
