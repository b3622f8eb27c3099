// Differ: compares each frame's scene with the one it remembers and yields
// the damaged rectangles and every op's pixel bounds.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ruvo/internal/scene/atlas.h"
#include "ruvo/internal/scene/clip.h"
#include "ruvo/internal/scene/scene.h"

namespace ruvo::scene {

class Differ {
 public:
  // Pixels by which every op's bounds reach beyond its geometry.
  float Reach = 0;
  // Compare wide-gamut colours too.
  bool Wide = false;

  // (damage, ok); ok false means the whole frame must be drawn. The list is
  // the Differ's own storage, valid until the next Diff. A scene that
  // follows the remembered one (Scene::Follows) is compared only where it
  // may differ: its remade ops, and the ops whose pictures or atlas cells
  // may have changed beneath them; the result is the same as from
  // comparing every op.
  std::pair<const std::vector<IntRect>&, bool> Diff(const Scene& s);
  // How many ops the last Diff compared with remembered ones.
  int64_t Compared() const { return compared_; }
  // Op bounds of the scene last passed to Diff, by op index.
  const std::vector<IntRect>& Bounds() const { return next_; }
  // The remembered op that op i of the last Diff was compared with.
  std::pair<int64_t, bool> Match(int64_t i) const;
  // How many leading ops of the scene last passed to Diff equal those of
  // the remembered frame (0 when that Diff found no comparable frame): the
  // pixels those ops draw are the same as last frame's.
  int64_t Unchanged() const { return pre_; }
  // The op of the scene last passed to Diff that was compared with
  // remembered op j (the inverse of Match).
  std::pair<int64_t, bool> Follow(int64_t j) const;
  // How an effect op reaches its backdrop in a frame.
  enum class Copy : uint8_t {
    None,   // read from the frame: all of it is drawn again once any is
    Kept,   // a copy kept from before, of pixels beneath that are the same
    Stale,  // a kept copy, blurred again where the pixels beneath changed
  };
  // Widens damage for effects that read the pixels behind them (copy(i)
  // None for all without copy). A Kept op draws from its copy, so no pixel
  // beneath needs drawing again. A Stale op (its effect samples in place,
  // the op untransformed) has its copy blurred again over the texels named
  // by stale(i, texels), each whose pixels changed beneath it; the damage
  // grows by the pixels those texels are averaged from and those where the
  // blur carries them. Every texel rectangle named for an op that draws
  // this frame has its pixels inside one rectangle of the result (one with
  // no pixels of its own is named its texels all the same), and the
  // rectangles where those texels show come after that one; the result's
  // rectangles are disjoint.
  std::vector<IntRect> AddBackdrops(const Scene& s, std::vector<IntRect> damage,
                                    const std::function<Copy(size_t)>& copy = {},
                                    const std::function<void(size_t, const IntRect&)>& stale = {}) const;
  // Makes the scene (the one last passed to Diff) the remembered frame.
  void Remember(const Scene& s);
  void Invalidate() { valid_ = false; }
  void Release();

  // Adds a rectangle to a damage list, merging with a near one; in a list
  // that would hold more than MaxRects - 1, the two whose union adds the
  // fewest pixels become that union.
  static void addRect(std::vector<IntRect>& list, const IntRect& r);
  // The most rectangles a damage list holds, for a moment, in addRect; the
  // lists kept between frames reserve it, so a frame that damages more
  // places than any before it allocates nothing.
  static constexpr size_t MaxRects = 9;

