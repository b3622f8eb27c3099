// The session block: the centre of the main window, showing one Target as
// a chat or as its terminal. The app tells it what to show (Show), hands it
// the live snapshot each frame, and asks it for the sidebar's active keys.
// Each frame resolves the target, then keeps the live store's watches, the
// remembered surface and the current terminal attach in step with it.
//
// Everything runs on the UI thread except the switch tasks and host probes,
// which run on the runner and come back through Update.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/runner.h"
#include "internal/i18n/i18n.h"
#include "internal/live/view.h"
#include "internal/logic/agent_names.h"
#include "internal/logic/focus.h"
#include "internal/logic/quotes.h"
#include "internal/logic/sent_history.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/sidebar_prefs.h"
#include "internal/logic/storage.h"
#include "internal/logic/surface_memory.h"
#include "internal/logic/terminal_prefs.h"
#include "internal/screens/chat/chat.h"
#include "internal/screens/session/host.h"
#include "internal/screens/session/route.h"
#include "internal/screens/session/surface.h"
#include "internal/store/draft_attachments.h"
#include "internal/kit/slide.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::session {

// What the block asks of the live store.
class LiveStore {
 public:
  virtual ~LiveStore() = default;
  virtual void WatchSession(const std::string& source, const std::string& session) = 0;
  virtual void SetTerminalSurface(bool shown) = 0;
  virtual void SetViewed(const std::vector<std::string>& ids) = 0;
  virtual void ExpandChild(const std::string& groupID, const std::string& windowID) = 0;
  virtual void RetryNow() = 0;
  // The host tabs are being switched.
  virtual bool TabsSwitching() = 0;
  virtual std::string LocalMachineName() = 0;
};

// Makes the first workspace of a host from the terminal's empty state (the
// sidebar is one): whether the host's tree lets one be made, whether a
// creation runs, and starting one. UI thread only.
class WorkspaceCreator {
 public:
  virtual ~WorkspaceCreator() = default;
  virtual bool CanCreateWorkspace(const std::string& host, const std::string& mux) const = 0;
  virtual bool CreatingWorkspace(const std::string& host, const std::string& mux) const = 0;
  virtual void NewWorkspace(const std::string& host, const std::string& mux) = 0;
};

// What a terminal attachment is made from.
struct AttachSpec {
  std::string Key{}, TabID{}, Host{}, Mux{}, MuxSession{}, TmuxServer{}, StreamPane{};
  bool operator==(const AttachSpec&) const = default;
};

// One terminal attachment, as the block uses it.
class Attach {
 public:
  virtual ~Attach() = default;
  virtual std::string Status() = 0;  // "live" once streaming
  virtual const std::string& Host() const = 0;
  // The pane streamed now; empty for a whole multiplexer session.
  virtual std::string StreamPane() = 0;
  virtual bool Disposed() = 0;
  virtual void Dispose() = 0;
  virtual void Retarget(const std::string& streamPane) = 0;
  virtual void SetAutoFocus(bool on) = 0;
  virtual void ApplyPrefs(const logic::TerminalPrefs& p) = 0;
  virtual std::string Text() = 0;
  // Bytes typed into the terminal, and text pasted into it.
  virtual void Type(const std::string& bytes) = 0;
  virtual void Paste(const std::string& text) = 0;
};

// The block's handlers that every attach's terminal calls; each may be
// absent.
struct TerminalHandlers {
  std::function<bool(const std::string&)> OpenLink;  // true: handled
  std::function<bool(Attach&)> PasteFiles;           // the paste action; true: handled
  // Files dropped on the terminal; true: taken (else the terminal pastes
  // their local paths itself).
  std::function<bool(Attach&, const std::vector<std::string>&)> DropFiles;
  std::function<void(int steps, bool reset)> Zoom;
  // Every key before the terminal handles it; true: taken.
  std::function<bool(Attach&, ruvo::ui::Modifiers, ruvo::ui::KeyboardKey)> Key;
};

// The pool that owns attachments across targets: moving away parks one,
// coming back adopts it.
class Pool {
 public:
  virtual ~Pool() = default;
  virtual void Park(std::shared_ptr<Attach> a, const std::string& key) = 0;
  // The parked attach of the key, taken out of the pool; null when none.
  virtual std::shared_ptr<Attach> Adopt(const std::string& key) = 0;
  virtual void DropParked(const std::string& key) = 0;
  virtual base::Result<std::shared_ptr<Attach>> Create(const AttachSpec& wanted, const logic::TerminalPrefs& p) = 0;
  virtual void ApplyPrefs(const logic::TerminalPrefs& p) = 0;
  // The app's theme, for every attach and the ones made later.
  virtual void ApplyTheme(const theme::Theme& th) = 0;
  virtual void DisposeAll() = 0;
  // Set by the block before its first attach.
  virtual void SetHandlers(TerminalHandlers h) = 0;
  // Blocks until the terminal of every attach disposed so far has stopped
  // reading its stream; false when the context ended first.
  virtual bool Wait(const base::Context& ctx) = 0;
};

