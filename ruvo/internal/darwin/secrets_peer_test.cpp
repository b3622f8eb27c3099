// Secrets against gnome-keyring on a private session bus, and in the file
// kept while no secret service answers; secret-tool is the oracle. And file
// replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gio/gio.h>

#include <memory>

#include "base/os/exec.h"
#include "compat/system/security.h"
#include "ruvo/internal/darwin/secrets.h"
#include "testing/darwin/backend.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace fs = std::filesystem;
namespace rp = ruvo::platform;

// What a command prints.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// A session bus of this process with no services to start, and home, data
// and runtime folders of its own. Everything is pointed at them before the
// bus starts, so neither this process nor a program it runs can reach the
// user's own bus or keyring, even when the private bus fails to come up.
struct Env {
  testkit::TempDir home{"secrets"};
  std::unique_ptr<base::os::Cmd> bus, keyring;
  std::string guid;  // the private bus's, from its address
  Env() {
    home.MakeDir("data");
    home.MakeDir("run");
    chmod(home.Path("run").c_str(), 0700);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", home.Path("data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.Path("run").c_str(), 1);
    // Until the bus answers: an address where nothing listens.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.Path("run/none").string()).c_str(), 1);
    home.WriteFile("bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><keep_umask/><listen>unix:dir=" +
                       home.Path("run").string() +
                       "</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                       "</busconfig>\n");
    bus = std::make_unique<base::os::Cmd>(
        "dbus-daemon", std::vector<std::string>{"--config-file=" + home.Path("bus.conf").string(),
                                                "--nofork", "--print-address=1"});
    bus->std_out = base::os::Stdio::Pipe();
    if (bus->Start()) return;
    std::string address;
    char c;
    while (::read(bus->StdoutPipe(), &c, 1) == 1 && c != '\n') address.push_back(c);
    size_t at = address.find("guid=");
    if (at == std::string::npos) return;
    guid = address.substr(at + 5, address.find(',', at) - at - 5);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~Env() {
    keyring.reset();  // killed and reaped
    bus.reset();
  }
  // Whether the session bus GIO and libsecret share in this process is the
  // private one: GIO keeps the first bus it connected to, so a test before
  // this one in the same process may have left it on another.
  bool Private() {
    if (guid.empty()) return false;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!c) return false;
    bool same = guid == g_dbus_connection_get_guid(c);
    g_object_unref(c);
    return same;
  }
  // An unlocked login keyring on the bus.
  bool StartKeyring() {
    if (keyring) return true;
    keyring = std::make_unique<base::os::Cmd>(
        "gnome-keyring-daemon",
        std::vector<std::string>{"--foreground", "--unlock", "--components=secrets",
                                 "--control-directory=" + home.Path("run").string()});
    keyring->dir = home.path().string();
    keyring->stdin_data = "test";  // the login keyring's password
    if (keyring->Start()) return false;
    // The daemon owns its name on the bus once it serves.
    return testkit::Eventually([] {
      return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                 "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null")
                 .find("true") != std::string::npos;
    });
  }
};

Env& env() {
  static Env e;
  return e;
}

rp::Secrets& secretsOf() {
  static testkit::darwin::Backend* b = new testkit::darwin::Backend;
  return b->Secrets();
}

rp::Bytes bytes(std::string_view s) { return rp::Bytes(s.begin(), s.end()); }

// The fallback file is used only when it and its folder are this user's
// alone and neither is a link; otherwise it is refused and left as it is.
TEST(Secrets, FileRefusedUnlessPrivate) {
  ASSERT_TRUE(env().Private()) << "the session bus is not this test's own";
  rp::Secrets& s = secretsOf();
  ASSERT_FALSE(s.SetSecret("svc", "acct", bytes("v1")));
  fs::path file = compat::system::SecretsFilePath();
  fs::path dir = file.parent_path();
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto got = s.Secret("svc", "acct");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, bytes("v1"));

  struct Case {
    const char* what;
    std::function<void()> spoil, mend;
  };
  fs::path moved = dir.string() + ".real";
  const Case cases[] = {
      {"file readable by others", [&] { chmod(file.c_str(), 0644); }, [&] { chmod(file.c_str(), 0600); }},
      {"folder open to others", [&] { chmod(dir.c_str(), 0755); }, [&] { chmod(dir.c_str(), 0700); }},
      {"file of another user", [&] { (void)!chown(file.c_str(), 65534, 65534); },
       [&] { (void)!chown(file.c_str(), getuid(), getgid()); }},
      {"file is a link",
       [&] {
         fs::rename(file, moved);
         fs::create_symlink(moved, file);
       },
       [&] {
         fs::remove(file);
         fs::rename(moved, file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    auto r = s.Secret("svc", "acct");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(base::Is(r.error(), rp::ErrSecretNotFound()));
    EXPECT_EQ(r.error().Message(),
              "keychain: read: The secrets file or its folder is not private to this user. (OSStatus -25243)");
    EXPECT_TRUE(s.SetSecret("svc", "other", bytes("v2")));
    c.mend();
    got = s.Secret("svc", "acct");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, bytes("v1"));
    EXPECT_TRUE(base::Is(s.Secret("svc", "other").error(), rp::ErrSecretNotFound()));
  }
}

// Items kept in the file move into the secret service once one answers.
TEST(Secrets, FileMovesIntoKeyring) {
  ASSERT_TRUE(env().Private()) << "the session bus is not this test's own";
  rp::Secrets& s = secretsOf();
  ASSERT_FALSE(s.SetSecret("dev.ruvo.test", "early", bytes("from-file")));
  ASSERT_TRUE(fs::exists(compat::system::SecretsFilePath()));
  ASSERT_TRUE(env().StartKeyring());
  auto got = s.Secret("dev.ruvo.test", "early");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, bytes("from-file"));
  EXPECT_FALSE(fs::exists(compat::system::SecretsFilePath()));
  EXPECT_EQ(run("secret-tool lookup service dev.ruvo.test account early"), "from-file");
}

