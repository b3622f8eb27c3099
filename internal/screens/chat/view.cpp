// The chat's frame: the virtualised list of items with the inline row and
// the working line after them, the loading-earlier pill, the bottom overlay
// with the scroll-to-bottom circle, the empty and failed states, and the
// progressive reveal and still loader the rows share.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/tip.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::chat {

namespace ui = ruvo::ui;
using ui::Color;
using ui::Context;
using ui::Element;

namespace {
using theme::kMono;
constexpr float kColumn = 720, kOverlayColumn = 760;
}  // namespace

float ColumnWidth(float width) { return std::max(0.0f, std::min(width * 0.92f, kColumn)); }

int RevealCount(int& shown, bool first, const std::vector<int>& costs, bool& more) {
  const int n = static_cast<int>(costs.size());
  int count = first ? 0 : shown;
  if (count < n) {
    int64_t sum = 0;
    // The next block always shows; more follow within the budget.
    do {
      sum += costs[static_cast<size_t>(count)];
      ++count;
    } while (count < n && sum + costs[static_cast<size_t>(count)] <= kRevealBudget);
  }
  shown = count;
  more = count < n;
  return std::min(count, n);
}

std::vector<std::pair<float, float>> ArcPoints(ui::Rect r, float stroke, float start, float sweep) {
  const float radius = (std::min(r.W, r.H) - stroke) / 2;
  const float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
  std::vector<std::pair<float, float>> pts;
  pts.reserve(33);
  for (int i = 0; i <= 32; ++i) {
    const float turns = start + sweep * static_cast<float>(i) / 32 - 0.25f;
    const float a = turns * 2 * std::numbers::pi_v<float>;
    pts.emplace_back(cx + radius * std::cos(a), cy + radius * std::sin(a));
  }
  return pts;
}

void arc(ui::Painter& p, ui::Rect r, float stroke, float start, float sweep, Color color) {
  ui::Path path;
  bool first = true;
  for (auto [x, y] : ArcPoints(r, stroke, start, sweep)) {
    if (first)
      path.MoveTo(x, y);
    else
      path.LineTo(x, y);
    first = false;
  }
  p.StrokePath(path, stroke, color);
}

Chat::Chat(Options opts) : opts_(std::move(opts)) {
  list_ = freshList();
  initImages();
}

std::shared_ptr<ui::ListState> Chat::freshList() {
  auto l = std::make_shared<ui::ListState>();
  l->FollowEnd = true;
  l->Key = [this](int64_t i) { return ui::Key(key(static_cast<int>(i))); };
  l->Label = [this](int64_t i) { return rowLabel(static_cast<int>(i)); };
  l->ScrollToEnd();
  return l;
}

void Chat::ScrollToEnd() {
  stopGlide();
  list_->ScrollToEnd();
}

bool Chat::AtEnd() const { return list_->atEnd; }

float Chat::BottomInset() const { return Overlay && overlayH_ > 0 ? overlayH_ + 16 : 32; }

void Chat::SetOpen(const std::string& key, bool open) {
  open_[key] = open;
  if (sel_) sel_->texts.erase(key);
  ++findGen_;
}

bool Chat::Open(const std::string& key, bool dflt) const {
  auto it = open_.find(key);
  return it == open_.end() ? dflt : it->second;
}

int Chat::rows() {
  derive();
  return static_cast<int>(items_.size()) + (hasInline() ? 1 : 0) + (WorkingLine.empty() ? 0 : 1);
}

int Chat::progressive(const std::string& key, const std::vector<int>& costs) {
  auto [it, first] = shown_.try_emplace(key, 0);
  if (!first && it->second >= static_cast<int>(costs.size())) return static_cast<int>(costs.size());
  bool more = false;
  int n = RevealCount(it->second, first, costs, more);
  if (more && c_) c_->AnimationFrame();
  return n;
}

// The builders of one frame.
class frame {
 public:
  frame(Chat& m, Context& c) : m(m), c(c), t(theme::Of(c)) {}
  Element build();
  void row(int64_t i);

 private:
  void transcript();
  void emptyNote();
  Element column(const std::function<void()>& body);
  void item(const tui::ChatListItem& it);
  void workingLine();
  void stopButton();
  void pill();
  void gapCover();
  void overlay();
  void scrollButton();
  void scrollCircle();
  Element loader(float size, float stroke, Color color);
  bool showCircle() { return !m.AtEnd() && m.rows() > 0; }

