/*
 * Exercises the runtime through its C entry points and checks what sends, class definition, pools,
 * blocks and the symbol loader answer. Most runtime tests go through two templates that cast the
 * assembly trampolines to an exact signature, and share one test class that is built on first use.
 * Classes, protocols and selectors go into process-wide tables and are not removed here, so a test
 * that defines a class gives it a name of its own. The dealloc counter is shared too, so tests
 * compare it with a value read beforehand instead of with zero.
 */
#include "compat/objc/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "compat/objc/dl.h"

namespace {

// Two doubles make 16 bytes, exactly two words, so x86_64 returns this in registers and it goes
// through the plain trampoline.
struct Pt {
  double x, y;
};
// Four doubles make 32 bytes, over the two-word limit: it is passed on the stack and returned
// through memory, which is why methods returning it need the stret trampolines.
struct Rect {
  Pt o;
  Pt s;
};

// Callers spell out A instead of letting it be deduced. In Send<long, long, long>(obj, "add:to:",
// 40, 2) the int literals become longs before the call, so the cast matches the body's signature;
// a mismatch would make the body read the wrong registers or widths.
template <typename R, typename... A>
R Send(id obj, const char* sel, A... args) {
  return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(obj, sel_registerName(sel), args...);
}

template <typename R, typename... A>
R SendStret(id obj, const char* sel, A... args) {
  // A structure result larger than two words comes back through memory:
  // the hidden pointer is the first argument.
  R out{};
  // The result pointer is written as an ordinary first argument, which puts it in the register the
  // x86_64 convention uses for a hidden one. Receiver and selector each move along by one
  // register, so objc_msgSend would mistake the result pointer for the receiver.
  reinterpret_cast<void (*)(R*, id, SEL, A...)>(objc_msgSend_stret)(&out, obj, sel_registerName(sel), args...);
  return out;
}

// Method bodies of the test class.
long addWords(id, SEL, long a, long b) { return a + b; }
double scale(id, SEL, double v, float f, int i) { return v * f + i; }
// Moves the origin out by the margin and widens the size by twice that, keeping the centre. {10,
// 20, 30, 40} by 1.5 gives {8.5, 18.5, 33, 43}.
Rect grow(id, SEL, Rect r, double by) { return Rect{{r.o.x - by, r.o.y - by}, {r.s.x + 2 * by, r.s.y + 2 * by}}; }
Pt center(id, SEL, Rect r) { return Pt{r.o.x + r.s.x / 2, r.o.y + r.s.y / 2}; }
const char* echoPtr(id, SEL, const char* p) { return p; }
// Each argument has its own weight, so swapped or lost arguments change the sum; 1 to 10 gives 1 +
// 4 + 9 + ... + 100 = 385. Receiver and selector take two of the six integer registers on x86_64,
// so a5 to a10 arrive on the stack.
long manyArgs(id, SEL, long a1, long a2, long a3, long a4, long a5, long a6, long a7, long a8, long a9,
              long a10) {
  return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10;
}
// Nine doubles are one more than the eight vector registers, so d9 arrives on the stack while w1
// and w2 still use integer registers. The factors 100 and 1000 keep the words apart from the
// doubles' sum of 45: with w1 = 2 and w2 = 3 the result is 3245.
double mixed(id, SEL, double d1, long w1, double d2, double d3, double d4, double d5, double d6, double d7,
             double d8, double d9, long w2) {
  return d1 + d2 + d3 + d4 + d5 + d6 + d7 + d8 + d9 + static_cast<double>(w1 * 100 + w2 * 1000);
}
long whoAmI(id, SEL) { return 1; }
long whoAmISub(id, SEL) { return 2; }
long classAnswer(id, SEL) { return 42; }

std::atomic<int> deallocs{0};
// Replaces the inherited dealloc, so it must pass the call on for the object to be disposed of by
// NSObject's own method.
void countingDealloc(id self, SEL) {
  deallocs++;
  // The super send names the defining class, not the receiver's class, so a
  // subclass instance does not come back here.
  objc_super sup{self, objc_getClass("NSObject")};
  // The super trampoline takes the address of the objc_super where a plain send takes the
  // receiver. The search begins at super_class itself, so NSObject's dealloc runs whatever the
  // receiver's class is.
  reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&sup, sel_registerName("dealloc"));
}

