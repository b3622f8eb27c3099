// Figures of a process read from /proc/<pid>/status, and of a process group.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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

// The process group of pid, -1 when pid has ended.
inline pid_t GroupOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  long ppid = 0, pgrp = -1;
  if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) return -1;
  return pid_t(pgrp);
}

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
  DIR* proc = opendir("/proc");
  if (!proc) return m;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end || GroupOf(pid_t(pid)) != group) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    const long pss = ProcFieldKB(dir + "/smaps_rollup", "Pss:"), rss = RssKB(pid_t(pid));
    if (pss < 0 || rss < 0) continue;  // ended meanwhile
    m.pss += pss;
    m.rss += rss;
    m.processes++;
  }
  closedir(proc);
  return m;
}

}  // namespace benchcommon
