// The web view of a visual on WebKitGTK, locked down: an ephemeral data
// store, no developer extras, the content rules of the visual's allow-list,
// the relay and its "NadroVisual" handler in a script world of their own and
// in the top frame only, a fresh token per load, every navigation but the
// view's own loads and about: frames cancelled, no new windows, downloads
// cancelled and permission requests denied. GTK main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "internal/webview/visual.h"

namespace nadro::webview {

// Makes, once, what every visual's view shares and the process's first
// view would otherwise make in the frame that shows it: the engine's start,
// the shared settings (whose first making probes the graphics stack) and the
// visuals' context. It makes no view, so no web content process starts; the
// context may start the engine's network process. GTK main thread.
void PrepareVisuals();
// Whether PrepareVisuals ran (making a visual page runs it); any thread.
bool VisualsPrepared();

class visualPage {
 public:
  // onHeight and open get the reports that pass visualReports; without an
  // opener, links open through OpenLink.
  visualPage(base::Clock& clock, std::function<void(float)> onHeight, std::function<void(const std::string&)> open);
  ~visualPage();
  visualPage(const visualPage&) = delete;
  visualPage& operator=(const visualPage&) = delete;

  // Shows VisualDocument of html and css once the content rules are in place.
  void Load(std::string_view html, std::string_view css);
  // Runs script in the relay's world; done gets the error, if any.
  void Eval(const std::string& script, std::function<void(base::Error)> done);
  // Scrolls the content to y CSS pixels; any thread. Offsets are sent one
  // evaluation at a time and a burst ends at its last offset.
  void ScrollTo(float y);
  // What hears the offsets the page scrolled to by itself (keys inside it),
  // in CSS pixels; ScrollTo's own offsets are not reported.
  void SetOnScroll(std::function<void(float)> f);
  // The colour shown where the page draws nothing (opaque).
  void SetBackground(uint8_t r, uint8_t g, uint8_t b);
  // The WebKitWebView (a GtkWidget).
  void* Widget() const;
  // Whether the content rules are installed (loads wait for them).
  bool Ready() const;
  // Navigations the view cancelled, for the log and tests.
  int Cancelled() const;

  struct state;

 private:
  void initScroller();
  std::shared_ptr<state> s;
  std::unique_ptr<scrollSender> scroller;
};

}  // namespace nadro::webview
