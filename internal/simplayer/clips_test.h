// Test clips made by ffmpeg: H.264 baseline in Annex B turned into the chunk
// stream's avcC record and length-prefixed access units, with ffmpeg's own
// NV12 decode of the same clip as the reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace nadro::simplayer::testclips {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Runs a shell command; an empty answer of `; echo ok` means it failed.
inline bool run(const std::string& cmd) {
  return testkit::ShellOutput(cmd + " >/dev/null 2>&1 && echo ok") == "ok\n";
}

struct Clip {
  int w = 0, h = 0;
  Bytes avcc;
  std::vector<Bytes> frames;  // access units, NAL units with 4-byte lengths
  std::vector<bool> key;      // whether the access unit holds an IDR slice
  std::vector<Bytes> nv12;    // ffmpeg's decode of each frame
  std::string path;           // the Annex B file
};

// ffmpeg's NV12 decode of an Annex B file through a filter ("" for none),
// frames of rw × rh.
inline std::vector<Bytes> reference(const testkit::TempDir& dir, const std::string& h264, const std::string& filter,
                                    int rw, int rh) {
  static int n = 0;
  const std::string raw = dir.Path("ref" + std::to_string(n++) + ".nv12").string();
  EXPECT_TRUE(run("ffmpeg -nostdin -y -loglevel error -i " + h264 + (filter.empty() ? "" : " -vf " + filter) +
                  " -pix_fmt nv12 -f rawvideo " + raw));
  const Bytes all = readFile(raw);
  const size_t frameBytes = size_t(rw) * rh + size_t((rw + 1) / 2) * 2 * ((rh + 1) / 2);
  std::vector<Bytes> out;
  for (size_t at = 0; at + frameBytes <= all.size(); at += frameBytes)
    out.emplace_back(all.begin() + at, all.begin() + at + frameBytes);
  return out;
}

// Splits Annex B into NAL units.
inline std::vector<Bytes> nalUnits(const Bytes& b) {
  std::vector<Bytes> out;
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= b.size()) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && b[end - 1] == 0) end--;
        out.emplace_back(b.begin() + start, b.begin() + end);
      }
      i += 3;
      start = i;
      continue;
    }
    i++;
  }
  if (start != SIZE_MAX) out.emplace_back(b.begin() + start, b.end());
  return out;
}

inline void putLength(Bytes& out, size_t n, int size) {
  for (int k = size - 1; k >= 0; k--) out.push_back(uint8_t(n >> (8 * k)));
}

// Makes a clip of `frames` frames of testsrc2 at w × h (extra ffmpeg output
// options in `vf`, e.g. a filter for the reference), one I-frame every
// `gop` frames.
inline Clip makeClip(const testkit::TempDir& dir, int w, int h, int frames, int gop = 30) {
  Clip c;
  c.w = w;
  c.h = h;
  const std::string name = std::to_string(w) + "x" + std::to_string(h);
  const std::string h264 = dir.Path(name + ".h264").string();
  c.path = h264;
  EXPECT_TRUE(run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=" + name + ":rate=30 -frames:v " +
                  std::to_string(frames) + " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g " +
                  std::to_string(gop) + " -bsf:v h264_mp4toannexb -f h264 " + h264));
  Bytes sps, pps, au;
  for (const Bytes& n : nalUnits(readFile(h264))) {
    const int type = n[0] & 31;
    if (type == 7) sps = n;
    else if (type == 8) pps = n;
    else if (type == 1 || type == 5) {
      putLength(au, n.size(), 4);
      au.insert(au.end(), n.begin(), n.end());
      c.frames.push_back(au);
      c.key.push_back(type == 5);
      au.clear();
    } else if (type == 6) {
      putLength(au, n.size(), 4);
      au.insert(au.end(), n.begin(), n.end());
    }
  }
  c.avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  putLength(c.avcc, sps.size(), 2);
  c.avcc.insert(c.avcc.end(), sps.begin(), sps.end());
  c.avcc.push_back(1);
  putLength(c.avcc, pps.size(), 2);
  c.avcc.insert(c.avcc.end(), pps.begin(), pps.end());
  c.nv12 = reference(dir, h264, "", w, h);
  EXPECT_EQ(c.nv12.size(), c.frames.size());
  return c;
}

}  // namespace nadro::simplayer::testclips
