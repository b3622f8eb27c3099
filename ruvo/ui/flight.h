// Matched-element flights: an element that takes over a match key from
// another element of the previous frame flies from that element's last box
// to its own. One `matches` object per window keeps a record per key across
// frames and runs the flights; the engine reaches it through `matcher`.
#pragma once

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

// The parts of an element's look a flight blends.
struct matchLook {
  std::array<float, 4> radius{};
  float opacity = 1;
  Color text;
  Transform turn;
};
// The look of e, and the blend of two looks at t.
matchLook lookOf(const node* e);
matchLook mixLook(bool oklab, const matchLook& from, const matchLook& to, float t);
// The transform of e's surroundings: its ancestors' transforms up to the
// overlay node or the root, e's own excluded.
scene::Affine worldAround(const node* e);
// Makes e look as if its surroundings had transform was although they have now.
void under(node* e, const scene::Affine& was, const scene::Affine& now);

// The last known state of one key. Boxes are window boxes (the sum of the
// placed origins of the element and its ancestors).
struct matchRec {
  Key key;
  uint64_t frame = 0;  // the last frame the record was updated
  uint64_t id = 0;     // the element that held the key then
  Rect box;            // its box then (the animated box while it flew)
  // The element itself; it points into the frame arena, so it is read only
  // when kept is set and the record was updated in the previous frame.
  ui::node* node = nullptr;
  bool kept = false;
  // The in-flight look and surrounding transform of a flying holder.
  bool lookSet = false;
  matchLook look;
  scene::Affine world;
  // An exit-ghost copy of the previous holder made by claim in frame
  // goneAt, waiting for start, with its opacity and its storage.
  ui::node* gone = nullptr;
  std::unique_ptr<ghostStore, ghostFree> goneOwn;
  float goneAlpha = 1;
  uint64_t goneAt = 0;
  // The previous holder's shown background and border colours.
  std::array<Color, 2> goneColors{};
  ui::node* taker = nullptr;  // the element that took the key in frame takenAt
  uint64_t takenAt = 0;
};

// One running flight of one destination element.
struct flight {
  transition* r = nullptr;
  std::array<channel, 4> box;  // x, y, w, h of the flying box
  bool fly = false;
  channel look;  // the look progress, 0 to 1
  matchLook lookFrom, lookTo;
  scene::Affine worldFrom;
  bool morph = false;  // the destination's text morphs from the old holder's
  // A copy of the previous holder flying along (an exit ghost, owned
  // here), its opacity and own transform at the start.
  node* src = nullptr;
  std::unique_ptr<ghostStore, ghostFree> srcOwn;
  float srcAlpha = 1;
  Transform srcTurn;
  uint64_t srcID = 0;  // the previous holder, still built, flying along
  // When the destination is no longer built: its copy inside the exit
  // ghost of element copyIn (that ghost's root is copyGhost).
  node* copy = nullptr;
  uint64_t copyIn = 0;
  const node* copyGhost = nullptr;
  float shiftX = 0, shiftY = 0;  // this frame's whole-pixel pinning
};

// An element painted lifted above its layer (none: the page).
struct flier {
  node* e = nullptr;
  node* layer = nullptr;
};

class matches final : public matcher {
 public:
  explicit matches(engine& rt) : rt_(rt) {}
  void claim() override;
  void move() override;
  void paint(Painter& p, node* layer) override;
  void scale(node* e, float w, float h) override;

  // Read by tests: the record of a key, or null.
  const matchRec* recordOf(const Key& k) const;
  size_t records() const { return matched_.size(); }
  size_t flying() const { return flights_.size(); }
  const std::vector<flier>& lifted() const { return lifted_; }

 private:
  using flightMap = std::unordered_map<uint64_t, flight>;
  std::vector<transitionUse>& uses();
  bool off() const;
  matchRec& record(transition& tr, const Key& k);
  node* builtWith(std::vector<transitionUse>& uses, uint64_t id);
  void moveAll(std::vector<transitionUse>& uses, bool animate);
  void start(transition& tr, matchRec& rec, node* e);
  void step(transition& tr, matchRec& rec, node* e, const Rect& to);
  // Advances f toward box: whether it still moves, and the box to show.
  bool advance(flight& f, const Rect& box, Rect& out);
  void hold(matchRec& rec, node* e, const Rect& box);
  void show(node* e, bool scaleContent, const Rect& box);
  void drop(matchRec& rec);
  // One frame of a Fly flight: e at the animated box b, resting at to.
  std::pair<matchLook, scene::Affine> fly(flight& f, node* e, std::vector<transitionUse>& uses, const Rect& b,
                                          const Rect& to, float alpha);
  // Lays e down a whole number of device pixels from (tx, ty), drawing the
  // fraction by its transform: the shift applied, nested shifts added.
  std::pair<float, float> pin(node* e, float tx, float ty);
  float pixelScale() const;
  // A flight whose destination id is not built this frame flies on as its
  // copy inside an exit ghost; false when it cannot.
  bool flyOn(flight& f, uint64_t id, std::vector<transitionUse>& uses);
  // The text hand-over: e's text morphs from the old holder's.
  void morphFrom(transition& tr, node* e, matchRec& rec, Color colour);
  // Marks invisible the descendants of e whose id is in ids (their
  // subtrees unvisited); the element with id under g (g included).
  void hideCopies(node* e, const std::vector<uint64_t>& ids);
  node* copyIn(node* g, uint64_t id);

  engine& rt_;
  keyed<matchRec*> matched_;
  flightMap flights_;
  std::vector<Rect> to_;
  std::vector<transitionUse*> order_;
  std::unordered_map<uint64_t, node*> byID_;
  uint64_t byIDFrame_ = 0;
  std::vector<std::unique_ptr<matchRec>> owned_;
  std::vector<matchRec*> spare_;
  std::vector<flier> lifted_;
  std::vector<uint64_t> gone_;
  std::vector<node*> walk_;
  bool fresh_ = false;
  size_t noted_ = 0;
};

// The window box of e: its placed origin summed up its ancestors.
Rect windowBox(const node* e);
// A leaving copy of old that flies along with its successor: an exit
// ghost placed absolutely, with old's resolved text style and the theme
// around old when that is not the window's. own holds its storage.
node* flightGhost(engine& rt, std::unique_ptr<ghostStore, ghostFree>& own, const node* old);

}  // namespace ruvo::ui
