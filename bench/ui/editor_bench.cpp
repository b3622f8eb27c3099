// The editing model of a large text area: 1 MB of text in 10,000
// paragraphs. A keystroke at the end (the edit with its undo record, and
// with the hand-over of the text to a bound string as the value-input step
// does it), a 100 KB paste in the middle, and loading the text, in plain
// mode over a string and in snapshot mode over a TextBuffer's rope.
// In a window of 1440 × 900 points at scale 2 with the real text engine: a
// keystroke at the end of that text area (routing, value-input step,
// paragraph layout, paint), its edit and layout alone, a 100 KB paste in the
// middle, and the load with the first frame. Outside reference in the same
// run: Pango laying out a paragraph of the same text and drawing it with
// cairo.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "ruvo/ui/editor.h"
#include "ruvo/ui/editor_client.h"
#include "ruvo/ui/headless.h"
#include "ruvo/ui/internal.h"

namespace {

using namespace ruvo::ui;

// 10,000 paragraphs of about 100 bytes: 1 MB.
const std::string& bigText() {
  static const std::string text = [] {
    std::string s;
    const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
    for (int p = 0; p < 10000; p++) {
      if (p) s += '\n';
      size_t start = s.size();
      for (int w = 0; s.size() - start < 99; w++) s += words[(p + w) % 8];
      s.resize(start + 99);
    }
    return s;
  }();
  return text;
}

void load(editor& ed, bool snapshot, TextBuffer& tb) {
  if (snapshot) {
    tb.Set(bigText());
    ed.document = &tb;
    ed.loadBuffer(tb.Snapshot());
  } else {
    ed.setText(bigText());
  }
  ed.multiline = true;
  ed.caret = ed.anchor = ed.length();
}

void BM_Load(benchmark::State& state) {
  bool snapshot = state.range(0);
  for (auto _ : state) {
    editor ed;
    TextBuffer tb;
    load(ed, snapshot, tb);
    benchmark::DoNotOptimize(ed.buf.n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bigText().size()));
}
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->ArgName("snapshot")->Unit(benchmark::kMillisecond);

// Keys a second apart, so each opens an undo step; a letter and Backspace
// in turn keep the text at its size.
void BM_KeystrokeAtEnd(benchmark::State& state) {
  bool snapshot = state.range(0), handOver = state.range(1);
  editor ed;
  TextBuffer tb;
  load(ed, snapshot, tb);
  base::FakeClock clock;
  ed.clock = &clock;
  std::string bound = bigText();
  int n = 0;
  for (auto _ : state) {
    clock.Advance(std::chrono::seconds(1));
    if (n++ % 2) {
      ed.key(nullptr, nullptr, 0, ruvo::platform::keys::Backspace, "", 0, false);
    } else {
      ed.insert("x");
    }
    if (handOver && !ed.equals(bound)) bound = ed.String();
    benchmark::DoNotOptimize(ed.buf.version);
  }
}
BENCHMARK(BM_KeystrokeAtEnd)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->ArgNames({"snapshot", "string"})
    ->Unit(benchmark::kMicrosecond);

void BM_PasteInTheMiddle(benchmark::State& state) {
  bool snapshot = state.range(0);
  std::string paste = bigText().substr(0, 100 * 1024);
  for (auto _ : state) {
    state.PauseTiming();
    editor ed;
    TextBuffer tb;
    load(ed, snapshot, tb);
    ed.caret = ed.anchor = ed.length() / 2;
    state.ResumeTiming();
    ed.insert(paste);
    benchmark::DoNotOptimize(ed.buf.version);
  }
}
BENCHMARK(BM_PasteInTheMiddle)->Arg(0)->Arg(1)->ArgName("snapshot")->Unit(benchmark::kMicrosecond);

constexpr int kW = 1440, kH = 900;
constexpr float kScale = 2;

// A window holding one text area filling it, bound to a string or to a
// TextBuffer, focused.
struct Window {
  std::string text;
  TextBuffer doc;
  bool snapshot;
  std::unique_ptr<Tester> t;
  node* area = nullptr;
  bool focused = false;

