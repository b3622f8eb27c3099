// The Files tab against the loopback daemon serving a real folder: the diff
// viewer lists it, and the file endpoints create, rename, delete, receive
// and send its files for real.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/json/json.h"
#include "internal/wire/files_for_test.h"
#include "internal/wire/rail_for_test.h"
#include "internal/wire/rail.h"
#include "internal/screens/rail/files.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/ui_queue.h"

namespace nadro::wire {
namespace {

namespace rail = screens::rail;
namespace api = hook::gatewayapi;
namespace fs = std::filesystem;
using DReply = testkit::daemon::Reply;
using DRequest = testkit::daemon::Request;

// Drives the rail's Files tab against a loopback daemon serving a temporary folder, and checks the
// tab's state, the requests the daemon saw and the files on disk. The fixture writes the folder,
// serves it and makes the rail, and Frame then syncs the props and the selected tab. Replies
// arrive asynchronously, so the tests poll through ui.RunUntil, often with Ready or Settled, which
// sync a frame before they look at the listings and pending requests. Some tests replace a handler
// or script a reply to refuse, cut or hold a request, and a few call the gateway directly instead
// of going through the tab.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps the order of the entries, so a comparison with a fixed list also checks how the listing is
// sorted.
std::vector<std::string> names(const std::vector<api::SourceTreeEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.Name);
  return out;
}

class FilesTabFolder : public RailOverDaemon {
 protected:
  FilesTabFolder() {
    dir.MakeDir("work/src/deep");
    dir.WriteFile("work/README.md", "hello\n");
    dir.WriteFile("work/src/main.c", "int main;\n");
    dir.WriteFile("work/src/deep/x.h", "#x\n");
    // The root is resolved through symlinks once, so the session folder, the served folder and the
    // paths the tests build from it share one spelling.
    root = fs::canonical(dir.Path("work")).string();
    serveFolder(d, root);
    MakeRail();
  }
  ~FilesTabFolder() override {
    // The rail closes while the daemon is still up. r can be null here, because a test may have
    // dropped the rail itself.
    if (r) r->Close();
    d.Stop();
  }
  // The props are built afresh from host and root on each call, so a test that changes host sees
  // the effect at its next Frame. A tab other than "files" leaves r->files() null.
  void Frame(const std::string& tab = "files") {
    rail::Props p;
    p.Host = host;
    p.Cwd = root;
    p.Mux = "tmux";
    r->Sync(p);
    r->syncTabs(tab, p);
  }
  // Dereferences without a check, so the Files tab must have been synced by a Frame first.
  rail::filesTab& Tab() { return *r->files(); }
  // A silent refresh keeps the status at "ready" while its request is still running, so the status
  // alone would accept an old listing. The path must also have no pending request.
  bool Ready(const std::string& path) {
    Frame();
    auto* t = r->files();
    if (!t || !t->filesRootOK) return false;
    auto it = t->trees.find(path);
    return it != t->trees.end() && it->second.Status == "ready" && !t->requests.count(path);
  }
  // The frame comes first, so requests it starts are counted too. A listing that ended in "error"
  // is settled as well, unlike in Ready.
  bool Settled() {
    Frame();
    return r->files() && r->files()->requests.empty();
  }
  // Looks in the listing of the parent folder, which must be loaded or at() throws: "src/main.c"
  // is sought under "src", and "README.md" under "", the root. The reference points into that
  // listing and is good only until the listing is replaced.
  const api::SourceTreeEntry& Entry(const std::string& path) {
    std::string parent = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/'));
    for (const auto& e : Tab().trees.at(parent).Entries)
      if (e.Path == path) return e;
    throw std::runtime_error("no entry " + path);
  }

