// Menus on a real display (Xvfb): a 30-item pop-up with submenus from the
// framework's snapshot to a mapped menu, the main menu of 1,000 items, and
// one live item update, each beside the same menus made with direct GTK
// calls. Goals: pop-up under 16 ms; within 1.5x of GTK; an update under
// 20 us per native item.
#include <gtk/gtk.h>

#include <benchmark/benchmark.h>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/menu.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"

namespace {

using namespace ruvo::darwin;
namespace rp = ruvo::platform;

using Quiet = testkit::platform::QuietAppHandler;

// One back end for the program, on the Xvfb display.
testkit::darwin::Backend* backend() {
  // The static is set once, on the first call, and a failure stays: without a display or after a
  // failed Init it holds null for the whole run, and each benchmark here that asks for it skips
  // itself.
  static testkit::darwin::Backend* b = [] {
    if (!testkit::display::Shared().Ok()) return static_cast<testkit::darwin::Backend*>(nullptr);
    auto* be = new testkit::darwin::Backend;
    // Static because Init is given its address and the back end outlives this lambda.
    static Quiet h;
    if (be->Init(&h, {})) return static_cast<testkit::darwin::Backend*>(nullptr);
    return be;
  }();
  return b;
}

std::shared_ptr<rp::MenuItem> item(int64_t id, std::string label, std::string accel) {
  auto i = std::make_shared<rp::MenuItem>();
  i->ID = id;
  i->Label = std::move(label);
  i->Accelerator = std::move(accel);
  return i;
}

// n items, every tenth a submenu of ten (one level deep).
std::shared_ptr<rp::Menu> menuOf(int64_t first, int n, bool top = true) {
  auto m = std::make_shared<rp::Menu>();
  for (int i = 0; i < n; i++) {
    // IDs run on from first, and every third item has a shortcut whose letter wraps after z: item
    // 3 gets d, item 27 gets b (27 % 26 = 1).
    auto it = item(first + i, "Item " + std::to_string(i), i % 3 == 0 ? "CmdOrCtrl+Shift+" + std::string(1, 'a' + i % 26) : "");
    // The nested call passes top as false. Without that test its own item 9 would ask for another
    // submenu, and the recursion would not end.
    if (i % 10 == 9 && top) {
      it->Type = rp::MenuItemType::Submenu;
      // The factor 100 keeps submenu IDs clear of the parents' for the call used here: menuOf(1,
      // 30) numbers the top level 1 to 30 and the submenus 190 to 199, 290 to 299 and 390 to 399.
      // That makes 60 items in all.
      it->Submenu = menuOf(first * 100 + i * 10, 10, false);
    }
    m->Items.push_back(it);
  }
  return m;
}

// Shared by both pop-up benchmarks, so they wait for the same event. The first loop may block in
// the main context until the menu is mapped; the second runs what is already pending after the
// popdown and returns once nothing is left.
void mapAndClose(GtkWidget* menu) {
  GdkRectangle at{200, 200, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  while (!gtk_widget_get_mapped(menu)) g_main_context_iteration(nullptr, TRUE);
  gtk_menu_popdown(GTK_MENU(menu));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void PopUp30Ruvo(benchmark::State& state) {
  if (!backend()) return state.SkipWithError("no Xvfb");
  auto snap = menuOf(1, 30);
  for (auto _ : state) {
    withPool([&] {
      int64_t owner = newOwner();
      id m = buildMenu(snap.get(), "", owner);
      id first = sendID(m, "itemAtIndex:", int64_t{0});
      // The GTK menu is reached through its first item's parent widget, so the snapshot must hold
      // at least one item.
      auto* shell = gtk_widget_get_parent(static_cast<GtkWidget*>(compat::appkit::MenuItemWidget(first)));
      mapAndClose(shell);
      dropOwner(owner);
    });
    // Work left over by the drop is run within the same iteration, so it counts towards this menu
    // and not the next one.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}
BENCHMARK(PopUp30Ruvo)->Unit(benchmark::kMillisecond);

// Builds the same shape as menuOf: every third item has a shortcut and every tenth a submenu of
// ten. Depth 1 stops the nesting there.
GtkWidget* gtkMenu(int n, int depth) {
  GtkWidget* m = gtk_menu_new();
  for (int i = 0; i < n; i++) {
    std::string label = "Item " + std::to_string(i);
    GtkWidget* it = gtk_menu_item_new_with_label(label.c_str());
    if (i % 3 == 0)
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(it))), 'a' + i % 26,
                                static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    if (i % 10 == 9 && depth == 0) gtk_menu_item_set_submenu(GTK_MENU_ITEM(it), gtkMenu(10, 1));
    gtk_widget_show(it);
    gtk_menu_shell_append(GTK_MENU_SHELL(m), it);
  }
  return m;
}

void PopUp30Gtk(benchmark::State& state) {
  if (!backend()) return state.SkipWithError("no Xvfb");
  for (auto _ : state) {
    GtkWidget* m = gtkMenu(30, 0);
    // Takes over the floating reference, so the widget outlives gtk_widget_destroy and is freed by
    // the unref after it.
    g_object_ref_sink(m);
    mapAndClose(m);
    gtk_widget_destroy(m);
    g_object_unref(m);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}
BENCHMARK(PopUp30Gtk)->Unit(benchmark::kMillisecond);

// Ten top-level submenus of 99 items each: 1,000 items.
std::shared_ptr<rp::Menu> mainMenu() {
  // The count is 10 top items plus 10 * 99 children. Child IDs step by 100 per menu, so the 99
  // items of one menu never run into the next: menu 3, item 5 is 200305.
  auto m = std::make_shared<rp::Menu>();
  for (int t = 0; t < 10; t++) {
    auto top = item(100000 + t, "Menu " + std::to_string(t), "");
    top->Type = rp::MenuItemType::Submenu;
    top->Submenu = std::make_shared<rp::Menu>();
    for (int i = 0; i < 99; i++)
      top->Submenu->Items.push_back(item(200000 + t * 100 + i, "Item " + std::to_string(i), i % 3 == 0 ? "CmdOrCtrl+K" : ""));
    m->Items.push_back(top);
  }
  return m;
}

void SetApplicationMenu1000Ruvo(benchmark::State& state) {
  if (!backend()) return state.SkipWithError("no Xvfb");
  auto snap = mainMenu();
  // The snapshot is built once, before the loop, so only handing it to the back end is timed.
  for (auto _ : state) backend()->SetApplicationMenu(snap);
  backend()->SetApplicationMenu(nullptr);
}
BENCHMARK(SetApplicationMenu1000Ruvo)->Unit(benchmark::kMillisecond);

void SetApplicationMenu1000Gtk(benchmark::State& state) {
  if (!backend()) return state.SkipWithError("no Xvfb");
  GtkWidget* bar = nullptr;
  for (auto _ : state) {
    // The previous bar is torn down inside the timed loop, so every iteration but the first pays
    // for a replacement. The last bar is freed after the loop.
    if (bar) {
      gtk_widget_destroy(bar);
      g_object_unref(bar);
    }
    bar = gtk_menu_bar_new();
    g_object_ref_sink(bar);
    for (int t = 0; t < 10; t++) {
      std::string label = "Menu " + std::to_string(t);
      GtkWidget* top = gtk_menu_item_new_with_label(label.c_str());
      GtkWidget* sub = gtk_menu_new();
      for (int i = 0; i < 99; i++) {
        std::string l = "Item " + std::to_string(i);
        GtkWidget* it = gtk_menu_item_new_with_label(l.c_str());
        if (i % 3 == 0)
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(it))), 'k', GDK_CONTROL_MASK);
        gtk_widget_show(it);
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), it);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
      gtk_widget_show(top);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
  }
  gtk_widget_destroy(bar);
  g_object_unref(bar);
}
BENCHMARK(SetApplicationMenu1000Gtk)->Unit(benchmark::kMillisecond);

// One item shown in the main menu: a label, shortcut and state change.
void UpdateMenuItemPerNative(benchmark::State& state) {
  if (!backend()) return state.SkipWithError("no Xvfb");
  auto snap = mainMenu();
  backend()->SetApplicationMenu(snap);
  // A copy, so the edits below leave the snapshot alone while the ID, 200305, still names the item
  // in the menu that was set.
  rp::MenuItem u = *snap->Items[3]->Submenu->Items[5];
  int n = 0;
  for (auto _ : state) {
    // The label alternates on every pass, while Enabled, read after the increment, changes on
    // every second one: from n = 0 it goes false, true, true, false and then repeats.
    u.Label = (n++ & 1) ? "Renamed" : "Item 5";
    u.Enabled = n & 2;
    backend()->UpdateMenuItem(u);
  }
  backend()->SetApplicationMenu(nullptr);
}
BENCHMARK(UpdateMenuItemPerNative)->Unit(benchmark::kMicrosecond);

}  // namespace
