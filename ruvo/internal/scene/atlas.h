// Atlas: a square texture of glyph and mask images packed on shelves, with
// a log of the rectangles written so readers upload only what changed.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "ruvo/internal/scene/geom.h"

namespace ruvo::scene {

inline constexpr int kMaxAtlasSide = 4096;

class Atlas {
 public:
  int BPP = 1;
  int W = 0, H = 0;
  std::vector<uint8_t> Pix;

  // (x, y, ok) of a permanent cell.
  std::tuple<int, int, bool> Alloc(int w, int h);
  // (x, y, ok) of a cell valid until the next ResetTransient.
  std::tuple<int, int, bool> AllocTransient(int w, int h);
  // Copies w × h pixels (rows stride bytes apart in src) into the cell at
  // (x, y), clears its gutters and logs the change. A cell that does not lie
  // inside the atlas, or a source too short for it, writes nothing.
  void Put(int x, int y, int w, int h, const uint8_t* src, size_t srcLen, int stride);
  void ResetTransient();
  bool Grow();
  // New positions of the live cells by input index, or false with the atlas
  // unchanged.
  std::pair<std::vector<IntPoint>, bool> Repack(const std::vector<IntRect>& cells);
  void Reset();
  // The rectangles written since the state (gen, version), or all = true.
  std::pair<std::vector<IntRect>, bool> Changes(uint64_t gen, uint64_t version) const;
  uint64_t Generation() const { return gen_; }
  uint64_t Version() const { return version_; }


 private:
  struct shelf {
    int y = 0, h = 0, x = 0;
  };
  struct atlasChange {
    uint64_t version = 0;
    IntRect r;
  };
  static std::tuple<int, int, bool> alloc(std::vector<shelf>& list, bool transient, int W, int H,
                                          int& bottom, int& top, int w, int h);
  void changedAll() {
    gen_++;
    version_++;
    log_.clear();
  }

  uint64_t gen_ = 1;
  uint64_t version_ = 0;
  std::vector<atlasChange> log_;
  std::vector<shelf> shelves_, transient_;
  int bottom_ = 0, top_ = 0;

 public:
  Atlas() = default;
  Atlas(int bpp, int size);
};

std::shared_ptr<Atlas> NewAtlas(int bpp, int size);

}  // namespace ruvo::scene
