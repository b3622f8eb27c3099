// Text in layout: the layout parameters of a text element from its
// inherited style, and its widths and paragraphs held in its state across
// frames (the two most recent layouts survive).
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ruvo/ui/layout.h"
#include "ruvo/ui/richtext.h"

namespace ruvo::ui {

void textParams(node* e, float width, text::Params& p) {
  textStyle ts = resolvedText(e);
  p.Text.assign(e->ls.text);
  p.Style.Family.assign(ts.family);
  p.Style.Size = ts.size;
  p.Style.Weight = ts.weight;
  p.Style.Italic = ts.italic;
  float lh = ts.lineHeight;
  if (ts.fixedLine && lh > 0) lh = lh / (ts.size > 0 ? ts.size : 14);
  p.Style.LineHeight = lh;
  p.Style.LetterSpacing = ts.spacing;
  p.Style.Features.assign(ts.features);
  p.Style.Lang.assign(ts.lang);
  p.Style.TabSize = ts.tabSize;
  p.Width = width;
  p.MaxLines = e->ls.maxLines;
  p.Ellipsis.assign(e->ls.ellipsis);
  p.TruncateMiddle = e->ls.middle;
  p.NoWrap = e->ls.noWrap;
  p.NoBreakWords = false;
  bool r = rtl(e);
  bool end = (ts.set & tsAlign) && ts.align == AlignEnd;
  if ((ts.set & tsAlign) && ts.align == AlignCenter)
    p.Align = 1;
  else if (r)
    p.Align = end ? 3 : 4;
  else
    p.Align = end ? 2 : 0;
  p.RTL = r;
  p.KeepSpaces = e->ls.keepSpaces;
  p.Balance = e->ls.balance;
  p.Pretty = e->ls.pretty;
  p.Spans.assign(textSpans(e));
}

namespace {

text::System* systemOf(const node* e) { return e->c && e->c->rt ? e->c->rt->text : nullptr; }

// The held text of e for the current generation, or null with caching off.
heldText* held(node* e, text::System* sys) {
  state* st = e->st;
  if (!st) return nullptr;
  if (!st->text) st->text = std::make_unique<heldText>();
  heldText& h = *st->text;
  uint64_t gen = sys->Generation();
  if (h.gen != gen) {
    h.zero();
    h.gen = gen;
  }
  return &h;
}

}  // namespace

std::pair<float, float> textWidths(node* e) {
  text::System* sys = systemOf(e);
  if (!sys) return {0, 0};
  text::Params& p = scratch().params;
  textParams(e, 0, p);
  p.MaxLines = 0;
  heldText* h = held(e, sys);
  if (h && h->leafOK && h->leafSingle == e->ls.single && h->leafKey == p) return {h->leaf[0], h->leaf[1]};
  text::LayoutPtr full = sys->LayoutFrom(nullptr, p);
  float mx = full ? full->Width : 0, mn = 0;
  if (e->ls.noWrap) {
    mn = mx;
  } else if (!e->ls.single) {
    text::Params narrow = p;
    narrow.Width = 1;
    narrow.NoBreakWords = true;
    text::LayoutPtr l = sys->LayoutFrom(full, narrow);
    mn = l ? l->Width : 0;
  }
  if (h) {
    h->leafKey = p;
    h->leafSingle = e->ls.single;
    h->leaf = {mx, mn};
    h->leafOK = true;
  }
  return {mx, mn};
}

text::LayoutPtr textLayout(node* e, float width) {
  text::System* sys = systemOf(e);
  if (!sys) return nullptr;
  text::Params& p = scratch().params;
  textParams(e, width, p);
  heldText* h = held(e, sys);
  if (!h) return sys->LayoutFrom(nullptr, p);
  for (const auto& l : h->at)
    if (l && l->Params == p) return l;
  const text::LayoutPtr& recent = h->at[h->next ^ 1];
  text::LayoutPtr l = sys->LayoutFrom(recent, p);
  h->at[h->next] = l;
  h->next ^= 1;
  return l;
}

}  // namespace ruvo::ui

