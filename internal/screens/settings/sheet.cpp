/*
 * Draws the settings dialog while it is open and runs the work behind its pages. View lays out the
 * navigation and hands the chosen section to body, which picks the page; pages read their
 * preference stores while drawing and write back when a control reports a change. The speech text
 * fields edit drafts, filled by Open, which reach the store through the commit methods. Font
 * picking, import and removal run on runner_, and their completions set the flags and error text
 * that the next pass draws. Theme changes go to the theme store first and then to ApplyTheme, if
 * it is set.
 */
#include "internal/screens/settings/sheet.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/thread_pool.h"
#include "base/unicode.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/path.h"
#include "ruvo/uipost.h"

namespace nadro::screens::settings {

using i18n::T;
using theme::FS;
using ui::Color;
using ui::Element;

namespace {

// Adapts a SoundEngine to the SoundPref interface by forwarding each call. It holds a reference
// and owns nothing, so the engine must outlive it.
class engineSound final : public SoundPref {
 public:
  explicit engineSound(logic::SoundEngine& e) : e_(e) {}
  bool IsSoundEnabled() const override { return e_.IsSoundEnabled(); }
  void SetSoundEnabled(bool on) override { e_.SetSoundEnabled(on); }
  void SetSoundVariant(std::string_view kind, std::string_view variant) override {
    e_.SetSoundVariant(kind, variant);
  }
  std::string SoundVariant(std::string_view kind) const override { return e_.SoundVariant(kind); }

