// Control sequences, modes, OSC and the replies they ask for.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base64.h"
#include "terminal.h"

namespace ghostty {
namespace {

std::string Num(uint64_t v) { return std::to_string(v); }

bool ParseHex(std::string_view s, uint8_t& out) {
  // 1 to 4 hex digits scaled to 8 bits, as XParseColor does.
  if (s.empty() || s.size() > 4) return false;
  unsigned v = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  // The largest value for the digit count is 15, 255, 4095 or 65535, and adding half of it rounds
  // to nearest. One digit "8" gives (8 * 255 + 7) / 15 = 136, or 0x88, and "f" gives 255.
  unsigned max = (1u << (4 * s.size())) - 1;
  out = static_cast<uint8_t>((v * 255 + max / 2) / max);
  return true;
}

// Accepts two forms, "rgb:r/g/b" with 1 to 4 hex digits per part and "#" with 3, 6, 9 or 12
// digits. Colour names and anything else return false.
bool ParseColorSpec(std::string_view s, GhosttyColorRgb& c) {
  if (s.rfind("rgb:", 0) == 0) {
    s.remove_prefix(4);
    // With no first slash the second search starts at npos and finds nothing, so one check covers
    // both. A third slash stays in the blue part, where ParseHex rejects it.
    size_t a = s.find('/'), b = s.find('/', a == std::string_view::npos ? a : a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos) return false;
    return ParseHex(s.substr(0, a), c.r) && ParseHex(s.substr(a + 1, b - a - 1), c.g) && ParseHex(s.substr(b + 1), c.b);
  }
  if (!s.empty() && s[0] == '#') {
    s.remove_prefix(1);
    if (s.size() % 3 || s.empty() || s.size() > 12) return false;
    size_t n = s.size() / 3;
    // #RGB means the high digits; scale like XParseColor's left-justified form.
    auto part = [&](size_t i, uint8_t& o) {
      unsigned v = 0;
      for (char ch : s.substr(i * n, n)) {
        int d = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
      }
      // Keeps the top 8 bits of each part, so this form does not stretch to full range: "#f80"
      // gives f0, 80, 00, while "rgb:f/8/0" gives ff, 88, 00. Three digits shift right by 4, four
      // digits by 8.
      o = static_cast<uint8_t>(n >= 2 ? v >> (4 * (n - 2)) : v << 4);
      return true;
    };
    return part(0, c.r) && part(1, c.g) && part(2, c.b);
  }
  return false;
}

// Writes each byte twice to make a 16-bit component, so 1e is sent as 1e1e. ParseHex scales that
// back to 1e, so a program can send a reported colour back unchanged.
std::string ColorReply(const GhosttyColorRgb& c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "rgb:%02x%02x/%02x%02x/%02x%02x", c.r, c.r, c.g, c.g, c.b, c.b);
  return buf;
}

// Returns views into s, so the text behind s must outlive the result. There is at least one part,
// even for empty input, which lets callers read parts[0] unchecked. With max set, the last part
// keeps the rest with its separators: "a;b;c;d" with max 3 gives "a", "b", "c;d". Zero means no
// limit.
std::vector<std::string_view> Split(std::string_view s, char sep, size_t max = 0) {
  std::vector<std::string_view> out;
  while (true) {
    if (max && out.size() + 1 == max) {
      out.push_back(s);
      return out;
    }
    size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

// Rejects C0 controls and DEL but lets bytes from 0x80 up through, so UTF-8 text passes. The loop
// variable must be unsigned, or those bytes could compare as negative and be rejected. Empty text
// passes.
bool Printable(std::string_view s) {
  for (unsigned char ch : s)
    if (ch < 0x20 || ch == 0x7F) return false;
  return true;
}

}  // namespace

// Picks the action from the private marker, the first intermediate byte and the final byte f. Each
// block below tests all that it needs, and a combination that matches none is ignored without a
// reply.
void Terminal::CsiDispatch(uint8_t f) {
  canJoin = false;
  CursorState& c = scr->cur;
  const uint8_t i0 = interN ? inter[0] : 0;

  if (priv == 0 && i0 == 0) {
    switch (f) {
      case '@': InsertChars(static_cast<int>(P(0, 1))); return;
      // The top margin stops the cursor only if it starts at or below it. With top = 5, moving up
      // 10 from row 7 ends at row 5, but from row 3 it ends at row 0. Downward moves treat the
      // bottom margin the same way.
      case 'A': c.y = std::max(c.y >= top ? top : 0, c.y - static_cast<int>(P(0, 1))); c.pendingWrap = false; return;
      case 'B': case 'e': c.y = std::min(c.y <= bottom ? bottom : rowsN - 1, c.y + static_cast<int>(P(0, 1))); c.pendingWrap = false; return;
      case 'C': case 'a': c.x = std::min(cols - 1, c.x + static_cast<int>(P(0, 1))); c.pendingWrap = false; return;
      case 'D': c.x = std::max(0, c.x - static_cast<int>(P(0, 1))); c.pendingWrap = false; return;
      case 'E': c.y = std::min(c.y <= bottom ? bottom : rowsN - 1, c.y + static_cast<int>(P(0, 1))); c.x = 0; c.pendingWrap = false; return;
      case 'F': c.y = std::max(c.y >= top ? top : 0, c.y - static_cast<int>(P(0, 1))); c.x = 0; c.pendingWrap = false; return;
      case 'G': case '`': c.x = std::clamp(static_cast<int>(P(0, 1)) - 1, 0, cols - 1); c.pendingWrap = false; return;
      // The sequence carries row then column, both from 1, while MoveTo takes x then y from 0, so
      // the parameters swap: "4;10H" becomes MoveTo(9, 3).
      case 'H': case 'f': MoveTo(static_cast<int>(P(1, 1)) - 1, static_cast<int>(P(0, 1)) - 1); return;
      case 'I': Tab(static_cast<int>(P(0, 1))); return;
      case 'J': EraseDisplay(static_cast<int>(P(0, 0))); return;
      case 'K': EraseLine(static_cast<int>(P(0, 0))); return;
      case 'L': InsertLines(static_cast<int>(P(0, 1))); return;
      case 'M': DeleteLines(static_cast<int>(P(0, 1))); return;
      case 'P': DeleteChars(static_cast<int>(P(0, 1))); return;
      case 'S': ScrollUp(static_cast<int>(P(0, 1))); return;
      case 'T': ScrollDown(static_cast<int>(P(0, 1))); return;
      case 'X': {
        // The upper bound keeps the erase inside the row. It is at least 1 while c.x is below
        // cols, which std::clamp needs for a valid range.
        int n = std::clamp(static_cast<int>(P(0, 1)), 1, cols - c.x);
        Blank(scr->active(c.y), c.x, c.x + n);
        c.pendingWrap = false;
        return;
      }
      case 'Z': BackTab(static_cast<int>(P(0, 1))); return;
      case 'b': {  // REP
        if (lastPrinted == 0) return;
        // Caps the repeat at one screenful, so a huge count cannot keep the loop running: at 80 by
        // 24 at most 1920 characters are printed.
        int n = std::min<int>(static_cast<int>(P(0, 1)), cols * rowsN);
        uint32_t cp = lastPrinted;
        for (int k = 0; k < n; ++k) Print(cp);
        canJoin = false;
        return;
      }
      case 'c': if (P(0, 0) == 0) DeviceAttributes(1); return;
      case 'd': MoveTo(c.x, static_cast<int>(P(0, 1)) - 1); return;
      case 'g':
        if (P(0, 0) == 0) tabs[static_cast<size_t>(c.x)] = false;
        else if (P(0, 0) == 3) std::fill(tabs.begin(), tabs.end(), false);
        return;
      case 'h': case 'l':
        // GHOSTTY_MODE_ANSI keeps these numbers apart from the DEC private modes held in the same
        // table, so ANSI mode 4 and DEC mode 4 do not collide. Other ANSI modes are ignored.
        for (int k = 0; k < paramN; ++k)
          if (params[k] == 4 || params[k] == 20) modes[static_cast<uint16_t>(GHOSTTY_MODE_ANSI | params[k])] = f == 'h';
        SyncModes();
        return;
      case 'm': Sgr(); return;
      case 'n':
        if (P(0, 0) == 5) Reply("\x1b[0n");
        else if (P(0, 0) == 6) {
          // In origin mode the row is reported relative to the top margin: with top = 4 and y = 6
          // the reply says row 3, counted from 1. Otherwise it says 7.
          int y = c.origin ? c.y - top : c.y;
          Reply("\x1b[" + Num(static_cast<uint64_t>(y + 1)) + ";" + Num(static_cast<uint64_t>(c.x + 1)) + "R");
        }
        return;
      case 'r': {
        // Margins arrive counted from 1 and are stored from 0, both inclusive, so "5;20r" sets top
        // 4 and bottom 19. The bottom defaults to the last row and is cut to it.
        int t = static_cast<int>(P(0, 1)) - 1, b = static_cast<int>(P(1, static_cast<uint32_t>(rowsN))) - 1;
        b = std::min(b, rowsN - 1);
        // A region needs at least two rows. Any other request changes neither the margins nor the
        // cursor.
        if (t < b) {
          top = t;
          bottom = b;
          MoveTo(0, 0);
        }
        return;
      }
      case 's': SaveCursor(); return;
      case 'u': RestoreCursor(); return;
      case 't': WindowOp(); return;
      default: return;
    }
  }
  if (priv == '?' && i0 == 0) {
    switch (f) {
      case 'h': case 'l':
        for (int k = 0; k < paramN; ++k) SetDecMode(static_cast<uint16_t>(params[k]), f == 'h');
        return;
      case 'n':
        if (P(0, 0) == 6) {
          int y = c.origin ? c.y - top : c.y;
          Reply("\x1b[?" + Num(static_cast<uint64_t>(y + 1)) + ";" + Num(static_cast<uint64_t>(c.x + 1)) + "R");
        } else if (P(0, 0) == 996 && onScheme) {
          int32_t dark = 0;
          // The colour scheme query is answered only if the callback reports success; otherwise
          // nothing is sent. The reply value is 1 for dark and 2 for light.
          if (onScheme(reinterpret_cast<GhosttyTerminal>(this), userdata, &dark))
            Reply(dark ? "\x1b[?997;1n" : "\x1b[?997;2n");
        }
        return;
      case 'u': KittyKeyboard(f); return;
      default: return;
    }
  }
  if ((priv == '>' || priv == '<' || priv == '=') && f == 'u' && i0 == 0) {
    KittyKeyboard(f);
    return;
  }
  if (priv == '>' && f == 'c' && i0 == 0) {
    DeviceAttributes(2);
    return;
  }
  if (priv == '=' && f == 'c' && i0 == 0) {
    DeviceAttributes(3);
    return;
  }
  if (priv == '>' && f == 'm' && i0 == 0) {  // XTMODKEYS
    // Only resource 4 is handled. Its value is capped at 3, and leaving the value out resets it to
    // 0.
    if (P(0, 0) == 4) modifyOtherKeys = static_cast<uint8_t>(paramN > 1 ? std::min<uint32_t>(params[1], 3) : 0);
    return;
  }
  if (priv == '>' && f == 'n' && i0 == 0) {
    if (P(0, 0) == 4) modifyOtherKeys = 0;
    return;
  }
  if (i0 == ' ' && f == 'q' && priv == 0) {  // DECSCUSR
    // Values 1 to 6 pair up as block, underline and bar, with odd ones blinking: 5 is a blinking
    // bar and 6 a steady one. Zero stores shape -1 and restores the default blink. Larger values
    // leave shape and blink as they are.
    uint32_t v = P(0, 0);
    if (v == 0) {
      cursorShape = -1;
      cursorBlink = cursorBlinkDefault;
    } else if (v <= 6) {
      cursorShape = v <= 2 ? GHOSTTY_CURSOR_VISUAL_BLOCK : v <= 4 ? GHOSTTY_CURSOR_VISUAL_UNDERLINE : GHOSTTY_CURSOR_VISUAL_BAR;
      cursorBlink = v % 2 == 1;
    }
    ++gen;
    return;
  }
  if (i0 == '$' && f == 'p') {  // DECRQM
    uint16_t m = static_cast<uint16_t>(P(0, 0));
    if (priv == '?') Reply("\x1b[?" + Num(m) + ";" + Num(static_cast<uint64_t>(ModeReport(m))) + "$y");
    else if (priv == 0) {
      // Only ANSI modes 4 and 20 are looked up, matching the two that can be set above. Any other
      // number is reported as 0, which means not recognized.
      int v = (m == 4 || m == 20) ? ModeReport(static_cast<uint16_t>(GHOSTTY_MODE_ANSI | m)) : 0;
      Reply("\x1b[" + Num(m) + ";" + Num(static_cast<uint64_t>(v)) + "$y");
    }
    return;
  }
  // The soft reset restores modes, pen, character sets and margins and drops the saved cursor. It
  // does not erase text or move the cursor.
  if (i0 == '!' && f == 'p' && priv == 0) {  // DECSTR
    modes[25] = true;
    modes[GHOSTTY_MODE_ANSI | 4] = false;
    // Origin mode is held both in the cursor and in modes[6]. ApplyDecMode also writes both, and
    // they must stay equal.
    c.origin = false;
    modes[6] = false;
    modes[7] = true;
    SyncModes();
    // c.style is the id that goes with c.pen, so the two change together. Id 0 is the default
    // style, as in Sgr.
    c.pen = Style{};
    c.style = 0;
    c.cs = Charsets{};
    top = 0;
    bottom = rowsN - 1;
    scr->saved.reset();
    return;
  }
}

// Answers with what the owner's callback fills in. Without a callback, or if it declines, the
// defaults produce "?62;22c" for the primary request and ">1;10;0c" for the secondary. The
// tertiary reply is then eight zeros, since da starts zeroed.
void Terminal::DeviceAttributes(int which) {
  GhosttyDeviceAttributes da{};
  bool answered = onDA && onDA(reinterpret_cast<GhosttyTerminal>(this), userdata, &da);
  if (!answered) {
    da.primary.conformance_level = 62;
    da.primary.features[0] = 22;
    da.primary.num_features = 1;
    da.secondary.device_type = 1;
    da.secondary.firmware_version = 10;
  }
  if (which == 1) {
    std::string s = "\x1b[?" + Num(da.primary.conformance_level);
    size_t n = std::min<size_t>(da.primary.num_features, 64);
    for (size_t k = 0; k < n; ++k) s += ";" + Num(da.primary.features[k]);
    Reply(s + "c");
  } else if (which == 2) {
    Reply("\x1b[>" + Num(da.secondary.device_type) + ";" + Num(da.secondary.firmware_version) + ";" +
          Num(da.secondary.rom_cartridge) + "c");
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", da.tertiary.unit_id);
    Reply(std::string("\x1bP!|") + buf + "\x1b\\");
  }
}

void Terminal::WindowOp() {
  uint32_t op = P(0, 0);
  GhosttySizeReportSize sz{static_cast<uint16_t>(rowsN), static_cast<uint16_t>(cols), cellW, cellH};
  // The owner is asked only for the three size reports. If it gives no answer, the grid and cell
  // sizes the terminal already holds are used.
  if ((op == 14 || op == 16 || op == 18) && onSize) {
    GhosttySizeReportSize got{};
    if (onSize(reinterpret_cast<GhosttyTerminal>(this), userdata, &got)) sz = got;
  }
  switch (op) {
    // Reports the text area in pixels, height first: 24 rows of 16 pixels give 384. Widening to 64
    // bits before multiplying keeps the product from wrapping.
    case 14: Reply("\x1b[4;" + Num(uint64_t(sz.rows) * sz.cell_height) + ";" + Num(uint64_t(sz.columns) * sz.cell_width) + "t"); break;
    case 16: Reply("\x1b[6;" + Num(sz.cell_height) + ";" + Num(sz.cell_width) + "t"); break;
    case 18: Reply("\x1b[8;" + Num(sz.rows) + ";" + Num(sz.columns) + "t"); break;
    case 22:
      // A program that keeps pushing titles loses the oldest one, so the stack stays bounded. A
      // pop on an empty stack changes nothing and sends no title callback.
      if (titleStack.size() >= kMaxTitleStack) titleStack.erase(titleStack.begin());
      titleStack.push_back(title);
      break;
    case 23:
      if (!titleStack.empty()) {
        title = titleStack.back();
        titleStack.pop_back();
        if (onTitle) onTitle(reinterpret_cast<GhosttyTerminal>(this), userdata);
      }
      break;
    default: break;
  }
}

// Works on the current screen's own stack, whose last entry holds the flags in force. Every branch
// but the push reads or writes an entry directly, so the stack must not become empty; the pop
// below therefore leaves one entry. The marker in priv selects the operation.
void Terminal::KittyKeyboard(uint8_t) {
  auto& stack = scr->kittyFlags;
  uint32_t v = P(0, 0);
  switch (priv) {
    case '?': Reply("\x1b[?" + Num(stack.back()) + "u"); break;
    case '>':
      if (stack.size() >= 16) stack.erase(stack.begin());
      // Masks to the low five bits, so a value such as 33 is stored as 1.
      stack.push_back(static_cast<uint8_t>(v & 0x1F));
      break;
    case '<': {
      size_t n = std::max<uint32_t>(P(0, 1), 1);
      while (n-- > 0 && stack.size() > 1) stack.pop_back();
      // If all requested pops were made, n has wrapped to the largest size_t and the remaining
      // entry keeps its flags. If the stack ran short, n has not wrapped and the base is cleared.
      // With two entries, popping 1 keeps the base, while popping 3 stops with n = 1 and zeroes
      // it.
      if (n != static_cast<size_t>(-1) && stack.size() == 1) stack[0] = 0;
      break;
    }
    case '=': {
      // Mode 1 replaces the flags, 2 adds to them and 3 removes from them. With 5 in force, mode 2
      // with value 2 gives 7, and mode 3 with value 1 gives 4.
      uint32_t mode = P(1, 1);
      uint8_t f = static_cast<uint8_t>(v & 0x1F);
      if (mode == 1) stack.back() = f;
      else if (mode == 2) stack.back() |= f;
      else if (mode == 3) stack.back() &= static_cast<uint8_t>(~f);
      break;
    }
  }
}

// Edits the pen in place, parameter by parameter, then looks up the style id once at the end.
// sub[k] marks a parameter joined to the one before it by a colon.
void Terminal::Sgr() {
  CursorState& c = scr->cur;
  Style& s = c.pen;
  if (paramN == 0) {
    s = Style{};
    c.style = 0;
    return;
  }
  // Reads an extended colour starting at k and moves k to the last parameter it used. Without
  // that, the main loop would take the 5 and 1 of "38;5;1" as blink and bold. A malformed colon
  // form leaves the colour unchanged.
  auto color = [&](int& k, Color& out) {
    // 38;5;n  38;2;r;g;b  38:5:n  38:2:cs:r:g:b  38:2:r:g:b
    bool colon = k + 1 < paramN && sub[k + 1];
    if (k + 1 >= paramN) return;
    uint32_t kind = params[k + 1];
    if (colon) {
      int end = k + 1;
      while (end + 1 < paramN && sub[end + 1]) ++end;
      int n = end - (k + 1);  // values after the kind
      if (kind == 5 && n >= 1) out = Color{1, static_cast<uint8_t>(std::min<uint32_t>(params[k + 2], 255)), 0, 0, 0};
      else if (kind == 2 && n >= 3) {
        // Four or more values mean that the first is a colour space id, which is skipped.
        // "38:2:0:10:20:30" has four values after the kind, so red is read from k + 3.
        int b = n >= 4 ? k + 3 : k + 2;
        out = Color{2, 0, static_cast<uint8_t>(std::min<uint32_t>(params[b], 255)),
                    static_cast<uint8_t>(std::min<uint32_t>(params[b + 1], 255)),
                    static_cast<uint8_t>(std::min<uint32_t>(params[b + 2], 255))};
      }
      // Skips the whole colon group even if its kind is unknown, since the colons show where it
      // ends.
      k = end;
      return;
    }
    if (kind == 5 && k + 2 < paramN) {
      out = Color{1, static_cast<uint8_t>(std::min<uint32_t>(params[k + 2], 255)), 0, 0, 0};
      k += 2;
    } else if (kind == 2 && k + 4 < paramN) {
      out = Color{2, 0, static_cast<uint8_t>(std::min<uint32_t>(params[k + 2], 255)),
                  static_cast<uint8_t>(std::min<uint32_t>(params[k + 3], 255)),
                  static_cast<uint8_t>(std::min<uint32_t>(params[k + 4], 255))};
      k += 4;
    } else {
      // An unknown or cut-off semicolon form has no visible end, so the rest of the sequence is
      // dropped rather than misread as attributes.
      k = paramN;
    }
  };
  for (int k = 0; k < paramN; ++k) {
    // Sub-parameters belong to the parameter before them. Those not used there are passed over
    // here, so "1:3" does not also turn on italic.
    if (sub[k]) continue;
    uint32_t p = params[k];
    bool hasSub = k + 1 < paramN && sub[k + 1];
    switch (p) {
      case 0: s = Style{}; break;
      case 1: s.flags |= kBold; break;
      case 2: s.flags |= kFaint; break;
      case 3: s.flags |= kItalic; break;
      case 4:
        if (hasSub) {
          uint32_t v = params[k + 1];
          // "4:3" selects underline style 3 and "4:0" turns underline off. A style above 5 falls
          // back to the single underline.
          s.underline = static_cast<uint8_t>(v <= 5 ? v : 1);
        } else {
          s.underline = 1;
        }
        break;
      case 5: case 6: s.flags |= kBlink; break;
      case 7: s.flags |= kInverse; break;
      case 8: s.flags |= kInvisible; break;
      case 9: s.flags |= kStrike; break;
      case 21: s.underline = 2; break;
      // There is one off code for both bold and faint, so both flags are cleared.
      case 22: s.flags &= static_cast<uint8_t>(~(kBold | kFaint)); break;
      case 23: s.flags &= static_cast<uint8_t>(~kItalic); break;
      case 24: s.underline = 0; break;
      case 25: s.flags &= static_cast<uint8_t>(~kBlink); break;
      case 27: s.flags &= static_cast<uint8_t>(~kInverse); break;
      case 28: s.flags &= static_cast<uint8_t>(~kInvisible); break;
      case 29: s.flags &= static_cast<uint8_t>(~kStrike); break;
      case 38: color(k, s.fg); break;
      case 39: s.fg = Color{}; break;
      case 48: color(k, s.bg); break;
      case 49: s.bg = Color{}; break;
      case 53: s.flags |= kOverline; break;
      case 55: s.flags &= static_cast<uint8_t>(~kOverline); break;
      case 58: color(k, s.ul); break;
      case 59: s.ul = Color{}; break;
      default:
        // The first Color field is 1 for a palette index and 2 for direct RGB. The bright ranges
        // land on entries 8 to 15, so 94 gives foreground index 12.
        if (p >= 30 && p <= 37) s.fg = Color{1, static_cast<uint8_t>(p - 30), 0, 0, 0};
        else if (p >= 40 && p <= 47) s.bg = Color{1, static_cast<uint8_t>(p - 40), 0, 0, 0};
        else if (p >= 90 && p <= 97) s.fg = Color{1, static_cast<uint8_t>(p - 90 + 8), 0, 0, 0};
        else if (p >= 100 && p <= 107) s.bg = Color{1, static_cast<uint8_t>(p - 100 + 8), 0, 0, 0};
        break;
    }
  }
  c.style = StyleId(s);
}

// ApplyDecMode returns from many places; this wrapper makes sure that SyncModes runs after each of
// them.
void Terminal::SetDecMode(uint16_t m, bool on) {
  ApplyDecMode(m, on);
  SyncModes();
}

// Cases listed here have side effects beyond the mode table. Any other number is simply recorded
// by the default case.
void Terminal::ApplyDecMode(uint16_t m, bool on) {
  CursorState& c = scr->cur;
  switch (m) {
    case 6:
      // Origin is set before MoveTo, so the move home is made under the new setting.
      c.origin = on;
      modes[6] = on;
      MoveTo(0, 0);
      return;
    case 5:
      modes[5] = on;
      ++fullGen;
      return;
    case 47:
    case 1047:
      modes[m] = on;
      if (on) SwitchScreen(true, m == 1047, false);
      else {
        // The erase has to come before the switch, while the alternate screen is still current.
        // Mode 47 leaves without erasing.
        if (m == 1047 && scr->alt) EraseDisplay(2);
        SwitchScreen(false, false, false);
      }
      return;
    case 1048:
      if (on) SaveCursor();
      else RestoreCursor();
      return;
    case 1049:
      modes[1049] = on;
      SwitchScreen(on, true, true);
      return;
    case 9: case 1000: case 1002: case 1003:
      // One tracking mode at a time.
      for (uint16_t t : {9, 1000, 1002, 1003}) modes[t] = false;
      modes[m] = on;
      return;
    case 1005: case 1006: case 1015: case 1016:
      // The mouse encodings exclude each other like the tracking modes above. Turning one off
      // therefore leaves all four off.
      for (uint16_t t : {1005, 1006, 1015, 1016}) modes[t] = false;
      modes[m] = on;
      return;
    case 2026: {
      // The old value is read before the write, so onHold fires only on a real change; setting the
      // mode twice notifies the owner once.
      bool was = Mode(2026);
      modes[m] = on;
      if (was != on && onHold) onHold(reinterpret_cast<GhosttyTerminal>(this), userdata, on);
      return;
    }
    case 3:  // DECCOLM: only the side effects, the grid keeps its size
      modes[3] = on;
      EraseDisplay(2);
      top = 0;
      bottom = rowsN - 1;
      MoveTo(0, 0);
      return;
    case 7: case 12: case 25:
      modes[m] = on;
      // With autowrap off, a wrap left pending by the last column must not move the next character
      // to a new line.
      if (m == 7 && !on) c.pendingWrap = false;
      ++gen;
      return;
    default:
      modes[m] = on;
      return;
  }
}

// ---------------------------------------------------------------- OSC

void Terminal::OscDispatch(uint8_t term) {
  canJoin = false;
  if (strOverflow) return;  // a truncated command is dropped whole
  std::string_view s = str;
  size_t semi = s.find(';');
  std::string_view num = s.substr(0, semi);
  // A command without a semicolon gets empty args, which OSC 104 below takes as a request to reset
  // the whole palette.
  std::string args = semi == std::string_view::npos ? std::string() : std::string(s.substr(semi + 1));
  int code = -1;
  if (std::from_chars(num.data(), num.data() + num.size(), code).ec != std::errc() ) return;
  switch (code) {
    case 0:
    case 2: {
      std::string t = args.substr(0, kMaxTitle);
      // A title with a control byte is refused and the old one stays. The length is cut first, so
      // only the part that would be kept is checked.
      if (!Printable(t)) return;
      title = std::move(t);
      if (onTitle) onTitle(reinterpret_cast<GhosttyTerminal>(this), userdata);
      return;
    }
    case 4: {
      auto parts = Split(args, ';');
      // Arguments come in pairs of index and colour, and an unpaired last one is ignored.
      // "1;#ff0000;2;?" sets entry 1 and reports entry 2.
      for (size_t k = 0; k + 1 < parts.size(); k += 2) {
        int idx = -1;
        std::from_chars(parts[k].data(), parts[k].data() + parts[k].size(), idx);
        if (idx < 0 || idx > 255) continue;
        if (parts[k + 1] == "?") {
          // The reply ends the way the request did, with BEL or with ESC and a backslash. The
          // other colour and clipboard replies do the same.
          std::string t = term == 0x07 ? "\x07" : "\x1b\\";
          Reply("\x1b]4;" + Num(static_cast<uint64_t>(idx)) + ";" + ColorReply(palette[idx]) + t);
        } else if (ParseColorSpec(parts[k + 1], palette[idx])) {
          ++fullGen;
        }
      }
      return;
    }
    case 7: {
      // An overlong location is refused rather than cut, since a shortened one would name a
      // different place.
      if (args.size() > kMaxUri || !Printable(args)) return;
      pwd = args;
      if (onPwd) onPwd(reinterpret_cast<GhosttyTerminal>(this), userdata);
      return;
    }
    case 8: Osc8(args); return;
    case 9: Osc9(args); return;
    case 10: case 11: case 12: OscColor(code, args, term); return;
    case 22:
      // Pointer shape by name, numbered as the library's 34 shapes.
      {
        static const char* names[] = {
            "default",     "context-menu", "help",        "pointer",     "progress",   "wait",       "cell",
            "crosshair",   "text",         "vertical-text", "alias",     "copy",       "move",       "no-drop",
            "not-allowed", "grab",         "grabbing",    "all-scroll",  "col-resize", "row-resize", "n-resize",
            "e-resize",    "s-resize",     "w-resize",    "ne-resize",   "nw-resize",  "se-resize",  "sw-resize",
            "ew-resize",   "ns-resize",    "nesw-resize", "nwse-resize", "zoom-in",    "zoom-out"};
        // A name's position in the table is the number stored, so the order must not change. An
        // unknown name leaves 0, the default shape.
        mouseShape = 0;
        for (size_t k = 0; k < std::size(names); ++k)
          if (args == names[k]) mouseShape = static_cast<int32_t>(k);
      }
      return;
    case 52: Osc52(args, term); return;
    case 5522: Osc5522(args, term); return;
    case 104:
      if (args.empty()) std::memcpy(palette, paletteDefault, sizeof palette);
      else
        for (auto p : Split(args, ';')) {
          int idx = -1;
          std::from_chars(p.data(), p.data() + p.size(), idx);
          if (idx >= 0 && idx <= 255) palette[idx] = paletteDefault[idx];
        }
      ++fullGen;
      return;
    case 110: fg = fgDefault; ++fullGen; return;
    case 111: bg = bgDefault; ++fullGen; return;
    // The colour and the flag saying whether one is set are restored together, because OscColor
    // uses the flag to decide what to report.
    case 112: cursorColor = cursorDefault; hasCursorColor = hasCursorDefault; ++fullGen; return;
    case 133: Osc133(args); return;
    case 777: Osc777(args); return;
    default: return;
  }
}

void Terminal::OscColor(int which, const std::string& args, uint8_t term) {
  // OSC 10;?;? may ask for several in a row, each for the next colour.
  int code = which;
  for (auto part : Split(args, ';')) {
    if (code > 12) break;
    GhosttyColorRgb* target = code == 10 ? &fg : code == 11 ? &bg : &cursorColor;
    if (part == "?") {
      GhosttyColorRgb v = *target;
      // Without a cursor colour of its own, the foreground is reported instead.
      if (code == 12 && !hasCursorColor) v = fg;
      Reply("\x1b]" + Num(static_cast<uint64_t>(code)) + ";" + ColorReply(v) + (term == 0x07 ? "\x07" : "\x1b\\"));
    } else if (ParseColorSpec(part, *target)) {
      if (code == 12) hasCursorColor = true;
      ++fullGen;
    }
    // The code advances even when a part is malformed, so later parts keep their meaning.
    // "10;?;#000000" reports the foreground and sets the background.
    ++code;
  }
}

// Sets the link that the cursor carries, with 0 for none. The URI is everything after the first
// semicolon, so it may contain semicolons itself. An empty URI ends the link.
void Terminal::Osc8(const std::string& args) {
  CursorState& c = scr->cur;
  size_t semi = args.find(';');
  if (semi == std::string::npos) return;
  std::string params = args.substr(0, semi), uri = args.substr(semi + 1);
  if (uri.empty()) {
    c.link = 0;
    return;
  }
  if (uri.size() > kMaxUri || params.size() > kMaxUri || !Printable(uri)) {
    // A refused URI also ends the current link, so text that follows is not attached to the
    // previous one.
    c.link = 0;
    return;
  }
  std::string id;
  for (auto kv : Split(params, ':'))
    if (kv.rfind("id=", 0) == 0) id = std::string(kv.substr(3));
  c.link = LinkId(std::move(uri), std::move(id));
}

// Records shell prompt marks on the cursor's row and in promptState: 1 after a prompt starts, 2
// for typed input, 3 for command output and 0 once the command is done. An unknown kind returns
// before the row is touched.
void Terminal::Osc133(const std::string& args) {
  if (args.empty()) return;
  char kind = args[0];
  // Skips the kind letter and the separator, so "A;k=s" leaves "k=s". A size of 2 is enough, as
  // substr accepts a start equal to the length.
  std::string_view opts = args.size() > 1 ? std::string_view(args).substr(2) : std::string_view();
  bool secondary = false;
  for (auto kv : Split(opts, ';'))
    if (kv == "k=s" || kv == "k=c") secondary = true;
  Row& r = scr->active(scr->cur.y);
  switch (kind) {
    case 'A':
    case 'N':
    case 'P':
      r.prompt = secondary ? GHOSTTY_ROW_SEMANTIC_PROMPT_CONTINUATION : GHOSTTY_ROW_SEMANTIC_PROMPT;
      promptState = 1;
      break;
    case 'B':
    case 'I':
      promptState = 2;
      break;
    case 'C':
      // Output starting at a row's start: the row the newline after the command opened is output.
      if (scr->cur.x == 0 && r.prompt == GHOSTTY_ROW_SEMANTIC_PROMPT_CONTINUATION) r.prompt = 0;
      promptState = 3;
      break;
    case 'D':
      promptState = 0;
      break;
    default:
      return;
  }
  Touch(r);
}

// Handles two uses of one number: "4;state;progress" is a progress report, and other text is a
// notification body without a title.
void Terminal::Osc9(const std::string& args) {
  if (args.rfind("4;", 0) == 0) {
    auto parts = Split(std::string_view(args).substr(2), ';');
    // Progress stays -1 if it is missing or not a number. The clamp to -1 through 100 below also
    // makes it fit int8_t: "4;1;250" reports 100.
    int state = 0, progress = -1;
    std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), state);
    if (parts.size() > 1) std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), progress);
    if (state < 0 || state > 4) return;
    GhosttyTerminalProgressReport rep{sizeof rep, state, static_cast<int8_t>(std::clamp(progress, -1, 100))};
    if (onProgress) onProgress(reinterpret_cast<GhosttyTerminal>(this), userdata, &rep);
    return;
  }
  if (!onNotify || args.empty() || args.size() > kMaxTitle * 4) return;
  // OSC 9;<digit>;... are other extensions, not notifications.
  if (args.size() >= 2 && args[0] >= '0' && args[0] <= '9' && args[1] == ';') return;
  // The body points into args, so it is valid only while the callback runs.
  GhosttyTerminalDesktopNotification n{sizeof n, {nullptr, 0}, {reinterpret_cast<const uint8_t*>(args.data()), args.size()}};
  onNotify(reinterpret_cast<GhosttyTerminal>(this), userdata, &n);
}

