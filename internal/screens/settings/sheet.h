// The settings sheet: the main window's modal dialog with the list of
// sections on the left and the chosen section's body on the right. It owns
// no preference: every control writes its store when it changes, the speech
// service texts when they are committed. It keeps only what is being edited
// or shown.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/runner.h"
#include "internal/kit/menu.h"
#include "internal/kit/settings.h"
#include "internal/logic/sidebar_prefs.h"
#include "internal/logic/sound.h"
#include "internal/logic/terminal_prefs.h"
#include "internal/logic/host_tabs.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/update.h"
#include "internal/logic/window_glass.h"
#include "internal/platform/speech/speech.h"
#include "internal/screens/connect/connect.h"
#include "internal/screens/connect/form.h"
#include "internal/screens/hostsheet/notes.h"
#include "internal/screens/settings/speech_prefs.h"
#include "internal/screens/settings/tables.h"
#include "internal/screens/settings/theme_store.h"
#include "internal/store/fonts.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::settings {

namespace ui = ruvo::ui;

// The notification sound preference.
class SoundPref {
 public:
  virtual ~SoundPref() = default;
  virtual bool IsSoundEnabled() const = 0;
  virtual void SetSoundEnabled(bool on) = 0;
  virtual void SetSoundVariant(std::string_view kind, std::string_view variant) = 0;
  virtual std::string SoundVariant(std::string_view kind) const = 0;
};

// The sound engine as the sheet's sound preference.
std::unique_ptr<SoundPref> SoundPrefOf(logic::SoundEngine& engine);

// The connection services of the Connections section.
struct ConnectionsDeps {
  connect::Hosts* Machines = nullptr;  // required
  // The daemon version of a host; the empty host is this machine.
  std::function<connect::HostVersionCheck(const base::Context&, const std::string& host)> Check;
  // The round trip to a host's daemon and whether it was measured; may be empty.
  std::function<std::pair<std::chrono::nanoseconds, bool>(const base::Context&, const std::string& host)> Latency;
  // Opens and activates a host tab through the version gate; may be empty.
  // The switch ends, changing nothing, once ctx does (the sheet went away).
  std::function<logic::HostSwitchGate(const base::Context&, const std::string& host)> Switch;
  std::function<std::string()> Active;  // may be empty: this machine
  connect::Tivra* Tivra = nullptr;      // absent: no roaming links
};

// A check and its round trip share this limit.
inline constexpr std::chrono::seconds kProbeLimit{20};

// What the sheet is given. Pointers may be null where noted; the sheet
// hides or disables what needs them.
struct Deps {
  ThemeStore* Themes = nullptr;
  logic::TerminalPrefsStore* Terminal = nullptr;
  logic::SidebarPrefsStore* Sidebar = nullptr;
  logic::WindowGlassStore* Glass = nullptr;  // may be null
  SpeechPrefsStore* Speech = nullptr;
  logic::Shortcuts* Shortcuts = nullptr;
  SoundPref* Sound = nullptr;
  std::function<void()> ApplyTheme;  // may be empty
  std::function<logic::DesktopUpdateInfo()> Desktop;  // may be empty
  std::function<void()> Restart;  // may be empty
  // Runs the function on the UI thread and asks for a redraw.
  std::function<void(std::function<void()>)> Update;
  // The window's runner (required): the sheet's work runs on a scope of it.
  base::Runner* Runner = nullptr;
  bool Apple = false;
  bool GlassAvailable = false;
  std::function<std::vector<platform::speech::Voice>()> SpeechVoices;  // may be empty
  std::function<void()> SpeakTest;  // may be empty
  store::ImportedFonts* Fonts = nullptr;  // may be null
  // The platform's open panel for font files; the chosen paths, none when
  // cancelled. Runs off the UI thread.
  std::function<std::vector<std::string>()> PickFonts;  // may be empty
  // Absent: no Connections section.
  std::optional<ConnectionsDeps> Connections;
};

// The largest theme payload the import field takes: anything longer is
// refused before it is parsed.
inline constexpr size_t kMaxThemePayload = 64 * 1024;

class Sheet {
 public:
  // Closed, on "appearance". Without Update, functions are posted to the
  // framework's main thread.
  explicit Sheet(Deps d);
  ~Sheet();
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  void Open();
  void OpenAt(std::string_view section);
  void Close();
  bool IsOpen() const { return open_; }
  const Section& CurrentSection() const { return section_; }
  // The shortcut action being recorded; empty when none.
  const std::string& Recording() const { return recording_; }
  // Offers one key press to the shortcut recorder; nothing happens while
  // no action is being recorded.
  void Record(ui::Modifiers mods, ui::KeyboardKey key);
  // Draws the sheet while it is open; call once per frame.
  void View(ui::Context& c);

 private:
  friend struct SheetProbe;  // tests read the drafts and the scroll position
  friend struct ConnProbe;   // tests drive the Connections section's actions

  void show(std::string_view section);
  void body(ui::Context& c);
  ui::Element stack(ui::Context& c, const std::function<void()>& children);

  // General: language and sounds.
  void general(ui::Context& c);
  void language(ui::Context& c);
  void soundVariant(ui::Context& c, std::string_view kind, std::string_view titleKey);

  // Speech.
  void speech(ui::Context& c);
  std::vector<kit::Choice> voiceChoices();
  void speechField(ui::Context& c, std::string* draft, float width, std::string_view placeholder,
                   std::string_view label, bool password, void (Sheet::*commit)());
  void commitKey();
  void commitURL();
  void commitModel();
  void commitVoice();
  void commitAll();

