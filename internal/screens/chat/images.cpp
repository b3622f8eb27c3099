// Pictures in the chat: the bitmap cache every row and Markdown image
// loads through (one fetch per address, in the background, within a pixel
// budget), the tiles of a row's images, the lightbox over the window with
// previous, next, download and copy, and the web fetch behind them.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "base/url/url.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/logic/links.h"
#include "internal/markdown/diagrams.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/netproxy/http.h"
#include "ruvo/ui/bitmap.h"

namespace nadro::chat {

namespace ui = ruvo::ui;
namespace transcript = hook::transcript;
using transcript::TranscriptImageRef;
using ui::Color;
using ui::Context;
using ui::Element;

namespace {

constexpr size_t kMaxBody = size_t(64) << 20;
constexpr int kMaxRedirects = 5;
constexpr auto kLoadTimeout = std::chrono::seconds(30);
constexpr auto kSaveTimeout = std::chrono::seconds(60);
constexpr std::string_view kPNGSignature{"\x89PNG\r\n\x1a\n", 8};

bool webScheme(const std::string& s) { return s == "http" || s == "https"; }

// The bytes of an address under a time-out.
std::pair<std::string, base::Error> fetchFor(const FetchFunc& fetch, const base::Context& ctx, const std::string& url,
                                             std::chrono::nanoseconds limit) {
  // The fetch runs to its end on the calling thread; cancel then releases the time-out early.
  auto [tctx, cancel] = base::WithTimeout(ctx, limit);
  auto r = fetch(tctx, url);
  cancel();
  return r;
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped and repeats
// interrupted calls. A result of 0 with bytes left counts as an error, which rules out an endless
// loop. The descriptor stays the caller's to close.
base::Error writeAll(int fd, const std::string& path, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Error::New("write " + path + ": " + std::strerror(errno));
    p += n;
    left -= size_t(n);
  }
  return {};
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// Straight-alpha RGBA rows as PNG.
base::Result<std::string> encodeRGBA(const std::vector<uint8_t>& rgba, int w, int h) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return base::Error::New("png: cannot start the encoder");
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports an error by jumping back to this setjmp, so this branch serves both a missing
  // info struct and a failure in any later png call. out is declared before it and stays valid
  // across the jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return base::Error::New("png: encoding failed");
  }
  png_set_write_fn(png, &out, pngWrite, nullptr);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Row y starts at y * w * 4. The rows are packed without padding, so rgba must hold w * h * 4
  // bytes.
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * size_t(w) * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

// ---- pure parts ----

std::pair<std::string, base::Error> httpFetchAtMost(const base::Context& ctx, const std::string& url, size_t limit) {
  // Fetches http and https addresses without credentials and holds each redirect to the same
  // rules. Anything but a 2xx status is an error carrying the status text.
  auto u = base::url::URL::Parse(url);
  if (!u.ok()) return {"", u.error()};
  if (!webScheme(u->Scheme)) return {"", base::Error::New("unsupported address: " + url)};
  if (u->User) return {"", base::Error::New("addresses with credentials are not fetched")};
  // Remembered for the redirect check: a fetch begun over https may not continue over http, while
  // moving from http to https is allowed.
  const bool secure = u->Scheme == "https";
  ruvo::netproxy::Client client;
  auto r = client.Get(ctx, url, {}, [secure](const base::url::URL& next, int count) -> base::Error {
    if (count > kMaxRedirects) return base::Error::New("stopped after 5 redirects");
    if (!webScheme(next.Scheme) || (secure && next.Scheme != "https"))
      return base::Error::New("redirect to another scheme refused");
    if (next.User) return base::Error::New("redirect with credentials refused");
    return {};
  });
  if (!r.ok()) return {"", r.error()};
  ruvo::netproxy::Response& resp = *r;
  if (resp.code < 200 || resp.code > 299) return {"", base::Error::New(resp.status)};
  std::string body;
  // A response without a body is an empty success, not an error.
  if (!resp.body) return {body, {}};
  char buf[64 * 1024];
  while (body.size() < limit) {
    // The last read asks for no more than what is left, so body cannot grow past limit.
    auto n = resp.body->Read(buf, std::min(sizeof buf, limit - body.size()));
    if (!n.ok()) return {"", n.error()};
    if (*n == 0) break;
    body.append(buf, *n);
  }
  return {body, {}};
}

std::pair<std::string, base::Error> httpFetch(const base::Context& ctx, const std::string& url) {
  return httpFetchAtMost(ctx, url, kMaxBody);
}

base::Result<std::string> asPNG(const std::string& bytes) {
  // A PNG goes back byte for byte, with no loss and no decoding; other formats are decoded and
  // encoded anew.
  if (bytes.size() >= kPNGSignature.size() && std::string_view(bytes).substr(0, kPNGSignature.size()) == kPNGSignature)
    return bytes;
  auto b = ui::DecodeBitmap(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!b.ok()) return b.error();
  const std::shared_ptr<ui::Bitmap>& bmp = *b;
  if (!bmp || !bmp->img) return base::Error::New("image: no pixels");
  const auto& img = *bmp->img;
  std::vector<uint8_t> rgba(img.Pix.size());
  // Premultiplied to straight alpha.
  for (size_t i = 0; i + 3 < img.Pix.size(); i += 4) {
    const unsigned a = img.Pix[i + 3];
    // Divides the colour by its alpha, rounded to nearest: 64 at alpha 128 becomes (64 * 255 + 64)
    // / 128 = 128. Alpha 0 would divide by zero and yields black; the cap handles a colour larger
    // than its alpha.
    for (size_t k = 0; k < 3; ++k)
      rgba[i + k] = a == 0 ? 0 : uint8_t(std::min(255u, (unsigned(img.Pix[i + k]) * 255 + a / 2) / a));
    rgba[i + 3] = uint8_t(a);
  }
  return encodeRGBA(rgba, img.W, img.H);
}

// Turns a media type into a file name: image/jpeg gives image.jpg and image/webp gives image.webp.
// An absent or unlisted type falls back to image.png.
std::string imageFileName(const std::optional<std::string>& mediaType) {
  std::string t = mediaType.value_or("");
  if (t.rfind("image/", 0) == 0) t = t.substr(6);
  static constexpr std::string_view kSame[] = {"bmp", "gif", "png", "tiff", "webp", "avif", "heic"};
  for (std::string_view s : kSame)
    if (t == s) return "image." + t;
  if (t == "jpeg") return "image.jpg";
  if (t == "svg+xml") return "image.svg";
  return "image.png";
}

// Fits a picture into 240 by 160 with its proportions and does not enlarge it. 1600 by 800 first
// becomes 320 by 160, then 240 by 120. The second step only lowers the height, so the first limit
// still holds.
std::pair<float, float> tileSize(float w, float h) {
  if (h > 160) {
    w = w * 160 / h;
    h = 160;
  }
  if (w > 240) {
    h = h * 240 / w;
    w = 240;
  }
  return {w, h};
}

// Shrinks a picture to the window less 128 across and 96 down. 2000 by 1000 in a window of 1128 by
// 1096 has scale 0.5 and becomes 1000 by 500. A window smaller than the margins gives a negative
// scale, taken as 0.
std::pair<float, float> lightboxSize(float w, float h, float W, float H) {
  if (w <= 0 || h <= 0) return {0, 0};
  const float scale = std::min({1.0f, (W - 128) / w, (H - 96) / h});
  if (scale < 1) return {w * std::max(scale, 0.0f), h * std::max(scale, 0.0f)};
  return {w, h};
}

// ---- the cache ----

namespace {

// The pixels a bitmap holds, its smaller levels with it.
int64_t pixelsOf(const ui::Bitmap& b) {
  // Without pixel data the nominal size is counted. Otherwise 1000 by 800 with levels of 500 by
  // 400 and 250 by 200 counts 1,050,000.
  if (!b.img) return int64_t(b.w) * int64_t(b.h);
  int64_t n = int64_t(b.img->W) * int64_t(b.img->H);
  for (const auto& l : b.levels)
    if (l) n += int64_t(l->W) * int64_t(l->H);
  return n;
}

}  // namespace

// Returns the bitmap and whether loading failed; null with false means it is still on its way.
// Looking an address up is also what starts its load and marks it as in use for this frame.
std::pair<std::shared_ptr<ui::Bitmap>, bool> imageCache::get(const std::string& url) {
  ++clock;
  if (auto it = entries.find(url); it != entries.end()) {
    imageEntry& e = it->second;
    // used orders entries for eviction, while frame shields those looked up in the current frame
    // from trim.
    e.used = clock;
    e.frame = frame;
    // A failed entry is not tried again while it stays in the cache, and one already loading gets
    // no second request.
    if (!e.bmp && !e.failed && !e.loading) {
      if (auto held = e.gone.lock()) {
        // Still drawn somewhere: taken back as it is.
        e.bmp = std::move(held);
        e.gone.reset();
        e.pixels = pixelsOf(*e.bmp);
        pixels += e.pixels;
      } else if (e.data && decode) {
        // The pixels were dropped but the encoded bytes kept, so the picture is decoded again
        // without a fetch.
        e.loading = true;
        decode(url, e.data);
      }
    }
    return {e.bmp, e.failed};
  }
  imageEntry& e = entries[url];
  // Set before load is called, so further lookups of this address wait for the same result.
  e.loading = true;
  e.used = clock;
  e.frame = frame;
  if (load) load(url);
  return {nullptr, false};
}

// Takes the result of a load or a decode; a null bitmap marks the entry failed. Both pixel and
// byte totals must change together with the entry, since trim trusts them.
void imageCache::complete(const std::string& url, std::shared_ptr<ui::Bitmap> bmp,
                          std::shared_ptr<const std::vector<uint8_t>> data) {
  auto it = entries.find(url);
  // The entry may have been evicted while the work ran; its result is then dropped.
  if (it == entries.end()) return;
  imageEntry& e = it->second;
  e.loading = false;
  if (!bmp) {
    e.failed = true;
  } else {
    // The bytes come with the first load. A later decode passes none, so they are counted once.
    if (data && !e.data) {
      e.data = std::move(data);
      dataBytes += int64_t(e.data->size());
    }
    // The bitmap being replaced leaves the total before e.pixels is overwritten.
    if (e.bmp) pixels -= e.pixels;
    e.w = bmp->w;
    e.h = bmp->h;
    e.bmp = std::move(bmp);
    e.gone.reset();
    e.pixels = pixelsOf(*e.bmp);
    pixels += e.pixels;
    // The new bitmap may exceed the budget. Its own entry is exempt, as it may not have been
    // looked up this frame and would otherwise be a candidate at once.
    trim(&url);
  }
  if (wake) wake();
}

// The size outlives the pixels, so a tile can hold its place while its picture is decoded again.
// An unknown address gives 0 by 0.
std::pair<int, int> imageCache::decodedSize(const std::string& url) const {
  auto it = entries.find(url);
  return it == entries.end() ? std::pair{0, 0} : std::pair{it->second.w, it->second.h};
}

void imageCache::nextFrame() {
  // Before the count moves on: the pictures of the frame just drawn are
  // the current frame's, and stay.
  recount();
  // Collected first and dropped afterwards, because dropPixels may erase an entry and so
  // invalidate the iterator of this loop.
  std::vector<std::string> idle;
  for (const auto& [url, e] : entries)
    if (e.bmp && frame - e.frame > kKeepFrames) idle.push_back(url);
  for (const std::string& url : idle) dropPixels(entries.find(url));
  trim(nullptr);
  ++frame;
}

// Counts the bitmaps as they are now, so one whose levels changed since complete stored it enters
// the budget at its present size.
void imageCache::recount() {
  pixels = 0;
  for (auto& [url, e] : entries) {
    e.pixels = e.bmp ? pixelsOf(*e.bmp) : 0;
    pixels += e.pixels;
  }
}

// Gives up the pixels of one entry. The iterator must be valid, and the caller must not use it
// afterwards, since an entry without encoded bytes is erased.
void imageCache::dropPixels(std::unordered_map<std::string, imageEntry>::iterator it) {
  imageEntry& e = it->second;
  pixels -= e.pixels;
  e.pixels = 0;
  if (!e.data) {
    // Nothing to decode again from: fetched again when next looked up.
    entries.erase(it);
    return;
  }
  // A weak reference lets get take the bitmap back while something else still holds it. Assigning
  // it leaves e.bmp with its share, so the reset below is needed to let go.
  e.gone = std::move(e.bmp);
  e.bmp.reset();
}

// Meets two budgets in turn: first pixels, where entries with stored bytes survive, then encoded
// bytes, where whole entries go.
void imageCache::trim(const std::string* keep) {
  // The least recently used entry that has what want asks for and is
  // neither kept nor looked up this frame.
  auto lru = [&](auto want) {
    auto victim = entries.end();
    for (auto j = entries.begin(); j != entries.end(); ++j) {
      if (!want(j->second) || (keep && j->first == *keep) || j->second.frame == frame) continue;
      if (victim == entries.end() || j->second.used < victim->second.used) victim = j;
    }
    return victim;
  };
  // Stops without a victim when the remaining bitmaps are kept or of this frame, so the total can
  // stay over budget until a later call.
  while (pixels > budget) {
    auto victim = lru([](const imageEntry& e) { return e.bmp != nullptr; });
    if (victim == entries.end()) break;
    dropPixels(victim);
  }
  while (dataBytes > dataBudget) {
    // Entries being decoded are spared, because complete would find no entry for their result.
    auto victim = lru([](const imageEntry& e) { return e.data && !e.loading; });
    if (victim == entries.end()) break;
    // The victim may still hold a bitmap, so its pixels leave the total along with its bytes.
    pixels -= victim->second.pixels;
    dataBytes -= int64_t(victim->second.data->size());
    entries.erase(victim);
  }
}

void Chat::initImages() {
  images_.fetch = opts_.Fetch ? opts_.Fetch : FetchFunc(httpFetch);
  // What the chat hands the UI thread itself reaches it through Update,
  // else through the queue the next frame drains; its background results
  // come back through its runner.
  post_ = [update = opts_.Update, posted = posted_](std::function<void()> f) {
    if (update) return update(std::move(f));
    ui::Services svc;
    {
      std::lock_guard lock(posted->mu);
      posted->q.push_back(std::move(f));
      // Copied under the lock and used after it, so Invalidate runs without the mutex held.
      svc = posted->svc;
    }
    svc.Invalidate();
  };
  if (opts_.Runner) runner_ = opts_.Runner->Scope();
  // Without a runner load and decode stay unset, and downloads and copies do not start either.
  if (!runner_) return;
  releaser_.leave = runner_->Scope();
  using decoded = std::pair<std::shared_ptr<ui::Bitmap>, std::shared_ptr<const std::vector<uint8_t>>>;
  images_.load = [this](const std::string& url) {
    runner_->Start(
        [fetch = images_.fetch, url](const base::Context& ctx) {
          auto [bytes, err] = fetchFor(fetch, ctx, url, kLoadTimeout);
          // The empty pair reaches complete as a null bitmap, which marks the address failed.
          if (err) return decoded{};
          // One shared block serves both the decoder and the cache, which keeps it for decoding
          // again later.
          auto data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
          auto b = ui::DecodeBitmap(data);
          return b.ok() ? decoded{*b, data} : decoded{};
        },
        [this, url](decoded d) { images_.complete(url, std::move(d.first), std::move(d.second)); });
  };
  // The entry already has the bytes, so complete receives just the bitmap here.
  images_.decode = [this](const std::string& url, std::shared_ptr<const std::vector<uint8_t>> data) {
    runner_->Start(
        [data](const base::Context&) {
          auto b = ui::DecodeBitmap(data);
          return b.ok() ? *b : std::shared_ptr<ui::Bitmap>();
        },
        [this, url](std::shared_ptr<ui::Bitmap> bmp) { images_.complete(url, std::move(bmp)); });
  };
}

void Chat::drainPosted() {
  std::vector<std::function<void()>> q;
  {
    std::lock_guard lock(posted_->mu);
    // Renewed at each drain, so that a function posted later wakes the interface through the
    // current services.
    posted_->svc = svc_;
    // The queue is swapped out and run after the lock is released. A function that posts another
    // would otherwise block on the mutex; the new one waits for the next drain.
    q.swap(posted_->q);
  }
  for (auto& f : q) f();
}

// ---- lookups ----

std::tuple<std::shared_ptr<ui::Bitmap>, bool, bool> Chat::imageOf(const TranscriptImageRef& ref) {
  // Returns the bitmap, whether it failed, and whether the reference can be resolved at all. A
  // supplied Image function wins over the cache, and its null counts as unresolved rather than as
  // loading.
  if (opts_.Image) {
    auto b = opts_.Image(ref);
    return {b, false, b != nullptr};
  }
  if (opts_.BlobURL) {
    auto [b, failed] = images_.get(opts_.BlobURL(ref));
    return {b, failed, true};
  }
  return {nullptr, false, false};
}

// A path recognised as a chat image is tried first, relative to Cwd, then plain web addresses. An
// empty result means there is nothing to load, and the callers check for it.
std::string Chat::markdownImageURL(std::string_view src) {
  if (auto path = logic::ChatImagePath(src, Cwd)) return opts_.FileURL ? opts_.FileURL(*path) : "";
  if (src.starts_with("http://") || src.starts_with("https://")) return std::string(src);
  return "";
}

std::shared_ptr<ui::Bitmap> Chat::markdownImage(std::string_view src) {
  if (opts_.MarkdownImage) return opts_.MarkdownImage(src);
  std::string url = markdownImageURL(src);
  if (url.empty()) return nullptr;
  return images_.get(url).first;
}

void Chat::markdownImageSpot(std::string_view src, const Element& img) {
  if (!sel_ || !opts_.CopyImage) return;
  std::string url = markdownImageURL(src);
  if (!url.empty()) sel_->ct.Spot(img, url);
}

// ---- tiles ----

void Chat::imageStrip(Context& c, const std::vector<TranscriptImageRef>& refs, bool user) {
  Element row = ui::Row(c).Wrap().Gap(6).Justify(user ? ui::AlignEnd : ui::AlignStart);
  row.Children([&] {
    for (size_t i = 0; i < refs.size(); ++i) {
      c.Key(static_cast<int64_t>(i));
      // A click opens the lightbox on this picture with the whole strip, so previous and next move
      // within the same row.
      if (imageTile(c, refs[i], user)) OpenLightbox(refs, static_cast<int>(i));
    }
  });
}

Element Chat::placeholderTile(Context& c, float w, float h, float radius) {
  const theme::Theme& t = theme::Of(c);
  Element box = ui::Box(c)
                    .Size(w, h)
                    .Shrink(0)
                    .Center()
                    .Radius({radius})
                    .Border(1, t.Line)
                    .Gradient(t.LineSoft, t.Line, 135)
                    .Role(ui::RoleImage)
                    .Label(i18n::T("chat.pastedImage"));
  box.Children([&] { kit::Icon(c, icons::Picture, 16, t.InkDim); });
  return box;
}

// Draws a picture or its placeholder and returns whether the picture was clicked. Placeholders
// return false, so the lightbox opens from loaded tiles.
bool Chat::imageTile(Context& c, const TranscriptImageRef& ref, bool user) {
  const theme::Theme& t = theme::Of(c);
  auto [bmp, failed, known] = imageOf(ref);
  if (!known) {
    float w = 84;
    // Keeps the proportions at a height of 56: 800 by 400 gives a width of 112, and wider pictures
    // stop at 140. The height check avoids a division by zero.
    if (ref.Width && ref.Height && *ref.Height > 0) w = std::min(140.0f, float(*ref.Width / *ref.Height * 56));
    placeholderTile(c, w, 56, 7);
    return false;
  }
  if (failed || !bmp) {
    // A picture decoded again keeps its tile's size meanwhile.
    auto [dw, dh] = !failed && opts_.BlobURL && !opts_.Image ? images_.decodedSize(opts_.BlobURL(ref))
                                                              : std::pair{0, 0};
    // The same 96 by 96 as the loaded tile of a user row, so nothing shifts when the picture
    // arrives.
    if (user) {
      placeholderTile(c, 96, 96, 10);
    } else if (dw > 0 && dh > 0) {
      auto [w, h] = tileSize(float(dw), float(dh));
      placeholderTile(c, w, h, 10);
    } else {
      placeholderTile(c, 84, 56, 10);
    }
    return false;
  }
  Element img = ui::Image(c, bmp);
  if (user) {
    img.Size(96, 96).Fit(ui::FitCover).Radius({10}).Border(1, t.Line);
  } else {
    auto [w, h] = tileSize(float(bmp->w), float(bmp->h));
    img.Size(w, h).Fit(ui::FitContain).Radius({7});
  }
  img.Shrink(0).Clip().Cursor(ui::Cursor::PointingHand).Role(ui::RoleImage).Label(i18n::T("chat.pastedImage"));
  if (sel_) {
    if (opts_.CopyImage && opts_.BlobURL)
      sel_->ct.HotSpot(img, opts_.BlobURL(ref));
    else
      sel_->ct.Hot(img);
  }
  return img.Clicked();
}

// ---- lightbox ----

void Chat::OpenLightbox(std::vector<TranscriptImageRef> refs, int index) {
  // The lightbox owns its list of references, so it does not depend on the row it came from. The
  // index may be out of range here; lightboxView wraps it.
  lightbox_ = lightboxState{std::move(refs), index};
  svc_.Invalidate();
}

bool Chat::lightboxButton(Context& c, const icons::Icon& icon, const std::string& label, float size, float iconSize,
                          float windowH) {
  Element b = ui::ButtonBase(c).Absolute().Size(size, size).Radius({size / 2}).Center().Label(label).Cursor(
      ui::Cursor::PointingHand);
  // Centres the side buttons: a 44 button in a window 800 high starts at 378.
  const float mid = (windowH - size) / 2;
  // The place follows from the label, so these strings must match those lightboxView passes. A
  // label not named here lands at the right, halfway down.
  if (label == "Close")
    b.Top(20).Right(20);
  else if (label == "Download image")
    b.Top(20).Right(72);
  else if (label == "Previous image")
    b.Left(20).Top(mid);
  else
    b.Right(20).Top(mid);
  b.Background(Color(255, 255, 255, b.Hovered() ? 51 : 31));
  const bool back = label == "Previous image";
  b.Children([&] {
    Element ic = kit::Icon(c, icon, iconSize, Color(255, 255, 255, 255));
    // Previous and next share one chevron; previous is turned to point left.
    if (back) ic.Rotate(180);
  });
  return b.Clicked();
}

void Chat::lightboxView(Context& c) {
  if (!lightbox_) return;
  // Nothing to show closes the lightbox, and leaving here also keeps n from being 0 in the
  // remainders below.
  if (lightbox_->refs.empty()) {
    lightbox_.reset();
    return;
  }
  const int n = static_cast<int>(lightbox_->refs.size());
  int& index = lightbox_->index;
  // Wraps both ways: with 3 pictures, -1 becomes 2 and 3 becomes 0. The inner sum is needed
  // because % keeps the sign of a negative index.
  index = ((index % n) + n) % n;
  const int prev = (index + n - 1) % n, next = (index + 1) % n;
  auto [W, H] = c.Size();
  bool close = false;
  // Clicks and keys only note their wish in close and show. Both are applied after the overlay is
  // built, so index and the reference taken from it hold still meanwhile.
  int show = index;
  ui::Overlay(c, [&] {
    c.Key("lightbox");
    Element back = ui::Box(c)
                       .Absolute()
                       .Top(0)
                       .Left(0)
                       .Right(0)
                       .Bottom(0)
                       .Modal()
                       .Material(std::make_shared<kit::Frosted>(2, Color(0, 0, 0, 140)))
                       .Center()
                       .Padding({20})
                       .Role(ui::RoleDialog)
                       .Label(i18n::T("chat.pastedImage"));
    if (back.Clicked()) close = true;
    if (back.Shortcut(0, ui::keys::Escape)) close = true;
    if (n > 1) {
      if (back.Shortcut(0, ui::keys::Left)) show = prev;
      if (back.Shortcut(0, ui::keys::Right)) show = next;
    }
    back.Children([&] {
      const TranscriptImageRef& ref = lightbox_->refs[static_cast<size_t>(index)];
      auto [bmp, failed, known] = imageOf(ref);
      (void)failed;
      (void)known;
      if (bmp) {
        auto [w, h] = lightboxSize(float(bmp->w), float(bmp->h), W, H);
        Element img = ui::Image(c, bmp)
                          .Size(w, h)
                          .Shrink(0)
                          .Fit(ui::FitContain)
                          .Shadow(0, 25, 50, -12, Color(0, 0, 0, 64))
                          .Role(ui::RoleImage)
                          .Label(i18n::T("chat.pastedImage"));
        // The picture takes its own clicks: a click on it keeps the lightbox.
        img.HandleInput([](const ui::InputEvent& e) { return e.Kind == ui::InputPointerDown && e.Button == 0; });
        if (opts_.CopyImage && opts_.BlobURL)
          kit::ContextMenu(c, img, [this, url = opts_.BlobURL(ref)](kit::Menu& m) { m.Add(copyImageItem(url)); });
      } else {
        loader(c, 22, 2, Color(255, 255, 255, 204));
      }
      if (lightboxButton(c, icons::Cross, "Close", 40, 20, H)) close = true;
      if (opts_.BlobURL && lightboxButton(c, icons::ArrowDownToLine, "Download image", 40, 18, H))
        downloadImage(ref);
      if (n >= 2) {
        if (lightboxButton(c, icons::ChevronRight, "Previous image", 44, 22, H)) show = prev;
        if (lightboxButton(c, icons::ChevronRight, "Next image", 44, 22, H)) show = next;
        ui::Row(c).Absolute().Left(0).Right(0).Bottom(20).Justify(ui::AlignCenter).PassThrough().Children([&] {
          ui::Box(c)
              .Radius({999})
              .Background(Color(0, 0, 0, 115))
              .Padding({4, 12})
              .Children([&] {
                ui::Text(c, std::to_string(index + 1) + " / " + std::to_string(n))
                    .Font("JetBrains Mono")
                    .FontSize(theme::FS(12))
                    .TextColor(Color(255, 255, 255, 204))
                    .SingleLine();
              });
        });
      }
    });
  });
  // Closing wins when a picture change is asked for in the same frame. index refers into
  // lightbox_, so it must not be touched after the reset.
  if (close) {
    lightbox_.reset();
    c.Invalidate();
  } else if (show != index) {
    index = show;
    c.Invalidate();
  }
}

// ---- download and copy ----

void Chat::downloadImage(const TranscriptImageRef& ref) {
  if (!opts_.BlobURL || !runner_) return;
  const std::string url = opts_.BlobURL(ref);
  if (url.empty()) return;
  const std::string name = imageFileName(ref.MediaType);
  struct saved {
    std::string path;
    base::Error err;
  };
  // Turns the outcome into a toast. An empty path means no place was found yet, so the suggested
  // name is shown instead.
  auto report = [this, name](saved s) {
    ui::Toast t;
    t.ID = "chat-image-saved";
    const std::string shown = s.path.empty() ? name : baseName(s.path);
    if (s.err) {
      t.Title = "Could not save " + shown;
      t.Description = s.err.Message();
      t.Type = "error";
    } else {
      t.Title = "Saved " + shown;
      t.Description = s.path;
      t.Type = "success";
    }
    toast_ = std::move(t);
    if (images_.wake) images_.wake();
  };
  // The background work gets its own copy of the fetch function and does not reach into the chat.
  FetchFunc fetch = images_.fetch;
  // With SavePath the user picks the place; otherwise the picture goes to the download folder
  // under a free name.
  if (opts_.SavePath) {
    opts_.SavePath(name, [this, fetch, url, report](const std::string& path) {
      // No path means no choice was made: nothing is fetched and no toast appears.
      if (path.empty()) return;
      runner_->Start(
          [fetch, url, path](const base::Context& ctx) {
            // Fetched before the file is opened, since opening truncates it; a failed fetch leaves
            // an existing file as it was.
            auto [bytes, err] = fetchFor(fetch, ctx, url, kSaveTimeout);
            if (err) return saved{path, err};
            // The dialog confirmed replacing a file at this path.
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return saved{path, base::Error::New("open " + path + ": " + std::strerror(errno))};
            base::Error e = writeAll(fd, path, bytes);
            // Closing can report a write error too, but an earlier one from writeAll is kept.
            if (::close(fd) != 0 && !e) e = base::Error::New("close " + path + ": " + std::strerror(errno));
            return saved{path, e};
          },
          report);
    });
    return;
  }
  runner_->Start(
      [fetch, url, name](const base::Context& ctx) {
        // Looked up before the fetch, so a missing folder fails without a download.
        auto dir = markdown::downloadFolder();
        if (!dir.ok()) return saved{"", dir.error()};
        auto [bytes, err] = fetchFor(fetch, ctx, url, kSaveTimeout);
        if (err) return saved{*dir + "/" + name, err};
        // A name nobody holds, created here so nothing is overwritten or
        // followed through a link.
        auto claimed = markdown::freeName(*dir, name);
        if (!claimed.ok()) return saved{*dir + "/" + name, claimed.error()};
        // freeName hands over an open descriptor, which this function must close whether or not
        // the write succeeds.
        base::Error e = writeAll(claimed->fd, claimed->path, bytes);
        if (::close(claimed->fd) != 0 && !e) e = base::Error::New("close " + claimed->path + ": " + std::strerror(errno));
        // The claimed path may differ from the suggested name, and the toast shows the one really
        // used.
        return saved{claimed->path, e};
      },
      report);
}

// Builds a menu item that fetches the picture again and hands it over as PNG. CopyImage is called
// without a check, so callers must offer the item only when it is set, as the lightbox does.
kit::MenuItem Chat::copyImageItem(const std::string& url) {
  kit::MenuItem item;
  item.Label = i18n::T("chat.copyImage");
  item.FailedLabel = i18n::T("chat.copyImageFailed");
  item.Icon = icons::Copy;
  // Each path has to end in finish, since that is how the menu learns the outcome: at once without
  // a runner, else when the background work is done.
  item.Try = [this, url](std::function<void(base::Error)> finish) {
    if (!runner_) return finish(base::Error::New("chat: no runner"));
    runner_->Start(
        [fetch = images_.fetch, url](const base::Context& ctx) -> std::pair<std::string, base::Error> {
          auto [bytes, err] = fetchFor(fetch, ctx, url, kLoadTimeout);
          if (err) return {"", err};
          // Converted in the background as well, as decoding and encoding a large picture would
          // hold up the interface.
          auto png = asPNG(bytes);
          if (!png.ok()) return {"", png.error()};
          return {std::move(*png), {}};
        },
        [this, finish](std::pair<std::string, base::Error> r) {
          if (r.second) return finish(r.second);
          finish(opts_.CopyImage(r.first));
        });
  };
  return item;
}

}  // namespace nadro::chat
