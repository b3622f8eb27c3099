#include "hook/hostproxy/mux_control.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace hook::hostproxy {
namespace {

// A child that never reads its input holds a write up once the pipe is
// full. Asking for the close meanwhile neither waits for that write nor
// closes the input under it; the write fails once the child is gone and
// closes the input on its way out, and later writes fail.
TEST(MuxControlClient, TheInputClosesAfterAStuckWrite) {
  ptyStreamPool pool;
  ASSERT_TRUE(pool.acquire("h"));
  muxControlClient mc(pool, "h", nullptr, "sleep", {"600"});
  ASSERT_FALSE(mc.cmd.Start());
  const int in = mc.cmd.StdinPipe();
  const int capacity = fcntl(in, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  std::promise<base::Error> wrote;
  std::thread writer([&] { wrote.set_value(mc.writeStdin(std::string(size_t(capacity) * 4, 'x'))); });
  int queued = 0;
  while (ioctl(in, FIONREAD, &queued) == 0 && queued < capacity) std::this_thread::yield();

  mc.closeStdin();
  EXPECT_EQ(mc.cmd.StdinPipe(), in) << "closed under the write";
  ASSERT_FALSE(mc.cmd.Kill());
  base::Error e = wrote.get_future().get();
  writer.join();
  EXPECT_TRUE(e) << "the write outlived its child";
  EXPECT_EQ(mc.cmd.StdinPipe(), -1);
  EXPECT_TRUE(mc.writeStdin("x\n")) << "a write after the close";
  (void)mc.cmd.Wait();
}

}  // namespace
}  // namespace hook::hostproxy
