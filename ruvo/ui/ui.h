// The public face of the widget toolkit: the build context handed to view
// functions, element handles with chained setters, the constructors, the
// Services handle other threads may use, and offscreen rendering.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "ruvo/transfer/transfer.h"
#include "ruvo/ui/element.h"
#include "ruvo/ui/host.h"
#include "ruvo/ui/key.h"
#include "ruvo/ui/keyboard.h"
#include "ruvo/ui/local_close.h"
#include "ruvo/ui/misuse.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

struct engine;
struct context;

struct elementOwner;
// The engine's access to the internals of Element and Context (internal.h).
struct internals;

// The body given to Children: called before Children returns and never
// kept, so it refers to the caller's function instead of copying it (a
// std::function made from a lambda of more than two captures is put on the
// heap, every frame). An empty std::function or a null pointer is no body.
class ChildrenFn {
 public:
  ChildrenFn(std::nullptr_t) {}
  ChildrenFn(const std::function<void()>& f) : obj_(f ? const_cast<std::function<void()>*>(&f) : nullptr), call_(&callFunction) {}
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ChildrenFn> &&
                                                    !std::is_same_v<std::decay_t<F>, std::function<void()>> &&
                                                    std::is_invocable_r_v<void, F&>>>
  ChildrenFn(F&& f)
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o) { (*static_cast<std::remove_reference_t<F>*>(o))(); }) {}

  explicit operator bool() const { return obj_ != nullptr; }
  void operator()() const { call_(obj_); }

 private:
  static void callFunction(void* o) { (*static_cast<const std::function<void()>*>(o))(); }
  void* obj_ = nullptr;
  void (*call_)(void*) = nullptr;
};

// A built element, valid only in the build pass that made it. The zero
// Element refers to nothing; every operation accepts it and does nothing.
class Element {
 public:
  Element() = default;

  bool Valid() const;
  Element Children(ChildrenFn f) const;
  Element Key(const ui::Key& k, std::source_location loc = std::source_location::current()) const;
  Element Material(std::shared_ptr<ui::Material> m) const;
  Element OnUnmount(std::function<void()> fn) const;

  uint64_t ID() const;
  bool IsDisabled() const;
  Rect Bounds() const;
  std::pair<Anchor, Anchor> AttachedAnchors() const;
  bool WindowDoubleClicked() const;
  Element AttachTo(const Element& target, Anchor at, Anchor self) const;

#define RUVO_UI_SETTER(Name, Params, Args) Element Name Params const;
#include "ruvo/ui/setters.inc"
#undef RUVO_UI_SETTER
#define RUVO_UI_SETTER(Name, Params, Args) Element Name Params const;
#define RUVO_UI_QUERY(Ret, Name, Params, Args) Ret Name Params const;
#define RUVO_UI_DECL(...) __VA_ARGS__;
#define RUVO_UI_CONTEXT(...) 
#define RUVO_UI_NODE(...) 
#include "ruvo/ui/groups.inc"

 private:
  friend struct internals;
  Element(elementOwner* o, uint32_t slot, uint32_t gen) : owner(o), slot(slot), gen(gen) {}
  elementOwner* owner = nullptr;
  uint32_t slot = 0, gen = 0;
};

// Services: the window's operations usable from any thread. It never keeps
// the window alive and does nothing once the window is gone.
class Services {
 public:
  Services() = default;
  explicit Services(std::weak_ptr<engine> owner) : owner(std::move(owner)) {}
  void Invalidate() const;
  void Repaint() const;
  std::string ReadClipboard() const;
  void WriteClipboard(const std::string& text) const;
  transfer::Data ReadClipboardData(const std::vector<transfer::Format>& formats) const;
  std::vector<transfer::Format> ClipboardFormats() const;
  void WriteClipboardData(const transfer::Data& d) const;
  void OpenURL(const std::string& url) const;

  std::weak_ptr<engine> owner;
};

