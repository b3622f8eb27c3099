// The framework's own message catalog (namespace "ruvo", source "en"),
// built from the embedded "messages" folder.
#pragma once

#include <cstddef>
#include <memory>

#include "ruvo/i18n/catalog.h"

namespace ruvo::l10n {

struct EmbeddedFile {
  const char* path;
  size_t size;
  const char* data;
};
extern const EmbeddedFile kEmbedded[];
extern const size_t kEmbeddedCount;

// The embedded file system ("messages/en.json").
std::shared_ptr<const i18n::MapFS> Embedded();

// The framework catalog, built on first use; a broken build stops the
// program with the construction error.
i18n::Catalog& Catalog();

}  // namespace ruvo::l10n
