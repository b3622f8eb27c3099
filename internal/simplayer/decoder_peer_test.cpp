#include "internal/simplayer/decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "compat/videotoolbox/bit_writer_test.h"
#include "compat/videotoolbox/videotoolbox.h"
#include "internal/simplayer/formats.h"
#include "internal/simplayer/clips_test.h"

namespace nadro::simplayer {
namespace {

using testclips::Bytes;

Bytes planes(const Frame& f) {
  Bytes b = f.YUV.Planes[0];
  b.insert(b.end(), f.YUV.Planes[1].begin(), f.YUV.Planes[1].end());
  return b;
}

FrameAllocator fresh() {
  return [](int64_t w, int64_t h) { return newFrame(w, h, false); };
}

class DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testkit::TempDir("simplayer");
    tall = new testclips::Clip(testclips::makeClip(*dir, 390, 844, 8, 60));
    wide = new testclips::Clip(testclips::makeClip(*dir, 844, 390, 3, 4));
  }
  static void TearDownTestSuite() {
    delete tall;
    delete wide;
    delete dir;
  }
  void SetUp() override {
    auto d = newDecoder();
    ASSERT_TRUE(d.ok()) << d.error().Message();
    dec = std::move(*d);
  }
  void TearDown() override {
    if (dec) dec->Close();
  }
  static testkit::TempDir* dir;
  static testclips::Clip *tall, *wide;
  std::unique_ptr<decoder> dec;
};
testkit::TempDir* DecoderTest::dir;
testclips::Clip* DecoderTest::tall;
testclips::Clip* DecoderTest::wide;

TEST_F(DecoderTest, PlanesEqualFfmpegAndSessionFollowsConfiguration) {
  ASSERT_FALSE(dec->Configure(tall->avcc));
  for (size_t i = 0; i < 4; i++) {
    Decoded d = dec->Decode(tall->frames[i], fresh());
    ASSERT_FALSE(d.err) << i << ": " << d.err.Message();
    ASSERT_TRUE(d.frame) << i;
    EXPECT_EQ(d.frame->Size(), (std::pair<int64_t, int64_t>{390, 844}));
    EXPECT_EQ(d.frame->YUV.Matrix, 1);
    EXPECT_FALSE(d.frame->YUV.FullRange);
    EXPECT_TRUE(planes(*d.frame) == tall->nv12[i]) << "frame " << i;
  }
  // The same configuration keeps the session: the next frame, which refers
  // to the pictures before it, still decodes exactly.
  ASSERT_FALSE(tall->key[4]);
  ASSERT_FALSE(dec->Configure(tall->avcc));
  EXPECT_EQ(compat::videotoolbox::LiveSessions(), 1);
  Decoded d = dec->Decode(tall->frames[4], fresh());
  ASSERT_TRUE(d.frame) << d.err.Message();
  EXPECT_TRUE(planes(*d.frame) == tall->nv12[4]);

  // A new size replaces the session; its key frame decodes at the new size.
  ASSERT_FALSE(dec->Configure(wide->avcc));
  EXPECT_EQ(compat::videotoolbox::LiveSessions(), 1);
  for (size_t i = 0; i < wide->frames.size(); i++) {
    d = dec->Decode(wide->frames[i], fresh());
    ASSERT_TRUE(d.frame) << i << ": " << d.err.Message();
    EXPECT_EQ(d.frame->Size(), (std::pair<int64_t, int64_t>{844, 390}));
    EXPECT_TRUE(planes(*d.frame) == wide->nv12[i]) << "frame " << i;
  }
  // Back to the first size: a new session, which has not seen the pictures
  // a later frame of the first clip refers to.
  ASSERT_FALSE(dec->Configure(tall->avcc));
  d = dec->Decode(tall->frames[5], fresh());
  EXPECT_FALSE(d.frame && planes(*d.frame) == tall->nv12[5]);
  dec->Close();
  EXPECT_EQ(compat::videotoolbox::LiveSessions(), 0);
}

TEST_F(DecoderTest, ConfigurationErrors) {
  Bytes twoByte = tall->avcc;
  twoByte[4] = 0xFD;
  Bytes emptySet = {1, 66, 0, 30, 0xFF, 0xE1, 0, 0, 1, 0, 1, 0x68};
  Bytes badSPS = {1, 66, 0, 30, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68};
  struct Case {
    const char* name;
    Bytes avcc;
    std::string err;
  } cases[] = {
      {"2-byte NAL lengths", twoByte, "simplayer: 2-byte NAL lengths"},
      {"zero-byte SPS", emptySet, "simplayer: empty parameter set"},
      {"SPS that does not parse", badSPS, "simplayer: format description failed (-12710)"},
      {"PPS-less", Bytes{1, 66, 0, 30, 0xFF, 0xE1, 0, 1, 0x67, 0}, "simplayer: avcC without SPS or PPS"},
  };
  for (const Case& c : cases) EXPECT_EQ(dec->Configure(c.avcc).Message(), c.err) << c.name;
  EXPECT_EQ(compat::videotoolbox::LiveSessions(), 0);
}

