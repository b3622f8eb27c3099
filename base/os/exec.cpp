#include "base/os/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "base/os/file.h"
#include "base/path/path.h"
#include "base/scope_exit.h"
#include "base/strconv.h"

extern char** environ;

namespace base::os {

namespace {

namespace file = base::path::file;

// Go's names of the Linux signals.
std::string SignalName(int sig) {
  static const char* const kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return "signal " + std::to_string(sig);
}

base::Error ExecErr(std::string name, base::Error cause) {
  std::string msg = "exec: " + base::Quote(name) + ": " + cause.Message();
  return base::Error::WithPayload(ExecError{std::move(name)}, std::move(msg), std::move(cause));
}

// Go's check for a runnable file: a non-folder with an execute bit.
base::Error FindExecutable(const std::string& file) {
  auto st = Stat(file);
  if (!st.ok()) return st.error();
  if (!st->IsDir() && (st->mode & 0111) != 0) return {};
  return ErrPermission;
}

// Go's dedupEnv: for a repeated key the last entry wins, in the position of
// that last entry; entries with NUL bytes are dropped and reported.
base::Error DedupEnv(std::vector<std::string>& env) {
  base::Error err;
  std::vector<std::string> out;
  std::unordered_set<std::string> saw;
  for (size_t n = env.size(); n > 0; n--) {
    std::string& kv = env[n - 1];
    if (kv.find('\0') != std::string::npos) {
      err = base::Error::New("exec: environment variable contains NUL");
      continue;
    }
    size_t i = kv.find('=');
    if (i == 0) {
      // A key may begin with '=' (as Windows' per-drive folders do).
      size_t j = kv.find('=', 1);
      i = j;
    }
    if (i == std::string::npos) {
      if (!kv.empty()) out.push_back(std::move(kv));
      continue;
    }
    std::string key = kv.substr(0, i);
    if (!saw.insert(key).second) continue;
    out.push_back(std::move(kv));
  }
  std::reverse(out.begin(), out.end());
  env = std::move(out);
  return err;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose both ends are close-on-exec and not one of 0, 1, 2 (so that
// putting them in place in the child never clobbers another).
bool MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int k = 0; k < 2; k++) {
    if (fds[k] < 3) {
      int moved = ::fcntl(fds[k], F_DUPFD_CLOEXEC, 3);
      if (moved < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
      }
      ::close(fds[k]);
      fds[k] = moved;
    }
  }
  return true;
}

// Writes with SIGPIPE held back, so a reader that went away gives EPIPE.
base::Error WriteNoSigpipe(int fd, std::string_view data, const char* what) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  // Was a SIGPIPE pending already? Then it is not ours to consume.
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  base::Error err;
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      if (e == EPIPE && !was_pending) {
        struct timespec zero {};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      err = NewPathError("write", what, e);
      break;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

}  // namespace

std::string ExitStatus::String() const {
  std::string res =
      signal != 0 ? "signal: " + SignalName(signal) : "exit status " + std::to_string(code);
  if (core_dumped) res += " (core dumped)";
  return res;
}

base::Result<std::string> LookPath(std::string_view file) {
  std::string name(file);
  if (name.find('/') != std::string::npos) {
    if (base::Error e = FindExecutable(name)) return ExecErr(name, e);
    return name;
  }
  const char* path_env = std::getenv("PATH");
  for (std::string dir : file::SplitList(path_env ? path_env : "")) {
    if (dir.empty()) dir = ".";  // Unix shell semantics: an empty entry is "."
    std::string candidate = file::Join(dir, name);
    if (!FindExecutable(candidate)) {
      if (!file::IsAbs(candidate)) return ExecErr(name, ErrDot);
      return candidate;
    }
  }
  return ExecErr(name, ErrNotFound);
}

// ---- Cmd ----------------------------------------------------------------------

// What the context callback shares with the command: the child's pid and
// whether it has been reaped (after which the pid may belong to another
// process and must not be signalled).
struct Cmd::Shared {
  std::mutex mu;
  pid_t pid = -1;
  bool reaped = false;
  bool ctx_killed = false;
  bool group = false;  // the child leads its own process group
};

// Go's prefixSuffixSaver: keeps the first and the last n bytes.
struct Cmd::Saver {
  explicit Saver(size_t limit) : n(limit) {}
  size_t n;
  std::string prefix, suffix;
  int64_t skipped = 0;
  void Write(const char* p, size_t len) {
    if (prefix.size() < n) {
      size_t k = std::min(len, n - prefix.size());
      prefix.append(p, k);
      p += k;
      len -= k;
    }
    suffix.append(p, len);
    if (suffix.size() > n) {
      size_t drop = suffix.size() - n;
      skipped += static_cast<int64_t>(drop);
      suffix.erase(0, drop);
    }
  }
  std::string Bytes() const {
    if (skipped == 0) return prefix + suffix;
    return prefix + "\n... omitting " + std::to_string(skipped) + " bytes ...\n" + suffix;
  }
};

Cmd::Cmd(std::string name, std::vector<std::string> a) : path(name) {
  args.reserve(a.size() + 1);
  args.push_back(name);
  for (auto& x : a) args.push_back(std::move(x));
  if (base::path::file::Base(name) == name) {
    auto lp = LookPath(name);
    if (lp.ok()) {
      path = *lp;
    } else {
      lookup_err_ = lp.error();
    }
  }
}

Cmd::Cmd(base::Context ctx, std::string name, std::vector<std::string> a)
    : Cmd(std::move(name), std::move(a)) {
  ctx_ = std::move(ctx);
  has_ctx_ = true;
}

Cmd::~Cmd() {
  if (started_ && !state_) {
    (void)Kill();
    (void)Wait();
  }
  CloseParentPipes();
  if (feeder_.joinable()) feeder_.join();
}

void Cmd::AddEnv(std::string key_value) {
  if (!env) env = Environ();
  env->push_back(std::move(key_value));
}

pid_t Cmd::Pid() const { return shared_ ? shared_->pid : -1; }

void Cmd::CloseParentPipes() {
  CloseFd(stdin_pipe_);
  CloseFd(stdout_pipe_);
  CloseFd(stderr_pipe_);
  CloseFd(capture_out_);
  CloseFd(capture_err_);
}

base::Error Cmd::Start() {
  if (path.empty() && !lookup_err_) return base::Error::New("exec: no command");
  if (lookup_err_) return lookup_err_;
  if (started_) return base::Error::New("exec: already started");
  if (has_ctx_ && ctx_.Done()) return ctx_.Err();
  return Spawn();
}

base::Error Cmd::Spawn() {
  // Descriptors to close in the parent once the child has them.
  std::vector<int> child_ends;
  auto close_child_ends = [&] {
    for (int& fd : child_ends) CloseFd(fd);
  };
  auto fail = [&](base::Error e) {
    close_child_ends();
    CloseParentPipes();
    return e;
  };

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  base::ScopeExit fa_guard([&fa] { posix_spawn_file_actions_destroy(&fa); });

  // Sets up one standard stream; `parent_end` receives our end of a pipe.
  auto setup = [&](const Stdio& s, int target, bool input, int* parent_end) -> base::Error {
    switch (s.kind) {
      case Stdio::Kind::kNull:
        posix_spawn_file_actions_addopen(&fa, target, "/dev/null", input ? O_RDONLY : O_WRONLY, 0);
        return {};
      case Stdio::Kind::kInherit:
        return {};
      case Stdio::Kind::kFd: {
        // A copy above 2, so the order of the dup2 calls cannot matter.
        int copy = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) return NewPathError("dup", "fd " + std::to_string(s.fd), errno);
        child_ends.push_back(copy);
        posix_spawn_file_actions_adddup2(&fa, copy, target);
        return {};
      }
      case Stdio::Kind::kPipe: {
        int fds[2];
        if (!MakePipe(fds)) return base::Wrap(ErrnoError(errno), "pipe");
        int child = input ? fds[0] : fds[1];
        *parent_end = input ? fds[1] : fds[0];
        child_ends.push_back(child);
        posix_spawn_file_actions_adddup2(&fa, child, target);
        return {};
      }
    }
    return {};
  };

