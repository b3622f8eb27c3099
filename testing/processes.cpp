/*
 * Reads process details from the text files under /proc, one by one or for the whole machine, and
 * walks parent links within such a snapshot.
 */
#include "testing/processes.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace testkit {

std::optional<ProcessInfo> ProcessOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name may hold spaces and parentheses: it runs to the last ')'.
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessInfo p;
  // For "12 (a) b) S 1 12" the name is "a) b", and the fields are read after it.
  p.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> p.state >> p.parent >> p.group;
  return p;
}

std::map<pid_t, ProcessInfo> Processes() {
  std::map<pid_t, ProcessInfo> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    // Names that are not numbers, such as "self", give 0 and are skipped.
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    // A process may end after it was listed.
    if (auto p = ProcessOf(pid)) out[pid] = std::move(*p);
  }
  closedir(d);
  return out;
}

bool Under(const std::map<pid_t, ProcessInfo>& ps, pid_t pid, pid_t ancestor) {
  // The hop limit ends the walk even if the parents form a loop.
  for (int hops = 0; pid > 1 && hops < 64; hops++) {
    if (pid == ancestor) return true;
    auto it = ps.find(pid);
    pid = it == ps.end() ? 0 : it->second.parent;
  }
  // The loop stops at pid 1 without comparing it, so that ancestor is matched here.
  return pid == ancestor;
}

}  // namespace testkit
