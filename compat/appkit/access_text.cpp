// What accessible text is made of: fonts (NSFont's system and monospaced
// system fonts and NSFontManager's family lookup, resolved by Pango over
// fontconfig), NSMutableAttributedString's addAttribute:value:range:, and
// NSColor's CGColor.
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <string>

#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"

namespace compat::appkit {
namespace {

using foundation::Impl;
using foundation::method;
using foundation::send;

SEL sel(const char* name) { return sel_registerName(name); }

Class fontClass = nullptr, managerClass = nullptr, cgColorClass = nullptr;

// A font as Pango resolved it.
struct FontImpl : Impl {
  std::string family, display, name;
  double size = 14;
  int weight = 400;  // CSS weight
  bool italic = false, monospace = false;
};

struct CGColorImpl : Impl {
  std::array<double, 4> rgba{};
};

// The CSS weight of a system font weight (-1 … 1).
int cssWeight(double w) {
  if (w <= -0.7) return 100;
  if (w <= -0.5) return 200;
  if (w <= -0.2) return 300;
  if (w < 0.2) return 400;
  if (w < 0.27) return 500;
  if (w < 0.35) return 600;
  if (w < 0.5) return 700;
  if (w < 0.6) return 800;
  return 900;
}

// A font of the family (a fontconfig name or alias), weight and style; nil
// when exact is set and the installed fonts have no such family.
id resolve(const std::string& family, double size, int weight, bool italic, bool exact, bool monospace) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(map);
  PangoFontDescription* want = pango_font_description_new();
  pango_font_description_set_family(want, family.c_str());
  pango_font_description_set_weight(want, static_cast<PangoWeight>(weight));
  pango_font_description_set_style(want, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_size(want, static_cast<gint>(std::max(1.0, size) * PANGO_SCALE));
  PangoFont* font = pango_font_map_load_font(map, ctx, want);
  id out = nullptr;
  if (font) {
    PangoFontDescription* got = pango_font_describe(font);
    const char* fam = pango_font_description_get_family(got);
    if (fam && (!exact || g_ascii_strcasecmp(fam, family.c_str()) == 0)) {
      auto* f = new FontImpl;
      f->family = fam;
      f->size = size;
      f->weight = weight;
      f->italic = italic;
      f->monospace = monospace;
      pango_font_description_unset_fields(got, PANGO_FONT_MASK_SIZE);
      char* text = pango_font_description_to_string(got);
      f->display = text;
      g_free(text);
      f->name = f->display;
      std::replace(f->name.begin(), f->name.end(), ' ', '-');
      out = objc_autorelease(foundation::makeObject(fontClass, f));
    }
    pango_font_description_free(got);
    g_object_unref(font);
  }
  pango_font_description_free(want);
  g_object_unref(ctx);
  return out;
}

FontImpl& font(id self) { return foundation::as<FontImpl>(self, "NSFont"); }

id systemFont(id, SEL, double size, double weight) { return resolve("sans-serif", size, cssWeight(weight), false, false, false); }
id monospacedFont(id, SEL, double size, double weight) {
  return resolve("monospace", size, cssWeight(weight), false, false, true);
}
id fontName(id self, SEL) { return objc_autorelease(foundation::NewString(font(self).name)); }
id familyName(id self, SEL) { return objc_autorelease(foundation::NewString(font(self).family)); }
id displayName(id self, SEL) { return objc_autorelease(foundation::NewString(font(self).display)); }
double pointSize(id self, SEL) { return font(self).size; }

id sharedManager(id, SEL) {
  static id shared = foundation::makeObject(managerClass, new Impl);
  return shared;
}
// Traits: 1 italic, 2 bold. The weight (0-15, 5 regular) counts only
// without the bold trait.
id fontWithFamily(id, SEL, id family, unsigned long traits, long weight, double size) {
  int css = (traits & 2) ? 700 : std::clamp<int>(static_cast<int>(weight) * 100 - 100, 100, 900);
  if (!(traits & 2) && weight == 5) css = 400;
  return resolve(foundation::StringText(family), size, css, traits & 1, true, false);
}
id convertFont(id, SEL, id f, unsigned long trait) {
  if (!f) return nullptr;
  FontImpl& from = font(f);
  bool italic = from.italic || (trait & 1);
  int weight = (trait & 2) ? 700 : from.weight;
  id out = resolve(from.monospace ? "monospace" : from.family, from.size, weight, italic, false, from.monospace);
  return out ? out : f;
}

// Adds an attribute over a range of a mutable attributed string.
struct NSRange {
  unsigned long location, length;
};
void addAttribute(id self, SEL, id name, id value, NSRange r) {
  // A string made with initWithString: has its text in one run without
  // attributes.
  auto& a = foundation::as<foundation::AttributedImpl>(self, "NSMutableAttributedString");
  CFIndex n = CFStringGetLength(reinterpret_cast<CFStringRef>(a.string));
  if (a.runs.empty() && n > 0)
    a.runs.push_back({n, reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(CFDictionaryCreate(
                             nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                             &kCFTypeDictionaryValueCallBacks))))});
  CFAttributedStringSetAttribute(reinterpret_cast<CFMutableAttributedStringRef>(self),
                                 CFRange{static_cast<CFIndex>(r.location), static_cast<CFIndex>(r.length)},
                                 reinterpret_cast<CFStringRef>(name), value);
}

id colorCG(id self, SEL) {
  RGBA c = colorOf(self);
  auto* impl = new CGColorImpl;
  impl->rgba = {c.r, c.g, c.b, c.a};
  return objc_autorelease(foundation::makeObject(cgColorClass, impl));
}

}  // namespace

// The components of a CGColor made by NSColor's CGColor.
bool cgColorComponents(id color, double out[4]) {
  auto* c = color ? dynamic_cast<CGColorImpl*>(foundation::implOf(color)) : nullptr;
  if (!c) return false;
  std::copy(c->rgba.begin(), c->rgba.end(), out);
  return true;
}

void defineAccessText(Class root) {
  Class base = objc_getClass("NSFont");
  fontClass = foundation::defineClass("NSCTFont", base ? base : root);
  method(fontClass, "fontName", fontName, "@16@0:8");
  method(fontClass, "familyName", familyName, "@16@0:8");
  method(fontClass, "displayName", displayName, "@16@0:8");
  method(fontClass, "pointSize", pointSize, "d16@0:8");
  objc_registerClassPair(fontClass);
  if (base) {
    method(base, "systemFontOfSize:weight:", systemFont, "@32@0:8d16d24", true);
    method(base, "monospacedSystemFontOfSize:weight:", monospacedFont, "@32@0:8d16d24", true);
  }
  managerClass = foundation::defineClass("NSFontManager", root);
  method(managerClass, "sharedFontManager", sharedManager, "@16@0:8", true);
  method(managerClass, "fontWithFamily:traits:weight:size:", fontWithFamily, "@48@0:8@16Q24q32d40");
  method(managerClass, "convertFont:toHaveTrait:", convertFont, "@32@0:8@16Q24");
  objc_registerClassPair(managerClass);
  cgColorClass = foundation::defineClass("CGColor", root);
  objc_registerClassPair(cgColorClass);
  if (Class color = objc_getClass("NSColor")) method(color, "CGColor", colorCG, "@16@0:8");
  if (Class m = objc_getClass("NSMutableAttributedString"))
    method(m, "addAttribute:value:range:", addAttribute, "v48@0:8@16@24{_NSRange=QQ}32");
}

}  // namespace compat::appkit
