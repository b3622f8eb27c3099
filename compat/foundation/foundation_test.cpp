/*
 * Checks that one object answers both the CoreFoundation C functions and Objective-C messages, by
 * making strings, numbers, containers, data, URLs and the like one way and reading them the other.
 * The fixture installs the classes and opens an autorelease pool before each test body; Send, Cls,
 * Obj and CF then turn C++ values into messages and references. What a CF Create function returns
 * is released by hand, while what a class method such as numberWithBool: returns is left to the
 * pool. Retain counts are compared exactly in places, so an extra retain or a changed order of
 * releases can break a test. The notification and dealloc tests record through globals, which they
 * clear before the part they measure.
 */
#include "compat/foundation/foundation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/foundation/object.h"
#include "compat/objc/dl.h"

namespace {

using compat::foundation::Install;
using compat::foundation::NewString;
using compat::foundation::StringText;

// The cast gives objc_msgSend the exact signature of the method called, because integers, pointers
// and floating point values travel in different registers. A is deduced from the arguments unless
// spelled out, so a literal must already have the method's type, as 4ul for an unsigned long, or
// the call must name the types, as it does where nullptr stands for an id.
template <typename R, typename... A>
R Send(const void* obj, const char* sel, A... args) {
  return reinterpret_cast<R (*)(const void*, SEL, A...)>(objc_msgSend)(obj, sel_registerName(sel), args...);
}

// A class is an object too, so it can receive messages such as alloc. The name is looked up at run
// time, which needs Install to have defined the class first.
id Cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

// A CF reference and an id are the same pointer, so this only drops the const and changes the
// type. No reference is taken.
template <typename T>
id Obj(T ref) {
  return reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(ref)));
}

// A pool around each test, so autoreleased objects go away with it.
class Foundation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Install does its work once per process, so calling it before each test costs next to nothing
    // after the first.
    Install();
    pool_ = objc_autoreleasePoolPush();
  }
  void TearDown() override { objc_autoreleasePoolPop(pool_); }
  // The token from the push. Popping it releases what was autoreleased since, so pooled objects
  // stay usable up to the last line of a test.
  void* pool_ = nullptr;
};

// The caller owns the result, which is null when the bytes are not valid UTF-8. The length comes
// from strlen, so a text with a NUL inside has to call CFStringCreateWithBytes itself.
CFStringRef CF(const char* text) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text), static_cast<CFIndex>(strlen(text)),
                                 kCFStringEncodingUTF8, false);
}

std::u16string Chars(CFStringRef s) {
  // Sized in UTF-16 units beforehand, since CFStringGetCharacters fills the range it is given and
  // adds no terminator.
  std::u16string out(static_cast<size_t>(CFStringGetLength(s)), u'\0');
  CFStringGetCharacters(s, CFRangeMake(0, CFStringGetLength(s)), reinterpret_cast<UniChar*>(out.data()));
  return out;
}

TEST_F(Foundation, StringsKeepUTF8AndUTF16InStep) {
  // The length is passed because the constructor would otherwise stop at the NUL: 1 + 1 + 1 + 2 +
  // 4 bytes make 9.
  const std::string text("a\0b\xC3\xA9\xF0\x9F\x98\x80", 9);  // a NUL b é 😀
  CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                          static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(CFStringGetLength(s), 6);  // a, NUL, b, é, and a surrogate pair
  // The emoji is U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits (0x3D) give 0xD83D and
  // lower ten (0x200) give 0xDE00.
  EXPECT_EQ(Chars(s), (std::u16string{u'a', 0, u'b', 0xE9, 0xD83D, 0xDE00}));
  // The same object answers NSString messages; the NUL stays inside.
  EXPECT_EQ(Send<unsigned long>(s, "length"), 6u);
  // 4 is NSUTF8StringEncoding. The count is 9 bytes, where length gave 6 units, and has no
  // terminator in it.
  EXPECT_EQ(Send<unsigned long>(s, "lengthOfBytesUsingEncoding:", 4ul), text.size());
  // Built with an explicit size, as reading up to the first NUL would compare just the "a".
  EXPECT_EQ(std::string(Send<const char*>(s, "UTF8String"), text.size()), text);
  EXPECT_EQ(StringText(Obj(s)), text);
  EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());

  // From UTF-16 units: equal to the same text made from bytes, same hash.
  const UniChar units[] = {'a', 0, 'b', 0xE9, 0xD83D, 0xDE00};
  CFStringRef t = CFStringCreateWithCharacters(nullptr, units, 6);
  EXPECT_TRUE(CFEqual(s, t));
  // Equal objects must hash alike, or a dictionary would miss a key that was made another way.
  EXPECT_EQ(CFHash(s), CFHash(t));
  EXPECT_EQ(StringText(Obj(t)), text);
  CFStringRef other = CF("ab");
  EXPECT_FALSE(CFEqual(s, other));

  char buf[16];
  // The buffer size counts the terminator, so "ab" needs 3 bytes.
  EXPECT_TRUE(CFStringGetCString(other, buf, 3, kCFStringEncodingUTF8));
  EXPECT_STREQ(buf, "ab");
  EXPECT_FALSE(CFStringGetCString(other, buf, 2, kCFStringEncodingUTF8));  // no room for the NUL
  // One UTF-16 unit takes at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its two
  // units, so 4 units need no more than 4 * 3 = 12.
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(4, kCFStringEncodingUTF8), 12);
  for (CFStringRef r : {s, t, other}) CFRelease(r);
}

