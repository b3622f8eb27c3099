// Undo history of the editor and the undo-aware replacement.
#include <algorithm>

#include "base/utf/utf.h"
#include "ruvo/ui/editor.h"

namespace ruvo::ui {

namespace {

int runes(std::string_view s) { return int(base::utf::RuneCount(s)); }

// An r past the end of the text gives its end. A decode size of 0 counts as one byte, or the walk
// would not advance.
size_t byteOfRune(std::string_view s, int r) {
  size_t b = 0;
  for (int k = 0; k < r && b < s.size(); k++) {
    int n = base::utf::DecodeRune(s, b).size;
    b += size_t(n > 0 ? n : 1);
  }
  return b;
}

}  // namespace

// Works back from the text after the step, newest change first, since each position counts runes
// in the text the earlier changes left. If "XY" replaced "c" at 2, a now of "abXY" gives "abc". An
// application change holds the whole earlier text, which is returned as it is.
std::string undoStep::before(const std::string& now) const {
  if (!changes.empty() && changes.front().app) return changes.front().removed;
  std::string s = now;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    size_t at = byteOfRune(s, it->at);
    size_t len = std::min(it->inserted.size(), s.size() - at);
    s.replace(at, len, it->removed);
  }
  return s;
}

void editor::record(bool coalesceWanted) {
  auto t = clock->Now();
  // The gap is measured from the latest record, so coalescing edits at 0, 0.8 and 1.6 s share one
  // step, which keeps the caret and selection saved before its first edit.
  bool join = coalesceWanted && coalesce && !undo.empty() && t - lastEdit < std::chrono::seconds(1);
  if (!join) {
    undoStep st;
    st.caret = caret;
    st.anchor = anchor;
    st.selectionBefore = selection();
    undo.push_back(std::move(st));
    if (undo.size() > kUndoSteps) undo.erase(undo.begin());
    redo.clear();
    coalesce = coalesceWanted;
  }
  lastEdit = t;
}

// Room is counted in UTF-16 units, with the replaced range given back: a limit of 10 with 9 units
// held and 1 of them selected leaves 2, enough for one rune above U+FFFF. Such a rune is never
// split. A limit below 1 means no limit.
std::string editor::fit(int from, int to, std::string_view text) const {
  if (maxLength < 1) return std::string(text);
  if (from > to) std::swap(from, to);
  int64_t room = int64_t(maxLength) - (buf.units - (buf.utf16At(to) - buf.utf16At(from)));
  if (room < 0) room = 0;
  size_t i = 0;
  int64_t used = 0;
  while (i < text.size()) {
    base::utf::Rune r = base::utf::DecodeRune(text, i);
    int64_t w = r.r > 0xFFFF ? 2 : 1;
    if (used + w > room) break;
    used += w;
    i += size_t(r.size > 0 ? r.size : 1);
  }
  return std::string(text.substr(0, i));
}

std::string editor::edited(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    // Dropping this half makes "\r\n" one line break, or one space when not multiline.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (!multiline && (c == '\r' || c == '\n')) c = ' ';
    out += c;
  }
  return out;
}

void editor::replace(int from, int to, std::string_view in) {
  if (from > to) std::swap(from, to);
  from = std::clamp(from, 0, length());
  to = std::clamp(to, 0, length());
  std::string text(in);
  if (!multiline) std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  // The history keeps the text as it went in, after the length limit.
  text = fit(from, to, text);
  if (!undo.empty() && (from != to || !text.empty())) {
    std::string removed = buf.slice(from, to);
    undoStep& st = undo.back();
    change* last = st.changes.empty() ? nullptr : &st.changes.back();
    // Typing "a" at 4 and then "b" at 5 within a step gives one change at 4 with "ab", because 5
    // is 4 plus the one rune already inserted.
    if (removed.empty() && last && !last->app && from == last->at + last->insertedRunes) {
      last->inserted += text;
      last->insertedRunes += runes(text);
    } else {
      st.changes.push_back(change{from, std::move(removed), text, false, runes(text)});
    }
  }
  edit(from, to, text);
  caret = anchor = from + runes(text);
  caretAffinity = anchorAffinity = 0;
  visualSelection = false;
  selected.clear();
  if (!undo.empty()) {
    undoStep& st = undo.back();
    st.caretAfter = caret;
    st.anchorAfter = anchor;
    st.selectionAfter = selection();
  }
}

void editor::setText(std::string_view text) {
  compositionActive = false;
  if (!undo.empty()) {
    undoStep& st = undo.back();
    // Taken before the changes and the buffer are overwritten: the whole step collapses into one
    // change, so undo returns to the text before the step began.
    std::string was = st.before(String());
    st.changes.clear();
    st.changes.push_back(change{0, std::move(was), std::string(text), true, runes(text)});
  }
  redo.clear();
  buf.set(text);
  if (area) area->edited(*this, buffer::replaced{0, {}, int64_t(buf.paras.size())});
  visualSelection = false;
  selected.clear();
  caret = std::clamp(caret, 0, length());
  anchor = std::clamp(anchor, 0, length());
  if (!undo.empty()) {
    undoStep& st = undo.back();
    st.caretAfter = caret;
    st.anchorAfter = anchor;
    st.selectionAfter = selection();
  }
}

void editor::takeBack(bool redoing) {
  std::vector<undoStep>& from = redoing ? redo : undo;
  std::vector<undoStep>& to = redoing ? undo : redo;
  if (from.empty()) return;
  undoStep st = std::move(from.back());
  from.pop_back();
  if (!redoing) {
    for (auto it = st.changes.rbegin(); it != st.changes.rend(); ++it) {
      // An application change replaced the whole text, so its range runs to the current end.
      int end = it->app ? length() : it->at + it->insertedRunes;
      edit(it->at, end, it->removed);
    }
    static_cast<editorSelection&>(*this) = st.selectionBefore;
    caret = st.caret;
    anchor = st.anchor;
  } else {
    for (const change& c : st.changes) {
      // The text now holds what the change removed, so that gives the range's length.
      int end = c.app ? length() : c.at + runes(c.removed);
      edit(c.at, end, c.inserted);
    }
    static_cast<editorSelection&>(*this) = st.selectionAfter;
    caret = st.caretAfter;
    anchor = st.anchorAfter;
  }
  caret = std::clamp(caret, 0, length());
  anchor = std::clamp(anchor, 0, length());
  to.push_back(std::move(st));
  // Otherwise a quick edit could join the step now on top of undo and leave redo uncleared.
  coalesce = false;
  setReveal();
}

}  // namespace ruvo::ui
