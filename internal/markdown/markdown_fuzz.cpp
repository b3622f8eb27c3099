// Fuzz target: ParseWith (both split-links settings) and PlainLine on any
// bytes must return, and the model must keep its invariants: no empty run
// but math, neighbouring runs differ in style or target, Links and Math
// agree with the runs, heading levels 1 to 6, task states 0 to 2.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     internal/markdown/markdown_fuzz.cpp \
//     internal/markdown/{markdown,parser,inlines,node,autolink,math,text,visual}.cpp \
//     internal/logic/links.cpp base/path/path.cpp base/utf/utf.cpp \
//     base/strconv.cpp base/unicode.cpp base/url/url.cpp base/error.cpp \
//     -lre2 -licuuc -lfmt -o markdown_fuzz
// Seeds, the CommonMark examples one a file (after scripts/setup):
//   mkdir -p seeds && node -e 'const s=require("./third_party/commonmark-0.31.2");
//     s.tests.forEach((t,i)=>require("fs").writeFileSync("seeds/"+i+".md",
//     t.markdown.replace(/\u2192/g,"\t")))'
//   ./markdown_fuzz -max_len=4096 corpus seeds
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/markdown/markdown.h"

namespace {

using namespace nadro::markdown;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkInline(const Inline& in) {
  bool links = false, math = false;
  for (size_t i = 0; i < in.Runs.size(); i++) {
    const Run& r = in.Runs[i];
    bool isMath = (r.Style & style::Math) != 0;
    check(isMath || !r.Text.empty());
    check(r.Style < 64);
    if (!r.URL.empty()) links = true;
    if (isMath) math = true;
    if (i > 0 && !isMath && !(in.Runs[i - 1].Style & style::Math))
      check(!(r.Style == in.Runs[i - 1].Style && r.URL == in.Runs[i - 1].URL));
  }
  check(links == in.Links);
  check(math == in.Math);
}

void checkBlocks(const std::vector<Block>& top) {
  std::vector<std::span<const Block>> todo{top};
  while (!todo.empty()) {
    std::span<const Block> bs = todo.back();
    todo.pop_back();
    for (const Block& b : bs) {
      check(b.Kind <= blockkind::Visual);
      switch (b.Kind) {
        case blockkind::Paragraph: checkInline(b.Inline()); break;
        case blockkind::Heading:
          check(b.Level >= 1 && b.Level <= 6);
          checkInline(b.Inline());
          break;
        case blockkind::Quote: todo.push_back(b.Blocks()); break;
        case blockkind::List:
          for (const Item& it : b.Items()) {
            check(it.Task <= 2);
            todo.push_back(it.Blocks);
          }
          break;
        case blockkind::Table:
          check(b.Table() != nullptr);
          for (const auto& c : b.Table()->Header) checkInline(c);
          for (const auto& row : b.Table()->Rows)
            for (const auto& c : row) checkInline(c);
          for (auto a : b.Table()->Align) check(a <= 3);
          break;
        case blockkind::Mermaid: check(b.Lang() == "mermaid"); break;
        default: break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool split : {false, true}) {
    Doc d = ParseWith(text, split);
    checkBlocks(d.Blocks);
  }
  std::string line = PlainLine(text);
  (void)line;
  return 0;
}
