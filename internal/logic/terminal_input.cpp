/*
 * Supports a session's terminal around its byte stream. Parsed byte counts build up in a
 * mutex-guarded state that the batcher shares with its timers, and a running total goes out either
 * from the caller's thread or from a timer. Pasting uploads files on parallel threads, waits for
 * them, then turns the resulting paths into one escaped insertion. Link resolution goes the other
 * way, from printed text to an absolute path, using the working directory for relative and home
 * paths. The remaining functions convert toolkit keys into key events and choose the tree node or
 * listed pane for a chat's session.
 */
#include "internal/logic/terminal_input.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "base/path/path.h"
#include "base/url/url.h"
#include "base/utf/utf.h"
#include "internal/logic/links.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/tree.h"

namespace nadro::logic {

namespace {

class RealScheduler final : public Scheduler {
 public:
  std::function<void()> Set(std::function<void()> fn, std::chrono::nanoseconds delay) override {
    base::Timer t = base::RealClock().AfterFunc(delay, std::move(fn));
    return [t] { t.Stop(); };
  }
};

// Anchored at the end, so "a.txt:12:3" loses ":12:3" while digits in the middle of a name stay.
const RE2& kLineColSuffix = detail::MustCompile(*new RE2(R"(:\d+(?::\d+)?$)"));
const RE2& kScheme = detail::MustCompile(*new RE2(R"(^[a-zA-Z][a-zA-Z0-9+.\-]*:)"));
// The group must end at a slash or at the end of the text, so "/root/w" gives "/root" but
// "/rootless/app" does not match.
const RE2& kHome = detail::MustCompile(*new RE2(R"(^(/(?:Users|home)/[^/]+|/root)(?:/|$))"));

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

Scheduler& realScheduler() {
  static RealScheduler* s = new RealScheduler();
  return *s;
}

// Both totals only grow by what NoteParsed adds, and parsed - acked is the unacknowledged amount.
// A non-empty stop means a timer counts as armed.
struct AckBatcher::State {
  std::mutex mu;
  // Guarded by mu.
  int64_t parsed = 0;
  int64_t acked = 0;
  std::function<void()> stop;  // cancels the armed timer
  bool disposed = false;

  // Under mu: cancels the timer and reports the total to send, if any.
  std::optional<int64_t> flushLocked() {
    if (stop) {
      stop();
      stop = nullptr;
    }
    // A timer armed by a count of zero ends here, so the same total is not sent twice.
    if (parsed == acked) return std::nullopt;
    acked = parsed;
    return parsed;
  }
};

AckBatcher::AckBatcher(std::function<void(int64_t)> send, AckOptions opts)
    : send_(std::move(send)), opts_(opts), s_(std::make_shared<State>()) {
  if (!opts_.Scheduler) opts_.Scheduler = &realScheduler();
}

AckBatcher::~AckBatcher() { Dispose(); }

void AckBatcher::NoteParsed(int64_t n) {
  std::optional<int64_t> toSend;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->disposed) return;
    s_->parsed += n;
    // Reaching the limit exactly flushes: with FlushBytes 65536, 65535 pending bytes wait for the
    // timer and 65536 go out now.
    if (s_->parsed - s_->acked < opts_.FlushBytes) {
      // An armed timer is left running rather than restarted, otherwise steady small output would
      // keep pushing the acknowledgement back.
      if (!s_->stop) {
        std::weak_ptr<State> weak = s_;
        // The timer keeps its own copy of send: it may run as the batcher
        // goes away, and then finds the state disposed.
        s_->stop = opts_.Scheduler->Set(
            [weak, send = send_] {
              auto s = weak.lock();
              if (!s) return;
              std::optional<int64_t> toSend;
              {
                std::lock_guard<std::mutex> lock(s->mu);
                if (s->disposed) return;
                // Cleared before the flush so that flushLocked does not cancel the timer now
                // running, and the next NoteParsed can arm a new one.
                s->stop = nullptr;
                toSend = s->flushLocked();
              }
              if (toSend) send(*toSend);
            },
            opts_.Trailing);
      }
    } else {
      toSend = s_->flushLocked();
    }
  }
  // The lock is released by now, so send may call NoteParsed again without deadlocking on the
  // non-recursive mutex.
  if (toSend) send_(*toSend);
}

// Can be repeated: the destructor calls it again after an explicit call and then finds no timer to
// cancel.
void AckBatcher::Dispose() {
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->disposed = true;
  if (s_->stop) {
    s_->stop();
    s_->stop = nullptr;
  }
}

std::vector<std::string> PasteFilesIntoTerminal(
    const std::vector<std::string>& files, const std::function<TerminalUpload(size_t)>& upload,
    const std::function<void(std::string_view)>& insert) {
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<TerminalUpload> results(files.size());
  {
    // The jthread destructors join at the end of this block, so every result is written before the
    // loop below reads it. Upload is called from several threads at once and must allow that.
    std::vector<std::jthread> tasks;
    tasks.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i)
      tasks.emplace_back([&, i] { results[i] = upload(i); });
  }
  std::vector<std::string> paths, failures;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].OK)
      paths.push_back(results[i].Path);
    else
      failures.push_back(files[i] + ": " + results[i].Error);
  }
  if (!paths.empty() && insert) insert(TerminalPathsInsertion(paths));
  return failures;
}

std::string TerminalPathsInsertion(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ' ';
    out += ShellEscapePath(paths[i]);
  }
  out += ' ';
  return out;
}

