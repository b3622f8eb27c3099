#include "testing/display/display.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#include "testing/processes.h"

namespace testkit::display {
namespace {

// Starts argv with its standard output on a pipe; reads the first line.
// The program keeps a copy of keep (when not -1) open for its life; with
// ownGroup it leads a process group of its own, which what it starts keeps.
pid_t startReading(const char* const argv[], std::string& line, int keep = -1, bool ownGroup = false) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    if (ownGroup) setpgid(0, 0);
    // A copy without close-on-exec, above the standard descriptors.
    if (keep >= 0) fcntl(keep, F_DUPFD, 10);
    // The server ends with the test program, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    close(fds[0]);
    close(fds[1]);
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(fds[1]);
  line.clear();
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  return pid;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

void removeTree(const std::string& dir) {
  if (!dir.empty()) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Display numbers are handed out under a lock of our own, one file per
// number, which the server holds through an inherited descriptor until it
// has ended. A server left to pick its own number (-displayfd alone) takes
// the lowest whose sockets it can bind and no lock file: one starting while
// another of that number shut down could bind both sockets, then lose its
// socket file to the other's clean-up (one start in about a thousand, with
// eight programs starting and stopping servers side by side). Only clients
// on the abstract socket could then reach it; those that open the file, as
// any outside the test's network namespace must, could not.
constexpr int kFirstDisplay = 32, kDisplays = 480;

// Whether a process of group pgid still runs. One that ended and waits to
// be reaped (by init, its parent gone) does not: init may take a second.
bool groupRuns(pid_t pgid) {
  for (const auto& [pid, p] : testkit::Processes())
    if (p.group == pgid && p.state != 'Z') return true;
  return false;
}

// Ends pid, or with group the process group it leads: the bus's group
// holds the services it started (the accessibility bus and its registry),
// which outlive the bus when they start as it ends. A group's other
// processes are waited for too (killed after 2 s): what they still write
// on their way out (the accessibility bus's folder) would otherwise come
// after the session's folder was removed.
void stop(pid_t pid, bool group = false) {
  if (pid <= 0) return;
  kill(group ? -pid : pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (!group) return;
  for (int i = 0; i < 200 && groupRuns(pid); i++) usleep(10000);
  if (groupRuns(pid)) {
    kill(-pid, SIGKILL);
    for (int i = 0; i < 100 && groupRuns(pid); i++) usleep(10000);
  }
}

}  // namespace

int LockDisplay(int number) {
  const std::string path = "/tmp/.nadro-display-" + std::to_string(number) + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

Session::Session() {
  std::string number;
  const char* screen = std::getenv("NADRO_XVFB_SCREEN");
  if (!screen || !*screen) screen = "1280x800x24";
  // No reset: by default the server resets when its last client leaves, and
  // a client connecting during the reset is dropped ("Can't open display")
  // or accepted and never answered. Tests open and close connections one
  // after another (a check, then a window manager or a compositor), so
  // without it one start in a few hundred failed.
  // No autorepeat: tests press and let go of keys at once, but a loaded
  // machine can leave the server holding one past the repeat delay, and
  // its repeats then reach the next step (an answer typed twice, the next
  // dialog answered).
  // Tried number after number: a server of another program can hold one
  // without our lock. Xvfb missing (status 127) or failing at every number
  // ends the search.
  int status = 0, failures = 0;
  for (int n = kFirstDisplay; n < kFirstDisplay + kDisplays && failures < 16; ++n) {
    int lock = LockDisplay(n);
    if (lock < 0) continue;
    const std::string name = ":" + std::to_string(n);
    const char* xvfb[] = {"Xvfb", name.c_str(), "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
                          "-noreset", "-r", "+extension", "RANDR", nullptr};
    xvfb_ = startReading(xvfb, number, lock);
    close(lock);
    if (!number.empty()) break;
    status = 0;
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, &status, 0);
    }
    xvfb_ = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) break;
    ++failures;
  }
  if (number.empty()) {
    // Without Xvfb the tests that need a display skip. An Xvfb that is there
    // and did not start is a fault: skipping would pass every such test
    // unrun.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
      fprintf(stderr, "testkit: Xvfb did not start (%s %d)\n", WIFSIGNALED(status) ? "signal" : "exit status",
              WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
      std::abort();
    }
    return;
  }
  display_ = ":" + number;
  // Services the bus starts (the accessibility bus among them) put their
  // sockets under the runtime folder; without one of our own, test programs
  // running side by side would share and remove each other's.
  char runtime[] = "/tmp/nadro-run-XXXXXX";
  if (mkdtemp(runtime)) {
    runtime_ = runtime;
    setenv("XDG_RUNTIME_DIR", runtime, 1);
  }
  const char* dbus[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
  dbus_ = startReading(dbus, bus_, -1, true);
  setenv("DISPLAY", display_.c_str(), 1);
  if (!bus_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
}

Session::~Session() {
  stop(wm_);
  stop(dbus_, true);
  stop(xvfb_);
  removeTree(runtime_);
}

bool Session::StartWindowManager() {
  if (wm_ > 0) return true;
  if (!Ok()) return false;
  // The manager's own messages go to a log beside the bus's sockets, so a
  // manager that never came up can say why.
  std::string log = runtime_.empty() ? "/dev/null" : runtime_ + "/openbox.log";
  wmEnded_.clear();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // No death signal: it would come when the forking thread ends, and
    // the manager ends with its display anyway.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, 1);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) dup2(out, 2);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  wm_ = pid;
  // The manager is up once it answers for the desktops: it sets them after
  // taking the screen's redirection, so every window mapped from then on
  // is framed. A loaded machine can take many seconds to get there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Run("xdotool get_num_desktops") == 0) return true;
    int status = 0;
    if (waitpid(wm_, &status, WNOHANG) == wm_) {
      std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                            : "exited with status " + std::to_string(WEXITSTATUS(status));
      wmEnded_ = "openbox " + how + " before it answered";
      fprintf(stderr, "testkit: %s\n", wmEnded_.c_str());
      wm_ = 0;
      return false;
    }
    usleep(50000);
  }
  stop(wm_);
  wm_ = 0;
  wmEnded_ = "openbox did not answer within 60 s";
  return false;
}

void Session::StopBus() {
  stop(dbus_, true);
  dbus_ = 0;
}

bool Session::WindowManagerRunning() {
  if (wm_ <= 0) return false;
  if (waitpid(wm_, nullptr, WNOHANG) == wm_) wm_ = 0;
  return wm_ > 0;
}

int Session::Run(const std::string& cmd) const {
  std::string full = "DISPLAY=" + display_ + " " + cmd + " >/dev/null 2>&1";
  int st = std::system(full.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Session::Output(const std::string& cmd) const {
  std::string full = "DISPLAY=" + display_ + " " + cmd + " 2>/dev/null";
  std::string out;
  FILE* p = popen(full.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

Session& Shared() {
  static Session* s = [] {
    auto* made = new Session;
    // The shared session lives as long as the program; its bus, the
    // services it started and its folder go with it.
    std::atexit([] {
      // GDBus ends a program whose session bus goes away (its shared
      // connection raises SIGTERM when it closes): once the bus stops, that
      // would cut short the rest of this program's exit, its other
      // clean-up among it.
      signal(SIGTERM, SIG_IGN);
      Shared().StopBus();
      removeTree(Shared().RuntimeDir());
    });
    return made;
  }();
  return *s;
}

}  // namespace testkit::display
