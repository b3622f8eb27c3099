/*
 * Turns a parsed SVG element tree into a tree of drawable nodes with resolved styles, paths,
 * paints, clips and masks. doc() fixes the document size and viewport, then group() and elem()
 * descend through the children, and finish() closes a node once its content is in place.
 * References by id go through a table built in the constructor; gradients, clips and masks are
 * compiled on first use and then shared. The current viewport size (vw, vh) is state that lengths
 * and styles read, so it must be set before children are compiled and restored afterwards. A depth
 * counter and an element budget bound the work.
 */
#include "ruvo/internal/svg/compile.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/scope_exit.h"

namespace ruvo::svg {

namespace {

// attrOr returns a reference, so the fallback needs storage that outlives the call.
const std::string kEmpty;

const std::string& attrOr(const svg::elem& e, std::string_view n) {
  const std::string* v = e.attr(n);
  return v ? *v : kEmpty;
}

bool isGradient(const svg::elem& e) { return e.name == "linearGradient" || e.name == "radialGradient"; }

}  // namespace

bool isShape(std::string_view n) {
  return n == "line" || n == "path" || n == "rect" || n == "circle" || n == "ellipse" || n == "polygon" ||
         n == "polyline";
}

// The table keeps pointers into the tree, so the tree must outlive the compiler. The const_cast is
// there for walk's signature; the callback changes nothing. Empty ids are left out, so a lookup of
// "" finds nothing.
compiler::compiler(const svg::elem& root) : root_(root), base_(initialStyle()) {
  walk(const_cast<svg::elem&>(root), [&](svg::elem& e) {
    const std::string* id = e.attr("id");
    if (id && !id->empty()) ids_.emplace(*id, &e);  // the first in document order wins
  });
}

const svg::elem* compiler::target(const std::string& id) const {
  auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : it->second;
}

style compiler::styleOf(const svg::elem& e, const style& parent) const { return computeStyle(e, parent, vw, vh); }

// The reference length for percentages that belong to neither axis, such as a circle's radius. A
// 70 × 10 viewport gives sqrt((4900 + 100) / 2) = 50.
double compiler::diag() const { return std::sqrt((vw * vw + vh * vh) / 2); }

// ref is what a percentage is taken of. A value that does not parse counts as absent and gives
// def.
double compiler::length(const svg::elem& e, std::string_view attr, double ref, double def) const {
  const std::string* v = e.attr(attr);
  double r;
  if (v && parseLength(*v, ref, r)) return r;
  return def;
}

// The style an element has at its own place in the document, inherited through its real parents.
// Definitions need this, while drawn elements inherit from the place that draws them. The
// recursion fills the cache for the ancestors too.
const style& compiler::domStyle(const svg::elem& e) {
  auto it = styles_.find(&e);
  if (it != styles_.end()) return it->second;
  style parent = e.parent ? domStyle(*e.parent) : base_;
  return styles_.emplace(&e, styleOf(e, parent)).first->second;
}

compiled compiler::doc() {
  compiled out;
  box vb;
  const bool hasVB = parseViewBox(attrOr(root_, "viewBox"), vb);
  auto absLength = [&](std::string_view n, double& v) {
    const std::string* t = root_.attr(n);
    if (!t) return false;
    std::string_view tt = base::TrimAsciiSpaceView(*t);
    // The root has no outer viewport to take a percentage of, so a percentage counts as no size.
    if (!tt.empty() && tt.back() == '%') return false;
    return parseLength(tt, 0, v);
  };
  double W = 0, H = 0;
  const bool hw = absLength("width", W), hh = absLength("height", H);
  if (hw && hh) {
  } else if (hasVB && hw) {
    // The missing side follows the viewBox ratio: a 200 × 100 viewBox with width 50 gives 50 * 100
    // / 200 = 25.
    H = W * vb.h / vb.w;
  } else if (hasVB && hh) {
    W = H * vb.w / vb.h;
  } else if (hasVB) {
    W = vb.w;
    H = vb.h;
  } else {
    // Without a viewBox each missing side gets its own default, so a given width is kept beside a
    // height of 150.
    if (!hw) W = 300;
    if (!hh) H = 150;
  }
  out.view = hasVB ? vb : box{0, 0, W, H};
  // Must come before the first styleOf and group, which resolve lengths against these.
  vw = out.view.w;
  vh = out.view.h;
  out.par = parseAspect(attrOr(root_, "preserveAspectRatio"));
  out.w = std::max(W, 0.0);
  out.h = std::max(H, 0.0);
  const style s = styleOf(root_, base_);
  // With display off, the root node stays null, but the size is still reported.
  if (s.display) {
    auto n = std::make_unique<node>();
    depth_++;
    base::ScopeExit g([this] { depth_--; });
    group(*n, root_, s);
    finish(*n, s);
    out.root = std::move(n);
  }
  // Read after the tree is compiled, because paint() and stops() raise the flag on the way.
  out.current = current;
  return out;
}

// Children that draw nothing come back null and are dropped, so kids holds no null pointers.
void compiler::group(node& n, const svg::elem& e, const style& s) {
  for (const auto& k : e.kids)
    if (auto c = elem(*k, s)) n.kids.push_back(std::move(c));
}

// Compiles one element, with parent as the style it inherits; under a use that is the style of the
// use. Null means there is nothing to draw: an unsupported name, display off, an empty result or a
// limit reached.
std::unique_ptr<node> compiler::elem(const svg::elem& e, const style& parent) {
  const std::string& nm = e.name;
  const bool groupLike = nm == "a" || nm == "g";
  if (!groupLike && nm != "svg" && nm != "use" && nm != "switch" && !isShape(nm)) return nullptr;
  // The budget is spent per attempt, even if the element is dropped later. Depth alone would not
  // do: ten uses of a group that itself holds ten uses already make a hundred copies at little
  // depth.
  if (budget <= 0) return nullptr;
  budget--;
  if (depth_ >= kMaxCompileDepth) return nullptr;
  depth_++;
  base::ScopeExit g([this] { depth_--; });
  const style s = styleOf(e, parent);
  if (!s.display) return nullptr;
  auto n = std::make_unique<node>();
  if (groupLike) {
    group(*n, e, s);
  } else if (nm == "svg") {
    const double x = length(e, "x", vw, 0), y = length(e, "y", vh, 0);
    const double w = length(e, "width", vw, vw), h = length(e, "height", vh, vh);
    if (w <= 0 || h <= 0) return nullptr;
    n->kids = viewport(e, s, x, y, w, h);
  } else if (nm == "use") {
    if (!use(*n, e, s)) return nullptr;
  } else if (nm == "switch") {
    for (const auto& k : e.kids) {
      const std::string* req = k->attr("requiredExtensions");
      if ((req && !req->empty()) || k->name == "title" || k->name == "desc" || k->name == "metadata") continue;
      if (auto c = elem(*k, s)) n->kids.push_back(std::move(c));
      // The first child that passes the test is the choice, even when it draws nothing; later
      // children are not tried.
      break;
    }
  } else {
    // Visibility is tested on shapes and not on containers, because a child of a hidden group may
    // make itself visible again.
    if (!s.visible) return nullptr;
    path p = shapePath(e);
    if (p.ops.empty()) return nullptr;
    auto sh = std::make_unique<svg::shape>();
    sh->path = std::move(p);
    sh->fill = paint(s.fill, s);
    sh->stroke = paint(s.stroke, s);
    sh->fillOpacity = s.fillOpacity;
    sh->strokeOpacity = s.strokeOpacity;
    sh->evenOdd = s.fillEvenOdd;
    sh->width = s.strokeWidth;
    sh->miter = s.miterLimit;
    sh->cap = s.cap;
    sh->join = s.join;
    sh->dashes = s.dashes;
    sh->dashOffset = s.dashOffset;
    sh->strokeFirst = s.strokeFirst;
    n->shape = std::move(sh);
  }
  // Leaving here also avoids compiling a clip or mask for a node without content.
  if (!n->shape && n->kids.empty()) return nullptr;
  // use() may already have put its x, y translation into n->m, so the transform is combined with
  // it instead of replacing it.
  if (const std::string* t = e.attr("transform")) n->m = mul(parseTransform(*t), n->m);
  finish(*n, s);
  return n;
}

// Needs the shape or the children in place, since boxes and flags are computed from them. It
// overwrites opacity, clip and mask.
void compiler::finish(node& n, const style& s) {
  n.opacity = s.opacity;
  n.clip = clipRef(s.clipPath);
  n.mask = maskRef(s.mask);
  if (n.shape) {
    auto [ok, b] = n.shape->path.bounds();
    n.hasBox = ok;
    n.bbox = b;
    // A shape with either fill or stroke missing paints once; with both, the two may overlap.
    n.single = n.shape->fill.kind == 0 || n.shape->stroke.kind == 0;
  } else {
    n.hasBox = false;
    for (const auto& k : n.kids) {
      if (!k->hasBox) continue;
      // A child's box is in the child's own space and goes through its matrix before joining.
      // Children without a box are skipped, so they cannot pull the union towards the origin.
      box b = transform(k->bbox, k->m);
      n.bbox = n.hasBox ? unite(n.bbox, b) : b;
      n.hasBox = true;
    }
    // A lone child passes on its flat flag; two or more children give false. A clip or mask then
    // makes the node flat in any case.
    n.single = n.kids.empty() ? true : (n.kids.size() == 1 ? n.kids[0]->flat : false);
  }
  n.flat = n.single || n.clip || n.mask;
}

// Builds two nested nodes: the inner one carries the viewBox scaling, the outer one the offset and
// a clip to w × h. An empty result means that nothing inside draws.
std::vector<std::unique_ptr<node>> compiler::viewport(const svg::elem& e, const style& s, double x, double y, double w,
                                                      double h) {
  const double svw = vw, svh = vh;
  // Siblings compiled later must see the surrounding viewport again, on the early return too.
  base::ScopeExit restore([this, svw, svh] { vw = svw, vh = svh; });
  auto inner = std::make_unique<node>();
  box vb;
  if (parseViewBox(attrOr(e, "viewBox"), vb)) {
    aspect a = parseAspect(attrOr(e, "preserveAspectRatio"));
    inner->m = viewBoxTransform(a.none, a.slice, vb.x, vb.y, vb.w, vb.h, a.ax, a.ay, w, h);
    // Inside a viewBox, percentages refer to its units and not to the outer size.
    vw = vb.w;
    vh = vb.h;
  } else {
    vw = w;
    vh = h;
  }
  group(*inner, e, s);
  if (inner->kids.empty()) return {};
  // Finished with the initial style: for a nested svg, elem() applies s to the enclosing node, and
  // doing so here as well would count its opacity twice.
  finish(*inner, base_);
  auto outer = std::make_unique<node>();
  outer->m = translation(x, y);
  outer->kids.push_back(std::move(inner));
  finish(*outer, base_);
  auto cd = std::make_shared<clipDef>();
  auto kid = std::make_unique<node>();
  kid->shape = std::make_unique<svg::shape>();
  kid->shape->path.rect(0, 0, w, h, 0, 0);
  cd->kids.push_back(std::move(kid));
  // Set after finish(), which would overwrite it; for the same reason the flat flag is set by
  // hand.
  outer->clip = std::move(cd);
  outer->flat = true;
  std::vector<std::unique_ptr<node>> out;
  out.push_back(std::move(outer));
  return out;
}

// Accepts references within the document: "#a" gives "a". Other forms give an empty string, which
// target() does not find.
std::string compiler::hrefID(const svg::elem& e) const {
  std::string_view h = base::TrimAsciiSpaceView(attrOr(e, "href"));
  if (h.empty() || h[0] != '#') return "";
  return std::string(h.substr(1));
}

bool compiler::use(node& n, const svg::elem& e, const style& s) {
  const std::string id = hrefID(e);
  const svg::elem* t = id.empty() ? nullptr : target(id);
  if (!t) return false;
  // Two tests stop endless expansion: this one catches a target already being expanded further up,
  // the loop below a use that points at itself or at one of its ancestors.
  if (std::find(using_.begin(), using_.end(), t) != using_.end()) return false;
  for (const svg::elem* a = &e; a; a = a->parent)
    if (a == t) return false;
  using_.push_back(t);
  base::ScopeExit popper([this] { using_.pop_back(); });
  const double x = length(e, "x", vw, 0), y = length(e, "y", vh, 0);
  if (t->name == "symbol") {
    const style ss = styleOf(*t, s);
    if (!ss.display) return false;
    const double w = length(e, "width", vw, vw), h = length(e, "height", vh, vh);
    if (w <= 0 || h <= 0) return false;
    // The symbol's viewport takes x and y itself, so n.m is left alone here; a plain target is
    // moved through n.m instead.
    n.kids = viewport(*t, ss, x, y, w, h);
    return !n.kids.empty();
  }
  auto kid = elem(*t, s);
  if (!kid) return false;
  n.m = translation(x, y);
  n.kids.push_back(std::move(kid));
  return true;
}

// A radius that is missing, unreadable or negative copies the other one, so rx="5" alone gives 5
// and 5. With neither usable, both are 0.
std::pair<double, double> compiler::radii(const svg::elem& e, double refX, double refY) const {
  double rx = 0, ry = 0;
  const std::string* ax = e.attr("rx");
  const std::string* ay = e.attr("ry");
  const bool okx = ax && parseLength(*ax, refX, rx) && rx >= 0;
  const bool oky = ay && parseLength(*ay, refY, ry) && ry >= 0;
  if (okx && oky) return {rx, ry};
  if (okx) return {rx, rx};
  if (oky) return {ry, ry};
  return {0, 0};
}

// An empty path means nothing to draw, and callers test ops for it.
path compiler::shapePath(const svg::elem& e) const {
  path p;
  const std::string& n = e.name;
  if (n == "line") {
    p.moveTo({length(e, "x1", vw, 0), length(e, "y1", vh, 0)});
    p.lineTo({length(e, "x2", vw, 0), length(e, "y2", vh, 0)});
  } else if (n == "path") {
    p = parsePath(attrOr(e, "d"));
  } else if (n == "rect") {
    const double x = length(e, "x", vw, 0), y = length(e, "y", vh, 0);
    const double w = length(e, "width", vw, 0), h = length(e, "height", vh, 0);
    if (w <= 0 || h <= 0) return p;
    auto [rx, ry] = radii(e, vw, vh);
    // Clamped after the copying in radii(): a 20 × 6 rect with rx="5" gets radii 5 and 3.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    p.rect(x, y, w, h, rx, ry);
  } else if (n == "circle") {
    const double r = length(e, "r", diag(), 0);
    if (r > 0) p.ellipse(length(e, "cx", vw, 0), length(e, "cy", vh, 0), r, r);
  } else if (n == "ellipse") {
    auto [rx, ry] = radii(e, vw, vh);
    if (rx > 0 && ry > 0) p.ellipse(length(e, "cx", vw, 0), length(e, "cy", vh, 0), rx, ry);
  } else if (n == "polyline" || n == "polygon") {
    auto v = numbers(attrOr(e, "points"));
    // A trailing odd number is ignored: five numbers make two points.
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      if (i == 0) p.moveTo({v[0], v[1]});
      else p.lineTo({v[i], v[i + 1]});
    }
    if (n == "polygon" && v.size() >= 2) p.close();
  }
  return p;
}

