// The chat's inline code, its floating composer and a send from far up, in
// the running app against the test daemon on the fixed port: a wrapped code
// span keeps its padding on its own line, a copied selection holds the text
// as shown (no padding characters), the rows scrolled under the composer do
// not show in the gap below it, and a prompt sent while scrolled up brings
// the end, with the new message, into view.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;

// Whether two pictures agree in the rows [y0, y1).
bool sameRows(const Picture& a, const Picture& b, int y0, int y1) {
  if (a.w != b.w || a.h != b.h || a.w == 0) return false;
  for (int y = std::max(y0, 0); y < std::min(y1, a.h); y++)
    for (int x = 0; x < a.w; x++)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

// The picture once the rows [y0, y1) stopped changing (a scroll has been
// drawn); empty when they never did.
Picture settled(App& app, int y0, int y1) {
  Picture last = PictureOf(app);
  Picture now;
  bool still = Eventually([&] {
    now = PictureOf(app);
    bool same = sameRows(last, now, y0, y1);
    last = now;
    return same;
  });
  return still ? now : Picture{};
}

// The patches of a colour in a box of the picture whose box holds nothing
// but that colour and that are at least minH tall: a code span's
// background with no code in it. Also counts the patches at least minH tall.
struct Patches {
  int tall = 0;
  std::vector<std::array<int, 4>> empty;
};
Patches patchesOf(const Picture& p, std::array<int, 4> box, uint32_t colour, int minH) {
  auto [bx, by, bw, bh] = box;
  bx = std::max(bx, 0), by = std::max(by, 0);
  bw = std::min(bw, p.w - bx), bh = std::min(bh, p.h - by);
  Patches out;
  std::vector<uint8_t> seen(size_t(bw) * size_t(bh));
  for (int y0 = 0; y0 < bh; y0++)
    for (int x0 = 0; x0 < bw; x0++) {
      if (seen[size_t(y0) * size_t(bw) + size_t(x0)] || p.at(bx + x0, by + y0) != colour) continue;
      int l = x0, r = x0, t = y0, b = y0;
      std::vector<std::pair<int, int>> stack{{x0, y0}};
      seen[size_t(y0) * size_t(bw) + size_t(x0)] = 1;
      while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) continue;
          size_t k = size_t(ny) * size_t(bw) + size_t(nx);
          if (seen[k] || p.at(bx + nx, by + ny) != colour) continue;
          seen[k] = 1;
          stack.push_back({nx, ny});
        }
      }
      if (b - t + 1 < minH) continue;
      out.tall++;
      bool bare = true;
      for (int y = t; y <= b && bare; y++)
        for (int x = l; x <= r && bare; x++) bare = p.at(bx + x, by + y) == colour;
      if (bare) out.empty.push_back({bx + l, by + t, r - l + 1, b - t + 1});
    }
  return out;
}

// The most common colours of a box, most common first.
std::vector<uint32_t> commonColours(const Picture& p, std::array<int, 4> box) {
  std::map<uint32_t, int> n;
  auto [bx, by, bw, bh] = box;
  for (int y = std::max(by, 0); y < std::min(by + bh, p.h); y++)
    for (int x = std::max(bx, 0); x < std::min(bx + bw, p.w); x++) n[p.at(x, y)]++;
  std::vector<std::pair<int, uint32_t>> byCount;
  for (auto [c, k] : n) byCount.push_back({k, c});
  std::sort(byCount.rbegin(), byCount.rend());
  std::vector<uint32_t> out;
  for (auto [k, c] : byCount) out.push_back(c);
  return out;
}

std::string hex(uint32_t c) {
  char b[16];
  snprintf(b, sizeof b, "%06x", c);
  return b;
}

// The last reply: a paragraph of a hundred inline code spans, so that its
// lines wrap next to code again and again.
std::string codeReply() {
  std::string s = "Steps:";
  for (int i = 0; i < 100; i++) {
    char n[8];
    snprintf(n, sizeof n, "%02d", i);
    s += std::string(i ? " then" : "") + " `cmd" + n + "`";
  }
  return s + ".";
}

class ChatCodeAndSend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  Home home;
};