// The public build context a view function receives.
class Context {
 public:
  bool Valid() const;
  Context& Key(const ui::Key& k);
  void Invalidate() const;
  ui::Services Services() const { return services; }

  Element Root() const;
  const ui::Theme* Theme() const;
  void SetTheme(const ui::Theme* t);
  Time Now() const;
  std::pair<float, float> Size() const;
  ui::TitleBar TitleBar() const;
  bool Vibrancy() const;
  float Zoom() const;
  void SetZoom(float f);
  ui::Preferences Preferences() const;
  std::string Locale() const;
  ui::Region Region() const;
  // Right to left when the current parent is right to left.
  ui::Direction Direction() const;
  ui::Modifiers Modifiers() const;
  bool KeyDown(KeyboardKey k) const;
  std::vector<KeyboardKey> KeysDown() const;
  bool WindowActive() const;
  bool WindowHidden() const;
  void AnimationFrame() const;
  void DisableAnimations() const;
  bool Instant() const;
  void Announce(const std::string& text) const;
  void After(Duration d) const;
  bool Shortcut(ui::Modifiers mods, KeyboardKey key) const;
  bool ShortcutRepeated() const;
  void OpenURL(const std::string& url) const;
  void OpenURLThen(const std::string& url, std::function<void(base::Error)> done) const;
  std::string ReadClipboard() const;
  void WriteClipboard(const std::string& text) const;
  void WriteClipboardThen(const std::string& text, std::function<void(base::Error)> done) const;

#define RUVO_UI_SETTER(Name, Params, Args) 
#define RUVO_UI_QUERY(Ret, Name, Params, Args) 
#define RUVO_UI_DECL(...) 
#define RUVO_UI_CONTEXT(...) __VA_ARGS__;
#define RUVO_UI_NODE(...) 
#include "ruvo/ui/groups.inc"

 private:
  friend struct internals;
  engine* rt = nullptr;
  ui::Services services;

  // The internal context behind a usable Context, else null.
  context* usable() const;
};

// Constructors: each builds nothing and returns the zero Element when the
// Context is not usable.
using Here = std::source_location;
Element Box(Context& c, Here at = Here::current());
Element Column(Context& c, Here at = Here::current());
Element Row(Context& c, Here at = Here::current());
Element Text(Context& c, std::string_view text, Here at = Here::current());
Element Scroll(Context& c, Here at = Here::current());
Element ScrollBoth(Context& c, Here at = Here::current());
Element ScrollHorizontal(Context& c, Here at = Here::current());
Element Grid(Context& c, Here at = Here::current());
Element Spacer(Context& c, Here at = Here::current());
// Runs f with the window's overlay root as the current parent.
void Overlay(Context& c, const std::function<void()>& f);

namespace detail {
// The state of the element, or null when it does not resolve or has none.
state* stateOf(const Element& e);
}  // namespace detail

// The typed per-element value under key, made by init on first use; null
// when the element does not resolve.
template <class T, class Init>
T* Local(const Element& e, const ui::Key& key, Init&& init) {
  return stateLocal<T>(detail::stateOf(e), key, std::forward<Init>(init));
}

using ViewFunc = std::function<void(Context&)>;

// Window content: the build function the window's engine calls every pass.
struct Content {
  std::function<void(context&)> view;
};
std::shared_ptr<Content> View(ViewFunc f);

// A packed RGBA image.
struct RGBAImage {
  int64_t W = 0, H = 0, Stride = 0;
  std::vector<uint8_t> Pix;
};

// Renders a view offscreen: width × scale by height × scale pixels.
RGBAImage Render(ViewFunc view, int width, int height, float scale);

}  // namespace ruvo::ui

// Constructors and functions of the behaviour groups.
#include "ruvo/ui/access.h"
#include "ruvo/ui/input.h"
#include "ruvo/ui/edit.h"
#include "ruvo/ui/geom.h"
#include "ruvo/ui/motion.h"
#include "ruvo/ui/widgets.h"
#include "ruvo/ui/list.h"
#include "ruvo/ui/overlay.h"

