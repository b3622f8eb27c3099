/*
 * Keeps the window glass preferences in memory and in a key-value store, and steps the terminal
 * font size. The constructor reads the stored texts, falling back to defaults for values it does
 * not accept; Set then updates memory and storage together under one mutex and notifies the
 * listeners afterwards. ApplyFontZoom is separate and works on the terminal preferences alone.
 */
#include "internal/logic/window_glass.h"

#include <algorithm>
#include <charconv>

namespace nadro::logic {
namespace {

constexpr std::string_view kGlassKey = "nadro.windowGlass";
constexpr std::string_view kStyleKey = "nadro.glassStyle";
constexpr std::string_view kTransparencyKey = "nadro.glassTransparency";
constexpr int64_t kDefaultTransparency = 10, kMaxTransparency = 50;
constexpr int64_t kDefaultFontSize = 13, kMinFontSize = 8, kMaxFontSize = 24;

}  // namespace

// The constructor accepts a stored style only if it is in this list; anything else leaves the
// default in place.
const std::vector<GlassStyle>& GlassStyles() {
  static const std::vector<GlassStyle> styles{"sidebar", "regular", "clear"};
  return styles;
}

int64_t ParseGlassTransparency(std::string_view text) {
  // Checking for digits first rejects a minus sign, which from_chars would accept, so "-5" gives
  // the default of 10.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultTransparency;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Only digits get this far, so out of range can only mean too large, and the result is the
  // maximum, just as "70" is clamped to 50.
  if (ec == std::errc::result_out_of_range) return kMaxTransparency;
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultTransparency;
  return std::clamp<int64_t>(v, 0, kMaxTransparency);
}

WindowGlassStore::WindowGlassStore(KV& kv) : kv_(kv) {
  auto [on, onPresent] = kv_.Get(kGlassKey);
  prefs_.Enabled = onPresent && on == "on";
  auto [style, stylePresent] = kv_.Get(kStyleKey);
  const auto& styles = GlassStyles();
  if (stylePresent && std::find(styles.begin(), styles.end(), style) != styles.end()) prefs_.Style = style;
  prefs_.Transparency = ParseGlassTransparency(kv_.Get(kTransparencyKey).first);
}

WindowGlassPrefs WindowGlassStore::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prefs_;
}

// Changes only the fields present in the patch. A default value is stored by deleting its key, so
// a missing key and the default mean the same when read back.
void WindowGlassStore::Set(const WindowGlassPatch& patch) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (patch.Enabled) {
      prefs_.Enabled = *patch.Enabled;
      if (prefs_.Enabled)
        kv_.Set(kGlassKey, "on");
      else
        kv_.Delete(kGlassKey);
    }
    if (patch.Style) {
      prefs_.Style = *patch.Style;
      if (prefs_.Style == "sidebar")
        kv_.Delete(kStyleKey);
      else
        kv_.Set(kStyleKey, prefs_.Style);
    }
    if (patch.Transparency) {
      prefs_.Transparency = *patch.Transparency;
      if (prefs_.Transparency == kDefaultTransparency)
        kv_.Delete(kTransparencyKey);
      else
        kv_.Set(kTransparencyKey, std::to_string(prefs_.Transparency));
    }
  }
  // Runs after the lock is released: a listener that calls Get would otherwise block on the mutex
  // this thread still holds.
  listeners_.Notify();
}

std::function<void()> WindowGlassStore::Subscribe(std::function<void()> fn) {
  return listeners_.Subscribe(std::move(fn));
}

std::unique_ptr<WindowGlassStore> NewWindowGlassStore(KV& kv) { return std::make_unique<WindowGlassStore>(kv); }

// Steps from AppFontSize and writes the result to both sizes, so a differing FontSize is brought
// into line. At 24, "fontBigger" stays at 24; an unknown action has step 0 but still clamps and
// writes.
void ApplyFontZoom(TerminalPrefsStore& prefs, std::string_view action) {
  TerminalPrefs p = prefs.Get();
  int64_t size = kDefaultFontSize;
  if (action != "fontReset") {
    int64_t step = action == "fontBigger" ? 1 : action == "fontSmaller" ? -1 : 0;
    size = std::clamp<int64_t>(p.AppFontSize + step, kMinFontSize, kMaxFontSize);
  }
  prefs.Set([size](TerminalPrefs& t) {
    t.AppFontSize = size;
    t.FontSize = size;
  });
}

}  // namespace nadro::logic
