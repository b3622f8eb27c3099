/*
 * Turns encoded PNG, JPEG, GIF and WebP bytes into premultiplied RGBA images and manages the image
 * a Bitmap shows, with its chain of half-size levels. decodeImage picks a decoder by the leading
 * bytes, then applies the EXIF orientation. A Bitmap made from data keeps a remake function, so
 * ReleasePixels can free the pixels and let hooks on the images decode and halve them again.
 * Update and showPicture, which UpdateYUV ends in, first settle frames in flight, then drop remake
 * and the hooks and set fresh to zero, after which smaller refills levels as they are asked for.
 */
#include "ruvo/ui/bitmap.h"

#include <fmt/format.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/scope_exit.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/misuse.h"
#include "ruvo/ui/ui.h"

namespace ruvo::ui {

namespace {

base::Error tooLarge(uint64_t w, uint64_t h) {
  return base::Errorf("ui: an image of {}×{} pixels is over the {} megapixel limit", w, h, kMaxDecodedPixels >> 20);
}

// Dividing the limit avoids the product w * h, which could wrap for large 64-bit sizes. Zero sides
// are refused, and h is tested before it is used as the divisor.
bool withinLimit(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= kMaxDecodedPixels / h; }

void premultiply(std::vector<uint8_t>& pix) {
  for (size_t i = 0; i + 3 < pix.size(); i += 4) {
    unsigned a = pix[i + 3];
    // Opaque pixels would come out unchanged, so they are skipped. Otherwise adding 127 rounds to
    // the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100. At alpha 0 the
    // colour becomes 0.
    if (a == 255) continue;
    for (size_t c = 0; c < 3; c++) pix[i + c] = uint8_t((pix[i + c] * a + 127) / 255);
  }
}

// Neither this nor get32 checks bounds; the caller makes sure that at + 2 or at + 4 bytes exist.
uint16_t get16(std::span<const uint8_t> d, size_t at, bool little) {
  return little ? uint16_t(d[at] | d[at + 1] << 8) : uint16_t(d[at] << 8 | d[at + 1]);
}
uint32_t get32(std::span<const uint8_t> d, size_t at, bool little) {
  // The bytes are widened to uint32_t first, so that shifting a high byte by 24 does not run into
  // the sign bit of an int.
  uint32_t a = d[at], b = d[at + 1], c = d[at + 2], e = d[at + 3];
  return little ? a | b << 8 | c << 16 | e << 24 : a << 24 | b << 16 | c << 8 | e;
}

// ---- PNG ----

// Decoder state lives on the heap so that nothing the error jump skips
// over holds a value the jump could leave indeterminate.
struct pngRead {
  std::span<const uint8_t> data;
  size_t at = 0;
  std::string err;
  std::jmp_buf jump;
  std::vector<uint8_t> pix;
  std::vector<png_bytep> rows;
};

// libpng requires that an error handler does not return. The text is stored in the heap state
// before the jump, and decodePNG reads it after landing in its setjmp branch.
void pngError(png_structp p, png_const_charp msg) {
  auto* r = static_cast<pngRead*>(png_get_error_ptr(p));
  r->err = msg ? msg : "png error";
  std::longjmp(r->jump, 1);
}
void pngWarning(png_structp, png_const_charp) {}

void pngInput(png_structp p, png_bytep out, png_size_t n) {
  auto* r = static_cast<pngRead*>(png_get_io_ptr(p));
  // at never passes the end of data, so the subtraction cannot wrap. png_error jumps away, so the
  // copy below runs only when all n bytes are there.
  if (r->data.size() - r->at < n) png_error(p, "unexpected end of data");
  std::memcpy(out, r->data.data() + r->at, n);
  r->at += n;
}

base::Result<std::shared_ptr<scene::Image>> decodePNG(std::span<const uint8_t> data) {
  // The size from the header chunk, before libpng reads any further.
  if (data.size() >= 24 && std::memcmp(data.data() + 12, "IHDR", 4) == 0) {
    // The 8 signature bytes, a 4-byte chunk length and the 4-byte name put the width at offset 16
    // and the height at 20, both big-endian.
    uint64_t w = get32(data, 16, false), h = get32(data, 20, false);
    if (!withinLimit(w, h)) return tooLarge(w, h);
  }
  auto r = std::make_unique<pngRead>();
  r->data = data;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, r.get(), pngError, pngWarning);
  if (!p) return base::Error::New("png: out of memory");
  png_infop info = png_create_info_struct(p);
  if (!info) {
    png_destroy_read_struct(&p, nullptr, nullptr);
    return base::Error::New("png: out of memory");
  }
  // Errors from the libpng calls below land here. p and info were set before setjmp and are not
  // changed before a jump, so their values are still good for the cleanup.
  if (setjmp(r->jump)) {
    png_destroy_read_struct(&p, &info, nullptr);
    return base::Error::New("png: " + r->err);
  }
  png_set_read_fn(p, r.get(), pngInput);
  // Lifts libpng's own limits on width and height, leaving withinLimit below to decide which sizes
  // are accepted.
  png_set_user_limits(p, 0x7fffffff, 0x7fffffff);
  png_read_info(p, info);
  png_uint_32 w = png_get_image_width(p, info), h = png_get_image_height(p, info);
  if (!withinLimit(w, h)) {
    png_destroy_read_struct(&p, &info, nullptr);
    return tooLarge(w, h);
  }
  int type = png_get_color_type(p, info);
  // Together these transforms bring every colour type to 8-bit RGBA: palettes and greys become
  // RGB, tRNS becomes alpha, and pixels without alpha get 255. They must be set before
  // png_read_update_info, which works out the new row size.
  png_set_strip_16(p);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(p, info) < 8) png_set_expand_gray_1_2_4_to_8(p);
  if (png_get_valid(p, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(p);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  // The row pointers below are spaced at exactly four bytes a pixel; a longer row would write into
  // the next one or past the buffer.
  if (png_get_rowbytes(p, info) != size_t(w) * 4) png_error(p, "unexpected row size");
  r->pix.assign(size_t(w) * h * 4, 0);
  r->rows.resize(h);
  for (size_t y = 0; y < h; y++) r->rows[y] = r->pix.data() + y * size_t(w) * 4;
  png_read_image(p, r->rows.data());
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  premultiply(r->pix);
  return scene::NewImageRGBA(int(w), int(h), std::move(r->pix));
}

// ---- JPEG ----

struct jpegError {
  // Must stay the first member: jpegExit gets a pointer to mgr and casts it to the whole
  // jpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
};

void jpegExit(j_common_ptr c) {
  auto* e = reinterpret_cast<jpegError*>(c->err);
  (*c->err->format_message)(c, e->msg);
  std::longjmp(e->jump, 1);
}
// Swallows warnings and trace messages, so data that libjpeg can recover from still decodes and
// nothing is printed.
void jpegMessage(j_common_ptr, int) {}

struct jpegRead {
  jpeg_decompress_struct d;
  jpegError err;
  std::vector<uint8_t> pix;
};

base::Result<std::shared_ptr<scene::Image>> decodeJPEG(std::span<const uint8_t> data) {
  auto r = std::make_unique<jpegRead>();
  r->d.err = jpeg_std_error(&r->err.mgr);
  r->err.mgr.error_exit = jpegExit;
  r->err.mgr.emit_message = jpegMessage;
  // Set before jpeg_create_decompress because that call can fail too. make_unique has zeroed the
  // struct by then, so destroying a decompressor that was never created does nothing.
  if (setjmp(r->err.jump)) {
    jpeg_destroy_decompress(&r->d);
    return base::Error::New(std::string("jpeg: ") + r->err.msg);
  }
  jpeg_create_decompress(&r->d);
  jpeg_mem_src(&r->d, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&r->d, TRUE);
  uint64_t w = r->d.image_width, h = r->d.image_height;
  if (!withinLimit(w, h)) {
    jpeg_destroy_decompress(&r->d);
    return tooLarge(w, h);
  }
  // libjpeg-turbo writes 255 as the alpha here, so the pixels need no premultiplying.
  r->d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&r->d);
  r->pix.assign(size_t(w) * size_t(h) * 4, 0);
  while (r->d.output_scanline < r->d.output_height) {
    JSAMPROW row = r->pix.data() + size_t(r->d.output_scanline) * size_t(w) * 4;
    jpeg_read_scanlines(&r->d, &row, 1);
  }
  jpeg_finish_decompress(&r->d);
  jpeg_destroy_decompress(&r->d);
  return scene::NewImageRGBA(int(w), int(h), std::move(r->pix));
}

// ---- GIF: the first frame, placed on the logical screen ----

struct gifInput {
  std::span<const uint8_t> data;
  size_t at = 0;
};

// giflib's text for an error code; it has none for some failures.
std::string gifError(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "damaged data";
}

// Hands over what is left when fewer than n bytes remain; giflib takes the short count as a read
// error. A negative n reads nothing.
int gifRead(GifFileType* g, GifByteType* out, int n) {
  auto* in = static_cast<gifInput*>(g->UserData);
  size_t k = std::min(size_t(std::max(n, 0)), in->data.size() - in->at);
  std::memcpy(out, in->data.data() + in->at, k);
  in->at += k;
  return int(k);
}

base::Result<std::shared_ptr<scene::Image>> decodeGIF(std::span<const uint8_t> data) {
  gifInput in{data};
  int err = 0;
  GifFileType* g = DGifOpen(&in, gifRead, &err);
  if (!g) return base::Errorf("gif: {}", gifError(err));
  // Closes the file on each return path below. The input struct is declared earlier, so it
  // outlives the close.
  base::ScopeExit close([g] { DGifCloseFile(g, nullptr); });
  auto fail = [&] { return base::Errorf("gif: {}", gifError(g->Error)); };
  uint64_t W = uint64_t(std::max(g->SWidth, 0)), H = uint64_t(std::max(g->SHeight, 0));
  if (W == 0 || H == 0) return base::Error::New("gif: empty screen");
  if (!withinLimit(W, H)) return tooLarge(W, H);
  // Palette indices run from 0 to 255, so -1 matches no pixel until a graphics control extension
  // names a transparent one.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return fail();
    if (type == TERMINATE_RECORD_TYPE) return base::Error::New("gif: no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return fail();
      // ext[0] is the length of the block and its data starts at ext + 1; a graphics control block
      // needs four bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks have to be read up to the null that ends them before the next
      // record can be fetched.
      while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return fail();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return fail();
    const GifImageDesc& d = g->Image;
    // A frame's own colour table takes precedence over the one shared by the whole file.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    // The frame has its own size, independent of the screen's, so it is checked separately before
    // the index buffer is allocated.
    if (!map || d.Width <= 0 || d.Height <= 0 || !withinLimit(uint64_t(d.Width), uint64_t(d.Height)))
      return base::Error::New("gif: bad image descriptor");
    std::vector<GifPixelType> idx(size_t(d.Width) * size_t(d.Height));
    if (d.Interlace) {
      // Interlaced rows arrive in four passes and are stored at their final place. For a height of
      // 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; pass++)
        for (int y = start[pass]; y < d.Height; y += step[pass])
          if (DGifGetLine(g, &idx[size_t(y) * size_t(d.Width)], d.Width) == GIF_ERROR) return fail();
    } else {
      for (int y = 0; y < d.Height; y++)
        if (DGifGetLine(g, &idx[size_t(y) * size_t(d.Width)], d.Width) == GIF_ERROR) return fail();
    }
    // The frame on a transparent screen; parts outside the screen are cut.
    std::vector<uint8_t> pix(size_t(W) * size_t(H) * 4, 0);
    for (int y = 0; y < d.Height; y++) {
      int64_t sy = int64_t(d.Top) + y;
      if (sy < 0 || sy >= int64_t(H)) continue;
      for (int x = 0; x < d.Width; x++) {
        int64_t sx = int64_t(d.Left) + x;
        if (sx < 0 || sx >= int64_t(W)) continue;
        int c = idx[size_t(y) * size_t(d.Width) + size_t(x)];
        // Transparent pixels and indices beyond the colour table keep the zeros of the screen.
        // Alpha is therefore only 0 or 255 and no premultiplying is needed.
        if (c == transparent || c >= map->ColorCount) continue;
        uint8_t* o = &pix[(size_t(sy) * size_t(W) + size_t(sx)) * 4];
        o[0] = map->Colors[c].Red;
        o[1] = map->Colors[c].Green;
        o[2] = map->Colors[c].Blue;
        o[3] = 255;
      }
    }
    return scene::NewImageRGBA(int(W), int(H), std::move(pix));
  }
}

// ---- WebP: still images, lossy or lossless ----

base::Result<std::shared_ptr<scene::Image>> decodeWebP(std::span<const uint8_t> data) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data.data(), data.size(), &w, &h)) return base::Error::New("webp: not a still image");
  if (!withinLimit(uint64_t(w), uint64_t(h))) return tooLarge(uint64_t(w), uint64_t(h));
  std::vector<uint8_t> pix(size_t(w) * size_t(h) * 4);
  if (!WebPDecodeRGBAInto(data.data(), data.size(), pix.data(), pix.size(), w * 4))
    return base::Error::New("webp: damaged image data");
  premultiply(pix);
  return scene::NewImageRGBA(w, h, std::move(pix));
}

}  // namespace

