/*
 * Exercises windows from creation to teardown against a recording backend, plus the colour parser
 * and the content-fitting arithmetic on their own. runReady runs a body on the main thread once
 * the application is ready, runOff runs it on another thread, and rec(i) gives the native window
 * recorded for the i-th window made. Work that the code posts, such as a content window's first
 * show or a refresh of the active state, becomes visible only after drain(). Many tests therefore
 * depend on where drain() stands and on clearing recorded calls before the step they measure.
 */
#include "ruvo/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "ruvo/window_test_fixture.h"

namespace ruvo {
namespace {

using K = platform::SurfaceEventKind;

class WindowTest : public WindowFixture {};

// ---- creation ----

TEST_F(WindowTest, ZeroOptionsGiveTheDefaults) {
  runReady([&] {
    WindowPtr w = NewWindow({});
    const platform::WindowOptions& o = rec(0).options;
    EXPECT_EQ(o.Title, "Nadro");
    EXPECT_EQ(o.Width, 800);
    EXPECT_EQ(o.Height, 600);
    EXPECT_TRUE(o.Center);
    // The caller's switches are negative, such as DisableResize, so options left at zero must
    // leave these capabilities on.
    for (bool cap : {o.Resizable, o.Movable, o.Minimizable, o.Maximizable, o.Closable, o.Fullscreenable,
                     o.HasShadow, o.Focusable})
      EXPECT_TRUE(cap);
    EXPECT_EQ(o.Opacity, 1);
    EXPECT_EQ(o.Zoom, 1);
    EXPECT_FALSE(o.Surface);
    EXPECT_FALSE(o.BackgroundColor.has_value());
    EXPECT_EQ(w->Title(), "Nadro");
    // A page window is shown at once.
    EXPECT_TRUE(rec(0).visible);
  });
}

TEST_F(WindowTest, OptionsBecomePlatformOptions) {
  // set changes options that start at zero, and holds checks what reached the platform layer.
  struct Case {
    const char* name;
    std::function<void(WindowOptions&)> set;
    std::function<bool(const platform::WindowOptions&)> holds;
  };
  // At creation an opacity of 0 or less counts as unset and gives 1, and 1.5 is cut to 1.
  // SetOpacity differs: there -1 becomes 0.
  std::vector<Case> cases = {
      {"x 0 y 10 is not centred", [](WindowOptions& o) { o.Y = 10; },
       [](const platform::WindowOptions& p) { return !p.Center && p.Y == 10; }},
      {"opacity 1.5", [](WindowOptions& o) { o.Opacity = 1.5; },
       [](const platform::WindowOptions& p) { return p.Opacity == 1; }},
      {"opacity 0", [](WindowOptions& o) { o.Opacity = 0; },
       [](const platform::WindowOptions& p) { return p.Opacity == 1; }},
      {"opacity -2", [](WindowOptions& o) { o.Opacity = -2; },
       [](const platform::WindowOptions& p) { return p.Opacity == 1; }},
      {"opacity 0.25", [](WindowOptions& o) { o.Opacity = 0.25; },
       [](const platform::WindowOptions& p) { return p.Opacity == 0.25; }},
      {"panel", [](WindowOptions& o) { o.Panel = true; },
       [](const platform::WindowOptions& p) {
         // Panel alone implies all of these; the case sets nothing else.
         return p.Panel && p.AlwaysOnTop && p.SkipTaskbar && !p.Minimizable && !p.Maximizable &&
                !p.Fullscreenable;
       }},
      {"disabled capabilities",
       [](WindowOptions& o) {
         o.DisableResize = o.DisableMove = o.DisableMinimize = o.DisableMaximize = true;
         o.DisableClose = o.DisableFullScreen = o.DisableShadow = true;
       },
       [](const platform::WindowOptions& p) {
         return !p.Resizable && !p.Movable && !p.Minimizable && !p.Maximizable && !p.Closable &&
                !p.Fullscreenable && !p.HasShadow;
       }},
      {"negative heights and radii", [](WindowOptions& o) { o.TitleBarHeight = o.CornerRadius = -4; },
       [](const platform::WindowOptions& p) { return p.TitleBarHeight == 0 && p.CornerRadius == 0; }},
      {"page settings",
       [](WindowOptions& o) {
         // The suffix loses its surrounding spaces and tab, and a negative zoom factor falls back
         // to 1. SafariTabFocus has the opposite sense to the platform's TabFocusesLinks, so true
         // arrives as false.
         o.Page.UserAgentSuffix = "  Nadro/1 \t";
         o.Page.ZoomFactor = -1;
         o.Page.SafariTabFocus = true;
         o.Page.BackgroundThrottling = 1;
         o.Page.Autoplay = 2;
         o.Page.DevTools = 1;
       },
       [](const platform::WindowOptions& p) {
         return p.UserAgentSuffix == "Nadro/1" && p.Zoom == 1 && !p.TabFocusesLinks &&
                p.NoBackgroundThrottling && !p.Autoplay && p.DevTools;
       }},
      {"dev tools off in production", [](WindowOptions&) {},
       [](const platform::WindowOptions& p) { return !p.DevTools; }},
      {"content", [](WindowOptions& o) { o.Content = std::make_shared<FakeContent>(); },
       [](const platform::WindowOptions& p) { return p.Surface; }},
  };
  runReady([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      WindowOptions o;
      cases[i].set(o);
      NewWindow(o);
      // Each case makes exactly one window and none is closed, so case i matches recorded window
      // i.
      EXPECT_TRUE(cases[i].holds(rec(i).options)) << cases[i].name;
    }
  });
}

TEST_F(WindowTest, OnlyExactHiddenStylesOnAFramedWindowHideTheTitleBar) {
  struct Case {
    std::string style;
    bool frameless, hidden;
  };
  // The style is compared with case, so Hidden and hiddeninset count as unknown. Frameless
  // overrides a valid style.
  std::vector<Case> cases = {{"hidden", false, true},     {"hiddenInset", false, true},
                             {"hidden", true, false},     {"Hidden", false, false},
                             {"hiddeninset", false, false}, {"default", false, false}};
  runReady([&] {
    for (const auto& c : cases) {
      WindowOptions o;
      o.TitleBarStyle = c.style;
      o.Frameless = c.frameless;
      EXPECT_EQ(NewWindow(o)->hiddenTitleBar(), c.hidden) << c.style << " frameless " << c.frameless;
    }
  });
}

TEST_F(WindowTest, IdsCountUpAndAreNeverReused) {
  runReady([&] {
    WindowPtr a = NewWindow({}), b = NewWindow({});
    // Closing b before c is made shows that its ID 2 is not handed out again; c gets 3.
    b->Close();
    WindowPtr c = NewWindow({});
    EXPECT_EQ(a->ID(), 1);
    EXPECT_EQ(b->ID(), 2);
    EXPECT_EQ(c->ID(), 3);
    EXPECT_EQ(Windows(), (std::vector<WindowPtr>{a, c}));
    // 26 characters of 5 bits each carry 130 bits, which is the length of 16 bytes in base32
    // without padding. Each window has its own secret.
    EXPECT_EQ(a->secret().size(), 26u);
    EXPECT_NE(a->secret(), c->secret());
    EXPECT_EQ(a->secret().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  });
}

TEST_F(WindowTest, MainThreadBeforeReadinessStopsAndAStoppedLoopGivesADestroyedWindow) {
  try {
    // On the main thread a call before readiness is a programming error and throws, rather than
    // returning a window that cannot work.
    NewWindow({});
    ADD_FAILURE() << "no stop";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "ruvo: NewWindow called before the application is ready; create windows in App.WhenReady");
  }
  runReady([] {});
  WindowPtr late;
  // The loop has already stopped, so the call from this thread cannot be carried out there. It
  // still returns a non-null window, already destroyed and without a native one, so the caller can
  // use it without a null check.
  std::thread([&] { late = NewWindow({}); }).join();
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->IsDestroyed());
  EXPECT_EQ(late->native(), nullptr);
  EXPECT_EQ(be.windows.size(), 0u);
  late->SetTitle("x");  // does nothing
  EXPECT_EQ(late->Title(), "");
}

