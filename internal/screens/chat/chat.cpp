#include "internal/screens/chat/chat.h"

#include <malloc.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/plain.h"
#include "internal/logic/speech.h"

namespace nadro::chat {

namespace transcript = hook::transcript;

std::optional<std::string_view> TeammateColor(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kColors[] = {
      {"red", "#ef4444"},  {"orange", "#f97316"}, {"yellow", "#eab308"}, {"green", "#22c55e"},
      {"cyan", "#06b6d4"}, {"blue", "#3b82f6"},   {"purple", "#a855f7"}, {"pink", "#ec4899"}};
  for (const auto& [n, c] : kColors)
    if (n == name) return c;
  return std::nullopt;
}

std::unique_ptr<Chat> Chat::New(Options opts) {
  return std::unique_ptr<Chat>(new Chat(std::move(opts)));
}

void Chat::SetSnapshot(const logic::TranscriptResult& r) {
  SetMessages(r.Messages);
  HasMore = r.HasMore;
  LoadingOlder = r.LoadingOlder;
  Connecting = r.Status == logic::kTranscriptConnecting;
  LoadError = r.Status == logic::kTranscriptError ? r.Error : std::string();
  if (r.HookOutdated) LoadError = i18n::T("errors.hookTooOldChat");
}

void Chat::SetMessages(RowList rows) {
  if (!rows) rows = std::make_shared<const Rows>();
  if (rows == msgs_) return;
  // The session publishes every change as a new list; a row that changed
  // is a new row object, so equal pointers in order mean equal rows.
  const bool same = rows->size() == msgs_->size() &&
                    std::equal(rows->begin(), rows->end(), msgs_->begin());
  msgs_ = std::move(rows);
  if (!same) dirty_ = true;
}

void Chat::Append(const Rows& rows) {
  auto next = std::make_shared<Rows>(*msgs_);
  next->insert(next->end(), rows.begin(), rows.end());
  msgs_ = std::move(next);
  dirty_ = true;
}

void Chat::SetPendingQuestion(std::optional<tui::PendingQuestion> q) {
  if (!q) {
    if (pending_) {
      pending_.reset();
      dirty_ = true;
    }
    return;
  }
  if (pending_ && pending_->ToolUseID == q->ToolUseID) return;
  pending_ = std::move(q);
  dirty_ = true;
}

int Chat::LoadOlder() {
  if (!HasMore || LoadingOlder) return 0;
  if (opts_.Older) {
    auto [older, more] = opts_.Older(75);
    HasMore = more;
    if (older.empty()) return 0;
    auto next = std::make_shared<Rows>(std::move(older));
    next->insert(next->end(), msgs_->begin(), msgs_->end());
    const int added = static_cast<int>(next->size() - msgs_->size());
    msgs_ = std::move(next);
    dirty_ = true;
    return added;
  }
  if (opts_.LoadOlder) {
    LoadingOlder = true;
    opts_.LoadOlder();
  }
  return 0;
}

const std::vector<tui::ChatListItem>& Chat::Items() {
  derive();
  return items_;
}

void Chat::derive() {
  if (!dirty_ && anchored_ == TurnDone) return;
  if (dirty_) {
    dirty_ = false;
    rebuild();
  }
  anchored_ = TurnDone;
  // The reply still open at the end counts once the turn is done.
  std::optional<std::string> open = TurnDone ? openAnchor_ : std::nullopt;
  if (open == openCounted_) return;
  if (openCounted_) unuseAnchor(*openCounted_);
  if (open) useAnchor(*open);
  openCounted_ = std::move(open);
}

void Chat::useAnchor(const std::string& id) {
  if (anchorUses_[id]++ == 0) anchors_.insert(id);
}

void Chat::unuseAnchor(const std::string& id) {
  auto it = anchorUses_.find(id);
  if (--it->second > 0) return;
  anchorUses_.erase(it);
  anchors_.erase(id);
}

namespace {

constexpr size_t kAsyncMark = 256;

// Texts at least this long are parsed off the UI thread (a parse takes about
// 10 ms a megabyte).
constexpr size_t kParseAside = 256 * 1024;

// A chat that showed this many rows has its freed memory given back when it
// goes: their memos, layouts and texts (some 15 MB a thousand rows) are
// many small blocks, which glibc keeps in its arenas once freed (a free
// block between live ones is never trimmed by itself, and a pool thread's
// arena only past the trim threshold).
constexpr size_t kTrimRows = 500;

// A long text's row this many list rows out of view lets go of its parse
// and layouts; one that comes within kNearRows is parsed again.
constexpr int64_t kFarRows = 40, kNearRows = 20;

// The memory of a long text's parse goes back to the system once the text
// is dropped. Left to itself glibc keeps it: freed blocks below live ones
// stay until malloc_trim, and the freed top of a pool thread's arena (where
// a background parse allocates) stays until it outgrows the trim threshold,
// twice the largest mapped block freed so far (up to 64 MB), malloc_trim
// trimming the main arena's top only. So the thresholds are fixed before
// the first background parse (blocks of 32 MB and more mapped on their
// own, a top over 1 MB trimmed as it is freed: find's searches of a long
// text leave their freed tops in the arenas of several pool threads; the
// process's setting), and the arenas are trimmed, off the UI thread, after
// a long text's parse is dropped.
void fixThresholds() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
  });
