// The least layout the frame loop needs until the layout subsystem lands:
// flex rows and columns with padding, borders, margins, gaps, fixed and
// percent sizes, bounds, grow and shrink, main- and cross-axis alignment,
// absolute children placed by insets, and text laid out by the text system.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

constexpr float kOpen = -1;

float resolve(const length& l, float of) {
  if (l.u == unit::points) return l.v;
  if (l.u == unit::percent && of >= 0) return of * l.v / 100;
  return kOpen;
}

float clampTo(float v, const bound& lo, const bound& hi, float of) {
  auto [mx, hasMax] = hi.upper(of);
  if (hasMax) v = std::min(v, mx);
  auto [mn, hasMin] = lo.lower(of);
  if (hasMin) v = std::max(v, mn);
  return std::max(v, 0.0f);
}

float padX(const node* n) { return n->ls.pad[1] + n->ls.pad[3] + n->ls.border[1] + n->ls.border[3]; }
float padY(const node* n) { return n->ls.pad[0] + n->ls.pad[2] + n->ls.border[0] + n->ls.border[2]; }
// The room left inside avail after m; open stays open.
float within(float avail, float m) { return avail < 0 ? kOpen : std::max(avail - m, 0.0f); }
float marginX(const node* n) { return n->ls.margin[1] + n->ls.margin[3]; }
float marginY(const node* n) { return n->ls.margin[0] + n->ls.margin[2]; }

struct layouter {
  engine* e;
  text::Params scratch;

  void textOf(node* n, float width) {
    textStyle ts = resolvedText(n);
    text::Params& p = scratch;
    p.Text.assign(n->ls.text);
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
    p.Width = n->ls.noWrap || width < 0 ? 0 : width;
    p.MaxLines = n->ls.maxLines;
    p.Ellipsis.assign(n->ls.ellipsis);
    p.TruncateMiddle = n->ls.middle;
    p.NoWrap = n->ls.noWrap || width < 0;
    p.Align = uint8_t(ts.align);
    p.RTL = (n->ls.dir & 0x1) != 0;
    p.KeepSpaces = n->ls.keepSpaces;
    p.Balance = n->ls.balance;
    p.Pretty = n->ls.pretty;
    p.Spans.clear();
    state* st = n->st;
    if (!st->text) st->text = std::make_unique<heldText>();
    heldText& held = *st->text;
    uint64_t gen = e->text->Generation();
    if (!held.layout || held.gen != gen || !(held.params == p)) {
      std::swap(held.params, p);
      held.layout = e->text->LayoutFrom(held.gen == gen ? held.layout : nullptr, held.params);
      held.gen = gen;
    }
    n->tl = held.layout;
  }

  // Lays n out: w is its border-box width when known (else it fits its
  // content within avail), ph the parent's content height for percents.
  void place(node* n, float w, float avail, float pw, float ph) {
    float ow = resolve(n->ls.width, pw);
    if (ow >= 0) w = ow;
    if (w >= 0) w = clampTo(w, n->ls.minW, n->ls.maxW, pw);
    float oh = resolve(n->ls.height, ph);
    float cwKnown = w >= 0 ? std::max(w - padX(n), 0.0f) : kOpen;
    float cwMax = w >= 0 ? cwKnown : avail < 0 ? kOpen : std::max(avail - padX(n), 0.0f);
    float chKnown = oh >= 0 ? std::max(oh - padY(n), 0.0f) : kOpen;
    float contentW = 0, contentH = 0;
    if (n->ls.kind == kindText) {
      textOf(n, w >= 0 ? cwKnown : (avail >= 0 ? cwMax : kOpen));
      contentW = n->tl ? n->tl->Width : 0;
      contentH = n->tl ? n->tl->Height : 0;
    } else if (n->ls.row) {
      flowRow(n, cwKnown, cwMax, chKnown, contentW, contentH);
    } else {
      flowColumn(n, cwKnown, cwMax, chKnown, contentW, contentH);
    }
    n->contentW = contentW;
    n->contentH = contentH;
    if (w < 0) {
      w = contentW + padX(n);
      if (avail >= 0 && !(n->flags & flagScrollX)) w = std::min(w, std::max(avail, padX(n)));
      w = clampTo(w, n->ls.minW, n->ls.maxW, pw);
    }
    float h = oh >= 0 ? oh : contentH + padY(n);
    if (oh < 0 && n->ls.aspect > 0) h = w / n->ls.aspect;
    n->w = w;
    n->h = clampTo(h, n->ls.minH, n->ls.maxH, ph);
    absolutes(n);
  }

