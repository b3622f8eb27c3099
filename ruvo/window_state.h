// Saved window bounds: one table for the process, keyed by a window's state
// key, loaded from "window-state.json" in the user-data folder the first
// time a window needs it, kept current while remembered windows move and
// resize, and written back when such a window closes and when the
// application finishes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/json/json.h"
#include "ruvo/internal/platform/window.h"

namespace ruvo {

struct WindowState {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  bool Maximized = false, FullScreen = false;
  int64_t PixelX = 0, PixelY = 0, PixelWidth = 0, PixelHeight = 0;
  bool operator==(const WindowState&) const = default;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("WindowState", json::Field("x", &WindowState::X),
                        json::Field("y", &WindowState::Y), json::Field("width", &WindowState::Width),
                        json::Field("height", &WindowState::Height),
                        json::Field("maximized", &WindowState::Maximized, json::omitempty),
                        json::Field("fullScreen", &WindowState::FullScreen, json::omitempty),
                        json::Field("pixelX", &WindowState::PixelX, json::omitempty),
                        json::Field("pixelY", &WindowState::PixelY, json::omitempty),
                        json::Field("pixelWidth", &WindowState::PixelWidth, json::omitempty),
                        json::Field("pixelHeight", &WindowState::PixelHeight, json::omitempty));
  }
};

using WindowStates = std::map<std::string, WindowState>;

// Where the table is kept between runs. Main thread.
class WindowStateStore {
 public:
  virtual ~WindowStateStore() = default;
  // No table and no error when nothing was saved yet.
  virtual base::Result<std::optional<WindowStates>> LoadWindowStates() = 0;
  virtual base::Error SaveWindowStates(const WindowStates& states) = 0;
};

// The store over "window-state.json" in a folder: written indented, keys
// sorted, through "window-state.json.tmp" renamed over the file.
class stateFile final : public WindowStateStore {
 public:
  // folder empty: the application's "userData" folder.
  explicit stateFile(std::string folder = "") : folder_(std::move(folder)) {}
  base::Result<std::optional<WindowStates>> LoadWindowStates() override;
  base::Error SaveWindowStates(const WindowStates& states) override;

 private:
  base::Result<std::string> path() const;
  std::string folder_;
};

// Replaces the file store (none: back to the file store). Main thread,
// before the first window with a state key.
void SetWindowStateStore(std::shared_ptr<WindowStateStore> store);

// ---- framework-internal (main thread) ----

// Applies the saved state of key to the options of a window being made.
void restoreWindowState(const std::string& key, platform::WindowOptions& o);
void loadWindowStates();
// Hands the table to the store when it changed since the last save.
void saveWindowStates();
// The table as it stands (loading it first).
const WindowStates& windowStates();
void resetWindowStatesForTest();

}  // namespace ruvo
