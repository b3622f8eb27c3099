// Key, mouse, focus and paste encoding for the program in the terminal.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "terminal.h"

namespace {

// Ctrl is 2 and Alt is 4 here, while the parameters sent to the program weigh Alt as 2 and Ctrl as
// 4, so these bits must be remapped one by one and never added to a sequence directly.
enum Mods : uint16_t { kShift = 1, kCtrl = 2, kAlt = 4, kSuper = 8, kCaps = 16, kNum = 32 };

// Sets the length before checking the room, so on GHOSTTY_OUT_OF_SPACE the caller learns the size
// needed: a 6-byte sequence with cap 4 gives *len = 6 and copies nothing. An empty result succeeds
// even with a null buffer.
GhosttyResult Out(const std::string& s, uint8_t* buf, size_t cap, size_t* len) {
  *len = s.size();
  if (s.size() > cap || (!buf && !s.empty())) return GHOSTTY_OUT_OF_SPACE;
  if (!s.empty()) std::memcpy(buf, s.data(), s.size());
  return GHOSTTY_SUCCESS;
}

}  // namespace

// One key event, filled through the setters below. Encoding does not clear it, so values left from
// the previous key stay in force until they are set again.
struct GhosttyKeyEventImpl {
  int32_t action = GHOSTTY_KEY_ACTION_PRESS;
  int32_t key = 0;
  uint16_t mods = 0, consumed = 0;
  bool composing = false;
  std::string text;
  // 0 stands for a key without a code point.
  uint32_t unshifted = 0;
};

// Settings that outlive single events. A nonzero kitty value selects Kitty(), and 0 selects
// Legacy().
struct GhosttyKeyEncoderImpl {
  // lnm has no option number in setopt; it is filled from the terminal and makes Enter send CR LF.
  bool cursorApp = false, keypadApp = false, altEsc = true, optionAsAlt = false, lnm = false;
  uint8_t kitty = 0;
  uint8_t modifyOtherKeys = 0;
};

