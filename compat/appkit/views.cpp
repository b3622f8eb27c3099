// The few views the dock tile is drawn from (NSView, NSImageView, NSBox)
// and the tile itself: a 128x128 picture made with cairo from the
// application icon or the tile's content view, with the badge, which
// becomes the icon of the application's windows.
#include <gtk/gtk.h>

#include <cmath>
#include <string>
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

SEL sel(const char* name) { return sel_registerName(name); }

struct RGBA {
  double r = 0, g = 0, b = 0, a = 0;
};

struct ViewImpl : Impl {
  Rect frame{};
  bool hidden = false;
  std::vector<id> subviews;  // retained
  id image = nullptr;        // NSImageView: retained
  bool isBox = false;
  RGBA fill, border;
  double borderWidth = 0, radius = 0;
  ~ViewImpl() override {
    for (id v : subviews) objc_release(v);
    objc_release(image);
  }
};

Class viewClass, imageViewClass, boxClass;
GdkPixbuf* tile = nullptr;  // the last drawn tile

ViewImpl& view(id self) { return as<ViewImpl>(self, "NSView"); }

id viewInit(id self, SEL) {
  if (!foundation::implOf(self)) {
    auto* v = new ViewImpl;
    v->isBox = object_getClass(self) == boxClass;
    if (v->isBox) v->borderWidth = 1;
    reinterpret_cast<foundation::Box*>(self)->impl = v;
  }
  return self;
}
id viewInitWithFrame(id self, SEL, Rect frame) {
  viewInit(self, nullptr);
  view(self).frame = frame;
  return self;
}
void setFrame(id self, SEL, Rect frame) { view(self).frame = frame; }
Rect frame(id self, SEL) { return view(self).frame; }
void setHidden(id self, SEL, bool on) { view(self).hidden = on; }
bool isHidden(id self, SEL) { return view(self).hidden; }
void addSubview(id self, SEL, id sub) {
  if (!sub) return;
  view(self).subviews.push_back(objc_retain(sub));
}
void setImage(id self, SEL, id img) {
  ViewImpl& v = view(self);
  objc_retain(img);
  objc_release(v.image);
  v.image = img;
}
id image(id self, SEL) { return view(self).image; }
void setBoxType(id, SEL, unsigned long) {}
void setTitlePosition(id, SEL, unsigned long) {}
RGBA colorOf(id color) {
  RGBA c;
  if (color) send<void>(color, sel("getRed:green:blue:alpha:"), &c.r, &c.g, &c.b, &c.a);
  return c;
}
void setFillColor(id self, SEL, id c) { view(self).fill = colorOf(c); }
void setBorderColor(id self, SEL, id c) { view(self).border = colorOf(c); }
void setBorderWidth(id self, SEL, double w) { view(self).borderWidth = w; }
void setCornerRadius(id self, SEL, double r) { view(self).radius = r; }

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void drawImage(cairo_t* cr, id img, double x, double y, double w, double h) {
  auto* pb = static_cast<GdkPixbuf*>(imagePixbuf(img));
  if (!pb || w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / gdk_pixbuf_get_width(pb), h / gdk_pixbuf_get_height(pb));
  gdk_cairo_set_source_pixbuf(cr, pb, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Draws a view and its subviews; parentHeight turns AppKit's upward y into
// cairo's downward one.
void drawView(cairo_t* cr, id self, double originX, double originY, double parentHeight) {
  const ViewImpl& v = view(self);
  if (v.hidden) return;
  double x = originX + v.frame.origin.x;
  double y = originY + parentHeight - v.frame.origin.y - v.frame.size.y;
  double w = v.frame.size.x, h = v.frame.size.y;
  if (v.image) drawImage(cr, v.image, x, y, w, h);
  if (v.isBox) {
    roundedRect(cr, x, y, w, h, v.radius);
    cairo_set_source_rgba(cr, v.fill.r, v.fill.g, v.fill.b, v.fill.a);
    cairo_fill_preserve(cr);
    if (v.borderWidth > 0) {
      cairo_set_line_width(cr, v.borderWidth);
      cairo_set_source_rgba(cr, v.border.r, v.border.g, v.border.b, v.border.a);
      cairo_stroke(cr);
    }
    cairo_new_path(cr);
  }
  for (id sub : v.subviews) drawView(cr, sub, x, y, h);
}

}  // namespace

void drawTile(id contentView, id icon, const std::string& badge) {
  constexpr int kSide = 128;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  cairo_t* cr = cairo_create(s);
  if (contentView)
    drawView(cr, contentView, 0, 0, kSide);
  else if (icon)
    drawImage(cr, icon, 0, 0, kSide, kSide);
  if (!badge.empty()) {
    cairo_arc(cr, kSide - 24, 24, 22, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.9, 0.2, 0.2);
    cairo_fill(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 22);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, badge.c_str(), &ext);
    cairo_move_to(cr, kSide - 24 - ext.width / 2 - ext.x_bearing, 24 - ext.height / 2 - ext.y_bearing);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_show_text(cr, badge.c_str());
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  if (tile) g_object_unref(tile);
  tile = gdk_pixbuf_get_from_surface(s, 0, 0, kSide, kSide);
  cairo_surface_destroy(s);
  if (!gtkReady()) return;
  gtk_window_set_default_icon(tile);
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) gtk_window_set_icon(GTK_WINDOW(l->data), tile);
  g_list_free(all);
}

void defineViews(Class root) {
  viewClass = foundation::defineClass("NSView", root);
  imageViewClass = foundation::defineClass("NSImageView", viewClass);
  boxClass = foundation::defineClass("NSBox", viewClass);
  Class v = viewClass;
  method(v, "init", viewInit, "@16@0:8");
  method(v, "initWithFrame:", viewInitWithFrame, "@48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16");
  method(v, "setFrame:", setFrame, "v48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16");
  method(v, "frame", frame, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(v, "setHidden:", setHidden, "v20@0:8B16");
  method(v, "isHidden", isHidden, "B16@0:8");
  method(v, "addSubview:", addSubview, "v24@0:8@16");
  method(imageViewClass, "setImage:", setImage, "v24@0:8@16");
  method(imageViewClass, "image", image, "@16@0:8");
  method(boxClass, "setBoxType:", setBoxType, "v24@0:8Q16");
  method(boxClass, "setTitlePosition:", setTitlePosition, "v24@0:8Q16");
  method(boxClass, "setFillColor:", setFillColor, "v24@0:8@16");
  method(boxClass, "setBorderColor:", setBorderColor, "v24@0:8@16");
  method(boxClass, "setBorderWidth:", setBorderWidth, "v24@0:8d16");
  method(boxClass, "setCornerRadius:", setCornerRadius, "v24@0:8d16");
  for (Class k : {viewClass, imageViewClass, boxClass}) objc_registerClassPair(k);
}

void* DockTilePixbuf() { return tile; }

}  // namespace compat::appkit
