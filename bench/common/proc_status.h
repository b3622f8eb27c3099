// Figures of a process read from /proc/<pid>/status, and of a process group.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "testing/processes.h"

namespace benchcommon {

// The value of the line starting with key ("VmRSS:") in file, in KiB; -1
// when the file or the line cannot be read.
inline long ProcFieldKB(const std::string& file, const char* key) {
  std::ifstream in(file);
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return -1;
}

// The resident set (VmRSS) of pid in KiB, -1 when unreadable.
inline long RssKB(pid_t pid) { return ProcFieldKB("/proc/" + std::to_string(pid) + "/status", "VmRSS:"); }

// The memory of every process of a group, summed in KiB: pss, the
// proportional set (a page shared by n processes counts 1/n in each, so the
// sum is what the group holds), and rss, the resident sets (shared pages
// counted in each). processes is 0 once the group has no process left.
struct GroupMemory {
  long pss = 0, rss = 0;
  int processes = 0;
};

inline GroupMemory GroupMemoryKB(pid_t group) {
  GroupMemory m;
  for (const auto& [pid, p] : testkit::Processes()) {
    if (p.group != group) continue;
    const long pss = ProcFieldKB("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:"), rss = RssKB(pid);
    if (pss < 0 || rss < 0) continue;  // ended meanwhile, or a zombie
    m.pss += pss;
    m.rss += rss;
    m.processes++;
  }
  return m;
}

}  // namespace benchcommon
