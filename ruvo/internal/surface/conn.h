// The connection between a window and the native content it hosts: one
// record of values and callbacks shared by both for the window's life. The
// window fills its half when it attaches the content; the content fills the
// rest in its AttachContent. Any field may be empty; each side tests a field
// before calling it.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/platform/clipboard.h"
#include "ruvo/internal/platform/menu.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/platform/window.h"
#include "ruvo/transfer/transfer.h"

namespace ruvo::surface {

struct Conn {
  // ---- filled by the window ----
  // The native window's drawing surface.
  platform::Surface* Surface = nullptr;
  // The framework window itself (a ruvo::Window*), for content that needs it.
  std::any Window;
  platform::Clipboard* Clipboard = nullptr;
  // Moves the window with the pointer; the system's title-bar double click;
  // an Escape the content did not use.
  std::function<void()> StartDrag, TitleBarDoubleClicked, Escape;
  // Starts a data drag (data, in-process value, options, x, y); main thread.
  std::function<base::Error(const transfer::Data&, std::any, transfer::DragOptions, double, double)>
      StartDataDrag;
  std::function<void()> CancelDataDrag;
  std::function<bool()> IsDark;
  std::function<platform::Preferences()> Preferences;
  std::function<std::string()> Locale;
  std::function<platform::Region()> Region;
  std::function<bool()> RightToLeft;
  std::function<std::string()> UIFont;
  std::function<platform::FontRendering()> FontRendering;
  std::function<platform::TitleBar()> TitleBar;
  std::function<bool()> Active;
  // Opens a URL outside the application; done (may be empty) hears the
  // result on the main thread while the window lives. Any thread.
  std::function<void(const std::string&, std::function<void(base::Error)>)> OpenURL;
  bool DevTools = false;
  // Asks for a redraw. Any thread.
  std::function<void()> Invalidate;
  // ---- filled by the content ----
  // The content changed and rebuilds on its next frame.
  std::function<void()> Changed;
  // ---- filled by the window ----
  // Runs a function later on the main thread while the window lives. Any
  // thread.
  std::function<void(std::function<void()>)> Post;
  // The content is ready to be shown.
  std::function<void()> Ready;
  // Pops a menu up at a point of the content; the last argument hears the
  // chosen item's id.
  std::function<void(const platform::Menu&, double, double, std::function<void(int)>)> PopupMenu;
  std::function<void(const std::vector<platform::WebViewPlacement>&)> PlaceWebViews;
  // ---- filled by a fit hook (fit-to-content windows with native content) ----
  // The measured natural size, and the width range to measure in (a maximum
  // of 0 or less means none).
  std::function<void(double, double)> ContentSize;
  std::function<std::pair<double, double>()> FitWidth;
  // ---- filled by the content ----
  // Measures and reports the content's size; set only when both fit fields
  // above are.
  std::function<bool()> Fit;
  // One frame or input event; true when consumed.
  std::function<bool(const platform::SurfaceEvent&)> Event;
  std::function<void()> ThemeChanged, TitleBarChanged, ActiveChanged, LocaleChanged;
  // The content's pixels: width, height and RGBA bytes with premultiplied
  // alpha, rows of 4 × width bytes.
  std::function<std::tuple<int64_t, int64_t, std::vector<uint8_t>>()> Capture;
  std::function<void()> ToggleDevTools;
  // The connection ends: the window already forgot it.
  std::function<void()> Detach;
};

}  // namespace ruvo::surface
