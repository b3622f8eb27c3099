// A terminal session: a libghostty-vt emulator fed by a local shell on a
// pseudo-terminal or by a byte stream the application supplies, with the
// callbacks, queries and setters the application and the view use.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/timers.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/keybinds.h"
#include "ruvo/plugins/terminal/load.h"
#include "ruvo/plugins/terminal/quote.h"
#include "ruvo/plugins/terminal/shell.h"
#include "ruvo/ui/ui.h"

namespace ruvo::plugins::terminal {

namespace vt {
class RenderState;
class Search;
}  // namespace vt
namespace pty {
class PTY;
}

// A terminal's default colours and its 16 ANSI colours; alpha 0 marks a
// colour that is not set.
struct Theme {
  ui::Color Foreground, Background, Cursor, CursorText, Selection, SelectionText, Search, SearchText,
      SearchSelected, SearchSelectedText;
  std::array<ui::Color, 16> Palette{};
  friend bool operator==(const Theme&, const Theme&) = default;

  // Whether the background is dark (perceived luminance below one half).
  bool dark() const;
  // The emulator's 256 colours: the 16 of the theme, the 6x6x6 cube, the
  // 24 greys.
  std::array<std::array<uint8_t, 3>, 256> palette() const;
  // Makes these the emulator's default colours.
  void apply(vt::Terminal& t) const;
};

// The built-in themes, made anew on every call.
Theme DarkTheme();
Theme LightTheme();
// The built-in theme the view falls back to, made once per process.
std::shared_ptr<const Theme> fallbackTheme(bool dark);

// A font option normalised: what the view's fonts and metrics depend on.
struct fontKey {
  std::string family;
  float size = 0;
  int weight = 0;
  std::string features;
  float cellWidth = 0, lineHeight = 0;
  bool thicken = false;
  float scale = 0;
  friend bool operator==(const fontKey&, const fontKey&) = default;
};
struct Font {
  std::string Family;  // comma-separated families; blank: "monospace"
  float Size = 0;      // points; not positive: 13
  int Weight = 0;      // not positive: 400; clamped to 100..900
  std::vector<std::string> Features;
  float CellWidth = 0, LineHeight = 0;  // factors; not positive: 1
  bool Thicken = false;
  friend bool operator==(const Font&, const Font&) = default;

  // The font with every default filled in.
  Font key() const;
  // The normalised key at a display scale, kerning off unless a feature
  // sets it.
  fontKey key(float scale) const;
};

using CursorStyle = int;
inline constexpr CursorStyle CursorBlock = 0, CursorBar = 1, CursorUnderline = 2;
using CopyOnSelect = int;
using RightClickAction = int;
inline constexpr RightClickAction RightClickMenu = 0, RightClickPaste = 1, RightClickCopy = 2, RightClickCopyOrPaste = 3;
using ClipboardAccess = int;
inline constexpr ClipboardAccess ClipboardDeny = 0, ClipboardAllow = 1, ClipboardAsk = 2, ClipboardForward = 3;
using CopySource = int;
inline constexpr CopySource CopyCommand = 0, CopySelection = 1, CopyProgram = 2;
using PaddingColor = int;

struct ScrollMultiplier {
  float Precision = 0, Discrete = 0;
};
struct Padding {
  float X = 0, Y = 0;
};
struct Zoom {
  int Steps = 0;
  bool Reset = false;
};
using Clear = int;

using PasteStatus = int;
inline constexpr PasteStatus PasteOffered = 0, PasteSending = 1, PasteSent = 2, PasteIgnored = 3, PasteUnsupported = 4;
struct PasteProgress {
  PasteStatus Status = 0;
  int64_t Sent = 0, Total = 0;
  bool operator==(const PasteProgress&) const = default;
};

struct SearchStatus {
  std::string Text;
  int64_t Total = 0, Selected = 0;
  bool Searching = false;
  bool operator==(const SearchStatus&) const = default;
};

class Terminal;
struct clipboardRequest;
struct view;
class Mirror;

// A program's request to read the clipboard, as the application sees it.
struct ClipboardRequest {
  std::vector<std::string> Mimes;
  bool List = false, Primary = false;
  std::string Text;
  std::shared_ptr<clipboardRequest> req;
  std::weak_ptr<Terminal> term;

