/*
 * Turns tables of regex rules into tokens. The Lexer constructor flattens each state's includes
 * and joins its rules into one PCRE2 pattern, in which a mark names the rule that matched. An
 * iterator's Next drains a queue and calls step when it is empty; step matches the top state's
 * pattern at the current position, queues tokens and applies the rule's pushes and pops. Text kept
 * in a stack frame can select a pattern compiled for it through codeFor. Embed has to run before a
 * Lexer is built from the host, since the definition is read only in the constructor.
 */
#include "internal/highlight/lexer.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "base/utf/utf.h"

namespace nadro::highlight {

Rule R(std::string pattern, Kind kind, std::string next) {
  return Rule{std::move(pattern), {kind}, std::move(next), {}};
}

Rule G(std::string pattern, std::vector<Kind> kinds, std::string next) {
  return Rule{std::move(pattern), std::move(kinds), std::move(next), {}};
}

Rule Include(std::string state) { return Rule{{}, {}, {}, std::move(state)}; }

Rule Saving(int save, Rule r) {
  r.Save = save;
  return r;
}

namespace {

std::vector<std::string> splitComma(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    size_t c = s.find(',');
    out.emplace_back(s.substr(0, c));
    if (c == std::string_view::npos) break;
    s.remove_prefix(c + 1);
  }
  return out;
}

[[noreturn]] void fatal(const std::string& lexer, const std::string& what) {
  std::fprintf(stderr, "highlight: lexer %s: %s\n", lexer.c_str(), what.c_str());
  std::abort();
}

// step passes the text from its beginning, so PCRE2_MULTILINE is what lets ^ match at later line
// starts and not only at the first.
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_MULTILINE;

bool hasMarkers(std::string_view p) {
  return p.find(kSaved) != std::string_view::npos || p.find(kWidth) != std::string_view::npos;
}

// pattern with the markers filled in for the kept text. Letters, digits and
// other code points stand for themselves, ASCII signs and controls are
// written as \x{..}; an invalid byte, which no pattern can name, makes the
// literal fail to match.
std::string fillMarkers(std::string_view pattern, std::string_view saved) {
  // Saved text "é-" gives the literal é\x{2d} and the width 2, as n counts code points and not
  // bytes.
  std::string lit, width;
  size_t n = 0;
  for (size_t i = 0; i < saved.size(); n++) {
    auto r = base::utf::DecodeRune(saved, i);
    auto c = static_cast<unsigned char>(saved[i]);
    if (r.size == 1 && c >= 0x80) {
      lit += "(*FAIL)";
    } else if (c < 0x80 && !std::isalnum(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\x{%x}", c);
      lit += buf;
    } else {
      lit.append(saved.substr(i, size_t(r.size)));
    }
    i += size_t(r.size);
  }
  width = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i, kSaved.size()) == kSaved) {
      out += lit;
      i += kSaved.size();
    } else if (pattern.substr(i, kWidth.size()) == kWidth) {
      out += width;
      i += kWidth.size();
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace

// Returns null on a bad pattern, and the caller frees the result. A failed JIT step is not an
// error: pcre2_match then runs the same code in its interpreter.
void* Lexer::compile(const std::string& pattern, bool jit) {
  int err = 0;
  PCRE2_SIZE off = 0;
  auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             kCompileOptions | PCRE2_ANCHORED, &err, &off, nullptr);
  if (code && jit) {
    if (int rc = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); rc != 0 && std::getenv("NADRO_HIGHLIGHT_DEBUG")) {
      std::fprintf(stderr, "highlight: no JIT (%d) for /%s/\n", rc, pattern.c_str());
    }
  }
  return code;
}

// Guest states go after the host's, so a host that has states keeps its root at index 0. host and
// guest must be different objects, since growing host.States would break the loop over
// guest.States.
void Embed(LexerDef& host, const LexerDef& guest, std::string_view prefix) {
  for (const State& st : guest.States) {
    State copy{std::string(prefix) + st.Name, {}, st.SeesNextLine};
    for (Rule r : st.Rules) {
      if (!r.Include.empty()) r.Include = std::string(prefix) + r.Include;
      if (!r.Next.empty()) {
        std::string next;
        for (const std::string& n : splitComma(r.Next)) {
          if (!next.empty()) next += ',';
          // With prefix "js-", "#pop,str" becomes "#pop,js-str". Steps starting with # stay as
          // they are, so a guest's "#root" leads to the host's root.
          next += n[0] == '#' ? n : std::string(prefix) + n;
        }
        r.Next = next;
      }
      copy.Rules.push_back(std::move(r));
    }
    host.States.push_back(std::move(copy));
  }
}

