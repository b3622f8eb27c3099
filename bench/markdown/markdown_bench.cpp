// ParseWith on a seeded 1 MB chat transcript beside libcmark-gfm (parse only,
// table, strikethrough, tasklist and autolink) on the same bytes; then the
// hostile inputs on both, at 10k and 100k repetitions (the time ratio of the
// two sizes shows linearity), a 50 MB single line with its peak memory, and
// the peak memory of one parse in a child process over hostile documents.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmark-gfm-extension_api.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "internal/markdown/markdown.h"

namespace md = nadro::markdown;

namespace {

std::string rep(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// A chat-like transcript: replies with headings, lists, tasks, fences,
// tables, links, bare URLs, inline code and math.
std::string transcript(size_t bytes) {
  std::mt19937 rng(42);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const char* words[] = {"the", "build", "fails", "because", "config", "is", "missing", "a", "path", "so", "we",
                         "update", "it", "and", "rerun", "tests", "which", "now", "pass", "on", "linux"};
  auto sentence = [&] {
    std::string s;
    int n = 6 + pick(12);
    for (int i = 0; i < n; i++) {
      if (i) s += ' ';
      switch (pick(30)) {
        case 0: s += "**" + std::string(words[pick(21)]) + "**"; break;
        case 1: s += "*" + std::string(words[pick(21)]) + "*"; break;
        case 2: s += "`src/main.cpp`"; break;
        case 3: s += "[docs](https://example.com/docs/page)"; break;
        case 4: s += "https://github.com/org/repo/pull/123"; break;
        case 5: s += "$$x^2 + y_i$$"; break;
        case 6: s += "~~old~~"; break;
        default: s += words[pick(21)];
      }
    }
    return s + ".";
  };
  std::string out;
  while (out.size() < bytes) {
    switch (pick(9)) {
      case 0: out += "## " + sentence() + "\n\n"; break;
      case 1:
        for (int i = 0, n = 2 + pick(4); i < n; i++) out += "- " + sentence() + "\n";
        out += "\n";
        break;
      case 2:
        for (int i = 0, n = 2 + pick(3); i < n; i++) out += std::string("- [") + (pick(2) ? "x" : " ") + "] " + sentence() + "\n";
        out += "\n";
        break;
      case 3:
        out += "```cpp\nint main() {\n  return run(argc, argv);\n}\n```\n\n";
        break;
      case 4:
        out += "| file | lines | status |\n|:--|--:|:-:|\n";
        for (int i = 0, n = 2 + pick(5); i < n; i++) out += "| `a.cpp` | 12 | ok |\n";
        out += "\n";
        break;
      case 5: out += "$$\n\\sum_{i=1}^n i = \\frac{n(n+1)}{2}\n$$\n\n"; break;
      case 6: out += "1. " + sentence() + "\n2. " + sentence() + "\n\n"; break;
      default: out += sentence() + " " + sentence() + "\n" + sentence() + "\n\n";
    }
  }
  return out;
}

void cmarkParse(const std::string& text) {
  static bool once = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)once;
  cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* e : {"table", "strikethrough", "tasklist", "autolink"})
    cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(e));
  cmark_parser_feed(p, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(p);
  benchmark::DoNotOptimize(doc);
  cmark_node_free(doc);
  cmark_parser_free(p);
}

void ours(const std::string& text) {
  md::Doc d = md::ParseWith(text, false);
  benchmark::DoNotOptimize(d.Blocks.data());
}

const std::string& chat() {
  static const std::string s = transcript(1 << 20);
  return s;
}

void BM_ParseWith_Transcript1MB(benchmark::State& st) {
  for (auto _ : st) ours(chat());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * chat().size()));
}
void BM_CmarkGFM_Transcript1MB(benchmark::State& st) {
  for (auto _ : st) cmarkParse(chat());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * chat().size()));
}
BENCHMARK(BM_ParseWith_Transcript1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkGFM_Transcript1MB)->Unit(benchmark::kMillisecond);