std::string ShellEscapePath(std::string_view path) {
  std::string valid = base::utf::ToValid(path);
  bool control = false;
  for (unsigned char c : valid)
    if (c < 0x20 || c == 0x7F) control = true;
  if (control) {
    // A backslash before a control character does not keep it: a backslash
    // and a newline are a line continuation, and ESC or CR still act on the
    // terminal. ANSI-C quoting ($'...') carries them as escapes instead.
    std::string out = "$'";
    for (unsigned char c : valid) {
      // Inside $'...' only the backslash and the single quote need a backslash; spaces and dollar
      // signs stand for themselves.
      if (c == '\\' || c == '\'') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        static const char kHex[] = "0123456789abcdef";
        // Exactly two digits are written, and bash reads at most two after \x, so "a", newline,
        // "b" becomes $'a\x0ab' and the final b remains a separate character.
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '\'';
    return out;
  }
  std::string out;
  for (unsigned char c : valid) {
    // Bytes from 0x80 up count as plain so that no backslash lands inside a multi-byte UTF-8
    // character.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c >= 0x80 || std::string_view("_@%+=:,./-").find(static_cast<char>(c)) !=
                                  std::string_view::npos;
    if (!plain) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

std::optional<std::string> TerminalFilePath(std::string_view link, std::string_view workDir) {
  std::string cand;
  if (StartsWith(link, "file://")) {
    auto u = base::url::URL::Parse(link);
    if (!u.ok()) return std::nullopt;
    if (!u->Host.empty() && u->Host != "localhost") return std::nullopt;
    if (u->Path.empty()) return std::nullopt;
    cand = u->Path;
  } else {
    std::string rest(link);
    re2::StringPiece m;
    // The position must go before the scheme check, because "a.txt:12" would otherwise look like a
    // scheme "a.txt". A link of just ":12" becomes empty and is rejected below.
    if (kLineColSuffix.Match(rest, 0, rest.size(), RE2::UNANCHORED, &m, 1))
      rest.resize(static_cast<size_t>(m.data() - rest.data()));
    if (RE2::PartialMatch(rest, kScheme)) return std::nullopt;
    cand = std::move(rest);
  }
  if (cand.empty()) return std::nullopt;
  if (cand == "~" || StartsWith(cand, "~/")) {
    std::string home;
    // The home directory is inferred from workDir, not from this process: "~/x" with
    // "/home/bo/proj" gives "/home/bo/x". A workDir outside the known home layouts gives no
    // result.
    if (!RE2::PartialMatch(re2::StringPiece(workDir.data(), workDir.size()), kHome, &home))
      return std::nullopt;
    cand = home + cand.substr(1);
  } else if (cand[0] != '/') {
    if (workDir.empty() || workDir[0] != '/') return std::nullopt;
    cand = std::string(workDir) + "/" + cand;
  }
  return base::path::Clean(cand);
}

TerminalKeyEvent TerminalKeyFromUI(bool pressed, ruvo::ui::Modifiers mods, ruvo::ui::KeyboardKey key,
                                   bool repeat) {
  KeyLike k = KeyLikeFromUI(mods, key);
  TerminalKeyEvent ev;
  ev.Type = pressed ? "keydown" : "keyup";
  ev.Key = std::move(k.Key);
  ev.Code = std::move(k.Code);
  ev.MetaKey = k.MetaKey;
  ev.CtrlKey = k.CtrlKey;
  ev.AltKey = k.AltKey;
  ev.ShiftKey = k.ShiftKey;
  ev.Repeat = repeat;
  ev.IsComposing = false;
  ev.KeyCode = k.KeyCode;
  return ev;
}

namespace gw = hook::gatewayapi;

namespace {

std::optional<ChatTerminalRef> ToTerminalRef(const std::optional<WorkspaceNodeRef>& n) {
  if (!n) return std::nullopt;
  return ChatTerminalRef{n->Group, n->Child, n->Pane, nullptr};
}

}  // namespace

std::optional<ChatTerminalRef> ChatTerminalNode(const gw::WorkspaceTree* tree, std::string_view nodeID,
                                                std::string_view sessionID, const PaneLister& listPanes) {
  if (!tree) return std::nullopt;
  std::optional<ChatTerminalRef> byID;
  if (!nodeID.empty()) {
    byID = ToTerminalRef(FindNodeByID(tree, nodeID));
    // An id match on a pane settles the search unless that pane belongs to a different session.
    if (byID && byID->Pane && (sessionID.empty() || byID->Pane->SessionID == sessionID)) return byID;
  }
  std::optional<ChatTerminalRef> node = byID;
  if (!sessionID.empty()) {
    auto bySession = ToTerminalRef(FindNodeBySession(tree, sessionID));
    // A session match replaces the id match, which otherwise stays as the fallback.
    if (bySession) node = bySession;
  }
  if (node && !node->Pane && !sessionID.empty() && std::max<int64_t>(node->Child->PaneCount, 1) > 1 &&
      listPanes) {
    for (auto& p : listPanes(node->Group->ID, node->Child->ID)) {
      if (p.SessionID != sessionID) continue;
      // The lister's vector dies with the loop, so the pane moves into shared ownership and Pane
      // points at that copy.
      auto copy = std::make_shared<const gw::WorkspacePane>(std::move(p));
      return ChatTerminalRef{node->Group, node->Child, copy.get(), copy};
    }
  }
  return node;
}

}  // namespace nadro::logic
