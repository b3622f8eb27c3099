// The typed page client: page events declared for it, the client module of
// the bound services and events, and its writer (RUVO_GENERATE).
#pragma once

#include <source_location>
#include <string>

#include "base/error.h"
#include "ruvo/describe.h"
#include "ruvo/internal/tsgen/types.h"

namespace ruvo {

// Declares an event the application sends to pages, with its payload type
// and doc; the place of the call keys the declaration.
void declareEvent(std::string name, const tsgen::Type* type, std::string doc, std::source_location where);
template <typename T>
void DeclareEvent(std::string name, std::string doc = {},
                  std::source_location where = std::source_location::current()) {
  declareEvent(std::move(name), Describe<T>(), std::move(doc), where);
}

// The client module of the bound services (the framework's own left out)
// and the declared events.
base::Result<std::string> GenerateTypeScript();
// Writes the module to path with one final line feed, making missing
// parent folders (0755) and the file (0644); a file that already holds the
// text is left untouched. Nothing is written when nothing is bound.
base::Error WriteTypeScript(const std::string& path);
// Calls the installed client writer with path; without one nothing happens.
base::Error writeClient(const std::string& path);
// Whether any event is declared or any service but the framework's bound.
bool bindsAnything();

// Forgets declared events and the client writer (tests).
void resetClientForTest();

}  // namespace ruvo
