/*
 * Sends platform drag and drop events to a test window and checks what the engine writes into the
 * event, what the elements see while they build, and what reaches the fake host. Targets provides
 * a fixed tree whose view records hover and drops, and offer makes events whose payload names its
 * own format. An event is matched against the options of the last build, so a test changes the
 * options, runs a frame, sends the event, and runs another frame before it looks at what the view
 * recorded. The file drop and drag source tests build views of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
namespace tr = transfer;

const tr::Format kText = "text/plain", kHTML = "text/html", kPNG = "image/png";

// A value that drags of this program carry.
struct Tab {
  std::string name;
};

// A window with an outer data target holding an inner one at its left
// (both 100 × 100 at the top), and a value target for Tabs below them.
struct Targets : Window {
  // The view reads these again on each build, so a change counts from the next frame on.
  tr::DropOptions outerOpts, innerOpts;
  uint64_t outer = 0, inner = 0, tabs = 0;
  // One entry for each build that received data, with the id of the receiving element, so a drop
  // delivered twice or to both targets would show in the size.
  std::vector<std::pair<uint64_t, DroppedData>> dropped;
  std::pair<Tab, bool> tabDrop;
  bool outerOver = false, innerOver = false, tabOver = false;
  bool innerDisabled = false;

  Targets() : Window(300, 300) {
    // Captures this, so a Targets object has to stay where it was constructed.
    view = [this](Context& c) {
      Element o = Box(c).Size(300, 100).Children([&] {
        Element i = Box(c).Size(100, 100).Disabled(innerDisabled);
        inner = i.ID();
        if (DroppedData d = i.DropData(innerOpts); d.second) dropped.push_back({inner, d});
        innerOver = i.DataDragOver();
      });
      outer = o.ID();
      if (DroppedData d = o.DropData(outerOpts); d.second) dropped.push_back({outer, d});
      outerOver = o.DataDragOver();
      Element t = Box(c).Size(300, 100);
      tabs = t.ID();
      // Stored only when a value arrived; a later build without one would otherwise wipe the
      // result before the test reads it.
      if (auto d = Drop<Tab>(t); d.second) tabDrop = d;
      tabOver = DragOver<Tab>(t).second;
    };
    // Builds the tree once, so that the ids are set and events find elements as soon as the
    // constructor returns.
    t->Frame();
  }
  // The event shares d with the caller, which is how tests can read the Operation and Formats the
  // engine chose. The result tells whether the event was taken.
  bool send(K k, std::shared_ptr<platform::DataDragEvent> d, float x, float y) {
    platform::SurfaceEvent e;
    e.Kind = k;
    e.X = x, e.Y = y;
    e.Drag = std::move(d);
    return t->Event(e);
  }
};

// Makes an offer whose data really holds each listed format, all in one item. The payload is the
// format's name in angle brackets, such as <text/plain>, so a read shows which representation was
// delivered.
std::shared_ptr<platform::DataDragEvent> offer(std::vector<tr::Format> formats, tr::Operation ops,
                                               tr::Operation suggested) {
  auto d = std::make_shared<platform::DataDragEvent>();
  d->Offer.Formats = std::move(formats);
  d->Offer.Operations = ops;
  d->Offer.Suggested = suggested;
  std::vector<tr::Representation> reps;
  for (const tr::Format& f : d->Offer.Formats) reps.push_back(tr::MakeBytes(f, "<" + f + ">"));
  std::vector<tr::Item> items;
  items.push_back(tr::NewItem(std::move(reps)));
  d->Data = tr::NewData(std::move(items));
  return d;
}

TEST(DataDrag, TargetAndOperationChoice) {
  const tr::Operation copy = tr::OpCopy, move = tr::OpMove, both = tr::OpCopy | tr::OpMove;
  // The offered formats, ops and suggested describe the source; target, op and formats are what
  // the engine must answer.
  struct tc {
    const char* name;
    std::vector<tr::Format> offered;
    tr::Operation ops, suggested;
    tr::DropOptions innerOpts, outerOpts;
    bool innerDisabled;
    char target;  // 'i' inner, 'o' outer, 0 none
    tr::Operation op;
    std::vector<tr::Format> formats;
  };
  // The third case traced: the inner target names no operations, which counts as copy, while the
  // source offers only move. The two have nothing in common, so the search goes on to the outer
  // target, which allows move and gets the drag.
  const tc cases[] = {
      {"suggested move to a copy-only target yields copy", {kText}, both, move, {{kText}, copy}, {}, false, 'i', copy,
       {kText}},
      {"suggested move allowed", {kText}, both, move, {{kText}, both}, {}, false, 'i', move, {kText}},
      {"no operations named means copy alone", {kText}, move, move, {{kText}, 0}, {{kText}, move}, false, 'o',
       move, {kText}},
      {"target that allows nothing offered is skipped for its ancestor", {kText}, move, move, {{kText}, copy},
       {{kText}, move}, false, 'o', move, {kText}},
      {"formats in the target's order, only those offered", {kText, kHTML}, copy, 0, {{kPNG, kHTML, kText, kHTML}, copy},
       {}, false, 'i', copy, {kHTML, kText}},
      {"no offered format: the ancestor takes it", {kHTML}, copy, copy, {{kText}, copy}, {{kHTML}, copy}, false, 'o',
       copy, {kHTML}},
      {"disabled targets are skipped", {kText}, copy, copy, {{kText}, copy}, {{kText}, copy}, true, 'o', copy,
       {kText}},
      {"the session marker never matches", {kText, tr::DragSession}, copy, copy, {{tr::DragSession}, copy}, {}, false,
       0, 0, {}},
      {"nothing accepts", {kPNG}, copy, copy, {{kText}, copy}, {{kHTML}, copy}, false, 0, 0, {}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Targets w;
    w.innerOpts = c.innerOpts;
    w.outerOpts = c.outerOpts;
    w.innerDisabled = c.innerDisabled;
    // The constructor's frame built the targets with empty options; this one makes the case's
    // options known to the engine.
    w.t->Frame();
    auto d = offer(c.offered, c.ops, c.suggested);
    // The point lies in the inner target and so in the outer one too, which lets a single position
    // test both the choice and the fallback to the ancestor.
    bool took = w.send(K::DataDragOver, d, 50, 50);
    EXPECT_EQ(took, c.target != 0);
    EXPECT_EQ(d->Operation, c.op);
    EXPECT_EQ(d->Formats, c.formats);
    // Hover is recorded while the view builds, so it takes a frame after the event to show.
    w.t->Frame();
    EXPECT_EQ(w.innerOver, c.target == 'i');
    EXPECT_EQ(w.outerOver, c.target == 'o');
    // Dropped: the target's build after the drop sees the data in the
    // accepted formats, with the operation.
    bool dropped = w.send(K::DataDrop, d, 50, 50);
    EXPECT_EQ(dropped, c.target != 0);
    w.t->Frame();
    EXPECT_FALSE(w.innerOver || w.outerOver);
    if (!c.target) {
      EXPECT_TRUE(w.dropped.empty());
      continue;
    }
    ASSERT_EQ(w.dropped.size(), 1u);
    EXPECT_EQ(w.dropped[0].first, c.target == 'i' ? w.inner : w.outer);
    const tr::Drop& got = w.dropped[0].second.first;
    EXPECT_EQ(got.Op, c.op);
    // Sorted on both sides because only the set of delivered formats matters here; their order was
    // checked on the event above.
    std::vector<tr::Format> have = got.Data.Formats(), wantFormats = c.formats;
    std::sort(have.begin(), have.end());
    std::sort(wantFormats.begin(), wantFormats.end());
    EXPECT_EQ(have, wantFormats);
    // Reads the target's first accepted format and compares the bytes, which proves that the
    // payload belongs to that format and not just that its name is listed.
    auto text = got.Data.Read(c.formats[0]);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(std::string(text->begin(), text->end()), "<" + c.formats[0] + ">");
    // Seen in one pass only.
    w.dropped.clear();
    w.t->Frame();
    EXPECT_TRUE(w.dropped.empty());
  }
}

// A drag carries this program's value only when the framework matched it to
// the drag this program runs; an offer naming the session format or a
// value it did not vouch for counts for nothing.
TEST(DataDrag, OwnValueOnlyFromAResolvedDrag) {
  struct tc {
    const char* name;
    bool resolved;
    bool accepted;
  };
  for (const tc& c : {tc{"resolved", true, true}, tc{"session format named by someone else", false, false}}) {
    SCOPED_TRACE(c.name);
    Targets w;
    // The offer includes text and allows copy, so a refusal in the second case cannot come from a
    // lack of formats or operations in the offer.
    auto d = offer({kText, tr::DragSession}, tr::OpCopy, tr::OpCopy);
    d->Session = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Both cases carry the same session and value and differ only in Resolved, so that flag alone
    // decides the outcome.
    d->Local = Tab{"notes"};
    d->Resolved = c.resolved;
    // The Tab target declares no formats.
    EXPECT_EQ(w.send(K::DataDragOver, d, 50, 150), c.accepted);
    // A value taken in process is reported as a copy.
    EXPECT_EQ(d->Operation, c.accepted ? tr::OpCopy : 0);
    w.t->Frame();
    EXPECT_EQ(w.tabOver, c.accepted);
    EXPECT_EQ(w.send(K::DataDrop, d, 50, 150), c.accepted);
    w.t->Frame();
    EXPECT_EQ(w.tabDrop.second, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(w.tabDrop.first.name, "notes");
    }
  }
}

TEST(DataDrag, LeaveAndMovingTargets) {
  Targets w;
  w.innerOpts = {{kText}, tr::OpCopy};
  w.t->Frame();
  auto d = offer({kText}, tr::OpCopy, tr::OpCopy);
  ASSERT_TRUE(w.send(K::DataDragOver, d, 50, 50));
  w.t->Frame();
  EXPECT_TRUE(w.innerOver);
  // The target stops taking text while the pointer rests: the frame finds
  // the target again.
  w.innerOpts = {{kPNG}, tr::OpCopy};
  // Two frames are needed: the first builds with the new options but may still answer from the old
  // target, and the second build sees the hover that was found again.
  w.t->Frame();
  w.t->Frame();
  EXPECT_FALSE(w.innerOver);
  w.innerOpts = {{kText}, tr::OpCopy};
  w.t->Frame();
  w.t->Frame();
  EXPECT_TRUE(w.innerOver);
  // The position sent with the leave, 0, 0, is itself inside the inner target, so the hover must
  // end because of the event's kind and not because of where it points.
  w.send(K::DataDragLeave, d, 0, 0);
  w.t->Frame();
  EXPECT_FALSE(w.innerOver);
  // A payload that cannot be had in the accepted formats is refused.
  auto bad = std::make_shared<platform::DataDragEvent>();
  // Names text in the offer but leaves Data unset. The target therefore matches and an operation
  // is chosen, and only fetching the payload fails, after which the operation must be back at 0.
  bad->Offer = {{kText}, tr::OpCopy, tr::OpCopy};
  EXPECT_FALSE(w.send(K::DataDrop, bad, 50, 50));
  EXPECT_EQ(bad->Operation, 0);
  w.t->Frame();
  EXPECT_TRUE(w.dropped.empty());
}

TEST(DataDrag, DropFormatsSentOnceWhileTheTargetsStay) {
  Targets w;
  w.innerOpts = {{kPNG, kText}, tr::OpCopy};
  w.outerOpts = {{kText, "application/x-custom"}, tr::OpCopy};
  w.t->Frame();
  // Sorted, and made of the formats of both targets plus the three a window takes by itself. Text
  // is wanted by both targets but is listed once.
  const std::vector<tr::Format> want = {"application/x-custom", "application/x-ruvo-drag-session",
                                        "application/x-ruvo-file-list", kPNG, kText, "text/uri-list"};
  EXPECT_EQ(w.host().dropFormats, want);
  // Counted from here, because the constructor's frame already sent a list before the targets had
  // any formats.
  int sends = w.host().dropFormatSends;
  for (int i = 0; i < 3; i++) w.t->Frame();
  EXPECT_EQ(w.host().dropFormatSends, sends);
  // A disabled target's formats are not taken.
  w.innerDisabled = true;
  w.t->Frame();
  // One more send for the shorter list. Text stays in it, since the outer target still takes it.
  EXPECT_EQ(w.host().dropFormatSends, sends + 1);
  EXPECT_EQ(std::count(w.host().dropFormats.begin(), w.host().dropFormats.end(), kPNG), 0);
}

TEST(FileDrop, TargetsHoverAndDrops) {
  Window w(300, 300);
  uint64_t target = 0;
  std::vector<std::vector<std::string>> got;
  bool over = false;
  auto view = [&](Context& c) {
    Element e = Box(c).Size(100, 100);
    target = e.ID();
    over = e.FileDragOver();
    // Only builds that received files add an entry, so the size of got tells in how many builds a
    // drop was seen.
    if (auto paths = e.DroppedFiles(); !paths.empty()) got.push_back(paths);
  };
  w.frame(view);
  auto send = [&](K k, float x, float y, std::vector<std::string> files = {}) {
    platform::SurfaceEvent e;
    e.Kind = k;
    e.X = x, e.Y = y;
    e.Files = std::move(files);
    return w.t->Event(e);
  };
  EXPECT_FALSE(send(K::FileDragOver, 200, 200));
  EXPECT_TRUE(send(K::FileDragOver, 50, 50));
  w.frame(view);
  EXPECT_TRUE(over);
  send(K::FileDragLeave, 0, 0);
  w.frame(view);
  EXPECT_FALSE(over);
  // No target under the pointer: nothing delivered.
  EXPECT_FALSE(send(K::FileDrop, 200, 200, {"/tmp/a"}));
  // An empty list is refused even over a target.
  EXPECT_FALSE(send(K::FileDrop, 50, 50, {}));
  // Two drops before the next frame arrive together, in order.
  EXPECT_TRUE(send(K::FileDrop, 50, 50, {"/tmp/a", "/tmp/b"}));
  EXPECT_TRUE(send(K::FileDrop, 60, 60, {"/tmp/c"}));
  w.frame(view);
  // A single entry shows that one build received both drops, and that no further pass saw them
  // again.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"/tmp/a", "/tmp/b", "/tmp/c"}));
  EXPECT_FALSE(over);
  got.clear();
  w.frame(view);
  EXPECT_TRUE(got.empty());
}

// A source offering data hands its drag to the platform with a preview of
// what the element shows.
TEST(DataDrag, SourceStartsThePlatformDragWithAPreview) {
  struct tc {
    const char* name;
    float scale;
    // 0 leaves the zoom unset, which the engine treats as 1.
    float zoom;
  };
  for (const tc& c : {tc{"scale 1", 1, 0}, tc{"scale 2", 2, 0}, tc{"zoomed 2", 1, 2}}) {
    SCOPED_TRACE(c.name);
    Window w(1200, 400);
    w.host().scale = c.scale;
    w.peer().contentZoom(c.zoom);
    std::vector<tr::Result> done;
    // Counts calls of the data function, to show that the payload is made once, for a drag that
    // has started.
    int made = 0;
    tr::DragOptions o;
    o.Operations = tr::OpCopy;
    o.Done = [&](const tr::Result& r) { done.push_back(r); };
    auto view = [&](Context& cx) {
      Box(cx).Size(1000, 300).Background(Color{255, 0, 0, 255}).Drag(Tab{"t"}).DragDataFrom(
          [&] {
            made++;
            return tr::TextData("payload");
          },
          {o});
    };
    w.frame(view);
    w.frame(view);
    float z = c.zoom == 0 ? 1 : c.zoom;
    auto send = [&](K k, float x, float y) {
      platform::SurfaceEvent e;
      e.Kind = k;
      // Positions are given in content units and sent multiplied by the zoom, so each case presses
      // the same spot of the element: 20, 30 goes out as 40, 60 at zoom 2.
      e.X = x * z, e.Y = y * z, e.Button = 0, e.Clicks = 1;
      w.t->Event(e);
    };
    send(K::PointerMove, 20, 30);
    send(K::PointerPress, 20, 30);
    send(K::PointerMove, 23, 30);
    // Three units of travel from the press do not start a drag yet; the fourth, sent next, does.
    EXPECT_EQ(w.host().dragsStarted, 0);
    send(K::PointerMove, 24, 30);
    ASSERT_EQ(w.host().dragsStarted, 1);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(w.peer().drag().native);
    // The payload, this program's value and the start point (times the zoom).
    auto text = w.host().dragData.Read(kText);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(std::string(text->begin(), text->end()), "payload");
    // The value given to Drag travels beside the payload, so a target in this program can take it
    // without reading any format.
    EXPECT_EQ(std::any_cast<Tab>(w.host().dragLocal).name, "t");
    EXPECT_EQ(w.host().dragAt, (std::array<float, 2>{24 * z, 30 * z}));
    // The preview: at most 512 pixels a side, the element's own pixels,
    // the press point as its hotspot.
    const tr::DragOptions& sent = w.host().dragOptions;
    ASSERT_TRUE(sent.Preview);
    // The element is 1000 wide, or 2000 zoomed, and is cropped rather than scaled. That is why the
    // hotspot below is simply the press point times the zoom.
    EXPECT_EQ(sent.Preview->Width, 512);
    // Zoomed, only 200 of its 300 points show in the 400-pixel window.
    EXPECT_EQ(sent.Preview->Height, c.zoom == 2 ? 400 : 300);
    EXPECT_EQ(sent.Hotspot, (tr::Point{int64_t(20 * z), int64_t(30 * z)}));
    const auto& px = sent.Preview->Pixels;
    // The first and the last pixel, four bytes each. Opaque red in both shows that the colour
    // bytes are in the right order and that the crop stays within the element.
    for (size_t at : {size_t(0), px.size() - 4}) {
      EXPECT_EQ(px[at], 255);
      EXPECT_EQ(px[at + 1], 0);
      EXPECT_EQ(px[at + 2], 0);
      EXPECT_EQ(px[at + 3], 255);
    }
    // No drag image of the window's own, and the release is the platform's.
    send(K::PointerRelease, 200, 200);
    // The window's own release does not end a drag the platform runs; it stays active until the
    // host reports the result below, and Done is called once, with that result.
    EXPECT_TRUE(w.peer().drag().active);
    tr::Result r;
    r.Op = tr::OpCopy;
    w.host().finishDataDrag(r);
    EXPECT_FALSE(w.peer().drag().active);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Op, tr::OpCopy);
  }
}

TEST(DataDrag, RefusedStartTellsTheSource) {
  Window w(300, 300);
  // Makes the fake host refuse to start the drag.
  w.host().dragErr = base::Error::New("no drags here");
  std::vector<tr::Result> done;
  tr::DragOptions o;
  o.Done = [&](const tr::Result& r) { done.push_back(r); };
  w.frame([&](Context& c) { Box(c).Size(100, 100).DragData(tr::TextData("x"), {o}); });
  platform::SurfaceEvent e;
  e.Kind = K::PointerMove;
  e.X = 10, e.Y = 10;
  w.t->Event(e);
  e.Kind = K::PointerPress;
  w.t->Event(e);
  e.Kind = K::PointerMove;
  // Only x changes: 20 units of travel, well past the distance that starts a drag.
  e.X = 30;
  w.t->Event(e);
  // Done hears of the refusal within the same event, without a frame in between, and the drag is
  // already cleared by then.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Err.Message(), "no drags here");
  EXPECT_FALSE(w.peer().drag().active);
}

}  // namespace
}  // namespace ruvo::ui
