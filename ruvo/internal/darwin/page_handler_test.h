// A window handler for page tests: serves app-scheme requests from a
// folder, records loads, titles, failures and clicks, and answers context
// menus, client certificates and certificate errors as the test sets.
#pragma once

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/window.h"
#include "testing/platform/recording.h"

namespace ruvo::darwin::testwin {

namespace rpl = ruvo::platform;

// Pages draw in software: the test display has no GPU.
inline const bool kSoftwarePages = [] {
  // These run during static initialization, before main and so before a test can create a web
  // view. The last argument of 1 replaces a value already set in the environment.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

inline void WriteFile(const std::string& path, const std::string& body) {
  // Binary mode keeps the bytes as given, so fixtures such as images or certificates reach the
  // page unchanged. An existing file is overwritten.
  std::ofstream f(path, std::ios::binary);
  f << body;
}

class PageHandler final : public testkit::platform::QuietWindowHandler {
 public:
  // Must be set before the first page loads, since SchemeRequest joins it with the path of the
  // requested URL.
  std::string folder;
  int loads = 0;
  std::string title;
  std::string failedURL;
  std::vector<int64_t> clicked;
  std::vector<rpl::ContextMenu> menus;
  bool handlesMenus = false;
  // Called after the menu has been recorded, so the callback can already read it as the last entry
  // of menus.
  std::function<rpl::ContextMenuResponse(const rpl::ContextMenu&)> onMenu;
  bool handlesClientCerts = false;
  std::vector<rpl::ClientCertificateRequest> certRequests;
  std::function<rpl::ClientCertificateResponse(const rpl::ClientCertificateRequest&)> onClientCert;
  bool handlesCertErrors = false, acceptCert = false;

  void SchemeRequest(const rpl::SchemeRequest& r) override {
    // "localhost/" is 10 characters long, so a URL ending in localhost/sub/a.html gives the path
    // sub/a.html.
    std::string path = r.URL.substr(r.URL.find("localhost/") + 10);
    std::ifstream f(folder + "/" + path, std::ios::binary);
    if (!f) {
      // A missing file still gets a complete response, headers and then Finish, with no body.
      r.Responder->Respond(404, {{"Content-Type", {"text/plain"}}});
      r.Responder->Finish();
      return;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string body = ss.str();
    // Only names ending in .html are served as pages; scripts, styles and images go out as plain
    // bytes.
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
    // Without a callback the menu is answered with true and no replacement, and the test can still
    // inspect it in menus.
    return onMenu ? onMenu(m) : rpl::ContextMenuResponse{true, nullptr};
  }
  bool HandlesClientCertificates() override { return handlesClientCerts; }
  rpl::ClientCertificateResponse ClientCertificateRequested(const rpl::ClientCertificateRequest& r) override {
    certRequests.push_back(r);
    // The default answer carries no certificate; the request is recorded either way.
    return onClientCert ? onClientCert(r) : rpl::ClientCertificateResponse{true, false, std::nullopt};
  }
  bool HandlesCertificateErrors() override { return handlesCertErrors; }
  // One fixed answer for every error, which the test chooses through acceptCert.
  bool CertificateError(const rpl::CertificateError&) override { return acceptCert; }
};

}  // namespace ruvo::darwin::testwin