  testkit::TempDir dir{"rail-files"};
  std::string host, root;
};

TEST_F(FilesTabFolder, ListsTheRootThenAFolderOnToggle) {
  Frame();
  // Nothing is listed before the diff viewer's address is known.
  EXPECT_EQ(Tab().trees.count(""), 0u);
  // Stops at the first frame that has an entry for the root, early enough to see it as "loading"
  // below.
  ASSERT_TRUE(ui.RunUntil([&] {
    Frame();
    return Tab().trees.count("") > 0;
  }));
  EXPECT_EQ(Tab().trees.at("").Status, "loading");
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  EXPECT_EQ(names(Tab().trees.at("").Entries), (std::vector<std::string>{"README.md", "src"}));
  EXPECT_EQ(Tab().absolutePath("src/main.c"), root + "/src/main.c");
  Tab().toggle("src");
  // toggle adds the entry before it returns, so no turn of the UI queue is needed to see
  // "loading".
  EXPECT_EQ(Tab().trees.at("src").Status, "loading");
  ASSERT_TRUE(ui.RunUntil([&] { return Ready("src"); }));
  EXPECT_EQ(names(Tab().trees.at("src").Entries), (std::vector<std::string>{"deep", "main.c"}));
  EXPECT_TRUE(Tab().expanded.at("src"));
}

TEST_F(FilesTabFolder, TheCacheRestoresOnlyReadyListingsAndRefreshesThemSilently) {
  // "gone" does not exist on disk. The handler fails it with a known message, so one open folder
  // ends in "error" beside two good listings.
  d.Handle("/diff/1/api/source/tree", [this](const DRequest& q) {
    if (q.Query("path") == "gone") return DReply::Error(500, "listing failed");
    return listFolder(root, q.Query("path"));  // the real folder for every other path
  });
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  Tab().toggle("src");
  Tab().toggle("gone");
  ASSERT_TRUE(ui.RunUntil([&] { return Settled(); }));
  EXPECT_EQ(Tab().trees.at("gone").Status, "error");
  EXPECT_EQ(Tab().trees.at("gone").Message, "listing failed");

  // Leaving the tab drops its object, so whatever comes back later has to come through the cache.
  Frame("diff");
  EXPECT_EQ(r->files(), nullptr);
  // Only ready listings are kept.
  auto [kept, hit] = r->filesCacheOf().Get(rail::sessionKey("", "tmux", root));
  ASSERT_TRUE(hit);
  // The two are the root and "src". "gone" failed and is left out, though it is still remembered
  // as an open folder.
  EXPECT_EQ(kept.Trees.size(), 2u);
  EXPECT_EQ(kept.Trees.count("gone"), 0u);
  // Forgets the first round of listings, so the requests counted below belong to the restored tab.
  d.ClearRequests();
  Frame("files");
  // Restored at once: the ready listings, the open folders, no error.
  EXPECT_EQ(Tab().trees.at("").Status, "ready");
  EXPECT_EQ(Tab().trees.at("src").Status, "ready");
  // "gone" may be absent or already loading again at this point, so the check rules out just the
  // old error.
  EXPECT_NE(Tab().trees.count("gone") ? Tab().trees.at("gone").Status : "", "error");
  EXPECT_TRUE(Tab().expanded.at("gone"));
  ASSERT_TRUE(ui.RunUntil([&] { return Settled() && d.Requests("/diff/1/api/source/tree").size() >= 3; }));
  // The refresh was silent: nothing went back to "loading" on the way. The
  // open folder without a listing is listed again.
  EXPECT_EQ(Tab().trees.at("src").Status, "ready");
  EXPECT_EQ(Tab().trees.at("gone").Status, "error");
  std::vector<std::string> asked;
  for (const auto& q : d.Requests("/diff/1/api/source/tree")) asked.push_back(q.Query("path"));
  // The three requests may arrive in a different order from run to run, so they are sorted before
  // the comparison.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"", "gone", "src"}));
}

TEST_F(FilesTabFolder, ABurstOfEventsRelistsEveryLoadedFolderOnceSilently) {
  // The handler owns a share of the flag, so it can keep polling it independently of the test
  // body. The flag holds the events back until both listings are in and the request log is
  // cleared.
  auto go = std::make_shared<std::atomic<bool>>(false);
  d.HandleWS("/diff/1/api/events", [go](testkit::daemon::WsPeer& p) {
    if (!p.Accept()) return;
    while (!go->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const char* type : {"tree", "status", "tree"}) p.Send(std::string("{\"type\":\"") + type + "\"}");
    // Reads until the peer is gone, so the handler does not return right after the last event.
    while (p.Read()) {
    }
  });
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  Tab().toggle("src");
  ASSERT_TRUE(ui.RunUntil([&] { return Ready("src") && Settled(); }));
  d.ClearRequests();
  *go = true;
  // Waits until the tab has counted all three events, so that the clock is moved with the whole
  // burst in hand.
  ASSERT_TRUE(ui.RunUntil([&] { return Tab().events == 3; }));
  // The status event also reaches the badge, which refreshes on its own.
  AdvanceWhenArmed(1, std::chrono::milliseconds(199));
  // Runs what came due at 199 ms, so the zero below means the delay is not over yet, not that a
  // callback was still queued.
  ui.Drain();
  EXPECT_EQ(d.Requests("/diff/1/api/source/tree").size(), 0u);
  // This makes 200 ms. The three events end in one pass over the loaded folders: two requests, one
  // for "" and one for "src", not six.
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(ui.RunUntil([&] { return d.Requests("/diff/1/api/source/tree").size() == 2 && Settled(); }));
  std::vector<std::string> asked;
  for (const auto& q : d.Requests("/diff/1/api/source/tree")) asked.push_back(q.Query("path"));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"", "src"}));
  EXPECT_EQ(Tab().trees.at("src").Status, "ready");
}

