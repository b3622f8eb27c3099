// Whether a compositing manager runs, on a private Xvfb with and without
// xcompmgr.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/desk/display.h"
#include "testing/display/display.h"
#include "testing/eventually.h"

namespace nadro::desk {
namespace {

TEST(CompositingManager, FollowsTheCompositor) {
  auto& x = testkit::display::Shared();
  if (!x.Ok()) GTEST_SKIP() << "no Xvfb";
  if (x.Run("command -v xcompmgr >/dev/null") != 0) GTEST_SKIP() << "no xcompmgr";
  EXPECT_FALSE(CompositingManager());

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execlp("xcompmgr", "xcompmgr", nullptr);
    _exit(127);
  }
  EXPECT_TRUE(testkit::Eventually([] { return CompositingManager(); }));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  // The selection goes with its owner.
  EXPECT_TRUE(testkit::Eventually([] { return !CompositingManager(); }));
}

}  // namespace
}  // namespace nadro::desk
