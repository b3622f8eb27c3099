/*
 * Renders the dialog in a test window over an in-memory store and checks when it opens, what it
 * lists and which version ends up stored. Tests build the fixture with a stored version, fill in
 * the update state, then run a frame and settle so that View makes its decision. Restarting the
 * fixture replaces the dialog but keeps the store and the state.
 */
#include "internal/screens/hostsheet/whatsnew.h"

#include <gtest/gtest.h>

#include <optional>

#include "internal/logic/doctor.h"
#include "internal/screens/hostsheet/hostsheet_test.h"

namespace nadro::screens::hostsheet {
namespace {

using testing::English;
using testing::HasText;
using testing::MemKV;

logic::ReleaseNote rel(std::string v) {
  logic::ReleaseNote r;
  r.Version = v;
  r.Notes = "Notes of " + v;
  return r;
}

struct Dialog {
  English en;
  MemKV kv;
  logic::DesktopUpdateInfo info;
  kit::Win w{800, 700};
  std::unique_ptr<WhatsNewDialog> d;
  // No value leaves the key unset, as on a first start. The first frames run before a test fills
  // in info, so a test has to render again after changing it.
  explicit Dialog(std::optional<std::string> stored) {
    if (stored) kv.Set(logic::kSeenVersionKey, *stored);
    start();
  }
  // A start of the app: a new dialog over the same storage.
  void start() {
    // The callback copies info at each call, so a test's edits reach the dialog on its next frame.
    d = std::make_unique<WhatsNewDialog>(&kv, [this] { return info; });
    w.view = [this](ui::Context& c) { d->View(c); };
    w.t->Frame();
    w.settle();
  }
  std::optional<std::string> stored() {
    auto [v, ok] = kv.Get(logic::kSeenVersionKey);
    if (!ok) return std::nullopt;
    return v;
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    // The result follows the order of the release list, so expected vectors must do the same.
    for (const auto& r : info.Releases)
      if (w.node(ui::RoleText, "Notes of " + r.Version)) out.push_back(r.Version);
    return out;
  }
};

TEST(WhatsNew, WhenItOpens) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool desktop;
    std::string running;
    V releases;
    V shown;  // empty: closed
    std::optional<std::string> after;
  };
  // The last column is read without dismissing. The upgraded row therefore still holds 1.0.0 while
  // open, whereas the downgrade from 1.3.0 stays closed and stores 1.2.0 at once. In the last two
  // rows View never reaches the store, so 1.0.0 remains.
  const Case cases[] = {
      {"upgraded", "1.0.0", true, "1.2.0", {"1.2.0", "1.1.0", "1.0.0"}, {"1.2.0", "1.1.0"}, "1.0.0"},
      {"no newer release listed", "1.2.0", true, "1.3.0", {"1.2.0", "1.1.0"}, {"1.2.0", "1.1.0"}, "1.2.0"},
      {"running dev", "1.0.0", true, "dev", {"1.2.0"}, {}, "dev"},
      {"first start", std::nullopt, true, "1.2.0", {"1.2.0"}, {}, "1.2.0"},
      {"downgrade", "1.3.0", true, "1.2.0", {"1.3.0", "1.2.0"}, {}, "1.2.0"},
      {"same version", "1.2.0", true, "1.2.0", {"1.2.0"}, {}, "1.2.0"},
      {"not the desktop", "1.0.0", false, "1.2.0", {"1.2.0"}, {}, "1.0.0"},
      {"no running version", "1.0.0", true, "", {"1.2.0"}, {}, "1.0.0"},
  };
  for (const Case& c : cases) {
    Dialog t(c.stored);
    t.info.IsDesktop = c.desktop;
    t.info.Current = c.running;
    for (const auto& v : c.releases) t.info.Releases.push_back(rel(v));
    t.w.t->Frame();
    t.w.settle();
    EXPECT_EQ(t.d->IsOpen(), !c.shown.empty()) << c.name;
    EXPECT_EQ(t.shown(), c.shown) << c.name;
    EXPECT_EQ(t.stored(), c.after) << c.name;
    // No release carries the "new" badge in this dialog.
    EXPECT_FALSE(t.w.node(ui::RoleText, "NEW")) << c.name;
  }
}

TEST(WhatsNew, EveryDismissalStoresTheRunningVersionOnce) {
  struct Case {
    const char* name;
    std::function<void(kit::Win&)> dismiss;
  };
  // The two buttons set the dismiss flag inside View; Escape comes in through the dialog's open
  // flag.
  const Case cases[] = {
      {"Dismiss button", [](kit::Win& w) { w.clickNode(ui::RoleButton, "Dismiss"); }},
      {"close button", [](kit::Win& w) { testing::ClickLabel(w, "Close embed"); }},
      {"Escape", [](kit::Win& w) { w.key(ui::keys::Escape); }},
  };
  for (const Case& c : cases) {
    Dialog t("1.0.0");
    t.info.IsDesktop = true;
    t.info.Current = "1.2.0";
    t.info.Releases = {rel("1.2.0"), rel("1.1.0"), rel("1.0.0")};
    t.w.t->Frame();
    t.w.settle();
    ASSERT_TRUE(t.d->IsOpen()) << c.name;
    c.dismiss(t.w);
    EXPECT_FALSE(t.d->IsOpen()) << c.name;
    EXPECT_FALSE(HasText(t.w, "Notes of 1.2.0")) << c.name;
    EXPECT_EQ(t.stored(), "1.2.0") << c.name;
    t.start();
    EXPECT_FALSE(t.d->IsOpen()) << c.name << ": shown again on the next start";
  }
}

TEST(WhatsNew, WithoutReleasesSaysSo) {
  Dialog t("1.0.0");
  // Releases stays empty, so the fallback to the full list is empty too and the message takes its
  // place.
  t.info.IsDesktop = true;
  t.info.Current = "1.2.0";
  t.w.t->Frame();
  t.w.settle();
  ASSERT_TRUE(t.d->IsOpen());
  EXPECT_TRUE(HasText(t.w, "Couldn't load release notes."));
}

TEST(WhatsNew, DecidesOncePerRunningVersion) {
  Dialog t("1.0.0");
  t.info.IsDesktop = true;
  t.info.Current = "1.1.0";
  t.info.Releases = {rel("1.1.0")};
  t.w.t->Frame();
  t.w.settle();
  ASSERT_TRUE(t.d->IsOpen());
  t.w.clickNode(ui::RoleButton, "Dismiss");
  // Someone rewinds the stored version while the app runs: the running
  // version was decided already, so the dialog stays closed.
  t.kv.Set(logic::kSeenVersionKey, "1.0.0");
  // checked_ still equals 1.1.0, so this frame skips Check and does not read the rewound store.
  t.w.t->Frame();
  t.w.settle();
  EXPECT_FALSE(t.d->IsOpen());
  // The running version becomes known anew (a different one): decided again.
  t.info.Current = "1.2.0";
  // The changed version makes View run Check again, which finds the rewound 1.0.0 and opens.
  t.info.Releases = {rel("1.2.0"), rel("1.1.0")};
  t.w.t->Frame();
  t.w.settle();
  EXPECT_TRUE(t.d->IsOpen());
}

}  // namespace
}  // namespace nadro::screens::hostsheet