  // Appearance.
  void appearance(ui::Context& c);
  void themes(ui::Context& c);
  bool swatch(ui::Context& c, const theme::Definition& d, bool selected);
  void importTheme();
  void fonts(ui::Context& c, const logic::TerminalPrefs& prefs);
  void importFonts();
  void runFonts(std::function<base::Error()> op);

  // What's New.
  void whatsNew(ui::Context& c);
  void restartButton(ui::Context& c);

  // Shortcuts.
  void shortcuts(ui::Context& c);
  void shortcutRow(ui::Context& c, std::string_view action, std::string_view labelKey, const logic::Bindings& b);

  // Sidebar and Terminal.
  void sidebarPage(ui::Context& c);
  void terminal(ui::Context& c);

  // Connections.
  void refreshConnections();
  void probe(int gen, const std::string& host);
  void switchTo(const std::string& host);
  std::string saveForm();
  void saveAndConnect();
  void setTransport(const std::string& host, const std::string& transport, std::function<void()> then);
  void syncTivra(std::function<void()> then);
  void forgetHost(const std::string& host);
  void startRename(const std::string& host);
  void commitRename();
  void editHost(const std::string& host);
  std::string active() const;
  std::string localLabel() const;
  std::string translate(std::string_view key, const std::map<std::string, std::string>& params) const;
  void connections(ui::Context& c);
  void machine(ui::Context& c, const std::string& host);
  void renameField(ui::Context& c, const std::string& host);
  void connectButton(ui::Context& c, const std::string& host);
  void menuButton(ui::Context& c, const std::string& host);
  void machineMenu(const std::string& host, kit::Menu& m);
  void transportTag(ui::Context& c, const std::string& host);
  void tivraNote(ui::Context& c, const std::string& host);
  void blockedNote(ui::Context& c, const std::string& host, const logic::HostSwitchGate& g);
  void hostForm(ui::Context& c);

  Deps d_;
  bool open_ = false;
  Section section_ = "appearance";
  std::string payload_;
  bool importErr_ = false;
  std::string recording_;
  std::string problem_;
  bool focusRec_ = false;
  bool escTaken_ = false;
  std::string keyDraft_, urlDraft_, modelDraft_, voiceDraft_;
  bool showKey_ = false;
  bool fontPicking_ = false;
  bool fontBusy_ = false;
  std::string fontErr_;
  // The release notes' selection and parsed documents.
  hostsheet::NotesState md_;
  ui::ScrollState scroll_;
  // The system voices, listed once per opening of the sheet.
  std::optional<std::vector<kit::Choice>> voices_;
  // The Connections section: one generation per refresh; results of an
  // older one are dropped.
  struct ConnState {
    int gen = 0;
    std::map<std::string, connect::HostVersionCheck> versions;
    std::map<std::string, std::chrono::nanoseconds> latency;
    ui::Time born{};
    connect::Form form;
    connect::Setups setups;
    std::optional<std::string> renaming;
    std::string name;
    std::optional<std::string> switching;
    std::optional<logic::HostSwitchGate> blocked;
    std::string blockedHost;
  };
  ConnState conn_;
  // The probes of the current generation; a refresh cancels them.
  std::vector<base::Runner::Task> probes_;
  // Steps posted straight to the UI thread check this before touching the
  // sheet; it goes with the sheet.
  std::shared_ptr<Sheet*> self_ = std::make_shared<Sheet*>(this);
  // Background tasks deliver through Update; closing the runner with the
  // sheet drops what has not been delivered.
  std::unique_ptr<base::Runner> runner_;
};

// The accessible label of a shortcut's chord button: the action's label,
// ": " and the chips of its current chord run together.
std::string ChipsLabel(std::string_view action, const logic::Bindings& b);

// A shortcut that cannot be changed: its key chips and label key.
struct fixedShortcut {
  std::vector<std::string> keys;
  std::string_view labelKey;
};
// The fixed shortcuts, twelve with apple (Back and Forward), else ten.
std::vector<fixedShortcut> fixedShortcuts(bool apple);

// The round-trip tag: whole milliseconds (at least 1) and their level,
// under 100 ms good, up to 300 ms a warning, above a danger.
enum class LatencyLevel { Good, Warn, Danger };
struct LatencyLook {
  std::string Text;
  LatencyLevel Level = LatencyLevel::Good;
};
LatencyLook LatencyOf(std::chrono::nanoseconds d);

// Removes an imported font family; a UI or terminal font setting naming
// any of its faces goes back to the default, in one change.
base::Error RemoveFont(store::ImportedFonts& fonts, logic::TerminalPrefsStore& prefs, const std::string& id);
// Brings both font settings to their family leaders' ids (start-up).
void CanonicalFontPrefs(store::ImportedFonts& fonts, logic::TerminalPrefsStore& prefs);

// The text beside the speed slider: one decimal and "×"; the speed is
// clamped to 0.5..2 first, and a NaN counts as 1.
std::string formatSpeed(double x);

// The chip of a theme swatch: the background, and the accent as a triangle
// through (x+0.1w, y+w), (x+w, y+0.1w) and (x+w, y+w).
void paintSwatch(ui::Painter& p, float x, float y, float w, float h, ui::Color bg, ui::Color accent);

}  // namespace nadro::screens::settings
