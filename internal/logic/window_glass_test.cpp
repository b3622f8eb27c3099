/*
 * Exercises the glass preference store and the font zoom over an in-memory key-value map, checking
 * both what is read back and which keys are left behind. The table-driven cases build a fresh map
 * each, so none sees another's writes. The write test is instead one sequence on a single store,
 * and its notification count depends on the order and number of the Set calls before it.
 */
#include "internal/logic/window_glass.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

TEST(WindowGlass, ReadsTheStoredValuesThroughTheirChecks) {
  struct {
    const char* name;
    std::map<std::string, std::string> stored;
    WindowGlassPrefs want;
  } cases[] = {
      {"nothing stored", {}, {false, "sidebar", 10}},
      {"on, clear, 25", {{"nadro.windowGlass", "on"}, {"nadro.glassStyle", "clear"}, {"nadro.glassTransparency", "25"}},
       {true, "clear", 25}},
      {"anything but on is off", {{"nadro.windowGlass", "true"}}, {false, "sidebar", 10}},
      {"a style outside the list", {{"nadro.glassStyle", "frosted"}}, {false, "sidebar", 10}},
      {"75 is clamped", {{"nadro.glassTransparency", "75"}}, {false, "sidebar", 50}},
      {"7", {{"nadro.glassTransparency", "7"}}, {false, "sidebar", 7}},
  };
  for (auto& c : cases) {
    testkv::MapStorage kv;
    // Filled before the store is built, because the store reads its keys only once.
    kv.m = c.stored;
    EXPECT_EQ(WindowGlassStore(kv).Get(), c.want) << c.name;
  }
  // A sign, a dot or a space makes the text more than digits, so "-5" gives the default 10 and is
  // not clamped to 0, while a number too long to read gives 50.
  struct {
    const char* text;
    int64_t want;
  } parse[] = {{"75", 50}, {"7", 7}, {"0", 0}, {"-5", 10}, {"12.5", 10}, {"", 10}, {" 5", 10},
               {"99999999999999999999999", 50}, {"007", 7}};
  for (auto& p : parse) EXPECT_EQ(ParseGlassTransparency(p.text), p.want) << '"' << p.text << '"';
}

TEST(WindowGlass, WritesOnlyWhatDiffersFromTheDefaultsAndNotifies) {
  testkv::MapStorage kv;
  WindowGlassStore s(kv);
  int told = 0;
  auto unsubscribe = s.Subscribe([&] { told++; });
  s.Set({true, "regular", 15});
  // Comparing the whole map also catches a key that should not be there.
  EXPECT_EQ(kv.m, (std::map<std::string, std::string>{
                      {"nadro.windowGlass", "on"}, {"nadro.glassStyle", "regular"}, {"nadro.glassTransparency", "15"}}));
  EXPECT_EQ(s.Get(), (WindowGlassPrefs{true, "regular", 15}));
  // Back to the defaults, one member at a time: each key goes.
  s.Set({.Transparency = 10});
  EXPECT_FALSE(kv.Get("nadro.glassTransparency").second);
  s.Set({.Style = "sidebar"});
  EXPECT_FALSE(kv.Get("nadro.glassStyle").second);
  s.Set({.Enabled = false});
  EXPECT_TRUE(kv.m.empty());
  // An empty patch still notifies; after unsubscribing nobody is told.
  s.Set({});
  // Five so far: the full patch, three single resets and the empty patch.
  EXPECT_EQ(told, 5);
  unsubscribe();
  s.Set({.Enabled = true});
  EXPECT_EQ(told, 5);
  // A new store reads back what was written.
  EXPECT_TRUE(WindowGlassStore(kv).Get().Enabled);
}

TEST(FontZoom, StepsWithinTheLimitsAndKeepsBothSizesEqual) {
  struct {
    const char* name;
    int64_t app, term;
    const char* action;
    int64_t want;
  } cases[] = {
      {"bigger at 24", 24, 24, "fontBigger", 24}, {"smaller at 8", 8, 8, "fontSmaller", 8},
      {"reset", 20, 11, "fontReset", 13},         {"bigger from 14 with 11", 14, 11, "fontBigger", 15},
      {"smaller", 13, 13, "fontSmaller", 12},
  };
  for (auto& c : cases) {
    testkv::MapStorage kv;
    TerminalPrefsStore prefs(kv);
    prefs.Set([&](TerminalPrefs& t) {
      t.AppFontSize = c.app;
      t.FontSize = c.term;
    });
    // Subscribing after the setup write keeps that write out of the count.
    int told = 0;
    auto unsubscribe = prefs.Subscribe([&] { told++; });
    // The step starts from the app size: 14 with a terminal size of 11 gives 15 for both, not 12
    // for the terminal.
    ApplyFontZoom(prefs, c.action);
    EXPECT_EQ(prefs.Get().AppFontSize, c.want) << c.name;
    EXPECT_EQ(prefs.Get().FontSize, c.want) << c.name;
    // Holds at the limits too: "fontBigger" at 24 changes no size but still notifies once.
    EXPECT_EQ(told, 1) << c.name << ": one write";
    unsubscribe();
  }
}

}  // namespace
}  // namespace nadro::logic
