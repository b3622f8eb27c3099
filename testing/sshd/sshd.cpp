#include "testing/sshd/sshd.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/os/file.h"
#include "testing/processes.h"

namespace testkit::sshd {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSsh = "/usr/bin/ssh";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";

// Runs a program and waits; throws when it fails.
void Run(const std::vector<std::string>& argv) {
  // Built before fork: the child only calls async-signal-safe functions.
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execv(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
    throw std::runtime_error("sshd fixture: " + argv[0] + " failed");
}

// The file's bytes; empty when it cannot be read (a /proc file of a process
// that ended meanwhile among them).
std::string ReadAll(const fs::path& p) { return base::os::ReadFile(p.string()).value_or(""); }

void Write(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  chmod(p.c_str(), mode);
}



// Starts sshd -D on port with the fixture's configuration and waits until
// its log says it listens; throws when sshd ends or does not listen by the
// deadline.
pid_t StartSshd(const fs::path& d, uint16_t port, const std::vector<std::string>& extra,
                std::chrono::steady_clock::time_point until) {
  std::string server = "Port " + std::to_string(port) + "\n" +
                       "ListenAddress 127.0.0.1\n"
                       "HostKey " + (d / "host_key").string() + "\n" +
                       "PidFile " + (d / "sshd.pid").string() + "\n" +
                       "AuthorizedKeysFile " + (d / "authorized_keys").string() + "\n" +
                       "PubkeyAuthentication yes\n"
                       "PasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\n"
                       "PermitRootLogin prohibit-password\n"
                       "StrictModes no\n"
                       "UsePAM no\n"
                       "AllowTcpForwarding yes\n"
                       "MaxSessions 64\n"
                       "MaxStartups 64\n"
                       // Sessions get a home of their own: the login shell
                       // reads no start-up file of the real user's (a slow
                       // ~/.bashrc would make every remote command slow).
                       "SetEnv HOME=" + (d / "home").string() + "\n" +
                       "LogLevel VERBOSE\n";
  for (const auto& l : extra) server += l + "\n";
  Write(d / "sshd_config", server, 0600);
  std::string log = (d / "sshd.log").string();
  std::string cfg = (d / "sshd_config").string();
  Write(log, "", 0600);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);  // sshd logs to its file; no session keeps the caller's streams
    setsid();  // its own group, so Stop can end every session process with it
    execl(kSshd, kSshd, "-D", "-f", cfg.c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("sshd fixture: fork failed");
  const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port) + ".";
  while (ReadAll(log).find(listening) == std::string::npos) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) throw std::runtime_error("sshd fixture: sshd ended at start: " + ReadAll(log));
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      throw std::runtime_error("sshd fixture: sshd did not listen: " + ReadAll(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

}  // namespace

bool Available() { return access(kSshd, X_OK) == 0 && access(kSsh, X_OK) == 0 && access(kKeygen, X_OK) == 0; }

Server::Server(Options o) {
  if (!Available()) throw std::runtime_error("sshd fixture: openssh-server and openssh-client are not installed");
  if (geteuid() == 0) mkdir("/run/sshd", 0755);  // sshd's privilege-separation folder
  passwd* pw = getpwuid(geteuid());
  if (!pw) throw std::runtime_error("sshd fixture: no user name for this process");
  user_ = pw->pw_name;
  fs::path d = dir_.path();
  chmod(d.c_str(), 0700);
  Run({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "nadro-test-host", "-f", (d / "host_key").string()});
  Run({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "nadro-test-user", "-f", (d / "id_ed25519").string()});
  Write(d / "authorized_keys", ReadAll(d / "id_ed25519.pub"), 0600);
  fs::create_directories(d / "home");
  std::string client = "Host *\n"
                       "  User " + user_ + "\n" +
                       "  IdentityFile " + (d / "id_ed25519").string() + "\n" +
                       "  IdentitiesOnly yes\n"
                       "  UserKnownHostsFile " + (d / "known_hosts").string() + "\n" +
                       "  GlobalKnownHostsFile /dev/null\n"
                       "  StrictHostKeyChecking yes\n"
                       "  UpdateHostKeys no\n";
  Write(d / "ssh_config", client, 0600);
  fs::create_directories(d / "bin");
  Write(d / "bin" / "ssh", "#!/bin/sh\nexec " + std::string(kSsh) + " -F '" + (d / "ssh_config").string() + "' \"$@\"\n",
        0755);

  // sshd cannot take a listening socket from us; it binds the port this
  // fixture keeps reserved, which no other process can take, also after
  // Stop (a connection there is refused then). Whether sshd listens is read
  // from its own log.
  port_ = reserved_.port();
  pid_ = StartSshd(d, port_, o.server_lines, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  Write(d / "known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + ReadAll(d / "host_key.pub"), 0600);
  if (o.wrap_ssh) {
    const char* p = std::getenv("PATH");
    saved_path_ = p ? p : "";
    std::string path = (d / "bin").string() + (saved_path_.empty() ? "" : ":" + saved_path_);
    setenv("PATH", path.c_str(), 1);
    wrapped_ = true;
  }
}

Server::~Server() {
  Stop();
  if (wrapped_) setenv("PATH", saved_path_.c_str(), 1);
}

std::string Server::Target(uint16_t daemon_port) const {
  return "127.0.0.1:" + std::to_string(port_) + "#" + std::to_string(daemon_port);
}

std::string Server::client_config() const { return (dir_.path() / "ssh_config").string(); }
std::string Server::wrapper() const { return (dir_.path() / "bin" / "ssh").string(); }

std::vector<pid_t> Server::SessionPids() const {
  std::vector<pid_t> out;
  if (pid_ <= 0) return out;
  const auto ps = testkit::Processes();
  std::vector<pid_t> frontier{pid_};
  while (!frontier.empty()) {
    pid_t p = frontier.back();
    frontier.pop_back();
    for (const auto& [child, info] : ps)
      if (info.parent == p) {
        out.push_back(child);
        frontier.push_back(child);
      }
  }
  return out;
}

std::string Server::Log() const { return ReadAll(dir_.path() / "sshd.log"); }

void Server::Stop() {
  if (pid_ <= 0) return;
  for (pid_t p : SessionPids()) {
    kill(p, SIGCONT);
    kill(p, SIGKILL);
  }
  kill(pid_, SIGTERM);
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

}  // namespace testkit::sshd
