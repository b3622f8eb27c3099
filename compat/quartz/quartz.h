// Core Graphics images and the parts of Core Animation's layers that hold
// pictures: CGImage over a CFData-backed data provider, and a layer's
// contents, contents scale, gravity and display flag. The layer class itself
// is the one the Metal layer shares (compat/metal); this layer adds the
// picture-holding methods to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace compat::quartz {

inline constexpr const char* kCoreGraphicsPath = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";

// Defines the classes, adds the layer methods and enters CGImageCreate,
// CGImageRelease, CGDataProviderCreateWithCFData and CGDataProviderRelease
// into the loader shim. Idempotent, any thread.
void Install();

// What a CGImage holds: bytes rows of bytesPerRow, at least
// bytesPerRow × height of them.
struct Image {
  size_t width = 0, height = 0, bitsPerComponent = 0, bitsPerPixel = 0, bytesPerRow = 0;
  uint32_t bitmapInfo = 0;
  const uint8_t* bytes = nullptr;
  size_t length = 0;
};
// The image behind a CGImageRef; null for null or any other object.
const Image* ImageOf(const void* image);

// Whether every pixel of a 32-bit image with alpha first (bitmap info
// 0x2002) has alpha 255, or the image has no alpha; found once per image.
bool ImageOpaque(const void* image);

// A new image (CF reference count one) over a copy of the bytes.
const void* NewImage(const Image& desc);

// The contents of a layer (a CGImageRef, null when none), its contents
// scale and gravity.
const void* LayerContents(const void* layer);
// A rectangle of a layer in its own coordinates (points, y down).
struct ContentsRect {
  double x = 0, y = 0, width = 0, height = 0;
};
// What the last setContents: of a layer changed: the contents are the
// generation-th set; when known, they differ from the generation before
// only inside rects (marked with setNeedsDisplayInRect: before the
// setting, and no setNeedsDisplay).
struct ContentsChange {
  uint64_t generation = 0;
  bool known = false;
  std::vector<ContentsRect> rects;
};
const void* LayerContents(const void* layer, ContentsChange* change);
double LayerContentsScale(const void* layer);
std::string LayerContentsGravity(const void* layer);
// Called (main thread) after a layer's contents changed, so that what
// shows the layer repaints.
void OnContentsChanged(void (*fn)(const void* layer));
// The layer's background colour as straight RGBA in 0..1, when one is set.
bool LayerBackground(const void* layer, double rgba[4]);

}  // namespace compat::quartz