  void Allow() const;
  void Deny() const;
};

// The byte stream a session reads its output from and writes its input to.
// Read returns the count read; an error with a size_t payload (base::As)
// carries bytes that came with it. End of stream is an error.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  virtual base::Result<size_t> Write(std::string_view bytes) = 0;
  virtual base::Error Close() = 0;
};
// Optional capabilities of a stream, found with dynamic_cast.
class ThemeConn {
 public:
  virtual ~ThemeConn() = default;
  virtual base::Error UseTheme(const Theme& t) = 0;
};
class PixelResizeConn {
 public:
  virtual ~PixelResizeConn() = default;
  virtual base::Error ResizePixels(int cols, int rows, int cellW, int cellH) = 0;
};
class ResizeConn {
 public:
  virtual ~ResizeConn() = default;
  virtual base::Error Resize(int cols, int rows) = 0;
};

struct Options {
  std::vector<std::string> Command;
  std::string Dir;
  std::vector<std::string> Env;
  bool ShellIntegration = false;
  std::shared_ptr<terminal::Conn> Conn;
  bool ResizeByConn = false;
  terminal::Font Font;
  std::shared_ptr<const terminal::Theme> Theme;
  std::shared_ptr<const terminal::Theme> DarkTheme;
  CursorStyle Cursor = CursorBlock;
  bool NoBlink = false;
  int64_t Scrollback = 0;
  terminal::ScrollMultiplier ScrollMultiplier;
  bool OptionAsAlt = true;  // Alt composes nothing on Linux
  terminal::CopyOnSelect CopyOnSelect = 0;
  std::vector<Keybind> Keybinds;
  bool NoDefaultKeybinds = false;
  RightClickAction RightClick = RightClickMenu;
  bool NoClipboardWrite = false;
  ClipboardAccess ClipboardRead = ClipboardDeny;
  bool Transparent = false;
  terminal::Padding Padding;
  terminal::PaddingColor PaddingColor = 0;
  float MinimumContrast = 0;
  int64_t ImageLimit = 0;

  std::function<void(const std::string&)> OnTitle;
  std::function<void(int)> OnExit;
  std::function<void()> OnBell;
  std::function<void(const std::string& title, const std::string& body)> OnNotify;
  std::function<void(PasteProgress)> OnPasteStatus;
  std::function<void(const ClipboardRequest&)> OnClipboardRequest;
  std::function<void(const std::string&, CopySource)> OnCopy;
  std::function<void(const terminal::SearchStatus&)> OnSearch;
  std::function<bool(const std::string&)> OpenLink;
  std::function<bool(const transfer::Data&)> OnPaste;
  std::function<bool(const std::vector<std::string>&)> OnDrop;
  std::function<bool(Modifiers, Key)> OnKey;
  std::function<bool(float)> OnScroll;
  std::function<bool(terminal::Zoom)> OnZoom;
  std::function<bool(terminal::Clear)> OnClear;

  // The clock of the start timer; null: the real clock.
  base::Clock* Clock = nullptr;
};

struct gridSize {
  int cols = 0, rows = 0, cellW = 0, cellH = 0;
  bool operator==(const gridSize&) const = default;
};

// Whether name is a MIME type made of RFC 6838 restricted names (type "/"
// subtype, no parameters) of at most 127 bytes in all: the only names a
// program's clipboard read may put before the user.
bool wellFormedMime(std::string_view name);

