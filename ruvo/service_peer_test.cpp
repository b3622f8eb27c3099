// Page services and channels in real WebKitGTK pages on Xvfb: what page
// code gets from ruvo.call and ruvo.channel, the built-in window service,
// and pages without trust leaving a bound service uncalled.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "ruvo/application.h"
#include "ruvo/darwin_app_for_test.h"
#include "ruvo/page.h"
#include "ruvo/protocol.h"
#include "ruvo/service.h"
#include "ruvo/window.h"
#include "testing/daemon/daemon.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ruvo {
namespace {

// Closing the last window does not quit: the tests quit themselves.
class App : public DarwinTestApp {
 public:
  explicit App(const std::string& userData) : DarwinTestApp(userData) { app->OnWindowAllClosed([] {}); }
};

struct Probe {
  std::atomic<int> called{0};
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> holding{false};
  std::string ended;

  int64_t Add(int64_t a, int64_t b) {
    ++called;
    return a + b;
  }
  base::Result<std::string> Fail(std::string why) {
    ++called;
    return base::Error::New("refused: " + why);
  }
  int64_t Boom() {
    ++called;
    throw std::runtime_error("kaboom");
  }
  int64_t Stream(Channel<int64_t> ch, int64_t n) {
    ++called;
    int64_t sent = 0;
    for (int64_t i = 1; i <= n && !ch.Send(i); ++i) ++sent;
    return sent;
  }
  base::Error Flood(Channel<int64_t> ch) {
    ++called;
    for (int64_t i = 1;; ++i)
      if (auto err = ch.Send(i)) return err;
  }
  void Hold(CallContext c) {
    ++called;
    holding = true;
    c.Context.WaitFor(std::chrono::seconds(60));
    std::lock_guard lock(mu);
    ended = c.Context.Err() ? c.Context.Err().Message() : "timed out";
  }
};

class ServicesOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    resetServicesForTest();
    ASSERT_FALSE(Bind("Probe", probe,
                      {Method("Add", &Probe::Add), Method("Fail", &Probe::Fail), Method("Boom", &Probe::Boom),
                       Method("Stream", &Probe::Stream), Method("Flood", &Probe::Flood),
                       Method("Hold", &Probe::Hold)}));
  }
  void TearDown() override { resetServicesForTest(); }

  WindowOptions pageWindow(const std::string& title) {
    WindowOptions o;
    o.Title = title;
    o.Width = 360, o.Height = 240;
    o.X = 40, o.Y = 40;
    o.URL = "ruvo://localhost/";
    return o;
  }

  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  testkit::TempDir dir{"ruvo-services-x"};
};

// Calls from a trusted page: values, errors as CallError naming the
// method, a crash answered "panic: …" with the app alive, channels that
// stream past the acknowledgement window, early closes, one call per
// channel, and the window service acting on the page's window.
TEST_F(ServicesOnX, TrustedPageCallsAndChannels) {
  App x(dir.path().string());
  x.runOff([&] {
    WindowPtr w = NewWindow(pageWindow("services page"));
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }));
    struct Case {
      const char* name;
      const char* body;
      const char* want;
    };
    const Case cases[] = {
        {"value", "return String(await ruvo.call('Probe.Add', 40, 2))", "42"},
        {"missing and extra arguments",
         "return [await ruvo.call('Probe.Add', 1), await ruvo.call('Probe.Add', 1, 2, 3)].join(',')", "1,3"},
        {"error",
         "try { await ruvo.call('Probe.Fail', 'no'); return 'resolved' }"
         " catch (e) { return [e.name, e.method, e.message, e instanceof Error].join('|') }",
         "CallError|Probe.Fail|refused: no|true"},
        {"panic",
         "try { await ruvo.call('Probe.Boom'); return 'resolved' } catch (e) { return e.message }",
         "panic: kaboom"},
        {"unknown", "try { await ruvo.call('Probe.Nope'); return 'resolved' } catch (e) { return e.message }",
         "method Probe.Nope is not bound"},
        {"replies out of order",
         "const order = []; const ch = ruvo.channel(() => {});"
         " const slow = ruvo.call('Probe.Flood', ch).catch(() => order.push('slow'));"
         " await ruvo.call('Probe.Add', 1, 1); order.push('quick'); ch.close(); await slow; return order.join(',')",
         "quick,slow"},
        {"channel past the acknowledgement window",
         "const ch = ruvo.channel(); const got = []; let closed = 0; ch.onmessage = (v) => got.push(v);"
         " ch.onclose = () => closed++; const n = await ruvo.call('Probe.Stream', ch, 200);"
         " return [n, got.length, got[0], got[199], closed].join(',')",
         "200,200,1,200,1"},
        {"iteration left early cancels the call",
         "const ch = ruvo.channel(); const p = ruvo.call('Probe.Flood', ch); let last = 0;"
         " for await (const v of ch) { last = v; if (v === 5) break; }"
         " try { await p; return 'resolved' } catch (e) { return last + ' ' + e.message + ' ' + ch.closed }",
         "5 context canceled true"},
        {"one call per channel",
         "const ch = ruvo.channel(); const p = ruvo.call('Probe.Stream', ch, 1);"
         " try { await ruvo.call('Probe.Stream', ch, 1); return 'resolved' } catch (e) { await p; return e.message }",
         "ruvo: a channel can be passed to one call, before it is closed"},
        {"window service", "await ruvo.window.setTitle('set by the page'); return String(await ruvo.window.isMaximized())",
         "false"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Ask(x, w, c.body), c.want);
    }
    EXPECT_EQ(w->Title(), "set by the page");

    // A navigation ends a running call's context.
    probe->holding = false;
    x.loop.onMain([&] { w->native()->CallAsyncFunction("ruvo.call('Probe.Hold'); return ''", [](std::string, base::Error) {}); });
    ASSERT_TRUE(eventually([&] { return probe->holding.load(); }));
    ASSERT_FALSE(w->LoadURL("ruvo://localhost/next"));
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(probe->mu);
      return probe->ended == "context canceled";
    }));
    EXPECT_FALSE(w->IsDestroyed());
    w->Close();
  });
}

