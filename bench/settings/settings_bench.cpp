// One frame of the settings sheet's General section (language, sounds and
// the speech groups with the system voice choice) on a 900 × 700 window at
// scale 1/16, where the pixels cost next to nothing: the build and layout
// of the sheet. The voices are espeak-ng's, listed through the platform
// layer as the app does.
//
// Reported, as medians over the run:
//   frame_ms       one frame of the open sheet (build, layout, a token paint)
//   builds         view builds per frame (at least 1: every frame builds)
//   listings       how often the sheet asked for the voices (once per
//                  opening: 1 however many frames run)
//   voices         how many voices the choice holds
//   gtk_ms         the outside reference: a GtkComboBoxText filled with the
//                  same grouped voice names (a heading per language) and
//                  size-requested; 0 when no display is available
//   ratio          frame_ms / gtk_ms.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/update_runner.h"
#include "bench/common/latency.h"
#include "internal/logic/sound.h"
#include "internal/logic/terminal_prefs.h"
#include "internal/logic/window_glass.h"
#include "internal/platform/speech/speech.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/settings/sheet.h"
#include "ruvo/ui/headless.h"
#include "ruvo/uipost.h"

namespace {

namespace ui = ruvo::ui;
namespace settings = nadro::screens::settings;
namespace speech = nadro::platform::speech;
namespace logic = nadro::logic;

// The voices grouped as the sheet groups them: per language tag ("_"
// becomes "-"), tags in byte order.
std::map<std::string, std::vector<std::string>> grouped(const std::vector<speech::Voice>& voices) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& v : voices) {
    std::string tag = v.Lang;
    std::replace(tag.begin(), tag.end(), '_', '-');
    out[tag].push_back(v.Name);
  }
  return out;
}

void BM_GeneralSectionFrame(benchmark::State& state) {
  auto backend = speech::NewBackend();
  std::vector<speech::Voice> voices = backend ? backend->Voices() : std::vector<speech::Voice>{};

  logic::MemoryStorage kv;
  auto themes = settings::NewThemeStore(kv);
  auto term = logic::NewTerminalPrefsStore(kv);
  auto glass = logic::NewWindowGlassStore(kv);
  auto prefs = settings::NewSpeechPrefsStore(kv, nullptr);
  auto engine = logic::NewSoundEngine(kv, nullptr, {});
  auto sound = settings::SoundPrefOf(*engine);
  int listings = 0;
  settings::Deps d;
  d.Themes = themes.get();
  d.Terminal = term.get();
  d.Glass = glass.get();
  d.Speech = prefs.get();
  d.Sound = sound.get();
  d.SpeechVoices = [&] {
    listings++;
    return voices;
  };
  // The window's runner, posting to the main loop as the sheet's own did.
  auto runner = base::UpdateRunner(ruvo::PostUpdate());
  d.Runner = runner.get();
  settings::Sheet sheet(std::move(d));
  sheet.OpenAt("general");
  int builds = 0;
  auto t = ui::NewTester(
      [&](ui::Context& c) {
        builds++;
        sheet.View(c);
      },
      900, 700);
  t->h->scale = 1.0f / 16;
  for (int i = 0; i < 5; i++) t->Frame();  // text laid out and cached

  builds = 0;
  std::vector<double> frames, gtk;
  bool display = gtk_init_check(nullptr, nullptr);
  auto groups = grouped(voices);
  for (auto _ : state) {
    frames.push_back(benchcommon::MillisOf([&] { t->Frame(); }));
    if (display)
      gtk.push_back(benchcommon::MillisOf([&] {
        GtkWidget* combo = gtk_combo_box_text_new();
        g_object_ref_sink(combo);
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), "Auto (by language)");
        for (const auto& [tag, names] : groups) {
          gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), tag.c_str());
          for (const auto& n : names) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), n.c_str());
        }
        GtkRequisition min, nat;
        gtk_widget_get_preferred_size(combo, &min, &nat);
        benchmark::DoNotOptimize(nat.width);
        g_object_unref(combo);
      }));
  }
  double f = benchcommon::Median(frames), g = benchcommon::Median(gtk);
  state.counters["frame_ms"] = f;
  state.counters["listings"] = listings;
  state.counters["builds"] = double(builds) / double(frames.size());
  state.counters["voices"] = double(voices.size());
  state.counters["gtk_ms"] = g;
  state.counters["ratio"] = g > 0 ? f / g : 0;
}
BENCHMARK(BM_GeneralSectionFrame)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