TEST_F(Foundation, InvalidUTF8MakesNoString) {
  // 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte sequence that here has no second byte.
  // The third would decode to U+D800, and the last spells "/" in two bytes where one is enough.
  const char* bad[] = {"\xFF", "a\xC3", "\xED\xA0\x80" /* a surrogate */, "\xC0\xAF" /* overlong */};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_EQ(CF(b), nullptr);
    // By Cocoa convention an init method takes over the reference from alloc, also when it returns
    // nil, so s is not released here.
    id s = Send<id>(Cls("NSString"), "alloc");
    EXPECT_EQ((Send<id, const void*, unsigned long, unsigned long>(s, "initWithBytes:length:encoding:", b, strlen(b),
                                                                   4ul)),
              nullptr);
    EXPECT_EQ(NewString(b), nullptr);
  }
  // The empty text is a string, not nil.
  id e = Send<id>(Cls("NSString"), "alloc");
  // The result replaces e because init may hand back another object than the one alloc gave.
  e = Send<id, const void*, unsigned long, unsigned long>(e, "initWithBytes:length:encoding:", "", 0ul, 4ul);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Send<unsigned long>(e, "length"), 0u);
  EXPECT_STREQ(Send<const char*>(e, "UTF8String"), "");
  objc_release(e);
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "x", 0x0600 /* not UTF-8 */), nullptr);
}

TEST_F(Foundation, NumbersConvertAndSayWhenTheyLose) {
  // One conversion: a number is created from in as type from, then read as type to. exact is the
  // expected return value of CFNumberGetValue.
  struct Case {
    CFNumberType from;
    double in;  // stored through the type's C type
    CFNumberType to;
    double out;
    bool exact;
  };
  // A fraction is cut off toward zero, so 2.5 reads as 2. An integer too wide keeps its low bits,
  // so 300 becomes 300 - 256 = 44 in 8 bits, while a double too large stops at the largest int64.
  // That limit is written as a double here, which rounds to 2^63, and the int64 read back rounds
  // the same way when it is cast.
  const Case cases[] = {
      {kCFNumberSInt32Type, 7, kCFNumberFloat64Type, 7, true},
      {kCFNumberFloat64Type, 2.5, kCFNumberSInt32Type, 2, false},
      {kCFNumberFloat64Type, -3, kCFNumberSInt64Type, -3, true},
      {kCFNumberSInt64Type, 300, kCFNumberSInt8Type, 44, false},
      {kCFNumberFloat64Type, 0.1, kCFNumberFloat32Type, static_cast<double>(0.1f), false},
      {kCFNumberFloat32Type, 0.5, kCFNumberFloat64Type, 0.5, true},
      {kCFNumberFloat64Type, 1e300, kCFNumberSInt64Type, 9223372036854775807.0, false},
      {kCFNumberSInt16Type, -2, kCFNumberIntType, -2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.in << " -> " << c.to);
    // Room and alignment for any of the types, since CFNumberCreate and CFNumberGetValue work
    // through an untyped pointer.
    union {
      int8_t i8;
      int16_t i16;
      int32_t i32;
      int64_t i64;
      float f;
      double d;
    } in{}, out{};
    // The member written must match c.from, because CFNumberCreate reads the bytes as that type.
    // Float64 takes the default branch, so a new source type in the table needs a case of its own
    // here.
    switch (c.from) {
      case kCFNumberSInt16Type: in.i16 = static_cast<int16_t>(c.in); break;
      case kCFNumberSInt32Type: in.i32 = static_cast<int32_t>(c.in); break;
      case kCFNumberSInt64Type: in.i64 = static_cast<int64_t>(c.in); break;
      case kCFNumberFloat32Type: in.f = static_cast<float>(c.in); break;
      default: in.d = c.in;
    }
    CFNumberRef n = CFNumberCreate(nullptr, c.from, &in);
    ASSERT_NE(n, nullptr);
    // False means that something was lost, not that nothing was written: out is compared below in
    // both cases.
    EXPECT_EQ(CFNumberGetValue(n, c.to, &out), c.exact);
    double got = 0;
    // Read back through the member that matches c.to. kCFNumberIntType is a C int, so it shares
    // the 32-bit member.
    switch (c.to) {
      case kCFNumberSInt8Type: got = out.i8; break;
      case kCFNumberSInt32Type:
      case kCFNumberIntType: got = out.i32; break;
      case kCFNumberSInt64Type: got = static_cast<double>(out.i64); break;
      case kCFNumberFloat32Type: got = out.f; break;
      default: got = out.d;
    }
    EXPECT_EQ(got, c.out);
    CFRelease(n);
  }
  // 99 names no number type, so the result is null.
  EXPECT_EQ(CFNumberCreate(nullptr, 99, "x"), nullptr);
}

