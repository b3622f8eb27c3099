// The self-updater on a temporary X.app bundle: manifests and downloads from
// a loopback server, archives from GNU tar, deltas from bsdiff, and the swap
// script run by /bin/sh after a stand-in process exits.
#include "ruvo/updater.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "ruvo/internal/update/sha256.h"
#include "testing/daemon/daemon.h"
#include "testing/temp_dir.h"
#include "testing/paths.h"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using testkit::daemon::Daemon;
using testkit::daemon::Reply;

// Runs a program to its end and throws with its output when it fails, so a broken set-up step ends
// the test there. The list is taken by value because the name is cut off its front: {"tar",
// "-czf"} runs tar with "-czf".
void Sh(std::vector<std::string> argv, const std::string& dir = "") {
  std::string name = argv[0];
  argv.erase(argv.begin());
  base::os::Cmd cmd(name, argv);
  cmd.dir = dir;
  auto out = cmd.CombinedOutput();
  if (!out.ok()) throw std::runtime_error(name + ": " + out.err.Message() + "\n" + out.output);
}

std::string B64(const unsigned char* p, size_t n) {
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a closing NUL, hence the extra byte. A 32-byte key needs 4 * 11 + 1 = 45 bytes; the call
  // returns 44, and the resize drops the NUL.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// An Ed25519 key pair made with OpenSSL.
struct Key {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ~Key() { EVP_PKEY_free(pkey); }
  // Gives the raw 32-byte public key in base64, the form the updater takes as its publicKey
  // setting.
  std::string Public() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(pkey, raw, &len);
    return B64(raw, len);
  }
  // Signs the SHA-256 digest of the data.
  std::string Sign(const std::string& data) const {
    // The signed message is the 32-byte digest, not the data itself, so a verifier has to hash the
    // download first and check the signature against that hash.
    update::Sha256 h;
    h.Update(data.data(), data.size());
    auto d = h.Sum();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must stay null, and OpenSSL signs with
    // it only through the one-shot EVP_DigestSign, not through update and final calls.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, d.data(), d.size());
    EVP_MD_CTX_free(ctx);
    return B64(sig, len);
  }
};

// Serves both as the bundle's file and as the expected text: tests compare the installed
// Info.plist with it to tell which version is in place.
std::string Plist(const std::string& version) {
  return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n  <key>CFBundleShortVersionString</key>\n  <string>" +
         version + "</string>\n</dict></plist>\n";
}

// A bundle whose executable records its arguments, one per line, in `log`.
void MakeBundle(const testkit::TempDir& t, const std::string& rel, const std::string& version,
                const std::string& log) {
  t.WriteFile(rel + "/Contents/Info.plist", Plist(version));
  // The arguments go to a .tmp file that is then renamed, so a reader finds the log complete or
  // not at all. The log's existence also tells that the bundle was launched.
  t.WriteFile(rel + "/Contents/MacOS/x",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log + ".tmp\nmv " + log + ".tmp " + log +
                  "\n");
  fs::permissions(t.Path(rel + "/Contents/MacOS/x"), static_cast<fs::perms>(0755));
  // The versions differ in a few bytes at the front and share the 3000-byte tail, which gives a
  // delta both something to reuse and something to change.
  t.WriteFile(rel + "/Contents/Resources/data", "resources of " + version + std::string(3000, 'r'));
}

// Packs dir/X.app. The -C option makes X.app the top entry of the archive, so no temporary path
// gets into it.
std::string Tgz(const testkit::TempDir& t, const std::string& dir, const std::string& name) {
  std::string out = t.Path(name + ".tar.gz").string();
  Sh({"tar", "-czf", out, "-C", t.Path(dir).string(), "X.app"});
  return *base::os::ReadFile(out);
}

