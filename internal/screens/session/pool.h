// The terminal attach pool: one attach per shown multiplexer pane, a
// terminal fed by a stream connection whose socket is dialled through the
// host's daemon. Left attaches are parked so coming back is instant; parked
// ones are evicted when the host refuses more streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/logic/terminal_colors.h"
#include "internal/logic/terminal_prefs.h"
#include "internal/screens/session/block.h"
#include "internal/screens/session/closing.h"
#include "internal/screens/session/stream.h"
#include "internal/theme/theme.h"
#include "internal/tivra/tivra.h"
#include "ruvo/plugins/terminal/terminal.h"

namespace nadro::screens::session {

namespace term = ruvo::plugins::terminal;

// What a dial asks the host's daemon for.
struct DialRequest {
  std::string Mux{};  // "tmux:" and the server for a named tmux server
  std::string MuxSession{}, Pane{};
  int Cols = 0, Rows = 0;
  bool HideSidebar = false;
  std::string Snapshot{};  // the in-band snapshot token; empty: none
  std::string Host{};
  bool operator==(const DialRequest&) const = default;
};

// The payload of a dial error that the daemon answered with an HTTP status.
struct DialStatus {
  int Status = 0;
  std::string DaemonError;
};

// Marks a socket over a roaming link (not a daemon stream).
class roamingSocket {
 public:
  virtual ~roamingSocket() = default;
};

inline constexpr size_t kParkedPerHost = 2;
inline constexpr size_t kParkedMax = 8;

class attach;

class pool : public Pool, public std::enable_shared_from_this<pool> {
 public:
  struct Deps {
    std::function<base::Result<std::shared_ptr<ptySocket>>(const base::Context&, const DialRequest&)> dialPTY;
    std::function<void(std::string)> writeClipboard;  // absent: OSC 52 writes are dropped
    std::function<void()> notify;
    std::function<bool(const std::string&)> tabOpen;  // absent: every tab is open
    closeTracker::Go go;                              // the background runner
    base::Clock* clock = nullptr;                     // null: the real clock
    // The roaming link of a host, or null; absent: no roaming links.
    std::function<std::shared_ptr<tivra::Link>(const std::string& host)> tivraLink;
    // The host daemon's command that attaches to a multiplexer session (the
    // request's Host names the host); empty when it has none.
    std::function<std::vector<std::string>(const base::Context&, const DialRequest&)> attachCommand;
    // A roaming session's round trip and statistics text; may be absent.
    std::function<void(const std::string& host, std::chrono::nanoseconds rtt, const std::string& text)> onTivraStats;
    // Makes the terminal; absent: Terminal::New.
    std::function<base::Result<std::shared_ptr<term::Terminal>>(term::Options)> newTerminal;
  };
  static std::shared_ptr<pool> Make(Deps d);

  void Park(std::shared_ptr<Attach> a, const std::string& key) override;
  std::shared_ptr<Attach> Adopt(const std::string& key) override;
  void DropParked(const std::string& key) override;
  base::Result<std::shared_ptr<Attach>> Create(const AttachSpec& wanted, const logic::TerminalPrefs& p) override;
  void ApplyPrefs(const logic::TerminalPrefs& p) override;
  void ApplyTheme(const theme::Theme& th) override;
  void DisposeAll() override;
  void SetHandlers(TerminalHandlers h) override;
  bool Wait(const base::Context& ctx) override;

  void releaseTab(const std::string& tabID);
  std::vector<std::shared_ptr<attach>> attaches();
  std::vector<std::shared_ptr<attach>> parked();
  // Disposes the parked attaches the predicate picks, then waits for their
  // closes; whether any were picked.
  bool evict(const std::function<bool(const attach&)>& pick);

 private:
  friend class attach;
  explicit pool(Deps d);
  void add(const std::shared_ptr<attach>& a);
  void remove(const attach* a);
  std::shared_ptr<const TerminalHandlers> handlers();

  Deps d_;
  closeTracker closing_;
  const theme::Theme* th_ = &theme::Default();  // UI thread
  std::shared_ptr<const TerminalHandlers> handlers_ = std::make_shared<TerminalHandlers>();  // under mu_
  std::mutex mu_;
  std::vector<std::shared_ptr<attach>> live_;
  std::vector<std::shared_ptr<attach>> parked_;  // oldest first
  // Terminals of disposed attaches whose readers may still run.
  std::vector<std::shared_ptr<term::Terminal>> ending_;
};

class attach : public Attach, public std::enable_shared_from_this<attach> {
 public:
  const uint64_t id;
  const AttachSpec wanted;
  const bool tmuxStream;

  std::string Status() override;
  const std::string& Host() const override { return wanted.Host; }
  std::string StreamPane() override;
  bool Disposed() override;
  void Dispose() override;
  void Retarget(const std::string& streamPane) override;
  void SetAutoFocus(bool on) override;
  void ApplyPrefs(const logic::TerminalPrefs& p) override;
  void ApplyTheme(const theme::Theme& th);
  std::string Text() override;
  void Type(const std::string& bytes) override;
  void Paste(const std::string& text) override;

  bool takeFocus();
  // Called every frame with whether the terminal has keyboard focus; a
  // focus gain of a live attach with a snapshot token claims the pane.
  void noteFocus(bool focused);
  bool parked();
  const std::shared_ptr<streamConn>& conn() const { return conn_; }
  const std::shared_ptr<term::Terminal>& terminal() const { return term_; }

 private:
  friend class pool;
  attach(std::weak_ptr<pool> p, AttachSpec s, const logic::TerminalPrefs& prefs);
  void connect(const std::string& pane);
  base::Result<std::shared_ptr<ptySocket>> dial(const base::Context& ctx, const std::string& pane, bool hide);
  void setStatus(const std::string& s);
  void dialFailed();
  void ended(const std::string& reason);
  bool scrollStream(float lines);
  // The roaming link and the attach command when this attach goes over a
  // roaming link: a whole-session attach of a remote host with a link whose
  // daemon tells the command.
  std::optional<std::pair<std::shared_ptr<tivra::Link>, std::vector<std::string>>> tivraArgv(
      const base::Context& ctx, const std::string& pane, bool hide);

  std::weak_ptr<pool> pool_;
  std::shared_ptr<streamConn> conn_;
  std::string snapshot_;
  std::shared_ptr<term::Terminal> term_;
  std::shared_ptr<logic::TerminalThemeReporting> report_;

  std::mutex mu_;
  std::string status_ = "connecting";
  std::string streamPane_;
  bool hideSidebar_ = false;
  bool parked_ = false, disposed_ = false;
  bool termFocused_ = false, autoFocus_ = true, wantFocus_ = false;
  base::CancelFunc cancelDial_;
  logic::TerminalPrefs prefs_;
  const theme::Theme* th_ = nullptr;
};

// The terminal font of the preferences.
term::Font terminalFont(const logic::TerminalPrefs& p);
// A theme's terminal colours as the terminal takes them (themes live as long
// as the program).
std::shared_ptr<const term::Theme> terminalTheme(const theme::Theme& th);
// The terminal options of an attach: its stream, the preferences' font and
// cursor, the theme's colours; no key bindings (Ctrl+V reaches the program,
// pasting is Ctrl+Shift+V).
term::Options terminalOptions(std::shared_ptr<streamConn> conn, const theme::Theme& th,
                              const logic::TerminalPrefs& p);

}  // namespace nadro::screens::session