TEST_F(WindowTest, InvalidBackgroundStopsCreation) {
  runReady([&] {
    WindowOptions o;
    // Colour names are not understood, apart from transparent. The throw must leave no half-made
    // window in the list.
    o.BackgroundColor = "red";
    EXPECT_THROW(NewWindow(o), std::logic_error);
    EXPECT_TRUE(Windows().empty());
  });
}

TEST_F(WindowTest, ContentWindowFromAnotherThreadIsShownWhenNewWindowReturns) {
  // Written on the other thread and read on this one, hence atomic. It is set right after
  // NewWindow returns, with no drain(), so it proves that the call waited for the show.
  std::atomic<bool> visibleOff{false};
  runOff([&] {
    WindowOptions o;
    o.Content = std::make_shared<FakeContent>();
    NewWindow(o);
    visibleOff = rec(0).IsVisible();
  });
  EXPECT_TRUE(visibleOff);
}

TEST_F(WindowTest, ContentWindowOnTheMainThreadIsShownByThePostedStep) {
  runReady([&] {
    WindowOptions o;
    o.Content = std::make_shared<FakeContent>();
    WindowPtr w = NewWindow(o);
    // On the main thread the first show is posted, which leaves the caller time to add listeners
    // or to hide the window before it appears.
    EXPECT_FALSE(rec(0).IsVisible());
    drain();
    EXPECT_TRUE(rec(0).IsVisible());
  });
}

