#include "ruvo/plugins/terminal/internal/vt/terminal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/records.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// Terminal options and data codes of the library.
enum : int32_t {
  kOptUserdata = 0,
  kOptWritePty = 1,
  kOptBell = 2,
  kOptTitle = 5,
  kOptSizeReport = 6,
  kOptColorScheme = 7,
  kOptDeviceAttributes = 8,
  kOptForeground = 11,
  kOptBackground = 12,
  kOptCursorColor = 13,
  kOptPalette = 14,
  kOptImageLimit = 15,
  kOptCursorStyle = 22,
  kOptCursorBlink = 23,
  kOptPwd = 25,
  kOptScrollback = 27,
  kOptNotification = 29,
  kOptProgress = 30,
  kOptModeDefault = 33,
  kOptMode = 34,
  kOptTerminfo = 37,
  kOptResizePullBack = 40,
  kOptRenderHold = 41,
};

std::mutex registryMu;
std::unordered_map<uintptr_t, Terminal*>* registry = nullptr;
uintptr_t lastID = 0;

uint16_t clampDim(int v) { return uint16_t(std::clamp(v, 1, 65535)); }
uint32_t atLeast1(int v) { return v <= 0 ? 1u : uint32_t(v); }

}  // namespace

// The C entry points the library calls; each finds its terminal by the user
// data and does nothing for a number that is no longer registered.
struct Callbacks {
  static Terminal* find(void* ud) {
    std::lock_guard lock(registryMu);
    if (!registry) return nullptr;
    auto it = registry->find(reinterpret_cast<uintptr_t>(ud));
    return it == registry->end() ? nullptr : it->second;
  }
  static bool writePty(void*, void* ud, const uint8_t* data, size_t len) {
    Terminal* t = find(ud);
    if (!t || !t->effects_.WritePTY || len == 0) return false;
    std::string_view bytes(reinterpret_cast<const char*>(data), len);
    if (t->deferred_) t->deferred_ = false;  // no deferred clipboard reads are made yet
    constexpr std::string_view kRefusal = "\x1b]5522;type=read:status=EPERM";
    if (t->silent_ && bytes.size() > 28 && bytes.starts_with(kRefusal)) {
      t->silent_ = false;
      return false;
    }
    if (t->reply_) {
      t->reply_->append(bytes);
      return false;
    }
    t->effects_.WritePTY(bytes);
    return false;
  }
  static bool bell(void*, void* ud) {
    if (Terminal* t = find(ud); t && t->effects_.Bell) t->effects_.Bell();
    return false;
  }
  static bool title(void*, void* ud) {
    if (Terminal* t = find(ud); t && t->effects_.TitleChanged) t->effects_.TitleChanged();
    return false;
  }
  static bool pwd(void*, void* ud) {
    if (Terminal* t = find(ud); t && t->effects_.PwdChanged) t->effects_.PwdChanged();
    return false;
  }
  static bool renderHold(void*, void* ud, uintptr_t flag) {
    if (Terminal* t = find(ud); t && t->effects_.RenderHold) t->effects_.RenderHold((flag & 0xff) != 0);
    return false;
  }
  static bool sizeReport(void*, void* ud, c::SizeReportSize* out) {
    Terminal* t = find(ud);
    if (!t || !t->effects_.Size) return false;
    GridSize s = t->effects_.Size();
    out->rows = clampDim(s.Rows);
    out->columns = clampDim(s.Cols);
    out->cell_width = atLeast1(s.CellW);
    out->cell_height = atLeast1(s.CellH);
    return true;
  }
  static bool colorScheme(void*, void* ud, int32_t* out) {
    Terminal* t = find(ud);
    if (!t || !t->effects_.Dark) return false;
    *out = t->effects_.Dark() ? 1 : 0;
    return true;
  }
  // A fixed answer, given without looking the terminal up.
  static bool deviceAttributes(void*, void*, uint8_t* out) {
    std::memset(out, 0, 160);
    auto put16 = [&](size_t off, uint16_t v) { std::memcpy(out + off, &v, 2); };
    put16(0, 62);
    put16(2, 22);
    uint64_t one = 1;
    std::memcpy(out + 136, &one, 8);
    put16(144, 1);
    put16(146, 10);
    return true;
  }
  static std::string text(const c::String& s) {
    if (!s.ptr || s.len == 0) return {};
    return std::string(reinterpret_cast<const char*>(s.ptr), s.len);
  }
  static bool notify(void*, void* ud, const c::TerminalDesktopNotification* n) {
    Terminal* t = find(ud);
    if (t && t->effects_.Notify) t->effects_.Notify(text(n->title), text(n->body));
    return false;
  }
  static bool progress(void*, void* ud, const c::TerminalProgressReport* p) {
    Terminal* t = find(ud);
    if (t && t->effects_.Progress) t->effects_.Progress(p->state, p->progress);
    return false;
  }
};

