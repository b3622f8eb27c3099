// The editing model of a large text area: 1 MB of text in 10,000
// paragraphs. A keystroke at the end (the edit with its undo record, and
// with the hand-over of the text to a bound string as the value-input step
// does it), a 100 KB paste in the middle, and loading the text, in plain
// mode over a string and in snapshot mode over a TextBuffer's rope.
// Layout and painting of the area are measured with the area's renderer.
#include <benchmark/benchmark.h>

#include <string>

#include "ruvo/ui/editor.h"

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
  base::Clock::time_point t{};
  ed.now = [&t] { return t += std::chrono::seconds(1); };
  std::string bound = bigText();
  int n = 0;
  for (auto _ : state) {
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

}  // namespace

