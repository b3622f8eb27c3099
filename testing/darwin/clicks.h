// An application handler for tests that records menu clicks and ignores
// everything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ruvo/internal/platform/platform.h"

namespace testkit::darwin {

class Clicks final : public ruvo::platform::AppHandler {
 public:
  std::vector<int64_t> clicked;
  void Activated(bool) override {}
  void DidBecomeActive() override {}
  void DidResignActive() override {}
  void Dispatch() override {}
  void DisplaysChanged() override {}
  void HotkeyPressed(int64_t) override {}
  void LocaleChanged() override {}
  void MediaCommand(ruvo::platform::MediaCommand, ruvo::platform::Duration) override {}
  void MenuItemClicked(int64_t id) override { clicked.push_back(id); }
  void NetworkChanged(ruvo::platform::NetworkStatus) override {}
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>&) override {}
  void OpenURLs(const std::vector<std::string>&) override {}
  void PowerEvent(const std::string&) override {}
  bool QuitRequested() override { return true; }
  void Ready() override {}
  void Terminating() override {}
  void ThemeChanged() override {}
};

}  // namespace testkit::darwin