TEST_F(Foundation, NumbersAndBooleansAreNSNumbers) {
  id one = Send<id, long long>(Cls("NSNumber"), "numberWithLongLong:", 1);
  id oneD = Send<id, double>(Cls("NSNumber"), "numberWithDouble:", 1.0);
  EXPECT_EQ(CFGetTypeID(one), CFNumberGetTypeID());
  // The two are equal and hash alike across storage kinds, yet each still reports the kind it was
  // made with, as the float checks below show.
  EXPECT_TRUE(CFEqual(one, oneD));
  EXPECT_EQ(CFHash(one), CFHash(oneD));
  EXPECT_FALSE(CFNumberIsFloatType(reinterpret_cast<CFNumberRef>(one)));
  EXPECT_TRUE(CFNumberIsFloatType(reinterpret_cast<CFNumberRef>(oneD)));
  double half = 0.5;
  CFNumberRef h = CFNumberCreate(nullptr, kCFNumberFloat64Type, &half);
  // The number came from the C function and is read by an NSNumber message, the reverse of the two
  // above.
  EXPECT_EQ(Send<double>(h, "doubleValue"), 0.5);
  EXPECT_FALSE(CFEqual(one, h));
  CFRelease(h);

  id yes = Send<id, bool>(Cls("NSNumber"), "numberWithBool:", true);
  // Compared by address: numberWithBool: returns the shared constants, not fresh objects, so
  // nothing here has to be released.
  EXPECT_EQ(yes, Obj(kCFBooleanTrue));
  EXPECT_EQ((Send<id, bool>(Cls("NSNumber"), "numberWithBool:", false)), Obj(kCFBooleanFalse));
  EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
  // Booleans have a type ID of their own although their class descends from NSNumber.
  EXPECT_NE(CFBooleanGetTypeID(), CFNumberGetTypeID());
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
  EXPECT_TRUE(Send<bool>(yes, "boolValue"));
  // The singletons outlive any number of releases.
  for (int i = 0; i < 3; i++) CFRelease(CFRetain(kCFBooleanTrue));
  // Unlike the loop above, these releases have no retain to match them.
  for (int i = 0; i < 3; i++) CFRelease(kCFBooleanTrue);
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
}

TEST_F(Foundation, ArraysRetainThroughTheirCallbacks) {
  CFStringRef a = CF("a"), b = CF("b");
  const void* vals[] = {a, b};
  CFArrayRef arr = CFArrayCreate(nullptr, vals, 2, &kCFTypeArrayCallBacks);
  // One reference is from CF() and one from the array's retain callback.
  EXPECT_EQ(CFGetRetainCount(a), 2);
  EXPECT_EQ(CFArrayGetCount(arr), 2);
  EXPECT_EQ(CFArrayGetValueAtIndex(arr, 1), b);
  EXPECT_EQ(Send<unsigned long>(arr, "count"), 2u);
  EXPECT_EQ((Send<id, unsigned long>(arr, "objectAtIndex:", 0ul)), Obj(a));
  EXPECT_EQ(CFGetTypeID(arr), CFArrayGetTypeID());

  // Equal contents make equal arrays, also when built as NSMutableArray.
  id m = Send<id, unsigned long>(Cls("NSMutableArray"), "arrayWithCapacity:", 2ul);
  // This "a" is a new object, so the comparison below has to look at contents. After the add it
  // has two references, and the next line gives up the one from CF().
  Send<void, id>(m, "addObject:", Obj(CF("a")));
  objc_release(Send<id, unsigned long>(m, "objectAtIndex:", 0ul));  // the array keeps its own reference
  Send<void, id>(m, "addObject:", Obj(b));
  EXPECT_TRUE(CFEqual(arr, m));
  CFRelease(arr);
  // Freeing arr released its elements. The mutable array is still alive but holds the other "a",
  // so this one is back to the test's own reference.
  EXPECT_EQ(CFGetRetainCount(a), 1);

  // Without callbacks the array keeps raw pointers.
  int x = 0, y = 0;
  const void* raw[] = {&x, &y};
  // Null callbacks mean no retain and no release, which is what lets addresses of plain ints be
  // stored.
  CFArrayRef plain = CFArrayCreate(nullptr, raw, 2, nullptr);
  EXPECT_EQ(CFArrayGetValueAtIndex(plain, 0), &x);
  CFRelease(plain);
  CFRelease(a);
  CFRelease(b);
}

