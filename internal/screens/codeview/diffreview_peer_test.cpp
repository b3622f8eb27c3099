// The diff review over a real git repository: a session that answers as
// the host does, from git show and git diff, while the test edits, stages
// and commits.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/codeview/review_test_fixture.h"
#include "internal/screens/codeview/git_test_fixture.h"
#include "internal/workspace/workspace.h"
#include "testing/temp_dir.h"

namespace nadro::codeview {
namespace {

using namespace std::chrono_literals;

// Lines count from 1, so the default of 0 changes none. The word in front can be chosen so that a
// second edit of the same line differs from the first.
std::string numbered(int n, int changed = 0, std::string_view with = "CHANGED") {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i == changed ? std::string(with) + " " : "line ") + std::to_string(i) + "\n";
  return s;
}

// A fresh repository with one commit of a 60-line file. The session is built from dir's path, so
// dir has to be declared first; that also makes the directory the last of the two to go.
struct Repo {
  testkit::TempDir dir{"codeview-git"};
  std::shared_ptr<gitSession> session = std::make_shared<gitSession>(dir.path().string());
  Repo() {
    session->git("init -q");
    // Set in this repository so that the commit works on a machine without a git identity.
    session->git("config user.email t@example.com");
    session->git("config user.name T");
    dir.WriteFile("src/a.txt", numbered(60));
    session->git("add -A");
    session->git("commit -qm one");
  }
};

// The line rows of one file as the view lays them out, each as its kind and text, for example
// "+CHANGED 30". Headers and gaps are left out.
std::vector<std::string> texts(DiffView& v, int file) {
  std::vector<std::string> out;
  // Called for its effect: the result is dropped, and v.rows is read right after.
  v.Rows();
  for (const drow& r : v.rows) {
    if (r.file != file || r.kind != rowLine) continue;
    // A row stores a side and a line number; docLine turns them into an index into the old text,
    // lines[0], or the new one, lines[1]. A row without such a line gives "?" so that it fails the
    // comparison instead of reading a missing value.
    auto at = v.files[size_t(file)].docLine(r.a.side, r.a.num);
    out.push_back(std::string(1, r.a.kind) + (at ? v.files[size_t(file)].lines[r.a.side == Side::Old ? 0 : 1][size_t(*at)] : "?"));
  }
  return out;
}

TEST(DiffReviewGit, WorkingTreeFollowsEditsInPlace) {
  Repo repo;
  // Written before the review opens and not staged, so the first load has a single section.
  repo.dir.WriteFile("src/a.txt", numbered(60, 30));
  kit::Win w{700, 700};
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  DiffOptions o;
  o.Diff = repo.session;
  o.Path = "src/a.txt";
  o.Source = "working-tree";
  o.Runner = &tasks;
  o.Clock = &w.t->clock;
  // Declared after the window, queue and runner it points to, so it is destroyed before them.
  DiffReview r(std::move(o));
  w.view = [&](ui::Context& c) { ui::Column(c).Fill().Children([&] { r.View(c, nullptr); }); };
  // Without this wait the frame drawn next could still show the loading text and there would be no
  // view.
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->status == 2; }));
  w.settle();
  DiffView* v = r.Lines();
  ASSERT_TRUE(v);
  ASSERT_EQ(v->files.size(), 1u);
  EXPECT_EQ(v->files[0].item.Chip, "unstaged");
  auto rows = texts(*v, 0);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "+CHANGED 30"), rows.end());
  // Stage it, then edit again: two sections, the view updated in place.
  repo.session->git("add -A");
  repo.dir.WriteFile("src/a.txt", numbered(60, 30, "AGAIN"));
  // Holds the version before the event, so the wait below cannot be met by the first load.
  int fetches = r.data_()->version;
  repo.session->event("change");
  // The event must have been handled before the clock moves; a debounce armed after the 200 ms
  // step would not fire.
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->heard == 1; }));
  w.advance(200ms);
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->version > fetches && r.data_()->fetching == 0; }));
  w.settle();
  // The same pointer shows that the view was given new items and not built anew.
  EXPECT_EQ(r.Lines(), v);
  ASSERT_EQ(v->files.size(), 2u);
  EXPECT_EQ(v->files[0].item.Chip, "staged");
  EXPECT_EQ(v->files[1].item.Chip, "unstaged");
  rows = texts(*v, 1);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "-CHANGED 30"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "+AGAIN 30"), rows.end());
}

