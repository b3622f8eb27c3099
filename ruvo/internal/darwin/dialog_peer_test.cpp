// Alerts and open and save panels as GTK dialogs on a private X display,
// answered with xdotool while the application waits in the modal run, and
// as sheets: modal transients of a real window, answered while the
// application's loop runs on.
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/dialog.h"
#include "testing/darwin/backend.h"
#include "testing/darwin/screenshot.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"
#include "ruvo/internal/darwin/window_fixture_test.h"

// Xlib's macros come after every header that could use those names.
#include <X11/Xutil.h>

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

using Events = testkit::platform::QuietAppHandler;

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&h, {}));
    // The display runs without autorepeat (testing/display): only the
    // presses made here count.
    // A GTK critical (a call on a dialog already destroyed among them) fails
    // the test.
    criticals = g_log_set_handler(
        "Gtk", G_LOG_LEVEL_CRITICAL,
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) { ADD_FAILURE() << "GTK: " << message; },
        nullptr);
  }
  void TearDown() override {
    if (criticals) g_log_remove_handler("Gtk", criticals);
  }
  guint criticals = 0;
  // Once a window of that title (or xdotool search options beginning
  // "--") is up, focuses it and presses the keys
  // (xdotool's names, or "type:" and a text, one after another), on another
  // thread, since the test's own waits in the modal run. Keys lost while
  // the dialog was not yet ready are pressed again until answered is set;
  // a dialog still up after 30 seconds is aborted, so the test fails
  // instead of hanging.
  std::thread press(const std::string& title, std::vector<std::string> keys, std::atomic<bool>& answered) {
    return std::thread([this, title, keys, &answered] {
      std::string match = title.rfind("--", 0) == 0 ? title : "--name '^" + title + "$'";
      std::string find = "xdotool search --onlyvisible " + match + " windowfocus --sync";
      // "type" takes every argument after it as text: it ends its xdotool,
      // and the next steps find the dialog again, only once the steps
      // before them ran: a search that finds no dialog yet ends the chain,
      // so a later step never goes alone to a dialog that came meanwhile
      // (Return pressed with the text never typed). The whole chain is
      // tried again.
      std::string cmd = find;
      for (const auto& k : keys) {
        if (k.compare(0, 5, "type:") == 0)
          cmd += " sleep 0.2 type --delay 5 '" + k.substr(5) + "' >/dev/null 2>&1 && " + find;
        else
          cmd += " sleep 0.2 key --clearmodifiers " + k;
      }
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!answered.load() && std::chrono::steady_clock::now() < end) {
        testkit::display::Shared().Run(cmd + " >/dev/null 2>&1");
        for (int i = 0; i < 20 && !answered.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!answered.load()) {
        ADD_FAILURE() << title << ": the keys had no answer within 30 seconds";
        b.post([this] { send(b.app, "abortModal"); });
      }
    });
  }
  testkit::darwin::Backend b;
  Events h;
  testkit::TempDir dir{"dialogs"};
};

TEST_F(Dialogs, AlertKeysPressTheirButtons) {
  struct Case {
    std::vector<std::string> keys;
    int64_t response;
  };
  // Buttons OK, Cancel and Later; Later is the default, Cancel cancels.
  const Case cases[] = {
      {{"Return"}, 2},
      {{"Escape"}, 1},
      {{"ctrl+period"}, 1},
      {{"ctrl+shift+period"}, 1},
      // Escape with Alt (Option) held is not cancellation: the alert stays.
      {{"alt+Escape", "Return"}, 2},
  };
  for (const auto& c : cases) {
    rp::MessageBoxOptions o;
    o.Title = "Choose";
    o.Buttons = {"OK", "Cancel", "Later"};
    o.DefaultID = 2;
    o.CancelID = 1;
    o.CheckboxLabel = "Remember";
    o.CheckboxChecked = true;
    std::atomic<bool> answered{false};
    std::thread t = press("Choose", c.keys, answered);
    std::optional<rp::MessageBoxResult> got;
    b.Dialogs().ShowMessageBox(nullptr, o, [&](rp::MessageBoxResult r, base::Error e) {
      EXPECT_FALSE(e);
      got = r;
      answered = true;
    });
    t.join();
    ASSERT_TRUE(got) << c.keys[0];
    EXPECT_EQ(got->Response, c.response) << c.keys[0];
    EXPECT_TRUE(got->CheckboxChecked) << c.keys[0];
  }
}

