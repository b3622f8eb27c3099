// A web preview's view on WebKitGTK: the host page with its script and the
// "NadroEmbed" handler in a world of their own (top frame only), a fresh
// token per load, the frame scripts in every frame, the navigation policy on
// every navigation, downloads to a chosen file, and a new host page when the
// page process is lost (three losses in a minute stop the view). GTK main
// thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/webview/embed.h"

namespace nadro::webview {

class embedPage {
 public:
  embedPage(EmbedOptions o, base::Clock& clock);
  ~embedPage();
  embedPage(const embedPage&) = delete;
  embedPage& operator=(const embedPage&) = delete;

  embedCore& core();
  // The WebKitWebView (a GtkWidget).
  void* Widget() const;
  void SetBackground(uint8_t r, uint8_t g, uint8_t b);
  void Focus();
  // Navigations cancelled so far (tests and the log).
  int Cancelled() const;
  // Host pages loaded so far (the first one and each restart).
  int HostLoads() const;

  struct state;

 private:
  std::shared_ptr<state> s;
};

}  // namespace nadro::webview
