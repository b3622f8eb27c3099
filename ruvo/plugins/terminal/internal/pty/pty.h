// A pseudo-terminal with a child process: the child leads a new session
// whose controlling terminal is the pair's terminal side; the parent reads
// the child's output from and writes its input to the controlling side.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ruvo::plugins::terminal::pty {

// Read's end of stream.
inline const base::Error EndOfStream = base::Error::New("EOF");

struct Options {
  std::string Path;               // executable
  std::vector<std::string> Args;  // with the program name; empty: Path alone
  std::string Dir;                // empty: the parent's
  std::vector<std::string> Env;   // name=value; empty: the parent's
  int Cols = 0, Rows = 0;         // cells; 0 or less: 80 x 24
  int Width = 0, Height = 0;      // pixels
};

class PTY {
 public:
  static base::Result<std::unique_ptr<PTY>> Start(Options o);
  // Closes the pair and, when the child still runs, kills its group, then
  // waits for it to be reaped: no child or thread outlives the object.
  ~PTY();
  PTY(const PTY&) = delete;
  PTY& operator=(const PTY&) = delete;

  // The child's output; EndOfStream once the child side is gone or the pair
  // is closed.
  base::Result<size_t> Read(char* buf, size_t n);
  // Input for the child; after Close the count written and "pty: closed".
  base::Result<size_t> Write(std::string_view bytes);
  base::Error Resize(int cols, int rows, int width, int height);
  // Blocks until the child has exited: (exit code, error).
  std::pair<int, base::Error> Wait();
  // Done once the child has been reaped.
  base::Context Exited() const { return exited_; }
  int Pid() const { return pid_; }
  // The terminal's foreground process group, 0 when it cannot be read.
  int Foreground() const;
  // Kills the child's process group (the child alone when that fails).
  base::Error Kill();
  base::Error Close();
  base::Error ClearScreen() { return {}; }

 private:
  PTY() = default;
  struct Reaped;

  int master_ = -1;
  int wake_ = -1;  // signalled by Close, so that blocked reads and writes end
  bool closed_ = false;
  mutable std::shared_mutex mu_;  // closing waits for calls on master_
  int pid_ = 0;
  std::shared_ptr<Reaped> reaped_;
  base::Context exited_;
  std::thread waiter_;
};

}  // namespace ruvo::plugins::terminal::pty
