// The platform contract for web content: the Page operations every native
// window and embedded web view offers, the WebView extras, the page
// callbacks' records, app-scheme requests and embedded web view placement.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/platform_types.h"

namespace ruvo::platform {

struct UserScript {
  std::string Source;
  bool AtDocumentEnd = false;
  bool AllFrames = false;
  bool operator==(const UserScript&) const = default;
};

struct PDFOptions {
  bool Landscape = false;
  double PageWidth = 0, PageHeight = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0,
         MarginLeft = 0;
  bool Background = false;
};

// A back end whose font service tells, for the font of a PostScript name,
// which CJK unified ideograph each of the given radicals shares its glyph
// with (null when it cannot tell). Found by dynamic_cast on the back end.
class RadicalIdeographSource {
 public:
  virtual ~RadicalIdeographSource() = default;
  virtual std::unique_ptr<std::map<uint32_t, uint32_t>> RadicalIdeographs(
      const std::string& postScriptName, const std::vector<uint32_t>& codePoints) = 0;
};

using CaptureKind = int64_t;
using CaptureState = int64_t;
inline constexpr CaptureKind CaptureCamera = 0, CaptureMicrophone = 1, CaptureDisplay = 2;
inline constexpr CaptureState CaptureNone = 0, CaptureActive = 1, CaptureMuted = 2;

struct Navigation {
  std::string URL;
  bool IsMainFrame = false, UserInitiated = false, Unasked = false, Reload = false;
};

struct NewWindowRequest {
  std::string URL, FrameName, Disposition;
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  bool UserInitiated = false;
  NativeHandle Native = 0;
};

struct AuthRequest {
  std::string Host;
  int64_t Port = 0;
  std::string Realm, Scheme;
  bool IsProxy = false;
};

struct AuthResponse {
  bool Default = false;
  std::string Username, Password;
};

struct CertificateError {
  std::string URL, Host, Error;
  Bytes Certificate;
};

struct ClientCertificate {
  Bytes DER;
  std::string Subject, Issuer;
  int64_t ValidFrom = 0, ValidTo = 0;
  NativeHandle Native = 0;
};

struct ClientCertificateRequest {
  std::string Host;
  int64_t Port = 0;
  bool IsProxy = false;
  std::vector<ClientCertificate> Certificates;
};

struct ClientCertificateResponse {
  bool Default = false;
  bool Cancel = false;
  std::optional<ClientCertificate> Certificate;
};

struct ContextMenuTarget {
  std::string LinkURL, LinkText, ImageURL, MediaURL, SelectionText;
  bool Editable = false;
  std::string FrameURL;
};

struct ContextMenu {
  bool Pointer = false;
  double X = 0, Y = 0;
  ContextMenuTarget Target;
  bool Complete = false;
  std::vector<std::shared_ptr<MenuItem>> Items;
};

struct ContextMenuResponse {
  bool Default = false;
  std::shared_ptr<const platform::Menu> Menu;
};

using Header = std::map<std::string, std::vector<std::string>>;

// A readable, closable request body.
class Body {
 public:
  virtual ~Body() = default;
  // Reads up to n bytes; an empty result means the end.
  virtual base::Result<Bytes> Read(size_t n) = 0;
  virtual void Close() = 0;
};

// Answers one app-scheme request: Respond once, Write any number of times,
// then Finish; or Fail alone.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void Fail(base::Error err) = 0;
  virtual void Finish() = 0;
  virtual void Respond(int64_t status, const Header& headers) = 0;
  virtual void Write(const Bytes& b) = 0;
};

// Optional extension of a responder: a write that reports failure.
class SchemeBodyWriter {
 public:
  virtual ~SchemeBodyWriter() = default;
  virtual base::Error WriteBody(const Bytes& b) = 0;
};

struct SchemeRequest {
  base::Context Context;  // cancelled when the web view drops the request
  std::string Method, URL;
  platform::Header Header;
  std::shared_ptr<platform::Body> Body;
  std::shared_ptr<SchemeResponder> Responder;
};

// The page-only operations: what every native window and every embedded web
// view offers.
class Page {
 public:
  virtual ~Page() = default;
  virtual void CallAsyncFunction(const std::string& script,
                                 std::function<void(std::string, base::Error)> done) = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void CapturePage(std::function<void(Bytes, base::Error)> done) = 0;
  virtual platform::CaptureState CaptureState(CaptureKind kind) = 0;
  virtual void CloseDevTools() = 0;
  virtual std::vector<std::string> DroppedFiles() = 0;
  virtual void Eval(const std::string& script) = 0;
  virtual int64_t GPUProcessID() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual bool IsAudible() = 0;
  virtual bool IsAudioMuted() = 0;
  virtual bool IsDevToolsOpened() = 0;
  virtual bool IsLoading() = 0;
  virtual void LoadFile(const std::string& path, const std::string& second) = 0;
  virtual void LoadHTML(const std::string& html, const std::string& second) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void OpenDevTools() = 0;
  virtual void PictureInPictureActive(std::function<void(bool)> done) = 0;
  virtual void Print() = 0;
  virtual void PrintToPDF(const PDFOptions& o, std::function<void(Bytes, base::Error)> done) = 0;
  virtual int64_t ProcessID() = 0;
  // Ends the page's web process; its loss is then reported as for a crash.
  virtual void TerminateWebProcess() = 0;
  virtual void Reload(bool fromOrigin) = 0;
  virtual bool RestoreSessionState(const Bytes& state) = 0;
  virtual Bytes SessionState() = 0;
  virtual void SetAudioMuted(bool muted) = 0;
  virtual void SetCaptureState(CaptureKind kind, platform::CaptureState state) = 0;
  virtual void SetContentRules(const std::vector<std::shared_ptr<void>>& rules) = 0;
  virtual void SetUserAgent(const std::string& ua) = 0;
  virtual void SetUserScripts(const std::vector<UserScript>& scripts) = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual void StopLoading() = 0;
  virtual void TogglePictureInPicture() = 0;
  virtual std::string URL() = 0;
  virtual std::string UserAgent() = 0;
  virtual NativeHandle WebViewHandle() = 0;
  virtual double Zoom() = 0;
};

// An embedded web view inside a drawing surface.
class WebView : public Page {
 public:
  virtual void Close() = 0;
  virtual void Focus() = 0;
  virtual void SetBackgroundColor(Color c) = 0;
  // Moves keyboard focus into the web view; the flag gives the direction.
  virtual void TabInto(bool backward) = 0;
};

// Where content shows an embedded web view this frame.
struct WebViewPlacement {
  std::shared_ptr<platform::WebView> WebView;
  RectF Frame;
  RectF Clip;
  double Width = 0, Height = 0;
  std::array<double, 4> Radii{};  // top-left, top-right, bottom-right, bottom-left
  std::vector<RectF> Covers;

  std::pair<double, double> Size() const;
  std::pair<double, double> Scale() const;
  std::pair<double, double> ToPage(double x, double y) const;
  bool Rounded() const;
  // Whether a surface point hits the web view.
  bool At(double x, double y) const;
};

// Whether a point in page coordinates lies inside the rounded corners of a
// w by h page.
bool InsideCorners(double w, double h, double x, double y, const std::array<double, 4>& radii);

struct CertificateInfo {
  std::string Issuer;
  int64_t ValidFrom = 0, ValidTo = 0;
  bool ok = false;
};

// Reads an X.509 certificate's issuer (common name, else organisation) and
// validity from DER. ok is false when the DER does not have that shape.
CertificateInfo CertificateIssuer(const Bytes& der);

}  // namespace ruvo::platform
