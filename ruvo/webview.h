// Web pages embedded in a window that shows native content. Each web view
// has a window record of its own (id, bridge secret, trust, listeners) whose
// host is the content window; its native side stands in for a platform
// window: window operations act on the host's native window, page
// operations on the native web view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/platform/webview.h"
#include "ruvo/internal/platform/window.h"
#include "ruvo/internal/surface/conn.h"
#include "ruvo/page.h"
#include "ruvo/window.h"

namespace ruvo {

// What Window::NewWebView takes. The page settings go through platformOptions as a window's do,
// while size, title and the other window settings stay at their defaults because the host decides
// those.
struct WebViewOptions {
  std::string URL;
  PageOptions Page;
  // Empty means no colour. Text that does not parse makes NewWebView return the error before it
  // creates anything.
  std::string BackgroundColor;
  // A colour given along with this still reaches the back end at creation, but the record forgets
  // it, so a theme change does not paint it again.
  bool Transparent = false;
  bool ScrollToContainer = false;
};

// A handle on a web view's window record. Dropping it does not destroy the view, since the host's
// list holds the record too. After destruction the record remains without a native side, so Focus
// does nothing and SurfaceWebView gives null.
class WebView {
 public:
  // The record must not be null: the methods use it without a check.
  explicit WebView(WindowPtr record) : w_(std::move(record)) {}

  // The host window; none once the host is gone.
  WindowPtr Window() const { return w_->host(); }
  // The web view's own window record (its page's events and trust).
  const WindowPtr& record() const { return w_; }
  // The web view's page: its handlers and state; its scripts, navigation
  // and events go through record().
  ruvo::Page Page() const { return ruvo::Page(w_); }
  // The page's pixels as PNG.
  base::Result<std::vector<uint8_t>> CapturePage() { return w_->CapturePage(); }
  // Gives the native web view keyboard focus. Any thread.
  void Focus();
  // Returns the parse error for bad text. On a destroyed view good text changes nothing and still
  // returns no error.
  base::Error SetBackgroundColor(const std::string& text);
  // Works from any thread, as the work is carried to the main thread. A second call finds no
  // native view and does nothing.
  void Destroy();
  bool IsDestroyed() const { return w_->IsDestroyed(); }
  // The native web view to place in the content of this connection: none
  // once destroyed, or when the connection is not the host's.
  std::shared_ptr<platform::WebView> SurfaceWebView(surface::Conn* conn);

 private:
  WindowPtr w_;
};

// The native side of an embedded web view's record.
class webViewNative final : public platform::Window {
 public:
  // Neither pointer may be null, because the forwarding methods below call through them unchecked.
  webViewNative(std::shared_ptr<platform::Window> host, std::shared_ptr<platform::WebView> web)
      : host_(std::move(host)), web_(std::move(web)) {}

  // Placements are matched to their record by comparing this pointer, and SurfaceWebView hands it
  // to the host's content.
  const std::shared_ptr<platform::WebView>& web() const { return web_; }

  // Written by the host's placement under the windows lock.
  platform::RectF frame;
  // Drawn size divided by the view's own size, one for each axis. Both are 1 until a placement
  // says otherwise; a view of width 1000 drawn 500 wide has scaleX 0.5.
  double scaleX = 1, scaleY = 1;
  // The host's placement sets shown afresh each time it runs. SurfaceWebView sets misplaced after
  // its first warning about foreign content and leaves it set.
  bool shown = false, misplaced = false;

