// Native content hosting and data drags.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "ruvo/window_test_fixture.h"

namespace ruvo {
namespace {

using K = platform::SurfaceEventKind;
namespace tr = transfer;

// Hosts a FakeContent, which records what the window sends it, and lets tests feed events through
// the fake backend's handler. Posted work runs when a test calls drain, so checks placed before a
// drain see the state with that work still pending.
class ContentTest : public WindowFixture {
 protected:
  // A content window on the main thread, shown.
  WindowPtr contentWindow(std::shared_ptr<FakeContent>& c, WindowOptions o = {}) {
    // Passed back through c, so the test can reach the connection and the recorded events of the
    // content the window uses.
    c = std::make_shared<FakeContent>();
    o.Content = c;
    WindowPtr w = NewWindow(o);
    drain();
    return w;
  }

  // Session, HasFiles and Suggested keep their defaults for a test to set. The Drag record is
  // shared by pointer, so what the window writes into it, such as Operation, can be read from the
  // test's event afterwards.
  static platform::SurfaceEvent dragEvent(K kind, tr::Operation offered, std::vector<std::string> formats,
                                          double x = 0, double y = 0) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x;
    e.Y = y;
    e.Drag = std::make_shared<platform::DataDragEvent>();
    e.Drag->Offer.Formats = std::move(formats);
    e.Drag->Offer.Operations = offered;
    return e;
  }
};

TEST_F(ContentTest, InvalidateFromManyThreadsGivesOneChange) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    // Resets whatever was counted while the window was created and shown.
    c->changed = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < 125; ++i) w->Invalidate();
      });
    // The threads are joined before the drain, so the posted change is still waiting during all
    // 1000 calls and they merge into one.
    for (auto& t : ts) t.join();
    drain();
    EXPECT_EQ(c->changed, 1);
    // A further request is counted again, which shows that the flag was cleared when the first
    // change ran.
    c->conn->Invalidate();
    drain();
    EXPECT_EQ(c->changed, 2);
  });
}

TEST_F(ContentTest, UpdateRunsItsFunctionBeforeTheChangeAndPagesStillRunIt) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    std::vector<std::string> log;
    c->conn->Changed = [&] { log.push_back("changed"); };
    w->Update([&] { log.push_back("f"); });
    w->Update([&] { log.push_back("g"); });
    // A window without content: its Update function runs but adds no "changed", and its Invalidate
    // does nothing.
    WindowPtr page = NewWindow({});
    page->Update([&] { log.push_back("page"); });
    page->Invalidate();
    drain();
    // Two updates give two separate changes, each straight after its own function.
    EXPECT_EQ(log, (std::vector<std::string>{"f", "changed", "g", "changed", "page"}));
  });
}

TEST_F(ContentTest, ContentWithoutChangedGetsAFrameRequest) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    // Removing the callback sends contentChanged down its other branch, to the surface.
    c->conn->Changed = nullptr;
    // Compared with a count taken beforehand, since showing the window may already have requested
    // frames.
    int before = rec(0).surface->frameRequests;
    w->Invalidate();
    drain();
    EXPECT_EQ(rec(0).surface->frameRequests, before + 1);
  });
}

TEST_F(ContentTest, NestedFramesRestoreFramingAndTheFirstShowWaitsForTheFrame) {
  runReady([&] {
    // Built without contentWindow, whose drain would settle the first show before the frame under
    // test.
    auto c = std::make_shared<FakeContent>();
    WindowOptions o;
    o.Content = c;
    WindowPtr w = NewWindow(o);
    // Starts as true so that the check below fails if the handler is not reached.
    bool visibleInside = true;
    int depth = 0;
    c->onEvent = [&](const platform::SurfaceEvent& e) {
      if (e.Kind != K::Frame) return false;
      // The depth count sends one nested frame and stops there; without it the handler would call
      // itself without end.
      if (++depth == 1) {
        rec(0).handler->SurfaceEvent(platform::SurfaceEvent{});  // a nested frame
        visibleInside = w->IsVisible();                          // still framing: not settled
      }
      return true;
    };
    EXPECT_TRUE(rec(0).handler->SurfaceEvent(platform::SurfaceEvent{}));
    EXPECT_FALSE(visibleInside);
    // Still hidden after the outer frame, because settleShow is only posted at its end; the drain
    // then runs it.
    EXPECT_FALSE(rec(0).IsVisible());
    drain();
    EXPECT_TRUE(rec(0).IsVisible());
  });
}

