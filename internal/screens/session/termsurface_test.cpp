/*
 * Runs tables of inputs against the terminal surface's pure functions, where a failed row prints
 * its own inputs.
 */
#include "internal/screens/session/termsurface.h"

#include <gtest/gtest.h>

namespace nadro::screens::session {
namespace {

namespace keys = ruvo::ui::keys;

// Modifiers must match exactly: Shift+Enter has bytes, but Ctrl+Shift+Enter gives nullopt, which
// leaves the key to the terminal.
TEST(TerminalChords, EditingChordsSendLineEditorBytes) {
  struct {
    ruvo::ui::Modifiers mods;
    ruvo::ui::KeyboardKey key;
    std::optional<std::string_view> want;
  } cases[] = {
      {ruvo::ui::ModShift, keys::Enter, "\x1b\r"},
      {ruvo::ui::ModCommand, keys::Backspace, "\x15"},
      {ruvo::ui::ModCommand, keys::Left, "\x01"},
      {ruvo::ui::ModCommand, keys::Right, "\x05"},
      // Everything else is the terminal's: Enter, Ctrl+Left, Ctrl+C, and
      // the chords with a further modifier.
      {0, keys::Enter, std::nullopt},
      {ruvo::ui::ModControl, keys::Left, std::nullopt},
      {ruvo::ui::ModControl, keys::A + ('c' - 'a'), std::nullopt},
      {ruvo::ui::ModCommand | ruvo::ui::ModShift, keys::Left, std::nullopt},
      {ruvo::ui::ModShift | ruvo::ui::ModControl, keys::Enter, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chordBytes(c.mods, c.key), c.want) << c.mods << " " << c.key;
}

// Division rounds up, so 251 over a page of 50 rows needs 6. A page counts as at least one row, so
// position 3 takes 3 pages with 1 row or 0.
TEST(TerminalChords, PageDownsCoverTheScrollPosition) {
  struct {
    long long position;
    int rows, want;
  } cases[] = {{250, 51, 5}, {251, 51, 6}, {50, 51, 1}, {0, 51, 1}, {3, 1, 3}, {3, 0, 3}, {-4, 24, 1}};
  for (const auto& c : cases) EXPECT_EQ(pageDowns(c.position, c.rows), c.want) << c.position << "/" << c.rows;
}

// The level follows the rounded remainder: 19.6 becomes 20 and stays at warn, while 19.4 becomes
// 19, is danger and shows 100 - 19 = 81 used. Input is clamped to 0 to 100, so -3 counts as
// nothing left.
TEST(HeaderGauge, ShownNumberAndLevel) {
  struct {
    double remaining;
    bool used;
    gauge want;
  } cases[] = {
      {30, true, {70, 1}}, {30, false, {30, 1}}, {40, false, {40, 0}}, {19.6, false, {20, 1}},
      {19.4, true, {81, 2}}, {150, false, {100, 0}}, {-3, true, {100, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(contextGauge(c.remaining, c.used), c.want) << c.remaining << c.used;
  for (std::string_view s : {"closed", "error"}) EXPECT_TRUE(reconnectable(s)) << s;
  for (std::string_view s : {"live", "connecting", ""}) EXPECT_FALSE(reconnectable(s)) << s;
}

}  // namespace
}  // namespace nadro::screens::session
