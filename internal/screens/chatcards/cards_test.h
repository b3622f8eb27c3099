// What the cards' tests share: a headless window, and a UI-thread queue
// standing in for the window's, with a runner posting to it, pumped by the
// test thread until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/chatcards/chatcards.h"

namespace nadro::screens::chatcards {

namespace platform = ruvo::platform;

// Functions posted to the UI thread wait here until the test thread runs
// them.
struct uiQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> fns;
  int posted = 0;

  void post(std::function<void()> f) {
    std::lock_guard l(mu);
    ++posted;
    fns.push_back(std::move(f));
    cv.notify_all();
  }
  // The owner's runner the cards are handed.
  base::Runner* runner() { return &tasks; }
  // Runs what arrives (redrawing w after each) until done() holds; false
  // after 30 s without it.
  bool pumpUntil(kit::Win& w, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      std::function<void()> f;
      {
        std::unique_lock l(mu);
        if (!cv.wait_until(l, until, [&] { return !fns.empty(); })) break;
        f = std::move(fns.front());
        fns.pop_front();
      }
      f();
      w.host().invalidate();
      w.settle();
    }
    return done();
  }
  // Runs what has arrived so far.
  void drain(kit::Win& w) {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard l(mu);
        if (fns.empty()) return;
        f = std::move(fns.front());
        fns.pop_front();
      }
      f();
      w.host().invalidate();
      w.settle();
    }
  }

  // Last: its end waits for the work under way.
  base::Runner tasks{base::BackgroundPool(), [this](std::function<void()> f) {
                       post(std::move(f));
                       return true;
                     }};
};

// A gate an answer function waits on, so a test holds it in flight.
struct gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void pass() {
    std::unique_lock l(mu);
    ++entered;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return entered >= n; });
  }
  int count() {
    std::lock_guard l(mu);
    return entered;
  }
};

inline bool checked(const platform::AccessNode& n) { return n.States & platform::AccessChecked; }
inline bool disabled(const platform::AccessNode& n) { return n.States & platform::AccessDisabled; }

class CardTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetLanguagePref("en"); }
  kit::Win w{640, 900};
  uiQueue ui;
};

}  // namespace nadro::screens::chatcards
