/*
 * Turns a terminal's screens into plain text, or into VT sequences that rebuild them in another
 * terminal. Format appends to one string: for a snapshot the size and any hidden primary screen,
 * then the rows through FormatRows, then the state the options ask for, such as modes, tab stops
 * and scroll region. The cursor comes last because the earlier steps move it. Sgr supplies the
 * style sequences, and Export hands a finished string to C callers as their own memory.
 */
#include "format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ghostty {
namespace {

// Kinds other than 1 and 2 add nothing, which leaves the default color. Index 9 as foreground
// gives ;38:5:9; the empty field in the RGB form is the color space.
void ColorParams(std::string& s, const char* prefix, const Color& c) {
  if (c.kind == 1) s += std::string(";") + prefix + ":5:" + std::to_string(c.index);
  else if (c.kind == 2)
    s += std::string(";") + prefix + ":2::" + std::to_string(c.r) + ":" + std::to_string(c.g) + ":" + std::to_string(c.b);
}

}  // namespace

// Starts with a reset, so the result describes the whole style and does not depend on what was set
// before. Bold with foreground index 1 is ESC [0;1;38:5:1m.
std::string Sgr(const Style& st) {
  std::string s = "\x1b[0";
  if (st.flags & kBold) s += ";1";
  if (st.flags & kFaint) s += ";2";
  if (st.flags & kItalic) s += ";3";
  if (st.underline == 1) s += ";4";
  else if (st.underline) s += ";4:" + std::to_string(st.underline);
  if (st.flags & kBlink) s += ";5";
  if (st.flags & kInverse) s += ";7";
  if (st.flags & kInvisible) s += ";8";
  if (st.flags & kStrike) s += ";9";
  if (st.flags & kOverline) s += ";53";
  ColorParams(s, "38", st.fg);
  ColorParams(s, "48", st.bg);
  ColorParams(s, "58", st.ul);
  return s + "m";
}

// The copy comes from malloc and belongs to the caller. The closing NUL is not counted in *len,
// and on failure neither output is touched.
GhosttyResult Export(const std::string& s, uint8_t** out, size_t* len) {
  auto* p = static_cast<uint8_t*>(std::malloc(s.size() + 1));
  if (!p) return GHOSTTY_OUT_OF_MEMORY;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = 0;
  *out = p;
  *len = s.size();
  return GHOSTTY_SUCCESS;
}