// Leaves the class unregistered so that the caller can add methods first, then call
// objc_registerClassPair. The check is an EXPECT because gtest's ASSERT macros need a function
// returning void; on failure the null is still returned.
Class MakeClass(const char* name, Class super) {
  Class c = objc_allocateClassPair(super, name, 0);
  EXPECT_NE(c, nullptr);
  return c;
}

Class TestClass() {
  // A function-local static is built once, on the first call, so tests can run alone or in any
  // order and still find the class registered.
  static Class c = [] {
    Class k = MakeClass("RTTestThing", objc_getClass("NSObject"));
    // In this encoding 32 is the size of the argument frame, and 0, 8, 16 and 24 are the offsets
    // of receiver, selector and the two longs. The strings below leave the numbers out.
    class_addMethod(k, sel_registerName("add:to:"), reinterpret_cast<IMP>(addWords), "q32@0:8q16q24");
    class_addMethod(k, sel_registerName("scale:by:plus:"), reinterpret_cast<IMP>(scale), "d@:dfi");
    class_addMethod(k, sel_registerName("grow:by:"), reinterpret_cast<IMP>(grow), "{CGRect}@:{CGRect}d");
    class_addMethod(k, sel_registerName("center:"), reinterpret_cast<IMP>(center), "{CGPoint}@:{CGRect}");
    class_addMethod(k, sel_registerName("echo:"), reinterpret_cast<IMP>(echoPtr), "^v@:^v");
    class_addMethod(k, sel_registerName("many"), reinterpret_cast<IMP>(manyArgs), "q@:qqqqqqqqqq");
    class_addMethod(k, sel_registerName("mixed"), reinterpret_cast<IMP>(mixed), "d@:dqdddddddq");
    class_addMethod(k, sel_registerName("who"), reinterpret_cast<IMP>(whoAmI), "q@:");
    class_addMethod(k, sel_registerName("dealloc"), reinterpret_cast<IMP>(countingDealloc), "v@:");
    // The class of a class object is its metaclass; a method added there answers sends to the
    // class itself, not to its instances.
    class_addMethod(object_getClass(reinterpret_cast<id>(k)), sel_registerName("answer"),
                    reinterpret_cast<IMP>(classAnswer), "q@:");
    objc_registerClassPair(k);
    return k;
  }();
  return c;
}

TEST(Runtime, TypedSendsThroughTheTrampoline) {
  id obj = Send<id>(reinterpret_cast<id>(TestClass()), "alloc");
  obj = Send<id>(obj, "init");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(object_getClass(obj), TestClass());
  EXPECT_EQ((Send<long, long, long>(obj, "add:to:", 40, 2)), 42);
  EXPECT_EQ((Send<double, double, float, int>(obj, "scale:by:plus:", 1.5, 2.0f, 3)), 6.0);
  Rect g = SendStret<Rect, Rect, double>(obj, "grow:by:", Rect{{10, 20}, {30, 40}}, 1.5);
  EXPECT_EQ(g.o.x, 8.5);
  EXPECT_EQ(g.o.y, 18.5);
  EXPECT_EQ(g.s.x, 33.0);
  EXPECT_EQ(g.s.y, 43.0);
  Pt c = Send<Pt, Rect>(obj, "center:", Rect{{0, 0}, {100, 50}});
  EXPECT_EQ(c.x, 50.0);
  EXPECT_EQ(c.y, 25.0);
  const char* text = "hello";
  // EXPECT_EQ on char pointers compares addresses, so this proves that the pointer itself came
  // through, not just equal text.
  EXPECT_EQ((Send<const char*, const char*>(obj, "echo:", text)), text);
  // Arguments beyond the registers travel on the stack unchanged.
  EXPECT_EQ((Send<long, long, long, long, long, long, long, long, long, long, long>(obj, "many", 1, 2, 3, 4, 5, 6, 7,
                                                                                     8, 9, 10)),
            385);
  EXPECT_EQ((Send<double, double, long, double, double, double, double, double, double, double, double, long>(
                obj, "mixed", 1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 3)),
            45.0 + 200 + 3000);
  EXPECT_EQ(Send<long>(reinterpret_cast<id>(TestClass()), "answer"), 42);
  EXPECT_STREQ(class_getMethodTypeEncoding(TestClass(), sel_registerName("scale:by:plus:")), "d@:dfi");
  int before = deallocs;
  // The object holds a single reference, so this release runs countingDealloc before it returns,
  // and the counter can be read at once.
  Send<void>(obj, "release");
  EXPECT_EQ(deallocs, before + 1);
}

