// The terminal stream endpoint's pieces shared by the streams: the stream
// limit, the named tmux servers and a child in a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hook::hostproxy {

inline constexpr int kPtyStreamsTotal = 36;
inline constexpr int kPtyStreamsPerHost = 4;

// Open streams per host ("" is this machine) under both limits.
class ptyStreamPool {
 public:
  bool acquire(const std::string& host);
  void release(const std::string& host);
  int total() const;
  int count(const std::string& host) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, int> hosts_;
  int total_ = 0;
};

bool ValidTmuxServer(std::string_view name);
std::vector<std::string> tmuxServerArgs(std::string_view name);
// The arguments that select a named tmux server and whether it is known.
std::optional<std::vector<std::string>> PTYTmuxServerArgs(std::string_view host, std::string_view name);
// A named server of this machine (the desktop program knows none).
extern std::function<std::optional<std::vector<std::string>>(std::string_view name)> localTmuxServerArgs;

// 1 to 128 of letters, digits, "_", ".", ":", "-".
bool validPaneID(std::string_view pane);
// The env executable on the search path, else "/usr/bin/env".
std::string envBinary();

// A child in its own session whose controlling terminal is a new
// pseudo-terminal of cols by rows.
struct ptyChild {
  int master = -1;
  pid_t pid = -1;
};
// path is run as it stands (absolute or relative to the working folder).
base::Result<ptyChild> startInPTY(const std::string& path, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env, int cols, int rows);
base::Error setPTYSize(int master, int cols, int rows);

}  // namespace hook::hostproxy