// A program's clipboard read waiting for the view.
struct clipboardRequest {
  std::shared_ptr<vt::DeferredClipboardRead> pending;
  std::vector<std::string> mimes;
  bool list = false, primary = false, ask = false;
  int answer = 0;  // 0 not yet, 1 allowed, 2 denied; under the session lock
  std::string text;    // the clipboard text when the request was put to the user
  bool asked = false;  // handed to the host's hook
};

// The MIME type a clipboard format is offered to the program as; empty for
// none (names without "/", with blanks, the framework's private formats but
// its file list, which is offered as "text/uri-list").
std::string offerMIME(std::string_view format);
// The payload's bytes of a MIME type ("text/uri-list" falls back to the
// framework's file list); none when unreadable.
std::optional<std::string> readFormat(const transfer::Data& d, std::string_view mime);

// A payload offered to a program that takes paste events.
struct pasteOffer {
  transfer::Data data;             // a snapshot taken when the paste began
  std::vector<std::string> mimes;  // distinct offered types, in format order
  // The bytes of an offered type; none for a type not offered.
  std::optional<std::string> read(std::string_view mime) const;
};
pasteOffer newOffer(const transfer::Data& d);

// One viewport row's part of a search match, columns inclusive.
struct matchSpan {
  int y = 0, x0 = 0, x1 = 0;
  bool selected = false;
  bool operator==(const matchSpan&) const = default;
};

// The bytes queued to the program, written in order by one writer task.
class inputQueue {
 public:
  // Queues bytes (may be empty) with a completion called once they and all
  // earlier bytes are written; dropped once the queue is closed.
  void pushDone(std::string p, std::function<void()> done);
  void close();
  // Writes items to w until the queue closes or a write fails.
  void run(terminal::Conn& w);
  bool closed() const;

 private:
  struct queued {
    std::string p;
    std::function<void()> done;
  };
  mutable std::mutex mu_;
  std::condition_variable cond_;
  std::deque<queued> queue_;
  bool closed_ = false;
};

// Waits until every session whose last reference ended on one of its own
// tasks has finished tearing down there, at most `limit`; false when some
// had not. Program exit waits the same way, so no session's teardown runs
// while the process unwinds what it uses.
bool WaitTeardowns(std::chrono::milliseconds limit);


// The session's lock. Its reader, in a flood, would take it again the moment
// it let go of it, before a woken waiter (the paint) ever ran: the reader
// takes it through LockAfterWaiters, which lets those already waiting go
// first (for a bounded time, so a waiter that stalls does not stop the
// stream).
class sessionMutex {
 public:
  void lock() {
    waiting_.fetch_add(1, std::memory_order_relaxed);
    m_.lock();
    waiting_.fetch_sub(1, std::memory_order_release);
  }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }
  void LockAfterWaiters(std::chrono::nanoseconds bound = std::chrono::milliseconds(4));
  // Threads waiting in lock() now.
  int Waiting() const { return waiting_.load(std::memory_order_acquire); }

 private:
  std::mutex m_;
  std::atomic<int> waiting_{0};
};

class Terminal : public std::enable_shared_from_this<Terminal> {
 public:
  static base::Result<std::shared_ptr<Terminal>> New(Options o);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Set once the session has finished.
  base::Context Done() const { return done_; }
  // 0 while running, after a clean exit and after a stream ended; -1 when
  // the shell failed to start or was closed before it started; else the
  // shell's status (128 + the signal for a signal).
  int ExitCode() const { return int(code_.load()); }
  // Ends the session and frees the emulator; the source's close error, and
  // nothing on a later call.
  base::Error Close();

  // Queues bytes to the program; dropped once the session has ended.
  void Send(std::string_view bytes);
  // Feeds bytes to the emulator as program output, on the caller's thread.
  void Feed(std::string_view bytes);

