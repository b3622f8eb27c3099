// Fuzz target for the value rules and the Claude user-row parsers on
// arbitrary text: nothing may crash, dates stay within the time range.
//
// Build as claude_fuzz.cpp says, with this file in its place.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hook/transcript/claude.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace transcript = hook::transcript;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto [ms, ok] = transcript::jsDateParse(text);
  if (ok && (ms > 8640000000000000 || ms < -8640000000000000)) std::abort();
  auto [v, parsed] = transcript::jsonParse(text);
  (void)transcript::jsTruthy(v);
  (void)transcript::numberOf(v);
  (void)transcript::TaskIDString(v);
  (void)transcript::resultText(v);
  (void)transcript::IsNoiseUserText(text);
  (void)transcript::ParseBashUserContent(text);
  (void)transcript::ParseTaskNotifications(text);
  (void)transcript::decodeHTMLEntities(text);
  (void)transcript::stripClaudeImageScaffolding(text);
  (void)transcript::NormalizeEchoText(text);
  return 0;
}
