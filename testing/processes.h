// The machine's processes as /proc shows them, for tests that look for the
// processes a program started.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace testkit {

struct ProcessInfo {
  pid_t parent = 0;
  std::string name;  // the command name, as in /proc/<pid>/stat
  char state = 0;    // as in /proc/<pid>/stat: 'R', 'S', 'Z' (a zombie), ...
  pid_t group = 0;   // its process group
};

// One process now; empty when it is gone.
std::optional<ProcessInfo> ProcessOf(pid_t pid);

// Every process now, by its id.
std::map<pid_t, ProcessInfo> Processes();

// Whether pid is ancestor or lies under it, by the parents in ps.
bool Under(const std::map<pid_t, ProcessInfo>& ps, pid_t pid, pid_t ancestor);

}  // namespace testkit