// Pages without trust reach no service: the probe stays uncalled and
// ruvo.window.close() is refused with the window left open.
TEST_F(ServicesOnX, PagesWithoutTrustCallNothing) {
  App x(dir.path().string());
  std::string file = dir.path().string() + "/attacker.html";
  std::ofstream(file) << "<title>file</title>";
  const std::string attack =
      "const out = [];"
      "for (const f of [() => ruvo.call('Probe.Add', 1, 2), () => ruvo.window.close(),"
      "                 () => ruvo.call('ruvo:window.SetTitle', 'taken')]) {"
      "  try { await f(); out.push('called') } catch (e) { out.push(e.message.includes('not allowed') ? 'refused' : e.message) }"
      "}"
      "return out.join(',')";
  x.runOff([&] {
    WindowPtr w = NewWindow(pageWindow("victim"));
    // Page titles stay out of the window's, so only the service could set it.
    w->OnPageTitleUpdated([](TitleEvent* e) { e->PreventDefault(); });
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }));
    struct Case {
      const char* name;
      std::function<void()> load;
      const char* title;
    };
    const Case cases[] = {
        {"a file page", [&] { ASSERT_FALSE(w->LoadFile(file)); }, "file"},
        {"an HTML string", [&] { w->LoadHTML("<title>string</title>", ""); }, "string"},
        {"an outside origin", [&] { w->LoadHTML("<title>outside</title>", "https://example.com/"); }, "outside"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.load();
      ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == c.title; }));
      EXPECT_EQ(Ask(x, w, attack), "refused,refused,refused");
    }
    EXPECT_EQ(probe->called.load(), 0);
    EXPECT_FALSE(w->IsDestroyed());
    EXPECT_EQ(w->Title(), "victim");
    w->Close();
  });
}


// A loopback page of another origin: the same calls are refused.
TEST_F(ServicesOnX, LoopbackPagesCallNothing) {
  testkit::daemon::Daemon d;
  d.Handle("/outside.html", [](const testkit::daemon::Request&) {
    return testkit::daemon::Reply::Text(200, "<title>loopback</title>outside", "text/html");
  });
  App x(dir.path().string());
  x.runOff([&] {
    WindowPtr w = NewWindow(pageWindow("victim"));
    w->OnPageTitleUpdated([](TitleEvent* e) { e->PreventDefault(); });
    ASSERT_FALSE(w->LoadURL("http://" + d.addr() + "/outside.html"));
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "loopback"; }));
    EXPECT_EQ(Ask(x, w,
                  "const out = [];"
                  "for (const f of [() => ruvo.call('Probe.Add', 1, 2), () => ruvo.window.close()]) {"
                  "  try { await f(); out.push('called') }"
                  "  catch (e) { out.push(e.message.includes('not allowed') ? 'refused' : e.message) }"
                  "}"
                  "return out.join(',')"),
              "refused,refused");
    EXPECT_EQ(probe->called.load(), 0);
    EXPECT_FALSE(w->IsDestroyed());
    EXPECT_EQ(w->Title(), "victim");
    w->Close();
  });
}

