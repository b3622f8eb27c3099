/*
 * Makes the web views of the main window and wraps them in the interfaces the screens and the App
 * use. Both the making and the later calls reach the web objects through ruvo::onMain, with
 * lambdas that refer to the caller's locals, so the code relies on onMain returning only after the
 * lambda has run. Each wrapper owns its web object until Close; after that its calls do nothing
 * and View gives an empty box.
 */
#include "internal/desk/previews.h"

#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "internal/webview/embed_view.h"
#include "internal/webview/pane_embed.h"
#include "ruvo/mainloop.h"
#include "ruvo/ui/ui.h"

namespace nadro::desk {

namespace {

namespace ui = ruvo::ui;
namespace embed = screens::embed;

// Copies field by field between two separate types, so a field added to both must be added here as
// well.
logic::PreviewPick toLogic(const webview::PreviewPick& p) {
  logic::PreviewPick out;
  out.EmbedURL = p.EmbedURL;
  out.PageURL = p.PageURL;
  out.Selector = p.Selector;
  out.Element = p.Element;
  out.OffsetX = p.OffsetX;
  out.OffsetY = p.OffsetY;
  out.Source = p.Source;
  out.Component = p.Component;
  out.Comment = p.Comment;
  return out;
}

// The host's face of one view: every call goes to the main thread.
class embeddedPreview final : public embed::WebView {
 public:
  // e_ is declared before view_ and so is set first; view_ must be read from e_, as the parameter
  // is already moved from.
  explicit embeddedPreview(std::unique_ptr<webview::Embed> e) : e_(std::move(e)), view_(e_->View()) {}
  ~embeddedPreview() override { Close(); }

  void Close() override {
    if (!e_) return;
    // Taking the object out of e_ first makes a second Close, such as the destructor's after an
    // explicit one, return at once. The object itself is destroyed on the main thread.
    std::unique_ptr<webview::Embed> e = std::move(e_);
    view_.reset();
    ruvo::onMain([&e] { e.reset(); });
  }
  void Navigate(const std::string& address) override {
    onView([&](webview::Embed& e) { e.Navigate(address); });
  }
  void OpenComment(const std::string& id) override {
    onView([&](webview::Embed& e) { e.OpenComment(id); });
  }
  void Reload() override {
    onView([](webview::Embed& e) { e.Reload(); });
  }
  void SetAnchors(const std::vector<embed::Anchor>& anchors) override {
    // The converted list is a local that the lambda only refers to. The values below are given by
    // position, so their order must match the fields of EmbedAnchor.
    std::vector<webview::EmbedAnchor> out;
    out.reserve(anchors.size());
    for (const embed::Anchor& a : anchors)
      out.push_back({a.ID, a.Number, a.Selector, a.OffsetX, a.OffsetY, a.Comment, a.Primary, a.Secondary});
    onView([&](webview::Embed& e) { e.SetAnchors(out); });
  }
  void SetBackground(ui::Color c) override {
    onView([&](webview::Embed& e) { e.SetBackground(ruvo::platform::Color{c.R, c.G, c.B, c.A}); });
  }
  void SetCSS(const std::string& css) override {
    onView([&](webview::Embed& e) { e.SetCSS(css); });
  }
  void SetCommentMode(bool on) override {
    onView([&](webview::Embed& e) { e.SetCommentMode(on); });
  }
  void SetLabels(const std::map<std::string, std::string>& labels) override {
    onView([&](webview::Embed& e) { e.SetLabels(labels); });
  }
  ui::Element View(ui::Context& c) override {
    if (!view_) return ui::Box(c);
    return ui::WebView(c, view_);
  }

