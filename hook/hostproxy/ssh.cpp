#include "hook/hostproxy/ssh.h"

#include <re2/re2.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/ascii.h"
#include "base/os/exec.h"
#include "base/os/file.h"
#include "base/path/path.h"

namespace hook::hostproxy {

namespace {

bool PortOK(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  int n = 0;
  for (char c : p) n = n * 10 + (c - '0');
  return n >= 1 && n <= 65535;
}

}  // namespace

bool ValidHostTarget(std::string_view target) {
  static const RE2 re(R"(([A-Za-z0-9._-]+@)?[A-Za-z0-9][A-Za-z0-9._-]*(:([0-9]{1,5}))?(#([0-9]{1,5}))?)");
  std::string ssh_port, daemon_port;
  re2::StringPiece sp(target.data(), target.size());
  if (!RE2::FullMatch(sp, re, nullptr, nullptr, &ssh_port, nullptr, &daemon_port)) return false;
  if (target.find(':') != std::string_view::npos && !PortOK(ssh_port)) return false;
  if (target.find('#') != std::string_view::npos && !PortOK(daemon_port)) return false;
  return true;
}

std::optional<SSHTarget> splitSSHTarget(std::string_view target) {
  if (!ValidHostTarget(target)) return std::nullopt;
  std::string_view ssh = target.substr(0, target.find('#'));
  size_t colon = ssh.find(':');
  if (colon == std::string_view::npos) return SSHTarget{std::string(ssh), ""};
  return SSHTarget{std::string(ssh.substr(0, colon)), std::string(ssh.substr(colon + 1))};
}

std::optional<std::string> gatewayAddrFor(std::string_view target) {
  if (!ValidHostTarget(target)) return std::nullopt;
  size_t hash = target.find('#');
  if (hash == std::string_view::npos) return "127.0.0.1:" + std::to_string(kDefaultDaemonPort);
  return "127.0.0.1:" + std::to_string(std::stoi(std::string(target.substr(hash + 1))));
}

bool ownedPrivateDir(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 && st.st_uid == ::getuid();
}

bool controlDirReady(const std::string& dir) {
  if (dir.empty()) return false;
  if (base::os::MkdirAll(dir, 0700)) return false;
  return ownedPrivateDir(dir);
}

std::string chooseControlDir(const std::string& given) {
  std::vector<std::string> candidates;
  if (!given.empty()) {
    candidates.push_back(given);
  } else {
    std::string name = "nadro-ssh-" + std::to_string(::getuid());
    const char* tmp = std::getenv("TMPDIR");
    candidates.push_back(base::path::Join(tmp && *tmp ? tmp : "/tmp", name));
    candidates.push_back(base::path::Join("/tmp", name));
  }
  for (const std::string& c : candidates)
    if (c.size() <= kMaxControlDirLen && controlDirReady(c)) return c;
  return "";
}

std::vector<std::string> buildSSHArgs(std::string_view target, const std::string& controlDir, bool ready,
                                      const std::vector<std::string>& extra) {
  std::vector<std::string> a = {"-o", "BatchMode=yes",        "-o", "ServerAliveInterval=30",
                                "-o", "ServerAliveCountMax=3", "-o", "ConnectTimeout=10"};
  std::optional<SSHTarget> t = splitSSHTarget(target);
  std::string dest = t ? t->destination : std::string(target.substr(0, target.find('#')));
  if (t && !t->port.empty()) a.insert(a.end(), {"-p", t->port});
  if (!controlDir.empty()) {
    if (ready)
      a.insert(a.end(), {"-o", "ControlMaster=auto", "-o", "ControlPath=" + base::path::Join(controlDir, "%C"), "-o",
                         "ControlPersist=10m"});
    else
      a.insert(a.end(), {"-o", "ControlMaster=no", "-o", "ControlPath=none"});
  }
  a.insert(a.end(), extra.begin(), extra.end());
  a.insert(a.end(), {"--", dest});
  return a;
}

BoundedRun runBounded(const base::Context& ctx, const std::vector<std::string>& args) {
  BoundedRun out;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    out.err = base::os::ErrnoError(errno);
    return out;
  }
  base::os::Cmd cmd(ctx, "ssh", args);
  cmd.std_out = base::os::Stdio::Fd(p[1]);
  cmd.std_err = base::os::Stdio::Fd(p[1]);
  cmd.stdin_data = "";  // a stdio forward of a probe ends at once when it works
  base::Error started = cmd.Start();
  ::close(p[1]);
  if (started) {
    ::close(p[0]);
    out.err = started;
    return out;
  }
  std::optional<std::chrono::steady_clock::time_point> giveUp;
  char buf[4096];
  while (true) {
    if (ctx.Done() && !giveUp) giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    if (giveUp && std::chrono::steady_clock::now() >= *giveUp) break;
    pollfd pf{p[0], POLLIN, 0};
    int n = ::poll(&pf, 1, 50);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    ssize_t r = ::read(p[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (out.output.size() < (1 << 20)) out.output.append(buf, static_cast<size_t>(r));
  }
  out.ctxEnded = ctx.Done();
  ::close(p[0]);
  out.err = cmd.Wait();
  return out;
}

SSHResult runSSH(const base::Context& ctx, std::string_view target, const std::string& controlDir,
                 const std::vector<std::string>& extra) {
  if (!controlDirReady(controlDir))
    return {"", base::Errorf("ssh ControlMaster needs {} to be a private directory owned by this user", controlDir)};
  BoundedRun r = runBounded(ctx, buildSSHArgs(target, controlDir, true, extra));
  if (!r.err && r.ctxEnded) r.err = ctx.Err();
  return {std::string(base::TrimAsciiSpaceView(r.output)), r.err};
}

std::string lastErrorLine(std::string_view text) {
  std::string_view t = base::TrimAsciiSpaceView(text);
  size_t nl = t.rfind('\n');
  std::string_view last = base::TrimAsciiSpaceView(nl == std::string_view::npos ? t : t.substr(nl + 1));
  if (last == "stdio forwarding failed" && nl != std::string_view::npos) {
    std::string_view before = base::TrimAsciiSpaceView(t.substr(0, nl));
    size_t pnl = before.rfind('\n');
    std::string_view prev = base::TrimAsciiSpaceView(pnl == std::string_view::npos ? before : before.substr(pnl + 1));
    if (!prev.empty()) return std::string(prev);
  }
  return std::string(last);
}

std::string sshFailureDetail(std::string_view output, const base::Error& err) {
  std::string_view t = base::TrimAsciiSpaceView(output);
  if (t.empty()) return err ? err.Message() : "";
  size_t nl = t.rfind('\n');
  return std::string(base::TrimAsciiSpaceView(nl == std::string_view::npos ? t : t.substr(nl + 1)));
}

std::string ShellQuote(std::string_view w) {
  bool bare = !w.empty();
  for (char c : w) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    if (!safe) bare = false;
  }
  if (bare) return std::string(w);
  std::string out = "'";
  for (char c : w) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::optional<std::vector<std::string>> remoteMuxCommand(std::string_view path, std::string_view os,
                                                         const std::vector<std::string>& args) {
  std::vector<std::string> words{std::string(path)};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> out;
  if (os == "windows") {
    out = {"cmd", "/c"};
    for (const std::string& w : words) {
      if (w.find_first_of("\"%^&|<>()") != std::string::npos || w.find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
      out.push_back("\"" + w + "\"");
    }
    return out;
  }
  for (const std::string& w : words) out.push_back(ShellQuote(w));
  return out;
}

}  // namespace hook::hostproxy
