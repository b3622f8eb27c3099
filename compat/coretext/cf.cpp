// The CoreText and CoreGraphics objects as CoreFoundation objects, and the C
// functions over them.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <mutex>

#include "compat/coretext/coretext.h"
#include "compat/coretext/ctapi.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"

namespace compat::coretext {
namespace {

namespace fd = compat::foundation;

// Made by wrapFont alone, which turns a null font away, so font is set in every CTFont.
struct FontImpl : fd::Impl {
  FontPtr font;
};
struct DescImpl : fd::Impl {
  DescPtr desc;
};
// Holds the two paragraph settings that CTParagraphStyleCreate reads; a setting that was not given
// keeps the default here.
struct ParaImpl : fd::Impl {
  bool rtl = false;
  double tabInterval = 0;
};
// The callbacks struct is copied, so the caller's may go away after creation. refCon is kept as a
// bare pointer and has to stay valid until dealloc is called with it.
struct DelegateImpl : fd::Impl {
  CTRunDelegateCallbacks cb{};
  void* refCon = nullptr;
  ~DelegateImpl() override {
    // Runs when the CTRunDelegate object goes, which is the client's chance to free refCon.
    if (cb.dealloc) cb.dealloc(refCon);
  }
};
// The attribute dictionaries runs report, retained: those of the ranges and,
// per range and fallback font, a copy naming the font used. The typesetter
// and its runs share the table, so a run holds its dictionary without a
// retain and release of its own.
struct AttrTable {
  // Indexed by AttrRange source: entry i belongs to the i-th range of the text. fonts runs
  // parallel to it, so both get one entry per range, even when the range names no font.
  std::vector<id> attrs;
  std::vector<FontPtr> fonts;  // the font each range's dictionary names, if any
  struct used {
    // Index into attrs of the dictionary this copy was made from.
    int source;
    FontPtr font;
    id attrs;
  };
  std::vector<used> fallback;  // few: one per range and distinct font
  ~AttrTable() {
    // The dictionaries are plain references and need a release each; the fonts are shared pointers
    // and let go by themselves.
    for (id a : attrs) objc_release(a);
    for (used& u : fallback) objc_release(u.attrs);
  }
  // The dictionary kept for a range and a fallback font equal to f, if any.
  id fallbackFor(int source, const Font& f) const {
    // A linear search. The range must match as well as the font, because two ranges with the same
    // fallback font can differ in their other attributes. Comparing pointers first avoids most of
    // the cost of Equal.
    for (const used& u : fallback)
      if (u.source == source && (u.font.get() == &f || u.font->Equal(f))) return u.attrs;
    return nullptr;
  }
};
// One glyph run of a line, addressed as a line plus an index instead of a copy. While the object
// waits in a kept array or among the spare runs, line is empty and run() must not be called;
// CTTypesetterCreateLine sets line, index and attrs again before handing it out.
struct RunImpl : fd::Impl {
  std::shared_ptr<const Line> line;
  size_t index = 0;
  // Keeps the dictionary behind attrs alive even when the typesetter is released before the run.
  std::shared_ptr<const AttrTable> table;
  id attrs = nullptr;  // kept by table
  const Run& run() const { return line->runs[index]; }
};
// Lines of a typesetter are made and released one after another while a
// paragraph is wrapped: the run array of a released line that nobody else
// holds, nor any of its runs, is kept (one, in a slot either side may take
// from any thread), and the next line of the typesetter fills those runs
// again instead of making new objects.
struct RunArrayKept {
  // Holds at most one array, together with the reference its line had on it.
  std::atomic<CFArrayRef> slot{nullptr};
  ~RunArrayKept() {
    if (CFArrayRef a = slot.exchange(nullptr)) CFRelease(a);
  }
  // Keeps a; false (a still the caller's) when a is shared or the slot taken.
  bool keep(CFArrayRef a) {
    // A count of 1 means the dying line is the sole holder. A client that retained the array could
    // still read it, so it must not be refilled.
    if (CFGetRetainCount(a) != 1) return false;
    auto& items = static_cast<fd::ArrayImpl*>(fd::implOf(a))->items;
    // The same test for each run: a client may have retained a single CTRun out of the array, and
    // refilling it would change the glyphs under that client.
    for (const void* r : items)
      if (CFGetRetainCount(r) != 1) return false;
    // The runs let go of their line, so the typesetter may make it again.
    for (const void* r : items) static_cast<RunImpl*>(fd::implOf(r))->line.reset();
    CFArrayRef none = nullptr;
    // The exchange succeeds only on an empty slot. If another line's array is already there, the
    // caller still owns a and releases it; its runs have lost their line by then, which nobody can
    // see since nobody else holds them.
    return slot.compare_exchange_strong(none, a);
  }
};
// What CTTypesetterCreateLine works from. The table and the kept slot are shared pointers because
// runs and lines hold them too and may outlive the typesetter.
struct TypesetterImpl : fd::Impl {
  std::unique_ptr<Typesetter> ts;
  std::shared_ptr<AttrTable> table = std::make_shared<AttrTable>();
  std::shared_ptr<RunArrayKept> kept = std::make_shared<RunArrayKept>();
  // Runs a line with fewer runs left over from the kept array, each held
  // only here and by no line, for a later line with more. Lines are made
  // on one thread at a time, as the typesetter itself is.
  std::vector<const void*> spareRuns;
  ~TypesetterImpl() override {
    // Each spare run carries one reference that was moved out of an array, so it is given back
    // here.
    for (const void* r : spareRuns) CFRelease(r);
  }
};
// Owns one reference on its run array. The runs hold the same Line record, so a run that a client
// retained stays readable after the line object is gone.
struct LineImpl : fd::Impl {
  std::shared_ptr<const Line> line;
  CFArrayRef runs = nullptr;
  std::shared_ptr<RunArrayKept> kept;
  ~LineImpl() override {
    // Either the slot takes over the reference or it is released here, never both. The members are
    // still alive in the destructor body, so kept can be used; if this line was its last holder,
    // the slot then releases the array as it is destroyed.
    if (runs && !(kept && kept->keep(runs))) CFRelease(runs);
  }
};
// A line object carries its record in its own extra bytes, so a line is one
// allocation: a paragraph makes and releases one line after another.
LineImpl* lineRecord(id obj) {
  // Over-aligned types are ruled out, so the few padding bytes reserved behind the object are
  // enough.
  static_assert(alignof(LineImpl) <= alignof(std::max_align_t));
  // The extra bytes asked of class_createInstance begin right behind the object's declared
  // instance size.
  char* extra = reinterpret_cast<char*>(obj) + class_getInstanceSize(object_getClass(obj));
  // Must equal the extra size CTTypesetterCreateLine allocates. The additional alignof bytes leave
  // room for moving up to an aligned address: with an alignment of 8 and extra starting 4 past a
  // multiple of 8, the record begins 4 bytes further on and still fits.
  size_t room = sizeof(LineImpl) + alignof(LineImpl);
  void* at = extra;
  return static_cast<LineImpl*>(std::align(alignof(LineImpl), sizeof(LineImpl), at, room));
}
// Replaces the inherited dealloc for CTLine. The record was built by placement new inside the
// object, so its destructor is called directly and it is never deleted; object_dispose then frees
// object and record as one block.
void deallocLine(id self, SEL) {
  auto* box = reinterpret_cast<fd::Box*>(self);
  if (box->impl) static_cast<LineImpl*>(box->impl)->~LineImpl();
  // Cleared before disposal so that nothing later in the teardown finds the destroyed record.
  box->impl = nullptr;
  object_dispose(self);
}
// Carries no data: CGBitmapContextCreate asks only whether a colour space was given.
struct SpaceImpl : fd::Impl {};
// The drawing state that CTFontDrawGlyphs reads: target pixels, scale and fill colour.
struct ContextImpl : fd::Impl {
  // Built over the caller's buffer, which therefore has to outlive the context.
  Canvas canvas;
  double sx = 1, sy = 1;
  // Red, green, blue, alpha; opaque black until CGContextSetRGBFillColor is called.
  double fill[4] = {0, 0, 0, 1};
};
struct PathImpl : fd::Impl {
  std::vector<PathElement> elems;
};

// One Objective-C class per kind of object, filled once by cls() and then only read.
struct classSet {
  Class font, desc, para, delegate, typesetter, line, run, space, context, path;
};

// Pairs with fontEqual: fonts that compare equal have to hash alike, or dictionaries and sets
// would miss them.
unsigned long fontHash(id self, SEL) { return static_cast<FontImpl*>(fd::implOf(self))->font->Hash(); }
bool fontEqual(id self, SEL, id other) {
  if (self == other) return true;
  // isEqual: may be handed an object of another kind, so the cast is a checked one and a mismatch
  // means not equal.
  auto* o = other ? dynamic_cast<FontImpl*>(fd::implOf(other)) : nullptr;
  return o && static_cast<FontImpl*>(fd::implOf(self))->font->Equal(*o->font);
}

// Builds the classes on first use. Initialising a function-local static is thread-safe, so
// concurrent first calls still define each class once. The set is never freed, as the classes last
// as long as the process.
const classSet& cls() {
  static const classSet* c = [] {
    // Called for its effect before NSObject is looked up; the result is not needed.
    fd::classes();
    Class root = objc_getClass("NSObject");
    auto* out = new classSet;
    out->font = fd::defineClass("CTFont", root);
    fd::method(out->font, "hash", fontHash, "Q16@0:8");
    fd::method(out->font, "isEqual:", fontEqual, "B24@0:8@16");
    out->desc = fd::defineClass("CTFontDescriptor", root);
    out->para = fd::defineClass("CTParagraphStyle", root);
    out->delegate = fd::defineClass("CTRunDelegate", root);
    out->typesetter = fd::defineClass("CTTypesetter", root);
    out->line = fd::defineClass("CTLine", root);
    // Needed because a line's record is not a separate heap object; see deallocLine.
    fd::method(out->line, "dealloc", deallocLine, "v16@0:8");
    out->run = fd::defineClass("CTRun", root);
    out->space = fd::defineClass("CGColorSpace", root);
    out->context = fd::defineClass("CGContext", root);
    out->path = fd::defineClass("CGPath", root);
    // Registration comes last, after the methods are in place, and no instance may be made before
    // it. A new class has to be added to this list too.
    for (Class k : {out->font, out->desc, out->para, out->delegate, out->typesetter, out->line, out->run, out->space,
                    out->context, out->path})
      objc_registerClassPair(k);
    return out;
  }();
  return *c;
}

// Maps a record type to its class for exactly(). There is no general definition, so using
// exactly() or impl() with a type that has no specialisation below does not build; the paragraph,
// delegate and colour space records have none.
template <typename T>
Class classOf();
template <>
Class classOf<FontImpl>() { return cls().font; }
template <>
Class classOf<DescImpl>() { return cls().desc; }
template <>
Class classOf<TypesetterImpl>() { return cls().typesetter; }
template <>
Class classOf<LineImpl>() { return cls().line; }
template <>
Class classOf<RunImpl>() { return cls().run; }
template <>
Class classOf<ContextImpl>() { return cls().context; }
template <>
Class classOf<PathImpl>() { return cls().path; }

// Our classes have no subclasses: an object whose class is T's holds a T,
// which spares the run accessors a dynamic cast each.
template <typename T>
T* exactly(const void* obj) {
  // Comparing the class pointer proves the type, which makes the static cast valid. Null, an
  // object of another class and an object without a record all give null.
  if (obj && static_cast<const fd::Box*>(obj)->isa == classOf<T>())
    if (fd::Impl* i = fd::implOf(obj)) return static_cast<T*>(i);
  return nullptr;
}

template <typename T>
T& impl(const void* obj, const char* what) {
  // The quick path for the expected class; everything else goes to fd::as along with the name of
  // the type wanted.
  if (T* t = exactly<T>(obj)) return *t;
  return fd::as<T>(obj, what);
}

id str(const char* s) { return fd::NewString(s); }
// A null string reads as the empty one, so descFrom need not test for missing keys.
std::string text(const void* s) { return s ? fd::StringText(reinterpret_cast<id>(const_cast<void*>(s))) : ""; }

// Puts an engine font into a new CTFont that the caller owns. Null passes through, so the create
// functions can hand over a failed CreateFont result unchecked.
CTFontRef wrapFont(FontPtr f) {
  if (!f) return nullptr;
  auto* i = new FontImpl;
  i->font = std::move(f);
  return reinterpret_cast<CTFontRef>(fd::makeObject(cls().font, i));
}
// The same for descriptors: null in, null out, otherwise a new reference for the caller.
CTFontDescriptorRef wrapDesc(DescPtr d) {
  if (!d) return nullptr;
  auto* i = new DescImpl;
  i->desc = std::move(d);
  return reinterpret_cast<CTFontDescriptorRef>(fd::makeObject(cls().desc, i));
}
// The reference points into the CTFont's record, so it is good only while that object lives.
const FontPtr& fontOf(CTFontRef f) { return impl<FontImpl>(f, "CTFont").font; }

Matrix matrixOf(const CGAffineTransform* m) {
  // Without a matrix the default one is returned, but callers still pass nullptr on in that case,
  // which lets the engine tell "no matrix given" from a matrix that was given.
  return m ? Matrix{m->a, m->b, m->c, m->d, m->tx, m->ty} : Matrix{};
}

bool number(const void* n, double* out) {
  // Attribute values can be of another type than expected; anything but a CFNumber is reported as
  // absent and out stays untouched.
  if (!n || CFGetTypeID(n) != CFNumberGetTypeID()) return false;
  // CFNumberGetValue returns false for a conversion that loses precision. The result is ignored on
  // purpose: for a large integer the nearest double is good enough here.
  return CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberFloat64Type, out) || true;
}

const void* get(CFDictionaryRef d, CFStringRef key) { return d ? CFDictionaryGetValue(d, key) : nullptr; }

// The descriptor of an attribute dictionary.
Descriptor descFrom(CFDictionaryRef attrs) {
  // Starts out empty, and only the attributes that are present and of the right type fill it in. A
  // null dictionary thus gives an empty descriptor.
  Descriptor d;
  if (const void* fam = get(attrs, kCTFontFamilyNameAttribute)) d.family = text(fam);
  if (const void* tr = get(attrs, kCTFontTraitsAttribute); tr && CFGetTypeID(tr) == CFDictionaryGetTypeID()) {
    double v;
    if (number(get(static_cast<CFDictionaryRef>(tr), kCTFontWeightTrait), &v)) d.weight = v;
    // Goes through a signed 64-bit integer because converting a negative double straight to
    // unsigned is undefined. A mask stored as a signed 32-bit number with its top bit set,
    // -2147483648, comes out as 0x80000000.
    if (number(get(static_cast<CFDictionaryRef>(tr), kCTFontSymbolicTrait), &v)) d.symbolic = uint32_t(int64_t(v));
  }
  if (const void* cl = get(attrs, kCTFontCascadeListAttribute); cl && CFGetTypeID(cl) == CFArrayGetTypeID()) {
    auto a = static_cast<CFArrayRef>(cl);
    for (CFIndex i = 0; i < CFArrayGetCount(a); i++) {
      const void* v = CFArrayGetValueAtIndex(a, i);
      // Entries that are not descriptors are skipped; the others keep their order and are shared,
      // not copied.
      if (auto* di = v ? dynamic_cast<DescImpl*>(fd::implOf(v)) : nullptr) d.cascade.push_back(di->desc);
    }
  }
  if (const void* fs = get(attrs, kCTFontFeatureSettingsAttribute); fs && CFGetTypeID(fs) == CFArrayGetTypeID()) {
    auto a = static_cast<CFArrayRef>(fs);
    std::vector<std::pair<uint32_t, int64_t>> feats;
    for (CFIndex i = 0; i < CFArrayGetCount(a); i++) {
      auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(a, i));
      // A malformed entry is passed over without giving up the rest of the list.
      if (!e || CFGetTypeID(e) != CFDictionaryGetTypeID()) continue;
      std::string tag = text(get(e, kCTFontOpenTypeFeatureTag));
      // A feature without a numeric value counts as 1; number() leaves v alone when it fails.
      double v = 1;
      number(get(e, kCTFontOpenTypeFeatureValue), &v);
      // An OpenType tag is exactly four bytes, and the packing below indexes all four.
      if (tag.size() != 4) continue;
      // Packs the tag with its first character in the top byte: "liga" becomes 0x6C696761. The
      // uint8_t casts keep a byte above 0x7F from being sign-extended over its neighbours.
      uint32_t t = uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 |
                   uint32_t(uint8_t(tag[2])) << 8 | uint8_t(tag[3]);
      feats.emplace_back(t, int64_t(v));
    }
    // Assigned whenever an array was given, even if every entry in it was skipped.
    d.features = std::move(feats);
  }
  return d;
}