// Looks for the orientation in the first directory of a TIFF block and returns 1 to 8, or 0 when
// it is absent or malformed.
int tiffOrientation(std::span<const uint8_t> d) {
  if (d.size() < 8) return 0;
  bool little;
  if (d[0] == 'I' && d[1] == 'I')
    little = true;
  else if (d[0] == 'M' && d[1] == 'M')
    little = false;
  else
    return 0;
  uint32_t dir = get32(d, 4, little);
  // The offset is compared with the size before the subtraction, which could otherwise wrap. The
  // loop below keeps the same rule by asking for 12 bytes before each entry.
  if (dir < 8 || dir > d.size() || d.size() - dir < 2) return 0;
  size_t n = get16(d, dir, little);
  size_t at = size_t(dir) + 2;
  for (size_t i = 0; i < n && d.size() - at >= 12; i++, at += 12) {
    // Tag 274 is the TIFF orientation and type 3 a 16-bit value, which sits in the first two bytes
    // of the entry's value field in either byte order.
    if (get16(d, at, little) != 274 || get16(d, at + 2, little) != 3) continue;
    uint16_t v = get16(d, at + 8, little);
    return v >= 1 && v <= 8 ? v : 0;
  }
  return 0;
}

// Walks the JPEG segments up to the start of the scan. Other formats fail the test of the first
// two bytes and give 0, so decodeImage can call this for all of them.
int exifOrientation(std::span<const uint8_t> d) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return 0;
  size_t at = 2;
  while (d.size() - at >= 4) {
    if (d[at] != 0xFF) return 0;
    uint8_t marker = d[at + 1];
    if (marker == 0xDA) return 0;
    size_t len = size_t(d[at + 2]) << 8 | d[at + 3];
    if (len < 2) return 0;
    // The length counts its own 2 bytes, the 6 of the identifier and the 8 of the TIFF header, so
    // 16 or less leaves no room for a directory.
    if (marker == 0xE1 && len > 16 && d.size() - at - 4 >= 6 && std::memcmp(d.data() + at + 4, "Exif\0\0", 6) == 0) {
      // Ten bytes of marker, length and identifier precede the TIFF data. A segment claiming to
      // run past the file is cut at the file's end.
      size_t body = at + 10, end = std::min(d.size(), at + 2 + len);
      return tiffOrientation(d.subspan(body, end > body ? end - body : 0));
    }
    // The length leaves out the two marker bytes: a segment at 2 with length 16 is followed by one
    // at 20.
    size_t next = at + len + 2;
    if (next > d.size()) return 0;
    at = next;
  }
  return 0;
}

