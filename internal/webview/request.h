// The requests and results of the offscreen math and diagram renderer, and
// the key that identifies a request in every cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace ruvo::ui {
class Bitmap;
}

namespace nadro::webview {

// "math" or "mermaid"; any kind other than "math" is drawn as a diagram.
using RenderKind = std::string;

struct DiagramColors {
  std::string BG, FG, Line, Accent, Muted, Surface, Border;
  bool operator==(const DiagramColors&) const = default;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("DiagramColors", json::Field("bg", &DiagramColors::BG), json::Field("fg", &DiagramColors::FG),
                        json::Field("line", &DiagramColors::Line), json::Field("accent", &DiagramColors::Accent),
                        json::Field("muted", &DiagramColors::Muted), json::Field("surface", &DiagramColors::Surface),
                        json::Field("border", &DiagramColors::Border));
  }
};

// The palette a "mermaid" request without colours is drawn with.
DiagramColors DefaultColors();

struct RenderRequest {
  RenderKind Kind;
  std::string Source;
  bool Display = false;
  double Width = 0;  // diagrams: the width in points the SVG is scaled to
  double Size = 0;   // font size in points; 0 means 13.5
  std::string Ink;   // CSS text colour
  std::optional<DiagramColors> Diagram;
  double Scale = 0;  // pixels per point; never serialised; <= 0 means 2

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("RenderRequest", json::Field("kind", &RenderRequest::Kind),
                        json::Field("source", &RenderRequest::Source),
                        json::Field("display", &RenderRequest::Display, json::omitempty),
                        json::Field("width", &RenderRequest::Width, json::omitempty),
                        json::Field("fontSize", &RenderRequest::Size, json::omitempty),
                        json::Field("ink", &RenderRequest::Ink, json::omitempty),
                        json::Field("diagram", &RenderRequest::Diagram, json::omitempty));
  }

  // 32 lower-case hex digits: the first half of the SHA-256 of the request's
  // JSON followed by a "Scale" member.
  std::string Key() const;
};

// The request with its defaults applied: scale 2, font size 13.5 and, for
// diagrams, the default palette.
RenderRequest Complete(RenderRequest r);

struct MathBox {
  double X = 0, W = 0, Top = 0, Bottom = 0, Baseline = 0;
  bool operator==(const MathBox&) const = default;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("MathBox", json::Field("x", &MathBox::X), json::Field("w", &MathBox::W),
                        json::Field("top", &MathBox::Top), json::Field("bottom", &MathBox::Bottom),
                        json::Field("baseline", &MathBox::Baseline));
  }
};

// One result; shared read-only once delivered.
struct Rendered {
  std::shared_ptr<const std::vector<uint8_t>> PNG;  // empty when no image was made
  std::shared_ptr<ruvo::ui::Bitmap> Bitmap;
  double Width = 0, Height = 0;
  std::string Error;
  std::optional<MathBox> Box;
  std::string SVG;
  std::chrono::nanoseconds Total{}, JS{}, Snapshot{}, Decode{};
  bool Cached = false;

  // What the result costs in the cache: PNG and SVG bytes and 4 bytes per
  // bitmap pixel.
  int64_t cost() const;
};

}  // namespace nadro::webview

BASE_JSON_EXTERN_RECORD(nadro::webview::DiagramColors)
BASE_JSON_EXTERN_RECORD(nadro::webview::RenderRequest)
BASE_JSON_EXTERN_RECORD(nadro::webview::MathBox)