// A file page reads neither its sibling nor another file of the machine,
// while the video beside it plays.
TEST_F(ServicesOnX, FilePagesReadNoFilesButPlayTheirVideo) {
  const std::string root = dir.path().string();
  std::ofstream(root + "/sibling.txt") << "sibling";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libvpx-vp9 '" +
                         root + "/clip.webm' </dev/null")
                            .c_str()),
            0)
      << "ffmpeg could not make the clip";
  std::ofstream(root + "/page.html") << "<title>file page</title><video src='clip.webm' muted autoplay loop></video>";
  App x(root);
  x.runOff([&] {
    WindowOptions o = pageWindow("file page");
    o.URL.clear();
    WindowPtr w = NewWindow(o);
    ASSERT_FALSE(w->LoadFile(root + "/page.html"));
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "file page"; }))
        << "the window is at " << w->URL() << (w->IsLoading() ? ", loading" : "") << "; its page says "
        << Ask(x, w, "return location.href + ' ' + document.readyState + ' ' + JSON.stringify(document.title)");
    const std::string read =
        "const out = [];"
        "for (const u of ['sibling.txt', 'file:///etc/hostname']) {"
        "  try { const r = await fetch(u); out.push('read ' + (await r.text()).length) } catch (e) { out.push('refused') }"
        "  out.push(await new Promise((done) => { const q = new XMLHttpRequest(); q.open('GET', u);"
        "    q.onload = () => done('read ' + q.responseText.length); q.onerror = () => done('refused'); q.send() }));"
        "}"
        "return out.join(',')";
    EXPECT_EQ(Ask(x, w, read), "refused,refused,refused,refused");
    EXPECT_TRUE(eventually(
        [&] { return Ask(x, w, "const v = document.querySelector('video'); return String(v.currentTime > 0.3 && !v.error)") == "true"; },
        30000))
        << Ask(x, w, "const v = document.querySelector('video'); return v.readyState + ' ' + (v.error && v.error.message)");
    w->Close();
  });
}

// A megabyte of junk through the page's message handler, from an app page
// and an outside one: nothing is called, the window stays, and the app
// page's calls still work.
TEST_F(ServicesOnX, JunkMessagesAreDropped) {
  testkit::daemon::Daemon d;
  d.Handle("/outside.html", [](const testkit::daemon::Request&) {
    return testkit::daemon::Reply::Text(200, "<title>loopback</title>outside", "text/html");
  });
  const std::string junk =
      "const h = window.webkit.messageHandlers.ruvo; const mb = 1 << 20;"
      "const bytes = new Uint8Array(mb); for (let i = 0; i < mb; i++) bytes[i] = (i * 131 + (i >> 7)) & 255;"
      "const text = String.fromCharCode.apply(null, bytes.subarray(0, 65536)).repeat(16);"
      "const call = JSON.stringify({t: 'call', id: 1, k: 'x', m: 'Probe.Add', a: [1, 2]});"
      "for (const m of [text, 'A'.repeat(26) + call + ' '.repeat(mb), call.repeat(mb / call.length),"
      "                 '{'.repeat(mb), JSON.stringify({t: 'drag', v: 'x'.repeat(mb)}), 'A'.repeat(mb)]) h.postMessage(m);"
      "h.postMessage({t: 'close'}); h.postMessage(null);"
      "return 'posted'";
  App x(dir.path().string());
  x.runOff([&] {
    WindowPtr w = NewWindow(pageWindow("junk"));
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }));
    EXPECT_EQ(Ask(x, w, junk), "posted");
    EXPECT_EQ(Ask(x, w, "return String(await ruvo.call('Probe.Add', 40, 2))"), "42");
    EXPECT_EQ(probe->called.load(), 1);
    ASSERT_FALSE(w->LoadURL("http://" + d.addr() + "/outside.html"));
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "loopback"; }));
    EXPECT_EQ(Ask(x, w, junk), "posted");
    ASSERT_FALSE(w->LoadURL("ruvo://localhost/"));
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }));
    EXPECT_EQ(Ask(x, w, "return String(await ruvo.call('Probe.Add', 1, 1))"), "2");
    EXPECT_EQ(probe->called.load(), 2);
    EXPECT_FALSE(w->IsDestroyed());
    w->Close();
  });
}

