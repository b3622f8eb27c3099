// Runs the framework in real processes: the single-instance hand-over over
// the Unix socket, the quit signals and the launch record.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// A started helper process with its standard output read line by line.
class Helper {
 public:
  struct Options {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string cwd;
    bool ignoreSigint = false;
  };

  explicit Helper(const Options& o) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{RUVO_INSTANCE_HELPER};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (!o.env.count(key)) envs.push_back(kv);
    }
    for (const auto& [k, v] : o.env) envs.push_back(k + "=" + v);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(127);
      ::signal(SIGINT, o.ignoreSigint ? SIG_IGN : SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      ::execve(av[0], av.data(), ev.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }

  ~Helper() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // The next line of output; none when the output ends (the time limit only
  // guards against a hung test).
  std::optional<std::string> line() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return std::nullopt;
      struct pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char b[4096];
      ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<size_t>(n));
    }
  }

  // The lines until the output ends.
  std::vector<std::string> rest() {
    std::vector<std::string> out;
    while (auto l = line()) out.push_back(*l);
    return out;
  }

  // The exit status (WEXITSTATUS), or -signal when killed.
  int wait() {
    if (!status_) {
      int st = 0;
      ::waitpid(pid_, &st, 0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    return *status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
  std::optional<int> status_;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ruvo-proc-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

TEST(SingleInstanceProcess, SecondInstanceHandsItsArgumentsOverAndExits) {
  TempDir runtime, work;
  std::map<std::string, std::string> env{{"HELPER_MODE", "instance"},
                                         {"XDG_RUNTIME_DIR", runtime.path}};
  Helper first({{"first-arg"}, env, "", false});
  auto ready = first.line();
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("<none>");
  const std::string socketPath = ready->substr(6);
  ASSERT_TRUE(exists(socketPath));
  // The socket's folder is the user's alone.
  struct stat st;
  ASSERT_EQ(::stat(socketPath.substr(0, socketPath.rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  auto secondEnv = env;
  secondEnv["XDG_ACTIVATION_TOKEN"] = "tok-1";
  Helper second({{"x", "--ruvo-opened-at-login", "y z"}, secondEnv, work.path, false});
  EXPECT_EQ(second.rest(), std::vector<std::string>{"handed-over"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.line(), "second x|y z wd=" + work.path);

  // A second instance with no arguments.
  Helper third({{}, env, "/", false});
  EXPECT_EQ(third.rest(), std::vector<std::string>{"handed-over"});
  EXPECT_EQ(third.wait(), 0);
  EXPECT_EQ(first.line(), "second  wd=/");

  // SIGTERM quits in order; the socket file goes with the lock.
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.rest(), (std::vector<std::string>{"before-quit", "will-quit", "quit", "exited"}));
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(exists(socketPath));
}

// Connects to the socket as user 65534 and hands over the argument "evil";
// with reachPath the file-system identity stays root's. Returns 0 when the
// other side closed the connection after the message, else the errno of the
// failed connect.
int connectAs(const std::string& socketPath, bool reachPath) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) ::_exit(200);
    if (reachPath) ::setfsuid(0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(errno);
    const char msg[] = "{\"args\":[\"evil\"],\"workingDir\":\"/\"}";
    // The other side may already have closed the connection.
    [[maybe_unused]] ssize_t n = ::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char b[16];
    while (::read(fd, b, sizeof b) > 0) {
    }
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(SingleInstanceProcess, AStaleSocketIsReplacedAndAnotherUsersPeerRefused) {
  TempDir runtime;
  std::map<std::string, std::string> env{{"HELPER_MODE", "instance"},
                                         {"XDG_RUNTIME_DIR", runtime.path}};
  std::string socketPath;
  {
    Helper probe({{}, env, "", false});
    auto ready = probe.line();
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0);
    socketPath = ready->substr(6);
    ::kill(probe.pid(), SIGKILL);  // crashes: the socket file stays behind
    probe.wait();
  }
  ASSERT_TRUE(exists(socketPath));
  Helper first({{}, env, "", false});
  auto ready = first.line();
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("<none>");

  if (::getuid() == 0) {
    // Another user cannot reach the socket through its private folder.
    EXPECT_EQ(connectAs(socketPath, false), EACCES);
    // A peer of another user that does reach it (its file-system identity is
    // root's, its own is not) is refused: the connection is closed and its
    // command line never delivered.
    EXPECT_EQ(connectAs(socketPath, true), 0);
  }

  Helper second({{"hello"}, env, "/", false});
  EXPECT_EQ(second.rest(), std::vector<std::string>{"handed-over"});
  EXPECT_EQ(first.line(), "second hello wd=/");
  ::kill(first.pid(), SIGTERM);
  first.rest();
  EXPECT_EQ(first.wait(), 0);
}

TEST(SingleInstanceProcess, ANewerInstancesSocketIsLeftAlone) {
  TempDir runtime;
  std::map<std::string, std::string> env{{"HELPER_MODE", "instance"},
                                         {"XDG_RUNTIME_DIR", runtime.path}};
  Helper first({{}, env, "", false});
  auto ready = first.line();
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0);
  const std::string socketPath = ready->substr(6);
  // Another file takes the socket's place while the first instance runs.
  ASSERT_EQ(::unlink(socketPath.c_str()), 0);
  { std::ofstream(socketPath) << "newer"; }
  ::kill(first.pid(), SIGTERM);
  first.rest();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(exists(socketPath));
}

// Sends raw bytes to the socket as this user and waits until the other side
// closes the connection.
void sendRaw(const std::string& socketPath, const std::string& data) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the other side may stop reading an oversized message
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char b[64];
  while (::read(fd, b, sizeof b) > 0) {
  }
  ::close(fd);
}

TEST(SingleInstanceProcess, OversizedOrMalformedMessagesAreDropped) {
  TempDir runtime;
  std::map<std::string, std::string> env{{"HELPER_MODE", "instance"},
                                         {"XDG_RUNTIME_DIR", runtime.path}};
  Helper first({{}, env, "", false});
  auto ready = first.line();
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0);
  const std::string socketPath = ready->substr(6);
  const std::string prefix = R"({"args":[")", suffix = R"("],"workingDir":"/"})";
  // Exactly 1 MiB is accepted; one byte more is not.
  std::string fits = prefix + std::string((1 << 20) - prefix.size() - suffix.size(), 'a') + suffix;
  ASSERT_EQ(fits.size(), 1u << 20);
  sendRaw(socketPath, prefix + std::string((1 << 20) + 1, 'b') + suffix);
  sendRaw(socketPath, "not json");
  sendRaw(socketPath, R"({"args":"x"})");
  sendRaw(socketPath, fits);
  auto got = first.line();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), std::string("second  wd=/").size() + (1 << 20) - prefix.size() - suffix.size());
  EXPECT_EQ(got->substr(0, 8), "second a");
  ::kill(first.pid(), SIGTERM);
  first.rest();
  EXPECT_EQ(first.wait(), 0);
}

