// Makes sure the local daemon answers before the app talks to it: probes
// its version address, finds its executable, asks its command line to
// check, restart or install its login service, and as a last resort runs
// "serve" as a child for as long as the app runs. Every step is logged.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace base::os {
class Cmd;
}  // namespace base::os

namespace nadro::platform::boot {

inline constexpr std::string_view kDefaultURL = "http://127.0.0.1:24543/v1/version";

// Where log lines go; each Write is one line, written at once. Errors are
// the writer's own business.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// shell.log: appended to, created 0600 (an older, wider file is narrowed),
// never through a link; a file over 8 MiB is moved to "<path>.1" first.
// When it cannot be opened, a writer that discards everything.
std::shared_ptr<Writer> OpenShellLog(const std::string& path);

// "[<RFC 3339 local time>] <message>\n".
std::string FormatLogLine(base::Time t, std::string_view message);

struct Options {
  std::string URL;                             // kDefaultURL
  std::chrono::nanoseconds ProbeTimeout{0};    // 700 ms
  std::chrono::nanoseconds StartTimeout{0};    // 10 s
  std::string Home;                            // the user's home folder
  std::string PATH;                            // the process's PATH
  std::shared_ptr<Writer> Log;                 // discards
};

struct Result {
  bool OK = false;
  bool Spawned = false;
  std::string Binary;
  std::string Diagnostic;
};

// Whether a daemon of this user answers the http address with a status
// from 200 to 399 within the limit (redirects not followed).
bool Probe(const base::Context& ctx, std::string_view url, std::chrono::nanoseconds limit);

// The executable names in the well-known folders, and those followed by
// the names in every folder of the search path.
std::pair<std::vector<std::string>, std::vector<std::string>> Candidates(std::string_view home,
                                                                         std::string_view path);

// The first candidate that is an executable regular file owned by this
// user or root and not writable by group or others. Relative candidates
// (a relative search path entry, or ".local/bin" without a home) are never
// taken; each candidate passed over for safety is told to `skipped`.
base::Result<std::string> FindNadro(std::string_view home, std::string_view path,
                                    const std::function<void(const std::string&)>& skipped = {});

// The children's search path: the given one in its order without relative
// or repeated entries, then the well-known folders it lacks.
std::string ChildPath(std::string_view home, std::string_view path);

// "10 seconds" for whole seconds, else the compact form ("1.5s").
std::string humanSeconds(std::chrono::nanoseconds d);

// Writes each whole line of what it is given as prefix + line + "\n"; an
// unfinished line is written once it reaches 64 KiB.
class lineWriter {
 public:
  lineWriter(std::shared_ptr<Writer> w, std::string prefix) : w_(std::move(w)), prefix_(std::move(prefix)) {}
  size_t Write(std::string_view bytes);

  static constexpr size_t kMaxLine = 64 << 10;

 private:
  std::mutex mu_;
  std::shared_ptr<Writer> w_;
  std::string prefix_;
  std::string buf_;
};

class Booter {
 public:
  explicit Booter(Options opts);
  ~Booter();
  Booter(const Booter&) = delete;
  Booter& operator=(const Booter&) = delete;

  Result Boot(const base::Context& ctx);
  // Whether a child started here is still running.
  bool Spawned() const;
  // Ends (SIGKILL) a child started here; "nadro-hook did not exit" when it
  // is still there 5 s later. The threads of every child that has ended are
  // joined.
  base::Error Stop();
  // The children started here whose threads are not joined yet (for tests).
  size_t unjoined() const;

  const Options& options() const { return opts_; }

 private:
  struct Child;
  void logf(std::string_view message) const;
  bool running() const;
  // Joins the threads of the children that have ended.
  void reap();
  base::Error service(const base::Context& ctx, const std::string& exe, std::string_view verb);
  base::Error spawn(const std::string& exe);
  // True once the daemon answers; a listener of another user ends the wait
  // with its error in `foreign`.
  bool await(const base::Context& ctx, base::Error& foreign);
  std::vector<std::string> childEnv() const;

  Options opts_;
  mutable std::mutex mu_;
  std::shared_ptr<Child> child_;
  std::vector<std::shared_ptr<Child>> all_;  // every child started, joined at the end
};

std::unique_ptr<Booter> New(Options opts);

}  // namespace nadro::platform::boot