// The caller owns the number returned, here and from newInt.
CFNumberRef newNumber(double v) { return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v); }
CFNumberRef newInt(int64_t v) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v); }

}  // namespace
}  // namespace compat::coretext

using namespace compat::coretext;
namespace fd = compat::foundation;

extern "C" {

// Null until Install() creates the strings. The functions below look attributes up through these
// variables, so Install() has to come first.
CFStringRef kCTFontAttributeName = nullptr, kCTParagraphStyleAttributeName = nullptr,
                  kCTFontFamilyNameAttribute = nullptr, kCTFontTraitsAttribute = nullptr,
                  kCTFontWeightTrait = nullptr, kCTFontSymbolicTrait = nullptr, kCTTrackingAttributeName = nullptr,
                  kCTKernAttributeName = nullptr, kCTFontCascadeListAttribute = nullptr,
                  kCTLanguageAttributeName = nullptr, kCTFontFeatureSettingsAttribute = nullptr,
                  kCTFontOpenTypeFeatureTag = nullptr, kCTFontOpenTypeFeatureValue = nullptr,
                  kCTRunDelegateAttributeName = nullptr, kCGColorSpaceSRGB = nullptr;

CTFontRef CTFontCreateWithFontDescriptor(CTFontDescriptorRef d, CGFloat size, const CGAffineTransform* m) {
  if (!d) return nullptr;
  Matrix mx = matrixOf(m);
  // The size is passed on as given, unlike in the two functions below that put 12 in place of a
  // size of zero or less.
  return wrapFont(CreateFont(*impl<DescImpl>(d, "CTFontDescriptor").desc, size, m ? &mx : nullptr));
}

CTFontRef CTFontCreateWithName(CFStringRef name, CGFloat size, const CGAffineTransform* m) {
  if (!name) return nullptr;
  Descriptor d;
  // Only the face is set, so the name alone decides which font is made. An unknown name gives null
  // and no substitute font.
  d.face = FaceNamed(compat::foundation::StringText(reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(name)))));
  if (!d.face) return nullptr;
  Matrix mx = matrixOf(m);
  // A size of 0 or below means the default of 12 points.
  return wrapFont(CreateFont(d, size > 0 ? size : 12, m ? &mx : nullptr));
}

