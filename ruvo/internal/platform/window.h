// The platform contract for native windows: options, the Window operations,
// the WindowHandler callbacks, title-bar geometry and flyout placement.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ruvo/internal/platform/surface.h"

namespace ruvo::platform {

// A point of a rectangle on each axis: -1 left/top edge, 0 centre, 1
// right/bottom edge.
struct Gravity {
  int64_t X = 0, Y = 0;
  bool operator==(const Gravity&) const = default;
};

struct Flyout {
  Rect Anchor;
  std::shared_ptr<platform::Tray> Tray;
  uint8_t Side = 0;   // 0 below (default), 1 above, 2 right, 3 left
  uint8_t Align = 0;  // 0 start edges, 1 centred, 2 end edges
  int64_t Gap = 0;
  bool Focusable = false;
  bool Popover = false;
  int64_t Radius = 0;

  struct GravityInfo {
    Gravity Anchor, Flyout;
    int64_t OffsetX = 0, OffsetY = 0;
  };
  GravityInfo Gravities() const;

  struct Placement {
    Rect Frame;
    bool FlippedX = false, FlippedY = false;
  };
  // Places a flyout of the given size next to the anchor inside the work
  // area, flipping to the other side on an axis where it does not fit.
  Placement Place(Rect anchor, Size size, Rect workArea) const;
};

// The work area of the display a rectangle belongs to: the one it overlaps
// most, else the one nearest its centre; a zero Rect without displays.
Rect WorkAreaFor(Rect r, const std::vector<Display>& displays);

class Window;

struct WindowOptions {
  std::string Title;
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  bool Center = false;
  bool UseContentSize = false;
  Size MinSize, MaxSize;
  std::optional<Rect> StateBounds;
  bool Resizable = false, Movable = false, Minimizable = false, Maximizable = false,
       Closable = false, Focusable = false, Fullscreenable = false, AlwaysOnTop = false,
       FullScreen = false, Maximized = false, SkipTaskbar = false, AutoHideMenu = false,
       HasShadow = false, Frameless = false, Transparent = false;
  std::optional<Color> BackgroundColor;
  std::string TitleBarStyle;
  int64_t TitleBarHeight = 0;
  bool HideWindowButtons = false;
  std::optional<Point> TrafficLightPosition;
  std::string Vibrancy;
  std::optional<Color> VibrancyTint;
  int64_t CornerRadius = 0;
  double Opacity = 1;
  std::shared_ptr<Window> Parent;
  bool Modal = false;
  std::optional<platform::Flyout> Flyout;
  bool Panel = false;
  std::vector<UserScript> UserScripts;
  std::vector<std::string> Schemes;
  bool DevTools = false;
  std::string UserAgent, UserAgentSuffix;
  double Zoom = 1;
  bool TabFocusesLinks = false, NoBackgroundThrottling = false, Autoplay = false,
       PictureInPicture = false, SwipeNavigation = false, PinchZoom = false;
  std::shared_ptr<platform::DataStore> DataStore;
  NativeHandle Native = 0;
  bool ScrollToContainer = false;
  bool Surface = false;
  // Made to stay hidden until shown: the back end may keep it off screen.
  bool Hidden = false;
};

struct TitleBar {
  int64_t Height = 0, Left = 0, Right = 0, Bottom = 0;
  bool operator==(const TitleBar&) const = default;
};

// A native window. It hosts native content through its Surface or a web
// page, whose operations it carries as a Page.
class Window : public Page {
 public:
  virtual void Blur() = 0;
  virtual Rect Bounds() = 0;
  virtual void Center() = 0;
  virtual void Close() = 0;
  virtual Rect ContentBounds() = 0;
  virtual void FlashFrame(bool on) = 0;
  virtual void Focus() = 0;
  virtual NativeHandle Handle() = 0;
  virtual bool HasShadow() = 0;
  virtual void Hide() = 0;
  virtual bool IsAlwaysOnTop() = 0;
  virtual bool IsClosable() = 0;
  virtual bool IsFocused() = 0;
  virtual bool IsFullScreen() = 0;
  virtual bool IsMaximizable() = 0;
  virtual bool IsMaximized() = 0;
  virtual bool IsMinimizable() = 0;
  virtual bool IsMinimized() = 0;
  virtual bool IsMovable() = 0;
  virtual bool IsResizable() = 0;
  virtual bool IsVisible() = 0;
  virtual void Maximize() = 0;
  virtual void Minimize() = 0;
  virtual double Opacity() = 0;
  virtual void PlaceFlyout(const platform::Flyout& f, platform::Size size) = 0;
  virtual void Restore() = 0;
  virtual void SetActiveAppearance(bool on) = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  virtual void SetAutoHideMenu(bool on) = 0;
  virtual void SetBackgroundColor(Color c) = 0;
  virtual void SetBounds(Rect r) = 0;
  virtual void SetClosable(bool on) = 0;
  virtual void SetContentBounds(Rect r) = 0;
  virtual void SetContentProtection(bool on) = 0;
  virtual void SetDocumentEdited(bool on) = 0;
  virtual void SetFullScreen(bool on) = 0;
  virtual void SetHasShadow(bool on) = 0;
  virtual base::Error SetIcon(const Bytes& png) = 0;
  virtual void SetIgnoreMouseEvents(bool on) = 0;
  virtual void SetMaximizable(bool on) = 0;
  virtual void SetMaximumSize(platform::Size s) = 0;
  virtual void SetMenu(std::shared_ptr<const platform::Menu> menu) = 0;
  virtual void SetMinimizable(bool on) = 0;
  virtual void SetMinimumSize(platform::Size s) = 0;
  virtual void SetMovable(bool on) = 0;
  virtual void SetOpacity(double o) = 0;
  virtual void SetProgressBar(const std::string& mode, double fraction) = 0;
  virtual void SetRepresentedFile(const std::string& path) = 0;
  virtual void SetResizable(bool on) = 0;
  virtual void SetSkipTaskbar(bool on) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetVibrancy(const std::string& material) = 0;
  virtual void SetVibrancyTint(std::optional<Color> tint) = 0;
  virtual void SetVisibleOnAllWorkspaces(bool on) = 0;
  virtual void SetWindowButtonsTheme(const std::string& name) = 0;
  virtual void Show() = 0;
  virtual void ShowInactive() = 0;
  virtual void StartDrag() = 0;
  // The drawing surface when the window hosts native content; null otherwise.
  virtual platform::Surface* Surface() = 0;
  virtual std::string Title() = 0;
  virtual platform::TitleBar TitleBar() = 0;
  virtual void TitleBarDoubleClicked() = 0;
  virtual void Unmaximize() = 0;
};

// Implemented by the framework's window object; every callback comes on the
// main thread.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual void AudibleChanged(bool audible) = 0;
  virtual AuthResponse AuthRequested(const AuthRequest& r) = 0;
  virtual void Blurred() = 0;
  virtual void CaptureStateChanged(CaptureKind kind, CaptureState state) = 0;
  virtual bool CertificateError(const platform::CertificateError& e) = 0;
  virtual ClientCertificateResponse ClientCertificateRequested(const ClientCertificateRequest& r) = 0;
  virtual void Closed() = 0;
  virtual void ClosedByPage() = 0;
  virtual ContextMenuResponse ContextMenu(const platform::ContextMenu& m) = 0;
  virtual void DownloadFinished(const std::string& url, const std::string& path, base::Error err) = 0;
  virtual std::string DownloadStarted(const std::string& url, const std::string& suggestedName) = 0;
  virtual void EnteredFullScreen() = 0;
  virtual void Focused() = 0;
  virtual bool HandlesCertificateErrors() = 0;
  virtual bool HandlesClientCertificates() = 0;
  virtual bool HandlesContextMenu() = 0;
  virtual void LeftFullScreen() = 0;
  virtual void LoadFailed(const std::string& url, int64_t code, const std::string& description) = 0;
  virtual void LoadFinished() = 0;
  virtual void Maximized() = 0;
  virtual void MenuItemClicked(int64_t id) = 0;
  virtual void Message(const std::string& text) = 0;
  virtual void Minimized() = 0;
  virtual void Moved() = 0;
  virtual void NavigationCommitted(const std::string& url) = 0;
  virtual void NavigationStarted(const std::string& url) = 0;
  virtual std::shared_ptr<Window> NewWindow(const NewWindowRequest& r) = 0;
  virtual bool PermissionRequested(const std::vector<std::string>& permissions,
                                   const std::string& origin) = 0;
  virtual void RenderProcessGone(const std::string& reason) = 0;
  virtual void Resized() = 0;
  virtual void Restored() = 0;
  virtual void SchemeDownload(const std::string& url) = 0;
  virtual void SchemeRequest(const platform::SchemeRequest& r) = 0;
  virtual bool ShouldClose() = 0;
  virtual bool SurfaceEvent(const platform::SurfaceEvent& e) = 0;
  virtual void TitleBarChanged() = 0;
  virtual void TitleChanged(const std::string& title) = 0;
  virtual void Unmaximized() = 0;
  virtual bool WillNavigate(const Navigation& n) = 0;
};

// Optional extensions, found by dynamic_cast.
class InputRegionWindow {
 public:
  virtual ~InputRegionWindow() = default;
  // None clears the region (the whole window takes pointer input); a
  // present list, even an empty one, is the only area that does.
  virtual void SetInputRegion(const std::optional<std::vector<Rect>>& region) = 0;
};
class WindowStateBackend {
 public:
  virtual ~WindowStateBackend() = default;
  virtual bool RestoreWindowState(const WindowOptions& options, Rect saved) = 0;
};
class WindowStateWindow {
 public:
  virtual ~WindowStateWindow() = default;
  virtual Rect WindowStateBounds() = 0;
};

}  // namespace ruvo::platform