#endif
}

void trimArenas() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Appends rows[from..] but those at drops (ascending, none before from).
void appendKept(const Rows& rows, size_t from, const std::vector<size_t>& drops, Rows& out) {
  for (size_t i = from, d = 0; i < rows.size(); ++i) {
    if (d < drops.size() && drops[d] == i) {
      ++d;
      continue;
    }
    out.push_back(rows[i]);
  }
}

size_t commonPrefix(const Rows& a, const Rows& b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

void addCallIDs(const transcript::TranscriptToolCallMessage& tc, std::unordered_set<std::string_view>& ids);

// The ids a memo may be kept for of the rows and of the items' calls.
void addLiveIDs(const Rows& rows, size_t from, const std::vector<tui::ChatListItem>& items,
                size_t itemsFrom, std::unordered_set<std::string_view>& ids) {
  for (size_t i = from; i < rows.size(); ++i) {
    ids.insert(rows[i]->MessageID());
    if (auto* tc = dynamic_cast<const transcript::TranscriptToolCallMessage*>(rows[i].get()))
      addCallIDs(*tc, ids);
  }
  for (size_t i = itemsFrom; i < items.size(); ++i) {
    const std::vector<tui::ToolCallRow>* calls = nullptr;
    if (auto* g = items[i].FileGroup()) calls = &g->Calls;
    if (auto* g = items[i].BashGroup()) calls = &g->Calls;
    if (calls)
      for (const tui::ToolCallRow& c : *calls) addCallIDs(*c, ids);
  }
}

}  // namespace

