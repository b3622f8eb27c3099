/*
 * Follows a terminal program's output for theme requests and writes the reports back to it. Feed
 * runs the bytes through vtScanner, whose callbacks switch notifications on or off or queue
 * replies in the outbox; Update applies a new theme and queues a report if notifications are on.
 * Both end in flush, which sends the queue after the mutex is released. Scanner state lives on
 * between calls, so chunks must arrive in order.
 */
#include "internal/logic/terminal_colors.h"

#include <algorithm>
#include <optional>

namespace nadro::logic {

namespace {

// Cap for a parameter while its digits are read. One more step gives at most 0x100000 * 10 + 9,
// which fits an int.
constexpr int kMaxNumber = 0x100000;
constexpr char ESC = 0x1b;

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "rgb:RRRR/GGGG/BBBB" for "#rgb" or "#rrggbb"; nullopt for any other text.
std::optional<std::string> XColor(std::string_view c) {
  if (c.empty() || c[0] != '#') return std::nullopt;
  std::string_view h = c.substr(1);
  if (h.size() != 3 && h.size() != 6) return std::nullopt;
  for (char x : h)
    if (!IsHex(x)) return std::nullopt;
  std::string six;
  if (h.size() == 3) {
    // Short form: each digit is doubled, so "fff" becomes "ffffff" and "1a2" becomes "11aa22".
    for (char x : h) six += std::string(2, x);
  } else {
    six = std::string(h);
  }
  std::string out = "rgb:";
  for (int i = 0; i < 3; ++i) {
    if (i) out += '/';
    std::string ch = six.substr(static_cast<size_t>(i) * 2, 2);
    // Repeating the two digits widens 8 bits to 16 over the full range: 1a becomes 1a1a and ff
    // becomes ffff.
    out += ch + ch;
  }
  return out;
}

std::string ModeReport(const std::string& mode) {
  return std::string(1, ESC) + "[?997;" + (mode == "dark" ? "1" : "2") + "n";
}

}  // namespace

// Drops what was collected for a sequence but leaves state_ to the caller.
void vtScanner::clear() {
  prefix_ = 0;
  params_.clear();
  cur_ = 0;
  hasCur_ = false;
  intermediates_.clear();
}

// States: 0 plain text, 1 after ESC, 2 inside a CSI sequence, 3 a malformed CSI being skipped to
// its final byte, 4 inside a string such as a window title, 5 an ESC seen within that string.
void vtScanner::scan(std::string_view chunk, const CSIHandler& csi, const EscHandler& esc) {
  for (size_t i = 0; i < chunk.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(chunk[i]);
    // CAN and SUB abort a sequence or string in any state.
    if (b == 0x18 || b == 0x1a) {
      state_ = 0;
      continue;
    }
    switch (state_) {
      case 0:
        if (b == 0x1b) {
          clear();
          state_ = 1;
        }
        break;
      case 1:
        if (b == '[') {
          state_ = 2;
        } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
          state_ = 4;
        } else if (b == 0x1b) {
          clear();
        } else if (b >= 0x20 && b <= 0x2f) {
          intermediates_ += static_cast<char>(b);
        } else if (b >= 0x30 && b <= 0x7e) {
          esc(intermediates_, static_cast<char>(b));
          state_ = 0;
        }
        break;
      case 2:
      case 3:
        // A new ESC drops the unfinished sequence and starts another.
        if (b == 0x1b) {
          clear();
          state_ = 1;
        } else if (b <= 0x1f) {
          // ignored
        } else if (b >= '0' && b <= '9') {
          // Digits after an intermediate byte are malformed, as in "? 2031h"; state 3 reads on to
          // the final byte without reporting.
          if (!intermediates_.empty()) state_ = 3;
          cur_ = std::min(cur_ * 10 + (b - '0'), kMaxNumber);
          hasCur_ = true;
        } else if (b == ':' || b == ';') {
          // An empty parameter counts as 0, so ";5" gives 0 and 5.
          params_.push_back(cur_);
          cur_ = 0;
          hasCur_ = false;
        } else if (b == '<' || b == '=' || b == '>' || b == '?') {
          // A prefix is valid only once and before any parameter.
          if (!params_.empty() || hasCur_ || prefix_ != 0)
            state_ = 3;
          else
            prefix_ = static_cast<char>(b);
        } else if (b >= 0x20 && b <= 0x2f) {
          intermediates_ += static_cast<char>(b);
        } else if (b >= 0x40 && b <= 0x7e) {
          if (state_ == 2) {
            // Adds the last parameter, which no separator closed. "1;" gives 1 and 0, while a
            // sequence without parameters gives an empty list.
            if (hasCur_ || !params_.empty()) params_.push_back(cur_);
            csi(prefix_, params_, intermediates_, static_cast<char>(b));
          }
          state_ = 0;
        } else {
          state_ = 3;
        }
        break;
      // String content is skipped until BEL or ESC, so a title that contains "[?2031h" switches
      // nothing on.
      case 4:
        if (b == 0x07)
          state_ = 0;
        else if (b == 0x1b)
          state_ = 5;
        break;
      case 5:
        if (b == '\\') {
          state_ = 0;
        } else {
          // This ESC did not end the string with a backslash, so it opens a new sequence. If the
          // byte is the first of a chunk, i wraps below 0 and the loop's ++i brings it back to 0.
          clear();
          state_ = 1;
          --i;  // scanned again in the escape state
        }
        break;
    }
  }
}