CFStringRef CTFontCopyPostScriptName(CTFontRef f) {
  if (!f || !fontOf(f)) return nullptr;
  std::string n = PostScriptName(*fontOf(f)->face);
  // A face without a PostScript name gives null, not an empty string.
  if (n.empty()) return nullptr;
  return reinterpret_cast<CFStringRef>(compat::foundation::NewString(n));
}

// Each UTF-16 unit is looked up alone (surrogates have no glyph); true when
// every one has a glyph.
bool CTFontGetGlyphsForCharacters(CTFontRef f, const uint16_t* characters, CGGlyph* glyphs, CFIndex count) {
  if (!f || !fontOf(f) || count < 0) return false;
  // Stays true for a count of 0.
  bool all = true;
  for (CFIndex i = 0; i < count; i++) {
    char16_t c = characters[i];
    // A character outside the basic plane arrives as two surrogates: U+1F600 is D83D DE00, which
    // gives glyphs 0 and 0 and a result of false.
    uint32_t g = (c >= 0xD800 && c <= 0xDFFF) ? 0 : GlyphOf(*fontOf(f)->face, c);
    // CGGlyph has 16 bits. A larger glyph number becomes 0, "no glyph", because cutting it down
    // would name a different glyph.
    glyphs[i] = static_cast<CGGlyph>(g > 0xFFFF ? 0 : g);
    if (glyphs[i] == 0) all = false;
  }
  return all;
}

