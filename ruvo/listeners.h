// The framework's listener list and its veto flag. Firing copies the
// listeners under the list's lock and calls them without it, so a listener
// may add to, remove from or fire the list that calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/callback_list.h"
#include "base/error.h"
#include "ruvo/internal/platform/webview.h"

namespace ruvo {

// The framework's listener lists: a base::CallbackList fired by copy, so a
// listener removed during a firing still hears that firing (later firings do
// not reach it). The remove functions hold the list weakly.
template <typename Sig>
class listeners : public base::CallbackList<Sig> {
 public:
  using Fn = typename base::CallbackList<Sig>::Fn;

  // Registers fn at the end; returns the function that removes it (harmless
  // to call more than once, also after the list is gone). A once listener is
  // delivered to at most once.
  std::function<void()> add(Fn fn, bool once = false) {
    if (once) return this->SubscribeOnce(std::move(fn));
    return this->Subscribe(std::move(fn));
  }

  size_t len() const { return static_cast<size_t>(this->Len()); }

  // The last id handed out (0 before the first registration).
  uint64_t lastID() const { return this->LastID(); }

  // The functions in registration order, the caller's own copy; once
  // entries leave the list.
  std::vector<Fn> snapshot() { return this->Functions(); }

  // Calls every listener of a snapshot in order, on the calling thread.
  template <typename... Args>
  void fire(const Args&... args) {
    for (const Fn& f : snapshot()) f(args...);
  }
};

// The veto of a cancellable event. Nothing clears it: listeners after the one
// that prevented still run and see it set.
class Preventable {
 public:
  void PreventDefault() { prevented_ = true; }
  bool DefaultPrevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

class Window;  // the framework's window
class Menu;    // the framework's live menu

struct QuitEvent : Preventable {
  bool SessionEnding = false;
};

struct CloseEvent : Preventable {
  ruvo::Window* Window = nullptr;
};

struct FileDropEvent {
  std::vector<std::string> Paths;
  int64_t X = 0, Y = 0;
};

struct DownloadEvent : Preventable {
  std::string URL, SuggestedName, Path;
  // Refused when prevented or when Path was left empty.
  bool Refused() const { return DefaultPrevented() || Path.empty(); }
};

struct Download {
  std::string URL, Path;
  base::Error Err;
};

struct TitleEvent : Preventable {
  std::string Title;
};

struct NavigateEvent : Preventable {
  std::string URL;
  bool UserInitiated = false, InFrame = false;
};

struct LoadError {
  std::string URL;
  int64_t Code = 0;
  std::string Description;
};

struct ContextMenuEvent : Preventable {
  std::string LinkURL, LinkText, ImageURL, MediaURL, SelectionText;
  bool Editable = false;
  std::string FrameURL;
  std::shared_ptr<ruvo::Menu> Menu;
  // No menu is shown when prevented or when Menu was set to nothing.
  bool Refused() const { return DefaultPrevented() || !Menu; }
};

using NetworkStatus = platform::NetworkStatus;
using CaptureKind = platform::CaptureKind;
using CaptureState = platform::CaptureState;

}  // namespace ruvo
