/*
 * Checks how messages are split, which icon each type gets, and how cards behave over time in a
 * test window. The window tests queue toasts in ToastWin, which raises them during its next build,
 * and then advance the clock with wait. They look at the result through the accessibility nodes:
 * the button labels tell whether a card is there and expanded, and the button bounds tell where it
 * lies.
 */
#include "internal/kit/toast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"
#include "internal/icons/icons.h"

namespace nadro::kit {
namespace {

using namespace std::chrono_literals;

// The third case shows that only the end of the body is trimmed: the blank line and the
// indentation before "remote" survive. In the last one the tab stays inside the heading.
TEST(SplitToast, Lines) {
  struct Case {
    std::string message, head, body;
  } cases[] = {
      {"Saved", "Saved", ""},
      {"  \n Saved \n\n", "Saved", ""},
      {"Push failed\r\n\r\n   remote: denied   \r\n", "Push failed", "\n   remote: denied"},
      {" \n  \n ", "", ""},
      {"a\tb\n c", "a\tb", " c"},
  };
  for (const Case& k : cases) {
    auto [head, body] = splitToast(k.message);
    EXPECT_EQ(head, k.head) << k.message;
    EXPECT_EQ(body, k.body) << k.message;
  }
}

TEST(ToastIcon, ByType) {
  const theme::Theme& t = theme::Default();
  struct Case {
    std::string_view type;
    const icons::Icon& icon;
    Color colour;
  } cases[] = {
      {"error", icons::AlertTriangle, t.Danger},
      {"success", icons::Tick, t.DiffAdd},
      {"warning", icons::InfoCircle, t.InkMid},
      {"", icons::InfoCircle, t.InkMid},
  };
  // "warning" and the empty type have no look of their own and stand for the fallback.
  for (const Case& k : cases) {
    auto [icon, colour] = toastIcon(t, k.type);
    ASSERT_NE(icon, nullptr) << k.type;
    EXPECT_EQ(icon, k.icon) << k.type;
    EXPECT_EQ(colour, k.colour) << k.type;
  }
}

// A window that shows its toasts while `shown` is set and raises the toasts
// queued in `raise` at its next build.
struct ToastWin : Win {
  // While false, toasts are still raised but no card is built for them.
  bool shown = true;
  std::vector<ui::Toast> raise;
  ToastWin(int w = 800, int h = 600) : Win(w, h) {
    show([this](Context& c) {
      // Raising needs the Context, which is at hand only during a build. The queue is emptied at
      // once, or every later build would raise the same toasts again.
      for (auto& t : raise) c.AddToast(t);
      raise.clear();
      if (shown) Toasts(c);
    });
  }
  // Settles before returning, so the toast has been raised by then. A zero timeout leaves the
  // usual 4 s limit in force; -1 means no limit.
  void add(std::string id, std::string title, Duration timeout = {}) {
    ui::Toast t;
    t.ID = std::move(id);
    t.Title = std::move(title);
    t.Timeout = timeout;
    raise.push_back(t);
    settle();
  }
  std::optional<platform::AccessNode> labelled(const std::string& label) {
    for (const auto& n : host().access->Nodes)
      if (n.Label == label) return n;
    return std::nullopt;
  }
  // A failed ASSERT here leaves only this function; the calling test runs on.
  void press(const std::string& label) {
    auto n = labelled(label);
    ASSERT_TRUE(n) << label;
    click(float(n->Bounds.X + n->Bounds.W / 2), float(n->Bounds.Y + n->Bounds.H / 2));
  }
};

// 72 characters are the longest heading without an Expand button. A second line earns one at any
// length, while a title of blanks alone trims to nothing and gets none.
TEST(Toasts, ExpandOnlyLongMessages) {
  struct Case {
    std::string title;
    bool expand;
  } cases[] = {{std::string(72, 'x'), false}, {std::string(73, 'x'), true}, {"short\nmore", true},
               {"  \n ", false}};
  for (const Case& k : cases) {
    ToastWin w;
    w.add("t", k.title);
    EXPECT_EQ(w.labelled("Expand").has_value(), k.expand) << k.title;
  }
}

TEST(Toasts, ExpandedStaysCopiesAndDismisses) {
  ToastWin w;
  const std::string title = "Push failed\r\n\r\n   remote: permission denied   \r\n";
  w.add("push", title);
  w.press("Expand");
  ASSERT_TRUE(w.labelled("Collapse"));
  // Past the 4 s limit it is still there.
  w.wait(5s);
  ASSERT_TRUE(w.labelled("Copy"));
  // Collapsing does not bring the limit back.
  w.press("Collapse");
  w.wait(5s);
  ASSERT_TRUE(w.labelled("Expand"));
  w.press("Expand");
  w.press("Copy");
  // The clipboard must hold the title byte for byte, carriage returns and trailing blanks
  // included.
  EXPECT_EQ(w.host().clipboard, title);
  w.press("Dismiss");
  w.wait(1s);
  EXPECT_FALSE(w.labelled("Expand"));
  EXPECT_FALSE(w.labelled("Collapse"));
}

// The heading is long enough to have an Expand button, so that button's absence at the end means
// the card is gone.
TEST(Toasts, TimesOutWhenNotExpanded) {
  ToastWin w;
  w.add("t", std::string(100, 'y'));
  ASSERT_TRUE(w.labelled("Expand"));
  w.wait(4s);
  w.wait(1s);
  EXPECT_FALSE(w.labelled("Expand"));
}

TEST(Toasts, Widths) {
  struct Case {
    int window;
    float width;
  } cases[] = {{400, 352}, {1200, 520}};
  for (const Case& k : cases) {
    ToastWin w(k.window, 600);
    w.add("t", std::string(200, 'z'));
    w.press("Expand");
    auto copy = w.labelled("Copy");
    ASSERT_TRUE(copy);
    // The expanded card takes the whole width: its copy button's right edge
    // lies where the card ends, less the 5 points of padding and the border.
    float right = float(copy->Bounds.X + copy->Bounds.W);
    auto dismiss = w.labelled("Dismiss");
    ASSERT_TRUE(dismiss);
    right = float(dismiss->Bounds.X + dismiss->Bounds.W);
    // The card is centred. At 400 points it is 400 - 48 = 352 wide and starts at 24, so Dismiss
    // ends at 370; at 1200 it is capped at 520, starts at 340 and Dismiss ends at 854.
    float left = (k.window - k.width) / 2;
    EXPECT_FLOAT_EQ(right, left + k.width - 5 - 1) << k.window;
  }
}

TEST(Toasts, ArrivalCountsFromTheFirstBuild) {
  ToastWin w;
  w.shown = false;
  w.add("t", std::string(100, 'a'));
  // Longer than the 320 ms arrival: if age counted from the raise, the card would already be in
  // place at its first build.
  w.wait(400ms);
  // First built 400 ms after it was raised: it still starts 16 points low.
  w.shown = true;
  w.settle();
  auto first = w.labelled("Expand");
  ASSERT_TRUE(first);
  w.wait(320ms);
  auto settled = w.labelled("Expand");
  ASSERT_TRUE(settled);
  EXPECT_NEAR(first->Bounds.Y - settled->Bounds.Y, 16, 0.01);
}

TEST(Toasts, NoLimitNoRebuild) {
  ToastWin w;
  w.add("t", "Saved", Duration(-1));
  w.wait(320ms);
  // Cleared once the arrival is over, so a time found here later can only come from a request made
  // after it.
  w.host().afterAt = {};
  w.wait(1s);
  EXPECT_EQ(w.host().afterAt, Time{});
  // With a limit the card asks for the start of its departure.
  ToastWin l;
  l.add("t", "Saved");
  l.wait(320ms);
  // At 320 ms 3680 ms are left, and the departure takes the last 200, which leaves 3480 ms to
  // wait.
  EXPECT_EQ(l.host().afterAt, l.t->now + (4s - 320ms - 200ms));
}

}  // namespace
}  // namespace nadro::kit
