/*
 * Gives a terminal one lasting stream while the sockets behind it come and go. Read waits for a
 * close, injected text or a socket, filters what the socket delivers, and keeps in spill_ what
 * does not fit the caller's buffer. The lock covers the socket pointer, the injected text, the
 * closed flag and the size; socket calls are made outside it. Filter and spill state has no lock,
 * so there must be just one reader.
 */
#include "internal/screens/session/stream.h"

#include <algorithm>
#include <cstring>

namespace nadro::screens::session {

streamConn::streamConn(Options o) : o_(std::move(o)) {
  if (o_.clipboard) clip_.emplace(o_.clipboard);
  if (!o_.snapshotToken.empty()) snap_.emplace(o_.snapshotToken, o_.restore);
}

base::Result<size_t> streamConn::Write(std::string_view bytes) {
  Socket s = current();
  if (s) (void)s->Write(bytes);  // write errors are not the terminal's concern
  // Reports full success even with no socket installed; those bytes are dropped.
  return bytes.size();
}

base::Error streamConn::Resize(int cols, int rows) {
  Socket s;
  {
    std::lock_guard lock(mu_);
    // Stored even without a socket, so that install can pass the size on to the next one.
    cols_ = cols;
    rows_ = rows;
    s = cur_;
  }
  if (s && cols > 0 && rows > 0) (void)s->Resize(cols, rows);
  return {};
}

base::Error streamConn::Close() {
  if (Socket s = shut()) (void)s->Close();
  return {};
}

std::pair<int, int> streamConn::size() {
  std::lock_guard lock(mu_);
  return {cols_, rows_};
}

streamConn::Socket streamConn::current() {
  std::lock_guard lock(mu_);
  return cur_;
}

bool streamConn::install(Socket s) {
  int cols, rows;
  {
    std::unique_lock lock(mu_);
    if (closed_) {
      lock.unlock();
      (void)s->Close();
      return false;
    }
    cur_ = s;
    // Read under the same lock that publishes the socket: an earlier Resize is seen here, and a
    // later one finds the new socket itself.
    cols = cols_;
    rows = rows_;
    cond_.notify_all();
  }
  if (cols > 0 && rows > 0) (void)s->Resize(cols, rows);
  return true;
}

streamConn::Socket streamConn::detach() {
  std::lock_guard lock(mu_);
  return std::exchange(cur_, nullptr);
}

void streamConn::write(std::string_view bytes) {
  // An empty entry must not be queued: wait would report 0 injected bytes and no socket, and the
  // reader would then call Read on null.
  if (bytes.empty()) return;
  std::lock_guard lock(mu_);
  if (closed_) return;
  inject_.emplace_back(bytes);
  cond_.notify_all();
}

streamConn::Socket streamConn::shut() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cond_.notify_all();
  return std::exchange(cur_, nullptr);
}

streamConn::next streamConn::wait(char* buf, size_t n) {
  std::unique_lock lock(mu_);
  cond_.wait(lock, [&] { return closed_ || !inject_.empty() || cur_; });
  // Closing wins over queued text, which is then never delivered; queued text wins over the
  // socket.
  if (closed_) return {true, 0, nullptr};
  if (!inject_.empty()) {
    std::string& first = inject_.front();
    // With "hello" queued and n = 2, this hands out "he" and leaves "llo" at the front.
    size_t k = std::min(n, first.size());
    std::memcpy(buf, first.data(), k);
    if (k == first.size())
      inject_.pop_front();
    else
      first.erase(0, k);
    return {false, k, nullptr};
  }
  return {false, 0, cur_};
}

void streamConn::ended(const Socket& s, base::Error err) {
  bool current;
  {
    std::lock_guard lock(mu_);
    // A socket already detached or replaced is closed without a call to onEnd, so an old stream's
    // end is not taken for the current one's.
    current = cur_ == s;
    if (current) cur_ = nullptr;
  }
  (void)s->Close();
  if (current && o_.onEnd) o_.onEnd(s->Reason(), std::move(err));
}