// A baseline SPS coding w × h macroblocks (16 × 16 pixels each).
Bytes spsOfMacroblocks(uint32_t w, uint32_t h) {
  compat::videotoolbox::BitWriter b;
  b.bits(0x67, 8);  // NAL header: SPS
  b.bits(66, 8);    // baseline
  b.bits(0, 8);     // constraint flags
  b.bits(30, 8);    // level
  b.ue(0);  // seq_parameter_set_id
  b.ue(0);  // log2_max_frame_num_minus4
  b.ue(2);  // pic_order_cnt_type
  b.ue(1);  // max_num_ref_frames
  b.bit(0);
  b.ue(w - 1);
  b.ue(h - 1);
  b.bit(1);  // frame_mbs_only
  b.bit(1);  // direct_8x8_inference
  b.bit(0);  // no cropping
  b.bit(0);  // no VUI
  return b.done();
}

// CAVLC, one slice group, deblocking control present.
const Bytes kPPS{0x68, 0xCE, 0x3C, 0x80};

// The avcC of spsOfMacroblocks(w, h) and kPPS.
Bytes avccOfMacroblocks(uint32_t w, uint32_t h) {
  const Bytes sps = spsOfMacroblocks(w, h);
  Bytes avcc{1, 66, 0, 30, 0xFF, 0xE1};
  testclips::putLength(avcc, sps.size(), 2);
  avcc.insert(avcc.end(), sps.begin(), sps.end());
  avcc.push_back(1);
  testclips::putLength(avcc, kPPS.size(), 2);
  avcc.insert(avcc.end(), kPPS.begin(), kPPS.end());
  return avcc;
}

// An IDR slice of those parameter sets: its header, then macroblocks that
// decode to something (the decoder conceals what does not).
Bytes idrSlice() {
  compat::videotoolbox::BitWriter b;
  b.bits(0x65, 8);                        // NAL header: IDR slice
  b.ue(0);                                // first_mb_in_slice
  b.ue(7);                                // I slice
  b.ue(0);                                // pic_parameter_set_id
  b.bits(0, 4);                           // frame_num
  b.ue(0);                                // idr_pic_id
  b.bit(0);                               // no_output_of_prior_pics
  b.bit(0);                               // long_term_reference
  b.ue(0);                                // slice_qp_delta 0
  b.ue(1);                                // deblocking off
  for (int i = 0; i < 512; i++) b.bit(i % 3 == 0);
  return b.done();
}

// The configuration states the coded size: one too large to show makes no
// session, so the decoder never takes memory for its pictures.
TEST_F(DecoderTest, CodedSizeIsCheckedAtConfiguration) {
  struct Case {
    uint32_t wMbs, hMbs;
    std::string err;
  } cases[] = {
      {512, 256, ""},
      {256, 512, ""},
      {513, 1, "simplayer: frame of 8208×16 pixels"},
      {1, 513, "simplayer: frame of 16×8208 pixels"},
      {512, 257, "simplayer: frame of 8192×4112 pixels"},
      {4096, 1, "simplayer: frame of 65536×16 pixels"},
  };
  for (const Case& c : cases) {
    auto d = newDecoder();
    ASSERT_TRUE(d.ok());
    base::Error e = (*d)->Configure(avccOfMacroblocks(c.wMbs, c.hMbs));
    EXPECT_EQ(e ? e.Message() : "", c.err) << c.wMbs << "x" << c.hMbs;
    EXPECT_EQ(compat::videotoolbox::LiveSessions(), c.err.empty() ? 1 : 0) << c.wMbs << "x" << c.hMbs;
    (*d)->Close();
  }
  // A refused configuration leaves the session of the one before it.
  ASSERT_FALSE(dec->Configure(tall->avcc));
  EXPECT_EQ(dec->Configure(avccOfMacroblocks(513, 1)).Message(), "simplayer: frame of 8208×16 pixels");
  Decoded d = dec->Decode(tall->frames[0], fresh());
  ASSERT_TRUE(d.frame) << d.err.Message();
  EXPECT_TRUE(planes(*d.frame) == tall->nv12[0]);
}

// A parameter set inside a frame names a picture too large to show: the
// decode fails before any picture of that size is made.
TEST_F(DecoderTest, AParameterSetInsideAFrameCannotOutgrowTheLimit) {
  ASSERT_FALSE(dec->Configure(tall->avcc));
  ASSERT_TRUE(dec->Decode(tall->frames[0], fresh()).frame);
  const int64_t largest = compat::videotoolbox::LargestPicture();
  ASSERT_LT(largest, compat::videotoolbox::kMaxPicturePixels);
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{512, 257}, {1024, 1024}}) {
    Bytes sample;
    for (const Bytes& nal : {spsOfMacroblocks(w, h), kPPS, idrSlice()}) {
      testclips::putLength(sample, nal.size(), 4);
      sample.insert(sample.end(), nal.begin(), nal.end());
    }
    Decoded d = dec->Decode(sample, fresh());
    EXPECT_FALSE(d.frame) << w << "x" << h;
    EXPECT_EQ(compat::videotoolbox::LargestPicture(), largest) << w << "x" << h << ": a picture was made";
  }
}

