// A native view shown where a web-view element lies: the handle of a view
// made by native code, embedded into the surface of the window it is
// placed in through the native-view embedding hook.
#pragma once

#include <functional>
#include <memory>

#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/platform/webview.h"
#include "ruvo/internal/surface/conn.h"

namespace ruvo::ui {

// Embeds a native view into a surface; leave runs when the view's owner
// takes it away. Returns the platform view, or null when the surface
// cannot embed it.
using EmbedHook = std::function<std::shared_ptr<platform::WebView>(platform::Surface* surface,
                                                                   platform::NativeHandle view,
                                                                   std::function<void()> leave)>;
// Installs the hook (the native-module package does); null removes it.
void SetEmbedHook(EmbedHook hook);

// A native view handle adapted to the web-view interface. Page operations
// answer as a view without a page; Close, Focus, the background and
// TabInto act on the embedding. Main thread only.
class PlatformView final : public platform::WebView, public std::enable_shared_from_this<PlatformView> {
 public:
  explicit PlatformView(platform::NativeHandle handle) : h_(handle) {}

  // The platform view to place in the connection's surface: nothing when
  // the view is gone; the embedding made for this connection; else a new
  // embedding through the hook (any previous one closed), or nothing when
  // there is no hook or it fails.
  std::shared_ptr<platform::WebView> SurfaceWebView(surface::Conn* conn);
  bool Gone() const { return gone_; }
  platform::NativeHandle Handle() const { return h_; }

  void Close() override;
  void Focus() override;
  void SetBackgroundColor(platform::Color c) override;
  void TabInto(bool backward) override;

  void CallAsyncFunction(const std::string&, std::function<void(std::string, base::Error)> done) override;
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void CapturePage(std::function<void(platform::Bytes, base::Error)> done) override;
  platform::CaptureState CaptureState(platform::CaptureKind) override { return 0; }
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(const std::string&) override {}
  int64_t GPUProcessID() override { return 0; }
  void TerminateWebProcess() override {}
  void GoBack() override {}
  void GoForward() override {}
  bool IsAudible() override { return false; }
  bool IsAudioMuted() override { return false; }
  bool IsDevToolsOpened() override { return false; }
  bool IsLoading() override { return false; }
  void LoadFile(const std::string&, const std::string&) override {}
  void LoadHTML(const std::string&, const std::string&) override {}
  void LoadURL(const std::string&) override {}
  void OpenDevTools() override {}
  void PictureInPictureActive(std::function<void(bool)> done) override { done(false); }
  void Print() override {}
  void PrintToPDF(const platform::PDFOptions&, std::function<void(platform::Bytes, base::Error)> done) override;
  int64_t ProcessID() override { return 0; }
  void Reload(bool) override {}
  bool RestoreSessionState(const platform::Bytes&) override { return false; }
  platform::Bytes SessionState() override { return {}; }
  void SetAudioMuted(bool) override {}
  void SetCaptureState(platform::CaptureKind, platform::CaptureState) override {}
  void SetContentRules(const std::vector<std::shared_ptr<void>>&) override {}
  void SetUserAgent(const std::string&) override {}
  void SetUserScripts(const std::vector<platform::UserScript>&) override {}
  void SetZoom(double) override {}
  void StopLoading() override {}
  void TogglePictureInPicture() override {}
  std::string URL() override { return ""; }
  std::string UserAgent() override { return ""; }
  platform::NativeHandle WebViewHandle() override { return h_; }
  double Zoom() override { return 1; }

 private:
  void leave();
  platform::NativeHandle h_;
  std::shared_ptr<platform::WebView> embed_;
  surface::Conn* conn_ = nullptr;
  bool gone_ = false;
};

}  // namespace ruvo::ui