void Terminal::Osc777(const std::string& args) {
  // The limit of three parts keeps semicolons in the body: "notify;Build;a;b" gives the title
  // "Build" and the body "a;b". The body may be left out.
  auto parts = Split(args, ';', 3);
  if (parts.size() < 2 || parts[0] != "notify" || !onNotify) return;
  std::string_view title = parts[1], body = parts.size() > 2 ? parts[2] : std::string_view();
  if (title.size() > kMaxTitle || body.size() > kMaxTitle * 4) return;
  GhosttyTerminalDesktopNotification n{sizeof n, {reinterpret_cast<const uint8_t*>(title.data()), title.size()},
                                       {reinterpret_cast<const uint8_t*>(body.data()), body.size()}};
  onNotify(reinterpret_cast<GhosttyTerminal>(this), userdata, &n);
}

namespace {

// What the read callback answered while it ran.
struct ReadAnswer {
  bool answered = false;
  bool granted = false;
  std::string text;
};

// Passed to the owner as a plain function pointer, so it finds its ReadAnswer through req->ctx. It
// copies the text out of the reply. If several text/plain entries carry data, the last one wins.
void OnReadReply(const GhosttyClipboardRead* req, const GhosttyClipboardReadReply* rep) {
  auto* a = static_cast<ReadAnswer*>(req->ctx);
  if (!a || !rep) return;
  a->answered = true;
  a->granted = rep->result == 0;
  for (size_t i = 0; i < rep->contents_len && rep->contents; ++i) {
    const auto& c = rep->contents[i];
    std::string_view mime(reinterpret_cast<const char*>(c.mime.ptr), c.mime.ptr ? c.mime.len : 0);
    if (mime == "text/plain" && c.data.ptr) a->text.assign(reinterpret_cast<const char*>(c.data.ptr), c.data.len);
  }
}

// OSC 52 sends nothing back after a write, but the request still carries a callable reply
// function.
void OnWriteReply(const GhosttyClipboardWrite*, const GhosttyClipboardWriteReply*) {}

}  // namespace