  Chat& m;
  Context& c;
  const theme::Theme& t;
};

Element Chat::View(Context& c) { return frame(*this, c).build(); }

Element frame::build() {
  if (&t != m.styled_ || theme::SansFamily() != m.styledFont_ || theme::FontScale() != m.styledScale_) {
    m.style_ = markdown::ChatStyle(t);
    m.muted_ = m.style_->Muted(t.InkMid);
    m.styled_ = &t;
    m.styledFont_ = theme::SansFamily();
    m.styledScale_ = theme::FontScale();
  }
  m.c_ = &c;
  m.svc_ = c.Services();
  m.drainPosted();
  m.images_.nextFrame();
  m.images_.wake = [svc = m.svc_] { svc.Invalidate(); };
  if (m.toast_) {
    c.AddToast(*m.toast_);
    m.toast_.reset();
  }
  if (m.codeCopied_) {
    m.codeCopied_ = false;
    ui::Toast toast;
    toast.ID = "chat-copied";
    toast.Title = i18n::T("speech.copied");
    toast.Type = "success";
    c.AddToast(toast);
  }

  m.derive();
  // A pass that built no row keeps the boxes it had.
  if (!m.nextTops_.empty()) {
    std::swap(m.tops_, m.nextTops_);
    m.nextTops_.clear();
    m.topsY_ = m.nextTopsY_;
  }
  m.nextTopsY_ = m.scroll_.Y;
  m.releaseFar();
  m.holdBelowLong();

  auto [first, last] = m.list_->Visible();
  if (m.AutoLoad && m.HasMore && !m.LoadingOlder && last >= first && first <= 10) m.LoadOlder();
  m.fillTOC(c);
  m.stepGlide(c);
  m.subagentShortcuts(c);
  m.findShortcuts(c);
  m.updateFind();
  m.revealFind(c);
  if (m.sel_) m.beginSelection(c);

  const bool loading = m.Connecting && m.msgs_->empty() && !m.hasInline();
  Element root = ui::Box(c).Fill().Background(t.BgTerm).LineHeight(1.5f).Children([&] {
    if (loading) {
      ui::Box(c).Fill().Center().Children([&] { loader(22, 2, t.InkDim); });
    } else {
      transcript();
      auto [top, bottom] = m.list_->Visible();
      if (m.HasMore && bottom >= top && top == 0) pill();
    }
    if (m.subagentTabsShown()) m.subagentTabs(c);
    if (!loading && m.minimapShown(c)) m.minimap(c);
    if (m.Overlay) {
      gapCover();
      overlay();
    } else if (showCircle())
      scrollButton();
    if (m.find_.open && m.sel_) m.findBar(c);
    if (m.lightbox_) m.lightboxView(c);
    if (m.expanded_) m.expandedView(c);
  });
  if (m.sel_) m.sel_->ct.End(c);
  m.c_ = nullptr;
  return root;
}

void frame::transcript() {
  float width = m.listRect_.W > 0 ? m.listRect_.W : c.Size().first;
  m.columnWidth_ = ColumnWidth(width);
  const int n = m.rows();
  // The scroll state is tracked before the rows are built, so a position
  // written into it (the selection's wheel redirect and auto-scroll, the
  // find's reveal, the glide) plans this pass's rows instead of costing a
  // second build pass. Rows may be built later in the pass, while
  // the list lays out: the row function holds only what outlives this
  // builder.
  Element list = ui::List(c, m.list_.get(), n);
  list.Fill().Justify(ui::AlignEnd).Gap(16).Padding({m.topInset(), 0, m.BottomInset(), 0}).TrackScroll(&m.scroll_);
  list.Rows([&m = m, &c = c](ui::ListRow& r) { frame(m, c).row(r.Index); });
  // The boxes the rows just read are of the last layout: they answer row
  // distances from now on, as a further pass of this frame would have made
  // them do. Rows built later, while the list lays out, join them at the
  // next build.
  if (!m.nextTops_.empty()) {
    m.tops_ = m.nextTops_;
    m.topsY_ = m.nextTopsY_;
  }
  // A wheel or touchpad scroll by the user ends a glide (the selection
  // reports it through its scroll callback).
  if (m.sel_)
    m.sel_->ct.Surface(list);
  else
    list.HandleInput([&m = m](const ui::InputEvent& e) {
      if (e.Kind == ui::InputScroll) m.stopGlide();
      return false;
    });
  m.listRect_ = list.Bounds();
  if (n == 0) emptyNote();
}

