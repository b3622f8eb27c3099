/*
 * Checks how stored preference text is parsed and what the store writes back. An in-memory map
 * takes the place of real storage, so the test can plant values beforehand and compare the exact
 * text afterwards.
 */
#include "internal/logic/terminal_prefs.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

TEST(TerminalPrefs, Parse) {
  // 30.4 rounds to 30 and is clamped to 24; the missing app size then takes that clamped value.
  auto p = ParseTerminalPrefs(R"({"fontSize":30.4})");
  EXPECT_EQ(p.FontSize, 24);
  EXPECT_EQ(p.AppFontSize, 24);
  p = ParseTerminalPrefs(R"({"fontSize":10.5})");
  EXPECT_EQ(p.FontSize, 11);
  EXPECT_EQ(p.AppFontSize, 11);
  // A number in quotes is a string, so the default applies.
  EXPECT_EQ(ParseTerminalPrefs(R"({"fontSize":"16"})").FontSize, 13);
  p = ParseTerminalPrefs(R"({"fontSize":16,"appFontSize":7})");
  EXPECT_EQ(p.AppFontSize, 8);
  EXPECT_EQ(p.FontSize, 16);
  EXPECT_EQ(ParseTerminalPrefs(R"({"fontSize":-1e300})").FontSize, 8);
  // Matching is case-sensitive and type-strict, so the first four members fall back while the
  // valid last two are kept.
  p = ParseTerminalPrefs(R"({"renderer":"WebGL","cursorStyle":"beam","cursorBlink":"no","uiFont":5,"terminalFont":"Mono","copyOnSelect":true})");
  EXPECT_EQ(p.Renderer, "webgl");
  EXPECT_EQ(p.CursorStyle, "block");
  EXPECT_TRUE(p.CursorBlink);
  EXPECT_EQ(p.UIFont, "");
  EXPECT_EQ(p.TerminalFont, "Mono");
  EXPECT_TRUE(p.CopyOnSelect);
  EXPECT_EQ(ParseTerminalPrefs(R"({"renderer":"dom","cursorStyle":"underline"})").Renderer, "dom");
  for (const char* text : {"", "[1]", "nope", "null"}) EXPECT_EQ(ParseTerminalPrefs(text), TerminalPrefs{}) << text;
}

TEST(TerminalPrefs, StoreWritesNormalisesAndNotifies) {
  testkv::MapStorage kv;
  // The capital letter makes this count as off.
  kv.m["nadro.desktop.vezPaneStreams"] = "True";
  auto store = NewTerminalPrefsStore(kv);
  EXPECT_FALSE(store->Get().VezPaneStreams);
  int notified = 0;
  auto unsub = store->Subscribe([&] { ++notified; });
  store->Set([](TerminalPrefs& p) {
    p.FontSize = 100;
    p.VezPaneStreams = true;
    p.TerminalFont = "A<B";
  });
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(store->Get().FontSize, 24);
  EXPECT_EQ(kv.m["nadro.terminal.prefs"],
            R"({"uiFont":"","terminalFont":"A\u003cB","appFontSize":13,"fontSize":24,"cursorStyle":"block",)"
            R"("renderer":"webgl","cursorBlink":true,"hideHerdrSidebar":false,"herdrPaneStreams":false,)"
            R"("tmuxPaneStreams":false,"macOptionIsMeta":false,"copyOnSelect":false})");
  EXPECT_EQ(kv.m["nadro.desktop.vezPaneStreams"], "true");
  // A second store over the same map must rebuild equal preferences, including the flag kept
  // outside the JSON.
  auto again = NewTerminalPrefsStore(kv);
  EXPECT_EQ(again->Get(), store->Get());

  store->Set([](TerminalPrefs& p) { p.VezPaneStreams = false; });
  EXPECT_EQ(kv.m.count("nadro.desktop.vezPaneStreams"), 0u);
  unsub();
  // A null edit is allowed and still saves; the count stays at 2 because the listener has been
  // removed.
  store->Set(nullptr);
  EXPECT_EQ(notified, 2);
}

}  // namespace
}  // namespace nadro::logic
