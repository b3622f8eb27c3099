/*
 * Decodes one JPEG picture from memory in two passes over the same libjpeg object. The first reads
 * the header, so the size can be checked and a frame obtained; the second writes RGBA rows into
 * that frame. Library errors jump back into run and come out as ordinary error results.
 */
#include "internal/simplayer/jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace nadro::simplayer {
namespace {

// pub must stay the first member: errorExit casts libjpeg's pointer to it back to the whole
// struct.
struct errorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr info) {
  auto* e = reinterpret_cast<errorManager*>(info->err);
  info->err->format_message(info, e->message);
  std::longjmp(e->jump, 1);
}
// Drops libjpeg's warnings and traces; damage that it only warns about still yields a picture.
void quiet(j_common_ptr, int) {}

enum class step { failed, header, done };

// The libjpeg calls, kept free of C++ objects so that a jump out of the
// library leaves nothing to destroy. stage 0 reads the header; stage 1
// decodes into rows of the given stride.
step run(jpeg_decompress_struct& d, errorManager& err, int stage, uint8_t* pix, size_t stride) {
  // Set again in each call, since a jump target dies with the call that set it.
  if (setjmp(err.jump)) return step::failed;
  if (stage == 0) {
    jpeg_read_header(&d, TRUE);
    return step::header;
  }
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pix + size_t(d.output_scanline) * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  return step::done;
}

}  // namespace

base::Result<std::unique_ptr<Frame>> decodeJPEG(
    std::span<const uint8_t> data, const std::function<std::unique_ptr<Frame>(int64_t, int64_t)>& alloc) {
  jpeg_decompress_struct d{};
  errorManager err{};
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.emit_message = quiet;
  jpeg_create_decompress(&d);
  // Frees libjpeg's memory on each return below, failures included.
  struct destroyer {
    jpeg_decompress_struct* d;
    ~destroyer() { jpeg_destroy_decompress(d); }
  } destroy{&d};
  jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
  if (run(d, err, 0, nullptr, 0) == step::failed) return base::Errorf("simplayer: JPEG: {}", err.message);
  const int64_t w = d.image_width, h = d.image_height;
  if (base::Error e = checkFrameSize(w, h)) return e;
  std::unique_ptr<Frame> f = alloc(w, h);
  if (run(d, err, 1, f->RGBA->Pix.data(), size_t(f->RGBA->Stride)) == step::failed)
    return base::Errorf("simplayer: JPEG: {}", err.message);
  return f;
}

}  // namespace nadro::simplayer
