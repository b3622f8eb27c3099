// The preview panel in the App: built once with the App's services, shown
// in the centre around the session surface, closed by Escape, and given
// the App's theme whenever it changes.
#include <memory>
#include <string>

#include "internal/app/app.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/surface_memory.h"
#include "internal/simplayer/endpoints.h"
#include "internal/theme/fonts.h"

namespace nadro::app {

namespace embed = screens::embed;

embed::Embed embedOf(const std::string& kind, const std::string& title, const std::string& url,
                     const std::string& path, const std::string& ref) {
  embed::Embed e{kind, title, url, path, ref, ""};
  if (e.Title.empty() && !e.Path.empty()) {
    auto slash = e.Path.rfind('/');
    e.Title = slash == std::string::npos ? e.Path : e.Path.substr(slash + 1);
  }
  return e;
}

namespace {

// The session screen as the preview panel's comment list: comments go to the
// composer of the conversation on screen, and only while it shows one.
class blockQuotes final : public embed::QuoteSink {
 public:
  explicit blockQuotes(screens::session::Block& b) : b_(b) {}
  std::vector<logic::QuoteComment> Quotes() override { return b_.Quotes(); }
  bool CanComment() override { return b_.CanComment(); }
  void AddQuote(logic::QuoteComment q) override { b_.AddQuote(std::move(q)); }
  void EditQuote(const std::string& id, const std::string& text) override { b_.EditQuote(id, text); }
  void RemoveQuote(const std::string& id) override { b_.RemoveQuote(id); }

 private:
  screens::session::Block& b_;
};

}  // namespace

void App::initEmbeds() {
  embed::Options o;
  // The App's store outlives the host, which the App owns.
  o.Settings = std::shared_ptr<logic::Storage>(std::shared_ptr<void>(), &Prefs());
  o.Renderers = opts_.Renderers;
  if (!o.Renderers.File) {
    // The reviews take the panel's line-wrap setting every frame.
    o.Renderers.File = [this](ui::Context& c, const embed::Embed& e, const std::optional<logic::Comments>& cm) {
      review* r = reviewFor(e);
      if (!r->file) return ui::Element();
      r->file->Wrap = embeds_->Wrap();
      return r->file->View(c, cm ? &*cm : nullptr);
    };
  }
  if (!o.Renderers.Diff) {
    o.Renderers.Diff = [this](ui::Context& c, const embed::Embed& e, const std::optional<logic::Comments>& cm) {
      review* r = reviewFor(e);
      if (!r->diff) return ui::Element();
      r->diff->Wrap = embeds_->Wrap();
      return r->diff->View(c, cm ? &*cm : nullptr);
    };
  }
  if (!o.Renderers.Markdown) {
    o.Renderers.Markdown = [this](ui::Context& c, const embed::Embed& e) {
      review* r = reviewFor(e);
      if (r->file) return r->file->View(c, nullptr);
      return markdownView(c, *r, e.Path, e.Doc);
    };
  }
  if (!o.Renderers.HTML) {
    o.Renderers.HTML = [this](ui::Context& c, const embed::Embed& e) {
      return webRegion(c, reviewKey(e), e.Doc, "");
    };
  }
  if (!o.Renderers.Simulator) {
    o.Renderers.Simulator = [this](ui::Context& c, const embed::Embed& e) {
      auto* v = simFor(e);
      return v ? v->Build(c, e.Title) : ui::Element();
    };
    o.Renderers.SimulatorButtons = [this](ui::Context& c, const embed::Embed& e) {
      if (auto* v = simFor(e)) v->Buttons(c);
    };
  }
  o.NewWebView = opts_.NewWebView;
  // Without a sink of its own, comments go to the session screen, which
  // outlives the App and so the host holding the sink.
  o.Quotes = opts_.Quotes;
  if (!o.Quotes && opts_.Session) o.Quotes = std::make_shared<blockQuotes>(*opts_.Session);
  o.Update = opts_.Update;
  o.OnOpen = [this](const embed::Embed& e) { logic::RecordVisit(Prefs(), logic::EmbedVisitKey(e.Kind, e.URL)); };
  o.OnChange = [this] { embedChanged(); };
  o.OpenExternal = opts_.OpenExternal;
  o.Translate = [](std::string_view key) { return i18n::T(key); };
  o.Bindings = [this] {
    auto b = bindings();
    return b ? *b : logic::Bindings{};
  };
  embeds_ = std::make_unique<embed::Host>(std::move(o));
}

screens::simview::View* App::simFor(const embed::Embed& e) {
  if (sim_ && sim_->URL() == e.URL) return sim_.get();
  if (sim_) {
    sim_->Close();
    simGone_.push_back(std::move(sim_));
  }
  // The shared default client; results come back through the UI thread.
  // Without the App's update they are dropped, as the App's own are: run at
  // once they would change the view's state on its stream thread.
  auto post = opts_.Update ? opts_.Update : [](std::function<void()>) {};
  sim_ = screens::simview::View::New(e.URL, nullptr, std::move(post));
  return sim_.get();
}

void App::pruneSim() {
  if (!sim_) return;
  const auto& open = embeds_->Current();
  if (open && open->Kind == "simulator" && simplayer::EndpointsFor(open->URL).second && open->URL == sim_->URL())
    return;
  sim_->Close();
  simGone_.push_back(std::move(sim_));
}

void App::OpenFile(const std::string& path) {
  if (rail_) rail_->OpenFile(path);
}

void App::closeEmbed() { embeds_->Close(); }

void App::embedChanged() {
  err_.clear();
  settle_ = 3;
  if (!embeds_->Current()) focusTerm_ = true;
  history_.push(location());
}

std::string App::surfaceKey() const {
  if (!opts_.Session) return std::to_string(active_);
  const auto& t = opts_.Session->Target();
  return t.PaneID + '\0' + t.View + '\0' + t.NodeID + '\0' + t.SessionID;
}

void App::embedShortcuts(ui::Context& c) {
  if (!embeds_->EscapeCloses() || dlg_.palette->IsOpen()) return;
  if (c.Shortcut(0, ui::keys::Escape)) closeEmbed();
}

void App::encodeFontFaces() {
  std::function<std::string()> make = opts_.FontFaceCSS ? opts_.FontFaceCSS : theme::FontFaceCSS;
  tasks_->Start([make, cell = fontCell_, update = opts_.Update](const base::Context&) {
    std::string css = make();
    bool missed;
    {
      std::lock_guard lk(cell->mu);
      cell->css = std::move(css);
      missed = cell->missed;
    }
    if (missed && update) update(nullptr);
  });
}

// The pages get the theme at once and the font faces with it once they are
// ready (a second SetTheme then).
void App::syncEmbedTheme() {
  if (!fontCSS_) {
    std::lock_guard lk(fontCell_->mu);
    if (fontCell_->css) fontCSS_ = std::move(fontCell_->css);
    else fontCell_->missed = true;
  }
  std::string key = th_->ID + (fontCSS_ ? "" : " without fonts");
  if (key == embedTheme_) return;
  embedTheme_ = std::move(key);
  embeds_->SetTheme(th_->CSS() + fontCSS_.value_or(""), th_->BgTerm);
}

}  // namespace nadro::app
