// HTML visuals in the chat: a visual block's inline card with its live web
// view (fetched once per address, sized to the page's reported height up to
// a cap, scrolled by the wheel inside the card, reloaded on a theme change),
// the full-screen view in the lightbox, and closing them all.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/markdown/render.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::chat {

namespace ui = ruvo::ui;
using ui::Color;
using ui::Context;
using ui::Element;

namespace {

// The eight bytes hold exactly "#rrggbb" and the closing zero. Alpha is left out, so the page gets
// opaque colors.
std::string hex(Color c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.R, c.G, c.B);
  return buf;
}

// Alpha counts too, in spite of the name: two colors that differ only in alpha are not the same
// here.
bool sameRGB(Color a, Color b) { return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A; }

// One line of text in place of a card: the bare title when no visual can be shown, title and error
// when one failed, or the error alone in the lightbox.
Element visualLine(Context& c, const std::string& text) {
  const theme::Theme& t = theme::Of(c);
  return ui::Text(c, "◇ " + text).SingleLine().FontSize(theme::FS(13)).TextColor(t.InkMid);
}

}  // namespace

// Asks for one byte more than a page may have, so that loadVisual can tell a page of exactly
// kVisualMax bytes from a longer one.
std::pair<std::string, base::Error> visualFetch(const base::Context& ctx, const std::string& url) {
  return httpFetchAtMost(ctx, url, kVisualMax + 1);
}

// The page's theme as CSS variables on :root. The text depends on the theme alone, which lets
// expandedView compare two results to notice a theme change.
std::string visualCSS(const theme::Theme& t) {
  const std::pair<const char*, Color> vars[] = {
      {"background", t.BgCard},       {"foreground", t.Ink},        {"muted-foreground", t.InkMid},
      {"border", t.Line},             {"primary", t.Accent},        {"chart-1", t.SyntaxBlue},
      {"chart-2", t.SyntaxTeal},      {"chart-3", t.SyntaxOrange},  {"chart-4", t.SyntaxPurple},
      {"chart-5", t.SyntaxYellow},
  };
  std::string css = ":root{";
  for (const auto& [name, color] : vars) css += std::string("--") + name + ":" + hex(color) + ";";
  css += t.Dark() ? "color-scheme:dark;" : "color-scheme:light;";
  css += "}";
  return css;
}

// The tallest a card's page area may be: four fifths of the list, but at least 160. A list of 1000
// gives 800, one of 100 gives 160, and one without a height yet gives 480.
float visualCap(float listHeight) {
  if (listHeight <= 0) return 480;
  return std::max(160.0f, 0.8f * listHeight);
}

// The page's new offset, or none when the wheel belongs to the chat. With a height of 1000 and a
// cap of 400 the offset runs 0 … 600: from 580 a wheel of 50 gives 600, and the next one gives
// none. Equal sideways and vertical movement counts as sideways.
std::optional<float> visualWheel(float scroll, float height, float cap, float dx, float dy, bool shift) {
  if (shift || !(std::fabs(dy) > std::fabs(dx))) return std::nullopt;
  // A page shorter than the card has nowhere to go: the range is 0 … 0.
  const float next = std::clamp(scroll + dy, 0.0f, std::max(0.0f, height - cap));
  if (next == scroll) return std::nullopt;
  return next;
}

// The pointer leads into the cache itself, so it must not be kept across a put, which may erase
// that page.
const visualPageCache::page* visualPageCache::find(const std::string& url) const {
  auto it = pages.find(url);
  return it == pages.end() ? nullptr : &it->second;
}

// Drops pages by the order in which their addresses first came in. Putting a known address
// replaces its page and height but leaves its place in the queue, so rewriting does not keep a
// page longer.
void visualPageCache::put(const std::string& url, std::string html, float height) {
  if (!pages.contains(url)) {
    while (pages.size() >= kVisualPages && !order.empty()) {
      pages.erase(order.front());
      order.erase(order.begin());
    }
    order.push_back(url);
  }
  pages[url] = page{std::move(html), height};
}

// Without a post function, f runs at once, inside the caller.
void Chat::later(std::function<void()> f) {
  if (post_)
    post_(std::move(f));
  else
    f();
}