namespace {

// Functional keys: CSI number ~ or CSI 1 ; m letter, and kitty's code.
struct Special {
  int32_t key;
  int number;    // CSI number ~, 1 for letter forms
  char letter;   // final for the letter forms, '~' otherwise
  bool ss3;      // application mode / F1-F4 use SS3 unmodified
};
// Both encoders scan this table by key before they look at code points. The F-key rows rely on F1
// to F12 having consecutive values. The numbers have gaps: F5 is 15 but F6 is 17, and F10 is 21
// but F11 is 23, so they cannot be computed from the key.
const Special kSpecial[] = {
    {GHOSTTY_KEY_ARROW_UP, 1, 'A', true},     {GHOSTTY_KEY_ARROW_DOWN, 1, 'B', true},
    {GHOSTTY_KEY_ARROW_RIGHT, 1, 'C', true},  {GHOSTTY_KEY_ARROW_LEFT, 1, 'D', true},
    {GHOSTTY_KEY_HOME, 1, 'H', true},         {GHOSTTY_KEY_END, 1, 'F', true},
    {GHOSTTY_KEY_INSERT, 2, '~', false},      {GHOSTTY_KEY_DELETE, 3, '~', false},
    {GHOSTTY_KEY_PAGE_UP, 5, '~', false},     {GHOSTTY_KEY_PAGE_DOWN, 6, '~', false},
    {GHOSTTY_KEY_F1, 1, 'P', true},           {GHOSTTY_KEY_F1 + 1, 1, 'Q', true},
    {GHOSTTY_KEY_F1 + 2, 1, 'R', true},       {GHOSTTY_KEY_F1 + 3, 1, 'S', true},
    {GHOSTTY_KEY_F1 + 4, 15, '~', false},     {GHOSTTY_KEY_F1 + 5, 17, '~', false},
    {GHOSTTY_KEY_F1 + 6, 18, '~', false},     {GHOSTTY_KEY_F1 + 7, 19, '~', false},
    {GHOSTTY_KEY_F1 + 8, 20, '~', false},     {GHOSTTY_KEY_F1 + 9, 21, '~', false},
    {GHOSTTY_KEY_F1 + 10, 23, '~', false},    {GHOSTTY_KEY_F1 + 11, 24, '~', false},
};

// Modifier parameter of the CSI forms, 1 meaning none: Shift+Ctrl gives 1 + 1 + 4 = 6. Lock keys
// are left out.
int ModParam(uint16_t mods) { return 1 + (mods & kShift ? 1 : 0) + (mods & kAlt ? 2 : 0) + (mods & kCtrl ? 4 : 0) + (mods & kSuper ? 8 : 0); }

// The C0 byte Ctrl turns a character into, or -1.
int CtrlByte(uint32_t cp) {
  // Only lower-case letters match, because callers pass the unshifted code point: 'c' (99) gives
  // 3.
  if (cp >= 'a' && cp <= 'z') return static_cast<int>(cp - 'a' + 1);
  switch (cp) {
    case ' ': case '2': case '@': return 0;
    case '[': case '3': return 0x1B;
    case '\\': case '4': return 0x1C;
    case ']': case '5': return 0x1D;
    case '^': case '6': return 0x1E;
    case '_': case '7': case '/': case '-': return 0x1F;
    case '8': case '?': return 0x7F;
    // Failure is -1 and not 0, since 0 is the valid NUL byte of Ctrl+Space.
    default: return -1;
  }
}

// Kitty keyboard protocol. The flag bits tested are 2 for repeat and release events, 4 for the
// shifted alternate, 8 for reporting text keys as sequences too, and 16 for the text itself. An
// empty result means that nothing is sent.
std::string Kitty(const GhosttyKeyEncoderImpl& e, const GhosttyKeyEventImpl& ev) {
  const uint8_t f = e.kitty;
  const bool release = ev.action == GHOSTTY_KEY_ACTION_RELEASE;
  if (release && !(f & 2)) return {};
  uint16_t mods = ev.mods & (kShift | kCtrl | kAlt | kSuper | kCaps | kNum);
  // Unlike ModParam this counts the lock keys: Ctrl with Num Lock on gives 1 + 4 + 128 = 133.
  int m = 1 + (mods & kShift ? 1 : 0) + (mods & kAlt ? 2 : 0) + (mods & kCtrl ? 4 : 0) + (mods & kSuper ? 8 : 0) +
          (mods & kCaps ? 64 : 0) + (mods & kNum ? 128 : 0);
  std::string ev_suffix;
  // A press is the default event and gets no suffix; repeat adds :2 and release :3.
  if ((f & 2) && ev.action != GHOSTTY_KEY_ACTION_PRESS) ev_suffix = ":" + std::to_string(ev.action == GHOSTTY_KEY_ACTION_REPEAT ? 2 : 3);
  // The field may be left out when there is no modifier and no event suffix. A release without
  // modifiers still needs the 1 in front, as in ;1:3.
  auto modPart = [&](bool always) {
    if (m == 1 && ev_suffix.empty() && !always) return std::string();
    return ";" + std::to_string(m) + ev_suffix;
  };
  // Keys with a code point of their own.
  uint32_t code = 0;
  switch (ev.key) {
    case GHOSTTY_KEY_ENTER: code = 13; break;
    case GHOSTTY_KEY_TAB: code = 9; break;
    case GHOSTTY_KEY_BACKSPACE: code = 127; break;
    case GHOSTTY_KEY_ESCAPE: code = 27; break;
    default: code = ev.unshifted; break;
  }
  // Has to come before the test for code 0, or arrows and function keys without a code point would
  // be dropped.
  for (auto& s : kSpecial)
    if (s.key == ev.key) {
      std::string mp = modPart(false);
      if (s.letter != '~') {
        // F3 takes the number 13 because its letter form, CSI 1 ; m R, looks the same as a cursor
        // position report. Ctrl+F3 becomes ESC [13;5~.
        if (ev.key == GHOSTTY_KEY_F1 + 2) return "\x1b[13" + (mp.empty() ? std::string() : mp) + "~";
        // The leading 1 is there just to carry the modifier field: Up is ESC [A and Ctrl+Up is ESC
        // [1;5A. Cursor key application mode plays no part here.
        return std::string("\x1b[") + (mp.empty() ? "" : "1" + mp) + s.letter;
      }
      return "\x1b[" + std::to_string(s.number) + mp + "~";
    }
  if (code == 0) return {};
  // Shift and the lock keys do not count against plain text, since their effect is already in the
  // text.
  const bool plainText = !ev.text.empty() && !(mods & (kCtrl | kAlt | kSuper));
  const bool legacyTextKey = code == 13 || code == 9 || code == 127;
  // Without bit 8, typing stays as it is: text goes out unchanged, and Enter, Tab and Backspace
  // keep their single bytes and report no release.
  if (!(f & 8)) {
    if (release && legacyTextKey) return {};
    if (plainText && !legacyTextKey && !release) return ev.text;
    // Lock keys are ignored, so Enter with Num Lock on is still CR. Shift+Enter goes on to the
    // sequence form, ESC [13;2u.
    if (legacyTextKey && !(mods & (kCtrl | kAlt | kSuper | kShift))) return std::string(1, static_cast<char>(code == 127 ? 0x7F : code));
  }
  // From here the shape is CSI code:alternate ; modifiers:event ; text u, with unused parts left
  // out. Ctrl+C becomes ESC [99;5u.
  std::string s = "\x1b[" + std::to_string(code);
  if ((f & 4) && (mods & kShift) && !ev.text.empty()) {
    // The shifted key as an alternate.
    size_t i = 0;
    uint32_t cp = static_cast<unsigned char>(ev.text[i]);
    // A byte from 0x80 up is part of a longer UTF-8 character and not a code point by itself, so
    // no alternate is given. Shift+A with the text "A" yields 97:65.
    if (cp < 0x80 && cp != code) s += ":" + std::to_string(cp);
  }
  std::string mp = modPart(false);
  std::string textPart;
  if ((f & 16) && !ev.text.empty() && !release) {
    textPart = ";";
    for (size_t i = 0; i < ev.text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(ev.text[i]);
      // Control bytes are not reported as text. If nothing else remains, the lone ";" is dropped
      // after the loop, so Enter with the text CR gets no text field.
      if (c < 0x20) continue;
      if (i && textPart.size() > 1) textPart += ":";
      textPart += std::to_string(c);  // ASCII only; wider text is sent as it is typed
    }
    if (textPart.size() == 1) textPart.clear();
  }
  // Text is the third field, so the second must be written even when it holds the default: a plain
  // "a" under flags 8 and 16 is ESC [97;1;97u.
  if (!textPart.empty() && mp.empty()) mp = ";1";
  return s + mp + textPart + "u";
}

// Encoding used while no kitty flags are set. The order of the steps decides the result: table
// keys, then the four fixed keys, then modifyOtherKeys, then control bytes, then text, and last
// the bare code point.
std::string Legacy(const GhosttyKeyEncoderImpl& e, const GhosttyKeyEventImpl& ev) {
  // This encoding has no form for a release; a repeat is sent just like a press.
  if (ev.action == GHOSTTY_KEY_ACTION_RELEASE) return {};
  const uint16_t mods = ev.mods & (kShift | kCtrl | kAlt | kSuper);
  const bool alt = mods & kAlt;
  for (auto& s : kSpecial)
    if (s.key == ev.key) {
      // Modified keys use the CSI form even in application mode: Shift+F5 is ESC [15;2~ and
      // Ctrl+F1 is ESC [1;5P. Super is masked out, so Super+Up is sent as plain Up.
      if (mods & (kShift | kCtrl | kAlt)) {
        int m = ModParam(mods & (kShift | kCtrl | kAlt));
        if (s.letter != '~') return "\x1b[1;" + std::to_string(m) + s.letter;
        return "\x1b[" + std::to_string(s.number) + ";" + std::to_string(m) + "~";
      }
      if (s.letter != '~') {
        // F1 to F4 use SS3 in either mode, while arrows, Home and End do so only in cursor key
        // application mode.
        bool f14 = ev.key >= GHOSTTY_KEY_F1 && ev.key <= GHOSTTY_KEY_F1 + 3;
        if (f14 || e.cursorApp) return std::string("\x1bO") + s.letter;
        return std::string("\x1b[") + s.letter;
      }
      return "\x1b[" + std::to_string(s.number) + "~";
    }
  // Alt is expressed as an ESC in front of the key's bytes. Either setting is enough to turn it
  // on; with both off, Alt adds nothing.
  std::string prefix = alt && (e.altEsc || e.optionAsAlt) ? "\x1b" : "";
  // These four return before the modifyOtherKeys step, so that setting does not affect them.
  switch (ev.key) {
    case GHOSTTY_KEY_ENTER: return prefix + (e.lnm ? "\r\n" : "\r");
    case GHOSTTY_KEY_TAB: return mods & kShift ? "\x1b[Z" : prefix + "\t";
    // Ctrl turns DEL into BS, which lets a program tell the two apart.
    case GHOSTTY_KEY_BACKSPACE: return prefix + (mods & kCtrl ? "\x08" : "\x7f");
    case GHOSTTY_KEY_ESCAPE: return prefix + "\x1b";
    default: break;
  }
  uint32_t cp = ev.unshifted;
  // modifyOtherKeys: modified keys that would lose their modifier are reported whole.
  if (e.modifyOtherKeys && cp && (mods & (kCtrl | kAlt))) {
    bool ambiguous = (mods & kCtrl) || e.modifyOtherKeys == 2;
    // Level 1 needs Ctrl, and leaves it alone where a control byte says it all: Ctrl+C stays 0x03,
    // but Ctrl+Shift+C is reported because that byte would lose the Shift. Level 2 reports each
    // Ctrl or Alt combination that has a code point, so Ctrl+C is ESC [27;5;99~.
    if (ambiguous && (e.modifyOtherKeys == 2 || CtrlByte(cp) < 0 || (mods & (kShift | kAlt)))) {
      uint32_t report = cp;
      // With Shift the produced character is named if it is printable ASCII: Ctrl+Shift+C with the
      // text "C" gives ESC [27;6;67~. Control bytes in the text are passed over, and the unshifted
      // code point stands.
      if ((mods & kShift) && !ev.text.empty() && static_cast<unsigned char>(ev.text[0]) < 0x80 &&
          static_cast<unsigned char>(ev.text[0]) >= 0x20)
        report = static_cast<unsigned char>(ev.text[0]);
      return "\x1b[27;" + std::to_string(ModParam(mods)) + ";" + std::to_string(report) + "~";
    }
  }
  if ((mods & kCtrl) && cp) {
    int b = CtrlByte(cp);
    // Ctrl+Alt+C becomes ESC followed by 0x03. A key without a control byte falls through to its
    // text.
    if (b >= 0) return prefix + std::string(1, static_cast<char>(b));
  }
  if (!ev.text.empty()) return ((mods & kAlt) ? prefix : std::string()) + ev.text;
  // Used when the event brought no text. Ctrl is excluded so that a combination without a control
  // byte sends nothing and is not mistaken for the bare character.
  if (cp && !(mods & kCtrl)) {
    std::string t;
    ghostty::AppendUtf8(t, cp);
    return prefix + t;
  }
  return {};
}

}  // namespace

