#include "compat/tivra/lib/pty.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tivra {

namespace {

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr char kPasteStart[] = "\x1b[200~";
constexpr char kPasteEnd[] = "\x1b[201~";

std::string homeFolder() {
  if (const char* h = getenv("HOME"); h && *h) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string loginShell() {
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
  if (const char* s = getenv("SHELL"); s && *s) return s;
  return "/bin/sh";
}

void setSize(int fd, uint16_t cols, uint16_t rows, uint32_t w, uint32_t h) {
  winsize ws{};
  ws.ws_col = cols ? cols : 80;
  ws.ws_row = rows ? rows : 24;
  ws.ws_xpixel = static_cast<unsigned short>(w > 65535 ? 65535 : w);
  ws.ws_ypixel = static_cast<unsigned short>(h > 65535 ? 65535 : h);
  ioctl(fd, TIOCSWINSZ, &ws);
}

}  // namespace

std::optional<PtyProgram> PtyProgram::Start(const Options& o, std::string* err) {
  std::string cwd = o.cwd.empty() ? homeFolder() : o.cwd;
  struct stat st{};
  if (stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *err = "tivra: no folder " + cwd;
    return std::nullopt;
  }
  std::string path;
  std::vector<std::string> args = o.argv;
  if (args.empty()) {
    path = loginShell();
    std::string base = path.substr(path.rfind('/') + 1);
    args = {"-" + base};
  } else {
    path = args[0];
  }
  if (path.empty()) {
    *err = "tivra: an empty program name";
    return std::nullopt;
  }
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) {
      *err = "tivra: a program argument holds a NUL byte";
      return std::nullopt;
    }

  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    *err = std::string("tivra: no pseudo-terminal: ") + strerror(errno);
    if (m >= 0) close(m);
    return std::nullopt;
  }
  char slave[128];
  if (ptsname_r(m, slave, sizeof slave) != 0) {
    *err = std::string("tivra: no pseudo-terminal: ") + strerror(errno);
    close(m);
    return std::nullopt;
  }
  setSize(m, o.cols, o.rows, o.widthPx, o.heightPx);

  // The environment and arguments are made before the spawn: nothing that
  // allocates runs in the child.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
  env.emplace_back("TERM=xterm-256color");
  std::vector<char*> envp, argvp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&at);
  // A session of its own, so opening the terminal makes it the controlling one.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, slave, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, path.c_str(), &fa, &at, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    *err = "tivra: cannot start " + path + ": " + strerror(rc);
    close(m);
    return std::nullopt;
  }
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  PtyProgram p;
  p.master_ = m;
  p.pid_ = pid;
  return p;
}

PtyProgram::PtyProgram(PtyProgram&& o) noexcept { *this = std::move(o); }

PtyProgram& PtyProgram::operator=(PtyProgram&& o) noexcept {
  if (this == &o) return *this;
  std::swap(master_, o.master_);
  std::swap(pid_, o.pid_);
  std::swap(reaped_, o.reaped_);
  std::swap(end_, o.end_);
  std::swap(bracketed_, o.bracketed_);
  std::swap(tail_, o.tail_);
  return *this;
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0 && !reaped_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
}

void PtyProgram::Resize(uint16_t cols, uint16_t rows, uint32_t w, uint32_t h) {
  if (master_ >= 0) setSize(master_, cols, rows, w, h);
}

void PtyProgram::Redraw() {
  if (master_ < 0) return;
  pid_t fg = tcgetpgrp(master_);
  kill(fg > 0 ? -fg : -pid_, SIGWINCH);
}

void PtyProgram::HangUp() {
  if (pid_ > 0 && !reaped_) kill(-pid_, SIGHUP);
  CloseTerminal();
}

void PtyProgram::Kill() {
  if (pid_ > 0 && !reaped_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
  }
  CloseTerminal();
}

void PtyProgram::CloseTerminal() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

std::optional<std::string> PtyProgram::Reap() {
  if (reaped_) return end_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r != pid_) return std::nullopt;
  reaped_ = true;
  end_ = WIFEXITED(st) ? "exit " + std::to_string(WEXITSTATUS(st)) : "signal " + std::to_string(WTERMSIG(st));
  return end_;
}

void PtyProgram::Watch(const char* p, size_t n) {
  tail_.append(p, n);
  size_t on = tail_.rfind(kPasteOn), off = tail_.rfind(kPasteOff);
  if (on != std::string::npos && (off == std::string::npos || on > off)) bracketed_ = true;
  if (off != std::string::npos && (on == std::string::npos || off > on)) bracketed_ = false;
  // Keep enough to see a mode split over two reads.
  constexpr size_t keep = sizeof kPasteOn - 2;
  if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
}

std::string PtyProgram::PasteBytes(const std::string& text) const {
  if (!bracketed_) return text;
  std::string body = text;
  for (size_t at; (at = body.find(kPasteEnd)) != std::string::npos;) body.erase(at, sizeof kPasteEnd - 1);
  return kPasteStart + body + kPasteEnd;
}

}  // namespace tivra