// ---- the layout cache ----

namespace ruvo::ui {

textLayoutKey layoutOfText(const textStyle* s) {
  textLayoutKey r;
  if (!s) return r;
  uint32_t m = s->set & kLayoutTextBits;
  r.set = m;
  if (m & tsFamily) r.family = s->family;
  if (m & tsSize) r.size = s->size;
  if (m & tsWeight) r.weight = s->weight;
  if (m & tsItalic) r.italic = s->italic;
  if (m & tsLineHeight) r.lineHeight = s->lineHeight, r.fixedLine = s->fixedLine;
  if (m & tsAlign) r.align = s->align;
  if (m & tsSpacing) r.spacing = s->spacing;
  if (m & tsFeatures) r.features = s->features;
  if (m & tsLang) r.lang = s->lang;
  if (m & tsTabSize) r.tabSize = s->tabSize;
  return r;
}

bool same(const textLayoutKey& r, const textStyle* s) {
  uint32_t m = s ? s->set & kLayoutTextBits : 0;
  if (m != r.set) return false;
  if (m == 0) return true;
  return (!(m & tsFamily) || r.family == s->family) && (!(m & tsSize) || r.size == s->size) &&
         (!(m & tsWeight) || r.weight == s->weight) && (!(m & tsItalic) || r.italic == s->italic) &&
         (!(m & tsLineHeight) || (r.lineHeight == s->lineHeight && r.fixedLine == s->fixedLine)) &&
         (!(m & tsAlign) || r.align == s->align) && (!(m & tsSpacing) || r.spacing == s->spacing) &&
         (!(m & tsFeatures) || r.features == s->features) && (!(m & tsLang) || r.lang == s->lang) &&
         (!(m & tsTabSize) || r.tabSize == s->tabSize);
}

static_assert(std::is_standard_layout_v<layoutStyle>);
static_assert(offsetof(layoutStyle, text) == kStylePlain && kStylePlain % 16 == 8 && kStyleWords <= 64,
              "the style's plain part is read as 16-byte blocks and one 8-byte tail");
// The node is not standard-layout (its side records are owned pointers),
// but its fields up to the world transform are plain members in order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(node, ls) + sizeof(layoutStyle) <= 7 * 64 && offsetof(node, tl) / 64 == 6 &&
                  (offsetof(node, measured) + sizeof(ui::measured) - 1) / 64 == 7 && offsetof(node, world) == 512,
              "the lines the walks read of a node (their lookahead) follow this layout");
#pragma GCC diagnostic pop
static_assert(offsetof(layoutRecord, measured) == 64 && offsetof(layoutRecord, key) == 128 &&
                  offsetof(layoutRecord, box) == 256 && offsetof(layoutRecord, tl) + sizeof(text::LayoutPtr) <= 320,
              "the lines the walks read of a record (their lookahead) follow this layout");

namespace {

// A default style, kept with static storage so that its padding is zero as
// in a node's fresh style.
alignas(16) const layoutStyle kDefaultStyle{};

const unsigned char* bytesOf(const layoutStyle& s) { return reinterpret_cast<const unsigned char*>(&s); }

const unsigned char* keyOf(const layoutRecord& r) {
  return r.keySize <= kStyleKeyInline ? r.key : reinterpret_cast<const unsigned char*>(r.keyHeap.data());
}

// The words of the style's plain part that differ from a default style's
// (bit k for word k).
[[gnu::always_inline]] inline uint64_t styleWords(const layoutStyle& s) {
  // Sixteen words at a time: the four blocks' word compares are packed to
  // bytes, whose signs make sixteen bits of the mask of equal words.
  const auto* a = reinterpret_cast<const __m128i*>(bytesOf(s));
  const auto* d = reinterpret_cast<const __m128i*>(bytesOf(kDefaultStyle));
  auto eq = [&](size_t i) { return _mm_cmpeq_epi32(_mm_loadu_si128(a + i), _mm_load_si128(d + i)); };
  auto sixteen = [&](size_t i) {
    __m128i lo = _mm_packs_epi32(eq(i), eq(i + 1)), hi = _mm_packs_epi32(eq(i + 2), eq(i + 3));
    return uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lo, hi))));
  };
  static_assert(kStylePlain == 13 * 16 + 8);
  uint64_t same = sixteen(0) | sixteen(4) << 16 | sixteen(8) << 32;
  same |= uint64_t(uint32_t(_mm_movemask_ps(_mm_castsi128_ps(eq(12))))) << 48;
  uint64_t x, y;
  std::memcpy(&x, bytesOf(s) + 208, 8);
  std::memcpy(&y, bytesOf(kDefaultStyle) + 208, 8);
  uint64_t t = x ^ y;
  same |= uint64_t(uint32_t(t) == 0) << 52 | uint64_t((t >> 32) == 0) << 53;
  return ~same & ((uint64_t(1) << kStyleWords) - 1);
}