// Rows are immutable and a patch of the transcript replaces a few of them,
// mostly at the end, so each pass runs again only from the first row whose
// result may differ from the last rebuild's; the result is the same as
// deriving everything anew.
void Chat::rebuild() {
  ++rebuilds_;
  const Rows& prev = *derivedFrom_;
  const Rows& rows = *msgs_;
  const size_t k0 = commonPrefix(prev, rows);

  // Echoes: a local echo is dropped when a later transcript shell row
  // confirms it. When the rows from k0 on leave the same confirmations
  // for earlier echoes as before, the echoes before k0 drop as they did.
  size_t kE;
  tui::ShellConfirms leftBefore, left;
  tui::ShellEchoDrops(prev, k0, &leftBefore);
  const std::vector<size_t> drops = tui::ShellEchoDrops(rows, k0, &left);
  if (left == leftBefore) {
    auto cut = std::lower_bound(echoDrops_.begin(), echoDrops_.end(), k0);
    kE = k0 - static_cast<size_t>(cut - echoDrops_.begin());
    echoDrops_.erase(cut, echoDrops_.end());
    echoed_.resize(kE);
    appendKept(rows, k0, drops, echoed_);
    echoDrops_.insert(echoDrops_.end(), drops.begin(), drops.end());
  } else {
    echoDrops_ = tui::ShellEchoDrops(rows, 0);
    Rows next;
    next.reserve(rows.size() - echoDrops_.size());
    appendKept(rows, 0, echoDrops_, next);
    kE = commonPrefix(echoed_, next);
    echoed_ = std::move(next);
  }

  // Answers read back into the questions they answer, from the first
  // question that was still waiting at kE.
  const size_t kR = answerRestarts_.empty() ? 0 : answerRestarts_[kE];
  answered_.resize(kR);
  answerRestarts_.resize(kR);
  tui::ReconcileAsyncQuestionAnswersFrom(echoed_, kR, answered_, answerRestarts_);

  // The question the open dialog shows is left out.
  const std::optional<size_t> twin = tui::PendingQuestionTwin(answered_, pending_);
  size_t kD = kR;
  if (twin_) kD = std::min(kD, *twin_);
  if (twin) kD = std::min(kD, *twin);
  Rows gone(std::make_move_iterator(display_.begin() + static_cast<ptrdiff_t>(kD)),
            std::make_move_iterator(display_.end()));
  display_.resize(kD);
  for (size_t i = kD; i < answered_.size(); ++i)
    if (i != twin) display_.push_back(answered_[i]);
  twin_ = twin;

  // Items: from the item holding the row before kD, as a run of calls may
  // go on into the changed rows.
  size_t j0 = 0;
  if (kD > 0)
    j0 = static_cast<size_t>(std::upper_bound(itemStarts_.begin(), itemStarts_.end(), kD - 1) -
                             itemStarts_.begin()) - 1;
  const size_t from = j0 < itemStarts_.size() ? itemStarts_[j0] : kD;
  std::vector<tui::ChatListItem> oldItems(std::make_move_iterator(items_.begin() + static_cast<ptrdiff_t>(j0)),
                                          std::make_move_iterator(items_.end()));
  items_.resize(j0);
  itemStarts_.resize(j0);
  tui::GroupToolRunsFrom(display_, from, items_, itemStarts_, &splits_, gone);

  // Item of each id (the last one when ids repeat). The keys view the old
  // items' ids, so they go before those items do.
  size_t idsFrom = j0;
  if (dupIDs_) {
    rowOf_.clear();
    dupIDs_ = false;
    idsFrom = 0;
  } else {
    for (const tui::ChatListItem& it : oldItems) rowOf_.erase(it.MessageID());
  }
  rowOf_.reserve(items_.size());
  for (size_t i = idsFrom; i < items_.size(); ++i) {
    auto [at, fresh] = rowOf_.try_emplace(items_[i].MessageID(), static_cast<int>(i));
    if (!fresh) {
      at->second = static_cast<int>(i);
      dupIDs_ = true;
    }
  }

  auto isEdit = [&](size_t i) {
    const transcript::TranscriptToolCallMessage* tc = items_[i].ToolCall();
    if (!tc || !tc->Tool) return false;
    const toolMemo& m = tool(tc->ID, std::static_pointer_cast<const transcript::TranscriptToolCallMessage>(items_[i].Row()));
    return m.view.Icon == "edit" || !m.view.FileEdits.empty();
  };
  int last = -1;
  for (size_t i = items_.size(); i-- > j0;)
    if (isEdit(i)) {
      last = static_cast<int>(i);
      break;
    }
  if (last < 0 && lastEdit_ >= static_cast<int>(j0)) {
    for (size_t i = j0; i-- > 0;)
      if (isEdit(i)) {
        last = static_cast<int>(i);
        break;
      }
  } else if (last < 0) {
    last = lastEdit_;  // before j0, or none there
  }
  lastEdit_ = last;

  // Waiting questions: the scan resumes from the mark at or before kD.
  const size_t mark = asyncMarks_.empty() ? 0 : std::min(kD / kAsyncMark, asyncMarks_.size() - 1);
  tui::AsyncQuestionScan scan = asyncMarks_.empty() ? tui::AsyncQuestionScan() : asyncMarks_[mark];
  asyncMarks_.resize(mark);
  for (size_t i = mark * kAsyncMark; i < display_.size(); ++i) {
    if (i % kAsyncMark == 0) asyncMarks_.push_back(scan);
    scan.Add(display_[i]);
  }
  if (display_.size() % kAsyncMark == 0) asyncMarks_.push_back(scan);
  asyncIDs_.clear();
  for (std::string& id : scan.IDs()) asyncIDs_.insert(std::move(id));

  // Prompts: user rows are items of their own, so with ids unique the
  // entries of the items before j0 stay.
  auto addPrompt = [&](const TranscriptMessagePtr& row) {
    auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(row.get());
    if (!u) return;
    const std::string& text = u->Shell ? u->Shell->Command : u->Text;
    if (text.empty()) return;
    auto at = rowOf_.find(u->ID);
    if (at == rowOf_.end()) return;
    prompts_.push_back(tocEntry{u->ID, text.substr(0, text.find('\n')), at->second});
  };
  if (idsFrom == 0 || dupIDs_) {
    prompts_.clear();
    for (const TranscriptMessagePtr& row : display_) addPrompt(row);
  } else {
    while (!prompts_.empty() && prompts_.back().Row >= static_cast<int>(j0)) prompts_.pop_back();
    for (size_t i = j0; i < items_.size(); ++i)
      if (items_[i].Row()) addPrompt(items_[i].Row());
  }

  // Reply anchors: those of replies closed before the reply holding kD stay.
  size_t s = kD;
  while (s > 0 && display_[s - 1]->MessageKind() != transcript::kKindUserText) --s;
  while (!anchorLog_.empty() && anchorLog_.back().first >= s) {
    unuseAnchor(anchorLog_.back().second);
    anchorLog_.pop_back();
  }
  std::optional<std::string> open;
  for (size_t i = s; i < display_.size(); ++i) {
    const TranscriptMessagePtr& row = display_[i];
    if (row->MessageKind() == transcript::kKindUserText) {
      if (open) {
        useAnchor(*open);
        anchorLog_.emplace_back(i, std::move(*open));
      }
      open.reset();
      continue;
    }
    if (logic::IsReplyAnchorRow(*row)) open = row->MessageID();
  }
  openAnchor_ = std::move(open);

  ++findGen_;
  if (display_.size() >= kTrimRows) releaser_.armed = true;
  // Memos go only when some row or call went away.
  std::unordered_set<std::string_view> was, now;
  addLiveIDs(gone, 0, oldItems, 0, was);
  if (!was.empty() && from > 0) addLiveIDs(display_, from, items_, j0, now);
  if (std::any_of(was.begin(), was.end(), [&](std::string_view id) { return !now.count(id); })) pruneMemos();
  derivedFrom_ = msgs_;
}

