// File watching at the system's limits, each in a child of this program run
// in user and mount namespaces of its own (unshare), so that the limits and
// mounts it changes touch nothing outside: a watched file system that is
// unmounted, and a tree with more folders than inotify watches allowed.
// The kernel's own queue overflow is shown by a child stopped while its
// queue fills.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ruvo/internal/darwin/watch.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;
using namespace std::chrono_literals;

class Sink {
 public:
  void operator()(const rp::FileWatchNotice& n) {
    std::lock_guard lk(mu_);
    q_.push_back(n);
    cv_.notify_all();
  }
  std::optional<rp::FileWatchNotice> find(const std::function<bool(const rp::FileWatchNotice&)>& pred) {
    std::unique_lock lk(mu_);
    for (;;) {
      if (!cv_.wait_for(lk, 30s, [&] { return !q_.empty(); })) return std::nullopt;
      auto n = q_.front();
      q_.pop_front();
      if (pred(n)) return n;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<rp::FileWatchNotice> q_;
};

rp::FileWatchTarget dirTarget(uint64_t id, const std::string& p, bool subtree) {
  rp::FileWatchTarget t;
  t.ID = id;
  t.Path = p;
  t.Directory = true;
  t.Subtree = subtree;
  struct stat st {};
  if (stat(p.c_str(), &st) == 0) {
    t.Info.System = true;
    t.Info.Device = st.st_dev;
    t.Info.Inode = st.st_ino;
    t.Info.IsDir = true;
  }
  return t;
}

std::string self() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, size_t(n)) : "";
}

// Runs one of the children below as root of new user and mount namespaces;
// false (with the test skipped) when the system allows none.
void runChild(const char* name) {
  if (system("unshare -U -r -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user namespaces";
  std::string cmd = "unshare -U -r -m '" + self() +
                    "' --gtest_also_run_disabled_tests --gtest_filter=WatchLimits.DISABLED_" + name + " >&2";
  int st = system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << name;
}

TEST(WatchLimits, DISABLED_Unmounted) {
  testkit::TempDir dir{"watch-mount"};
  std::string mnt = dir.MakeDir("mnt").string();
  ASSERT_EQ(mount("none", mnt.c_str(), "tmpfs", 0, nullptr), 0);
  Sink sink;
  auto w = newFileWatch(std::ref(sink));
  ASSERT_TRUE(w.ok());
  ASSERT_FALSE((*w)->Add(dirTarget(3, mnt, false)));
  std::ofstream(mnt + "/x") << "1";
  ASSERT_TRUE(sink.find([](const rp::FileWatchNotice& n) { return n.Name == "x"; }));
  ASSERT_EQ(umount2(mnt.c_str(), 0), 0);
  auto n = sink.find([](const rp::FileWatchNotice& n) { return n.Kind == rp::FileWatchKind::Unmount; });
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Target, 3u);
  EXPECT_EQ(n->Name, "");
  (*w)->Close();
}

TEST(WatchLimits, DISABLED_OutOfWatches) {
  testkit::TempDir dir{"watch-limit"};
  for (int i = 0; i < 8; i++) dir.MakeDir("d" + std::to_string(i));
  // This namespace's user may hold four inotify watches: the tree needs nine.
  std::ofstream("/proc/sys/user/max_inotify_watches") << "4";
  Sink sink;
  auto w = newFileWatch(std::ref(sink));
  ASSERT_TRUE(w.ok());
  // The refused watches are reported as lost notices, not left silent:
  // for the first tree watched in the process and for one watched while
  // the event reader waits on the others.
  for (uint64_t id : {5, 6}) {
    SCOPED_TRACE(id);
    ASSERT_FALSE((*w)->Add(dirTarget(id, dir.path().string(), true)));
    auto n = sink.find([](const rp::FileWatchNotice& n) { return bool(n.Err); });
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Target, id);
    EXPECT_TRUE(base::Is(n->Err, rp::ErrWatchOverflow()));
    (*w)->Remove(id);
  }
  (*w)->Close();
}

// The kernel drops events past max_queued_events and queues one IN_Q_OVERFLOW
// instead; the loss must come out as the overflow notice, never as silence.
// The watch runs in a child that is stopped while a burst of renames (two
// events each, never merged) fills its queue past the limit, so the queue
// overflows without touching the machine-wide limit.
TEST(WatchLimits, DISABLED_QueueOverflowChild) {
  const char* root = std::getenv("NADRO_WATCH_ROOT");
  const char* ready = std::getenv("NADRO_WATCH_READY_FD");
  ASSERT_TRUE(root && ready);
  Sink sink;
  auto w = newFileWatch(std::ref(sink));
  ASSERT_TRUE(w.ok());
  ASSERT_FALSE((*w)->Add(dirTarget(7, root, false)));
  int fd = std::atoi(ready);
  ASSERT_EQ(write(fd, "r", 1), 1);
  close(fd);
  auto lost = sink.find([](const rp::FileWatchNotice& n) { return bool(n.Err); });
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->Target, 7u);
  EXPECT_TRUE(base::Is(lost->Err, rp::ErrWatchOverflow()));
  (*w)->Close();
}

TEST(WatchLimits, KernelQueueOverflowIsReportedAsLoss) {
  long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  ASSERT_GT(limit, 0);
  if (limit > (4 << 20)) GTEST_SKIP() << "the kernel queues " << limit << " events: too many renames to overflow it";
  testkit::TempDir dir{"watch-queue"};
  std::string root = dir.path().string();
  std::ofstream(root + "/a") << "1";
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string exe = self(), filter = "--gtest_filter=WatchLimits.DISABLED_QueueOverflowChild";
  std::string rootEnv = "NADRO_WATCH_ROOT=" + root, fdEnv = "NADRO_WATCH_READY_FD=" + std::to_string(p[1]);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    putenv(rootEnv.data());
    putenv(fdEnv.data());
    execl(exe.c_str(), exe.c_str(), "--gtest_also_run_disabled_tests", filter.c_str(), nullptr);
    _exit(127);
  }
  close(p[1]);
  auto reap = [&](int options) {
    int st = 0;
    return waitpid(pid, &st, options) == pid ? st : -1;
  };
  // Once the child watches the folder, it is stopped and the renames pile up.
  char c = 0;
  ssize_t got = read(p[0], &c, 1);
  close(p[0]);
  if (got != 1) {
    kill(pid, SIGKILL);
    reap(0);
    FAIL() << "the child never started watching";
  }
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  int st = reap(WUNTRACED);
  ASSERT_TRUE(st != -1 && WIFSTOPPED(st));
  for (long i = 0; i < limit / 2 + 64; i++) {
    std::string from = root + (i % 2 ? "/b" : "/a"), to = root + (i % 2 ? "/a" : "/b");
    ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
  }
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  auto end = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    st = reap(WNOHANG);
    if (st != -1 && (WIFEXITED(st) || WIFSIGNALED(st))) break;
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      reap(0);
      FAIL() << "the child did not end";
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child found no overflow notice";
}

TEST(WatchLimits, UnmountIsNoticed) { runChild("Unmounted"); }
TEST(WatchLimits, RefusedWatchesAreReportedAsLoss) { runChild("OutOfWatches"); }

}  // namespace
}  // namespace ruvo::darwin
