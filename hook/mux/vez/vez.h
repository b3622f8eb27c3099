// The Vez driver. Vez serves terminal blocks in layers of windows of
// sessions over its control protocol (client.h); the driver addresses one
// block per pane location: socket and session discovery, block methods,
// capture of the screen and of history, keys, text, paste, health, the
// sessions' views and panes, the block a terminal client shows, workspace
// operations, and the attach command line with its reverse, MatchClient.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/queue.h"
#include "hook/mux/mux.h"
#include "hook/mux/vez/client.h"

namespace hook::mux::vez {

// Vez's own identifiers. Stand-ins until the real ones are known; the fake
// server repeats them.
inline constexpr std::string_view vezTerminalCreator = "app.vez.terminal";
inline constexpr std::string_view vezSupportFolder = "app.vez.server";

// ---- socket and tool discovery

struct socketCandidate {
  std::string path;
  bool mustAnswer = false;
};

// The socket a designation names: a unix:// URL's path, an absolute path
// as it is, else "".
std::string SocketPath(std::string_view designation);
// SocketPath of loc.Socket, else DefaultSocket().
std::string Socket(const Location& loc);
std::string DefaultSocket();
// $VEZ_SERVER, the configured server, then the per-user socket
// (<config home>/vez/server.sock).
std::vector<socketCandidate> defaultSockets();
std::string firstSocket(const std::vector<socketCandidate>& cands);
// A connection to path succeeds within 200 ms.
bool answers(const std::string& path);
// The configured server's socket ("" for none); replaceable.
extern std::function<std::string()> configuredServer;
// A configuredServer that reads through `read` at most once every 2 s of
// `clock`.
std::function<std::string()> cachedServer(base::Clock& clock, std::function<base::Result<std::string>()> read);
// The vez tool: $NADRO_VEZ_PATH as it is, else the first of $VEZ_BIN_DIR/vez,
// vez on $PATH, the server bundle's tool, /usr/bin/vez that is no folder.
std::string CLIPath();

// ---- records

bool ValidBlockID(std::string_view id);
bool ValidSessionID(std::string_view id);
bool ValidWindowID(std::string_view id);

struct Size {
  int64_t Columns = 0, Rows = 0;
  std::string Owner;
  static constexpr auto JsonMembers() {
    return base::json::Fields("Size", base::json::Field("columns", &Size::Columns),
                              base::json::Field("rows", &Size::Rows), base::json::Field("owner", &Size::Owner));
  }
};

struct SessionRef {
  std::string SessionID, Label;
  static constexpr auto JsonMembers() {
    return base::json::Fields("SessionRef", base::json::Field("session_id", &SessionRef::SessionID),
                              base::json::Field("label", &SessionRef::Label));
  }
};
struct LayoutNode;
struct LayoutSplit {
  std::vector<LayoutNode> before, after;  // at most one each
};
struct LayoutNode {
  std::vector<double> Rect;
  std::string BlockID;
  std::optional<LayoutSplit> Split;
};
struct Block {
  std::string BlockID, Label, CreatorName, Flavor, Owner;
  bool Terminal() const { return CreatorName == vezTerminalCreator; }
  static constexpr auto JsonMembers() {
    return base::json::Fields("Block", base::json::Field("block_id", &Block::BlockID),
                              base::json::Field("label", &Block::Label),
                              base::json::Field("creator_name", &Block::CreatorName),
                              base::json::Field("flavor", &Block::Flavor), base::json::Field("owner", &Block::Owner));
  }
};
struct Layer {
  std::string LayerID, Kind;
  std::vector<double> Bounds;
  std::optional<LayoutNode> Layout;
  std::vector<Block> Blocks;
  // Each block's place: the layout's rects, else the layer's bounds.
  std::map<std::string, Rect> blockRects() const;
};
struct Window {
  std::string WindowID, Label, FocusedBlockID;
  std::vector<Layer> Layers;
};
struct View {
  int64_t Revision = 0;
  std::string SessionID, Label, ActiveWindowID;
  std::vector<Window> Windows;
};
struct Process {
  int64_t PID = 0;
  std::string Name, Path, Invoked, Argv0, Script, Cwd;
  // The name to show for the program.
  std::string Command() const;
  static constexpr auto JsonMembers() {
    return base::json::Fields("Process", base::json::Field("pid", &Process::PID),
                              base::json::Field("name", &Process::Name), base::json::Field("path", &Process::Path),
                              base::json::Field("invoked_path", &Process::Invoked),
                              base::json::Field("argv0", &Process::Argv0),
                              base::json::Field("script", &Process::Script), base::json::Field("cwd", &Process::Cwd));
  }
};
struct PaneFacts {
  std::string Title, Cwd;
  Process Foreground;
};

base::Result<View> parseView(std::string_view payload);
// A name for an unnamed window from its panes' titles and folders.
std::string windowDisplayLabel(const std::vector<Pane>& panes, const std::string& label);
// A file URL's plain path; any other text unchanged.
std::string fileURLPath(std::string_view text);
// The lines of a screen without escape sequences.
std::string stripEscapes(std::string_view line);

// Like Client::Call: (ctx, socket, session, method, params) -> payload.
using Caller = std::function<base::Result<std::string>(const base::Context&, const std::string& socket,
                                                       const std::string& session, const std::string& method,
                                                       const std::optional<base::json::Value>& params)>;

class Driver : public mux::Driver, public PaneAttacher, public SnapshotAttacher, public ClientNamer {
 public:
  Driver() = default;
  explicit Driver(Caller c) : Call(std::move(c)) {}

