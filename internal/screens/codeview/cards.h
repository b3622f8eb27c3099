// What the code views share for commenting and drawing a line: the range
// drag behind a line's "+" comment button, the note metadata a view draws
// under a line, the comment-card state with its draft and edited note, the
// number badge, card and editor widgets, a review's comments wired onto its
// view, and the two cells of one code line.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/logic/comments.h"
#include "internal/screens/codeview/model.h"
#include "internal/screens/codeview/palette.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/ui.h"

namespace nadro::codeview {

namespace ui = ruvo::ui;

using CommentFunc = std::function<void(LineRef, LineRef)>;
using AnnotationFunc = std::function<void(ui::Context&, LineRef)>;

// One line row drawn this frame: its window top and bottom and its lines.
struct rowSpan {
  float y0 = 0, y1 = 0;
  LineRef refs[2];
  bool split = false;
};

// The comment range drag of one view. Input handlers hold it shared, so a
// view may go while an event is on its way.
class rangeDrag : public std::enable_shared_from_this<rangeDrag> {
 public:
  bool active = false;
  LineRef start, cur;
  std::vector<rowSpan> spans;
  ui::Handle btns[2];

  // Makes e (a line's comment button) start a range drag on ref; the
  // release calls cb with the start and the current line.
  void button(ui::Context& c, const ui::Element& e, LineRef ref, CommentFunc cb);
  // The line of the span at window y, within the drag's file (and side,
  // in a split row).
  std::optional<LineRef> at(float y);
  // The input step of a comment button; winTop is the button's window top.
  bool input(const ui::InputEvent& ev, LineRef ref, float winTop, const CommentFunc& cb);
};

struct NoteMeta {
  bool Draft = false;
  std::string ID;
  int Number = 0;
  std::string Comment;
  bool operator==(const NoteMeta&) const = default;
};

// The diff review's draft and the file review's.
struct diffDraft {
  int item = 0;
  logic::CodePoint start, end;
  std::vector<logic::DiffRow> rows;
};
struct fileDraft {
  int start = 0, end = 0;
};

struct editingNote {
  std::string id, text;
};

struct editorProps {
  std::string label;
  int number = 0;
  std::string* text = nullptr;
  // Gets the editor's text, which may be ahead of *text: typed keys reach
  // the bound string only at the next frame.
  std::function<void(const std::string&)> onSave;
  std::function<void()> onCancel;
};

ui::Element numberBadge(ui::Context& c, const theme::Theme& t, int number);
ui::Element commentCard(ui::Context& c, int number, const std::string& text, std::function<void()> open,
                        std::function<void()> remove);
ui::Element commentEditor(ui::Context& c, const editorProps& p);

// Whether s is empty after trimming white space.
bool blank(std::string_view s);

// The draft, the edited note and the key of the content they belong to.
template <class D>
class CommentCards {
 public:
  using SaveFunc = std::function<void(const D&, const std::string&)>;

  std::shared_ptr<const D> draft;
  std::string draftText;
  std::optional<editingNote> editing;
  std::string resetKey;
  bool keyed = false;

  std::string Editing() const { return editing ? editing->id : std::string(); }
  void OpenNote(const std::string& id, const std::string& text) {
    draft.reset();
    editing = editingNote{id, text};
  }
  void ClearDraft() { draft.reset(); }
  void StartDraft(const D& d) {
    draft = std::make_shared<const D>(d);
    draftText.clear();
    editing.reset();
  }
  std::shared_ptr<const D> Draft() const { return draft; }
  void Reset(const std::string& key) {
    if (keyed && key == resetKey) return;
    resetKey = key;
    keyed = true;
    draft.reset();
    editing.reset();
  }

  void RenderNote(ui::Context& c, const logic::Comments* cm, const NoteMeta& n, const std::string& label,
                  const SaveFunc& save) {
    if (!cm) return;
    if (!n.Draft) {
      if (editing && editing->id == n.ID) {
        editorProps p;
        p.number = n.Number;
        p.text = &editing->text;
        auto onEdit = cm->OnEdit;
        p.onSave = [this, onEdit, id = n.ID](const std::string& now) {
          if (!editing || blank(now)) return;
          std::string text = trimmed(now);
          editing.reset();
          if (onEdit) onEdit(id, text);
        };
        p.onCancel = [this] { editing.reset(); };
        commentEditor(c, p);
        return;
      }
      auto onRemove = cm->OnRemove;
      commentCard(
          c, n.Number, n.Comment, [this, id = n.ID, text = n.Comment] { OpenNote(id, text); },
          [onRemove, id = n.ID] {
            if (onRemove) onRemove(id);
          });
      return;
    }
    if (!draft) return;
    editorProps p;
    p.label = label;
    p.text = &draftText;
    p.onSave = [this, save](const std::string& now) {
      if (!draft || blank(now)) return;
      std::shared_ptr<const D> d = draft;
      std::string text = now;
      draft.reset();
      if (save) save(*d, text);
    };
    p.onCancel = [this] { draft.reset(); };
    commentEditor(c, p);
  }

