// A real page asking for panels under Xvfb: alert(), confirm(), prompt()
// and an <input type=file> reach the window delegate, show as sheets over
// the page's window, and the page gets the answer the keys gave.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <optional>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/page_handler_test.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/darwin/screenshot.h"
#include "testing/temp_dir.h"

#include <gdk/gdkx.h>
#include <X11/Xutil.h>

namespace ruvo::darwin {
namespace {

using namespace testwin;

class PagePanels : public WindowsOnX {
 protected:
  void SetUp() override {
    WindowsOnX::SetUp();
    if (IsSkipped()) return;
    h.folder = dir.path().string();
    std::ofstream(h.folder + "/index.html")
        << "<html><head><title>ready</title></head><body style='margin:0;background:rgb(40,90,200)'>"
           "<p style='font-size:28px;color:#fff'>A page with panels</p>"
           "<input type=file id=f multiple onchange=\"document.title='file '+[...this.files].map(f=>f.name).join(',')\">"
           "</body></html>";
    std::ofstream(h.folder + "/chosen.txt") << "picked";
  }
  std::shared_ptr<rp::Window> openPage() {
    rp::WindowOptions o;
    o.Title = "panels";
    o.X = 40, o.Y = 40, o.Width = 480, o.Height = 360;
    o.UseContentSize = true;
    o.Closable = o.Resizable = o.Movable = true;
    o.Schemes = {"ruvo"};
    auto r = b.NewWindow(o, &h);
    EXPECT_TRUE(r.ok());
    windows.push_back(*r);
    (*r)->Show();
    (*r)->LoadURL("ruvo://localhost/index.html");
    EXPECT_TRUE(Until([&] { return h.loads > 0 && h.title == "ready"; })) << "no page";
    return *r;
  }
  // The first of this process's mapped toplevels that ok takes; null when none.
  template <typename F>
  static GtkWindow* mappedToplevel(F ok) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l && !found; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      if (gtk_widget_get_mapped(GTK_WIDGET(w)) && ok(w)) found = w;
    }
    g_list_free(all);
    return found;
  }
  // The X window of the dialog on screen (its title the message when one
  // is given), 0 when none is up within ms.
  unsigned long dialogOnScreen(const std::string& title, int ms) {
    unsigned long xid = 0;
    pump([&] {
      GtkWindow* w = mappedToplevel([&](GtkWindow* w) {
        const char* t = gtk_window_get_title(w);
        return GTK_IS_DIALOG(w) && (title.empty() || (t && title == t));
      });
      if (w) xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w)));
      return xid != 0;
    }, ms);
    return xid;
  }
  // The text of the dialog's focused field; none when the keyboard is not in
  // a field.
  static std::optional<std::string> focusedField(unsigned long dialog) {
    GtkWindow* w = mappedToplevel([&](GtkWindow* w) {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
      return g && gdk_x11_window_get_xid(g) == dialog;
    });
    GtkWidget* f = w ? gtk_window_get_focus(w) : nullptr;
    if (!f || !GTK_IS_ENTRY(f) || !gtk_widget_get_mapped(f)) return std::nullopt;
    return std::string(gtk_entry_get_text(GTK_ENTRY(f)));
  }
  // Whether a completion list or other popup of this process is up.
  static bool popupUp() {
    return mappedToplevel([](GtkWindow* w) { return gtk_window_get_window_type(w) == GTK_WINDOW_POPUP; });
  }
  // Sends xdotool's step to the dialog once it has the keyboard.
  void toDialog(unsigned long dlg, const std::string& step) {
    xdo("windowfocus --sync " + std::to_string(dlg) + " " + step);
  }
  // Types path into the file chooser's location field and opens it as a
  // user's hand does. Ctrl+L is sent only while the keyboard is not in the
  // field: on a focused field it hides the field again. Return waits for the
  // field to hold the path, for GTK's own timers on the typed text (the
  // field completes itself 300 ms after the last key; a Return inside them
  // can be lost) and for the completion list to close.
  void chooseInField(unsigned long dlg, const std::string& path) {
    xdo("mousemove 1 1");
    if (!focusedField(dlg)) toDialog(dlg, "key --clearmodifiers ctrl+l");
    if (!pump([&] { return focusedField(dlg).has_value(); }, 10000)) return;
    toDialog(dlg, "key --clearmodifiers ctrl+a");
    toDialog(dlg, "type --delay 10 '" + path + "'");
    if (!pump([&] { auto t = focusedField(dlg); return t && t->rfind(path, 0) == 0; }, 10000)) return;
    pumpFor(1000);
    pump([] { return !popupUp(); }, 10000);
    if (dialogOnScreen("", 100) == dlg) toDialog(dlg, "key --clearmodifiers Return");
  }
  static unsigned long transientFor(unsigned long dialog) {
    Window parent = 0;
    if (!XGetTransientForHint(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), dialog, &parent)) parent = 0;
    return parent;
  }
  testkit::TempDir dir;
  PageHandler h;
};