void frame::emptyNote() {
  ui::Row(c).Absolute().Left(0).Right(0).Bottom(m.BottomInset()).Justify(ui::AlignCenter).PassThrough().Children([&] {
    if (m.LoadError.empty()) {
      kit::Mono(c, i18n::T("chat.empty"), 12, t.InkDim);
      return;
    }
    ui::Column(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
      kit::Mono(c, i18n::T("chat.loadFailed"), 12, t.InkDim).TextAlign(ui::AlignCenter);
      kit::Mono(c, m.LoadError, 11, t.InkDim).TextAlign(ui::AlignCenter).Selectable();
    });
  });
}

Element frame::column(const std::function<void()>& body) {
  Element inner;
  ui::Row(c).FillWidth().Justify(ui::AlignCenter).Children([&] {
    inner = ui::Column(c).Width(kColumn).MaxWidthPercent(92).MinWidth(0).Children(body);
  });
  return inner;
}

void frame::row(int64_t i) {
  const auto& items = m.items_;
  if (i >= 0 && static_cast<size_t>(i) < items.size()) {
    const tui::ChatListItem& it = items[static_cast<size_t>(i)];
    Element col = column([&] { item(it); });
    // Prompts carry the rewind entry in their context menu.
    if (!m.sel_ && m.OnRewind && it.Row() && dynamic_cast<const hook::transcript::TranscriptUserTextMessage*>(it.Row().get()))
      kit::ContextMenu(c, col, [&m = m, id = it.MessageID()](kit::Menu& menu) { m.rowMenu(id, menu); });
    ui::Rect b = col.Bounds();
    if (b.H > 0) m.nextTops_[it.MessageID()] = b;
    return;
  }
  if (static_cast<size_t>(i) == items.size() && m.hasInline()) {
    column([&] { m.Inline(c); });
    return;
  }
  column([&] { workingLine(); });
}

void frame::item(const tui::ChatListItem& it) {
  if (auto* g = it.FileGroup()) return m.fileGroupCard(c, *g);
  if (auto* g = it.BashGroup()) return m.bashGroupCard(c, *g);
  if (auto* g = it.TaskGroup()) return m.taskGroupCard(c, *g);
  const TranscriptMessagePtr& row = it.Row();
  if (!row) return;
  if (auto* tc = it.ToolCall(); tc && m.asyncIDs_.count(tc->ID) && m.opts_.AsyncQuestion && tc->Tool) {
    // The owner's card is a control as a whole: a press on it must reach
    // its options and buttons, not start a text selection. When the owner
    // draws nothing the column stays empty and takes no room.
    bool drawn = false;
    Element card = ui::Column(c).FillWidth().MinWidth(0);
    m.hot(card);
    card.Children([&] { drawn = m.opts_.AsyncQuestion(c, *tc, tui::AskUserQuestions(tc->Tool->Input)); });
    if (drawn) return;
  }
  if (!m.anchors_.count(row->MessageID())) return m.message(c, row);
  ui::Column(c).Gap(8).Children([&] {
    m.message(c, row);
    m.replyActions(c, row->MessageID());
  });
}

Element frame::loader(float size, float stroke, Color color) { return m.loader(c, size, stroke, color); }

Element Chat::loader(Context& c, float size, float stroke, Color color) {
  if (!opts_.Still && !c.Preferences().ReduceMotion) return kit::LoaderStroke(c, size, stroke, color);
  return ui::Box(c).Size(size, size).Shrink(0).Draw(
      [stroke, color](ui::Painter& p, ui::Rect r) { arc(p, r, stroke, 0, 1, color); });
}

