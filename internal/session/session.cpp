/*
 * Keeps a window's list of terminal sessions and works out the labels and the login shell that go
 * with them. New takes an id, runs the starter and ties the terminal's end to the session's Exited
 * through notify; Close and CloseAll take sessions off the list before they close the terminals.
 * The login shell is sought in steps, from the password database to $SHELL to /bin/sh.
 */
#include "internal/session/session.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/os/env.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "base/unicode.h"

namespace nadro::session {

std::string Session::Title() const {
  if (Term) {
    std::string title(base::TrimSpace(Term->Title()));
    if (!title.empty()) return title;
  }
  return fmt::format("Terminal {}", number_);
}

std::string Session::Dir(std::string_view fallback) const {
  if (Term) {
    std::string dir = Term->Dir();
    if (!dir.empty()) return dir;
  }
  return std::string(fallback);
}

Manager::Manager(std::string dir, Starter start, Notify notify)
    : Shell(shellName()), dir_(std::move(dir)), start_(std::move(start)), notify_(std::move(notify)) {}

base::Result<std::shared_ptr<Session>> Manager::New() {
  auto s = std::make_shared<Session>();
  // The counter goes back only when the start below fails. Close leaves it alone, so after
  // sessions 1 and 2 are closed the next one is 3.
  s->ID = s->number_ = ++last_id_;
  s->Started = base::Time::Now();
  if (start_) {
    auto term = start_(dir_);
    if (!term.ok()) {
      --last_id_;
      return term.error();
    }
    s->Term = std::move(*term);
  }
  if (s->Term) {
    // Runs on whichever thread ends the terminal; only hands the change on.
    std::weak_ptr<Session> weak = s;
    // The callback holds a copy of notify and a weak session, and nothing of the Manager, so it
    // can still run after either is gone.
    Notify notify = notify_;
    s->Term->Done().AfterDone([weak, notify] {
      if (!notify) return;
      notify([weak] {
        if (auto live = weak.lock()) live->Exited = true;
      });
    });
  }
  sessions_.push_back(s);
  return s;
}

std::shared_ptr<Session> Manager::Get(int id) const {
  for (const auto& s : sessions_)
    if (s->ID == id) return s;
  return nullptr;
}

void Manager::Close(int id) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->ID == id; });
  if (it == sessions_.end()) return;
  std::shared_ptr<Session> s = *it;
  sessions_.erase(it);
  if (s->Term) s->Term->Close();
}

void Manager::CloseAll() {
  std::vector<std::shared_ptr<Session>> all;
  // The list is already empty when the first terminal closes, so no closed session can be found
  // through it.
  all.swap(sessions_);
  for (const auto& s : all)
    if (s->Term) s->Term->Close();
}

std::string Tilde(std::string_view path) {
  auto home = base::os::UserHomeDir();
  if (!home.ok() || home->empty()) return std::string(path);
  if (path == *home) return "~";
  // The strict size test keeps the index in range, and the slash test keeps "/home/adam" from
  // matching the home "/home/ada".
  if (path.size() > home->size() && path.starts_with(*home) && path[home->size()] == '/')
    return "~/" + std::string(path.substr(home->size() + 1));
  return std::string(path);
}

std::string Age(base::Time now, base::Time then) {
  using namespace std::chrono;
  base::Duration d = now.Sub(then);
  if (d < minutes(1)) return "<1m";
  if (d < hours(1)) return fmt::format("{}m", duration_cast<minutes>(d).count());
  if (d < hours(24)) return fmt::format("{}h", duration_cast<hours>(d).count());
  return fmt::format("{}d", duration_cast<hours>(d).count() / 24);
}

namespace detail {

std::string AccountShell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small. It doubles up to 1 MiB, which 16384 bytes reach after
    // six rounds; a further ERANGE ends in the empty result.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A user without an entry gives rc 0 with found null, so both are tested.
    if (rc != 0 || found == nullptr || pw.pw_shell == nullptr) return "";
    return std::string(base::TrimSpace(pw.pw_shell));
  }
}

bool Usable(std::string_view path) {
  if (path.empty()) return false;
  auto info = base::os::Stat(path);
  return info.ok() && !info->IsDir() && (info->mode & 0111) != 0;
}

std::string PickShell(std::string_view account_shell) {
  if (Usable(account_shell)) return std::string(account_shell);
  std::string env = base::os::Getenv("SHELL");
  if (Usable(env)) return env;
  return "/bin/sh";
}

}  // namespace detail

std::string LoginShell() { return detail::PickShell(detail::AccountShell()); }

std::string shellName() {
  std::string name = base::path::file::Base(base::os::Getenv("SHELL"));
  if (name == "." || name == "/") return "sh";
  return name;
}

}  // namespace nadro::session
