// The Integrations tab: the daemon's agent integrations with their install,
// update and uninstall buttons.
#include <algorithm>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/row_glyphs.h"
#include "internal/screens/connect/connect.h"
#include "internal/screens/hostsheet/sheet.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::hostsheet {

using i18n::T;
using theme::FS;

namespace {

// Draws the list of agent integrations and runs install and uninstall on the daemon in background
// jobs. fetchIntegrations fills rows_, integrations draws them and integrationRow adds the buttons
// of one row; a click freezes the order on screen and then calls runHooks. The jobs hold their own
// reference to the daemon client and leave the sheet's members alone: what they learn is written
// by the closure they return. busy_ is set before a hook job starts and cleared by its closure,
// and meanwhile it disables the install, update and uninstall buttons.
std::string displayName(const std::string& target) {
  for (const auto& [id, name] : logic::IntegrationLabels())
    if (id == target) return name;
  return connect::plainText(target, false);
}

// The separator goes before each part but the first: "a" and "b" with ", " give "a, b", and no
// parts give an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

ui::Element note(ui::Context& c, const std::string& text) {
  return ui::Text(c, text).FontSize(FS(11.5f)).TextColor(theme::Of(c).InkDim);
}

// Draws the button and reports its click in one call, so the caller acts on a true result in the
// same frame. A disabled button returns false whatever Clicked says.
bool accentOutline(ui::Context& c, const std::string& label, bool disabled) {
  const auto& t = theme::Of(c);
  ui::Element b = ui::ButtonBase(c)
                      .Padding({6, 12})
                      .Radius({6})
                      .Border(1, t.Accent.Alpha(0.4f))
                      .Label(label)
                      .Disabled(disabled)
                      .FocusRing(false);
  // The fill depends on Hovered, which needs the element to exist, so it is set after the chain
  // above.
  b.Background(t.Accent.Alpha(!disabled && b.Hovered() ? 0.15f : 0.1f));
  if (disabled) b.Opacity(0.6f);
  b.Children([&] { ui::Text(c, label).FontSize(FS(12)).SingleLine().TextColor(t.AccentDim); });
  return !disabled && b.Clicked();
}

}  // namespace

// Shared with the Options tab: a bordered button with an optional icon.
bool secondary(ui::Context& c, const std::string& label, const std::shared_ptr<const ui::SVG>& icon, bool disabled, ui::Color text,
               ui::Color hover) {
  const auto& t = theme::Of(c);
  ui::Element b = ui::ButtonBase(c)
                      .Gap(6)
                      .Padding({6, 12})
                      .Radius({6})
                      .Border(1, t.Line)
                      .Label(label)
                      .Disabled(disabled)
                      .FocusRing(false);
  if (disabled) b.Opacity(0.6f);
  if (!disabled && b.Hovered()) b.Background(hover);
  b.Children([&] {
    // A null icon is allowed and leaves the label alone in the button.
    if (icon) kit::Icon(c, icon, 12, text);
    ui::Text(c, label).FontSize(FS(12)).SingleLine().TextColor(text);
  });
  return !disabled && b.Clicked();
}

void Sheet::fetchIntegrations() {
  std::shared_ptr<Daemon> cl = client();
  if (!cl) {
    // Without a client the list counts as loaded but has no rows, which makes integrations show
    // the unavailable text and not the loading one.
    rows_.reset();
    rowsLoaded_ = true;
    return;
  }
  async([this, cl](const base::Context& ctx) -> std::function<void()> {
    auto res = cl->Integrations(ctx);
    return [this, res = std::move(res)] {
      rowsLoaded_ = true;
      if (!res.ok()) {
        // A failed fetch also drops rows from an earlier one, so no outdated list stays on screen.
        rows_.reset();
        return;
      }
      rows_ = *res;
      share();
    };
  });
}

// Hands the rows to the holder in d_.Integrations, when there is one. integrationsStale asks that
// holder while this sheet has no rows of its own, so call this after each change of rows_.
void Sheet::share() {
  if (d_.Integrations && rows_) d_.Integrations->SetRows(*rows_);
}