// ---- colours ----

TEST(ColorTest, Texts) {
  struct Case {
    std::string text;
    std::optional<platform::Color> want;
  };
  // Short hex forms double each digit, so a becomes aa, 170, and d becomes dd, 221. Percentages
  // are taken of 255 and rounded: 50% is 127.5 and gives 128. Channels out of range are clamped,
  // so 300 becomes 255 and -5 becomes 0, while a missing or non-numeric channel is an error.
  std::vector<Case> cases = {
      {"#abc", platform::Color{170, 187, 204, 255}},
      {"#abcd", platform::Color{170, 187, 204, 221}},
      {"#abcdef80", platform::Color{171, 205, 239, 128}},
      {"  #ABCDEF ", platform::Color{171, 205, 239, 255}},
      {"rgb(255 0 0 / 50%)", platform::Color{255, 0, 0, 128}},
      {"rgba(0,0,0,0.5)", platform::Color{0, 0, 0, 128}},
      {"RGB( 10 , 20 , 30 )", platform::Color{10, 20, 30, 255}},
      {"rgb(300, -5, 50%)", platform::Color{255, 0, 128, 255}},
      {"transparent", platform::Color{0, 0, 0, 0}},
      {"red", std::nullopt},
      {"#abcde", std::nullopt},
      {"#abg", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseColor(c.text);
    if (!c.want) {
      ASSERT_FALSE(got.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, *c.want) << c.text;
  }
  // The message quotes the text after trimming and lowercasing, not as the caller wrote it.
  EXPECT_EQ(parseColor(" RED ").error().Message(), "ruvo: invalid color \"red\"");
}

TEST(ColorTest, LightDarkPairs) {
  // The commas inside rgb(1,2,3) must not split the pair; only the one outside the inner
  // parentheses separates light from dark.
  auto p = parseBackground("light-dark(rgb(1,2,3), #fff)");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->light, (platform::Color{1, 2, 3, 255}));
  EXPECT_EQ(p->dark, (platform::Color{255, 255, 255, 255}));
  EXPECT_TRUE(p->follows());
  auto single = parseBackground("#000");
  ASSERT_TRUE(single.ok());
  EXPECT_FALSE(single->follows());
  // These lack a second colour, lack the closing parenthesis or contain an invalid half. One bad
  // half rejects the pair as a whole.
  for (const char* bad : {"light-dark(#fff)", "light-dark(", "light-dark(#fff, #000", "light-dark(red, #000)"})
    EXPECT_FALSE(parseBackground(bad).ok()) << bad;
  // The error quotes the whole text, not only the part that failed.
  EXPECT_EQ(parseBackground("light-dark(#fff)").error().Message(),
            "ruvo: invalid color \"light-dark(#fff)\"");
}

TEST_F(WindowTest, ThemeChangesResendOnlyFollowingPairs) {
  // Set before the windows are made, so the pairs start with their second colour, black.
  be.services().dark = true;
  runReady([&] {
    WindowOptions pair, single, transparent;
    pair.BackgroundColor = transparent.BackgroundColor = "light-dark(#fff, #000)";
    transparent.Transparent = true;
    single.BackgroundColor = "#123456";
    NewWindow(pair);
    NewWindow(single);
    NewWindow(transparent);
    EXPECT_EQ(rec(0).options.BackgroundColor, (platform::Color{0, 0, 0, 255}));
    EXPECT_EQ(rec(2).options.BackgroundColor, (platform::Color{0, 0, 0, 255}));
    be.services().dark = false;
    app->handler().ThemeChanged();
    // Only the first window is sent the light colour. The second has a fixed colour, and the
    // transparent one received its starting colour but is left out of later theme updates.
    EXPECT_EQ(rec(0).backgrounds, (std::vector<platform::Color>{{255, 255, 255, 255}}));
    EXPECT_TRUE(rec(1).backgrounds.empty());
    EXPECT_TRUE(rec(2).backgrounds.empty());
  });
}

// ---- operations ----

TEST_F(WindowTest, OperationsFromAnotherThreadWaitAndKeepOrder) {
  std::vector<std::string> seen;
  runOff([&] {
    WindowPtr w = NewWindow({});
    // Each call from another thread takes effect before the next one is handled, so Bounds()
    // already sees both the position and the size.
    w->SetPosition(10, 20);
    w->SetSize(300, 200);
    seen.push_back(w->Bounds() == Rectangle{10, 20, 300, 200} ? "bounds" : "wrong bounds");
    w->SetTitle("one");
    w->SetTitle("two");
    seen.push_back(w->Title());
    // SetOpacity clamps to the range 0 to 1: -1 gives 0 and 3 gives 1. std::to_string prints six
    // decimals, hence the texts expected below.
    w->SetOpacity(-1);
    seen.push_back(std::to_string(w->Opacity()));
    w->SetOpacity(3);
    seen.push_back(std::to_string(w->Opacity()));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"bounds", "two", "0.000000", "1.000000"}));
}

