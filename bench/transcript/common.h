// What the reader benchmarks share: a seeded generator of session text,
// the process's peak memory and a temporary copy of a generated file.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace benchtranscript {

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }
  std::string Words(size_t n) {
    static const char* kWords[] = {"the", "function", "returns", "an", "error", "when", "café",
                                   "config", "<tag>", "\\\"quoted\\\"", "path/to/file.go", "line\\n",
                                   "tests", "pass", "ok", "→", "日本", "value", "\\u2028", "{}"};
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += kWords[Below(std::size(kWords))];
    }
    return s;
  }
  std::string Time() {
    return "2025-06-01T10:" + Two(Below(60)) + ":" + Two(Below(60)) + "." + std::to_string(100 + Below(900)) + "Z";
  }
  static std::string Two(size_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }
  size_t Next() { return ++n_; }
  std::string Id() { return std::to_string(Next()); }

 private:
  std::mt19937_64 rng_;
  size_t n_ = 0;
};

inline double PeakMB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// A "Vm...:" figure of /proc/self/status in MB (VmRSS: resident now, VmHWM:
// the resident peak), or -1 when there is none.
inline double StatusMB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
  return -1;
}

// The resident size in MB once the allocator has handed back to the
// kernel what is free: what the process holds, not what earlier work left
// cached in the heap.
inline double HeldMB() {
  malloc_trim(0);
  return StatusMB("VmRSS");
}

// Starts the resident peak (VmHWM) again from the resident size now, so
// that what runs next is measured apart from what the process held before
// (the benchmark's own copy of its input, earlier benchmarks). False when
// the kernel does not offer it.
inline bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// bytes written to $TMPDIR (or /tmp) as "nadro-<bench>-bench-<name>-<pid>.jsonl".
inline std::string WriteTemp(const std::string& bench, const std::string& name, const std::string& bytes) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/nadro-" + bench + "-bench-" + name + "-" +
                        std::to_string(getpid()) + ".jsonl";
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

}  // namespace benchtranscript
