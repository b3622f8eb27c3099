// The dialog over the framework's updater, as the app builds it: a bundle
// tree at version 1.0, a loopback feed offering 1.1 signed with a
// throw-away Ed25519 key. The check finds 1.1 with its notes, the download
// reports its sizes and ends ready; a feed that fails shows its error without
// the framework's prefix; the untouched program cannot update itself.
#include <openssl/evp.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "base/runner.h"
#include "base/thread_pool.h"

#include <array>

#include <filesystem>

#include "base/os/exec.h"
#include "internal/screens/update/dialog.h"
#include "ruvo/updater.h"
#include "testing/daemon/daemon.h"
#include "testing/temp_dir.h"
#include "testing/ui_queue.h"

namespace nadro::screens::update {
namespace {

namespace fs = std::filesystem;
using testkit::daemon::Reply;

// Runs a program directly, without a shell, so paths need no quoting; the first element is the
// program and the rest its arguments. It returns void because ASSERT_TRUE can only be used in such
// a function.
void sh(std::vector<std::string> argv) {
  std::string name = argv[0];
  argv.erase(argv.begin());
  base::os::Cmd cmd(name, argv);
  auto out = cmd.CombinedOutput();
  ASSERT_TRUE(out.ok()) << name << ": " << out.err.Message() << "\n" << out.output;
}

// EVP_EncodeBlock writes four characters for each started group of three bytes, then a NUL. A
// 32-byte key gives 44 characters in a 45-byte buffer, and resizing to the returned length drops
// the NUL.
std::string b64(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, int(n))));
  return out;
}

// An Ed25519 key pair; signatures are over the SHA-256 digest, as the
// updater checks them.
struct Key {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ~Key() { EVP_PKEY_free(pkey); }
  std::string Public() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(pkey, raw, &len);
    return b64(raw, len);
  }
  // Hashes the data first and then signs the 32-byte digest as the message. EVP_DigestSignInit
  // gets no digest name, because Ed25519 does its own hashing and OpenSSL takes none for it.
  std::string Sign(const std::string& data) const {
    std::array<unsigned char, 32> d{};
    unsigned int dlen = 0;
    EVP_Digest(data.data(), data.size(), d.data(), &dlen, EVP_sha256(), nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, d.data(), d.size());
    EVP_MD_CTX_free(ctx);
    return b64(sig, len);
  }
};

// Writes a small app bundle under rel. The version appears both in the plist and in the data file,
// so the two trees differ in content too.
void bundle(const testkit::TempDir& t, const std::string& rel, const std::string& version) {
  t.WriteFile(rel + "/Contents/Info.plist",
              "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n  <key>CFBundleShortVersionString</key>\n"
              "  <string>" + version + "</string>\n</dict></plist>\n");
  t.WriteFile(rel + "/Contents/MacOS/x", "#!/bin/sh\n");
  fs::permissions(t.Path(rel + "/Contents/MacOS/x"), static_cast<fs::perms>(0755));
  t.WriteFile(rel + "/Contents/Resources/data", "resources of " + version + std::string(300000, 'r'));
}