TEST_F(WindowTest, OperationTable) {
  runReady([&] {
    WindowPtr w = NewWindow({});
    tp::RecordingWindow& n = rec(0);
    // Drops the calls that creating and showing the window recorded, so the list below holds only
    // what this test causes.
    n.calls.clear();
    // A fraction without a state becomes normal, a fraction of 0 without one keeps the empty
    // state, and 7 is clamped to 1.
    w->SetProgressBar({"", 0.5});
    w->SetProgressBar({"", 0});
    w->SetProgressBar({"error", 7});
    w->SetWindowButtonsTheme("");
    w->SetDocumentEdited(true);
    w->SetDocumentEdited(true);
    w->SetRepresentedFile("notes.txt");
    w->SetRepresentedFile("");
    // With a null buffer getcwd allocates the result itself, so it must be released with free. The
    // path is needed because a relative file name is made absolute before it is sent, while an
    // empty one is sent as it is.
    char* cwd = ::getcwd(nullptr, 0);
    std::string abs = std::string(cwd) + "/notes.txt";
    std::free(cwd);
    EXPECT_EQ(n.calls, (std::vector<std::string>{"progress:normal:0.500000", "progress::0.000000",
                                                 "progress:error:1.000000", "buttons:system",
                                                 "represent:" + abs, "represent:"}));
    EXPECT_TRUE(n.traits["DocumentEdited"]);
    // Rectangles with a side of zero or less are dropped. That leaves an empty list here, which
    // must stay distinct from std::nullopt, the absence of a region.
    w->SetInputRegion(std::vector<Rectangle>{{0, 0, 0, 10}});
    w->SetInputRegion(std::nullopt);
    w->SetInputRegion(std::vector<Rectangle>{{1, 2, 3, 4}, {0, 0, 5, -1}});
    ASSERT_EQ(n.inputRegions.size(), 3u);
    ASSERT_TRUE(n.inputRegions[0].has_value());
    EXPECT_TRUE(n.inputRegions[0]->empty());
    EXPECT_FALSE(n.inputRegions[1].has_value());
    EXPECT_EQ(*n.inputRegions[2], (std::vector<platform::Rect>{{1, 2, 3, 4}}));
    EXPECT_FALSE(w->SetBackgroundColor("rgb(1, 2)").ok());
    EXPECT_FALSE(w->SetBackgroundColor("").ok());
    // A rejected colour reaches the caller as an error and nothing is sent to the native window.
    EXPECT_TRUE(n.backgrounds.empty());
    EXPECT_TRUE(w->SetBackgroundColor("#abc").ok());
    EXPECT_EQ(n.backgrounds, (std::vector<platform::Color>{{170, 187, 204, 255}}));
    w->ToggleMaximize();
    EXPECT_TRUE(w->IsMaximized());
    w->ToggleMaximize();
    EXPECT_FALSE(w->IsMaximized());
    w->ToggleFullScreen();
    EXPECT_TRUE(w->IsFullScreen());
  });
}

