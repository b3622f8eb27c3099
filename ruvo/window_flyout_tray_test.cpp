// Flyouts anchored to a tray item: an item destroyed before the flyout is
// made stops its creation.
#include <gtest/gtest.h>

#include "ruvo/window_test_fixture.h"

namespace ruvo {
namespace {

class FakeTray final : public platform::Tray {
 public:
  bool gone = false;
  platform::Rect Bounds() override { return {}; }
  bool Dark() override { return false; }
  void Destroy() override { gone = true; }
  void PopUpMenu(std::shared_ptr<const platform::Menu>) override {}
  void SetActivatable(bool) override {}
  void SetID(const std::string&) override {}
  base::Error SetImage(const platform::Bytes&, bool) override { return {}; }
  void SetMenu(std::shared_ptr<const platform::Menu>) override {}
  void SetTitle(const std::string&) override {}
  void SetToolTip(const std::string&) override {}
  bool Destroyed() override { return gone; }
};

class FlyoutTrayTest : public WindowFixture {};

TEST_F(FlyoutTrayTest, ADestroyedTrayStopsTheFlyoutsCreation) {
  runReady([&] {
    auto tray = std::make_shared<FakeTray>();
    platform::Flyout f;
    f.Tray = tray;
    WindowOptions o;
    o.Width = 200, o.Height = 100;
    WindowPtr live = NewFlyout(o, f);
    ASSERT_TRUE(live->IsFlyout());
    EXPECT_EQ(be.windows.size(), 1u);
    tray->Destroy();
    try {
      NewFlyout(o, f);
      ADD_FAILURE() << "no stop";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "ruvo: NewFlyout: the tray was destroyed");
    }
    EXPECT_EQ(be.windows.size(), 1u) << "no native window for it";
    EXPECT_EQ(Windows(), (std::vector<WindowPtr>{live}));
  });
}

}  // namespace
}  // namespace ruvo
