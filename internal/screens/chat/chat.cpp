#include "internal/screens/chat/chat.h"

#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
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
  anchors_.clear();
  for (std::string& id : logic::ReplyAnchorIDs(display_, TurnDone)) anchors_.insert(std::move(id));
}

void Chat::rebuild() {
  ++rebuilds_;
  display_ = tui::WithoutPendingQuestionTwin(
      tui::ReconcileAsyncQuestionAnswers(tui::ReconcileUserShellEchoes(*msgs_)), pending_);
  items_ = tui::GroupToolRuns(display_, &splits_);
  rowOf_.clear();
  rowOf_.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) rowOf_[items_[i].MessageID()] = static_cast<int>(i);

  lastEdit_ = -1;
  for (size_t i = items_.size(); i-- > 0;) {
    const transcript::TranscriptToolCallMessage* tc = items_[i].ToolCall();
    if (!tc || !tc->Tool) continue;
    const toolMemo& m = tool(tc->ID, std::static_pointer_cast<const transcript::TranscriptToolCallMessage>(items_[i].Row()));
    if (m.view.Icon == "edit" || !m.view.FileEdits.empty()) {
      lastEdit_ = static_cast<int>(i);
      break;
    }
  }

  asyncIDs_.clear();
  for (std::string& id : tui::ActiveAsyncQuestionIDs(display_)) asyncIDs_.insert(std::move(id));

  prompts_.clear();
  for (const TranscriptMessagePtr& row : display_) {
    auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(row.get());
    if (!u) continue;
    const std::string& text = u->Shell ? u->Shell->Command : u->Text;
    if (text.empty()) continue;
    auto at = rowOf_.find(u->ID);
    if (at == rowOf_.end()) continue;
    prompts_.push_back(tocEntry{u->ID, text.substr(0, text.find('\n')), at->second});
  }

  ++findGen_;
  pruneMemos();
  if (sel_) std::erase_if(sel_->texts, [&](const auto& kv) { return !rowOf_.count(kv.first); });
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
// pile up: after each rebuild, drop those whose row (the key up to its first
// "#") is neither displayed nor inside a displayed call.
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
  auto rowOfKey = [](const std::string& key) {
    return std::string_view(key).substr(0, key.find('#'));
  };
  std::erase_if(tools_, [&](const auto& kv) { return !live.count(rowOfKey(kv.first)); });
  std::erase_if(docs_, [&](const auto& kv) { return !live.count(rowOfKey(kv.first)); });
  std::erase_if(previews_, [&](const auto& kv) { return !live.count(rowOfKey(kv.first)); });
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
  if (call && call->Tool) {
    m.view = tui::PresentTool(*call->Tool);
    std::tie(m.err, m.isErr) = tui::ToolErrorText(*call->Tool);
  }
  m.stats = m.view.Stats ? m.view.Stats : tui::DiffStats(m.view.Diff);
  for (const tui::FileEdit& e : m.view.FileEdits) m.edits.push_back(editMemo{e.Stats, std::nullopt});
  auto [slot, _] = tools_.insert_or_assign(rowID, std::move(m));
  return slot->second;
}

const docMemo& Chat::doc(const std::string& key, std::string_view text) {
  auto it = docs_.find(key);
  if (it != docs_.end() && it->second.text == text) return it->second;
  docMemo m{std::string(text), markdown::ParseWith(text, false), {}};
  m.costs = markdown::Costs(m.doc);
  auto [slot, _] = docs_.insert_or_assign(key, std::move(m));
  return slot->second;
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
