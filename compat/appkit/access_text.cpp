// What accessible text is made of: fonts (NSFont's system and monospaced
// system fonts and NSFontManager's family lookup, as CoreText fonts that
// answer NSFont's names), NSMutableAttributedString's
// addAttribute:value:range:, and NSColor's CGColor.
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <string>

#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"

namespace compat::appkit {
namespace {

using foundation::Impl;
using foundation::method;
using foundation::send;

Class cgColorClass = nullptr, managerClass = nullptr;

struct CGColorImpl : Impl {
  std::array<double, 4> rgba{};
};

// Fonts are CoreText's (NSFont and CTFont are one kind of object): the
// CoreText layer's functions, found through the loader like any caller's.
constexpr const char* kCoreText = "/System/Library/Frameworks/CoreText.framework/CoreText";
void* ctSymbol(const char* name) {
  static void* lib = objc::Open(kCoreText, 2);
  return lib ? objc::Symbol(lib, name) : nullptr;
}
template <typename F>
F ctFunction(const char* name) {
  return reinterpret_cast<F>(ctSymbol(name));
}
const void* ctConstant(const char* name) {
  auto* p = static_cast<const void* const*>(ctSymbol(name));
  return p ? *p : nullptr;
}
id fontName(id self, SEL);
id familyName(id self, SEL);
double pointSize(id self, SEL);
id autoreleased(const void* cf) { return cf ? objc_autorelease(reinterpret_cast<id>(const_cast<void*>(cf))) : nullptr; }
// A CoreText font handed out as an NSFont: its class answers NSFont's
// names (taught once, when the first font is made).
id asNSFont(const void* font) {
  if (!font) return nullptr;
  static bool taught = false;
  if (!taught) {
    Class ct = object_getClass(reinterpret_cast<id>(const_cast<void*>(font)));
    method(ct, "fontName", fontName, "@16@0:8");
    method(ct, "displayName", fontName, "@16@0:8");
    method(ct, "familyName", familyName, "@16@0:8");
    method(ct, "pointSize", pointSize, "d16@0:8");
    taught = true;
  }
  return autoreleased(font);
}

// A font of a family with a weight trait and symbolic traits (1 italic,
// 2 bold), matched by CoreText.
id familyFont(const std::string& family, double weight, uint32_t symbolic, double size) {
  auto createDesc = ctFunction<const void* (*)(const void*)>("CTFontDescriptorCreateWithAttributes");
  auto createFont = ctFunction<const void* (*)(const void*, double, const void*)>("CTFontCreateWithFontDescriptor");
  const void* familyKey = ctConstant("kCTFontFamilyNameAttribute");
  const void* traitsKey = ctConstant("kCTFontTraitsAttribute");
  const void* weightKey = ctConstant("kCTFontWeightTrait");
  const void* symbolicKey = ctConstant("kCTFontSymbolicTrait");
  if (!createDesc || !createFont || !familyKey || !traitsKey || !weightKey || !symbolicKey) return nullptr;
  int32_t sym = static_cast<int32_t>(symbolic);
  CFNumberRef w = CFNumberCreate(nullptr, kCFNumberFloat64Type, &weight);
  CFNumberRef sn = CFNumberCreate(nullptr, kCFNumberSInt32Type, &sym);
  const void* tk[] = {weightKey, symbolicKey};
  const void* tv[] = {w, sn};
  CFDictionaryRef traits =
      CFDictionaryCreate(nullptr, tk, tv, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  id name = foundation::NewString(family);
  const void* ak[] = {familyKey, traitsKey};
  const void* av[] = {name, traits};
  CFDictionaryRef attrs =
      CFDictionaryCreate(nullptr, ak, av, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  const void* desc = createDesc(attrs);
  const void* font = desc ? createFont(desc, size, nullptr) : nullptr;
  if (desc) CFRelease(desc);
  CFRelease(attrs);
  objc_release(name);
  CFRelease(traits);
  CFRelease(w);
  CFRelease(sn);
  return asNSFont(font);
}

// The system font: CoreText's user-interface font of that size.
id systemFont(id, SEL, double size, double) {
  auto ui = ctFunction<const void* (*)(uint32_t, double, const void*)>("CTFontCreateUIFontForLanguage");
  return ui ? asNSFont(ui(2, size, nullptr)) : nullptr;
}
// The monospaced system font: the system's monospaced family at the weight.
id monospacedFont(id, SEL, double size, double weight) { return familyFont("Menlo", weight, 0, size); }

std::string postScriptName(id font) {
  auto copy = ctFunction<const void* (*)(const void*)>("CTFontCopyPostScriptName");
  const void* n = copy && font ? copy(font) : nullptr;
  std::string out = n ? foundation::StringText(reinterpret_cast<id>(const_cast<void*>(n))) : "";
  if (n) CFRelease(n);
  return out;
}
id fontName(id self, SEL) { return autoreleased(foundation::NewString(postScriptName(self))); }
// The family: the PostScript name before its style.
id familyName(id self, SEL) {
  std::string n = postScriptName(self);
  return autoreleased(foundation::NewString(n.substr(0, n.find('-'))));
}
double pointSize(id self, SEL) {
  auto size = ctFunction<double (*)(const void*)>("CTFontGetSize");
  return size ? size(self) : 0;
}

// Whether the installed fonts have a family of that name.
bool familyInstalled(const std::string& family) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_font_map_list_families(map, &families, &n);
  bool found = false;
  for (int i = 0; i < n && !found; i++)
    found = g_ascii_strcasecmp(pango_font_family_get_name(families[i]), family.c_str()) == 0;
  g_free(families);
  return found;
}

id sharedManager(id, SEL) {
  static id shared = foundation::makeObject(managerClass, new Impl);
  return shared;
}
// Traits: 1 italic, 2 bold; nil when no installed family has the name.
id fontWithFamily(id, SEL, id family, unsigned long traits, long, double size) {
  std::string f = foundation::StringText(family);
  if (!familyInstalled(f)) return nullptr;
  return familyFont(f, (traits & 2) ? 0.4 : 0, static_cast<uint32_t>(traits & 3), size);
}
id convertFont(id, SEL, id font, unsigned long trait) {
  auto copy = ctFunction<const void* (*)(const void*, double, const void*, uint32_t, uint32_t)>(
      "CTFontCreateCopyWithSymbolicTraits");
  const void* f = copy && font ? copy(font, 0, nullptr, static_cast<uint32_t>(trait), static_cast<uint32_t>(trait))
                               : nullptr;
  return f ? asNSFont(f) : font;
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
  if (c) {
    std::copy(c->rgba.begin(), c->rgba.end(), out);
    return true;
  }
  if (!color) return false;
  // A CoreGraphics colour of the layers: read back through NSColor.
  Class ns = objc_getClass("NSColor");
  if (!ns || !class_respondsToSelector(object_getClass(reinterpret_cast<id>(ns)), sel_registerName("colorWithCGColor:")))
    return false;
  id back = reinterpret_cast<id (*)(id, SEL, id)>(objc_msgSend)(reinterpret_cast<id>(ns), sel_registerName("colorWithCGColor:"), color);
  if (!back) return false;
  reinterpret_cast<void (*)(id, SEL, double*, double*, double*, double*)>(objc_msgSend)(
      back, sel_registerName("getRed:green:blue:alpha:"), &out[0], &out[1], &out[2], &out[3]);
  return true;
}

void defineAccessText(Class root) {
  if (Class font = objc_getClass("NSFont")) {
    method(font, "systemFontOfSize:weight:", systemFont, "@32@0:8d16d24", true);
    method(font, "monospacedSystemFontOfSize:weight:", monospacedFont, "@32@0:8d16d24", true);
  }
  managerClass = foundation::defineClass("NSFontManager", root);
  method(managerClass, "sharedFontManager", sharedManager, "@16@0:8", true);
  method(managerClass, "fontWithFamily:traits:weight:size:", fontWithFamily, "@48@0:8@16Q24q32d40");
  method(managerClass, "convertFont:toHaveTrait:", convertFont, "@32@0:8@16Q24");
  objc_registerClassPair(managerClass);
  cgColorClass = foundation::defineClass("CGColor", root);
  objc_registerClassPair(cgColorClass);
  // NSColor's CGColor comes from the views when they defined it first.
  if (Class color = objc_getClass("NSColor"))
    if (!class_respondsToSelector(color, sel_registerName("CGColor"))) method(color, "CGColor", colorCG, "@16@0:8");
  if (Class m = objc_getClass("NSMutableAttributedString"))
    method(m, "addAttribute:value:range:", addAttribute, "v48@0:8@16@24{_NSRange=QQ}32");
}

}  // namespace compat::appkit