  void Resize(int cols, int rows);
  void ResizePixels(int cols, int rows, int cellW, int cellH);
  std::pair<int, int> Size() const;
  void SetFont(const terminal::Font& f);
  void SetCopyOnSelect(terminal::CopyOnSelect c);
  void SetScrollMultiplier(float precision, float discrete);
  void SetMinimumContrast(float c);
  std::string Title() const;
  std::string Dir() const;
  std::string Text() const;
  std::string Snapshot() const;
  base::Error Restore(std::string_view snapshot);
  bool ClearScreen();
  void ClearScrollback();

  void UseTheme(std::shared_ptr<const Theme> t);
  void SetTheme(std::shared_ptr<const Theme> light, std::shared_ptr<const Theme> dark);

  void Search(const std::string& text);
  // The view record of the session, bound to the context's window; the
  // record made by an earlier frame, or null.
  view& viewOf(ui::Context& c);
  view* shownView() const { return v_.get(); }
  // The hovered link: its target, whether it is a file path, and the
  // rectangle its cells cover (points, in the element); empty when none.
  struct HoveredLinkInfo {
    std::string Target;
    bool Path = false;
    float X = 0, Y = 0, W = 0, H = 0;
  };
  HoveredLinkInfo HoveredLink() const;
  // Pastes text as "text/plain"; nothing for an empty text.
  void Paste(const std::string& text);
  // Pastes a payload in its own formats.
  void PasteData(const transfer::Data& d);
  // Pastes a payload: offered to a program that takes paste events, else
  // its text sent (bracketed when the program asked for it). formats is the
  // clipboard's whole format list; null: the payload's own.
  void pasteData(const transfer::Data& d, const std::vector<transfer::Format>* formats);
  // Whether the program takes paste events (mode 5522).
  bool readsClipboard() const;
  // Pastes dropped absolute paths, each quoted for the session's shell, with
  // their file URLs alongside.
  void dropFiles(const std::vector<std::string>& paths);

  // A mirror of this session's screen, registered for its clipboard writes.
  base::Result<std::shared_ptr<Mirror>> NewMirror();
  // The scrollback and screen as VT text (nothing on the alternate screen).
  std::string History() const;

  void SearchNext() { selectMatch(false); }
  void SearchPrevious() { selectMatch(true); }
  void EndSearch();
  terminal::SearchStatus SearchStatus() const;

  // The view's side. bindHooks sets the rebuild and the paint-only request
  // of the window the view is built in; markShown says a paint happened.
  void bindHooks(std::function<void()> draw, std::function<void()> repaint);
  void markShown() { shown_.store(true); }
  void setComposing(bool on) { compose_.store(on); }
  // Called by painting with the session lock held (lock()).
  void viewResize(gridSize g);
  bool drive();
  // This paint's search matches in the viewport; buf is reused.
  void viewportMatches(std::vector<matchSpan>& spans, std::vector<vt::Selection>& buf, int cols, int rows);
  void zoom(terminal::Zoom z);
  // Reports the theme to a stream that takes one.
  void themeConn(std::shared_ptr<const Theme> t);
  float fontSize() const;
  // Pending clipboard writes (taken) and clipboard reads.
  std::vector<std::string> takeClipOut();
  std::vector<std::shared_ptr<clipboardRequest>> clipReads() const;
  // Sends the program the answer to its clipboard read (the refusal when
  // not granted), in pieces whose progress OnPasteStatus reports.
  void answerClipboard(const std::shared_ptr<clipboardRequest>& r, bool granted,
                       const std::map<std::string, std::string>& contents, const std::vector<std::string>& available);
  // Whether the render hold is on, and since when.
  std::pair<bool, base::Clock::time_point> hold() const;
  std::unique_lock<sessionMutex> lock() const { return std::unique_lock(mu_); }
  bool atPrompt() const;
  const Options& options() const { return opts_; }
  // The emulator, for code holding the session lock; null after Close.
  vt::Terminal* emulator() const { return term_.get(); }

