#include "internal/logic/shortcuts.h"

#include <gtest/gtest.h>

#include <string>

namespace nadro::logic {
namespace {

// Toolkit key codes are written as numbers here so the constants they are
// built from are checked too.

TEST(KeyLikeFromUI, LettersDigitsAndFunctionKeys) {
  struct Case {
    uint8_t mods;
    uint16_t key;
    std::string want, code;
    int keyCode;
  };
  const Case cases[] = {
      {0, 50, "a", "KeyA", 65},
      {1, 50, "A", "KeyA", 65},
      {0, 60, "k", "KeyK", 75},
      {1, 60, "K", "KeyK", 75},
      {0, 75, "z", "KeyZ", 90},
      {1, 75, "Z", "KeyZ", 90},
      {2, 67, "r", "KeyR", 82},  // Control does not change the letter
      {0, 40, "0", "Digit0", 48},
      {1, 40, "0", "Digit0", 48},  // Shift does not change a digit
      {0, 45, "5", "Digit5", 53},
      {1, 49, "9", "Digit9", 57},
      {0, 16, "F1", "F1", 0},
      {0, 20, "F5", "F5", 0},
      {1, 25, "F10", "F10", 0},
      {0, 27, "F12", "F12", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mods " << int(c.mods) << " key " << c.key);
    KeyLike k = KeyLikeFromUI(c.mods, c.key);
    EXPECT_EQ(k.Key, c.want);
    EXPECT_EQ(k.Code, c.code);
    EXPECT_EQ(k.KeyCode, c.keyCode);
    EXPECT_FALSE(k.IsComposing);
  }

  // Every letter, digit and function key, against the browser's values.
  for (int i = 0; i < 26; i++) {
    KeyLike lower = KeyLikeFromUI(0, uint16_t(50 + i)), upper = KeyLikeFromUI(1, uint16_t(50 + i));
    EXPECT_EQ(lower.Key, std::string(1, char('a' + i)));
    EXPECT_EQ(upper.Key, std::string(1, char('A' + i)));
    EXPECT_EQ(lower.Code, upper.Code);
    EXPECT_EQ(lower.Code, "Key" + std::string(1, char('A' + i)));
    EXPECT_EQ(lower.KeyCode, 65 + i);
    EXPECT_EQ(upper.KeyCode, 65 + i);
  }
  for (int i = 0; i < 10; i++) {
    KeyLike d = KeyLikeFromUI(1, uint16_t(40 + i));
    EXPECT_EQ(d.Key, std::to_string(i));
    EXPECT_EQ(d.Code, "Digit" + std::to_string(i));
    EXPECT_EQ(d.KeyCode, 48 + i);
  }
  for (int i = 1; i <= 12; i++) {
    KeyLike f = KeyLikeFromUI(0, uint16_t(15 + i));
    EXPECT_EQ(f.Key, "F" + std::to_string(i));
    EXPECT_EQ(f.Code, f.Key);
    EXPECT_EQ(f.KeyCode, 0);
  }
}

TEST(KeyLikeFromUI, KeyTable) {
  struct Case {
    uint16_t key;
    std::string want, code;
  };
  const Case cases[] = {
      {1, "Enter", "Enter"},
      {2, "Escape", "Escape"},
      {3, "Backspace", "Backspace"},
      {4, "Tab", "Tab"},
      {5, " ", "Space"},
      {6, "Delete", "Delete"},
      {7, "Insert", "Insert"},
      {8, "Home", "Home"},
      {9, "End", "End"},
      {10, "PageUp", "PageUp"},
      {11, "PageDown", "PageDown"},
      {12, "ArrowLeft", "ArrowLeft"},
      {13, "ArrowRight", "ArrowRight"},
      {14, "ArrowUp", "ArrowUp"},
      {15, "ArrowDown", "ArrowDown"},
      {28, "-", "Minus"},
      {29, "=", "Equal"},
      {30, ",", "Comma"},
      {31, ".", "Period"},
      {32, "/", "Slash"},
      {33, ";", "Semicolon"},
      {34, "'", "Quote"},
      {35, "[", "BracketLeft"},
      {36, "]", "BracketRight"},
      {37, "\\", "Backslash"},
      {38, "`", "Backquote"},
      {39, "ContextMenu", "ContextMenu"},
  };
  static_assert(std::size(cases) == 27);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key);
    for (uint8_t mods : {0, 1, 15}) {
      KeyLike k = KeyLikeFromUI(mods, c.key);
      EXPECT_EQ(k.Key, c.want);
      EXPECT_EQ(k.Code, c.code);
      EXPECT_EQ(k.KeyCode, 0);
    }
  }
}

TEST(KeyLikeFromUI, UnknownKeys) {
  for (uint16_t key : {0, 76, 100, 0xFFFF}) {
    SCOPED_TRACE(testing::Message() << "key " << key);
    KeyLike k = KeyLikeFromUI(1, key);
    EXPECT_EQ(k.Key, "Unidentified");
    EXPECT_EQ(k.Code, "");
    EXPECT_EQ(k.KeyCode, 0);
    EXPECT_TRUE(k.ShiftKey);
  }
}

TEST(KeyLikeFromUI, ModifierBits) {
  struct Case {
    uint8_t mods;
    bool meta, ctrl, alt, shift;
  };
  const Case cases[] = {
      {0, false, false, false, false}, {1, false, false, false, true}, {2, false, true, false, false},
      {4, false, false, true, false},  {8, true, false, false, false}, {10, true, true, false, false},
      {15, true, true, true, true},    {0xF0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mods " << int(c.mods));
    KeyLike k = KeyLikeFromUI(c.mods, 1);
    KeyLike want{"Enter", "Enter", c.meta, c.ctrl, c.alt, c.shift, 0, false};
    EXPECT_EQ(k, want);
  }
}

}  // namespace
}  // namespace nadro::logic
