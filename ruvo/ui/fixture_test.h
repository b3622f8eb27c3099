// A headless window over the deterministic test font engine, whose view a
// test replaces between frames.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/headless.h"

namespace ruvo::ui {

// The message of the misuse f raises, or "" when it raises none.
inline std::string misuse(const std::function<void()>& f) {
  try {
    f();
  } catch (const Misuse& m) {
    return m.what();
  }
  return "";
}

struct Window {
  std::unique_ptr<text::System> sys = text::newTestSystem().first;
  std::function<void(Context&)> view = [](Context&) {};
  std::unique_ptr<Tester> t;
  std::vector<std::string> logged;

  explicit Window(int w = 200, int h = 100, bool strict = true) {
    setLogSink([this](const std::string& l) { logged.push_back(l); });
    t = NewTester([this](Context& c) { view(c); }, w, h, sys.get());
    peer().strict(strict);
  }
  ~Window() { setLogSink(nullptr); }
  // The engine's facts, and the levers tests may pull.
  engineFacts rt() { return peer().facts(); }
  enginePeer peer() { return enginePeer(*t); }
  headless& host() { return *t->h; }
  // One full frame with this view.
  void frame(std::function<void(Context&)> v) {
    view = std::move(v);
    t->Frame();
  }
};

}  // namespace ruvo::ui
