// The main window builder and the functions through which the screens reach
// the window (glass).
#include <fmt/format.h>

#include "base/path/path.h"
#include "internal/desk/program.h"
#include "internal/logic/window_glass.h"
#include "internal/platform/glass/glass.h"
#include "internal/theme/theme.h"
#include "ruvo/mainloop.h"
#include "ruvo/single_instance.h"
#include "ruvo/ui/ui.h"
#include "ruvo/ui/window.h"

namespace nadro::desk {

namespace {

std::string hex(const ruvo::ui::Color& c) { return fmt::format("#{:02x}{:02x}{:02x}", c.R, c.G, c.B); }

// The theme the window is drawn in: the App's, which follows the theme
// override when one is given.
const theme::Theme& windowTheme(const Program& p) { return theme::Lookup(p.theme); }

// Applies window glass preferences; any thread, the native window is touched
// on the main thread only.
void applyGlass(Program& p, const logic::WindowGlassPrefs& g) {
  ruvo::WindowPtr w = p.window;
  if (!w) return;
  p.glass = g.Enabled;
  const theme::Theme& t = windowTheme(p);
  if (!g.Enabled) (void)w->SetBackgroundColor(hex(t.Chrome));
  bool dark = t.Mode == "dark";
  ruvo::onMain([w, g, dark] {
    auto handle = reinterpret_cast<id>(w->NativeHandle());
    if (handle) platform::glass::apply(handle, g.Enabled, g.Style, dark);
  });
  w->Invalidate();
}

}  // namespace

void BuildWindow(Program& p) {
  const theme::Theme& t = windowTheme(p);

  ruvo::WindowOptions o;
  o.Title = "Nadro Desk — " + p.workspace.Name;
  o.Width = 1440, o.Height = 900;
  o.MinWidth = 1000, o.MinHeight = 560;
  // Content runs under the title bar; on Linux the window manager's title
  // bar stays and there are no window buttons of our own to place.
  o.TitleBarStyle = "hidden";
  o.BackgroundColor = hex(t.Chrome);
  o.StateKey = "main";
  // The shell router: splash, recovery, machines screen or main content.
  p.shell = shell::New({
      .Boot = shell::BooterOf(*p.booter),
      .Tabs = shell::TabsOf(p.live->Tabs()),
      .ActiveHost = [&p] { return p.live->Snapshot().ActiveHost; },
      .Client = p.client,
      .Update = p.update.Func(),
      .OnBooted = [&p] { p.OnBooted(); },
      .RemoteOnly = [&p] { return p.remoteOnly->Call(); },
      .Dark = [&t] { return t.Dark(); },
      .Settings = p.settings.get(),
  });
  auto view = ruvo::ui::View([&p, &t](ruvo::ui::Context& c) {
    c.SetTheme(&t.UI());
    p.shell->View(c);
  });
  o.Content = std::make_shared<ruvo::ui::WindowContent>(*view);
  p.window = ruvo::NewWindow(o);
  ruvo::WindowPtr w = p.window;
  p.update.SetWindow([w] { w->Invalidate(); });

  w->OnFocus([&p] {
    p.focused = true;
    p.live->WindowAttentionChanged();
    (void)p.hookFeed->Focused();
  });
  w->OnBlur([&p] {
    p.focused = false;
    p.live->WindowAttentionChanged();
  });
  // A later launch handed over its command line: bring this window forward.
  ruvo::OnSecondInstance([w](const std::vector<std::string>&, const std::string&) {
    if (w->IsMinimized()) w->Restore();
    w->Show();
    w->Focus();
  });
  w->OnResize([w] { w->Invalidate(); });

  auto glass = logic::NewWindowGlassStore(*p.settings)->Get();
  if (glass.Enabled) applyGlass(p, glass);

  w->OnClosed([&p] { ruvo::post([&p] { p.app.Quit(); }); });

  std::string version = p.app.Version();
  (void)p.desktopUpdate->Start(version.empty() ? "dev" : version);
  (void)p.desktopUpdate->Subscribe(p.update.Redraw());

  // The daemon probe stays on the UI thread: a closed port answers at once.
  p.shell->Begin([] {
    return platform::boot::Probe(base::Context::Background(), platform::boot::kDefaultURL,
                                 std::chrono::milliseconds(700));
  });
  w->Invalidate();
}

}  // namespace nadro::desk