std::shared_ptr<scene::Image> oriented(const std::shared_ptr<scene::Image>& img, int o) {
  if (!img || o < 2 || o > 8) return img;
  int W = img->W, H = img->H;
  // Orientations 5 to 8 swap width and height.
  int ow = o < 5 ? W : H, oh = o < 5 ? H : W;
  const std::vector<uint8_t>& src = img->Pixels();
  if (src.size() < size_t(W) * size_t(H) * 4) return img;
  std::vector<uint8_t> out(size_t(ow) * size_t(oh) * 4);
  for (int y = 0; y < oh; y++)
    for (int x = 0; x < ow; x++) {
      // sx and sy name the source pixel for each output pixel. With orientation 6 and a 3×2
      // source, output (0, 0) takes source (0, 1), the bottom left corner, which is a quarter turn
      // clockwise.
      int sx = x, sy = y;
      switch (o) {
        case 2:
          sx = W - 1 - x;
          break;
        case 3:
          sx = W - 1 - x, sy = H - 1 - y;
          break;
        case 4:
          sy = H - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = H - 1 - x;
          break;
        case 7:
          sx = W - 1 - y, sy = H - 1 - x;
          break;
        case 8:
          sx = W - 1 - y, sy = x;
          break;
      }
      std::memcpy(&out[(size_t(y) * ow + x) * 4], &src[(size_t(sy) * W + sx) * 4], 4);
    }
  return scene::NewImageRGBA(ow, oh, std::move(out));
}