// Whether the record's key is that of the style, whose differing words
// are words.
[[gnu::always_inline]] inline bool sameStyle(const layoutRecord& r, const layoutStyle& s, uint64_t words) {
  // Equal bits lay out alike; a zero that changed its sign, the only equal
  // values with other bits, is laid out again.
  if (r.keySize == 0) return false;
  const unsigned char* p = keyOf(r);
  uint64_t m;
  uint32_t len[3];
  std::memcpy(&m, p, 8);
  std::memcpy(len, p + 8, 12);
  if (m != words || len[0] != s.text.size() || len[1] != s.ellipsis.size() || len[2] != s.spans.size())
    return false;
  p += kStyleKeyHead;
  const unsigned char* a = bytesOf(s);
  for (uint64_t b = words; b; b &= b - 1, p += 4) {
    uint32_t x, y;
    std::memcpy(&x, a + 4 * __builtin_ctzll(b), 4);
    std::memcpy(&y, p, 4);
    if (x != y) return false;
  }
  if (len[0] && std::memcmp(p, s.text.data(), len[0]) != 0) return false;
  p += len[0];
  if (len[1] && std::memcmp(p, s.ellipsis.data(), len[1]) != 0) return false;
  p += len[1];
  return !len[2] || std::memcmp(p, s.spans.data(), len[2]) == 0;
}

// Keeps the style's key in the record.
void keepStyle(layoutRecord& r, const layoutStyle& s, uint64_t words) {
  size_t n = kStyleKeyHead + s.text.size() + s.ellipsis.size() + s.spans.size();
  for (uint64_t b = words; b; b &= b - 1) n += 4;
  unsigned char* p = r.key;
  if (n > kStyleKeyInline) {
    r.keyHeap.resize(n);
    p = reinterpret_cast<unsigned char*>(r.keyHeap.data());
  }
  r.keySize = uint32_t(n);
  uint32_t len[3] = {uint32_t(s.text.size()), uint32_t(s.ellipsis.size()), uint32_t(s.spans.size())};
  std::memcpy(p, &words, 8);
  std::memcpy(p + 8, len, 12);
  p += kStyleKeyHead;
  const unsigned char* a = bytesOf(s);
  for (uint64_t b = words; b; b &= b - 1, p += 4) std::memcpy(p, a + 4 * __builtin_ctzll(b), 4);
  std::memcpy(p, s.text.data(), len[0]);
  p += len[0];
  std::memcpy(p, s.ellipsis.data(), len[1]);
  p += len[1];
  std::memcpy(p, s.spans.data(), len[2]);
}

}  // namespace

