// The CoreText engine: binding, fonts and families.
#include "ruvo/internal/text/coretext_darwin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "base/ascii.h"
#include "base/scope_exit.h"
#include "base/utf/utf.h"
#include "compat/coretext/ctapi.h"
#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/text/ctbind_darwin.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

namespace {

// loadCoreText reads its handles by position, so the order here must match the libs indices there.
const char* const kLibraries[] = {
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation",
    "/System/Library/Frameworks/CoreText.framework/CoreText",
    "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics",
    "/usr/lib/libobjc.A.dylib",
    "/System/Library/Frameworks/AppKit.framework/AppKit",
};

const double kWeights[9] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};
// Shift per unit of height for a 14 degree slant, about 0.249: a point 10 above the baseline moves
// 2.5 to the right.
const double kItalicSkew = std::tan(14.0 * M_PI / 180.0);

// Notes a symbol that was not found and goes on, so that one error can list them all. fn is left
// null in that case.
template <typename F>
void bind(void* lib, const char* name, F& fn, std::vector<std::string>& missing) {
  void* p = darwin::loaderSymbol(lib, name);
  if (!p) missing.emplace_back(name);
  fn = reinterpret_cast<F>(p);
}
// A constant: the symbol holds the value.
void value(void* lib, const char* name, const void*& out, std::vector<std::string>* missing) {
  // The symbol's address points at a variable, so one more read gives the constant. A null missing
  // marks it as optional.
  auto* p = static_cast<const void* const*>(darwin::loaderSymbol(lib, name));
  if (!p && missing) missing->emplace_back(name);
  out = p ? *p : nullptr;
}
// A callback table: its address.
void address(void* lib, const char* name, const void*& out, std::vector<std::string>& missing) {
  out = darwin::loaderSymbol(lib, name);
  if (!out) missing.emplace_back(name);
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// Casts objc_msgSend to the exact signature of this call, since arguments are passed by their C
// type. The types are deduced from the arguments, so a caller must convert first, as systemFont
// does with double(size).
template <typename R, typename... A>
R send(void* obj, const char* sel, A... args) {
  return reinterpret_cast<R (*)(void*, void*, A...)>(ct::objc_msgSend)(obj, ct::sel_registerName(sel), args...);
}

// Builds the key of the primary cache, so that styles that mean the same share one entry: weight 0
// becomes 400, and 1000 or more becomes 999.
Style normalised(const Style& s) {
  Style k;
  k.Family = s.Family;
  k.Size = sizeOr14(s.Size);
  k.Weight = s.Weight <= 0 ? 400 : (s.Weight >= 1000 ? 999 : s.Weight);
  k.Italic = s.Italic;
  k.Features = s.Features;
  return k;
}

}  // namespace

// Weight 450 gives t = 3.5 and i = 3, halfway between 0.0 and 0.23, so 0.115. Capping i at 7 keeps
// i + 1 inside the table when the weight is 900.
double weightTrait(int weight) {
  double w = std::clamp(double(weight), 100.0, 900.0);
  double t = (w - 100) / 100;
  int i = std::min(int(t), 7);
  return kWeights[i] + (t - i) * (kWeights[i + 1] - kWeights[i]);
}

bool noKerning(std::string_view list) {
  for (auto& [tag, v] : features(list))
    if (tag == (uint32_t('k') << 24 | uint32_t('e') << 16 | uint32_t('r') << 8 | 'n') && v == 0) return true;
  return false;
}

