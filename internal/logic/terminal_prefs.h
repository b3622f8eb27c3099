// Terminal and font preferences shared by every terminal view, stored under
// "nadro.terminal.prefs" (plus "nadro.desktop.vezPaneStreams").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/callback_list.h"
#include "internal/logic/storage.h"

namespace nadro::logic {

// "block", "bar" or "underline".
using TerminalCursorStyle = std::string;

struct TerminalPrefs {
  std::string UIFont;
  std::string TerminalFont;
  int64_t AppFontSize = 13;
  int64_t FontSize = 13;
  TerminalCursorStyle CursorStyle = "block";
  std::string Renderer = "webgl";
  bool CursorBlink = true;
  bool HideHerdrSidebar = false;
  bool HerdrPaneStreams = false;
  bool TmuxPaneStreams = false;
  bool VezPaneStreams = false;  // stored apart, never in the JSON
  bool MacOptionIsMeta = false;
  bool CopyOnSelect = false;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    using T = TerminalPrefs;
    return j::Fields("TerminalPrefs", j::Field("uiFont", &T::UIFont),
                     j::Field("terminalFont", &T::TerminalFont),
                     j::Field("appFontSize", &T::AppFontSize), j::Field("fontSize", &T::FontSize),
                     j::Field("cursorStyle", &T::CursorStyle), j::Field("renderer", &T::Renderer),
                     j::Field("cursorBlink", &T::CursorBlink),
                     j::Field("hideHerdrSidebar", &T::HideHerdrSidebar),
                     j::Field("herdrPaneStreams", &T::HerdrPaneStreams),
                     j::Field("tmuxPaneStreams", &T::TmuxPaneStreams),
                     j::Field("macOptionIsMeta", &T::MacOptionIsMeta),
                     j::Field("copyOnSelect", &T::CopyOnSelect));
  }
  bool operator==(const TerminalPrefs&) const = default;
};

// The stored text as preferences; missing, mistyped and out-of-range members
// take their defaults or are clamped.
TerminalPrefs ParseTerminalPrefs(std::string_view text);

class TerminalPrefsStore {
 public:
  explicit TerminalPrefsStore(KV& kv);
  TerminalPrefsStore(const TerminalPrefsStore&) = delete;
  TerminalPrefsStore& operator=(const TerminalPrefsStore&) = delete;

  TerminalPrefs Get() const;
  // Edits a copy under the lock (edit must not call back into the store),
  // normalises it, stores and writes it, then notifies the listeners.
  void Set(const std::function<void(TerminalPrefs&)>& edit);
  std::function<void()> Subscribe(std::function<void()> fn);

 private:
  mutable std::mutex mu_;
  KV& kv_;
  TerminalPrefs prefs_;
  base::CallbackList<void()> listeners_;
};

std::unique_ptr<TerminalPrefsStore> NewTerminalPrefsStore(KV& kv);

}  // namespace nadro::logic
