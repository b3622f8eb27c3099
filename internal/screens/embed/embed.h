// The preview panel: one preview beside or instead of the agent session
// (a file, a diff, Markdown, HTML, a streamed simulator or a live web page),
// its header and body, the divider of the side-by-side layout, and the live
// web views of web previews with their comment pins.
//
// Every operation runs on the UI thread. Web views report through the
// Update option; without one their reports wait in a queue that the next
// View or Sync runs, and the window last drawn in is asked to draw again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/kit/menu.h"
#include "internal/logic/comments.h"
#include "internal/logic/panel_drag.h"
#include "internal/logic/quotes.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/storage.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::embed {

namespace ui = ruvo::ui;

// "file", "diff", "diff-file", "markdown", "html", "simulator" or "web".
using Kind = std::string;

inline constexpr std::string_view kSplitKey = "nadro.embed.split", kWrapKey = "nadro.embed.wrap",
                                  kFractionKey = "nadro.embed.split.fraction";

// One preview.
struct Embed {
  embed::Kind Kind;
  std::string Title;
  std::string URL;   // diff session, simulator page, web page or file address; may be empty
  std::string Path;  // workspace path of file and diff-file previews
  std::string Ref;   // revision of a diff-file preview; empty for the working tree
  std::string Doc;   // inline document text

  // "embed:" + kind + ":" + address: keys the web views and recent visits.
  std::string VisitKey() const;
  // A simulator preview whose address names a simulator stream.
  bool IsVesk() const;
  // Shown as a live web page: kind "web", or a simulator address naming no stream.
  bool IsWeb() const;
  // A code preview: a file or one file of a diff with a path, or a whole diff.
  bool ShowsCode() const;
  bool operator==(const Embed&) const = default;
};

// One numbered pin on a previewed page.
struct Anchor {
  std::string ID;
  int Number = 0;
  std::string Selector;
  double OffsetX = 0, OffsetY = 0;
  std::string Comment;
  std::string Primary, Secondary;
  bool operator==(const Anchor&) const = default;
};

// What the host needs of a live web view.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void Close() = 0;
  virtual void Navigate(const std::string& address) = 0;
  virtual void OpenComment(const std::string& id) = 0;
  virtual void Reload() = 0;
  virtual void SetAnchors(const std::vector<Anchor>& anchors) = 0;
  virtual void SetBackground(ui::Color bg) = 0;
  virtual void SetCSS(const std::string& css) = 0;
  virtual void SetCommentMode(bool on) = 0;
  virtual void SetLabels(const std::map<std::string, std::string>& labels) = 0;
  virtual ui::Element View(ui::Context& c) = 0;
};

// What the web view factory gets. The callbacks may be called from any
// thread; the host moves their work to the UI thread.
struct WebConfig {
  embed::Embed Embed;
  std::string CSS;
  std::map<std::string, std::string> Labels;
  ui::Color Background;
  std::function<void(logic::PreviewPick)> OnComment;
  std::function<void(std::string id, std::string text)> OnEdit;
  std::function<void(bool)> OnCommentMode;
  std::function<void(bool)> OnDraft;
  std::function<void()> OnEscape;
  std::function<void(std::string address)> OnReady;
};

// The session's comment list, as the session screen offers it.
class QuoteSink {
 public:
  virtual ~QuoteSink() = default;
  virtual std::vector<logic::QuoteComment> Quotes() = 0;
  virtual bool CanComment() = 0;
  virtual void AddQuote(logic::QuoteComment q) = 0;
  virtual void EditQuote(const std::string& id, const std::string& text) = 0;
  virtual void RemoveQuote(const std::string& id) = 0;
};

// Body renderers per kind; each may be absent.
struct Renderers {
  std::function<ui::Element(ui::Context&, const Embed&, const std::optional<logic::Comments>&)> File, Diff;
  std::function<ui::Element(ui::Context&, const Embed&)> Markdown, HTML, Simulator;
  std::function<void(ui::Context&, const Embed&)> SimulatorButtons;
};

struct Options {
  std::shared_ptr<logic::Storage> Settings;  // none: in-memory storage
  embed::Renderers Renderers;
  // Makes the live view of a web preview. None: web previews show why.
  std::function<base::Result<std::shared_ptr<WebView>>(WebConfig)> NewWebView;
  std::shared_ptr<QuoteSink> Quotes;  // none: comments are off
  // Runs a state change on the UI thread and asks for a redraw.
  std::function<void(std::function<void()>)> Update;
  std::function<void(const Embed&)> OnOpen;  // before every Open
  std::function<void()> OnChange;            // after the open preview changed
  std::function<void(const std::string&)> OpenExternal;
  std::function<std::string(std::string_view)> Translate;  // none: the key itself
  std::function<logic::Bindings()> Bindings;                // none: the default bindings
};

