// Data drags started by a window's native content: at most one per process,
// identified by a random session token, finished exactly once.
#include <stdexcept>

#include "ruvo/window_internal.h"

namespace ruvo {

namespace {

constexpr std::string_view kSessionFormat = "application/x-ruvo-drag-session";

struct preview {
  std::vector<uint8_t> pixels;  // blue, green, red, alpha
  int64_t width = 0, height = 0;
};

// The preview in the platform's byte order; none without an image.
std::optional<preview> dragImage(const std::shared_ptr<const transfer::Image>& img) {
  if (!img) return std::nullopt;
  if (img->Width < 1 || img->Width > 4096 || img->Height < 1 || img->Height > 4096)
    throw std::logic_error("ruvo: drag preview size must be 1..4096 pixels");
  size_t n = static_cast<size_t>(img->Width) * static_cast<size_t>(img->Height) * 4;
  preview p;
  p.width = img->Width;
  p.height = img->Height;
  p.pixels.assign(n, 0);
  std::copy_n(img->Pixels.begin(), std::min(n, img->Pixels.size()), p.pixels.begin());
  for (size_t i = 0; i + 3 < n; i += 4) std::swap(p.pixels[i], p.pixels[i + 2]);
  return p;
}

transfer::Point cursorPoint() {
  platform::Point p = backendOf().Screen().CursorPoint();
  return {p.X, p.Y};
}

// The whole token must match: a drag is this process's own only then.
bool sameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

void dataSource::finish(transfer::Result r) {
  if (finished) return;
  finished = true;
  if (r.Op != 0 && ((r.Op != transfer::OpCopy && r.Op != transfer::OpMove) || (r.Op & operations) == 0)) {
    r = transfer::Result{};
    r.Err = base::Error::New("ruvo: destination returned a disallowed drag operation");
  }
  if (r.Err || r.Canceled) r.Op = 0;
  if (r.Op == 0 && !r.Err) r.Canceled = true;
  r.Escaped = r.Canceled && (r.Escaped || escaped);
  auto& g = globals();
  if (g.drag.get() == this) g.drag.reset();
  auto d = std::move(done);
  data = transfer::Data();
  local.reset();
  if (d) d(r);
}

base::Error Window::startDataDrag(const transfer::Data& data, std::any local, transfer::DragOptions o,
                                  double x, double y) {
  std::optional<preview> img = dragImage(o.Preview);
  if (!native_) return base::Error::New("ruvo: window has been destroyed");
  if (!conn_) return base::Error::New("ruvo: a data drag requires native UI");
  auto& g = globals();
  if (g.drag) return base::Error::New("ruvo: a native data drag is already active");
  std::vector<transfer::Format> formats = data.Formats();
  bool reserved = false;
  for (const auto& f : formats) reserved = reserved || f == kSessionFormat;
  if (formats.empty() || reserved)
    return base::Error::New("ruvo: a data drag needs non-reserved representations");
  if (o.Operations != 0 && (o.Operations & (transfer::OpCopy | transfer::OpMove)) == 0)
    return base::Error::New("ruvo: no supported drag operation");
  transfer::Operation ops = o.Operations & (transfer::OpCopy | transfer::OpMove);
  if (ops == 0) ops = transfer::OpCopy;

  auto src = std::make_shared<dataSource>();
  src->w = weak_from_this();
  src->owner = this;
  src->token = randomToken();
  src->data = data.Snapshot();
  src->local = std::move(local);
  src->done = std::move(o.Done);
  src->operations = ops;
  g.drag = src;

  platform::DragRequest req;
  req.Data = src->data;
  req.Operations = ops;
  req.Session = src->token;
  req.X = x;
  req.Y = y;
  req.Scale = (img && o.Scale > 1) ? o.Scale : 1;
  if (img) {
    req.Preview = std::move(img->pixels);
    req.Width = img->width;
    req.Height = img->height;
    req.HotX = o.Hotspot.X;
    req.HotY = o.Hotspot.Y;
  }
  std::weak_ptr<dataSource> weakSrc = src;
  req.Done = [weakSrc](const transfer::Result& r) {
    if (auto s = weakSrc.lock()) s->finish(r);
  };
  loop().post([src, req = std::move(req)]() mutable {
    if (src->finished) return;
    auto w = src->w.lock();
    if (w && w->native_ && w->conn_ && w->conn_->Surface) {
      w->conn_->Surface->StartDataDrag(req);
      return;
    }
    transfer::Result r;
    r.Canceled = true;
    r.Escaped = true;
    r.Point = cursorPoint();
    src->finish(r);
  });
  return {};
}

base::Error Window::StartDataDrag(const transfer::Data& data, transfer::DragOptions options) {
  auto self = shared_from_this();
  base::Error err;
  bool ran = false;
  loop().onMain([&] {
    ran = true;
    err = startDataDrag(data, std::any(), std::move(options), -1, -1);
  });
  if (!ran) return base::Error::New("ruvo: window has been destroyed");
  return err;
}

void Window::CancelDataDrag() {
  auto self = shared_from_this();
  loop().onMain([this] { cancelDataDrag(); });
}

void Window::cancelDataDrag() {
  auto& g = globals();
  std::shared_ptr<dataSource> src = g.drag;
  if (!src || src->owner != this) return;
  g.drag.reset();
  src->escaped = true;
  platform::Surface* s = conn_ ? conn_->Surface : nullptr;
  if (s) s->CancelDataDrag();
  transfer::Result r;
  r.Canceled = true;
  r.Escaped = true;
  r.Point = cursorPoint();
  src->finish(r);
}

void resolveDataDrag(platform::DataDragEvent& d) {
  d.Local.reset();
  if (d.Resolved) {
    d.Data = transfer::Data();
    d.Resolved = false;
  }
  auto& g = globals();
  if (!g.drag || !sameToken(d.Session, g.drag->token)) return;
  d.Local = g.drag->local;
  d.Data = g.drag->data;
  d.Resolved = true;
  d.Offer.Formats = g.drag->data.Formats();
}

}  // namespace ruvo