TEST_F(FilesTabFolder, ARevealPlacedWhileHiddenOpensBothFoldersOnShow) {
  Frame("web");
  // The selected tab changes at once, while the folders are opened by the next Frame, which syncs
  // the Files tab.
  r->Locate("src/deep/x.h");
  EXPECT_EQ(r->Tab(), "files");
  Frame();
  EXPECT_TRUE(Tab().expanded.at("src"));
  EXPECT_TRUE(Tab().expanded.at("src/deep"));
  EXPECT_EQ(Tab().located, "src/deep/x.h");
  EXPECT_TRUE(Tab().scrollPending);
  // The file sits two folders down, so three listings are needed: the root, "src" and "src/deep".
  ASSERT_TRUE(ui.RunUntil([&] { return Ready("") && Ready("src") && Ready("src/deep"); }));
  EXPECT_EQ(names(Tab().trees.at("src/deep").Entries), (std::vector<std::string>{"x.h"}));
  // The same request is carried out once.
  Tab().located.clear();
  Frame();
  // Had the request been kept, the frame above would have set the located path again.
  EXPECT_EQ(Tab().located, "");
}

TEST_F(FilesTabFolder, OpenFileOutsideTheRootStartsAViewerForItsFolder) {
  // The match includes the closing quote, so a folder whose path merely begins with root, such as
  // root + "2", does not get the session's viewer.
  d.Handle("/v1/diff/start", [this](const DRequest& q) {
    // The body names the folder; the session's own gets the first viewer.
    if (q.body.find(root + "\"") != std::string::npos) return DReply::Json(200, R"({"url":"/diff/1/","git":true})");
    return DReply::Json(200, R"({"url":"/diff/2/","git":false})");
  });
  // A path under root reports root as its git root, and another path reports itself. The file
  // under /etc/other thus belongs to a folder of its own and is named "hosts.txt" relative to it.
  d.Handle("/v1/files/list", [this](const DRequest& q) {
    std::string p = q.Query("path");
    std::string gitRoot = p.starts_with(root) ? root : p;
    return DReply::Json(200, "{\"path\":\"" + p + "\",\"entries\":[],\"git\":{\"root\":\"" + gitRoot + "\"}}");
  });
  ASSERT_TRUE(ui.RunUntil([&] {
    Frame();
    auto [host, url, git, ok] = r->FileSource();
    return ok;
  }));
  // A relative path opens nothing: the first entry to arrive in opened is the one from the next
  // call.
  r->OpenFile("relative/path.c");
  // The ".." is folded before the path is compared with the root, so this opens as plain
  // "src/main.c".
  r->OpenFile(root + "/src/../src/main.c");
  ASSERT_TRUE(ui.RunUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0], (rail::Embed{"file", "src/main.c", "http://" + d.addr() + "/diff/1/", "src/main.c", ""}));
  r->OpenFile("/etc/other/hosts.txt");
  ASSERT_TRUE(ui.RunUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened[1], (rail::Embed{"file", "hosts.txt", "http://" + d.addr() + "/diff/2/", "hosts.txt", ""}));
  // The relative path asked for nothing.
  for (const auto& q : d.Requests("/v1/diff/start")) EXPECT_EQ(q.body.find("relative"), std::string::npos);
}