TEST_F(Foundation, DictionariesFindEqualKeys) {
  CFStringRef k1 = CF("font"), k2 = CF("size"), v1 = CF("Mono");
  int64_t twelve = 12;
  CFNumberRef v2 = CFNumberCreate(nullptr, kCFNumberSInt64Type, &twelve);
  const void* keys[] = {k1, k2, k1};
  const void* vals[] = {v2, v2, v1};  // the later "font" wins
  // Three pairs go in and two stay, because k1 is given twice.
  CFDictionaryRef d =
      CFDictionaryCreate(nullptr, keys, vals, 3, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  EXPECT_EQ(CFDictionaryGetCount(d), 2);
  CFStringRef probe = CF("font");  // a different object with the same text
  EXPECT_EQ(CFDictionaryGetValue(d, probe), v1);
  EXPECT_EQ(Send<id>(d, "objectForKey:", Obj(probe)), Obj(v1));
  // v1 is in the dictionary as a value, not as a key.
  EXPECT_EQ(CFDictionaryGetValue(d, v1), nullptr);
  const void* gotKeys[2];
  const void* gotVals[2];
  CFDictionaryGetKeysAndValues(d, gotKeys, gotVals);
  // Pairs come back in the order their keys were first given: the second "font" changed the value
  // and kept place 0, so "size" with v2 is at place 1.
  EXPECT_EQ(gotKeys[0], k1);
  EXPECT_EQ(gotVals[1], v2);
  EXPECT_EQ(CFGetTypeID(d), CFDictionaryGetTypeID());
  // One reference is the test's and one belongs to the "size" entry.
  EXPECT_EQ(CFGetRetainCount(v2), 2);  // the dropped value was released again

  // Same contents through NS messages compare equal.
  id ks[] = {Obj(k2), Obj(k1)};
  id vs[] = {Obj(v2), Obj(v1)};
  // The message takes the objects before the keys, the other way round from CFDictionaryCreate.
  // The pairs are also in the opposite order to d, which must not matter for equality.
  id nd = Send<id, const id*, const id*, unsigned long>(Cls("NSDictionary"), "dictionaryWithObjects:forKeys:count:",
                                                          vs, ks, 2ul);
  EXPECT_TRUE(CFEqual(d, nd));

  // A mutable dictionary filled by setting values equals it, and setting an
  // equal key again replaces the value, releasing the old one.
  CFMutableDictionaryRef md =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // Taken as a baseline since the test, d and nd each hold v2 by now.
  const CFIndex held = CFGetRetainCount(v2);
  CFDictionarySetValue(md, k1, v2);
  CFDictionarySetValue(md, k2, v2);
  EXPECT_EQ(CFGetRetainCount(v2), held + 2);
  // probe equals k1 without being the same object, so this finds the "font" entry and replaces its
  // v2 instead of adding a third pair.
  CFDictionarySetValue(md, probe, v1);
  EXPECT_EQ(CFGetRetainCount(v2), held + 1);
  EXPECT_EQ(CFDictionaryGetCount(md), 2);
  EXPECT_TRUE(CFEqual(md, d));
  CFRelease(md);

  // Without key callbacks, keys are compared by address.
  const void* rk[] = {k1};
  const void* rv[] = {v1};
  // With no callbacks raw holds k1 and v1 without references, so both have to stay alive until raw
  // is released. That is why they are in the last loop and raw in the one before.
  CFDictionaryRef raw = CFDictionaryCreate(nullptr, rk, rv, 1, nullptr, nullptr);
  EXPECT_EQ(CFDictionaryGetValue(raw, probe), nullptr);
  EXPECT_EQ(CFDictionaryGetValue(raw, k1), v1);
  // d goes here, ahead of the count, because it holds a reference to v2 too.
  for (CFTypeRef r : {static_cast<CFTypeRef>(raw), static_cast<CFTypeRef>(d), static_cast<CFTypeRef>(probe)})
    CFRelease(r);
  EXPECT_EQ(CFGetRetainCount(v2), 2);  // ours and the pooled NS dictionary's
  for (CFTypeRef r : {static_cast<CFTypeRef>(k1), static_cast<CFTypeRef>(k2), static_cast<CFTypeRef>(v1),
                      static_cast<CFTypeRef>(v2)})
    CFRelease(r);
}

// The stored key object itself is found without its hash; another object
// with the same text is hashed and compared.
TEST_F(Foundation, DictionariesFindTheStoredKeyWithoutHashing) {
  // Static because the lambda below becomes a plain C function pointer and so cannot capture a
  // local.
  static int hashes = 0;
  // A copy of the standard callbacks with just the hash replaced, so retaining and comparing work
  // as usual.
  CFDictionaryKeyCallBacks counting = kCFTypeDictionaryKeyCallBacks;
  counting.hash = [](const void* v) {
    hashes++;
    return CFHash(v);
  };
  CFStringRef k1 = CF("font"), k2 = CF("size"), probe = CF("size");
  const void* keys[] = {k1, k2};
  // Each string is the value of the other, so a lookup that returned the key or the wrong entry
  // would show.
  const void* vals[] = {k2, k1};
  CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, vals, 2, &counting, &kCFTypeDictionaryValueCallBacks);
  // Building the dictionary may hash the keys, so counting starts again here.
  hashes = 0;
  EXPECT_EQ(CFDictionaryGetValue(d, k2), k1);
  EXPECT_EQ(CFDictionaryGetValue(d, k1), k2);
  EXPECT_EQ(hashes, 0);
  EXPECT_EQ(CFDictionaryGetValue(d, probe), k1);
  // The probe is hashed once, and the stored keys are not hashed again to compare with it.
  EXPECT_EQ(hashes, 1);
  for (CFTypeRef r : {static_cast<CFTypeRef>(d), static_cast<CFTypeRef>(k1), static_cast<CFTypeRef>(k2),
                      static_cast<CFTypeRef>(probe)})
    CFRelease(r);
}

