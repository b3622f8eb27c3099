// The emulator's core: the row store, sizing and reflow, the byte parser,
// printing, cursor movement, scrolling, erasing, C0 controls and ESC
// sequences. CSI, OSC and DCS are handled in csi.cpp.
#include "terminal.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ghostty {

// ---------------------------------------------------------------- rows

const std::u32string* Row::tail(uint16_t x) const {
  for (auto& [c, t] : extra)
    if (c == x) return &t;
  return nullptr;
}

void Row::setTail(uint16_t x, std::u32string t) {
  for (auto& [c, s] : extra)
    if (c == x) {
      s = std::move(t);
      return;
    }
  extra.emplace_back(x, std::move(t));
}

void Row::dropTail(uint16_t x) {
  for (size_t i = 0; i < extra.size(); ++i)
    if (extra[i].first == x) {
      extra.erase(extra.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
}

size_t Row::bytes() const {
  size_t n = sizeof(Row) + cells.capacity() * sizeof(Cell);
  for (auto& e : extra) n += sizeof(e) + e.second.capacity() * sizeof(char32_t);
  return n;
}

// ---------------------------------------------------------------- row ring

RowRing::~RowRing() {
  for (size_t i = 0; i < n_; ++i) delete slots_[(head_ + i) & mask_];
  for (Row* r : spare_) delete r;
}

Row* RowRing::Take(Row&& r) {
  if (spare_.empty()) return new Row(std::move(r));
  Row* p = spare_.back();
  spare_.pop_back();
  *p = std::move(r);
  return p;
}

void RowRing::Give(Row* r) {
  if (spare_.size() < 8) {
    *r = Row{};
    spare_.push_back(r);
  } else {
    delete r;
  }
}

void RowRing::Grow() {
  std::vector<Row*> grown(std::max<size_t>(16, slots_.size() * 2));
  for (size_t i = 0; i < n_; ++i) grown[i] = slots_[(head_ + i) & mask_];
  slots_ = std::move(grown);
  head_ = 0;
  mask_ = slots_.size() - 1;
}

void RowRing::push_back(Row&& r) {
  if (n_ == slots_.size()) Grow();
  slots_[(head_ + n_) & mask_] = Take(std::move(r));
  ++n_;
}

Row& RowRing::emplace_back() {
  if (n_ == slots_.size()) Grow();
  Row* p;
  if (spare_.empty()) {
    p = new Row;
  } else {
    p = spare_.back();
    spare_.pop_back();
  }
  slots_[(head_ + n_) & mask_] = p;
  ++n_;
  return *p;
}

void RowRing::pop_front() {
  Give(slots_[head_]);
  head_ = (head_ + 1) & mask_;
  --n_;
}

void RowRing::pop_back() {
  Give(slots_[(head_ + n_ - 1) & mask_]);
  --n_;
}

void RowRing::clear() {
  while (n_ > 0) pop_back();
  head_ = 0;
}

void RowRing::Move(size_t from, size_t to) {
  Row* p = slots_[(head_ + from) & mask_];
  if (from < to)
    for (size_t i = from; i < to; ++i) slots_[(head_ + i) & mask_] = slots_[(head_ + i + 1) & mask_];
  else
    for (size_t i = from; i > to; --i) slots_[(head_ + i) & mask_] = slots_[(head_ + i - 1) & mask_];
  slots_[(head_ + to) & mask_] = p;
}

// ---------------------------------------------------------------- terminal

Terminal::Terminal(uint16_t c, uint16_t r) : cols(std::max<int>(c, 1)), rowsN(std::max<int>(r, 1)) {
  InitPalette();
  for (Screen* s : {&primary, &alternate})
    for (int y = 0; y < rowsN; ++y) s->rows.push_back(NewRow(cols, s));
  bottom = rowsN - 1;
  tabs.assign(static_cast<size_t>(cols), false);
  for (int x = 0; x < cols; x += 8) tabs[static_cast<size_t>(x)] = true;
  modeDefaults = {{7, true}, {25, true}, {12, true}};
  modes = modeDefaults;
  SyncModes();
}

void Terminal::InitPalette() {
  static const uint8_t base[16][3] = {
      {0x1d, 0x1f, 0x21}, {0xcc, 0x66, 0x66}, {0xb5, 0xbd, 0x68}, {0xf0, 0xc6, 0x74},
      {0x81, 0xa2, 0xbe}, {0xb2, 0x94, 0xbb}, {0x8a, 0xbe, 0xb7}, {0xc5, 0xc8, 0xc6},
      {0x66, 0x66, 0x66}, {0xd5, 0x4e, 0x53}, {0xb9, 0xca, 0x4a}, {0xe7, 0xc5, 0x47},
      {0x7a, 0xa6, 0xda}, {0xc3, 0x97, 0xd8}, {0x70, 0xc0, 0xb1}, {0xea, 0xea, 0xea}};
  for (int i = 0; i < 16; ++i) paletteDefault[i] = {base[i][0], base[i][1], base[i][2]};
  static const uint8_t steps[6] = {0, 95, 135, 175, 215, 255};
  for (int i = 0; i < 216; ++i)
    paletteDefault[16 + i] = {steps[i / 36], steps[(i / 6) % 6], steps[i % 6]};
  for (int i = 0; i < 24; ++i) {
    uint8_t v = static_cast<uint8_t>(8 + 10 * i);
    paletteDefault[232 + i] = {v, v, v};
  }
  std::memcpy(palette, paletteDefault, sizeof palette);
}

Row Terminal::NewRow(int width, Screen* owner) {
  Row r;
  if (!spare.empty()) {
    r = std::move(spare.back());
    spare.pop_back();
  }
  RenewRow(r, width, owner);
  return r;
}

void Terminal::RenewRow(Row& r, int width, Screen* owner) {
  // Storage for cluster tails is not kept: reused rows would hoard it.
  if (r.extra.capacity()) std::vector<std::pair<uint16_t, std::u32string>>().swap(r.extra);
  r.wrap = false;
  r.prompt = 0;
  // As assign would: storage of exactly `width` cells when it must grow.
  size_t w = static_cast<size_t>(width);
  if (r.cells.capacity() < w) {
    std::vector<Cell>().swap(r.cells);
    r.cells.reserve(w);
  }
  r.cells.resize(w);
  // A blank cell is all zero bytes.
  std::memset(static_cast<void*>(r.cells.data()), 0, r.cells.size() * sizeof(Cell));
  r.id = nextRowId++;
  r.gen = ++gen;
  r.owner = owner;
}

size_t Terminal::ViewportTop() const {
  size_t h = primary.history();
  if (scr->alt || atBottom) return scr->history();
  return std::min(viewTop, h);
}

void Terminal::ScrollViewport(int tag, int64_t value) {
  if (scr->alt) return;
  size_t h = primary.history();
  int64_t t = static_cast<int64_t>(ViewportTop());
  switch (tag) {
    case GHOSTTY_SCROLL_VIEWPORT_TOP: t = 0; break;
    case GHOSTTY_SCROLL_VIEWPORT_BOTTOM: t = static_cast<int64_t>(h); break;
    case GHOSTTY_SCROLL_VIEWPORT_DELTA: t += value; break;
    case GHOSTTY_SCROLL_VIEWPORT_ROW: t = value; break;
    default: return;
  }
  t = std::clamp<int64_t>(t, 0, static_cast<int64_t>(h));
  atBottom = static_cast<size_t>(t) == h;
  viewTop = static_cast<size_t>(t);
  ++fullGen;
}

Row* Terminal::FindRow(uint64_t id, size_t* index) {
  auto& rows = scr->rows;
  for (size_t i = rows.size(); i-- > 0;)
    if (rows[i].id == id) {
      if (index) *index = i;
      return &rows[i];
    }
  return nullptr;
}

std::optional<size_t> Terminal::RowIndex(const Row* r) const {
  auto& rows = scr->rows;
  for (size_t i = rows.size(); i-- > 0;)
    if (&rows[i] == r) return i;
  return std::nullopt;
}

void Terminal::TrimScrollback() {
  Screen& s = primary;
  while (s.history() > 0 && s.scrollbackBytes > scrollbackLimit) {
    s.scrollbackBytes -= std::min(s.scrollbackBytes, s.rows.front().bytes());
    if (spare.size() < 4) spare.push_back(std::move(s.rows.front()));
    s.rows.pop_front();
    if (!atBottom) {
      if (viewTop > 0) --viewTop;
      ++fullGen;
    }
    // The oldest rows are long out of the cache, and the next to leave is
    // read and then reused for a new row: fetch it and the row after ahead.
    if (s.rows.size() > 2) {
      __builtin_prefetch(&s.rows[1]);
      const Row& next = s.rows.front();
      const char* cells = reinterpret_cast<const char*>(next.cells.data());
      for (size_t off = 0; off < next.cells.size() * sizeof(Cell); off += 64) __builtin_prefetch(cells + off, 1);
    }
  }
}

namespace {
// The key's top bits, kept beside a style's id in its slot so most
// mismatches are told without reading the style.
uint32_t SlotTag(uint64_t key) { return static_cast<uint32_t>(key >> 48) << 16; }

uint64_t StyleKey(const Style& s) {
  uint64_t a, b;
  std::memcpy(&a, &s, 8);
  std::memcpy(&b, reinterpret_cast<const char*>(&s) + 8, 8);
  uint64_t h = a * 0x9E3779B97F4A7C15ull;
  h = (h ^ b) * 0x9E3779B97F4A7C15ull;
  h ^= reinterpret_cast<const uint8_t*>(&s)[16];
  // Products keep low bits of their factors, and palette colours have none:
  // mix the high bits down, since the index takes the low ones.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}
}  // namespace

uint16_t Terminal::StyleId(const Style& s) {
  if (s == Style{}) return 0;
  if (lastStyleId && s == lastStyle && lastStyleId < styles.size() && styles[lastStyleId] == s) return lastStyleId;
  uint64_t key = StyleKey(s);
  RecentStyle& recent = recentStyles[key % recentStyles.size()];
  uint16_t id;
  if (recent.id && recent.style == s) {
    id = recent.id;
  } else {
    id = StyleIdSlow(s, key);
    if (id) recent = {s, id};
  }
  lastStyle = s;
  lastStyleId = id;
  return id;
}

uint16_t Terminal::StyleIdSlow(const Style& s, uint64_t key) {
  if (!styleSlots.empty()) {
    size_t mask = styleSlots.size() - 1;
    uint32_t tag = SlotTag(key);
    for (size_t i = key & mask; styleSlots[i] != 0; i = (i + 1) & mask)
      if ((styleSlots[i] & 0xFFFF0000u) == tag && styles[styleSlots[i] & 0xFFFF] == s) return static_cast<uint16_t>(styleSlots[i]);
  }
  if (styles.size() >= 0xFFFF) {
    CollectTables();
    if (styles.size() >= 0xFFFF) return 0;  // every style is in use: fall back to the default
    return StyleIdSlow(s, key);
  }
  uint16_t id = static_cast<uint16_t>(styles.size());
  styles.push_back(s);
  IndexStyle(key, id);
  return id;
}

void Terminal::IndexStyle(uint64_t key, uint16_t id) {
  if (styles.size() * 2 > styleSlots.size()) {
    RebuildStyleIndex();  // enters every style, this one included
    return;
  }
  size_t mask = styleSlots.size() - 1;
  size_t i = key & mask;
  while (styleSlots[i] != 0) i = (i + 1) & mask;
  styleSlots[i] = SlotTag(key) | id;
}

void Terminal::RebuildStyleIndex() {
  size_t n = 64;
  while (n < styles.size() * 2) n *= 2;
  styleSlots.assign(n, 0);
  size_t mask = n - 1;
  for (size_t id = 1; id < styles.size(); ++id) {
    uint64_t key = StyleKey(styles[id]);
    size_t i = key & mask;
    while (styleSlots[i] != 0) i = (i + 1) & mask;
    styleSlots[i] = SlotTag(key) | static_cast<uint32_t>(id);
  }
  // Ids may have been renumbered.
  recentStyles.fill(RecentStyle{});
}

uint32_t Terminal::LinkId(std::string uri, std::string id) {
  // Links with an id are shared by every cell naming the same id and URI.
  if (!id.empty())
    for (uint32_t i = static_cast<uint32_t>(links.size()); i-- > 1;)
      if (links[i].id == id && links[i].uri == uri) return i;
  if (links.size() >= 0xFFFFFF) CollectTables();
  if (links.size() >= 0xFFFFFF) return 0;
  links.push_back({std::move(uri), std::move(id)});
  return static_cast<uint32_t>(links.size() - 1);
}

// Drops styles and links no cell uses any more, renumbering the rest.
void Terminal::CollectTables() {
  std::vector<int32_t> smap(styles.size(), -1), lmap(links.size(), -1);
  smap[0] = 0;
  lmap[0] = 0;
  auto markCursor = [&](CursorState& c) {
    if (c.style < smap.size()) smap[c.style] = 1;
    if (c.link < lmap.size()) lmap[c.link] = 1;
  };
  for (Screen* s : {&primary, &alternate}) {
    for (auto& r : s->rows)
      for (auto& c : r.cells) {
        smap[c.style] = 1;
        if (c.link < lmap.size()) lmap[c.link] = 1;
      }
    markCursor(s->cur);
    if (s->saved) markCursor(*s->saved);
  }
  std::vector<Style> ns;
  std::vector<Link> nl;
  for (size_t i = 0; i < styles.size(); ++i)
    if (smap[i] >= 0) {
      smap[i] = static_cast<int32_t>(ns.size());
      ns.push_back(styles[i]);
    }
  for (size_t i = 0; i < links.size(); ++i)
    if (lmap[i] >= 0) {
      lmap[i] = static_cast<int32_t>(nl.size());
      nl.push_back(links[i]);
    }
  auto fixCursor = [&](CursorState& c) {
    c.style = static_cast<uint16_t>(smap[c.style] < 0 ? 0 : smap[c.style]);
    c.link = static_cast<uint32_t>(lmap[c.link] < 0 ? 0 : lmap[c.link]);
  };
  for (Screen* s : {&primary, &alternate}) {
    for (auto& r : s->rows)
      for (auto& c : r.cells) {
        c.style = static_cast<uint16_t>(smap[c.style]);
        c.link = static_cast<uint32_t>(lmap[c.link]);
      }
    fixCursor(s->cur);
    if (s->saved) fixCursor(*s->saved);
  }
  styles = std::move(ns);
  links = std::move(nl);
  RebuildStyleIndex();
}

void Terminal::SyncModes() {
  autowrap = Mode(7);
  insert = Mode(GHOSTTY_MODE_ANSI | 4);
  clusters = Mode(2027);
  newline = Mode(GHOSTTY_MODE_ANSI | 20);
}

bool Terminal::Mode(uint16_t m) const {
  auto it = modes.find(m);
  return it != modes.end() && it->second;
}

void Terminal::SetMode(uint16_t m, bool on) {
  if (m & GHOSTTY_MODE_ANSI) {
    modes[m] = on;
    SyncModes();
    return;
  }
  SetDecMode(m, on);
}

// DECRQM answer: 1 set, 2 reset, 0 not recognised.
int Terminal::ModeReport(uint16_t m) const {
  static const uint16_t known[] = {1, 3, 5, 6, 7, 9, 12, 25, 45, 47, 66, 1000, 1002, 1003, 1004, 1005,
                                   1006, 1007, 1015, 1016, 1035, 1036, 1039, 1047, 1048, 1049, 2004,
                                   2026, 2027, 2031, 5522, GHOSTTY_MODE_ANSI | 4, GHOSTTY_MODE_ANSI | 20};
  if (std::find(std::begin(known), std::end(known), m) == std::end(known)) return 0;
  return Mode(m) ? 1 : 2;
}

void Terminal::Resize(uint16_t c, uint16_t r, uint32_t cw, uint32_t ch) {
  cellW = std::max<uint32_t>(cw, 1);
  cellH = std::max<uint32_t>(ch, 1);
  int nc = std::max<int>(c, 1), nr = std::max<int>(r, 1);
  if (nc == cols && nr == rowsN) return;
  ClearSelection();
  atBottom = true;
  bool widthChanged = nc != cols;
  if (widthChanged) {
    ReflowPrimary(nc);
    for (auto& row : alternate.rows) {
      row.cells.resize(static_cast<size_t>(nc));
      if (nc > 0 && row.cells.back().wide == GHOSTTY_CELL_WIDE_WIDE) row.cells.back() = Cell{};
      row.extra.erase(std::remove_if(row.extra.begin(), row.extra.end(),
                                     [&](auto& e) { return e.first >= nc; }),
                      row.extra.end());
      Touch(row);
    }
    alternate.cur.x = std::min(alternate.cur.x, nc - 1);
    tabs.resize(static_cast<size_t>(nc), false);
    for (int x = cols - cols % 8; x < nc; x += 8)
      if (x >= cols) tabs[static_cast<size_t>(x)] = true;
    cols = nc;
  }
  if (nr != rowsN) {
    ResizeRows(primary, nr);
    ResizeRows(alternate, nr);
    rowsN = nr;
  }
  for (Screen* s : {&primary, &alternate}) {
    s->cur.x = std::clamp(s->cur.x, 0, cols - 1);
    s->cur.y = std::clamp(s->cur.y, 0, rowsN - 1);
    s->cur.pendingWrap = false;
    if (s->saved) {
      s->saved->x = std::clamp(s->saved->x, 0, cols - 1);
      s->saved->y = std::clamp(s->saved->y, 0, rowsN - 1);
      // A wrap pending at the old right margin is not one at the new.
      if (widthChanged) s->saved->pendingWrap = false;
    }
  }
  top = 0;
  bottom = rowsN - 1;
  canJoin = false;
  ++fullGen;
  primary.scrollbackBytes = 0;
  for (size_t i = 0; i < primary.history(); ++i) primary.scrollbackBytes += primary.rows[i].bytes();
  TrimScrollback();
}

// Changes the number of active rows of one screen (rowsN still holds the old count).
void Terminal::ResizeRows(Screen& s, int nr) {
  int old = rowsN;
  if (nr < old) {
    int drop = old - nr;
    // Blank rows below the cursor go first, then rows leave at the top.
    while (drop > 0 && s.cur.y < old - 1 - (old - nr - drop)) {
      const Row& last = s.rows.back();
      bool blank = !last.wrap && std::all_of(last.cells.begin(), last.cells.end(),
                                             [](const Cell& c) { return c.cp == 0 && c.style == 0; });
      if (!blank) break;
      s.rows.pop_back();
      --drop;
    }
    if (s.alt) {
      for (int i = 0; i < drop; ++i) s.rows.pop_front();
    }
    s.cur.y -= drop;
    if (s.saved) s.saved->y -= drop;
  } else {
    int add = nr - old;
    if (!s.alt && pullBack) {
      size_t h = s.rows.size() - static_cast<size_t>(old);
      int pull = static_cast<int>(std::min<size_t>(h, static_cast<size_t>(add)));
      s.cur.y += pull;
      if (s.saved) s.saved->y += pull;
      add -= pull;
    }
    for (int i = 0; i < add; ++i) s.rows.push_back(NewRow(cols, &s));
  }
  s.cur.y = std::max(s.cur.y, 0);
  if (s.saved) s.saved->y = std::max(s.saved->y, 0);
}

// Rewraps the primary screen's lines (scrollback included) to a new width,
// keeping the cursor, and the saved cursor, on the same character.
void Terminal::ReflowPrimary(int nc) {
  Screen& s = primary;
  size_t h = s.history();
  size_t curRow = h + static_cast<size_t>(s.cur.y);
  // The saved cursor moves with its line but does not widen it: a row
  // keeps only its content, and a position past it stays past the end.
  size_t savedRow = s.saved ? h + static_cast<size_t>(std::clamp(s.saved->y, 0, rowsN - 1)) : SIZE_MAX;
  struct Line {
    std::vector<Cell> cells;
    std::vector<std::pair<size_t, std::u32string>> extra;
    uint8_t prompt = 0;
    std::optional<size_t> cursor;  // offset of the cursor in the line
    std::optional<size_t> saved;   // offset of the saved cursor
  };
  std::vector<Line> lines;
  Line cur;
  bool open = false;
  for (size_t i = 0; i < s.rows.size(); ++i) {
    Row& r = s.rows[i];
    if (!open) {
      cur = Line{};
      cur.prompt = r.prompt;
      open = true;
    }
    size_t base = cur.cells.size();
    size_t n = r.cells.size();
    if (r.wrap) {
      // A spacer head only pads a wide character that moved to the next row.
      if (n > 0 && r.cells[n - 1].wide == GHOSTTY_CELL_WIDE_SPACER_HEAD) --n;
    } else {
      size_t keep = n;
      // Trailing blanks are not content; the right half of a wide character is.
      while (keep > 0 && r.cells[keep - 1].cp == 0 && r.cells[keep - 1].style == 0 && r.cells[keep - 1].link == 0 &&
             r.cells[keep - 1].wide != GHOSTTY_CELL_WIDE_SPACER_TAIL)
        --keep;
      if (i == curRow) keep = std::max(keep, static_cast<size_t>(s.cur.x) + 1);
      n = std::min(n, keep);
      if (i == curRow && n < static_cast<size_t>(s.cur.x) + 1) n = static_cast<size_t>(s.cur.x) + 1;
    }
    for (size_t x = 0; x < n; ++x) cur.cells.push_back(r.cell(x));
    for (auto& [x, t] : r.extra)
      if (x < n) cur.extra.emplace_back(base + x, t);
    if (i == curRow) cur.cursor = base + static_cast<size_t>(s.cur.x);
    if (i == savedRow) cur.saved = base + static_cast<size_t>(std::max(s.saved->x, 0));
    if (!r.wrap) {
      lines.push_back(std::move(cur));
      open = false;
    }
  }
  if (open) lines.push_back(std::move(cur));

  RowRing out;
  size_t newCurRow = 0;
  int newCurX = 0;
  size_t newSavedRow = 0;
  int newSavedX = 0;
  for (auto& line : lines) {
    Row row = NewRow(nc, &s);
    row.prompt = line.prompt;
    int x = 0;
    size_t ei = 0;
    std::sort(line.extra.begin(), line.extra.end(), [](auto& a, auto& b) { return a.first < b.first; });
    auto flush = [&](bool wrap) {
      row.wrap = wrap;
      row.owner = &s;
      out.push_back(std::move(row));
      row = NewRow(nc, &s);
      row.prompt = line.prompt ? GHOSTTY_ROW_SEMANTIC_PROMPT_CONTINUATION : 0;
      x = 0;
    };
    for (size_t i = 0; i < line.cells.size(); ++i) {
      Cell c = line.cells[i];
      if (c.wide == GHOSTTY_CELL_WIDE_SPACER_TAIL) {
        // A position on the right half of a wide character stays on it.
        if (line.cursor && *line.cursor == i) {
          newCurRow = out.size();
          newCurX = std::max(x - 1, 0);
        }
        if (line.saved && *line.saved == i) {
          newSavedRow = out.size();
          newSavedX = std::max(x - 1, 0);
        }
        continue;
      }
      int w = c.wide == GHOSTTY_CELL_WIDE_WIDE ? 2 : 1;
      if (w == 2 && nc < 2) {
        c.wide = 0;
        c.cp = 0;
        w = 1;
      }
      if (x + w > nc) {
        if (w == 2 && x < nc) row.cells[static_cast<size_t>(x)] = Cell{0, 0, GHOSTTY_CELL_WIDE_SPACER_HEAD, 0, 0};
        flush(true);
      }
      if (line.cursor && *line.cursor == i) {
        newCurRow = out.size();
        newCurX = x;
      }
      if (line.saved && *line.saved == i) {
        newSavedRow = out.size();
        newSavedX = x;
      }
      row.cells[static_cast<size_t>(x)] = c;
      while (ei < line.extra.size() && line.extra[ei].first < i) ++ei;
      if (ei < line.extra.size() && line.extra[ei].first == i) row.setTail(static_cast<uint16_t>(x), line.extra[ei].second);
      if (w == 2 && x + 1 < nc) row.cells[static_cast<size_t>(x) + 1] = Cell{0, c.style, GHOSTTY_CELL_WIDE_SPACER_TAIL, 0, c.link};
      x += w;
    }
    if (line.cursor && *line.cursor >= line.cells.size()) {
      newCurRow = out.size();
      newCurX = std::min(x, nc - 1);
    }
    if (line.saved && *line.saved >= line.cells.size()) {
      newSavedRow = out.size();
      newSavedX = static_cast<int>(std::min<size_t>(static_cast<size_t>(x) + (*line.saved - line.cells.size()),
                                                    static_cast<size_t>(nc - 1)));
    }
    flush(false);
  }
  // Blank rows after the cursor that pad the screen are not content.
  while (out.size() > newCurRow + 1) {
    const Row& last = out.back();
    bool blank = std::all_of(last.cells.begin(), last.cells.end(), [](const Cell& c) { return c.cp == 0 && c.style == 0; });
    if (!blank) break;
    out.pop_back();
  }
  while (out.size() < static_cast<size_t>(rowsN)) out.push_back(NewRow(nc, &s));
  for (auto& r : out) r.owner = &s;
  s.rows = std::move(out);
  size_t hist = s.rows.size() - static_cast<size_t>(rowsN);
  if (newCurRow < hist) {
    // The cursor's line would sit in the scrollback: drop trailing rows instead.
    size_t excess = hist - newCurRow;
    for (size_t i = 0; i < excess && s.rows.size() > static_cast<size_t>(rowsN); ++i) s.rows.pop_back();
    hist = s.rows.size() - static_cast<size_t>(rowsN);
  }
  s.cur.y = static_cast<int>(newCurRow - std::min(newCurRow, hist));
  s.cur.x = std::min(newCurX, nc - 1);
  if (s.saved) {
    // A saved line that went into the scrollback leaves the cursor on the top row.
    int64_t y = static_cast<int64_t>(newSavedRow) - static_cast<int64_t>(hist);
    s.saved->y = static_cast<int>(std::clamp<int64_t>(y, 0, rowsN - 1));
    s.saved->x = std::min(newSavedX, nc - 1);
  }
}

void Terminal::Reset() {
  HardReset();
}

void Terminal::HardReset() {
  kittyWrite.reset();
  pasteOffer.clear();
  int c = cols, r = rowsN;
  for (Screen* s : {&primary, &alternate}) {
    s->rows.clear();
    s->scrollbackBytes = 0;
    for (int y = 0; y < r; ++y) {
      s->rows.push_back(NewRow(c, s));
      s->rows.back().owner = s;
    }
    s->cur = CursorState{};
    s->saved.reset();
    s->kittyFlags.assign(1, 0);
  }
  scr = &primary;
  top = 0;
  bottom = r - 1;
  tabs.assign(static_cast<size_t>(c), false);
  for (int x = 0; x < c; x += 8) tabs[static_cast<size_t>(x)] = true;
  modes = modeDefaults;
  SyncModes();
  modifyOtherKeys = 0;
  mouseShape = 0;
  std::memcpy(palette, paletteDefault, sizeof palette);
  fg = fgDefault;
  bg = bgDefault;
  cursorColor = cursorDefault;
  hasCursorColor = hasCursorDefault;
  cursorShape = -1;
  title.clear();
  titleStack.clear();
  selection.reset();
  atBottom = true;
  promptState = 0;
  styles.assign(1, Style{});
  styleSlots.clear();
  lastStyleId = 0;
  recentStyles.fill(RecentStyle{});
  links.assign(1, Link{});
  kitty.reset();
  st = St::Ground;
  utfNeed = utfHave = 0;
  canJoin = false;
  ++fullGen;
}

// ---------------------------------------------------------------- parser

void Terminal::Write(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (st != St::Ground || utfNeed != 0) {
      Byte(b);
      continue;
    }
    // Fast paths in the ground state, each doing what Byte would do byte by byte.
    if (b >= 0x20 && b < 0x7F) {  // printable ASCII
      size_t n2 = PrintAscii(p + i, n - i);
      if (n2 > 0) {
        i += n2 - 1;
        continue;
      }
      Print(b);
      continue;
    }
    if (!strEsc) {
      if (b == 0x1B) {
        size_t n2 = WholeCsi(p + i, n - i);
        if (n2 > 0) {
          i += n2 - 1;
          continue;
        }
      } else if (b < 0x20 && b != 0x18 && b != 0x1A) {
        Execute(b);
        continue;
      } else if (b >= 0xC2) {
        size_t n2 = WholeUtf8(p + i, n - i);
        if (n2 > 0) {
          i += n2 - 1;
          continue;
        }
      }
    }
    Byte(b);
  }
}

// A control sequence of digits, ';' and ':' after an optional private
// marker, complete in the buffer, is parsed and dispatched at once, with
// Param's caps. Returns the bytes it took; 0 leaves the sequence to Byte,
// whose ESC starts the parameters over.
size_t Terminal::WholeCsi(const uint8_t* p, size_t n) {
  if (n < 3 || p[1] != '[') return 0;
  size_t j = 2;
  uint8_t pm = 0;
  if (p[j] >= 0x3C && p[j] <= 0x3F) pm = p[j++];
  int pn = 0;
  uint32_t v = 0;  // the parameter being read, kept out of params until it ends
  bool have = false, over = false;
  for (; j < n; ++j) {
    uint8_t ch = p[j];
    uint32_t d = static_cast<uint32_t>(ch) - '0';
    if (d <= 9) {
      v = std::min<uint32_t>(v * 10 + d, 65535);
      have = true;
      pn += pn == 0;
    } else if (ch == ';' || ch == ':') {
      pn += pn == 0;
      if (pn >= static_cast<int>(kMaxParams)) {
        over = true;
        continue;
      }
      params[pn - 1] = v;
      v = 0;
      sub[pn] = ch == ':';
      ++pn;
    } else {
      break;
    }
  }
  if (j >= n || p[j] < 0x40 || p[j] > 0x7E) return 0;
  if (pn == 0) params[0] = 0;
  else params[pn - 1] = v;
  sub[0] = false;
  interN = 0;
  priv = pm;
  paramN = pn;
  haveParam = have;
  paramOverflow = over;
  if (!over) CsiDispatch(p[j]);
  return j + 1;
}

// A well-formed UTF-8 sequence complete in the buffer is printed at once.
// Returns the bytes it took; 0 leaves it to Byte.
size_t Terminal::WholeUtf8(const uint8_t* p, size_t n) {
  uint8_t b = p[0];
  if (b <= 0xDF) {
    if (n < 2 || (p[1] & 0xC0) != 0x80) return 0;
    Print((uint32_t(b & 0x1F) << 6) | (p[1] & 0x3F));
    return 2;
  }
  if (b <= 0xEF) {
    if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F)) return 0;
    Print((uint32_t(b & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    return 3;
  }
  if (b <= 0xF4) {
    if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F)) return 0;
    Print((uint32_t(b & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F));
    return 4;
  }
  return 0;
}

void Terminal::Clear() {
  interN = 0;
  priv = 0;
  paramN = 0;
  haveParam = false;
  paramOverflow = false;
  params[0] = 0;
  sub[0] = false;
}

void Terminal::StartString(St s) {
  st = s;
  str.clear();
  strOverflow = false;
}

void Terminal::Param(uint8_t b) {
  if (paramN == 0) {
    paramN = 1;
    params[0] = 0;
    sub[0] = false;
  }
  if (b == ';' || b == ':') {
    if (paramN >= static_cast<int>(kMaxParams)) {
      paramOverflow = true;
      return;
    }
    params[paramN] = 0;
    sub[paramN] = b == ':';
    ++paramN;
    return;
  }
  uint32_t& v = params[paramN - 1];
  v = std::min<uint32_t>(v * 10 + (b - '0'), 65535);
  haveParam = true;
}

uint32_t Terminal::P(int i, uint32_t def) const {
  if (i >= paramN) return def;
  return params[i] == 0 ? def : params[i];
}

void Terminal::Utf8(uint8_t b) {
  // One U+FFFD for every byte that is not part of a valid sequence.
  if (utfNeed > 0) {
    if (b >= utfLo && b <= utfHi) {
      utfCp = (utfCp << 6) | (b & 0x3F);
      utfBuf[utfHave++] = b;
      utfLo = 0x80;
      utfHi = 0xBF;
      if (--utfNeed == 0) {
        utfHave = 0;
        Print(utfCp);
      }
      return;
    }
    // The lead byte is bad; the continuation bytes after it are bad on their own.
    int had = utfHave;
    utfNeed = 0;
    utfHave = 0;
    Print(0xFFFD);
    for (int i = 1; i < had; ++i) Print(0xFFFD);
    Byte(b);
    return;
  }
  utfLo = 0x80;
  utfHi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    utfNeed = 1;
    utfCp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utfNeed = 2;
    utfCp = b & 0x0F;
    if (b == 0xE0) utfLo = 0xA0;
    if (b == 0xED) utfHi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utfNeed = 3;
    utfCp = b & 0x07;
    if (b == 0xF0) utfLo = 0x90;
    if (b == 0xF4) utfHi = 0x8F;
  } else {
    Print(0xFFFD);
    return;
  }
  utfBuf[0] = b;
  utfHave = 1;
}

void Terminal::Byte(uint8_t b) {
  if (utfNeed > 0 && st == St::Ground) {
    Utf8(b);
    return;
  }
  // Controls that act in every state.
  if (b == 0x18 || b == 0x1A) {  // CAN, SUB
    if (st == St::Osc || st == St::DcsPass || st == St::Apc || st == St::Sos) {
      str.clear();
    }
    st = St::Ground;
    if (b == 0x1A) Print(0xFFFD);
    return;
  }
  if (b == 0x1B) {
    if (st == St::Osc || st == St::DcsPass || st == St::Apc || st == St::Sos || st == St::DcsIgnore) {
      if (strEsc) {
        // ESC ESC inside a string: the first ends it.
      }
      strEsc = true;
      return;
    }
    st = St::Esc;
    Clear();
    return;
  }
  if (strEsc) {
    strEsc = false;
    St was = st;
    st = St::Ground;
    if (was == St::Osc) OscDispatch(0x1B);
    else if (was == St::DcsPass) DcsDispatch();
    else if (was == St::Apc) ApcDispatch();
    str.clear();
    if (b == '\\') return;
    st = St::Esc;
    Clear();
    // fall through: b is the byte after ESC
  }

  // C0 controls act at once inside escape and control sequences.
  if (b < 0x20 && (st == St::Esc || st == St::EscInter || st == St::CsiEntry || st == St::CsiParam ||
                   st == St::CsiInter || st == St::CsiIgnore)) {
    Execute(b);
    return;
  }

  switch (st) {
    case St::Ground:
      if (b < 0x20 || b == 0x7F) {
        if (b != 0x7F) Execute(b);
        return;
      }
      if (b < 0x80) {
        Print(b);
        return;
      }
      Utf8(b);
      return;

    case St::Esc:
      if (b >= 0x20 && b <= 0x2F) {
        inter[0] = b;
        interN = 1;
        st = St::EscInter;
        return;
      }
      // Introducers of control sequences and strings.
      switch (b) {
        case '[': st = St::CsiEntry; Clear(); return;
        case 'P': st = St::DcsEntry; Clear(); return;
        case ']': StartString(St::Osc); return;
        case '_': StartString(St::Apc); return;
        case 'X': case '^': st = St::Sos; return;
        default: break;
      }
      st = St::Ground;
      if (b != 0x7F) EscDispatch(b);
      return;

    case St::EscInter:
      if (b <= 0x2F) {
        if (interN < 2) inter[interN++] = b;
        return;
      }
      st = St::Ground;
      if (b != 0x7F) EscDispatch(b);
      return;

    case St::CsiEntry:
    case St::CsiParam:
      if (st == St::CsiEntry && b >= 0x3C && b <= 0x3F) {
        priv = b;
        st = St::CsiParam;
        return;
      }
      if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
        Param(b);
        st = St::CsiParam;
        return;
      }
      if (b >= 0x3C && b <= 0x3F) {
        st = St::CsiIgnore;
        return;
      }
      if (b >= 0x20 && b <= 0x2F) {
        inter[0] = b;
        interN = 1;
        st = St::CsiInter;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        st = St::Ground;
        if (!paramOverflow) CsiDispatch(b);
        return;
      }
      return;

    case St::CsiInter:
      if (b <= 0x2F) {
        if (interN < 2) inter[interN++] = b;
        else st = St::CsiIgnore;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        st = St::Ground;
        if (!paramOverflow) CsiDispatch(b);
        return;
      }
      st = St::CsiIgnore;
      return;

    case St::CsiIgnore:
      if (b >= 0x40 && b <= 0x7E) st = St::Ground;
      return;

    case St::DcsEntry:
    case St::DcsParam:
    case St::DcsInter:
      if (b < 0x20) return;
      if (st == St::DcsEntry && b >= 0x3C && b <= 0x3F) {
        priv = b;
        st = St::DcsParam;
        return;
      }
      if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
        if (st == St::DcsInter) {
          st = St::DcsIgnore;
          return;
        }
        Param(b);
        st = St::DcsParam;
        return;
      }
      if (b >= 0x20 && b <= 0x2F) {
        if (interN < 2) inter[interN++] = b;
        st = St::DcsInter;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        dcsFinal = b;
        StartString(St::DcsPass);
        return;
      }
      st = St::DcsIgnore;
      return;

    case St::DcsPass:
    case St::Osc:
    case St::Apc:
      if (st == St::Osc && b == 0x07) {
        st = St::Ground;
        OscDispatch(0x07);
        str.clear();
        return;
      }
      if (st == St::Apc && b == 0x07) {
        st = St::Ground;
        ApcDispatch();
        str.clear();
        return;
      }
      if (b < 0x20 && st == St::Osc) return;  // other controls inside OSC are ignored
      {
        size_t cap = st == St::Osc ? kMaxOsc : st == St::Apc ? (imageLimit ? std::min<uint64_t>(imageLimit, 1u << 28) : kMaxDcs) : kMaxDcs;
        if (str.size() < cap) str.push_back(static_cast<char>(b));
        else strOverflow = true;
      }
      return;

    case St::DcsIgnore:
    case St::Sos:
      return;
  }
}

