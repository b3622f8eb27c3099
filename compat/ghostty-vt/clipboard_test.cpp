/*
 * Feeds clipboard escape sequences to a terminal and compares the bytes it sends back, along with
 * what reached the clipboard callbacks. The callbacks are plain functions, so each test points a
 * global at a local record before it writes to the terminal; the callbacks take their scripted
 * answer from that record and log the request in it. The first test covers OSC 52. The others
 * cover OSC 5522 with its reads, its writes in several packets, and paste events that grant a
 * later read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "compat/ghostty-vt/lib/base64.h"
#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

struct Clip {
  // Each entry is the decoded data and the location it was meant for, in order of arrival.
  std::vector<std::pair<std::string, int>> written;
  int answer = 0;  // 0 leave unanswered, 1 grant "hi!", 2 refuse
};
// The callbacks reach the running test's record through this, so it must be set before a terminal
// gets a clipboard sequence.
Clip* clip = nullptr;

bool Write(GhosttyTerminal, void*, const GhosttyClipboardWrite* w) {
  for (size_t i = 0; i < w->contents_len; ++i)
    clip->written.emplace_back(std::string(reinterpret_cast<const char*>(w->contents[i].data.ptr), w->contents[i].data.len), w->location);
  // Result 0 accepts the write.
  GhosttyClipboardWriteReply r{sizeof r, 0, false};
  w->reply(w, &r);
  return false;
}

bool Read(GhosttyTerminal, void*, const GhosttyClipboardRead* req) {
  // Returns without calling reply at all. The terminal must then answer the query itself, with
  // empty contents.
  if (clip->answer == 0) return false;
  static const char kMime[] = "text/plain", kText[] = "hi!";
  // The lengths 10 and 3 leave out the terminating zero of the two literals.
  GhosttyClipboardContent c{{reinterpret_cast<const uint8_t*>(kMime), 10}, {reinterpret_cast<const uint8_t*>(kText), 3}};
  GhosttyClipboardReadReply r{};
  r.size = sizeof r;
  r.result = clip->answer == 1 ? 0 : 1;
  if (clip->answer == 1) {
    r.contents = &c;
    r.contents_len = 1;
  }
  // The reply has to be made before returning, because r points at c on this stack frame.
  req->reply(req, &r);
  return false;
}

// A reply ends the way its query did, with BEL or ESC backslash. "aGkh" is the Base64 of "hi!". A
// query naming no selection is answered as "s0", while the unknown selection x gets no reply.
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
    // A new terminal per case starts with no replies, whereas c is shared, so its writes add up
    // over the whole table.
    Term t(10, 2);
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_CLIPBOARD_WRITE, reinterpret_cast<const void*>(&Write));
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_CLIPBOARD_READ, reinterpret_cast<const void*>(&Read));
    c.answer = k.answer;
    t.Write(k.in);
    EXPECT_EQ(t.replies, k.reply) << testing::PrintToString(k.in);
  }
  // Only the two well-formed writes arrive, in table order: selection c as location 0 and p as
  // location 1. The queries and the text that is no Base64 leave no entry.
  EXPECT_EQ(c.written, (std::vector<std::pair<std::string, int>>{{"hello", 0}, {"world", 1}}));

  // Without a read callback a query still gets the refusal; nothing is written.
  Term t(10, 2);
  t.Write("\x1b]52;c;?\x07\x1b]52;c;aGVsbG8=\x07");
  EXPECT_EQ(t.replies, "\x1b]52;c;\x07");
}

// The kitty protocol: a clipboard the test sets, and what the terminal was
// asked.
struct Board {
  std::map<std::string, std::string> contents;
  // The names given for a list request. They are independent of contents, so a type can have
  // contents without being listed, as text/big does below.
  std::vector<std::string> available;
  int answer = 1;  // 0 leave unanswered, 1 answer, 2 refuse
  std::vector<std::string> asked;  // types of each read, "." first for a list
  // One entry per read, in step with asked.
  std::vector<bool> granted;
  std::vector<std::pair<std::string, std::string>> written;
  // Passed on as the reply's result. In the cases below 0 ends in DONE, 1 in EPERM and 2 in
  // ENOSYS.
  int writeResult = 0;
};
Board* board = nullptr;

// A null pointer becomes an empty string, since std::string must not be built from one.
std::string Str(const GhosttyString& s) { return s.ptr ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : ""; }

bool BoardRead(GhosttyTerminal, void*, const GhosttyClipboardRead* req) {
  std::string asked = req->list ? "." : "";
  // Joins the types with spaces, without one in front of the first: a list plus image/png is
  // recorded as ". image/png".
  for (size_t i = 0; i < req->mimes_len; ++i) asked += (asked.empty() ? "" : " ") + Str(req->mimes[i]);
  // Recorded ahead of the answer check, so reads left unanswered are logged as well.
  board->asked.push_back(asked);
  board->granted.push_back(req->granted);
  if (board->answer == 0) return false;
  std::vector<GhosttyClipboardContent> contents;
  std::vector<GhosttyString> names;
  for (size_t i = 0; i < req->mimes_len; ++i) {
    auto it = board->contents.find(Str(req->mimes[i]));
    // A type the board lacks is left out of the reply rather than sent with empty data.
    if (it != board->contents.end())
      contents.push_back({req->mimes[i], {reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size()}});
  }
  for (const auto& n : board->available) names.push_back({reinterpret_cast<const uint8_t*>(n.data()), n.size()});
  GhosttyClipboardReadReply r{};
  r.size = sizeof r;
  r.result = board->answer == 1 ? 0 : 1;
  // Contents and names are filled in for a refusal too; the expected reply is then EPERM alone,
  // with none of them sent. The arrays live on this stack frame, so reply must be called before
  // returning.
  r.contents = contents.data();
  r.contents_len = contents.size();
  r.available = names.data();
  r.available_len = names.size();
  req->reply(req, &r);
  return false;
}

bool BoardWrite(GhosttyTerminal, void*, const GhosttyClipboardWrite* w) {
  // Logged whatever the result will be, which is why refused writes still show up in written.
  for (size_t i = 0; i < w->contents_len; ++i) board->written.emplace_back(Str(w->contents[i].mime), Str(w->contents[i].data));
  GhosttyClipboardWriteReply r{sizeof r, board->writeResult, false};
  w->reply(w, &r);
  return false;
}

std::string B64(std::string_view s) { return ghostty::Base64(s); }
// The shared start of the expected read replies; a status and its fields follow.
const std::string kHead = "\x1b]5522;type=read:status=";

TEST(Clipboard, KittyReads) {
  // Sent in pieces of 4096, 4096 and 808 bytes. Each piece is encoded to Base64 on its own, so the
  // limit applies to the raw bytes.
  const std::string big(9000, 'x');
  struct Case {
    const char* name;
    std::string in;
    int answer;
    std::string want;
    // What the callback must have been asked. Empty means that it must not have been called.
    std::string asked;
  } cases[] = {
      {"answered", "\x1b]5522;type=read:id=r1;" + B64("text/plain") + "\x1b\\", 1,
       kHead + "OK:id=r1\x1b\\" + kHead + "DATA:id=r1:mime=" + B64("text/plain") + ";" + B64("hi!") + "\x1b\\" + kHead +
           "DONE:id=r1\x1b\\",
       "text/plain"},
      {"unanswered: the refusal the owner may hold back", "\x1b]5522;type=read:id=r2:loc=primary;" + B64("text/plain") + "\x07", 0,
       kHead + "EPERM:id=r2:loc=primary\x07", "text/plain"},
      {"refused", "\x1b]5522;type=read;" + B64("text/plain") + "\x07", 2, kHead + "EPERM\x07", "text/plain"},
      {"a list and a type with nothing", "\x1b]5522;type=read;" + B64(". image/png") + "\x07", 1,
       kHead + "OK\x07" + kHead + "DATA:mime=" + B64(".") + ";" + B64("text/plain text/html\n") + "\x07" + kHead + "DONE\x07",
       ". image/png"},
      {"big contents in 4096-byte chunks", "\x1b]5522;type=read;" + B64("text/big") + "\x07", 1,
       kHead + "OK\x07" + kHead + "DATA:mime=" + B64("text/big") + ";" + B64(big.substr(0, 4096)) + "\x07" + kHead +
           "DATA:mime=" + B64("text/big") + ";" + B64(big.substr(0, 4096)) + "\x07" + kHead + "DATA:mime=" + B64("text/big") +
           ";" + B64(big.substr(0, 808)) + "\x07" + kHead + "DONE\x07",
       "text/big"},
      {"payload that is no Base64", "\x1b]5522;type=read;%%%\x07", 1, kHead + "EPERM\x07", ""},
      {"an id too long to echo is ignored", "\x1b]5522;type=read:id=" + std::string(65, 'i') + ";" + B64("text/plain") + "\x07", 1,
       "", ""},
      {"an id with other characters is ignored", "\x1b]5522;type=read:id=a/b;" + B64("text/plain") + "\x07", 1, "", ""},
  };
  for (const auto& c : cases) {
    Board b;
    board = &b;
    // image/png is in neither list, so asking for it yields no DATA packet, yet the read still
    // ends in DONE.
    b.contents = {{"text/plain", "hi!"}, {"text/big", big}};
    b.available = {"text/plain", "text/html"};
    b.answer = c.answer;
    Term t(10, 2);
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_CLIPBOARD_READ, reinterpret_cast<const void*>(&BoardRead));
    t.Write(c.in);
    EXPECT_EQ(t.replies, c.want) << c.name;
    // An empty string in the table stands for no call at all, not for one call without types, so
    // it is turned into an empty list.
    EXPECT_EQ(b.asked, c.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asked}) << c.name;
  }
}

// A write packet opens the transfer, wdata packets with a type add to it, and a wdata without one
// finishes it. "hel" and "lo" join to "hello" despite the HTML between them, and the types arrive
// in the order first seen. After a damaged packet the callback is not called and the status is
// EINVAL.
TEST(Clipboard, KittyWrites) {
  struct Case {
    const char* name;
    std::string in;
    int result;
    std::string want;
    std::vector<std::pair<std::string, std::string>> written;
  } cases[] = {
      {"chunks join per type", "\x1b]5522;type=write:id=w1\x07\x1b]5522;type=wdata:mime=" + B64("text/plain") + ";" + B64("hel") +
           "\x07\x1b]5522;type=wdata:mime=" + B64("text/html") + ";" + B64("<b>") + "\x07\x1b]5522;type=wdata:mime=" +
           B64("text/plain") + ";" + B64("lo") + "\x07\x1b]5522;type=wdata\x07",
       0, "\x1b]5522;type=write:status=DONE:id=w1\x07", {{"text/plain", "hello"}, {"text/html", "<b>"}}},
      {"no text offered", "\x1b]5522;type=write\x1b\\\x1b]5522;type=wdata:mime=" + B64("image/png") + ";" + B64("PNG") +
           "\x1b\\\x1b]5522;type=wdata\x1b\\",
       2, "\x1b]5522;type=write:status=ENOSYS\x1b\\", {{"image/png", "PNG"}}},
      {"refused", "\x1b]5522;type=write\x07\x1b]5522;type=wdata:mime=" + B64("text/plain") + ";" + B64("x") +
           "\x07\x1b]5522;type=wdata\x07",
       1, "\x1b]5522;type=write:status=EPERM\x07", {{"text/plain", "x"}}},
      {"a damaged packet spoils the write", "\x1b]5522;type=write\x07\x1b]5522;type=wdata:mime=" + B64("text/plain") +
           ";***\x07\x1b]5522;type=wdata\x07",
       0, "\x1b]5522;type=write:status=EINVAL\x07", {}},
      {"data without a write is dropped", "\x1b]5522;type=wdata:mime=" + B64("text/plain") + ";" + B64("x") +
           "\x07\x1b]5522;type=wdata\x07",
       0, "", {}},
  };
  for (const auto& c : cases) {
    Board b;
    board = &b;
    b.writeResult = c.result;
    Term t(10, 2);
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_CLIPBOARD_WRITE, reinterpret_cast<const void*>(&BoardWrite));
    t.Write(c.in);
    EXPECT_EQ(t.replies, c.want) << c.name;
    EXPECT_EQ(b.written, c.written) << c.name;
  }
}

TEST(Clipboard, PasteEventsOfferTypesThatAReadThenTakes) {
  Board b;
  board = &b;
  b.contents = {{"text/plain", "pasted"}};
  Term t(10, 2);
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_CLIPBOARD_READ, reinterpret_cast<const void*>(&BoardRead));
  const char* kTypes[] = {"text/plain", "text/uri-list"};
  GhosttyString names[2];
  for (int i = 0; i < 2; ++i) names[i] = {reinterpret_cast<const uint8_t*>(kTypes[i]), std::strlen(kTypes[i])};
  GhosttyPaste paste{};
  paste.size = sizeof paste;
  paste.mimes = names;
  paste.mimes_len = 2;
  // Starts as true so that the first check proves the call itself sets it to false.
  bool handled = true;

  // Mode off: the caller pastes the text itself.
  ASSERT_EQ(ghostty_terminal_paste(t.t, &paste, &handled), GHOSTTY_SUCCESS);
  EXPECT_FALSE(handled);
  EXPECT_EQ(t.replies, "");

  // Turns on the mode in which a paste is announced to the program as a list of types instead of
  // being pasted as text.
  t.Write("\x1b[?5522h");
  ASSERT_EQ(ghostty_terminal_paste(t.t, &paste, &handled), GHOSTTY_SUCCESS);
  EXPECT_TRUE(handled);
  EXPECT_EQ(t.replies, "\x1b]5522;type=paste:status=OK;" + B64("text/plain text/uri-list") + "\x1b\\");
  t.replies.clear();

  // The read of an offered type is granted; the offer is then used up.
  t.Write("\x1b]5522;type=read;" + B64("text/plain") + "\x07");
  // The same read again still reaches the callback, but now without the grant.
  t.Write("\x1b]5522;type=read;" + B64("text/plain") + "\x07");
  EXPECT_EQ(b.granted, (std::vector<bool>{true, false}));
  // A read reaching beyond the offer is not granted by it.
  t.Write("\x1b[?5522h");
  // Makes a new offer, since the first has been used up.
  ASSERT_EQ(ghostty_terminal_paste(t.t, &paste, &handled), GHOSTTY_SUCCESS);
  // text/plain was offered and image/png was not. One type outside the offer is enough to leave
  // the whole read without a grant.
  t.Write("\x1b]5522;type=read;" + B64("text/plain image/png") + "\x07");
  EXPECT_FALSE(b.granted.back());

  // Only the pointer differs from the valid request, while mimes_len stays 2, so the null list is
  // what gets refused.
  GhosttyPaste bad = paste;
  bad.mimes = nullptr;
  EXPECT_EQ(ghostty_terminal_paste(t.t, &bad, &handled), GHOSTTY_INVALID_VALUE);
}

}  // namespace