namespace {

void addCallIDs(const transcript::TranscriptToolCallMessage& tc, std::unordered_set<std::string_view>& ids) {
  ids.insert(tc.ID);
  if (!tc.Tool) return;
  for (const TranscriptMessagePtr& child : tc.Tool->Children) {
    ids.insert(child->MessageID());
    if (auto* c = dynamic_cast<const transcript::TranscriptToolCallMessage*>(child.get()))
      addCallIDs(*c, ids);
  }
}

}  // namespace

// A chat is reused across sessions, so memos of rows no longer shown would
// pile up: after each rebuild, drop those whose row is neither displayed nor
// inside a displayed call. That holds for the memos, the selection's shaping
// and the documents' kept widths and formula layouts, whose keys are a row's
// key, alone or followed by "#", "." or "|" and a part's. The selectable
// texts go with their list rows.
void Chat::pruneMemos() {
  std::unordered_set<std::string_view> live;
  live.reserve(display_.size() * 2);
  for (const TranscriptMessagePtr& row : display_) {
    live.insert(row->MessageID());
    if (auto* tc = dynamic_cast<const transcript::TranscriptToolCallMessage*>(row.get()))
      addCallIDs(*tc, live);
  }
  for (const tui::ChatListItem& it : items_) {
    const std::vector<tui::ToolCallRow>* calls = nullptr;
    if (auto* g = it.FileGroup()) calls = &g->Calls;
    if (auto* g = it.BashGroup()) calls = &g->Calls;
    if (calls)
      for (const tui::ToolCallRow& c : *calls) addCallIDs(*c, live);
  }
  auto gone = [&](std::string_view key) {
    for (size_t i = 0; i <= key.size(); ++i)
      if ((i == key.size() || key[i] == '#' || key[i] == '.' || key[i] == '|') && live.count(key.substr(0, i)))
        return false;
    return true;
  };
  std::erase_if(tools_, [&](const auto& kv) { return gone(kv.first); });
  bool longGone = false;
  std::erase_if(docs_, [&](const auto& kv) {
    if (!gone(kv.first)) return false;
    longGone |= kv.second.bytes >= kParseAside;
    return true;
  });
  std::erase_if(previews_, [&](const auto& kv) { return gone(kv.first); });
  std::erase_if(longDocs_, [&](const std::string& key) { return !docs_.count(key); });
  if (sel_)
    std::erase_if(sel_->laid, [&](const auto& kv) {
      if (!gone(kv.first)) return false;
      sel_->cache.Drop(kv.second);
      return true;
    });
  std::erase_if(md_.widths, [&](const auto& kv) { return gone(kv.first); });
  std::erase_if(md_.units, [&](const auto& kv) { return gone(kv.first); });
  md_.layouts.DropIf([&](const std::string& key) { return gone(key); });
  if (sel_) std::erase_if(sel_->texts, [&](const auto& kv) { return !rowOf_.count(kv.first); });
  // Its units, layouts and selectable text went with the memo.
  if (longGone && runner_) runner_->Start([](const base::Context&) { trimArenas(); });
}

