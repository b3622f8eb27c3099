// Another application's drop target for end-to-end tests: a small GTK
// window that takes drags of files and writes what it saw, one line at a
// time, to the log named by its first argument.
//
// usage: nadro-droptarget LOG MODE DIR X Y
//   MODE "uris": takes drops that offer text/uri-list and reads that list;
//   MODE "save": takes drops that offer XdndDirectSave0 and has the source
//   save the file into DIR under the name the source proposes (a name with a
//   "/" in it, "." or ".." is refused), as a file manager does.
// The window is undecorated, 240 by 200 pixels, kept above the others and
// placed at X, Y on the screen.
//
// Log lines: "ready <window id> <x>,<y>" once the window is mapped and GTK
// has it where it is on the screen (x,y: GTK's idea of its position); before
// that, "placed <x>,<y> while GTK has <x>,<y>" while the two differ. "xdnd
// <message> <source window>" for each XDND enter, leave and drop as it
// arrives, and for the first position after an enter (with the pointer's
// root "x,y"); "offered <type> ..." for the first motion of each drag; then
// for a drop "name <name>" (save), "data <type> <bytes with \r and \n written
// out>" and "finish ok" or "finish failed".
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct target {
  std::string mode, dir;
  FILE* log = nullptr;
  bool offeredLogged = false;
  guint dropTime = 0;
  int settleTicks = 0;
};
target t;

void line(const std::string& s) {
  fputs((s + "\n").c_str(), t.log);
  fflush(t.log);
}

const char* wanted() { return t.mode == "save" ? "XdndDirectSave0" : "text/uri-list"; }

bool offers(GdkDragContext* ctx, const char* type) {
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
    bool same = std::string(name) == type;
    g_free(name);
    if (same) return true;
  }
  return false;
}

gboolean motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!t.offeredLogged) {
    t.offeredLogged = true;
    std::string s = "offered";
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
      s += std::string(" ") + name;
      g_free(name);
    }
    line(s);
  }
  gdk_drag_status(ctx, offers(ctx, wanted()) ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  return TRUE;
}

void leave(GtkWidget*, GdkDragContext*, guint, gpointer) { t.offeredLogged = false; }

// The XDND messages as they reach this client, before GTK reads them: an
// enter, the first position after it, a leave and a drop, with the source's
// window (and for a position the pointer on the root).
GdkFilterReturn xdndMessages(GdkXEvent* xev, GdkEvent*, gpointer) {
  static bool positioned = false;
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != ClientMessage) return GDK_FILTER_CONTINUE;
  gchar* name = XGetAtomName(e->xclient.display, e->xclient.message_type);
  std::string type = name ? name : "";
  if (name) XFree(name);
  if (type.rfind("Xdnd", 0) != 0) return GDK_FILTER_CONTINUE;
  const unsigned long src = static_cast<unsigned long>(e->xclient.data.l[0]);
  if (type == "XdndPosition") {
    if (positioned) return GDK_FILTER_CONTINUE;
    positioned = true;
    const long at = e->xclient.data.l[2];
    line("xdnd " + type + " " + std::to_string(src) + " " + std::to_string((at >> 16) & 0xffff) + "," +
         std::to_string(at & 0xffff));
    return GDK_FILTER_CONTINUE;
  }
  positioned = false;
  line("xdnd " + type + " " + std::to_string(src));
  return GDK_FILTER_CONTINUE;
}

bool plainName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

