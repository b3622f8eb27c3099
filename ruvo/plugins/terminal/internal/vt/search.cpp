/*
 * Wraps the library's search and selection gesture handles, reaching each function through call
 * with an Fn entry. A search is given its text, is driven forward by Tick, and then has its
 * results read by numbered queries. A gesture holds one event object per kind of pointer action;
 * its methods fill in the event's options and hand it to apply, which returns the selection. A
 * result code of 0 means success, and failed reads turn into neutral values such as zero or false.
 */
#include "ruvo/plugins/terminal/internal/vt/search.h"

#include "ruvo/plugins/terminal/internal/vt/binding.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// Passed to the library by address, so the member order is fixed. cap says how many selections
// fit, and len comes back as the number of matches.
struct SelectionBuffer {
  Selection* ptr;
  size_t cap, len;
};
struct GestureGeometry {
  uint32_t columns, cell_width, padding_left, screen_height;
};
struct SurfacePosition {
  double x, y;
};

// Brings sizes up to at least 1 and negative padding to 0, so {0, 0, -4, 0} becomes {1, 1, 0, 1}.
// A plain cast would turn -4 into 4294967292.
GestureGeometry geometry(Geometry g) {
  auto atLeast1 = [](int v) { return v <= 0 ? 1u : uint32_t(v); };
  return {atLeast1(g.Columns), atLeast1(g.CellWidth), g.PadLeft < 0 ? 0u : uint32_t(g.PadLeft), atLeast1(g.Height)};
}

void setEvent(void* ev, int32_t option, const void* value) {
  call<int32_t>(Fn::selection_gesture_event_set, ev, option, value);
}

}  // namespace

base::Result<std::unique_ptr<Search>> Search::New(const Terminal& t) {
  std::unique_ptr<Search> s(new Search);
  if (auto r = call<int32_t>(Fn::search_new, (const void*)nullptr, &s->h_, t.Handle())) return ResultError(r);
  int32_t none = 1;
  call<int32_t>(Fn::search_set, s->h_, int32_t(3), (const void*)&none);
  return s;
}

Search::~Search() { Free(); }

// Clearing the handle lets an explicit Free be followed by the destructor without freeing twice.
void Search::Free() {
  if (h_) call<void>(Fn::search_free, h_);
  h_ = nullptr;
}

