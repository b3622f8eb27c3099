// The outside reference of the full-frame bench: a VteTerminal filling a
// GtkOffscreenWindow of 1440 × 900 points, drawn by
// gtk_widget_draw into a 2880 × 1800 cairo surface (scale 2) after
// vte_terminal_feed of the same changed screens. Only the draw is timed;
// the feed is processed before it. Needs a display (DISPLAY).
//
// Reported: frame_ms, the median draw.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <vte/vte.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/common/latency.h"

std::string fullFrameScreen(int rows, int cols, int round);

namespace {

void BM_VteFullFrame(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display");
    return;
  }
  GtkWidget* win = gtk_offscreen_window_new();
  GtkWidget* vte = vte_terminal_new();
  VteTerminal* t = VTE_TERMINAL(vte);
  // 11 pixels, as the bench's 11-point font at 1 pixel per point.
  PangoFontDescription* fd = pango_font_description_from_string("DejaVu Sans Mono");
  pango_font_description_set_absolute_size(fd, 11 * PANGO_SCALE);
  vte_terminal_set_font(t, fd);
  pango_font_description_free(fd);
  gtk_widget_set_size_request(vte, 1440, 900);
  gtk_container_add(GTK_CONTAINER(win), vte);
  gtk_widget_show_all(win);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  bool changed = false;
  g_signal_connect(vte, "contents-changed", G_CALLBACK(+[](VteTerminal*, gpointer p) { *static_cast<bool*>(p) = true; }),
                   &changed);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2880, 1800);
  cairo_surface_set_device_scale(surface, 2, 2);
  std::vector<double> ms;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    changed = false;
    const std::string s =
        fullFrameScreen(int(vte_terminal_get_row_count(t)), int(vte_terminal_get_column_count(t)), round++);
    vte_terminal_feed(t, s.data(), gssize(s.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!changed && std::chrono::steady_clock::now() < deadline) gtk_main_iteration_do(FALSE);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(vte, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["frame_ms"] = benchcommon::Median(ms);
  state.counters["cols"] = vte_terminal_get_column_count(t);
  state.counters["rows"] = vte_terminal_get_row_count(t);
  cairo_surface_destroy(surface);
  gtk_widget_destroy(win);
}
BENCHMARK(BM_VteFullFrame)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
