#include "compat/system/fsevents.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/thread_pool.h"
#include "compat/objc/dl.h"

// A serial queue without a thread of its own: while it has work, one task
// on the background pool runs it in order.
struct compat_dispatch_queue {
  std::string label;
  std::mutex mu;
  std::deque<std::function<void()>> work;
  bool draining = false;
};

namespace compat::system {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPending = 4096;
constexpr uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

void runQueue(dispatch_queue_t q) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(q->mu);
      if (q->work.empty()) {
        q->draining = false;
        return;
      }
      fn = std::move(q->work.front());
      q->work.pop_front();
    }
    fn();
  }
}

void enqueue(dispatch_queue_t q, std::function<void()> fn) {
  {
    std::lock_guard lk(q->mu);
    q->work.push_back(std::move(fn));
    if (q->draining) return;
    q->draining = true;
  }
  // Run here when the pool has shut down (the process is ending).
  if (!base::BackgroundPool().Submit([q] { runQueue(q); })) runQueue(q);
}

std::atomic<uint64_t> nextEventId{1};

struct Stream {
  FSEventStreamCallback callback = nullptr;
  FSEventStreamContext context{};
  std::string root;
  double latency = 0;
  uint32_t flags = 0;
  dispatch_queue_t queue = nullptr;
  FSEventStreamRef ref = nullptr;
  // Set by Start, cleared by Stop and Invalidate; checked on the queue
  // before each callback.
  std::atomic<bool> live{false};
  bool stopped = false;  // never starts again
  bool watching = false;  // holds watches on the shared inotify instance

  // Under the reader's lock.
  std::unordered_map<int, std::string> dirs;  // watch → path below the root ("" for the root)
  std::map<uint32_t, std::string> movedFrom;  // directories moved out, by cookie, within one read
  std::vector<std::pair<std::string, uint32_t>> pending;
  std::unordered_map<std::string, size_t> pendingIndex;
  bool dropped = false;
  Clock::time_point lastSend{};
  bool due = false;  // pending must go out at lastSend + latency
};

struct Handle {
  std::shared_ptr<Stream> s;
  std::atomic<int> refs{1};
};

Stream& streamOf(FSEventStreamRef ref) { return *reinterpret_cast<Handle*>(ref)->s; }

std::string join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

std::string fullPath(const Stream& s, const std::string& rel) { return rel.empty() ? s.root : s.root + "/" + rel; }

void note(Stream& s, const std::string& rel, uint32_t flags) {
  if (s.dropped) return;
  std::string path = fullPath(s, rel);
  auto it = s.pendingIndex.find(path);
  if (it != s.pendingIndex.end()) {
    s.pending[it->second].second |= flags;
    return;
  }
  if (s.pending.size() >= kMaxPending) {
    s.dropped = true;
    return;
  }
  s.pendingIndex.emplace(path, s.pending.size());
  s.pending.emplace_back(std::move(path), flags);
}

void drop(Stream& s) { s.dropped = true; }

// The process's one inotify instance, shared by every stream: the kernel
// allows few instances per user (128 by default) but many watches each.
// A watch descriptor names a directory, whoever added it, so the streams
// holding each one are counted and it goes when the last lets it go.
// Guarded by the reader's lock.
struct Watches {
  int fd = -1;
  std::unordered_map<int, std::vector<Stream*>> holders;

  // Watches path for s; the descriptor, or -1 with errno set.
  int add(Stream& s, const std::string& path) {
    int wd = inotify_add_watch(fd, path.c_str(), kDirMask);
    if (wd < 0) return -1;
    auto& h = holders[wd];
    if (std::find(h.begin(), h.end(), &s) == h.end()) h.push_back(&s);
    return wd;
  }

  void release(Stream& s, int wd) {
    auto it = holders.find(wd);
    if (it == holders.end()) return;
    std::erase(it->second, &s);
    if (!it->second.empty()) return;
    holders.erase(it);
    inotify_rm_watch(fd, wd);
  }
};

Watches& watches() {
  static Watches* w = new Watches;
  return *w;
}