// Sets up an installed 1.0 bundle in Apps, a newer 1.1 and an older 0.9 to offer, and a child
// process in the role of the running app. The swap script waits for that child, so a test decides
// when the "app" exits.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeBundle(t, "Apps/X.app", "1.0", t.Path("ran").string());
    MakeBundle(t, "v11/X.app", "1.1", t.Path("ran").string());
    // Exists in 1.1 alone, so finding it in Apps later shows that files new to a version arrive
    // too.
    t.WriteFile("v11/X.app/Contents/Resources/added", "new in 1.1");
    MakeBundle(t, "v09/X.app", "0.9", t.Path("ran").string());
    archive = Tgz(t, "v11", "v11");
    old_archive = Tgz(t, "v09", "v09");
    // Builds the delta from the two bundle folders, so both must be complete by now; a later
    // change to either would no longer match it.
    Sh({"python3", std::string(NADRO_SOURCE_DIR) + "/ruvo/internal/update/testdata/mkdelta.py", "delta", "1.0",
        "1.1", t.Path("Apps/X.app").string(), t.Path("v11/X.app").string(), t.Path("d.delta").string()});
    delta = *t.ReadFile("d.delta");
    // The test's own pid would not do here, as the script would then wait for the test itself to
    // end. The long sleep keeps the child alive until a test kills it.
    standin = std::make_unique<base::os::Cmd>("sleep", std::vector<std::string>{"600"});
    // An Error is true when it holds a failure, so ASSERT_FALSE means the call succeeded; the
    // Install checks below read the same way.
    ASSERT_FALSE(standin->Start());
    d.Script("/x-1.1.tar.gz", Reply::Text(200, archive, "application/gzip"));
    d.Script("/x-0.9.tar.gz", Reply::Text(200, old_archive, "application/gzip"));
    d.Script("/x.delta", Reply::Text(200, delta));
    // Comes after the archive is packed, since the manifest carries its size and signature.
    ServeManifest(Manifest());
    UpdaterEnv e;
    e.feed = Url("/manifest.json");
    e.publicKey = key.Public();
    e.marker = "1";
    e.exePath = t.Path("Apps/X.app/Contents/MacOS/x").string();
    e.workingDir = t.path().string();
    e.args = {"--from", "launch"};
    e.pid = standin->Pid();
    // The running version decides what counts as newer and must equal a delta's "from" for that
    // delta to apply.
    e.version = [] { return std::string("1.0"); };
    // Waits in the updater run on this fake clock and end when a test advances it, so no real
    // seconds pass.
    e.clock = &clock;
    env = e;
    setUpdaterEnvForTest(env);
  }
  // The order matters. The child must be gone before the script is reaped, or waitpid would block
  // on a script that still waits for it, and the staged slot may be emptied once its script has
  // ended. The environment goes last, before the clock it points to is destroyed.
  void TearDown() override {
    if (standin) {
      standin->Kill();
      standin->Wait();
    }
    ReapHelper();
    forgetStagedUpdateForTest();
    setUpdaterEnvForTest(std::nullopt);
  }
  std::string Url(const std::string& path) const { return "http://" + d.addr() + path; }
  // Describes the 1.1 archive whatever version is passed: Manifest("0.9") still carries the URL,
  // size and signature of 1.1, so a check is decided by the version text alone.
  std::string Manifest(const std::string& version = "1.1", bool with_delta = false) const {
    std::string deltas;
    if (with_delta)
      deltas = fmt::format(R"(,"deltas":[{{"from":"1.0","url":"{}","size":{},"signature":"{}"}}])", Url("/x.delta"),
                           delta.size(), key.Sign(delta));
    return fmt::format(R"({{"version":"{}","notes":"fixes","date":"2026-12-01T10:00:00Z","url":"{}","size":{},"signature":"{}"{}}})",
                       version, Url("/x-1.1.tar.gz"), archive.size(), key.Sign(archive), deltas);
  }
  // Replaces the reply for the next check; an Update already obtained keeps the manifest it was
  // made from.
  void ServeManifest(const std::string& m) { d.Script("/manifest.json", Reply::Json(200, m)); }
  // Ends the stand-in, so the swap script goes on, and waits for the script.
  void EndProcess() {
    standin->Kill();
    // A killed child keeps its pid until its parent waits for it, so without this the script could
    // still see the process as present.
    standin->Wait();
    // Tells TearDown that there is no child left to kill.
    standin.reset();
    ReapHelper();
  }
  void ReapHelper() {
    // Zero must be skipped, because waitpid(0) would wait for some other child of the process
    // group. For a script reaped earlier, waitpid fails at once instead of blocking.
    if (int pid = stagedUpdateHelperForTest()) {
      int st;
      ::waitpid(pid, &st, 0);
    }
  }
  // Lists the folders that staging makes beside the bundle. Tests expect one while an update is
  // staged and none after a swap or a failed install.
  std::vector<std::string> WorkFolders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(t.Path("Apps")))
      if (e.path().filename().string().rfind(".X.app.update-", 0) == 0) out.push_back(e.path().string());
    return out;
  }
  // Folds the three outcomes of Check into two by turning "up to date" into an error. Tests that
  // must tell these apart call Updater.Check themselves.
  base::Result<Update> CheckUpdate() {
    auto u = Updater.Check(base::Context::Background());
    if (!u) return u.error();
    if (!u->has_value()) return base::Error::New("no update");
    return **u;
  }

  testkit::TempDir t;
  Daemon d;
  Key key;
  base::FakeClock clock;
  std::string archive, old_archive, delta;
  std::unique_ptr<base::os::Cmd> standin;
  // The settings SetUp installed. Tests change a copy and install that, so this one stays a good
  // starting point.
  UpdaterEnv env;
};

