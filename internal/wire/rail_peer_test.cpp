// The Diff tab against the loopback daemon serving a real git repository:
// the daemon's diff viewer answers state, history and branches from git
// itself, and the tab's model shows them.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <sstream>

#include "base/json/json.h"
#include "internal/wire/rail_for_test.h"
#include "internal/wire/rail.h"
#include "internal/screens/rail/difftab.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"
#include "testing/ui_queue.h"

namespace nadro::wire {
namespace {

namespace rail = screens::rail;
namespace api = hook::gatewayapi;
using DReply = testkit::daemon::Reply;
using DRequest = testkit::daemon::Request;

// An empty piece after the last separator is dropped, while empty pieces between separators stay:
// "a\n\nb\n" split at newlines gives "a", "", "b", and an empty string gives no pieces. Callers
// lean on this: output ending in a newline makes no extra line, but an empty last field makes the
// list one shorter.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : s) {
    if (ch == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// A git repository and the diff viewer's replies made from it.
class repo {
 public:
  // Makes just the empty directory, which Git needs to change into; git init is left to the test.
  repo() { dir.MakeDir("work"); }
  // Runs the command in the work directory with a fixed author and without the system's or the
  // user's git configuration, so that a machine's own settings do not change the output parsed
  // below.
  std::string Git(const std::string& cmd) const {
    return testkit::ShellOutput("cd '" + dir.path().string() +
                                "/work' && export GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent GIT_AUTHOR_NAME=Ann "
                                "GIT_AUTHOR_EMAIL=ann@x GIT_COMMITTER_NAME=Ann GIT_COMMITTER_EMAIL=ann@x && " +
                                cmd);
  }

  std::string History() const {
    struct reply {
      std::vector<api::HistoryEntry> entries;
      static constexpr auto JsonMembers() {
        return base::json::Fields("reply", base::json::Field("entries", &reply::entries));
      }
    } r;
    // Fields are parted by 0x1f and records end in 0x1e, so spaces and punctuation in a subject do
    // not split it. git also writes a newline after each record: the next record starts with it,
    // and after the last one it is left as a piece of its own.
    for (const auto& rec : Split(Git("git log -n 80 --topo-order --format='%H%x1f%P%x1f%h%x1f%an%x1f%ae%x1f%aI%x1f%s%x1e'"), '\x1e')) {
      auto f = Split(rec, '\x1f');
      // The lone newline after the last record makes one field and is skipped here.
      if (f.size() < 7) continue;
      api::HistoryEntry e;
      // Drops the newline left over from the record before; the first record has none and is taken
      // whole.
      e.Ref = f[0].substr(f[0].find_first_not_of('\n'));
      // A root commit has an empty parent field and gets no parents; a merge gets one per hash.
      e.Parents = Split(f[1], ' ');
      e.ShortRef = f[2];
      e.Author = f[3];
      e.AuthorEmail = f[4];
      e.CommittedAt = f[5];
      e.Subject = f[6];
      r.entries.push_back(std::move(e));
    }
    return *base::json::Marshal(r);
  }

  std::string Branches() const {
    api::BranchList l;
    l.Branches.emplace();
    // for-each-ref writes the separator byte as %1f, where git log takes %x1f.
    for (const auto& line : Split(Git("git for-each-ref --format='%(refname)%1f%(refname:short)%1f%(objectname:short)%1f%(HEAD)%1f%(upstream:short)' refs/heads refs/remotes"), '\n')) {
      auto f = Split(line, '\x1f');
      // A branch without an upstream ends in an empty field, which Split drops: it has four
      // fields, one with an upstream has five.
      if (f.size() < 4) continue;
      api::BranchInfo b;
      b.Remote = f[0].starts_with("refs/remotes/");
      b.Name = f[1];
      b.ShortRef = f[2];
      b.Current = f[3] == "*";
      if (f.size() > 4 && !f[4].empty()) {
        b.Upstream = f[4];
        // The three dots count the commits found on one side only, left before right: "2\t1\n"
        // means two ahead and one behind. std::stoll stops at the newline.
        auto counts = Split(Git("git rev-list --left-right --count '" + b.Name + "...'" + b.Upstream), '\t');
        if (counts.size() == 2) {
          b.Ahead = std::stoll(counts[0]);
          b.Behind = std::stoll(counts[1]);
        }
      }
      if (b.Current) l.Current = b.Name;
      l.Branches->push_back(std::move(b));
    }
    l.Root = dir.path().string() + "/work";
    return *base::json::Marshal(l);
  }

  // An empty ref means the working tree; any other is taken as a commit, whose files come from git
  // show. A file that is staged and then edited again gets two entries with one section each, not
  // one entry with two sections.
  std::string State(const std::string& ref) const {
    api::RepositoryState s;
    s.Branch = Split(Git("git rev-parse --abbrev-ref HEAD"), '\n').at(0);
    s.Root = dir.path().string() + "/work";
    s.Files.emplace();
    // Makes a file of each name-status line and runs diffCmd for its patch.
    // "R100\told.txt\tnew.txt" gives status renamed, OldPath old.txt and Path new.txt; "M\tf.txt"
    // gives modified and no OldPath.
    auto add = [&](const std::string& kind, const std::string& nameStatus, const std::string& diffCmd) {
      for (const auto& line : Split(nameStatus, '\n')) {
        auto f = Split(line, '\t');
        if (f.empty()) continue;
        api::ChangedFile cf;
        char code = f[0][0];
        cf.Path = f.back();
        if (code == 'R') cf.OldPath = f[1];
        cf.Status = code == 'A' ? "added" : code == 'D' ? "deleted" : code == 'R' ? "renamed" : "modified";
        api::DiffSection sec;
        sec.Kind = kind;
        // A rename passes both paths, because git can pair them only when both are within the path
        // limit; with the new path alone the patch would show an added file.
        sec.Patch = Git(diffCmd + " -- '" + cf.Path + "'" + (cf.OldPath.empty() ? "" : " '" + cf.OldPath + "'"));
        cf.Sections.emplace().push_back(sec);
        s.Files->push_back(std::move(cf));
      }
    };
    if (ref.empty()) {
      s.Source.Type = "working-tree";
      add("staged", Git("git diff --cached -M --name-status"), "git diff --cached -M");
      add("unstaged", Git("git diff --name-status"), "git diff");
      for (const auto& path : Split(Git("git ls-files --others --exclude-standard"), '\n')) {
        api::ChangedFile cf;
        cf.Path = path;
        cf.Status = "untracked";
        api::DiffSection sec;
        sec.Kind = "unstaged";
        // Plain git diff leaves out files the index does not know, so the file is compared with
        // /dev/null, which makes every line an added one.
        sec.Patch = Git("git diff --no-index /dev/null '" + path + "'");
        cf.Sections.emplace().push_back(sec);
        s.Files->push_back(std::move(cf));
      }
      s.Dirty = !s.Files->empty();
    } else {
      s.Source.Type = "commit";
      s.Source.Ref = ref;
      s.Source.Message = Git("git log -1 --format=%B " + ref);
      add("commit", Git("git show --format= -M --name-status " + ref), "git show --format= -M " + ref);
      // A commit's file list says nothing about the working tree, so git status is asked for it.
      s.Dirty = !Git("git status --porcelain").empty();
    }
    return *base::json::Marshal(s);
  }

  testkit::TempDir dir{"rail-repo"};
};

class DiffTabRepo : public RailOverDaemon {
 protected:
  DiffTabRepo() {
    MakeRail();
  }
  // Serves the repository as it is now: the replies are made once, so that
  // a slow machine does not run git within the requests' time limits.
  void Serve() {
    // The handlers share the map and keep it alive after Serve returns. It is filled before the
    // first handler is registered and only read from then on.
    auto replies = std::make_shared<std::map<std::string, std::string>>();
    (*replies)["history"] = git.History();
    (*replies)["branches"] = git.Branches();
    (*replies)["state:"] = git.State("");
    // The keys are "state:" plus the full hash for a commit and the bare "state:" for the working
    // tree, so the two cannot collide.
    for (const auto& ref : Split(git.Git("git rev-list HEAD"), '\n')) (*replies)["state:" + ref] = git.State(ref);
    d.Handle("/diff/1/api/history", [replies](const DRequest&) { return DReply::Json(200, replies->at("history")); });
    d.Handle("/diff/1/api/branches", [replies](const DRequest&) { return DReply::Json(200, replies->at("branches")); });
    d.Handle("/diff/1/api/state", [replies](const DRequest& q) {
      // Without source=commit the ref is ignored and the working tree's state is served.
      auto it = replies->find("state:" + (q.Query("source") == "commit" ? q.Query("ref") : ""));
      return it == replies->end() ? DReply::Error(404, "unknown ref") : DReply::Json(200, it->second);
    });
  }
  ~DiffTabRepo() override {
    // The rail closes while its daemon is still up; the daemon stops after it.
    r->Close();
    d.Stop();
  }
  // The rail at the Diff tab of the repository, one frame.
  void Frame() {
    rail::Props p;
    p.Cwd = "/repo";
    p.Mux = "tmux";
    r->Sync(p);
    r->syncTabs(std::string(rail::kTabDiff), p);
  }
  size_t Asked(std::string_view path) { return d.Requests(std::string("/diff/1/api/") + std::string(path)).size(); }
  // Steps a frame on each poll, so RunUntil both drains the UI queue and moves the tab on. The tab
  // may not exist yet, hence the null check.
  bool Loaded() {
    Frame();
    auto* t = r->diff();
    return t && t->load.Status == rail::kReady && t->history.Status == rail::kReady && t->branches;
  }

  repo git;
};

// The start request is held open to see the tab loading with nothing asked of the diff viewer;
// then the replies arrive and the model is checked against the repository built here, for the
// working tree, for one commit and for the tab mounted anew.
TEST_F(DiffTabRepo, LoadsTheRepositoryOnceTheSessionHasItsAddress) {
  // main with a bare clone as upstream: two commits ahead, one behind; a
  // staged rename, a file staged and edited again, an untracked file.
  git.Git("cd .. && git init -q -b main work && cd work && printf 'a\\nb\\n' > f.txt && echo x > old.txt && "
          "git add . && git commit -q -m 'first' && git clone -q --bare . ../up.git && "
          "git remote add origin ../up.git && git fetch -q origin && git branch -q -u origin/main && "
          "git clone -q ../up.git ../other && cd ../other && git commit -q --allow-empty -m theirs && "
          "git push -q origin main && cd ../work && git fetch -q origin && "
          "git commit -q --allow-empty -m 'second' && git commit -q --allow-empty -m '<b>third</b>' && "
          "git mv old.txt new.txt && printf 'a\\nB\\n' > f.txt && git add f.txt && printf 'a\\nB\\nc\\n' > f.txt && "
          "echo u > u.txt");
  // The replies are a snapshot, so this must follow the last change to the repository.
  Serve();
  // The diff app's start answers once the test lets it.
  std::promise<void> let;
  // A shared future can be copied along with the handler's closure, which a plain future cannot.
  std::shared_future<void> go = let.get_future().share();
  d.Handle("/v1/diff/start", [go](const DRequest&) {
    go.wait();
    return DReply::Json(200, R"({"url":"/diff/1/","git":true})");
  });
  Frame();
  ASSERT_TRUE(r->diff());
  EXPECT_EQ(r->diff()->load.Status, rail::kLoading);
  EXPECT_EQ(r->diff()->history.Status, rail::kLoading);
  ASSERT_TRUE(ui.RunUntil([&] { return d.Requests("/v1/diff/start").size() == 1; }));
  Frame();
  // The address comes with the start's reply, so until then a further frame must send no viewer
  // request.
  EXPECT_EQ(Asked("state") + Asked("history") + Asked("branches"), 0u);
  let.set_value();
  ASSERT_TRUE(ui.RunUntil([&] { return Loaded(); }));
  // The rail's repository badge reads the state and branches as well.
  EXPECT_GE(Asked("state"), 1u);
  EXPECT_GE(Asked("branches"), 1u);
  EXPECT_EQ(Asked("history"), 1u);

  auto* t = r->diff();
  EXPECT_TRUE(t->dirty);
  const auto& files = *t->load.State->Files;
  auto names = [&](const std::vector<rail::FileGroupEntry>& g) {
    std::vector<std::string> out;
    for (const auto& e : g)
      out.push_back(files[e.File].Path + (files[e.File].OldPath.empty() ? "" : "<-" + files[e.File].OldPath) +
                    " +" + std::to_string(e.Add) + " -" + std::to_string(e.Del));
    return out;
  };
  // The index turns b into B in f.txt (+1 -1) and the working tree then adds c (+1 -0). The rename
  // leaves the content alone, hence +0 -0.
  EXPECT_EQ(names(t->load.groups.Staged), (std::vector<std::string>{"f.txt +1 -1", "new.txt<-old.txt +0 -0"}));
  EXPECT_EQ(names(t->load.groups.Unstaged), (std::vector<std::string>{"f.txt +1 -0"}));
  EXPECT_EQ(names(t->load.groups.Untracked), (std::vector<std::string>{"u.txt +1 -0"}));

  // The commit "theirs" is on origin/main alone, so the log from HEAD has three entries.
  ASSERT_EQ(t->history.Entries.size(), 3u);
  EXPECT_EQ(t->history.Entries[0].Subject, "<b>third</b>");
  ASSERT_EQ(t->graphRows().size(), 3u);
  EXPECT_EQ(t->graphRows()[0].LanesBefore.size(), 1u);  // the working tree's line above
  const api::BranchInfo* main = nullptr;
  for (const auto& b : *t->branches->Branches)
    if (b.Name == "main") main = &b;
  ASSERT_TRUE(main);
  // "second" and "third" are missing upstream; "theirs" is missing here.
  EXPECT_EQ(main->Ahead, 2);
  EXPECT_EQ(main->Behind, 1);
  EXPECT_EQ(t->branchMap[t->history.Entries[0].ShortRef], (std::vector<std::string>{"main"}));

  // A commit's files; its title takes 8 characters of the hash.
  std::string first = t->history.Entries[2].Ref;
  t->selectRef(first);
  // Selecting a commit sets the status at once, before the UI queue runs, so the wait below cannot
  // end on the earlier load.
  EXPECT_EQ(t->load.Status, rail::kLoading);
  ASSERT_TRUE(ui.RunUntil([&] { return t->load.Status == rail::kReady; }));
  // The first commit has no parent, so its files count as wholly added: two lines and one.
  EXPECT_EQ(names(t->load.groups.Commit), (std::vector<std::string>{"f.txt +2 -0", "old.txt +1 -0"}));
  // The body already ends in a newline and git log adds its own.
  EXPECT_EQ(t->load.State->Source.Message, "first\n\n");
  t->openDiff("f.txt");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].Kind, "diff-file");
  EXPECT_EQ(opened[0].Title, first.substr(0, 8) + " · f.txt");
  EXPECT_EQ(opened[0].URL, t->sess->URL);
  EXPECT_TRUE(opened[0].URL.ends_with("/diff/1/")) << opened[0].URL;
  EXPECT_EQ(opened[0].Path, "f.txt");
  EXPECT_EQ(opened[0].Ref, first);

  // The commit's state is not cached: a new tab shows the working tree's.
  r->unmountTabs();
  Frame();
  EXPECT_EQ(r->diff()->selected, "");
  // Ready after one frame, with no run of the UI queue in between: the working tree's state was
  // kept from the first load.
  EXPECT_EQ(r->diff()->load.Status, rail::kReady);
  EXPECT_EQ(r->diff()->load.State->Source.Type, "working-tree");
  EXPECT_EQ(r->diff()->load.groups.Staged.size(), 2u);
  EXPECT_TRUE(r->diff()->dirty);
  EXPECT_EQ(r->diff()->history.Entries.size(), 3u);
}

}  // namespace
}  // namespace nadro::wire
