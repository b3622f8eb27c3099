// Drawing an image into a bitmap and encoding it, over cairo:
// NSBitmapImageRep (32-bit RGBA), NSGraphicsContext (a cairo context on a
// bitmap, with the current one and a saved-state stack) and NSImage's
// drawing into the current context.
#include <gtk/gtk.h>

#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

// Set by defineBitmaps; the factory methods below make their objects from them, so it has to run
// first.
Class repClass, contextClass;

struct RepImpl : Impl {
  cairo_surface_t* surface = nullptr;
  ~RepImpl() override {
    if (surface) cairo_surface_destroy(surface);
  }
};

// The context retains its bitmap, so the caller may release the bitmap while still drawing. The
// filter is kept here because cairo stores it on the source pattern, which each drawing replaces.
struct ContextImpl : Impl {
  id rep = nullptr;  // retained
  cairo_t* cr = nullptr;
  cairo_filter_t filter = CAIRO_FILTER_GOOD;
  ~ContextImpl() override {
    if (cr) cairo_destroy(cr);
    objc_release(rep);
  }
};

// One current context for the whole process, not one per thread.
id current = nullptr;  // retained
std::vector<id> saved;  // retained (nil entries allowed)

id initRep(id self, SEL, unsigned char**, long width, long height, long bps, long spp, bool, bool, id, long, long) {
  // Sizes from 1 to 4096 with four samples of 8 bits are accepted; 4097 gives nil. As usual for an
  // init method, a failure releases the receiver. The caller's planes, row length and colour space
  // name are not used.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || bps != 8 || spp != 4) {
    objc_release(self);
    return nullptr;
  }
  auto* r = new RepImpl;
  // Cairo clears a new image surface, so the bitmap starts out fully transparent.
  r->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  reinterpret_cast<foundation::Box*>(self)->impl = r;
  return self;
}

// The bitmap keeps its pixels; only its colour space tag would change.
id retag(id self, SEL, id) { return self; }