// The chat's runner is closed by now; the window's runner takes the trim
// (or drops it when the window is closing too).
Chat::releaser::~releaser() {
  if (armed && leave) leave->StartInRoot([](const base::Context&) { trimArenas(); });
}

std::string Chat::key(int row) const {
  if (row >= 0 && static_cast<size_t>(row) < items_.size())
    return items_[static_cast<size_t>(row)].MessageID();
  if (static_cast<size_t>(row) == items_.size() && Inline && !InlineKey.empty())
    return std::string(kInlineKeyPrefix) + InlineKey;
  return std::string(kWorkingKey);
}

const toolMemo& Chat::tool(const std::string& rowID, const tui::ToolCallRow& call) {
  auto it = tools_.find(rowID);
  const int64_t rev = call && call->Tool ? call->Tool->Rev : 0;
  if (it != tools_.end() && it->second.src == call && it->second.rev == rev) return it->second;
  toolMemo m;
  m.src = call;
  m.rev = rev;
  toolsPresented_++;
  if (call && call->Tool) {
    m.view = tui::PresentTool(*call->Tool);
    // The header's words are names and paths from the agent, shown as such.
    m.view.Title = kit::Name(m.view.Title);
    m.view.Subject = kit::Name(m.view.Subject);
    m.view.ResultLine = kit::Name(m.view.ResultLine);
    std::tie(m.err, m.isErr) = tui::ToolErrorText(*call->Tool);
  }
  m.stats = m.view.Stats ? m.view.Stats : tui::DiffStats(m.view.Diff);
  for (const tui::FileEdit& e : m.view.FileEdits) m.edits.push_back(editMemo{e.Stats, std::nullopt});
  auto [slot, _] = tools_.insert_or_assign(rowID, std::move(m));
  return slot->second;
}

namespace {

// What of a long text shows until its parse lands: its start, cut after a
// line end in the last half when there is one, else at a code point.
constexpr size_t kOpening = 4096;

std::string_view opening(std::string_view text) {
  if (text.size() <= kOpening) return text;
  size_t end = kOpening;
  if (size_t nl = text.rfind('\n', end - 1); nl != std::string_view::npos && nl >= kOpening / 2)
    end = nl + 1;
  else
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return text.substr(0, end);
}

}  // namespace

size_t Chat::DocsParsing() const {
  size_t n = 0;
  for (const auto& [_, m] : docs_) n += m.parsing ? 1 : 0;
  return n;
}

const markdown::Style* Chat::replyLook(bool thinking) const {
  const std::optional<markdown::Style>& s = thinking ? muted_ : style_;
  return s ? &*s : nullptr;
}

