#include "hook/hostproxy/tmux_control.h"

#include <algorithm>
#include <cstdio>

#include "base/ascii.h"

namespace hook::hostproxy {
namespace {

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) i++;
    size_t b = i;
    while (i < s.size() && !isspace(static_cast<unsigned char>(s[i]))) i++;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

int atoiOr0(std::string_view s) {
  if (s.empty()) return 0;
  int64_t v = 0;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '-') {
    neg = true;
    i = 1;
    if (s.size() == 1) return 0;
  }
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    // Past a billion the field is not a size or a position (tmux prints
    // unset ones as 4294967295): it reads as 0, and v never overflows.
    if (v > 1000000000) return 0;
  }
  return int(neg ? -v : v);
}

struct layoutParser {
  std::string_view text;
  size_t pos = 0;

  std::optional<int> num() {
    size_t b = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') pos++;
    if (pos == b || pos - b > 9) return std::nullopt;
    return atoiOr0(text.substr(b, pos - b));
  }
  bool eat(char c) {
    if (pos < text.size() && text[pos] == c) {
      pos++;
      return true;
    }
    return false;
  }
  // found: the size; nullopt with ok=false: malformed; nullopt with ok: not here.
  std::optional<tmuxSize> cell(int want, bool& ok, int depth = 0) {
    ok = false;
    if (depth > 64) return std::nullopt;
    auto w = num();
    if (!w || !eat('x')) return std::nullopt;
    auto h = num();
    if (!h || !eat(',') || !num() || !eat(',') || !num()) return std::nullopt;
    if (eat(',')) {
      auto p = num();
      if (!p) return std::nullopt;
      ok = true;
      if (*p == want) return tmuxSize{*w, *h};
      return std::nullopt;
    }
    char close;
    if (eat('{')) close = '}';
    else if (eat('[')) close = ']';
    else return std::nullopt;
    while (true) {
      bool cok;
      if (auto s = cell(want, cok, depth + 1)) {
        ok = true;
        return s;
      }
      if (!cok) return std::nullopt;
      if (eat(',')) continue;
      ok = eat(close);
      return std::nullopt;
    }
  }
};

}  // namespace

std::optional<tmuxControlEvent> tmuxControlParser::feed(std::string_view line) {
  if (inBlock_) {
    for (std::string_view end : {"%end ", "%error "}) {
      if (!line.starts_with(end)) continue;
      std::string_view rest = line.substr(end.size());
      if (rest.starts_with(blockKey_) && rest.size() > blockKey_.size() && rest[blockKey_.size()] == ' ') {
        inBlock_ = false;
        if (!ownBlock_) return std::nullopt;
        tmuxControlEvent e;
        e.Kind = "reply";
        e.Lines = std::move(lines_);
        lines_.clear();
        e.Failed = end == "%error ";
        return e;
      }
    }
    lines_.emplace_back(line);
    return std::nullopt;
  }
  size_t sp = line.find(' ');
  std::string_view name = line.substr(0, sp);
  std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
  tmuxControlEvent e;
  if (name == "%begin") {
    auto f = fields(rest);
    if (f.size() != 3) return std::nullopt;
    inBlock_ = true;
    blockKey_ = std::string(f[0]) + " " + std::string(f[1]);
    ownBlock_ = atoiOr0(f[2]) % 2 != 0;
    lines_.clear();
    return std::nullopt;
  }
  if (name == "%output") {
    size_t s2 = rest.find(' ');
    e.Kind = "output";
    e.Pane = std::string(rest.substr(0, s2));
    if (s2 != std::string_view::npos) e.Data = unescapeTmuxOutput(rest.substr(s2 + 1));
    return e;
  }
  if (name == "%exit") {
    e.Kind = "exit";
    e.Reason = std::string(base::TrimAsciiSpaceView(rest));
    return e;
  }
  if (name == "%window-close" || name == "%unlinked-window-close") {
    e.Kind = "window-close";
    e.Window = std::string(base::TrimAsciiSpaceView(rest));
    return e;
  }
  if (name == "%layout-change") {
    auto f = fields(rest);
    if (f.size() <= 2) return std::nullopt;
    e.Kind = "layout";
    e.Window = std::string(f[0]);
    e.Layout = std::string(f[2]);
    return e;
  }
  if (name == "%session-changed") {
    e.Kind = "session";
    e.Session = std::string(rest.substr(0, rest.find(' ')));
    return e;
  }
  return std::nullopt;
}

base::Error tmuxCommandQueue::command(const std::vector<std::string>& lines, std::vector<tmuxReplyHandler> handlers) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  std::lock_guard lk(mu_);
  for (auto& h : handlers) pending_.push_back(std::move(h));
  return write_(text);
}

void tmuxClientSession::announced(const std::string& session) {
  current_ = session;
  // Switches are announced in the order they were written; a failed one
  // (its session gone) is never announced and drops out here.
  for (size_t i = 0; i < pending_.size(); i++)
    if (pending_[i] == session) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
}

bool tmuxClientSession::needsSwitch(const std::string& session) const {
  return session != (pending_.empty() ? current_ : pending_.back());
}

std::optional<tmuxReplyHandler> tmuxCommandQueue::popHandler() {
  std::lock_guard lk(mu_);
  if (pending_.empty()) return std::nullopt;
  tmuxReplyHandler h = std::move(pending_.front());
  pending_.pop_front();
  return h;
}

std::string unescapeTmuxOutput(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] == '\\' && i + 3 < t.size() && oct(t[i + 1]) && oct(t[i + 2]) && oct(t[i + 3])) {
      out.push_back(static_cast<char>(((t[i + 1] - '0') << 6 | (t[i + 2] - '0') << 3 | (t[i + 3] - '0')) & 0xff));
      i += 3;
    } else {
      out.push_back(t[i]);
    }
  }
  return out;
}

