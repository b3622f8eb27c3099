// Private displays: each server holds the lock of its number while it
// runs, numbers whose lock another holds are passed over, and the socket
// file that sandboxed clients need is there.
#include "testing/display/display.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace testkit::display {
namespace {

int number(const Session& s) { return std::stoi(s.Display().substr(1)); }

// Whether number n's lock is free; takes it and lets go at once.
bool lockFree(int n) {
  int fd = LockDisplay(n);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

bool socketFile(int n) {
  struct stat st;
  return stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(Session, ServersHoldTheirNumbersAndPassOverLockedOnes) {
  Session first;
  if (!first.Ok()) GTEST_SKIP() << "no Xvfb";
  const int a = number(first);
  EXPECT_FALSE(lockFree(a)) << "the server of :" << a << " does not hold its lock";
  EXPECT_TRUE(socketFile(a));

  // Hold the next free lock, as a server still shutting down would: the
  // next session must not take that number though its sockets are free.
  int held = -1, fd = -1;
  for (int n = a + 1; n < a + 64 && held < 0; ++n)
    if ((fd = LockDisplay(n)) >= 0) held = n;
  ASSERT_GE(held, 0);
  {
    Session second;
    ASSERT_TRUE(second.Ok());
    const int b = number(second);
    EXPECT_NE(b, a);
    EXPECT_NE(b, held);
    EXPECT_FALSE(lockFree(b));
    EXPECT_TRUE(socketFile(b));
    EXPECT_EQ(second.Run("xdpyinfo"), 0);
  }
  close(fd);
}

}  // namespace
}  // namespace testkit::display
