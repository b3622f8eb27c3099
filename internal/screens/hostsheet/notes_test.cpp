/*
 * Checks the heading stripper on plain strings and the release list in a headless window. The List
 * fixture redraws from its own fields in every frame, so a test changes releases or language, runs
 * a frame, settles, and reads the accessibility nodes. The tests cover badges, language choice,
 * the parse cache, content that must not be loaded, selection across releases, skipped blocks and
 * separators. The Parses counter in NotesState makes cache hits visible, since a cached and a
 * fresh document look alike on screen.
 */
#include "internal/screens/hostsheet/notes.h"

#include <gtest/gtest.h>

#include "internal/screens/hostsheet/hostsheet_test.h"
#include "testing/daemon/daemon.h"

namespace nadro::screens::hostsheet {
namespace {

using testing::English;
using testing::HasText;
using testing::Labels;

TEST(StripNotesHeading, Cases) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // The pattern is anchored at the start and needs a line end. So a heading with no newline stays,
  // and an indented one loses its leading space to the final trim but not the heading itself.
  const Case cases[] = {
      {"leading heading", "## What's Changed\n- fix\n", "- fix"},
      {"no apostrophe, any case", "## whats changed  \n\nBody", "Body"},
      {"heading only", "## What's Changed\n", ""},
      {"heading without line end stays", "## What's Changed", "## What's Changed"},
      {"level three stays", "### What's Changed\n- fix", "### What's Changed\n- fix"},
      {"later heading stays", "Intro\n## What's Changed\n- fix", "Intro\n## What's Changed\n- fix"},
      {"indented heading stays", " ## What's Changed\nx", "## What's Changed\nx"},
      {"white space trimmed", "\n  plain notes \n\n", "plain notes"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripNotesHeading(c.in), c.want) << c.name;
}

// Localized is touched only when loc has entries, so a release without translations keeps the
// field's default.
logic::ReleaseNote rel(std::string v, std::string notes, std::map<std::string, std::string> loc = {}) {
  logic::ReleaseNote r;
  r.Version = std::move(v);
  r.Notes = std::move(notes);
  if (!loc.empty()) r.Localized = std::move(loc);
  return r;
}

struct List {
  // Declared first, so English is in place before the window exists and is still there while the
  // window is destroyed.
  English en;
  kit::Win w{480, 2000};
  std::vector<logic::ReleaseNote> releases;
  std::string current;
  NotesState st;
  List() {
    // Captures this and reads the fields on each draw, so tests may edit them between frames. A
    // List must therefore stay where it was constructed.
    w.view = [this](ui::Context& c) { ReleaseNotesList(c, releases, current, st); };
  }
  // The versions drawn with a "NEW" badge on their line.
  std::vector<std::string> badged() {
    std::vector<std::string> out;
    // Badge and version have different font sizes, so their tops differ; they count as one line
    // when their middles are less than 4 points apart.
    for (const auto& b : w.nodes(ui::RoleText, "NEW"))
      for (const auto& r : releases)
        if (auto v = w.node(ui::RoleText, r.Version);
            v && std::abs((v->Bounds.Y + v->Bounds.H / 2) - (b.Bounds.Y + b.Bounds.H / 2)) < 4)
          out.push_back(r.Version);
    return out;
  }
};

TEST(ReleaseNotesList, NewBadges) {
  struct Case {
    std::string current;
    std::vector<std::string> want;
  };
  // A leading "v" does not affect the comparison: "v1.1.9" leaves 1.1.9 without a badge. A current
  // version of "dev" gives no badges either.
  const Case cases[] = {
      {"1.2.0", {"1.3.0", "v1.2.1"}},
      {"v1.1.9", {"1.3.0", "v1.2.1", "1.2.0"}},
      {"dev", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // A new list per case, so no parsed notes or placed blocks carry over.
    List l;
    l.releases = {rel("1.3.0", "Three"), rel("v1.2.1", "Two one"), rel("1.2.0", "Two"), rel("1.1.9", "Old")};
    l.current = c.current;
    l.w.settle();
    EXPECT_EQ(l.badged(), c.want) << "current " << c.current;
    // Every release is drawn, with its notes, in the given order.
    auto texts = Labels(l.w, ui::RoleText);
    // Collected in screen order by walking the drawn texts, so the comparison below checks the
    // order as well as the presence of each version.
    std::vector<std::string> versions;
    for (const auto& t : texts)
      for (const auto& r : l.releases)
        if (t == r.Version) versions.push_back(t);
    EXPECT_EQ(versions, (std::vector<std::string>{"1.3.0", "v1.2.1", "1.2.0", "1.1.9"}));
  }
}

TEST(ReleaseNotesList, NotesOfTheLanguage) {
  List l;
  l.releases = {rel("1.1.0", "Hello", {{"de", "Hallo"}}), rel("1.0.0", "Plain", {{"de-AT", "Servus"}})};
  l.w.settle();
  EXPECT_TRUE(HasText(l.w, "Hello"));
  EXPECT_TRUE(HasText(l.w, "Plain"));

  i18n::SetLanguagePref("de");
  l.w.t->Frame();
  l.w.settle();
  EXPECT_TRUE(HasText(l.w, "Hallo"));
  EXPECT_FALSE(HasText(l.w, "Hello"));
  // The list's language is never a regional tag, so "de-AT" notes are not
  // the German ones: the default notes show.
  EXPECT_TRUE(HasText(l.w, "Plain"));
  EXPECT_FALSE(HasText(l.w, "Servus"));
}

TEST(ReleaseNotesList, ParsesOncePerVersionLanguageAndText) {
  List l;
  l.releases = {rel("1.1.0", "## What's Changed\nOne", {{"de", "Eins"}}), rel("1.0.0", "Zero")};
  l.w.settle();
  // One parse for each of the two releases, under the keys "1.1.0/en" and "1.0.0/en".
  EXPECT_EQ(l.st.Parses, 2);
  for (int i = 0; i < 5; i++) {
    l.w.t->Frame();
    l.w.settle();
  }
  EXPECT_EQ(l.st.Parses, 2) << "steady frames parse nothing";
  EXPECT_TRUE(HasText(l.w, "One"));
  EXPECT_FALSE(HasText(l.w, "What's Changed")) << "the heading is stripped";

  i18n::SetLanguagePref("de");
  l.w.t->Frame();
  l.w.settle();
  // Two more parses, 2 + 2 = 4: 1.0.0 has no German notes, yet "1.0.0/de" is still a new key.
  EXPECT_EQ(l.st.Parses, 4) << "another language is another key";
  EXPECT_TRUE(HasText(l.w, "Eins"));

  i18n::SetLanguagePref("en");
  l.releases[1].Notes = "Zero, amended";
  l.w.t->Frame();
  l.w.settle();
  // Back in English both keys exist. The text of "1.1.0/en" matches its stored source, while that
  // of "1.0.0/en" does not, so 4 + 1 = 5.
  EXPECT_EQ(l.st.Parses, 5) << "English 1.1.0 is cached; 1.0.0 changed text";
  EXPECT_TRUE(HasText(l.w, "Zero, amended"));
}

TEST(ReleaseNotesList, RemoteContentStaysInert) {
  testkit::daemon::Daemon d;
  List l;
  // The test daemon stands in as the image host because it counts connections, so even one
  // attempted fetch would show.
  std::string base = "http://" + d.addr();
  l.releases = {rel("1.0.0", "![shot](" + base + "/shot.png)\n\n<img src=\"" + base +
                                 "/raw.png\"> <b>bold</b>\n\n::nadro-visual{file=\"x.html\" title=\"X\"}\n")};
  l.w.settle();
  // Further frames give a delayed request the chance to appear before the count is read.
  for (int i = 0; i < 3; i++) {
    l.w.t->Frame();
    l.w.settle();
  }
  EXPECT_EQ(d.Connections(), 0) << "a notes image made a request";
  auto texts = Labels(l.w, ui::RoleText);
  // Joined into one string, so the checks do not depend on which node holds the text.
  std::string all;
  for (const auto& t : texts) all += t + "\n";
  EXPECT_NE(all.find("<b>bold</b>"), std::string::npos) << all;
  EXPECT_NE(all.find("::nadro-visual"), std::string::npos) << all;
}

TEST(ReleaseNotesList, ADragSelectsAcrossReleasesAndCopiesTheirText) {
  List l;
  l.releases = {rel("1.3.0", "## What's Changed\n- Faster **sync**\n"), rel("1.2.0", "Fixed the [login](https://x.test) race")};
  l.w.settle();
  // Text needs no selection, just a drawn list. It holds the rendered words: the heading, the bold
  // marks and the link target are gone.
  EXPECT_EQ(l.st.Text(), "Faster sync\nFixed the login race\n");
  // Finds the first painted piece of a row by its key, version "/" language, to get real
  // coordinates for the drag.
  auto piece = [&](const std::string& row) -> std::optional<selection::Painted> {
    for (const auto& p : l.st.sel.Controller().Painted())
      if (p.Row == row) return p;
    return std::nullopt;
  };
  auto from = piece("1.3.0/en"), to = piece("1.2.0/en");
  ASSERT_TRUE(from && to);
  // The drag below runs downwards, so the first release must lie fully above the second.
  ASSERT_LT(from->Rect.Y + from->Rect.H, to->Rect.Y);
  // Starts half a point inside the left edge and ends 20 points past the right one, so the first
  // and last letters are both included.
  l.w.press(from->Rect.X + 0.5f, from->Rect.Y + from->Rect.H / 2);
  l.w.move(to->Rect.X + to->Rect.W + 20, to->Rect.Y + to->Rect.H / 2);
  l.w.release(to->Rect.X + to->Rect.W + 20, to->Rect.Y + to->Rect.H / 2);
  l.w.key(ruvo::platform::keys::A + 2, ruvo::platform::ModCommand);  // Ctrl+C
  // A copy separates the two releases with a blank line and has no line break at the end, unlike
  // Text above.
  EXPECT_EQ(l.w.host().clipboard, "Faster sync\n\nFixed the login race");
  // Steady frames keep the selection: the documents are the cached ones.
  l.w.t->Frame();
  l.w.settle();
  // Emptied first, so the check below cannot pass on what the earlier copy left.
  l.w.host().clipboard.clear();
  l.w.key(ruvo::platform::keys::A + 2, ruvo::platform::ModCommand);
  EXPECT_EQ(l.w.host().clipboard, "Faster sync\n\nFixed the login race");
}

TEST(ReleaseNotesList, BlocksFarOutsideTheWindowAreBuiltOnlyWhenScrolledNear) {
  English en;
  // A low window: with a height of 300, a measured block is skipped when it ends above -300 or
  // starts below 600.
  kit::Win w{480, 300};
  std::vector<logic::ReleaseNote> releases;
  // Counts down, so the newest comes first: i = 0 gives 1.40.0 and i = 39 gives 1.1.0.
  for (int i = 0; i < 40; i++)
    releases.push_back(rel("1." + std::to_string(40 - i) + ".0", "Notes of release " + std::to_string(40 - i)));
  NotesState st;
  ui::ScrollState scroll;
  w.view = [&](ui::Context& c) {
    ui::Scroll(c).Fill().TrackScroll(&scroll).Children([&] { ReleaseNotesList(c, releases, "", st); });
  };
  w.settle();
  EXPECT_TRUE(HasText(w, "Notes of release 40"));
  EXPECT_FALSE(HasText(w, "Notes of release 1")) << "the last block is far below the window";
  // Notes are parsed while the selection rows are gathered, before any block is judged by its
  // position.
  EXPECT_EQ(st.Parses, 40) << "every release is parsed, built or not";
  // The bottom edge of the lowest block while the list is unscrolled, which is far enough to reach
  // the end. Skipped blocks count too, as their place is recorded as well.
  float height = 0;
  for (const auto& [key, at] : st.placed) height = std::max(height, at.Y + at.H);
  scroll.Y = height;  // to the end
  w.t->Frame();
  w.settle();
  EXPECT_TRUE(HasText(w, "Notes of release 1")) << "scrolled to the end";
  EXPECT_FALSE(HasText(w, "Notes of release 40"));
  EXPECT_EQ(st.Parses, 40);
  // The whole list is still one selection: its text holds every release.
  EXPECT_NE(st.Text().find("Notes of release 40\n"), std::string::npos);
  // The line break is part of the search, so "release 10" to "release 19" cannot match in place of
  // release 1.
  EXPECT_NE(st.Text().find("Notes of release 1\n"), std::string::npos);
}

TEST(ReleaseNotesList, SeparatorsBetweenReleasesOnly) {
  List l;
  l.releases = {rel("1.0.0", "Only")};
  l.w.settle();
  auto one = l.w.node(ui::RoleText, "Only");
  ASSERT_TRUE(one);
  l.releases.push_back(rel("0.9.0", "Before"));
  l.w.t->Frame();
  l.w.settle();
  auto first = l.w.node(ui::RoleText, "Only");
  auto second = l.w.node(ui::RoleText, "Before");
  ASSERT_TRUE(first && second);
  // The first block gained 16 points of padding, a 1-point rule and the
  // list's 16-point gap before the next release.
  auto v = l.w.node(ui::RoleText, "0.9.0");
  ASSERT_TRUE(v);
  // 16 + 1 + 16 makes 33 points; the limit of 32.5 leaves half a point for rounding. It is
  // measured from the first notes to the next version line.
  EXPECT_GE(v->Bounds.Y - (first->Bounds.Y + first->Bounds.H), 32.5);
}

}  // namespace
}  // namespace nadro::screens::hostsheet