void Search::SetText(std::string_view text) {
  // Borrows the caller's bytes for the length of the call. Empty text goes in as a null pointer
  // with length 0.
  c::String s{text.empty() ? nullptr : reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  call<int32_t>(Fn::search_set, h_, int32_t(0), (const void*)&s);
}

void Search::Feed() { call<int32_t>(Fn::search_feed, h_); }

SearchStatus Search::Tick() {
  // Starts as complete so that a loop ticking until SearchComplete ends, not spins, if the call
  // fails without writing a status.
  int32_t status = SearchComplete;
  call<int32_t>(Fn::search_tick, h_, &status);
  return status;
}

SearchStatus Search::Status() const {
  int32_t status = SearchComplete;
  call<int32_t>(Fn::search_get, h_, int32_t(0), (void*)&status);
  return status;
}

uint64_t Search::Total() const {
  size_t n = 0;
  return call<int32_t>(Fn::search_get, h_, int32_t(2), (void*)&n) ? 0 : n;
}

// The bool tells a selected match with index 0 from no selected match.
std::pair<uint64_t, bool> Search::Selected() const {
  uint64_t i = 0;
  bool ok = call<int32_t>(Fn::search_get, h_, int32_t(3), (void*)&i) == 0;
  return {ok ? i : 0, ok};
}

std::pair<Selection, bool> Search::SelectedMatch() const {
  Selection s{};
  // The struct carries its own byte size, which has to be set before the library gets it.
  s.size = sizeof s;
  bool ok = call<int32_t>(Fn::search_get, h_, int32_t(4), (void*)&s) == 0;
  return {s, ok};
}

bool Search::Select(bool previous) {
  return call<int32_t>(Fn::search_set, h_, int32_t(previous ? 2 : 1), (const void*)nullptr) == 0;
}

std::vector<Selection>& Search::ViewportMatches(std::vector<Selection>& buffer) const {
  // The first attempt offers the room the buffer already has, the second the room the library
  // asked for. With capacity 0 and three matches, the first call reports len 3, the buffer grows,
  // and the second call fills it.
  for (int attempt = 0; attempt < 2; attempt++) {
    // Growing to the capacity never reallocates, so a buffer that was big enough last time keeps
    // its array.
    buffer.resize(buffer.capacity());
    for (Selection& s : buffer) s.size = sizeof(Selection);
    SelectionBuffer b{buffer.empty() ? nullptr : buffer.data(), buffer.size(), 0};
    int32_t r = call<int32_t>(Fn::search_get, h_, int32_t(6), (void*)&b);
    if (r == 0) {
      buffer.resize(std::min(b.len, buffer.size()));
      return buffer;
    }
    if (r == -3 && b.len > buffer.size()) {
      // Clearing first means that no old selections are copied into the larger array.
      buffer.clear();
      buffer.reserve(b.len);
      continue;
    }
    break;
  }
  buffer.clear();
  return buffer;
}

base::Result<std::unique_ptr<Gesture>> Gesture::New(uint64_t intervalNs, double distance) {
  std::unique_ptr<Gesture> g(new Gesture);
  if (auto r = call<int32_t>(Fn::selection_gesture_new, (const void*)nullptr, &g->h_)) return ResultError(r);
  // The type number is also the slot in ev_: 0 press, 1 release, 2 drag, 3 tick.
  for (int32_t type = 0; type < 4; type++)
    if (auto r = call<int32_t>(Fn::selection_gesture_event_new, (const void*)nullptr, &g->ev_[type], type)) {
      g->Free(nullptr);
      return ResultError(r);
    }
  // Set once and kept: Press writes only options 0, 1 and 3 of this event, so interval and
  // distance hold for later presses.
  setEvent(g->ev_[0], 4, &intervalNs);
  setEvent(g->ev_[0], 2, &distance);
  return g;
}

Gesture::~Gesture() { Free(nullptr); }

// Frees the events before the gesture. t may be null, as it is when the destructor calls this with
// no terminal at hand.
void Gesture::Free(const Terminal* t) {
  for (void*& e : ev_) {
    if (e) call<void>(Fn::selection_gesture_event_free, e);
    e = nullptr;
  }
  if (h_) call<void>(Fn::selection_gesture_free, h_, t ? t->Handle() : nullptr);
  h_ = nullptr;
}

std::pair<Selection, bool> Gesture::apply(const Terminal& t, void* ev) {
  Selection s{};
  s.size = sizeof s;
  bool ok = call<int32_t>(Fn::selection_gesture_event, h_, t.Handle(), ev, &s) == 0;
  return {s, ok};
}

std::pair<Selection, bool> Gesture::Press(const Terminal& t, const GridRef& cell, double x, double y, uint64_t timeNs) {
  SurfacePosition p{x, y};
  setEvent(ev_[0], 0, &cell);
  setEvent(ev_[0], 1, &p);
  setEvent(ev_[0], 3, &timeNs);
  return apply(t, ev_[0]);
}

std::pair<Selection, bool> Gesture::Drag(const Terminal& t, const GridRef& cell, double x, double y, Geometry g,
                                         bool mod) {
  SurfacePosition p{x, y};
  GestureGeometry geo = geometry(g);
  setEvent(ev_[2], 0, &cell);
  setEvent(ev_[2], 1, &p);
  setEvent(ev_[2], 8, &geo);
  setEvent(ev_[2], 7, &mod);
  return apply(t, ev_[2]);
}

std::pair<Selection, bool> Gesture::Tick(const Terminal& t, int column, int row, double x, double y, Geometry g,
                                         bool mod) {
  SurfacePosition p{x, y};
  GestureGeometry geo = geometry(g);
  // A tick names its cell by numbers, which can lie outside the grid: column -3 and row -1 become
  // 0 and 0.
  c::PointCoordinate cell{uint16_t(std::clamp(column, 0, 65535)), uint32_t(std::max(row, 0))};
  setEvent(ev_[3], 1, &p);
  setEvent(ev_[3], 8, &geo);
  setEvent(ev_[3], 9, &cell);
  setEvent(ev_[3], 7, &mod);
  return apply(t, ev_[3]);
}

void Gesture::Release(const Terminal& t, const GridRef* cell) {
  setEvent(ev_[1], 0, cell);
  apply(t, ev_[1]);
}

bool Gesture::Dragged(const Terminal& t) const {
  bool d = false;
  return call<int32_t>(Fn::selection_gesture_get, h_, t.Handle(), int32_t(1), (void*)&d) == 0 && d;
}

int Gesture::Autoscroll(const Terminal& t) const {
  int32_t dir = 0;
  if (call<int32_t>(Fn::selection_gesture_get, h_, t.Handle(), int32_t(2), (void*)&dir) != 0) return 0;
  // Maps the library's 1 to up and 2 to down; other values mean no scrolling.
  return dir == 1 ? -1 : dir == 2 ? 1 : 0;
}

void Gesture::Reset(const Terminal& t) { call<void>(Fn::selection_gesture_reset, h_, t.Handle()); }

}  // namespace ruvo::plugins::terminal::vt
