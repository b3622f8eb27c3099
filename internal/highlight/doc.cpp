/*
 * Splits text into lines, lexes them step by step and turns finished tokens into coloured runs for
 * drawing. Prime and the pool tasks queued by Start both go through advance under mu_, which cuts
 * the token stream at line feeds and has finishLine publish each line. Readers take no lock:
 * ready_ rises only after a line's tokens are stored, so Tokens and Spans check it first. Spans
 * keeps its caches outside the lock, so they belong to one thread.
 */
#include "internal/highlight/doc.h"

#include <algorithm>
#include <utility>

#include "base/thread_pool.h"

#include "base/utf/utf.h"

namespace nadro::highlight {

std::string ExpandTabs(std::string_view line) {
  if (line.find('\t') == std::string_view::npos) return std::string(line);
  std::string out;
  size_t col = 0;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\t') {
      // Columns count code points, not bytes: after "ä" the column is 1, so a tab gives 2 - 1 = 1
      // blank; at an even column it gives two.
      size_t n = 2 - col % 2;
      out.append(n, ' ');
      col += n;
      i++;
      continue;
    }
    auto r = base::utf::DecodeRune(line, i);
    size_t n = r.size > 0 ? size_t(r.size) : 1;
    out.append(line.substr(i, n));
    i += n;
    col++;
  }
  return out;
}

namespace {

// The display lines of raw. Without a tab anywhere they are the raw lines
// themselves, taken from raw (left empty), so a large file is held once.
std::vector<std::string> displayLines(std::vector<std::string>& raw) {
  bool tabs = false;
  for (const std::string& l : raw)
    if (l.find('\t') != std::string::npos) {
      tabs = true;
      break;
    }
  if (!tabs) return std::exchange(raw, {});
  std::vector<std::string> out;
  out.reserve(raw.size());
  for (const std::string& l : raw) out.push_back(ExpandTabs(l));
  return out;
}

int maxCols(const std::vector<std::string>& lines) {
  size_t m = 0;
  for (const std::string& l : lines) m = std::max(m, base::utf::RuneCount(l));
  return int(std::min<size_t>(m, INT32_MAX));
}

}  // namespace

// Members initialise in declaration order, so displayLines sees raw before raw_ takes what is left
// of it. Declaring raw_ above Lines would hand displayLines an empty vector.
Doc::Doc(const highlight::Lang* lang, std::vector<std::string> raw)
    : Lang(lang ? *lang : PlainText()),
      Lines(displayLines(raw)),
      MaxCols(maxCols(Lines)),
      raw_(std::move(raw)),
      toks_(Lines.size()) {
  const Lexer* lx = Lang.lexerOf();
  if (lx && !Lines.empty()) {
    size_t total = 0;
    for (const std::string& l : Lines) total += (l.size() > kMaxLexedLine ? 0 : l.size()) + 1;
    text_.reserve(total);
    for (size_t i = 0; i < Lines.size(); i++) {
      if (i) text_ += '\n';
      // An over-long line adds only its line feed, so the lines after it keep their numbers.
      if (Lines[i].size() <= kMaxLexedLine) text_ += Lines[i];
    }
    it_.emplace(lx->TokeniseMerged(text_));
  } else {
    done_ = true;
    ready_.store(Len(), std::memory_order_release);
  }
}

const std::vector<Tok>& Doc::Tokens(int i) const {
  static const std::vector<Tok> none;
  if (i < 0 || i >= Ready()) return none;
  return toks_[size_t(i)];
}

void Doc::finishLine() {
  if (line_ >= Len()) {
    cur_.clear();
    done_ = true;
    return;
  }
  toks_[size_t(line_)] = Lang.refine(cur_);
  // The release store pairs with the acquire load in Ready: whoever sees line_ + 1 also sees the
  // tokens written above. Swapping the two steps would let a reader take a half-written line.
  ready_.store(line_ + 1, std::memory_order_release);
  line_++;
  cur_.clear();
  if (line_ >= Len()) done_ = true;
}

void Doc::advance(int n) {
  while (!done_ && line_ < n && line_ < Len()) {
    Token t = it_->Next();
    if (t.Type == Kind::EndOfInput) {
      while (!done_) finishLine();
      break;
    }
    std::string_view s = t.Text;
    for (size_t nl; (nl = s.find('\n')) != std::string_view::npos;) {
      if (nl > 0) cur_.push_back({t.Type, s.substr(0, nl)});
      finishLine();
      s.remove_prefix(nl + 1);
    }
    if (!s.empty()) cur_.push_back({t.Type, s});
  }
  if (line_ >= Len()) done_ = true;
}

void Doc::Prime(int n) {
  if (Ready() >= n) return;
  std::lock_guard lock(mu_);
  advance(n);
}

namespace {
// Steps per pool task: the rest is queued again, so long documents share the
// background workers with each other and with short tasks.
constexpr int kStepsPerTask = 4;
}  // namespace

