/*
 * Runs a table of ICC profiles through ProfileShareOfP3 and ProfileCoversP3 and checks both
 * answers for each. Usable profiles are built from known colourants; broken ones are mostly the P3
 * profile with a byte changed or its end cut off. A broken profile must give a share of exactly 0,
 * not a partial result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compat/appkit/appkit.h"
#include "testing/darwin/icc.h"

namespace {

using testkit::darwin::MatrixProfile;

// How much of P3 a monitor's primaries cover, for profiles of known
// spaces and for data that is no usable profile.
TEST(ScreenGamut, ShareOfP3FromTheProfilesColourants) {
  struct Case {
    std::string name;
    std::vector<uint8_t> icc;
    double least, most;
    bool p3;
  };
  auto p3 = testkit::darwin::DisplayP3Profile();
  // Edits a copy, so each case starts from the intact P3 profile.
  auto edited = [&](std::function<void(std::vector<uint8_t>&)> f) {
    auto c = p3;
    f(c);
    return c;
  };
  // The edited offsets follow the ICC layout: 132 bytes of header and tag count, then 12 bytes per
  // tag. So 132 + 24 is the third tag's entry, and 132 + 36 is the first byte after three entries.
  std::vector<Case> cases = {
      {"display P3", p3, 0.995, 1.0, true},
      {"sRGB", testkit::darwin::SRGBProfile(), 0.6, 0.8, false},
      // Wider than P3 on every side.
      {"Rec. 2020", MatrixProfile({0.6735, 0.2790, -0.0019}, {0.1656, 0.6753, 0.0300}, {0.1251, 0.0456, 0.7972}), 0.999,
       1.0, true},
      // Colourants listed in another order give the same triangle.
      {"P3 blue and green swapped",
       MatrixProfile({0.5151, 0.2412, -0.0010}, {0.1571, 0.0666, 0.7844}, {0.2919, 0.6922, 0.0419}), 0.995, 1.0, true},
      {"too short for a tag table", std::vector<uint8_t>(p3.begin(), p3.begin() + 131), 0, 0, false},
      {"no profile signature", edited([](auto& c) { c[36] = 'x'; }), 0, 0, false},
      {"more tags than the data holds", edited([](auto& c) { c[128] = 0x7f; }), 0, 0, false},
      {"a colourant past the end", edited([](auto& c) { c[132 + 24 + 6] = 0x7f; }), 0, 0, false},
      {"a colourant of another type", edited([](auto& c) { c[132 + 36 + 20] = 'c'; }), 0, 0, false},
      {"no blue colourant", edited([](auto& c) { c[132 + 24] = 'k'; }), 0, 0, false},
      {"a colourant with no light", MatrixProfile({0, 0, 0}, {0.2919, 0.6922, 0.0419}, {0.1571, 0.0666, 0.7844}), 0, 0,
       false},
      {"the end cut off", std::vector<uint8_t>(p3.begin(), p3.end() - 4), 0, 0, false},
  };
  for (const Case& c : cases) {
    double share = compat::appkit::ProfileShareOfP3(c.icc.data(), c.icc.size());
    EXPECT_GE(share, c.least) << c.name;
    // The slack is for a full cover, where dividing the areas may round to just above 1.
    EXPECT_LE(share, c.most + 1e-9) << c.name;
    EXPECT_EQ(compat::appkit::ProfileCoversP3(c.icc.data(), c.icc.size()), c.p3) << c.name;
  }
  EXPECT_EQ(compat::appkit::ProfileShareOfP3(nullptr, 0), 0);
}

}  // namespace