// Cairo hands the PNG over in pieces, so each one is appended to the vector passed as the closure.
cairo_status_t appendPNG(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<unsigned char>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

id representation(id self, SEL, unsigned long type, id) {
  if (type != 4) return nullptr;  // PNG only
  RepImpl& r = as<RepImpl>(self, "NSBitmapImageRep");
  // Finishes any pending drawing, so that the encoder sees the final pixels.
  cairo_surface_flush(r.surface);
  std::vector<unsigned char> png;
  if (cairo_surface_write_to_png_stream(r.surface, appendPNG, &png) != CAIRO_STATUS_SUCCESS) return nullptr;
  // The data object copies the bytes, as the vector is gone once this returns.
  return send<id>(reinterpret_cast<id>(objc_getClass("NSData")), sel_registerName("dataWithBytes:length:"),
                  png.data(), static_cast<unsigned long>(png.size()));
}

// A bitmap of the image bytes (TIFF, PNG, ...), or nil when they do not decode.
id repWithData(id, SEL, id data) {
  if (!data) return nullptr;
  auto* bytes = send<const uint8_t*>(data, sel_registerName("bytes"));
  auto n = send<unsigned long>(data, sel_registerName("length"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = n > 0 && gdk_pixbuf_loader_write(loader, bytes, n, nullptr);
  // The loader has to be closed before it is let go, even after a failed write, so the close
  // stands first in the condition. It also reports truncated images, which the writes alone may
  // accept.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  id out = nullptr;
  if (pb) {
    auto* r = new RepImpl;
    // The pixbuf belongs to the loader, so its pixels are brought into a surface before the loader
    // is released.
    r->surface = gdk_cairo_surface_create_from_pixbuf(pb, 1, nullptr);
    out = objc_autorelease(foundation::makeObject(repClass, r));
  }
  g_object_unref(loader);
  return out;
}

id contextWithRep(id, SEL, id rep) {
  if (!rep) return nullptr;
  auto* c = new ContextImpl;
  c->rep = objc_retain(rep);
  c->cr = cairo_create(as<RepImpl>(rep, "NSBitmapImageRep").surface);
  return objc_autorelease(foundation::makeObject(contextClass, c));
}

void setCurrent(id, SEL, id c) {
  // Retained before the old one is released, so setting the context that is already current cannot
  // free it.
  objc_retain(c);
  objc_release(current);
  current = c;
}
id getCurrent(id, SEL) { return current; }
// Remembers which context is current, not its transform or its filter. A nil is pushed too, so
// that saves and restores stay paired.
void saveState(id, SEL) { saved.push_back(objc_retain(current)); }
void restoreState(id, SEL) {
  // A restore without a matching save leaves the current context alone.
  if (saved.empty()) return;
  id c = saved.back();
  saved.pop_back();
  setCurrent(nullptr, nullptr, c);
  // setCurrent took a reference of its own, so the one held by the stack is given up here.
  objc_release(c);
}
void setInterpolation(id self, SEL, unsigned long q) {
  // Values from 0 to 2 all draw with the good filter; from 3 on the best one is used.
  as<ContextImpl>(self, "NSGraphicsContext").filter = q >= 3 ? CAIRO_FILTER_BEST : CAIRO_FILTER_GOOD;
}

// Draws the whole image (a zero source rectangle) or a part of it into the
// current context's destination rectangle (y upwards).
void drawInRect(id self, SEL, Rect dst, Rect src, unsigned long, double fraction) {
  // Without a current context nothing is drawn. The operation argument is ignored: painting uses
  // the cairo context's own operator.
  if (!current) return;
  auto& c = as<ContextImpl>(current, "NSGraphicsContext");
  auto* pb = static_cast<GdkPixbuf*>(imagePixbuf(self));
  if (!pb || dst.size.x <= 0 || dst.size.y <= 0) return;
  // Width and height fall back to the image's own size separately.
  double sw = src.size.x > 0 ? src.size.x : gdk_pixbuf_get_width(pb);
  double sh = src.size.y > 0 ? src.size.y : gdk_pixbuf_get_height(pb);
  double height = cairo_image_surface_get_height(cairo_get_target(c.cr));
  cairo_save(c.cr);
  // Cairo's y runs downwards, so the rectangle's top edge is worked out from the bitmap's height:
  // in a bitmap 100 high, a rectangle at y 10 and 30 high starts at 100 - 10 - 30 = 60.
  cairo_translate(c.cr, dst.origin.x, height - dst.origin.y - dst.size.y);
  // From here on one unit is one image pixel: 200 pixels drawn 50 wide give a factor of 0.25.
  cairo_scale(c.cr, dst.size.x / sw, dst.size.y / sh);
  gdk_cairo_set_source_pixbuf(c.cr, pb, -src.origin.x, -src.origin.y);
  // Has to follow the line that sets the source, since that installs a new pattern with cairo's
  // default filter.
  cairo_pattern_set_filter(cairo_get_source(c.cr), c.filter);
  cairo_paint_with_alpha(c.cr, fraction);
  cairo_restore(c.cr);
}

}  // namespace

// NSImage must be registered before this runs, as a drawing method is added to it. The trailing
// true marks class methods. Each encoding string has to match its function's parameters, and the
// two new classes are registered last, once their methods are in place.
void defineBitmaps(Class root) {
  repClass = foundation::defineClass("NSBitmapImageRep", root);
  contextClass = foundation::defineClass("NSGraphicsContext", root);
  method(repClass,
         "initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:"
         "colorSpaceName:bytesPerRow:bitsPerPixel:",
         initRep, "@84@0:8^*16q24q32q40q48B56B60@64q72q80");
  method(repClass, "imageRepWithData:", repWithData, "@24@0:8@16", true);
  method(repClass, "bitmapImageRepByRetaggingWithColorSpace:", retag, "@24@0:8@16");
  method(repClass, "representationUsingType:properties:", representation, "@32@0:8Q16@24");
  method(contextClass, "graphicsContextWithBitmapImageRep:", contextWithRep, "@24@0:8@16", true);
  method(contextClass, "setCurrentContext:", setCurrent, "v24@0:8@16", true);
  method(contextClass, "currentContext", getCurrent, "@16@0:8", true);
  method(contextClass, "saveGraphicsState", saveState, "v16@0:8", true);
  method(contextClass, "restoreGraphicsState", restoreState, "v16@0:8", true);
  method(contextClass, "setImageInterpolation:", setInterpolation, "v24@0:8Q16");
  method(objc_getClass("NSImage"), "drawInRect:fromRect:operation:fraction:", drawInRect,
         "v88@0:8{CGRect=dddd}16{CGRect=dddd}48Q80d88");
  for (Class k : {repClass, contextClass}) objc_registerClassPair(k);
}

}  // namespace compat::appkit
