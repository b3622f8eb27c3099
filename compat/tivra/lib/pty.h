// A program on a pseudo-terminal for the server end of terminal sessions:
// started without a shell in a session of its own, its terminal sized,
// hung up or killed as a group, and reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tivra {

class PtyProgram {
 public:
  struct Options {
    std::vector<std::string> argv;  // empty: the user's login shell
    std::string cwd;                // empty: the home folder
    uint16_t cols = 80, rows = 24;
    uint32_t widthPx = 0, heightPx = 0;
  };
  // nullopt with *err set when the program cannot start (no such program,
  // a folder it cannot enter).
  static std::optional<PtyProgram> Start(const Options& o, std::string* err);

  PtyProgram(PtyProgram&& o) noexcept;
  PtyProgram& operator=(PtyProgram&& o) noexcept;
  PtyProgram(const PtyProgram&) = delete;
  ~PtyProgram();

  int fd() const { return master_; }  // non-blocking; -1 once the terminal is gone
  pid_t pid() const { return pid_; }
  void Resize(uint16_t cols, uint16_t rows, uint32_t widthPx, uint32_t heightPx);
  // Tells the program to draw again (SIGWINCH to its terminal's group).
  void Redraw();
  void HangUp();  // SIGHUP to the program's group, the normal end
  void Kill();    // SIGKILL to the program's group
  // Closes the terminal side after its end of output.
  void CloseTerminal();
  // The end once the program was reaped ("exit 0", "signal 9"); nothing
  // while it runs.
  std::optional<std::string> Reap();

  // Bracketed paste: the program's mode, followed through its output.
  void Watch(const char* p, size_t n);
  // The bytes to write for a paste: bracketed when the program asked for
  // it, with any end marker inside the text taken out so the text cannot
  // end the paste early.
  std::string PasteBytes(const std::string& text) const;

 private:
  PtyProgram() = default;
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string end_;
  bool bracketed_ = false;
  std::string tail_;  // the last bytes of output, for modes split over reads
};

}  // namespace tivra