TEST_F(WindowTest, DocumentEditedSendsOneChangeAndTheStoredTitle) {
  runReady([&] {
    WindowPtr w = NewWindow({});
    w->SetTitle("Doc");
    // Changing the native title behind the window's back shows which copy is used:
    // SetDocumentEdited sends the title stored by SetTitle, not the one found natively.
    rec(0).title = "changed natively";
    w->SetDocumentEdited(true);
    w->SetDocumentEdited(true);
    EXPECT_EQ(rec(0).title, "Doc");
    EXPECT_TRUE(w->IsDocumentEdited());
  });
}

TEST_F(WindowTest, AfterCloseOperationsDoNothingAndRepresentedFileStays) {
  runReady([&] {
    WindowPtr w = NewWindow({});
    w->SetTitle("T");
    w->SetRepresentedFile("/tmp/a.txt");
    w->Close();
    EXPECT_TRUE(w->IsDestroyed());
    // Counted after Close(), since closing may itself record calls; only later operations must add
    // none.
    size_t calls = rec(0).calls.size();
    w->SetTitle("later");
    w->Maximize();
    EXPECT_EQ(rec(0).calls.size(), calls);
    EXPECT_EQ(w->Title(), "");
    // The represented file is still answered after closing, whereas the title, visibility and
    // bounds fall back to empty values.
    EXPECT_EQ(w->RepresentedFile(), "/tmp/a.txt");
    EXPECT_FALSE(w->IsVisible());
    EXPECT_EQ(w->Bounds(), Rectangle{});
  });
}

TEST_F(WindowTest, AnyCarriedOperationShowsAWaitingContentWindowFirst) {
  runReady([&] {
    WindowOptions o;
    o.Content = std::make_shared<FakeContent>();
    WindowPtr a = NewWindow(o), b = NewWindow(o);
    int shows = 0;
    // Added after NewWindow returned and still called, because the first show has not happened
    // yet.
    a->OnShow([&] { ++shows; });
    EXPECT_TRUE(a->IsVisible());  // a query settles the first show
    EXPECT_EQ(shows, 1);
    // SetMenu neither triggers the waiting show nor cancels it, so b is still hidden here only
    // because its posted step has not run.
    b->SetMenu(nullptr);  // does not go through it
    EXPECT_FALSE(rec(1).IsVisible());
    // Hide() must cancel the posted show; otherwise the drain() below would bring the window up
    // after the caller had hidden it.
    b->Hide();  // nor does Hide, which cancels the pending show
    drain();
    EXPECT_FALSE(rec(1).IsVisible());
  });
}

// ---- events and closing ----

TEST_F(WindowTest, PreventedCloseKeepsTheWindow) {
  runReady([&] {
    WindowPtr w = NewWindow({});
    int closed = 0;
    w->OnClose([](CloseEvent* e) { e->PreventDefault(); });
    w->OnClosed([&] { ++closed; });
    w->Close();
    EXPECT_FALSE(w->IsDestroyed());
    // UserClose stands for a close begun by the user. It goes through the same listener as Close()
    // and reports false when prevented, which keeps the native window open.
    EXPECT_FALSE(rec(0).UserClose());
    EXPECT_FALSE(rec(0).closed);
    EXPECT_EQ(closed, 0);
    // Destroy skips the OnClose listener that would prevent it, but OnClosed still runs, exactly
    // once.
    w->Destroy();  // closes without asking
    EXPECT_TRUE(w->IsDestroyed());
    EXPECT_EQ(closed, 1);
  });
}

