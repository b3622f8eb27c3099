// Bare links: the forms GFM recognises and the end of a link's text.
#pragma once

#include <cstddef>
#include <string_view>

namespace nadro::markdown {

// The length of text kept of a bare link's label: trailing punctuation, an
// unbalanced ")" and a trailing character reference are dropped.
size_t AutolinkEnd(std::string_view label);
// "www." and a valid domain, then anything up to white space: its length or 0.
size_t MatchWWW(std::string_view s);
// An http, https or ftp address in GFM's form: its length or 0.
size_t MatchGFMURL(std::string_view s);
// The app's bare link pattern: scheme, "://", host characters, optional path.
size_t MatchAppURL(std::string_view s);

}  // namespace nadro::markdown
