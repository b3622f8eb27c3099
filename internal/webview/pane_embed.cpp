/*
 * Builds a Pane, hands its widget to the adopted native view, and passes loads on to the pane for
 * as long as it exists. The background goes to both halves, at creation and on later changes.
 * Close releases both, after which loads and colour changes do nothing.
 */
#include "internal/webview/pane_embed.h"

#include <gtk/gtk.h>


namespace nadro::webview {

base::Result<std::unique_ptr<EmbeddedPane>> EmbeddedPane::New(ruvo::platform::Color background,
                                                              std::function<void(const std::string&)> open) {
  if (!gtk_init_check(nullptr, nullptr)) return base::Error::New("webview: no display for the pane");
  auto made = Pane::New(background, std::move(open));
  if (!made.ok()) return made.error();
  std::unique_ptr<EmbeddedPane> p(new EmbeddedPane);
  p->pane_ = std::move(*made);
  // Returning here destroys p, whose destructor closes the pane already made.
  if (!p->adopted_.Adopt(p->pane_->Widget())) return base::Error::New("webview: the pane's view could not be made");
  p->adopted_.View()->SetBackgroundColor(background);
  return p;
}

EmbeddedPane::~EmbeddedPane() { Close(); }

void EmbeddedPane::Close() {
  // The embedding lets go of the native view first; the pane goes last.
  adopted_.Close();
  pane_.reset();
}

void EmbeddedPane::LoadHTML(const std::string& html) {
  if (pane_) pane_->LoadHTML(html);
}

void EmbeddedPane::LoadFile(const std::string& path) {
  if (pane_) pane_->LoadFile(path);
}

void EmbeddedPane::LoadVideo(const std::string& path) {
  if (pane_) pane_->LoadVideo(path);
}

void EmbeddedPane::SetBackground(ruvo::platform::Color c) {
  if (pane_) pane_->SetBackground(c);
  // The view is null once closed, so it is checked apart from the pane.
  if (View()) View()->SetBackgroundColor(c);
}

}  // namespace nadro::webview
