// The typed values kept in an element's state across frames (Local), and
// the close functions run when a state is released. The state record
// itself is the toolkit's own; here it is only named.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <typeindex>
#include <utility>

#include "base/error.h"
#include "ruvo/ui/key.h"

namespace ruvo::ui {

struct state;

using CloseFunc = std::function<base::Error()>;

struct KeyHash {
  size_t operator()(const Key& k) const { return size_t(k.hash()); }
};

// A typed per-element value.
struct localSlot {
  std::type_index type = typeid(void);
  std::shared_ptr<void> value;
};

namespace detail {
template <class T>
concept PtrCloser = requires(T* p) {
  { p->Close() } -> std::convertible_to<base::Error>;
};

// The slot for key in the state's locals, made on first use.
localSlot* localSlotOf(state* st, const Key& key);
// Appends a close function to the state.
void addClose(state* st, CloseFunc f);
}  // namespace detail

namespace detail {
// The T in the slot, made with init when the slot holds none (replacing a
// value of another type); created tells whether it was made now.
template <class T, class Init>
std::pair<T*, bool> keepIn(localSlot* s, Init&& init) {
  if (s->value && s->type == typeid(T)) return {static_cast<T*>(s->value.get()), false};
  auto v = std::make_shared<T>(init());
  T* p = v.get();
  s->type = typeid(T);
  s->value = std::move(v);
  return {p, true};
}
}  // namespace detail

// keepLocal: the T under the key, made with init on first use (replacing a
// value of another type); created tells whether it was made now.
template <class T, class Init>
std::pair<T*, bool> keepLocal(state* st, const Key& key, Init&& init) {
  return detail::keepIn<T>(detail::localSlotOf(st, key), std::forward<Init>(init));
}

// closeWithState: the close function of a kept value (it keeps the value
// alive until it runs).
template <class T>
CloseFunc closeWithState(std::shared_ptr<void> keep) {
  return [keep = std::move(keep)]() -> base::Error {
    if constexpr (detail::PtrCloser<T>) {
      return static_cast<T*>(keep.get())->Close();
    } else if constexpr (requires(T v) { v->Close(); }) {
      T& v = *static_cast<T*>(keep.get());
      if (v == nullptr) return {};
      return v->Close();
    } else {
      return {};
    }
  };
}

// stateLocal: the typed value of the state (null for none) under key, made
// by init on first use; a value with a Close is closed with the state.
template <class T, class Init>
T* stateLocal(state* st, const Key& key, Init&& init) {
  if (!st) return nullptr;
  localSlot* s = detail::localSlotOf(st, key);
  auto [p, created] = detail::keepIn<T>(s, std::forward<Init>(init));
  if constexpr (detail::PtrCloser<T> || requires(T v) { v->Close(); }) {
    if (created) detail::addClose(st, closeWithState<T>(s->value));
  }
  return p;
}

}  // namespace ruvo::ui