// Binds the frameworks; an error names what is missing.
base::Error loadCoreText() {
  // On this system the frameworks are our own layers, entered into the
  // loader when the system layer starts.
  darwin::installSystemLayer();
  compat::coretext::Install();
  std::vector<std::string> missing;
  void* libs[5];
  for (int i = 0; i < 5; i++) {
    libs[i] = darwin::loaderOpen(kLibraries[i], 10);
    if (!libs[i]) missing.emplace_back(kLibraries[i]);
  }
  // Returning before the symbol lookups keeps the message to the libraries that failed, without
  // the long list of symbols that would fail with them.
  if (!missing.empty()) return base::Error::New("cannot load " + joined(missing));
  void *cf = libs[0], *ctl = libs[1], *cg = libs[2], *objc = libs[3];
  ct::appKit = libs[4];
  using namespace ct;
// The name serves both as the symbol looked up and as the ct pointer it lands in, so the two must
// be spelled alike.
#define B(lib, name) bind(lib, #name, ct::name, missing)
  // Direct calls.
  B(cf, CFRelease);
  B(cf, CFRetain);
  B(cf, CFHash);
  B(cf, CFEqual);
  B(cf, CFStringCreateWithCharacters);
  B(cf, CFDictionaryCreate);
  B(cf, CFDictionaryGetValue);
  B(cf, CFArrayGetCount);
  B(cf, CFArrayGetValueAtIndex);
  B(cf, CFNumberCreate);
  B(cf, CFAttributedStringCreate);
  B(cf, CFAttributedStringCreateMutableCopy);
  B(cf, CFAttributedStringSetAttribute);
  B(ctl, CTTypesetterCreateWithAttributedString);
  B(ctl, CTTypesetterCreateLine);
  B(ctl, CTLineGetGlyphRuns);
  B(ctl, CTLineGetStringRange);
  B(ctl, CTRunGetGlyphCount);
  B(ctl, CTRunGetStringRange);
  B(ctl, CTRunGetStatus);
  B(ctl, CTRunGetAttributes);
  B(ctl, CTRunGetGlyphs);
  B(ctl, CTRunGetPositions);
  B(ctl, CTRunGetAdvances);
  B(ctl, CTRunGetStringIndices);
  B(ctl, CTRunGetGlyphsPtr);
  B(ctl, CTRunGetPositionsPtr);
  B(ctl, CTRunGetAdvancesPtr);
  B(ctl, CTRunGetStringIndicesPtr);
  // Full signatures.
  B(cf, CFStringCreateWithBytes);
  B(cf, CFStringGetLength);
  B(cf, CFStringGetCharacters);
  B(cf, CFArrayCreate);
  B(cf, CFSetCreate);
  B(cf, CFNumberGetValue);
  B(cf, CFDataCreate);
  B(cf, CFDataGetLength);
  B(cf, CFDataGetBytePtr);
  B(ctl, CTFontCreateWithFontDescriptor);
  B(ctl, CTFontCreateUIFontForLanguage);
  B(ctl, CTFontCreateCopyWithSymbolicTraits);
  B(ctl, CTFontCreateCopyWithAttributes);
  B(ctl, CTFontDescriptorCreateWithAttributes);
  B(ctl, CTFontDescriptorCreateMatchingFontDescriptor);
  B(ctl, CTFontDescriptorCopyAttribute);
  B(ctl, CTFontManagerCopyAvailableFontFamilyNames);
  B(ctl, CTFontGetAscent);
  B(ctl, CTFontGetDescent);
  B(ctl, CTFontGetLeading);
  B(ctl, CTFontGetSize);
  B(ctl, CTFontGetMatrix);
  B(ctl, CTFontGetSymbolicTraits);
  B(ctl, CTFontGetUnderlinePosition);
  B(ctl, CTFontGetUnderlineThickness);
  B(ctl, CTFontGetXHeight);
  B(ctl, CTFontGetUnitsPerEm);
  B(ctl, CTFontCopyTable);
  B(ctl, CTFontGetBoundingRectsForGlyphs);
  B(ctl, CTFontDrawGlyphs);
  B(ctl, CTFontCreatePathForGlyph);
  B(ctl, CTParagraphStyleCreate);
  B(ctl, CTTypesetterSuggestLineBreak);
  B(cg, CGColorSpaceCreateDeviceRGB);
  B(cg, CGBitmapContextCreate);
  B(cg, CGContextRelease);
  B(cg, CGContextSetShouldAntialias);
  B(cg, CGContextSetShouldSmoothFonts);
  B(cg, CGContextSetAllowsFontSubpixelPositioning);
  B(cg, CGContextSetShouldSubpixelPositionFonts);
  B(cg, CGContextSetAllowsFontSubpixelQuantization);
  B(cg, CGContextSetShouldSubpixelQuantizeFonts);
  B(cg, CGContextScaleCTM);
  B(cg, CGContextSetRGBFillColor);
  B(cg, CGPathApply);
  B(cg, CGPathRelease);
  B(objc, objc_autoreleasePoolPush);
  B(objc, objc_autoreleasePoolPop);
  B(objc, objc_getClass);
  B(objc, sel_registerName);
  B(objc, objc_msgSend);
#undef B
  address(cf, "kCFTypeDictionaryKeyCallBacks", ct::kCFTypeDictionaryKeyCallBacks, missing);
  address(cf, "kCFTypeDictionaryValueCallBacks", ct::kCFTypeDictionaryValueCallBacks, missing);
  address(cf, "kCFTypeSetCallBacks", ct::kCFTypeSetCallBacks, missing);
  address(cf, "kCFTypeArrayCallBacks", ct::kCFTypeArrayCallBacks, missing);
  value(ctl, "kCTFontAttributeName", ct::kCTFontAttributeName, &missing);
  value(ctl, "kCTParagraphStyleAttributeName", ct::kCTParagraphStyleAttributeName, &missing);
  value(ctl, "kCTFontFamilyNameAttribute", ct::kCTFontFamilyNameAttribute, &missing);
  value(ctl, "kCTFontTraitsAttribute", ct::kCTFontTraitsAttribute, &missing);
  value(ctl, "kCTFontWeightTrait", ct::kCTFontWeightTrait, &missing);
  value(ctl, "kCTFontSymbolicTrait", ct::kCTFontSymbolicTrait, &missing);
  if (!missing.empty()) return base::Error::New("missing " + joined(missing));
  // From here on a symbol may be absent and stays null; withFeatures, ctFont and registerFont test
  // for that before use.
  value(ctl, "kCTTrackingAttributeName", ct::kCTTrackingAttributeName, nullptr);
  value(ctl, "kCTKernAttributeName", ct::kCTKernAttributeName, nullptr);
  value(ctl, "kCTFontCascadeListAttribute", ct::kCTFontCascadeListAttribute, nullptr);
  value(ctl, "kCTLanguageAttributeName", ct::kCTLanguageAttributeName, nullptr);
  value(ctl, "kCTFontFeatureSettingsAttribute", ct::kCTFontFeatureSettingsAttribute, nullptr);
  value(ctl, "kCTFontOpenTypeFeatureTag", ct::kCTFontOpenTypeFeatureTag, nullptr);
  value(ctl, "kCTFontOpenTypeFeatureValue", ct::kCTFontOpenTypeFeatureValue, nullptr);
  ct::CTRunDelegateCreate = reinterpret_cast<decltype(ct::CTRunDelegateCreate)>(darwin::loaderSymbol(ctl, "CTRunDelegateCreate"));
  value(ctl, "kCTRunDelegateAttributeName", ct::kCTRunDelegateAttributeName, nullptr);
  ct::CTFontManagerCreateFontDescriptorsFromData = reinterpret_cast<decltype(ct::CTFontManagerCreateFontDescriptorsFromData)>(
      darwin::loaderSymbol(ctl, "CTFontManagerCreateFontDescriptorsFromData"));
  ct::CGColorSpaceCreateWithName =
      reinterpret_cast<decltype(ct::CGColorSpaceCreateWithName)>(darwin::loaderSymbol(cg, "CGColorSpaceCreateWithName"));
  // Cleared first because value runs only when the function exists; the constructor needs both.
  ct::kCGColorSpaceSRGB = nullptr;
  if (ct::CGColorSpaceCreateWithName) value(cg, "kCGColorSpaceSRGB", ct::kCGColorSpaceSRGB, nullptr);
  return {};
}

std::pair<std::unique_ptr<engine>, base::Error> newCoreText() {
  if (base::Error err = loadCoreText()) return {nullptr, err};
  return {std::unique_ptr<engine>(new coreText()), base::Error()};
}

