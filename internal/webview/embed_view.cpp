/*
 * Creates the preview page, has its GTK widget adopted as a native view, and passes later calls on
 * to the page's core. Close empties page_, and each call tests it first, so after closing the
 * commands no longer reach a page and the getters return an empty value or false.
 */
#include "internal/webview/embed_view.h"

#include <gtk/gtk.h>

#include "internal/webview/embed_page.h"

namespace nadro::webview {

base::Result<std::unique_ptr<Embed>> Embed::New(EmbedOptions o, base::Clock& clock) {
  // Unlike gtk_init, this check returns false without a display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return base::Error::New("webview: no display for the preview");
  std::unique_ptr<Embed> e(new Embed);
  e->page_ = std::make_unique<embedPage>(std::move(o), clock);
  // The widget belongs to the page, so the page has to exist first. On failure e's destructor runs
  // Close and destroys it again.
  if (!e->adopted_.Adopt(e->page_->Widget())) return base::Error::New("webview: the preview's view could not be made");
  return e;
}

Embed::~Embed() { Close(); }

void Embed::Close() {
  // The embedding lets go of the native view first; the page goes last.
  adopted_.Close();
  page_.reset();
}

void Embed::Navigate(const std::string& address) {
  if (page_) page_->core().Navigate(address);
}
void Embed::Reload() {
  if (page_) page_->core().Reload();
}
void Embed::SetCommentMode(bool on) {
  if (page_) page_->core().SetCommentMode(on);
}
void Embed::SetAnchors(const std::vector<EmbedAnchor>& anchors) {
  if (page_) page_->core().SetAnchors(anchors);
}
void Embed::OpenComment(const std::string& id) {
  if (page_) page_->core().OpenComment(id);
}
void Embed::SetCSS(const std::string& css) {
  if (page_) page_->core().SetCSS(css);
}
void Embed::SetLabels(const std::map<std::string, std::string>& labels) {
  if (page_) page_->core().SetLabels(labels);
}
void Embed::SetBackground(ruvo::platform::Color c) {
  if (page_) page_->SetBackground(c.R, c.G, c.B);
  if (View()) View()->SetBackgroundColor(c);
}
void Embed::Focus() {
  if (page_) page_->Focus();
}
std::string Embed::URL() const { return page_ ? page_->core().URL() : ""; }
std::string Embed::PageURL() const { return page_ ? page_->core().PageURL() : ""; }
bool Embed::BridgeReady() const { return page_ && page_->core().BridgeReady(); }
std::vector<FrameInfo> Embed::Frames() const { return page_ ? page_->core().Frames() : std::vector<FrameInfo>{}; }

}  // namespace nadro::webview