std::string sigMask(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string l;
  while (std::getline(in, l))
    if (l.rfind(field + ":", 0) == 0) return l.substr(field.size() + 1);
  return "";
}

bool hasSignal(const std::string& mask, int sig) {
  unsigned long long m = std::stoull(mask, nullptr, 16);
  return (m >> (sig - 1)) & 1;
}

TEST(QuitSignals, SecondSignalEndsAtOnceWith128PlusItsNumber) {
  Helper h({{}, {{"HELPER_MODE", "signals"}, {"HELPER_BLOCK", "1"}}, "", false});
  ASSERT_EQ(h.line(), "ready");
  ::kill(h.pid(), SIGTERM);
  ASSERT_EQ(h.line(), "before-quit");  // the quit is under way and hangs
  ::kill(h.pid(), SIGTERM);
  EXPECT_EQ(h.wait(), 143);
}

TEST(QuitSignals, SecondInterruptExitsWith130) {
  Helper h({{}, {{"HELPER_MODE", "signals"}, {"HELPER_BLOCK", "1"}}, "", false});
  ASSERT_EQ(h.line(), "ready");
  ::kill(h.pid(), SIGINT);
  ASSERT_EQ(h.line(), "before-quit");
  ::kill(h.pid(), SIGINT);
  EXPECT_EQ(h.wait(), 130);
}