TEST(DiffReviewGit, FilePairAndPatchGiveTheSameRows) {
  Repo repo;
  // The text diff ignores line-end style and a missing final line feed,
  // which git's patch reports: those sections show no text change by the
  // file pair.
  struct Case {
    const char* name;
    std::string text;
    bool lineEndsOnly;
  } cases[] = {
      {"edit", numbered(60, 30), false},
      {"lines at start and end", "first\n" + numbered(60) + "last\n", false},
      {"no final newline", numbered(60).substr(0, numbered(60).size() - 1), true},
      {"CRLF line", "line 1\r\n" + numbered(60).substr(7), true},
  };
  // Nothing is staged or committed between the cases, so each text is compared with the same
  // committed file.
  for (const auto& tc : cases) {
    repo.dir.WriteFile("src/a.txt", tc.text);
    gw::RepositoryState st;
    // An error that converts to false means success.
    ASSERT_FALSE(repo.session->State(base::Context::Background(), "", "src/a.txt", st));
    ASSERT_TRUE(st.Files && st.Files->size() == 1) << tc.name;
    const gw::DiffSection& s = (*(*st.Files)[0].Sections)[0];
    FileDiff pair = DiffFromFiles("src/a.txt", s.OldFile->Contents, s.NewFile->Contents);
    auto patch = ParseUnified(s.Patch);
    ASSERT_EQ(patch.size(), 1u) << tc.name;
    // Both line numbers and the missing-line-feed flag take part in the comparison. Hunk headers
    // do not: git may print a nearby line of text after the second "@@", and the file pair gives
    // no such context.
    auto flat = [](const FileDiff& f) {
      std::vector<std::string> out;
      for (const Hunk& h : f.Hunks)
        for (const HunkLine& l : h.Lines)
          out.push_back(fmt::format("{}{}|{}|{}|{}", l.Kind, l.Old, l.New, l.Text, l.NoNewline));
      return out;
    };
    if (tc.lineEndsOnly) {
      EXPECT_TRUE(pair.Hunks.empty()) << tc.name;
      EXPECT_FALSE(patch[0].Hunks.empty()) << tc.name;
      // The comparisons below would fail here, as one side has hunks and the other has none.
      continue;
    }
    EXPECT_EQ(flat(pair), flat(patch[0])) << tc.name;
    EXPECT_EQ(pair.Added, patch[0].Added) << tc.name;
    EXPECT_EQ(pair.Deleted, patch[0].Deleted) << tc.name;
  }
}

TEST(DiffReviewGit, CommitReviewLoadsOnceWithItsSection) {
  Repo repo;
  repo.dir.WriteFile("src/a.txt", numbered(60, 12));
  repo.session->git("commit -qam two");
  std::string ref = repo.session->git("rev-parse HEAD");
  // The hash is 40 hex digits; the cut drops a line feed after it, which would make the ref
  // invalid.
  ref = ref.substr(0, 40);
  kit::Win w{700, 700};
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  DiffOptions o;
  o.Diff = repo.session;
  o.Path = "src/a.txt";
  o.Ref = ref;
  o.Source = "commit";
  o.Runner = &tasks;
  o.Clock = &w.t->clock;
  DiffReview r(std::move(o));
  w.view = [&](ui::Context& c) { ui::Column(c).Fill().Children([&] { r.View(c, nullptr); }); };
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->status == 2; }));
  w.settle();
  ASSERT_TRUE(r.Lines());
  EXPECT_EQ(r.Lines()->files[0].item.Chip, "commit");
  // The listener belongs to the session's shared state, so it is read under the session's lock.
  std::lock_guard g(repo.session->mu);
  EXPECT_FALSE(repo.session->listener) << "a commit review subscribes to nothing";
}

std::vector<std::string> flat(const FileDiff& f) {
  std::vector<std::string> out;
  for (const Hunk& h : f.Hunks)
    for (const HunkLine& l : h.Lines) out.push_back(fmt::format("{}{}|{}|{}|{}", l.Kind, l.Old, l.New, l.Text, l.NoNewline));
  return out;
}