TEST_F(Dialogs, SavePanelGivesThePathChosen) {
  dir.WriteFile("notes.txt", "x");
  rp::SaveDialogOptions so;
  so.Title = "Save Notes";
  so.DefaultPath = dir.Path("new.txt").string();
  std::atomic<bool> answered{false};
  std::thread t = press("Save Notes", {"Return"}, answered);
  std::optional<std::string> saved;
  b.Dialogs().ShowSaveDialog(nullptr, so, [&](std::string p, base::Error) {
    saved = p;
    answered = true;
  });
  t.join();
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, dir.Path("new.txt").string());
}

TEST_F(Dialogs, OpenPanelCancelledWithEscapeGivesNoPaths) {
  dir.WriteFile("notes.txt", "x");
  rp::OpenDialogOptions oo;
  oo.Title = "Open Notes";
  oo.OpenFiles = true;
  oo.DefaultPath = dir.Path("notes.txt").string();
  std::atomic<bool> answered{false};
  std::thread t = press("Open Notes", {"Escape"}, answered);
  std::optional<std::vector<std::string>> opened;
  b.Dialogs().ShowOpenDialog(nullptr, oo, [&](std::vector<std::string> p, base::Error) {
    opened = p;
    answered = true;
  });
  t.join();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST_F(Dialogs, QuitDuringAModalPanelEndsItFirst) {
  rp::OpenDialogOptions o;
  o.Title = "Open Something";
  o.OpenFiles = true;
  std::thread t([&] {
    testkit::display::Shared().Run("timeout 30 xdotool search --sync --onlyvisible --name '^Open Something$'");
    b.post([&] { b.Quit(); });
  });
  std::optional<std::vector<std::string>> got;
  b.Dialogs().ShowOpenDialog(nullptr, o, [&](std::vector<std::string> p, base::Error) { got = p; });
  t.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_FALSE(b.quitAfterModal);
}

// The panels a web page asks for, each answering the page's handler once.
TEST_F(Dialogs, PagePanelsAnswerTheirHandlerOnce) {
  struct Case {
    const char* kind;  // alert, confirm, prompt or file
    std::vector<std::string> keys;
    std::string want;  // what the handler was called with, "nil" for nil
  };
  const Case cases[] = {
      {"alert", {"Return"}, "called"},
      {"alert", {"Escape"}, "called"},
      {"confirm", {"Return"}, "true"},
      {"confirm", {"Escape"}, "false"},
      {"confirm", {"ctrl+period"}, "false"},
      // OK with the default text untouched answers the default text.
      {"prompt", {"Return"}, "draft"},
      {"prompt", {"ctrl+a", "type:typed here", "Return"}, "typed here"},
      // Dismissed with Escape: nil, whatever was typed.
      {"prompt", {"ctrl+a", "type:lost", "Escape"}, "nil"},
      {"file", {"Escape"}, "nil"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.keys.back());
    std::vector<std::string> calls;
    std::atomic<bool> answered{false};
    std::string title = std::string("Page ") + c.kind + " " + std::to_string(n++);
    // The page's file chooser has no title: it is this process's one window.
    // The search still needs a pattern (an empty one matches any window), or
    // it takes the next command's name for one and never presses a key.
    std::thread t =
        press(c.kind == std::string("file") ? "--pid " + std::to_string(getpid()) + " ''" : title, c.keys, answered);
    withPool([&] {
      std::string kind = c.kind;
      if (kind == "alert") {
        Block h = newBlock<void>([&](Block) {
          calls.push_back("called");
          answered = true;
        });
        jsAlert(nullptr, title, h);
        blockRelease(h);
      } else if (kind == "confirm") {
        Block h = newBlock<void, bool>([&](Block, bool ok) {
          calls.push_back(ok ? "true" : "false");
          answered = true;
        });
        jsConfirm(nullptr, title, h);
        blockRelease(h);
      } else {
        Block h = newBlock<void, id>([&](Block, id v) {
          if (kind == "prompt")
            calls.push_back(v ? stringFromNS(v) : "nil");
          else
            calls.push_back(v ? std::to_string(arrayItems(v).size()) + " files" : "nil");
          answered = true;
        });
        if (kind == "prompt")
          jsPrompt(nullptr, title, "draft", h);
        else
          jsFileInput(nullptr, nullptr, h);
        blockRelease(h);
      }
    });
    t.join();
    EXPECT_EQ(calls, (std::vector<std::string>{c.want}));
  }
}

// Sheets: panels and alerts over a shown window of this back end.
class Sheets : public testwin::WindowsOnX {
 protected:
  // The X window of the dialog titled title, once it is mapped (0 after
  // ten seconds).
  unsigned long dialogWindow(const std::string& title) {
    unsigned long xid = 0;
    pump([&] {
      std::string out = testkit::display::Shared().Output("xdotool search --onlyvisible --name '^" + title + "$'");
      xid = std::strtoul(out.c_str(), nullptr, 10);
      return xid != 0;
    });
    return xid;
  }
  // The window the dialog is transient for.
  static unsigned long transientFor(unsigned long dialog) {
    Display* dpy = XOpenDisplay(testkit::display::Shared().Display().c_str());
    if (!dpy) return 0;
    Window parent = 0;
    if (!XGetTransientForHint(dpy, dialog, &parent)) parent = 0;
    XCloseDisplay(dpy);
    return parent;
  }
  testkit::TempDir dir{"sheets"};
};

// An open panel for a shown window returns before it is answered; the
// dialog stands over that window, and Return opens the file it was given.
TEST_F(Sheets, OpenPanelIsASheetAndReturnOpensTheFile) {
  dir.WriteFile("notes.txt", "x");
  dir.WriteFile("other.txt", "y");
  testwin::Painter& p = painter();
  auto w = open(p, testwin::SurfaceWindow(420, 300));
  w->Show();
  rp::OpenDialogOptions o;
  o.Title = "Open Sheet";
  o.OpenFiles = true;
  o.DefaultPath = dir.Path("notes.txt").string();
  std::optional<std::vector<std::string>> got;
  b.Dialogs().ShowOpenDialog(w.get(), o, [&](std::vector<std::string> paths, base::Error e) {
    EXPECT_FALSE(e);
    got = paths;
  });
  EXPECT_FALSE(got) << "a sheet answers later";
  unsigned long dlg = dialogWindow("Open Sheet");
  ASSERT_NE(dlg, 0u);
  EXPECT_EQ(transientFor(dlg), compat::appkit::WindowXID(nativeWindow(w.get())->win));
  // The chooser selects the file once its folder is read.
  pumpFor(800);
  testkit::darwin::SaveScreen("open-sheet");
  for (int i = 0; i < 5 && !got; i++) {
    xdo("windowfocus --sync " + std::to_string(dlg) + " key --clearmodifiers Return");
    pump([&] { return got.has_value(); }, 2000);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{dir.Path("notes.txt").string()}));
}

