#include "ruvo/internal/darwin/watch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace fs = std::filesystem;
namespace rp = ruvo::platform;
using Kind = rp::FileWatchKind;
using namespace std::chrono_literals;

// Collects what the watch task hands over.
class Sink {
 public:
  void operator()(const rp::FileWatchNotice& n) {
    std::lock_guard lk(mu_);
    q_.push_back(n);
    cv_.notify_all();
  }
  // Waits for the next notice; the deadline only ends a broken test.
  std::optional<rp::FileWatchNotice> next(std::chrono::milliseconds wait = 30s) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, wait, [&] { return !q_.empty(); })) return std::nullopt;
    auto n = q_.front();
    q_.pop_front();
    return n;
  }
  // The first notice matching pred, skipping others.
  std::optional<rp::FileWatchNotice> find(const std::function<bool(const rp::FileWatchNotice&)>& pred) {
    while (auto n = next())
      if (pred(*n)) return n;
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<rp::FileWatchNotice> q_;
};

rp::FileWatchTarget dirTarget(uint64_t id, const fs::path& p, bool subtree = false) {
  rp::FileWatchTarget t;
  t.ID = id;
  t.Path = p.string();
  t.Directory = true;
  t.Subtree = subtree;
  struct stat st {};
  if (stat(t.Path.c_str(), &st) == 0) {
    t.Info.System = true;
    t.Info.Device = st.st_dev;
    t.Info.Inode = st.st_ino;
    t.Info.IsDir = S_ISDIR(st.st_mode);
  }
  return t;
}

void append(const fs::path& p, std::string_view text) {
  std::ofstream f(p, std::ios::app);
  f << text;
}

struct Fixture {
  testkit::TempDir dir{"watch"};
  Sink sink;
  std::shared_ptr<rp::FileWatch> watch;
  Fixture() {
    dir.WriteFile("f", "x");
    dir.MakeDir("sub");
    dir.WriteFile("sub/deep", "x");
    auto w = newFileWatch(std::ref(sink));
    EXPECT_TRUE(w.ok());
    watch = *w;
  }
  ~Fixture() {
    if (watch) watch->Close();
  }
};

// An action in a watched folder and the notice it gives first; a case whose
// action must give none expects the notice of a later write of "mark".
TEST(FileWatch, NoticesOfEntries) {
  struct Case {
    const char* what;
    bool subtree;
    std::function<void(Fixture&)> act;
    Kind kind;
    std::string name;
  };
  const Case cases[] = {
      {"write", false, [](Fixture& f) { append(f.dir.Path("f"), "more"); }, Kind::Write, "f"},
      {"create", false, [](Fixture& f) { f.dir.WriteFile("g", ""); }, Kind::Changed, "g"},
      {"remove", false, [](Fixture& f) { fs::remove(f.dir.Path("f")); }, Kind::Changed, "f"},
      {"rename", false, [](Fixture& f) { fs::rename(f.dir.Path("f"), f.dir.Path("h")); }, Kind::Changed, "f"},
      {"chmod", false, [](Fixture& f) { fs::permissions(f.dir.Path("f"), fs::perms::owner_read); }, Kind::Changed, "f"},
      {"deep, direct children only", false, [](Fixture& f) { append(f.dir.Path("sub/deep"), "y"); },
       Kind::Changed, "mark"},
      {"deep, subtree", true, [](Fixture& f) { append(f.dir.Path("sub/deep"), "y"); }, Kind::Write, "sub/deep"},
      {"file in a new folder", true,
       [](Fixture& f) {
         f.dir.MakeDir("new");
         f.dir.WriteFile("new/x", "1");
       },
       Kind::Changed, "new"},
      {"root moved", false, [](Fixture& f) { fs::rename(f.dir.path(), f.dir.path().string() + ".moved"); },
       Kind::Changed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_FALSE(f.watch->Add(dirTarget(7, f.dir.path(), c.subtree)));
    c.act(f);
    if (c.name == "mark") f.dir.WriteFile("mark", "");
    auto n = f.sink.next();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Target, 7u);
    EXPECT_EQ(n->Kind, c.kind);
    EXPECT_EQ(n->Name, c.name);
    EXPECT_FALSE(n->Err);
    if (c.name.empty()) fs::rename(f.dir.path().string() + ".moved", f.dir.path());
  }
}