// The desktop clipboard as the terminal's file paste reads it; each reader
// may be absent (that form cannot be read).
struct ClipboardReader {
  std::function<std::vector<std::string>()> Files;  // local paths of a copied file list
  std::function<std::string()> Image;               // PNG bytes
  std::function<std::string()> Text;
};

// One file pasted into a terminal: a local path, or bytes without one.
struct pasteFile {
  std::string name, path, data;
  bool operator==(const pasteFile&) const = default;
};

// The upload notice over the terminal.
struct fileNotice {
  bool uploading = false;
  std::string msg;
  base::Clock::time_point shown{};
};
struct filePaste {
  std::optional<fileNotice> notice;
  int uploads = 0;
};

// What the chat on screen reads aloud: its host, multiplexer, source,
// session (or pane, or node) and the label the speech pill shows.
struct SpeechScope {
  std::string Host, Mux, Source, SessionID, Label;
  bool operator==(const SpeechScope&) const = default;
};

struct Options {
  std::shared_ptr<Gateway> Client;         // none: no attaches, no sends
  std::shared_ptr<LiveStore> Live;          // none: nothing is watched
  std::shared_ptr<logic::Storage> Settings;  // none: in memory
  std::shared_ptr<logic::TerminalPrefsStore> Prefs;
  std::shared_ptr<logic::SurfaceMemoryStore> Surfaces;
  std::shared_ptr<logic::AgentNames> AgentNames;
  std::shared_ptr<session::Transcripts> Transcripts;
  std::shared_ptr<session::Pool> Pool;  // none: no terminal attaches
  std::shared_ptr<logic::Shortcuts> Shortcuts;  // none: a table over Settings
  // Runs a function on the UI thread and redraws. None: functions are
  // queued and run at the start of the next frame, on the UI thread.
  std::function<void(std::function<void()>)> Update;
  std::function<void()> OnSwitchMachine;
  ClipboardReader Clipboard;
  // The sidebar's preferences (the header shows used context when asked);
  // none: the context left is shown.
  std::shared_ptr<logic::SidebarPrefsStore> SidebarPrefs;
  // Opens a host file a terminal link or a chat reply names; none: links
  // open as links and the chat has no working folder.
  std::function<void(const std::string&)> OpenFile;
  // A save dialog for a chat picture: the suggested name, then the chosen
  // path ("" when cancelled). None: pictures are not downloaded.
  std::function<void(const std::string& name, std::function<void(const std::string& path)> save)> SavePath;
  // PNG bytes of a chat picture to the clipboard; none: no copy.
  std::function<base::Error(const std::string& png)> WriteImage;
  // The clipboard's picture as PNG bytes ("" when it holds none), read when
  // the composer is pasted into; none: only text is pasted.
  std::function<std::string()> ReadImage;
  // The composer's sent prompts (its arrow walk and search); none: kept in
  // memory for the run.
  std::shared_ptr<logic::SentHistory> History;
  // Where the composer keeps a draft's staged pictures and files, so they
  // come back with the draft; an empty folder keeps none.
  store::DraftAttachments Attachments;
  // The composer's attach dialog: the chosen local paths; called on a
  // background task. None: the attach button does nothing.
  std::function<std::vector<std::string>()> PickFiles;
  // The window's runner, of which the block keeps a scope for its
  // background work; none: switches, probes, uploads and the chat's
  // requests are not started.
  base::Runner* Tasks = nullptr;
  base::Clock* Clock = nullptr;  // none: the system clock
  // Makes the web views of the chat's HTML visuals; none: visuals show as
  // a line.
  chat::NewVisualFunc NewVisual;
  // Draws the chat's formulas and Mermaid diagrams; none: they show as
  // their source.
  std::shared_ptr<markdown::Diagrams> Diagrams;
  // Opens a quote anchored in a file or a preview at its anchor; none: a
  // quote chip opens its card.
  std::function<void(const logic::QuoteComment&)> OnOpenAnchoredQuote;
  // The read-aloud engine bound to a chat's scope (read when a reply is
  // played); none: no speech.
  std::function<std::shared_ptr<chat::Speech>(std::function<SpeechScope()>)> Speech;
};

