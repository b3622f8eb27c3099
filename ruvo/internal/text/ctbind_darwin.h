// The platform symbols the CoreText engine binds by name, process-wide.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruvo::text::ct {

// These structures cross the call boundary by value, so field order and types must match the
// platform's own; its coordinates are doubles on 64-bit systems.
struct CGPoint {
  double x = 0, y = 0;
};
struct CGSize {
  double width = 0, height = 0;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
// The defaults form the identity transform. A nonzero c slants glyphs.
struct CGAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
// Holds a start and a length, not an end. For strings both count UTF-16 units.
struct CFRange {
  long location = 0, length = 0;
};
struct paragraphSetting {
  uint32_t specifier;
  size_t valueSize;
  const void* value;
};
// The kind decides how many points may be read: one for a move or a line, two for a quadratic
// curve, three for a cubic one and none for a close.
struct cgPathElement {
  int32_t kind;
  CGPoint* points;
};
// Each callback receives the pointer that was given to CTRunDelegateCreate, so what it points to
// must live until dealloc runs.
struct runDelegateCallbacks {
  long version = 1;
  void (*dealloc)(void*) = nullptr;
  double (*ascent)(void*) = nullptr;
  double (*descent)(void*) = nullptr;
  double (*width)(void*) = nullptr;
};

using P = void*;
using CP = const void*;

// Direct (word-argument) functions.
inline void (*CFRelease)(CP);
// Objects from functions with Create or Copy in their name are owned by the caller and need one
// CFRelease; those from Get functions are borrowed and need a CFRetain to outlive their owner. The
// variables here start out null, so none may be called before it is bound.
inline CP (*CFRetain)(CP);
inline unsigned long (*CFHash)(CP);
inline unsigned char (*CFEqual)(CP, CP);
inline P (*CFStringCreateWithCharacters)(P, const uint16_t*, long);
// Keys and values are parallel arrays of the given count. The last two arguments are callback
// tables; with null tables the dictionary neither retains its entries nor compares keys by
// content.
inline P (*CFDictionaryCreate)(P, const void**, const void**, long, CP, CP);
inline CP (*CFDictionaryGetValue)(CP, CP);
inline long (*CFArrayGetCount)(CP);
inline CP (*CFArrayGetValueAtIndex)(CP, long);
inline P (*CFNumberCreate)(P, long, const void*);
inline P (*CFAttributedStringCreate)(P, CP, CP);
inline P (*CFAttributedStringCreateMutableCopy)(P, long, CP);
inline void (*CFAttributedStringSetAttribute)(P, CFRange, CP, CP);
inline P (*CTTypesetterCreateWithAttributedString)(CP);
// A range of length 0 runs to the end of the string.
inline P (*CTTypesetterCreateLine)(CP, CFRange);
inline CP (*CTLineGetGlyphRuns)(CP);
inline CFRange (*CTLineGetStringRange)(CP);
inline long (*CTRunGetGlyphCount)(CP);
inline CFRange (*CTRunGetStringRange)(CP);
inline uint32_t (*CTRunGetStatus)(CP);
inline CP (*CTRunGetAttributes)(CP);
// A range of length 0 copies through the end of the run, so the buffer needs room for
// CTRunGetGlyphCount items.
inline void (*CTRunGetGlyphs)(CP, CFRange, uint16_t*);
inline void (*CTRunGetPositions)(CP, CFRange, CGPoint*);
inline void (*CTRunGetAdvances)(CP, CFRange, CGSize*);
// The indices count UTF-16 units from the start of the whole string, not of the run.
inline void (*CTRunGetStringIndices)(CP, CFRange, long*);
// The run's own arrays, or null where the run keeps none to hand out.
inline const uint16_t* (*CTRunGetGlyphsPtr)(CP);
// These arrays belong to the run and must not be used after it is released. On null, the copying
// functions above still give the values.
inline const CGPoint* (*CTRunGetPositionsPtr)(CP);
inline const CGSize* (*CTRunGetAdvancesPtr)(CP);
inline const long* (*CTRunGetStringIndicesPtr)(CP);

// Functions with floating-point or structure arguments and results.
inline P (*CFStringCreateWithBytes)(P, const uint8_t*, long, uint32_t, unsigned char);
inline long (*CFStringGetLength)(CP);
inline void (*CFStringGetCharacters)(CP, CFRange, uint16_t*);
inline P (*CFArrayCreate)(P, const void**, long, CP);
inline P (*CFSetCreate)(P, const void**, long, CP);
inline unsigned char (*CFNumberGetValue)(CP, long, void*);
inline P (*CFDataCreate)(P, const uint8_t*, long);
inline long (*CFDataGetLength)(CP);
inline const uint8_t* (*CFDataGetBytePtr)(CP);
inline P (*CTFontCreateWithFontDescriptor)(CP, double, const CGAffineTransform*);
inline P (*CTFontCreateUIFontForLanguage)(uint32_t, double, CP);
// Only the trait bits set in the mask, the last argument, are changed. The result is null when the
// family has no such face.
inline P (*CTFontCreateCopyWithSymbolicTraits)(CP, double, const CGAffineTransform*, uint32_t, uint32_t);
inline P (*CTFontCreateCopyWithAttributes)(CP, double, const CGAffineTransform*, CP);
inline P (*CTFontDescriptorCreateWithAttributes)(CP);
inline P (*CTFontDescriptorCreateMatchingFontDescriptor)(CP, CP);
inline P (*CTFontDescriptorCopyAttribute)(CP, CP);
inline P (*CTFontManagerCopyAvailableFontFamilyNames)();
inline double (*CTFontGetAscent)(CP);
inline double (*CTFontGetDescent)(CP);
inline double (*CTFontGetLeading)(CP);
inline double (*CTFontGetSize)(CP);
inline CGAffineTransform (*CTFontGetMatrix)(CP);
inline uint32_t (*CTFontGetSymbolicTraits)(CP);
inline double (*CTFontGetUnderlinePosition)(CP);
inline double (*CTFontGetUnderlineThickness)(CP);
inline double (*CTFontGetXHeight)(CP);
inline unsigned (*CTFontGetUnitsPerEm)(CP);
// Yields null when the font lacks the table; otherwise the data is the caller's to release.
inline P (*CTFontCopyTable)(CP, uint32_t, uint32_t);
inline CGRect (*CTFontGetBoundingRectsForGlyphs)(CP, uint32_t, const uint16_t*, CGRect*, long);
inline void (*CTFontDrawGlyphs)(CP, const uint16_t*, const CGPoint*, size_t, P);
inline P (*CTFontCreatePathForGlyph)(CP, uint16_t, const CGAffineTransform*);
inline P (*CTParagraphStyleCreate)(const paragraphSetting*, size_t);
// Gives a count of characters from the start index, not an end index: from 10, a result of 5 puts
// the next line at 15.
inline long (*CTTypesetterSuggestLineBreak)(CP, long, double);
inline P (*CGColorSpaceCreateDeviceRGB)();
inline P (*CGBitmapContextCreate)(void*, size_t, size_t, size_t, size_t, P, uint32_t);
inline void (*CGContextRelease)(P);
inline void (*CGContextSetShouldAntialias)(P, bool);
inline void (*CGContextSetShouldSmoothFonts)(P, bool);
inline void (*CGContextSetAllowsFontSubpixelPositioning)(P, bool);
inline void (*CGContextSetShouldSubpixelPositionFonts)(P, bool);
inline void (*CGContextSetAllowsFontSubpixelQuantization)(P, bool);
inline void (*CGContextSetShouldSubpixelQuantizeFonts)(P, bool);
inline void (*CGContextScaleCTM)(P, double, double);
inline void (*CGContextSetRGBFillColor)(P, double, double, double, double);
// The element passed to the callback is good only during that call, so its points must be copied
// to be kept.
inline void (*CGPathApply)(CP, void*, void (*)(void*, const cgPathElement*));
inline void (*CGPathRelease)(CP);
inline P (*objc_autoreleasePoolPush)();
// Takes the token its matching push returned; pools nest, so the innermost is popped first.
inline void (*objc_autoreleasePoolPop)(P);

// Callback tables and attribute names.
inline CP kCFTypeDictionaryKeyCallBacks, kCFTypeDictionaryValueCallBacks, kCFTypeSetCallBacks, kCFTypeArrayCallBacks;
// These symbols are variables that hold a string reference, so the string is read through the
// symbol's address. The callback tables above are structures and are used by address.
inline CP kCTFontAttributeName, kCTParagraphStyleAttributeName, kCTFontFamilyNameAttribute, kCTFontTraitsAttribute,
    kCTFontWeightTrait, kCTFontSymbolicTrait;

// Optional.
inline CP kCTTrackingAttributeName, kCTKernAttributeName, kCTFontCascadeListAttribute, kCTLanguageAttributeName;
inline CP kCTFontFeatureSettingsAttribute, kCTFontOpenTypeFeatureTag, kCTFontOpenTypeFeatureValue;
// Stays null if it was not bound, so test it before a call.
inline P (*CTRunDelegateCreate)(const runDelegateCallbacks*, void*);
inline CP kCTRunDelegateAttributeName;
inline P (*CTFontManagerCreateFontDescriptorsFromData)(CP);
inline P (*CGColorSpaceCreateWithName)(CP);
inline CP kCGColorSpaceSRGB;

// Objective-C, for NSFont and NSUserDefaults.
inline P (*objc_getClass)(const char*);
inline P (*sel_registerName)(const char*);
// Declared without arguments on purpose: cast it to the exact signature of the method called, or
// arguments and results go through the wrong registers.
inline void (*objc_msgSend)();

// Library handles.
inline P appKit;

}  // namespace ruvo::text::ct