// Entries keep their names below a folder renamed inside the tree, and a
// folder made after the watch began has its own entries seen.
TEST(FileWatch, PathsFollowRenamedFolders) {
  Fixture f;
  ASSERT_FALSE(f.watch->Add(dirTarget(1, f.dir.path(), true)));
  fs::rename(f.dir.Path("sub"), f.dir.Path("moved"));
  append(f.dir.Path("moved/deep"), "y");
  auto n = f.sink.find([](auto& n) { return n.Kind == Kind::Write; });
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Name, "moved/deep");

  f.dir.MakeDir("a/b");
  f.dir.WriteFile("a/b/c", "");
  ASSERT_TRUE(f.sink.find([](auto& n) { return n.Name == "a/b/c"; }));
  append(f.dir.Path("a/b/c"), "z");
  n = f.sink.find([](auto& n) { return n.Kind == Kind::Write; });
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Name, "a/b/c");
}

// Each refusal of Add with its exact text; a refused Add leaves nothing
// behind, so the folder can be watched afterwards.
TEST(FileWatch, AddRefusals) {
  Fixture f;
  struct Case {
    const char* what;
    std::function<rp::FileWatchTarget()> target;
    std::string text;
    std::function<void()> during = [] {};  // around the Add only
    std::function<void()> after = [] {};
  };
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const Case cases[] = {
      {"a file",
       [&] {
         rp::FileWatchTarget t = dirTarget(1, f.dir.Path("f"));
         t.Directory = false;
         return t;
       },
       "not supported on this platform"},
      {"the folder at the path is no longer the one chosen",
       [&] {
         rp::FileWatchTarget t = dirTarget(2, f.dir.Path("sub"));
         fs::rename(f.dir.Path("sub"), f.dir.Path("old"));
         f.dir.MakeDir("sub");
         return t;
       },
       "watch target identity changed"},
      {"information that is not the system's own cannot vouch for the folder",
       [&] {
         rp::FileWatchTarget t = dirTarget(3, f.dir.path());
         t.Info.System = false;
         return t;
       },
       "watch target identity changed"},
      {"a missing folder", [&] { return dirTarget(4, f.dir.Path("missing")); },
       "lstat " + f.dir.Path("missing").string() + ": no such file or directory"},
      // No descriptor left for the process's first stream (the kernel watch
      // and the reader's wake-up are shared by later ones; each test runs in
      // a process of its own).
      {"no file descriptor for the stream", [&] { return dirTarget(5, f.dir.Path("sub")); },
       "cannot start an FSEventStream",
       [&] {
         int lowest = ::dup(0);
         ASSERT_GE(lowest, 0);
         ::close(lowest);
         rlimit low = files;
         low.rlim_cur = rlim_t(lowest);
         ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
       },
       [&] { ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rp::FileWatchTarget t = c.target();
    c.during();
    base::Error err = f.watch->Add(t);
    c.after();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.text);
  }
  EXPECT_FALSE(f.watch->Add(dirTarget(6, f.dir.Path("sub"))));
}

// A link in the path watches the folder it leads to; names stay relative.
TEST(FileWatch, LinkedPath) {
  Fixture f;
  testkit::TempDir links{"links"};
  fs::create_directory_symlink(f.dir.path(), links.Path("l"));
  ASSERT_FALSE(f.watch->Add(dirTarget(5, links.Path("l"))));
  append(f.dir.Path("f"), "y");
  auto n = f.sink.next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Target, 5u);
  EXPECT_EQ(n->Name, "f");
}

// A folder inside a subtree watch is covered by it; inside a watch of direct
// children only it gets notices of its own entries under its own id.
TEST(FileWatch, NestedFolders) {
  for (bool subtree : {true, false}) {
    SCOPED_TRACE(subtree);
    Fixture f;
    ASSERT_FALSE(f.watch->Add(dirTarget(1, f.dir.path(), subtree)));
    ASSERT_FALSE(f.watch->Add(dirTarget(2, f.dir.Path("sub"))));
    ASSERT_FALSE(f.watch->Add(dirTarget(3, f.dir.path())));  // the same folder again
    append(f.dir.Path("sub/deep"), "y");
    auto n = f.sink.next();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Target, subtree ? 1u : 2u);
    EXPECT_EQ(n->Name, subtree ? "sub/deep" : "deep");
  }
}