TEST_F(FilesTabFolder, AnUploadStopsAtTheFileThatCannotBeRead) {
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  testkit::TempDir local{"rail-local"};
  auto a = local.WriteFile("a.txt", "first");
  auto c = local.WriteFile("c.txt", "third");
  // b.txt is not created, so reading it fails. The files go in list order: a.txt is sent, b.txt
  // stops the run, and c.txt is not tried, which leaves a single upload request.
  Tab().uploadInto("src", {a.string(), local.Path("b.txt").string(), c.string()});
  // The note is there as soon as uploadInto returns, and at first it reports no error.
  EXPECT_FALSE(Tab().note->err);
  ASSERT_TRUE(ui.RunUntil([&] { return Tab().note && Tab().note->err; }));
  EXPECT_TRUE(Tab().note->text.starts_with("b.txt: ")) << Tab().note->text;
  EXPECT_EQ(slurp(fs::path(root) / "src/a.txt"), "first");
  EXPECT_FALSE(fs::exists(fs::path(root) / "src/c.txt"));
  EXPECT_EQ(d.Requests("/v1/files/upload").size(), 1u);
}

TEST_F(FilesTabFolder, AFolderUploadTakesTheNextFreeNameAndSkipsLinks) {
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  testkit::TempDir local{"rail-local"};
  local.MakeDir("src/empty");
  local.WriteFile("src/one.txt", "1");
  local.WriteFile("src/.DS_Store", "junk");
  fs::create_symlink("/etc/passwd", local.Path("src/link"));
  // The root already has a "src", so the uploaded folder lands as "src (1)". The empty subfolder
  // is created too, while .DS_Store and the link are left out.
  Tab().uploadInto("", {local.Path("src").string()});
  // A finished upload clears its note, so a missing note here stands for success.
  ASSERT_TRUE(ui.RunUntil([&] { return !Tab().note && Settled(); }));
  fs::path up = fs::path(root) / "src (1)";
  EXPECT_TRUE(fs::is_directory(up / "empty"));
  EXPECT_EQ(slurp(up / "one.txt"), "1");
  EXPECT_FALSE(fs::exists(up / ".DS_Store"));
  // symlink_status looks at the link itself. A plain exists follows it and would miss a copied
  // link whose target is absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(up / "link")));
  EXPECT_TRUE(Tab().expanded.at(""));
  EXPECT_EQ(names(Tab().trees.at("").Entries), (std::vector<std::string>{"README.md", "src", "src (1)"}));

  // Every name up to " (99)" taken: the daemon's conflict ends it.
  for (int n = 2; n <= 99; n++) fs::create_directory(fs::path(root) / ("src (" + std::to_string(n) + ")"));
  // "src" and "src (1)" exist from before and the loop made 2 to 99, so the plain name and its 99
  // numbered forms are taken.
  Tab().uploadInto("", {local.Path("src").string()});
  ASSERT_TRUE(ui.RunUntil([&] { return Tab().note && Tab().note->err; }));
  EXPECT_EQ(Tab().note->text, "src: exists");
}