void Doc::runSteps(std::shared_ptr<Doc> doc, std::function<void()> callback, base::Clock* clock,
                   base::Clock::time_point last) {
  for (int i = 0; i < kStepsPerTask && !doc->Done(); i++) {
    if (doc.use_count() == 1) return;  // nobody else wants the result
    {
      std::lock_guard lock(doc->mu_);
      doc->advance(doc->Ready() + kStep);
    }
    // mu_ is released by now, so a callback may itself call Prime without deadlock.
    if (callback && clock->Now() - last > std::chrono::milliseconds(16)) {
      callback();
      last = clock->Now();
    }
  }
  if (doc->Done()) {
    if (callback) callback();
    return;
  }
  if (doc.use_count() == 1) return;
  // Refused once the process is shutting down: the document stays partial.
  base::BackgroundPool().Submit([doc = std::move(doc), callback = std::move(callback), clock, last]() mutable {
    // Moving the reference on keeps the count exact; a copy left in this closure would hide that
    // everyone else has let go.
    runSteps(std::move(doc), std::move(callback), clock, last);
  });
}

void Doc::Start(const std::shared_ptr<Doc>& doc, std::function<void()> callback, base::Clock& clock) {
  // The exchange lets one caller queue the work, so a later Start on an unfinished document queues
  // nothing and does not keep its callback. The task captures only the clock's address, so the
  // clock must outlive it.
  if (!doc->Done() && !doc->started_.exchange(true)) {
    base::BackgroundPool().Submit([doc, callback = std::move(callback), clock = &clock]() mutable {
      auto last = clock->Now();
      runSteps(std::move(doc), std::move(callback), clock, last);
    });
    return;
  }
  if (callback && doc->Done()) callback();
}

std::shared_ptr<Doc> NewDocLines(const Lang* lang, std::vector<std::string> lines) {
  return std::make_shared<Doc>(lang, std::move(lines));
}

namespace {

bool allBlank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

ruvo::ui::Span run(std::string_view text, ruvo::ui::Color c, int weight = 0, bool italic = false) {
  ruvo::ui::Span s;
  s.Text = std::string(text);
  s.Color = c;
  s.Weight = weight;
  s.Italic = italic;
  return s;
}

}  // namespace

std::vector<ruvo::ui::Span> BuildSpans(std::string_view line, const std::vector<Tok>& toks, const Theme& theme) {
  std::vector<ruvo::ui::Span> out;
  if (toks.empty() || line.empty()) {
    out.push_back(run(line, theme.Fg));
    return out;
  }
  bool prevBlank = false;
  size_t pos = 0;
  for (const Tok& t : toks) {
    size_t end = std::min(size_t(std::max(t.End, 0)), line.size());
    if (end <= pos) continue;
    std::string_view piece = line.substr(pos, end - pos);
    pos = end;
    Style st = theme.styleByID(t.Scope);
    int weight = st.Bold ? 700 : 0;
    bool blank = allBlank(piece);
    if (!out.empty()) {
      ruvo::ui::Span& p = out.back();
      if (blank || (p.Color == st.Color && p.Italic == st.Italic && p.Weight == weight)) {
        p.Text += piece;
        prevBlank = prevBlank && blank;
        continue;
      }
      // The run so far is only white space, so it takes the style of the first visible piece: "
      // x" becomes one run in the style of x.
      if (prevBlank) {
        p.Text += piece;
        p.Color = st.Color;
        p.Weight = weight;
        p.Italic = st.Italic;
        prevBlank = false;
        continue;
      }
    }
    out.push_back(run(piece, st.Color, weight, st.Italic));
    prevBlank = blank;
  }
  if (pos < line.size()) {
    if (out.empty())
      out.push_back(run(line.substr(pos), theme.Fg));
    else
      out.back().Text += line.substr(pos);
  }
  return out;
}

const std::vector<ruvo::ui::Span>& Doc::Spans(int i, const std::shared_ptr<Theme>& theme) {
  size_t k = size_t(i);
  if (theme != spansIn_) {
    spansIn_ = theme;
    for (auto& s : spans_) s.reset();
  }
  // The caches grow to the lines drawn so far: a first screen of a large
  // file does not pay for every line.
  if (k >= spans_.size()) {
    size_t n = std::min(Lines.size(), std::max(k + 1, spans_.size() * 2));
    spans_.resize(n);
    plain_.resize(n);
  }
  if (spans_[k]) return *spans_[k];
  if (i < Ready()) {
    spans_[k] = BuildSpans(Lines[k], toks_[k], *theme);
    return *spans_[k];
  }
  std::vector<ruvo::ui::Span>& p = plain_[k];
  if (p.size() != 1 || !(p[0].Color == theme->Fg)) p = {run(Lines[k], theme->Fg)};
  return p;
}

std::shared_ptr<Doc> NewDoc(const Lang* lang, std::string_view text) {
  // Lines end at "\n"; a "\r" just before it belongs to the line end.
  std::vector<std::string> lines;
  lines.reserve(size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string_view::npos; at = nl + 1) {
    // The test nl > at keeps the look back inside this line; for a line feed at the very start, nl
    // - 1 would wrap round.
    size_t end = nl > at && text[nl - 1] == '\r' ? nl - 1 : nl;
    lines.emplace_back(text.substr(at, end - at));
  }
  // Runs even when nothing is left, so an empty text still gives one line.
  lines.emplace_back(text.substr(at));
  return NewDocLines(lang, std::move(lines));
}

}  // namespace nadro::highlight