// A save sheet answers with the name it was given, over its window, and
// only once.
TEST_F(Sheets, SaveSheetGivesThePathChosen) {
  testwin::Painter& p = painter();
  auto w = open(p, testwin::SurfaceWindow(420, 300));
  w->Show();
  rp::SaveDialogOptions o;
  o.Title = "Save Sheet";
  o.DefaultPath = dir.Path("new.txt").string();
  int calls = 0;
  std::string path = "unset";
  b.Dialogs().ShowSaveDialog(w.get(), o, [&](std::string got, base::Error) {
    calls++;
    path = got;
  });
  EXPECT_EQ(calls, 0);
  unsigned long dlg = dialogWindow("Save Sheet");
  ASSERT_NE(dlg, 0u);
  EXPECT_EQ(transientFor(dlg), compat::appkit::WindowXID(nativeWindow(w.get())->win));
  for (int i = 0; i < 5 && calls == 0; i++) {
    xdo("windowfocus --sync " + std::to_string(dlg) + " key --clearmodifiers Return");
    pump([&] { return calls > 0; }, 2000);
  }
  pumpFor(200);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(path, dir.Path("new.txt").string());
}

// An alert sheet: the call returns at once, Escape presses the cancel
// button, and the alert stands over its window.
TEST_F(Sheets, AlertSheetAnswersLater) {
  testwin::Painter& p = painter();
  auto w = open(p, testwin::SurfaceWindow(420, 300));
  w->Show();
  rp::MessageBoxOptions o;
  o.Message = "Discard the draft";
  o.Buttons = {"Discard", "Keep"};
  o.DefaultID = 0;
  o.CancelID = 1;
  std::optional<int64_t> response;
  b.Dialogs().ShowMessageBox(w.get(), o, [&](rp::MessageBoxResult r, base::Error) { response = r.Response; });
  EXPECT_FALSE(response);
  unsigned long dlg = dialogWindow("Discard the draft");
  ASSERT_NE(dlg, 0u);
  EXPECT_EQ(transientFor(dlg), compat::appkit::WindowXID(nativeWindow(w.get())->win));
  pumpFor(500);
  testkit::darwin::SaveScreen("alert-sheet");
  for (int i = 0; i < 5 && !response; i++) {
    xdo("windowfocus --sync " + std::to_string(dlg) + " key --clearmodifiers Escape");
    pump([&] { return response.has_value(); }, 2000);
  }
  ASSERT_TRUE(response);
  EXPECT_EQ(*response, 1);
}

