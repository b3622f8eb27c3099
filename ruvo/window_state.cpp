/*
 * Moves window bounds between the native windows, one table held in a function-local static, and a
 * replaceable store. A window's life runs through restoreWindowState, which fills its options,
 * initState, which records or captures a first entry, stateChanged, which delays captures while it
 * moves, and closeState, which captures once more and saves. Captures change only the table and
 * its changed flag; saveWindowStates clears that flag once the store accepts the data. The first
 * access to the table loads it, so a replacement store must be set before that to supply it.
 */
#include "ruvo/window_state.h"

#include <cerrno>
#include <cstdio>

#include "base/os/file.h"
#include "base/path/path.h"
#include "ruvo/window_internal.h"

namespace ruvo {

namespace {

constexpr std::chrono::milliseconds kStateDelay{300};

struct stateGlobals {
  std::optional<WindowStates> table;
  bool loaded = false;
  bool changed = false;
  std::shared_ptr<WindowStateStore> store;
};

stateGlobals& states() {
  static stateGlobals s;
  return s;
}

WindowStateStore& store() {
  auto& s = states();
  if (!s.store) s.store = std::make_shared<stateFile>();
  return *s.store;
}

WindowStates& table() {
  loadWindowStates();
  return *states().table;
}

// An equal entry leaves the changed flag alone, so a capture that finds nothing new causes no
// write.
void put(const std::string& key, const WindowState& st) {
  WindowStates& t = table();
  auto it = t.find(key);
  if (it != t.end() && it->second == st) return;
  t[key] = st;
  states().changed = true;
}

}  // namespace

base::Result<std::string> stateFile::path() const {
  std::string folder = folder_;
  if (folder.empty()) {
    auto p = app().Path("userData");
    if (!p.ok()) return p.error();
    folder = *p;
  }
  return base::path::Join(folder, "window-state.json");
}

base::Result<std::optional<WindowStates>> stateFile::LoadWindowStates() {
  auto p = path();
  if (!p.ok()) return p.error();
  auto data = base::os::ReadFile(*p);
  if (!data.ok()) {
    // A missing file is a normal first run and gives no table; other read failures and bad JSON
    // come back as errors.
    if (base::Is(data.error(), base::os::ErrNotExist)) return std::optional<WindowStates>();
    return data.error();
  }
  WindowStates t;
  if (base::Error err = base::json::Unmarshal(*data, t)) return err;
  return std::optional<WindowStates>(std::move(t));
}

base::Error stateFile::SaveWindowStates(const WindowStates& t) {
  auto p = path();
  if (!p.ok()) return p.error();
  auto text = base::json::MarshalIndent(t, "", "  ");
  if (!text.ok()) return text.error();
  // The text goes to a sibling file first, so a failed write leaves the previous window-state.json
  // as it was. Being in the same folder, the rename can replace it in one step.
  std::string tmp = *p + ".tmp";
  ::unlink(tmp.c_str());
  if (base::Error err = base::os::WriteFile(tmp, *text, 0644)) return err;
  if (::rename(tmp.c_str(), p->c_str()) != 0)
    return base::Errorf("rename {} {}: {}", tmp, *p, std::strerror(errno));
  return {};
}

void SetWindowStateStore(std::shared_ptr<WindowStateStore> s) { states().store = std::move(s); }

void loadWindowStates() {
  auto& s = states();
  if (s.loaded) return;
  // Set before the store is asked, so a failed load is not repeated. Either branch below fills the
  // table, which table() relies on when it dereferences it.
  s.loaded = true;
  auto r = store().LoadWindowStates();
  if (r.ok() && *r) {
    s.table = std::move(**r);
  } else {
    s.table.emplace();
  }
}

const WindowStates& windowStates() { return table(); }

void saveWindowStates() {
  auto& s = states();
  if (!s.changed || !s.table) return;
  WindowStates copy = *s.table;
  // An error converts to true, so a failed save keeps the changed flag and the next call tries
  // again.
  if (!store().SaveWindowStates(copy)) s.changed = false;
}

void resetWindowStatesForTest() {
  auto& s = states();
  s.table.reset();
  s.loaded = false;
  s.changed = false;
  s.store.reset();
}

void restoreWindowState(const std::string& key, platform::WindowOptions& o) {
  const WindowStates& t = table();
  auto it = t.find(key);
  if (it == t.end() || it->second.Width <= 0 || it->second.Height <= 0) return;
  const WindowState st = it->second;
  o.UseContentSize = false;
  o.Maximized = st.Maximized;
  o.FullScreen = st.FullScreen;
  o.Width = st.Width;
  o.Height = st.Height;
  auto* sb = dynamic_cast<platform::WindowStateBackend*>(&backendOf());
  // The backend gets the first try with the pixel bounds; when it accepts them, the display search
  // below is skipped.
  if (sb && sb->RestoreWindowState(o, {st.PixelX, st.PixelY, st.PixelWidth, st.PixelHeight})) return;
  std::vector<platform::Display> displays = backendOf().Screen().Displays();
  const platform::Display* found = nullptr;
  for (const auto& d : displays) {
    const platform::Rect& a = d.WorkArea;
    // Overlap of the saved bounds with the work area, negative when they lie apart. With a work
    // area starting at x 0, saved x -700 and width 800 give 100 - 0 = 100, just enough; x -750
    // gives 50 and fails.
    int64_t ox = std::min(st.X + st.Width, a.X + a.Width) - std::max(st.X, a.X);
    int64_t oy = std::min(st.Y + st.Height, a.Y + a.Height) - std::max(st.Y, a.Y);
    if (ox >= std::min<int64_t>(st.Width, 100) && oy >= std::min<int64_t>(st.Height, 50)) {
      found = &d;
      break;
    }
  }
  if (found) {
    bool useSaved = !sb;
    // With a state-aware backend the saved position is used only if no pixel bounds were stored
    // and all displays share one scale factor.
    if (sb && st.PixelWidth == 0) {
      useSaved = true;
      for (const auto& d : displays)
        if (d.ScaleFactor != displays.front().ScaleFactor) useSaved = false;
    }
    if (useSaved) {
      o.X = st.X;
      o.Y = st.Y;
      o.Center = false;
    }
    return;
  }
  for (const auto& d : displays) {
    if (!d.Primary) continue;
    o.Width = std::min(d.WorkArea.Width, st.Width);
    o.Height = std::min(d.WorkArea.Height, st.Height);
  }
  o.Center = true;
}

void Window::initState(const platform::WindowOptions& o) {
  const WindowStates& t = table();
  // A window that starts maximized or full screen has no normal bounds to read yet, so the
  // requested ones are stored as its normal bounds.
  if (t.find(stateKey_) == t.end() && (o.Maximized || o.FullScreen)) {
    WindowState st{o.X, o.Y, o.Width, o.Height, o.Maximized, o.FullScreen};
    if (o.Center) {
      for (const auto& d : backendOf().Screen().Displays()) {
        if (!d.Primary) continue;
        st.X = d.WorkArea.X + (d.WorkArea.Width - o.Width) / 2;
        st.Y = d.WorkArea.Y + (d.WorkArea.Height - o.Height) / 2;
        break;
      }
    }
    table()[stateKey_] = st;
    states().changed = true;
    return;
  }
  captureState();
}

void Window::stateChanged() {
  if (stateKey_.empty()) return;
  if (stateTimerMade_) {
    stateTimer_.Reset(kStateDelay);
    return;
  }
  stateTimerMade_ = true;
  std::weak_ptr<Window> weak = weak_from_this();
  MainLoop* l = &loop();
  // The timer callback only posts to the main loop, where the capture runs. The weak pointer keeps
  // a pending capture from extending the window's life.
  stateTimer_ = app().clock().AfterFunc(kStateDelay, [weak, l] {
    l->post([weak] {
      if (auto w = weak.lock()) w->captureState();
    });
  });
}

void Window::captureState() {
  if (stateKey_.empty() || !native_) return;
  const WindowStates& t = table();
  WindowState old;
  if (auto it = t.find(stateKey_); it != t.end()) old = it->second;
  // Starting from the old entry keeps the last normal bounds while the window is maximized, full
  // screen or minimized.
  WindowState st = old;
  st.Maximized = native_->IsMaximized();
  st.FullScreen = native_->IsFullScreen();
  bool minimized = native_->IsMinimized();
  if (!st.Maximized && !st.FullScreen && !minimized) {
    platform::Rect b = native_->Bounds();
    auto* sw = dynamic_cast<platform::WindowStateWindow*>(native_.get());
    platform::Rect px;
    if (sw) px = sw->WindowStateBounds();
    // Without usable pixel bounds neither set is updated, so the two always describe the same
    // moment.
    if (sw && (px.Width < 1 || px.Height < 1)) {
      // keeps the old bounds and pixels
    } else if (b.Width > 0 && b.Height > 0) {
      st.X = b.X;
      st.Y = b.Y;
      st.Width = b.Width;
      st.Height = b.Height;
      st.PixelX = px.X;
      st.PixelY = px.Y;
      st.PixelWidth = px.Width;
      st.PixelHeight = px.Height;
    }
  }
  if (st.Width <= 0 || st.Height <= 0) return;
  put(stateKey_, st);
}

void Window::closeState() {
  // The pending timer is dropped and the capture made directly, so a move within the last 300 ms
  // is still saved. This needs native_ to be set still.
  if (stateTimerMade_) {
    stateTimer_.Stop();
    stateTimer_ = base::Timer();
    stateTimerMade_ = false;
  }
  captureState();
  saveWindowStates();
}

}  // namespace ruvo