TEST_F(ContentTest, UnhandledDragsFallBack) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    auto h = rec(0).handler;

    auto plain = dragEvent(K::DataDragOver, tr::OpCopy, {"text/plain"});
    // Preset to copy, so that the 0 checked below must have been written by the window.
    plain.Drag->Operation = tr::OpCopy;
    EXPECT_FALSE(h->SurfaceEvent(plain));
    EXPECT_EQ(plain.Drag->Operation, 0);

    auto moveOnly = dragEvent(K::DataDragOver, tr::OpMove, {"application/x-ruvo-file-list"});
    moveOnly.Drag->Offer.Suggested = tr::OpMove;
    // Files are offered, but only for moving, and the fall-back takes nothing except copy.
    EXPECT_FALSE(h->SurfaceEvent(moveOnly));
    EXPECT_EQ(moveOnly.Drag->Operation, 0);

    c->events.clear();
    auto leave = dragEvent(K::DataDragLeave, tr::OpCopy, {});
    EXPECT_FALSE(h->SurfaceEvent(leave));
    // The content sees the leave twice, first as a data drag and then as a file drag, because it
    // handled neither.
    EXPECT_EQ(c->kinds(), (std::vector<K>{K::DataDragLeave, K::FileDragLeave}));

    // Foreign files: refused without listeners, then taken by one.
    auto drop = dragEvent(K::DataDrop, tr::OpCopy | tr::OpMove, {}, 10.9, -3.7);
    drop.Drag->HasFiles = true;
    drop.Files = {"/tmp/a.txt", "/tmp/b.txt"};
    // Each call works out Operation anew, so the same event can be sent again once a listener
    // exists.
    EXPECT_FALSE(h->SurfaceEvent(drop));
    EXPECT_EQ(drop.Drag->Operation, 0);
    std::vector<FileDropEvent> drops;
    w->OnFileDrop([&](const FileDropEvent& e) { drops.push_back(e); });
    c->events.clear();
    EXPECT_TRUE(h->SurfaceEvent(drop));
    EXPECT_EQ(drop.Drag->Operation, tr::OpCopy);
    EXPECT_EQ(drop.Drag->Formats, (std::vector<std::string>{"application/x-ruvo-file-list"}));
    ASSERT_EQ(drops.size(), 1u);
    // The event already has paths, so they reach the listener without reading the drag data. Its
    // coordinates 10.9 and -3.7 lose their fractions toward zero.
    EXPECT_EQ(drops[0].Paths, drop.Files);
    EXPECT_EQ(drops[0].X, 10);
    EXPECT_EQ(drops[0].Y, -3);
    // The content is offered the drop in both forms before the window's listener gets it.
    EXPECT_EQ(c->kinds(), (std::vector<K>{K::DataDrop, K::FileDrop}));

    // Here the format name alone marks the offer as files; HasFiles is not set.
    auto over = dragEvent(K::DataDragOver, tr::OpCopy, {"application/x-ruvo-file-list"});
    EXPECT_TRUE(h->SurfaceEvent(over));
    EXPECT_EQ(over.Drag->Operation, tr::OpCopy);
  });
}