// The UI font type and the language are ignored: each request gets the system font at the given
// size, or at 12.
CTFontRef CTFontCreateUIFontForLanguage(uint32_t, CGFloat size, CFStringRef) {
  return wrapFont(SystemFont(size > 0 ? size : 12, 0, false));
}

CTFontRef CTFontCreateCopyWithSymbolicTraits(CTFontRef f, CGFloat size, const CGAffineTransform* m, uint32_t value,
                                             uint32_t mask) {
  Matrix mx = matrixOf(m);
  return wrapFont(CopyWithSymbolicTraits(fontOf(f), size, m ? &mx : nullptr, value, mask));
}

CTFontRef CTFontCreateCopyWithAttributes(CTFontRef f, CGFloat size, const CGAffineTransform* m, CTFontDescriptorRef d) {
  Matrix mx = matrixOf(m);
  // Without a descriptor the copy is asked for by size and matrix alone.
  const Descriptor* dp = d ? impl<DescImpl>(d, "CTFontDescriptor").desc.get() : nullptr;
  return wrapFont(CopyWithAttributes(fontOf(f), size, m ? &mx : nullptr, dp));
}

CTFontDescriptorRef CTFontDescriptorCreateWithAttributes(CFDictionaryRef attrs) {
  // Reads the dictionary once, so later changes to it do not reach the descriptor.
  return wrapDesc(std::make_shared<Descriptor>(descFrom(attrs)));
}

CTFontDescriptorRef CTFontDescriptorCreateMatchingFontDescriptor(CTFontDescriptorRef d, CFSetRef mandatory) {
  const Descriptor& in = *impl<DescImpl>(d, "CTFontDescriptor").desc;
  // The family name is the one mandatory attribute that is looked at; other members of the set
  // have no effect.
  bool keep = mandatory && CFSetContainsValue(mandatory, kCTFontFamilyNameAttribute);
  return wrapDesc(MatchDescriptor(in, keep));
}

// Answers for the family name and the traits and gives null for other attributes. A descriptor
// bound to a face reports what the face has, otherwise what was asked for, with 0 for a weight or
// trait mask that was not set. The caller owns the result.
CFTypeRef CTFontDescriptorCopyAttribute(CTFontDescriptorRef d, CFStringRef name) {
  const Descriptor& in = *impl<DescImpl>(d, "CTFontDescriptor").desc;
  if (CFEqual(name, kCTFontFamilyNameAttribute)) {
    std::string fam = in.face ? in.face->family : in.family;
    return fam.empty() ? nullptr : fd::NewString(fam);
  }
  if (CFEqual(name, kCTFontTraitsAttribute)) {
    double w = in.face ? in.face->weight : in.weight.value_or(0);
    int64_t sym = in.face ? int64_t(in.face->Traits()) : int64_t(in.symbolic.value_or(0));
    CFNumberRef wn = newNumber(w), sn = newInt(sym);
    const void* keys[] = {kCTFontWeightTrait, kCTFontSymbolicTrait};
    const void* vals[] = {wn, sn};
    CFDictionaryRef out =
        CFDictionaryCreate(nullptr, keys, vals, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The dictionary has retained both numbers, so the references from their creation are given
    // back.
    CFRelease(wn);
    CFRelease(sn);
    return out;
  }
  return nullptr;
}

CFArrayRef CTFontManagerCopyAvailableFontFamilyNames(void) {
  std::vector<id> names;
  for (const std::string& n : FamilyNames()) names.push_back(fd::NewString(n));
  // The array's callbacks retain every name, which is why the loop below drops the creation
  // references.
  CFArrayRef a = CFArrayCreate(nullptr, const_cast<const void**>(reinterpret_cast<void**>(names.data())),
                               CFIndex(names.size()), &kCFTypeArrayCallBacks);
  for (id n : names) objc_release(n);
  return a;
}

CFArrayRef CTFontManagerCreateFontDescriptorsFromData(CFDataRef data) {
  if (!data) return nullptr;
  std::string_view bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
  auto ds = DescriptorsFromData(bytes);
  // Data that yields no font gives null, never an empty array.
  if (ds.empty()) return nullptr;
  std::vector<const void*> objs;
  for (auto& d : ds) objs.push_back(wrapDesc(d));
  CFArrayRef a = CFArrayCreate(nullptr, objs.data(), CFIndex(objs.size()), &kCFTypeArrayCallBacks);
  // As above, the array holds its own references by now.
  for (const void* o : objs) CFRelease(o);
  return a;
}

CGFloat CTFontGetAscent(CTFontRef f) { return fontOf(f)->Ascent(); }
CGFloat CTFontGetDescent(CTFontRef f) { return fontOf(f)->Descent(); }
CGFloat CTFontGetLeading(CTFontRef f) { return fontOf(f)->Leading(); }
CGFloat CTFontGetSize(CTFontRef f) { return fontOf(f)->size; }
CGAffineTransform CTFontGetMatrix(CTFontRef f) {
  const Matrix& m = fontOf(f)->matrix;
  // Copied field by field, so Matrix and CGAffineTransform need not share a layout.
  return CGAffineTransform{m.a, m.b, m.c, m.d, m.tx, m.ty};
}
uint32_t CTFontGetSymbolicTraits(CTFontRef f) { return fontOf(f)->Traits(); }
CGFloat CTFontGetUnderlinePosition(CTFontRef f) { return fontOf(f)->UnderlinePosition(); }
CGFloat CTFontGetUnderlineThickness(CTFontRef f) { return fontOf(f)->UnderlineThickness(); }
CGFloat CTFontGetXHeight(CTFontRef f) { return fontOf(f)->XHeight(); }
unsigned CTFontGetUnitsPerEm(CTFontRef f) { return fontOf(f)->UnitsPerEm(); }

CFDataRef CTFontCopyTable(CTFontRef f, CTFontTableTag tag, uint32_t) {
  std::string t = fontOf(f)->Table(tag);
  // A missing table and an empty one both read as null. The options argument is ignored.
  if (t.empty()) return nullptr;
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(t.data()), CFIndex(t.size()));
}

