// Test doubles of the reviews: a scripted diff session.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/screens/codeview/review.h"
#include "testing/ui_queue.h"

namespace nadro::codeview {

// The window's runner of a test: what it brings back waits in ui.
struct uiRunner : base::Runner {
  explicit uiRunner(testkit::UiQueue& ui)
      : base::Runner(base::BackgroundPool(), [u = ui.Update()](std::function<void()> f) {
          u(std::move(f));
          return true;
        }) {}
};

// A diff session answering from scripted files; requests are counted and
// may be held until released.
class fakeSession final : public DiffSession {
 public:
  struct shared {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, gw::SourceBlob> blobs;
    gw::RepositoryState state;
    base::Error fail;
    int blobCalls = 0, stateCalls = 0;
    std::vector<bool> forces;
    std::vector<std::string> refs;
    bool hold = false;
    std::function<void(std::string)> listener;
    bool unsubscribed = false;
  };
  std::shared_ptr<shared> s = std::make_shared<shared>();
  std::string url = "http://127.0.0.1:1/diff/abc";

  std::string URL() const override { return url; }
  base::Error State(const base::Context& ctx, const std::string& ref, const std::string&,
                    gw::RepositoryState& out) const override {
    std::unique_lock l(s->mu);
    s->stateCalls++;
    s->refs.push_back(ref);
    s->cv.notify_all();
    holdOn(l, ctx);
    if (s->fail) return s->fail;
    out = s->state;
    return {};
  }
  base::Error SourceBlob(const base::Context& ctx, const std::string& path, bool force,
                         gw::SourceBlob& out) const override {
    std::unique_lock l(s->mu);
    s->blobCalls++;
    s->forces.push_back(force);
    s->cv.notify_all();
    holdOn(l, ctx);
    if (s->fail) return s->fail;
    out = s->blobs[path];
    return {};
  }
  std::function<void()> SubscribeEvents(std::function<void(std::string)> listener) const override {
    std::lock_guard l(s->mu);
    s->listener = std::move(listener);
    auto st = s;
    return [st] {
      std::lock_guard l(st->mu);
      st->unsubscribed = true;
      st->listener = nullptr;
    };
  }
  std::optional<ErrorKey> KeyOf(const base::Error&) const override { return std::nullopt; }

  // Waits while requests are held, or until ctx ends (looked at every few
  // milliseconds: nothing signals the condition when it does).
  void holdOn(std::unique_lock<std::mutex>& l, const base::Context& ctx) const {
    while (s->hold && !ctx.Done()) s->cv.wait_for(l, std::chrono::milliseconds(5));
  }

  // Sends an event as the session's listening task would.
  void event(const std::string& type) {
    std::function<void(std::string)> l;
    {
      std::lock_guard g(s->mu);
      l = s->listener;
    }
    if (l) l(type);
  }
  void release() {
    std::lock_guard l(s->mu);
    s->hold = false;
    s->cv.notify_all();
  }
  int blobCalls() {
    std::lock_guard l(s->mu);
    return s->blobCalls;
  }
  int stateCalls() {
    std::lock_guard l(s->mu);
    return s->stateCalls;
  }
  bool waitCalls(int n, bool blob) {
    std::unique_lock l(s->mu);
    return s->cv.wait_for(l, std::chrono::seconds(30),
                          [&] { return (blob ? s->blobCalls : s->stateCalls) >= n; });
  }
};

inline gw::SourceBlob textBlob(std::string text) {
  gw::SourceBlob b;
  b.File = gw::TextFile{};
  b.File->Contents = std::move(text);
  return b;
}

}  // namespace nadro::codeview
