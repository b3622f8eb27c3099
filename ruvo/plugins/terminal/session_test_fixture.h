// Helpers of this package's tests over the real emulator: the library
// built with this tree, a stream that only records, and closing a session
// until its tasks let go of it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ruvo/plugins/terminal/terminal.h"
#include "testing/eventually.h"

namespace ruvo::plugins::terminal::testutil {

// Binds the library built with this tree on first use. The including
// source defines VT_REAL_LIB.
inline base::Error loadReal() {
  static const base::Error e = [] {
    ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
    return Load();
  }();
  return e;
}

// A program that records what it is sent and says nothing until the
// stream closes: the test feeds the session's emulator itself.
class quietConn : public Conn {
 public:
  base::Result<size_t> Read(char*, size_t) override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_; });
    return base::Error::New("EOF");
  }
  base::Result<size_t> Write(std::string_view b) override {
    std::lock_guard l(mu_);
    got_ += b;
    return b.size();
  }
  base::Error Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  // What the program was sent, taken or left.
  std::string take() {
    std::lock_guard l(mu_);
    return std::exchange(got_, {});
  }
  std::string peek() {
    std::lock_guard l(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string got_;
  bool closed_ = false;
};

// Closes the session and waits until its tasks let go of it, so that no
// callback reaches the test's variables (or a clock it uses) afterwards.
inline void closeAndWait(std::shared_ptr<Terminal>& t) {
  if (!t) return;
  t->Close();
  std::weak_ptr<Terminal> w = t;
  t.reset();
  EXPECT_TRUE(testkit::Eventually([&] { return w.expired(); }));
  EXPECT_TRUE(WaitTeardowns(std::chrono::seconds(30)));
}

}  // namespace ruvo::plugins::terminal::testutil
