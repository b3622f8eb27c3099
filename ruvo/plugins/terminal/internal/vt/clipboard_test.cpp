/*
 * Checks clipboard traffic in two ways: by handing hand-built records to the library callbacks,
 * and by writing the program's escape sequences to a Terminal. An Owner plays the host on the
 * other end: its effects log copied text, read requests and bytes sent back, while its reply and
 * answer fields steer the next read. Reads answered later are finished with AnswerClipboard, and
 * the bytes that then reach the program are compared whole. The effects point back at the Owner,
 * so each test declares it before the terminal that uses it.
 */
#include <gtest/gtest.h>

#include "ruvo/plugins/terminal/internal/vt/records.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/internal/vt/testing.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// Borrows the bytes of s without copying them, so the string has to outlive the record that holds
// the result.
c::String str(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The lambdas made by effects() capture this, so an Owner must stay at its address for as long as
// a terminal holds them.
struct Owner {
  std::vector<std::pair<std::string, bool>> written;
  bool accept = true;
  std::string sent;
  std::vector<ClipboardRead> reads;
  ClipboardReply reply;
  ClipboardAnswer answer = ClipboardAnswerNone;

  Effects effects() {
    Effects e;
    e.WritePTY = [this](std::string_view b) { sent += b; };
    // The text is logged before accept is returned, so an entry in written shows that the effect
    // was called, not that the write was accepted.
    e.Clipboard = [this](std::string_view text, bool primary) {
      written.push_back({std::string(text), primary});
      return accept;
    };
    // Reply and answer are copied at the moment of the read. A test therefore sets both before it
    // writes the request.
    e.ClipboardRead = [this](const ClipboardRead& r) {
      reads.push_back(r);
      return std::pair{reply, answer};
    };
    return e;
  }
};

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::LoadReal(); }
  std::unique_ptr<Terminal> make(Owner& o) {
    auto t = Terminal::New(20, 4, o.effects());
    EXPECT_TRUE(t.ok());
    return std::move(*t);
  }
};

// The reply arrives through a plain function pointer with no room for a capture, so its result is
// kept at namespace scope. The test resets it to -1, a value no row expects, so a callback that
// never runs shows up as a mismatch.
int32_t lastWriteResult = -1;
void recordWrite(const c::ClipboardWrite*, const c::ClipboardWriteReply* r) { lastWriteResult = r->result; }

TEST_F(ClipboardTest, WritesTakeTheTextOnOffer) {
  struct {
    const char* name;
    // An ordered list, because order is part of the test: plain text wins although HTML comes
    // first, while HTML wins over another text type that follows it.
    std::vector<std::pair<std::string, std::string>> offer;
    bool hasEffect;
    // No value means the effect must not be called at all. An empty string is different: an offer
    // with no entries still makes one call, with empty text.
    std::optional<std::string> written;
    int32_t result;
  } cases[] = {
      {"html then plain", {{"text/html", "<b>x</b>"}, {"text/plain;charset=utf-8", "x"}}, true, "x", 0},
      {"html then another text", {{"text/html", "<b>x</b>"}, {"text/x-foo", "foo"}}, true, "<b>x</b>", 0},
      {"only an image", {{"image/png", "\x89PNG"}}, true, std::nullopt, 2},
      {"nothing offered", {}, true, "", 0},
      {"no clipboard effect", {{"text/plain", "x"}}, false, std::nullopt, 1},
  };
  for (auto& k : cases) {
    Owner o;
    Effects e = o.effects();
    if (!k.hasEffect) e.Clipboard = nullptr;
    auto t = Terminal::New(20, 4, e);
    ASSERT_TRUE(t.ok());
    std::vector<c::ClipboardContent> contents;
    // The bindings refer to the strings inside cases, so the borrowed pointers stay valid through
    // the callback.
    for (auto& [m, d] : k.offer) contents.push_back({str(m), str(d)});
    c::ClipboardWrite req{sizeof req, 0, contents.data(), contents.size(), {}, true, nullptr, &recordWrite};
    lastWriteResult = -1;
    // The outcome comes through recordWrite and not through the return value, which is false in
    // every row, including those that succeed.
    EXPECT_FALSE(detail::CallbackForTest(26, (*t)->ID(), &req, 0));
    EXPECT_EQ(lastWriteResult, k.result) << k.name;
    if (k.written) EXPECT_EQ(o.written, (std::vector<std::pair<std::string, bool>>{{*k.written, false}})) << k.name;
    else EXPECT_TRUE(o.written.empty()) << k.name;
  }
}