// Hostile inputs by name; n is the repetition count.
std::string hostile(int which, size_t n) {
  switch (which) {
    case 0: return rep(">", n);
    case 1: return rep("- ", n) + "a";
    case 2: return rep("[", n);
    case 3: return rep("]([\n", n / 2);
    case 4: return rep("[a](<b", n / 2);
    case 5: return rep("[ (](", n / 5);
    case 6: return rep("<>", n * 2 / 5);
    case 7: return rep("![", n) + "a" + rep("](u)", n);
    case 8: return rep("*", n) + "a" + rep("*", n);
    case 9: return rep("*a **a ", n);
    case 10: return rep("a* ", n);
    case 11: {
      std::string s;
      for (size_t k = 1; s.size() < n * 4; k++) s += rep("`", k) + "x ";
      return s;
    }
    case 12: {
      std::string s = "a ";
      for (size_t k = 2; s.size() < n * 4; k++) s += rep("$", k) + "x ";
      return s;
    }
    case 13: return "see https://a.com/x" + rep(")", n);
    case 14: return "[" + rep("*a* b ", n) + "](/" + rep("d", 500000) + ")";
    case 15: return rep("[r] ", n) + "\n\n[r]: /" + rep("d", 500000);
    default: return {};
  }
}
const char* const kHostile[] = {"quote_markers", "list_markers", "open_brackets", "close_paren_open",
                                "pointy_unclosed", "space_in_dest", "empty_angles", "nested_images",
                                "star_runs", "alternating_emphasis", "closers_only", "backtick_runs",
                                "dollar_runs", "link_close_parens", "dest_500KB_styles", "ref_500KB_uses"};