struct GhosttyMouseEventImpl {
  int32_t action = GHOSTTY_MOUSE_ACTION_PRESS;
  // 0 means no button, as a motion without one.
  int32_t button = 0;
  uint16_t mods = 0;
  GhosttyMousePosition pos{0, 0};
};

// Tracking and format are copied from the terminal, the rest is set through options. The last cell
// is the one thing that encoding itself changes.
struct GhosttyMouseEncoderImpl {
  int tracking = 0;  // 0 off, 9, 1000, 1002, 1003
  int format = 0;    // 0 default, 1005, 1006, 1015, 1016
  GhosttyMouseEncoderSize size{sizeof(GhosttyMouseEncoderSize), 1, 1, 1, 1, 0, 0, 0, 0};
  bool held = false;
  bool dedupe = false;
  // -1 equals no real cell, as cells are clamped to 0 or more, so the first motion is not taken
  // for a duplicate.
  int lastX = -1, lastY = -1;
};

extern "C" {

// The allocator argument is ignored and the object comes from new, so it must go back through the
// matching free function. The nothrow form turns lack of memory into a result code and leaves *out
// null.
GHOSTTY_API GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator*, GhosttyKeyEncoderImpl** out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyKeyEncoderImpl;
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}
GHOSTTY_API void ghostty_key_encoder_free(GhosttyKeyEncoderImpl* e) { delete e; }