TEST_F(ClipboardTest, Osc52ThroughTheLibrary) {
  Owner o;
  auto t = make(o);
  // Two sequences in one write: c with aGVsbG8= gives "hello" with primary false, p with d29ybGQ=
  // gives "world" with primary true.
  t->Write("\x1b]52;c;aGVsbG8=\x07\x1b]52;p;d29ybGQ=\x07");
  EXPECT_EQ(o.written, (std::vector<std::pair<std::string, bool>>{{"hello", false}, {"world", true}}));

  // Answered now.
  o.answer = ClipboardAnswerNow;
  o.reply.Contents = {{"text/plain", "hi!"}};
  t->Write("\x1b]52;c;?\x1b\\");
  EXPECT_EQ(o.sent, "\x1b]52;c;aGkh\x1b\\");
  ASSERT_EQ(o.reads.size(), 1u);
  EXPECT_EQ(o.reads[0].Mimes, std::vector<std::string>{"text/plain"});

  // Answered later: nothing goes out until the owner decides.
  struct {
    bool granted;
    std::map<std::string, std::string> contents;
    // A granted read with no contents and a refused one look the same to the program: an empty
    // payload. The refused row still passes "hi!", which shows that its contents are ignored.
    std::string want;
  } later[] = {
      {true, {{"text/plain", "hi!"}}, "\x1b]52;c;aGkh\x07"},
      {true, {}, "\x1b]52;c;\x07"},
      {false, {{"text/plain", "hi!"}}, "\x1b]52;c;\x07"},
  };
  for (auto& k : later) {
    o.sent.clear();
    o.answer = ClipboardAnswerLater;
    o.reply = {};
    // Each row gets its own deferred read, and the same pointer is later handed to
    // AnswerClipboard.
    o.reply.Deferred = std::make_shared<DeferredClipboardRead>();
    t->Write("\x1b]52;c;?\x07");
    EXPECT_EQ(o.sent, "");
    t->AnswerClipboard(o.reply.Deferred, k.granted, k.contents, {});
    EXPECT_EQ(o.sent, k.want);
  }
}