  // Runs frames frames (the second shows the focus the first asked for).
  explicit Window(bool snap, int frames = 2) : snapshot(snap) {
    if (snapshot) {
      doc.Set(bigText());
    } else {
      text = bigText();
    }
    t = NewTester([this](Context& c) { view(c); }, kW, kH);
    t->h->scale = kScale;
    ruvo::platform::SurfaceEvent focus;
    focus.Kind = ruvo::platform::SurfaceEventKind::Focus;
    t->Event(focus);
    for (int i = 0; i < frames; i++) t->Frame();
  }
  void view(Context& c) {
    Element e = (snapshot ? TextAreaBase(c, &doc) : TextAreaBase(c, &text)).Width(kW).Height(kH).Padding({8});
    if (!focused) e.Focus();
    focused = true;
    area = nodeOf(e);
  }
  editor& ed() { return *area->st->editor; }
  void send(ruvo::platform::SurfaceEvent e) { t->Event(e); }
  // A typed letter, or the letter before the caret deleted, as the input
  // method sends them.
  void type(bool letter) {
    ruvo::platform::SurfaceEvent e;
    e.Kind = ruvo::platform::SurfaceEventKind::TextInsert;
    if (letter) {
      e.Text = "x";
    } else {
      e.Replace = true;
      int64_t u = ed().buf.units;
      e.From = u - 1;
      e.To = u;
    }
    send(e);
  }
};

// One keystroke and the frame that shows it; a letter and its deletion in
// turn.
void BM_WindowKeystroke(benchmark::State& state) {
  Window w(state.range(0));
  int n = 0;
  uint64_t v = w.ed().buf.version;
  for (auto _ : state) {
    w.type(n++ % 2 == 0);
    w.t->Frame();
  }
  // Every keystroke edited the text.
  state.counters["edits"] = double(w.ed().buf.version - v) / double(n);
  state.counters["paragraphs"] = double(w.ed().buf.paras.size());
  state.counters["laid"] = double(w.ed().area->laid);
}
BENCHMARK(BM_WindowKeystroke)->Arg(0)->Arg(1)->ArgName("snapshot")->Unit(benchmark::kMillisecond);

// The keystroke's edit and the area's layout, without routing and paint.
void BM_WindowEditAndLayout(benchmark::State& state) {
  Window w(state.range(0));
  editor& ed = w.ed();
  node* n = w.area;
  float cw = n->w - 16, ch = n->h - 16;
  int k = 0;
  for (auto _ : state) {
    if (k++ % 2) {
      ed.key(nullptr, nullptr, 0, ruvo::platform::keys::Backspace, "", 0, false);
    } else {
      ed.insert("x");
    }
    layoutInput(n, cw, ch);
    benchmark::DoNotOptimize(ed.area->scroll);
  }
}
BENCHMARK(BM_WindowEditAndLayout)->Arg(0)->Arg(1)->ArgName("snapshot")->Unit(benchmark::kMicrosecond);

// A 100 KB paste in the middle and the frame that shows it.
void BM_WindowPaste(benchmark::State& state) {
  std::string paste = bigText().substr(0, 100 * 1024);
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<Window>(state.range(0));
    w->ed().caret = w->ed().anchor = w->ed().length() / 2;
    w->t->h->clipboard = paste;
    state.ResumeTiming();
    // The Edit command as the editor runs it between frames, handing the
    // change to the binding (its key comes through the window's key routing).
    w->ed().command(nullptr, "paste");
    if (w->ed().client) w->ed().client->publish();
    w->t->Frame();
    state.PauseTiming();
    state.counters["grew"] = double(w->ed().buf.byteLen() - int64_t(bigText().size()));
    w.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowPaste)->Arg(0)->Arg(1)->ArgName("snapshot")->Unit(benchmark::kMillisecond);

// Loading the text into a new window and its first frame.
void BM_WindowFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    auto w = std::make_unique<Window>(state.range(0), 1);
    benchmark::DoNotOptimize(w->area);
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowFirstFrame)->Arg(0)->Arg(1)->ArgName("snapshot")->Unit(benchmark::kMillisecond);

// Pango lays out the last paragraph of the text, changed by one letter as a
// keystroke changes it, at the area's width, and cairo draws it at scale 2.
void BM_PangoParagraph(benchmark::State& state) {
  const std::string& all = bigText();
  std::string para = all.substr(all.rfind('\n') + 1);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW * 2, 200);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kScale, kScale);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans 13px");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, (kW - 16) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int n = 0;
  for (auto _ : state) {
    std::string t = n++ % 2 ? para : para + "x";
    pango_layout_set_text(layout, t.data(), int(t.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_move_to(cr, 8, 8);
    pango_cairo_show_layout(cr, layout);
    benchmark::DoNotOptimize(h);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_PangoParagraph)->Unit(benchmark::kMicrosecond);

}  // namespace