TEST(Runtime, NilReceiverAnswersZero) {
  EXPECT_EQ(Send<long>(nullptr, "anything"), 0);
  EXPECT_EQ(Send<id>(nullptr, "anything"), nullptr);
  EXPECT_EQ(Send<double>(nullptr, "anything"), 0.0);
  // Both halves of the pair come back in vector registers, so a nil send has to clear two of them,
  // not just the first.
  Pt p = Send<Pt>(nullptr, "anything");
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  // The class here does answer "who" with 1, so a result of 0 shows that the nil receiver is
  // checked, whatever class is named.
  objc_super sup{nullptr, TestClass()};
  EXPECT_EQ(reinterpret_cast<long (*)(objc_super*, SEL)>(objc_msgSendSuper)(&sup, sel_registerName("who")), 0);
}

TEST(Runtime, SuperSendStartsAboveTheNamedClass) {
  Class sub = MakeClass("RTTestSub", TestClass());
  class_addMethod(sub, sel_registerName("who"), reinterpret_cast<IMP>(whoAmISub), "q@:");
  objc_registerClassPair(sub);
  id obj = Send<id>(reinterpret_cast<id>(sub), "new");
  EXPECT_EQ(Send<long>(obj, "who"), 2);
  // The search includes super_class itself: TestClass's own "who" answers 1, although a plain send
  // to the same object answers 2.
  objc_super sup{obj, TestClass()};
  EXPECT_EQ(reinterpret_cast<long (*)(objc_super*, SEL)>(objc_msgSendSuper)(&sup, sel_registerName("who")), 1);
  objc_super sup2{obj, TestClass()};
  Rect g{};
  // The result pointer comes first, then the objc_super, then the selector. Width 1 grown by 1.0
  // on both sides gives 3.0.
  reinterpret_cast<void (*)(Rect*, objc_super*, SEL, Rect, double)>(objc_msgSendSuper_stret)(
      &g, &sup2, sel_registerName("grow:by:"), Rect{{0, 0}, {1, 1}}, 1.0);
  EXPECT_EQ(g.s.x, 3.0);
  EXPECT_TRUE((Send<bool, SEL>(obj, "respondsToSelector:", sel_registerName("many"))));
  EXPECT_FALSE((Send<bool, SEL>(obj, "respondsToSelector:", sel_registerName("nope"))));
  EXPECT_TRUE((Send<bool, Class>(obj, "isKindOfClass:", TestClass())));
  Send<void>(obj, "release");
}

TEST(Runtime, DefinitionFailures) {
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "NSObject", 0), nullptr);
  // Makes sure RTTestThing is registered, so the duplicate check below also holds when this test
  // runs alone.
  TestClass();
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "RTTestThing", 0), nullptr);
  // A pair allocated but not registered also blocks the name, and is not found.
  Class pending = objc_allocateClassPair(objc_getClass("NSObject"), "RTPending", 0);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(objc_getClass("RTPending"), nullptr);
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "RTPending", 0), nullptr);
  // The refusal leaves the existing body in place; other tests rely on "who" still answering 1.
  EXPECT_FALSE(class_addMethod(TestClass(), sel_registerName("who"), reinterpret_cast<IMP>(whoAmISub), "q@:"));
  EXPECT_EQ(objc_getClass("RTNoSuchClass"), nullptr);
}

TEST(Runtime, ProtocolsByName) {
  EXPECT_EQ(objc_getProtocol("RTProto"), nullptr);
  Protocol* p = objc_allocateProtocol("RTProto");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(objc_getProtocol("RTProto"), nullptr);  // not until registered
  objc_registerProtocol(p);
  EXPECT_EQ(objc_getProtocol("RTProto"), p);
  EXPECT_EQ(objc_allocateProtocol("RTProto"), nullptr);
  Class c = MakeClass("RTConforming", objc_getClass("NSObject"));
  EXPECT_TRUE(class_addProtocol(c, p));
  EXPECT_FALSE(class_addProtocol(c, p));
  objc_registerClassPair(c);
  EXPECT_TRUE(class_conformsToProtocol(c, p));
  EXPECT_FALSE(class_conformsToProtocol(TestClass(), p));
}