namespace {

// Compares one element with its record; for a box whose children must be
// visited, also says so (visit) and with which force.
struct visitOut {
  bool answer = false;
  bool visit = false;
  bool childForce = false;
  bool dup = false;   // the state is shared: children forced, answer false
  bool keep = false;  // a hidden element: its answer counts, it is not reused
  // Placing leaves the element's children where layout put them: it is
  // hidden, has no children, or neither scrolls (now or in the last
  // layout, whose snap points placing drops) nor follows another's scroll.
  bool still = false;
};

constexpr uint32_t kScrolls = flagScrollX | flagScrollY;

// Whether n hosts a list: only an element with a widgets record can.
[[gnu::always_inline]] inline bool hostsList(const node* n) {
  return (n->sideLive >> sideWidgets) & 1 && listOf(n);
}

// Whether n is a toolbar that moves the items that overflow it into a list.
[[gnu::always_inline]] inline bool hostsToolbar(const node* n) {
  const nodeWidgets* w = n->sideOf<nodeWidgets>();
  return w && w->overflow;
}

// The text key against the element's text style: most elements set no text
// property, which the set bits alone tell (the record's copy of them sits
// with the fields every comparison reads).
inline bool sameText(const layoutRecord& r, const textStyle* s) {
  uint32_t m = s ? s->set & kLayoutTextBits : 0;
  if (m != r.tsSet) return false;
  return m == 0 || same(r.ts, s);
}

// Tracks: most elements have none on either side, which the record's
// first line tells.
[[gnu::always_inline]] inline bool sameTracks(const layoutRecord& r, bool any, const std::vector<Track>& cols,
                                              const std::vector<Track>& rows) {
  if (r.tracks != any) return false;
  return !any || (r.cols == cols && r.rows == rows);
}

[[gnu::always_inline]] inline visitOut enter(layoutCounters& L, node* e, uint64_t parent, int32_t index, bool force) {
  visitOut out;
  state* st = e->st;
  const nodeGeom* g = e->sideOf<nodeGeom>();
  if (!st) {
    e->lay = 0;
    out.visit = out.dup = out.childForce = true;
    out.still = (!e->first || (!(e->flags & kScrolls) && !(g && g->followX))) && !hostsList(e);
    return out;
  }
  if (!e->rec) {
    if (!st->lay) st->lay = std::make_unique<layoutRecord>();
    e->rec = st->lay.get();
  }
  layoutRecord& r = *e->rec;
  if (r.layout == L.layouts) {
    r.ok = r.sized = r.boxed = r.measuredOK = false;
    e->lay = 0;
    out.visit = out.dup = out.childForce = true;
    out.still = !e->first && !hostsList(e);
    return out;
  }
  e->lay = 1;
  out.still = e->hidden || !e->first || (!((e->flags | r.flags) & kScrolls) && !(g && g->followX));
  if (e->ls.kind == kindText) textSpans(e);
  std::array<float, 2> media{};
  if (e->ls.kind == kindImage || e->ls.kind == kindIcon) {
    auto [w, h] = mediaSize(e);
    media = {w, h};
  }
  bool fresh = r.ok && r.layout + 1 == L.layouts;
  const textStyle* ts = e->tsOf();
  bool textSame = fresh && sameText(r, ts);
  if (!textSame) {
    r.ts = layoutOfText(ts);
    r.tsSet = r.ts.set;
  }
  uint32_t flags = e->flags & kLayoutFlags;
  static const std::vector<Track> none;
  const auto& cols = g ? g->cols : none;
  const auto& rows = g ? g->rows : none;
  bool tracks = !cols.empty() || !rows.empty();
  uint64_t words = styleWords(e->ls);
  bool unchanged = fresh && r.flags == flags && r.hidden == e->hidden && r.parent == parent && r.index == index &&
                   r.nchild == e->nchild && r.media == media && sameTracks(r, tracks, cols, rows) &&
                   sameStyle(r, e->ls, words);
  if (!unchanged) {
    r.ok = true;
    keepStyle(r, e->ls, words);
    r.flags = flags;
    r.hidden = e->hidden;
    r.media = media;
    r.parent = parent;
    r.index = index;
    r.nchild = e->nchild;
    r.cols = cols;
    r.rows = rows;
    r.tracks = tracks;
  }
  r.layout = L.layouts;
  out.answer = unchanged && textSame && !force;
  if (e->hidden) {
    out.keep = true;
    return out;
  }
  // A toolbar collapses the items that overflow it while it is laid out,
  // after this walk, so it is laid out in every pass.
  bool never = e->ls.kind == kindTextInput || e->attach != 0 || hostsToolbar(e);
  bool opaque = e->ls.kind == kindText && e->first;
  if (never || opaque) {
    r.sized = r.boxed = r.measuredOK = false;
    out.answer = false;
    out.still = !e->first;
    return out;
  }
  out.visit = true;
  out.childForce = force || !textSame;
  // A list builds rows while it is laid out, after this walk.
  if (out.still && hostsList(e)) out.still = false;
  return out;
}

// The walks over the cache visit the elements in the order the build made
// them, which is their arena order. The lines a walk reads of each (nodeLines
// of the node, the state's first, recordLines of the record) are asked for
// some slots ahead, in three steps so that each step reads only a line asked
// for by the one before: the node's lines, then through the node its state's
// line, then through the state its record's lines; the state is passed by
// when the node holds its record. Only nodes of this pass's arena are read;
// a slot the walk does not reach costs a useless load.
template <uint32_t nodeLines, uint32_t recordLines>
class lookahead {
 public:
  static constexpr int kNode = 12, kState = 8, kRecord = 4;
  explicit lookahead(const context* c) : c_(c) {}
  [[gnu::always_inline]] void operator()(const node* e) const {
    if (!c_ || e->serial <= 0) return;
    int i = e->serial - 1;
    if (const node* n = at(i + kNode)) lines<nodeLines>(n);
    if (const node* n = at(i + kState); n && !n->rec && n->st) __builtin_prefetch(n->st);
    if (const node* n = at(i + kRecord))
      if (const layoutRecord* r = recordOf(n)) lines<recordLines>(r);
  }

