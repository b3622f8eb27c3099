// Compilation of the styled element tree into drawing layers: nested nodes
// with transforms, group opacity, clip paths and masks, whose leaves are
// shapes with fully resolved paints.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ruvo/internal/svg/geom.h"
#include "ruvo/internal/svg/markup.h"
#include "ruvo/internal/svg/values.h"

namespace ruvo::svg {

constexpr int64_t kCompileBudget = 131072;
constexpr int kMaxGradientChain = 32;
// Nesting bound of compilation (elements, use expansions, masks and clip
// references together). Markup itself nests at most 256 deep, so this only
// cuts content that use references, masks or clip chains nest deeper.
constexpr int kMaxCompileDepth = 256;

struct stop {
  double offset = 0;
  rgba color;
  bool current = false;
  double opacity = 1;
};

struct gradient {
  bool radial = false;
  bool bbox = true;
  matrix m;
  uint8_t spread = 0;  // 0 pad, 1 reflect, 2 repeat
  double x1 = 0, y1 = 0, x2 = 1, y2 = 0;
  double cx = 0.5, cy = 0.5, r = 0.5, fx = 0.5, fy = 0.5, fr = 0;
  std::vector<stop> stops;
};

struct paint {
  uint8_t kind = 0;  // 0 none, 1 colour, 2 current colour, 3 gradient
  rgba color;
  std::shared_ptr<const svg::gradient> grad;
};

struct shape {
  svg::path path;
  paint fill, stroke;
  double fillOpacity = 1, strokeOpacity = 1;
  bool evenOdd = false;
  double width = 1, miter = 4;
  uint8_t cap = 0, join = 0;
  std::vector<double> dashes;
  double dashOffset = 0;
  bool strokeFirst = false;
};

struct clipDef;
struct maskDef;

struct node {
  matrix m;
  double opacity = 1;
  std::shared_ptr<const clipDef> clip;
  std::shared_ptr<const maskDef> mask;
  std::unique_ptr<svg::shape> shape;  // the drawn primitive, if any
  std::vector<std::unique_ptr<node>> kids;
  box bbox;
  bool hasBox = false, single = false, flat = false;
};

struct clipDef {
  bool bbox = false;
  matrix m;
  std::vector<std::unique_ptr<node>> kids;
  std::shared_ptr<const clipDef> clip;
};

struct maskDef {
  bool units = true, content = false;
  box region;
  bool alpha = false;
  std::vector<std::unique_ptr<node>> kids;
};

struct compiled {
  std::unique_ptr<node> root;
  box view;
  aspect par;
  double w = 0, h = 0;
  bool current = false;
};

class compiler {
 public:
  explicit compiler(const svg::elem& root);  // newCompiler
  compiled doc();

  std::unique_ptr<node> elem(const svg::elem& e, const style& parent);
  void group(node& n, const svg::elem& e, const style& s);
  void finish(node& n, const style& s);
  std::vector<std::unique_ptr<node>> viewport(const svg::elem& e, const style& s, double x, double y, double w, double h);
  bool use(node& n, const svg::elem& e, const style& s);
  std::string hrefID(const svg::elem& e) const;
  path shapePath(const svg::elem& e) const;
  std::pair<double, double> radii(const svg::elem& e, double rx, double ry) const;
  const style& domStyle(const svg::elem& e);
  double length(const svg::elem& e, std::string_view attr, double ref, double def) const;

  svg::paint paint(const paintRef& ref, const style& s);
  std::shared_ptr<const svg::gradient> gradient(const svg::elem& e);
  std::vector<stop> stops(const svg::elem& e);
  std::shared_ptr<const clipDef> clipRef(const std::string& id);
  std::unique_ptr<node> clipKid(const svg::elem& e, const style& s, int depth);
  std::shared_ptr<const maskDef> maskRef(const std::string& id);

  double vw = 0, vh = 0;
  int64_t budget = kCompileBudget;
  bool current = false;

 private:
  style styleOf(const svg::elem& e, const style& parent) const;
  double diag() const;
  const svg::elem* target(const std::string& id) const;

  const svg::elem& root_;
  std::unordered_map<std::string, const svg::elem*> ids_;
  std::unordered_map<const svg::elem*, style> styles_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const svg::gradient>> grads_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const clipDef>> clips_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const maskDef>> masks_;
  std::vector<const svg::elem*> using_;
  style base_;
  int depth_ = 0;
};

bool isShape(std::string_view name);

}  // namespace ruvo::svg