const char* const kTmuxPaneStateFormat =
    "#{pane_id}|#{window_id}|#{session_id}|#{pane_width}|#{pane_height}|#{alternate_on}|#{alternate_saved_x}|"
    "#{alternate_saved_y}|#{cursor_x}|#{cursor_y}|#{cursor_flag}|#{cursor_shape}|#{cursor_blinking}|"
    "#{scroll_region_upper}|#{scroll_region_lower}|#{keypad_cursor_flag}|#{keypad_flag}|#{insert_flag}|"
    "#{wrap_flag}|#{origin_flag}|#{mouse_standard_flag}|#{mouse_button_flag}|#{mouse_all_flag}|"
    "#{mouse_sgr_flag}|#{mouse_utf8_flag}|#{bracket_paste_flag}";

std::optional<tmuxPaneState> parseTmuxPaneState(std::string_view line) {
  std::vector<std::string_view> f;
  size_t b = 0;
  while (true) {
    size_t e = line.find('|', b);
    f.push_back(line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  if (f.size() != 26 || !f[0].starts_with("%")) return std::nullopt;
  auto flag = [&](int i) { return f[i] == "1"; };
  auto num = [&](int i) { return atoiOr0(f[i]); };
  tmuxPaneState s;
  s.Pane = f[0];
  s.Window = f[1];
  s.Session = f[2];
  s.Width = num(3);
  s.Height = num(4);
  if (s.Width <= 0 || s.Height <= 0) return std::nullopt;
  s.Alternate = flag(5);
  s.AltSavedX = num(6);
  s.AltSavedY = num(7);
  s.CursorX = num(8);
  s.CursorY = num(9);
  s.CursorVisible = flag(10);
  s.CursorShape = f[11];
  s.CursorBlinking = flag(12);
  s.ScrollUpper = num(13);
  s.ScrollLower = num(14);
  bool* flags[] = {&s.KeypadCursor,  &s.Keypad,      &s.Insert,   &s.Wrap,     &s.Origin,    &s.MouseStandard,
                   &s.MouseButton,   &s.MouseAll,    &s.MouseSGR, &s.MouseUTF8, &s.BracketPaste};
  for (int i = 0; i < 11; i++) *flags[i] = flag(15 + i);
  return s;
}

std::optional<tmuxSize> tmuxLayoutPaneSize(std::string_view layout, int pane) {
  size_t comma = layout.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  layoutParser p{layout.substr(comma + 1)};
  bool ok;
  return p.cell(pane, ok);
}

std::string tmuxPaneSnapshot(const std::vector<std::string>& primary, const std::vector<std::string>& alternate,
                             const tmuxPaneState& st) {
  std::string out = "\33c";
  char buf[64];
  for (size_t i = 0; i < primary.size(); i++) {
    if (i) out += "\r\n";
    out += primary[i];
    out += "\33[0m";
  }
  if (st.Alternate) {
    snprintf(buf, sizeof buf, "\33[%d;%dH\33[?1049h", st.AltSavedY + 1, st.AltSavedX + 1);
    out += buf;
    size_t from = alternate.size() > size_t(st.Height) ? alternate.size() - st.Height : 0;
    for (size_t i = from; i < alternate.size(); i++) {
      snprintf(buf, sizeof buf, "\33[%zu;1H", i - from + 1);
      out += buf;
      out += alternate[i];
      out += "\33[0m";
    }
  }
  if (st.ScrollUpper != 0 || (st.ScrollLower != 0 && st.ScrollLower != st.Height - 1)) {
    snprintf(buf, sizeof buf, "\33[%d;%dr", st.ScrollUpper + 1, st.ScrollLower + 1);
    out += buf;
  }
  if (st.KeypadCursor) out += "\33[?1h";
  if (st.Keypad) out += "\33=";
  if (st.Insert) out += "\33[4h";
  if (!st.Wrap) out += "\33[?7l";
  if (st.MouseStandard) out += "\33[?1000h";
  if (st.MouseButton) out += "\33[?1002h";
  if (st.MouseAll) out += "\33[?1003h";
  if (st.MouseSGR) out += "\33[?1006h";
  if (st.MouseUTF8) out += "\33[?1005h";
  if (st.BracketPaste) out += "\33[?2004h";
  int shape = 0;
  if (st.CursorShape == "block") shape = st.CursorBlinking ? 1 : 2;
  else if (st.CursorShape == "underline") shape = st.CursorBlinking ? 3 : 4;
  else if (st.CursorShape == "bar") shape = st.CursorBlinking ? 5 : 6;
  if (shape) {
    snprintf(buf, sizeof buf, "\33[%d q", shape);
    out += buf;
  }
  snprintf(buf, sizeof buf, "\33[%d;%dH", st.CursorY + 1, st.CursorX + 1);
  out += buf;
  if (st.Origin) out += "\33[?6h";
  if (!st.CursorVisible) out += "\33[?25l";
  return out;
}

bool validTmuxPaneTarget(std::string_view t) {
  if (t.empty() || t.size() > 256) return false;
  for (char c : t)
    if (c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

std::vector<std::string> tmuxSendKeysCommands(std::string_view pane, std::string_view data) {
  static const char hex[] = "0123456789abcdef";
  std::vector<std::string> out;
  for (size_t i = 0; i < data.size(); i += 512) {
    std::string_view piece = data.substr(i, 512);
    std::string cmd = "send-keys -H -t '" + std::string(pane) + "'";
    for (unsigned char c : piece) {
      cmd += ' ';
      cmd += hex[c >> 4];
      cmd += hex[c & 15];
    }
    out.push_back(std::move(cmd));
  }
  return out;
}

}  // namespace hook::hostproxy