 private:
  logic::SoundEngine& e_;
};

// One entry of the language select: id is what SetLanguagePref receives, label is shown as it
// stands.
struct Language {
  std::string_view id, label;
};
// Each label is written in its own language and is not passed through T, so readers can find
// theirs whatever language the app shows now. The array order is the menu order, after the
// automatic choice.
constexpr Language kLanguages[] = {
    {"en", "English"},    {"de", "Deutsch"},        {"es", "Español"},      {"fr", "Français"},
    {"nl", "Nederlands"}, {"pl", "Polski"},         {"sv", "Svenska"},      {"uk", "Українська"},
    {"ru", "Русский"},    {"ja", "日本語"},          {"ko", "한국어"},        {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
};

// Serves both as the placeholder of the model field and as the value commitModel stores when that
// field is left blank.
constexpr std::string_view kDefaultModel = "gpt-4o-mini-tts";
// The form of a service key: its vendor prefix and an ellipsis.
constexpr std::string_view kKeyPlaceholder = "sk-…";

// Returns an owned string, so the result stays valid when the draft it was cut from changes.
std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

kit::Choice choice(std::string id, std::string label, std::string group = "") {
  kit::Choice c;
  c.ID = std::move(id);
  c.Label = std::move(label);
  c.Group = std::move(group);
  return c;
}

// Builds choices without a group, keeping the order of the list; the first of each pair is the ID,
// the second the label.
std::vector<kit::Choice> choicesOf(std::initializer_list<std::pair<std::string, std::string>> items) {
  std::vector<kit::Choice> out;
  for (const auto& [id, label] : items) out.push_back(choice(id, label));
  return out;
}

}  // namespace

// The caller owns the returned adapter but must keep the engine alive for as long as it is used.
std::unique_ptr<SoundPref> SoundPrefOf(logic::SoundEngine& engine) { return std::make_unique<engineSound>(engine); }

Sheet::Sheet(Deps d) : d_(std::move(d)) {
  // Without an Update of the App's, results go to the framework's main
  // thread, never run on the worker that made them.
  if (!d_.Update) d_.Update = ruvo::PostUpdate();
  // The parameter d has been moved from by now, so the body reads d_. Runner has to be set, as it
  // is used without a check. Work started by this sheet goes through its own scope.
  runner_ = d_.Runner->Scope();
}

// Completions started on runner_ capture this and write members such as fontBusy_. The scope is
// let go in the destructor's body, while those members still exist.
Sheet::~Sheet() { runner_.reset(); }

// Fills the speech drafts from the store only on the step from closed to open. Calling it on an
// open sheet changes nothing, so text being typed is not overwritten. The section shown last is
// kept.
void Sheet::Open() {
  if (!open_) {
    if (d_.Speech) {
      SpeechPrefs p = d_.Speech->Get();
      keyDraft_ = p.OpenAIKey;
      urlDraft_ = p.OpenAIBaseURL;
      modelDraft_ = p.OpenAIModel;
      voiceDraft_ = p.OpenAIVoice;
    }
    voices_.reset();  // listed again for this opening
  }
  open_ = true;
}

// Three cases: an open sheet asked for another section switches through show; an open sheet asked
// for its current section stays as it is, scroll and edits included; a closed sheet takes the
// section and opens.
void Sheet::OpenAt(std::string_view section) {
  if (open_ && section != section_) {
    show(section);
    return;
  }
  bool wasOpen = open_;
  section_ = section;
  Open();
  // show refreshes the connections itself, but this path does not go through it, so a sheet
  // opening on that section asks for the refresh here.
  if (!wasOpen && section_ == "connections") refreshConnections();
}

// The one way to change pages while the sheet is open. The pages share scroll_, so it goes back to
// the top, and a running recording, its problem text and a half-done rename are dropped with the
// page they belonged to.
void Sheet::show(std::string_view section) {
  section_ = section;
  scroll_.X = scroll_.Y = 0;  // a jump, not a glide
  scroll_.glide = nullptr;
  recording_.clear();
  problem_.clear();
  conn_.renaming.reset();
  if (section_ == "connections") refreshConnections();
}

// Drops what must not survive into the next opening. Speech drafts need no clearing, since Open
// reads them from the store again.
void Sheet::Close() {
  open_ = false;
  recording_.clear();
  problem_.clear();
  conn_.renaming.reset();
  conn_.blocked.reset();
}

// The common frame of the pages: a column with 20 between its groups.
ui::Element Sheet::stack(ui::Context& c, const std::function<void()>& children) {
  return ui::Column(c).Gap(20).Children(children);
}

// Called for each pass and draws nothing while closed.
void Sheet::View(ui::Context& c) {
  if (!open_) return;
  const auto& t = theme::Of(c);
  // Tells the dialog that Escape is in use: while recording_ is non-empty, while a connection is
  // being renamed, or when escTaken_ was set before this call.
  bool escBlocked = !recording_.empty() || escTaken_ || conn_.renaming.has_value();
  // The dialog gets a copy of the flag. When it clears the copy, closing goes through Close below,
  // which also drops the recording, rename and blocked states; clearing open_ directly would leave
  // them behind.
  bool open = open_;
  kit::Dialog(
      c, &open, escBlocked,
      [&](Element) {
        kit::SheetFrame(
            c,
            [&] {
              ui::Text(c, T("common.settings"))
                  .FontSize(FS(13))
                  .FontWeight(theme::FW(500))
                  .TextColor(t.Ink)
                  .Padding({4, 8, 10, 8});
              for (const SectionInfo& s : Sections()) {
                // Listed only with the connection services.
                if (s.ID == "connections" && !d_.Connections) continue;
                // The growing box takes up the free height, which pushes this entry to the bottom
                // of the navigation.
                if (s.ID == "whatsnew") ui::Box(c).Grow(1);
                // Desktop is an optional callback, so it is tested before it is called; without it
                // there is no dot.
                bool dot = s.ID == "whatsnew" && d_.Desktop && d_.Desktop().UpdateAvailable;
                if (kit::NavItem(c, s.Glyph, T(s.LabelKey), s.ID == section_, dot)) show(s.ID);
              }
            },
            T(SectionLabelKey(section_)), ui::RoleAuto, &scroll_, 0, [&] { body(c); });
      },
      640, 420);
  // Cleared after the dialog is drawn, so a value set before this call holds for this pass only.
  escTaken_ = false;
  if (!open) Close();
}

// Pages that depend on a service are drawn only when it is set. OpenAt accepts any name, so an
// unknown section, or one whose service is absent, leaves the page empty and dereferences no null
// store.
void Sheet::body(ui::Context& c) {
  if (section_ == "general")
    general(c);
  else if (section_ == "appearance")
    appearance(c);
  else if (section_ == "whatsnew")
    whatsNew(c);
  else if (section_ == "sidebar" && d_.Sidebar)
    sidebarPage(c);
  else if (section_ == "terminal" && d_.Terminal)
    terminal(c);
  else if (section_ == "connections" && d_.Connections)
    connections(c);
  else if (section_ == "shortcuts" && d_.Shortcuts)
    shortcuts(c);
}

// ---- General ----

void Sheet::general(ui::Context& c) {
  // Sounds and speech each appear only if their service was supplied; the language row is always
  // there.
  stack(c, [&] {
    kit::SettingGroup(c, "", T("settings.languageAutoHint"), [&] {
      kit::SettingsCard(c, [&] { language(c); });
    });
    if (d_.Sound)
      kit::SettingGroup(c, T("settings.sectionSounds"), "", [&] {
        kit::SettingsCard(c, [&] {
          auto [on, changed] = kit::SettingsSwitchRow(c, T("settings.soundsToggleTitle"),
                                                      T("settings.soundsToggleHint"), d_.Sound->IsSoundEnabled(),
                                                      false);
          if (changed) d_.Sound->SetSoundEnabled(on);
          // Asked again, so the variant rows follow the switch in this frame.
          if (d_.Sound->IsSoundEnabled()) {
            soundVariant(c, "done", "settings.soundDoneLabel");
            soundVariant(c, "request", "settings.soundRequestLabel");
          }
        });
      });
    if (d_.Speech) speech(c);
  });
}

// The select works on the preference, not on the language in use, so "auto" can be shown as
// chosen.
void Sheet::language(ui::Context& c) {
  std::string title = T("settings.sectionLanguage");
  kit::SettingsRow(c, title, "", [&] {
    std::vector<kit::Choice> choices{choice("auto", T("common.auto"))};
    for (const Language& l : kLanguages) choices.push_back(choice(std::string(l.id), std::string(l.label)));
    auto [id, changed] = kit::Select(c, title, choices, i18n::LanguagePref());
    if (changed) i18n::SetLanguagePref(id);
  });
}

// kind names the sound event, here "done" or "request", and selects both the list of variants and
// the stored choice. Needs d_.Sound, which general checks.
void Sheet::soundVariant(ui::Context& c, std::string_view kind, std::string_view titleKey) {
  std::string title = T(titleKey);
  kit::SettingsRow(c, title, "", [&] {
    std::vector<kit::Choice> choices;
    for (const std::string& v : logic::SoundVariants(kind))
      choices.push_back(choice(v, T(SoundVariantLabel(v))));
    auto [id, changed] = kit::Select(c, title, choices, d_.Sound->SoundVariant(kind));
    if (changed) d_.Sound->SetSoundVariant(kind, id);
  });
}

// ---- Speech ----

std::string formatSpeed(double x) {
  // NaN has to go first: std::clamp would pass it through, and converting it to int is undefined.
  // The value is then held to 0.5 to 2.0 and rounded to tenths in whole numbers: 1.25 gives n = 13
  // and "1.3×", 2.0 gives 20 and "2.0×".
  if (std::isnan(x)) x = 1;
  x = std::clamp(x, 0.5, 2.0);
  int n = int(10 * x + 0.5);
  return fmt::format("{}.{}×", n / 10, n - 10 * (n / 10));
}

// Lists the system voices grouped by language tag, once per opening: the page asks on each pass,
// so the list is kept in voices_ until Open resets it. The first choice has an empty ID and stands
// for the automatic voice.
std::vector<kit::Choice> Sheet::voiceChoices() {
  if (voices_) return *voices_;
  std::vector<kit::Choice> out{choice("", T("settings.speechVoiceAuto"))};
  if (d_.SpeechVoices) {
    std::map<std::string, std::vector<platform::speech::Voice>> byTag;  // byte order
    for (platform::speech::Voice& v : d_.SpeechVoices()) {
      std::string tag = v.Lang;
      // Platforms spell tags with either sign; after this "en_US" and "en-US" share one group. The
      // tag is copied before the voice is moved into the map.
      std::replace(tag.begin(), tag.end(), '_', '-');
      byTag[tag].push_back(std::move(v));
    }
    for (const auto& [tag, voices] : byTag)
      for (const auto& v : voices) out.push_back(choice(v.ID, v.Name, tag));
  }
  voices_ = out;
  return out;
}

// A text input that edits *draft and calls commit on Enter and when it loses focus, so a store is
// not written at each keystroke. The draft must outlive the pass, which is why callers hand in
// members.
void Sheet::speechField(ui::Context& c, std::string* draft, float width, std::string_view placeholder,
                        std::string_view label, bool password, void (Sheet::*commit)()) {
  const auto& t = theme::Of(c);
  Element e = ui::TextInputBase(c, draft)
                  .Width(width)
                  .Height(28)
                  .PaddingX(10)
                  .Radius({14})
                  .Background(t.BgCard)
                  .Font("JetBrains Mono")
                  .FontSize(FS(11.5f))
                  .TextColor(t.Ink)
                  .Label(label)
                  .FocusRing(false);
  if (!placeholder.empty()) e.Placeholder(placeholder);
  if (password) e.Password();
  bool focused = e.Focused();
  e.Border(1, focused ? t.Accent.Alpha(0.5f) : t.Line);
  // Kept with the element between passes, because losing focus can only be seen by comparing two
  // of them: focused sets it to true, and the first unfocused pass after that commits once and
  // sets it back. After Enter this commits a second time, which is harmless, as the commit methods
  // write only a value that differs from the stored one.
  bool* wasFocused = ui::Local<bool>(e, "wasFocused", [] { return false; });
  if (e.Submitted()) (this->*commit)();
  if (wasFocused) {
    if (focused) {
      *wasFocused = true;
    } else if (*wasFocused) {
      *wasFocused = false;
      (this->*commit)();
    }
  }
}

// An empty key is stored too, unlike an empty model or voice; this is how a key is removed. Spaces
// around it are cut from the stored value, not from the draft.
void Sheet::commitKey() {
  std::string key = trimmed(keyDraft_);
  if (key != d_.Speech->Get().OpenAIKey) d_.Speech->Set([&](SpeechPrefs& p) { p.OpenAIKey = key; });
}

// The draft takes the normalized form as well, so the field shows exactly what is stored.
void Sheet::commitURL() {
  urlDraft_ = NormalizeBaseURL(urlDraft_);
  if (urlDraft_ != d_.Speech->Get().OpenAIBaseURL)
    d_.Speech->Set([url = urlDraft_](SpeechPrefs& p) { p.OpenAIBaseURL = url; });
}

// A blank field means the default: "  " is trimmed to nothing, and kDefaultModel goes into both
// the field and the store.
void Sheet::commitModel() {
  std::string model = trimmed(modelDraft_);
  if (model.empty()) model = kDefaultModel;
  modelDraft_ = model;
  if (model != d_.Speech->Get().OpenAIModel) d_.Speech->Set([&](SpeechPrefs& p) { p.OpenAIModel = model; });
}

// A blank field falls back to the voice already stored, so clearing it brings the old name back
// and writes nothing.
void Sheet::commitVoice() {
  std::string voice = trimmed(voiceDraft_);
  SpeechPrefs stored = d_.Speech->Get();
  if (voice.empty()) voice = stored.OpenAIVoice;
  voiceDraft_ = voice;
  if (voice != stored.OpenAIVoice) d_.Speech->Set([&](SpeechPrefs& p) { p.OpenAIVoice = voice; });
}

void Sheet::commitAll() {
  commitKey();
  commitURL();
  commitModel();
  commitVoice();
}

// Draws the engine settings and the read-aloud group from one copy of the preferences. The rows
// depend on the engine: the system engine offers a voice select, the other one endpoint, key,
// model and voice fields. An engine picked in this pass changes the rows on the next.
void Sheet::speech(ui::Context& c) {
  const auto& t = theme::Of(c);
  SpeechPrefs p = d_.Speech->Get();
  bool service = p.Engine == "openai";
  kit::SettingGroup(
      c, T("settings.sectionSpeech"),
      T(service ? "settings.speechEngineOpenaiHint" : "settings.speechEngineSystemHint"), [&] {
        kit::SettingsCard(c, [&] {
          kit::SettingsRow(c, T("settings.speechEngineLabel"), "", [&] {
            auto [id, changed] = kit::SegmentedControl(
                c, choicesOf({{"system", T("settings.speechEngineSystem")}, {"openai", "OpenAI"}}), p.Engine, t.Ink);
            if (changed) d_.Speech->Set([&](SpeechPrefs& q) { q.Engine = id; });
          });
          if (!service) {
            std::string title = T("settings.speechVoiceLabel");
            kit::SettingsRow(c, title, "", [&] {
              auto [id, changed] = kit::Select(c, title, voiceChoices(), p.SystemVoice);
              if (changed) d_.Speech->Set([&](SpeechPrefs& q) { q.SystemVoice = id; });
            });
          } else {
            std::string endpoint = T("settings.speechBaseUrlLabel");
            kit::SettingsRow(c, endpoint, "", [&] {
              ui::Column(c).Gap(4).AlignItems(ui::AlignEnd).Children([&] {
                speechField(c, &urlDraft_, 200, kDefaultSpeechBaseURL, endpoint, false, &Sheet::commitURL);
                // Judged by the stored address and key, not by the drafts, so the notice changes
                // when a field is committed and not while it is being typed in.
                if (!p.OpenAIKey.empty() && !platform::speech::KeyAllowed(p.OpenAIBaseURL))
                  ui::Text(c, T("desktopSpeech.keyLocalOnly"))
                      .Width(200)
                      .FontSize(FS(11))
                      .TextColor(t.Danger);
              });
            });
            std::string keyTitle = T("settings.speechApiKeyLabel");
            kit::SettingsRow(c, keyTitle, IsOpenAIHosted(p.OpenAIBaseURL) ? "" : T("settings.speechApiKeyOptional"),
                             [&] {
                               ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
                                 speechField(c, &keyDraft_, 150, kKeyPlaceholder, keyTitle, !showKey_,
                                             &Sheet::commitKey);
                                 std::string label = T(showKey_ ? "settings.speechKeyHide" : "settings.speechKeyShow");
                                 Element b = ui::ButtonBase(c).Height(28).PaddingX(8).Radius({14}).Label(label).FocusRing(
                                     false);
                                 if (b.Hovered()) b.Background(t.Ink.Alpha(0.06f));
                                 b.Children([&] { ui::Text(c, label).FontSize(FS(11)).TextColor(t.InkDim); });
                                 // The password mode was already applied to the field above, so
                                 // the flip takes effect on the next pass.
                                 if (b.Clicked()) showKey_ = !showKey_;
                               });
                             });
            std::string model = T("settings.speechModelLabel");
            kit::SettingsRow(c, model, "", [&] {
              speechField(c, &modelDraft_, 200, kDefaultModel, model, false, &Sheet::commitModel);
            });
            std::string voice = T("settings.speechVoiceLabel");
            kit::SettingsRow(c, voice, "", [&] {
              speechField(c, &voiceDraft_, 200, "", voice, false, &Sheet::commitVoice);
            });
          }
          std::string speed = T("settings.speechSpeedLabel");
          kit::SettingsRow(c, speed, "", [&] {
            ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
              // The slider moves a local copy, and the store is written only when it reports a
              // change. The text beside it still shows the speed read at the start of the pass.
              double v = p.Speed;
              Element s = ui::Slider(c, &v, 0.5, 2).Step(0.1).Width(140).Label(speed);
              if (s.Changed()) d_.Speech->Set([v](SpeechPrefs& q) { q.Speed = v; });
              ui::Text(c, formatSpeed(p.Speed))
                  .Width(40)
                  .TextAlign(ui::AlignEnd)
                  .Font("JetBrains Mono")
                  .FontSize(FS(11.5f))
                  .TextColor(t.InkDim);
            });
          });
          // A missing SpeakTest callback also counts as not ready: it disables the button and
          // shows the setup hint.
          bool ready = SpeechReady(p) && d_.SpeakTest;
          kit::SettingsRow(c, T("settings.speechTestLabel"), ready ? "" : T("desktopSpeech.needsSetup"), [&] {
            if (kit::Pill(c, T("settings.speechTestButton"), !ready)) {
              // The drafts are committed first, so the test speaks with what the fields show even
              // if the last edit was not yet confirmed by Enter or a change of focus.
              commitAll();
              d_.SpeakTest();
            }
          });
        });
      });
  kit::SettingGroup(c, T("settings.speechReadGroup"), T("settings.speechReadHint"), [&] {
    kit::SettingsCard(c, [&] {
      auto [on, changed] =
          kit::SettingsSwitchRow(c, T("settings.speechAutoTitle"), T("settings.speechAutoHint"), p.AutoSpeak, false);
      if (changed) d_.Speech->Set([on = on](SpeechPrefs& q) { q.AutoSpeak = on; });
      kit::SettingsRow(c, T("settings.speechScopeLabel"), T("settings.speechScopeHint"), [&] {
        auto [id, changed] = kit::SegmentedControl(
            c, choicesOf({{"last", T("settings.speechScopeLast")}, {"all", T("settings.speechScopeAll")}}), p.Scope,
            t.Ink);
        if (changed) d_.Speech->Set([&](SpeechPrefs& q) { q.Scope = id; });
      });
    });
  });
}

