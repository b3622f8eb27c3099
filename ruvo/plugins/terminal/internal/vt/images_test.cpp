/*
 * Runs image uploads through a real terminal and checks the placements, pixels and generations
 * that come back, then calls the PNG decoder directly at its limits. The helpers build the input:
 * one makes PNG files with libpng, the other encodes payloads as base64 for the escape sequences.
 * The terminal tests share a fixture that loads the library and creates a fresh 20 by 10 terminal
 * for each test.
 */
#include "ruvo/plugins/terminal/internal/vt/images.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/internal/vt/testing.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// Padded base64. For "M" (77) the loop emits 77 >> 2 = 19, 'T', and keeps two bits; the tail emits
// (77 << 4) & 63 = 16, 'Q', and padding gives "TQ==".
std::string b64(std::string_view s) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (unsigned char ch : s) {
    // Old bits may shift out of the top: at most 12 are pending at once, and the mask picks six of
    // them.
    v = (v << 8) | ch;
    bits += 8;
    while (bits >= 6) out += a[(v >> (bits -= 6)) & 63];
  }
  if (bits) out += a[(v << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// A PNG written by libpng: with a colour map when one is given.
std::string png(uint32_t w, uint32_t h, png_uint_32 format, const std::string& pixels, const std::string& colormap = "",
                int entries = 0) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  img.colormap_entries = png_uint_32(entries);
  png_alloc_size_t size = 0;
  const void* cm = colormap.empty() ? nullptr : colormap.data();
  // With a null buffer libpng only reports the size needed; the second call writes the file and
  // sets size to the bytes used.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, cm));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, cm));
  out.resize(size);
  return out;
}

class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::LoadReal();
    auto t = Terminal::New(20, 10, {});
    ASSERT_TRUE(t.ok());
    term = std::move(*t);
    term->SetImageLimit(10 << 20);
  }
  std::vector<Placement> placements() {
    std::vector<Placement> out;
    term->Placements([&](const Placement& p) { out.push_back(p); });
    return out;
  }
  std::unique_ptr<Terminal> term;
};

TEST_F(ImagesTest, PlacementsAndPixels) {
  std::string rgba(16, '\0');
  // Sixteen distinct values, 0 to 150, so a swapped channel or row would change the comparison
  // below.
  for (int i = 0; i < 16; i++) rgba[size_t(i)] = char(i * 10);
  // Cells become 10 by 20 pixels. The placement spans 4 columns and 2 rows, hence the expected 4 *
  // 10 = 40 and 2 * 20 = 40.
  term->Resize(20, 10, 10, 20);
  // Cursor addresses in the sequence count from one, so 3;5 is expected back as Row 2 and Col 4.
  term->Write("\x1b[3;5H\x1b_Ga=T,f=32,s=2,v=2,i=5,c=4,r=2,z=-3;" + b64(rgba) + "\x1b\\");
  auto ps = placements();
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].ImageID, 5u);
  EXPECT_EQ(ps[0].Col, 4);
  EXPECT_EQ(ps[0].Row, 2);
  EXPECT_TRUE(ps[0].Visible);
  EXPECT_EQ(ps[0].Cols, 4);
  EXPECT_EQ(ps[0].Rows, 2);
  EXPECT_EQ(ps[0].ParamCols, 4);
  EXPECT_EQ(ps[0].Width, 40);
  EXPECT_EQ(ps[0].Height, 40);
  EXPECT_EQ(ps[0].SrcW, 2);
  EXPECT_EQ(ps[0].Z, -3);

  auto [img, found] = term->Image(5);
  ASSERT_TRUE(found);
  EXPECT_EQ(img.Width, 2);
  EXPECT_EQ(img.Height, 2);
  EXPECT_EQ(img.Format, 1);
  EXPECT_EQ(img.Pixels, rgba);
  uint64_t gen = term->ImageGeneration(5);
  EXPECT_NE(gen, 0u);
  EXPECT_EQ(img.Generation, gen);
  // Sending new pixels under the same id must change the generation, which is what tells a cache
  // its copy is stale.
  term->Write("\x1b_Ga=t,f=32,s=2,v=2,i=5;" + b64(std::string(16, 'x')) + "\x1b\\");
  EXPECT_NE(term->ImageGeneration(5), gen);
  EXPECT_FALSE(term->Image(99).second);
  EXPECT_EQ(term->ImageGeneration(99), 0u);
}

TEST_F(ImagesTest, PalettedPNGArrivesAsStraightRGBA) {
  // Two colour-map entries, one half transparent: the library must receive
  // the colours unpremultiplied.
  std::string colormap = {char(200), char(100), char(50), char(128), char(0), char(0), char(255), char(255)};
  // Entry 0 is the half transparent colour, so the decoded pixels must read a, b, b, a.
  std::string indices = {0, 1, 1, 0};
  std::string file = png(2, 2, PNG_FORMAT_RGBA_COLORMAP, indices, colormap, 2);
  term->Write("\x1b_Ga=T,f=100,i=7;" + b64(file) + "\x1b\\");
  auto [img, found] = term->Image(7);
  ASSERT_TRUE(found);
  EXPECT_EQ(img.Width, 2);
  std::string a = colormap.substr(0, 4), b = colormap.substr(4, 4);
  EXPECT_EQ(img.Pixels, a + b + b + a);
}

TEST_F(ImagesTest, DecoderBounds) {
  detail::SysImage out{};
  EXPECT_FALSE(detail::DecodePNG(nullptr, nullptr, nullptr, 0, &out));
  // 10001 is the first width over the limit and 10000 the last one accepted.
  std::string wide = png(10001, 1, PNG_FORMAT_GRAY, std::string(10001, '\x7f'));
  EXPECT_FALSE(detail::DecodePNG(nullptr, nullptr, reinterpret_cast<const uint8_t*>(wide.data()), wide.size(), &out));
  std::string edge = png(10000, 1, PNG_FORMAT_GRAY, std::string(10000, '\x7f'));
  ASSERT_TRUE(detail::DecodePNG(nullptr, nullptr, reinterpret_cast<const uint8_t*>(edge.data()), edge.size(), &out));
  EXPECT_EQ(out.width, 10000u);
  EXPECT_EQ(out.data_len, 40000u);
  // Grey 0x7f spreads to equal red, green and blue, and the missing alpha becomes opaque. One row
  // gives 10000 * 4 = 40000 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), 4), std::string("\x7f\x7f\x7f\xff"));
  // The decoder was given a null allocator, so the release passes null too, with the same length.
  call<void>(Fn::free, (const void*)nullptr, (void*)out.data, out.data_len);
  // The eight signature bytes are valid, so the rejection has to come from the data after them.
  std::string junk = "\x89PNG\r\n\x1a\nnot really";
  EXPECT_FALSE(detail::DecodePNG(nullptr, nullptr, reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), &out));
}

}  // namespace
}  // namespace ruvo::plugins::terminal::vt