Lexer::Lexer(const LexerDef& def) : name_(def.Name) {
  std::map<std::string, int, std::less<>> index;
  // On a duplicate name the later state wins.
  for (size_t i = 0; i < def.States.size(); i++) index[def.States[i].Name] = int(i);
  if (def.States.empty()) fatal(name_, "no states");
  auto stateIndex = [&](const std::string& n) {
    auto it = index.find(n);
    if (it == index.end()) fatal(name_, "unknown state " + n);
    return it->second;
  };

  mctx_ = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(static_cast<pcre2_match_context*>(mctx_), kMatchLimit);
  pcre2_set_depth_limit(static_cast<pcre2_match_context*>(mctx_), kMatchLimit);

  states_.resize(def.States.size());
  for (size_t si = 0; si < def.States.size(); si++) {
    std::vector<const Rule*> flat;
    std::set<int> seen;
    auto flatten = [&](auto&& self, int s) -> void {
      // A state is visited once per flattening, which ends include cycles. Rules reached a second
      // time would add nothing, since their first copy is tried earlier.
      if (!seen.insert(s).second) return;
      for (const Rule& r : def.States[size_t(s)].Rules) {
        if (!r.Include.empty()) {
          self(self, stateIndex(r.Include));
        } else {
          flat.push_back(&r);
        }
      }
    };
    flatten(flatten, int(si));

    CompiledState& cs = states_[si];
    cs.seesNextLine = def.States[si].SeesNextLine;
    // Rules "a(b)" and "c" become (?:(*MARK:0)(?:a(b))|(*MARK:1)(?:c)). The inner groups keep a
    // rule's own | and inline options to itself.
    std::string combined = "(?:";
    // Counts the capture groups of the rules before the current one. Numbering runs on through the
    // combined pattern, so a back reference such as \1 counts from the start of the state, not of
    // its rule.
    int groupBase = 0;
    for (size_t ri = 0; ri < flat.size(); ri++) {
      const Rule& r = *flat[ri];
      int err = 0;
      PCRE2_SIZE off = 0;
      pcre2_code* one = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(r.Pattern.data()), r.Pattern.size(),
                                      kCompileOptions, &err, &off, nullptr);
      if (!one) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        fatal(name_, "pattern /" + r.Pattern + "/: " + reinterpret_cast<char*>(msg));
      }
      uint32_t groups = 0;
      pcre2_pattern_info(one, PCRE2_INFO_CAPTURECOUNT, &groups);
      pcre2_code_free(one);
      // One kind covers the whole match and needs no group. Two or more need a group each: three
      // kinds on two groups abort, two kinds on three groups pass.
      if (r.Kinds.empty() || (r.Kinds.size() > 1 && r.Kinds.size() > groups)) {
        fatal(name_, "kinds do not fit /" + r.Pattern + "/");
      }
      if (r.Save > int(groups) || r.Save < kLineIndent) fatal(name_, "no group to save in /" + r.Pattern + "/");
      CompiledRule cr;
      cr.kinds = r.Kinds;
      cr.groupBase = groupBase;
      cr.groups = int(groups);
      cr.save = r.Save;
      // "#pop:2,str" yields -1, -1 and the index of str; "#pop:0" yields nothing, which leaves the
      // rule without a move.
      for (const std::string& n : splitComma(r.Next)) {
        if (n == "#pop") {
          cr.ops.push_back(-1);
        } else if (n.rfind("#pop:", 0) == 0) {
          for (int i = std::atoi(n.c_str() + 5); i > 0; i--) cr.ops.push_back(-1);
        } else if (n == "#root") {
          cr.ops.push_back(-2);
        } else {
          cr.ops.push_back(stateIndex(n));
        }
      }
      cs.rules.push_back(std::move(cr));
      groupBase += int(groups);
      if (ri) combined += '|';
      // ri must equal the rule's index in cs.rules, as step reads it back from the mark.
      combined += "(*MARK:" + std::to_string(ri) + ")(?:" + r.Pattern + ")";
    }
    // With no alternatives the group would match the empty string; failing instead sends step to
    // its fallback.
    if (flat.empty()) combined += "(*FAIL)";
    combined += ")";
    maxGroups_ = std::max(maxGroups_, uint32_t(groupBase));

    // Filling a marker adds no capture group, so groupBase and maxGroups_ stay right for whichever
    // text is kept.
    if (hasMarkers(combined)) {
      cs.source = combined;
      combined = fillMarkers(combined, "");
    }
    cs.code = compile(combined, true);
    if (!cs.code) fatal(name_, "state " + def.States[si].Name + " does not compile");
  }
}

