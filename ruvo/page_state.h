// What a window keeps for its page's services: the calls of the current
// document in flight, its channels, and the handlers and state of the
// page (credentials, certificates, permissions, downloads, context menus,
// theme colour). All of it under one lock, the window's page lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ruvo/channel.h"
#include "ruvo/listeners.h"
#include "ruvo/page.h"

namespace ruvo {

struct pageState {
  std::mutex mu;

  // ---- the current document (emptied when the page navigates) ----
  std::map<int64_t, std::shared_ptr<channel>> channels;
  std::map<int64_t, std::string> closedEarly;
  // Calls of the current document running; a new counter per document.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  // ---- handlers, read and written under mu, called outside it ----
  std::function<AuthResponse(const AuthRequest&)> auth;
  std::function<ClientCertificateResponse(const ClientCertificateRequest&)> clientCert;
  std::function<bool(const CertificateError&)> certificate;
  std::function<bool(const PermissionRequest&)> permission;

  listeners<void(DownloadEvent*)> willDownload;
  listeners<void(const Download&)> downloadDone;
  listeners<void(ContextMenuEvent*)> contextMenu;
  listeners<void(platform::Color, bool)> themeColorChanged;
  listeners<void(bool)> audibleChanged;
  listeners<void(CaptureKind, CaptureState)> captureChanged;

  // The page's own report of the last context-menu target.
  std::optional<pageContextTarget> contextTarget;
  std::shared_ptr<ruvo::Menu> shownContextMenu;

  platform::Color themeColor{};
  bool hasThemeColor = false, themeColorPending = true;

  // The last audible and capture states the engine reported, so a repeat
  // fires nothing. Main thread.
  bool audible = false;
  CaptureState capture[3] = {0, 0, 0};

  // Forgets the document's channels and starts a new call count.
  void resetDocument();
};

}  // namespace ruvo
