/*
 * Turns FSEvents streams into the framework's file notices. Add checks a directory, creates a
 * stream for it and registers its record; the system then calls streamCallback on one serial
 * queue, where noticeOf translates or drops each event and deliver buffers the rest for Wait. The
 * function table has to be loaded before a path is resolved or a stream made, which newFileWatch
 * sees to. Records are shared with the queue, so stop drains it before a record may be destroyed.
 */
#include "ruvo/internal/darwin/watch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/os/file.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/cf.h"
#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/darwin/objc.h"

namespace ruvo::darwin {
namespace {

using Callback = void (*)(const void*, void*, size_t, void*, const uint32_t*, const uint64_t*);

// Entry points found at run time, null until doLoad has filled them. The queue is made last, and
// loadFSEvents takes it as the sign of success.
struct fsEvents {
  void* (*streamCreate)(const void*, Callback, fseContext*, const void*, uint64_t, double, uint32_t) = nullptr;
  uint8_t (*streamStart)(void*) = nullptr;
  void (*streamStop)(void*) = nullptr;
  void (*streamInvalidate)(void*) = nullptr;
  void (*streamRelease)(void*) = nullptr;
  void (*streamSetDispatchQueue)(void*, void*) = nullptr;
  const void* (*stringCreateWithCString)(const void*, const char*, uint32_t) = nullptr;
  const void* (*arrayCreate)(const void*, const void**, long, const void*) = nullptr;
  const void* typeArrayCallBacks = nullptr;
  void* (*queueCreate)(const char*, const void*) = nullptr;
  void (*syncF)(void*, void*, void (*)(void*)) = nullptr;
  char* (*realpath)(const char*, char*) = nullptr;
  void* queue = nullptr;
};

fsEvents fse;

// Guards streamRegistry, which Add and stop change while the callback reads it on the queue.
std::mutex registryMu;
// Keyed by the context's info pointer, which is the record's own address. The callback looks it up
// instead of trusting it, so an event for an erased record is dropped.
std::map<void*, fseStream*> streamRegistry;

constexpr uint32_t kUTF8 = 0x08000100;
constexpr uint64_t kSinceNow = 0xFFFFFFFFFFFFFFFFull;
constexpr uint32_t kCreateFlags = 0x16;  // NoDefer | WatchRoot | FileEvents

// Does nothing itself: running it synchronously on the serial queue returns once everything queued
// earlier has finished.
void barrier(void*) {}

// The event's notice, when it gives one.
std::optional<platform::FileWatchNotice> noticeOf(const fseStream& s, const char* path, uint32_t flags) {
  // The closing slash keeps a sibling out: with "/a/b" watched, "/a/bc" does not match "/a/b/".
  std::string prefix = s.path;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::string_view p(path);
  std::string name;
  // With "/a/b" watched, "/a/b/c.txt" gives the name "c.txt" and "/a/b" itself an empty name; any
  // other path gives no notice.
  if (p.size() > prefix.size() && p.substr(0, prefix.size()) == prefix)
    name = std::string(p.substr(prefix.size()));
  else if (p != s.path)
    return std::nullopt;
  platform::FileWatchNotice n;
  n.Target = s.id;
  n.Kind = platform::FileWatchKind::Changed;
  // The four lowest flags mean that events were lost or must be rescanned. They are tested before
  // the depth filter, so a loss deeper down is still reported, without a name.
  if (flags & 0xF) {
    n.Err = platform::ErrWatchOverflow();
    return n;
  }
  if (!s.subtree && name.find('/') != std::string::npos) return std::nullopt;
  if (flags & 0x10) return std::nullopt;
  n.Name = std::move(name);
  // The watched root itself was moved or removed; this stays a plain Changed whatever other bits
  // are set.
  if (flags & 0x20) return n;
  if (flags & 0x80) {
    n.Kind = platform::FileWatchKind::Unmount;
    return n;
  }
  // Write needs a modified file and no sign of creation, removal, renaming or mounting, because
  // FSEvents may merge several changes into one event: 0x11000 is a Write, while 0x11100, also
  // created, stays Changed.
  if (!(flags & 0x40) && !(flags & (0x100 | 0x200 | 0x800)) && (flags & 0x1000) && (flags & 0x10000))
    n.Kind = platform::FileWatchKind::Write;
  return n;
}

void streamCallback(const void*, void* info, size_t count, void* paths, const uint32_t* flags, const uint64_t*) {
  if (!info) return;
  fseStream* s;
  {
    // The lock covers only the lookup. The record stays valid afterwards because stop waits for
    // the queue before it erases and frees anything.
    std::lock_guard lk(registryMu);
    auto it = streamRegistry.find(info);
    if (it == streamRegistry.end()) return;
    s = it->second;
  }
  auto** cpaths = static_cast<const char**>(paths);
  for (size_t i = 0; i < count; ++i) {
    if (!cpaths[i]) continue;
    if (auto n = noticeOf(*s, cpaths[i], flags[i])) s->driver->deliver(std::move(*n));
  }
}

template <typename F>
void bindIn(F& out, void* lib, void* fallback, const char* name) {
  // Tries the given library first and falls back to the second handle; a null lib goes straight to
  // the fallback.
  void* p = lib ? loaderSymbol(lib, name) : nullptr;
  if (!p) p = mustDlsym(fallback, name);
  out = reinterpret_cast<F>(p);
}

void doLoad() {
  load();
  void* lib = loaderOpen("/System/Library/Frameworks/CoreServices.framework/Frameworks/FSEvents.framework/FSEvents", 10);
  bindIn(fse.streamCreate, lib, coreServicesLib, "FSEventStreamCreate");
  bindIn(fse.streamStart, lib, coreServicesLib, "FSEventStreamStart");
  bindIn(fse.streamStop, lib, coreServicesLib, "FSEventStreamStop");
  bindIn(fse.streamInvalidate, lib, coreServicesLib, "FSEventStreamInvalidate");
  bindIn(fse.streamRelease, lib, coreServicesLib, "FSEventStreamRelease");
  bindIn(fse.streamSetDispatchQueue, lib, coreServicesLib, "FSEventStreamSetDispatchQueue");
  bindIn(fse.stringCreateWithCString, nullptr, coreFoundationLib, "CFStringCreateWithCString");
  bindIn(fse.arrayCreate, nullptr, coreFoundationLib, "CFArrayCreate");
  fse.typeArrayCallBacks = mustDlsym(coreFoundationLib, "kCFTypeArrayCallBacks");
  bindIn(fse.queueCreate, nullptr, nullptr, "dispatch_queue_create");
  bindIn(fse.syncF, nullptr, nullptr, "dispatch_sync_f");
  // This variant accepts a null buffer and allocates the result, which canonicalPath relies on.
  void* rp = loaderSymbol(nullptr, "realpath$DARWIN_EXTSN");
  fse.realpath = reinterpret_cast<char* (*)(const char*, char*)>(rp ? rp : mustDlsym(nullptr, "realpath"));
  fse.queue = fse.queueCreate("ruvo.watch", nullptr);
}

// Device and inode together identify a file; information without system data never matches.
bool sameFile(const platform::FileInfo& info, const struct stat& st) {
  return info.System && info.Device == uint64_t(st.st_dev) && info.Inode == uint64_t(st.st_ino);
}

}  // namespace

bool loadFSEvents() {
  static std::once_flag once;
  std::call_once(once, doLoad);
  return fse.queue != nullptr;
}

// The system allocates the answer: a path may be longer than any fixed
// buffer (PATH_MAX is 4096 here).
std::string canonicalPath(const std::string& path) {
  char* real = fse.realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

fseWatch::~fseWatch() { Close(); }

base::Error fseWatch::Add(const platform::FileWatchTarget& target) {
  if (!target.Directory) return platform::Unsupported();
  std::string path = canonicalPath(target.Path);
  for (auto& [id, s] : streams) {
    if (path == s->path) return {};
    // A directory below a subtree stream is already covered; below a
    // stream of direct children only, it needs its own.
    if (s->subtree && path.size() > s->path.size() && path.compare(0, s->path.size(), s->path) == 0 &&
        (s->path.back() == '/' || path[s->path.size()] == '/'))
      return {};
  }
  // The path is already resolved, so lstat shows a link put in its place since then as a link, and
  // the identity check refuses it.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return base::os::NewPathError("lstat", path, errno);
  if (!sameFile(target.Info, st)) return base::Error::New("watch target identity changed");
  const void* str = fse.stringCreateWithCString(nullptr, path.c_str(), kUTF8);
  if (!str) return base::Error::New("cannot make the watch path a CFString");
  const void* arr = fse.arrayCreate(nullptr, &str, 1, fse.typeArrayCallBacks);
  if (!arr) {
    CFRelease(str);
    return base::Error::New("cannot make the watch paths a CFArray");
  }
  // Held by pointer so that its address stays the same when it moves into the map: FSEvents and
  // the registry both know the record by it.
  auto rec = std::make_unique<fseStream>();
  rec->id = target.ID;
  rec->path = path;
  rec->subtree = target.Subtree;
  rec->driver = this;
  rec->context.info = rec.get();
  rec->stream = fse.streamCreate(nullptr, streamCallback, &rec->context, arr, kSinceNow, 0.01, kCreateFlags);
  CFRelease(arr);
  CFRelease(str);
  if (!rec->stream) return base::Error::New("cannot create an FSEventStream");
  {
    // Registered before the stream starts, so its first event already finds the record.
    std::lock_guard lk(registryMu);
    streamRegistry[rec->context.info] = rec.get();
  }
  fse.streamSetDispatchQueue(rec->stream, fse.queue);
  if (!fse.streamStart(rec->stream)) {
    // started is still false here, so stop skips the stop call but still invalidates, unregisters
    // and releases.
    stop(*rec);
    return base::Error::New("cannot start an FSEventStream");
  }
  rec->started = true;
  // A second Add under a live id replaces its stream.
  if (auto old = streams.find(target.ID); old != streams.end()) stop(*old->second);
  // The new stream is already running when the old one ends, so replacing leaves no gap between
  // them.
  streams[target.ID] = std::move(rec);
  return {};
}

// The order matters: no new events, then invalidate, then wait for running callbacks, then
// unregister and release. The wait happens without registryMu, which a callback may need. It must
// not be called on the watch queue, where waiting for itself would deadlock. A second call finds a
// null stream and returns.
void fseWatch::stop(fseStream& s) {
  if (!s.stream) return;
  if (s.started) {
    fse.streamStop(s.stream);
    s.started = false;
  }
  fse.streamInvalidate(s.stream);
  fse.syncF(fse.queue, nullptr, barrier);
  {
    std::lock_guard lk(registryMu);
    streamRegistry.erase(s.context.info);
  }
  fse.streamRelease(s.stream);
  s.stream = nullptr;
}

void fseWatch::Remove(uint64_t id) {
  auto it = streams.find(id);
  if (it == streams.end()) return;
  stop(*it->second);
  streams.erase(it);
}

void fseWatch::Close() {
  for (auto& [id, s] : streams) stop(*s);
  streams.clear();
}

void fseWatch::deliver(platform::FileWatchNotice n) {
  {
    std::lock_guard lk(mu);
    // With 4096 notices waiting, the next one is dropped and only the flag records it, so memory
    // stays bounded.
    if (notices.size() >= kMaxWatchNotices)
      overflow = true;
    else
      notices.push_back(std::move(n));
  }
  Wake();
}

void fseWatch::Wake() {
  {
    // The flag keeps a wake that comes before Wait starts; several wakes before one Wait merge
    // into one.
    std::lock_guard lk(wakeMu_);
    signalled_ = true;
  }
  wakeCv_.notify_one();
}

base::Result<std::vector<platform::FileWatchNotice>> fseWatch::Wait() {
  {
    std::unique_lock lk(wakeMu_);
    wakeCv_.wait(lk, [&] { return signalled_; });
    // Cleared before the buffer is taken: a notice arriving in between signals again, so at worst
    // a later Wait returns an empty list.
    signalled_ = false;
  }
  std::vector<platform::FileWatchNotice> out;
  std::lock_guard lk(mu);
  out.swap(notices);
  // After an overflow the buffered notices are incomplete, so they are discarded for a single one
  // with target 0.
  if (overflow) {
    overflow = false;
    platform::FileWatchNotice n;
    n.Target = 0;
    n.Kind = platform::FileWatchKind::Changed;
    n.Err = platform::ErrWatchOverflow();
    return std::vector<platform::FileWatchNotice>{n};
  }
  return out;
}

base::Result<std::shared_ptr<platform::FileWatch>> newFileWatch(
    std::function<void(const platform::FileWatchNotice&)> notify) {
  if (!loadFSEvents()) return base::Error::New("cannot create the watch dispatch queue");
  auto w = watchdriver::New(std::make_shared<fseWatch>(), std::move(notify));
  return std::shared_ptr<platform::FileWatch>(std::move(w));
}

}  // namespace ruvo::darwin

namespace ruvo::darwin {

base::Result<std::shared_ptr<platform::FileWatch>> Backend::NewFileWatch(
    std::function<void(const platform::FileWatchNotice&)> notify) {
  return newFileWatch(std::move(notify));
}

}  // namespace ruvo::darwin
