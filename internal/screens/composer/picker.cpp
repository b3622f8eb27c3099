// The model and effort picker: the current model label, choosing a model
// and effort, and turning a confirmed change into the agent's commands.
#include <algorithm>

#include "internal/screens/composer/composer.h"

namespace nadro::screens::composer {

namespace keys = ruvo::platform::keys;

namespace {

// A missing key and a value that is not a string both read as "", so callers only need to test for
// empty.
std::string textAt(const std::map<std::string, api::AnyValue>& m, const std::string& k) {
  auto it = m.find(k);
  if (it == m.end() || !it->second.is_string()) return "";
  return it->second.string();
}

// The result points into m's own options and lives no longer than they do. A null m is allowed, so
// findModel's result can be passed straight in.
const api::SessionModelOption* effortOf(const api::SessionModel* m) {
  if (!m || !m->Options) return nullptr;
  for (const auto& o : *m->Options)
    if (o.ID == "effort") return &o;
  return nullptr;
}

// The static empty list gives a valid reference when Models is unset; otherwise the reference
// leads into o, which must outlive it.
const std::vector<api::SessionModel>& modelsOf(const api::SessionOptions& o) {
  static const std::vector<api::SessionModel> none;
  return o.Models ? *o.Models : none;
}

const api::SessionModel* findModel(const api::SessionOptions& o, std::string_view id) {
  for (const auto& m : modelsOf(o))
    if (m.ID == id) return &m;
  return nullptr;
}

}  // namespace

// Returns "" whenever the rule yields no command, which confirmPicker takes as the sign to open
// the terminal or drop the effort. Only the first placeholder is filled in.
std::string FormatApplyCommand(const api::SessionOptionApply* rule, std::string_view value) {
  if (!rule || rule->Mode != "command" || rule->Command.empty()) return "";
  size_t at = rule->Command.find("{value}");
  if (at == std::string::npos) return "";
  std::string out = rule->Command;
  // 7 is the length of "{value}".
  out.replace(at, 7, value);
  return out;
}

// Looser than equality, because the reported name can be longer than the catalogue's id:
// "claude-sonnet-4-5-20250929" counts as "sonnet". An empty id is refused first, since find would
// match it in any name.
bool IsCurrentModel(const api::SessionModel& m, const std::optional<api::SessionOptions>& o) {
  if (!o) return false;
  std::string cur = textAt(o->Current, "model");
  if (cur.empty() || m.ID.empty()) return false;
  return cur == m.ID || cur.starts_with(m.ID + "-") || cur.find(m.ID) != std::string::npos;
}

// Tries the preferred id, then the first model that matches the current name, then the head of the
// list. An unknown preferred id falls through. The result points into o and is null only for an
// empty list.
const api::SessionModel* InitialModelFor(const api::SessionOptions& o, std::string_view preferred) {
  const auto& models = modelsOf(o);
  if (models.empty()) return nullptr;
  if (!preferred.empty())
    if (const auto* m = findModel(o, preferred)) return m;
  for (const auto& m : models)
    if (IsCurrentModel(m, o)) return &m;
  return &models.front();
}

std::string InitialEffortFor(const api::SessionModel* m, const api::SessionOptions& o) {
  const auto* opt = effortOf(m);
  // A null m ends here, before it is dereferenced below.
  if (!opt || opt->Choices.empty()) return "";
  std::string cand;
  std::string curEffort = textAt(o.Current, "effort");
  if (IsCurrentModel(*m, o) && !curEffort.empty())
    cand = curEffort;
  else if (opt->DefaultValue.is_string())
    cand = opt->DefaultValue.string();
  // The candidate counts only if it is one of the choices. Otherwise the middle one is used: low,
  // medium, high, max has size 4, so index 2, "high".
  for (const auto& c : opt->Choices)
    if (c.Value == cand) return cand;
  return opt->Choices[opt->Choices.size() / 2].Value;
}

void Composer::refreshCurrent() {
  if (!opts_.SessionOptions || modelFor_ == ModelName) return;
  // Recorded before the fetch starts, so repeated calls with an unchanged name do not fetch again.
  modelFor_ = ModelName;
  // The new number makes answers to earlier fetches, and retries already handed to the UI thread,
  // drop themselves; stopping the timer cannot recall those.
  uint64_t seq = ++currentSeq_;
  currentRetry_.Stop();
  currentRetry_ = base::Timer();
  std::string key = key_;
  start([fetch = opts_.SessionOptions](const base::Context& ctx) { return fetch(ctx); },
        [this, key, seq](base::Result<std::optional<api::SessionOptions>> r) {
          if (key != key_ || seq != currentSeq_) return;
          // Cleared before the result is examined, so a failure or an agent without options leaves
          // no old label behind.
          current_.reset();
          if (!r.ok()) {
            currentFailed_ = true;
            retryCurrent();
            return;
          }
          currentFailed_ = false;
          currentFails_ = 0;
          const std::optional<api::SessionOptions>& o = *r;
          // Lack of support is an answer, not a failure: nothing is retried.
          if (!o || !o->Supported) return;
          SessionCurrent cur{textAt(o->Current, "model"), textAt(o->Current, "effort")};
          if (!cur.Model.empty() || !cur.Effort.empty()) current_ = cur;
        });
}

// currentFails_ counts failures since the last success and is read before it is raised: 0 gives 1
// << 0 = 1 second, and from 3 on the shift stays at 8.
void Composer::retryCurrent() {
  // 1, 2, 4, then every 8 seconds, as the gateway's sockets reconnect.
  const auto wait = std::chrono::seconds(1LL << std::min(currentFails_, 3));
  currentFails_++;
  // The timer fires on the clock's thread: it only hands the retry to the
  // UI thread, where the composer (if it is still there) fetches again.
  uint64_t seq = currentSeq_;
  currentRetry_ = opts_.Clock->AfterFunc(wait, [this, send = runner_->Sender(), seq] {
    send([this, seq] {
      if (seq != currentSeq_) return;
      // A lone NUL differs from the empty name too, so refreshCurrent gets past its unchanged-name
      // check.
      modelFor_ = std::string(1, '\0');
      refreshCurrent();
    });
  });
}

void Composer::openPicker() {
  if (!opts_.SessionOptions || picker_.open || picker_.loading) return;
  picker_.loading = true;
  std::string key = key_;
  start([fetch = opts_.SessionOptions](const base::Context& ctx) { return fetch(ctx); },
        [this, key](base::Result<std::optional<api::SessionOptions>> r) {
          // Cleared before the key check; otherwise a draft change during the fetch would leave
          // loading set and block every later openPicker.
          picker_.loading = false;
          if (key != key_) return;
          std::optional<api::SessionOptions> o = r.ok() ? std::move(*r) : std::nullopt;
          if (!o || !o->Supported || modelsOf(*o).empty()) {
            err_ = "model options are not available for this agent";
            return;
          }
          picker_.open = true;
          // Stored first, because InitialModelFor returns a pointer into the options it is given.
          picker_.options = std::move(o);
          const auto* m = InitialModelFor(*picker_.options, "");
          picker_.model = m ? m->ID : "";
          picker_.effort = InitialEffortFor(m, *picker_.options);
          picker_.effortTouched = false;
          refocus_ = true;
        });
}

void Composer::pickModelAt(int i) {
  if (!picker_.options) return;
  const auto& models = modelsOf(*picker_.options);
  int n = int(models.size());
  if (n == 0) return;
  // Wraps in both directions: with 3 models, -1 becomes 2 and 3 becomes 0. Adding n is needed
  // because % keeps the sign of a negative i.
  const auto& m = models[size_t(((i % n) + n) % n)];
  picker_.model = m.ID;
  picker_.effort = InitialEffortFor(&m, *picker_.options);
  picker_.effortTouched = false;
}

void Composer::pickerKey(const ui::InputEvent& ev) {
  if (!picker_.options) return;
  switch (ev.Key) {
    case keys::Enter:
      confirmPicker();
      return;
    case keys::Escape:
      picker_.open = false;
      return;
    case keys::Left:
    case keys::Right: {
      const auto* opt = effortOf(findModel(*picker_.options, picker_.model));
      if (!opt || opt->Choices.empty()) return;
      int n = int(opt->Choices.size());
      int at = 0;
      for (int i = 0; i < n; ++i)
        if (opt->Choices[size_t(i)].Value == picker_.effort) at = i;
      int next = ((at + (ev.Key == keys::Left ? -1 : 1)) % n + n) % n;
      picker_.effort = opt->Choices[size_t(next)].Value;
      // Stays set even if the keys lead back to the starting effort; confirmPicker compares the
      // values.
      picker_.effortTouched = true;
      return;
    }
    case keys::Up:
    case keys::Down: {
      const auto& models = modelsOf(*picker_.options);
      int at = -1;
      for (size_t i = 0; i < models.size(); ++i)
        if (models[i].ID == picker_.model) at = int(i);
      int step = ev.Key == keys::Up ? -1 : 1;
      pickModelAt(at < 0 ? (step < 0 ? -1 : 1) : at + step);
      return;
    }
    default:
      return;
  }
}

void Composer::confirmPicker() {
  picker_.open = false;
  if (!picker_.options || picker_.model.empty()) return;
  const auto& o = *picker_.options;
  const api::SessionModel* m = findModel(o, picker_.model);
  std::string e = picker_.effort;
  bool modelChanges = m && !IsCurrentModel(*m, picker_.options);
  // A preselected effort is never sent, only one the user moved to. With a new model it is sent
  // even if it equals the current effort, which was read for the old model.
  bool effortChanges =
      picker_.effortTouched && !e.empty() && (modelChanges || e != textAt(o.Current, "effort"));
  if (!modelChanges && !effortChanges) return;
  std::vector<std::string> cmds;
  // The model's command is queued first, so the effort that follows is applied to the new model.
  if (modelChanges) {
    std::string cmd = FormatApplyCommand(&o.ModelApply, m->ID);
    if (cmd.empty()) {
      if (opts_.OpenTerminal) opts_.OpenTerminal();
      return;
    }
    cmds.push_back(cmd);
  }
  if (effortChanges) {
    const auto* opt = effortOf(m);
    std::string cmd = FormatApplyCommand(opt ? &opt->Apply : nullptr, e);
    if (cmd.empty()) {
      if (!modelChanges) {
        if (opts_.OpenTerminal) opts_.OpenTerminal();
        return;
      }
      // The model change goes ahead without the effort. Clearing the flag keeps the label from
      // showing an effort that was not applied.
      effortChanges = false;
    } else {
      cmds.push_back(cmd);
    }
  }
  if (cmds.empty() || !opts_.ApplyOption) return;
  std::string key = key_;
  std::string modelID = modelChanges ? m->ID : "";
  start(
      [apply = opts_.ApplyOption, cmds](const base::Context& ctx) {
        // The first error ends the run, so no effort is set after a failed model change.
        for (const auto& c : cmds)
          if (base::Error err = apply(ctx, c)) return err;
        return base::Error();
      },
      [this, key, modelChanges, effortChanges, modelID, e](base::Error err) {
        if (err) {
          err_ = err.Message();
          return;
        }
        if (key != key_) return;
        // Only the changed parts are overwritten; the label follows without another fetch.
        SessionCurrent cur = current_.value_or(SessionCurrent{});
        if (modelChanges) cur.Model = modelID;
        if (effortChanges) cur.Effort = e;
        current_ = cur;
      });
}

}  // namespace nadro::screens::composer