// More folders than the kernel grants inotify instances to a user (128 by
// default), each a target of its own, all report.
TEST(FileWatch, MoreFoldersThanInotifyInstances) {
  long limit = 128;
  std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> limit;
  if (limit > 1024) GTEST_SKIP() << "the kernel grants " << limit << " inotify instances a user";
  const uint64_t count = uint64_t(limit) + 72;
  Fixture f;
  for (uint64_t i = 1; i <= count; ++i) {
    f.dir.MakeDir("d" + std::to_string(i));
    ASSERT_FALSE(f.watch->Add(dirTarget(i, f.dir.Path("d" + std::to_string(i))))) << "folder " << i;
  }
  for (uint64_t i : {uint64_t(1), count / 2, count}) {
    SCOPED_TRACE(i);
    f.dir.WriteFile("d" + std::to_string(i) + "/f", "x");
    auto n = f.sink.find([&](auto& n) { return n.Target == i && n.Name == "f"; });
    EXPECT_TRUE(n);
  }
}

// A removed target gives no notices. Remove returns before the watch task
// applies it; an Add queued after it is answered only once it is applied.
TEST(FileWatch, RemoveAndClose) {
  Fixture f;
  ASSERT_FALSE(f.watch->Add(dirTarget(1, f.dir.path())));
  ASSERT_FALSE(f.watch->Add(dirTarget(2, f.dir.Path("sub"))));
  f.watch->Remove(99);
  f.watch->Remove(2);
  ASSERT_FALSE(f.watch->Add(dirTarget(1, f.dir.path())));  // the same folder again: no change
  append(f.dir.Path("sub/deep"), "y");
  f.dir.WriteFile("mark", "");
  auto n = f.sink.next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Target, 1u);
  EXPECT_EQ(n->Name, "mark");
  // A notice of the removed target would have been read no later than
  // "mark"; one more mark written now comes after it.
  f.dir.WriteFile("mark2", "");
  n = f.sink.find([](auto& n) { return n.Target != 1 || n.Name == "mark2"; });
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Target, 1u);
  EXPECT_EQ(n->Name, "mark2");
  f.watch->Close();
  f.watch->Close();
}

// The driver itself: up to kMaxWatchNotices notices wait for the next
// Wait; one more becomes a single overflow notice in their place, and the
// Wait after it hands over notices again. (Fed directly: a burst of real
// events may reach the driver already folded into the stream's own
// overflow notice, which says nothing of the driver's limit.)
TEST(FileWatch, Overflow) {
  fseWatch w;
  auto feed = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      rp::FileWatchNotice n;
      n.Target = 9;
      n.Kind = Kind::Changed;
      n.Name = "f" + std::to_string(i);
      w.deliver(std::move(n));
    }
  };
  feed(kMaxWatchNotices);
  auto got = w.Wait();
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), kMaxWatchNotices);
  EXPECT_EQ(got->front().Name, "f0");
  EXPECT_EQ(got->back().Name, "f" + std::to_string(kMaxWatchNotices - 1));
  EXPECT_FALSE(got->back().Err);

  feed(kMaxWatchNotices + 1);
  got = w.Wait();
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Target, 0u);
  EXPECT_TRUE(base::Is((*got)[0].Err, rp::ErrWatchOverflow()));
  {
    std::lock_guard lk(w.mu);
    EXPECT_TRUE(w.notices.empty());
    EXPECT_FALSE(w.overflow);
  }

  feed(1);
  got = w.Wait();
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Name, "f0");
  EXPECT_FALSE((*got)[0].Err);
}

TEST(FileWatch, CanonicalPathLongerThanAKilobyte) {
  ASSERT_TRUE(loadFSEvents());
  testkit::TempDir dir{"watch"};
  std::string rel;
  for (int i = 0; i < 12; ++i) rel += (i ? "/" : "") + std::string(120, char('a' + i));
  dir.MakeDir(rel);
  std::string dotted = dir.path().string() + "/" + rel + "/./../" + std::string(120, 'l');
  ASSERT_GT(dotted.size(), 1024u);
  EXPECT_EQ(canonicalPath(dotted), fs::canonical(dir.path()).string() + "/" + rel);
  EXPECT_EQ(canonicalPath("/no/such/place/.."), "/no/such/place/..");
}

}  // namespace
}  // namespace ruvo::darwin
