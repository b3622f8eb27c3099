// Screen mirrors over the real emulator: the frames fed to a second session
// make it show the same screen and history as the source after every frame.

#include "ruvo/plugins/terminal/mirror.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "base/strconv.h"
#include "ruvo/plugins/terminal/internal/vt/images.h"
#include <fmt/format.h>
#include "testing/clock.h"
#include "testing/eventually.h"
#include "ruvo/plugins/terminal/internal/vt/render.h"

namespace ruvo::plugins::terminal {
namespace {

using namespace std::chrono_literals;

using testutil::closeAndWait;
using testutil::loadReal;
using testutil::quietConn;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Pair {
  base::FakeClock clock;
  std::shared_ptr<Terminal> src, dst;
  std::shared_ptr<Mirror> m;

  Pair(int cols, int rows, std::function<void(Options&)> edit = nullptr) {
    src = open(cols, rows, edit);
    dst = open(cols, rows, nullptr);
    auto mm = src->NewMirror();
    EXPECT_TRUE(mm.ok());
    if (mm.ok()) m = *mm;
  }
  // The sessions' tasks hold them until they end; they go before the
  // clock they use.
  ~Pair() {
    m.reset();
    closeAndWait(src);
    closeAndWait(dst);
  }
  std::shared_ptr<Terminal> open(int cols, int rows, std::function<void(Options&)> edit) {
    Options o;
    o.Conn = std::make_shared<quietConn>();
    o.Clock = &clock;
    o.Scrollback = 10000;
    if (edit) edit(o);
    auto t = Terminal::New(o);
    EXPECT_TRUE(t.ok());
    if (!t.ok()) return nullptr;
    (*t)->Resize(cols, rows);
    return *t;
  }
  std::string frame() {
    auto [b, held] = m->Frame();
    EXPECT_FALSE(held);
    dst->Feed(b);
    return b;
  }
  // The rows of a terminal's viewport as the mirror reads them.
  static std::vector<std::string> screen(Terminal& t) {
    std::vector<std::string> out;
    std::vector<mirrorLine> lines;
    auto l = t.lock();
    readViewport(*t.emulator(), lines, nullptr);
    for (auto& x : lines) out.push_back(x.key());
    return out;
  }
  bool alt(Terminal& t) {
    auto l = t.lock();
    return t.emulator()->AltScreen();
  }
  void expectSame(const std::string& what) {
    EXPECT_EQ(screen(*dst), screen(*src)) << what;
    EXPECT_EQ(dst->History(), src->History()) << what;
    EXPECT_EQ(alt(*dst), alt(*src)) << what;
    {
      auto a = src->lock();
      auto b = dst->lock();
      EXPECT_EQ(dst->emulator()->Cursor(), src->emulator()->Cursor()) << what;
    }
  }
};

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(loadReal()); }
};

TEST_F(MirrorTest, FirstFrameDrawsEverythingAndAnUnchangedOneIsEmpty) {
  Pair p(10, 2);
  p.src->Feed("ab\r\ncd");
  std::string b = p.frame();
  // The session clusters graphemes, which the receiver is told before the
  // rows; then the restart prologue.
  const std::string prologue =
      "\33[?2027h\33[?1049h\33_Ga=d,d=A,q=2\33\\\33[?1049l\33_Ga=d,d=A,q=2\33\\\33[0m\33[H\33[2J\33[3J\33]133;C\7";
  const std::string rows = "\33[H\33[0m\33[2Kab\33[0m\33[K\r\n\33[0m\33[2Kcd\33[0m\33[K";
  ASSERT_EQ(b.substr(0, prologue.size() + rows.size()), prologue + rows);
  const std::string rest = b.substr(prologue.size() + rows.size());
  EXPECT_EQ(rest.rfind("\33[?1l", 0), 0u) << "the mode block follows";
  EXPECT_NE(rest.find("\33]104\33\\"), std::string::npos) << "the colour block";
  EXPECT_TRUE(rest.ends_with("\33[0m\33[2;3H\33[?25h\33[0 q")) << "the cursor block ends the frame";
  p.expectSame("first frame");
  EXPECT_EQ(p.frame(), "") << "nothing changed";
}