bool Sheet::integrationsStale() const {
  // Own rows decide alone once present: an empty list means nothing is stale, whatever the shared
  // holder says. A "stale" row marked NotInstalled does not count, since it is offered as an
  // install and not as an update.
  if (rows_) {
    return std::any_of(rows_->begin(), rows_->end(),
                       [](const logic::IntegrationRow& r) { return r.Status == "stale" && !r.NotInstalled; });
  }
  return d_.Integrations && d_.Integrations->Stale();
}

// Stores the targets in their present order. The first call wins, so a second click keeps the
// order the first one saved. While frozen_ is empty, integrations sorts anew from the current
// statuses in every frame, and rows could change places when an answer comes in.
void Sheet::freeze(const std::vector<logic::IntegrationRow>& ordered) {
  if (frozen_) return;
  std::vector<std::string> ids;
  for (const auto& r : ordered) ids.push_back(r.Target);
  frozen_ = std::move(ids);
}

// op chooses the daemon call, while key names the button that was pressed: a row's target, or
// "all", "update-all" or "uninstall-all". The drawing code compares key with its own buttons to
// choose which one shows the progress text. Without targets the call names no integrations, as the
// install-all button does.
void Sheet::runHooks(const std::string& op, const std::string& key,
                     std::optional<std::vector<std::string>> targets) {
  std::shared_ptr<Daemon> cl = client();
  if (!cl) return;
  // Set before the job starts, so the next draw already has the buttons disabled. The old message
  // goes too, as it belongs to the previous run.
  busy_ = hooksBusy{key, op};
  message_.clear();
  async([this, cl, op, targets = std::move(targets)](const base::Context& ctx) -> std::function<void()> {
    auto res = op == "install" ? cl->InstallIntegrations(ctx, targets) : cl->UninstallIntegrations(ctx, targets);
    return [this, op, res = std::move(res)] {
      busy_.reset();
      std::string verb = op == "uninstall" ? "uninstalled" : "installed";
      std::vector<std::string> done;
      // A failed call leaves rows_ as they were, so the list stays usable beside the failure
      // message.
      if (res.ok()) {
        rows_ = res->Integrations;
        share();
        // Results with another action are left out of the message. If two of three targets report
        // "installed", the text names those two.
        for (const auto& r : res->Results)
          if (r.Action == verb) done.push_back(displayName(r.Target));
      }
      if (!done.empty())
        message_ = T(op == "uninstall" ? "settings.integrationsUninstallDone" : "settings.integrationsInstallDone",
                     {{"targets", join(done, ", ")}});
      else if (base::Is(res.error(), ErrHookTooOld) && op == "uninstall")
        message_ = T("settings.integrationsUninstallUnsupported");
      else if (op == "install")
        message_ = T("settings.integrationsInstallFailed");
      else
        message_ = T("settings.integrationsUninstallFailed");
    };
  });
}

