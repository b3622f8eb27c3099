#include "internal/desk/visuals.h"

#include <memory>
#include <string>
#include <utility>

#include "base/clock.h"
#include "internal/webview/visual_view.h"
#include "ruvo/mainloop.h"
#include "ruvo/ui/ui.h"

namespace nadro::desk {

namespace {

namespace ui = ruvo::ui;

class embeddedVisual final : public chat::VisualView {
 public:
  explicit embeddedVisual(std::unique_ptr<webview::EmbeddedVisual> v) : v_(std::move(v)), view_(v_->View()) {}
  ~embeddedVisual() override { Close(); }

  void Close() override {
    if (!v_) return;
    std::unique_ptr<webview::EmbeddedVisual> v = std::move(v_);
    view_.reset();
    ruvo::onMain([&v] { v.reset(); });
  }
  void Load(const std::string& html, const std::string& css) override {
    if (v_) ruvo::onMain([&] { v_->Load(html, css); });
  }
  void ScrollTo(float y) override {
    if (v_) ruvo::onMain([&] { v_->ScrollTo(y); });
  }
  void SetOnScroll(std::function<void(float)> f) override {
    if (v_) ruvo::onMain([&] { v_->SetOnScroll(std::move(f)); });
  }
  void SetBackground(ui::Color c) override {
    if (v_) ruvo::onMain([&] { v_->SetBackground(ruvo::platform::Color{c.R, c.G, c.B, c.A}); });
  }
  ui::Element View(ui::Context& c) override {
    if (!view_) return ui::Box(c);
    return ui::WebView(c, view_);
  }

 private:
  std::unique_ptr<webview::EmbeddedVisual> v_;
  std::shared_ptr<ui::PlatformView> view_;
};

}  // namespace

chat::NewVisualFunc NewVisualMaker() {
  using visualResult = base::Result<std::shared_ptr<chat::VisualView>>;
  chat::NewVisualFunc make = [](bool full, std::function<void(float)> onHeight) -> visualResult {
    base::Result<std::unique_ptr<webview::EmbeddedVisual>> made = base::Error::New("webview: no main thread");
    // The full-screen view is as tall as the lightbox: its heights are not
    // wanted, and it scrolls its page itself. An inline card scrolls its
    // page and hands the wheel on to the chat at the page's end, so the
    // wheel over an inline page goes to the window.
    if (full || !onHeight) onHeight = [](float) {};
    ruvo::onMain([&] {
      made = webview::EmbeddedVisual::New(base::RealClock(), std::move(onHeight), nullptr, !full);
    });
    if (!made.ok()) return made.error();
    return std::shared_ptr<chat::VisualView>(std::make_shared<embeddedVisual>(std::move(*made)));
  };
  // The engine's start runs on the main thread between its frames, not in
  // the frame that makes the first cards.
  make.Ready = [] { return webview::EmbeddedVisual::Prepared(); };
  make.Prepare = [] { ruvo::onMain([] { webview::EmbeddedVisual::Prepare(); }); };
  return make;
}

}  // namespace nadro::desk