namespace detail {
bool CallbackForTest(int option, uintptr_t id, void* arg1, size_t arg2) {
  void* ud = reinterpret_cast<void*>(id);
  switch (option) {
    case kOptWritePty: return Callbacks::writePty(nullptr, ud, static_cast<const uint8_t*>(arg1), arg2);
    case kOptBell: return Callbacks::bell(nullptr, ud);
    case kOptTitle: return Callbacks::title(nullptr, ud);
    case kOptPwd: return Callbacks::pwd(nullptr, ud);
    case kOptRenderHold: return Callbacks::renderHold(nullptr, ud, arg2);
    case kOptSizeReport: return Callbacks::sizeReport(nullptr, ud, static_cast<c::SizeReportSize*>(arg1));
    case kOptColorScheme: return Callbacks::colorScheme(nullptr, ud, static_cast<int32_t*>(arg1));
    case kOptDeviceAttributes: return Callbacks::deviceAttributes(nullptr, ud, static_cast<uint8_t*>(arg1));
    case kOptNotification:
      return Callbacks::notify(nullptr, ud, static_cast<const c::TerminalDesktopNotification*>(arg1));
    case kOptProgress: return Callbacks::progress(nullptr, ud, static_cast<const c::TerminalProgressReport*>(arg1));
  }
  return false;
}
}  // namespace detail

base::Result<std::unique_ptr<Terminal>> Terminal::New(int cols, int rows, Effects effects) {
  if (!Loaded()) return base::Errorf("libghostty-vt is not loaded");
  std::unique_ptr<Terminal> t(new Terminal(std::move(effects)));
  void* h = nullptr;
  if (auto r = call<int32_t>(Fn::terminal_new, (const void*)nullptr, &h, clampDim(cols), clampDim(rows)))
    return ResultError(r);
  t->h_ = h;
  {
    std::lock_guard lock(registryMu);
    if (!registry) registry = new std::unordered_map<uintptr_t, Terminal*>();
    t->id_ = ++lastID;
    (*registry)[t->id_] = t.get();
  }
  Terminal* self = t.get();
  t->keep("callbacks", [self](void* h) { self->applyCallbacks(h); });
  t->SetImageLimit(0);
  return t;
}

Terminal::~Terminal() { Free(); }

void Terminal::applyCallbacks(void* h) {
  auto setv = [&](int32_t code, const void* v) { call<int32_t>(Fn::terminal_set, h, code, v); };
  setv(kOptUserdata, reinterpret_cast<const void*>(id_));
  // Clipboard writes and reads (26, 38) are answered by the clipboard layer,
  // which this build does not install yet: the library then refuses them.
  setv(kOptWritePty, reinterpret_cast<const void*>(&Callbacks::writePty));
  setv(kOptBell, reinterpret_cast<const void*>(&Callbacks::bell));
  setv(kOptTitle, reinterpret_cast<const void*>(&Callbacks::title));
  setv(kOptPwd, reinterpret_cast<const void*>(&Callbacks::pwd));
  setv(kOptRenderHold, reinterpret_cast<const void*>(&Callbacks::renderHold));
  setv(kOptSizeReport, reinterpret_cast<const void*>(&Callbacks::sizeReport));
  setv(kOptColorScheme, reinterpret_cast<const void*>(&Callbacks::colorScheme));
  setv(kOptDeviceAttributes, reinterpret_cast<const void*>(&Callbacks::deviceAttributes));
  setv(kOptNotification, reinterpret_cast<const void*>(&Callbacks::notify));
  setv(kOptProgress, reinterpret_cast<const void*>(&Callbacks::progress));
}

