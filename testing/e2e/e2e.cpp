#include "testing/e2e/e2e.h"

#include <arpa/inet.h>
#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "testing/display/display.h"
#include "testing/e2e/internal.h"
#include "testing/window/x11.h"
#include "testing/paths.h"

extern char** environ;

namespace testkit::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string DeskBinary() { return NADRO_BUILD_DIR + "/app/bin/nadro-desk"; }
std::string FakeHookBinary() { return NADRO_BUILD_DIR + "/testing/fakehook/nadro-hook"; }

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool PickChat(App& app, const std::string& row) {
  return app.WaitFor("table row", row) && app.Click("table row", row) && app.WaitFor("page tab", "Chat") &&
         app.Click("page tab", "Chat");
}

std::string SolidPNG(uint32_t rgb, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int n) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

std::string NoisePNG(int w, int h, uint32_t seed) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  uint32_t x = seed ? seed : 1;
  for (int y = 0; y < h; y++) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    for (int i = 0; i < w; i++) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      row[i] = x & 0xffffff;
    }
  }
  cairo_surface_mark_dirty(s);
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* bytes, unsigned int n) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

Picture PictureOf(App& app) {
  Picture p;
  unsigned long xid = app.WaitWindow();
  if (!xid) return p;
  std::string path =
      (std::filesystem::temp_directory_path() / ("e2e-picture-" + std::to_string(::getpid()) + ".png")).string();
  if (!window::SavePNG(xid, path)) return p;
  cairo_surface_t* cs = cairo_image_surface_create_from_png(path.c_str());
  std::filesystem::remove(path);
  if (cairo_surface_status(cs) == CAIRO_STATUS_SUCCESS) {
    p.w = cairo_image_surface_get_width(cs);
    p.h = cairo_image_surface_get_height(cs);
    const uint8_t* d = cairo_image_surface_get_data(cs);
    int stride = cairo_image_surface_get_stride(cs);
    for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++)
        p.px.push_back(reinterpret_cast<const uint32_t*>(d + ptrdiff_t(y) * stride)[x] & 0xffffff);
  }
  cairo_surface_destroy(cs);
  return p;
}

// ---- the port ----

namespace {

// The socket inode that listens on 127.0.0.1:port (from /proc/net/tcp).
std::string listeningInode(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  char any[16];
  std::snprintf(any, sizeof any, "00000000:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string sl, local, remote, st, q, tr, rt, uid, timeout, inode;
    s >> sl >> local >> remote >> st >> q >> tr >> rt >> uid >> timeout >> inode;
    if ((local == want || local == any) && st == "0A") return inode;
  }
  return "";
}

std::string processHolding(const std::string& inode) {
  std::string target = "socket:[" + inode + "]";
  DIR* proc = ::opendir("/proc");
  if (!proc) return "";
  std::string found;
  while (dirent* e = ::readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    while (dirent* f = ::readdir(fds)) {
      char buf[256];
      ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), buf, sizeof buf - 1);
      if (n <= 0) continue;
      buf[n] = 0;
      if (target == buf) {
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        found = std::string("pid ") + e->d_name + " (" + name + ")";
        break;
      }
    }
    ::closedir(fds);
    if (!found.empty()) break;
  }
  ::closedir(proc);
  return found;
}