// Watches rel and, when scan, every directory below it; entries found are
// reported as created when report is set (they may predate the watch).
void watchTree(Stream& s, const std::string& rel, bool report) {
  std::string path = fullPath(s, rel);
  int wd = watches().add(s, path);
  if (wd < 0) {
    if (errno == ENOSPC || errno == ENOMEM) drop(s);
    return;
  }
  s.dirs[wd] = rel;
  DIR* d = opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> subdirs;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool dir = e->d_type == DT_DIR;
    if (report) note(s, join(rel, name), kFSEventStreamEventFlagItemCreated |
                                             (dir ? kFSEventStreamEventFlagItemIsDir : kFSEventStreamEventFlagItemIsFile));
    if (dir) subdirs.push_back(join(rel, name));
  }
  closedir(d);
  for (auto& sub : subdirs) watchTree(s, sub, report);
}

bool under(const std::string& rel, const std::string& dir) {
  return rel == dir || (rel.size() > dir.size() && rel.compare(0, dir.size(), dir) == 0 && rel[dir.size()] == '/');
}

void forgetTree(Stream& s, const std::string& dir) {
  for (auto it = s.dirs.begin(); it != s.dirs.end();) {
    if (under(it->second, dir)) {
      watches().release(s, it->first);
      it = s.dirs.erase(it);
    } else {
      ++it;
    }
  }
}

void moveTree(Stream& s, const std::string& from, const std::string& to) {
  for (auto& [wd, rel] : s.dirs)
    if (under(rel, from)) rel = to + rel.substr(from.size());
}

// Notes one event for a stream holding its watch.
void handle(Stream& s, const inotify_event* ev) {
  auto it = s.dirs.find(ev->wd);
  if (it == s.dirs.end()) return;
  std::string dir = it->second;
  bool isRoot = dir.empty();
  if (ev->mask & IN_IGNORED) {
    s.dirs.erase(it);
    return;
  }
  if (ev->mask & IN_UNMOUNT) {
    if (isRoot) note(s, "", kFSEventStreamEventFlagUnmount);
    return;
  }
  if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
    if (isRoot) note(s, "", kFSEventStreamEventFlagRootChanged);
    return;
  }
  if (ev->len == 0) return;
  std::string rel = join(dir, ev->name);
  bool isDir = ev->mask & IN_ISDIR;
  uint32_t type = isDir ? kFSEventStreamEventFlagItemIsDir : kFSEventStreamEventFlagItemIsFile;
  if (ev->mask & IN_CREATE) {
    note(s, rel, kFSEventStreamEventFlagItemCreated | type);
    if (isDir) watchTree(s, rel, true);
  }
  if (ev->mask & IN_DELETE) note(s, rel, kFSEventStreamEventFlagItemRemoved | type);
  if (ev->mask & IN_MOVED_FROM) {
    note(s, rel, kFSEventStreamEventFlagItemRenamed | type);
    if (isDir) s.movedFrom[ev->cookie] = rel;
  }
  if (ev->mask & IN_MOVED_TO) {
    note(s, rel, kFSEventStreamEventFlagItemRenamed | type);
    if (isDir) {
      auto m = s.movedFrom.find(ev->cookie);
      if (m != s.movedFrom.end()) {
        moveTree(s, m->second, rel);
        s.movedFrom.erase(m);
      } else {
        watchTree(s, rel, false);
      }
    }
  }
  if (ev->mask & IN_MODIFY) note(s, rel, kFSEventStreamEventFlagItemModified | type);
  if (ev->mask & IN_ATTRIB) note(s, rel, kFSEventStreamEventFlagItemInodeMetaMod | type);
}

// Reads what the shared inotify instance holds and notes it for the
// streams that hold each watch.
void readEvents(const std::vector<std::shared_ptr<Stream>>& streams) {
  Watches& w = watches();
  alignas(inotify_event) char buf[64 * 1024];
  std::vector<Stream*> to;
  for (;;) {
    ssize_t n = read(w.fd, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        // Lost events may belong to any stream.
        for (auto& s : streams) drop(*s);
        continue;
      }
      auto it = w.holders.find(ev->wd);
      if (it == w.holders.end()) continue;
      // Handling may add or let go of watches: the holders are copied.
      to = it->second;
      if (ev->mask & IN_IGNORED) w.holders.erase(it);
      for (Stream* s : to) handle(*s, ev);
    }
  }
  // Directories moved out of the tree: their watches go.
  for (auto& s : streams) {
    for (auto& [cookie, rel] : s->movedFrom) forgetTree(*s, rel);
    s->movedFrom.clear();
  }
}

