// The application's locale machinery: the shown locale and region resolved
// from the back end's languages and regional settings, kept current when the
// system's change, and announced to the back end, windows, menus and
// listeners.
#pragma once

#include <memory>
#include <string>

#include "ruvo/application.h"
#include "ruvo/i18n/locale.h"

namespace ruvo {

// Makes the application's locale state over its back end, paths, threads
// and window hooks; installs its start-up and system-change steps in the
// application's services; and registers it as the catalogs' current locale
// and the menus' shown locale. Call before Run.
i18n::LocaleState& installLocale(Application& app);

// The current resolution of the running application (resolved on the main
// thread on first use); none when no locale machinery is installed.
std::shared_ptr<const i18n::ShownLocale> shownLocale();
// Whether layout runs right-to-left.
bool appRightToLeft();

}  // namespace ruvo
