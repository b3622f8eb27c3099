// Incremental, case-insensitive search over the active screen and its
// scrollback; a match may run across soft-wrapped rows.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "terminal.h"

namespace {

// Maps one code point to exactly one code point. Run relies on this: the folded text must keep the
// same length as its list of cells.
uint32_t Fold(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign, which sits among the capital letters and has no lower case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;               // Latin-1
  // 0x3A2 is an unassigned gap in the Greek capitals.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;              // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                            // Cyrillic
  // These Cyrillic capitals have their small letters 80 places on, not 32: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x100 && c <= 0x17F && (c & 1) == 0 && c != 0x130 && c != 0x138) return c + 1;  // Latin Extended-A pairs
  return c;
}

// A byte that cannot start a sequence, or a sequence cut off by the end of the input, gives one
// U+FFFD and moves on by one byte, so the loop advances on bad input too.
std::u32string DecodeUtf8(const uint8_t* p, size_t n) {
  std::u32string out;
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > n) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The shift leaves the payload bits of the first byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. E2 82 AC starts with 2, becomes 0x82 and then 0x20AC.
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (p[i + static_cast<size_t>(k)] & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

}  // namespace

// Setters and feed mark the search stale, and Run rebuilds the match list in full. Matches name
// their rows by id and not by index, so they can still be located after rows have moved; FindRow
// gives the current place.
struct GhosttySearchImpl {
  ghostty::Terminal* term = nullptr;
  std::u32string needle;
  bool stale = true;
  int32_t scroll = GHOSTTY_SEARCH_SCROLL_AUTO;
  struct Match {
    uint64_t startRow, endRow;
    uint16_t startX, endX;
  };
  std::vector<Match> matches;
  // An index into matches. Run drops it when the new list is too short, and a new needle clears
  // it, so it can be used without a range check.
  std::optional<size_t> selected;
  uint64_t seenGen = 0, seenFull = 0;
  size_t seenRows = 0;

  void Run() {
    matches.clear();
    stale = false;
    auto& t = *term;
    // Remembered so that tick can tell whether the terminal has changed since this run.
    seenGen = t.gen;
    seenFull = t.fullGen;
    seenRows = t.scr->rows.size();
    // An empty needle would match everywhere, and its last code point would be looked up at index
    // -1.
    if (needle.empty()) {
      selected.reset();
      return;
    }
    std::u32string folded;
    for (char32_t c : needle) folded.push_back(Fold(c));
    // Logical lines: rows joined across soft wraps, each code point with its cell.
    std::u32string text;
    // Runs parallel to text: entry i is the row index and column that code point i came from.
    std::vector<std::pair<size_t, uint16_t>> where;
    auto flush = [&] {
      if (text.size() >= folded.size()) {
        // The start moves by one place each time, so overlapping matches count: "aa" is found
        // twice in "aaa".
        for (size_t i = 0; i + folded.size() <= text.size(); ++i)
          if (std::equal(folded.begin(), folded.end(), text.begin() + static_cast<ptrdiff_t>(i))) {
            // With "hello" wrapped onto "world" in five columns, "low" is found at index 3; the
            // match starts in the first row at column 3 and ends in the second at column 0.
            auto a = where[i], b = where[i + folded.size() - 1];
            matches.push_back({t.scr->rows[a.first].id, t.scr->rows[b.first].id, a.second, b.second});
          }
      }
      text.clear();
      where.clear();
    };
    auto& rows = t.scr->rows;
    for (size_t r = 0; r < rows.size(); ++r) {
      const ghostty::Row& row = rows[r];
      for (int x = 0; x < t.cols; ++x) {
        ghostty::Cell c = row.cell(static_cast<size_t>(x));
        // Spacer cells of wide characters add no text; otherwise two adjacent wide characters
        // would have a blank between them and not match.
        if (c.wide >= GHOSTTY_CELL_WIDE_SPACER_TAIL) continue;
        // An empty cell counts as a space, so gaps between words can be searched.
        text.push_back(Fold(c.cp ? c.cp : ' '));
        where.emplace_back(r, static_cast<uint16_t>(x));
        // Each code point of a cluster points to the same cell, so a base letter is found with or
        // without its accent in the needle.
        if (c.grapheme)
          if (auto* tail = row.tail(static_cast<uint16_t>(x)))
            for (char32_t cp : *tail) {
              text.push_back(Fold(cp));
              where.emplace_back(r, static_cast<uint16_t>(x));
            }
      }
      if (!row.wrap) flush();
    }
    // The last row may be marked as wrapped, which leaves its text unflushed by the loop.
    flush();
    if (selected && *selected >= matches.size()) selected.reset();
  }