namespace {
// Smoothing counts as on unless the user default is set and is 0.
bool fontSmoothing() {
  void* pool = ct::objc_autoreleasePoolPush();
  base::ScopeExit pop([pool] { ct::objc_autoreleasePoolPop(pool); });
  void* cls = ct::objc_getClass("NSUserDefaults");
  if (!cls) return true;
  void* defaults = send<void*>(cls, "standardUserDefaults");
  if (!defaults) return true;
  const char key[] = "AppleFontSmoothing";
  void* k = ct::CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(key), long(sizeof key - 1), 0x08000100, 0);
  bool on = true;
  // integerForKey: gives 0 for an absent key too, so objectForKey: must tell the two apart first.
  if (send<void*>(defaults, "objectForKey:", k)) on = send<long>(defaults, "integerForKey:", k) != 0;
  ct::CFRelease(k);
  return on;
}
}  // namespace

coreText::coreText() {
  std::random_device rd;
  while (textSeed == 0) textSeed = uint64_t(rd()) << 32 | rd();
  italic = cfString("RuvoItalic");
  for (int i = 0; i < 2; i++) {
    uint8_t dir = uint8_t(i);
    ct::paragraphSetting s{13, 1, &dir};
    styles[i] = ct::CTParagraphStyleCreate(&s, 1);
  }
  if (ct::CGColorSpaceCreateWithName && ct::kCGColorSpaceSRGB) srgb = ct::CGColorSpaceCreateWithName(ct::kCGColorSpaceSRGB);
  if (!srgb) srgb = ct::CGColorSpaceCreateDeviceRGB();
  // Read once: fontOf copies it into the shaded flag of each Font it makes.
  smooth = fontSmoothing();
  seg = newLineSegmenter();
}

// Engines live as long as the process; one made by a test lets go of what
// nothing else holds.
coreText::~coreText() {
  // Dropping the caches comes first, because releaseFonts frees just the handles whose Font nobody
  // holds any more.
  forgetPrimary();
  forgetFonts();
  releaseFonts();
  for (auto& [k, v] : tabStyles) ct::CFRelease(v);
  for (void* s : styles)
    if (s) ct::CFRelease(s);
  if (srgb) ct::CFRelease(srgb);
  if (italic) ct::CFRelease(italic);
  // registered is left out: its entries are plain copies of these faces and hold no references.
  for (auto* m : {&gaveFaces, &ownFaces})
    for (auto& [k, faces] : *m)
      for (auto& f : faces) ct::CFRelease(f.desc);
}

void* coreText::cfString(std::string_view s) {
  return ct::CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(s.data()), long(s.size()), 0x08000100,
                                     0);
}

// Converts UTF-16 to UTF-8. A null or empty string gives "", and a surrogate without its partner
// becomes U+FFFD.
std::string coreText::goString(void* s) {
  long n = s ? ct::CFStringGetLength(s) : 0;
  if (n <= 0) return "";
  std::vector<uint16_t> u(static_cast<size_t>(n));
  ct::CFStringGetCharacters(s, ct::CFRange{0, n}, u.data());
  std::string out;
  auto put = [&](char32_t r) { base::utf::AppendRune(out, r); };
  for (size_t i = 0; i < u.size(); i++) {
    char32_t c = u[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600; the extra step then
      // skips the low half.
      put((c - 0xD800) * 0x400 + (u[i + 1] - 0xDC00) + 0x10000);
      i++;
    } else if (c >= 0xD800 && c < 0xE000) {
      put(0xFFFD);
    } else {
      put(c);
    }
  }
  return out;
}

// ---- resolving styles ----

FontPtr coreText::font(const Style& s) {
  void* f = ctFont(s);
  return f ? fontOf(f) : nullptr;
}

// Resolves a style to a CTFont. The cache owns the result, so it lasts until forgetPrimary; a
// caller that keeps it longer must retain it, as fontOf does.
void* coreText::ctFont(const Style& s) {
  Style key = normalised(s);
  if (auto it = primary.find(key); it != primary.end()) return it->second;
  // The clearing has to come before base is fetched below, or it would release that font while it
  // is in use.
  if (primary.size() > 255) forgetPrimary();
  void* out = nullptr;
  // Features are laid over the font of the same style without them, so the family search runs once
  // for both.
  if (!key.Features.empty()) {
    Style plain = key;
    plain.Features.clear();
    void* base = ctFont(plain);
    if (base) {
      out = withFeatures(base, features(key.Features));
      // base already belongs to its own cache entry. The second entry is released separately, so
      // it needs a reference of its own.
      if (!out) out = const_cast<void*>(ct::CFRetain(base));
    }
    primary[key] = out;
    return out;
  }
  auto list = familyList(key.Family);
  size_t used = list.size();
  for (size_t i = 0; i < list.size() && !out; i++) {
    const std::string& name = list[i];
    // Generic names are resolved first, then registered families, then installed ones, so a
    // registered family hides an installed one of the same name.
    std::string g = generic(name);
    if (g == "serif") {
      for (const char* n : {"Times New Roman", "Times", "Georgia"})
        if (!out) out = named(n, key.Weight, key.Italic, key.Size);
    } else if (g == "monospace") {
      out = systemFont(key.Weight, key.Italic, true, key.Size);
    } else if (g == "system-ui" || g == "sans-serif") {
      out = systemFont(key.Weight, key.Italic, false, key.Size);
    } else if (auto r = registered.find(base::ToLowerASCII(name)); r != registered.end()) {
      out = registeredFont(r->second, key);
    } else {
      out = named(name, key.Weight, key.Italic, key.Size);
    }
    if (out) used = i;
  }
  if (!out) {
    out = systemFont(key.Weight, key.Italic, false, key.Size);
  } else if (ct::kCTFontCascadeListAttribute) {
    std::vector<const void*> descs;
    for (size_t i = used + 1; i < list.size(); i++) {
      if (!generic(list[i]).empty()) continue;
      if (auto r = registered.find(base::ToLowerASCII(list[i])); r != registered.end()) {
        // registeredDesc lends its descriptor while namedDesc gives one away; the retain makes
        // them alike, so one release loop serves both.
        if (void* d = registeredDesc(r->second, key)) descs.push_back(ct::CFRetain(d));
      } else if (void* d = namedDesc(list[i], key.Weight, key.Italic)) {
        descs.push_back(d);
      }
    }
    if (!descs.empty()) {
      void* arr = ct::CFArrayCreate(nullptr, descs.data(), long(descs.size()), ct::kCFTypeArrayCallBacks);
      const void* k[] = {ct::kCTFontCascadeListAttribute};
      const void* v[] = {arr};
      void* dict = ct::CFDictionaryCreate(nullptr, k, v, 1, ct::kCFTypeDictionaryKeyCallBacks,
                                          ct::kCFTypeDictionaryValueCallBacks);
      void* desc = ct::CTFontDescriptorCreateWithAttributes(dict);
      // Size 0 keeps the font's size. If no copy is made, the font without a cascade is used.
      if (void* nf = ct::CTFontCreateCopyWithAttributes(out, 0, nullptr, desc)) {
        ct::CFRelease(out);
        out = nf;
      }
      for (const void* d : descs) ct::CFRelease(d);
      ct::CFRelease(arr);
      ct::CFRelease(dict);
      ct::CFRelease(desc);
    }
  }
  // A null result is cached as well, so a style that can't be resolved isn't searched again until
  // the cache is cleared.
  primary[key] = out;
  return out;
}

