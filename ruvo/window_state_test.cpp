/*
 * Drives the saved-bounds table through the fixture's recorded native windows, its clock and its
 * folder. Most tests seed or inspect window-state.json, make windows with a state key, and compare
 * the options they were made with or the table itself. Delayed captures need two steps: advancing
 * the clock fires the timer, and drain() runs the capture it posted. One test swaps the file store
 * for an in-memory one to make loading and saving fail.
 */
#include "ruvo/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ruvo/window_test_fixture.h"

namespace ruvo {
namespace {

using namespace std::chrono_literals;

class StateTest : public WindowFixture {
 protected:
  void saveFile(std::string_view json) { dir.WriteFile("window-state.json", json); }
  std::string readFile() { return dir.ReadFile("window-state.json").value_or("<missing>"); }
  WindowPtr remembered(std::string key = "main", WindowOptions o = {}) {
    o.StateKey = std::move(key);
    return NewWindow(o);
  }
  // A width and height of 0 leave the size to NewWindow, which makes it 800 by 600.
  static WindowOptions at(int64_t x, int64_t y, int64_t w = 0, int64_t h = 0, bool maximized = false) {
    WindowOptions o;
    o.X = x;
    o.Y = y;
    o.Width = w;
    o.Height = h;
    o.Maximized = maximized;
    return o;
  }
  // Setting the bounds and reporting the move are separate steps here; the Moved event is what
  // leads to a capture.
  void move(size_t i, platform::Rect r) {
    rec(i).SetBounds(r);
    rec(i).handler->Moved();
  }
};

// One display whose work area is 1440 by 875 at (0, 25).
TEST_F(StateTest, RestoresOverlappingBoundsAndCentresTheRest) {
  // Entry d needs an overlap of only 60 by 40, its own size, but its right edge is at -1380 + 60 =
  // -1320, left of the display. Its maximized flag is still applied, as that is set before the
  // displays are searched.
  saveFile(R"({"a": {"x": -700, "y": 100, "width": 800, "height": 600},
               "b": {"x": -750, "y": 100, "width": 800, "height": 600},
               "c": {"x": 5000, "y": 100, "width": 2000, "height": 1200},
               "d": {"x": -1380, "y": 840, "width": 60, "height": 40, "maximized": true},
               "e": {"x": 10, "y": 10, "width": 0, "height": 500}})");
  struct Want {
    int64_t x, y, w, h;
    bool center, maximized;
  };
  std::vector<std::pair<std::string, Want>> cases = {
      {"a", {-700, 100, 800, 600, false, false}},
      {"b", {0, 0, 800, 600, true, false}},
      {"c", {0, 0, 1440, 875, true, false}},
      {"d", {0, 0, 60, 40, true, true}},  // overlaps by nothing
      {"e", {0, 0, 800, 600, true, false}},  // width 0: ignored
  };
  runReady([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      remembered(cases[i].first);
      const platform::WindowOptions& o = rec(i).options;
      const Want& w = cases[i].second;
      EXPECT_EQ(o.Center, w.center) << cases[i].first;
      // When centring is on, X and Y are not compared; the zeros in the table are only
      // placeholders.
      if (!w.center) {
        EXPECT_EQ((platform::Point{o.X, o.Y}), (platform::Point{w.x, w.y})) << cases[i].first;
      }
      EXPECT_EQ((platform::Size{o.Width, o.Height}), (platform::Size{w.w, w.h})) << cases[i].first;
      EXPECT_EQ(o.Maximized, w.maximized) << cases[i].first;
    }
  });
}

TEST_F(StateTest, SmallStatesNeedOnlyTheirOwnOverlap) {
  // The window ends exactly at the work area's corner: 1380 + 60 = 1440 and 860 + 40 = 900. It
  // overlaps by 60 by 40, below the usual 100 by 50 but all of its own size.
  saveFile(R"({"s": {"x": 1380, "y": 860, "width": 60, "height": 40}})");
  runReady([&] {
    remembered("s");
    EXPECT_FALSE(rec(0).options.Center);
    EXPECT_EQ(rec(0).options.X, 1380);
  });
}