  // Standard input.
  int data_end = -1;
  if (stdin_data) {
    if (base::Error e = setup(Stdio::Pipe(), 0, true, &data_end)) return fail(e);
  } else if (base::Error e = setup(std_in, 0, true, &stdin_pipe_)) {
    return fail(e);
  }
  // Standard output and error; Output/CombinedOutput put capture pipes here.
  if (capture_out_to_) {
    if (base::Error e = setup(Stdio::Pipe(), 1, false, &capture_out_)) return fail(e);
  } else if (base::Error e = setup(std_out, 1, false, &stdout_pipe_)) {
    return fail(e);
  }
  if (combined_) {
    posix_spawn_file_actions_adddup2(&fa, child_ends.back(), 2);
  } else if (err_saver_) {
    if (base::Error e = setup(Stdio::Pipe(), 2, false, &capture_err_)) return fail(e);
  } else if (base::Error e = setup(std_err, 2, false, &stderr_pipe_)) {
    return fail(e);
  }
  // Nothing else of ours reaches the child, close-on-exec or not.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  if (!dir.empty()) {
    // Go checks the folder first, so the error names it.
    if (auto st = Stat(dir); !st.ok()) {
      const PathError* pe = base::As<PathError>(st.error());
      const Errno* en = base::As<Errno>(st.error());
      return fail(NewPathError("chdir", pe ? pe->path : dir, en ? en->code : ENOTDIR));
    }
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  }