 private:
  struct atlasMark {
    std::shared_ptr<Atlas> atlas;
    uint64_t gen = 0, version = 0;
  };
  struct atlasChanges {
    std::vector<IntRect> rects;
    bool known = false;
  };
  // What an op's comparison depends on besides its own record: the clip
  // its bounds are cut by, the atlas cells its glyphs show (empty: none),
  // whether it reshapes the clips around it, and whether it must be
  // compared even when the scene follows the remembered one (its picture
  // may have changed, or a range it names lies outside its list).
  struct opNote {
    IntRect clip, mask, color;
    bool reshapes = false, check = false;
    bool watched() const { return check || !mask.Empty() || !color.Empty(); }
  };
  static atlasChanges changesOf(const atlasMark& m, const std::shared_ptr<Atlas>& a);
  IntRect opRect(const Scene& s, const Op& op, opNote& note) const;
  void opBounds(const Scene& s);
  // Diff of a scene that follows the remembered one; false (nothing
  // changed) when it cannot be compared so.
  bool diffRemade(const Scene& s, const atlasChanges& mask, const atlasChanges& color);
  void rememberRemade(const Scene& s);
  void copyWords(WordRange& r, const Scene& s);
  bool same(const Scene& s, size_t i, size_t j, const atlasChanges& mask,
            const atlasChanges& color) const;
  bool sameGlyphs(const Scene& s, std::span<const Glyph> a, std::span<const Glyph> b,
                  const atlasChanges& mask, const atlasChanges& color) const;
  bool sameWide(const Scene& s, uint16_t a, uint16_t b) const;
  // Lists of different lengths: pairs the ops of the middles and damages
  // only those added, taken away or changed; false (nothing damaged) when
  // they must be drawn whole.
  bool resync(const Scene& s, const atlasChanges& mask, const atlasChanges& color);
  static constexpr int64_t kSync = 8, kChanged = 64;
  bool synced_ = false;
  // After a resync: the remembered op paired with each op of the new
  // middle (-1: added), and the damage found.
  std::vector<int64_t> oldOf_;
  std::vector<IntRect> resyncDamage_;

  bool valid_ = false;
  int64_t w_ = 0, h_ = 0;
  Color clear_;
  TextParams text_;
  std::vector<Op> ops_;
  std::vector<Glyph> glyphs_;
  std::vector<Stop> stops_;
  std::vector<EffectOp> effects_;
  std::vector<WideColors> wide_;
  std::vector<uint32_t> words_;
  std::vector<IntRect> bounds_, next_;
  std::vector<bool> encloses_, encloses2_;
  std::vector<int64_t> pushes_;
  ClipCorners corners_;
  std::vector<uint64_t> versions_;
  atlasMark mask_, color_;
  std::vector<IntRect> damage_;
  std::vector<IntRect> clips_;
  // AddBackdrops' scratch: where the pixels beneath the ops changed; the
  // pixels of each stale texel rectangle named and where it shows.
  mutable std::vector<IntRect> changes_;
  mutable std::vector<std::pair<IntRect, IntRect>> mends_;
  // Puts the rectangles of damage in an order where each rectangle that
  // shows texels mended comes after the one holding their pixels (drawing
  // it mends them); false when two that wait on each other were joined
  // instead (the list must be made disjoint again).
  bool mendsFirst(std::vector<IntRect>& damage) const;
  mutable std::vector<uint8_t> after_, placed_;
  mutable std::vector<size_t> order_;
  mutable std::vector<IntRect> sorted_;
  int64_t pre_ = 0, suf_ = 0, n_ = 0, m_ = 0;
  mutable int64_t compared_ = 0;
  // Per op of the remembered frame and of the scene last passed to Diff;
  // and the ops of each whose notes say they are watched (checked, or
  // showing atlas cells), in order.
  std::vector<opNote> notes_, notes2_;
  std::vector<int32_t> watch_, watch2_;
  // The remembered scene's Serial, the Reach its bounds were found with
  // and whether its wide colours were kept; the Reach of the last Diff's
  // bounds; the scene the last Diff compared only where remade (null:
  // the last Diff compared all).
  uint64_t serial_ = 0;
  float reach_ = 0, nextReach_ = 0;
  bool wideKept_ = false;
  const Scene* remade_ = nullptr;
};

}  // namespace ruvo::scene