// Returns an owned font, or null. Relies on NSFont and CTFont being interchangeable, so the object
// AppKit returns is used as a CTFont.
void* coreText::systemFont(int weight, bool italicOn, bool mono, float size) {
  void* pool = ct::objc_autoreleasePoolPush();
  base::ScopeExit pop([pool] { ct::objc_autoreleasePoolPop(pool); });
  void* f = nullptr;
  if (void* cls = ct::objc_getClass("NSFont")) {
    const char* selName = mono ? "monospacedSystemFontOfSize:weight:" : "systemFontOfSize:weight:";
    if (send<bool>(cls, "respondsToSelector:", ct::sel_registerName(selName))) {
      f = send<void*>(cls, selName, double(size), weightTrait(weight));
      // The result is autoreleased; without this retain it could go when the pool is popped on
      // return.
      if (f) ct::CFRetain(f);
    }
  }
  if (!f) f = mono ? named("Menlo", weight, false, size) : ct::CTFontCreateUIFontForLanguage(2, size, nullptr);
  if (f && italicOn) {
    if (void* it = ct::CTFontCreateCopyWithSymbolicTraits(f, 0, nullptr, 1, 1)) {
      ct::CFRelease(f);
      f = it;
    }
  }
  return f;
}

void* coreText::namedDesc(const std::string& family, int weight, bool italicOn) {
  void* name = cfString(family);
  double w = weightTrait(weight);
  int32_t sym = italicOn ? 1 : 0;
  void* wn = ct::CFNumberCreate(nullptr, 6, &w);
  void* sn = ct::CFNumberCreate(nullptr, 3, &sym);
  const void* tk[] = {ct::kCTFontWeightTrait, ct::kCTFontSymbolicTrait};
  const void* tv[] = {wn, sn};
  void* traits = ct::CFDictionaryCreate(nullptr, tk, tv, 2, ct::kCFTypeDictionaryKeyCallBacks,
                                        ct::kCFTypeDictionaryValueCallBacks);
  const void* ak[] = {ct::kCTFontFamilyNameAttribute, ct::kCTFontTraitsAttribute};
  const void* av[] = {name, traits};
  void* attrsD = ct::CFDictionaryCreate(nullptr, ak, av, 2, ct::kCFTypeDictionaryKeyCallBacks,
                                        ct::kCFTypeDictionaryValueCallBacks);
  void* desc = ct::CTFontDescriptorCreateWithAttributes(attrsD);
  const void* sk[] = {ct::kCTFontFamilyNameAttribute};
  // Naming the family attribute as mandatory makes the match fail with null when the family is not
  // installed, and not return some other family. ctFont depends on this to try the next name.
  void* set = ct::CFSetCreate(nullptr, sk, 1, ct::kCFTypeSetCallBacks);
  void* out = ct::CTFontDescriptorCreateMatchingFontDescriptor(desc, set);
  // The dictionaries and the set hold their own references, so the parts can go now; out passes to
  // the caller.
  for (void* o : {name, wn, sn, traits, attrsD, desc, set}) ct::CFRelease(o);
  return out;
}

void* coreText::named(const std::string& family, int weight, bool italicOn, float size) {
  void* d = namedDesc(family, weight, italicOn);
  if (!d) return nullptr;
  void* f = ct::CTFontCreateWithFontDescriptor(d, size, nullptr);
  ct::CFRelease(d);
  return f;
}

// Picks the face with the lowest score. Weight traits differ by less than 4, so a wrong slant
// outweighs them: for italic 700 (0.4), an upright 700 scores 4 and an italic 400 scores 0.4. On a
// tie the first registered wins. The descriptor is lent, not given.
void* coreText::registeredDesc(const std::vector<registeredFace>& faces, const Style& s) {
  int weight = s.Weight <= 0 ? 400 : (s.Weight >= 1000 ? 999 : s.Weight);
  double w = weightTrait(weight);
  const registeredFace* best = nullptr;
  double bestScore = 0;
  for (const registeredFace& f : faces) {
    double score = std::fabs(f.weight - w) + (f.italic != s.Italic ? 4 : 0);
    if (!best || score < bestScore) best = &f, bestScore = score;
  }
  return best ? best->desc : nullptr;
}

void* coreText::registeredFont(const std::vector<registeredFace>& faces, const Style& s) {
  void* d = registeredDesc(faces, s);
  return d ? ct::CTFontCreateWithFontDescriptor(d, sizeOr14(s.Size), nullptr) : nullptr;
}