// Fills rects, when given, with each glyph's box and returns the box around them all. The
// orientation argument is ignored.
CGRect CTFontGetBoundingRectsForGlyphs(CTFontRef f, uint32_t, const CGGlyph* glyphs, CGRect* rects, CFIndex count) {
  const FontPtr& font = fontOf(f);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (CFIndex i = 0; i < count; i++) {
    Rect r = font->Bounds(glyphs[i]);
    if (rects) rects[i] = CGRect{{r.x, r.y}, {r.w, r.h}};
    // Glyphs without ink, such as a space, get their rectangle but must not stretch the union.
    if (r.w <= 0 || r.h <= 0) continue;
    // The first box with an area seeds the union; starting from zeros would always pull the origin
    // in. Boxes {10,0,5,5} and {20,-2,4,6} give {10,-2,14,7}. If no glyph has an area, the result
    // is the zero rectangle.
    if (!any) x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h, any = true;
    x0 = std::min(x0, r.x), y0 = std::min(y0, r.y), x1 = std::max(x1, r.x + r.w), y1 = std::max(y1, r.y + r.h);
  }
  return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

void CTFontDrawGlyphs(CTFontRef f, const CGGlyph* glyphs, const CGPoint* positions, size_t count, CGContextRef c) {
  auto& ctx = impl<ContextImpl>(c, "CGContext");
  // The engine takes pairs of doubles, so the points are converted into a temporary array first.
  std::vector<std::pair<double, double>> pos(count);
  for (size_t i = 0; i < count; i++) pos[i] = {positions[i].x, positions[i].y};
  // The layer scales both axes alike, as the text engine does.
  DrawGlyphs(*fontOf(f), glyphs, pos.data(), count, ctx.sx, ctx.canvas, ctx.fill);
}

CGPathRef CTFontCreatePathForGlyph(CTFontRef f, CGGlyph glyph, const CGAffineTransform* m) {
  auto elems = fontOf(f)->Path(glyph);
  // A glyph without an outline, such as a space, gives null, which CGPathApply and CGPathRelease
  // accept.
  if (elems.empty()) return nullptr;
  if (m) {
    for (PathElement& e : elems)
      for (int k = 0; k < 3; k++) {
        // Both coordinates are saved first because each result needs the two old values. With a =
        // d = 2, tx = 10 and the rest 0, the point (3, 4) becomes (16, 8). All three point slots
        // are transformed, whether or not the element uses them.
        double x = e.pts[2 * k], y = e.pts[2 * k + 1];
        e.pts[2 * k] = m->a * x + m->c * y + m->tx;
        e.pts[2 * k + 1] = m->b * x + m->d * y + m->ty;
      }
  }
  auto* i = new PathImpl;
  i->elems = std::move(elems);
  return reinterpret_cast<CGPathRef>(fd::makeObject(cls().path, i));
}

// Specifiers other than the two below are ignored, and when one is repeated the last setting wins.
CTParagraphStyleRef CTParagraphStyleCreate(const CTParagraphStyleSetting* settings, size_t count) {
  auto* i = new ParaImpl;
  for (size_t k = 0; k < count; k++) {
    const CTParagraphStyleSetting& s = settings[k];
    if (!s.value) continue;
    // The value is read only if its size matches the type it is read as. A direction of 1 is right
    // to left; the others, including the natural direction of -1, leave rtl false.
    if (s.specifier == kCTParagraphStyleSpecifierBaseWritingDirection && s.valueSize == 1) i->rtl = *static_cast<const int8_t*>(s.value) == 1;
    if (s.specifier == kCTParagraphStyleSpecifierTabInterval && s.valueSize == sizeof(CGFloat)) i->tabInterval = *static_cast<const CGFloat*>(s.value);
  }
  return reinterpret_cast<CTParagraphStyleRef>(fd::makeObject(cls().para, i));
}

CTRunDelegateRef CTRunDelegateCreate(const CTRunDelegateCallbacks* callbacks, void* refCon) {
  // Only version 1 of the callbacks struct is accepted. On refusal no delegate exists, so dealloc
  // is not called and refCon remains the caller's to free.
  if (!callbacks || callbacks->version != 1) return nullptr;
  auto* i = new DelegateImpl;
  i->cb = *callbacks;
  i->refCon = refCon;
  return reinterpret_cast<CTRunDelegateRef>(fd::makeObject(cls().delegate, i));
}

// Turns the attributed string into text plus a list of attribute ranges for the engine, and fills
// the table that later gives runs their dictionaries. Positions and lengths count UTF-16 units
// throughout.
CTTypesetterRef CTTypesetterCreateWithAttributedString(CFAttributedStringRef s) {
  if (!s) return nullptr;
  CFStringRef str = CFAttributedStringGetString(s);
  CFIndex n = CFStringGetLength(str);
  std::u16string t(size_t(n), u'\0');
  if (n > 0) CFStringGetCharacters(str, CFRange{0, n}, reinterpret_cast<UniChar*>(t.data()));
  auto* i = new TypesetterImpl;
  AttrTable& tab = *i->table;
  std::vector<AttrRange> ranges;
  ParaStyle para;
  bool paraSet = false;
  for (CFIndex at = 0; at < n;) {
    // Preset to a single unit in case the call leaves it unchanged.
    CFRange eff{at, 1};
    CFDictionaryRef d = CFAttributedStringGetAttributes(s, at, &eff);
    // Guarantees progress: an empty range would otherwise keep the loop at the same position
    // forever.
    if (eff.length <= 0) eff = CFRange{at, 1};
    AttrRange r;
    r.start = at;
    // The effective range may begin before at, so the length is measured from at. With at = 5 and
    // a range of 6 units from 3, the length is 4 and the loop goes on at 9.
    r.len = eff.location + eff.length - at;
    if (const void* f = get(d, kCTFontAttributeName))
      if (auto* fi = dynamic_cast<FontImpl*>(fd::implOf(f))) r.attrs.font = fi->font;
    double v;
    if (number(get(d, kCTTrackingAttributeName), &v)) r.attrs.tracking = v;
    // Only a kern of exactly 0 matters here: it turns kerning off. Other values are not applied.
    if (number(get(d, kCTKernAttributeName), &v) && v == 0) r.attrs.kernOff = true;
    if (const void* l = get(d, kCTLanguageAttributeName)) r.attrs.lang = text(l);
    if (const void* dl = get(d, kCTRunDelegateAttributeName))
      if (auto* di = dynamic_cast<DelegateImpl*>(fd::implOf(dl))) {
        r.attrs.object = true;
        // The delegate is asked now, once per range, and the numbers are kept; a later change
        // behind refCon does not reach this typesetter. A missing callback counts as 0.
        r.attrs.objWidth = di->cb.getWidth ? di->cb.getWidth(di->refCon) : 0;
        r.attrs.objAscent = di->cb.getAscent ? di->cb.getAscent(di->refCon) : 0;
        r.attrs.objDescent = di->cb.getDescent ? di->cb.getDescent(di->refCon) : 0;
      }
    // One paragraph style serves the whole text: the first one found wins and later ones are
    // ignored.
    if (const void* ps = get(d, kCTParagraphStyleAttributeName); ps && !paraSet)
      if (auto* pi = dynamic_cast<ParaImpl*>(fd::implOf(ps))) {
        para = ParaStyle{pi->rtl, pi->tabInterval};
        paraSet = true;
      }
    // Taken before the push, so it is the index this range's dictionary is about to get.
    r.attrs.source = int(tab.attrs.size());
    // The table's reference, released in ~AttrTable. It lets runs return the dictionary after the
    // attributed string is gone.
    tab.attrs.push_back(objc_retain(reinterpret_cast<id>(const_cast<__CFDictionary*>(d))));
    // Has to be copied before r is moved from on the next line.
    tab.fonts.push_back(r.attrs.font);
    ranges.push_back(std::move(r));
    at = eff.location + eff.length;
  }
  i->ts = std::make_unique<Typesetter>(std::move(t), std::move(ranges), para);
  return reinterpret_cast<CTTypesetterRef>(fd::makeObject(cls().typesetter, i));
}

CFIndex CTTypesetterSuggestLineBreak(CTTypesetterRef t, CFIndex start, double width) {
  return impl<TypesetterImpl>(t, "CTTypesetter").ts->SuggestLineBreak(start, width);
}

// Lays out one line and wraps it in a CTLine with one CTRun per glyph run. Run objects come from
// the last released line if it left them, then from the spare ones, and only then are made new.
CTLineRef CTTypesetterCreateLine(CTTypesetterRef t, CFRange range) {
  auto& ti = impl<TypesetterImpl>(t, "CTTypesetter");
  // A length of 0 means up to the end of the text: location 5 in a text of 20 units gives 15.
  CFIndex len = range.length == 0 ? CFIndex(ti.ts->Text().size()) - range.location : range.length;
  auto line = ti.ts->CreateLine(range.location, len);
  if (!line) return nullptr;
  // The extra bytes are where lineRecord places the record; both have to use the same size.
  id obj = class_createInstance(cls().line, sizeof(LineImpl) + alignof(LineImpl));
  auto* li = new (lineRecord(obj)) LineImpl;
  // Lets implOf() find the record as it does for records allocated on their own.
  reinterpret_cast<fd::Box*>(obj)->impl = li;
  li->kept = ti.kept;
  // The runs of the line released last, when it left them, else new ones.
  CFArrayRef arr = ti.kept->slot.exchange(nullptr);
  fd::ArrayImpl* ai = arr ? static_cast<fd::ArrayImpl*>(fd::implOf(arr)) : new fd::ArrayImpl(&kCFTypeArrayCallBacks);
  std::vector<const void*>& runs = ai->items;
  // The kept line had more runs than this one. The surplus moves over with its references, so no
  // count changes.
  while (runs.size() > line->runs.size()) {
    ti.spareRuns.push_back(runs.back());
    runs.pop_back();
  }
  runs.reserve(line->runs.size());
  AttrTable& tab = *ti.table;
  for (size_t k = 0; k < line->runs.size(); k++) {
    const Run& r = line->runs[k];
    RunImpl* ri;
    // Runs from the kept array, like the spare ones, come from this typesetter, so their table is
    // already the right one and needs no setting.
    if (k < runs.size()) {
      ri = static_cast<RunImpl*>(fd::implOf(runs[k]));
    } else if (!ti.spareRuns.empty()) {
      runs.push_back(ti.spareRuns.back());
      ti.spareRuns.pop_back();
      ri = static_cast<RunImpl*>(fd::implOf(runs.back()));
    } else {
      ri = new RunImpl;
      ri->table = ti.table;
      runs.push_back(fd::makeObject(cls().run, ri));
    }
    // Every field that differs from line to line is set again here, since a reused run still
    // carries its old index and attrs.
    ri->line = line;
    ri->index = k;
    // The run's attributes are its range's, with the font actually used.
    id base = tab.attrs[size_t(r.source)];
    const FontPtr& given = tab.fonts[size_t(r.source)];
    // The range named a font and the engine used it or an equal one, so the original dictionary is
    // already true and no copy is needed. A range that named no font always takes the other
    // branch.
    if (given && (given == r.font || given->Equal(*r.font))) {
      ri->attrs = base;
    } else {
      id d = tab.fallbackFor(r.source, *r.font);
      if (!d) {
        auto bd = reinterpret_cast<CFDictionaryRef>(base);
        CFIndex n = CFDictionaryGetCount(bd);
        // One slot more than the base has, for the font that was used.
        std::vector<const void*> keys(size_t(n) + 1), vals(size_t(n) + 1);
        CFDictionaryGetKeysAndValues(bd, keys.data(), vals.data());
        CTFontRef used = wrapFont(r.font);
        keys[size_t(n)] = kCTFontAttributeName;
        vals[size_t(n)] = used;
        d = reinterpret_cast<id>(const_cast<__CFDictionary*>(CFDictionaryCreate(
            nullptr, keys.data(), vals.data(), n + 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
        // The new dictionary has retained the font object.
        CFRelease(used);
        // The table takes over the creation reference of d, so the run below only borrows it and
        // later lines with the same range and font find it again.
        tab.fallback.push_back(AttrTable::used{r.source, r.font, d});
      }
      ri->attrs = d;
    }
  }
  // The array takes over the new runs' references, as CFArrayCreate and a
  // release of each would leave them, without a retain and release per run.
  li->runs = arr ? arr : reinterpret_cast<CFArrayRef>(fd::makeObject(fd::classes().array, ai));
  // Moved last, because the loop above still reads the record through line and gives each run its
  // own share of it.
  li->line = std::move(line);
  return reinterpret_cast<CTLineRef>(obj);
}

// The array is borrowed and lives as long as the line. A caller that retains it, or one of its
// runs, keeps it from being reused for the next line.
CFArrayRef CTLineGetGlyphRuns(CTLineRef l) { return impl<LineImpl>(l, "CTLine").runs; }
CFRange CTLineGetStringRange(CTLineRef l) {
  auto& li = impl<LineImpl>(l, "CTLine");
  return CFRange{li.line->start, li.line->len};
}

namespace {
// The result points into the line's record, which the run keeps alive.
const Run& runOf(CTRunRef r) { return impl<RunImpl>(r, "CTRun").run(); }
// The glyph range asked for: (0, 0) is the whole run.
std::pair<size_t, size_t> span(const Run& r, CFRange range) {
  size_t n = r.glyphs.size();
  // Clamped so that a range past the end cannot index outside the arrays. With 10 glyphs, (7, 5)
  // gives 3 glyphs from 7, (4, 0) gives the 6 from 4 on, and (12, 0) gives none.
  size_t a = size_t(std::clamp<CFIndex>(range.location, 0, CFIndex(n)));
  size_t len = range.length == 0 ? n - a : size_t(std::clamp<CFIndex>(range.length, 0, CFIndex(n - a)));
  return {a, len};
}
}  // namespace

CFIndex CTRunGetGlyphCount(CTRunRef r) { return CFIndex(runOf(r).glyphs.size()); }
CFRange CTRunGetStringRange(CTRunRef r) { return CFRange{runOf(r).start, runOf(r).len}; }
// Bit 1 marks a right-to-left run; it is the only status reported.
uint32_t CTRunGetStatus(CTRunRef r) { return runOf(r).rtl ? 1u : 0u; }
CFDictionaryRef CTRunGetAttributes(CTRunRef r) {
  // Borrowed from the table the run shares, so the caller must not release it.
  return reinterpret_cast<CFDictionaryRef>(impl<RunImpl>(r, "CTRun").attrs);
}
// The buffer needs room for as many glyphs as span() allows, which for a length of 0 is everything
// from the location to the end. The three getters that follow work the same way.
void CTRunGetGlyphs(CTRunRef r, CFRange range, CGGlyph* buffer) {
  const Run& run = runOf(r);
  auto [a, n] = span(run, range);
  std::copy_n(run.glyphs.data() + a, n, buffer);
}
void CTRunGetPositions(CTRunRef r, CFRange range, CGPoint* buffer) {
  const Run& run = runOf(r);
  auto [a, n] = span(run, range);
  for (size_t i = 0; i < n; i++) buffer[i] = CGPoint{run.positions[a + i].x, run.positions[a + i].y};
}
void CTRunGetAdvances(CTRunRef r, CFRange range, CGSize* buffer) {
  const Run& run = runOf(r);
  auto [a, n] = span(run, range);
  for (size_t i = 0; i < n; i++) buffer[i] = CGSize{run.advances[a + i].width, run.advances[a + i].height};
}
void CTRunGetStringIndices(CTRunRef r, CFRange range, CFIndex* buffer) {
  const Run& run = runOf(r);
  auto [a, n] = span(run, range);
  std::copy_n(run.indices.data() + a, n, buffer);
}
// The run's own arrays, valid while the run lives; null for an empty run.
const CGGlyph* CTRunGetGlyphsPtr(CTRunRef r) {
  const Run& run = runOf(r);
  return run.glyphs.empty() ? nullptr : run.glyphs.data();
}
const CGPoint* CTRunGetPositionsPtr(CTRunRef r) {
  // The engine's points are handed out as CGPoints without copying, which holds only while both
  // are laid out as two doubles, x first. A change to either type stops the build here.
  static_assert(sizeof(CGPoint) == sizeof(Run::Point) && offsetof(CGPoint, y) == sizeof(double));
  const Run& run = runOf(r);
  return run.positions.empty() ? nullptr : reinterpret_cast<const CGPoint*>(run.positions.data());
}
const CGSize* CTRunGetAdvancesPtr(CTRunRef r) {
  // The same guard for sizes: width first, then height.
  static_assert(sizeof(CGSize) == sizeof(Run::Size) && offsetof(CGSize, height) == sizeof(double));
  const Run& run = runOf(r);
  return run.advances.empty() ? nullptr : reinterpret_cast<const CGSize*>(run.advances.data());
}
const CFIndex* CTRunGetStringIndicesPtr(CTRunRef r) {
  const Run& run = runOf(r);
  return run.indices.empty() ? nullptr : run.indices.data();
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) {
  return reinterpret_cast<CGColorSpaceRef>(fd::makeObject(cls().space, new SpaceImpl));
}
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) {
  // sRGB is the one name known, and it gets the same kind of object as the device space. Other
  // names and null give null.
  return name && CFEqual(name, kCGColorSpaceSRGB) ? CGColorSpaceCreateDeviceRGB() : nullptr;
}

// Two layouts: one coverage byte per pixel without a colour space (alpha
// only), or R, G, B, A bytes with premultiplied alpha last.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo) {
  // The upper limits keep width and height within int and 4 * width far from overflowing.
  if (!data || width == 0 || height == 0 || width > 65536 || height > 65536 || bitsPerComponent != 8) return nullptr;
  bool rgba = space != nullptr;
  // bitmapInfo must match the layout exactly, while rows may be longer than the pixels need: at a
  // width of 100, at least 400 bytes with a colour space or 100 without.
  if (rgba ? (bitmapInfo != 0x4001 || bytesPerRow < 4 * width) : (bitmapInfo != 7 || bytesPerRow < width))
    return nullptr;
  auto* i = new ContextImpl;
  i->canvas = Canvas{static_cast<uint8_t*>(data), int(width), int(height), int(bytesPerRow), rgba};
  return reinterpret_cast<CGContextRef>(fd::makeObject(cls().context, i));
}
void CGContextRelease(CGContextRef c) {
  // Null is allowed here, whereas CFRelease must not be given it.
  if (c) CFRelease(c);
}
// Our renderer antialiases and positions by subpixel always; the switches
// are accepted and change nothing.
void CGContextSetShouldAntialias(CGContextRef, bool) {}
void CGContextSetShouldSmoothFonts(CGContextRef, bool) {}
void CGContextSetAllowsFontSubpixelPositioning(CGContextRef, bool) {}
void CGContextSetShouldSubpixelPositionFonts(CGContextRef, bool) {}
void CGContextSetAllowsFontSubpixelQuantization(CGContextRef, bool) {}
void CGContextSetShouldSubpixelQuantizeFonts(CGContextRef, bool) {}
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy) {
  auto& ctx = impl<ContextImpl>(c, "CGContext");
  // Scales multiply up, as in CoreGraphics: 2 followed by 1.5 leaves 3. There is no way back to an
  // earlier scale but to apply its inverse.
  ctx.sx *= sx;
  ctx.sy *= sy;
}
void CGContextSetRGBFillColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  auto& ctx = impl<ContextImpl>(c, "CGContext");
  // Stored as given, without clamping, for the glyphs drawn from now on.
  ctx.fill[0] = r, ctx.fill[1] = g, ctx.fill[2] = b, ctx.fill[3] = a;
}