TEST(Runtime, SelectorsAreInternedAcrossThreads) {
  std::vector<std::thread> ts;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<SEL> got(8);
  for (int i = 0; i < 8; i++)
    ts.emplace_back([&, i] { got[i] = sel_registerName(("rtShared" + std::to_string(i % 2)).c_str()); });
  for (auto& t : ts) t.join();
  for (int i = 0; i < 8; i++) EXPECT_EQ(got[i], got[i % 2]);
  EXPECT_NE(got[0], got[1]);
  // The string passed in was a temporary inside a finished thread, so the runtime must have kept
  // its own copy of the name.
  EXPECT_STREQ(sel_getName(got[1]), "rtShared1");
}

long one(id, SEL) { return 1; }
long two(id, SEL) { return 2; }
long three(id, SEL) { return 3; }
// Hands back the selector it was called with, so a sender can compare it with the one it passed.
SEL ownSelector(id, SEL sel) { return sel; }

IMP asImp(long (*f)(id, SEL)) { return reinterpret_cast<IMP>(f); }

// Sends are answered from a per-class cache; every change to a method table
// made after a send must show in the next send, through the superclass chain
// and on the metaclass side.
TEST(Runtime, SendsSeeMethodsAddedOrReplacedAfterTheFirstSend) {
  Class base = MakeClass("RTCacheBase", objc_getClass("NSObject"));
  class_addMethod(base, sel_registerName("val"), asImp(one), "q@:");
  objc_registerClassPair(base);
  Class sub = MakeClass("RTCacheSub", base);
  objc_registerClassPair(sub);
  // Created directly, without alloc, init or a pool, and given back with object_dispose at the end
  // instead of a release.
  id obj = class_createInstance(sub, 0);
  id cls = reinterpret_cast<id>(sub);

  EXPECT_EQ(Send<long>(obj, "val"), 1);  // the superclass's method, now in the subclass's cache
  // The change is made on the superclass, but the entry that must go stale is in the subclass's
  // cache, filled by the send above.
  EXPECT_EQ(class_replaceMethod(base, sel_registerName("val"), asImp(two), "q@:"), asImp(one));
  EXPECT_EQ(Send<long>(obj, "val"), 2);
  // Succeeds although the superclass has "val": only the class's own table decides whether a
  // method counts as already defined.
  EXPECT_TRUE(class_addMethod(sub, sel_registerName("val"), asImp(three), "q@:"));
  EXPECT_EQ(Send<long>(obj, "val"), 3);
  EXPECT_EQ(class_getMethodImplementation(sub, sel_registerName("val")), asImp(three));
  EXPECT_EQ(class_getMethodImplementation(base, sel_registerName("val")), asImp(two));
  EXPECT_FALSE(class_addMethod(sub, sel_registerName("val"), asImp(one), "q@:"));
  EXPECT_EQ(Send<long>(obj, "val"), 3);

  // A selector nobody answered gains an answer higher up the chain.
  EXPECT_FALSE(class_respondsToSelector(sub, sel_registerName("later")));
  // This changes NSObject for the rest of the process, so later tests must not expect "later" to
  // be unknown.
  class_addMethod(objc_getClass("NSObject"), sel_registerName("later"), asImp(two), "q@:");
  EXPECT_TRUE(class_respondsToSelector(sub, sel_registerName("later")));
  EXPECT_EQ(Send<long>(obj, "later"), 2);

  // Class methods: the metaclass's cache.
  class_addMethod(object_getClass(reinterpret_cast<id>(base)), sel_registerName("kind"), asImp(one), "q@:");
  // Metaclasses inherit in parallel with classes: sub's metaclass has no "kind" yet, so base's
  // answers 1 until the next line adds one.
  EXPECT_EQ(Send<long>(cls, "kind"), 1);
  class_addMethod(object_getClass(cls), sel_registerName("kind"), asImp(two), "q@:");
  EXPECT_EQ(Send<long>(cls, "kind"), 2);
  object_dispose(obj);
}

