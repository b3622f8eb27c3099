/*
 * Runs a program with pipes on its stdin and stdout and talks to it in lines: one command out, one
 * answer back, so calls must not overlap. The constructor returns only after the program has
 * reported that it listens. The destructor closes the program's stdin as the request to stop and
 * kills it only if it lingers.
 */
#include "testing/fakemux/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testkit {

FakeProgram::FakeProgram(std::vector<std::string> argv, int uid) {
  int in[2], out[2];
  // Close-on-exec keeps the spare pipe ends out of the program; a copy of in[1] there would hide
  // the end of its stdin. dup2 clears the flag on 0 and 1.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // The group goes first: once setuid has dropped root, setgid would be refused.
    if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)) _exit(125);
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    ::execv(av[0], av.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  std::string first = ReadLine();
  if (first != "listening") throw std::runtime_error("fake " + argv[0] + " did not start: " + first);
}

FakeProgram::~FakeProgram() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    int st;
    // Up to 50 polls 20 ms apart, about a second.
    for (int i = 0; i < 50 && ::waitpid(pid_, &st, WNOHANG) == 0; i++) ::usleep(20000);
    if (::waitpid(pid_, &st, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

std::string FakeProgram::ReadLine() {
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return "timeout";  // generous: the machine may be loaded
    char b[512];
    ssize_t n = ::read(out_, b, sizeof b);
    if (n <= 0) return "eof";
    buf_.append(b, static_cast<size_t>(n));
  }
}

std::string FakeProgram::Command(const std::string& line) {
  std::string l = line + "\n";
  if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "write failed";
  return ReadLine();
}

std::vector<std::string> ReadFakeLog(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string data = ss.str();
  std::string_view s = data;
  std::vector<std::string> out;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    if (nl == std::string_view::npos) break;
    // For "3\nabc\n", nl is 1 and len is 3, so 1 + 1 + 3 + 1 = 6 bytes are removed.
    size_t len = std::stoul(std::string(s.substr(0, nl)));
    out.emplace_back(s.substr(nl + 1, len));
    s.remove_prefix(std::min(s.size(), nl + 1 + len + 1));
  }
  return out;
}

}  // namespace testkit
