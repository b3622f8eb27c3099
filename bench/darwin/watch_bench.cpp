// File watching: write-to-notice latency through the FSEvents driver beside
// a raw inotify loop in the same run, a burst of writes to one file (how
// many notices it becomes) and a burst of new files (how many were waiting
// at most; beyond 4096 one overflow notice stands for them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ruvo/internal/darwin/watch.h"

namespace {

namespace fs = std::filesystem;
namespace rp = ruvo::platform;
using ruvo::darwin::fseWatch;

std::string scratch() {
  std::string t = (fs::temp_directory_path() / "watch-bench-XXXXXX").string();
  if (!mkdtemp(t.data())) std::abort();
  return fs::canonical(t).string();
}

rp::FileWatchTarget target(const std::string& dir) {
  rp::FileWatchTarget t;
  t.ID = 1;
  t.Path = dir;
  t.Directory = true;
  struct stat st {};
  stat(dir.c_str(), &st);
  t.Info.System = true;
  t.Info.Device = st.st_dev;
  t.Info.Inode = st.st_ino;
  return t;
}

void touch(int fd) {
  if (write(fd, "x", 1) != 1) std::abort();
}

void BM_NoticeLatency(benchmark::State& state) {
  ruvo::darwin::loadFSEvents();
  std::string dir = scratch();
  fseWatch w;
  if (w.Add(target(dir))) std::abort();
  int fd = open((dir + "/f").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  for (auto _ : state) {
    touch(fd);
    (void)w.Wait();
    // Past the merge window, so the next write is again the first of a burst.
    state.PauseTiming();
    usleep(11000);
    state.ResumeTiming();
  }
  close(fd);
  w.Close();
  fs::remove_all(dir);
}
BENCHMARK(BM_NoticeLatency)->UseRealTime()->Iterations(200);

void BM_RawInotifyLatency(benchmark::State& state) {
  std::string dir = scratch();
  int in = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(in, dir.c_str(), IN_MODIFY);
  int fd = open((dir + "/f").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  char buf[4096];
  for (auto _ : state) {
    touch(fd);
    if (read(in, buf, sizeof buf) <= 0) std::abort();
  }
  close(fd);
  close(in);
  fs::remove_all(dir);
}
BENCHMARK(BM_RawInotifyLatency)->UseRealTime()->Iterations(200);

// 10,000 writes to one file: notices per burst (one per 10 ms at most).
void BM_OneFileBurst(benchmark::State& state) {
  ruvo::darwin::loadFSEvents();
  std::string dir = scratch();
  fseWatch w;
  if (w.Add(target(dir))) std::abort();
  int fd = open((dir + "/f").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  double notices = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) touch(fd);
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    usleep(30000);
    w.Wake();
    auto got = w.Wait();
    notices += double(got->size());
    state.counters["burst_ms"] = ms;
  }
  state.counters["notices"] = benchmark::Counter(notices, benchmark::Counter::kAvgIterations);
  close(fd);
  w.Close();
  fs::remove_all(dir);
}
BENCHMARK(BM_OneFileBurst)->UseRealTime()->Iterations(5);

// 10,000 new files uncollected: never more than 4096 wait; the rest is one
// overflow notice.
void BM_NewFiles(benchmark::State& state) {
  ruvo::darwin::loadFSEvents();
  double overflowed = 0, most = 0;
  for (auto _ : state) {
    std::string dir = scratch();
    fseWatch w;
    if (w.Add(target(dir))) std::abort();
    for (int i = 0; i < 10000; ++i) close(open((dir + "/n" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600));
    usleep(50000);
    {
      std::lock_guard lk(w.mu);
      most = std::max(most, double(w.notices.size()));
    }
    w.Wake();
    auto got = w.Wait();
    if (got->size() == 1 && (*got)[0].Err) overflowed++;
    w.Close();
    fs::remove_all(dir);
  }
  state.counters["pending_max"] = most;
  state.counters["overflow_notices"] = benchmark::Counter(overflowed, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NewFiles)->UseRealTime()->Iterations(3);

}  // namespace
