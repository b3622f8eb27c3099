// Test helper: the framework's own texts gain a German translation once per
// process. The catalog is process-wide and refuses a language twice, so
// every test that needs German goes through here.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ruvo/i18n/catalog.h"
#include "ruvo/internal/l10n/l10n.h"

namespace ruvo::testdata {

inline bool addFrameworkGerman() {
  static const bool added = [] {
    auto fs = std::make_shared<i18n::MapFS>(std::map<std::string, std::string>{
        {"de.json", R"({"menuQuitApp": "{app} beenden", "menuUndo": "Widerrufen", "cancel": "Abbrechen"})"}});
    return !l10n::Catalog().Add(fs);
  }();
  return added;
}

}  // namespace ruvo::testdata
