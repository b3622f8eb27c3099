// Data drags between the surface and another X client on the same Xvfb:
// the peer is this test program run again as a small GTK process (the
// disabled test XdndPeer.DISABLED_Run) that accepts drops, refuses them,
// saves promised files by XdndDirectSave, or starts a drag of file URIs.
// xdotool moves the pointer; the peer writes what it saw to a log.
#include "ruvo/internal/darwin/window_fixture_test.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

using namespace testwin;
using Kind = rp::SurfaceEventKind;

// ---- the peer process ----

struct Peer {
  // Set from the PEER_ environment variables: the mode is dest, refuse, xds, xds-remote or source,
  // log is the file the test polls, dir the folder for promised files and uris the text a source
  // hands out.
  std::string mode, log, dir, uris;
  FILE* out = nullptr;
  // Motion events repeat during a drag; the targets are logged for the first one only.
  bool logged = false;
  std::vector<std::string> want;  // targets still to fetch at a drop
  guint dropTime = 0;
  void line(const std::string& s) {
    fputs((s + "\n").c_str(), out);
    // Flushed line by line, because the test reads the log while the peer runs and ends the peer
    // with a signal, which would lose buffered text.
    fflush(out);
  }
};
// Global, as the GTK callbacks are plain functions given no user data.
Peer peer;

std::string env(const char* name) {
  const char* v = getenv(name);
  // An unset variable reads as empty, so a missing PEER_BIG means no big payload.
  return v ? v : "";
}

std::string hexOf(const guchar* d, int n) {
  std::string s;
  // Two digits and the terminating zero.
  char buf[3];
  for (int i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%02x", d[i]);
    s += buf;
  }
  return s;
}

// Fetches the wanted targets one at a time: each answer arrives in peerReceived, which removes the
// front entry and calls this again. With three targets there are three requests, and the fourth
// call finishes the drop as successful.
void fetchNext(GtkWidget* w, GdkDragContext* ctx) {
  if (peer.want.empty()) {
    peer.line("finish");
    gtk_drag_finish(ctx, TRUE, FALSE, peer.dropTime);
    return;
  }
  // Left in the list until its answer arrives, because peerReceived takes the target's name from
  // there.
  std::string t = peer.want.front();
  gtk_drag_get_data(w, ctx, gdk_atom_intern(t.c_str(), FALSE), peer.dropTime);
}

