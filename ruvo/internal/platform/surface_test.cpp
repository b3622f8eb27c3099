/*
 * Pins exact results of the platform helpers that need no window: key, modifier and text offset
 * mapping, click counting, hit rectangles, pixel buffer checks and accessibility names. The key
 * tests walk tables and add the failing input to the message. The click counting checks depend on
 * their order, because each press is measured against the one before it.
 */
#include "ruvo/internal/platform/surface.h"

#include <gtest/gtest.h>

namespace ruvo::platform {
namespace {

TEST(KeyForRune, LettersDigitsAndPunctuation) {
  struct Case {
    char32_t r;
    Key want;
  };
  // Both cases of a letter share one key, and the ends of the runs are pinned: 50 to 75 for
  // letters, 40 to 49 for digits. A shifted character such as '!' gives 0, not the key that types
  // it.
  const Case cases[] = {{'A', 50}, {'a', 50}, {'z', 75}, {'Z', 75}, {'1', 41}, {'0', 40},
                        {'9', 49}, {' ', 5},  {'\'', 34}, {',', 30}, {'-', 28}, {'.', 31},
                        {'/', 32}, {';', 33}, {'=', 29}, {'[', 35}, {'\\', 37}, {']', 36},
                        {'`', 38}, {U'\u00e9', 0}, {'!', 0}, {'\n', 0}};
  // The cast prints the code point as a number; C++20 deletes stream output of char32_t.
  for (const auto& c : cases) EXPECT_EQ(KeyForRune(c.r), c.want) << static_cast<uint32_t>(c.r);
}

TEST(MacFlagsChanged, DeviceAndGenericFlags) {
  // The high bits say that a modifier is down on either side, the low ones name the side. Once a
  // side bit is present it decides, so a key can be reported up while its generic bit is set.
  constexpr uint64_t kShift = 0x20000, kLeftShift = 0x2, kRightShift = 0x4, kCommand = 0x100000,
                     kRightCommand = 0x10, kRightControl = 0x2000, kControl = 0x40000;
  struct Case {
    uint16_t mac;
    uint64_t flags;
    FlagsChange want;
  };
  const Case cases[] = {
      {0x38, kShift, {0xE1, true}},                 // generic only: left Shift down
      {0x38, kShift | kRightShift, {0xE1, false}},  // the other side holds it
      {0x3C, kShift | kRightShift, {0xE5, true}},
      {0x38, kLeftShift, {0xE1, true}},
      {0x38, 0, {0xE1, false}},
      {0x37, kCommand | kRightCommand, {0xE3, false}},
      {0x36, kCommand | kRightCommand, {0xE7, true}},
      {0x3E, kControl | kRightControl, {0xE4, true}},
      {0x3B, kControl | kRightControl, {0xE0, false}},
      {0x39, 0, {0x39, true}},  // Caps Lock answers down every time
      {0x00, kShift, {0, false}},  // A is not a modifier
      {0x3F, kShift, {0, false}},  // Function has no HID usage
      {200, kShift, {0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(MacFlagsChanged(c.mac, c.flags), c.want) << c.mac;
}

TEST(MacKeyCodeToHID, StandardCorrespondence) {
  struct Case {
    uint16_t mac;
    KeyCode hid;
  };
  // An input of 0 is a real key here, while a result of 0 means there is no usage.
  const Case cases[] = {{0x00, 0x04}, {0x24, 0x28}, {0x37, 0xE3}, {0x36, 0xE7}, {0x72, 0x49},
                        {0x6E, 0x65}, {0x0A, 0x64}, {0x5D, 0x89}, {0x5E, 0x87}, {0x5F, 0x85},
                        {0x66, 0x91}, {0x68, 0x90}, {0x48, 0x80}, {0x49, 0x81}, {0x4A, 0x7F},
                        {0x47, 0x53}, {0x34, 0},    {0x3F, 0},    {0x42, 0},    {0x44, 0},
                        {0x46, 0},    {0x4D, 0},    {0x6C, 0},    {0x70, 0},    {0x7E, 0x52},
                        {0x7A, 0x3A}, {0x31, 0x2C}, {0x33, 0x2A}, {0x75, 0x4C}, {127, 0}};
  for (const auto& c : cases) EXPECT_EQ(MacKeyCodeToHID(c.mac), c.hid) << std::hex << c.mac;
}

TEST(Modifiers, FromMacFlags) {
  EXPECT_EQ(MacModifiers(0x20000 | 0x100000), ModShift | ModCommand);
  // Shifting right by 17 turns 0x40000 into 2 and 0x80000 into 4, and drops 0x10000 altogether, so
  // that flag must not show up in the result.
  EXPECT_EQ(MacModifiers(0x40000 | 0x80000 | 0x10000), ModControl | ModOption);
}

TEST(UTF16ByteOffset, SurrogatePairsAndInvalidBytes) {
  // The literal is split because the hex escape would otherwise take in the b as another digit.
  const std::string s = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600, b: six bytes
  const int64_t in[] = {0, 1, 2, 3, 4, 5, -1};
  // Offset 2 falls between the surrogates and goes back to byte 1; 5 is past the end and -1 before
  // the start, and both are clamped.
  const size_t want[] = {0, 1, 1, 5, 6, 6, 0};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(UTF16ByteOffset(s, in[i]), want[i]) << in[i];
  // An invalid byte counts as one replacement character.
  EXPECT_EQ(UTF16ByteOffset("\xFF" "x", 1), 1u);
  EXPECT_EQ(UTF16ByteOffset("\xE2\x82\xAC" "x", 1), 3u);
}

TEST(ClickCounter, RepeatsByTimePlaceAndButton) {
  ClickCounter c;
  EXPECT_EQ(c.press(1000, 10, 10, 0), 1);
  EXPECT_EQ(c.press(1400, 12, 13, 0), 2);
  EXPECT_EQ(c.press(1900, 12, 13, 0), 3);  // 500 ms after the previous press
  EXPECT_EQ(c.press(2401, 12, 13, 0), 1);  // too late
  EXPECT_EQ(c.press(2500, 17, 13, 0), 1);  // too far
  EXPECT_EQ(c.press(2600, 17, 13, 1), 1);  // another button
  ClickCounter w;
  EXPECT_EQ(w.press(0xFFFFFF00u, 0, 0, 0), 1);
  // Unsigned subtraction gives 0x110, or 272 ms, across the wrap.
  EXPECT_EQ(w.press(0x00000010u, 0, 0, 0), 2);  // the millisecond clock wrapped
}

TEST(TextSelection, CaretFollowsDirection) {
  TextSelection s{{2, 7}, false};
  EXPECT_EQ(s.Caret(), 7);
  s.Reversed = true;
  EXPECT_EQ(s.Caret(), 2);
}

TEST(RectF, HalfOpen) {
  RectF r{10, 20, 30, 40};
  // The left and top edges belong to the rectangle; the right edge at 10 + 30 and the bottom one
  // at 20 + 40 do not.
  EXPECT_TRUE(r.Contains(10, 20));
  EXPECT_TRUE(r.Contains(39.999, 59.999));
  EXPECT_FALSE(r.Contains(40, 30));
  EXPECT_FALSE(r.Contains(20, 60));
  EXPECT_FALSE(r.Contains(9.999, 30));
}

TEST(PresentPixels, BufferMustHoldStrideTimesHeight) {
  EXPECT_TRUE(PixelsPresentable(400 * 10, 400, 100, 10));
  EXPECT_FALSE(PixelsPresentable(400 * 10 - 1, 400, 100, 10));
  EXPECT_FALSE(PixelsPresentable(0, 400, 0, 10));
  EXPECT_FALSE(PixelsPresentable(4000, 400, 100, 0));
  EXPECT_FALSE(PixelsPresentable(4000, 300, 100, 10));  // stride shorter than a row
  EXPECT_FALSE(PixelsPresentable(100, INT64_MAX, 1, 3));  // no overflow to a small product
}

TEST(Accessibility, RoleQueriesAndSpellings) {
  // Walking every role also catches one that wrongly joins a group.
  for (int r = 0; r < kAccessRoleCount; ++r) {
    AccessRole role = static_cast<AccessRole>(r);
    EXPECT_EQ(RoleTabular(role), r == 21 || r == 53 || r == 54) << r;
    EXPECT_EQ(RoleRanged(role), r == 7 || r == 8 || r == 34 || r == 35) << r;
  }
  EXPECT_EQ(RoleLive(20).Politeness, "polite");
  EXPECT_TRUE(RoleLive(20).Atomic);
  EXPECT_EQ(RoleLive(45).Politeness, "polite");
  EXPECT_FALSE(RoleLive(45).Atomic);
  EXPECT_EQ(RoleLive(47).Politeness, "assertive");
  EXPECT_TRUE(RoleLive(47).Atomic);
  EXPECT_EQ(RoleLive(2).Politeness, "");
  EXPECT_EQ(RoleAX(6), (std::pair<std::string_view, std::string_view>{"AXCheckBox", "AXSwitch"}));
  EXPECT_EQ(RoleAX(61).second, "AXLandmarkComplementary");
  EXPECT_EQ(RoleAX(2).first, "AXButton");
  EXPECT_EQ(String(AccessCurrent::Page), "page");
  // A value without a spelling gives an empty string, as None does below.
  EXPECT_EQ(String(static_cast<AccessCurrent>(9)), "");
  EXPECT_EQ(String(AccessAutoComplete::Both), "both");
  EXPECT_EQ(String(AccessPopup::Dialog), "dialog");
  EXPECT_EQ(String(AccessPopup::None), "");
}

TEST(EditCommands, TheEightNames) {
  EXPECT_EQ(EditCommands().size(), 8u);
  EXPECT_TRUE(IsEditCommand("pasteAndMatchStyle"));
  EXPECT_TRUE(IsEditCommand("selectAll"));
  // Names are matched with regard to case.
  EXPECT_FALSE(IsEditCommand("selectall"));
}

}  // namespace
}  // namespace ruvo::platform
