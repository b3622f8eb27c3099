#include "internal/platform/boot/boot.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/os/exec.h"
#include "base/path/path.h"
#include "base/timers.h"
#include "base/url/url.h"
#include "hook/localguard/owner.h"

extern char** environ;

namespace nadro::platform::boot {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto kDefaultProbe = 700ms;
constexpr auto kDefaultStart = 10s;
constexpr auto kPoll = 250ms;
constexpr auto kServiceLimit = 20s;
constexpr auto kOutputGrace = 1s;
constexpr auto kKillWait = 5s;
constexpr off_t kLogRotateAt = 8 << 20;
constexpr const char* kNames[] = {"nadro-hook", "nadro"};

class Discard final : public Writer {
 public:
  void Write(std::string_view) override {}
};

class FileWriter final : public Writer {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  ~FileWriter() override { ::close(fd_); }
  void Write(std::string_view b) override {
    // One write per line, so lines of several writers never mix.
    while (!b.empty()) {
      ssize_t n = ::write(fd_, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      b.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

std::vector<std::string> KnownFolders(std::string_view home) {
  return {base::path::Join(std::string(home), ".local/bin"), "/opt/homebrew/bin", "/usr/local/bin"};
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string UserHome() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return "";
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// What one probe found.
struct Answer {
  bool up = false;
  base::Error foreign;  // a listener of another user
};

// Waits for fd to be ready for events until the deadline or ctx ends.
bool WaitFd(const base::Context& ctx, int fd, short events, Steady::time_point deadline) {
  for (;;) {
    if (ctx.Done()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 20)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

Answer ProbeOnce(const base::Context& ctx, std::string_view url, std::chrono::nanoseconds limit) {
  if (url.substr(0, 7) != "http://") return {};
  base::Result<base::url::URL> u = base::url::URL::Parse(url);
  if (!u.ok() || u->Host.empty()) return {};
  const auto deadline = Steady::now() + limit;
  std::string host = u->Hostname(), port = u->Port().empty() ? "80" : u->Port();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return {};
  Answer out;
  for (addrinfo* ai = res; ai && !out.up && !out.foreign; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    bool connected = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS && WaitFd(ctx, fd, POLLOUT, deadline)) {
      int err = 0;
      socklen_t len = sizeof err;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    if (connected) {
      if (base::Error e = hook::localguard::CheckPeerOwner(fd)) {
        // Nothing is sent to a listener that is not ours.
        if (base::As<hook::localguard::ForeignOwner>(e)) out.foreign = e;
      } else {
        std::string req = "GET " + u->RequestURI() + " HTTP/1.1\r\nHost: " + u->Host +
                          "\r\nUser-Agent: nadro-desk\r\nConnection: close\r\n\r\n";
        size_t sent = 0;
        while (sent < req.size() && WaitFd(ctx, fd, POLLOUT, deadline)) {
          ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
        std::string head;
        while (sent == req.size() && head.find("\r\n") == std::string::npos && head.size() < 4096 &&
               WaitFd(ctx, fd, POLLIN, deadline)) {
          char buf[1024];
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        // "HTTP/1.1 302 Found": a redirect is itself the answer.
        size_t eol = head.find("\r\n");
        if (eol != std::string::npos && head.compare(0, 5, "HTTP/") == 0) {
          size_t sp = head.find(' ');
          if (sp != std::string::npos && sp + 4 <= eol && head[sp + 4] == ' ') {
            int code = std::atoi(head.substr(sp + 1, 3).c_str());
            out.up = code >= 200 && code <= 399;
          }
        }
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace

std::shared_ptr<Writer> OpenShellLog(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLogRotateAt)
    ::rename(path.c_str(), (path + ".1").c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::make_shared<Discard>();
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::make_shared<Discard>();
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
  return std::make_shared<FileWriter>(fd);
}

std::string FormatLogLine(base::Time t, std::string_view message) {
  return fmt::format("[{}] {}\n", base::Time::Unix(t.Unix(), 0).FormatRFC3339(), message);
}

bool Probe(const base::Context& ctx, std::string_view url, std::chrono::nanoseconds limit) {
  return ProbeOnce(ctx, url, limit).up;
}

std::pair<std::vector<std::string>, std::vector<std::string>> Candidates(std::string_view home,
                                                                         std::string_view path) {
  std::vector<std::string> known;
  for (const std::string& dir : KnownFolders(home))
    for (const char* name : kNames) known.push_back(base::path::Join(dir, name));
  std::vector<std::string> full = known;
  for (std::string_view dir : SplitPath(path))
    for (const char* name : kNames) full.push_back(base::path::Join(std::string(dir), name));
  return {std::move(known), std::move(full)};
}

base::Result<std::string> FindNadro(std::string_view home, std::string_view path,
                                    const std::function<void(const std::string&)>& skipped) {
  auto [known, full] = Candidates(home, path);
  auto skip = [&](const std::string& why) {
    if (skipped) skipped(why);
  };
  for (const std::string& c : full) {
    if (!base::path::IsAbs(c)) {
      // It would be checked in our working folder but run in Home.
      skip(fmt::format("skipped {}: not an absolute path", c));
      continue;
    }
    struct stat st;
    if (::stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) continue;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      skip(fmt::format("skipped {}: owned by uid {}, not by you or root", c, st.st_uid));
      continue;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      skip(fmt::format("skipped {}: writable by group or others", c));
      continue;
    }
    return c;
  }
  return base::Errorf("nadro-hook not found in {}", Join(known, ", "));
}

std::string ChildPath(std::string_view home, std::string_view path) {
  std::vector<std::string> out;
  auto add = [&](std::string_view dir) {
    if (!base::path::IsAbs(dir)) return;
    if (std::find(out.begin(), out.end(), dir) == out.end()) out.emplace_back(dir);
  };
  for (std::string_view dir : SplitPath(path)) add(dir);
  for (const std::string& dir : KnownFolders(home)) add(dir);
  return Join(out, ":");
}

std::string humanSeconds(std::chrono::nanoseconds d) {
  if (d.count() % 1000000000 == 0) return fmt::format("{} seconds", d.count() / 1000000000);
  return base::FormatDuration(d);
}

size_t lineWriter::Write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  buf_.append(bytes);
  size_t start = 0;
  for (;;) {
    size_t nl = buf_.find('\n', start);
    size_t len;
    if (nl != std::string::npos && nl - start <= kMaxLine) {
      len = nl - start;
    } else if (buf_.size() - start >= kMaxLine) {
      len = kMaxLine;  // an overlong line goes out in chunks
      nl = std::string::npos;
    } else {
      break;
    }
    std::string line;
    line.reserve(prefix_.size() + len + 1);
    line.append(prefix_).append(buf_, start, len).push_back('\n');
    if (w_) w_->Write(line);
    start += len + (nl != std::string::npos ? 1 : 0);
  }
  buf_.erase(0, start);
  return bytes.size();
}

// --- Booter ----------------------------------------------------------------------

struct Booter::Child {
  std::shared_ptr<base::os::Cmd> cmd;
  std::thread reader, waiter;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool Fired() {
    std::lock_guard lk(mu);
    return done;
  }
  bool WaitFor(std::chrono::nanoseconds d) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, d, [&] { return done; });
  }
  // The waiter joins the reader.
  void Join() {
    if (waiter.joinable()) waiter.join();
  }
};

Booter::Booter(Options opts) : opts_(std::move(opts)) {
  if (opts_.URL.empty()) opts_.URL = kDefaultURL;
  if (opts_.ProbeTimeout.count() <= 0) opts_.ProbeTimeout = kDefaultProbe;
  if (opts_.StartTimeout.count() <= 0) opts_.StartTimeout = kDefaultStart;
  if (opts_.Home.empty()) opts_.Home = UserHome();
  if (opts_.PATH.empty())
    if (const char* p = std::getenv("PATH")) opts_.PATH = p;
  if (!opts_.Log) opts_.Log = std::make_shared<Discard>();
}

std::unique_ptr<Booter> New(Options opts) { return std::make_unique<Booter>(std::move(opts)); }

Booter::~Booter() {
  (void)Stop();
  std::vector<std::shared_ptr<Child>> all;
  {
    std::lock_guard lk(mu_);
    all.swap(all_);
  }
  for (auto& c : all) {
    // A child that did not exit is killed once more by its command's end.
    if (!c->Fired()) c->cmd->Kill();
    c->Join();
  }
}

void Booter::logf(std::string_view message) const { opts_.Log->Write(FormatLogLine(base::Time::Now(), message)); }

bool Booter::running() const {
  std::lock_guard lk(mu_);
  return child_ && !child_->Fired();
}

bool Booter::Spawned() const { return running(); }

std::vector<std::string> Booter::childEnv() const {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  env.push_back("PATH=" + ChildPath(opts_.Home, opts_.PATH));
  return env;
}

base::Error Booter::service(const base::Context& ctx, const std::string& exe, std::string_view verb) {
  auto [sctx, cancel] = base::WithTimeout(ctx, kServiceLimit);
  base::os::Cmd cmd(sctx, exe, {"service", std::string(verb)});
  cmd.dir = opts_.Home;
  cmd.env = childEnv();
  base::os::CmdOutput out = cmd.CombinedOutput();
  cancel();
  const bool quiet = verb == "status";
  std::string_view text = base::TrimAsciiSpaceView(out.output);
  if (!quiet) {
    size_t start = 0;
    while (start <= out.output.size()) {
      size_t end = out.output.find('\n', start);
      if (end == std::string::npos) end = out.output.size();
      std::string_view line = base::TrimAsciiSpaceView(std::string_view(out.output).substr(start, end - start));
      if (!line.empty()) logf(fmt::format("[nadro-hook service] {}", line));
      start = end + 1;
    }
  }
  if (out.ok()) return {};
  base::Error err = base::Error::WithCause(fmt::format("service {}: {}", verb, out.err.Message()), out.err);
  if (!text.empty()) {
    size_t nl = text.rfind('\n');
    std::string_view last = base::TrimAsciiSpaceView(nl == std::string_view::npos ? text : text.substr(nl + 1));
    if (!last.empty()) err = base::Error::WithCause(fmt::format("{}: {}", err.Message(), last), err);
  }
  if (!quiet) logf(err.Message());
  return err;
}

base::Error Booter::spawn(const std::string& exe) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return base::Error::New(std::string("pipe: ") + std::strerror(errno));
  auto child = std::make_shared<Child>();
  child->cmd = std::make_shared<base::os::Cmd>(exe, std::vector<std::string>{"serve"});
  child->cmd->dir = opts_.Home;
  child->cmd->env = childEnv();
  child->cmd->std_out = base::os::Stdio::Fd(p[1]);
  child->cmd->std_err = base::os::Stdio::Fd(p[1]);
  base::Error err = child->cmd->Start();
  ::close(p[1]);
  if (err) {
    ::close(p[0]);
    return err;
  }
  logf(fmt::format("started nadro-hook serve as pid {}", child->cmd->Pid()));
  // The output is copied until the pipe ends or, once the child has
  // exited, for 1 s more (a process it left behind may hold the pipe).
  auto until = std::make_shared<std::atomic<int64_t>>(INT64_MAX);
  auto lines = std::make_shared<lineWriter>(opts_.Log, "[nadro-hook] ");
  child->reader = std::thread([fd = p[0], until, lines] {
    char buf[16 << 10];
    for (;;) {
      if (Steady::now().time_since_epoch().count() >= until->load()) break;
      pollfd pf{fd, POLLIN, 0};
      int n = ::poll(&pf, 1, 50);
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      lines->Write(std::string_view(buf, static_cast<size_t>(got)));
    }
    ::close(fd);
  });
  Child* c = child.get();
  child->waiter = std::thread([c, until] {
    (void)c->cmd->Wait();
    until->store((Steady::now() + kOutputGrace).time_since_epoch().count());
    if (c->reader.joinable()) c->reader.join();
    std::lock_guard lk(c->mu);
    c->done = true;
    c->cv.notify_all();
  });
  std::lock_guard lk(mu_);
  child_ = child;
  all_.push_back(child);
  return {};
}

bool Booter::await(const base::Context& ctx, base::Error& foreign) {
  const auto deadline = Steady::now() + opts_.StartTimeout;
  while (Steady::now() < deadline) {
    Answer a = ProbeOnce(ctx, opts_.URL, opts_.ProbeTimeout);
    if (a.up) return true;
    if (a.foreign) {
      foreign = a.foreign;
      return false;
    }
    if (ctx.Done()) return false;
    if (base::SleepFor(ctx, kPoll)) return false;
  }
  return false;
}

Result Booter::Boot(const base::Context& ctx) {
  Answer first = ProbeOnce(ctx, opts_.URL, opts_.ProbeTimeout);
  if (first.up) return {true, running(), "", ""};
  auto refuse = [&](const base::Error& foreign, std::string binary) {
    logf(foreign.Message());
    return Result{false, running(), std::move(binary), foreign.Message()};
  };
  if (first.foreign) return refuse(first.foreign, "");

  base::Result<std::string> found =
      FindNadro(opts_.Home, opts_.PATH, [this](const std::string& why) { logf(why); });
  if (!found.ok()) {
    logf(found.error().Message());
    return {false, false, "", found.error().Message()};
  }
  const std::string exe = *found;
  logf(fmt::format("nadro found at {}", exe));

  base::Error foreign;
  if (!running()) {
    if (!service(ctx, exe, "status")) {
      if (await(ctx, foreign)) return {true, false, exe, ""};
      if (foreign) return refuse(foreign, exe);
      logf("nadro-hook service is registered but not answering; restarting it");
      if (base::Error err = service(ctx, exe, "restart")) {
        std::string diag = fmt::format("nadro-hook found at {}, but restarting its service failed: {}", exe, err);
        logf(diag);
        return {false, false, exe, diag};
      }
    } else if (!service(ctx, exe, "install")) {
      logf("installed nadro-hook as a login service");
    } else {
      logf("no login service; starting nadro-hook serve for this session");
      if (base::Error err = spawn(exe)) {
        std::string diag = fmt::format("nadro found at {}, but could not start: {}", exe, err);
        logf(diag);
        return {false, running(), exe, diag};
      }
    }
  }
  const bool spawned = running();
  if (await(ctx, foreign)) return {true, spawned, exe, ""};
  if (foreign) return refuse(foreign, exe);
  std::string diag = fmt::format("nadro-hook found at {}, but its daemon did not start within {}", exe,
                                 humanSeconds(opts_.StartTimeout));
  logf(diag);
  return {false, spawned, exe, diag};
}

base::Error Booter::Stop() {
  std::shared_ptr<Child> child;
  {
    std::lock_guard lk(mu_);
    child.swap(child_);
  }
  if (!child) return {};
  base::Error err;
  if (!child->Fired()) {
    err = child->cmd->Kill();
    if (!child->WaitFor(kKillWait)) return base::Error::New("nadro-hook did not exit");
  }
  reap();
  return err;
}

void Booter::reap() {
  std::vector<std::shared_ptr<Child>> ended;
  {
    std::lock_guard lk(mu_);
    auto gone = std::stable_partition(all_.begin(), all_.end(), [](const auto& c) { return !c->Fired(); });
    ended.assign(std::make_move_iterator(gone), std::make_move_iterator(all_.end()));
    all_.erase(gone, all_.end());
  }
  // Their waiters have signalled their end, and the program's Booter is
  // never destroyed: joined here, they do not outlive it.
  for (auto& c : ended) c->Join();
}

size_t Booter::unjoined() const {
  std::lock_guard lk(mu_);
  return all_.size();
}

}  // namespace nadro::platform::boot
