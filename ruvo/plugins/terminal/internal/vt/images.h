// Kitty graphics images and placements kept by the library, and the PNG
// decoder the library is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ruvo::plugins::terminal::vt {

using ImageFormat = int32_t;

struct Image {
  uint32_t ID = 0;
  int Width = 0, Height = 0;
  ImageFormat Format = 0;
  std::string Pixels;
  uint64_t Generation = 0;
};

struct Placement {
  uint32_t ImageID = 0, ID = 0;
  bool Virtual = false;
  int Col = 0, Row = 0;
  bool Visible = false;
  int XOffset = 0, YOffset = 0, Width = 0, Height = 0, Cols = 0, Rows = 0;
  int SrcX = 0, SrcY = 0, SrcW = 0, SrcH = 0;
  int32_t Z = 0;
  int ParamCols = 0, ParamRows = 0, ParamSrcX = 0, ParamSrcY = 0, ParamSrcW = 0, ParamSrcH = 0;
};

namespace detail {
struct SysImage {
  uint32_t width, height;
  uint8_t* data;
  size_t data_len;
};
// The library's PNG decoder callback: straight RGBA into memory from the
// library's allocator.
bool DecodePNG(void* userdata, const void* allocator, const uint8_t* png, size_t len, SysImage* out);
}  // namespace detail

}  // namespace ruvo::plugins::terminal::vt