TEST_F(UpdaterTest, CheckOutcomes) {
  EXPECT_TRUE(Updater.Enabled());
  auto u = CheckUpdate();
  ASSERT_TRUE(u.ok()) << u.error().Message();
  EXPECT_EQ(u->Version, "1.1");
  EXPECT_EQ(u->Notes, "fixes");
  ASSERT_TRUE(u->Date.has_value());
  EXPECT_EQ(u->Date->FormatRFC3339(), "2026-12-01T10:00:00Z");
  EXPECT_EQ(d.Requests("/manifest.json").at(0).Header("User-Agent"), "ruvo-updater");

  struct Case {
    const char* what;
    std::string manifest;
    std::string want;  // "none", "undated" or an error
  } cases[] = {
      {"same version", Manifest("1.0"), "none"},
      {"older version", Manifest("0.9"), "none"},
      {"no url", R"({"version":"2","signature":"s"})", "ruvo: checking for updates: incomplete manifest"},
      {"no signature", R"({"version":"2","url":"u"})", "ruvo: checking for updates: incomplete manifest"},
      {"not JSON", "{", "ruvo: checking for updates: unexpected end of JSON input"},
      {"bad date", R"({"version":"2","url":"u","signature":"s","date":"yesterday"})", "undated"},
  };
  // Equal and older versions both count as up to date, and a date that cannot be parsed costs the
  // update its date but does not hide the update.
  for (const auto& c : cases) {
    ServeManifest(c.manifest);
    auto r = Updater.Check(base::Context::Background());
    if (c.want == "none") {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_FALSE(r->has_value()) << c.what;
    } else if (c.want == "undated") {
      ASSERT_TRUE(r.ok() && r->has_value()) << c.what;
      EXPECT_FALSE((*r)->Date.has_value()) << c.what;
    } else {
      EXPECT_EQ(r.error().Message(), c.want) << c.what;
    }
  }
  // Nobody advances the fake clock here, so a 404 has to be reported without a retry wait. The
  // reply stays in place for the disabled cases below, whose different message shows that they are
  // refused before any fetch error can arise.
  d.Script("/manifest.json", Reply::Text(404, "gone"));
  EXPECT_EQ(Updater.Check(base::Context::Background()).error().Message(),
            "ruvo: checking for updates: GET " + Url("/manifest.json") + ": 404 Not Found");

  // Outside an app bundle, or without a feed or key, updates are off.
  for (auto change : std::vector<std::function<void(UpdaterEnv&)>>{
           [&](UpdaterEnv& e) { e.exePath = t.Path("Apps/X.app/x").string(); },
           [](UpdaterEnv& e) { e.feed.clear(); },
           [](UpdaterEnv& e) { e.publicKey.clear(); },
           [](UpdaterEnv& e) { e.marker = "0"; },
       }) {
    // A fresh copy for each case keeps the changes from adding up, so each setting is shown to
    // switch updates off by itself.
    UpdaterEnv e = env;
    change(e);
    setUpdaterEnvForTest(e);
    EXPECT_FALSE(Updater.Enabled());
    EXPECT_EQ(Updater.Check(base::Context::Background()).error().Message(),
              "ruvo: updates are not enabled for this build");
  }
  UpdaterEnv e = env;
  e.marker = "0";
  setUpdaterEnvForTest(e);
  // The marker "0" switched updates off above; with RUVO_ENV set to production the same settings
  // allow them. The variable is removed again because it would reach later tests in this process.
  setenv("RUVO_ENV", "production", 1);
  EXPECT_TRUE(Updater.Enabled());
  unsetenv("RUVO_ENV");
}