TEST_F(ContentTest, PopupMenusRoundAndNeverOpenAfterClose) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    platform::Menu m;
    m.RightToLeft = true;
    auto item = std::make_shared<platform::MenuItem>();
    item->ID = 7;
    item->Label = "Copy";
    item->Enabled = false;
    auto sub = std::make_shared<platform::MenuItem>();
    sub->ID = 8;
    sub->Type = platform::MenuItemType::Submenu;
    // The second item is a submenu with a null Submenu, which must still appear in the popup.
    m.Items = {item, sub};
    std::vector<int> chosen;
    c->conn->PopupMenu(m, 10.5, -3.5, [&](int id) { chosen.push_back(id); });
    drain();
    ASSERT_EQ(be.popups.size(), 1u);
    // Halves round away from zero: 10.5 gives 11 and -3.5 gives -4.
    EXPECT_EQ(be.popups[0].at, (platform::Point{11, -4}));
    EXPECT_EQ(be.popups[0].window, w->native());
    const platform::Menu& shown = *be.popups[0].menu;
    EXPECT_TRUE(shown.RightToLeft);
    ASSERT_EQ(shown.Items.size(), 2u);
    EXPECT_EQ(shown.Items[0]->Label, "Copy");
    EXPECT_FALSE(shown.Items[0]->Enabled);
    EXPECT_EQ(shown.Items[1]->Type, platform::MenuItemType::Submenu);
    // The click arrives under the id of the shown item, and the callback must receive 7, the id
    // the content gave.
    app->handler().MenuItemClicked(shown.Items[0]->ID);
    EXPECT_EQ(chosen, (std::vector<int>{7}));

    c->conn->PopupMenu(m, 0, 0, [&](int id) { chosen.push_back(id); });
    auto post = c->conn->Post;
    int posted = 0;
    post([&] { ++posted; });
    // Closed while the popup and the posted function are both still queued; each finds the native
    // window gone and does nothing.
    w->Close();
    drain();
    EXPECT_EQ(be.popups.size(), 1u);
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(c->detached, 1);
  });
}

TEST_F(ContentTest, CaptureFailuresAndStraightAlphaPNG) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    c->pixels = {0, 0, {}};
    EXPECT_EQ(w->CapturePage().error().Message(), "ruvo: the window's content has no size");
    // A 2 by 2 image needs 16 bytes, so encodePNG refuses these 3.
    c->pixels = {2, 2, {1, 2, 3}};
    EXPECT_FALSE(w->CapturePage().ok());  // too few pixels for the size
    // One opaque and one half-transparent premultiplied pixel per row.
    std::vector<uint8_t> px = {200, 100, 0, 255, 64, 32, 0, 128, 200, 100, 0, 255, 0, 0, 0, 0};
    c->pixels = {2, 2, px};
    auto png = w->CapturePage();
    ASSERT_TRUE(png.ok()) << png.error().Message();
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, png->data(), png->size()));
    // Set between the two read calls so that libpng converts to RGBA; PNG_IMAGE_SIZE depends on it
    // too and must come after.
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
    ASSERT_EQ(img.width, 2u);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 4), (std::vector<uint8_t>{200, 100, 0, 255}));
    // Straight in the file; premultiplied again it is within one step.
    EXPECT_EQ(back[7], 128);
    // The stored colour is (64 * 255 + 64) / 128 = 128. Multiplied by alpha again it gives 128 *
    // 128 / 255, about 64.25, which is within one step of the 64 put in.
    EXPECT_EQ(back[4], 128);
    EXPECT_NEAR(back[4] * back[7] / 255.0, 64, 1);
    EXPECT_NEAR(back[5] * back[7] / 255.0, 32, 1);
    // Closing removes the connection, so the capture reports the window as destroyed rather than
    // as having no size.
    w->Close();
    EXPECT_EQ(w->CapturePage().error().Message(), "ruvo: window has been destroyed");
  });
}

TEST_F(ContentTest, ConnectionAnswers) {
  runReady([&] {
    std::shared_ptr<FakeContent> c, d;
    WindowOptions hidden;
    hidden.TitleBarStyle = "hiddenInset";
    WindowPtr w = contentWindow(c, hidden), plain = contentWindow(d);
    EXPECT_EQ(c->conn->TitleBar(), (platform::TitleBar{28, 78, 0, 0}));
    // A window with a visible title bar answers with an empty value instead of the native
    // measures.
    EXPECT_EQ(d->conn->TitleBar(), platform::TitleBar{});
    // any_cast throws unless the stored type matches exactly, so this also fixes the type as a
    // plain ruvo::Window pointer.
    EXPECT_EQ(std::any_cast<ruvo::Window*>(c->conn->Window), w.get());
    int ready = 0;
    w->OnReadyToShow([&] { ++ready; });
    c->conn->Ready();
    // The repeated call must not fire the event again.
    c->conn->Ready();
    EXPECT_EQ(ready, 1);
    c->conn->StartDrag();
    EXPECT_EQ(rec(0).calls.back(), "drag");
    be.services().dark = true;
    EXPECT_TRUE(c->conn->IsDark());
    // Opening a URL runs off the main thread; its completion comes back on it.
    bool opened = false;
    // A default id stands for no thread, so the loop below uses it as the sign that the completion
    // has not run yet.
    std::thread::id doneOn;
    c->conn->OpenURL("https://example.com/", [&](base::Error err) {
      opened = !err;
      doneOn = std::this_thread::get_id();
    });
    while (doneOn == std::thread::id()) be.Step();
    EXPECT_TRUE(opened);
    EXPECT_EQ(doneOn, std::this_thread::get_id());
    EXPECT_EQ(be.services().log().back(), "open-external:https://example.com/");
  });
}

