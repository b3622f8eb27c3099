#include "compat/system/runloop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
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
  EXPECT_EQ(performed, 0);

  // Signalled three times from another thread, then woken: the blocked
  // loop wakes and performs once.
  std::thread t([&] {
    for (int i = 0; i < 3; i++) CFRunLoopSourceSignal(src);
    CFRunLoopWakeUp(main);
  });
  while (performed == 0) g_main_context_iteration(ctx, TRUE);
  t.join();
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  EXPECT_EQ(performed, 1);
  CFRelease(src);
}

TEST(RunLoop, MainThreadAndExports) {
  compat::system::Install();
  EXPECT_EQ(pthread_main_np(), 1);
  int other = -1;
  std::thread([&] { other = pthread_main_np(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(compat::objc::Symbol(compat::objc::kDefaultHandle, "pthread_main_np"),
            reinterpret_cast<void*>(&pthread_main_np));
  void* cf = compat::objc::Open("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", 10);
  auto* modes = static_cast<const CFRunLoopMode*>(compat::objc::Symbol(cf, "kCFRunLoopCommonModes"));
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(CFStringGetLength(*modes), 21);
  EXPECT_EQ(CFRunLoopGetMain(), CFRunLoopGetMain());
}

}  // namespace