std::shared_ptr<scene::Image> halve(scene::Image& src) {
  // Odd sides round up and a side of 1 stays 1, so 5×3 becomes 3×2.
  int w = std::max(1, (src.W + 1) / 2), h = std::max(1, (src.H + 1) / 2);
  auto out = scene::NewImageRGBA(w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4));
  halveInto(src, *out);
  return out;
}

// Averages blocks of 2×2 pixels into dst, whose Pix must already have its full size. If either
// buffer is too short, dst is left untouched.
void halveInto(scene::Image& src, scene::Image& dst) {
  const std::vector<uint8_t>& s = src.Pixels();
  int W = src.W, H = src.H, w = dst.W, h = dst.H;
  if (s.size() < size_t(W) * size_t(H) * 4 || dst.Pix.size() < size_t(w) * size_t(h) * 4) return;
  // Columns whose two source pixels both lie inside the row; a last one of
  // an odd (or too narrow) source repeats its one pixel, as rows do.
  const int pairs = std::min(w, W / 2);
  for (int y = 0; y < h; y++) {
    // Clamping repeats the last row of an odd height: with H at 3, output row 1 averages row 2
    // with itself.
    const uint8_t* r0 = s.data() + size_t(std::min(H - 1, 2 * y)) * size_t(W) * 4;
    const uint8_t* r1 = s.data() + size_t(std::min(H - 1, 2 * y + 1)) * size_t(W) * 4;
    uint8_t* out = dst.Pix.data() + size_t(y) * size_t(w) * 4;
    int x = 0;
#ifdef __SSE2__
    // Two output pixels a step: the four source pixels of each row widened
    // to 16 bits, the rows added, then each pixel to its neighbour.
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    for (; x + 2 <= pairs; x += 2) {
      // Sixteen bytes are four source pixels starting at column 2x. The loop bound keeps x + 2
      // within W / 2, so the load stays inside the row.
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + size_t(x) * 8));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + size_t(x) * 8));
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      // lo holds the column sums of pixels 0 and 1, hi those of 2 and 3; regrouping them adds 0 to
      // 1 and 2 to 3. The largest sum, 1020 plus 2 for rounding, fits 16 bits, and the result
      // equals the scalar loop's.
      __m128i t = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      t = _mm_srli_epi16(_mm_add_epi16(t, two), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm_packus_epi16(t, t));
    }