TEST_F(StateTest, MovesAreCapturedOnceAfterTheyStop) {
  runReady([&] {
    remembered("main", at(10, 40));
    EXPECT_EQ(windowStates().at("main"), (WindowState{10, 40, 800, 600}));
    // Ten steps of 29 ms make 290 ms, short of the 300 ms delay, so x is still 10 afterwards. The
    // following 300 ms let the capture run, and it sees only the last position, 20.
    for (int i = 1; i <= 10; ++i) {
      move(0, {10 + i, 40, 800, 600});
      clock.Advance(29ms);
      drain();
    }
    EXPECT_EQ(windowStates().at("main").X, 10) << "captured during the burst";
    clock.Advance(300ms);
    drain();
    EXPECT_EQ(windowStates().at("main").X, 20);
    EXPECT_EQ(readFile(), "<missing>");  // captures only update the table
  });
}

TEST_F(StateTest, CloseCapturesAndWritesThroughATemporaryFile) {
  runReady([&] {
    WindowPtr a = remembered("main", at(10, 40));
    remembered("aux", at(5, 30, 300, 200));
    move(0, {100, 200, 640, 480});  // its timer is still pending
    a->Close();
  });
  // The map sorts aux before main although it was made later. Maximized, full screen and pixel
  // members are left out when false or zero.
  EXPECT_EQ(readFile(),
            "{\n"
            "  \"aux\": {\n"
            "    \"x\": 5,\n"
            "    \"y\": 30,\n"
            "    \"width\": 300,\n"
            "    \"height\": 200\n"
            "  },\n"
            "  \"main\": {\n"
            "    \"x\": 100,\n"
            "    \"y\": 200,\n"
            "    \"width\": 640,\n"
            "    \"height\": 480\n"
            "  }\n"
            "}");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("window-state.json.tmp")));
}

TEST_F(StateTest, MaximisedWindowsKeepTheirNormalBounds) {
  runReady([&] {
    WindowPtr w = remembered("main", at(0, 0, 1000, 500, true));
    // No saved state: the option size centred in the primary work area.
    EXPECT_EQ(windowStates().at("main"), (WindowState{220, 212, 1000, 500, true}));
    // Cleared before the move, because a capture of a maximized window would ignore the new
    // bounds.
    rec(0).maximized = false;
    move(0, {50, 60, 700, 400});
    clock.Advance(300ms);
    drain();
    rec(0).Maximize();
    clock.Advance(300ms);
    drain();
    // The capture after Maximize() changes only the flag; the bounds remain those captured while
    // the window was normal.
    EXPECT_EQ(windowStates().at("main"), (WindowState{50, 60, 700, 400, true}));
  });
}

// Records each attempted save, refused ones included, so the length of saves counts calls that
// reached the store.
class FailingStore : public WindowStateStore {
 public:
  base::Result<std::optional<WindowStates>> LoadWindowStates() override { return loadResult; }
  base::Error SaveWindowStates(const WindowStates& s) override {
    saves.push_back(s);
    return fail ? base::Error::New("disk full") : base::Error();
  }
  base::Result<std::optional<WindowStates>> loadResult = std::optional<WindowStates>();
  std::vector<WindowStates> saves;
  bool fail = true;
};

TEST_F(StateTest, AFailedSaveIsTriedAgain) {
  auto store = std::make_shared<FailingStore>();
  store->loadResult = base::Error::New("unreadable");
  SetWindowStateStore(store);
  runReady([&] {
    remembered("main");
    // The one entry is the new window's own, added to the empty table that the load error left.
    EXPECT_TRUE(windowStates().size() == 1u);  // an unreadable store starts empty
    saveWindowStates();
    store->fail = false;
    saveWindowStates();
    saveWindowStates();  // nothing changed since
  });
  // One refused and one accepted attempt. The third call returns early because the accepted save
  // cleared the changed flag.
  EXPECT_EQ(store->saves.size(), 2u);
}

TEST_F(StateTest, MissingOrInvalidFilesGiveAnEmptyTable) {
  // A missing file loads as success without a value, while broken JSON is an error. The
  // application turns both into an empty table, as the last check shows for the broken file.
  EXPECT_FALSE(stateFile(dir.path().string()).LoadWindowStates()->has_value());
  saveFile("{not json");
  EXPECT_FALSE(stateFile(dir.path().string()).LoadWindowStates().ok());
  runReady([&] { EXPECT_TRUE(windowStates().empty()); });
}

}  // namespace
}  // namespace ruvo
