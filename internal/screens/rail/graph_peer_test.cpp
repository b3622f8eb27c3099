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
    std::map<std::string, std::set<std::string>> parents;
    for (const auto& e : History(1u << 20)) parents[e.Ref] = {e.Parents->begin(), e.Parents->end()};
    std::string prev, prevHash;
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
      // A commit right above feeds this one only as its parent: git puts a
      // new tip straight under a root commit.
      bool underParent = at(star) == '*' && parents[prevHash].count(line.substr(hash));
      bool fed = !first && (at(star) == '|' || underParent || (star > 0 && at(star - 1) == '\\') ||
                            at(star + 1) == '/');
      g.tip = !fed;
      out[line.substr(hash)] = g;
      prevHash = line.substr(hash);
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
  // 200 commits on up to five branches, forked from older commits and
  // merged into each other, written in one git fast-import run.
  std::string stream;
  std::vector<int> tips{0, 0, 0, 0, 0};
  uint32_t seed = 7;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int mark = 1; mark <= 200; mark++) {
    int b = int(next(5));
    stream += "commit refs/heads/b" + std::to_string(b) + "\nmark :" + std::to_string(mark) +
              "\ncommitter A <a@x> " + std::to_string(1700000000 + mark) + " +0000\ndata 1\nx\n";
    if (tips[b] == 0 && mark > 1) tips[b] = int(1 + next(uint32_t(mark - 1)));
    if (tips[b] > 0) stream += "from :" + std::to_string(tips[b]) + "\n";
    int other = int(next(5));
    if (tips[b] > 0 && other != b && tips[other] > 0 && tips[other] != tips[b] && next(4) == 0)
      stream += "merge :" + std::to_string(tips[other]) + "\n";
    stream += "\n";
    tips[b] = mark;
  }
  Init();
  dir.WriteFile("stream", stream);
  Git("git fast-import --quiet < stream && rm stream");
  ASSERT_GE(History(1000).size(), 200u);
  Compare(80);
  Compare(1000);
}

}  // namespace
}  // namespace nadro::screens::rail
