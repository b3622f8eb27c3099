#include "testing/processes.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testkit {

std::map<pid_t, ProcessInfo> Processes() {
  std::map<pid_t, ProcessInfo> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The name may hold spaces and parentheses: it runs to the last ')'.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessInfo& p = out[pid];
    p.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    rest >> state >> p.parent;
  }
  closedir(d);
  return out;
}

bool Under(const std::map<pid_t, ProcessInfo>& ps, pid_t pid, pid_t ancestor) {
  for (int hops = 0; pid > 1 && hops < 64; hops++) {
    if (pid == ancestor) return true;
    auto it = ps.find(pid);
    pid = it == ps.end() ? 0 : it->second.parent;
  }
  return pid == ancestor;
}

}  // namespace testkit