TEST(QuitSignals, AnIgnoredInterruptStaysIgnoredAndTermStillQuitsInOrder) {
  Helper h({{}, {{"HELPER_MODE", "signals"}}, "", true});
  ASSERT_EQ(h.line(), "ready");
  EXPECT_TRUE(hasSignal(sigMask(h.pid(), "SigIgn"), SIGINT));
  EXPECT_FALSE(hasSignal(sigMask(h.pid(), "SigCgt"), SIGINT));
  EXPECT_TRUE(hasSignal(sigMask(h.pid(), "SigCgt"), SIGTERM));
  ::kill(h.pid(), SIGTERM);
  EXPECT_EQ(h.rest(), (std::vector<std::string>{"before-quit", "will-quit", "quit", "exited"}));
  EXPECT_EQ(h.wait(), 0);
}

TEST(TypedClientProcess, WrittenWithoutStartingOrTheLock) {
  TempDir runtime, out;
  std::map<std::string, std::string> env{{"HELPER_MODE", "instance"}, {"XDG_RUNTIME_DIR", runtime.path}};
  Helper running({{}, env, "", false});
  auto ready = running.line();
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("<none>");

  // Only the framework's own service: nothing to write.
  const std::string path = out.path + "/web/gen/client.ts";
  auto genEnv = env;
  genEnv["RUVO_GENERATE"] = path;
  Helper bare({{}, genEnv, "", false});
  EXPECT_EQ(bare.rest(), std::vector<std::string>{"exited"});
  EXPECT_EQ(bare.wait(), 0);
  EXPECT_FALSE(exists(out.path + "/web"));

  // With a service bound: the client is written, no window, no hand-over to
  // the running instance.
  genEnv["HELPER_BIND"] = "1";
  Helper gen({{}, genEnv, "", false});
  EXPECT_EQ(gen.rest(), std::vector<std::string>{"exited"});
  EXPECT_EQ(gen.wait(), 0);
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("  /** Greets. */\n  hello(name: string): Promise<string> {\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("} as const;\n")) << text;

  // A second run leaves the file as it is.
  struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  Helper again({{}, genEnv, "", false});
  EXPECT_EQ(again.rest(), std::vector<std::string>{"exited"});
  EXPECT_EQ(again.wait(), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
}

TEST(LaunchRecord, DeveloperSwitchesAndTheLoginArgument) {
  Helper h({{"a", "--ruvo-opened-at-login", "b", "--ruvo-opened-at-login"},
            {{"HELPER_MODE", "launch"}, {"RUVO_DEV", "1"}, {"RUVO_DEV_BACKGROUND", "1"},
             {"RUVO_UNCAPPED", " Yes "}},
            "",
            false});
  auto lines = h.rest();
  EXPECT_EQ(h.wait(), 0);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], std::string("args ") + RUVO_INSTANCE_HELPER + "|a|b|--ruvo-opened-at-login");
  EXPECT_EQ(lines[1], "login 1");
  EXPECT_EQ(lines[2], "dev 0");  // the build marker keeps developer mode off
  EXPECT_EQ(lines[3], "dev-env unset");  // and the variable is gone for child processes
  EXPECT_EQ(lines[4], "background 0");
  EXPECT_EQ(lines[5], "uncapped 1");
}

}  // namespace