// ---- Appearance ----

void Sheet::appearance(ui::Context& c) {
  // Each group depends on its store, and the glass group also on GlassAvailable.
  stack(c, [&] {
    if (d_.Themes) themes(c);
    if (d_.Terminal) {
      logic::TerminalPrefs prefs = d_.Terminal->Get();
      kit::SettingGroup(c, T("settings.fontGroupLabel"), T("settings.fontSizeHint"), [&] {
        kit::SettingsCard(c, [&] {
          fonts(c, prefs);
          kit::SettingsRow(c, T("settings.fontSizeLabel"), "", [&] {
            // One stepper from 8 to 24 shows AppFontSize but writes both sizes, which keeps the
            // interface and the terminal text equal after a change.
            auto [size, changed] = kit::Stepper(c, int(prefs.AppFontSize), 8, 24, 1, "px",
                                                T("settings.fontSizeSmaller"), T("settings.fontSizeBigger"));
            if (changed)
              d_.Terminal->Set([size = size](logic::TerminalPrefs& q) {
                q.AppFontSize = size;
                q.FontSize = size;
              });
          });
        });
      });
    }
    if (d_.GlassAvailable && d_.Glass) {
      logic::WindowGlassPrefs g = d_.Glass->Get();
      kit::SettingGroup(c, "", "", [&] {
        kit::SettingsCard(c, [&] {
          auto [on, changed] =
              kit::SettingsSwitchRow(c, T("settings.windowGlassTitle"), T("settings.windowGlassHint"), g.Enabled, false);
          // Each glass control sends a patch with just its own field assigned, so it does not
          // write back the others from the copy g.
          if (changed) {
            logic::WindowGlassPatch patch;
            patch.Enabled = on;
            d_.Glass->Set(patch);
          }
          // Leaves only this card's lambda. As g was read before the switch was drawn, the style
          // and transparency rows follow a change on the next pass.
          if (!g.Enabled) return;
          kit::SettingsRow(c, T("settings.windowGlassStyleLabel"), "", [&] {
            std::vector<kit::Choice> styles;
            for (const logic::GlassStyle& s : logic::GlassStyles())
              styles.push_back(choice(s, T(GlassStyleLabel(s))));
            auto [id, changed] = kit::SegmentedControl(c, styles, g.Style, theme::Of(c).Ink);
            if (changed) {
            logic::WindowGlassPatch patch;
            patch.Style = id;
            d_.Glass->Set(patch);
          }
          });
          kit::SettingsRow(c, T("settings.windowGlassTransparencyLabel"), "", [&] {
            auto [pct, changed] =
                kit::Stepper(c, int(g.Transparency), 0, 50, 5, "%", T("settings.windowGlassTransparencyLess"),
                             T("settings.windowGlassTransparencyMore"));
            if (changed) {
            logic::WindowGlassPatch patch;
            patch.Transparency = pct;
            d_.Glass->Set(patch);
          }
          });
        });
      });
    }
  });
}

