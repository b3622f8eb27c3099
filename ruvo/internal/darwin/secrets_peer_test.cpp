// Secrets in the file kept while no secret service answers on the session
// bus, and file replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compat/system/security.h"
#include "ruvo/internal/darwin/secrets.h"
#include "testing/darwin/backend.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace fs = std::filesystem;
namespace rp = ruvo::platform;

// The first n lines a command prints (a daemon it forks may keep the pipe).
std::vector<std::string> lines(const std::string& cmd, int n) {
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (int(out.size()) < n && fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    out.push_back(l);
  }
  pclose(p);  // waits for the shell, which the forking daemon's parent ends
  return out;
}

// A session bus of this process with no services to start, and data,
// config and runtime folders of its own; set up before GIO first looks
// for the bus.
struct Env {
  testkit::TempDir home{"secrets"};
  pid_t bus = 0;
  Env() {
    home.MakeDir("data");
    home.MakeDir("run");
    chmod(home.Path("run").c_str(), 0700);
    home.WriteFile("bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                   "</busconfig>\n");
    auto out = lines("dbus-daemon --config-file=" + home.Path("bus.conf").string() +
                         " --fork --print-address=1 --print-pid=1", 2);
    if (out.size() != 2) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", out[0].c_str(), 1);
    bus = pid_t(std::atoi(out[1].c_str()));
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", home.Path("data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.Path("run").c_str(), 1);
  }
  ~Env() {
    if (bus > 0) kill(bus, SIGTERM);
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
  ASSERT_GT(env().bus, 0);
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
    EXPECT_EQ(r.error().Message().find("v1"), std::string::npos);
    EXPECT_TRUE(s.SetSecret("svc", "other", bytes("v2")));
    c.mend();
    got = s.Secret("svc", "acct");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, bytes("v1"));
    EXPECT_TRUE(base::Is(s.Secret("svc", "other").error(), rp::ErrSecretNotFound()));
  }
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
