/*
 * Turns the state of a terminal emulator into escape sequences that make a receiving terminal show
 * the same screen, history, images and modes. Frame() takes the lock and calls frame(), which
 * reads the rows, works out from row identities how far the screen scrolled, and picks restart(),
 * write() or redraw(); images() and state() follow, with the cursor last. A Mirror remembers what
 * it has sent, so those fields must change together with the bytes written. readLine() makes a
 * row's text, and row() fits it to its place on the receiver. Reading history moves the emulator's
 * viewport, so those helpers return it to the bottom.
 */
#include "ruvo/plugins/terminal/mirror.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "ruvo/plugins/terminal/font.h"
#include "ruvo/plugins/terminal/internal/vt/encoders.h"
#include "ruvo/plugins/terminal/internal/vt/images.h"
#include "ruvo/plugins/terminal/load.h"
#include "ruvo/plugins/terminal/terminal.h"

namespace ruvo::plugins::terminal {

using namespace std::chrono_literals;

namespace {

// Indexed by a row's prompt value. row() uses entries 1 and 2 for a continued row that starts with
// a wide character, where the mark has to follow the text.
constexpr const char* kPromptStart[3] = {"", "\33]133;P\7", "\33]133;P;k=c\7"};
// Private modes copied to the receiver by state(). Mode 2026 is not among them: Frame() acts on it
// by holding frames back. Mode 2027 is also sent by frame(), ahead of the rows.
constexpr int kMirroredModes[] = {1, 66, 67, 1035, 1036, 1039, 1004, 1007, 2004, 2027,
                                  9, 1000, 1002, 1003, 1005, 1006, 1015, 1016, 5};
// The tracking modes compete for one setting in a receiver, and so do the formats below, so the
// order in which they are set matters; see mouseLast().
constexpr int kTracking[] = {9, 1000, 1002, 1003};
constexpr int kFormats[] = {1005, 1006, 1015, 1016};
// Indexed by the emulator's shape number, which state() checks against 0 to 33 first.
constexpr const char* kPointerShapes[34] = {
    "default",     "context-menu", "help",      "pointer",     "progress",    "wait",       "cell",
    "crosshair",   "text",         "vertical-text", "alias",   "copy",        "move",       "no-drop",
    "not-allowed", "grab",         "grabbing",  "all-scroll",  "col-resize",  "row-resize", "n-resize",
    "e-resize",    "s-resize",     "w-resize",  "ne-resize",   "nw-resize",   "se-resize",  "sw-resize",
    "ew-resize",   "ns-resize",    "nesw-resize", "nwse-resize", "zoom-in",   "zoom-out"};

void utf8(std::string& b, uint32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form and become the replacement character.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    b += char(cp);
  } else if (cp < 0x800) {
    b += char(0xC0 | (cp >> 6));
    b += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    b += char(0xE0 | (cp >> 12));
    b += char(0x80 | ((cp >> 6) & 0x3F));
    b += char(0x80 | (cp & 0x3F));
  } else {
    b += char(0xF0 | (cp >> 18));
    b += char(0x80 | ((cp >> 12) & 0x3F));
    b += char(0x80 | ((cp >> 6) & 0x3F));
    b += char(0x80 | (cp & 0x3F));
  }
}

// Text a receiver puts inside an OSC: C0 controls, DEL and C1 controls are
// dropped, so the text cannot end the sequence or start another.
std::string oscSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls encoded in UTF-8: C2 80 .. C2 9F.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // The second byte goes with the first, as a continuation byte left alone would not be valid
      // UTF-8: "a", C2 9C, "b" becomes "ab".
      i++;
      continue;
    }
    out += char(c);
  }
  return out;
}