TEST_F(Foundation, SetsAndData) {
  CFStringRef a = CF("liga"), a2 = CF("liga"), b = CF("kern");
  // a and a2 are two objects with the same text, so the set keeps one of them and counts 2 in all.
  // Looking up a2 succeeds either way.
  const void* vals[] = {a, b, a2};
  CFSetRef s = CFSetCreate(nullptr, vals, 3, &kCFTypeSetCallBacks);
  EXPECT_EQ(CFSetGetCount(s), 2);
  EXPECT_TRUE(CFSetContainsValue(s, a2));
  EXPECT_TRUE(Send<bool>(s, "containsObject:", Obj(b)));
  EXPECT_EQ(CFGetTypeID(s), CFSetGetTypeID());
  CFRelease(s);

  const UInt8 bytes[] = {0, 1, 2, 0xFF};
  CFDataRef d = CFDataCreate(nullptr, bytes, 4);
  EXPECT_EQ(CFDataGetLength(d), 4);
  EXPECT_EQ(std::memcmp(CFDataGetBytePtr(d), bytes, 4), 0);
  id nd = Send<id, const void*, unsigned long>(Cls("NSData"), "dataWithBytes:length:", bytes, 4ul);
  // Data made by the C function and by the NSData message is equal when the bytes are.
  EXPECT_TRUE(CFEqual(d, nd));
  EXPECT_EQ(Send<unsigned long>(nd, "length"), 4u);
  id empty = Send<id, const void*, unsigned long>(Cls("NSData"), "dataWithBytes:length:", nullptr, 0ul);
  EXPECT_EQ(Send<unsigned long>(empty, "length"), 0u);
  EXPECT_EQ(CFGetTypeID(d), CFDataGetTypeID());
  CFRelease(d);
  for (CFStringRef r : {a, a2, b}) CFRelease(r);
}

// A frame's pixels are copied into new data for every frame: the next
// large data takes the buffer of one that went (memory already touched),
// holding its own bytes; a buffer over twice the size asked for is not
// taken.
TEST_F(Foundation, LargeDataTakesTheBufferOfOneThatWent) {
  // 4 MiB and 3 MiB with different fill bytes, so leftovers of the first would show up in the
  // second.
  std::vector<UInt8> a(4 << 20, 1), b(3 << 20, 2);
  CFDataRef first = CFDataCreate(nullptr, a.data(), CFIndex(a.size()));
  // Kept as an address to compare with. It is not read through once the data is released.
  const UInt8* at = CFDataGetBytePtr(first);
  // The buffer must be given up before the next data is made, or there is nothing to take over.
  // For 3 MiB the limit is 6 MiB, so the 4 MiB buffer fits.
  CFRelease(first);
  CFDataRef second = CFDataCreate(nullptr, b.data(), CFIndex(b.size()));
  EXPECT_EQ(CFDataGetBytePtr(second), at);
  // Stops the test on a wrong length, as the memcmp below would otherwise read past the data.
  ASSERT_EQ(CFDataGetLength(second), CFIndex(b.size()));
  EXPECT_EQ(std::memcmp(CFDataGetBytePtr(second), b.data(), b.size()), 0);
  CFRelease(second);
  // The buffer is free again, but 1 MiB asked for sets the limit at 2 MiB and it is larger than
  // that, so other memory must be used.
  CFDataRef small = CFDataCreate(nullptr, b.data(), 1 << 20);
  EXPECT_NE(CFDataGetBytePtr(small), at);
  EXPECT_EQ(std::memcmp(CFDataGetBytePtr(small), b.data(), 1 << 20), 0);
  CFRelease(small);
}