// Runs for each frame that builds the row. The state is kept under document and file, so the same
// file in two documents has two states and two views, while the page cache is shared by address.
Element Chat::visual(Context& c, const std::string& docKey, const markdown::VisualRef& ref) {
  const theme::Theme& t = theme::Of(c);
  const std::string title = markdown::visualLabel(ref.File, ref.Title);
  const std::string key = docKey + "|" + ref.File;
  auto it = visuals_.find(key);
  if (it == visuals_.end()) {
    // Without an address or a maker no state is stored, so the next frame asks again.
    std::string url = opts_.VisualURL && opts_.NewVisual ? opts_.VisualURL(ref.File) : "";
    if (url.empty()) return visualLine(c, title);
    auto st = std::make_shared<visualState>();
    st->url = url;
    st->bg = t.BgCard;
    st->css = visualCSS(t);
    // A cached page fills the state before the view is made, because makeVisualView loads the page
    // only when loaded is already set.
    const visualPageCache::page* cached = visualPages_->find(url);
    if (cached) {
      st->height = cached->height;
      st->html = cached->html;
      st->loaded = true;
    }
    it = visuals_.emplace(key, st).first;
    // Until the web engine has started, the card shows without its view
    // and the page is fetched meanwhile; the view comes in a later frame.
    if (visualsReady()) makeVisualView(st);
    // A maker that failed has set err, and then the page is not fetched at all.
    if (!cached && st->err.empty()) loadVisual(st);
  } else if (const auto& waiting = it->second; !waiting->view && waiting->err.empty() && visualsReady()) {
    // A page that was fetched while the engine started is loaded by this call.
    makeVisualView(waiting);
  }
  const std::shared_ptr<visualState> st = it->second;
  // The card's background stands for the theme. If the theme changed while the view was still
  // missing, bg holds the old color and the change is caught here once the view exists.
  if (st->view && !sameRGB(st->bg, t.BgCard)) {
    st->bg = t.BgCard;
    st->css = visualCSS(t);
    st->view->SetBackground(st->bg);
    if (st->loaded) {
      st->view->Load(st->html, st->css);
      // A reloaded page starts at its top, so the card's offset has to follow.
      st->scroll = 0;
    }
  }
  if (!st->err.empty()) return visualLine(c, title + " — " + st->err);

  const float cap = visualCap(listRect_.H);
  // Kept in the state because the view's scroll callback runs outside a frame and needs the cap to
  // find the page's end.
  st->cap = cap;
  // A shorter page or a taller list shrinks the range. At offset 4440 with a cap of 560, a page
  // that now reports 1000 is pulled back to 440.
  if (const float most = std::max(st->height - cap, 0.0f); st->scroll > most) {
    st->scroll = most;
    if (st->view) st->view->ScrollTo(most);
  }
  // The extra 2 is the border, 1 above and 1 below, so the page itself gets its full height up to
  // the cap.
  Element card = ui::Column(c)
                     .Key(key)
                     .Height(std::min(st->height, cap) + 2)
                     .Shrink(0)
                     .Radius({8})
                     .Border(1, t.LineSoft)
                     .Background(t.BgCard)
                     .Clip()
                     .Label(title);
  card.Children([&] {
    if (st->view) st->view->View(c).Grow(1).MinHeight(0);
    ui::Box(c).Absolute().Left(0).Right(0).Bottom(0).Height(1).Background(t.BgCard).PassThrough();
    // The button needs a loaded page, since the full-screen view takes its HTML from this state.
    // The view itself is made later by expandedView.
    if (st->loaded && visualExpandButton(c, t)) {
      expanded_ = expandedVisual{st, nullptr, "", ""};
      expandOpen_ = true;
      c.Invalidate();
    }
  });
  // Returning false leaves the event to the chat list. The handler holds the state by shared
  // pointer, so it stays valid after CloseVisuals has emptied the map.
  card.HandleInput([st, cap](const ui::InputEvent& ev) {
    if (ev.Kind != ui::InputScroll) return false;
    auto next = visualWheel(st->scroll, st->height, cap, ev.DX, ev.DY, ev.Mods & ui::ModShift);
    if (!next) return false;
    st->scroll = *next;
    if (st->view) st->view->ScrollTo(*next);
    return true;
  });
  hot(card);
  return card;
}