  bool Fill(const Match& m, GhosttySelection* s) const {
    ghostty::Row* a = term->FindRow(m.startRow);
    ghostty::Row* b = term->FindRow(m.endRow);
    // A row may have been dropped since the last run, so both are looked up before s is written.
    if (!a || !b) return false;
    s->start = {sizeof(GhosttyGridRef), a, m.startX, 0};
    s->end = {sizeof(GhosttyGridRef), b, m.endX, 0};
    s->rectangle = false;
    return true;
  }

  void Reveal() {
    if (scroll != GHOSTTY_SEARCH_SCROLL_AUTO || !selected) return;
    size_t idx = 0;
    if (!term->FindRow(matches[*selected].startRow, &idx)) return;
    size_t top = term->ViewportTop();
    if (idx >= top && idx < top + static_cast<size_t>(term->rowsN)) return;
    // Puts the match near the middle: row 500 in a 24-row viewport asks for 488. The cast makes
    // the subtraction signed, as row 5 gives -7.
    term->ScrollViewport(GHOSTTY_SCROLL_VIEWPORT_ROW, static_cast<int64_t>(idx) - term->rowsN / 2);
  }
};

extern "C" {

// The terminal is borrowed: it must outlive the search, and freeing the search leaves it alone.
GHOSTTY_API GhosttyResult ghostty_search_new(const GhosttyAllocator*, GhosttySearchImpl** out, GhosttyTerminal t) {
  if (!out || !t) return GHOSTTY_INVALID_VALUE;
  auto* s = new (std::nothrow) GhosttySearchImpl;
  if (!s) return GHOSTTY_OUT_OF_MEMORY;
  s->term = reinterpret_cast<ghostty::Terminal*>(t);
  *out = s;
  return GHOSTTY_SUCCESS;
}

GHOSTTY_API void ghostty_search_free(GhosttySearchImpl* s) { delete s; }

GHOSTTY_API GhosttyResult ghostty_search_set(GhosttySearchImpl* s, int32_t opt, const void* v) {
  if (!s) return GHOSTTY_INVALID_VALUE;
  try {
    switch (opt) {
      case GHOSTTY_SEARCH_OPT_TEXT: {
        auto* str = static_cast<const GhosttyString*>(v);
        // The limit is in bytes, not characters. A null value or pointer clears the needle.
        if (str && str->len > 4096) return GHOSTTY_LIMIT_EXCEEDED;
        s->needle = (str && str->ptr) ? DecodeUtf8(str->ptr, str->len) : std::u32string();
        s->stale = true;
        s->selected.reset();
        return GHOSTTY_SUCCESS;
      }
      case GHOSTTY_SEARCH_OPT_SELECT_NEXT:
      case GHOSTTY_SEARCH_OPT_SELECT_PREV: {
        // Run first, so that the index is chosen from the current list.
        if (s->stale) s->Run();
        if (s->matches.empty()) return GHOSTTY_NO_VALUE;
        size_t n = s->matches.size();
        // Next goes up the screen (towards older output), as a terminal search does.
        bool prev = opt == GHOSTTY_SEARCH_OPT_SELECT_PREV;
        // Matches are listed from top to bottom. With five of them, next picks 4, 3 and so on, and
        // goes from 0 back to 4; prev picks 0, then 1. Adding n before subtracting keeps the
        // unsigned value from wrapping below zero.
        if (!s->selected) s->selected = prev ? 0 : n - 1;
        else s->selected = prev ? (*s->selected + 1) % n : (*s->selected + n - 1) % n;
        s->Reveal();
        return GHOSTTY_SUCCESS;
      }
      case GHOSTTY_SEARCH_OPT_SCROLL:
        if (!v) return GHOSTTY_INVALID_VALUE;
        s->scroll = *static_cast<const int32_t*>(v);
        return GHOSTTY_SUCCESS;
      default: return GHOSTTY_INVALID_VALUE;
    }
  } catch (...) {
    return GHOSTTY_OUT_OF_MEMORY;
  }
}

GHOSTTY_API GhosttyResult ghostty_search_get(GhosttySearchImpl* s, int32_t code, void* out) {
  if (!s || !out) return GHOSTTY_INVALID_VALUE;
  switch (code) {
    case GHOSTTY_SEARCH_DATA_STATUS:
      *static_cast<int32_t*>(out) = s->stale ? GHOSTTY_SEARCH_STATUS_RUNNING : GHOSTTY_SEARCH_STATUS_COMPLETE;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_SEARCH_DATA_TOTAL: *static_cast<size_t*>(out) = s->matches.size(); return GHOSTTY_SUCCESS;
    case GHOSTTY_SEARCH_DATA_SELECTED_INDEX:
      if (!s->selected) return GHOSTTY_NO_VALUE;
      *static_cast<uint64_t*>(out) = *s->selected;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_SEARCH_DATA_SELECTED_MATCH:
      if (!s->selected) return GHOSTTY_NO_VALUE;
      return s->Fill(s->matches[*s->selected], static_cast<GhosttySelection*>(out)) ? GHOSTTY_SUCCESS : GHOSTTY_NO_VALUE;
    case GHOSTTY_SEARCH_DATA_VIEWPORT_MATCHES: {
      auto* buf = static_cast<GhosttySelectionBuffer*>(out);
      auto& t = *s->term;
      size_t top = t.ViewportTop(), bottom = top + static_cast<size_t>(t.rowsN);
      size_t n = 0;
      for (auto& m : s->matches) {
        size_t a = 0, b = 0;
        if (!t.FindRow(m.startRow, &a) || !t.FindRow(m.endRow, &b)) continue;
        // A wrapped match that is partly in view counts; bottom is the first row below the
        // viewport.
        if (b < top || a >= bottom) continue;
        if (n < buf->cap && buf->ptr) s->Fill(m, &buf->ptr[n]);
        ++n;
      }
      // len is the full count even when the buffer is too small. With room for 2 and 3 matches in
      // view, two are filled, len is 3 and OUT_OF_SPACE is returned, so a first call with cap 0
      // gives the size needed.
      buf->len = n;
      return n > buf->cap ? GHOSTTY_OUT_OF_SPACE : GHOSTTY_SUCCESS;
    }
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// New output arrived: the matches are found again on the next tick.
GHOSTTY_API GhosttyResult ghostty_search_feed(GhosttySearchImpl* s) {
  if (!s) return GHOSTTY_INVALID_VALUE;
  s->stale = true;
  return GHOSTTY_SUCCESS;
}

GHOSTTY_API GhosttyResult ghostty_search_tick(GhosttySearchImpl* s, int32_t* status) {
  if (!s) return GHOSTTY_INVALID_VALUE;
  try {
    auto& t = *s->term;
    // Changes are noticed here even if feed was not called.
    if (t.gen != s->seenGen || t.fullGen != s->seenFull || t.scr->rows.size() != s->seenRows) s->stale = true;
    if (s->stale) s->Run();
  } catch (...) {
    return GHOSTTY_OUT_OF_MEMORY;
  }
  // A run covers all rows in one go, so a tick that succeeds has finished the search.
  if (status) *status = GHOSTTY_SEARCH_STATUS_COMPLETE;
  return GHOSTTY_SUCCESS;
}

}  // extern "C"