TEST_F(Foundation, AttributedStringRunsSplitAndJoin) {
  CFStringRef text = CF("hello world");  // 11 units
  CFStringRef font = CF("font"), color = CF("color"), mono = CF("Mono"), red = CF("red");
  const void* k[] = {font};
  const void* v[] = {mono};
  CFDictionaryRef attrs =
      CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFAttributedStringRef base = CFAttributedStringCreate(nullptr, text, attrs);
  EXPECT_EQ(CFAttributedStringGetLength(base), 11);
  EXPECT_EQ(CFAttributedStringGetString(base), text);
  CFRange r{};
  // The last argument receives the whole run around the index, here all 11 units, since one set of
  // attributes covers the text.
  EXPECT_EQ(CFAttributedStringGetAttribute(base, 4, font, &r), mono);
  EXPECT_EQ(r.location, 0);
  EXPECT_EQ(r.length, 11);

  // The 0 sets no maximum length for the copy.
  CFMutableAttributedStringRef m = CFAttributedStringCreateMutableCopy(nullptr, 0, base);
  // Units 3 to 6 get the colour, which cuts the single run into [0, 3), [3, 7) and [7, 11).
  CFAttributedStringSetAttribute(m, CFRangeMake(3, 4), color, red);
  // at is the index asked about, start and len the run expected around it. The indexes sit on the
  // edges of the runs: 6 is the last unit of the middle one and 7 the first of the next.
  struct Want {
    CFIndex at, start, len;
    bool red;
  } wants[] = {{0, 0, 3, false}, {3, 3, 4, true}, {6, 3, 4, true}, {7, 7, 4, false}, {10, 7, 4, false}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.at);
    CFDictionaryRef got = CFAttributedStringGetAttributes(m, w.at, &r);
    EXPECT_EQ(r.location, w.start);
    EXPECT_EQ(r.length, w.len);
    EXPECT_EQ(CFDictionaryGetValue(got, font), mono);  // kept beside the new attribute
    EXPECT_EQ(CFDictionaryGetValue(got, color), w.red ? static_cast<const void*>(red) : nullptr);
  }
  // The original is untouched.
  EXPECT_EQ(CFAttributedStringGetAttribute(base, 4, color, nullptr), nullptr);
  EXPECT_FALSE(CFEqual(base, m));

  // Setting the same value on the neighbours joins the runs into one.
  CFAttributedStringSetAttribute(m, CFRangeMake(0, 3), color, red);
  CFAttributedStringSetAttribute(m, CFRangeMake(7, 4), color, red);
  CFAttributedStringGetAttributes(m, 0, &r);
  EXPECT_EQ(r.length, 11);
  EXPECT_EQ(CFGetTypeID(m), CFAttributedStringGetTypeID());
  for (CFTypeRef o : {static_cast<CFTypeRef>(m), static_cast<CFTypeRef>(base), static_cast<CFTypeRef>(attrs),
                      static_cast<CFTypeRef>(text), static_cast<CFTypeRef>(font), static_cast<CFTypeRef>(color),
                      static_cast<CFTypeRef>(mono), static_cast<CFTypeRef>(red)})
    CFRelease(o);
}

TEST_F(Foundation, ErrorsDescribeThemselves) {
  CFStringRef domain = CF("WKErrorDomain");
  // With no userInfo there is no description to return, so one is composed from the domain and the
  // code.
  id plain = Send<id, id, long, id>(Cls("NSError"), "errorWithDomain:code:userInfo:", Obj(domain), 4L, nullptr);
  EXPECT_EQ(StringText(Send<id>(plain, "localizedDescription")),
            "The operation couldn\u2019t be completed. (WKErrorDomain error 4.)");
  CFStringRef msg = CF("boom");
  // The key is the exported constant itself. Its entry in userInfo takes the place of the composed
  // text.
  id keys[] = {NSLocalizedDescriptionKey};
  id vals[] = {Obj(msg)};
  id info = Send<id, const id*, const id*, unsigned long>(Cls("NSDictionary"), "dictionaryWithObjects:forKeys:count:",
                                                            vals, keys, 1ul);
  id described = Send<id, id, long, id>(Cls("NSError"), "errorWithDomain:code:userInfo:", Obj(domain), 1L, info);
  EXPECT_EQ(StringText(Send<id>(described, "localizedDescription")), "boom");
  // Compared by address: the error hands back the dictionary it was given.
  EXPECT_EQ(Send<id>(described, "userInfo"), info);
  EXPECT_EQ(Send<long>(described, "code"), 1);
  CFRelease(domain);
  CFRelease(msg);
}

TEST_F(Foundation, ExportedUnderTheFrameworkPaths) {
  void* cf = compat::objc::Open(compat::foundation::kCoreFoundationPath, 0);
  ASSERT_NE(cf, nullptr);
  // Looking a name up must lead to the very function linked in here, so that both routes share one
  // set of classes and constants.
  EXPECT_EQ(compat::objc::Symbol(cf, "CFStringCreateWithCharacters"),
            reinterpret_cast<void*>(&CFStringCreateWithCharacters));
  EXPECT_EQ(compat::objc::Symbol(cf, "kCFTypeArrayCallBacks"),
            static_cast<const void*>(&kCFTypeArrayCallBacks));
  // For a variable the lookup gives its address and not its value, hence one more level of pointer
  // than CFBooleanRef.
  auto* boolPtr = static_cast<const CFBooleanRef*>(compat::objc::Symbol(cf, "kCFBooleanTrue"));
  ASSERT_NE(boolPtr, nullptr);
  EXPECT_EQ(*boolPtr, kCFBooleanTrue);
  EXPECT_NE(compat::objc::Open(compat::foundation::kFoundationPath, 0), nullptr);
  EXPECT_NE(objc_getClass("NSAttributedString"), nullptr);
}

// Not on the fixture, so Install is called by hand and there is no pool. EXPECT_DEATH runs its
// statement in a child process and matches the text against stderr, so the objects here live on
// and are released normally.
TEST(FoundationDeath, MisuseStopsWithTheObjectNamed) {
  Install();
  CFStringRef s = CF("x");
  EXPECT_DEATH(CFArrayGetCount(reinterpret_cast<CFArrayRef>(s)), "is not a CFArray");
  const void* none[] = {nullptr};
  // The count of 0 makes the array empty, so index 0 is already one past the end. The null in none
  // is not read as an element.
  CFArrayRef a = CFArrayCreate(nullptr, none, 0, &kCFTypeArrayCallBacks);
  EXPECT_DEATH(CFArrayGetValueAtIndex(a, 0), "index inside the array");
  CFRelease(a);
  CFRelease(s);
}

}  // namespace

