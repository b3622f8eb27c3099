#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "internal/screens/codeview/palette.h"
#include "ruvo/ui/headless.h"

namespace nadro::codeview {
namespace {

// The advance of "0" at a size, from HarfBuzz's own shaper (at 1,000 times
// the size, as hb-shape prints whole units).
float hbAdvance(float size) {
  std::string cmd = "hb-shape /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf 0 --font-size=" +
                    std::to_string(int(size * 1000)) + " --no-glyph-names 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  char buf[256] = {};
  std::string out;
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  size_t plus = out.find('+');
  if (plus == std::string::npos) return -1;
  return std::stof(out.substr(plus + 1)) / 1000;
}

TEST(Measure, DigitAdvanceMatchesHarfBuzz) {
  metrics m;
  auto t = ruvo::ui::NewTester([&](ruvo::ui::Context& c) { m = measure(c); }, 200, 100);
  t->settle();
  float ch = hbAdvance(12), num = hbAdvance(11);
  ASSERT_GT(ch, 0) << "hb-shape did not answer";
  EXPECT_NEAR(m.ch, ch, 0.01);
  EXPECT_NEAR(m.numCh, num, 0.01);
}

}  // namespace
}  // namespace nadro::codeview