TEST_F(WindowTest, OwnedWindowsCloseInsideTheTeardown) {
  std::vector<std::string> log;
  app->OnWindowAllClosed([&] { log.push_back("all-closed"); });
  runReady([&] {
    WindowPtr owner = NewWindow({});
    WindowOptions o;
    o.Parent = owner;
    WindowPtr a = NewWindow(o), b = NewWindow(o);
    owner->OnClosed([&] { log.push_back("owner"); });
    a->OnClosed([&] { log.push_back("a"); });
    b->OnClosed([&] { log.push_back("b"); });
    owner->Close();
    EXPECT_TRUE(a->IsDestroyed());
    EXPECT_TRUE(b->IsDestroyed());
    EXPECT_TRUE(Windows().empty());
  });
  // Owned windows finish in the order they were made, before their owner's OnClosed, although the
  // owner's close began first. The application-wide event comes last and once, when no window is
  // left.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "owner", "all-closed"}));
}

TEST_F(WindowTest, ClosingTheFocusedWindowLeavesNoneFocused) {
  runReady([&] {
    WindowPtr a = NewWindow({}), b = NewWindow({});
    EXPECT_EQ(FocusedWindow(), b);  // showing focuses
    b->Close();
    // The closed window must not linger as the focused one, and focus is not handed to a until it
    // is asked for.
    EXPECT_EQ(FocusedWindow(), nullptr);
    a->Focus();
    EXPECT_EQ(FocusedWindow(), a);
  });
}

TEST_F(WindowTest, ListenerRemovalIsExactAndIdempotent) {
  runReady([&] {
    WindowPtr w = NewWindow({});
    int one = 0, two = 0;
    auto r1 = w->OnResize([&] { ++one; });
    w->OnResize([&] { ++two; });
    // Registering a listener returns a function that removes it. The second call must do nothing,
    // and in particular must not take out the other listener.
    r1();
    r1();
    rec(0).handler->Resized();
    EXPECT_EQ(one, 0);
    EXPECT_EQ(two, 1);
  });
}

// ---- drawn active state ----

TEST_F(WindowTest, FlyoutFocusKeepsItsParentActive) {
  runReady([&] {
    WindowPtr main = NewWindow({}), other = NewWindow({});
    WindowOptions fo;
    fo.Parent = main;
    fo.Width = fo.Height = 100;
    WindowPtr fly = NewFlyout(fo, platform::Flyout{});
    main->Focus();
    // The active state is refreshed in a posted step, so each focus change needs a drain() before
    // it can be checked.
    drain();
    EXPECT_TRUE(main->active());
    EXPECT_FALSE(other->active());
    // Native focus leaves main here, but as the parent of the focused flyout it must go on being
    // drawn as active. Focus in an unrelated window turns both inactive.
    fly->Focus();
    drain();
    EXPECT_TRUE(main->active()) << "focus in its flyout";
    EXPECT_TRUE(fly->active());
    other->Focus();
    drain();
    EXPECT_FALSE(main->active());
    EXPECT_FALSE(fly->active());
  });
}

TEST_F(WindowTest, PanelsAndNeverFocusedWindowsAreActive) {
  runReady([&] {
    WindowOptions panel, hidden;
    panel.Panel = true;
    hidden.Hidden = true;
    WindowPtr p = NewWindow(panel), h = NewWindow(hidden), f = NewWindow({});
    p->Focus();
    drain();
    EXPECT_EQ(FocusedWindow(), p);
    // An ordinary window that was shown and then lost focus is inactive, even when the focus went
    // to a panel. The hidden window has not had focus at all and so counts as active.
    EXPECT_FALSE(f->active());
    EXPECT_TRUE(h->active());
    f->Focus();
    drain();
    EXPECT_TRUE(f->active());
    // A panel remains active after focus moves on, unlike f in the check above.
    EXPECT_TRUE(p->active());
    EXPECT_TRUE(h->active());
  });
}

TEST_F(WindowTest, OneActiveRefreshPerDrain) {
  runReady([&] {
    WindowOptions o;
    auto content = std::make_shared<FakeContent>();
    o.Content = content;
    WindowPtr w = NewWindow(o), other = NewWindow({});
    int changes = 0;
    // Runs the steps left over from creation first, so that the counter set below sees only
    // changes caused by the focus calls.
    drain();
    content->conn->ActiveChanged = [&] { ++changes; };
    w->Focus();
    other->Focus();
    w->Focus();
    other->Focus();
    drain();
    EXPECT_EQ(changes, 1);  // active → inactive once, not per focus change
    EXPECT_FALSE(w->active());
  });
}

