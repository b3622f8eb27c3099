/*
 * Exercises how the chat loads, caches, draws, copies and saves pictures. The fixture tests encode
 * small PNG or JPEG files in memory and serve them from a table through the chat's fetch option. A
 * load runs on a background runner, and its result lands in a queue that stands in for the UI
 * thread, so a test has to run that result and then let the window settle before it looks at the
 * outcome. The cache tests need no window: they call the cache directly, number or advance the
 * frames themselves and complete the loads by hand.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <mutex>
#include <span>
#include <string>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "hook/transcript/tools.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/kit/toast.h"
#include "internal/screens/chat/chat.h"
#include "internal/transcriptui/testvalues_test.h"
#include "ruvo/ui/bitmap.h"
#include "testing/eventually.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
namespace platform = ruvo::platform;
namespace transcript = hook::transcript;
namespace fs = std::filesystem;
using namespace nadro::transcriptui::testvalues;
using kit::Win;
using transcript::TranscriptImageRef;

RowList List(Rows rows) { return std::make_shared<const Rows>(std::move(rows)); }

// An RGB test pattern of w × h.
std::vector<uint8_t> Pattern(int w, int h) {
  // Three bytes per pixel, rows packed without padding, so row y starts at y * w * 3. Both
  // encoders below rely on that stride. The factors are widened to size_t before they are
  // multiplied, so the product is not computed in int.
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      // Runs from 0 at the left edge to 255 at x = w - 1. The max keeps a picture one pixel wide
      // from dividing by zero.
      p[0] = uint8_t(x * 255 / std::max(1, w - 1));
      p[1] = uint8_t(y * 255 / std::max(1, h - 1));
      // Blue is a checkerboard of 8 × 8 squares: pixel (8, 0) gives 1 + 0, odd, so 200; pixel (8,
      // 8) gives 1 + 1, even, so 40.
      p[2] = uint8_t((x / 8 + y / 8) % 2 ? 200 : 40);
    }
  return rgb;
}

// Write callback for libpng. The io pointer is the output string that PNG registers with
// png_set_write_fn, and libpng calls this repeatedly, so each piece is appended.
void pngOut(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// Encodes Pattern(w, h) as an 8-bit RGB PNG in memory. Being lossless, it decodes to the pattern's
// exact colours.
std::string PNG(int w, int h) {
  std::vector<uint8_t> rgb = Pattern(w, h);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  // Has to come before png_write_info, which already emits bytes. The string must stay where it is
  // until png_write_end, because libpng holds its address.
  png_set_write_fn(png, &out, pngOut, nullptr);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, rgb.data() + size_t(y) * size_t(w) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Encodes the same pattern as a JPEG in memory. The result is lossy, so tests compare it with its
// own decoded pixels and not with the pattern.
std::string JPEG(int w, int h) {
  std::vector<uint8_t> rgb = Pattern(w, h);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // libjpeg reports errors through this manager, also during jpeg_create_compress, so it is set
  // first.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  // A null buffer of size 0 makes jpeg_mem_dest allocate one and grow it as needed. It belongs to
  // the caller, hence the free below.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = JDIMENSION(w);
  cinfo.image_height = JDIMENSION(h);
  cinfo.input_components = 3;
  // jpeg_set_defaults picks its settings from the input colour space, so this must be set before
  // that call.
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = rgb.data() + size_t(cinfo.next_scanline) * size_t(w) * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Only after jpeg_finish_compress do buf and size describe the whole file. The bytes are copied
  // out before the buffer is freed.
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&cinfo);
  free(buf);
  return out;
}

// Gives null when the bytes do not decode, so callers assert on the pointer before they use it.
std::shared_ptr<ui::Bitmap> Decode(const std::string& bytes) {
  auto b = ui::DecodeBitmap(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return b.ok() ? *b : nullptr;
}

// Builds a picture reference. The line decides the address under opts(), so Ref(1) is served from
// web.bodies["blob:1"], and two references with the same line share one address. Size and type may
// be left out, as the chat has to cope without them.
TranscriptImageRef Ref(int64_t line, std::optional<double> w = {}, std::optional<double> h = {},
                       std::optional<std::string> type = {}) {
  TranscriptImageRef r;
  r.Line = line;
  r.Width = w;
  r.Height = h;
  r.MediaType = std::move(type);
  return r;
}

// A user message carrying the given pictures. Its ID is the same each time, so a list should hold
// only one of them.
std::shared_ptr<transcript::TranscriptUserTextMessage> Pasted(std::vector<TranscriptImageRef> refs) {
  auto u = std::make_shared<transcript::TranscriptUserTextMessage>();
  u->ID = "u";
  u->Text = "look";
  u->Images = std::move(refs);
  return u;
}

// The UI thread's queue that Update posts to; the test runs what arrives.
struct uiQueue {
  // Guards q, which is filled from background threads and emptied by the test.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
  void post(std::function<void()> f) {
    {
      std::lock_guard l(mu);
      q.push_back(std::move(f));
    }
    cv.notify_all();
  }
  // Waits up to 30 s for one result and runs it.
  bool runOne() {
    std::function<void()> f;
    {
      std::unique_lock l(mu);
      // The predicate is checked before waiting, so a result posted earlier is found at once.
      // False means that nothing came in time.
      if (!cv.wait_for(l, std::chrono::seconds(30), [&] { return !q.empty(); })) return false;
      f = std::move(q.front());
      q.pop_front();
    }
    // Runs after the lock is released: the function may post again, which would deadlock on mu
    // otherwise.
    f();
    return true;
  }
};

// A fetch by address from a table, counting requests; "held" never answers
// until its context ends.
struct fakeWeb {
  // Guards the tables while fetches run on the background pool. Tests fill bodies before they
  // start the load that reads them.
  std::mutex mu;
  std::map<std::string, std::string> bodies;
  std::map<std::string, int> hits;
  FetchFunc fetch() {
    // The returned function keeps a pointer to this object, so the object must outlive the fetches
    // that use it.
    return [this](const base::Context& ctx, const std::string& url) -> std::pair<std::string, base::Error> {
      std::lock_guard l(mu);
      // Counted before the lookup, so a request that ends in an error counts too. The test of
      // failed pictures depends on that.
      ++hits[url];
      (void)ctx;
      auto it = bodies.find(url);
      if (it == bodies.end()) return {"", base::Error::New("404 Not Found")};
      return {it->second, {}};
    };
  }
  int count(const std::string& url) {
    std::lock_guard l(mu);
    return hits[url];
  }
};

// Fixture with a 1000 × 700 window. Members are destroyed in reverse order of declaration: the
// chat goes first, then the runner, and only then the web and the queue that their work refers to.
struct ChatImages : ::testing::Test {
  Win w{1000, 700};
  uiQueue ui;
  fakeWeb web;
  std::vector<std::string> copied;
  // The window's runner, posting to ui.
  base::Runner tasks{base::BackgroundPool(), [this](std::function<void()> f) {
                       ui.post(std::move(f));
                       return true;
                     }};
  // Last, so that it goes first: its fetches use the web and post to ui
  // until its runner has waited for them.
  std::unique_ptr<Chat> chat;

  // Tests find buttons and toasts by their English labels, so the language is pinned.
  void SetUp() override { i18n::SetLanguagePref("en"); }

  // Options wired to the fixture. With blobs false there is no BlobURL, so a picture reference has
  // no address and stays a placeholder.
  Options opts(bool blobs = true) {
    Options o;
    if (blobs) o.BlobURL = [](const TranscriptImageRef& r) { return "blob:" + std::to_string(r.Line); };
    o.FileURL = [](const std::string& p) { return "file://" + p; };
    o.Update = [this](std::function<void()> f) { ui.post(std::move(f)); };
    o.Runner = &tasks;
    o.Fetch = web.fetch();
    o.CopyImage = [this](const std::string& png) {
      copied.push_back(png);
      return base::Error();
    };
    return o;
  }
  // Creates the chat and shows it, which draws it and thereby starts the loads of visible
  // pictures. Cwd is the base for relative addresses. Called again, it replaces the previous chat.
  void make(Rows rows, Options o) {
    chat = Chat::New(std::move(o));
    chat->Cwd = "/work/proj";
    chat->SetMessages(List(std::move(rows)));
    // Toasts are drawn next to the chat so that says() can find their titles among the
    // accessibility nodes.
    w.show([this](ui::Context& c) {
      chat->View(c);
      kit::Toasts(c);
    });
  }
  // Some element's name holds the text (a toast's title).
  bool says(const std::string& text) {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label.find(text) != std::string::npos) return true;
    return false;
  }
  // Placeholders carry the same role and name as loaded pictures, so this finds both. Telling them
  // apart takes the cache entry.
  std::vector<platform::AccessNode> pictures() { return w.nodes(ui::RoleImage, "pasted image"); }
  std::vector<std::pair<float, float>> sizes() {
    std::vector<std::pair<float, float>> out;
    for (const auto& n : pictures()) out.push_back({float(n.Bounds.W), float(n.Bounds.H)});
    return out;
  }
};

TEST(ImageSizes, TilesLightboxAndFileNames) {
  struct Tile {
    float w, h, ww, wh;
  };
  // A tile fits into 240 × 160 with its proportions kept and is never enlarged. 100 × 400 scales
  // by 160 / 400 = 0.4 to 40 × 160; 1000 × 100 scales by 0.24 to 240 × 24; 100 × 50 already fits.
  for (Tile t : {Tile{1200, 800, 240, 160}, Tile{100, 400, 40, 160}, Tile{100, 50, 100, 50}, Tile{1000, 100, 240, 24}}) {
    auto [w, h] = tileSize(t.w, t.h);
    EXPECT_FLOAT_EQ(w, t.ww) << t.w << "x" << t.h;
    EXPECT_FLOAT_EQ(h, t.wh) << t.w << "x" << t.h;
  }
  // The expected sizes leave 128 of the window's width and 96 of its height free. Here the width
  // limits: 1000 - 128 = 872, half of it high. In the next case the height does: 900 - 96 = 804,
  // and 804 * 4 / 3 = 1072.
  auto [lw, lh] = lightboxSize(2000, 1000, 1000, 700);
  EXPECT_FLOAT_EQ(lw, 872);
  EXPECT_FLOAT_EQ(lh, 436);
  auto [bw, bh] = lightboxSize(4000, 3000, 1440, 900);
  EXPECT_FLOAT_EQ(bw, 1072);
  EXPECT_FLOAT_EQ(bh, 804);
  auto [sw, sh] = lightboxSize(300, 200, 1000, 700);
  EXPECT_EQ(std::make_pair(sw, sh), std::make_pair(300.0f, 200.0f)) << "never enlarged";
  // The extension comes from the known types, with or without the "image/" prefix. Others,
  // including "image/jpg" and a missing type, fall back to png.
  const std::pair<std::optional<std::string>, std::string> names[] = {
      {"image/jpeg", "image.jpg"}, {"image/jpg", "image.png"}, {"image/svg+xml", "image.svg"}, {"image/webp", "image.webp"},
      {"gif", "image.gif"},        {"image/x-icon", "image.png"},  {std::nullopt, "image.png"}};
  for (const auto& [type, name] : names) EXPECT_EQ(imageFileName(type), name) << type.value_or("none");
}

TEST_F(ChatImages, MarkdownImageAddresses) {
  make({}, opts());
  // A relative path is joined to Cwd and goes through FileURL; http and https pass unchanged. An
  // empty result means that the address is not loaded: other schemes, bare anchors and addresses
  // without a scheme.
  const std::pair<std::string, std::string> cases[] = {
      {"shot.png", "file:///work/proj/shot.png"},
      {"https://e.com/a.png", "https://e.com/a.png"},
      {"http://e.com/a.png", "http://e.com/a.png"},
      {"//e.com/a.png", ""},
      {"#anchor", ""},
      {"ftp://e.com/a.png", ""},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(chat->markdownImageURL(src), want) << src;
}

TEST_F(ChatImages, TwoTilesOneFetchAndBothShowThePicture) {
  web.bodies["blob:1"] = PNG(120, 80);
  make({Pasted({Ref(1), Ref(1)})}, opts());
  // The references give no size, so tiles start as 96 × 96 squares. One queued result then serves
  // both, because they share the cache entry of their address.
  EXPECT_EQ(sizes(), (std::vector<std::pair<float, float>>{{96, 96}, {96, 96}})) << "loading placeholders";
  ASSERT_TRUE(ui.runOne());
  w.settle();
  EXPECT_EQ(web.count("blob:1"), 1);
  auto shown = pictures();
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& n : shown) EXPECT_EQ(n.Bounds.W, 96);
  EXPECT_EQ(chat->Images().entries.at("blob:1").bmp->w, 120);
}

// A picture is fetched and decoded in the background, also without Update;
// its result waits for the UI thread, where the runner hands it over.
TEST_F(ChatImages, ResultsWaitForTheUIThread) {
  web.bodies["blob:1"] = PNG(120, 80);
  Options o = opts();
  // Without Update the runner's own post function is the only way to the queue.
  o.Update = nullptr;
  // The fetch waits until the first frames are over.
  std::promise<void> gate;
  // Shared, because the lambda is stored in a std::function and must be copyable, which a plain
  // future is not.
  std::shared_future<void> open = gate.get_future().share();
  o.Fetch = [open, inner = web.fetch()](const base::Context& ctx, const std::string& url) {
    open.wait();
    return inner(ctx, url);
  };
  make({Pasted({Ref(1)})}, o);
  EXPECT_TRUE(chat->Images().entries.at("blob:1").loading);
  gate.set_value();
  // Looks at the queue without running it, so the result is known to have arrived while the entry
  // must still be loading.
  ASSERT_TRUE(testkit::Eventually([&] {
    std::lock_guard l(ui.mu);
    return !ui.q.empty();
  })) << "nothing was handed to the UI thread";
  EXPECT_EQ(web.count("blob:1"), 1);
  // Draws further frames with the result still queued. They must not pick it up by themselves.
  w.settle();
  EXPECT_TRUE(chat->Images().entries.at("blob:1").loading) << "the result was applied off the UI thread";
  EXPECT_FALSE(chat->Images().entries.at("blob:1").bmp);
  ASSERT_TRUE(ui.runOne());
  w.settle();
  EXPECT_FALSE(chat->Images().entries.at("blob:1").loading);
  ASSERT_TRUE(chat->Images().entries.at("blob:1").bmp);
  EXPECT_EQ(chat->Images().entries.at("blob:1").bmp->w, 120);
  EXPECT_EQ(pictures().size(), 1u);
}

// A chat that goes while its picture loads ends the fetch, drops its
// result and lets go of what the fetch held.
TEST_F(ChatImages, EndsWhileItsLoadRuns) {
  std::promise<void> entered;
  // Lives as long as some copy of the fetch function does; the weak pointer shows when the last
  // copy is gone.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> ended{false};
  Options o = opts();
  o.Fetch = [&entered, &ended, held](const base::Context& ctx, const std::string&) -> std::pair<std::string, base::Error> {
    entered.set_value();
    // Blocks until the chat ends the context, so the load is certain to be running when the chat
    // is destroyed.
    ctx.Wait();
    ended = true;
    return {"", ctx.Err()};
  };
  // Leaves the lambda as the only owner. The options are moved into make below for the same
  // reason: a copy left here would keep the value alive.
  held.reset();
  make({Pasted({Ref(1)})}, std::move(o));
  entered.get_future().wait();
  // The previous view calls into the chat, so it is replaced before the chat goes.
  w.show([](ui::Context&) {});
  chat.reset();  // ends the fetch's context and waits for it
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(watch.expired());
  std::lock_guard l(ui.mu);
  EXPECT_TRUE(ui.q.empty()) << "a result was delivered after the chat went";
}

TEST_F(ChatImages, ToolCallPicturesShowWhileClosed) {
  web.bodies["blob:1"] = PNG(1200, 800);
  auto call = Call("custom_tool", R"({"arg":"shot"})");
  call.Images = {Ref(1)};
  make({UserRow("u", "go"), ToolRow("c1", std::move(call))}, opts());
  auto head = w.nodes(ui::RoleButton, transcript::ToolDisplayName("custom_tool"));
  ASSERT_EQ(head.size(), 1u) << "pictures make the card openable";
  // The card is closed and is never opened here, yet the picture must load and show at its tile
  // size, 1200 × 800 scaled to 240 × 160.
  EXPECT_FALSE(head[0].States & platform::AccessExpanded);
  ASSERT_TRUE(ui.runOne());
  w.settle();
  EXPECT_EQ(sizes(), (std::vector<std::pair<float, float>>{{240, 160}})) << "the strip of a closed card";
}

TEST_F(ChatImages, PlaceholdersWithoutASource) {
  make({Pasted({Ref(1, 1000, 100), Ref(2), Ref(3, 50, 100)})}, opts(false));
  // Without an address the placeholder is 56 high and as wide as the stated proportions ask: 50 ×
  // 100 gives 28. 1000 × 100 would give 560 and is capped at 140; an unknown size gives 84.
  EXPECT_EQ(sizes(), (std::vector<std::pair<float, float>>{{140, 56}, {84, 56}, {28, 56}}));
}

TEST_F(ChatImages, AFailedPictureStaysAPlaceholderAndIsNotFetchedAgain) {
  make({Pasted({Ref(404)})}, opts());
  ASSERT_TRUE(ui.runOne());
  // Each frame looks the picture up again. The failed entry must answer those lookups without a
  // new request.
  for (int i = 0; i < 5; ++i) {
    w.t->Frame();
    w.settle();
  }
  EXPECT_EQ(web.count("blob:404"), 1);
  EXPECT_TRUE(chat->Images().entries.at("blob:404").failed);
  EXPECT_EQ(sizes(), (std::vector<std::pair<float, float>>{{96, 96}}));
}

TEST(ImageCache, DrawnPicturesAreNeverEvicted) {
  // The load hook only records the address, so a load stays pending until the test calls complete.
  imageCache c;
  std::vector<std::string> loads;
  c.load = [&](const std::string& url) { loads.push_back(url); };
  c.budget = 100;
  // Only the dimensions are set, since the cache counts w * h: 8 × 8 is 64.
  auto bmp = [](int w, int h) {
    auto b = std::make_shared<ui::Bitmap>();
    b->w = w;
    b->h = h;
    return b;
  };
  c.frame = 1;
  c.get("a");
  c.get("b");
  c.complete("a", bmp(8, 8));  // 64
  c.complete("b", bmp(8, 8));  // 128: over, but a was looked up this frame
  EXPECT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.pixels, 128);
  // Next frame only b is drawn; a new load evicts a, the least recent.
  c.frame = 2;
  c.get("b");
  c.get("c");
  // Adds 16 to 128, which makes 144 and is over the budget of 100. b and c were looked up in this
  // frame, so a goes and 80 remains. No data was given for a, so its whole entry is removed.
  c.complete("c", bmp(4, 4));
  EXPECT_EQ(c.entries.count("a"), 0u);
  EXPECT_EQ(c.pixels, 80);
  EXPECT_EQ(loads, (std::vector<std::string>{"a", "b", "c"}));
  // A failed load keeps its entry and is not loaded again.
  c.get("d");
  c.complete("d", nullptr);
  auto [b, failed] = c.get("d");
  EXPECT_TRUE(failed);
  EXPECT_EQ(loads.size(), 4u);
}

// Pictures count their smaller levels. One not looked up for kKeepFrames
// frames, or the least recent over the pixel budget, gives up its pixels and
// keeps its data: looked up again it is taken back while something still
// holds it, else decoded again (not fetched). Past the data budget the least
// recent entries go altogether.
TEST(ImageCache, PixelsGoTheirDataStays) {
  imageCache c;
  std::vector<std::string> loads, decodes;
  c.load = [&](const std::string& url) { loads.push_back(url); };
  // Decoding has a hook of its own, so the test can tell a picture decoded from kept data from one
  // fetched again.
  c.decode = [&](const std::string& url, std::shared_ptr<const std::vector<uint8_t>>) { decodes.push_back(url); };
  c.budget = 200;
  auto data = [](size_t n) { return std::make_shared<const std::vector<uint8_t>>(n, uint8_t(0)); };
  c.get("a");
  auto a = Decode(PNG(8, 8));
  ASSERT_TRUE(a);
  c.complete("a", a, data(10));
  EXPECT_EQ(c.pixels, 64);
  EXPECT_EQ(c.dataBytes, 10);
  a->smaller(4);  // drawn at a quarter: levels of 4 × 4 and 2 × 2
  // Levels made while drawing are counted when the frame advances: 64 + 16 + 4 = 84.
  c.nextFrame();
  EXPECT_EQ(c.pixels, 84);
  for (int64_t i = 0; i < imageCache::kKeepFrames + 5; i++) {
    c.get("a");
    c.nextFrame();
  }
  ASSERT_TRUE(c.entries.at("a").bmp) << "a picture looked up every frame stays";
  // Pins the limit: after kKeepFrames frames without a lookup the pixels are still there, and the
  // next frame drops them.
  for (int64_t i = 0; i < imageCache::kKeepFrames; i++) c.nextFrame();
  ASSERT_TRUE(c.entries.at("a").bmp);
  c.nextFrame();
  EXPECT_FALSE(c.entries.at("a").bmp);
  EXPECT_EQ(c.pixels, 0);
  EXPECT_EQ(c.dataBytes, 10);
  // Still held (as by a frame being drawn): taken back as it is.
  EXPECT_EQ(c.get("a").first, a);
  EXPECT_EQ(c.pixels, 84);
  EXPECT_TRUE(decodes.empty());
  for (int64_t i = 0; i <= imageCache::kKeepFrames + 1; i++) c.nextFrame();
  ASSERT_FALSE(c.entries.at("a").bmp);
  // Gives up the last owner of the bitmap, so the cache cannot take it back and has to decode.
  a.reset();
  EXPECT_EQ(c.get("a"), std::make_pair(std::shared_ptr<ui::Bitmap>(), false));
  EXPECT_TRUE(c.entries.at("a").loading);
  c.get("a");
  EXPECT_EQ(decodes, std::vector<std::string>{"a"}) << "one decode however often it is looked up";
  EXPECT_EQ(loads, std::vector<std::string>{"a"});
  a = Decode(PNG(8, 8));
  // Completed without data, as after a decode. The 10 bytes kept from the fetch must survive.
  c.complete("a", a);
  EXPECT_EQ(c.pixels, 64);
  EXPECT_EQ(c.dataBytes, 10);

  // Over the pixel budget the least recent picture not in this frame lets
  // its pixels go, then its data past the data budget.
  c.nextFrame();
  c.get("b");
  c.complete("b", Decode(PNG(10, 10)), data(20));
  EXPECT_EQ(c.pixels, 164);
  c.nextFrame();
  c.get("c");
  // 164 + 81 = 245 is over 200. a was looked up longest ago, so its 64 go, leaving 181, while its
  // data still counts: 10 + 20 + 30 = 60.
  c.complete("c", Decode(PNG(9, 9)), data(30));
  EXPECT_FALSE(c.entries.at("a").bmp);
  EXPECT_TRUE(c.entries.at("b").bmp);
  EXPECT_TRUE(c.entries.at("c").bmp);
  EXPECT_EQ(c.pixels, 181);
  EXPECT_EQ(c.dataBytes, 60);
  // The data budget is applied when the frame advances. Dropping a brings 60 down to 50, which
  // just fits; the pixel count stays, as a had none left.
  c.dataBudget = 50;
  c.nextFrame();
  EXPECT_EQ(c.entries.count("a"), 0u);
  EXPECT_EQ(c.dataBytes, 50);
  EXPECT_EQ(c.pixels, 181);
  c.get("a");
  EXPECT_EQ(loads, (std::vector<std::string>{"a", "b", "c", "a"})) << "an entry gone is fetched again";
}

// A picture out of sight long enough gives up its pixels; shown again it is
// decoded again from the data kept, without a fetch, its tile keeping its
// size meanwhile, and draws the same pixels.
TEST_F(ChatImages, ADroppedPictureDecodesAgainAndDrawsTheSamePixels) {
  web.bodies["blob:1"] = PNG(1200, 800);
  // Copies the frame's pixels, since later frames are compared with this one.
  auto shot = [&] {
    const auto& pix = w.host().img.Image.Pix;
    return std::vector<uint8_t>(pix.begin(), pix.end());
  };
  struct Case {
    const char* name;
    // A function, because the rows are needed twice: for the first showing and for the return of
    // the picture.
    std::function<Rows()> rows;
  } cases[] = {
      {"a pasted picture", [] { return Rows{Pasted({Ref(1)})}; }},
      {"a tool call's picture",
       [] {
         auto call = Call("custom_tool", R"({"arg":"shot"})");
         call.Images = {Ref(1)};
         return Rows{UserRow("u", "go"), ToolRow("c1", std::move(call))};
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    make(k.rows(), opts());
    ASSERT_TRUE(ui.runOne());
    w.settle();
    w.t->Frame();
    const std::vector<uint8_t> before = shot();
    const auto shown = sizes();
    ASSERT_EQ(shown.size(), 1u);
    // Looks the entry up on each call, so every check sees its present state.
    const auto& entry = [&]() -> const imageEntry& { return chat->Images().entries.at("blob:1"); };
    ASSERT_TRUE(entry().bmp);
    EXPECT_GT(entry().bmp->levels.size(), 0u) << "the tile is drawn from a smaller level";
    EXPECT_GT(chat->Images().pixels, 1200 * 800) << "the levels count";

    chat->SetMessages(List({UserRow("u2", "no picture here")}));
    // Runs kKeepFrames + 2 frames without the picture, enough to pass the limit after which its
    // pixels go.
    for (int64_t i = 0; i <= imageCache::kKeepFrames + 1; i++) w.t->Frame();
    ASSERT_FALSE(entry().bmp);
    EXPECT_TRUE(entry().data);
    EXPECT_EQ(chat->Images().pixels, 0);
    EXPECT_TRUE(entry().gone.expired()) << "nothing else holds the pixels";

    chat->SetMessages(List(k.rows()));
    w.t->Frame();
    EXPECT_TRUE(entry().loading);
    EXPECT_EQ(sizes(), shown) << "the placeholder takes the picture's place";
    EXPECT_FALSE(shot() == before) << "a placeholder while decoding: the frames show the picture itself";
    // The decode also runs in the background and delivers through the queue, like a fetch.
    ASSERT_TRUE(ui.runOne());
    w.settle();
    w.t->Frame();
    EXPECT_EQ(web.count("blob:1"), 1) << "decoded from the kept data";
    ASSERT_TRUE(entry().bmp);
    const std::vector<uint8_t> after = shot();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before) << "the picture draws as before";
    chat.reset();
    std::lock_guard l(web.mu);
    // The next case uses the same address with a new chat and again expects exactly one request.
    web.hits.clear();
  }
}

TEST_F(ChatImages, LightboxStepsWrapsAndCloses) {
  web.bodies["blob:1"] = PNG(2000, 1000);
  web.bodies["blob:2"] = PNG(300, 200);
  web.bodies["blob:3"] = PNG(300, 200);
  make({AgentRow("a", "x")}, opts());
  chat->OpenLightbox({Ref(1), Ref(2), Ref(3)}, 0);
  w.settle();
  ASSERT_TRUE(ui.runOne());
  w.settle();
  auto img = w.node(ui::RoleImage, "pasted image");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Bounds.W, 872);
  EXPECT_EQ(img->Bounds.H, 436);
  EXPECT_TRUE(w.node(ui::RoleButton, "Next image"));
  EXPECT_TRUE(w.node(ui::RoleButton, "Download image"));
  // Stepping wraps at both ends: Left from index 0 goes to 2, and Right from 2 goes back to 0.
  const std::pair<platform::Key, int> steps[] = {
      {platform::keys::Left, 2}, {platform::keys::Right, 0}, {platform::keys::Right, 1}, {platform::keys::Right, 2},
      {platform::keys::Right, 0}};
  for (auto [key, want] : steps) {
    w.key(key);
    EXPECT_EQ(chat->Lightbox()->index, want);
  }
  w.clickNode(ui::RoleButton, "Previous image");
  EXPECT_EQ(chat->Lightbox()->index, 2);
  w.key(platform::keys::Escape);
  EXPECT_FALSE(chat->Lightbox());
  // One picture: no arrows, no stepping buttons, no counter.
  chat->OpenLightbox({Ref(2)}, 0);
  w.settle();
  EXPECT_FALSE(w.node(ui::RoleButton, "Next image"));
  EXPECT_FALSE(w.node(ui::RoleButton, "Previous image"));
  w.key(platform::keys::Right);
  EXPECT_EQ(chat->Lightbox()->index, 0);
  w.clickNode(ui::RoleButton, "Close");
  EXPECT_FALSE(chat->Lightbox());
}

TEST_F(ChatImages, CopyPutsPNGBytes) {
  const std::string png = PNG(40, 30), jpeg = JPEG(40, 30);
  web.bodies["blob:png"] = png;
  web.bodies["blob:jpeg"] = jpeg;
  make({}, opts());
  // Runs the menu item and its one queued result. The outer optional tells whether the callback
  // ran, the inner error whether it failed, so "r && !*r" means finished without an error.
  auto run = [&](const std::string& url) {
    std::optional<base::Error> result;
    chat->copyImageItem(url).Try([&](base::Error e) { result = e; });
    EXPECT_TRUE(ui.runOne());
    return result;
  };
  auto r = run("blob:png");
  ASSERT_TRUE(r && !*r);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], png) << "a PNG passes unchanged";
  r = run("blob:jpeg");
  ASSERT_TRUE(r && !*r);
  ASSERT_EQ(copied.size(), 2u);
  ASSERT_EQ(copied[1].substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto fromPNG = Decode(copied[1]), fromJPEG = Decode(jpeg);
  ASSERT_TRUE(fromPNG && fromJPEG);
  // Compared with the decoded JPEG, because converting to PNG loses nothing more.
  EXPECT_EQ(fromPNG->img->Pix, fromJPEG->img->Pix) << "the same pixels as the JPEG decodes to";
  r = run("blob:missing");
  ASSERT_TRUE(r && *r) << "a failed fetch is reported to the menu";
  EXPECT_EQ(copied.size(), 2u) << "nothing on the clipboard";
  EXPECT_EQ(chat->copyImageItem("x").FailedLabel, "Couldn't copy image");
}

// Points HOME at a temporary folder for one test, with a download folder configured in it. The
// environment belongs to the whole process, so the destructor puts HOME back.
struct tempHome {
  fs::path dir;
  std::string old;
  tempHome() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/chat-images-XXXXXX";
    dir = ::mkdtemp(tmpl);
    if (const char* h = std::getenv("HOME")) old = h;
    ::setenv("HOME", dir.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(dir / ".config");
    // The configured folder contains both $HOME and a space, so finding it takes expanding the one
    // and keeping the other.
    std::ofstream(dir / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Saved pictures\"\n";
    fs::create_directories(dir / "Saved pictures");
  }
  ~tempHome() {
    ::setenv("HOME", old.c_str(), 1);
    // With an error code remove_all reports failure instead of throwing, which must not happen in
    // a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A file that cannot be opened reads as an empty string, so a missing download fails the
// comparison with its expected bytes.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ChatImages, DownloadTakesTheNextFreeNameAndFollowsNoLink) {
  tempHome home;
  const fs::path dl = home.dir / "Saved pictures";
  std::ofstream(dl / "image.jpg") << "one";
  std::ofstream(dl / "image (1).jpg") << "two";
  // A planted link under the next name must not be written through.
  const fs::path target = home.dir / "elsewhere";
  // The target does not exist, so the link dangles. A check that follows links would take the name
  // for free, and writing there would create the target. The name must count as taken, which leads
  // on to "image (3).jpg".
  fs::create_symlink(target, dl / "image (2).jpg");
  const std::string jpeg = JPEG(16, 16);
  web.bodies["blob:7"] = jpeg;
  make({}, opts());
  chat->downloadImage(Ref(7, {}, {}, "image/jpeg"));
  ASSERT_TRUE(ui.runOne());
  w.settle();
  EXPECT_EQ(slurp(dl / "image (3).jpg"), jpeg);
  EXPECT_FALSE(fs::exists(target)) << "the link was not followed";
  EXPECT_EQ(slurp(dl / "image.jpg"), "one");
  EXPECT_TRUE(says("Saved image (3).jpg"));
  struct stat st;
  ASSERT_EQ(::stat((dl / "image (3).jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A download that fails says so and leaves nothing behind: the picture
// not fetched, or a name that cannot be probed for another reason than
// being taken (the download folder is a file), which ends the search for a
// free name instead of trying the next one for ever.
TEST_F(ChatImages, FailedDownloadSaysSoAndWritesNothing) {
  struct Case {
    const char* name;
    bool fetched, folderIsAFile;
  };
  for (const Case tc : {Case{"not fetched", false, false}, Case{"folder is a file", true, true}}) {
    SCOPED_TRACE(tc.name);
    tempHome home;
    const fs::path dl = home.dir / "Saved pictures";
    if (tc.folderIsAFile) {
      fs::remove(dl);
      std::ofstream(dl) << "not a folder";
    }
    // The table outlives a case, so the address is cleared before each one.
    web.bodies.erase("blob:9");
    if (tc.fetched) web.bodies["blob:9"] = PNG(4, 4);
    make({}, opts());
    w.wait(std::chrono::seconds(10));  // the last case's toast gone
    // Makes sure that the message found later comes from this download and not from the case
    // before.
    ASSERT_FALSE(says("Could not save image.png"));
    chat->downloadImage(Ref(9, {}, {}, "image/png"));
    ASSERT_TRUE(ui.runOne());
    w.settle();
    EXPECT_TRUE(says("Could not save image.png"));
    if (tc.folderIsAFile)
      EXPECT_EQ(slurp(dl), "not a folder");
    else
      EXPECT_TRUE(fs::is_empty(dl));
  }
}

TEST_F(ChatImages, SaveDialogPathAndCancel) {
  tempHome home;
  // Not a valid picture: a download writes the fetched bytes as they are, without decoding them.
  web.bodies["blob:5"] = "bytes";
  std::string suggested;
  std::function<void(const std::string&)> save;
  Options o = opts();
  o.SavePath = [&](const std::string& name, std::function<void(const std::string&)> s) {
    suggested = name;
    // Keeps the dialog's callback so that the test can answer it, first with an empty path for a
    // cancelled dialog and then with a file.
    save = std::move(s);
  };
  make({}, o);
  chat->downloadImage(Ref(5, {}, {}, "image/gif"));
  EXPECT_EQ(suggested, "image.gif");
  save("");
  EXPECT_EQ(web.count("blob:5"), 0) << "a cancelled dialog does nothing";
  const fs::path chosen = home.dir / "mine.gif";
  std::ofstream(chosen) << "old";
  // Unlike the download folder, where a taken name is skipped, a path from the dialog overwrites
  // the existing file.
  save(chosen.string());
  ASSERT_TRUE(ui.runOne());
  EXPECT_EQ(slurp(chosen), "bytes") << "the dialog confirmed replacing it";
}

}  // namespace
}  // namespace nadro::chat