// Fills the box with bg and its lower right with an accent triangle. With w = 14 the corners lie
// at (x + 1.4, y + 14), (x + 14, y + 1.4) and (x + 14, y + 14). The triangle is measured by w
// alone, so the box is expected to be square.
void paintSwatch(ui::Painter& p, float x, float y, float w, float h, Color bg, Color accent) {
  p.Fill(ui::Rect{x, y, w, h}, bg);
  ui::Path tri;
  tri.MoveTo(x + 1.1f * w - w, y + w).LineTo(x + w, y + 1.1f * w - w).LineTo(x + w, y + w).Close();
  p.FillPath(tri, accent);
}

// Draws one theme button and returns true if the user picked it; storing the choice is left to
// themes. For a custom theme it also offers deletion, which it carries out itself.
bool Sheet::swatch(ui::Context& c, const theme::Definition& d, bool selected) {
  const auto& t = theme::Of(c);
  Color bg, accent;
  // A definition with colours of its own shows those; the others take theirs from the token table
  // of their mode.
  if (d.Colors) {
    bg = theme::ParseColor(d.Colors->Background);
    accent = theme::ParseColor(d.Colors->Blue);
  } else {
    const theme::Tokens& tokens = theme::TokenTable(d.Mode);
    bg = theme::ParseColor(tokens.BgTerm);
    accent = theme::ParseColor(tokens.Accent);
  }
  bool clicked = false;
  bool custom = d.ID.starts_with("custom:");
  // Ties the state kept for the element to the theme rather than to its position, which shifts
  // when a theme is deleted.
  c.Key(d.ID);
  Element box = ui::Box(c);
  box.Children([&] {
    Element b = ui::ButtonBase(c)
                    .Gap(8)
                    .Padding({6, 10})
                    .Radius({6})
                    .Border(1, t.Line)
                    .Label(d.Name)
                    .FocusRing(false);
    // Each swatch is a choice for assistive technology, the active theme's
    // selected.
    b.AccessSelected(selected);
    Color ink = t.InkMid;
    if (selected) {
      b.BorderColor(t.Accent.Alpha(0.6f)).Background(t.Ink.Alpha(0.06f));
      ink = t.Ink;
    } else if (b.Hovered()) {
      b.BorderColor(t.LineFrame);
      ink = t.Ink;
    }
    b.Children([&] {
      ui::Box(c).Size(14, 14).Shrink(0).Radius({4}).Border(1, t.LineFrame).Clip().Draw(
          [bg, accent](ui::Painter& p, ui::Rect r) { paintSwatch(p, r.X, r.Y, r.W, r.H, bg, accent); });
      ui::Text(c, d.Name).FontSize(FS(12)).TextColor(ink).SingleLine();
    });
    clicked = b.Clicked();
    // Asks the outer box, which holds both buttons: the delete button is a sibling of b, placed 6
    // beyond its top right corner.
    if (custom && box.Hovered()) {
      std::string label = T("settings.themeDelete", {{"name", d.Name}});
      Element del = ui::ButtonBase(c)
                        .Absolute()
                        .Top(-6)
                        .Right(-6)
                        .Size(16, 16)
                        .Radius({8})
                        .Border(1, t.LineFrame)
                        .Background(t.BgCard)
                        .Label(label)
                        .FocusRing(false);
      bool hovered = del.Hovered();
      del.Children([&] { kit::Icon(c, icons::Cross, 8, hovered ? t.Ink : t.InkDim); });
      kit::Tooltip(c, del, label);
      if (del.Clicked()) {
        // A deletion must not count as a pick as well, or themes would go on to choose the ID that
        // has just been removed.
        clicked = false;
        d_.Themes->Delete(d.ID);
        if (d_.ApplyTheme) d_.ApplyTheme();
      }
    }
  });
  return clicked;
}