// CTest's resource lock keeps the tests of one run off the daemon's port
// one at a time; two runs at once (two checkouts, a sanitizer build beside
// the normal one) would still meet there. A lock file shared by every run on
// the machine serialises them too. It is taken once, before the first bind,
// and held until the test process ends. A run in a network namespace of its
// own has the port to itself: NADRO_E2E_PORT_LOCK may name a lock file of
// its own, so that it does not wait for runs elsewhere.
void holdDaemonPortLock() {
  static const bool held = [] {
    const char* own = std::getenv("NADRO_E2E_PORT_LOCK");
    int fd = ::open(own && *own ? own : "/tmp/nadro-e2e-daemon-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::fchmod(fd, 0666);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return true;
  }();
  (void)held;
}

int listenOn(uint16_t port, int& err) {
  if (port == kDaemonPort) holdDaemonPortLock();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string heldMessage(uint16_t port, int err) {
  std::string who = processHolding(listeningInode(port));
  if (who.empty()) who = std::string("another process (") + std::strerror(err) + ")";
  return "127.0.0.1:" + std::to_string(port) + " is held by " + who;
}

}  // namespace

std::string PortHolder(uint16_t port) {
  int err = 0;
  int fd = listenOn(port, err);
  if (fd < 0) return heldMessage(port, err);
  ::close(fd);
  return "";
}

// ---- the daemon on the fixed port ----

// Accepts on 127.0.0.1:24543 and pipes each connection to the test daemon.
struct PortDaemon::Forwarder {
  int listener = -1;
  uint16_t to = 0;
  std::atomic<bool> stop{false};
  std::thread accept;
  std::vector<std::thread> pipes;

  static void pump(int a, int b, const std::atomic<bool>& stop) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[65536];
    while (!stop) {
      if (::poll(p, 2, 200) <= 0) continue;
      for (int i = 0; i < 2; i++) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(a);
          ::close(b);
          return;
        }
        for (ssize_t off = 0; off < n;) {
          ssize_t w = ::write(p[1 - i].fd, buf + off, size_t(n - off));
          if (w <= 0) {
            ::close(a);
            ::close(b);
            return;
          }
          off += w;
        }
      }
    }
    ::close(a);
    ::close(b);
  }

  void run() {
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int d = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(to);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(d, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(d);
        continue;
      }
      pipes.emplace_back(pump, c, d, std::cref(stop));
    }
  }
};

PortDaemon::PortDaemon() {
  int err = 0;
  int fd = listenOn(kDaemonPort, err);
  if (fd < 0) {
    error_ = heldMessage(kDaemonPort, err);
    return;
  }
  fwd_ = std::make_unique<Forwarder>();
  fwd_->listener = fd;
  fwd_->to = daemon_.port();
  fwd_->accept = std::thread([f = fwd_.get()] { f->run(); });
}

PortDaemon::~PortDaemon() {
  if (fwd_) {
    fwd_->stop = true;
    fwd_->accept.join();
    ::close(fwd_->listener);
    for (auto& t : fwd_->pipes) t.join();
  }
  // A held upgrade or "older" answer would keep its connection's thread
  // from ending.
  for (testkit::daemon::WsEndpoint* e : std::initializer_list<testkit::daemon::WsEndpoint*>{&events_, &transcripts_, &pty_})
    e->HoldUpgrades(false);
  transcripts_.HoldOlder(false);
  daemon_.Stop();
}

// ---- the home ----

namespace {
const char* const kUserDirs[][2] = {
    {"DESKTOP", "Desktop"},     {"DOWNLOAD", "Downloads"}, {"TEMPLATES", "Templates"}, {"PUBLICSHARE", "Public"},
    {"DOCUMENTS", "Documents"}, {"MUSIC", "Music"},        {"PICTURES", "Pictures"},   {"VIDEOS", "Videos"},
};
}  // namespace

Home::Home() : dir_("nadro-e2e") {
  for (const char* d : {".config", ".local/share", ".cache", ".local/state", "run"})
    fs::create_directories(dir_.Path(d));
  fs::permissions(dir_.Path("run"), fs::perms::owner_all, fs::perm_options::replace);
  std::string dirs;
  for (const auto& [key, name] : kUserDirs) {
    fs::create_directories(dir_.Path(name));
    dirs += std::string("XDG_") + key + "_DIR=\"$HOME/" + name + "\"\n";
  }
  Seed(".config/user-dirs.dirs", dirs);
}

void Home::Seed(std::string_view rel, std::string_view contents) const {
  fs::path p = dir_.Path(rel);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
}

std::map<std::string, std::string> Home::Env() const {
  std::string r = Root().string();
  return {
      {"HOME", r},
      {"XDG_CONFIG_HOME", r + "/.config"},
      {"XDG_DATA_HOME", r + "/.local/share"},
      {"XDG_CACHE_HOME", r + "/.cache"},
      {"XDG_STATE_HOME", r + "/.local/state"},
      {"XDG_RUNTIME_DIR", r + "/run"},
  };
}