// Options: 1 cursor keys application (bool), 2 keypad application (bool),
// 3 Alt sends ESC (bool), 4 modifyOtherKeys (uint8), 5 kitty flags (uint8),
// 6 Option acts as Alt (int32).
GHOSTTY_API GhosttyResult ghostty_key_encoder_setopt(GhosttyKeyEncoderImpl* e, int32_t opt, const void* v) {
  // v must point to the type listed for the option, since it is read through a cast without
  // further checks.
  if (!e || !v) return GHOSTTY_INVALID_VALUE;
  switch (opt) {
    case 1: e->cursorApp = *static_cast<const bool*>(v); return GHOSTTY_SUCCESS;
    case 2: e->keypadApp = *static_cast<const bool*>(v); return GHOSTTY_SUCCESS;
    case 3: e->altEsc = *static_cast<const bool*>(v); return GHOSTTY_SUCCESS;
    case 4: e->modifyOtherKeys = std::min<uint8_t>(*static_cast<const uint8_t*>(v), 2); return GHOSTTY_SUCCESS;
    // Keeps the five protocol flags. A value such as 32 becomes 0, which selects the legacy
    // encoding.
    case 5: e->kitty = *static_cast<const uint8_t*>(v) & 0x1F; return GHOSTTY_SUCCESS;
    case 6: e->optionAsAlt = *static_cast<const int32_t*>(v) != 0; return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// Takes a copy of the terminal's modes, so it has to be called again after they change. It
// overwrites what options 1 to 5 set, but leaves option 6 alone.
GHOSTTY_API GhosttyResult ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoderImpl* e, GhosttyTerminal tt) {
  if (!e || !tt) return GHOSTTY_INVALID_VALUE;
  auto& t = *reinterpret_cast<ghostty::Terminal*>(tt);
  e->cursorApp = t.Mode(1);
  e->keypadApp = t.Mode(66);
  // The flag bit marks ANSI mode 20, as opposed to private mode 20.
  e->lnm = t.Mode(GHOSTTY_MODE_ANSI | 20);
  // A terminal with no entry for mode 1036 counts as having it on.
  e->altEsc = !t.modes.count(1036) || t.Mode(1036);
  // The flags in force are the top of the active screen's stack, which must hold at least one
  // entry.
  e->kitty = t.scr->kittyFlags.back();
  e->modifyOtherKeys = std::min<uint8_t>(t.modifyOtherKeys, 2);
  return GHOSTTY_SUCCESS;
}

GHOSTTY_API GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoderImpl* e, GhosttyKeyEventImpl* ev, uint8_t* buf, size_t cap, size_t* len) {
  if (!e || !ev || !len) return GHOSTTY_INVALID_VALUE;
  // While text is being composed the key belongs to the input method: success with length 0.
  if (ev->composing) return Out({}, buf, cap, len);
  // Building the strings can throw, and an exception must not leave a C function. In that case
  // *len keeps its old value.
  try {
    return Out(e->kitty ? Kitty(*e, *ev) : Legacy(*e, *ev), buf, cap, len);
  } catch (...) {
    return GHOSTTY_OUT_OF_MEMORY;
  }
}