// Draws the follow switch, the two swatch groups and the import field. Needs d_.Themes, which
// appearance checks.
void Sheet::themes(ui::Context& c) {
  const auto& t = theme::Of(c);
  bool follow = d_.Themes->FollowsSystem();
  std::string pref = d_.Themes->Pref();
  auto [light, dark] = d_.Themes->Pair();

  kit::SettingsCard(c, [&] {
    auto [on, changed] = kit::SettingsSwitchRow(c, T("desktopTheme.followSystemTitle"),
                                                T("desktopTheme.followSystemHint"), follow, false);
    if (changed) {
      d_.Themes->SetFollowSystem(on);
      if (d_.ApplyTheme) d_.ApplyTheme();
    }
  });

  // The custom definitions are copied behind the built-in ones, so a Delete made by swatch in the
  // loop below does not disturb the list being walked; the deleted theme is gone on the next pass.
  std::vector<theme::Definition> all = theme::BuiltinDefinitions();
  auto custom = d_.Themes->Custom();
  all.insert(all.end(), custom->begin(), custom->end());
  std::string chosen;
  for (bool lightGroup : {false, true}) {
    ui::Column(c).Gap(8).Children([&] {
      kit::Caption(c, T(lightGroup ? "settings.themeLight" : "settings.themeDark"));
      ui::Row(c).Wrap().Gap(6).Children([&] {
        for (const theme::Definition& d : all) {
          // Any mode other than "light" falls into the dark group, so no definition is left out.
          bool isLight = d.Mode == "light";
          if (isLight != lightGroup) continue;
          // When following the system two swatches are marked, the light and the dark one of the
          // pair; otherwise just the one whose ID is the preference.
          bool selected = follow ? d.ID == (isLight ? light : dark) : d.ID == pref;
          if (swatch(c, d, selected)) chosen = d.ID;
        }
      });
    });
  }
  // Applied after both groups are drawn, so a pick does not change the theme halfway through them.
  if (!chosen.empty()) {
    d_.Themes->Choose(chosen);
    if (d_.ApplyTheme) d_.ApplyTheme();
  }

  ui::Column(c).Gap(8).Children([&] {
    std::string title = T("settings.themeImport");
    kit::Caption(c, title);
    // Taken before the input runs, so the button follows an edit one pass later. Enter on a blank
    // field can still submit, and importTheme ignores it.
    bool blank = base::TrimSpace(payload_).empty();
    ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
      std::string before = payload_;
      Element e = ui::TextInputBase(c, &payload_)
                      .Grow(1)
                      .MinWidth(0)
                      .Height(28)
                      .PaddingX(10)
                      .Radius({14})
                      .Background(t.BgCard)
                      .Font("JetBrains Mono")
                      .FontSize(FS(11.5f))
                      .TextColor(t.Ink)
                      .Placeholder("nadro-theme:…")
                      .Label(title)
                      .FocusRing(false);
      Color border = t.Line;
      if (importErr_)
        border = t.Danger.Alpha(0.6f);
      else if (e.Focused())
        border = t.Accent.Alpha(0.5f);
      e.Border(1, border);
      // An edit clears the old error. This has to come before importTheme below, or a failure
      // reported in the same pass would be wiped at once.
      if (e.Changed() || payload_ != before) importErr_ = false;
      bool submit = e.Submitted();
      if (kit::Pill(c, T("settings.themeImportButton"), blank)) submit = true;
      if (submit) importTheme();
    });
    if (importErr_)
      ui::Text(c, T("settings.themeImportInvalid")).FontSize(FS(11)).TextColor(t.Danger);
    else
      ui::Text(c, T("settings.themeImportHint")).FontSize(FS(11)).TextColor(t.InkFaint);
  });
}

