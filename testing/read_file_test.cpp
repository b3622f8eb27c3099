#include "testing/read_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace testkit {
namespace {

// A process's /proc file opened while it ran and read after it has ended:
// the read fails (ESRCH), and the reader gives what it had instead of
// throwing out of the test.
TEST(ReadFile, AProcFileOfAnEndedProcessReadsEmpty) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  std::ifstream in("/proc/" + std::to_string(child) + "/stat", std::ios::binary);
  ASSERT_TRUE(in.is_open());
  ::kill(child, SIGKILL);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_EQ(ReadRest(in), "");
}

TEST(ReadFile, WholeFileOrEmpty) {
  TempDir dir("read-file");
  const std::string bytes("a\0b\nc", 5);
  std::ofstream(dir.Path("f"), std::ios::binary) << bytes;
  EXPECT_EQ(ReadFileBytes(dir.Path("f")), bytes);
  EXPECT_EQ(ReadFileBytes(dir.Path("missing")), "");
  const std::string self = ReadFileBytes("/proc/self/stat");
  EXPECT_EQ(self.substr(0, self.find(' ')), std::to_string(::getpid()));
}

}  // namespace
}  // namespace testkit