// Returns an owned copy of f with the features set, or null when there are none or the keys are
// absent on this system; ctFont then uses f as it is.
void* coreText::withFeatures(void* f, const std::vector<std::pair<uint32_t, uint32_t>>& feats) {
  if (feats.empty() || !ct::kCTFontFeatureSettingsAttribute || !ct::kCTFontOpenTypeFeatureTag ||
      !ct::kCTFontOpenTypeFeatureValue)
    return nullptr;
  std::vector<const void*> dicts;
  for (auto& [tag, v] : feats) {
    char t[4] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
    void* ts = cfString(std::string_view(t, 4));
    int64_t val = v;
    void* vn = ct::CFNumberCreate(nullptr, 4, &val);
    const void* k[] = {ct::kCTFontOpenTypeFeatureTag, ct::kCTFontOpenTypeFeatureValue};
    const void* vv[] = {ts, vn};
    dicts.push_back(
        ct::CFDictionaryCreate(nullptr, k, vv, 2, ct::kCFTypeDictionaryKeyCallBacks, ct::kCFTypeDictionaryValueCallBacks));
    ct::CFRelease(ts);
    ct::CFRelease(vn);
  }
  void* arr = ct::CFArrayCreate(nullptr, dicts.data(), long(dicts.size()), ct::kCFTypeArrayCallBacks);
  for (const void* d : dicts) ct::CFRelease(d);
  const void* k[] = {ct::kCTFontFeatureSettingsAttribute};
  const void* v[] = {arr};
  void* dict = ct::CFDictionaryCreate(nullptr, k, v, 1, ct::kCFTypeDictionaryKeyCallBacks,
                                      ct::kCFTypeDictionaryValueCallBacks);
  ct::CFRelease(arr);
  void* desc = ct::CTFontDescriptorCreateWithAttributes(dict);
  ct::CFRelease(dict);
  void* out = ct::CTFontCreateCopyWithAttributes(f, 0, nullptr, desc);
  ct::CFRelease(desc);
  return out;
}

// Maps handles that compare equal to one shared Font, first by address, then through the CFHash
// bucket. runFont and inkInBand key their caches by the Font pointer and rely on this.
FontPtr coreText::fontOf(void* h) {
  if (auto it = native.find(h); it != native.end()) return it->second;
  uint64_t hash = ct::CFHash(h);
  auto& list = fonts[hash];
  // An equal handle found here is not entered in native: it is not retained, and its address could
  // later belong to another font.
  for (const FontPtr& f : list)
    if (f->native == h || ct::CFEqual(f->native, h)) return f;
  ct::CFRetain(h);
  uint32_t traits = ct::CTFontGetSymbolicTraits(h);
  Font rec;
  rec.Size = float(ct::CTFontGetSize(h));
  rec.Ascent = float(ct::CTFontGetAscent(h));
  rec.Descent = float(ct::CTFontGetDescent(h));
  rec.LineGap = float(ct::CTFontGetLeading(h));
  rec.native = h;
  rec.color = (traits & 0x2000) != 0;
  rec.shaded = smooth && !rec.color;
  rec.thickens = !rec.color;
  FontPtr f = dead.track(std::move(rec));
  list.push_back(f);
  // Must change together with the lists, since fontCount returns it without counting.
  fontsKept++;
  native[h] = f;
  return f;
}

void* coreText::syntheticItalic(void* f) {
  // 0x2001 joins the bit fontOf reads as colour with the one registerFont reads as italic: such
  // fonts are not slanted, nor is one whose matrix already leans.
  if (ct::CTFontGetSymbolicTraits(f) & 0x2001) return nullptr;
  ct::CGAffineTransform m = ct::CTFontGetMatrix(f);
  if (m.c != 0) return nullptr;
  m.c = kItalicSkew;
  return ct::CTFontCreateCopyWithAttributes(f, 0, &m, nullptr);
}

FontPtr coreText::runFont(void* h, bool italicOn) {
  FontPtr f = fontOf(h);
  if (!italicOn) return f;
  if (auto it = oblique.find(f.get()); it != oblique.end()) return it->second;
  FontPtr out = f;
  if (void* s = syntheticItalic(h)) {
    out = fontOf(s);
    ct::CFRelease(s);
  }
  // Cached even when out is f itself, so a font that can't be slanted is tried once. The raw key
  // holds because forgetFonts clears oblique along with the fonts.
  oblique[f.get()] = out;
  return out;
}

// ---- families and registration ----

std::vector<FontFamily> coreText::appFamilies() {
  std::vector<FontFamily> out;
  for (const std::string& n : names) {
    bool mono = false;
    if (auto it = registered.find(base::ToLowerASCII(n)); it != registered.end())
      for (auto& f : it->second) mono = mono || f.mono;
    out.push_back(FontFamily{n, mono, false});
  }
  return out;
}

bool coreText::monospacedFamily(const std::string& name) {
  void* d = namedDesc(name, 400, false);
  if (!d) return false;
  void* traits = ct::CTFontDescriptorCopyAttribute(d, ct::kCTFontTraitsAttribute);
  bool mono = false;
  if (traits) {
    int64_t sym = 0;
    if (const void* n = ct::CFDictionaryGetValue(traits, ct::kCTFontSymbolicTrait)) ct::CFNumberGetValue(n, 4, &sym);
    mono = (sym & 0x400) != 0;
    ct::CFRelease(traits);
  }
  ct::CFRelease(d);
  return mono;
}

// The returned function captures this, so the engine must outlive it. It walks the installed
// families and makes a descriptor match for each one it lists.
std::function<std::vector<FontFamily>()> coreText::systemFamilies() {
  return [this] {
    std::vector<FontFamily> out;
    void* arr = ct::CTFontManagerCopyAvailableFontFamilyNames();
    if (!arr) return out;
    long n = ct::CFArrayGetCount(arr);
    for (long i = 0; i < n; i++) {
      std::string name = goString(const_cast<void*>(ct::CFArrayGetValueAtIndex(arr, i)));
      if (name.empty() || name[0] == '.') continue;
      out.push_back(FontFamily{name, monospacedFamily(name), false});
    }
    ct::CFRelease(arr);
    return out;
  };
}

