#include <gtest/gtest.h>

#include <optional>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;

// A window whose view builds a 30-point box at (0, 10) bound to the handle
// (when bind is set) inside a wrapper, disabled when asked.
struct bound : Window {
  Handle* h;
  bool bind = true, disabled = false;
  uint64_t wrap = 0, box = 0;
  std::function<void(Context&)> more;
  explicit bound(Handle* h) : h(h) {
    view = [this](Context& c) {
      Element w = Box(c).Padding({10, 0, 0, 0}).Children([&] {
        Element b = Box(c).Size(30, 30).Focusable().Disabled(disabled);
        box = b.ID();
        if (this->bind) b.Bind(*this->h);
      });
      wrap = w.ID();
      if (more) more(c);
    };
  }
  uint64_t focused() { return rt().focus.focused; }
  // Runs f with the window's Context during a build.
  void with(const std::function<void(Context&)>& f) {
    int ran = 0;
    more = [&](Context& c) {
      ran++;
      f(c);
    };
    t->Frame();
    more = nullptr;
    EXPECT_GT(ran, 0) << "the build ran";
  }
};

TEST(Handle, RequestsWaitForAnEnabledBinding) {
  struct cs {
    const char* name;
    bool withContext;
  };
  for (cs k : {cs{"without a context: pending", false}, cs{"with a context: a binding made first", true}}) {
    SCOPED_TRACE(k.name);
    Handle h;
    bound w(&h);
    w.bind = false;
    w.t->settle();
    if (k.withContext) {
      w.with([&](Context& c) { h.Focus(c); });
      ASSERT_TRUE(h.shared);
      EXPECT_EQ(h.shared->bindings.size(), 1u);
      EXPECT_FALSE(h.shared->pending);
    } else {
      h.Focus();
      EXPECT_TRUE(h.shared->pending);
    }
    EXPECT_EQ(w.focused(), 0u);
    // Bound to a disabled element: the request waits.
    w.bind = w.disabled = true;
    w.t->settle();
    EXPECT_EQ(w.focused(), 0u);
    EXPECT_TRUE(h.shared->bindings[0]->requested);
    w.disabled = false;
    w.t->Frame();
    w.t->settle();
    EXPECT_EQ(w.focused(), w.box);
    EXPECT_FALSE(h.shared->bindings[0]->requested);
  }
}

TEST(Handle, CancelAndCopies) {
  Handle h;
  bound w(&h);
  w.bind = false;
  w.t->settle();
  Handle before = h;  // no state yet: does not share
  h.Focus();
  h.CancelFocus();
  w.bind = true;
  w.t->settle();
  EXPECT_EQ(w.focused(), 0u);
  Handle after = h;
  after.Focus();
  EXPECT_FALSE(before.shared);
  w.with([&](Context& c) { EXPECT_FALSE(before.Focused(c)); });
  w.t->settle();
  EXPECT_EQ(w.focused(), w.box);
  w.with([&](Context& c) { EXPECT_TRUE(h.Focused(c)); });
}

TEST(Handle, Queries) {
  Handle h;
  bound w(&h);
  std::optional<Rect> early;
  w.with([&](Context& c) { early = h.Bounds(c); });
  EXPECT_EQ(*early, Rect{});  // nothing committed yet
  w.t->settle();
  h.Focus();
  w.t->settle();
  struct answers {
    bool focused, within, ctxFocused, ctxWithin;
    Rect bounds;
    bool resolves;
  };
  auto ask = [&] {
    answers a{};
    w.with([&](Context& c) {
      a = {h.Focused(c), h.FocusWithin(c), c.Focused(h), c.FocusWithin(h), h.Bounds(c), c.Resolve(h).Valid()};
    });
    return a;
  };
  answers a = ask();
  EXPECT_TRUE(a.focused && a.within && a.ctxFocused && a.ctxWithin && a.resolves);
  EXPECT_EQ(a.bounds, (Rect{0, 10, 30, 30}));
  // Without window focus the element still holds focus within.
  platform::SurfaceEvent blur;
  blur.Kind = K::Blur;
  w.t->Event(blur);
  a = ask();
  EXPECT_FALSE(a.focused || a.ctxFocused);
  EXPECT_TRUE(a.within && a.ctxWithin);
  // Resolve in a pass that did not bind gives the zero element.
  w.bind = false;
  a = ask();
  EXPECT_FALSE(a.resolves);
  EXPECT_EQ(a.bounds, (Rect{0, 10, 30, 30}));
}

