// Text-map repair of a 200-page PDF that cairo draws with Noto Sans CJK JP,
// CJK glyphs shown without their text so its maps give radicals, beside
// `qpdf --check` of the same file (which also reads every object). Goal:
// the repair under 25 ms and at most half of qpdf's time.
//
// Also: reading every object of a crafted file whose entries point into one
// another (each object's literal string holds the next object whole), which
// unbounded parses would step over quadratically; its bytes scanned per file
// byte stay at most 1.
#include <benchmark/benchmark.h>
#include <cairo/cairo-pdf.h>
#include <cairo/cairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ruvo/internal/darwin/ideographs.h"
#include "ruvo/pdf.h"

namespace {

cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int n) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
  return CAIRO_STATUS_SUCCESS;
}

const std::string& Document() {
  static const std::string doc = [] {
    std::string out;
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(appendTo, &out, 612, 792);
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, "Noto Sans CJK JP", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    // Ideographs whose glyphs radicals share, and others, line after line.
    const char* line = "人一口大女子山川日月木水火土金言手心力工 漢字の表示と検索 Latin text";
    for (int page = 0; page < 200; page++) {
      for (int row = 0; row < 40; row++) {
        cairo_glyph_t* glyphs = nullptr;
        int n = 0;
        cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 36, 40 + row * 18, line, -1, &glyphs, &n,
                                         nullptr, nullptr, nullptr);
        cairo_show_glyphs(cr, glyphs, n);
        cairo_glyph_free(glyphs);
      }
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(s);
    cairo_surface_destroy(s);
    return out;
  }();
  return doc;
}

std::unique_ptr<ruvo::RadicalTable> fontLookup(const std::string& font, const std::vector<uint32_t>& cps) {
  return ruvo::darwin::RadicalIdeographs(font, cps);
}

void BM_Repair(benchmark::State& state) {
  const std::string& doc = Document();
  size_t grown = 0;
  for (auto _ : state) {
    auto out = ruvo::fixPDFTextMaps(doc, fontLookup);
    if (!out.ok()) {
      state.SkipWithError(out.error().Message().c_str());
      return;
    }
    grown = out->size() - doc.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(doc.size());
  state.counters["appended"] = static_cast<double>(grown);
}
BENCHMARK(BM_Repair)->Unit(benchmark::kMillisecond);

void BM_QpdfCheck(benchmark::State& state) {
  char path[] = "/tmp/pdf-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  close(fd);
  std::ofstream(path, std::ios::binary) << Document();
  const std::string cmd = std::string("qpdf --check '") + path + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("qpdf --check failed");
      break;
    }
  }
  unlink(path);
}
BENCHMARK(BM_QpdfCheck)->Unit(benchmark::kMillisecond);

// "1 0 obj (2 0 obj (3 0 obj ... () endobj) endobj) endobj" with an entry
// for each object.
std::string NestedObjects(int n) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (int k = 1; k <= n; k++) {
    at.push_back(out.size());
    out += std::to_string(k) + " 0 obj (";
  }
  out += ")";
  for (int k = 1; k <= n; k++) out += " endobj)";
  out.back() = '\n';
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t a : at) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", a);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(n + 1) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

void BM_NestedObjects(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string doc = NestedObjects(n);
  uint64_t scanned = 0;
  for (auto _ : state) {
    auto f = ruvo::readPDF(doc);
    if (!f.ok()) {
      state.SkipWithError(f.error().Message().c_str());
      return;
    }
    for (int k = 1; k <= n; k++) benchmark::DoNotOptimize(f->object(k, 0).ok());
    scanned = f->scanned;
  }
  state.counters["bytes"] = static_cast<double>(doc.size());
  state.counters["scanned_per_byte"] = static_cast<double>(scanned) / static_cast<double>(doc.size());
}
BENCHMARK(BM_NestedObjects)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
