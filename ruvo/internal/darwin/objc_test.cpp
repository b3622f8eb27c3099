/*
 * Runs the bridge against a live Objective-C runtime, using classes defined on the spot whose
 * methods are plain functions with easily checked arithmetic. A send goes through the bridge into
 * one of these functions, and the result or a global the function wrote shows whether the
 * arguments and the return value survived the trip. Registered classes last as long as the
 * process, so their definitions sit in function-local statics. Paths that end the program run as
 * death tests, in child processes.
 */
#include "ruvo/internal/darwin/objc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "compat/appkit/appkit.h"
#include "compat/objc/dl.h"
#include "compat/objc/runtime.h"

namespace ruvo::darwin {
namespace {

// Every test on this fixture calls load first, which costs little after the first time because
// binding happens once per process.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { load(); }
};

// Bodies of the test class.
int64_t addTo(id, SEL, int64_t a, int64_t b) { return a + b; }
// Mixes double, float and int32_t, so the sender must name these exact types: a float widened to
// double would be misread here. 1.5 * 2 + 3 gives 6.
double scale(id, SEL, double v, float f, int32_t i) { return v * f + i; }
// NSRect takes 32 bytes, over the 16-byte limit, so sendTyped fetches this result through
// msgSendStret. Growing {10, 20, 30, 40} by 1.5 gives {8.5, 18.5, 33, 43}.
NSRect grow(id, SEL, NSRect r, double by) {
  return NSRect{{r.Origin.X - by, r.Origin.Y - by}, {r.Size.Width + 2 * by, r.Size.Height + 2 * by}};
}
// Takes a large structure but returns a 16-byte one, which is not over the limit, so the send
// stays on plain msgSend.
NSPoint middle(id, SEL, NSRect r) { return NSPoint{r.Origin.X + r.Size.Width / 2, r.Origin.Y + r.Size.Height / 2}; }
const char* echo(id, SEL, const char* p) { return p; }
// Each argument is weighted by its position. With ten ones the sum is 1 + 2 + ... + 10 = 55, and a
// word arriving as zero lowers it by its position.
int64_t ten(id, SEL, int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7, int64_t a8,
            int64_t a9, int64_t a10) {
  return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10;
}
int64_t eight(id, SEL, int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7,
              int64_t a8) {
  return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8;
}
std::atomic<int> deallocs{0};
void countDealloc(id self, SEL) {
  // Counted before the super send, since NSObject's dealloc frees the object and self must not be
  // touched afterwards.
  deallocs++;
  // Names the class that defines this method, not the class of self. The search starts at that
  // class's superclass, so the send cannot land back in this body.
  sendSuper(self, "BRCounted", sel("dealloc"), {});
}
NSSize lastSize;
void setSize(id, SEL, NSSize s) { lastSize = s; }
// Answers self only for exactly (3, 4), so a non-nil result proves that both coordinates arrived.
id atPoint(id self, SEL, NSPoint p) { return p.X == 3 && p.Y == 4 ? self : nullptr; }
// Doubles the size before passing it up, so 3 by 4 ends in lastSize as 6 by 8 only if both this
// override and the inherited method ran.
void setSizeSub(id self, SEL s, NSSize size) {
  sendSuperSize(self, "BRSub", s, size.Width * 2, size.Height * 2);
}
id atPointSub(id self, SEL s, NSPoint p) { return sendSuperPoint(self, "BRSub", s, p.X, p.Y); }
int64_t eightSub(id self, SEL s, int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7,
                 int64_t a8) {
  // The ninth word, 1000, lies past kMaxSuperWords and is dropped. word() is needed because a
  // braced list of uintptr_t rejects a narrowing int64_t variable.
  return static_cast<int64_t>(sendSuper(self, "BRSub", s,
                                        {word(a1), word(a2), word(a3), word(a4), word(a5), word(a6), word(a7),
                                         word(a8), word(int64_t{1000})}));
}

Class thing() {
  // Static because registering the same name twice stops the program. The selectors "ten" and
  // "eight" have no colons although their bodies take arguments: the argument count comes from the
  // function's signature, not the name.
  static Class c = classDef("BRThing", "NSObject", {"NoSuchProtocolAnywhere", "NSApplicationDelegate"},
                            {method("add:to:", addTo), method("scale:by:plus:", scale), method("grow:by:", grow),
                             method("middle:", middle), method("echo:", echo), method("ten", ten),
                             method("eight", eight), method("setSize:", setSize), method("atPoint:", atPoint)});
  return c;
}

TEST_F(Bridge, ClassDefAnswersWordAndTypedSends) {
  thing();
  id obj = alloc("BRThing");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(sendInt(obj, "add:to:", int64_t{40}, int64_t{2}), 42);
  EXPECT_EQ((sendTyped<double, double, float, int32_t>(obj, sel("scale:by:plus:"), 1.5, 2.0f, 3)), 6.0);
  NSRect g = sendTyped<NSRect, NSRect, double>(obj, sel("grow:by:"), NSRect{{10, 20}, {30, 40}}, 1.5);
  EXPECT_EQ(g.Origin.X, 8.5);
  EXPECT_EQ(g.Size.Height, 43.0);
  NSPoint m = sendTyped<NSPoint, NSRect>(obj, sel("middle:"), NSRect{{0, 0}, {100, 50}});
  EXPECT_EQ(m.X, 50.0);
  EXPECT_EQ(m.Y, 25.0);
  const char* text = "x";
  // Compares addresses, not characters: the pointer must come back unchanged in the first result
  // word.
  EXPECT_EQ(reinterpret_cast<const char*>(send(obj, "echo:", text).r0), text);
  // The unknown protocol is skipped, the known one adopted.
  ASSERT_NE(objc_getProtocol("NSApplicationDelegate"), nullptr);
  EXPECT_TRUE(sendBool(obj, "conformsToProtocol:", objc_getProtocol("NSApplicationDelegate")));
  EXPECT_TRUE(respondsTo(obj, "grow:by:"));
  EXPECT_FALSE(respondsTo(obj, "nothing"));
  EXPECT_FALSE(respondsTo(nullptr, "grow:by:"));
  release(obj);
}

TEST_F(Bridge, TypeStringsFollowTheBody) {
  // Reads as result, receiver, selector, then arguments: q, @, :, q, q.
  EXPECT_EQ(method("a:", addTo).types, "q@:qq");
  EXPECT_EQ(method("b:", scale).types, "d@:dfi");
  EXPECT_EQ(method("c:", grow).types, "{NSRect={NSPoint=dd}{NSSize=dd}}@:{NSRect={NSPoint=dd}{NSSize=dd}}d");
  // The encoder drops the const and has no special case for C strings, so this is a plain pointer
  // to a signed char.
  EXPECT_EQ(method("d:", echo).types, "^c@:^c");
  EXPECT_EQ(method("e:", countDealloc).types, "v@:");
}

TEST_F(Bridge, NilAnswersZero) {
  EXPECT_EQ(send(nullptr, "anything", 1, 2).r0, 0u);
  EXPECT_EQ(sendTyped<double>(nullptr, sel("anything")), 0.0);
  // A structure returned through memory never reaches the runtime for nil: sendTyped hands back
  // its zeroed result early.
  NSRect r = sendTyped<NSRect>(nullptr, sel("frame"));
  EXPECT_EQ(r.Size.Width, 0.0);
  EXPECT_EQ(retain(nullptr), nullptr);
  release(nullptr);
  EXPECT_EQ(stringFromNS(nullptr), "");
  EXPECT_FALSE(bytesFromNS(nullptr).has_value());
  EXPECT_TRUE(arrayItems(nullptr).empty());
  EXPECT_FALSE(nsError(nullptr));
}

TEST_F(Bridge, ArgumentLimits) {
  thing();
  id obj = alloc("BRThing");
  // An eleventh word is not passed: the method sees the first ten.
  EXPECT_EQ(sendInt(obj, "ten", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 99), 55);
  // BRThing must already be registered as the superclass, which the call to thing() above ensures.
  static Class sub [[maybe_unused]] = classDef("BRSub", "BRThing", {},
                              {method("setSize:", setSizeSub), method("atPoint:", atPointSub),
                               method("eight", eightSub)});
  id s = alloc("BRSub");
  // A super send passes the first eight words.
  EXPECT_EQ(sendInt(s, "eight", 1, 1, 1, 1, 1, 1, 1, 1), 36);
  sendTyped<void, NSSize>(s, sel("setSize:"), NSSize{3, 4});
  EXPECT_EQ(lastSize.Width, 6.0);
  EXPECT_EQ(lastSize.Height, 8.0);
  // A super send changes where the method search starts but not the receiver, so the inherited
  // body still answers s.
  EXPECT_EQ((sendTyped<id, NSPoint>(s, sel("atPoint:"), NSPoint{3, 4})), s);
  // A block call passes the first seven.
  Block b = newBlock<int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>(
      [](Block, int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g) {
        return a + b + c + d + e + f + g;
      });
  EXPECT_EQ(callBlock(b, {1, 1, 1, 1, 1, 1, 1, 1000}).r0, 7u);
  blockRelease(b);
  release(s);
  release(obj);
}

TEST_F(Bridge, PoolsReleaseOnEveryWayOut) {
  static Class c = classDef("BRCounted", "NSObject", {}, {method("dealloc", countDealloc)});
  deallocs = 0;
  // alloc returns an owned reference and autorelease hands it to the pool, so the object dies when
  // withPool pops, before the next line.
  withPool([&] { send(alloc("BRCounted"), "autorelease"); });
  EXPECT_EQ(deallocs, 1);
  // The pool must also be popped when the function throws, and the exception must still reach the
  // caller.
  EXPECT_THROW(withPool([&] {
                 send(alloc("BRCounted"), "autorelease");
                 throw std::runtime_error("out");
               }),
               std::runtime_error);
  EXPECT_EQ(deallocs, 2);
  // Nested pools pop in reverse order.
  withPool([&] {
    send(alloc("BRCounted"), "autorelease");
    withPool([&] { send(alloc("BRCounted"), "autorelease"); });
    // Only the inner object is gone here; the outer pool still holds its own until it pops, making
    // 4.
    EXPECT_EQ(deallocs, 3);
  });
  EXPECT_EQ(deallocs, 4);
  (void)c;
}

TEST_F(Bridge, BlocksAreCopiedCalledAndReleased) {
  auto held = std::make_shared<int>(7);
  Block b = newBlock<int64_t, int64_t>([held](Block self, int64_t x) {
    EXPECT_NE(self, nullptr);
    return *held * x;
  });
  // One reference is held by the test and one by the lambda stored in the block.
  EXPECT_EQ(held.use_count(), 2);
  EXPECT_EQ(callBlock(b, {6}).r0, 42u);
  // The block already lives on the heap, so copying adds a reference to it, and kept stays
  // callable after b is released.
  Block kept = blockCopy(b);  // what a Part does to call it later
  blockRelease(b);             // the maker's release after handing it over
  EXPECT_EQ(held.use_count(), 2);
  EXPECT_EQ(callBlock(kept, {2}).r0, 14u);
  blockRelease(kept);
  EXPECT_EQ(held.use_count(), 1);  // the function went with the last reference
}

TEST_F(Bridge, Conversions) {
  withPool([] {
    id empty = nsString("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(stringFromNS(empty), "");
    EXPECT_EQ(nsString("\xff\xfe"), nullptr);
    // 0xC3 opens a two-byte UTF-8 sequence whose second byte is absent.
    EXPECT_EQ(nsString("a\xC3"), nullptr);
    // The explicit length carries the text past its NUL: a, NUL, b and the two bytes of one
    // accented letter make 5.
    std::string withNul("a\0b\xC3\xA9", 5);
    EXPECT_EQ(stringFromNS(nsString(withNul)), withNul);

    auto none = bytesFromNS(nsData({}));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(bytesFromNS(nsData({0, 1, 255})), (Bytes{0, 1, 255}));

    id a = nsString("a"), b = nsNumberInt(-5), c = nsBool(true);
    std::vector<id> items = arrayItems(nsArray({a, b, c}));
    EXPECT_EQ(items, (std::vector<id>{a, b, c}));
    EXPECT_EQ(sendInt(b, "longLongValue"), -5);
    EXPECT_TRUE(sendBool(c, "boolValue"));

    EXPECT_NE(nsURL("https://example.com/"), nullptr);
    EXPECT_EQ(nsURL("not a url"), nullptr);
    EXPECT_EQ(stringFromNS(sendID(fileURL("/tmp/a b"), "absoluteString")), "file:///tmp/a%20b");

    // Text that is not a file-reference URL comes back as it was, NULs too.
    for (std::string in : {std::string("file:///tmp/x\0\0", 15), std::string("https://x/"), std::string()}) {
      // The first text is 13 characters plus two NULs, hence its length of 15.
      Bytes bytes(in.begin(), in.end());
      EXPECT_EQ(filePathURLBytes(bytes), bytes);
    }
  });
}

TEST_F(Bridge, ErrorTexts) {
  withPool([] {
    id domain = nsString("WKErrorDomain");
    // Objects come first and keys second, paired by position.
    id plainInfo = sendID(reinterpret_cast<id>(objcClass("NSDictionary")), "dictionaryWithObjects:forKeys:",
                          nsArray({nsString("the description")}), nsArray({nsString("NSLocalizedDescription")}));
    id plain = sendID(reinterpret_cast<id>(objcClass("NSError")), "errorWithDomain:code:userInfo:", domain, 1,
                      plainInfo);
    EXPECT_EQ(nsError(plain).Message(), "the description");
    id pageInfo = sendID(reinterpret_cast<id>(objcClass("NSDictionary")), "dictionaryWithObjects:forKeys:",
                         nsArray({nsString("the description"), nsString("ReferenceError: x")}),
                         nsArray({nsString("NSLocalizedDescription"), nsString("WKJavaScriptExceptionMessage")}));
    id page = sendID(reinterpret_cast<id>(objcClass("NSError")), "errorWithDomain:code:userInfo:", domain, 4,
                     pageInfo);
    // Both texts are present, and the page's exception message wins over the description.
    EXPECT_EQ(nsError(page).Message(), "ReferenceError: x");
  });
}

TEST_F(Bridge, ConstantsAndMissingNames) {
  withPool([] {
    EXPECT_EQ(stringFromNS(appKitString("NSAppearanceNameDarkAqua")), "NSAppearanceNameDarkAqua");
    EXPECT_EQ(constString(coreFoundationLib, "NoSuchConstant"), nullptr);
    EXPECT_NE(constString(coreFoundationLib, "kCFRunLoopCommonModes"), nullptr);
  });
  // hasClass answers false where objcClass would stop the program.
  EXPECT_FALSE(hasClass("BRNoSuchClass"));
  EXPECT_TRUE(hasClass("NSApplication"));
}

TEST_F(Bridge, LookupsFromManyThreadsAgree) {
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 200; i++) {
        // Eight threads share 50 names, so first lookups of a name can race. The string is rebuilt
        // each round, so its storage does not outlive the lookup.
        std::string name = "brThreadSel" + std::to_string(i % 50) + ":";
        if (sel(name) != sel(name)) bad++;
        if (objcClass("NSString") != objcClass("NSString")) bad++;
        if (superclass("NSMutableArray") != objcClass("NSArray")) bad++;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad, 0);
}

// Names are looked up by their text: the same address holding another
// name, or a shorter view of it, finds that name's selector.
TEST_F(Bridge, SelectorsFollowTheNameNotItsAddress) {
  char name[] = "brSelA:";
  SEL a = sel(name);
  EXPECT_EQ(sel(name), a);
  // Index 5 is the A, so the same buffer now reads "brSelB:".
  name[5] = 'B';
  SEL b = sel(name);
  EXPECT_NE(b, a);
  EXPECT_EQ(b, sel(std::string("brSelB:")));
  // The view ends after four characters with no NUL there, so the lookup must respect its length.
  EXPECT_EQ(sel(std::string_view(name, 4)), sel(std::string("brSe")));
  EXPECT_NE(sel(std::string_view(name, 4)), b);
}

TEST_F(Bridge, LoadTwiceKeepsTheHandles) {
  void* before = appKitLib;
  std::thread([] { load(); }).join();
  load();
  EXPECT_EQ(appKitLib, before);
}

using BridgeDeath = Bridge;

TEST_F(BridgeDeath, FatalPathsNameWhatIsMissing) {
  EXPECT_DEATH(objcClass("BRNoSuchClass"), "ruvo: Objective-C class BRNoSuchClass not found");
  // Registers BRThing first, so that the definition below fails on a duplicate name.
  thing();
  EXPECT_DEATH(classDef("BRThing", "NSObject", {}, {}), "ruvo: cannot register class BRThing: ");
  EXPECT_DEATH(classDef("BROrphan", "BRNoSuchSuper", {}, {}), "ruvo: cannot register class BROrphan: ");
  EXPECT_DEATH(mustDlopen("/System/Library/Frameworks/Nope.framework/Nope"),
               "ruvo: cannot load /System/Library/Frameworks/Nope.framework/Nope: ");
  EXPECT_DEATH(mustDlsym(coreFoundationLib, "CFNoSuchFunction"), "ruvo: .*CFNoSuchFunction");
}

}  // namespace
}  // namespace ruvo::darwin

