// What the composer draws each frame: the error line, the frosted box with
// its quote card, chips, text area and buttons, and at most one floating
// panel above it (the picker, the history search or the suggestion menu).
#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/tip.h"
#include "internal/logic/comments.h"
#include "internal/screens/composer/composer.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/readafter.h"

namespace nadro::screens::composer {

using ui::Color;
using ui::Context;
using ui::Element;
using ruvo::platform::ModCommand;
using ruvo::platform::ModControl;

namespace {

using theme::kMono;

// Takes lower-case a to z only: the letter's distance from 'a' is added to the key code of A, so
// 'r' gives A + 17. Other characters would land on unrelated key codes.
constexpr ruvo::platform::Key letter(char ch) { return ruvo::platform::Key(ruvo::platform::keys::A + (ch - 'a')); }

// Ctrl with a letter as the key hooks would have seen it. Linux's physical
// Ctrl arrives as Command; Control is taken alike.
ui::InputEvent chord(ruvo::platform::Modifiers mods, char ch) {
  // Only the kind, the key and the modifiers are filled in; the other fields keep their defaults,
  // so a handler fed from here can't count on them.
  ui::InputEvent ev;
  ev.Kind = ui::InputKeyDown;
  ev.Key = letter(ch);
  ev.Mods = mods;
  return ev;
}

// The Ctrl chords given to the focused element ahead of the window's
// shortcuts of the same chords (the chat's find takes Ctrl+G while its bar
// is open): element shortcuts on the focus chain are routed first.
template <class Take>
void claimChords(const Element& e, std::string_view letters, Take take) {
  // Each letter is registered twice, once per modifier, so "rpsng" makes ten shortcuts. take runs
  // at once, while the element is being built, and the callers here only queue the event for a
  // later step.
  for (char ch : letters)
    for (ruvo::platform::Modifiers mods : {ModCommand, ModControl})
      if (e.Shortcut(mods, letter(ch))) take(chord(mods, ch));
}

// A translated text, or the English one while the catalog lacks the key.
std::string tr(std::string_view key, std::string_view english) {
  // A result equal to the key counts as a missing entry, so a translation spelled exactly like its
  // key would show the English text too.
  std::string s = i18n::T(key);
  return s == key ? std::string(english) : s;
}

// Runs of white space shown as one space.
std::string oneLine(std::string_view s) {
  // White space is only remembered, and written as one space when the next other character comes.
  // Nothing is written while the output is empty, so leading and trailing runs vanish: "  a \n b "
  // gives "a b". The bytes of multi-byte UTF-8 characters pass unchanged.
  std::string out;
  bool space = false;
  for (char ch : s) {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\f' || ch == '\v') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

// Turns a count of runes into a byte offset, walking from the start. In "aéb" two runes end at
// byte 3, because é takes two bytes. A count past the end gives the size of s, and zero or less
// gives 0. The size check keeps a failed decode from moving the offset backwards.
size_t byteOfRune(std::string_view s, int runes) {
  size_t at = 0;
  for (int i = 0; i < runes && at < s.size(); ++i) {
    auto r = base::utf::DecodeRune(s, at);
    if (r.size <= 0) break;
    at += size_t(r.size);
  }
  return at;
}

// Two layers, a wide soft one and a narrow one close to the edge. The dark theme uses higher
// alphas (41 and 26 of 255 against 10 and 8).
void shadow(const Element& e, const theme::Theme& t) {
  if (t.Dark())
    e.Shadow(0, 8, 28, 0, Color(0, 0, 0, 41)).Shadow(0, 1, 6, 0, Color(0, 0, 0, 26));
  else
    e.Shadow(0, 6, 20, 0, Color(0, 0, 0, 10)).Shadow(0, 1, 6, 0, Color(0, 0, 0, 8));
}

// The look shared by the floating panels. The composer's own box sets its radius, tint and border
// itself and shares only shadow() with this.
void glass(const Element& e, const theme::Theme& t) {
  e.Radius({14}).Border(1, t.Ink.Alpha(0.08f)).Material(std::make_shared<kit::Frosted>(24, t.BgCard.Alpha(0.85f)));
  shadow(e, t);
  e.Clip();
}

// The radius is half the side, which makes the badge a circle. Shrink(0) keeps it round when a
// long label beside it has to give way.
Element badge(Context& c, const theme::Theme& t, int n, Color fill) {
  return ui::Box(c)
      .Size(20, 20)
      .Radius({10})
      .Center()
      .Shrink(0)
      .Background(fill)
      .Children([&] { kit::Mono(c, std::to_string(n), 10, t.BgDeep); });
}

// Preview is tested first, so a quote with both marks gets the web colour. A plain quote falls
// through to the accent.
Color anchorColor(const theme::Theme& t, const logic::QuoteComment& q) {
  if (q.Preview) return t.CommentWeb;
  if (q.Code) return t.CommentDiff;
  return t.Accent;
}

}  // namespace

// The composer's builders; a friend so the drawing stays beside the state.
class ViewBuilder {
 public:
  // Holds references only and lives for a single View call. A handler that may run after build()
  // has returned must capture the composer, context or theme itself, not this builder.
  ViewBuilder(Composer& m, Context& c) : m(m), c(c), t(theme::Of(c)) {}

  Element build();

 private:
  void errorBanner();
  void box();
  void quoteCard();
  void chips();
  // content is run before chip() returns, so callers may fill local variables in it and read them
  // afterwards. style gets the row before the content is built.
  bool chip(const std::function<void()>& content, const std::function<void(const Element&)>& style = {});
  // The round cross at a chip's or quote's top-right corner; whether it was clicked.
  bool removeButton(const std::string& label);
  void input(bool disabled);
  void buttons(bool disabled);
  void floating(const std::function<void()>& content);
  void historyPanel();
  void pickerPanel();
  void menuPanel();
  void spinner(float size, Color color);

  Composer& m;
  Context& c;
  const theme::Theme& t;
  // Set while building and read later in the same pass: outer gives the floating panels their
  // place and width, area receives the focus requests. Both are empty until their builder has run.
  Element outer, area;
};

Element Composer::View(ui::Context& c) { return ViewBuilder(*this, c).build(); }

Element ViewBuilder::build() {
  // Lets go of the search state that closing parked here in the last pass. It had to outlive that
  // pass's builder because list rows may be built during layout.
  m.hsClosed_.reset();
  m.refreshCurrent();
  // The chat paints the 16 points below in its own background.
  outer = ui::Column(c).FillWidth().Margin({0, 0, 16, 0}).Children([&] {
    if (!m.err_.empty()) errorBanner();
    box();
  });
  // Runs after the box, so the text area has already taken this pass's input and reported its
  // caret. The submit follows, and the suggestions come last to see the draft as keys and submit
  // left it.
  m.applyKeys();
  if (m.submit_) {
    // The flags are copied and cleared before the call, so one request is sent once, and a request
    // made during doSubmit stays set for the next pass.
    bool now = m.submitNow_;
    m.submit_ = m.submitNow_ = false;
    m.doSubmit(now);
  }
  m.updateSuggestions();
  // Focus is given only after the box is built, so a request made anywhere in it counts in this
  // same pass. refocus_ works once. inputFocus_ is a countdown: set to 3, it asks for the focus in
  // three builds running, each one requesting the next frame.
  if (area.Valid()) {
    m.focused_ = area.Focused();
    if (m.refocus_) {
      m.refocus_ = false;
      area.Focus();
    }
    if (m.inputFocus_ > 0) {
      --m.inputFocus_;
      area.Focus();
      c.AnimationFrame();
    }
  }
  // At most one panel is drawn, in this order of precedence. An open picker whose options have not
  // arrived draws nothing and lets the history search or the menu show.
  if (m.picker_.open && m.picker_.options) {
    floating([&] { pickerPanel(); });
  } else if (m.hs_) {
    floating([&] { historyPanel(); });
  } else if (m.menuOpen_) {
    floating([&] { menuPanel(); });
  }
  // A changed height is stored and asks for one more frame. Once it is steady, no further frames
  // come from here, so this doesn't keep the window redrawing.
  float h = outer.Bounds().H;
  if (h != m.height_) {
    m.height_ = h;
    c.AnimationFrame();
  }
  return outer;
}

void ViewBuilder::errorBanner() {
  ui::Row(c)
      .Margin({0, 0, 6, 0})
      .Gap(8)
      .AlignItems(ui::AlignCenter)
      .Padding({6, 12})
      .Radius({8})
      .Border(1, t.Danger.Alpha(0.3f))
      .Material(std::make_shared<kit::Frosted>(24, t.Danger.Alpha(0.1f)))
      .Children([&] {
        kit::Icon(c, icons::AlertTriangle, 12, t.Danger);
        kit::Label(c, m.err_, 11.5f, t.DiffDel).Shrink(1).Grow(1).MinWidth(0);
        Element b = ui::ButtonBase(c).Size(16, 16).Center().Label("Dismiss").Cursor(ui::Cursor::PointingHand);
        b.Children([&] { kit::Icon(c, icons::Cross, 11, b.Hovered() ? t.Danger : t.Danger.Alpha(0.6f)); });
        // The banner's children are already built when the text is cleared, so it goes away with
        // the next build. refocus_ is still read later in this pass.
        if (b.Clicked()) {
          m.err_.clear();
          m.refocus_ = true;
        }
      });
}

void ViewBuilder::box() {
  bool disabled = !m.opts_.Send || m.sending_;
  // Keyed: the error banner comes and goes above the box, and a new place
  // would make the text area anew, which takes the focus as it is made.
  c.Key("box");
  Element b = ui::Column(c).Radius({22}).Padding({11, 12});
  b.Border(1, m.dropOver_ ? t.Accent.Alpha(0.5f) : t.Ink.Alpha(0.08f))
      .Material(std::make_shared<kit::Frosted>(24, m.dropOver_ ? t.Accent.Alpha(0.06f) : t.BgCard.Alpha(0.55f)));
  shadow(b, t);
  b.Children([&] {
    bool card = !m.activeQuote_.empty();
    if (card) quoteCard();
    // The active quote is drawn as the card, not as a chip, so it is counted out: two quotes and
    // an image with one quote active leave 2 chips. activeQuote_ is read again instead of using
    // card, because quoteCard() may have cleared it in the meantime.
    int n = int(m.quotes_.size() + m.pasted_.size() + m.images_.size() + m.files_.size()) -
            (!m.activeQuote_.empty() ? 1 : 0);
    if (n > 0) chips();
    input(disabled);
    buttons(disabled);
  });
}

void ViewBuilder::quoteCard() {
  const logic::QuoteComment* q = nullptr;
  for (const auto& x : m.quotes_)
    if (x.ID == m.activeQuote_) q = &x;
  // The active quote may have been removed since it was opened. The stale ID is dropped, and the
  // pass goes on without a card.
  if (!q) {
    m.activeQuote_.clear();
    return;
  }
  // A copy, because EditQuote and RemoveQuote below work on the composer's quotes while q points
  // into them. The ID and the text stay valid to the end of the card.
  logic::QuoteComment quote = *q;
  int num = m.quoteNumber(quote.ID);
  Color ac = anchorColor(t, quote);
  bool anchored = quote.Preview || quote.Code;
  Element frame = ui::Box(c).Margin({0, 0, 8, 0}).Shrink(0);
  frame.Children([&] {
    ui::Column(c).Gap(4).Radius({12}).Border(1, t.Line).Background(t.Ink.Alpha(0.03f)).Padding({8, 10}).Children([&] {
      Element head = ui::Row(c).Gap(8).Shrink(1).Cursor(ui::Cursor::IBeam);
      head.Children([&] {
        ui::Box(c).Width(3).Radius({2}).Background(ac.Alpha(0.7f)).AlignSelf(ui::AlignStretch);
        if (num > 0) badge(c, t, num, ac);
        if (anchored) {
          // The result is used by position: 0 and 1 are the card's two lines, while the chip for
          // the same quote takes 2 and 3.
          auto d = logic::AnchoredCommentDisplay(quote);
          ui::Column(c).Shrink(1).Grow(1).MinWidth(0).Children([&] {
            kit::Mono(c, d[0], 11, t.InkMid);
            kit::Label(c, d[1], 12, t.InkMid);
          });
        } else {
          Element txt = ui::Text(c, quote.Quote).FontSize(theme::FS(12)).LineHeight(1.4166666f).TextColor(t.InkMid).Grow(1);
          if (!m.quoteOpen_) txt.MaxLines(3).Ellipsis("…");
        }
      });
      // openAnchored is asked only on a click. When it returns true the click is used up;
      // otherwise the click switches the quoted text between three lines and its full length.
      if (head.Clicked() && !m.openAnchored(quote)) m.quoteOpen_ = !m.quoteOpen_;
      if (anchored) {
        ui::Text(c, quote.Comment).FontSize(theme::FS(12)).TextColor(t.Ink).Padding({0, 0, 0, 11});
      } else {
        // The field edits this local copy, which is made afresh from the quote in each build.
        // Without the EditQuote call below, typed text would be gone in the next build.
        std::string comment = quote.Comment;
        Element field = ui::TextInputBase(c, &comment)
                            .FontSize(theme::FS(13))
                            .TextColor(t.Ink)
                            .Padding({0, 0, 0, 11})
                            .Placeholder(tr("composer.quoteCommentPlaceholder", "Add a comment…"))
                            .Label(tr("composer.quoteCommentPlaceholder", "Add a comment…"))
                            .HandleInput([&m = m](const ui::InputEvent& ev) {
                              if (ev.Kind != ui::InputKeyDown || ev.Key != ruvo::platform::keys::Escape || ev.Mods)
                                return false;
                              // Only a flag is set here, and the card is closed by the check
                              // further down. Returning true takes the key, so Escape with no
                              // modifier goes no further, while Escape with a modifier is left to
                              // others.
                              m.quoteDone_ = true;
                              return true;
                            });
        if (m.quoteFocus_ > 0) {
          --m.quoteFocus_;
          field.Focus();
          c.AnimationFrame();
        }
        if (field.Changed()) m.EditQuote(quote.ID, comment);
        // Enter and Escape end the editing alike. Each change has already gone through EditQuote,
        // so Escape keeps the comment and undoes nothing. inputFocus_ is read later in this pass
        // and moves the focus to the message area.
        if (field.Submitted() || m.quoteDone_) {
          m.quoteDone_ = false;
          m.activeQuote_.clear();
          m.quoteOpen_ = false;
          m.inputFocus_ = 3;
        }
      }
    });
    if (frame.Hovered()) {
      if (removeButton(tr("composer.removeQuote", "Remove quote"))) {
        m.RemoveQuote(quote.ID);
        m.refocus_ = true;
      }
    }
  });
}

bool ViewBuilder::removeButton(const std::string& label) {
  // Placed 6 points outside the parent's corner, so the parent must be an element that does not
  // clip. Both callers build it in an outer frame, beside the bordered content and not within it.
  Element rm = ui::ButtonBase(c)
                   .Absolute()
                   .Top(-6)
                   .Right(-6)
                   .Size(16, 16)
                   .Radius({8})
                   .Center()
                   .Border(1, t.Line)
                   .Background(t.BgDeep)
                   .Label(label);
  rm.Children([&] { kit::Icon(c, icons::Cross, 9, rm.Hovered() ? t.Ink : t.InkDim); });
  return rm.Clicked();
}

bool ViewBuilder::chip(const std::function<void()>& content, const std::function<void(const Element&)>& style) {
  bool removed = false;
  Element frame = ui::Box(c).Shrink(0);
  frame.Children([&] {
    Element row = ui::Row(c).Height(56).AlignItems(ui::AlignCenter).Gap(6).Radius({7}).Border(1, t.Line).Background(
        t.Ink.Alpha(0.03f));
    if (style) style(row);
    row.Children(content);
    // The cross hangs on the frame, not the row, because the image and video styles clip the row
    // and would cut it off. It exists only while the frame is hovered, so removed stays false
    // otherwise.
    if (frame.Hovered()) {
      removed = removeButton("Remove attachment");
    }
  });
  return removed;
}

void ViewBuilder::chips() {
  ui::Row(c).Wrap().Gap(6).AlignItems(ui::AlignCenter).Margin({0, 0, 8, 0}).Shrink(0).Children([&] {
    // A copy, since RemoveQuote is called inside the loop and would change the list being walked.
    // The files below are copied for the same reason.
    auto quotes = m.quotes_;
    for (const auto& q : quotes) {
      if (q.ID == m.activeQuote_) continue;
      // Keyed by ID and not by position, so a chip keeps its identity when one before it is
      // removed or becomes the card.
      c.Key("quote:" + q.ID);
      bool anchored = q.Preview || q.Code;
      std::string label = q.Quote, second = q.Comment;
      if (anchored) {
        auto d = logic::AnchoredCommentDisplay(q);
        label = d[2];
        second = d[3];
      }
      int num = m.quoteNumber(q.ID);
      Element body;
      bool removed = chip(
          [&] {
            body = ui::Row(c).MaxWidth(180).Padding({0, 12, 0, 10}).Gap(6).AlignItems(ui::AlignCenter).Cursor(
                ui::Cursor::PointingHand).Label(label);
            body.Children([&] {
              if (num > 0)
                badge(c, t, num, anchorColor(t, q));
              else
                kit::Icon(c, icons::Quote, 14, t.Accent);
              ui::Column(c).Shrink(1).MinWidth(0).Children([&] {
                kit::Label(c, label, 11.5f, body.Hovered() ? t.Ink : t.InkMid);
                if (!second.empty()) kit::Label(c, second, 10.5f, t.InkDim);
              });
            });
          });
      // The cross is tested before the body, so removing a quote doesn't also open it. While a
      // message is being sent no quote is removed. A click that openAnchored does not take makes
      // the quote the card and focuses its comment for three builds.
      if (removed && !m.sending_) {
        m.RemoveQuote(q.ID);
        m.refocus_ = true;
      } else if (body.Clicked() && !m.openAnchored(q)) {
        m.activeQuote_ = q.ID;
        m.quoteOpen_ = false;
        m.quoteFocus_ = 3;
      }
    }
    for (size_t i = 0; i < m.pasted_.size(); ++i) {
      c.Key("pasted:" + std::to_string(i));
      std::string text = m.pasted_[i];
      // The length is counted in UTF-16 units, not bytes or characters: "é" counts as 1, and an
      // emoji outside the basic plane as 2.
      std::string title = "Pasted text · " + groupDigits(int64_t(base::utf::UTF16Len(text)));
      bool removed = chip([&] {
        ui::Row(c).MaxWidth(180).Padding({0, 12, 0, 10}).Gap(6).AlignItems(ui::AlignCenter).Label(title).Children([&] {
          kit::Icon(c, icons::FileCode, 14, t.Accent);
          ui::Column(c).Shrink(1).MinWidth(0).Children([&] {
            kit::Label(c, title, 11.5f, t.InkMid);
            // Collapsing white space stops at the first 2000 bytes, so its cost doesn't grow with
            // the paste. The label is one narrow line and shows far less than that.
            kit::Label(c, oneLine(text.substr(0, std::min<size_t>(text.size(), 2000))), 10.5f, t.InkDim);
          });
        });
      });
      if (removed) m.removePasted(i);
    }
    auto files = m.files_;
    for (const auto& f : files) {
      c.Key("file:" + std::to_string(f.id));
      bool removed;
      // A file with a picture becomes a 56-point square with a play mark over it. A file without
      // one shows an icon and its name.
      if (f.bmp) {
        removed = chip(
            [&] {
              ui::Box(c).Size(56, 56).Clip().Label(f.name).Children([&] {
                ui::Image(c, f.bmp).Size(56, 56).Fit(ui::FitCover);
                ui::Box(c).Absolute().Fill().Center().Children([&] {
                  ui::Box(c).Size(18, 18).Radius({9}).Center().Background(Color(0, 0, 0, 115)).Children(
                      [&] { kit::Icon(c, icons::Play, 9, Color(255, 255, 255, 255)); });
                });
              });
            },
            [](const Element& row) { row.Width(56).Clip(); });
      } else {
        removed = chip(
            [&] {
              // A trailing slash marks a directory: "src/" gets the folder icon, "src" the file
              // icon. The empty check must come first, as back() on an empty string is undefined.
              bool dir = !f.path.empty() && f.path.back() == '/';
              kit::Icon(c, dir ? icons::FolderOutline : icons::FileOutline, 15, t.InkMid);
              kit::Label(c, f.name, 11.5f, t.InkMid).MaxWidth(140);
            },
            [&](const Element& row) {
              row.PaddingX(10).Label(f.name);
              // An entry that has no path yet is drawn at 60% opacity to set it apart from those
              // that have one.
              if (f.path.empty()) row.Opacity(0.6f);
            });
      }
      if (removed) m.removeFile(f.id);
    }
    for (size_t i = 0; i < m.images_.size(); ++i) {
      c.Key("image:" + std::to_string(i));
      auto bmp = m.images_[i].bmp;
      bool removed = chip(
          [&] {
            if (bmp)
              ui::Image(c, bmp).Size(56, 56).Fit(ui::FitCover);
            else
              ui::Box(c).Size(56, 56).Center().Children([&] { kit::Icon(c, icons::Picture, 18, t.InkDim); });
          },
          [](const Element& row) { row.Width(56).Clip().Label("Image"); });
      if (removed) {
        // The images after this one have moved down a place, so i now names a different one. The
        // loop ends here and does not go on with shifted indices.
        m.removeImage(i);
        break;
      }
    }
  });
}

void ViewBuilder::input(bool disabled) {
  // Keyed: the quote card and the chip row come and go above the text area
  // (a paste adds a chip), and a new place would make a new editor, losing
  // text typed into the old one that the draft has not taken yet.
  c.Key("message");
  // The area edits the draft in place. Its handlers capture the composer itself through [&m = m];
  // a plain capture would hold this builder, which is gone once View returns.
  area = ui::TextAreaBase(c, &m.draft_)
             .Font(kMono)
             .FontSize(theme::FS(14.5f))
             .LineHeight(1.5172414f)
             .FontFeatures({"liga", "calt"})
             .TextColor(t.Ink)
             .Padding({5, 9, 0, 9})
             .Placeholder("Chat via Nadro... (Ctrl+I · Ctrl+R · ↑↓)")
             .Label("Message")
             .Lines(1, 4)
             .AutoFocus()
             .HandleInput([&m = m](const ui::InputEvent& ev) { return m.takeKey(ev); })
             .ObserveInput([&m = m](const ui::InputEvent& ev) { m.observeText(ev); })
             .OnPaste([&m = m](const std::string& text) { return m.onPaste(text); });
  // Nothing built before the area reads the draft: the persistence below,
  // the caret, the buttons, the suggestions and the panels come after it.
  // So a typed key's change needs no second build of the window, unless
  // keys taken for later in this pass (history, the menu) or a submit will
  // change the draft after the area was built.
  if (m.keys_.empty() && !m.submit_) ui::ChangeReadAfter(area);
  if (disabled) area.Disabled(true).Opacity(0.6f);
  // composing_ is still the value from the last pass here, as setComposing runs at the end of this
  // method. The queued Ctrl+R is carried out by applyKeys once the box is built.
  if (!m.picker_.open && !m.composing_)
    claimChords(area, "r", [&](const ui::InputEvent& ev) { m.keys_.push_back(ev); });
  // A value of zero or more is a caret position waiting to be set, and -1 means none. It is
  // applied before the caret is read back below, so caret_ follows the move in the same pass.
  if (m.setTo_ >= 0) {
    area.SetTextSelection(m.setTo_, m.setTo_);
    m.setTo_ = -1;
  }
  if (area.Changed()) m.persistDraft();
  auto [anchor, caretRunes] = area.TextAnchorCaret();
  (void)anchor;
  // The area reports runes, while caret_ is a byte offset into the draft: just after a leading "é"
  // the area says 1 and caret_ becomes 2. If another caret move was asked for since the reset
  // above, the old position is not recorded.
  if (m.setTo_ < 0) m.caret_ = int(byteOfRune(m.draft_, caretRunes));
  // A composition the area dropped without telling (its text replaced) ends
  // here at the latest.
  m.setComposing(area.Composing());
}

void ViewBuilder::buttons(bool disabled) {
  ui::Row(c).Margin({6, 0, 0, 0}).AlignItems(ui::AlignCenter).Shrink(0).Children([&] {
    Element attach = ui::ButtonBase(c).Size(36, 36).Radius({18}).Center().Label("Attach");
    kit::TooltipKeys(c, attach, "Attach", {});
    if (disabled)
      attach.Opacity(0.4f);
    else if (attach.Hovered())
      attach.Background(t.Ink.Alpha(0.08f));
    attach.Children([&] { kit::Icon(c, icons::Plus, 18, t.Ink); });
    // picking_ stays set until the chosen paths come back, so a second click can't open another
    // picker meanwhile.
    if (!disabled && attach.Clicked() && !m.picking_ && m.opts_.PickFiles) {
      m.picking_ = true;
      std::string key = m.key_;
      // The answer comes back later, when the composer may hold another key, so the key of the
      // time is copied and compared. picking_ is cleared before that comparison; otherwise a pick
      // answered after a switch would leave the button dead. Paths for another key are dropped.
      m.start([pick = m.opts_.PickFiles](const base::Context&) { return pick(); },
              [this_ = &m, key](std::vector<std::string> paths) {
                this_->picking_ = false;
                if (key != this_->key_) return;
                this_->AddPaths(paths);
                this_->refocus_ = true;
              });
    }

    if (m.opts_.SessionOptions) {
      Element mb = ui::ButtonBase(c)
                       .Height(36)
                       .PaddingX(10)
                       .Gap(6)
                       .AlignItems(ui::AlignCenter)
                       .Radius({18})
                       .Label("Model options")
                       .Cursor(ui::Cursor::PointingHand);
      if (mb.Hovered() || m.picker_.open) mb.Background(t.Ink.Alpha(0.08f));
      std::string label;
      if (m.current_ && !m.current_->Model.empty()) {
        label = m.current_->Model;
        if (!m.current_->Effort.empty()) label += " · " + m.current_->Effort;
      }
      // Failure shows only when there is no model to name. A known model stays on the button even
      // if a later request failed.
      const bool failed = label.empty() && m.currentFailed_;
      if (failed) label = "model unavailable";
      // What the chip shows is what a screen reader says of the button.
      if (!label.empty()) mb.Description(label);
      mb.Children([&] {
        kit::Icon(c, icons::Gauge, 17, t.Ink);
        if (!label.empty()) kit::Mono(c, label, 10.5f, failed ? t.DiffDel : t.Ink.Alpha(0.85f));
      });
      if (mb.Clicked() && !m.sending_) {
        if (m.picker_.open)
          m.picker_.open = false;
        else
          m.openPicker();
        m.refocus_ = true;
      }
    }

    ui::Spacer(c);

    bool can = m.canSend();
    auto mods = c.Modifiers();
    // Compared for equality, so exactly one of the two modifiers must be down. Ctrl with Shift
    // doesn't count as held.
    bool held = mods == ModControl || mods == ModCommand;
    Element send = ui::ButtonBase(c).Size(36, 36).Radius({18}).Center().Label("Send");
    Color ink = t.InkDim;
    if (can) {
      // The warning colour uses the same condition that sets submitNow_ below, so the colour shows
      // in advance which kind of send a click will make.
      send.Background(m.SendNow && held ? t.Warn : t.Accent).Cursor(ui::Cursor::PointingHand);
      if (send.Hovered()) send.Opacity(0.9f);
      ink = t.BgDeep;
    } else {
      send.Background(t.Ink.Alpha(0.08f));
    }
    send.Children([&] {
      if (m.sending_ || m.CatchingUp)
        spinner(18, ink);
      else
        kit::Icon(c, icons::ArrowUp, 18, ink);
    });
    if (m.SendNow) {
      std::string tip = held ? tr("desktopComposer.sendNow", "Send now, interrupting the turn")
                             : tr("desktopComposer.sendQueued", "Send after this turn · Send now");
      kit::ShortcutTip(c, send, tip, logic::FormatChord({true, false, false, "Enter"}), kit::TipAbove,
                       kit::AlignEndTip, false);
    }
    if (can && send.Clicked()) {
      // The click only records the request; build() carries it out once the box is complete.
      // Whether it interrupts is fixed here, from the modifiers at the time of the click.
      m.submit_ = true;
      m.submitNow_ = m.SendNow && held;
      m.refocus_ = true;
      c.AnimationFrame();
    }
  });
}

void ViewBuilder::spinner(float size, Color color) {
  // The angle comes from the clock alone, so no state is kept between frames. One turn takes 1000
  // ms: at 0 the arc starts at -90 degrees, the top, and at 250 ms at 0 degrees, the right.
  double ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(c.Now().time_since_epoch()).count() % 1000);
  float start = float(ms / 1000.0 * 360.0 - 90.0);
  ui::Box(c).Size(size, size).Shrink(0).Draw([start, color](ui::Painter& p, ui::Rect r) {
    // A 270-degree arc as short segments, from the start angle clockwise.
    ui::Path path;
    // The stroke is 2 wide and lies half on each side of the path, so the radius is 1 less than
    // half the side: 8 for a size of 18. The arc then stays inside its box.
    float rad = std::min(r.W, r.H) / 2 - 1, cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
    constexpr int kSteps = 36;
    for (int i = 0; i <= kSteps; ++i) {
      float a = (start + 270.0f * float(i) / kSteps) * float(M_PI) / 180.0f;
      float x = cx + rad * std::cos(a), y = cy + rad * std::sin(a);
      if (i == 0)
        path.MoveTo(x, y);
      else
        path.LineTo(x, y);
    }
    p.StrokePath(path, 2, color);
  });
  // Each build of the spinner asks for the next frame. The animation therefore stops by itself
  // once the spinner is no longer built.
  c.AnimationFrame();
}

void ViewBuilder::floating(const std::function<void()>& content) {
  ui::Rect b = outer.Bounds();
  // Before the first layout the composer has no width to give the panel. This pass draws nothing,
  // and the next frame tries again with real bounds.
  if (b.W <= 0) {
    c.AnimationFrame();
    return;
  }
  ui::Overlay(c, [&] {
    c.Key("composer-floating");
    Element panel = ui::Column(c).Width(b.W).AttachTo(outer, ui::AnchorTopLeft, ui::AnchorBottomLeft).Margin({0, 0, 6, 0});
    glass(panel, t);
    panel.Children(content);
    // Only the picker closes on a press outside. The history search closes through its field's
    // loss of focus, in historyPanel().
    if (m.picker_.open && panel.PressedOutside()) {
      m.picker_.open = false;
      m.refocus_ = true;
    }
  });
}

void ViewBuilder::historyPanel() {
  auto& hs = *m.hs_;
  const auto matches = m.searchMatches();
  int n = int(matches.size());
  int sel = m.HistoryIndex();
  Element panel = ui::Column(c);
  bool clicked = false, blurred = false;
  std::string clickedText;
  panel.Children([&] {
    auto [px, py, inside] = panel.PointerPosition();
    // Hover may change the selection only if the pointer moved or has just come in. Otherwise,
    // rows scrolled under a resting pointer by the arrow keys would take the selection back.
    bool moved = inside && (!hs.pointed || px != hs.pointer[0] || py != hs.pointer[1]);
    if (n == 0) {
      ui::Box(c).PaddingY(6).Children([&] {
        ui::Text(c, tr("composer.historySearchEmpty", "No matching messages"))
            .FontSize(theme::FS(12))
            .LineHeight(1.5f)
            .TextColor(t.InkDim)
            .Padding({7, 14});
      });
    } else {
      float line = std::ceil(12.5f * theme::FS(1) * 1.5f);
      // The 14 is the row's padding of 7 above and below. With FS(1) at 1, a line is 18.75 rounded
      // up to 19 and a row 33, so five rows make 5 × 33 + 12 = 177 points, while eight would make
      // 276 and are held to 256.
      float rowH = 14 + line;
      // Rows run opposite to the matches: with three matches, row 0 at the top shows matches[2]
      // and the bottom row, nearest the composer, matches[0]. Every step between a row and a match
      // index uses the same n - 1 - r.
      hs.list->Key = [matches, n](int64_t r) { return ui::Key(matches[size_t(n - 1 - r)]); };
      // Rows may be built late, during layout, after this builder is gone
      // and after a key of this frame closed the search (its state then
      // waits in hsClosed_ until the next build): the row function holds
      // copies, the context, the theme and the composer, and reports a
      // click through a record of its own.
      struct rowClick {
        bool clicked = false;
        std::string text;
      };
      auto click = std::make_shared<rowClick>();
      Element list = ui::List(c, hs.list.get(), n, {[&c = c, &t = t, &m = m, matches, n, sel, moved, click](int64_t r) {
                                int idx = n - 1 - int(r);
                                const std::string& text = matches[size_t(idx)];
                                Element row = ui::Box(c).Padding({7, 14}).Cursor(ui::Cursor::PointingHand).Label(text);
                                if (idx == sel) row.Background(t.Accent.Alpha(0.08f));
                                row.Children([&] {
                                  ui::Text(c, logic::SearchRowText(text))
                                      .FontSize(theme::FS(12.5f))
                                      .LineHeight(1.5f)
                                      .TextColor(t.Ink)
                                      .SingleLine()
                                      .Ellipsis("…");
                                });
                                // m.hs_ is tested again because this row may be built after the
                                // search has been closed, when there is no state left to point at.
                                if (moved && row.Hovered() && m.hs_) m.hs_->index = idx;
                                if (row.Clicked()) {
                                  click->clicked = true;
                                  click->text = text;
                                }
                              }})
                         .Height(std::min(256.0f, float(n) * rowH + 12))
                         .PaddingY(6);
      if (click->clicked) {
        clicked = true;
        clickedText = click->text;
      }
      (void)list;
      // The list scrolls to the selection only when the selection or the query changed, so
      // scrolling by hand isn't pulled back in each build. The zero byte keeps the two parts
      // distinct: without it, selection 1 with query "2" and selection 12 with no query would both
      // read "12". It is built by count because a "\0" literal would append nothing.
      std::string want = std::to_string(sel) + std::string(1, '\0') + hs.query;
      if (want != hs.revealed) {
        hs.list->ScrollIntoView(n - 1 - sel);
        hs.revealed = want;
      }
    }
    // Stored after the comparison above has used the old values. pointed is also read further
    // down, by the test for lost focus.
    hs.pointer[0] = px;
    hs.pointer[1] = py;
    hs.pointed = inside;

    ui::Row(c)
        .Margin({8, 0, 0, 0})
        .AlignItems(ui::AlignCenter)
        .Padding({8, 14})
        .BorderWidth({1, 0, 0, 0})
        .BorderColor(t.Ink.Alpha(0.08f))
        .Gap(8)
        .Children([&] {
          kit::Mono(c, "Ctrl+R", 11, t.AccentDim).Shrink(0);
          std::string q = hs.query;
          Element field = ui::TextInputBase(c, &q)
                              .FontSize(theme::FS(12.5f))
                              .LineHeight(1.5f)
                              .TextColor(t.Ink)
                              .Grow(1)
                              .Placeholder(tr("composer.historySearchPlaceholder", "Search sent messages"))
                              .Label(tr("composer.historySearchPlaceholder", "Search sent messages"))
                              .HandleInput([&m = m](const ui::InputEvent& ev) { return m.takeSearchKey(ev); });
          hs.composing = field.Composing();
          if (!hs.composing) claimChords(field, "rpsng", [&](const ui::InputEvent& ev) { hs.keys.push_back(ev); });
          // The field edits a copy, and a change is handed on here. The matches and the selection
          // were taken before this, so the rows for the new query appear in the next build.
          if (q != hs.query) m.setSearchQuery(q);
          if (hs.focus > 0) {
            --hs.focus;
            field.Focus();
            c.AnimationFrame();
          }
          // Losing the focus counts only once the field has had it, with no focus request left and
          // the pointer outside the panel. Without these conditions the search could close while
          // it is still opening, or when a press on a row takes the focus before its click is
          // seen.
          if (field.Focused())
            hs.hadFocus = true;
          else if (hs.hadFocus && hs.focus == 0 && !hs.pointed)
            blurred = true;
        });
  });
  bool closed;
  if (blurred) {
    // The focus went elsewhere: close without taking it back.
    m.retireHistorySearch();
    closed = true;
  } else if (clicked) {
    m.closeHistorySearch(clickedText, true);
    closed = true;
  } else {
    closed = m.applySearchKeys();
  }
  // The panel is already part of this pass, so another frame is needed to take it off the screen.
  if (closed) c.AnimationFrame();
}

void ViewBuilder::pickerPanel() {
  auto& p = m.picker_;
  const auto& o = *p.options;
  // sel and effort point into the picker's options and hold only while those stay as they are.
  // Both remain null when the chosen model or its "effort" option isn't found, and then the row of
  // efforts is left out.
  const api::SessionModel* sel = nullptr;
  if (o.Models)
    for (const auto& md : *o.Models)
      if (md.ID == p.model) sel = &md;
  const api::SessionModelOption* effort = nullptr;
  if (sel && sel->Options)
    for (const auto& op : *sel->Options)
      if (op.ID == "effort") effort = &op;
  if (effort && !effort->Choices.empty()) {
    ui::Row(c).Padding({10, 12}).BorderWidth({0, 0, 1, 0}).BorderColor(t.LineSoft).Children([&] {
      ui::Row(c).Padding({3}).Radius({999}).Background(t.SegmentTrack).Children([&] {
        for (const auto& ch : effort->Choices) {
          c.Key("effort:" + ch.Value);
          std::string label = ch.Label.empty() ? ch.Value : ch.Label;
          bool on = ch.Value == p.effort;
          Element seg = ui::ButtonBase(c).Radius({999}).Padding({4, 12}).Cursor(ui::Cursor::PointingHand).Label(label);
          if (on) seg.Background(t.SegmentThumb).Shadow(0, 1, 2, 0, t.SegmentShadow);
          seg.Children([&] {
            ui::Text(c, label)
                .FontSize(theme::FS(12))
                .SingleLine()
                .TextColor(on || seg.Hovered() ? t.Ink : t.InkMid)
                .FontWeight(on ? 500 : 400);
          });
          if (seg.Clicked()) {
            p.effort = ch.Value;
            p.effortTouched = true;
            m.refocus_ = true;
          }
        }
      });
    });
  }
  ui::Column(c).PaddingY(6).Children([&] {
    if (!o.Models) return;
    for (size_t i = 0; i < o.Models->size(); ++i) {
      const auto& md = (*o.Models)[i];
      c.Key("model:" + md.ID);
      bool on = md.ID == p.model;
      Element row = ui::ButtonBase(c)
                        .Padding({7, 14})
                        .Gap(10)
                        .Justify(ui::AlignStart)
                        .AlignItems(ui::AlignCenter)
                        .Cursor(ui::Cursor::PointingHand)
                        .Label(md.Label.empty() ? md.ID : md.Label);
      if (on) row.Background(t.Accent.Alpha(0.08f));
      row.Children([&] {
        ui::Text(c, md.Label.empty() ? md.ID : md.Label)
            .FontSize(theme::FS(12.5f))
            .FontWeight(on ? 500 : 400)
            .TextColor(on ? t.Ink : t.InkMid)
            .SingleLine()
            .Shrink(0);
        // This marks the model the session uses now, while the tinted row is the one chosen in the
        // picker. The two differ once another model has been chosen.
        if (IsCurrentModel(md, p.options)) {
          ui::Box(c).Padding({1, 6}).Radius({4}).Background(t.Accent.Alpha(0.12f)).Children(
              [&] { kit::Mono(c, "current", 9.5f, t.AccentDim); });
        }
        if (!md.Description.empty()) kit::Label(c, md.Description, 11.5f, t.InkDim).Shrink(1).MinWidth(0);
      });
      if (row.Clicked()) {
        // Takes the position in the options' model list, not an ID. It is called while the loop
        // still walks that list, so it must leave the options object in place.
        m.pickModelAt(int(i));
        m.refocus_ = true;
      }
    }
  });
  ui::Row(c)
      .Padding({6, 14})
      .Gap(6)
      .AlignItems(ui::AlignCenter)
      .BorderWidth({1, 0, 0, 0})
      .BorderColor(t.LineSoft)
      .Children([&] {
        std::pair<const char*, const char*> hints[] = {{"↑↓", "model"}, {"←→", "effort"}, {"Enter", "apply"},
                                                       {"Esc", "Cancel"}};
        // The 4 has to match the number of hints above. The index serves as the key, which is
        // enough because the hints never change order.
        for (size_t i = 0; i < 4; ++i) {
          c.Key(int(i));
          if (i > 0) ui::Text(c, "·").FontSize(theme::FS(11)).TextColor(t.InkFaint);
          ui::Box(c)
              .Padding({0, 5})
              .Radius({4})
              .Background(t.Ink.Alpha(0.08f))
              .Border(1, t.Ink.Alpha(0.1f))
              .Children([&] { ui::Text(c, hints[i].first).FontSize(theme::FS(10)).TextColor(t.InkMid); });
          ui::Text(c, hints[i].second).FontSize(theme::FS(11)).TextColor(t.InkDim);
        }
        ui::Spacer(c);
        Element apply = ui::ButtonBase(c).Size(20, 20).Radius({10}).Center().Label("Apply").Cursor(ui::Cursor::PointingHand);
        if (apply.Hovered()) apply.Background(t.Ink.Alpha(0.08f));
        apply.Children([&] { kit::Icon(c, icons::Tick, 12, t.Ink); });
        if (apply.Clicked()) {
          m.confirmPicker();
          m.refocus_ = true;
        }
      });
}

void ViewBuilder::menuPanel() {
  // A copy, because accept() is called inside the loop and may change the composer's menu. s then
  // still refers to a valid entry.
  auto menu = m.menu_;
  Element scroll = ui::Scroll(c).MaxHeight(256).PaddingY(6);
  auto [px, py, inside] = scroll.PointerPosition();
  bool moved = inside && (px != m.lastPointer_[0] || py != m.lastPointer_[1]);
  m.lastPointer_[0] = px;
  m.lastPointer_[1] = py;
  // The active row is scrolled into view only in the build that first sees a new index, which
  // leaves scrolling by hand alone. A hover further down changes the index after this point, so it
  // is noticed in the next build.
  bool reveal = m.activeIdx_ != m.revealed_;
  m.revealed_ = m.activeIdx_;
  scroll.Children([&] {
    for (size_t i = 0; i < menu.size(); ++i) {
      const auto& s = menu[i];
      c.Key(int(i));
      // A file is shown by its path, which tells files of the same name apart: name "a.txt" with
      // path "src/a.txt" shows "src/a.txt". Other kinds, and files without a path, show the name.
      std::string shown = s.Kind == "file" && !s.Path.empty() ? s.Path : s.Name;
      Element row = ui::ButtonBase(c)
                        .Padding({7, 14})
                        .Gap(10)
                        .Justify(ui::AlignStart)
                        .AlignItems(ui::AlignCenter)
                        .Cursor(ui::Cursor::PointingHand)
                        .Label(s.Prefix + shown);
      if (int(i) == m.activeIdx_) {
        row.Background(t.Accent.Alpha(0.08f));
        if (reveal) row.ScrollIntoView();
      }
      row.Children([&] {
        ui::Span prefix, name;
        prefix.Text = s.Prefix;
        prefix.Color = t.AccentDim;
        name.Text = shown;
        name.Color = t.Ink;
        ui::RichText(c, {prefix, name})
            .Font(kMono)
            .FontSize(theme::FS(12))
            .SingleLine()
            .Shrink(0);
        if (!s.InputHint.empty()) kit::Mono(c, s.InputHint, 10.5f, t.InkFaint).Shrink(0);
        if (!s.Scope.empty())
          ui::Box(c).Padding({1, 6}).Radius({4}).Background(t.Ink.Alpha(0.05f)).Children(
              [&] { kit::Mono(c, s.Scope, 9.5f, t.InkDim); });
        if (!s.Description.empty()) kit::Label(c, s.Description, 11.5f, t.InkDim).Shrink(1).MinWidth(0);
        if (s.OpenTerminalOnRun) {
          ui::Spacer(c);
          kit::Icon(c, icons::TerminalPrompt, 11, t.InkFaint);
        }
      });
      // As in the history list, a resting pointer doesn't take the selection from the arrow keys;
      // only one that moved since the last build does.
      if (moved && row.Hovered()) m.activeIdx_ = int(i);
      if (row.Clicked()) {
        m.accept(s);
        c.AnimationFrame();
      }
    }
  });
}

}  // namespace nadro::screens::composer
