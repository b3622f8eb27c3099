// Quote comments collected for the next prompt: the record and its anchors,
// the handle viewers edit the composer's list through, normalising a quoted
// selection, storing the list per draft and folding it into the message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "internal/logic/storage.h"

namespace nadro::logic {

namespace qjson = base::json;

struct QuotePreview {
  std::string EmbedURL;
  std::string PageURL;
  std::string Selector;
  double OffsetX = 0;
  double OffsetY = 0;
  std::string Source;
  std::string Element;

  static constexpr auto JsonMembers() {
    using T = QuotePreview;
    return qjson::Fields("QuotePreview", qjson::Field("embedUrl", &T::EmbedURL),
                         qjson::Field("pageUrl", &T::PageURL), qjson::Field("selector", &T::Selector),
                         qjson::Field("offsetX", &T::OffsetX), qjson::Field("offsetY", &T::OffsetY),
                         qjson::Field("source", &T::Source, qjson::omitempty),
                         qjson::Field("element", &T::Element, qjson::omitempty));
  }
  bool operator==(const QuotePreview&) const = default;
};

// "additions" (the new file) or "deletions" (the old file).
using CodeSide = std::string;
// "commit", "staged", "unstaged" or "file".
using CodeSectionKind = std::string;

struct CodePoint {
  CodeSide Side;
  int64_t Line = 0;

  static constexpr auto JsonMembers() {
    return qjson::Fields("CodePoint", qjson::Field("side", &CodePoint::Side),
                         qjson::Field("line", &CodePoint::Line));
  }
  bool operator==(const CodePoint&) const = default;
};

struct CodeLocation {
  std::string DiffURL;
  std::string Path;
  std::string Ref;
  CodeSectionKind Section;
  CodePoint Start;
  CodePoint End;

  static constexpr auto JsonMembers() {
    using T = CodeLocation;
    return qjson::Fields("CodeLocation", qjson::Field("diffUrl", &T::DiffURL),
                         qjson::Field("path", &T::Path), qjson::Field("ref", &T::Ref, qjson::omitempty),
                         qjson::Field("section", &T::Section), qjson::Field("start", &T::Start),
                         qjson::Field("end", &T::End));
  }
  bool operator==(const CodeLocation&) const = default;
};

struct TranscriptPoint {
  std::string Item;
  int64_t Offset = 0;

  static constexpr auto JsonMembers() {
    return qjson::Fields("TranscriptPoint", qjson::Field("item", &TranscriptPoint::Item),
                         qjson::Field("offset", &TranscriptPoint::Offset));
  }
  bool operator==(const TranscriptPoint&) const = default;
};

struct TranscriptAnchor {
  TranscriptPoint Start;
  TranscriptPoint End;
  int64_t Length = 0;

  static constexpr auto JsonMembers() {
    return qjson::Fields("TranscriptAnchor", qjson::Field("start", &TranscriptAnchor::Start),
                         qjson::Field("end", &TranscriptAnchor::End),
                         qjson::Field("length", &TranscriptAnchor::Length));
  }
  bool operator==(const TranscriptAnchor&) const = default;
};

struct QuoteComment {
  std::string ID;
  std::string Quote;
  std::string Comment;
  std::optional<QuotePreview> Preview;
  std::optional<CodeLocation> Code;
  std::optional<TranscriptAnchor> Transcript;

  bool Anchored() const { return Preview || Code || Transcript; }

  static constexpr auto JsonMembers() {
    using T = QuoteComment;
    return qjson::Fields("QuoteComment", qjson::Field("id", &T::ID), qjson::Field("quote", &T::Quote),
                         qjson::Field("comment", &T::Comment),
                         qjson::Field("preview", &T::Preview, qjson::omitempty),
                         qjson::Field("code", &T::Code, qjson::omitempty),
                         qjson::Field("transcript", &T::Transcript, qjson::omitempty));
  }
  bool operator==(const QuoteComment&) const = default;
};

// A request that a viewer bring one comment into view; Token is new for
// every request.
struct CommentFocus {
  std::string ID;
  int64_t Token = 0;
  bool operator==(const CommentFocus&) const = default;
};

// The handle a screen gives a viewer to show and edit its comment list.
struct Comments {
  std::vector<QuoteComment> Quotes;
  std::function<void(QuoteComment)> OnAdd;
  std::function<void(std::string id, std::string comment)> OnEdit;
  std::function<void(std::string id)> OnRemove;
  std::optional<CommentFocus> Focus;
  std::function<void(int64_t token)> OnFocusHandled;
};

// A new random version-4 UUID.
std::string randomUUID();
// The selection with LF line ends, no trailing white space per line, trimmed
// and cut to 4000 code points; nullopt when nothing is left.
std::optional<std::string> NormalizeQuote(std::string_view selected);
// The text as a Markdown block quote.
std::string blockquote(std::string_view text);
// The quotes as numbered block quotes followed by the prompt.
std::string FormatQuotedMessage(const std::vector<QuoteComment>& quotes, std::string_view prompt);
// The stored list of a draft; damaged entries are skipped one by one.
std::vector<QuoteComment> LoadQuotes(const KV& kv, std::string_view draftKey);
// Stores the list of a draft; an empty list deletes the key.
void SaveQuotes(KV& kv, std::string_view draftKey, const std::vector<QuoteComment>& quotes);

}  // namespace nadro::logic