// Plain base64 with padding, kept apart from the code under test so that expected packets are
// computed independently.
std::string b64(std::string_view s) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (unsigned char ch : s) {
    // Bits gather at the low end of v and leave six at a time; old bits shifted off the top have
    // already been written. For "hi!", h gives "a" with 2 bits left, i gives "G" with 4 left, and
    // ! gives "kh" with none.
    v = (v << 8) | ch;
    bits += 8;
    while (bits >= 6) out += a[(v >> (bits -= 6)) & 63];
  }
  // Leftover bits are moved to the top of a last group of six. "." gives "L" and 2 spare bits,
  // which become "g", and padding makes it "Lg==".
  if (bits) out += a[(v << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// The kitty protocol's late answers, from the refusal the library writes.
TEST_F(ClipboardTest, KittyLateAnswers) {
  Owner o;
  auto t = make(o);
  // Replays the library's side of a deferred read: first the read request, then the refusal bytes
  // it would send to the program. The order matters, since the refusal can only be held back once
  // the read is pending. Its id, location and terminator shape the later answer.
  auto deferRead = [&](std::vector<std::string> mimes, bool list, const std::string& refusal) {
    o.answer = ClipboardAnswerLater;
    o.reply = {};
    o.reply.Deferred = std::make_shared<DeferredClipboardRead>();
    std::vector<c::String> names;
    for (auto& m : mimes) names.push_back(str(m));
    c::ClipboardRead req{sizeof req, 0, names.data(), names.size(), list, {}, false, false, nullptr, nullptr};
    detail::CallbackForTest(38, t->ID(), &req, 0);
    std::string bytes = refusal;
    detail::CallbackForTest(1, t->ID(), bytes.data(), bytes.size());
    return o.reply.Deferred;
  };
  const std::string head = "\x1b]5522;type=read:status=";
  std::string big(9000, 'z');
  auto d = deferRead({"text/plain"}, false, head + "EPERM:id=abc\x1b\\");
  EXPECT_EQ(o.sent, "");  // the refusal was taken, not sent
  t->AnswerClipboard(d, true, {{"text/plain", big}}, {});
  std::string st = "\x1b\\";
  std::string want = head + "OK:id=abc" + st;
  // 9000 bytes go out as pieces of 4096, 4096 and 808. Each piece is encoded by itself and has its
  // own padding, so encoding the whole text and then cutting it would not match.
  for (size_t at : {0, 4096, 8192})
    want += head + "DATA:id=abc:mime=" + b64("text/plain") + ";" + b64(big.substr(at, 4096)) + st;
  want += head + "DONE:id=abc" + st;
  EXPECT_EQ(o.sent, want);

  o.sent.clear();
  // A granted listing with no types still sends one DATA packet, named "." and without a payload.
  // The location is repeated in the OK packet only.
  d = deferRead({}, true, head + "EPERM:loc=primary\x07");
  t->AnswerClipboard(d, true, {}, {});
  EXPECT_EQ(o.sent, head + "OK:loc=primary\x07" + head + "DATA:mime=" + b64(".") + "\x07" + head + "DONE\x07");

  o.sent.clear();
  // With types to report, the names are joined by a space, closed by a newline and encoded as a
  // single payload.
  d = deferRead({}, true, head + "EPERM\x07");
  t->AnswerClipboard(d, true, {}, {"text/plain", "image/png"});
  EXPECT_EQ(o.sent, head + "OK\x07" + head + "DATA:mime=" + b64(".") + ";" + b64("text/plain image/png\n") + "\x07" +
                        head + "DONE\x07");

  o.sent.clear();
  // On denial the held refusal goes out unchanged.
  d = deferRead({"text/plain"}, false, head + "EPERM\x07");
  t->AnswerClipboard(d, false, {}, {});
  EXPECT_EQ(o.sent, head + "EPERM\x07");

  // A read the owner ignores drops the library's refusal.
  o.sent.clear();
  o.answer = ClipboardAnswerNone;
  c::ClipboardRead req{sizeof req, 0, nullptr, 0, false, {}, false, false, nullptr, nullptr};
  detail::CallbackForTest(38, t->ID(), &req, 0);
  std::string refusal = head + "EPERM\x1b\\";
  detail::CallbackForTest(1, t->ID(), refusal.data(), refusal.size());
  EXPECT_EQ(o.sent, "");
}

// The kitty protocol end to end: the program's packets through the library,
// answered now, later and not at all.
TEST_F(ClipboardTest, KittyThroughTheLibrary) {
  Owner o;
  auto t = make(o);
  const std::string head = "\x1b]5522;type=read:status=", st = "\x1b\\";
  const std::string read = "\x1b]5522;type=read:id=abc;" + b64("text/plain") + st;

  o.answer = ClipboardAnswerNow;
  o.reply.Contents = {{"text/plain", "hi!"}};
  t->Write(read);
  EXPECT_EQ(o.sent, head + "OK:id=abc" + st + head + "DATA:id=abc:mime=" + b64("text/plain") + ";" + b64("hi!") + st +
                        head + "DONE:id=abc" + st);
  ASSERT_EQ(o.reads.size(), 1u);
  EXPECT_EQ(o.reads[0].Mimes, std::vector<std::string>{"text/plain"});

  // Later: the library's refusal is held until the owner decides.
  o.sent.clear();
  o.answer = ClipboardAnswerLater;
  o.reply = {};
  o.reply.Deferred = std::make_shared<DeferredClipboardRead>();
  t->Write(read);
  EXPECT_EQ(o.sent, "");
  std::string big(9000, 'z');
  t->AnswerClipboard(o.reply.Deferred, true, {{"text/plain", big}}, {});
  std::string want = head + "OK:id=abc" + st;
  for (size_t at : {0, 4096, 8192})
    want += head + "DATA:id=abc:mime=" + b64("text/plain") + ";" + b64(big.substr(at, 4096)) + st;
  EXPECT_EQ(o.sent, want + head + "DONE:id=abc" + st);

  // Ignored: the refusal is dropped, nothing reaches the program.
  o.sent.clear();
  o.answer = ClipboardAnswerNone;
  t->Write(read);
  EXPECT_EQ(o.sent, "");

  // A write in packets reaches the clipboard as its text.
  t->Write("\x1b]5522;type=write:id=w\x07\x1b]5522;type=wdata:mime=" + b64("text/plain") + ";" + b64("hello") +
           "\x07\x1b]5522;type=wdata\x07");
  // The write came as three packets: one opening it under id w, one with the text, and an empty
  // wdata that closes it. The clipboard is called once, with the decoded text.
  EXPECT_EQ(o.written, (std::vector<std::pair<std::string, bool>>{{"hello", false}}));
  // Nothing was sent for the ignored read above, so the status packet is the entire output.
  EXPECT_EQ(o.sent, "\x1b]5522;type=write:status=DONE:id=w\x07");
}

}  // namespace
}  // namespace ruvo::plugins::terminal::vt
