// Wide-gamut colours handed to the scene: an operation's fill, second and
// border colours that carry wide data share one entry of the scene's list,
// found by a 1-based index (0: the 8-bit colours alone).
#include "ruvo/ui/paint.h"

namespace ruvo::ui {

namespace {

constexpr size_t kMaxWide = 65535;

uint16_t enter(scene::Scene& s, const scene::WideColors& e) {
  if (e.Set == 0) return 0;
  if (!s.Wide.empty() && s.Wide.back() == e) return uint16_t(s.Wide.size());
  if (s.Wide.size() >= kMaxWide) return 0;
  s.Wide.push_back(e);
  return uint16_t(s.Wide.size());
}

bool contributes(const Color& c) { return c.wide.ok() && c.A != 0; }

std::array<float, 4> slot(const Color& c) {
  auto v = c.wide.rgb();
  return {v[0], v[1], v[2], float(c.A) / 255};
}

}  // namespace

uint16_t Painter::wide(Color c, Color c2, Color border) {
  if (!c.wide.ok() && !c2.wide.ok() && !border.wide.ok()) return 0;
  scene::WideColors e;
  if (contributes(c)) e.Color = slot(c), e.Set |= 1;
  if (contributes(c2)) e.Color2 = slot(c2), e.Set |= 2;
  if (contributes(border)) e.Border = slot(border), e.Set |= 4;
  return enter(*s, e);
}

uint16_t Painter::glyphWide(Color c) {
  if (!contributes(c)) return 0;
  scene::WideColors e;
  e.Color = slot(c);
  e.Set = 1;
  return enter(*s, e);
}

}  // namespace ruvo::ui
