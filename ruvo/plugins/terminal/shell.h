// The local shell's start: which program runs, its environment, the zsh
// start-up folder that makes zsh print prompt marks, the tracker that reads
// those marks from the output, and the working folder a program reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ruvo::plugins::terminal {

// The program and its arguments: Command looked up on the search path, or
// the user's login shell ($SHELL, else the passwd entry's, else /bin/sh)
// started as "-name".
base::Result<std::pair<std::string, std::vector<std::string>>> command(const std::vector<std::string>& cmd);

// The shell's environment: `base` with TERM, COLORTERM, a UTF-8 LANG when
// no locale variable is set (en_US.UTF-8 where installed, else C.UTF-8),
// then the entries of env, each replacing the entry of the same name.
std::vector<std::string> environment(std::vector<std::string> base, const std::vector<std::string>& env);
// Sets KEY=VALUE in list, replacing the first entry of that key.
void setEnv(std::vector<std::string>& list, const std::string& entry);

// The zsh start-up script written as .zshenv into the start-up folder.
std::string_view zshStartup();

// Makes a private start-up folder holding the script and points ZDOTDIR at
// it, keeping the user's ZDOTDIR in RUVO_TERMINAL_ZDOTDIR. Returns the new
// list and the folder.
base::Result<std::pair<std::vector<std::string>, std::string>> zshEnvironment(const std::vector<std::string>& env);

// Follows the OSC 133 prompt marks in program output to know whether the
// shell shows its prompt.
class promptTracker {
 public:
  void feed(std::string_view bytes);
  bool atPrompt = false;

 private:
  void finish();
  uint8_t state_ = 0;
  std::string body_;
  int length_ = 0;
};

// The path of a file: URL (host dropped, percent escapes decoded); any
// other text unchanged.
std::string fileURLPath(std::string_view s);
std::string unescapePath(std::string_view s);

}  // namespace ruvo::plugins::terminal