// Many selectors on one class: the cache grows past its first size and every
// selector keeps its own implementation, also when eight threads fill the
// cache at once.
TEST(Runtime, CacheFillsFromManyThreadsKeepEverySelector) {
  Class c = MakeClass("RTCacheMany", objc_getClass("NSObject"));
  std::vector<SEL> sels;
  for (int i = 0; i < 100; i++) {
    sels.push_back(sel_registerName(("rtMany" + std::to_string(i)).c_str()));
    class_addMethod(c, sels.back(), reinterpret_cast<IMP>(ownSelector), ":@:");
  }
  objc_registerClassPair(c);
  id obj = class_createInstance(c, 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++)
    ts.emplace_back([&, t] {
      for (int round = 0; round < 20; round++)
        for (size_t i = 0; i < sels.size(); i++) {
          // 7 shares no factor with 100, so each round visits every selector once; t * 13 gives
          // each thread its own starting point, such as 0, 13 and 26. The threads therefore fill
          // the cache in different orders.
          SEL s = sels[(i * 7 + t * 13) % sels.size()];
          // Sends directly instead of through Send, which would look the selector up by name each
          // time and slow down the race on the cache.
          if (reinterpret_cast<SEL (*)(id, SEL)>(objc_msgSend)(obj, s) != s) wrong++;
        }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong, 0);
  object_dispose(obj);
}

// A replacement made on one thread while others send: each send answers the
// old or the new implementation, and once a sender knows the replacement is
// done (an acquire of the flag set after it) it sees only the new one.
TEST(Runtime, ReplacementIsSeenByOtherThreads) {
  Class c = MakeClass("RTCacheThreads", objc_getClass("NSObject"));
  class_addMethod(c, sel_registerName("val"), asImp(one), "q@:");
  objc_registerClassPair(c);
  id obj = class_createInstance(c, 0);
  SEL val = sel_registerName("val");
  auto send = [&] { return reinterpret_cast<long (*)(id, SEL)>(objc_msgSend)(obj, val); };
  // Puts the old implementation in the cache before any thread starts, so the replacement has a
  // stale entry to displace.
  ASSERT_EQ(send(), 1);
  std::atomic<bool> replaced{false};
  std::atomic<int> started{0}, bad{0}, staleAfter{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++)
    ts.emplace_back([&] {
      // The main thread waits for all eight counts before replacing the method, so the senders are
      // already running by then.
      started++;
      while (!replaced.load(std::memory_order_acquire)) {
        long v = send();
        // Either answer is right while the replacement is under way; anything else would mean a
        // torn or mixed-up cache entry.
        if (v != 1 && v != 2) bad++;
      }
      for (int i = 0; i < 100; i++)
        if (send() != 2) staleAfter++;
    });
  while (started < 8) std::this_thread::yield();
  class_replaceMethod(c, val, asImp(two), "q@:");
  // Must come after the replacement: this release pairs with the senders' acquire, which is what
  // entitles them to expect only 2 afterwards.
  replaced.store(true, std::memory_order_release);
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(staleAfter, 0);
  object_dispose(obj);
}

TEST(Runtime, PoolsReleaseInReverseAndNest) {
  int before = deallocs;
  void* outer = objc_autoreleasePoolPush();
  id a = Send<id>(reinterpret_cast<id>(TestClass()), "new");
  objc_autorelease(a);
  void* inner = objc_autoreleasePoolPush();
  id b = Send<id>(reinterpret_cast<id>(TestClass()), "new");
  Send<id>(b, "autorelease");
  // The count goes 1 from new, 2 from the retain, and back to 1 when the inner pool pops;
  // autorelease only postpones a release.
  id kept = objc_retain(Send<id>(Send<id>(reinterpret_cast<id>(TestClass()), "new"), "autorelease"));
  objc_autoreleasePoolPop(inner);
  EXPECT_EQ(deallocs, before + 1);  // b went, kept stays
  EXPECT_EQ(objc_retainCount(kept), 1u);
  // The outer pool held only a by now, so exactly one more object goes.
  objc_autoreleasePoolPop(outer);
  EXPECT_EQ(deallocs, before + 2);
  objc_release(kept);
  EXPECT_EQ(deallocs, before + 3);
  // Counts everything waiting on this thread, so it also depends on earlier tests leaving no
  // pooled objects behind.
  EXPECT_EQ(objc_autoreleasePoolCount(), 0u);
}

// The layout must come first, so that a pointer to the whole is also a valid pointer to the block
// header; the captured pointer follows it, where block captures belong.
struct CaptureBlock {
  Block_layout base;
  int* counter;
};
int disposed = 0;
// Has nothing to do: the captured pointer is a plain value that travels with the block's bytes and
// owns nothing.
void blockCopy(void* dst, const void* src) {
  (void)dst;
  (void)src;
}
void blockDispose(const void*) { disposed++; }
// A block body receives the block itself first, with no selector, and reaches its captures through
// it.
long blockInvoke(CaptureBlock* b, long x) {
  ++*b->counter;
  return x * 2;
}
// The size covers the captured pointer as well as the header; a smaller one would leave the
// counter out of the heap copy.
Block_descriptor captureDesc{0, sizeof(CaptureBlock), blockCopy, blockDispose, "q16@?0q8"};

TEST(Runtime, BlocksCopyCallRelease) {
  int counter = 0;
  CaptureBlock stack{{&_NSConcreteStackBlock, BLOCK_HAS_COPY_DISPOSE | BLOCK_HAS_SIGNATURE, 0,
                      reinterpret_cast<void (*)()>(blockInvoke), &captureDesc},
                     &counter};
  auto* heap = static_cast<CaptureBlock*>(_Block_copy(&stack));
  ASSERT_NE(heap, reinterpret_cast<CaptureBlock*>(&stack));
  EXPECT_EQ(heap->base.isa, &_NSConcreteMallocBlock);
  // The count sits above bit 0, as the mask 0xfffe shows, so one reference reads as 2.
  EXPECT_EQ(heap->base.flags & BLOCK_REFCOUNT_MASK, 2);
  EXPECT_EQ(_Block_copy(heap), heap);  // heap copy is a retain
  EXPECT_EQ(reinterpret_cast<long (*)(void*, long)>(heap->base.invoke)(heap, 21), 42);
  EXPECT_EQ(counter, 1);
  // Blocks answer retain/release as objects.
  EXPECT_EQ(objc_retain(reinterpret_cast<id>(heap)), reinterpret_cast<id>(heap));
  objc_release(reinterpret_cast<id>(heap));
  // The copy, the second copy and the retain made three references. The release above left two and
  // this leaves one, so dispose must not have run until the next release.
  _Block_release(heap);
  EXPECT_EQ(disposed, 0);
  _Block_release(heap);
  EXPECT_EQ(disposed, 1);
  _Block_release(&stack);  // stack blocks are not freed
  EXPECT_EQ(disposed, 1);
}

// The runtime first used from a static initialiser of this file, which
// runs before the runtime library's own: the block classes answer their
// methods then, and still do after every initialiser has run (a class
// whose method table was built by a constructor would be wiped by it).
struct EarlyAnswers {
  bool stackCopies = false, mallocReleases = false;
  Class named = nullptr;
};
// Runs before main, where no test can report yet, so the answers are stored here and checked later
// by a test.
const EarlyAnswers kEarly = [] {
  EarlyAnswers a;
  a.stackCopies = class_respondsToSelector(&_NSConcreteStackBlock, sel_registerName("copy"));
  a.mallocReleases = class_respondsToSelector(&_NSConcreteMallocBlock, sel_registerName("release"));
  a.named = objc_getClass("__NSGlobalBlock__");
  return a;
}();

TEST(Runtime, UsableFromStaticInitialisers) {
  EXPECT_TRUE(kEarly.stackCopies);
  EXPECT_TRUE(kEarly.mallocReleases);
  // Looking the class up by name must give the exported object itself, since the isa of a block
  // points at that address.
  EXPECT_EQ(kEarly.named, &_NSConcreteGlobalBlock);
  for (Class c : {&_NSConcreteStackBlock, &_NSConcreteMallocBlock, &_NSConcreteGlobalBlock})
    for (const char* sel : {"retain", "copy", "release", "autorelease", "isKindOfClass:"})
      EXPECT_TRUE(class_respondsToSelector(c, sel_registerName(sel))) << class_getName(c) << " " << sel;
}

TEST(RuntimeDeathTest, UnknownSelectorAborts) {
  // EXPECT_DEATH runs the statement in a child process and matches its stderr, so the abort does
  // not end the test run. The receiver is the class itself, hence the leading plus; the instance
  // send below reports a minus.
  EXPECT_DEATH(Send<void>(reinterpret_cast<id>(TestClass()), "frobnicate:"),
               "\\+\\[RTTestThing frobnicate:\\]: unrecognized selector");
  EXPECT_DEATH(
      {
        id obj = Send<id>(reinterpret_cast<id>(TestClass()), "new");
        Send<void>(obj, "frobnicate");
      },
      "-\\[RTTestThing frobnicate\\]: unrecognized selector");
}

long fakeSym() { return 7; }

TEST(Loader, FrameworkTablesAndMissingSymbols) {
  using compat::objc::Error;
  using compat::objc::Open;
  using compat::objc::Symbol;
  void* objc = Open("/usr/lib/libobjc.A.dylib", 10);
  ASSERT_NE(objc, nullptr);
  EXPECT_EQ(Symbol(objc, "objc_msgSend"), reinterpret_cast<void*>(&objc_msgSend));
  EXPECT_EQ(Symbol(objc, "objc_nothing"), nullptr);
  EXPECT_NE(Error().find("objc_nothing"), std::string::npos);
  EXPECT_EQ(Open("/System/Library/Frameworks/Nope.framework/Nope", 10), nullptr);
  EXPECT_NE(Error().find("Nope"), std::string::npos);
  const std::string path = "/System/Library/Frameworks/RTTest.framework/RTTest";
  // Registering a symbol is enough to make its path open, though no such file is needed on disk.
  compat::objc::RegisterSymbol(path, "RTFake", reinterpret_cast<void*>(&fakeSym));
  void* h = Open(path, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Symbol(h, "RTFake"), reinterpret_cast<void*>(&fakeSym));
  EXPECT_EQ(Symbol(compat::objc::kDefaultHandle, "RTFake"), reinterpret_cast<void*>(&fakeSym));
  // The process's own symbols are found through the default handle too.
  EXPECT_NE(Symbol(compat::objc::kDefaultHandle, "malloc"), nullptr);
  // Removal also shows through a handle that is already open, so lookups consult the live table.
  compat::objc::RemoveSymbol(path, "RTFake");
  EXPECT_EQ(Symbol(h, "RTFake"), nullptr);
  compat::objc::HideLibrary(path, true);
  EXPECT_EQ(Open(path, 10), nullptr);
  compat::objc::HideLibrary(path, false);
  // Hiding blocks only the opening; the table survives it, and the same handle comes back.
  EXPECT_EQ(Open(path, 10), h);
}

TEST(Loader, OpenersFillTheirTableOnceOrKeepThePathClosed) {
  using compat::objc::Open;
  const std::string good = "/System/Library/Frameworks/LazyGood.framework/LazyGood";
  const std::string bad = "/System/Library/Frameworks/LazyBad.framework/LazyBad";
  static int x = 0;
  int goodRuns = 0, badRuns = 0;
  // The opener runs inside Open and calls RegisterSymbol from there, so Open must allow that call
  // while an opener is running.
  compat::objc::RegisterOpener(good, [&] {
    ++goodRuns;
    compat::objc::RegisterSymbol(good, "lazyValue", &x);
    return true;
  });
  compat::objc::RegisterOpener(bad, [&] {
    ++badRuns;
    return false;
  });
  // The first pass runs both openers; the second must reuse the remembered outcome, failure
  // included, which the counts of 1 below confirm.
  for (int i = 0; i < 2; ++i) {
    void* h = Open(good, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(compat::objc::Symbol(h, "lazyValue"), &x);
    EXPECT_EQ(Open(bad, 10), nullptr);
    EXPECT_NE(compat::objc::Error().find(bad), std::string::npos);
  }
  EXPECT_EQ(goodRuns, 1);
  EXPECT_EQ(badRuns, 1);
}

TEST(Loader, SystemLibrariesOpenWithThePlatformsModeBits) {
  // 10 is RTLD_NOW | RTLD_GLOBAL where the callers come from: the library's
  // symbols join the global scope (here 8 alone would mean RTLD_DEEPBIND).
  void* z = compat::objc::Open("libbz2.so.1.0", 10);
  ASSERT_NE(z, nullptr) << compat::objc::Error();
  EXPECT_NE(compat::objc::Symbol(z, "BZ2_bzlibVersion"), nullptr);
  EXPECT_NE(compat::objc::Symbol(compat::objc::kDefaultHandle, "BZ2_bzlibVersion"), nullptr);
}

}  // namespace