void CGPathApply(CGPathRef p, void* info, CGPathApplierFunction fn) {
  if (!p || !fn) return;
  for (const PathElement& e : impl<PathImpl>(p, "CGPath").elems) {
    // Points and element live on the stack for one call, so fn has to copy what it wants to keep.
    // Three points are always filled in; the element's kind tells which of them count.
    CGPoint pts[3] = {{e.pts[0], e.pts[1]}, {e.pts[2], e.pts[3]}, {e.pts[4], e.pts[5]}};
    CGPathElement el{e.kind, pts};
    fn(info, &el);
  }
}
void CGPathRelease(CGPathRef p) {
  if (p) CFRelease(p);
}

}  // extern "C"

namespace compat::coretext {

// Makes the two frameworks available by name. Setup runs once however often this is called, while
// Start() and the hiding below run on each call. Returns the error text, empty on success.
std::string Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The order matters: Foundation comes first since the classes and key strings are built on it,
    // and the keys are filled before their symbols are registered, so a lookup never meets a null
    // key.
    fd::Install();
    cls();
    // The strings are never released: the keys hold them for the life of the process.
    auto set = [](CFStringRef& k, const char* name) { k = reinterpret_cast<CFStringRef>(str(name)); };
    set(kCTFontAttributeName, "NSFont");
    set(kCTParagraphStyleAttributeName, "NSParagraphStyle");
    set(kCTFontFamilyNameAttribute, "NSFontFamilyAttribute");
    set(kCTFontTraitsAttribute, "NSCTFontTraitsAttribute");
    set(kCTFontWeightTrait, "NSCTFontWeightTrait");
    set(kCTFontSymbolicTrait, "NSCTFontSymbolicTrait");
    set(kCTTrackingAttributeName, "CTTracking");
    set(kCTKernAttributeName, "NSKern");
    set(kCTFontCascadeListAttribute, "NSCTFontCascadeListAttribute");
    set(kCTLanguageAttributeName, "NSLanguage");
    set(kCTFontFeatureSettingsAttribute, "NSCTFontFeatureSettingsAttribute");
    set(kCTFontOpenTypeFeatureTag, "CTFeatureOpenTypeTag");
    set(kCTFontOpenTypeFeatureValue, "CTFeatureOpenTypeValue");
    set(kCTRunDelegateAttributeName, "CTRunDelegate");
    set(kCGColorSpaceSRGB, "kCGColorSpaceSRGB");
// Registers a function under its own name. One that is not listed below cannot be found by name
// through this table.
#define CT(name) objc::RegisterSymbol(kCoreTextPath, #name, reinterpret_cast<void*>(&name))
#define CG(name) objc::RegisterSymbol(kCoreGraphicsPath, #name, reinterpret_cast<void*>(&name))
// Registers the address of the variable, not of the string, because a lookup of a data symbol
// yields a pointer to the constant, which the client then reads through.
#define CTK(name) objc::RegisterSymbol(kCoreTextPath, #name, const_cast<void*>(static_cast<const void*>(&name)))
    CT(CTFontCreateWithFontDescriptor);
    CT(CTFontCreateWithName);
    CT(CTFontCopyPostScriptName);
    CT(CTFontGetGlyphsForCharacters);
    CT(CTFontCreateUIFontForLanguage);
    CT(CTFontCreateCopyWithSymbolicTraits);
    CT(CTFontCreateCopyWithAttributes);
    CT(CTFontDescriptorCreateWithAttributes);
    CT(CTFontDescriptorCreateMatchingFontDescriptor);
    CT(CTFontDescriptorCopyAttribute);
    CT(CTFontManagerCopyAvailableFontFamilyNames);
    CT(CTFontManagerCreateFontDescriptorsFromData);
    CT(CTFontGetAscent);
    CT(CTFontGetDescent);
    CT(CTFontGetLeading);
    CT(CTFontGetSize);
    CT(CTFontGetMatrix);
    CT(CTFontGetSymbolicTraits);
    CT(CTFontGetUnderlinePosition);
    CT(CTFontGetUnderlineThickness);
    CT(CTFontGetXHeight);
    CT(CTFontGetUnitsPerEm);
    CT(CTFontCopyTable);
    CT(CTFontGetBoundingRectsForGlyphs);
    CT(CTFontDrawGlyphs);
    CT(CTFontCreatePathForGlyph);
    CT(CTParagraphStyleCreate);
    CT(CTRunDelegateCreate);
    CT(CTTypesetterCreateWithAttributedString);
    CT(CTTypesetterSuggestLineBreak);
    CT(CTTypesetterCreateLine);
    CT(CTLineGetGlyphRuns);
    CT(CTLineGetStringRange);
    CT(CTRunGetGlyphCount);
    CT(CTRunGetStringRange);
    CT(CTRunGetStatus);
    CT(CTRunGetAttributes);
    CT(CTRunGetGlyphs);
    CT(CTRunGetPositions);
    CT(CTRunGetAdvances);
    CT(CTRunGetStringIndices);
    CT(CTRunGetGlyphsPtr);
    CT(CTRunGetPositionsPtr);
    CT(CTRunGetAdvancesPtr);
    CT(CTRunGetStringIndicesPtr);
    CTK(kCTFontAttributeName);
    CTK(kCTParagraphStyleAttributeName);
    CTK(kCTFontFamilyNameAttribute);
    CTK(kCTFontTraitsAttribute);
    CTK(kCTFontWeightTrait);
    CTK(kCTFontSymbolicTrait);
    CTK(kCTTrackingAttributeName);
    CTK(kCTKernAttributeName);
    CTK(kCTFontCascadeListAttribute);
    CTK(kCTLanguageAttributeName);
    CTK(kCTFontFeatureSettingsAttribute);
    CTK(kCTFontOpenTypeFeatureTag);
    CTK(kCTFontOpenTypeFeatureValue);
    CTK(kCTRunDelegateAttributeName);
    // Spelled out because CTK would register the key under CoreText, and this one belongs to
    // CoreGraphics.
    objc::RegisterSymbol(kCoreGraphicsPath, "kCGColorSpaceSRGB",
                         const_cast<void*>(static_cast<const void*>(&kCGColorSpaceSRGB)));
    CG(CGColorSpaceCreateDeviceRGB);
    CG(CGColorSpaceCreateWithName);
    CG(CGBitmapContextCreate);
    CG(CGContextRelease);
    CG(CGContextSetShouldAntialias);
    CG(CGContextSetShouldSmoothFonts);
    CG(CGContextSetAllowsFontSubpixelPositioning);
    CG(CGContextSetShouldSubpixelPositionFonts);
    CG(CGContextSetAllowsFontSubpixelQuantization);
    CG(CGContextSetShouldSubpixelQuantizeFonts);
    CG(CGContextScaleCTM);
    CG(CGContextSetRGBFillColor);
    CG(CGPathApply);
    CG(CGPathRelease);
#undef CT
#undef CG
#undef CTK
  });
  // Without FreeType or fontconfig the frameworks cannot be opened.
  std::string err = Start();
  // True hides the library, so an error from Start() hides both frameworks and a clean start shows
  // them, even though their symbols are registered either way.
  objc::HideLibrary(kCoreTextPath, !err.empty());
  objc::HideLibrary(kCoreGraphicsPath, !err.empty());
  return err;
}

}  // namespace compat::coretext