GHOSTTY_API GhosttyResult ghostty_key_event_new(const GhosttyAllocator*, GhosttyKeyEventImpl** out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyKeyEventImpl;
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}
GHOSTTY_API void ghostty_key_event_free(GhosttyKeyEventImpl* e) { delete e; }
GHOSTTY_API void ghostty_key_event_set_action(GhosttyKeyEventImpl* e, int32_t v) { if (e) e->action = v; }
GHOSTTY_API void ghostty_key_event_set_key(GhosttyKeyEventImpl* e, int32_t v) { if (e) e->key = v; }
GHOSTTY_API void ghostty_key_event_set_mods(GhosttyKeyEventImpl* e, uint16_t v) { if (e) e->mods = v; }
GHOSTTY_API void ghostty_key_event_set_consumed_mods(GhosttyKeyEventImpl* e, uint16_t v) { if (e) e->consumed = v; }
GHOSTTY_API void ghostty_key_event_set_composing(GhosttyKeyEventImpl* e, bool v) { if (e) e->composing = v; }
GHOSTTY_API void ghostty_key_event_set_utf8(GhosttyKeyEventImpl* e, const uint8_t* p, size_t n) {
  if (!e) return;
  // Copies at most 256 bytes, so the caller's buffer may go away afterwards. A null pointer or
  // zero length clears the text.
  if (p && n) e->text.assign(reinterpret_cast<const char*>(p), std::min<size_t>(n, 256));
  else e->text.clear();
}
// Values beyond the Unicode range are stored as 0, meaning no code point.
GHOSTTY_API void ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEventImpl* e, uint32_t v) { if (e) e->unshifted = v <= 0x10FFFF ? v : 0; }

