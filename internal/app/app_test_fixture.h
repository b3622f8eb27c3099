// The App tests' shared pieces: an App over a map of settings and local
// sessions without a terminal starter, shown in a headless window, and a web
// pane that records what it loads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/app.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/memkv_test.h"

namespace nadro::app::testapp {

struct Fixture {
  logic::testkv::MapStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  std::unique_ptr<App> app;
  kit::Win w;

  // adjust changes the options before the App is made.
  explicit Fixture(bool reduceMotion = true, const std::function<void(Options&)>& adjust = nullptr)
      : w(1200, 700, reduceMotion) {
    Options o;
    o.Settings = &kv;
    o.Sessions = &sessions;
    if (adjust) adjust(o);
    app = App::New(o);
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
