// A highlighted document: the lines of one text, tokenised incrementally on
// demand (Prime) or on a background thread (Start), so a large file shows at
// once as plain text and gains colour as tokenising proceeds.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "internal/highlight/lang.h"
#include "internal/highlight/lexer.h"
#include "internal/highlight/theme.h"
#include "ruvo/ui/element.h"

namespace nadro::highlight {

// The display form of a line: a tab becomes blanks up to the next multiple
// of two columns.
std::string ExpandTabs(std::string_view line);

// The styled runs of one line from its refined tokens: one run per change of
// colour, weight or italic, white space joining the run beside it.
std::vector<ruvo::ui::Span> BuildSpans(std::string_view line, const std::vector<Tok>& toks, const Theme& theme);

class Doc {
 public:
  // Lines longer than this are not lexed: they draw as one plain run.
  static constexpr size_t kMaxLexedLine = 20000;
  // Lines per tokenising step in the background.
  static constexpr int kStep = 256;

  const highlight::Lang& Lang;
  const std::vector<std::string> Lines;  // display lines, tabs expanded
  const int MaxCols;

  Doc(const highlight::Lang* lang, std::vector<std::string> raw);
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  int Len() const { return int(Lines.size()); }
  const std::string& RawLine(int i) const { return raw_.empty() ? Lines[size_t(i)] : raw_[size_t(i)]; }
  int Ready() const { return ready_.load(std::memory_order_acquire); }
  bool Done() const { return Ready() >= Len(); }
  // The refined tokens of a final line; empty for a line not yet final or
  // out of range. Lock-free: a line's tokens are written before it counts
  // as ready and never change afterwards.
  const std::vector<Tok>& Tokens(int i) const;

  // Makes at least the first n lines final, on the calling thread.
  void Prime(int n);

  // The styled runs of display line i in theme, cached per line and theme
  // (a new theme drops the cache). A line not yet final draws as one plain
  // run in the theme's foreground until it is. UI thread only.
  const std::vector<ruvo::ui::Span>& Spans(int i, const std::shared_ptr<Theme>& theme);

  // Tokenises the rest on the background pool, a few steps per task,
  // calling back about every 16 ms (read from clock) while it runs and once
  // at the end. It stops at its next step, without calling back, once it
  // holds the last reference, and when the process shuts the pool down.
  static void Start(const std::shared_ptr<Doc>& doc, std::function<void()> callback,
                    base::Clock& clock = base::RealClock());

 private:
  static void runSteps(std::shared_ptr<Doc> doc, std::function<void()> callback, base::Clock* clock,
                       base::Clock::time_point last);
  void advance(int n);  // mu_ held
  void finishLine();    // mu_ held

  std::vector<std::string> raw_;  // the lines as given; empty when they are Lines
  std::mutex mu_;
  std::vector<std::vector<Tok>> toks_;  // sized at creation, never resized
  std::atomic<int> ready_{0};
  std::string text_;  // what the lexer reads
  std::optional<Merging> it_;
  std::vector<RawTok> cur_;
  int line_ = 0;
  bool done_ = false;
  std::atomic<bool> started_{false};
  // UI thread only; grown on demand.
  std::vector<std::optional<std::vector<ruvo::ui::Span>>> spans_;
  std::shared_ptr<Theme> spansIn_;
  std::vector<std::vector<ruvo::ui::Span>> plain_;
};

// A document over a text: CRLF becomes LF, and the text is split at every
// line feed (a final line feed gives a last, empty line).
std::shared_ptr<Doc> NewDoc(const Lang* lang, std::string_view text);
// A document over lines already split; null lang means plain text.
std::shared_ptr<Doc> NewDocLines(const Lang* lang, std::vector<std::string> lines);

}  // namespace nadro::highlight