GHOSTTY_API GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator*, GhosttyMouseEncoderImpl** out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyMouseEncoderImpl;
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}
GHOSTTY_API void ghostty_mouse_encoder_free(GhosttyMouseEncoderImpl* e) { delete e; }

// Options: 2 size (GhosttyMouseEncoderSize), 3 a button is held (bool),
// 4 motion inside the cell last reported is not reported again (bool).
GHOSTTY_API GhosttyResult ghostty_mouse_encoder_setopt(GhosttyMouseEncoderImpl* e, int32_t opt, const void* v) {
  if (!e || !v) return GHOSTTY_INVALID_VALUE;
  switch (opt) {
    case 2: {
      auto* s = static_cast<const GhosttyMouseEncoderSize*>(v);
      // The caller states the size of its own struct. A shorter one is refused before fields it
      // may lack are read; from a longer one the known part is taken.
      if (s->size < sizeof(GhosttyMouseEncoderSize)) return GHOSTTY_INVALID_VALUE;
      e->size = *s;
      // Encoding divides by the cell size, so it must not be 0.
      e->size.cell_width = std::max<uint32_t>(e->size.cell_width, 1);
      e->size.cell_height = std::max<uint32_t>(e->size.cell_height, 1);
      return GHOSTTY_SUCCESS;
    }
    case 3: e->held = *static_cast<const bool*>(v); return GHOSTTY_SUCCESS;
    case 4: e->dedupe = *static_cast<const bool*>(v); return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GHOSTTY_API GhosttyResult ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoderImpl* e, GhosttyTerminal tt) {
  if (!e || !tt) return GHOSTTY_INVALID_VALUE;
  auto& t = *reinterpret_cast<ghostty::Terminal*>(tt);
  e->tracking = 0;
  // The list ascends and a later hit replaces an earlier one: with 1000 and 1003 both on, tracking
  // is 1003. The format loop works the same way.
  for (int m : {9, 1000, 1002, 1003})
    if (t.Mode(static_cast<uint16_t>(m))) e->tracking = m;
  e->format = 0;
  for (int m : {1005, 1006, 1015, 1016})
    if (t.Mode(static_cast<uint16_t>(m))) e->format = m;
  return GHOSTTY_SUCCESS;
}

GHOSTTY_API void ghostty_mouse_encoder_reset(GhosttyMouseEncoderImpl* e) {
  // After this, motion in the cell last reported is sent again even with dedupe on.
  if (e) e->lastX = e->lastY = -1;
}

// Turns the position into a cell, drops events the tracking mode does not ask for, then builds the
// button code and writes it in the chosen format. A dropped event is a success with length 0, so
// callers must look at *len.
GHOSTTY_API GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoderImpl* e, GhosttyMouseEventImpl* ev, uint8_t* buf, size_t cap, size_t* len) {
  if (!e || !ev || !len) return GHOSTTY_INVALID_VALUE;
  *len = 0;
  if (e->tracking == 0) return GHOSTTY_SUCCESS;
  const auto& sz = e->size;
  // Pixel position to cell, clamped to the grid.
  float px = std::isfinite(ev->pos.x) ? ev->pos.x : 0.f, py = std::isfinite(ev->pos.y) ? ev->pos.y : 0.f;
  double gx = static_cast<double>(px) - sz.padding_left, gy = static_cast<double>(py) - sz.padding_top;
  // The values are unsigned, so the comparison has to come before the subtraction: width 10 with
  // padding 8 + 8 would wrap around, and yields 1 instead.
  uint32_t gridW = sz.screen_width > sz.padding_left + sz.padding_right ? sz.screen_width - sz.padding_left - sz.padding_right : 1;
  uint32_t gridH = sz.screen_height > sz.padding_top + sz.padding_bottom ? sz.screen_height - sz.padding_top - sz.padding_bottom : 1;
  // A partial cell at the edge does not count: 805 pixels with cells of 10 make 80 columns. The
  // minimum of 1 keeps the clamp ranges below valid.
  int cols = static_cast<int>(std::max<uint32_t>(gridW / sz.cell_width, 1)), rows = static_cast<int>(std::max<uint32_t>(gridH / sz.cell_height, 1));
  // With x 47, left padding 4 and cell width 10 this is floor(4.3) = 4, sent as column 5.
  // Positions in the padding land on the nearest edge cell.
  int cx = std::clamp(static_cast<int>(std::floor(gx / sz.cell_width)), 0, cols - 1);
  int cy = std::clamp(static_cast<int>(std::floor(gy / sz.cell_height)), 0, rows - 1);
  int pxc = std::clamp(static_cast<int>(std::floor(gx)), 0, static_cast<int>(gridW) - 1);
  int pyc = std::clamp(static_cast<int>(std::floor(gy)), 0, static_cast<int>(gridH) - 1);

  const bool motion = ev->action == GHOSTTY_MOUSE_ACTION_MOTION;
  const bool release = ev->action == GHOSTTY_MOUSE_ACTION_RELEASE;
  const int button = ev->button;
  // Mode 9 reports presses alone, and just for buttons 1 to 3.
  if (e->tracking == 9 && (motion || release || button < 1 || button > 3)) return GHOSTTY_SUCCESS;
  if (motion) {
    if (e->tracking == 1000) return GHOSTTY_SUCCESS;
    // Mode 1002 wants motion with a button down, known either from the held option or from the
    // event's own button.
    if (e->tracking == 1002 && !(e->held || button)) return GHOSTTY_SUCCESS;
    // Format 1016 is exempt because it reports pixels, which can differ within one cell.
    if (e->dedupe && e->format != 1016 && cx == e->lastX && cy == e->lastY) return GHOSTTY_SUCCESS;
  }
  if (release && (button == GHOSTTY_MOUSE_BUTTON_FOUR || button == GHOSTTY_MOUSE_BUTTON_FIVE)) return GHOSTTY_SUCCESS;
  // Set after the filters, so a dropped event does not count as reported. Presses count too:
  // motion in the cell of a press is a duplicate under dedupe.
  e->lastX = cx;
  e->lastY = cy;

  int code;
  switch (button) {
    case GHOSTTY_MOUSE_BUTTON_LEFT: code = 0; break;
    case GHOSTTY_MOUSE_BUTTON_MIDDLE: code = 1; break;
    case GHOSTTY_MOUSE_BUTTON_RIGHT: code = 2; break;
    case GHOSTTY_MOUSE_BUTTON_FOUR: code = 64; break;
    case GHOSTTY_MOUSE_BUTTON_FIVE: code = 65; break;
    // 3 means no button, so plain motion ends up as 3 + 32 = 35.
    default: code = 3; break;
  }
  const bool sgr = e->format == 1006 || e->format == 1016;
  // Formats other than 1006 and 1016 cannot say which button went up; those two keep its code and
  // mark the release with a final "m".
  if (release && !sgr) code = 3;
  // Dragging with the left button and Ctrl gives 0 + 32 + 16 = 48.
  if (motion) code += 32;
  if (e->tracking != 9) {
    if (ev->mods & kShift) code += 4;
    if (ev->mods & kAlt) code += 8;
    if (ev->mods & kCtrl) code += 16;
  }
  std::string s;
  // Cells and pixels are counted from 0 here and from 1 in the report.
  int x = (e->format == 1016 ? pxc : cx) + 1, y = (e->format == 1016 ? pyc : cy) + 1;
  switch (e->format) {
    case 1006:
    case 1016:
      s = "\x1b[<" + std::to_string(code) + ";" + std::to_string(x) + ";" + std::to_string(y) + (release ? "m" : "M");
      break;
    case 1015:
      s = "\x1b[" + std::to_string(32 + code) + ";" + std::to_string(x) + ";" + std::to_string(y) + "M";
      break;
    case 1005:
      // 32 + 2015 = 2047 is the last code point that fits in two UTF-8 bytes.
      if (x > 2015 || y > 2015) return GHOSTTY_SUCCESS;
      s = "\x1b[M";
      s.push_back(static_cast<char>(32 + code));
      ghostty::AppendUtf8(s, static_cast<uint32_t>(32 + x));
      ghostty::AppendUtf8(s, static_cast<uint32_t>(32 + y));
      break;
    default:
      if (x > 223 || y > 223) return GHOSTTY_SUCCESS;  // beyond what one byte can carry
      s = "\x1b[M";
      // Values are shifted by 32 to stay clear of control bytes: a left press in the top left cell
      // sends 32, 33, 33.
      s.push_back(static_cast<char>(32 + code));
      s.push_back(static_cast<char>(32 + x));
      s.push_back(static_cast<char>(32 + y));
      break;
  }
  return Out(s, buf, cap, len);
}