#endif
    for (; x < pairs; x++)
      for (int c = 0; c < 4; c++) {
        const size_t at = size_t(x) * 8 + size_t(c);
        out[size_t(x) * 4 + c] = uint8_t((unsigned(r0[at]) + r0[at + 4] + r1[at] + r1[at + 4] + 2) >> 2);
      }
    for (; x < w; x++) {
      const size_t a = size_t(std::min(W - 1, 2 * x)) * 4, b = size_t(std::min(W - 1, 2 * x + 1)) * 4;
      for (int c = 0; c < 4; c++)
        out[size_t(x) * 4 + c] = uint8_t((unsigned(r0[a + c]) + r0[b + c] + r1[a + c] + r1[b + c] + 2) >> 2);
    }
  }
}

base::Result<std::shared_ptr<scene::Image>> decodeImage(std::span<const uint8_t> data) {
  // Stays an error unless one of the signatures below matches. Each test checks the length before
  // it reads the bytes.
  base::Result<std::shared_ptr<scene::Image>> img = base::Error::New("ui: unknown image format");
  if (data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0)
    img = decodePNG(data);
  else if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    img = decodeJPEG(data);
  else if (data.size() >= 6 && (std::memcmp(data.data(), "GIF87a", 6) == 0 || std::memcmp(data.data(), "GIF89a", 6) == 0))
    img = decodeGIF(data);
  else if (data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WEBP", 4) == 0)
    img = decodeWebP(data);
  if (!img.ok()) return img.error();
  std::shared_ptr<scene::Image> im = *img;
  if (int o = exifOrientation(data); o > 1) im = oriented(im, o);
  return im;
}

}  // namespace ruvo::ui

