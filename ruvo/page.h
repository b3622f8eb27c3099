// The web-page side of a page window or an embedded web view: what the
// application answers when the web engine asks (credentials, client
// certificates, bad server certificates, permissions, where a download
// goes) and the page's reported state (theme colour).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/webview.h"
#include "ruvo/listeners.h"
#include "ruvo/print.h"

namespace ruvo {

class Window;
class WebView;
struct ContentRules;
using WindowPtr = std::shared_ptr<Window>;

struct AuthRequest {
  std::string Host;
  int64_t Port = 0;
  std::string Realm, Scheme;
  bool IsProxy = false;
};

struct AuthResponse {
  std::string Username, Password;
};

struct ClientCertificate {
  std::vector<uint8_t> Certificate;  // DER
  std::string Subject, Issuer;
  int64_t ValidFrom = 0, ValidTo = 0;
};

struct ClientCertificateRequest {
  std::string Host;
  int64_t Port = 0;
  bool IsProxy = false;
  std::vector<ClientCertificate> Certificates;
};

struct ClientCertificateResponse {
  // DER of the chosen certificate; empty for none.
  std::vector<uint8_t> Certificate;
  bool Cancel = false;
};

struct CertificateError {
  std::string URL, Host, Error;
  std::vector<uint8_t> Certificate;
};

using Permission = std::string;

struct PermissionRequest {
  std::vector<Permission> Permissions;
  std::string Origin;
};

struct FindOptions {
  bool MatchCase = false, Backward = false, FindNext = false;
};

struct FindResult {
  int64_t Matches = 0, Active = 0;  // Active counts from 1; 0 without matches

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("FindResult", json::Field("matches", &FindResult::Matches),
                        json::Field("active", &FindResult::Active));
  }
};

// The page's own report of where its context menu opened.
struct pageContextTarget {
  platform::ContextMenuTarget target;
  double X = 0, Y = 0;
};

class Page {
 public:
  explicit Page(WindowPtr w) : w_(std::move(w)) {}

  // The page's window: an embedded web view's host.
  WindowPtr Window() const;
  // The embedded web view showing this page; none for a window's own page.
  std::shared_ptr<ruvo::WebView> WebView() const;

  // ---- handlers (any thread) ----
  void SetAuthHandler(std::function<AuthResponse(const AuthRequest&)> f);
  void SetClientCertificateHandler(std::function<ClientCertificateResponse(const ClientCertificateRequest&)> f);
  void SetCertificateErrorHandler(std::function<bool(const CertificateError&)> f);
  void SetPermissionHandler(std::function<bool(const PermissionRequest&)> f);

  using Remove = std::function<void()>;
  Remove OnWillDownload(std::function<void(DownloadEvent*)> f);
  Remove OnDownloadDone(std::function<void(const Download&)> f);
  // Listeners see the menu the engine would show and may change it,
  // replace it or prevent it.
  Remove OnContextMenu(std::function<void(ContextMenuEvent*)> f);
  Remove OnThemeColorChanged(std::function<void(platform::Color, bool)> f);
  Remove OnAudibleChanged(std::function<void(bool)> f);
  Remove OnCaptureStateChanged(std::function<void(CaptureKind, CaptureState)> f);

  // ---- state ----
  // The colour the page's theme-color meta names, when it names one.
  std::pair<platform::Color, bool> ThemeColor() const;
  // 0 for a kind above 2 without asking the engine.
  CaptureState CaptureStateOf(CaptureKind kind) const;
  // Ignores a kind or state above 2.
  void SetCaptureState(CaptureKind kind, CaptureState state);

  // Highlights the matches of text in the page's visible text and makes
  // one active (the first, the last backward, the next with FindNext).
  base::Result<FindResult> FindInPage(const std::string& text, FindOptions o);
  void StopFindInPage();

  // Replaces the page's content-blocking rule lists; none removes them.
  void SetContentRules(const std::vector<ContentRules>& rules);

  // The page as a PDF document (print.cpp). Any thread; a caller on the
  // main thread keeps the event loop turning while it waits.
  base::Result<std::string> PrintToPDF(const PDFOptions& o);

 private:
  WindowPtr w_;
};

// The page of a window; none for a window with native content.
std::optional<Page> PageOf(const WindowPtr& w);

// Runs script in w's page as an async function's awaited expression (or,
// when that is not an expression, as its statements) and returns the JSON
// text of its value ("null" for undefined); a throw in the page is an error
// with its message alone. Window::evalRaw does the work. Any thread.
base::Result<std::string> evalInPage(const WindowPtr& w, const std::string& script);

// ---- the window handler's page operations (main thread) ----

platform::AuthResponse pageAuthRequested(Window& w, const platform::AuthRequest& r);
bool pageHandlesClientCertificates(Window& w);
platform::ClientCertificateResponse pageClientCertificateRequested(Window& w,
                                                                   const platform::ClientCertificateRequest& r);
bool pageHandlesCertificateErrors(Window& w);
bool pageCertificateError(Window& w, const platform::CertificateError& e);
bool pagePermissionRequested(Window& w, const std::vector<std::string>& permissions, const std::string& origin);
// The path a download goes to, or "" to refuse it.
std::string pageDownloadStarted(Window& w, const std::string& url, const std::string& suggestedName);
void pageDownloadFinished(Window& w, const std::string& url, const std::string& path, base::Error err);
bool pageHandlesContextMenu(Window& w);
// The menu to show: the engine's own (Default), none, or the listeners'.
platform::ContextMenuResponse pageContextMenu(Window& w, const platform::ContextMenu& m);
void pageAudibleChanged(Window& w, bool audible);
void pageCaptureStateChanged(Window& w, CaptureKind kind, CaptureState state);
// The page's "theme-color" report: v a colour, or empty/unparsable for none.
void pageThemeColor(Window& w, const std::string& v);
// A new document: its menu target and theme colour are not known yet.
void pageCommitted(Window& w);
// The load ended: a theme colour the new document never reported is gone.
void pageLoadEnded(Window& w);

// The back end's installer of its context-menu hook, run on the main thread
// when any page first subscribes to context menus; the back end a build
// links in registers it.
void setContextMenuHook(std::function<void()> install);

// Hands the rule lists to the native page.
void applyContentRules(platform::Window& n, const std::vector<ContentRules>& rules);

// The last element of a suggested download name; "download" when nothing
// is left.
std::string downloadName(std::string_view suggested);
// path, or the first of "stem (2).ext", "stem (3).ext", … that is free.
std::string uniquePath(const std::string& path);

}  // namespace ruvo
