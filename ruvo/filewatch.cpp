/*
 * Holds the state that a watcher's reader and waiters share, and ends it once. addWaiter queues a
 * channel, stop answers the queued ones with its error or EOF, and the reader reports its end
 * through readerDone. The registry lists live watchers so that stopFileWatches can stop them and
 * wait for their readers.
 */
#include "ruvo/filewatch.h"

namespace ruvo {

namespace {

struct Registry {
  std::mutex mu;
  std::set<std::shared_ptr<FileWatcher>> live;
  bool closed = false;
};

Registry& registry() {
  // Not deleted, so the registry stays usable while static objects are destroyed at exit.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

const base::Error& ErrEndOfStream() {
  static const base::Error e = base::Error::New("EOF");
  return e;
}

FileWatcher::FileWatcher(MainLoop& loop, std::function<void()> cancel)
    : loop_(loop), cancel_(std::move(cancel)) {}

std::shared_ptr<ResultChan<WatchResult>> FileWatcher::addWaiter() {
  auto ch = std::make_shared<ResultChan<WatchResult>>();
  std::lock_guard lock(mu_);
  if (stopped_) {
    // A waiter queued after stop would get no answer, so it gets the final result at once.
    ch->put(WatchResult{{}, {}, err_ ? err_ : ErrEndOfStream()});
    return ch;
  }
  waiters_.push_back(ch);
  return ch;
}

void FileWatcher::addEvents(std::vector<FileEvent> events) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  batch_.insert(batch_.end(), events.begin(), events.end());
}

std::vector<FileEvent> FileWatcher::pending() {
  std::lock_guard lock(mu_);
  return batch_;
}

bool FileWatcher::stopped() {
  std::lock_guard lock(mu_);
  return stopped_;
}

void FileWatcher::stop(base::Error err, bool discard) {
  std::vector<std::shared_ptr<ResultChan<WatchResult>>> waiters;
  base::Error answer;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      if (discard) batch_.clear();
      return;
    }
    stopped_ = true;
    err_ = err;
    if (discard) batch_.clear();
    // Taken out under the lock, so no waiter is answered twice; delivery and cancel_ then run
    // without it.
    waiters.swap(waiters_);
    answer = err_ ? err_ : ErrEndOfStream();
  }
  for (auto& w : waiters) deliver(loop_, *w, WatchResult{{}, {}, answer});
  if (cancel_) cancel_();
}

void FileWatcher::readerDone() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  doneCv_.notify_all();
}

void FileWatcher::waitDone() {
  std::unique_lock lock(mu_);
  doneCv_.wait(lock, [&] { return done_; });
}

bool registerFileWatcher(const std::shared_ptr<FileWatcher>& w) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.closed) return false;
  r.live.insert(w);
  return true;
}

void unregisterFileWatcher(const std::shared_ptr<FileWatcher>& w) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.live.erase(w);
}

void stopFileWatches() {
  Registry& r = registry();
  std::vector<std::shared_ptr<FileWatcher>> live;
  {
    std::lock_guard lock(r.mu);
    r.closed = true;
    // Copied so that unregisterFileWatcher can take r.mu during the wait.
    live.assign(r.live.begin(), r.live.end());
  }
  // Stopping them all first lets the readers finish side by side.
  for (auto& w : live) w->stop({}, true);
  for (auto& w : live) w->waitDone();
}

}  // namespace ruvo
