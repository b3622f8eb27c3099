// Helpers the terminal of a session uses around its stream: batched
// acknowledgements of parsed output, pasting files as shell-escaped host
// paths, resolving file links printed in a terminal, and toolkit keys in the
// browser-style form the terminal's key handling reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/gatewayapi/events.h"
#include "ruvo/ui/keyboard.h"

namespace nadro::logic {

// Runs a function once after a delay; the result cancels it (a run that has
// already started is not stopped).
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual std::function<void()> Set(std::function<void()> fn, std::chrono::nanoseconds delay) = 0;
};

// The scheduler over the process's real clock.
Scheduler& realScheduler();

struct AckOptions {
  int64_t FlushBytes = 65536;
  std::chrono::nanoseconds Trailing = std::chrono::milliseconds(250);
  nadro::logic::Scheduler* Scheduler = nullptr;  // the real scheduler when null
};

// Batches acknowledgements of parsed terminal output: send receives the
// running total of parsed bytes, at once when FlushBytes are unacknowledged,
// else Trailing after the first unacknowledged byte. send is never called
// under the lock.
class AckBatcher {
 public:
  AckBatcher(std::function<void(int64_t)> send, AckOptions opts);
  ~AckBatcher();
  AckBatcher(const AckBatcher&) = delete;
  AckBatcher& operator=(const AckBatcher&) = delete;

  void NoteParsed(int64_t n);
  // Cancels the armed timer; bytes not yet acknowledged never will be.
  void Dispose();

 private:
  // Everything an armed timer touches lives here, shared with the timers, so
  // a timer that fires while the batcher is being destroyed finds the state
  // still alive and disposed rather than a freed batcher.
  struct State;

  std::function<void(int64_t)> send_;
  AckOptions opts_;
  std::shared_ptr<State> s_;
};

struct TerminalUpload {
  bool OK = false;
  std::string Path;
  std::string Error;
};

// Uploads every file in parallel, types the successful host paths into the
// terminal with one insert call and returns the failure texts in order.
std::vector<std::string> PasteFilesIntoTerminal(
    const std::vector<std::string>& files, const std::function<TerminalUpload(size_t)>& upload,
    const std::function<void(std::string_view)>& insert);

// The escaped paths joined with spaces and followed by one space.
std::string TerminalPathsInsertion(const std::vector<std::string>& paths);

// The path written so that a POSIX-style shell reads back exactly that path.
std::string ShellEscapePath(std::string_view path);

// The absolute host path a terminal file link names, or nullopt.
std::optional<std::string> TerminalFilePath(std::string_view link, std::string_view workDir);

// A browser-style key event.
struct TerminalKeyEvent {
  std::string Type;  // "keydown" or "keyup"
  std::string Key;
  std::string Code;
  bool MetaKey = false;
  bool CtrlKey = false;
  bool AltKey = false;
  bool ShiftKey = false;
  bool Repeat = false;
  bool IsComposing = false;
  int KeyCode = 0;
  std::function<void()> PreventDefault;  // may be empty
};

// A toolkit key press (pressed) or release as a key event without a
// prevent-default callback.
TerminalKeyEvent TerminalKeyFromUI(bool pressed, ruvo::ui::Modifiers mods, ruvo::ui::KeyboardKey key,
                                   bool repeat);

// The node of a workspace tree that shows a chat's terminal. Group and Child
// are always set; Pane is absent for a window. They point into the tree, or,
// for a pane found through the pane lister, into the copy held here.
struct ChatTerminalRef {
  const hook::gatewayapi::WorkspaceGroup* Group = nullptr;
  const hook::gatewayapi::WorkspaceChild* Child = nullptr;
  const hook::gatewayapi::WorkspacePane* Pane = nullptr;
  std::shared_ptr<const hook::gatewayapi::WorkspacePane> listed;
};

// A window's current panes, by group id and window id.
using PaneLister = std::function<std::vector<hook::gatewayapi::WorkspacePane>(std::string_view groupID,
                                                                             std::string_view windowID)>;

// Finds the node by id (a pane of the session wins), else by session, and
// for a window of several panes asks the lister for the session's pane.
std::optional<ChatTerminalRef> ChatTerminalNode(const hook::gatewayapi::WorkspaceTree* tree,
                                                std::string_view nodeID, std::string_view sessionID,
                                                const PaneLister& listPanes);

}  // namespace nadro::logic