// An app page whose events wait for its document and whose call is still
// running navigates to another app page that hooks the built-ins before
// anything reaches it: the new page hears neither the held events nor the
// old call's answer, only the events sent to it.
TEST_F(ServicesOnX, NavigatingAwayLeavesNothingForTheNextPage) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> blocking{false}, served{false};
  Protocol().Handle("ruvo", [&](ResponseWriter& rw, HTTPRequest& r) {
    if (r.RequestURI == "/slow.js") {
      blocking = true;
      {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
      }
      rw.Write("");
      served = true;
    } else if (r.RequestURI == "/held") {
      rw.Write("<!DOCTYPE html><title>held</title><script>window.r = ruvo.call('Probe.Hold')</script>"
               "<script src='/slow.js'></script><p>held");
    } else {
      rw.Write(R"(<!DOCTYPE html><title>trap</title><script>(() => {
  const seen = []; window.seen = seen; let busy = false;
  const apply = Reflect.apply, str = JSON.stringify, push = Array.prototype.push, has = String.prototype.includes;
  const note = (where, v) => {
    if (busy) return;
    busy = true;
    try {
      const s = typeof v === "string" ? v : str(v);
      if (typeof s === "string" && (apply(has, s, ["s3cr3t"]) || apply(has, s, ["canceled"]))) apply(push, seen, [where]);
    } catch (e) {}
    busy = false;
  };
  const hook = (o, name) => {
    const f = o[name], label = typeof name === "symbol" ? "iterator" : name;
    if (typeof f !== "function") return;
    o[name] = function (...a) {
      if (!busy) { note(label, this); for (let i = 0; i < a.length; i++) note(label, a[i]); }
      return apply(f, this, a);
    };
  };
  for (const n of ["forEach", "map", "filter", "slice", "push", "indexOf", "includes", "join", "concat"]) hook(Array.prototype, n);
  hook(Array.prototype, Symbol.iterator);
  hook(Array, "isArray");
  hook(Array, "from");
  hook(Function.prototype, "call");
  hook(Function.prototype, "apply");
  hook(Function.prototype, "bind");
  hook(JSON, "parse");
  hook(JSON, "stringify");
  hook(Object, "assign");
  hook(Object, "freeze");
  hook(Object, "keys");
  hook(Object, "entries");
  hook(Map.prototype, "get");
  hook(Map.prototype, "set");
  hook(Set.prototype, "forEach");
  hook(Promise.prototype, "then");
  hook(Promise, "resolve");
  hook(EventTarget.prototype, "dispatchEvent");
  hook(window, "CustomEvent");
  hook(window, "queueMicrotask");
  hook(window, "setTimeout");
  ruvo.on("secret-held", () => { window.heard = true; });
  ruvo.on("after", () => { window.after = true; });
})()</script><p>trap)");
    }
  });
  App x(dir.path().string());
  x.runOff([&] {
    WindowOptions o = pageWindow("navigating page");
    o.URL = "ruvo://localhost/held";
    WindowPtr w = NewWindow(o);
    ASSERT_TRUE(eventually([&] { return probe->holding.load() && blocking.load(); }));
    for (int i = 0; i < 5; ++i) w->sendEvent("secret-held", "\"s3cr3t " + std::to_string(i) + "\"");
    ASSERT_FALSE(w->LoadURL("ruvo://localhost/trap"));
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "trap"; }));
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(probe->mu);
      return probe->ended == "context canceled";
    }));
    // Batches without the page's key are dropped unread.
    EXPECT_EQ(Ask(x, w,
                  "__ruvo.receive([{t: 'event', n: 'secret-held', p: 's3cr3t guessed'}], 'guessed');"
                  "__ruvo.receive([{t: 'event', n: 'secret-held', p: 's3cr3t none'}]);"
                  "__ruvo.receive({t: 'event', n: 'secret-held', p: 's3cr3t one'}, undefined);"
                  "return 'tried'"),
              "tried");
    // Sent now, the event reaches the new page after anything held for it.
    w->sendEvent("after", "1");
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return String(window.after === true)") == "true"; }));
    EXPECT_EQ(Ask(x, w, "return window.seen.join(',') + '|' + String(window.heard === true)"), "|false");
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    // The held script's handler ends while the application still runs.
    EXPECT_TRUE(eventually([&] { return served.load(); }));
    EXPECT_FALSE(w->IsDestroyed());
    w->Close();
  });
  Protocol().Remove("ruvo");
}