// ---------------------------------------------------------------- printing

namespace {
uint32_t DecSpecial(uint32_t cp) {
  static const char16_t map[] = u"◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·";
  if (cp >= 0x60 && cp <= 0x7E) return map[cp - 0x60];
  return cp;
}
}  // namespace

uint16_t Terminal::BlankStyle() {
  // Erased cells keep the current background, as xterm does.
  const Style& pen = scr->cur.pen;
  if (pen.bg.kind == 0) return 0;
  Style s;
  s.bg = pen.bg;
  return StyleId(s);
}

void Terminal::ClearCellPairSlow(Row& r, int x) {
  Cell& c = r.cells[static_cast<size_t>(x)];
  if (c.wide == GHOSTTY_CELL_WIDE_WIDE && x + 1 < static_cast<int>(r.cells.size())) {
    r.cells[static_cast<size_t>(x) + 1] = Cell{};
  } else if (c.wide == GHOSTTY_CELL_WIDE_SPACER_TAIL && x > 0) {
    r.cells[static_cast<size_t>(x) - 1] = Cell{};
    r.dropTail(static_cast<uint16_t>(x - 1));
  }
  if (c.grapheme) r.dropTail(static_cast<uint16_t>(x));
}

void Terminal::Print(uint32_t cp) {
  CursorState& c = scr->cur;
  if (cp < 0x80) {
    uint8_t set = c.cs.single >= 0 ? c.cs.g[c.cs.single] : c.cs.g[c.cs.gl];
    c.cs.single = -1;
    if (set == '0') cp = DecSpecial(cp);
  }
  int w = CodepointWidth(cp);
  if (canJoin) {
    bool join;
    if (clusters) join = !GraphemeBreak(gs, cp);
    else join = w == 0;
    if (join) {
      // Append to the cell printed last.
      int x = c.pendingWrap ? c.x : c.x - 1;
      Row& r = scr->active(c.y);
      if (x >= 0 && r.cells[static_cast<size_t>(x)].wide == GHOSTTY_CELL_WIDE_SPACER_TAIL) --x;
      if (x >= 0 && r.cells[static_cast<size_t>(x)].cp != 0) {
        Cell& cell = r.cells[static_cast<size_t>(x)];
        const std::u32string* t = r.tail(static_cast<uint16_t>(x));
        std::u32string tail = t ? *t : std::u32string();
        if (tail.size() + 1 < kMaxCluster) {
          tail.push_back(cp);
          r.setTail(static_cast<uint16_t>(x), std::move(tail));
          cell.grapheme = 1;
        }
        // VS16 asks for emoji presentation: two columns under mode 2027.
        if (clusters && cp == 0xFE0F && cell.wide == GHOSTTY_CELL_WIDE_NARROW && BreakProperty(cell.cp) == Gbp::ExtPict &&
            x + 1 < cols) {
          cell.wide = GHOSTTY_CELL_WIDE_WIDE;
          ClearCellPair(r, x + 1);
          r.cells[static_cast<size_t>(x) + 1] = Cell{0, cell.style, GHOSTTY_CELL_WIDE_SPACER_TAIL, 0, cell.link};
          if (!c.pendingWrap) {
            c.x = x + 2;
            if (c.x >= cols) {
              c.x = cols - 1;
              c.pendingWrap = autowrap;
            }
          }
        }
        Touch(r);
        return;
      }
    }
  } else if (clusters) {
    gs = GraphemeState{};
    GraphemeBreak(gs, cp);
  }
  if (w == 0) {
    if (!clusters) return;  // a lone mark has no cell to join
    w = 1;
  }
  PutCell(cp, w);
  canJoin = true;
  lastPrinted = cp;
}