void Terminal::Free() {
  if (!h_) return;
  call<void>(Fn::terminal_free, h_);
  h_ = nullptr;
  std::lock_guard lock(registryMu);
  if (registry) registry->erase(id_);
}

void Terminal::keep(const std::string& name, std::function<void(void*)> action) {
  if (!kept_.count(name)) keptOrder_.push_back(name);
  kept_[name] = action;
  if (h_) action(h_);
}

base::Error Terminal::set(int32_t code, const void* value) const {
  return Check(call<int32_t>(Fn::terminal_set, h_, code, value));
}
base::Error Terminal::get(int32_t code, void* out) const {
  if (!h_) return ResultError(-2);
  return Check(call<int32_t>(Fn::terminal_get, h_, code, out));
}
std::string Terminal::str(int32_t code) const {
  c::String s{};
  if (get(code, &s) || !s.ptr || s.len == 0) return {};
  return std::string(reinterpret_cast<const char*>(s.ptr), s.len);
}

void Terminal::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  deferred_ = false;
  call<void>(Fn::terminal_vt_write, h_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  deferred_ = false;
  silent_ = false;
  changes_++;
}

base::Error Terminal::Resize(int cols, int rows, int cellW, int cellH) {
  changes_++;
  return Check(
      call<int32_t>(Fn::terminal_resize, h_, clampDim(cols), clampDim(rows), atLeast1(cellW), atLeast1(cellH)));
}

void Terminal::Reset() {
  changes_++;
  call<void>(Fn::terminal_reset, h_);
}

void Terminal::SetColors(RGB fg, RGB bg, const RGB* cursor, const std::array<RGB, 256>* palette) {
  std::optional<RGB> cur = cursor ? std::optional<RGB>(*cursor) : std::nullopt;
  std::optional<std::array<RGB, 256>> pal = palette ? std::optional(*palette) : std::nullopt;
  keep("colors", [fg, bg, cur, pal](void* h) {
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptForeground), (const void*)&fg);
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptBackground), (const void*)&bg);
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptCursorColor), (const void*)(cur ? &*cur : nullptr));
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptPalette), (const void*)(pal ? pal->data() : nullptr));
  });
}

void Terminal::SetImageLimit(uint64_t bytes) {
  keep("image limit",
       [bytes](void* h) { call<int32_t>(Fn::terminal_set, h, int32_t(kOptImageLimit), (const void*)&bytes); });
}

void Terminal::SetScrollback(int64_t limit) {
  size_t v = limit < 0 ? 0 : size_t(limit);
  keep("scrollback", [v](void* h) { call<int32_t>(Fn::terminal_set, h, int32_t(kOptScrollback), (const void*)&v); });
}

void Terminal::SetTerminfoName(std::string name) {
  keep("terminfo", [name](void* h) {
    c::String s{reinterpret_cast<const uint8_t*>(name.data()), name.size()};
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptTerminfo), (const void*)&s);
  });
}

void Terminal::SetDefaultCursor(CursorStyle style, bool blink) {
  keep("cursor", [style, blink](void* h) {
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptCursorStyle), (const void*)&style);
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptCursorBlink), (const void*)&blink);
  });
}

void Terminal::SetModeDefault(vt::Mode m, bool on) {
  keep(fmt::format("mode default {}", m), [m, on](void* h) {
    c::TerminalModeConfig mc{m, on};
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptModeDefault), (const void*)&mc);
  });
}

void Terminal::SetResizePullBack(bool on) {
  keep("resize pull back",
       [on](void* h) { call<int32_t>(Fn::terminal_set, h, int32_t(kOptResizePullBack), (const void*)&on); });
}

void Terminal::SetMode(vt::Mode m, bool on) {
  c::TerminalModeConfig mc{m, on};
  set(kOptMode, &mc);
}