TEST_F(UpdaterTest, FetchesOnlyOverHttpsOrLoopback) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"http://updates.example/m.json", "refusing to download http://updates.example/m.json: updates need HTTPS"},
      {"http://x.localhost/m.json", "refusing to download http://x.localhost/m.json: updates need HTTPS"},
      {"ftp://127.0.0.1/m.json", "refusing to download ftp://127.0.0.1/m.json: updates need HTTPS"},
  };
  // Both scheme and host count: plain HTTP to a name under .localhost is refused, and so is FTP
  // even to the loopback address.
  for (const auto& c : cases) EXPECT_EQ(httpGet(base::Context::Background(), c.url).error().Message(), c.want);
  EXPECT_TRUE(httpGet(base::Context::Background(), Url("/x.delta")).ok());
  // The name localhost is accepted as well as the address the server reports.
  EXPECT_TRUE(httpGet(base::Context::Background(), "http://localhost:" + std::to_string(d.port()) + "/x.delta").ok());

  // A redirect is held to the same rule.
  Reply away = Reply::Text(302, "");
  // The first URL is allowed and the target is not, so the refusal must come from checking the
  // redirect, and the message names the target.
  away.headers = {{"Location", "http://updates.example/x"}};
  d.Script("/away", away);
  EXPECT_EQ(httpGet(base::Context::Background(), Url("/away")).error().Message(),
            "Get \"http://updates.example/x\": refusing to download http://updates.example/x: updates need HTTPS");
}

TEST_F(UpdaterTest, BusyRepliesWaitOnTheClock) {
  Reply long_wait = Reply::Text(503, "");
  // Shows two rules at once: the spaces are trimmed, as an unreadable value would give a 1-second
  // wait, and 120 seconds is cut to 30.
  long_wait.headers = {{"Retry-After", " 120 "}};
  Reply bad = Reply::Text(503, "");
  // A value that is not a number falls back to the standard waits, 1 second and then 3.
  bad.headers = {{"Retry-After", "soon"}};
  struct Case {
    std::vector<Reply> replies;
    std::vector<std::chrono::nanoseconds> waits;
    bool ok;
  } cases[] = {
      {{long_wait, Reply::Text(200, "x")}, {std::chrono::seconds(30)}, true},
      {{bad, bad, Reply::Text(200, "x")}, {std::chrono::seconds(1), std::chrono::seconds(3)}, true},
      {{Reply::Text(502, "")}, {std::chrono::seconds(1), std::chrono::seconds(3)}, false},
  };
  for (auto& c : cases) {
    // In the last case the 502 answers all three attempts: waits of 1 and 3 seconds lie between
    // them, and the third failure is returned.
    d.ScriptSequence("/busy", c.replies);
    std::vector<std::chrono::nanoseconds> waits;
    std::atomic<bool> done{false};
    base::Error err;
    // httpGet blocks while it waits on the fake clock, so it runs on its own thread and this one
    // moves the clock.
    std::thread th([&] {
      auto r = httpGet(base::Context::Background(), Url("/busy"));
      err = r.error();
      done = true;
    });
    while (!done) {
      // The 20 ms limit lets the loop look at done again; without it the loop would hang once the
      // last attempt has finished and no more timers come.
      if (!clock.WaitForTimers(1, std::chrono::milliseconds(20))) continue;
      auto before = clock.Now();
      // The clock jumps straight to the next timer, so the size of the jump is the wait that
      // httpGet asked for.
      if (clock.AdvanceToNext()) waits.push_back(clock.Now() - before);
    }
    // Joining comes before err is read, since the other thread writes it.
    th.join();
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(err.ok(), c.ok) << err.Message();
    if (!c.ok) { EXPECT_EQ(err.Message(), "GET " + Url("/busy") + ": 502 Bad Gateway"); }
  }
}