 private:
  static std::string trimmed(std::string_view s);
};

template <class D>
std::string CommentCards<D>::trimmed(std::string_view s) {
  auto ws = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The numbers of the anchored quotes, from 1 in their order.
std::map<std::string, int> quoteNumbers(const logic::Comments& cm);

// What names a note's line in the key of a view's notes.
inline std::string noteKey(int line) { return std::to_string(line); }
inline std::string noteKey(LineRef r) {
  return std::to_string(r.File) + "/" + std::to_string(int(r.Side)) + "/" + std::to_string(r.Line);
}

// A review's comments on its code view V, whose lines are K (a line number,
// or a LineRef): the cards, the draft shown as the view's selection, the
// notes under their lines and the last focus request taken.
template <class D, class K>
class reviewNotes {
 public:
  using PlaceFunc = std::function<std::optional<K>(const logic::QuoteComment&)>;

  CommentCards<D> cards;
  std::optional<logic::Comments> cm;
  std::map<K, std::vector<NoteMeta>> notes;

  // This frame's wiring of v. Without comments v takes none and draws no
  // notes. Else onComment starts drafts, v selects span(draft) while there
  // is one and the draft's editor stands under its end, each quote's note
  // stands under place(q) (none for a quote of other content), and the
  // draft's editor is headed label(draft) and handed to save.
  template <class V>
  void Sync(V& v, CommentFunc onComment, std::function<std::pair<K, K>(const D&)> span, const PlaceFunc& place,
            std::function<std::string(const D&)> label, typename CommentCards<D>::SaveFunc save) {
    if (!cm) {
      v.OnComment = nullptr;
      v.Annotation = nullptr;
      if (!key_.empty()) {
        key_.clear();
        notes.clear();
        v.SetAnnotations({});
      }
      return;
    }
    v.OnComment = std::move(onComment);
    auto draft = cards.Draft();
    if (draft != drawn_) {
      drawn_ = draft;
      if (draft) {
        auto [a, b] = span(*draft);
        v.Select(a, b);
      } else {
        v.Select(K{}, K{});
      }
    }
    std::map<std::string, int> numbers = quoteNumbers(*cm);
    std::map<K, std::vector<NoteMeta>> found;
    std::string key;
    for (const auto& q : cm->Quotes) {
      std::optional<K> at = place(q);
      if (!at) continue;
      auto n = numbers.find(q.ID);
      found[*at].push_back(NoteMeta{false, q.ID, n != numbers.end() ? n->second : 0, q.Comment});
      key += noteKey(*at) + ":" + q.ID + ";";
    }
    if (draft) {
      K at = span(*draft).second;
      found[at].push_back(NoteMeta{true, "", 0, ""});
      key += noteKey(at) + ":draft;";
    }
    notes = std::move(found);
    if (key != key_) {
      key_ = key;
      std::vector<K> lines;
      for (const auto& [at, _] : notes) lines.push_back(at);
      v.SetAnnotations(lines);
    }
    v.Annotation = [this, label = std::move(label), save = std::move(save)](ui::Context& c, LineRef ref) {
      auto it = notes.find(lineOf(ref));
      if (it == notes.end()) return;
      std::string heading;
      if (auto dr = cards.Draft()) heading = label(*dr);
      ui::Column(c).Gap(8).Padding({8, 12}).Children([&] {
        for (const NoteMeta& n : it->second) cards.RenderNote(c, cm ? &*cm : nullptr, n, heading, save);
      });
    };
  }

  // Takes a new focus request once: the focused quote that place puts on
  // a line has its note opened and is scrolled to; true then.
  template <class V>
  bool Focus(V& v, const PlaceFunc& place) {
    if (!cm || !cm->Focus || cm->Focus->Token == focus_) return false;
    for (const auto& q : cm->Quotes) {
      if (q.ID != cm->Focus->ID) continue;
      std::optional<K> at = place(q);
      if (!at) continue;
      focus_ = cm->Focus->Token;
      if (cm->OnFocusHandled) cm->OnFocusHandled(focus_);
      cards.OpenNote(q.ID, q.Comment);
      v.ScrollToLine(*at);
      return true;
    }
    return false;
  }

 private:
  static K lineOf(LineRef r) {
    if constexpr (std::is_same_v<K, LineRef>)
      return r;
    else
      return r.Line;
  }

  std::shared_ptr<const D> drawn_;
  std::string key_;
  int64_t focus_ = 0;
};

// One code line's cell and how to draw it.
struct lineOpts {
  const Palette* pal = nullptr;
  metrics m;
  float gutter = 0;
  const std::vector<ui::Span>* runs = nullptr;
  float scrollX = 0;
  bool wrap = false, hovered = false, selected = false, changeBar = false, commentable = false;
  float btnLeft = 0;
  LineRef ref;
  rangeDrag* drag = nullptr;
  bool dragStart = false;
  CommentFunc onComment;
};

struct cellClick {
  bool clicked = false;
  ruvo::platform::Modifiers mods = 0;
};

// Builds one line's gutter and code column into the current parent; reports
// a click on the gutter and its modifier keys.
cellClick drawCells(ui::Context& c, const cell& k, const lineOpts& o);

}  // namespace nadro::codeview