// OSC 52 ; selections ; data: a base64 text sets the clipboard; "?" asks for
// it. A read is answered only when the owner answers while its callback
// runs; otherwise the program gets the empty (refused) answer at once.
void Terminal::Osc52(const std::string& args, uint8_t term) {
  size_t semi = args.find(';');
  if (semi == std::string::npos) return;
  std::string sel = args.substr(0, semi), data = args.substr(semi + 1);
  // The selection string is echoed in the reply, so it is limited to 16 known selection
  // characters; anything else drops the command.
  if (sel.size() > 16 || sel.find_first_not_of("cpqs01234567") != std::string::npos) return;
  if (sel.empty()) sel = "s0";
  // Location 1 is chosen only if the primary selection is named and the clipboard is not: "p"
  // gives 1, while "pc", "c" and "s0" give 0.
  const int32_t location = sel.find('p') != std::string::npos && sel.find('c') == std::string::npos ? 1 : 0;
  const std::string terminator = term == 0x07 ? "\x07" : "\x1b\\";
  auto* self = reinterpret_cast<GhosttyTerminal>(this);
  if (data == "?") {
    // The request points at this local, so the answer must arrive before onClipRead returns. If it
    // does not, answered stays false and the reply carries no data.
    ReadAnswer answer;
    if (onClipRead) {
      static const char kPlain[] = "text/plain";
      GhosttyString mime{reinterpret_cast<const uint8_t*>(kPlain), sizeof kPlain - 1};
      GhosttyClipboardRead req{};
      req.size = sizeof req;
      req.location = location;
      req.mimes = &mime;
      req.mimes_len = 1;
      req.ctx = &answer;
      req.reply = &OnReadReply;
      onClipRead(self, userdata, &req);
    }
    Reply("\x1b]52;" + sel + ";" + (answer.answered && answer.granted ? Base64(answer.text) : "") + terminator);
    return;
  }
  if (!onClipWrite) return;
  std::string text;
  // A bad byte drops the whole write, so text decoded before it does not reach the clipboard.
  if (!Unbase64(data, text)) return;
  static const char kPlain[] = "text/plain";
  // The content points into text, and the request points at the content. All are locals, valid
  // only while onClipWrite runs.
  GhosttyClipboardContent content{{reinterpret_cast<const uint8_t*>(kPlain), sizeof kPlain - 1},
                                  {reinterpret_cast<const uint8_t*>(text.data()), text.size()}};
  GhosttyClipboardWrite req{};
  req.size = sizeof req;
  req.location = location;
  req.contents = &content;
  req.contents_len = 1;
  req.granted = true;
  req.reply = &OnWriteReply;
  onClipWrite(self, userdata, &req);
}

// The payload is not interpreted and gets no reply.
void Terminal::DcsDispatch() { canJoin = false; }

}  // namespace ghostty