TEST_F(ChatCodeAndSend, WrappedCodeCopiedTextTheGapUnderTheComposerAndASendFromFarUp) {
  const std::string reply = codeReply();
  const std::string replyName = reply.substr(0, 200);
  std::vector<std::string> rows;
  for (int i = 0; i < 300; i++) {
    std::string n = std::to_string(i);
    rows.push_back(i % 2 ? agentRow("a" + n, "Reply number " + n +
                                                 ": the handler reads the expiry in milliseconds while the store "
                                                 "keeps seconds, so the cookie looks expired far too early.")
                         : userRow("u" + n, "Question number " + n));
  }
  rows.push_back(agentRow("last", reply));
  Options o;
  o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}};
  o.Daemon = DaemonChoice::Scripted;
  o.Prepare = [&rows](PortDaemon& d) {
    d.Events().Greeting({kGateway, kTree});
    d.Scripts().Script("/v1/keys", daemon::Reply::Json(200, "{}"));
    d.Scripts().Script("/v1/prompt", daemon::Reply::Json(200, "{}"));
    d.Transcripts().SetRows("s1", rows);
  };
  App app(home, std::move(o));
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("table row", replyName)) << app.Tree();
  ASSERT_TRUE(app.WaitFor("entry", "Message")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("push button", "Send")) << app.Tree();

  // The reply wraps over many lines, each next to a code span: no patch
  // of code background stands without code (a pad left at a line's end).
  auto box = app.Bounds("table row", replyName);
  ASSERT_TRUE(box);
  auto entry = app.Bounds("entry", "Message");
  ASSERT_TRUE(entry);
  ASSERT_LT((*box)[1] + (*box)[3], (*entry)[1]) << "the reply is above the composer";
  // The pointer away from the reply: nothing of it is hovered.
  ASSERT_TRUE(app.Hover("entry", "Message"));
  Picture shown = settled(app, (*box)[1], (*box)[1] + (*box)[3]);
  ASSERT_GT(shown.w, 0);
  app.Screenshot("chatfix-wrapped-code");
  std::vector<uint32_t> colours = commonColours(shown, *box);
  ASSERT_GE(colours.size(), 2u);
  // The chat's background, then the code's.
  const uint32_t codeBg = colours[1];
  const int minH = 8 * app.Scale();
  Patches code = patchesOf(shown, *box, codeBg, minH);
  EXPECT_GE(code.tall, 50) << "the code spans' background is not " << hex(codeBg);
  for (auto [x, y, w, h] : code.empty)
    ADD_FAILURE() << "a bare patch of code background at (" << x << ", " << y << ") " << w << "x" << h;

  // A selection across the reply copies what it shows: the code without
  // the padding drawn around it.
  ASSERT_TRUE(app.Drag("table row", replyName, "table row", replyName));
  ASSERT_TRUE(app.Key("ctrl+c"));
  std::string copied;
  ASSERT_TRUE(Eventually([&] {
    copied = app.Clipboard();
    return copied.find("cmd") != std::string::npos;
  })) << copied;
  EXPECT_TRUE(std::regex_search(copied, std::regex("cmd[0-9]{2} then cmd[0-9]{2}"))) << copied;
  EXPECT_EQ(copied.find("\u2009"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("\u202F"), std::string::npos) << copied;

  // Scrolled up, the rows pass under the composer but the gap below it
  // stays the chat's background: it is the same at two scroll places while
  // the rows above it moved, and it holds nothing but the background and the
  // composer's shadow on it (at most a quarter darker, never lighter).
  auto send = app.Bounds("push button", "Send");
  ASSERT_TRUE(send);
  const int gapTop = (*send)[1] + (*send)[3] + 14 * app.Scale();
  const int rowsTop = shown.h / 4, rowsBottom = (*entry)[1] - 100 * app.Scale();
  ASSERT_TRUE(app.Wheel("table row", replyName, true, 6));
  Picture a = settled(app, 0, gapTop);
  ASSERT_GT(a.w, 0);
  ASSERT_TRUE(app.WaitFor("push button", "Scroll to bottom")) << app.Tree();
  app.Screenshot("chatfix-scrolled-up");
  ASSERT_TRUE(app.Wheel("", "", true, 3));
  Picture b = settled(app, 0, gapTop);
  ASSERT_GT(b.w, 0);
  app.Screenshot("chatfix-scrolled-further");
  ASSERT_LT(gapTop, a.h);
  EXPECT_FALSE(sameRows(a, b, rowsTop, rowsBottom)) << "the wheel moved no rows";
  EXPECT_TRUE(sameRows(a, b, gapTop, a.h)) << "the rows show in the gap under the composer";
  // The chat's background beside the composer, out of its shadow's reach,
  // down to the chat's bottom edge.
  const int left = (*entry)[0], right = (*entry)[0] + (*entry)[2];
  const int besideX = left - 60 * app.Scale();
  const uint32_t bg = a.at(besideX, gapTop);
  int bottom = gapTop;
  while (bottom < a.h && a.at(besideX, bottom) == bg) bottom++;
  ASSERT_GE(bottom - gapTop, 4 * app.Scale()) << "no gap under the composer";
  int stray = 0;
  for (const Picture* p : {&a, &b})
    for (int y = gapTop; y < bottom; y++)
      for (int x = left; x < right; x++)
        for (int shift : {0, 8, 16}) {
          int c = int((p->at(x, y) >> shift) & 0xff), want = int((bg >> shift) & 0xff);
          stray += c > want + 2 || c < want * 3 / 4 - 2;
        }
  EXPECT_EQ(stray, 0) << "the gap under the composer is not the background " << hex(bg);

  // A prompt sent from up there brings the end into view: the new message
  // shows inside the window, above the composer.
  const std::string prompt = "Sent from far up";
  ASSERT_TRUE(app.Wheel("", "", true, 30));
  ASSERT_TRUE(Eventually([&] {
    auto r = app.Bounds("table row", replyName);
    return !r || (*r)[1] >= (*entry)[1];
  })) << "the end is still in view";
  ASSERT_TRUE(app.Click("entry", "Message"));
  ASSERT_TRUE(app.Type(prompt));
  ASSERT_TRUE(app.Key("Return"));
  ASSERT_TRUE(Eventually([&] { return !app.Daemon()->Scripts().Requests("/v1/prompt").empty(); })) << app.Tree();
  EXPECT_TRUE(Eventually([&] {
    auto m = app.Bounds("table row", prompt);
    auto e = app.Bounds("entry", "Message");
    return m && e && (*m)[1] >= 0 && (*m)[1] + (*m)[3] <= (*e)[1] && (*m)[3] > 0;
  })) << app.Tree();
  EXPECT_TRUE(app.WaitFor("table row", replyName)) << "the reply before it is in view too\n" << app.Tree();
  // The list reached its end: the scroll-to-bottom circle is gone.
  EXPECT_TRUE(Eventually([&] { return !app.Bounds("push button", "Scroll to bottom"); })) << app.Tree();
  app.Screenshot("chatfix-sent-from-far-up");

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

}  // namespace
}  // namespace testkit::e2e