GHOSTTY_API GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator*, GhosttyMouseEventImpl** out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyMouseEventImpl;
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}
GHOSTTY_API void ghostty_mouse_event_free(GhosttyMouseEventImpl* e) { delete e; }
GHOSTTY_API void ghostty_mouse_event_set_action(GhosttyMouseEventImpl* e, int32_t v) { if (e) e->action = v; }
GHOSTTY_API void ghostty_mouse_event_set_button(GhosttyMouseEventImpl* e, int32_t v) { if (e) e->button = v; }
GHOSTTY_API void ghostty_mouse_event_clear_button(GhosttyMouseEventImpl* e) { if (e) e->button = 0; }
GHOSTTY_API void ghostty_mouse_event_set_mods(GhosttyMouseEventImpl* e, uint16_t v) { if (e) e->mods = v; }
GHOSTTY_API void ghostty_mouse_event_set_position(GhosttyMouseEventImpl* e, GhosttyMousePosition p) { if (e) e->pos = p; }

// 0 focused, 1 not.
GHOSTTY_API GhosttyResult ghostty_focus_encode(int32_t event, uint8_t* buf, size_t cap, size_t* len) {
  if (!len) return GHOSTTY_INVALID_VALUE;
  return Out(event == 0 ? "\x1b[I" : "\x1b[O", buf, cap, len);
}