Lexer::~Lexer() {
  for (CompiledState& s : states_) pcre2_code_free(static_cast<pcre2_code*>(s.code));
  pcre2_match_context_free(static_cast<pcre2_match_context*>(mctx_));
}

Iterator::Iterator(const Lexer* lexer, std::string_view text) : lexer_(lexer), text_(text), stack_{Frame{}} {
  // One block serves all states: pair 0 is the whole match, the rest are groups. If it were too
  // small, pcre2_match would return 0, which step takes as a miss.
  match_ = pcre2_match_data_create(lexer->maxGroups_ + 1, nullptr);
}

Iterator::~Iterator() {
  dropCodes();
  pcre2_match_data_free(static_cast<pcre2_match_data*>(match_));
}

void Iterator::dropCodes() {
  for (auto& [f, code] : codes_) pcre2_code_free(static_cast<pcre2_code*>(code));
  codes_.clear();
}

const void* Iterator::codeFor(const Frame& f) {
  const Lexer::CompiledState& st = lexer_->states_[size_t(f.State)];
  if (st.source.empty() || f.Saved.empty()) return st.code;
  for (auto& [key, code] : codes_) {
    if (key == f) return code ? code : st.code;
  }
  constexpr size_t kMaxCodes = 32;
  if (codes_.size() >= kMaxCodes) dropCodes();
  // Entered once per construct: no JIT, the interpreter is quicker to start.
  // A text the pattern cannot take (a width past the repeat limit) leaves
  // the state as it is with nothing kept; that is remembered too.
  void* code = Lexer::compile(fillMarkers(st.source, f.Saved), false);
  codes_.emplace_back(f, code);
  return code ? code : st.code;
}

Iterator::Iterator(Iterator&& o) noexcept
    : lexer_(o.lexer_),
      text_(o.text_),
      pos_(o.pos_),
      stack_(std::move(o.stack_)),
      queue_(std::move(o.queue_)),
      head_(o.head_),
      stalls_(o.stalls_),
      lineEnd_(o.lineEnd_),
      nextEnd_(o.nextEnd_),
      match_(o.match_),
      codes_(std::move(o.codes_)) {
  // Both iterators would otherwise free the same match data.
  o.match_ = nullptr;
  o.codes_.clear();
}

// Frames with an unknown state are dropped, and an empty result becomes the root alone, so step
// can rely on stack_.back(). The position and the queue are not touched.
void Iterator::SetStack(std::vector<Frame> stack) {
  stack_.clear();
  for (Frame& f : stack) {
    if (f.State >= 0 && size_t(f.State) < lexer_->states_.size()) stack_.push_back(std::move(f));
  }
  if (stack_.empty()) stack_.push_back(Frame{});
}

Token Iterator::Next() {
  while (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
    if (pos_ >= text_.size()) return Token{Kind::EndOfInput, text_.substr(text_.size())};
    step();
  }
  return queue_[head_++];
}