TEST_F(WindowTest, EscapeClosesPanelsUnlessPrevented) {
  runReady([&] {
    WindowOptions po;
    po.Panel = true;
    po.Content = std::make_shared<FakeContent>();
    WindowOptions no;
    no.Content = std::make_shared<FakeContent>();
    WindowPtr plain = NewWindow(no), panel = NewWindow(po), kept = NewWindow(po);
    // The returned remover is kept so that the veto can be lifted at the end of the test.
    auto veto = kept->OnClose([](CloseEvent* e) { e->PreventDefault(); });
    // Escape is sent to all three. The plain window ignores it, and for panels it goes through
    // OnClose, where a listener can prevent it.
    for (const auto& w : {plain, panel, kept}) w->conn()->Escape();
    drain();
    EXPECT_FALSE(plain->IsDestroyed());
    EXPECT_TRUE(panel->IsDestroyed());
    EXPECT_FALSE(kept->IsDestroyed());
    veto();
  });
}

TEST_F(WindowTest, FlyoutSizesAndAnchors) {
  runReady([&] {
    WindowPtr main = NewWindow({});
    WindowOptions fo;
    fo.Parent = main;
    fo.Width = 200;
    fo.Height = 100;
    platform::Flyout anchor;
    anchor.Anchor = {100, 100, 20, 20};
    WindowPtr fly = NewFlyout(fo, anchor);
    // A flyout's size is raised to at least 1 by 1, so 0 and -5 both become 1.
    fly->SetSize(0, -5);
    EXPECT_EQ(fly->flyoutSize(), (platform::Size{1, 1}));
    fly->SetAnchor({300, 300, 10, 10});
    // The flyout sits directly below its anchor and starts at its left edge: y is 300 + 10 = 310.
    EXPECT_EQ(rec(1).Bounds(), (platform::Rect{300, 310, 1, 1}));
    // An ordinary window is refused, as it has no flyout size to set.
    EXPECT_FALSE(main->setFlyoutSize(5, 5));
    rec(1).calls.clear();
    // A flyout has to follow its parent, so a move of the parent places it again. The calls were
    // cleared just before to show that this is the only effect.
    rec(0).handler->Moved();
    EXPECT_EQ(rec(1).calls, (std::vector<std::string>{"place-flyout"}));
  });
}

TEST_F(WindowTest, WindowsOwnedByAFlyoutCentreOverItInsideTheWorkArea) {
  runReady([&] {
    WindowPtr main = NewWindow({});
    WindowOptions fo;
    fo.Parent = main;
    fo.Width = 300;
    fo.Height = 200;
    platform::Flyout anchor;
    anchor.Anchor = {1300, 700, 10, 10};
    WindowPtr fly = NewFlyout(fo, anchor);
    // Overrides the place derived from the anchor, so the child is centred over known bounds.
    rec(1).SetBounds({1200, 700, 300, 200});
    WindowOptions child;
    child.Parent = fly;
    child.Width = 400;
    child.Height = 100;
    NewWindow(child);
    const platform::WindowOptions& o = rec(2).options;
    // Platform centring is off because the position is already worked out. A window 400 wide must
    // start no further right than 1440 - 400 = 1040, while 750 + 100 = 850 stays above the lower
    // edge and needs no shift.
    EXPECT_FALSE(o.Center);
    // Centred over the flyout would be (1150, 750); the work area ends at
    // x 1440 and y 900.
    EXPECT_EQ((platform::Point{o.X, o.Y}), (platform::Point{1040, 750}));
    EXPECT_FALSE(rec(1).options.Center);
    EXPECT_EQ(rec(1).options.Flyout->Anchor, (platform::Rect{1300, 700, 10, 10}));
  });
}