 private:
  [[gnu::always_inline]] const node* at(int i) const {
    return i < c_->used ? &(*c_->chunks[size_t(i) / kPage])[size_t(i) % kPage] : nullptr;
  }
  template <uint32_t mask>
  [[gnu::always_inline]] static void lines(const void* p) {
    const char* b = static_cast<const char*>(p);
    [&]<size_t... k>(std::index_sequence<k...>) {
      ((mask >> k & 1 ? __builtin_prefetch(b + 64 * k) : void()), ...);
    }(std::make_index_sequence<32>{});
  }
  const context* c_;
};
// The marking reads the node's lines up to the end of its style and the
// record's first and third (a short key's); reuse reads the node's links,
// box, text layout and the line after, and the record's first line and box.
using markAhead = lookahead<0x7f, 0x05>;
using reuseAhead = lookahead<0xc3, 0x11>;

inline bool finish(node* e, bool answer) {
  layoutRecord* r = e->rec;
  if (!r) return false;
  if (!answer) {
    r->sized = r->boxed = r->measuredOK = false;
    return false;
  }
  e->lay |= 2;
  if (r->measuredOK) {
    e->lay |= 8;
    e->intrOK = r->intrOK;
  }
  return true;
}

}  // namespace

int beginLayout(engine* E, node* root) {
  layoutCounters& L = E->lay;
  L.layouts++;
  L.computed = 0;
  bool force = L.noLayoutCache || !L.layGenOK || L.layGen != E->gen;
  L.layGen = E->gen;
  L.layGenOK = true;
  // Depth-first without recursion: each frame holds the next child to
  // visit, the answer so far and whether placing may pass the subtree by.
  struct frame {
    node* e;
    node* next;
    int32_t index;
    bool answer, childForce, dup, still;
  };
  thread_local std::vector<frame> stack;
  stack.clear();
  // The tree's depth comes with the walk; subtrees the cache does not
  // visit are measured apart.
  int depth = 1;
  const markAhead ahead(root->c);
  ahead(root);
  visitOut o = enter(L, root, 0, 0, force);
  if (!o.visit) return root->first ? treeDepth(root) : 1;
  stack.push_back({root, root->first, 0, o.answer, o.childForce, o.dup, o.still});
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.next) {
      node* c = f.next;
      f.next = c->next;
      int32_t idx = f.index++;
      ahead(c);
      visitOut co = enter(L, c, f.e->id, idx, f.childForce);
      // A sticky child is moved by placing.
      if (c->ls.sticky) f.still = false;
      int here = int(stack.size()) + 1;
      depth = std::max(depth, here);
      if (!co.visit && c->first) depth = std::max(depth, here - 1 + treeDepth(c));
      if (co.visit && !c->first) {
        // A leaf is finished at once, as its own frame would be.
        bool a = co.dup ? false : finish(c, co.answer);
        if (co.still) c->lay |= 4;
        if (!a) f.answer = false;
        if (!co.still) f.still = false;
        continue;
      }
      if (co.visit) {
        stack.push_back({c, c->first, 0, co.answer, co.childForce, co.dup, co.still});
        continue;
      }
      if (co.still)
        c->lay |= 4;
      else
        f.still = false;
      if (!co.answer) {
        f.answer = false;
      } else if (co.keep) {
        // unchanged and hidden: the parent may still be reused
      } else {
        f.answer = f.answer && finish(c, true);
      }
      continue;
    }
    frame done = f;
    stack.pop_back();
    bool a = done.dup ? false : finish(done.e, done.answer);
    if (done.still) done.e->lay |= 4;
    if (stack.empty()) break;
    if (!a) stack.back().answer = false;
    if (!done.still) stack.back().still = false;
  }
  return depth;
}