TEST(Secrets, Keyring) {
  ASSERT_TRUE(env().Private()) << "the session bus is not this test's own";
  ASSERT_TRUE(env().StartKeyring());
  rp::Secrets& s = secretsOf();

  auto missing = s.Secret("dev.ruvo.test", "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), rp::ErrSecretNotFound()));
  EXPECT_EQ(missing.error().Message(), "ruvo: secret not found");
  EXPECT_FALSE(s.DeleteSecret("dev.ruvo.test", "none"));

  // Binary values; a second write replaces the value and keeps the one
  // item with its first label.
  rp::Bytes binary = {0, 1, 0xff, '\n', 0};
  ASSERT_FALSE(s.SetSecret("dev.ruvo.test", "key", bytes("first")));
  ASSERT_FALSE(s.SetSecret("dev.ruvo.test", "key", binary));
  auto got = s.Secret("dev.ruvo.test", "key");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, binary);
  std::string found = run("secret-tool search --all service dev.ruvo.test account key 2>&1");
  size_t label = found.find("label = dev.ruvo.test\n");
  EXPECT_NE(label, std::string::npos) << found;
  EXPECT_EQ(found.find("label = ", label + 1), std::string::npos) << found;

  ASSERT_FALSE(s.SetSecret("dev.ruvo.test", "empty", {}));
  got = s.Secret("dev.ruvo.test", "empty");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());

  ASSERT_FALSE(s.DeleteSecret("dev.ruvo.test", "key"));
  EXPECT_TRUE(base::Is(s.Secret("dev.ruvo.test", "key").error(), rp::ErrSecretNotFound()));
  EXPECT_EQ(run("secret-tool lookup service dev.ruvo.test account key"), "");
}

// Replacement by rename, also into a missing target and across file
// systems (the copy is made beside the target, then renamed over it).
TEST(ReplaceFile, Moves) {
  testkit::darwin::Backend b;
  testkit::TempDir dir{"replace"};
  struct Case {
    const char* what;
    fs::path target;
    bool targetExists;
  };
  testkit::TempDir other{"replace-shm"};  // /tmp; the target below may be on another file system
  fs::path shm = fs::exists("/dev/shm") ? fs::path("/dev/shm") : dir.path();
  std::string shmName = "nadro-replace-" + std::to_string(getpid());
  const Case cases[] = {
      {"existing", dir.Path("t"), true},
      {"missing", dir.Path("m"), false},
      {"other file system", shm / shmName, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.targetExists) std::ofstream(c.target) << "old";
    fs::path r = dir.WriteFile("r", "new");
    ASSERT_FALSE(b.ReplaceFile(c.target.string(), r.string()));
    EXPECT_FALSE(fs::exists(r));
    std::ifstream in(c.target);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "new");
    fs::remove(c.target);
  }
  base::Error err = b.ReplaceFile(dir.Path("t").string(), dir.Path("gone").string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("rename " + dir.Path("gone").string() + " " + dir.Path("t").string() + ": ", 0), 0u)
      << err.Message();
  std::ofstream(dir.Path("t")) << "old";
  err = b.ReplaceFile(dir.Path("t").string(), dir.Path("gone").string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("replace " + dir.Path("gone").string() + " " + dir.Path("t").string() + ": ", 0), 0u)
      << err.Message();
}

}  // namespace
}  // namespace ruvo::darwin
