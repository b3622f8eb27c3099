// The outside reference of the idle bench's spinner states: GTK's own
// spinner (GtkSpinner, 16 px, turning at the frame clock's pace) above a
// "Working…" label in a window of the app's size, and nothing else. Sent
// SIGUSR1, it writes the frames its window has painted so far to standard
// error as "gtk spinner: frames painted: N".
// With GTK_SPINNER_FPS=n the spinner is instead a 16 px arc that cairo
// strokes n times a second, each time at the angle of the time (a frame
// rate the app's painted spinners keep to, which GtkSpinner does not).
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

guint64 painted = 0;

void afterPaint(GdkFrameClock*, gpointer) { painted++; }

gboolean tellFrames(gpointer) {
  std::fprintf(stderr, "gtk spinner: frames painted: %llu\n", static_cast<unsigned long long>(painted));
  std::fflush(stderr);
  return G_SOURCE_CONTINUE;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void realized(GtkWidget* w, gpointer) {
  g_signal_connect(gdk_window_get_frame_clock(gtk_widget_get_window(w)), "after-paint", G_CALLBACK(afterPaint),
                   nullptr);
}

// A turn a second, a 100° arc of 2 px inset by its half width.
gboolean drawArc(GtkWidget* w, cairo_t* cr, gpointer) {
  const double turn = std::fmod(double(g_get_monotonic_time()) / G_USEC_PER_SEC, 1.0) * 2 * G_PI;
  const double size = std::min(gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.6);
  cairo_arc(cr, size / 2, size / 2, (size - 2) / 2, turn, turn + 100 * G_PI / 180);
  cairo_stroke(cr);
  return TRUE;
}

gboolean turnArc(gpointer w) {
  gtk_widget_queue_draw(static_cast<GtkWidget*>(w));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "GTK spinner");
  gtk_window_set_default_size(GTK_WINDOW(win), 1440, 900);
  g_signal_connect(win, "realize", G_CALLBACK(realized), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_valign(row, GTK_ALIGN_END);
  gtk_widget_set_margin_start(row, 80);
  gtk_widget_set_margin_bottom(row, 120);
  const char* fps = std::getenv("GTK_SPINNER_FPS");
  const int perSecond = fps ? std::atoi(fps) : 0;
  GtkWidget* spinner = perSecond > 0 ? gtk_drawing_area_new() : gtk_spinner_new();
  gtk_widget_set_size_request(spinner, 16, 16);
  if (perSecond > 0) {
    g_signal_connect(spinner, "draw", G_CALLBACK(drawArc), nullptr);
    g_timeout_add(1000 / perSecond, turnArc, spinner);
  }
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Working…"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), spinner, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(win), row);
  gtk_widget_show_all(win);
  if (perSecond <= 0) gtk_spinner_start(GTK_SPINNER(spinner));
  g_unix_signal_add(SIGUSR1, tellFrames, nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  gtk_main();
  return 0;
}