gboolean drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  t.dropTime = time;
  t.offeredLogged = false;
  if (!offers(ctx, wanted())) {
    line("finish failed");
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  if (t.mode == "save") {
    // The source names the file in a property of its window; the answer is
    // the URI to save to, written back into that property.
    GdkWindow* src = gdk_drag_context_get_source_window(ctx);
    GdkAtom xds = gdk_atom_intern_static_string("XdndDirectSave0");
    GdkAtom type;
    gint format = 0, len = 0;
    guchar* data = nullptr;
    std::string name;
    if (gdk_property_get(src, xds, GDK_NONE, 0, 4096, FALSE, &type, &format, &len, &data)) {
      name.assign(reinterpret_cast<char*>(data), static_cast<size_t>(len));
      g_free(data);
    }
    line("name " + name);
    if (!plainName(name)) {
      line("finish failed");
      gtk_drag_finish(ctx, FALSE, FALSE, time);
      return TRUE;
    }
    gchar* uri = g_filename_to_uri((t.dir + "/" + name).c_str(), nullptr, nullptr);
    std::string u = uri ? uri : "";
    g_free(uri);
    gdk_property_change(src, xds, gdk_atom_intern_static_string("text/plain"), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(u.data()), static_cast<gint>(u.size()));
    gdk_display_flush(gdk_display_get_default());
  }
  gtk_drag_get_data(w, ctx, gdk_atom_intern(wanted(), FALSE), time);
  return TRUE;
}

void received(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sd, guint, guint, gpointer) {
  int n = gtk_selection_data_get_length(sd);
  const guchar* d = gtk_selection_data_get_data(sd);
  std::string text = n > 0 ? std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n)) : "";
  std::string shown;
  for (char c : text) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  line(std::string("data ") + wanted() + " " + shown);
  // A save succeeded when the source answers "S"; a list when it is there.
  bool ok = t.mode == "save" ? text == "S" : n > 0;
  line(ok ? "finish ok" : "finish failed");
  gtk_drag_finish(ctx, ok, FALSE, t.dropTime);
}

// GTK finds the widget under a drag from the pointer's root position less
// the window's position as GTK last heard it from the window manager. Right
// after mapping that can still be where the frame first was (seen: 0,0 for
// a window shown at 0,260), and then every drag over the window misses it
// and is refused. So the window is ready only once GTK's position is the
// window's place on the screen; while they differ the window manager is
// asked to confirm the place, which it answers with a configure event.
gboolean settle(gpointer data) {
  GdkWindow* w = gtk_widget_get_window(static_cast<GtkWidget*>(data));
  if (!w) return G_SOURCE_CONTINUE;
  int gx = 0, gy = 0, sx = 0, sy = 0;
  gdk_window_get_position(w, &gx, &gy);
  gdk_window_get_origin(w, &sx, &sy);
  if (gx == sx && gy == sy) {
    line("ready " + std::to_string(GDK_WINDOW_XID(w)) + " " + std::to_string(gx) + "," + std::to_string(gy));
    return G_SOURCE_REMOVE;
  }
  if (t.settleTicks++ % 10 == 0) {
    line("placed " + std::to_string(sx) + "," + std::to_string(sy) + " while GTK has " + std::to_string(gx) + "," +
         std::to_string(gy));
    gdk_window_move(w, sx, sy);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s LOG MODE DIR X Y\n", argv[0]);
    return 2;
  }
  t.log = fopen(argv[1], "a");
  t.mode = argv[2];
  t.dir = argv[3];
  if (!t.log || (t.mode != "uris" && t.mode != "save")) {
    fprintf(stderr, "%s: cannot open %s or unknown mode %s\n", argv[0], argv[1], argv[2]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  // Ahead of GDK's own filters, which take the XDND messages for themselves.
  gdk_window_add_filter(nullptr, xdndMessages, nullptr);
  gtk_init(nullptr, nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drop target");
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(win), 240, 200);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[4]), atoi(argv[5]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), area);
  // No target list: the handlers below look at what each drag offers.
  gtk_drag_dest_set(area, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_set_track_motion(area, TRUE);
  g_signal_connect(area, "drag-motion", G_CALLBACK(motion), nullptr);
  g_signal_connect(area, "drag-leave", G_CALLBACK(leave), nullptr);
  g_signal_connect(area, "drag-drop", G_CALLBACK(drop), nullptr);
  g_signal_connect(area, "drag-data-received", G_CALLBACK(received), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     g_timeout_add(20, settle, w);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