// Each error return comes before the maps are touched, so a failed call registers nothing. A font
// file may hold several faces, and they are entered one by one.
base::Error coreText::registerFont(std::string_view data, std::string_view name) {
  if (!ct::CTFontManagerCreateFontDescriptorsFromData)
    return base::Error::New("ruvo: adding fonts needs macOS 10.13 or later");
  if (data.empty()) return base::Error::New("ruvo: no font data");
  void* d = ct::CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(data.data()), long(data.size()));
  void* arr = ct::CTFontManagerCreateFontDescriptorsFromData(d);
  if (!arr || ct::CFArrayGetCount(arr) == 0) {
    if (arr) ct::CFRelease(arr);
    ct::CFRelease(d);
    return base::Error::New("ruvo: cannot add font: not a font Core Text reads");
  }
  long n = ct::CFArrayGetCount(arr);
  for (long i = 0; i < n; i++) {
    void* desc = const_cast<void*>(ct::CFArrayGetValueAtIndex(arr, i));
    registeredFace face;
    face.desc = const_cast<void*>(ct::CFRetain(desc));
    std::string family;
    if (void* fam = ct::CTFontDescriptorCopyAttribute(desc, ct::kCTFontFamilyNameAttribute)) {
      family = goString(fam);
      ct::CFRelease(fam);
    }
    if (void* traits = ct::CTFontDescriptorCopyAttribute(desc, ct::kCTFontTraitsAttribute)) {
      double w = 0;
      int64_t sym = 0;
      if (const void* v = ct::CFDictionaryGetValue(traits, ct::kCTFontWeightTrait)) ct::CFNumberGetValue(v, 6, &w);
      if (const void* v = ct::CFDictionaryGetValue(traits, ct::kCTFontSymbolicTrait)) ct::CFNumberGetValue(v, 4, &sym);
      face.weight = w;
      face.italic = sym & 1;
      ct::CFRelease(traits);
    }
    if (void* f = ct::CTFontCreateWithFontDescriptor(desc, 12, nullptr)) {
      face.mono = (ct::CTFontGetSymbolicTraits(f) & 0x400) != 0;
      ct::CFRelease(f);
    }
    // The given name leads; the font's own family name stays usable as a second key when it
    // differs.
    std::string display = name.empty() ? family : std::string(name);
    std::string given = base::ToLowerASCII(display), own = base::ToLowerASCII(family);
    // Each map entry holds its own reference to the descriptor.
    if (!given.empty()) gaveFaces[given].push_back(face);
    if (!own.empty() && own != given) {
      registeredFace copy = face;
      copy.desc = const_cast<void*>(ct::CFRetain(face.desc));
      ownFaces[own].push_back(copy);
    }
    if (given.empty()) ct::CFRelease(face.desc);
    names.push_back(display);
  }
  registered.clear();
  // Own names go in first so that a name the app gave replaces them on a clash.
  for (auto& [k, v] : ownFaces) registered[k] = v;
  for (auto& [k, v] : gaveFaces) registered[k] = v;
  // Cached styles may have resolved this name to another font.
  forgetPrimary();
  ct::CFRelease(d);
  ct::CFRelease(arr);
  return {};
}

// ---- forgetting ----

void coreText::forgetPrimary() {
  for (auto& [k, f] : primary)
    if (f) ct::CFRelease(f);
  primary.clear();
  for (auto& [k, d] : attrs) ct::CFRelease(d);
  attrs.clear();
  releaseShaping();
  numbers.clear();
  wrapFonts.clear();
}

// Asked at the end of every frame: a count kept, not a walk of the map.
int coreText::fontCount() { return fontsKept; }

// Drops the engine's hold on its Fonts; those still held elsewhere live on. No handle is released
// here, that is left to releaseFonts.
void coreText::forgetFonts() {
  fonts.clear();
  fontsKept = 0;
  native.clear();
  // oblique and bands are keyed by Font addresses, which may be used again once the Fonts are
  // gone.
  oblique.clear();
  bands.clear();
  numbers.clear();
  wrapFonts.clear();
  // Swapping with an empty container frees the memory, which clear would keep.
  std::vector<bool>().swap(breaks);
  std::u16string().swap(u16);
  std::vector<int>().swap(index);
}

void coreText::releaseFonts() {
  dead.get().releaseDead([](void* h) { ct::CFRelease(h); });
}

// ---- metrics ----

std::pair<int, bool> coreText::positions(const FontPtr& f, bool, float scale) {
  float s = f ? f->Size * scale : 0;
  if (!(s > 0)) return {1, false};
  // Smaller text gets a higher count: 14 px gives 100/42 = 2.38, so 3, and 40 px gives 1. The 1e-9
  // keeps a quotient that is whole but for rounding from going up by one.
  int n = int(std::ceil(100.0 / (3.0 * s) - 1e-9));
  return {std::clamp(n, 1, 5), false};
}

// Rounds up to a whole pixel, with slack so that 10.0005 stays 10.
float coreText::baseline(float y) { return std::ceil(y - 0.001f); }

}  // namespace ruvo::text

// ---- glyph images, outlines and decoration metrics ----