// On failure the text stays in the field to be corrected; on success the field is emptied and the
// theme applied. The size is tested first, so Import never sees an oversized payload.
void Sheet::importTheme() {
  if (base::TrimSpace(payload_).empty()) return;
  // A theme is a few kilobytes; a huge paste is refused before parsing.
  if (payload_.size() > kMaxThemePayload || !d_.Themes->Import(payload_)) {
    importErr_ = true;
    return;
  }
  payload_.clear();
  importErr_ = false;
  if (d_.ApplyTheme) d_.ApplyTheme();
}

// ---- Fonts ----

void Sheet::fonts(ui::Context& c, const logic::TerminalPrefs& prefs) {
  // Draws a picker with a sample line for the interface font and one for the terminal font, then
  // the import button and the list of imported fonts. Without a font store only the presets are
  // offered and importing is disabled.
  const auto& t = theme::Of(c);
  std::vector<store::ImportedFont> imported;
  if (d_.Fonts) imported = d_.Fonts->List();
  ui::Column(c).Gap(12).Padding({12}).Children([&] {
    for (bool terminal : {false, true}) {
      const std::string& current = terminal ? prefs.TerminalFont : prefs.UIFont;
      std::vector<kit::Choice> choices;
      bool known = false;
      for (const store::FontPreset& f : store::FontPresets(terminal)) {
        choices.push_back(choice(std::string(f.id), std::string(f.label), T("settings.fontPresets")));
        known = known || f.id == current;
      }
      for (const store::ImportedFont& f : imported) {
        choices.push_back(choice(f.ID, f.Name, T("settings.fontImported")));
        known = known || f.ID == current;
      }
      // A stored font that is neither a preset nor imported still gets an entry under its own ID,
      // so the select has something to show for it and the preference is not changed silently.
      if (!known) choices.push_back(choice(current, T("settings.fontUnavailable")));
      std::string label = T(terminal ? "settings.terminalFont" : "settings.uiFont");
      std::string family = d_.Fonts ? d_.Fonts->Family(current, terminal) : store::PresetFamily(current, terminal);
      ui::Column(c).Gap(8).Children([&] {
        ui::Row(c).Gap(12).Justify(ui::AlignSpaceBetween).AlignItems(ui::AlignCenter).Children([&] {
          ui::Text(c, label).FontSize(FS(12)).TextColor(t.Ink);
          auto [id, changed] = kit::Select(c, label, choices, current);
          if (changed)
            d_.Terminal->Set([terminal, id = id](logic::TerminalPrefs& q) {
              (terminal ? q.TerminalFont : q.UIFont) = id;
            });
        });
        ui::Box(c).Radius({4}).Background(t.Ink.Alpha(0.03f)).Padding({8, 10}).Clip().Children([&] {
          ui::Text(c, terminal ? "$ nadro — 0123456789  →  !=  ┌─┐" : "Nadro · Aa Bb Cc · 0123456789")
              .Font(family)
              .FontSize(FS(13))
              .TextColor(t.InkMid)
              .SingleLine();
        });
      });
    }
    ui::Text(c, T("settings.fontImportHint")).FontSize(FS(11)).TextColor(t.InkDim);

    // An open picker blocks a second import too, but the button's text changes only while fonts
    // are being worked on.
    bool disabled = fontBusy_ || fontPicking_ || !d_.Fonts || !d_.PickFonts;
    std::string text = T(fontBusy_ ? "settings.fontWorking" : "settings.fontImport");
    Element b = ui::ButtonBase(c)
                    .AlignSelf(ui::AlignStart)
                    .Padding({6, 12})
                    .Radius({6})
                    .Border(1, t.Line)
                    .Label(text)
                    .Disabled(disabled)
                    .FocusRing(false);
    if (disabled) b.Opacity(0.5f);
    bool hovered = !disabled && b.Hovered();
    b.Children([&] { ui::Text(c, text).FontSize(FS(12)).TextColor(hovered ? t.Ink : t.InkMid); });
    if (!disabled && b.Clicked()) importFonts();

    if (!imported.empty())
      ui::Column(c).Gap(4).Children([&] {
        for (const store::ImportedFont& f : imported) {
          c.Key(f.ID);
          ui::Row(c).Gap(8).Justify(ui::AlignSpaceBetween).AlignItems(ui::AlignCenter).Children([&] {
            std::string line = f.Name;
            if (!f.Styles.empty()) {
              line += " · ";
              // Joins the styles after the name: a font with the styles Regular and Bold reads
              // "Name · Regular, Bold".
              for (size_t i = 0; i < f.Styles.size(); i++) line += (i ? ", " : "") + f.Styles[i];
            }
            ui::Text(c, line).FontSize(FS(11)).TextColor(t.InkMid).SingleLine().Ellipsis("…").MinWidth(0).Shrink(1);
            std::string remove = T("settings.fontRemove");
            Element r = ui::ButtonBase(c)
                            .Padding({4, 8})
                            .Shrink(0)
                            .Label(remove + " " + f.Name)
                            .Disabled(fontBusy_)
                            .FocusRing(false);
            if (fontBusy_) r.Opacity(0.5f);
            bool hov = !fontBusy_ && r.Hovered();
            r.Children([&] { ui::Text(c, remove).FontSize(FS(11)).TextColor(hov ? t.Danger : t.InkDim); });
            if (!fontBusy_ && r.Clicked()) {
              // The work runs after this pass, when f and the imported list are gone, so it takes
              // the store pointers and a copy of the ID. Both stores are used on the worker and
              // must outlive the task.
              store::ImportedFonts* fontsStore = d_.Fonts;
              logic::TerminalPrefsStore* prefsStore = d_.Terminal;
              std::string id = f.ID;
              runFonts([fontsStore, prefsStore, id] { return RemoveFont(*fontsStore, *prefsStore, id); });
            }
          });
        }
      });
    if (!fontErr_.empty()) ui::Text(c, fontErr_).FontSize(FS(11)).TextColor(t.Danger);
  });
}