TEST_F(FilesTabFolder, RenameAndDeleteChangeTheFolderAndRefreshItsParent) {
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  Tab().toggle("src");
  ASSERT_TRUE(ui.RunUntil([&] { return Ready("src"); }));
  struct row {
    std::string name;
    bool ok;
    int requests;
  };
  // The first name trims to the current one, which counts as success without a request. "..",
  // "a/b" and the empty name are refused before the daemon is asked. Only "renamed.c" sends a
  // request.
  const row rows[] = {{"  main.c  ", true, 0}, {"..", false, 0}, {"a/b", false, 0}, {"", false, 0},
                      {"renamed.c", true, 1}};
  for (const auto& c : rows) {
    std::optional<bool> result;
    d.ClearRequests();
    Tab().rename(Entry("src/main.c"), c.name, [&](bool ok) { result = ok; });
    ASSERT_TRUE(ui.RunUntil([&] { return result.has_value(); })) << c.name;
    EXPECT_EQ(*result, c.ok) << c.name;
    EXPECT_EQ(int(d.Requests("/v1/files/rename").size()), c.requests) << c.name;
    // After a real rename the refreshed listing has no "src/main.c", and Entry would throw for a
    // further row. A row that sends a request must therefore come last.
    if (c.requests) break;
  }
  EXPECT_TRUE(fs::exists(fs::path(root) / "src/renamed.c"));
  // The rename's callback can run before the parent is listed again, so the new listing is
  // awaited. It holds "deep" and "renamed.c" in that order, hence index 1, and the delete below
  // needs the new entry.
  ASSERT_TRUE(ui.RunUntil([&] { return Settled() && Tab().trees.at("src").Entries.size() == 2 &&
                                       Tab().trees.at("src").Entries[1].Name == "renamed.c"; }));

  std::optional<bool> deleted;
  Tab().del(Entry("src/renamed.c"), [&](bool ok) { deleted = ok; });
  ASSERT_TRUE(ui.RunUntil([&] { return deleted.has_value(); }));
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(fs::exists(fs::path(root) / "src/renamed.c"));

  // A refusal shows the daemon's text.
  std::optional<bool> refused;
  // Made directly on disk and not through the tab, so it is the daemon that finds the clash.
  fs::create_directory(fs::path(root) / "src/taken");
  Tab().rename(Entry("src/deep"), "taken", [&](bool ok) { refused = ok; });
  ASSERT_TRUE(ui.RunUntil([&] { return refused.has_value(); }));
  EXPECT_FALSE(*refused);
  EXPECT_EQ(Tab().note->text, "target exists");
}

