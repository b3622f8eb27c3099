/*
 * Calls from other threads become commands in a locked queue, each followed by a driver wake; one
 * background thread takes the whole queue, applies it to the driver, then blocks in the driver's
 * wait and hands the result to the callback. That thread ends when it sees the closed flag or when
 * a wait fails, and both ways close the driver once.
 */
#include "ruvo/internal/watchdriver/watchdriver.h"

namespace ruvo::watchdriver {

const base::Error& ErrClosed() {
  static const base::Error e = base::Error::New("file watch closed");
  return e;
}

Watch::Watch(std::shared_ptr<Driver> driver, Notify notify)
    : driver_(std::move(driver)), notify_(std::move(notify)) {}

std::shared_ptr<Watch> New(std::shared_ptr<Driver> driver, Watch::Notify notify) {
  std::shared_ptr<Watch> w(new Watch(std::move(driver), std::move(notify)));
  w->task_ = std::thread([raw = w.get()] { raw->loop(); });
  return w;
}

Watch::~Watch() {
  Close();
  if (task_.joinable()) task_.join();
}

bool Watch::send(Command c) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(c));
  }
  driver_->Wake();
  return true;
}

base::Error Watch::Add(const platform::FileWatchTarget& target) {
  auto reply = std::make_shared<Reply>();
  if (!send(Command{target, 0, reply})) return ErrClosed();
  // The reply, or the end of the loop, whichever comes first.
  std::unique_lock lock(mu_);
  // A command swapped out together with the closed flag is never answered, so done_ is what frees
  // its caller, who then gets ErrClosed.
  doneCv_.wait(lock, [&] { return reply->err.has_value() || done_; });
  return reply->err ? *reply->err : ErrClosed();
}

void Watch::Remove(uint64_t id) { send(Command{{}, id, nullptr}); }

void Watch::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  driver_->Wake();
  std::unique_lock lock(mu_);
  if (task_.get_id() == std::this_thread::get_id()) return;  // from notify: cannot wait for itself
  doneCv_.wait(lock, [&] { return done_; });
}

void Watch::finish() {
  // The driver is closed before done_ is set, so a Close that waited returns with the driver
  // already closed.
  driver_->Close();
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  doneCv_.notify_all();
}

void Watch::loop() {
  for (;;) {
    std::vector<Command> cmds;
    bool closed;
    {
      std::lock_guard lock(mu_);
      cmds.swap(queue_);
      closed = closed_;
    }
    if (closed) {
      finish();
      return;
    }
    for (auto& c : cmds) {
      if (c.reply) {
        base::Error err = driver_->Add(c.target);
        {
          std::lock_guard lock(mu_);
          c.reply->err = err;
        }
        doneCv_.notify_all();
      } else {
        driver_->Remove(c.remove);
      }
    }
    auto notices = driver_->Wait();
    if (notices.ok()) {
      for (const auto& n : *notices) notify_(n);
      continue;
    }
    {
      std::lock_guard lock(mu_);
      // Set before the last notice, so an Add made from the callback is refused at once.
      closed_ = true;
    }
    platform::FileWatchNotice last;
    last.Target = 0;
    last.Kind = platform::FileWatchKind{};
    last.Err = notices.error();
    notify_(last);
    finish();
    return;
  }
}

}  // namespace ruvo::watchdriver