size_t streamConn::takeSpill(char* buf, size_t n) {
  size_t k = std::min(n, spill_.size() - spillAt_);
  std::memcpy(buf, spill_.data() + spillAt_, k);
  spillAt_ += k;
  if (spillAt_ == spill_.size()) {
    spill_.clear();
    spillAt_ = 0;
  }
  return k;
}

base::Result<size_t> streamConn::Read(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  return snap_ ? readSnapshots(buf, n) : readPlain(buf, n);
}

base::Result<size_t> streamConn::readPlain(char* buf, size_t n) {
  if (spillAt_ < spill_.size()) return takeSpill(buf, n);
  for (;;) {
    next w = wait(buf, n);
    if (w.closed) return ErrStreamClosed;
    if (w.injected) return w.injected;
    auto r = w.sock->Read(buf, n);
    size_t got = 0;
    if (r)
      got = *r;
    else if (const size_t* k = base::As<size_t>(r.error()))
      got = *k;
    // An error can carry a count of final bytes; they are still delivered after the socket has
    // ended.
    got = std::min(got, n);
    if (!r) ended(w.sock, r.error());
    // The end of one socket is not the end of the stream: the loop waits for the next socket.
    if (got == 0) continue;
    if (o_.onOutput) o_.onOutput(std::string_view(buf, got));
    if (!clip_) return got;
    // A sequence cut off on the old socket must not join bytes from the new one.
    if (clipSock_ != w.sock) {
      clip_->reset();
      clipSock_ = w.sock;
    }
    scratch_.clear();
    clip_->feed(scratch_, std::string_view(buf, got));
    size_t k = std::min(n, scratch_.size());
    std::memcpy(buf, scratch_.data(), k);
    // If the filter yields 6 bytes and n is 4, 4 are returned now and 2 wait for the next Read.
    spill_.assign(scratch_, k);
    spillAt_ = 0;
    if (k) return k;
  }
}

void streamConn::process(const Socket& s, std::string_view bytes) {
  if (clipSock_ != s) {
    snap_->reset();
    if (clip_) clip_->reset();
    clipSock_ = s;
  }
  scratch_.clear();
  std::string_view rest = snap_->feed(scratch_, bytes);
  unread_.assign(rest);
  if (!scratch_.empty() && o_.onOutput) o_.onOutput(scratch_);
  if (clip_ && !scratch_.empty()) {
    spill_.clear();
    clip_->feed(spill_, scratch_);
  } else {
    std::swap(spill_, scratch_);
  }
  spillAt_ = 0;
}

base::Result<size_t> streamConn::readSnapshots(char* buf, size_t n) {
  if (buf_.empty()) buf_.resize(65536);
  while (spillAt_ >= spill_.size()) {
    // Reached only when the spill is used up, so output ahead of a snapshot has been returned
    // before restore runs, and unread_ is processed after it.
    if (auto r = snap_->takeReady()) {
      if (snap_->restore()) snap_->restore()(std::move(*r));
    }
    if (!unread_.empty()) {
      // Moved to a local because process assigns unread_ while still reading these bytes.
      std::string bytes = std::move(unread_);
      unread_.clear();
      process(Socket(clipSock_), bytes);
      continue;
    }
    next w = wait(buf, n);
    if (w.closed) return ErrStreamClosed;
    if (w.injected) return w.injected;
    auto r = w.sock->Read(buf_.data(), buf_.size());
    size_t got = 0;
    if (r)
      got = *r;
    else if (const size_t* k = base::As<size_t>(r.error()))
      got = *k;
    got = std::min(got, buf_.size());
    // Done before ended, so onOutput sees the last bytes before onEnd is called.
    if (got) process(w.sock, std::string_view(buf_.data(), got));
    if (!r) ended(w.sock, r.error());
  }
  return takeSpill(buf, n);
}

}  // namespace nadro::screens::session