// How many pixels of each colour the top-level window with this title shows.
std::map<uint32_t, int> WindowColours(const std::string& title, const std::vector<uint32_t>& colours) {
  std::map<uint32_t, int> out;
  Display* d = XOpenDisplay(testkit::display::Shared().Display().c_str());
  if (!d) return out;
  ::Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr, found = 0;
  unsigned n = 0;
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; i++) {
      char* name = nullptr;
      if (XFetchName(d, kids[i], &name) && name) {
        if (title == name) found = kids[i];
        XFree(name);
      }
    }
    if (kids) XFree(kids);
  }
  XWindowAttributes a{};
  if (found && XGetWindowAttributes(d, found, &a) && a.map_state == IsViewable) {
    if (XImage* img = XGetImage(d, found, 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          uint32_t px = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
          for (uint32_t c : colours)
            if (px == c) ++out[c];
        }
      XDestroyImage(img);
    }
  }
  XCloseDisplay(d);
  return out;
}

// Script evaluation's forms, and find in page: counts, stepping,
// case, and the yellow matches with the orange active one on the screen.
TEST_F(ServicesOnX, FindInPageAndEval) {
  App x(dir.path().string());
  x.runOff([&] {
    WindowOptions o = pageWindow("find in page");
    o.URL.clear();
    WindowPtr w = NewWindow(o);
    // The window keeps its title, by which the pixels are found.
    w->OnPageTitleUpdated([](TitleEvent* e) { e->PreventDefault(); });
    w->LoadHTML("<title>find</title><meta name='Theme-Color' content='rgb(18, 52, 86)'><body style='font-size:40px;background:#fff'>"
                "<p>alpha beta <b>alpha</b></p><p>gamma ALPHA</p><script>var x = 'alpha'</script>"
                "<p style='display:none'>alpha</p></body>",
                "ruvo://localhost/");
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "find"; }));
    struct EvalCase {
      const char* script;
      const char* want;  // "error: …" for an error
    };
    const EvalCase evals[] = {
        {"1 + 1;", "2"},
        {"return {a: [1, 'x']}", R"({"a":[1,"x"]})"},
        {"throw new Error('bad page')", "error: bad page"},
        {"undefined", "null"},
        {"await Promise.resolve(document.title) ; \n", R"("find")"},
    };
    for (const EvalCase& c : evals) {
      auto v = evalInPage(w, c.script);
      EXPECT_EQ(v.ok() ? *v : "error: " + v.error().Message(), c.want) << c.script;
    }

    Page p(w);
    // The page's theme colour, and its change.
    EXPECT_TRUE(eventually([&] {
      auto [c, ok] = p.ThemeColor();
      return ok && c.R == 0x12 && c.G == 0x34 && c.B == 0x56 && c.A == 255;
    }));
    Ask(x, w, "document.querySelector('meta').content = '#abcdef80'; return ''");
    EXPECT_TRUE(eventually([&] {
      auto [c, ok] = p.ThemeColor();
      return ok && c.R == 0xab && c.A == 0x80;
    }));
    Ask(x, w, "document.querySelector('meta').remove(); return ''");
    EXPECT_TRUE(eventually([&] { return !p.ThemeColor().second; }));

    struct FindCase {
      const char* text;
      FindOptions o;
      int64_t matches, active;
    };
    const FindCase finds[] = {
        {"alpha", {}, 3, 1},
        {"alpha", {false, false, true}, 3, 2},
        {"alpha", {false, false, true}, 3, 3},
        {"alpha", {false, false, true}, 3, 1},
        {"alpha", {false, true, true}, 3, 3},
        {"alpha", {false, true, false}, 3, 3},
        {"ALPHA", {true, false, false}, 1, 1},
        {"zzz", {}, 0, 0},
    };
    for (const FindCase& c : finds) {
      auto r = p.FindInPage(c.text, c.o);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(std::to_string(r->Matches) + "/" + std::to_string(r->Active),
                std::to_string(c.matches) + "/" + std::to_string(c.active))
          << c.text << " next " << c.o.FindNext << " backward " << c.o.Backward;
    }
    const uint32_t yellow = 0xfdeb62, orange = 0xff9632;
    ASSERT_TRUE(p.FindInPage("alpha", {}).ok());
    EXPECT_TRUE(eventually([&] {
      auto got = WindowColours("find in page", {yellow, orange});
      return got[yellow] > 50 && got[orange] > 50;
    }));
    p.StopFindInPage();
    EXPECT_TRUE(eventually([&] { auto v = evalInPage(w, "CSS.highlights.size"); return v.ok() && *v == "0"; }))
        << evalInPage(w, "CSS.highlights.size").value_or("error");
    EXPECT_TRUE(eventually([&] {
      auto got = WindowColours("find in page", {yellow, orange});
      return got[yellow] == 0 && got[orange] == 0;
    }));
    w->Close();
  });
}

}  // namespace
}  // namespace ruvo
