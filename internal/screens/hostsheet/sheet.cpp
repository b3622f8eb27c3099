/*
 * Runs the tabbed settings dialog of the active host: integrations, options, update and release
 * notes. OpenAt clears the old state and enters a tab, setTab starts the requests that tab needs,
 * and View draws the tabs and the content of the current one. Requests go through async, which
 * does the work on the runner and applies the result only if the dialog has not been reset since.
 * That rests on gen_, which reset raises on every opening and closing.
 */
#include "internal/screens/hostsheet/sheet.h"

#include <set>

#include "base/thread_pool.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/kit/settings.h"
#include "internal/screens/connect/connect.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/uipost.h"

namespace nadro::screens::hostsheet {

using i18n::T;
using theme::FS;
using namespace std::chrono_literals;

namespace {

// The limit async puts on each request.
constexpr auto kRequestTimeout = 30s;

// Loaded with the package.
const std::set<std::string, std::less<>> translatedFeatures = {"inbox", "chat_view", "workspaces", "sessions",
                                                               "diff",  "preview",   "usage"};

// Holds the translation key rather than the text, so the label is looked up anew each time tabs
// runs.
struct tabRow {
  const char* id;
  const char* key;
  const icons::Icon* icon;
};
// The order here is the order of the navigation. The ids are compared as plain strings in setTab,
// tabs and View, so a changed id must be changed there too.
const tabRow kTabs[] = {
    {"integrations", "settings.sectionIntegrations", &icons::Plug},
    {"options", "hookSheet.sectionOptions", &icons::Gear},
    {"update", "hookSheet.sectionUpdate", &icons::ArrowDownToLine},
    {"whatsnew", "settings.sectionWhatsNew", &icons::Zap},
};

}  // namespace

// The set compares with std::less<>, which lets a string_view be looked up without building a
// std::string.
bool TranslatedFeature(std::string_view id) { return translatedFeatures.count(id) != 0; }

Sheet::Sheet(Deps d) : d_(std::move(d)) {
  if (!d_.Update) d_.Update = ruvo::PostUpdate();
  runner_ = d_.Runner->Scope();
}

// Completions started by async capture a raw this, so the scope ends before the members they use.
Sheet::~Sheet() { runner_.reset(); }

// Without a feed the result is marked as failed, which makes releaseNotes show its notice instead
// of an empty list.
logic::UpdateInfo Sheet::feed() const {
  if (!d_.Feed) {
    logic::UpdateInfo none;
    none.Failed = true;
    return none;
  }
  return d_.Feed->Info();
}

void Sheet::refreshFeed() {
  if (d_.Feed) d_.Feed->Refresh();
}

// An empty ActiveHost means this machine, named by LocalLabel when that is set and by a translated
// text otherwise.
std::string Sheet::host() const {
  std::string h = view().ActiveHost;
  if (!h.empty()) return h;
  return d_.LocalLabel ? d_.LocalLabel() : T("connect.localMachine");
}

void Sheet::cancelRequests() {
  for (auto& t : tasks_) t.Cancel();
  tasks_.clear();
}

void Sheet::reset() {
  open_ = false;
  // Makes the results of earlier requests stale; cancelling alone would not stop one that has
  // finished its work and is waiting to be applied.
  gen_++;
  // Requests of the ending opening stop here; none of them lands.
  cancelRequests();
  rows_.reset();
  rowsLoaded_ = false;
  frozen_.reset();
  showMissing_ = false;
  busy_.reset();
  message_.clear();
  settings_.reset();
  settingsLoaded_ = false;
  saveFailed_ = false;
  restart_ = 0;
  requested_.reset();
  applyFailed_.reset();
  updateChecked_ = false;
  checking_ = false;
  refreshSettled_ = false;
  showChecks_ = false;
}

// The reset comes first because it also clears open_ and raises gen_: requests that setTab starts
// before it would be cancelled and their results dropped.
void Sheet::OpenAt(const Tab& tab) {
  reset();
  open_ = true;
  refreshFeed();
  setTab(tab);
}

void Sheet::Close() { reset(); }

// The request runs on the runner and returns a function holding its result; that function is what
// changes the sheet, later and in the completion. A request should therefore leave the sheet's
// fields alone and put each change into the function it returns.
void Sheet::async(std::function<std::function<void()>(const base::Context&)> request) {
  uint64_t gen = gen_;
  // Taken here, on the calling side, so the work needs no access to the sheet.
  base::Clock* clk = &clock();
  // Finished tasks are cancelled already or delivered; drop their handles.
  std::erase_if(tasks_, [](const base::Runner::Task& t) { return t.Canceled(); });
  tasks_.push_back(runner_->Start(
      [request = std::move(request), clk](const base::Context& ctx) {
        auto [rctx, cancel] = base::WithTimeout(ctx, kRequestTimeout, *clk);
        std::function<void()> apply = request(rctx);
        cancel();
        return apply;
      },
      [this, gen](std::function<void()> apply) {
        // A request started at gen_ 3 is dropped if a reset has made it 4. An empty function means
        // there is nothing to apply, and calling it would throw.
        if (gen == gen_ && apply) apply();
      }));
}

void Sheet::setTab(const Tab& tab) {
  tab_ = tab;
  // The offset belongs to the content of the tab being left.
  scroll_.X = scroll_.Y = 0;
  scroll_.glide = nullptr;
  // The release notes start no request here, as they are drawn from the feed.
  if (tab == "options") {
    fetchSettings();
  } else if (tab == "integrations") {
    fetchIntegrations();
    recheck();
  } else if (tab == "update") {
    fetchSettings();
    checkUpdate();
  }
}

std::vector<tabInfo> Sheet::tabs() {
  // Failures and warnings count alike: one of each gives 2.
  int problems = 0;
  if (auto r = view().Doctor)
    for (const auto& f : r->Features)
      if (f.Status == "fail" || f.Status == "warn") problems++;
  bool stale = integrationsStale();
  logic::UpdateInfo info = feed();
  std::vector<tabInfo> out;
  for (const tabRow& r : kTabs) {
    tabInfo ti{r.id, T(r.key), *r.icon, false, ""};
    if (ti.id == "integrations") {
      ti.dot = stale || problems > 0;
      // Stale integrations take precedence: with two problems as well, the hint speaks of the
      // update and not of the count.
      if (stale) ti.dotHint = T("connect.needsUpdate");
      else if (problems > 0) ti.dotHint = T("doctor.problems", {{"count", problems}});
    }
    if (ti.id == "update") {
      ti.dot = info.UpdateAvailable;
      if (ti.dot) ti.dotHint = T("connect.needsUpdate");
    }
    out.push_back(std::move(ti));
  }
  return out;
}

void Sheet::View(ui::Context& c) {
  if (!open_) return;
  const auto& t = theme::Of(c);
  std::vector<tabInfo> list = tabs();
  // Host names come from the saved machines and the daemon: plain text.
  std::string hostLabel = connect::plainText(host(), false);
  bool open = true;
  kit::Dialog(
      c, &open, false,
      [&](ui::Element) {
        std::string title;
        for (const tabInfo& ti : list)
          if (ti.id == tab_) title = ti.label;
        kit::SheetFrame(
            c,
            [&] {
              ui::Column(c).MinWidth(0).Padding({4, 8, 10, 8}).Tooltip(hostLabel).Children([&] {
                ui::Text(c, "nadro-hook").FontSize(FS(13)).FontWeight(theme::FW(500)).TextColor(t.Ink);
                kit::Label(c, hostLabel, 11, t.InkDim);
              });
              // The list is a local copy, so setTab can change the sheet during the loop. A click
              // on the current tab is ignored, which avoids repeating its requests and losing the
              // scroll position.
              for (const tabInfo& ti : list)
                if (kit::NavItem(c, ti.icon, ti.label, ti.id == tab_, ti.dot, ti.dotHint) && ti.id != tab_)
                  setTab(ti.id);
            },
            title, ui::RoleHeading, &scroll_, 16, [&] {
              ui::Text(c, T("settings.integrationsHostScope", {{"host", hostLabel}}))
                  .FontSize(FS(11.5f))
                  .TextColor(t.InkDim);
              if (tab_ == "options") {
                options(c);
              } else if (tab_ == "integrations") {
                integrations(c);
                doctorSection(c);
              } else if (tab_ == "update") {
                update(c);
              } else {
                releaseNotes(c);
              }
            });
      },
      640, 520);
  // Waits until the dialog is built, because reset drops the data the content is drawn from.
  if (!open) Close();
}

void Sheet::releaseNotes(ui::Context& c) {
  logic::UpdateInfo info = feed();
  if (info.Failed) {
    ui::Text(c, T("settings.notesUnavailable")).FontSize(FS(11.5f)).TextColor(theme::Of(c).InkDim);
    return;
  }
  ReleaseNotesList(c, info.Releases, info.Current, md_);
}

}  // namespace nadro::screens::hostsheet