void BM_Hostile(benchmark::State& st, bool useCmark) {
  int which = static_cast<int>(st.range(0));
  if (useCmark && which == 15 && st.range(1) > 10000) {
    // cmark-gfm copies the destination into every use: 50 GB here.
    st.SkipWithError("cmark-gfm copies the 500 KB destination per use");
    return;
  }
  std::string in = hostile(which, static_cast<size_t>(st.range(1)));
  st.SetLabel(kHostile[which]);
  for (auto _ : st) {
    if (useCmark) cmarkParse(in);
    else ours(in);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}
void HostileArgs(benchmark::internal::Benchmark* b) {
  for (int w = 0; w < 16; w++)
    for (int n : {10000, 100000}) b->Args({w, n});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_Hostile, ours, false)->Apply(HostileArgs);
BENCHMARK_CAPTURE(BM_Hostile, cmark_gfm, true)->Apply(HostileArgs);

// Peak resident memory while parsing, from the high-water mark the kernel
// keeps (reset before each run).
double peakMB(const std::function<void()>& f) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  f();
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_LongLine50MB(benchmark::State& st, bool useCmark) {
  const size_t n = 50u << 20;
  std::string in;
  switch (st.range(0)) {
    case 0:
      while (in.size() < n) in += "word *em* `c` ";
      st.SetLabel("paragraph");
      break;
    case 1:
      in = "https://a.com/" + rep("a", n);
      st.SetLabel("bare_link");
      break;
    default:
      in = "a|b\n-|-\n" + rep("x|", n / 2);
      st.SetLabel("table_row");
  }
  double peak = 0;
  for (auto _ : st) peak = peakMB([&] { useCmark ? cmarkParse(in) : ours(in); });
  st.counters["peak_MB"] = peak;
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}
BENCHMARK_CAPTURE(BM_LongLine50MB, ours, false)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongLine50MB, cmark_gfm, true)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// The peak memory of f in a fresh child process: the kernel's high-water
// mark above the child's resident size before f (which already holds the
// input), in MB; -1 when the child died.
double childPeakMB(const std::function<void()>& f) {
  int fd[2];
  if (pipe(fd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    auto status = [](const char* key) {
      std::ifstream s("/proc/self/status");
      std::string line;
      while (std::getline(s, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
      return 0.0;
    };
    double before = status("VmRSS:");
    f();
    double peak = status("VmHWM:") - before;
    ssize_t w = write(fd[1], &peak, sizeof peak);
    _exit(w == sizeof peak ? 0 : 1);
  }
  close(fd[1]);
  double peak = -1;
  if (read(fd[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? peak : -1;
}

// Documents made to cost memory: one long table row of one-byte cells,
// nesting (quotes, list items, emphasis), emphasis runs, many small
// blocks (paragraphs, items, formulas, code, quotes), rows and links, and
// one quote holding a long list or table; the size in MB is the second argument
// (5 MB: both parsers need 1-2 GB on some of them).
std::string costly(int which, size_t n) {
  switch (which) {
    case 0: return "a|b\n-|-\n" + rep("x|", n / 2);
    case 1: return rep(">", n) + " a";
    case 2: return rep("- ", n / 2) + "a";
    case 3: return rep("*", n / 2) + "a" + rep("*", n / 2);
    case 4: return "a" + rep("*", n) + "a";
    case 5: return rep("*a **a ", n / 7);
    case 6: return rep("_a_ ", n / 4);
    case 7: return "a|b\n-|-\n" + rep("x|y\n", n / 4);
    case 8: return rep("word\n\n", n / 6);
    case 9: return rep("- a\n", n / 4);
    case 10: return rep("[a](/b) ", n / 8);
    case 11: return rep("$$\nx\n$$\n\n", n / 10);
    case 12: return rep("```\nx\n```\n\n", n / 12);
    case 13: return rep("> a\n\n", n / 5);
    case 14: return rep("> - a\n", n / 6);  // one quote holding one long list
    default: return "> a|b\n> -|-\n" + rep("> x|y\n", n / 6);  // one quote holding one long table
  }
}
const char* const kCostly[] = {"table_row",     "deep_quotes", "deep_lists", "nested_emphasis",
                               "emphasis_run",  "alternating_emphasis", "many_emphases", "table_rows",
                               "paragraphs",    "list_items", "many_links", "math_blocks",
                               "code_blocks",   "quotes",     "quoted_list", "quoted_table"};
constexpr int kCostlyCount = 16;

void BM_PeakMemory(benchmark::State& st, bool useCmark) {
  int which = static_cast<int>(st.range(0));
  std::string in = costly(which, static_cast<size_t>(st.range(1)) << 20);
  st.SetLabel(kCostly[which]);
  double peak = 0;
  for (auto _ : st) peak = childPeakMB([&] { useCmark ? cmarkParse(in) : ours(in); });
  if (peak < 0) {
    st.SkipWithError("the parse died");
    return;
  }
  st.counters["peak_MB"] = peak;
  st.counters["peak_x_input"] = peak * (1 << 20) / static_cast<double>(in.size());
}
void PeakArgs(benchmark::internal::Benchmark* b) {
  for (int w = 0; w < kCostlyCount; w++) b->Args({w, 5});
  b->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_PeakMemory, ours, false)->Apply(PeakArgs);
BENCHMARK_CAPTURE(BM_PeakMemory, cmark_gfm, true)->Apply(PeakArgs);

// The parse time of the same documents at 1 MB.
void BM_CostlyParse(benchmark::State& st, bool useCmark) {
  int which = static_cast<int>(st.range(0));
  std::string in = costly(which, static_cast<size_t>(st.range(1)) << 20);
  st.SetLabel(kCostly[which]);
  for (auto _ : st) useCmark ? cmarkParse(in) : ours(in);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}
void CostlyArgs(benchmark::internal::Benchmark* b) {
  for (int w = 0; w < kCostlyCount; w++) b->Args({w, 1});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_CostlyParse, ours, false)->Apply(CostlyArgs);
BENCHMARK_CAPTURE(BM_CostlyParse, cmark_gfm, true)->Apply(CostlyArgs);

}  // namespace
