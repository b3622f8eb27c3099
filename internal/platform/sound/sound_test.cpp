#include "internal/platform/sound/sound.h"

#include <gtest/gtest.h>

#include "compat/audio/audio.h"

namespace nadro::platform::sound {
namespace {

TEST(Data, EveryVariantIsAnMP3OfItsOwnAndOthersAreMissing) {
  std::set<std::string_view> seen;
  for (const char* kind : {"done", "request"}) {
    for (const std::string& v : logic::SoundVariants(kind)) {
      auto b = Data(kind, v);
      ASSERT_TRUE(b) << kind << "-" << v;
      EXPECT_TRUE(seen.insert(*b).second) << kind << "-" << v << " repeats another file";
      auto pcm = compat::audio::DecodeMP3(b->data(), b->size());
      ASSERT_TRUE(pcm) << kind << "-" << v;
      EXPECT_GT(pcm->seconds(), 0.1);
      EXPECT_LT(pcm->seconds(), 1.0);
    }
  }
  EXPECT_EQ(seen.size(), 8u);
  struct Case {
    const char* kind;
    const char* variant;
  };
  // Variants of the other kind, empty parts, an added extension, an already joined name and a path
  // step must each fail instead of reaching a file.
  for (Case c : {Case{"done", "knock"}, Case{"request", "chime"}, Case{"done", ""}, Case{"", "chime"},
                 Case{"done", "chime.mp3"}, Case{"done-chime", ""}, Case{"../done", "chime"}}) {
    auto b = Data(c.kind, c.variant);
    ASSERT_FALSE(b) << c.kind << "/" << c.variant;
    EXPECT_NE(b.error().Message().find("does not exist"), std::string::npos);
  }
}

struct Recorder final : nativePlayer {
  std::vector<std::pair<std::string, std::string_view>> calls;
  void play(const std::string& name, std::string_view bytes) override { calls.emplace_back(name, bytes); }
};

TEST(Player, HandsTheNamedFileToTheNativePlayerOnly) {
  auto rec = std::make_shared<Recorder>();
  Player p(rec);
  p.Play("request", "rise");
  p.Play("done", "nope");
  p.Play("request", "chime");
  ASSERT_EQ(rec->calls.size(), 1u);
  EXPECT_EQ(rec->calls[0].first, "request-rise");
  // Compares addresses, not contents: the player must pass on the very bytes Data gives, uncopied.
  EXPECT_EQ(rec->calls[0].second.data(), Data("request", "rise")->data());

  Player none(nullptr);
  none.Play("done", "chime");  // nothing to reach: no effect, no fault
}

}  // namespace
}  // namespace nadro::platform::sound