TEST_F(FilesTabFolder, DownloadsGetFreeNamesAndACutReplyLeavesNothing) {
  testkit::TempDir home{"rail-home"};
  // Points the home and config folders into the temporary directory, so the downloads land there
  // and not in the real user's folders.
  testkit::ScopedEnv h("HOME", home.path().c_str());
  testkit::ScopedEnv x("XDG_CONFIG_HOME", home.Path("config").c_str());
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  Tab().download(Entry("README.md"));
  // Started right after the first without waiting for it, so the two must not settle on the same
  // name. The number goes before the extension: "README (1).md".
  Tab().download(Entry("README.md"));
  fs::path first = home.Path("Downloads/README.md"), second = home.Path("Downloads/README (1).md");
  // slurp gives an empty string for a file that does not exist yet, so this simply polls until
  // both are complete.
  ASSERT_TRUE(ui.RunUntil([&] { return slurp(first) == "hello\n" && slurp(second) == "hello\n"; }));

  // A reply cut before its declared length, or refused, fails; the
  // target is untouched and no temporary file is left.
  fs::path target = home.Path("keep/target.md");
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "old";
  gateway::Client c;
  c.Addr = d.addr();
  auto g = NewRailGateway(c);
  auto* gw = dynamic_cast<rail::FilesGateway*>(g.get());
  ASSERT_NE(gw, nullptr);
  DReply cut = DReply::Text(200, std::string(4096, 'x'), "application/octet-stream");
  // The reply declares 4096 bytes but stops after 100, so the length is what reveals that the body
  // is incomplete.
  cut.cut_after = 100;
  const DReply replies[] = {cut, DReply::Error(404, "no such file")};
  for (const auto& reply : replies) {
    d.Script("/v1/files/download", reply);
    base::Error err = rail::fetchTo(*gw, base::Context::Background(), gw->DownloadURL("", "/x"), target.string());
    EXPECT_TRUE(err);
    EXPECT_EQ(slurp(target), "old");
    // One entry means just target.md: a leftover temporary file beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
  }
  d.Script("/v1/files/download", DReply::Text(200, "new", "application/octet-stream"));
  // A drop names its target: an existing file there is kept.
  EXPECT_TRUE(rail::fetchTo(*gw, base::Context::Background(), gw->DownloadURL("", "/x"), target.string(), true));
  EXPECT_EQ(slurp(target), "old");
  // Without the last argument an existing target is replaced, as the new content below shows.
  EXPECT_FALSE(rail::fetchTo(*gw, base::Context::Background(), gw->DownloadURL("", "/x"), target.string()));
  EXPECT_EQ(slurp(target), "new");
}

// Fetch hands a large body on in pieces as it arrives, with its declared
// length; a refusal keeps the daemon's message, and a daemon that cannot be
// reached is one.
TEST_F(FilesTabFolder, FetchStreamsTheBodyAndNamesItsFailures) {
  gateway::Client c;
  c.Addr = d.addr();
  auto g = NewRailGateway(c);
  auto* gw = dynamic_cast<rail::FilesGateway*>(g.get());
  ASSERT_NE(gw, nullptr);
  std::string body(3 << 20, '\0');
  // The repeating alphabet makes a lost or swapped piece show up in the comparison, which a body
  // of equal bytes would hide.
  for (size_t i = 0; i < body.size(); i++) body[i] = char('a' + i % 26);
  d.Script("/v1/files/download", DReply::Text(200, body, "application/octet-stream"));
  // Starts at a value that is no real length, so the check inside the callback proves that Fetch
  // sets it before handing over the first piece.
  int64_t length = -2;
  std::string got;
  int pieces = 0;
  base::Error err = gw->Fetch(base::Context::Background(), gw->DownloadURL("", "/big"), length,
                              [&](std::string_view piece) {
                                EXPECT_EQ(length, int64_t(body.size()));
                                got.append(piece);
                                pieces++;
                                return base::Error();
                              });
  ASSERT_FALSE(err) << err.Message();
  // Compared as a bool, so that a mismatch does not print two strings of 3 MiB.
  EXPECT_TRUE(got == body);
  EXPECT_GT(pieces, 1);

  // The first case is a refusal by the running daemon, whose text is kept. The second dials
  // another address, so its scripted reply goes unused and the failure carries a key but no
  // message.
  struct Case {
    std::string addr;
    DReply reply;
    const char* key;
    const char* message;
  } cases[] = {
      {d.addr(), DReply::Error(404, "no such file"), "errors.filesFailedStatus", "no such file"},
      {"127.0.0.1:1", DReply::Error(500, "unused"), "errors.gatewayUnreachable", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    d.Script("/v1/files/download", k.reply);
    c.Addr = k.addr;
    auto other = NewRailGateway(c);
    auto* ogw = dynamic_cast<rail::FilesGateway*>(other.get());
    int calls = 0;
    err = ogw->Fetch(base::Context::Background(), ogw->DownloadURL("", "/x"), length, [&](std::string_view) {
      calls++;
      return base::Error();
    });
    ASSERT_TRUE(err);
    // The body of a refusal must not reach the callback, or an error text could be taken for file
    // content.
    EXPECT_EQ(calls, 0);
    const auto* f = base::As<rail::KeyedFailure>(err);
    ASSERT_NE(f, nullptr) << err.Message();
    EXPECT_EQ(f->Key, k.key);
    EXPECT_EQ(f->Message, k.message);
  }
}

TEST_F(FilesTabFolder, ARemoteFileDraggedOutIsFetchedAtTheDrop) {
  // A host in the props makes the session a remote one. It takes effect at the frame that Ready
  // syncs.
  host = "box";
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  EXPECT_TRUE(Tab().canDragOut());
  auto data = Tab().dragOutSet({Entry("README.md")});
  ASSERT_EQ(data.Items().size(), 1u);
  auto promise = data.Items()[0].Promise();
  ASSERT_TRUE(promise);
  EXPECT_EQ(promise->name, "README.md");
  testkit::TempDir drop{"rail-drop"};
  // The writer returns an error value, so false means the file was written. The single request
  // counted below also shows that building the drag fetched nothing.
  EXPECT_FALSE(promise->writer(drop.Path("README.md").string()));
  EXPECT_EQ(slurp(drop.Path("README.md")), "hello\n");
  auto reqs = d.Requests("/v1/files/download");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].host, "box");
  EXPECT_EQ(reqs[0].Query("path"), root + "/README.md");
  // A second drop onto the same file fails and says so.
  EXPECT_TRUE(promise->writer(drop.Path("README.md").string()));
  ASSERT_TRUE(ui.RunUntil([&] { return Tab().note && Tab().note->err; }));
  EXPECT_TRUE(Tab().note->text.starts_with("README.md: ")) << Tab().note->text;

  // This machine's files go as themselves.
  host = "";
  Frame();
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  auto local = Tab().dragOutSet({Entry("README.md")});
  auto files = local.Files();
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, (std::vector<std::string>{root + "/README.md"}));
}