struct Frame {
  live::View Live;
  bool Maximized = false, Compact = false, Moving = false, Focus = false;
  std::function<void()> OnToggleMaximize;
};

struct ActiveKeysResult {
  std::string PaneID, SessionID, NodeID;
  bool operator==(const ActiveKeysResult&) const = default;
};

class chatSurface;

namespace ui = ruvo::ui;

// The texts of the offline prompt for a host ("" is the local machine): the
// host is a plain value, so markup or placeholders in its name show as
// written.
struct OfflineText {
  std::string Title;
  std::vector<i18n::Segment> Body;
};
OfflineText offlineText(const std::string& host);

class Block {
 public:
  explicit Block(Options opts);
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  void Show(const Target& t);
  const session::Target& Target() const { return target_; }
  // Who makes a workspace on a host that has none; none: the empty state
  // offers nothing and an empty tree is not told apart.
  void SetWorkspaceCreator(std::shared_ptr<WorkspaceCreator> w) { workspaces_ = std::move(w); }
  std::pair<std::string, std::string> Surface() const { return {sf_.View, sf_.SelectedTermNodeID}; }
  ActiveKeysResult ActiveKeys() const;
  bool TakeReplaced();

  // The frame's work before drawing (the first part of View and Header):
  // queued results, focus following, resolution, watch and attach sync, and
  // the offline state with its probe.
  void Step(const Frame& f);
  // The frame step, the body and the offline prompt.
  void View(ui::Context& c, const Frame& f);
  // The frame step and the offline prompt, when the centre shows something
  // else.
  void Header(ui::Context& c, const Frame& f);

  // Terminal operations.
  std::string Status() const;
  std::string TerminalText() const;
  void Reconnect() { reconnect_++; }
  void Send(const std::string& bytes);
  void DropPath(const std::string& path);

  // Switches between the chat and the terminal of what is shown.
  void switchTo(const std::string& view);
  // The other surface: the terminal, or the chat when it may be offered.
  void ToggleView();

  bool CanComment() const { return sf_.CanChat; }
  // The offline prompt is up, and the last probe's detail for the host.
  bool Offline() const;
  std::string OfflineDetail(const std::string& host) const;
  // The primary button of the offline prompt: retries the event connection.
  void Retry();

  void Close();

  // The App's stores, shared with its sidebar so that both read and write
  // the same ones; a null member keeps the block's own.
  struct Shared {
    std::shared_ptr<logic::Shortcuts> Shortcuts;
    std::shared_ptr<logic::SurfaceMemoryStore> Surfaces;
    std::shared_ptr<logic::SidebarPrefsStore> SidebarPrefs;
    std::shared_ptr<logic::AgentNames> AgentNames;
  };
  void Share(Shared s);
  // The speech scope of what is shown.
  SpeechScope speechScope() const;

  // Terminal keys: a function that sees every terminal key first.
  void SetTakeKey(std::function<bool(ruvo::ui::Modifiers, ruvo::ui::KeyboardKey)> f) { takeKey_ = std::move(f); }
  bool TerminalFocused() const { return termFocused_; }
  // The chat composer's text area, or the terminal, takes focus next build.
  void FocusInput();

  // The terminal's handlers (the pool's), public for the app's tests.
  bool terminalKey(Attach& a, ruvo::ui::Modifiers mods, ruvo::ui::KeyboardKey key);
  void zoomFont(int steps, bool reset);
  bool openTerminalLink(const std::string& link);
  // The file paste: what the clipboard offers, and the upload of files
  // whose host paths are then pasted into the attach's terminal.
  std::vector<pasteFile> clipboardFiles() const;
  bool pasteClipboardFiles(Attach& a);
  bool dropFiles(Attach& a, const std::vector<std::string>& paths);
  void uploadFiles(Attach& a, std::vector<pasteFile> files);
  const filePaste& files() const { return files_; }
  // Back to the live bottom of a pane in copy mode.
  void scrollToLiveBottom(Attach& a);
  const std::shared_ptr<Attach>& current() const { return cur_; }

  // The chat surface, made on first use and synchronised with this frame
  // (the body calls it when the chat is shown; quote operations too).
  chatSurface& Chat();

