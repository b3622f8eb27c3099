// What the X server shows of a window, for page tests: one pixel, or (with
// NADRO_SCREENSHOT_DIR set) the whole window as a PNG for a person to look at.
#pragma once

#include "compat/appkit/appkit.h"

#include <cairo.h>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace ruvo::darwin::testwin {

// The colour the X server shows at a point of a window.
inline uint32_t PixelAt(unsigned long xid, int x, int y) {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  compat::appkit::DirectFramesShown();
  XSync(d, False);
  XImage* im = XGetImage(d, xid, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!im) return 0;
  uint32_t p = static_cast<uint32_t>(XGetPixel(im, 0, 0)) & 0xffffff;
  XDestroyImage(im);
  return p;
}

inline void SaveWindow(unsigned long xid, int w, int h, const std::string& name) {
  const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
  if (!dir) return;
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  compat::appkit::DirectFramesShown();
  XSync(d, False);
  XImage* im = XGetImage(d, xid, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!im) return;
  cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_surface_flush(cs);
  uint8_t* px = cairo_image_surface_get_data(cs);
  int stride = cairo_image_surface_get_stride(cs);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) *reinterpret_cast<uint32_t*>(px + y * stride + x * 4) = uint32_t(XGetPixel(im, x, y));
  cairo_surface_mark_dirty(cs);
  cairo_surface_write_to_png(cs, (std::string(dir) + "/" + name + ".png").c_str());
  cairo_surface_destroy(cs);
  XDestroyImage(im);
}

}  // namespace ruvo::darwin::testwin