// A drop target may ask for a promised file at any time: a fetch still
// waiting on the daemon ends when the rail closes, leaving nothing at the
// drop, and a writer called after the rail is gone fails at once.
TEST_F(FilesTabFolder, PromisedFilesEndWithTheRail) {
  host = "box";
  ASSERT_TRUE(ui.RunUntil([&] { return Ready(""); }));
  auto data = Tab().dragOutSet({Entry("README.md"), Entry("src")});
  ASSERT_EQ(data.Items().size(), 2u);
  auto file = data.Items()[0].Promise();
  auto folder = data.Items()[1].Promise();
  ASSERT_TRUE(file && folder);
  // The daemon takes the request and does not answer, which keeps the writer waiting inside its
  // fetch.
  d.Script("/v1/files/download", DReply::Hold());
  testkit::TempDir drop{"rail-drop"};
  std::string dest = drop.Path("README.md").string();
  // The writer blocks its caller, so it runs on a thread of its own. It refers to file and dest,
  // which have to outlive it.
  auto pending = std::async(std::launch::async, [&] { return file->writer(dest); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Closing the rail before the request is out would test a different case, so this waits, for at
  // most 30 seconds, until the daemon has seen it.
  while (d.Requests("/v1/files/download").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(d.Requests("/v1/files/download").size(), 1u);
  // A wait of zero only looks: the writer must still be blocked before the rail is closed.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  r->Close();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(std::distance(fs::directory_iterator(drop.path()), {}), 0);

  // The promises now outlive the rail. Their writers must fail without using it, and the request
  // count staying at 1 shows that no new fetch was tried.
  r.reset();
  EXPECT_TRUE(file->writer(dest));
  EXPECT_TRUE(folder->writer(drop.Path("src").string()));
  EXPECT_EQ(d.Requests("/v1/files/download").size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(drop.path()), {}), 0);
  // Runs what is still queued for the UI, now that the rail is gone.
  ui.Drain();
}

}  // namespace
}  // namespace nadro::wire