namespace {
// How many bytes at p are printable ASCII before one that is not, reading
// 16 at a time while n allows.
size_t PrintableRun(const uint8_t* p, size_t n) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1F), above = _mm_set1_epi8(0x7F);
  for (; k + 16 <= n; k += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    // Signed compares: bytes from 0x80 up are negative and fail the first.
    unsigned ok = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above))));
    if (ok != 0xFFFF) return k + static_cast<size_t>(__builtin_ctz(~ok));
  }
#endif
  while (k < n && p[k] >= 0x20 && p[k] < 0x7F) ++k;
  return k;
}
}  // namespace

// A run of printable ASCII on one row, written straight into the cells when
// nothing special applies (no pending wrap, insert mode, charsets or clusters).
// Returns how many bytes it took; 0 leaves them to Print.
size_t Terminal::PrintAscii(const uint8_t* p, size_t n) {
  CursorState& c = scr->cur;
  if (c.pendingWrap || insert || c.cs.single >= 0 || c.cs.g[c.cs.gl] != 'B') return 0;
  // Printable ASCII is Other for grapheme breaking, so a boundary lies before
  // each character of the run, except after a Prepend (left to Print).
  if (clusters && canJoin && gs.prev == Gbp::Prepend) return 0;
  // The scan stops within a block of the row's end, so a long run is not
  // read again for every row it fills.
  size_t room = static_cast<size_t>(cols - c.x);
  size_t k = std::min(PrintableRun(p, std::min(n, (room + 15) & ~size_t{15})), room);
  if (k == 0) return 0;
  Row& r = scr->active(c.y);
  Cell* cells = r.cells.data() + c.x;
  // A cell as two stores: code point and style (wide and grapheme zero), then link.
  const uint64_t head = uint64_t(c.style) << 32;
  const uint32_t link = c.link;
  for (size_t j = 0; j < k; ++j) {
    Cell& cell = cells[j];
    if (cell.wide || cell.grapheme) ClearCellPair(r, c.x + static_cast<int>(j));
    uint64_t h = head | p[j];
    std::memcpy(static_cast<void*>(&cell), &h, 8);
    std::memcpy(reinterpret_cast<char*>(&cell) + 8, &link, 4);
  }
  Touch(r);
  c.x += static_cast<int>(k);
  if (c.x >= cols) {
    c.x = cols - 1;
    c.pendingWrap = autowrap;
  }
  canJoin = true;
  lastPrinted = p[k - 1];
  if (clusters) {
    gs = GraphemeState{};
    gs.prev = Gbp::Other;
  }
  return k;
}

