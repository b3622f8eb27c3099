// The per-frame readers allocate nothing: operator new is counted on the
// calling thread while a reader runs.
#include <gtest/gtest.h>

#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "testing/newcount/newcount.h"

namespace nadro::theme {
namespace {

TEST(Allocations, PerFrameReadersAllocateNothing) {
  (void)Default();  // built on first use
  const Theme& dracula = Lookup("dracula");
  const Theme& glass = Glass(dracula, 20);
  SetSansFamily("A family name longer than any short-string buffer");
  SetAppFontSize(15);
  const Theme* seen[3] = {};
  size_t inFrame = 0;
  ruvo::ui::Render(
      [&](ruvo::ui::Context& c) {
        inFrame += testkit::newcount::During([&] { seen[0] = &Of(c); });
        c.SetTheme(&dracula.UI());
        inFrame += testkit::newcount::During([&] { seen[1] = &Of(c); });
        c.SetTheme(&glass.UI());
        inFrame += testkit::newcount::During([&] { seen[2] = &Of(c); });
      },
      4, 4, 1);
  EXPECT_EQ(inFrame, 0u);
  EXPECT_EQ(seen[0], &Default());
  EXPECT_EQ(seen[1], &dracula);
  EXPECT_EQ(seen[2], &glass);

  float size = 0;
  int weight = 0;
  const std::string* family = nullptr;
  EXPECT_EQ(testkit::newcount::During([&] {
              for (int i = 0; i < 100; ++i) {
                size += FS(13);
                weight += FW(500 + i);
                family = &SansFamily();
                (void)Of(nullptr);
                (void)dracula.AgentColor("gemini");
                (void)dracula.TabColor("indigo");
              }
            }),
            0u);
  EXPECT_EQ(*family, "A family name longer than any short-string buffer");
  EXPECT_GT(size, 0);
  SetSansFamily("");  // the defaults again for the tests after this one
  SetAppFontSize(0);
  // The counter sees allocations at all.
  EXPECT_GT(testkit::newcount::During([] { (void)Lookup("dracula").CSS(); }), 0u);
}

}  // namespace
}  // namespace nadro::theme
