// The common core of the terminal multiplexers: where a pane lives, the
// driver interface each multiplexer's driver implements with its optional
// capabilities, the registry of drivers in rank order, key translation, the
// server session name check and the filter that keeps private mode 5522 off
// on an output stream.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace hook::mux {

struct PaneRef;

struct Location {
  std::string Kind, Session, Window, Pane, Socket;
  bool Valid() const { return !Kind.empty() && !Pane.empty(); }
  PaneRef Ref() const;
  bool operator==(const Location&) const = default;
};

struct PaneRef {
  std::string MuxSession, MuxWindow, MuxPane, MuxSocket;
  Location ToLocation(std::string kind) const {
    return {std::move(kind), MuxSession, MuxWindow, MuxPane, MuxSocket};
  }
  bool IsZero() const { return MuxSession.empty() && MuxWindow.empty() && MuxPane.empty() && MuxSocket.empty(); }
  // Each field is other's when that is not empty, else this one's.
  PaneRef Merge(const PaneRef& other) const;
  bool operator==(const PaneRef&) const = default;
};

inline PaneRef Location::Ref() const { return {Session, Window, Pane, Socket}; }

struct Rect {
  double X = 0, Y = 0, Width = 0, Height = 0;
};

struct Pane : Location {
  std::string SessionLabel, Cwd, Title, Command;
  int64_t PID = 0;
  bool Focused = false;
  std::string Parent;
  int64_t Depth = 0;
  std::optional<Rect> RectV;
};

struct WorkspaceChild {
  std::string ID, Label;
  bool Focused = false;
  bool AutoLabel = false;
  std::vector<Pane> Panes;
};
struct WorkspaceGroup {
  std::string ID, Label;
  bool Focused = false;
  std::vector<WorkspaceChild> Children;
};
struct WorkspaceTree {
  std::vector<WorkspaceGroup> Groups;
};
struct WorkspaceTarget {
  std::string Group, Child, Pane;
  int64_t Viewer = 0;
};
struct WorkspaceSpec {
  std::string Cwd, Label, Direction;
  double Ratio = 0;
  std::vector<std::string> Command;
};
struct AgentStatus {
  std::string State, Kind, App, Message;
};
struct Health {
  bool Installed = false;
  std::string Binary, Version;
  bool Running = false;
  std::string Socket, Detail;
};

using CaptureMode = int;

struct Key {
  std::string Name;
  uint8_t Ctrl = 0;
  std::string Char;
};
struct KeyStep {
  Key K;
  std::string Text;
  bool IsText = false;
};

// The key names that key splitting treats as keys rather than text.
inline constexpr std::string_view kNamedKeys[] = {"Enter", "Escape", "Tab",    "BTab",  "Up",
                                                  "Down",  "Left",   "Right",  "Space", "Home",
                                                  "End",   "PageUp", "PageDn", "BSpace"};
bool IsNamedKey(std::string_view name);

// The key arguments of SendKeys as steps, in order: "" is dropped, a named
// key, "C-" with a lower-case letter, or one printable ASCII byte is a key
// step; anything else is a literal-text step.
std::vector<KeyStep> SplitKeys(const std::vector<std::string>& args);

// A multiplexer's name for each key name.
struct KeyNames {
  std::map<std::string, std::string, std::less<>> names;
  // The map's name for a named key (else the name), the control format
  // filled with Ctrl, or the character map's text for Char (else Char).
  // ctrl_format holds one "%c" where the control byte goes.
  std::string Translate(const Key& k, std::string_view ctrl_format,
                        const std::map<std::string, std::string, std::less<>>& chars) const;
};

// Drivers wrap these when a named pane (terminal, tab, session...) is gone,
// or when the multiplexer cannot be reached.
inline const base::Error ErrPaneNotFound = base::Error::New("mux: pane not found");
inline const base::Error ErrMultiplexerUnavailable = base::Error::New("mux: multiplexer unavailable");

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

class Driver {
 public:
  virtual ~Driver() = default;
  virtual base::Result<std::string> Capture(const base::Context& ctx, const Location& loc, CaptureMode mode) = 0;
  virtual std::pair<Location, bool> Detect(const EnvLookup& env) = 0;
  virtual std::vector<std::string> EnvKeys() const = 0;
  virtual bool Exists(const base::Context& ctx, const Location& loc) = 0;
  virtual std::string Kind() const = 0;
  virtual base::Error SendKeys(const base::Context& ctx, const Location& loc, const std::vector<std::string>& keys) = 0;
  virtual base::Error SendText(const base::Context& ctx, const Location& loc, const std::string& text) = 0;
};

// Optional capabilities, found with dynamic_cast.
class Attacher {
 public:
  virtual ~Attacher() = default;
  virtual std::vector<std::string> AttachArgs(const std::string& session) const = 0;
  virtual std::string Binary() const = 0;
};
class PaneAttacher : public virtual Attacher {
 public:
  virtual std::vector<std::string> PaneAttachArgs(const Location& loc) const = 0;
};
class SnapshotAttacher : public virtual Attacher {
 public:
  virtual std::vector<std::string> SnapshotArgs(const std::string& token) const = 0;
  virtual bool ValidSnapshotToken(std::string_view token) const = 0;
};
class SessionEnver {
 public:
  virtual ~SessionEnver() = default;
  virtual std::vector<std::string> AttachEnv(const std::string& session) const = 0;
};
class ClientNamer {
 public:
  virtual ~ClientNamer() = default;
  virtual std::string ClientName() const = 0;
};
class EnhancedPasteDenier {
 public:
  virtual ~EnhancedPasteDenier() = default;
  virtual void DeniesEnhancedPaste() const = 0;
};

// The drivers in rank order (ascending; equal ranks keep registration
// order), one per kind. Safe for concurrent use.
class Registry {
 public:
  // A missing driver or one without a kind is ignored; a driver of a kind
  // already registered replaces it.
  void Register(std::shared_ptr<Driver> d, int rank);
  std::shared_ptr<Driver> Lookup(std::string_view kind) const;
  std::vector<std::shared_ptr<Driver>> Drivers() const;
  // Every driver's environment keys, sorted, without repeats.
  std::vector<std::string> EnvKeys() const;

 private:
  struct Entry {
    std::shared_ptr<Driver> driver;
    int rank;
  };
  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
};

// At most 64 bytes matching ^[A-Za-z0-9_@+][A-Za-z0-9._@+-]*$.
bool ValidServerSession(std::string_view name);

// Lets every set of private mode 5522 through but follows it at once with
// its reset, so the mode never stays on; a set split across chunks is held
// back until it completes. One per stream, one task at a time.
class EnhancedPasteFilter {
 public:
  std::string Filter(std::string_view chunk);

 private:
  std::string held_;
};
std::string KeepEnhancedPasteOff(std::string_view data);
// The length of an unfinished private-mode sequence at the end of data, or 0.
size_t PartialModeSet(std::string_view data);

}  // namespace hook::mux
