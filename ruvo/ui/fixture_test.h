// A headless window over the deterministic test font engine, whose view a
// test replaces between frames.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/headless.h"
#include "ruvo/ui/list.h"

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

// The glyphs of each glyph operation of a scene, in order.
inline std::vector<std::vector<scene::Glyph>> glyphOpsOf(const scene::Scene& s) {
  std::vector<std::vector<scene::Glyph>> out;
  for (const scene::Op& op : s.Ops)
    if (op.Kind == scene::KindGlyphs) {
      auto r = s.GlyphRange(op.Start, op.End);
      out.emplace_back(r.begin(), r.end());
    }
  return out;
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

// A selection set of row keys.
struct KeySet : Selector {
  std::set<int64_t> keys;
  static int64_t of(const ui::Key& k) { return std::stoll(k.str()); }
  bool clear() override {
    bool any = !keys.empty();
    keys.clear();
    return any;
  }
  bool has(const ui::Key& k) const override { return keys.count(of(k)) > 0; }
  bool set(const ui::Key& k, bool on) override { return on ? keys.insert(of(k)).second : keys.erase(of(k)) > 0; }
  int size() const override { return int(keys.size()); }
};

}  // namespace ruvo::ui
