// A scripted terminal socket shared by the session screen's stream and pool
// tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "internal/screens/session/stream.h"

namespace nadro::screens::session {

// A socket whose reads are handed out in the pieces the test queues; Close
// and End wake a blocked Read with an error, as a real socket does.
class FakeSocket : public ptySocket {
 public:
  explicit FakeSocket(std::string reason = "") : reason_(std::move(reason)) {}
  // Keeps each call's bytes as a piece of their own. A Read takes from one piece at most, so the
  // test decides exactly where the stream is cut.
  void Queue(std::string bytes) {
    std::lock_guard lock(mu_);
    reads_.push_back(std::move(bytes));
    cv_.notify_all();
  }
  void End() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // Counts calls rather than setting a flag, so a test can tell one close from two.
  base::Error Close() override {
    std::lock_guard lock(mu_);
    ++closes_;
    cv_.notify_all();
    return {};
  }
  // Blocks until there is a piece, an end or a close. Queued pieces are handed out first, even
  // after End or Close; only an empty queue gives an error, and a close outranks an end in its
  // message.
  base::Result<size_t> Read(char* buf, size_t n) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !reads_.empty() || ended_ || closes_; });
    if (reads_.empty()) return base::Error::New(closes_ ? "use of closed socket" : "EOF");
    std::string& r = reads_.front();
    size_t k = std::min(n, r.size());
    std::copy_n(r.data(), k, buf);
    // What did not fit stays at the front: a piece of 5 bytes read with n = 3 gives 3 bytes, then
    // 2.
    r.erase(0, k);
    if (r.empty()) reads_.pop_front();
    return k;
  }
  std::string Reason() override { return reason_; }
  base::Error Resize(int cols, int rows) override {
    std::lock_guard lock(mu_);
    sizes_.emplace_back(cols, rows);
    return {};
  }
  base::Error Scroll(bool, int) override { return {}; }
  base::Error Select(const std::string& pane) override {
    std::lock_guard lock(mu_);
    selects_.push_back(pane);
    return {};
  }
  std::vector<std::string> selects() {
    std::lock_guard lock(mu_);
    return selects_;
  }
  // Records the bytes and then fails, so a test can check both what was sent and how the caller
  // treats the error.
  base::Result<size_t> Write(std::string_view b) override {
    std::lock_guard lock(mu_);
    written_ += b;
    return base::Error::New("broken pipe");
  }
  int closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }
  std::vector<std::pair<int, int>> sizes() {
    std::lock_guard lock(mu_);
    return sizes_;
  }
  std::string written() {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  // Guards all the state below except reason_, which is set in the constructor and not changed
  // afterwards.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> reads_;
  bool ended_ = false;
  int closes_ = 0;
  std::string reason_;
  std::vector<std::pair<int, int>> sizes_;
  std::string written_;
  std::vector<std::string> selects_;
};

}  // namespace nadro::screens::session