TEST_F(DecoderTest, NotConfigured) {
  EXPECT_EQ(dec->Decode(tall->frames[0], fresh()).err.Message(), "simplayer: not configured");
  ASSERT_FALSE(dec->Configure(tall->avcc));
  EXPECT_EQ(dec->Decode({}, fresh()).err.Message(), "simplayer: not configured");
  // A frame the decoder cannot use fails that frame only.
  Bytes junk = {0, 0, 0, 3, 0x65, 0xFF, 0xFF};
  Decoded d = dec->Decode(junk, fresh());
  EXPECT_FALSE(d.frame);
  EXPECT_TRUE(d.err);
  d = dec->Decode(tall->frames[0], fresh());
  ASSERT_TRUE(d.frame) << d.err.Message();
  EXPECT_TRUE(planes(*d.frame) == tall->nv12[0]);
}

TEST_F(DecoderTest, TurnsEqualFfmpegTranspose) {
  struct Case {
    int turns;
    const char* filter;
  } cases[] = {{1, "transpose=clock"}, {2, "hflip,vflip"}, {3, "transpose=cclock"}};
  ASSERT_FALSE(dec->Configure(tall->avcc));
  std::vector<std::unique_ptr<Frame>> decoded;
  for (const Bytes& f : tall->frames) {
    Decoded d = dec->Decode(f, fresh());
    ASSERT_TRUE(d.frame) << d.err.Message();
    decoded.push_back(std::move(d.frame));
  }
  for (const Case& c : cases) {
    const bool odd = c.turns % 2 == 1;
    const int rw = odd ? tall->h : tall->w, rh = odd ? tall->w : tall->h;
    auto want = testclips::reference(*dir, tall->path, c.filter, rw, rh);
    ASSERT_EQ(want.size(), decoded.size()) << c.filter;
    for (size_t i = 0; i < decoded.size(); i++) {
      auto dst = newFrame(rw, rh, false);
      rotateFrame(*dst, *decoded[i], c.turns);
      EXPECT_TRUE(planes(*dst) == want[i]) << c.filter << " frame " << i;
    }
  }
}

// Streams made from a real clip and then damaged (bytes changed, lengths
// changed, cut short) end in an error or give frames that hold their size;
// nothing reads or writes outside its buffers (the sanitizer runs see it).
TEST_F(DecoderTest, DamagedStreams) {
  Bytes stream;
  const auto chunk = [&](uint8_t type, const Bytes& payload) {
    testclips::putLength(stream, payload.size() + 1, 4);
    stream.push_back(type);
    stream.insert(stream.end(), payload.begin(), payload.end());
  };
  chunk(1, tall->avcc);
  for (size_t i = 0; i < tall->frames.size(); i++) chunk(tall->key[i] ? 2 : 3, tall->frames[i]);
  chunk(1, wide->avcc);
  for (size_t i = 0; i < wide->frames.size(); i++) chunk(wide->key[i] ? 2 : 3, wide->frames[i]);

  std::mt19937 rng(98);
  int frames = 0;
  for (int round = 0; round < 30; round++) {
    Bytes b = stream;
    const int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits; e++) {
      const size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0: b[at] = uint8_t(rng()); break;
        case 1: b[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 2: b.resize(at + 1); break;
        default: b.insert(b.begin() + at, uint8_t(rng())); break;
      }
    }
    auto d = newDecoder();
    ASSERT_TRUE(d.ok());
    size_t pos = 0;
    base::Error end = readChunks(
        [&](char* buf, size_t len) -> base::Result<size_t> {
          size_t n = std::min(len, b.size() - pos);
          std::memcpy(buf, b.data() + pos, n);
          pos += n;
          return n;
        },
        [&](uint8_t type, std::span<const uint8_t> payload) -> base::Error {
          if (type == 1) return (*d)->Configure(payload);
          if (type != 2 && type != 3) return {};
          Decoded r = (*d)->Decode(payload, fresh());
          if (r.frame) {
            frames++;
            auto [w, h] = r.frame->Size();
            EXPECT_FALSE(checkFrameSize(w, h));
            EXPECT_EQ(r.frame->YUV.Planes[0].size(), size_t(w * h));
            EXPECT_EQ(r.frame->YUV.Planes[1].size(), size_t((w + 1) / 2 * 2 * ((h + 1) / 2)));
          }
          return {};
        });
    EXPECT_TRUE(end) << round;
    (*d)->Close();
  }
  EXPECT_GT(frames, 0);
  EXPECT_EQ(compat::videotoolbox::LiveSessions(), 0);
}

}  // namespace
}  // namespace nadro::simplayer