void Terminal::PutCell(uint32_t cp, int w) {
  CursorState& c = scr->cur;
  if (w > cols) w = 1;
  if (c.pendingWrap && autowrap) {
    scr->active(c.y).wrap = true;
    Touch(scr->active(c.y));
    c.x = 0;
    Index();
    if (promptState == 1 || promptState == 2) scr->active(c.y).prompt = GHOSTTY_ROW_SEMANTIC_PROMPT_CONTINUATION;
  }
  c.pendingWrap = false;
  if (w == 2 && c.x == cols - 1) {
    if (!autowrap) return;
    Row& r = scr->active(c.y);
    ClearCellPair(r, c.x);
    r.cells[static_cast<size_t>(c.x)] = Cell{0, 0, GHOSTTY_CELL_WIDE_SPACER_HEAD, 0, 0};
    r.wrap = true;
    Touch(r);
    c.x = 0;
    Index();
  }
  Row& r = scr->active(c.y);
  if (insert) {
    OpenCells(r, c.x, w, 0);
  } else {
    ClearCellPair(r, c.x);
    if (w == 2) ClearCellPair(r, c.x + 1);
  }
  r.cells[static_cast<size_t>(c.x)] = Cell{cp, c.style, static_cast<uint8_t>(w == 2 ? GHOSTTY_CELL_WIDE_WIDE : 0), 0, c.link};
  if (w == 2) r.cells[static_cast<size_t>(c.x) + 1] = Cell{0, c.style, GHOSTTY_CELL_WIDE_SPACER_TAIL, 0, c.link};
  Touch(r);
  c.x += w;
  if (c.x >= cols) {
    c.x = cols - 1;
    c.pendingWrap = autowrap;
  }
}