// Kind 1 is a fixed colour, 2 the current colour, 3 a reference by id; anything else paints
// nothing. A current colour that the document does not set stays open as kind 2 and raises the
// flag that doc() reports.
svg::paint compiler::paint(const paintRef& ref, const style& s) {
  switch (ref.kind) {
    case 1:
      return svg::paint{1, ref.color, nullptr};
    case 2:
      if (s.colorSet) return svg::paint{1, s.color, nullptr};
      current = true;
      return svg::paint{2, {}, nullptr};
    case 3: {
      const svg::elem* t = target(ref.id);
      if (t && isGradient(*t)) {
        auto g = gradient(*t);
        // The fallback serves a missing target or one that is no gradient. A gradient without
        // stops paints nothing instead.
        if (g && !g->stops.empty()) return svg::paint{3, {}, g};
        return svg::paint{};
      }
      return paint(paintRef{ref.fallback, ref.color, "", 0}, s);
    }
    default:
      return svg::paint{};
  }
}

std::shared_ptr<const svg::gradient> compiler::gradient(const svg::elem& e) {
  if (auto it = grads_.find(&e); it != grads_.end()) return it->second;
  grads_[&e] = nullptr;
  // The gradient followed by the ones it refers to, nearest first. The chain ends at a missing
  // target, another kind of element, a repeat or the length limit.
  std::vector<const svg::elem*> chain{&e};
  while (chain.size() < size_t(kMaxGradientChain)) {
    const svg::elem* t = target(hrefID(*chain.back()));
    if (!t || !isGradient(*t) || std::find(chain.begin(), chain.end(), t) != chain.end()) break;
    chain.push_back(t);
  }
  auto g = std::make_shared<svg::gradient>();
  g->radial = e.name == "radialGradient";
  auto first = [&](std::string_view a) -> const std::string* {
    for (const svg::elem* c : chain)
      if (const std::string* v = c->attr(a)) return v;
    return nullptr;
  };
  // Coordinates are inherited from gradients of the same kind, as a linear x1 means nothing to a
  // radial one. Units, transform and spread come from either kind.
  auto firstSame = [&](std::string_view a) -> const std::string* {
    for (const svg::elem* c : chain)
      if (c->name == e.name)
        if (const std::string* v = c->attr(a)) return v;
    return nullptr;
  };
  if (auto v = first("gradientUnits")) g->bbox = base::TrimAsciiSpaceView(*v) != "userSpaceOnUse";
  if (auto v = first("gradientTransform")) g->m = parseTransform(*v);
  if (auto v = first("spreadMethod")) {
    std::string_view t = base::TrimAsciiSpaceView(*v);
    g->spread = t == "reflect" ? 1 : t == "repeat" ? 2 : 0;
  }
  // In bounding box units the reference is 1, so 50% becomes 0.5; in user space with a viewport
  // 200 wide it becomes 100.
  const double rx = g->bbox ? 1 : vw, ry = g->bbox ? 1 : vh, rd = g->bbox ? 1 : diag();
  auto coord = [&](std::string_view a, std::string_view def, double ref) {
    double v = 0;
    const std::string* t = firstSame(a);
    if (t && parseLength(*t, ref, v)) return v;
    parseLength(def, ref, v);
    return v;
  };
  if (!g->radial) {
    g->x1 = coord("x1", "0%", rx);
    g->y1 = coord("y1", "0%", ry);
    g->x2 = coord("x2", "100%", rx);
    g->y2 = coord("y2", "0%", ry);
  } else {
    g->cx = coord("cx", "50%", rx);
    g->cy = coord("cy", "50%", ry);
    g->r = coord("r", "50%", rd);
    g->fr = coord("fr", "0%", rd);
    // A missing focus follows the resolved centre and not 50%: cx="30%" alone puts the focus at
    // 30% too.
    g->fx = firstSame("fx") ? coord("fx", "50%", rx) : g->cx;
    g->fy = firstSame("fy") ? coord("fy", "50%", ry) : g->cy;
    const double dist = std::hypot(g->fx - g->cx, g->fy - g->cy);
    // Pulls the focus just inside the circle. With centre 0.5, radius 0.5 and fx 1.5 the distance
    // is 1, and fx becomes 0.5 + 1 * 0.999 * 0.5 / 1 = 0.9995. The second test keeps the division
    // away from zero.
    if (dist > 0.999 * g->r && dist > 0) {
      g->fx = g->cx + (g->fx - g->cx) * 0.999 * g->r / dist;
      g->fy = g->cy + (g->fy - g->cy) * 0.999 * g->r / dist;
    }
  }
  // Stops are taken as a whole from the nearest gradient that has some; lists are not merged.
  for (const svg::elem* c : chain) {
    g->stops = stops(*c);
    if (!g->stops.empty()) break;
  }
  grads_[&e] = g;
  return g;
}