void Sheet::integrations(ui::Context& c) {
  const auto& t = theme::Of(c);
  // The order of these two checks matters: rows_ is also empty before the first answer, and only
  // rowsLoaded_ tells waiting from failure.
  if (!rowsLoaded_) {
    note(c, T("common.loading"));
    return;
  }
  if (!rows_) {
    note(c, T("settings.integrationsUnavailable"));
    return;
  }
  // After a click the saved order is applied to the newest rows, so statuses change in place.
  std::vector<logic::IntegrationRow> ordered = frozen_ ? logic::KeepOrder(*rows_, *frozen_)
                                                       : logic::SortIntegrations(*rows_);
  std::vector<logic::IntegrationRow> found, missing;
  // Splits without reordering, so both groups keep the order chosen above.
  for (const auto& r : ordered) (r.Status == "not_found" ? missing : found).push_back(r);
  std::vector<std::string> allStale, staleInstalled, removable;
  // The three lists overlap. A stale row that is installed lands in all of them, a stale one with
  // NotInstalled only in allStale, and a current one only in removable.
  for (const auto& r : *rows_) {
    if (r.Status == "stale") allStale.push_back(r.Target);
    if (r.Status == "stale" && !r.NotInstalled) staleInstalled.push_back(r.Target);
    if (r.Status == "current" || (r.Status == "stale" && !r.NotInstalled)) removable.push_back(r.Target);
  }
  // Empty while idle, which matches none of the button keys below.
  std::string busyKey = busy_ ? busy_->key : "";
  ui::Column(c).Gap(16).Children([&] {
    note(c, T("settings.integrationsHint"));
    ui::Column(c).Children([&] {
      // Shared by the rows and the not-found header: whichever is drawn first gets no line above
      // it, and the others get a 1-point one.
      bool first = true;
      auto divided = [&](const logic::IntegrationRow& r) {
        ui::Column(c).Key(r.Target).BorderWidth({first ? 0.f : 1.f, 0, 0, 0}).BorderColor(t.LineSoft).Children(
            [&] { integrationRow(c, r); });
        first = false;
      };
      for (const auto& r : found) divided(r);
      if (!missing.empty()) {
        std::string label = T("settings.integrationsNotFoundCount", {{"count", int(missing.size())}});
        ui::Element b = ui::ButtonBase(c)
                            .Gap(10)
                            .Padding({8, 0})
                            .Justify(ui::AlignStart)
                            .Label(label)
                            .FocusRing(false)
                            .BorderWidth({first ? 0.f : 1.f, 0, 0, 0})
                            .BorderColor(t.LineSoft);
        first = false;
        ui::Color ink = b.Hovered() ? t.Ink : t.InkDim;
        b.Children([&] {
          ui::Box(c).Width(16).Center().Children(
              [&] { kit::Icon(c, showMissing_ ? icons::ChevronDown : icons::ChevronRight, 12, ink); });
          ui::Text(c, label).FontSize(FS(11.5f)).TextColor(ink);
        });
        // Handled before the rows below are built, so a click opens or closes them in this frame.
        if (b.Clicked()) showMissing_ = !showMissing_;
        if (showMissing_)
          for (const auto& r : missing) divided(r);
      }
    });
    if (!allStale.empty() || !removable.empty()) {
      ui::Row(c).Wrap().Gap(8).AlignItems(ui::AlignCenter).Children([&] {
        bool disabled = busy_.has_value();
        // Offered when at least one stale target is not installed yet. With three stale targets of
        // which two are installed, 2 < 3 shows it; with all three installed, just the update
        // button remains.
        if (staleInstalled.size() < allStale.size() &&
            accentOutline(c, T(busyKey == "all" ? "settings.integrationsInstalling" : "settings.integrationsInstallAll"),
                          disabled)) {
          // Must come before runHooks, whose answer replaces the rows this order was made from.
          freeze(ordered);
          runHooks("install", "all", std::nullopt);
        }
        if (!staleInstalled.empty() &&
            secondary(c,
                      T(busyKey == "update-all" ? "settings.integrationsInstalling" : "settings.integrationsUpdateAll"),
                      nullptr, disabled, t.Ink, t.Ink.Alpha(0.05f))) {
          freeze(ordered);
          // Sends an explicit list, so targets that are not installed yet are left out of an
          // update.
          runHooks("install", "update-all", staleInstalled);
        }
        if (!removable.empty() &&
            secondary(c,
                      T(busyKey == "uninstall-all" ? "settings.integrationsUninstalling"
                                                   : "settings.integrationsUninstallAll"),
                      icons::Trash, disabled, t.Danger, t.Danger.Alpha(0.1f))) {
          freeze(ordered);
          runHooks("uninstall", "uninstall-all", removable);
        }
      });
    }
    // The outcome of the last run takes the place of the standing line. With no message and
    // something stale, nothing is written here, since the buttons above already say what can be
    // done.
    if (!message_.empty())
      note(c, message_);
    else if (allStale.empty())
      note(c, T(found.empty() ? "settings.integrationsNoneFound" : "settings.integrationsAllCurrent"));
  });
}

