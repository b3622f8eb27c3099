// Child processes, after Go's os/exec: a program with an argument vector
// (never through a shell), an environment, a working folder and standard
// streams, waited for with Go's error texts ("exit status 3", "signal:
// killed", `exec: "nope": executable file not found in $PATH`), and killed
// when its Context ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base::os {

// LookPath's error when no folder of $PATH holds the program.
inline const base::Error ErrNotFound = base::Error::New("executable file not found in $PATH");
// LookPath's error when the program was found through a relative entry of
// $PATH (such as "." or ""), which would run whatever the working folder
// holds.
inline const base::Error ErrDot =
    base::Error::New("cannot run executable found relative to current directory");

// Payload of lookup failures: `exec: "<name>": <cause>`.
struct ExecError {
  std::string name;
};

// How a process ended.
struct ExitStatus {
  int code = -1;       // the exit code; -1 when a signal ended the process
  int signal = 0;      // the signal that ended it; 0 when it exited
  bool core_dumped = false;
  bool Success() const { return code == 0; }
  // "exit status 3", "signal: killed", "signal: aborted (core dumped)".
  std::string String() const;
};

// Payload of Wait's error for an unsuccessful exit; the message is
// status.String(). Output() fills stderr_text with the child's error output
// (its first and last 32 KiB) when it did not send it elsewhere.
struct ExitError {
  ExitStatus status;
  std::string stderr_text;
};

// Where a standard stream of the child goes.
struct Stdio {
  enum class Kind {
    kNull,     // /dev/null (the default)
    kInherit,  // the parent's own stream
    kPipe,     // a pipe whose other end the parent holds (StdinPipe() ...)
    kFd,       // a descriptor of the caller's (duplicated into the child)
  };
  Kind kind = Kind::kNull;
  int fd = -1;
  static Stdio Null() { return {Kind::kNull, -1}; }
  static Stdio Inherit() { return {Kind::kInherit, -1}; }
  static Stdio Pipe() { return {Kind::kPipe, -1}; }
  static Stdio Fd(int fd) { return {Kind::kFd, fd}; }
};

// What Output and CombinedOutput give: the bytes collected, and the error
// (nil on success). Go returns both; the output is often wanted on failure.
struct CmdOutput {
  std::string output;
  base::Error err;
  bool ok() const { return err.ok(); }
};

// Go's exec.LookPath: a name with a slash is checked as it is; otherwise the
// first executable regular file "<dir>/<name>" over the folders of $PATH.
base::Result<std::string> LookPath(std::string_view file);

// One run of a program. Set the fields, then Start and Wait (or Run,
// Output, CombinedOutput). Not for use from several threads at once, except
// Signal/Kill. Destroying a started command that was not waited for kills
// the child (SIGKILL) and reaps it.
class Cmd {
 public:
  // The program `name` with arguments `args` (argv is name followed by
  // args). A name without a slash is looked up in $PATH now; a failed lookup
  // is reported by Start.
  Cmd(std::string name, std::vector<std::string> args = {});
  // As above; the child is killed (SIGKILL) when ctx ends before it exits,
  // and Start fails with ctx's error when ctx has ended already.
  Cmd(base::Context ctx, std::string name, std::vector<std::string> args = {});
  ~Cmd();
  Cmd(const Cmd&) = delete;
  Cmd& operator=(const Cmd&) = delete;

  std::string path;               // the program to run
  std::vector<std::string> args;  // the full argument vector, name first
  // The child's environment as "KEY=value": nullopt inherits the parent's
  // (plus PWD=<dir> when dir is set). For a repeated key the last wins.
  std::optional<std::vector<std::string>> env;
  std::string dir;  // the working folder; empty: the parent's
  Stdio std_in, std_out, std_err;
  // When set, the child's standard input is a pipe fed with these bytes and
  // then closed (std_in is ignored).
  std::optional<std::string> stdin_data;
  // When set, the child leads a new process group, and the end of ctx kills
  // the whole group: what the child started in turn ends with it.
  bool new_group = false;

  // Adds "KEY=value" to the environment (starting from the parent's when
  // env is not set), replacing an earlier value of KEY.
  void AddEnv(std::string key_value);

  base::Error Start();
  // Waits for the child to exit and releases its pipes. Nil for exit
  // status 0; otherwise an ExitError payload ("exit status 3", "signal:
  // killed"). When ctx ended and killed the child, the ExitError says so
  // ("signal: killed"); a child that still exited 0 gives ctx's error.
  base::Error Wait();
  base::Error Run();
  // Runs the command and collects its standard output (std_out must be
  // kNull). Standard error, unless sent elsewhere, is kept for ExitError.
  CmdOutput Output();
  // Runs the command and collects standard output and error together.
  CmdOutput CombinedOutput();

  // The parent's end of a kPipe stream after Start (-1 otherwise); owned by
  // the command and closed by Wait.
  int StdinPipe() const { return stdin_pipe_; }
  int StdoutPipe() const { return stdout_pipe_; }
  int StderrPipe() const { return stderr_pipe_; }
  // Writes to the stdin pipe; a child that stopped reading gives an EPIPE
  // error instead of a SIGPIPE for this process.
  base::Error WriteStdin(std::string_view data);
  // Closes the stdin pipe so the child sees the end of its input.
  void CloseStdin();

  // Sends a signal to the running child; an error once it has been reaped.
  base::Error Signal(int sig);
  base::Error Kill();

  pid_t Pid() const;
  // How the child ended, after Wait.
  const std::optional<ExitStatus>& State() const { return state_; }

 private:
  struct Shared;
  base::Error Spawn();
  void CloseParentPipes();

  base::Context ctx_;
  bool has_ctx_ = false;
  base::Error lookup_err_;
  std::shared_ptr<Shared> shared_;
  std::function<bool()> stop_watch_;
  int stdin_pipe_ = -1, stdout_pipe_ = -1, stderr_pipe_ = -1;
  std::thread feeder_;  // writes stdin_data into the child's input
  // Output capture, read by Wait: fds and where their bytes go.
  int capture_out_ = -1, capture_err_ = -1;
  std::string* capture_out_to_ = nullptr;
  struct Saver;
  std::unique_ptr<Saver> err_saver_;
  bool combined_ = false;
  std::optional<ExitStatus> state_;
  bool started_ = false;
};

}  // namespace base::os
