// The herdr-core driver: recognises a process inside a herdr-core terminal,
// reads, types into and lists terminals over the control socket, reports
// agent state, health and the sessions that answer, and gives the command
// lines and environment with which a client attaches.
#pragma once

#include <mutex>
#include <functional>
#include <optional>
#include <set>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/queue.h"
#include <variant>
#include "hook/mux/hc/document.h"
#include "hook/mux/hc/transport.h"
#include "hook/mux/mux.h"

namespace hook::mux::hc {

struct status {
  std::string State, Kind, App, Msg;
  static constexpr auto JsonMembers() {
    return base::json::Fields("status", base::json::Field("state", &status::State),
                              base::json::Field("kind", &status::Kind), base::json::Field("app", &status::App),
                              base::json::Field("msg", &status::Msg));
  }
};
struct foregroundProc {
  int64_t PID = 0;
  std::string Name;
  std::vector<std::string> Argv;
  std::string Cwd;
  static constexpr auto JsonMembers() {
    return base::json::Fields("foreground", base::json::Field("pid", &foregroundProc::PID),
                              base::json::Field("name", &foregroundProc::Name),
                              base::json::Field("argv", &foregroundProc::Argv),
                              base::json::Field("cwd", &foregroundProc::Cwd));
  }
};
struct record {
  std::string Address, Name;
  std::vector<std::string> Argv;
  std::string Cwd, Title, State;
  int64_t Cols = 0, Rows = 0;
  std::string Parent;
  std::optional<foregroundProc> Foreground;
  std::optional<status> Status;
  std::map<std::string, status> Records;
  static constexpr auto JsonMembers() {
    return base::json::Fields(
        "record", base::json::Field("address", &record::Address), base::json::Field("name", &record::Name),
        base::json::Field("argv", &record::Argv), base::json::Field("cwd", &record::Cwd),
        base::json::Field("title", &record::Title), base::json::Field("state", &record::State),
        base::json::Field("cols", &record::Cols), base::json::Field("rows", &record::Rows),
        base::json::Field("parent", &record::Parent), base::json::Field("foreground", &record::Foreground),
        base::json::Field("status", &record::Status), base::json::Field("records", &record::Records));
  }
};

// The bytes of one key; application cursor keys pick SS3 over CSI for the
// arrows, Home and End.
std::string EncodeKey(const Key& k, bool appCursor, bool bracketedPaste);
bool atPrompt(const std::string& program, const std::vector<std::string>& argv);
std::vector<std::string> wrapped(const std::string& program, const std::vector<std::string>& argv);
std::string followSession(const std::vector<std::string>& args);
// One word for a shell's command line, read back unchanged by sh, bash,
// dash, zsh and fish: [A-Za-z0-9_./-]+ stays bare; anything else is
// single-quoted with each ' and \ outside the quotes as \' and \\.
std::string quoteWord(std::string_view word);
// The command line typed into a new terminal's shell; a word holding a
// control byte (which would submit or edit the line) is refused.
base::Result<std::string> commandLine(const std::vector<std::string>& words);
base::Result<std::vector<Pane>> parseList(std::string_view result, const std::string& session,
                                          const std::string& socket);

struct layoutPane {
  std::string Node, Terminal;
  bool Focused = false;
};
struct layoutTab {
  std::string ID, Name;
  bool Focused = false, Settled = false;
  std::vector<layoutPane> Panes;
};
struct layoutSpace {
  std::string ID, Name;
  bool Focused = false;
  std::vector<layoutTab> Tabs;
};
using layout = std::vector<layoutSpace>;

// Where herdr-app, the window application, listens; "" when unknown.
// Replaceable for tests.
extern std::function<std::string()> windowSocket;
std::string defaultWindowSocket();
base::Result<std::string> windowCall(const base::Context& ctx, const base::json::Value& req);
base::Error windowDo(const base::Context& ctx, const std::string& action, const base::json::Value& args);
bool windowServes(const Location& loc);
bool windowArranges(const base::Context& ctx, const Location& loc);
base::Result<layout> windowLayout(const base::Context& ctx);
base::Error pruneFinished(const base::Context& ctx, const std::string& socket, const std::set<std::string>& finished);
base::Result<std::vector<appSpace>> readDocument(const base::Context& ctx, const std::string& socket);
layout documentSpaces(const std::vector<appSpace>& spaces, const std::string& home,
                      const std::map<std::string, record>& records);
std::string folderName(std::string_view folder, std::string_view home);
// Where an entry lands in the full list when moved to index among the
// visible entries; false when id is not visible.
std::pair<int64_t, bool> placeAmong(const std::vector<std::string>& all, const std::vector<std::string>& visible,
                                    const std::string& id, int64_t index);
std::pair<std::string, bool> terminalFor(const layout& lay, const WorkspaceTarget& target);
// The target as Go's %+v prints it: {Group:sp1 Child: Pane:t9 Viewer:0}.
std::string targetString(const WorkspaceTarget& t);

class Driver : public mux::Driver, public PaneAttacher, public SessionEnver, public EnhancedPasteDenier {
 public:
  std::string Kind() const override { return "hc"; }
  std::vector<std::string> EnvKeys() const override { return {"HC_TERMINAL_ID", "HC_TERMINAL_SOCKET", "HC_SESSION"}; }
  std::pair<Location, bool> Detect(const EnvLookup& env) override;
  bool Exists(const base::Context& ctx, const Location& loc) override;
  base::Result<std::string> Capture(const base::Context& ctx, const Location& loc, CaptureMode mode) override;
  base::Error SendKeys(const base::Context& ctx, const Location& loc, const std::vector<std::string>& keys) override;
  base::Error SendText(const base::Context& ctx, const Location& loc, const std::string& text) override;
  base::Error Paste(const base::Context& ctx, const Location& loc, const std::string& text);
  std::pair<mux::AgentStatus, bool> AgentStatus(const base::Context& ctx, const Location& loc);
  mux::Health Health(const base::Context& ctx);
  std::vector<Location> Servers(const base::Context& ctx);
  std::pair<Location, bool> MatchClient(const std::vector<std::string>& args, const EnvLookup& env) const;