std::vector<stop> compiler::stops(const svg::elem& e) {
  std::vector<stop> out;
  double prev = 0;
  for (const auto& k : e.kids) {
    if (k->name != "stop") continue;
    const style& s = domStyle(*k);
    stop st;
    const std::string* off = k->attr("offset");
    st.offset = off ? parseOpacity(base::TrimAsciiSpaceView(*off), 0) : 0;
    // Offsets may not go backwards: 0.5 followed by 0.2 gives 0.5 and 0.5.
    st.offset = std::max(st.offset, prev);
    prev = st.offset;
    if (s.stopColor.kind == 1) {
      st.color = s.stopColor.color;
    } else if (s.colorSet) {
      st.color = s.color;
    } else {
      st.current = true;
      current = true;
    }
    st.opacity = s.stopOpacity;
    out.push_back(st);
  }
  return out;
}

std::shared_ptr<const clipDef> compiler::clipRef(const std::string& id) {
  if (id.empty()) return nullptr;
  const svg::elem* t = target(id);
  if (!t || t->name != "clipPath") return nullptr;
  if (auto it = clips_.find(t); it != clips_.end()) return it->second;
  // This return leaves no cache entry, so a later use at a smaller depth can still compile the
  // clip.
  if (depth_ >= kMaxCompileDepth) return nullptr;
  depth_++;
  base::ScopeExit g([this] { depth_--; });
  // The null entry ends cycles: a clip path that leads back to itself through clipRef below finds
  // it and gets no clip.
  clips_[t] = nullptr;
  auto cd = std::make_shared<clipDef>();
  cd->m = parseTransform(attrOr(*t, "transform"));
  cd->bbox = base::TrimAsciiSpaceView(attrOr(*t, "clipPathUnits")) == "objectBoundingBox";
  const style s = domStyle(*t);
  for (const auto& k : t->kids)
    if (auto n = clipKid(*k, s, 0)) cd->kids.push_back(std::move(n));
  cd->clip = clipRef(s.clipPath);
  clips_[t] = cd;
  return cd;
}

