// A window handler for page tests: serves app-scheme requests from a
// folder, records loads, titles, failures and clicks, and answers context
// menus, client certificates and certificate errors as the test sets.
#pragma once

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/window.h"

namespace ruvo::darwin::testwin {

namespace rpl = ruvo::platform;

class PageHandler final : public rpl::WindowHandler {
 public:
  std::string folder;
  int loads = 0;
  std::string title;
  std::string failedURL;
  std::vector<int64_t> clicked;
  std::vector<rpl::ContextMenu> menus;
  bool handlesMenus = false;
  std::function<rpl::ContextMenuResponse(const rpl::ContextMenu&)> onMenu;
  bool handlesClientCerts = false;
  std::vector<rpl::ClientCertificateRequest> certRequests;
  std::function<rpl::ClientCertificateResponse(const rpl::ClientCertificateRequest&)> onClientCert;
  bool handlesCertErrors = false, acceptCert = false;

  void SchemeRequest(const rpl::SchemeRequest& r) override {
    std::string path = r.URL.substr(r.URL.find("localhost/") + 10);
    std::ifstream f(folder + "/" + path, std::ios::binary);
    if (!f) {
      r.Responder->Respond(404, {{"Content-Type", {"text/plain"}}});
      r.Responder->Finish();
      return;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string body = ss.str();
    r.Responder->Respond(200, {{"Content-Type", {path.ends_with(".html") ? "text/html" : "application/octet-stream"}}});
    r.Responder->Write(rpl::Bytes(body.begin(), body.end()));
    r.Responder->Finish();
  }
  void LoadFinished() override { loads++; }
  void TitleChanged(const std::string& t) override { title = t; }
  void LoadFailed(const std::string& url, int64_t, const std::string&) override { failedURL = url; }
  void MenuItemClicked(int64_t id) override { clicked.push_back(id); }
  bool HandlesContextMenu() override { return handlesMenus; }
  rpl::ContextMenuResponse ContextMenu(const rpl::ContextMenu& m) override {
    menus.push_back(m);
    return onMenu ? onMenu(m) : rpl::ContextMenuResponse{true, nullptr};
  }
  bool HandlesClientCertificates() override { return handlesClientCerts; }
  rpl::ClientCertificateResponse ClientCertificateRequested(const rpl::ClientCertificateRequest& r) override {
    certRequests.push_back(r);
    return onClientCert ? onClientCert(r) : rpl::ClientCertificateResponse{true, false, std::nullopt};
  }
  bool HandlesCertificateErrors() override { return handlesCertErrors; }
  bool CertificateError(const rpl::CertificateError&) override { return acceptCert; }

  bool WillNavigate(const rpl::Navigation&) override { return true; }
  void Message(const std::string&) override {}
  void SchemeDownload(const std::string&) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return ""; }
  void DownloadFinished(const std::string&, const std::string&, base::Error) override {}
  void NavigationStarted(const std::string&) override {}
  void NavigationCommitted(const std::string&) override {}
  void AudibleChanged(bool) override {}
  rpl::AuthResponse AuthRequested(const rpl::AuthRequest&) override { return {true, "", ""}; }
  void Blurred() override {}
  void CaptureStateChanged(rpl::CaptureKind, rpl::CaptureState) override {}
  void Closed() override {}
  void ClosedByPage() override {}
  void EnteredFullScreen() override {}
  void Focused() override {}
  void LeftFullScreen() override {}
  void Maximized() override {}
  void Minimized() override {}
  void Moved() override {}
  std::shared_ptr<rpl::Window> NewWindow(const rpl::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override {}
  void Restored() override {}
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const rpl::SurfaceEvent&) override { return true; }
  void TitleBarChanged() override {}
  void Unmaximized() override {}
};

}  // namespace ruvo::darwin::testwin
