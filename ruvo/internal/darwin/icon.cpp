// File and file-type icons as PNG bytes.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/strconv.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/system.h"

namespace ruvo::darwin {
namespace {

// The image drawn into a size-by-size RGBA bitmap, encoded as PNG.
std::optional<platform::Bytes> pngOfImage(id image, int64_t size) {
  if (!image || size <= 0) return std::nullopt;
  id rep = sendTyped<id, void*, int64_t, int64_t, int64_t, int64_t, bool, bool, id, int64_t, int64_t>(
      sendID(cls("NSBitmapImageRep"), "alloc"),
      sel("initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:"
          "colorSpaceName:bytesPerRow:bitsPerPixel:"),
      nullptr, size, size, 8, 4, true, false, nsString("NSCalibratedRGBColorSpace"), 0, 0);
  if (!rep) return std::nullopt;
  send(rep, "autorelease");
  rep = sendID(rep, "bitmapImageRepByRetaggingWithColorSpace:", sendID(cls("NSColorSpace"), "sRGBColorSpace"));
  id ctx = sendID(cls("NSGraphicsContext"), "graphicsContextWithBitmapImageRep:", rep);
  if (!ctx) return std::nullopt;
  send(cls("NSGraphicsContext"), "saveGraphicsState");
  send(cls("NSGraphicsContext"), "setCurrentContext:", ctx);
  send(ctx, "setImageInterpolation:", uint64_t{3});
  double side = static_cast<double>(size);
  sendTyped<void, NSRect, NSRect, uint64_t, double>(image, sel("drawInRect:fromRect:operation:fraction:"),
                                                    NSRect{{0, 0}, {side, side}}, NSRect{}, 2, 1.0);
  send(cls("NSGraphicsContext"), "restoreGraphicsState");
  return bytesFromNS(sendID(rep, "representationUsingType:properties:", uint64_t{4},
                            sendID(cls("NSDictionary"), "dictionary")));
}

}  // namespace

base::Result<platform::Bytes> shell::FileIcon(const std::string& path, int64_t size) {
  // Every link resolved first; a path that does not resolve is that error.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return base::Errorf("realpath {}: {}", path, std::strerror(errno));
  std::string resolved = real;
  std::free(real);
  std::optional<platform::Bytes> png;
  withPool([&] { png = pngOfImage(sendID(workspace(), "iconForFile:", nsString(resolved)), size); });
  if (!png || png->empty()) return base::Errorf("ruvo: no icon for {}", base::Quote(resolved));
  return *png;
}

base::Result<platform::Bytes> shell::TypeIcon(const std::string& ext, int64_t size) {
  std::optional<platform::Bytes> png;
  withPool([&] {
    id icon = nullptr;
    if (hasClass("UTType")) {
      id type = sendID(cls("UTType"), "typeWithFilenameExtension:", nsString(ext));
      if (type) icon = sendID(workspace(), "iconForContentType:", type);
    }
    if (!icon) icon = sendID(workspace(), "iconForFileType:", nsString(ext));
    png = pngOfImage(icon, size);
  });
  if (!png || png->empty()) return base::Errorf("ruvo: no icon for files of type {}", base::Quote(ext));
  return *png;
}

}  // namespace ruvo::darwin
