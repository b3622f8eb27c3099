// Fuzz target for the parsers over agent text: patch diffs and per-file
// splits, answer readers, asynchronous replies, status lines and the text
// cuts. Nothing may crash; every cut stays within its width and never splits
// a code point; a split patch keeps one end marker per call.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     internal/transcriptui/transcriptui_fuzz.cpp \
//     $(ls internal/transcriptui/*.cpp | grep -v _test | grep -v _fuzz) \
//     $(ls hook/transcript/*.cpp | grep -v _test | grep -v _fuzz) \
//     $(ls hook/transcript/jsonx/*.cpp | grep -v _test) \
//     $(ls base/*.cpp base/utf/*.cpp base/json/*.cpp | grep -v _test | grep -v _fuzz) \
//     -lre2 -lfmt -licuuc -o transcriptui_fuzz
//   ./transcriptui_fuzz internal/transcriptui/testdata/fuzz
// The seeds include a 1 MiB run of blanks.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/utf/utf.h"
#include "internal/transcriptui/async.h"
#include "internal/transcriptui/diffs.h"
#include "internal/transcriptui/group.h"
#include "internal/transcriptui/present.h"
#include "internal/transcriptui/questions.h"

namespace {

namespace tui = nadro::transcriptui;
namespace transcript = hook::transcript;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A cut of at most max units plus its mark, ending on a whole code point
// of the input.
void CheckCut(std::string_view in, const std::string& out, size_t max, std::string_view mark) {
  if (out.size() >= mark.size() && out.ends_with(mark) && out.size() - mark.size() < in.size()) {
    std::string_view kept(out.data(), out.size() - mark.size());
    Check(in.starts_with(kept));
    Check(tui::utf16Len(kept) <= max);
    Check(base::utf::DecodeRune(in, kept.size()).size > 0);
    size_t i = 0;
    while (i < kept.size()) i += static_cast<size_t>(base::utf::DecodeRune(in, i).size);
    Check(i == kept.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const size_t max = size % 97;
  CheckCut(text, tui::firstLine(text, max), max, "…");
  CheckCut(text, tui::truncate(text, max), max, "\n…");

  const tui::Value input(text);
  (void)tui::applyPatchDiff(input);
  (void)tui::ShellCommandText(input);
  auto call = std::make_shared<transcript::TranscriptToolCallMessage>();
  call->ID = "p";
  call->Tool = transcript::TranscriptToolCall{};
  call->Tool->Name = "apply_patch";
  call->Tool->Input = input;
  call->Tool->Result = input;
  auto split = tui::patchFileMessages(call);
  if (split.size() > 1)
    for (const auto& c : split) {
      const std::string& body = *c->Tool->Input.string_if();
      Check(body.starts_with("*** Begin Patch\n") && body.ends_with("\n*** End Patch"));
    }
  (void)tui::PresentTool(*call->Tool);

  (void)tui::AskUserAnswers({}, input);
  auto meta = std::make_shared<tui::jsonx::Object>();
  auto said = std::make_shared<tui::jsonx::Object>();
  said->Set("message", input);
  meta->Set("UserAnswered", tui::Value(tui::jsonx::ObjectPtr(said)));
  meta->Set("result", input);
  (void)tui::AskUserAnswers(tui::Value(tui::jsonx::ObjectPtr(meta)), {});

  tui::AskUserQuestionItem q1, q2;
  q1.Question = text.substr(0, size / 3);
  q2.Question = "Q2";
  if (!q1.Question.empty()) (void)tui::ParseAsyncQuestionReply({q1, q2}, text);
  (void)tui::BadgedOptionLabel(text);
  (void)tui::SplitWorkingStatusLine(text);
  (void)tui::ShortenGroupPath(text);
  (void)tui::ShortPath(text);
  return 0;
}