  // The environment.
  std::vector<std::string> envv;
  if (env) {
    envv = *env;
  } else {
    envv = Environ();
    if (!dir.empty()) {
      if (auto abs = file::Abs(dir); abs.ok()) envv.push_back("PWD=" + *abs);
    }
  }
  if (base::Error e = DedupEnv(envv)) return fail(e);

  // C strings cannot hold NUL: Go reports such an argument as EINVAL.
  bool has_nul = path.find('\0') != std::string::npos;
  for (const auto& a : args) has_nul = has_nul || a.find('\0') != std::string::npos;
  if (has_nul) return fail(NewPathError("fork/exec", path, EINVAL));

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envv) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The child starts with no blocked signals and default handlers, whatever
  // this process does with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    CloseFd(data_end);
    return fail(NewPathError("fork/exec", path, rc));
  }
  close_child_ends();
  started_ = true;
  shared_ = std::make_shared<Shared>();
  shared_->pid = pid;
  shared_->group = new_group;

  if (stdin_data) {
    feeder_ = std::thread([fd = data_end, data = std::move(*stdin_data)]() mutable {
      // A child that does not read all of its input is not an error.
      (void)WriteNoSigpipe(fd, data, "|0");
      ::close(fd);
    });
    stdin_data.reset();
  }

  if (has_ctx_) {
    std::shared_ptr<Shared> sh = shared_;
    stop_watch_ = ctx_.AfterDone([sh] {
      std::lock_guard<std::mutex> lock(sh->mu);
      // Until the child is reaped its pid names it, and its group too.
      if (!sh->reaped && ::kill(sh->group ? -sh->pid : sh->pid, SIGKILL) == 0) sh->ctx_killed = true;
    });
  }
  return {};
}

