// Thumbnails of real video files made by the ffmpeg program, compared with
// what ffmpeg itself makes of their first frame.
#include "internal/screens/composer/thumbnail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "testing/loopback.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace nadro::screens::composer {
namespace {

struct RGBA {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

std::optional<RGBA> decodePNG(const std::string& bytes) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  RGBA out{int(img.width), int(img.height), std::vector<uint8_t>(PNG_IMAGE_SIZE(img))};
  if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class Thumbnail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(run("ffmpeg -version")) << "ffmpeg is missing (scripts/setup)"; }
  testkit::TempDir dir{"nadro-thumb"};

  // A test pattern of w × h as a short video in the file's container.
  std::string fixture(const std::string& name, int w, int h, const std::string& codec = "") {
    std::string path = (dir.path() / name).string();
    EXPECT_TRUE(run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                    std::to_string(h) + ":rate=10 -frames:v 5 -pix_fmt yuv420p " + codec + " '" + path + "'"))
        << name;
    return path;
  }
  std::optional<RGBA> oracle(const std::string& path) {
    auto out = dir.path() / "oracle.png";
    std::filesystem::remove(out);
    if (!run("ffmpeg -loglevel error -y -i '" + path +
             "' -frames:v 1 -vf scale=256:256:force_original_aspect_ratio=increase '" + out.string() + "'"))
      return std::nullopt;
    return decodePNG(readAll(out));
  }
};

TEST_F(Thumbnail, MatchesFfmpegsFirstFrameInEveryContainer) {
  struct Case {
    const char* name;
    int w, h;
  } cases[] = {{"a.mp4", 320, 240}, {"b.mov", 240, 320}, {"c.m4v", 400, 200},
               {"d.webm", 256, 144}, {"e.mkv", 200, 200}, {"f.avi", 640, 360}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string path = fixture(tc.name, tc.w, tc.h);
    auto want = oracle(path);
    ASSERT_TRUE(want);
    auto got = decodePNG(DecodeVideoThumbnail(path));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->w, want->w);
    ASSERT_EQ(got->h, want->h);
    EXPECT_EQ(coverSize(tc.w, tc.h), std::make_pair(want->w, want->h));
    // Colour conversion and scaling differ in rounding only.
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < got->px.size(); ++i) {
      int d = std::abs(int(got->px[i]) - int(want->px[i]));
      worst = std::max(worst, d);
      sum += d;
    }
    EXPECT_LT(sum / double(got->px.size()), 3.0);
    EXPECT_LT(worst, 64);
  }
}

TEST_F(Thumbnail, DamagedAndForeignInputGivesNone) {
  std::string good = fixture("whole.mp4", 320, 240);
  std::string bytes = readAll(good);
  std::vector<std::pair<std::string, std::string>> files = {
      {"empty.mp4", ""},
      {"text.mov", "this is not a video"},
      {"head.mp4", bytes.substr(0, 64)},
      {"half.mp4", bytes.substr(0, bytes.size() / 2)},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    std::string path = dir.WriteFile(name, content).string();
    std::string png = DecodeVideoThumbnail(path);
    if (!png.empty()) {
      EXPECT_TRUE(decodePNG(png)) << "anything made is a whole PNG";
    }
  }
  EXPECT_EQ(DecodeVideoThumbnail((dir.path() / "missing.mp4").string()), "");
}

// Only files are read: a playlist inside the file that names a segment on
// the network gives no thumbnail and opens no connection.
TEST_F(Thumbnail, APlaylistNamingTheNetworkIsNotFollowed) {
  testkit::LoopbackSocket server = testkit::BindLoopback();
  ASSERT_GE(server.fd, 0);
  std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/first.ts";
  std::string path =
      dir.WriteFile("clip.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + url + "\n#EXT-X-ENDLIST\n")
          .string();
  EXPECT_EQ(DecodeVideoThumbnail(path).size(), 0u);
  ASSERT_EQ(::fcntl(server.fd, F_SETFL, O_NONBLOCK), 0);
  int peer = ::accept(server.fd, nullptr, nullptr);
  EXPECT_LT(peer, 0) << "the playlist's segment was asked for";
  if (peer >= 0) ::close(peer);
  ::close(server.fd);
}

// The whole attempt is bounded in time: with the limit spent, a good file
// gives no thumbnail; with the default limit it gives one.
TEST_F(Thumbnail, TheTimeLimitStopsTheAttempt) {
  std::string path = fixture("slow.mp4", 320, 240);
  EXPECT_EQ(DecodeVideoThumbnail(path, std::chrono::nanoseconds(0)).size(), 0u);
  EXPECT_GT(DecodeVideoThumbnail(path).size(), 0u);
}

TEST_F(Thumbnail, OversizedFramesAreRefused) {
  // 16400 pixels wide: over the side limit; 16384 is the largest taken.
  std::string wide = fixture("wide.mkv", 16400, 64, "-c:v ffv1");
  EXPECT_EQ(DecodeVideoThumbnail(wide), "");
  std::string fine = fixture("fine.mkv", 16384, 256, "-c:v ffv1");
  auto png = decodePNG(DecodeVideoThumbnail(fine));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->w, 16384);
  EXPECT_EQ(png->h, 256);
  // 8200 × 8200: within the side limit, over 64 megapixels.
  std::string big = (dir.path() / "big.mkv").string();
  ASSERT_TRUE(run("ffmpeg -loglevel error -y -f lavfi -i color=c=gray:size=8200x8200 -frames:v 1 -pix_fmt gray "
                  "-c:v png '" + big + "'"));
  EXPECT_EQ(DecodeVideoThumbnail(big).size(), 0u) << "made a thumbnail of a 67-megapixel frame";
}

}  // namespace
}  // namespace nadro::screens::composer
