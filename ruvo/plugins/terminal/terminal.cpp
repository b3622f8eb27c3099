/*
 * Runs a terminal session: bytes from a shell's pseudo-terminal or a given stream go into an
 * emulator, and input and the emulator's replies go back out through a queue. A reader task passes
 * output to write(), which updates the emulator under mu_, collects its events and fires callbacks
 * after unlocking; a writer task drains in_. The emulator, search and size are guarded by mu_, the
 * render state by rmu_, taken after mu_ where both are held. Tasks hold a reference to the
 * session, and end in finish(), which runs its work once whether the program exits, fails to start
 * or is closed.
 */
#include "ruvo/plugins/terminal/terminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstring>
#include <thread>

#include "base/os/file.h"
#include "base/path/path.h"
#include "ruvo/plugins/terminal/internal/pty/pty.h"
#include "ruvo/plugins/terminal/internal/vt/render.h"
#include "ruvo/plugins/terminal/internal/vt/search.h"
#include "ruvo/plugins/terminal/internal/vt/encoders.h"
#include "ruvo/plugins/terminal/mirror.h"
#include "ruvo/plugins/terminal/quote.h"
#include "ruvo/plugins/terminal/row.h"

namespace ruvo::plugins::terminal {

using namespace std::chrono_literals;

namespace {

constexpr int64_t kImageLimit = 335544320;   // 320 MiB
constexpr int64_t kScrollback = 10485760;    // 10 MiB
constexpr size_t kReplyPiece = 65536;
constexpr size_t kClipOut = 16;
constexpr size_t kClipReads = 16;
// Forwarded reads kept until a mirror sends them.
constexpr size_t kClipForward = 16;
// How long an offered paste waits to be read before it counts as ignored.
constexpr auto kOfferWait = std::chrono::seconds(5);
// The private mode of paste events.
constexpr int kPasteEvents = 5522;
// A prompt-start mark that says the shell redraws its prompt, then a
// command-start mark, so the emulator does not take the screen for a prompt.
constexpr std::string_view kPromptIntro = "\33]133;A;redraw=1\7\33]133;C\7";
// Mouse reporting and its encodings, focus reports, the keyboard protocols
// off, and the cursor shown: what a program that died may have left on.
constexpr std::string_view kLeftModes = "\33[?9;1000;1002;1003;1004;1005;1006;1015;1016l\33[=0;1u\33[>4;0m\33[?25h";

// The pseudo-terminal as a byte stream.
class ptyConn final : public Conn {
 public:
  explicit ptyConn(std::shared_ptr<pty::PTY> p) : p_(std::move(p)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    auto r = p_->Read(buf, n);
    // The reader loop treats a successful read of 0 bytes as nothing yet and reads again, so the
    // end of the terminal has to be turned into an error here or the loop would spin.
    if (r && *r == 0) return pty::EndOfStream;
    return r;
  }
  base::Result<size_t> Write(std::string_view b) override { return p_->Write(b); }
  base::Error Close() override { return p_->Close(); }

