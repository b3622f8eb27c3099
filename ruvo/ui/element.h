// Public element types: anchors, scrollbar bits, materials and the custom
// painting and hit-testing functions elements take.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/ui/flags.h"
#include "ruvo/ui/key.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

struct context;
struct state;
struct node;
struct engine;
class Element;
class Painter;
class Context;

}  // namespace ruvo::ui

// The value types of each behaviour group.
#include "ruvo/ui/access_types.h"
#include "ruvo/ui/input_types.h"
#include "ruvo/ui/edit_types.h"
#include "ruvo/ui/geom_types.h"
#include "ruvo/ui/motion_types.h"
#include "ruvo/ui/draggable_types.h"
#include "ruvo/ui/widgets_types.h"
#include "ruvo/ui/overlay_types.h"

namespace ruvo::ui {

// Scrollbar bits: x and y name the axes; among a node's hidden bars `all`
// hides both, and on a committed state `keep` keeps the shown bars visible.
enum class barBits : uint8_t { none = 0, all = 0x1, keep = 0x1, x = 0x10, y = 0x20 };
template <>
struct flagEnum<barBits> : std::true_type {};

enum class Anchor : uint8_t {
  AnchorTopLeft = 0, AnchorTop = 1, AnchorTopRight = 2, AnchorLeft = 3, AnchorCenter = 4,
  AnchorRight = 5, AnchorBottomLeft = 6, AnchorBottom = 7, AnchorBottomRight = 8,
  AnchorTopStart = 9, AnchorStart = 10, AnchorBottomStart = 11, AnchorTopEnd = 12, AnchorEnd = 13,
  AnchorBottomEnd = 14,
};
using enum Anchor;

// 0 not attached, else 1 + at × 15 + self.
using attachment = uint8_t;

// The background material of an element (painting owns what it draws): it
// paints the element's box, in points, with the element's corner radii.
class Material {
 public:
  virtual ~Material() = default;
  virtual void PaintMaterial(Painter& p, Rect box, std::array<float, 4> radii) = 0;
};
// How the platform shows a material as native glass: the host's glass
// style, passed through unchanged, and a tint (alpha 0: none).
struct NativeGlassSpec {
  int64_t Style = 0;
  Color Tint;
};
// A material the platform can also show as native glass behind the window's
// content; when it names no glass for the frame it is painted as usual.
class NativeGlassMaterial : public Material {
 public:
  virtual std::optional<NativeGlassSpec> NativeGlass() = 0;
};
// A material that makes a material of its own for each element it is set on.
class MaterialBuilder : public Material {
 public:
  virtual std::shared_ptr<Material> BuildMaterial(Element e) = 0;
};

using PaintFunc = std::function<void(Painter&, Rect)>;
using ObjectFunc = std::function<void(Painter&, int, Rect)>;
using HitFunc = std::function<bool(float, float, Rect)>;

}  // namespace ruvo::ui
