// App-scheme origins that a web engine presents as http://<scheme>.localhost,
// and the error a page gets for a call no bound service offers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ruvo {

using SchemePredicate = std::function<bool(std::string_view)>;

// The app-scheme origin an http://…localhost origin stands for, or the origin
// unchanged.
std::string AppOrigin(std::string_view origin, const SchemePredicate& isScheme);

struct AppHostResult {
  std::string scheme, host;
  bool found = false;
};
AppHostResult AppHost(std::string_view hostname, const SchemePredicate& isScheme);

// 1 to 253 characters of dot-separated labels of 1 to 63 lower-case ASCII
// letters, digits and '-', not beginning or ending with '-'.
bool validHost(std::string_view host);

// Marks a plug-in as used by the program.
void usePlugin(std::string name);
base::Error notBound(std::string_view method);

}  // namespace ruvo