TEST(Handle, Misuse) {
  Handle h;
  bound w(&h), other(&h);
  w.t->settle();
  other.t->settle();
  Context* otherCtx = nullptr;
  other.with([&](Context& c) { otherCtx = &c; });
  struct cs {
    const char* name;
    std::function<void(Context&, Context&)> f;
    std::string want;
  };
  std::vector<cs> cases = {
      {"focus without a context in two windows", [&](Context&, Context&) { h.Focus(); },
       "ui: Handle.Focus needs a Context when bound in several windows"},
      {"focus with two contexts", [&](Context& a, Context& b) { h.Focus(a, b); },
       "ui: Handle.Focus accepts one Context"},
      {"request with two contexts", [&](Context& a, Context& b) { h.RequestFocus(a, b); },
       "ui: Handle.Focus accepts one Context"},
      {"cancel with two contexts", [&](Context& a, Context& b) { h.CancelFocus(a, b); },
       "ui: Handle.CancelFocus accepts one Context"},
      {"bound to two elements", [&](Context& a, Context&) { Box(a).Bind(h); },
       "ui: Handle bound to two controls in one build"},
      {"the same element twice", [&](Context& a, Context&) { a.Resolve(h).Bind(h).Bind(h); }, ""},
  };
  for (const cs& k : cases) {
    SCOPED_TRACE(k.name);
    std::string got;
    w.with([&](Context& a) { got = misuse([&] { k.f(a, *otherCtx); }); });
    EXPECT_EQ(got, k.want);
  }
  // With a Context only that window's element takes focus.
  other.with([&](Context& c) { h.Focus(c); });
  w.t->settle();
  other.t->settle();
  EXPECT_EQ(other.focused(), other.box);
  EXPECT_EQ(w.focused(), 0u);
}

TEST(Handle, WindowClosedOrHandleGone) {
  // The window closes first: the handle answers false or zero and its
  // requests do nothing.
  auto h = std::make_unique<Handle>();
  {
    bound w(h.get());
    w.t->settle();
    h->Focus();
    w.t->settle();
    Context* pub = nullptr;
    w.with([&](Context& c) { pub = &c; });
    w.peer().close();
    EXPECT_TRUE(h->shared->bindings[0]->closed);
    EXPECT_FALSE(h->Focused(*pub));
    EXPECT_FALSE(h->FocusWithin(*pub));
    EXPECT_EQ(h->Bounds(*pub), Rect{});
    h->Focus(*pub);
    EXPECT_FALSE(h->shared->bindings[0]->requested);
  }
  // The window is destroyed (without closing): a request is pending again.
  {
    bound w(h.get());
    w.t->settle();
    EXPECT_EQ(h->shared->bindings.size(), 2u);
  }
  h->Focus();
  EXPECT_TRUE(h->shared->pending);
  // The handle goes before its window: the engine forgets the binding.
  bound w(h.get());
  w.t->settle();
  EXPECT_EQ(w.focused(), w.box);
  EXPECT_EQ(w.rt().focus.refs.size(), 1u);
  h.reset();
  w.bind = false;
  w.t->Frame();
  EXPECT_TRUE(w.rt().focus.refs.empty());
}

TEST(Handle, OnShortcutRunsWhenItsElementTakesTheKey) {
  Handle h;
  bound w(&h);
  int fired = 0;
  bool before = true;
  w.more = [&](Context& c) {
    // Asked before or after the binding in the pass, alike.
    if (before) h.OnShortcut(c, platform::ModCommand, platform::keys::A, [&] { fired++; });
  };
  w.t->settle();
  h.Focus();
  w.t->settle();
  platform::SurfaceEvent e;
  e.Kind = K::KeyDown;
  e.Mods = platform::ModCommand, e.Key = platform::keys::A;
  w.t->Event(e);
  w.t->settle();
  EXPECT_EQ(fired, 1);
  // Disabled: registered nowhere, never fires.
  w.disabled = true;
  w.t->settle();
  w.t->Event(e);
  w.t->settle();
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace ruvo::ui
