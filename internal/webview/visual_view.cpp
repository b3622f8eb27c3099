/*
 * Builds a web page and its native view as one object, passes calls on to the page, and takes both
 * down in a fixed order. New makes the page first, since the view is adopted from the page's
 * widget, and sets where the wheel goes last, on the adopted handle. Close drops both, and the
 * calls that need the page or the view test for it, so they do nothing afterwards.
 */
#include "internal/webview/visual_view.h"

#include <gtk/gtk.h>

#include "internal/webview/visual_page.h"
#include "ruvo/internal/darwin/adopted_webview.h"

namespace nadro::webview {

base::Result<std::unique_ptr<EmbeddedVisual>> EmbeddedVisual::New(base::Clock& clock,
                                                                  std::function<void(float)> onHeight,
                                                                  std::function<void(const std::string&)> open,
                                                                  bool wheelToWindow) {
  if (!gtk_init_check(nullptr, nullptr)) return base::Error::New("webview: no display for the visual");
  // The constructor is private, so std::make_unique can't call it. From here an early return
  // destroys v, whose destructor runs Close.
  std::unique_ptr<EmbeddedVisual> v(new EmbeddedVisual);
  v->page_ = std::make_unique<visualPage>(clock, std::move(onHeight), std::move(open));
  if (!v->adopted_.Adopt(v->page_->Widget())) return base::Error::New("webview: the visual's view could not be made");
  ruvo::darwin::SetWheelToContainer(v->adopted_.Handle(), wheelToWindow);
  return v;
}

void EmbeddedVisual::Prepare() {
  if (gtk_init_check(nullptr, nullptr)) PrepareVisuals();
}

bool EmbeddedVisual::Prepared() { return VisualsPrepared(); }

EmbeddedVisual::~EmbeddedVisual() { Close(); }

void EmbeddedVisual::Close() {
  // The embedding lets go of the native view first; the page goes last.
  adopted_.Close();
  page_.reset();
}

void EmbeddedVisual::Load(std::string_view html, std::string_view css) {
  if (page_) page_->Load(html, css);
}

void EmbeddedVisual::ScrollTo(float y) {
  if (page_) page_->ScrollTo(y);
}

void EmbeddedVisual::SetOnScroll(std::function<void(float)> f) {
  if (page_) page_->SetOnScroll(std::move(f));
}

void EmbeddedVisual::SetBackground(ruvo::platform::Color c) {
  if (page_) page_->SetBackground(c.R, c.G, c.B);
  if (View()) View()->SetBackgroundColor(c);
}

}  // namespace nadro::webview
