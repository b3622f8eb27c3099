/*
 * Loads, normalises and saves terminal preferences over a key-value store. Parsing falls back
 * member by member, so one bad value does not discard the others. The store keeps a copy in memory
 * behind a mutex; edits go through Set, which clamps, writes both keys and then notifies
 * subscribers.
 */
#include "internal/logic/terminal_prefs.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace nadro::logic {

namespace json = base::json;

namespace {

constexpr std::string_view kPrefsKey = "nadro.terminal.prefs";
constexpr std::string_view kVezKey = "nadro.desktop.vezPaneStreams";

// Rounds halves up, so 10.5 gives 11, and clamps while still a double, since converting an
// out-of-range double to an integer is undefined: -1e300 safely becomes 8.
int64_t FontSizeOf(double v) {
  double r = std::floor(v + 0.5);
  return static_cast<int64_t>(std::clamp(r, 8.0, 24.0));
}
int64_t ClampSize(int64_t v) { return std::clamp<int64_t>(v, 8, 24); }

bool BoolOr(const json::Value& obj, std::string_view key, bool def) {
  const json::Value* v = obj.Find(key);
  return (v && v->is_bool()) ? v->bool_value() : def;
}
std::string StringOr(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  return (v && v->is_string()) ? v->string() : std::string();
}

}  // namespace

TerminalPrefs ParseTerminalPrefs(std::string_view text) {
  TerminalPrefs p;
  if (text.empty()) return p;
  auto parsed = json::Parse(text);
  if (!parsed.ok() || !parsed->is_object()) return p;
  const json::Value& o = *parsed;
  const json::Value* fs = o.Find("fontSize");
  p.FontSize = (fs && fs->is_number()) ? FontSizeOf(fs->number()) : 13;
  const json::Value* afs = o.Find("appFontSize");
  // Without its own value the app size follows the parsed terminal size, not the fixed default of
  // 13.
  p.AppFontSize = (afs && afs->is_number()) ? FontSizeOf(afs->number()) : p.FontSize;
  std::string renderer = StringOr(o, "renderer");
  p.Renderer = (renderer == "dom" || renderer == "webgl") ? renderer : "webgl";
  std::string cursor = StringOr(o, "cursorStyle");
  p.CursorStyle = (cursor == "block" || cursor == "bar" || cursor == "underline") ? cursor : "block";
  p.UIFont = StringOr(o, "uiFont");
  p.TerminalFont = StringOr(o, "terminalFont");
  p.HideHerdrSidebar = BoolOr(o, "hideHerdrSidebar", false);
  p.HerdrPaneStreams = BoolOr(o, "herdrPaneStreams", false);
  p.TmuxPaneStreams = BoolOr(o, "tmuxPaneStreams", false);
  p.CopyOnSelect = BoolOr(o, "copyOnSelect", false);
  p.MacOptionIsMeta = BoolOr(o, "macOptionIsMeta", false);
  p.CursorBlink = BoolOr(o, "cursorBlink", true);
  p.VezPaneStreams = false;
  return p;
}

TerminalPrefsStore::TerminalPrefsStore(KV& kv) : kv_(kv) {
  prefs_ = ParseTerminalPrefs(kv_.Get(kPrefsKey).first);
  auto [vez, present] = kv_.Get(kVezKey);
  // Only the exact text "true" turns it on; "True" or a missing key leaves it off.
  prefs_.VezPaneStreams = present && vez == "true";
}

TerminalPrefs TerminalPrefsStore::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prefs_;
}

void TerminalPrefsStore::Set(const std::function<void(TerminalPrefs&)>& edit) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    TerminalPrefs next = prefs_;
    // The edit works on a copy, so prefs_ is unchanged if edit throws.
    if (edit) edit(next);
    next.FontSize = ClampSize(next.FontSize);
    next.AppFontSize = ClampSize(next.AppFontSize);
    prefs_ = next;
    // If marshalling fails, the earlier stored text stays while memory already holds the edit.
    if (auto text = json::Marshal(next); text.ok()) kv_.Set(kPrefsKey, *text);
    if (next.VezPaneStreams)
      kv_.Set(kVezKey, "true");
    else
      kv_.Delete(kVezKey);
  }
  // Runs after the lock is released, so a listener can call Get without deadlocking.
  listeners_.Notify();
}

std::function<void()> TerminalPrefsStore::Subscribe(std::function<void()> fn) {
  return listeners_.Subscribe(std::move(fn));
}

std::unique_ptr<TerminalPrefsStore> NewTerminalPrefsStore(KV& kv) {
  return std::make_unique<TerminalPrefsStore>(kv);
}

}  // namespace nadro::logic
