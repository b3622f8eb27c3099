#include "compat/system/fsevents.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "compat/system/runloop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, uint32_t>> got;
  int calls = 0;
};

void callback(ConstFSEventStreamRef, void* info, size_t n, void* paths, const FSEventStreamEventFlags* flags,
              const FSEventStreamEventId*) {
  auto* e = static_cast<Events*>(info);
  std::lock_guard lk(e->mu);
  e->calls++;
  for (size_t i = 0; i < n; ++i) e->got.emplace_back(static_cast<const char**>(paths)[i], flags[i]);
  e->cv.notify_all();
}

FSEventStreamRef makeStream(Events& e, const std::string& root, double latency, uint32_t flags) {
  CFStringRef s = CFStringCreateWithCString(nullptr, root.c_str(), kCFStringEncodingUTF8);
  CFArrayRef a = CFArrayCreate(nullptr, reinterpret_cast<const void**>(&s), 1, &kCFTypeArrayCallBacks);
  FSEventStreamContext ctx{0, &e, nullptr, nullptr, nullptr};
  FSEventStreamRef r = FSEventStreamCreate(nullptr, callback, &ctx, a, ~0ull, latency, flags);
  CFRelease(a);
  CFRelease(s);
  return r;
}

void noop(void*) {}

// Queues live as long as the process, as the app's do (there is no release
// for them); the tests share one.
dispatch_queue_t testQueue() {
  static dispatch_queue_t q = dispatch_queue_create("ruvo.test", nullptr);
  return q;
}

// A scratch folder, removed with its entries.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string t = (fs::temp_directory_path() / "fse-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    dir = fs::canonical(t);
  }
  ~Scratch() { fs::remove_all(dir); }
  void write(const std::string& name) { std::ofstream(dir / name) << ""; }
};

TEST(FSEvents, QueueRunsWorkInOrderAndSyncWaits) {
  dispatch_queue_t q = testQueue();
  std::vector<int> order;
  static std::vector<int>* out;
  out = &order;
  for (intptr_t i = 0; i < 50; ++i)
    dispatch_async_f(q, reinterpret_cast<void*>(i), [](void* c) { out->push_back(int(reinterpret_cast<intptr_t>(c))); });
  dispatch_sync_f(q, nullptr, noop);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
}

// A burst of one file's writes is merged into few callbacks; more entries
// than may wait become one event that asks for a rescan of the root.
TEST(FSEvents, MergingAndDropping) {
  compat::system::Install();
  dispatch_queue_t q = testQueue();
  Scratch dir;
  std::string root = dir.dir.string();

  Events burst;
  FSEventStreamRef r = makeStream(burst, root, 0.2, kFSEventStreamCreateFlagNoDefer | kFSEventStreamCreateFlagFileEvents);
  ASSERT_NE(r, nullptr);
  FSEventStreamSetDispatchQueue(r, q);
  ASSERT_TRUE(FSEventStreamStart(r));
  dir.write("f");
  {
    std::unique_lock lk(burst.mu);
    ASSERT_TRUE(burst.cv.wait_for(lk, 5s, [&] { return burst.calls == 1; }));
  }
  for (int i = 0; i < 1000; ++i) {
    std::ofstream f(dir.dir / "f", std::ios::app);
    f << i;
  }
  {
    std::unique_lock lk(burst.mu);
    ASSERT_TRUE(burst.cv.wait_for(lk, 5s, [&] { return burst.calls >= 2; }));
    EXPECT_LE(burst.calls, 3);  // the 1000 writes took well under 0.4 s
    EXPECT_EQ(burst.got[0].first, root + "/f");
    EXPECT_EQ(burst.got[1].first, root + "/f");
    EXPECT_TRUE(burst.got[1].second & kFSEventStreamEventFlagItemModified);
  }
  FSEventStreamStop(r);
  FSEventStreamInvalidate(r);
  dispatch_sync_f(q, nullptr, noop);
  int before;
  {
    std::lock_guard lk(burst.mu);
    before = burst.calls;
  }
  EXPECT_FALSE(FSEventStreamStart(r));  // a stopped stream stays stopped
  FSEventStreamRelease(r);

  // The window is long enough for all the writes to fall into it even on
  // an instrumented build; the stream is stopped and its queue drained
  // before anything is checked, so that no callback outlives `many`.
  Events many;
  r = makeStream(many, root, 5.0, kFSEventStreamCreateFlagFileEvents);
  FSEventStreamSetDispatchQueue(r, q);
  ASSERT_TRUE(FSEventStreamStart(r));
  for (int i = 0; i < 5000; ++i) dir.write("n" + std::to_string(i));
  bool called;
  {
    std::unique_lock lk(many.mu);
    called = many.cv.wait_for(lk, 20s, [&] { return many.calls > 0; });
  }
  FSEventStreamStop(r);
  FSEventStreamInvalidate(r);
  dispatch_sync_f(q, nullptr, noop);
  FSEventStreamRelease(r);
  ASSERT_TRUE(called);
  ASSERT_EQ(many.got.size(), 1u);
  EXPECT_EQ(many.got[0].first, root);
  EXPECT_TRUE(many.got[0].second & kFSEventStreamEventFlagMustScanSubDirs);
  std::lock_guard lk(burst.mu);
  EXPECT_EQ(burst.calls, before);  // nothing after the stop
}