  // ---- page operations: the native web view ----
  void CallAsyncFunction(const std::string& s, std::function<void(std::string, base::Error)> d) override {
    web_->CallAsyncFunction(s, std::move(d));
  }
  bool CanGoBack() override { return web_->CanGoBack(); }
  bool CanGoForward() override { return web_->CanGoForward(); }
  void CapturePage(std::function<void(platform::Bytes, base::Error)> d) override { web_->CapturePage(std::move(d)); }
  platform::CaptureState CaptureState(platform::CaptureKind k) override { return web_->CaptureState(k); }
  void CloseDevTools() override { web_->CloseDevTools(); }
  std::vector<std::string> DroppedFiles() override { return web_->DroppedFiles(); }
  void Eval(const std::string& s) override { web_->Eval(s); }
  int64_t GPUProcessID() override { return web_->GPUProcessID(); }
  void GoBack() override { web_->GoBack(); }
  void GoForward() override { web_->GoForward(); }
  bool IsAudible() override { return web_->IsAudible(); }
  bool IsAudioMuted() override { return web_->IsAudioMuted(); }
  bool IsDevToolsOpened() override { return web_->IsDevToolsOpened(); }
  bool IsLoading() override { return web_->IsLoading(); }
  void LoadFile(const std::string& p, const std::string& r) override { web_->LoadFile(p, r); }
  void LoadHTML(const std::string& h, const std::string& b) override { web_->LoadHTML(h, b); }
  void LoadURL(const std::string& u) override { web_->LoadURL(u); }
  void OpenDevTools() override { web_->OpenDevTools(); }
  void PictureInPictureActive(std::function<void(bool)> d) override { web_->PictureInPictureActive(std::move(d)); }
  void Print() override { web_->Print(); }
  void PrintToPDF(const platform::PDFOptions& o, std::function<void(platform::Bytes, base::Error)> d) override {
    web_->PrintToPDF(o, std::move(d));
  }
  int64_t ProcessID() override { return web_->ProcessID(); }
  void TerminateWebProcess() override { web_->TerminateWebProcess(); }
  void Reload(bool fromOrigin) override { web_->Reload(fromOrigin); }
  bool RestoreSessionState(const platform::Bytes& s) override { return web_->RestoreSessionState(s); }
  platform::Bytes SessionState() override { return web_->SessionState(); }
  void SetAudioMuted(bool m) override { web_->SetAudioMuted(m); }
  void SetCaptureState(platform::CaptureKind k, platform::CaptureState s) override { web_->SetCaptureState(k, s); }
  void SetContentRules(const std::vector<std::shared_ptr<void>>& r) override { web_->SetContentRules(r); }
  void SetUserAgent(const std::string& ua) override { web_->SetUserAgent(ua); }
  void SetUserScripts(const std::vector<platform::UserScript>& s) override { web_->SetUserScripts(s); }
  // Zooms this view's page alone; the host and its other views keep theirs.
  void SetZoom(double z) override { web_->SetZoom(z); }
  void StopLoading() override { web_->StopLoading(); }
  void TogglePictureInPicture() override { web_->TogglePictureInPicture(); }
  std::string URL() override { return web_->URL(); }
  std::string UserAgent() override { return web_->UserAgent(); }
  // The handle of the embedded view itself, whereas Handle below gives the host's window.
  platform::NativeHandle WebViewHandle() override { return web_->WebViewHandle(); }
  double Zoom() override { return web_->Zoom(); }

  // ---- the web view's own ----
  void Close() override { web_->Close(); }
  // Focus goes to the view, but Blur and IsFocused act on the host. IsFocused can therefore be
  // true while the keyboard focus is elsewhere in that window.
  void Focus() override { web_->Focus(); }
  // Paints the view, so Window::SetBackgroundColor on this record leaves the host's background
  // alone.
  void SetBackgroundColor(platform::Color c) override { web_->SetBackgroundColor(c); }
  // An embedded view offers no surface for native content, so callers must be ready for null.
  platform::Surface* Surface() override { return nullptr; }
  platform::TitleBar TitleBar() override { return {}; }
  // Ignored so that a title set on the view's record does not rename the host window. The record
  // still keeps the text in title_, which Window::Title returns.
  void SetTitle(const std::string&) override {}