namespace ruvo::darwin {
namespace {

// These run in a fresh process (the threadsafe death-test style re-runs the
// test binary), where load has not run yet.
TEST(LoadDeath, MissingLibraryOrEntryPointStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Hiding comes after Install and before load, because load binds only once. Each statement runs
  // in its own child, so the hidden library does not affect the next check.
  EXPECT_DEATH(
      {
        compat::appkit::Install();
        compat::objc::HideLibrary("/System/Library/Frameworks/Carbon.framework/Carbon", true);
        load();
      },
      "ruvo: cannot load /System/Library/Frameworks/Carbon.framework/Carbon: .*No such file");
  // The ^ anchors this message to the start of the output: it carries no "ruvo: " prefix, unlike
  // the other two.
  EXPECT_DEATH(
      {
        compat::appkit::Install();
        compat::objc::RemoveSymbol("/usr/lib/libobjc.A.dylib", "objc_msgSendSuper");
        load();
      },
      "^dlsym\\(/usr/lib/libobjc.A.dylib, objc_msgSendSuper\\): symbol not found");
  EXPECT_DEATH(
      {
        compat::appkit::Install();
        compat::objc::RemoveSymbol("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation",
                                   "CFRunLoopWakeUp");
        load();
      },
      "ruvo: dlsym\\(.*CoreFoundation, CFRunLoopWakeUp\\): symbol not found");
}

}  // namespace
}  // namespace ruvo::darwin