TerminalThemeReporting::TerminalThemeReporting(std::function<void(std::string_view)> send,
                                               TerminalThemeReportingOptions opts,
                                               ThemeReportState initial)
    : send_(std::move(send)), opts_(std::move(opts)), state_(std::move(initial)) {}

// Runs inside scan with mu_ held, so replies are queued here and not sent. Queries must match
// exactly: "?996;1n" gets no answer.
void TerminalThemeReporting::onCSI(char prefix, const std::vector<int>& params,
                                   std::string_view inter, char final) {
  if (prefix != '?') return;
  if (inter.empty() && final == 'n' && opts_.AnswerQueries && params == std::vector<int>{996}) {
    outbox_.push_back(ModeReport(state_.Mode));
  } else if (inter.empty() && (final == 'h' || final == 'l')) {
    // One sequence can set several modes, so 2031 is looked for anywhere in the list, as in
    // "?1049;2031h".
    for (int p : params)
      if (p == 2031) enabled_ = final == 'h';
  } else if (inter == "$" && final == 'p' && opts_.AnswerQueries && params == std::vector<int>{2031}) {
    outbox_.push_back(std::string(1, ESC) + "[?2031;" + (enabled_ ? "1" : "2") + "$y");
  }
}

void TerminalThemeReporting::onEsc(std::string_view inter, char final) {
  // ESC c is a full terminal reset, which also switches the notifications off.
  if (inter.empty() && final == 'c') enabled_ = false;
}

void TerminalThemeReporting::Feed(std::string_view chunk) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (disposed_) return;
    parser_.scan(
        chunk,
        [this](char prefix, const std::vector<int>& params, std::string_view inter, char final) {
          onCSI(prefix, params, inter, final);
        },
        [this](std::string_view inter, char final) { onEsc(inter, final); });
  }
  // Must come after the block above has released mu_, as flush locks it again and the mutex is not
  // recursive.
  flush();
}

void TerminalThemeReporting::flush() {
  std::vector<std::string> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    out.swap(outbox_);
  }
  // Sending without the lock lets send_ call Feed or Update without a deadlock.
  for (const auto& s : out) send_(s);
}

void TerminalThemeReporting::Update(const ThemeReportState& next) {
  bool enabled;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (disposed_) return;
    // A new palette in the same mode still counts as a change and is reported.
    if (next.Mode == state_.Mode && next.Palette == state_.Palette) return;
    state_ = next;
    // Copied under the lock, since Feed may change enabled_ once it is released.
    enabled = enabled_;
  }
  // The palette is applied even when the program has not asked for notifications.
  if (opts_.Apply) opts_.Apply(next.Palette);
  if (!enabled) return;
  std::string report;
  if (opts_.Mux == "herdr") {
    auto fg = XColor(next.Palette.Foreground);
    auto bg = XColor(next.Palette.Background);
    // Both colours or neither: a background such as "white" cannot be converted, so only the mode
    // report goes out.
    if (fg && bg) {
      report += std::string(1, ESC) + "]10;" + *fg + ESC + "\\";
      report += std::string(1, ESC) + "]11;" + *bg + ESC + "\\";
    }
  }
  report += ModeReport(next.Mode);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The colours and the mode form one outbox entry and so reach send_ in a single call.
    outbox_.push_back(std::move(report));
  }
  flush();
}

void TerminalThemeReporting::Dispose() {
  std::lock_guard<std::mutex> lock(mu_);
  disposed_ = true;
}

std::unique_ptr<TerminalThemeReporting> InstallTerminalThemeReporting(
    std::function<void(std::string_view)> send, TerminalThemeReportingOptions opts,
    ThemeReportState initial) {
  // Apply and the palette are copied first because opts and initial are moved into the new object
  // below.
  auto apply = opts.Apply;
  theme::XtermTheme palette = initial.Palette;
  auto r = std::make_unique<TerminalThemeReporting>(std::move(send), std::move(opts), std::move(initial));
  if (apply) apply(palette);
  return r;
}

}  // namespace nadro::logic
