// A real bash on a pty, wired to a vt terminal as the terminal session wires
// them: the program's output goes to Write, the terminal's replies back to
// the pty.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ruvo/plugins/terminal/internal/pty/pty.h"
#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"

namespace ruvo::plugins::terminal::pty {
namespace {

class Shell {
 public:
  Shell() {
    EXPECT_FALSE(vt::Load(VT_REAL_LIB));
    Options o;
    o.Path = "/bin/bash";
    o.Args = {"bash", "--norc", "--noprofile"};
    o.Env = {"TERM=xterm-256color", "PS1=$ ", std::string("PATH=") + getenv("PATH"), "HOME=/nonexistent"};
    auto p = PTY::Start(o);
    EXPECT_TRUE(p.ok()) << p.error().Message();
    pty = std::move(*p);
    vt::Effects e;
    e.WritePTY = [this](std::string_view b) { (void)pty->Write(b); };
    auto t = vt::Terminal::New(80, 24, e);
    EXPECT_TRUE(t.ok());
    term = std::move(*t);
    reader = std::thread([this] {
      char buf[4096];
      for (;;) {
        auto n = pty->Read(buf, sizeof buf);
        std::lock_guard lock(mu);
        if (!n.ok()) {
          ended = true;
          cv.notify_all();
          return;
        }
        term->Write(std::string_view(buf, *n));
        out.append(buf, *n);
        cv.notify_all();
      }
    });
  }
  ~Shell() {
    pty->Kill();
    pty->Close();
    reader.join();
  }
  // Waits (at most ten seconds) until the output holds text after from;
  // returns its position or npos.
  size_t await(std::string_view text, size_t from = 0) {
    std::unique_lock lock(mu);
    size_t at = std::string::npos;
    cv.wait_for(lock, std::chrono::seconds(10), [&] {
      at = out.find(text, from);
      return at != std::string::npos || ended;
    });
    return at;
  }
  void resize(int cols, int rows) {
    std::lock_guard lock(mu);
    EXPECT_FALSE(term->Resize(cols, rows, 8, 16));
    EXPECT_FALSE(pty->Resize(cols, rows, cols * 8, rows * 16));
  }

  std::unique_ptr<PTY> pty;
  std::unique_ptr<vt::Terminal> term;
  std::mutex mu;
  std::condition_variable cv;
  std::string out;
  bool ended = false;
  std::thread reader;
};

TEST(Shell, CursorPositionQueryIsAnswered) {
  Shell s;
  ASSERT_NE(s.await("$ "), std::string::npos);
  ASSERT_TRUE(s.pty->Write("printf '\\n\\n\\n   '; IFS= read -rs -d R -p $'\\e[6n' pos; echo \"at=${pos#*[}.\"\n").ok());
  size_t at = s.await("at=");
  ASSERT_NE(at, std::string::npos) << s.out;
  // The cursor was on the fourth row down from the prompt's, column 4.
  EXPECT_NE(s.await(";4.", at), std::string::npos) << s.out.substr(at);
}

TEST(Shell, TputColsFollowsResize) {
  Shell s;
  ASSERT_NE(s.await("$ "), std::string::npos);
  size_t from = 0;
  for (int cols : {100, 57, 80}) {
    s.resize(cols, 30);
    std::string mark = "cols" + std::to_string(cols) + "=";
    ASSERT_TRUE(s.pty->Write("echo " + mark + "$(tput cols)\n").ok());
    size_t at = s.await(mark + std::to_string(cols) + "\r\n", from);
    EXPECT_NE(at, std::string::npos) << s.out.substr(from);
    if (at != std::string::npos) from = at + 1;
  }
  std::lock_guard lock(s.mu);
  EXPECT_EQ(s.term->Size(), (std::pair<int, int>{80, 30}));
}

}  // namespace
}  // namespace ruvo::plugins::terminal::pty