 private:
  explicit Terminal(Options o);
  friend struct ClipboardRequest;
  friend struct view;
  friend class Mirror;
  friend ui::Element View(ui::Context& c, const std::shared_ptr<Terminal>& t);
  // Asks the window to repaint the live paint callback.
  void repaint() const;

  struct events {
    bool title = false;
    int bells = 0;
    std::vector<std::pair<std::string, std::string>> notify;
  };
  struct launchOptions {
    std::string path;
    std::vector<std::string> args;
    std::string dir;
    std::vector<std::string> env;
  };

  vt::Terminal* emu() const { return term_.get(); }
  void spawn(std::function<void()> f);
  void draw() const;
  void fire(const events& ev, const std::string& title);
  void ended();
  void finish();
  base::Error closeSrc();
  void start(std::optional<launchOptions> l);
  void run();
  void read();
  void write(std::string_view bytes);
  void output();
  void resetLeftModes();
  void queue(std::string bytes);
  void sendReply(std::string bytes);
  void resize(gridSize g);  // session lock held
  void resizeConn(gridSize g);
  void tellConn();
  void reportConn();
  void renderHold(bool on);
  bool clipboardWrite(std::string_view text, bool primary);
  std::pair<vt::ClipboardReply, vt::ClipboardAnswer> clipboardRead(const vt::ClipboardRead& r);
  void answer(const std::shared_ptr<clipboardRequest>& r, int value);
  void schemeChanged(const Theme* old, const Theme* now);
  bool dark() const;
  void selectMatch(bool previous);
  void endSearch();
  void show();
  void updateSearch();
  bool hasConnSize() const;

  Options opts_;
  inputQueue in_;

  mutable sessionMutex mu_;
  std::unique_ptr<vt::Terminal> term_;
  gridSize size_{80, 24, 8, 16};
  gridSize asked_;
  events events_;
  bool closed_ = false;
  std::vector<std::string> clipOut_;
  promptTracker prompt_;
  std::string shellDir_;
  terminal::quoting quoting_ = quotePOSIX;
  // The paste offered to the program, until it reads it.
  std::shared_ptr<const pasteOffer> offer_;
  std::vector<std::shared_ptr<clipboardRequest>> clipReads_;
  // Primary flags of reads forwarded through the mirrors.
  std::vector<bool> clipForward_;
  std::vector<Mirror*> mirrors_;
  bool replying_ = false;
  std::vector<Keybind> binds_;
  float fontSize_ = 0;
  std::shared_ptr<terminal::Conn> src_;
  std::shared_ptr<pty::PTY> proc_;
  std::optional<launchOptions> launch_;
  base::Timer timer_;
  int fg_ = 0;
  std::shared_ptr<const Theme> curTheme_;
  struct search {
    std::unique_ptr<vt::Search> s;
    bool pick = false;
    terminal::SearchStatus status;
  } find_;

  std::once_flag srcOnce_;
  base::Error srcErr_;

  std::mutex connMu_;
  gridSize connSize_, connSent_;
  std::shared_ptr<const Theme> connTheme_, themeSent_;
  bool connBusy_ = false;

  mutable std::mutex rmu_;
  std::unique_ptr<vt::RenderState> rs_;
  bool held_ = false;
  base::Clock::time_point heldSince_;

  mutable std::mutex hookMu_;
  std::shared_ptr<const std::function<void()>> draw_, repaint_;

  base::Context done_;
  std::function<void()> setDone_;
  std::once_flag doneOnce_;
  std::atomic<int64_t> code_{0};
  std::atomic<bool> shown_{false}, compose_{false};

  struct task {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> over;
  };
  std::mutex threadsMu_;
  std::vector<task> threads_;
  base::Clock& clock_;
  base::Timers timers_;
  // The view, made by the first frame that shows the session; declared
  // last so it goes first.
  std::unique_ptr<view> v_;
};

}  // namespace ruvo::plugins::terminal