// A window closed while its sheet is up ends the sheet as cancelled: the
// caller hears once (no paths, the empty path, no button, a page's false)
// and the dialog goes with the window.
TEST_F(Sheets, ClosingTheWindowEndsItsSheet) {
  struct Case {
    const char* kind;
    std::string title;
  } cases[] = {
      {"alert", "Closing alert"}, {"open", "Closing open"}, {"save", "Closing save"}, {"page confirm", "Closing page"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    testwin::Painter& p = painter();
    auto w = open(p, testwin::SurfaceWindow(420, 300));
    w->Show();
    std::vector<std::string> calls;
    std::string kind = c.kind;
    if (kind == "alert") {
      rp::MessageBoxOptions o;
      o.Message = c.title;
      o.Buttons = {"Discard", "Keep"};
      o.CancelID = 1;
      b.Dialogs().ShowMessageBox(w.get(), o, [&](rp::MessageBoxResult r, base::Error e) {
        EXPECT_FALSE(e);
        calls.push_back(r.Response >= 0 && r.Response < 2 ? "button " + std::to_string(r.Response) : "no button");
      });
    } else if (kind == "open") {
      rp::OpenDialogOptions o;
      o.Title = c.title;
      o.OpenFiles = true;
      b.Dialogs().ShowOpenDialog(w.get(), o, [&](std::vector<std::string> paths, base::Error) {
        calls.push_back(std::to_string(paths.size()) + " paths");
      });
    } else if (kind == "save") {
      rp::SaveDialogOptions o;
      o.Title = c.title;
      o.DefaultPath = dir.Path("kept.txt").string();
      b.Dialogs().ShowSaveDialog(w.get(), o, [&](std::string path, base::Error) {
        calls.push_back(path.empty() ? "no path" : path);
      });
    } else {
      withPool([&] {
        Block h = newBlock<void, bool>([&](Block, bool ok) { calls.push_back(ok ? "true" : "false"); });
        jsConfirm(nativeWindow(w.get()), c.title, h);
        blockRelease(h);
      });
    }
    unsigned long dlg = dialogWindow(c.title);
    ASSERT_NE(dlg, 0u);
    EXPECT_TRUE(calls.empty());
    w->Close();
    pump([&] { return !calls.empty(); });
    pumpFor(300);
    const char* want = kind == "alert" ? "no button" : kind == "open" ? "0 paths" : kind == "save" ? "no path" : "false";
    EXPECT_EQ(calls, (std::vector<std::string>{want}));
    std::string left = testkit::display::Shared().Output("xdotool search --onlyvisible --name '^" + c.title + "$'");
    EXPECT_EQ(left.find_first_of("0123456789"), std::string::npos) << "the sheet stayed on screen";
  }
}

}  // namespace
}  // namespace ruvo::darwin
