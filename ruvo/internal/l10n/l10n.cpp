/*
 * Turns the compiled-in message files into one catalog per process. Embedded() copies them into an
 * in-memory file system, build() makes a catalog from its messages folder, and Catalog() keeps
 * that for later calls. A failure on the way prints its message and aborts.
 */
#include "ruvo/internal/l10n/l10n.h"

#include <cstdio>
#include <cstdlib>

namespace ruvo::l10n {

std::shared_ptr<const i18n::MapFS> Embedded() {
  static const auto fs = [] {
    std::map<std::string, std::string> files;
    // The explicit size means the data needs no terminator.
    for (size_t i = 0; i < kEmbeddedCount; i++)
      files[kEmbedded[i].path] = std::string(kEmbedded[i].data, kEmbedded[i].size);
    return std::make_shared<const i18n::MapFS>(std::move(files));
  }();
  return fs;
}

namespace {

[[noreturn]] void stop(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::abort();
}

std::shared_ptr<i18n::Catalog> build() {
  auto sub = Embedded()->Sub("messages");
  if (!sub.ok()) stop(sub.error().Message());
  auto made = i18n::LibraryCatalogHook()(*sub, "en", "ruvo");
  if (!made.ok()) stop(made.error().Message());
  auto c = std::static_pointer_cast<i18n::Catalog>(*made);
  if (!c) stop("ruvo: the framework catalog is not a catalog");
  return c;
}

}  // namespace

i18n::Catalog& Catalog() {
  static const std::shared_ptr<i18n::Catalog> c = build();
  return *c;
}

}  // namespace ruvo::l10n
