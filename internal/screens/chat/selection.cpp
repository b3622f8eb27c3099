// The chat as one selectable document: each row's plain text derived from
// its item and cached by stamp, the message renderers' text drawn through
// the controller at the same offsets, quotes turned into marks, and the
// selection's speech item.
#include <algorithm>

#include "base/ascii.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/theme.h"

namespace nadro::chat {

namespace ui = ruvo::ui;
namespace transcript = hook::transcript;
using ui::Context;
using ui::Element;

namespace {

std::string trimmed(std::string_view s) { return base::TrimAsciiSpace(s); }

}  // namespace

// Limits output by bytes, not characters. Text at or under the cap is returned unchanged; longer
// text gets a line break and an ellipsis on top of the cap.
std::string capOutput(const std::string& s) {
  if (s.size() <= kOutputCap) return s;
  // s[cut] is the first byte to be left out. While it is a UTF-8 continuation byte (10xxxxxx) the
  // cut moves back, so a character straddling the cap is dropped whole instead of split.
  size_t cut = kOutputCap;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "\n…";
}

// Creates the selection state on the first call. A later call rewires the callbacks but keeps
// quotes, cached texts and layouts.
void Chat::EnableSelection(std::function<void(logic::QuoteComment)> onQuote) {
  if (!sel_) sel_ = std::make_unique<selecting>(*this);
  selection::Controller& ct = sel_->ct;
  // The quote is stored and made active before the caller hears of it, so Quotes() is already
  // current inside onQuote. The move comes last because q is read until then.
  ct.OnQuote = [this, onQuote = std::move(onQuote)](logic::QuoteComment q) {
    sel_->quotes.push_back(q);
    sel_->active = q.ID;
    if (onQuote) onQuote(std::move(q));
  };
  // The controller and the chat scroll one state.
  ct.Scroll = &scroll_;
  ct.OpenLink = [this](const std::string& target) { openLink(target); };
  ct.OnCopy = [this](const std::string&) {
    codeCopied_ = true;
    svc_.Invalidate();
  };
  ct.OnScroll = [this] { stopGlide(); };
  ct.RowMenu = [this](const std::string& row, kit::Menu& m) { rowMenu(row, m); };
  ct.SelectionMenu = [this](const std::string& text, kit::Menu& m) { speakMenu(text, m); };
  if (opts_.CopyImage)
    ct.SpotMenu = [this](const std::string& spot, kit::Menu& m) { m.Add(copyImageItem(spot)); };
}

// Does nothing, not even a redraw, unless a non-empty selection is active.
void Chat::ClearSelection() {
  if (!sel_ || !sel_->ct.Sel.Active || sel_->ct.Sel.Empty()) return;
  sel_->ct.Sel = {};
  svc_.Invalidate();
}

// Null until EnableSelection has run. The chat keeps ownership.
selection::Controller* Chat::Selection() { return sel_ ? &sel_->ct : nullptr; }

std::vector<logic::QuoteComment> Chat::Quotes() const { return sel_ ? sel_->quotes : std::vector<logic::QuoteComment>{}; }

// Ignored while selection is off. The marks are not touched here; beginSelection builds them from
// these quotes.
void Chat::SetQuotes(std::vector<logic::QuoteComment> quotes, std::string active) {
  if (!sel_) return;
  sel_->quotes = std::move(quotes);
  sel_->active = std::move(active);
}

// Prepares the controller for a frame and requires sel_ to exist. Colours, document, marks and the
// covered height are set before Begin, so it starts from this frame's values.
void Chat::beginSelection(Context& c) {
  const theme::Theme& th = theme::Of(c);
  // Themes are compared by address. The layout cache and laid are emptied together, since laid
  // records keys held in that cache.
  if (&th != sel_->styled) {
    sel_->cache.Reset();
    sel_->laid.clear();
    sel_->ct.Colors = selection::ColorsOf(th);
    sel_->styled = &th;
  }
  sel_->ct.Doc = &sel_->doc;
  sel_->ct.Marks = selection::MarksOf(sel_->quotes, sel_->active);
  // Rows scroll on under the floating composer; text there is out of view.
  sel_->ct.Covered = Overlay && overlayH_ > 0 ? BottomInset() : 0;
  sel_->cache.Frame();
  sel_->ct.Begin(c);
}

// ---- the document ----

int chatDoc::Len() const { return m.rows(); }

std::string chatDoc::Key(int row) const { return m.key(row); }

// Looks in the derived map first, then scans the rows counted by rows() beyond items_, which the
// map need not hold. A miss returns 0, also a valid row, so callers must check the flag.
std::pair<int, bool> chatDoc::Index(std::string_view key) const {
  m.derive();
  if (auto it = m.rowOf_.find(key); it != m.rowOf_.end()) return {it->second, true};
  const int n = m.rows();
  for (int i = static_cast<int>(m.items_.size()); i < n; ++i)
    if (m.key(i) == key) return {i, true};
  return {0, false};
}

// Rows past items_ have no selectable text and count as 0. The count comes from the same cached
// entry as Text, so the two agree.
int chatDoc::Runes(int row) const {
  m.derive();
  if (row < 0 || static_cast<size_t>(row) >= m.items_.size()) return 0;
  return m.rowText(m.items_[static_cast<size_t>(row)])->rt.Runes;
}

selection::RowText chatDoc::Text(int row) const {
  m.derive();
  if (row < 0 || static_cast<size_t>(row) >= m.items_.size()) return {};
  return m.rowText(m.items_[static_cast<size_t>(row)])->rt;
}

// Returns the row's joined text and the offset at which each unit starts. With selection on, an
// entry is reused as long as its stamp is equal; with it off, the text is built anew on each call.
rowTextPtr Chat::rowText(const tui::ChatListItem& it) {
  rowStamp stamp = stampOf(it);
  const std::string& id = it.MessageID();
  if (sel_) {
    if (auto found = sel_->texts.find(id); found != sel_->texts.end() && found->second->stamp == stamp)
      return found->second;
  }
  std::shared_ptr<const std::string> fold;
  // A join already held by the row's document is used up first; otherwise the units are gathered
  // and joined here.
  std::optional<markdown::JoinedUnits> ready = takeJoined(it, fold);
  if (!ready) {
    ready = markdown::JoinUnits(rowUnits(it));
    textsJoined_++;
  }
  markdown::JoinedUnits& j = *ready;
  auto t = std::make_shared<chat::rowText>();
  t->rt = std::move(j.Text);
  t->bases = std::move(j.Bases);
  t->stamp = std::move(stamp);
  t->fold = std::move(fold);
  // Replaces an outdated entry. Whoever still holds the earlier pointer keeps that text intact.
  if (sel_) sel_->texts[id] = t;
  return t;
}

// Hands over the joined text kept with a reply's document, leaving none behind, so a second call
// returns nothing and rowText joins the units itself. Groups, rows of other kinds and folded
// thinking have none to give.
std::optional<markdown::JoinedUnits> Chat::takeJoined(const tui::ChatListItem& it,
                                                      std::shared_ptr<const std::string>& fold) {
  if (it.FileGroup() || it.BashGroup() || it.TaskGroup()) return std::nullopt;
  auto* a = dynamic_cast<const transcript::TranscriptAgentTextMessage*>(it.Row().get());
  if (!a || (a->IsThinking && !Open(a->ID, true))) return std::nullopt;
  // The result is not used: the call comes first so that the docs_ entry looked up next has been
  // requested for this text and look.
  doc(a->ID, a->Text, it.Row(), replyLook(a->IsThinking));
  auto m = docs_.find(a->ID);
  if (m == docs_.end() || !m->second.joined) return std::nullopt;
  fold = std::move(m->second.fold);
  return std::exchange(m->second.joined, std::nullopt);
}

// Describes what a row's text depends on: the row object, a number for its content and an open
// flag. Equal stamps let rowText reuse its entry, so anything new that feeds rowUnits has to show
// up here.
rowStamp Chat::stampOf(const tui::ChatListItem& it) {
  const bool flag = Open(it.MessageID(), false);
  if (it.FileGroup() || it.BashGroup() || it.TaskGroup()) return {nullptr, 0, flag};
  const TranscriptMessagePtr& row = it.Row();
  if (auto* a = dynamic_cast<const transcript::TranscriptAgentTextMessage*>(row.get()))
    return {row, static_cast<int64_t>(a->Text.size()), flag};
  // Uses the effective open state, including the tool's default, because that decides which units
  // exist.
  if (auto* tc = it.ToolCall()) return {row, tc->Tool ? tc->Tool->Rev : 0, toolOpen(it)};
  // Readers grow a streamed prompt and finish a shell command in the row
  // they showed: what its text is made of counts.
  if (auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(row.get())) {
    // Unsigned: the mix wraps (a signed overflow would be undefined).
    auto v = static_cast<uint64_t>(u->Text.size());
    if (u->Shell) {
      // Finishing changes the number even if no output arrives: a 5-byte text gives 10 while
      // running and 11 afterwards.
      v = v * 2 + (u->Shell->State != transcript::kToolRunning);
      // An absent part adds 0 and an empty one adds 1, so the two differ. Multiplying before each
      // addition makes the position count: from 11, a 3-byte Output gives 11 * 1000003 + 4 =
      // 11000037, then the other two parts are mixed in.
      for (const auto* part : {&u->Shell->Output, &u->Shell->Stdout, &u->Shell->Stderr})
        v = v * 1000003 + (*part ? static_cast<uint64_t>((*part)->size()) + 1 : 0);
    }
    return {row, static_cast<int64_t>(v), flag};
  }
  return {row, 0, flag};
}

// A choice recorded in open_ wins; without one, the default is worked out from the tool's content.
bool Chat::toolOpen(const tui::ChatListItem& it) {
  const transcript::TranscriptToolCallMessage* tc = it.ToolCall();
  if (!tc) return false;
  if (auto o = open_.find(tc->ID); o != open_.end()) return o->second;
  return toolDefaultOpen(
      tc->ID, tool(tc->ID, std::static_pointer_cast<const transcript::TranscriptToolCallMessage>(it.Row())));
}

// Lists the row's selectable pieces in reading order. The keys must match those the renderers pass
// when drawing, because the offset of a drawn piece is looked up by key. Folded content is left
// out, so it takes up no offsets.
std::vector<markdown::Unit> Chat::rowUnits(const tui::ChatListItem& it) {
  std::vector<markdown::Unit> out;
  if (it.FileGroup() || it.BashGroup() || it.TaskGroup()) return out;
  const TranscriptMessagePtr& row = it.Row();
  if (!row) return out;
  if (auto* a = dynamic_cast<const transcript::TranscriptAgentTextMessage*>(row.get())) {
    if (a->IsThinking && !Open(a->ID, true)) return out;
    return markdown::TextUnits(doc(a->ID, a->Text, row, replyLook(a->IsThinking)).doc, a->ID, true);
  }
  if (auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(row.get())) {
    if (u->Text.empty()) return out;
    auto [cmd, shell] = shellOf(*u);
    if (!shell) {
      out.push_back({"text", u->Text, ""});
      return out;
    }
    out.push_back({"cmd", cmd, ""});
    // Output joins the text once the command has stopped running; until then just the command is
    // selectable.
    if (u->Shell && u->Shell->State != transcript::kToolRunning) {
      auto add = [&](const char* key, const std::optional<std::string>& text) {
        if (text && !text->empty()) out.push_back({key, *text, ""});
      };
      add("out", u->Shell->Output);
      add("stdout", u->Shell->Stdout);
      add("stderr", u->Shell->Stderr);
    }
    return out;
  }
  if (auto* f = dynamic_cast<const transcript::TranscriptTurnFooterMessage*>(row.get())) {
    // The translated label and a space are part of the unit, so offsets into the text start at the
    // label.
    if (f->Footer == "recap") out.push_back({"recap", i18n::T("chat.recap") + " " + f->Text, ""});
    return out;
  }
  if (auto* n = dynamic_cast<const transcript::TranscriptTaskNotificationMessage*>(row.get())) {
    if (n->Result.empty() || !Open(n->ID, false)) return out;
    // The suffix gives the result a document key apart from the row's own id.
    const std::string key = n->ID + "#result";
    return markdown::TextUnits(doc(key, n->Result).doc, key, true);
  }
  if (auto* tc = it.ToolCall()) {
    const toolMemo& memo = tool(tc->ID, std::static_pointer_cast<const transcript::TranscriptToolCallMessage>(row));
    if (toolOpen(it)) {
      const auto& qs = memo.view.Questions;
      for (size_t i = 0; i < qs.size(); ++i) {
        out.push_back({"q" + std::to_string(i), qs[i].Question, ""});
        if (qs[i].Answer) out.push_back({"a" + std::to_string(i), *qs[i].Answer, ""});
      }
      // Plain output is a fallback for an open tool without diff, questions or error, and is
      // capped.
      if (memo.view.Diff.empty() && qs.empty() && !memo.view.Output.empty() && !memo.isErr)
        out.push_back({"out", capOutput(memo.view.Output), ""});
    }
    // Stands outside the open check, so an error stays selectable in a folded tool row.
    if (memo.isErr) out.push_back({"err", memo.err, ""});
  }
  return out;
}

// ---- drawing through the selection ----

std::string Chat::layoutKey(const std::string& rowKey, const std::string& unitKey, size_t bytes) {
  // Builds "row|unit@bytes" and keeps one layout per row and unit. When a text grows from 5 to 9
  // bytes, "r|text@5" is dropped from the cache and "r|text@9" recorded. The 22 spare bytes fit
  // both separators and a 20-digit size.
  std::string key;
  key.reserve(rowKey.size() + unitKey.size() + 22);
  key.append(rowKey).append("|").append(unitKey);
  const size_t part = key.size();
  key.append("@").append(std::to_string(bytes));
  // Taken after the last append, since the view points into key and an append could move its
  // buffer.
  const std::string_view prefix(key.data(), part);
  auto it = sel_->laid.find(prefix);
  if (it == sel_->laid.end()) {
    sel_->laid.emplace(std::string(prefix), key);
  } else if (it->second != key) {
    sel_->cache.Drop(it->second);
    it->second = key;
  }
  return key;
}

Element Chat::selTextKind(Context& c, const std::string& rowKey, const std::string& unitKey, bool code,
                          std::vector<ui::Span> spans, std::string_view font, float size, float lineHeight,
                          float width, ui::Color color) {
  // rowOf_ is filled by deriving, so this precedes the lookup. Without selection, or for a row
  // outside the document, the text is drawn as plain rich text.
  derive();
  auto at = rowOf_.find(rowKey);
  if (!sel_ || at == rowOf_.end())
    return ui::RichText(c, std::move(spans))
        .Font(font)
        .FontSize(size)
        .LineHeight(lineHeight)
        .TextColor(color)
        .MinWidth(0);
  // Summed before the spans are moved into the block, as the size is part of the layout key.
  size_t bytes = 0;
  for (const ui::Span& s : spans) bytes += s.Text.size();
  selection::Block b;
  b.Kind = code ? selection::kCodeBlock : 0;
  b.Spans = std::move(spans);
  selection::Laid l = sel_->cache.Text(layoutKey(rowKey, unitKey, bytes), b, {std::string(font), size, lineHeight},
                                       std::max(0.0f, width));
  rowTextPtr t = rowText(items_[static_cast<size_t>(at->second)]);
  // The unit's start within the row's text, which ties the drawn glyphs to document offsets. A
  // unit without an entry falls back to 0.
  int base = 0;
  if (auto it = t->bases.find(unitKey); it != t->bases.end()) base = it->second;
  return sel_->ct.LinkedText(c, rowKey, base, l, color, {});
}

// Installs hooks that measure and draw markdown through the selection; without selection or a
// known row, the options stay as they were. The hooks keep copies of the row key and byte count,
// so d need not outlive this call, but the chat must.
void Chat::mdSelectable(markdown::Options& o, const std::string& rowKey, const docMemo& d, float width) {
  if (!sel_) return;
  derive();
  if (!rowOf_.count(rowKey)) return;
  const size_t bytes = d.bytes;
  o.Width = width;
  o.Hot = [this](const Element& e) { sel_->ct.Hot(e); };
  o.Sideways = [this](const Element& e) { sel_->ct.Sideways(e); };
  o.TextCells = true;
  o.Extent = [this, rowKey, bytes](const markdown::TextUnit& u) {
    selection::Block b;
    b.Kind = u.Code ? selection::kCodeBlock : 0;
    b.Objects = u.Objects;
    b.Id = u.Id;
    const std::string key = layoutKey(rowKey, u.Key, bytes);
    const selection::Style style{u.Font, u.Size, u.LineHeight};
    // A unit held by its id is measured without copying its text.
    if (u.Id == 0 || !sel_->cache.Holds(key, b, style)) b.Spans = u.Spans;
    return sel_->cache.Extent(key, b, style);
  };
  // Uses the same key, kind, objects, id and style as Extent and Text, so all three refer to one
  // cached layout.
  o.Kept = [this, rowKey, bytes](const markdown::TextUnit& u) {
    selection::Block b;
    b.Kind = u.Code ? selection::kCodeBlock : 0;
    b.Objects = u.Objects;
    b.Id = u.Id;
    return sel_->cache.Holds(layoutKey(rowKey, u.Key, bytes), b, {u.Font, u.Size, u.LineHeight});
  };
  o.Text = [this, rowKey, bytes](Context& c, markdown::TextUnit u) {
    // Counts units that have an id and still arrived with their spans built.
    if (u.Id != 0 && !u.Spans.empty()) unitsBuilt_++;
    selection::Block b;
    b.Kind = u.Code ? selection::kCodeBlock : 0;
    b.Spans = std::move(u.Spans);
    b.Objects = std::move(u.Objects);
    b.Id = u.Id;
    selection::Laid l =
        sel_->cache.Text(layoutKey(rowKey, u.Key, bytes), b, {std::move(u.Font), u.Size, u.LineHeight}, u.Width);
    int base = 0;
    // The row is looked up again when drawing, because its position may have changed since the
    // hook was installed.
    if (auto at = rowOf_.find(rowKey); at != rowOf_.end()) {
      rowTextPtr t = rowText(items_[static_cast<size_t>(at->second)]);
      if (auto it = t->bases.find(u.Key); it != t->bases.end()) base = it->second;
    }
    return sel_->ct.LinkedText(c, rowKey, base, l, u.Color, std::move(u.Links));
  };
}

// Adds one item: stop while speech is running, otherwise speak the selection. Without a speech
// service the menu is left alone.
void Chat::speakMenu(const std::string& text, kit::Menu& m) {
  const std::shared_ptr<chat::Speech>& sp = opts_.Speech;
  if (!sp) return;
  kit::MenuItem item;
  if (sp->Speaking()) {
    item.Label = i18n::T("desktopSpeech.stopSpeaking");
    item.Icon = icons::StopSquare;
    item.Do = [sp] { sp->StopText(); };
  } else {
    std::string say = trimmed(text);
    item.Label = i18n::T("desktopSpeech.speakSelection");
    item.Icon = icons::Speaker;
    // Judged when the menu is built: a selection of nothing but blanks, or an engine that is not
    // ready, disables the item.
    item.Disabled = say.empty() || !sp->Ready();
    // Holds its own copies of the service pointer and the trimmed text, so it stays valid after
    // this function returns.
    item.Do = [sp, say] { sp->SpeakText(say); };
  }
  m.Add(item);
}

}  // namespace nadro::chat
