// Image files made in tests: PNG, JPEG (with an EXIF orientation) and GIF.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace ruvo::ui::testimages {

using bytes = std::vector<uint8_t>;

inline void pngSink(png_structp p, png_bytep d, png_size_t n) {
  auto* out = static_cast<bytes*>(png_get_io_ptr(p));
  out->insert(out->end(), d, d + n);
}
inline void pngFlush(png_structp) {}

// A PNG made here: rows of raw samples in the given format; with rows
// empty only the header is written (a file cut after IHDR).
inline bytes makePNG(uint32_t w, uint32_t h, int depth, int type, const std::vector<bytes>& rows, bool interlaced = false,
              const std::vector<png_color>& palette = {}, const bytes& trns = {}) {
  bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return {};
  }
  png_set_write_fn(p, &out, pngSink, pngFlush);
  png_set_IHDR(p, info, w, h, depth, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(p, info, palette.data(), int(palette.size()));
  if (!trns.empty()) png_set_tRNS(p, info, trns.data(), int(trns.size()), nullptr);
  png_write_info(p, info);
  if (!rows.empty()) {
    std::vector<png_bytep> ptrs;
    for (const bytes& r : rows) ptrs.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(p, ptrs.data());
    png_write_end(p, nullptr);
  }
  png_destroy_write_struct(&p, &info);
  return out;
}

inline bytes makeJPEG(int w, int h, const bytes& rgb) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(c.next_scanline) * size_t(w) * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  bytes out(buf, buf + size);
  free(buf);
  return out;
}

// An APP1 Exif segment with one Orientation entry, after the SOI marker.
inline bytes withOrientation(const bytes& jpeg, uint16_t o, bool little) {
  bytes tiff = little
                   ? bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(o), uint8_t(o >> 8),
                           0,   0,   0,  0, 0, 0}
                   : bytes{'M',        'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, uint8_t(o >> 8),
                           uint8_t(o), 0,   0, 0,  0, 0, 0};
  bytes body = {'E', 'x', 'i', 'f', 0, 0};
  body.insert(body.end(), tiff.begin(), tiff.end());
  size_t len = body.size() + 2;
  bytes out = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len)};
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

inline int gifSink(GifFileType* g, const GifByteType* d, int n) {
  auto* out = static_cast<bytes*>(g->UserData);
  out->insert(out->end(), d, d + n);
  return n;
}

// A GIF made here: a screen of sw × sh with one frame of w × h at (left,
// top) holding palette indices; transparent (≥ 0) is marked through a
// graphics control block before the frame; a second frame follows when
// given.
inline bytes makeGIF(int sw, int sh, int left, int top, int w, int h, const bytes& indices, int transparent = -1,
              bool interlaced = false, const bytes& second = {}) {
  bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gifSink, &err);
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, sw, sh, 2, 0, map);
  auto frame = [&](const bytes& pix) {
    if (transparent >= 0) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = transparent;
      GifByteType ext[4];
      size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
    }
    EGifPutImageDesc(g, left, top, w, h, interlaced, nullptr);
    // An interlaced frame is written in pass order.
    std::vector<int> order;
    if (interlaced) {
      static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; pass++)
        for (int y = start[pass]; y < h; y += step[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < h; y++) order.push_back(y);
    }
    for (int y : order) EGifPutLine(g, const_cast<GifPixelType*>(pix.data() + size_t(y) * size_t(w)), w);
  };
  frame(indices);
  if (!second.empty()) frame(second);
  GifFreeMapObject(map);
  EGifCloseFile(g, &err);
  return out;
}

}  // namespace ruvo::ui::testimages
