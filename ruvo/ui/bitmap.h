// Decoding image data into a Bitmap: PNG, JPEG, GIF (its first frame) and
// WebP through libpng, libjpeg-turbo, giflib and libwebp, premultiplied
// RGBA, turned by the JPEG's EXIF orientation.
// The data comes from files and hosts: headers that declare more than 64
// megapixels are refused before any pixel memory is taken, decoder errors
// come back as errors (never ending the process), and every EXIF offset is
// checked against the data without overflow.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/scene/image.h"

namespace ruvo::ui {

// The most pixels a decoded image may have (256 MiB of RGBA).
inline constexpr uint64_t kMaxDecodedPixels = uint64_t(64) << 20;

class Bitmap;
base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::span<const uint8_t> data);
// The same, keeping the caller's data (not a copy) to decode again from.
base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::shared_ptr<const std::vector<uint8_t>> data);
// The decoded, oriented image behind DecodeBitmap.
base::Result<std::shared_ptr<scene::Image>> decodeImage(std::span<const uint8_t> data);

// The EXIF orientation (1 … 8) of JPEG data, else 0; of a TIFF block, else 0.
int exifOrientation(std::span<const uint8_t> data);
int tiffOrientation(std::span<const uint8_t> data);
// The image halved (sizes rounded up, at least 1), each byte the rounded
// mean of a 2 × 2 block (edge pixels repeated); into dst when it has room.
std::shared_ptr<scene::Image> halve(scene::Image& src);
void halveInto(scene::Image& src, scene::Image& dst);

// The image turned by orientation o (2 … 8) into a new image; others unchanged.
std::shared_ptr<scene::Image> oriented(const std::shared_ptr<scene::Image>& img, int o);

}  // namespace ruvo::ui