// ---- data drags ----

TEST_F(ContentTest, OneDragAtATimeAndItsResults) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    std::vector<tr::Result> results;
    tr::DragOptions o;
    o.Done = [&](const tr::Result& r) { results.push_back(r); };
    // The returned error is false when the drag was accepted. The native start is still pending,
    // yet it already blocks the second drag.
    ASSERT_FALSE(c->conn->StartDataDrag(tr::TextData("hi"), std::any(), o, 5, 6));
    EXPECT_EQ(c->conn->StartDataDrag(tr::TextData("again"), std::any(), o, 0, 0).Message(),
              "ruvo: a native data drag is already active");
    // The native drag is started by posted work, so the surface has no drag to inspect before
    // this.
    drain();
    auto& s = *rec(0).surface;
    ASSERT_EQ(s.drags.size(), 1u);
    EXPECT_EQ(s.drags[0].Operations, tr::OpCopy);
    EXPECT_EQ(s.drags[0].Session.size(), 26u);
    EXPECT_EQ(s.drags[0].Scale, 1);
    // A result without an operation or an error counts as cancelled, but not as escaped.
    tr::Result dropped;  // dropped nowhere
    s.drags[0].Done(dropped);
    s.drags[0].Done(dropped);  // a second report is ignored
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Canceled);
    EXPECT_FALSE(results[0].Escaped);

    // Only a move is allowed now, so the copy reported below becomes an error with Op 0, and the
    // drag does not count as cancelled.
    o.Operations = tr::OpMove;
    ASSERT_FALSE(w->StartDataDrag(tr::TextData("move"), o));
    drain();
    tr::Result copied;
    copied.Op = tr::OpCopy;
    s.drags[1].Done(copied);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].Err.Message(), "ruvo: destination returned a disallowed drag operation");
    EXPECT_EQ(results[1].Op, 0);
    EXPECT_FALSE(results[1].Canceled);

    ASSERT_FALSE(w->StartDataDrag(tr::TextData("cancel"), o));
    // Cancelled before the drain, so the result arrives at once, without waiting for the loop, and
    // the pending start must come to nothing.
    w->CancelDataDrag();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[2].Canceled);
    EXPECT_TRUE(results[2].Escaped);
    EXPECT_EQ(s.cancelledDrags, 1);
    drain();
    EXPECT_EQ(s.drags.size(), 2u);  // the cancelled one never started natively
  });
}

