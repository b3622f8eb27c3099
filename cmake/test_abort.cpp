// Linked into every test program: on SIGABRT it writes the stack to
// standard error before the program dies of it. An abort whose reason went
// unsaid (a library's own check, a message lost with the process) otherwise
// leaves only "Subprocess aborted".
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

namespace {

void onAbort(int) {
  static const char head[] = "\ntest program: SIGABRT, at:\n";
  (void)!write(2, head, sizeof head - 1);
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
  // The handler was reset on entry: the signal raised again ends the
  // program by it once the handler returns, as it would have.
  raise(SIGABRT);
}

struct Install {
  Install() {
    // The first backtrace loads the unwinder, which must not happen inside
    // the handler.
    void* frame;
    backtrace(&frame, 1);
    struct sigaction sa = {};
    sa.sa_handler = onAbort;
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGABRT, &sa, nullptr);
  }
} install;

}  // namespace