TEST_F(UpdaterTest, InstallsTheFullArchiveAndSwapsAfterExit) {
  auto u = CheckUpdate();
  ASSERT_TRUE(u.ok()) << u.error().Message();
  std::vector<std::pair<int64_t, int64_t>> progress;
  base::Error e = u->Install(base::Context::Background(), [&](int64_t a, int64_t b) { progress.push_back({a, b}); });
  ASSERT_FALSE(e) << e.Message();
  ASSERT_FALSE(progress.empty());
  // The final report must show the whole download as done, with the manifest's size as the total.
  EXPECT_EQ(progress.back(), std::make_pair(int64_t(archive.size()), int64_t(archive.size())));
  // Staged, not swapped while the process runs.
  EXPECT_EQ(*t.ReadFile("Apps/X.app/Contents/Info.plist"), Plist("1.0"));
  ASSERT_EQ(WorkFolders().size(), 1u);
  EndProcess();
  EXPECT_EQ(*t.ReadFile("Apps/X.app/Contents/Info.plist"), Plist("1.1"));
  EXPECT_EQ(*t.ReadFile("Apps/X.app/Contents/Resources/added"), "new in 1.1");
  EXPECT_TRUE(WorkFolders().empty());
  EXPECT_FALSE(fs::exists(t.Path("ran")));  // quit without relaunch opens nothing
}

TEST_F(UpdaterTest, InstallsFromADeltaAndRelaunchesWithQuotedArguments) {
  // Must precede the check, because Install works from the manifest that the check fetched.
  ServeManifest(Manifest("1.1", true));
  auto u = CheckUpdate();
  ASSERT_TRUE(u.ok());
  ASSERT_FALSE(u->Install(base::Context::Background()));
  EXPECT_EQ(d.Requests("/x.delta").size(), 1u);
  // A working delta makes the full archive unnecessary, so it is not requested at all.
  EXPECT_EQ(d.Requests("/x-1.1.tar.gz").size(), 0u);
  // Has to come after Install and before the process ends: it leaves the arguments for the staged
  // script, which opens the new bundle after the swap.
  relaunchNow({"it's", "two words", "'", "--args"});
  EndProcess();
  // diff exits with an error on any difference and Sh then throws, so this proves that the bundle
  // built from the delta matches the real 1.1 tree.
  Sh({"diff", "-r", t.Path("v11/X.app").string(), t.Path("Apps/X.app").string()});
  EXPECT_EQ(*t.ReadFile("ran"), "it's\ntwo words\n'\n--args\n");
  EXPECT_TRUE(WorkFolders().empty());
}

// A source that serves from memory and can end the context when a URL is
// opened.
class MemorySource : public UpdateSource {
 public:
  std::map<std::string, std::string> files;
  std::function<void(const std::string&)> on_open;
  base::Result<std::unique_ptr<update::Reader>> Manifest(const base::Context& c, bool) override {
    // Goes through Open, so on_open sees the manifest request as well, under the name "manifest".
    return Open(c, "manifest");
  }
  base::Result<std::unique_ptr<update::Reader>> Open(const base::Context&, const std::string& url) override {
    // Runs before the lookup and before any byte is read, so a hook can cancel a context just
    // ahead of a download.
    if (on_open) on_open(url);
    auto it = files.find(url);
    if (it == files.end()) return base::Error::New("no " + url);
    // Holds its own copy of the bytes, so it does not depend on the map. Read returns at most what
    // is left, and 0 at the end of the data.
    struct R : update::Reader {
      std::string s;
      size_t pos = 0;
      base::Result<size_t> Read(char* p, size_t n) override {
        n = std::min(n, s.size() - pos);
        memcpy(p, s.data() + pos, n);
        pos += n;
        return n;
      }
    };
    auto r = std::make_unique<R>();
    r->s = it->second;
    return std::unique_ptr<update::Reader>(std::move(r));
  }
};

