// A screen mirror received by tmux: the frames of a session fed recordings
// in random cuts go through a FIFO to `cat` in a tmux pane of the same size;
// after every frame tmux's screen shows the source's text, and at the end
// its history and screen hold the source's lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "base/utf/utf.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/mirror.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "testing/command.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace ruvo::plugins::terminal {
namespace {

std::string run(const std::string& cmd) { return testkit::CommandOutput(cmd); }

// Lines without their trailing blanks, and without blank lines at the end.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out.push_back(l);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

class MirrorIntoTmux : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testutil::loadReal());
    sock = "mirror-peer-" + std::to_string(::getpid());
    fifo = (dir.path() / "frames").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The pane shows what comes through the FIFO unchanged.
    const std::string inner = "stty raw -echo -opost; exec cat " + fifo;
    run("tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 24 -s r \"sh -c '" + inner + "'\"");
    run("tmux -L " + sock + " set-option -g history-limit 10000");
    // Opening for writing waits for cat to open the other end.
    out = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(out, 0);

    Options o;
    o.Conn = std::make_shared<testutil::quietConn>();
    o.Scrollback = 10000;
    auto t = Terminal::New(o);
    ASSERT_TRUE(t.ok());
    src = *t;
    src->Resize(80, 24);
    auto m = src->NewMirror();
    ASSERT_TRUE(m.ok());
    mirror = *m;
  }
  void TearDown() override {
    mirror.reset();
    testutil::closeAndWait(src);
    if (out >= 0) ::close(out);
    std::string socketPath = run("tmux -L " + sock + " display -p '#{socket_path}'");
    run("tmux -L " + sock + " kill-server");
    while (!socketPath.empty() && socketPath.back() == '\n') socketPath.pop_back();
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
  }
  void send(const std::string& b) {
    size_t at = 0;
    while (at < b.size()) {
      ssize_t n = ::write(out, b.data() + at, b.size() - at);
      ASSERT_GT(n, 0);
      at += size_t(n);
    }
  }
  // The source's viewport as text.
  std::vector<std::string> screen() {
    std::string text;
    auto l = src->lock();
    vt::Terminal& e = *src->emulator();
    for (int y = 0; y < 24; y++) {
      for (uint32_t cp : e.RowText(y).first) base::utf::AppendRune(text, char32_t(cp));
      text += '\n';
    }
    return lines(text);
  }

  testkit::TempDir dir{"mirror-tmux"};
  std::string sock, fifo;
  int out = -1;
  std::shared_ptr<Terminal> src;
  std::shared_ptr<Mirror> mirror;
};

TEST_P(MirrorIntoTmux, TheReceiverShowsTheSourceAfterEveryFrame) {
  std::ifstream in(std::string(VT_TESTDATA) + "/" + GetParam() + ".vt", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string rec((std::istreambuf_iterator<char>(in)), {});
  std::mt19937 rng(11);
  size_t at = 0;
  int frames = 0;
  std::vector<std::string> theirs;
  while (at < rec.size()) {
    const size_t n = std::uniform_int_distribution<size_t>(1, 4096)(rng);
    src->Feed(std::string_view(rec).substr(at, n));
    at += n;
    auto [b, held] = mirror->Frame();
    ASSERT_FALSE(held);
    send(b);
    frames++;
    const std::vector<std::string> ours = screen();
    // tmux shows the frame once cat has passed it on.
    EXPECT_TRUE(testkit::Eventually([&] {
      theirs = lines(run("tmux -L " + sock + " capture-pane -p -t r"));
      return theirs == ours;
    })) << GetParam() << " frame " << frames << "\n"
        << ::testing::PrintToString(theirs) << "\n"
        << ::testing::PrintToString(ours);
    if (HasFailure()) return;
  }
  // History and screen: the source's lines, wrapped lines joined.
  std::string text;
  {
    auto l = src->lock();
    if (src->emulator()->AltScreen()) return;  // tmux keeps no history for it
  }
  EXPECT_EQ(lines(run("tmux -L " + sock + " capture-pane -p -J -S - -t r")), lines(src->Text()));
}

INSTANTIATE_TEST_SUITE_P(Recorded, MirrorIntoTmux,
                         ::testing::Values("ls", "gitlog", "unicode", "redraw", "less", "vim", "altscreen"));

}  // namespace
}  // namespace ruvo::plugins::terminal
