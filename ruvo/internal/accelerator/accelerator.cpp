/*
 * Turns accelerator text into modifier bits and one canonical key name. Parse cuts the text at its
 * plus signs, trims the parts, and reads every part but the last as a modifier and the last as the
 * key. The first bad part ends the parse with an error that quotes the whole text. Names are
 * lowered before they are compared, so case does not matter, and no state is kept between calls.
 */
#include "ruvo/internal/accelerator/accelerator.h"

#include <array>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf/utf.h"

namespace ruvo::accelerator {
namespace {

// The left side must be lower-case, because parseKey lowers its input before comparing. The size
// is written out, so a new row needs it raised.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kKeys{{
    {"plus", "+"},
    {"space", "Space"},
    {"tab", "Tab"},
    {"capslock", "CapsLock"},
    {"numlock", "NumLock"},
    {"scrolllock", "ScrollLock"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"ins", "Insert"},
    {"return", "Enter"},
    {"enter", "Enter"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"volumeup", "VolumeUp"},
    {"volumedown", "VolumeDown"},
    {"volumemute", "VolumeMute"},
    {"medianexttrack", "MediaNextTrack"},
    {"mediaprevioustrack", "MediaPreviousTrack"},
    {"mediastop", "MediaStop"},
    {"mediaplaypause", "MediaPlayPause"},
    {"printscreen", "PrintScreen"},
    {"numdec", "NumDec"},
    {"numadd", "NumAdd"},
    {"numsub", "NumSub"},
    {"nummult", "NumMult"},
    {"numdiv", "NumDiv"},
}};

// The parts are views into s, which must outlive them. A final "++" means the plus key: "Cmd++"
// loses one plus, splits into "Cmd" and "", and the empty last part becomes "+".
std::vector<std::string_view> splitParts(std::string_view s) {
  if (s == "+") return {s};
  std::vector<std::string_view> parts;
  bool plusKey = s.size() >= 2 && s.substr(s.size() - 2) == "++";
  if (plusKey) s.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    size_t p = s.find('+', start);
    if (p == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  if (plusKey) parts.back() = "+";
  return parts;
}

// The modifier a part names, or 0.
Modifiers modifier(std::string_view name, std::string_view platform) {
  std::string n = base::ToLower(name);
  if (n == "cmd" || n == "command" || n == "meta" || n == "super" || n == "win") return Command;
  if (n == "ctrl" || n == "control") return Control;
  if (n == "alt" || n == "altgr" || n == "option") return Alt;
  if (n == "shift") return Shift;
  // The one modifier name that depends on the platform.
  if (n == "cmdorctrl" || n == "commandorcontrol") return platform == "darwin" ? Command : Control;
  return 0;
}

base::Result<std::string> parseKey(std::string_view part) {
  if (base::utf::RuneCount(part) == 1) return base::ToLower(part);
  std::string k = base::ToLower(part);
  for (const auto& [text, key] : kKeys)
    if (k == text) return std::string(key);
  // The first digit may not be 0, which refuses F0 and F05, and the length limit keeps n at 99 or
  // less. F25 passes this shape test and fails the range below.
  if (k.size() >= 2 && k[0] == 'f' && k[1] >= '1' && k[1] <= '9' && k.size() <= 3) {
    int n = 0;
    bool digits = true;
    for (size_t i = 1; i < k.size(); i++) {
      if (k[i] < '0' || k[i] > '9') {
        digits = false;
        break;
      }
      n = n * 10 + (k[i] - '0');
    }
    if (digits && n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  if (k.size() == 4 && k.compare(0, 3, "num") == 0 && k[3] >= '0' && k[3] <= '9')
    return "Num" + std::string(1, k[3]);
  return base::Errorf("unknown key {}", base::Quote(part));
}

}  // namespace

base::Result<Accelerator> Parse(std::string_view text, std::string_view platform) {
  if (base::TrimSpace(text).empty()) return base::Error::New("accelerator: empty accelerator");
  std::vector<std::string_view> parts = splitParts(text);
  Accelerator a;
  for (size_t i = 0; i < parts.size(); i++) {
    std::string_view p = base::TrimSpace(parts[i]);
    if (p.empty()) return base::Errorf("accelerator: invalid accelerator {}", base::Quote(text));
    // The last part is never tried as a modifier, so "Cmd+Shift" fails with an unknown key.
    if (i + 1 < parts.size()) {
      Modifiers m = modifier(p, platform);
      if (m == 0)
        return base::Errorf("accelerator: unknown modifier {} in {}", base::Quote(p),
                            base::Quote(text));
      // Repeated modifiers collapse into one bit.
      a.Mods |= m;
      continue;
    }
    base::Result<std::string> key = parseKey(p);
    if (!key.ok()) {
      // The key error stays reachable as the cause, while the outer message adds the prefix and
      // the full text.
      base::Error e = key.error();
      return base::Error::WithCause(
          "accelerator: " + e.Message() + " in " + base::Quote(text), e);
    }
    a.Key = std::move(*key);
  }
  return a;
}

}  // namespace ruvo::accelerator
