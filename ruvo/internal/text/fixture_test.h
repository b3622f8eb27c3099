// What the layout tests share: a system over the deterministic test engine,
// requests at size 10 (where every rune advances 5) and the line ranges of a
// layout.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/testengine.h"

namespace ruvo::text {

inline Params req(std::string text, float width = 0) {
  Params p;
  p.Text = std::move(text);
  p.Style.Size = 10;
  p.Width = width;
  return p;
}

// Each line's [Start, End).
inline std::vector<std::pair<int, int>> ranges(const Layout& l) {
  std::vector<std::pair<int, int>> r;
  for (const Line& ln : l.Lines) r.push_back({ln.Start, ln.End});
  return r;
}

struct testSystem : ::testing::Test {
  std::unique_ptr<System> sys;
  testEngine* eng = nullptr;
  void SetUp() override { std::tie(sys, eng) = newTestSystem(); }
};

}  // namespace ruvo::text
