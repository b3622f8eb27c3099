// The builder interface: constructors over the internal context and the
// Element methods, each resolving its handle first.
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {


node* box(context* c) { return c->newElement(kindBox); }

}  // namespace

Element Box(Context& c, Here at) { return construct(c, at, box); }
// Uses the same builder as Box, so both give the same kind of node; Row is that node after a call
// to Row().
Element Column(Context& c, Here at) { return construct(c, at, box); }
Element Row(Context& c, Here at) {
  return construct(c, at, [](context* ic) { return box(ic)->Row(); });
}
Element Text(Context& c, std::string_view text, Here at) {
  return construct(c, at, [text](context* ic) {
    node* n = ic->newElement(kindText);
    n->ls.text.assign(text);
    return n;
  });
}
Element Scroll(Context& c, Here at) {
  return construct(c, at, [](context* ic) {
    node* n = box(ic);
    n->flags |= flagScrollY | flagHover;
    return n;
  });
}
Element ScrollBoth(Context& c, Here at) {
  return construct(c, at, [](context* ic) {
    node* n = box(ic);
    n->flags |= flagScrollX | flagScrollY | flagHover;
    return n;
  });
}
Element ScrollHorizontal(Context& c, Here at) {
  return construct(c, at, [](context* ic) {
    node* n = box(ic)->Row();
    n->flags |= flagScrollX | flagHover;
    return n;
  });
}
Element Grid(Context& c, Here at) {
  return construct(c, at, [](context* ic) {
    node* n = box(ic);
    n->ls.grid = true;
    n->ls.row = false;
    // Only a centred alignment found on the new node is cleared for a grid; other values stay as
    // they are.
    if (n->ls.align == AlignCenter) n->ls.align = AlignUnset;
    return n;
  });
}
Element Spacer(Context& c, Here at) {
  return construct(c, at, [](context* ic) {
    node* n = box(ic);
    n->ls.grow = 1;
    // With grow at 1 and a basis of zero percent, a spacer takes its size from the space left
    // over, not from a size of its own. A basis already set to something other than automatic is
    // kept.
    if (n->ls.basis.u == unit::automatic) n->ls.basis = {0, unit::percent};
    return n;
  });
}

void Overlay(Context& c, const std::function<void()>& f) {
  // When usable yields null, f does not run and no overlay is added.
  context* ic = internals::usable(c);
  if (ic) coreOverlay(ic, f);
}

std::shared_ptr<Content> View(ViewFunc f) {
  auto content = std::make_shared<Content>();
  content->view = [f = std::move(f)](context& c) {
    // The view gets the runtime's public context, not the internal one passed in. Without a
    // runtime or a public context f is skipped and the content adds nothing.
    if (c.rt && c.rt->pub) f(*c.rt->pub);
  };
  return content;
}

// ---- Element methods ----

#define RUVO_UI_SETTER(Name, Params, Args)    \
  Element Element::Name Params const {        \
    node* rn_ = nodeOf(*this);                    \
    if (!rn_) return {};                      \
    return rn_->Name Args->handle();          \
  }
#include "ruvo/ui/setters.inc"
// A handle that resolves to no node answers with a value-initialised Ret, such as false or 0, so
// callers cannot tell that from a real answer of the same value.
#define RUVO_UI_QUERY(Ret, Name, Params, Args) \
  Ret Element::Name Params const {              \
    node* rn_ = nodeOf(*this);                      \
    if (!rn_) return Ret{};                     \
    return rn_->Name Args;                      \
  }
#define RUVO_UI_DECL(...)
#define RUVO_UI_CONTEXT(...)
#define RUVO_UI_NODE(...)
#include "ruvo/ui/groups.inc"

uint64_t Element::ID() const {
  node* n = nodeOf(*this);
  return n ? n->id : 0;
}

bool Element::IsDisabled() const {
  node* n = nodeOf(*this);
  return n && n->IsDisabled();
}

Rect Element::Bounds() const {
  node* n = nodeOf(*this);
  return n ? n->Bounds() : Rect{};
}

std::pair<Anchor, Anchor> Element::AttachedAnchors() const {
  node* n = nodeOf(*this);
  return n ? n->AttachedAnchors() : std::pair<Anchor, Anchor>{AnchorTopLeft, AnchorTopLeft};
}

bool Element::WindowDoubleClicked() const {
  node* n = nodeOf(*this);
  // finalizeInputs has to run before the node is asked. A node without a context or runtime skips
  // it and is asked directly.
  if (n && n->c && n->c->rt) n->c->rt->finalizeInputs(false);
  return n && n->WindowDoubleClicked();
}

Element Element::AttachTo(const Element& target, Anchor at, Anchor self) const {
  node* n = nodeOf(*this);
  if (!n) return {};
  // A target that belongs to another owner is passed on as null instead of being resolved, and the
  // result is still this element's handle.
  node* t = target.owner == owner ? nodeOf(target) : nullptr;
  return n->AttachTo(t, at, self)->handle();
}

}  // namespace ruvo::ui
