/*
 * These tests drive a terminal with kitty graphics escape sequences and check the replies it sends
 * and the images and placements it keeps. Each test writes a command to a Term, compares the
 * replies text, then reads the image store through the C API. The store and its images belong to
 * the terminal, so the tests look them up again after writing. PNG data needs a decoder installed
 * through ghostty_sys_set, which is process-wide state and has to be cleared again.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "compat/ghostty-vt/lib/base64.h"
#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

// Stays null when the terminal has no image store, because the getter then returns without writing
// to store.
GhosttyKittyGraphics Store(const Term& t) {
  GhosttyKittyGraphics store = nullptr;
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS, &store);
  return store;
}

struct Info {
  uint32_t image;
  GhosttyKittyGraphicsPlacementRenderInfo r;
  bool ok;
};

// Takes a snapshot of the placements, resolving each one to its image before asking for its
// geometry. The r part of an entry means something only when ok is true.
std::vector<Info> Placements(const Term& t) {
  std::vector<Info> out;
  GhosttyKittyGraphics store = Store(t);
  if (!store) return out;
  GhosttyKittyGraphicsPlacementIterator it = nullptr;
  ghostty_kitty_graphics_placement_iterator_new(nullptr, &it);
  ghostty_kitty_graphics_get(store, 1, &it);
  while (ghostty_kitty_graphics_placement_next(it)) {
    Info i{};
    ghostty_kitty_graphics_placement_get(it, 1, &i.image);
    // The size field has to be filled in before the call, as it tells the library which struct
    // layout the caller has.
    i.r.size = sizeof i.r;
    GhosttyKittyGraphicsImage img = ghostty_kitty_graphics_image(store, i.image);
    i.ok = img && ghostty_kitty_graphics_placement_render_info(it, img, t.t, &i.r) == 0;
    out.push_back(i);
  }
  ghostty_kitty_graphics_placement_iterator_free(it);
  return out;
}

class Graphics : public ::testing::Test {
 protected:
  void SetUp() override {
    uint64_t limit = 1 << 20;
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_IMAGE_LIMIT, &limit);
    // Cells are 10 by 20 pixels, which the placement test relies on for its pixel sizes.
    ghostty_terminal_resize(t.t, 20, 10, 10, 20);
  }
  Term t{20, 10};
};

TEST_F(Graphics, DirectTransmissionInChunksAndZlib) {
  std::string pixels(2 * 3 * 4, '\x7f');  // 2x3 RGBA
  // The 24 bytes become 32 base64 characters. The split at 16 falls on a multiple of four, so each
  // chunk decodes to 12 whole bytes.
  std::string b64 = ghostty::Base64(pixels);
  t.Write("\x1b_Ga=t,f=32,s=2,v=3,i=7,m=1;" + b64.substr(0, 16) + "\x1b\\");
  t.Write("\x1b_Gm=0;" + b64.substr(16) + "\x1b\\");
  // One reply covers both chunks, and the second chunk needs no image id.
  EXPECT_EQ(t.replies, "\x1b_Gi=7;OK\x1b\\");
  GhosttyKittyGraphicsImage img = ghostty_kitty_graphics_image(Store(t), 7);
  ASSERT_NE(img, nullptr);
  uint32_t w = 0, h = 0;
  size_t len = 0;
  ghostty_kitty_graphics_image_get(img, 3, &w);
  ghostty_kitty_graphics_image_get(img, 4, &h);
  ghostty_kitty_graphics_image_get(img, 8, &len);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(len, 24u);

  // The same as RGB, deflated.
  std::string rgb(2 * 3 * 3, '\x10');
  uLongf zn = compressBound(rgb.size());
  std::string z(zn, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &zn, reinterpret_cast<const Bytef*>(rgb.data()), rgb.size());
  // compress stores the real length in zn. Without this cut the unused tail of the compressBound
  // buffer would be sent as data.
  z.resize(zn);
  t.replies.clear();
  t.Write("\x1b_Ga=t,f=24,o=z,s=2,v=3,i=8;" + ghostty::Base64(z) + "\x1b\\");
  EXPECT_EQ(t.replies, "\x1b_Gi=8;OK\x1b\\");
  int32_t format = -1;
  ghostty_kitty_graphics_image_get(ghostty_kitty_graphics_image(Store(t), 8), 5, &format);
  EXPECT_EQ(format, GHOSTTY_KITTY_IMAGE_FORMAT_RGB);
}

TEST_F(Graphics, RefusedRequests) {
  struct Case {
    std::string in;
    std::string reply;
  } cases[] = {
      // Files, temporary files and shared memory are refused: only direct transmission.
      {"\x1b_Ga=t,t=f,i=1;" + ghostty::Base64("/etc/passwd") + "\x1b\\", "\x1b_Gi=1;EINVAL:only direct transmission is accepted\x1b\\"},
      {"\x1b_Ga=t,t=t,i=2;" + ghostty::Base64("/tmp/x.png") + "\x1b\\", "\x1b_Gi=2;EINVAL:only direct transmission is accepted\x1b\\"},
      {"\x1b_Ga=t,t=s,i=3;" + ghostty::Base64("shm") + "\x1b\\", "\x1b_Gi=3;EINVAL:only direct transmission is accepted\x1b\\"},
      {"\x1b_Ga=t,f=32,s=2,v=2,i=4;" + ghostty::Base64("short") + "\x1b\\", "\x1b_Gi=4;EINVAL:data does not match the size\x1b\\"},
      {"\x1b_Ga=t,f=32,s=1000,v=1000,i=5;AAAA\x1b\\", "\x1b_Gi=5;ENOSPC:image too large\x1b\\"},
      {"\x1b_Ga=t,f=100,i=6;" + ghostty::Base64("\x89PNG") + "\x1b\\", "\x1b_Gi=6;EINVAL:PNG could not be decoded\x1b\\"},
      {"\x1b_Ga=p,i=99\x1b\\", "\x1b_Gi=99;ENOENT:no such image\x1b\\"},
      {"\x1b_Ga=t,t=f,i=1,q=2;" + ghostty::Base64("/etc/passwd") + "\x1b\\", ""},
  };
  // A fresh terminal per case keeps replies and images of one command out of the next. The size
  // cases fail on 5 bytes against 2*2*4 = 16, and on 4,000,000 bytes against a limit of 1,048,576.
  for (auto& c : cases) {
    Term u(20, 10);
    uint64_t limit = 1 << 20;
    ghostty_terminal_set(u.t, GHOSTTY_TERMINAL_OPT_IMAGE_LIMIT, &limit);
    u.Write(c.in + "ok");
    EXPECT_EQ(u.replies, c.reply) << c.in.substr(0, 30);
    EXPECT_EQ(u.RowTrimmed(0), "ok");  // nothing of the command lands on the screen
  }
  // Chunks count against the image limit while they arrive.
  Term u(20, 10);
  uint64_t limit = 64;
  ghostty_terminal_set(u.t, GHOSTTY_TERMINAL_OPT_IMAGE_LIMIT, &limit);
  u.Write("\x1b_Ga=t,f=32,s=100,v=100,i=9,m=1;" + std::string(40, 'A') + "\x1b\\");
  u.Write("\x1b_Gm=1;" + std::string(80, 'A') + "\x1b\\");
  // Both chunks say m=1, so the refusal must come without a final chunk. They decode to 30 and 60
  // bytes, 90 in all against a limit of 64, and yield a single reply.
  EXPECT_EQ(u.replies, "\x1b_Gi=9;ENOSPC:image too large\x1b\\");
}

// Stands in for a PNG decoder: it checks four signature bytes and returns a 1x2 RGBA image, hence
// 8 bytes.
bool FakePng(void*, const GhosttyAllocator* a, const uint8_t* p, size_t n, GhosttySysImage* out) {
  if (n < 4 || std::memcmp(p, "\x89PNG", 4) != 0) return false;
  out->width = 1;
  out->height = 2;
  out->data_len = 8;
  out->data = static_cast<uint8_t*>(ghostty_alloc(a, 8));
  std::memset(out->data, 0xAB, 8);
  return true;
}

TEST_F(Graphics, PngThroughTheHostDecoderAndPlacement) {
  ASSERT_EQ(ghostty_sys_set(GHOSTTY_SYS_OPTION_DECODE_PNG, reinterpret_cast<const void*>(&FakePng)), 0);
  t.Write("\x1b[3;5H\x1b_Ga=T,f=100,i=3,c=4,r=2;" + ghostty::Base64("\x89PNG....") + "\x1b\\");
  // Cleared before the first assertion that could leave the test, so the decoder cannot leak into
  // other tests.
  ghostty_sys_set(GHOSTTY_SYS_OPTION_DECODE_PNG, nullptr);
  EXPECT_EQ(t.replies, "\x1b_Gi=3;OK\x1b\\");
  auto p = Placements(t);
  ASSERT_EQ(p.size(), 1u);
  ASSERT_TRUE(p[0].ok);
  // The cursor position 3;5 counts from one, the viewport from zero. Four columns of 10 pixels and
  // two rows of 20 give 40 by 40, while source_height comes from the decoder.
  EXPECT_EQ(p[0].r.viewport_col, 4);
  EXPECT_EQ(p[0].r.viewport_row, 2);
  EXPECT_EQ(p[0].r.pixel_width, 40u);
  EXPECT_EQ(p[0].r.pixel_height, 40u);
  EXPECT_EQ(p[0].r.grid_cols, 4u);
  EXPECT_EQ(p[0].r.source_height, 2u);
  EXPECT_TRUE(p[0].r.viewport_visible);
  // The cursor moved past the image: 4 columns right, onto its last row.
  EXPECT_EQ(t.Cursor(), (std::pair<int, int>{8, 3}));

  // Scrolling moves the placement with its row; deleting removes it.
  t.Write("\x1b[10;1H\n\n");
  // Two line feeds on the bottom row scroll by two, taking the placement from row 2 to row 0.
  p = Placements(t);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].r.viewport_row, 0);
  t.Write("\x1b_Ga=d,d=i,i=3\x1b\\");
  EXPECT_TRUE(Placements(t).empty());
}

}  // namespace
