// A file's bytes for the Markdown benchmarks, gzip files unpacked (plain
// files are read as they are).
#pragma once

#include <zlib.h>

#include <string>

namespace nadro::bench {

inline std::string ReadMaybeGzip(const char* path) {
  gzFile f = gzopen(path, "rb");
  if (!f) return {};
  std::string out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

}  // namespace nadro::bench
