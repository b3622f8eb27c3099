// The native objects behind a face, shared by the files of the layer.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compat/coretext/coretext.h"

namespace compat::coretext {

struct Face::native {
  FT_Face ft = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* hb = nullptr;  // scaled to font units
  // Whether the face has each character of the basic plane, two bits per
  // character (0: not asked yet, 1: no, 2: yes), filled as characters are
  // asked for: typesetting asks for nearly every character of each text.
  std::vector<uint8_t> covered;
  // Printable ASCII (U+0020 to U+007E) the face has, space always
  // included, one bit per character; made with the first typesetter that
  // asks (asciiMade).
  uint64_t ascii[2] = {0, 0};
  bool asciiMade = false;
  ~native();
};

FT_Library freetype();

// The line-break opportunities of text at each UTF-16 offset 0..size
// (0: none, 1: allowed, 2: mandatory), as ICU's line-break iterator finds
// them over the whole text.
void LineBreaks(const std::u16string& text, std::vector<uint8_t>& out);

// Whether r has the Unicode White_Space property.
bool IsWhiteSpace(char32_t r);

// The script items give r when r is one of the letters most text past
// ASCII is made of (the Arabic letters, the unified ideographs and the
// kana, which items take as Han): no white space, mark, joiner or emoji,
// so nothing but its script and its font decides its item.
// HB_SCRIPT_INVALID for any other character.
inline hb_script_t LetterScript(char32_t r) {
  if (r >= 0x4E00 && r <= 0x9FFF) return HB_SCRIPT_HAN;
  if (r >= 0x620 && r <= 0x64A && r != 0x640) return HB_SCRIPT_ARABIC;  // less the tatweel, which is common
  // The kana less the combining sound marks, the sound marks and
  // iteration marks both scripts share, the middle dot and the prolonged
  // sound mark.
  if ((r >= 0x3041 && r <= 0x3096) || (r >= 0x309D && r <= 0x309F) || (r >= 0x30A1 && r <= 0x30FA) ||
      (r >= 0x30FD && r <= 0x30FF))
    return HB_SCRIPT_HAN;
  return HB_SCRIPT_INVALID;
}

}  // namespace compat::coretext
