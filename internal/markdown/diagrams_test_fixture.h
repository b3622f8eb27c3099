// A diagram service for tests whose renderer keeps every request it is
// given and never answers.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/markdown/diagrams.h"

namespace nadro::markdown {

struct RecordingRasterizer : Rasterizer {
  std::mutex mu;
  std::vector<webview::RenderRequest> seen;
  void Render(const webview::RenderRequest& req, webview::RenderCallback) override {
    std::lock_guard l(mu);
    seen.push_back(req);
  }
};

// A service that renders through r.
inline std::shared_ptr<Diagrams> RecordingDiagrams(std::shared_ptr<RecordingRasterizer> r) {
  auto svc = std::make_shared<Diagrams>();
  svc->New = [r = std::move(r)] { return std::pair<std::shared_ptr<Rasterizer>, base::Error>(r, base::Error()); };
  return svc;
}

}  // namespace nadro::markdown
