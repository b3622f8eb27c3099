// Private displays: each server holds the lock of its number while it
// runs, numbers whose lock another holds are passed over, and the socket
// file that sandboxed clients need is there.
#include "testing/display/display.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace testkit::display {
namespace {

int number(const Session& s) { return std::stoi(s.Display().substr(1)); }

// Whether number n's lock is free; takes it and lets go at once.
bool lockFree(int n) {
  int fd = open(LockPath(n).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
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
  for (int n = a + 1; n < a + 64 && held < 0; ++n) {
    fd = open(LockPath(n).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      held = n;
    else
      close(fd);
  }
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
