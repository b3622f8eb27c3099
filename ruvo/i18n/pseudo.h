// Pseudo-locales: "en-XA" (accented, bracketed, lengthened) and "ar-XB"
// (right-to-left runs), derived from the source language while formatting.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ruvo::i18n {

bool IsPseudo(std::string_view tag);

class Transformer {
 public:
  virtual ~Transformer() = default;
  virtual void placeholder(std::string_view value, std::string& out) = 0;
  virtual void text(std::string_view piece, std::string& out) = 0;
  virtual std::string wrap(std::string msg) = 0;
};

// Kinds of pseudo-locale a locale string names.
enum class PseudoKind { kNone, kAccents, kBidi };
PseudoKind pseudoKind(std::string_view locale);

// The accents transformer; one per formatting call.
class Accents final : public Transformer {
 public:
  void placeholder(std::string_view value, std::string& out) override;
  void text(std::string_view piece, std::string& out) override;
  std::string wrap(std::string msg) override;
  long length = 0;
};

// The right-to-left transformer; stateless.
class Bidi final : public Transformer {
 public:
  void placeholder(std::string_view value, std::string& out) override;
  void text(std::string_view piece, std::string& out) override;
  std::string wrap(std::string msg) override;
};

}  // namespace ruvo::i18n
