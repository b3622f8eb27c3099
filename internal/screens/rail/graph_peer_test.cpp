// The lane graph against git's own graph of real repositories: a commit is
// a tip exactly when git starts it in a new column, and the commits awaited
// above a row (the commit included) are as many as the columns git draws on
// the commit's line.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "internal/screens/rail/graph.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace nadro::screens::rail {
namespace {

using hook::gatewayapi::HistoryEntry;

struct gitLine {
  bool tip = false;
  int columns = 0;
};

class GitGraph : public ::testing::Test {
 protected:
  std::string Git(const std::string& script) {
    return testkit::ShellOutput("cd '" + dir.path().string() +
                                "' && export GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent GIT_AUTHOR_NAME=A "
                                "GIT_AUTHOR_EMAIL=a@x GIT_COMMITTER_NAME=A GIT_COMMITTER_EMAIL=a@x && " +
                                script);
  }
  void Init() { Git("git init -q -b main . && git commit -q --allow-empty -m root"); }

  // The history in git's topological order, at most limit entries.
  std::vector<HistoryEntry> History(size_t limit) {
    std::vector<HistoryEntry> out;
    std::istringstream in(Git("git log --all --topo-order --format='%H %P'"));
    for (std::string line; std::getline(in, line) && out.size() < limit;) {
      std::istringstream f(line);
      HistoryEntry e;
      f >> e.Ref;
      e.Parents.emplace();
      for (std::string p; f >> p;) e.Parents->push_back(p);
      e.ShortRef = e.Ref.substr(0, 7);
      out.push_back(std::move(e));
    }
    return out;
  }

  // Per commit line of git's graph: whether nothing leads into the commit's
  // column from the line above, and how many columns the line draws.
  std::map<std::string, gitLine> GitLines() {
    std::map<std::string, gitLine> out;
    std::istringstream in(Git("git log --all --graph --topo-order --format=%H"));
    std::string prev;
    bool first = true;
    for (std::string line; std::getline(in, line); prev = line, first = false) {
      size_t star = line.find('*');
      if (star == std::string::npos) continue;
      size_t hash = line.find_first_not_of("*|/\\_-. ", star);
      if (hash == std::string::npos) continue;
      gitLine g;
      for (size_t i = 0; i < hash; i += 2)
        if (line[i] != ' ') g.columns++;
      auto at = [&](size_t i) { return i < prev.size() ? prev[i] : ' '; };
      bool fed = !first && (at(star) == '|' || at(star) == '*' || (star > 0 && at(star - 1) == '\\') ||
                            at(star + 1) == '/');
      g.tip = !fed;
      out[line.substr(hash)] = g;
    }
    return out;
  }

  void Compare(size_t limit) {
    auto h = History(limit);
    ASSERT_FALSE(h.empty());
    auto git = GitLines();
    auto rows = BuildGraphRows(h, false);
    for (size_t i = 0; i < h.size(); i++) {
      SCOPED_TRACE("commit " + std::to_string(i) + " " + h[i].Ref);
      ASSERT_TRUE(git.count(h[i].Ref));
      const GraphRow& r = rows[i];
      bool tip = r.LanesBefore[r.Column].empty();
      EXPECT_EQ(tip, git[h[i].Ref].tip);
      std::set<std::string_view> awaited{h[i].Ref};
      for (auto l : r.LanesBefore)
        if (!l.empty()) awaited.insert(l);
      EXPECT_EQ(int(awaited.size()), git[h[i].Ref].columns);
    }
  }

  testkit::TempDir dir{"rail-graph"};
};

TEST_F(GitGraph, Repositories) {
  struct {
    std::string name, script;
  } cases[] = {
      {"linear", "for i in 1 2 3 4; do git commit -q --allow-empty -m c$i; done"},
      {"merge",
       "git checkout -q -b f && git commit -q --allow-empty -m f1 && git checkout -q main && "
       "git commit -q --allow-empty -m m1 && git merge -q --no-ff --no-edit f"},
      {"criss-cross",
       "git checkout -q -b f && git commit -q --allow-empty -m f1 && git checkout -q main && "
       "git commit -q --allow-empty -m m1 && git tag m1 && git merge -q --no-ff --no-edit f && "
       "git checkout -q f && git merge -q --no-ff --no-edit m1 && git checkout -q main && "
       "git merge -q --no-ff --no-edit f && git checkout -q f && git merge -q --no-ff --no-edit main~1"},
      {"tips on one parent",
       "for b in x y z; do git checkout -q -b $b main && git commit -q --allow-empty -m $b; done"},
      {"two roots joined",
       "git checkout -q --orphan other && git commit -q --allow-empty -m o1 && git checkout -q main && "
       "git commit -q --allow-empty -m m1 && git merge -q --no-ff --no-edit --allow-unrelated-histories other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir = testkit::TempDir("rail-graph");
    Init();
    Git(c.script);
    Compare(1000);
  }
}

TEST_F(GitGraph, WindowOfALongHistory) {
  Init();
  // About 200 commits: side branches forked one or two back, merged later,
  // some left open.
  Git("for i in $(seq 1 50); do "
      "  git commit -q --allow-empty -m m$i; "
      "  if [ $((i % 3)) = 0 ]; then git checkout -q -b s$i HEAD~1 && git commit -q --allow-empty -m s$i && "
      "    git checkout -q main && git merge -q --no-ff --no-edit s$i; fi; "
      "  if [ $((i % 4)) = 1 ]; then git checkout -q -b o$i HEAD && git commit -q --allow-empty -m o$i && "
      "    git commit -q --allow-empty -m o$i-2 && git checkout -q main; fi; "
      "  if [ $((i % 8)) = 7 ]; then git merge -q --no-ff --no-edit o$((i - 6)); fi; "
      "done");
  ASSERT_GT(History(1000).size(), 150u);
  Compare(80);
  Compare(1000);
}

}  // namespace
}  // namespace nadro::screens::rail