// Works in two steps: the picker runs as one task, and its completion starts the import as
// another. The callback is copied so that the worker does not reach into d_.
void Sheet::importFonts() {
  fontPicking_ = true;
  auto pick = d_.PickFonts;
  runner_->Start([pick](const base::Context&) { return pick(); },
                 [this](std::vector<std::string> paths) {
                   fontPicking_ = false;
                   // An empty list means there is nothing to import. Removing a font stays
                   // possible while the picker is open, so fontBusy_ may be set by now; the picked
                   // paths are then dropped, and two font operations do not overlap.
                   if (paths.empty() || fontBusy_) return;
                   store::ImportedFonts* fontsStore = d_.Fonts;
                   runFonts([fontsStore, paths] {
                     // Stops at the first file that fails and returns its error. Files imported
                     // before it are not undone, so with three paths and a bad second one, the
                     // first is imported and the third is not tried.
                     for (const std::string& p : paths)
                       if (auto r = fontsStore->Import(p); !r.ok()) return r.error();
                     return base::Error();
                   });
                 });
}

// Runs one font operation and reports its outcome in fontBusy_ and fontErr_. It does not check for
// a running operation; callers must see that fontBusy_ is false first. The error of the last
// operation is cleared at the start.
void Sheet::runFonts(std::function<base::Error()> op) {
  fontBusy_ = true;
  fontErr_.clear();
  // The files are read, checked and registered here, off the UI thread.
  runner_->Start([op](const base::Context&) { return op(); },
                 [this](base::Error err) {
                   fontBusy_ = false;
                   if (err) fontErr_ = T("settings.fontImportError") + " " + err.Message();
                 });
}

