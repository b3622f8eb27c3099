// One pass over a corpus of real documents from /usr/share/doc (Markdown
// files, READMEs, NEWS files and changelogs of the installed packages, gzip
// ones unpacked), each parsed once per pass, by ParseWith and by libcmark-gfm
// (parse only, the same four extensions) in the same run. Every document is
// new to the parser within a pass, so costs that a repeated parse of one
// document hides (first use of tables, allocation of a fresh tree) show here.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmark-gfm-extension_api.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/markdown/read_file.h"
#include "internal/markdown/markdown.h"

namespace md = nadro::markdown;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) { return nadro::bench::ReadMaybeGzip(p.c_str()); }

bool wanted(std::string name) {
  if (name.ends_with(".gz")) name.resize(name.size() - 3);
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "changelog.debian") return false;  // Debian's own entries, alike in every package
  return lower.ends_with(".md") || lower.ends_with(".markdown") || lower.starts_with("readme") ||
         lower.starts_with("news") || lower == "changelog" || lower == "changes" || lower == "changelog.md";
}

// Documents of at most 1 MiB of text, in path order; text with NUL bytes
// (a binary that shares a name) is left out.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> docs = [] {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr/share/doc", fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && wanted(it->path().filename().string()))
        paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> out;
    for (const auto& p : paths) {
      std::string s = readFile(p);
      if (s.empty() || s.size() > (1u << 20) || s.find('\0') != std::string::npos) continue;
      out.push_back(std::move(s));
    }
    return out;
  }();
  return docs;
}

int64_t corpusBytes() {
  int64_t n = 0;
  for (const auto& d : corpus()) n += static_cast<int64_t>(d.size());
  return n;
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

void BM_Corpus(benchmark::State& st, bool useCmark) {
  const auto& docs = corpus();
  if (docs.empty()) {
    st.SkipWithError("no documents under /usr/share/doc");
    return;
  }
  for (auto _ : st)
    for (const std::string& d : docs) {
      if (useCmark) {
        cmarkParse(d);
      } else {
        md::Doc doc = md::ParseWith(d, false);
        benchmark::DoNotOptimize(doc.Blocks.data());
      }
    }
  st.SetLabel(std::to_string(docs.size()) + " documents");
  st.SetBytesProcessed(st.iterations() * corpusBytes());
}
BENCHMARK_CAPTURE(BM_Corpus, ours, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Corpus, cmark_gfm, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Corpus, ours_again, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Corpus, cmark_gfm_again, true)->Unit(benchmark::kMillisecond);

}  // namespace