TEST_F(ContentTest, DragStartChecks) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    WindowPtr page = NewWindow({});
    tr::DragOptions o;
    // The single representation uses a reserved type, which leaves nothing to drag; it gives the
    // same error as empty data.
    auto reserved = tr::NewData({tr::NewItem({tr::MakeBytes("application/x-ruvo-drag-session", "x")})});
    EXPECT_EQ(w->StartDataDrag(reserved, o).Message(), "ruvo: a data drag needs non-reserved representations");
    EXPECT_EQ(w->StartDataDrag(tr::Data(), o).Message(), "ruvo: a data drag needs non-reserved representations");
    // A window without content has no native surface content to drag from, so it is refused.
    EXPECT_EQ(page->StartDataDrag(tr::TextData("x"), o).Message(), "ruvo: a data drag requires native UI");
    tr::DragOptions linkOnly;
    linkOnly.Operations = 4;
    EXPECT_EQ(w->StartDataDrag(tr::TextData("x"), linkOnly).Message(), "ruvo: no supported drag operation");
    tr::DragOptions big;
    // One pixel over the limit of 4096, with a buffer of the matching size, so that only the size
    // check can object. This is reported by an exception, not by a returned error.
    big.Preview = std::make_shared<tr::Image>(tr::Image{4097, 1, tr::Bytes(4097 * 4)});
    try {
      w->StartDataDrag(tr::TextData("x"), big);
      ADD_FAILURE() << "no stop";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "ruvo: drag preview size must be 1..4096 pixels");
    }
    tr::DragOptions small;
    small.Preview = std::make_shared<tr::Image>(tr::Image{1, 1, tr::Bytes{1, 2, 3, 4}});
    small.Scale = 2;
    ASSERT_FALSE(w->StartDataDrag(tr::TextData("x"), small));
    drain();
    ASSERT_EQ(rec(0).surface->drags.size(), 1u);
    // The surface gets the first and third bytes of the pixel swapped, with the fourth left in
    // place.
    EXPECT_EQ(rec(0).surface->drags[0].Preview, (std::vector<uint8_t>{3, 2, 1, 4}));
    EXPECT_EQ(rec(0).surface->drags[0].Scale, 2);
    w->Close();
    EXPECT_EQ(w->StartDataDrag(tr::TextData("x"), o).Message(), "ruvo: window has been destroyed");
  });
}

TEST_F(ContentTest, AWindowClosedBeforeTheStartReportsACancelledEscapedDrag) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    std::vector<tr::Result> results;
    tr::DragOptions o;
    o.Done = [&](const tr::Result& r) { results.push_back(r); };
    ASSERT_FALSE(w->StartDataDrag(tr::TextData("x"), o));
    // The close comes before the queued start. Done must report once, as cancelled and escaped,
    // and the drain must start nothing on the surface.
    w->Close();  // cancels the window's drag
    drain();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Canceled);
    EXPECT_TRUE(results[0].Escaped);
    EXPECT_EQ(rec(0).surface->drags.size(), 0u);
  });
}

TEST_F(ContentTest, OwnDragsResolveToTheInProcessValue) {
  runReady([&] {
    std::shared_ptr<FakeContent> c;
    WindowPtr w = contentWindow(c);
    // The value 42 travels beside the data as the in-process value; the session token is what
    // leads back to it.
    ASSERT_FALSE(c->conn->StartDataDrag(tr::TextData("payload"), std::any(42), {}, -1, -1));
    drain();
    std::string token = rec(0).surface->drags.at(0).Session;
    auto h = rec(0).handler;
    std::vector<std::pair<bool, int>> seen;
    c->onEvent = [&](const platform::SurfaceEvent& e) {
      const auto& d = *e.Drag;
      // Without an in-process value -1 is recorded, which cannot be confused with the 42 passed
      // above.
      seen.emplace_back(d.Resolved, d.Local.has_value() ? std::any_cast<int>(d.Local) : -1);
      return true;
    };
    // Offers no formats itself, so the "text/plain" seen afterwards must come from resolving the
    // token.
    auto own = dragEvent(K::DataDragOver, tr::OpCopy, {});
    own.Drag->Session = token;
    h->SurfaceEvent(own);
    EXPECT_EQ(own.Drag->Offer.Formats, (std::vector<std::string>{"text/plain"}));
    ASSERT_TRUE(own.Drag->Data.Read("text/plain").ok());
    // A token that only shares a prefix is not this process's drag; a
    // record resolved before is cleared again.
    own.Drag->Session = token.substr(0, 25) + (token[25] == 'A' ? "B" : "A");
    // The same record is sent again with only its last character changed, so data and value left
    // from the first call would show up here.
    h->SurfaceEvent(own);
    EXPECT_TRUE(own.Drag->Data.empty());
    // Both events reached the content after resolving: the first with the value, the second
    // unresolved and without it.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{{true, 42}, {false, -1}}));
  });
}

}  // namespace
}  // namespace ruvo
