// The App tests' shared pieces: an App over a map of settings and local
// sessions without a terminal starter, shown in a headless window, and a web
// pane that records what it loads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/app/app.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/memkv_test.h"

namespace nadro::app::testapp {

// An App as the program makes it, with the window's runner beside it: the
// runner's results go through the App's UI post (Options::Update, else the
// App's next frame). What is posted before the App exists waits for it.
// The App goes before its runner.
class Made {
 public:
  Made() = default;
  explicit Made(Options o) : to_(std::make_shared<target>()) {
    runner_ = std::make_unique<base::Runner>(base::BackgroundPool(), [to = to_](std::function<void()> f) {
      std::function<void(std::function<void()>)> post;
      {
        std::lock_guard l(to->mu);
        if (!to->post) {
          to->early.push_back(std::move(f));
          return true;
        }
        post = to->post;
      }
      post(std::move(f));
      return true;
    });
    o.Runner = runner_.get();
    app_ = App::New(std::move(o));
    std::vector<std::function<void()>> early;
    {
      std::lock_guard l(to_->mu);
      to_->post = app_->UIPost();
      early.swap(to_->early);
    }
    for (auto& f : early) to_->post(std::move(f));
  }
  Made(Made&&) = default;
  Made& operator=(Made&& other) {
    reset();
    to_ = std::move(other.to_);
    runner_ = std::move(other.runner_);
    app_ = std::move(other.app_);
    return *this;
  }
  ~Made() { reset(); }
  void reset() {
    app_.reset();
    runner_.reset();
  }
  App* operator->() const { return app_.get(); }
  App& operator*() const { return *app_; }
  App* get() const { return app_.get(); }
  explicit operator bool() const { return app_ != nullptr; }

 private:
  struct target {
    std::mutex mu;
    std::function<void(std::function<void()>)> post;
    std::vector<std::function<void()>> early;
  };
  std::shared_ptr<target> to_;
  std::unique_ptr<base::Runner> runner_;
  std::unique_ptr<App> app_;
};

inline Made New(Options o = {}) { return Made(std::move(o)); }

struct Fixture {
  logic::testkv::MapStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  Made app;
  kit::Win w;

  // adjust changes the options before the App is made.
  explicit Fixture(bool reduceMotion = true, const std::function<void(Options&)>& adjust = nullptr)
      : w(1200, 700, reduceMotion) {
    Options o;
    o.Settings = &kv;
    o.Sessions = &sessions;
    if (adjust) adjust(o);
    app = New(o);
    w.show([this](ui::Context& c) { app->View(c); });
  }
  ~Fixture() { app->Close(); }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  std::string stored(std::string_view key) { return kv.Get(key).first; }
  bool has(ui::Role role, const std::string& name) { return w.node(role, name).has_value(); }
};

// The web pane's loads, in order, and how often its background was set.
struct RecordingPane final : WebPane {
  std::shared_ptr<std::vector<std::string>> loads = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<int> backgrounds = std::make_shared<int>(0);
  void Close() override {}
  void LoadFile(const std::string& p) override { loads->push_back("file " + p); }
  void LoadHTML(const std::string& h) override { loads->push_back("html " + h); }
  void LoadVideo(const std::string& p) override { loads->push_back("video " + p); }
  void SetBackground(ui::Color) override { ++*backgrounds; }
  ui::Element View(ui::Context& c) override { return ui::Box(c).Grow(1); }
};

}  // namespace nadro::app::testapp