 private:
  template <class F>
  void onView(F&& f) {
    // After Close there is no object left, and the call is dropped without going to the main
    // thread.
    if (!e_) return;
    webview::Embed* e = e_.get();
    ruvo::onMain([&] { f(*e); });
  }
  std::unique_ptr<webview::Embed> e_;
  std::shared_ptr<ui::PlatformView> view_;
};

ruvo::platform::Color colour(ui::Color c) { return ruvo::platform::Color{c.R, c.G, c.B, c.A}; }

// The App's face of the plain pane: every call goes to the main thread.
class embeddedPane final : public app::WebPane {
 public:
  // bg_ starts as the colour the pane was made with, so setting that same colour again is already
  // a no-op.
  embeddedPane(std::unique_ptr<webview::EmbeddedPane> p, ui::Color bg)
      : p_(std::move(p)), view_(p_->View()), bg_(bg) {}
  ~embeddedPane() override { Close(); }

  void Close() override {
    if (!p_) return;
    std::unique_ptr<webview::EmbeddedPane> p = std::move(p_);
    view_.reset();
    ruvo::onMain([&p] { p.reset(); });
  }
  void LoadFile(const std::string& path) override {
    onPane([&](webview::EmbeddedPane& p) { p.LoadFile(path); });
  }
  void LoadHTML(const std::string& html) override {
    onPane([&](webview::EmbeddedPane& p) { p.LoadHTML(html); });
  }
  void LoadVideo(const std::string& path) override {
    onPane([&](webview::EmbeddedPane& p) { p.LoadVideo(path); });
  }
  void SetBackground(ui::Color c) override {
    // Skips the trip to the main thread when the colour is unchanged.
    if (c == bg_) return;
    bg_ = c;
    onPane([&](webview::EmbeddedPane& p) { p.SetBackground(colour(c)); });
  }
  ui::Element View(ui::Context& c) override {
    if (!view_) return ui::Box(c);
    return ui::WebView(c, view_);
  }

 private:
  template <class F>
  void onPane(F&& f) {
    if (!p_) return;
    webview::EmbeddedPane* p = p_.get();
    ruvo::onMain([&] { f(*p); });
  }
  std::unique_ptr<webview::EmbeddedPane> p_;
  std::shared_ptr<ui::PlatformView> view_;
  ui::Color bg_;
};

}  // namespace

base::Result<std::unique_ptr<app::WebPane>> NewWebPane(ui::Color background) {
  // Starts as an error, so this is the answer if onMain returns without running the lambda.
  base::Result<std::unique_ptr<webview::EmbeddedPane>> made = base::Error::New("webview: no main thread");
  ruvo::onMain([&] { made = webview::EmbeddedPane::New(colour(background)); });
  if (!made.ok()) return made.error();
  return std::unique_ptr<app::WebPane>(std::make_unique<embeddedPane>(std::move(*made), background));
}

NewWebViewFunc NewWebViewMaker(std::function<ruvo::Window*()> window) {
  return [window](embed::WebConfig cfg) -> base::Result<std::shared_ptr<embed::WebView>> {
    webview::EmbedOptions o;
    o.URL = cfg.Embed.URL;
    o.CSS = cfg.CSS;
    o.Labels = cfg.Labels;
    o.BackgroundR = cfg.Background.R;
    o.BackgroundG = cfg.Background.G;
    o.BackgroundB = cfg.Background.B;
    // Wrapped only when set: a wrapper around an empty function would look set and throw when
    // called.
    if (cfg.OnComment) o.OnComment = [f = cfg.OnComment](webview::PreviewPick p) { f(toLogic(p)); };
    o.OnEdit = cfg.OnEdit;
    o.OnCommentMode = cfg.OnCommentMode;
    o.OnDraft = cfg.OnDraft;
    o.OnEscape = cfg.OnEscape;
    o.OnReady = cfg.OnReady;
    // The window is asked for at each download rather than now, so the dialog belongs to the
    // window of that moment; without a window function it gets null.
    o.ChooseDestination = [window](std::string suggested) { return webview::chooseDestination(window ? window() : nullptr, suggested); };
    base::Result<std::unique_ptr<webview::Embed>> made = base::Error::New("webview: no main thread");
    ruvo::onMain([&] { made = webview::Embed::New(std::move(o), base::RealClock()); });
    if (!made.ok()) return made.error();
    return std::shared_ptr<embed::WebView>(std::make_shared<embeddedPreview>(std::move(*made)));
  };
}

}  // namespace nadro::desk