// Steps through unknown, starting, first, held and started. In the first state it returns true
// once and moves to held, so a single card gets its view and the others wait. Without the hooks or
// a runner, or with an engine that is ready, it goes straight to started.
bool Chat::visualsReady() {
  switch (visualEngine_) {
    case visualEngine::started:
      return true;
    case visualEngine::starting:
    case visualEngine::held:
      return false;
    case visualEngine::first:
      // The first view after the engine's start also starts its web content
      // process: it gets a frame to itself, the other cards' views the next.
      visualEngine_ = visualEngine::held;
      // The job does nothing; its completion is what ends the hold.
      runner_->Start([](const base::Context&) { return true; },
                     [this](bool) { visualEngine_ = visualEngine::started; });
      return true;
    case visualEngine::unknown:
      break;
  }
  const NewVisualFunc& make = opts_.NewVisual;
  if (!make.Ready || !make.Prepare || !runner_ || make.Ready()) {
    visualEngine_ = visualEngine::started;
    return true;
  }
  visualEngine_ = visualEngine::starting;
  // Prepare is copied into the job, which therefore does not read opts_ from the worker.
  runner_->Start(
      [prepare = make.Prepare](const base::Context&) {
        prepare();
        return true;
      },
      [this](bool) { visualEngine_ = visualEngine::first; });
  return false;
}

// Needs NewVisual to be set. The callbacks hold weak pointers because the state owns the view and
// the view may keep the callbacks: a shared pointer would form a cycle and neither would be freed.
void Chat::makeVisualView(const std::shared_ptr<visualState>& st) {
  // Heights reach the state on the UI thread; a report for a state that
  // is gone, or for a chat that is gone, is dropped.
  std::weak_ptr<visualState> weak = st;
  std::weak_ptr<visualPageCache> pages = visualPages_;
  auto post = post_;
  auto onHeight = [weak, pages, post](float h) {
    auto apply = [weak, pages, h] {
      auto s = weak.lock();
      if (!s || s->closed) return;
      // A report of 10 becomes 24, so a nearly empty page still leaves a visible card.
      s->height = std::max(24.0f, h);
      auto p = pages.lock();
      // Puts the page again with its new height, so that a card reopened from the cache starts at
      // the right size.
      if (p && s->loaded && !s->url.empty()) p->put(s->url, s->html, s->height);
    };
    if (post)
      post(apply);
    else
      apply();
  };
  auto made = opts_.NewVisual(false, onHeight);
  if (!made.ok()) {
    st->err = made.error().Message();
    return;
  }
  st->view = *made;
  // The page scrolled itself (keys inside it): the next wheel goes on
  // from there, not from the card's last offset.
  st->view->SetOnScroll([weak, post](float y) {
    auto apply = [weak, y] {
      auto s = weak.lock();
      if (!s || s->closed) return;
      const float most = std::max(0.0f, s->height - s->cap);
      // An offset within kVisualEndSlack of the end counts as the end. If a page stopped at 4438.5
      // of 4440, the next wheel down would otherwise move it by 1.5 instead of going to the chat.
      s->scroll = y >= most - kVisualEndSlack ? most : std::max(0.0f, y);
    };
    if (post)
      post(apply);
    else
      apply();
  });
  st->view->SetBackground(st->bg);
  // For a page that came from the cache or arrived before the view did.
  if (st->loaded) st->view->Load(st->html, st->css);
}