TEST_F(MirrorTest, ChangesReachTheReceiver) {
  Pair p(20, 4);
  struct {
    const char* name;
    std::string bytes;
    std::string want;  // a part the frame must hold
  } steps[] = {
      {"plain lines", "one\r\ntwo\r\nthree", "three"},
      {"scrolling three lines into the history", "\r\nfour\r\nfive\r\nsix", "\33[H"},
      {"styles", "\r\n\33[1;31mred\33[0m \33[48;5;22m  \33[m", "\33[0;1;38:5:1m"},
      {"a soft-wrapped line", "\r\nabcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
      {"a link", "\r\n\33]8;;https://example.com/x\33\\link\33]8;;\33\\", "\33]8;;https://example.com/x\33\\"},
      {"a title", "\33]2;work\33\\", "\33]2;work\33\\"},
      {"the alternate screen", "\33[?1049h\33[Hfull screen", "\33[?1049h"},
      {"back to the primary screen", "\33[?1049l", "\33[?1049l"},
      {"a palette entry", "\33]4;1;rgb:12/34/56\33\\", "\33]4;1;rgb:12/34/56\33\\"},
      {"the palette entry back to its default", "\33]104;1\33\\", "\33]104\33\\"},
      {"a clipboard write", "\33]52;c;aGVsbG8=\33\\", "\33]52;c;aGVsbG8=\33\\"},
      {"mouse reporting: the tracking mode in effect, then its format", "\33[?1002h\33[?1006h",
       "\33[?1002h\33[?1006h\33[="},
      {"X10 reporting", "\33[?1002l\33[?9h\33[?1006l", "\33[?9h\33[="},
      {"a wide character at the wrap", "\r\n0123456789012345678\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"the screen cleared", "\33[2J\33[H", "\33[2K"},
      {"the history cleared", "\33[3J", "\33[3J"},
  };
  for (auto& s : steps) {
    p.src->Feed(s.bytes);
    std::string b = p.frame();
    EXPECT_NE(b.find(s.want), std::string::npos) << s.name << ": " << base::Quote(b);
    p.expectSame(s.name);
  }
}

// A title or link address the program chose goes back out inside an OSC:
// the C1 controls it held (in UTF-8; the emulator itself drops an OSC with
// C0 controls or DEL) are dropped, so it can neither end that sequence nor
// start one of its own on the receiver.
TEST_F(MirrorTest, TitlesAndLinkAddressesLoseTheirControls) {
  struct {
    const char* name;
    std::string bytes;
    std::string want;   // what the frame must hold
    std::string never;  // what it must not
  } cases[] = {
      {"a C1 CSI in a title", "\33]2;a\xc2\x9b" "2Jb\33\\", "\33]2;a2Jb\33\\", "\xc2\x9b"},
      {"a C1 OSC and ST in a title", "\33]2;x\xc2\x9d" "52;c;aGk=\xc2\x9cy\33\\", "\33]2;x52;c;aGk=y\33\\", "\xc2\x9d"},
      {"a C1 CSI in a link address",
       "\33]8;;https://example.com/\xc2\x9b" "2J\33\\L\33]8;;\33\\", "\33]8;;https://example.com/2J\33\\", "\xc2\x9b"},
  };
  for (auto& c : cases) {
    Pair p(20, 3);
    p.frame();
    p.src->Feed(c.bytes);
    const std::string b = p.frame();
    EXPECT_NE(b.find(c.want), std::string::npos) << c.name << ": " << base::Quote(b);
    EXPECT_EQ(b.find(c.never), std::string::npos) << c.name << ": " << base::Quote(b);
    for (unsigned char ch : b)
      if (ch < 0x20) { EXPECT_TRUE(ch == '\33' || ch == '\r' || ch == '\n' || ch == '\7') << c.name << ": " << int(ch); }
  }
}

// A row the receiver had as a wrapped one, rewritten as the end of another
// wrapped row: the frame writes it by wrapping into it, and it must not keep
// its old wrap.
TEST_F(MirrorTest, ARowRewrittenAsAContinuationLosesItsOldWrap) {
  Pair p(10, 3);
  p.src->Feed("\33[?1049h\33[3;1HabcdefghijK\33[3;1H0123456789");
  p.frame();
  p.expectSame("a wrapped row above the last");
  p.src->Feed("\r\n");
  p.frame();
  p.expectSame("scrolled by one: the continuation row one up");
}

// With grapheme clustering on, a mark written after a control sequence takes
// a cell of its own; the receiver must neither join it to the cell before
// nor drop it for want of clustering when the rows arrive before the modes.
// Each row fills its width, so a cell lost moves the wrap.
TEST_F(MirrorTest, AMarkInACellOfItsOwnStaysThere) {
  Pair p(4, 3);
  struct {
    const char* name;
    std::string bytes;
  } steps[] = {
      {"first frame, clustering just switched on", "\33[?2027ha\33[m\xcc\x81" "bcd"},
      {"later frame, the same style on both sides", "\r\ne\33[1m\33[22m\xcc\x81" "fgh"},
      {"after a wide character", "\r\n\xe4\xb8\x80\33[m\xcc\x81" "ij"},
  };
  for (auto& s : steps) {
    p.src->Feed(s.bytes);
    p.frame();
    p.expectSame(s.name);
  }
}

// With the history at its limit, lines that scroll in push as many out, so
// the history's length stays the same; lines that scrolled just before the
// program switched to the alternate screen must still reach the receiver.
TEST_F(MirrorTest, LinesScrolledBeforeTheAlternateScreenAtTheHistoryLimit) {
  Pair p(20, 6, [](Options& o) { o.Scrollback = 100000; });
  // Each keeps as many rows as its own limit allows (the receiver's is
  // smaller): the newest are compared, on the primary screen.
  auto newest = [](Terminal& t) {
    auto l = t.lock();
    vt::Terminal& term = *t.emulator();
    const int64_t sb = int64_t(term.ScrollbackRows());
    std::vector<std::string> out;
    for (auto& x : readLines(term, std::max<int64_t>(sb - 20, 0), sb)) out.push_back(x.key());
    return out;
  };
  std::string fill;
  for (int i = 0; i < 2000; i++) fill += "line " + std::to_string(i) + "\r\n";
  struct {
    const char* name;
    std::string bytes;
  } steps[] = {
      {"history full", fill},
      {"three lines, then the alternate screen", "one\r\ntwo\r\nthree\r\n\33[?1047halternate"},
      {"back on the primary screen", "\33[?1047l"},
  };
  for (auto& s : steps) {
    p.src->Feed(s.bytes);
    p.frame();
    EXPECT_EQ(Pair::screen(*p.dst), Pair::screen(*p.src)) << s.name;
    if (!p.alt(*p.src)) { EXPECT_EQ(newest(*p.dst), newest(*p.src)) << s.name; }
  }
}

TEST_F(MirrorTest, LinesDeletedAtTheTopAreNotTakenForAScroll) {
  Pair p(10, 4);
  struct {
    const char* name;
    std::string bytes;
  } steps[] = {
      {"a history", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8"},
      {"two lines deleted at the top", "\33[H\33[2M\33[4;1Hx"},
      {"one scrolled in, one deleted", "\r\ny\33[H\33[M"},
  };
  for (auto& s : steps) {
    p.src->Feed(s.bytes);
    p.frame();
    p.expectSame(s.name);
  }
}

TEST_F(MirrorTest, AContinuationInAScrollLosesTheRowsOldWrap) {
  Pair p(10, 3);
  p.src->Feed("AAAAAAAAAABBBBBBBBBBC");
  p.frame();
  p.expectSame("two wrapped rows");
  // The second row ends now, and everything moves up by one.
  p.src->Feed("\33[2;1H\33[2KBBBBBBBBBB\33[3;1H\r\n");
  p.frame();
  p.expectSame("the continuation no longer wraps");
}

TEST_F(MirrorTest, ScrollingSendsOnlyTheNewLines) {
  Pair p(10, 3);
  p.src->Feed("a\r\nb\r\nc");
  p.frame();
  p.src->Feed("\r\nd\r\ne\r\nf");
  std::string b = p.frame();
  // The three lines that left the screen, then the screen, from the top of
  // the receiver's screen, so that the three scroll into its history.
  EXPECT_EQ(b.find("\33[2J"), std::string::npos) << "no restart";
  EXPECT_EQ(b.rfind("\33[H\33[0m\33[2Ka\33[0m\33[K\r\n\33[0m\33[2Kb", 0), 0u) << base::Quote(b);
  for (const char* l : {"c", "d", "e", "f"}) EXPECT_NE(b.find(std::string("\33[2K") + l), std::string::npos) << l;
  p.expectSame("scrolled");
}

TEST_F(MirrorTest, RecordingsCutAtRandomKeepTheReceiverEqual) {
  std::mt19937 rng(7);
  for (const char* name : {"vim", "less", "gitlog", "ls", "unicode", "redraw", "altscreen"}) {
    std::string rec = readFile(std::string(VT_TESTDATA) + "/" + name + ".vt");
    ASSERT_FALSE(rec.empty()) << name;
    Pair p(80, 24);
    size_t at = 0;
    int frames = 0;
    while (at < rec.size()) {
      size_t n = std::uniform_int_distribution<size_t>(1, 4096)(rng);
      p.src->Feed(std::string_view(rec).substr(at, n));
      at += n;
      p.frame();
      frames++;
      p.expectSame(std::string(name) + " frame " + std::to_string(frames));
      if (::testing::Test::HasFailure()) return;
    }
    // A receiver that lost its state comes back with a reset.
    p.dst->Feed("\33c");
    p.m->Reset();
    p.frame();
    p.expectSame(std::string(name) + " after a reset");
  }
}

TEST_F(MirrorTest, ImagesFollowTheSource) {
  Pair p(20, 6);
  auto images = [](Terminal& t) {
    std::vector<std::string> out;
    auto l = t.lock();
    vt::Terminal& e = *t.emulator();
    e.Placements([&](const vt::Placement& pl) {
      auto [img, ok] = e.Image(pl.ImageID);
      out.push_back(fmt::format("{} {}x{} at {},{} {}x{} z={} pixels={}", pl.ImageID, img.Width, img.Height, pl.Col,
                                pl.Row, pl.Cols, pl.Rows, pl.Z, base::Quote(img.Pixels)));
    });
    return out;
  };
  // 2x2 RGBA pixels, base64.
  const std::string red = "/wAA//8AAP//AAD//wAA/w==", blue = "AAD//wAA//8AAP//AAD//w==";
  struct {
    const char* name;
    std::string bytes;
    size_t placements;
  } steps[] = {
      {"an image placed at a cell", "\33[2;3H\33_Ga=T,f=32,s=2,v=2,i=5,c=4,r=2,z=-3;" + red + "\33\\", 1},
      {"a second placement of it", "\33[5;1H\33_Ga=p,i=5,c=2,r=1;\33\\", 2},
      {"its data replaced under the same id", "\33_Ga=t,f=32,s=2,v=2,i=5;" + blue + "\33\\", 2},
      {"scrolled up two lines", "\33[6;1H\r\n\r\n", 2},
      {"deleted", "\33_Ga=d,d=I,i=5\33\\", 0},
  };
  for (auto& st : steps) {
    p.src->Feed(st.bytes);
    p.frame();
    auto want = images(*p.src);
    EXPECT_EQ(want.size(), st.placements) << st.name;
    EXPECT_EQ(images(*p.dst), want) << st.name;
    p.expectSame(st.name);
  }
}

TEST_F(MirrorTest, HeldOutputSendsNothingForASecond) {
  Pair p(10, 2);
  p.frame();
  p.src->Feed("\33[?2026hx");
  auto [b, held] = p.m->Frame();
  EXPECT_TRUE(held);
  EXPECT_EQ(b, "");
  p.clock.Advance(1001ms);
  auto [b2, held2] = p.m->Frame();
  EXPECT_FALSE(held2);
  EXPECT_NE(b2.find("x"), std::string::npos);
}

TEST_F(MirrorTest, ForwardedReadsKeepTheLastSixteen) {
  Pair p(10, 2, [](Options& o) { o.ClipboardRead = ClipboardForward; });
  p.frame();
  for (int i = 0; i < 18; i++) p.src->Feed("\33]52;c;?\33\\");
  p.src->Feed("\33]52;p;?\33\\");
  std::string b = p.m->Frame().first;
  size_t c = 0, pr = 0;
  for (size_t at = 0; (at = b.find("\33]52;c;?\33\\", at)) != std::string::npos; at++) c++;
  for (size_t at = 0; (at = b.find("\33]52;p;?\33\\", at)) != std::string::npos; at++) pr++;
  EXPECT_EQ(c, 15u);
  EXPECT_EQ(pr, 1u);
  EXPECT_EQ(p.m->Frame().first, "") << "sent once";
}

TEST_F(MirrorTest, ClosedMirrorSendsNothingAndTakesNoWrites) {
  Pair p(10, 2);
  p.frame();
  p.m->Close();
  p.src->Feed("\33]52;c;aGVsbG8=\33\\more");
  EXPECT_EQ(p.m->Frame().first, "");
}

TEST_F(MirrorTest, HistoryEndsAtTheLastNonEmptyRowAboveTheCursor) {
  Pair p(10, 6);
  p.src->Feed("one\r\n\33[1mtwo\33[m\r\n\r\n\r\n");
  EXPECT_EQ(p.src->History(), "one\33[0m\r\n\33[0;1mtwo\33[0m\33[0m\r\n");
  p.src->Feed("\33[?1049h");
  EXPECT_EQ(p.src->History(), "");
}

}  // namespace
}  // namespace ruvo::plugins::terminal