// Needs pos_ inside the text, which Next checks. A call either moves pos_ forward or accepts an
// empty match that has stack steps.
bool Iterator::step() {
  const size_t start = pos_;
  const char* base = text_.data();
  if (start >= lineEnd_) {
    const void* nl = std::memchr(base + start, '\n', text_.size() - start);
    lineEnd_ = nl ? size_t(static_cast<const char*>(nl) - base) + 1 : text_.size();
    nextEnd_ = 0;
  }
  const size_t lineEnd = lineEnd_;

  const Lexer::CompiledState& st = lexer_->states_[size_t(stack_.back().State)];
  auto* md = static_cast<pcre2_match_data*>(match_);
  const auto* code = static_cast<const pcre2_code*>(codeFor(stack_.back()));
  size_t subjectEnd = lineEnd;
  if (st.seesNextLine) {
    if (nextEnd_ == 0) {
      const void* nl = lineEnd < text_.size() ? std::memchr(base + lineEnd, '\n', text_.size() - lineEnd) : nullptr;
      nextEnd_ = nl ? size_t(static_cast<const char*>(nl) - base) + 1 : text_.size();
    }
    subjectEnd = nextEnd_;
  }
  // The subject begins at the text's start, not at pos_, so ^ and look-behinds see what comes
  // before.
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(base), subjectEnd, start, 0, md,
                       static_cast<pcre2_match_context*>(lexer_->mctx_));
  if (rc > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const char* mark = reinterpret_cast<const char*>(pcre2_get_mark(md));
    size_t ri = mark ? size_t(std::strtoul(mark, nullptr, 10)) : 0;
    size_t end = ov[1];
    // A match ending past the line feed is refused whole: no later rule is tried and the fallback
    // below takes over.
    if (ri < st.rules.size() && ov[0] == start && end <= lineEnd) {
      const Lexer::CompiledRule& r = st.rules[ri];
      bool moves = !r.ops.empty();
      // An empty match without steps would repeat forever. Those with steps are accepted 16 times
      // in a row; the next one falls through to the fallback, which consumes input.
      if (end > start || (moves && stalls_ < 16)) {
        stalls_ = end > start ? 0 : stalls_ + 1;
        if (r.kinds.size() == 1) {
          if (end > start) queue_.push_back({r.kinds[0], text_.substr(start, end - start)});
        } else {
          size_t cur = start;
          uint32_t pairs = pcre2_get_ovector_count(md);
          for (size_t g = 0; g < r.kinds.size(); g++) {
            size_t n = size_t(r.groupBase) + 1 + g;
            if (n >= pairs) break;
            size_t gs = ov[2 * n], ge = ov[2 * n + 1];
            // Skips groups that took no part, are empty, begin in text already queued or reach
            // beyond the match, as a capture in a look-ahead can.
            if (gs == PCRE2_UNSET || gs < cur || ge > end || ge <= gs) continue;
            // Groups at 0-1 and 4-5 of "x = 1" give x, then " = " as Text, then 1.
            if (gs > cur) queue_.push_back({Kind::Text, text_.substr(cur, gs - cur)});
            queue_.push_back({r.kinds[g], text_.substr(gs, ge - gs)});
            cur = ge;
          }
          if (end > cur) queue_.push_back({Kind::Text, text_.substr(cur, end - cur)});
        }
        // Worked out before the steps run, because they may pop the frame whose text is inherited.
        std::string keep;
        if (r.save == kLineHead || r.save == kLineIndent) {
          size_t head = start;
          while (head > 0 && base[head - 1] != '\n') head--;
          size_t stop = start;
          // For a line of two blanks and "- " with the match at offset 4, kLineHead keeps four
          // bytes and kLineIndent two.
          if (r.save == kLineIndent) {
            stop = head;
            while (stop < start && (base[stop] == ' ' || base[stop] == '\t')) stop++;
          }
          keep = text_.substr(head, stop - head);
        } else if (r.save > 0) {
          size_t n = size_t(r.groupBase + r.save);
          if (n < pcre2_get_ovector_count(md) && ov[2 * n] != PCRE2_UNSET) {
            keep = text_.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
          }
        } else if (!r.ops.empty()) {
          keep = stack_.back().Saved;
        }
        for (int op : r.ops) {
          if (op >= 0) {
            stack_.push_back(Frame{op, keep});
          } else if (op == -2) {
            stack_.resize(1);
          } else if (stack_.size() > 1) {
            stack_.pop_back();
          }
        }
        pos_ = end;
        return true;
      }
    }
  }
  // No rule: one code point (or invalid byte) is an error; an unmatched line
  // feed is whitespace and returns to the root.
  stalls_ = 0;
  if (base[start] == '\n') {
    queue_.push_back({Kind::TextWhitespace, text_.substr(start, 1)});
    stack_.resize(1);
    pos_ = start + 1;
    return false;
  }
  auto rune = base::utf::DecodeRune(text_, start);
  // At least one byte, so pos_ advances.
  size_t n = rune.size > 0 ? size_t(rune.size) : 1;
  queue_.push_back({Kind::GenericError, text_.substr(start, n)});
  pos_ = start + n;
  return false;
}

// Holds one token back until a different one or the end arrives; the token that ends a run becomes
// the next pending one.
Token Merging::Next() {
  for (;;) {
    Token t = it_.Next();
    if (t.Type == Kind::EndOfInput) {
      if (have_) {
        have_ = false;
        return pending_;
      }
      return t;
    }
    if (!have_) {
      pending_ = t;
      have_ = true;
      continue;
    }
    // The pointer test makes sure the two views touch, since the join only lengthens the first
    // view.
    if (t.Type == pending_.Type && pending_.Text.data() + pending_.Text.size() == t.Text.data()) {
      pending_.Text = std::string_view(pending_.Text.data(), pending_.Text.size() + t.Text.size());
      continue;
    }
    Token out = pending_;
    pending_ = t;
    return out;
  }
}

}  // namespace nadro::highlight