namespace ruvo::text {

namespace {

// Spreads the shades evenly in linear light and encodes them as sRGB: shade 2 is 0.5 linear and
// 0.735 encoded.
double shadeGray(Shade s) {
  double v = 0.25 * s;
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// The outline walker's scratch, process-wide and used under the text lock.
struct outlineScratch {
  std::vector<segment> segs;
  double cx = 0, cy = 0, sx = 0, sy = 0;
};
outlineScratch& outlines() {
  static outlineScratch o;
  return o;
}

// De Casteljau's construction for three or four points. pts is taken by value because it is
// overwritten.
ct::CGPoint bezier(std::vector<ct::CGPoint> pts, double t) {
  for (size_t level = pts.size() - 1; level >= 1; level--)
    for (size_t i = 0; i < level; i++) {
      pts[i].x += t * (pts[i + 1].x - pts[i].x);
      pts[i].y += t * (pts[i + 1].y - pts[i].y);
    }
  return pts[0];
}

// Turns path elements into straight segments. Kind 0 moves, 1 draws a line, 2 and 3 are curves and
// 4 closes.
void walker(void*, const ct::cgPathElement* e) {
  outlineScratch& o = outlines();
  switch (e->kind) {
    case 0:
      o.cx = o.sx = e->points[0].x;
      o.cy = o.sy = e->points[0].y;
      break;
    case 1:
      o.segs.push_back(segment{o.cx, o.cy, e->points[0].x, e->points[0].y});
      o.cx = e->points[0].x, o.cy = e->points[0].y;
      break;
    case 2:
    case 3: {
      std::vector<ct::CGPoint> pts{{o.cx, o.cy}};
      // For curves the kind equals the number of points that follow the current one.
      for (int i = 0; i < e->kind; i++) pts.push_back(e->points[i]);
      // Sixteen steps of 1/16 are exact in binary, so the last t is 1 and the curve ends on its
      // end point.
      for (int k = 1; k <= 16; k++) {
        ct::CGPoint p = bezier(pts, k * 0.0625);
        o.segs.push_back(segment{o.cx, o.cy, p.x, p.y});
        o.cx = p.x, o.cy = p.y;
      }
      break;
    }
    case 4:
      o.segs.push_back(segment{o.cx, o.cy, o.sx, o.sy});
      o.cx = o.sx, o.cy = o.sy;
      break;
  }
}

}  // namespace

// Draws one glyph into its own bitmap. Blank glyphs, fonts without a handle, sizes over 2048
// pixels and a failed context give an empty one.
bitmap coreText::glyph(const FontPtr& f, uint32_t id, Shade shade, bool, float scale, float subX) {
  if (!f || !f->native) return {};
  uint16_t g = uint16_t(id);
  ct::CGRect box{};
  ct::CTFontGetBoundingRectsForGlyphs(f->native, 0, &g, &box, 1);
  double x = box.origin.x, y = box.origin.y, w = box.size.width, h = box.size.height;
  if (w <= 0 || h <= 0) return {};
  // Shade 4 forces smoothing and 5 forbids it; the others follow the font.
  bool smoothing = shade == 4 || (f->shaded && shade != 5);
  int p = smoothing ? 2 : 1;
  double s = scale, o = subX;
  // Bounds go outwards to whole pixels. With x = 1, w = 6, scale 2 and subX 0.5 they are 2 and 15,
  // so with p = 1 W is 15 and left ends up as 1.
  int left = int(std::floor(s * x + o));
  int right = int(std::ceil(s * (x + w) + o));
  int W = right + 2 * p - left;
  int top = int(std::floor(-(y + h) * s));
  int bottom = int(std::ceil(-s * y));
  int H = bottom + 2 * p - top;
  if (W > 2048 || H > 2048 || W <= 0 || H <= 0) return {};
  // W and H already count the margin, so the shift must follow them.
  left -= p;
  top -= p;
  bitmap b;
  b.color = f->color;
  b.pix.assign(size_t(W) * size_t(H) * (b.color ? 4 : 1), 0);
  // The context writes straight into b.pix, which must not be resized until it is released.
  void* c = b.color ? ct::CGBitmapContextCreate(b.pix.data(), size_t(W), size_t(H), 8, size_t(W) * 4, srgb, 0x4001)
                    : ct::CGBitmapContextCreate(b.pix.data(), size_t(W), size_t(H), 8, size_t(W), nullptr, 7);
  if (!c) return {};
  ct::CGContextSetShouldAntialias(c, true);
  ct::CGContextSetShouldSmoothFonts(c, smoothing);
  ct::CGContextSetAllowsFontSubpixelPositioning(c, true);
  ct::CGContextSetShouldSubpixelPositionFonts(c, true);
  ct::CGContextSetAllowsFontSubpixelQuantization(c, false);
  ct::CGContextSetShouldSubpixelQuantizeFonts(c, false);
  double gray = shade == 4 ? 1 : (smoothing ? shadeGray(shade) : 0);
  ct::CGContextSetRGBFillColor(c, gray, gray, gray, 1);
  ct::CGContextScaleCTM(c, s, s);
  // The context is scaled, so the pixel position is divided by s. y counts from the lower edge, as
  // Core Graphics does: the baseline is bottom + p pixels above it.
  ct::CGPoint at{(o - left) / s, (bottom + p) / s};
  ct::CTFontDrawGlyphs(f->native, &g, &at, 1, c);
  ct::CGContextRelease(c);
  b.left = left;
  b.top = top;
  b.w = W;
  b.h = H;
  return b;
}

// Returns the centre of the underline as a distance below the baseline, and its thickness, both
// before scaling.
std::pair<float, float> coreText::ctUnderline(const Font* f) {
  void* h = f->native;
  double a = ct::CTFontGetAscent(h), d = ct::CTFontGetDescent(h);
  double u = ct::CTFontGetUnderlinePosition(h), t = ct::CTFontGetUnderlineThickness(h);
  double dd = d >= 2 ? d : (a + d) / 4;
  double em = std::min(5.363699102829537 * dd, a + d);
  if (u >= 0) u = -0.08805546253922189 * em;
  double m = -u, T = t;
  if (dd >= 2 && t > 0.35) {
    T = std::ceil(t);
    if (dd <= T || (dd <= 4 && T >= 3) || (dd <= 2.5 && T >= 2)) T -= 1;
    // An odd thickness is centred on a half pixel and an even one on a whole pixel, so both edges
    // fall on pixel rows: T = 1 and m = 1.4 give 1.5, covering 1 to 2.
    if (int64_t(T) % 2 == 1) {
      m = std::floor(m) + 0.5;
    } else {
      m = std::floor(m + 0.5);
    }
    if (m < 1.5 || (m == 1.5 && dd > 4)) m += 1;
  }
  // Keeps the line inside the descent. The next step comes after it and wins, so in a shallow font
  // the distance from the baseline is kept first.
  if (dd > 0) m = std::min(m, std::floor(dd) - T / 2);
  m = std::max(m, std::ceil(t) + T / 2);
  if (T <= 0) T = 0.044027731269610945 * em;
  return {float(m), float(T)};
}

std::pair<float, float> coreText::ctStrikethrough(const Font* f) {
  void* h = f->native;
  double m = ct::CTFontGetXHeight(h) / 2, T = ct::CTFontGetUnderlineThickness(h);
  if (m <= 0) {
    // Without an x-height, the line's size and position are read from a font table, as signed
    // big-endian font units.
    if (void* t = ct::CTFontCopyTable(h, 0x4F532F32, 0)) {
      if (ct::CFDataGetLength(t) >= 30) {
        const uint8_t* b = ct::CFDataGetBytePtr(t);
        double size = int16_t(b[26] << 8 | b[27]), pos = int16_t(b[28] << 8 | b[29]);
        unsigned upem = ct::CTFontGetUnitsPerEm(h);
        double k = ct::CTFontGetSize(h) / (upem ? upem : 1);
        // pos is the upper edge, so the centre lies half the size lower.
        m = (pos - size / 2) * k;
        T = size * k;
      }
      ct::CFRelease(t);
    }
  }
  if (m > 1 && T > 0.35) {
    T = std::ceil(T);
    if (int64_t(T) % 2 == 1) {
      m = std::floor(m) + 0.5;
    } else {
      m = std::floor(m + 0.5);
    }
  }
  return {float(m), float(T)};
}

// Returns a copy, since the next call clears the scratch. No path gives nullopt, which inkInBand
// treats as no ink.
std::optional<std::vector<segment>> coreText::glyphOutline(void* f, uint32_t glyph) {
  outlineScratch& o = outlines();
  o.segs.clear();
  void* path = ct::CTFontCreatePathForGlyph(f, uint16_t(glyph), nullptr);
  if (!path) return std::nullopt;
  ct::CGPathApply(path, nullptr, walker);
  ct::CGPathRelease(path);
  return o.segs;
}

bandResult coreText::inkInBand(const Font* f, uint32_t glyph, float lo, float hi) {
  auto key = std::make_tuple(f, glyph, lo, hi);
  if (auto it = bands.find(key); it != bands.end())
    return bandResult{it->second.first <= it->second.second, it->second.first, it->second.second};
  if (bands.size() > 4095) bands.clear();
  // A left end beyond the right end stands for no ink, so that outcome is cached too.
  std::pair<float, float> v{1, 0};
  if (auto segs = glyphOutline(f->native, glyph)) {
    bandResult r = bandX(*segs, lo, hi);
    if (r.found) v = {float(r.minX), float(r.maxX)};
  }
  bands[key] = v;
  return bandResult{v.first <= v.second, v.first, v.second};
}

// Computes the strokes of one underline or strikethrough over glyphs i up to j: trims spaces,
// finds centre m and thickness T, cuts gaps where ink crosses an underline, then scales to pixels.
std::vector<Stroke> coreText::decorate(const decoRange& r) {
  const Line& ln = *r.line;
  const Layout& l = *r.l;
  int i = r.i, j = r.j;
  auto charOf = [&](int g) -> char32_t {
    int c = ln.Glyphs[size_t(g)].Cluster;
    return c >= 0 && size_t(c) < l.Runes.size() ? l.Runes[size_t(c)] : 0;
  };
  // Spaces are trimmed just at the ends of the line; between runs they stay decorated.
  if (i == 0)
    while (i < j && isSpaceRune(charOf(i))) i++;
  if (size_t(j) == ln.Glyphs.size())
    while (j > i && isSpaceRune(charOf(j - 1))) j--;
  if (i >= j) return {};
  float x0 = std::numeric_limits<float>::max();
  float sum = 0;
  for (int g = i; g < j; g++) {
    x0 = std::min(x0, ln.Glyphs[size_t(g)].X);
    sum += ln.Glyphs[size_t(g)].Advance;
  }
  // The small slack keeps rounding in the sum from adding a whole unit: 30.00005 stays 30.
  float x1 = x0 + std::ceil(sum - 0.0001f);
  float m = 0, T = 0;
  if (r.d == 1) {
    if (!r.font || !r.font->native) return {};
    auto [mm, tt] = ctStrikethrough(r.font.get());
    // m counts downwards from the baseline, while ctStrikethrough measures upwards.
    m = -mm;
    T = tt;
  } else {
    const Font* last = nullptr;
    for (int g = i; g < j; g++) {
      const Font* f = ln.Glyphs[size_t(g)].Font;
      if (f == last) continue;
      last = f;
      if (!f || !f->native) continue;
      auto [mm, tt] = ctUnderline(f);
      m = std::max(m, mm);
      T = std::max(T, tt);
    }
    // offset is measured to the line's upper edge, so half the thickness leads to the centre.
    if (r.hasOffset) m = r.offset + T / 2;
  }
  std::vector<interval> segs{{x0, x1}};
  if (r.d != 1 && !r.solid) {
    // Outlines have y upwards, so the band is mirrored: m = 2 and T = 1 give -2.5 to -1.5.
    float lo = -(m + T / 2), hi = -(m - T / 2);
    std::vector<interval> gaps;
    for (int g = i; g < j; g++) {
      const Glyph& gl = ln.Glyphs[size_t(g)];
      if (!gl.Font || !gl.Font->native || !skipsInk(charOf(g))) continue;
      bandResult b = inkInBand(gl.Font, gl.ID, lo, hi);
      if (b.found) gaps.push_back(interval{gl.X + float(b.minX) - T, gl.X + float(b.maxX) + T});
    }
    segs = cut(gaps, x0, x1, 0.75f * T);
  }
  // The baseline is rounded in pixels, after scaling, by the same rule as baseline().
  float base = std::ceil((ln.Baseline + r.y - r.shift) * r.scale - 0.001f);
  std::vector<Stroke> out;
  for (const interval& s : segs)
    out.push_back(Stroke{(r.x + s.lo) * r.scale, (r.x + s.hi) * r.scale, (m - T / 2) * r.scale + base,
                         (m + T / 2) * r.scale + base});
  return out;
}

}  // namespace ruvo::text
