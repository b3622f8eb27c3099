/*
 * Checks what the Metal renderer encodes, not the pixels that result, by running it on a recording
 * device that keeps command buffers, passes, textures and layer state for inspection. A test makes
 * a fixture, renders scenes built from small ops, then reads the recorder through Rec(), which
 * Mutex() guards against other threads. Consecutive scenes usually differ by a shifted square,
 * because an unchanged scene is skipped and would commit nothing to inspect. Time and drawable
 * delivery are driven by hand, and the prefetch tests stand in for the UI thread with a queue they
 * drain themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "compat/metal/metal.h"
#include "ruvo/internal/gpu/metal/metal.h"
#include "ruvo/internal/scene/image.h"

namespace ruvo::gpu::metal {
namespace {

using compat::metal::Command;
using compat::metal::Mutex;
using compat::metal::Rec;
using scene::Color;
using scene::Op;
using scene::Rect;
using scene::Scene;

Op fill(Rect r, Color c) {
  Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  return op;
}

// The default size matches the fixture's default layer, and the opaque white clear is what shows
// up as {1, 1, 1, 1} in a recorded pass.
Scene frame(std::vector<Op> ops, int64_t w = 200, int64_t h = 100) {
  Scene s;
  s.Width = w;
  s.Height = h;
  s.Clear = {255, 255, 255, 255};
  s.Ops = std::move(ops);
  return s;
}

// Owns one layer and the renderer on it. The recording device has to be on before New runs, which
// otherwise fails with "metal: no Metal device".
struct fixture {
  void* layer = nullptr;
  std::unique_ptr<Renderer> r;
  explicit fixture(double w = 200, double h = 100) {
    compat::metal::UseRecordingDevice(true);
    layer = compat::metal::NewLayer(w, h);
    auto [rr, err] = New(static_cast<id>(layer));
    // A non-fatal check, since gtest's ASSERT macros return from the function and can't be used in
    // a constructor. After a failure r may be null, which the destructor allows for.
    EXPECT_FALSE(err) << err.Message();
    r = std::move(rr);
  }
  ~fixture() {
    // The renderer goes before the layer it was created on.
    if (r) r->Release();
    release(layer);
  }
  // Takes Mutex() itself, so the tests call it outside their own lock scopes.
  size_t committed() {
    std::lock_guard lock(Mutex());
    return Rec().committed.size();
  }
  // Needs at least one committed buffer, as back() on an empty vector is undefined. The shared
  // pointer keeps the buffer readable after later frames are committed.
  std::shared_ptr<compat::metal::CommandBuffer> last() {
    std::lock_guard lock(Mutex());
    return Rec().committed.back();
  }
  std::shared_ptr<compat::metal::Layer> metalLayer() { return compat::metal::LayerOf(r->Layer()); }
};

TEST(New, Failures) {
  ASSERT_FALSE(load()) << load().Message();
  compat::metal::UseRecordingDevice(false);
  void* layer = compat::metal::NewLayer(10, 10);
  // Both rows run with the device off, so the first also fixes the order of the checks: a null
  // layer is reported before the lack of a device.
  struct row {
    id layer;
    std::string want;
  } rows[] = {{nullptr, "metal: no layer"}, {static_cast<id>(layer), "metal: no Metal device"}};
  for (auto& r : rows) {
    auto [rr, err] = New(r.layer);
    EXPECT_EQ(rr, nullptr);
    EXPECT_EQ(err.Message(), r.want);
  }
  release(layer);
}

TEST(Render, LayerSetUpAndUnchangedFrames) {
  fixture f;
  auto ml = f.metalLayer();
  ASSERT_TRUE(ml);
  {
    std::lock_guard lock(Mutex());
    EXPECT_EQ(ml->pixelFormat, 80u);
    EXPECT_FALSE(ml->framebufferOnly);
    EXPECT_EQ(ml->autoresizing, 18u);
    EXPECT_FALSE(ml->opaque);
    EXPECT_NE(ml->superlayer, nullptr);
  }
  // Nothing to draw: no GPU work at all.
  EXPECT_FALSE(f.r->Render(frame({}, 0, 100)));
  EXPECT_EQ(f.committed(), 0u);

  Scene s = frame({fill({10, 10, 50, 20}, {255, 0, 0, 255})});
  // The scale reaches the layer but doesn't multiply the drawable: a 200 by 100 scene at scale 2
  // still gets a 200 by 100 drawable.
  s.Scale = 2;
  ASSERT_FALSE(f.r->Render(s));
  ASSERT_EQ(f.committed(), 1u);
  {
    std::lock_guard lock(Mutex());
    EXPECT_EQ(ml->drawableW, 200u);
    EXPECT_EQ(ml->drawableH, 100u);
    EXPECT_EQ(ml->scale, 2);
    EXPECT_EQ(ml->frame, (std::array<double, 4>{0, 0, 200, 100}));
    EXPECT_EQ(ml->presented.size(), 1u);
  }
  auto cb = f.last();
  ASSERT_EQ(cb->passes.size(), 1u);
  EXPECT_EQ(cb->passes[0].load, 2u);  // a whole frame is cleared first
  EXPECT_EQ(cb->passes[0].clear, (std::array<double, 4>{1, 1, 1, 1}));

  // The same scene again: no command buffer, nothing presented.
  int64_t buffers = Rec().commandBuffers;
  ASSERT_FALSE(f.r->Render(s));
  EXPECT_EQ(f.committed(), 1u);
  // Compared apart from committed(), which would miss a buffer that was created and then dropped.
  EXPECT_EQ(Rec().commandBuffers, buffers);
  // rfind from position 0 can match only at the start, so 0 means the text begins with
  // "unchanged"; anything else gives npos.
  EXPECT_EQ(f.r->FrameInfo().rfind("unchanged", 0), 0u) << f.r->FrameInfo();

  // A hole keeps even an unchanged frame drawn, synchronously.
  Op hole = fill({0, 0, 20, 20}, {0, 0, 0, 255});
  hole.Kind = scene::KindHole;
  Scene h = frame({hole});
  ASSERT_FALSE(f.r->Render(h));
  ASSERT_FALSE(f.r->Render(h));
  // One commit for the first scene and one for each of the two identical frames with the hole.
  EXPECT_EQ(f.committed(), 3u);
  std::lock_guard lock(Mutex());
  EXPECT_TRUE(ml->presentsWithTransaction);
}

TEST(Render, PartialRedrawClearsAndScissorsTheDamage) {
  fixture f;
  // Frames that move one small square; once each drawable has a history,
  // only the damage is redrawn.
  bool partial = false;
  // Stops at the first partial frame, so last() below is that frame's buffer.
  for (int i = 0; i < 8 && !partial; i++) {
    // The blue background is the same in each frame, so the damage comes from the square alone.
    // Over eight frames it covers x 10 to 27 and y 10 to 20, well inside the bounds checked below.
    Scene s = frame({fill({0, 0, 200, 100}, {0, 0, 255, 255}), fill({float(10 + i), 10, 10, 10}, {255, 0, 0, 255})});
    ASSERT_FALSE(f.r->Render(s));
    partial = f.r->FrameInfo().rfind("redrew ", 0) == 0;
  }
  ASSERT_TRUE(partial);
  auto cb = f.last();
  // The clear texel pass, then the frame's pass, loaded.
  ASSERT_EQ(cb->passes.size(), 2u);
  EXPECT_EQ(cb->passes[0].load, 2u);
  EXPECT_EQ(cb->passes[0].target->w, 1u);
  auto& p = cb->passes[1];
  EXPECT_EQ(p.load, 1u);
  size_t scissors = 0;
  for (const Command& c : p.commands)
    if (c.kind == Command::Scissors)
      for (auto& r : c.scissors) {
        scissors++;
        EXPECT_LT(r[0] + r[2], 200u / 2);  // nothing outside the moved square's area
        EXPECT_LE(r[1] + r[3], 40u);
      }
  // Without this count, a pass with no scissor command would skip both bounds checks and still
  // succeed.
  EXPECT_GT(scissors, 0u) << "the damage is scissored";
}

TEST(Render, FailedFrameFailsEveryLaterRender) {
  for (long code : {2L, 1L}) {
    SCOPED_TRACE(code);
    fixture f;
    {
      std::lock_guard lock(Mutex());
      Rec().failCode = code;
    }
    base::Error err;
    int i = 0;
    // The square moves each time so that no frame is skipped as unchanged. The increment runs
    // after the failing call too: i = 0 and i = 1 succeed, i = 2 fails, and the loop ends with i
    // at 3.
    for (; i < 4 && !err; i++) err = f.r->Render(frame({fill({float(i), 0, 10, 10}, {255, 0, 0, 255})}));
    // The first frame's buffer is waited for by the third.
    EXPECT_EQ(i, 3);
    EXPECT_EQ(err.Message(), code == 2 ? "metal: a frame failed: Caused GPU Timeout Error"
                                       : "metal: a frame failed: Command buffer failed");
    EXPECT_EQ(f.r->TimedOut(), code == 2);
    size_t n = f.committed();
    // The error sticks: even an empty scene gets the first message back, and the commit count
    // stays at n.
    EXPECT_EQ(f.r->Render(frame({})).Message(), err.Message());
    EXPECT_EQ(f.committed(), n);
  }
}

TEST(Render, InstanceBufferCapacity) {
  // Draws n separate one-pixel squares, 100 to a row and two pixels apart, and returns how many
  // instances the bound vertex buffer has room for, or 0 if none was bound. The shift moves the
  // grid down so that successive frames differ.
  auto bound = [](fixture& f, int n, int shift) -> uint64_t {
    std::vector<Op> ops;
    for (int i = 0; i < n; i++)
      ops.push_back(fill({float(i % 100) * 2, float(i / 100) * 2 + float(shift), 1, 1}, {uint8_t(i), 0, 0, 255}));
    EXPECT_FALSE(f.r->Render(frame(ops)));
    EXPECT_EQ(f.r->Window().b.Instances.size(), size_t(n));
    const Command* c = nullptr;
    // The last vertex buffer bound wins. The pointer outlives the temporary from last() because
    // the recorder still holds the buffer.
    for (auto& cmd : f.last()->passes.back().commands)
      if (cmd.kind == Command::VertexBuffer) c = &cmd;
    return c ? c->bytes.size() / sizeof(Instance) : 0;
  };
  // The expected capacities fit half as much again as needed, with a floor of 1024: 682 gives
  // 1023, raised to 1024; 683 + 341 = 1024; 700 + 350 = 1050.
  struct row {
    int n;
    uint64_t capacity;
  } rows[] = {{682, 1024}, {683, 1024}, {700, 1050}};
  for (auto& r : rows) {
    fixture f;
    EXPECT_EQ(bound(f, r.n, 0), r.capacity) << r.n;
    // The other slot's buffer, then the first again with fewer instances:
    // the larger buffer is kept.
    bound(f, r.n, 1);
    EXPECT_EQ(bound(f, 10, 2), r.capacity) << r.n;
  }
}

TEST(Render, BlurredImagePassesComeFirst) {
  fixture f;
  std::vector<uint8_t> px(64 * 32 * 4, 200);
  auto img = scene::NewImageRGBA(64, 32, px);
  Op op;
  op.Kind = scene::KindImage;
  op.Rect = {10, 10, 64, 32};
  op.Image = img;
  op.Src = {0, 0, 64, 32};
  op.Blur = 6;
  ASSERT_FALSE(f.r->Render(frame({op})));
  auto cb = f.last();
  ASSERT_EQ(cb->passes.size(), 4u);
  scene::Backdrop bd = scene::ImageBlur(op);
  // The expected parameters of the three passes before the frame's own: the downscale, filled in
  // by hand below, then the blur along x and the blur along y.
  gpu::Pass want[3] = {{}, ImageBlurPass(bd, {1, 0}), ImageBlurPass(bd, {0, 1})};
  want[0].Origin = {int32_t(bd.Area.Min.X), int32_t(bd.Area.Min.Y)};
  // Area.Max is exclusive while Limit names the last texel inside, hence the minus one.
  want[0].Limit = {int32_t(bd.Area.Max.X - 1), int32_t(bd.Area.Max.Y - 1)};
  want[0].Down = bd.Down;
  want[0].Mode = 1;
  ASSERT_GT(bd.Radius, 0);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    auto& p = cb->passes[size_t(i)];
    // Neither cleared nor loaded first, unlike the frame's own pass checked at the end.
    EXPECT_EQ(p.load, 0u);
    const Command* bytes = nullptr;
    for (auto& c : p.commands)
      if (c.kind == Command::FragmentBytes && c.index == 0) bytes = &c;
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(bytes->bytes.size(), sizeof(gpu::Pass));
    EXPECT_EQ(std::memcmp(bytes->bytes.data(), &want[i], sizeof(gpu::Pass)), 0);
    EXPECT_EQ(p.commands.front().pipeline->fragment->name, i == 0 ? "down" : "blur");
  }
  EXPECT_EQ(cb->passes[3].load, 2u);
}

TEST(Render, ImagesShorterThanTheirSizeAreNotUploaded) {
  fixture f;
  // An 8 by 8 image needs 256 bytes. One byte short or no bytes at all leaves it out of the frame,
  // yet Render still reports no error.
  struct row {
    size_t bytes;
    bool uploaded;
  } rows[] = {{8 * 8 * 4, true}, {8 * 8 * 4 - 1, false}, {0, false}};
  for (auto& r : rows) {
    auto img = std::make_shared<scene::Image>();
    img->W = 8;
    img->H = 8;
    img->Pix.assign(r.bytes, 7);
    Op op;
    op.Kind = scene::KindImage;
    op.Rect = {0, 0, 8, 8};
    op.Image = img;
    op.Src = {0, 0, 8, 8};
    // The small square gives the frame something to draw when the image is left out, and its x (6,
    // 5, then 0) differs from row to row.
    ASSERT_FALSE(f.r->Render(frame({op, fill({float(r.bytes % 50), 60, 4, 4}, {0, 0, 0, 255})})));
    bool bound = false;
    for (auto& c : f.last()->passes.back().commands)
      if (c.kind == Command::FragmentTexture && c.index == 2 && c.texture && c.texture->w == 8) bound = true;
    EXPECT_EQ(bound, r.uploaded) << r.bytes;
  }
}

TEST(Render, TrimFreesTexturesAndTheNextFrameIsWhole) {
  fixture f;
  std::vector<uint8_t> px(8 * 8 * 4, 100);
  auto img = scene::NewImageRGBA(8, 8, px);
  Op op;
  op.Kind = scene::KindImage;
  op.Rect = {0, 0, 8, 8};
  op.Image = img;
  op.Src = {0, 0, 8, 8};
  Scene s = frame({op});
  ASSERT_FALSE(f.r->Render(s));
  // Holding the recorded texture lets its released flag be read after the renderer has let go of
  // it.
  std::shared_ptr<compat::metal::Texture> tex;
  {
    std::lock_guard lock(Mutex());
    for (auto& t : Rec().textures)
      if (t->w == 8 && t->h == 8 && t->format == 70) tex = t;
  }
  ASSERT_TRUE(tex);
  auto fire = [] { return compat::metal::FireTimers(fns().absoluteTime()); };
  // Counting from the first frame, the trim is due at 2 s. The frame drawn at 1.5 s moves it to
  // 3.5 s, so the timer firing at 2.5 s frees nothing and the one at 4 s trims.
  compat::metal::AdvanceTime(1.5);
  EXPECT_EQ(fire(), 0);
  // A frame drawn meanwhile moves the trim two seconds past it.
  ASSERT_FALSE(f.r->Render(frame({op, fill({0, 50, 5, 5}, {0, 0, 0, 255})})));
  compat::metal::AdvanceTime(1);
  EXPECT_EQ(fire(), 1);
  EXPECT_FALSE(tex->released);
  compat::metal::AdvanceTime(1.5);
  EXPECT_EQ(fire(), 1);
  EXPECT_TRUE(tex->released);
  auto ml = f.metalLayer();
  {
    std::lock_guard lock(Mutex());
    // Trimming also shrinks the layer's drawable to a single pixel; the next frame restores its
    // size.
    EXPECT_EQ(ml->drawableW, 1u);
  }
  size_t n = f.committed();
  ASSERT_FALSE(f.r->Render(s));  // unchanged, yet drawn whole again
  EXPECT_EQ(f.committed(), n + 1);
  EXPECT_EQ(f.last()->passes.back().load, 2u);
  std::lock_guard lock(Mutex());
  EXPECT_EQ(ml->drawableW, 200u);
}

TEST(Render, UnusedImagesAreSweptAfter240Frames) {
  fixture f;
  auto make = [](uint8_t v) {
    std::vector<uint8_t> px(4 * 4 * 4, v);
    return scene::NewImageRGBA(4, 4, px);
  };
  auto once = make(1), often = make(2);
  auto imageOp = [](std::shared_ptr<scene::Image> img, float x) {
    Op op;
    op.Kind = scene::KindImage;
    op.Rect = {x, 0, 4, 4};
    op.Image = img;
    op.Src = {0, 0, 4, 4};
    return op;
  };
  // Tells the two images apart by their first byte, since each is filled with one value. Returns
  // null when no texture matches.
  auto find = [](uint8_t v) {
    std::lock_guard lock(Mutex());
    for (auto& t : Rec().textures)
      if (t->w == 4 && t->format == 70 && t->pix[0] == v) return t;
    return std::shared_ptr<compat::metal::Texture>();
  };
  // Image "once" is drawn in frame 0 alone and goes unused for the 399 after it. Image "often"
  // returns at frame 200, so neither of its gaps reaches 240.
  for (int i = 0; i < 400; i++) {
    std::vector<Op> ops = {fill({float(i % 50), 50, 5, 5}, {0, 0, 0, 255})};
    if (i == 0) ops.push_back(imageOp(once, 10));
    if (i % 200 == 0) ops.push_back(imageOp(often, 20));
    ASSERT_FALSE(f.r->Render(frame(ops)));
  }
  auto a = find(1), b = find(2);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->released);
  EXPECT_FALSE(b->released);
  // A single upload, made in the one frame that drew it.
  EXPECT_EQ(a->uploads.size(), 1u);
}

TEST(Render, StopsTextureRows) {
  // The expected rows fit 512 stops to a row, rounded up: 64 × 32 = 2048 stops fill 4 rows, and 65
  // × 32 = 2080 need a fifth.
  struct row {
    int ops, stops;
    uint64_t rows;  // 0: no stops texture
  } rows[] = {{0, 0, 0}, {1, 1, 1}, {64, 32, 4}, {65, 32, 5}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.ops);
    fixture f;
    Scene s = frame({});
    for (int i = 0; i < r.ops; i++) {
      Op op = fill({float(i % 20) * 10, float(i / 20) * 10, 8, 8}, {255, 255, 255, 255});
      op.Paint = scene::PaintStops;
      op.Gradient = {0, 0, 8, 0};
      // A half-open range into the scene's shared stop list, taken before this op's stops are
      // appended. With 32 stops each, the second op gets {32, 64}.
      op.Stops = {int32_t(s.Stops.size()), int32_t(s.Stops.size()) + r.stops};
      for (int k = 0; k < r.stops; k++) s.Stops.push_back({{uint8_t(k), uint8_t(i), 0, 255}, float(k) / 32});
      s.Ops.push_back(op);
    }
    ASSERT_FALSE(f.r->Render(s));
    std::shared_ptr<const compat::metal::Texture> bound;
    for (auto& c : f.last()->passes.back().commands)
      if (c.kind == Command::FragmentTexture && c.index == 9) bound = c.texture;
    // Index 9 has a texture bound even when the scene has no stops.
    ASSERT_TRUE(bound);
    if (r.rows == 0) {
      EXPECT_EQ(bound->w, 1u);  // the empty texture
      continue;
    }
    EXPECT_EQ(bound->format, 125u);
    EXPECT_EQ(bound->w, 1024u);
    EXPECT_EQ(bound->h, r.rows);
    // The first stop's colour, straight, in the first texel.
    float first[4];
    // Sixteen bytes are one texel of four floats. The first stop is {0, 0, 0, 255}, so red reads
    // 0.0 and alpha 255 / 255 = 1.0.
    std::memcpy(first, bound->pix.data(), 16);
    EXPECT_EQ(first[3], 1.0f);
    EXPECT_EQ(first[0], 0.0f);
  }
}

TEST(Render, CanvasesAreDrawnFirstAndLiveWithTheirImage) {
  fixture f;
  auto canvas = scene::NewCanvas(16, 8);
  canvas->Scene = std::make_shared<Scene>(frame({fill({0, 0, 16, 8}, {0, 255, 0, 255})}, 16, 8));
  Op op;
  op.Kind = scene::KindImage;
  op.Rect = {20, 20, 16, 8};
  op.Image = canvas;
  op.Src = {0, 0, 16, 8};
  ASSERT_FALSE(f.r->Render(frame({op})));
  auto cb = f.last();
  ASSERT_EQ(cb->passes.size(), 2u);
  // Kept to recognise the canvas's texture in later passes and to read its released flag at the
  // end.
  auto target = cb->passes[0].target;
  EXPECT_EQ(target->w, 16u);
  EXPECT_EQ(target->format, 80u);
  EXPECT_EQ(cb->passes[0].load, 2u);
  // The frame samples the canvas's texture.
  bool sampled = false;
  for (auto& c : cb->passes[1].commands)
    if (c.kind == Command::FragmentTexture && c.index == 2 && c.texture == target) sampled = true;
  EXPECT_TRUE(sampled);
  // Unchanged canvas, changed frame: not drawn again.
  ASSERT_FALSE(f.r->Render(frame({op, fill({0, 0, 4, 4}, {0, 0, 0, 255})})));
  ASSERT_FALSE(f.last()->passes.empty());
  for (auto& p : f.last()->passes) EXPECT_NE(p.target, target);
  // Gone with its image at the sweep after it.
  canvas.reset();
  op.Image.reset();
  // Far fewer than 240 frames: a texture whose image is gone needn't wait as long as one that is
  // merely unused.
  for (int i = 0; i < 125; i++) ASSERT_FALSE(f.r->Render(frame({fill({float(i % 50), 0, 4, 4}, {0, 0, 0, 255})})));
  EXPECT_TRUE(target->released);
}

// The host's UI thread: posted work waits in a queue the test runs.
struct poster {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::function<void()>> queued;
  // May be called from the presenting thread, so mu guards the queue and the notify wakes a
  // waiting runOne.
  void post(std::function<void()> f) {
    std::lock_guard lock(mu);
    queued.push_back(std::move(f));
    cv.notify_all();
  }
  // Runs the oldest queued function on the calling thread, waiting up to ten seconds for one to
  // arrive. On a timeout the assertion records a failure and returns from here, not from the
  // calling test.
  void runOne() {
    std::function<void()> f;
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !queued.empty(); }));
      f = std::move(queued.front());
      queued.erase(queued.begin());
    }
    // Called after the lock is released, so the function can post again without deadlocking on mu.
    f();
  }
};

// Each i puts the square one pixel further right, so successive frames differ and have to be
// drawn.
Scene moved(int i) { return frame({fill({float(10 + i), 10, 10, 10}, {255, 0, 0, 255})}); }

TEST(Prefetch, PendingFrameIsFinishedWhenTheDrawableArrives) {
  fixture f;
  poster p;
  f.r->SetPost([&](std::function<void()> fn) { p.post(std::move(fn)); });
  ASSERT_FALSE(f.r->Render(moved(0)));  // synchronous: the layer was set up
  ASSERT_FALSE(f.r->Render(moved(1)));  // asynchronous; the next fetch starts
  // With nothing pending, Ready returns true and must not call its callback. When it returns
  // false, it keeps the callback to run once the pending frame is done.
  EXPECT_TRUE(f.r->Ready([] { FAIL() << "no frame is pending"; }));
  size_t committed = f.committed();
  // Fetches hang from now on. When the presenter has fetched already, the
  // next frame goes straight out and starts a fetch that hangs; frames go
  // on until one is kept pending.
  {
    std::lock_guard lock(Mutex());
    Rec().holdDrawables = true;
  }
  int woken = 0;
  bool pending = false;
  for (int i = 2; i < 4 && !pending; i++) {
    ASSERT_FALSE(f.r->Render(moved(i)));
    // The loop ends at the first false, so a single callback is registered and woken should end at
    // exactly 1.
    pending = !f.r->Ready([&] { woken++; });
  }
  ASSERT_TRUE(pending);
  size_t before = f.committed();
  // Not an exact count, since the first of these frames may have gone out with a drawable fetched
  // before the hold.
  EXPECT_GE(before, committed);
  compat::metal::ReleaseDrawables();
  p.runOne();  // the finishing, posted by the presenting thread
  EXPECT_EQ(woken, 1);
  // The kept frame is committed here, by the posted work run on this thread.
  EXPECT_EQ(f.committed(), before + 1);
  EXPECT_NE(f.last()->presented, nullptr);
  EXPECT_TRUE(f.r->Ready([] {}));
}

TEST(Prefetch, TrimDropsThePendingFrameAndWakesOnce) {
  fixture f;
  poster p;
  f.r->SetPost([&](std::function<void()> fn) { p.post(std::move(fn)); });
  ASSERT_FALSE(f.r->Render(moved(0)));
  ASSERT_FALSE(f.r->Render(moved(1)));
  {
    std::lock_guard lock(Mutex());
    Rec().holdDrawables = true;
  }
  int woken = 0;
  bool pending = false;
  for (int i = 2; i < 4 && !pending; i++) {
    ASSERT_FALSE(f.r->Render(moved(i)));
    pending = !f.r->Ready([&] { woken++; });
  }
  ASSERT_TRUE(pending);
  size_t before = f.committed();
  // Released from a second thread after a short delay, so the fetch can still be hanging while
  // this thread fires the trim timer.
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    compat::metal::ReleaseDrawables();
  });
  // Well past the two seconds after the last frame at which the trim falls due.
  compat::metal::AdvanceTime(5);
  EXPECT_EQ(compat::metal::FireTimers(fns().absoluteTime()), 1);
  release.join();
  // No posted work has been run yet, so this wake came from the trim itself.
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(f.committed(), before + 1);
  EXPECT_EQ(f.last()->presented, nullptr);  // committed unpresented
  EXPECT_TRUE(f.r->Ready([] {}));
  // The presenter's posted finishing finds nothing pending.
  {
    std::unique_lock lock(p.mu);
    // The result is ignored: if nothing is posted within two seconds, the queue is empty and the
    // loop below does nothing.
    p.cv.wait_for(lock, std::chrono::seconds(2), [&] { return !p.queued.empty(); });
  }
  while (!p.queued.empty()) p.runOne();
  // Still 1: finishing late must not call the callback a second time.
  EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace ruvo::gpu::metal