const docMemo& Chat::doc(const std::string& key, std::string_view text, std::shared_ptr<const void> owner,
                         const markdown::Style* look) {
  auto it = docs_.find(key);
  if (it != docs_.end()) {
    docMemo& m = it->second;
    if (owner ? m.owner == owner && m.at == text.data() && m.bytes == text.size() : !m.owner && m.copy == text) {
      if (m.released) again(key, m, look);
      return m;
    }
    // The same text in another record (a transcript decoded again) is
    // compared once, then known by the new record. The old owner keeps the
    // old text alive until then.
    if (owner && m.owner && m.bytes == text.size() && std::string_view(m.at, m.bytes) == text) {
      m.owner = std::move(owner);
      m.at = text.data();
      if (m.released) again(key, m, look);
      return m;
    }
  }
  docMemo& m = docs_[key];
  const bool known = it != docs_.end();
  m.owner = std::move(owner);
  m.at = text.data();
  m.bytes = text.size();
  m.copy = m.owner ? std::string() : std::string(text);
  m.released = false;
  if (text.size() >= kParseAside) releaser_.armed = true;
  if (m.owner && text.size() >= kParseAside && runner_) {
    longDocs_.insert(key);
    m.whole = false;
    // The first time the row shows the text's start; later the parse of its
    // text before stays until the new one lands.
    if (!known || m.doc.Blocks.empty()) {
      m.doc = markdown::ParseWith(opening(text), false);
      m.costs = markdown::Costs(m.doc);
      m.joined.reset();
      m.fold.reset();
    }
    if (!m.parsing) parseAside(key, m, text, look);
    return m;
  }
  m.doc = markdown::ParseWith(text, false);
  docsParsed_++;
  m.costs = markdown::Costs(m.doc);
  m.joined.reset();
  m.fold.reset();
  m.whole = true;
  return m;
}

void Chat::again(const std::string& key, docMemo& m, const markdown::Style* look) {
  m.released = false;
  const std::string_view text(m.at, m.bytes);
  if (!runner_) {
    m.doc = markdown::ParseWith(text, false);
    docsParsed_++;
    m.costs = markdown::Costs(m.doc);
    m.whole = true;
    return;
  }
  m.doc = markdown::ParseWith(opening(text), false);
  m.costs = markdown::Costs(m.doc);
  if (!m.parsing) parseAside(key, m, text, look, true);
}

void Chat::releaseFar() {
  if (longDocs_.empty()) return;
  auto [first, last] = list_->Visible();
  if (last < first) return;
  bool freed = false;
  for (const std::string& key : longDocs_) {
    auto d = docs_.find(key);
    auto at = rowOf_.find(key);
    if (d == docs_.end() || at == rowOf_.end()) continue;
    docMemo& m = d->second;
    const int64_t row = at->second;
    const int64_t off = row < first ? first - row : row > last ? row - last : 0;
    if (m.released) {
      if (off > kNearRows) continue;
      auto* a = dynamic_cast<const transcript::TranscriptAgentTextMessage*>(items_[static_cast<size_t>(row)].Row().get());
      again(key, m, replyLook(a && a->IsThinking));
      continue;
    }
    // A parse on its way lands first; a text that became short since is
    // parsed on the UI thread and kept.
    if (off <= kFarRows || m.parsing || !m.owner || m.bytes < kParseAside) continue;
    m.doc = {};
    std::vector<int>().swap(m.costs);
    m.joined.reset();
    m.whole = false;
    m.released = true;
    if (sel_) {
      // The layouts of the row's units, long ones in pieces with their text.
      const std::string prefix = key + "|";
      std::erase_if(sel_->laid, [&](const auto& kv) {
        if (kv.first.compare(0, prefix.size(), prefix) != 0) return false;
        sel_->cache.Drop(kv.second);
        return true;
      });
    }
    freed = true;
  }
  if (freed && runner_) runner_->Start([](const base::Context&) { trimArenas(); });
}

void Chat::holdBelowLong() {
  const int64_t a = list_->Visible().first;
  if (a < 0 || static_cast<size_t>(a) >= items_.size()) return;
  // By its text, not its memo: back from another session's rows the memo
  // is made anew when the row is built, from the text's start.
  auto* text = dynamic_cast<const transcript::TranscriptAgentTextMessage*>(items_[static_cast<size_t>(a)].Row().get());
  if (text && text->Text.size() >= kParseAside) list_->HoldBelow(a, listRect_.H);
}