  bool stretches(const node* parent, const node* ch) {
    Align a = ch->ls.self != AlignUnset ? ch->ls.self : parent->ls.align;
    return a == AlignStretch || a == AlignUnset;
  }

  void flowColumn(node* n, float cw, float cwMax, float ch, float& outW, float& outH) {
    float y = 0, maxW = 0;
    int count = 0;
    for (node* c = n->first; c; c = c->next) {
      if (c->hidden || (c->flags & flagAbsolute)) continue;
      float w = kOpen;
      if (cw >= 0 && c->ls.width.u == unit::automatic && stretches(n, c)) w = std::max(cw - marginX(c), 0.0f);
      place(c, w, within(cwMax, marginX(c)), cw, ch);
      if (count++) y += n->ls.gapY;
      c->y = y + c->ls.margin[0];
      y = c->y + c->h + c->ls.margin[2];
      maxW = std::max(maxW, c->w + marginX(c));
    }
    float inner = cw >= 0 ? cw : maxW;
    // Fit-content columns stretch their children to the widest one.
    if (cw < 0) {
      y = 0;
      count = 0;
      for (node* c = n->first; c; c = c->next) {
        if (c->hidden || (c->flags & flagAbsolute)) continue;
        if (c->ls.width.u == unit::automatic && stretches(n, c) && c->w + marginX(c) < inner)
          place(c, inner - marginX(c), inner - marginX(c), inner, ch);
        if (count++) y += n->ls.gapY;
        c->y = y + c->ls.margin[0];
        y = c->y + c->h + c->ls.margin[2];
      }
    }
    float free = ch >= 0 ? ch - y : 0;
    float offset = 0, between = 0;
    distribute(n->ls.justify, free, count, offset, between);
    int i = 0;
    for (node* c = n->first; c; c = c->next) {
      if (c->hidden || (c->flags & flagAbsolute)) continue;
      c->y += n->ls.pad[0] + n->ls.border[0] + offset + between * float(i++);
      Align a = c->ls.self != AlignUnset ? c->ls.self : n->ls.align;
      float room = inner - c->w - marginX(c);
      float dx = a == AlignCenter ? room / 2 : a == AlignEnd ? room : 0;
      c->x = n->ls.pad[3] + n->ls.border[3] + c->ls.margin[3] + std::max(dx, 0.0f);
    }
    outW = maxW;
    outH = y;
  }

  void flowRow(node* n, float cw, float cwMax, float ch, float& outW, float& outH) {
    float total = 0, grow = 0, shrinkW = 0;
    int count = 0;
    for (node* c = n->first; c; c = c->next) {
      if (c->hidden || (c->flags & flagAbsolute)) continue;
      float base = resolve(c->ls.basis, cw);
      if (base < 0) base = resolve(c->ls.width, cw);
      if (base < 0) {
        place(c, kOpen, within(cwMax, marginX(c)), cw, ch);
        base = c->w;
      }
      c->w = base;
      total += base + marginX(c);
      grow += c->ls.grow;
      shrinkW += c->ls.shrink * base;
      if (count++) total += n->ls.gapX;
    }
    float free = cw >= 0 ? cw - total : 0;
    float maxH = 0, x = 0;
    int i = 0;
    for (node* c = n->first; c; c = c->next) {
      if (c->hidden || (c->flags & flagAbsolute)) continue;
      float w = c->w;
      if (free > 0 && grow > 0) w += free * c->ls.grow / grow;
      if (free < 0 && shrinkW > 0) w = std::max(w + free * c->ls.shrink * w / shrinkW, 0.0f);
      place(c, w, w, cw, ch);
      if (i++) x += n->ls.gapX;
      c->x = x + c->ls.margin[3];
      x = c->x + c->w + c->ls.margin[1];
      maxH = std::max(maxH, c->h + marginY(c));
    }
    float inner = ch >= 0 ? ch : maxH;
    float offset = 0, between = 0;
    distribute(n->ls.justify, cw >= 0 ? cw - x : 0, count, offset, between);
    i = 0;
    for (node* c = n->first; c; c = c->next) {
      if (c->hidden || (c->flags & flagAbsolute)) continue;
      Align a = c->ls.self != AlignUnset ? c->ls.self : n->ls.align;
      if ((a == AlignStretch || a == AlignUnset) && c->ls.height.u == unit::automatic)
        c->h = std::max(inner - marginY(c), 0.0f);
      float room = inner - c->h - marginY(c);
      float dy = a == AlignCenter ? room / 2 : a == AlignEnd ? room : 0;
      c->x += n->ls.pad[3] + n->ls.border[3] + offset + between * float(i++);
      c->y = n->ls.pad[0] + n->ls.border[0] + c->ls.margin[0] + std::max(dy, 0.0f);
    }
    outW = x;
    outH = maxH;
  }