// The session side's parts that the app hands to View; each may be absent.
struct Slots {
  std::function<void(ui::Context&)> Surface, Header, Overlay;
};

// The state of one live web preview.
struct webState {
  std::shared_ptr<WebView> view;
  std::string err;
  bool ready = false;
  std::string pageURL;
  bool comment = false, draft = false;
  std::string anchors;
  int64_t handled = 0, navigated = 0;
};

struct editRequest {
  std::string id, embedURL;
  int64_t token = 0;
};

class Host {
 public:
  explicit Host(Options o);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void Open(const Embed& e);
  void Close();
  void TogglePreview();
  void Restore(const std::optional<Embed>& e, const std::string& followKey);
  void Retarget(const std::string& address);
  void Follow(const std::string& key);
  bool EscapeCloses() const;
  bool Escape();
  void ToggleSplit();
  void ToggleWrap();
  void OpenAnchoredQuote(const logic::QuoteComment& q);
  void SetQuotes(std::shared_ptr<QuoteSink> sink);

  const std::optional<Embed>& Current() const { return open_; }
  std::optional<Embed> Last() const { return last_; }
  bool Split() const { return split_; }
  bool Wrap() const { return wrap_; }
  double Fraction() const { return frac_->Value(); }
  std::optional<logic::CommentFocus> Focus() const { return focus_; }

  // The web side: the comment mode of the open web preview and its toggle,
  // the theme given to every view, and the per-frame push of labels, pins
  // and a pending comment request.
  bool CommentMode() const;
  void ToggleCommentMode();
  void SetTheme(const std::string& css, ui::Color bg);
  void Sync(ui::Context& c);

  // The centre of the window and the palette's preview commands.
  void View(ui::Context& c, const Slots& s);
  std::vector<kit::MenuItem> MenuItems();

  // Closes every web view.
  void CloseAll();

  // For the view and its tests.
  std::optional<logic::Comments> comments();
  webState* activeWeb();
  webState* ensureWeb(const Embed& e);
  void drop(const std::string& key);
  bool hasWeb(const std::string& key) const { return webs_.count(key) > 0; }
  std::optional<editRequest> pendingEdit() const { return edit_; }
  // The preview side's width in the last side-by-side frame.
  float panelWidth() const { return panelWidth_; }

 private:
  std::string tr(std::string_view key) const;
  void changed();
  void runQueued(ui::Context& c);
  void syncAnchors(const Embed& e, webState& st);
  void syncEdit(const Embed& e, webState& st);
  void closeButton();
  void reload();
  void resizeFrame(bool dragged, float dx);
  std::vector<std::string> chordKeys(const std::string& action) const;
  void panel(ui::Context& c, const Embed& e, bool sideBySide);
  void buttons(ui::Context& c, const Embed& e);
  void body(ui::Context& c, const Embed& e);
  bool iconButton(ui::Context& c, const std::string& label, const std::vector<std::string>& keys,
                  const std::shared_ptr<const ui::SVG>& icon, bool active, bool disabled);

  Options opts_;
  std::shared_ptr<logic::Storage> settings_;
  std::optional<Embed> open_, last_;
  bool split_ = false, wrap_ = false;
  std::unique_ptr<logic::PanelDrag> frac_;
  bool resizing_ = false;
  double resizeAcc_ = 0;
  float rowWidth_ = 0, panelWidth_ = 0;
  std::map<std::string, std::shared_ptr<webState>> webs_;
  std::string followKey_;
  bool followed_ = false;
  int64_t focusToken_ = 0;
  std::optional<logic::CommentFocus> focus_;
  std::optional<editRequest> edit_;
  bool surfaceFocus_ = false;
  std::string css_;
  ui::Color bg_;
  std::map<std::string, std::string> labels_;
  std::string labelsKey_;
  bool labelsSent_ = false;
  // Reports of web views waiting for the UI thread when there is no Update,
  // and the window that is asked to draw again when one arrives.
  struct queue {
    std::mutex mu;
    std::vector<std::function<void()>> fns;
    ui::Services window;
  };
  std::shared_ptr<queue> queue_ = std::make_shared<queue>();
  // Cleared when the host goes, so late reports do nothing.
  std::shared_ptr<Host*> self_;
};

}  // namespace nadro::screens::embed
