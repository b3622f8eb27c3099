/*
 * Turns a paragraph's runs into the strings to draw, keeping their code point offsets traceable to
 * the source. Drawn first asks BidiSensitive whether isolates are needed at all, then wraps code
 * and link runs and passes their text through NeutralBidi. Replacing one code point by exactly one
 * other is what lets the pad offsets and the run text be counted together.
 */
#include "internal/markdown/bidi.h"

#include <unicode/uchar.h>

#include "base/utf/utf.h"
#include "internal/kit/plain.h"
#include "internal/markdown/render.h"

namespace nadro::markdown {

std::string NeutralBidi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // No bidirectional control is ASCII.
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(char(b));
      i++;
      continue;
    }
    const base::utf::Rune r = base::utf::DecodeRune(text, i);
    i += size_t(r.size);
    base::utf::AppendRune(out, kit::IsBidiControl(r.r) ? base::utf::kReplacement : r.r);
  }
  return out;
}

namespace {

bool moves(char32_t r) {
  // Asked first because the direction class misses some controls: U+200E is classed as an ordinary
  // left-to-right character.
  if (kit::IsBidiControl(r)) return true;
  switch (u_charDirection(UChar32(r))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_POP_DIRECTIONAL_ISOLATE: return true;
    default: return false;
  }
}

}  // namespace

bool BidiSensitive(const RunList& runs) {
  for (const Run& run : runs) {
    std::string_view t = run.Text;
    for (size_t i = 0; i < t.size();) {
      if (static_cast<unsigned char>(t[i]) < 0x80) {
        i++;
        continue;
      }
      const base::utf::Rune r = base::utf::DecodeRune(t, i);
      i += size_t(r.size);
      if (moves(r.r)) return true;
    }
  }
  return false;
}

DrawnInline Drawn(const RunList& runs) {
  DrawnInline d;
  const size_t n = runs.size();
  d.Runs.reserve(n);
  d.Lead.assign(n, 0);
  d.Trail.assign(n, 0);
  // Decided for the whole paragraph, since a control in one run can affect the runs after it.
  const bool isolate = BidiSensitive(runs);
  int at = 0;  // code points drawn so far
  // Each p must be a single code point, as at moves by one, and calls must follow drawing order so
  // that Pads stays ascending.
  auto pad = [&](std::string& s, std::string_view p, int& count) {
    s += p;
    d.Pads.push_back(at++);
    count++;
  };
  for (size_t i = 0; i < n; i++) {
    const Run r = runs[i];
    const bool link = isolate && !r.URL.empty();
    // Neighbouring runs with the same URL share one isolate: for the link "a **b**" the first run
    // opens it and the second closes it.
    const bool opens = link && (i == 0 || runs[i - 1].URL != r.URL);
    const bool closes = link && (i + 1 == n || runs[i + 1].URL != r.URL);
    const bool code = r.Style & style::Code;
    std::string s;
    // The closers below mirror this order so the isolates nest. A linked code run "x" in a
    // sensitive paragraph gets three pads on each side: offsets 0, 1, 2, then x at 3, then 4, 5,
    // 6.
    if (opens) pad(s, kIsolateFirstStrong, d.Lead[i]);
    if (code) pad(s, kCodePad, d.Lead[i]);
    if (code && isolate) pad(s, kIsolateLTR, d.Lead[i]);
    const std::string own = code || link ? NeutralBidi(r.Text) : std::string(r.Text);
    s += own;
    // Counting the source text is enough, because NeutralBidi keeps the number of code points.
    at += int(base::utf::RuneCount(r.Text));
    if (code && isolate) pad(s, kIsolateEnd, d.Trail[i]);
    if (code) pad(s, kCodePad, d.Trail[i]);
    if (closes) pad(s, kIsolateEnd, d.Trail[i]);
    d.Runs.push_back(std::move(s));
  }
  return d;
}

}  // namespace nadro::markdown
