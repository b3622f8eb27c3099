// A stand-in for the daemon's executable, run in its test's home folder
// (the booter runs children there). Every run appends
// "<verb> cwd=<folder> PATH=<search path>" to ./.fakehook/calls, then
// follows the script in ./.fakehook/ for its verb ("status", "restart",
// "install", "serve"):
//   <verb>.out    bytes written to standard output (serve: before serving)
//   <verb>.err    bytes written to standard error
//   <verb>.delay  milliseconds to wait first
//   <verb>.exit   exit code (serve: exit with it instead of serving)
// Without a script "status" succeeds only once "install" has marked the
// service (.fakehook/service); "install" marks it and, like a succeeding
// "restart" of a marked service, starts a detached "serve" whose process id
// goes to .fakehook/serve.pid. "serve" answers every request
// on 127.0.0.1:$FAKEHOOK_PORT with 200 and a version object (the status from
// serve.status when that exists) until it is killed; it says "listening on
// 127.0.0.1:<port>" on standard output once it does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string Dir() {
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return ".fakehook";
  return std::string(cwd) + "/.fakehook";
}

bool Read(const std::string& name, std::string& out) {
  std::ifstream f(Dir() + "/" + name, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

void Append(const std::string& name, const std::string& text) {
  std::ofstream f(Dir() + "/" + name, std::ios::app | std::ios::binary);
  f << text;
}

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Starts "serve" in a session of its own, detached from this process.
void StartDetached(const char* self) {
  pid_t p = ::fork();
  if (p != 0) {
    if (p > 0) {
      // Wait until the grandchild is on its way and its pid is written.
      int status;
      while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return;
  }
  ::setsid();
  pid_t q = ::fork();
  if (q != 0) {
    if (q > 0) {
      std::ofstream f(Dir() + "/serve.pid");
      f << q;
    }
    _exit(0);
  }
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  ::execl(self, self, "serve", static_cast<char*>(nullptr));
  _exit(127);
}

int Serve() {
  const char* port = std::getenv("FAKEHOOK_PORT");
  if (!port) {
    std::fprintf(stderr, "FAKEHOOK_PORT is not set\n");
    return 2;
  }
  std::string status = "200 OK";
  if (std::string s; Read("serve.status", s)) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    status = s;
  }
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 64) != 0) {
    std::fprintf(stderr, "listen 127.0.0.1:%s: %s\n", port, std::strerror(errno));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%s\n", port);
  std::fflush(stdout);
  for (;;) {
    int c = ::accept(l, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([c, status] {
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string body = R"({"version":"0.9.0","protocolVersion":2})";
      WriteAll(c, "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nLocation: /\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      ::close(c);
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string verb = argc >= 3 && std::string(argv[1]) == "service" ? argv[2] : (argc >= 2 ? argv[1] : "");
  ::mkdir(Dir().c_str(), 0755);
  char cwd[PATH_MAX] = "?";
  if (!::getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
  const char* path = std::getenv("PATH");
  Append("calls", verb + " cwd=" + cwd + " PATH=" + (path ? path : "") + "\n");

  if (std::string d; Read(verb + ".delay", d)) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(d.c_str())));
  if (std::string out; Read(verb + ".out", out)) WriteAll(1, out);
  if (std::string err; Read(verb + ".err", err)) WriteAll(2, err);
  std::string code;
  const bool scripted = Read(verb + ".exit", code);
  const int exitCode = scripted ? std::atoi(code.c_str()) : 0;

  if (verb == "serve") {
    if (scripted) return exitCode;
    return Serve();
  }
  std::string marker;
  const bool marked = Read("service", marker);
  if (verb == "status") return scripted ? exitCode : (marked ? 0 : 1);
  if (verb == "install") {
    if (scripted && exitCode != 0) return exitCode;
    Append("service", "");
    StartDetached(argv[0]);
    return 0;
  }
  if (verb == "restart") {
    if (scripted && exitCode != 0) return exitCode;
    if (marked) StartDetached(argv[0]);
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", verb.c_str());
  return 2;
}