  static void distribute(Align j, float free, int count, float& offset, float& between) {
    offset = between = 0;
    if (free <= 0) return;
    if (j == AlignCenter) offset = free / 2;
    if (j == AlignEnd) offset = free;
    if (j == AlignSpaceBetween && count > 1) between = free / float(count - 1);
    if (j == AlignSpaceAround && count > 0) between = free / float(count), offset = between / 2;
    if (j == AlignSpaceEvenly && count > 0) between = offset = free / float(count + 1);
  }

  void absolutes(node* n) {
    if (!n->ls.absoluteChild) return;
    float pw = n->w - n->ls.border[1] - n->ls.border[3];
    float ph = n->h - n->ls.border[0] - n->ls.border[2];
    for (node* c = n->first; c; c = c->next) {
      if (c->hidden || !(c->flags & flagAbsolute)) continue;
      float t = resolve(c->ls.inset[0], ph), r = resolve(c->ls.inset[1], pw);
      float b = resolve(c->ls.inset[2], ph), l = resolve(c->ls.inset[3], pw);
      float w = resolve(c->ls.width, pw);
      if (w < 0 && l >= 0 && r >= 0) w = std::max(pw - l - r - marginX(c), 0.0f);
      if (w < 0 && l >= 0 && r >= 0) w = 0;
      float hh = resolve(c->ls.height, ph);
      if (hh < 0 && t >= 0 && b >= 0) {
        place(c, w, pw, pw, ph);
        c->h = std::max(ph - t - b - marginY(c), 0.0f);
      } else {
        place(c, w, pw, pw, ph);
      }
      c->x = n->ls.border[3] + c->ls.margin[3] + (l >= 0 ? l : r >= 0 ? pw - r - c->w - marginX(c) : n->ls.pad[3]);
      c->y = n->ls.border[0] + c->ls.margin[0] + (t >= 0 ? t : b >= 0 ? ph - b - c->h - marginY(c) : n->ls.pad[0]);
    }
  }
};

}  // namespace

// The content's widest unwrapped width and its height at a width, padding
// and border included; the root's own fixed size is bypassed.
void engine::measureFit(node* root, float w, float hh) {
  if (!fit || insp.open) return;
  float z = contentZoom == 0 ? 1 : contentZoom;
  auto [minW, maxW] = fit->widths();
  thread_local layouter l{nullptr, {}};
  l.e = this;
  length fw = root->ls.width, fh = root->ls.height;
  root->ls.width = root->ls.height = {};
  l.place(root, kOpen, kOpen, kOpen, kOpen);
  float want = std::max(z * root->w, float(minW));
  if (maxW > 0) want = std::min(want, float(maxW));
  float inner = std::max(want / z - padX(root), 0.0f);
  l.place(root, inner + padX(root), inner + padX(root), kOpen, kOpen);
  float height = root->contentH + padY(root);
  root->ls.width = fw;
  root->ls.height = fh;
  // Measuring laid the tree out at other sizes: lay it out again for the frame.
  layoutTree(root, w, hh);

  host::sizeInfo now = h->size();
  std::array<float, 2> seen{float(now.w), float(now.h)};
  bool resized = seen != fit->laid;
  fit->laid = seen;
  std::array<float, 2> wanted{want, height * z};
  if (wanted == fit->told) return;
  if (resized && wanted == fit->before) return;
  fit->before = fit->told;
  fit->told = wanted;
  fit->tell(wanted[0], wanted[1]);
}

void engine::layoutTree(node* root, float w, float hh) {
  consumed = false;
  thread_local layouter l{nullptr, {}};
  l.e = this;
  root->x = root->y = 0;
  l.place(root, w, w, w, hh);
  root->w = w;
  root->h = hh;
}

}  // namespace ruvo::ui