namespace {

// A string the pool owns, for use as an argument in place. It needs an open pool, so call it
// within the fixture's tests.
id Str(const char* s) { return objc_autorelease(NewString(s)); }

TEST_F(Foundation, URLsTellFilesFromTheRest) {
  // valid false means URLWithString: returns nil. The path comes back decoded, %20 as a space, and
  // without the query, the fragment or a closing slash, so "/x/y/?q=1#f" gives "/x/y". With just a
  // host after the scheme it is empty.
  struct Case {
    const char* text;
    bool valid, file;
    const char* path;
  } cases[] = {
      {"file:///tmp/a%20b.txt", true, true, "/tmp/a b.txt"},
      {"https://example.com/x/y/?q=1#f", true, false, "/x/y"},
      {"nadro://open?x=1", true, false, ""},
      {"has space", false, false, ""},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    id u = Send<id, id>(Cls("NSURL"), "URLWithString:", Str(c.text));
    ASSERT_EQ(u != nullptr, c.valid);
    if (!u) continue;
    EXPECT_EQ(Send<bool>(u, "isFileURL"), c.file);
    EXPECT_EQ(StringText(Send<id>(u, "path")), c.path);
    // The text comes back as it was given, with its escapes still in place.
    EXPECT_EQ(StringText(Send<id>(u, "absoluteString")), c.text);
  }
  // Here the argument is a plain path, so a "%" in it is a character and becomes %25. The space
  // becomes %20 and é its two UTF-8 bytes, while the slashes stay.
  id f = Send<id, id>(Cls("NSURL"), "fileURLWithPath:", Str("/tmp/100% sure/é"));
  EXPECT_EQ(StringText(Send<id>(f, "absoluteString")), "file:///tmp/100%25%20sure/%C3%A9");
  EXPECT_EQ(StringText(Send<id>(f, "path")), "/tmp/100% sure/é");
  EXPECT_EQ(Send<id>(f, "filePathURL"), f);
}

// Records the notifications it receives.
std::vector<std::string> seen;
// The body of the noted: method, with self and the selector as its first two parameters. It keeps
// just the name, so seen shows what arrived and in which order.
void noted(id, SEL, id note) {
  seen.push_back(StringText(Send<id>(note, "name")));
}

TEST_F(Foundation, NotificationCentresDeliverByName) {
  // Built once, because a class name can be taken only once in a process and the test may be
  // repeated.
  static Class k = [] {
    Class c = objc_allocateClassPair(objc_getClass("NSObject"), "FTObserver", 0);
    class_addMethod(c, sel_registerName("noted:"), reinterpret_cast<IMP>(noted), "v@:@");
    objc_registerClassPair(c);
    return c;
  }();
  id obs = Send<id>(reinterpret_cast<id>(k), "new");
  id center = Send<id>(Cls("NSNotificationCenter"), "defaultCenter");
  id distributed = Send<id>(Cls("NSDistributedNotificationCenter"), "defaultCenter");
  EXPECT_NE(center, distributed);
  // On this centre the observer asks for "A" from any sender. On the distributed one the null name
  // asks for every notification.
  Send<void, id, SEL, id, id>(center, "addObserver:selector:name:object:", obs, sel_registerName("noted:"),
                              Str("A"), nullptr);
  Send<void, id, SEL, id, id>(distributed, "addObserver:selector:name:object:", obs, sel_registerName("noted:"),
                              nullptr, nullptr);
  seen.clear();
  Send<void, id, id>(center, "postNotificationName:object:", Str("A"), nullptr);
  Send<void, id, id>(center, "postNotificationName:object:", Str("B"), nullptr);  // nobody listens
  Send<void, id, id>(distributed, "postNotificationName:object:", Str("C"), nullptr);
  // Each centre delivers to its own observers: had the first "A" or "B" reached the distributed
  // centre too, its observer would have recorded them as well.
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "C"}));
  // Done before obs is released, so that no later post can reach a freed object.
  Send<void, id>(center, "removeObserver:", obs);
  Send<void, id>(distributed, "removeObserver:", obs);
  Send<void, id, id>(center, "postNotificationName:object:", Str("A"), nullptr);
  EXPECT_EQ(seen.size(), 2u);
  objc_release(obs);
}

