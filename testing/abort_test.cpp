// What a test program writes when it dies of SIGABRT: the thread, who sent
// the signal when another process did, and the stack.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

[[noreturn]] void abortHere() { std::abort(); }

// A process that sends the signal and lives until the program it signalled
// has died, so its command line can still be read when the handler runs.
[[noreturn]] void abortedByAnother() {
  pid_t self = getpid();
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    kill(self, SIGABRT);
    pause();
    _exit(0);
  }
  for (;;) pause();
}

TEST(AbortReport, NamesTheThreadTheSenderAndTheStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*die)();
    const char* want;
  } cases[] = {
      {"its own abort", abortHere, "test program: SIGABRT in thread [0-9]+, at:\n[^\n]*\\[0x[0-9a-f]+\\]\n"},
      {"another process", abortedByAnother,
       "test program: SIGABRT in thread [0-9]+, sent by process [0-9]+: [^\n]*testing_test[^\n]*, at:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.die(), ::testing::KilledBySignal(SIGABRT), c.want);
  }
}

}  // namespace
