// A window test's second process: the test program runs itself again with
// one test selected (the one that opens the window) and a variable set that
// lets it run, and reads the lines that process prints on its standard
// output ("ready", what it was asked to do, what it saw).
#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/display/until.h"
#include "testing/temp_dir.h"

namespace testkit::window {

class Child {
 public:
  Child() = default;
  // Ends the process (SIGTERM, then SIGKILL if it lingers), closes its pipes
  // and removes its temporary folder.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts this program with --gtest_filter=<test> and the variables set,
  // NO_AT_BRIDGE unset (the window is on the accessibility bus). With
  // withInput, the process's standard input is a pipe (In()). Empty when it
  // started, else why not. The process's TMPDIR is a folder of this
  // object's, so what it leaves there when killed goes with it.
  std::string Start(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env,
                    bool withInput = false);

  // Runs the main context and reads the process's lines until done() holds,
  // the process ended or ms passed; done() at the end.
  bool Until(const std::function<bool()>& done, int ms = display::kEventuallyMs);
  bool WaitLine(const std::string& line, int ms = display::kEventuallyMs);
  // Runs the main context for ms (checks that something does not happen).
  void Settle(int ms);

  // Read what arrived, then answer from all lines so far.
  bool Saw(const std::string& line);
  long Count(const std::string& line);
  long CountPrefix(const std::string& prefix);
  // The rest of the last line that begins with prefix; empty when none.
  std::string Last(const std::string& prefix);
  const std::vector<std::string>& Lines() const { return lines_; }

  GPid Pid() const { return pid_; }
  // The process's standard input, -1 unless started with withInput.
  int In() const { return in_; }
  // Whether its output closed: it ended.
  bool Ended() const { return ended_; }

 private:
  void readLines();

  std::optional<TempDir> tmp_;
  GPid pid_ = 0;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace testkit::window