void send(const std::shared_ptr<Stream>& sp) {
  Stream& s = *sp;
  if (s.dropped) {
    s.pending.clear();
    s.pendingIndex.clear();
    s.pending.emplace_back(s.root, kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagUserDropped);
    s.dropped = false;
  }
  if (s.pending.empty()) return;
  auto batch = std::make_shared<std::vector<std::pair<std::string, uint32_t>>>(std::move(s.pending));
  s.pending.clear();
  s.pendingIndex.clear();
  s.lastSend = Clock::now();
  s.due = false;
  enqueue(s.queue, [sp, batch] {
    if (!sp->live.load()) return;
    std::vector<const char*> paths;
    std::vector<FSEventStreamEventFlags> flags;
    std::vector<FSEventStreamEventId> ids;
    for (auto& [path, f] : *batch) {
      paths.push_back(path.c_str());
      flags.push_back(f);
      ids.push_back(nextEventId.fetch_add(1));
    }
    sp->callback(sp->ref, sp->context.info, paths.size(), paths.data(), flags.data(), ids.data());
  });
}

// The one reader of every started stream.
class Reader {
 public:
  static Reader& Get() {
    static Reader* r = new Reader;
    return *r;
  }

  // Watches the stream's tree and serves it; false when not even its root
  // could be watched.
  bool Add(std::shared_ptr<Stream> s) {
    std::unique_lock lk(mu_);
    if (!startedLocked()) return false;
    Watches& w = watches();
    if (w.fd < 0) w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0) return false;
    watchTree(*s, "", false);
    if (s->dirs.empty()) return false;
    s->watching = true;
    streams_.push_back(std::move(s));
    changeLocked(lk);
    return true;
  }

  // Lets go of the stream's watches; returns once the reader no longer
  // touches the stream.
  void Remove(const std::shared_ptr<Stream>& s) {
    std::unique_lock lk(mu_);
    for (auto& [wd, rel] : s->dirs) watches().release(*s, wd);
    s->dirs.clear();
    s->watching = false;
    std::erase(streams_, s);
    changeLocked(lk);
  }

 private:
  Reader() = default;

  // The reader's thread starts with the first stream that can have its
  // wake-up descriptor: one refused (no descriptor left) is asked for again
  // at the next start instead of leaving a reader that can never be woken.
  bool startedLocked() {
    if (wake_ >= 0) return true;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    // Blocks in poll for the process's life: a thread of its own.
    base::KeepUntilExit(std::thread([this] { loop(); }));
    return true;
  }

  void changeLocked(std::unique_lock<std::mutex>& lk) {
    uint64_t gen = ++gen_;
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    cv_.wait(lk, [&] { return seen_ >= gen; });
  }

  void loop() {
    std::vector<std::shared_ptr<Stream>> streams;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lk(mu_);
        streams = streams_;
        seen_ = gen_;
        fds.assign(1, pollfd{wake_, POLLIN, 0});
        if (watches().fd >= 0) fds.push_back(pollfd{watches().fd, POLLIN, 0});
      }
      cv_.notify_all();
      int timeout = -1;
      auto now = Clock::now();
      for (auto& s : streams) {
        if (s->due) {
          auto at = s->lastSend + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s->latency));
          int ms = at <= now ? 0 : int(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
          if (timeout < 0 || ms < timeout) timeout = ms;
        } else if (s->dropped || !s->pending.empty()) {
          // Noted before the stream came to this loop (watches refused at
          // its start): served now, not at its first event.
          timeout = 0;
        }
      }
      int n = poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) continue;
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        (void)!read(wake_, &v, sizeof v);
      }
      // The lock keeps Remove waiting while streams are served.
      std::lock_guard lk(mu_);
      if (fds.size() > 1 && (fds[1].revents & POLLIN)) readEvents(streams_);
      now = Clock::now();
      for (auto& s : streams_) {
        if (s->pending.empty() && !s->dropped) continue;
        auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s->latency));
        bool quiet = now - s->lastSend >= window;
        if ((quiet && (s->flags & kFSEventStreamCreateFlagNoDefer) && !s->due) || (s->due && now >= s->lastSend + window)) {
          send(s);
        } else if (!s->due) {
          if (quiet) s->lastSend = now;
          s->due = true;
        }
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Stream>> streams_;
  uint64_t gen_ = 0, seen_ = 0;
  int wake_ = -1;
};