gboolean peerMotion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!peer.logged) {
    peer.logged = true;
    std::string s = "targets";
    // The list belongs to the drag context; only the names made from its atoms are freed.
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
      gchar* n = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
      s += std::string(" ") + n;
      g_free(n);
    }
    peer.line(s);
  }
  // The destination is set up without GTK's default handling, so each motion must be answered
  // here. Action 0 refuses the drag.
  gdk_drag_status(ctx, peer.mode == "refuse" ? static_cast<GdkDragAction>(0) : GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean peerDrop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  // Kept because the drop is finished later, from peerReceived, with the time of this event.
  peer.dropTime = time;
  if (peer.mode == "refuse") {
    peer.line("refused");
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  // The direct-save protocol: the source leaves the file name in a property of its window, the
  // target replaces it with the full URI, and then asks for the XdndDirectSave0 target to have the
  // file saved.
  if (peer.mode == "xds" || peer.mode == "xds-remote") {
    GdkWindow* src = gdk_drag_context_get_source_window(ctx);
    GdkAtom xds = gdk_atom_intern("XdndDirectSave0", FALSE);
    GdkAtom type;
    gint format = 0, len = 0;
    guchar* data = nullptr;
    std::string name;
    // Accepts a property of whatever type, up to 4096 bytes. If it cannot be read the name stays
    // empty, which shows in the log.
    if (gdk_property_get(src, xds, GDK_NONE, 0, 4096, FALSE, &type, &format, &len, &data)) {
      name.assign(reinterpret_cast<char*>(data), len);
      g_free(data);
    }
    peer.line("name " + name);
    // The remote form names another host, so the source has no local path to write to.
    std::string uri = (peer.mode == "xds" ? "file://" : "sftp://example.org") + peer.dir + "/" + name;
    gdk_property_change(src, xds, gdk_atom_intern("text/plain", FALSE), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(uri.data()), static_cast<gint>(uri.size()));
    // Sends the new property on its way before the source is asked to save.
    gdk_display_flush(gdk_display_get_default());
    peer.want = {"XdndDirectSave0"};
  } else {
    // Fetched and logged in this order. A target the source does not have still gets a line, with
    // no text after its name.
    peer.want = {"UTF8_STRING", "image/png", "text/uri-list"};
  }
  fetchNext(w, ctx);
  return TRUE;
}

void peerReceived(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sd, guint, guint, gpointer) {
  std::string t = peer.want.empty() ? "?" : peer.want.front();
  // The front is removed before fetchNext runs, or the same target would be requested for ever.
  if (!peer.want.empty()) peer.want.erase(peer.want.begin());
  // Negative when the source could not deliver, so the length is checked before the bytes are
  // used.
  int n = gtk_selection_data_get_length(sd);
  const guchar* d = gtk_selection_data_get_data(sd);
  std::string text = n > 0 ? std::string(reinterpret_cast<const char*>(d), n) : "";
  if (t == "image/png") {
    // Logged as hex, since raw image bytes could contain line feeds and break the log into wrong
    // lines.
    peer.line("data " + t + " " + hexOf(d, std::max(n, 0)));
    fetchNext(w, ctx);
    return;
  }
  std::string shown;
  // Line ends are spelled out to keep each value on one log line; the expectations in the tests
  // therefore contain literal backslashes.
  for (char c : text) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  peer.line("data " + t + " " + shown);
  fetchNext(w, ctx);
}

void peerGet(GtkWidget*, GdkDragContext*, GtkSelectionData* sd, guint, guint, gpointer) {
  std::string big;
  // A size in PEER_BIG replaces the URIs by that many letters, so a huge payload need not pass
  // through the environment.
  if (!env("PEER_BIG").empty()) big.assign(std::stoul(env("PEER_BIG")), 'x');
  const std::string& data = big.empty() ? peer.uris : big;
  gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, reinterpret_cast<const guchar*>(data.data()),
                         static_cast<gint>(data.size()));
  peer.line("sent");
}

void peerEnd(GtkWidget*, GdkDragContext*, gpointer) { peer.line("end"); }

// GTK's source drops only on a target whose answer (XdndStatus) took the
// drag; a release before that answer cancels it. The log says when one has.
void peerBegin(GtkWidget*, GdkDragContext* ctx, gpointer) {
  g_signal_connect(ctx, "action-changed", G_CALLBACK(+[](GdkDragContext*, GdkDragAction action, gpointer) {
                     // May be logged several times in one drag; the tests only look for the first.
                     if (action != 0) peer.line("accepted");
                   }),
                   nullptr);
}

