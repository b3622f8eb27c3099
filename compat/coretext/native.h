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

}  // namespace compat::coretext
