// The least painting the frame loop needs until the painting subsystem
// lands: solid backgrounds with corner radii and borders, clips, custom
// paint callbacks, and text glyphs from the shared atlases.
#include "ruvo/ui/paint.h"

#include <cmath>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

void Painter::Fill(Rect r, Color c, float radius) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = {(ox + r.X) * scale, (oy + r.Y) * scale, r.W * scale, r.H * scale};
  op.Radii = {radius * scale, radius * scale, radius * scale, radius * scale};
  op.Color = c;
  scene->Ops.push_back(op);
}

namespace {

struct painterWalk {
  engine* e;
  scene::Scene& s;
  float scale;

  void glyphs(node* n, float x0, float y0, Color color) {
    const text::Layout& l = *n->tl;
    int32_t start = int32_t(s.Glyphs.size());
    for (const text::Line& line : l.Lines) {
      float base = std::round((y0 + line.Baseline) * scale);
      for (const text::Glyph& g : line.Glyphs) {
        if (g.Object || g.ID == 0) continue;
        float px = (x0 + line.X + g.X) * scale;
        text::GlyphImage img = e->text->Glyph(g.Font, g.ID, 0, false, scale, px);
        if (!img.OK) continue;
        scene::Glyph sg;
        sg.X = std::floor(px) + img.Left;
        sg.Y = base + img.Top;
        sg.W = img.W;
        sg.H = img.H;
        sg.U = img.X;
        sg.V = img.Y;
        sg.UW = img.W;
        sg.VH = img.H;
        sg.Color = color;
        sg.Colored = img.Colored;
        sg.Subpixel = img.Subpixel;
        sg.Thin = img.Thin;
        s.Glyphs.push_back(sg);
      }
    }
    int32_t end = int32_t(s.Glyphs.size());
    if (end == start) return;
    scene::Op op;
    op.Kind = scene::KindGlyphs;
    op.Start = start;
    op.End = end;
    s.Ops.push_back(op);
  }

  void element(node* n, float ox, float oy) {
    if (n->hidden || (n->flags & flagInvisible)) return;
    float x = ox + n->x, y = oy + n->y;
    Rect box{x * scale, y * scale, n->w * scale, n->h * scale};
    bool hasBorder = n->borderC.A != 0 &&
                     (n->ls.border[0] > 0 || n->ls.border[1] > 0 || n->ls.border[2] > 0 || n->ls.border[3] > 0);
    if ((n->fill == fillSolid && n->bg.A != 0) || hasBorder) {
      scene::Op op;
      op.Kind = scene::KindFill;
      op.Rect = {box.X, box.Y, box.W, box.H};
      for (int i = 0; i < 4; i++) {
        op.Radii[size_t(i)] = n->radius[size_t(i)] * scale;
        op.Border[size_t(i)] = n->ls.border[size_t(i)] * scale;
      }
      op.Color = n->fill == fillSolid ? n->bg : Color{};
      op.BorderColor = n->borderC;
      op.Dashed = n->borderStyle == 1;
      if (n->opacitySet) op.Opacity = n->opacity > 0 ? n->opacity : 1e-6f;
      s.Ops.push_back(op);
    }
    auto custom = [&](const PaintFunc& f) {
      Painter p;
      p.scene = &s;
      p.scale = scale;
      p.ox = x;
      p.oy = y;
      e->painting = true;
      struct done {
        engine* e;
        ~done() { e->painting = false; }
      } d{e};
      f(p, {0, 0, n->w, n->h});
    };
    if (const nodePaint* pp = n->paintOf(); pp && pp->paintFn) custom(pp->paintFn);
    if (n->ls.kind == kindText && n->tl) {
      glyphs(n, x + n->ls.pad[3] + n->ls.border[3], y + n->ls.pad[0] + n->ls.border[0], resolvedColor(n));
    }
    bool clips = (n->flags & (flagClipX | flagClipY | flagScrollX | flagScrollY)) != 0;
    if (clips) {
      scene::Op op;
      op.Kind = scene::KindPushClip;
      op.Rect = {box.X, box.Y, box.W, box.H};
      for (int i = 0; i < 4; i++) op.Radii[size_t(i)] = n->radius[size_t(i)] * scale;
      s.Ops.push_back(op);
    }
    for (node* c = n->first; c; c = c->next) {
      if (c->id == kOverlayID) continue;
      element(c, x, y);
    }
    if (clips) {
      scene::Op op;
      op.Kind = scene::KindPopClip;
      s.Ops.push_back(op);
    }
    if (const nodePaint* pp = n->paintOf(); pp && pp->paintAfterFn) custom(pp->paintAfterFn);
  }
};

}  // namespace

void engine::paint(node* root, float w, float hh, float scale) {
  auto [pw, ph] = pixels(w, hh, scale);
  scene.Reset(pw, ph, {});
  scene.Scale = scale;
  scene.Zoom = contentZoom == 0 ? 1 : contentZoom;
  scene.Background = root ? root->bg : Color{};
  scene.MaskAtlas = text->MaskAtlas;
  scene.ColorAtlas = text->ColorAtlas;
  if (!root) return;
  painterWalk p{this, scene, scale};
  p.element(root, 0, 0);
  if (c.overlay) p.element(c.overlay, 0, 0);
}

}  // namespace ruvo::ui