  // Replaces the shared client when set.
  Caller Call;

  std::string Kind() const override { return "vez"; }
  std::vector<std::string> EnvKeys() const override { return {"VEZ_BLOCK", "VEZ_SERVER", "VEZ_SESSION"}; }
  std::pair<Location, bool> Detect(const EnvLookup& env) override;
  bool Exists(const base::Context& ctx, const Location& loc) override;
  base::Result<std::string> Capture(const base::Context& ctx, const Location& loc, CaptureMode mode) override;
  base::Error SendKeys(const base::Context& ctx, const Location& loc, const std::vector<std::string>& keys) override;
  base::Error SendText(const base::Context& ctx, const Location& loc, const std::string& text) override;
  base::Error Paste(const base::Context& ctx, const Location& loc, const std::string& text);
  base::Result<Size> TermSize(const base::Context& ctx, const Location& loc);
  base::Result<std::pair<int64_t, int64_t>> PaneSize(const base::Context& ctx, const Location& loc);
  mux::Health Health(const base::Context& ctx);
  static bool SamePane(const Location& a, const Location& b);

  base::Result<std::string> call(const base::Context& ctx, const Location& loc, const std::string& session,
                                 const std::string& method, const std::optional<base::json::Value>& params);
  // Every request in session, sent before the first answer is awaited.
  std::vector<base::Result<std::string>> callMany(const base::Context& ctx, const Location& loc,
                                                  const std::string& session, const std::vector<Request>& reqs);
  base::Result<std::string> CallIn(const base::Context& ctx, const Location& loc, const std::string& method,
                                   const std::optional<base::json::Value>& params);
  base::Result<std::string> session(const base::Context& ctx, const Location& loc);
  base::Result<std::string> BlockCall(const base::Context& ctx, const Location& loc, const std::string& method,
                                      const std::optional<base::json::Value>& args);

  // Session views and panes.
  base::Result<std::vector<SessionRef>> Sessions(const base::Context& ctx, const Location& loc);
  base::Result<View> SessionView(const base::Context& ctx, const Location& loc, const std::string& session);
  base::Result<std::string> SessionLabel(const base::Context& ctx, const Location& loc);
  base::Result<std::vector<Pane>> ListPanes(const base::Context& ctx, const Location& loc);
  std::vector<Pane> viewPanes(const base::Context& ctx, const std::string& socket, const View& view);
  PaneFacts Facts(const base::Context& ctx, const Location& loc);
  std::pair<Location, bool> ShownPane(const base::Context& ctx, const Location& loc);
  std::pair<Location, bool> ClientPane(const base::Context& ctx, const Location& loc, int64_t pid);

  // Workspaces: sessions are groups, windows children, terminal blocks panes.
  using Notifications = base::BoundedQueue<std::monostate>;
  base::Result<WorkspaceTree> Workspaces(const base::Context& ctx, const Location& loc);
  // Puts one value into `changed` (without waiting) whenever the tree may
  // have changed, until ctx ends or the connection is lost.
  base::Error WatchWorkspaces(const base::Context& ctx, const Location& loc, Notifications& changed);
  base::Error FocusWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& t);
  base::Error CloseWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& t);
  base::Error RenameWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& t,
                              const std::string& label);
  base::Error MoveWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& t, int64_t index);
  // The kind of thing made ("pane", "tab", "workspace") and the error.
  std::pair<std::string, base::Error> CreateWorkspace(const base::Context& ctx, const Location& loc,
                                                      const WorkspaceTarget& t, const WorkspaceSpec& ws);
  std::pair<mux::AgentStatus, bool> AgentStatus(const base::Context& ctx, const Location& loc);

  // Attach.
  std::vector<std::string> AttachArgs(const std::string& session) const override;
  std::vector<std::string> PaneAttachArgs(const Location& loc) const override;
  std::vector<std::string> SnapshotArgs(const std::string& token) const override { return {"--snapshot", token}; }
  // 8 to 64 ASCII letters and digits.
  bool ValidSnapshotToken(std::string_view token) const override;
  std::string ClientName() const override { return "nadro-hook"; }
  // This program's absolute path when a Vez server socket exists, else "".
  std::string Binary() const override;
  static std::pair<Location, bool> MatchClient(const std::vector<std::string>& args, const EnvLookup& env);

 private:
  base::Error sessionCall(const base::Context& ctx, const Location& loc, const std::string& session,
                          base::json::Value params, const std::string& method);
  base::Result<WorkspaceTarget> withGroup(const base::Context& ctx, const Location& loc, WorkspaceTarget t);
  base::Result<std::string> blockSession(const base::Context& ctx, const Location& loc, const WorkspaceTarget& t);
  void showInApps(const base::Context& ctx, const Location& loc, const std::string& session, int64_t viewer,
                  const std::string& window);
  struct Tail {
    std::string text;
    bool fromStart = false;
  };
  base::Result<Tail> tail(const base::Context& ctx, const Location& loc, const std::string& format, int64_t budget);
  base::Result<std::string> visibleScreen(const base::Context& ctx, const Location& loc, int64_t cols, int64_t rows);
  base::Error keyEvent(const base::Context& ctx, const Location& loc, const std::string& session,
                       base::json::Value event);
};

}  // namespace hook::mux::vez
