// The two faces of the update state: the centred "Software Update" dialog
// and the pill in the window's bottom-right corner.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/kit/settings.h"
#include "internal/screens/update/dialog.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::update {

using i18n::T;
using theme::FS;
using namespace std::chrono_literals;

namespace {

using theme::kMono;
// The page the translations of the unavailable body name.
constexpr std::string_view kNamedPage = "nadro.dev/download";

// The spring of the progress fill, the pill's width and its entrance.
ui::SpringOptions spring() { return ui::SpringOptions{.Duration = 500ms, .Bounce = 0.15}; }

void headline(ui::Context& c, const theme::Theme& t, const std::string& text) {
  ui::Text(c, text).FontSize(FS(14)).FontWeight(theme::FW(500)).TextColor(t.Ink);
}

// Returns the element so that a caller can add to it: the Failed body makes its error text
// selectable this way.
ui::Element detail(ui::Context& c, const theme::Theme& t, const std::string& text) {
  return ui::Text(c, text).FontSize(FS(12)).LineHeight(1.55f).TextColor(t.InkDim);
}

// Hover is read once, before the border, background and label are set, so all three change in the
// same frame. The result is true in the frame the button is clicked; callers store an action then
// instead of acting at once.
bool secondaryButton(ui::Context& c, const theme::Theme& t, const std::string& label) {
  ui::Element b = ui::ButtonBase(c).Padding({5, 12}).Radius({8}).Label(label).FocusRingOffset(0);
  bool hovered = b.Hovered();
  b.Border(1, hovered ? t.LineFrame : t.Line);
  if (hovered) b.Background(t.Ink.Alpha(0.04f));
  b.Children([&] {
    ui::Text(c, label).FontSize(FS(12)).FontWeight(theme::FW(400)).TextColor(hovered ? t.Ink : t.InkMid).SingleLine();
  });
  return b.Clicked();
}

// The radius is half the fixed height of 24, which gives fully round ends. Shrink(0) keeps the
// label whole while the pill around it is narrower than its content.
bool pillButton(ui::Context& c, const theme::Theme& t, const std::string& label) {
  ui::Element b = ui::ButtonBase(c)
                      .Height(24)
                      .Shrink(0)
                      .Padding({0, 12})
                      .Radius({12})
                      .Background(t.Accent)
                      .AlignItems(ui::AlignCenter)
                      .Label(label)
                      .FocusRingOffset(0);
  if (b.Hovered()) b.Opacity(0.9f);
  b.Children([&] {
    ui::Text(c, label).FontSize(FS(12)).FontWeight(theme::FW(600)).TextColor(t.BgDeep).SingleLine();
  });
  return b.Clicked();
}

// Takes the free width of a row, so what is built after it moves to the right edge and what came
// before stays on the left.
void spacer(ui::Context& c) { ui::Box(c).Grow(1); }

// The download's bar: the fill springs toward downloaded ÷ total; without
// a total a segment sweeps across once every 1.4 s.
void progressBar(ui::Context& c, const theme::Theme& t, int64_t downloaded, int64_t total) {
  bool known = total > 0;
  // The division is done in double and clamped, so a download that passes its announced total
  // still draws a full bar. 30 of 120 gives 0.25.
  float target = known ? std::clamp(float(double(downloaded) / double(total)), 0.0f, 1.0f) : 0.0f;
  ui::Element bar = ui::Box(c).Height(6).Radius({3}).Background(t.Line).Role(ui::RoleProgress);
  // The spring runs even without a total, with 0 as its target, so the fill grows from the left
  // once a total arrives. Its bounce can carry it past the target, hence the second clamp.
  float shown = std::clamp(bar.Spring(ui::Key::Of(std::string("fill")), target, {spring()}), 0.0f, 1.0f);
  ui::Color accent = t.Accent;
  if (known) {
    bar.Draw([shown, accent](ui::Painter& p, ui::Rect r) {
      if (shown <= 0) return;
      // The fill is never narrower than it is high, so its round ends keep their shape: 1% of a 96
      // wide bar would be 0.96 and is drawn 6 wide.
      p.Fill(ui::Rect{r.X, r.Y, std::max(shown * r.W, r.H), r.H}, accent, r.H / 2);
    });
    return;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.Now().time_since_epoch()).count();
  // The remainder of a negative number is negative in C++, so 1400 is added before the second
  // modulo: -100 becomes 1300. The phase therefore stays in [0, 1).
  float phase = float(((ms % 1400) + 1400) % 1400) / 1400.0f;
  bar.Draw([phase, accent](ui::Painter& p, ui::Rect r) {
    // Nothing else moves while the total is unknown, so each paint asks for the next frame to keep
    // the sweep running.
    p.AnimationFrame();
    p.Clip(r, r.H / 2, [&] {
      float w = 0.3f * r.W;
      // At phase 0 the segment lies just outside the left edge, at 0.5 it covers 0.35 to 0.65 of
      // the width, and near 1 it has left on the right. Both ends are out of sight, so the restart
      // doesn't show as a jump.
      p.Fill(ui::Rect{r.X - w + 1.3f * r.W * phase, r.Y, w, r.H}, accent, r.H / 2);
    });
  });
}

// An RFC 3339 time starts with YYYY-MM-DD, so its first ten characters are the date.
std::string dateOf(const base::Time& t) { return t.FormatRFC3339().substr(0, 10); }

}  // namespace