// Disabled, so an ordinary run skips it. startPeer selects it by name in a new process, where it
// acts as the peer's main function and stays in gtk_main until the fixture sends SIGTERM.
TEST(XdndPeer, DISABLED_Run) {
  peer.mode = env("PEER_MODE");
  peer.log = env("PEER_LOG");
  peer.dir = env("PEER_DIR");
  peer.uris = env("PEER_URIS");
  peer.out = fopen(peer.log.c_str(), "a");
  ASSERT_TRUE(peer.out);
  gtk_init(nullptr, nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  // Covers x 500 to 700 and y 100 to 300, clear of the test's own window at 100, 100. The pointer
  // paths in dragToPeer and dragFromPeer depend on these numbers.
  gtk_window_move(GTK_WINDOW(win), 500, 100);
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), area);
  if (peer.mode == "source") {
    // The single target offered matches what peerGet sends: letters as text, otherwise URIs.
    GtkTargetEntry t{const_cast<gchar*>(env("PEER_BIG").empty() ? "text/uri-list" : "UTF8_STRING"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &t, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(peerGet), nullptr);
    g_signal_connect(area, "drag-begin", G_CALLBACK(peerBegin), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(peerEnd), nullptr);
  } else {
    // No default behaviour and no target list: peerMotion and peerDrop answer for whatever is
    // offered.
    gtk_drag_dest_set(area, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    // Without this, GTK would report motion only for targets it knows the widget accepts, and
    // there are none.
    gtk_drag_dest_set_track_motion(area, TRUE);
    g_signal_connect(area, "drag-motion", G_CALLBACK(peerMotion), nullptr);
    g_signal_connect(area, "drag-drop", G_CALLBACK(peerDrop), nullptr);
    g_signal_connect(area, "drag-data-received", G_CALLBACK(peerReceived), nullptr);
  }
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     // startPeer waits for this line, so the pointer does not move before there is
                     // a window to hit.
                     peer.line("ready");
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(win);
  gtk_main();
}

// ---- the tests ----

std::vector<std::string> readLines(const std::string& path) {
  // A file that does not exist yet gives no lines, so the log can be polled before the peer has
  // opened it.
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Matches by prefix: "data image/png" finds the line whatever bytes follow.
bool hasLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

std::string lineOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return l;
  // An empty string makes a comparison with an expected line fail and show that nothing was
  // logged.
  return "";
}

// A 2x1 PNG (red, half-transparent green).
const Bytes kPNG = [] {
  static const uint8_t b[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                              0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                              0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                              0xda, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x56, 0xc7,
                              0x2f, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return Bytes(std::begin(b), std::end(b));
}();

// Opens a surface window at 100, 100, runs the peer beside it and drives the real pointer with
// xdotool. A test usually starts the peer, presses, starts a drag, moves the pointer and then
// pumps events until the result arrives; the press must come before the drag, which needs its
// event.
class XdndOnX : public WindowsOnX {
 protected:
  void SetUp() override {
    WindowsOnX::SetUp();
    // A skip in the base set-up only returns from that function, so it has to be checked before
    // windows are opened.
    if (IsSkipped()) return;
    if (testkit::display::Shared().Run("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    rp::WindowOptions o = SurfaceWindow(200, 200);
    o.X = 100, o.Y = 100;
    w = open(p, o);
    w->Focus();
    // The pointer tests need the window really on screen, so showing it is awaited and then given
    // time to settle.
    ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
    pumpFor(100);
    log = dir.path().string() + "/peer.log";
  }
  void TearDown() override {
    if (peerPid > 0) {
      kill(peerPid, SIGTERM);
      // Reaps the child, so no peer or its window remains for the next test.
      waitpid(peerPid, nullptr, 0);
    }
    WindowsOnX::TearDown();
  }
  // Starts the peer in a mode and waits until its window is mapped.
  void startPeer(const std::string& mode, const std::string& uris = "", size_t big = 0) {
    // Resolved before the fork: in the child the same link is still right, but the path is needed
    // as the program to run.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    peerPid = fork();
    // The child only sets its environment and replaces itself, so it does not go on using the
    // parent's display connection.
    if (peerPid == 0) {
      setenv("PEER_MODE", mode.c_str(), 1);
      setenv("PEER_LOG", log.c_str(), 1);
      setenv("PEER_DIR", dir.path().c_str(), 1);
      setenv("PEER_URIS", uris.c_str(), 1);
      if (big) setenv("PEER_BIG", std::to_string(big).c_str(), 1);
      execl(self.c_str(), self.c_str(), "--gtest_filter=XdndPeer.DISABLED_Run", "--gtest_also_run_disabled_tests",
            nullptr);
      // Reached only if exec fails. It leaves without the parent's exit handlers; the parent then
      // sees no "ready" line and fails the wait.
      _exit(127);
    }
    ASSERT_GT(peerPid, 0);
    ASSERT_TRUE(pump([&] { return hasLine(readLines(log), "ready"); })) << "the peer did not come up";
    // The mapped window gets a moment more before the pointer is sent to it.
    pumpFor(200);
  }
  // Presses in the window, so that a drag has its gesture. A loaded machine
  // may deliver the press after the events seemed to settle: wait for it.
  void press(int x = 150, int y = 150) {
    // Remembers the earlier press, as a leftover event would otherwise satisfy the wait at once.
    id before = nativeWindow(w.get())->lastMouseDown;
    xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
    ASSERT_TRUE(pump([&] {
      id now = nativeWindow(w.get())->lastMouseDown;
      return now != nullptr && now != before;
    }));
  }
  // Moves the held pointer over the peer in steps and lets go.
  void dragToPeer(const std::string& before = "") {
    // The pauses give the peer time to see the motion and answer before the release. The last
    // position, 580, 180, is the end point the first test expects.
    xdo("mousemove 170 170 sleep 0.1 mousemove 300 180 sleep 0.1 mousemove 520 150 sleep 0.2 mousemove 560 170 "
        "sleep 0.2 mousemove 580 180 sleep 0.3 " +
        before + "mouseup 1");
  }
  // Drags from the peer's window into this one and lets go once the peer
  // has heard that the drop would be taken: on a loaded machine that answer
  // can come later than any fixed pause.
  void dragFromPeer() {
    // Starts inside the peer's window, which has to begin the drag itself, and ends inside this
    // one with the button still held.
    xdo("mousemove 600 200 mousedown 1 sleep 0.1 mousemove 590 195 sleep 0.1 mousemove 400 180 sleep 0.1 "
        "mousemove 200 180 sleep 0.2 mousemove 190 170");
    ASSERT_TRUE(pump([&] { return hasLine(readLines(log), "accepted"); })) << "the drop was not taken";
    xdo("mouseup 1");
  }
  // Starts a drag of the payload and returns its result holder.
  struct Outcome {
    // Shared with the Done callback, so a result that comes late still has somewhere to go.
    bool done = false;
    transfer::Result r;
  };
  // The default of -1 for both coordinates makes the drag start at the place of the press.
  std::shared_ptr<Outcome> start(transfer::Data data, int64_t x = -1, int64_t y = -1) {
    auto out = std::make_shared<Outcome>();
    rp::DragRequest req;
    req.Data = std::move(data);
    req.Operations = transfer::OpCopy | transfer::OpMove;
    req.Session = "S3SS10N";
    req.X = double(x), req.Y = double(y);
    req.Done = [out](const transfer::Result& r) {
      out->done = true;
      out->r = r;
    };
    p.surface->StartDataDrag(req);
    return out;
  }

  Painter& p = painter();
  std::shared_ptr<rp::Window> w;
  testkit::TempDir dir;
  std::string log;
  // Stays at -1 while no peer runs, which is what TearDown and the restarting loops test.
  pid_t peerPid = -1;
};

TEST_F(XdndOnX, TextAndImageReachThePeerEachProviderRunningOnce) {
  startPeer("dest");
  int textRuns = 0, pngRuns = 0;
  auto item = transfer::NewItem({transfer::Lazy("text/plain",
                                                [&]() -> base::Result<Bytes> {
                                                  textRuns++;
                                                  return Bytes{'h', 'e', 'l', 'l', 'o'};
                                                }),
                                 transfer::Lazy("image/png", [&]() -> base::Result<Bytes> {
                                   pngRuns++;
                                   return kPNG;
                                 })});
  press();
  auto out = start(transfer::NewData({item}));
  // Starting a drag declares types only; the lazy functions must not have run yet.
  EXPECT_EQ(textRuns + pngRuns, 0) << "nothing is made before a destination asks";
  dragToPeer();
  ASSERT_TRUE(pump([&] { return out->done; }));
  // Read after the drag's end, when the peer has logged its fetches and its finish.
  auto lines = readLines(log);
  std::string targets = lineOf(lines, "targets");
  EXPECT_NE(targets.find(" UTF8_STRING"), std::string::npos) << targets;
  EXPECT_NE(targets.find(" image/png"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("drag-session"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("dev.ruvo.mime.6170706c69636174696f6e2f782d7275766f2d647261672d73657373696f6e"),
            std::string::npos);
  EXPECT_EQ(lineOf(lines, "data UTF8_STRING"), "data UTF8_STRING hello");
  std::string hex;
  for (uint8_t c : kPNG) hex += fmt::format("{:02x}", c);
  EXPECT_EQ(lineOf(lines, "data image/png"), "data image/png " + hex);
  EXPECT_TRUE(hasLine(lines, "finish"));
  // The peer fetched each format once, so a higher count would mean bytes were made without being
  // asked for.
  EXPECT_EQ(textRuns, 1);
  EXPECT_EQ(pngRuns, 1);
  EXPECT_EQ(out->r.Op, transfer::OpCopy);
  EXPECT_FALSE(out->r.Canceled);
  EXPECT_FALSE(out->r.Err) << out->r.Err.Message();
  // The drag ended over the peer: its point is where the pointer let go.
  EXPECT_EQ(out->r.Point, (transfer::Point{580, 180}));
}

TEST_F(XdndOnX, ItemsFanOutThreePointsApart) {
  startPeer("dest");
  press();
  auto out = std::make_shared<Outcome>();
  rp::DragRequest req;
  req.Data = transfer::NewData({transfer::NewItem({transfer::MakeBytes("text/plain", "a")}),
                                transfer::NewItem({transfer::MakeBytes("text/plain", "b")}),
                                transfer::NewItem({transfer::MakeBytes("text/plain", "c")})});
  req.Operations = transfer::OpCopy;
  // Negative, so the frames are laid out from the press and not from a given point.
  req.X = req.Y = -1;
  req.Width = req.Height = 20;
  req.HotX = 5, req.HotY = 7;
  // Four bytes a pixel, 1600 in all, the size a 20 by 20 preview needs.
  req.Preview.assign(20 * 20 * 4, 0xff);
  req.Done = [out](const transfer::Result& r) {
    out->done = true;
    out->r = r;
  };
  p.surface->StartDataDrag(req);
  auto img = compat::appkit::LastDragImage();
  // Three 20x20 frames at 0, 3 and 6 points: 26x26, the press 5 and 7
  // points into the first.
  EXPECT_EQ(img.width, 26);
  EXPECT_EQ(img.height, 26);
  EXPECT_EQ(img.hotX, 5);
  EXPECT_EQ(img.hotY, 7);
  dragToPeer();
  ASSERT_TRUE(pump([&] { return out->done; }));
  // Three items have text, but the peer receives a single value, the first item's.
  EXPECT_EQ(lineOf(readLines(log), "data UTF8_STRING"), "data UTF8_STRING a");
}

TEST_F(XdndOnX, ItemsJoinTheirURIsInOneList) {
  startPeer("dest");
  auto a = transfer::NewItem({transfer::MakeBytes("text/uri-list", "https://a.example/\r\n")});
  auto b = transfer::NewItem({transfer::MakeBytes("text/uri-list", "https://b.example/x\r\n"),
                              transfer::MakeBytes("text/plain", "second")});
  press();
  auto out = start(transfer::NewData({a, b}));
  dragToPeer();
  ASSERT_TRUE(pump([&] { return out->done; }));
  auto lines = readLines(log);
  // Both items contribute to the one list, in payload order, each address with its own line end.
  EXPECT_EQ(lineOf(lines, "data text/uri-list"), "data text/uri-list https://a.example/\\r\\nhttps://b.example/x\\r\\n");
  // A format comes from the first item that has it.
  EXPECT_EQ(lineOf(lines, "data UTF8_STRING"), "data UTF8_STRING second");
}

TEST_F(XdndOnX, EscapeAndRefusalEndAsCancelled) {
  // Three ways a drag can end without a drop being taken. All must report Canceled without an
  // error; only the first two count as escaped.
  struct Case {
    const char* name;
    const char* mode;
    // Ends in a space, as dragToPeer puts it straight before the release command.
    std::string before;  // keys before the release
    bool viaCancel;
    bool escaped;
  } cases[] = {
      {"escape key", "dest", "key Escape sleep 0.3 ", false, true},
      {"CancelDataDrag", "dest", "", true, true},
      {"refused drop", "refuse", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a peer in its own mode. The old log must go as well, or its "ready" line
    // would end the next wait before the new peer is up.
    if (peerPid > 0) {
      kill(peerPid, SIGTERM);
      waitpid(peerPid, nullptr, 0);
      // Forgets the reaped process, so TearDown cannot signal that number again.
      peerPid = -1;
      unlink(log.c_str());
    }
    startPeer(c.mode);
    press();
    auto out = start(transfer::TextData("x"));
    if (c.viaCancel) {
      xdo("mousemove 300 180 sleep 0.2 mousemove 520 150 sleep 0.2");
      // Called while the button is still held over the peer: the drag must end by the call alone,
      // before the release below.
      p.surface->CancelDataDrag();
      ASSERT_TRUE(pump([&] { return out->done; }));
      // Lets go of the button, so the next case can press again.
      xdo("mouseup 1");
    } else {
      dragToPeer(c.before);
      ASSERT_TRUE(pump([&] { return out->done; }));
    }
    EXPECT_EQ(out->r.Op, 0);
    EXPECT_TRUE(out->r.Canceled);
    EXPECT_EQ(out->r.Escaped, c.escaped);
    EXPECT_FALSE(out->r.Err);
  }
}

// The drag image of this process that is on screen, if any.
GdkWindow* shownDragImage() {
  GdkWindow* found = nullptr;
  GList* tops = gdk_screen_get_toplevel_windows(gdk_screen_get_default());
  for (GList* l = tops; l; l = l->next) {
    auto* w = GDK_WINDOW(l->data);
    // GTK marks its drag images with this window type, which tells them from the test's ordinary
    // windows.
    if (gdk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_DND && gdk_window_is_visible(w)) found = w;
  }
  // Frees the list only; the windows in it are not owned by the caller.
  g_list_free(tops);
  return found;
}

// After a cancelled or refused drag the image slides back to where the drag
// began for half a second; a press landing on it meanwhile must reach the
// window beneath, as it does once the image is gone.
TEST_F(XdndOnX, TheDragImageLetsPressesThrough) {
  press();
  auto out = start(transfer::TextData("x"));
  // Small moves that start the drag but stay over this window, so the image lies above it.
  xdo("mousemove 170 170 sleep 0.1 mousemove 180 180 sleep 0.2");
  GdkWindow* image = nullptr;
  ASSERT_TRUE(pump([&] { return (image = shownDragImage()) != nullptr; }));
  // Starts at -1, so a query that reports nothing cannot pass for the expected 0.
  int rects = -1, ordering = 0;
  // Asks the X server for the image's input region. No rectangles means that it takes no pointer
  // events and presses fall through to the window beneath.
  XRectangle* r = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(image), GDK_WINDOW_XID(image), ShapeInput, &rects, &ordering);
  if (r) XFree(r);
  EXPECT_EQ(rects, 0) << "the drag image takes presses";
  p.surface->CancelDataDrag();
  ASSERT_TRUE(pump([&] { return out->done; }));
  // Taken after the drag's end, so only a press made from now on satisfies the wait.
  id before = nativeWindow(w.get())->lastMouseDown;
  // Released and pressed again without moving, at the spot where the image was last shown.
  xdo("mouseup 1 mousedown 1");
  EXPECT_TRUE(pump([&] {
    id now = nativeWindow(w.get())->lastMouseDown;
    return now != nullptr && now != before;
  })) << "the press under the sliding image was lost";
  xdo("mouseup 1");
}

TEST_F(XdndOnX, ADragOfThisProcessCarriesItsSession) {
  p.surface->SetDropFormats({"text/plain"});
  std::shared_ptr<rp::DataDragEvent> over, dropped;
  p.onEvent = [&](const rp::SurfaceEvent& e) {
    if (e.Kind == Kind::DataDragOver) {
      // Each DataDragOver brings a new event object, so the answer has to be given again each
      // time, including the one sent just before the drop.
      e.Drag->Operation = transfer::OpMove;
      e.Drag->Formats = {"text/plain"};
      over = e.Drag;
    }
    if (e.Kind == Kind::DataDrop) dropped = e.Drag;
  };
  press(120, 120);
  auto out = start(transfer::TextData("inside"));
  // The whole path lies within the window at 100 to 300, so the surface is both source and
  // destination.
  xdo("mousemove 130 130 sleep 0.1 mousemove 200 200 sleep 0.2 mousemove 210 210 sleep 0.2 mouseup 1");
  ASSERT_TRUE(pump([&] { return out->done && dropped; }));
  ASSERT_TRUE(over);
  // The session name given in start comes back with the drag, though the content's formats do not
  // list it.
  EXPECT_EQ(over->Session, "S3SS10N");
  EXPECT_EQ(std::find(over->Offer.Formats.begin(), over->Offer.Formats.end(), transfer::DragSession),
            over->Offer.Formats.end());
  auto text = dropped->Data.Read("text/plain");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(std::string(text->begin(), text->end()), "inside");
  // The source allowed copy and move and the content answered move. That answer goes out as
  // AppKit's 16 and returns as move in the result.
  EXPECT_EQ(out->r.Op, transfer::OpMove);
}

TEST_F(XdndOnX, ADragWithoutAPressFails) {
  // Simulates a window that has had no press, whatever the pointer did before.
  nativeWindow(w.get())->lastMouseDown = nullptr;
  auto out = start(transfer::TextData("x"));
  // No pumping: the refusal calls Done before StartDataDrag returns.
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->r.Err.Message(), "ruvo: native drag needs a pointer gesture");
  // A drag that could not start is an error, which must not look like a cancel by the user.
  EXPECT_FALSE(out->r.Canceled);
  EXPECT_EQ(out->r.Op, 0);
}

TEST_F(XdndOnX, DroppedFileURIsArriveAsFiles) {
  // The space in the first name checks that escaping in the URI is undone in the resulting path.
  std::string a = dir.path().string() + "/one file.txt", b = dir.path().string() + "/two.txt";
  std::ofstream(a) << "1";
  std::ofstream(b) << "2";
  // Slashes stay unescaped, so the result is still a path within a file URI.
  gchar* escaped = g_uri_escape_string(a.c_str(), "/", FALSE);
  std::string uris = "file://" + std::string(escaped) + "\r\nfile://" + b + "\r\n";
  g_free(escaped);
  startPeer("source", uris);
  p.surface->SetDropFormats({"text/uri-list", transfer::FileList});
  std::vector<std::shared_ptr<rp::DataDragEvent>> overs;
  std::shared_ptr<rp::DataDragEvent> dropped;
  p.onEvent = [&](const rp::SurfaceEvent& e) {
    if (e.Kind == Kind::DataDragOver) {
      e.Drag->Operation = transfer::OpCopy;
      // Asks only for the URI list, so Files below must get its paths out of that alone.
      e.Drag->Formats = {"text/uri-list"};
      overs.push_back(e.Drag);
    }
    if (e.Kind == Kind::DataDrop) dropped = e.Drag;
  };
  dragFromPeer();
  ASSERT_TRUE(pump([&] { return dropped != nullptr; }));
  ASSERT_FALSE(overs.empty());
  // The first offer already names the files, before a single byte has been requested for the
  // content.
  const auto& offer = overs.front()->Offer;
  EXPECT_TRUE(overs.front()->HasFiles);
  EXPECT_NE(std::find(offer.Formats.begin(), offer.Formats.end(), "text/uri-list"), offer.Formats.end());
  EXPECT_NE(std::find(offer.Formats.begin(), offer.Formats.end(), transfer::FileList), offer.Formats.end());
  EXPECT_EQ(std::find(offer.Formats.begin(), offer.Formats.end(), transfer::DragSession), offer.Formats.end());
  EXPECT_TRUE(overs.front()->Session.empty()) << "only a drag of this process has a session";
  auto files = dropped->Data.Files();
  ASSERT_TRUE(files.ok()) << files.error().Message();
  // Plain paths again, in the order of the list, with the space restored.
  EXPECT_EQ(*files, (std::vector<std::string>{a, b}));
  EXPECT_EQ(dropped->Data.Items().size(), 2u) << "one item per URI";
  // Lets the source see its drag through before TearDown ends it.
  ASSERT_TRUE(pump([&] { return hasLine(readLines(log), "end"); }));
}

TEST_F(XdndOnX, DroppedDataIsTakenUpTo64MiB) {
  p.surface->SetDropFormats({"text/plain"});
  std::shared_ptr<rp::DataDragEvent> dropped;
  p.onEvent = [&](const rp::SurfaceEvent& e) {
    if (e.Kind == Kind::DataDragOver) {
      e.Drag->Operation = transfer::OpCopy;
      e.Drag->Formats = {"text/plain"};
    }
    if (e.Kind == Kind::DataDrop) dropped = e.Drag;
  };
  // Exactly 64 MiB is read by the clipboard's test of the same reader; here a
  // small drop arrives and one past the cap does not.
  for (size_t size : {size_t{1} << 10, (size_t{64} << 20) + 1}) {
    SCOPED_TRACE(size);
    if (peerPid > 0) {
      kill(peerPid, SIGTERM);
      waitpid(peerPid, nullptr, 0);
      peerPid = -1;
      unlink(log.c_str());
    }
    // Cleared so that the first size's drop cannot satisfy the second wait.
    dropped = nullptr;
    startPeer("source", "", size);
    dragFromPeer();
    // The drop event arrives for both sizes; an oversized representation is left out of its data
    // and does not cancel the event.
    ASSERT_TRUE(pump([&] { return dropped != nullptr; }));
    auto text = dropped->Data.Read("text/plain");
    if (size == size_t{1} << 10) {
      ASSERT_TRUE(text.ok()) << text.error().Message();
      EXPECT_EQ(text->size(), size);
    } else {
      EXPECT_FALSE(text.ok()) << "one byte past the cap is refused";
    }
  }
}

TEST_F(XdndOnX, APromisedFileIsWrittenIntoThePeersFolder) {
  startPeer("xds");
  // Atomic because the writer runs on another thread while the test pumps on this one.
  std::atomic<bool> endedFirst{false}, wrote{false};
  std::atomic<bool> dragDone{false};
  // Needs no lock: the writer sets it before wrote, and the test reads it only after seeing wrote.
  std::string target;
  auto item = transfer::NewItem({transfer::Promise("report.txt",
                                                   [&](const std::string& path) -> base::Error {
                                                     // Finishes only once the drop has ended.
                                                     testkit::Eventually([&] { return dragDone.load(); });
                                                     // If the writer ran on the main thread, Done could
                                                     // not run during its wait; the wait would time out
                                                     // and this would stay false.
                                                     endedFirst = dragDone.load();
                                                     target = path;
                                                     std::ofstream(path) << "promised";
                                                     wrote = true;
                                                     return {};
                                                   }),
                                 transfer::MakeBytes("text/plain", "report")});
  press();
  auto out = std::make_shared<Outcome>();
  rp::DragRequest req;
  req.Data = transfer::NewData({item});
  req.Operations = transfer::OpCopy;
  req.Done = [&, out](const transfer::Result& r) {
    out->done = true;
    out->r = r;
    dragDone = true;
  };
  p.surface->StartDataDrag(req);
  dragToPeer();
  // Waits for both, since the drag's result comes before the file does.
  ASSERT_TRUE(pump([&] { return out->done && wrote; }));
  EXPECT_TRUE(endedFirst) << "the writer runs off the main thread, past the drop";
  auto lines = readLines(log);
  EXPECT_EQ(lineOf(lines, "name "), "name report.txt");
  // S is the protocol's answer for success. The peer finishes the drop only after receiving it and
  // the writer waits for the drag's end, so it arrives before the file is written.
  EXPECT_EQ(lineOf(lines, "data XdndDirectSave0"), "data XdndDirectSave0 S");
  // The path comes from the URI the peer put in the property: its folder plus the promised name.
  EXPECT_EQ(target, dir.path().string() + "/report.txt");
  std::ifstream in(dir.path().string() + "/report.txt");
  std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(body, "promised");
  EXPECT_EQ(out->r.Op, transfer::OpCopy);
  // The promise goes once its write has been answered.
  ASSERT_TRUE(pump([&] { return livePromises() == 0; }));
}

TEST_F(XdndOnX, APromiseIsWrittenOnlyForALocalFile) {
  startPeer("xds-remote");
  std::atomic<int> writes{0};
  // The promise is the item's only content, so nothing else could be taken in its place.
  auto item = transfer::NewItem({transfer::Promise("x.txt", [&](const std::string&) -> base::Error {
    writes++;
    return {};
  })});
  press();
  auto out = start(transfer::NewData({item}));
  dragToPeer();
  ASSERT_TRUE(pump([&] { return out->done; }));
  // Gives a writer started by mistake on another thread time to show up in the count.
  pumpFor(200);
  // E answers that the save cannot be done, here because the URI names a remote host.
  EXPECT_EQ(lineOf(readLines(log), "data XdndDirectSave0"), "data XdndDirectSave0 E");
  EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace ruvo::darwin
