// Linked into every test program: on SIGABRT it writes who sent it and the
// stack to standard error before the program dies of it. An abort whose
// reason went unsaid (a library's own check, a message lost with the
// process, a signal from another process) otherwise leaves only
// "Subprocess aborted".
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Only async-signal-safe calls from here on: write, open, read, close.
void say(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  (void)!write(2, s, n);
}

// Writes v's decimal digits, ended by a zero, into buf; returns the first.
char* decimal(unsigned long v, char (&buf)[24]) {
  char* p = buf + sizeof buf;
  *--p = 0;
  do *--p = static_cast<char>('0' + v % 10); while (v /= 10);
  return p;
}

void sayNumber(unsigned long v) {
  char buf[24];
  say(decimal(v, buf));
}

// The sender's command line, its arguments joined by spaces, if it still runs.
void sayCommandLine(pid_t pid) {
  char path[40] = "/proc/";
  char buf[24];
  const char* d = decimal(static_cast<unsigned long>(pid), buf);
  size_t at = 6;
  while (*d) path[at++] = *d++;
  for (const char* s = "/cmdline"; *s;) path[at++] = *s++;
  path[at] = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say(" (gone)");
    return;
  }
  char cmd[512];
  ssize_t n = read(fd, cmd, sizeof cmd - 1);
  close(fd);
  if (n <= 0) return;
  for (ssize_t i = 0; i < n; ++i)
    if (cmd[i] == 0) cmd[i] = ' ';
  while (n > 0 && cmd[n - 1] == ' ') --n;
  cmd[n] = 0;
  say(": ");
  say(cmd);
}

void onAbort(int, siginfo_t* info, void*) {
  say("\ntest program: SIGABRT in thread ");
  sayNumber(static_cast<unsigned long>(syscall(SYS_gettid)));
  if (info && (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) &&
      info->si_pid != getpid()) {
    say(", sent by process ");
    sayNumber(static_cast<unsigned long>(info->si_pid));
    sayCommandLine(info->si_pid);
  } else if (info && info->si_code > 0) {
    say(", from the kernel (code ");
    sayNumber(static_cast<unsigned long>(info->si_code));
    say(")");
  }
  say(", at:\n");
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
    sa.sa_sigaction = onAbort;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigaction(SIGABRT, &sa, nullptr);
  }
} install;

}  // namespace
