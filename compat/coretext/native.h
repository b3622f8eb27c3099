// The native objects behind a face, shared by the files of the layer.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "compat/coretext/coretext.h"

namespace compat::coretext {

struct Face::native {
  FT_Face ft = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* hb = nullptr;  // scaled to font units
  ~native();
};

FT_Library freetype();

}  // namespace compat::coretext