TEST_F(WindowTest, TintsFollowTheThemeAndAnEmptyTextClearsThem) {
  runReady([&] {
    WindowPtr w = NewWindow({});
    // SetVibrancyTint returns an error that converts to true on failure, so false means the tint
    // was accepted.
    ASSERT_FALSE(w->SetVibrancyTint("light-dark(#111, #eee)"));
    EXPECT_TRUE(w->SetVibrancyTint("nope").Message() == "ruvo: invalid color \"nope\"");
    // The rejected text before this left the earlier pair in place, so the theme change sends its
    // dark half, 238.
    be.services().dark = true;
    app->handler().ThemeChanged();
    ASSERT_FALSE(w->SetVibrancyTint(""));
    // The empty text removed the pair, so this second theme change must send nothing after the
    // std::nullopt.
    app->handler().ThemeChanged();
    EXPECT_EQ(rec(0).tints, (std::vector<std::optional<platform::Color>>{
                                platform::Color{17, 17, 17, 255}, platform::Color{238, 238, 238, 255},
                                std::nullopt}));
  });
}

// ---- fit to content ----

TEST(FitTest, Sizes) {
  fitContent f;
  struct Case {
    double w, h, sw;
    int64_t limit;
    platform::Size min, max;
    int64_t wantW, wantH;
  };
  // Sizes are rounded up with a small tolerance: 300.004 stays 300 but 300.01 becomes 301, and the
  // result is at least 1. Content 900 high under a maximum of 500 is cut and needs a scrollbar, so
  // the width grows to 300 + 15 = 315. A non-zero limit lowers the height further, to 400. A 0 in
  // min or max leaves that side unbounded.
  std::vector<Case> cases = {
      {300.004, 100, 0, 0, {}, {}, 300, 100},
      {300.01, 100, 0, 0, {}, {}, 301, 100},
      {0, 0, 0, 0, {}, {}, 1, 1},
      {300, 900, 15, 0, {}, {0, 500}, 315, 500},  // taller than the maximum: scrollbar added
      {300, 900, 15, 400, {}, {0, 500}, 315, 400},
      {300, 100, 15, 0, {400, 200}, {}, 400, 200},
      {5000, 100, 0, 0, {}, {1000, 0}, 1000, 100},
  };
  for (const auto& c : cases) {
    f.min = c.min;
    f.max = c.max;
    auto [w, h, ok] = f.fit(c.limit, c.w, c.h, c.sw, 0, 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
  }
  // A negative or NaN measurement is refused through the third value, so no window is sized from
  // it.
  EXPECT_FALSE(std::get<2>(f.fit(0, -1, 10, 0, 0, 1)));
  EXPECT_FALSE(std::get<2>(f.fit(0, 10, std::nan(""), 0, 0, 1)));
  // Clears the bounds left by the last case, whose maximum width of 1000 would otherwise still
  // apply.
  f.min = f.max = {};
  // The last argument is a scale: 100 at 2 gives 200, and a scale of 0 is treated as 1.
  EXPECT_EQ(std::get<0>(f.fit(0, 100, 10, 0, 0, 2)), 200);
  EXPECT_EQ(std::get<0>(f.fit(0, 100, 10, 0, 0, 0)), 100);
}

TEST_F(WindowTest, FitToContentKeepsAWidthTheUserChanged) {
  runReady([&] {
    WindowOptions o;
    o.FitContent = true;
    o.X = 100;
    o.Y = 100;
    WindowPtr w = NewWindow(o);
    tp::RecordingWindow& n = rec(0);
    // Fitting changes the size only; the window stays at (100, 100).
    w->fitContentSize(300, 200, 0, 0);
    EXPECT_EQ(n.ContentBounds(), (platform::Rect{100, 100, 300, 200}));
    n.SetContentBounds({100, 100, 450, 200});  // the user widens it
    // The width is now 450 instead of the 300 set by the last fit, which marks it as the user's
    // choice. From then on only the height follows the content, here to 250.
    w->fitContentSize(300, 250, 0, 0);
    EXPECT_EQ(n.ContentBounds(), (platform::Rect{100, 100, 450, 250}));
    n.Maximize();
    // While the window is maximized a new content size must not resize it, so the bounds from the
    // previous fit remain.
    w->fitContentSize(300, 400, 0, 0);
    EXPECT_EQ(n.ContentBounds(), (platform::Rect{100, 100, 450, 250}));
  });
}

}  // namespace
}  // namespace ruvo
