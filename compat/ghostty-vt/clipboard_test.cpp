#include <gtest/gtest.h>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

struct Clip {
  std::vector<std::pair<std::string, int>> written;
  int answer = 0;  // 0 leave unanswered, 1 grant "hi!", 2 refuse
};
Clip* clip = nullptr;

bool Write(GhosttyTerminal, void*, const GhosttyClipboardWrite* w) {
  for (size_t i = 0; i < w->contents_len; ++i)
    clip->written.emplace_back(std::string(reinterpret_cast<const char*>(w->contents[i].data.ptr), w->contents[i].data.len), w->location);
  GhosttyClipboardWriteReply r{sizeof r, 0, false};
  w->reply(w, &r);
  return false;
}

bool Read(GhosttyTerminal, void*, const GhosttyClipboardRead* req) {
  if (clip->answer == 0) return false;
  static const char kMime[] = "text/plain", kText[] = "hi!";
  GhosttyClipboardContent c{{reinterpret_cast<const uint8_t*>(kMime), 10}, {reinterpret_cast<const uint8_t*>(kText), 3}};
  GhosttyClipboardReadReply r{};
  r.size = sizeof r;
  r.result = clip->answer == 1 ? 0 : 1;
  if (clip->answer == 1) {
    r.contents = &c;
    r.contents_len = 1;
  }
  req->reply(req, &r);
  return false;
}

TEST(Clipboard, Osc52) {
  Clip c;
  clip = &c;
  struct Case {
    std::string in;
    int answer;
    std::string reply;
  } cases[] = {
      {"\x1b]52;c;?\x07", 0, "\x1b]52;c;\x07"},
      {"\x1b]52;c;?\x1b\\", 1, "\x1b]52;c;aGkh\x1b\\"},
      {"\x1b]52;c;?\x07", 2, "\x1b]52;c;\x07"},
      {"\x1b]52;;?\x07", 1, "\x1b]52;s0;aGkh\x07"},
      {"\x1b]52;c;aGVsbG8=\x07", 1, ""},
      {"\x1b]52;p;d29ybGQ=\x07", 1, ""},
      {"\x1b]52;c;not base64!\x07", 1, ""},
      {"\x1b]52;x;?\x07", 1, ""},
  };
  for (auto& k : cases) {
    Term t(10, 2);
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_CLIPBOARD_WRITE, reinterpret_cast<const void*>(&Write));
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_CLIPBOARD_READ, reinterpret_cast<const void*>(&Read));
    c.answer = k.answer;
    t.Write(k.in);
    EXPECT_EQ(t.replies, k.reply) << testing::PrintToString(k.in);
  }
  EXPECT_EQ(c.written, (std::vector<std::pair<std::string, int>>{{"hello", 0}, {"world", 1}}));

  // Without a read callback a query still gets the refusal; nothing is written.
  Term t(10, 2);
  t.Write("\x1b]52;c;?\x07\x1b]52;c;aGVsbG8=\x07");
  EXPECT_EQ(t.replies, "\x1b]52;c;\x07");
}

}  // namespace