std::string base64(std::string_view in) {
  static constexpr char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  // One or two bytes may be left over; they are padded with zero bits and the group is filled up
  // with "=".
  if (i + 1 == in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Whether a receiver could add a cell starting with cp to the cell before,
// which ends with prev: zero-width code points join without clustering;
// with it, marks and joiners join anything, and Hangul syllable parts,
// regional indicator pairs, a pictograph after a joiner and anything after a
// prepended character join by the cluster rules. Over-answering only costs
// a few bytes.
bool mayJoin(uint32_t prev, uint32_t cp) {
  // Covers plain ASCII text without a property lookup.
  if (prev < 0xA0 && cp < 0xA0) return false;
  switch (u_charType(UChar32(cp))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return true;
    default:
      break;
  }
  const int c = u_getIntPropertyValue(UChar32(cp), UCHAR_GRAPHEME_CLUSTER_BREAK);
  if (c == U_GCB_EXTEND || c == U_GCB_ZWJ || c == U_GCB_SPACING_MARK) return true;
  // From here the pair decides: U+1100 followed by U+1161 joins into a Hangul syllable, while
  // U+1100 followed by a trailing consonant does not.
  switch (u_getIntPropertyValue(UChar32(prev), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_PREPEND:
      return true;
    case U_GCB_ZWJ:
      return u_hasBinaryProperty(UChar32(cp), UCHAR_EXTENDED_PICTOGRAPHIC);
    case U_GCB_REGIONAL_INDICATOR:
      // Indicators before prev are not counted, so the start of a second flag also answers yes, at
      // the cost of one repeated style.
      return c == U_GCB_REGIONAL_INDICATOR;
    case U_GCB_L:
      return c == U_GCB_L || c == U_GCB_V || c == U_GCB_LV || c == U_GCB_LVT;
    case U_GCB_V:
    case U_GCB_LV:
      return c == U_GCB_V || c == U_GCB_T;
    case U_GCB_LVT:
    case U_GCB_T:
      return c == U_GCB_T;
    default:
      return false;
  }
}

// Decides where a row's content ends. The right half of a wide character (Wide 2) counts, so the
// end falls after both of its columns.
bool cellDraws(const vt::Cell& c) {
  return c.Codepoint != 0 || c.Grapheme || c.HasBackground || c.Style != 0 || c.Wide == 2;
}

// Reads the row the render state is on.
mirrorLine readLine(vt::Terminal& term, vt::RenderState& rs, int viewportRow) {
  // The text built here assumes reset style and no open link at its start and leaves the same at
  // its end, so rows can be written in any order.
  mirrorLine l;
  const std::vector<vt::Cell>& cells = rs.RowCells();
  l.wrap = rs.RowWrapped();
  l.prompt = int(rs.RowPrompt());
  // The end is one past the last cell that draws, so "ab" on 80 columns gives 2. The blank tail is
  // not in the text: row() and History() pad or erase it as the wrap requires.
  for (size_t i = cells.size(); i > 0; i--)
    if (cellDraws(cells[i - 1])) {
      l.end = int(i);
      break;
    }
  if (!cells.empty()) {
    // The last column was left empty because a wide character did not fit and went to the next
    // row. Padding must leave the same gap.
    l.spacerHead = cells.back().Wide == 3;
    l.startsWide = cells.front().Wide == 1;
  }
  // Caches the escape sequence of each style number, so a style is looked up once per row.
  std::map<uint16_t, std::string> styles;
  std::string last = "\33[0m", uri;
  std::vector<uint32_t> graphemes;
  uint32_t prevLast = 0;  // the last code point of the cell written before
  for (int x = 0; x < l.end; x++) {
    const vt::Cell& c = cells[size_t(x)];
    // These columns hold no character of their own; a space written for them would shift the rest
    // of the row.
    if (c.Wide == 2 || c.Wide == 3) continue;
    std::string st;
    // A cell with only a background carries the colour itself rather than through a style number,
    // and a palette index sits in the R field. It is written as a space in that colour.
    if (c.HasBackground && c.Codepoint == 0 && !c.Grapheme) {
      vt::Style only;
      if (c.Palette) only.BG = {1, c.Background.R, {}};
      else only.BG = {2, 0, c.Background};
      st = only.SGR();
    } else if (c.Style == 0) {
      st = "\33[0m";
    } else {
      auto it = styles.find(c.Style);
      if (it == styles.end()) it = styles.emplace(c.Style, rs.CellStyle(x).SGR()).first;
      st = it->second;
    }
    uint32_t first = ' ';
    graphemes.clear();
    if (c.Grapheme) {
      rs.CellGraphemes(x, graphemes);
      if (!graphemes.empty()) first = graphemes.front();
    } else if (c.Codepoint != 0) {
      first = uint32_t(c.Codepoint);
    }
    // A cell the emulator started after a control sequence may begin with a
    // code point that would join the cell before when written right after
    // it: any control sequence between them keeps the cells apart, so the
    // style is written again.
    if (st != last || (prevLast != 0 && mayJoin(prevLast, first))) {
      l.vt += st;
      last = st;
    }
    std::string link;
    if (c.Hyperlink) {
      auto [ref, ok] = term.CellAt(x, viewportRow);
      if (ok) link = oscSafe(term.Hyperlink(ref));
    }
    if (link != uri) {
      // With an empty link this is the sequence that closes the open one, so the same line opens,
      // switches and closes.
      l.vt += "\33]8;;" + link + "\33\\";
      uri = link;
    }
    if (c.Grapheme) {
      for (uint32_t cp : graphemes) {
        utf8(l.vt, cp);
        prevLast = cp;
      }
    } else if (c.Codepoint != 0) {
      utf8(l.vt, uint32_t(c.Codepoint));
      prevLast = uint32_t(c.Codepoint);
    } else {
      l.vt += ' ';
      prevLast = ' ';
    }
  }
  // Without these the next row written would inherit the link and the style.
  if (!uri.empty()) l.vt += "\33]8;;\33\\";
  if (last != "\33[0m") l.vt += "\33[0m";
  return l;
}

// The absolute index of the viewport's top row.
int64_t viewportTop(const vt::Terminal& term) { return int64_t(term.Scrollbar().Offset); }

// Whether absolute row a has the identity id.
bool rowAt(vt::Terminal& term, int64_t a, const vt::RowID& id) {
  // The viewport may stop short of row a near the bottom, so a is looked up by its distance from
  // the actual top: with a = 97 and top = 95 it is ids[2].
  term.ScrollToRow(a);
  const int64_t top = viewportTop(term);
  std::vector<mirrorLine> lines;
  std::vector<vt::RowID> ids;
  const bool read = readViewport(term, lines, &ids);
  term.ScrollToBottom();
  return read && a >= top && a - top < int64_t(ids.size()) && ids[size_t(a - top)] == id;
}

}  // namespace

// Returns exactly b - a rows, absolute rows a up to but not including b, or none when b is not
// above a. They are read a screenful at a time, rows that cannot be read come back empty at the
// end, and the viewport is left at the bottom.
std::vector<mirrorLine> readLines(vt::Terminal& term, int64_t a, int64_t b) {
  std::vector<mirrorLine> out;
  if (b <= a) return out;
  int rows = term.Size().second;
  int64_t want = a;
  term.ScrollToRow(a);
  int64_t lastTop = -1;
  while (want < b) {
    int64_t top = viewportTop(term);
    // A viewport that no longer moves has nothing new to show; without this check the loop would
    // not end.
    if (top == lastTop) break;
    lastTop = top;
    std::vector<mirrorLine> lines;
    if (!readViewport(term, lines, nullptr)) break;
    // The last step may move by less than a screen and show rows again. With 24 rows and tops 40
    // then 50, rows 50 to 63 are already taken, so copying resumes at i = 14 with row 64.
    for (size_t i = 0; i < lines.size() && want < b; i++)
      if (top + int64_t(i) == want) {
        out.push_back(std::move(lines[i]));
        want++;
      }
    term.ScrollBy(rows);
  }
  term.ScrollToBottom();
  while (int64_t(out.size()) < b - a) out.emplace_back();
  return out;
}

// What sent_ stores for a row: the wrap flag, the prompt value, then the text. The second byte is
// read back by write() and redraw() as the receiver's old prompt mark. A key is never empty, so an
// empty entry in sent_ stands for a row with nothing known on it.
std::string mirrorLine::key() const {
  std::string k;
  k.reserve(vt.size() + 2);
  k += char(wrap ? 1 : 0);
  k += char(uint8_t(prompt));
  k += vt;
  return k;
}

// Appends to lines and, if given, ids, keeping the two parallel. On false nothing has been
// appended.
bool readViewport(vt::Terminal& term, std::vector<mirrorLine>& lines, std::vector<vt::RowID>* ids) {
  auto rs = vt::RenderState::New();
  if (!rs.ok()) return false;
  if ((*rs)->Update(term)) return false;
  (*rs)->Rows();
  // Viewport row number, which readLine() needs to look up hyperlinks.
  int y = 0;
  while ((*rs)->NextRow()) {
    lines.push_back(readLine(term, **rs, y++));
    if (ids) ids->push_back((*rs)->RowID());
  }
  return true;
}

Mirror::~Mirror() { Close(); }

// Makes the next frame go through restart(). The clustering flag returns to off because a new
// receiver starts that way.
void Mirror::Reset() {
  auto l = t_->lock();
  started_ = false;
  clusters_ = false;
}

// Can be called again, as the destructor does. The session lists its mirrors by raw pointer, so
// the entry must go before the object does.
void Mirror::Close() {
  auto l = t_->lock();
  if (closed_) return;
  closed_ = true;
  clipOut_.clear();
  std::erase(t_->mirrors_, this);
}

// The second value is true when the frame was held back and should be asked for again; an empty
// text with false means nothing to send.
std::pair<std::string, bool> Mirror::Frame() {
  auto l = t_->lock();
  vt::Terminal* term = t_->term_.get();
  if (!term || closed_) return {};
  if (term->Mode(2026)) {
    auto [held, since] = t_->hold();
    // The hold lasts at most a second, so a program that never ends its synchronized update cannot
    // freeze the receiver.
    if (held && t_->clock_.Now() - since < 1s) return {"", true};
  }
  std::string b;
  frame(b, *term);
  return {std::move(b), false};
}

// Must be called with the session locked. The order is fixed: rows, then the images placed over
// them, then the state, which puts the cursor back. If the rows cannot be read it returns before
// any remembered field has changed, so the next frame can try again.
void Mirror::frame(std::string& b, vt::Terminal& term) {
  auto [cols, rows] = term.Size();
  const bool alt = term.AltScreen();
  const int64_t sbCount = int64_t(term.ScrollbackRows());
  // Rows are read through the viewport, so it has to show the live screen.
  if (!term.AtBottom()) term.ScrollToBottom();
  std::vector<mirrorLine> lines;
  std::vector<vt::RowID> ids;
  vt::CursorState cur;
  {
    // Done here rather than by readViewport() because the cursor must come from the same update as
    // the rows.
    auto rs = vt::RenderState::New();
    if (!rs.ok() || (*rs)->Update(term)) return;
    cur = (*rs)->Cursor();
    (*rs)->Rows();
    int y = 0;
    while ((*rs)->NextRow()) {
      lines.push_back(readLine(term, **rs, y++));
      ids.push_back((*rs)->RowID());
    }
  }
  // Absolute index of the screen's first row. The alternate screen has no history, so it counts
  // from 0.
  const int64_t sb = alt ? 0 : sbCount;
  // The rows are written under the receiver's grapheme clustering, which
  // decides whether a mark gets a cell of its own; the mode block comes
  // after them, so a change goes first. A receiver not yet told has it off.
  const bool clusters = term.Mode(vt::Mode(2027));
  if (clusters != clusters_) {
    b += clusters ? "\33[?2027h" : "\33[?2027l";
    clusters_ = clusters;
  }
  // A new size changes how lines wrap, so nothing sent before can be built on.
  if (!started_ || cols != cols_ || rows != rows_) {
    restart(b, term, lines, alt, sb);
  } else if (alt == alt_) {
    int64_t s = alt ? 0 : scrolled(term, ids, sbCount);
    // Rows that left the screen without reaching the history (a region
    // scrolled, the screen erased, lines deleted) cannot be read back: start
    // over. The history growing by less than the screen moved is either
    // such a loss or the history at its limit: in the latter the previous
    // top row begins the rows to send.
    if (s < 0 || s > sb || (s > sbCount - scrollback_ && !rowAt(term, sb - s, ids_.front()))) {
      restart(b, term, lines, alt, sb);
    } else if (s == 0) {
      // Nothing moved but the history shrank, so it was cleared and the receiver's has to go too.
      if (sbCount < scrollback_) b += "\33[3J";
      redraw(b, lines, cols);
    } else {
      // Here the whole present history is among the rows to send, so the receiver's old one is
      // dropped first.
      if (sbCount < scrollback_ && s >= sbCount) b += "\33[3J";
      // With 103 history rows and s = 3, rows 100 to 102 are put before the screen's own. Written
      // from the top, they scroll off the receiver's screen into its history.
      std::vector<mirrorLine> all = readLines(term, sb - s, sb);
      all.insert(all.end(), lines.begin(), lines.end());
      write(b, all, cols);
    }
  } else if (!alt && (sbCount != scrollback_ || ids.empty() || ids.front() != mainTop_)) {
    // The primary screen scrolled since its last frame: with the history at
    // its limit the count stays the same, but the top row is another.
    restart(b, term, lines, alt, sb);
  } else {
    if (alt) {
      b += "\33[?1049h";
      // ids_ still holds the previous frame's rows, so its front is the primary screen's top row
      // as last sent. It is kept with the sent rows to judge, on return, whether that screen has
      // moved.
      mainTop_ = ids_.empty() ? vt::RowID{} : ids_.front();
      main_ = std::move(sent_);
      sent_.assign(size_t(rows), "");
    } else {
      b += "\33[?1049l";
      // The receiver brings back its own primary screen, so the saved keys are true again and
      // redraw() sends only what differs.
      sent_ = std::move(main_);
      main_.clear();
    }
    redraw(b, lines, cols);
  }
  started_ = true;
  cols_ = cols;
  rows_ = rows;
  alt_ = alt;
  ids_ = std::move(ids);
  // Left alone on the alternate screen, so it still holds the count of the primary screen's last
  // frame for the comparison on return.
  if (!alt) scrollback_ = sbCount;
  images(b, term, alt, sb, rows);
  // The last argument tells state() whether rows or images were written, since those move the
  // receiver's cursor.
  state(b, term, cur, b.empty());
}

// Returns how many rows left the top of the screen since the last frame, or -1 if that cannot be
// told. If the present top row was at index 3 before, the screen moved by three. If it was not
// there at all, the old top row is searched for in the history, and the growth of the history is
// the last resort.
int64_t Mirror::scrolled(vt::Terminal& term, const std::vector<vt::RowID>& now, int64_t sbNow) {
  if (now.empty() || ids_.empty()) return -1;
  int64_t i = -1;
  for (size_t k = 0; k < ids_.size(); k++)
    if (ids_[k] == now.front()) {
      i = int64_t(k);
      break;
    }
  const int64_t d = sbNow - scrollback_;
  // The same row is on top although the history grew, so the growth is the better count.
  if (i == 0 && d > 0) return d;
  if (i >= 0) return i;
  int64_t past = scrolledPast(term, ids_.front(), sbNow);
  if (past > 0) return past;
  if (d > 0) return d;
  return -1;
}

// Walks up through the history a screenful at a time and returns how far above the screen the row
// lies, or -1: with 500 history rows and a match at 440 it returns 60. The viewport ends at the
// bottom again.
int64_t Mirror::scrolledPast(vt::Terminal& term, const vt::RowID& top, int64_t sb) {
  int rows = term.Size().second;
  int64_t found = -1, lastTop = -1;
  term.ScrollToBottom();
  for (;;) {
    term.ScrollBy(-int64_t(rows));
    int64_t vtop = viewportTop(term);
    if (vtop == lastTop) break;
    lastTop = vtop;
    std::vector<mirrorLine> lines;
    std::vector<vt::RowID> ids;
    if (!readViewport(term, lines, &ids)) break;
    for (size_t i = 0; i < ids.size(); i++) {
      int64_t abs = vtop + int64_t(i);
      // With a history shorter than a screen the viewport also shows rows of the live screen; a
      // match there does not count as scrolled off.
      if (abs < sb && ids[i] == top) {
        found = sb - abs;
        break;
      }
    }
    if (found >= 0 || vtop == 0) break;
  }
  term.ScrollToBottom();
  return found;
}

// Empties the receiver and sends everything again. Images belong to one screen, so each screen is
// entered in turn to delete its own, by placement and then by id, which also reaches images
// without a visible placement.
void Mirror::restart(std::string& b, vt::Terminal& term, const std::vector<mirrorLine>& lines, bool alt, int64_t sb) {
  b += "\33[?1049h\33_Ga=d,d=A,q=2\33\\";
  for (auto& [id, g] : imgs_[1].gens) b += fmt::format("\33_Ga=d,d=I,i={},q=2\33\\", id);
  b += "\33[?1049l\33_Ga=d,d=A,q=2\33\\";
  for (auto& [id, g] : imgs_[0].gens) b += fmt::format("\33_Ga=d,d=I,i={},q=2\33\\", id);
  // The style is reset before erasing because an erase may fill with the current background
  // colour.
  b += "\33[0m\33[H\33[2J\33[3J\33]133;C\7";
  modes_.clear();
  cursor_.clear();
  imgs_[0] = {};
  imgs_[1] = {};
  main_.clear();
  sent_.assign(lines.size(), "");
  const int cols = term.Size().first;
  if (alt) {
    // No row count equals -1, so leaving the alternate screen restarts again and sends the history
    // that is skipped here.
    scrollback_ = -1;
    b += "\33[?1049h";
    redraw(b, lines, cols);
    return;
  }
  // The full history and the screen go out as one run: 1000 history rows and a screen of 24 make
  // 1024 lines, of which the last 24 stay visible.
  std::vector<mirrorLine> all = readLines(term, 0, sb);
  all.insert(all.end(), lines.begin(), lines.end());
  write(b, all, cols);
}

// Writes the lines from the top of the receiver's screen downwards and lets the surplus scroll
// into its history. Only the lines that end up on the screen are remembered in sent_.
void Mirror::write(std::string& b, const std::vector<mirrorLine>& lines, int cols) {
  const size_t n = lines.size(), ns = sent_.size();
  const size_t first = n > ns ? n - ns : 0;  // the first line on the receiver's screen
  auto prevPrompt = [&](size_t screenRow) -> uint8_t {
    if (screenRow < ns && !sent_[screenRow].empty()) return uint8_t(sent_[screenRow][1]);
    return 0;
  };
  // Rows about to be overwritten as continuations. A row is written by
  // wrapping into it, which leaves its own wrap flag as it was: an erase
  // clears an old one first.
  for (size_t i = 1; i < std::min(n, ns); i++) {
    if (!lines[i - 1].wrap) continue;
    b += fmt::format("\33[{}H\33[2K", i + 1);
    const mirrorLine& l = lines[i];
    // row() cannot remove an old prompt mark from a continued row that starts with a wide
    // character, so it is ended here, while the cursor stands on that row.
    if (l.startsWide && l.end > 0 && l.prompt == 0 && prevPrompt(i) != 0)
      b += fmt::format("\33]133;C\7");
  }
  b += "\33[H";
  for (size_t i = 0; i < n; i++) {
    const bool cont = i > 0 && lines[i - 1].wrap;
    // Lines that scroll off get ns, an index outside sent_: their old mark reads as 0 and their
    // key is not stored.
    const size_t screenRow = i >= first ? i - first : ns;
    std::string k = row(b, lines[i], i + 1 < n ? &lines[i + 1] : nullptr, cont, prevPrompt(screenRow), cols);
    if (i >= first && screenRow < ns) sent_[screenRow] = std::move(k);
    // A wrapped line gets no line break. The next line's first character makes the receiver wrap
    // by itself, which sets the wrap flag there.
    if (i + 1 < n && !lines[i].wrap) b += "\r\n";
  }
}

// Sends only changed rows, but as whole groups of wrapped rows, because a wrap flag is set by
// writing on from one row into the next.
void Mirror::redraw(std::string& b, const std::vector<mirrorLine>& lines, int cols) {
  if (lines.size() != sent_.size()) sent_.assign(lines.size(), "");
  const size_t n = lines.size();
  size_t i = 0;
  while (i < n) {
    if (!sent_[i].empty() && sent_[i] == lines[i].key()) {
      i++;
      continue;
    }
    // Widens the change to its group, g to e. If rows 4 and 5 wrap and row 5 changed, rows 4 to 6
    // are written again.
    size_t g = i;
    while (g > 0 && lines[g - 1].wrap) g--;
    size_t e = g;
    while (e + 1 < n && lines[e].wrap) e++;
    for (size_t k = g + 1; k <= e; k++) {
      // The row is written by wrapping into it, which leaves its own wrap
      // flag as it was: an erase clears an old one first.
      b += fmt::format("\33[{}H\33[2K", k + 1);
      const mirrorLine& l = lines[k];
      uint8_t p = sent_[k].empty() ? 0 : uint8_t(sent_[k][1]);
      // Ends an old prompt mark that row() could not remove, as in write().
      if (l.startsWide && l.end > 0 && l.prompt == 0 && p != 0) b += fmt::format("\33[{}H\33]133;C\7", k + 1);
    }
    b += fmt::format("\33[{}H", g + 1);
    for (size_t k = g; k <= e; k++) {
      uint8_t p = sent_[k].empty() ? 0 : uint8_t(sent_[k][1]);
      sent_[k] = row(b, lines[k], lines[k].wrap && k + 1 < n ? &lines[k + 1] : nullptr, k > g, p, cols);
    }
    i = e + 1;
  }
}

// Writes one row from where the cursor stands: the start of the row, or the end of the row before
// when continued. p is the prompt mark the receiver's row had, so a stale one can be ended.
// Returns the key to store in sent_.
std::string Mirror::row(std::string& b, const mirrorLine& l, const mirrorLine* next, bool continued, uint8_t p,
                        int cols) {
  b += "\33[0m";
  bool marked = false;
  const char* held = nullptr;
  auto mark = [&] {
    if (l.prompt == 1) b += "\33]133;A\7";
    else if (l.prompt == 2) b += "\33]133;A;k=c\7";
    else if (p != 0) b += "\33]133;C\7";
    if (l.prompt == 1 || l.prompt == 2) marked = true;
  };
  if (!continued) {
    b += "\33[2K";
    mark();
  } else if (l.end == 0) {
    // A row without text has nothing to make the receiver wrap into it. The space does so, and the
    // return goes back to its first column.
    b += " \r";
    mark();
  } else if (l.prompt != p) {
    // The same space and return reach the new row before the mark is written, so the mark falls on
    // this row and not on the one before.
    if (!l.startsWide) {
      b += " \r";
      mark();
    } else if (l.prompt > 0 && l.prompt < 3) {
      held = kPromptStart[l.prompt];
      marked = true;
    }
  }
  b += l.vt;
  if (held) b += held;
  b += "\33[0m";
  int w = cols >= 1 ? cols : t_->size_.cols;
  if (l.wrap && next) {
    // A wrapped row is filled to its edge so that the next character wraps. Before a wide
    // character that did not fit, 80 columns are filled only to 79, and the receiver leaves the
    // same gap.
    if (l.spacerHead && next->startsWide) w--;
    for (int x = l.end; x < w; x++) b += ' ';
  } else if (l.end < w) {
    // Skipped on a full row: the cursor still stands on the last column there, and the erase would
    // take its character.
    b += "\33[K";
  }
  // Ends the mark, so that it does not carry over to the rows written next.
  if (marked) b += "\33]133;D\7";
  return l.key();
}

// Works in three passes: images that vanished or got new data, placements that are gone, then new
// placements. Each screen has its own record, chosen by alt.
void Mirror::images(std::string& b, vt::Terminal& term, bool alt, int64_t sb, int rows) {
  mirroredImages& m = imgs_[alt ? 1 : 0];
  std::vector<imageKey> fresh;
  std::map<imageKey, bool> seen;
  term.Placements([&](const vt::Placement& p) {
    imageKey k;
    k.img = p.ImageID;
    k.id = p.ID;
    k.z = p.Z;
    // A virtual placement shows through placeholder characters in the text, so it has a size but
    // no position.
    if (p.Virtual) {
      k.cols = p.ParamCols;
      k.rows = p.ParamRows;
      k.virtual_ = true;
    } else if (p.Visible) {
      // Absolute, so a placement that scrolls with the text keeps its key and is not sent again:
      // row 5 with 100 history rows and row 2 with 103 are both 105.
      k.row = sb + p.Row;
      k.col = p.Col;
      k.xoff = p.XOffset;
      k.yoff = p.YOffset;
      k.cols = p.ParamCols;
      k.rows = p.ParamRows;
      k.srcX = p.ParamSrcX;
      k.srcY = p.ParamSrcY;
      k.srcW = p.ParamSrcW;
      k.srcH = p.ParamSrcH;
      k.gr = std::max(p.Rows, 1);
    } else {
      return;
    }
    seen[k] = true;
    // A placement is made at the cursor, which cannot stand above the screen, so one whose top row
    // has scrolled off is not started.
    if (!m.placed.count(k) && (k.virtual_ || p.Row >= 0)) fresh.push_back(k);
  });
  for (auto it = m.gens.begin(); it != m.gens.end();) {
    // Generation 0 means the image no longer exists; another number than the recorded one means
    // its data was replaced.
    const uint64_t g = term.ImageGeneration(it->first);
    if (g == it->second) {
      ++it;
      continue;
    }
    const uint32_t id = it->first;
    for (auto p = m.placed.begin(); p != m.placed.end();) {
      if (p->first.img != id) {
        ++p;
        continue;
      }
      if (g != 0 && seen.count(p->first) && (p->first.virtual_ || p->first.row >= sb)) fresh.push_back(p->first);
      // A receiver may keep placements when an image's data is replaced:
      // they go before the image is placed again.
      if (g != 0) b += fmt::format("\33_Ga=d,d=i,i={},p={},q=2\33\\", id, p->second);
      p = m.placed.erase(p);
    }
    if (g == 0) {
      b += fmt::format("\33_Ga=d,d=I,i={},q=2\33\\", id);
      it = m.gens.erase(it);
    } else {
      ++it;
    }
  }
  for (auto p = m.placed.begin(); p != m.placed.end();) {
    const imageKey& k = p->first;
    // Placements that lie wholly in the history are kept, as not being reported there does not
    // mean they were removed. With 100 history rows, one of 4 rows at row 95 ends at 99 and stays.
    if (!seen.count(k) && (k.virtual_ || (k.row + k.gr > sb && k.row < sb + rows))) {
      b += fmt::format("\33_Ga=d,d=i,i={},p={},q=2\33\\", k.img, p->second);
      p = m.placed.erase(p);
    } else {
      ++p;
    }
  }
  for (const imageKey& k : fresh) {
    const uint64_t g = term.ImageGeneration(k.img);
    if (g == 0) continue;
    auto known = m.gens.find(k.img);
    // The data goes out once per generation, ahead of the first placement that needs it.
    if (known == m.gens.end() || known->second != g) {
      auto [img, ok] = term.Image(k.img);
      if (!ok) continue;
      sendImage(b, img);
      m.gens[k.img] = g;
    }
    if (k.virtual_) {
      // Keeps the program's own placement id, since the placeholder text can refer to it; other
      // placements get numbers from the mirror's counter.
      b += fmt::format("\33_Ga=p,U=1,i={},p={},c={},r={},z={},q=2\33\\", k.img, k.id, k.cols, k.rows, k.z);
      m.placed[k] = k.id;
    } else {
      const uint32_t n = ++placement_;
      b += fmt::format("\33[{};{}H", k.row - sb + 1, k.col + 1);
      b += fmt::format("\33_Ga=p,i={},p={},X={},Y={},x={},y={},w={},h={},c={},r={},z={},C=1,q=2\33\\", k.img, n,
                       k.xoff, k.yoff, k.srcX, k.srcY, k.srcW, k.srcH, k.cols, k.rows, k.z);
      m.placed[k] = n;
    }
  }
}

// Sends the pixels as 32-bit RGBA, compressed with zlib and encoded in base64. Nothing is placed
// yet; images() does that.
void sendImage(std::string& b, const vt::Image& img) {
  std::vector<uint8_t> px = decoded(img);
  // Worst-case size for the buffer; compress2() then stores the real size in cap.
  uLongf cap = compressBound(uLong(px.size()));
  std::string z(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &cap, px.data(), uLong(px.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    cap = 0;
  z.resize(cap);
  const std::string text = base64(z);
  constexpr size_t kPiece = 4096;
  size_t at = 0;
  bool first = true;
  // Runs at least once, so empty data still gives a complete command. A text of 10000 characters
  // goes out as 4096, 4096 and 1808, with m = 1, 1 and 0.
  do {
    std::string_view piece = std::string_view(text).substr(at, kPiece);
    at += piece.size();
    const int more = at < text.size() ? 1 : 0;
    if (first)
      b += fmt::format("\33_Ga=t,f=32,o=z,s={},v={},i={},q=2,m={};{}\33\\", img.Width, img.Height, img.ID, more,
                       piece);
    else
      b += fmt::format("\33_Gm={};{}\33\\", more, piece);
    first = false;
  } while (at < text.size());
}

void moveLast(std::vector<int>& list, int m) {
  auto it = std::find(list.begin(), list.end(), m);
  if (it == list.end()) return;
  list.erase(it);
  list.push_back(m);
}

// Orders the set modes so that the tracking mode and the format in effect come last, as the last
// one set wins in a receiver. The second value is a mode to reset afterwards, or 0. What is in
// effect is learned by encoding sample events and looking at the answers.
std::pair<std::vector<int>, int> mouseLast(const vt::Terminal& term, std::vector<int> set) {
  auto in = [&](const int* b, const int* e) {
    std::vector<int> out;
    for (int m : set)
      if (std::find(b, e, m) != e) out.push_back(m);
    return out;
  };
  std::vector<int> tracking = in(std::begin(kTracking), std::end(kTracking));
  std::vector<int> formats = in(std::begin(kFormats), std::end(kFormats));
  if (tracking.empty()) return {set, 0};
  auto enc = vt::MouseEncoder::New();
  if (!enc.ok()) return {set, 0};
  vt::MouseEncoder& e = **enc;
  constexpr vt::MouseAction press = 0, release = 1, motion = 2;
  auto probe = [&](bool held, vt::MouseAction a, int button, float x) {
    e.Sync(term, 3000, 100, 10, 10, 0, 0, held);
    return std::string(e.Encode(a, button, 0, x, 5));
  };
  // Asked from the mode that reports most to the one that reports least: motion without a button,
  // motion with one, a release, a press. The first event that gets an answer names the mode.
  int effective = 0;
  // Buttons as the encoder numbers them: 0 none, 1 the left one.
  if (!probe(false, motion, 0, 5).empty()) effective = 1003;
  else if (!probe(true, motion, 1, 15).empty()) effective = 1002;
  else if (!probe(false, release, 1, 5).empty()) effective = 1000;
  else if (!probe(false, press, 1, 5).empty()) effective = 9;
  // Tracking modes are set but no event is reported, so one of them is handed back to be reset
  // after the others are set.
  if (effective == 0) return {set, tracking.front()};
  moveLast(set, effective);
  int off = 0;
  if (!formats.empty()) {
    // Pixel 1505 is column 151 with cells 10 wide. An SGR answer holding 1505 means pixels (1016),
    // otherwise cells (1006). In the older form the column is sent as 151 + 32 = 183, which takes
    // two bytes in UTF-8, so 7 bytes mean 1005 and 6 mean the plain form.
    std::string r = probe(false, press, 1, 1505);
    int fmtMode = 0;
    if (r.rfind("\33[<", 0) == 0) fmtMode = r.find(";1505;") != std::string::npos ? 1016 : 1006;
    else if (r.rfind("\33[M", 0) == 0) fmtMode = r.size() >= 7 ? 1005 : 0;
    else if (!r.empty()) fmtMode = 1015;
    if (fmtMode != 0) moveLast(set, fmtMode);
    else off = formats.back();
  }
  e.Free();
  return {set, off};
}

// Sends only colours that differ from the defaults and resets the others, so the receiver keeps
// its own theme where the program changed nothing.
std::string programColors(const vt::Terminal& term) {
  const vt::TermColors now = term.Colors(false), def = term.Colors(true);
  std::string b;
  auto dyn = [&](const char* n, bool has, vt::RGB c, bool hasDef, vt::RGB d) {
    // The digit 1 before the number makes the reset: "10" becomes 110.
    if (!has || (hasDef && c == d)) b += fmt::format("\33]1{}\33\\", n);
    else b += fmt::format("\33]{};rgb:{:02x}/{:02x}/{:02x}\33\\", n, c.R, c.G, c.B);
  };
  dyn("10", now.HasForeground, now.Foreground, def.HasForeground, def.Foreground);
  dyn("11", now.HasBackground, now.Background, def.HasBackground, def.Background);
  dyn("12", now.HasCursor, now.Cursor, def.HasCursor, def.Cursor);
  // Resets the whole palette first, so entries the program has put back are restored as well.
  b += "\33]104\33\\";
  for (size_t i = 0; i < 256; i++) {
    const vt::RGB c = now.Palette[i];
    if (c == def.Palette[i]) continue;
    b += fmt::format("\33]4;{};rgb:{:02x}/{:02x}/{:02x}\33\\", i, c.R, c.G, c.B);
  }
  return b;
}

// Sends modes, colours, title and clipboard, each only when there is something new, and the cursor
// last, because everything before may have disturbed it.
void Mirror::state(std::string& b, vt::Terminal& term, const vt::CursorState& cur, bool frameEmpty) {
  std::string modes;
  std::vector<int> set;
  // Resets come before all sets, so that turning one mouse mode off cannot undo another that is
  // on.
  for (int m : kMirroredModes) {
    if (term.Mode(vt::Mode(m))) set.push_back(m);
    else modes += fmt::format("\33[?{}l", m);
  }
  auto [order, off] = mouseLast(term, set);
  for (int m : order) modes += fmt::format("\33[?{}h", m);
  if (off) modes += fmt::format("\33[?{}l", off);
  modes += fmt::format("\33[={};1u", term.KittyKeyboardFlags());
  modes += fmt::format("\33[>4;{}m", term.ModifyOtherKeys() ? 2 : 1);
  const int shape = term.MouseShape();
  if (shape >= 0 && shape < 34) modes += fmt::format("\33]22;{}\33\\", kPointerShapes[shape]);
  bool wrote = !frameEmpty;
  // The block is compared and sent as a whole, which keeps the order of the sets intact.
  if (modes != modes_) {
    b += modes;
    modes_ = std::move(modes);
    wrote = true;
  }
  std::string colors = programColors(term);
  if (colors != colors_) {
    b += colors;
    colors_ = std::move(colors);
    wrote = true;
  }
  const std::string title = oscSafe(term.Title());
  if (title != title_) {
    b += "\33]2;" + title + "\33\\";
    title_ = title;
    wrote = true;
  }
  for (const std::string& text : clipOut_) {
    b += "\33]52;c;" + base64(text) + "\33\\";
    wrote = true;
  }
  clipOut_.clear();
  // This queue belongs to the session, not the mirror: the first mirror to draw takes the
  // clipboard requests, so a single receiver is asked.
  for (bool primary : t_->clipForward_) {
    b += fmt::format("\33]52;{};?\33\\", primary ? "p" : "c");
    wrote = true;
  }
  t_->clipForward_.clear();

  const Options& o = t_->opts_;
  // The session's configured cursor, in the library's style numbers
  // (0 bar, 1 block, 2 underline).
  const int configured = o.Cursor == CursorBar ? 0 : o.Cursor == CursorUnderline ? 2 : 1;
  // Code 0 selects the receiver's default cursor, used while the program has left the configured
  // one alone.
  int code = 0;
  if (!(cur.Style == configured && cur.Blinking == !o.NoBlink)) {
    // The steady shapes are 2, 4 and 6 and the blinking ones are one less, so a blinking bar is 6
    // - 1 = 5.
    code = cur.Style == 2 ? 4 : cur.Style == 0 ? 6 : 2;
    if (cur.Blinking) code--;
  }
  std::string cursor = fmt::format("\33[0m\33[{};{}H\33[?25{}\33[{} q", cur.Y + 1, cur.X + 1,
                                   cur.Visible ? "h" : "l", code);
  // An unchanged cursor is still sent if anything was written before it.
  if (cursor == cursor_ && !wrote) return;
  b += cursor;
  cursor_ = std::move(cursor);
}

// The session's side.

base::Result<std::shared_ptr<Mirror>> Terminal::NewMirror() {
  if (terminal::Load()) return base::Error::New("terminal: libghostty-vt is not loaded");
  // The mirror is built from a shared pointer to the session, while the session lists only a raw
  // pointer, which Close() removes.
  std::shared_ptr<Mirror> m(new Mirror(shared_from_this()));
  std::lock_guard l(mu_);
  mirrors_.push_back(m.get());
  return m;
}

// Returns the primary screen's history and rows as text with escape sequences, ready to be written
// to a terminal of the same width. Empty on the alternate screen or without a terminal.
std::string Terminal::History() const {
  std::lock_guard l(mu_);
  if (!term_ || term_->AltScreen()) return "";
  vt::Terminal& term = *term_;
  const int64_t sb = int64_t(term.ScrollbackRows());
  const int rows = term.Size().second, cols = term.Size().first;
  std::vector<mirrorLine> all = readLines(term, 0, sb);
  std::vector<mirrorLine> screen;
  readViewport(term, screen, nullptr);
  all.insert(all.end(), screen.begin(), screen.end());
  (void)rows;
  if (all.empty()) return "";
  // Starts at the cursor's row and drops empty rows above it: with 100 history rows and the cursor
  // on row 5 it begins at 105. Rows below the cursor are left out.
  int64_t last = std::min<int64_t>(sb + term.Cursor().second, int64_t(all.size()) - 1);
  while (last >= 0 && all[size_t(last)].end == 0) last--;
  std::string b;
  for (int64_t i = 0; i <= last; i++) {
    const mirrorLine& l = all[size_t(i)];
    b += l.vt;
    b += "\33[0m";
    // A wrapped row is filled to the width and gets no line break, so the reader wraps it again at
    // the same place.
    if (l.wrap && i != last) {
      int w = cols;
      if (l.spacerHead && all[size_t(i + 1)].startsWide) w--;
      for (int x = l.end; x < w; x++) b += ' ';
    } else {
      b += "\r\n";
    }
  }
  return b;
}

}  // namespace ruvo::plugins::terminal