TEST_F(Foundation, DefaultsAndAppleEvents) {
  id defaults = Send<id>(Cls("NSUserDefaults"), "standardUserDefaults");
  id keys[] = {Str("FTFlag")};
  id vals[] = {Send<id, bool>(Cls("NSNumber"), "numberWithBool:", true)};
  id d = Send<id, const id*, const id*, unsigned long>(Cls("NSDictionary"), "dictionaryWithObjects:forKeys:count:",
                                                         vals, keys, 1ul);
  // Registered values are the fallback, used while no value has been set for the key.
  Send<void, id>(defaults, "registerDefaults:", d);
  EXPECT_TRUE(Send<bool>(defaults, "boolForKey:", Str("FTFlag")));
  Send<void, id, id>(defaults, "setObject:forKey:", Send<id, bool>(Cls("NSNumber"), "numberWithBool:", false),
                     Str("FTFlag"));
  EXPECT_FALSE(Send<bool>(defaults, "boolForKey:", Str("FTFlag")));  // a set value goes before a registered one
  EXPECT_EQ(Send<long>(defaults, "integerForKey:", Str("FTFlag")), 0);
  Send<void, id, id>(defaults, "setObject:forKey:", Send<id, long long>(Cls("NSNumber"), "numberWithLongLong:", 2),
                     Str("FTLevel"));
  EXPECT_EQ(Send<long>(defaults, "integerForKey:", Str("FTLevel")), 2);
  EXPECT_EQ(Send<long>(defaults, "integerForKey:", Str("FTMissing")), 0);
  // A value of another kind reads as 0 or false instead of stopping the program.
  Send<void, id, id>(defaults, "setObject:forKey:", Str("yes"), Str("FTText"));
  EXPECT_EQ(Send<long>(defaults, "integerForKey:", Str("FTText")), 0);
  EXPECT_FALSE(Send<bool>(defaults, "boolForKey:", Str("FTText")));

  EXPECT_EQ(compat::foundation::DispatchAppleEvent(0x61657674, 0x71756974), nullptr);  // no handler
  id reply = Send<id, int32_t>(Cls("NSAppleEventDescriptor"), "descriptorWithInt32:", 0);
  // The types are spelled out because the keyword literal would be deduced as int, where the
  // method takes an unsigned 32-bit value.
  Send<void, id, uint32_t>(reply, "setParamDescriptor:forKeyword:",
                           Send<id, int32_t>(Cls("NSAppleEventDescriptor"), "descriptorWithInt32:", -128), 0x6572726e);
  // The negative number shows that the sign survives being stored under a keyword and read back.
  EXPECT_EQ(Send<int32_t>(Send<id, uint32_t>(reply, "paramDescriptorForKeyword:", 0x6572726e), "int32Value"), -128);
}

// Classes defined below one that has a dealloc of its own (as windows,
// views and layers have) keep it: freeing an instance runs it once and frees
// the boxed value once, whether the ancestor got its dealloc before or after
// the subclass was defined.
int ownDeallocs = 0, valuesFreed = 0;

struct CountedValue : compat::foundation::Impl {
  // The box deletes its value through an Impl pointer, and the virtual destructor is what brings
  // the call here.
  ~CountedValue() override { valuesFreed++; }
};

// Its own bookkeeping, then the value and the object, as the layers' do.
void ownDealloc(id self, SEL) {
  ownDeallocs++;
  delete compat::foundation::implOf(self);
  reinterpret_cast<compat::foundation::Box*>(self)->impl = nullptr;
  // Last, since it frees the memory that the Box lies in.
  object_dispose(self);
}

TEST_F(Foundation, DefinedSubclassesKeepTheirAncestorsDealloc) {
  using compat::foundation::defineClass;
  enum When { kNone, kBefore, kAfter };
  struct Case {
    const char* name;
    When own;    // when the top class gets a dealloc of its own
    int levels;  // classes defined below it
  } cases[] = {
      {"own dealloc, then a subclass", kBefore, 1},
      {"a subclass, then the own dealloc", kAfter, 1},
      {"own dealloc, two levels below", kBefore, 2},
      {"two levels below, then the own dealloc", kAfter, 2},
      {"no own dealloc", kNone, 1},
      {"no own dealloc, the top class itself", kNone, 0},
      {"own dealloc, the top class itself", kBefore, 0},
  };
  static int serial = 0;  // class names stay unique when the test repeats
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The classes stay registered after the case, so each case needs names of its own.
    std::string prefix = "DeallocCase" + std::to_string(++serial);
    Class top = defineClass(prefix.c_str(), objc_getClass("NSObject"));
    if (c.own == kBefore) compat::foundation::method(top, "dealloc", ownDealloc, "v16@0:8");
    // From the top class down, each one the superclass of the next. The object is made from the
    // last, which is top itself when levels is 0.
    std::vector<Class> chain{top};
    for (int i = 0; i < c.levels; i++)
      chain.push_back(defineClass((prefix + "Sub" + std::to_string(i)).c_str(), chain.back()));
    // The subclasses exist by now. They must pick up this dealloc by inheritance, which would fail
    // if defineClass had given them one.
    if (c.own == kAfter) compat::foundation::method(top, "dealloc", ownDealloc, "v16@0:8");
    // Top first, so a superclass is registered before its subclasses.
    for (Class k : chain) objc_registerClassPair(k);
    ownDeallocs = valuesFreed = 0;
    // The object takes over the value and starts with one reference, so the single release below
    // runs dealloc.
    id obj = compat::foundation::makeObject(chain.back(), new CountedValue);
    objc_release(obj);
    // With no dealloc of its own the shared one frees the value and leaves this counter at 0.
    // valuesFreed has to be 1 in either case: 0 would be a leak and 2 a double delete.
    EXPECT_EQ(ownDeallocs, c.own == kNone ? 0 : 1);
    EXPECT_EQ(valuesFreed, 1);
  }
}

}  // namespace
