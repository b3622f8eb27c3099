// The host daemon's diff viewer over a real git repository, served by the
// loopback test daemon under a prefix such as "/diff/1/":
//   "api/state"        the changed paths with their sections ("unstaged":
//                      index → worktree, "staged": HEAD → index, "commit":
//                      ref^ → ref), both files' contents from `git show`, the
//                      patch from `git diff`, `git diff --cached` or
//                      `git show`, binary from `--numstat`, renames with -M,
//                      and a summary with a reason in place of contents for
//                      files above the size limit;
//   "api/source/blob"  one working-tree file (a summary above the limit
//                      unless force=1; binary files without contents);
//   "api/history"      the last 80 commits from HEAD in `git log --topo-order`
//                      order (hash, parents, short hash, author, ISO date,
//                      subject);
//   "api/branches"     local and remote branches from `for-each-ref`, with
//                      ahead and behind their upstream from `rev-list`;
//   "api/events"       a WebSocket on which Push sends {"type": ...}.
// The state carries the checked-out branch.
// Requests are recorded by the daemon like any other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testing/daemon/daemon.h"

namespace testkit::daemon {

class GitDiff {
 public:
  // Serves the repository at `repo` under `prefix` (ending in "/").
  GitDiff(Daemon& d, std::string prefix, std::string repo, int64_t limit = 1 << 20);
  ~GitDiff();
  GitDiff(const GitDiff&) = delete;
  GitDiff& operator=(const GitDiff&) = delete;

  // The bodies the endpoints answer with. source is "working-tree" or
  // "commit"; an empty path lists every changed path.
  std::string State(const std::string& source, const std::string& ref, const std::string& path,
                    bool contents = true) const;
  // The status and body of a blob request.
  std::pair<int, std::string> Blob(const std::string& path, bool force) const;

  // Sends {"type": type} to every connected events socket.
  void Push(const std::string& type);
  // Event sockets connected now.
  int Listeners() const;
  // Waits (up to 30 s) until at least n event sockets are connected.
  bool WaitListeners(int n) const;

  // `git -C repo <args>` with its standard output, byte for byte.
  std::string Git(const std::string& args) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The argument quoted for sh.
std::string ShellQuote(const std::string& s);

}  // namespace testkit::daemon
