// tmux control mode as the pane stream speaks it: the line parser, the
// pane state line, the layout lookup and the snapshot that redraws a pane.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hook::hostproxy {

struct tmuxControlEvent {
  std::string Kind;  // "output", "reply", "exit", "layout", "window-close", "session"
  std::string Pane;
  std::string Data;
  std::vector<std::string> Lines;
  bool Failed = false;
  std::string Window, Layout, Session, Reason;
};

class tmuxControlParser {
 public:
  // One line without its line feed.
  std::optional<tmuxControlEvent> feed(std::string_view line);

 private:
  bool inBlock_ = false;
  std::string blockKey_;
  bool ownBlock_ = false;
  std::vector<std::string> lines_;
};

using tmuxReplyHandler = std::function<void(const tmuxControlEvent&)>;

// The session the control client is in once the commands written so far
// have run. tmux announces a switch ("%session-changed") only after the
// reply of the next command written with it, so a pane resolved in that gap
// must be compared with the switch asked for, not the last one announced.
class tmuxClientSession {
 public:
  // A "%session-changed" notification.
  void announced(const std::string& session);
  // A "switch-client" to `session` was written.
  void switching(const std::string& session) { pending_.push_back(session); }
  // Whether a pane of `session` needs the client switched first.
  bool needsSwitch(const std::string& session) const;

 private:
  std::string current_;
  std::deque<std::string> pending_;  // switches written, not yet announced
};

// Commands to tmux and their reply handlers in the order tmux gets them.
// Each command goes on a line of its own: after a failing command tmux
// drops the rest of a " ; " line without a reply, which would shift every
// later reply onto the wrong handler.
class tmuxCommandQueue {
 public:
  explicit tmuxCommandQueue(std::function<base::Error(std::string_view)> write) : write_(std::move(write)) {}
  // One handler per line (an empty one ignores its reply).
  base::Error command(const std::vector<std::string>& lines, std::vector<tmuxReplyHandler> handlers);
  std::optional<tmuxReplyHandler> popHandler();

 private:
  std::function<base::Error(std::string_view)> write_;
  std::mutex mu_;
  std::deque<tmuxReplyHandler> pending_;
};

// "\ooo" octal escapes to bytes; a backslash without three octal digits
// stays.
std::string unescapeTmuxOutput(std::string_view text);

struct tmuxPaneState {
  std::string Pane, Window, Session;
  int Width = 0, Height = 0;
  bool Alternate = false;
  int AltSavedX = 0, AltSavedY = 0, CursorX = 0, CursorY = 0;
  bool CursorVisible = false;
  std::string CursorShape;
  bool CursorBlinking = false;
  int ScrollUpper = 0, ScrollLower = 0;
  bool KeypadCursor = false, Keypad = false, Insert = false, Wrap = false, Origin = false, MouseStandard = false,
       MouseButton = false, MouseAll = false, MouseSGR = false, MouseUTF8 = false, BracketPaste = false;
};

// The 26-field display format.
extern const char* const kTmuxPaneStateFormat;
std::optional<tmuxPaneState> parseTmuxPaneState(std::string_view line);

struct tmuxSize {
  int width = 0, height = 0;
  bool operator==(const tmuxSize&) const = default;
};
// The size of pane number `pane` in a tmux layout (checksum first).
std::optional<tmuxSize> tmuxLayoutPaneSize(std::string_view layout, int pane);

// Redraws a pane: reset, history and screen, the alternate screen, scroll
// region, modes, cursor style and position.
std::string tmuxPaneSnapshot(const std::vector<std::string>& primary, const std::vector<std::string>& alternate,
                             const tmuxPaneState& st);

// 1 to 256 characters, no single quote, no control character, no DEL.
bool validTmuxPaneTarget(std::string_view target);

// The commands of one input piece each (at most 512 bytes per piece).
std::vector<std::string> tmuxSendKeysCommands(std::string_view pane, std::string_view data);

}  // namespace hook::hostproxy
