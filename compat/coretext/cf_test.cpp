/*
 * Drives the CoreText, CoreGraphics and CoreFoundation calls of the layer through their C
 * functions, from font descriptors to lines, runs, glyph images and outlines. On the typesetting
 * path a font goes into an attribute dictionary, the dictionary into an attributed string and the
 * string into a typesetter, which makes lines whose runs are then read. What a Create, Copy or
 * CFRetain call returns is owned by the test, while the result of a Get call is borrowed from the
 * object asked. Expected results rest on installed fonts: DejaVu Sans, DejaVu Sans Mono and a Noto
 * Sans CJK collection.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "compat/coretext/ctapi.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"

namespace compat::coretext {
namespace {

// SetUp runs before each test body. A non-empty answer from Install is a fatal failure there, so
// googletest skips the body and shows the text.
struct CF : ::testing::Test {
  void SetUp() override { ASSERT_EQ(Install(), ""); }
};

// The caller owns the returned string. The bytes are read as UTF-8.
CFStringRef S(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// Builds a descriptor from a family, a weight trait and symbolic trait bits, and returns the
// installed match, which the caller must release. Null means that nothing matched.
CTFontDescriptorRef familyDesc(const char* family, double weight, int32_t traits) {
  CFStringRef name = S(family);
  CFNumberRef w = CFNumberCreate(nullptr, kCFNumberFloat64Type, &weight);
  CFNumberRef t = CFNumberCreate(nullptr, kCFNumberSInt32Type, &traits);
  // Keys and values are paired by position, so tk and tv must keep the same order and length, as
  // must ak and av below.
  const void* tk[] = {kCTFontWeightTrait, kCTFontSymbolicTrait};
  const void* tv[] = {w, t};
  CFDictionaryRef tr = CFDictionaryCreate(nullptr, tk, tv, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  const void* ak[] = {kCTFontFamilyNameAttribute, kCTFontTraitsAttribute};
  const void* av[] = {name, tr};
  CFDictionaryRef attrs = CFDictionaryCreate(nullptr, ak, av, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CTFontDescriptorRef d = CTFontDescriptorCreateWithAttributes(attrs);
  // The set names the attributes the match has to honour. With the family in it, an unknown family
  // gives null instead of a substitute; weight and traits are left as preferences.
  const void* keep[] = {kCTFontFamilyNameAttribute};
  CFSetRef set = CFSetCreate(nullptr, keep, 1, &kCFTypeSetCallBacks);
  CTFontDescriptorRef m = CTFontDescriptorCreateMatchingFontDescriptor(d, set);
  // The containers retain their contents through the kCFType callbacks, so the test's own
  // references can go at once. The match m is left out because it passes to the caller.
  for (CFTypeRef o : {(CFTypeRef)name, (CFTypeRef)w, (CFTypeRef)t, (CFTypeRef)tr, (CFTypeRef)attrs, (CFTypeRef)d, (CFTypeRef)set})
    CFRelease(o);
  return m;
}

std::string familyOf(CTFontDescriptorRef d) {
  CFTypeRef n = CTFontDescriptorCopyAttribute(d, kCTFontFamilyNameAttribute);
  // The string is read as an Objective-C object, and its text is copied into out before the
  // release below ends the test's hold on it.
  std::string out = foundation::StringText(reinterpret_cast<id>(const_cast<void*>(n)));
  CFRelease(n);
  return out;
}

TEST_F(CF, FrameworksOpenThroughTheLoaderShim) {
  void* ct = objc::Open(kCoreTextPath, 10);
  void* cg = objc::Open(kCoreGraphicsPath, 10);
  ASSERT_TRUE(ct && cg);
  // The address found by name must be that of the function linked into this program, so both ways
  // of calling reach the same code.
  EXPECT_EQ(objc::Symbol(ct, "CTTypesetterCreateLine"), reinterpret_cast<void*>(&CTTypesetterCreateLine));
  EXPECT_EQ(objc::Symbol(cg, "CGPathApply"), reinterpret_cast<void*>(&CGPathApply));
  // The symbol of a constant is the address of a variable that holds the string, not the string
  // itself, hence the pointer to CFStringRef and the dereference below.
  auto* name = static_cast<CFStringRef*>(objc::Symbol(ct, "kCTFontAttributeName"));
  ASSERT_TRUE(name && *name);
  EXPECT_EQ(CFStringGetLength(*name), 6);
}

TEST_F(CF, DescriptorsMatchByFamilyAndTraits) {
  CTFontDescriptorRef bold = familyDesc("DejaVu Sans", 0.4, 0);
  ASSERT_TRUE(bold);
  EXPECT_EQ(familyOf(bold), "DejaVu Sans");
  auto traits = static_cast<CFDictionaryRef>(CTFontDescriptorCopyAttribute(bold, kCTFontTraitsAttribute));
  int64_t sym = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(traits, kCTFontSymbolicTrait)), kCFNumberSInt64Type, &sym);
  // Bit 2 is the bold trait (1 << 1). familyDesc asked for symbolic traits of 0, so the bit has to
  // come from the face chosen for weight 0.4.
  EXPECT_TRUE(sym & 2);
  CFRelease(traits);
  // The result is null, so there is nothing to release.
  EXPECT_FALSE(familyDesc("Not Installed Anywhere", 0, 0));
  // The platform's monospaced family stands for the installed one.
  CTFontDescriptorRef menlo = familyDesc("Menlo", 0, 0);
  ASSERT_TRUE(menlo);
  EXPECT_EQ(familyOf(menlo), "DejaVu Sans Mono");

  CTFontRef a = CTFontCreateWithFontDescriptor(bold, 12, nullptr);
  CTFontRef b = CTFontCreateWithFontDescriptor(bold, 12, nullptr);
  ASSERT_TRUE(a && b);
  // Two calls with the same input give two objects that are equal by value. Equal objects must
  // also hash alike, or lookups in hashed collections would miss them.
  EXPECT_NE(a, b);
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_EQ(CFHash(a), CFHash(b));
  EXPECT_EQ(CTFontGetSize(a), 12);
  // With c at 0.25, x grows by a quarter of y, so a point 12 units up moves 3 to the right.
  CGAffineTransform shear{1, 0, 0.25, 1, 0, 0};
  // A size of 0 keeps the size of a, so the matrix alone makes the copy unequal.
  CTFontRef s = CTFontCreateCopyWithAttributes(a, 0, &shear, nullptr);
  EXPECT_FALSE(CFEqual(a, s));
  EXPECT_EQ(CTFontGetMatrix(s).c, 0.25);
  for (CFTypeRef o : {(CFTypeRef)bold, (CFTypeRef)menlo, (CFTypeRef)a, (CFTypeRef)b, (CFTypeRef)s}) CFRelease(o);
}

TEST_F(CF, FontDataGivesEveryFace) {
  std::ifstream in("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", std::ios::binary);
  // An absent file leaves bytes empty, so this test needs the collection to be installed at that
  // path.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
  CFArrayRef ds = CTFontManagerCreateFontDescriptorsFromData(data);
  ASSERT_TRUE(ds);
  EXPECT_EQ(CFArrayGetCount(ds), 10);
  // Searching backwards from position 0 can match only at the start, so 0 means the name begins
  // with the prefix and any other result means it does not.
  EXPECT_EQ(familyOf(static_cast<CTFontDescriptorRef>(CFArrayGetValueAtIndex(ds, 0))).rfind("Noto Sans", 0), 0u);
  CFDataRef junk = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("junk"), 4);
  // Data that holds no font gives null, not an empty array.
  EXPECT_FALSE(CTFontManagerCreateFontDescriptorsFromData(junk));
  for (CFTypeRef o : {(CFTypeRef)data, (CFTypeRef)ds, (CFTypeRef)junk}) CFRelease(o);
}

// Measures of an inline object. The three callbacks below get a pointer to it as their argument,
// so it must live as long as the delegate may be asked.
struct objMetrics {
  double ascent, descent, width;
};
CGFloat ascentOf(void* r) { return static_cast<objMetrics*>(r)->ascent; }
CGFloat descentOf(void* r) { return static_cast<objMetrics*>(r)->descent; }
CGFloat widthOf(void* r) { return static_cast<objMetrics*>(r)->width; }

TEST_F(CF, TypesetterLinesRunsAndAttributes) {
  CTFontRef font = CTFontCreateUIFontForLanguage(2, 14, nullptr);
  int8_t rtl = 1;
  // The setting carries the size of its value in bytes, 1 here, which has to agree with the int8_t
  // it points to.
  CTParagraphStyleSetting set{kCTParagraphStyleSpecifierBaseWritingDirection, 1, &rtl};
  CTParagraphStyleRef ps = CTParagraphStyleCreate(&set, 1);
  const void* k[] = {kCTFontAttributeName, kCTParagraphStyleAttributeName};
  const void* v[] = {font, ps};
  CFDictionaryRef attrs = CFDictionaryCreate(nullptr, k, v, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // Fifteen UTF-16 units: "abc " at 0 to 3, seven Arabic letters at 4 to 10, a space at 11, the
  // object character at 12, a space at 13 and the ideograph at 14. The checks below use these
  // positions.
  std::u16string text = u"abc \u0627\u0644\u0639\u0631\u0628\u064A\u0629 \uFFFC \u6F22";
  CFStringRef str = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.data()), CFIndex(text.size()));
  CFAttributedStringRef as = CFAttributedStringCreate(nullptr, str, attrs);
  CFMutableAttributedStringRef ms = CFAttributedStringCreateMutableCopy(nullptr, 0, as);
  objMetrics om{12, 3, 20};
  // No release callback is given, because om is a local of this test and needs no freeing.
  CTRunDelegateCallbacks cb{1, nullptr, ascentOf, descentOf, widthOf};
  CTRunDelegateRef del = CTRunDelegateCreate(&cb, &om);
  CFIndex obj = CFIndex(text.find(u'\uFFFC'));
  // The delegate covers just the object character at 12, which then takes its width from om
  // instead of from a glyph.
  CFAttributedStringSetAttribute(ms, CFRange{obj, 1}, kCTRunDelegateAttributeName, del);
  CTTypesetterRef ts = CTTypesetterCreateWithAttributedString(ms);
  ASSERT_TRUE(ts);
  CFIndex n = CFIndex(text.size());
  // The answer is a count of units from the start, not a position. At a width of 1000 the whole
  // text fits, which gives 15.
  EXPECT_EQ(CTTypesetterSuggestLineBreak(ts, 0, 1000), n);
  CTLineRef line = CTTypesetterCreateLine(ts, CFRange{0, n});
  CFRange lr = CTLineGetStringRange(line);
  EXPECT_EQ(lr.location, 0);
  EXPECT_EQ(lr.length, n);
  CFArrayRef runs = CTLineGetGlyphRuns(line);
  CFIndex nr = CFArrayGetCount(runs);
  // Latin, Arabic, the object and the ideograph differ in direction, delegate or font, so they
  // need at least four runs; spaces may add more.
  ASSERT_GE(nr, 4);
  // Right-to-left paragraph: the first run on the left is the last text.
  bool sawObject = false, sawFallback = false;
  // The pen is not reset between runs. Positions count from the start of the line, so each glyph's
  // x must equal the sum of the advances before it, across run borders too.
  double pen = 0;
  for (CFIndex i = 0; i < nr; i++) {
    auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, i));
    CFIndex g = CTRunGetGlyphCount(run);
    std::vector<CGGlyph> ids(static_cast<size_t>(g));
    std::vector<CGPoint> pos(static_cast<size_t>(g));
    std::vector<CGSize> adv(static_cast<size_t>(g));
    std::vector<CFIndex> idx(static_cast<size_t>(g));
    // A range of length 0 means up to the end of the run, so each buffer must have room for all g
    // glyphs.
    CTRunGetGlyphs(run, CFRange{0, 0}, ids.data());
    CTRunGetPositions(run, CFRange{0, 0}, pos.data());
    CTRunGetAdvances(run, CFRange{0, 0}, adv.data());
    CTRunGetStringIndices(run, CFRange{0, 0}, idx.data());
    CFRange sr = CTRunGetStringRange(run);
    for (CFIndex j = 0; j < g; j++) {
      EXPECT_NEAR(pos[size_t(j)].x, pen, 1e-9);
      pen += adv[size_t(j)].width;
      // String indices count from the start of the whole text, not from the start of the run.
      EXPECT_GE(idx[size_t(j)], sr.location);
      EXPECT_LT(idx[size_t(j)], sr.location + sr.length);
    }
    CFDictionaryRef ra = CTRunGetAttributes(run);
    if (CFDictionaryGetValue(ra, kCTRunDelegateAttributeName)) {
      sawObject = true;
      EXPECT_EQ(adv[0].width, 20);
    }
    // A run's attributes name the font it was really drawn with, so a fallback shows up as a font
    // unequal to the one asked for.
    auto rf = static_cast<CTFontRef>(CFDictionaryGetValue(ra, kCTFontAttributeName));
    if (!CFEqual(rf, font)) sawFallback = true;  // the ideograph
    // Runs come in visual order from the left. The ideograph at 14, the last unit, therefore leads
    // in this right-to-left paragraph.
    if (i == 0) {
      EXPECT_EQ(sr.location, n - 1);
    }
    // Unit 4 is the first Arabic letter, and the lowest bit of the status marks a right-to-left
    // run.
    if (sr.location == 4) {
      EXPECT_EQ(CTRunGetStatus(run) & 1, 1u);
    }
  }
  EXPECT_TRUE(sawObject);
  EXPECT_TRUE(sawFallback);
  // The runs array and its runs are missing here because they are borrowed from the line.
  for (CFTypeRef o : {(CFTypeRef)font, (CFTypeRef)ps, (CFTypeRef)attrs, (CFTypeRef)str, (CFTypeRef)as, (CFTypeRef)ms,
                      (CFTypeRef)del, (CFTypeRef)ts, (CFTypeRef)line})
    CFRelease(o);
}

// A run kept after its line, its typesetter and the attributes it was made
// from are released still reports its attributes and the font it used.
// Each accessor takes only objects of its own class: another layer object
// (a line for a run, a run for a line) stops the program, named.
TEST_F(CF, AccessorsTakeOnlyObjectsOfTheirOwnClass) {
  CTFontRef font = CTFontCreateUIFontForLanguage(2, 14, nullptr);
  const void* k[] = {kCTFontAttributeName};
  const void* v[] = {font};
  CFDictionaryRef attrs = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef str = S("ab cd");
  CFAttributedStringRef as = CFAttributedStringCreate(nullptr, str, attrs);
  CTTypesetterRef ts = CTTypesetterCreateWithAttributedString(as);
  CTLineRef line = CTTypesetterCreateLine(ts, CFRange{0, 5});
  // Borrowed from the line, so it can be used only until the line is released.
  auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(CTLineGetGlyphRuns(line), 0));
  EXPECT_EQ(CTRunGetGlyphCount(run), 5);
  // The death checks run their statement in a child process and match the text against its error
  // output, so the objects here stay usable afterwards. The casts are needed because the compiler
  // would refuse the wrong pointer type.
  EXPECT_DEATH(CTRunGetGlyphCount(reinterpret_cast<CTRunRef>(line)), "is not a CTRun");
  EXPECT_DEATH(CTRunGetStringRange(reinterpret_cast<CTRunRef>(ts)), "is not a CTRun");
  EXPECT_DEATH(CTLineGetGlyphRuns(reinterpret_cast<CTLineRef>(run)), "is not a CTLine");
  EXPECT_DEATH(CTTypesetterSuggestLineBreak(reinterpret_cast<CTTypesetterRef>(line), 0, 10), "is not a CTTypesetter");
  EXPECT_DEATH(CTRunGetStatus(reinterpret_cast<CTRunRef>(font)), "is not a CTRun");
  for (CFTypeRef o : {(CFTypeRef)line, (CFTypeRef)ts, (CFTypeRef)as, (CFTypeRef)str, (CFTypeRef)attrs, (CFTypeRef)font})
    CFRelease(o);
}

TEST_F(CF, RunsOutliveTheirLineAndTypesetter) {
  CTFontRef font = CTFontCreateUIFontForLanguage(2, 14, nullptr);
  const void* k[] = {kCTFontAttributeName};
  const void* v[] = {font};
  CFDictionaryRef attrs = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // The font used for "ab" is expected to lack the ideograph, so the text splits into two runs,
  // the second with a fallback font.
  std::u16string text = u"ab\u6F22";
  CFStringRef str = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.data()), CFIndex(text.size()));
  CFAttributedStringRef as = CFAttributedStringCreate(nullptr, str, attrs);
  CTTypesetterRef ts = CTTypesetterCreateWithAttributedString(as);
  CTLineRef line = CTTypesetterCreateLine(ts, CFRange{0, 3});
  CFArrayRef runs = CTLineGetGlyphRuns(line);
  ASSERT_EQ(CFArrayGetCount(runs), 2);
  // Both runs must be retained before the loop below releases the line, as the line's array may
  // hold their last references.
  CFTypeRef kept[] = {CFRetain(CFArrayGetValueAtIndex(runs, 0)), CFRetain(CFArrayGetValueAtIndex(runs, 1))};
  for (CFTypeRef o : {(CFTypeRef)attrs, (CFTypeRef)str, (CFTypeRef)as, (CFTypeRef)ts, (CFTypeRef)line}) CFRelease(o);
  // Reads the font without taking ownership: the dictionary belongs to the run and the font to the
  // dictionary, so the result is good only while the run is held.
  auto fontOf = [](CFTypeRef run) {
    return static_cast<CTFontRef>(CFDictionaryGetValue(CTRunGetAttributes(static_cast<CTRunRef>(run)), kCTFontAttributeName));
  };
  EXPECT_TRUE(CFEqual(fontOf(kept[0]), font));
  CTFontRef used = fontOf(kept[1]);
  ASSERT_TRUE(used);
  EXPECT_FALSE(CFEqual(used, font));  // the ideograph's fallback
  // The fallback keeps the size of the font it stands in for.
  EXPECT_EQ(CTFontGetSize(used), 14);
  EXPECT_EQ(CTRunGetGlyphCount(static_cast<CTRunRef>(kept[1])), 1);
  for (CFTypeRef o : kept) CFRelease(o);
  CFRelease(font);
}

// The run's own arrays hold what the copying getters give, and stay with a
// run kept after its line and typesetter are gone.
TEST_F(CF, RunArraysHandedOutEqualTheirCopies) {
  CTFontRef font = CTFontCreateUIFontForLanguage(2, 14, nullptr);
  const void* k[] = {kCTFontAttributeName};
  const void* v[] = {font};
  CFDictionaryRef attrs = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // Glyphs and units need not pair up here: "fi" may join into one glyph, U+0301 combines with the
  // x, and U+1F600 takes two units. The arrays are therefore sized by glyph count, not by text
  // length.
  std::u16string text = u"fine \u0645\u0631\u062D\u0628\u0627 x\u0301 \u6F22\u5B57 e\U0001F600";
  CFStringRef str = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.data()), CFIndex(text.size()));
  CFAttributedStringRef as = CFAttributedStringCreate(nullptr, str, attrs);
  CTTypesetterRef ts = CTTypesetterCreateWithAttributedString(as);
  CTLineRef line = CTTypesetterCreateLine(ts, CFRange{0, CFIndex(text.size())});
  CFArrayRef runs = CTLineGetGlyphRuns(line);
  CFIndex nr = CFArrayGetCount(runs);
  ASSERT_GE(nr, 3);
  std::vector<CTRunRef> kept;
  // Each run gets its own reference before the line that lent it is released below.
  for (CFIndex i = 0; i < nr; i++) kept.push_back(static_cast<CTRunRef>(CFRetain(CFArrayGetValueAtIndex(runs, i))));
  for (CFTypeRef o : {(CFTypeRef)attrs, (CFTypeRef)str, (CFTypeRef)as, (CFTypeRef)ts, (CFTypeRef)line}) CFRelease(o);
  // Another line of another typesetter in between must not reuse what the kept runs show.
  {
    CFStringRef s2 = S("other text, other glyphs");
    CFAttributedStringRef a2 = CFAttributedStringCreate(nullptr, s2, nullptr);
    CTTypesetterRef t2 = CTTypesetterCreateWithAttributedString(a2);
    // Each line is released as soon as it is made, so storage it gives up is free for the next one
    // while the kept runs must stay untouched.
    for (int i = 0; i < 4; i++) CFRelease(CTTypesetterCreateLine(t2, CFRange{0, 10}));
    for (CFTypeRef o : {(CFTypeRef)s2, (CFTypeRef)a2, (CFTypeRef)t2}) CFRelease(o);
  }
  for (CTRunRef run : kept) {
    size_t g = size_t(CTRunGetGlyphCount(run));
    ASSERT_GT(g, 0u);
    std::vector<CGGlyph> ids(g);
    std::vector<CGPoint> pos(g);
    std::vector<CFIndex> idx(g);
    std::vector<CGSize> adv(g);
    CTRunGetGlyphs(run, CFRange{0, 0}, ids.data());
    CTRunGetAdvances(run, CFRange{0, 0}, adv.data());
    CTRunGetPositions(run, CFRange{0, 0}, pos.data());
    CTRunGetStringIndices(run, CFRange{0, 0}, idx.data());
    // These pointers lead into the run's own storage. They are not to be freed, and they are read
    // only while the run is still held.
    const CGGlyph* ip = CTRunGetGlyphsPtr(run);
    const CGPoint* pp = CTRunGetPositionsPtr(run);
    const CFIndex* xp = CTRunGetStringIndicesPtr(run);
    const CGSize* ap = CTRunGetAdvancesPtr(run);
    ASSERT_TRUE(ip && pp && xp && ap);
    for (size_t j = 0; j < g; j++) {
      EXPECT_EQ(ip[j], ids[j]);
      EXPECT_EQ(pp[j].x, pos[j].x);
      EXPECT_EQ(pp[j].y, pos[j].y);
      EXPECT_EQ(xp[j], idx[j]);
      EXPECT_EQ(ap[j].width, adv[j].width);
      EXPECT_EQ(ap[j].height, 0);
    }
  }
  for (CTRunRef r : kept) CFRelease(r);
  CFRelease(font);
}

// What a line's runs show through the C interface.
struct runView {
  CFRange range;
  uint32_t status;
  // Borrowed, and compared by address below, so two views are equal only if their runs hand out
  // the very same dictionary, not one with equal contents.
  CFDictionaryRef attrs;
  std::vector<CGGlyph> ids;
  std::vector<double> xs, ys, widths;
  std::vector<CFIndex> indices;
  // Coordinates are compared exactly, with no tolerance: a line made again must repeat the same
  // numbers.
  bool operator==(const runView& o) const {
    return range.location == o.range.location && range.length == o.range.length && status == o.status &&
           attrs == o.attrs && ids == o.ids && xs == o.xs && ys == o.ys && widths == o.widths && indices == o.indices;
  }
};
// Copies the glyph data out of each run, so a view can still be compared after its runs are gone
// or have been taken over by another line. Only the attrs pointer still refers to an outside
// object.
std::vector<runView> viewOf(CFArrayRef runs) {
  std::vector<runView> out;
  for (CFIndex i = 0; i < CFArrayGetCount(runs); i++) {
    auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, i));
    // The five empty vectors stand for ids, xs, ys, widths and indices in the order of
    // declaration, and are filled below.
    runView v{CTRunGetStringRange(run), CTRunGetStatus(run), CTRunGetAttributes(run), {}, {}, {}, {}, {}};
    size_t g = size_t(CTRunGetGlyphCount(run));
    const CGGlyph* ids = CTRunGetGlyphsPtr(run);
    const CGPoint* pos = CTRunGetPositionsPtr(run);
    const CGSize* adv = CTRunGetAdvancesPtr(run);
    const CFIndex* idx = CTRunGetStringIndicesPtr(run);
    for (size_t k = 0; k < g; k++) {
      v.ids.push_back(ids[k]);
      v.xs.push_back(pos[k].x);
      v.ys.push_back(pos[k].y);
      v.widths.push_back(adv[k].width);
      v.indices.push_back(idx[k]);
    }
    out.push_back(std::move(v));
  }
  return out;
}

// A paragraph wrapped with each line released before the next is made (so
// the next may take over the runs the last one left) shows the same runs as
// with every line held; runs a caller still holds, or whose array it holds,
// keep what they showed while later lines are made.
TEST_F(CF, LinesReleasedInTurnShowTheRunsOfLinesHeld) {
  CTFontRef font = CTFontCreateUIFontForLanguage(2, 14, nullptr);
  const void* k[] = {kCTFontAttributeName};
  const void* v[] = {font};
  CFDictionaryRef attrs = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  std::u16string text = u"Words \u0645\u0631\u062D\u0628\u0627 then \u6F22\u5B57 e\U0001F600 and a long tail of plain Latin "
                        u"text \u05D0\u05D1 to wrap, \u0627\u0644\u0639\u0631\u0628\u064A\u0629 12.5 again.";
  CFStringRef str = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.data()), CFIndex(text.size()));
  CFAttributedStringRef as = CFAttributedStringCreate(nullptr, str, attrs);
  CTTypesetterRef ts = CTTypesetterCreateWithAttributedString(as);
  CFIndex n = CFIndex(text.size());
  // Narrow widths make many short lines and so many handovers from one line to the next; wide ones
  // make few lines with many runs each.
  for (double width : {30.0, 70.0, 150.0, 2000.0}) {
    std::vector<CTLineRef> held;
    for (CFIndex p = 0; p < n;) {
      // At least one unit is taken, since a suggestion of 0 would leave p in place and the loop
      // would never end.
      CFIndex c = std::max<CFIndex>(1, CTTypesetterSuggestLineBreak(ts, p, width));
      held.push_back(CTTypesetterCreateLine(ts, CFRange{p, c}));
      p += c;
    }
    std::vector<std::vector<runView>> want;
    // The reference views are read while all the lines are alive, when no line can have taken over
    // the runs of another.
    for (CTLineRef l : held) want.push_back(viewOf(CTLineGetGlyphRuns(l)));
    for (CTLineRef l : held) CFRelease(l);
    // How the lines are let go: 0 at once, 1 with their run array kept a
    // while, 2 with their first run kept a while.
    for (int keep : {0, 1, 2}) {
      // Each entry owns one reference, to a run array when keep is 1 or to a single run when it is
      // 2, together with the view it must still show later.
      std::vector<std::pair<CFTypeRef, std::vector<runView>>> kept;
      size_t i = 0;
      for (CFIndex p = 0; p < n; i++) {
        CFIndex c = std::max<CFIndex>(1, CTTypesetterSuggestLineBreak(ts, p, width));
        CTLineRef l = CTTypesetterCreateLine(ts, CFRange{p, c});
        CFArrayRef runs = CTLineGetGlyphRuns(l);
        // Stops the test before want[i] is read past its end, should this pass make more lines
        // than the first.
        ASSERT_LT(i, want.size());
        EXPECT_TRUE(viewOf(runs) == want[i]) << width << " line " << i << " keep " << keep;
        if (keep == 1 && i % 2 == 0) kept.emplace_back(CFRetain(runs), want[i]);
        if (keep == 2 && i % 2 == 0 && CFArrayGetCount(runs) > 0) {
          auto one = std::vector<runView>{want[i][0]};
          kept.emplace_back(CFRetain(CFArrayGetValueAtIndex(runs, 0)), one);
        }
        // The release has to come before the next line is made; holding the line longer would rule
        // out the takeover this pass is meant to provoke.
        CFRelease(l);
        p += c;
      }
      // The check inside the loop catches only surplus lines; this one catches missing ones too.
      EXPECT_EQ(i, want.size());
      // Read again only after the last line is made, so that each later line has had its chance to
      // disturb what was kept.
      for (auto& [o, view] : kept) {
        if (keep == 1) {
          EXPECT_TRUE(viewOf(static_cast<CFArrayRef>(o)) == view) << width;
        } else {
          // viewOf takes an array, so the single run is wrapped in one. The array holds its own
          // reference, and releasing it leaves the one in kept.
          const void* one[] = {o};
          CFArrayRef a = CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks);
          EXPECT_TRUE(viewOf(a) == view) << width;
          CFRelease(a);
        }
        CFRelease(o);
      }
    }
  }
  for (CFTypeRef o : {(CFTypeRef)attrs, (CFTypeRef)str, (CFTypeRef)as, (CFTypeRef)ts, (CFTypeRef)font}) CFRelease(o);
}

// Called by CGPathApply for each element in path order. It records only the element's type in the
// vector passed as info.
void collect(void* info, const CGPathElement* e) { static_cast<std::vector<int>*>(info)->push_back(e->type); }

TEST_F(CF, GlyphBitmapsAndPaths) {
  CTFontRef font = CTFontCreateUIFontForLanguage(2, 20, nullptr);
  CGGlyph g = 0;
  // The glyph of "g" from a one-character line.
  std::u16string t = u"g";
  const void* k[] = {kCTFontAttributeName};
  const void* v[] = {font};
  CFDictionaryRef attrs = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef str = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(t.data()), 1);
  CFAttributedStringRef as = CFAttributedStringCreate(nullptr, str, attrs);
  CTTypesetterRef ts = CTTypesetterCreateWithAttributedString(as);
  CTLineRef line = CTTypesetterCreateLine(ts, CFRange{0, 1});
  // The whole run is copied into the single variable g, which has room only because one character
  // gives one glyph here.
  CTRunGetGlyphs(static_cast<CTRunRef>(CFArrayGetValueAtIndex(CTLineGetGlyphRuns(line), 0)), CFRange{0, 0}, &g);
  // Glyph 0 stands for a missing character, so the checks below would say nothing about the
  // letter.
  ASSERT_NE(g, 0);
  CGRect box{};
  CTFontGetBoundingRectsForGlyphs(font, 0, &g, &box, 1);
  EXPECT_LT(box.origin.y, 0);  // a descender
  // One byte of coverage per pixel in 40 rows of 40. The test owns the memory and the context
  // draws straight into it, so px must outlive c.
  std::vector<uint8_t> px(40 * 40);
  CGContextRef c = CGBitmapContextCreate(px.data(), 40, 40, 8, 40, nullptr, 7);
  ASSERT_TRUE(c);
  // A row of 40 one-byte pixels needs 40 bytes, so a stride of 39 is refused with null.
  EXPECT_FALSE(CGBitmapContextCreate(px.data(), 40, 40, 8, 39, nullptr, 7));  // rows too short
  CGContextSetRGBFillColor(c, 0, 0, 0, 1);
  CGContextScaleCTM(c, 1, 1);
  // The origin is measured upwards from the bottom edge, while the rows in px run from the top
  // down.
  CGPoint at{5, 10};
  CTFontDrawGlyphs(font, &g, &at, 1, c);
  CGContextRelease(c);
  // Ink below the baseline row (40 - 10 = 30) from the descender.
  int below = 0;
  // Starts one row under the baseline so that ink resting on it is not counted. Values up to 100
  // of 255 are ignored as faint edge pixels.
  for (int y = 31; y < 40; y++)
    for (int x = 0; x < 40; x++) below += px[size_t(y * 40 + x)] > 100;
  EXPECT_GT(below, 5);

  CGPathRef p = CTFontCreatePathForGlyph(font, g, nullptr);
  std::vector<int> kinds;
  CGPathApply(p, &kinds, collect);
  ASSERT_FALSE(kinds.empty());
  // Kind 0 is a move and 4 closes the contour, so the outline must open with a starting point and
  // end closed.
  EXPECT_EQ(kinds.front(), 0);
  EXPECT_EQ(kinds.back(), 4);
  CGPathRelease(p);
  // The tag packs four characters into 32 bits with the first in the top byte: 4F, 53, 2F, 32 are
  // O, S, / and 2.
  CFDataRef os2 = CTFontCopyTable(font, 0x4F532F32, 0);
  ASSERT_TRUE(os2);
  EXPECT_GE(CFDataGetLength(os2), 30);
  for (CFTypeRef o : {(CFTypeRef)font, (CFTypeRef)attrs, (CFTypeRef)str, (CFTypeRef)as, (CFTypeRef)ts, (CFTypeRef)line,
                      (CFTypeRef)os2})
    CFRelease(o);
}

}  // namespace
}  // namespace compat::coretext