namespace ruvo::ui {

namespace {

// Pixels given up after an upload come back through Restore; Dropped clears
// them again. The hooks hold the image weakly, never themselves.
void hookRelease(const std::shared_ptr<scene::Image>& im, std::function<std::vector<uint8_t>()> restore) {
  std::weak_ptr<scene::Image> self = im;
  im->Restore = std::move(restore);
  im->Dropped = [self] {
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    if (auto i = self.lock()) std::vector<uint8_t>().swap(i->Pix);
  };
  std::vector<uint8_t>().swap(im->Pix);
}

// Whether a plane of len bytes in rows of stride holds rows rows of b bytes.
bool holds(size_t len, int stride, int rows, int b) {
  if (stride < b) return false;
  // The last row needs only its b bytes, not a full stride: 3 rows of 5 bytes at stride 8 need 5 +
  // 16 = 21. rows must be at least 1.
  return uint64_t(len) >= uint64_t(b) + uint64_t(stride) * uint64_t(rows - 1);
}

}  // namespace

std::shared_ptr<Bitmap> NewBitmap(std::shared_ptr<scene::Image> img) {
  if (!img) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->w = img->W;
  b->h = img->H;
  b->img = std::move(img);
  return b;
}

std::shared_ptr<Bitmap> NewBitmap(std::shared_ptr<const scene::Picture> picture) {
  if (!picture) return nullptr;
  auto b = NewBitmap(scene::NewImage(*picture));
  // The bitmap does not keep the picture alive; source yields null once its other owners are gone.
  std::weak_ptr<const scene::Picture> weak = picture;
  b->source = [weak] { return weak.lock(); };
  return b;
}

base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::span<const uint8_t> data) {
  // Copies the encoded bytes, because remake needs them after the caller's span may have ended.
  return DecodeBitmap(std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end()));
}

base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::shared_ptr<const std::vector<uint8_t>> data) {
  if (!data) return base::Error::New("ui: no image data");
  auto img = decodeImage(*data);
  if (!img.ok()) return img.error();
  auto b = NewBitmap(std::move(*img));
  b->remake = [data = std::move(data)] { return decodeImage(*data); };
  return b;
}

void Bitmap::releaseHooks(const std::shared_ptr<scene::Image>& level, int halvings) const {
  // The hook gets its own copy of remake and does not refer to this Bitmap. halvings is the
  // distance from the full image: for 400×300, a value of 2 remakes the 100×75 level. A failed
  // remake gives back no pixels.
  auto again = remake;
  hookRelease(level, [again, halvings]() -> std::vector<uint8_t> {
    auto r = again ? again() : base::Result<std::shared_ptr<scene::Image>>(base::Error::New("ui: nothing to remake"));
    if (!r.ok() || !*r) return {};
    std::shared_ptr<scene::Image> cur = *r;
    for (int i = 0; i < halvings; i++) cur = halve(*cur);
    return std::move(cur->Pix);
  });
}