std::string cfText(CFStringRef s) {
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string out(size_t(size), '\0');
  if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8)) return {};
  out.resize(std::strlen(out.c_str()));
  return out;
}

void stop(Stream& s, const std::shared_ptr<Stream>& sp) {
  s.live = false;
  if (s.watching) Reader::Get().Remove(sp);
  s.stopped = true;
}

}  // namespace

void InstallFSEvents() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* lib : {kFSEventsPath, "/System/Library/Frameworks/CoreServices.framework/CoreServices"}) {
#define SYM(name) objc::RegisterSymbol(lib, #name, reinterpret_cast<void*>(&name))
      SYM(FSEventStreamCreate);
      SYM(FSEventStreamSetDispatchQueue);
      SYM(FSEventStreamStart);
      SYM(FSEventStreamStop);
      SYM(FSEventStreamInvalidate);
      SYM(FSEventStreamRelease);
#undef SYM
    }
    constexpr const char* kSystem = "/usr/lib/libSystem.B.dylib";
    objc::RegisterSymbol(kSystem, "dispatch_queue_create", reinterpret_cast<void*>(&dispatch_queue_create));
    objc::RegisterSymbol(kSystem, "dispatch_async_f", reinterpret_cast<void*>(&dispatch_async_f));
    objc::RegisterSymbol(kSystem, "dispatch_sync_f", reinterpret_cast<void*>(&dispatch_sync_f));
  });
}

}  // namespace compat::system

using namespace compat::system;

extern "C" {

dispatch_queue_t dispatch_queue_create(const char* label, const void*) {
  auto* q = new compat_dispatch_queue;
  q->label = label ? label : "";
  return q;
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  enqueue(queue, [context, work] { work(context); });
}

void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  enqueue(queue, [&] {
    work(context);
    std::lock_guard lk(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return done; });
}

FSEventStreamRef FSEventStreamCreate(CFAllocatorRef, FSEventStreamCallback callback, FSEventStreamContext* context,
                                     CFArrayRef paths, FSEventStreamEventId, CFTimeInterval latency,
                                     FSEventStreamCreateFlags flags) {
  if (!callback || !paths || CFArrayGetCount(paths) != 1) return nullptr;
  auto path = static_cast<CFStringRef>(CFArrayGetValueAtIndex(paths, 0));
  std::string root = path ? cfText(path) : "";
  if (root.empty()) return nullptr;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  auto* h = new Handle;
  h->s = std::make_shared<Stream>();
  h->s->callback = callback;
  if (context) h->s->context = *context;
  h->s->root = root;
  h->s->latency = latency > 0 ? latency : 0;
  h->s->flags = flags;
  h->s->ref = reinterpret_cast<FSEventStreamRef>(h);
  return h->s->ref;
}

void FSEventStreamSetDispatchQueue(FSEventStreamRef stream, dispatch_queue_t queue) {
  if (stream) streamOf(stream).queue = queue;
}

Boolean FSEventStreamStart(FSEventStreamRef stream) {
  if (!stream) return false;
  auto& sp = reinterpret_cast<Handle*>(stream)->s;
  Stream& s = *sp;
  if (!s.queue || s.stopped || s.watching) return false;
  s.live = true;
  if (Reader::Get().Add(sp)) return true;
  s.live = false;
  return false;
}

void FSEventStreamStop(FSEventStreamRef stream) {
  if (!stream) return;
  auto& sp = reinterpret_cast<Handle*>(stream)->s;
  stop(*sp, sp);
}

void FSEventStreamInvalidate(FSEventStreamRef stream) { FSEventStreamStop(stream); }

void FSEventStreamRelease(FSEventStreamRef stream) {
  if (!stream) return;
  auto* h = reinterpret_cast<Handle*>(stream);
  if (--h->refs > 0) return;
  stop(*h->s, h->s);
  delete h;
}

}  // extern "C"
