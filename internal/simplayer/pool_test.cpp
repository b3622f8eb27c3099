#include "internal/simplayer/pool.h"

#include <gtest/gtest.h>

namespace nadro::simplayer {
namespace {

TEST(FramePool, HandOff) {
  framePool p;
  std::unique_ptr<Frame> shown;
  EXPECT_FALSE(p.takeFrame(shown));

  // Two frames between two takes: the first goes back to the spares, the
  // second is returned.
  auto a = p.take(4, 2, false);
  Frame* first = a.get();
  p.deliver(std::move(a));
  auto b = p.take(4, 2, false);
  Frame* second = b.get();
  EXPECT_NE(first, second);
  p.deliver(std::move(b));
  ASSERT_TRUE(p.takeFrame(shown));
  EXPECT_EQ(shown.get(), second);
  EXPECT_EQ(p.spares(), 1u);
  EXPECT_FALSE(p.takeFrame(shown));
  EXPECT_EQ(shown.get(), second);

  // A spare of the asked size and kind is reused.
  auto c = p.take(4, 2, false);
  EXPECT_EQ(c.get(), first);
  p.deliver(std::move(c));

  // The frame shown until a take stays out of the pool for one more take:
  // while retired it is never handed out again.
  ASSERT_TRUE(p.takeFrame(shown));
  EXPECT_EQ(shown.get(), first);
  EXPECT_EQ(p.spares(), 0u);
  auto d = p.take(4, 2, false);
  EXPECT_NE(d.get(), second);
  Frame* third = d.get();
  p.deliver(std::move(d));
  ASSERT_TRUE(p.takeFrame(shown));  // second retired before is now a spare
  EXPECT_EQ(shown.get(), third);
  EXPECT_EQ(p.take(4, 2, false).get(), second);
}

TEST(FramePool, SparesOfAnotherSizeOrKindAreDropped) {
  framePool p;
  std::unique_ptr<Frame> shown;
  for (int i = 0; i < 3; i++) p.deliver(newFrame(4, 2, false));  // two become spares
  EXPECT_EQ(p.spares(), 2u);
  auto f = p.take(2, 4, false);
  EXPECT_EQ(f->Size(), (std::pair<int64_t, int64_t>{2, 4}));
  EXPECT_EQ(p.spares(), 0u);
  for (int i = 0; i < 3; i++) p.deliver(newFrame(4, 2, false));
  auto r = p.take(4, 2, true);
  EXPECT_TRUE(r->IsRGBA());
  EXPECT_EQ(p.spares(), 0u);
}

}  // namespace
}  // namespace nadro::simplayer
