// The window side of the key-to-pixels bench: one 800x480 window titled
// "key window" at the screen's top left, filled by a terminal running
// `cat` with a steady cursor: the framework's terminal view
// (`keywindow ruvo`) or a VteTerminal (`keywindow vte`), both in DejaVu
// Sans Mono at 13 points. Runs until killed.
#include <gtk/gtk.h>
#include <vte/vte.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ruvo/plugins/terminal/load.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "ruvo/plugins/terminal/view.h"
#include "ruvo/window.h"
#include "testing/darwin/window_app.h"

namespace {

namespace term = ruvo::plugins::terminal;

constexpr char kTitle[] = "key window";
constexpr int kW = 800, kH = 480;

int runRuvo() {
  ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
  // A base::Error tests true when it carries a failure, so this branch is the failure path and
  // falling through means the load succeeded.
  if (base::Error e = term::Load()) {
    std::fprintf(stderr, "keywindow: %s\n", e.Message().c_str());
    return 1;
  }
  testkit::darwin::WindowApp app("key-window");
  term::Options o;
  o.Command = {"/bin/cat"};
  o.NoBlink = true;
  o.Font.Family = "DejaVu Sans Mono";
  o.Font.Size = 13;
  auto t = term::Terminal::New(o);
  if (!t.ok()) {
    std::fprintf(stderr, "keywindow: %s\n", t.error().Message().c_str());
    return 1;
  }
  // This shared pointer is used twice: the paint callback captures a copy, and this function keeps
  // its own for the Close after Run returns.
  std::shared_ptr<term::Terminal> terminal = *t;
  ruvo::WindowOptions wo;
  wo.Title = kTitle;
  wo.Width = kW, wo.Height = kH;
  wo.X = 0, wo.Y = 0;
  base::Error e = app.Run(wo, [terminal](ruvo::ui::Context& c) { term::View(c, terminal).Fill(); });
  terminal->Close();
  return e ? 1 : 0;
}

int runVte() {
  // Unlike gtk_init, which ends the process when no display opens, this call returns false, so the
  // failure can be reported as exit status 1.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "keywindow: no display\n");
    return 1;
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(win), kW, kH);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget* vte = vte_terminal_new();
  VteTerminal* t = VTE_TERMINAL(vte);
  // Pango reads the trailing number as a size in points, so 13 here has to stay equal to
  // o.Font.Size in runRuvo for the two modes to compare.
  PangoFontDescription* fd = pango_font_description_from_string("DejaVu Sans Mono 13");
  vte_terminal_set_font(t, fd);
  // The widget keeps its own copy of the description, so the caller frees this one.
  pango_font_description_free(fd);
  vte_terminal_set_cursor_blink_mode(t, VTE_CURSOR_BLINK_OFF);
  // The spawn call takes an array of non-const char pointers, which a string literal cannot
  // supply; hence the local array.
  char cat[] = "/bin/cat";
  char* argv[] = {cat, nullptr};
  // This only starts the spawn, which completes once gtk_main below runs the loop. The timeout of
  // -1 selects the default.
  vte_terminal_spawn_async(t, VTE_PTY_DEFAULT, nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, -1,
                           nullptr, nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(win), vte);
  // Without this handler gtk_main would keep running after the window is gone.
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_widget_grab_focus(vte);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument becomes an empty mode, which matches neither name and ends in the usage
  // text with status 2; status 1 is left for failures inside a mode.
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "ruvo") return runRuvo();
  if (mode == "vte") return runVte();
  std::fprintf(stderr, "usage: %s ruvo|vte\n", argv[0]);
  return 2;
}