void Bitmap::ReleasePixels() {
  // A frame in flight may be reading the image in place.
  settleFrames();
  if (!img || img->Scene) return;
  if (!remake) {
    // Without remake, pixels may be dropped only if the source picture still exists. It is then
    // held strongly, so that it can be read again later; if it is gone, the pixels stay.
    std::shared_ptr<const scene::Picture> held = source ? source() : nullptr;
    if (!held) return;
    remake = [held]() -> base::Result<std::shared_ptr<scene::Image>> { return scene::NewImage(*held); };
    source = nullptr;
  }
  released = true;
  releaseHooks(img, 0);
  for (size_t i = 0; i < levels.size(); i++) releaseHooks(levels[i], int(i) + 1);
}

// Removes the release hooks before new content arrives; otherwise they could bring back pixels of
// the old picture.
void Bitmap::takeBack() {
  if (!released) return;
  released = false;
  if (img) {
    img->Restore = nullptr;
    img->Dropped = nullptr;
  }
  for (auto& l : levels) {
    l->Restore = nullptr;
    l->Dropped = nullptr;
  }
}

std::shared_ptr<scene::Image> Bitmap::smaller(float s) const {
  // Written as a negation so that a NaN scale also returns the full image.
  if (!img || img->Scene || img->Surface || !(s >= 2)) return img;
  // Rounds down to whole halvings: a scale of 5 gives 2, so the quarter-size level is used and
  // never one smaller than asked for.
  int n = int(std::log2(s));
  std::shared_ptr<scene::Image> cur = img;
  for (int i = 0; i < n; i++) {
    if (size_t(i) >= levels.size()) {
      if (cur->W < 2 && cur->H < 2) break;
      levels.push_back(halve(*cur));
      if (released) {
        releaseHooks(levels.back(), i + 1);
        std::vector<uint8_t>().swap(cur->Pix);  // restored only to be halved
      }
    } else if (i >= fresh) {
      // A level left from an earlier picture is refilled in place, keeping its image object. cur
      // is already up to date, as the loop goes from large to small. The resize is needed because
      // the pixels may have been released.
      scene::Image& l = *levels[size_t(i)];
      l.Pix.resize(size_t(l.W) * size_t(l.H) * 4);
      halveInto(*cur, l);
      l.Changed();
    }
    // fresh counts the leading levels that match the current image. After an Update, a scale of 4
    // refills two levels and sets it to 2; deeper ones wait until they are asked for.
    fresh = std::max(fresh, i + 1);
    cur = levels[size_t(i)];
  }
  return cur;
}

void Bitmap::Update(const scene::Picture& frame) {
  // A frame in flight may be reading the image in place.
  settleFrames();
  if (img && img->Scene) return;
  // Both would rebuild the picture that is now being replaced.
  remake = nullptr;
  source = nullptr;
  takeBack();
  std::shared_ptr<scene::Image> next = scene::NewImage(frame);
  // With the same size the image object stays and only its pixels change, so existing levels can
  // be refilled. A new size makes those levels useless, and an image backed by a surface is
  // replaced as well.
  if (!img || next->W != img->W || next->H != img->H || img->Surface) {
    img = std::move(next);
    w = img->W;
    h = img->H;
    levels.clear();
  } else {
    img->Pix = std::move(next->Pix);
    img->Changed();
  }
  fresh = 0;
}

void Bitmap::showPicture(std::shared_ptr<scene::Surface> surface, int width, int height,
                         std::function<std::vector<uint8_t>(std::vector<uint8_t>)> restore) {
  // A frame in flight may be reading the image in place.
  settleFrames();
  remake = nullptr;
  source = nullptr;
  takeBack();
  if (!img || img->W != width || img->H != height || !img->Surface) {
    auto next = std::make_shared<scene::Image>();
    next->W = width;
    next->H = height;
    // An old pixel buffer is kept in videoPix, where the next restore can use its storage again.
    if (img && !img->Pix.empty()) *videoPix = std::move(img->Pix);
    img = std::move(next);
    w = width;
    h = height;
    levels.clear();
  }
  img->Surface = std::move(surface);
  if (!img->Pix.empty()) *videoPix = std::move(img->Pix);
  img->Pix.clear();
  img->Dropped = nullptr;
  if (restore)
    img->Restore = [vp = videoPix, restore = std::move(restore)] {
      *vp = restore(std::move(*vp));
      // Returned as a copy, so the buffer stays in videoPix for the next conversion.
      return *vp;
    };
  else
    img->Restore = nullptr;
  img->Changed();
  fresh = 0;
}

