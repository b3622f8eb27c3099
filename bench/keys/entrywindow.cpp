// The outside reference of the composer's key-to-pixels bench: GTK's own
// text entry, a GtkEntry at the bottom of a w×h window titled "entry
// window" at the screen's top left, with the keyboard focus. Once the entry
// is drawn it prints its box in window pixels ("x y w h") on standard output.
// Runs until killed. With NADRO_ENTRY_KEY_TRACE set to a file's path, each
// key press reaching the window appends "key <CLOCK_MONOTONIC ns>" to it.
//
// usage: bench_keys_entrywindow <width> <height>
#include <gtk/gtk.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Prints the entry's box after its first draw, then disconnects itself.
gboolean drawn(GtkWidget* entry, cairo_t*, gpointer) {
  GtkAllocation a;
  gtk_widget_get_allocation(entry, &a);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(entry, gtk_widget_get_toplevel(entry), 0, 0, &x, &y);
  std::printf("%d %d %d %d\n", x, y, a.width, a.height);
  std::fflush(stdout);
  g_signal_handlers_disconnect_by_func(entry, reinterpret_cast<gpointer>(drawn), nullptr);
  return FALSE;
}

FILE* trace = nullptr;

gboolean pressed(GtkWidget*, GdkEventKey*, gpointer) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::fprintf(trace, "key %lld\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
  std::fflush(trace);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  int w = argc > 2 ? std::atoi(argv[1]) : 0, h = argc > 2 ? std::atoi(argv[2]) : 0;
  if (w <= 0 || h <= 0) {
    std::fprintf(stderr, "usage: %s <width> <height>\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "entrywindow: no display\n");
    return 1;
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "entry window");
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_box_pack_end(GTK_BOX(box), entry, FALSE, FALSE, 8);
  gtk_container_add(GTK_CONTAINER(win), box);
  g_signal_connect_after(entry, "draw", G_CALLBACK(drawn), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (const char* path = std::getenv("NADRO_ENTRY_KEY_TRACE"); path && *path && (trace = std::fopen(path, "w")))
    g_signal_connect(win, "key-press-event", G_CALLBACK(pressed), nullptr);
  gtk_widget_show_all(win);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