  // ---- window operations: the host's native window ----
  void Blur() override { host_->Blur(); }
  // The rectangle of the whole host window. Where the view sits inside it is in frame.
  platform::Rect Bounds() override { return host_->Bounds(); }
  void Center() override { host_->Center(); }
  platform::Rect ContentBounds() override { return host_->ContentBounds(); }
  void FlashFrame(bool on) override { host_->FlashFrame(on); }
  platform::NativeHandle Handle() override { return host_->Handle(); }
  bool HasShadow() override { return host_->HasShadow(); }
  // Hides the host window with everything in it, not just this view. Show and ShowInactive
  // likewise act on the whole window.
  void Hide() override { host_->Hide(); }
  bool IsAlwaysOnTop() override { return host_->IsAlwaysOnTop(); }
  bool IsClosable() override { return host_->IsClosable(); }
  bool IsFocused() override { return host_->IsFocused(); }
  bool IsFullScreen() override { return host_->IsFullScreen(); }
  bool IsMaximizable() override { return host_->IsMaximizable(); }
  bool IsMaximized() override { return host_->IsMaximized(); }
  bool IsMinimizable() override { return host_->IsMinimizable(); }
  bool IsMinimized() override { return host_->IsMinimized(); }
  bool IsMovable() override { return host_->IsMovable(); }
  bool IsResizable() override { return host_->IsResizable(); }
  bool IsVisible() override { return host_->IsVisible(); }
  void Maximize() override { host_->Maximize(); }
  void Minimize() override { host_->Minimize(); }
  double Opacity() override { return host_->Opacity(); }
  void PlaceFlyout(const platform::Flyout& f, platform::Size s) override { host_->PlaceFlyout(f, s); }
  void Restore() override { host_->Restore(); }
  void SetActiveAppearance(bool on) override { host_->SetActiveAppearance(on); }
  void SetAlwaysOnTop(bool on) override { host_->SetAlwaysOnTop(on); }
  void SetAutoHideMenu(bool on) override { host_->SetAutoHideMenu(on); }
  // Moves or resizes the host window. The view itself is positioned by the placements its host
  // receives.
  void SetBounds(platform::Rect r) override { host_->SetBounds(r); }
  void SetClosable(bool on) override { host_->SetClosable(on); }
  void SetContentBounds(platform::Rect r) override { host_->SetContentBounds(r); }
  void SetContentProtection(bool on) override { host_->SetContentProtection(on); }
  void SetDocumentEdited(bool on) override { host_->SetDocumentEdited(on); }
  void SetFullScreen(bool on) override { host_->SetFullScreen(on); }
  void SetHasShadow(bool on) override { host_->SetHasShadow(on); }
  base::Error SetIcon(const platform::Bytes& png) override { return host_->SetIcon(png); }
  void SetIgnoreMouseEvents(bool on) override { host_->SetIgnoreMouseEvents(on); }
  void SetMaximizable(bool on) override { host_->SetMaximizable(on); }
  void SetMaximumSize(platform::Size s) override { host_->SetMaximumSize(s); }
  void SetMenu(std::shared_ptr<const platform::Menu> m) override { host_->SetMenu(std::move(m)); }
  void SetMinimizable(bool on) override { host_->SetMinimizable(on); }
  void SetMinimumSize(platform::Size s) override { host_->SetMinimumSize(s); }
  void SetMovable(bool on) override { host_->SetMovable(on); }
  void SetOpacity(double o) override { host_->SetOpacity(o); }
  void SetProgressBar(const std::string& mode, double f) override { host_->SetProgressBar(mode, f); }
  void SetRepresentedFile(const std::string& p) override { host_->SetRepresentedFile(p); }
  void SetResizable(bool on) override { host_->SetResizable(on); }
  void SetSkipTaskbar(bool on) override { host_->SetSkipTaskbar(on); }
  void SetVibrancy(const std::string& m) override { host_->SetVibrancy(m); }
  void SetVibrancyTint(std::optional<platform::Color> t) override { host_->SetVibrancyTint(t); }
  void SetVisibleOnAllWorkspaces(bool on) override { host_->SetVisibleOnAllWorkspaces(on); }
  void SetWindowButtonsTheme(const std::string& n) override { host_->SetWindowButtonsTheme(n); }
  void Show() override { host_->Show(); }
  void ShowInactive() override { host_->ShowInactive(); }
  void StartDrag() override { host_->StartDrag(); }
  // The host's native title, since SetTitle above sends nothing on.
  std::string Title() override { return host_->Title(); }
  void TitleBarDoubleClicked() override { host_->TitleBarDoubleClicked(); }
  void Unmaximize() override { host_->Unmaximize(); }

 private:
  // Shared ownership keeps the host's native window alive for as long as this adapter exists.
  // Window::teardown destroys the views before it lets go of its own reference.
  std::shared_ptr<platform::Window> host_;
  // Content that obtained the view through SurfaceWebView can hold a reference of its own, so the
  // view object may outlive this adapter.
  std::shared_ptr<platform::WebView> web_;
};

}  // namespace ruvo