// Units step at 1024 and 1048576, and only megabytes keep a decimal: 1023 gives "1023 B", 1536
// gives "2 KB" and 1572864 gives "1.5 MB".
std::string formatBytes(int64_t bytes) {
  if (bytes > 1048575) return fmt::format("{:.1f} MB", double(bytes) / 1048576);
  if (bytes < 1024) return fmt::format("{} B", bytes);
  return fmt::format("{:.0f} KB", double(bytes) / 1024);
}

// Rounds down, so 100 appears only when all bytes are there: 999 of 1000 gives 99. Without a
// positive total there is no percentage, which callers must tell apart from 0.
std::optional<int> percentOf(int64_t downloaded, int64_t total) {
  if (total <= 0) return std::nullopt;
  // A server may send more than it announced: the text stays within the
  // bar's range.
  double p = std::floor(double(downloaded) * 100 / double(total));
  return int(std::clamp(p, 0.0, 100.0));
}

// A text that doesn't name the page comes back unchanged. Otherwise a given page replaces the
// name, and an empty one removes the naming sentence with all that follows it: "No updates here.
// Visit nadro.dev/download." becomes "No updates here."
std::string unavailableBody(std::string_view text, std::string_view page) {
  size_t at = text.find(kNamedPage);
  if (at == std::string_view::npos) return std::string(text);
  if (!page.empty())
    return std::string(text.substr(0, at)) + std::string(page) + std::string(text.substr(at + kNamedPage.size()));
  // The sentence naming the page begins after the last sentence end before
  // the page.
  size_t cut = 0;
  // The Latin marks include their space, so a dot inside a word or a version doesn't count as a
  // sentence end. The full-width marks are written without one.
  for (std::string_view end : {". ", "。", "！", "? ", "! "}) {
    size_t e = text.substr(0, at).rfind(end);
    // Keeps the latest end of any kind. Positions and sizes are in bytes, so a multi-byte mark
    // stays whole on the kept side of the cut.
    if (e != std::string_view::npos) cut = std::max(cut, e + end.size());
  }
  // When the naming sentence is the first one, cut is still 0 and the result is empty.
  std::string out(text.substr(0, cut));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The pill has two uses. For an inline operation it shows in every state but Closed; otherwise it
// is an offer, shown only while the state is Closed, a version is known, none is installed yet and
// the version isn't suppressed.
bool Dialog::pillShows(std::string_view version) const {
  if (inline_) return state_ != State::Closed;
  return state_ == State::Closed && !version.empty() && !installed_ && enabled() && !Suppressed(version);
}

void Dialog::View(ui::Context& c) {
  if (!IsOpen()) return;
  const auto& t = theme::Of(c);
  auto [winW, winH] = c.Size();
  (void)winW;
  bool open = true;
  // Actions run after the frame's build: each may change the state drawn.
  std::function<void()> act;
  kit::CenteredDialog(
      c, &open,
      [&](ui::Element panel) {
        // The panel takes at most 80% of the window's height and never more than 560: a window 600
        // high allows 480, one 900 high allows 560.
        panel.MaxHeight(std::min(0.8f * winH, 560.f)).Shadow(0, 25, 50, -12, ui::Color{0, 0, 0, 64});
        ui::Row(c).Gap(8).Padding({24, 24, 16, 24}).AlignItems(ui::AlignCenter).Children([&] {
          if (state_ == State::Failed)
            kit::Icon(c, icons::AlertTriangle, 15, t.Warn);
          else
            kit::Icon(c, icons::Zap, 15, t.Accent);
          ui::Text(c, T("desktopUpdate.title"))
              .FontSize(FS(16))
              .FontWeight(theme::FW(500))
              .TextColor(t.Ink)
              .Grow(1)
              .Role(ui::RoleHeading);
          if (kit::GhostButton(c, T("desktopUpdate.close"), icons::Cross, 15)) act = [this] { Close(); };
        });
        body(c);
        ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Padding({16, 24}).Children([&] { footer(c, act); });
      },
      460);
  // A dismissal reported through open replaces an action a button stored in the same frame, so
  // only one of them runs.
  if (!open) act = [this] { Close(); };
  if (act) act();
}

void Dialog::body(ui::Context& c) {
  const auto& t = theme::Of(c);
  // The callback for the running version is optional. Without it the version is empty, and the
  // Available body leaves out the part that names it.
  std::string current = d_.Current ? d_.Current() : std::string();
  auto plain = [&](const std::string& head, const std::function<void()>& more) {
    ui::Column(c).Gap(6).Padding({0, 24, 8, 24}).Children([&] {
      headline(c, t, head);
      more();
    });
  };
  switch (state_) {
    case State::Checking:
      ui::Row(c).Gap(10).Padding({4, 24, 8, 24}).AlignItems(ui::AlignCenter).Children([&] {
        kit::LoaderStroke(c, 16, 1.5f, t.Accent);
        detail(c, t, T("desktopUpdate.checking"));
      });
      return;
    case State::UpToDate:
      plain(T("desktopUpdate.upToDate"), [&] { detail(c, t, T("desktopUpdate.upToDateBody", {{"version", current}})); });
      return;
    case State::Available: {
      std::string version = rel_ ? rel_->Version : std::string();
      ui::Column(c).Gap(4).Padding({0, 24, 12, 24}).Children([&] {
        headline(c, t, T("desktopUpdate.available", {{"version", version}}));
        std::vector<std::string> parts;
        if (!current.empty()) parts.push_back(T("desktopUpdate.availableBody", {{"current", current}}));
        if (rel_ && !rel_->Date.IsZero()) parts.push_back(T("desktopUpdate.released", {{"date", dateOf(rel_->Date)}}));
        // Both parts are joined by a middle dot, a single one stands alone, and with neither the
        // line is left out, so parts[0] is read only when it exists.
        if (!parts.empty()) detail(c, t, parts.size() == 2 ? parts[0] + " \u00b7 " + parts[1] : parts[0]);
      });
      // Only the notes may shrink and scroll. When the panel reaches its maximum height they give
      // way, and the header and the footer's buttons stay visible.
      ui::Scroll(c).Shrink(1).MinHeight(0).Children([&] {
        ui::Column(c).Gap(16).Padding({12, 24, 8, 24}).BorderWidth({1, 0, 0, 0}).BorderColor(t.LineSoft).Children([&] {
          auto list = notes();
          if (list.empty())
            ui::Text(c, T("settings.notesUnavailable")).FontSize(FS(11.5f)).TextColor(t.InkDim);
          else
            hostsheet::ReleaseNotesList(c, list, current, notesState_);
        });
      });
      return;
    }
    case State::Downloading: {
      // Installing has no state of its own: it is Downloading with every announced byte received.
      // Without a total this can't be told, so the text stays at downloading. pillBody uses the
      // same test.
      bool installing = total_ > 0 && downloaded_ >= total_;
      std::string version = rel_ ? rel_->Version : std::string();
      plain(installing ? T("desktopUpdate.installing") : T("desktopUpdate.downloading", {{"version", version}}), [&] {
        ui::Column(c).Gap(6).Margin({6, 0, 0, 0}).Children([&] {
          progressBar(c, t, downloaded_, total_);
          // A single space stands in for the unknown size, so the line keeps its height and the
          // panel doesn't change size when the total arrives.
          std::string size = total_ > 0 ? T("desktopUpdate.downloadingSize", {{"downloaded", formatBytes(downloaded_)},
                                                                             {"total", formatBytes(total_)}})
                                        : std::string(" ");
          ui::Text(c, size).Font(kMono).FontSize(FS(10.5f)).TextColor(t.InkFaint);
        });
      });
      return;
    }
    case State::Ready:
      plain(T("desktopUpdate.ready", {{"version", installed_ ? installed_->Version : std::string()}}),
            [&] { detail(c, t, T("desktopUpdate.readyBody")); });
      return;
    case State::Failed:
      // Both kinds of failure share one state; failedOp_ selects the headline and err_ gives the
      // detail below it.
      plain(failedOp_ == Op::Install ? T("desktopUpdate.installError") : T("desktopUpdate.checkError"),
            [&] { detail(c, t, err_).Selectable(); });
      return;
    case State::Unavailable:
      plain(T("desktopUpdate.unavailable"),
            [&] { detail(c, t, unavailableBody(T("desktopUpdate.unavailableBody"), NADRO_DOWNLOAD_PAGE)); });
      return;
    case State::Closed:
      return;
  }
}

// Stores the chosen action in act and runs nothing, because each action may change state_ while
// the frame is still being built from it. View runs it afterwards.
void Dialog::footer(ui::Context& c, std::function<void()>& act) {
  const auto& t = theme::Of(c);
  switch (state_) {
    case State::Checking:
    case State::Downloading:
      spacer(c);
      if (secondaryButton(c, t, T("desktopUpdate.cancel"))) act = [this] { Close(); };
      return;
    case State::UpToDate:
    case State::Unavailable:
      spacer(c);
      if (kit::AccentButton(c, T("desktopUpdate.ok"), false)) act = [this] { Close(); };
      return;
    case State::Available:
      // Built before the spacer, so skipping sits alone on the left, apart from the buttons that
      // postpone or install.
      if (secondaryButton(c, t, T("desktopUpdate.skip"))) act = [this] { Skip(); };
      spacer(c);
      if (secondaryButton(c, t, T("desktopUpdate.later"))) act = [this] { Later(); };
      if (kit::AccentButton(c, T("desktopUpdate.install"), false)) act = [this] { InstallUpdate(); };
      return;
    case State::Ready:
      spacer(c);
      // Shares its label with the button of the Available state but calls Close() and not Later().
      if (secondaryButton(c, t, T("desktopUpdate.later"))) act = [this] { Close(); };
      if (kit::AccentButton(c, T("desktopUpdate.restart"), false)) act = [this] { Restart(); };
      return;
    case State::Failed:
      spacer(c);
      if (secondaryButton(c, t, T("desktopUpdate.close"))) act = [this] { Close(); };
      if (kit::AccentButton(c, T("desktopUpdate.tryAgain"), false)) act = [this] { Retry(); };
      return;
    case State::Closed:
      return;
  }
}

void Dialog::Pill(ui::Context& c, const std::string& version) {
  // The inline mark belongs to a running operation. Left set in the Closed state, it would make
  // pillShows hide the offer of a version.
  if (inline_ && state_ == State::Closed) inline_ = false;
  // An inline operation that ends without a download to carry just closes.
  if (inline_ && (state_ == State::UpToDate || state_ == State::Available || state_ == State::Unavailable)) {
    Close();
    inline_ = false;
  }
  const auto& t = theme::Of(c);
  std::function<void()> act;
  // This row spans the corner only to place the pill, and PassThrough lets the pointer reach what
  // lies beneath it.
  ui::Row(c)
      .Key(ui::Key::Of(std::string("update-pill-corner")))
      .Absolute()
      .Left(0)
      .Right(16)
      .Bottom(16)
      .Justify(ui::AlignEnd)
      .PassThrough()
      .Children([&] {
        if (!pillShows(version)) {
          // Forgetting the signature makes the next appearance count as a change, so a new
          // measuring frame is requested then.
          pillSig_.clear();
          return;
        }
        ui::Motion below{.Y = 12};
        ui::Element pill = ui::Row(c)
                               .Key(ui::Key::Of(std::string("update-pill")))
                               .Height(36)
                               .Radius({18})
                               .ClipX()
                               .Material(std::make_shared<kit::Frosted>(24, t.BgCard.Alpha(0.9f)))
                               .Border(1, t.Ink.Alpha(0.1f))
                               .Shadow(0, 8, 24, -6, ui::Color{0, 0, 0, 64})
                               .Transition(ui::ElementTransition{.Animation = ui::Animation{.Spring = spring()},
                                                                 .Enter = below,
                                                                 .Exit = below});
        // Declared outside the callback because its laid-out width is needed after the pill's
        // children are built.
        ui::Element body;
        pill.Children([&] {
          body = ui::Row(c)
                     .Key(ui::Key::Of(std::string("update-pill-body")))
                     .Shrink(0)
                     .Gap(10)
                     .Padding({0, 6, 0, 14})
                     .AlignItems(ui::AlignCenter);
          body.Children([&] { pillBody(c, version, act); });
        });
        // pillText_ is written by pillBody, so this has to come after the children are built. The
        // widths read below come from an earlier layout; a changed state or text needs one more
        // frame for the pill to follow. The percentage isn't part of it, as its column has a fixed
        // width.
        std::string sig = std::string(String(state_)) + pillText_;
        if (sig != pillSig_) {
          pillSig_ = sig;
          c.Invalidate();
        }
        // The pill's width follows its body's with a spring; the body stays
        // against the pill's right edge while the width moves.
        float w = body.LayoutBounds().W;
        if (w > 0) {
          ui::Key key = ui::Key::Of(std::string("w"));
          // A pill that has no width yet starts at its final width and doesn't grow from zero. The
          // 2 added is the border, 1 on each side.
          if (pill.LayoutBounds().W <= 0) pill.Jump(key, w + 2);
          float d = pill.Spring(key, w + 2, {spring()});
          pill.Width(d);
          // The left margin takes up the difference, and at rest it is 0. If the body grows from
          // 200 to 260 while the pill is still 202 wide, it is 202 - 2 - 260 = -60: the body's
          // left part is clipped and its right edge stays in place.
          body.Margin({0, 0, 0, d - 2 - w});
        }
      });
  if (act) act();
}

void Dialog::pillBody(ui::Context& c, const std::string& version, std::function<void()>& act) {
  const auto& t = theme::Of(c);
  auto text = [&](const std::string& s) {
    // Kept for Pill, which compares it with the last frame's to notice a change of content.
    pillText_ = s;
    ui::Text(c, s).FontSize(FS(12)).TextColor(t.Ink).SingleLine().Shrink(0);
  };
  auto close = [&](std::function<void()> fn) {
    if (kit::GhostButton(c, T("desktopUpdate.close"), icons::Cross, 13)) act = std::move(fn);
  };
  switch (state_) {
    case State::Closed:
      text(T("desktopUpdate.pillAvailable", {{"version", version}}));
      if (pillButton(c, t, T("desktopUpdate.update"))) act = [this] { InstallInline(); };
      close([this, version] { postpone(version); });
      return;
    case State::Checking:
    case State::Downloading: {
      bool installing = total_ > 0 && downloaded_ >= total_;
      text(installing ? T("desktopUpdate.installing") : T("desktopUpdate.pillDownloading"));
      ui::Box(c).Width(96).Shrink(0).Children([&] { progressBar(c, t, downloaded_, total_); });
      auto pct = percentOf(downloaded_, total_);
      // The width stays 26 with or without a percentage, so the pill doesn't move as digits are
      // added.
      ui::Text(c, pct ? std::to_string(*pct) + "%" : std::string())
          .Font(kMono)
          .FontSize(FS(10.5f))
          .TextColor(t.InkDim)
          .Width(26)
          .TextAlign(ui::AlignEnd)
          .SingleLine()
          .Margin({0, -4, 0, 0});
      close([this] { Close(); });
      return;
    }
    case State::Ready:
      text(T("desktopUpdate.pillReady", {{"version", installed_ ? installed_->Version : std::string()}}));
      if (pillButton(c, t, T("desktopUpdate.pillRestart"))) act = [this] { Restart(); };
      close([this] { Close(); });
      return;
    case State::Failed:
      text(T("desktopUpdate.pillFailed"));
      // Retries inline, so the operation stays in the pill; the dialog's button for the same state
      // calls Retry().
      if (pillButton(c, t, T("desktopUpdate.tryAgain"))) act = [this] { InstallInline(); };
      close([this] { Close(); });
      return;
    // Nothing to draw: Pill closes an inline operation that reaches one of these states, and
    // pillShows hides the pill when the operation isn't inline.
    case State::UpToDate:
    case State::Available:
    case State::Unavailable:
      return;
  }
}

}  // namespace nadro::screens::update
