// The diff review over a real git repository: a session that answers as
// the host does, from git show and git diff, while the test edits, stages
// and commits.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/codeview/review_test_fixture.h"
#include "internal/screens/codeview/git_test_fixture.h"
#include "testing/temp_dir.h"

namespace nadro::codeview {
namespace {

using namespace std::chrono_literals;

std::string numbered(int n, int changed = 0, std::string_view with = "CHANGED") {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i == changed ? std::string(with) + " " : "line ") + std::to_string(i) + "\n";
  return s;
}

struct Repo {
  testkit::TempDir dir{"codeview-git"};
  std::shared_ptr<gitSession> session = std::make_shared<gitSession>(dir.path().string());
  Repo() {
    session->git("init -q");
    session->git("config user.email t@example.com");
    session->git("config user.name T");
    dir.WriteFile("src/a.txt", numbered(60));
    session->git("add -A");
    session->git("commit -qm one");
  }
};

std::vector<std::string> texts(DiffView& v, int file) {
  std::vector<std::string> out;
  v.Rows();
  for (const drow& r : v.rows) {
    if (r.file != file || r.kind != rowLine) continue;
    auto at = v.files[size_t(file)].docLine(r.a.side, r.a.num);
    out.push_back(std::string(1, r.a.kind) + (at ? v.files[size_t(file)].lines[r.a.side == Side::Old ? 0 : 1][size_t(*at)] : "?"));
  }
  return out;
}

TEST(DiffReviewGit, WorkingTreeFollowsEditsInPlace) {
  Repo repo;
  repo.dir.WriteFile("src/a.txt", numbered(60, 30));
  kit::Win w{700, 700};
  uiQueue ui;
  DiffOptions o;
  o.Diff = repo.session;
  o.Path = "src/a.txt";
  o.Source = "working-tree";
  o.Update = ui.update();
  o.Clock = &w.t->clock;
  DiffReview r(std::move(o));
  w.view = [&](ui::Context& c) { ui::Column(c).Fill().Children([&] { r.View(c, nullptr); }); };
  ASSERT_TRUE(ui.runUntil([&] { return r.data_()->status == 2; }));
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
  int fetches = r.data_()->version;
  repo.session->event("change");
  ASSERT_TRUE(ui.runUntil([&] { return r.data_()->heard == 1; }));
  w.advance(200ms);
  ASSERT_TRUE(ui.runUntil([&] { return r.data_()->version > fetches && r.data_()->fetching == 0; }));
  w.settle();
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
  for (const auto& tc : cases) {
    repo.dir.WriteFile("src/a.txt", tc.text);
    gw::RepositoryState st;
    ASSERT_FALSE(repo.session->State(base::Context::Background(), "", "src/a.txt", st));
    ASSERT_TRUE(st.Files && st.Files->size() == 1) << tc.name;
    const gw::DiffSection& s = (*(*st.Files)[0].Sections)[0];
    FileDiff pair = DiffFromFiles("src/a.txt", s.OldFile->Contents, s.NewFile->Contents);
    auto patch = ParseUnified(s.Patch);
    ASSERT_EQ(patch.size(), 1u) << tc.name;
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
  ref = ref.substr(0, 40);
  kit::Win w{700, 700};
  uiQueue ui;
  DiffOptions o;
  o.Diff = repo.session;
  o.Path = "src/a.txt";
  o.Ref = ref;
  o.Source = "commit";
  o.Update = ui.update();
  o.Clock = &w.t->clock;
  DiffReview r(std::move(o));
  w.view = [&](ui::Context& c) { ui::Column(c).Fill().Children([&] { r.View(c, nullptr); }); };
  ASSERT_TRUE(ui.runUntil([&] { return r.data_()->status == 2; }));
  w.settle();
  ASSERT_TRUE(r.Lines());
  EXPECT_EQ(r.Lines()->files[0].item.Chip, "commit");
  std::lock_guard g(repo.session->mu);
  EXPECT_FALSE(repo.session->listener) << "a commit review subscribes to nothing";
}

}  // namespace
}  // namespace nadro::codeview
