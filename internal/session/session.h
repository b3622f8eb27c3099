// The local terminals of the main window: a Manager that creates, finds,
// lists and closes numbered terminal sessions starting in the workspace
// folder, the small labels the App shows for them, and the user's login
// shell.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace nadro::session {

// What the manager needs of a terminal (a local shell on a pseudo-terminal
// or a multiplexer stream). Title and Dir may be called on the UI thread
// while the terminal runs; Done may be called from any thread.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // The title set by the program running in it.
  virtual std::string Title() const = 0;
  // The current folder its shell reports; empty when unknown.
  virtual std::string Dir() const = 0;
  // Ends the terminal's session and releases it.
  virtual void Close() = 0;
  // A context that becomes done once the program or stream has ended.
  virtual base::Context Done() const = 0;
};

// Starts a terminal in a folder.
using Starter = std::function<base::Result<std::shared_ptr<Terminal>>(const std::string& dir)>;
// Runs a function on the UI thread.
using Notify = std::function<void(std::function<void()>)>;

// One local terminal.
struct Session {
  int ID = 0;                      // unique within its manager, from 1
  std::shared_ptr<Terminal> Term;  // null when the manager has no starter
  base::Time Started;
  bool Exited = false;  // the terminal has ended; written on the UI thread

  // The terminal's title without surrounding white space, or "Terminal <n>"
  // when that is empty.
  std::string Title() const;
  // The terminal's current folder when known, else fallback.
  std::string Dir(std::string_view fallback) const;

 private:
  friend class Manager;
  int number_ = 0;  // the id it was created with, for the default title
};

// The local sessions of one window, used on the UI thread only.
class Manager {
 public:
  // Terminals start in `dir` through `start` (may be empty: sessions then
  // have no terminal); `notify` runs the change of an ended session's
  // Exited on the UI thread.
  Manager(std::string dir, Starter start, Notify notify);

  // A new session with the next id. A starter error is returned unchanged
  // and the id is handed out again next time.
  base::Result<std::shared_ptr<Session>> New();
  // The session with that id, or null.
  std::shared_ptr<Session> Get(int id) const;
  // The sessions in creation order.
  const std::vector<std::shared_ptr<Session>>& List() const { return sessions_; }
  // Closes the session's terminal and removes it; unknown ids do nothing.
  // Ids are never reused.
  void Close(int id);
  // Closes every terminal and empties the list.
  void CloseAll();

  std::string Shell;  // the short shell name shown beside the terminals

 private:
  std::string dir_;
  Starter start_;
  Notify notify_;
  std::vector<std::shared_ptr<Session>> sessions_;
  int last_id_ = 0;
};

// path with the user's home folder written "~".
std::string Tilde(std::string_view path);

// The time from then to now as "<1m", "<n>m", "<n>h" or "<n>d" (rounded
// down; times in the future give "<1m").
std::string Age(base::Time now, base::Time then);

// The account's login shell when it is usable, else $SHELL when usable,
// else "/bin/sh" (always present, unlike zsh).
std::string LoginShell();

// The last element of $SHELL; "sh" when it is unset or empty, or "/".
std::string shellName();

namespace detail {
// The login shell named by the password database for the current user;
// empty when it cannot be read.
std::string AccountShell();
// LoginShell's choice given the account's shell.
std::string PickShell(std::string_view account_shell);
// Not empty, exists, is no folder, and has an execute bit set.
bool Usable(std::string_view path);
}  // namespace detail

}  // namespace nadro::session
