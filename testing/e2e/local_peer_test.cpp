// The App's local terminal in the running app: without -mux a login shell
// on a pseudo-terminal, started in the workspace folder with SHELL set to
// the account's shell; with -mux the local daemon's stream of that
// multiplexer on -host, and no shell; a refused stream is told to the user.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;

// A daemon whose tree has no agent: the only terminal stream the app asks
// for is its local terminal's.
constexpr char kNoAgents[] = R"({"workspaces":{"kind":"tmux","groups":[]}})";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process as /proc shows it.
struct Proc {
  pid_t pid = 0;
  std::string argv0, cwd;
  std::map<std::string, std::string> env;
};

// The programs the app started itself, as they are now.
std::vector<Proc> children(pid_t parent) {
  std::vector<Proc> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    std::string stat = slurp(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    Proc p;
    p.pid = pid_t(std::stol(name));
    std::string cmd = slurp(e.path() / "cmdline");
    p.argv0 = cmd.substr(0, cmd.find('\0'));
    p.cwd = fs::read_symlink(e.path() / "cwd", ec).string();
    std::string env = slurp(e.path() / "environ");
    for (size_t at = 0; at < env.size();) {
      size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      std::string kv = env.substr(at, end - at);
      if (size_t eq = kv.find('='); eq != std::string::npos) p.env[kv.substr(0, eq)] = kv.substr(eq + 1);
      at = end + 1;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The account's shell, as the user database names it.
std::string accountShell() {
  struct passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_shell ? pw->pw_shell : "";
}

class LocalTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    fs::create_directories(home.Path("proj"));
  }
  Options options(std::vector<std::string> args, std::function<void(PortDaemon&)> prepare = {}) {
    std::vector<std::string> all = {"-dir", home.Path("proj").string()};
    all.insert(all.end(), args.begin(), args.end());
    return {.Args = all,
            .Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"SHELL", "/bin/sh"}},
            .Daemon = DaemonChoice::Scripted,
            .Prepare = [prepare](PortDaemon& d) {
              d.Events().Greeting({kGateway, kNoAgents});
              if (prepare) prepare(d);
            }};
  }
  Home home;
};

// The local terminal's program: the account's shell as a login shell
// ("-" before its name), in the workspace folder, seeing SHELL set to
// that shell though the app was started with another one.
TEST_F(LocalTerminal, IsTheLoginShellInTheWorkspaceFolder) {
  const std::string shell = accountShell();
  struct stat st {};
  if (shell.empty() || ::stat(shell.c_str(), &st) != 0 || !(st.st_mode & 0111)) GTEST_SKIP() << "no usable account shell";
  ASSERT_NE(shell, "/bin/sh") << "the account's shell must differ from the SHELL the app is started with";
  App app(home, options({}));
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  std::vector<Proc> shells;
  const std::string login = "-" + fs::path(shell).filename().string();
  ASSERT_TRUE(Eventually([&] {
    shells.clear();
    for (auto& p : children(app.Pid()))
      if (p.argv0 == login) shells.push_back(p);
    return shells.size() == 1;
  })) << "no " << login << " started by the app";
  EXPECT_EQ(shells[0].cwd, home.Path("proj").string());
  EXPECT_EQ(shells[0].env["SHELL"], shell);
  // The terminal the shell writes to.
  EXPECT_NE(shells[0].env["TERM"], "");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  EXPECT_NE(::kill(shells[0].pid, 0), 0) << "the shell outlived the app";
}

// With -mux and -host the local terminal is the daemon's stream of that
// multiplexer on that host, with no multiplexer session or pane named, and
// no shell starts.
TEST_F(LocalTerminal, WithMuxIsTheDaemonsStreamAndNoShell) {
  App app(home, options({"-mux", "tmux:work", "-host", "devbox.example.com"}));
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();
  // The session screen may ask for the host's default multiplexer too.
  auto local = [&] {
    std::vector<daemon::Request> out;
    for (auto& r : d.Requests("/v1/pty"))
      if (r.Query("mux") == "tmux:work") out.push_back(r);
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return !local().empty(); })) << app.Stderr();
  ASSERT_EQ(local().size(), 1u);
  auto r = local()[0];
  EXPECT_EQ(r.Query("host"), "devbox.example.com") << r.target;
  EXPECT_FALSE(r.HasQuery("muxSession")) << r.target;
  EXPECT_FALSE(r.HasQuery("pane")) << r.target;
  EXPECT_TRUE(app.Daemon()->Pty().WaitAccepted(1)) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("push button", "Settings")) << app.Tree();
  for (auto& p : children(app.Pid())) EXPECT_NE(p.argv0[0], '-') << "a login shell started: " << p.argv0;
  EXPECT_EQ(app.Tree().find("gateway: "), std::string::npos) << "an error shows: " << app.Tree();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A stream the daemon refuses leaves no terminal, and the daemon's reason
// shows over the window until dismissed.
TEST_F(LocalTerminal, ARefusedMuxStreamShowsItsError) {
  App app(home, options({"-mux", "tmux"}, [](PortDaemon& d) {
    d.Pty().Refuse(daemon::Reply::Json(404, R"({"error":"no tmux server is running"})"));
  }));
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(Eventually([&] {
    std::string tree = app.Tree();
    size_t at = tree.find("no tmux server is running");
    if (at == std::string::npos) return false;
    size_t from = tree.rfind('\n', at);
    std::string line = tree.substr(from == std::string::npos ? 0 : from + 1, tree.find('\n', at) - from);
    return line.find("gateway: 404") != std::string::npos;
  })) << app.Tree() << app.Stderr();
  app.Screenshot("local-mux-refused");
  for (auto& p : children(app.Pid())) EXPECT_NE(p.argv0[0], '-') << "a login shell started: " << p.argv0;
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

}  // namespace
}  // namespace testkit::e2e