TEST_F(PagePanels, APageGetsTheAnswerOfItsPanel) {
  auto w = openPage();
  unsigned long pageWindow = compat::appkit::WindowXID(nativeWindow(w.get())->win);
  std::string chosen = h.folder + "/chosen.txt";
  struct Case {
    const char* what;
    std::string script;
    bool waits;                      // the script waits in its panel
    std::string dialogTitle;         // empty: the file chooser, which has none
    std::vector<std::string> steps;  // xdotool's, each once the dialog has the focus
    std::string want;                // the page's title afterwards
    std::string path = {};           // typed into the file chooser's location field instead of steps
  } cases[] = {
      {"alert dismissed with Return", "alert('Saved to the server'); document.title = 'alert over'", true,
       "Saved to the server", {"key --clearmodifiers Return"}, "alert over"},
      {"confirm refused with Escape", "document.title = 'confirm ' + confirm('Discard the draft?')", true,
       "Discard the draft?", {"key --clearmodifiers Escape"}, "confirm false"},
      {"confirm accepted with Return", "document.title = 'confirm ' + confirm('Keep the draft?')", true,
       "Keep the draft?", {"key --clearmodifiers Return"}, "confirm true"},
      {"prompt answered with typed text", "document.title = 'prompt ' + prompt('Your name?', 'draft')", true,
       "Your name?",
       {"key --clearmodifiers ctrl+a", "type --delay 10 'Ada Lovelace'", "key --clearmodifiers Return"},
       "prompt Ada Lovelace"},
      {"prompt cancelled with Escape", "document.title = 'prompt ' + prompt('Your city?', 'draft')", true,
       "Your city?", {"key --clearmodifiers ctrl+a", "type --delay 10 'lost'", "key --clearmodifiers Escape"},
       "prompt null"},
      {"file input choosing a file", "document.getElementById('f').click()", false, "", {}, "file chosen.txt",
       chosen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A script that waits in its panel runs from a timer, after this
    // returns. The file input's click runs in the script itself: it needs
    // the script's user gesture, which a timer carries only within a second
    // of the script, so a page held up longer would open no chooser.
    w->Eval(c.waits ? "setTimeout(() => { " + c.script + " }, 0)" : c.script);
    unsigned long dlg = dialogOnScreen(c.dialogTitle, 20000);
    ASSERT_NE(dlg, 0u) << "no panel";
    EXPECT_EQ(transientFor(dlg), pageWindow) << "not a sheet of the page's window";
    pumpFor(c.dialogTitle.empty() ? 800 : 300);
    testkit::darwin::SaveScreen(std::string("page-panel-") + std::to_string(&c - cases));
    for (int i = 0; i < 4 && h.title != c.want; i++) {
      // xdotool's type takes the rest of its arguments as text: one run a step.
      for (const std::string& step : c.steps)
        if (dialogOnScreen(c.dialogTitle, 100) == dlg) toDialog(dlg, step);
      if (!c.path.empty() && dialogOnScreen(c.dialogTitle, 100) == dlg) chooseInField(dlg, c.path);
      pump([&] { return h.title == c.want; }, 3000);
    }
    EXPECT_EQ(h.title, c.want);
    pumpFor(200);
    EXPECT_EQ(dialogOnScreen(c.dialogTitle, 0), 0u) << "the panel stayed";
  }
}

}  // namespace
}  // namespace ruvo::darwin
