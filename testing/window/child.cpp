/*
 * Runs the test program again as a second process and collects what it prints. Start sets up the
 * pipes, readLines turns arrived bytes into whole lines, and the queries in this file read first
 * and then answer from all lines kept. WaitLine and Settle are both built on Until, which also
 * turns the main context.
 */
#include "testing/window/child.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "testing/eventually.h"
#include "testing/processes.h"

namespace testkit::window {

namespace {

// Whether the process ended within limit (it is gone or a zombie). Children
// are spawned through an intermediate process, so they are not ours to wait
// for.
bool waitGone(GPid pid, std::chrono::milliseconds limit) {
  return Eventually(
      [pid] {
        auto p = ProcessOf(pid);
        return !p || p->state == 'Z';
      },
      limit);
}

}  // namespace

Child::~Child() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!waitGone(pid_, std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      waitGone(pid_, std::chrono::seconds(5));
    }
    g_spawn_close_pid(pid_);
  }
  // The temporary folder is a member, so it is removed after this body, once the process has been
  // waited for.
  if (out_ >= 0) close(out_);
}

std::string Child::Start(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env,
                         bool withInput) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "no /proc/self/exe";
  // readlink does not end the text with a zero; the size passed above leaves room for it.
  exe[n] = 0;
  std::string filter = "--gtest_filter=" + test;
  gchar* argv[] = {exe, filter.data(), nullptr};
  tmp_.emplace("window-child");
  gchar** envp = g_get_environ();
  envp = g_environ_setenv(envp, "TMPDIR", tmp_->path().c_str(), TRUE);
  // Applied after TMPDIR, so the caller's variables can replace it; NO_AT_BRIDGE is unset last, so
  // they cannot bring it back.
  for (const auto& [k, v] : env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);
  envp = g_environ_unsetenv(envp, "NO_AT_BRIDGE");
  GError* err = nullptr;
  bool ok = g_spawn_async_with_pipes(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr, &pid_,
                                     withInput ? &in_ : nullptr, &out_, nullptr, &err);
  g_strfreev(envp);
  if (!ok) {
    std::string why = err ? err->message : "spawn failed";
    if (err) g_error_free(err);
    return why;
  }
  // Without this, readLines would block whenever the process is silent.
  fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  return "";
}

void Child::readLines() {
  if (out_ < 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = read(out_, buf, sizeof buf)) > 0) pending_.append(buf, size_t(n));
  // Zero means the output closed; -1 is also what an empty non-blocking pipe gives, so it does not
  // count as the end.
  if (n == 0) ended_ = true;
  for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
    lines_.push_back(pending_.substr(0, nl));
    pending_.erase(0, nl + 1);
  }
}

bool Child::Until(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    readLines();
    if (done()) return true;
    if (ended_) break;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  // Catches lines that came during the last sleep, so done() judges everything that has arrived.
  readLines();
  return done();
}

bool Child::WaitLine(const std::string& line, int ms) {
  return Until([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }, ms);
}

void Child::Settle(int ms) {
  // The condition never holds, so this lasts the full time unless the output closes first.
  Until([] { return false; }, ms);
}

bool Child::Saw(const std::string& line) { return Count(line) > 0; }

long Child::Count(const std::string& line) {
  readLines();
  return std::count(lines_.begin(), lines_.end(), line);
}

long Child::CountPrefix(const std::string& prefix) {
  readLines();
  return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::string Child::Last(const std::string& prefix) {
  readLines();
  for (size_t i = lines_.size(); i-- > 0;)
    if (lines_[i].rfind(prefix, 0) == 0) return lines_[i].substr(prefix.size());
  return "";
}

}  // namespace testkit::window