// Keeps geometry alone, without paints or a call to finish(). A child is a shape, or a use
// pointing directly at one; groups give null.
std::unique_ptr<node> compiler::clipKid(const svg::elem& e, const style& s, int depth) {
  if (budget <= 0 || depth >= 2) return nullptr;
  budget--;
  const style st = styleOf(e, s);
  if (!st.display || !st.visible) return nullptr;
  auto n = std::make_unique<node>();
  n->m = parseTransform(attrOr(e, "transform"));
  if (e.name == "use") {
    const svg::elem* t = target(hrefID(e));
    if (!t || !isShape(t->name)) return nullptr;
    auto kid = clipKid(*t, st, depth + 1);
    if (!kid) return nullptr;
    n->m = mul(n->m, translation(length(e, "x", vw, 0), length(e, "y", vh, 0)));
    n->kids.push_back(std::move(kid));
    return n;
  }
  if (isShape(e.name)) {
    path p = shapePath(e);
    if (p.ops.empty()) return nullptr;
    n->shape = std::make_unique<svg::shape>();
    n->shape->path = std::move(p);
    // Clip shapes follow the clip rule, not the fill rule used for drawing.
    n->shape->evenOdd = st.clipEvenOdd;
    return n;
  }
  return nullptr;
}

std::shared_ptr<const maskDef> compiler::maskRef(const std::string& id) {
  if (id.empty()) return nullptr;
  const svg::elem* t = target(id);
  if (!t || t->name != "mask") return nullptr;
  if (auto it = masks_.find(t); it != masks_.end()) return it->second;
  if (depth_ >= kMaxCompileDepth) return nullptr;
  depth_++;
  base::ScopeExit g([this] { depth_--; });
  // Children are compiled by elem(), which can ask for this same mask again; the null entry makes
  // that inner request end without a mask.
  masks_[t] = nullptr;
  auto md = std::make_shared<maskDef>();
  // The defaults differ: the region is in bounding box units unless stated otherwise, the content
  // in user space unless stated otherwise.
  md->units = base::TrimAsciiSpaceView(attrOr(*t, "maskUnits")) != "userSpaceOnUse";
  md->content = base::TrimAsciiSpaceView(attrOr(*t, "maskContentUnits")) == "objectBoundingBox";
  const double rx = md->units ? 1 : vw, ry = md->units ? 1 : vh;
  // The default region reaches a tenth beyond each side: -0.1 and 1.2 in box units, or -20 and 240
  // for a viewport 200 wide.
  md->region = box{length(*t, "x", rx, -0.1 * rx), length(*t, "y", ry, -0.1 * ry), length(*t, "width", rx, 1.2 * rx),
                   length(*t, "height", ry, 1.2 * ry)};
  const style s = domStyle(*t);
  md->alpha = s.maskAlpha;
  for (const auto& k : t->kids)
    if (auto n = elem(*k, s)) md->kids.push_back(std::move(n));
  masks_[t] = md;
  return md;
}

}  // namespace ruvo::svg
