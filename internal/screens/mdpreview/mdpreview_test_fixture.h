// Shared by the package's tests: PNG bytes of a given size, and the test
// daemon's raw-file route serving a real folder (HEAD and GET, Content-Type
// by extension, Last-Modified from the file's modification time).
#pragma once

#include <png.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <sstream>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "testing/daemon/daemon.h"
#include "testing/temp_dir.h"

namespace nadro::mdpreview::fixture {

// An opaque grey w × h PNG.
inline std::string PNG(int w, int h) {
  std::string out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  png_set_write_fn(
      p, &out,
      [](png_structp pp, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(pp))->append(reinterpret_cast<const char*>(data), n);
      },
      [](png_structp) {});
  png_set_compression_level(p, 1);
  png_set_IHDR(p, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  std::vector<png_byte> row(size_t(w) * 3, 0x80);
  for (int y = 0; y < h; ++y) png_write_row(p, row.data());
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

inline std::string httpDate(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

inline std::string typeOf(const std::string& path) {
  auto ends = [&](const char* e) { return path.size() >= strlen(e) && path.compare(path.size() - strlen(e), strlen(e), e) == 0; };
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".mp4")) return "video/mp4";
  if (ends(".pdf")) return "application/pdf";
  if (ends(".html")) return "text/html";
  return "application/octet-stream";
}

// The daemon's raw-file route of the diff session at /diff/1/ over a folder.
struct RawFolder {
  // What the route's handler reads comes before the daemon, so that the
  // daemon, going first, has ended every handler when these go.
  testkit::TempDir dir;
  std::atomic<bool> silent{false};  // drop every request (no answer)
  // Answer the requests of that method as the file is now, but hold the
  // answer until the daemon is stopped or released.
  std::atomic<bool> holdHEAD{false}, holdGET{false};
  // Answers held so far. A request is recorded before its handler reads
  // the flags, so only this says that one was held.
  std::atomic<int> held{0};
  testkit::daemon::Daemon d;

  RawFolder() {
    d.Handle("/diff/1/api/source/raw", [this](const testkit::daemon::Request& r) {
      if (silent) return testkit::daemon::Reply::Drop();
      const bool hold = (r.method == "HEAD" && holdHEAD) || (r.method == "GET" && holdGET);
      std::string path = r.Query("path");
      std::string full = dir.path().string() + "/" + path;
      struct stat st {};
      testkit::daemon::Reply rep;
      if (path.empty() || path.find("..") != std::string::npos || stat(full.c_str(), &st) != 0) {
        rep = testkit::daemon::Reply::Error(404, "not found");
      } else {
        std::ifstream in(full, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        rep = testkit::daemon::Reply::Text(200, ss.str(), typeOf(path));
        rep.headers.push_back({"Last-Modified", httpDate(st.st_mtime)});
      }
      rep.hold = hold;
      if (hold) ++held;
      return rep;
    });
  }
  std::string base() const { return "http://" + d.addr() + "/diff/1/"; }
  // Writes a file with the given modification time (seconds).
  void write(const std::string& name, const std::string& bytes, time_t mtime) {
    std::string full = dir.path().string() + "/" + name;
    std::ofstream(full, std::ios::binary) << bytes;
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, full.c_str(), ts, 0);
  }
  void touch(const std::string& name, time_t mtime) {
    std::string full = dir.path().string() + "/" + name;
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, full.c_str(), ts, 0);
  }
  int count(const std::string& method) const {
    int n = 0;
    for (const auto& r : d.Requests("/diff/1/api/source/raw"))
      if (r.method == method) ++n;
    return n;
  }
};

}  // namespace nadro::mdpreview::fixture
