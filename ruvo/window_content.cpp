// Native content: the window's half of the surface connection, merged
// redraw requests, updates, content capture as PNG, surface-event routing
// with its drag and file-drop fall-backs, and content popup menus.
#include <png.h>

#include <cmath>
#include <limits>

#include "base/scope_exit.h"
#include "base/thread_pool.h"
#include "ruvo/locale.h"
#include "ruvo/menu.h"
#include "ruvo/window_internal.h"

namespace ruvo {

namespace {

// Format name that marks an offer as files; surfaceEvent looks for it and also reports it as the
// accepted format.
constexpr std::string_view kFileList = "application/x-ruvo-file-list";

// Rounds to a whole point, halves away from zero; non-finite values give 0.
int64_t roundPoint(double v) {
  if (!std::isfinite(v)) return 0;
  // The bounds lie just inside the int64_t range, since llround has no defined result for values
  // beyond it.
  v = std::clamp(v, -9.0e18, 9.0e18);
  return std::llround(v);
}

// Drops the fraction toward zero, so 10.9 gives 10 and -3.7 gives -3. File drops use this, while
// popup positions use roundPoint.
int64_t truncPoint(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

}  // namespace

// Framework menu items for a platform menu; each click reports the platform
// item's id to choose.
std::vector<MenuItemPtr> contentMenu(const platform::Menu& m, const std::function<void(int)>& choose) {
  std::vector<MenuItemPtr> out;
  for (const auto& it : m.Items) {
    if (!it) continue;
    MenuItemFields f;
    f.Label = it->Label;
    f.Accelerator = it->Accelerator;
    f.Checked = it->Checked;
    if (it->Icon) f.Icon = std::make_shared<MenuIcon>(it->Icon);
    f.Disabled = !it->Enabled;
    f.Hidden = !it->Visible;
    switch (it->Type) {
      case platform::MenuItemType::Separator:
        f.Type = "separator";
        break;
      case platform::MenuItemType::Submenu:
        f.Type = "submenu";
        // Submenus recurse with the same choose, so a click at any depth reports through one
        // callback. A submenu item with a null Submenu is kept and gets an empty list.
        f.Submenu = it->Submenu ? contentMenu(*it->Submenu, choose) : std::vector<MenuItemPtr>{};
        break;
      case platform::MenuItemType::Checkbox:
        f.Type = "checkbox";
        break;
      case platform::MenuItemType::Radio:
        f.Type = "radio";
        break;
      default:
        break;
    }
    int id = static_cast<int>(it->ID);
    // The id and a copy of choose are captured, so the click does not depend on the platform item
    // still existing.
    f.Click = [choose, id](MenuItem&, ruvo::Window*) {
      if (choose) choose(id);
    };
    out.push_back(Item(std::move(f)));
  }
  return out;
}

// Fills the connection with callbacks and hands it to the content. Callbacks that finish later,
// through the loop or the background pool, hold the window weakly and check native_ again when
// they run; the direct ones capture this and so must not be called once the window is gone. A
// backend without a surface is reported by an exception.
void Window::attachContent(const std::shared_ptr<ruvo::Content>& content) {
  platform::Surface* s = native_->Surface();
  if (!s)
    throw std::logic_error("ruvo: the backend " + backendOf().Name() +
                           " created no surface for the window's Content");
  auto c = std::make_unique<surface::Conn>();
  std::weak_ptr<Window> weak = weak_from_this();
  c->Surface = s;
  c->Window = this;
  c->Clipboard = &backendOf().Clipboard();
  c->StartDrag = [this] {
    if (native_) native_->StartDrag();
  };
  c->TitleBarDoubleClicked = [this] {
    if (native_) native_->TitleBarDoubleClicked();
  };
  c->Escape = [this] { escape(); };
  c->StartDataDrag = [this](const transfer::Data& d, std::any local, transfer::DragOptions o, double x,
                            double y) { return startDataDrag(d, std::move(local), std::move(o), x, y); };
  c->CancelDataDrag = [this] { cancelDataDrag(); };
  c->IsDark = [] { return backendOf().Theme().IsDark(); };
  c->Preferences = [] { return backendOf().Theme().Preferences(); };
  c->Locale = [] {
    auto l = shownLocale();
    return l ? l->locale : std::string();
  };
  c->Region = [] {
    auto l = shownLocale();
    if (!l) return platform::Region{};
    return platform::Region{l->region.Locale, l->region.FirstWeekday, l->region.HourCycle};
  };
  c->RightToLeft = [] { return appRightToLeft(); };
  c->UIFont = [] { return backendOf().Theme().UIFont(); };
  c->FontRendering = [] { return backendOf().Theme().FontRendering(); };
  c->TitleBar = [this] {
    if (hiddenTitleBar_ && native_) return native_->TitleBar();
    return platform::TitleBar{};
  };
  c->Active = [this] { return active_; };
  c->OpenURL = [weak](const std::string& url, std::function<void(base::Error)> done) {
    // The open call runs on the background pool, and its result is posted back to the loop. If the
    // window or its native_ is gone by then, done is not called.
    base::BackgroundPool().Submit([weak, url, done = std::move(done)] {
      base::Error err = backendOf().Shell().OpenExternal(url);
      if (!done) return;
      loop().post([weak, done, err] {
        auto w = weak.lock();
        if (w && w->native_) done(err);
      });
    });
  };
  c->DevTools = devTools_;
  c->Invalidate = [this] { Invalidate(); };
  c->Post = [weak](std::function<void()> f) {
    loop().post([weak, f = std::move(f)] {
      auto w = weak.lock();
      if (w && w->native_) f();
    });
  };
  c->Ready = [this] {
    if (readyShow_) return;
    // Set before firing, so a listener that causes another Ready does not fire the event twice.
    readyShow_ = true;
    onReadyToShow.fire();
  };
  c->PopupMenu = [weak](const platform::Menu& m, double x, double y, std::function<void(int)> choose) {
    int64_t px = roundPoint(x), py = roundPoint(y);
    // The caller's menu is read here, before the post; the posted function works from the built
    // menu and the copied direction flag.
    MenuPtr menu = NewMenu(contentMenu(m, choose));
    bool rtl = m.RightToLeft;
    loop().post([weak, menu, rtl, px, py] {
      auto w = weak.lock();
      if (!w || !w->native_) return;
      // Held by the window because the posted function's own reference ends when it returns, while
      // clicks still need the menu's items.
      w->popupMenu_ = menu;
      // The snapshot is copied so that the direction can be set without changing the original.
      auto snap = std::make_shared<platform::Menu>(*snapshot(menu));
      snap->RightToLeft = rtl;
      backendOf().PopupMenu(snap, w->native_.get(), platform::Point{px, py});
    });
  };
  c->PlaceWebViews = [this](const std::vector<platform::WebViewPlacement>& p) { placeWebViews(p); };
  // Stored before AttachContent so that a callback made during attachment already finds conn_ in
  // place. Moving the unique_ptr leaves the address of the connection unchanged.
  conn_ = std::move(c);
  hosted_ = content;
  if (flyout_ && fit_ && fit_->native) fit_->native(this, conn_.get());
  content->AttachContent(conn_.get());
}

void Window::Invalidate() {
  if (!content_) return;
  uint32_t expected = 0;
  // Only the caller that turns the flag from 0 to 1 posts; further calls return until that post
  // runs. A thousand calls before the loop gets its turn therefore give one change.
  if (!invalidating_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
  auto self = shared_from_this();
  loop().post([self] {
    // Cleared before contentChanged, so a request made during the change posts a new one instead
    // of being lost.
    self->invalidating_.store(0, std::memory_order_release);
    self->contentChanged();
  });
}

// Unlike Invalidate, calls are not merged: each posts its own function followed by its own change.
// Without content the function still runs and contentChanged does nothing.
void Window::Update(std::function<void()> f) {
  auto self = shared_from_this();
  loop().post([self, f = std::move(f)] {
    if (f) f();
    self->contentChanged();
  });
}

// Creates the runner on first use, under mu_. Each delivered function is followed by a content
// change, and is dropped if the window is gone. After closeTasks the caller still gets a valid
// reference, but to a closed runner. The window owns it, so the reference must not outlive the
// window.
base::Runner& Window::Tasks() {
  std::weak_ptr<Window> weak = weak_from_this();
  base::Runner* r;
  bool closed;
  {
    std::lock_guard lock(mu_);
    if (!tasks_) {
      // The delivery holds the window weakly: the window owns the runner.
      tasks_ = std::make_unique<base::Runner>(base::BackgroundPool(), [weak](std::function<void()> f) {
        return loop().post([weak, f = std::move(f)] {
          auto w = weak.lock();
          if (!w) return;
          f();
          w->contentChanged();
        });
      });
    }
    r = tasks_.get();
    closed = tasksClosed_;
  }
  if (closed) r->Close();
  return *r;
}

void Window::closeTasks() {
  base::Runner* r;
  {
    std::lock_guard lock(mu_);
    // Set even when no runner exists yet, so that one created later by Tasks is closed before it
    // is returned.
    tasksClosed_ = true;
    r = tasks_.get();
  }
  // Outside the lock: the cancel runs the tasks' own callbacks.
  if (r) r->Close();
}

// Returns at once without a connection or native window, so work posted before a close can still
// call it. Content that sets no Changed callback gets a frame request instead.
void Window::contentChanged() {
  if (!conn_ || !native_) return;
  if (conn_->Changed) {
    conn_->Changed();
  } else if (conn_->Surface) {
    conn_->Surface->RequestFrame();
  }
}

// Takes tightly packed, premultiplied RGBA rows. Too few bytes is an error; bytes beyond width *
// height * 4 are ignored.
base::Result<std::vector<uint8_t>> encodePNG(int64_t width, int64_t height,
                                             const std::vector<uint8_t>& pixels) {
  constexpr int64_t kMax = 1 << 20;
  // With both sides at most 2^20, the byte count stays within 2^42 and cannot overflow a 64-bit
  // size_t.
  if (width <= 0 || height <= 0 || width > kMax || height > kMax)
    return base::Errorf("png: invalid image size {}x{}", width, height);
  size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (pixels.size() < need)
    return base::Errorf("png: {} bytes of pixels for a {}x{} image", pixels.size(), width, height);
  // PNG keeps straight alpha: undo the premultiplication first.
  std::vector<uint8_t> straight(pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(need));
  for (size_t i = 0; i < need; i += 4) {
    unsigned a = straight[i + 3];
    if (a == 255) continue;
    // Handled apart because the division below would be by zero.
    if (a == 0) {
      straight[i] = straight[i + 1] = straight[i + 2] = 0;
      continue;
    }
    // Adding a / 2 rounds to the nearest value: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    // The cap covers a colour larger than its alpha.
    for (size_t k = 0; k < 3; ++k)
      straight[i + k] = static_cast<uint8_t>(std::min(255u, (straight[i + k] * 255u + a / 2) / a));
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(width);
  img.height = static_cast<png_uint_32>(height);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only computes the size; the second call writes the data. A row
  // stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, straight.data(), 0, nullptr)) {
    // Copied before png_image_free, while img still holds the failure text.
    std::string msg = img.message;
    png_image_free(&img);
    return base::Error::New("png: " + msg);
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, straight.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return base::Error::New("png: " + msg);
  }
  out.resize(size);
  return out;
}

base::Result<std::vector<uint8_t>> Window::CapturePage() {
  if (!content_) return capturePageImage();
  auto self = shared_from_this();
  bool captured = false;
  int64_t w = 0, h = 0;
  std::vector<uint8_t> px;
  // The locals are captured by reference and read right after, so this relies on onMain finishing
  // first. Only the capture goes through it; the encoding stays on the calling thread. If captured
  // is still false, the connection or its Capture was not there.
  loop().onMain([&] {
    if (conn_ && conn_->Capture) {
      std::tie(w, h, px) = conn_->Capture();
      captured = true;
    }
  });
  if (!captured) return base::Error::New("ruvo: window has been destroyed");
  if (w == 0 || h == 0) return base::Error::New("ruvo: the window's content has no size");
  return encodePNG(w, h, px);
}

void resolveDataDrag(platform::DataDragEvent& d);

// Offers the event to the content first and returns true if it takes it. An unhandled data drag
// carrying files is then retried as a plain file event, and what is left goes to the onFileDrop
// listeners. On a refused drag, Operation is set to 0.
bool Window::surfaceEvent(const platform::SurfaceEvent& e) {
  // Keeps the window alive if a handler releases the last other reference. The scope exit below is
  // declared later, so it runs while this is still held.
  auto self = shared_from_this();
  using K = platform::SurfaceEventKind;
  std::optional<base::ScopeExit<std::function<void()>>> restore;
  if (e.Kind == K::Frame) {
    bool was = framing_;
    framing_ = true;
    restore.emplace([this, was] {
      framing_ = was;
      // A nested frame restores framing_ to true, so a delayed show is posted only when the
      // outermost frame ends.
      if (!framing_ && showLater_) {
        auto s = shared_from_this();
        loop().post([s] { s->settleShow(); });
      }
    });
  }
  if (e.Drag) resolveDataDrag(*e.Drag);
  if (!conn_ || !conn_->Event) return false;
  if (conn_->Event(e)) return true;
  if (e.Drag) {
    platform::DataDragEvent& d = *e.Drag;
    if (e.Kind == K::DataDragOver || e.Kind == K::DataDrop) {
      bool files = d.HasFiles;
      for (const auto& f : d.Offer.Formats) files = files || f == kFileList;
      if (!files) {
        d.Operation = 0;
      } else {
        // Copy is the one operation taken for files: an offer of copy and move gives copy, and
        // move alone is refused.
        transfer::Operation op = (d.Offer.Operations & transfer::OpCopy) ? transfer::OpCopy : 0;
        d.Operation = op;
        if (op == 0) return false;
        // The new event has no Drag, so the nested call below skips this block and cannot recurse
        // again.
        platform::SurfaceEvent ne;
        ne.X = e.X;
        ne.Y = e.Y;
        if (e.Kind == K::DataDragOver) {
          ne.Kind = K::FileDragOver;
        } else {
          ne.Kind = K::FileDrop;
          ne.Files = e.Files;
          // The event's own paths come first; the drag data is read only when there are none.
          if (ne.Files.empty()) {
            if (auto fs = d.Data.Files(); fs.ok()) ne.Files = *fs;
          }
          if (ne.Files.empty()) {
            d.Operation = 0;
            return false;
          }
        }
        d.Formats = {std::string(kFileList)};
        if (surfaceEvent(ne)) return true;
        d.Operation = 0;
      }
    } else if (e.Kind == K::DataDragLeave) {
      platform::SurfaceEvent le;
      le.Kind = K::FileDragLeave;
      // conn_ is checked again because the handler called above may have closed the window.
      if (conn_ && conn_->Event) conn_->Event(le);
      d.Operation = 0;
    } else {
      d.Operation = 0;
    }
  }
  // A hover is accepted only if a listener could take the drop.
  if (e.Kind == K::FileDragOver) return onFileDrop.len() > 0;
  if (e.Kind == K::FileDrop) {
    if (onFileDrop.len() == 0) return false;
    FileDropEvent fe;
    fe.Paths = e.Files;
    fe.X = truncPoint(e.X);
    fe.Y = truncPoint(e.Y);
    onFileDrop.fire(fe);
    return true;
  }
  return false;
}

}  // namespace ruvo