namespace {

bool FormatRows(Terminal& t, Screen& screen, const FormatOptions& o, std::string& out) {
  auto& rows = screen.rows;
  // The screen must have at least one row, or size() - 1 would wrap around.
  size_t first = 0, last = rows.size() - 1;
  uint16_t x0 = 0, x1 = static_cast<uint16_t>(t.cols - 1);
  bool rect = false;
  if (o.selection) {
    size_t a, b;
    // Selections name rows by id, and a row that can no longer be found ends the call before
    // anything is appended.
    if (!t.FindRow(o.selection->start.rowId, &a) || !t.FindRow(o.selection->end.rowId, &b)) return false;
    x0 = o.selection->start.x;
    x1 = o.selection->end.x;
    // A selection made backwards is turned round, row and column together. For a rectangle the
    // columns may then need sorting too: from row 5, column 2 to row 2, column 8 becomes rows 2 to
    // 5 with columns 8 and 2, then 2 to 8.
    if (a > b || (a == b && x0 > x1)) {
      std::swap(a, b);
      std::swap(x0, x1);
    }
    first = a;
    last = b;
    rect = o.selection->rect;
    if (rect && x0 > x1) std::swap(x0, x1);
  }
  // Style and link carry over from row to row, so a sequence is written only where they change. 0
  // is the default style and no link.
  uint16_t curStyle = 0;
  uint32_t curLink = 0;
  std::vector<std::string> lines;
  std::string line;
  std::vector<bool> joinNext;
  for (size_t i = first; i <= last; ++i) {
    const Row& r = rows[i];
    int from = 0, to = t.cols - 1;
    if (rect) {
      from = x0;
      to = x1;
    } else {
      if (i == first) from = x0;
      if (i == last) to = x1;
    }
    // The line may already hold an unwrapped row before this one; trimming must stop here.
    size_t mark = line.size();
    if (o.vt)  // trailing blank cells need no bytes: the cursor is placed at the end
      while (to >= from) {
        Cell c = r.cell(static_cast<size_t>(to));
        if (c.cp != 0 || c.style != 0 || c.link != 0) break;
        --to;
      }
    for (int x = from; x <= to; ++x) {
      Cell c = r.cell(static_cast<size_t>(x));
      // Spacers belong to a wide character, which is written from its own cell.
      if (c.wide == GHOSTTY_CELL_WIDE_SPACER_TAIL || c.wide == GHOSTTY_CELL_WIDE_SPACER_HEAD) continue;
      if (o.vt && o.style && c.style != curStyle) {
        line += Sgr(t.StyleOf(c.style));
        curStyle = c.style;
      }
      if (o.vt && o.hyperlink && c.link != curLink) {
        line += "\x1b]8;";
        // Index 0, or one beyond the table, writes an empty URI, which ends the open link.
        if (c.link && c.link < t.links.size()) {
          if (!t.links[c.link].id.empty()) line += "id=" + t.links[c.link].id;
          line += ";" + t.links[c.link].uri;
        } else {
          line += ";";
        }
        line += "\x1b\\";
        curLink = c.link;
      }
      if (c.cp == 0) {
        // In a VT encoding an empty unstyled cell stays empty: the cursor
        // steps over it (never past the row's last text, trimmed above).
        if (o.vt && c.style == 0 && c.link == 0) {
          int run = 1;
          while (x + run <= to) {
            Cell n = r.cell(static_cast<size_t>(x + run));
            if (n.cp != 0 || n.style != 0 || n.link != 0 || n.wide == GHOSTTY_CELL_WIDE_SPACER_TAIL ||
                n.wide == GHOSTTY_CELL_WIDE_SPACER_HEAD)
              break;
            ++run;
          }
          line += run == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(run) + "C";
          // The loop's own ++x takes the last step: a run of 3 from column 5 sets x to 7 and goes
          // on at 8.
          x += run - 1;
          continue;
        }
        // A styled or linked blank must be a real space to show its background or link; plain text
        // needs it to keep columns aligned.
        line.push_back(' ');
        continue;
      }
      AppendUtf8(line, c.cp);
      if (c.grapheme)
        if (auto* tail = r.tail(static_cast<uint16_t>(x)))
          for (char32_t cp : *tail) AppendUtf8(line, cp);
    }
    bool soft = r.wrap && !rect && i != last;
    // Trailing blanks go at line ends; a soft-wrapped row's spaces are text.
    if (o.trim && !o.vt && !(o.unwrap && soft))
      while (line.size() > mark && line.back() == ' ') line.pop_back();
    // Leaves the line open so that the next row is appended to it. The last row is never soft, so
    // the text always gets stored.
    if (o.unwrap && soft) continue;
    lines.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(std::move(line));
  if (o.trim)
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // In a terminal LF alone may move down without returning to column 1.
  const char* sep = o.vt ? "\r\n" : "\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  if (o.vt && o.style && curStyle != 0) out += "\x1b[0m";
  if (o.vt && o.hyperlink && curLink != 0) out += "\x1b]8;;\x1b\\";
  return true;
}

}  // namespace

// Returns false when a selected row is gone. Nothing has been appended then, since the snapshot
// part is written only without a selection.
bool Format(Terminal& t, const FormatOptions& o, std::string& out) {
  // A whole-terminal VT encoding with modes is a snapshot: it names its size
  // first, and holds the primary screen under an active alternate one.
  const bool snapshot = o.vt && o.modes && !o.selection;
  if (snapshot) {
    out += "\x1b[8;" + std::to_string(t.rowsN) + ";" + std::to_string(t.cols) + "t";
    if (t.scr->alt) {
      FormatOptions p = o;
      p.selection.reset();
      if (!FormatRows(t, t.primary, p, out)) return false;
      const CursorState& c = t.primary.cur;
      // Mode 1049 saves the cursor as it switches screens, so the primary cursor must be placed
      // first. The final home puts the alternate rows at the top.
      out += "\x1b[" + std::to_string(c.y + 1) + ";" + std::to_string(c.x + 1) + "H\x1b[?1049h\x1b[H";
    }
  }
  if (!FormatRows(t, *t.scr, o, out)) return false;
  if (!o.vt) return true;
  if (o.palette) {
    for (int i = 0; i < 256; ++i) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "\x1b]4;%d;rgb:%02x/%02x/%02x\x1b\\", i, t.palette[i].r, t.palette[i].g, t.palette[i].b);
      out += buf;
    }
  }
  if (o.modes) {
    for (auto& [m, on] : t.modes) {
      // Origin mode (6) is left to the cursor step at the end.
      if (m == 47 || m == 1047 || m == 1049 || m == 2026 || m == 6) continue;  // screens and holds are not replayed
      bool def = t.modeDefaults.count(m) ? t.modeDefaults.at(m) : false;
      // Modes at their default are not written; one without a recorded default counts as off.
      if (on == def) continue;
      // The mask takes off the ANSI flag, and such modes are sent without the "?": mode 20 is ESC
      // [20h.
      if (m & GHOSTTY_MODE_ANSI) out += "\x1b[" + std::to_string(m & 0x7FFF) + (on ? "h" : "l");
      else out += "\x1b[?" + std::to_string(m) + (on ? "h" : "l");
    }
  }
  if (o.keyboard && t.scr->kittyFlags.back()) out += "\x1b[=" + std::to_string(t.scr->kittyFlags.back()) + ";1u";
  if (o.keyboard && t.modifyOtherKeys) out += "\x1b[>4;" + std::to_string(t.modifyOtherKeys) + "m";
  if (o.pwd && !t.pwd.empty()) out += "\x1b]7;" + t.pwd + "\x1b\\";
  if (o.tabstops) {
    // Clears all stops first, so that the receiver's own defaults do not remain among the ones set
    // here.
    out += "\x1b[3g";
    for (int x = 0; x < t.cols; ++x)
      if (t.tabs[static_cast<size_t>(x)]) out += "\x1b[" + std::to_string(x + 1) + "G\x1bH";
  }
  // Rows count from 0 here and from 1 in the sequence: top 2 and bottom 20 give ESC [3;21r.
  if (o.region && (t.top != 0 || t.bottom != t.rowsN - 1))
    out += "\x1b[" + std::to_string(t.top + 1) + ";" + std::to_string(t.bottom + 1) + "r";
  if (o.cursor) {
    const CursorState& c = t.scr->cur;
    if (o.style && c.style) out += Sgr(c.pen);
    if (t.scr->cur.origin) out += "\x1b[?6h";
    // In origin mode rows count from the region's top: y 5 with top 2 is sent as row 4.
    int y = c.origin ? c.y - t.top : c.y;
    out += "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(c.x + 1) + "H";
  }
  return true;
}

}  // namespace ghostty
