/*
 * Acts as an input method for tests: keys go in, and edits come out on the active text client.
 * ComposeKey and KanaKey are separate state machines that keep unfinished input in the Context and
 * report it through PreeditChanged, Commit and Cancel; their result tells whether the key was
 * consumed. Client calls are logged as text in calls, and without an active client nothing is sent
 * or logged. Positions here count characters while the client counts UTF-16 units, so they are
 * converted on the way.
 */
#include "testing/ime/ime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "base/utf/utf.h"

namespace testkit::ime {

namespace {

// Walks whole characters to a byte offset, then measures that prefix: three characters of "aé😀"
// are 7 bytes and 4 units. A count past the end stops at the end, and a negative one gives 0.
int64_t unitsOfChars(std::string_view s, int chars) {
  size_t b = 0;
  for (int i = 0; i < chars && b < s.size(); i++) {
    int n = base::utf::DecodeRune(s, b).size;
    // Advances at least one byte, so the loop ends even if a decode reports no size.
    b += size_t(n > 0 ? n : 1);
  }
  return int64_t(base::utf::UTF16Len(s.substr(0, b)));
}

std::string quoted(std::string_view s) { return fmt::format("\"{}\"", s); }

}  // namespace

// Borrowed pointer, looked up anew for each call; it is null while inactive even if a client is
// set.
rp::TextInputClient* Context::client() const { return state_.Active ? state_.Client.get() : nullptr; }

void Context::PreeditChanged(std::string_view text, int cursorChars) {
  rp::TextInputClient* c = client();
  if (!c) return;
  int64_t u = unitsOfChars(text, std::max(cursorChars, 0));
  calls.push_back(fmt::format("SetMarkedText({}, {})", quoted(text), u));
  // The empty range {u, u} is a caret inside the marked text, not a selection.
  c->SetMarkedText(std::nullopt, std::string(text), {u, u});
}

void Context::Commit(std::string_view text) {
  rp::TextInputClient* c = client();
  if (!c) return;
  calls.push_back(fmt::format("ReplaceText({})", quoted(text)));
  c->ReplaceText(std::nullopt, std::string(text));
}

void Context::Cancel() {
  rp::TextInputClient* c = client();
  if (!c) return;
  calls.push_back("SetMarkedText(\"\", 0)");
  // Emptied first, so the composition holds nothing by the time it is unmarked.
  c->SetMarkedText(std::nullopt, "", {0, 0});
  calls.push_back("UnmarkText()");
  c->UnmarkText();
}

std::pair<std::string, int> Context::RetrieveSurrounding() {
  rp::TextInputClient* c = client();
  if (!c) return {};
  rp::TextSelection sel = c->Selection();
  std::string text = c->TextForRange({0, INT64_MAX}).first;
  calls.push_back("Selection() TextForRange()");
  // The caret goes from UTF-16 units to a byte offset in text, with a negative caret taken as 0.
  return {text, int(base::utf::ByteOffsetOfUTF16(text, size_t(std::max<int64_t>(sel.Caret(), 0))))};
}

bool Context::DeleteSurrounding(int offsetChars, int nChars) {
  auto [text, cursor] = RetrieveSurrounding();
  rp::TextInputClient* c = client();
  if (!c || nChars < 0) return false;
  // Counts characters before the caret, then applies the signed offset. In "aé😀b" with the caret
  // at the end, offset -2 and count 1 give at = 2, and the units replaced are 2..4.
  int at = int(base::utf::RuneCount(std::string_view(text).substr(0, size_t(cursor)))) + offsetChars;
  int total = int(base::utf::RuneCount(text));
  // A range reaching outside the text is refused whole, not trimmed.
  if (at < 0 || at + nChars > total) return false;
  int64_t from = unitsOfChars(text, at), to = unitsOfChars(text, at + nChars);
  calls.push_back(fmt::format("ReplaceText({}..{}, \"\")", from, to));
  c->ReplaceText(rp::TextRange{from, to}, "");
  return true;
}

bool Context::ComposeKey(uint32_t key, uint32_t mods) {
  // Tested first, so the shortcut restarts hex entry even in the middle of one.
  if ((mods & (ControlMask | ShiftMask)) == (ControlMask | ShiftMask) && (key == 'U' || key == 'u')) {
    hex_ = true;
    digits_.clear();
    PreeditChanged("u", 1);
    return true;
  }
  if (hex_) {
    if (key == keyval::Escape) {
      hex_ = false;
      Cancel();
    } else if (key == keyval::Space || key == keyval::Return) {
      hex_ = false;
      char32_t r = char32_t(std::strtoul(digits_.c_str(), nullptr, 16));
      // Digits "e9" commit é. The empty check matters because strtoul reads no digits as 0.
      if (!digits_.empty() && base::utf::ValidRune(r)) {
        Commit(base::utf::EncodeRune(r));
      } else {
        Cancel();
      }
    } else if (key == keyval::BackSpace && !digits_.empty()) {
      digits_.pop_back();
      PreeditChanged("u" + digits_, int(digits_.size()) + 1);
    } else if (std::isxdigit(int(key)) && key < 0x80) {
      digits_ += char(key);
      PreeditChanged("u" + digits_, int(digits_.size()) + 1);
    }
    // During hex entry every key is consumed, including those that change nothing.
    return true;
  }
  // Comes before the dead_ test, so a second dead key replaces the first instead of combining with
  // it.
  if (key >= keyval::DeadGrave && key <= keyval::DeadDiaeresis) {
    dead_ = key;
    static const std::map<uint32_t, const char*> marks = {{keyval::DeadGrave, "`"},
                                                          {keyval::DeadAcute, "\u00b4"},
                                                          {keyval::DeadCircumflex, "^"},
                                                          {keyval::DeadDiaeresis, "\u00a8"}};
    auto it = marks.find(key);
    PreeditChanged(it != marks.end() ? it->second : "", 1);
    return true;
  }
  if (dead_) {
    static const std::map<std::pair<uint32_t, uint32_t>, const char*> composed = {
        {{keyval::DeadAcute, 'e'}, "\u00e9"}, {{keyval::DeadAcute, 'a'}, "\u00e1"},
        {{keyval::DeadGrave, 'e'}, "\u00e8"}, {{keyval::DeadCircumflex, 'o'}, "\u00f4"},
        {{keyval::DeadDiaeresis, 'u'}, "\u00fc"}};
    uint32_t d = dead_;
    dead_ = 0;
    auto it = composed.find({d, key});
    if (it != composed.end()) {
      Commit(it->second);
      return true;
    }
    // No such pair: the accent is dropped, and a key other than Escape is reported as unhandled.
    Cancel();
    return key == keyval::Escape;
  }
  return false;
}

bool Context::KanaKey(uint32_t key) {
  static const std::map<std::string, std::string> kana = {
      {"ka", "\u304b"}, {"n", "\u3093"}, {"ji", "\u3058"}, {"a", "\u3042"}, {"i", "\u3044"}, {"e", "\u3048"}};
  static const std::map<std::string, std::vector<std::string>> dictionary = {
      {"\u304b\u3093\u3058", {"\u6f22\u5b57", "\u611f\u3058", "\u5e79\u4e8b"}}};
  if (key == keyval::Escape) {
    if (kana_.empty() && romaji_.empty()) return false;
    kana_.clear();
    romaji_.clear();
    candidates_.clear();
    Cancel();
    return true;
  }
  if (key == keyval::Return) {
    if (kana_.empty()) return false;
    // Copied before the clears below, which would destroy the candidate. chosen_ means something
    // only while candidates_ is filled.
    std::string text = candidates_.empty() ? kana_ : candidates_[chosen_];
    kana_.clear();
    romaji_.clear();
    candidates_.clear();
    Commit(text);
    return true;
  }
  if (key == keyval::Space && !kana_.empty()) {
    if (candidates_.empty()) {
      auto it = dictionary.find(kana_);
      // A reading without an entry still consumes Space and leaves the preedit as it was.
      if (it == dictionary.end()) return true;
      candidates_ = it->second;
      chosen_ = 0;
    } else {
      // Further presses cycle: three candidates go 0, 1, 2, then 0 again.
      chosen_ = (chosen_ + 1) % candidates_.size();
    }
    const std::string& shown = candidates_[chosen_];
    PreeditChanged(shown, int(base::utf::RuneCount(shown)));
    return true;
  }
  // Letters are refused while candidates are shown; Return or Escape has to end the choice first.
  if (key < 'a' || key > 'z' || !candidates_.empty()) return false;
  romaji_ += char(key);
  // Letters wait in romaji_ until they spell an entry: "k" is shown as typed, then "ka" turns into
  // one kana and empties the buffer.
  auto it = kana.find(romaji_);
  if (it != kana.end()) {
    kana_ += it->second;
    romaji_.clear();
  }
  std::string shown = kana_ + romaji_;
  PreeditChanged(shown, int(base::utf::RuneCount(shown)));
  return true;
}

}  // namespace testkit::ime