void Chat::parseAside(const std::string& key, docMemo& m, std::string_view text, const markdown::Style* look,
                      bool reparse) {
  // A long unit made ahead: its key in the document, Id and links, and its
  // text cut into pieces.
  struct unit {
    std::string key;
    uint64_t id = 0;
    bool code = false;
    std::vector<selection::Link> links;
    selection::LongPtr pieces;
  };
  struct parsed {
    markdown::Doc doc;
    std::vector<int> costs;
    std::optional<markdown::JoinedUnits> joined;
    std::shared_ptr<const std::string> fold;
    std::vector<unit> units;
  };
  m.parsing = true;
  fixThresholds();
  // Without the selection the text is drawn without units; the look (and
  // whether formulas are drawn as pictures) is the one of this frame, and
  // a frame in another look builds its own units.
  std::optional<markdown::Style> ahead;
  if (sel_ && look) ahead = *look;
  const bool service = opts_.Diagrams && opts_.Diagrams->Available();
  // With find open its search text is made too.
  const bool fold = find_.open;
  // The owner keeps the text unchanged and alive while it is read.
  runner_->Start(
      [owner = m.owner, text, key, ahead = std::move(ahead), service, fold](const base::Context&) {
        parsed p;
        p.doc = markdown::ParseWith(text, false);
        p.costs = markdown::Costs(p.doc);
        if (!ahead) return p;
        p.joined = markdown::JoinUnits(markdown::TextUnits(p.doc, key, true));
        if (fold) p.fold = std::make_shared<const std::string>(selection::Fold(p.joined->Text.Text));
        for (markdown::TextUnit& u : markdown::LongUnits(p.doc, key, *ahead, service)) {
          selection::Block b;
          b.Kind = u.Code ? selection::kCodeBlock : 0;
          b.Spans = std::move(u.Spans);
          b.Id = u.Id;
          auto pieces = std::make_shared<selection::Long>(
              std::move(b), selection::Style{std::move(u.Font), u.Size, u.LineHeight}, nullptr);
          // A block this short is laid out whole, as the cache would.
          if (pieces->Len() <= selection::kPieceRunes) continue;
          p.units.push_back({std::move(u.Key), u.Id, u.Code, std::move(u.Links), std::move(pieces)});
        }
        return p;
      },
      [this, key, owner = m.owner, at = text.data(), bytes = text.size(), look, reparse](parsed p) {
        auto it = docs_.find(key);
        if (it == docs_.end()) return;
        docMemo& cur = it->second;
        cur.parsing = false;
        // A text parsed at once since (a short one) is newer than this; a
        // memo released meanwhile is parsed again when next used.
        if (cur.whole || cur.released) return;
        cur.doc = std::move(p.doc);
        cur.costs = std::move(p.costs);
        cur.joined = std::move(p.joined);
        cur.fold = std::move(p.fold);
        docsParsed_++;
        // The row's selectable text is made of the parse, and find searches
        // it; a parse made again leaves the text made of the first one, when
        // it is the same, as it is (what find keeps of it stays).
        bool same = false;
        if (sel_ && reparse && cur.joined) {
          auto kept = sel_->texts.find(key);
          same = kept != sel_->texts.end() && kept->second->rt.Text == cur.joined->Text.Text;
        }
        if (same) {
          cur.joined.reset();
          cur.fold.reset();
        } else {
          if (sel_) sel_->texts.erase(key);
          ++findGen_;
        }
        // Its long units are known by their Ids, laid out as the selection
        // lays out the units it is given.
        if (sel_)
          for (unit& u : p.units) {
            if (!u.code) md_.units.insert_or_assign(u.key, std::make_pair(u.id, std::move(u.links)));
            sel_->cache.Adopt(layoutKey(key, u.key, cur.bytes), std::move(u.pieces));
          }
        // The owner captured keeps the parsed text alive to compare with.
        if (cur.bytes == bytes && (cur.at == at || std::string_view(cur.at, cur.bytes) == std::string_view(at, bytes)))
          cur.whole = true;
        else  // the text changed meanwhile: this parse shows until the next lands
          parseAside(key, cur, std::string_view(cur.at, cur.bytes), look);
        svc_.Invalidate();
      });
}

const std::string& Chat::preview(const std::string& key, std::string_view text) {
  auto it = previews_.find(key);
  if (it != previews_.end() && it->second.text == text) return it->second.plain;
  std::string plain = markdown::PlainLine(text.substr(0, text.find('\n')));
  // At most 140 code points.
  size_t i = 0;
  for (int n = 0; n < 140 && i < plain.size(); ++n)
    i += static_cast<size_t>(base::utf::DecodeRune(plain, i).size);
  plain.resize(i);
  auto [slot, _] = previews_.insert_or_assign(key, previewMemo{std::string(text), std::move(plain)});
  return slot->second.plain;
}

}  // namespace nadro::chat