void Sheet::integrationRow(ui::Context& c, const logic::IntegrationRow& row) {
  const auto& t = theme::Of(c);
  std::string name = displayName(row.Target);
  bool notFound = row.Status == "not_found";
  bool disabled = busy_.has_value();
  // Daemon texts (errors, missing pieces, advisories) are plain text.
  std::string missing = connect::plainText(join(row.Missing, ", "), false);
  ui::Column(c).Padding({8, 0}).Children([&] {
    ui::Row(c).Gap(10).AlignItems(ui::AlignCenter).Children([&] {
      ui::Box(c).Width(16).Shrink(0).Center().Children([&] { kit::AgentBadge(c, row.Target); });
      ui::Text(c, name).FontSize(FS(12)).SingleLine().TextColor(notFound ? t.InkDim : t.Ink);
      // Stays empty for other statuses, such as "current". A running uninstall of this row
      // replaces the text but keeps the colour picked here.
      std::string status;
      ui::Color color = t.InkFaint;
      if (row.Status == "error") {
        status = T("settings.integrationError");
        color = t.Danger;
      } else if (notFound) {
        status = T("settings.integrationNotFound");
      }
      if (busy_ && busy_->op == "uninstall" && busy_->key == row.Target)
        status = T("settings.integrationsUninstalling");
      // Drawn even when the text is empty: it grows to fill the row, which pushes the buttons to
      // the right edge, and it carries the tooltip.
      ui::Element s = ui::Text(c, status).FontSize(FS(11)).TextColor(color).Grow(1).TextAlign(ui::AlignEnd);
      // An error takes the tooltip before the missing pieces.
      if (!row.Error.empty())
        s.Tooltip(connect::plainText(row.Error, false));
      else if (!missing.empty())
        s.Tooltip(missing);
      // One status serves two buttons: NotInstalled chooses between the install and update
      // wording, and both run the same "install" operation.
      if (row.Status == "stale") {
        std::string label = T(row.NotInstalled ? "settings.integrationInstall" : "settings.integrationUpdate");
        // A bulk run has a key such as "update-all", which is not this row's target, so the row
        // keeps its normal label and is merely disabled.
        if (busy_ && busy_->op == "install" && busy_->key == row.Target) label = T("settings.integrationsInstalling");
        ui::Element b = ui::ButtonBase(c)
                            .Padding({2, 8})
                            .Radius({4})
                            .Border(1, t.Accent.Alpha(0.4f))
                            .Label(label + " " + name)
                            .Disabled(disabled)
                            .FocusRing(false);
        b.Background(t.Accent.Alpha(b.Hovered() ? 0.15f : 0.1f));
        if (!missing.empty()) b.Tooltip(missing);
        if (disabled) b.Opacity(0.6f);
        b.Children([&] { ui::Text(c, label).FontSize(FS(11)).SingleLine().TextColor(t.AccentDim); });
        if (!disabled && b.Clicked()) {
          // The row does not know the order it was drawn in, so it is worked out again by the same
          // rule as in integrations. Change both together.
          freeze(frozen_ ? logic::KeepOrder(*rows_, *frozen_) : logic::SortIntegrations(*rows_));
          runHooks("install", row.Target, std::vector<std::string>{row.Target});
        }
      }
      // The same condition that fills removable in integrations. If they differ, the uninstall-all
      // button and the row buttons cover different targets.
      if (row.Status == "current" || (row.Status == "stale" && !row.NotInstalled)) {
        std::string tip = T("settings.integrationUninstall");
        ui::Element b = ui::ButtonBase(c)
                            .Padding({2, 6})
                            .Height(20)
                            .Radius({4})
                            .Label(tip + " " + name)
                            .Tooltip(tip)
                            .Disabled(disabled)
                            .FocusRing(false);
        if (!disabled && b.Hovered()) b.Background(t.Danger.Alpha(0.1f));
        if (disabled) b.Opacity(0.6f);
        b.Children([&] { kit::Icon(c, icons::Trash, 12, t.Danger); });
        if (!disabled && b.Clicked()) {
          freeze(frozen_ ? logic::KeepOrder(*rows_, *frozen_) : logic::SortIntegrations(*rows_));
          runHooks("uninstall", row.Target, std::vector<std::string>{row.Target});
        }
      }
    });
    // The left padding of 26 is the 16-point badge box plus the row's gap of 10, so advisories
    // line up with the name.
    for (const auto& a : row.Advisories)
      ui::Text(c, connect::plainText(a, false)).FontSize(FS(10.5f)).TextColor(t.Warn).Padding({4, 0, 0, 26});
  });
}

}  // namespace nadro::screens::hostsheet