void engine::markTree(node* root) {
  lay.depth = beginLayout(this, root);
  lay.marked = true;
  lay.markedEpoch = epoch;
}

namespace {

// reuseBox over the subtree: a boxed child that may be reused is taken
// here, as layoutBox would take it, without looking its engine and record
// up again.
void reuseIn(layoutCounters& L, const reuseAhead& ahead, node* e, const layoutRecord& r) {
  e->w = r.w;
  e->h = r.h;
  if (e->ls.kind == kindText) {
    e->tl = r.tl;
    return;
  }
  if (e->ls.kind == kindImage || e->ls.kind == kindIcon) return;
  e->contentW = r.contentW;
  e->contentH = r.contentH;
  for (node* c = e->first; c; c = c->next) {
    ahead(c);
    const layoutRecord* cr = recordOf(c);
    if (!cr) continue;
    c->x = cr->box.X;
    c->y = cr->box.Y;
    if (!cr->boxed) {
      c->w = cr->box.W;
      c->h = cr->box.H;
    } else if ((c->lay & 2) && cr->sized && cr->w == cr->box.W && cr->h == cr->box.H && !hostsList(c)) {
      c->laid = ++L.laySeq;
      reuseIn(L, ahead, c, *cr);
    } else {
      layoutBox(c, cr->box.W, cr->box.H);
    }
  }
}

}  // namespace

void reuseBox(engine* E, node* e, const layoutRecord& r) { reuseIn(E->lay, reuseAhead(e->c), e, r); }

void pullMeasuredFrom(node* e) {
  e->lay &= uint8_t(~8u);
  if (const layoutRecord* r = recordOf(e)) e->measured = r->measured;
}

void keepBox(node* e, uint64_t seq, float w, float h) {
  pullMeasured(e);
  layoutRecord& r = *recordOf(e);
  r.sized = true;
  r.w = w;
  r.h = h;
  r.tl = e->tl;
  r.contentW = e->contentW;
  r.contentH = e->contentH;
  r.measured = e->measured;
  r.intrOK = e->intrOK;
  r.measuredOK = true;
  for (node* c = e->first; c; c = c->next) {
    layoutRecord* cr = c->lay & 1 ? recordOf(c) : nullptr;
    if (!cr) continue;
    cr->box = {c->x, c->y, c->w, c->h};
    cr->boxed = c->laid > seq;
  }
}

}  // namespace ruvo::ui