TEST_F(UpdaterTest, DamagedDeltaFallsBackUnlessCancelled) {
  std::string damaged = delta;
  // XOR with a nonzero value is sure to change the byte. The signature is made after this, so the
  // signature check passes and the failure shows up when the files are built.
  damaged[damaged.size() - 5] ^= 0x55;  // signed as it is, but it builds a wrong file
  auto src = std::make_shared<MemorySource>();
  src->files["delta"] = damaged;
  src->files["full"] = archive;
  src->files["manifest"] = fmt::format(
      R"({{"version":"1.1","url":"full","size":{},"signature":"{}","deltas":[{{"from":"1.0","url":"delta","size":{},"signature":"{}"}}]}})",
      archive.size(), key.Sign(archive), damaged.size(), key.Sign(damaged));
  UpdaterEnv e = env;
  e.source = src;
  setUpdaterEnvForTest(e);
  {
    auto u = CheckUpdate();
    ASSERT_TRUE(u.ok()) << u.error().Message();
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // The source ignores the context, so the damaged delta is still read in full and fails while
    // the context is already cancelled. The cancel function is copied by name because C++17
    // lambdas cannot capture a structured binding directly.
    src->on_open = [cancel = cancel](const std::string& url) {
      if (url == "delta") cancel();
    };
    base::Error err = u->Install(ctx);
    // With a cancelled context the delta's own error is returned and the full archive is not
    // tried.
    EXPECT_EQ(err.Message().rfind("ruvo: installing the update: the delta update made ", 0), 0u) << err.Message();
    EXPECT_TRUE(WorkFolders().empty());
    EXPECT_EQ(stagedUpdateHelperForTest(), 0);
  }
  {
    src->on_open = nullptr;
    std::vector<std::string> opened;
    src->on_open = [&](const std::string& url) { opened.push_back(url); };
    auto u = CheckUpdate();
    ASSERT_TRUE(u.ok());
    ::testing::internal::CaptureStderr();
    base::Error err = u->Install(base::Context::Background());
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err) << err.Message();
    // The fallback is not silent: the install succeeds, but the reason for the larger download
    // goes to stderr.
    EXPECT_EQ(log,
              "ruvo: downloading the whole update, as its delta update failed: the delta update made "
              "Contents/Resources/data wrong\n");
    EXPECT_EQ(opened, (std::vector<std::string>{"manifest", "delta", "full"}));
    EndProcess();
    Sh({"diff", "-r", t.Path("v11/X.app").string(), t.Path("Apps/X.app").string()});
  }
}

TEST_F(UpdaterTest, BadDownloadsLeaveTheBundleUntouched) {
  Key other;
  auto manifest = [&](const std::string& url, int64_t size, const std::string& sig, const std::string& version = "1.1") {
    return fmt::format(R"({{"version":"{}","url":"{}","size":{},"signature":"{}"}})", version, Url(url), size, sig);
  };
  // Correctly signed with the app's key, so it gets past the signature check and is turned down
  // for holding two bundles.
  std::string two_apps = [&] {
    t.MakeDir("two/X.app");
    t.MakeDir("two/Y.app");
    std::string out = t.Path("two.tar.gz").string();
    Sh({"tar", "-czf", out, "-C", t.Path("two").string(), "X.app", "Y.app"});
    return *base::os::ReadFile(out);
  }();
  d.Script("/two.tar.gz", Reply::Text(200, two_apps));
  const int64_t n = static_cast<int64_t>(archive.size());
  // Each manifest breaks one rule and keeps the rest valid where it can. For an archive of 1000
  // bytes, the first case claims 1001 and the second 999, and both must report 1000 downloaded,
  // although the signature matches.
  struct Case {
    const char* what;
    std::string manifest, want;
  } cases[] = {
      {"one byte short", manifest("/x-1.1.tar.gz", n + 1, key.Sign(archive)),
       fmt::format("downloaded {} bytes, want {}", n, n + 1)},
      {"one byte long", manifest("/x-1.1.tar.gz", n - 1, key.Sign(archive)),
       fmt::format("downloaded {} bytes, want {}", n, n - 1)},
      {"another key", manifest("/x-1.1.tar.gz", n, other.Sign(archive)), "the update is not signed with the app's key"},
      {"no size", fmt::format(R"({{"version":"1.1","url":"{}","signature":"s"}})", Url("/x-1.1.tar.gz")),
       "invalid size 0"},
      {"older signed archive offered as newer", manifest("/x-0.9.tar.gz", int64_t(old_archive.size()), key.Sign(old_archive)),
       "the update holds version 0.9, not 1.1"},
      {"two bundles", manifest("/two.tar.gz", int64_t(two_apps.size()), key.Sign(two_apps)),
       "the update holds no app bundle"},
      {"missing", manifest("/nothing", 10, key.Sign(archive)), "GET " + Url("/nothing") + ": 404 Not Found"},
  };
  for (const auto& c : cases) {
    ServeManifest(c.manifest);
    // The check accepts all of these, even the manifest without a size; the faults come to light
    // in Install.
    auto u = CheckUpdate();
    ASSERT_TRUE(u.ok()) << c.what;
    EXPECT_EQ(u->Install(base::Context::Background()).Message(), "ruvo: installing the update: " + c.want) << c.what;
    EXPECT_TRUE(WorkFolders().empty()) << c.what;
    EXPECT_EQ(stagedUpdateHelperForTest(), 0) << c.what;
    EXPECT_EQ(*t.ReadFile("Apps/X.app/Contents/Info.plist"), Plist("1.0")) << c.what;
  }
  UpdaterEnv e = env;
  e.exePath = t.Path("Apps/x").string();
  setUpdaterEnvForTest(e);
  // An empty Update is enough, since the bundle path is tested before anything in the update is
  // used.
  Update u;
  EXPECT_EQ(u.Install(base::Context::Background()).Message(), "ruvo: only app bundles can update themselves");
}

