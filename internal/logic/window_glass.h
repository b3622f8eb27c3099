// The window glass preference (whether the main window shows the translucent
// backdrop, its style and how transparent the app's surfaces are over it)
// and the font zoom commands.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/callback_list.h"
#include "internal/logic/storage.h"
#include "internal/logic/terminal_prefs.h"

namespace nadro::logic {

// "sidebar" (the default), "regular" or "clear".
using GlassStyle = std::string;
// The styles, in the order the settings offer them.
const std::vector<GlassStyle>& GlassStyles();

struct WindowGlassPrefs {
  bool Enabled = false;
  GlassStyle Style = "sidebar";
  int64_t Transparency = 10;  // percent, 0 to 50
  bool operator==(const WindowGlassPrefs&) const = default;
};

// Only the given members change.
struct WindowGlassPatch {
  std::optional<bool> Enabled{};
  std::optional<GlassStyle> Style{};
  std::optional<int64_t> Transparency{};
};

// Reads "nadro.windowGlass", "nadro.glassStyle" and "nadro.glassTransparency"
// once; writes only what differs from the defaults (a default deletes its
// key) and tells the subscribers of every Set.
class WindowGlassStore {
 public:
  explicit WindowGlassStore(KV& kv);
  WindowGlassStore(const WindowGlassStore&) = delete;
  WindowGlassStore& operator=(const WindowGlassStore&) = delete;

  WindowGlassPrefs Get() const;
  // Stores the given members as they are (the settings offer only valid
  // values; the next start reads them back through the checks).
  void Set(const WindowGlassPatch& patch);
  std::function<void()> Subscribe(std::function<void()> fn);

 private:
  mutable std::mutex mu_;
  KV& kv_;
  WindowGlassPrefs prefs_;
  base::CallbackList<void()> listeners_;
};

std::unique_ptr<WindowGlassStore> NewWindowGlassStore(KV& kv);

// A stored transparency: digits only, else 10; too large to read, 50;
// clamped to 0 to 50.
int64_t ParseGlassTransparency(std::string_view text);

// "fontBigger", "fontSmaller" or "fontReset".
using FontZoomAction = std::string;
// Steps the app font size by one within 8 to 24 ("fontReset": 13) and sets
// the terminal's size to the same, in one write.
void ApplyFontZoom(TerminalPrefsStore& prefs, std::string_view action);

}  // namespace nadro::logic