// Waits until some callback of e named path.
bool sawPath(Events& e, const std::string& path) {
  std::unique_lock lk(e.mu);
  return e.cv.wait_for(lk, 30s, [&] {
    for (auto& [p, f] : e.got)
      if (p == path) return true;
    return false;
  });
}

int inotifyInstances() {
  int n = 0;
  for (auto& ent : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(ent.path(), ec).string() == "anon_inode:inotify") n++;
  }
  return n;
}

// Each stream watching its own folder: more streams than the kernel grants
// inotify instances to a user all start and all report.
TEST(FSEvents, MoreStreamsThanInotifyInstances) {
  compat::system::Install();
  long limit = 128;
  std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> limit;
  if (limit > 1024) GTEST_SKIP() << "the kernel grants " << limit << " inotify instances a user";
  const size_t count = size_t(limit) + 72;
  dispatch_queue_t q = testQueue();
  Scratch dir;
  std::vector<Events> events(count);
  std::vector<FSEventStreamRef> streams;
  for (size_t i = 0; i < count; ++i) {
    fs::create_directory(dir.dir / std::to_string(i));
    FSEventStreamRef r = makeStream(events[i], (dir.dir / std::to_string(i)).string(), 0, 0);
    ASSERT_NE(r, nullptr);
    FSEventStreamSetDispatchQueue(r, q);
    streams.push_back(r);
    ASSERT_TRUE(FSEventStreamStart(r)) << "stream " << i;
  }
  EXPECT_LE(inotifyInstances(), 1);
  for (size_t i : {size_t(0), count / 2, count - 1}) {
    SCOPED_TRACE(i);
    dir.write(std::to_string(i) + "/f");
    EXPECT_TRUE(sawPath(events[i], (dir.dir / std::to_string(i) / "f").string()));
  }
  for (auto r : streams) FSEventStreamRelease(r);
  dispatch_sync_f(q, nullptr, noop);
}

// Streams over the same folders share the kernel's watches: stopping one
// leaves the others reporting, for the folder and for one made later.
TEST(FSEvents, StreamsOverOneFolderStopApart) {
  compat::system::Install();
  dispatch_queue_t q = testQueue();
  Scratch dir;
  fs::create_directory(dir.dir / "sub");
  std::string root = dir.dir.string();
  struct Case {
    std::string stopped, kept;  // roots of the stopped and the kept stream
  };
  const Case cases[] = {{root, root}, {root + "/sub", root}, {root, root + "/sub"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.stopped + " stopped, " + c.kept + " kept");
    Events gone, kept;
    FSEventStreamRef a = makeStream(gone, c.stopped, 0, 0), b = makeStream(kept, c.kept, 0, 0);
    FSEventStreamSetDispatchQueue(a, q);
    FSEventStreamSetDispatchQueue(b, q);
    ASSERT_TRUE(FSEventStreamStart(a));
    ASSERT_TRUE(FSEventStreamStart(b));
    FSEventStreamStop(a);
    FSEventStreamRelease(a);
    std::string file = root + "/sub/f" + std::to_string(i);
    std::ofstream(file) << "";
    EXPECT_TRUE(sawPath(kept, file));
    fs::create_directory(c.kept + "/new");
    std::string late = c.kept + "/new/g";
    ASSERT_TRUE(sawPath(kept, c.kept + "/new"));
    std::ofstream(late) << "";
    EXPECT_TRUE(sawPath(kept, late));
    FSEventStreamRelease(b);
    dispatch_sync_f(q, nullptr, noop);
    fs::remove_all(c.kept + "/new");
    std::lock_guard lk(gone.mu);
    EXPECT_EQ(gone.calls, 0);
  }
}

}  // namespace
