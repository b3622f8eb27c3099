#include "testing/fakemux/fakemux.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testkit {

FakeMux::FakeMux(Options opts) : dir_("fakemux") {
  std::string run = dir_.MakeDir("run").string();
  std::string app = dir_.MakeDir("app").string();
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(run.c_str(), 0777);
  ::chmod(app.c_str(), 0777);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  ::setenv("HERDR_APP_HOME", app.c_str(), 1);
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir_.MakeDir("config").c_str(), 1);
  ::unsetenv("HC_SOCKET");
  ::unsetenv("HC_SESSION");
  std::string log = dir_.Path("app/requests.log").string();
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    if (opts.uid >= 0 && (::setgid(static_cast<gid_t>(opts.uid)) != 0 || ::setuid(static_cast<uid_t>(opts.uid)) != 0))
      _exit(125);
    std::vector<std::string> args = {NADRO_FAKEMUX_SERVER, "--log", log};
    if (opts.window) args.insert(args.end(), {"--window", app + "/herdr-app.sock"});
    args.insert(args.end(), opts.sessions.begin(), opts.sessions.end());
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    ::execv(av[0], av.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  std::string first = ReadLine();
  if (first != "listening") throw std::runtime_error("fakemux did not start: " + first);
}

FakeMux::~FakeMux() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    int st;
    // Closing stdin stops the server; it kills its terminals' children.
    for (int i = 0; i < 50 && ::waitpid(pid_, &st, WNOHANG) == 0; i++) ::usleep(20000);
    if (::waitpid(pid_, &st, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

std::string FakeMux::ReadLine() {
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return "timeout";
    char b[512];
    ssize_t n = ::read(out_, b, sizeof b);
    if (n <= 0) return "eof";
    buf_.append(b, static_cast<size_t>(n));
  }
}

std::string FakeMux::Command(const std::string& line) {
  std::string l = line + "\n";
  if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "write failed";
  return ReadLine();
}

std::vector<std::string> FakeMux::Requests() const {
  auto data = dir_.ReadFile("app/requests.log");
  std::vector<std::string> out;
  if (!data.ok()) return out;
  std::string_view s = *data;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    if (nl == std::string_view::npos) break;
    size_t len = std::stoul(std::string(s.substr(0, nl)));
    out.emplace_back(s.substr(nl + 1, len));
    s.remove_prefix(std::min(s.size(), nl + 1 + len + 1));
  }
  return out;
}

std::string FakeMux::SocketOf(const std::string& session) const {
  return dir_.Path("run/herdr-core/" + session + ".sock").string();
}

}  // namespace testkit