// The first callable runs as the job and gets only copies; the second takes the result and is the
// one that touches the state. It holds the state strongly, so the state lives until the fetch has
// ended.
void Chat::loadVisual(const std::shared_ptr<visualState>& st) {
  if (!runner_) {
    st->err = "chat: no runner";
    return;
  }
  FetchFunc fetch = opts_.Fetch ? opts_.Fetch : FetchFunc(visualFetch);
  base::Clock* clock = opts_.Clock ? opts_.Clock : &base::RealClock();
  std::weak_ptr<visualPageCache> pages = visualPages_;
  runner_->Start(
      [fetch, clock, url = st->url](const base::Context& ctx) {
        auto [tctx, cancel] = base::WithTimeout(ctx, kVisualTimeout, *clock);
        auto r = fetch(tctx, url);
        cancel();
        return r;
      },
      [st, pages](std::pair<std::string, base::Error> r) {
        // CloseVisuals may have run during the fetch. Then nothing is loaded, shown or cached.
        if (st->closed) return;
        if (r.second) {
          st->err = r.second.Message();
          return;
        }
        if (r.first.size() > kVisualMax) {
          st->err = i18n::T("chatVisual.tooLarge");
          return;
        }
        st->html = std::move(r.first);
        st->loaded = true;
        // Without a view yet, the page waits in the state and makeVisualView loads it.
        if (st->view) st->view->Load(st->html, st->css);
        st->scroll = 0;
        if (auto p = pages.lock()) p->put(st->url, st->html, st->height);
      });
}

bool Chat::visualExpandButton(Context& c, const theme::Theme& t) {
  const std::string label = i18n::T("chatVisual.expand");
  // The page is cut away under the button's whole square; the square is
  // filled with the page's own background so the round button's corners do
  // not show the hole the page leaves in the window.
  bool clicked = false;
  ui::Box(c).Absolute().Top(6).Right(6).Size(28, 28).Background(t.BgCard).PassThrough().Children([&] {
    Element b = ui::ButtonBase(c)
                    .Size(28, 28)
                    .Radius({14})
                    .Center()
                    .Cursor(ui::Cursor::PointingHand)
                    .Tooltip(label)
                    .Label(label)
                    .Background(t.BgCard);
    const bool hovered = b.Hovered();
    b.Border(1, hovered ? t.Line : t.LineSoft);
    b.Children([&] { kit::Icon(c, icons::ExpandDiagonal, 14, hovered ? t.Ink : t.InkMid); });
    hot(b);
    clicked = b.Clicked();
  });
  return clicked;
}

// Makes the full-screen view once and keeps it apart from the inline one. A failed maker leaves
// err, which is shown and stops further tries.
void Chat::expandedView(Context& c) {
  if (!expanded_) return;
  const theme::Theme& t = theme::Of(c);
  expandedVisual& ex = *expanded_;
  if (!ex.view && ex.err.empty()) {
    auto made = opts_.NewVisual ? opts_.NewVisual(true, nullptr) : base::Result<std::shared_ptr<VisualView>>(
                                                                         base::Error::New("no visual views"));
    if (!made.ok()) {
      ex.err = made.error().Message();
    } else {
      ex.view = *made;
      ex.view->SetBackground(t.BgCard);
    }
  }
  if (ex.view) {
    std::string css = visualCSS(t);
    // One comparison serves the first load and later theme changes; frames with the same CSS do
    // not reload the page.
    if (css != ex.css) {
      ex.css = css;
      ex.view->SetBackground(t.BgCard);
      ex.view->Load(ex.st->html, ex.css);
    }
  }
  std::shared_ptr<VisualView> view = ex.view;
  std::string err = ex.err;
  kit::Lightbox(c, &expandOpen_, {}, [&](float w, float h) {
    if (view)
      view->View(c).Size(w, h).Shrink(0);
    else
      visualLine(c, err);
  });
  // The lightbox clears expandOpen_ through the pointer when it is dismissed. The view has to be
  // closed before the last references to it go.
  if (!expandOpen_) {
    if (view) view->Close();
    expanded_.reset();
  }
}

void Chat::CloseVisuals() {
  if (expanded_) {
    if (expanded_->view) expanded_->view->Close();
    expanded_.reset();
    expandOpen_ = false;
  }
  for (auto& [key, st] : visuals_) {
    // Callbacks and fetches under way may still hold the state after the map is emptied; this flag
    // makes them drop their results. The page cache stays, so reopening needs no new fetch.
    st->closed = true;
    if (st->view) st->view->Close();
  }
  visuals_.clear();
}

}  // namespace nadro::chat
