/*
 * Checks the run loop in two ways: by turning the main loop's GLib context by hand, and by running
 * modes through CFRunLoopRunInMode. The second kind runs on threads of its own, so a loop starts
 * without sources from an earlier case. Install comes first in each test. Sources count their
 * perform and cancel calls, and the tests compare those counts with the reason a run ended.
 */
#include "compat/system/runloop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "compat/objc/dl.h"

namespace {

std::atomic<int> performed{0};
void perform(void*) { performed++; }

TEST(RunLoop, SignalledSourceFiresOncePerTurnOnTheLoopThread) {
  compat::system::Install();
  CFRunLoopRef main = CFRunLoopGetMain();
  auto* ctx = static_cast<GMainContext*>(compat::system::RunLoopContext(main));
  CFRunLoopSourceContext c{};
  c.perform = perform;
  CFRunLoopSourceRef src = CFRunLoopSourceCreate(nullptr, 0, &c);
  ASSERT_NE(src, nullptr);
  CFRunLoopAddSource(main, src, kCFRunLoopCommonModes);
  performed = 0;

  // Nothing signalled: a non-blocking turn runs nothing.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  // Adding a source does not make it ready; a signal does.
  EXPECT_EQ(performed, 0);

  // Signalled three times from another thread, then woken: the blocked
  // loop wakes and performs once.
  std::thread t([&] {
    for (int i = 0; i < 3; i++) CFRunLoopSourceSignal(src);
    CFRunLoopWakeUp(main);
  });
  while (performed == 0) g_main_context_iteration(ctx, TRUE);
  // Joined before the drain, so all three signals are in and a leftover perform would show in the
  // count.
  t.join();
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  EXPECT_EQ(performed, 1);
  CFRelease(src);
}

TEST(RunLoop, MainThreadAndExports) {
  compat::system::Install();
  EXPECT_EQ(pthread_main_np(), 1);
  // Starts at neither 0 nor 1, so the 0 expected below can only come from the call on the new
  // thread.
  int other = -1;
  std::thread([&] { other = pthread_main_np(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(compat::objc::Symbol(compat::objc::kDefaultHandle, "pthread_main_np"),
            reinterpret_cast<void*>(&pthread_main_np));
  void* cf = compat::objc::Open("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", 10);
  // The lookup gives the address of the constant, so the mode string is one dereference away.
  auto* modes = static_cast<const CFRunLoopMode*>(compat::objc::Symbol(cf, "kCFRunLoopCommonModes"));
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(CFStringGetLength(*modes), 21);
  EXPECT_EQ(CFRunLoopGetMain(), CFRunLoopGetMain());
}

// A source whose perform counts and, when asked, stops the current loop.
struct Counting {
  // Plain ints will do: the loop runs on the same thread that reads them.
  int performed = 0, cancelled = 0;
  bool stop = false;
  CFRunLoopSourceRef src = nullptr;
  Counting() {
    CFRunLoopSourceContext c{};
    // The source holds a bare pointer to this object, so a test takes the source off its loop
    // before the object goes out of scope.
    c.info = this;
    c.perform = [](void* info) {
      auto* self = static_cast<Counting*>(info);
      self->performed++;
      // perform runs on the loop's own thread, so the current loop is the one to stop.
      if (self->stop) CFRunLoopStop(CFRunLoopGetCurrent());
    };
    c.cancel = [](void* info, CFRunLoopRef, CFRunLoopMode) { static_cast<Counting*>(info)->cancelled++; };
    src = CFRunLoopSourceCreate(nullptr, 0, &c);
  }
  ~Counting() { CFRelease(src); }
};

// Runs f on a thread of its own, so each case gets a fresh loop.
template <typename F>
void OnThread(F f) {
  std::thread(f).join();
}

TEST(RunLoop, RunInModeEndsAsAsked) {
  compat::system::Install();
  CFStringRef mode = CFStringCreateWithCString(nullptr, "test.private", kCFStringEncodingUTF8);
  struct Case {
    const char* name;
    bool add, signal, stop, returnAfter;
    int32_t want;
    int performed;
  } cases[] = {
      {"no sources", false, false, false, false, kCFRunLoopRunFinished, 0},
      {"nothing fires", true, false, false, false, kCFRunLoopRunTimedOut, 0},
      {"return after a source", true, true, false, true, kCFRunLoopRunHandledSource, 1},
      {"a source stops the loop", true, true, true, false, kCFRunLoopRunStopped, 1},
      {"a source fires, the time runs out", true, true, false, false, kCFRunLoopRunTimedOut, 1},
  };
  // In the last row the source fires once at the start, but returnAfter is false, so the run goes
  // on until 0.05 seconds are up and ends as timed out with performed at 1.
  for (const Case& c : cases) {
    OnThread([&] {
      CFRunLoopRef rl = CFRunLoopGetCurrent();
      EXPECT_NE(rl, CFRunLoopGetMain());
      EXPECT_EQ(rl, CFRunLoopGetCurrent()) << "one loop per thread";
      Counting s;
      s.stop = c.stop;
      if (c.add) CFRunLoopAddSource(rl, s.src, mode);
      if (c.signal) CFRunLoopSourceSignal(s.src);
      EXPECT_EQ(CFRunLoopRunInMode(mode, 0.05, c.returnAfter), c.want) << c.name;
      EXPECT_EQ(s.performed, c.performed) << c.name;
      if (c.add) CFRunLoopRemoveSource(rl, s.src, mode);
    });
  }
  CFRelease(mode);
}

TEST(RunLoop, PrivateModesServeOnlyTheirOwnSources) {
  compat::system::Install();
  CFStringRef mode = CFStringCreateWithCString(nullptr, "test.private", kCFStringEncodingUTF8);
  OnThread([&] {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    Counting inDefault, inPrivate;
    CFRunLoopAddSource(rl, inDefault.src, kCFRunLoopDefaultMode);
    CFRunLoopAddSource(rl, inPrivate.src, mode);
    CFRunLoopSourceSignal(inDefault.src);
    CFRunLoopSourceSignal(inPrivate.src);
    EXPECT_EQ(CFRunLoopRunInMode(mode, 0.05, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(inPrivate.performed, 1);
    EXPECT_EQ(inDefault.performed, 0) << "the default mode's source waits for its mode";
    // Not signalled again: the signal from before the private run is still pending and fires here.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(inDefault.performed, 1);

    // Removed, the private mode has nothing left; added again, it fires again.
    CFRunLoopRemoveSource(rl, inPrivate.src, mode);
    EXPECT_EQ(inPrivate.cancelled, 1);
    EXPECT_EQ(CFRunLoopRunInMode(mode, 0.05, true), kCFRunLoopRunFinished);
    CFRunLoopAddSource(rl, inPrivate.src, mode);
    CFRunLoopSourceSignal(inPrivate.src);
    EXPECT_EQ(CFRunLoopRunInMode(mode, 0.05, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(inPrivate.performed, 2);

    // Invalidated: off the loop for good, signals and adds ignored.
    CFRunLoopSourceInvalidate(inPrivate.src);
    // One cancel from the removal and one from this invalidation, since the source was added again
    // in between.
    EXPECT_EQ(inPrivate.cancelled, 2);
    CFRunLoopSourceSignal(inPrivate.src);
    CFRunLoopAddSource(rl, inPrivate.src, mode);
    // Finished instead of timed out shows that the add was refused: a source in the mode would
    // have kept the run going.
    EXPECT_EQ(CFRunLoopRunInMode(mode, 0.05, true), kCFRunLoopRunFinished);
    EXPECT_EQ(inPrivate.performed, 2);
    CFRunLoopRemoveSource(rl, inDefault.src, kCFRunLoopDefaultMode);
  });
  CFRelease(mode);
}

TEST(RunLoop, StopFromAnotherThreadWakesAWaitingLoop) {
  compat::system::Install();
  CFStringRef mode = CFStringCreateWithCString(nullptr, "test.private", kCFStringEncodingUTF8);
  OnThread([&] {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    Counting s;
    CFRunLoopAddSource(rl, s.src, mode);
    std::atomic<bool> ended{false};
    std::thread stopper([&] {
      // A stop before the run starts is not kept: repeat until it ends.
      while (!ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CFRunLoopStop(rl);
      }
    });
    // The source is never signalled; it only keeps the mode from being empty, so that the run
    // waits.
    EXPECT_EQ(CFRunLoopRunInMode(mode, 60, false), kCFRunLoopRunStopped);
    ended = true;
    // The stopper uses rl, which lasts only as long as this thread, so it has to end first.
    stopper.join();
    CFRunLoopRemoveSource(rl, s.src, mode);
  });
  CFRelease(mode);
}

}  // namespace