// ---- the display ----

namespace {
// Why the shared display's window manager is missing; empty once it is up.
std::string wmError;

std::string wmLog() {
  std::ifstream in(testkit::display::Shared().RuntimeDir() + "/openbox.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

bool DisplayUp() {
  static const bool up = [] {
    ::setenv("NADRO_XVFB_SCREEN", "1920x1080x24", 0);
    testkit::display::Session& s = testkit::display::Shared();
    if (!s.Ok()) return false;
    if (!s.StartWindowManager()) {
      wmError = "the window manager did not start (" + s.WindowManagerEnded() + ")";
      std::string log = wmLog();
      if (!log.empty()) wmError += ": " + log;
    }
    return true;
  }();
  return up;
}

std::string WindowManagerState() {
  if (!DisplayUp()) return "no display";
  if (!wmError.empty()) return wmError;
  if (testkit::display::Shared().WindowManagerRunning()) return "";
  return "the window manager has exited; its log: " + wmLog();
}

// ---- the app ----

App::App(const Home& home, Options o) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The app's own variables come from the test alone.
  for (const char* v : {"NADRO_DATA_DIR", "NADRO_THEME", "NADRO_DEMO", "NADRO_ANALYTICS", "NO_AT_BRIDGE",
                        "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    env.erase(v);
  if (o.NoDisplay) {
    env.erase("DISPLAY");
    env.erase("DBUS_SESSION_BUS_ADDRESS");
  } else if (!DisplayUp()) {
    startError_ = "no Xvfb";
    return;
  } else if (!wmError.empty()) {
    startError_ = wmError;
    return;
  }
  for (const auto& [k, v] : home.Env()) env[k] = v;
  // No hits leave the machine from a test.
  env["NADRO_ANALYTICS"] = "0";
  switch (o.Daemon) {
    case DaemonChoice::None:
      startError_ = PortHolder();
      env["PATH"] = home.Path("empty-path").string();
      fs::create_directories(env["PATH"]);
      break;
    case DaemonChoice::Scripted:
      daemon_ = std::make_unique<PortDaemon>();
      startError_ = daemon_->Error();
      if (startError_.empty() && o.Prepare) o.Prepare(*daemon_);
      env["PATH"] = home.Path("empty-path").string();
      fs::create_directories(env["PATH"]);
      break;
    case DaemonChoice::FakeHook: {
      startError_ = PortHolder();
      fs::path bin = home.Path("hook-path");
      fs::create_directories(bin);
      fs::copy_file(FakeHookBinary(), bin / "nadro-hook", fs::copy_options::overwrite_existing);
      env["PATH"] = bin.string();
      env["FAKEHOOK_PORT"] = std::to_string(kDaemonPort);
      break;
    }
  }
  if (!startError_.empty()) return;
  for (const auto& [k, v] : o.Env) {
    if (v.empty())
      env.erase(k);
    else
      env[k] = v;
  }
  // GTK places the window and reports its elements in application pixels:
  // X pixels divided by the whole-number GDK_SCALE.
  if (auto sc = env.find("GDK_SCALE"); sc != env.end()) scale_ = std::max(1, std::atoi(sc->second.c_str()));

  errPath_ = home.Path("nadro-desk.stderr." + std::to_string(::getpid()) + "." +
                       std::to_string(reinterpret_cast<uintptr_t>(this)))
                 .string();
  std::vector<std::string> argv{o.Program.empty() ? DeskBinary() : o.Program};
  argv.insert(argv.end(), o.Args.begin(), o.Args.end());
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> ev;
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string cwd = o.Cwd.empty() ? home.Root().string() : o.Cwd;
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // The child starts with default signal handling, whatever the test had.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t all;
  sigemptyset(&all);
  sigaddset(&all, SIGINT);
  sigaddset(&all, SIGTERM);
  posix_spawnattr_setsigdefault(&at, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, &at, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    pid_ = -1;
    startError_ = "cannot start " + argv[0] + ": " + std::strerror(rc);
  }
}

App::~App() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    Wait(10s);
  }
}

void App::Signal(int sig) const {
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

bool App::Running() {
  if (pid_ <= 0 || ended_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    ended_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int App::Wait(std::chrono::milliseconds limit) {
  Eventually([&] { return !Running(); }, limit);
  return ended_ ? status_ : -1;
}

std::string App::Stderr() const {
  std::ifstream in(errPath_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string App::Clipboard() const { return window::Clipboard(); }

namespace {
// Runs an xdotool command on the shared display; a failure is told on
// standard error with its exit status.
bool xdotool(const std::string& args) {
  int st = testkit::display::Shared().Run("xdotool " + args);
  if (st != 0) std::fprintf(stderr, "e2e: xdotool %s exited with %d\n", args.c_str(), st);
  return st == 0;
}
std::string centre(const internal::Rect& r) {
  return std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2);
}
}  // namespace

bool App::Key(const std::string& chords) {
  return xdotool("key --clearmodifiers " + chords);
}

bool App::WaitTerminalFocused(std::chrono::milliseconds limit) {
  bool focused = false;
  Eventually(
      [&] {
        focused = internal::Focused(pid_, "panel", "Terminal").value_or(false);
        return focused || !Running();
      },
      limit);
  if (!focused) std::fprintf(stderr, "the terminal of pid %d never held the keyboard:\n%s", int(pid_), Tree().c_str());
  return focused;
}

bool App::Type(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return xdotool("type --delay 20 -- " + quoted + "'");
}

unsigned long App::WaitWindow(std::chrono::milliseconds limit) {
  Eventually([&] { return (xid_ = window::WindowOf(pid_)) != 0 || !Running(); }, limit);
  return xid_;
}

void App::Screenshot(const std::string& name) {
  const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
  if (!dir || !*dir) return;
  if (!xid_) xid_ = window::WindowOf(pid_);
  if (xid_) window::SavePNG(xid_, std::string(dir) + "/" + name + ".png");
}

std::optional<internal::Rect> App::Shown(const std::string& role, const std::string& name) const {
  auto r = internal::FindShown(pid_, role, name);
  if (r) *r = {r->x * scale_, r->y * scale_, r->w * scale_, r->h * scale_};
  return r;
}

std::optional<std::array<int, 4>> App::Bounds(const std::string& role, const std::string& name) {
  if (!xid_) xid_ = window::WindowOf(pid_);
  auto r = Shown(role, name);
  if (!xid_ || !r) return std::nullopt;
  window::Placement at = window::PlacementOf(xid_);
  return std::array<int, 4>{r->x - at.x, r->y - at.y, r->w, r->h};
}

long App::Pixel(int x, int y) {
  if (!xid_) xid_ = window::WindowOf(pid_);
  return xid_ ? window::PixelAt(xid_, x, y) : -1;
}

std::string App::Tree() const { return internal::Tree(pid_); }
std::string App::Fields() const { return internal::Fields(pid_); }

bool App::WaitFor(const std::string& role, const std::string& name, std::chrono::milliseconds limit) {
  // The lookup that ends the wait is the answer: the tree may be republished
  // between two lookups, and a second one could miss what the first found.
  bool found = false;
  Eventually(
      [&] {
        found = internal::Find(pid_, role, name).has_value();
        return found || !const_cast<App*>(this)->Running();
      },
      limit);
  if (found) return true;
  std::fprintf(stderr, "no %s named \"%s\" in the accessibility tree of pid %d:\n%s", role.c_str(), name.c_str(),
               int(pid_), Tree().c_str());
  std::string shot;
  for (char c : role + "-" + name) shot += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  Screenshot("failed-wait-" + shot);
  return false;
}

App::Drawn App::Frames() const {
  const std::string err = Stderr();
  constexpr std::string_view what = "ruvo: frame ";
  Drawn d;
  for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + what.size())) {
    size_t end = err.find('\n', at);
    const std::string_view line = std::string_view(err).substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A frame's own line; not the one telling that a frame drawn on the
    // render thread was shown, which follows its frame's.
    if (line.find(" took ") == std::string_view::npos) continue;
    if (line.find("(painted again)") != std::string_view::npos)
      d.repainted++;
    else
      d.built++;
    d.rested = line.ends_with("; at rest");
  }
  return d;
}

bool App::WaitStill(const std::string& role, const std::string& name, int builds, std::chrono::milliseconds limit) {
  // The app answers the accessibility bus between its frames from the tree
  // its last frame sent, so a box read before the frames counted after it
  // and again after them is the element's place before and after those
  // frames. A frame that only painted had nothing left to build or move,
  // and an app at rest moves nothing until something new reaches it: a box
  // read twice with no frame since the app came to rest is where it stays.
  std::optional<internal::Rect> box;
  Drawn since;
  auto same = [](const internal::Rect& a, const internal::Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
  };
  bool still = false;
  Eventually(
      [&] {
        const Drawn before = Frames();
        auto r = Shown(role, name);
        if (r && box && same(*r, *box)) {
          still = r->w > 0 && r->h > 0 &&
                  (before.built - since.built >= builds || before.repainted > since.repainted ||
                   (since.rested && before.All() == since.All()));
        } else {
          box = r;
          since = Frames();
        }
        return still || !const_cast<App*>(this)->Running();
      },
      limit);
  if (still) return true;
  const Drawn d = Frames();
  std::fprintf(stderr, "%s \"%s\" did not hold still (%d frames built, %d painted again) in pid %d:\n%s",
               role.c_str(), name.c_str(), d.built, d.repainted, int(pid_), Tree().c_str());
  return false;
}

bool App::ChooseFile(const std::string& title, const std::string& path) {
  auto& display = testkit::display::Shared();
  auto fail = [&](const char* step) {
    std::fprintf(stderr, "choosing %s in \"%s\": %s\n%s\n", path.c_str(), title.c_str(), step, Tree().c_str());
    return false;
  };
  // The chooser has drawn its places and holds the keyboard before its
  // location field is asked for.
  if (!WaitFor("", "Recent")) return fail("the chooser did not open");
  if (display.Run("xdotool search --sync --name '^" + title + "$' windowactivate --sync") != 0)
    return fail("the chooser could not be raised");
  if (const char* dir = std::getenv("NADRO_SCREENSHOT_DIR"); dir && *dir) {
    std::string id = display.Output("xdotool search --name '^" + title + "$' | head -n 1");
    if (!id.empty()) window::SavePNG(std::stoul(id), std::string(dir) + "/chooser-" + title + ".png");
  }
  // The pointer rests off the field, where its completion list opens, so
  // the list never picks the row under it.
  if (display.Run("xdotool mousemove 1 1") != 0) return fail("the pointer could not be moved");
  if (!Key("ctrl+l")) return fail("Ctrl+L could not be sent");
  if (!Eventually([&] { return !internal::FocusedFieldTexts(pid_).empty(); }, 30s))
    return fail("the location field did not take the keyboard");
  if (!Type(path)) return fail("the path could not be typed");
  // The field holds the whole path (its completion may add to it only
  // after the path's end).
  auto typed = [&] {
    for (const auto& t : internal::FocusedFieldTexts(pid_))
      if (t.rfind(path, 0) == 0) return true;
    return false;
  };
  if (!Eventually(typed, 30s)) return fail("the field did not take the path");
  // Open as a user's hand takes it: not within GTK's own timers on the
  // typed text (the chooser clears its selection 150 ms, and the field
  // completes itself 300 ms, after the last key; an Open inside them is
  // lost or takes no file), and not while the field's completion list is up
  // (it holds the pointer, and a click outside it only closes it).
  std::this_thread::sleep_for(1s);
  if (!Eventually([&] { return display.Run("xdotool search --onlyvisible --name '^nadro-desk$'") != 0; }, 30s))
    return fail("the completion list stayed open");
  auto open = internal::AllShown(pid_, "push button", "Open");
  if (open.empty()) return fail("no Open button");
  const internal::Rect& r = open.back();
  if (display.Run("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) +
                  " click 1") != 0)
    return fail("Open could not be clicked");
  return true;
}

std::optional<internal::Rect> App::target(const std::string& role, const std::string& name) const {
  // One walk of the tree can miss an element that is there: the walk reads
  // a parent's children one index at a time, and a sibling added or removed
  // meanwhile (a message row, a tooltip's overlay) shifts the rest. A user
  // would see the element; the lookup waits a while for it.
  auto at = std::chrono::steady_clock::now();
  std::optional<internal::Rect> r;
  int walks = 0;
  Eventually(
      [&] {
        walks++;
        r = Shown(role, name);
        return (r && r->w > 0 && r->h > 0) || !const_cast<App*>(this)->Running();
      },
      std::chrono::seconds(10));
  if (!r || r->w <= 0 || r->h <= 0) {
    std::fprintf(stderr, "e2e: %s \"%s\" is not on screen\n", role.c_str(), name.c_str());
    return std::nullopt;
  }
  if (walks > 1)
    std::fprintf(stderr, "e2e: %s \"%s\" was found by walk %d, after %lld ms\n", role.c_str(), name.c_str(), walks,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - at)
                                            .count()));
  // An element can be shown for a frame where it does not stay: the chat's
  // bottom padding follows its overlay's height a frame later, so a card
  // that comes with a bar over it first stands a bar's height too low. A
  // user aims where it rests: the bounds are read again until two reads a
  // while apart agree (an element that keeps moving is taken as it last
  // stood once the wait is over).
  const auto steadyBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < steadyBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    auto again = Shown(role, name);
    if (!again || again->w <= 0 || again->h <= 0) break;
    const bool still = again->x == r->x && again->y == r->y && again->w == r->w && again->h == r->h;
    if (!still)
      std::fprintf(stderr, "e2e: %s \"%s\" moved from %d,%d %dx%d to %d,%d %dx%d before the pointer went to it\n",
                   role.c_str(), name.c_str(), r->x, r->y, r->w, r->h, again->x, again->y, again->w, again->h);
    r = again;
    if (still) break;
  }
  return r;
}

bool App::Click(const std::string& role, const std::string& name, int button) {
  auto r = target(role, name);
  return r && xdotool("mousemove " + centre(*r) + " click " + std::to_string(button));
}

bool App::Hover(const std::string& role, const std::string& name) {
  auto r = target(role, name);
  return r && xdotool("mousemove " + centre(*r));
}

bool App::Wheel(const std::string& role, const std::string& name, bool up, int clicks) {
  if (!role.empty() || !name.empty()) {
    auto r = target(role, name);
    if (!r || !xdotool("mousemove " + centre(*r))) return false;
  }
  return xdotool("click --repeat " + std::to_string(clicks) + " --delay 8 " + (up ? "4" : "5"));
}

bool App::Drag(const std::string& fromRole, const std::string& fromName, const std::string& toRole,
               const std::string& toName) {
  auto a = target(fromRole, fromName);
  auto b = a ? target(toRole, toName) : std::nullopt;
  if (!a || !b) return false;
  int x0 = a->x + 1, y0 = a->y + a->h / 2, x1 = b->x + b->w - 1, y1 = b->y + b->h / 2;
  // A resize handle laid over the end of the target (the sidebar's
  // overhangs its rows) would take the release: end just before it.
  for (const internal::Rect& r : internal::AllShown(pid_, "separator", "")) {
    int sx = r.x * scale_, sy = r.y * scale_, sw = r.w * scale_, sh = r.h * scale_;
    if (sx > b->x && x1 >= sx && x1 < sx + sw && y1 >= sy && y1 < sy + sh) x1 = sx - 1;
  }
  std::string cmd = "mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1";
  for (int i = 1; i <= 8; i++)
    cmd += " sleep 0.03 mousemove " + std::to_string(x0 + (x1 - x0) * i / 8) + " " +
           std::to_string(y0 + (y1 - y0) * i / 8);
  cmd += " sleep 0.05 mouseup 1";
  return xdotool(cmd);
}

}  // namespace testkit::e2e