// Each test gets an installed 1.0 bundle, a feed offering 1.1 and an updater environment pointing
// at both. That environment is global to the process, so TearDown has to take it back.
class UpdateAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle(t, "Apps/X.app", "1.0");
    bundle(t, "v11/X.app", "1.1");
    // Changing into v11 first puts X.app at the root of the archive, with no parent directories in
    // its entries.
    sh({"tar", "-czf", t.Path("x.tar.gz").string(), "-C", t.Path("v11").string(), "X.app"});
    // The manifest's size and signature are computed from these same bytes, so the archive must be
    // read before the manifest is written.
    archive = *t.ReadFile("x.tar.gz");
    feed.Script("/x-1.1.tar.gz", Reply::Text(200, archive, "application/gzip"));
    feed.Script("/manifest.json",
                Reply::Json(200, R"({"version":"1.1","notes":"Faster start.","url":"http://)" + feed.addr() +
                                     R"(/x-1.1.tar.gz","size":)" + std::to_string(archive.size()) +
                                     R"(,"signature":")" + key.Sign(archive) + R"("})"));
    // The updater is given this sleeping process as its pid instead of the test program's own.
    // Start returns an error value, hence ASSERT_FALSE for success.
    standin = std::make_unique<base::os::Cmd>("sleep", std::vector<std::string>{"600"});
    ASSERT_FALSE(standin->Start());
    ruvo::UpdaterEnv e;
    e.feed = "http://" + feed.addr() + "/manifest.json";
    e.publicKey = key.Public();
    e.marker = "1";
    e.exePath = t.Path("Apps/X.app/Contents/MacOS/x").string();
    e.workingDir = t.path().string();
    e.pid = standin->Pid();
    e.version = [] { return std::string("1.0"); };
    ruvo::setUpdaterEnvForTest(e);
  }
  // The sleeping process is killed and reaped before the wait for the update helper, which blocks
  // until that helper exits. A helper pid of 0 means there is none to wait for.
  void TearDown() override {
    standin->Kill();
    standin->Wait();
    if (int pid = ruvo::stagedUpdateHelperForTest()) {
      int st;
      ::waitpid(pid, &st, 0);
    }
    ruvo::forgetStagedUpdateForTest();
    ruvo::setUpdaterEnvForTest(std::nullopt);
  }
  // Leaves Clock, Releases and RefreshReleases unset, so the dialog's constructor supplies them.
  // Dialogs made within one test share kv and the runner.
  std::unique_ptr<Dialog> dialog() {
    Deps d;
    d.Updater = RuvoUpdater();
    d.Runner = &runner;
    d.Storage = &kv;
    d.Current = [] { return std::string("1.0"); };
    return std::make_unique<Dialog>(std::move(d));
  }
  // Background results reach the dialog as closures posted to ui, so a state that depends on them
  // has to be waited for here.
  bool reaches(const Dialog& d, State s) {
    return ui.RunUntil([&] { return d.state() == s; });
  }

  testkit::TempDir t;
  testkit::daemon::Daemon feed;
  Key key;
  std::string archive;
  std::unique_ptr<base::os::Cmd> standin;
  logic::MemoryStorage kv;
  testkit::UiQueue ui;
  // The initialiser calls ui.Update(), so ui must be declared above. Destruction runs the other
  // way round: the runner goes before the queue it posts to.
  base::Runner runner{base::BackgroundPool(), [post = ui.Update()](std::function<void()> f) {
                        post(std::move(f));
                        return true;
                      }};
};

TEST_F(UpdateAdapter, ChecksDownloadsAndEndsReady) {
  auto d = dialog();
  d->CheckForUpdates();
  ASSERT_TRUE(reaches(*d, State::Available)) << String(d->state()) << " " << d->Err();
  EXPECT_EQ(d->Rel()->Version, "1.1");
  EXPECT_EQ(d->Rel()->Notes, "Faster start.");
  d->InstallUpdate();
  ASSERT_TRUE(reaches(*d, State::Ready)) << String(d->state()) << " " << d->Err();
  // The download's sizes reached the dialog: the whole archive, known.
  EXPECT_EQ(d->Progress(), std::make_pair(int64_t(archive.size()), int64_t(archive.size())));
  // One request for the archive: the check reads only the manifest, and the install fetches the
  // file once.
  EXPECT_EQ(feed.Requests("/x-1.1.tar.gz").size(), 1u);
}

TEST_F(UpdateAdapter, FailuresShowWithoutTheFrameworksPrefix) {
  struct Case {
    const char* what;
    Reply manifest;
    std::string want;
  } cases[] = {
      {"incomplete", Reply::Json(200, R"({"version":"2"})"), "checking for updates: incomplete manifest"},
      {"gone", Reply::Text(404, "gone"),
       "checking for updates: GET http://" + feed.addr() + "/manifest.json: 404 Not Found"},
  };
  // Each case replaces the manifest reply and uses a new dialog, so no state carries over from the
  // case before.
  for (const auto& c : cases) {
    feed.Script("/manifest.json", c.manifest);
    auto d = dialog();
    d->CheckForUpdates();
    ASSERT_TRUE(reaches(*d, State::Failed)) << c.what << ": " << String(d->state());
    EXPECT_EQ(d->Err(), c.want) << c.what;
    EXPECT_EQ(d->FailedOp(), Op::Check) << c.what;
  }
}

TEST_F(UpdateAdapter, TheUntouchedProgramCannotUpdateItself) {
  ruvo::setUpdaterEnvForTest(std::nullopt);
  auto d = dialog();
  d->CheckForUpdates();
  // Checked without waiting: a disabled updater sets this state inside CheckForUpdates itself,
  // before any task starts, which is also why the feed sees no request.
  EXPECT_EQ(d->state(), State::Unavailable);
  EXPECT_TRUE(feed.Requests("/manifest.json").empty());
}

}  // namespace
}  // namespace nadro::screens::update
