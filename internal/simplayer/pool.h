// The player's frame slots: the newest decoded frame not yet taken by the
// view, up to two spare frames for reuse, and the frame the view handed back
// at its last take, which stays untouched for one more take (an upload may
// still read it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/simplayer/frame.h"

namespace nadro::simplayer {

class framePool {
 public:
  static constexpr size_t kMaxFree = 2;

  // A frame of w × h and the kind: a spare one of that size and kind when
  // there is one (spares of another size or kind met on the way are
  // dropped), else a new one. Any thread.
  std::unique_ptr<Frame> take(int64_t w, int64_t h, bool rgba);

  // Makes f the pending frame; a pending frame never taken goes back to the
  // spares (or is dropped when two are held). Any thread.
  void deliver(std::unique_ptr<Frame> f);

  // The view's take. When a frame arrived since the last take, the frame the
  // view showed until now (shown, possibly null) becomes the retired frame,
  // the previously retired one a spare, and shown the new frame; answers
  // whether that happened (else shown stays as it is).
  bool takeFrame(std::unique_ptr<Frame>& shown);

  // Spare frames held now (for tests).
  size_t spares() const;

 private:
  mutable std::mutex mu_;
  std::unique_ptr<Frame> pending_;
  std::vector<std::unique_ptr<Frame>> free_;
  std::unique_ptr<Frame> retired_;
};

}  // namespace nadro::simplayer