// Removes an imported font and clears the preferences that used it, both in one Set if need be.
// When the removal fails, the error is returned and the preferences stay as they were.
base::Error RemoveFont(store::ImportedFonts& fonts, logic::TerminalPrefsStore& prefs, const std::string& id) {
  logic::TerminalPrefs p = prefs.Get();
  // Resolved before Remove, while the store still holds the font, because a preference may name it
  // by something other than its canonical ID.
  std::string ui = fonts.Canonical(p.UIFont), term = fonts.Canonical(p.TerminalFont);
  if (base::Error e = fonts.Remove(id)) return e;
  if (ui == id || term == id)
    prefs.Set([&](logic::TerminalPrefs& q) {
      if (ui == id) q.UIFont.clear();
      if (term == id) q.TerminalFont.clear();
    });
  return {};
}

// Rewrites the stored font names to the form the font store calls canonical. When both already
// have it, it returns without a write, so repeating the call does not touch the preferences again.
void CanonicalFontPrefs(store::ImportedFonts& fonts, logic::TerminalPrefsStore& prefs) {
  logic::TerminalPrefs p = prefs.Get();
  std::string ui = fonts.Canonical(p.UIFont), term = fonts.Canonical(p.TerminalFont);
  if (ui == p.UIFont && term == p.TerminalFont) return;
  prefs.Set([&](logic::TerminalPrefs& q) {
    q.UIFont = ui;
    q.TerminalFont = term;
  });
}

}  // namespace nadro::screens::settings