void frame::workingLine() {
  ui::Row(c)
      .Gap(8)
      .AlignItems(ui::AlignCenter)
      .Justify(ui::AlignSpaceBetween)
      .Padding({4, 2})
      .Font(kMono)
      .FontSize(theme::FS(12))
      .LineHeight(1.3333334f)
      .Children([&] {
        if (m.Interrupting) {
          ui::Text(c, i18n::T("desktopChat.interrupting")).TextColor(t.InkMid).SingleLine().MinWidth(0);
          loader(20, 1.75f, t.InkFaint);
          return;
        }
        if (auto parts = tui::SplitWorkingStatusLine(m.WorkingLine)) {
          ui::Span status, meta;
          status.Text = parts->Status;
          status.Color = t.Ink;
          meta.Text = parts->Metadata;
          meta.Color = t.InkMid;
          ui::RichText(c, {status, meta}).SingleLine().MinWidth(0);
        } else {
          ui::Text(c, m.WorkingLine).TextColor(t.Ink).SingleLine().MinWidth(0);
        }
        if (m.opts_.OnInterrupt)
          stopButton();
        else
          loader(20, 1.75f, t.Accent);
      });
}

void frame::stopButton() {
  Element b = ui::ButtonBase(c).Size(20, 20).Shrink(0).Cursor(ui::Cursor::PointingHand).Label(i18n::T("common.stop"));
  kit::Tooltip(c, b, i18n::T("chat.stopTitle"));
  if (b.Hovered()) b.Opacity(0.7f);
  b.Children([&] {
    loader(20, 1.75f, t.Accent);
    ui::Box(c).Absolute().Top(6).Left(6).Size(8, 8).Radius({2}).Background(t.Ink);
  });
  m.hot(b);
  if (b.Clicked()) m.opts_.OnInterrupt();
}

void frame::pill() {
  ui::Row(c).Absolute().Top(8).Left(0).Right(0).Justify(ui::AlignCenter).PassThrough().Children([&] {
    ui::Row(c)
        .Gap(8)
        .AlignItems(ui::AlignCenter)
        .Padding({3, 10})
        .Radius({999})
        .Background(t.BgCard.Alpha(0.85f))
        .PassThrough()
        .Children([&] {
          loader(11, 1.5f, t.InkDim);
          kit::Mono(c, i18n::T("chat.loadingEarlier"), 10.5f, t.InkDim);
        });
  });
}

// Under the overlay's gap: the wheel still reaches the list through it.
void frame::gapCover() {
  ui::Box(c).Absolute().Left(0).Right(0).Bottom(0).Height(kOverlayGap).Background(t.BgTerm).PassThrough();
}

void frame::overlay() {
  c.Key("overlay");
  Element inner;
  ui::Column(c)
      .Absolute()
      .Left(0)
      .Right(0)
      .Bottom(0)
      .AlignItems(ui::AlignCenter)
      .PassThrough()
      .Children([&] {
        // The column lets the chat below take the pointer where neither the
        // circle nor the composer is (beside the circle, the gap under it).
        inner = ui::Column(c).Width(kOverlayColumn).MaxWidthPercent(94).MinWidth(0).PassThrough().Children([&] {
          if (showCircle())
            ui::Row(c).Justify(ui::AlignEnd).Margin({0, 0, 10, 0}).PassThrough().Children([&] { scrollCircle(); });
          // Keyed: the circle comes and goes above it, and a new place would
          // make the overlay's elements anew (an input taking the focus as it
          // is made would take it from the find field).
          c.Key("overlay-body");
          ui::Column(c).Children([&] { m.Overlay(c); });
        });
      });
  float h = inner.Bounds().H;
  if (h != m.overlayH_) {
    m.overlayH_ = h;
    c.AnimationFrame();
  }
}

void frame::scrollButton() {
  ui::Row(c).Absolute().Left(0).Right(0).Bottom(16).Justify(ui::AlignCenter).PassThrough().Children([&] {
    ui::Row(c).Width(kOverlayColumn).MaxWidthPercent(94).MinWidth(0).Justify(ui::AlignEnd).PassThrough().Children(
        [&] { scrollCircle(); });
  });
}

void frame::scrollCircle() {
  Element b = ui::ButtonBase(c)
                  .Size(32, 32)
                  .Center()
                  .Radius({16})
                  .Border(1, t.Ink.Alpha(0.08f))
                  .Material(std::make_shared<kit::Frosted>(24, t.BgCard.Alpha(0.85f)))
                  .Shadow(0, 8, 28, 0, Color(0, 0, 0, 41))
                  .Label(i18n::T("chat.scrollToBottom"))
                  .Cursor(ui::Cursor::PointingHand);
  b.Children([&] { kit::Icon(c, icons::ArrowDownToLine, 14, b.Hovered() ? t.Ink : t.InkMid); });
  if (b.Clicked()) m.GlideToEnd();
}

}  // namespace nadro::chat
