/*
 * Exercises the loader and the message wrappers against a recording device that stands in for
 * Metal and notes what it is sent. Because load keeps its first result for the whole process, the
 * failure cases run in child processes, while the other tests begin with the helper loaded and
 * share one successful load. Those that need a device then switch the recording one on and read
 * back its records, which are guarded by a shared mutex. Objects obtained from new or create calls
 * are released by hand, and autoreleased ones live inside pool.
 */
#include "ruvo/internal/gpu/metal/call.h"

#include <gtest/gtest.h>

#include <thread>

#include "compat/metal/metal.h"
#include "compat/objc/dl.h"
#include "compat/objc/runtime.h"

namespace ruvo::gpu::metal {
namespace {

void loaded() {
  auto err = load();
  ASSERT_TRUE(err.ok()) << err.Message();
}

TEST(Load, FailuresAreRecordedOnceAndAnsweredAgain) {
  // Each row breaks one thing before load runs. want is only a prefix, because the rest of the
  // message comes from the dynamic loader; the size check below makes sure that such a rest
  // exists.
  struct row {
    const char* name;
    std::function<void()> breakIt;
    const char* want;  // the message's start
  } rows[] = {
      {"Metal missing", [] { compat::objc::HideLibrary(compat::metal::kMetalPath, true); },
       "metal: cannot load /System/Library/Frameworks/Metal.framework/Metal: "},
      {"CoreGraphics and QuartzCore missing: the first is kept",
       [] {
         // doLoad opens QuartzCore before CoreGraphics, so with both hidden the message has to
         // name QuartzCore.
         compat::objc::HideLibrary(compat::metal::kQuartzCorePath, true);
         compat::objc::HideLibrary("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics", true);
       },
       "metal: cannot load /System/Library/Frameworks/QuartzCore.framework/QuartzCore: "},
      {"device function missing",
       [] { compat::objc::RemoveSymbol(compat::metal::kMetalPath, "MTLCreateSystemDefaultDevice"); }, "metal: "},
      {"timer function missing",
       [] {
         // This symbol belongs to the second group of lookups, which starts after CoreFoundation
         // has been opened, so the row covers a failure late in doLoad.
         compat::objc::RemoveSymbol("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation",
                                    "CFRunLoopTimerCreate");
       },
       "metal: "},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    // load runs once per process, so each case runs in a child of its own.
    EXPECT_EXIT(
        {
          compat::metal::Install();
          r.breakIt();
          std::string first = load().Message();
          std::string again = load().Message();
          bool ok = first.rfind(r.want, 0) == 0 && first == again && first.size() > std::strlen(r.want);
          std::fprintf(stderr, "%s\n", first.c_str());
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(Load, WithoutTheRecordingDeviceThereIsNoDevice) {
  loaded();
  // Only the device goes away. The libraries are loaded already, so the colour space made during
  // load is still there.
  compat::metal::UseRecordingDevice(false);
  EXPECT_EQ(fns().device(), nullptr);
  EXPECT_NE(fns().srgb, nullptr);
  // A colour space that cannot be created is left null and does not make load fail, so users of
  // this field have to check it.
  EXPECT_EQ(fns().extendedSRGB, nullptr);  // no wide colour here
  compat::metal::UseRecordingDevice(true);
  id dev = fns().device();
  ASSERT_NE(dev, nullptr);
  release(dev);
  EXPECT_EQ(dev, nullptr);
}

TEST(Need, NamesTheObjectAndTheFirstMissingMessage) {
  loaded();
  compat::metal::UseRecordingDevice(true);
  id dev = fns().device();
  // An empty want stands for no error. In the last row the list goes on after nextDrawable, but
  // need returns at the first message that is not answered, so present does not appear in the
  // text.
  struct row {
    id obj;
    std::initializer_list<std::string_view> names;
    std::string want;
  } rows[] = {
      {nullptr, {"newCommandQueue"}, "metal: no Metal device"},
      {dev, {"newCommandQueue", "supportsFamily:"}, ""},
      {dev, {"newCommandQueue", "nextDrawable", "present"}, "metal: Metal device has no nextDrawable"},
  };
  for (auto& r : rows) {
    auto err = need(r.obj, "Metal device", r.names);
    EXPECT_EQ(err ? err.Message() : "", r.want);
  }
  release(dev);
}

TEST(Describe, ErrorTexts) {
  loaded();
  compat::metal::UseRecordingDevice(true);
  {
    // The records are shared state, so they are changed under their mutex, and the block gives it
    // up before any message is sent. The marker set here also occurs in the source compiled below,
    // which makes the device refuse it.
    std::lock_guard lock(compat::metal::Mutex());
    compat::metal::Rec().failCompile = "broken";
  }
  id dev = fns().device();
  // The source string and the error are autoreleased, so the error is described before this pool
  // drains.
  pool([&] {
    id err = nullptr;
    id lib = reinterpret_cast<id>(
        send(dev, "newLibraryWithSource:options:error:", nsString("fragment float4 broken() {}"), 0, &err));
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(describe(err), "program_source: error: the recording device refuses this source");
  });
  EXPECT_EQ(describe(nullptr), "unknown error");
  release(dev);
}

TEST(Pool, DrainsOnEveryWayOut) {
  loaded();
  // The count is compared with its starting value, not with zero, so pools opened elsewhere do not
  // matter. In the second case f throws, and only the destructor inside pool can bring the count
  // back.
  size_t before = objc_autoreleasePoolCount();
  pool([] { nsString("a"); });
  EXPECT_EQ(objc_autoreleasePoolCount(), before);
  EXPECT_THROW(pool([] {
                 nsString("b");
                 throw std::runtime_error("x");
               }),
               std::runtime_error);
  EXPECT_EQ(objc_autoreleasePoolCount(), before);
}

TEST(Sel, OneSelectorPerNameFromManyThreads) {
  loaded();
  std::vector<SEL> got(8);
  std::vector<std::thread> ts;
  // Eight threads ask for two names: even i gets the one ending in 0, odd i the one ending in 1.
  // got[6] must therefore equal got[0], and got[7] must equal got[1]. Each thread writes its own
  // element, so the vector needs no lock, and it is read after the joins.
  for (int i = 0; i < 8; i++) ts.emplace_back([&, i] { got[i] = sel("someMessageNobodySends:" + std::to_string(i % 2)); });
  for (auto& t : ts) t.join();
  for (int i = 0; i < 8; i++) EXPECT_EQ(got[i], got[i % 2]);
  EXPECT_NE(got[0], got[1]);
}

// Records travel through the message trampoline intact: a region upload
// lands where it says, and the pass keeps its clear colour and scissors.
TEST(Typed, RecordsReachTheDevice) {
  loaded();
  compat::metal::UseRecordingDevice(true);
  id dev = fns().device();
  id queue = sendID(dev, "newCommandQueue");
  pool([&] {
    id desc = reinterpret_cast<id>(send(cls("MTLTextureDescriptor"),
                                        "texture2DDescriptorWithPixelFormat:width:height:mipmapped:", 70, 4, 3, 0));
    send(desc, "setUsage:", 5);
    id tex = reinterpret_cast<id>(send(dev, "newTextureWithDescriptor:", desc));
    ASSERT_NE(tex, nullptr);
    // Two by two pixels of four bytes make 16 bytes, numbered 1 to 16 so that each can be
    // recognised in the texture.
    uint8_t px[2 * 2 * 4];
    for (int i = 0; i < 16; i++) px[i] = uint8_t(i + 1);
    // Bytes per row 8 over a region 2 wide at (1, 1).
    replaceRegion(tex, {1, 1, 0, 2, 2, 1}, 0, px, 8);
    // The record is held apart from the texture, so it can still be read after the texture has
    // been released.
    auto rec = compat::metal::TextureOf(tex);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->uploads, (std::vector<std::array<uint64_t, 4>>{{1, 1, 2, 2}}));
    EXPECT_EQ(rec->uploadedBytes, 16u);
    // The texture is 4 pixels wide. Pixel (1, 1) starts at byte (1 * 4 + 1) * 4 = 20 and holds the
    // first uploaded byte; the last byte of pixel (2, 2) is (2 * 4 + 2) * 4 + 3 = 43 and holds the
    // sixteenth. Pixel (0, 0) lies outside the region and stays zero.
    EXPECT_EQ(rec->pix[(1 * 4 + 1) * 4], 1);
    EXPECT_EQ(rec->pix[(2 * 4 + 2) * 4 + 3], 16);
    EXPECT_EQ(rec->pix[0], 0);
    EXPECT_EQ(send(tex, "width"), 4u);

    id cb = sendID(queue, "commandBuffer");
    id pass = sendID(fns().renderPassDescriptorClass, "renderPassDescriptor");
    id att = reinterpret_cast<id>(send(sendID(pass, "colorAttachments"), "objectAtIndexedSubscript:", 0));
    send(att, "setTexture:", tex);
    send(att, "setLoadAction:", 2);
    send(att, "setStoreAction:", 1);
    // Four different values show up any swapped or lost component when the pass is read back.
    setClearColor(att, {0.25, 0.5, 0.75, 1});
    id enc = reinterpret_cast<id>(send(cb, "renderCommandEncoderWithDescriptor:", pass));
    ASSERT_FALSE(need(enc, "render encoder", {"setScissorRects:count:", "endEncoding"}));
    mtlScissorRect sc{1, 2, 3, 1};
    // The rectangles go as a pointer and a count, so sc has to live until the call returns.
    sendTyped<void, const mtlScissorRect*, uint64_t>(enc, fns().setScissors, &sc, 1);
    // In the order of the selector's parts: the primitive type, vertex start 0, 4 vertices, 7
    // instances, base instance 9. The 7 and the 9 are checked below.
    sendTyped<void, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t>(enc, fns().drawBase, 4, 0, 4, 7, 9);
    send(enc, "endEncoding");
    send(cb, "commit");
    release(tex);
    EXPECT_TRUE(rec->released);
  });
  std::lock_guard lock(compat::metal::Mutex());
  ASSERT_EQ(compat::metal::Rec().committed.size(), 1u);
  auto& p = compat::metal::Rec().committed[0]->passes.at(0);
  EXPECT_EQ(p.load, 2u);
  EXPECT_EQ(p.clear, (std::array<double, 4>{0.25, 0.5, 0.75, 1}));
  // Scissors, draw and end, in the order they were sent.
  ASSERT_EQ(p.commands.size(), 3u);
  EXPECT_EQ(p.commands[0].scissors, (std::vector<std::array<uint64_t, 4>>{{1, 2, 3, 1}}));
  EXPECT_EQ(p.commands[1].instances, 7u);
  EXPECT_EQ(p.commands[1].base, 9u);
  EXPECT_EQ(p.commands[2].kind, compat::metal::Command::End);
  release(queue);
}

TEST(Recording, FailedCommandBufferReportsTimeOut) {
  loaded();
  compat::metal::UseRecordingDevice(true);
  {
    std::lock_guard lock(compat::metal::Mutex());
    compat::metal::Rec().failCode = 2;
  }
  id dev = fns().device();
  id queue = sendID(dev, "newCommandQueue");
  pool([&] {
    id cb = sendID(queue, "commandBuffer");
    send(cb, "commit");
    // The status and the error are read after the wait, since commit itself does not wait for the
    // work to finish.
    send(cb, "waitUntilCompleted");
    EXPECT_EQ(send(cb, "status"), 5u);
    EXPECT_EQ(send(sendID(cb, "error"), "code"), 2u);
  });
  release(queue);
  release(dev);
}

}  // namespace
}  // namespace ruvo::gpu::metal