// Renames, deletions, new, untracked, binary and oversized files, staged or
// not and in a commit, from the host's answer into review items: the rows
// equal git's patch, the counts equal git's numstat as the workspace reads
// it, and binary and oversized sections are locked placeholders.
TEST(DiffReviewGit, RenamedDeletedNewBinaryAndLargeFiles) {
  testkit::TempDir dir{"codeview-kinds"};
  // The second argument is the size limit in bytes that the reason for big.txt quotes below.
  auto session = std::make_shared<gitSession>(dir.path().string(), 4096);
  session->git("init -q");
  session->git("config user.email t@example.com");
  session->git("config user.name T");
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end: eight signature bytes, four more and "IHDR" make 16. Those zero bytes also make git treat
  // the file as binary.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  dir.WriteFile("old.txt", numbered(30));
  dir.WriteFile("gone.txt", numbered(10));
  dir.WriteFile("img.bin", png + "one");
  dir.WriteFile("big.txt", numbered(600));
  session->git("add -A");
  session->git("commit -qm one");
  session->git("mv old.txt new.txt");
  // One changed line in thirty leaves the two files similar enough for git to report a rename with
  // an edit instead of a deletion and a new file.
  dir.WriteFile("new.txt", numbered(30, 5));
  session->git("add new.txt");
  session->git("rm -q gone.txt");
  dir.WriteFile("added.txt", numbered(3));
  session->git("add added.txt");
  // From here on nothing is staged, so these three files belong to the unstaged side, and
  // fresh.txt is unknown to git.
  dir.WriteFile("img.bin", png + "two");
  // The 600 plain lines take 5292 bytes, and "CHANGED " is three longer than "line ", which gives
  // the 5295 bytes in the expected reason, above the limit of 4096.
  dir.WriteFile("big.txt", numbered(600, 300));
  dir.WriteFile("fresh.txt", "one\ntwo\n");

  auto ws = workspace::Open(dir.path().string());
  ASSERT_TRUE(ws.ok());
  auto status = ws->Status(base::Context::Background());
  ASSERT_TRUE(status.ok());
  // The pointer goes into status, which outlives its uses; a path without a change gives null,
  // which the loop asserts against.
  auto counted = [&](const std::string& path) -> const workspace::Change* {
    for (const auto& c : status->Changes)
      if (c.Path == path) return &c;
    return nullptr;
  };

  struct Case {
    const char* path;
    const char* status;
    const char* oldPath;
    const char* chip;
    bool locked;
    const char* reason;  // the placeholder's line when locked
  } cases[] = {
      {"new.txt", "renamed", "old.txt", "staged", false, ""},
      {"gone.txt", "deleted", "", "staged", false, ""},
      {"added.txt", "added", "", "staged", false, ""},
      {"fresh.txt", "untracked", "", "unstaged", false, ""},
      {"img.bin", "modified", "", "unstaged", true, "Binary file changed."},
      {"big.txt", "modified", "", "unstaged", true, "file too large to show (5295 bytes, limit 4096)"},
  };
  for (const auto& tc : cases) {
    gw::RepositoryState st;
    ASSERT_FALSE(session->State(base::Context::Background(), "", tc.path, st)) << tc.path;
    ASSERT_TRUE(st.Files && st.Files->size() == 1) << tc.path;
    const gw::ChangedFile& f = (*st.Files)[0];
    EXPECT_EQ(f.Status, tc.status) << tc.path;
    EXPECT_EQ(f.OldPath, tc.oldPath) << tc.path;
    auto [items, secs] = diffItems(f);
    // One section per path, so index 0 below is the whole answer for the file.
    ASSERT_EQ(items.size(), 1u) << tc.path;
    EXPECT_EQ(items[0].Chip, tc.chip) << tc.path;
    EXPECT_EQ(items[0].Locked, tc.locked) << tc.path;
    const workspace::Change* ch = counted(tc.path);
    ASSERT_TRUE(ch) << tc.path;
    EXPECT_EQ(ch->Binary, secs[0].Binary) << tc.path;
    if (tc.locked) {
      // A placeholder has a single row, its reason. It has no patch rows to compare, so the case
      // ends here.
      ASSERT_EQ(flat(items[0].Diff).size(), 1u) << tc.path;
      EXPECT_EQ(items[0].Diff.Hunks[0].Lines[0].Text, tc.reason) << tc.path;
      continue;
    }
    // The item was built from the two file texts, so git's patch for the same section is an
    // independent check of its rows.
    auto patch = ParseUnified(secs[0].Patch);
    ASSERT_EQ(patch.size(), 1u) << tc.path;
    EXPECT_EQ(flat(items[0].Diff), flat(patch[0])) << tc.path;
    // The counts are compared twice, with the workspace's status and with the parsed patch, so a
    // mismatch tells which source disagrees.
    EXPECT_EQ(items[0].Diff.Added, ch->Added) << tc.path;
    EXPECT_EQ(items[0].Diff.Deleted, ch->Deleted) << tc.path;
    EXPECT_EQ(items[0].Diff.Added, patch[0].Added) << tc.path;
    EXPECT_EQ(items[0].Diff.Deleted, patch[0].Deleted) << tc.path;
  }

  // The same changes in a commit: one "commit" section each, old sides from
  // the parent.
  session->git("add -A");
  session->git("commit -qm two");
  const std::string ref = session->git("rev-parse HEAD").substr(0, 40);
  for (const auto& tc : cases) {
    gw::RepositoryState st;
    ASSERT_FALSE(session->State(base::Context::Background(), ref, tc.path, st)) << tc.path;
    ASSERT_TRUE(st.Files && st.Files->size() == 1) << tc.path;
    const gw::ChangedFile& f = (*st.Files)[0];
    EXPECT_EQ(f.Status, std::string(tc.status) == "untracked" ? "added" : tc.status) << tc.path;
    auto [items, secs] = diffItems(f);
    ASSERT_EQ(items.size(), 1u) << tc.path;
    EXPECT_EQ(items[0].Chip, "commit") << tc.path;
    EXPECT_EQ(items[0].Locked, tc.locked) << tc.path;
    if (tc.locked) continue;
    auto patch = ParseUnified(secs[0].Patch);
    ASSERT_EQ(patch.size(), 1u) << tc.path;
    EXPECT_EQ(flat(items[0].Diff), flat(patch[0])) << tc.path;
  }

  // A 10,000-line file with scattered edits: rows as git's minimal patch,
  // counts as its numstat.
  {
    std::string before, after;
    for (int i = 1; i <= 10000; i++) {
      before += "row " + std::to_string(i) + "\n";
      after += (i % 397 == 0 ? "edited row " : "row ") + std::to_string(i) + "\n";
      if (i % 1000 == 500) after += "inserted after " + std::to_string(i) + "\n";
    }
    dir.WriteFile("long.txt", before);
    session->git("add long.txt");
    session->git("commit -qm long");
    dir.WriteFile("long.txt", after);
    // Built without a limit: the first session would answer with a locked placeholder, as this
    // file is far above 4096 bytes.
    gitSession unlimited(dir.path().string());
    gw::RepositoryState st;
    ASSERT_FALSE(unlimited.State(base::Context::Background(), "", "long.txt", st));
    ASSERT_TRUE(st.Files && st.Files->size() == 1);
    auto [items, secs] = diffItems((*st.Files)[0]);
    ASSERT_EQ(items.size(), 1u);
    // By default git may settle for a longer script to save time; --minimal makes it look for the
    // smallest one, which the item has to match row by row.
    auto minimal = ParseUnified(session->git("diff --minimal -- long.txt"));
    ASSERT_EQ(minimal.size(), 1u);
    EXPECT_EQ(flat(items[0].Diff), flat(minimal[0]));
    // A numstat line starts with the added and the deleted count, so two reads are enough and the
    // path is left.
    std::istringstream ns(session->git("diff --minimal --numstat -- long.txt"));
    int add = -1, del = -1;
    ns >> add >> del;
    EXPECT_EQ(items[0].Diff.Added, add);
    EXPECT_EQ(items[0].Diff.Deleted, del);
    // 25 edited and 10 inserted lines make 35 additions. It guards the test itself: two counts
    // that agree but are both wrong would fail here.
    EXPECT_EQ(add, 10000 / 397 + 10);
  }
}

}  // namespace
}  // namespace nadro::codeview
