// Decoded simulator pictures: NV12 frames from the H.264 decoder and RGBA
// frames from MJPEG parts, their allocation and their quarter turns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "ruvo/ui/ui.h"

namespace nadro::simplayer {

// Largest picture taken from a stream: the size comes from the stream, so a
// bigger one is refused before memory is taken for it.
inline constexpr int64_t kMaxSide = 8192;
inline constexpr int64_t kMaxPixels = 33554432;

// "simplayer: frame of %d×%d pixels" unless 1 ≤ w, h ≤ kMaxSide and
// w × h ≤ kMaxPixels.
base::Error checkFrameSize(int64_t w, int64_t h);

struct Frame {
  ruvo::ui::YUVImage YUV;                   // the picture when RGBA is absent
  std::optional<ruvo::scene::Picture> RGBA;  // the picture of an MJPEG part

  std::pair<int64_t, int64_t> Size() const;
  bool IsRGBA() const { return RGBA.has_value(); }
};

// A new frame of w × h (sizes already checked): NV12 with BT.709 video range,
// or RGBA with rows of 4 × w bytes.
std::unique_ptr<Frame> newFrame(int64_t w, int64_t h, bool rgba);

// Fills dst (already of the turned size and the same kind) with src turned
// clockwise by turns quarter turns (0 to 3).
void rotateFrame(Frame& dst, const Frame& src, int turns);

}  // namespace nadro::simplayer
