// A stand-in for the desktop's input methods in tests: it speaks the
// vocabulary of an input-method context (preedit with a cursor in
// characters, commit, cancel, surrounding text in bytes, delete-surrounding)
// and drives the text-input client of a window's text-input state by one
// fixed table. Two small engines sit on top: compose keys (dead keys and
// Ctrl+Shift+U code entry) and a kana-to-kanji converter with candidates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/internal/platform/surface.h"

namespace testkit::ime {

namespace rp = ruvo::platform;

// Key values and modifier bits as the desktop's keyboard layer names them.
namespace keyval {
inline constexpr uint32_t Space = 0x20, Return = 0xff0d, Escape = 0xff1b, BackSpace = 0xff08,
                          DeadGrave = 0xfe50, DeadAcute = 0xfe51, DeadCircumflex = 0xfe52,
                          DeadDiaeresis = 0xfe57;
}  // namespace keyval
inline constexpr uint32_t ShiftMask = 1u << 0, ControlMask = 1u << 2;

class Context {
 public:
  // The state is read at every call: its Client while Active.
  explicit Context(const rp::TextInputState& state) : state_(state) {}

  // The context's signals, turned into client calls.
  void PreeditChanged(std::string_view text, int cursorChars);
  void Commit(std::string_view text);
  void Cancel();
  // Text around the cursor and the cursor as a byte index into it.
  std::pair<std::string, int> RetrieveSurrounding();
  // Deletes nChars characters starting offsetChars from the cursor.
  bool DeleteSurrounding(int offsetChars, int nChars);

  // Compose keys: dead keys and Ctrl+Shift+U, then hex digits ended by
  // Space or Return; Escape cancels. True when the key was taken.
  bool ComposeKey(uint32_t keyval, uint32_t mods);
  // Kana entry: romaji letters build kana, Space converts and steps
  // through the candidates, Return commits, Escape cancels.
  bool KanaKey(uint32_t keyval);

  // The client calls made, one line each, for scripts to compare.
  std::vector<std::string> calls;

 private:
  rp::TextInputClient* client() const;

  const rp::TextInputState& state_;
  // Compose engine.
  uint32_t dead_ = 0;
  bool hex_ = false;
  std::string digits_;
  // Kana engine.
  std::string romaji_, kana_;
  std::vector<std::string> candidates_;
  size_t chosen_ = 0;
};

}  // namespace testkit::ime