void Bitmap::UpdateYUV(const YUVImage& f) {
  if (img && img->Scene) return;
  const int W = f.Width, H = f.Height;
  if (W < 1 || H < 1) throw Misuse(fmt::format("ui: a YUVImage of {}×{}", W, H));
  if (f.Matrix > 2) throw Misuse(fmt::format("ui: a YUVImage of matrix {}", f.Matrix));
  // Planes are checked before showPicture is called, so a refused frame leaves the picture shown
  // until then in place.
  auto check = [&](int p, int rows, int b) {
    if (!holds(f.Planes[size_t(p)].size(), f.Strides[size_t(p)], rows, b))
      throw Misuse(fmt::format("ui: plane {} of a {}×{} YUVImage holds {} bytes in rows of {}, too few for {} rows of {}",
                               p, W, H, f.Planes[size_t(p)].size(), f.Strides[size_t(p)], rows, b));
  };
  check(0, H, W);
  // Chroma has half the resolution, rounded up: a 5×3 frame has 3×2 chroma samples, or 6 bytes a
  // row when interleaved.
  const int cw = (W + 1) / 2, ch = (H + 1) / 2;
  std::array<scene::Plane, 2> planes;
  planes[0] = {f.Planes[0], f.Strides[0]};
  if (f.Format == YUVFormat::NV12) {
    check(1, ch, 2 * cw);
    if (f.Strides[1] % 2 != 0)
      throw Misuse(fmt::format("ui: the chroma of a {}×{} NV12 YUVImage in rows of {} bytes, an odd number", W, H,
                               f.Strides[1]));
    planes[1] = {f.Planes[1], f.Strides[1]};
  } else if (f.Format == YUVFormat::ThreePlanes) {
    check(1, ch, cw);
    check(2, ch, cw);
    size_t need = size_t(2) * size_t(cw) * size_t(ch);
    // The buffer only grows, so it may be longer than this frame needs; just the first need bytes
    // are copied out below.
    if (chroma.size() < need) chroma.resize(need);
    for (int y = 0; y < ch; y++) {
      const uint8_t* cb = f.Planes[1].data() + size_t(y) * size_t(f.Strides[1]);
      const uint8_t* cr = f.Planes[2].data() + size_t(y) * size_t(f.Strides[2]);
      uint8_t* o = chroma.data() + size_t(y) * size_t(2 * cw);
      for (int x = 0; x < cw; x++) {
        o[2 * x] = cb[x];
        o[2 * x + 1] = cr[x];
      }
    }
    planes[1] = {std::vector<uint8_t>(chroma.begin(), chroma.begin() + long(need)), 2 * cw};
  } else {
    throw Misuse(fmt::format("ui: a YUVImage of format {}", int(f.Format)));
  }
  auto surface = std::make_shared<scene::Surface>();
  surface->Format = scene::SurfaceFormat::NV12;
  // Relies on the order of scene::YUVMatrix: each full-range value comes three after its
  // limited-range one, so matrix 1 in full range becomes 4.
  surface->Matrix = scene::YUVMatrix(f.Matrix + (f.FullRange ? 3 : 0));
  surface->Planes = std::move(planes);
  // The restore hook holds the surface weakly, so it does not keep the planes alive by itself.
  // Once the surface is gone it returns no pixels.
  std::weak_ptr<scene::Surface> weak = surface;
  showPicture(surface, W, H, [weak, W, H](std::vector<uint8_t> buf) {
    auto s = weak.lock();
    return s ? s->RGBA(std::move(buf), W, H) : std::vector<uint8_t>{};
  });
}

}  // namespace ruvo::ui