 private:
  std::shared_ptr<pty::PTY> p_;
};

vt::RGB rgb(ui::Color c) { return {c.R, c.G, c.B}; }

}  // namespace

// Themes.

bool Theme::dark() const {
  // The weights add up to 1000, so the limit is a brightness of 128: grey 127 gives 127000 and is
  // dark, grey 128 gives 128000 and is not.
  return 299 * int(Background.R) + 587 * int(Background.G) + 114 * int(Background.B) < 128000;
}

std::array<std::array<uint8_t, 3>, 256> Theme::palette() const {
  std::array<std::array<uint8_t, 3>, 256> p{};
  for (int i = 0; i < 16; i++) p[i] = {Palette[i].R, Palette[i].G, Palette[i].B};
  static constexpr uint8_t L[6] = {0, 95, 135, 175, 215, 255};
  // Entries 16 to 231 form a 6x6x6 colour cube with red as the slowest index: r=5, g=0, b=0 lands
  // on 16 + 180 = 196 and gives {255, 0, 0}.
  for (int r = 0; r < 6; r++)
    for (int g = 0; g < 6; g++)
      for (int b = 0; b < 6; b++) p[16 + 36 * r + 6 * g + b] = {L[r], L[g], L[b]};
  // Entries 232 to 255 are greys in steps of 10, from 8 up to 8 + 230 = 238; black and white are
  // already in the cube.
  for (int i = 0; i < 24; i++) {
    uint8_t v = uint8_t(8 + 10 * i);
    p[232 + i] = {v, v, v};
  }
  return p;
}

void Theme::apply(vt::Terminal& t) const {
  std::array<vt::RGB, 256> pal;
  auto p = palette();
  for (size_t i = 0; i < 256; i++) pal[i] = {p[i][0], p[i][1], p[i][2]};
  vt::RGB cursor = rgb(Cursor);
  // A cursor colour with zero alpha means the theme sets none, which the emulator is told with a
  // null pointer.
  t.SetColors(rgb(Foreground), rgb(Background), Cursor.A != 0 ? &cursor : nullptr, &pal);
}

namespace {
Theme builtIn(const ui::Theme& base, const char* const (&palette)[16]) {
  Theme t;
  t.Foreground = base.Text;
  t.Background = base.Background;
  for (int i = 0; i < 16; i++) t.Palette[i] = ui::Hex(palette[i]);
  return t;
}
}  // namespace

Theme DarkTheme() {
  static constexpr const char* p[16] = {"#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc",
                                        "#11a8cd", "#e5e5e5", "#666666", "#f14c4c", "#23d18b", "#f5f543",
                                        "#3b8eea", "#d670d6", "#29b8db", "#ffffff"};
  return builtIn(ui::DarkTheme(), p);
}

Theme LightTheme() {
  static constexpr const char* p[16] = {"#000000", "#cd3131", "#00bc00", "#949800", "#0451a5", "#bc05bc",
                                        "#0598bc", "#555555", "#666666", "#cd3131", "#14ce14", "#b5ba00",
                                        "#0451a5", "#bc05bc", "#0598bc", "#a5a5a5"};
  return builtIn(ui::LightTheme(), p);
}

std::shared_ptr<const Theme> fallbackTheme(bool dark) {
  static const auto d = std::make_shared<const Theme>(DarkTheme());
  static const auto l = std::make_shared<const Theme>(LightTheme());
  return dark ? d : l;
}

// Returns a copy with usable values in every field it checks, so equal looks compare equal: weight
// 0 becomes 400, 50 becomes 100 and 950 becomes 900. The tests are written as !(x > 0) because a
// NaN fails every comparison and is caught that way.
Font Font::key() const {
  Font f = *this;
  if (f.Family.find_first_not_of(" \t") == std::string::npos) f.Family = "monospace";
  // Non-finite sizes and factors take the default too: they would reach
  // integer conversions of the cell geometry.
  if (!(f.Size > 0) || !std::isfinite(f.Size)) f.Size = 13;
  if (f.Weight <= 0) f.Weight = 400;
  f.Weight = std::clamp(f.Weight, 100, 900);
  if (!(f.CellWidth > 0) || !std::isfinite(f.CellWidth)) f.CellWidth = 1;
  if (!(f.LineHeight > 0) || !std::isfinite(f.LineHeight)) f.LineHeight = 1;
  return f;
}

// The input queue.

void inputQueue::pushDone(std::string p, std::function<void()> done) {
  {
    std::lock_guard l(mu_);
    // After close() an item is dropped without a word: its bytes are not written and its done
    // callback is not called.
    if (closed_) return;
    queue_.push_back({std::move(p), std::move(done)});
  }
  cond_.notify_all();
}

void inputQueue::close() {
  // Declared outside the locked block, so the dropped items and whatever their callbacks captured
  // are destroyed after mu_ is released.
  std::deque<queued> dropped;
  {
    std::lock_guard l(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }
  cond_.notify_all();
}

bool inputQueue::closed() const {
  std::lock_guard l(mu_);
  return closed_;
}

// Runs on the writer task until the queue closes. Items leave in the order they were pushed, and a
// done callback runs after the bytes of its own item were written, which lets an item with empty
// bytes serve as a marker between writes. No lock is held during Write or done, so a slow stream
// does not block pushDone, and a callback may push more.
void inputQueue::run(Conn& w) {
  for (;;) {
    queued item;
    {
      std::unique_lock l(mu_);
      cond_.wait(l, [&] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    // A failed write ends the queue for good: the failed item's callback is skipped and all later
    // items are dropped.
    if (!item.p.empty() && !w.Write(item.p)) {
      close();
      return;
    }
    if (item.done) item.done();
  }
}

// Construction and lifecycle.

Terminal::Terminal(Options o)
    : opts_(std::move(o)),
      clock_(opts_.Clock ? *opts_.Clock : base::RealClock()),
      timers_(clock_) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  done_ = ctx;
  setDone_ = cancel;
}

namespace {

// A session's tasks hold it, so its last reference can end on one of them,
// which then finishes the session's teardown detached from it. Tasks are
// counted while they run and while they let go of their session.
class sessionTasks {
 public:
  // Program exit waits for every task, so none runs on while the process
  // unwinds what it uses.
  ~sessionTasks() { wait(live_, std::chrono::seconds(10)); }
  void started() { add(live_); }
  void ended() { done(live_); }
  void releasing() { add(releasing_); }
  void released() { done(releasing_); }
  bool waitReleases(std::chrono::milliseconds limit) { return wait(releasing_, limit); }

 private:
  void add(int& n) {
    std::lock_guard l(mu_);
    n++;
  }
  void done(int& n) {
    std::lock_guard l(mu_);
    // Notifies with mu_ held, so a waiting destructor cannot return and take cv_ away while it is
    // still in use here.
    if (--n == 0) cv_.notify_all();
  }
  bool wait(int& n, std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return n == 0; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int live_ = 0, releasing_ = 0;
};

// Made before the first session, so it is destroyed (and waits) after
// everything the sessions made later.
sessionTasks& tasks() {
  static sessionTasks t;
  return t;
}

}  // namespace

bool WaitTeardowns(std::chrono::milliseconds limit) { return tasks().waitReleases(limit); }

// Reached when the last reference goes, possibly on one of the session's own tasks. The timers are
// closed first, so none fires into a half-destroyed session. The folder is removed here too, for a
// session whose finish() never ran.
Terminal::~Terminal() {
  timers_.Close();
  if (!shellDir_.empty()) base::os::RemoveAll(shellDir_);
  std::vector<task> threads;
  {
    std::lock_guard l(threadsMu_);
    threads.swap(threads_);
  }
  for (auto& k : threads) {
    // A thread cannot join itself. Detaching is enough, since after this destructor the task
    // touches only its own captures and the global task counter.
    if (k.t.get_id() == std::this_thread::get_id()) k.t.detach();  // the last reference ended on this task
    else if (k.t.joinable()) k.t.join();
  }
}

// Builds the emulator and render state, then either starts on the given stream at once or prepares
// a shell whose start is delayed until a size is known. Errors come back before any task is
// running.
base::Result<std::shared_ptr<Terminal>> Terminal::New(Options o) {
  tasks();
  if (base::Error e = terminal::Load()) return e;
  std::shared_ptr<Terminal> t(new Terminal(std::move(o)));
  Terminal* p = t.get();
  p->binds_ = keybinds({p->opts_.Keybinds, p->opts_.NoDefaultKeybinds});

  // The callbacks capture a plain pointer because the session owns the emulator that holds them; a
  // shared pointer would form a cycle. They run inside calls into the emulator, so bells, titles
  // and notifications are only noted in events_, and write() reports them after unlocking.
  vt::Effects fx;
  fx.WritePTY = [p](std::string_view b) {
    // The flag marks the next output as the answer to a clipboard read, which is sent in pieces
    // with progress reports. It is cleared first, so that one output alone takes this path.
    if (p->replying_) {
      p->replying_ = false;
      p->sendReply(std::string(b));
      return;
    }
    p->in_.pushDone(std::string(b), nullptr);
  };
  fx.Bell = [p] { p->events_.bells++; };
  fx.TitleChanged = [p] { p->events_.title = true; };
  fx.RenderHold = [p](bool on) { p->renderHold(on); };
  fx.Clipboard = [p](std::string_view text, bool primary) { return p->clipboardWrite(text, primary); };
  fx.ClipboardRead = [p](const vt::ClipboardRead& r) { return p->clipboardRead(r); };
  fx.Size = [p] { return vt::GridSize{p->size_.cols, p->size_.rows, p->size_.cellW, p->size_.cellH}; };
  fx.Dark = [p] { return p->dark(); };
  fx.Notify = [p](const std::string& title, const std::string& body) { p->events_.notify.push_back({title, body}); };
  auto term = vt::Terminal::New(80, 24, std::move(fx));
  if (!term) return term.error();
  p->term_ = std::move(*term);
  // The emulator starts with cells of one pixel; give it the cell size the
  // session assumes until the first resize, which changes nothing when it
  // asks for that same size.
  (void)p->term_->Resize(p->size_.cols, p->size_.rows, p->size_.cellW, p->size_.cellH);

  const Options& op = p->opts_;
  p->term_->SetTerminfoName("xterm-256color");
  // Zero selects the default of 320 MiB, a negative limit leaves the emulator's own setting. For
  // the scrollback below, zero selects 10 MiB and a negative value means none.
  if (op.ImageLimit >= 0) p->term_->SetImageLimit(op.ImageLimit == 0 ? kImageLimit : op.ImageLimit);
  p->term_->SetModeDefault(2027, true);
  p->term_->SetScrollback(op.Scrollback == 0 ? kScrollback : std::max<int64_t>(op.Scrollback, 0));
  // The library numbers its styles 0 bar, 1 block, 2 underline.
  vt::CursorStyle style = op.Cursor == CursorBar ? 0 : op.Cursor == CursorUnderline ? 2 : 1;
  p->term_->SetDefaultCursor(style, !op.NoBlink);

  auto rs = vt::RenderState::New();
  if (!rs) {
    p->term_.reset();
    return rs.error();
  }
  p->rs_ = std::move(*rs);
  p->UseTheme(op.Theme);

  // A given stream needs no program, environment or delayed start, so the session is already
  // reading when it is returned.
  if (op.Conn) {
    p->src_ = op.Conn;
    if (op.ShellIntegration) p->term_->Write(kPromptIntro);
    p->run();
    return t;
  }

  auto cmd = command(op.Command);
  auto fail = [&](base::Error e) -> base::Result<std::shared_ptr<Terminal>> {
    p->rs_.reset();
    p->term_.reset();
    return e;
  };
  if (!cmd) return fail(cmd.error());
  launchOptions l{cmd->first, cmd->second, op.Dir, environment(base::os::Environ(), op.Env)};
  if (l.dir.empty()) {
    if (auto home = base::os::UserHomeDir()) l.dir = *home;
  }
  if (op.ShellIntegration && base::path::Base(l.path) == "zsh") {
    auto z = zshEnvironment(l.env);
    if (!z) return fail(z.error());
    l.env = std::move(z->first);
    p->shellDir_ = std::move(z->second);
    p->term_->Write(kPromptIntro);
  } else {
    // The zsh start-up script is what prints the marks. Switching the option off for any other
    // program stops write() from feeding the tracker and resize() from making its extra step.
    p->opts_.ShellIntegration = false;
  }
  std::lock_guard lock(p->mu_);
  p->quoting_ = quotingFor("linux", l.path);
  p->launch_ = std::move(l);
  std::weak_ptr<Terminal> weak = t;
  // The shell starts at the first resize or after 500 ms, whichever comes first. Both take launch_
  // out under mu_, so the later one finds it empty and a second shell cannot start. The weak
  // pointer keeps a waiting timer from prolonging the session's life.
  p->timer_ = p->timers_.AfterFunc(500ms, [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::optional<launchOptions> l;
    {
      std::lock_guard lock(self->mu_);
      l = std::exchange(self->launch_, std::nullopt);
    }
    self->start(std::move(l));
  });
  return t;
}

// Needs a session already owned by a shared_ptr, so it cannot be used from the constructor or
// destructor. It locks only threadsMu_, which allows calls with mu_ held, as in resize().
void Terminal::spawn(std::function<void()> f) {
  std::lock_guard l(threadsMu_);
  // Threads that have ended are joined here, so a long session does not
  // collect them.
  std::erase_if(threads_, [](task& k) {
    if (!k.over->load()) return false;
    k.t.join();
    return true;
  });
  auto over = std::make_shared<std::atomic<bool>>(false);
  tasks().started();
  threads_.push_back({std::thread([self = shared_from_this(), f = std::move(f), over]() mutable {
                        // The reference in the thread keeps the session alive, so tasks may
                        // capture a raw `this`. f is emptied before that reference goes, so its
                        // captures are destroyed while the session still exists.
                        f();
                        f = nullptr;
                        over->store(true);
                        // Counted before letting go, so whoever sees the
                        // session gone can wait for its teardown here.
                        tasks().releasing();
                        self.reset();
                        tasks().released();
                        tasks().ended();
                      }),
                      over});
}

// The hooks are held by shared pointer: callers copy the pointer under hookMu_ and call it
// unlocked, so a hook may rebind the hooks. A call that copied the old pointer just before can
// still run it after this returns.
void Terminal::bindHooks(std::function<void()> draw, std::function<void()> repaint) {
  std::lock_guard l(hookMu_);
  draw_ = draw ? std::make_shared<const std::function<void()>>(std::move(draw)) : nullptr;
  repaint_ = repaint ? std::make_shared<const std::function<void()>>(std::move(repaint)) : nullptr;
}

void Terminal::repaint() const {
  std::shared_ptr<const std::function<void()>> r;
  {
    std::lock_guard l(hookMu_);
    r = repaint_;
  }
  if (r) (*r)();
}

void Terminal::draw() const {
  std::shared_ptr<const std::function<void()>> d;
  {
    std::lock_guard l(hookMu_);
    d = draw_;
  }
  if (d) (*d)();
}

// Called without mu_, so the option callbacks may use the session. Three bells in one write give
// three OnBell calls, while several title changes give one OnTitle with the latest title.
void Terminal::fire(const events& ev, const std::string& title) {
  if (ev.title && opts_.OnTitle) opts_.OnTitle(title);
  if (opts_.OnBell)
    for (int i = 0; i < ev.bells; i++) opts_.OnBell();
  if (opts_.OnNotify)
    for (auto& [t, b] : ev.notify) opts_.OnNotify(t, b);
}

base::Error Terminal::closeSrc() {
  // The stream is closed once, whoever asks first; a simultaneous caller waits for that close, and
  // each gets its error. It must not be called before src_ is set, since that would use up the
  // single run with nothing to close.
  std::call_once(srcOnce_, [this] {
    std::shared_ptr<Conn> src;
    {
      std::lock_guard l(mu_);
      src = src_;
    }
    if (src) srcErr_ = src->Close();
  });
  return srcErr_;
}

// The reader's last step. The stream is closed before waiting for the exit code, and the closing
// line is written before finish() draws the ended session. After Close() the emulator is gone and
// the line is left out.
void Terminal::ended() {
  closeSrc();
  std::shared_ptr<pty::PTY> p;
  {
    std::lock_guard l(mu_);
    p = proc_;
  }
  if (p) code_ = p->Wait().first;
  {
    std::lock_guard l(mu_);
    if (term_ && !closed_) {
      int code = int(code_.load());
      std::string line = opts_.Conn ? "[Disconnected]"
                         : code == 0 ? "[Process exited]"
                                     : fmt::format("[Process exited with code {}]", code);
      // A cursor away from the first column means an unfinished output line, so the message starts
      // on a new one.
      if (term_->Cursor().first != 0) line = "\r\n" + line;
      term_->Write("\33[0;2m" + line + "\33[0m");
    }
  }
  finish();
}

// Callers store code_ before this, since OnExit reads it here. The later calls do nothing.
void Terminal::finish() {
  std::call_once(doneOnce_, [this] {
    if (!shellDir_.empty()) base::os::RemoveAll(shellDir_);
    in_.close();
    // The ended session is drawn before it reports done, so a view that lets
    // go of it then gets no later call.
    draw();
    setDone_();
    if (opts_.OnExit) opts_.OnExit(int(code_.load()));
  });
}

// Takes what it needs under mu_ and does the closing unlocked, because the stream's end makes the
// reader lock mu_ too. A second call returns without an error at once.
base::Error Terminal::Close() {
  std::shared_ptr<pty::PTY> p;
  std::optional<launchOptions> l;
  bool hasSrc;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    clipReads_.clear();
    p = proc_;
    l = std::exchange(launch_, std::nullopt);
    hasSrc = src_ != nullptr;
    timer_.Stop();
  }
  base::Error err;
  // Three cases: a stream is closed and the reader then finishes the session; a shell that never
  // started is finished here with code -1; and if start() is just launching it, neither branch
  // runs, and start() finds closed_ set and finishes itself.
  if (hasSrc) {
    err = closeSrc();
  } else if (l) {
    code_ = -1;
    finish();
  }
  if (p)
    spawn([p] {
      // The hang-up reached the shell when the master closed; one that
      // ignores it goes with its whole group.
      if (!p->Exited().WaitFor(2s)) p->Kill();
    });
  in_.close();
  {
    std::lock_guard lock(mu_);
    // The search goes before the emulator it was made from, and the render state last, under its
    // own lock.
    endSearch();
    term_.reset();
    std::lock_guard rl(rmu_);
    rs_.reset();
  }
  draw();
  return err;
}

// Sources.

void Terminal::start(std::optional<launchOptions> l) {
  if (!l) return;
  gridSize s;
  {
    std::lock_guard lock(mu_);
    s = size_;
  }
  auto started = pty::PTY::Start({l->path, l->args, l->dir, l->env, s.cols, s.rows, s.cols * s.cellW, s.rows * s.cellH});
  if (!started) {
    // The error text becomes the session's visible output, in red, before the session ends with
    // code -1.
    write("\33[31m" + started.error().Message() + "\33[0m");
    code_ = -1;
    finish();
    return;
  }
  std::shared_ptr<pty::PTY> proc = std::move(*started);
  {
    std::unique_lock lock(mu_);
    // Close() came while the program was being launched and had no stream to close, so the new
    // terminal is closed and the session finished here. The lock is released first because
    // finish() calls hooks and callbacks.
    if (closed_) {
      lock.unlock();
      proc->Close();
      finish();
      return;
    }
    proc_ = proc;
    src_ = std::make_shared<ptyConn>(proc);
    // The size may have changed since it was copied into s; the resize had no proc_ to tell then,
    // so the program hears of it now.
    if (size_ != s) proc->Resize(size_.cols, size_.rows, size_.cols * size_.cellW, size_.rows * size_.cellH);
  }
  spawn([this, proc] {
    code_ = proc->Wait().first;
    // A background job that keeps the terminal open must not keep the
    // session alive once the shell is gone.
    if (!done_.WaitFor(100ms)) closeSrc();
  });
  run();
}

void Terminal::run() {
  std::shared_ptr<Conn> src;
  {
    std::lock_guard lock(mu_);
    src = src_;
  }
  spawn([this] { read(); });
  spawn([this, src] { in_.run(*src); });
}

// Reads until the stream reports an error, then ends the session. An error can carry the number of
// bytes that came with it, and those are shown as well. Counts are cut to the buffer's size, so a
// stream that reports too many cannot make write() read past it.
void Terminal::read() {
  std::shared_ptr<Conn> src;
  {
    std::lock_guard lock(mu_);
    src = src_;
  }
  std::vector<char> buf(65536);
  for (;;) {
    auto r = src->Read(buf.data(), buf.size());
    if (r) {
      if (*r > 0) write(std::string_view(buf.data(), std::min(*r, buf.size())));
      continue;
    }
    if (const size_t* n = base::As<size_t>(r.error()); n && *n > 0)
      write(std::string_view(buf.data(), std::min(*n, buf.size())));
    break;
  }
  ended();
}

// Lets threads that are waiting for the lock go first, for at most `bound`, so a program with
// endless output does not keep the others out. It returns with the mutex locked, which is why
// write() adopts the lock instead of taking it.
void sessionMutex::LockAfterWaiters(std::chrono::nanoseconds bound) {
  if (Waiting() > 0) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (Waiting() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  m_.lock();
}

void Terminal::write(std::string_view bytes) {
  events ev;
  std::string title;
  {
    mu_.LockAfterWaiters();
    std::lock_guard lock(mu_, std::adopt_lock);
    if (!term_) return;
    if (opts_.ShellIntegration) prompt_.feed(bytes);
    // The clean-up of left modes must precede the new bytes, or it would undo modes that these
    // bytes switch on.
    resetLeftModes();
    term_->Write(bytes);
    // The events are taken out under the lock, so those of a later write are not reported twice or
    // lost, and fired once it is released.
    ev = std::exchange(events_, {});
    if (ev.title) title = term_->Title();
  }
  fire(ev, title);
  output();
}

void Terminal::output() {
  // A burst of writes asks for one redraw: the first clears shown_, and later ones return here
  // until it is set again.
  if (!shown_.exchange(false)) return;
  std::shared_ptr<const std::function<void()>> d, r;
  {
    std::lock_guard l(hookMu_);
    d = draw_;
    r = repaint_;
  }
  if (r && !compose_.load()) (*r)();
  else if (d) (*d)();
}

void Terminal::resetLeftModes() {
  if (!proc_) return;
  int g = proc_->Foreground();
  if (g == 0) return;
  // The modes are reset when the foreground returns to the shell from another group. With shell
  // 100 and editor 200, going 100 to 200 writes nothing and 200 to 100 resets. The first group
  // seen, with fg_ still 0, does not count as a return.
  if (g != fg_ && g == proc_->Pid() && fg_ != 0) term_->Write(kLeftModes);
  fg_ = g;
}

void Terminal::Send(std::string_view bytes) {
  if (bytes.empty()) return;
  in_.pushDone(std::string(bytes), nullptr);
}

void Terminal::Feed(std::string_view bytes) { write(bytes); }

// Queues a large reply in pieces of 64 KiB, each followed by a report. For 150000 bytes the
// reports are 0, 65536, 131072 and 150000, the last as PasteSent. The reports travel in the queue,
// so each one comes after its bytes were written.
void Terminal::sendReply(std::string bytes) {
  auto report = [this](PasteStatus s, int64_t sent, int64_t total) {
    return [this, s, sent, total] {
      if (opts_.OnPasteStatus) opts_.OnPasteStatus({s, sent, total});
    };
  };
  const int64_t total = int64_t(bytes.size());
  in_.pushDone("", report(PasteSending, 0, total));
  for (size_t at = 0; at < bytes.size(); at += kReplyPiece) {
    size_t n = std::min(kReplyPiece, bytes.size() - at);
    bool last = at + n == bytes.size();
    in_.pushDone(bytes.substr(at, n), report(last ? PasteSent : PasteSending, int64_t(at + n), total));
  }
}

// Stream reports.

bool Terminal::hasConnSize() const {
  return opts_.Conn && (dynamic_cast<PixelResizeConn*>(opts_.Conn.get()) || dynamic_cast<ResizeConn*>(opts_.Conn.get()));
}

void Terminal::resizeConn(gridSize g) {
  {
    std::lock_guard l(connMu_);
    connSize_ = g;
  }
  tellConn();
}

void Terminal::themeConn(std::shared_ptr<const Theme> t) {
  // Without a stream the cast of the null pointer gives null, so a local shell returns here.
  if (!dynamic_cast<ThemeConn*>(opts_.Conn.get())) return;
  {
    std::lock_guard l(connMu_);
    connTheme_ = std::move(t);
  }
  tellConn();
}

void Terminal::tellConn() {
  {
    std::lock_guard l(connMu_);
    if (connBusy_) return;
    connBusy_ = true;
  }
  spawn([this] { reportConn(); });
}

// One task at a time reports to the stream, always the newest size and theme; values replaced
// while a call was running are skipped. connBusy_ is cleared under the same lock that found
// nothing new, so a change made right afterwards starts another task and is not missed.
void Terminal::reportConn() {
  Conn* c = opts_.Conn.get();
  for (;;) {
    gridSize size;
    std::shared_ptr<const Theme> theme;
    bool sizeChanged, themeChanged;
    {
      std::lock_guard l(connMu_);
      sizeChanged = connSize_ != connSent_;
      themeChanged = connTheme_ != themeSent_;
      if (!sizeChanged && !themeChanged) {
        connBusy_ = false;
        return;
      }
      connSent_ = connSize_;
      themeSent_ = connTheme_;
      size = connSent_;
      theme = themeSent_;
    }
    if (themeChanged && theme)
      if (auto* tc = dynamic_cast<ThemeConn*>(c)) (void)tc->UseTheme(*theme);
    if (sizeChanged) {
      if (auto* pr = dynamic_cast<PixelResizeConn*>(c)) (void)pr->ResizePixels(size.cols, size.rows, size.cellW, size.cellH);
      else if (auto* r = dynamic_cast<ResizeConn*>(c)) (void)r->Resize(size.cols, size.rows);
    }
  }
}

// State operations.

void Terminal::resize(gridSize g) {
  if (!term_) return;
  std::optional<launchOptions> l = std::exchange(launch_, std::nullopt);
  if (l) timer_.Stop();
  auto startShell = [&] {
    // start() locks mu_, which is held here, so it has to run on a task of its own.
    if (l) spawn([this, l = std::move(l)]() mutable { start(std::move(l)); });
  };
  if (g == size_) {
    startShell();
    return;
  }
  // At a prompt the shell redraws it after the resize; keeping the old width
  // for one step lets the emulator reflow the old prompt lines first.
  if (opts_.ShellIntegration && prompt_.atPrompt && !term_->AltScreen() && g.cols != size_.cols)
    (void)term_->Resize(size_.cols, g.rows == size_.rows ? g.rows + 1 : g.rows, g.cellW, g.cellH);
  // fx.Size answers from size_, so it is set before the final resize. The step above is not
  // stored: going from 80x24 to 100x24 it asks for 80x25 first, the extra row making it a real
  // change.
  size_ = g;
  (void)term_->Resize(g.cols, g.rows, g.cellW, g.cellH);
  if (proc_) (void)proc_->Resize(g.cols, g.rows, g.cols * g.cellW, g.rows * g.cellH);
  else if (!opts_.ResizeByConn && hasConnSize()) resizeConn(g);
  startShell();
}

// When the stream decides the size, a view's wish is only sent to it, and the grid keeps its
// columns and rows until Resize is called. The cell size is local and applies at once. asked_
// holds back a repeated wish.
void Terminal::viewResize(gridSize g) {
  if (opts_.ResizeByConn && hasConnSize()) {
    if (!term_) return;
    if (g.cellW != size_.cellW || g.cellH != size_.cellH) {
      size_.cellW = g.cellW;
      size_.cellH = g.cellH;
      (void)term_->Resize(size_.cols, size_.rows, size_.cellW, size_.cellH);
    }
    if (g == asked_) return;
    asked_ = g;
    resizeConn(g);
    return;
  }
  resize(g);
}

void Terminal::Resize(int cols, int rows) {
  std::lock_guard lock(mu_);
  resize({std::max(cols, 1), std::max(rows, 1), size_.cellW, size_.cellH});
}

void Terminal::ResizePixels(int cols, int rows, int cellW, int cellH) {
  std::lock_guard lock(mu_);
  // One unusable value discards both, so a new width is not paired with an old height.
  if (cellW <= 0 || cellH <= 0) {
    cellW = size_.cellW;
    cellH = size_.cellH;
  }
  resize({std::max(cols, 1), std::max(rows, 1), cellW, cellH});
}

std::pair<int, int> Terminal::Size() const {
  std::lock_guard lock(mu_);
  return {size_.cols, size_.rows};
}

void Terminal::SetFont(const terminal::Font& f) {
  {
    std::lock_guard lock(mu_);
    opts_.Font = f;
    fontSize_ = 0;
  }
  draw();
}

void Terminal::SetCopyOnSelect(terminal::CopyOnSelect c) {
  std::lock_guard lock(mu_);
  opts_.CopyOnSelect = c;
}

void Terminal::SetScrollMultiplier(float precision, float discrete) {
  std::lock_guard lock(mu_);
  opts_.ScrollMultiplier = {precision, discrete};
}

void Terminal::SetMinimumContrast(float c) {
  {
    std::lock_guard lock(mu_);
    opts_.MinimumContrast = c;
  }
  draw();
}

void Terminal::zoom(terminal::Zoom z) {
  {
    std::lock_guard lock(mu_);
    if (z.Reset) {
      fontSize_ = 0;
    } else if (z.Steps != 0) {
      // The first zoom step counts from the font's cleaned-up size: 13 with 2 steps gives 15, and
      // 20 steps down stop at 1. A stored 0 means no zoom.
      float base = fontSize_ > 0 ? fontSize_ : opts_.Font.key().Size;
      fontSize_ = std::max(base + float(z.Steps), 1.0f);
    }
  }
  draw();
}

float Terminal::fontSize() const {
  std::lock_guard lock(mu_);
  return fontSize_;
}

std::string Terminal::Title() const {
  std::lock_guard lock(mu_);
  return term_ ? term_->Title() : "";
}

std::string Terminal::Dir() const {
  std::string pwd;
  {
    std::lock_guard lock(mu_);
    if (term_) pwd = term_->Pwd();
  }
  std::string p = fileURLPath(pwd);
  // No path holds a NUL byte; one that decodes to it would be cut short by
  // every system call it reaches.
  if (p.find('\0') != std::string::npos) return "";
  return p;
}

std::string Terminal::Text() const {
  std::lock_guard lock(mu_);
  return term_ ? term_->Text() : "";
}

std::string Terminal::Snapshot() const {
  std::lock_guard lock(mu_);
  return term_ ? term_->VT() : "";
}

base::Error Terminal::Restore(std::string_view snapshot) {
  std::string title;
  {
    std::lock_guard lock(mu_);
    if (!term_) return base::Errorf("terminal: closed");
    if (base::Error e = term_->Restore(snapshot)) return e;
    (void)term_->Resize(size_.cols, size_.rows, size_.cellW, size_.cellH);
    title = term_->Title();
    std::lock_guard rl(rmu_);
    // Ends a hold left from before the restore, so the restored screen is not kept back behind the
    // old picture.
    held_ = false;
  }
  events ev;
  ev.title = true;
  fire(ev, title);
  draw();
  return {};
}

// Clears the history and everything above the cursor's line, keeping that line as the new top row.
// With the cursor at column 4 of row 10 it deletes 10 lines from the top and puts the cursor at
// row 1, column 5, counted from one. The alternate screen is left alone and gives false.
bool Terminal::ClearScreen() {
  {
    std::lock_guard lock(mu_);
    if (!term_ || term_->AltScreen()) return false;
    term_->SetSelection(nullptr);
    term_->ScrollToBottom();
    auto [x, y] = term_->Cursor();
    if (y == 0) term_->Write("\33[3J");
    else term_->Write(fmt::format("\33[3J\33[H\33[{}M\33[1;{}H", y, x + 1));
  }
  draw();
  return true;
}

// Pastes and drops.

std::string offerMIME(std::string_view format) {
  if (format == transfer::FileList) return "text/uri-list";
  if (format.find('/') == std::string_view::npos || format.find_first_of(" \t") != std::string_view::npos) return {};
  if (format.starts_with("application/x-ruvo-")) return {};
  return std::string(format);
}

std::optional<std::string> readFormat(const transfer::Data& d, std::string_view mime) {
  base::Result<transfer::Bytes> b = d.Read(mime);
  if (!b.ok() && mime == "text/uri-list") b = d.Read(transfer::FileList);
  if (!b.ok()) return std::nullopt;
  return std::string(b->begin(), b->end());
}

pasteOffer newOffer(const transfer::Data& d) {
  pasteOffer o{d, {}};
  for (const transfer::Format& f : d.Formats()) {
    std::string m = offerMIME(f);
    // The file list and text/uri-list can both be present and map to the same name, so duplicates
    // are skipped.
    if (!m.empty() && std::find(o.mimes.begin(), o.mimes.end(), m) == o.mimes.end()) o.mimes.push_back(std::move(m));
  }
  return o;
}

std::optional<std::string> pasteOffer::read(std::string_view mime) const {
  // Only names that were offered can be read, so a program cannot ask for a format that newOffer
  // kept back.
  if (std::find(mimes.begin(), mimes.end(), mime) == mimes.end()) return std::nullopt;
  return readFormat(data, mime);
}

void Terminal::Paste(const std::string& text) {
  if (text.empty()) return;
  pasteData(transfer::TextData(text), nullptr);
}

void Terminal::PasteData(const transfer::Data& d) { pasteData(d, nullptr); }

bool Terminal::readsClipboard() const {
  std::lock_guard lock(mu_);
  return term_ && term_->Mode(kPasteEvents);
}

// Offers the data to a program that takes paste events, else sends its text, else reports that
// nothing could be pasted. `formats`, when given, replaces the data's own list in deciding whether
// there was content other than plain text.
void Terminal::pasteData(const transfer::Data& d, const std::vector<transfer::Format>* formats) {
  auto offer = std::make_shared<const pasteOffer>(newOffer(d.Snapshot()));
  const std::vector<transfer::Format> own = formats ? std::vector<transfer::Format>{} : offer->data.Formats();
  const std::vector<transfer::Format>& list = formats ? *formats : own;
  std::string bytes;
  std::optional<PasteStatus> status;
  {
    std::lock_guard lock(mu_);
    if (!term_) return;
    if (!offer->mimes.empty() && term_->PasteEvent(offer->mimes)) {
      offer_ = offer;
      status = PasteOffered;
    } else {
      std::string text = readFormat(offer->data, "text/plain").value_or("");
      const bool bracketed = term_->Mode(2004);
      if (!text.empty()) {
        bytes = vt::EncodePaste(text, bracketed);
      } else if (std::any_of(list.begin(), list.end(), [](const transfer::Format& f) { return f != "text/plain"; })) {
        // An empty bracketed paste still tells the program that a paste happened without text.
        // Without bracketed mode there is nothing to send, so the user gets a status.
        if (bracketed) bytes = "\33[200~\33[201~";
        else status = PasteUnsupported;
      }
    }
    term_->ScrollToBottom();
  }
  if (!bytes.empty()) in_.pushDone(std::move(bytes), nullptr);
  draw();
  if (!status) return;
  std::weak_ptr<Terminal> weak = weak_from_this();
  // Sent through the input queue, so the report follows input queued earlier. The queue belongs to
  // the session, and a shared pointer in this item would keep its own owner alive.
  in_.pushDone("", [weak, offer, st = *status] {
    auto t = weak.lock();
    if (!t) return;
    // The 5 s check (armed before the report, so whoever sees the report
    // sees the check armed): the program never read this very offer.
    if (st == PasteOffered)
      t->timers_.AfterFunc(kOfferWait, [weak, offer] {
        auto t = weak.lock();
        if (!t) return;
        bool pending;
        {
          std::lock_guard lock(t->mu_);
          // A read takes the offer out and a newer paste replaces it, so only an offer that is
          // still the current one counts as ignored.
          pending = t->offer_ == offer;
        }
        if (pending && t->opts_.OnPasteStatus) t->opts_.OnPasteStatus({PasteIgnored, 0, 0});
      });
    if (t->opts_.OnPasteStatus) t->opts_.OnPasteStatus({st, 0, 0});
  });
}

void Terminal::dropFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::string text;
  for (const std::string& p : paths) {
    if (!text.empty()) text += ' ';
    text += quote(quoting_, p);
  }
  base::Result<transfer::Data> files = transfer::FileData(paths);
  if (!files.ok()) {
    pasteData(transfer::TextData(text), nullptr);
    return;
  }
  std::vector<transfer::Item> items = files->Items();
  base::Result<transfer::Bytes> url = items[0].Read(transfer::FileList);
  if (!url.ok()) {
    pasteData(transfer::TextData(text), nullptr);
    return;
  }
  // The first item carries both the file list and the quoted paths, joined by spaces. A program
  // with paste events can read the files, and any other gets the paths as typed text; the
  // fallbacks above paste that text alone.
  items[0] = transfer::NewItem({transfer::MakeBytes(transfer::FileList, *url), transfer::MakeBytes("text/uri-list", *url),
                                transfer::MakeBytes("text/plain", text)});
  pasteData(transfer::NewData(std::move(items)), nullptr);
}

void Terminal::ClearScrollback() { write("\33[3J"); }

// Runs inside the emulator with mu_ held. At the start of a hold the current screen is copied into
// the render state, so frames drawn meanwhile have a complete picture to show.
void Terminal::renderHold(bool on) {
  std::lock_guard rl(rmu_);
  if (on && rs_) {
    (void)rs_->Update(*term_);
    heldSince_ = clock_.Now();
  }
  held_ = on;
}

std::pair<bool, base::Clock::time_point> Terminal::hold() const {
  std::lock_guard rl(rmu_);
  return {held_, heldSince_};
}

// Called from within the emulator, so the draw hook below can be entered with mu_ held. The
// session and each mirror keep their own list of the newest 16 texts, and the oldest are dropped.
bool Terminal::clipboardWrite(std::string_view text, bool primary) {
  if (primary || opts_.NoClipboardWrite) return false;
  clipOut_.emplace_back(text);
  if (clipOut_.size() > kClipOut) clipOut_.erase(clipOut_.begin(), clipOut_.end() - kClipOut);
  for (Mirror* m : mirrors_) {
    m->clipOut_.emplace_back(text);
    if (m->clipOut_.size() > kClipOut) m->clipOut_.erase(m->clipOut_.begin(), m->clipOut_.end() - kClipOut);
  }
  draw();
  return true;
}

std::vector<std::string> Terminal::takeClipOut() {
  std::lock_guard lock(mu_);
  return std::exchange(clipOut_, {});
}

// Accepts type/subtype with at most 127 bytes: "text/plain" passes, "text/a b" fails for the blank
// and "a/b/c" for its second slash.
bool wellFormedMime(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  auto restricted = [](std::string_view s) {
    if (s.empty() || !std::isalnum(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
      if (!std::isalnum(c) && !std::strchr("!#$&-^_.+", c)) return false;
    return true;
  };
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  return restricted(name.substr(0, slash)) && restricted(name.substr(slash + 1));
}

std::pair<vt::ClipboardReply, vt::ClipboardAnswer> Terminal::clipboardRead(const vt::ClipboardRead& r) {
  vt::ClipboardReply reply;
  // A program reading the paste it was offered takes the offer (read once).
  if (r.Granted && offer_) {
    // The offer is taken out before it is read, so a second read no longer finds it and follows
    // the ordinary clipboard setting.
    std::shared_ptr<const pasteOffer> o = std::exchange(offer_, nullptr);
    for (const std::string& m : r.Mimes)
      if (auto b = o->read(m); b && !b->empty()) reply.Contents[m] = std::move(*b);
    if (r.List) reply.Available = o->mimes;
    // Set only if there is data to send, so an empty answer is not reported as a paste in
    // progress.
    replying_ = !reply.Contents.empty();
    return {reply, vt::ClipboardAnswerNow};
  }
  if (r.CanRemember) return {reply, vt::ClipboardAnswerNone};
  switch (opts_.ClipboardRead) {
    case ClipboardDeny:
      return {reply, vt::ClipboardAnswerNow};
    case ClipboardForward:
      // A plain-text read goes on through the mirrors; the library gets no
      // answer here.
      if (!r.List && r.Mimes.size() == 1 && r.Mimes[0] == "text/plain") {
        clipForward_.push_back(r.Primary);
        if (clipForward_.size() > kClipForward) clipForward_.erase(clipForward_.begin());
        draw();
      }
      return {reply, vt::ClipboardAnswerNone};
    case ClipboardAllow:
    case ClipboardAsk:
      break;
    default:
      return {reply, vt::ClipboardAnswerNone};
  }
  // Reads waiting for the user are bounded, so a program cannot pile up
  // prompts; the rest are refused at once.
  if (clipReads_.size() >= kClipReads) return {reply, vt::ClipboardAnswerNow};
  auto req = std::make_shared<clipboardRequest>();
  req->pending = std::make_shared<vt::DeferredClipboardRead>();
  // The prompt shows these names: a program must not write its text.
  for (const std::string& m : r.Mimes)
    if (wellFormedMime(m)) req->mimes.push_back(m);
  req->list = r.List;
  req->primary = r.Primary;
  // Listing the types without reading any content needs no question to the user, even when reads
  // do.
  req->ask = opts_.ClipboardRead == ClipboardAsk && !(r.List && r.Mimes.empty());
  reply.Deferred = req->pending;
  clipReads_.push_back(req);
  draw();
  return {reply, vt::ClipboardAnswerLater};
}

std::vector<std::shared_ptr<clipboardRequest>> Terminal::clipReads() const {
  std::lock_guard lock(mu_);
  return clipReads_;
}

void Terminal::answerClipboard(const std::shared_ptr<clipboardRequest>& r, bool granted,
                               const std::map<std::string, std::string>& contents,
                               const std::vector<std::string>& available) {
  std::lock_guard lock(mu_);
  if (!term_ || !r) return;
  std::erase(clipReads_, r);
  // The emulator writes the reply during the call, and the flag sends it through sendReply(). It
  // is cleared afterwards in case nothing was written, or the next ordinary output would be taken
  // for the reply.
  replying_ = true;
  term_->AnswerClipboard(r->pending, granted, contents, available);
  replying_ = false;
}

void Terminal::answer(const std::shared_ptr<clipboardRequest>& r, int value) {
  if (!r) return;
  {
    std::lock_guard lock(mu_);
    // The first answer stands: 0 means none yet, 1 allowed and 2 denied. It is only recorded here,
    // and the draw lets it be acted on.
    if (r->answer != 0) return;
    r->answer = value;
  }
  draw();
}

void ClipboardRequest::Allow() const {
  if (auto t = term.lock()) t->answer(req, 1);
}

void ClipboardRequest::Deny() const {
  if (auto t = term.lock()) t->answer(req, 2);
}

bool Terminal::atPrompt() const {
  std::lock_guard lock(mu_);
  return prompt_.atPrompt;
}

// Themes of a session.

void Terminal::UseTheme(std::shared_ptr<const Theme> t) {
  std::lock_guard lock(mu_);
  if (!t || !term_) return;
  t->apply(*term_);
  // The old theme is still in curTheme_ here, and the comparison needs both, so the pointer is
  // replaced last.
  schemeChanged(curTheme_.get(), t.get());
  curTheme_ = std::move(t);
}

void Terminal::SetTheme(std::shared_ptr<const Theme> light, std::shared_ptr<const Theme> dark) {
  {
    std::lock_guard lock(mu_);
    opts_.Theme = std::move(light);
    opts_.DarkTheme = std::move(dark);
  }
  draw();
}

// Reports to the program only when brightness changes sides and it has switched on mode 2031: 1
// for dark, 2 for light. The session's first theme has no predecessor and sends nothing.
void Terminal::schemeChanged(const Theme* old, const Theme* now) {
  if (!old || !now || old == now) return;
  if (old->dark() == now->dark()) return;
  if (term_ && term_->Mode(2031)) in_.pushDone(fmt::format("\33[?997;{}n", now->dark() ? 1 : 2), nullptr);
}

bool Terminal::dark() const { return !curTheme_ || curTheme_->dark(); }

// Search.

void Terminal::Search(const std::string& text) {
  if (text.empty()) {
    EndSearch();
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (!term_) return;
    if (!find_.s) {
      auto s = vt::Search::New(*term_);
      if (!s) return;
      find_.s = std::move(*s);
    }
    // Searching for the same text again keeps the results and the selected match. New text starts
    // over, and pick asks drive() to select the first match it finds.
    if (text != find_.status.Text) {
      find_.s->SetText(text);
      find_.status = {text, 0, 0, true};
      find_.pick = true;
    }
  }
  draw();
}

void Terminal::selectMatch(bool previous) {
  {
    std::lock_guard lock(mu_);
    if (find_.s && term_) {
      // An explicit choice cancels the pending automatic one, which would otherwise move the
      // selection in a later frame.
      find_.pick = false;
      find_.s->Select(previous);
      show();
      updateSearch();
    }
  }
  draw();
}

void Terminal::EndSearch() {
  bool had;
  {
    std::lock_guard lock(mu_);
    had = find_.s != nullptr;
    endSearch();
  }
  if (had) draw();
}

void Terminal::endSearch() {
  // Called with mu_ held, and harmless without a search. Close() relies on it to release the
  // search before the emulator.
  if (find_.s) find_.s->Free();
  find_.s.reset();
  find_.pick = false;
  find_.status = {};
}

terminal::SearchStatus Terminal::SearchStatus() const {
  std::lock_guard lock(mu_);
  return find_.status;
}

// Does one frame's share of the search, with the lock already held by the caller. The result is
// true while matches are still being looked for, so another frame is needed.
bool Terminal::drive() {
  if (!find_.s || !term_) return false;
  // A slice of each frame: a long history is searched over many frames.
  const auto begin = std::chrono::steady_clock::now();
  find_.s->Feed();
  for (;;) {
    vt::SearchStatus st = find_.s->Tick();
    if (st == vt::SearchComplete) break;
    if (st == vt::SearchNeedInput) find_.s->Feed();
    // Checked after a step, so each frame makes progress even if a single step takes longer than
    // the 4 ms.
    if (std::chrono::steady_clock::now() - begin >= 4ms) break;
  }
  if (find_.pick && find_.s->Total() > 0) {
    find_.pick = false;
    find_.s->Select(false);
    show();
  }
  updateSearch();
  return find_.status.Searching;
}

void Terminal::show() {
  auto [sel, ok] = find_.s->SelectedMatch();
  if (!ok) return;
  auto [sx, sy, sin] = term_->ViewportPoint(sel.start);
  auto [ex, ey, ein] = term_->ViewportPoint(sel.end);
  // A match that is fully visible does not move the view, so stepping through matches on one
  // screen keeps it still.
  if (sin && ein) return;
  auto [row, known] = term_->ScreenRow(sel.start);
  if (!known) return;
  int rows = term_->Size().second;
  // Puts the match in the middle: row 500 in a view of 24 rows scrolls to 488. Near the top the
  // result would be negative and is held at 0.
  term_->ScrollToRow(std::max<int64_t>(row - rows / 2, 0));
}

void Terminal::updateSearch() {
  find_.status.Total = int64_t(find_.s->Total());
  auto [i, ok] = find_.s->Selected();
  // The emulator counts matches from 0 and the status from 1, which leaves 0 for no selection.
  find_.status.Selected = ok ? int64_t(i) + 1 : 0;
  find_.status.Searching = find_.s->Status() != vt::SearchComplete;
}

// Turns the matches in view into one span per row, with both end columns included. In 80 columns a
// match from column 70 of row 3 to column 5 of row 4 gives 70 to 79 and 0 to 5. Both vectors come
// from the caller, so their memory can be reused between frames.
void Terminal::viewportMatches(std::vector<matchSpan>& spans, std::vector<vt::Selection>& buf, int cols, int rows) {
  spans.clear();
  if (!find_.s || !term_ || find_.status.Total == 0 || cols < 1 || rows < 1) return;
  find_.s->Feed();
  auto& matches = find_.s->ViewportMatches(buf);
  struct clipped {
    int x0, y0, x1, y1;
    bool operator==(const clipped&) const = default;
  };
  auto clip = [&](const vt::Selection& m) -> std::optional<clipped> {
    auto [sx, sy, sin] = term_->ViewportPoint(m.start);
    auto [ex, ey, ein] = term_->ViewportPoint(m.end);
    if (!sin && !ein) return std::nullopt;
    // A match that begins or ends outside the view is cut at the view's first or last cell. The
    // selected match is cut the same way, so comparing the cut positions still finds it.
    if (!sin) sx = 0, sy = 0;
    if (!ein) ex = cols - 1, ey = rows - 1;
    return clipped{sx, sy, ex, ey};
  };
  std::optional<clipped> selected;
  if (auto [sel, ok] = find_.s->SelectedMatch(); ok) selected = clip(sel);
  for (auto& m : matches) {
    auto c = clip(m);
    if (!c) continue;
    bool isSel = selected && *selected == *c;
    for (int y = c->y0; y <= std::min(c->y1, rows - 1); y++)
      spans.push_back({y, y == c->y0 ? c->x0 : 0, y == c->y1 ? c->x1 : cols - 1, isSel});
  }
}

}  // namespace ruvo::plugins::terminal