  std::vector<std::string> AttachArgs(const std::string&) const override { return {"attach"}; }
  std::vector<std::string> PaneAttachArgs(const Location& loc) const override {
    return {"attach", "--history", "1000", loc.Pane};
  }
  // Nothing for an empty or "default" session, else HC_SESSION=<trimmed>.
  std::vector<std::string> AttachEnv(const std::string& session) const override;
  // ResolveHC's executable, "" when none.
  std::string Binary() const override;
  void DeniesEnhancedPaste() const override {}

  // The location's control socket; fails for a session name that is not a
  // valid server session, before anything is dialled.
  static base::Result<std::string> socketOf(const Location& loc);
  base::Result<record> get(const base::Context& ctx, const Location& loc);
  base::Error write(const base::Context& ctx, const Location& loc, const Encoder& enc);
  base::Result<std::vector<Pane>> terminals(const base::Context& ctx, const Location& loc);

  // Workspaces: the window's arrangement, else the herdr-app document.
  base::Result<std::vector<Pane>> ListPanes(const base::Context& ctx, const Location& loc);
  std::pair<Location, bool> ClientPane(const base::Context& ctx, const Location& loc, int64_t viewer);
  base::Result<std::vector<WorkspaceGroup>> Spaces(const base::Context& ctx, const Location& loc);
  base::Result<WorkspaceTree> Workspaces(const base::Context& ctx, const Location& loc);
  base::Result<WorkspaceTree> SidebarWorkspaces(const base::Context& ctx, const Location& loc);
  // Signals on ch (a one-slot queue, so signals coalesce) whenever herdr-core
  // or the window reports a change; returns when ctx ends (its error) or the
  // event stream fails or stays silent for 45 s.
  base::Error WatchWorkspaces(const base::Context& ctx, const Location& loc, base::BoundedQueue<std::monostate>& ch);
  // The clock of the watch's silence limit and window polls.
  void SetClock(base::Clock& c) { clock_ = &c; }
  // listed, when given, receives the raw terminal.list result a document
  // layout read ("" when none), so a caller needs no second listing.
  base::Result<layout> readLayout(const base::Context& ctx, const Location& loc, std::string* listed = nullptr);
  base::Result<layout> documentLayout(const base::Context& ctx, const Location& loc, std::string* listed = nullptr);
  base::Result<WorkspaceTree> tree(const base::Context& ctx, const Location& loc, bool sidebar);

  // Workspace operations: window actions while herdr-app arranges the
  // server, else headless edits of the document.
  base::Error FocusWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target);
  base::Error CloseWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target);
  base::Error RenameWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target,
                              const std::string& name);
  base::Error MoveWorkspace(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target,
                            int64_t index);
  std::pair<std::string, base::Error> CreateWorkspace(const base::Context& ctx, const Location& loc,
                                                      const WorkspaceTarget& target, const WorkspaceSpec& want);
  base::Result<std::pair<layoutTab, layoutPane>> node(const base::Context& ctx, const Location& loc,
                                                      const std::string& terminal);
  std::pair<std::string, bool> subAgentHost(const base::Context& ctx, const Location& loc, const std::string& terminal);
  base::Error focusHeadless(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target);

  // Headless terminals and the document edits that need no layout.
  base::Result<std::string> startTerminal(const base::Context& ctx, const Location& loc, const std::string& space,
                                          const std::string& tab, const std::string& cwd,
                                          const std::vector<std::string>& command);
  void killTerminals(const base::Context& ctx, const Location& loc, const std::vector<std::string>& addresses);
  std::pair<std::string, base::Error> createHeadless(const base::Context& ctx, const Location& loc,
                                                     const WorkspaceTarget& target, const WorkspaceSpec& want);
  base::Error keepHeadless(const base::Context& ctx, const Location& loc, const std::string& terminal,
                           const std::string& host);
  std::pair<Pane, bool> livePane(const base::Context& ctx, const Location& loc, const std::string& terminal);
  base::Error closeHeadless(const base::Context& ctx, const Location& loc, const WorkspaceTarget& target);
  base::Error renameHeadless(const base::Context& ctx, const Location& loc, const std::string& name,
                             const WorkspaceTarget& target);
  base::Error moveHeadless(const base::Context& ctx, const Location& loc, int64_t index,
                           const WorkspaceTarget& target);

 private:
  std::mutex input_;
  base::Clock* clock_ = &base::RealClock();
};

}  // namespace hook::mux::hc
