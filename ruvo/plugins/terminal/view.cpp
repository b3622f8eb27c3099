#include "ruvo/plugins/terminal/view.h"

#include <algorithm>

#include "base/utf/utf.h"
#include "ruvo/plugins/terminal/internal/vt/encoders.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/row.h"

namespace ruvo::plugins::terminal {

using namespace std::chrono_literals;

namespace {

constexpr int kPress = 1, kRelease = 0, kRepeat = 2;

// The toolkit's shape for each of the library's 34 pointer shapes; shapes
// the toolkit lacks take the nearest it has.
constexpr ui::Cursor kShapes[34] = {
    ui::Cursor::Arrow,           ui::Cursor::ContextualMenu,  ui::Cursor::Help,
    ui::Cursor::PointingHand,    ui::Cursor::Progress,        ui::Cursor::Wait,
    ui::Cursor::Cell,            ui::Cursor::Crosshair,       ui::Cursor::IBeam,
    ui::Cursor::VerticalIBeam,   ui::Cursor::DragLink,        ui::Cursor::DragCopy,
    ui::Cursor::Move,            ui::Cursor::NoDrop,          ui::Cursor::NotAllowed,
    ui::Cursor::OpenHand,        ui::Cursor::Grabbing,        ui::Cursor::Move,
    ui::Cursor::ColumnResize,    ui::Cursor::RowResize,       ui::Cursor::ResizeUp,
    ui::Cursor::ResizeRight,     ui::Cursor::ResizeDown,      ui::Cursor::ResizeLeft,
    ui::Cursor::ResizeUpDown,    ui::Cursor::ResizeUpDown,    ui::Cursor::ResizeUpDown,
    ui::Cursor::ResizeUpDown,    ui::Cursor::ResizeLeftRight, ui::Cursor::ResizeUpDown,
    ui::Cursor::ResizeUpDown,    ui::Cursor::ResizeUpDown,    ui::Cursor::ZoomIn,
    ui::Cursor::ZoomOut,
};

// The character Shift gives on a key of the US layout, or 0.
uint32_t shiftedOn(Key k) {
  for (uint32_t r = 0x21; r < 0x7F; r++)
    if (auto s = shiftedKeys(r); s && *s == k) return r;
  return 0;
}

// The text an Alt or released press stands for.
std::string keyText(Key k, uint32_t unshifted, Modifiers mods) {
  uint32_t r = unshifted;
  if (mods & platform::ModShift) {
    if (uint32_t s = shiftedOn(k)) r = s;
    else if (r >= 'a' && r <= 'z') r = r - 'a' + 'A';
  }
  std::string out;
  if (r) base::utf::AppendRune(out, char32_t(r));
  return out;
}

bool printableOrSpace(uint32_t cp) { return cp >= 32; }

}  // namespace

view::view() = default;
view::~view() { release(); }
view::view(view&&) noexcept = default;
view& view::operator=(view&&) noexcept = default;

base::Clock::time_point view::now() const { return t ? t->clock_.Now() : base::Clock::time_point{}; }

void view::release() {
  if (blink) blink.Stop();
  if (keys) keys->Free();
  keys.reset();
}

ui::Cursor view::pointerShape(const vt::Terminal& term, Modifiers mods) {
  const int shape = term.MouseShape();
  const bool on = term.MouseTracking();
  if (on != tracking) {
    tracking = on;
    modeShape = on ? 0 : 8;
    modeOSC = shape;
  }
  if (on && (mods & platform::ModShift)) return ui::Cursor::IBeam;
  int s = shape != modeOSC ? shape : modeShape;
  if (s < 0 || s >= 34) return ui::Cursor::Arrow;
  return kShapes[s];
}

void view::build(ui::Context& c, ui::Element& e) {
  Terminal& s = *t;
  if (auto files = e.DroppedFiles(); !files.empty()) {
    if (!s.opts_.OnDrop || !s.opts_.OnDrop(files)) s.drop(files);
  }
  lang = c.Locale();
  const bool dark = c.Theme() && c.Theme()->Dark;
  const bool isFocused = e.Focused();
  const bool hovered = e.Hovered();
  const Modifiers mods = c.Modifiers();

  std::vector<std::string> writes;
  bool searching = false, wake = false;
  base::Clock::time_point wakeAt{};
  terminal::SearchStatus status;
  {
    std::unique_lock l(s.mu_);
    std::shared_ptr<const Theme> chosen;
    if (dark && s.opts_.DarkTheme) chosen = s.opts_.DarkTheme;
    else if (s.opts_.Theme) chosen = s.opts_.Theme;
    else chosen = fallbackTheme(dark);
    theme = chosen;
    if (s.term_) {
      if (chosen != applied) {
        chosen->apply(*s.term_);
        applied = chosen;
        l.unlock();
        s.themeConn(chosen);
        l.lock();
      }
      if (s.term_) {
        s.schemeChanged(s.curTheme_.get(), chosen.get());
        s.curTheme_ = chosen;
        // The program hears of each focus change once.
        if (isFocused != focused && s.term_->Mode(1004)) s.in_.pushDone(vt::EncodeFocus(isFocused), nullptr);
        pointerAt = pointerShape(*s.term_, mods);
        inView = hovered;
        if (barHover || barHeld) pointerAt = ui::Cursor::Arrow;
        caretCell = {cursor.X, cursor.Y};
        if (s.term_->AtBottom()) {
          auto [x, y] = s.term_->Cursor();
          caretCell = {x, y};
        }
      }
    }
    if (!s.term_) release();
    writes = std::exchange(s.clipOut_, {});
    if (s.term_) searching = s.drive();
    status = s.find_.status;
    if (s.term_) {
      std::lock_guard rl(s.rmu_);
      if (s.held_) {
        wake = true;
        wakeAt = s.heldSince_ + 1s;
      }
    }
  }
  const base::Clock::time_point at = now();
  if (wake) c.After(std::max<base::Clock::duration>(wakeAt - at, base::Clock::duration::zero()) + 1ms);
  if (!(status == searched)) {
    searched = status;
    if (s.opts_.OnSearch) s.opts_.OnSearch(status);
  }
  if (searching) c.After(1ms);
  s.setComposing(!preedit.empty());
  for (const std::string& w : writes) {
    services.WriteClipboard(w);
    if (s.opts_.OnCopy) s.opts_.OnCopy(w, CopyProgram);
  }
  if (isFocused != focused) {
    focused = isFocused;
    blinkStart = at;
    if (!focused) {
      preedit.clear();
      pending.reset();
    }
  }
  if (ticking) c.After(40ms);
}

bool view::input(const ui::InputEvent& e) {
  switch (e.Kind) {
    case ui::InputKeyDown:
      return keyDown(e);
    case ui::InputKeyUp:
      return keyUp(e);
    case ui::InputText:
      typed(e.Text);
      return true;
    case ui::InputCompose:
      if (pending && pending->sent) return false;
      preedit = e.Text;
      preeditCaret = e.Caret;
      pending.reset();
      t->setComposing(!preedit.empty());
      return true;
    case ui::InputCommand:
      if (e.Text == "copy") return copy(false), true;
      if (e.Text == "paste") return paste(), true;
      if (e.Text == "selectAll") return selectAll(), true;
      return false;
    default:
      return false;
  }
}

bool view::keyDown(const ui::InputEvent& e) {
  if (e.Key == 0) return false;
  Terminal& s = *t;
  const Modifiers mods = e.Mods;
  const auto lib = keyTable(e.Key);
  auto take = [&] {
    pending = pendingKey{lib ? lib->key : 0, 0, mods, e.Repeat, true, false};
    return true;
  };
  if (s.opts_.OnKey && s.opts_.OnKey(mods, e.Key)) return take();
  std::vector<Keybind> binds;
  {
    std::lock_guard l(s.mu_);
    binds = s.binds_;
  }
  if (const Keybind* b = lookupKeybind(binds, mods, e.Key)) {
    if (perform(b->Action, b->Performable) || !b->Performable) return take();
  }
  if (mods & platform::ModCommand) return false;
  if (!lib || lib->key == 0) return false;
  const bool alt = (mods & platform::ModOption) && s.opts_.OptionAsAlt;
  const uint32_t cp = lib->codepoint;
  if (cp >= 33 || cp == ' ') {
    if (!((mods & platform::ModControl) || alt)) {
      pending = pendingKey{lib->key, cp, mods, e.Repeat, false, false};
      return true;
    }
  }
  pending.reset();
  std::string text;
  if (alt && !(mods & platform::ModControl) && printableOrSpace(cp)) {
    text = keyText(e.Key, cp, mods);
    if (!text.empty()) pending = pendingKey{lib->key, cp, mods, e.Repeat, false, true};
  }
  sendKey(e.Repeat ? kRepeat : kPress, lib->key, mods, 0, text, cp, false);
  return true;
}

void view::typed(const std::string& text) {
  preedit.clear();
  t->setComposing(false);
  std::optional<pendingKey> p = std::exchange(pending, std::nullopt);
  std::u32string runes = base::utf::Runes(text);
  const bool oneChar = runes.size() == 1 && base::utf::Valid(text);
  if (!p) {
    if (!oneChar) {
      sendText(text);
      return;
    }
    RuneKey k = keyOfRune(uint32_t(runes[0]));
    p = pendingKey{k.key, k.codepoint, Modifiers(k.shifted ? platform::ModShift : 0), false, false, false};
  }
  if (p->taken || p->sent) return;
  if (!oneChar) {
    sendText(text);
    return;
  }
  const Modifiers consumed =
      uint32_t(runes[0]) == p->unshifted ? 0 : Modifiers(p->mods & (platform::ModShift | platform::ModOption));
  sendKey(p->repeat ? kRepeat : kPress, p->key, p->mods, consumed, text, p->unshifted, false);
}

bool view::keyUp(const ui::InputEvent& e) {
  if (e.Key == 0) return false;
  const auto lib = keyTable(e.Key);
  const int32_t code = lib ? lib->key : 0;
  if (pending && pending->key == code) {
    if (pending->taken) {
      pending.reset();
      return true;
    }
    if (pending->sent) pending.reset();
  }
  if (code == 0 || (e.Mods & platform::ModCommand)) return false;
  if (pending && pending->key == code && !pending->taken && !pending->sent) {
    pendingKey p = *pending;
    pending.reset();
    std::string text = (p.mods & platform::ModControl) ? "" : keyText(e.Key, p.unshifted, p.mods);
    sendKey(p.repeat ? kRepeat : kPress, p.key, p.mods, 0, text, p.unshifted, false);
  }
  return encodeKey(kRelease, code, e.Mods, 0, "", lib->codepoint, false, false);
}

bool view::encodeKey(int action, int32_t key, Modifiers mods, Modifiers consumed, const std::string& text,
                     uint32_t unshifted, bool composing, bool scroll) {
  Terminal& s = *t;
  std::lock_guard l(s.mu_);
  if (!s.term_) return false;
  if (!keys) {
    auto k = vt::KeyEncoder::New();
    if (!k.ok()) return false;
    keys = std::move(*k);
  }
  keys->Sync(*s.term_, s.opts_.OptionAsAlt);
  vt::KeyEvent ev;
  ev.Action = action;
  ev.Key = key;
  ev.Mods = mods;
  ev.Consumed = consumed;
  ev.Text = text;
  ev.Unshifted = int32_t(unshifted);
  ev.Composing = composing;
  std::string bytes(keys->Encode(ev));
  if (bytes.empty()) {
    if (action == kRelease || mods != platform::ModControl || !text.empty()) return false;
    auto b = ctrlFallback(key);
    if (!b) return false;
    bytes.assign(1, char(*b));
  }
  s.in_.pushDone(std::move(bytes), nullptr);
  if (scroll) {
    s.term_->ScrollToBottom();
    s.term_->SetSelection(nullptr);
  }
  return true;
}

void view::sendKey(int action, int32_t key, Modifiers mods, Modifiers consumed, const std::string& text,
                   uint32_t unshifted, bool composing) {
  if (encodeKey(action, key, mods, consumed, text, unshifted, composing, true)) blinkStart = now();
}

void view::sendText(const std::string& text) {
  Terminal& s = *t;
  {
    std::lock_guard l(s.mu_);
    if (s.term_) {
      s.term_->ScrollToBottom();
      s.term_->SetSelection(nullptr);
    }
  }
  if (!text.empty()) s.Send(text);
  blinkStart = now();
}

bool view::perform(Action a, bool performable) {
  switch (a) {
    case ActionNone:
      return true;
    case ActionCopy:
      return copy(performable);
    case ActionPaste:
      return paste();
    case ActionSelectAll:
      selectAll();
      return true;
    case ActionClearScreen:
      return clearScreen();
    case ActionZoomIn:
      zoom(1, false);
      return true;
    case ActionZoomOut:
      zoom(-1, false);
      return true;
    case ActionZoomReset:
      zoom(0, true);
      return true;
    case ActionScrollPageUp:
    case ActionScrollPageDown:
    case ActionScrollToTop:
    case ActionScrollToBottom:
      return scrollBack(a);
    default:
      return false;
  }
}

bool view::copy(bool clearAfter) {
  Terminal& s = *t;
  std::string text;
  bool cleared = false;
  {
    std::lock_guard l(s.mu_);
    if (!s.term_) return false;
    auto [sel, ok] = s.term_->SelectionText();
    if (ok) text = sel;
    if (!text.empty() && clearAfter) {
      s.term_->SetSelection(nullptr);
      cleared = true;
    }
  }
  if (text.empty()) return false;
  services.WriteClipboard(text);
  if (s.opts_.OnCopy) s.opts_.OnCopy(text, CopyCommand);
  if (cleared) services.Invalidate();
  return true;
}

bool view::paste() {
  Terminal& s = *t;
  std::vector<transfer::Format> formats = services.ClipboardFormats();
  if (formats.empty()) return false;
  if (s.opts_.OnPaste) {
    transfer::Data d = services.ReadClipboardData(formats);
    if (s.opts_.OnPaste(d)) return true;
  }
  s.pasteText(services.ReadClipboard());
  return true;
}

void view::clearSelection() {
  {
    std::lock_guard l(t->mu_);
    if (t->term_) t->term_->SetSelection(nullptr);
  }
  services.Invalidate();
}

void view::selectAll() {
  Terminal& s = *t;
  std::string text;
  {
    std::lock_guard l(s.mu_);
    if (!s.term_) return;
    auto [sel, ok] = s.term_->SelectAll();
    if (ok) {
      s.term_->SetSelection(&sel);
      if (s.opts_.CopyOnSelect == 1) text = s.term_->SelectionText().first;
    }
  }
  if (!text.empty()) {
    services.WriteClipboard(text);
    if (s.opts_.OnCopy) s.opts_.OnCopy(text, CopySelection);
  }
  services.Invalidate();
}

void view::zoom(int64_t steps, bool reset) {
  Zoom z{int(steps), reset};
  if (t->opts_.OnZoom && t->opts_.OnZoom(z)) return;
  t->zoom(z);
}

bool view::scrollBack(Action a) {
  {
    std::lock_guard l(t->mu_);
    vt::Terminal* term = t->term_.get();
    if (!term || term->AltScreen()) return false;
    const int64_t page = std::max(term->Size().second - 1, 1);
    if (a == ActionScrollPageUp) term->ScrollBy(-page);
    else if (a == ActionScrollPageDown) term->ScrollBy(page);
    else if (a == ActionScrollToTop) term->ScrollToTop();
    else term->ScrollToBottom();
  }
  services.Invalidate();
  return true;
}

bool view::clearScreen() {
  {
    std::lock_guard l(t->mu_);
    vt::Terminal* term = t->term_.get();
    if (!term || term->AltScreen()) return false;
    term->SetSelection(nullptr);
    term->ScrollToBottom();
  }
  if (t->opts_.OnClear && t->opts_.OnClear(0)) {
    services.Invalidate();
    return true;
  }
  return t->ClearScreen();
}

view& Terminal::viewOf(ui::Context& c) {
  if (!v_) {
    v_ = std::make_unique<view>();
    v_->t = this;
    v_->blinkStart = clock_.Now();
  }
  ui::Services sv = c.Services();
  if (!v_->bound || sv.owner.lock() != v_->services.owner.lock()) {
    v_->services = sv;
    v_->bound = true;
    bindHooks([sv] { sv.Invalidate(); }, [sv] { sv.Repaint(); });
  }
  return *v_;
}

ui::Element View(ui::Context& c, const std::shared_ptr<Terminal>& t) {
  view& v = t->viewOf(c);
  ui::Element e = ui::Box(c);
  e.Direction(ui::Direction::LeftToRight).Focusable().FocusRing(false).Clip().Label("Terminal");
  v.build(c, e);
  e.Cursor(v.hover.empty() ? v.pointerAt : ui::Cursor::PointingHand);
  std::weak_ptr<Terminal> w = t;
  e.HandleInput([w](const ui::InputEvent& ev) {
    auto s = w.lock();
    return s && s->v_ && s->v_->input(ev);
  });
  ui::Rect caret;
  if (v.scale != 0) {
    const float cw = float(v.cellW) / v.scale, ch = float(v.cellH) / v.scale;
    caret = {float(v.ox) / v.scale + float(v.caretCell[0]) * cw, float(v.oy) / v.scale + float(v.caretCell[1]) * ch,
             cw, ch};
  }
  e.TextCaret(caret);
  e.Draw([w](ui::Painter& p, ui::Rect r) {
    if (auto s = w.lock(); s && s->v_) s->v_->paint(p, r);
  });
  return e;
}

}  // namespace ruvo::plugins::terminal