// Pasted text for the program. ESC is removed from a bracketed paste so the
// text cannot end the bracket early and have the rest run as typed input;
// line ends become CR as the Enter key sends.
GHOSTTY_API GhosttyResult ghostty_paste_encode(uint8_t* data, size_t n, bool bracketed, uint8_t* buf, size_t cap, size_t* len) {
  if (!len || (!data && n)) return GHOSTTY_INVALID_VALUE;
  std::string s;
  if (bracketed) s = "\x1b[200~";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    // Just the ESC byte goes, the rest of a sequence stays as text: ESC [31m is pasted as [31m.
    if (c == 0x1B && bracketed) continue;
    // The CR of a CR LF pair is skipped and its LF becomes CR, so the pair yields one line end and
    // not two. A lone CR passes through.
    if (c == '\r' && i + 1 < n && data[i + 1] == '\n') continue;
    s.push_back(c == '\n' ? '\r' : static_cast<char>(c));
  }
  if (bracketed) s += "\x1b[201~";
  return Out(s, buf, cap, len);
}

// Safe to paste without asking: no line end (which would run a command) and
// no bracket end.
GHOSTTY_API bool ghostty_paste_is_safe(const uint8_t* data, size_t n) {
  if (!data) return n == 0;
  std::string_view s(reinterpret_cast<const char*>(data), n);
  return s.find('\n') == std::string_view::npos && s.find('\r') == std::string_view::npos &&
         s.find("\x1b[201~") == std::string_view::npos;
}

}  // extern "C"
