/*
 * Checks the colour conversions and the socket's queue and state handling without a link or a
 * session. The socket tests play the library's part by calling the output and state callbacks
 * directly. Since no session is set, closing only has to mark the end and wake waiters.
 */
#include "internal/screens/session/tivrasock.h"

#include <gtest/gtest.h>

#include <thread>

namespace nadro::screens::session {
namespace {

// The xterm rows sit on the edges of the two ranges: 16 and 231 are the cube's corners, 232 and
// 255 the ends of the grey ramp.
TEST(TivraColors, HexAndXterm) {
  struct {
    std::string in, want;
  } hex[] = {{"abc", "#aabbcc"}, {"#ABCDEF", "#abcdef"}, {" #0a0B0c ", "#0a0b0c"}, {"12345", ""},
             {"#ggg", ""},       {"", ""},               {"##abc", ""}};
  for (const auto& c : hex) EXPECT_EQ(hexColor(c.in), c.want) << c.in;
  struct {
    int i;
    std::string want;
  } xterm[] = {{16, "#000000"}, {17, "#00005f"}, {196, "#ff0000"}, {231, "#ffffff"}, {232, "#080808"}, {255, "#eeeeee"}};
  for (const auto& c : xterm) EXPECT_EQ(xtermColor(c.i), c.want) << c.i;
}

// Sixteen base colours plus the two valid extended ones make 18; "12345" has a bad length and ends
// the palette, so the valid "#000000" after it isn't reached.
TEST(TivraColors, AppearanceStopsAtTheFirstInvalidExtendedColour) {
  theme::Theme th = theme::Default();
  th.Xterm.ExtendedAnsi = {"abc", "#ABCDEF", "12345", "#000000"};
  auto a = tivraAppearance(th);
  ASSERT_EQ(a.Palette.size(), 18u);
  EXPECT_EQ(a.Palette[16], "#aabbcc");
  EXPECT_EQ(a.Palette[17], "#abcdef");
  EXPECT_EQ(a.Dark, std::optional<bool>(th.Mode != "light"));

  // With no extended colours, all 240 upper entries come from xtermColor.
  th.Xterm.ExtendedAnsi.clear();
  a = tivraAppearance(th);
  ASSERT_EQ(a.Palette.size(), 256u);
  EXPECT_EQ(a.Palette[232], "#080808");
  EXPECT_EQ(a.FG.size(), 7u);

  struct {
    std::string mode;
    bool dark;
  } modes[] = {{"light", false}, {"dark", true}, {"sepia", true}};
  for (const auto& m : modes) {
    th.Mode = m.mode;
    EXPECT_EQ(tivraAppearance(th).Dark, std::optional<bool>(m.dark)) << m.mode;
  }
}

// The library's output thread is never held up by a closed socket; what was
// queued before the end is still read, then the end.
TEST(TivraSocket, OutputAfterCloseIsDroppedWithoutBlocking) {
  tivraSocket s;
  const std::string before = "before";
  s.onOutput({reinterpret_cast<const uint8_t*>(before.data()), before.size()});
  ASSERT_FALSE(s.Close());
  std::thread library([&] {
    const std::string late = "late";
    // Four times the queue's capacity: if a finished socket still waited for room, this thread
    // would block and the join below would hang the test.
    for (size_t i = 0; i < 4 * tivraSocket::kQueued; i++)
      s.onOutput({reinterpret_cast<const uint8_t*>(late.data()), late.size()});
  });
  library.join();
  char buf[64];
  auto r = s.Read(buf, sizeof buf);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf, *r), "before");
  // The queue is now empty and the socket finished, so this returns the end error instead of
  // waiting.
  auto end = s.Read(buf, sizeof buf);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().Message(), "tivra session ended");
}

TEST(TivraSocket, CloseReasons) {
  struct {
    std::string text, reason;
  } cases[] = {{"", ""}, {"exit 0", ""}, {"exit 1", "tivra: exit 1"}, {"server gone", "tivra: server gone"}};
  for (const auto& c : cases) {
    tivraSocket s;
    // The close report has already set the start result, so started() below returns without
    // waiting. Even a clean "exit 0" is an error there, with an empty message.
    s.onState(tivra::Closed, c.text);
    EXPECT_EQ(s.Reason(), c.reason) << c.text;
    // A session that closes before it connects fails with its reason.
    base::Error err = s.started(base::Context());
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.Message(), c.reason);
    char b;
    EXPECT_FALSE(s.Read(&b, 1).ok());
  }
  // The connect was the first deciding report, so the later close leaves the start result without
  // an error. Connecting decides nothing.
  tivraSocket live;
  live.onState(tivra::Connecting, "");
  live.onState(tivra::Connected, "");
  live.onState(tivra::Closed, "late");
  EXPECT_FALSE(live.started(base::Context()));
}

}  // namespace
}  // namespace nadro::screens::session