  // Quote sink of the preview panel: the composer of the conversation on
  // screen.
  std::vector<logic::QuoteComment> Quotes();
  void AddQuote(logic::QuoteComment q);
  void EditQuote(const std::string& id, const std::string& comment);
  void RemoveQuote(const std::string& id);

  // Read by tests and the header.
  const surface& resolved() const { return sf_; }
  uint64_t switchGen() const;
  bool settling(const live::View& lv);
  // The snapshot's tree has no workspace and the creator may make one on
  // the active host and multiplexer.
  bool noWorkspaces(const live::View& lv) const;
  const std::string& attachError() const { return attachErr_; }

 private:
  friend class chatSurface;
  void update(std::function<void()> fn);
  void runQueued();
  bool followFocus(base::Clock::time_point now);
  bool followSession();
  void resolve();
  void syncWatches();
  void syncAttach();
  void syncOffline();
  void offlinePrompt(ui::Context& c);
  void shortcuts(ui::Context& c);
  void probe(const std::string& host);
  std::string agentName(const std::string& session, const std::string& node) const;
  void terminalView(ui::Context& c, const Frame& f);
  void newWorkspaceView(ui::Context& c);
  void fileNoticeView(ui::Context& c);
  bool showScrollChip(ui::Context& c, Attach& a);
  void headerView(ui::Context& c, const Frame& f);
  // The key labels of an action's chord.
  std::vector<std::string> chordKeys(const std::string& action) const;
  bool currentSwitch(uint64_t gen) const;

  Options opts_;
  base::Clock& clock_;
  std::shared_ptr<Pool> pool_;
  session::Target target_{.View = kViewTerm};
  FocusIntent intent_;
  surface sf_;
  std::optional<session::Target> sfFor_;
  live::View lv_;
  std::shared_ptr<const gw::WorkspaceTree> tree_;  // keeps sf_'s nodes alive
  std::shared_ptr<const gw::AgentWatchStatus> agent_;
  logic::TerminalPrefs prefs_;

  std::shared_ptr<Attach> cur_;
  std::string curKey_, attachErr_;
  int reconnect_ = 0, handled_ = 0;
  // The key whose attach could not be made, and when it may be tried again.
  std::string failedKey_;
  base::Clock::time_point retryAt_{};
  bool wasEmpty_ = false, termMounted_ = false, focusNext_ = false, focusSurface_ = false;
  // The terminal surface.
  bool termFocused_ = false;
  float termW_ = 0, termH_ = 0;  // the terminal's last laid-out size
  base::Clock::time_point chipHiddenUntil_{};
  filePaste files_;
  std::function<bool(ruvo::ui::Modifiers, ruvo::ui::KeyboardKey)> takeKey_;
  base::Clock::time_point copiedUntil_{};
  kit::SlidingPill pill_;

  std::optional<std::string> watched_;
  std::optional<std::vector<std::string>> viewed_;
  std::optional<bool> ctxOn_;
  std::string shown_;

  logic::FocusFollow focus_;
  bool followed_ = false, replaced_ = false;
  std::unique_ptr<chatSurface> chat_;
  std::shared_ptr<WorkspaceCreator> workspaces_;

  struct promptState {
    bool offline = false;
    mutable std::mutex mu;
    std::string detail, detailHost;
    std::set<std::string> probing;
    std::map<std::string, base::Clock::time_point> ended;  // when each host's last probe ended
  };
  std::shared_ptr<promptState> prompt_ = std::make_shared<promptState>();
  bool reconnecting_ = false;

  // The switch generation, shared with switch tasks that may outlive the
  // block: the latest switch, and the terminal switch under way (0: none).
  struct switchState {
    mutable std::mutex mu;
    uint64_t gen = 0, termGen = 0;
    bool current(uint64_t g) const {
      std::lock_guard l(mu);
      return gen == g;
    }
  };
  std::shared_ptr<switchState> sw_ = std::make_shared<switchState>();

  std::optional<base::Clock::time_point> treelessSince_;
  std::vector<std::function<void()>> unsub_;
  std::vector<base::Timer> timers_;
  base::Timer retryTimer_;  // asks for the frame that tries a failed attach again

  // Results queued for the UI thread when the app gives no Update.
  std::shared_ptr<std::mutex> queueMu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::function<void()>>> queue_ = std::make_shared<std::vector<std::function<void()>>>();
  // The block's scope of Options::Tasks (none without it): switches,
  // probes, uploads and what the chat surface starts run beneath it, and
  // what they bring back is dropped once the block has gone. Last.
  std::unique_ptr<base::Runner> tasks_;
};

}  // namespace nadro::screens::session
