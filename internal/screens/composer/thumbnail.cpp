// First-frame thumbnails of video files, decoded in process with FFmpeg's
// libraries. The file is outside input: it is opened through the "file"
// protocol only, the whole attempt stops after 10 seconds, frames larger
// than 16384 pixels a side or 64 megapixels are refused, and only the first
// decoded frame is used. The frame is scaled to cover 256 × 256 (keeping its
// aspect ratio) and written as PNG.
#include "internal/screens/composer/thumbnail.h"

#include <png.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "internal/screens/composer/composer.h"

namespace nadro::screens::composer {

namespace {

constexpr int kSide = 256;
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(64) << 20;
// Packets read before giving up on a first frame.
constexpr int kMaxPackets = 4096;

struct Deadline {
  std::chrono::steady_clock::time_point at;
};

int interrupted(void* opaque) {
  return std::chrono::steady_clock::now() >= static_cast<Deadline*>(opaque)->at ? 1 : 0;
}

bool sizeOK(int w, int h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && int64_t(w) * h <= kMaxPixels;
}

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The first decoded video frame, or null.
std::unique_ptr<AVFrame, FrameFree> firstFrame(const std::string& path, Deadline& dl) {
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return nullptr;
  raw->interrupt_callback.callback = interrupted;
  raw->interrupt_callback.opaque = &dl;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  std::string url = "file:" + path;
  int rc = avformat_open_input(&raw, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0) return nullptr;  // raw is freed on failure
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return nullptr;
  const AVCodec* codec = nullptr;
  int stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return nullptr;
  AVCodecParameters* par = fmt->streams[stream]->codecpar;
  if (!sizeOK(par->width, par->height)) return nullptr;
  std::unique_ptr<AVCodecContext, CodecCloser> dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0) return nullptr;
  dec->thread_count = 1;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!pkt || !frame) return nullptr;
  bool flushing = false;
  for (int n = 0; n < kMaxPackets && !interrupted(&dl); ++n) {
    if (!flushing) {
      rc = av_read_frame(fmt.get(), pkt.get());
      if (rc < 0) {
        flushing = true;
        if (avcodec_send_packet(dec.get(), nullptr) < 0) return nullptr;
      } else {
        bool ours = pkt->stream_index == stream;
        rc = ours ? avcodec_send_packet(dec.get(), pkt.get()) : 0;
        av_packet_unref(pkt.get());
        if (rc < 0 && rc != AVERROR(EAGAIN)) continue;  // a damaged packet: try the next
        if (!ours) continue;
      }
    }
    rc = avcodec_receive_frame(dec.get(), frame.get());
    if (rc == 0) {
      if (!sizeOK(frame->width, frame->height)) return nullptr;
      return frame;
    }
    if (rc == AVERROR(EAGAIN) && !flushing) continue;
    return nullptr;
  }
  return nullptr;
}

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}

std::string encodePNG(const uint8_t* rgb, int w, int h, int stride) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return "";
  png_infop info = png_create_info_struct(png);
  std::string out;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return "";
  }
  png_set_write_fn(png, &out, pngWrite, nullptr);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * size_t(stride)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

std::pair<int, int> coverSize(int w, int h) {
  // As FFmpeg's scale filter with force_original_aspect_ratio=increase:
  // each side rescaled from the other, rounded to nearest, never below 256.
  int64_t tw = (int64_t(kSide) * w + h / 2) / h;
  int64_t th = (int64_t(kSide) * h + w / 2) / w;
  return {int(std::max<int64_t>(tw, kSide)), int(std::max<int64_t>(th, kSide))};
}

std::string DecodeVideoThumbnail(const std::string& path, std::chrono::nanoseconds limit) {
  // The files are the user's and often damaged: the libraries' complaints
  // about them are not ours to print.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  Deadline dl{std::chrono::steady_clock::now() + limit};
  auto frame = firstFrame(path, dl);
  if (!frame) return "";
  auto [w, h] = coverSize(frame->width, frame->height);
  if (!sizeOK(w, h)) return "";
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(frame->width, frame->height,
                                                          AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGB24,
                                                          SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws) return "";
  int stride = w * 3;
  std::vector<uint8_t> rgb(size_t(stride) * size_t(h));
  uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride) != h) return "";
  return encodePNG(rgb.data(), w, h, stride);
}

std::function<std::string(const std::string& path)> videoThumbnail = [](const std::string& path) {
  return DecodeVideoThumbnail(path);
};

}  // namespace nadro::screens::composer
