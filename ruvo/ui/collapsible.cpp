// Collapsibles, accordions and the disclosure chevron.
#include "ruvo/ui/collapsible.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/path.h"

namespace ruvo::ui {

bool elementShortcut(node* n, platform::Modifiers mods, platform::Key key);

namespace {

// Moves focus among the accordion's triggers by the arrow keys, Home and End.
void accordionKeys(node* trigger, const accordionHeaders& h) {
  // The search uses last, the previous build's list, because now holds only the items built so far
  // and would lack the later ones. A trigger that was not in the previous build ignores these keys
  // for one build.
  auto at = std::find(h.last.begin(), h.last.end(), trigger->id);
  if (at == h.last.end()) return;
  // The find succeeded, so last is not empty and size() - 1 cannot wrap. With three items, Down at
  // i = 2 gives min(3, 2) = 2: the ends hold and do not wrap round.
  size_t i = size_t(at - h.last.begin()), end = h.last.size() - 1;
  struct move {
    platform::Key key;
    size_t to;
  } table[] = {{platform::keys::Down, std::min(i + 1, end)},
               {platform::keys::Up, i > 0 ? i - 1 : 0},
               {platform::keys::Home, 0},
               {platform::keys::End, end}};
  for (const move& m : table) {
    if (!elementShortcut(trigger, 0, m.key)) continue;
    engine* e = trigger->c->rt;
    uint64_t target = h.last[m.to];
    if (e->states.find(target)) {
      e->focus.focused = target;
      e->focus.focusVisible = true;
      e->consumed = true;
    }
    return;
  }
}

}  // namespace

collapsibleParts coreCollapsibleBase(context* c, bool* open) {
  node* n = toggle(c, open, RoleDisclosure, "Collapsible");
  n->checked = 0;  // expanded, not checked
  n->Expanded(open && *open);
  float p = n->AnimateTo(ui::Key("open"), open && *open ? 1 : 0, Animation{std::chrono::milliseconds(200)});
  return collapsibleParts{handleOf(n), c, open, p};
}

Element collapsibleParts::Panel(const std::function<void()>& f) const {
  // A closing panel is still built while progress is above 0, so its content can shrink out of
  // view.
  if (!c || ((!open || !*open) && progress <= 0)) return {};
  node* content = nullptr;
  node* wrap = c->newElement(kindBox);
  wrap->ls.shrink = 0;
  wrap->Children([&] {
    content = c->newElement(kindBox);
    content->ls.shrink = 0;
    if (f) content->Children(f);
  });
  // Only the wrapper takes the animated height; the content keeps its own, which is what gets
  // measured. At progress 0.5 a 40 point content gives 20. At 1 neither clip nor height is set.
  if (progress < 1) {
    wrap->ClipY();
    wrap->Height(progress * content->Bounds().H);
  }
  return handleOf(content);
}

collapsibleParts accordionParts::Item(bool* open) const {
  if (!c || !headers) return {};
  collapsibleParts p = coreCollapsibleBase(c, open);
  node* n = nodeOf(p.Trigger);
  // Item calls must follow the visual order, since this list decides where the arrows go.
  headers->now.push_back(n->id);
  accordionKeys(n, *headers);
  return p;
}

collapsibleParts CollapsibleBase(Context& c, bool* open, Here at) {
  collapsibleParts parts;
  construct(c, at, [&](context* ic) {
    parts = coreCollapsibleBase(ic, open);
    return nodeOf(parts.Trigger);
  });
  return parts;
}

accordionParts AccordionBase(Context& c, accordionHeaders* headers, Here at) {
  accordionParts parts;
  Element root = construct(c, at, [&](context* ic) {
    parts.c = ic;
    return ic->newElement(kindBox);
  });
  parts.Root = root;
  parts.headers = headers;
  // Runs before the first Item, which appends to now.
  if (headers && root.Valid()) headers->next();
  // A null c makes Item return empty parts.
  if (!root.Valid()) parts.c = nullptr;
  return parts;
}

Path disclosurePath(bool rtl, float x, float y, float w, float h, float angle) {
  // Both half extents come from w: a 16 by 16 box has a = 2 and the points (6, 4), (10, 8), (6,
  // 12).
  float cx = x + w / 2, cy = y + h / 2, a = w / 8, s = rtl ? -1 : 1;
  double t = double(rtl ? -angle : angle) * std::numbers::pi / 180;
  float cs = float(std::cos(t)), sn = float(std::sin(t));
  auto at = [&](float px, float py) { return std::pair{cx + px * cs - py * sn, cy + px * sn + py * cs}; };
  auto [x0, y0] = at(-s * a, -2 * a);
  auto [x1, y1] = at(s * a, 0);
  auto [x2, y2] = at(-s * a, 2 * a);
  Path p;
  p.MoveTo(x0, y0).LineTo(x1, y1).LineTo(x2, y2);
  return p;
}

}  // namespace ruvo::ui