base::Error Cmd::Wait() {
  if (!started_) return base::Error::New("exec: not started");
  if (state_) return base::Error::New("exec: Wait was already called");

  // Drain the captured streams until the child (and anything that inherited
  // them) closes them.
  if (capture_out_ >= 0 || capture_err_ >= 0) {
    char buf[32 * 1024];
    while (capture_out_ >= 0 || capture_err_ >= 0) {
      struct pollfd pfd[2];
      nfds_t n = 0;
      if (capture_out_ >= 0) pfd[n++] = {capture_out_, POLLIN, 0};
      if (capture_err_ >= 0) pfd[n++] = {capture_err_, POLLIN, 0};
      if (::poll(pfd, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (nfds_t k = 0; k < n; k++) {
        if (pfd[k].revents == 0) continue;
        ssize_t r = ::read(pfd[k].fd, buf, sizeof buf);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        const bool is_out = pfd[k].fd == capture_out_;
        if (r <= 0) {
          CloseFd(is_out ? capture_out_ : capture_err_);
          continue;
        }
        if (is_out) {
          capture_out_to_->append(buf, static_cast<size_t>(r));
        } else {
          err_saver_->Write(buf, static_cast<size_t>(r));
        }
      }
    }
  }

  // Wait for the exit without reaping, so that a context kill racing with
  // us still signals this child and never a recycled pid.
  const pid_t pid = shared_->pid;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  base::Error wait_err;
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) wait_err = base::Wrap(ErrnoError(errno), "wait");
    shared_->reaped = true;
  }
  if (stop_watch_) {
    stop_watch_();
    stop_watch_ = nullptr;
  }
  if (feeder_.joinable()) feeder_.join();
  CloseParentPipes();

  ExitStatus st;
  if (!wait_err) {
    if (WIFEXITED(status)) {
      st.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      st.signal = WTERMSIG(status);
      st.core_dumped = WCOREDUMP(status);
    }
  }
  state_ = st;
  if (wait_err) return wait_err;

  base::Error err;
  if (!st.Success()) {
    ExitError ee{st, err_saver_ ? err_saver_->Bytes() : std::string()};
    err = base::Error::WithPayload(std::move(ee), st.String());
  }
  bool ctx_killed;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    ctx_killed = shared_->ctx_killed;
  }
  if (!err && ctx_killed) err = ctx_.Err();
  return err;
}

base::Error Cmd::Run() {
  if (base::Error e = Start()) return e;
  return Wait();
}

CmdOutput Cmd::Output() {
  if (std_out.kind != Stdio::Kind::kNull) return {"", base::Error::New("exec: Stdout already set")};
  CmdOutput out;
  capture_out_to_ = &out.output;
  if (std_err.kind == Stdio::Kind::kNull) err_saver_ = std::make_unique<Saver>(32 << 10);
  out.err = Run();
  capture_out_to_ = nullptr;
  return out;
}

CmdOutput Cmd::CombinedOutput() {
  if (std_out.kind != Stdio::Kind::kNull) return {"", base::Error::New("exec: Stdout already set")};
  if (std_err.kind != Stdio::Kind::kNull) return {"", base::Error::New("exec: Stderr already set")};
  CmdOutput out;
  capture_out_to_ = &out.output;
  combined_ = true;
  out.err = Run();
  capture_out_to_ = nullptr;
  return out;
}

base::Error Cmd::WriteStdin(std::string_view data) {
  if (stdin_pipe_ < 0) return NewPathError("write", "|0", EBADF);
  return WriteNoSigpipe(stdin_pipe_, data, "|0");
}

void Cmd::CloseStdin() { CloseFd(stdin_pipe_); }

base::Error Cmd::Signal(int sig) {
  if (!shared_) return base::Error::New("os: process not initialized");
  std::lock_guard<std::mutex> lock(shared_->mu);
  if (shared_->reaped) return base::Error::New("os: process already finished");
  if (::kill(shared_->pid, sig) != 0) return base::Wrap(ErrnoError(errno), "kill");
  return {};
}

base::Error Cmd::Kill() { return Signal(SIGKILL); }

}  // namespace base::os
