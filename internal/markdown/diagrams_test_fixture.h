// A diagram renderer for tests: it keeps every request, and answers the
// kept ones when the test says so.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/markdown/diagrams.h"
#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/testimages_test.h"

namespace nadro::markdown {

// answerAll() gives each kept request a white picture of the fake's current
// size, box and error text. Requests may come on any thread.
struct FakeRaster : Rasterizer {
  std::mutex mu;
  std::vector<webview::RenderRequest> seen;
  std::vector<webview::RenderCallback> pending;
  double w = 40, h = 20;
  std::optional<webview::MathBox> box = webview::MathBox{2, 36, 3, 17, 14};
  std::string error;
  void Render(const webview::RenderRequest& req, webview::RenderCallback cb) override {
    std::lock_guard l(mu);
    seen.push_back(req);
    pending.push_back(std::move(cb));
  }
  void answerAll() {
    std::vector<webview::RenderCallback> cbs;
    {
      std::lock_guard l(mu);
      cbs = std::exchange(pending, {});
    }
    for (auto& cb : cbs) {
      auto r = std::make_shared<webview::Rendered>();
      r->Width = w;
      r->Height = h;
      r->Error = error;
      r->SVG = "<svg viewBox=\"0 0 40 20\"></svg>";
      if (error.empty()) {
        std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(size_t(w) * 4, 0xff));
        auto png = ruvo::ui::testimages::makePNG(uint32_t(w), uint32_t(h), 8, 6, rows);
        r->Bitmap = ruvo::ui::DecodeBitmap(png).value();
        r->PNG = std::make_shared<const std::vector<uint8_t>>(std::move(png));
        r->Box = box;
      }
      cb(r, base::Error());
    }
  }
};

// A service that renders through r.
inline std::shared_ptr<Diagrams> DiagramsOver(std::shared_ptr<Rasterizer> r) {
  auto svc = std::make_shared<Diagrams>();
  svc->New = [r = std::move(r)] { return std::pair<std::shared_ptr<Rasterizer>, base::Error>(r, base::Error()); };
  return svc;
}

}  // namespace nadro::markdown
