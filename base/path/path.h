// Slash-separated paths, behaving exactly like Go's "path" package, and the
// host-OS file path functions of Go's "path/filepath" for Linux in the nested
// namespace base::path::file (on Linux the separator is '/', so the pure
// functions there are the same as the ones here; the file versions add
// what needs the file system or the working folder).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::path {

// Match's error for a malformed pattern.
inline const base::Error ErrBadPattern = base::Error::New("syntax error in pattern");

// The shortest path equivalent to p by purely lexical processing: repeated
// slashes become one, "." elements go, ".." elements eat the element before
// them, a rooted "/.." becomes "/"; "" gives ".". No trailing slash except
// for the root.
std::string Clean(std::string_view p);

// Joins the non-empty elements with "/" and cleans the result; all empty
// elements give "".
std::string Join(const std::vector<std::string_view>& elems);
std::string Join(const std::vector<std::string>& elems);
template <typename... S>
std::string Join(const S&... elems) {
  return Join(std::vector<std::string_view>{std::string_view(elems)...});
}

struct SplitResult {
  std::string dir;   // up to and including the last slash
  std::string file;  // after the last slash
};
// Splits immediately after the last slash; dir + file == p.
SplitResult Split(std::string_view p);

// The last element, trailing slashes removed; "" gives ".", all slashes "/".
std::string Base(std::string_view p);

// Everything but the last element, cleaned; "" gives ".".
std::string Dir(std::string_view p);

// The suffix from the last dot of the last element ("" when it has none).
std::string Ext(std::string_view p);

bool IsAbs(std::string_view p);

// Shell pattern match of the whole name: '*' (any run of non-slash bytes),
// '?' (one non-slash character), '[' [ '^' ] ranges ']', '\\' escapes.
// A malformed pattern gives ErrBadPattern (also when the match already
// failed before the malformed part, as Go checks the rest of the pattern).
base::Result<bool> Match(std::string_view pattern, std::string_view name);

}  // namespace base::path

namespace base::path::file {

inline constexpr char kSeparator = '/';
inline constexpr char kListSeparator = ':';

// On Linux these are the slash-path functions.
using base::path::Base;
using base::path::Clean;
using base::path::Dir;
using base::path::ErrBadPattern;
using base::path::Ext;
using base::path::IsAbs;
using base::path::Join;
using base::path::Match;
using base::path::Split;

// Identity on Linux (the separator already is '/').
std::string FromSlash(std::string_view p);
std::string ToSlash(std::string_view p);

// Splits a PATH-style list at ':'; "" gives an empty list.
std::vector<std::string> SplitList(std::string_view list);

// An absolute, cleaned form of p, joined to the working folder when relative.
base::Result<std::string> Abs(std::string_view p);

// A relative path that, joined to base, is lexically equivalent to target.
// Fails with "Rel: can't make <target> relative to <base>" when one is
// rooted and the other not, or when base needs an unknown "..".
base::Result<std::string> Rel(std::string_view base, std::string_view target);

// The names of all files matching pattern, in sorted order per folder; a
// pattern without meta characters gives itself when it exists. I/O errors
// are ignored; only ErrBadPattern is reported.
base::Result<std::vector<std::string>> Glob(std::string_view pattern);

}  // namespace base::path::file