std::pair<int, int> Terminal::Size() const {
  uint16_t c = 0, r = 0;
  if (get(1, &c)) c = 0;
  if (get(2, &r)) r = 0;
  return {c, r};
}
std::pair<int, int> Terminal::Cursor() const {
  uint16_t x = 0, y = 0;
  if (get(3, &x)) x = 0;
  if (get(4, &y)) y = 0;
  return {x, y};
}
std::string Terminal::Title() const { return str(12); }
std::string Terminal::Pwd() const { return str(13); }
bool Terminal::Mode(vt::Mode m) const {
  c::TerminalModeConfig mc{m, false};
  return !get(37, &mc) && mc.value;
}
bool Terminal::MouseTracking() const {
  bool on = false;
  return !get(11, &on) && on;
}
int Terminal::MouseShape() const {
  int32_t s = 0;
  return get(41, &s) ? 0 : s;
}
TermColors Terminal::Colors(bool defaults) const {
  TermColors tc;
  int base = defaults ? 22 : 18;
  tc.HasForeground = !get(base, &tc.Foreground);
  if (!tc.HasForeground) tc.Foreground = {};
  tc.HasBackground = !get(base + 1, &tc.Background);
  if (!tc.HasBackground) tc.Background = {};
  tc.HasCursor = !get(base + 2, &tc.Cursor);
  if (!tc.HasCursor) tc.Cursor = {};
  if (get(base + 3, tc.Palette.data())) tc.Palette = {};
  return tc;
}
bool Terminal::AltScreen() const {
  int32_t s = 0;
  return !get(6, &s) && s == 1;
}
vt::Scrollbar Terminal::Scrollbar() const {
  c::TerminalScrollbar s{};
  if (get(9, &s)) return {};
  return {s.total, s.offset, s.len};
}
bool Terminal::AtBottom() const {
  bool b = false;
  return get(32, &b) ? true : b;
}
uint64_t Terminal::ScrollbackRows() const {
  size_t n = 0;
  return get(15, &n) ? 0 : n;
}
bool Terminal::Compress() {
  int32_t status = 0;
  return call<int32_t>(Fn::terminal_compress, h_, (const void*)nullptr, &status) == 0 && status == 1;
}
uint64_t Terminal::Activity() const {
  uint64_t n = 0;
  call<int32_t>(Fn::terminal_compression_activity, h_, &n);
  return n;
}

void Terminal::ScrollToTop() { call<void>(Fn::terminal_scroll_viewport, h_, c::TerminalScrollViewport{0, {0, 0}}); }
void Terminal::ScrollToBottom() {
  call<void>(Fn::terminal_scroll_viewport, h_, c::TerminalScrollViewport{1, {0, 0}});
}
void Terminal::ScrollBy(int64_t rows) {
  call<void>(Fn::terminal_scroll_viewport, h_, c::TerminalScrollViewport{2, {uint64_t(rows), 0}});
}
void Terminal::ScrollToRow(int64_t row) {
  call<void>(Fn::terminal_scroll_viewport, h_, c::TerminalScrollViewport{3, {uint64_t(std::max<int64_t>(row, 0)), 0}});
}

base::Error Terminal::Restore(std::string_view snapshot) {
  if (!has(Fn::snapshot_decoder_new_buf) || !has(Fn::snapshot_decoder_decode) || !has(Fn::snapshot_decoder_free))
    return base::Errorf("libghostty-vt has no snapshots");
  if (snapshot.empty()) return base::Errorf("empty snapshot");
  void* d = nullptr;
  if (auto r = call<int32_t>(Fn::snapshot_decoder_new_buf, (const void*)nullptr, &d,
                             reinterpret_cast<const uint8_t*>(snapshot.data()), snapshot.size()))
    return ResultError(r);
  void* nh = nullptr;
  int32_t r = call<int32_t>(Fn::snapshot_decoder_decode, d, &nh);
  call<void>(Fn::snapshot_decoder_free, d);
  if (r != 0) return ResultError(r);
  void* old = h_;
  h_ = nh;
  for (const std::string& name : keptOrder_) kept_[name](h_);
  if (old) call<void>(Fn::terminal_free, old);
  deferred_ = false;
  silent_ = false;
  return {};
}

}  // namespace ruvo::plugins::terminal::vt