TEST_F(UpdaterTest, ASecondInstallReplacesTheFirst) {
  auto u = CheckUpdate();
  ASSERT_TRUE(u.ok());
  ASSERT_FALSE(u->Install(base::Context::Background()));
  int first = stagedUpdateHelperForTest();
  auto first_work = WorkFolders();
  ASSERT_EQ(first_work.size(), 1u);
  // The same Update can be installed again: the first script is ended and its folder removed
  // before the new one stands alone.
  ASSERT_FALSE(u->Install(base::Context::Background()));
  EXPECT_NE(stagedUpdateHelperForTest(), first);
  // Signal 0 tests whether a pid exists. A killed but unreaped child would still give 0, so -1
  // shows that both steps happened.
  EXPECT_EQ(::kill(first, 0), -1);  // killed and reaped
  auto now = WorkFolders();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], first_work[0]);
  EndProcess();
  EXPECT_EQ(*t.ReadFile("Apps/X.app/Contents/Info.plist"), Plist("1.1"));
}

TEST(SetArgs, QuotesSurviveTheShell) {
  std::vector<std::string> items = {"/Apps/X.app", "--args", "it's", "$HOME", "a\"b", "`id`", "", "back\\slash", "'"};
  // Single quotes cannot hold a single quote, so each one closes the string, adds an escaped quote
  // and opens it again: a'b becomes 'a'\''b'.
  EXPECT_EQ(setArgs({"a'b", "c"}), "set -- 'a'\\''b' 'c'\n");
  testkit::TempDir t;
  t.WriteFile("relaunch", setArgs(items));
  // The shell gets the file's path as $1 and sources it; the set line then replaces the positional
  // arguments, so the loop prints the items and not the path. $HOME and `id` must come out as
  // written.
  base::os::Cmd sh("/bin/sh", {"-c", ". \"$1\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done", "sh",
                                t.Path("relaunch").string()});
  auto out = sh.Output();
  ASSERT_TRUE(out.ok());
  std::string want;
  for (const auto& i : items) want += i + "\n";
  EXPECT_EQ(out.output, want);
}

TEST(Relaunch, DevelopmentHandOver) {
  testkit::TempDir t;
  UpdaterEnv e;
  e.devMode = true;
  e.args = {"own"};
  e.devRelaunch = t.Path("handover").string();
  int code = 0;
  // Replaces the real exit, which would end the test program, and records the code.
  e.exit = [&](int c) { code = c; };
  setUpdaterEnvForTest(e);
  relaunchNow({"a", "b c"});
  EXPECT_EQ(code, 75);
  // Each argument ends in a NUL, so spaces need no quoting. The length is given because the
  // literal contains NULs: without it the string would stop after "a".
  EXPECT_EQ(*t.ReadFile("handover"), std::string("a\0b c\0", 6));
  EXPECT_EQ(fs::status(t.Path("handover")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The process's own arguments are not handed over.
  fs::remove(t.Path("handover"));
  // These equal the process's start arguments in e.args, so no file is written; the old one is
  // removed first to make its absence mean something.
  relaunchNow({"own"});
  EXPECT_FALSE(fs::exists(t.Path("handover")));
  // The exit function refers to a local variable, so the environment must be dropped before the
  // test returns.
  setUpdaterEnvForTest(std::nullopt);
}

}  // namespace
}  // namespace ruvo
