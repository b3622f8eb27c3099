// tmux split into two panes side by side, on a real pty, shown by a vt
// terminal: a URL in the left pane that runs to the border is not joined
// with the right pane's text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ruvo/plugins/terminal/internal/pty/pty.h"
#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/links.h"

namespace ruvo::plugins::terminal {
namespace {

TEST(LinksTmux, URLStopsAtThePaneBorder) {
  ASSERT_FALSE(vt::Load(VT_REAL_LIB));
  // The process id gives each run its own tmux server, so the kill-server at the end reaches no
  // other session.
  std::string sock = "nadro-links-" + std::to_string(getpid());
  const std::string url = "https://example.com/aaaaaaaaaaaaaaaaaaaa";  // 40: the left pane's width
  pty::Options o;
  o.Path = "/usr/bin/tmux";
  o.Args = {"tmux", "-L", sock, "-f", "/dev/null", "new-session", "printf '" + url + "'; sleep 60", ";",
            "split-window", "-h", "printf 'tail/more\\nnext/part'; sleep 60"};
  o.Env = {"TERM=xterm-256color", std::string("PATH=") + getenv("PATH"), "HOME=/nonexistent", "LANG=C.UTF-8"};
  // Split in half, 81 columns are 40 for each pane and one for the border, which puts the border
  // at column 40.
  o.Cols = 81;
  o.Rows = 8;
  auto p = pty::PTY::Start(o);
  ASSERT_TRUE(p.ok()) << p.error().Message();
  std::mutex mu;
  std::condition_variable cv;
  vt::Effects e;
  // Replies the terminal produces go back to the pty, as tmux may query it.
  e.WritePTY = [&](std::string_view b) { (void)(*p)->Write(b); };
  auto t = vt::Terminal::New(81, 8, e);
  ASSERT_TRUE(t.ok());
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      auto n = (*p)->Read(buf, sizeof buf);
      // The lock is taken after the blocking Read, so the main thread can look at the screen while
      // the reader waits. It covers the terminal's writes and, through the wait below, its reads.
      std::lock_guard lock(mu);
      if (!n.ok()) break;
      (*t)->Write(std::string_view(buf, *n));
      cv.notify_all();
    }
    cv.notify_all();
  });

  auto rowsNow = [&] {
    std::vector<linkRow> rows;
    for (int y = 0; y < 8; y++) {
      auto [cps, cols] = (*t)->RowText(y);
      rows.push_back(linkRow{cps, cols, (*t)->RowWrapped(y)});
    }
    return rows;
  };
  auto text = [](const linkRow& r) {
    std::string s;
    for (uint32_t c : r.text) s += c < 0x80 ? char(c) : '#';
    return s;
  };
  std::vector<linkRow> rows;
  {
    std::unique_lock lock(mu);
    // The predicate runs with mu held and refreshes rows each time. On a timeout the last copy
    // remains, and the assertion below prints it.
    cv.wait_for(lock, std::chrono::seconds(10), [&] {
      rows = rowsNow();
      return text(rows[0]).find("tail/more") != std::string::npos && text(rows[1]).find("next/part") != std::string::npos &&
             text(rows[0]).starts_with(url);
    });
  }
  ASSERT_TRUE(text(rows[0]).starts_with(url)) << text(rows[0]);
  EXPECT_EQ(rows[0].at(40), 0x2502u) << text(rows[0]);  // the border between the panes

  auto b = newLinkBlock(rows, 81, 5, 0);
  ASSERT_TRUE(b);
  // The block ends at the border although the URL fills the pane right up to it.
  EXPECT_EQ(b->x1, 40);
  // Joining over hard breaks is on, so this also shows that the text in the right pane is not
  // drawn in.
  auto f = b->find(urlAt, true, 5, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->text, url);
  EXPECT_EQ(f->spans, (std::vector<linkSpan>{{0, 0, 40}}));

  (*p)->Kill();
  (*p)->Close();
  // The reader leaves its loop only when Read reports an error, so the process is killed and the
  // pty closed before the join.
  reader.join();
  std::system(("tmux -L " + sock + " kill-server 2>/dev/null").c_str());
}

}  // namespace
}  // namespace ruvo::plugins::terminal
