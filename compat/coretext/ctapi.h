// The CoreText and CoreGraphics C interface that the text engine binds by
// name, over the core of coretext.h. Every object is a CoreFoundation
// object (CFRetain, CFRelease, CFHash, CFEqual work on it); "Create" and
// "Copy" results are owned by the caller, "Get" results are borrowed.
// Install enters the functions and constants into the loader shim under the
// CoreText and CoreGraphics framework paths.
#pragma once

#include <stdint.h>

#include "compat/foundation/corefoundation.h"

extern "C" {

// Declares the C types, constants and functions through which text is shaped, measured and drawn.
// Fonts come from descriptors, names or other fonts. An attributed string goes into a typesetter,
// which suggests where a line can end and creates a line for a chosen range; the line yields runs,
// and a run yields parallel arrays of glyphs, positions, advances and string indices. Those glyphs
// are drawn into a bitmap context or turned into paths to walk. The attribute keys are variables
// that Install sets, so it has to run before they are read.
typedef double CGFloat;
typedef uint16_t CGGlyph;
typedef uint32_t CTFontSymbolicTraits;
// Four ASCII bytes packed with the first one highest, so "head" is 0x68656164.
typedef uint32_t CTFontTableTag;
typedef struct {
  CGFloat x, y;
} CGPoint;
typedef struct {
  CGFloat width, height;
} CGSize;
typedef struct {
  CGPoint origin;
  CGSize size;
} CGRect;
// Maps x to a*x + c*y + tx and y to b*x + d*y + ty. With a = d = 2, tx = 5 and the rest 0, the
// point (3, 4) becomes (11, 8).
typedef struct {
  CGFloat a, b, c, d, tx, ty;
} CGAffineTransform;

typedef const struct __CTFont* CTFontRef;
typedef const struct __CTFontDescriptor* CTFontDescriptorRef;
typedef const struct __CTTypesetter* CTTypesetterRef;
typedef const struct __CTLine* CTLineRef;
typedef const struct __CTRun* CTRunRef;
typedef const struct __CTParagraphStyle* CTParagraphStyleRef;
typedef const struct __CTRunDelegate* CTRunDelegateRef;
typedef struct CGColorSpace* CGColorSpaceRef;
typedef struct CGContext* CGContextRef;
typedef const struct CGPath* CGPathRef;

// value points to the setting's data and valueSize is the size of that data in bytes, not of the
// pointer.
typedef struct {
  uint32_t specifier;
  size_t valueSize;
  const void* value;
} CTParagraphStyleSetting;

// Paragraph-style setting kinds this layer reads.
enum : uint32_t { kCTParagraphStyleSpecifierTabInterval = 5, kCTParagraphStyleSpecifierBaseWritingDirection = 13 };

typedef struct {
  CFIndex version;
  void (*dealloc)(void* refCon);
  CGFloat (*getAscent)(void* refCon);
  CGFloat (*getDescent)(void* refCon);
  CGFloat (*getWidth)(void* refCon);
} CTRunDelegateCallbacks;

// The type decides how many points may be read: 1 for move and line, 2 for quadratic, 3 for cubic,
// 0 for close. Control points come first and the end point last. The start point is not included,
// so a consumer has to track the current point itself.
typedef struct {
  int32_t type;  // 0 move, 1 line, 2 quadratic, 3 cubic, 4 close
  CGPoint* points;
} CGPathElement;
typedef void (*CGPathApplierFunction)(void* info, const CGPathElement* element);

// Set by Install.
extern CFStringRef kCTFontAttributeName, kCTParagraphStyleAttributeName, kCTFontFamilyNameAttribute,
    kCTFontTraitsAttribute, kCTFontWeightTrait, kCTFontSymbolicTrait, kCTTrackingAttributeName, kCTKernAttributeName,
    kCTFontCascadeListAttribute, kCTLanguageAttributeName, kCTFontFeatureSettingsAttribute,
    kCTFontOpenTypeFeatureTag, kCTFontOpenTypeFeatureValue, kCTRunDelegateAttributeName, kCGColorSpaceSRGB;

CTFontRef CTFontCreateWithFontDescriptor(CTFontDescriptorRef d, CGFloat size, const CGAffineTransform* m);
// The font named by PostScript name (or family); another font when the
// system has none of that name.
CTFontRef CTFontCreateWithName(CFStringRef name, CGFloat size, const CGAffineTransform* m);
CFStringRef CTFontCopyPostScriptName(CTFontRef f);
// count is in UTF-16 units, not characters: U+1F600 takes two units, so glyphs needs two slots for
// it. A false result means that some character had no glyph.
bool CTFontGetGlyphsForCharacters(CTFontRef f, const uint16_t* characters, CGGlyph* glyphs, CFIndex count);
CTFontRef CTFontCreateUIFontForLanguage(uint32_t uiType, CGFloat size, CFStringRef language);
// mask selects the trait bits to change and value gives their new state. With mask 3 and value 2,
// bit 1 is set, bit 0 is cleared and the other bits keep the state they have in f.
CTFontRef CTFontCreateCopyWithSymbolicTraits(CTFontRef f, CGFloat size, const CGAffineTransform* m, uint32_t value,
                                             uint32_t mask);
CTFontRef CTFontCreateCopyWithAttributes(CTFontRef f, CGFloat size, const CGAffineTransform* m, CTFontDescriptorRef d);
CTFontDescriptorRef CTFontDescriptorCreateWithAttributes(CFDictionaryRef attrs);
CTFontDescriptorRef CTFontDescriptorCreateMatchingFontDescriptor(CTFontDescriptorRef d, CFSetRef mandatory);
CFTypeRef CTFontDescriptorCopyAttribute(CTFontDescriptorRef d, CFStringRef name);
CFArrayRef CTFontManagerCopyAvailableFontFamilyNames(void);
CFArrayRef CTFontManagerCreateFontDescriptorsFromData(CFDataRef data);

CGFloat CTFontGetAscent(CTFontRef f);
CGFloat CTFontGetDescent(CTFontRef f);
CGFloat CTFontGetLeading(CTFontRef f);
CGFloat CTFontGetSize(CTFontRef f);
CGAffineTransform CTFontGetMatrix(CTFontRef f);
uint32_t CTFontGetSymbolicTraits(CTFontRef f);
CGFloat CTFontGetUnderlinePosition(CTFontRef f);
CGFloat CTFontGetUnderlineThickness(CTFontRef f);
CGFloat CTFontGetXHeight(CTFontRef f);
// Design units per em, the divisor that scales raw table values: at size 16 with 1000 units per
// em, 500 units are 8.
unsigned CTFontGetUnitsPerEm(CTFontRef f);
CFDataRef CTFontCopyTable(CTFontRef f, CTFontTableTag tag, uint32_t options);
CGRect CTFontGetBoundingRectsForGlyphs(CTFontRef f, uint32_t orientation, const CGGlyph* glyphs, CGRect* rects,
                                       CFIndex count);
void CTFontDrawGlyphs(CTFontRef f, const CGGlyph* glyphs, const CGPoint* positions, size_t count, CGContextRef c);
CGPathRef CTFontCreatePathForGlyph(CTFontRef f, CGGlyph glyph, const CGAffineTransform* m);

CTParagraphStyleRef CTParagraphStyleCreate(const CTParagraphStyleSetting* settings, size_t count);
CTRunDelegateRef CTRunDelegateCreate(const CTRunDelegateCallbacks* callbacks, void* refCon);
CTTypesetterRef CTTypesetterCreateWithAttributedString(CFAttributedStringRef s);
// Returns a length counted from start, not an index. If start is 10 and the result is 7, the line
// is the range {10, 7} and the next one starts at 17.
CFIndex CTTypesetterSuggestLineBreak(CTTypesetterRef t, CFIndex start, double width);
CTLineRef CTTypesetterCreateLine(CTTypesetterRef t, CFRange range);
// The array is borrowed from the line, so the line must stay retained while its runs are in use.
CFArrayRef CTLineGetGlyphRuns(CTLineRef l);
CFRange CTLineGetStringRange(CTLineRef l);
CFIndex CTRunGetGlyphCount(CTRunRef r);
CFRange CTRunGetStringRange(CTRunRef r);
uint32_t CTRunGetStatus(CTRunRef r);
CFDictionaryRef CTRunGetAttributes(CTRunRef r);
// A range length of 0 means through the end of the run: for 8 glyphs, {3, 0} copies 5. The buffer
// must have room for that many.
void CTRunGetGlyphs(CTRunRef r, CFRange range, CGGlyph* buffer);
void CTRunGetPositions(CTRunRef r, CFRange range, CGPoint* buffer);
void CTRunGetAdvances(CTRunRef r, CFRange range, CGSize* buffer);
// Maps each glyph back to its source character. Indices need not rise by one per glyph, since a
// ligature covers several characters and right-to-left text runs backwards.
void CTRunGetStringIndices(CTRunRef r, CFRange range, CFIndex* buffer);
// The Ptr forms may return null, in which case the caller has to copy through the matching buffer
// function.
const CGGlyph* CTRunGetGlyphsPtr(CTRunRef r);
const CGPoint* CTRunGetPositionsPtr(CTRunRef r);
const CGSize* CTRunGetAdvancesPtr(CTRunRef r);
const CFIndex* CTRunGetStringIndicesPtr(CTRunRef r);

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
// When the caller supplies data, it must hold bytesPerRow * height bytes and outlive the context.
// At 8 bits and four components, a width of 100 needs at least 400 bytes per row.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo);
void CGContextRelease(CGContextRef c);
void CGContextSetShouldAntialias(CGContextRef c, bool v);
void CGContextSetShouldSmoothFonts(CGContextRef c, bool v);
// The "allows" and "should" switches work as a pair: the feature takes effect only when both are
// on.
void CGContextSetAllowsFontSubpixelPositioning(CGContextRef c, bool v);
void CGContextSetShouldSubpixelPositionFonts(CGContextRef c, bool v);
void CGContextSetAllowsFontSubpixelQuantization(CGContextRef c, bool v);
void CGContextSetShouldSubpixelQuantizeFonts(CGContextRef c, bool v);
// Multiplies into the current matrix instead of replacing it, so scaling by 2 twice gives 4.
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
void CGContextSetRGBFillColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGPathApply(CGPathRef p, void* info, CGPathApplierFunction fn);
void CGPathRelease(CGPathRef p);

}  // extern "C"

namespace compat::coretext {

inline constexpr const char* kCoreTextPath = "/System/Library/Frameworks/CoreText.framework/CoreText";
inline constexpr const char* kCoreGraphicsPath = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";

// Defines the classes and enters the symbols into the loader shim (once).
// While FreeType or fontconfig cannot start, the frameworks cannot be
// opened and the error is answered.
std::string Install();

}  // namespace compat::coretext