void Terminal::Reply(const std::string& s) {
  if (onWrite && !s.empty()) onWrite(reinterpret_cast<GhosttyTerminal>(this), userdata, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// ---------------------------------------------------------------- movement and scrolling

void Terminal::CarriageReturn() {
  scr->cur.x = 0;
  scr->cur.pendingWrap = false;
}

void Terminal::Index() {
  CursorState& c = scr->cur;
  if (c.y == bottom) ScrollUp(1);
  else if (c.y < rowsN - 1) ++c.y;
}

void Terminal::LineFeed() {
  Index();
  if (newline) scr->cur.x = 0;
  scr->cur.pendingWrap = false;
  if (promptState == 1 || promptState == 2) {
    Row& r = scr->active(scr->cur.y);
    r.prompt = GHOSTTY_ROW_SEMANTIC_PROMPT_CONTINUATION;
    Touch(r);
  }
}

void Terminal::ReverseIndex() {
  CursorState& c = scr->cur;
  c.pendingWrap = false;
  if (c.y == top) ScrollDown(1);
  else if (c.y > 0) --c.y;
}

void Terminal::Blank(Row& r, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(r.cells.size()));
  if (from >= to) return;
  ClearCellPair(r, from);
  ClearCellPair(r, to - 1);
  uint16_t st = BlankStyle();
  if (st == 0) std::memset(static_cast<void*>(r.cells.data() + from), 0, static_cast<size_t>(to - from) * sizeof(Cell));
  else for (int x = from; x < to; ++x) r.cells[static_cast<size_t>(x)] = Cell{0, st, 0, 0, 0};
  if (!r.extra.empty())
    r.extra.erase(std::remove_if(r.extra.begin(), r.extra.end(), [&](auto& e) { return e.first >= from && e.first < to; }),
                  r.extra.end());
  Touch(r);
}

void Terminal::ScrollUp(int n) {
  n = std::clamp(n, 0, bottom - top + 1);
  if (n == 0) return;
  Screen& s = *scr;
  if (!s.alt && top == 0) {
    // Rows leave the top into the scrollback, as xterm keeps them whenever
    // the region starts at the first row: a status line kept below the
    // region must not cost the log above it. The new blank row is appended
    // and, under a region ending higher, moved up to its bottom; the rows
    // below the region keep their places.
    for (int i = 0; i < n; ++i) {
      Row& r = s.rows.emplace_back();
      if (!spare.empty()) {
        r.cells.swap(spare.back().cells);
        r.extra.swap(spare.back().extra);
        spare.pop_back();
      }
      RenewRow(r, cols, &s);
      uint16_t bs = BlankStyle();
      if (bs) for (auto& c : r.cells) c.style = bs;
      if (bottom < rowsN - 1) s.rows.Move(s.rows.size() - 1, s.history() + static_cast<size_t>(bottom));
      s.scrollbackBytes += s.rows[s.history() - 1].bytes();
      ++compressActivity;
    }
    if (!atBottom) ++fullGen;
    TrimScrollback();
    canJoin = false;
    return;
  }
  RotateUp(s, top, bottom, n);
  for (int y = top; y <= bottom; ++y) Touch(s.active(y));
  canJoin = false;
}

// Rows [top, bottom] of screen s move up by n; the rows leaving at the top
// come back blank at the bottom.
void Terminal::RotateUp(Screen& s, int top, int bottom, int n) {
  size_t base = s.history();
  for (int i = 0; i < n; ++i) {
    s.rows.Move(base + static_cast<size_t>(top), base + static_cast<size_t>(bottom));
    Row& r = s.rows[base + static_cast<size_t>(bottom)];
    RenewRow(r, cols, &s);
    if (BlankStyle()) Blank(r, 0, cols);  // a new row is blank already
  }
}

void Terminal::ScrollDown(int n) {
  n = std::clamp(n, 0, bottom - top + 1);
  Screen& s = *scr;
  size_t base = s.history();
  for (int i = 0; i < n; ++i) {
    // The row leaving at the bottom comes back blank at the top.
    s.rows.Move(base + static_cast<size_t>(bottom), base + static_cast<size_t>(top));
    Row& r = s.rows[base + static_cast<size_t>(top)];
    RenewRow(r, cols, &s);
    if (BlankStyle()) Blank(r, 0, cols);  // a new row is blank already
  }
  for (int y = top; y <= bottom; ++y) Touch(s.active(y));
  canJoin = false;
}

void Terminal::MoveTo(int x, int y) {
  CursorState& c = scr->cur;
  if (c.origin) {
    y += top;
    c.y = std::clamp(y, top, bottom);
  } else {
    c.y = std::clamp(y, 0, rowsN - 1);
  }
  c.x = std::clamp(x, 0, cols - 1);
  c.pendingWrap = false;
}

void Terminal::EraseDisplay(int mode) {
  CursorState& c = scr->cur;
  switch (mode) {
    case 0:
      Blank(scr->active(c.y), c.x, cols);
      scr->active(c.y).wrap = false;
      for (int y = c.y + 1; y < rowsN; ++y) {
        Blank(scr->active(y), 0, cols);
        scr->active(y).wrap = false;
      }
      break;
    case 1:
      for (int y = 0; y < c.y; ++y) {
        Blank(scr->active(y), 0, cols);
        scr->active(y).wrap = false;
      }
      Blank(scr->active(c.y), 0, c.x + 1);
      break;
    case 2:
      for (int y = 0; y < rowsN; ++y) {
        Row& r = scr->active(y);
        Blank(r, 0, cols);
        r.wrap = false;
        r.prompt = 0;
      }
      break;
    case 3:
      if (!scr->alt) {
        size_t h = primary.history();
        for (size_t i = 0; i < h; ++i) primary.rows.pop_front();
        primary.scrollbackBytes = 0;
        atBottom = true;
        ++fullGen;
        selection.reset();
      }
      break;
  }
  c.pendingWrap = false;
}

void Terminal::EraseLine(int mode) {
  CursorState& c = scr->cur;
  Row& r = scr->active(c.y);
  if (mode == 0) {
    Blank(r, c.x, cols);
    r.wrap = false;
  } else if (mode == 1) {
    Blank(r, 0, c.x + 1);
  } else if (mode == 2) {
    Blank(r, 0, cols);
    r.wrap = false;
  }
  c.pendingWrap = false;
}

// Opens n blank cells at x and moves the rest of the row right; what passes
// the right edge is lost. A wide character starting at x moves whole, cluster
// tails move with their cells; only x on the second half of a wide character
// splits it, and then the pair is cleared.
void Terminal::OpenCells(Row& r, int x, int n, uint16_t blankStyle) {
  auto& cells = r.cells;
  if (cells[static_cast<size_t>(x)].wide == GHOSTTY_CELL_WIDE_SPACER_TAIL) {
    ClearCellPair(r, x);
    cells[static_cast<size_t>(x)] = Cell{0, blankStyle, 0, 0, 0};
  }
  for (int i = cols - 1; i >= x + n; --i) cells[static_cast<size_t>(i)] = cells[static_cast<size_t>(i - n)];
  for (auto& e : r.extra)
    if (e.first >= x) e.first = static_cast<uint16_t>(e.first + n);
  r.extra.erase(std::remove_if(r.extra.begin(), r.extra.end(), [&](auto& e) { return e.first >= cols; }), r.extra.end());
  Cell& last = cells[static_cast<size_t>(cols - 1)];
  if (last.wide == GHOSTTY_CELL_WIDE_WIDE) {  // its second half went past the edge
    if (last.grapheme) r.dropTail(static_cast<uint16_t>(cols - 1));
    last = Cell{};
  }
  for (int i = x; i < x + n; ++i) cells[static_cast<size_t>(i)] = Cell{0, blankStyle, 0, 0, 0};
}

void Terminal::InsertChars(int n) {
  CursorState& c = scr->cur;
  Row& r = scr->active(c.y);
  n = std::clamp(n, 1, cols - c.x);
  OpenCells(r, c.x, n, BlankStyle());
  c.pendingWrap = false;
  Touch(r);
}

void Terminal::DeleteChars(int n) {
  CursorState& c = scr->cur;
  Row& r = scr->active(c.y);
  n = std::clamp(n, 1, cols - c.x);
  ClearCellPair(r, c.x);
  ClearCellPair(r, c.x + n - 1);
  auto& cells = r.cells;
  r.extra.erase(std::remove_if(r.extra.begin(), r.extra.end(), [&](auto& e) { return e.first >= c.x && e.first < c.x + n; }),
                r.extra.end());
  for (auto& e : r.extra)
    if (e.first >= c.x + n) e.first = static_cast<uint16_t>(e.first - n);
  for (int x = c.x; x < cols - n; ++x) cells[static_cast<size_t>(x)] = cells[static_cast<size_t>(x + n)];
  if (cells[static_cast<size_t>(c.x)].wide == GHOSTTY_CELL_WIDE_SPACER_TAIL) cells[static_cast<size_t>(c.x)] = Cell{};
  uint16_t bs = BlankStyle();
  for (int x = cols - n; x < cols; ++x) cells[static_cast<size_t>(x)] = Cell{0, bs, 0, 0, 0};
  c.pendingWrap = false;
  Touch(r);
}

void Terminal::InsertLines(int n) {
  CursorState& c = scr->cur;
  if (c.y < top || c.y > bottom) return;
  int saveTop = top;
  top = c.y;
  ScrollDown(std::max(n, 1));
  top = saveTop;
  c.x = 0;
  c.pendingWrap = false;
}

void Terminal::DeleteLines(int n) {
  CursorState& c = scr->cur;
  if (c.y < top || c.y > bottom) return;
  int saveTop = top;
  top = c.y;
  // Deleting inside the region never feeds the scrollback.
  Screen& s = *scr;
  n = std::clamp(n, 1, bottom - top + 1);
  RotateUp(s, top, bottom, n);
  for (int y = top; y <= bottom; ++y) Touch(s.active(y));
  top = saveTop;
  c.x = 0;
  c.pendingWrap = false;
}

void Terminal::Tab(int n) {
  CursorState& c = scr->cur;
  for (int i = 0; i < n && c.x < cols - 1; ++i) {
    do ++c.x;
    while (c.x < cols - 1 && !tabs[static_cast<size_t>(c.x)]);
  }
  c.pendingWrap = false;
}

void Terminal::BackTab(int n) {
  CursorState& c = scr->cur;
  for (int i = 0; i < n && c.x > 0; ++i) {
    do --c.x;
    while (c.x > 0 && !tabs[static_cast<size_t>(c.x)]);
  }
  c.pendingWrap = false;
}

void Terminal::SaveCursor() { scr->saved = scr->cur; }

void Terminal::RestoreCursor() {
  if (scr->saved) {
    scr->cur = *scr->saved;
    scr->cur.x = std::min(scr->cur.x, cols - 1);
    scr->cur.y = std::min(scr->cur.y, rowsN - 1);
  } else {
    scr->cur = CursorState{};
  }
}

void Terminal::SwitchScreen(bool alt, bool clear, bool saveCursor) {
  if (alt == scr->alt) return;
  if (alt) {
    if (saveCursor) SaveCursor();
    CursorState cur = scr->cur;
    scr = &alternate;
    scr->cur = cur;
    scr->cur.pendingWrap = false;
    if (clear)
      for (auto& r : alternate.rows) {
        r = NewRow(cols, &alternate);
        r.owner = &alternate;
      }
  } else {
    // One cursor serves both screens: it stays where the alternate screen
    // left it unless leaving restores the saved one (1049).
    CursorState cur = scr->cur;
    scr = &primary;
    if (saveCursor) {
      RestoreCursor();
    } else {
      scr->cur = cur;
      scr->cur.pendingWrap = false;
    }
  }
  selection.reset();
  canJoin = false;
  ++fullGen;
}

// ---------------------------------------------------------------- C0 and ESC

void Terminal::Execute(uint8_t b) {
  canJoin = false;
  switch (b) {
    case 0x07:
      if (onBell) onBell(reinterpret_cast<GhosttyTerminal>(this), userdata);
      break;
    case 0x08: {
      CursorState& c = scr->cur;
      if (c.pendingWrap) c.pendingWrap = false;
      else if (c.x > 0) --c.x;
      break;
    }
    case 0x09: Tab(1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: LineFeed(); break;
    case 0x0D: CarriageReturn(); break;
    case 0x0E: scr->cur.cs.gl = 1; break;
    case 0x0F: scr->cur.cs.gl = 0; break;
    default: break;
  }
}

void Terminal::EscDispatch(uint8_t f) {
  canJoin = false;
  CursorState& c = scr->cur;
  if (interN == 1) {
    uint8_t i = inter[0];
    if (i >= '(' && i <= '+') {
      c.cs.g[i - '('] = f;
      return;
    }
    if (i == '#' && f == '8') {  // DECALN
      for (int y = 0; y < rowsN; ++y) {
        Row& r = scr->active(y);
        r.extra.clear();
        for (auto& cell : r.cells) cell = Cell{'E', 0, 0, 0, 0};
        r.wrap = false;
        Touch(r);
      }
      top = 0;
      bottom = rowsN - 1;
      MoveTo(0, 0);
      return;
    }
    return;
  }
  if (interN > 1) return;
  switch (f) {
    case '7': SaveCursor(); break;
    case '8': RestoreCursor(); break;
    case 'D': Index(); c.pendingWrap = false; break;
    case 'E': Index(); CarriageReturn(); break;
    case 'H': tabs[static_cast<size_t>(c.x)] = true; break;
    case 'M': ReverseIndex(); break;
    case 'N': c.cs.single = 2; break;
    case 'O': c.cs.single = 3; break;
    case 'c': HardReset(); break;
    case '=': modes[66] = true; break;
    case '>': modes[66] = false; break;
    case 'n': c.cs.gl = 2; break;
    case 'o': c.cs.gl = 3; break;
    default: break;
  }
}

}  // namespace ghostty
